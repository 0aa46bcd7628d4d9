// Morphology and binary smoothing, checked against the plain per-pixel rules
// written here through the pixel accessors, and on small drawn fixtures.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using testutil::Make;
using testutil::Pixels;

namespace {

using testutil::Dib;

// ---- morphology reference ------------------------------------------------------

struct Element {
    // Width counts columns and height rows; bytes must hold w * h entries, since at() does no
    // bounds check.
    int w, h;
    std::vector<unsigned char> bytes;  // row 0 (top) first
    // Row k counts from the top and column l from the left, so in a 3 x 2 element at(1, 0) is
    // bytes[3].
    unsigned char at(int k, int l) const { return bytes[static_cast<size_t>(k * w + l)]; }
};

// Dilation reads the element turned by 180 degrees, T(i, j) = S(H-1-i, W-1-j),
// anchored at the mirrored origin; erosion the element itself, anchored there too.
void ReferenceMorphology(CPictra &img, int op, const Element &e, int a, int b);

// Recomputes each pixel from its whole window, with no shortcut. In binary pictures 0 is the
// object and 1 the background, so dilation spreads 0s and erosion removes them; in grey pictures
// the element's bytes are heights to add or subtract.
void ReferenceDilateErode(CPictra &img, bool dilation, const Element &e, int a, int b) {
    // ma and mb mirror the origin and say how far the window reaches left of and above the pixel.
    // For W = 3, a = 0 gives ma = 2, a window of x-2 to x; a = -1 gives ma = 3, which is x-3 to
    // x-1 and leaves out the pixel itself.
    const int W = e.w, H = e.h, ma = W - 1 - a, mb = H - 1 - b;
    const int w = img.fnPIC_GetColumns(), h = img.fnPIC_GetRows();
    const bool binary = img.fnPIC_GetColorDepth() == 1;
    // The ceiling follows the picture's level count, not its depth: an 8-bit picture with 100
    // levels clamps at 99.
    const int L = img.m_nLevels - 1;
    // Results go to a copy while P keeps reading img, so no window sees a pixel that was already
    // replaced.
    CPictra out = img;
    // The caller picks what lies outside the picture, because the neutral value differs: 1
    // (background) for binary, 0 for grey dilation, L for grey erosion.
    auto P = [&](int x, int y, int outside) { return img.fnPIC_IsInside(x, y) ? int(img.fnPIC_GetPixel(x, y)) : outside; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v;
            if (binary && dilation) {
                // Starts as background and falls to 0 as soon as one element cell other than 1
                // lies over a 0. A byte such as 2 therefore takes part in dilation, though erosion
                // below looks for cells equal to 0 only.
                v = 1;
                for (int i = 0; i < H; ++i)
                    for (int j = 0; j < W; ++j)
                        if (e.at(H - 1 - i, W - 1 - j) != 1 && P(x + j - ma, y + i - mb, 1) == 0) v = 0;
            } else if (binary) {
                // Starts as object and is lost once a 0 cell lies over background. An element
                // without any 0 cell leaves this 0 in place for every pixel.
                v = 0;
                for (int k = 0; k < H; ++k)
                    for (int l = 0; l < W; ++l)
                        if (e.at(k, l) == 0 && P(x + l - ma, y + k - mb, 1) != 0) v = 1;
            } else if (dilation) {
                // The sum is taken in int, so 250 + 100 reaches 350 and is cut afterwards instead
                // of wrapping.
                v = 0;
                for (int i = 0; i < H; ++i)
                    for (int j = 0; j < W; ++j) v = std::max(v, P(x + j - ma, y + i - mb, 0) + e.at(H - 1 - i, W - 1 - j));
                v = std::min(v, L);
            } else {
                // Starting from L also caps the result when stored pixels lie above the level
                // count.
                v = L;
                for (int k = 0; k < H; ++k)
                    for (int l = 0; l < W; ++l) v = std::min(v, P(x + l - ma, y + k - mb, L) - e.at(k, l));
                v = std::max(v, 0);
            }
            out.fnPIC_SetPixel(x, y, static_cast<unsigned>(v));
        }
    // Only now does the caller's picture change, after the last window has been read.
    img = out;
}

// Leaves A minus B in A. Both pictures must have the same size and depth, as B is read at A's
// coordinates.
void ReferenceDifference(CPictra &A, CPictra &B) {
    const bool binary = A.fnPIC_GetColorDepth() == 1;
    for (int y = 0; y < A.fnPIC_GetRows(); ++y)
        for (int x = 0; x < A.fnPIC_GetColumns(); ++x) {
            const unsigned p = A.fnPIC_GetPixel(x, y), q = B.fnPIC_GetPixel(x, y);
            // In a binary picture the result is object (0) only where A is object and B is
            // background. In a grey one a negative difference becomes 0.
            A.fnPIC_SetPixel(x, y, binary ? !(p == 0 && q == 1) : (p >= q ? p - q : 0));
        }
}

// The reference for operations 0 to 6. Composite cases call back into this function with the
// mirrored origin, and each level mirrors again. With width 3 and a = 0, case 2 passes 2 to the
// erosion, whose own mirroring brings the anchor back to 0.
void ReferenceMorphology(CPictra &img, int op, const Element &e, int a, int b) {
    // This test runs again at each nested level. With width 3 and a = -1 the outer call passes,
    // but the mirrored origin is 3, so the inner calls return without touching the picture.
    if (a >= e.w || b >= e.h) return;  // the origin check: unchanged
    const int ma = e.w - 1 - a, mb = e.h - 1 - b;
    switch (op) {
    case 0: ReferenceDilateErode(img, true, e, a, b); break;
    case 1: ReferenceDilateErode(img, false, e, a, b); break;
    // Erosion, then dilation of its result: an opening. The next case swaps the two and closes;
    // case 4 opens and then closes.
    case 2: ReferenceMorphology(img, 1, e, ma, mb); ReferenceMorphology(img, 0, e, ma, mb); break;
    case 3: ReferenceMorphology(img, 0, e, ma, mb); ReferenceMorphology(img, 1, e, ma, mb); break;
    case 4: ReferenceMorphology(img, 2, e, ma, mb); ReferenceMorphology(img, 3, e, ma, mb); break;
    case 5: {
        // Dilation and erosion must each start from the original picture, hence two copies; the
        // result is dilation minus erosion.
        CPictra d = img, r = img;
        ReferenceMorphology(d, 0, e, ma, mb);
        ReferenceMorphology(r, 1, e, ma, mb);
        ReferenceDifference(d, r);
        img = d;
        break;
    }
    case 6: {
        // The opening is made on a copy so that img still holds the original to subtract it from.
        CPictra o = img;
        ReferenceMorphology(o, 2, e, ma, mb);
        ReferenceDifference(img, o);
        break;
    }
    }
}

// The element comes by value, which gives the call a writable byte pointer and lets tests pass
// temporaries such as Flat(3, 3).
int Morph(CPictra &img, int op, Element e, int a, int b) {
    return img.fnPIC_Morphological(op, e.bytes.data(), e.w, e.h, a, b);
}

// The default value 0 means a cell that takes part in a binary picture and a height of zero in a
// grey one, so one element serves both.
Element Flat(int w, int h, unsigned char v = 0) { return Element{w, h, std::vector<unsigned char>(size_t(w * h), v)}; }

// Every stored byte random, padding included.
CPictra Noisy(int width, int height, int bits, unsigned seed) {
    // The same arguments give the same bytes each time, so a failing case can be repeated.
    CPictra img(nullptr, nullptr, width, height, bits);
    std::mt19937 rng(seed);
    for (DWORD i = 0; i < img.m_pBIH->biSizeImage; ++i) img.m_pBits[i] = static_cast<unsigned char>(rng());
    return img;
}

// A binary picture drawn as rows of '0' and '1' (top row first).
CPictra Drawn(const std::vector<std::string> &rows) {
    // The width comes from rows[0], so the list must not be empty and later rows must be at least
    // that long. Any character but '1' draws a 0.
    return Make(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), 1,
                [&](int x, int y) { return rows[size_t(y)][size_t(x)] == '1' ? 1u : 0u; });
}

