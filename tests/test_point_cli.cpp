// The pictra verbs of the histogram and point operations.
#include "test_point_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace testutil;
using namespace pointtest;

namespace {

// Writes the image into the test's temporary directory and hands back the path for the command
// line. The check is an EXPECT because a fatal ASSERT needs a void function, so the path is
// returned even when saving failed.
std::string Save(CPictra &img, const TempDir &t, const std::string &name) {
    std::string path = t / name;
    EXPECT_EQ(img.fnPIC_SaveBMP(CString(path.c_str())), 0);
    return path;
}

// Counterpart of Save. A failed load is reported with its path, but the image is still returned,
// so later comparisons in the caller may fail as a consequence.
CPictra Load(const std::string &path) {
    CPictra img;
    EXPECT_EQ(img.fnPIC_LoadBMP(CString(path.c_str())), 0) << path;
    return img;
}

// std::getline drops the newline and yields no extra empty entry after a final one, so the size
// equals the number of printed lines. The tests below rely on that for their exact counts.
std::vector<std::string> Lines(const std::string &s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// The rows hold 20..70, 90..140 and 160..210 in steps of 10, so all 18 levels are different. The
// expected minimum, maximum and averages in the later tests come from this formula.
CPictra Grey8() { return Make(6, 3, 8, [](int x, int y) { return unsigned(20 + 10 * x + 70 * y); }); }

}  // namespace

TEST(PointCli, VerbsMatchTheLibrary) {
    TempDir t;
    CPictra grey = Grey8();
    CPictra rgb = Random(5, 4, 24, 9);
    const std::string greyPath = Save(grey, t, "grey.bmp"), rgbPath = Save(rgb, t, "rgb.bmp");
    // Each case pairs a command's text with the library call it should equal. The flag colour
    // picks the 24-bit input instead of the grey one.
    struct Case {
        std::string args;
        bool colour;
        std::function<int(CPictra &)> run;
    };
    const Case cases[] = {
        {"equalize-histogram 1", false, [](CPictra &i) { return i.fnPIC_EqualizeHistogram(1); }},
        {"gray-scale-lineal-transform 30 100 0 256 1,0,1,0", false,
         [](CPictra &i) { return i.fnPIC_GrayScaleLinealTransform(30, 100, 0, 256, {1, 0, 1, 0}); }},
        {"contrast 5 0.75", false, [](CPictra &i) { return i.fnPIC_Contrast(5, 0.75f); }},
        {"contrast 3 0", false, [](CPictra &i) { return i.fnPIC_Contrast(3, 0.0f); }},
        {"balance 10 -20 30", true, [](CPictra &i) { return i.fnPIC_Balance(10, -20, 30); }},
        {"balance 10 -20 30", false, [](CPictra &i) { return i.fnPIC_Balance(10, -20, 30); }},
        {"brightness -35", false, [](CPictra &i) { return i.fnPIC_Brightness(-35); }},
        {"brightness 35", true, [](CPictra &i) { return i.fnPIC_Brightness(35); }},
        {"negative", true, [](CPictra &i) { return i.fnPIC_Negative(); }},
        {"negative", false, [](CPictra &i) { return i.fnPIC_Negative(); }},
        {"negative 0,1,0,1", true, [](CPictra &i) { return i.fnPIC_Negative({0, 1, 0, 1}); }},
        {"negative 1,1,0,0", false, [](CPictra &i) { return i.fnPIC_Negative({1, 1, 0, 0}); }},
    };
    // The file written by the command is compared with the same input loaded here and changed by
    // the direct call, so both sides start from identical bytes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string in = c.colour ? rgbPath : greyPath, out = t / "out.bmp";
        CliResult r = RunCli("'" + in + "' " + c.args + " -o '" + out + "'");
        // Every case writes to the same out.bmp. Stopping at a bad status keeps the output of an
        // earlier case from being compared with this one's.
        ASSERT_EQ(r.status, 0) << r.err;
        CPictra want = Load(in);
        ASSERT_EQ(c.run(want), 0);
        // The command's 24-bit files say 0 colours used.
        if (want.m_pBIH->biBitCount == 24) want.m_pBIH->biClrUsed = want.m_pBIH->biClrImportant = 0;
        CPictra got = Load(out);
        EXPECT_EQ(Dib(got), Dib(want));
    }
}

