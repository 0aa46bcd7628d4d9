// Convolution, the filter catalogue and emboss, each against a plain
// per-pixel rule written here through the accessors.
#include "BmpBuilder.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

using testutil::Make;
using testutil::Pixels;

namespace {

using Kernel = std::vector<int>;

using testutil::Dib;

// The plain rule in picture coordinates (y from the top): weight (k, l)
// lies on pixel (x - half + l, y + half - k), so kernel row 0 is the lowest
// row of the window as seen. Sums in 128 bits; the stretch range starts at 0.
std::vector<unsigned> Reference(CPictra &img, const Kernel &kernel, int size, int divisor, int mode) {
    // For an odd or even side, half is size / 2 rounded down, so the border is half pixels wide on
    // all four sides. Size 2 gives half 1 and a window over x - 1..x and y..y + 1, while size 0
    // gives half 0 and makes the whole picture interior.
    const int w = img.fnPIC_GetColumns(), h = img.fnPIC_GetRows(), half = size / 2;
    // Starting from a copy keeps the border as it was, and writing only to this copy means that no
    // window reads an already changed pixel. With no interior the loops do not run and the copy
    // comes back unchanged.
    std::vector<unsigned> out = Pixels(img);
    std::vector<__int128> sums;
    // The range begins at 0 on both ends, so a uniform picture still has a width to stretch over.
    // Nine weights of 1 on value 25 give 0..225, not 225..225. Since low is never above 0 and high
    // never below it, one sum cannot move both.
    __int128 low = 0, high = 0;
    // The stretch needs the extremes of the whole interior before it can scale the first pixel, so
    // pass 0 collects the sums and pass 1 turns them into values. Both passes must visit pixels in
    // the same order, because n pairs them by position alone.
    for (int pass = 0; pass < 2; ++pass) {
        size_t n = 0;
        // Storage rows ascending = picture rows from the bottom.
        for (int y = h - 1 - half; y >= half; --y)
            for (int x = half; x < w - half; ++x) {
                if (pass == 0) {
                    __int128 s = 0;
                    for (int k = 0; k < size; ++k)
                        for (int l = 0; l < size; ++l)
                            s += __int128(kernel[size_t(k * size + l)]) * img.fnPIC_GetPixel(x - half + l, y + half - k);
                    sums.push_back(s);
                    if (s < low)
                        low = s;
                    else if (s > high)
                        high = s;
                    continue;
                }
                // The integer division truncates toward zero before the mode is applied, so -7 / 2
                // counts as -3. All three modes start from this quotient, never from the raw sum.
                const __int128 q = sums[n++] / divisor;
                __int128 v;
                if (mode == 0) {
                    // The ends are divided like the sums. A negative divisor swaps them, yet the
                    // result stays within 0..255: with low -10, high 20 and divisor -2, mn is 5
                    // and mx is -10, so the sum 20 has q = -10 and maps to 255.0 / -15 * -15 =
                    // 255.
                    const __int128 mn = low / divisor, mx = high / divisor;
                    // An empty range is caught before it becomes a division by zero and gives 0.
                    // Otherwise the scale factor is formed first and then multiplied, and the cast
                    // drops the fraction; another order of the floating-point steps could round to
                    // a different pixel value.
                    v = mx == mn ? 0 : __int128(255.0 / double(mx - mn) * double(q - mn));
                } else if (mode == 1) {
                    v = q > 255 ? 255 : (q < 0 ? 0 : q);
                } else {
                    // The sign is removed before the cap, so -300 becomes 255 here, where the
                    // clamping mode makes it 0.
                    v = q < 0 ? -q : q;
                    if (v > 255) v = 255;
                }
                out[size_t(y * w + x)] = unsigned(v);
            }
    }
    return out;
}

// Runs the convolution on a copy and checks it against the rule; header,
// palette and file name stay.
void ExpectConvolution(CPictra img, const Kernel &kernel, int size, int divisor, int mode) {
    // The trace names the parameters when a check fails deep inside the nested loops of the
    // callers. The test for an empty kernel keeps kernel[0] from being read when there is none.
    SCOPED_TRACE("size " + std::to_string(size) + " divisor " + std::to_string(divisor) + " mode " +
                 std::to_string(mode) + " kernel[0] " + std::to_string(kernel.empty() ? 0 : kernel[0]));
    // The expected pixels have to be taken first, since the convolution overwrites this same
    // image. The image came in by value, so a caller can hand over one picture many times and each
    // run starts from the original values.
    std::vector<unsigned> expected = Reference(img, kernel, size, divisor, mode);
    std::vector<unsigned char> before = Dib(img);
    // The call is given a non-const pointer, which the const parameter cannot supply, so a local
    // copy of the weights goes in.
    Kernel k = kernel;
    // A failed ASSERT returns from this helper only. The calling loop goes on with its next
    // combination.
    ASSERT_EQ(img.fnPIC_Convolution(k.data(), size, divisor, mode), 0);
    EXPECT_EQ(Pixels(img), expected);
    std::vector<unsigned char> after = Dib(img);
    ASSERT_EQ(after.size(), before.size());
    // The compared prefix is the 40-byte header plus 256 palette entries of 4 bytes. The helper
    // therefore expects an 8-bit image with a full palette; with a shorter one the prefix would
    // run into the pixel rows.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 40 + 1024, after.begin()));
    EXPECT_EQ(std::string(img.m_strFileName), "SIN_NOMBRE.RAW");
}

CPictra Grey8(int w, int h, unsigned seed) { return testutil::Random(w, h, 8, seed); }

CPictra Uniform8(int w, int h, unsigned v) {
    return Make(w, h, 8, [v](int, int) { return v; });
}

}  // namespace

// ---- convolution --------------------------------------------------------------

