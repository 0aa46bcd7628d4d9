// Grey conversion, bit planes and channel splitting.
#include "test_colour_util.h"

#include <gtest/gtest.h>

#include <cmath>

using testutil::Make;

namespace {

// The arguments follow the memory order of RGBQUAD, blue first, which is the reverse of Packed
// below. Bgr(0, 0, 255) is therefore red.
RGBQUAD Bgr(int b, int g, int r) { return RGBQUAD{BYTE(b), BYTE(g), BYTE(r), 0}; }
// Builds a 24-bit pixel value with red in the top byte, so Packed(255, 0, 0) is 0xFF0000. Nothing
// is masked: an argument outside 0 to 255 would spill into the neighbouring channels.
unsigned Packed(int r, int g, int b) { return unsigned(b) | (unsigned(g) << 8) | (unsigned(r) << 16); }

// The plain rule, pixel by pixel through the accessors, for comparison with
// the library's row walking.
void ReferenceColorToGray(CPictra &img, int mode) {
    // A nonzero mode selects equal weights. The constants are floats on purpose of the sums:
    // widened to double, either set adds up to slightly more than 1, so white gives just over 255
    // and still truncates to 255 rather than 254.
    const float rw = mode ? 0.33333334f : 0.299f, gw = mode ? 0.33333334f : 0.587f,
                bw = mode ? 0.33333334f : 0.114f;
    const int w = img.fnPIC_GetColumns(), h = img.fnPIC_GetRows(), bits = img.fnPIC_GetColorDepth();
    const int count = img.fnPIC_GetColorsUsed();
    std::vector<RGBQUAD> pal(256);
    // A 24-bit image has no palette to read, so pal stays zeroed and unused for it. The 256
    // entries are enough for the largest palette, that of an 8-bit image.
    if (bits != 24) img.fnPIC_GetPalette(pal.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            RGBQUAD c{};
            if (bits == 24) {
                img.fnPIC_GetRGBPixel(x, y, &c);
            } else {
                unsigned v = img.fnPIC_GetPixel(x, y);
                // The comparison is with the palette count, not with the range of the bit depth.
                // With a count of 2, a pixel of index 5 is taken as black even if the table holds
                // a colour there.
                c = v < unsigned(count) ? pal[v] : RGBQUAD{0, 0, 0, 0};
            }
            double l = c.rgbBlue * double(bw) + c.rgbGreen * double(gw) + c.rgbRed * double(rw);
            if (bits == 24) {
                // The level is cut, not rounded: pure red in mode 0 gives 76.245 and is stored as
                // 76. No scaling is needed, since a 24-bit pixel holds the level itself.
                BYTE g = BYTE(int(l));
                img.fnPIC_SetRGBPixel(x, y, RGBQUAD{g, g, g, 0});
            } else {
                // Scales a level of 0 to 255 to an index of 0 to count - 1. Red in a 16-entry
                // palette gives 76.245 * 15 / 255 = 4.48, hence index 4. The factor is a float
                // just above 1/255, so level 255 reaches the last index instead of being cut to
                // the one before it.
                img.fnPIC_SetPixel(x, y, unsigned(int(l * (count - 1) * double(0.003921569f))));
            }
        }
    if (bits == 24) return;
    // The ramp overwrites pal, so this loop has to come after the pixel loop, which still looks up
    // the old colours there.
    for (int i = 0; i < count; ++i) {
        // At 8 bits the level equals the index however short the palette is. At 4 bits the ramp is
        // stretched over the count: five entries become 0, 63, 127, 191 and 255. A count of 1 is
        // handled apart because it would divide by zero.
        BYTE g = bits == 8 ? BYTE(i) : BYTE(count > 1 ? i * 255 / (count - 1) : 0);
        pal[i] = RGBQUAD{g, g, g, 0};
    }
    img.fnPIC_SetPalette(pal.data());
}

// The standard fixes the output of mt19937 for a given seed, so a test sees the same colours on
// each run. The conversion to BYTE keeps the low eight bits of a draw.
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
    // Several rows tell truncation from rounding. Pure green in mode 0 is 149.685 and gives 149,
    // and (100, 150, 200) is 29.9 + 88.05 + 22.8 = 140.75 and gives 140. In mode 1 a single full
    // channel gives 255 / 3 = 85.
    const Case cases[] = {
        {255, 255, 255, 0, 255}, {255, 255, 255, 1, 255}, {255, 0, 0, 0, 76}, {255, 0, 0, 1, 85},
        {0, 255, 0, 0, 149},     {0, 0, 255, 0, 29},      {0, 255, 0, 1, 85}, {0, 0, 0, 0, 0},
        {1, 1, 1, 0, 1},         {1, 1, 1, 1, 1},         {100, 150, 200, 0, 140},
    };
    for (const Case &c : cases) {
        CPictra img = Make(1, 1, 24, [&](int, int) { return Packed(c.r, c.g, c.b); });
        ASSERT_EQ(img.fnPIC_ColorToGray(c.mode), 0);
        const unsigned g = unsigned(c.expected);
        // The same level must stand in the red, green and blue bytes, so the expected number is
        // repeated at shifts 0, 8 and 16.
        EXPECT_EQ(img.fnPIC_GetPixel(0, 0), g | g << 8 | g << 16) << c.r << "," << c.g << "," << c.b << " mode " << c.mode;
    }
}

