// BMP files: round trips, the format checks in their order, hostile files.
#include "BmpBuilder.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

using testutil::Dib;
using testutil::ReadFile;
using testutil::TempDir;

using bmpfile::Put32;

namespace {
// Assembles the value byte by byte, lowest first, so the result doesn't depend on the host's byte
// order or on alignment. There is no bounds check: the vector must hold at least at + 4 bytes.
uint32_t Get32(const std::vector<unsigned char> &b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// A BMP file made by hand: header fields, palette entries, then rows.
struct BmpFields {
    // The defaults give a valid file of 1114 bytes: 14 + 40 of headers, 1024 of palette and three
    // rows of 12. Each test changes only what it is about. A negative height marks a top-down
    // file.
    int width = 10, height = 3, bits = 8;
    // These go into the header as they are, even if they contradict the data. clrUsed is
    // independent of paletteEntries, so a header can claim 17 colours while the file stores 16.
    uint32_t biSize = 40, compression = 0, sizeImage = 0, clrUsed = 0;
    int paletteEntries = 256;  // stored in the file
    uint32_t gap = 0;          // bytes between palette and rows
    int64_t offBits = -1;      // -1: where the rows really start
    int64_t truncate = -1;     // keep only this many bytes
};

// Palette entry i gets blue i and red 255 - i, and byte x of stored row r is r * 16 + x. Tests
// rely on both patterns: entry 3 must show red 252, and the second byte of the first stored row
// must be 1.
std::vector<unsigned char> MakeBmp(const BmpFields &s) {
    bmpfile::Contents contents;
    contents.width = s.width, contents.height = s.height, contents.bits = s.bits;
    contents.headerSize = s.biSize, contents.compression = s.compression, contents.sizeImage = s.sizeImage;
    contents.clrUsed = s.clrUsed, contents.gap = s.gap, contents.offBits = s.offBits;
    if (s.bits <= 8)
        for (int i = 0; i < s.paletteEntries; ++i) contents.palette.push_back(RGBQUAD{BYTE(i), 0, BYTE(255 - i), 0});
    // Widened before the sign is turned, because the negated INT_MIN does not fit in an int.
    const int64_t rows = s.height < 0 ? -int64_t(s.height) : s.height;
    const int64_t stride = int64_t(bmpfile::Stride(s.width, s.bits));
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t x = 0; x < stride; ++x) contents.rows.push_back(static_cast<unsigned char>(r * 16 + x));
    std::vector<unsigned char> b = bmpfile::Build(contents);
    // Cutting comes last, so the header still describes the whole file while the bytes end early.
    if (s.truncate >= 0) b.resize(static_cast<size_t>(s.truncate));
    return b;
}

// Takes the vector by value: the reader gets a writable pointer, yet the caller's bytes stay as
// they were for later comparisons. The copy is gone on return, so whatever a test reads from img
// afterwards must not depend on it.
int LoadBuffer(CPictra &img, std::vector<unsigned char> b) {
    return img.fnPIC_LoadBMPFromBuffer(b.data(), static_cast<int>(b.size()));
}

// The three readers on the same bytes: each must agree.
std::vector<int> LoadAllWays(const std::vector<unsigned char> &bytes, std::vector<CPictra> &out) {
    // The codes come back in the order path, open CFile, buffer, and out[i] is the picture that
    // reader i worked on.
    TempDir dir;
    std::string path = dir / "in.bmp";
    testutil::WriteFile(path, bytes);
    // Starts from three default pictures whatever out held before, so a refused load can be
    // checked against a fresh CPictra.
    out.assign(3, CPictra());
    std::vector<int> codes;
    codes.push_back(out[0].fnPIC_LoadBMP(CString(path.c_str())));
    CFile f;
    f.Open(path.c_str(), CFile::modeRead);
    codes.push_back(out[1].fnPIC_LoadBMP(&f));
    codes.push_back(LoadBuffer(out[2], bytes));
    return codes;
}
}  // namespace

