// The names of nodelists as a set gives them (nodelist_set.h), from a
// configuration or a command line.  A name stands for one fixed file, or,
// with the wildcards '*' and '?' in its last component, for the newest of
// a series of weekly lists in its directory: "NODELIST.*" stands for
// NODELIST.362 until NODELIST.003 arrives.  The compiler builds the newest
// list's index and removes the older ones'; the lookup reads the newest list
// whose index is valid, so that it goes on through the previous week's list
// until the new one is compiled.
#ifndef NORVEL_NODELIST_NAME_H
#define NORVEL_NODELIST_NAME_H

#include <string>
#include <vector>

#include "norvel/nodelist_index.h"

// The nodelists that the configured `name` stands for, newest first, each
// as a name to hand to nodelist_open() with the same `directory`.
//
// A name without wildcards stands for itself, whether or not the file
// exists, and may name a symbolic link.  A wildcard name stands for the
// names of its directory that match its last component, ignoring case
// (strcasemask()), names ending in ".index" never.  When any of them has an
// extension of exactly three digits, a day number as weekly lists are named,
// only those count: the packed list, the difference files and the archives
// that come with the weekly list do not.  That rule goes by the names alone,
// so that a directory full of other names costs no look at each file.  Of
// the names left, the regular files are the matches; a symbolic link is
// passed over and left alone, with the message "nodelist \"%s\" is a
// symbolic link; passed over".  The newest is the one modified last; of
// equal times, the name that sorts last.
//
// The process keeps what a read of a directory gave for a name, and reads
// the directory again only once it has changed, so that a program that
// looks up many systems reads it once; a directory changed in the last two
// seconds is read on every call, since a change within the same tick of
// its clock might leave its time as it was.  A link is named once for each
// read.
//
// Returns 0 with at least one name, or -1 after a message when nothing
// matches ("no nodelist matches \"%s\" in \"%s\"" with the pattern and the
// directory), when the directory cannot be read, or when the paths cannot
// be made (nodelist_makepaths()).  Names in messages are escaped
// (string_escape_text()).
[[nodiscard]] int nodelist_matches(const char *directory, const char *name,
                                   std::vector<std::string> *names);

// The names that the wildcard name `name` matches in its directory that a
// week's packed full list may have (an extension of a letter and two
// digits, NODELIST.Z16 for NODELIST.016; difference files are named so
// too), regular files only, newest first; none for a name without
// wildcards.  Returns 0, or -1 after a message when the directory cannot be
// read or the paths cannot be made.
[[nodiscard]] int nodelist_packedmatches(const char *directory, const char *name,
                                         std::vector<std::string> *names);

// Removes the index of the nodelist `name` (relative to the set's
// directory unless absolute), an older list of a series whose newest list
// has a valid index, with the message "removed index \"%s\" of older
// nodelist \"%s\"".  No other file is touched: what stands at the index
// path is removed only when it is a regular file and no nodelist that `set`
// guards (nodelist_isconfigured()).  An index that does not exist, or that
// another list of the set still reads (that of a nodelist it names, or of
// the newest match of a wildcard name), is left in silence.  A list that
// the choice of the list in use `passed_over` (nodelist_choice.h), though
// newer by its file time, is no wildcard name's list in use, as every name
// chooses alike: only a list of the set that names it keeps its index.
// Returns 0, or -1 after a message when the index is not removed.
[[nodiscard]] int nodelist_removeindex(const nodelist_set &set, const char *name,
                                       bool passed_over = false);

#endif  // NORVEL_NODELIST_NAME_H
