// Arithmetic, logic and the count of differing pixels, checked against the
// plain per-pixel rule written here through the pixel accessors.
#include "BmpBuilder.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using testutil::Dib;
using testutil::Make;
using testutil::Pixels;

namespace {

// An image whose every stored byte, padding included, is random: the fast
// loops must leave padding bits and pixels outside the overlap alone.
CPictra Noisy(int width, int height, int bits, unsigned seed) {
    // The two null arguments leave the image to be made from size and depth alone. A fixed seed
    // gives the same bytes on each run, so a mismatch can be reproduced.
    CPictra img(nullptr, nullptr, width, height, bits);
    std::mt19937 rng(seed);
    // The loop runs over the stored size, not over width times height, so the filler bits at the
    // end of each row become random too. With zeros there, a loop that cleared them would go
    // unnoticed by the byte comparison.
    for (DWORD i = 0; i < img.m_pBIH->biSizeImage; ++i) img.m_pBits[i] = static_cast<unsigned char>(rng());
    return img;
}

// The arithmetic as the per-pixel rule states it.
void ReferenceArithmetic(CPictra &a, int op, CPictra &b) {
    // The clamp comes from the level count and not from the bit count; the two differ for an 8-bit
    // image of 100 levels, where the top is 99.
    const unsigned top = static_cast<unsigned>(a.m_nLevels) - 1u;
    const int bits = a.fnPIC_GetColorDepth();
    const int w = std::min(a.fnPIC_GetColumns(), b.fnPIC_GetColumns());
    const int h = std::min(a.fnPIC_GetRows(), b.fnPIC_GetRows());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The 24-bit average works on channels, and each is halved before the sum so that the
            // result fits a byte: 255 and 255 give 127 + 127 = 254. Halving first also drops both
            // low bits: 3 and 5 give 1 + 2 = 3, where (3 + 5) >> 1 would give 4.
            if (op == 3 && bits == 24) {
                RGBQUAD c1, c2;
                a.fnPIC_GetRGBPixel(x, y, &c1);
                b.fnPIC_GetRGBPixel(x, y, &c2);
                RGBQUAD c{static_cast<BYTE>((c1.rgbBlue >> 1) + (c2.rgbBlue >> 1)),
                          static_cast<BYTE>((c1.rgbGreen >> 1) + (c2.rgbGreen >> 1)),
                          static_cast<BYTE>((c1.rgbRed >> 1) + (c2.rgbRed >> 1)), 0};
                a.fnPIC_SetRGBPixel(x, y, c);
                continue;
            }
            // In the other cases a pixel is one unsigned number, at 24 bits with red on top and
            // blue at the bottom. Two 24-bit values add without overflow, but their product is
            // taken modulo 2^32 before the clamp sees it, and the kernel has to reproduce that.
            const unsigned p = a.fnPIC_GetPixel(x, y), q = b.fnPIC_GetPixel(x, y);
            switch (op) {
            case 0: a.fnPIC_SetPixel(x, y, std::min(p + q, top)); break;
            // The comparison has to come first: p and q are unsigned, so 100 - 200 would wrap to a
            // huge number instead of stopping at 0.
            case 1: a.fnPIC_SetPixel(x, y, p >= q ? p - q : 0); break;
            case 2: a.fnPIC_SetPixel(x, y, std::min(p * q, top)); break;
            case 3: a.fnPIC_SetPixel(x, y, (p + q) >> 1); break;
            // The last two operations are maximum and minimum. A pixel is written when the second
            // image's value wins and otherwise stays as it is.
            case 4: if (p < q) a.fnPIC_SetPixel(x, y, q); break;
            case 5: if (p > q) a.fnPIC_SetPixel(x, y, q); break;
            }
        }
}