TEST(Bmp, RoundTripEveryDepth) {
    TempDir dir;
    for (int bits : {1, 4, 8, 24}) {
        // The widths cover rows with and without padding: at 24 bits, 8 pixels fill exactly 24
        // bytes, while 7 pixels take 21 and are padded to 24.
        for (int width : {1, 7, 8, 13}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, width " << width);
            CPictra src = testutil::Random(width, 5, bits, static_cast<unsigned>(width * bits));
            // The && serves as a null check, since a picture without a palette has nothing to
            // mark. Index 1 exists even in the two-entry palette of 1 bit. The nonzero reserved
            // byte shows that all four bytes of an entry survive the trip.
            src.m_pPalette && (src.m_pPalette[1].rgbReserved = 3);
            std::string path = dir / "rt.bmp";
            ASSERT_EQ(src.fnPIC_SaveBMP(CString(path.c_str())), 0);
            CPictra back;
            ASSERT_EQ(back.fnPIC_LoadBMP(CString(path.c_str())), 0);
            EXPECT_EQ(Dib(back), Dib(src));
            EXPECT_EQ(back.m_nLevels, src.m_nLevels);
            EXPECT_STREQ(back.m_strFileName, "rt.bmp");  // without its folder
        }
    }
}

TEST(Bmp, WrittenLayout) {
    TempDir dir;
    CPictra colour(nullptr, nullptr, 16, 16, 24);
    std::string p = dir / "c.bmp";
    colour.fnPIC_SaveBMP(CString(p.c_str()));
    std::vector<unsigned char> c = ReadFile(p);
    // 54 bytes of headers plus 16 rows of 48 bytes; 24 bits need no palette.
    EXPECT_EQ(c.size(), 822u);
    EXPECT_EQ(Get32(c, 10), 54u);
    EXPECT_EQ(Get32(c, 2), 822u);
    EXPECT_EQ(Get32(c, 14 + 32), 16777216u);  // biClrUsed as the block holds it

    CPictra grey;
    grey.fnPIC_SaveBMP(CString(p.c_str()));
    std::vector<unsigned char> g = ReadFile(p);
    // A default picture is 16 x 16 at 8 bits: 14 + 40 + 1024 gives the row offset 1078, and 256
    // bytes of rows follow.
    EXPECT_EQ(g.size(), 1334u);
    EXPECT_EQ(Get32(g, 10), 1078u);
    EXPECT_EQ(g[0], 'B');
    EXPECT_EQ(g[1], 'M');
    EXPECT_EQ(Get32(g, 6), 0u);

    // Writing through an open file starts at its position and leaves it open.
    CFile f;
    // modeCreate empties the file written above, so the final size counts only this part: 2 + 1334
    // + 1 = 1337.
    ASSERT_TRUE(f.Open(p.c_str(), CFile::modeCreate | CFile::modeWrite));
    f.Write("xy", 2);
    EXPECT_EQ(grey.fnPIC_SaveBMP(&f), 0);
    f.Write("z", 1);
    f.Close();
    EXPECT_EQ(ReadFile(p).size(), 1337u);
}

TEST(Bmp, SaveToUncreatableFileIsCode1) {
    CPictra img;
    EXPECT_EQ(img.fnPIC_SaveBMP(CString("/nonexistent-dir/x.bmp")), 1);
    EXPECT_EQ(img.fnPIC_LoadBMP(CString("/nonexistent-dir/x.bmp")), 1);
}

// Code 2 stands for the magic, 3 for the bit count and 4 for the compression. Cases with two
// faults pin the order: 32 bits with compression 3 must give 3, and "XX" with 32 bits must give 2.
TEST(Bmp, FormatChecksInOrder) {
    struct Case {
        const char *what;
        BmpFields fields;
        const char *magic;
        int code;
    } cases[] = {
        {"MB", BmpFields{}, "MB", 2},
        {"bm", BmpFields{}, "bm", 2},
        {"32 bits and compressed: bit count first", [] { BmpFields s; s.bits = 32; s.compression = 3; return s; }(), "BM", 3},
        {"2 bits", [] { BmpFields s; s.bits = 2; return s; }(), "BM", 3},
        {"run-length 8 bits", [] { BmpFields s; s.compression = 1; return s; }(), "BM", 4},
        {"bad magic before bad depth", [] { BmpFields s; s.bits = 32; return s; }(), "XX", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> b = MakeBmp(c.fields);
        b[0] = static_cast<unsigned char>(c.magic[0]);
        b[1] = static_cast<unsigned char>(c.magic[1]);
        std::vector<CPictra> imgs;
        std::vector<int> codes = LoadAllWays(b, imgs);
        for (int code : codes) EXPECT_EQ(code, c.code);
        for (CPictra &img : imgs) EXPECT_EQ(Dib(img), Dib(*std::make_unique<CPictra>()));  // unchanged
    }
}

TEST(Bmp, ZeroSizeImageIsComputed) {
    std::vector<CPictra> imgs;
    std::vector<int> codes = LoadAllWays(MakeBmp(BmpFields{}), imgs);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(codes[i], 0);
        // Ten 8-bit pixels are padded to 12 bytes, times three rows.
        EXPECT_EQ(imgs[i].fnPIC_GetBitmapSize(), 36);
        EXPECT_EQ(imgs[i].m_nLevels, 256);
        // The rows follow the 40-byte header and 256 palette entries of 4 bytes, as clrUsed 0
        // means the full palette at 8 bits.
        EXPECT_EQ(imgs[i].m_pBits, imgs[i].m_pDIB + 1064);
    }
}

