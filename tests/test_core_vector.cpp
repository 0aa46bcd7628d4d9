// The dispatched vector kernels of core/vector/ against their scalar
// references, on every instruction set the build compiled that this
// processor runs, over random rows of every length 0 ... 200 at odd offsets
// from an aligned start. Each row ends at the very end of its own
// allocation, so that a read or write past it shows under the sanitizers.
#include "core/vector/Bytes.h"
#include "core/vector/Extremes.h"
#include "core/vector/Grey.h"
#include "core/vector/Geometry.h"
#include "core/vector/Convolution.h"
#include "VectorTestUtil.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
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

// The cast keeps the low bits of each draw, so bytes and 16-bit values cover their full range,
// negative ones included. Callers scale the offset by the element size, which keeps wider elements
// aligned to their own type.
template <class T>
Row<T> RandomRow(Rng &rng, int64_t count, int offset) {
    Row<T> row(count, offset);
    for (int64_t i = 0; i < count; ++i) row.get()[i] = static_cast<T>(rng());
    return row;
}

// The casts to int make a failure print numbers rather than characters, and lose nothing for the
// bytes and 16-bit values passed here. got must hold at least as many elements as want. A failed
// ASSERT leaves this helper only; the calling check runs on.
template <class T>
void ExpectSame(const std::vector<T> &want, const T *got) {
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(int(want[i]), int(got[i])) << "element " << i;
}

// The ranges are 16 random bits, 0 to 15, 0 to 2 and two independent flags. Braces evaluate their
// elements from left to right, so the draws keep their order and one seed gives the same quotient
// on each compiler.
pictra::ByteQuotient RandomQuotient(Rng &rng) {
    return pictra::ByteQuotient{static_cast<uint16_t>(rng()), int(rng() % 16), int(rng() % 3), bool(rng() & 1),
                                bool(rng() & 2)};
}

// Weights of a kernel: small, of both signs, some zero.
std::vector<int16_t> RandomWeights(Rng &rng, int count) {
    std::vector<int16_t> w(static_cast<size_t>(count));
    // A quarter of the draws are forced to 0; the others lie between -200 and 200. Five taps of
    // 200 * 255 reach 255000, beyond 16 bits, so kernel and reference must also agree on sums that
    // do not fit.
    for (auto &x : w) x = rng() % 4 == 0 ? 0 : static_cast<int16_t>(int(rng() % 401) - 200);
    return w;
}

// Side lengths of the tested kernels; 2 covers the even size, which has no middle element.
const int kSizes[] = {2, 3, 5};

// One call of check tests one row length at one offset and draws its data from the generator it is
// given. A length of 0 is among them, so a check must cope with empty rows.
struct KernelCase {
    const char *name;
    std::function<void(Rng &, int64_t n, int offset)> check;
};

