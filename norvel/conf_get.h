// The configuration store: the keyword table with every keyword the suite
// knows, the value entries read for each keyword, and the accessors through
// which the programs read them back.
//
// Every keyword row owns a list of value entries, one per accepted
// configuration line, in the order the lines were read.  conf_proc() (see
// conf_proc.h) appends to the lists; the accessors below read them and skip
// every entry that is not selectable: an entry is selectable when it has no
// condition expression or when expr_check() answers true for it.  The table
// owns every entry and every text in it until conf_deinit(); accessors hand
// out pointers into it, which callers neither copy nor free.
//
// Keywords are named by their row index, one of the CF_ constants below.
// The accessors do not check the index.  The store is process-wide and used
// from one thread.
#ifndef NORVEL_CONF_GET_H
#define NORVEL_CONF_GET_H

#include <cstdint>

#include "norvel/conf_keywords.h"
#include "norvel/u_ftn.h"
#include "norvel/u_time.h"

// Value kinds, one per shape of cval.
enum : int {
  CT_ADDRESS = 0,
  CT_BOOLEAN = 1,
  CT_SPEEDDEP = 2,
  CT_DIALRESP = 3,
  CT_DOMAIN = 4,
  CT_FILEMODE = 5,
  CT_MODEMPORT = 6,
  CT_NODELIST = 7,
  CT_NUMBER = 8,
  CT_OPTIONS = 9,
  CT_OVERRIDE = 10,
  CT_PATH = 11,
  CT_PASSWORD = 12,
  CT_STRING = 13,
  CT_TRANSLATE = 14,
  CT_TRIES = 15,
  CT_DEBUGLEVEL = 16,
  CT_FILEBOX = 17,
  CT_COUNT = 18,
};

// Keyword indexes: the row of each keyword in conf_table, and their count.
enum : unsigned int {
#define NV_CONF_INDEX(code, name, kind) CF_##code,
  NV_CONF_KEYWORDS(NV_CONF_INDEX)
#undef NV_CONF_INDEX
  CF_COUNT
};

// Bits of an options value.  A protocol bit set means the protocol or
// feature is switched off; a flag bit set means the flag is on.
inline constexpr std::uint64_t OPT_NOZMODEM = 0x1;
inline constexpr std::uint64_t OPT_NOZEDZAP = 0x2;
inline constexpr std::uint64_t OPT_NODIRZAP = 0x4;
inline constexpr std::uint64_t OPT_NOJANUS = 0x8;
inline constexpr std::uint64_t OPT_NOHYDRA = 0x10;
inline constexpr std::uint64_t OPT_NOBINKP = 0x20;
inline constexpr std::uint64_t OPT_NOTCP = 0x40;
inline constexpr std::uint64_t OPT_NOCHAT = 0x80;
inline constexpr std::uint64_t OPT_NOFTS1 = 0x100;
inline constexpr std::uint64_t OPT_NOYOOHOO = 0x200;
inline constexpr std::uint64_t OPT_NOEMSI = 0x400;
inline constexpr std::uint64_t OPT_NOEMSI2 = 0x800;
inline constexpr std::uint64_t OPT_NOFREQS = 0x1000;
inline constexpr std::uint64_t OPT_MAILONLY = 0x2000;
inline constexpr std::uint64_t OPT_HOLDXT = 0x4000;
inline constexpr std::uint64_t OPT_HOLDREQ = 0x8000;
inline constexpr std::uint64_t OPT_HOLDALL = 0x10000;
inline constexpr std::uint64_t OPT_HOLDHOLD = 0x20000;
inline constexpr std::uint64_t OPT_NOPICKUP = 0x40000;
inline constexpr std::uint64_t OPT_NORH1 = 0x80000;
inline constexpr std::uint64_t OPT_NOINTRO = 0x100000;

// Kinds of modem response (dialresp values).
inline constexpr int MODEMRESP_CONNECT = 0;
inline constexpr int MODEMRESP_BUSY = 1;
inline constexpr int MODEMRESP_NOCARRIER = 2;
inline constexpr int MODEMRESP_NODIALTONE = 4;
inline constexpr int MODEMRESP_NOANSWER = 8;
inline constexpr int MODEMRESP_ERROR = 16;

// Actions after the tries count is reached (tries values).
inline constexpr int TRIES_UNDIALABLE = 1;
inline constexpr int TRIES_HOLD = 2;
inline constexpr int TRIES_HOLDALL = 4;

// Flavours of a filebox.
inline constexpr int FLAVOUR_HOLD = 1;
inline constexpr int FLAVOUR_NORMAL = 2;
inline constexpr int FLAVOUR_IMMEDIATE = 8;
inline constexpr int FLAVOUR_CRASH = 16;

// One node's overridden nodelist data; further records of the same node
// hang from `hidden`.  Absent texts are null, absent times unset.
struct conf_override {
  ftn_addr address;
  char *ipaddr;
  char *phone;
  char *flags;
  timevec worktime;
  timevec freqtime;
  conf_override *hidden;
};

struct cval_speeddep {
  long speed;
  long value;
};

struct cval_dialresp {
  char *response;  // the modem's text
  int kind;        // MODEMRESP_ bit
  int retcode;
};

struct cval_domain {
  char *name;
  char *path;  // ends in '/'
  int zone;
};

struct cval_modemport {
  long lockspeed;  // 0 when none is named
  char *device;
};

struct cval_nodelist {
  ftn_addr mask;  // wildcards allowed
  char *filename;
};

struct cval_options {
  std::uint64_t set;    // bits switched on
  std::uint64_t named;  // bits the line names, on or off
};