// The inverse of Drawn, so a failed comparison prints the two pictures as rows of digits.
std::vector<std::string> Drawing(CPictra &img) {
    std::vector<std::string> rows;
    for (int y = 0; y < img.fnPIC_GetRows(); ++y) {
        std::string r;
        for (int x = 0; x < img.fnPIC_GetColumns(); ++x) r += img.fnPIC_GetPixel(x, y) ? '1' : '0';
        rows.push_back(r);
    }
    return rows;
}

}  // namespace

// Runs the filter and the reference on equal copies of a random picture, over each mix of depth,
// element shape, operation and picture size.
TEST(Morphology, MatchesThePerPixelRule) {
    std::mt19937 rng(4);
    // The shapes cover origins at corners, origins below zero, which push the window off the
    // pixel, and even-sized elements without a centre cell.
    struct Shape {
        int w, h, a, b;
    } shapes[] = {{3, 3, 1, 1}, {3, 1, 0, 0}, {1, 3, 0, 2}, {4, 2, 3, 0}, {2, 3, -1, 1},
                  {3, 3, 0, -2}, {5, 4, 1, 3}, {9, 7, 6, 2}, {9, 7, -8, -3}, {1, 1, 0, 0}};
    for (int bits : {1, 4, 8})
        for (const Shape &sh : shapes)
            for (int op = 0; op <= 6; ++op)
                for (int imgSize : {0, 1}) {
                    // On the 5 x 4 picture the 9 x 7 element is larger than the picture both ways,
                    // so each window reaches outside.
                    const int w = imgSize ? 5 : 13, h = imgSize ? 4 : 9;
                    Element e = Flat(sh.w, sh.h);
                    // Binary elements: 0 and 1 with a few other bytes; grey: small heights.
                    for (auto &v : e.bytes) v = static_cast<unsigned char>(bits == 1 ? (rng() % 5 == 0 ? 2 : rng() % 2) : rng() % 6);
                    CPictra img = Noisy(w, h, bits, static_cast<unsigned>(rng()));
                    CPictra want = img;
                    ReferenceMorphology(want, op, e, sh.a, sh.b);
                    ASSERT_EQ(Morph(img, op, e, sh.a, sh.b), 0);
                    ASSERT_EQ(Dib(img), Dib(want)) << "bits " << bits << " op " << op << " element " << sh.w << "x"
                                                   << sh.h << " origin " << sh.a << "," << sh.b << " image " << w;
                    // The stored row width must still agree with the bitmap size divided by the
                    // number of rows.
                    EXPECT_EQ(img.m_nAlignedWidth, img.fnPIC_GetBitmapSize() / h);
                }
}