TEST(Convolution, KernelRowZeroIsTheLowestRowOfTheWindow) {
    // 3 x 3 picture, rows from the top: 1 2 3 / 4 5 6 / 7 8 9.
    CPictra img = Make(3, 3, 8, [](int x, int y) { return unsigned(1 + x + 3 * y); });
    // At the centre (1, 1) half is 1, so weight (0, 0) falls on pixel (1 - 1 + 0, 1 + 1 - 0) = (0,
    // 2), which holds 1 + 0 + 3 * 2 = 7. A kernel applied top row first would give 1 instead.
    Kernel k = {1, 0, 0, 0, 0, 0, 0, 0, 0};  // weight (0, 0) only
    ASSERT_EQ(img.fnPIC_Convolution(k.data(), 3, 1, 1), 0);
    // The centre takes the bottom-left pixel as seen; the border stays.
    EXPECT_EQ(Pixels(img), (std::vector<unsigned>{1, 2, 3, 4, 7, 6, 7, 8, 9}));

    CPictra two = Make(3, 3, 8, [](int x, int y) { return unsigned(1 + x + 3 * y); });
    // Weight (2, 2) falls on (1 - 1 + 2, 1 + 1 - 2) = (2, 0), which holds 3. Together with the
    // first half this fixes the direction of both rows and columns.
    Kernel last = {0, 0, 0, 0, 0, 0, 0, 0, 1};  // the last weight: top-right as seen
    ASSERT_EQ(two.fnPIC_Convolution(last.data(), 3, 1, 1), 0);
    EXPECT_EQ(two.fnPIC_GetPixel(1, 1), 3u);
}

TEST(Convolution, MatchesThePlainRule) {
    // The kernels are mostly asymmetric, so a mirrored or transposed window would show. The last
    // one has four more weights of 2^30 than of -2^30, which on bright pixels takes the sum far
    // past 32 bits.
    const std::vector<std::pair<int, Kernel>> kernels = {
        {3, {1, 2, 3, -4, 5, -6, 7, 0, -9}},                                  // asymmetric
        {2, {0, 1, -1, 0}},                                                   // even side
        {1, {-3}},
        {4, {1, -2, 3, 0, 0, 5, 0, -1, 2, 2, 2, 2, -7, 0, 1, 1}},
        {5, {1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, -4, 0, 9, 0, 0, 0, -5}},
        {3, {1000, -70000, 3, 0, 1, 0, 2, 2, 2}},                             // 32-bit sums
        {3, {1 << 30, 1 << 30, -(1 << 30), 1 << 30, 5, 1 << 30, 7, -8, 1 << 30}},  // beyond 32 bits
    };
    CPictra img = Grey8(13, 9, 7);
    for (const auto &[size, k] : kernels)
        for (int mode = 0; mode < 3; ++mode)
            for (int divisor : {1, 3, -2, 7, 100000}) ExpectConvolution(img, k, size, divisor, mode);
}

TEST(Convolution, LargeKernelOnALargerImage) {
    Kernel k(7 * 7);
    // The remainder is cast to int before 2 is taken off, because in size_t the subtraction would
    // wrap for remainders 0 and 1. The weights run from -2 to 2, except at i = 3, where 3 - 2 + 4
    // gives 5 and breaks the repeating pattern.
    for (size_t i = 0; i < k.size(); ++i) k[i] = int(i % 5) - 2 + int(i == 3) * 4;
    CPictra img = Grey8(70, 41, 3);
    for (int mode = 0; mode < 3; ++mode) ExpectConvolution(img, k, 7, 4, mode);
}

TEST(Convolution, SeparatedKernelsOnRowsOfManyPieces) {
    // Rows wider than the separated loop's pieces, with a ragged last piece,
    // on a picture tall enough that every row asks for the one after it.
    const std::vector<std::pair<int, Kernel>> kernels = {
        {3, {1, 2, 1, 2, 4, 2, 1, 2, 1}},
        {5, Kernel(25, 1)},
        {3, {-1, 0, 1, -2, 0, 2, -1, 0, 1}},
    };
    // The three kernels are each a column times a row, for example 1 2 1 by -1 0 1 for the last.
    // Six picture rows leave four interior rows for side 3 and two for side 5, so in both cases
    // one interior row follows another.
    CPictra img = Grey8(4611, 6, 5);
    for (const auto &[size, k] : kernels)
        for (int mode = 1; mode < 3; ++mode) ExpectConvolution(img, k, size, size == 5 ? 25 : 16, mode);
}

TEST(Convolution, ResultCodesInTheirOrder) {
    Kernel k(9, 1);
    CPictra colour = testutil::Random(5, 5, 24);
    // This call is wrong in three ways: 24 bits, divisor 0 and mode 9. The lowest code wins, so
    // the image is judged first; below, divisor 0 with mode 9 gives 2, which puts the divisor
    // before the mode.
    EXPECT_EQ(colour.fnPIC_Convolution(k.data(), 3, 0, 9), 1);
    CPictra four = testutil::Random(5, 5, 4);
    EXPECT_EQ(four.fnPIC_Convolution(k.data(), 3, 1, 1), 1);
    CPictra none(nullptr, nullptr, 5, 5, 16);  // no block
    EXPECT_EQ(none.fnPIC_Convolution(k.data(), 3, 1, 1), 1);

    CPictra img = Grey8(6, 6, 2);
    const testutil::Snapshot before(img);
    EXPECT_EQ(img.fnPIC_Convolution(k.data(), 3, 0, 9), 2);
    EXPECT_EQ(img.fnPIC_Convolution(k.data(), 3, 1, 3), 3);
    EXPECT_EQ(img.fnPIC_Convolution(k.data(), 3, 1, -1), 3);
    EXPECT_EQ(img.fnPIC_Convolution(k.data(), -1, 1, 1), 4);
    EXPECT_EQ(img.fnPIC_Convolution(k.data(), -2, 1, 1), 4);
    // A null kernel is refused because size 3 has weights to read. With size 0 there are none, and
    // the next test passes null and expects success.
    EXPECT_EQ(img.fnPIC_Convolution(nullptr, 3, 1, 1), 4);
    EXPECT_TRUE(before.Same(img));
}

TEST(Convolution, SizeZeroClearsTheWholeImage) {
    for (int mode = 0; mode < 3; ++mode) {
        CPictra img = Grey8(5, 4, 9);
        ASSERT_EQ(img.fnPIC_Convolution(nullptr, 0, 1, mode), 0);
        // Size 0 has no border, and a sum over no weights is 0. The value is then 0 in all three
        // modes, in mode 0 through the empty range.
        EXPECT_EQ(Pixels(img), std::vector<unsigned>(20, 0));
    }
}

