// The keywords of nodelist lines, which both the compilation and the parse
// of a system's line read from a line's first field.
#ifndef NORVEL_NODELIST_KEYWORD_H
#define NORVEL_NODELIST_KEYWORD_H

#include <string_view>

// The codes of the nodelist keywords, as nodelist_findkeyword() returns them
// and nodelist_keywordname() names them.
enum : int {
  NL_KEYWORD_UNKNOWN = -1,
  NL_KEYWORD_NODE = 0,  // the empty keyword: an ordinary node
  NL_KEYWORD_ZONE = 1,
  NL_KEYWORD_REGION = 2,
  NL_KEYWORD_HOST = 3,
  NL_KEYWORD_HUB = 4,
  NL_KEYWORD_PVT = 5,
  NL_KEYWORD_HOLD = 6,
  NL_KEYWORD_DOWN = 7,
  NL_KEYWORD_BOSS = 8,
  NL_KEYWORD_POINT = 9,
};

struct nodelist_keyword {
  const char *name;
  int code;
};

// The keywords of nodelist lines with their codes, in code order; a row
// with a null name ends the table.
extern const nodelist_keyword nodelist_keywords[];

// The code of the keyword `text` (exact, case-sensitive, whole text; the
// empty text is an ordinary node, 0), or NL_KEYWORD_UNKNOWN (-1).
[[nodiscard]] int nodelist_findkeyword(const char *text);
[[nodiscard]] int nodelist_findkeyword(std::string_view text);

// The name of the keyword whose code is `code` ("" for an ordinary node,
// "Zone", ...), or null for a code that is no keyword's.
[[nodiscard]] const char *nodelist_keywordname(int code);

#endif  // NORVEL_NODELIST_KEYWORD_H
