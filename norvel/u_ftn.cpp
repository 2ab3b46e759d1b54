// FTN address parsing, text forms and comparisons.
#include "norvel/u_ftn.h"

#include <cctype>
#include <compare>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "norvel/logger.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/u_ftn"

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Appends one decimal digit to a component number, saturating at the
// largest component value so any digit string stays in range.
constexpr std::int32_t add_digit(std::int32_t value, char digit) {
  const std::int32_t next = value * 10 + (digit - '0');
  return next > FTN_COMPONENT_MAX ? FTN_COMPONENT_MAX : next;
}

static_assert(add_digit(add_digit(0, '0'), '7') == 7);
static_assert(add_digit(3276, '7') == 32767);
static_assert(add_digit(3276, '8') == FTN_COMPONENT_MAX);
static_assert(add_digit(FTN_COMPONENT_MAX, '9') == FTN_COMPONENT_MAX);

// ---- domain --------------------------------------------------------------

// Writes `text` into the domain field in printable form, every other byte
// as "\xNN", and cuts the result to FTN_DOMAIN_MAX characters (an escape
// may be cut too).  The field is clear on entry.
void store_domain(char (&domain)[FTN_DOMAIN_SIZE], const char *text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t len = 0;
  auto put = [&](char c) {
    if (len < FTN_DOMAIN_MAX) domain[len++] = c;
  };
  for (; *text != '\0' && len < FTN_DOMAIN_MAX; ++text) {
    const auto byte = static_cast<unsigned char>(*text);
    if (string_is_plain_byte(byte)) {
      put(*text);
      continue;
    }
    put('\\');
    put('x');
    put(kHex[byte >> 4]);
    put(kHex[byte & 0xf]);
  }
  domain[len] = '\0';
}

// ---- FTN form ------------------------------------------------------------

// Reads zone:net/node.point@domain.  The text is cut into words at the
// separators; a word is the run of digits and wildcards since the last
// separator that was taken, and may begin with one kept '/' or '.'.  Its
// component value stands at its start, or just after a kept separator, and
// is read while the cursor passes over it, so every character is looked at
// once.
class FtnReader {
 public:
  FtnReader(ftn_addr *record, bool wildcards) : record_(record), wildcards_(wildcards) {}

  // 0 when `text` is an address, 1 when not.
  int read(const char *text) {
    const char *p = text;
    for (;; ++p) {
      const char c = *p;
      if (is_digit(c) || (c == '*' && wildcards_)) {
        grow(c);
      } else if (c == ':') {
        if (zone_read_ || !value_at_start()) return 1;
        record_->zone = value_;
        zone_read_ = true;
        start_word();
      } else if (c == '/') {
        if (!net_read_ && value_at_start()) {
          record_->net = value_;
          net_read_ = true;
          start_word();
        } else if (lead_ == '/') {
          keep_separator();
        } else if (lead_ == '\0' && !reached_) {
          lead_ = '/';
        } else {
          return 1;
        }
      } else if (c == '.') {
        // The node's value stands at the word's start, after a kept '/'.
        const bool node_value = lead_ != '.' && reached_ && has_value_;
        if (!node_read_ && node_value) {
          record_->node = value_;
          node_read_ = true;
          start_word();
        } else if (lead_ == '.') {
          keep_separator();
        } else if (!reached_) {
          lead_ = '.';  // the word now begins with this '.'
        } else {
          return 1;
        }
      } else if (c == '@' || c == '\0') {
        break;
      } else {
        return 1;
      }
    }
    if (zone_read_ && !net_read_) return 1;
    if (!reached_ || !has_value_) return 1;
    if (lead_ == '.') {
      record_->point = value_;
    } else if (lead_ == '/') {
      if (node_read_) return 1;
      record_->node = value_;
    } else {
      (node_read_ ? record_->point : record_->node) = value_;
    }
    if (*p == '@') store_domain(record_->domain, p + 1);
    return 0;
  }

 private:
  void start_word() {
    lead_ = '\0';
    reached_ = false;
    has_value_ = false;
    open_ = false;
  }

  // A digit or wildcard joins the word.
  void grow(char c) {
    if (!reached_) {
      reached_ = true;
      has_value_ = true;
      open_ = c != '*';
      value_ = open_ ? add_digit(0, c) : FTN_WILDCARD;
    } else if (open_ && is_digit(c)) {
      value_ = add_digit(value_, c);
    } else {
      open_ = false;
    }
  }

  // A separator stays inside the word; when it stands where the value
  // should be, the word has none.
  void keep_separator() {
    if (!reached_) {
      reached_ = true;
      has_value_ = false;
    }
    open_ = false;
  }

  // The word has a component value at its very start (no kept separator).
  bool value_at_start() const { return lead_ == '\0' && reached_ && has_value_; }

  ftn_addr *record_;
  bool wildcards_;
  bool zone_read_ = false;
  bool net_read_ = false;
  bool node_read_ = false;
  // The current word.
  char lead_ = '\0';        // the kept '/' or '.' it begins with
  bool reached_ = false;    // the cursor has passed its value position
  bool has_value_ = false;  // a component value stands there
  bool open_ = false;       // digits of that value are still being read
  std::int32_t value_ = 0;
};

// ---- Internet form -------------------------------------------------------

