// nvindex: the nodelist compiler.  For every nodelist that the configuration
// names it confirms the index beside it, or compiles the index anew when it
// is missing, stale or forced (-f).
#include <algorithm>
#include <array>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "norvel/build_info.h"
#include "norvel/conf_get.h"
#include "norvel/conf_read.h"
#include "norvel/logger.h"
#include "norvel/nodelist.h"
#include "norvel/nodelist_name.h"
#include "norvel/u_crc.h"
#include "norvel/u_ftn.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"

#define NV_MODULE "nvutil/nvindex"

namespace {

// ---- reading the nodelist ----------------------------------------------

// Hands out a stream's contents in the pieces that fgets() with a 1024-byte
// buffer would read: each piece ends after a line feed or after 1023 bytes,
// whichever comes first, and the last one may end at the end of the stream.
// The stream is read in large blocks and the pieces are views into the
// block, so nothing is copied line by line and the position of every piece
// is known without asking the system.  The list's CRC is computed from the
// same block, a whole run of pieces at a time.
class piece_reader {
 public:
  static constexpr std::size_t kPieceSize = 1023;

  // Every byte handed out is also fed to `crc` once, in order.
  piece_reader(std::FILE *stream, crc_nodelist *crc) : stream_(stream), crc_(crc) {}

  // The next piece, valid until the next call; false at the end of the
  // stream or after a read error (failed() tells them apart).
  bool next(std::string_view *piece) {
    for (;;) {
      const std::size_t available = end_ - start_;
      const std::size_t span = std::min(available, kPieceSize);
      const char *at = buffer_.get() + start_;
      if (const void *newline = std::memchr(at, '\n', span)) {
        return take(piece, static_cast<std::size_t>(static_cast<const char *>(newline) - at) + 1);
      }
      if (span == kPieceSize || (at_end_ && span > 0)) return take(piece, span);
      if (at_end_) {
        hand_over();
        return false;
      }
      refill();
    }
  }

  [[nodiscard]] bool failed() const { return failed_; }

 private:
  static constexpr std::size_t kBlockSize = 128 * 1024;
  static_assert(kBlockSize > 2 * kPieceSize);

  // Every line feed ends a piece, so the pieces tell whether each has its
  // CR before it, and the CRC need not look for them again.
  bool take(std::string_view *piece, std::size_t size) {
    *piece = std::string_view(buffer_.get() + start_, size);
    start_ += size;
    const char before = size >= 2 ? (*piece)[size - 2] : last_;
    if (piece->back() == '\n' && before != '\r') bare_lf_ = true;
    last_ = piece->back();
    return true;
  }

  // Feeds the bytes handed out since the last time to the CRC.
  void hand_over() {
    crc_->feed(buffer_.get() + fed_, start_ - fed_, !bare_lf_);
    fed_ = start_;
    bare_lf_ = false;
  }

  // Moves the unread rest (shorter than a piece) to the front and fills up
  // the block.  A short read means the end of the stream or an error.
  void refill() {
    hand_over();
    fed_ = 0;
    const std::size_t rest = end_ - start_;
    std::memmove(buffer_.get(), buffer_.get() + start_, rest);
    start_ = 0;
    end_ = rest;
    const std::size_t wanted = kBlockSize - rest;
    const std::size_t got = std::fread(buffer_.get() + rest, 1, wanted, stream_);
    end_ += got;
    if (got < wanted) {
      at_end_ = true;
      failed_ = std::ferror(stream_) != 0;
      if (failed_) start_ = fed_ = end_;  // hand out nothing after an error
    }
  }

  std::FILE *stream_;
  crc_nodelist *crc_;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBlockSize);
  std::size_t fed_ = 0;   // the bytes before it went to the CRC
  bool bare_lf_ = false;  // the bytes from there on hold a line feed without its CR
  char last_ = '\0';      // the last byte handed out
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};

// ---- compiling one line ------------------------------------------------

// The end of the field of `piece` that begins at `from`: the position of
// the next ',' or NUL byte, or the size of the piece.
std::size_t field_end(std::string_view piece, std::size_t from) {
  while (from < piece.size() && piece[from] != ',' && piece[from] != '\0') ++from;
  return from;
}

