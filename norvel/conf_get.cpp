// The configuration store: keyword table, value lists and accessors.
#include "norvel/conf_get.h"

#include <cstdlib>
#include <iterator>

#include "norvel/build_info.h"
#include "norvel/logger.h"
#include "norvel/u_ftn.h"
#include "norvel/u_misc.h"
#include "norvel/u_time.h"

#define NV_MODULE "norvel/conf_get"

static_assert(sizeof(long) == 8, "values of the number kinds are 64-bit");

conf_keyword conf_table[CF_COUNT + 1] = {
    {"address", CT_ADDRESS, nullptr, CF_ADDRESS},
    {"amiga_outbound_directory", CT_PATH, nullptr, CF_AMIGA_OUTBOUND_DIRECTORY},
    {"binkp_timeout", CT_NUMBER, nullptr, CF_BINKP_TIMEOUT},
    {"daemon_circle", CT_NUMBER, nullptr, CF_DAEMON_CIRCLE},
    {"daemon_circle_crash", CT_NUMBER, nullptr, CF_DAEMON_CIRCLE_CRASH},
    {"daemon_circle_direct", CT_NUMBER, nullptr, CF_DAEMON_CIRCLE_DIRECT},
    {"daemon_circle_immed", CT_NUMBER, nullptr, CF_DAEMON_CIRCLE_IMMED},
    {"daemon_circle_modem", CT_NUMBER, nullptr, CF_DAEMON_CIRCLE_MODEM},
    {"daemon_circle_normal", CT_NUMBER, nullptr, CF_DAEMON_CIRCLE_NORMAL},
    {"daemon_circle_rescan", CT_NUMBER, nullptr, CF_DAEMON_CIRCLE_RESCAN},
    {"daemon_maxclients_modem", CT_NUMBER, nullptr, CF_DAEMON_MAXCLIENTS_MODEM},
    {"daemon_maxclients_tcpip", CT_NUMBER, nullptr, CF_DAEMON_MAXCLIENTS_TCPIP},
    {"daemon_pid_file", CT_STRING, nullptr, CF_DAEMON_PID_FILE},
    {"delay_files_recv", CT_STRING, nullptr, CF_DELAY_FILES_RECV},
    {"delay_files_send", CT_STRING, nullptr, CF_DELAY_FILES_SEND},
    {"disable_aka_matching", CT_BOOLEAN, nullptr, CF_DISABLE_AKA_MATCHING},
    {"domain", CT_DOMAIN, nullptr, CF_DOMAIN},
    {"emsi_FR_time", CT_STRING, nullptr, CF_EMSI_FR_TIME},
    {"emsi_OH_time", CT_STRING, nullptr, CF_EMSI_OH_TIME},
    {"emsi_slave_sends_nak", CT_BOOLEAN, nullptr, CF_EMSI_SLAVE_SENDS_NAK},
    {"filebox", CT_FILEBOX, nullptr, CF_FILEBOX},
    {"filebox_directory", CT_PATH, nullptr, CF_FILEBOX_DIRECTORY},
    {"flags", CT_STRING, nullptr, CF_FLAGS},
    {"flo_translate", CT_TRANSLATE, nullptr, CF_FLO_TRANSLATE},
    {"freq_alias_list", CT_STRING, nullptr, CF_FREQ_ALIAS_LIST},
    {"freq_dir_list", CT_STRING, nullptr, CF_FREQ_DIR_LIST},
    {"freq_ignore_masks", CT_STRING, nullptr, CF_FREQ_IGNORE_MASKS},
    {"freq_limit_number", CT_NUMBER, nullptr, CF_FREQ_LIMIT_NUMBER},
    {"freq_limit_size", CT_NUMBER, nullptr, CF_FREQ_LIMIT_SIZE},
    {"freq_limit_time", CT_NUMBER, nullptr, CF_FREQ_LIMIT_TIME},
    {"freq_min_speed", CT_NUMBER, nullptr, CF_FREQ_MIN_SPEED},
    {"freq_srif_command", CT_STRING, nullptr, CF_FREQ_SRIF_COMMAND},
    {"hide_our_aka", CT_ADDRESS, nullptr, CF_HIDE_OUR_AKA},
    {"history_file", CT_STRING, nullptr, CF_HISTORY_FILE},
    {"hydra_options", CT_OPTIONS, nullptr, CF_HYDRA_OPTIONS},
    {"hydra_mincps_recv", CT_SPEEDDEP, nullptr, CF_HYDRA_MINCPS_RECV},
    {"hydra_mincps_send", CT_SPEEDDEP, nullptr, CF_HYDRA_MINCPS_SEND},
    {"hydra_tx_window", CT_NUMBER, nullptr, CF_HYDRA_TX_WINDOW},
    {"hydra_rx_window", CT_NUMBER, nullptr, CF_HYDRA_RX_WINDOW},
    {"inbound_directory", CT_PATH, nullptr, CF_INBOUND_DIRECTORY},
    {"location", CT_STRING, nullptr, CF_LOCATION},
    {"log_file", CT_STRING, nullptr, CF_LOG_FILE},
    {"log_file_daemon", CT_STRING, nullptr, CF_LOG_FILE_DAEMON},
    {"max_speed", CT_NUMBER, nullptr, CF_MAX_SPEED},
    {"maxtries", CT_TRIES, nullptr, CF_MAXTRIES},
    {"maxtries_nodial", CT_TRIES, nullptr, CF_MAXTRIES_NODIAL},
    {"maxtries_noansw", CT_TRIES, nullptr, CF_MAXTRIES_NOANSW},
    {"maxtries_noconn", CT_TRIES, nullptr, CF_MAXTRIES_NOCONN},
    {"maxtries_hshake", CT_TRIES, nullptr, CF_MAXTRIES_HSHAKE},
    {"maxtries_sessions", CT_TRIES, nullptr, CF_MAXTRIES_SESSIONS},
    {"min_cps_recv", CT_NUMBER, nullptr, CF_MIN_CPS_RECV},
    {"min_cps_send", CT_NUMBER, nullptr, CF_MIN_CPS_SEND},
    {"min_cps_time", CT_NUMBER, nullptr, CF_MIN_CPS_TIME},
    {"min_free_space", CT_NUMBER, nullptr, CF_MIN_FREE_SPACE},
    {"min_speed_in", CT_NUMBER, nullptr, CF_MIN_SPEED_IN},
    {"min_speed_out", CT_NUMBER, nullptr, CF_MIN_SPEED_OUT},
    {"mode_netmail", CT_FILEMODE, nullptr, CF_MODE_NETMAIL},
    {"mode_arcmail", CT_FILEMODE, nullptr, CF_MODE_ARCMAIL},
    {"mode_request", CT_FILEMODE, nullptr, CF_MODE_REQUEST},
    {"mode_ticfile", CT_FILEMODE, nullptr, CF_MODE_TICFILE},
    {"mode_default", CT_FILEMODE, nullptr, CF_MODE_DEFAULT},
    {"modem_can_send_break", CT_BOOLEAN, nullptr, CF_MODEM_CAN_SEND_BREAK},
    {"modem_dial_prefix", CT_STRING, nullptr, CF_MODEM_DIAL_PREFIX},
    {"modem_dial_suffix", CT_STRING, nullptr, CF_MODEM_DIAL_SUFFIX},
    {"modem_dial_response", CT_DIALRESP, nullptr, CF_MODEM_DIAL_RESPONSE},
    {"modem_hangup_command", CT_STRING, nullptr, CF_MODEM_HANGUP_COMMAND},
    {"modem_port", CT_MODEMPORT, nullptr, CF_MODEM_PORT},
    {"modem_reset_command", CT_STRING, nullptr, CF_MODEM_RESET_COMMAND},
    {"modem_stat_command", CT_STRING, nullptr, CF_MODEM_STAT_COMMAND},
    {"nodelist", CT_NODELIST, nullptr, CF_NODELIST},
    {"nodelist_directory", CT_PATH, nullptr, CF_NODELIST_DIRECTORY},
    {"nodial_flag", CT_STRING, nullptr, CF_NODIAL_FLAG},
    {"override", CT_OVERRIDE, nullptr, CF_OVERRIDE},
    {"options", CT_OPTIONS, nullptr, CF_OPTIONS},
    {"outbound_directory", CT_PATH, nullptr, CF_OUTBOUND_DIRECTORY},
    {"password", CT_PASSWORD, nullptr, CF_PASSWORD},
    {"phone", CT_STRING, nullptr, CF_PHONE},
    {"phone_translate", CT_TRANSLATE, nullptr, CF_PHONE_TRANSLATE},
    {"recode_file_in", CT_STRING, nullptr, CF_RECODE_FILE_IN},
    {"recode_file_out", CT_STRING, nullptr, CF_RECODE_FILE_OUT},
    {"recode_intro_in", CT_STRING, nullptr, CF_RECODE_INTRO_IN},
    {"recv_buffer_size", CT_NUMBER, nullptr, CF_RECV_BUFFER_SIZE},
    {"rescan_delay", CT_NUMBER, nullptr, CF_RESCAN_DELAY},
    {"run_after_handshake", CT_STRING, nullptr, CF_RUN_AFTER_HANDSHAKE},
    {"run_after_session", CT_STRING, nullptr, CF_RUN_AFTER_SESSION},
    {"session_limit_in", CT_NUMBER, nullptr, CF_SESSION_LIMIT_IN},
    {"session_limit_out", CT_NUMBER, nullptr, CF_SESSION_LIMIT_OUT},
    {"skip_files_recv", CT_STRING, nullptr, CF_SKIP_FILES_RECV},
    {"status_directory", CT_PATH, nullptr, CF_STATUS_DIRECTORY},
    {"system_name", CT_STRING, nullptr, CF_SYSTEM_NAME},
    {"sysop_name", CT_STRING, nullptr, CF_SYSOP_NAME},
    {"uucp_lock_directory", CT_PATH, nullptr, CF_UUCP_LOCK_DIRECTORY},
    {"wait_carrier_in", CT_NUMBER, nullptr, CF_WAIT_CARRIER_IN},
    {"wait_carrier_out", CT_NUMBER, nullptr, CF_WAIT_CARRIER_OUT},
    {"zmodem_mincps_recv", CT_SPEEDDEP, nullptr, CF_ZMODEM_MINCPS_RECV},
    {"zmodem_mincps_send", CT_SPEEDDEP, nullptr, CF_ZMODEM_MINCPS_SEND},
    {"zmodem_send_dummy_pkt", CT_BOOLEAN, nullptr, CF_ZMODEM_SEND_DUMMY_PKT},
    {"zmodem_skip_by_pos", CT_BOOLEAN, nullptr, CF_ZMODEM_SKIP_BY_POS},
    {"zmodem_start_block_size", CT_NUMBER, nullptr, CF_ZMODEM_START_BLOCK_SIZE},
    {"zmodem_tx_window", CT_NUMBER, nullptr, CF_ZMODEM_TX_WINDOW},
    {"debug_file", CT_STRING, nullptr, CF_DEBUG_FILE},
    {"debug_level", CT_DEBUGLEVEL, nullptr, CF_DEBUG_LEVEL},
    {nullptr, 0, nullptr, 0},
};