TEST(Convolution, NoInteriorLeavesTheImage) {
    Kernel k(9, 1);
    // A side of 2 or less has no pixel with a neighbour on both sides. For width 2 the interior
    // would run from x = 1 up to but not including 2 - 1 = 1. The call still reports success.
    for (auto [w, h] : {std::pair{2, 9}, std::pair{9, 2}, std::pair{1, 1}}) {
        CPictra img = Grey8(w, h, 4);
        std::vector<unsigned> before = Pixels(img);
        ASSERT_EQ(img.fnPIC_Convolution(k.data(), 3, 1, 0), 0);
        EXPECT_EQ(Pixels(img), before);
    }
}

TEST(Convolution, StretchDividesFirstThenMultiplies) {
    Kernel box(9, 1);
    // Quotient 25 with range 0..25: 255.0 / 25 * 25 lies just below 255.
    CPictra img = Uniform8(5, 5, 25);
    ASSERT_EQ(img.fnPIC_Convolution(box.data(), 3, 9, 0), 0);
    EXPECT_EQ(img.fnPIC_GetPixel(2, 2), 254u);
    EXPECT_EQ(img.fnPIC_GetPixel(0, 0), 25u);
    CPictra five = Uniform8(5, 5, 5);
    // 255.0 / 5 is exactly 51, and 51 * 5 is exactly 255, so nothing is lost in the cast, unlike
    // with value 25 above.
    ASSERT_EQ(five.fnPIC_Convolution(box.data(), 3, 9, 0), 0);
    EXPECT_EQ(five.fnPIC_GetPixel(2, 2), 255u);
    // All zero weights: every interior pixel 0.
    Kernel zero(9, 0);
    CPictra z = Uniform8(5, 5, 77);
    ASSERT_EQ(z.fnPIC_Convolution(zero.data(), 3, 1, 0), 0);
    EXPECT_EQ(z.fnPIC_GetPixel(1, 1), 0u);
    EXPECT_EQ(z.fnPIC_GetPixel(0, 1), 77u);
}

TEST(Convolution, NegativeDivisor) {
    // The weights add up to 16. A uniform 80 therefore sums to 1280, and divisor -16 gives -80,
    // which mode 1 clamps to 0 and mode 2 turns into 80.
    Kernel k = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    CPictra img = Grey8(9, 9, 11);
    ExpectConvolution(img, k, 3, -16, 0);
    ExpectConvolution(img, k, 3, -16, 1);
    CPictra clamp = Uniform8(4, 4, 80);
    ASSERT_EQ(clamp.fnPIC_Convolution(k.data(), 3, -16, 1), 0);
    EXPECT_EQ(clamp.fnPIC_GetPixel(1, 1), 0u);
    CPictra abs = Uniform8(4, 4, 80);
    ASSERT_EQ(abs.fnPIC_Convolution(k.data(), 3, -16, 2), 0);
    EXPECT_EQ(abs.fnPIC_GetPixel(1, 1), 80u);
}

TEST(Convolution, ColourPaletteIsConvolvedOnItsIndices) {
    std::vector<RGBQUAD> pal(256);
    for (int i = 0; i < 256; ++i) pal[size_t(i)] = RGBQUAD{BYTE(i), 0, BYTE(255 - i), 0};
    // The pixel values 0..205 are palette indices whose colours are not grey. The neighbourhood
    // mean is taken over these numbers, and the helper also checks that the palette bytes stay as
    // they were.
    CPictra img = Make(6, 6, 8, [](int x, int y) { return unsigned(x * 40 + y); }, pal.data());
    ExpectConvolution(img, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 3, 9, 1);
}

// Sums beyond 64 bits stay exact: two interior pixels whose sums lie on
// either side of 2^63, so a wrapped sum would turn the stretch around.
TEST(Convolution, SumsBeyondSixtyFourBitsStayExact) {
    // The picture is 4106 x 4105 and half is 2052, so the interior is columns 2052 and 2053 of the
    // single row 2052. These are the two pixels checked below.
    const int side = 4105, half = side / 2;
    Kernel k(size_t(side) * side, INT32_MAX);
    // Full weights throughout would put both sums above 2^63. Taking the first column to 0 and
    // halving the second brings the first window to about 9.2244e18 and the second to about
    // 9.2221e18, with 2^63 at about 9.2234e18 between them.
    for (int r = 0; r < side; ++r) {
        k[size_t(r) * side] = 0;
        k[size_t(r) * side + 1] = INT32_MAX / 2;
    }
    // Every pixel 255 but column side, which only the second window sees.
    CPictra img = Make(side + 1, side, 8, [](int x, int) { return x == side ? 0u : 255u; });
    ASSERT_EQ(img.fnPIC_Convolution(k.data(), side, 1, 0), 0);
    __int128 first = 0;
    for (int v : k) first += __int128(v) * 255;
    // The second window reaches column side, where the pixels are 0, so it loses 255 times the
    // last kernel column. That column holds INT32_MAX in each of its side rows, as the loop above
    // lowered only the first two.
    const __int128 last = 255 * __int128(INT32_MAX) * side;  // the weights of the last column
    const __int128 second = first - last;
    ASSERT_GT(first, __int128(INT64_MAX));
    ASSERT_LT(second, __int128(INT64_MAX));
    const int y = half;
    EXPECT_EQ(img.fnPIC_GetPixel(half, y), unsigned(255.0 / double(first) * double(first)));
    EXPECT_EQ(img.fnPIC_GetPixel(half + 1, y), unsigned(255.0 / double(first) * double(second)));
    // The second sum is smaller than the first by about one part in 4100, so it stretches to
    // roughly 254.94 and is cut to 254.
    EXPECT_EQ(img.fnPIC_GetPixel(half + 1, y), 254u);
    EXPECT_EQ(img.fnPIC_GetPixel(half + 2, y), 255u);  // border
}

// ---- filter catalogue -------------------------------------------------------------

