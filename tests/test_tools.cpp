// The pictra command: its framework, first verbs, errors and atomic output.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>

using testutil::RunCli;
using testutil::TempDir;

namespace {
// The quotes keep a path with spaces together as one word. A path that holds a single quote itself
// would end the word early.
std::string Q(const std::string &s) { return "'" + s + "'"; }

// Hidden files are listed too, so a leftover whose name starts with a dot is still counted; only
// the folder's own two entries are dropped. The names come in no fixed order, and a folder that
// cannot be opened gives an empty list.
std::vector<std::string> Entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != "..")) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}
}  // namespace

TEST(Tool, SampleIsA24BitTestCard) {
    TempDir dir;
    auto r = RunCli("sample -o " + Q(dir / "s.bmp"));
    ASSERT_EQ(r.status, 0) << r.err;
    CPictra img;
    ASSERT_EQ(img.fnPIC_LoadBMP(CString((dir / "s.bmp").c_str())), 0);
    EXPECT_EQ(img.fnPIC_GetColorDepth(), 24);
    EXPECT_EQ(img.fnPIC_GetColumns(), 256);
    EXPECT_EQ(img.fnPIC_GetRows(), 256);
    EXPECT_EQ(img.fnPIC_IsGray(), 0);
    // The grey ramp runs from black to white.
    EXPECT_EQ(img.fnPIC_GetPixel(0, 56), 0u);
    // Black and white have equal colour components, so these two checks hold whatever the order of
    // the components in the returned number.
    EXPECT_EQ(img.fnPIC_GetPixel(255, 56), 0xFFFFFFu);
}

TEST(Tool, InfoPlainAndJson) {
    TempDir dir;
    // Ten columns, three rows and 4 bits, hence the 2^4 = 16 palette entries expected below. The
    // output is searched for parts of text, so other fields may be added without breaking the
    // test.
    CPictra img(nullptr, nullptr, 10, 3, 4);
    img.fnPIC_SaveBMP(CString((dir / "i.bmp").c_str()));
    auto r = RunCli("info " + Q(dir / "i.bmp"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("10 x 3"), std::string::npos);
    EXPECT_NE(r.out.find("16 entries"), std::string::npos);
    EXPECT_NE(r.out.find("i.bmp"), std::string::npos);
    auto j = RunCli("info --json " + Q(dir / "i.bmp"));
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_NE(j.out.find("\"width\": 10"), std::string::npos);
    EXPECT_NE(j.out.find("\"bitCount\": 4"), std::string::npos);
    EXPECT_NE(j.out.find("\"paletteEntries\": 16"), std::string::npos);
}

// The first bytes choose the reader when they are a format's; RAW, which
// has none, goes by its name, whatever its pixels start with.
TEST(Tool, ContentDecidesTheFormat) {
    TempDir dir;
    CPictra bmp(nullptr, nullptr, 5, 3, 8);
    bmp.fnPIC_SaveBMP(CString((dir / "b.bmp").c_str()));
    const std::vector<unsigned char> bmpBytes = testutil::ReadFile(dir / "b.bmp");
    const std::string pgm = "P5\n2 1\n255\nab";
    testutil::WriteFile(dir / "bmp.pgm", bmpBytes);
    testutil::WriteFile(dir / "pgm.bmp", std::vector<unsigned char>(pgm.begin(), pgm.end()));
    testutil::WriteFile(dir / "bmp.image", bmpBytes);
    // No size is given for this file, and its 1024 bytes are expected to be read as a square of 32
    // x 32.
    std::vector<unsigned char> raw(32 * 32, 9);
    // These two bytes are the signature of a BMP file, which must not win over the .raw name.
    raw[0] = 'B', raw[1] = 'M';
    testutil::WriteFile(dir / "starts-bm.raw", raw);
    struct Case {
        std::string name, format, size, note;  // note: "" for none
    };
    const std::vector<Case> cases = {
        {"bmp.pgm", "(BMP", "5 x 3", "read:        " + dir / "bmp.pgm" + " holds a BMP image"},
        {"pgm.bmp", "(PGM", "2 x 1", "read:        " + dir / "pgm.bmp" + " holds a PGM image"},
        {"bmp.image", "(BMP", "5 x 3", ""},  // no format's extension
        {"starts-bm.raw", "(RAW", "32 x 32", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = RunCli("info " + Q(dir / c.name));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.format), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.size), std::string::npos) << r.out;
        // Both sides are truth values. With a note, its full text must be found; without one, the
        // search is for the general wording "holds a", which must be absent.
        EXPECT_EQ(r.out.find(c.note.empty() ? "holds a" : c.note) != std::string::npos, !c.note.empty()) << r.out;
    }
}

