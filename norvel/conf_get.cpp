// The configuration store: keyword table, value lists and accessors.
#include "norvel/conf_get.h"

#include <cstdlib>
#include <iterator>

#include "norvel/build_info.h"
#include "norvel/logger.h"
#include "norvel/u_ftn.h"
#include "norvel/u_misc.h"
#include "norvel/u_time.h"

// Keeps the parsed configuration in one global table, with a linked list of values per keyword.
// conf_append() fills the lists; lookups walk them through conf_first() and conf_next(), which
// pass over entries whose condition fails, and then read the union member that the row's kind
// selects. The union carries no tag, so that kind is the sole guide to the live member, both for
// reading and for freeing. conf_deinit() empties the whole table, and pointers handed out earlier
// dangle from then on.
#define NV_MODULE "norvel/conf_get"

static_assert(sizeof(long) == 8, "values of the number kinds are 64-bit");

// Rows come from the same list as the CF_ constants, so a CF_ value is directly the subscript of
// its row. The initializers leave out `last`, which takes its default of null to match the empty
// list. The closing row's null name is what stops the walk in conf_deinit().
conf_keyword conf_table[CF_COUNT + 1] = {
#define NV_CONF_ROW(code, name, kind) {name, kind, nullptr, CF_##code},
    NV_CONF_KEYWORDS(NV_CONF_ROW)
#undef NV_CONF_ROW
    {nullptr, 0, nullptr, 0},
};

namespace {

// The short circuit keeps expr_check() from being called for an entry without an expression.
bool is_selectable(const cval_entry *entry) { return !entry->expr || expr_check(entry); }

// `entry` itself when it is selectable, else the next selectable entry
// after it; null when there is none.
const cval_entry *selectable_from(const cval_entry *entry) {
  while (entry && !is_selectable(entry)) entry = entry->next;
  return entry;
}

// An index of CF_COUNT or more would read the closing row or run past the table; callers must pass
// a CF_ constant.
int kind_of(unsigned int index) { return conf_table[index].kind; }

const char *or_null(const char *text) { return text ? text : "(null)"; }

// The address a value of `kind` begins with, or null when it has none.
const ftn_addr *leading_address(const cval &value, int kind) {
  // The pointer leads into `value` itself, so it is valid no longer than the entry. A new kind
  // that holds an address needs a case here before conf_get_byaddr() can find its entries.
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
  // The main record is embedded in the entry's cval, so its texts are freed but not the record
  // itself; the hidden records are separate heap blocks and are freed whole.
  free_override_texts(main);
  conf_override *hidden = main.hidden;
  main.hidden = nullptr;
  while (hidden) {
    // The link must be read before the record that holds it is freed.
    conf_override *next = hidden->hidden;
    free_override_texts(*hidden);
    std::free(hidden);
    hidden = next;
  }
}

}  // namespace

// Conditions are evaluated anew on every call, so the answer can change between calls when
// expr_check() changes its mind.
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
  // A keyword of a kind without a text gives null, the same answer as a keyword with no selectable
  // entry.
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
  // A configured 0 and a missing value look the same to the caller; conf_get_value() tells them
  // apart.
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
    // Later lines override earlier ones, but just for the bits they name. If one line has named
    // 0x3 and set 0x3, and the next has named 0x2 and set 0, the result goes from 0x3 to (0x3 &
    // ~0x2) | 0 = 0x1.
    result = (result & ~options.named) | options.set;
  }
  return result;
}

long conf_get_speeddep(unsigned int index, long speed) {
  if (kind_of(index) != CT_SPEEDDEP) return 0;
  for (const cval_entry *entry = conf_first(index); entry; entry = conf_next(entry)) {
    // The match is exact, with no fallback to the nearest speed: entries for 9600 and 33600 give 0
    // when asked for 14400. The first match wins.
    if (entry->value.speeddep.speed == speed) return entry->value.speeddep.value;
  }
  return 0;
}

const cval *conf_get_byaddr(unsigned int index, ftn_addr addr) {
  const int kind = kind_of(index);
  for (const cval_entry *entry = conf_first(index); entry; entry = conf_next(entry)) {
    const ftn_addr *address = leading_address(entry->value, kind);
    // All entries of a row share its kind, so if one has no address none has, and the search can
    // stop at once.
    if (!address) return nullptr;
    if (ftn_addrcomp(*address, addr) == 0) return &entry->value;
  }
  return nullptr;
}

const char *conf_get_default(unsigned int index) {
  struct built_in {
    unsigned int index;
    const char *value;
  };
  // Keep these rows in step with kLogNames in conf_get_logname(), which falls back on this table
  // for its three names.
  static constexpr built_in kDefaults[] = {
      {CF_LOG_FILE_DAEMON, NV_DEFAULT_DAEMON_LOG_FILE},
      {CF_LOG_FILE, NV_DEFAULT_LOG_FILE},
      {CF_DEBUG_FILE, NV_DEFAULT_DEBUG_FILE},
  };
  for (const built_in &row : kDefaults) {
    if (row.index == index) return row.value;
  }
  return nullptr;
}

const char *conf_get_logname(unsigned int which) {
  // The position in this array is the caller's `which`: 0, 1 and 2 in this order, so reordering it
  // would swap the log files.
  static constexpr unsigned int kLogNames[] = {CF_LOG_FILE_DAEMON, CF_LOG_FILE, CF_DEBUG_FILE};
  if (which >= std::size(kLogNames)) return nullptr;
  const char *name = conf_get_string(kLogNames[which]);
  return name ? name : conf_get_default(kLogNames[which]);
}

void deinit_cval_entry(cval_entry *entry, unsigned int kind) {
  // `kind` must be the one the value was stored under, since another would free the wrong union
  // member. Freed pointers are set to null, so a second call on the same entry frees nothing
  // twice. The entry and its `expr` stay with the caller.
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
  // The copy is shallow: the stored entry now owns the texts and `expr`, so the caller must not
  // free them. It has to come from the heap because conf_deinit() passes it to free().
  auto *stored = static_cast<cval_entry *>(mem_alloc(sizeof(cval_entry)));
  *stored = *entry;
  stored->next = nullptr;
  // `last` is null exactly when `values` is, so one test tells an empty list from one to extend.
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
    // Both ends are reset together; a stale `last` would make the next conf_append() write into
    // freed memory.
    row->values = nullptr;
    row->last = nullptr;
  }
}

void log_overridelist() {
  debug_write(D_CONFIG, "debug_override: BEGIN");
  // Walks the raw list instead of conf_first(), so no condition is evaluated while logging.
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