namespace {

// One catalogue entry that is a single kernel. Types 18, 19 and 40 rank pixels and types 27, 30
// and 33 add two kernels, so they have no row here and are tested separately.
struct Entry {
    int type, size, divisor;
    const char *rows;  // row 0 (the lowest of the window as seen) first
};

// Written out again here from the catalogue's documentation, so that a slip
// in the library's table shows.
const Entry kEntries[] = {
    {0, 3, 15, "-1 -1 -1 / -1 8 -1 / -1 -1 -1"},
    {1, 3, 1, "-1 2 -1 / -1 2 -1 / -1 2 -1"},
    {2, 3, 1, "-1 -1 -1 / 2 2 2 / -1 -1 -1"},
    {3, 3, 1, "-1 -1 2 / -1 2 -1 / 2 -1 -1"},
    {4, 3, 1, "2 -1 -1 / -1 2 -1 / -1 -1 2"},
    {5, 3, 1, "0 -1 0 / -1 5 -1 / 0 -1 0"},
    {6, 3, 1, "-1 -1 -1 / -1 9 -1 / -1 -1 -1"},
    {7, 3, 1, "1 -2 1 / -2 5 -2 / 1 -2 1"},
    {8, 3, 1, "-1 -2 -1 / -2 13 -2 / -1 -2 -1"},
    {9, 3, 1, "-2 -2 -2 / -2 17 -2 / -2 -2 -2"},
    {10, 3, 1, "-3 -3 -3 / -3 25 -3 / -3 -3 -3"},
    {11, 3, 1, "-4 -4 -4 / -4 33 -4 / -4 -4 -4"},
    {12, 5, 1, "-1 -1 -1 -1 -1 / -1 -1 -1 -1 -1 / -1 -1 26 -1 -1 / -1 -1 -1 -1 -1 / -1 -1 -1 -1 -1"},
    {13, 5, 1, "-2 -2 -2 -2 -2 / -2 -2 -2 -2 -2 / -2 -2 49 -2 -2 / -2 -2 -2 -2 -2 / -2 -2 -2 -2 -2"},
    {14, 5, 1, "-1 -1 -1 -1 -1 / -1 -2 -2 -2 -1 / -1 -2 33 -2 -1 / -1 -2 -2 -2 -1 / -1 -1 -1 -1 -1"},
    {15, 5, 1, "-8 -5 -2 -5 -8 / -5 3 9 3 -5 / -2 9 33 9 -2 / -5 3 9 3 -5 / -8 -5 -2 -5 -8"},
    {16, 3, 9, "1 1 1 / 1 1 1 / 1 1 1"},
    {17, 5, 25, "1 1 1 1 1 / 1 1 1 1 1 / 1 1 1 1 1 / 1 1 1 1 1 / 1 1 1 1 1"},
    {20, 3, 16, "1 2 1 / 2 4 2 / 1 2 1"},
    {21, 3, 224, "6 25 6 / 25 100 25 / 6 25 6"},
    {22, 5, 852, "6 18 25 18 6 / 18 50 71 50 18 / 25 71 100 71 25 / 18 50 71 50 18 / 6 18 25 18 6"},
    {23, 3, 10, "1 1 1 / 1 2 1 / 1 1 1"},
    {24, 3, 13, "1 1 1 / 1 5 1 / 1 1 1"},
    {25, 5, 100, "1 1 1 1 1 / 1 5 5 5 1 / 1 5 44 5 1 / 1 5 5 5 1 / 1 1 1 1 1"},
    {26, 5, 16, "1 1 1 1 1 / 1 0 0 0 1 / 1 0 0 0 1 / 1 0 0 0 1 / 1 1 1 1 1"},
    {28, 2, 1, "0 1 / -1 0"},
    {29, 2, 1, "1 0 / 0 -1"},
    {31, 3, 1, "-1 0 1 / -2 0 2 / -1 0 1"},
    {32, 3, 1, "-1 -2 -1 / 0 0 0 / 1 2 1"},
    {34, 3, 1, "-1 0 1 / -1 0 1 / -1 0 1"},
    {35, 3, 1, "-1 -1 -1 / 0 0 0 / 1 1 1"},
    {36, 3, 1, "0 -1 0 / -1 4 -1 / 0 -1 0"},
    {37, 3, 1, "-1 -1 -1 / -1 8 -1 / -1 -1 -1"},
    {38, 5, 1, "-1 -1 -1 -1 -1 / -1 -1 -1 -1 -1 / -1 -1 24 -1 -1 / -1 -1 -1 -1 -1 / -1 -1 -1 -1 -1"},
    {39, 5, 1, "0 0 -1 0 0 / 0 -1 -2 -1 0 / -1 -2 16 -2 -1 / 0 -1 -2 -1 0 / 0 0 -1 0 0"},
};

const Entry &EntryOf(int type) {
    for (const Entry &e : kEntries)
        if (e.type == type) return e;
    // A type without a kernel ends the test with an exception instead of a made-up reference.
    throw std::runtime_error("no entry");
}

Kernel Weights(const Entry &e) {
    Kernel k;
    std::string s(e.rows);
    // With the slashes blanked, one loop can read the whole text, as stoi skips leading blanks and
    // counts them in used. For "1 0 / 0 -1" pos goes 0, 1, 3, 7, 10 and the weights are 1, 0, 0,
    // -1.
    std::replace(s.begin(), s.end(), '/', ' ');
    size_t pos = 0;
    while (pos < s.size()) {
        size_t used = 0;
        // stoi throws when only blanks are left, so trailing blanks must end the loop here.
        if (s.find_first_not_of(' ', pos) == std::string::npos) break;
        k.push_back(std::stoi(s.substr(pos), &used));
        pos += used;
    }
    return k;
}

std::vector<unsigned> FilterReference(CPictra &img, int type, int mode) {
    const Entry &e = EntryOf(type);
    return Reference(img, Weights(e), e.size, e.divisor, mode);
}

// Sorting rule written plainly: the value of rank `rank` of each side x side
// window, or the local-maximum rule.
std::vector<unsigned> RankReference(CPictra &img, int side, int rank, bool localMaximum) {
    const int w = img.fnPIC_GetColumns(), h = img.fnPIC_GetRows(), half = side / 2;
    std::vector<unsigned> out = Pixels(img);
    for (int y = half; y < h - half; ++y)
        for (int x = half; x < w - half; ++x) {
            std::vector<unsigned> window;
            for (int dy = -half; dy <= half; ++dy)
                for (int dx = -half; dx <= half; ++dx) window.push_back(img.fnPIC_GetPixel(x + dx, y + dy));
            // Sorting puts the median at index 4 of 9 or 12 of 25 and the largest value at the
            // back. The window holds copies, so the picture itself is not reordered.
            std::sort(window.begin(), window.end());
            const unsigned v = img.fnPIC_GetPixel(x, y);
            // For the local maximum, v survives if it equals the largest value, ties included, and
            // is above 20; otherwise it becomes 0. The rank is not used in that case.
            out[size_t(y * w + x)] = localMaximum ? ((v == window.back() && v > 20) ? v : 0) : window[size_t(rank)];
        }
    return out;
}

std::vector<RGBQUAD> ColourPalette() {
    std::vector<RGBQUAD> pal(256);
    for (int i = 0; i < 256; ++i) pal[size_t(i)] = RGBQUAD{BYTE(i), BYTE(i / 2), BYTE(255 - i), 0};
    return pal;
}

}  // namespace

