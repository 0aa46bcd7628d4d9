// Histogram, its summary and the mean colours.
#include "test_point_util.h"

#include <gtest/gtest.h>

#include <array>

using namespace testutil;
using namespace pointtest;

namespace {

using Hist = std::array<int, 1024>;

// The plain rule: every pixel through the accessors, top row first.
Hist ReferenceHistogram(CPictra &img) {
    // Four counters per value v sit side by side, at 4 * v for the level and at 4 * v + 1, + 2 and
    // + 3 for red, green and blue: 256 * 4 = 1024.
    Hist h{};
    const bool rgb = img.fnPIC_GetColorDepth() == 24;
    for (int y = 0; y < img.fnPIC_GetRows(); ++y)
        for (int x = 0; x < img.fnPIC_GetColumns(); ++x) {
            // Zeroed for each pixel, so a lookup that writes no colour counts as black and not as
            // the colour of the pixel before.
            RGBQUAD q{};
            img.fnPIC_GetRGBPixel(x, y, &q);
            // The level is the truncated mean of the components at 24 bits, (10 + 20 + 31) / 3 =
            // 20, but the palette index itself at lower depths, whatever colour that index has.
            int level = rgb ? (q.rgbRed + q.rgbGreen + q.rgbBlue) / 3 : static_cast<int>(img.fnPIC_GetPixel(x, y) & 255);
            ++h[4 * level];
            ++h[4 * q.rgbRed + 1];
            ++h[4 * q.rgbGreen + 2];
            ++h[4 * q.rgbBlue + 3];
        }
    return h;
}

// The array starts at -7, which no count can be, so a counter the library leaves unwritten shows
// up in the comparisons. With the default height of 0 the counts come back raw.
Hist Histogram(CPictra &img, int height = 0) {
    Hist h;
    h.fill(-7);
    EXPECT_EQ(img.fnPIC_GetHistogram(h.data(), height), 0);
    return h;
}

}  // namespace

TEST(Histogram, MatchesPerPixelRuleAtEveryDepth) {
    // Odd widths leave padding bits and bytes that must not be counted.
    for (int bits : {1, 4, 8, 24})
        for (int w : {1, 3, 9, 17}) {
            CPictra img = Random(w, 5, bits, static_cast<unsigned>(w * 31 + bits));
            if (bits <= 8) {
                // Entry i is (blue i, green 2i, red 3i), so, unlike with a grey ramp, swapped
                // colour columns would be noticed.
                std::vector<RGBQUAD> pal = ColourPalette(bits);
                img.fnPIC_SetPalette(pal.data());
            }
            // Junk in the padding must not count.
            for (int r = 0; r < 5; ++r) {
                unsigned char *row = img.m_pBits + r * img.m_nAlignedWidth;
                // Bytes of the row that hold at least one pixel bit: 3 pixels of 4 bits are 12
                // bits, so 2 bytes. The rest up to the aligned width is padding.
                int used = (w * bits + 7) / 8;
                for (int i = used; i < img.m_nAlignedWidth; ++i) row[i] = 0xA5;
                // Sets the unused low bits of the last pixel byte, since pixels fill a byte from
                // its high end. With 9 pixels of 1 bit, one bit of the second byte is used and the
                // mask is (1 << 7) - 1 = 0x7F.
                if ((w * bits) % 8) row[used - 1] |= static_cast<unsigned char>((1u << (8 - (w * bits) % 8)) - 1u);
            }
            SCOPED_TRACE("bits " + std::to_string(bits) + " width " + std::to_string(w));
            EXPECT_EQ(Histogram(img), ReferenceHistogram(img));
        }
}

TEST(Histogram, OnePixel24Bit) {
    // The packed value holds red in the high byte, then green, then blue.
    CPictra img = Make(1, 1, 24, [](int, int) { return (10u << 16) | (20u << 8) | 31u; });
    Hist h = Histogram(img);
    EXPECT_EQ(h[4 * 20], 1);  // (10 + 20 + 31) / 3
    EXPECT_EQ(h[4 * 10 + 1], 1);
    EXPECT_EQ(h[4 * 20 + 2], 1);
    EXPECT_EQ(h[4 * 31 + 3], 1);
    // One pixel adds one to each of the four columns. The sum also covers the counters not named
    // above: a stray count or a leftover -7 would move it away from 4.
    long total = 0;
    for (int v : h) total += v;
    EXPECT_EQ(total, 4);

    CPictra::InformacionHistograma info;
    std::memset(&info, 0x55, sizeof info);
    ASSERT_EQ(img.fnPIC_GetInfoHistogram(&info), 0);
    // Value and count pairs for level, red, green and blue, first for the minimum, then the
    // maximum, then the mode. A single pixel is all three at once, so the same eight numbers
    // repeat. Comparing the bytes also fixes the order of the fields.
    const int expect[24] = {20, 1, 10, 1, 20, 1, 31, 1, 20, 1, 10, 1, 20, 1, 31, 1, 20, 1, 10, 1, 20, 1, 31, 1};
    EXPECT_EQ(0, std::memcmp(&info, expect, sizeof expect));
}

