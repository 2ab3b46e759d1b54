// Reading of the suite's configuration file.
//
// The reader turns physical lines into logical lines (dropping blank and
// comment lines, joining lines continued by a trailing backslash), splits
// each into a keyword, an optional condition expression in parentheses and
// a value, decodes backslash escapes in the expression and the value, runs
// its own '$' directives ($include, $ifexp, $endif, $logfile, $debugfile,
// $debuglevel) and hands every other line to conf_proc(), which stores the
// value in the keyword table.  Problems are reported in the log with the
// file's path and the line number.
#ifndef NORVEL_CONF_READ_H
#define NORVEL_CONF_READ_H

// The configuration file's path: $NVCONFIG when it is set and not empty,
// else the built-in NV_DEFAULT_CONFIG_FILE (by default
// "/usr/local/etc/fido/norvel/norvel.conf").  The text is not copied.
[[nodiscard]] const char *conf_getconfigpath();

// Reads the configuration file `path`; `level` is 0 for the top file and
// one more than the including file's for a file named by $include (an
// $include at a level above 9 is refused, and so is the $include of a file
// that is already being read, by whatever name).  At level 0 the keyword
// table is checked first.  A line accepted with a warning or ignored does not
// change the result.
// Returns 0 when the file was read to its end; 1 when reading stopped at a
// fatal line or a failed read, or the file ended inside an $ifexp block;
// 2 when the file cannot be opened; -1 when the keyword table fails its
// check.
[[nodiscard]] int conf_readconf(const char *path, unsigned int level);

// The number of problems that the last reading at level 0 reported, its
// included files' among them: lines taken with a warning, ignored or fatal,
// the reader's own warnings (a block closed by an empty line, an empty line
// after a continued one, an unterminated block, a failed read) and a file
// that cannot be read.  0 when every line was taken as it stands.
[[nodiscard]] unsigned int conf_readconf_warnings();

// Appends `more` to the heap text `text` (which may be null).  When `more`
// is null or empty, returns `text` itself.  Otherwise returns a new heap
// text holding both and frees `text`.  The caller frees the result.
[[nodiscard]] char *string_append(char *text, const char *more);

// Copies `src` into `dst`, decoding backslash escapes; a backslash that
// ends the text is kept.  Decoding never lengthens a text, so `dst` needs
// no more room than `src`, and `dst` may be `src` itself.  Returns 0.
int string_unescape(char *dst, const char *src);

// Decodes one escape sequence; `*cursor` points at the character after the
// backslash and is moved past the sequence.  Returns the decoded character
// (1 to 255), or -1 when the sequence yields nothing (a value of 0, 'x'
// without a hex digit, a byte above 127, or the end of the text, where the
// cursor stays).
[[nodiscard]] int string_unescape_char(const char **cursor);

#endif  // NORVEL_CONF_READ_H