TEST(Filters, EveryKernelEntryMatchesItsKernel) {
    CPictra img = Grey8(11, 8, 21);
    for (const Entry &e : kEntries)
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE("type " + std::to_string(e.type) + " mode " + std::to_string(mode));
            CPictra f = img;
            std::vector<unsigned> expected = FilterReference(img, e.type, mode);
            ASSERT_EQ(f.fnPIC_Filters(e.type, mode), 0);
            EXPECT_EQ(Pixels(f), expected);
        }
}

TEST(Filters, HighPassIsTheLaplacianDividedByFifteen) {
    // Equal weights leave the divisor, 15 against 1, as the only difference between the two
    // entries, so differing pixels show that type 0 really divides.
    EXPECT_EQ(Weights(EntryOf(0)), Weights(EntryOf(37)));
    CPictra img = Grey8(9, 9, 5);
    CPictra a = img, b = img;
    a.fnPIC_Filters(0, 1);
    b.fnPIC_Filters(37, 1);
    EXPECT_NE(Pixels(a), Pixels(b));
}

TEST(Filters, SummedEntriesAddBothGradientsOnGreyPalettes) {
    // Each row holds the summed type, then the two single kernels it is made of. The first of
    // these is the one that remains alone on a colour palette, as the next test shows.
    const int entries[][3] = {{27, 29, 28}, {30, 32, 31}, {33, 35, 34}};
    CPictra img = Grey8(10, 7, 8);
    for (const auto &t : entries)
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE("type " + std::to_string(t[0]) + " mode " + std::to_string(mode));
            std::vector<unsigned> a = FilterReference(img, t[1], mode), b = FilterReference(img, t[2], mode);
            // Each gradient goes through the mode on its own, and only then are the two added and
            // capped at 255. In mode 0 each one is thus stretched over its own range.
            for (size_t i = 0; i < a.size(); ++i) a[i] = std::min(255u, a[i] + b[i]);
            CPictra f = img;
            ASSERT_EQ(f.fnPIC_Filters(t[0], mode), 0);
            EXPECT_EQ(Pixels(f), a);  // borders too: each added to itself
        }
}

TEST(Filters, SummedEntriesOnAColourPaletteKeepTheImagesOwnKernel) {
    std::vector<RGBQUAD> pal = ColourPalette();
    CPictra img = Make(9, 8, 8, [](int x, int y) { return unsigned((x * 37 + y * 91) & 255); }, pal.data());
    for (auto [summed, own] : {std::pair{27, 29}, std::pair{30, 32}, std::pair{33, 35}}) {
        CPictra f = img;
        ASSERT_EQ(f.fnPIC_Filters(summed, 2), 0);
        // The reference is one kernel with an untouched border, so this also shows that nothing is
        // added here, not even the border to itself.
        EXPECT_EQ(Pixels(f), FilterReference(img, own, 2));
    }
}

TEST(Filters, BordersOfTheSummedEntriesDouble) {
    CPictra img = Uniform8(6, 6, 100);
    img.fnPIC_SetPixel(0, 0, 200);
    // On the border each of the two results keeps the old pixel, so 200 + 200 is capped at 255 and
    // 100 + 100 gives 200. Inside, the window around (3, 3) is uniform and the weights of both
    // gradients add up to 0.
    ASSERT_EQ(img.fnPIC_Filters(30, 2), 0);
    EXPECT_EQ(img.fnPIC_GetPixel(0, 0), 255u);
    EXPECT_EQ(img.fnPIC_GetPixel(5, 3), 200u);
    EXPECT_EQ(img.fnPIC_GetPixel(3, 3), 0u);
}

TEST(Filters, RankEntriesMatchAPlainSort) {
    // Wider than one run of the ranking with a ragged end; down to a single
    // interior row.
    for (auto [w, h] : {std::pair{300, 9}, std::pair{13, 9}, std::pair{7, 5}, std::pair{6, 3}}) {
        CPictra img = Grey8(w, h, unsigned(w + h));
        std::vector<unsigned char> before = Dib(img);
        // Ranks 4 and 12 are the middle of 9 and 25 sorted values. On the 6 x 3 picture the 5 x 5
        // entry has no interior, so there the expected result is the unchanged image.
        struct {
            int type, side, rank;
            bool localMaximum;
        } cases[] = {{18, 3, 4, false}, {19, 5, 12, false}, {40, 3, 8, true}};
        for (const auto &c : cases) {
            SCOPED_TRACE("type " + std::to_string(c.type));
            CPictra f = img;
            unsigned char *bits = f.m_pBits;
            std::vector<unsigned> expected = RankReference(img, c.side, c.rank, c.localMaximum);
            ASSERT_EQ(f.fnPIC_Filters(c.type, 1), 0);
            EXPECT_EQ(Pixels(f), expected);
            EXPECT_EQ(f.m_pBits, bits);  // overwritten in place
        }
        // The filters wrote into copies, so the source being unchanged shows that a copied image
        // has its own block.
        EXPECT_EQ(Dib(img), before);
    }
}

