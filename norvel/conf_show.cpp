// The configuration written back: one formatter per value kind and the
// escaping that the reader undoes.
#include "norvel/conf_show.h"

#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "norvel/conf_words.h"
#include "norvel/logger.h"
#include "norvel/u_ftn.h"
#include "norvel/u_time.h"

namespace {

// The longest physical line the reader takes in one piece, its newline not
// counted.
constexpr std::size_t kLineMax = 511;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string address_text(const ftn_addr &address) {
  char buffer[FTN_ADDRSTR_SIZE];
  return ftn_addrstr(buffer, address);
}

// `token` as a word that string_token() with quotes gives back: in double
// quotes when it is empty, holds white space or begins with a quote.  (A
// word the parsers stored never holds a quote where quoting needs none.)
std::string quoted(std::string_view token) {
  bool needs = token.empty() || token.front() == '"';
  for (char c : token) needs = needs || is_space(c);
  if (!needs || token.find('"') != std::string_view::npos) return std::string(token);
  std::string text = "\"";
  text += token;
  text += '"';
  return text;
}

void add_word(std::string &text, std::string_view word) {
  if (!text.empty()) text += ' ';
  text += word;
}

std::string number_text(long long number) { return std::to_string(number); }

// The hours and minutes that the range scan ("%2d:%2d") reads as `minute`
// of the day: hours and minutes of two characters each, sign included.
std::string clock_text(std::int64_t minute) {
  std::int64_t hours = minute >= 0 ? minute / 60 : -((-minute + 59) / 60);
  std::int64_t minutes = minute - hours * 60;
  if (hours > 99) {
    hours = 99;
    minutes = minute - 99 * 60;
  } else if (hours < -9) {
    hours = -9;
    minutes = minute + 9 * 60;
  }
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02" PRId64 ":%02" PRId64, hours, minutes);
  return buffer;
}

// A work time as timevec_parse() reads it back: its intervals in order,
// separated by commas.
std::string timevec_text(const timevec &vec) {
  std::string text;
  for (std::int32_t i = 0; i < vec.count && i < TIMEVEC_MAX; ++i) {
    const timevec_interval &interval = vec.intervals[static_cast<std::size_t>(i)];
    if (!text.empty()) text += ',';
    text += timevec_dayprefix(interval.first_day, interval.last_day);
    text += clock_text(interval.start) + "-" + clock_text(interval.end);
  }
  return text;
}

std::string options_text(const cval_options &options) {
  std::string text;
  for (const option_row &row : kOptionWords) {
    if ((options.named & row.bit) == 0) continue;
    const bool set = (options.set & row.bit) != 0;
    const bool plain = set == (row.sense == option_sense::flag);
    add_word(text, plain ? std::string(row.name) : std::string("No") + row.name);
  }
  return text;
}


// The items of one override record.
void add_override_items(std::string &text, const conf_override &record) {
  const struct {
    const char *name;
    const char *value;
  } texts[] = {{"phone", record.phone}, {"ipaddr", record.ipaddr}, {"flags", record.flags}};
  for (const auto &item : texts) {
    if (!item.value) continue;
    add_word(text, item.name);
    add_word(text, quoted(item.value));
  }
  const struct {
    const char *name;
    const timevec &value;
  } times[] = {{"worktime", record.worktime}, {"freqtime", record.freqtime}};
  for (const auto &item : times) {
    if (!timevec_isset(&item.value)) continue;
    add_word(text, item.name);
    add_word(text, quoted(timevec_text(item.value)));
  }
}

bool has_items(const conf_override &record) {
  return record.phone || record.ipaddr || record.flags || timevec_isset(&record.worktime) ||
         timevec_isset(&record.freqtime);
}

// An empty hidden record is written as a "hidden" that the next one
// follows at once.  Empty records at the end of the chain, which only a
// line with a warning leaves (a "hidden" whose items were all unknown),
// have no such writing: they hold nothing and are left out.
std::string override_text(const conf_override &main) {
  std::string text = address_text(main.address);
  add_override_items(text, main);
  const conf_override *last = nullptr;
  for (const conf_override *hidden = main.hidden; hidden; hidden = hidden->hidden) {
    if (has_items(*hidden)) last = hidden;
  }
  for (const conf_override *hidden = main.hidden; last && hidden != last->hidden; hidden = hidden->hidden) {
    add_word(text, "hidden");
    add_override_items(text, *hidden);
  }
  return text;
}

std::string modemport_text(const cval_modemport &port) {
  std::string text = port.device;
  // The lock speed follows the last ':', so a device that holds one needs
  // its speed written even when it is 0, and so does a line without a
  // device, which would have no value.
  if (port.lockspeed != 0 || text.empty() || text.find(':') != std::string::npos) {
    text += ':';
    text += number_text(port.lockspeed);
  }
  return text;
}

std::string tries_text(const cval_tries &tries) {
  std::string text = number_text(tries.count);
  const char *action = conf_word_of(kTriesActions, &named_int::value, tries.action);
  add_word(text, action ? action : kTriesActions[0].name);
  if (tries.action != TRIES_UNDIALABLE) add_word(text, number_text(tries.arg));
  return text;
}

std::string two_words(std::string first, std::string_view second) {
  add_word(first, second);
  return first;
}

// ---- escaping for the reader ----------------------------------------------

// The escape of a control character.
std::string control_escape(unsigned char c) {
  switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      return buffer;
    }
  }
}