TEST(Morphology, WideGreyRowsAndShortLevelCounts) {
    // Rows long enough for the many-pixel loop, heights that settle pixels
    // early, and a level count below 256 (a PGM file's maxval) with pixels above it.
    std::mt19937 rng(21);
    for (int levels : {256, 100, 2})
        for (int op = 0; op <= 6; ++op)
            for (int centre : {1, 3, 30}) {
                Element e = Flat(3, 3);
                // About a third of the heights may be any byte, which soon drives a pixel to a
                // limit; the others stay between 0 and 3.
                for (auto &v : e.bytes) v = static_cast<unsigned char>(rng() % 3 == 0 ? rng() % 256 : rng() % 4);
                CPictra img = Noisy(150, 7, 8, static_cast<unsigned>(rng()));
                // The count is lowered after the noise is drawn, so bytes up to 255 stay in a
                // picture whose ceiling is now 99 or 1.
                img.m_nLevels = levels;
                // Even columns hold 255 on the left part and 0 on the right, where dilation and
                // erosion reach their limits at once. Odd columns keep their noise.
                for (int y = 0; y < 7; ++y)
                    for (int x = 0; x < 150; x += 2) img.fnPIC_SetPixel(x, y, x < 70 ? 255u : 0u);
                // Byte 4 is the middle of the 3 x 3 element, at its origin. It is set last so that
                // the random fill does not replace it.
                e.bytes[4] = static_cast<unsigned char>(centre);
                CPictra want = img;
                ReferenceMorphology(want, op, e, 1, 1);
                ASSERT_EQ(Morph(img, op, e, 1, 1), 0);
                ASSERT_EQ(Dib(img), Dib(want)) << "levels " << levels << " op " << op;
            }
}

// Checks against a plain neighbourhood maximum and minimum, independent of the reference above.
// Origin (1, 1) of a 3 x 3 element mirrors onto itself, so the window is centred.
TEST(Morphology, FlatThreeByThreeIsMaximumAndMinimum) {
    CPictra img = testutil::Random(7, 6, 8, 3);
    CPictra dil = img, ero = img;
    ASSERT_EQ(Morph(dil, 0, Flat(3, 3), 1, 1), 0);
    ASSERT_EQ(Morph(ero, 1, Flat(3, 3), 1, 1), 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) {
            // Neighbours outside the picture are skipped. The pixel itself is inside, so both
            // start values are replaced or already right.
            unsigned mx = 0, mn = 255;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (img.fnPIC_IsInside(x + dx, y + dy)) {
                        mx = std::max(mx, img.fnPIC_GetPixel(x + dx, y + dy));
                        mn = std::min(mn, img.fnPIC_GetPixel(x + dx, y + dy));
                    }
            EXPECT_EQ(dil.fnPIC_GetPixel(x, y), mx) << x << "," << y;
            EXPECT_EQ(ero.fnPIC_GetPixel(x, y), mn) << x << "," << y;
        }
}

TEST(Morphology, GreyValuesClampAtBothEnds) {
    // The mirrored origin is again column 1, so the height of 100 lies over the pixel itself.
    Element e{3, 1, {0, 100, 0}};
    for (int bits : {4, 8}) {
        const unsigned top = bits == 8 ? 255 : 15;
        // Dilation would give 250 + 100 = 350 at 8 bits and 10 + 100 = 110 at 4 bits, cut to 255
        // and 15. Erosion gives 3 - 100 = -97, raised to 0.
        CPictra dil = Make(4, 2, bits, [&](int, int) { return top - 5; });
        CPictra ero = Make(4, 2, bits, [&](int, int) { return 3u; });
        ASSERT_EQ(Morph(dil, 0, e, 1, 0), 0);
        ASSERT_EQ(Morph(ero, 1, e, 1, 0), 0);
        EXPECT_EQ(Pixels(dil), std::vector<unsigned>(8, top)) << bits;
        EXPECT_EQ(Pixels(ero), std::vector<unsigned>(8, 0u)) << bits;
    }
}