TEST(Filters, MediansRemoveSmallSpots) {
    // An isolated pixel goes with the 3 x 3 median.
    CPictra spot = Uniform8(5, 5, 10);
    spot.fnPIC_SetPixel(2, 2, 200);
    ASSERT_EQ(spot.fnPIC_Filters(18, 0), 0);
    EXPECT_EQ(Pixels(spot), std::vector<unsigned>(25, 10));

    // A 3 x 4 block goes with the 5 x 5 median; a 4 x 4 block shrinks to its
    // inner 2 x 2.
    CPictra block = Make(12, 12, 8, [](int x, int y) { return (x >= 4 && x < 7 && y >= 4 && y < 8) ? 90u : 10u; });
    // The block has 12 pixels. Even a 5 x 5 window that holds them all has 13 others, so the
    // middle value stays 10.
    ASSERT_EQ(block.fnPIC_Filters(19, 0), 0);
    EXPECT_EQ(Pixels(block), std::vector<unsigned>(144, 10));
    CPictra square = Make(12, 12, 8, [](int x, int y) { return (x >= 4 && x < 8 && y >= 4 && y < 8) ? 90u : 10u; });
    // Around (5, 5) the window holds all 16 block pixels, a majority of 25, and gives 90. Around
    // (4, 5) it reaches only three of the four columns, 12 pixels, and gives 10.
    ASSERT_EQ(square.fnPIC_Filters(19, 0), 0);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(square.fnPIC_GetPixel(x, y), (x >= 5 && x < 7 && y >= 5 && y < 7) ? 90u : 10u) << x << "," << y;
}

TEST(Filters, LocalMaximum) {
    CPictra img = Make(5, 5, 8, [](int x, int) { return x < 2 ? 5u : 10u; });
    img.fnPIC_SetPixel(1, 1, 21);
    img.fnPIC_SetPixel(2, 1, 21);  // a tie with a neighbour
    // This pixel is the largest in its window, yet 20 is not above the limit of 20, so it is
    // expected to become 0.
    img.fnPIC_SetPixel(3, 3, 20);
    ASSERT_EQ(img.fnPIC_Filters(40, 2), 0);
    EXPECT_EQ(img.fnPIC_GetPixel(1, 1), 21u);
    EXPECT_EQ(img.fnPIC_GetPixel(2, 1), 21u);
    EXPECT_EQ(img.fnPIC_GetPixel(3, 3), 0u);
    EXPECT_EQ(img.fnPIC_GetPixel(1, 2), 0u);
    EXPECT_EQ(img.fnPIC_GetPixel(0, 2), 5u);  // border

    CPictra flat30 = Uniform8(4, 4, 30), flat20 = Uniform8(4, 4, 20);
    flat30.fnPIC_Filters(40, 0);
    flat20.fnPIC_Filters(40, 0);
    EXPECT_EQ(Pixels(flat30), std::vector<unsigned>(16, 30));
    EXPECT_EQ(flat20.fnPIC_GetPixel(1, 1), 0u);
    EXPECT_EQ(flat20.fnPIC_GetPixel(0, 0), 20u);
}

TEST(Filters, SmallImagesHaveNoInteriorForTheRankEntries) {
    for (auto [type, w, h] : {std::tuple{18, 2, 9}, std::tuple{40, 9, 2}, std::tuple{19, 4, 9}, std::tuple{19, 9, 4}}) {
        CPictra img = Grey8(w, h, 3);
        std::vector<unsigned> before = Pixels(img);
        ASSERT_EQ(img.fnPIC_Filters(type, 1), 0);
        EXPECT_EQ(Pixels(img), before) << type;
    }
}

TEST(Filters, BoxMeanOnAUniformImage) {
    CPictra clamp = Uniform8(7, 7, 25);
    ASSERT_EQ(clamp.fnPIC_Filters(17, 1), 0);
    EXPECT_EQ(Pixels(clamp), std::vector<unsigned>(49, 25));
    CPictra stretch = Uniform8(7, 7, 25);
    ASSERT_EQ(stretch.fnPIC_Filters(17, 0), 0);
    // The 25 ones divided by 25 give back 25, which the stretch over 0..25 turns into 254 as in
    // the convolution test. Column 1 lies in the 2-pixel border and keeps 25.
    EXPECT_EQ(stretch.fnPIC_GetPixel(3, 3), 254u);
    EXPECT_EQ(stretch.fnPIC_GetPixel(2, 4), 254u);
    EXPECT_EQ(stretch.fnPIC_GetPixel(1, 3), 25u);
}

TEST(Filters, ResultCodesInTheirOrder) {
    CPictra colour = testutil::Random(6, 6, 24);
    EXPECT_EQ(colour.fnPIC_Filters(99, 9), 1);
    CPictra none(nullptr, nullptr, 6, 6, 32);
    EXPECT_EQ(none.fnPIC_Filters(16, 0), 1);
    CPictra img = Grey8(6, 6, 1);
    const testutil::Snapshot before(img);
    EXPECT_EQ(img.fnPIC_Filters(41, 9), 2);
    EXPECT_EQ(img.fnPIC_Filters(-1, 0), 2);
    EXPECT_EQ(img.fnPIC_Filters(16, 3), 3);
    // The ranking does not depend on the mode, but a mode out of range is still refused for these
    // types.
    for (int type : {18, 19, 40}) EXPECT_EQ(img.fnPIC_Filters(type, -1), 3);
    EXPECT_TRUE(before.Same(img));
}

// ---- emboss ------------------------------------------------------------------------

