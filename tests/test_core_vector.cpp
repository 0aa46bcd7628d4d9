// The hand-written vector kernels of core/Vector.cpp against the plain
// formulas they stand for, over every row length around their vector
// widths. Each row sits at the very end of its own allocation, so that a
// read or write past it shows under the sanitizers.
#include "core/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

TEST(CoreVector, MapRowIsTheTableLookup) {
    std::mt19937 rng(5);
    unsigned char table[256];
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 256; ++i) table[i] = k == 0 ? static_cast<unsigned char>(255 - i) : static_cast<unsigned char>(rng());
        for (int64_t n = 0; n <= 100; ++n) {
            std::unique_ptr<unsigned char[]> row(new unsigned char[size_t(n ? n : 1)]);
            std::vector<unsigned char> expected(static_cast<size_t>(n));
            for (int64_t i = 0; i < n; ++i) {
                row[i] = static_cast<unsigned char>(k == 2 ? i : rng());  // every byte value turns up
                expected[size_t(i)] = table[row[i]];
            }
            pictra::MapRow(row.get(), n, table);
            for (int64_t i = 0; i < n; ++i) ASSERT_EQ(row[i], expected[size_t(i)]) << "length " << n << ", byte " << i;
        }
    }
    // Every byte value through one row.
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i) all[size_t(i)] = static_cast<unsigned char>(i);
    pictra::MapRow(all.data(), 256, table);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(all[size_t(i)], table[i]) << i;
}

// The luminance weights of the grey conversion: 0.299f, 0.587f and 0.114f
// are whole multiples of 2^-27, split at bit 12.
pictra::GreyWeights Luminance() {
    const uint32_t red = uint32_t(std::ldexp(double(0.299f), 27)), green = uint32_t(std::ldexp(double(0.587f), 27)),
                   blue = uint32_t(std::ldexp(double(0.114f), 27));
    return pictra::GreyWeights{red >> 12, green >> 12, blue >> 12, red & 4095, green & 4095, blue & 4095};
}

TEST(CoreVector, GreyPixels24MatchesTheIntegerFormula) {
    const pictra::GreyWeights w = Luminance();
    std::mt19937 rng(9);
    for (int width = 0; width <= 40; ++width) {
        const size_t bytes = 3 * size_t(width);
        std::unique_ptr<unsigned char[]> row(new unsigned char[bytes ? bytes : 1]);
        std::vector<unsigned char> before(bytes);
        for (size_t i = 0; i < bytes; ++i) row[i] = before[i] = static_cast<unsigned char>(rng());
        const int done = pictra::GreyPixels24(row.get(), width, w);
        ASSERT_GE(done, 0);
        ASSERT_LE(done, width);
        for (int x = 0; x < width; ++x) {
            const unsigned char *p = &before[3 * size_t(x)];
            const uint32_t high = p[0] * w.highBlue + p[1] * w.highGreen + p[2] * w.highRed;
            const uint32_t low = p[0] * w.lowBlue + p[1] * w.lowGreen + p[2] * w.lowRed;
            const unsigned char level = static_cast<unsigned char>((high + (low >> 12)) >> 15);
            for (int c = 0; c < 3; ++c) {
                // The pixels it did carry the level; the rest are untouched.
                const unsigned char want = x < done ? level : p[c];
                ASSERT_EQ(row[3 * size_t(x) + size_t(c)], want) << "width " << width << ", pixel " << x;
            }
        }
    }
}

}  // namespace
