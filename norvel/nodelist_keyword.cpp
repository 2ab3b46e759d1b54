// The keywords of nodelist lines.
#include "norvel/nodelist_keyword.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "norvel/logger.h"

#define NV_MODULE "norvel/nodelist"

constexpr nodelist_keyword nodelist_keywords[] = {
    {"", NL_KEYWORD_NODE},      {"Zone", NL_KEYWORD_ZONE}, {"Region", NL_KEYWORD_REGION},
    {"Host", NL_KEYWORD_HOST},  {"Hub", NL_KEYWORD_HUB},   {"Pvt", NL_KEYWORD_PVT},
    {"Hold", NL_KEYWORD_HOLD},  {"Down", NL_KEYWORD_DOWN}, {"Boss", NL_KEYWORD_BOSS},
    {"Point", NL_KEYWORD_POINT}, {nullptr, NL_KEYWORD_UNKNOWN},
};

namespace {

constexpr std::size_t kKeywordCount = std::size(nodelist_keywords) - 1;

constexpr bool keywords_in_code_order() {
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    if (!nodelist_keywords[i].name || nodelist_keywords[i].code != static_cast<int>(i)) {
      return false;
    }
  }
  return nodelist_keywords[kKeywordCount].name == nullptr;
}
static_assert(keywords_in_code_order());

// The names as views, so that a lookup compares lengths before bytes.
constexpr auto kKeywordNames = [] {
  std::array<std::string_view, kKeywordCount> names{};
  for (std::size_t i = 0; i < kKeywordCount; ++i) names[i] = nodelist_keywords[i].name;
  return names;
}();

// A name of at most 8 bytes as one word, its bytes from the lowest up, so
// that a lookup compares a length and a word rather than calling memcmp()
// for every name: a list has many keyword lines.
constexpr std::size_t kPackedMax = 8;
constexpr std::uint64_t packed(std::string_view name) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    word |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
  }
  return word;
}

constexpr auto kPackedNames = [] {
  std::array<std::uint64_t, kKeywordCount> words{};
  for (std::size_t i = 0; i < kKeywordCount; ++i) words[i] = packed(kKeywordNames[i]);
  return words;
}();

constexpr bool names_pack() {
  for (const std::string_view name : kKeywordNames) {
    if (name.size() > kPackedMax) return false;
  }
  return true;
}
static_assert(names_pack());

}  // namespace

int nodelist_findkeyword(std::string_view text) {
  if (text.size() > kPackedMax) return NL_KEYWORD_UNKNOWN;
  const std::uint64_t word = packed(text);
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    if (kPackedNames[i] == word && kKeywordNames[i].size() == text.size()) {
      return nodelist_keywords[i].code;
    }
  }
  return NL_KEYWORD_UNKNOWN;
}

int nodelist_findkeyword(const char *text) {
  NV_ASSERT(text != nullptr);
  return nodelist_findkeyword(std::string_view(text));
}

const char *nodelist_keywordname(int code) {
  if (code < 0 || code >= static_cast<int>(kKeywordCount)) return nullptr;
  return nodelist_keywords[code].name;
}
