// The value parsers of the configuration and their dispatcher.
#include "norvel/conf_proc.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include "norvel/conf_get.h"
#include "norvel/conf_words.h"
#include "norvel/logger.h"
#include "norvel/u_file.h"
#include "norvel/u_ftn.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"
#include "norvel/u_time.h"

// Turns the text of one configuration value into a typed entry and appends it to the list of its
// keyword. conf_proc() looks the keyword up in conf_table, makes a private copy of the value and
// passes it with a zeroed entry to run_parser(), which picks a parser by the row's kind. The
// parser cuts the copy into tokens, checks them and fills the entry with numbers and heap copies,
// since the working copy is freed when conf_proc() returns. The parser's result then decides
// whether the entry is appended or dropped.
#define NV_MODULE "norvel/conf_proc"

namespace {

// Results of a value parser, as conf_proc() returns them.
constexpr int kAccepted = 0;
// The entry is still stored with this result; just the doubtful part of the value was skipped or
// replaced by a default.
constexpr int kWarned = 1;
// conf_proc() appends nothing and frees nothing inside the entry, so a parser must return this
// before it makes its first heap copy.
constexpr int kIgnored = 2;

// What a debug trace shows in place of a secret.
constexpr const char *kSecretMask = "********";

// Pairs with string_dup(), whose blocks are released with std::free() and not with delete.
struct free_deleter {
  void operator()(void *block) const { std::free(block); }
};
using heap_text = std::unique_ptr<char, free_deleter>;

// Guards the "%s" arguments of log calls, where a null pointer would be undefined behaviour.
const char *or_null(const char *text) { return text ? text : "(null)"; }

bool same_word(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// Covers both a token that is absent and one that is present but has no characters.
bool is_empty(const char *token) { return !token || !*token; }

// Takes the white-space separated tokens of a text, cutting it in place.
class token_reader {
 public:
  // The reader keeps the pointer and does not copy, so the text must be writable and must outlive
  // the tokens, which point into it.
  explicit token_reader(char *text) : text_(text) {}

  // The next token, which may be written in double quotes; null at the end.
  char *quoted() { return take(1); }
  // The next token, in which double quotes are ordinary characters.
  char *unquoted() { return take(0); }
  // True when the last token opened a double quote that the text never
  // closed: it runs to the end of the text.
  bool unclosed() const { return unclosed_; }

 private:
  char *take(int quote) {
    const char *start = text_ ? text_ : save_;
    char *token = string_token(text_, &save_, nullptr, quote);
    unclosed_ = quote && token && token > start && token[-1] == '"' && !save_;
    text_ = nullptr;
    return token;
  }

  char *text_;
  char *save_ = nullptr;
  bool unclosed_ = false;
};

// Converts a text of digits of `base` (10 or 8) into `out`; the empty text
// gives 0.  False when any other character occurs or the number does not
// fit the type.
template <typename T>
bool parse_digits(std::string_view text, T &out, int base = 10) {
  // The digit test comes before from_chars() because that function takes a leading minus for
  // signed types; here "-5" is refused. In base 8 the highest digit is '7', so "689" fails on its
  // second character.
  const char last = base == 8 ? '7' : '9';
  if (!std::all_of(text.begin(), text.end(), [last](char c) { return c >= '0' && c <= last; })) return false;
  // from_chars() reports an error on an empty range, so the empty text is handled first. Callers
  // for which an empty token is an error must test is_empty() themselves.
  if (text.empty()) {
    out = 0;
    return true;
  }
  // A number too large for T comes back as result_out_of_range, which makes the result false;
  // `out` then keeps the value it had.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return error == std::errc() && end == text.data() + text.size();
}

// Copies `text` without its terminator to `at`; returns the end of the copy.
char *append_text(char *at, const char *text) {
  // The caller must have reserved the room, and must write the final terminator itself.
  const std::size_t len = std::strlen(text);
  std::memcpy(at, text, len);
  return at + len;
}

// A copy of a directory name that ends in '/'.
char *directory_text(const char *dir) {
  // The length test keeps dir[len - 1] from reading before the text. "in" becomes "in/", while
  // "/out/" is copied unchanged; either way the result is a new heap text, so callers can store it
  // without a further copy.
  const std::size_t len = std::strlen(dir);
  if (len > 0 && dir[len - 1] == '/') return string_dup(dir);
  return string_concat(dir, "/", nullptr);
}

// ---- word tables -----------------------------------------------------------

enum class option_form { none, plain, negated };

// The plain comparison comes first, so an option whose own name begins with "no" is recognised
// before the prefix is taken as a negation. Reading at word + 2 stays inside the text because the
// prefix test has already matched two characters.
option_form match_option(const char *word, const char *name) {
  if (same_word(word, name)) return option_form::plain;
  if (strncasecmp(word, "no", 2) == 0 && same_word(word + 2, name)) return option_form::negated;
  if (word[0] == '!' && same_word(word + 1, name)) return option_form::negated;
  return option_form::none;
}

// The row of `table` whose name is `word` (ignoring case), or null.
template <typename Row, std::size_t N>
const Row *find_word(const Row (&table)[N], const char *word) {
  // The first matching row wins, so the order of a table matters if two names differ just in case.
  for (const Row &row : table) {
    if (same_word(row.name, word)) return &row;
  }
  return nullptr;
}

// ---- parsers ---------------------------------------------------------------
// Each parser gets the working copy of the value, which it may cut, and the
// new entry, whose value it fills.  A parser that returns kIgnored has kept
// nothing.

int proc_address(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  if (ftn_addrparse_exact(&entry.value.address, w, false) != 0) {
    log_write("can't parse address \"%s\"", string_escape_text(w));
    return kIgnored;
  }
  return kAccepted;
}

int proc_boolean(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  if (same_word(w, "yes") || same_word(w, "true")) {
    entry.value.boolean = 1;
  } else if (same_word(w, "no") || same_word(w, "false")) {
    entry.value.boolean = 0;
  } else {
    log_write("unexpected argument \"%s\", must be \"Yes\" or \"No\"", string_escape_text(w));
    return kIgnored;
  }
  return kAccepted;
}

int proc_speeddep(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  token_reader tokens(w);
  const char *speed_text = tokens.quoted();
  const char *value_text = tokens.quoted();
  if (is_empty(speed_text) || is_empty(value_text)) {
    log_write("incorrect speed dependent config string");
    return kIgnored;
  }
  int speed = 0;
  int value = 0;
  if (!parse_digits(speed_text, speed) || !parse_digits(value_text, value)) {
    log_write("non-numeric value \"%s\" or \"%s\"", string_escape_text(speed_text),
              string_escape_text(value_text));
    return kIgnored;
  }
  entry.value.speeddep = {speed, value};
  return kAccepted;
}

int proc_dialresp(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  token_reader tokens(w);
  const char *response = tokens.quoted();
  const char *type = tokens.quoted();
  const char *code = tokens.quoted();
  if (is_empty(response) || is_empty(type)) {
    log_write("incorrect modem response specification");
    return kIgnored;
  }
  int retcode = 0;
  if (code && !parse_digits(code, retcode)) {
    log_write("return code isn't numeric in modem response specification");
    return kIgnored;
  }
  const modem_response *row = find_word(kModemResponses, type);
  if (!row) {
    log_write("unknown response type \"%s\"", string_escape_text(type));
    return kIgnored;
  }
  entry.value.dialresp = {string_dup(response), row->kind, code ? retcode : row->retcode};
  return kAccepted;
}

int proc_domain(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  token_reader tokens(w);
  const char *name = tokens.quoted();
  const char *path = tokens.quoted();
  const char *zone_text = tokens.quoted();
  if (is_empty(name) || is_empty(path) || is_empty(zone_text)) {
    log_write("incorrect domain specification");
    return kIgnored;
  }
  int zone = 0;
  if (!parse_digits(zone_text, zone)) {
    log_write("zone isn't numeric value in domain specification");
    return kIgnored;
  }
  // Both heap copies are made once the zone has proved numeric, for the same reason as in
  // proc_dialresp().
  entry.value.domain = {string_dup(name), directory_text(path), zone};
  return kAccepted;
}

int proc_filemode(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  unsigned int mode = 0;
  if (!parse_digits(w, mode, 8)) {
    log_write("value \"%s\" isn't octal number", string_escape_text(w));
    return kIgnored;
  }
  entry.value.filemode = mode;
  return kAccepted;
}

int proc_modemport(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  long lockspeed = 0;
  if (char *colon = std::strrchr(w, ':')) {
    if (!parse_digits(colon + 1, lockspeed)) {
      log_write("incorrect modem port \"%s\": bad lock speed", string_escape_text(w));
      return kIgnored;
    }
    *colon = '\0';
  }
  entry.value.modemport = {lockspeed, string_dup(w)};
  return kAccepted;
}

int proc_nodelist(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  token_reader tokens(w);
  const char *filename = tokens.quoted();
  const char *mask_text = tokens.quoted();
  if (is_empty(filename) || is_empty(mask_text)) {
    log_write("incorrect nodelist specification");
    return kIgnored;
  }
  ftn_addr mask;
  if (ftn_addrparse_exact(&mask, mask_text, true) != 0) {
    log_write("can't parse address \"%s\"", string_escape_text(mask_text));
    return kIgnored;
  }
  entry.value.nodelist = {mask, string_dup(filename)};
  return kAccepted;
}

int proc_number(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  long number = 0;
  if (!parse_digits(w, number)) {
    log_write("value \"%s\" isn't numeric", string_escape_text(w));
    return kIgnored;
  }
  entry.value.number = number;
  return kAccepted;
}

int proc_options(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  cval_options options = {0, 0};
  int result = kAccepted;
  token_reader tokens(w);
  while (const char *word = tokens.unquoted()) {
    const option_row *row = nullptr;
    option_form form = option_form::none;
    for (const option_row &candidate : kOptionWords) {
      form = match_option(word, candidate.name);
      if (form != option_form::none) {
        row = &candidate;
        break;
      }
    }
    if (!row) {
      log_write("unknown option \"%s\"", string_escape_text(word));
      result = kWarned;
      continue;
    }
    const bool set = (form == option_form::plain) == (row->sense == option_sense::flag);
    options.set = set ? options.set | row->bit : options.set & ~row->bit;
    options.named |= row->bit;
  }
  entry.value.options = options;
  return result;
}

// Replaces an override text by a copy of `text`.
void replace_text(char *&field, const char *text) {
  // The field must be null or own a heap text. An item given twice therefore keeps its last
  // argument and releases the earlier one.
  std::free(field);
  field = string_dup(text);
}

// A new empty override record for `address`.
conf_override *new_hidden_record(const ftn_addr &address) {
  // The memory arrives raw; the assignment of an empty record must come before any replace_text(),
  // which would otherwise free an indeterminate pointer.
  auto *record = static_cast<conf_override *>(mem_alloc(sizeof(conf_override)));
  *record = conf_override{};
  record->address = address;
  return record;
}

int proc_override(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  token_reader tokens(w);
  const char *address_text = tokens.unquoted();
  ftn_addr address;
  if (is_empty(address_text) || ftn_addrparse_exact(&address, address_text, false) != 0) {
    return kIgnored;
  }

  conf_override &main = entry.value.override_rec;
  main = conf_override{};
  main.address = address;
  conf_override *current = &main;
  bool hidden_pending = false;
  int result = kAccepted;

  const char *item = tokens.quoted();
  while (item) {
    const char *arg = tokens.quoted();
    if (is_empty(arg)) {
      log_write("no argument(s) for override \"%s\"", string_escape_text(item));
      return kWarned;
    }
    if (hidden_pending) {
      current->hidden = new_hidden_record(address);
      current = current->hidden;
      hidden_pending = false;
    }
    const override_word *word = find_word(kOverrideItems, item);
    if (!word) {
      log_write("unknown keyword \"%s\" in override", string_escape_text(item));
      result = kWarned;
      item = arg;
      continue;
    }
    switch (word->item) {
      case override_item::phone:
        replace_text(current->phone, arg);
        break;
      case override_item::ipaddr:
        replace_text(current->ipaddr, arg);
        break;
      case override_item::flags:
        replace_text(current->flags, arg);
        break;
      case override_item::worktime:
        if (timevec_parse(&current->worktime, arg) != 0) {
          log_write("invalid work time \"%s\"", string_escape_text(arg));
          result = kWarned;
        }
        break;
      case override_item::freqtime:
        if (timevec_parse(&current->freqtime, arg) != 0) {
          log_write("invalid freq time \"%s\"", string_escape_text(arg));
          result = kWarned;
        }
        break;
      case override_item::hidden:
        // Takes no argument: the token read as one is the next item word.
        hidden_pending = true;
        item = arg;
        continue;
    }
    item = tokens.quoted();
  }
  return result;
}

int proc_path(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  entry.value.path = directory_text(w);
  return kAccepted;
}

int proc_password(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  token_reader tokens(w);
  const char *address_text = tokens.quoted();
  const char *password = tokens.quoted();
  const bool unclosed = tokens.unclosed();
  if (is_empty(address_text) || is_empty(password)) {
    log_write("incorrect password specification");
    return kIgnored;
  }
  ftn_addr address;
  if (ftn_addrparse_exact(&address, address_text, false) != 0) {
    // Words swapped, the password first, show nothing of it; else the
    // address is shown and only the password is masked.
    ftn_addr second;
    const bool swapped = ftn_addrparse_exact(&second, password, false) == 0;
    log_write("can't parse address \"%s\"", swapped ? kSecretMask : string_escape_text(address_text));
    return kIgnored;
  }
  entry.value.password = {address, string_dup(password)};
  if (unclosed) {
    log_write("password of %s has an unclosed quote: it runs to the end of the line",
              string_escape_text(address_text));
    return kWarned;
  }
  return kAccepted;
}

// Keeps the value whole, with its quotes and inner white space.
int proc_string(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  entry.value.string = string_dup(w);
  return kAccepted;
}

int proc_translate(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  token_reader tokens(w);
  const char *from = tokens.quoted();
  const char *to = tokens.quoted();
  // The first token alone is required; a rule without a second one is not refused.
  if (is_empty(from)) {
    log_write("incorrect translation rule specification");
    return kIgnored;
  }
  entry.value.translate = {string_dup(from), string_dup(to)};
  return kAccepted;
}

// Reads the argument of an action that requires one.
int tries_argument(const char *arg, const char *action, int &out) {
  if (!arg) {
    log_write("no argument for action '%s'", string_escape_text(action));
    return kIgnored;
  }
  if (!parse_digits(arg, out)) {
    log_write("non-numeric argument for action '%s'", string_escape_text(action));
    return kIgnored;
  }
  return kAccepted;
}

int proc_tries(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  token_reader tokens(w);
  const char *count_text = tokens.unquoted();
  const char *action = tokens.unquoted();
  const char *arg = tokens.unquoted();
  int count = 0;
  if (is_empty(count_text) || !parse_digits(count_text, count)) {
    log_write("non-numeric tries number \"%s\"", string_escape_text(or_null(count_text)));
    return kIgnored;
  }
  cval_tries tries = {count, TRIES_UNDIALABLE, 0};
  int result = kAccepted;
  if (!action || same_word(action, "undialable")) {
    if (arg) {
      log_write("no argument needed for action 'undialable'");
      result = kWarned;
    }
  } else if (same_word(action, "hold")) {
    result = tries_argument(arg, "hold", tries.arg);
    tries.action = TRIES_HOLD;
  } else if (same_word(action, "holdall")) {
    result = tries_argument(arg, "holdall", tries.arg);
    tries.action = TRIES_HOLDALL;
  } else {
    log_write("unknown action '%s'", string_escape_text(action));
    result = kIgnored;
  }
  if (result == kIgnored) return result;
  entry.value.tries = tries;
  return result;
}

int proc_debuglevel(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  std::uint64_t mask = 0;
  // A nonzero result means that some part was not understood; the mask is stored all the same,
  // with a warning.
  const int unknown = debug_parsestring(w, &mask);
  entry.value.debuglevel = mask;
  return unknown ? kWarned : kAccepted;
}

int proc_filebox(char *w, cval_entry &entry) {
  NV_ASSERT(w);
  token_reader tokens(w);
  const char *dir = tokens.quoted();
  const char *mask_text = tokens.quoted();
  const char *flavour_text = tokens.quoted();
  if (is_empty(dir) || is_empty(mask_text)) {
    log_write("incorrect filebox specification");
    return kIgnored;
  }
  ftn_addr mask;
  if (ftn_addrparse_exact(&mask, mask_text, true) != 0) {
    log_write("can't parse address \"%s\"", string_escape_text(mask_text));
    return kIgnored;
  }
  int result = kAccepted;
  if (!file_isdir(dir)) {
    log_write("filebox directory \"%s\" doesn't exist", string_escape_text(dir));
    result = kWarned;
  }
  int flavour = FLAVOUR_HOLD;
  if (!is_empty(flavour_text)) {
    if (const named_int *row = find_word(kFlavours, flavour_text)) {
      flavour = row->value;
    } else {
      log_write("unknown filebox flavor \"%s\"", string_escape_text(flavour_text));
      result = kWarned;
    }
  }
  entry.value.filebox = {mask, directory_text(dir), flavour};
  return result;
}

// A new kind needs a case here as well as its parser. The default branch returns no value and so
// relies on log_assert_failed() not coming back.
int run_parser(int kind, char *w, cval_entry &entry) {
  switch (kind) {
    case CT_ADDRESS: return proc_address(w, entry);
    case CT_BOOLEAN: return proc_boolean(w, entry);
    case CT_SPEEDDEP: return proc_speeddep(w, entry);
    case CT_DIALRESP: return proc_dialresp(w, entry);
    case CT_DOMAIN: return proc_domain(w, entry);
    case CT_FILEMODE: return proc_filemode(w, entry);
    case CT_MODEMPORT: return proc_modemport(w, entry);
    case CT_NODELIST: return proc_nodelist(w, entry);
    case CT_NUMBER: return proc_number(w, entry);
    case CT_OPTIONS: return proc_options(w, entry);
    case CT_OVERRIDE: return proc_override(w, entry);
    case CT_PATH: return proc_path(w, entry);
    case CT_PASSWORD: return proc_password(w, entry);
    case CT_STRING: return proc_string(w, entry);
    case CT_TRANSLATE: return proc_translate(w, entry);
    case CT_TRIES: return proc_tries(w, entry);
    case CT_DEBUGLEVEL: return proc_debuglevel(w, entry);
    case CT_FILEBOX: return proc_filebox(w, entry);
    default:
      log_write("internal error, unknown keyword type = %d", kind);
      log_assert_failed(NV_MODULE, __LINE__, "proc_configline");
  }
}

// The row of the keyword named exactly `key`, or null.
conf_keyword *find_keyword(const char *key) {
  // The table ends at a row whose name is null. Case matters here, unlike in the word tables
  // searched by find_word().
  for (conf_keyword *row = conf_table; row->name; ++row) {
    if (std::strcmp(row->name, key) == 0) return row;
  }
  return nullptr;
}

// The value as a trace shows it, for the keyword row `row` (may be null):
// see conf_trace_value().
const char *traced_value(char *buf, std::size_t size, const conf_keyword *row, const char *value) {
  if (!value || !row || row->kind != CT_PASSWORD) return value;
  // The address is shown only when it reads as one: a line with the words
  // swapped or the address missing must not reveal the password either.
  heap_text work(string_dup(value));
  token_reader tokens(work.get());
  const char *address = tokens.quoted();
  ftn_addr parsed;
  if (address && ftn_addrparse_exact(&parsed, address, false) == 0) {
    std::snprintf(buf, size, "%s %s", address, kSecretMask);
  } else {
    std::snprintf(buf, size, "%s", kSecretMask);
  }
  return buf;
}

}  // namespace

int conf_proc(const char *key, const char *expr, const char *value) {
  if (!key || !value) log_assert_failed(NV_MODULE, __LINE__, "proc_configline");

  conf_keyword *row = find_keyword(key);
  if (debug_wants(D_CONFIG)) {
    char masked[128];
    debug_write(D_CONFIG, "conf_proc: key \"%s\" expr \"%s\" value \"%s\"", key, or_null(expr),
                traced_value(masked, sizeof masked, row, value));
  }

  heap_text work(string_dup(value));
  if (!row) {
    log_write("unknown keyword \"%s\"", string_escape_text(key));
    return kIgnored;
  }

  cval_entry entry{};
  const int result = run_parser(row->kind, work.get(), entry);
  if (result != kAccepted && result != kWarned) return result;

  if (expr && *expr) entry.expr = string_dup(expr);
  entry.flag = 0;
  conf_append(row, &entry);
  return result;
}

// Walks the arguments twice, first to measure and then to copy. For "in" and "/" it counts 2 + 1
// characters and allocates 4 bytes.
char *string_concat(const char *first, ...) {
  NV_ASSERT(first);
  std::size_t length = std::strlen(first);
  va_list args;
  va_start(args, first);
  while (const char *more = va_arg(args, const char *)) length += std::strlen(more);
  va_end(args);

  char *result = static_cast<char *>(mem_alloc(length + 1));
  char *end = append_text(result, first);
  // The first pass has used up the argument list, so it must be started again from `first`.
  va_start(args, first);
  while (const char *more = va_arg(args, const char *)) end = append_text(end, more);
  va_end(args);
  *end = '\0';
  return result;
}

// Unlike conf_proc(), accepts a null key: there is then no row, and the value comes back
// unchanged.
const char *conf_trace_value(char *buf, std::size_t size, const char *key, const char *value) {
  NV_ASSERT(buf && size > 0);
  return traced_value(buf, size, key ? find_keyword(key) : nullptr, value);
}