namespace {

bool is_selectable(const cval_entry *entry) { return !entry->expr || expr_check(entry); }

// `entry` itself when it is selectable, else the next selectable entry
// after it; null when there is none.
const cval_entry *selectable_from(const cval_entry *entry) {
  while (entry && !is_selectable(entry)) entry = entry->next;
  return entry;
}

int kind_of(unsigned int index) { return conf_table[index].kind; }

const char *or_null(const char *text) { return text ? text : "(null)"; }

// The address a value of `kind` begins with, or null when it has none.
const ftn_addr *leading_address(const cval &value, int kind) {
  switch (kind) {
    case CT_ADDRESS: return &value.address;
    case CT_NODELIST: return &value.nodelist.mask;
    case CT_OVERRIDE: return &value.override_rec.address;
    case CT_PASSWORD: return &value.password.address;
    case CT_FILEBOX: return &value.filebox.mask;
    default: return nullptr;
  }
}

// Frees the three texts of one override record.
void free_override_texts(conf_override &record) {
  std::free(record.ipaddr);
  std::free(record.phone);
  std::free(record.flags);
  record.ipaddr = record.phone = record.flags = nullptr;
}

// Frees the texts of the main record and every hidden record with its
// texts, in chain order.
void conf_free_override(conf_override &main) {
  free_override_texts(main);
  conf_override *hidden = main.hidden;
  main.hidden = nullptr;
  while (hidden) {
    conf_override *next = hidden->hidden;
    free_override_texts(*hidden);
    std::free(hidden);
    hidden = next;
  }
}

}  // namespace

