// Grey conversion, bit planes and channel splitting.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

using testutil::Make;

namespace {

RGBQUAD Bgr(int b, int g, int r) { return RGBQUAD{BYTE(b), BYTE(g), BYTE(r), 0}; }
unsigned Packed(int r, int g, int b) { return unsigned(b) | (unsigned(g) << 8) | (unsigned(r) << 16); }

// The plain rule, pixel by pixel through the accessors, for comparison with
// the library's row walking.
void ReferenceColorToGray(CPictra &img, int mode) {
    const float rw = mode ? 0.33333334f : 0.299f, gw = mode ? 0.33333334f : 0.587f,
                bw = mode ? 0.33333334f : 0.114f;
    const int w = img.fnPIC_GetColumns(), h = img.fnPIC_GetRows(), bits = img.fnPIC_GetColorDepth();
    const int count = img.fnPIC_GetColorsUsed();
    std::vector<RGBQUAD> pal(256);
    if (bits != 24) img.fnPIC_GetPalette(pal.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            RGBQUAD c{};
            if (bits == 24) {
                img.fnPIC_GetRGBPixel(x, y, &c);
            } else {
                unsigned v = img.fnPIC_GetPixel(x, y);
                c = v < unsigned(count) ? pal[v] : RGBQUAD{0, 0, 0, 0};
            }
            double l = c.rgbBlue * double(bw) + c.rgbGreen * double(gw) + c.rgbRed * double(rw);
            if (bits == 24) {
                BYTE g = BYTE(int(l));
                img.fnPIC_SetRGBPixel(x, y, RGBQUAD{g, g, g, 0});
            } else {
                img.fnPIC_SetPixel(x, y, unsigned(int(l * (count - 1) * double(0.003921569f))));
            }
        }
    if (bits == 24) return;
    for (int i = 0; i < count; ++i) {
        BYTE g = bits == 8 ? BYTE(i) : BYTE(count > 1 ? i * 255 / (count - 1) : 0);
        pal[i] = RGBQUAD{g, g, g, 0};
    }
    img.fnPIC_SetPalette(pal.data());
}

std::vector<RGBQUAD> RandomPalette(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<RGBQUAD> p(n);
    for (auto &q : p) q = RGBQUAD{BYTE(rng()), BYTE(rng()), BYTE(rng()), 0};
    return p;
}

}  // namespace

// ---- fnPIC_ColorToGray --------------------------------------------------------

TEST(ColorToGray, WeightsAtTheirEdges) {
    struct Case {
        int r, g, b, mode, expected;
    };
    const Case cases[] = {
        {255, 255, 255, 0, 255}, {255, 255, 255, 1, 255}, {255, 0, 0, 0, 76}, {255, 0, 0, 1, 85},
        {0, 255, 0, 0, 149},     {0, 0, 255, 0, 29},      {0, 255, 0, 1, 85}, {0, 0, 0, 0, 0},
        {1, 1, 1, 0, 1},         {1, 1, 1, 1, 1},         {100, 150, 200, 0, 140},
    };
    for (const Case &c : cases) {
        CPictra img = Make(1, 1, 24, [&](int, int) { return Packed(c.r, c.g, c.b); });
        ASSERT_EQ(img.fnPIC_ColorToGray(c.mode), 0);
        const unsigned g = unsigned(c.expected);
        EXPECT_EQ(img.fnPIC_GetPixel(0, 0), g | g << 8 | g << 16) << c.r << "," << c.g << "," << c.b << " mode " << c.mode;
    }
}

TEST(ColorToGray, EveryGreyKeepsItsLevel) {
    for (int mode = 0; mode < 2; ++mode) {
        CPictra img = Make(256, 1, 24, [](int x, int) { return Packed(x, x, x); });
        ASSERT_EQ(img.fnPIC_ColorToGray(mode), 0);
        for (int x = 0; x < 256; ++x) EXPECT_EQ(img.fnPIC_GetPixel(x, 0), Packed(x, x, x)) << x;

        auto ramp = testutil::GreyRamp(8);
        CPictra grey8 = Make(16, 16, 8, [](int x, int y) { return unsigned(16 * y + x); }, ramp.data());
        auto before = testutil::Dib(grey8);
        ASSERT_EQ(grey8.fnPIC_ColorToGray(mode), 0);
        EXPECT_EQ(testutil::Dib(grey8), before);

        auto ramp4 = testutil::GreyRamp(4);
        CPictra grey4 = Make(16, 1, 4, [](int x, int) { return unsigned(x); }, ramp4.data());
        before = testutil::Dib(grey4);
        ASSERT_EQ(grey4.fnPIC_ColorToGray(mode), 0);
        EXPECT_EQ(testutil::Dib(grey4), before);
    }
}