TEST(Bmp, ShortPaletteFileKeepsItsLayout) {
    BmpFields s;
    s.clrUsed = 16;
    s.paletteEntries = 16;
    // Set to the true size so that the saved file can equal the input byte for byte; a 0 here
    // would come back as the computed size.
    s.sizeImage = 36;
    std::vector<unsigned char> b = MakeBmp(s);
    // 14 + 40 + 16 * 4. In memory the file header is missing, hence the 104 expected below.
    ASSERT_EQ(Get32(b, 10), 118u);
    CPictra img;
    img.fnPIC_SetFileName("kept.raw");
    ASSERT_EQ(LoadBuffer(img, b), 0);
    EXPECT_STREQ(img.m_strFileName, "kept.raw");  // the buffer reader keeps the name
    EXPECT_EQ(img.m_pBits, img.m_pDIB + 104);
    EXPECT_EQ(img.fnPIC_GetColorsUsed(), 16);
    EXPECT_EQ(img.fnPIC_GetPaletteSize(), 64);
    EXPECT_EQ(img.m_pPalette[3].rgbRed, 252);
    TempDir dir;
    std::string p = dir / "short.bmp";
    ASSERT_EQ(img.fnPIC_SaveBMP(CString(p.c_str())), 0);
    std::vector<unsigned char> out = ReadFile(p);
    EXPECT_EQ(Get32(out, 10), 118u);
    EXPECT_EQ(out.size(), 118u + 36u);
    EXPECT_EQ(out, b);
}

TEST(Bmp, SixteenBitFilesLoadAndSave) {
    BmpFields s;
    s.bits = 16;
    s.width = 3;
    s.height = 2;
    std::vector<unsigned char> b = MakeBmp(s);
    CPictra img;
    ASSERT_EQ(LoadBuffer(img, b), 0);
    EXPECT_EQ(img.m_nLevels, 65536);
    EXPECT_EQ(img.m_pPalette, nullptr);
    EXPECT_EQ(img.fnPIC_GetPixel(0, 0), 2u);
    EXPECT_EQ(img.fnPIC_IsGray(), 1);
    CPictra copy(img);
    EXPECT_EQ(Dib(copy), Dib(img));
    TempDir dir;
    std::string p = dir / "16.bmp";
    ASSERT_EQ(img.fnPIC_SaveBMP(CString(p.c_str())), 0);
    std::vector<unsigned char> out = ReadFile(p);
    // Offset 34 is biSizeImage, 14 + 20. Three 16-bit pixels take 6 bytes, padded to 8, and two
    // rows make 16.
    Put32(b, 34, 16);  // the loaded header holds the computed size
    EXPECT_EQ(out, b);
}

