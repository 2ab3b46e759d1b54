// FTN address parsing, text forms and comparisons.
#include "norvel/u_ftn.h"

#include <cctype>
#include <compare>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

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

// The component number of the digits at `*at` (none gives 0); `*at` is
// moved past them.  Sets `*over` when the digits write a number above
// FTN_COMPONENT_MAX, which the value is clamped to.
std::int32_t read_number(const char **at, bool *over) {
  std::int32_t value = 0;
  for (; is_digit(**at); ++*at) {
    if (value * 10 + (**at - '0') > FTN_COMPONENT_MAX) *over = true;
    value = add_digit(value, **at);
  }
  return value;
}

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

// Reads zone:net/node.point@domain by its rule.  A cursor walks the text
// and the current word begins where the last component taken ended, so a
// word that has just begun starts at the character under the cursor.  A
// digit or wildcard grows the word; a separator either takes the component
// value at the word's start and begins a new word after itself, or stays
// inside the word; '@' or the end of the text hands the last word over.
class FtnReader {
 public:
  FtnReader(ftn_addr *record, const char *text, bool wildcards, bool *over)
      : record_(record), cursor_(text), word_(text), wildcards_(wildcards), over_(over) {}

  // 0 when the text is an address, 1 when not.
  int read() {
    for (;; ++cursor_) {
      switch (*cursor_) {
        case ':':
          if (!colon()) return 1;
          break;
        case '/':
          if (!slash()) return 1;
          break;
        case '.':
          if (!dot()) return 1;
          break;
        case '@':
        case '\0':
          return finish();
        default:  // a digit or a wildcard grows the word, nothing else may stand here
          if (!is_digit(*cursor_) && !(*cursor_ == '*' && wildcards_)) return 1;
      }
    }
  }

 private:
  // The component value at `at`: the number of the digits there as
  // add_digit() clamps it, or FTN_WILDCARD for a '*' where wildcards are
  // allowed; none for anything else.
  std::optional<std::int32_t> value_at(const char *at) const {
    if (*at == '*' && wildcards_) return FTN_WILDCARD;
    if (!is_digit(*at)) return std::nullopt;
    return read_number(&at, over_);
  }

  // Takes the component value at `at` into `component` and begins a new
  // word after the cursor, unless the component is read already (`*read`)
  // or no value stands there.  True when it was taken.
  bool take(std::int32_t *component, bool *read, const char *at) {
    if (*read) return false;
    const auto value = value_at(at);
    if (!value) return false;
    *component = *value;
    *read = true;
    word_ = cursor_ + 1;
    return true;
  }

  // ':' takes the zone from the word's start.
  bool colon() { return take(&record_->zone, &zone_read_, word_); }

  // '/' takes the net from the word's start, or stays inside a word that
  // begins with '/'.
  bool slash() { return take(&record_->net, &net_read_, word_) || *word_ == '/'; }

  // '.' takes the node from the word's start past one leading '/', or stays
  // inside a word that begins with '.' there, which then begins at that '.'.
  bool dot() {
    const char *start = *word_ == '/' ? word_ + 1 : word_;
    if (take(&record_->node, &node_read_, start)) return true;
    if (*start != '.') return false;
    word_ = start;
    return true;
  }

  // At '@' or the end of the text: the last word gives the point after a
  // leading '.', the node after a leading '/', else the point once the
  // node is read and the node before; then the text after '@' is the
  // domain.
  int finish() {
    if (zone_read_ && !net_read_) return 1;
    std::optional<std::int32_t> value;
    std::int32_t *component = nullptr;
    if (*word_ == '.') {
      value = value_at(word_ + 1);
      component = &record_->point;
    } else if (*word_ == '/') {
      if (node_read_) return 1;
      value = value_at(word_ + 1);
      component = &record_->node;
    } else {
      value = value_at(word_);
      component = node_read_ ? &record_->point : &record_->node;
    }
    if (!value) return 1;
    *component = *value;
    if (*cursor_ == '@') store_domain(record_->domain, cursor_ + 1);
    return 0;
  }

  ftn_addr *record_;
  const char *cursor_;
  const char *word_;  // where the current word begins
  bool wildcards_;
  bool *over_;  // set when a number is clamped
  bool zone_read_ = false;
  bool net_read_ = false;
  bool node_read_ = false;
};

