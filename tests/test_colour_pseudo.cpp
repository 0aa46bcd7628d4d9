// False-colour palettes.
#include "test_colour_util.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

using testutil::Make;

namespace {

// Red comes first here, while RGBQUAD stores blue first, so entries are copied member by member
// and not as a block.
struct Rgb {
    int r, g, b;
};

// Runs the call on a small image that carries a grey ramp and returns the whole palette it leaves:
// 2, 16 or 256 entries. The result code is checked with EXPECT because gtest's ASSERT macros
// cannot be used in a function that returns a value.
std::vector<Rgb> PaletteAfter(int bits) {
    auto ramp = testutil::GreyRamp(bits);
    // The mask keeps the index within the depth: x = 0..3 gives 0, 1, 0, 1 at 1 bit and passes
    // unchanged at 4 and 8 bits.
    CPictra img = Make(4, 2, bits, [&](int x, int) { return unsigned(x) & ((1u << bits) - 1); }, ramp.data());
    EXPECT_EQ(img.fnPIC_PseudoColor(), 0);
    std::vector<Rgb> out;
    for (int i = 0; i < (1 << bits); ++i)
        out.push_back({img.m_pPalette[i].rgbRed, img.m_pPalette[i].rgbGreen, img.m_pPalette[i].rgbBlue});
    return out;
}

// Used twice: as the exact palette expected at 4 bits, and as the centre of the 256-entry table,
// where row k stands for entries 16k to 16k + 15.
const Rgb kSixteen[16] = {
    {17, 26, 27},    {30, 52, 35},    {57, 48, 30},    {87, 106, 39},  {55, 77, 79},    {92, 120, 107},
    {129, 131, 86},  {129, 146, 147}, {187, 153, 81},  {185, 175, 154}, {172, 190, 195}, {223, 216, 187},
    {171, 196, 211}, {183, 203, 214}, {192, 210, 218}, {221, 227, 226},
};

// The weights add up to 1, so a grey (v, v, v) has luminance v. The first row above, (17, 26, 27),
// gives 5.08 + 15.26 + 3.08, about 23.4.
double Luminance(const Rgb &c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

}  // namespace

TEST(PseudoColor, TwoAndSixteenEntryTables) {
    auto two = PaletteAfter(1);
    // Rgb has no operator==, so the components are compared as tuples.
    EXPECT_EQ(std::make_tuple(two[0].r, two[0].g, two[0].b), std::make_tuple(47, 223, 239));
    EXPECT_EQ(std::make_tuple(two[1].r, two[1].g, two[1].b), std::make_tuple(179, 31, 15));
    auto sixteen = PaletteAfter(4);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(std::make_tuple(sixteen[i].r, sixteen[i].g, sixteen[i].b),
                  std::make_tuple(kSixteen[i].r, kSixteen[i].g, kSixteen[i].b))
            << i;
}

TEST(PseudoColor, FixedRowsOfThe256EntryTable) {
    auto t = PaletteAfter(8);
    // Beside the first three and last two entries, the rows sit on both sides of the quarter
    // borders 63/64, 127/128 and 191/192, where an index shifted by one would show.
    const std::pair<int, Rgb> rows[] = {
        {0, {7, 12, 11}},       {1, {4, 27, 12}},     {2, {2, 22, 33}},       {63, {134, 129, 46}},
        {64, {17, 47, 72}},     {127, {138, 171, 178}}, {128, {174, 124, 31}}, {191, {245, 227, 198}},
        {192, {165, 189, 214}}, {254, {255, 251, 243}}, {255, {255, 251, 255}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(std::make_tuple(t[row.first].r, t[row.first].g, t[row.first].b),
                  std::make_tuple(row.second.r, row.second.g, row.second.b))
            << "entry " << row.first;
}

TEST(PseudoColor, The256EntryTableIsDistinctAndRunsInShades) {
    auto t = PaletteAfter(8);
    // A set drops duplicates, so a size of 256 means that no two entries share a colour.
    std::set<std::tuple<int, int, int>> seen;
    // Both start at the opposite end of the byte range, so the first entry already replaces them
    // unless it holds that extreme.
    int lowest = 255, highest = 0;
    for (const Rgb &c : t) {
        seen.insert({c.r, c.g, c.b});
        lowest = std::min({lowest, c.r, c.g, c.b});
        highest = std::max({highest, c.r, c.g, c.b});
    }
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(lowest, 2);
    EXPECT_EQ(highest, 255);
    double lowerHalf = 0, upperHalf = 0;
    for (int k = 0; k < 16; ++k) {
        // Each run keeps near its row of the 16-entry table: every shade
        // within 50 per component, the run's mean within 12.
        double mean[3] = {0, 0, 0};
        for (int j = 0; j < 16; ++j) {
            // Entry 63 has k = 3 and j = 15: (134, 129, 46) against (87, 106, 39) differs by 47,
            // 23 and 7, all within 50.
            const Rgb &c = t[16 * k + j];
            EXPECT_LE(std::abs(c.r - kSixteen[k].r), 50) << 16 * k + j;
            EXPECT_LE(std::abs(c.g - kSixteen[k].g), 50) << 16 * k + j;
            EXPECT_LE(std::abs(c.b - kSixteen[k].b), 50) << 16 * k + j;
            mean[0] += c.r / 16.0;
            mean[1] += c.g / 16.0;
            mean[2] += c.b / 16.0;
            (k < 8 ? lowerHalf : upperHalf) += Luminance(c);
            // Dark to light within the run (the first three entries are
            // fixed and not quite in order).
            if (j > 2) {
                // Order is asked only inside a run, since a new run starts dark again: entry 63
                // has a luminance of about 121, entry 64 of about 41.
                EXPECT_GE(Luminance(c), Luminance(t[16 * k + j - 1])) << 16 * k + j;
            }
        }
        EXPECT_NEAR(mean[0], kSixteen[k].r, 12) << "run " << k;
        EXPECT_NEAR(mean[1], kSixteen[k].g, 12) << "run " << k;
        EXPECT_NEAR(mean[2], kSixteen[k].b, 12) << "run " << k;
        // This also ties the first entry, which the step-by-step check leaves out, to the light
        // end of its run.
        EXPECT_LT(Luminance(t[16 * k]), Luminance(t[16 * k + 15])) << "run " << k;
    }
    // Both sums hold 128 luminances, so comparing them compares the averages.
    EXPECT_LT(lowerHalf, upperHalf);
}

TEST(PseudoColor, PixelsHeaderAndReservedBytesStay) {
    auto ramp = testutil::GreyRamp(8);
    // A marker in the fourth byte of one entry shows whether the call rewrites whole entries or
    // only the three colour bytes.
    ramp[5].rgbReserved = 99;
    CPictra img = testutil::Random(9, 4, 8, 3);
    img.fnPIC_SetPalette(ramp.data());
    img.fnPIC_SetFileName("grey.bmp");
    const auto pixels = testutil::Pixels(img);
    // Copied by value before the call, as m_pBIH points at the live header and would follow any
    // change.
    const BITMAPINFOHEADER header = img.fnPIC_GetBitmapInfoHeader();
    ASSERT_EQ(img.fnPIC_PseudoColor(), 0);
    EXPECT_EQ(testutil::Pixels(img), pixels);
    EXPECT_EQ(std::memcmp(img.m_pBIH, &header, 40), 0);
    EXPECT_EQ(img.m_pPalette[5].rgbReserved, 99);
    EXPECT_EQ(img.m_strFileName, CString("grey.bmp"));
    EXPECT_EQ(img.fnPIC_GetColorDepth(), 8);
}

// A palette shorter than the table takes only the entries it holds.
TEST(PseudoColor, ShortPalette) {
    auto ramp = testutil::GreyRamp(8);
    CPictra img = Make(4, 1, 8, [](int x, int) { return unsigned(x); }, ramp.data());
    // Lowering the count after the image is built leaves the grey ramp in entries 3 to 255, where
    // red equals the index, so a write past the third entry shows.
    img.m_pBIH->biClrUsed = 3;
    ASSERT_EQ(img.fnPIC_PseudoColor(), 0);
    EXPECT_EQ(img.m_pPalette[2].rgbRed, 2);  // entry 2 of the table: (2, 22, 33)
    // Red is 2 in the ramp as well as in the table, so it is blue, 2 before and 33 after, that
    // proves the entry was written.
    EXPECT_EQ(img.m_pPalette[2].rgbBlue, 33);
    for (int i = 3; i < 256; ++i) EXPECT_EQ(img.m_pPalette[i].rgbRed, i) << "entry " << i << " lies beyond the palette";
}

TEST(PseudoColor, ResultCodesInOrder) {
    CPictra colour = testutil::Random(3, 3, 24, 1);
    EXPECT_EQ(colour.fnPIC_PseudoColor(), 1);
    // Equal channels do not help: 24 bits has no palette to recolour and gets code 1 before
    // greyness matters.
    CPictra grey24 = Make(3, 3, 24, [](int, int) { return 0x808080u; });
    EXPECT_EQ(grey24.fnPIC_PseudoColor(), 1);
    // The image is built with 8 bits and only then relabelled, so it has a block and is refused
    // for its depth alone.
    CPictra sixteen(nullptr, nullptr, 2, 2, 8);
    sixteen.m_pBIH->biBitCount = 16;
    EXPECT_EQ(sixteen.fnPIC_PseudoColor(), 1);
    CPictra none(nullptr, nullptr, 0, 0, 8);
    EXPECT_EQ(none.fnPIC_PseudoColor(), 1);

    for (int bits : {4, 8}) {
        auto ramp = testutil::GreyRamp(bits);
        CPictra img = Make(3, 3, bits, [](int x, int) { return unsigned(x); }, ramp.data());
        ASSERT_EQ(img.fnPIC_PseudoColor(), 0);
        // The first call leaves a colour palette, so the second must refuse with code 2 and change
        // no byte of header, palette or rows.
        const auto once = colourtest::Dib(img);
        EXPECT_EQ(img.fnPIC_PseudoColor(), 2) << "no longer grey";
        EXPECT_EQ(colourtest::Dib(img), once);
    }
    CPictra one = Make(3, 3, 1, [](int x, int) { return unsigned(x & 1); });
    EXPECT_EQ(one.fnPIC_PseudoColor(), 0);
    EXPECT_EQ(one.fnPIC_PseudoColor(), 0);  // every 1-bit image is grey
    // The second call writes the same two entries again, so red of entry 1 is still 179.
    EXPECT_EQ(one.m_pPalette[1].rgbRed, 179);
}
