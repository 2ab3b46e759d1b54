// Miscellaneous helpers: allocation, byte order, usage, masks.
#include "norvel/u_misc.h"

#include "norvel/logger.h"

#define NV_MODULE "norvel/u_misc"

// ---- allocation ----------------------------------------------------------


// ---- byte order ----------------------------------------------------------


// ---- usage ---------------------------------------------------------------


// ---- masks ---------------------------------------------------------------