// Each entry runs the reference on a plain vector and the dispatched kernel on a Row holding the
// same input, then compares the two. For kernels that work in place, the copy must be taken before
// either call. A new kernel joins the test by adding an entry.
const KernelCase kKernels[] = {
    {"MapRow",
     [](Rng &rng, int64_t n, int offset) {
         unsigned char table[256];
         for (auto &t : table) t = static_cast<unsigned char>(rng());
         auto row = RandomRow<unsigned char>(rng, n, offset);
         auto want = row.copy(n);
         pictra::plain::MapRow(want.data(), n, table);
         pictra::MapRow(row.get(), n, table);
         ExpectSame(want, row.get());
     }},
    {"CountBytes",
     [](Rng &rng, int64_t n, int offset) {
         // Counts add to what the tables hold; byte x goes to table x & 1.
         uint32_t want[2][256], got[2][256];
         // Both sides start from the same random counts, so a kernel that overwrote the tables
         // instead of adding to them would fail.
         for (int t = 0; t < 2; ++t)
             for (int v = 0; v < 256; ++v) want[t][v] = got[t][v] = static_cast<uint32_t>(rng() % 1000);
         // Runs of one value as well as mixed bytes.
         auto row = RandomRow<unsigned char>(rng, n, offset);
         // Masking to 0 ... 3 makes the same counter come up again and again within a few bytes,
         // which is where a kernel that gathers several increments at once could lose some.
         if (rng() & 1)
             for (int64_t x = 0; x < n; ++x) row.get()[x] = row.get()[x] & 3;
         // The expected counts are made right here by the plain rule; x & 1 sends even positions
         // to table 0 and odd ones to table 1.
         for (int64_t x = 0; x < n; ++x) ++want[x & 1][row.get()[x]];
         pictra::CountBytes(row.get(), n, got);
         for (int t = 0; t < 2; ++t)
             for (int v = 0; v < 256; ++v) ASSERT_EQ(want[t][v], got[t][v]) << "table " << t << ", byte " << v;
     }},
    {"ThresholdRow",
     [](Rng &rng, int64_t n, int offset) {
         // About a third of the draws are forced to 0 or 255. At 0 no byte is below the threshold,
         // and at 255 the value 255 alone is not below it.
         const unsigned char t = static_cast<unsigned char>(rng() % 3 == 0 ? (rng() & 1) * 255 : rng());
         const unsigned char below = static_cast<unsigned char>(rng()), above = static_cast<unsigned char>(rng());
         auto row = RandomRow<unsigned char>(rng, n, offset);
         auto want = row.copy(n);
         pictra::plain::ThresholdRow(want.data(), n, t, below, above);
         pictra::ThresholdRow(row.get(), n, t, below, above);
         ExpectSame(want, row.get());
     }},
    {"ReverseRow",
     [](Rng &rng, int64_t n, int offset) {
         auto row = RandomRow<unsigned char>(rng, n, offset);
         auto want = row.copy(n);
         pictra::plain::ReverseRow(want.data(), n);
         pictra::ReverseRow(row.get(), n);
         ExpectSame(want, row.get());
     }},
    {"AddSaturated",
     [](Rng &rng, int64_t n, int offset) {
         // For offsets 0 to 3, 3 - offset never equals offset, so the two rows are misaligned
         // against each other and a kernel cannot rely on aligning both at once.
         auto a = RandomRow<unsigned char>(rng, n, offset), b = RandomRow<unsigned char>(rng, n, 3 - offset);
         auto want = a.copy(n);
         pictra::plain::AddSaturated(want.data(), b.get(), n);
         pictra::AddSaturated(a.get(), b.get(), n);
         ExpectSame(want, a.get());
     }},
    {"SwapRows",
     [](Rng &rng, int64_t n, int offset) {
         auto a = RandomRow<unsigned char>(rng, n, offset), b = RandomRow<unsigned char>(rng, n, 3 - offset);
         // Both rows are written, so both need a copy beforehand and a comparison afterwards.
         auto wantA = a.copy(n), wantB = b.copy(n);
         pictra::plain::SwapRows(wantA.data(), wantB.data(), n);
         pictra::SwapRows(a.get(), b.get(), n);
         ExpectSame(wantA, a.get());
         ExpectSame(wantB, b.get());
     }},
    {"FoldRow",
     [](Rng &rng, int64_t n, int offset) {
         for (bool dilate : {true, false}) {
             // Zero is forced in about a third of the draws, because a random byte would seldom
             // hit it.
             const unsigned char s = static_cast<unsigned char>(rng() % 3 == 0 ? 0 : rng());
             // acc is both input and output: the source row is folded into what it already holds,
             // so the reference needs its starting bytes.
             auto acc = RandomRow<unsigned char>(rng, n, offset), src = RandomRow<unsigned char>(rng, n, 3 - offset);
             auto want = acc.copy(n);
             pictra::plain::FoldRow(want.data(), src.get(), n, s, dilate);
             pictra::FoldRow(acc.get(), src.get(), n, s, dilate);
             ExpectSame(want, acc.get());
         }
     }},
    {"RowExtremes",
     [](Rng &rng, int64_t n, int offset) {
         for (int taps : {1, 3, 7}) {
             const bool dilate = rng() & 1, finish = rng() & 2;
             const unsigned char first = static_cast<unsigned char>(rng()), s = static_cast<unsigned char>(rng());
             std::vector<Row<unsigned char>> rows;
             std::vector<const unsigned char *> pointers;
             for (int t = 0; t < taps; ++t) rows.push_back(RandomRow<unsigned char>(rng, n, (offset + t) % 4));
             // The pointers are collected in a second loop, after the vector has stopped growing,
             // since growth moves the Row objects.
             for (auto &r : rows) pointers.push_back(r.get());
             std::vector<unsigned char> want(static_cast<size_t>(n));
             Row<unsigned char> got(n, offset);
             pictra::plain::RowExtremes(want.data(), pointers.data(), taps, n, dilate, finish, first, s);
             pictra::RowExtremes(got.get(), pointers.data(), taps, n, dilate, finish, first, s);
             ExpectSame(want, got.get());
         }
     }},
    {"GreyPixels24",
     [](Rng &rng, int64_t n, int offset) {
         // The weights are fixed-point numbers scaled by 2^27. The float constants have few enough
         // bits that the scaled values are whole, so the conversion cuts nothing off.
         const uint32_t red = uint32_t(std::ldexp(double(0.299f), 27)), green = uint32_t(std::ldexp(double(0.587f), 27)),
                        blue = uint32_t(std::ldexp(double(0.114f), 27));
         // Each weight is split into the bits above the lowest 12 and those 12 themselves; high *
         // 4096 + low gives it back. For red the high part is 9797.
         const pictra::GreyWeights w{red >> 12, green >> 12, blue >> 12, red & 4095, green & 4095, blue & 4095};
         auto row = RandomRow<unsigned char>(rng, 3 * n, offset);
         const auto before = row.copy(3 * n);
         auto want = before;
         pictra::plain::GreyPixels(want.data(), 0, int(n), w);
         // The kernel may stop before the end of the row and returns how many pixels it finished.
         // With 16 of 20 done, bytes 0 to 47 must match the reference and 48 to 59 the original
         // row.
         const int done = pictra::GreyPixels24(row.get(), int(n), w);
         ASSERT_GE(done, 0);
         ASSERT_LE(done, n);
         // The pixels it did carry the level; the rest are untouched.
         for (int64_t i = 0; i < 3 * n; ++i)
             ASSERT_EQ(row.get()[i], i < 3 * done ? want[size_t(i)] : before[size_t(i)]) << "byte " << i;
     }},
    {"SourceOffsets",
     [](Rng &rng, int64_t n, int offset) {
         // A rotation by a random angle of a picture of random size, the
         // columns' products as the rotation makes them.
         std::uniform_real_distribution<double> angle(0.0, 6.3);
         const double a = angle(rng), c = std::cos(a), s = std::sin(a);
         // Widths and heights from 1 to 300 against row distances from -200 to 200 put source
         // points both inside and outside the picture.
         const double W = double(1 + rng() % 300), H = double(1 + rng() % 300), dy = double(int(rng() % 401) - 200);
         Row<double> dxc(n, 8 * (offset & 1)), dxs(n, 8 * (offset & 1));
         for (int64_t x = 0; x < n; ++x) {
             // Offsets 2 and 3 shift the columns by half a pixel: for n = 5, dx runs from -2 to 2
             // or from -1.5 to 2.5.
             const double dx = double(x) - double(n / 2) + (offset > 1 ? 0.5 : 0.0);
             dxc.get()[x] = dx * c, dxs.get()[x] = dx * s;
         }
         // The rounding expression takes the width up to a multiple of 4, as for padded rows: 13
         // becomes 16.
         const pictra::RotatedRow r{dy * s, dy * c, W / 2, H / 2, W, H, H - 1, double((int(W) + 3) & ~3), 1.0};
         std::vector<int32_t> want(static_cast<size_t>(n));
         Row<int32_t> got(n, 4 * offset);
         pictra::plain::SourceOffsets(dxc.get(), dxs.get(), n, r, want.data());
         pictra::SourceOffsets(dxc.get(), dxs.get(), n, r, got.get());
         for (int64_t i = 0; i < n; ++i) ASSERT_EQ(want[size_t(i)], got.get()[i]) << "element " << i;
     }},
    {"WeightedColumns16",
     [](Rng &rng, int64_t n, int offset) {
         for (int size : kSizes) {
             std::vector<Row<unsigned char>> rows;
             std::vector<const unsigned char *> pointers;
             for (int t = 0; t < size; ++t) rows.push_back(RandomRow<unsigned char>(rng, n, (offset + t) % 4));
             for (auto &r : rows) pointers.push_back(r.get());
             const auto w = RandomWeights(rng, size);
             std::vector<int16_t> want(static_cast<size_t>(n));
             Row<int16_t> got(n, 2 * offset);
             pictra::plain::WeightedColumns16(pointers.data(), w.data(), size, n, want.data());
             pictra::WeightedColumns16(pointers.data(), w.data(), size, n, got.get());
             ExpectSame(want, got.get());
         }
     }},
    {"Quotients16",
     [](Rng &rng, int64_t n, int offset) {
         const auto q = RandomQuotient(rng);
         auto sums = RandomRow<int16_t>(rng, n, 2 * offset);
         // The random sums would rarely hit the extremes, so they are planted. INT16_MIN matters
         // most: its magnitude 32768 does not fit a signed 16-bit lane, so a kernel that simply
         // negates it gets it wrong.
         if (n > 2) sums.get()[0] = INT16_MIN, sums.get()[1] = INT16_MAX, sums.get()[2] = 0;
         std::vector<unsigned char> want(static_cast<size_t>(n));
         Row<unsigned char> got(n, offset);
         pictra::plain::Quotients16(sums.get(), n, q, want.data());
         pictra::Quotients16(sums.get(), n, q, got.get());
         ExpectSame(want, got.get());
     }},
    {"RowQuotients16",
     [](Rng &rng, int64_t n, int offset) {
         for (int size : kSizes) {
             const auto q = RandomQuotient(rng);
             const auto w = RandomWeights(rng, size);
             // Each result reads size neighbouring elements, so n results need n + size - 1
             // inputs: 200 results at size 5 need 204. The row ends right there, and reading one
             // further leaves its allocation.
             auto column = RandomRow<int16_t>(rng, n + size - 1, 2 * offset);
             std::vector<unsigned char> want(static_cast<size_t>(n));
             Row<unsigned char> got(n, offset);
             pictra::plain::RowQuotients16(column.get(), w.data(), size, n, q, want.data());
             pictra::RowQuotients16(column.get(), w.data(), size, n, q, got.get());
             ExpectSame(want, got.get());
         }
     }},
    {"WindowQuotients16",
     [](Rng &rng, int64_t n, int offset) {
         for (int size : kSizes) {
             const auto q = RandomQuotient(rng);
             // This form takes one weight per cell of the window, so size rows go with size * size
             // weights, and each row is longer than the output by size - 1.
             const auto w = RandomWeights(rng, size * size);
             std::vector<Row<unsigned char>> rows;
             std::vector<const unsigned char *> pointers;
             for (int t = 0; t < size; ++t)
                 rows.push_back(RandomRow<unsigned char>(rng, n + size - 1, (offset + t) % 4));
             for (auto &r : rows) pointers.push_back(r.get());
             std::vector<unsigned char> want(static_cast<size_t>(n));
             Row<unsigned char> got(n, offset);
             pictra::plain::WindowQuotients16(pointers.data(), w.data(), size, n, q, want.data());
             pictra::WindowQuotients16(pointers.data(), w.data(), size, n, q, got.get());
             ExpectSame(want, got.get());
         }
     }},
};

