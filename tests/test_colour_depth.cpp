// Conversion between 1, 4, 8 and 24 bits per pixel.
#include "test_colour_util.h"

#include <gtest/gtest.h>

#include <cstring>

using testutil::Make;

namespace {

unsigned Packed(int r, int g, int b) { return unsigned(b) | (unsigned(g) << 8) | (unsigned(r) << 16); }
// Equal channels make the packed value grey, so Grey(17) is 0x111111.
unsigned Grey(int v) { return Packed(v, v, v); }
RGBQUAD Rgb(int r, int g, int b) { return RGBQUAD{BYTE(b), BYTE(g), BYTE(r), 0}; }

// Six colours read by every colour fixture: sums 384 and 383 sit on the
// threshold of the 1-bit conversion.
const RGBQUAD kColours[6] = {Rgb(100, 200, 84), Rgb(127, 128, 128), Rgb(255, 0, 0),
                             Rgb(0, 255, 255),  Rgb(10, 10, 10),    Rgb(250, 250, 251)};

// A 3 x 2 image (odd width, so rows carry padding) with the six values
// given, top row first.
CPictra Fixture(int bits, const std::vector<unsigned> &values, const RGBQUAD *palette) {
    // The index 3 * y + x reads the list row by row, so a caller must supply six values.
    return Make(3, 2, bits, [&](int x, int y) { return values[size_t(3 * y + x)]; }, palette);
}

CPictra OneBit() {
    const RGBQUAD pal[2] = {Rgb(10, 20, 30), Rgb(200, 100, 50)};  // not read by 1 -> 4 or 8
    return Fixture(1, {1, 0, 1, 0, 1, 1}, pal);
}
// The levels are 17 times the index, so indices 7 and 8 stand for 119 and 136, one on either side
// of the 1-bit threshold of 128. The temporary ramp lives until the end of the full expression,
// long enough for the call that reads it.
CPictra FourGrey() { return Fixture(4, {0, 1, 7, 8, 14, 15}, testutil::GreyRamp(4).data()); }
// Only the first six entries are replaced, which is enough to make the palette a colour one. The
// pixels use just these six, so the image shows the shared colours in order.
CPictra FourColour() {
    auto pal = testutil::GreyRamp(4);
    std::copy(kColours, kColours + 6, pal.begin());
    return Fixture(4, {0, 1, 2, 3, 4, 5}, pal.data());
}
// The levels sit at the edges of the conversions: 15 and 16 fall into different steps when four
// bits are dropped, and 127 and 128 are divided by the 1-bit threshold.
CPictra EightGrey() { return Fixture(8, {0, 15, 16, 127, 128, 255}, testutil::GreyRamp(8).data()); }
CPictra EightColour() {
    auto pal = testutil::GreyRamp(8);
    std::copy(kColours, kColours + 6, pal.begin());
    return Fixture(8, {0, 1, 2, 3, 4, 5}, pal.data());
}
CPictra TwentyFourGrey() {
    return Fixture(24, {Grey(0), Grey(15), Grey(16), Grey(127), Grey(128), Grey(255)}, nullptr);
}
// Holds the colours of the indexed colour fixtures as direct pixel values, so the same expected
// lists serve for all of them.
CPictra TwentyFourColour() {
    std::vector<unsigned> v;
    for (const RGBQUAD &c : kColours) v.push_back(Packed(c.rgbRed, c.rgbGreen, c.rgbBlue));
    return Fixture(24, v, nullptr);
}

std::vector<unsigned> ColourValues() {
    std::vector<unsigned> v;
    for (const RGBQUAD &c : kColours) v.push_back(Packed(c.rgbRed, c.rgbGreen, c.rgbBlue));
    return v;
}

struct Cell {
    const char *name;
    // A function rather than an image, because a conversion changes its image in place and each
    // row needs a fresh one.
    CPictra (*source)();
    // 0, 1, 2 and 3 ask for 1, 4, 8 and 24 bits.
    int argument;
    int bits;                      // bit count afterwards
    std::vector<unsigned> pixels;  // empty: the image stays as it was
};

}  // namespace