// The cases fall into three codes: 2 when the file ends inside its headers, 5 when the palette or
// rows don't lie where the header puts them within the file, and 6 when the header's own values
// are unacceptable.
TEST(Bmp, HostileFilesAreRefusedAndChangeNothing) {
    struct Case {
        const char *what;
        BmpFields fields;
        int code;
    } cases[] = {
        {"shorter than the file header", [] { BmpFields s; s.truncate = 10; return s; }(), 2},
        {"shorter than the info header", [] { BmpFields s; s.truncate = 40; return s; }(), 2},
        {"only the magic", [] { BmpFields s; s.truncate = 2; return s; }(), 2},
        {"rows cut short", [] { BmpFields s; s.truncate = 14 + 40 + 1024 + 20; return s; }(), 5},
        {"palette cut short", [] { BmpFields s; s.truncate = 14 + 40 + 100; return s; }(), 5},
        {"offset past the end", [] { BmpFields s; s.offBits = 100000; return s; }(), 5},
        {"offset inside the palette", [] { BmpFields s; s.offBits = 60; return s; }(), 5},
        {"offset inside the header", [] { BmpFields s; s.offBits = 3; return s; }(), 5},
        {"width 0", [] { BmpFields s; s.width = 0; return s; }(), 6},
        {"negative width", [] { BmpFields s; s.width = -5; return s; }(), 6},
        {"height 0", [] { BmpFields s; s.height = 0; return s; }(), 6},
        {"header size 12", [] { BmpFields s; s.biSize = 12; return s; }(), 6},
        {"palette longer than 256", [] { BmpFields s; s.clrUsed = 300; return s; }(), 6},
        {"4-bit palette longer than 16", [] { BmpFields s; s.bits = 4; s.paletteEntries = 16; s.clrUsed = 17; return s; }(), 6},
        {"header size past the end", [] { BmpFields s; s.biSize = 40; s.truncate = 54; s.width = 1; s.height = 1; s.paletteEntries = 0; s.clrUsed = 0; return s; }(), 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> b = MakeBmp(c.fields);
        std::vector<CPictra> imgs;
        std::vector<int> codes = LoadAllWays(b, imgs);
        CPictra fresh;
        for (size_t i = 0; i < codes.size(); ++i) {
            EXPECT_EQ(codes[i], c.code) << "reader " << i;
            EXPECT_EQ(Dib(imgs[i]), Dib(fresh));
            // On success the path and CFile readers take over the file's name, so the default name
            // shows that a refused load didn't touch it either.
            EXPECT_STREQ(imgs[i].m_strFileName, "SIN_NOMBRE.RAW");
        }
    }
}

TEST(Bmp, EnormousDimensionsAreRefusedBeforeAllocating) {
    std::vector<unsigned char> b = MakeBmp(BmpFields{});
    // Offsets 18 and 22 are width and height, behind the 14-byte file header and the 4 bytes of
    // biSize.
    Put32(b, 18, 0x7FFFFFFF);  // width
    Put32(b, 22, 0x7FFFFFFF);  // height
    CPictra img;
    EXPECT_EQ(LoadBuffer(img, b), 6);
    // 20000 x 20000 at 8 bits asks for 400,000,000 bytes of rows from a file of 1114.
    Put32(b, 18, 20000);
    Put32(b, 22, 20000);  // fits the header but not the file
    EXPECT_EQ(LoadBuffer(img, b), 5);
    Put32(b, 22, 0x80000000u);  // INT_MIN height
    EXPECT_EQ(LoadBuffer(img, b), 6);
    // The same picture went through all three refusals and still has its default width.
    EXPECT_EQ(img.fnPIC_GetColumns(), 16);
}

TEST(Bmp, ShortRecordedSizeIsRaisedToTheRows) {
    BmpFields s;
    s.sizeImage = 7;  // less than the 36 bytes of rows
    CPictra img;
    ASSERT_EQ(LoadBuffer(img, MakeBmp(s)), 0);
    EXPECT_EQ(img.fnPIC_GetBitmapSize(), 36);
    CPictra copy(img);  // the copy holds every row
    // Row 0 is the top one, stored last, so this pixel is byte 2 * 12 + 9 = 33 of the rows. A copy
    // sized by the recorded 7 bytes would not include it.
    EXPECT_EQ(copy.fnPIC_GetPixel(9, 0), img.fnPIC_GetPixel(9, 0));
}

TEST(Bmp, TopDownFilesAreTurnedOver) {
    BmpFields up;
    up.height = 3;
    BmpFields down = up;
    down.height = -3;
    // Both files hold identical rows and differ only in the sign of the height, so one of them has
    // to be reversed before they can match.
    std::vector<unsigned char> bu = MakeBmp(up), bd = MakeBmp(down);
    // Reverse the rows of the top-down file so both show the same picture.
    const size_t at = 14 + 40 + 1024, stride = 12;
    for (size_t r = 0; r < 3; ++r) std::memcpy(&bd[at + r * stride], &bu[at + (2 - r) * stride], stride);
    CPictra a, b;
    ASSERT_EQ(LoadBuffer(a, bu), 0);
    ASSERT_EQ(LoadBuffer(b, bd), 0);
    // The height comes out positive, as the rows now lie bottom-up in memory.
    EXPECT_EQ(b.fnPIC_GetRows(), 3);
    EXPECT_EQ(testutil::Pixels(a), testutil::Pixels(b));
    EXPECT_EQ(b.m_pBits, b.m_pDIB + 1064);
}

TEST(Bmp, LongInfoHeadersFindThePaletteAfterThem) {
    // In the file the palette starts at 14 + size. Reading it at 54 instead would take header
    // bytes for colours, which the red value 253 of entry 2 would reveal.
    for (uint32_t size : {108u, 124u}) {
        BmpFields s;
        s.biSize = size;
        s.clrUsed = 4;
        s.paletteEntries = 4;
        CPictra img;
        ASSERT_EQ(LoadBuffer(img, MakeBmp(s)), 0) << size;
        EXPECT_EQ(img.fnPIC_GetBitmapInfoHeader().biSize, 40u);  // packed into a plain DIB
        EXPECT_EQ(img.m_pPalette[2].rgbRed, 253);
        EXPECT_EQ(img.m_pBits, img.m_pDIB + 40 + 16);
        EXPECT_EQ(img.fnPIC_GetPixel(1, 2), 1u);  // bottom row, second byte
    }
}

TEST(Bmp, GapBeforeTheRowsIsKeptAndWrittenPacked) {
    BmpFields s;
    s.gap = 20;
    std::vector<unsigned char> b = MakeBmp(s);
    CPictra img;
    ASSERT_EQ(LoadBuffer(img, b), 0);
    // The block keeps the 20 bytes between palette and rows, so m_pBits can't be derived from
    // header and palette size alone.
    EXPECT_EQ(img.m_pBits, img.m_pDIB + 1064 + 20);
    std::vector<unsigned> pixels = testutil::Pixels(img);
    TempDir dir;
    std::string p = dir / "gap.bmp";
    ASSERT_EQ(img.fnPIC_SaveBMP(CString(p.c_str())), 0);
    CPictra back;
    ASSERT_EQ(back.fnPIC_LoadBMP(CString(p.c_str())), 0);
    EXPECT_EQ(testutil::Pixels(back), pixels);
    // 1114 bytes: the gap is not written.
    EXPECT_EQ(ReadFile(p).size(), 1078u + 36u);
}

TEST(Bmp, FileReaderReadsFromTheCallersFile) {
    TempDir dir;
    std::string p = dir / "f.bmp";
    CPictra src = testutil::Random(5, 4, 4);
    src.fnPIC_SaveBMP(CString(p.c_str()));
    CFile f;
    ASSERT_TRUE(f.Open(p.c_str(), CFile::modeRead));
    CPictra img;
    ASSERT_EQ(img.fnPIC_LoadBMP(&f), 0);
    EXPECT_TRUE(f.IsOpen());  // not closed by the reader
    EXPECT_STREQ(img.m_strFileName, "f.bmp");
    EXPECT_EQ(Dib(img), Dib(src));
}

// A caller's file that is not at its start: the headers read there are not
// those of the bytes from position 14 on, which become the block. A small
// picture behind the header of a large one must not be installed with the
// large one's size.
TEST(Bmp, FileReaderRefusesHeadersThatDoNotDescribeTheBlock) {
    TempDir dir;
    std::string p = dir / "two.bmp";
    BmpFields large;
    large.width = 3000;
    large.height = 3000;
    large.bits = 24;
    // Keeps only the two headers of the large picture; the complete small file is appended right
    // behind them, at offset 54.
    large.truncate = 54;
    std::vector<unsigned char> bytes = MakeBmp(large);
    const std::vector<unsigned char> small = MakeBmp(BmpFields{});
    bytes.insert(bytes.end(), small.begin(), small.end());
    testutil::WriteFile(p, bytes);
    CFile f;
    ASSERT_TRUE(f.Open(p.c_str(), CFile::modeRead));
    // From here the reader meets the small file's headers, 10 x 3 at 8 bits, whereas the block
    // from position 14 begins with the large info header. That one calls for 3000 rows of 9000
    // bytes, and the whole file has 1168 bytes.
    f.Seek(54, CFile::begin);
    CPictra img;
    // Must be taken before the load, as it is the reference for the comparison after the refusal.
    const testutil::Snapshot before(img);
    EXPECT_EQ(img.fnPIC_LoadBMP(&f), 5);
    EXPECT_TRUE(before.Same(img));
}