// Operation 0 inverts the first image alone, so b may be null there and the size comes from a. The
// other operations read b and cover the common top-left part.
void ReferenceLogic(CPictra &a, int op, CPictra *b) {
    const int w = op == 0 ? a.fnPIC_GetColumns() : std::min(a.fnPIC_GetColumns(), b->fnPIC_GetColumns());
    const int h = op == 0 ? a.fnPIC_GetRows() : std::min(a.fnPIC_GetRows(), b->fnPIC_GetRows());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned p = a.fnPIC_GetPixel(x, y), q = op ? b->fnPIC_GetPixel(x, y) : 0;
            switch (op) {
            // This holds for pixels of value 0 or 1, which is what the callers pass; a larger p
            // would wrap below zero.
            case 0: a.fnPIC_SetPixel(x, y, 1 - p); break;
            case 1: a.fnPIC_SetPixel(x, y, p & q); break;
            case 2: a.fnPIC_SetPixel(x, y, p | q); break;
            case 3: a.fnPIC_SetPixel(x, y, p ^ q); break;
            // Logical not turns the result into exactly 0 or 1. A bitwise complement would set the
            // upper bits of the number as well.
            case 4: a.fnPIC_SetPixel(x, y, !(p & q)); break;
            case 5: a.fnPIC_SetPixel(x, y, !(p | q)); break;
            }
        }
}

// A 16-bit image, 4 x 3, pixels all 0: only the BMP reader makes one.
CPictra Sixteen() {
    CPictra img;
    bmpfile::Contents s;
    s.width = 4, s.height = 3, s.bits = 16;
    auto f = bmpfile::Build(s);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so does not
    // compile in a function that returns an image.
    EXPECT_EQ(img.fnPIC_LoadBMPFromBuffer(f.data(), static_cast<int>(f.size())), 0);
    return img;
}

// An 8-bit image with one pure red palette entry (the quad is ordered blue, green, red). One entry
// whose channels differ is enough for the arithmetic to refuse the image with code 3.
CPictra ColourPalette8() {
    CPictra img(nullptr, nullptr, 4, 3, 8);
    img.m_pPalette[200] = RGBQUAD{0, 0, 255, 0};
    return img;
}

// The multiplication copies the byte into all three channels: 200 is 0xC8 and gives 0xC8C8C8. It
// holds for v from 0 to 255.
unsigned Grey24(int v) { return static_cast<unsigned>(v) * 0x010101u; }

CPictra One(int bits, unsigned value) { return Make(1, 1, bits, [&](int, int) { return value; }); }

}  // namespace

// The three size pairs give equal images, an overlap cut by the second image's width (9 x 7) and
// one cut by its height (6 x 2). The reference works on a copy of the first image, and the results
// are compared byte by byte, padding included.
TEST(Arithmetic, MatchesThePerPixelRuleInEveryDepthAndOperation) {
    const int sizes[][4] = {{13, 7, 13, 7}, {13, 7, 9, 11}, {6, 3, 17, 2}};
    for (int bits : {1, 4, 8, 24})
        for (int op = 0; op <= 5; ++op)
            for (const auto &s : sizes) {
                SCOPED_TRACE("bits " + std::to_string(bits) + " op " + std::to_string(op) + " size " +
                             std::to_string(s[0]) + "x" + std::to_string(s[1]) + " with " + std::to_string(s[2]) +
                             "x" + std::to_string(s[3]));
                CPictra a = Noisy(s[0], s[1], bits, 10u + static_cast<unsigned>(op));
                CPictra b = Noisy(s[2], s[3], bits, 99u);
                CPictra want = a;
                // The reference gets its own copy of the second image, so the later comparison of
                // b with bCopy shows that the operation left its operand unchanged.
                CPictra bCopy = b;
                ReferenceArithmetic(want, op, bCopy);
                ASSERT_EQ(a.fnPIC_Arithmetic(op, &b), 0);
                EXPECT_EQ(Dib(a), Dib(want));
                EXPECT_EQ(Dib(b), Dib(bCopy));
                // The stored row stride must still equal the block size divided by the number of
                // rows, since the operation changes pixels and not the layout.
                EXPECT_EQ(a.m_nAlignedWidth, a.fnPIC_GetBitmapSize() / s[1]);
            }
}

