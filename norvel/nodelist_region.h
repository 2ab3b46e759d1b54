// The region of a system: the Region line above its net in its nodelist.
//
// A nodelist lists each zone as a Zone line, then its regions, each a
// Region line followed by the nets of the region, each a Host line
// followed by its systems.  The systems between a Region line and the next
// Host line form the region's own net, zone:region.  A net listed after
// the Zone line and before any Region line of the zone belongs to no
// region.  The index keeps each of these lines as the record of
// zone:net/0, in the order of the list.
#ifndef NORVEL_NODELIST_REGION_H
#define NORVEL_NODELIST_REGION_H

#include <map>
#include <utility>

#include "norvel/nodelist_index.h"

// The region of each net of one nodelist that has one: (zone, net) to the
// region's number.
using nodelist_regionmap = std::map<std::pair<int, int>, int>;

// Reads the regions of the nodelist open at `handle` (mode 0) into
// `*regions`: the records of zone:net/0 in the order of the index, each
// line's keyword read from the list.  Returns 0, or -1 after a message when
// the index or a line cannot be read (`*regions` then holds what was read
// before).
[[nodiscard]] int nodelist_readregions(nodelist_handle *handle, nodelist_regionmap *regions);

// The region of the net of `zone` and `net` in `regions`, or 0 for none.
[[nodiscard]] int nodelist_regionof(const nodelist_regionmap &regions, int zone, int net);

#endif  // NORVEL_NODELIST_REGION_H
