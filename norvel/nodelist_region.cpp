// The region of a system: the Region line above its net.
#include "norvel/nodelist_region.h"

#include <array>
#include <cstring>

#include "norvel/logger.h"
#include "norvel/nodelist_keyword.h"
#include "norvel/nodelist_lookup.h"
#include "norvel/u_ftn.h"

#define NV_MODULE "norvel/nodelist_region"

int nodelist_readregions(nodelist_handle *handle, nodelist_regionmap *regions) {
  NV_ASSERT(handle != nullptr && regions != nullptr);
  ftn_addr coordinators{};
  coordinators.zone = FTN_WILDCARD;
  coordinators.net = FTN_WILDCARD;
  // The zone whose Region line was read last, and its number; 0 while the
  // lines read since the last Zone line are in no region.
  int zone = -1;
  int region = 0;
  bool read = true;
  std::array<char, NODELIST_LINE_SIZE> line{};
  const int scanned = nodelist_scanindex(handle, coordinators, [&](const index_record &record) {
    if (nodelist_getstr(handle, record.offset, line.data(), line.size()) != 0) {
      read = false;
      return false;
    }
    const char *comma = std::strchr(line.data(), ',');
    const std::string_view keyword(line.data(), comma ? static_cast<std::size_t>(comma - line.data())
                                                      : std::strlen(line.data()));
    switch (nodelist_findkeyword(keyword)) {
      case NL_KEYWORD_ZONE:
        zone = record.zone;
        region = 0;
        break;
      case NL_KEYWORD_REGION:
        zone = record.zone;
        region = record.net;
        (*regions)[{record.zone, record.net}] = region;
        break;
      case NL_KEYWORD_HOST:
        if (region != 0 && record.zone == zone) (*regions)[{record.zone, record.net}] = region;
        break;
      default:
        break;
    }
    return true;
  });
  return scanned == 0 && read ? 0 : -1;
}

int nodelist_regionof(const nodelist_regionmap &regions, int zone, int net) {
  const auto at = regions.find({zone, net});
  return at == regions.end() ? 0 : at->second;
}
