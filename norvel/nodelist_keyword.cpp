// The keywords of nodelist lines.
#include "norvel/nodelist_keyword.h"

#include <array>
#include <cstddef>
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

}  // namespace

int nodelist_findkeyword(std::string_view text) {
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    if (kKeywordNames[i] == text) return nodelist_keywords[i].code;
  }
  return NL_KEYWORD_UNKNOWN;
}

int nodelist_findkeyword(const char *text) {
  NV_ASSERT(text != nullptr);
  return nodelist_findkeyword(std::string_view(text));
}
