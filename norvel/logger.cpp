// Log and debug output.
#include "norvel/logger.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "norvel/build_info.h"
#include "norvel/logger_testing.h"
#include "norvel/u_string.h"
#include "norvel/u_time.h"

#define NV_MODULE "norvel/logger"

namespace {

constexpr const char *kAsterisks = "****************************************************\n";
static_assert(std::string_view(kAsterisks).size() == 52 + 1);

constexpr std::size_t kPathSize = 257;  // 256 characters and the terminator
constexpr std::size_t kNameSize = 32;   // 31 characters and the terminator
constexpr std::size_t kStampSize = 40;

// The log file and the names that make up its line prefix.
FILE *log_stream = nullptr;
char log_filename[kPathSize] = NV_DEFAULT_LOG_FILE;
char log_extension[kNameSize] = "";
char log_ident[kNameSize] = "";
char log_progname[kNameSize] = "";
char log_stderrname[kNameSize] = "";  // "name: " on standard error when set

// Set by log_tostderr(): no log file is opened, so that every line goes
// to standard error; with `check_opens_only`, an open is only checked.
bool stderr_only = false;
bool check_opens_only = false;
int silenced = 0;  // log_silence objects alive

// The debug file, opened on demand by the first message that passes the mask.
FILE *debug_stream = nullptr;
char debug_filename[kPathSize] = NV_DEFAULT_DEBUG_FILE;
bool debug_open_failed = false;
std::uint64_t debug_mask = 0;

// A file of the logger that lost a line, or could not be closed cleanly:
// said once on standard error, and kept for the run's result.
struct lost_output {
  const char *what;  // "log file" or "debug file"
  bool reported = false;
};
lost_output log_lost{"log file"};
lost_output debug_lost{"debug file"};

struct debug_level_name {
  const char *name;
  std::uint64_t bits;
};

// Level names in lookup order.
constexpr std::array<debug_level_name, 14> kDebugLevels = {{
    {"Config", D_CONFIG},
    {"Override", D_OVERRIDE},
    {"Event", D_EVENT},
    {"Nodelist", D_NODELIST},
    {"Outbound", D_OUTBOUND},
    {"Info", D_INFO},
    {"HShake", D_HSHAKE},
    {"TtyIO", D_TTYIO},
    {"Modem", D_MODEM},
    {"Prot", D_PROT},
    {"Freq", D_FREQ},
    {"Statem", D_STATEM},
    {"Daemon", D_DAEMON},
    {"Full", D_FULL},
}};

// Every row but the last names one bit of its own; the last names them all.
constexpr bool levels_well_formed() {
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i + 1 < kDebugLevels.size(); ++i) {
    const std::uint64_t bits = kDebugLevels[i].bits;
    if (bits == 0 || (bits & (bits - 1)) != 0 || (bits & seen) != 0) return false;
    seen |= bits;
  }
  return (seen & ~kDebugLevels.back().bits) == 0;
}
static_assert(levels_well_formed());

// The log time stamp of now.  Making one reads the time zone afresh (a
// stat() of the zone file), and messages come in bursts, so the last one
// made is used again while the second and the TZ it was made under stay
// the same.
struct time_stamp {
  char text[kStampSize];
  time_stamp() {
    thread_local std::time_t made_at = -1;
    thread_local bool made_with_tz = false;
    thread_local std::string made_tz;
    thread_local std::array<char, kStampSize> made{};
    const std::time_t now = std::time(nullptr);
    const char *tz = std::getenv("TZ");
    if (now != made_at || made_with_tz != (tz != nullptr) || (tz && made_tz != tz)) {
      time_string_nv_log(made.data(), made.size(), now);
      made_at = now;
      made_with_tz = tz != nullptr;
      made_tz = tz ? tz : "";
    }
    std::memcpy(text, made.data(), sizeof text);
  }
};

// The program's name for the message of a lost line: the tool's name when
// one is set, else the name it was started by.
const char *program_name() {
  if (log_stderrname[0]) return log_stderrname;
#ifdef __GLIBC__
  return program_invocation_short_name;
#else
  return getprogname();
#endif
}

// Says once on standard error that `path` lost output, with the system's
// error text for `err`.
void report_lost(lost_output *lost, const char *path, int err) {
  if (lost->reported) return;
  lost->reported = true;
  std::fprintf(stderr, "%s: cannot write %s \"%s\": %s\n", program_name(), lost->what,
               string_escape_text(path), std::strerror(err));
  std::fflush(stderr);
}