// Removes from a field that runs to the end of the line what the line end
// removal takes: one trailing line feed, then one carriage return.
std::string_view chomp(std::string_view field) {
  if (field.ends_with('\n')) field.remove_suffix(1);
  if (field.ends_with('\r')) field.remove_suffix(1);
  return field;
}

// A nodelist field as a log message shows it: cut at a NUL byte, with every
// byte that is not printable written as "\xNN", so that a line from the
// network cannot put control sequences into the log.  Valid until five
// further escaped texts have been made.
using field_text = std::array<char, piece_reader::kPieceSize + 1>;
const char *printable(std::string_view field, field_text *copy) {
  copy->fill('\0');
  field.copy(copy->data(), copy->size() - 1);
  return string_escape_text(copy->data());
}

// True when `text` is a non-empty run of decimal digits; `*value` is then
// its value, held at 32767 for longer numbers.
bool parse_number(std::string_view text, int *value) {
  if (text.empty()) return false;
  int v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = std::min(v * 10 + (c - '0'), 0x7fff);
  }
  *value = v;
  return true;
}

// The running state of a compilation: the address context, which is the
// record of each line that names a system, and whether the lines since the
// last "Boss" line list that boss's points.  In a point list of the Boss
// form the points are written as ordinary, "Pvt", "Hold" or "Down" lines;
// a "Zone", "Region", "Host" or "Hub" line ends the boss's list.
struct compile_context {
  index_record record;
  bool under_boss = false;
};

// Applies one piece of the nodelist to the context.  Returns true when the
// line names a system, whose record is then the context's; lines that name
// none are skipped, with a message when they are malformed.
//
// The piece is taken as the C string that fgets() leaves in its buffer,
// with the line end removed: a NUL byte ends the line early.  Only the
// keyword and the number field, up to the second comma, are ever looked at,
// so the scan stops there.
bool compile_line(std::string_view piece, long line, compile_context *state) {
  index_record *const context = &state->record;
  if (piece.empty() || piece.front() == ';' || piece.front() == '\0') return false;
  const std::size_t comma = field_end(piece, 0);
  if (comma == piece.size() || piece[comma] != ',') {
    if (chomp(piece.substr(0, comma)).empty()) return false;
    log_write("incorrect nodelist line %ld: Short line", line);
    return false;
  }
  const std::string_view keyword = piece.substr(0, comma);
  const std::size_t number_end = field_end(piece, comma + 1);
  std::string_view number = piece.substr(comma + 1, number_end - comma - 1);
  if (number_end == piece.size() || piece[number_end] != ',') number = chomp(number);
  if (number.empty()) {
    log_write("incorrect nodelist line %ld: Short line", line);
    return false;
  }

  const int code = nodelist_findkeyword(keyword);
  if (code == NL_KEYWORD_BOSS) {
    field_text address_text{};
    number.copy(address_text.data(), address_text.size() - 1);
    ftn_addr boss{};
    if (ftn_addrparse(&boss, address_text.data(), false) != 0) {
      log_write("incorrect nodelist line %ld: Bad boss address \"%s\"", line,
                string_escape_text(address_text.data()));
      return false;
    }
    context->zone = boss.zone;
    context->net = boss.net;
    context->node = boss.node;
    context->point = 0;
    context->hub = 0;
    state->under_boss = true;
    return false;
  }
  if (code == NL_KEYWORD_UNKNOWN) {
    field_text copy;
    log_write("incorrect nodelist line %d: Bad keyword \"%s\"", static_cast<int>(line),
              printable(keyword, &copy));
    return false;
  }
  int value = 0;
  if (!parse_number(number, &value)) {
    field_text copy;
    log_write("incorrect nodelist line %ld: Bad number \"%s\"", line, printable(number, &copy));
    return false;
  }

  switch (code) {
    case NL_KEYWORD_ZONE:
      *context = {value, 0, 0, 0, 0, context->offset};
      state->under_boss = false;
      break;
    case NL_KEYWORD_REGION:
    case NL_KEYWORD_HOST:
      *context = {context->zone, value, 0, 0, 0, context->offset};
      state->under_boss = false;
      break;
    case NL_KEYWORD_HUB:
      context->node = value;
      context->point = 0;
      context->hub = value;
      state->under_boss = false;
      break;
    case NL_KEYWORD_POINT:
      context->point = value;
      break;
    default:  // an ordinary node, Pvt, Hold or Down: a point under a boss
      if (state->under_boss) {
        context->point = value;
      } else {
        context->node = value;
        context->point = 0;
      }
      break;
  }
  return true;
}

