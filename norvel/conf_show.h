// The configuration written back: the values of the store as configuration
// lines, one formatter per value kind, each the inverse of its parser.
//
// A line made here, read by conf_readconf(), stores the value it was made
// from: the same value of the same kind, with the same condition
// expression.  Texts are escaped where the reader would change them
// ('#', backslashes, control characters, blanks at either end, a leading
// '('), words that hold blanks are written in double quotes where the kind
// reads quoted words, and a line too long for the reader is continued.
// Passwords are masked unless asked for.
#ifndef NORVEL_CONF_SHOW_H
#define NORVEL_CONF_SHOW_H

#include <string>

#include "norvel/conf_get.h"

// Whether the password of a password value is shown or masked.
enum class conf_secrets { masked, shown };

// What stands in place of a masked password.
inline constexpr char CONF_SECRET_MASK[] = "********";

// The value text of `value`, of the kind `kind`, as the parser of that kind
// takes it (escapes decoded): conf_proc() with this text stores the same
// value.  Empty when the value has no text of its own: an options value
// that names no option, a debug level that names no level.
[[nodiscard]] std::string conf_show_value(int kind, const cval &value, conf_secrets secrets);

// The configuration line, newline included, from which the reader hands
// conf_proc() the keyword `key`, the expression `expr` (null or empty:
// none) and the value `value` (not empty) exactly.  Lines longer than the
// reader takes in one piece are written as continued lines.
[[nodiscard]] std::string conf_show_line(const char *key, const char *expr, const std::string &value);

// The lines of every value of the keyword `index`, conditional ones
// included, in the order of the configuration.  A keyword without a value
// gives, when `absent` is set, one comment line: "# default: KEY VALUE"
// with its built-in value (conf_get_default()), or "# not set: KEY".
// A value without a text of its own is a comment line "# KEY: no known
// word".
[[nodiscard]] std::string conf_show_keyword(unsigned int index, conf_secrets secrets, bool absent);

#endif  // NORVEL_CONF_SHOW_H