TEST(Morphology, GreyUsesTheTurnedElementForDilationOnly) {
    // One bright pixel, an asymmetric element of heights and origin (0, 0):
    // dilation draws the element below right of the pixel, as the picture sees it.
    Element e{2, 2, {10, 20, 30, 40}};
    CPictra img = Make(4, 4, 8, [](int x, int y) { return x == 1 && y == 1 ? 100u : 0u; });
    CPictra dil = img;
    ASSERT_EQ(Morph(dil, 0, e, 0, 0), 0);
    EXPECT_EQ(dil.fnPIC_GetPixel(1, 1), 110u);
    EXPECT_EQ(dil.fnPIC_GetPixel(2, 1), 120u);
    EXPECT_EQ(dil.fnPIC_GetPixel(1, 2), 130u);
    // The anchor is (1, 1), so the window's first cell reads the bright pixel at (1, 1) and adds
    // the turned element's first byte: 100 + 40.
    EXPECT_EQ(dil.fnPIC_GetPixel(2, 2), 140u);
    // Pixels outside count as 0, so the element's bytes still count there.
    EXPECT_EQ(dil.fnPIC_GetPixel(0, 0), 40u);
    // Erosion of a uniform 200 image with origin (0, 0) anchors at (1, 1):
    // interior pixels lose the element's largest byte, pixels near the top
    // and left only meet outside pixels (255) in part.
    CPictra flat = Make(3, 3, 8, [](int, int) { return 200u; });
    ASSERT_EQ(Morph(flat, 1, e, 0, 0), 0);
    EXPECT_EQ(flat.fnPIC_GetPixel(1, 1), 160u);
    // Outside pixels give 255 - 10, 255 - 20 and 255 - 30; the pixel itself gives 200 - 40 = 160,
    // the smallest.
    EXPECT_EQ(flat.fnPIC_GetPixel(0, 0), 160u);
}

TEST(Morphology, BinaryOneByThreeElement) {
    Element e = Flat(3, 1);
    // With a = 0 the window covers x-2 to x, so the single 0 in column 3 spreads to columns 3, 4
    // and 5.
    CPictra dot = Drawn({"11111111", "11101111", "11111111"});
    ASSERT_EQ(Morph(dot, 0, e, 0, 0), 0);
    EXPECT_EQ(Drawing(dot), (std::vector<std::string>{"11111111", "11100011", "11111111"}));

    // The runs of three 0s keep only their last pixel: column 2 and column 7 in the first row,
    // column 3 in the second.
    CPictra runs = Drawn({"00011000", "10001111"});
    ASSERT_EQ(Morph(runs, 1, e, 0, 0), 0);
    // a' = 2: a pixel stays 0 only when it and the two to its left are 0;
    // the left border reads as 1.
    EXPECT_EQ(Drawing(runs), (std::vector<std::string>{"11011110", "11101111"}));
}

TEST(Morphology, BinaryBordersAndEmptyElements) {
    CPictra left = Drawn({"00111", "00111", "00111", "00111"});
    CPictra l3 = left;
    // The object is two columns wide and the window needs three, so nothing is left.
    ASSERT_EQ(Morph(l3, 1, Flat(3, 3), 1, 1), 0);
    EXPECT_EQ(Drawing(l3), (std::vector<std::string>{"11111", "11111", "11111", "11111"}));
    // Outside pixels read as 1: an object on the left border starts one
    // column further right (and loses its top and bottom rows).
    CPictra tall = Drawn({"00011", "00011", "00011", "00011", "00011"});
    ASSERT_EQ(Morph(tall, 1, Flat(3, 3), 1, 1), 0);
    EXPECT_EQ(Drawing(tall), (std::vector<std::string>{"11111", "10111", "10111", "10111", "11111"}));
    // Object columns 0 to 3 lose one column on each side, which leaves columns 1 and 2.
    CPictra wide = Drawn({"0000111", "0000111", "0000111", "0000111", "0000111"});
    ASSERT_EQ(Morph(wide, 1, Flat(3, 3), 1, 1), 0);
    EXPECT_EQ(Drawing(wide), (std::vector<std::string>{"1111111", "1001111", "1001111", "1001111", "1111111"}));

    // No cell of value 0: erosion turns every pixel to 0; all cells 1: dilation turns every pixel to 1.
    CPictra img = Noisy(9, 4, 1, 8), all1 = img;
    ASSERT_EQ(Morph(img, 1, Flat(3, 3, 1), 1, 1), 0);
    EXPECT_EQ(Pixels(img), std::vector<unsigned>(36, 0u));
    ASSERT_EQ(Morph(all1, 0, Flat(3, 3, 1), 1, 1), 0);
    EXPECT_EQ(Pixels(all1), std::vector<unsigned>(36, 1u));
}

