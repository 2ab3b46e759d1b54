// A model of the wildcard masks for the mask fuzz targets: the whole name
// against the whole mask by dynamic programming, written apart from the
// library's matcher so that the two can be compared.
#ifndef NORVEL_FUZZ_MASK_MODEL_H
#define NORVEL_FUZZ_MASK_MODEL_H

#include <cstddef>
#include <string_view>
#include <vector>

namespace fuzz {

// True when `name` matches `mask`: '*' any run, '?' one character, '\' the
// next character itself (a '\' ending the mask a backslash), every other
// character itself, 7-bit letters in either case.
inline bool model_mask_match(std::string_view name, std::string_view mask) {
  struct element {
    bool star, any;
    unsigned char folded;
  };
  const auto fold = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
  };
  std::vector<element> pattern;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == '*') {
      pattern.push_back({true, false, 0});
    } else if (mask[i] == '?') {
      pattern.push_back({false, true, 0});
    } else if (mask[i] == '\\' && i + 1 < mask.size()) {
      pattern.push_back({false, false, fold(mask[++i])});
    } else {
      pattern.push_back({false, false, fold(mask[i])});
    }
  }
  // matched[j]: the name's first i characters match the first j elements.
  std::vector<char> matched(pattern.size() + 1, 0);
  std::vector<char> next(pattern.size() + 1, 0);
  matched[0] = 1;
  for (std::size_t j = 0; j < pattern.size() && pattern[j].star; ++j) matched[j + 1] = 1;
  for (const char c : name) {
    next.assign(next.size(), 0);
    for (std::size_t j = 0; j < pattern.size(); ++j) {
      const element &e = pattern[j];
      if (e.star) {
        next[j + 1] = static_cast<char>(next[j] || matched[j + 1]);
      } else if (matched[j] && (e.any || e.folded == fold(c))) {
        next[j + 1] = 1;
      }
    }
    matched.swap(next);
  }
  return matched[pattern.size()] != 0;
}

}  // namespace fuzz

#endif  // NORVEL_FUZZ_MASK_MODEL_H