// Source and target are the same block here, so a loop that wrote a pixel before reading its
// partner would show. The reference takes a separate copy as second operand; subtraction must
// therefore give 0 in each pixel, while maximum and minimum leave the image as it was.
TEST(Arithmetic, WithItself) {
    for (int bits : {1, 4, 8, 24})
        for (int op = 0; op <= 5; ++op) {
            CPictra a = Noisy(11, 5, bits, 3u);
            CPictra want = a, same = a;
            ReferenceArithmetic(want, op, same);
            ASSERT_EQ(a.fnPIC_Arithmetic(op, &a), 0);
            EXPECT_EQ(Dib(a), Dib(want)) << "bits " << bits << " op " << op;
        }
}

// Fixed numbers guard against a mistake shared by the reference and the fast loops. For example,
// at 4 bits 4 * 4 = 16 clamps to 15, and the average of 15 and 14 is 29 >> 1 = 14.
TEST(Arithmetic, ValueTable) {
    struct Case {
        int bits, op;
        unsigned a, b, want;
    } cases[] = {
        {8, 0, 200, 100, 255},  {8, 1, 100, 200, 0},    {8, 1, 200, 100, 100},
        {8, 2, 16, 16, 255},    {8, 2, 3, 5, 15},       {8, 3, 3, 4, 3},
        {8, 4, 7, 9, 9},        {8, 4, 9, 7, 9},        {8, 5, 7, 9, 7},
        {8, 5, 9, 7, 7},        {4, 0, 9, 9, 15},       {4, 2, 4, 4, 15},
        {4, 3, 15, 14, 14},
        // 1 bit: addition is OR, multiplication AND, subtraction a AND NOT b.
        {1, 0, 1, 1, 1},        {1, 0, 1, 0, 1},        {1, 0, 0, 0, 0},
        {1, 2, 1, 1, 1},        {1, 2, 1, 0, 0},        {1, 1, 1, 0, 1},
        {1, 1, 1, 1, 0},        {1, 1, 0, 1, 0},
        // 24 bits: the average halves each channel, the rest works on the number.
        {24, 3, 0x0A141E, 0x323C46, 0x1E2832}, {24, 3, 0xFF00FF, 0xFF00FF, 0xFE00FE},
        {24, 0, Grey24(200), Grey24(100), 0xFFFFFF}, {24, 1, Grey24(100), Grey24(200), 0},
        {24, 0, 0x0000FF, 0x000001, 0x000100},   // blue carries into green
        {24, 1, 0x010000, 0x000001, 0x00FFFF},   // and borrows
        {24, 2, 0x010000, 0x010000, 0},          // 2^32 wraps to 0
        {24, 2, 0x000100, 0x000100, 0x010000},
        {24, 2, 0x000100, 0x000200, 0x020000},
        {24, 2, 0x001000, 0x001000, 0xFFFFFF},   // 2^24 clamps
        {24, 4, 0x010000, 0x00FFFF, 0x010000},   // red decides first
        {24, 5, 0x010000, 0x00FFFF, 0x00FFFF},
    };
    for (const Case &c : cases) {
        CPictra a = One(c.bits, c.a), b = One(c.bits, c.b);
        ASSERT_EQ(a.fnPIC_Arithmetic(c.op, &b), 0);
        EXPECT_EQ(a.fnPIC_GetPixel(0, 0), c.want) << "bits " << c.bits << " op " << c.op << " a " << c.a << " b " << c.b;
    }
}

TEST(Arithmetic, ChangesOnlyTheTopLeftOverlap) {
    for (int op = 0; op <= 5; ++op) {
        CPictra a = Make(100, 80, 8, [](int, int) { return 100u; });
        CPictra b = Make(50, 120, 8, [](int, int) { return 50u; });
        ASSERT_EQ(a.fnPIC_Arithmetic(op, &b), 0);
        // Expected values for 100 combined with 50, indexed by operation: sum, difference, the
        // product 5000 clamped to 255, average, maximum, minimum. The overlap is 50 x 80, and the
        // sampled columns 48 and 51 lie on either side of its edge.
        const unsigned inside[] = {150, 50, 255, 75, 100, 50};
        for (int y = 0; y < 80; y += 7)
            for (int x = 0; x < 100; x += 3)
                ASSERT_EQ(a.fnPIC_GetPixel(x, y), x < 50 ? inside[op] : 100u) << op << " " << x << "," << y;
    }
}

