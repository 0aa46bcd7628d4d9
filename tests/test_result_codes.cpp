// The table of result codes: its lookups, the codes members really return,
// and the area pages whose code tables are made from it.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Both halves of the tests start from this copy of the library's table: the result code checks
// read its rows straight, and the documentation checks turn the same rows into page text through
// Block. The library reports the row count through the pointer argument, and the rows keep the
// table's order, which CodesByMember and Block rely on.
std::vector<PictraResultCode> Table() {
    int n = 0;
    const PictraResultCode *t = PictraResultCodes(&n);
    return std::vector<PictraResultCode>(t, t + n);
}

// Each member's codes, in the order they are checked.
std::map<std::string, std::vector<int>> CodesByMember() {
    std::map<std::string, std::vector<int>> m;
    // Appending row by row keeps a member's codes in table order, while the map sorts the members
    // by name. So a comparison of two such maps sees a changed order of codes within one member,
    // but not members that have traded places.
    for (const PictraResultCode &r : Table()) m[r.member].push_back(r.code);
    return m;
}

}  // namespace

// Every member that returns result codes, with exactly the codes it has.
TEST(ResultCodes, EveryMemberHasItsCodes) {
    // The order inside the braces matters, because vectors compare element by element.
    // fnPIC_AddNoise ends in 6, 5 and fnPIC_Emboss reads 2, 1, since that is the order of their
    // checks. Gaps matter too: fnPIC_AveragePic has no -2 and fnPIC_LoadBMPFromBuffer starts at 2.
    const std::map<std::string, std::vector<int>> expected = {
        {"fnPIC_GetPixel", {1, 2}},
        {"fnPIC_SetPixel", {1, 2}},
        {"fnPIC_GetRGBPixel", {1, 2, 3}},
        {"fnPIC_SetRGBPixel", {1, 2, 3}},
        {"fnPIC_Initialize", {1}},
        {"fnPIC_GetPalette", {1, 2}},
        {"fnPIC_SetPalette", {1, 2}},
        {"fnPIC_Draw", {1}},
        {"fnPIC_LoadBMP", {1, 2, 3, 4, 5, 6}},
        {"fnPIC_LoadBMPFromBuffer", {2, 3, 4, 5, 6}},
        {"fnPIC_SaveBMP", {1}},
        {"fnPIC_LoadRAWFromBuffer", {1, 3}},
        {"fnPIC_LoadRAW", {1, 2, 3}},
        {"fnPIC_SaveRAW", {1}},
        {"fnPIC_LoadPGM", {1, 2, 3, 4, 5, 6}},
        {"fnPIC_LoadPGMFromBuffer", {1, 3, 4, 5, 6}},
        {"fnPIC_SavePalette", {1, 2}},
        {"fnPIC_LoadPalette", {1, 2, 3}},
        {"fnPIC_ChangeColorDepth", {1, 2}},
        {"fnPIC_ColorToGray", {1, 2}},
        {"fnPIC_Bitplane", {1, 2, 3}},
        {"fnPIC_SplitRGB", {1, 2, 3}},
        {"fnPIC_PseudoColor", {1, 2}},
        {"fnPIC_GetHistogram", {1, 2}},
        {"fnPIC_GetInfoHistogram", {1, 2}},
        {"fnPIC_AverageRow", {-1, -2, -3}},
        {"fnPIC_AverageColumn", {-1, -2, -3}},
        {"fnPIC_AveragePic", {-1, -3}},
        {"fnPIC_EqualizeHistogram", {1, 2, 3}},
        {"fnPIC_GrayScaleLinealTransform", {1, 2, 3, 4}},
        {"fnPIC_Contrast", {1, 2, 3}},
        {"fnPIC_Balance", {1, 2}},
        {"fnPIC_Brightness", {1, 2}},
        {"fnPIC_Negative", {1}},
        {"fnPIC_AddNoise", {1, 2, 3, 4, 6, 5}},
        {"fnPIC_Rotation", {1, 2, 3}},
        {"fnPIC_Scaling", {1, 2}},
        {"fnPIC_Translation", {1, 2, 3}},
        {"fnPIC_Crop", {1, 2}},
        {"fnPIC_Flip", {1, 2}},
        {"fnPIC_Ellipse", {1}},
        {"fnPIC_Mosaic", {1, 2}},
        {"fnPIC_Hoover", {1, 2, 3}},
        {"fnPIC_SetOps", {1, 2}},
        {"fnPIC_Convolution", {1, 2, 3, 4}},
        {"fnPIC_Filters", {1, 2, 3}},
        {"fnPIC_Emboss", {2, 1}},
        {"fnPIC_Morphological", {1, 2, 3, 4}},
        {"fnPIC_BinarySmoothing", {1}},
        {"fnPIC_Arithmetic", {1, 2, 3, 4}},
        {"fnPIC_Logic", {1, 2}},
        {"fnPIC_GetDifferentPixels", {-1}},
        {"fnPIC_FFT", {1, 2, 3}},
        {"fnPIC_Threshold", {1, 2}},
        {"fnPIC_AdaptiveLocalThreshold", {2, 1, 3, 4}},
        {"fnPIC_GrayLevelSlicing", {1, 2, 3, 4, 5}},
        {"fnPIC_RegionGrowing", {1, 2, 3, 4, 5}},
    };
    // Map equality works both ways: a member added to the table but not listed above fails here,
    // and so does one listed above that has left the table.
    EXPECT_EQ(CodesByMember(), expected);
    for (const auto &m : expected) {
        SCOPED_TRACE(m.first);
        // Code 0 has no row of its own, as MemoryAndNullPointerNotes checks, yet the lookup must
        // answer "done" for a member it knows.
        EXPECT_STREQ(PictraResultText(m.first.c_str(), 0), "done");
        for (int code : m.second) {
            const char *text = PictraResultText(m.first.c_str(), code);
            // This has to be an ASSERT: it leaves the test before the next line builds a
            // std::string from a null pointer, which is undefined.
            ASSERT_NE(text, nullptr) << code;
            EXPECT_GT(std::string(text).size(), 8u) << code;
        }
    }
}

