// Log and debug output: the one channel through which every module reports.
//
// The log file receives every warning and informational line; until it is
// open, lines go to standard error.  The debug file receives the messages
// whose level bits pass the debug mask; it is opened on demand by the first
// such message and begins with a banner identifying the run.  Both files are
// opened for appending and every line is flushed at once.
//
// Neither open waits: a FIFO that no one reads, like a directory, is
// refused at the open.  A line that cannot be written to either file, or a
// file that cannot be closed cleanly, is said once per file on standard
// error ("prog: cannot write log file \"name\": reason"); the run goes on
// and log_failed() tells its end.
//
// The state is process-wide; the module is used from one thread.
#ifndef NORVEL_LOGGER_H
#define NORVEL_LOGGER_H

#include <cstdint>
#include <string>
#include <sys/types.h>

// Debug level bits, as named by debug_parsestring().
inline constexpr std::uint64_t D_CONFIG = 0x1;
inline constexpr std::uint64_t D_OVERRIDE = 0x2;
inline constexpr std::uint64_t D_EVENT = 0x4;
inline constexpr std::uint64_t D_NODELIST = 0x8;
inline constexpr std::uint64_t D_OUTBOUND = 0x10;
inline constexpr std::uint64_t D_INFO = 0x20;
inline constexpr std::uint64_t D_HSHAKE = 0x40;
inline constexpr std::uint64_t D_TTYIO = 0x80;
inline constexpr std::uint64_t D_MODEM = 0x100;
inline constexpr std::uint64_t D_PROT = 0x200;
inline constexpr std::uint64_t D_FREQ = 0x400;
inline constexpr std::uint64_t D_STATEM = 0x800;
inline constexpr std::uint64_t D_DAEMON = 0x1000;
inline constexpr std::uint64_t D_FULL = 0x0fffffff;

// True when the log file is open.
bool log_isopen();

// Opens the log file for appending.  With a name, the name (cut to 256
// characters) plus "." and a non-empty extension becomes the log file name
// and a non-empty ident is remembered for the line prefix; without one, the
// file last named (or the built-in NV_DEFAULT_LOG_FILE) is opened again.
// Returns 0 when open, -1 after "can't open log file" on standard error
// (also for a directory, or a FIFO that no one reads).
[[nodiscard]] int log_open(const char *name, const char *ext, const char *ident);

// Closes the log file; it must be open.  A close that loses lines is said
// on standard error, as a line that cannot be written.
void log_close();

// True when a line could not be written to the log file or the debug file,
// or one of them could not be closed cleanly.  Each was said on standard
// error when it happened; a program then ends with its failure status.
[[nodiscard]] bool log_failed();

// The log file's name: the open file's, or the one log_open() without a
// name opens next.
[[nodiscard]] const char *log_getname();

// Keeps the log when `name` and `ext` name the open file, otherwise closes
// it and opens the named one.  Returns as log_open().
[[nodiscard]] int log_reopen(const char *name, const char *ext, const char *ident);

// Sets the program name shown in the line prefix; null empties it.
void log_setprogname(const char *name);

// Gives the lines written to standard error while no log file is open the
// form of a command-line tool: "name: message", without the time stamp,
// and the system's error text of log_write_errno() ends the message's own
// line, as "name: message: error text".  Null restores the time-stamped
// form.
void log_setstderrname(const char *name);

// Sends every further line to standard error, in the form of
// log_setstderrname(program), for good: a log file open at the call is
// closed, and log_open() and log_reopen() no longer open one, they only
// remember the name and return 0.  For the interactive tools of the
// suite, whose messages belong to the person at the terminal.  With
// `check_opens`, for a check of the configuration, they also tell whether
// they could have opened the file (log_canopen()), and fail with their
// message where they could not.
void log_tostderr(const char *program, bool check_opens = false);

// 0 when this process could open `path` as a log: append to the file, or
// create it in its directory.  -1 with errno set when it could not.
// Opens, creates and changes nothing.
[[nodiscard]] int log_canopen(const char *path);

// Drops every line of log_write() and log_write_errno() for its lifetime
// (the debug file's lines pass): for a look ahead at files whose failures
// the work after it meets again and reports then, once.
class log_silence {
 public:
  log_silence();
  ~log_silence();
  log_silence(const log_silence &) = delete;
  log_silence &operator=(const log_silence &) = delete;
};

// Writes one warning line: time stamp, prefix, message, newline.
void log_write(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// As log_write(), followed by the errno detail line.
void log_write_errno(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// As log_write_errno(), with the system's text of `err`: the errno of the
// call that failed, taken where it failed and carried with its result, so
// that no call made since can change what is reported.
void log_write_error(int err, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// As log_write(), and while a log file takes the line, the same message on
// standard error too, in the form that log_setstderrname() gives: for what
// a run must not keep to a log that nobody reads, since cron mails only
// what a program writes there.
void log_alert(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// True when the debug file is open.
bool debug_isopen();

// Opens the debug file (the given name, else the current debug file name)
// and writes the banner.  The debug file must be closed.  Returns 0 or -1.
[[nodiscard]] int debug_open(const char *name);

// Writes the footer and closes the debug file, which must be open.
// Returns 0, or -1 when closing failed (said on standard error).
int debug_close();

// Names the debug file; a new name closes the open one and allows a new
// on-demand open.
void debug_setfilename(const char *name);

// Parses a white-space separated list of debug level names (cut in place)
// into `mask`.  Returns 0, or 1 when a word was no level name.
[[nodiscard]] int debug_parsestring(char *text, std::uint64_t *mask);

// The words that debug_parsestring() reads back as `mask`: "Full" for the
// mask of every level, else the names of its levels in table order,
// separated by blanks (empty for 0).
[[nodiscard]] std::string debug_levelnames(std::uint64_t mask);

// Sets the debug mask, logging the change.
void debug_setlevel(std::uint64_t mask);

// True when a debug line at `level` passes the mask (level 0 passes
// whenever debugging is on): what a caller checks before it prepares costly
// or shared arguments for debug_write().
[[nodiscard]] bool debug_wants(std::uint64_t level);

// Writes a debug line when `level` passes the mask (level 0 passes whenever
// debugging is on), opening the debug file on demand.
void debug_write(std::uint64_t level, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// True when the file of `device` and `inode` is one the logger writes to:
// the open log file, or the debug file, open or named for its next open.
// Reading such a file as text to act on would read lines that the reading
// itself writes.
[[nodiscard]] bool log_writes_to(dev_t device, ino_t inode);

// The assertion convention: writes "assertion failed: file: %s, line: %d,
// function: %s" through log_write() and aborts the program.
[[noreturn]] void log_assert_failed(const char *module, int line, const char *function);

// Checks a precondition of a library function.  Each source file defines
// NV_MODULE as its module path (for example "norvel/u_string") before use.
#define NV_ASSERT(cond)                                          \
  do {                                                           \
    if (!(cond)) log_assert_failed(NV_MODULE, __LINE__, __func__); \
  } while (0)

#endif  // NORVEL_LOGGER_H