namespace {

// The plain rule: v = levels / 2 + P(x, y) - B(x - d, y), clamped to the
// levels, for y from 1 and x from d; B is the box-mean catalogue entry in
// stretch mode (an unchanged copy for 4 bits).
std::vector<unsigned> EmbossReference(CPictra &img, int d) {
    CPictra blurred = img;
    // The result code is deliberately not checked: for 4 bits the filter refuses and leaves the
    // copy as it was, so B is then the picture itself.
    blurred.fnPIC_Filters(17, 0);
    const int w = img.fnPIC_GetColumns(), h = img.fnPIC_GetRows(), levels = img.fnPIC_GetLevels();
    std::vector<unsigned> out = Pixels(img);
    for (int y = 1; y < h; ++y)
        for (int x = d; x < w; ++x) {
            // Both pixels are cast to int because the difference can be negative. In unsigned it
            // would wrap, and the clamp to 0 below would not see it as small.
            int v = levels / 2 + int(img.fnPIC_GetPixel(x, y)) - int(blurred.fnPIC_GetPixel(x - d, y));
            out[size_t(y * w + x)] = unsigned(std::clamp(v, 0, levels - 1));
        }
    return out;
}

}  // namespace

TEST(Emboss, MatchesThePlainRule) {
    for (int bits : {8, 4})
        for (int d : {1, 3, 5}) {
            SCOPED_TRACE("bits " + std::to_string(bits) + " offset " + std::to_string(d));
            CPictra img = testutil::Random(12, 9, bits, unsigned(d));
            std::vector<unsigned> expected = EmbossReference(img, d);
            std::vector<unsigned char> before = Dib(img);
            ASSERT_EQ(img.fnPIC_Emboss(d), 0);
            EXPECT_EQ(Pixels(img), expected);
            std::vector<unsigned char> after = Dib(img);
            // The palette has 4 * 2^bits bytes, 1024 for 8 bits and 64 for 4 bits, so header and
            // palette are compared without touching the rows.
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + 40 + 4 * (1 << bits), after.begin()));
        }
}

TEST(Emboss, UniformImages) {
    // 8 bits, value 25: the blurred interior is 254, its 2-pixel border 25.
    CPictra img = Uniform8(9, 9, 25);
    ASSERT_EQ(img.fnPIC_Emboss(1), 0);
    EXPECT_EQ(img.fnPIC_GetPixel(0, 4), 25u);  // leftmost column
    EXPECT_EQ(img.fnPIC_GetPixel(4, 0), 25u);  // top row
    EXPECT_EQ(img.fnPIC_GetPixel(2, 4), 128u);  // sample in the blurred border
    EXPECT_EQ(img.fnPIC_GetPixel(4, 4), 0u);    // 128 + 25 - 254 clamps to 0

    for (unsigned v : {0u, 7u, 15u}) {
        CPictra four = Make(7, 5, 4, [v](int, int) { return v; });
        ASSERT_EQ(four.fnPIC_Emboss(3), 0);
        // Away from the top row and the first three columns the value is 16 / 2 + v - v = 8,
        // whatever v is.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) EXPECT_EQ(four.fnPIC_GetPixel(x, y), (y == 0 || x < 3) ? v : 8u);
    }
}

TEST(Emboss, BrightPixelsSaturate) {
    CPictra img = Uniform8(8, 8, 0);
    img.fnPIC_SetPixel(6, 4, 255);
    ASSERT_EQ(img.fnPIC_Emboss(5), 0);
    // The sample at x = 6 - 5 = 1 lies in the blurred border and is 0, so 128 + 255 - 0 = 383 is
    // capped at 255.
    EXPECT_EQ(img.fnPIC_GetPixel(6, 4), 255u);
    CPictra four = Make(8, 4, 4, [](int x, int) { return x == 6 ? 15u : 0u; });
    ASSERT_EQ(four.fnPIC_Emboss(1), 0);
    EXPECT_EQ(four.fnPIC_GetPixel(6, 2), 15u);
    EXPECT_EQ(four.fnPIC_GetPixel(7, 2), 0u);  // 8 + 0 - 15
}

TEST(Emboss, ResultCodesInTheirOrder) {
    CPictra colour = testutil::Random(6, 6, 24), one = testutil::Random(6, 6, 1), none(nullptr, nullptr, 6, 6, 16);
    // Here the image check gives 2 and the offset check gives 1, yet the image comes first: the
    // colour picture with the bad offset 2 reports 2.
    EXPECT_EQ(colour.fnPIC_Emboss(2), 2);
    EXPECT_EQ(one.fnPIC_Emboss(1), 2);
    EXPECT_EQ(none.fnPIC_Emboss(1), 2);
    CPictra img = Grey8(6, 6, 3);
    const testutil::Snapshot before(img);
    for (int d : {0, 2, 4, 6, -1}) EXPECT_EQ(img.fnPIC_Emboss(d), 1);
    EXPECT_TRUE(before.Same(img));
}

// ---- the pictra command ----------------------------------------------------------------

#ifdef PICTRA_EXE
namespace {

// Single quotes keep the shell from splitting paths or acting on the semicolons in a kernel. A
// text that itself contains a single quote would end the quoting early.
std::string Q(const std::string &s) { return "'" + s + "'"; }

std::vector<unsigned> LoadPixels(const std::string &path) {
    CPictra img;
    EXPECT_EQ(img.fnPIC_LoadBMP(CString(path.c_str())), 0) << path;
    return Pixels(img);
}

}  // namespace

