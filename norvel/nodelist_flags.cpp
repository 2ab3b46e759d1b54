// The flags field of a system's nodelist line.
#include "norvel/nodelist_flags.h"

#include "norvel/logger.h"

#define NV_MODULE "norvel/nodelist"

std::string_view nodelist_flagname(std::string_view flag) {
  return flag.substr(0, flag.find(':'));
}

std::optional<std::string_view> nodelist_flagvalue(std::string_view flag) {
  const std::size_t colon = flag.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return flag.substr(colon + 1);
}

bool nodelist_hasflag(std::string_view flags, std::string_view flag) {
  for (const std::string_view each : nodelist_flags(flags)) {
    if (each == flag) return true;
  }
  return false;
}

int nodelist_checkflag(const char *flags, const char *flag) {
  NV_ASSERT(flags != nullptr && flag != nullptr);
  return nodelist_hasflag(flags, flag) ? 0 : 1;
}

std::optional<std::string_view> nodelist_txyflagof(std::string_view flags) {
  for (const std::string_view flag : nodelist_flags(flags)) {
    if (flag.size() == 3 && flag.front() == 'T') return flag;
  }
  return std::nullopt;
}