TEST(ColorToGray, FourBitColourImage) {
    auto pal = RandomPalette(16, 3);
    pal[1] = Bgr(0, 0, 255);  // red: L 76.24..., index trunc(76.24 * 15 * k) = 4
    CPictra img = Make(7, 3, 4, [](int x, int y) { return unsigned(x + 7 * y) & 15; }, pal.data());
    CPictra ref(img);
    ASSERT_EQ(img.fnPIC_ColorToGray(0), 0);
    ReferenceColorToGray(ref, 0);
    EXPECT_EQ(testutil::Dib(img), testutil::Dib(ref));
    EXPECT_EQ(img.fnPIC_GetPixel(1, 0), 4u);
    std::vector<RGBQUAD> out(16);
    img.fnPIC_GetPalette(out.data());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i].rgbRed, i * 17);
    EXPECT_EQ(img.fnPIC_IsGray(), 1);
}

TEST(ColorToGray, MatchesThePerPixelRule) {
    for (int bits : {4, 8, 24})
        for (int mode = 0; mode < 2; ++mode) {
            CPictra img = testutil::Random(13, 5, bits, unsigned(bits + mode));
            if (bits != 24) {
                auto pal = RandomPalette(1 << bits, unsigned(bits * 7 + mode));
                img.fnPIC_SetPalette(pal.data());
            }
            CPictra ref(img);
            ASSERT_EQ(img.fnPIC_ColorToGray(mode), 0);
            ReferenceColorToGray(ref, mode);
            EXPECT_EQ(testutil::Dib(img), testutil::Dib(ref)) << bits << " bits, mode " << mode;
        }
}

// Short palettes: the count comes from biClrUsed; indices without an entry
// read as black; a one-entry 4-bit palette becomes black.
TEST(ColorToGray, ShortPalettes) {
    for (int bits : {4, 8})
        for (unsigned used : {1u, 2u, 5u}) {
            auto pal = RandomPalette(1 << bits, used);
            CPictra img = Make(9, 2, bits, [](int x, int y) { return unsigned(x + 9 * y); }, pal.data());
            img.m_pBIH->biClrUsed = used;
            CPictra ref(img);
            auto tail = std::vector<RGBQUAD>(img.m_pPalette + used, img.m_pPalette + (1 << bits));
            ASSERT_EQ(img.fnPIC_ColorToGray(0), 0);
            ReferenceColorToGray(ref, 0);
            EXPECT_EQ(testutil::Pixels(img), testutil::Pixels(ref)) << bits << " " << used;
            for (unsigned i = 0; i < used; ++i) {
                const int expect = bits == 8 ? int(i) : (used > 1 ? int(i * 255 / (used - 1)) : 0);
                EXPECT_EQ(img.m_pPalette[i].rgbRed, expect);
                EXPECT_EQ(img.m_pPalette[i].rgbBlue, expect);
            }
            // Entries beyond the palette count stay as they were.
            for (size_t i = 0; i < tail.size(); ++i)
                EXPECT_EQ(img.m_pPalette[used + i].rgbRed, tail[i].rgbRed);
            for (unsigned v : testutil::Pixels(img)) EXPECT_LT(v, used);
        }
}

TEST(ColorToGray, ResultCodesInOrder) {
    CPictra one = Make(3, 3, 1, [](int x, int) { return unsigned(x & 1); });
    auto before = testutil::Dib(one);
    EXPECT_EQ(one.fnPIC_ColorToGray(0), 1);
    EXPECT_EQ(one.fnPIC_ColorToGray(1), 1);
    EXPECT_EQ(one.fnPIC_ColorToGray(5), 1);  // the depth is checked before the mode
    EXPECT_EQ(testutil::Dib(one), before);

    auto pal = RandomPalette(256, 9);
    CPictra eight = Make(3, 3, 8, [](int x, int y) { return unsigned(x * 3 + y); }, pal.data());
    before = testutil::Dib(eight);
    EXPECT_EQ(eight.fnPIC_ColorToGray(2), 2);
    EXPECT_EQ(eight.fnPIC_ColorToGray(-1), 2);
    EXPECT_EQ(testutil::Dib(eight), before);

    CPictra sixteen(nullptr, nullptr, 2, 2, 8);
    sixteen.m_pBIH->biBitCount = 16;
    EXPECT_EQ(sixteen.fnPIC_ColorToGray(0), 1);

    CPictra none(nullptr, nullptr, 0, 0, 8);
    ASSERT_EQ(none.m_pBIH, nullptr);
    EXPECT_EQ(none.fnPIC_ColorToGray(0), 1);
}