// A grey input is a fixed point of the conversion in both modes. A weight sum even slightly below
// 1 would make truncation lower some levels by one, which this test would show.
TEST(ColorToGray, EveryGreyKeepsItsLevel) {
    for (int mode = 0; mode < 2; ++mode) {
        CPictra img = Make(256, 1, 24, [](int x, int) { return Packed(x, x, x); });
        ASSERT_EQ(img.fnPIC_ColorToGray(mode), 0);
        for (int x = 0; x < 256; ++x) EXPECT_EQ(img.fnPIC_GetPixel(x, 0), Packed(x, x, x)) << x;

        auto ramp = testutil::GreyRamp(8);
        // 16 * y + x runs through the 256 indices once, so the comparison covers the whole 8-bit
        // range with a palette that is already the target ramp.
        CPictra grey8 = Make(16, 16, 8, [](int x, int y) { return unsigned(16 * y + x); }, ramp.data());
        auto before = colourtest::Dib(grey8);
        ASSERT_EQ(grey8.fnPIC_ColorToGray(mode), 0);
        EXPECT_EQ(colourtest::Dib(grey8), before);

        auto ramp4 = testutil::GreyRamp(4);
        // The 4-bit ramp holds level 17 * i at index i, and 17 * i * 15 / 255 leads back to i.
        // Pixels and palette should thus both come out as they went in.
        CPictra grey4 = Make(16, 1, 4, [](int x, int) { return unsigned(x); }, ramp4.data());
        before = colourtest::Dib(grey4);
        ASSERT_EQ(grey4.fnPIC_ColorToGray(mode), 0);
        EXPECT_EQ(colourtest::Dib(grey4), before);
    }
}

TEST(ColorToGray, FourBitColourImage) {
    auto pal = RandomPalette(16, 3);
    pal[1] = Bgr(0, 0, 255);  // red: L 76.24..., index trunc(76.24 * 15 * k) = 4
    // The 21 pixels wrap around after 15, so each of the 16 indices occurs and pixel (1, 0) is the
    // red entry. Seven pixels of four bits fill three and a half bytes, which leaves half a byte
    // unused in a row.
    CPictra img = Make(7, 3, 4, [](int x, int y) { return unsigned(x + 7 * y) & 15; }, pal.data());
    // The conversion works in place, so the reference needs its own copy taken beforehand.
    CPictra ref(img);
    ASSERT_EQ(img.fnPIC_ColorToGray(0), 0);
    ReferenceColorToGray(ref, 0);
    EXPECT_EQ(colourtest::Dib(img), colourtest::Dib(ref));
    EXPECT_EQ(img.fnPIC_GetPixel(1, 0), 4u);
    std::vector<RGBQUAD> out(16);
    img.fnPIC_GetPalette(out.data());
    // With 16 entries the new ramp is i * 255 / 15, that is i * 17, whatever colours stood there
    // before.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i].rgbRed, i * 17);
    EXPECT_EQ(img.fnPIC_IsGray(), 1);
}