TEST(CoreVector, EveryKernelMatchesItsReferenceOnEveryTarget) {
    OnEveryTarget([](const char *target) {
        for (const KernelCase &k : kKernels) {
            // A fresh generator per kernel keeps its data independent of the entries before it and
            // equal on every target, so a failure repeats even if the table changes.
            Rng rng(7);
            // A false result ends the loop for this target, so the kernels after the failing one
            // are not tried on it.
            if (!vectortest::EveryLengthAndOffset(std::string(target) + " " + k.name,
                                                  [&](int64_t n, int offset) { k.check(rng, n, offset); }))
                return;
        }
    });
}

// Every byte value through the table and the threshold, in one row long
// enough for every vector width.
TEST(CoreVector, EveryByteValueOnEveryTarget) {
    OnEveryTarget([](const char *target) {
        SCOPED_TRACE(target);
        unsigned char table[256], all[512];
        for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(255 - i);
        // The row holds 0 to 255 twice, so each value meets the kernel at two positions.
        for (int i = 0; i < 512; ++i) all[i] = static_cast<unsigned char>(i);
        pictra::MapRow(all, 512, table);
        for (int i = 0; i < 512; ++i) ASSERT_EQ(all[i], 255 - (i & 255)) << i;
        // The thresholds sit at both ends and at 128, where a signed byte comparison would go
        // wrong. The row is refilled for each one because the kernel overwrites it.
        for (int t : {0, 1, 128, 255}) {
            for (int i = 0; i < 512; ++i) all[i] = static_cast<unsigned char>(i);
            pictra::ThresholdRow(all, 512, static_cast<unsigned char>(t), 10, 20);
            for (int i = 0; i < 512; ++i) ASSERT_EQ(all[i], (i & 255) < t ? 10 : 20) << "threshold " << t << ", " << i;
        }
    });
}

// The whole row is one loop over the pixels: what the kernel leaves, the
// reference finishes from there.
TEST(CoreVector, GreyPixelsFinishesARowFromAnyPixel) {
    // The low parts include 4095, the largest 12-bit value, and 0, so carries out of the low part
    // are exercised.
    const pictra::GreyWeights w{1 << 10, 1 << 11, 1 << 9, 4095, 0, 17};
    std::vector<unsigned char> a(90), b;
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<unsigned char>(i * 37);
    b = a;
    pictra::plain::GreyPixels(a.data(), 0, 30, w);
    pictra::plain::GreyPixels(b.data(), 0, 11, w);
    // Pixel 11 begins at byte 33. The equal result shows that no state passes from one pixel to
    // the next, so the reference can take over wherever a kernel stopped.
    pictra::plain::GreyPixels(b.data(), 11, 30, w);
    EXPECT_EQ(a, b);
}

}  // namespace
