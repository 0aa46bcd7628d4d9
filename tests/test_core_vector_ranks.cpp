// The window-rank kernels of core/vector/Ranks.h against their scalar references
// on every instruction set the build compiled that this processor runs:
// rows of every width 0 ... 200 at offsets 0 ... 3 from an aligned start,
// of random bytes and of a few levels only (ties are where a comparator
// network goes wrong). Every input and output ends at the end of its own
// allocation, so that a read or write past it shows under the sanitizers;
// the gaps between planes are checked to stay as they were.
#include "core/vector/Ranks.h"
#include "VectorTestUtil.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Rng = std::mt19937;
using vectortest::OnEveryTarget;
using vectortest::Row;

using Bytes = Row<unsigned char>;

// Bytes of 256 levels, or of 3 (runs of equal values in every window).
struct Levels {
    const char *name;
    unsigned count;
};
const Levels kLevels[] = {{"every level", 256}, {"three levels", 3}};

void Fill(Rng &rng, unsigned levels, unsigned char *p, int64_t n) {
    for (int64_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(levels == 256 ? rng() : 126 + rng() % levels);
}

// side source rows of width bytes, each its own allocation.
struct SourceRows {
    std::vector<Bytes> rows;
    std::vector<const unsigned char *> pointers;
    SourceRows(Rng &rng, unsigned levels, int side, int64_t width, int offset) {
        for (int k = 0; k < side; ++k) {
            rows.emplace_back(width, offset);
            Fill(rng, levels, rows.back().get(), width);
            pointers.push_back(rows.back().get());
        }
    }
};

// side planes of width bytes, a gap of a few marked bytes between them; the
// last ends at the allocation's end.
constexpr int kGap = 5;
constexpr unsigned char kMark = 0xA5;
int64_t Stride(int64_t width) { return width + kGap; }
Bytes Planes(int side, int64_t width, int offset) {
    const int64_t bytes = (side - 1) * Stride(width) + width;
    Bytes planes(bytes, offset);
    for (int64_t i = 0; i < bytes; ++i) planes.get()[i] = kMark;
    return planes;
}

void ExpectSame(const std::vector<unsigned char> &want, const unsigned char *got) {
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(int(want[i]), int(got[i])) << "byte " << i;
}

struct RankCase {
    const char *name;
    std::function<void(Rng &, unsigned levels, int64_t width, int offset)> check;
};

void CheckSort(int side, Rng &rng, unsigned levels, int64_t width, int offset) {
    SourceRows src(rng, levels, side, width, offset);
    Bytes want = Planes(side, width, offset), got = Planes(side, width, offset);
    pictra::plain::SortColumns(src.pointers.data(), side, want.get(), Stride(width), width);
    pictra::SortColumns(src.pointers.data(), side, got.get(), Stride(width), width);
    ExpectSame(want.copy(), got.get());
}

void CheckMedian(int side, Rng &rng, unsigned levels, int64_t width, int offset) {
    SourceRows src(rng, levels, side, width, offset);
    Bytes planes = Planes(side, width, offset);
    pictra::plain::SortColumns(src.pointers.data(), side, planes.get(), Stride(width), width);
    const int64_t n = width >= side ? width - side + 1 : 0;
    Bytes want(n, offset), got(n, offset);
    pictra::plain::MedianWindows(planes.get(), side, Stride(width), width, want.get());
    pictra::MedianWindows(planes.get(), side, Stride(width), width, got.get());
    ExpectSame(want.copy(), got.get());
}

void CheckLocalMaxima(Rng &rng, unsigned levels, int64_t width, int offset) {
    SourceRows src(rng, levels, 3, width, offset);
    const int64_t n = width >= 3 ? width - 3 + 1 : 0;
    Bytes columns(width, offset), want(n, offset), got(n, offset);
    // The floor at, below and above the levels of the few-level rows, and at the ends.
    static const unsigned char floors[] = {0, 20, 126, 127, 128, 254, 255};
    const unsigned char floor = floors[rng() % sizeof floors];
    pictra::plain::LocalMaxima(src.pointers.data(), width, floor, columns.get(), want.get());
    pictra::LocalMaxima(src.pointers.data(), width, floor, columns.get(), got.get());
    SCOPED_TRACE("floor " + std::to_string(floor));
    ExpectSame(want.copy(), got.get());
}

const RankCase kRanks[] = {
    {"SortColumns 3", [](Rng &r, unsigned l, int64_t w, int o) { CheckSort(3, r, l, w, o); }},
    {"SortColumns 5", [](Rng &r, unsigned l, int64_t w, int o) { CheckSort(5, r, l, w, o); }},
    {"MedianWindows 3", [](Rng &r, unsigned l, int64_t w, int o) { CheckMedian(3, r, l, w, o); }},
    {"MedianWindows 5", [](Rng &r, unsigned l, int64_t w, int o) { CheckMedian(5, r, l, w, o); }},
    {"LocalMaxima", CheckLocalMaxima},
};

TEST(CoreVectorRanks, EveryKernelMatchesItsReferenceOnEveryTarget) {
    OnEveryTarget([](const char *target) {
        for (const RankCase &k : kRanks)
            for (const Levels &levels : kLevels) {
                Rng rng(11);
                for (int64_t width = 0; width <= 200; ++width)
                    for (int offset = 0; offset < 4; ++offset) {
                        SCOPED_TRACE(std::string(target) + " " + k.name + ", " + levels.name + ", width " +
                                     std::to_string(width) + ", offset " + std::to_string(offset));
                        k.check(rng, levels.count, width, offset);
                        if (::testing::Test::HasFatalFailure()) return;
                    }
            }
    });
}

// The references themselves on windows whose ranks are known: the values of
// each window are a permutation of 0 ... side * side - 1, so the median is
// side * side / 2 wherever the window sits.
TEST(CoreVectorRanks, MediansOfPermutedWindows) {
    for (int side : {3, 5}) {
        SCOPED_TRACE("side " + std::to_string(side));
        const int width = 40;
        // Row k, column c holds k * side + (c % side), with the columns' order
        // within each row shuffled by a rotation that differs per row.
        std::vector<std::vector<unsigned char>> rows(static_cast<size_t>(side), std::vector<unsigned char>(width));
        std::vector<const unsigned char *> pointers;
        for (int k = 0; k < side; ++k) {
            for (int c = 0; c < width; ++c) rows[k][c] = static_cast<unsigned char>(((side - 1 - k) * side) + (c + k) % side);
            pointers.push_back(rows[k].data());
        }
        std::vector<unsigned char> planes(size_t(side * width)), out(size_t(width - side + 1), 0);
        pictra::SortColumns(pointers.data(), side, planes.data(), width, width);
        pictra::MedianWindows(planes.data(), side, width, width, out.data());
        for (size_t x = 0; x < out.size(); ++x) ASSERT_EQ(out[x], side * side / 2) << "window " << x;
    }
}

}  // namespace
