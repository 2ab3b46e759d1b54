// The value parsers of the configuration: one parser per value kind, and the
// dispatcher that the configuration reader calls for every keyword line.
//
// A value is cut into white-space separated tokens; where a kind reads
// quoted tokens, a token may be written in double quotes and then hold
// white space.  Tokens after those a kind reads are ignored.  Every problem
// with a value is reported once through log_write().
#ifndef NORVEL_CONF_PROC_H
#define NORVEL_CONF_PROC_H

#include <cstddef>

// Parses `value` by the kind of the keyword `key` (matched case-sensitively
// against conf_table) and, when it is accepted, appends a new entry with a
// copy of `expr` (null or empty: none) to the keyword's value list.
// Returns 0 accepted, 1 accepted with a warning, 2 ignored (nothing stored).
// Keeps none of the three texts.  `key` and `value` must not be null.
[[nodiscard]] int conf_proc(const char *key, const char *expr, const char *value);

// A new text holding `first` and each further text up to the terminating
// null, joined in order.  `first` must not be null.  Free with free().
[[nodiscard]] char *string_concat(const char *first, ...) __attribute__((sentinel));

// The form of a keyword line's value that a debug trace may show.  For a
// keyword whose value holds a secret (password): its first token when that
// is an address, then a fixed mask, formatted into `buf` (`size` bytes, at
// least 1); the mask alone when the value does not begin with an address.
// For any other keyword, and for a null value: `value` itself.  Returns
// `buf` or `value`.
const char *conf_trace_value(char *buf, std::size_t size, const char *key, const char *value);

#endif  // NORVEL_CONF_PROC_H