TEST(Tool, PixelVerbsChainAndPrint) {
    TempDir dir;
    CPictra img;
    img.fnPIC_SaveBMP(CString((dir / "g.bmp").c_str()));
    // The verbs run from left to right on one image, and each get verb prints a line at its turn:
    // 200 right after it was set, 9 after initialize has overwritten it, then the palette colour
    // of level 9. The saved file must hold the state after the last verb.
    auto r = RunCli(Q(dir / "g.bmp") + " set-pixel 3 4 200 get-pixel 3 4 initialize 9 get-pixel 3 4 get-rgb-pixel 0 0 -o " +
                    Q(dir / "out.bmp"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "200\n9\n9,9,9,0\n");
    CPictra out;
    ASSERT_EQ(out.fnPIC_LoadBMP(CString((dir / "out.bmp").c_str())), 0);
    EXPECT_EQ(out.fnPIC_GetPixel(15, 15), 9u);
}

TEST(Tool, ErrorsAndExitStatus) {
    TempDir dir;
    CPictra four(nullptr, nullptr, 4, 4, 4);
    std::string in = dir / "four.bmp";
    four.fnPIC_SaveBMP(CString(in.c_str()));
    // Status 1 goes with a command line that cannot be carried out as written, such as an unknown
    // verb, a missing argument or an output format without a writer. Status 2 goes with a file
    // that cannot be read or an operation the image refuses.
    struct Case {
        std::string args;
        int status;
        std::string err;  // a part of standard error
    } cases[] = {
        {Q(in) + " get-pixel 9 0", 2, "pictra: get-pixel: the point lies outside the image (code 1)"},
        {Q(in) + " set-rgb-pixel 0 0 1,2,3,4", 2, "pictra: set-rgb-pixel: the bit count is not 8 or 24 (code 2)"},
        {Q(in) + " no-such-verb", 1, "unknown verb"},
        {Q(in) + " get-pixel x 0", 1, "not an integer"},
        {Q(in) + " get-pixel 1", 1, "needs 2 arguments"},
        {Q(in) + " set-rgb-pixel 0 0 1,2,3", 1, "comma list of 4"},
        {Q(dir / "missing.bmp") + " get-rows", 2, "pictra: load:"},
        {Q(dir / "missing.bmp"), 2, "cannot be opened"},
        {"", 1, "usage"},
        {Q(in) + " -o", 1, "-o needs a value"},
        {Q(in) + " -o " + Q(dir / "x.gif"), 1, "cannot write"},  // no GIF writer: no BMP bytes under that name
        {Q(in) + " -o " + Q(dir / "x.xcf"), 1, "the command writes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        auto r = RunCli(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // Refusing the output name must not leave an empty or partial file behind.
    EXPECT_FALSE(testutil::Exists(dir / "x.gif"));
    EXPECT_FALSE(testutil::Exists(dir / "x.xcf"));
}

TEST(Tool, InfoTakesTheRawSize) {
    TempDir dir;
    // Thirty bytes do not form a square, so the size has to come from the option.
    testutil::WriteFile(dir / "r.raw", std::vector<unsigned char>(6 * 5, 7));
    auto r = RunCli("info --size 6x5 " + Q(dir / "r.raw"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("6 x 5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(RAW)"), std::string::npos) << r.out;
}

TEST(Tool, RefusalLeavesOutputAsItWas) {
    TempDir dir;
    CPictra four(nullptr, nullptr, 4, 4, 4);
    std::string in = dir / "four.bmp", out = dir / "out.bmp";
    four.fnPIC_SaveBMP(CString(in.c_str()));
    testutil::WriteFile(out, {'k', 'e', 'e', 'p'});
    // The first verb succeeds and the second is refused on a 4-bit image. Output is due only when
    // the whole chain has succeeded, so the old bytes of the file must survive.
    auto r = RunCli(Q(in) + " initialize 3 set-rgb-pixel 0 0 1,2,3,4 -o " + Q(out));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(testutil::ReadFile(out), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
    // A broken input writes nothing either.
    testutil::WriteFile(dir / "bad.bmp", {'B', 'M', 1, 2, 3});
    r = RunCli(Q(dir / "bad.bmp") + " -o " + Q(dir / "new.bmp"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("(code 2)"), std::string::npos) << r.err;
    // After this the folder should hold four.bmp, out.bmp and bad.bmp, which is the count checked
    // below. One more entry would be a leftover of a failed write.
    EXPECT_FALSE(testutil::Exists(dir / "new.bmp"));
    // No temporary file is left behind.
    EXPECT_EQ(Entries(dir.path()).size(), 3u);
}

TEST(Tool, OutputIntoMissingFolderFails) {
    TempDir dir;
    // The sample needs no input, so the missing folders are the one thing that can fail here.
    auto r = RunCli("sample -o " + Q(dir / "no/such/x.bmp"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

TEST(Tool, StandardInputAndOutput) {
    TempDir dir;
    CPictra src = testutil::Random(9, 5, 8);
    std::string in = dir / "r.bmp";
    src.fnPIC_SaveBMP(CString(in.c_str()));
    // A dash stands for standard input in the first place and for standard output after -o. The
    // test feeds the saved file in and compares byte for byte, so any message mixed into standard
    // output would break it.
    auto r = RunCli("- -o -", in);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<unsigned char> bytes(r.out.begin(), r.out.end());
    EXPECT_EQ(bytes, testutil::ReadFile(in));
}

TEST(Tool, HelpExplainsVerbs) {
    auto r = RunCli("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("get-pixel X Y"), std::string::npos);
    EXPECT_NE(r.out.find("sample"), std::string::npos);
    // Help for a verb can be asked for after the verb or through the help command. The text for
    // code 2 is the same that ErrorsAndExitStatus expects when the verb is refused.
    auto v = RunCli("set-rgb-pixel --help");
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.out.find("code 2: the bit count is not 8 or 24"), std::string::npos) << v.out;
    auto h = RunCli("help get-pixel");
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("column X"), std::string::npos);
    auto ver = RunCli("--version");
    // Compared with the build's own macro, so a new version number needs no change here.
    EXPECT_NE(ver.out.find(PICTRA_VERSION_STRING), std::string::npos);
}

// A broken file in the middle gets its refusal; the files around it are
// still reported, and the status says one failed.
TEST(Tool, InfoReportsEveryFile) {
    TempDir dir;
    // The two images differ in both width and height, so each report can be told apart in the
    // output.
    CPictra a(nullptr, nullptr, 7, 3, 8), c(nullptr, nullptr, 5, 9, 24);
    a.fnPIC_SaveBMP(CString((dir / "a.bmp").c_str()));
    c.fnPIC_SaveBMP(CString((dir / "c.bmp").c_str()));
    // The signature makes this pass for a BMP at first sight, but five bytes are too few for the
    // file header.
    testutil::WriteFile(dir / "broken.bmp", {'B', 'M', 1, 2, 3});
    // The empty string selects the plain form; *json is then the terminating zero and counts as
    // false in the conditions below.
    for (const char *json : {"", "--json "}) {
        SCOPED_TRACE(json);
        auto r = RunCli(std::string("info ") + json + Q(dir / "a.bmp") + " " + Q(dir / "broken.bmp") + " " + Q(dir / "c.bmp"));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find(*json ? "\"width\": 7" : "7 x 3"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(*json ? "\"width\": 5" : "5 x 9"), std::string::npos) << r.out;
        // The broken file is named on standard error alone, so a program reading standard output
        // sees just the files that were read.
        EXPECT_EQ(r.out.find("broken.bmp"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("'" + dir / "broken.bmp" + "': not a BMP file"), std::string::npos) << r.err;
        if (*json) {
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);  // one object a line
        }
    }
    auto ok = RunCli("info " + Q(dir / "a.bmp") + " " + Q(dir / "c.bmp"));
    EXPECT_EQ(ok.status, 0) << ok.err;
}

// Every verb taking a second image reads it as the input is read (any
// format, the same refusals), and the input's format stays the one info tells.
TEST(Tool, SecondImagesLoadAlike) {
    TempDir dir;
    // The 1-bit image serves logic and set-ops, the 8-bit one arithmetic and get-different-pixels.
    CPictra grey = testutil::Random(4, 4, 8), binary = testutil::Random(4, 4, 1);
    ASSERT_EQ(grey.fnPIC_SaveBMP(CString((dir / "g.bmp").c_str())), 0);
    ASSERT_EQ(binary.fnPIC_SaveBMP(CString((dir / "b.bmp").c_str())), 0);
    // The header declares 4 x 4 pixels with a highest value of 255, the same size as g.bmp, so the
    // two can be combined. The 16 bytes that follow run from 0 to 240 in steps of 16.
    std::vector<unsigned char> pgm = {'P', '5', '\n', '4', ' ', '4', '\n', '2', '5', '5', '\n'};
    for (int i = 0; i < 16; ++i) pgm.push_back(static_cast<unsigned char>(i * 16));
    testutil::WriteFile(dir / "second.pgm", pgm);
    testutil::WriteFile(dir / "junk.bin", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    struct Verb {
        std::string input, before;  // the verb and its words before FILE
    } verbs[] = {
        {"g.bmp", "arithmetic 3"},
        {"g.bmp", "get-different-pixels"},
        {"b.bmp", "logic 1"},
        {"b.bmp", "set-ops 2"},
    };
    for (const Verb &v : verbs) {
        SCOPED_TRACE(v.before);
        // Everything up to the second file's name is shared, so the three runs below differ only
        // in the file they are given.
        const std::string head = Q(dir / v.input) + " " + v.before + " ";
        auto missing = RunCli(head + Q(dir / "missing.bmp"));
        EXPECT_EQ(missing.status, 2);
        EXPECT_NE(missing.err.find("pictra: load: '" + (dir / "missing.bmp") + "': the file cannot be opened for reading"),
                  std::string::npos)
            << missing.err;
        auto junk = RunCli(head + Q(dir / "junk.bin"));
        EXPECT_EQ(junk.status, 2);
        EXPECT_NE(junk.err.find("is not in a format this command reads"), std::string::npos) << junk.err;
        // The input serves as its own second image, which makes size and depth match. The final
        // info shows that the chain goes on after the verb.
        auto same = RunCli(head + Q(dir / v.input) + " info");
        EXPECT_EQ(same.status, 0) << same.err;
        EXPECT_NE(same.out.find("(BMP)"), std::string::npos) << same.out;
    }
    // A second image of another format leaves the input's in place.
    for (const char *verb : {"arithmetic 3", "get-different-pixels"}) {
        // The PGM is the file read last, yet info must still name g.bmp and its format.
        auto r = RunCli(Q(dir / "g.bmp") + " " + verb + " " + Q(dir / "second.pgm") + " info");
        EXPECT_EQ(r.status, 0) << verb << ": " << r.err;
        EXPECT_NE(r.out.find("g.bmp (BMP)"), std::string::npos) << verb << ": " << r.out;
    }
}