TEST(PointCli, HistogramTableNormalisedAndJson) {
    TempDir t;
    // Three pixels of level 7 and one of level 9 leave level 8 as an empty gap between two filled
    // ones.
    CPictra img = Make(4, 1, 8, [](int x, int) { return x < 3 ? 7u : 9u; });
    const std::string in = Save(img, t, "in.bmp");
    CliResult r = RunCli("'" + in + "' histogram");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    // One heading and 256 levels, which is why level n is looked up at index 1 + n. Empty levels
    // are printed too.
    ASSERT_EQ(lines.size(), 257u);
    EXPECT_EQ(lines[0], "value level red green blue");
    EXPECT_EQ(lines[1 + 7], "7 3 3 3 3");
    EXPECT_EQ(lines[1 + 9], "9 1 1 1 1");
    EXPECT_EQ(lines[1 + 8], "8 0 0 0 0");

    // The largest count becomes 30 and the others follow in proportion: 3 gives 30 and 1 gives 1 *
    // 30 / 3 = 10. Scaling by the pixel total would give 22 for level 7 instead.
    r = RunCli("'" + in + "' histogram --normalize 30");
    ASSERT_EQ(r.status, 0) << r.err;
    lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 257u);
    EXPECT_EQ(lines[1 + 7], "7 30 30 30 30");
    EXPECT_EQ(lines[1 + 9], "9 10 10 10 10");

    r = RunCli("--json '" + in + "' histogram");
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can match only at the start, so this tests a prefix. Seven zeros stand
    // for levels 0..6, then come 3 for level 7, 0 for level 8 and 1 for level 9.
    EXPECT_EQ(r.out.rfind("{\"level\": [0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0", 0), 0u) << r.out.substr(0, 80);

    // A word where a number belongs is a usage error with status 1. An image that the library
    // refuses gives status 2, as the chart test below shows.
    r = RunCli("'" + in + "' histogram --normalize many");
    EXPECT_EQ(r.status, 1);
}

TEST(PointCli, HistogramSvgChart) {
    TempDir t;
    CPictra img = Random(16, 8, 24, 4);
    img.fnPIC_SetFileName("a<b>&c.bmp");
    const std::string in = Save(img, t, "in.bmp"), svg = t / "chart.svg";
    CliResult r = RunCli("'" + in + "' histogram --svg '" + svg + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // With the chart going to a file, standard output stays empty.
    EXPECT_EQ(r.out, "");
    std::vector<unsigned char> bytes = ReadFile(svg);
    std::string s(bytes.begin(), bytes.end());
    EXPECT_EQ(s.rfind("<?xml", 0), 0u);
    EXPECT_NE(s.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(s.find("</svg>"), std::string::npos);
    EXPECT_EQ(s.find("<b>"), std::string::npos);  // names are escaped
    for (const char *panel : {">level<", ">red<", ">green<", ">blue<"}) EXPECT_NE(s.find(panel), std::string::npos) << panel;

    // Refused images write no chart.
    CPictra sixteen = Sixteen();
    const std::string bad = Save(sixteen, t, "sixteen.bmp"), none = t / "none.svg";
    r = RunCli("'" + bad + "' histogram --svg '" + none + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the bit count is not 1, 4, 8 or 24 (code 1)"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(none));
}

TEST(PointCli, InfoHistogramAndAverages) {
    TempDir t;
    CPictra grey = Grey8();
    const std::string in = Save(grey, t, "in.bmp");
    CliResult r = RunCli("'" + in + "' info-histogram");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    // The three values checked below stand eight lines apart. The largest level is 20 + 50 + 140 =
    // 210. Each level occurs once, so the mode is a tie and the lowest level, 20, is reported.
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0], "nMinLevel 20");
    EXPECT_EQ(lines[8], "nMaxLevel 210");
    EXPECT_EQ(lines[16], "nModeLevel 20");

    // Several verbs in one call print one line each, in the order given. The whole picture
    // averages 20 + 25 + 70 = 115, the same as its middle row.
    r = RunCli("'" + in + "' average-row 1 average-column 0 average-pic");
    ASSERT_EQ(r.status, 0) << r.err;
    lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "red 115 green 115 blue 115 index 115");  // 90..140
    EXPECT_EQ(lines[1], "red 90 green 90 blue 90 index 90");      // 20, 90, 160
    EXPECT_EQ(lines[2], "red 115 green 115 blue 115 index 115");

    r = RunCli("--json '" + in + "' average-pic");
    EXPECT_EQ(r.out, "{\"red\": 115, \"green\": 115, \"blue\": 115, \"index\": 115}\n");

    // Rows count from 0, so 3 is the first index outside this image of three rows.
    r = RunCli("'" + in + "' average-row 3");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("average-row: the row lies outside the image (code -2)"), std::string::npos) << r.err;
    CPictra one = Random(4, 4, 1);
    const std::string onePath = Save(one, t, "one.bmp");
    r = RunCli("'" + onePath + "' average-column 0");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the bit count is not 4, 8 or 24 (code -1)"), std::string::npos) << r.err;
}