TEST(Histogram, GreyPaletteCountsSameValueInEveryColourColumn) {
    // The default 8-bit palette is a grey ramp, so index v has red, green and blue v, and one
    // pixel raises the four counters of the same value.
    CPictra img = Make(4, 1, 8, [](int x, int) { return 100u + x; });
    Hist h = Histogram(img);
    for (int v = 100; v < 104; ++v)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(h[4 * v + c], 1);
}

TEST(Histogram, NormalisationPaletteImageScalesAllFourColumns) {
    // Index 5 occurs 50 times, 6 once, 7 three times.
    std::vector<unsigned> px(54, 5);
    px[50] = 6;
    px[51] = px[52] = px[53] = 7;
    CPictra img = Make(54, 1, 8, [&](int x, int) { return px[x]; });
    Hist h = Histogram(img, 100);
    // The largest count, 50, is scaled to 100 and the others in proportion: 1 * 100 / 50 = 2 and 3
    // * 100 / 50 = 6.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(h[4 * 5 + c], 100);
        EXPECT_EQ(h[4 * 6 + c], 2);
        EXPECT_EQ(h[4 * 7 + c], 6);
        EXPECT_EQ(h[4 * 8 + c], 0);
    }
}

TEST(Histogram, NormalisationTruncatesTowardZero) {
    // 1 of 3 scaled to 10 is 3.33: 3.
    CPictra img = Make(4, 1, 8, [](int x, int) { return x == 0 ? 9u : 4u; });
    Hist h = Histogram(img, 10);
    EXPECT_EQ(h[4 * 4], 10);
    EXPECT_EQ(h[4 * 9], 3);
}

TEST(Histogram, Normalisation24BitKeepsLevelColumnRaw) {
    // Two pixels (1,1,1) and one (4,4,4): levels 1 and 4.
    CPictra img = Make(3, 1, 24, [](int x, int) { return x < 2 ? 0x010101u : 0x040404u; });
    Hist raw = Histogram(img);
    // In the colour columns the largest count, 2, becomes 1000 and 1 becomes 500, while the level
    // column stays at 2 and 1.
    Hist h = Histogram(img, 1000);
    EXPECT_EQ(h[4 * 1], 2);
    EXPECT_EQ(h[4 * 4], 1);
    for (int c = 1; c < 4; ++c) {
        EXPECT_EQ(h[4 * 1 + c], 1000);
        EXPECT_EQ(h[4 * 4 + c], 500);
    }
    EXPECT_EQ(raw[4 * 1 + 1], 2);
    // Zero or a negative height gives raw counts.
    EXPECT_EQ(Histogram(img, -3), raw);
}

TEST(Histogram, LowDepthsUseOnlyTheirFirstLevels) {
    // Columns alternate between 0 and 1, so the 20 pixels give 10 of each.
    CPictra one = Make(10, 2, 1, [](int x, int) { return x % 2u; });
    Hist h = Histogram(one);
    EXPECT_EQ(h[0], 10);
    EXPECT_EQ(h[4], 10);
    for (int v = 2; v < 256; ++v) EXPECT_EQ(h[4 * v], 0);
    // The constructor's 1-bit ramp is (0,0,0) and (1,1,1).
    EXPECT_EQ(h[4 * 1 + 1], 10);
}

TEST(Histogram, ShortPaletteIndicesCountAsBlack) {
    // Indices 0 and 1 have entries, 5 does not: its colour counts as black.
    CPictra img = ShortPalette8({0, 1, 5, 5}, 2);
    ASSERT_EQ(img.fnPIC_GetColorsUsed(), 2);
    // The level column counts index 5 although it has no entry; just the colour columns fall back
    // to 0. Reds 30 and 31 are those of entries 0 and 1.
    Hist h = Histogram(img);
    EXPECT_EQ(h[4 * 5], 2);
    EXPECT_EQ(h[4 * 0 + 1], 2);  // red 0 from the two index-5 pixels
    EXPECT_EQ(h[4 * 30 + 1], 1);
    EXPECT_EQ(h[4 * 31 + 1], 1);
    EXPECT_EQ(h, ReferenceHistogram(img));
}