// The CRC that a weekly list's first line states, when the first piece
// is the whole first line and carries one.
std::optional<unsigned> stated_crc(std::string_view first) {
  if (!first.ends_with('\n') && first.size() == piece_reader::kPieceSize) return std::nullopt;
  int day = 0;
  unsigned crc = 0;
  if (crc_parseheader(first, &day, &crc) != 0) return std::nullopt;
  return crc;
}

// ---- the compilation ---------------------------------------------------

// Compiles the nodelist of `handle` (opened in write mode) into its index,
// starting from the zone, net, node and point of `mask`.  The header is
// written as zeros first and for the nodelist's state at the start only
// after every record is on disk, so an index whose build did not finish
// never matches its nodelist.  A weekly list whose first line states
// another CRC than its lines give draws a warning; its index is written
// all the same, as a segment edited here keeps the CRC it came with.
// Returns the number of records written, or -1 after a message; the handle
// stays open.
long nodelist_makeindex(nodelist_handle *handle, const ftn_addr *mask) {
  NV_ASSERT(handle != nullptr && handle->nodelist_stream != nullptr &&
            handle->index_stream != nullptr && mask != nullptr);
  compile_context state{{mask->zone, mask->net, mask->node, mask->point, 0, 0}};
  index_record &context = state.record;

  nodelist_stamp stamp{};
  const nodelist_stamp unfinished{};
  if (nodelist_getstamp(handle, &stamp) != 0 || nodelist_writeheader(handle, &unfinished) != 0) {
    log_write("cannot create nodelist index header");
    return -1;
  }
  context.offset = std::ftell(handle->nodelist_stream);
  if (context.offset == -1) {
    log_write_errno("ftell() return -1 for nodelist");
    return -1;
  }

  long count = 0;
  long line = 1;
  crc_nodelist crc;
  std::optional<unsigned> stated;
  piece_reader reader(handle->nodelist_stream, &crc);
  std::string_view piece;
  while (reader.next(&piece)) {
    if (line == 1) stated = stated_crc(piece);
    if (compile_line(piece, line, &state)) {
      if (nodelist_putindex(handle, &context) != 0) return -1;
      ++count;
    }
    context.offset += static_cast<long>(piece.size());
    ++line;
  }
  if (reader.failed()) {
    log_write_errno("cannot read nodelist \"%s\"", handle->nodelist_path);
    return -1;
  }
  if (stated && *stated != crc.value()) {
    log_write("CRC mismatch in nodelist \"%s\": the first line gives %05u, computed %05u",
              handle->nodelist_path, *stated, static_cast<unsigned>(crc.value()));
  }

  if (nodelist_syncindex(handle) != 0) return -1;
  if (nodelist_writeheader(handle, &stamp) != 0) {
    log_write("cannot create nodelist index header");
    return -1;
  }
  return count;
}

// ---- the run -----------------------------------------------------------

// Exit statuses.
constexpr int kSuccess = 0;
constexpr int kCannotRun = 1;      // usage error, unreadable configuration, no log
constexpr int kSomeNotIndexed = 2; // a nodelist was neither confirmed nor rebuilt

// What became of one configured nodelist.  Only the first two leave an index
// that the mailer can trust; anything else that goes wrong on the way (its
// message is in the log) leaves it failed.
enum class outcome { up_to_date, rebuilt, failed };

// Confirms the index of the nodelist `name`, or rebuilds it when it is
// missing, stale or `force` is set.  Adds the records of a compilation to
// `*total`.
outcome index_file(const char *directory, const char *name, const ftn_addr &mask, bool force,
                   long *total) {
  char nodelist_path[NODELIST_PATH_SIZE];
  char index_path[NODELIST_PATH_SIZE];
  // The paths are built once for both opens; a nodelist whose paths
  // cannot be built is refused with one message.
  if (nodelist_makepaths(directory, name, nodelist_path, index_path) != 0) return outcome::failed;

  if (!force) {
    if (nodelist_handle *handle = nodelist_openpaths(nodelist_path, index_path, 0)) {
      nodelist_close(handle);
      log_write("nodelist \"%s\" is up to date", name);
      return outcome::up_to_date;
    }
  }
  log_write("rebuilding index for nodelist \"%s\"", name);
  nodelist_handle *handle = nodelist_openpaths(nodelist_path, index_path, 1);
  if (!handle) return outcome::failed;
  const long count = nodelist_makeindex(handle, &mask);
  const bool closed = nodelist_close(handle) == 0;
  if (count > 0) *total += count;
  return count >= 0 && closed ? outcome::rebuilt : outcome::failed;
}