// Flushes a line written to `out` since errno was cleared, and reports a
// line that did not reach the file.  The stream's error is cleared, so that
// the lines after it are tried again.
void flush_checked(FILE *out, lost_output *lost, const char *path) {
  if (std::fflush(out) == 0 && !std::ferror(out)) return;
  report_lost(lost, path, errno != 0 ? errno : EIO);
  std::clearerr(out);
}

// Closes `out`, reporting a close that lost output written since errno was
// cleared.  Returns 0, or -1 when the close failed.
int close_checked(FILE *out, lost_output *lost, const char *path) {
  const bool had_error = std::ferror(out) != 0;
  if (std::fclose(out) == 0 && !had_error) return 0;
  report_lost(lost, path, errno != 0 ? errno : EIO);
  return -1;
}

// Opens `path` for appending as fopen(path, "a") would, but without
// waiting for a FIFO's reader: a FIFO that no one reads fails with ENXIO,
// as a directory fails with EISDIR.  The lines are then written as to any
// stream, waiting where the file waits.  Returns the stream, or null with
// errno set.
FILE *open_appending(const char *path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  FILE *stream = nullptr;
  if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1) stream = fdopen(fd, "a");
  if (!stream) {
    const int err = errno;
    close(fd);
    errno = err;
  }
  return stream;
}

// Writes the start of a log line: into the log file the time stamp and the
// prefix naming program, ident and pid; on standard error the time stamp,
// or the tool's name when one is set.
void write_line_start(FILE *out, bool to_log) {
  if (!to_log && log_stderrname[0]) {
    std::fprintf(out, "%s: ", log_stderrname);
    return;
  }
  const time_stamp stamp;
  if (!to_log) {
    std::fprintf(out, "%s ", stamp.text);
    return;
  }
  const int pid = static_cast<int>(getpid());
  if (log_progname[0] && log_ident[0])
    std::fprintf(out, "%s %s.%s[%d] ", stamp.text, log_progname, log_ident, pid);
  else if (log_progname[0])
    std::fprintf(out, "%s %s[%d] ", stamp.text, log_progname, pid);
  else if (log_ident[0])
    std::fprintf(out, "%s %s[%d] ", stamp.text, log_ident, pid);
  else
    std::fprintf(out, "%s [%d] ", stamp.text, pid);
}

// The line after a failed system call's message: the system's error text,
// with the effective ids when access was denied.  The log file leaves it
// out when there is no error to show.
void write_errno_line(FILE *out, bool to_log, int err) {
  if (err == EACCES) {
    std::fprintf(out, "\tmessage: \"%s\" : errno = %d (euid = %d, egid = %d)\n", std::strerror(err),
                 err, static_cast<int>(geteuid()), static_cast<int>(getegid()));
    return;
  }
  if (err == 0 && to_log) return;
  std::fprintf(out, "\tmessage: \"%s\" : errno = %d\n", std::strerror(err), err);
}

// One log line into the log file, or standard error while none is open;
// with `errno_line`, followed by the detail line for `err`.
void write_log_line(const char *fmt, va_list args, bool errno_line, int err) {
  const bool to_log = log_stream != nullptr;
  FILE *out = to_log ? log_stream : stderr;
  const int saved = errno;
  errno = 0;
  write_line_start(out, to_log);
  std::vfprintf(out, fmt, args);
  // A tool's message on standard error is one line: "prog: message: error".
  const bool tool_form = !to_log && log_stderrname[0];
  if (errno_line && tool_form) std::fprintf(out, ": %s", std::strerror(err));
  std::fputc('\n', out);
  if (errno_line && !tool_form) write_errno_line(out, to_log, err);
  if (to_log) {
    flush_checked(out, &log_lost, log_filename);
  } else {
    std::fflush(out);
  }
  errno = saved;
}

void write_banner(FILE *out) {
  char now[kStampSize];
  time_string_ctime(now, sizeof now, 0);
  std::fputs(kAsterisks, out);
  std::fprintf(out, " Starting norvel version %s\n", NV_VERSION);
  std::fprintf(out, " Time: %s, PID: %d, UID: %d, GID: %d, EUID: %d, EGID %d\n", now,
               static_cast<int>(getpid()), static_cast<int>(getuid()), static_cast<int>(getgid()),
               static_cast<int>(geteuid()), static_cast<int>(getegid()));
  std::fputs(kAsterisks, out);
}

