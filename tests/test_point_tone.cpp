// Tone adjustments: negatives, linear transform, contrast, balance, brightness.
#include "test_point_util.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testutil;
using namespace pointtest;

namespace {

// The plain rule of the negative, through the accessors.
void ReferenceNegative(CPictra &img) {
    const int bits = img.fnPIC_GetColorDepth();
    const int w = img.fnPIC_GetColumns(), h = img.fnPIC_GetRows();
    if (bits == 24) {
        // Flipping all 24 bits equals taking each component from 255, because 255 has every bit
        // set.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) img.fnPIC_SetPixel(x, y, img.fnPIC_GetPixel(x, y) ^ 0xFFFFFFu);
    } else if (img.fnPIC_IsGray()) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.fnPIC_SetPixel(x, y, static_cast<unsigned>(img.fnPIC_GetLevels() - 1) - (img.fnPIC_GetPixel(x, y) & 255));
    } else {
        // Here the pixels keep their indices and the colours they point to are inverted. The
        // reserved byte is carried over, so an implementation that cleared it would fail the
        // comparison.
        std::vector<RGBQUAD> p = Palette(img);
        for (RGBQUAD &q : p) q = RGBQUAD{BYTE(255 - q.rgbBlue), BYTE(255 - q.rgbGreen), BYTE(255 - q.rgbRed), q.rgbReserved};
        img.fnPIC_SetPalette(p.data());
    }
}

// Fills the padding of every stored row with a marker that must survive.
void MarkPadding(CPictra &img) {
    const int w = img.fnPIC_GetColumns(), bits = img.fnPIC_GetColorDepth();
    // Rows are stored in multiples of four bytes. For 5 pixels at 4 bits, 20 bits need 3 used
    // bytes in a stride of 4.
    const int stride = ((w * bits + 31) / 32) * 4, used = (w * bits + 7) / 8;
    for (int r = 0; r < img.fnPIC_GetRows(); ++r) {
        unsigned char *row = img.m_pBits + r * stride;
        for (int i = used; i < stride; ++i) row[i] = 0xA5;
        // When the last used byte is only partly filled, its spare low bits are set to ones. With
        // 20 bits, 4 remain in that byte and the mask is (1 << 4) - 1 = 15. Flipping whole bytes
        // would disturb them and be noticed.
        if ((w * bits) % 8) row[used - 1] |= static_cast<unsigned char>((1u << (8 - (w * bits) % 8)) - 1u);
    }
}

// The order is all, red, green, blue. Any non-zero value switches a part on.
CPictra::CualesRGB Which(int all, int red, int green, int blue) { return CPictra::CualesRGB{all, red, green, blue}; }

}  // namespace

TEST(Negative, MatchesPerPixelRuleAtEveryDepthAndPalette) {
    for (int bits : {1, 4, 8, 24})
        for (bool grey : {true, false})
            for (int w : {1, 5, 13}) {
                // A 24-bit image has no palette to vary, so the second pass would only repeat the
                // first.
                if (bits == 24 && !grey) continue;
                CPictra img = Random(w, 3, bits, static_cast<unsigned>(bits * 100 + w));
                if (bits <= 8) {
                    std::vector<RGBQUAD> pal = grey ? GreyRamp(bits) : ColourPalette(bits);
                    img.fnPIC_SetPalette(pal.data());
                }
                // The padding is marked before the copy is made. Both images then carry the same
                // marker, and the comparison of whole blocks also checks that it survived.
                MarkPadding(img);
                CPictra want = img;
                ReferenceNegative(want);
                SCOPED_TRACE("bits " + std::to_string(bits) + (grey ? " grey" : " colour") + " width " + std::to_string(w));
                EXPECT_EQ(img.fnPIC_Negative(), 0);
                EXPECT_EQ(Dib(img), Dib(want));
            }
}