// Adds the pieces of `text` that the reader decodes back to it, one piece
// per character.  In an expression every backslash and parenthesis is
// escaped too, so that none of them counts in the search for its end.
void add_escaped(std::vector<std::string> &pieces, std::string_view text, bool expression) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    const bool at_edge = i == 0 || i + 1 == text.size();
    if (c == '\\') {
      pieces.emplace_back(expression ? "\\134" : "\\\\");
    } else if (c == '#' || ((c == '(' || c == ')') && (expression || i == 0))) {
      pieces.push_back(std::string("\\") + c);
    } else if (byte < 32 || byte == 127) {
      pieces.push_back(control_escape(byte));
    } else if (is_space(c) && at_edge) {
      pieces.push_back(control_escape(byte));  // kept from the reader's trimming
    } else {
      pieces.emplace_back(1, c);
    }
  }
}

}  // namespace

std::string conf_show_value(int kind, const cval &value, conf_secrets secrets) {
  switch (kind) {
    case CT_ADDRESS: return address_text(value.address);
    case CT_BOOLEAN: return value.boolean ? "yes" : "no";
    case CT_SPEEDDEP: return two_words(number_text(value.speeddep.speed), number_text(value.speeddep.value));
    case CT_DIALRESP: {
      const cval_dialresp &resp = value.dialresp;
      const char *type = conf_word_of(kModemResponses, &modem_response::kind, resp.kind);
      return two_words(two_words(quoted(resp.response), type ? type : "Connect"), number_text(resp.retcode));
    }
    case CT_DOMAIN:
      return two_words(two_words(quoted(value.domain.name), quoted(value.domain.path)),
                       number_text(value.domain.zone));
    case CT_FILEMODE: {
      char buffer[24];
      std::snprintf(buffer, sizeof buffer, "%o", value.filemode);
      return buffer;
    }
    case CT_MODEMPORT: return modemport_text(value.modemport);
    case CT_NODELIST: return two_words(quoted(value.nodelist.filename), quoted(address_text(value.nodelist.mask)));
    case CT_NUMBER: return number_text(value.number);
    case CT_OPTIONS: return options_text(value.options);
    case CT_OVERRIDE: return override_text(value.override_rec);
    case CT_PATH: return value.path;
    case CT_PASSWORD: {
      const char *password = secrets == conf_secrets::shown ? value.password.password : CONF_SECRET_MASK;
      return two_words(quoted(address_text(value.password.address)), quoted(password));
    }
    case CT_STRING: return value.string;
    case CT_TRANSLATE: {
      std::string text = quoted(value.translate.from);
      if (value.translate.to) add_word(text, quoted(value.translate.to));
      return text;
    }
    case CT_TRIES: return tries_text(value.tries);
    case CT_DEBUGLEVEL: return debug_levelnames(value.debuglevel);
    case CT_FILEBOX: {
      const cval_filebox &box = value.filebox;
      const char *flavour = conf_word_of(kFlavours, &named_int::value, box.flavour);
      return two_words(two_words(quoted(box.path), quoted(address_text(box.mask))),
                       flavour ? flavour : kFlavours[0].name);
    }
    default: return "";
  }
}

std::string conf_show_line(const char *key, const char *expr, const std::string &value) {
  std::vector<std::string> pieces;
  // The blank after the keyword and after the expression belongs to the
  // piece before it, so that no continued line begins with one.
  pieces.push_back(std::string(key) + " ");
  if (expr && *expr) {
    pieces.emplace_back("(");
    add_escaped(pieces, expr, true);
    pieces.emplace_back(") ");
  }
  add_escaped(pieces, value, false);

  std::string text;
  std::string line;
  for (std::string &piece : pieces) {
    // Room for the continuation's backslash and for a last backslash
    // written out in octal.
    if (!line.empty() && line.size() + piece.size() + 3 > kLineMax) {
      // A line that ends in two backslashes is not continued.
      if (line.ends_with("\\\\")) line.replace(line.size() - 2, 2, "\\134");
      text += line + "\\\n";
      line.clear();
      // The reader drops the blanks a line begins with.
      if (piece == " ") piece = "\\040";
    }
    line += piece;
  }
  return text + line + "\n";
}

std::string conf_show_keyword(unsigned int index, conf_secrets secrets, bool absent) {
  const conf_keyword &row = conf_table[index];
  std::string text;
  for (const cval_entry *entry = row.values; entry; entry = entry->next) {
    const std::string value = conf_show_value(row.kind, entry->value, secrets);
    // A value that names no known word (options, debug levels) is written
    // with a word that names none either: read back, it is set to the same
    // empty value, with the reader's warning, as the line it came from.
    text += conf_show_line(row.name, entry->expr, value.empty() ? "none" : value);
  }
  if (text.empty() && absent) {
    const char *fallback = conf_get_default(index);
    text = fallback ? conf_show_line((std::string("# default: ") + row.name).c_str(), nullptr, fallback)
                    : std::string("# not set: ") + row.name + "\n";
  }
  return text;
}