void write_footer(FILE *out) {
  char now[kStampSize];
  time_string_ctime(now, sizeof now, 0);
  std::fputs(kAsterisks, out);
  std::fprintf(out, " Closing Norvel debug file at %s\n", now);
  std::fputs(kAsterisks, out);
}

}  // namespace

// ---- log file ------------------------------------------------------------

bool log_isopen() { return log_stream != nullptr; }

int log_open(const char *name, const char *ext, const char *ident) {
  if (log_stream) {
    log_write("warning: opening new log file, but previous was not closed");
    // The stream is replaced below; close it rather than leak it.
    log_close();
  }
  if (name) {
    strnxcpy(log_filename, name, sizeof log_filename);
    log_extension[0] = '\0';
    log_ident[0] = '\0';
    if (ident && *ident) strnxcpy(log_ident, ident, sizeof log_ident);
    if (ext && *ext) {
      strnxcpy(log_extension, ext, sizeof log_extension);
      strnxcat(log_filename, ".", sizeof log_filename);
      strnxcat(log_filename, log_extension, sizeof log_filename);
    }
  }
  if (stderr_only && (!check_opens_only || log_canopen(log_filename) == 0)) return 0;
  if (!stderr_only) log_stream = open_appending(log_filename);
  if (!log_stream) {
    log_write_errno("can't open log file \"%s\"", string_escape_text(log_filename));
    return -1;
  }
  return 0;
}

void log_close() {
  NV_ASSERT(log_stream);
  const int saved = errno;
  errno = 0;
  FILE *out = log_stream;
  log_stream = nullptr;
  (void)close_checked(out, &log_lost, log_filename);
  errno = saved;
}

bool log_failed() { return log_lost.reported || debug_lost.reported; }

void log_testing_forget_failures() {
  log_lost.reported = false;
  debug_lost.reported = false;
}

const char *log_getname() { return log_filename; }

int log_reopen(const char *name, const char *ext, const char *ident) {
  NV_ASSERT(name);
  if (log_stream) {
    if (std::strcmp(name, log_filename) == 0 && std::strcmp(log_extension, ext ? ext : "") == 0)
      return 0;
    log_close();
  }
  return log_open(name, ext, ident);
}

void log_setprogname(const char *name) { strnxcpy(log_progname, name ? name : "", sizeof log_progname); }

void log_setstderrname(const char *name) {
  strnxcpy(log_stderrname, name ? name : "", sizeof log_stderrname);
}

void log_tostderr(const char *program, bool check_opens) {
  NV_ASSERT(program);
  if (log_stream) log_close();
  log_setstderrname(program);
  stderr_only = true;
  check_opens_only = check_opens;
}