TEST(FiltersCli, VerbsGiveTheLibrarysResults) {
    testutil::TempDir dir;
    CPictra img = Grey8(17, 12, 31);
    const std::string in = dir / "in.bmp";
    ASSERT_EQ(img.fnPIC_SaveBMP(CString(in.c_str())), 0);
    // The file mixes a comment line, blanks, a comma and an empty line, and must still be read as
    // the same nine weights as k.
    testutil::WriteFile(dir / "k.txt", {'#', ' ', 'k', '\n', '3', ' ', '-', '1', ',', '0', '\n',
                                        '2', ' ', '2', ' ', '2', '\n', '\n', '0', ' ', '0', ' ', '7', '\n'});
    // flipped has the rows of k in reverse order. A kernel typed with --top-down starts with the
    // highest row, whereas row 0 of the library is the lowest.
    Kernel k = {3, -1, 0, 2, 2, 2, 0, 0, 7}, flipped = {0, 0, 7, 2, 2, 2, 3, -1, 0};

    // Each case pairs a command line with the library calls that should have the same effect. The
    // calls run on a fresh copy of img, so the cases do not build on one another.
    struct {
        std::string args;
        std::function<void(CPictra &)> same;
    } cases[] = {
        {"convolution '3,-1,0;2,2,2;0,0,7' 5 0", [&](CPictra &p) { p.fnPIC_Convolution(k.data(), 3, 5, 0); }},
        {"convolution " + Q(dir / "k.txt") + " 5 1", [&](CPictra &p) { p.fnPIC_Convolution(k.data(), 3, 5, 1); }},
        {"convolution --top-down '3,-1,0;2,2,2;0,0,7' -2 1",
         [&](CPictra &p) { p.fnPIC_Convolution(flipped.data(), 3, -2, 1); }},
        {"filters 30 2", [](CPictra &p) { p.fnPIC_Filters(30, 2); }},
        {"filters 19 0 emboss 3", [](CPictra &p) { p.fnPIC_Filters(19, 0), p.fnPIC_Emboss(3); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = dir / "out.bmp";
        testutil::CliResult r = testutil::RunCli(Q(in) + " " + c.args + " -o " + Q(out));
        ASSERT_EQ(r.status, 0) << r.err;
        CPictra expected = img;
        c.same(expected);
        EXPECT_EQ(LoadPixels(out), Pixels(expected));
    }
}

TEST(FiltersCli, RefusalsAndMistakes) {
    testutil::TempDir dir;
    CPictra grey = Grey8(8, 8, 1), colour = testutil::Random(8, 8, 24);
    const std::string g = dir / "g.bmp", c = dir / "c.bmp";
    ASSERT_EQ(grey.fnPIC_SaveBMP(CString(g.c_str())), 0);
    ASSERT_EQ(colour.fnPIC_SaveBMP(CString(c.c_str())), 0);
    // Status 2 goes with refusals of the operation itself, status 1 with a kernel argument that
    // cannot be turned into weights. The text '1,x' is taken for a file name, which is why its
    // message speaks of a file.
    struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {Q(c) + " filters 16 0", 2, "(code 1)"},
        {Q(g) + " filters 41 0", 2, "filter type is not 0..40 (code 2)"},
        {Q(g) + " filters 18 3", 2, "(code 3)"},
        {Q(g) + " convolution '1,1;1,1' 0 0", 2, "divisor is 0 (code 2)"},
        {Q(c) + " emboss 2", 2, "bit count is not 4 or 8"},
        {Q(g) + " emboss 2", 2, "offset is not 1, 3 or 5 (code 1)"},
        {Q(g) + " convolution '1,2;3' 1 0", 1, "square"},
        {Q(g) + " convolution '1,x' 1 0", 1, "cannot read the kernel file"},
        {Q(g) + " convolution '99999999999' 1 0", 1, "not an integer weight"},
    };
    for (const auto &t : cases) {
        testutil::CliResult r = testutil::RunCli(t.args);
        EXPECT_EQ(r.status, t.status) << t.args << "\n" << r.err;
        EXPECT_NE(r.err.find(t.message), std::string::npos) << t.args << "\n" << r.err;
    }
}
#endif

// An 8-bit BMP with a 16-entry grey palette and a gap before its rows: the
// convolution leaves a packed block, the ranking entries keep it in place.
TEST(Filters, ShortPaletteAndGapBeforeTheRows) {
    // Five pixels per row are padded to a stride of 8, as BMP rows fill whole groups of 4 bytes.
    // The gap of 6 lies between palette and rows.
    const int w = 5, h = 4, stride = 8, gap = 6;
    bmpfile::Contents contents;
    contents.width = w, contents.height = h, contents.bits = 8;
    contents.clrUsed = contents.clrImportant = 16;
    contents.palette = bmpfile::Greys(16, [](size_t i) { return 17 * i; });
    contents.gap = gap;
    contents.rows.assign(size_t(stride * h), 0);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) contents.rows[size_t(r * stride + x)] = BYTE((x * 7 + r * 3) % 16);
    const std::vector<unsigned char> file = bmpfile::Build(contents);
    auto load = [&] {
        CPictra img;
        // The buffer is gone once the lambda returns, while the image is still read afterwards, so
        // the image must not depend on it.
        std::vector<unsigned char> copy = file;
        EXPECT_EQ(img.fnPIC_LoadBMPFromBuffer(copy.data(), int(copy.size())), 0);
        return img;
    };

    CPictra img = load();
    // The rows start at 40 + 16 * 4 + 6 = 110 bytes into the block. After the convolution they are
    // expected at 104, directly behind the palette.
    ASSERT_EQ(img.m_pBits, img.m_pDIB + 40 + 64 + gap);
    // Both gradients are computed here because the convolution below overwrites img. They serve as
    // the reference for the freshly loaded image that gets type 30.
    std::vector<unsigned> a = Reference(img, Weights(EntryOf(32)), 3, 1, 2), b = Reference(img, Weights(EntryOf(31)), 3, 1, 2);
    Kernel box(9, 1);
    std::vector<unsigned> mean = Reference(img, box, 3, 9, 1);
    ASSERT_EQ(img.fnPIC_Convolution(box.data(), 3, 9, 1), 0);
    EXPECT_EQ(Pixels(img), mean);
    EXPECT_EQ(img.m_pBits, img.m_pDIB + 40 + 64);
    EXPECT_EQ(img.fnPIC_GetColorsUsed(), 16);
    EXPECT_EQ(img.fnPIC_IsGray(), 1);

    CPictra sobel = load();
    ASSERT_EQ(sobel.fnPIC_Filters(30, 2), 0);
    for (size_t i = 0; i < a.size(); ++i) a[i] = std::min(255u, a[i] + b[i]);
    EXPECT_EQ(Pixels(sobel), a);

    CPictra median = load();
    unsigned char *bits = median.m_pBits;
    // The reference must be taken before the filter, which works in the same rows and leaves
    // m_pBits where it was, gap included.
    std::vector<unsigned> expected = RankReference(median, 3, 4, false);
    ASSERT_EQ(median.fnPIC_Filters(18, 0), 0);
    EXPECT_EQ(Pixels(median), expected);
    EXPECT_EQ(median.m_pBits, bits);
}