const cval_entry *conf_first(unsigned int index) { return selectable_from(conf_table[index].values); }

const cval_entry *conf_next(const cval_entry *entry) {
  NV_ASSERT(entry);
  return selectable_from(entry->next);
}

const cval *conf_get_value(unsigned int index) {
  const cval_entry *entry = conf_first(index);
  return entry ? &entry->value : nullptr;
}

const char *conf_get_string(unsigned int index) {
  const cval *value = conf_get_value(index);
  if (!value) return nullptr;
  switch (kind_of(index)) {
    case CT_STRING: return value->string;
    case CT_PATH: return value->path;
    case CT_DIALRESP: return value->dialresp.response;
    case CT_DOMAIN: return value->domain.name;
    case CT_TRANSLATE: return value->translate.from;
    default: return nullptr;
  }
}

long conf_get_number(unsigned int index) {
  const cval *value = conf_get_value(index);
  if (!value) return 0;
  switch (kind_of(index)) {
    case CT_NUMBER: return value->number;
    case CT_SPEEDDEP: return value->speeddep.speed;
    case CT_MODEMPORT: return value->modemport.lockspeed;
    default: return 0;
  }
}

unsigned char conf_get_boolean(unsigned int index) {
  const cval *value = conf_get_value(index);
  return value && kind_of(index) == CT_BOOLEAN ? value->boolean : 0;
}

