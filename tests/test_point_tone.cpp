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
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) img.fnPIC_SetPixel(x, y, img.fnPIC_GetPixel(x, y) ^ 0xFFFFFFu);
    } else if (img.fnPIC_IsGray()) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.fnPIC_SetPixel(x, y, static_cast<unsigned>(img.fnPIC_GetLevels() - 1) - (img.fnPIC_GetPixel(x, y) & 255));
    } else {
        std::vector<RGBQUAD> p = Palette(img);
        for (RGBQUAD &q : p) q = RGBQUAD{BYTE(255 - q.rgbBlue), BYTE(255 - q.rgbGreen), BYTE(255 - q.rgbRed), q.rgbReserved};
        img.fnPIC_SetPalette(p.data());
    }
}

// Fills the padding of every stored row with a marker that must survive.
void MarkPadding(CPictra &img) {
    const int w = img.fnPIC_GetColumns(), bits = img.fnPIC_GetColorDepth();
    const int stride = ((w * bits + 31) / 32) * 4, used = (w * bits + 7) / 8;
    for (int r = 0; r < img.fnPIC_GetRows(); ++r) {
        unsigned char *row = img.m_pBits + r * stride;
        for (int i = used; i < stride; ++i) row[i] = 0xA5;
        if ((w * bits) % 8) row[used - 1] |= static_cast<unsigned char>((1u << (8 - (w * bits) % 8)) - 1u);
    }
}

CPictra::CualesRGB Which(int all, int red, int green, int blue) { return CPictra::CualesRGB{all, red, green, blue}; }

}  // namespace

TEST(Negative, MatchesPerPixelRuleAtEveryDepthAndPalette) {
    for (int bits : {1, 4, 8, 24})
        for (bool grey : {true, false})
            for (int w : {1, 5, 13}) {
                if (bits == 24 && !grey) continue;
                CPictra img = Random(w, 3, bits, static_cast<unsigned>(bits * 100 + w));
                if (bits <= 8) {
                    std::vector<RGBQUAD> pal = grey ? GreyRamp(bits) : ColourPalette(bits);
                    img.fnPIC_SetPalette(pal.data());
                }
                MarkPadding(img);
                CPictra want = img;
                ReferenceNegative(want);
                SCOPED_TRACE("bits " + std::to_string(bits) + (grey ? " grey" : " colour") + " width " + std::to_string(w));
                EXPECT_EQ(img.fnPIC_Negative(), 0);
                EXPECT_EQ(Dib(img), Dib(want));
            }
}

TEST(Negative, OneBitSwapsPixelsWhateverThePalette) {
    std::vector<RGBQUAD> pal = {RGBQUAD{0, 0, 255, 0}, RGBQUAD{0, 255, 0, 0}};
    CPictra img = Make(3, 1, 1, [](int x, int) { return x == 1 ? 1u : 0u; }, pal.data());
    ASSERT_EQ(img.fnPIC_Negative(), 0);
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
    EXPECT_TRUE(SameQuad(p[15], RGBQUAD{240, 225, 210, 7}));
}

TEST(Negative, GreyDepthsTurnLevelsOver) {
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
    EXPECT_EQ(grey.fnPIC_IsGray(), 0);

    struct Case {
        const char *name;
        CPictra::CualesRGB which;
        unsigned expect;  // of the pixel 0x102030
    };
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
    EXPECT_TRUE(SameQuad(Palette(four)[1], RGBQUAD{1, 253, 3, 7}));
}

TEST(Negative, RefusesOtherDepthsUnchanged) {
    CPictra sixteen = Sixteen();
    std::vector<unsigned char> before = Dib(sixteen);
    EXPECT_EQ(sixteen.fnPIC_Negative(), 1);
    EXPECT_EQ(sixteen.fnPIC_Negative(Which(1, 1, 1, 1)), 1);
    EXPECT_EQ(Dib(sixteen), before);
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
    ASSERT_EQ(img.fnPIC_Negative(Which(0, 1, 1, 1)), 0);
    EXPECT_EQ(Pixels(img), pixels);
    EXPECT_TRUE(SameQuad(Palette(img)[0], RGBQUAD{10, 20, 30, 0}));
}
