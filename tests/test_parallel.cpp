// Operations split over threads give the bytes of one thread; a program that
// never asks for threads gets none; the split keeps working after fork.
#include "TestUtil.h"
#include "core/Parallel.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using testutil::Dib;
using testutil::GreyRamp;
using testutil::Random;

namespace {

// A grey image of the given depth with noisy pixels, a ramp palette.
CPictra Grey(int w, int h, int bits, unsigned seed = 3) {
    const std::vector<RGBQUAD> ramp = GreyRamp(bits);
    CPictra img(nullptr, ramp.data(), w, h, bits);
    // Only the pixel values are taken from the random picture; the palette stays the ramp given to
    // the constructor.
    CPictra noise = Random(w, h, bits, seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.fnPIC_SetPixel(x, y, noise.fnPIC_GetPixel(x, y));
    return img;
}

// Mostly one value with blobs, so that morphology and smoothing of binary
// images have something to do.
CPictra Blobs(int w, int h) {
    const std::vector<RGBQUAD> ramp = GreyRamp(1);
    // The first term gives blocks 5 wide and 3 high, one in four along each row of blocks; the
    // second adds scattered pixels. Pixel (0, 0) lies in a block and is 0, (5, 0) is 1, and (8, 1)
    // is 0 by the second term alone, since 8 % 7 is 1, with all its neighbours 1.
    return testutil::Make(w, h, 1, [](int x, int y) { return ((x / 5 + y / 3) % 4 == 0 || (x * y) % 7 == 1) ? 0u : 1u; },
                          ramp.data());
}

// Picture and operation are kept apart so that one case can be run again on a new picture for each
// size and thread count.
struct Case {
    const char *name;
    std::function<CPictra(int, int)> picture;
    // Runs the operation; its code and any other results it gives.
    std::function<std::vector<int>(CPictra &)> run;
};

// Lets operations with a single code share the result type of those that give several values.
std::vector<int> Code(int code) { return {code}; }

// These wrappers fix the depth and seed and have one common type. That lets them stand together in
// the braced lists of Cases(), where Grey itself, with its four parameters, would not fit.
CPictra Grey8(int w, int h) { return Grey(w, h, 8); }
CPictra Grey4(int w, int h) { return Grey(w, h, 4); }
CPictra Colour(int w, int h) { return Random(w, h, 24, 5); }
CPictra Indexed8(int w, int h) { return Random(w, h, 8, 7); }

unsigned char g_flat3[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
// Fifteen values, read as 5 x 3 in one case and as 3 x 5 in another; the product of the two sides
// must stay 15.
unsigned char g_bumpy[15] = {0, 3, 0, 9, 1, 7, 0, 2, 5, 1, 0, 4, 2, 0, 1};
unsigned char g_cross[15] = {1, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1};
// Filled when Cases() first runs. The cases refer to this global array itself, not to a copy, so
// it has to keep its values for as long as they are used.
int g_kernel7[49];
int g_kernel4[16] = {1, -2, 3, 0, 2, 5, -1, 1, 0, 1, 4, -3, 2, 2, 1, -1};

// Builds the table on the first call and hands out the same one afterwards. The order at its head
// matters: WorksInAForkedChild picks its case by index.
const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = [] {
        // Spreads the values over -4 to 6, so the kernel has both signs: i = 0 gives -4, i = 1
        // gives 37 % 11 - 4 = 0 and i = 2 gives 4.
        for (int i = 0; i < 49; ++i) g_kernel7[i] = (i * 37) % 11 - 4;
        std::vector<Case> c;
        // Nineteen types with three modes make the first 57 entries, at index position * 3 + mode.
        // A type inserted before 20 would shift the entry used by the fork test. The lambdas copy
        // type and mode, because the loop variables are gone by the time they run.
        for (int type : {16, 17, 20, 21, 22, 0, 5, 12, 15, 26, 31, 36, 39, 27, 30, 33, 18, 19, 40})
            for (int mode : {0, 1, 2})
                c.push_back({"filters", Grey8, [=](CPictra &i) { return Code(i.fnPIC_Filters(type, mode)); }});
        for (int mode : {0, 1, 2}) {
            c.push_back({"convolution 7", Grey8, [=](CPictra &i) { return Code(i.fnPIC_Convolution(g_kernel7, 7, 3, mode)); }});
            c.push_back({"convolution 4", Grey8, [=](CPictra &i) { return Code(i.fnPIC_Convolution(g_kernel4, 4, -2, mode)); }});
        }
        c.push_back({"emboss", Grey8, [](CPictra &i) { return Code(i.fnPIC_Emboss(3)); }});
        for (int op = 0; op <= 6; ++op) {
            c.push_back({"morphology flat", Grey8, [=](CPictra &i) { return Code(i.fnPIC_Morphological(op, g_flat3, 3, 3, 1, 1)); }});
            c.push_back({"morphology bumpy", Grey8, [=](CPictra &i) { return Code(i.fnPIC_Morphological(op, g_bumpy, 5, 3, 1, 2)); }});
            c.push_back({"morphology 4-bit", Grey4, [=](CPictra &i) { return Code(i.fnPIC_Morphological(op, g_bumpy, 3, 5, 2, 0)); }});
            c.push_back({"morphology binary", Blobs, [=](CPictra &i) { return Code(i.fnPIC_Morphological(op, g_cross, 3, 5, 1, 3)); }});
        }
        c.push_back({"binary smoothing", Blobs, [](CPictra &i) { return Code(i.fnPIC_BinarySmoothing({1, 1, 1, 1, 1, 1})); }});
        // Outcomes are compared, not success. An operation that refuses one of these depths still
        // makes a valid case, as long as its code and the bytes it leaves are the same for every
        // thread count.
        for (auto make : {Grey8, Grey4, Colour, Indexed8}) {
            for (int mode : {0, 1}) {
                c.push_back({"rotation", make, [=](CPictra &i) { return Code(i.fnPIC_Rotation(mode, 33.3)); }});
                c.push_back({"rotation 3 angles", make, [=](CPictra &i) { return Code(i.fnPIC_Rotation(mode, 20.0, -35.0, 12.5)); }});
                c.push_back({"flip", make, [=](CPictra &i) { return Code(i.fnPIC_Flip(mode)); }});
                c.push_back({"grey", make, [=](CPictra &i) { return Code(i.fnPIC_ColorToGray(mode)); }});
            }
            c.push_back({"scaling up", make, [](CPictra &i) { return Code(i.fnPIC_Scaling(1.7, 1.3)); }});
            c.push_back({"scaling down", make, [](CPictra &i) { return Code(i.fnPIC_Scaling(0.45, 0.7)); }});
            for (int target = 0; target < 4; ++target)
                c.push_back({"depth", make, [=](CPictra &i) { return Code(i.fnPIC_ChangeColorDepth(target)); }});
            // The histogram goes to a buffer and not into the image, so comparing the picture's
            // bytes would miss it. The 1024 counters become the results, with the return code in
            // the extra last place. The vector starts at zero, so places left unwritten compare
            // equal.
            c.push_back({"histogram", make, [](CPictra &i) {
                             std::vector<int> h(1025);
                             h[1024] = i.fnPIC_GetHistogram(h.data(), 100);
                             return h;
                         }});
            for (int rounding = 0; rounding < 3; ++rounding)
                c.push_back({"equalise", make, [=](CPictra &i) { return Code(i.fnPIC_EqualizeHistogram(rounding)); }});
            c.push_back({"negative", make, [](CPictra &i) { return Code(i.fnPIC_Negative()); }});
            c.push_back({"brightness", make, [](CPictra &i) { return Code(i.fnPIC_Brightness(23)); }});
            c.push_back({"translation", make, [](CPictra &i) { return Code(i.fnPIC_Translation(0, -7, 5)); }});
            c.push_back({"arithmetic", make, [](CPictra &i) {
                             // Three columns narrower and two rows taller than the first image: 64
                             // x 31 against 67 x 29. Neither image contains the other, so the
                             // edges of both come into play.
                             CPictra other = Grey(i.fnPIC_GetColumns() - 3, i.fnPIC_GetRows() + 2, 8, 11);
                             std::vector<int> codes;
                             // The six operations run one after another on the same image, each
                             // starting from the result of the one before. The code of each step
                             // is kept, but only the final bytes.
                             for (int op = 0; op <= 5; ++op) codes.push_back(i.fnPIC_Arithmetic(op, &other));
                             return codes;
                         }});
        }
        c.push_back({"negative blue", Colour, [](CPictra &i) { return Code(i.fnPIC_Negative({0, 0, 0, 1})); }});
        c.push_back({"linear", Grey8, [](CPictra &i) { return Code(i.fnPIC_GrayScaleLinealTransform(30, 200, 10, 250, {1, 0, 0, 0})); }});
        for (int type = 0; type <= 6; ++type)
            c.push_back({"contrast", Grey8, [=](CPictra &i) { return Code(i.fnPIC_Contrast(type, 0.6f)); }});
        c.push_back({"balance", Colour, [](CPictra &i) { return Code(i.fnPIC_Balance(10, -20, 30)); }});
        c.push_back({"threshold", Grey8, [](CPictra &i) { return Code(i.fnPIC_Threshold(100, 3, 250)); }});
        for (int selector : {-3, -2, -1, 90})
            for (int out = 0; out < 4; ++out)
                c.push_back({"adaptive threshold", Grey8, [=](CPictra &i) { return Code(i.fnPIC_AdaptiveLocalThreshold(5, 7, selector, out)); }});
        // Single-pixel blocks; one block row, split between its blocks; one
        // block column, with the remainders.
        for (auto blocks : {std::pair<int, int>{1, 1}, {29, 4}, {6, 33}})
            for (int out : {0, 2})
                c.push_back({"adaptive threshold blocks", Grey8, [=](CPictra &i) {
                                 // The pair is rows, then columns. A height of 29 takes all the
                                 // rows of the 67 x 29 picture. A width of 33 takes all the
                                 // columns of the 33 x 70 one, whose 70 rows hold eleven blocks of
                                 // 6 with 4 rows left over.
                                 return Code(i.fnPIC_AdaptiveLocalThreshold(blocks.first, blocks.second, -1, out));
                             }});
        for (auto make : {Grey8, Grey4})
            for (int mode : {0, 1})
                c.push_back({"slicing", make, [=](CPictra &i) { return Code(i.fnPIC_GrayLevelSlicing(mode, 3, 9, 15, 0)); }});
        c.push_back({"logic", Blobs, [](CPictra &i) {
                         CPictra other = Blobs(i.fnPIC_GetColumns() + 5, i.fnPIC_GetRows() - 2);
                         // Blobs depends only on x and y, so without the flip both images would
                         // agree wherever they overlap, and the logic operations would have little
                         // to tell apart.
                         other.fnPIC_Flip(0);
                         std::vector<int> codes;
                         for (int op = 0; op <= 5; ++op) codes.push_back(i.fnPIC_Logic(op, &other));
                         return codes;
                     }});
        c.push_back({"mosaic", Grey8, [](CPictra &i) { return Code(i.fnPIC_Mosaic(3, 4)); }});
        c.push_back({"bitplane", Grey8, [](CPictra &i) { return Code(i.fnPIC_Bitplane(5)); }});
        for (auto make : {Grey8, Grey4, Blobs})
            c.push_back({"pseudo colour", make, [](CPictra &i) { return Code(i.fnPIC_PseudoColor()); }});
        // Sequential by definition: the generator's sequence and the growth
        // order stay those of one thread.
        auto seeded = [](std::function<int(CPictra &)> run) {
            // run is copied into the returned lambda, which outlives this call.
            return [run](CPictra &i) {
                // Seeded right before each run, so the run with one thread and those with more
                // draw the same numbers. A seed set once for the whole table would give each run a
                // different part of the sequence.
                PictraSetRandomSeed(17);
                const int code = run(i);
                // Put back before returning, so the fixed seed does not reach later cases or
                // tests.
                PictraUseTimeSeed();
                return Code(code);
            };
        };
        c.push_back({"noise", Grey8, seeded([](CPictra &i) { return i.fnPIC_AddNoise(0, 1, -30, 30, 0, 255, 1); })});
        c.push_back({"impulses", Grey8, seeded([](CPictra &i) { return i.fnPIC_AddNoise(0, 0, 0, 255, 0, 255, 500); })});
        c.push_back({"random rays", Grey8, seeded([](CPictra &i) { return i.fnPIC_Hoover(0, 10, 12, 1); })});
        c.push_back({"region growing", Grey8, [](CPictra &i) { return Code(i.fnPIC_RegionGrowing(5, 6, 1, 0, 90, 222)); }});
        return c;
    }();
    return cases;
}

// Everything a run can answer with: the values it returned and the picture it left. Both have to
// match, and comparing vectors also compares their lengths.
struct Outcome {
    std::vector<int> results;
    std::vector<unsigned char> dib;
    bool operator==(const Outcome &o) const { return results == o.results && dib == o.dib; }
};

// The picture is built anew each time, so no run sees what an earlier one did to it. Its bytes are
// read after the operation, since the operation works in place.
Outcome Apply(const Case &c, int w, int h) {
    CPictra img = c.picture(w, h);
    Outcome o;
    o.results = c.run(img);
    o.dib = Dib(img);
    return o;
}

// Restores the thread count and the split the test program started with.
struct SplitEverything {
    // Initialised before the constructor's body and before the test sets a count, so it holds the
    // count found on entry.
    int before = PictraGetThreadCount();
    // With a least work of 0 even the small test pictures are split. Under the usual limit they
    // could run on one thread, and the comparison would prove nothing.
    SplitEverything() { pictra::SetParallelMinimumWork(0); }
    // Also runs when an ASSERT leaves the test early, so the settings do not leak into the next
    // test.
    ~SplitEverything() {
        pictra::SetParallelMinimumWork(-1);
        PictraSetThreadCount(before);
    }
};

TEST(Parallel, EveryThreadCountGivesTheBytesOfOne) {
    // It needs a name: an unnamed temporary would be destroyed at the end of this statement and
    // undo the setting at once.
    const SplitEverything split;
    // Odd sizes; stripes of two rows, shorter than the tallest windows.
    const int sizes[][2] = {{67, 29}, {33, 70}};
    for (const Case &c : Cases()) {
        for (const auto &size : sizes) {
            // The reference is made for each case and size, with the count back at 1 after the
            // previous round ended on 0.
            PictraSetThreadCount(1);
            const Outcome one = Apply(c, size[0], size[1]);
            // A count of 0 leaves the choice to the library.
            for (int n : {2, 7, 0}) {
                PictraSetThreadCount(n);
                // Compared inside EXPECT_TRUE, so a failure prints the case, size and count below,
                // not thousands of bytes.
                EXPECT_TRUE(Apply(c, size[0], size[1]) == one)
                    << c.name << " on " << size[0] << " x " << size[1] << " with " << n << " threads";
            }
        }
    }
}

TEST(Parallel, MoreThreadsThanCoresRunQuietlyAndAlike) {
    // oneTBB starts no more workers than cores and says so on standard
    // error when asked for more: a library must not.
    const SplitEverything split;
    // many is copied before the filter changes one, so both start from the same pixels.
    CPictra one = testutil::Random(301, 97, 8, 4), many = one;
    PictraSetThreadCount(1);
    ASSERT_EQ(one.fnPIC_Filters(20, 1), 0);
    PictraSetThreadCount(256);
    ::testing::internal::CaptureStderr();
    // The code is only stored here and checked once the capture has ended. A failing ASSERT in
    // between would leave the test with standard error still captured.
    const int code = many.fnPIC_Filters(20, 1);
    const std::string said = ::testing::internal::GetCapturedStderr();
    PictraSetThreadCount(1);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(said, "");
    EXPECT_EQ(testutil::Dib(many), testutil::Dib(one));
}

TEST(Parallel, TheCountIsKeptAsSet) {
    const SplitEverything split;
    PictraSetThreadCount(3);
    // Both branches have to compile in either build, as this is an ordinary if and not a
    // preprocessor one.
    if (!PICTRA_THREADS) {
        // Built without threads: accepted, and one thread used.
        EXPECT_EQ(PictraGetThreadCount(), 1);
        EXPECT_EQ(pictra::StripesFor(10000, 10000), 1);
        return;
    }
    EXPECT_EQ(PictraGetThreadCount(), 3);
    // Counts are brought into the range 1 to 256 rather than refused: 5000 becomes 256 and -5
    // becomes 1.
    PictraSetThreadCount(5000);
    EXPECT_EQ(PictraGetThreadCount(), 256);
    PictraSetThreadCount(-5);
    EXPECT_EQ(PictraGetThreadCount(), 1);
    PictraSetThreadCount(0);
    EXPECT_GE(PictraGetThreadCount(), 1);
    // The least work is 0 here, so it is the single item that prevents a split, however large the
    // second number. Two lines down it is the count of 1, with plenty to share out.
    EXPECT_EQ(pictra::StripesFor(1, 1000000), 1);
    PictraSetThreadCount(1);
    EXPECT_EQ(pictra::StripesFor(10000, 10000), 1);
}

// Linux keeps one entry per thread in this folder, next to "." and "..". If the folder cannot be
// opened the result is 0, so a comparison with 1 fails instead of passing unnoticed.
int Threads() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Every operation once, on pictures large enough to split, with the count
// never set: the process keeps its one thread. It runs in a fresh program
// (this one, without PICTRA_TEST_THREADS), where no earlier test has set
// the count or started threads.
TEST(Parallel, NoThreadUnlessAsked) {
    // The variable tells the two roles apart. Without it this process only starts the program
    // again and judges its exit status; with it the checks below run. It also keeps the new
    // program from starting another in turn.
    if (!std::getenv("PICTRA_PARALLEL_FRESH")) {
        // Made before the fork, so it names the parent's program file. The parent waits for the
        // child, so the path stays valid for execl.
        const std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Changed after the fork, so the parent's environment keeps its values.
            unsetenv("PICTRA_TEST_THREADS");
            setenv("PICTRA_PARALLEL_FRESH", "1", 1);
            // The argument list is variadic and ends at a null pointer, hence the cast: the
            // terminator must be passed as a pointer. The filter limits the new program to this
            // test.
            execl(self.c_str(), self.c_str(), "--gtest_filter=Parallel.NoThreadUnlessAsked", static_cast<char *>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and buffers inherited
            // from the parent, and the non-zero status makes the parent's check fail.
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit status, so WIFEXITED is asked first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return;
    }
    // The starting point has to be one thread, or the count at the end would mean nothing.
    // SplitEverything is absent on purpose: its destructor sets the count, and this test is about
    // never setting it.
    ASSERT_EQ(Threads(), 1);
    EXPECT_EQ(PictraGetThreadCount(), 1);
    for (const Case &c : Cases()) Apply(c, 1031, 1021);  // above the least work split even for a byte map
    EXPECT_EQ(Threads(), 1);
}

// A child forked after the threads ran splits its work again and gets the
// same bytes.
TEST(Parallel, WorksInAForkedChild) {
    const SplitEverything split;
    PictraSetThreadCount(4);
    // Position 2 in the list of filter types is 20; with three modes per type, 2 * 3 + 1 = 7 is
    // that type with mode 1.
    const Case &gauss = Cases()[2 * 3 + 1];  // the Gaussian, clamped
    // Run before the fork, so the threads have already been used. A forked child inherits the
    // memory but only the thread that called fork, so workers it believes it has no longer exist.
    const Outcome parent = Apply(gauss, 301, 203);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of the alarm signal ends the child, and WIFEXITED is then false in
        // the parent.
        alarm(30);  // a hang fails the test instead of stopping the suite
        PictraSetThreadCount(4);
        // The comparison travels as the exit status, because a failure recorded by the test
        // library in the child would not reach the parent.
        _exit(Apply(gauss, 301, 203) == parent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent has to go on splitting its work after the fork as well.
    EXPECT_TRUE(Apply(gauss, 301, 203) == parent);
}

}  // namespace