TEST(Arithmetic, ClampFollowsTheLevelCount) {
    // A PGM file with maxval 99 gives 100 levels in an 8-bit block.
    CPictra a = One(8, 60), b = One(8, 70);
    // Setting the level count by hand imitates such a file. The sum 60 + 70 = 130 fits a byte, so
    // a clamp derived from the depth would let it through; the level count stops it at 99.
    a.m_nLevels = 100;
    ASSERT_EQ(a.fnPIC_Arithmetic(0, &b), 0);
    EXPECT_EQ(a.fnPIC_GetPixel(0, 0), 99u);
}

// Several cases break two rules at once, which fixes the order of the checks: operation number or
// no own block (1), unusable depth or second image (2), colour palette (3), differing depths (4).
// The 16-bit constructor call leaves an image without a block, while the BMP reader yields one
// with a block.
TEST(Arithmetic, ResultCodesInOrder) {
    CPictra grey8(nullptr, nullptr, 4, 3, 8), grey4(nullptr, nullptr, 4, 3, 4), colour24 = Noisy(4, 3, 24, 1);
    CPictra colour8 = ColourPalette8(), sixteen = Sixteen(), none(nullptr, nullptr, 4, 3, 16);
    struct Case {
        const char *what;
        CPictra *a;
        int op;
        CPictra *b;
        int want;
    } cases[] = {
        {"operation 6 before any image", &sixteen, 6, &colour8, 1},
        {"operation -1", &grey8, -1, &grey8, 1},
        {"16-bit image", &sixteen, 0, &colour8, 2},
        {"16-bit second image before the grey test", &colour8, 0, &sixteen, 2},
        {"second image without a block", &grey8, 0, &none, 2},
        {"no second image", &grey8, 0, nullptr, 2},
        {"colour palette", &colour8, 0, &grey4, 3},
        {"colour palette of the second image", &grey8, 0, &colour8, 3},
        {"depths differ", &grey8, 0, &grey4, 4},
        {"24 bits against 8", &colour24, 0, &grey8, 4},
        {"image without a block", &none, 0, &grey8, 1},
        {"24-bit colour is accepted", &colour24, 0, &colour24, 0},
    };
    for (const Case &c : cases) {
        // The cases share the images, so a refused call must leave its image untouched or later
        // cases would start from other data. The one accepted case does change its image and
        // therefore stands last.
        const testutil::Snapshot before(*c.a);
        EXPECT_EQ(c.a->fnPIC_Arithmetic(c.op, c.b), c.want) << c.what;
        if (c.want) {
            EXPECT_TRUE(before.Same(*c.a)) << c.what;
        }
    }
}

TEST(Logic, MatchesThePerPixelRule) {
    // The widths exercise partial bytes: 13 pixels are one byte and five bits, an overlap of 9 is
    // one byte and one bit, 8 fills a byte exactly and 1 uses a single bit. Operation 0 ignores
    // the overlap and inverts the full first image.
    const int sizes[][4] = {{13, 7, 13, 7}, {21, 5, 9, 11}, {8, 3, 17, 2}, {1, 1, 3, 3}};
    for (int op = 0; op <= 5; ++op)
        for (const auto &s : sizes) {
            CPictra a = Noisy(s[0], s[1], 1, 20u + static_cast<unsigned>(op));
            CPictra b = Noisy(s[2], s[3], 1, 7u);
            CPictra want = a;
            ReferenceLogic(want, op, &b);
            ASSERT_EQ(a.fnPIC_Logic(op, &b), 0);
            EXPECT_EQ(Dib(a), Dib(want)) << "op " << op << " width " << s[0] << " with " << s[2];
        }
}

