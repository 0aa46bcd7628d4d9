// The colour verbs of the pictra command.
#include "test_colour_util.h"

#include <gtest/gtest.h>

using testutil::RunCli;

namespace {

// Single quotes keep spaces, braces and percent signs in a path from being interpreted by a shell.
// A string that contains a single quote would end the quoting early.
std::string Q(const std::string &s) { return "'" + s + "'"; }

// A 4 x 2 24-bit picture with one pure red, green and blue pixel.
std::string WriteColourPicture(const testutil::TempDir &dir) {
    const unsigned px[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x102030, 0x000000, 0x808080, 0x405060};
    CPictra img = testutil::Make(4, 2, 24, [&](int x, int y) { return px[4 * y + x]; });
    const std::string path = dir / "colour.bmp";
    // The check is an EXPECT because the ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(img.fnPIC_SaveBMP(CString(path.c_str())), 0);
    return path;
}

// A failed load is recorded as a test failure, but the image is returned all the same, so the
// caller's checks still run on it.
CPictra Load(const std::string &path) {
    CPictra img;
    EXPECT_EQ(img.fnPIC_LoadBMP(CString(path.c_str())), 0) << path;
    return img;
}

}  // namespace

TEST(ColourVerbs, ConversionsWriteTheResult) {
    testutil::TempDir dir;
    const std::string in = WriteColourPicture(dir);
    // The verbs run from left to right and the order matters: the picture has to be grey before it
    // can be brought to 8 bits, otherwise it stays at 24.
    auto r = RunCli(Q(in) + " color-to-gray 0 change-color-depth 2 -o " + Q(dir / "grey.bmp"));
    ASSERT_EQ(r.status, 0) << r.err;
    CPictra grey = Load(dir / "grey.bmp");
    EXPECT_EQ(grey.fnPIC_GetColorDepth(), 8);
    EXPECT_EQ(grey.fnPIC_GetPixel(0, 0), 76u);  // red by luminance
    EXPECT_EQ(grey.fnPIC_GetPixel(3, 0), 255u);

    r = RunCli(Q(dir / "grey.bmp") + " bitplane 6 pseudo-color -o " + Q(dir / "plane.bmp"));
    ASSERT_EQ(r.status, 0) << r.err;
    CPictra plane = Load(dir / "plane.bmp");
    EXPECT_EQ(plane.fnPIC_GetPixel(0, 0), 255u);  // 76 has bit 6 set
    // Pixel (1, 1) is black in the source, so its bit 6 is clear.
    EXPECT_EQ(plane.fnPIC_GetPixel(1, 1), 0u);
    EXPECT_EQ(plane.m_pPalette[0].rgbRed, 7);
}

TEST(ColourVerbs, RefusalsNameTheReason) {
    testutil::TempDir dir;
    const std::string in = WriteColourPicture(dir);
    struct Case {
        std::string args, words;
        int status;
    };
    // Status 2 goes with a refusal by the image operation, whose code appears in the message, and
    // status 1 with an argument that cannot be read as a number. In the third row the first verb
    // succeeds and leaves a 1-bit image, so it is the second one that is named.
    const Case cases[] = {
        {"change-color-depth 4", "change-color-depth: the target is not 0, 1, 2 or 3 (code 1)", 2},
        {"color-to-gray 2", "color-to-gray: the mode is neither 0 nor 1 (code 2)", 2},
        {"change-color-depth 0 color-to-gray 0", "color-to-gray: the bit count is not 4, 8 or 24 (code 1)", 2},
        {"bitplane 0", "bitplane: the image is not grey (code 1)", 2},
        {"pseudo-color", "pseudo-color: the bit count is not 1, 4 or 8 (code 1)", 2},
        {"change-color-depth x", "change-color-depth", 1},
    };
    for (const Case &c : cases) {
        auto r = RunCli(Q(in) + " " + c.args + " -o " + Q(dir / "never.bmp"));
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << c.args << ": " << r.err;
        // An output name was given, yet a failing chain must not leave a file behind.
        EXPECT_FALSE(testutil::Exists(dir / "never.bmp")) << c.args;
    }
    // A colour image is not reduced, and the command says so.
    auto r = RunCli(Q(in) + " change-color-depth 2 -o " + Q(dir / "same.bmp"));
    // Unlike the refusals above this is a success: the file is written at its old depth and the
    // message is the only sign of it.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("not reduced"), std::string::npos) << r.err;
    EXPECT_EQ(Load(dir / "same.bmp").fnPIC_GetColorDepth(), 24);
}

TEST(ColourVerbs, SplitRgbWritesThreeFiles) {
    testutil::TempDir dir;
    const std::string in = WriteColourPicture(dir);
    // Both placeholder forms must lead to the same three names, with r, g and b put in their
    // place.
    for (const std::string pattern : {"ch-{}.bmp", "ch-%c.bmp"}) {
        auto r = RunCli(Q(in) + " split-rgb -o " + Q(dir / pattern));
        ASSERT_EQ(r.status, 0) << r.err;
        CPictra red = Load(dir / "ch-r.bmp"), green = Load(dir / "ch-g.bmp"), blue = Load(dir / "ch-b.bmp");
        // The planes are listed top row first. The fifth pixel, 0x102030, contributes 0x10 here,
        // 0x20 to green and 0x30 to blue.
        EXPECT_EQ(testutil::Pixels(red), (std::vector<unsigned>{255, 0, 0, 255, 0x10, 0, 0x80, 0x40}));
        EXPECT_EQ(testutil::Pixels(green), (std::vector<unsigned>{0, 255, 0, 255, 0x20, 0, 0x80, 0x50}));
        EXPECT_EQ(testutil::Pixels(blue), (std::vector<unsigned>{0, 0, 255, 255, 0x30, 0, 0x80, 0x60}));
        EXPECT_EQ(red.m_pPalette[200].rgbRed, 200);
        EXPECT_EQ(red.m_pPalette[200].rgbGreen, 0);
        EXPECT_EQ(blue.m_pPalette[9].rgbBlue, 9);
        // The pattern itself must not turn up as a file name.
        EXPECT_FALSE(testutil::Exists(dir / pattern));
    }
    // Three names separated by commas are taken in the order red, green, blue, so the second file
    // holds the green plane.
    auto r = RunCli(Q(in) + " split-rgb --bits 24 -o " + Q(dir / "r.bmp") + "," + Q(dir / "g.bmp") + "," + Q(dir / "b.bmp"));
    ASSERT_EQ(r.status, 0) << r.err;
    CPictra g24 = Load(dir / "g.bmp");
    EXPECT_EQ(g24.fnPIC_GetColorDepth(), 24);
    EXPECT_EQ(g24.fnPIC_GetPixel(1, 0), 255u);  // the channel in the blue byte, as a 24-bit pixel takes it

    // In turn: no output at all, one name without a placeholder, two names instead of three, a
    // name used twice, standard output, and a bit count that is not supported. They count as usage
    // errors, hence status 1.
    const std::string bad[] = {"", "-o " + Q(dir / "plain.bmp"), "-o a.bmp,b.bmp", "-o a.bmp,b.bmp,a.bmp", "-o -",
                               "--bits 3 -o " + Q(dir / "x{}.bmp")};
    for (const std::string &args : bad) {
        r = RunCli(Q(in) + " split-rgb " + args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.err.find("split-rgb"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(testutil::Exists(dir / "plain.bmp"));
}
