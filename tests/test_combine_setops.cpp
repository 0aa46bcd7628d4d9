// Set operations on binary images.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using testutil::Make;
using testutil::Pixels;

namespace {

// Four pixels holding the value pairs (0,0), (0,1), (1,0), (1,1).
CPictra Firsts() { return Make(4, 1, 1, [](int x, int) { return unsigned(x >> 1); }); }
// x & 1 gives 0, 1, 0, 1 against the 0, 0, 1, 1 of x >> 1, which together make the four pairs.
CPictra Seconds() { return Make(4, 1, 1, [](int x, int) { return unsigned(x & 1); }); }

}  // namespace

// A pixel of 0 belongs to the set, so union is AND of the stored values and intersection is OR.
// Difference is 0 only for the pair (0,1): in the first set but not in the second.
TEST(SetOps, TheFourValuePairs) {
    struct Case {
        int code;
        std::vector<unsigned> expected;
    } cases[] = {
        {2, {0, 0, 0, 1}},  // union: 0 wherever either is 0
        {3, {0, 1, 1, 1}},  // intersection: 0 only where both are 0
        {4, {1, 0, 1, 1}},  // difference
    };
    for (const Case &c : cases) {
        // Built anew for each case, since the call writes its result into the first image.
        CPictra a = Firsts(), b = Seconds();
        std::vector<unsigned char> second = testutil::Dib(b);
        ASSERT_EQ(a.fnPIC_SetOps(c.code, &b), 0) << c.code;
        EXPECT_EQ(Pixels(a), c.expected) << c.code;
        EXPECT_EQ(testutil::Dib(b), second);
    }
}

TEST(SetOps, ComplementAndReflectionUndoThemselves) {
    // A row of 3 stays inside one byte, 8 fills one exactly and 11 runs into a second, so
    // mirroring has to cope with unused bits.
    for (int width : {3, 8, 11}) {
        CPictra img = testutil::Random(width, 5, 1, unsigned(width));
        const std::vector<unsigned> before = Pixels(img);
        const std::vector<unsigned char> block = testutil::Dib(img);

        CPictra complement(img);
        ASSERT_EQ(complement.fnPIC_SetOps(0, nullptr), 0);
        std::vector<unsigned> inverted = Pixels(complement);
        for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(inverted[i], 1 - before[i]);
        // The pixel values are inverted, not the two palette entries of 4 bytes; changing both
        // would leave the picture looking the same.
        EXPECT_EQ(std::memcmp(complement.m_pPalette, img.m_pPalette, 8), 0);
        ASSERT_EQ(complement.fnPIC_SetOps(0, nullptr), 0);
        EXPECT_EQ(testutil::Dib(complement), block);

        CPictra turned(img);
        ASSERT_EQ(turned.fnPIC_SetOps(1, nullptr), 0);
        // Reflection is a half turn about the centre: at width 11, pixel (0, 0) comes from (10,
        // 4). The middle row of the five is reversed in place.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ(turned.fnPIC_GetPixel(x, y), img.fnPIC_GetPixel(width - 1 - x, 4 - y)) << width;
        ASSERT_EQ(turned.fnPIC_SetOps(1, nullptr), 0);
        // Comparing the whole block covers the header, palette and padding as well as the pixels.
        EXPECT_EQ(testutil::Dib(turned), block);
    }
}