std::uint16_t conf_get_filemode(unsigned int index) {
  const cval *value = conf_get_value(index);
  if (!value || kind_of(index) != CT_FILEMODE) return 0;
  return static_cast<std::uint16_t>(value->filemode & 0xffffu);
}

std::uint64_t conf_get_options(unsigned int index) {
  if (kind_of(index) != CT_OPTIONS) return 0;
  std::uint64_t result = 0;
  for (const cval_entry *entry = conf_first(index); entry; entry = conf_next(entry)) {
    const cval_options &options = entry->value.options;
    result = (result & ~options.named) | options.set;
  }
  return result;
}

long conf_get_speeddep(unsigned int index, long speed) {
  if (kind_of(index) != CT_SPEEDDEP) return 0;
  for (const cval_entry *entry = conf_first(index); entry; entry = conf_next(entry)) {
    if (entry->value.speeddep.speed == speed) return entry->value.speeddep.value;
  }
  return 0;
}

const cval *conf_get_byaddr(unsigned int index, ftn_addr addr) {
  const int kind = kind_of(index);
  for (const cval_entry *entry = conf_first(index); entry; entry = conf_next(entry)) {
    const ftn_addr *address = leading_address(entry->value, kind);
    if (!address) return nullptr;
    if (ftn_addrcomp(*address, addr) == 0) return &entry->value;
  }
  return nullptr;
}

