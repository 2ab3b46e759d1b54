// Configured nodelist names.  A `nodelist` value names one fixed file, or,
// with the wildcards '*' and '?' in its last component, the newest of a
// series of weekly lists in its directory: "NODELIST.*" stands for
// NODELIST.362 until NODELIST.003 arrives.  The compiler builds the newest
// list's index and removes the older ones'; the lookup reads the newest list
// whose index is valid, so that it goes on through the previous week's list
// until the new one is compiled.
#ifndef NORVEL_NODELIST_NAME_H
#define NORVEL_NODELIST_NAME_H

#include <string>
#include <vector>

#include "norvel/nodelist_index.h"

// True when the last component of `name` (after its last '/') holds '*'
// or '?'.
[[nodiscard]] bool nodelist_iswildcard(const char *name);

// The nodelists that the configured `name` stands for, newest first, each
// as a name to hand to nodelist_open() with the same `directory`.
//
// A name without wildcards stands for itself, whether or not the file
// exists.  A wildcard name stands for the regular files of its directory
// whose names match its last component, ignoring case (strcasemask()),
// names ending in ".index" never.  When any of them has an extension of
// exactly three digits, a day number as weekly lists are named, only those
// count: the packed list, the difference files and the archives that come
// with the weekly list do not.  The newest is the one modified last; of
// equal times, the name that sorts last.
//
// Returns 0 with at least one name, or -1 after a message when nothing
// matches ("no nodelist matches \"%s\" in \"%s\"" with the pattern and the
// directory), when the directory cannot be read, or when the paths cannot
// be made (nodelist_makepaths()).
[[nodiscard]] int nodelist_matches(const char *directory, const char *name,
                                   std::vector<std::string> *names);

// Removes the index of the nodelist `name`, an older list of a series
// whose newest list has a valid index, with the message "removed index
// \"%s\" of older nodelist \"%s\"".  No other file is touched: what stands
// at the index path is removed only when it is a regular file and no
// nodelist of the configuration (nodelist_isconfigured()).  An index that
// does not exist is left in silence.  Returns 0, or -1 after a message when
// the index is not removed.
[[nodiscard]] int nodelist_removeindex(const char *directory, const char *name);

#endif  // NORVEL_NODELIST_NAME_H
