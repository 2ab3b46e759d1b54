// The systems of a nodelist's text in one pass from the top.
#include "norvel/nodelist_scan.h"

#include <array>
#include <cstring>

#include "norvel/nodelist_keyword.h"
#include "norvel/u_ftn.h"

namespace {

constexpr std::array<const char *, NODELIST_REFUSALS> kRefusalNames = {
    "", "short line", "bad keyword", "bad number", "bad boss address", "too few fields", "bad speed",
};
static_assert(static_cast<std::size_t>(nodelist_refusal::bad_speed) + 1 == kRefusalNames.size());

// The largest number of a nodelist line: an index field holds 15 bits.
constexpr int kMaxNumber = 0x7fff;

// The value of `text`, a non-empty run of decimal digits of at most
// 32767, or -1.
int number_value(std::string_view text) {
  if (text.empty()) return -1;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    if (value > kMaxNumber) return -1;
  }
  return value;
}

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// `piece` as the C string that fgets() leaves would be (cut at its first
// NUL byte), without its line end as string_chomp() takes it: a line feed,
// then a CR.
std::string_view line_text(std::string_view piece) {
  const void *nul = std::memchr(piece.data(), '\0', piece.size());
  if (nul) piece = piece.substr(0, static_cast<std::size_t>(static_cast<const char *>(nul) - piece.data()));
  if (piece.ends_with('\n')) piece.remove_suffix(1);
  if (piece.ends_with('\r')) piece.remove_suffix(1);
  return piece;
}

}  // namespace

const char *nodelist_refusalname(nodelist_refusal reason) {
  return kRefusalNames[static_cast<std::size_t>(reason)];
}

int nodelist_splitfields(std::string_view text, nodelist_fields *fields) {
  std::array<std::string_view *, 8> slots = {&fields->keyword, &fields->number, &fields->name,
                                             &fields->location, &fields->sysop, &fields->phone,
                                             &fields->speed, &fields->flags};
  *fields = nodelist_fields{};
  int count = 0;
  std::size_t start = 0;
  for (; count < 7; ++count) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      *slots[static_cast<std::size_t>(count)] = text.substr(start);
      return count + 1;
    }
    *slots[static_cast<std::size_t>(count)] = text.substr(start, comma - start);
    start = comma + 1;
  }
  fields->flags = text.substr(start);
  return 8;
}

nodelist_refusal nodelist_checkfields(const nodelist_fields &fields, int count) {
  if (count < 7) return nodelist_refusal::few_fields;
  if (!all_digits(fields.speed)) return nodelist_refusal::bad_speed;
  return nodelist_refusal::none;
}

bool nodelist_scan::next(nodelist_scanline *line) {
  std::string_view piece;
  if (!lines_.next(&piece, &line->offset)) return false;
  line->number = ++number_;
  line->text = line_text(piece);
  line->cut = piece.size() == NODELIST_PIECE_SIZE && !piece.ends_with('\n');
  line->kind = nodelist_linekind::none;
  line->reason = nodelist_refusal::none;
  line->parsed = false;
  line->fields = nodelist_fields{};
  if (line->text.empty() || line->text.front() == ';') return true;
  read_system(line);
  return true;
}

void nodelist_scan::read_system(nodelist_scanline *line) {
  const auto refuse = [line](nodelist_refusal reason) {
    line->kind = nodelist_linekind::refused;
    line->reason = reason;
  };
  nodelist_fields &fields = line->fields;
  const int count = nodelist_splitfields(line->text, &fields);
  if (count < 2 || fields.number.empty()) return refuse(nodelist_refusal::short_line);
  const int code = nodelist_findkeyword(fields.keyword);
  if (code == NL_KEYWORD_UNKNOWN) return refuse(nodelist_refusal::bad_keyword);
  if (code == NL_KEYWORD_BOSS) {
    // The boss's address begins the points that follow; the line itself
    // names no system.
    char text[NODELIST_PIECE_SIZE + 1];
    fields.number.copy(text, sizeof text - 1);
    text[std::min(fields.number.size(), sizeof text - 1)] = '\0';
    ftn_addr boss{};
    if (ftn_addrparse(&boss, text, false) != 0) return refuse(nodelist_refusal::bad_boss);
    zone_ = boss.zone;
    net_ = boss.net;
    node_ = boss.node;
    point_ = 0;
    region_ = 0;
    under_boss_ = true;
    line->kind = nodelist_linekind::none;
    return;
  }
  const int value = number_value(fields.number);
  if (value < 0) return refuse(nodelist_refusal::bad_number);

  bool is_point = false;
  switch (code) {
    case NL_KEYWORD_ZONE:
      zone_ = net_ = value;
      node_ = point_ = region_ = 0;
      under_boss_ = false;
      break;
    case NL_KEYWORD_REGION:
      region_ = value;
      [[fallthrough]];
    case NL_KEYWORD_HOST:
      net_ = value;
      node_ = point_ = 0;
      under_boss_ = false;
      break;
    case NL_KEYWORD_HUB:
      node_ = value;
      point_ = 0;
      under_boss_ = false;
      break;
    case NL_KEYWORD_POINT:
      point_ = value;
      is_point = true;
      break;
    default:  // an ordinary node, Pvt, Hold or Down: a point under a boss
      if (under_boss_) {
        point_ = value;
        is_point = true;
      } else {
        node_ = value;
        point_ = 0;
      }
      break;
  }
  line->kind = nodelist_linekind::system;
  line->zone = zone_;
  line->net = net_;
  line->node = node_;
  line->point = point_;
  line->keyword = code;
  line->region = region_;
  line->is_point = is_point;
  line->boss_zone = zone_;
  line->boss_net = net_;
  line->boss_node = node_;
  line->reason = nodelist_checkfields(fields, count);
  line->parsed = line->reason == nodelist_refusal::none;
}
