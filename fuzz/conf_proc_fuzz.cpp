// Fuzz target of the value parsers: every value kind through the lines of
// one keyword.  The first byte of the input picks the kind (the first
// keyword of that kind takes the lines); the rest is cut at line feeds into
// values, each handed to conf_proc() as a keyword line would be, a value
// that holds a NUL byte with the text after it as its condition expression.
// Each accepted line must add exactly one entry holding what its kind
// promises; then every accessor reads the keyword back and the store is
// released.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "norvel/conf_get.h"
#include "norvel/conf_proc.h"
#include "norvel/u_ftn.h"
#include "norvel/u_time.h"

namespace {

// The first keyword row of `kind`.
const conf_keyword &keyword_of_kind(int kind) {
  for (const conf_keyword *row = conf_table; row->name; ++row) {
    if (row->kind == kind) return *row;
  }
  std::abort();
}

int entry_count(const conf_keyword &row) {
  int count = 0;
  for (const cval_entry *entry = row.values; entry; entry = entry->next) ++count;
  return count;
}

const cval_entry &last_entry(const conf_keyword &row) {
  const cval_entry *entry = row.values;
  while (entry->next) entry = entry->next;
  return *entry;
}

bool is_directory_text(const char *text) {
  const std::size_t length = text ? std::strlen(text) : 0;
  return length > 0 && text[length - 1] == '/';
}

bool is_address(const ftn_addr &address, bool wildcards) {
  for (const std::int32_t part : {address.zone, address.net, address.node, address.point}) {
    if (part < (wildcards ? FTN_WILDCARD : 0) || part > FTN_COMPONENT_MAX) return false;
  }
  return strnlen(address.domain, FTN_DOMAIN_SIZE) <= FTN_DOMAIN_MAX;
}

bool is_timevec(const timevec &vec) {
  if (vec.count < 0 || vec.count > TIMEVEC_MAX) return false;
  for (int i = 0; i < vec.count; ++i) {
    const timevec_interval &interval = vec.intervals[static_cast<std::size_t>(i)];
    if (interval.first_day > interval.last_day || interval.last_day > 6) return false;
  }
  char text[TIMEVEC_STRING_SIZE];
  timevec_string(text, &vec);
  return std::strlen(text) < 16 * static_cast<std::size_t>(vec.count) + 1;
}

// What the kind of the keyword promises of a stored value.
void check_value(int kind, const cval &value) {
  switch (kind) {
    case CT_ADDRESS: FUZZ_CHECK(is_address(value.address, false)); break;
    case CT_BOOLEAN: FUZZ_CHECK(value.boolean <= 1); break;
    case CT_DIALRESP: FUZZ_CHECK(value.dialresp.response != nullptr); break;
    case CT_DOMAIN:
      FUZZ_CHECK(value.domain.name != nullptr && is_directory_text(value.domain.path));
      break;
    case CT_MODEMPORT: FUZZ_CHECK(value.modemport.device != nullptr); break;
    case CT_NODELIST:
      FUZZ_CHECK(is_address(value.nodelist.mask, true) && value.nodelist.filename != nullptr &&
              *value.nodelist.filename != '\0');
      break;
    case CT_OVERRIDE:
      for (const conf_override *record = &value.override_rec; record; record = record->hidden) {
        FUZZ_CHECK(is_address(record->address, false) && ftn_addrcomp(record->address,
                                                                   value.override_rec.address) == 0);
        FUZZ_CHECK(is_timevec(record->worktime) && is_timevec(record->freqtime));
      }
      break;
    case CT_PATH: FUZZ_CHECK(is_directory_text(value.path)); break;
    case CT_PASSWORD:
      FUZZ_CHECK(is_address(value.password.address, false) && value.password.password != nullptr);
      break;
    case CT_STRING: FUZZ_CHECK(value.string != nullptr); break;
    case CT_TRANSLATE: FUZZ_CHECK(value.translate.from != nullptr); break;
    case CT_FILEBOX:
      FUZZ_CHECK(is_address(value.filebox.mask, true) && is_directory_text(value.filebox.path));
      break;
    default: break;
  }
}

// Reads the keyword back through every accessor.
void read_back(const conf_keyword &row) {
  const unsigned int index = static_cast<unsigned int>(row.index);
  int selectable = 0;
  for (const cval_entry *entry = conf_first(index); entry; entry = conf_next(entry)) {
    FUZZ_CHECK(!entry->expr || expr_check(entry));
    ++selectable;
  }
  FUZZ_CHECK((conf_get_value(index) != nullptr) == (selectable > 0));
  (void)conf_get_string(index);
  (void)conf_get_number(index);
  (void)conf_get_boolean(index);
  (void)conf_get_filemode(index);
  (void)conf_get_options(index);
  (void)conf_get_speeddep(index, 9600);
  ftn_addr address{};
  FUZZ_CHECK(ftn_addrparse(&address, "2:5020/1", false) == 0);
  (void)conf_get_byaddr(index, address);
  for (unsigned int which = 0; which < 4; ++which) (void)conf_get_logname(which);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return -1;
  const conf_keyword &row = keyword_of_kind(data[0] % CT_COUNT);
  std::string_view lines = fuzz::as_text(data + 1, size - 1);

  while (!lines.empty()) {
    const std::size_t end = std::min(lines.find('\n'), lines.size());
    const auto [value_bytes, expr_bytes] = fuzz::split_at_nul(lines.substr(0, end));
    lines.remove_prefix(std::min(end + 1, lines.size()));
    const auto value = fuzz::c_text(value_bytes);
    const auto expr = fuzz::c_text(expr_bytes);

    char traced[128];
    (void)conf_trace_value(traced, sizeof traced, row.name, value.get());

    const int before = entry_count(row);
    const int result = conf_proc(row.name, expr_bytes.empty() ? nullptr : expr.get(), value.get());
    FUZZ_CHECK(result >= 0 && result <= 2);
    FUZZ_CHECK(entry_count(row) == before + (result == 2 ? 0 : 1));
    if (result == 2) continue;
    const cval_entry &added = last_entry(row);
    FUZZ_CHECK(expr.get()[0] == '\0' ? added.expr == nullptr
                                  : added.expr && std::strcmp(added.expr, expr.get()) == 0);
    check_value(row.kind, added.value);
  }

  read_back(row);
  conf_deinit();
  FUZZ_CHECK(row.values == nullptr);
  return 0;
}
