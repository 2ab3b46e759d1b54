#include "norvel/u_misc.h"

#include <gtest/gtest.h>

#include "tests/testutil.h"

// ---- allocation, byte order, usage ----------------------------------------


// ---- masks ---------------------------------------------------------------