TEST(ColorToGray, MatchesThePerPixelRule) {
    for (int bits : {4, 8, 24})
        for (int mode = 0; mode < 2; ++mode) {
            // A width of 13 leaves padding at the end of a row at all three depths, for example 39
            // of 40 bytes at 24 bits, so row walking that ignores the alignment would go wrong
            // from the second row on.
            CPictra img = testutil::Random(13, 5, bits, unsigned(bits + mode));
            if (bits != 24) {
                // An indexed image gets random colours so that a pixel's new index depends on the
                // palette lookup. At 24 bits the random pixels are colours themselves.
                auto pal = RandomPalette(1 << bits, unsigned(bits * 7 + mode));
                img.fnPIC_SetPalette(pal.data());
            }
            CPictra ref(img);
            ASSERT_EQ(img.fnPIC_ColorToGray(mode), 0);
            ReferenceColorToGray(ref, mode);
            EXPECT_EQ(colourtest::Dib(img), colourtest::Dib(ref)) << bits << " bits, mode " << mode;
        }
}

// Short palettes: the count comes from biClrUsed; indices without an entry
// read as black; a one-entry 4-bit palette becomes black.
TEST(ColorToGray, ShortPalettes) {
    for (int bits : {4, 8})
        for (unsigned used : {1u, 2u, 5u}) {
            auto pal = RandomPalette(1 << bits, used);
            CPictra img = Make(9, 2, bits, [](int x, int y) { return unsigned(x + 9 * y); }, pal.data());
            // The count is lowered only after the image was built with a full palette. The storage
            // still holds 1 << bits entries, which is what makes it possible to look at those past
            // the count below.
            img.m_pBIH->biClrUsed = used;
            CPictra ref(img);
            // Copied before the conversion, because the old entries past the count are needed for
            // comparison afterwards.
            auto tail = std::vector<RGBQUAD>(img.m_pPalette + used, img.m_pPalette + (1 << bits));
            ASSERT_EQ(img.fnPIC_ColorToGray(0), 0);
            ReferenceColorToGray(ref, 0);
            EXPECT_EQ(testutil::Pixels(img), testutil::Pixels(ref)) << bits << " " << used;
            for (unsigned i = 0; i < used; ++i) {
                // For five 4-bit entries this expects 0, 63, 127, 191 and 255; for five 8-bit
                // entries 0 to 4. Both follow the same rule as the reference.
                const int expect = bits == 8 ? int(i) : (used > 1 ? int(i * 255 / (used - 1)) : 0);
                EXPECT_EQ(img.m_pPalette[i].rgbRed, expect);
                EXPECT_EQ(img.m_pPalette[i].rgbBlue, expect);
            }
            // Entries beyond the palette count stay as they were.
            for (size_t i = 0; i < tail.size(); ++i)
                EXPECT_EQ(img.m_pPalette[used + i].rgbRed, tail[i].rgbRed);
            // A level is scaled by count - 1, so no converted pixel may point past the short
            // palette. With a single entry the factor is 0 and the whole picture becomes index 0.
            for (unsigned v : testutil::Pixels(img)) EXPECT_LT(v, used);
        }
}