TEST(Logic, TruthTable) {
    const unsigned table[6][4] = {
        // a,b = 00, 01, 10, 11
        {1, 1, 0, 0}, {0, 0, 0, 1}, {0, 1, 1, 1}, {0, 1, 1, 0}, {1, 1, 1, 0}, {1, 0, 0, 0},
    };
    for (int op = 0; op <= 5; ++op)
        for (unsigned ab = 0; ab < 4; ++ab) {
            // The column number packs both inputs, a in the upper bit and b in the lower: column 2
            // means a = 1, b = 0, for which XOR in row 3 expects 1.
            CPictra a = One(1, ab >> 1), b = One(1, ab & 1);
            ASSERT_EQ(a.fnPIC_Logic(op, &b), 0);
            EXPECT_EQ(a.fnPIC_GetPixel(0, 0), table[op][ab]) << "op " << op << " a " << (ab >> 1) << " b " << (ab & 1);
        }
}

TEST(Logic, NotNeedsNoSecondImageAndCoversTheWholeImage) {
    CPictra a = Noisy(37, 4, 1, 5), small = Noisy(3, 2, 1, 6);
    CPictra want = a;
    ReferenceLogic(want, 0, nullptr);
    // This copy must be taken before the next call inverts a. It is then inverted with a 3 x 2
    // second image present, which must not shrink the 37 x 4 area.
    CPictra b = a;
    ASSERT_EQ(a.fnPIC_Logic(0, nullptr), 0);
    EXPECT_EQ(Dib(a), Dib(want));
    ASSERT_EQ(b.fnPIC_Logic(0, &small), 0);
    EXPECT_EQ(Dib(b), Dib(want));
}

TEST(Logic, OverlapOnly) {
    for (int op = 1; op <= 5; ++op) {
        CPictra a = Make(100, 80, 1, [](int, int) { return 1u; });
        CPictra b = Make(50, 120, 1, [](int, int) { return 1u; });
        ASSERT_EQ(a.fnPIC_Logic(op, &b), 0);
        // Both images are all ones, so AND and OR keep 1 while XOR, NAND and NOR give 0. Every
        // column is checked because the edge at 50 falls inside the byte holding pixels 48 to 55.
        const unsigned inside = (op == 1 || op == 2) ? 1u : 0u;
        for (int y = 0; y < 80; y += 3)
            for (int x = 0; x < 100; ++x) ASSERT_EQ(a.fnPIC_GetPixel(x, y), x < 50 ? inside : 1u) << op;
    }
}

TEST(Logic, TwoLevelByteImages) {
    // A PGM file with maximum value 1 gives an 8-bit block of two levels.
    CPictra bytes = Make(5, 2, 8, [](int x, int) { return unsigned(x & 1); });
    // The level count is what admits an 8-bit image to the logic; a plain 8-bit image is refused
    // with code 2.
    bytes.m_nLevels = 2;
    CPictra bits = Make(3, 2, 1, [](int x, int) { return unsigned(x < 2); });
    CPictra notBytes = bytes;
    ASSERT_EQ(notBytes.fnPIC_Logic(0, nullptr), 0);
    EXPECT_EQ(Pixels(notBytes), (std::vector<unsigned>{1, 0, 1, 0, 1, 1, 0, 1, 0, 1}));
    CPictra orBits = bytes;
    // The overlap is 3 x 2. Per row, 0 1 0 OR 1 1 0 gives 1 1 0, and the last two pixels keep
    // their 1 0.
    ASSERT_EQ(orBits.fnPIC_Logic(2, &bits), 0);
    EXPECT_EQ(Pixels(orBits), (std::vector<unsigned>{1, 1, 0, 1, 0, 1, 1, 0, 1, 0}));
    ASSERT_EQ(bits.fnPIC_Logic(4, &bytes), 0);  // NAND into the 1-bit image
    EXPECT_EQ(Pixels(bits), (std::vector<unsigned>{1, 0, 1, 1, 0, 1}));
}