TEST(ResultCodes, UnknownMembersAndCodesHaveNoWords) {
    struct Case {
        const char *member;
        int code;
    };
    // The near misses fix how exact the lookup is. Lower case and a trailing blank do not match, a
    // code used by other members does not leak into one that lacks it (fnPIC_AveragePic with -2),
    // and success with code 0 has words only for a member that has rows, so fnPIC_Nothing and
    // fnPIC_GetRows give null even for 0.
    const Case cases[] = {
        {nullptr, 1},           {"", 1},           {"fnPIC_Nothing", 1},     {"fnPIC_Nothing", 0},
        {"fnpic_filters", 1},   {"fnPIC_Filters", 4}, {"fnPIC_Filters", -1}, {"fnPIC_Emboss", 3},
        {"fnPIC_AveragePic", -2}, {"fnPIC_LoadBMPFromBuffer", 1}, {"fnPIC_GetRows", 0}, {"fnPIC_Filters ", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(PictraResultText(c.member, c.code), nullptr) << (c.member ? c.member : "null") << " " << c.code;
    // Starting from -1 means the check for more than 100 rows can pass only if the call really
    // wrote the count.
    int n = -1;
    ASSERT_NE(PictraResultCodes(&n), nullptr);
    EXPECT_GT(n, 100);
    // The count pointer may be null. Addresses are compared here, not contents, so both calls must
    // hand out the same table.
    EXPECT_EQ(PictraResultCodes(nullptr), PictraResultCodes(&n));
}

// The examples the library's users see, word for word.
TEST(ResultCodes, WordsOfTheCheck) {
    // These compare whole strings, so rewording one of these rows means changing the words here as
    // well as the generated tables in the pages.
    EXPECT_STREQ(PictraResultText("fnPIC_Filters", 1), "the image is not 8-bit with 256 levels");
    EXPECT_STREQ(PictraResultText("fnPIC_Emboss", 1), "the offset is not 1, 3 or 5");
    EXPECT_STREQ(PictraResultText("fnPIC_AverageRow", -2), "the row lies outside the image");
    // Overloads share the name and the codes.
    EXPECT_STREQ(PictraResultText("fnPIC_LoadRAW", 2), "the file's length is not one of the seven RAW sizes, nor width x height");
}

// The flags agree with what the members do: codes given for want of memory,
// and codes a null pointer gives.
TEST(ResultCodes, MemoryAndNullPointerNotes) {
    std::map<std::pair<std::string, int>, PictraResultCode> byKey;
    for (const PictraResultCode &r : Table()) {
        // emplace does not replace an existing key, so a second row with the same member and code
        // makes .second false. The later lookups by key depend on this pair being unique.
        EXPECT_TRUE(byKey.emplace(std::make_pair(std::string(r.member), r.code), r).second) << r.member << " " << r.code;
        EXPECT_NE(r.code, 0) << r.member;
        EXPECT_GE(r.nullPointer, 0);
        // Any value but 0 counts as marked in the checks below, but Block adds the words "a null
        // pointer" for 1 alone. A row with 2 therefore needs a real call in this test while its
        // page row gets no extra words.
        EXPECT_LE(r.nullPointer, 2);
        // Block appends the memory words from the flag, so a text that also spoke of memory would
        // say it twice in the page.
        EXPECT_EQ(std::string(r.text).find("memory"), std::string::npos) << r.member << ": the flag says it";
    }
    const std::vector<std::pair<std::string, int>> memory = {
        {"fnPIC_LoadBMP", 6}, {"fnPIC_LoadRAW", 3}, {"fnPIC_SaveRAW", 1}, {"fnPIC_LoadPGM", 6},
        {"fnPIC_ChangeColorDepth", 1}, {"fnPIC_SplitRGB", 1}, {"fnPIC_Rotation", 1}, {"fnPIC_Scaling", 1},
        {"fnPIC_Translation", 1}, {"fnPIC_Crop", 1}, {"fnPIC_Ellipse", 1}, {"fnPIC_Convolution", 1},
        {"fnPIC_Filters", 1}, {"fnPIC_Emboss", 2}, {"fnPIC_Morphological", 1}, {"fnPIC_BinarySmoothing", 1},
        {"fnPIC_FFT", 1}, {"fnPIC_AdaptiveLocalThreshold", 2}, {"fnPIC_RegionGrowing", 1},
        {"fnPIC_LoadBMPFromBuffer", 6}, {"fnPIC_LoadRAWFromBuffer", 3}, {"fnPIC_LoadPGMFromBuffer", 6},
    };
    std::set<std::pair<std::string, int>> flagged;
    for (auto &e : byKey)
        if (e.second.memory) flagged.insert(e.first);
    const std::set<std::pair<std::string, int>> documented(memory.begin(), memory.end());
    // Comparing whole sets catches a flag missing from a listed pair as well as a flag on a pair
    // not listed. The order of the list above does not matter.
    EXPECT_EQ(flagged, documented);

    // What a null pointer gives, called for real: the code is in the table
    // and marked as one a null pointer gives.
    CPictra grey = testutil::Random(9, 7, 8, 1), colour = testutil::Random(9, 7, 24, 2), bits = testutil::Random(9, 7, 1, 3);
    struct Call {
        const char *member;
        std::function<int()> call;
    };
    // No code is written beside the calls: whatever comes back must be a marked row of the table.
    // The casts to CFile * pick that overload, since fnPIC_LoadBMP, for example, can also be given
    // a CString path.
    const Call calls[] = {
        {"fnPIC_GetRGBPixel", [&] { return grey.fnPIC_GetRGBPixel(1, 1, nullptr); }},
        {"fnPIC_GetPalette", [&] { return grey.fnPIC_GetPalette(nullptr); }},
        {"fnPIC_SetPalette", [&] { return grey.fnPIC_SetPalette(nullptr); }},
        {"fnPIC_Draw", [&] { return grey.fnPIC_Draw(nullptr, 0, 0); }},
        {"fnPIC_GetHistogram", [&] { return grey.fnPIC_GetHistogram(nullptr, 0); }},
        {"fnPIC_GetInfoHistogram", [&] { return grey.fnPIC_GetInfoHistogram(nullptr); }},
        {"fnPIC_AverageRow", [&] { return grey.fnPIC_AverageRow(1, nullptr); }},
        {"fnPIC_AverageColumn", [&] { return grey.fnPIC_AverageColumn(1, nullptr); }},
        {"fnPIC_AveragePic", [&] { return grey.fnPIC_AveragePic(nullptr); }},
        {"fnPIC_SplitRGB", [&] { return colour.fnPIC_SplitRGB(nullptr, nullptr, nullptr); }},
        {"fnPIC_Arithmetic", [&] { return grey.fnPIC_Arithmetic(0, nullptr); }},
        {"fnPIC_Logic", [&] { return bits.fnPIC_Logic(1, nullptr); }},
        {"fnPIC_SetOps", [&] { return bits.fnPIC_SetOps(2, nullptr); }},
        {"fnPIC_GetDifferentPixels", [&] { return grey.fnPIC_GetDifferentPixels(nullptr); }},
        {"fnPIC_Convolution", [&] { return grey.fnPIC_Convolution(nullptr, 3, 1, 0); }},
        {"fnPIC_Morphological", [&] { return grey.fnPIC_Morphological(0, nullptr, 3, 3, 0, 0); }},
        {"fnPIC_LoadBMP", [&] { return grey.fnPIC_LoadBMP(static_cast<CFile *>(nullptr)); }},
        {"fnPIC_LoadBMPFromBuffer", [&] { return grey.fnPIC_LoadBMPFromBuffer(nullptr, 10); }},
        {"fnPIC_SaveBMP", [&] { return grey.fnPIC_SaveBMP(static_cast<CFile *>(nullptr)); }},
        {"fnPIC_LoadRAW", [&] { return grey.fnPIC_LoadRAW(static_cast<CFile *>(nullptr)); }},
        {"fnPIC_LoadRAWFromBuffer", [&] { return grey.fnPIC_LoadRAWFromBuffer(nullptr, 1024); }},
        {"fnPIC_SaveRAW", [&] { return grey.fnPIC_SaveRAW(static_cast<CFile *>(nullptr)); }},
        {"fnPIC_LoadPGM", [&] { return grey.fnPIC_LoadPGM(static_cast<CFile *>(nullptr)); }},
        {"fnPIC_LoadPGMFromBuffer", [&] { return grey.fnPIC_LoadPGMFromBuffer(nullptr, 10); }},
    };
    std::set<std::pair<std::string, int>> seen;
    for (const Call &c : calls) {
        const int code = c.call();
        SCOPED_TRACE(std::string(c.member) + " " + std::to_string(code));
        auto it = byKey.find({c.member, code});
        // Stops the test before the iterator is dereferenced when the member returned a code that
        // has no row.
        ASSERT_NE(it, byKey.end());
        EXPECT_NE(it->second.nullPointer, 0);
        seen.insert(it->first);
    }
    // And every code marked so was met.
    for (auto &e : byKey)
        if (e.second.nullPointer) {
            // This is the other direction: marking a new row as a null pointer code fails until a
            // call that produces it is added to the list above.
            EXPECT_EQ(seen.count(e.first), 1u) << e.first.first << " " << e.first.second;
        }
}

// Refusals called for real land on a code of the table whose words name the
// check that failed, and change nothing of any image, not even the aligned
// width.
TEST(ResultCodes, MembersReturnTheTablesCodes) {
    CPictra grey = testutil::Random(16, 16, 8, 5), colour = testutil::Random(16, 16, 24, 6), four = testutil::Random(16, 16, 4, 7);
    CPictra shortPalette(nullptr, nullptr, 2, 1, 8);  // pixel 200 of 4 entries
    shortPalette.fnPIC_SetPixel(0, 0, 200);
    // The used count is lowered by hand after the pixel is set. The valid indices are then 0 to 3,
    // so index 200 points past them, and the fnPIC_SetRGBPixel case with code 3 needs exactly
    // that.
    shortPalette.m_pBIH->biClrUsed = 4;
    struct Call {
        const char *member;
        std::function<int()> call;
        int code;
        const char *word;  // a word of the check
    };
    // Some cases pin the order of checks by breaking two rules at once. fnPIC_Emboss(2) gives 1 on
    // the grey image, but 2 on the colour one, because the bit count is looked at before the
    // offset. In the same way fnPIC_GetPalette(nullptr) on the colour image gives 1 for the
    // missing palette, not the code for the pointer.
    const Call calls[] = {
        {"fnPIC_Filters", [&] { return colour.fnPIC_Filters(0, 0); }, 1, "8-bit"},
        {"fnPIC_Filters", [&] { return grey.fnPIC_Filters(41, 0); }, 2, "type"},
        {"fnPIC_Filters", [&] { return grey.fnPIC_Filters(0, 3); }, 3, "mode"},
        {"fnPIC_Emboss", [&] { return grey.fnPIC_Emboss(2); }, 1, "offset"},
        {"fnPIC_Emboss", [&] { return colour.fnPIC_Emboss(2); }, 2, "bit count"},
        {"fnPIC_AddNoise", [&] { return grey.fnPIC_AddNoise(0, 0, -10, 10, 0, 255, 0); }, 6, "impulses"},
        {"fnPIC_AddNoise", [&] { return grey.fnPIC_AddNoise(1, 0, -10, 10, 50, 50, 1); }, 5, "level range"},
        {"fnPIC_AdaptiveLocalThreshold", [&] { return colour.fnPIC_AdaptiveLocalThreshold(0, 0, 0, 9); }, 2, "8-bit"},
        {"fnPIC_AdaptiveLocalThreshold", [&] { return grey.fnPIC_AdaptiveLocalThreshold(0, 1, 0, 0); }, 1, "block"},
        {"fnPIC_Rotation", [&] { return grey.fnPIC_Rotation(0, 400.0); }, 1, "angle"},
        {"fnPIC_Rotation", [&] { return grey.fnPIC_Rotation(2, 10.0); }, 3, "mode"},
        {"fnPIC_Crop", [&] { return grey.fnPIC_Crop(3, 3, 2, 2); }, 1, "rectangle"},
        {"fnPIC_Hoover", [&] { return grey.fnPIC_Hoover(0, 99, 0, 1); }, 2, "centre"},
        {"fnPIC_ChangeColorDepth", [&] { return grey.fnPIC_ChangeColorDepth(4); }, 1, "target"},
        {"fnPIC_Bitplane", [&] { return colour.fnPIC_Bitplane(0); }, 1, "grey"},
        {"fnPIC_Bitplane", [&] { return four.fnPIC_Bitplane(4); }, 3, "plane"},
        {"fnPIC_Arithmetic", [&] { return grey.fnPIC_Arithmetic(6, &grey); }, 1, "operation"},
        {"fnPIC_Arithmetic", [&] { return grey.fnPIC_Arithmetic(0, &four); }, 4, "differ"},
        {"fnPIC_Logic", [&] { return grey.fnPIC_Logic(0, nullptr); }, 2, "1-bit"},
        {"fnPIC_FFT", [&] { return grey.fnPIC_FFT(2); }, 3, "preparation"},
        {"fnPIC_Threshold", [&] { return four.fnPIC_Threshold(16, 0, 1); }, 1, "threshold"},
        {"fnPIC_RegionGrowing", [&] { return grey.fnPIC_RegionGrowing(99, 0, 0, 0, 1, 1); }, 3, "seed"},
        {"fnPIC_GrayLevelSlicing", [&] { return colour.fnPIC_GrayLevelSlicing(0, 0, 1, 0, 0); }, 1, "bit count"},
        {"fnPIC_Contrast", [&] { return grey.fnPIC_Contrast(7, 0.5f); }, 3, "type"},
        {"fnPIC_Brightness", [&] { return grey.fnPIC_Brightness(101); }, 1, "amount"},
        {"fnPIC_SetPixel", [&] { return grey.fnPIC_SetPixel(99, 0, 1); }, 1, "outside"},
        {"fnPIC_SetRGBPixel", [&] { return four.fnPIC_SetRGBPixel(0, 0, RGBQUAD{}); }, 2, "8 or 24"},
        {"fnPIC_SetRGBPixel", [&] { return shortPalette.fnPIC_SetRGBPixel(0, 0, RGBQUAD{1, 2, 3, 4}); }, 3, "beyond the palette"},
        {"fnPIC_GetPalette", [&] { return colour.fnPIC_GetPalette(nullptr); }, 1, "palette"},
        {"fnPIC_SavePalette", [&] { return colour.fnPIC_SavePalette(CString("/nonexistent/x.pal")); }, 1, "bit count"},
        {"fnPIC_LoadBMP", [&] { return grey.fnPIC_LoadBMP(CString("/nonexistent/x.bmp")); }, 1, "opened"},
        {"fnPIC_LoadPGMFromBuffer", [&] {
             unsigned char b[] = "P5\n2 2\n0\nabcd";
             // sizeof counts the terminating zero of the literal, so one is taken off and 13 bytes
             // are passed. The header says 2 x 2 and four pixel bytes follow, which leaves the
             // maxval of 0 as the thing to refuse.
             return grey.fnPIC_LoadPGMFromBuffer(b, sizeof b - 1);
         }, 4, "maxval"},
    };
    for (const Call &c : calls) {
        SCOPED_TRACE(std::string(c.member) + " " + std::to_string(c.code));
        CPictra *const images[] = {&grey, &colour, &four, &shortPalette};
        std::vector<testutil::Snapshot> kept;
        // All four images are recorded before each call, not just the one it is made on, because a
        // member may also be handed another as operand, as fnPIC_Arithmetic is with four. Since
        // nothing may change, the cases can share the images and do not depend on their order.
        for (CPictra *img : images) kept.emplace_back(*img);
        EXPECT_EQ(c.call(), c.code);
        for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(kept[i].Same(*images[i])) << "image " << i;
        const char *text = PictraResultText(c.member, c.code);
        ASSERT_NE(text, nullptr);
        // The code alone could match while the table's text describes some other check, so a word
        // of the expected reason must occur in it.
        EXPECT_NE(std::string(text).find(c.word), std::string::npos) << text;
    }
}

// ---- the area pages -------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

// The trailing blank puts the member's name right after the marker. The end marker has "end"
// before "codes", so a search for this text never stops on it.
const std::string kStart = "<!-- codes ";
const std::string kEnd = "<!-- end codes -->";

// The lines between the markers of one member, as the table makes them.
std::string Block(const std::string &member) {
    std::string o = "| `" + member + "` | refused when, in the order checked |\n|---|---|\n";
    for (const PictraResultCode &r : Table()) {
        if (member != r.member) continue;
        // Collects what else gives the code. With both flags set the row ends in "; also memory
        // that cannot be had, or a null pointer", with one flag it has just that part, and with
        // neither the row ends after the text.
        std::string also;
        if (r.memory) also = "memory that cannot be had";
        if (r.nullPointer == 1) also += std::string(also.empty() ? "" : ", or ") + "a null pointer";
        o += "| " + std::to_string(r.code) + " | " + r.text + (also.empty() ? "" : "; also " + also) + " |\n";
    }
    return o;
}

// The page with every block made anew; members names the blocks found.
std::string Remade(const std::string &page, std::vector<std::string> &members, std::string &error) {
    std::string out;
    size_t at = 0;
    for (;;) {
        const size_t start = page.find(kStart, at);
        if (start == std::string::npos) break;
        const size_t close = page.find("-->", start);
        const size_t end = page.find(kEnd, start);
        // The end marker lies before the close when the start marker has no "-->" of its own: in
        // "<!-- codes X <!-- end codes -->" the first "-->" belongs to the end marker. After the
        // break, the rest of the page is returned as it was.
        if (close == std::string::npos || end == std::string::npos || end < close) {
            error = "a block without its end";
            break;
        }
        std::string member = page.substr(start + kStart.size(), close - start - kStart.size());
        // The name ends at the first blank or colon, so "fnPIC_Flip: note " gives fnPIC_Flip. The
        // note itself survives, because the marker is copied whole from the page.
        member = member.substr(0, member.find_first_of(" :"));
        members.push_back(member);
        out += page.substr(at, close + 3 - at) + "\n" + Block(member);
        at = end;
    }
    return out + page.substr(at);
}

// ctest names the source folder; run by hand, the current one.
fs::path SourceDir() {
    const char *src = std::getenv("PICTRA_SOURCE_DIR");
    return src ? fs::path(src) : fs::current_path();
}

std::string Read(const fs::path &p) {
    // Binary mode keeps the bytes as they are, line ends included, so the comparison with the
    // remade page is exact. A file that cannot be opened reads as an empty string.
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

// Each member's codes stand once in the pages, between markers, exactly as
// the table gives them. PICTRA_WRITE_DOCS=1 (make docs-codes) writes them.
TEST(ResultCodeDocs, PagesHoldTheTable) {
    // Only the presence of the variable counts; setting it to 0 turns writing on as well.
    const bool write = std::getenv("PICTRA_WRITE_DOCS") != nullptr;
    std::map<std::string, int> blocks;
    size_t pages = 0;
    // Looks at the docs folder itself, not at folders below it. If the folder does not exist the
    // iterator throws, which fails the test.
    for (const fs::directory_entry &e : fs::directory_iterator(SourceDir() / "docs")) {
        if (e.path().extension() != ".md") continue;
        ++pages;
        SCOPED_TRACE(e.path().filename().string());
        const std::string page = Read(e.path());
        std::vector<std::string> members;
        std::string error;
        const std::string remade = Remade(page, members, error);
        EXPECT_EQ(error, "");
        // Counted across all pages, so a member with a block on two different pages reaches 2 and
        // fails below.
        for (const std::string &m : members) ++blocks[m];
        // When writing, a page that differs is replaced instead of compared, and pages already up
        // to date are left untouched. The checks after the loop still run, since writing can
        // refresh a block but cannot add one that no page has.
        if (write && remade != page) {
            std::ofstream(e.path(), std::ios::binary) << remade;
            continue;
        }
        EXPECT_EQ(page, remade) << "the page's code tables differ from the library's; run make docs-codes";
    }
    // Guards against a wrong source folder in which few or no pages would be compared.
    EXPECT_GT(pages, 5u);
    const std::map<std::string, std::vector<int>> table = CodesByMember();
    for (auto &b : blocks) {
        EXPECT_EQ(table.count(b.first), 1u) << b.first << " has no codes in the table";
        EXPECT_EQ(b.second, 1) << b.first << " has " << b.second << " code tables";
    }
    // Together with the lookup above, this makes the members in the pages and in the table the
    // same set: a new member in the table needs its markers placed in a page by hand.
    for (auto &m : table) EXPECT_EQ(blocks.count(m.first), 1u) << m.first << " has no code table in docs/";
}

// The generated rows are what the parser of a page reads back: a row per
// code, in the table's order.
TEST(ResultCodeDocs, BlockListsEveryCode) {
    for (auto &m : CodesByMember()) {
        std::stringstream rows(Block(m.first));
        std::string line;
        std::vector<int> codes;
        // The first two lines are the heading and the rule below it. In the rows after them the
        // code starts at the third character, and atoi stops at the blank behind it, so "| -1 |
        // ..." reads as -1.
        std::getline(rows, line);
        std::getline(rows, line);
        while (std::getline(rows, line)) codes.push_back(std::atoi(line.c_str() + 2));
        EXPECT_EQ(codes, m.second) << m.first;
    }
    std::vector<std::string> members;
    std::string error;
    // The marker is closed but no end marker follows, so Remade stops before it records the member
    // and members stays empty.
    Remade("a\n<!-- codes fnPIC_Flip -->\nold\n", members, error);
    EXPECT_EQ(error, "a block without its end");
    // The text before and after the block, both markers and the note must come through unchanged,
    // with only "old rows" replaced. error still holds the message of the first call here, so it
    // is not checked again.
    const std::string page = Remade("a\n<!-- codes fnPIC_Flip: note -->\nold rows\n" + kEnd + "\nb\n", members, error);
    EXPECT_EQ(page, "a\n<!-- codes fnPIC_Flip: note -->\n" + Block("fnPIC_Flip") + kEnd + "\nb\n");
    EXPECT_EQ(members.back(), "fnPIC_Flip");
}
