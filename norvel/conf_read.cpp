// Reading of the suite's configuration file: logical lines, their parts,
// escapes and the reader's own directives.
#include "norvel/conf_read.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/stat.h>

#include "norvel/build_info.h"
#include "norvel/conf_get.h"
#include "norvel/conf_proc.h"
#include "norvel/logger.h"
#include "norvel/u_file.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/conf_read"

namespace {

// ---- escapes -------------------------------------------------------------

struct NamedEscape {
  char letter;
  char value;
};

// The escapes named by the one character after the backslash.
constexpr std::array<NamedEscape, 7> kNamedEscapes = {{
    {'\\', '\\'},
    {'a', '\a'},
    {'b', '\b'},
    {'f', '\f'},
    {'n', '\n'},
    {'r', '\r'},
    {'t', '\t'},
}};
static_assert(kNamedEscapes[0].value == 92 && kNamedEscapes[1].value == 7 &&
              kNamedEscapes[2].value == 8 && kNamedEscapes[3].value == 12 &&
              kNamedEscapes[4].value == 10 && kNamedEscapes[5].value == 13 &&
              kNamedEscapes[6].value == 9);

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

// The value of a hexadecimal digit of either case, or -1.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- reading -------------------------------------------------------------

// Result codes of one logical line, shared with conf_proc().
constexpr int kAccepted = 0;
constexpr int kWarning = 1;
constexpr int kIgnored = 2;
constexpr int kFatal = 3;

// An $include at this level or deeper is refused.
constexpr unsigned int kMaxIncludeLevel = 10;

// One read takes at most 512 characters, newline included.
constexpr std::size_t kLineBufferSize = 513;

// Room for the trace form of a value that holds a secret.
constexpr std::size_t kTraceValueSize = 128;

// The warnings written since the top-level reading began.
unsigned int warnings_written = 0;

struct FreeText {
  void operator()(char *text) const { std::free(text); }
};
using HeapText = std::unique_ptr<char, FreeText>;

struct CloseStream {
  void operator()(FILE *stream) const { file_close(stream); }
};
using Stream = std::unique_ptr<FILE, CloseStream>;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

char *skip_space(char *p) {
  while (is_space(*p)) ++p;
  return p;
}

const char *or_null(const char *text) { return text ? text : "(null)"; }

// A decoded copy of `text`, or null when there is no text.
HeapText decoded_copy(const char *text) {
  if (!text) return nullptr;
  HeapText copy(string_dup(text));
  string_unescape(copy.get(), copy.get());
  return copy;
}

// A logical line being gathered from continued lines.  Its buffer grows by
// doubling, so that a line of n bytes costs O(n) however many pieces it
// comes in, and is kept from one logical line to the next.
class PendingText {
 public:
  // True while a logical line is being gathered.
  bool active() const { return active_; }

  // Adds `piece` at the end, starting a logical line when none is active.
  void append(const char *piece) {
    const std::size_t add = std::strlen(piece);
    const std::size_t need = length_ + add + 1;
    if (need > capacity_) {
      capacity_ = std::max(need, 2 * capacity_);
      text_.reset(static_cast<char *>(mem_realloc(text_.release(), capacity_)));
    }
    std::memcpy(text_.get() + length_, piece, add + 1);
    length_ += add;
    active_ = true;
  }

  // The gathered text; valid while active.
  char *text() { return text_.get(); }

  // Ends the logical line.
  void clear() {
    length_ = 0;
    active_ = false;
  }

 private:
  HeapText text_;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
  bool active_ = false;
};

// The three parts of a logical line; each points into the line or is null.
struct LineParts {
  char *key = nullptr;
  char *expression = nullptr;
  char *value = nullptr;
};

// Splits `line` in place into key, expression and value.  A line whose
// expression never closes has no parts at all.
LineParts split_line(char *line) {
  LineParts parts;
  char *p = skip_space(line);
  parts.key = p;
  while (*p && !is_space(*p)) ++p;
  if (!*p) return parts;
  *p = '\0';
  p = skip_space(p + 1);

  if (*p == '(') {
    char *expression = skip_space(p + 1);
    int depth = 1;
    // The character before `p` is always inside the line: at the start it
    // is the '(' or the white space after it.
    for (p = expression; *p; ++p) {
      if (p[-1] == '\\') continue;
      if (*p == '(') {
        ++depth;
      } else if (*p == ')' && --depth == 0) {
        break;
      }
    }
    if (!*p) return {};
    *p = '\0';
    parts.expression = string_trimright(expression);
    p = skip_space(p + 1);
  }

  if (*p) parts.value = string_trimright(p);
  return parts;
}

// The reading state of one configuration file.  The reader of an included
// file knows the reader of the file that includes it.
class Reader {
 public:
  Reader(const char *path, unsigned int level, const Reader *includer)
      : path_(path), level_(level), includer_(includer) {}

