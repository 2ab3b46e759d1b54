// The forms in which the tools write a system's node record.
//
//  - block: one "field: value" line per field and a blank line, for people;
//  - line: one line per system, the fields separated by tabs (address,
//    keyword, name, location, sysop, phone, speed, flags), for awk and cut;
//  - JSON: one JSON object per line (JSON Lines) with every field of the
//    record and its internet endpoints, for programs;
//  - internet: one line per endpoint of the system (address, protocol,
//    host, port, separated by tabs), nothing for a system without one.
//
// The texts of a nodelist are bytes in the character set of its makers.
// Given a converter, they are written in the locale's character set (block
// and line) or in UTF-8 (JSON); without one, block and line pass the bytes
// as they are, and JSON keeps what is valid UTF-8 and reads every other
// byte as CP437 does.  JSON output is valid UTF-8 in every case.  Block and
// line write every C0 control byte but tab, and DEL, as "\xNN", so that no
// text of a nodelist reaches a terminal raw; the line form writes a tab as
// a blank.
#ifndef NORVEL_NODEOUT_H
#define NORVEL_NODEOUT_H

#include <cstdio>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "norvel/nodelist_node.h"
#include "norvel/u_charset.h"

enum class nodeout_form { block, line, json, internet };

// What the caller knows of a system beyond its record.
struct nodeout_context {
  // Whether the system's line parsed; a record of a line that did not is
  // marked so (block, JSON).
  bool parsed = true;
  // The text the user typed for the system, or null: JSON shows it as
  // "query" when it differs from the system's address.
  const char *query = nullptr;
  // The domain of the address mask of the system's nodelist, or null for
  // the record's own: JSON's "address" is always "zone:net/node[.point]",
  // with "@domain" when there is one.
  const char *domain = nullptr;
  // The system's name and flags as its line writes them, whole, or null:
  // the endpoints come from them when given, else from the record's copies
  // (node_inet.h).
  const node_linefields *line = nullptr;
  // The region of the system's net (nodelist_region.h), 0 for none or not
  // known: block and JSON show it, with the record's hub.
  int region = 0;
};

// Opens `text` for the texts of nodelists in `charset` (a name iconv
// knows, such as "CP866") written in `form`: to the locale's character set,
// a character it lacks written as the nearest it has, or to UTF-8 for JSON.
// Returns 0, or -1 after "unknown character set \"%s\"".
[[nodiscard]] int nodeout_opencharset(charset_converter *text, nodeout_form form,
                                      const char *charset);

// One text of a nodelist as `form` writes it: converted by `text` when
// there is one, else as it is (JSON: made valid UTF-8); for the forms other
// than JSON, with its control bytes written as "\xNN" (in the line form a
// tab as a blank).
[[nodiscard]] std::string nodeout_text(std::string_view field, nodeout_form form,
                                       charset_converter *text);

// What a form's writer is given of a system besides its record: the file
// name of its nodelist (JSON), the local time at which "online" is decided
// (null: not online), an open converter for the texts or null, and what
// else is known of it.
struct nodeout_args {
  const char *nodelist;
  const std::tm *now;
  charset_converter *text;
  const nodeout_context &context;
};

// Writes `node` to `out` in one form.  Returns 0, or the errno of the
// write that failed, taken where it failed (the stream's error flag is
// set too).
using nodeout_writer = int (*)(std::FILE *out, const node_record &node, const nodeout_args &args);

// One output form, a row of the table that the tools' options, usage texts
// and manual pages follow.  A new form is a row here, its writer, and the
// documentation of its option.
struct nodeout_formrow {
  nodeout_form form;
  char option;       // its option letter; '\0' for the default form, which has none
  const char *help;  // what its option writes, for the usage text; a '\n' breaks the line
  bool header;       // -H applies: a first line that names the fields (nodeout_header())
  bool utf8;         // its texts are converted to UTF-8, else to the locale's character set
  nodeout_writer write;
};

// The forms: the default (block) first, then those of the options in the
// order the usage lists them.
extern const std::span<const nodeout_formrow> nodeout_forms;

// The row of `form`.
[[nodiscard]] const nodeout_formrow &nodeout_formrowof(nodeout_form form);

// The row whose option letter is `option`, or null when no form has it.
[[nodiscard]] const nodeout_formrow *nodeout_formbyoption(int option);

// The form options as a synopsis writes them, "[-1 [-H] | -i | -j]".
[[nodiscard]] std::string nodeout_synopsis();

// The usage text's lines for the form options and -H, each "  -x" and its
// help from the 21st column on, as the other options' lines are written.
[[nodiscard]] std::string nodeout_optionhelp();

// Writes the header line of the line form, the names of its fields in the
// order its writer writes them.  Returns 0, or the errno of the failed
// write.
int nodeout_header(std::FILE *out);

// Writes `node` in `form` to `out` (the form's writer; see nodeout_args).
// Returns 0, or the errno of the write that failed, taken where it failed;
// the stream's error flag is left set.
int nodeout_write(std::FILE *out, nodeout_form form, const node_record &node,
                  const char *nodelist, const std::tm *now, charset_converter *text,
                  const nodeout_context &context = {});

// Appends the JSON object of `node` that the JSON form writes, without its
// line end, to `out`; the arguments are those of nodeout_write().
void nodeout_appendjson(std::string *out, const node_record &node, const char *nodelist,
                        const std::tm *now, charset_converter *text,
                        const nodeout_context &context = {});

// The keyword of a system as people read it: its name, "-" for an ordinary
// node, "unknown" for a code that is not in the table.
[[nodiscard]] const char *nodeout_keywordtext(int code);

// Whether `node` takes calls at `now` (null: it does not), as the block
// form says it: "yes", "no", "no (Down)" or "no (Hold)"; a Down or Hold
// system never does.
[[nodiscard]] const char *nodeout_onlinetext(const node_record &node, const std::tm *now);

// One of the record's texts in UTF-8: converted by `text` when it is not
// null, and what is still not valid UTF-8 read as CP437.
[[nodiscard]] std::string nodeout_utf8(const char *field, charset_converter *text);

#endif  // NORVEL_NODEOUT_H