TEST(Logic, ResultCodesInOrder) {
    // Code 1 covers a bad operation number and a first image without a block; code 2 covers a
    // first image of more than two levels and a second one that is absent, has no block or has too
    // many levels. None of the cases succeeds, so each must leave its image as it was.
    CPictra bin(nullptr, nullptr, 4, 3, 1), grey8(nullptr, nullptr, 4, 3, 8), none(nullptr, nullptr, 4, 3, 16);
    struct Case {
        CPictra *a;
        int op;
        CPictra *b;
        int want;
    } cases[] = {
        {&grey8, 6, &grey8, 1}, {&bin, -1, &bin, 1}, {&grey8, 1, &bin, 2}, {&grey8, 0, nullptr, 2},
        {&bin, 1, &grey8, 2},   {&bin, 2, nullptr, 2}, {&bin, 3, &none, 2}, {&none, 0, nullptr, 1},
    };
    for (const Case &c : cases) {
        const testutil::Snapshot before(*c.a);
        EXPECT_EQ(c.a->fnPIC_Logic(c.op, c.b), c.want);
        EXPECT_TRUE(before.Same(*c.a));
    }
}

TEST(DifferentPixels, CountsTheOverlap) {
    CPictra a = Noisy(20, 10, 8, 1);
    CPictra copy = a;
    EXPECT_EQ(a.fnPIC_GetDifferentPixels(&a), 0);
    EXPECT_EQ(a.fnPIC_GetDifferentPixels(&copy), 0);
    // Flipping the lowest bit guarantees a different value whatever the noise holds. The second
    // changed pixel is the last of the last row, which a loop ending too early would not count.
    copy.fnPIC_SetPixel(3, 4, a.fnPIC_GetPixel(3, 4) ^ 1u);
    copy.fnPIC_SetPixel(19, 9, a.fnPIC_GetPixel(19, 9) ^ 1u);
    EXPECT_EQ(a.fnPIC_GetDifferentPixels(&copy), 2);

    // Only the top-left 5 x 4 of a 20 x 10 image against a 5 x 4 one.
    CPictra zeros = Make(20, 10, 8, [](int x, int y) { return (x >= 5 || y >= 4) ? 9u : 0u; });
    CPictra small(nullptr, nullptr, 5, 4, 8);
    EXPECT_EQ(zeros.fnPIC_GetDifferentPixels(&small), 0);
    // Pixel (4, 3) is the last one inside the 5 x 4 overlap, and the nines around it must still
    // not count.
    small.fnPIC_SetPixel(4, 3, 1);
    EXPECT_EQ(zeros.fnPIC_GetDifferentPixels(&small), 1);
}

TEST(DifferentPixels, ComparesValuesAcrossDepths) {
    for (int bits : {1, 4, 8, 24})
        for (int otherBits : {1, 4, 8, 24}) {
            CPictra a = Noisy(13, 6, bits, 2), b = Noisy(11, 7, otherBits, 3);
            // Small values so that depths can match.
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 13; ++x) {
                    a.fnPIC_SetPixel(x, y, a.fnPIC_GetPixel(x, y) & 1u);
                    // The second image is 11 wide, hence the guard. Its seventh row and the first
                    // image's last two columns lie outside the 11 x 6 overlap and must not enter
                    // the count.
                    if (x < 11) b.fnPIC_SetPixel(x, y, b.fnPIC_GetPixel(x, y) & 1u);
                }
            int want = 0;
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 11; ++x) want += a.fnPIC_GetPixel(x, y) != b.fnPIC_GetPixel(x, y);
            EXPECT_EQ(a.fnPIC_GetDifferentPixels(&b), want) << bits << " against " << otherBits;
        }
    // The stored numbers are compared, not the colours they stand for: palette index 200 equals
    // the 24-bit value 200, which is a blue.
    CPictra index = One(8, 200), colour = One(24, 200);
    EXPECT_EQ(index.fnPIC_GetDifferentPixels(&colour), 0);
}

