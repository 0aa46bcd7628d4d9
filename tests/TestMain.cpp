// The test programs' main: PICTRA_TEST_THREADS=n runs the whole program with
// PictraSetThreadCount(n), so that every test and the results lock run with
// the operations split over n threads (0: every core). Unset: the library's
// default, one thread.
#include "image/Pictra.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (const char *n = std::getenv("PICTRA_TEST_THREADS"); n && *n) PictraSetThreadCount(std::atoi(n));
    return RUN_ALL_TESTS();
}