// Indexes the nodelist that a `nodelist` value names: its file, or of a
// wildcard name the newest match; once that has a valid index, the
// indexes of the older matches are removed.
outcome index_nodelist(const char *directory, const cval_nodelist &nodelist, bool force,
                       long *total) {
  std::vector<std::string> names;
  if (nodelist_matches(directory, nodelist.filename, &names) != 0) return outcome::failed;
  const outcome result = index_file(directory, names.front().c_str(), nodelist.mask, force, total);
  if (result == outcome::failed) return result;
  for (auto older = names.begin() + 1; older != names.end(); ++older) {
    (void)nodelist_removeindex(directory, older->c_str());
  }
  return result;
}

// Prints the banner and the usage text.
void usage() {
  show_usage("nodelist compiler",
             "usage: nvindex [-fh]\n"
             "\n"
             "options:\n"
             "  -f                force nodelist compiling\n"
             "  -h                show this help message\n"
             "\n"
             "exit status:\n"
             "  0                 every nodelist is indexed and up to date\n"
             "  1                 usage error, unreadable configuration or no log\n"
             "  2                 some nodelist could not be indexed (see the log)\n"
             "\n"
             "files:\n"
             "  %s\n"
             "                    configuration, unless NVCONFIG names another\n"
             "  %s\n"
             "                    log, unless the configuration names another\n"
             "  %s\n"
             "                    debug output, unless the configuration names another\n"
             "\n",
             NV_DEFAULT_CONFIG_FILE, NV_DEFAULT_LOG_FILE, NV_DEFAULT_DEBUG_FILE);
}

}  // namespace

// This program selects no value that carries a condition expression.
bool expr_check(const cval_entry * /*entry*/) { return false; }

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  // A file-size limit then makes a write fail with EFBIG, which fails that
  // one nodelist, instead of ending the whole run.
  std::signal(SIGXFSZ, SIG_IGN);

  // Options are taken in the order given and the first operand ends them,
  // also where getopt() would otherwise move operands behind the options.
#ifdef __GLIBC__
  constexpr char kOptions[] = "+hf";
#else
  constexpr char kOptions[] = "hf";
#endif
  bool force = false;
  for (int option; (option = getopt(argc, argv, kOptions)) != -1;) {
    if (option == 'f') {
      force = true;
      continue;
    }
    usage();
    return option == 'h' ? kSuccess : kCannotRun;
  }

  if (conf_readconf(conf_getconfigpath(), 0) != 0) return kCannotRun;
  if (log_open(conf_get_logname(1), nullptr, nullptr) != 0) {
    log_write("can't continue without logging");
    return kCannotRun;
  }
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  const std::time_t start = std::time(nullptr);

  const char *directory = conf_get_string(CF_NODELIST_DIRECTORY);
  long total = 0;
  long nodelists = 0;
  long failed = 0;
  for (const cval_entry *entry = conf_first(CF_NODELIST); entry; entry = conf_next(entry)) {
    ++nodelists;
    if (index_nodelist(directory, entry->value.nodelist, force, &total) == outcome::failed) {
      ++failed;
    }
  }

  if (total > 0) {
    const long elapsed = static_cast<long>(std::time(nullptr) - start);
    const long rate = elapsed > 0 ? total / elapsed : total;
    log_write("processed %ld nodes in %ld second(s) (%ld node/sec)", total, elapsed, rate);
  }

  conf_deinit();
  if (log_isopen()) log_close();
  if (debug_isopen()) debug_close();
  // A log that lost lines was said on standard error when it happened.
  if (failed == 0) return log_failed() ? kSomeNotIndexed : kSuccess;
  // Under cron the log is read by nobody; a line on standard error is mailed.
  std::fprintf(stderr, "nvindex: %ld of %ld nodelists could not be indexed; see %s\n", failed,
               nodelists, log_getname());
  return kSomeNotIndexed;
}