// ---- Internet form -------------------------------------------------------

// The lower case of an ASCII letter, any other byte as it is.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

static_assert(ascii_lower('Z') == 'z' && ascii_lower('p') == 'p' && ascii_lower('@') == '@');

// Reads pP.fF.nN.zZ.domain: dot-separated words, each a component letter
// in either case followed by the component's digits.  0 or 1 as
// ftn_addrparse(); `*over` set when a number is clamped.
int read_inetform(ftn_addr *record, const char *p, bool *over) {
  bool point_read = false;
  bool node_read = false;
  bool net_read = false;
  for (;;) {
    const char letter = ascii_lower(*p);
    std::int32_t *component = nullptr;
    switch (letter) {
      case 'p':
        if (point_read) return 1;
        point_read = true;
        component = &record->point;
        break;
      case 'f':
        if (node_read) return 1;  // once; an 'n' word needs it first
        node_read = true;
        component = &record->node;
        break;
      case 'n':
        if (net_read || !node_read) return 1;
        net_read = true;
        component = &record->net;
        break;
      case 'z':
        if (!node_read || !net_read) return 1;
        component = &record->zone;
        break;
      default:  // another letter, or an empty word
        return 1;
    }
    ++p;
    if (!is_digit(*p)) return 1;
    *component = read_number(&p, over);
    while (*p != '.' && *p != '\0') ++p;  // the rest of the word is ignored
    if (letter == 'z') {  // the zone word ends the address
      if (*p == '.') store_domain(record->domain, p + 1);
      return 0;
    }
    if (*p == '\0') return 0;
    ++p;
  }
}

// ftn_addrparse(), setting `*over` when a number is clamped.
int parse_address(ftn_addr *record, const char *text, bool wildcards, bool *over) {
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
      return read_inetform(record, text, over);
    default:
      return FtnReader(record, text, wildcards, over).read();
  }
}

}  // namespace

// ---- parsing -------------------------------------------------------------

int ftn_addrparse(ftn_addr *record, const char *text, bool wildcards) {
  NV_ASSERT(record != nullptr);
  NV_ASSERT(text != nullptr);
  bool over = false;
  return parse_address(record, text, wildcards, &over);
}

int ftn_addrparse_exact(ftn_addr *record, const char *text, bool wildcards) {
  NV_ASSERT(record != nullptr);
  NV_ASSERT(text != nullptr);
  bool over = false;
  const int result = parse_address(record, text, wildcards, &over);
  return result == 0 && over ? 1 : result;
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

bool ftn_maskoverlap(ftn_addr a, ftn_addr b, ftn_addr *both) {
  ftn_addr overlap = a;
  const auto component = [](std::int32_t x, std::int32_t y, std::int32_t *into) {
    if (x != FTN_WILDCARD && y != FTN_WILDCARD && x != y) return false;
    *into = x == FTN_WILDCARD ? y : x;
    return true;
  };
  const bool some = component(a.zone, b.zone, &overlap.zone) &&
                    component(a.net, b.net, &overlap.net) &&
                    component(a.node, b.node, &overlap.node) &&
                    component(a.point, b.point, &overlap.point);
  if (some && both) *both = overlap;
  return some;
}

bool ftn_samedomain(const ftn_addr &a, const ftn_addr &b) {
  if (a.domain[0] == '\0' || b.domain[0] == '\0') return true;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  std::size_t i = 0;
  for (; i < FTN_DOMAIN_SIZE && a.domain[i] != '\0'; ++i) {
    if (lower(a.domain[i]) != lower(b.domain[i])) return false;
  }
  return i == FTN_DOMAIN_SIZE || b.domain[i] == '\0';
}

int ftn_addrcomp_common(ftn_addr a, ftn_addr b) {
  if (a.zone != b.zone) return 0;
  if (a.net != b.net) return 1;
  if (a.node != b.node) return 2;
  if (a.point != b.point) return 3;
  return 4;
}

bool ftn_addrclamped(const char *text, const ftn_addr &address) {
  NV_ASSERT(text != nullptr);
  (void)address;
  // A text that parsed without wildcards parses with them alike.
  ftn_addr again;
  bool over = false;
  return parse_address(&again, text, true, &over) == 0 && over;
}