TEST(ColorToGray, ResultCodesInOrder) {
    CPictra one = Make(3, 3, 1, [](int x, int) { return unsigned(x & 1); });
    auto before = colourtest::Dib(one);
    EXPECT_EQ(one.fnPIC_ColorToGray(0), 1);
    EXPECT_EQ(one.fnPIC_ColorToGray(1), 1);
    EXPECT_EQ(one.fnPIC_ColorToGray(5), 1);  // the depth is checked before the mode
    EXPECT_EQ(colourtest::Dib(one), before);

    auto pal = RandomPalette(256, 9);
    // The depth is acceptable here, so the two modes on either side of 0 and 1 reach the mode
    // check and give code 2 without touching the image.
    CPictra eight = Make(3, 3, 8, [](int x, int y) { return unsigned(x * 3 + y); }, pal.data());
    before = colourtest::Dib(eight);
    EXPECT_EQ(eight.fnPIC_ColorToGray(2), 2);
    EXPECT_EQ(eight.fnPIC_ColorToGray(-1), 2);
    EXPECT_EQ(colourtest::Dib(eight), before);

    CPictra sixteen(nullptr, nullptr, 2, 2, 8);
    // The header is altered by hand on an 8-bit image to present a depth that the conversion
    // refuses.
    sixteen.m_pBIH->biBitCount = 16;
    EXPECT_EQ(sixteen.fnPIC_ColorToGray(0), 1);

    CPictra none(nullptr, nullptr, 0, 0, 8);
    // A size of 0 x 0 leaves the object without a header. The conversion must answer with code 1,
    // the same as for a wrong depth, instead of reading through the null pointer.
    ASSERT_EQ(none.m_pBIH, nullptr);
    EXPECT_EQ(none.fnPIC_ColorToGray(0), 1);
}

// ---- fnPIC_Bitplane -------------------------------------------------------------

TEST(Bitplane, EachDepth) {
    struct Case {
        int bits, plane;
        std::vector<unsigned> in, out;
    };
    // A pixel becomes the highest index of its depth if the chosen bit is set and 0 if not. For
    // plane 4, 48 is 32 + 16 and gives 255, while 32 gives 0. For plane 1 of a 4-bit image, 6 is
    // 0110 and gives 15, while 4 is 0100 and gives 0.
    const Case cases[] = {
        {8, 7, {0, 127, 128, 200, 255}, {0, 0, 255, 255, 255}},
        {8, 0, {0, 1, 2, 3, 255}, {0, 255, 0, 255, 255}},
        {8, 4, {15, 16, 31, 32, 48}, {0, 255, 255, 0, 255}},
        {4, 3, {0, 7, 8, 9, 15}, {0, 0, 15, 15, 15}},
        {4, 1, {1, 2, 3, 4, 6}, {0, 15, 15, 0, 15}},
        {1, 0, {0, 1, 1, 0, 1}, {0, 1, 1, 0, 1}},
    };
    for (const Case &c : cases) {
        auto ramp = testutil::GreyRamp(c.bits);
        CPictra img = Make(5, 1, c.bits, [&](int x, int) { return c.in[size_t(x)]; }, ramp.data());
        // Padding bits of the row must survive.
        const size_t last = size_t(img.m_nAlignedWidth - 1);
        // Five pixels take 5 bytes at 8 bits, two and a half at 4 bits and five bits at 1 bit, so
        // the last byte of the aligned row holds no pixel at any of these depths. 0xA5 mixes set
        // and clear bits, so filling it with zeros or ones would be noticed.
        img.m_pBits[last] = 0xA5;
        auto before = colourtest::Dib(img);
        ASSERT_EQ(img.fnPIC_Bitplane(c.plane), 0) << c.bits << " " << c.plane;
        EXPECT_EQ(testutil::Pixels(img), c.out) << c.bits << " bits, plane " << c.plane;
        EXPECT_EQ(img.m_pBits[last], 0xA5);
        auto after = colourtest::Dib(img);
        // Only the front part is compared, the 40-byte header plus the palette, since the pixel
        // bytes behind it are expected to change.
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 40 + img.fnPIC_GetPaletteSize(), after.begin()))
            << "header and palette stay";
    }
}