TEST(PointCli, RefusalsInWordsAndUsageErrors) {
    TempDir t;
    CPictra rgb = Random(4, 4, 24);
    CPictra grey = Grey8();
    const std::string rgbPath = Save(rgb, t, "rgb.bmp"), greyPath = Save(grey, t, "grey.bmp");
    // The field words is only a fragment searched for in the error output. Status 2 marks a
    // refusal by the operation, status 1 a command line that could not be used.
    struct Case {
        std::string input, args;
        int status;
        std::string words;
    };
    // The first row breaks two rules at once and must report the colour, not the rounding. The
    // first noise row asks for levels 0..255 while the image spans only 20..210. The second has
    // the right range but no impulses.
    const Case cases[] = {
        {rgbPath, "equalize-histogram 5", 2, "the image is not grey (code 2)"},
        {greyPath, "equalize-histogram 5", 2, "the rounding is not 0, 1 or 2 (code 3)"},
        {rgbPath, "contrast 0 0", 2, "not 8-bit"},
        {greyPath, "contrast 0 1.5", 2, "the strength lies outside 0..1 (code 2)"},
        {greyPath, "contrast 7 1", 2, "the type is not 0..6 (code 3)"},
        {greyPath, "gray-scale-lineal-transform 9 5 0 255 1,0,0,0", 2, "(code 2)"},
        {greyPath, "gray-scale-lineal-transform 0 255 0 300 1,0,0,0", 2, "(code 4)"},
        {greyPath, "balance 0 101 0", 2, "an amount lies outside -100..100 (code 1)"},
        {greyPath, "brightness 200", 2, "(code 1)"},
        {greyPath, "add-noise 0 0 0 5 0 255 10", 2, "level range"},
        {greyPath, "add-noise 0 1 0 5 20 210 0", 2, "impulses"},
        {greyPath, "negative 1,0", 1, "comma list of 4"},
        {greyPath, "contrast 1", 1, "needs 2 arguments"},
        {greyPath, "gray-scale-lineal-transform 0 255 0 255", 1, "needs 5 arguments"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        CliResult r = RunCli("'" + c.input + "' " + c.args + " -o '" + (t / "out.bmp") + "'");
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        // No case may leave an output behind, so all of them can share one directory and one name.
        EXPECT_FALSE(Exists(t / "out.bmp"));
    }
}

TEST(PointCli, AddNoiseHonoursTheSeed) {
    TempDir t;
    CPictra grey = Grey8();
    const std::string in = Save(grey, t, "in.bmp");
    std::vector<std::vector<unsigned char>> outs;
    for (const char *seed : {"5", "5", "6"}) {
        // The number of results so far goes into the name, giving noisy0, noisy1 and noisy2, so no
        // run overwrites another's file.
        const std::string out = t / (std::string("noisy") + std::to_string(outs.size()) + ".bmp");
        // The levels 20 and 210 are exactly this image's minimum and maximum.
        CliResult r = RunCli("--seed " + std::string(seed) + " '" + in + "' add-noise 0 1 -40 40 20 210 1 -o '" + out + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        outs.push_back(ReadFile(out));
    }
    // Equal seeds must give identical files and another seed a different one. The last check makes
    // sure that noise was added at all, since unchanged copies would also satisfy the first.
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_NE(outs[0], outs[2]);
    EXPECT_NE(outs[0], ReadFile(in));
}