TEST(Negative, OneBitSwapsPixelsWhateverThePalette) {
    // RGBQUAD lists blue, green, red and reserved, so these two entries are pure red and pure
    // green.
    std::vector<RGBQUAD> pal = {RGBQUAD{0, 0, 255, 0}, RGBQUAD{0, 255, 0, 0}};
    CPictra img = Make(3, 1, 1, [](int x, int) { return x == 1 ? 1u : 0u; }, pal.data());
    ASSERT_EQ(img.fnPIC_Negative(), 0);
    // The pixels 0, 1, 0 turn over to 1, 0, 1. The palette must stay, since inverting both would
    // cancel part of the effect.
    EXPECT_EQ(Pixels(img), (std::vector<unsigned>{1, 0, 1}));
    EXPECT_TRUE(SameQuad(Palette(img)[0], pal[0]));
    EXPECT_TRUE(SameQuad(Palette(img)[1], pal[1]));
}

TEST(Negative, FourBitColourPaletteInvertsEntriesOnly) {
    std::vector<RGBQUAD> pal = ColourPalette(4);
    CPictra img = Make(2, 1, 4, [](int x, int) { return 3u + x; }, pal.data());
    ASSERT_EQ(img.fnPIC_Negative(), 0);
    EXPECT_EQ(Pixels(img), (std::vector<unsigned>{3, 4}));
    std::vector<RGBQUAD> p = Palette(img);
    ASSERT_EQ(p.size(), 16u);
    // Entry 15 was blue 15, green 30, red 45, and each is taken from 255. The reserved value 7 is
    // not touched.
    EXPECT_TRUE(SameQuad(p[15], RGBQUAD{240, 225, 210, 7}));
}

TEST(Negative, GreyDepthsTurnLevelsOver) {
    // At 4 bits the level is taken from 15, at 8 bits from 255: 2 becomes 13 in the first image
    // and 253 in the second.
    CPictra four = Make(2, 1, 4, [](int x, int) { return x ? 15u : 2u; });
    CPictra eight = Make(2, 1, 8, [](int x, int) { return x ? 255u : 2u; });
    EXPECT_EQ(four.fnPIC_Negative(), 0);
    EXPECT_EQ(eight.fnPIC_Negative(), 0);
    EXPECT_EQ(Pixels(four), (std::vector<unsigned>{13, 0}));
    EXPECT_EQ(Pixels(eight), (std::vector<unsigned>{253, 0}));
}

