// Helpers of the colour tests.
#ifndef PICTRA_COLOUR_TEST_UTIL_H
#define PICTRA_COLOUR_TEST_UTIL_H

#include "TestUtil.h"

#include <algorithm>
#include <cstring>

namespace colourtest {

// Header, palette and rows as one byte string, for comparing whole images.
using testutil::Dib;

}  // namespace colourtest

#endif
