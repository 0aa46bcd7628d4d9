// The row engine of the neighbourhood filters: written in place over any
// split, every window reads the rows as they were before the call. Each
// ring runs a rule that weights every row of its window differently, so a
// row read after it was overwritten, or from the wrong slot, shows.
#include "core/Parallel.h"
#include "filters/RowEngine.h"
#include "platform/PictraPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace pictra;

namespace {

// Every stripe as short as a row, on the threads asked for.
struct Split {
    int before = PictraGetThreadCount();
    explicit Split(int threads) {
        SetParallelMinimumWork(0);
        PictraSetThreadCount(threads);
    }
    ~Split() {
        SetParallelMinimumWork(-1);
        PictraSetThreadCount(before);
    }
};

// height rows of width bytes, stride apart (a few bytes of padding that
// nothing may touch), stored top down (step > 0) or bottom up.
struct Picture {
    int width, height, stride;
    bool upward;
    std::vector<unsigned char> bytes;
    Picture(int w, int h, bool up) : width(w), height(h), stride(w + 3), upward(up), bytes(size_t(stride) * h) {
        uint32_t v = uint32_t(w * 131 + h * 7 + up);
        for (unsigned char &b : bytes) b = static_cast<unsigned char>((v = v * 1103515245u + 12345u) >> 24);
    }
    unsigned char *Row(int64_t y) { return bytes.data() + (upward ? height - 1 - y : y) * stride; }
    int64_t Step() const { return upward ? -stride : stride; }
    rows::Source Source() { return {Row(0), Step(), height, size_t(width)}; }
};

// Byte x of the result of output row y, from its window rows[k] = source
// row y - above + k (null outside the picture).
unsigned char Rule(const unsigned char *const *rows, int taps, int x) {
    unsigned v = 17;
    for (int k = 0; k < taps; ++k) v = v * 31 + (rows[k] ? rows[k][x] : 200u) * unsigned(k + 1);
    return static_cast<unsigned char>(v ^ (v >> 8));
}

// The rule over an untouched copy: what every split must give.
std::vector<unsigned char> Expected(Picture p, int64_t first, int64_t last, int above, int below, int x0, int n) {
    Picture out = p;
    std::vector<const unsigned char *> window(size_t(above + below + 1));
    for (int64_t y = first; y < last; ++y) {
        for (int k = 0; k <= above + below; ++k) {
            const int64_t r = y - above + k;
            window[size_t(k)] = r >= 0 && r < p.height ? p.Row(r) : nullptr;
        }
        for (int x = 0; x < n; ++x) out.Row(y)[x0 + x] = Rule(window.data(), above + below + 1, x0 + x);
    }
    return out.bytes;
}

std::string Where(int threads, int above, int below, int height, bool up) {
    return "threads " + std::to_string(threads) + ", above " + std::to_string(above) + ", below " +
           std::to_string(below) + ", height " + std::to_string(height) + (up ? ", bottom up" : "");
}

// Margins 0 to 3 above and below, pictures of 1 to 12 interior rows (so a
// stripe count from 1 to 12, stripes shorter than the margins), both
// directions of storage, on one thread and on four.
template <class Check>
void EveryPlan(Check check) {
    for (int threads : {1, 4})
        for (int above = 0; above <= 3; ++above)
            for (int below = 0; below <= 3; ++below)
                for (int rows = 1; rows <= 12; ++rows)
                    for (bool up : {false, true}) {
                        const Split split(threads);
                        check(threads, above, below, rows, up);
                    }
}

TEST(RowEngine, PendingResultsLandOnceNoLaterWindowReadsTheirRow) {
    EveryPlan([](int threads, int above, int below, int rows, bool up) {
        // Results of the interior columns of the interior rows, in place
        // and into another picture.
        for (bool inPlace : {true, false}) {
            Picture p(37, above + rows + below, up), out = p;
            const int x0 = 2, n = p.width - 4;
            const std::vector<unsigned char> want = Expected(p, above, above + rows, above, below, x0, n);
            Picture &target = inPlace ? p : out;
            rows::StripePlan plan;
            ASSERT_TRUE(plan.Make(p.Source(), above, above + rows, above, below, inPlace, 1));
            if (threads > 1 && PICTRA_THREADS) {
                ASSERT_EQ(plan.count, rows);
            }
            // In place, the rows around each boundary b, [b - above, b + below),
            // are read from copies whatever order the stripes run in.
            for (int s = 1; inPlace && s < plan.count; ++s)
                for (int64_t y = std::max<int64_t>(0, plan.Begin(s) - above); y < plan.Begin(s) + below; ++y)
                    EXPECT_NE(plan.Row(y), p.Row(y)) << "row " << y << ", " << Where(threads, above, below, p.height, up);
            rows::Arena arena;
            const rows::Target to{target.Row(0), target.Step(), x0, size_t(n)};
            const bool done =
                rows::EachRow(plan, arena, 2048, to, [&](int, int64_t, const unsigned char *const *window, unsigned char *o) {
                    for (int x = 0; x < n; ++x) o[x] = Rule(window, above + below + 1, x0 + x);
                });
            ASSERT_TRUE(done);
            EXPECT_EQ(target.bytes, want) << Where(threads, above, below, p.height, up) << (inPlace ? "" : ", another picture");
            if (!inPlace) {
                EXPECT_EQ(p.bytes, Picture(37, above + rows + below, up).bytes);
            }
        }
    });
}

// Rows made ahead of the results, as the morphology takes them: every row
// of the picture is an output row, windows reach past its edges, the ring
// keys source rows and the results go straight into place.
TEST(RowEngine, SourceRowsTakenAheadServeResultsWrittenInPlace) {
    EveryPlan([](int threads, int above, int below, int rows, bool up) {
        Picture p(29, rows, up);
        const std::vector<unsigned char> want = Expected(p, 0, rows, above, below, 0, p.width);
        rows::StripePlan plan;
        ASSERT_TRUE(plan.Make(p.Source(), 0, rows, above, below, true, 1));
        rows::Arena arena;
        const int ring = arena.Add(above + below + 1, size_t(p.width), 2560);
        rows::StripeRows<const unsigned char *> windows;
        ASSERT_TRUE(arena.Make(plan.count, p.Row(0)) && windows.Make(plan.count, above + below + 1, nullptr));
        plan.Run([&](int s, int64_t first, int64_t last) {
            rows::Ahead copies(arena.At(s, ring), arena.Pitch(ring), above + below + 1, std::max<int64_t>(0, first - above));
            for (int64_t y = first; y < last; ++y) {
                copies.Reach(std::min<int64_t>(rows - 1, y + below), [&](int64_t r, unsigned char *slot) {
                    std::memcpy(slot, plan.Row(r), size_t(p.width));
                });
                for (int k = 0; k <= above + below; ++k) {
                    const int64_t r = y - above + k;
                    windows[s][k] = r >= 0 && r < rows ? copies.Slot(r) : nullptr;
                }
                for (int x = 0; x < p.width; ++x) p.Row(y)[x] = Rule(windows[s], above + below + 1, x);
            }
        });
        EXPECT_EQ(p.bytes, want) << Where(threads, above, below, rows, up);
    });
}

// Rows made ahead as the medians and column sums make them: one derived row
// for each output row, made `above` rows ahead of its result.
TEST(RowEngine, OutputRowsMadeAheadServeResultsWrittenInPlace) {
    EveryPlan([](int threads, int above, int below, int rows, bool up) {
        Picture p(41, above + rows + below, up);
        const int taps = above + below + 1;
        const std::vector<unsigned char> want = Expected(p, above, above + rows, above, below, 0, p.width);
        rows::StripePlan plan;
        ASSERT_TRUE(plan.Make(p.Source(), above, above + rows, above, below, true, 1));
        rows::Arena arena;
        const int ring = arena.Add(above + 1, size_t(p.width), 2048);
        rows::StripeRows<const unsigned char *> windows;
        ASSERT_TRUE(arena.Make(plan.count, p.Row(0)) && windows.Make(plan.count, taps, nullptr));
        plan.Run([&](int s, int64_t first, int64_t last) {
            rows::Ahead made(arena.At(s, ring), arena.Pitch(ring), above + 1, first);
            for (int64_t y = first; y < last; ++y) {
                made.Reach(std::min(y + above, last - 1), [&](int64_t r, unsigned char *slot) {
                    for (int k = 0; k < taps; ++k) windows[s][k] = plan.Row(r - above + k);
                    for (int x = 0; x < p.width; ++x) slot[x] = Rule(windows[s], taps, x);
                });
                std::memcpy(p.Row(y), made.Slot(y), size_t(p.width));
            }
        });
        EXPECT_EQ(p.bytes, want) << Where(threads, above, below, p.height, up);
    });
}

// Each region starts where it was asked, modulo 4096, from the image rows,
// and no row of one region or stripe reaches another's.
TEST(RowEngine, ArenaRegionsSitWhereAskedAndApart) {
    const std::vector<unsigned char> image(5000);
    const struct {
        int64_t rows;
        size_t bytes, gap;
    } regions[] = {{3, 100, 1024}, {1, 4096, 2560}, {2, 5000, 0}};
    rows::Arena arena;
    for (const auto &r : regions) arena.Add(r.rows, r.bytes, r.gap);
    const int stripes = 3;
    ASSERT_TRUE(arena.Make(stripes, image.data() + 7));
    for (int s = 0; s < stripes; ++s) arena.Fill(s, 0);
    for (int s = 0; s < stripes; ++s)
        for (int k = 0; k < 3; ++k) {
            unsigned char *at = arena.At(s, k);
            EXPECT_EQ((uintptr_t(at) - uintptr_t(image.data() + 7)) % 4096, regions[k].gap);
            EXPECT_GE(arena.Pitch(k), regions[k].bytes + 64);
            // Bytes already taken by a region before this one.
            int64_t shared = 0;
            for (int64_t r = 0; r < regions[k].rows; ++r)
                for (size_t x = 0; x < regions[k].bytes; ++x) {
                    unsigned char &b = at[r * int64_t(arena.Pitch(k)) + int64_t(x)];
                    shared += b != 0;
                    b = static_cast<unsigned char>(1 + s * 3 + k);
                }
            EXPECT_EQ(shared, 0) << "stripe " << s << ", region " << k;
        }
}

// An arena asked for more regions than it holds is refused, not overrun.
TEST(RowEngine, ArenaRefusesRegionsBeyondItsLast) {
    const unsigned char image[1] = {};
    rows::Arena arena;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(arena.Add(1, 10, 0), k);
    ASSERT_TRUE(arena.Make(2, image));
    rows::Arena more;
    for (int k = 0; k < 5; ++k) more.Add(1, 10, 0);
    EXPECT_FALSE(more.Make(2, image));
}

// Memory refused before the run leaves the picture as it was.
TEST(RowEngine, RefusedMemoryWritesNothing) {
    const Split split(4);
    Picture p(33, 20, false);
    const std::vector<unsigned char> before = p.bytes;
    rows::StripePlan plan;
    ASSERT_TRUE(plan.Make(p.Source(), 1, 19, 1, 1, true, 1));
    FailAllocations(-1);
    rows::Arena arena;
    const bool done = rows::EachRow(plan, arena, 2048, rows::Target{p.Row(0), p.Step(), 0, 33},
                                    [&](int, int64_t, const unsigned char *const *, unsigned char *o) { o[0] = 1; });
    FailAllocations(0);
    EXPECT_FALSE(done);
    EXPECT_EQ(p.bytes, before);
}

}  // namespace
