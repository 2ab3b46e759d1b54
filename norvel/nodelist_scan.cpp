// The systems of a nodelist's text in one pass from the top.
#include "norvel/nodelist_scan.h"

#include <array>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
  // One pass over the bytes, sixteen at a time where the processor can:
  // the fields of a line are short, and a search call for each comma would
  // cost more than the bytes it passes.
  const char *const data = text.data();
  const std::size_t size = text.size();
  std::size_t start = 0;
  int count = 0;
  const auto take = [&](std::size_t comma) {
    *slots[static_cast<std::size_t>(count++)] = std::string_view(data + start, comma - start);
    start = comma + 1;
  };
  std::size_t at = 0;
#ifdef __SSE2__
  const __m128i comma = _mm_set1_epi8(',');
  for (; at + 16 <= size && count < 7; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
    for (auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, comma)));
         found != 0 && count < 7; found &= found - 1) {
      take(at + static_cast<std::size_t>(std::countr_zero(found)));
    }
  }
#endif
  for (; at < size && count < 7; ++at) {
    if (data[at] == ',') take(at);
  }
  *slots[static_cast<std::size_t>(count)] = std::string_view(data + start, size - start);
  return count + 1;
}

nodelist_refusal nodelist_checkfields(const nodelist_fields &fields, int count) {
  if (count < 7) return nodelist_refusal::few_fields;
  if (!all_digits(fields.speed)) return nodelist_refusal::bad_speed;
  return nodelist_refusal::none;
}

namespace {

// The keyword and number fields of `text` alone, the fields after them
// left empty: the field count, at most 3 (the rest not split).
int split_number(std::string_view text, nodelist_fields *fields) {
  *fields = nodelist_fields{};
  const std::size_t first = text.find(',');
  fields->keyword = text.substr(0, first);
  if (first == std::string_view::npos) return 1;
  const std::size_t second = text.find(',', first + 1);
  fields->number = text.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
  return second == std::string_view::npos ? 2 : 3;
}

}  // namespace

void nodelist_readpiece(std::string_view piece, nodelist_scanline *line, bool all_fields) {
  line->text = line_text(piece);
  line->cut = piece.size() == NODELIST_PIECE_SIZE && !piece.ends_with('\n');
  line->kind = nodelist_linekind::none;
  line->reason = nodelist_refusal::none;
  line->keyword = NL_KEYWORD_NODE;
  line->parsed = false;
  if (line->text.empty() || line->text.front() == ';') {
    line->fields = nodelist_fields{};
    return;
  }
  const auto refuse = [line](nodelist_refusal reason) {
    line->kind = nodelist_linekind::refused;
    line->reason = reason;
  };
  nodelist_fields &fields = line->fields;
  const int count = all_fields ? nodelist_splitfields(line->text, &fields) : split_number(line->text, &fields);
  if (count < 2 || fields.number.empty()) return refuse(nodelist_refusal::short_line);
  const int code = nodelist_findkeyword(fields.keyword);
  if (code == NL_KEYWORD_UNKNOWN) return refuse(nodelist_refusal::bad_keyword);
  line->keyword = code;
  if (code == NL_KEYWORD_BOSS) {
    // The boss's address begins the points that follow; the line itself
    // names no system.
    char text[NODELIST_PIECE_SIZE + 1];
    const std::size_t length = fields.number.copy(text, sizeof text - 1);
    text[length] = '\0';
    ftn_addr boss{};
    if (ftn_addrparse(&boss, text, false) != 0) return refuse(nodelist_refusal::bad_boss);
    line->boss_zone = boss.zone;
    line->boss_net = boss.net;
    line->boss_node = boss.node;
    return;
  }
  const int value = number_value(fields.number);
  if (value < 0) return refuse(nodelist_refusal::bad_number);
  line->kind = nodelist_linekind::system;
  line->value = value;
  if (!all_fields) return;
  line->reason = nodelist_checkfields(fields, count);
  line->parsed = line->reason == nodelist_refusal::none;
}

void nodelist_context::place(nodelist_scanline *line) {
  if (line->kind == nodelist_linekind::system) {
    line->address = place_system(line->keyword, line->value);
  } else if (line->kind == nodelist_linekind::none && line->keyword == NL_KEYWORD_BOSS) {
    place_boss(line->boss_zone, line->boss_net, line->boss_node);
  }
}

void nodelist_context::place_boss(std::int32_t zone, std::int32_t net, std::int32_t node) {
  zone_ = zone;
  net_ = net;
  node_ = node;
  point_ = 0;
  region_ = 0;
  under_boss_ = true;
}

nodelist_address nodelist_context::place_system(int keyword, std::int32_t value) {
  bool is_point = false;
  switch (keyword) {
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
  return {zone_, net_, node_, point_, region_, is_point, zone_, net_, node_};
}

bool nodelist_scan::next(nodelist_scanline *line) {
  std::string_view piece;
  if (!lines_.next(&piece, &line->offset)) return false;
  line->number = ++number_;
  nodelist_readpiece(piece, line, all_fields_);
  context_.place(line);
  return true;
}