TEST(Histogram, RefusesUnhandledDepthsAndLeavesArray) {
    CPictra sixteen = Sixteen();
    ASSERT_EQ(sixteen.fnPIC_GetColorDepth(), 16);
    CPictra none(nullptr, nullptr, 4, 4, 32);
    for (CPictra *img : {&sixteen, &none}) {
        Hist h;
        h.fill(-7);
        EXPECT_EQ(img->fnPIC_GetHistogram(h.data(), 0), 1);
        EXPECT_EQ(h[0], -7);
        EXPECT_EQ(h[1023], -7);
        CPictra::InformacionHistograma info;
        std::memset(&info, 0x55, sizeof info);
        EXPECT_EQ(img->fnPIC_GetInfoHistogram(&info), 1);
        // Four 0x55 bytes of the fill make up this int, so the field still has its value from
        // before the call.
        EXPECT_EQ(info.nMinLevel, 0x55555555);
    }
}

TEST(InfoHistogram, ModeTiesGoToLowerValueAndExtremesScanEnds) {
    // Levels 3, 3, 9, 9, 200: mode 3 (tie with 9), min 3, max 200.
    std::vector<unsigned> px = {9, 3, 200, 9, 3};
    std::vector<RGBQUAD> pal = ColourPalette(8);
    CPictra img = Make(5, 1, 8, [&](int x, int) { return px[x]; }, pal.data());
    CPictra::InformacionHistograma i{};
    ASSERT_EQ(img.fnPIC_GetInfoHistogram(&i), 0);
    EXPECT_EQ(i.nModeLevel, 3);
    EXPECT_EQ(i.nModeLevelCount, 2);
    EXPECT_EQ(i.nMinLevel, 3);
    EXPECT_EQ(i.nMinLevelCount, 2);
    EXPECT_EQ(i.nMaxLevel, 200);
    EXPECT_EQ(i.nMaxLevelCount, 1);
    // Palette entry i = (blue i, green 2i, red 3i), low 8 bits: red of 200 is 88.
    EXPECT_EQ(i.nMinRed, 9);
    EXPECT_EQ(i.nMaxRed, 88);
    // Levels 3 and 9 have reds 9 and 27, two pixels each, so the tie in red also goes to the lower
    // value.
    EXPECT_EQ(i.nModeRed, 9);
    EXPECT_EQ(i.nMinGreen, 6);
    EXPECT_EQ(i.nMaxGreen, 144);  // 400 & 255
    EXPECT_EQ(i.nMaxBlue, 200);
    EXPECT_EQ(i.nMaxBlueCount, 1);
    EXPECT_EQ(i.nModeBlue, 3);
}

TEST(Histogram, LeavesImageUnchanged) {
    CPictra img = Random(7, 3, 24, 3);
    std::vector<unsigned char> before = Dib(img);
    Hist h;
    img.fnPIC_GetHistogram(h.data(), 50);
    CPictra::InformacionHistograma info;
    img.fnPIC_GetInfoHistogram(&info);
    RGBQUAD q{};
    img.fnPIC_AveragePic(&q);
    img.fnPIC_AverageRow(1, &q);
    img.fnPIC_AverageColumn(1, &q);
    // One comparison at the end covers the five calls, so a failure does not tell which of them
    // wrote to the image.
    EXPECT_EQ(Dib(img), before);
}

namespace {
struct AverageCase {
    const char *name;
    int which;  // 0 row, 1 column, 2 picture
    int index;
};
// Lets one table drive the three calls. The index is ignored for the picture, so the 0 in its rows
// is just a filler.
int Average(CPictra &img, const AverageCase &c, RGBQUAD *q) {
    switch (c.which) {
    case 0: return img.fnPIC_AverageRow(c.index, q);
    case 1: return img.fnPIC_AverageColumn(c.index, q);
    default: return img.fnPIC_AveragePic(q);
    }
}
}  // namespace

TEST(Average, TruncatedMeansOfRowColumnAndPicture) {
    // 3 x 2 24-bit: top row (10,0,1) (20,0,2) (31,0,3); bottom row (1,1,1) x3.
    CPictra img = Make(3, 2, 24, [](int x, int y) {
        if (y == 1) return 0x010101u;
        const unsigned r[] = {10, 20, 31};
        return (r[x] << 16) | static_cast<unsigned>(x + 1);
    });
    struct Expect {
        AverageCase c;
        int red, green, blue;
    };
    const Expect cases[] = {
        {{"row 0", 0, 0}, 20, 0, 2},    // 61/3, 6/3
        {{"row 1", 0, 1}, 1, 1, 1},
        {{"column 2", 1, 2}, 16, 0, 2},  // 32/2, 1/2, 4/2
        {{"picture", 2, 0}, 10, 0, 1},  // 64/6, 3/6, 9/6
    };
    for (const Expect &e : cases) {
        SCOPED_TRACE(e.c.name);
        // Starting from 9 shows up a component that was not written, as none of the expected means
        // is 9.
        RGBQUAD q{9, 9, 9, 77};
        // Pixels of 24 bits have no index to average, so success is 0 here, while palette images
        // return the mean index.
        EXPECT_EQ(Average(img, e.c, &q), 0);
        EXPECT_EQ(q.rgbRed, e.red);
        EXPECT_EQ(q.rgbGreen, e.green);
        EXPECT_EQ(q.rgbBlue, e.blue);
        EXPECT_EQ(q.rgbReserved, 77);  // never written
    }
}

