// Nodelists and their index files.
#include "norvel/nodelist.h"

#include "norvel/logger.h"

#define NV_MODULE "norvel/nodelist"

// ---- index file ----------------------------------------------------------


// ---- lookup --------------------------------------------------------------

