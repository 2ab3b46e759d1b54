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

// Keyword indexes: the row of each keyword in conf_table.
enum : unsigned int {
  CF_ADDRESS = 0,
  CF_AMIGA_OUTBOUND_DIRECTORY = 1,
  CF_BINKP_TIMEOUT = 2,
  CF_DAEMON_CIRCLE = 3,
  CF_DAEMON_CIRCLE_CRASH = 4,
  CF_DAEMON_CIRCLE_DIRECT = 5,
  CF_DAEMON_CIRCLE_IMMED = 6,
  CF_DAEMON_CIRCLE_MODEM = 7,
  CF_DAEMON_CIRCLE_NORMAL = 8,
  CF_DAEMON_CIRCLE_RESCAN = 9,
  CF_DAEMON_MAXCLIENTS_MODEM = 10,
  CF_DAEMON_MAXCLIENTS_TCPIP = 11,
  CF_DAEMON_PID_FILE = 12,
  CF_DELAY_FILES_RECV = 13,
  CF_DELAY_FILES_SEND = 14,
  CF_DISABLE_AKA_MATCHING = 15,
  CF_DOMAIN = 16,
  CF_EMSI_FR_TIME = 17,
  CF_EMSI_OH_TIME = 18,
  CF_EMSI_SLAVE_SENDS_NAK = 19,
  CF_FILEBOX = 20,
  CF_FILEBOX_DIRECTORY = 21,
  CF_FLAGS = 22,
  CF_FLO_TRANSLATE = 23,
  CF_FREQ_ALIAS_LIST = 24,
  CF_FREQ_DIR_LIST = 25,
  CF_FREQ_IGNORE_MASKS = 26,
  CF_FREQ_LIMIT_NUMBER = 27,
  CF_FREQ_LIMIT_SIZE = 28,
  CF_FREQ_LIMIT_TIME = 29,
  CF_FREQ_MIN_SPEED = 30,
  CF_FREQ_SRIF_COMMAND = 31,
  CF_HIDE_OUR_AKA = 32,
  CF_HISTORY_FILE = 33,
  CF_HYDRA_OPTIONS = 34,
  CF_HYDRA_MINCPS_RECV = 35,
  CF_HYDRA_MINCPS_SEND = 36,
  CF_HYDRA_TX_WINDOW = 37,
  CF_HYDRA_RX_WINDOW = 38,
  CF_INBOUND_DIRECTORY = 39,
  CF_LOCATION = 40,
  CF_LOG_FILE = 41,
  CF_LOG_FILE_DAEMON = 42,
  CF_MAX_SPEED = 43,
  CF_MAXTRIES = 44,
  CF_MAXTRIES_NODIAL = 45,
  CF_MAXTRIES_NOANSW = 46,
  CF_MAXTRIES_NOCONN = 47,
  CF_MAXTRIES_HSHAKE = 48,
  CF_MAXTRIES_SESSIONS = 49,
  CF_MIN_CPS_RECV = 50,
  CF_MIN_CPS_SEND = 51,
  CF_MIN_CPS_TIME = 52,
  CF_MIN_FREE_SPACE = 53,
  CF_MIN_SPEED_IN = 54,
  CF_MIN_SPEED_OUT = 55,
  CF_MODE_NETMAIL = 56,
  CF_MODE_ARCMAIL = 57,
  CF_MODE_REQUEST = 58,
  CF_MODE_TICFILE = 59,
  CF_MODE_DEFAULT = 60,
  CF_MODEM_CAN_SEND_BREAK = 61,
  CF_MODEM_DIAL_PREFIX = 62,
  CF_MODEM_DIAL_SUFFIX = 63,
  CF_MODEM_DIAL_RESPONSE = 64,
  CF_MODEM_HANGUP_COMMAND = 65,
  CF_MODEM_PORT = 66,
  CF_MODEM_RESET_COMMAND = 67,
  CF_MODEM_STAT_COMMAND = 68,
  CF_NODELIST = 69,
  CF_NODELIST_DIRECTORY = 70,
  CF_NODIAL_FLAG = 71,
  CF_OVERRIDE = 72,
  CF_OPTIONS = 73,
  CF_OUTBOUND_DIRECTORY = 74,
  CF_PASSWORD = 75,
  CF_PHONE = 76,
  CF_PHONE_TRANSLATE = 77,
  CF_RECODE_FILE_IN = 78,
  CF_RECODE_FILE_OUT = 79,
  CF_RECODE_INTRO_IN = 80,
  CF_RECV_BUFFER_SIZE = 81,
  CF_RESCAN_DELAY = 82,
  CF_RUN_AFTER_HANDSHAKE = 83,
  CF_RUN_AFTER_SESSION = 84,
  CF_SESSION_LIMIT_IN = 85,
  CF_SESSION_LIMIT_OUT = 86,
  CF_SKIP_FILES_RECV = 87,
  CF_STATUS_DIRECTORY = 88,
  CF_SYSTEM_NAME = 89,
  CF_SYSOP_NAME = 90,
  CF_UUCP_LOCK_DIRECTORY = 91,
  CF_WAIT_CARRIER_IN = 92,
  CF_WAIT_CARRIER_OUT = 93,
  CF_ZMODEM_MINCPS_RECV = 94,
  CF_ZMODEM_MINCPS_SEND = 95,
  CF_ZMODEM_SEND_DUMMY_PKT = 96,
  CF_ZMODEM_SKIP_BY_POS = 97,
  CF_ZMODEM_START_BLOCK_SIZE = 98,
  CF_ZMODEM_TX_WINDOW = 99,
  CF_DEBUG_FILE = 100,
  CF_DEBUG_LEVEL = 101,
  CF_COUNT = 102,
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