TEST(Average, PaletteImagesReturnMeanIndex) {
    // 8-bit grey: indices 0, 1, 2, 5 -> mean index 2 (8/4).
    CPictra grey = Make(4, 1, 8, [](int x, int) { return x == 3 ? 5u : unsigned(x); });
    RGBQUAD q{};
    EXPECT_EQ(grey.fnPIC_AveragePic(&q), 2);
    EXPECT_EQ(q.rgbRed, 2);
    // 4-bit with colours: entry i = (i, 2i, 3i).
    std::vector<RGBQUAD> pal = ColourPalette(4);
    CPictra four = Make(3, 2, 4, [](int x, int y) { return unsigned(x + 3 * y); }, pal.data());
    EXPECT_EQ(four.fnPIC_AverageColumn(1, &q), 2);  // indices 1 and 4
    EXPECT_EQ(q.rgbBlue, 2);
    // Colours are looked up first and averaged afterwards: (2 + 8) / 2 = 5. The colour of the mean
    // index 2 would have green 4.
    EXPECT_EQ(q.rgbGreen, 5);
    EXPECT_EQ(q.rgbRed, 7);  // (3 + 12) / 2
    EXPECT_EQ(four.fnPIC_AverageRow(1, &q), 4);  // 3, 4, 5
    EXPECT_EQ(q.rgbRed, 12);
}

TEST(Average, RefusalsInCheckOrder) {
    CPictra img = Make(3, 2, 8, [](int, int) { return 4u; });
    const AverageCase outside[] = {{"row -1", 0, -1}, {"row = height", 0, 2}, {"column -1", 1, -1},
                                   {"column = width", 1, 3}};
    for (const AverageCase &c : outside) {
        SCOPED_TRACE(c.name);
        RGBQUAD q{1, 2, 3, 4};
        // An index outside the image leaves the quad as it was, but a refused depth, below, clears
        // its colours and keeps the reserved byte.
        EXPECT_EQ(Average(img, c, &q), -2);
        EXPECT_TRUE(SameQuad(q, RGBQUAD{1, 2, 3, 4}));
    }
    // Depth comes first: 1 bit (whatever the index), 16 bits, no block.
    CPictra one = Make(3, 2, 1, [](int, int) { return 1u; });
    CPictra sixteen = Sixteen();
    CPictra none(nullptr, nullptr, 3, 2, 32);
    // The indices 99 and -5 lie outside these images too, so getting -1 and not -2 shows that the
    // depth is checked first.
    for (CPictra *bad : {&one, &sixteen, &none})
        for (const AverageCase &c : {AverageCase{"row", 0, 99}, AverageCase{"column", 1, -5}, AverageCase{"pic", 2, 0}}) {
            SCOPED_TRACE(c.name);
            RGBQUAD q{1, 2, 3, 4};
            EXPECT_EQ(Average(*bad, c, &q), -1);
            EXPECT_TRUE(SameQuad(q, RGBQUAD{0, 0, 0, 4}));
        }
}

TEST(Average, WideSumsOnLargeImages) {
    // 3000 x 3000 white: a 32-bit sum of one component would overflow.
    CPictra img(nullptr, nullptr, 3000, 3000, 8);
    ASSERT_NE(img.m_pBits, nullptr);
    img.fnPIC_Initialize(255);
    RGBQUAD q{};
    EXPECT_EQ(img.fnPIC_AveragePic(&q), 255);
    EXPECT_EQ(q.rgbRed, 255);
    EXPECT_EQ(q.rgbBlue, 255);
}

TEST(Average, ShortPaletteIndicesCountAsBlack) {
    CPictra img = ShortPalette8({1, 7}, 2);  // entry 1 = (11, 21, 31); 7 has none
    RGBQUAD q{};
    // The index mean, (1 + 7) / 2 = 4, still counts the 7. The colours take it as black: 11 / 2 =
    // 5, 21 / 2 = 10 and 31 / 2 = 15.
    EXPECT_EQ(img.fnPIC_AverageRow(0, &q), 4);
    EXPECT_EQ(q.rgbBlue, 5);
    EXPECT_EQ(q.rgbGreen, 10);
    EXPECT_EQ(q.rgbRed, 15);
}