TEST(Morphology, NegativeOrigin) {
    Element e = Flat(3, 1);
    // Dilation and erosion run with the shifted anchor.
    CPictra dot = Drawn({"11111111", "11101111"});
    ASSERT_EQ(Morph(dot, 0, e, -1, 0), 0);
    EXPECT_EQ(Drawing(dot), (std::vector<std::string>{"11111111", "11110001"}));

    for (int bits : {1, 8}) {
        CPictra img = Noisy(10, 6, bits, 12);
        // For a = -1 the mirrored column is 3, outside an element of width 3, so the steps inside
        // are skipped. The call still reports 0 and the picture stays as it was.
        for (int op = 2; op <= 4; ++op) {
            CPictra c = img;
            ASSERT_EQ(Morph(c, op, e, -1, 0), 0);
            EXPECT_EQ(Pixels(c), Pixels(img)) << bits << " op " << op;
        }
        // Here the row is at fault: height 1 and b = -2 mirror to 2. Both operands of the
        // difference stay equal to the picture, which gives 0 in grey and background 1 in binary.
        for (int op = 5; op <= 6; ++op) {
            CPictra c = img;
            ASSERT_EQ(Morph(c, op, e, 0, -2), 0);
            EXPECT_EQ(Pixels(c), std::vector<unsigned>(60, bits == 1 ? 1u : 0u)) << bits << " op " << op;
        }
    }
}

// Outside pixels must not disturb the border: 0 cannot raise a maximum of 77 and 255 cannot lower
// a minimum, so both operands are 77 everywhere.
TEST(Morphology, GradientAndTopHatOfUniformGreyAreZero) {
    for (int op : {5, 6}) {
        CPictra img = Make(6, 5, 8, [](int, int) { return 77u; });
        ASSERT_EQ(Morph(img, op, Flat(3, 3), 1, 1), 0);
        EXPECT_EQ(Pixels(img), std::vector<unsigned>(30, 0u));
    }
}

TEST(Morphology, KeepsPaletteAndName) {
    CPictra img = Noisy(6, 5, 8, 1);
    // The three colour parts are equal in each entry, since a palette with colour is refused with
    // code 3. The reserved 7 shows whether entries survive whole.
    for (int i = 0; i < 256; ++i) img.m_pPalette[i] = RGBQUAD{BYTE(255 - i), BYTE(255 - i), BYTE(255 - i), 7};
    img.fnPIC_SetFileName("hill.bmp");
    ASSERT_EQ(Morph(img, 4, Flat(3, 3), 1, 1), 0);
    EXPECT_EQ(std::string(img.m_strFileName.c_str()), "hill.bmp");
    EXPECT_EQ(img.m_pPalette[3].rgbRed, 252);
    EXPECT_EQ(img.m_pPalette[3].rgbReserved, 7);
}

// Several cases break more than one rule, and the code wanted is that of the first check.
// Operation 7 on a 24-bit picture with origin (9, 9) must give 1, not 2 or 4.
TEST(Morphology, ResultCodesInOrder) {
    CPictra grey(nullptr, nullptr, 5, 4, 8), colour24 = Noisy(5, 4, 24, 1), colour8(nullptr, nullptr, 5, 4, 8);
    // One red entry is enough to make the palette count as colour.
    colour8.m_pPalette[9] = RGBQUAD{0, 0, 255, 0};
    CPictra none(nullptr, nullptr, 5, 4, 16);
    Element e = Flat(3, 3);
    struct Case {
        const char *what;
        CPictra *img;
        // The cases with width 0 and height -2 use origins of -1 and -3, still below those sizes,
        // so the size itself has to be refused and not the origin.
        int op, w, h, a, b;
        unsigned char *el;
        int want;
    } cases[] = {
        {"operation 7", &colour24, 7, 3, 3, 9, 9, e.bytes.data(), 1},
        {"operation -1", &grey, -1, 3, 3, 1, 1, e.bytes.data(), 1},
        {"24 bits", &colour24, 0, 3, 3, 9, 9, e.bytes.data(), 2},
        {"colour palette", &colour8, 0, 3, 3, 9, 9, e.bytes.data(), 3},
        {"origin column 3 of 3", &grey, 0, 3, 3, 3, 1, e.bytes.data(), 4},
        {"origin row 3 of 3", &grey, 1, 3, 3, 1, 3, e.bytes.data(), 4},
        {"width 0", &grey, 0, 0, 3, -1, 1, e.bytes.data(), 4},
        {"height -2", &grey, 5, 3, -2, 1, -3, e.bytes.data(), 4},
        {"no element", &grey, 0, 3, 3, 1, 1, nullptr, 4},
        {"no block", &none, 0, 3, 3, 1, 1, e.bytes.data(), 1},
    };
    for (const Case &c : cases) {
        // A refused call must leave the picture byte for byte as it was.
        const auto before = Dib(*c.img);
        EXPECT_EQ(c.img->fnPIC_Morphological(c.op, c.el, c.w, c.h, c.a, c.b), c.want) << c.what;
        EXPECT_EQ(Dib(*c.img), before) << c.what;
    }
}

