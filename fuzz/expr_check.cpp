// The condition check of the fuzz targets that link the configuration store:
// an expression of even length holds, one of odd length does not, so that
// an input reaches both the selected and the skipped entries.
#include <cstring>

#include "norvel/conf_get.h"

bool expr_check(const cval_entry *entry) { return std::strlen(entry->expr) % 2 == 0; }
