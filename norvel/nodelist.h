// Nodelists and their index files.
#ifndef NORVEL_NODELIST_H
#define NORVEL_NODELIST_H

// ---- index file ----------------------------------------------------------


// ---- lookup --------------------------------------------------------------


#endif  // NORVEL_NODELIST_H