// A refusal returns -1, since 0 already means that the overlap is equal.
TEST(DifferentPixels, Refusals) {
    CPictra grey8(nullptr, nullptr, 4, 3, 8), sixteen = Sixteen(), none(nullptr, nullptr, 4, 3, 16);
    EXPECT_EQ(grey8.fnPIC_GetDifferentPixels(&sixteen), -1);
    EXPECT_EQ(sixteen.fnPIC_GetDifferentPixels(&grey8), -1);
    EXPECT_EQ(grey8.fnPIC_GetDifferentPixels(&none), -1);
    EXPECT_EQ(grey8.fnPIC_GetDifferentPixels(nullptr), -1);
    EXPECT_EQ(none.fnPIC_GetDifferentPixels(&grey8), -1);
}

// ---- the pictra command ---------------------------------------------------------------

#ifdef PICTRA_EXE
namespace {

std::string Save(CPictra &img, const testutil::TempDir &dir, const std::string &name) {
    const std::string path = dir / name;
    EXPECT_EQ(img.fnPIC_SaveBMP(CString(path.c_str())), 0);
    return path;
}

CPictra Load(const std::string &path) {
    CPictra img;
    EXPECT_EQ(img.fnPIC_LoadBMP(CString(path.c_str())), 0);
    return img;
}

}  // namespace

TEST(CombineCommand, ArithmeticWithASecondFile) {
    testutil::TempDir dir;
    // The sums are 100 to 103 in the first row, 200 to 203 in the second and 300 to 303 in the
    // third, so the third must come back clamped to 255. The expected image comes from the library
    // call on the same data.
    CPictra a = Make(4, 3, 8, [](int x, int) { return 100u + unsigned(x); });
    CPictra b = Make(4, 3, 8, [](int, int y) { return 100u * unsigned(y); });
    const std::string pa = Save(a, dir, "a.bmp"), pb = Save(b, dir, "b.bmp"), out = dir / "out.bmp";
    auto r = testutil::RunCli("'" + pa + "' arithmetic 0 '" + pb + "' -o '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    CPictra want = a;
    ASSERT_EQ(want.fnPIC_Arithmetic(0, &b), 0);
    CPictra got = Load(out);
    EXPECT_EQ(Pixels(got), Pixels(want));

    CPictra four(nullptr, nullptr, 4, 3, 4);
    const std::string p4 = Save(four, dir, "four.bmp");
    r = testutil::RunCli("'" + pa + "' arithmetic 0 '" + p4 + "'");
    // The command's exit status 2 reports that the operation refused the images; the library's own
    // code 4 appears in the message text.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("arithmetic: the two bit counts differ (code 4)"), std::string::npos) << r.err;
    r = testutil::RunCli("'" + pa + "' arithmetic 0 '" + (dir / "missing.bmp") + "'");
    EXPECT_NE(r.status, 0);
}

TEST(CombineCommand, LogicAndDifferentPixels) {
    testutil::TempDir dir;
    CPictra a = Make(9, 2, 1, [](int x, int) { return unsigned(x & 1); });
    CPictra b = Make(9, 2, 1, [](int x, int) { return unsigned(x < 4); });
    const std::string pa = Save(a, dir, "a.bmp"), pb = Save(b, dir, "b.bmp"), out = dir / "out.bmp";

    auto r = testutil::RunCli("'" + pa + "' logic 0 -o '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    CPictra notA = Load(out);
    // NOT changes each of the 9 x 2 pixels, so the count is 18.
    EXPECT_EQ(a.fnPIC_GetDifferentPixels(&notA), 18);

    r = testutil::RunCli("'" + pa + "' logic 3 '" + pb + "' -o '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    CPictra x = Load(out), want = a;
    want.fnPIC_Logic(3, &b);
    EXPECT_EQ(Pixels(x), Pixels(want));

    r = testutil::RunCli("'" + pa + "' logic 1");
    // Leaving out the second file that AND needs ends with status 1, unlike the status 2 of an
    // operation that refuses its images.
    EXPECT_EQ(r.status, 1);

    r = testutil::RunCli("'" + pa + "' get-different-pixels '" + pb + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // The command prints the bare count and a newline. The rows 010101010 and 111100000 differ in
    // columns 0, 2, 5 and 7, so two rows give 8.
    EXPECT_EQ(r.out, std::to_string(a.fnPIC_GetDifferentPixels(&b)) + "\n");
}
#endif