TEST(Bitplane, ResultCodesInOrder) {
    struct Case {
        const char *what;
        int bits;
        bool grey;
        int plane, code;
    };
    // Rows with two faults fix the order of the checks. Colour with plane 9 gives 1, so greyness
    // comes before the plane; grey 24-bit with plane 9 gives 2, so the depth does too. Code 3 is
    // left for a plane outside 0 to bits - 1.
    const Case cases[] = {
        {"colour 8-bit, bad plane", 8, false, 9, 1},
        {"colour 24-bit", 24, false, 0, 1},
        {"grey 24-bit, bad plane", 24, true, 9, 2},
        {"grey 24-bit", 24, true, 0, 2},
        {"8-bit plane 8", 8, true, 8, 3},
        {"8-bit plane -1", 8, true, -1, 3},
        {"4-bit plane 4", 4, true, 4, 3},
        {"1-bit plane 1", 1, true, 1, 3},
        {"1-bit colours still count as grey", 1, false, 1, 3},
        {"4-bit plane 3", 4, true, 3, 0},
    };
    for (const Case &c : cases) {
        CPictra img = testutil::Random(6, 3, c.bits, 4);
        if (c.bits == 24 && c.grey)
            img.fnPIC_Initialize(0x404040);
        else if (c.bits != 24) {
            auto pal = testutil::GreyRamp(c.bits);
            // One entry with unequal channels is enough to make a 4- or 8-bit palette count as
            // colour.
            if (!c.grey) pal[0] = RGBQUAD{1, 2, 3, 0};
            img.fnPIC_SetPalette(pal.data());
        }
        auto before = colourtest::Dib(img);
        EXPECT_EQ(img.fnPIC_Bitplane(c.plane), c.code) << c.what;
        // The one row with code 0 is a successful call that may change pixels, so only refusals
        // are held to leaving the image as it was.
        if (c.code) {
            EXPECT_EQ(colourtest::Dib(img), before) << c.what;
        }
    }
    CPictra sixteen(nullptr, nullptr, 2, 2, 8);
    sixteen.m_pBIH->biBitCount = 16;  // grey by the grey test, then refused by depth
    EXPECT_EQ(sixteen.fnPIC_Bitplane(0), 2);
    CPictra none(nullptr, nullptr, 0, 0, 8);
    // Without a header the grey test already fails, hence code 1 and not the depth code 2.
    EXPECT_EQ(none.fnPIC_Bitplane(0), 1);
}

// ---- fnPIC_SplitRGB --------------------------------------------------------------

namespace {

std::vector<RGBQUAD> PaletteOf(CPictra &img) {
    // The palette size is in bytes, four to an entry. A negative size is raised to 0 first, as it
    // would otherwise turn into a huge unsigned length.
    std::vector<RGBQUAD> p(size_t(std::max(0, img.fnPIC_GetPaletteSize() / 4)));
    if (!p.empty()) img.fnPIC_GetPalette(p.data());
    return p;
}

// Three separate target images of one size, created without palette or pixels from the caller, so
// what a test finds in them afterwards was put there by the split.
struct Planes {
    CPictra r, g, b;
    Planes(int w, int h, int bits = 8)
        : r(nullptr, nullptr, w, h, bits), g(nullptr, nullptr, w, h, bits), b(nullptr, nullptr, w, h, bits) {}
};

}  // namespace