struct cval_password {
  ftn_addr address;
  char *password;
};

struct cval_translate {
  char *from;
  char *to;  // null when the rule names none
};

struct cval_tries {
  int count;
  int action;  // TRIES_ action
  int arg;
};

struct cval_filebox {
  ftn_addr mask;  // wildcards allowed
  char *path;     // ends in '/'
  int flavour;    // FLAVOUR_
};

// A parsed value; the member in use is the one of the keyword's kind.
// Every text is owned by the entry that holds the value.
union cval {
  ftn_addr address{};          // CT_ADDRESS
  unsigned char boolean;       // CT_BOOLEAN: 1 yes, 0 no
  cval_speeddep speeddep;      // CT_SPEEDDEP
  cval_dialresp dialresp;      // CT_DIALRESP
  cval_domain domain;          // CT_DOMAIN
  unsigned int filemode;       // CT_FILEMODE
  cval_modemport modemport;    // CT_MODEMPORT
  cval_nodelist nodelist;      // CT_NODELIST
  long number;                 // CT_NUMBER
  cval_options options;        // CT_OPTIONS
  conf_override override_rec;  // CT_OVERRIDE
  char *path;                  // CT_PATH: ends in '/'
  cval_password password;      // CT_PASSWORD
  char *string;                // CT_STRING
  cval_translate translate;    // CT_TRANSLATE
  cval_tries tries;            // CT_TRIES
  std::uint64_t debuglevel;    // CT_DEBUGLEVEL
  cval_filebox filebox;        // CT_FILEBOX
};

// One accepted configuration line of a keyword.
struct cval_entry {
  unsigned char flag;  // 0; passed to expr_check() with the entry
  char *expr;          // the line's condition expression, or null
  cval value;
  cval_entry *next;
};

// A row of the keyword table.
struct conf_keyword {
  const char *name;    // as written in the configuration, case-sensitive
  int kind;            // CT_ kind of its values
  cval_entry *values;  // the value list, in reading order
  int index;           // the row's own position
  cval_entry *last = nullptr;  // the list's last entry, null while it is empty
};

// The keyword table: CF_COUNT rows in index order, then a row whose name
// is null.
extern conf_keyword conf_table[CF_COUNT + 1];

// The condition check of the program that links this library: true when
// the entry's expression holds.  Called only for entries with an
// expression.  Each program supplies its own.
[[nodiscard]] bool expr_check(const cval_entry *entry);

// The keyword's first selectable entry, or null.
[[nodiscard]] const cval_entry *conf_first(unsigned int index);

// The next selectable entry after `entry` in its list, or null.  `entry`
// must not be null.
[[nodiscard]] const cval_entry *conf_next(const cval_entry *entry);

// The value of the keyword's first selectable entry, or null.
[[nodiscard]] const cval *conf_get_value(unsigned int index);

// The text of the keyword's first selectable value (string and path
// kinds; the first text of dialresp, domain and translate), or null.
[[nodiscard]] const char *conf_get_string(unsigned int index);

// The number of the keyword's first selectable value (number kind; the
// speed of speeddep, the lock speed of modemport), or 0.
[[nodiscard]] long conf_get_number(unsigned int index);

// The flag of the keyword's first selectable value (boolean kind), or 0.
[[nodiscard]] unsigned char conf_get_boolean(unsigned int index);

// The low 16 bits of the keyword's first selectable mode (filemode kind),
// or 0.
[[nodiscard]] std::uint16_t conf_get_filemode(unsigned int index);

// The option bits of all selectable entries of an options keyword, each
// entry changing the bits it names: 0 when there is none.
[[nodiscard]] std::uint64_t conf_get_options(unsigned int index);

// The value of the first selectable speeddep entry whose speed is exactly
// `speed`, or 0.
[[nodiscard]] long conf_get_speeddep(unsigned int index, long speed);

// The value of the first selectable entry whose address (the leading
// address of address, nodelist, override, password and filebox values)
// has the zone, net, node and point of `addr`, or null.  The domain is not
// compared.
[[nodiscard]] const cval *conf_get_byaddr(unsigned int index, ftn_addr addr);

// The name of a log file: 0 the daemon log (log_file_daemon, default
// NV_DEFAULT_DAEMON_LOG_FILE, "/var/log/norvel/nv-daemon" unless built
// otherwise), 1 the log (log_file, default NV_DEFAULT_LOG_FILE,
// "/var/log/norvel/nv-log"), 2 the debug file (debug_file, default
// NV_DEFAULT_DEBUG_FILE, "/var/log/norvel/nv-debug").  Null for any other
// `which`.
[[nodiscard]] const char *conf_get_logname(unsigned int which);

// The built-in value that a program of the suite takes for the keyword
// when the configuration gives it none: the log names of
// conf_get_logname() for log_file_daemon, log_file and debug_file.  Null
// for every other keyword, whose absence each program reads in its own way.
[[nodiscard]] const char *conf_get_default(unsigned int index);

// Appends a heap copy of `entry` (its texts are taken over, its `next` is
// ignored) at the end of the list of `row`, in constant time.
void conf_append(conf_keyword *row, const cval_entry *entry);

// Releases every entry of every keyword; the lists become empty.
void conf_deinit();

// Releases the heap parts of one entry's value of the given kind.
void deinit_cval_entry(cval_entry *entry, unsigned int kind);

// Writes the main records of all override entries (selectable or not) to
// the debug file at level Config.
void log_overridelist();

#endif  // NORVEL_CONF_GET_H
