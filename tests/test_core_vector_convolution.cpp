// The 16-bit convolution sums of kernels of any size against their scalar
// references, on every instruction set the build compiled that this
// processor runs; the references against sums taken in 64 bits. Each row
// ends at the very end of its own allocation, so that a read or write past
// it shows under the sanitizers.
#include "core/vector/Convolution.h"
#include "VectorTestUtil.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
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

// size source rows of n bytes each.
struct Rows {
    std::vector<Row<unsigned char>> blocks;
    std::vector<const unsigned char *> pointers;
    Rows(Rng &rng, int size, int64_t n, int offset) {
        for (int t = 0; t < size; ++t) {
            blocks.emplace_back(n, (offset + t) % 4);
            // Mostly bytes near the top, where sums wrap soonest.
            for (int64_t i = 0; i < n; ++i)
                blocks.back().get()[i] = static_cast<unsigned char>(rng() % 3 ? 255 - rng() % 8 : rng());
        }
        for (auto &b : blocks) pointers.push_back(b.get());
    }
};

// Weights of every kind: 0, small of both signs, near the 16-bit limits (so
// that sums wrap), and beyond them (only their low 16 bits count).
std::vector<int> RandomWeights(Rng &rng, int count) {
    std::vector<int> w(static_cast<size_t>(count));
    for (int &x : w) {
        switch (rng() % 6) {
        case 0: x = 0; break;
        case 1: x = int(rng() % 65536) - 32768; break;
        case 2: x = (int(rng() % 5) - 2) * 65536 + int(rng() % 3); break;
        default: x = int(rng() % 41) - 20; break;
        }
    }
    return w;
}

// The low 16 bits of a sum taken in 64 bits, as a signed number.
int16_t Low16(int64_t s) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(s) & 0xFFFF)); }
int64_t Weight16(int w) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(w) & 0xFFFF)); }

// Sizes of one term, of whole vectors of terms, of the catalogue's and past
// them, and of more non-zero terms than one batch of the kernels holds.
const int kSizes[] = {1, 2, 4, 7, 9, 13};

TEST(CoreVectorConvolution, WindowSumsMatchTheReferenceOnEveryTarget) {
    OnEveryTarget([](const char *target) {
        Rng rng(3);
        for (int size : kSizes)
            for (int64_t n = 0; n <= 200; n += (n < 70 ? 1 : 13))
                for (int offset = 0; offset < 4; ++offset) {
                    SCOPED_TRACE(std::string(target) + ", size " + std::to_string(size) + ", length " +
                                 std::to_string(n) + ", offset " + std::to_string(offset));
                    const Rows rows(rng, size, n + size - 1, offset);
                    const auto w = RandomWeights(rng, size * size);
                    std::vector<int16_t> want(static_cast<size_t>(n));
                    Row<int16_t> got(n, 2 * (offset & 1));
                    pictra::plain::WindowSums16(rows.pointers.data(), w.data(), size, n, want.data());
                    pictra::WindowSums16(rows.pointers.data(), w.data(), size, n, got.get());
                    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(want[size_t(i)], got.get()[i]) << "sum " << i;
                }
    });
}

TEST(CoreVectorConvolution, SeparatedSumsMatchTheReferenceOnEveryTarget) {
    OnEveryTarget([](const char *target) {
        Rng rng(5);
        for (int size : kSizes)
            for (int64_t n = 0; n <= 200; n += (n < 70 ? 1 : 13))
                for (int offset = 0; offset < 4; ++offset) {
                    SCOPED_TRACE(std::string(target) + ", size " + std::to_string(size) + ", length " +
                                 std::to_string(n) + ", offset " + std::to_string(offset));
                    const int64_t span = n + size - 1;
                    const Rows rows(rng, size, span, offset);
                    const auto column = RandomWeights(rng, size), row = RandomWeights(rng, size);
                    std::vector<int16_t> wantColumns(static_cast<size_t>(span)), want(static_cast<size_t>(n));
                    Row<int16_t> gotColumns(span, 2 * (offset >> 1)), got(n, 2 * (offset & 1));
                    pictra::plain::SeparatedSums16(rows.pointers.data(), column.data(), row.data(), size, n,
                                                   wantColumns.data(), want.data());
                    pictra::SeparatedSums16(rows.pointers.data(), column.data(), row.data(), size, n, gotColumns.get(),
                                            got.get());
                    for (int64_t i = 0; i < span; ++i)
                        ASSERT_EQ(wantColumns[size_t(i)], gotColumns.get()[i]) << "column sum " << i;
                    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(want[size_t(i)], got.get()[i]) << "sum " << i;
                }
    });
}

// The references: sums in 64 bits of the weights' low 16 bits, cut to 16
// bits; a separated kernel gives its product's window sums, wrapping or not.
TEST(CoreVectorConvolution, ReferencesWrapAsSixtyFourBitSumsCutToSixteen) {
    Rng rng(11);
    for (int size : {0, 1, 3, 7, 9}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const int64_t n = 37;
        const Rows rows(rng, size, n + size - 1, 1);
        const auto column = RandomWeights(rng, size), row = RandomWeights(rng, size);
        std::vector<int> product(static_cast<size_t>(size * size));
        for (int t = 0; t < size; ++t)
            for (int l = 0; l < size; ++l)
                product[size_t(t * size + l)] = int(Weight16(column[size_t(t)]) * Weight16(row[size_t(l)]));
        std::vector<int16_t> window(size_t(n), 1), columns(size_t(n + size), 1), separated(size_t(n), 1);
        pictra::plain::WindowSums16(rows.pointers.data(), product.data(), size, n, window.data());
        pictra::plain::SeparatedSums16(rows.pointers.data(), column.data(), row.data(), size, n, columns.data(),
                                       separated.data());
        for (int64_t i = 0; i < n; ++i) {
            int64_t s = 0;
            for (int t = 0; t < size; ++t)
                for (int l = 0; l < size; ++l) s += int64_t(product[size_t(t * size + l)]) * rows.pointers[size_t(t)][i + l];
            ASSERT_EQ(Low16(s), window[size_t(i)]) << "window sum " << i;
            ASSERT_EQ(Low16(s), separated[size_t(i)]) << "separated sum " << i;
        }
    }
    // One term at the limits: 32767 * 255 = 127 * 65536 + 32513.
    const unsigned char top[1] = {255};
    const unsigned char *one[1] = {top};
    const int w = 32767;
    int16_t s = 0;
    pictra::plain::WindowSums16(one, &w, 1, 1, &s);
    EXPECT_EQ(s, 32513);
    const int w2 = -32768;
    pictra::plain::WindowSums16(one, &w2, 1, 1, &s);
    EXPECT_EQ(s, -32768);  // -32768 * 255 = -128 * 65536 + 32768
}

}  // namespace