TEST(SplitRGB, EverySourceDepth) {
    // The initialisers run blue, green, red: the first colour has red 30, green 20 and blue 10,
    // which is why the red plane expected below starts with 30.
    const RGBQUAD colours[4] = {RGBQUAD{10, 20, 30, 0}, RGBQUAD{200, 100, 50, 0}, RGBQUAD{0, 0, 255, 0},
                                RGBQUAD{7, 8, 9, 0}};
    struct Case {
        int bits;
        std::vector<unsigned> in;
        std::vector<unsigned> red, green, blue;
    };
    const Case cases[] = {
        // Index as grey level, whatever the palette holds.
        {1, {0, 1, 1, 0}, {0, 255, 255, 0}, {0, 255, 255, 0}, {0, 255, 255, 0}},
        {4, {0, 1, 8, 15}, {0, 17, 136, 255}, {0, 17, 136, 255}, {0, 17, 136, 255}},
        // The palette colour of the pixel.
        {8, {0, 1, 2, 3}, {30, 50, 255, 9}, {20, 100, 0, 8}, {10, 200, 0, 7}},
        {24, {0x1E140A, 0x3264C8, 0xFF0000, 0x090807}, {30, 50, 255, 9}, {20, 100, 0, 8}, {10, 200, 0, 7}},
    };
    for (const Case &c : cases) {
        std::vector<RGBQUAD> pal;
        if (c.bits != 24) {
            pal = testutil::GreyRamp(c.bits);
            // A 1-bit palette has two entries, so copying all four colours would write past its
            // end. At 1 and 4 bits these colours are decoys: the expected planes show only the
            // index, such as 8 * 17 = 136.
            std::copy(colours, colours + std::min<size_t>(4, pal.size()), pal.begin());
        }
        CPictra src = Make(2, 2, c.bits, [&](int x, int y) { return c.in[size_t(2 * y + x)]; },
                           pal.empty() ? nullptr : pal.data());
        const auto before = colourtest::Dib(src);
        Planes p(2, 2);
        ASSERT_EQ(src.fnPIC_SplitRGB(&p.r, &p.g, &p.b), 0) << c.bits;
        // The source is only read when the targets are separate images.
        EXPECT_EQ(colourtest::Dib(src), before);
        EXPECT_EQ(testutil::Pixels(p.r), c.red) << c.bits;
        EXPECT_EQ(testutil::Pixels(p.g), c.green) << c.bits;
        EXPECT_EQ(testutil::Pixels(p.b), c.blue) << c.bits;
        auto pr = PaletteOf(p.r), pg = PaletteOf(p.g), pb = PaletteOf(p.b);
        for (int i = 0; i < 256; ++i) {
            // The palette of a target is a ramp in its own channel with the other two at zero, so
            // level 200 in the red plane is shown as (200, 0, 0) and not as grey.
            EXPECT_TRUE(pr[i].rgbRed == i && pr[i].rgbGreen == 0 && pr[i].rgbBlue == 0 && pr[i].rgbReserved == 0);
            EXPECT_TRUE(pg[i].rgbRed == 0 && pg[i].rgbGreen == i && pg[i].rgbBlue == 0 && pg[i].rgbReserved == 0);
            EXPECT_TRUE(pb[i].rgbRed == 0 && pb[i].rgbGreen == 0 && pb[i].rgbBlue == i && pb[i].rgbReserved == 0);
        }
    }
}

// Targets of other depths take the values as fnPIC_SetPixel stores them and
// as much of the ramp as their palette holds.
TEST(SplitRGB, TargetsOfOtherDepths) {
    // The first pixel splits into red 0x10, green 0xFF and blue 0x01, which gives each target a
    // different value to store.
    CPictra src = Make(3, 1, 24, [](int x, int) { return std::vector<unsigned>{0x10FF01, 0x000000, 0xF0F0F0}[size_t(x)]; });
    CPictra r(nullptr, nullptr, 3, 1, 4), g(nullptr, nullptr, 3, 1, 1), b(nullptr, nullptr, 3, 1, 24);
    ASSERT_EQ(src.fnPIC_SplitRGB(&r, &g, &b), 0);
    EXPECT_EQ(testutil::Pixels(r), (std::vector<unsigned>{0, 0, 0}));  // 0x10, 0, 0xF0: low four bits
    // A 1-bit target keeps whether the value is nonzero, not its lowest bit: 0xF0 is even and
    // still becomes 1.
    EXPECT_EQ(testutil::Pixels(g), (std::vector<unsigned>{1, 0, 1}));
    // At 24 bits the value is stored as a packed colour, so it lands in the lowest byte, which is
    // blue.
    EXPECT_EQ(testutil::Pixels(b), (std::vector<unsigned>{1, 0, 0xF0}));
    auto pr = PaletteOf(r);
    ASSERT_EQ(pr.size(), 16u);
    // The ramp is cut off at 16 entries, not stretched, so the last entry holds 15 rather than
    // 255.
    EXPECT_EQ(pr[15].rgbRed, 15);
    auto pg = PaletteOf(g);
    ASSERT_EQ(pg.size(), 2u);
    EXPECT_EQ(pg[1].rgbGreen, 1);
}