int log_canopen(const char *path) {
  NV_ASSERT(path);
  // The flags of open_appending() but for the creation.
  const int fd = open(path, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  if (errno != ENOENT) return -1;
  // A missing file is created in its directory, which must take it.
  const char *slash = std::strrchr(path, '/');
  const std::string directory =
      !slash ? std::string(".") : slash == path ? std::string("/") : std::string(path, slash);
  return access(directory.c_str(), W_OK | X_OK) == 0 ? 0 : -1;
}

log_silence::log_silence() { ++silenced; }
log_silence::~log_silence() { --silenced; }

void log_write(const char *fmt, ...) {
  if (silenced > 0) return;
  va_list args;
  va_start(args, fmt);
  write_log_line(fmt, args, false, 0);
  va_end(args);
}

void log_write_errno(const char *fmt, ...) {
  if (silenced > 0) return;
  const int err = errno;  // before anything below can change it
  va_list args;
  va_start(args, fmt);
  write_log_line(fmt, args, true, err);
  va_end(args);
}

void log_write_error(int err, const char *fmt, ...) {
  if (silenced > 0) return;
  va_list args;
  va_start(args, fmt);
  write_log_line(fmt, args, true, err);
  va_end(args);
}

void log_alert(const char *fmt, ...) {
  va_list args;
  va_list copy;
  va_start(args, fmt);
  va_copy(copy, args);
  write_log_line(fmt, args, false, 0);
  if (log_stream) {
    FILE *const open = log_stream;
    log_stream = nullptr;
    write_log_line(fmt, copy, false, 0);
    log_stream = open;
  }
  va_end(copy);
  va_end(args);
}

void log_assert_failed(const char *module, int line, const char *function) {
  silenced = 0;  // the last line of the run is never dropped
  log_write("assertion failed: file: %s, line: %d, function: %s", module, line, function);
  std::abort();
}

bool log_writes_to(dev_t device, ino_t inode) {
  const auto is_it = [device, inode](const struct stat &status) {
    return status.st_dev == device && status.st_ino == inode;
  };
  struct stat status {};
  if (log_stream && fstat(fileno(log_stream), &status) == 0 && is_it(status)) return true;
  if (debug_stream) return fstat(fileno(debug_stream), &status) == 0 && is_it(status);
  return stat(debug_filename, &status) == 0 && is_it(status);
}

// ---- debug file ----------------------------------------------------------

bool debug_isopen() { return debug_stream != nullptr; }

int debug_open(const char *name) {
  NV_ASSERT(!debug_stream);
  const char *path = name ? name : debug_filename;
  debug_stream = open_appending(path);
  if (!debug_stream) {
    // Only the on-demand open, without a name, stops further attempts.
    if (!name) debug_open_failed = true;
    log_write_errno("can't open debug file \"%s\"", string_escape_text(path));
    return -1;
  }
  if (name) strnxcpy(debug_filename, name, sizeof debug_filename);
  const int saved = errno;
  errno = 0;
  write_banner(debug_stream);
  flush_checked(debug_stream, &debug_lost, debug_filename);
  errno = saved;
  return 0;
}

int debug_close() {
  NV_ASSERT(debug_stream);
  const int saved = errno;
  errno = 0;
  write_footer(debug_stream);
  FILE *out = debug_stream;
  debug_stream = nullptr;
  const int rc = close_checked(out, &debug_lost, debug_filename);
  errno = saved;
  return rc;
}

void debug_setfilename(const char *name) {
  NV_ASSERT(name);
  if (std::strcmp(name, debug_filename) == 0) return;
  if (debug_stream) (void)debug_close();
  debug_open_failed = false;
  strnxcpy(debug_filename, name, sizeof debug_filename);
}

std::string debug_levelnames(std::uint64_t mask) {
  if (mask == kDebugLevels.back().bits) return kDebugLevels.back().name;
  std::string text;
  for (std::size_t i = 0; i + 1 < kDebugLevels.size(); ++i) {
    if ((mask & kDebugLevels[i].bits) == 0) continue;
    if (!text.empty()) text += ' ';
    text += kDebugLevels[i].name;
  }
  return text;
}

int debug_parsestring(char *text, std::uint64_t *mask) {
  NV_ASSERT(text);
  NV_ASSERT(mask);
  *mask = 0;
  int result = 0;
  char *save = nullptr;
  for (char *word = string_token(text, &save, nullptr, 0); word;
       word = string_token(nullptr, &save, nullptr, 0)) {
    const debug_level_name *found = nullptr;
    for (const debug_level_name &level : kDebugLevels) {
      if (strcasecmp(word, level.name) == 0) {
        found = &level;
        break;
      }
    }
    if (!found) {
      log_write("unknown debug level \"%s\"", string_escape_text(word));
      result = 1;
      continue;
    }
    *mask |= found->bits;
  }
  return result;
}

void debug_setlevel(std::uint64_t mask) {
  if (mask == debug_mask) return;
  log_write("changing debug level from 0x%07x to 0x%07x", static_cast<unsigned>(debug_mask & 0xffffffffU),
            static_cast<unsigned>(mask & 0xffffffffU));
  debug_mask = mask;
}

bool debug_wants(std::uint64_t level) {
  if (debug_mask == 0) return false;
  return level == 0 || (level & debug_mask) != 0;
}

void debug_write(std::uint64_t level, const char *fmt, ...) {
  if (!debug_wants(level)) return;
  if (!debug_stream && !debug_open_failed) (void)debug_open(nullptr);
  if (!debug_stream) return;
  const time_stamp stamp;
  const int saved = errno;
  errno = 0;
  std::fprintf(debug_stream, "%s ", stamp.text);
  va_list args;
  va_start(args, fmt);
  std::vfprintf(debug_stream, fmt, args);
  va_end(args);
  std::fputc('\n', debug_stream);
  flush_checked(debug_stream, &debug_lost, debug_filename);
  errno = saved;
}