// ---- binary smoothing ---------------------------------------------------------------

namespace {

using Flags = CPictra::CualesSuavizadoBinario;

// The rules as written, over the nine values read with fnPIC_GetPixel.
unsigned ReferenceRule(int pass, const unsigned v[9]) {
    // The nine values run row by row from the upper left, with the centre at index 4.
    const bool NW = v[0], N = v[1], NE = v[2], W = v[3], C = v[4], E = v[5], SW = v[6], S = v[7], SE = v[8];
    switch (pass) {
    // The four bools add up as integers; diagonal neighbours are left out.
    case 1: return C || (N + W + E + S >= 3);
    // A set pixel stays if it has set neighbours on opposite sides, split along either diagonal.
    // In a horizontal line W and E satisfy the first half; a line end has one side only and goes.
    case 2: return C && (((NW || N || W) && (E || S || SE)) || ((N || NE || E) && (W || SW || S)));
    // The corner passes set the centre only when exactly the three pixels round that corner are
    // set and the other five are clear. A centre already set stays.
    case 3: return (W && SW && S && !(NW || N || NE || E || SE)) || C;
    case 4: return (E && S && SE && !(NW || N || NE || W || SW)) || C;
    case 5: return (NW && N && W && !(NE || E || SW || S || SE)) || C;
    default: return (N && NE && E && !(NW || W || SW || S || SE)) || C;
    }
}

void ReferenceSmoothing(CPictra &img, const Flags &f) {
    // Listed in the order the passes run, so index pass - 1 matches the pass numbers of
    // ReferenceRule.
    const int on[6] = {f.bFillGaps, f.bRemoveSpurs, f.bFillLowerLeftCorner, f.bFillLowerRightCorner,
                       f.bFillUpperLeftCorner, f.bFillUpperRightCorner};
    const int w = img.fnPIC_GetColumns(), h = img.fnPIC_GetRows();
    CPictra temp = img;
    for (int pass = 1; pass <= 6; ++pass) {
        // Any value other than 0 turns a pass on, negative ones included.
        if (!on[pass - 1]) continue;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned out = img.fnPIC_GetPixel(x, y);
                // Border pixels lack a full neighbourhood and are copied. A picture under three
                // columns or rows has no other pixels.
                if (x > 0 && y > 0 && x < w - 1 && y < h - 1) {
                    unsigned v[9];
                    // Index i maps to column i % 3 and row i / 3 round the pixel: i = 5 is one to
                    // the right on the same row, E.
                    for (int i = 0; i < 9; ++i) v[i] = img.fnPIC_GetPixel(x + i % 3 - 1, y + i / 3 - 1);
                    out = ReferenceRule(pass, v);
                }
                temp.fnPIC_SetPixel(x, y, out);
            }
        // Each pass reads only the result of the pass before it, not its own output.
        img = temp;
    }
}

// pass must be 1 to 6, numbered as in ReferenceRule.
Flags Only(int pass) {
    Flags f{0, 0, 0, 0, 0, 0};
    (&f.bFillGaps)[pass - 1] = 1;
    return f;
}

// The centre of a 3 x 3 picture after one pass.
unsigned Centre(int pass, const std::vector<std::string> &rows) {
    CPictra img = Drawn(rows);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void.
    EXPECT_EQ(img.fnPIC_BinarySmoothing(Only(pass)), 0);
    return img.fnPIC_GetPixel(1, 1);
}

}  // namespace

TEST(BinarySmoothing, MatchesThePerPixelRule) {
    std::mt19937 rng(11);
    // Widths 33 and 64 lie just past one 32-bit group of pixels and exactly on two. The sizes with
    // a side of 1 or 2 have no interior.
    const int sizes[][2] = {{13, 9}, {3, 3}, {33, 5}, {2, 7}, {7, 2}, {1, 1}, {64, 4}};
    for (const auto &s : sizes)
        for (int round = 0; round < 12; ++round) {
            // The first six rounds run one pass each; later rounds mix them, with flags from -3 to
            // 3.
            Flags f{0, 0, 0, 0, 0, 0};
            if (round < 6)
                f = Only(round + 1);
            else
                for (int i = 0; i < 6; ++i) (&f.bFillGaps)[i] = (rng() & 1) ? int(rng() % 7) - 3 : 0;
            CPictra img(nullptr, nullptr, s[0], s[1], 1);
            std::mt19937 pix(static_cast<unsigned>(round * 100 + s[0]));
            // A bit must be set in both draws, so about a quarter of the pixels are 1. The draws
            // may be evaluated in either order, as & gives the same byte.
            for (DWORD i = 0; i < img.m_pBIH->biSizeImage; ++i)
                img.m_pBits[i] = static_cast<unsigned char>(pix() & pix());  // sparse-ish set pixels
            CPictra want = img;
            ReferenceSmoothing(want, f);
            ASSERT_EQ(img.fnPIC_BinarySmoothing(f), 0);
            ASSERT_EQ(Dib(img), Dib(want)) << s[0] << "x" << s[1] << " round " << round;
        }
}

