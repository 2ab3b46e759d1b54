// A system's nodelist line parsed into its node record.
#include "norvel/nodelist_node.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "norvel/logger.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/nodelist"

namespace {

constexpr int kLineFields = 8;
constexpr const char *kNoText = "<none>";
constexpr std::int64_t kMinutesPerDay = 1440;

// The value of a text of decimal digits (the empty text gives 0), held at
// INT_MAX when it is larger, so that a long number never passes for a small
// one.
int digits_value(std::string_view digits) {
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) return INT_MAX;
  return value;
}

bool all_digits(const char *text) { return text[std::strspn(text, "0123456789")] == '\0'; }

// The address field that a line's number names, by the line's keyword.
// Under a "Boss" line a point is written as an ordinary, "Pvt", "Hold" or
// "Down" line, whose number is then the point's.
std::int32_t numbered_field(const ftn_addr &address, int keyword) {
  switch (keyword) {
    case NL_KEYWORD_ZONE:
      return address.zone;
    case NL_KEYWORD_REGION:
    case NL_KEYWORD_HOST:
      return address.net;
    case NL_KEYWORD_POINT:
      return address.point;
    case NL_KEYWORD_NODE:
    case NL_KEYWORD_PVT:
    case NL_KEYWORD_HOLD:
    case NL_KEYWORD_DOWN:
      return address.point != 0 ? address.point : address.node;
    default:
      return address.node;
  }
}

// The minute of the day of one Txy letter, or -1.
std::int64_t txy_minute(char letter) {
  if (letter >= 'A' && letter <= 'X') return 60 * (letter - 'A');
  if (letter >= 'a' && letter <= 'x') return 60 * (letter - 'a') + 30;
  return -1;
}

// A minute moved by the zone offset, back into the day.
std::int64_t into_day(std::int64_t minute) {
  if (minute > kMinutesPerDay) return minute - kMinutesPerDay;
  if (minute < 0) return minute + kMinutesPerDay;
  if (minute == kMinutesPerDay) return 0;
  return minute;
}

// The zone mail hours of zones 1 to 6, as Txy letters.
constexpr std::array<const char *, 7> kZoneMailHour{nullptr, "JK", "cd", "ST", "IJ", "BC", "UV"};
static_assert(std::all_of(kZoneMailHour.begin() + 1, kZoneMailHour.end(),
                          [](const char *hours) { return std::string_view(hours).size() == 2; }));

}  // namespace

void nodelist_initnode(node_record *node, ftn_addr address) {
  NV_ASSERT(node != nullptr);
  *node = node_record{};
  node->address = address;
  strnxcpy(node->name, kNoText, sizeof node->name);
  strnxcpy(node->location, kNoText, sizeof node->location);
  strnxcpy(node->sysop, kNoText, sizeof node->sysop);
  strnxcpy(node->phone, kNoText, sizeof node->phone);
}

int nodelist_parsestr(node_record *node, char *line, node_linefields *whole,
                      const char *nodelist) {
  NV_ASSERT(node != nullptr && line != nullptr);
  if (whole) *whole = node_linefields{};
  std::array<char *, kLineFields> field{};
  const int count = string_split_char(field.data(), kLineFields, line, ',');
  if (count < kLineFields - 1) return -1;
  // A system without flags has no comma after its speed.
  if (count == kLineFields - 1) field[kLineFields - 1] = field[6] + std::strlen(field[6]);
  const char *keyword = field[0];
  const char *number = field[1];
  const char *speed = field[6];
  if (!all_digits(number) || !all_digits(speed)) return -1;

  node->keyword = nodelist_findkeyword(keyword);
  if (node->keyword == NL_KEYWORD_UNKNOWN) return -1;
  if (node->address.zone != 0 &&
      digits_value(number) != numbered_field(node->address, node->keyword)) {
    return -1;
  }

  if (whole) *whole = node_linefields{field[2], field[kLineFields - 1]};
  strnxcpy(node->name, field[2], sizeof node->name);
  strnxcpy(node->location, field[3], sizeof node->location);
  strnxcpy(node->sysop, field[4], sizeof node->sysop);
  strnxcpy(node->phone, field[5], sizeof node->phone);
  strnxcpy(node->flags, field[7], sizeof node->flags);
  node->speed = digits_value(speed);
  string_replace_char(node->name, '_', ' ');
  string_replace_char(node->location, '_', ' ');
  string_replace_char(node->sysop, '_', ' ');

  if (nodelist_checkflag(node->flags, "CM") == 0) {
    timevec_add(&node->worktime, 0, 6, 0, kMinutesPerDay);
    return 0;
  }
  if (const std::optional<std::string_view> txy = nodelist_txyflagof(node->flags)) {
    // The two letters and the comma or terminator after them, in the record.
    if (nodelist_txyflag(node, txy->data() + 1) != 0) {
      char address[FTN_ADDRSTR_SIZE];
      ftn_addrstr(address, node->address);
      if (nodelist) {
        log_write("invalid nodelist Txy flag in \"%s\" for %s in nodelist \"%s\"",
                  string_escape_text(node->flags), address, string_escape_text(nodelist));
      } else {
        log_write("invalid nodelist Txy flag in \"%s\" for %s", string_escape_text(node->flags),
                  address);
      }
    }
  }
  const std::int32_t zone = node->address.zone;
  if (node->address.point == 0 && zone >= 1 && zone < static_cast<int>(kZoneMailHour.size())) {
    (void)nodelist_txyflag(node, kZoneMailHour[static_cast<std::size_t>(zone)]);
  }
  return 0;
}

int nodelist_txyflag(node_record *node, const char *text) {
  NV_ASSERT(node != nullptr && text != nullptr);
  std::int64_t start = txy_minute(text[0]);
  std::int64_t end = start < 0 ? -1 : txy_minute(text[1]);
  if (start < 0 || end < 0 || start == end) return -1;
  // The flag's hours are GMT; the online times are local.
  const long offset = time_gmtoffset();
  if (offset != 0) {
    start = into_day(start - offset);
    end = into_day(end - offset);
  }
  timevec_add(&node->worktime, 0, 6, start, end);
  return 0;
}