const char *conf_get_logname(unsigned int which) {
  struct log_name {
    unsigned int index;
    const char *fallback;
  };
  static constexpr log_name kLogNames[] = {
      {CF_LOG_FILE_DAEMON, NV_DEFAULT_DAEMON_LOG_FILE},
      {CF_LOG_FILE, NV_DEFAULT_LOG_FILE},
      {CF_DEBUG_FILE, NV_DEFAULT_DEBUG_FILE},
  };
  if (which >= std::size(kLogNames)) return nullptr;
  const char *name = conf_get_string(kLogNames[which].index);
  return name ? name : kLogNames[which].fallback;
}

void deinit_cval_entry(cval_entry *entry, unsigned int kind) {
  cval &value = entry->value;
  switch (kind) {
    case CT_ADDRESS:
      break;
    case CT_NODELIST:
      std::free(value.nodelist.filename);
      value.nodelist.filename = nullptr;
      break;
    case CT_PASSWORD:
      std::free(value.password.password);
      value.password.password = nullptr;
      break;
    case CT_FILEBOX:
      std::free(value.filebox.path);
      value.filebox.path = nullptr;
      break;
    case CT_DIALRESP:
      std::free(value.dialresp.response);
      value.dialresp.response = nullptr;
      break;
    case CT_PATH:
      std::free(value.path);
      value.path = nullptr;
      break;
    case CT_STRING:
      std::free(value.string);
      value.string = nullptr;
      break;
    case CT_DOMAIN:
      std::free(value.domain.name);
      std::free(value.domain.path);
      value.domain.name = value.domain.path = nullptr;
      break;
    case CT_TRANSLATE:
      std::free(value.translate.from);
      std::free(value.translate.to);
      value.translate.from = value.translate.to = nullptr;
      break;
    case CT_MODEMPORT:
      std::free(value.modemport.device);
      value.modemport.device = nullptr;
      break;
    case CT_OVERRIDE:
      conf_free_override(value.override_rec);
      break;
    case CT_BOOLEAN:
    case CT_SPEEDDEP:
    case CT_FILEMODE:
    case CT_NUMBER:
    case CT_OPTIONS:
    case CT_TRIES:
    case CT_DEBUGLEVEL:
      debug_write(D_CONFIG, "deinit_cval_entry: type %d doesn't use dynamic memory", static_cast<int>(kind));
      break;
    default:
      break;
  }
}

void conf_append(conf_keyword *row, const cval_entry *entry) {
  NV_ASSERT(row && entry);
  auto *stored = static_cast<cval_entry *>(mem_alloc(sizeof(cval_entry)));
  *stored = *entry;
  stored->next = nullptr;
  if (row->last) {
    row->last->next = stored;
  } else {
    row->values = stored;
  }
  row->last = stored;
}

void conf_deinit() {
  for (conf_keyword *row = conf_table; row->name; ++row) {
    cval_entry *entry = row->values;
    while (entry) {
      cval_entry *next = entry->next;
      deinit_cval_entry(entry, static_cast<unsigned int>(row->kind));
      std::free(entry->expr);
      std::free(entry);
      entry = next;
    }
    row->values = nullptr;
    row->last = nullptr;
  }
}

void log_overridelist() {
  debug_write(D_CONFIG, "debug_override: BEGIN");
  for (const cval_entry *entry = conf_table[CF_OVERRIDE].values; entry; entry = entry->next) {
    const conf_override &record = entry->value.override_rec;
    char address[FTN_ADDRSTR_SIZE];
    char worktime[TIMEVEC_STRING_SIZE];
    debug_write(D_CONFIG, "log_overridelist: address %s", ftn_addrstr(address, record.address));
    debug_write(D_CONFIG, "log_overridelist: \tIpaddr   = \"%s\"", or_null(record.ipaddr));
    debug_write(D_CONFIG, "log_overridelist: \tPhone    = \"%s\"", or_null(record.phone));
    debug_write(D_CONFIG, "log_overridelist: \tWorktime = \"%s\"", timevec_string(worktime, &record.worktime));
    debug_write(D_CONFIG, "log_overridelist: \tFlags    = \"%s\"", or_null(record.flags));
  }
  debug_write(D_CONFIG, "debug_override: END");
}
