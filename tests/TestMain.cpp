// The test programs' main: PICTRA_TEST_THREADS=n runs the whole program with
// PictraSetThreadCount(n), so that every test and the results lock run with
// the operations split over n threads (0: every core), small pictures too:
// the least work split is lowered to nothing, so the tests' pictures are cut
// into stripes of a few rows. Unset: the library's default, one thread.
#include "core/Parallel.h"
#include "image/Pictra.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (const char *n = std::getenv("PICTRA_TEST_THREADS"); n && *n) {
        PictraSetThreadCount(std::atoi(n));
        pictra::SetParallelMinimumWork(0);
    }
    return RUN_ALL_TESTS();
}
