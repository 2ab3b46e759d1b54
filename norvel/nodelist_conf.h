// The nodelists of the configuration: the one module that maps the
// configuration's `nodelist_directory` and `nodelist` lines onto the set of
// nodelists that the layers below take as an argument (nodelist_set.h),
// and the lookups, walks and index removal for that set, as the mailer and
// the tools that read the configuration call them.  No other nodelist
// module reads the configuration.
#ifndef NORVEL_NODELIST_CONF_H
#define NORVEL_NODELIST_CONF_H

#include <cstddef>

#include "norvel/nodelist_index.h"
#include "norvel/nodelist_lookup.h"
#include "norvel/nodelist_set.h"
#include "norvel/nodelist_table.h"
#include "norvel/nodelist_walk.h"
#include "norvel/u_ftn.h"

// The set of the configuration read last: its nodelist_directory (null when
// it sets none), its `nodelist` lines that apply (those whose condition
// holds, in the file's order) with their masks, and the names of every
// `nodelist` line, conditional or not, as the names no index is written
// over.  The names are the configuration's: the set is valid until it is
// read again or released.
[[nodiscard]] nodelist_set nodelist_configured();

// The set a tool works on: with `named` (its -n FILE), the set of that one
// nodelist (nodelist_oneset()), read without any configuration; else the
// configuration at `config` (the built-in path when null) is read and its
// set taken (nodelist_configured()).  Returns false, after the reader's
// messages, when the configuration cannot be used.
[[nodiscard]] bool nodelist_toolset(const char *named, const char *config, nodelist_set *set);

// The table of the configured nodelists (nodelist_table.h), as
// nodelist_lookupstr() reads them.
[[nodiscard]] nodelist_table nodelist_configuredtable();

// The functions of the layers below, for the configured set.
[[nodiscard]] bool nodelist_isconfigured(const char *index_path);
[[nodiscard]] int nodelist_removeindex(const char *directory, const char *name,
                                       bool passed_over = false);
long nodelist_walkstr(ftn_addr mask, char *buffer, std::size_t size,
                      const nodelist_linevisitor &visit);
[[nodiscard]] int nodelist_lookupstr(char *buffer, std::size_t size, ftn_addr address);
[[nodiscard]] int nodelist_lookup(node_record *node, ftn_addr address);
long nodelist_walk(ftn_addr mask, const nodelist_nodevisitor &visit);
long nodelist_walk(ftn_addr mask, const nodelist_systemvisitor &visit);
long nodelist_search(ftn_addr mask, const char *pattern, const nodelist_nodevisitor &visit);
long nodelist_search(ftn_addr mask, const char *pattern, const nodelist_systemvisitor &visit);
long nodelist_searchby(ftn_addr mask, const nodelist_textmatcher &matches,
                       const nodelist_nodevisitor &visit);
long nodelist_searchby(ftn_addr mask, const nodelist_textmatcher &matches,
                       const nodelist_systemvisitor &visit);

#endif  // NORVEL_NODELIST_CONF_H