TEST(Negative, ChannelRecord) {
    // 8-bit grey, red only: the palette's red turns and the image stops being grey.
    CPictra grey = Make(2, 1, 8, [](int x, int) { return unsigned(x); });
    ASSERT_EQ(grey.fnPIC_Negative(Which(0, 1, 0, 0)), 0);
    EXPECT_EQ(Pixels(grey), (std::vector<unsigned>{0, 1}));
    std::vector<RGBQUAD> p = Palette(grey);
    EXPECT_TRUE(SameQuad(p[0], RGBQUAD{0, 0, 255, 0}));
    EXPECT_TRUE(SameQuad(p[200], RGBQUAD{200, 200, 55, 0}));
    // Entry 200 now has blue and green 200 but red 55, so the three parts differ.
    EXPECT_EQ(grey.fnPIC_IsGray(), 0);

    struct Case {
        const char *name;
        CPictra::CualesRGB which;
        unsigned expect;  // of the pixel 0x102030
    };
    // The components turn as 0x10 to 0xEF, 0x20 to 0xDF and 0x30 to 0xCF. The flag all does not
    // override the others: with red set as well, red turns twice and is back at 0x10.
    const Case cases[] = {
        {"none", Which(0, 0, 0, 0), 0x102030},
        {"all", Which(1, 0, 0, 0), 0xEFDFCF},
        {"red", Which(0, 1, 0, 0), 0xEF2030},
        {"green and blue", Which(0, 0, 1, 1), 0x10DFCF},
        {"all and red: red turns twice", Which(1, 1, 0, 0), 0x10DFCF},
        {"other non-zero values are yes", Which(0, -3, 0, 9), 0xEF20CF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Three 24-bit pixels take 9 of 12 bytes, so every row has three marked bytes that the
        // operation must pass over.
        CPictra img = Make(3, 1, 24, [](int, int) { return 0x102030u; });
        MarkPadding(img);
        CPictra want = Make(3, 1, 24, [&](int, int) { return c.expect; });
        MarkPadding(want);
        EXPECT_EQ(img.fnPIC_Negative(c.which), 0);
        EXPECT_EQ(Dib(img), Dib(want));
    }

    // Palette images: a channel ignores the pixels, grey palette or not.
    std::vector<RGBQUAD> pal = ColourPalette(4);
    CPictra four = Make(2, 1, 4, [](int x, int) { return unsigned(x); }, pal.data());
    ASSERT_EQ(four.fnPIC_Negative(Which(0, 0, 1, 0)), 0);
    EXPECT_EQ(Pixels(four), (std::vector<unsigned>{0, 1}));
    // Entry 1 was 1, 2, 3. Only green changes, to 255 - 2 = 253.
    EXPECT_TRUE(SameQuad(Palette(four)[1], RGBQUAD{1, 253, 3, 7}));
}

TEST(Negative, RefusesOtherDepthsUnchanged) {
    CPictra sixteen = Sixteen();
    const testutil::Snapshot before(sixteen);
    // Both forms, with and without a channel record, refuse with the same code.
    EXPECT_EQ(sixteen.fnPIC_Negative(), 1);
    EXPECT_EQ(sixteen.fnPIC_Negative(Which(1, 1, 1, 1)), 1);
    EXPECT_TRUE(before.Same(sixteen));
    CPictra none(nullptr, nullptr, 2, 2, 32);
    EXPECT_EQ(none.fnPIC_Negative(), 1);
    EXPECT_EQ(none.fnPIC_Negative(Which(0, 1, 0, 0)), 1);
}

TEST(Negative, ShortPaletteStaysInsideItsEntries) {
    // Two entries, non-grey: only those two turn; the pixel bytes after them stay.
    CPictra img = ShortPalette8({0, 1, 9, 200}, 2);
    std::vector<unsigned> pixels = Pixels(img);
    ASSERT_EQ(img.fnPIC_Negative(), 0);
    EXPECT_EQ(Pixels(img), pixels);
    std::vector<RGBQUAD> p = Palette(img);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(SameQuad(p[0], RGBQUAD{245, 235, 225, 0}));
    EXPECT_TRUE(SameQuad(p[1], RGBQUAD{244, 234, 224, 0}));
    // Turning all three channels a second time must bring back the original colours, 10, 20 and 30
    // in the first entry.
    ASSERT_EQ(img.fnPIC_Negative(Which(0, 1, 1, 1)), 0);
    EXPECT_EQ(Pixels(img), pixels);
    EXPECT_TRUE(SameQuad(Palette(img)[0], RGBQUAD{10, 20, 30, 0}));
}

namespace {
// An 8-bit grey image holding every value 0..255 once (16 x 16, no padding)
// plus a 3-wide copy of the values 0..2 with padding, as one 259-pixel strip.
CPictra AllLevels() {
    // At 8 bits the 259 pixels are stored in 260 bytes, leaving exactly one padding byte at offset
    // 259, which the tests read directly.
    return Make(259, 1, 8, [](int x, int) { return x < 256 ? unsigned(x) : unsigned(x - 256); });
}
// Column v held level v at the start, so the result is what the operation made of level v. This
// holds for 0..255 only, as later columns repeat levels 0..2.
unsigned char At(CPictra &img, int v) { return static_cast<unsigned char>(img.fnPIC_GetPixel(v, 0)); }
}  // namespace

TEST(LinearTransform, MapsTheInputRangeAndLeavesTheRest) {
    CPictra img = AllLevels();
    MarkPadding(img);
    // Levels 50..100 are stretched over 0..255, both ends included. The flag all selects the
    // pixels here, not the palette channels.
    ASSERT_EQ(img.fnPIC_GrayScaleLinealTransform(50, 100, 0, 255, Which(1, 0, 0, 0)), 0);
    EXPECT_EQ(At(img, 50), 0);
    EXPECT_EQ(At(img, 75), 127);  // 127.5 truncated
    EXPECT_EQ(At(img, 100), 255);
    EXPECT_EQ(At(img, 49), 49);
    EXPECT_EQ(At(img, 101), 101);
    // The exact quotient, truncated: the top of the range reaches the output high end.
    for (int v = 50; v <= 100; ++v) EXPECT_EQ(At(img, v), 255 * (v - 50) / 50) << v;
    EXPECT_EQ(img.m_pBits[259], 0xA5);  // padding
    // The palette stays grey without channel flags.
    EXPECT_EQ(img.fnPIC_IsGray(), 1);
}

TEST(LinearTransform, PaletteChannelsAndMends) {
    // Channels map the palette's components; pixels stay.
    CPictra img = AllLevels();
    // Red and blue are mapped from 0..255 to 10..20, so the ends of the ramp become 10 and 20
    // while green keeps its 0 and 255.
    ASSERT_EQ(img.fnPIC_GrayScaleLinealTransform(0, 255, 10, 20, Which(0, 1, 0, 1)), 0);
    EXPECT_EQ(At(img, 200), 200);
    std::vector<RGBQUAD> p = Palette(img);
    EXPECT_TRUE(SameQuad(p[0], RGBQUAD{10, 0, 10, 0}));
    EXPECT_TRUE(SameQuad(p[255], RGBQUAD{20, 255, 20, 0}));

    // An output high end of 256 stores 255, not 0.
    CPictra top = AllLevels();
    // The slope is 256 / 255, so level 255 gives exactly 256, which does not fit a byte. Level 128
    // gives 128.5 and is cut to 128.
    ASSERT_EQ(top.fnPIC_GrayScaleLinealTransform(0, 255, 0, 256, Which(1, 0, 0, 0)), 0);
    EXPECT_EQ(At(top, 255), 255);
    EXPECT_EQ(At(top, 254), 254);  // 256/255 x 254 = 254.99
    EXPECT_EQ(At(top, 128), 128);

    // An input range of one value sends that value to the output low end.
    CPictra one = AllLevels();
    // A slope over this range would divide by 7 - 7 = 0, so the single level needs its own rule.
    // Its neighbours 6 and 8 lie outside the range and stay.
    ASSERT_EQ(one.fnPIC_GrayScaleLinealTransform(7, 7, 30, 90, Which(1, 0, 0, 0)), 0);
    EXPECT_EQ(At(one, 7), 30);
    EXPECT_EQ(At(one, 6), 6);
    EXPECT_EQ(At(one, 8), 8);
}

TEST(LinearTransform, RefusalsInCheckOrder) {
    struct Case {
        int inLow, inHigh, outLow, outHigh, code;
    };
    // The bounds run from 0 to 256 inclusive, as the last row shows, and 257 or -1 is refused.
    // Reversed ranges are reported before the bounds are looked at.
    const Case cases[] = {
        {5, 4, 9, 1, 2},       // input reversed wins over output reversed
        {0, 10, 9, 1, 3},      // output reversed wins over range
        {-1, 10, 0, 10, 4}, {0, 257, 0, 10, 4}, {0, 10, -1, 10, 4}, {0, 10, 0, 257, 4},
        {0, 256, 0, 256, 0},
    };
    for (const Case &c : cases) {
        CPictra img = AllLevels();
        const testutil::Snapshot before(img);
        EXPECT_EQ(img.fnPIC_GrayScaleLinealTransform(c.inLow, c.inHigh, c.outLow, c.outHigh, Which(1, 1, 1, 1)), c.code)
            << c.inLow << " " << c.inHigh << " " << c.outLow << " " << c.outHigh;
        if (c.code) {
            EXPECT_TRUE(before.Same(img));
        }
    }
    CPictra four = Random(3, 3, 4), rgb = Random(3, 3, 24), none(nullptr, nullptr, 3, 3, 32);
    // The arguments are reversed too, so answer 1 shows that the depth is checked before them.
    for (CPictra *img : {&four, &rgb, &none}) EXPECT_EQ(img->fnPIC_GrayScaleLinealTransform(5, 4, 9, 1, Which(1, 0, 0, 0)), 1);
}

TEST(LinearTransform, ShortPaletteChannelsStayInsideTheBlock) {
    CPictra img = ShortPalette8({0, 1, 200}, 2);
    std::vector<unsigned> pixels = Pixels(img);
    // With both output ends at 100 every component becomes 100, whatever it was. The pixel bytes
    // lie behind the two entries and must not be treated as further colours.
    ASSERT_EQ(img.fnPIC_GrayScaleLinealTransform(0, 255, 100, 100, Which(0, 1, 1, 1)), 0);
    EXPECT_EQ(Pixels(img), pixels);
    EXPECT_TRUE(SameQuad(Palette(img)[1], RGBQUAD{100, 100, 100, 0}));
}

namespace {
// The curves as written out, for comparison with the library.
int CurveByFormula(int type, int v, float s) {
    const double sd = s;
    double x = 0;
    switch (type) {
    // Types 0 and 1 use integer division, which cuts off the fraction: 128 gives 16384 / 255 = 64
    // for the square and 2097152 / 65025 = 32 for the cube.
    case 0: return (v * v / 255) & 255;
    case 1: return (v * v * v / 65025) & 255;
    case 2: x = std::sqrt(v * 255.0f); break;
    // The exponent is slightly below one third and must stay so. Level 255 then ends just under
    // 255 and is cut to 254, where an exact cube root would give 255.
    case 3: x = std::pow(v * 65025.0, 0.33333298563957214); break;
    // The logarithm is scaled so that 0 stays 0 and 255 reaches the top. Level 1 gives one eighth
    // of 255, which is 31.875 and is cut to 31.
    case 4: x = std::log(v + 1.0) * (1.0 / std::log(256.0)) * 255; break;
    // Dividing by the sine of half the angle pins both ends, so levels 0 and 255 keep their places
    // at any strength above 0. At strength 0 this would divide by zero.
    case 5: x = std::sin((v / 255.0 - 0.5) * sd * 3.1415926535) * 127.5 / std::sin(sd * 1.57079632675) + 127.5; break;
    // At strength 1 the divisor is the tangent close to a right angle and therefore huge. Nearly
    // all levels collapse to 127, and only the two ends stay apart.
    case 6: x = std::tan((v / 255.0 - 0.5) * sd * 3.1415926535) * 127.5 / std::tan(sd * 1.57079632675) + 127.5; break;
    }
    // The fraction is dropped, not rounded, and only the low eight bits are kept, like a store
    // into a byte.
    return static_cast<int>(x) & 255;
}
}  // namespace

TEST(Contrast, CurvesFollowTheirFormulas) {
    for (int type = 0; type <= 6; ++type)
        for (float s : {1.0f, 0.75f, 0.5f, 0.1f, 0.001f}) {
            CPictra img = AllLevels();
            MarkPadding(img);
            ASSERT_EQ(img.fnPIC_Contrast(type, s), 0);
            for (int v = 0; v < 256; ++v) EXPECT_EQ(At(img, v), CurveByFormula(type, v, s)) << type << " " << s << " " << v;
            EXPECT_EQ(img.m_pBits[259], 0xA5);
        }
}

TEST(Contrast, KnownValues) {
    struct Case {
        int type;
        float s;
        int v, expect;
    };
    // These numbers do not depend on the reference function. For example, type 2 maps 64 to the
    // square root of 16320, about 127.7, stored as 127. For type 6 levels 1 and 254 both give 127,
    // while 0 and 255 stay where they are.
    const Case cases[] = {
        {0, 0, 255, 255}, {0, 0, 128, 64}, {1, 0, 128, 32}, {2, 0, 1, 15}, {2, 0, 64, 127},
        {3, 0, 1, 40},    {3, 0, 255, 254}, {4, 0, 1, 31},  {4, 0, 64, 191}, {4, 0, 255, 255},
        {5, 1, 0, 0},     {5, 1, 255, 255}, {5, 1, 128, 128}, {6, 1, 0, 0}, {6, 1, 1, 127},
        {6, 1, 254, 127}, {6, 1, 255, 255},
    };
    for (const Case &c : cases) {
        CPictra img = AllLevels();
        ASSERT_EQ(img.fnPIC_Contrast(c.type, c.s), 0);
        EXPECT_EQ(At(img, c.v), c.expect) << "type " << c.type << " v " << c.v;
    }
}

TEST(Contrast, StrengthZeroLeavesSineAndTangentCurvesAlone) {
    for (int type : {5, 6}) {
        CPictra img = AllLevels();
        std::vector<unsigned char> before = Dib(img);
        // The call reports success, not a refusal, and leaves every byte alone.
        EXPECT_EQ(img.fnPIC_Contrast(type, 0.0f), 0);
        EXPECT_EQ(Dib(img), before);
    }
    // The other curves ignore the strength.
    CPictra a = AllLevels(), b = AllLevels();
    a.fnPIC_Contrast(2, 0.0f);
    b.fnPIC_Contrast(2, 1.0f);
    EXPECT_EQ(Dib(a), Dib(b));
}

TEST(Contrast, RefusalsInCheckOrder) {
    CPictra rgb = Random(2, 2, 24), four = Random(2, 2, 4), none(nullptr, nullptr, 2, 2, 32);
    // Type and strength are both wrong here, so the answer 1 comes from the image check alone.
    for (CPictra *img : {&rgb, &four, &none}) EXPECT_EQ(img->fnPIC_Contrast(9, 1.5f), 1);
    // The strength is checked before the type, as the first row shows. NaN compares false with
    // everything, so a check written only as below 0 or above 1 would let it through. It has to be
    // refused with code 2.
    const struct {
        int type;
        float s;
        int code;
    } cases[] = {{9, 1.5f, 2}, {0, -0.01f, 2}, {0, 1.0001f, 2}, {0, std::nanf(""), 2}, {7, 1.0f, 3}, {-1, 0.0f, 3}};
    for (const auto &c : cases) {
        CPictra img = AllLevels();
        const testutil::Snapshot before(img);
        EXPECT_EQ(img.fnPIC_Contrast(c.type, c.s), c.code) << c.type << " " << c.s;
        EXPECT_TRUE(before.Same(img));
    }
}

TEST(Balance, PaletteImagesChangeNamedComponentsOnly) {
    std::vector<RGBQUAD> pal = ColourPalette(8);
    CPictra img = Make(2, 1, 8, [](int x, int) { return unsigned(x); }, pal.data());
    // Amounts are percentages of 255 with the fraction cut off: 100 adds 255 and -50 takes away
    // 127.
    ASSERT_EQ(img.fnPIC_Balance(100, 0, -50), 0);
    std::vector<RGBQUAD> p = Palette(img);
    EXPECT_TRUE(SameQuad(p[0], RGBQUAD{0, 0, 255, 7}));      // blue 0 - 127 clamps to 0
    // Entry 200 started as blue 200, green 144 and red 88. Blue falls to 200 - 127 = 73 and green
    // has amount 0.
    EXPECT_TRUE(SameQuad(p[200], RGBQUAD{73, 144, 255, 7}));  // red 88 + 255 clamps
    EXPECT_EQ(Pixels(img), (std::vector<unsigned>{0, 1}));

    // Grey palettes too; amounts of 0 touch nothing.
    CPictra grey = Make(2, 1, 4, [](int x, int) { return unsigned(x); });
    std::vector<unsigned char> before = Dib(grey);
    ASSERT_EQ(grey.fnPIC_Balance(0, 0, 0), 0);
    EXPECT_EQ(Dib(grey), before);
    // One percent of 255 is 2.55, cut to 2, so green goes from 15 to 17.
    ASSERT_EQ(grey.fnPIC_Balance(0, 1, 0), 0);  // offset 2
    EXPECT_TRUE(SameQuad(Palette(grey)[15], RGBQUAD{15, 17, 15, 0}));
}

TEST(Balance, TwentyFourBitPixelsClamped) {
    CPictra img = Make(2, 1, 24, [](int x, int) { return x ? 0xF00A80u : 0x000000u; });
    MarkPadding(img);
    ASSERT_EQ(img.fnPIC_Balance(10, -10, 1), 0);  // +25, -25, +2
    EXPECT_EQ(img.fnPIC_GetPixel(0, 0), 0x190002u);
    // Red 0xF0 + 25 would be 265 and stops at 255, green 10 - 25 stops at 0, and blue goes from
    // 0x80 to 0x82.
    EXPECT_EQ(img.fnPIC_GetPixel(1, 0), 0xFF0082u);
    // Two pixels use 6 of 8 bytes, so offset 6 is the first padding byte.
    EXPECT_EQ(img.m_pBits[6], 0xA5);
    CPictra same = Random(3, 2, 24);
    std::vector<unsigned char> before = Dib(same);
    ASSERT_EQ(same.fnPIC_Balance(0, 0, 0), 0);
    EXPECT_EQ(Dib(same), before);
}

TEST(Balance, RefusalsInCheckOrder) {
    CPictra img = Random(2, 2, 8), one = Random(2, 2, 1), none(nullptr, nullptr, 2, 2, 32);
    const testutil::Snapshot before(img);
    EXPECT_EQ(img.fnPIC_Balance(101, 0, 0), 1);
    EXPECT_EQ(img.fnPIC_Balance(0, -101, 0), 1);
    EXPECT_EQ(img.fnPIC_Balance(0, 0, 101), 1);
    EXPECT_TRUE(before.Same(img));
    EXPECT_EQ(one.fnPIC_Balance(500, 0, 0), 1);  // amounts before depth
    // With a valid amount the 1-bit depth is what gets reported. Code 1 serves for an amount out
    // of range as well as for an image without a block, as the last line shows.
    EXPECT_EQ(one.fnPIC_Balance(5, 0, 0), 2);
    EXPECT_EQ(Sixteen().fnPIC_Balance(5, 0, 0), 2);
    EXPECT_EQ(none.fnPIC_Balance(5, 0, 0), 1);
}

TEST(Brightness, ByDepthAndPalette) {
    // 8-bit grey: pixels move, the palette stays.
    CPictra grey = Make(3, 1, 8, [](int x, int) { return x == 0 ? 200u : (x == 1 ? 10u : 0u); });
    MarkPadding(grey);
    ASSERT_EQ(grey.fnPIC_Brightness(50), 0);  // +127
    // 200 + 127 stops at 255, and the other two simply move up by 127.
    EXPECT_EQ(Pixels(grey), (std::vector<unsigned>{255, 137, 127}));
    EXPECT_EQ(grey.m_pBits[3], 0xA5);
    EXPECT_EQ(grey.fnPIC_IsGray(), 1);
    EXPECT_TRUE(SameQuad(Palette(grey)[37], RGBQUAD{37, 37, 37, 0}));
    // The offset is now -255, which takes every level to 0. The original values cannot be regained
    // from there.
    ASSERT_EQ(grey.fnPIC_Brightness(-100), 0);
    EXPECT_EQ(Pixels(grey), (std::vector<unsigned>{0, 0, 0}));

    // 8-bit colour palette and 4-bit images: the palette moves, pixels stay.
    std::vector<RGBQUAD> pal = ColourPalette(8);
    CPictra colour = Make(2, 1, 8, [](int x, int) { return unsigned(x); }, pal.data());
    // The offset is -2.55 cut towards zero. Entry 3 goes from 3, 6, 9 to 1, 4, 7, and entry 0 is
    // already at the lower limit.
    ASSERT_EQ(colour.fnPIC_Brightness(-1), 0);  // -2
    EXPECT_EQ(Pixels(colour), (std::vector<unsigned>{0, 1}));
    EXPECT_TRUE(SameQuad(Palette(colour)[0], RGBQUAD{0, 0, 0, 7}));
    EXPECT_TRUE(SameQuad(Palette(colour)[3], RGBQUAD{1, 4, 7, 7}));
    CPictra four = Make(2, 1, 4, [](int x, int) { return unsigned(x); });
    ASSERT_EQ(four.fnPIC_Brightness(100), 0);
    // The ramp of this image is grey, yet at 4 bits the palette is still what changes. Only 8-bit
    // grey images have their pixels moved.
    EXPECT_TRUE(SameQuad(Palette(four)[1], RGBQUAD{255, 255, 255, 0}));
    EXPECT_EQ(Pixels(four), (std::vector<unsigned>{0, 1}));

    // 24 bits: every component.
    CPictra rgb = Make(1, 1, 24, [](int, int) { return 0x10F080u; });
    ASSERT_EQ(rgb.fnPIC_Brightness(10), 0);  // +25
    // The offset 25 is 0x19: 0x10 becomes 0x29, 0xF0 stops at 0xFF and 0x80 becomes 0x99.
    EXPECT_EQ(rgb.fnPIC_GetPixel(0, 0), 0x29FF99u);
}

TEST(Brightness, ZeroAndRefusals) {
    CPictra img = Random(3, 2, 24);
    const testutil::Snapshot before(img);
    EXPECT_EQ(img.fnPIC_Brightness(0), 0);
    EXPECT_TRUE(before.Same(img));  // amount 0 touches nothing, not even the aligned width
    EXPECT_EQ(img.fnPIC_Brightness(101), 1);
    EXPECT_EQ(img.fnPIC_Brightness(-101), 1);
    EXPECT_TRUE(before.Same(img));
    CPictra one = Random(2, 2, 1), none(nullptr, nullptr, 2, 2, 32);
    // The amount is checked before the depth, so a 1-bit image reports 1 for 101 but 2 for a valid
    // amount.
    EXPECT_EQ(one.fnPIC_Brightness(101), 1);
    EXPECT_EQ(one.fnPIC_Brightness(0), 2);  // depth is checked before the zero offset
    EXPECT_EQ(none.fnPIC_Brightness(3), 1);
}

TEST(Brightness, ShortPaletteStaysInsideItsEntries) {
    CPictra img = ShortPalette8({0, 1, 77}, 2);
    std::vector<unsigned> pixels = Pixels(img);
    // Adding 255 turns both entries white. Going on to 256 entries would run into the pixel bytes,
    // which the next check would show.
    ASSERT_EQ(img.fnPIC_Brightness(100), 0);
    EXPECT_EQ(Pixels(img), pixels);
    EXPECT_TRUE(SameQuad(Palette(img)[1], RGBQUAD{255, 255, 255, 0}));
    // The same limit holds for Balance, which also works on the palette at this depth.
    ASSERT_EQ(img.fnPIC_Balance(-100, 0, 0), 0);
    EXPECT_EQ(Pixels(img), pixels);
}