  int run();

 private:
  using Directive = int (Reader::*)(const char *key, char *expression, char *value);
  struct DirectiveRow {
    std::string_view name;
    Directive run;
  };
  static const std::array<DirectiveRow, 6> kDirectives;

  void note_identity();
  bool is_being_read() const;
  bool names_file_being_read(const char *path) const;
  static bool reads_file(const Reader *reader, dev_t device, ino_t inode);
  bool read_line();
  bool line_is_blank() const { return first_char_ == '#' || first_char_ == '\0'; }
  bool take_logical_line(char *line);
  int process(char *line);
  int dispatch(const char *key, char *expression, char *value);
  void close_block();
  int usage(const char *key, int result);

  int include(const char *key, char *expression, char *value);
  int ifexp(const char *key, char *expression, char *value);
  int endif(const char *key, char *expression, char *value);
  int logfile(const char *key, char *expression, char *value);
  int debugfile(const char *key, char *expression, char *value);
  int debuglevel(const char *key, char *expression, char *value);

  const char *path_;
  unsigned int level_;
  const Reader *includer_;
  Stream stream_;
  // The open file's identity, to tell when an $include names a file that
  // is already being read.
  bool identified_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::array<char, kLineBufferSize> buffer_{};
  int line_number_ = 0;
  char first_char_ = '\0';
  PendingText pending_;
  bool in_block_ = false;
  int block_line_ = 0;  // the line of the block's $ifexp
  HeapText block_expression_;
};

const std::array<Reader::DirectiveRow, 6> Reader::kDirectives = {{
    {"include", &Reader::include},
    {"ifexp", &Reader::ifexp},
    {"endif", &Reader::endif},
    {"logfile", &Reader::logfile},
    {"debugfile", &Reader::debugfile},
    {"debuglevel", &Reader::debuglevel},
}};

int Reader::run() {
  stream_.reset(file_open(path_, "r"));
  if (!stream_) {
    log_write_errno("can't open config file \"%s\"", string_escape_text(path_));
    ++warnings_written;
    return 2;
  }
  note_identity();
  if (is_being_read()) {
    log_write("config file \"%s\" is already being read", string_escape_text(path_));
    ++warnings_written;
    return 2;
  }
  if (identified_ && log_writes_to(device_, inode_)) {
    log_write("config file \"%s\" is the log or the debug file", string_escape_text(path_));
    ++warnings_written;
    return 2;
  }
  debug_write(D_CONFIG, "readconfig: start reading config \"%s\"", path_);

  int result = 0;
  while (read_line()) {
    char *line = buffer_.data();
    if (line_is_blank()) {
      if (in_block_) {
        log_write("warning: automatically close expression at empty line %d of config \"%s\"",
                  line_number_, string_escape_text(path_));
        ++warnings_written;
        close_block();
      }
      if (!pending_.active()) continue;
      log_write("warning: appending empty or comment line %d of config \"%s\"", line_number_,
                string_escape_text(path_));
      ++warnings_written;
      if (take_logical_line(pending_.text())) {
        result = 1;
        break;
      }
      continue;
    }

    const std::size_t length = std::strlen(line);
    if (line[length - 1] == '\\' && (length == 1 || line[length - 2] != '\\')) {
      line[length - 1] = '\0';
      pending_.append(line);
      continue;
    }
    if (pending_.active()) {
      pending_.append(line);
      line = pending_.text();
    }
    if (take_logical_line(line)) {
      result = 1;
      break;
    }
  }

  // A read that failed (a directory, an I/O error) ends the file early:
  // what was read is no complete configuration.
  if (std::ferror(stream_.get())) {
    log_write_errno("can't read config file \"%s\"", string_escape_text(path_));
    ++warnings_written;
    result = 1;
  }
  stream_.reset();
  // A file that ends in a continued line may have lost its end: the line
  // is not taken.
  if (pending_.active() && result == 0) {
    log_write("warning: config \"%s\" ends in line %d, continued by a backslash: the line is "
              "ignored", string_escape_text(path_), line_number_);
    ++warnings_written;
  }
  if (in_block_) {
    log_write("unterminated directive `#ifexp' begun in line %d of config \"%s\"", block_line_,
              string_escape_text(path_));
    ++warnings_written;
    result = 1;
  }
  pending_.clear();
  block_expression_.reset();
  debug_write(D_CONFIG, "readconfig: exit with maxrc = %d", result);
  return result;
}

// Notes the identity (device and inode) of the file just opened.
void Reader::note_identity() {
  struct stat status {};
  identified_ = fstat(fileno(stream_.get()), &status) == 0;
  device_ = status.st_dev;
  inode_ = status.st_ino;
}

// True when this reader's file is that of its includer, or of one further
// up: reading it again would include it once more at every level.
bool Reader::is_being_read() const {
  return identified_ && reads_file(includer_, device_, inode_);
}

// True when `path` names this reader's file or that of a reader further up.
bool Reader::names_file_being_read(const char *path) const {
  struct stat status {};
  return stat(path, &status) == 0 && reads_file(this, status.st_dev, status.st_ino);
}

// True when `reader`, or a reader further up from it, reads the file of
// `device` and `inode`.
bool Reader::reads_file(const Reader *reader, dev_t device, ino_t inode) {
  for (; reader; reader = reader->includer_) {
    if (reader->identified_ && reader->device_ == device && reader->inode_ == inode) return true;
  }
  return false;
}

// Reads the next physical line into the buffer, with its comment cut off
// and its white space trimmed.  Returns false at the end of the file or
// when the read fails (the stream's error flag tells which).
bool Reader::read_line() {
  char *line = buffer_.data();
  if (!std::fgets(line, static_cast<int>(buffer_.size()), stream_.get())) return false;
  ++line_number_;
  string_chomp(line);
  if (is_space(line[0])) string_trimleft(line);
  first_char_ = line[0];
  // Only the last '#' counts: a backslash before it keeps the line whole.
  char *hash = std::strrchr(line, '#');
  if (hash && (hash == line || hash[-1] != '\\')) *hash = '\0';
  string_trimright(line);
  return true;
}

// Processes one complete logical line and reports its result.  Returns true
// when the line was fatal and reading must stop.
bool Reader::take_logical_line(char *line) {
  const int result = process(line);
  pending_.clear();
  if (result != kAccepted) ++warnings_written;
  switch (result) {
    case kAccepted:
      return false;
    case kWarning:
      log_write("warning in config \"%s\" line %d", string_escape_text(path_), line_number_);
      return false;
    case kIgnored:
      log_write("ignore line %d in config \"%s\"", line_number_, string_escape_text(path_));
      return false;
    case kFatal:
      log_write("fatal error in config \"%s\" in line %d", string_escape_text(path_), line_number_);
      return true;
    default:
      log_write("assertion failed: file: %s, line: %d, function: %s", NV_MODULE, __LINE__,
                "conf_readconf");
      return false;
  }
}

int Reader::process(char *line) {
  const LineParts parts = split_line(line);
  // A secret (the password of a password line) never reaches the trace.
  if (debug_wants(D_CONFIG)) {
    char masked[kTraceValueSize];
    debug_write(D_CONFIG, "conf_readconf: [%d] key \"%s\" expr \"%s\" value \"%s\"", line_number_,
                or_null(parts.key), or_null(parts.expression),
                or_null(conf_trace_value(masked, sizeof masked, parts.key, parts.value)));
  }
  const HeapText value = decoded_copy(parts.value);
  const HeapText expression = decoded_copy(parts.expression);
  return dispatch(parts.key, expression.get(), value.get());
}

int Reader::dispatch(const char *key, char *expression, char *value) {
  if (!key) {
    log_write("incorrect config string");
    return kIgnored;
  }
  if (key[0] == '$') {
    for (const DirectiveRow &row : kDirectives) {
      if (row.name.size() == std::strlen(key + 1) &&
          strncasecmp(key + 1, row.name.data(), row.name.size()) == 0) {
        return (this->*row.run)(key, expression, value);
      }
    }
    log_write("unknown directive `%s'", string_escape_text(key));
    return kIgnored;
  }
  if (!value) {
    log_write("incorrect config string");
    return kIgnored;
  }
  if (!in_block_) return conf_proc(key, expression, value);
  if (expression) {
    log_write("can't use expressions inside $ifexpr block");
    return kIgnored;
  }
  return conf_proc(key, block_expression_.get(), value);
}

void Reader::close_block() {
  block_expression_.reset();
  in_block_ = false;
}

int Reader::usage(const char *key, int result) {
  log_write("incorrect usage of `%s' directive", string_escape_text(key));
  return result;
}

int Reader::include(const char *key, char *expression, char *value) {
  if (!value || expression) return usage(key, kIgnored);
  if (level_ >= kMaxIncludeLevel) {
    debug_write(D_CONFIG, "conf_readconf: too deep include");
    log_write("including level too deep");
    return kIgnored;
  }
  debug_write(D_CONFIG, "conf_readconf: process include file \"%s\"", value);
  Reader included(value, level_ + 1, this);
  return included.run() == 0 ? kAccepted : kIgnored;
}

int Reader::ifexp(const char *key, char *expression, char *value) {
  if (value || in_block_) return usage(key, kFatal);
  in_block_ = true;
  block_line_ = line_number_;
  block_expression_.reset(expression ? string_dup(expression) : nullptr);
  return kAccepted;
}

int Reader::endif(const char *key, char *expression, char *value) {
  if (value || expression || !in_block_) return usage(key, kIgnored);
  close_block();
  return kAccepted;
}

// A log or debug file that is a file being read would feed the reading its
// own messages without end; the directive is refused and the file stays.
int Reader::logfile(const char *key, char *expression, char *value) {
  if (!value || expression) return usage(key, kIgnored);
  if (names_file_being_read(value)) {
    log_write("log file \"%s\" is a config file being read", string_escape_text(value));
    return kIgnored;
  }
  if (log_reopen(value, nullptr, nullptr) != 0) {
    log_write("can't continue without logging");
    return kFatal;
  }
  return kAccepted;
}

int Reader::debugfile(const char *key, char *expression, char *value) {
  if (!value || expression) return usage(key, kIgnored);
  if (names_file_being_read(value)) {
    log_write("debug file \"%s\" is a config file being read", string_escape_text(value));
    return kIgnored;
  }
  if (debug_isopen()) debug_close();
  debug_setfilename(value);
  return kAccepted;
}

int Reader::debuglevel(const char *, char *expression, char *value) {
  if (!value || expression) return kIgnored;
  std::uint64_t mask = 0;
  const int unknown = debug_parsestring(value, &mask);
  debug_setlevel(mask);
  return unknown ? kWarning : kAccepted;
}

// Every row of the keyword table must carry its own position as its index.
bool keyword_table_is_sound() {
  for (int i = 0; conf_table[i].name; ++i) {
    const int index = static_cast<int>(conf_table[i].index);
    if (index != i) {
      log_write("invalid config table: found %d instead of %d", index, i);
      return false;
    }
  }
  return true;
}

}  // namespace