TEST(BinarySmoothing, PassRules) {
    struct Case {
        int pass;
        std::vector<std::string> rows;
        unsigned want;
    } cases[] = {
        {1, {"111", "101", "111"}, 1},  // a gap inside 1s fills
        {1, {"010", "000", "010"}, 0},  // N and S only
        {1, {"010", "100", "010"}, 1},  // N, W and S
        {1, {"000", "101", "010"}, 1},  // W, E and S
        {1, {"101", "000", "101"}, 0},  // corners do not count
        {2, {"000", "010", "000"}, 0},  // isolated
        {2, {"000", "011", "000"}, 0},  // a line end
        {2, {"000", "111", "000"}, 1},  // inside a horizontal line
        {2, {"010", "010", "010"}, 1},  // vertical
        {2, {"100", "010", "001"}, 1},  // diagonal
        {2, {"001", "010", "100"}, 1},  // the other diagonal
        {2, {"000", "011", "011"}, 1},  // a 2 x 2 block
        {2, {"110", "110", "000"}, 1},
        {3, {"000", "100", "110"}, 1},
        {3, {"000", "100", "111"}, 0},  // SE must be clear
        {3, {"000", "110", "111"}, 1},  // a set centre stays
        {4, {"000", "001", "011"}, 1},
        {4, {"000", "001", "111"}, 0},
        {5, {"110", "100", "000"}, 1},
        {5, {"111", "100", "000"}, 0},
        {6, {"011", "001", "000"}, 1},
        {6, {"011", "001", "001"}, 0},
        {6, {"110", "100", "000"}, 0},  // the upper-left shape is not an upper-right one
    };
    for (const Case &c : cases)
        EXPECT_EQ(Centre(c.pass, c.rows), c.want) << "pass " << c.pass << " " << c.rows[0] << "/" << c.rows[1] << "/" << c.rows[2];
}

TEST(BinarySmoothing, LinesLoseOneEndPixelPerPass) {
    // Only columns 1 and 5 lack a neighbour on one side. If the pass read its own output from left
    // to right, each removal would expose the next pixel and the whole line would vanish.
    CPictra img = Drawn({"0000000", "0111110", "0000000"});
    ASSERT_EQ(img.fnPIC_BinarySmoothing(Only(2)), 0);
    EXPECT_EQ(Drawing(img), (std::vector<std::string>{"0000000", "0011100", "0000000"}));
}