TEST(ChangeColorDepth, EveryCellOfTheTable) {
    const std::vector<unsigned> colours = ColourValues();
    // The threshold list follows from the channel sum divided by 3 and cut: 384 gives 128 and so
    // 1, 383 gives 127 and so 0. Pure red is 85 and stays 0, while green plus blue is 170 and
    // becomes 1.
    const std::vector<unsigned> ones = {1, 0, 1, 0, 1, 1}, threshold = {1, 0, 0, 1, 0, 1};
    const Cell cells[] = {
        {"1 -> 1", OneBit, 0, 1, {}},
        {"1 -> 4", OneBit, 1, 4, {15, 0, 15, 0, 15, 15}},
        {"1 -> 8", OneBit, 2, 8, {255, 0, 255, 0, 255, 255}},
        {"1 -> 24", OneBit, 3, 24,
         {Packed(200, 100, 50), Packed(10, 20, 30), Packed(200, 100, 50), Packed(10, 20, 30), Packed(200, 100, 50),
          Packed(200, 100, 50)}},
        {"4 grey -> 1", FourGrey, 0, 1, {0, 0, 0, 1, 1, 1}},
        {"4 grey -> 4", FourGrey, 1, 4, {}},
        {"4 grey -> 8", FourGrey, 2, 8, {0, 17, 119, 136, 238, 255}},
        {"4 grey -> 24", FourGrey, 3, 24, {Grey(0), Grey(17), Grey(119), Grey(136), Grey(238), Grey(255)}},
        {"4 colour -> 1", FourColour, 0, 1, threshold},
        {"4 colour -> 4", FourColour, 1, 4, {}},
        {"4 colour -> 8 gives 24", FourColour, 2, 24, colours},
        {"4 colour -> 24", FourColour, 3, 24, colours},
        {"8 grey -> 1", EightGrey, 0, 1, {0, 0, 0, 0, 1, 1}},
        {"8 grey -> 4", EightGrey, 1, 4, {0, 0, 1, 7, 8, 15}},
        {"8 grey -> 8", EightGrey, 2, 8, {}},
        {"8 grey -> 24", EightGrey, 3, 24, {Grey(0), Grey(15), Grey(16), Grey(127), Grey(128), Grey(255)}},
        {"8 colour -> 1", EightColour, 0, 1, threshold},
        {"8 colour -> 4 refused", EightColour, 1, 8, {}},
        {"8 colour -> 8", EightColour, 2, 8, {}},
        {"8 colour -> 24", EightColour, 3, 24, colours},
        {"24 grey -> 1", TwentyFourGrey, 0, 1, {0, 0, 0, 0, 1, 1}},
        {"24 grey -> 4", TwentyFourGrey, 1, 4, {0, 0, 1, 7, 8, 15}},
        {"24 grey -> 8", TwentyFourGrey, 2, 8, {0, 15, 16, 127, 128, 255}},
        {"24 grey -> 24", TwentyFourGrey, 3, 24, {}},
        {"24 colour -> 1", TwentyFourColour, 0, 1, threshold},
        {"24 colour -> 4 refused", TwentyFourColour, 1, 24, {}},
        {"24 colour -> 8 refused", TwentyFourColour, 2, 24, {}},
        {"24 colour -> 24", TwentyFourColour, 3, 24, {}},
    };
    for (const Cell &c : cells) {
        SCOPED_TRACE(c.name);
        CPictra img = c.source();
        // The name is set so that the check below can tell whether it survives the replacement of
        // the image data.
        img.fnPIC_SetFileName("picture.bmp");
        const auto before = colourtest::Dib(img);
        // Colour images that cannot be reduced also return 0. Callers learn from the bit count,
        // not from the result, that nothing was converted.
        ASSERT_EQ(img.fnPIC_ChangeColorDepth(c.argument), 0);
        EXPECT_EQ(img.m_strFileName, CString("picture.bmp"));
        if (c.pixels.empty()) {
            EXPECT_EQ(colourtest::Dib(img), before);
            continue;
        }
        // Header, palette and zeroed padding exactly as a new image of the
        // target depth has them.
        std::vector<RGBQUAD> ramp;
        if (c.bits != 24) ramp = testutil::GreyRamp(c.bits);
        CPictra expected = Fixture(c.bits, c.pixels, c.bits == 24 ? nullptr : ramp.data());
        EXPECT_EQ(colourtest::Dib(img), colourtest::Dib(expected));
        // These values depend on the depth and must follow the new one. A row of three pixels
        // takes 12 aligned bytes at 24 bits but 4 at 1 bit.
        EXPECT_EQ(img.m_nLevels, expected.m_nLevels);
        EXPECT_EQ(img.m_nAlignedWidth, expected.m_nAlignedWidth);
        EXPECT_EQ(img.fnPIC_GetDIBSize(), expected.fnPIC_GetDIBSize());
    }
}