const char *conf_getconfigpath() {
  static constexpr char kDefaultPath[] = NV_DEFAULT_CONFIG_FILE;
  const char *path = std::getenv("NVCONFIG");
  return path && *path ? path : kDefaultPath;
}

int conf_readconf(const char *path, unsigned int level) {
  NV_ASSERT(path != nullptr);
  if (level == 0) {
    warnings_written = 0;
    if (!keyword_table_is_sound()) return -1;
  }
  Reader reader(path, level, nullptr);
  return reader.run();
}

unsigned int conf_readconf_warnings() { return warnings_written; }

char *string_append(char *text, const char *more) {
  if (!more || !*more) return text;
  const std::size_t have = text ? std::strlen(text) : 0;
  const std::size_t add = std::strlen(more);
  char *joined = static_cast<char *>(mem_alloc(have + add + 1));
  if (text) std::memcpy(joined, text, have);
  std::memcpy(joined + have, more, add + 1);
  std::free(text);
  return joined;
}

int string_unescape(char *dst, const char *src) {
  NV_ASSERT(dst != nullptr && src != nullptr);
  // The write position never passes the read position, so `dst` may be
  // `src` itself.
  while (*src) {
    if (*src != '\\' || src[1] == '\0') {
      *dst++ = *src++;
      continue;
    }
    ++src;
    const int ch = string_unescape_char(&src);
    if (ch > 0) *dst++ = static_cast<char>(ch);
  }
  *dst = '\0';
  return 0;
}

int string_unescape_char(const char **cursor) {
  NV_ASSERT(cursor != nullptr && *cursor != nullptr);
  const char *p = *cursor;
  const auto first = static_cast<unsigned char>(*p);
  if (first == '\0') return -1;

  if (first >= '0' && first <= '3') {
    int value = first - '0';
    ++p;
    for (int digits = 1; digits < 3 && is_octal_digit(*p); ++digits, ++p) value = value * 8 + (*p - '0');
    *cursor = p;
    return value ? value : -1;
  }

  if (first == 'x') {
    ++p;
    int value = 0;
    int digits = 0;
    for (; digits < 2 && hex_digit_value(*p) >= 0; ++digits, ++p) value = value * 16 + hex_digit_value(*p);
    if (digits == 0) {
      // 'x' without a hex digit swallows the character after it.
      *cursor = *p ? p + 1 : p;
      return -1;
    }
    *cursor = p;
    return value ? value : -1;
  }

  *cursor = p + 1;
  if (first > 127) return -1;
  for (const NamedEscape &escape : kNamedEscapes) {
    if (escape.letter == static_cast<char>(first)) return static_cast<unsigned char>(escape.value);
  }
  return first;
}