TEST(BinarySmoothing, BordersNeverChange) {
    CPictra img = Drawn({"10101", "01010", "10101", "01010"});
    CPictra before = img;
    ASSERT_EQ(img.fnPIC_BinarySmoothing(Flags{1, 1, 1, 1, 1, 1}), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            if (x == 0 || y == 0 || x == 4 || y == 3) {
                EXPECT_EQ(img.fnPIC_GetPixel(x, y), before.fnPIC_GetPixel(x, y));
            }
    // Pictures two columns wide or two rows high are all border and must come back unchanged.
    for (auto rows : {std::vector<std::string>{"10", "01", "10"}, std::vector<std::string>{"101", "010"}}) {
        CPictra thin = Drawn(rows);
        ASSERT_EQ(thin.fnPIC_BinarySmoothing(Flags{1, 1, 1, 1, 1, 1}), 0);
        EXPECT_EQ(Drawing(thin), rows);
    }
}

TEST(BinarySmoothing, GapFillingRunsBeforeSpurRemoval) {
    // The filled gap makes the left pixel part of a line, so spur removal
    // keeps it: alone it would be removed.
    const std::vector<std::string> rows = {"00000", "01000", "10100", "01000", "00000"};
    // Filling sets (1, 2), which its W and E neighbours then keep. In the other order (1, 1), (2,
    // 2) and (1, 3) would be removed first, leaving the gap one set side neighbour and so empty.
    CPictra both = Drawn(rows), spursOnly = Drawn(rows);
    ASSERT_EQ(both.fnPIC_BinarySmoothing(Flags{1, 1, 0, 0, 0, 0}), 0);
    ASSERT_EQ(spursOnly.fnPIC_BinarySmoothing(Only(2)), 0);
    EXPECT_EQ(both.fnPIC_GetPixel(1, 2), 1u);
    EXPECT_EQ(spursOnly.fnPIC_GetPixel(1, 1), 0u);
}

TEST(BinarySmoothing, RefusalsAndNothingToDo) {
    CPictra grey(nullptr, nullptr, 5, 5, 8), none(nullptr, nullptr, 5, 5, 16);
    const testutil::Snapshot before(grey);
    EXPECT_EQ(grey.fnPIC_BinarySmoothing(Flags{1, 1, 1, 1, 1, 1}), 1);
    EXPECT_TRUE(before.Same(grey));
    EXPECT_EQ(none.fnPIC_BinarySmoothing(Flags{1, 0, 0, 0, 0, 0}), 1);
    CPictra bin = Noisy(9, 6, 1, 3);
    const testutil::Snapshot binBefore(bin);
    // With every flag off the picture must even keep its memory block, so the pointer is compared
    // as well as the content.
    unsigned char *block = bin.m_pDIB;
    EXPECT_EQ(bin.fnPIC_BinarySmoothing(Flags{0, 0, 0, 0, 0, 0}), 0);
    EXPECT_TRUE(binBefore.Same(bin));
    EXPECT_EQ(bin.m_pDIB, block);
}

// ---- the pictra command ---------------------------------------------------------------

#ifdef PICTRA_EXE
TEST(MorphologyCommand, ElementInlineOrFromAFile) {
    testutil::TempDir dir;
    CPictra img = testutil::Random(9, 7, 8, 5);
    const std::string in = dir / "in.bmp", out = dir / "out.bmp", file = dir / "element.txt";
    ASSERT_EQ(img.fnPIC_SaveBMP(CString(in.c_str())), 0);
    // The same cells as the command's text below, where commas separate columns and a semicolon
    // starts a new row.
    Element e{3, 2, {0, 5, 9, 1, 0, 2}};
    CPictra want = img;
    ASSERT_EQ(Morph(want, 3, e, 2, 0), 0);

    auto r = testutil::RunCli("'" + in + "' morphological 3 '0,5,9;1,0,2' 2 0 -o '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    CPictra got;
    ASSERT_EQ(got.fnPIC_LoadBMP(CString(out.c_str())), 0);
    EXPECT_EQ(Pixels(got), Pixels(want));

    // The same element as a file: a # line, blank lines, and spaces or commas between numbers must
    // all be accepted, with one element row to a line.
    testutil::WriteFile(file, {'#', ' ', 'h', 'i', '\n', '0', ' ', '5', ',', '9', '\n', '\n', '1', ' ', '0', ' ', '2', '\n'});
    r = testutil::RunCli("'" + in + "' morphological 3 '" + file + "' 2 0 -o '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(got.fnPIC_LoadBMP(CString(out.c_str())), 0);
    EXPECT_EQ(Pixels(got), Pixels(want));

    // Uneven rows, values outside 0 to 255, an element without cells and a file that cannot be
    // read count as bad arguments: status 1.
    for (const char *bad : {"'0,1;0'", "'0,256'", "'0,-1'", "';'", "'" "/nonexistent/element.txt" "'"})
        EXPECT_EQ(testutil::RunCli("'" + in + "' morphological 0 " + bad + " 0 0").status, 1) << bad;
    // The text is well formed, so the filter itself refuses origin column 3 of 3. That gives
    // status 2 with the filter's code in the message.
    r = testutil::RunCli("'" + in + "' morphological 0 '0,0,0' 3 0");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("(code 4)"), std::string::npos);
}

TEST(MorphologyCommand, BinarySmoothingFlags) {
    testutil::TempDir dir;
    // A ring round one empty pixel: all four side neighbours of (2, 2) are set, so gap filling
    // alone must set it.
    CPictra img = Drawn({"00000", "01110", "01010", "01110", "00000"});
    const std::string in = dir / "in.bmp", out = dir / "out.bmp";
    ASSERT_EQ(img.fnPIC_SaveBMP(CString(in.c_str())), 0);
    auto r = testutil::RunCli("'" + in + "' binary-smoothing 1,0,0,0,0,0 -o '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    CPictra got;
    ASSERT_EQ(got.fnPIC_LoadBMP(CString(out.c_str())), 0);
    EXPECT_EQ(got.fnPIC_GetPixel(2, 2), 1u);
    // Six flags are needed; three are an argument error, found before the filter can report one of
    // its own.
    EXPECT_EQ(testutil::RunCli("'" + in + "' binary-smoothing 1,0,0").status, 1);
    CPictra grey(nullptr, nullptr, 3, 3, 8);
    // Replaces the input with an 8-bit picture, so the flags are valid and the refusal comes from
    // the filter.
    ASSERT_EQ(grey.fnPIC_SaveBMP(CString(in.c_str())), 0);
    r = testutil::RunCli("'" + in + "' binary-smoothing 1,1,1,1,1,1");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("binary-smoothing: the image is not 1-bit (code 1)"), std::string::npos) << r.err;
}
#endif