// The plain rule of every conversion, pixel by pixel through the accessors,
// against the library on larger random images.
TEST(ChangeColorDepth, MatchesThePerPixelRule) {
    const int depths[4] = {1, 4, 8, 24};
    for (int from : depths)
        for (int grey = 0; grey < 2; ++grey)
            for (int arg = 0; arg < 4; ++arg) {
                int to = depths[arg];
                // With 37 pixels a row does not end on a byte boundary at 1 or 4 bits and carries
                // padding at each of the depths.
                CPictra src = testutil::Random(37, 7, from, unsigned(from * 8 + arg + grey));
                if (from == 24 && grey) {
                    // Copies the lowest byte of a random pixel into all three channels, which
                    // makes the picture grey while keeping it random.
                    for (int y = 0; y < 7; ++y)
                        for (int x = 0; x < 37; ++x) src.fnPIC_SetPixel(x, y, Grey(int(src.fnPIC_GetPixel(x, y) & 255)));
                } else if (from != 24 && from != 1) {
                    auto pal = testutil::GreyRamp(from);
                    // A single coloured entry decides the matter for the whole palette. The 1-bit
                    // images get no palette here, so for them the grey loop merely changes the
                    // seed.
                    if (!grey) pal[1] = Rgb(90, 200, 10);
                    src.fnPIC_SetPalette(pal.data());
                }
                // The image is asked instead of the loop variable, since a 1-bit image counts as
                // grey in either pass.
                const bool isGrey = src.fnPIC_IsGray();
                // Skips the reductions that leave a colour image alone; the table test covers
                // them. Colour from 4 to 8 bits is let through because it does convert.
                if (!isGrey && (to == 4 || to == 8) && !(from == 4 && to == 8)) continue;
                if (to == from) continue;
                // Only the expectation moves to 24 bits. The call below still passes the argument
                // for 8.
                if (from == 4 && to == 8 && !isGrey) to = 24;
                SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to) + (isGrey ? " grey" : " colour"));

                std::vector<RGBQUAD> ramp;
                if (to != 24) ramp = testutil::GreyRamp(to);
                CPictra expected(nullptr, to == 24 ? nullptr : ramp.data(), 37, 7, to);
                for (int y = 0; y < 7; ++y)
                    for (int x = 0; x < 37; ++x) {
                        const unsigned v = src.fnPIC_GetPixel(x, y);
                        RGBQUAD c{};
                        src.fnPIC_GetRGBPixel(x, y, &c);
                        // Grey reductions need only one number. From 4 to 8 bits v * 255 / 15 is v
                        // * 17, so 8 becomes 136; from 8 to 4 bits the low half is dropped, so 127
                        // becomes 7. From 24 bits the red channel stands for all three, as they
                        // are equal.
                        unsigned out;
                        if (to == 24) {
                            expected.fnPIC_SetRGBPixel(x, y, c);
                            continue;
                        }
                        if (to == 1)
                            out = (c.rgbRed + c.rgbGreen + c.rgbBlue) / 3 >= 128;
                        else if (from == 1)
                            out = v * (to == 4 ? 15 : 255);
                        else if (from == 4)
                            out = v * 255 / 15;
                        else if (from == 8)
                            out = v >> 4;
                        else
                            out = to == 4 ? c.rgbRed >> 4 : c.rgbRed;
                        expected.fnPIC_SetPixel(x, y, out);
                    }
                // Runs after the loop because it replaces the source that the expected image was
                // computed from.
                ASSERT_EQ(src.fnPIC_ChangeColorDepth(arg), 0);
                EXPECT_EQ(colourtest::Dib(src), colourtest::Dib(expected));
            }
}