// Reads pP.fF.nN.zZ.domain: dot-separated words, each a component letter
// in either case followed by the component's digits.  0 or 1 as
// ftn_addrparse().
int read_inetform(ftn_addr *record, const char *p) {
  bool point_read = false;
  bool node_read = false;
  bool net_read = false;
  for (;;) {
    std::int32_t *component = nullptr;
    switch (*p) {
      case 'p':
      case 'P':
        if (point_read) return 1;
        point_read = true;
        component = &record->point;
        break;
      case 'f':
      case 'F':
        if (node_read) return 1;  // once; an 'n' word needs it first
        node_read = true;
        component = &record->node;
        break;
      case 'n':
      case 'N':
        if (net_read || !node_read) return 1;
        net_read = true;
        component = &record->net;
        break;
      case 'z':
      case 'Z':
        if (!node_read || !net_read) return 1;
        component = &record->zone;
        break;
      default:  // another letter, or an empty word
        return 1;
    }
    const bool is_zone = component == &record->zone;
    ++p;
    if (!is_digit(*p)) return 1;
    std::int32_t value = 0;
    for (; is_digit(*p); ++p) value = add_digit(value, *p);
    *component = value;
    while (*p != '.' && *p != '\0') ++p;  // the rest of the word is ignored
    if (is_zone) {
      if (*p == '.') store_domain(record->domain, p + 1);
      return 0;
    }
    if (*p == '\0') return 0;
    ++p;
  }
}

}  // namespace

// ---- parsing -------------------------------------------------------------

int ftn_addrparse(ftn_addr *record, const char *text, bool wildcards) {
  NV_ASSERT(record != nullptr);
  NV_ASSERT(text != nullptr);
  *record = ftn_addr{};
  record->zone = FTN_DEFAULT_ZONE;
  record->net = FTN_DEFAULT_NET;
  record->node = FTN_DEFAULT_NODE;
  record->point = FTN_DEFAULT_POINT;
  // An Internet-form address begins with its point or node word.  A text
  // that reaches such a letter only after digits or separators cannot be
  // read in either form, so the FTN reader's failure on it is the answer.
  switch (text[0]) {
    case 'f':
    case 'F':
    case 'p':
    case 'P':
      record->inetform = true;
      return read_inetform(record, text);
    default:
      return FtnReader(record, wildcards).read(text);
  }
}

// ---- text forms ----------------------------------------------------------

char *ftn_partstr(char *buffer, std::int32_t value) {
  if (value == FTN_WILDCARD) {
    std::snprintf(buffer, FTN_PARTSTR_SIZE, "*");
  } else if (value < 0) {
    std::snprintf(buffer, FTN_PARTSTR_SIZE, "MIN");
  } else if (value > FTN_COMPONENT_MAX) {
    std::snprintf(buffer, FTN_PARTSTR_SIZE, "MAX");
  } else {
    std::snprintf(buffer, FTN_PARTSTR_SIZE, "%d", static_cast<int>(value));
  }
  return buffer;
}

char *ftn_addrstr(char *buffer, ftn_addr address) {
  NV_ASSERT(buffer != nullptr);
  char zone[FTN_PARTSTR_SIZE];
  char net[FTN_PARTSTR_SIZE];
  char node[FTN_PARTSTR_SIZE];
  char point[FTN_PARTSTR_SIZE];
  ftn_partstr(zone, address.zone);
  ftn_partstr(net, address.net);
  ftn_partstr(node, address.node);
  ftn_partstr(point, address.point);
  int len;
  if (address.inetform) {
    len = address.point != 0
              ? std::snprintf(buffer, FTN_ADDRSTR_SIZE, "p%s.f%s.n%s.z%s", point, node, net, zone)
              : std::snprintf(buffer, FTN_ADDRSTR_SIZE, "f%s.n%s.z%s", node, net, zone);
  } else {
    len = address.point != 0
              ? std::snprintf(buffer, FTN_ADDRSTR_SIZE, "%s:%s/%s.%s", zone, net, node, point)
              : std::snprintf(buffer, FTN_ADDRSTR_SIZE, "%s:%s/%s", zone, net, node);
  }
  // At most 27 characters so far; the domain follows, read no further
  // than its own field and cut at the buffer's end.
  if (address.domain[0] != '\0' && len >= 0 && static_cast<std::size_t>(len) < FTN_ADDRSTR_SIZE) {
    std::snprintf(buffer + len, FTN_ADDRSTR_SIZE - len, "%c%.*s", address.inetform ? '.' : '@',
                  static_cast<int>(FTN_DOMAIN_SIZE), address.domain);
  }
  return buffer;
}

// ---- comparison ----------------------------------------------------------

namespace {

auto components(const ftn_addr &a) { return std::tie(a.zone, a.net, a.node, a.point); }

}  // namespace

int ftn_addrcomp(ftn_addr a, ftn_addr b) { return components(a) == components(b) ? 0 : 1; }

int ftn_addrcomp_logic(int mode, ftn_addr a, ftn_addr b) {
  NV_ASSERT(static_cast<unsigned>(mode) <= static_cast<unsigned>(FTN_COMP_AFTER));
  const auto order = components(a) <=> components(b);
  switch (mode) {
    case FTN_COMP_DIFFER:
      return order != 0 ? 1 : 0;
    case FTN_COMP_BEFORE:
      return order < 0 ? 1 : 0;
    default:
      return order > 0 ? 1 : 0;
  }
}

int ftn_addrcomp_mask(ftn_addr address, ftn_addr mask) {
  auto covers = [](std::int32_t m, std::int32_t v) { return m == FTN_WILDCARD || m == v; };
  const bool match = covers(mask.zone, address.zone) && covers(mask.net, address.net) &&
                     covers(mask.node, address.node) && covers(mask.point, address.point);
  return match ? 0 : 1;
}

int ftn_addrcomp_common(ftn_addr a, ftn_addr b) {
  if (a.zone != b.zone) return 0;
  if (a.net != b.net) return 1;
  if (a.node != b.node) return 2;
  if (a.point != b.point) return 3;
  return 4;
}
