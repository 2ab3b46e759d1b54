// Nodelists and their index files, as one header for the callers that use
// all of it: the keywords of nodelist lines, the index file and its
// handle, the parse of a system's line, the lookup and the walks through
// the indexes, and the nodelists of the configuration.
#ifndef NORVEL_NODELIST_H
#define NORVEL_NODELIST_H

#include "norvel/nodelist_conf.h"
#include "norvel/nodelist_index.h"
#include "norvel/nodelist_keyword.h"
#include "norvel/nodelist_lookup.h"
#include "norvel/nodelist_node.h"

#endif  // NORVEL_NODELIST_H