TEST(SplitRGB, ResultCodesInOrder) {
    CPictra src = testutil::Random(4, 3, 24, 2);
    Planes ok(4, 3);
    // One target is wrong in width only and the other in height only, so both dimensions have to
    // be compared.
    CPictra narrow(nullptr, nullptr, 3, 3, 8), shortOne(nullptr, nullptr, 4, 2, 8);

    CPictra sixteen(nullptr, nullptr, 4, 3, 8);
    sixteen.m_pBIH->biBitCount = 16;
    // Three null targets with a bad source depth give 1, so the source is checked before the
    // targets.
    EXPECT_EQ(sixteen.fnPIC_SplitRGB(nullptr, nullptr, nullptr), 1);
    CPictra none(nullptr, nullptr, 0, 0, 8);
    EXPECT_EQ(none.fnPIC_SplitRGB(&ok.r, &ok.g, &ok.b), 1);

    EXPECT_EQ(src.fnPIC_SplitRGB(&ok.r, nullptr, &narrow), 2);  // null before sizes
    EXPECT_EQ(src.fnPIC_SplitRGB(&ok.r, &ok.g, nullptr), 2);

    const auto untouched = colourtest::Dib(ok.r);
    // The faulty target comes last here. The size checks must therefore be finished before the
    // first plane is written, or the comparison of the first target below would fail.
    EXPECT_EQ(src.fnPIC_SplitRGB(&ok.r, &ok.g, &shortOne), 3);
    EXPECT_EQ(src.fnPIC_SplitRGB(&narrow, &ok.g, &ok.b), 3);
    EXPECT_EQ(src.fnPIC_SplitRGB(&ok.r, &shortOne, &narrow), 3);
    CPictra blockless(nullptr, nullptr, 0, 0, 8);
    // A target without a header counts as one of the wrong size.
    EXPECT_EQ(src.fnPIC_SplitRGB(&ok.r, &ok.g, &blockless), 3);
    EXPECT_EQ(colourtest::Dib(ok.r), untouched) << "a refusal writes nothing";
}

// One of the targets may be the source itself: each pixel is read before
// it is written.
TEST(SplitRGB, SourceAsItsOwnTarget) {
    CPictra src = testutil::Random(5, 4, 8, 6);
    std::vector<RGBQUAD> pal(256);
    std::mt19937 rng(5);
    for (auto &q : pal) q = RGBQUAD{BYTE(rng()), BYTE(rng()), BYTE(rng()), 0};
    src.fnPIC_SetPalette(pal.data());
    // The later split overwrites src, so the expected planes come from a copy split into separate
    // targets.
    CPictra copy(src);
    Planes p(5, 4);
    ASSERT_EQ(copy.fnPIC_SplitRGB(&p.r, &p.g, &p.b), 0);
    CPictra g(nullptr, nullptr, 5, 4, 8), b(nullptr, nullptr, 5, 4, 8);
    ASSERT_EQ(src.fnPIC_SplitRGB(&src, &g, &b), 0);
    // The whole image is compared, palette included. The source's own palette is replaced by the
    // red ramp too, so the old colours must be looked up before that happens.
    EXPECT_EQ(colourtest::Dib(src), colourtest::Dib(p.r));
    EXPECT_EQ(colourtest::Dib(g), colourtest::Dib(p.g));
}