TEST(SetOps, ReflectionOfThreeByThree) {
    // The centre maps to itself and the corner (0, 0) moves to (2, 2), the last of the nine
    // values.
    CPictra img = Make(3, 3, 1, [](int x, int y) { return unsigned((x == 0 && y == 0) || (x == 1 && y == 1)); });
    ASSERT_EQ(img.fnPIC_SetOps(1, nullptr), 0);
    EXPECT_EQ(Pixels(img), (std::vector<unsigned>{0, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(SetOps, OnlyTheOverlapChanges) {
    CPictra a = Make(5, 4, 1, [](int, int) { return 1u; });
    // The overlap is 3 x 4. Union with zeros clears it, so a pixel left at 1 inside or cleared
    // outside shows a wrong border.
    CPictra b = Make(3, 6, 1, [](int, int) { return 0u; });
    ASSERT_EQ(a.fnPIC_SetOps(2, &b), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(a.fnPIC_GetPixel(x, y), x < 3 ? 0u : 1u) << x << "," << y;
}

TEST(SetOps, RefusalsInOrder) {
    CPictra a = Firsts();
    CPictra grey = testutil::Random(4, 1, 8, 1);
    CPictra none(nullptr, nullptr, 4, 4, 16);
    const std::vector<unsigned char> before = testutil::Dib(a), greyBefore = testutil::Dib(grey);
    // A code out of range is reported before the missing second image, which would give 2.
    EXPECT_EQ(a.fnPIC_SetOps(5, nullptr), 1);
    EXPECT_EQ(a.fnPIC_SetOps(-1, &grey), 1);
    // The first image must be binary for all five codes, including 0 and 1, which use no second
    // image.
    for (int code = 0; code <= 4; ++code) EXPECT_EQ(grey.fnPIC_SetOps(code, &a), 2) << code;
    for (int code = 2; code <= 4; ++code) {
        EXPECT_EQ(a.fnPIC_SetOps(code, &grey), 2) << code;
        EXPECT_EQ(a.fnPIC_SetOps(code, nullptr), 2) << code;  // no second image
        EXPECT_EQ(a.fnPIC_SetOps(code, &none), 2) << code;    // one without a block
    }
    EXPECT_EQ(testutil::Dib(a), before);
    EXPECT_EQ(testutil::Dib(grey), greyBefore);
    // A first image without a block gives 1 even for a valid code, while a second one without a
    // block gives 2.
    EXPECT_EQ(none.fnPIC_SetOps(0, nullptr), 1);
    EXPECT_EQ(none.fnPIC_SetOps(2, &a), 1);
}

#ifdef PICTRA_EXE
TEST(SetOpsCli, SecondImageFromAFile) {
    testutil::TempDir dir;
    CPictra a = Firsts(), b = Seconds(), grey = testutil::Random(4, 1, 8, 1);
    ASSERT_EQ(a.fnPIC_SaveBMP(CString((dir / "a.bmp").c_str())), 0);
    ASSERT_EQ(b.fnPIC_SaveBMP(CString((dir / "b.bmp").c_str())), 0);
    ASSERT_EQ(grey.fnPIC_SaveBMP(CString((dir / "g.bmp").c_str())), 0);
    const std::string in = "'" + (dir / "a.bmp") + "'", out = " -o '" + (dir / "out.bmp") + "'";
    // Reads out.bmp again at each call, because the runs below overwrite the same file.
    auto result = [&]() {
        CPictra r;
        EXPECT_EQ(r.fnPIC_LoadBMP(CString((dir / "out.bmp").c_str())), 0);
        return Pixels(r);
    };
    auto r = testutil::RunCli(in + " set-ops 4 '" + (dir / "b.bmp") + "'" + out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(result(), (std::vector<unsigned>{1, 0, 1, 1}));
    // Code 0 takes no FILE. The input is still a.bmp with 0, 0, 1, 1, so the complement is 1, 1,
    // 0, 0.
    r = testutil::RunCli(in + " set-ops 0" + out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(result(), (std::vector<unsigned>{1, 1, 0, 0}));

    EXPECT_EQ(testutil::RunCli(in + " set-ops 3").status, 1);  // no FILE
    r = testutil::RunCli(in + " set-ops 3 '" + (dir / "g.bmp") + "'");
    // The grey file loads, and the operation then refuses it: status 2, with the library's code in
    // the message.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("(code 2)"), std::string::npos);
    r = testutil::RunCli(in + " set-ops 5");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("(code 1)"), std::string::npos);
    EXPECT_EQ(testutil::RunCli(in + " set-ops 2 '" + (dir / "missing.bmp") + "'").status, 2);
}
#endif
