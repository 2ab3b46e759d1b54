// JSON texts: the one writer of a JSON string that the suite's JSON output
// and the web pages use.
#ifndef NORVEL_U_JSON_H
#define NORVEL_U_JSON_H

#include <string>
#include <string_view>

// Appends `text`, valid UTF-8, to `out` as a JSON string in double quotes:
// '"' and '\' escaped, the C0 control bytes written as \b, \f, \n, \r, \t
// or \u00NN.  With `for_html`, '<', '>' and '&' are written as \u003c,
// \u003e and \u0026 too, so that the text can stand inside an HTML
// element (a script block of data) without ending it.
void json_append_string(std::string *out, std::string_view text, bool for_html = false);

#endif  // NORVEL_U_JSON_H