// Going up to 24 bits loses no level, and coming back rebuilds the grey ramp as the palette, so
// the image must match byte for byte. This holds only because the original palette was that ramp.
TEST(ChangeColorDepth, RoundTripKeepsAGreyImage) {
    CPictra img = Make(5, 3, 8, [](int x, int y) { return unsigned(40 * x + y); }, testutil::GreyRamp(8).data());
    const auto before = colourtest::Dib(img);
    ASSERT_EQ(img.fnPIC_ChangeColorDepth(3), 0);
    EXPECT_EQ(img.fnPIC_GetColorDepth(), 24);
    ASSERT_EQ(img.fnPIC_ChangeColorDepth(2), 0);
    EXPECT_EQ(colourtest::Dib(img), before);
}

// Pixels whose index has no entry in a short palette convert as black.
TEST(ChangeColorDepth, ShortPaletteReadsAsBlack) {
    const RGBQUAD pal[16] = {Rgb(255, 255, 255), Rgb(200, 200, 200)};
    CPictra img = Make(4, 1, 4, [](int x, int) { return unsigned(x); }, pal);
    // Lowering the count leaves indices 2 and 3 without an entry, although both are valid 4-bit
    // values.
    img.m_pBIH->biClrUsed = 2;
    // Two copies are taken because a conversion replaces the image it is called on.
    CPictra to24(img), to1(img);
    ASSERT_EQ(to24.fnPIC_ChangeColorDepth(3), 0);
    EXPECT_EQ(testutil::Pixels(to24), (std::vector<unsigned>{Grey(255), Grey(200), 0, 0}));
    ASSERT_EQ(to1.fnPIC_ChangeColorDepth(0), 0);
    // The two present colours average 255 and 200 and pass the threshold of 128; the two missing
    // ones count as 0 and fail it.
    EXPECT_EQ(testutil::Pixels(to1), (std::vector<unsigned>{1, 1, 0, 0}));
}

TEST(ChangeColorDepth, ResultCodesInOrder) {
    CPictra img = OneBit();
    const auto before = colourtest::Dib(img);
    EXPECT_EQ(img.fnPIC_ChangeColorDepth(4), 1);
    EXPECT_EQ(img.fnPIC_ChangeColorDepth(-1), 1);
    EXPECT_EQ(colourtest::Dib(img), before);

    CPictra sixteen(nullptr, nullptr, 2, 2, 8);
    sixteen.m_pBIH->biBitCount = 16;
    EXPECT_EQ(sixteen.fnPIC_ChangeColorDepth(7), 1);  // the argument first
    // With a valid target the source depth decides, whichever target is asked for.
    for (int arg = 0; arg < 4; ++arg) EXPECT_EQ(sixteen.fnPIC_ChangeColorDepth(arg), 2);
    sixteen.m_pBIH->biBitCount = 32;
    EXPECT_EQ(sixteen.fnPIC_ChangeColorDepth(3), 2);

    CPictra none(nullptr, nullptr, 0, 0, 8);
    // An object without a header gives 1 even for a valid target, and the call must not create a
    // header for it.
    EXPECT_EQ(none.fnPIC_ChangeColorDepth(3), 1);
    EXPECT_EQ(none.m_pBIH, nullptr);
}
