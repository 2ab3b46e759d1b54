// For tests only: a handle made on streams of the test's own, for driving
// the failures of reads and writes that no real file gives on demand.
// Programs never include this header.
#ifndef NORVEL_NODELIST_INDEX_TESTING_H
#define NORVEL_NODELIST_INDEX_TESTING_H

#include <cstdio>

struct nodelist_handle;

// A handle that reads or writes `index` (as a handle for reading: no new
// index is put in place) and reads `nodelist`, named by the two paths in
// messages.  nodelist_close() closes both streams and frees it.
[[nodiscard]] nodelist_handle *nodelist_handleon(std::FILE *index, std::FILE *nodelist,
                                                 const char *index_path, const char *nodelist_path);

// Frees a handle of nodelist_handleon() and closes nothing.
void nodelist_freehandle(nodelist_handle *handle);

#endif  // NORVEL_NODELIST_INDEX_TESTING_H
