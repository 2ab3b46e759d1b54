// The nodelists that a run reads, as the layers below the configuration
// take them: a directory for relative names, the lists in the order they
// are consulted, each with its address mask, and the names no index may
// ever be written over.  nodelist_configured() (nodelist_conf.h) makes the
// set of the configuration; nodelist_oneset() (nodelist_one.h) the set of
// one nodelist named on the command line.  A plain value: the names are
// the caller's, and must outlive the set.
#ifndef NORVEL_NODELIST_SET_H
#define NORVEL_NODELIST_SET_H

#include <vector>

#include "norvel/u_ftn.h"

// One nodelist of a set: its name (a file name, relative to the set's
// directory unless it begins with '/', or a wildcard name that stands for
// the newest of a directory's weekly lists: nodelist_name.h) and the mask of
// the addresses it lists, which a compilation also starts its context from.
struct nodelist_source {
  const char *name;
  ftn_addr mask;
};

struct nodelist_set {
  // What relative names follow, ending in '/'; null when there is none
  // (a relative name is then refused), "" for the current directory.
  const char *directory = nullptr;
  // The nodelists in the order they are consulted.
  std::vector<nodelist_source> lists;
  // The names of every nodelist that an index must never be written over
  // or removed in place of (of the configuration, also the lines that a
  // condition leaves out), relative to `directory` as above.
  std::vector<const char *> guarded;
  // How a list without a valid index is read: false, it is passed over
  // after its message (the mailer's way: the index is the lookup's truth
  // and nvindex keeps it); true, its text is read straight, in silence,
  // and no index is written.
  bool read_text = false;
};

#endif  // NORVEL_NODELIST_SET_H
