// RAW, PGM and palette files, and hostile input to every reader.
#include "BmpBuilder.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using testutil::Dib;
using testutil::Snapshot;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the characters between the string's iterators, so no terminating zero is added to the
// file's bytes. A literal passed here becomes a std::string first and would end at an embedded
// zero, which is why samples come in through Cat.
Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }
// Takes a by value, so the caller's vector stays as it was and calls can be nested to chain
// header, samples and a second picture.
Bytes Cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A picture to load over, distinct from anything the tests read.
CPictra Before() {
    // A 5 x 3 picture of 24 bits under its own name. The refusal tests take a Snapshot of it
    // before the load and compare afterwards, so a reader that touches size, depth, pixels or name
    // before it has accepted the input shows up.
    CPictra img = testutil::Random(5, 3, 24, 9);
    img.m_strFileName = "before.bmp";
    return img;
}

// Bytes that differ from their neighbours, for RAW files.
Bytes Ramp(size_t n) {
    Bytes b(n);
    // Neighbours differ by 31 or 32 modulo 256. The i / 7 term keeps the pattern from repeating
    // every 256 bytes: byte 0 is 0 while byte 256 is 7936 + 36 = 7972, which is 36 modulo 256.
    // Rows 256 wide therefore differ, and a reader that swaps or repeats rows is caught.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 31 + i / 7);
    return b;
}

// ---- PGM --------------------------------------------------------------------

const Bytes kSamples = {10, 20, 30, 40, 50, 60};

// The three PGM readers on the same bytes.
struct PgmResult {
    // Return codes in the order of the images: byName belongs to images[0], byFile to images[1],
    // byBuffer to images[2]. 0 means loaded; the refusal codes of the buffer reader can differ
    // from those of the other two.
    int byName, byFile, byBuffer;
};
// Writes the bytes to a temporary in.pgm, loads it by path and through an open CFile, then loads
// the same bytes from memory. The caller must pass an array of at least three images. The results
// are returned rather than checked here, so that the same helper serves the tests of good and of
// refused input.
PgmResult LoadPgmAllWays(const Bytes &bytes, CPictra *images) {
    TempDir dir;
    const std::string path = dir / "in.pgm";
    WriteFile(path, bytes);
    PgmResult r{};
    r.byName = images[0].fnPIC_LoadPGM(CString(path.c_str()));
    CFile f;
    EXPECT_TRUE(f.Open(path.c_str(), CFile::modeRead));
    r.byFile = images[1].fnPIC_LoadPGM(&f);
    Bytes copy = bytes;  // exactly as long as the input
    // data() of an empty vector may or may not be null, so null is passed explicitly to make the
    // empty case the same everywhere. It then arrives as a null pointer with length 0, for which
    // the refusal table expects 1.
    r.byBuffer = images[2].fnPIC_LoadPGMFromBuffer(copy.empty() ? nullptr : copy.data(), static_cast<int>(copy.size()));
    return r;
}

}  // namespace

// Pins the whole layout of one small picture for each of the three readers: header fields, padded
// rows, grey palette, pixel order and the name the image takes.
TEST(Pgm, ThreeByTwoExample) {
    CPictra imgs[3];
    PgmResult r = LoadPgmAllWays(Cat(Text("P5\n3 2\n255\n"), kSamples), imgs);
    EXPECT_EQ(r.byName, 0);
    EXPECT_EQ(r.byFile, 0);
    EXPECT_EQ(r.byBuffer, 0);
    for (CPictra &img : imgs) {
        BITMAPINFOHEADER h = img.fnPIC_GetBitmapInfoHeader();
        EXPECT_EQ(h.biWidth, 3);
        EXPECT_EQ(h.biHeight, 2);
        EXPECT_EQ(h.biBitCount, 8);
        // Rows are padded to a multiple of 4 bytes: 3 samples take 4, and two rows make 8.
        EXPECT_EQ(h.biSizeImage, 8u);
        EXPECT_EQ(h.biClrUsed, 256u);
        EXPECT_EQ(h.biClrImportant, 256u);
        EXPECT_EQ(img.m_nLevels, 256);
        EXPECT_EQ(img.m_nAlignedWidth, 4);
        // The info header's 40 bytes and 256 palette entries of 4 bytes come before the pixels: 40
        // + 1024 = 1064.
        EXPECT_EQ(img.m_pBits - img.m_pDIB, 1064);
        EXPECT_EQ(img.fnPIC_GetPixel(0, 0), 10u);
        EXPECT_EQ(img.fnPIC_GetPixel(2, 0), 30u);
        EXPECT_EQ(img.fnPIC_GetPixel(0, 1), 40u);
        EXPECT_EQ(img.fnPIC_GetPixel(2, 1), 60u);
        // With rows of 4 bytes the samples fill bytes 0 to 2 and 4 to 6. Bytes 3 and 7 belong to
        // no pixel and must be zero, or two loads of the same file could give different DIB bytes.
        EXPECT_EQ(img.m_pBits[3], 0);  // padding
        EXPECT_EQ(img.m_pBits[7], 0);
        for (int i = 0; i < 256; ++i) {
            const RGBQUAD &q = img.m_pPalette[i];
            ASSERT_TRUE(q.rgbBlue == i && q.rgbGreen == i && q.rgbRed == i && q.rgbReserved == 0);
        }
    }
    // The path and the CFile both give the bare file name without its directory. A buffer has no
    // name, so the image ends up with SIN_NOMBRE.RAW, the name a newly constructed image also has.
    EXPECT_EQ(imgs[0].m_strFileName, "in.pgm");
    EXPECT_EQ(imgs[1].m_strFileName, "in.pgm");
    EXPECT_EQ(imgs[2].m_strFileName, "SIN_NOMBRE.RAW");
}

// Each header is followed by the same six samples and must give the same six pixels through all
// three readers, so a header byte taken for a sample, or a sample taken for header, shifts the
// result and fails.
TEST(Pgm, HeaderVariantsReadAlike) {
    const char *headers[] = {
        "P5\r\n3 2\r\n255\r\n",             // CR LF line ends
        "P5\n# made by hand\n3 2\n255\n",   // a comment after the magic
        "P5\n#one\n#two\r\n3 2\n255\n",     // two comments
        "P5\n3 2 255\n",                    // height followed by a space
        "P5 3 2 255\n",                     // one line
        "P5\n3\n2\n255\n",                  // width ended by a line end
        "P5\n3 # width\n2 # height\n255\n", // comments between the numbers
        "P5\n# indented next line\n  3 2\n255\n",
        "P5\n3 2\n255 \r\n",                // space and CR before the LF
        "junk before the magic P5\n3 2\n255\n",
        "# comment first\nP5\n3 2\n255\n",
        "P5\t3\t2\n255\n",
        // As netpbm reads them: one blank byte of any kind after the maxval
        // (here the first sample, 10, is an LF), comments right after a number.
        "P5\n3 2\n255 ",
        "P5\n3 2\n255\t",
        "P5\n3 2\n255\v",
        "P5\n3 2\n255\f",
        "P5\n3 2#c\n255\n",
        "P5\n3#w\n2#h\n255\n",
        "P5\n#ended by a CR\r3 2\n255\n",
    };
    for (const char *h : headers) {
        CPictra imgs[3];
        // For the header that ends in "255 " the bytes go on with 10, an LF. If that LF were taken
        // as the line end, five bytes would be left for a picture of six, so the space alone ends
        // the header and 10 stays the first sample.
        PgmResult r = LoadPgmAllWays(Cat(Text(h), kSamples), imgs);
        ASSERT_EQ(r.byName, 0) << h;
        ASSERT_EQ(r.byFile, 0) << h;
        ASSERT_EQ(r.byBuffer, 0) << h;
        for (CPictra &img : imgs) EXPECT_EQ(testutil::Pixels(img), (std::vector<unsigned>{10, 20, 30, 40, 50, 60})) << h;
    }
}

// After the maxval one blank byte ends the header; spaces and CRs up to an
// LF end its line instead when the picture follows that LF whole, and CR LF
// is always one line end.
TEST(Pgm, MaxvalLineEnd) {
    // Each case is a picture of 2 x 1, so what follows the maxval is either exactly two samples or
    // has blanks to skip first. In "255 \n " one byte follows the LF, too few for the picture, so
    // the space ends the header and the samples are 10 and 32. In "255 \r\n\x07\x08" two bytes
    // follow the LF, so the blanks are dropped and the samples are 7 and 8.
    struct Case {
        const char *what;
        // Built from a literal, so a zero byte would cut the case short; the samples used here are
        // therefore nonzero.
        std::string bytes;
        std::vector<unsigned> pixels;
    };
    const Case cases[] = {
        {"space, then samples 10 and 32", "P5\n2 1\n255 \n ", {10, 32}},
        {"two spaces and an LF that the picture needs", "P5\n2 1\n255  \n", {32, 10}},
        {"CR, then a sample", "P5\n2 1\n255\r\x07\x08", {7, 8}},
        {"CR LF", "P5\n2 1\n255\r\n\x07\x08", {7, 8}},
        {"space and CR LF, the picture after", "P5\n2 1\n255 \r\n\x07\x08", {7, 8}},
        {"space, CR and a sample", "P5\n2 1\n255 \r\x07", {13, 7}},
    };
    for (const Case &c : cases) {
        CPictra imgs[3];
        PgmResult r = LoadPgmAllWays(Text(c.bytes), imgs);
        ASSERT_EQ(r.byName, 0) << c.what;
        ASSERT_EQ(r.byFile, 0) << c.what;
        ASSERT_EQ(r.byBuffer, 0) << c.what;
        for (CPictra &img : imgs) EXPECT_EQ(testutil::Pixels(img), c.pixels) << c.what;
    }
}

// At width 8 a stored row is as long as a row of the file, with no padding between. The samples
// run from 0 to 7 x 23 = 161 without wrapping, so each byte is distinct and a misplaced row or
// column shows.
TEST(Pgm, WidthMultipleOfFourMatchesRowCopy) {
    Bytes samples(8 * 3);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<unsigned char>(7 * i);
    CPictra img;
    Bytes b = Cat(Text("P5\n8 3\n255\n"), samples);
    ASSERT_EQ(img.fnPIC_LoadPGMFromBuffer(b.data(), static_cast<int>(b.size())), 0);
    EXPECT_EQ(img.m_nAlignedWidth, 8);
    std::vector<unsigned> want(samples.begin(), samples.end());
    EXPECT_EQ(testutil::Pixels(img), want);
}

// A maxval of 15 gives 15 + 1 = 16 levels and a palette of 16 entries, but the picture stays at 8
// bits with one byte per sample. It is not packed to 4 bits, and neither samples nor palette are
// stretched to 255.
TEST(Pgm, MaxvalBelow255KeepsOneBytePerSample) {
    CPictra img;
    Bytes b = Cat(Text("P5\n3 2\n15\n"), Bytes{0, 5, 15, 1, 2, 3});
    ASSERT_EQ(img.fnPIC_LoadPGMFromBuffer(b.data(), static_cast<int>(b.size())), 0);
    EXPECT_EQ(img.fnPIC_GetColorDepth(), 8);
    EXPECT_EQ(img.m_nLevels, 16);
    EXPECT_EQ(img.fnPIC_GetColorsUsed(), 16);
    EXPECT_EQ(img.m_nAlignedWidth, 4);
    EXPECT_EQ(img.fnPIC_GetBitmapSize(), 8);
    // The pixels start right after the short palette, 16 x 4 = 64 bytes past the 40-byte header.
    // Code that assumes an offset of 1064 for every 8-bit image would read in the wrong place
    // here.
    EXPECT_EQ(img.m_pBits - img.m_pDIB, 40 + 64);
    EXPECT_EQ(testutil::Pixels(img), (std::vector<unsigned>{0, 5, 15, 1, 2, 3}));
    EXPECT_EQ(img.m_pPalette[15].rgbRed, 15);
    // Copies and BMP files keep the short palette.
    CPictra copy = img;
    EXPECT_EQ(Dib(copy), Dib(img));
}

// Saves a picture with 16 palette entries and one with 256 (1248 bytes load as 32 x 39), loads
// each again and compares the DIB bytes. The palette count must survive the file, or the first
// picture would come back with its pixels at another offset. Both use the same path, so the second
// save replaces the first file.
TEST(Pgm, RawAndPgmImagesRoundTripThroughBmp) {
    TempDir dir;
    Bytes pgm = Cat(Text("P5\n3 2\n15\n"), Bytes{0, 5, 15, 1, 2, 3});
    Bytes raw = Ramp(1248);
    CPictra fromPgm, fromRaw;
    ASSERT_EQ(fromPgm.fnPIC_LoadPGMFromBuffer(pgm.data(), static_cast<int>(pgm.size())), 0);
    ASSERT_EQ(fromRaw.fnPIC_LoadRAWFromBuffer(raw.data(), static_cast<int>(raw.size())), 0);
    for (CPictra *img : {&fromPgm, &fromRaw}) {
        const std::string path = dir / "x.bmp";
        ASSERT_EQ(img->fnPIC_SaveBMP(CString(path.c_str())), 0);
        CPictra back;
        ASSERT_EQ(back.fnPIC_LoadBMP(CString(path.c_str())), 0);
        EXPECT_EQ(Dib(back), Dib(*img));
    }
}

// Fixes which code each kind of refusal gives and that the image stays unchanged. Missing magic is
// 2 from the file readers and 1 from the buffer reader; a broken or unfinished header is 3, a
// maxval outside 1 to 255 is 4, too few pixels is 5, and a zero or too large size is 6. Callers
// may tell these apart, so changing a code changes behaviour.
TEST(Pgm, RefusalsLeaveTheImageAlone) {
    struct Case {
        const char *what;
        Bytes bytes;
        int byName, byFile, byBuffer;
    };
    // 40000 x 40000 is 1,600,000,000 bytes, still under the cap of 2,147,482,583, so the refusal
    // is for missing pixels (5). 100000 x 100000 lies above the cap and gives 6 although its
    // pixels are missing too, so the size is judged first. The 23-digit width must also give 6 and
    // not wrap to a small number.
    const Bytes big = Text("P5\n40000 40000\n255\n");
    const Case cases[] = {
        {"P2", Cat(Text("P2\n3 2\n255\n"), Text("10 20 30 40 50 60\n")), 2, 2, 1},
        {"empty", Bytes{}, 2, 2, 1},
        {"no P", Text("hello"), 2, 2, 1},
        {"ends after the P", Text("P"), 2, 2, 1},
        {"ends after the magic", Text("P5"), 3, 3, 3},
        {"ends in the comment", Text("P5\n# no end"), 3, 3, 3},
        {"ends in the width", Text("P5\n3"), 3, 3, 3},
        {"ends before maxval's LF", Text("P5\n3 2\n255"), 3, 3, 3},
        {"letter in the width", Cat(Text("P5\n3x 2\n255\n"), kSamples), 3, 3, 3},
        {"sign in the height", Cat(Text("P5\n3 -2\n255\n"), kSamples), 3, 3, 3},
        {"letter in maxval", Cat(Text("P5\n3 2\n25x\n"), kSamples), 3, 3, 3},
        {"comment right after maxval", Cat(Text("P5\n3 2\n255#c\n"), kSamples), 3, 3, 3},
        {"maxval 0", Cat(Text("P5\n3 2\n0\n"), kSamples), 4, 4, 4},
        {"maxval 256", Cat(Text("P5\n3 2\n256\n"), kSamples), 4, 4, 4},
        {"16-bit samples", Cat(Text("P5\n3 2\n65535\n"), Cat(kSamples, kSamples)), 4, 4, 4},
        {"pixels cut short", Cat(Text("P5\n3 2\n255\n"), Bytes{1, 2, 3, 4, 5}), 5, 5, 5},
        {"no pixels", Text("P5\n3 2\n255\n"), 5, 5, 5},
        {"1.6 GB claimed, 6 bytes there", Cat(big, kSamples), 5, 5, 5},
        {"width 0", Cat(Text("P5\n0 2\n255\n"), kSamples), 6, 6, 6},
        {"height 0", Cat(Text("P5\n3 0\n255\n"), kSamples), 6, 6, 6},
        {"too large", Cat(Text("P5\n100000 100000\n255\n"), kSamples), 6, 6, 6},
        {"absurd width", Cat(Text("P5\n99999999999999999999999 1\n255\n"), kSamples), 6, 6, 6},
    };
    for (const Case &c : cases) {
        CPictra imgs[3] = {Before(), Before(), Before()};
        // The snapshots must be taken before the load. Each image has its own, because the three
        // readers can fail at different points.
        Snapshot s0(imgs[0]), s1(imgs[1]), s2(imgs[2]);
        PgmResult r = LoadPgmAllWays(c.bytes, imgs);
        EXPECT_EQ(r.byName, c.byName) << c.what;
        EXPECT_EQ(r.byFile, c.byFile) << c.what;
        EXPECT_EQ(r.byBuffer, c.byBuffer) << c.what;
        EXPECT_TRUE(s0.Same(imgs[0])) << c.what;
        EXPECT_TRUE(s1.Same(imgs[1])) << c.what;
        EXPECT_TRUE(s2.Same(imgs[2])) << c.what;
    }
    CPictra img = Before();
    Snapshot s(img);
    // A path that cannot be opened gives 1, a code the table above does not show for the file
    // readers.
    EXPECT_EQ(img.fnPIC_LoadPGM(CString("/nonexistent/x.pgm")), 1);
    EXPECT_EQ(img.fnPIC_LoadPGMFromBuffer(nullptr, 10), 1);
    EXPECT_TRUE(s.Same(img));
}

// The whole input is 18 header bytes and 6 samples. The prefix of 23 bytes is the telling one: it
// ends with CR LF and five samples, and if the CR alone ended the header, the LF and those five
// would pass for a full picture. It is refused because CR LF counts as one line end.
TEST(Pgm, EveryTruncationIsRefused) {
    const Bytes whole = Cat(Text("P5\n# c\r\n3 2\r\n255\r\n"), kSamples);
    for (size_t n = 0; n < whole.size(); ++n) {
        CPictra img = Before();
        Snapshot s(img);
        // The buffer reader honours its length even when more bytes follow.
        Bytes b = whole;
        EXPECT_NE(img.fnPIC_LoadPGMFromBuffer(b.data(), static_cast<int>(n)), 0) << n;
        EXPECT_TRUE(s.Same(img)) << n;
    }
}

// Two pictures lie one after the other in one file. The first load must leave the position at its
// end, 11 header bytes + 6 samples = 17, because the second load starts reading where the first
// stopped. A reader that buffers ahead without seeking back would break this.
TEST(Pgm, FileReaderStopsRightAfterThePixels) {
    TempDir dir;
    const std::string path = dir / "two.pgm";
    WriteFile(path, Cat(Cat(Text("P5\n3 2\n255\n"), kSamples), Cat(Text("P5 1 1 255\n"), Bytes{99})));
    CFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeRead));
    CPictra a, b;
    ASSERT_EQ(a.fnPIC_LoadPGM(&f), 0);
    EXPECT_EQ(f.GetPosition(), 17u);
    ASSERT_EQ(b.fnPIC_LoadPGM(&f), 0);
    EXPECT_EQ(b.fnPIC_GetPixel(0, 0), 99u);
    EXPECT_EQ(a.fnPIC_GetPixel(2, 1), 60u);
}

// ---- RAW --------------------------------------------------------------------


TEST(Raw, SizeTableOfTheBufferReader) {
    // The buffer reader is given no size, so it finds width and height from the length alone. 1248
    // and 10304 are the lengths whose pictures are not square, where swapped width and height
    // would show.
    const struct {
        int length, width, height;
    } table[] = {{1024, 32, 32},     {1248, 32, 39},     {4096, 64, 64},    {10304, 92, 112},
                 {16384, 128, 128}, {65536, 256, 256}, {262144, 512, 512}};
    for (auto t : table) {
        Bytes b = Ramp(static_cast<size_t>(t.length));
        CPictra img;
        ASSERT_EQ(img.fnPIC_LoadRAWFromBuffer(b.data(), t.length), 0) << t.length;
        EXPECT_EQ(img.fnPIC_GetColumns(), t.width);
        EXPECT_EQ(img.fnPIC_GetRows(), t.height);
        EXPECT_EQ(img.fnPIC_GetBitmapSize(), t.length);
        EXPECT_EQ(img.m_nAlignedWidth, t.width);
        EXPECT_EQ(img.m_nLevels, 256);
        EXPECT_EQ(img.m_pBits - img.m_pDIB, 1064);
        EXPECT_EQ(img.m_strFileName, "SIN_NOMBRE.RAW");
        BITMAPINFOHEADER h = img.fnPIC_GetBitmapInfoHeader();
        EXPECT_EQ(h.biClrUsed, 256u);
        EXPECT_EQ(h.biClrImportant, 256u);
        EXPECT_EQ(h.biPlanes, 1);
        // Byte k x width + x is column x of picture row k.
        EXPECT_EQ(img.fnPIC_GetPixel(0, 0), b[0]);
        EXPECT_EQ(img.fnPIC_GetPixel(5, 1), b[static_cast<size_t>(t.width) + 5]);
        EXPECT_EQ(img.fnPIC_GetPixel(t.width - 1, t.height - 1), b.back());
    }
    for (int length : {0, 1000, 1023, 1025, 262145, -1024}) {
        // The buffer holds 2000 bytes while one of the lengths is 262145, so the length has to be
        // refused before a byte beyond the buffer is read. 1023 and 1025 sit on either side of a
        // table entry, and -1024 is one with its sign turned.
        Bytes b(2000, 1);
        CPictra img = Before();
        Snapshot s(img);
        EXPECT_EQ(img.fnPIC_LoadRAWFromBuffer(b.data(), length), 1) << length;
        EXPECT_TRUE(s.Same(img));
    }
    CPictra img;
    EXPECT_EQ(img.fnPIC_LoadRAWFromBuffer(nullptr, 1024), 1);
}

// Loads one file of 65536 bytes by the size table and by explicit sizes, then goes through the
// refusals: 1 when the file cannot be opened, 2 when its length does not fit, 3 when a side is not
// positive.
TEST(Raw, FileReadersWithAndWithoutSize) {
    TempDir dir;
    const std::string path = dir / "pic.raw";
    const Bytes bytes = Ramp(65536);
    WriteFile(path, bytes);
    CPictra img;
    ASSERT_EQ(img.fnPIC_LoadRAW(CString(path.c_str())), 0);
    EXPECT_EQ(img.fnPIC_GetColumns(), 256);
    EXPECT_EQ(img.m_strFileName, "pic.raw");
    // 128 x 512 is 65536 as well, so an explicit size takes precedence over the 256 x 256 the
    // table would give.
    ASSERT_EQ(img.fnPIC_LoadRAW(CString(path.c_str()), 128, 512), 0);
    EXPECT_EQ(img.fnPIC_GetColumns(), 128);
    EXPECT_EQ(img.fnPIC_GetRows(), 512);
    EXPECT_EQ(img.fnPIC_GetPixel(3, 2), bytes[2 * 128 + 3]);

    // A refused file leaves the image and its name as they were.
    CPictra other = Before();
    Snapshot s(other);
    EXPECT_EQ(other.fnPIC_LoadRAW(CString(path.c_str()), 100, 100), 2);
    // -256 x -256 is 65536, exactly the file's length, so comparing the product alone would accept
    // it. The 3 shows that the signs are tested separately.
    EXPECT_EQ(other.fnPIC_LoadRAW(CString(path.c_str()), -256, -256), 3);
    EXPECT_EQ(other.fnPIC_LoadRAW(CString(path.c_str()), 0, 0), 3);
    EXPECT_EQ(other.fnPIC_LoadRAW(CString((dir / "missing.raw").c_str())), 1);
    EXPECT_EQ(other.fnPIC_LoadRAW(CString((dir / "missing.raw").c_str()), 4, 4), 1);
    WriteFile(dir / "odd.raw", Ramp(1000));
    EXPECT_EQ(other.fnPIC_LoadRAW(CString((dir / "odd.raw").c_str())), 2);
    CFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeRead));
    // The file's length still says 65536, but from position 10 only 65526 bytes can be read. The
    // short read must be noticed before the image is replaced.
    f.Seek(10, CFile::begin);  // past its start: fewer bytes than the length says
    EXPECT_EQ(other.fnPIC_LoadRAW(&f), 2);
    EXPECT_EQ(other.fnPIC_LoadRAW(static_cast<CFile *>(nullptr)), 2);
    EXPECT_TRUE(s.Same(other));

    // The reader starts at the current position of the file, so it has to be put back to the start
    // for the load to find all 65536 bytes.
    f.Seek(0, CFile::begin);
    ASSERT_EQ(other.fnPIC_LoadRAW(&f, 512, 128), 0);
    EXPECT_EQ(other.fnPIC_GetRows(), 128);
    EXPECT_EQ(other.m_strFileName, "pic.raw");
}

// The file has no padding but the image does: 10 samples are stored in rows of 12, giving 36 bytes
// for the file's 30. Storage runs bottom up, so picture row 0 starts at 2 x 12 = 24, and the two
// bytes after each row's samples must be zero.
TEST(Raw, PaddedRowsOfAThirtyByteFile) {
    TempDir dir;
    Bytes bytes = Ramp(30);
    WriteFile(dir / "a.raw", bytes);
    CPictra img;
    ASSERT_EQ(img.fnPIC_LoadRAW(CString((dir / "a.raw").c_str()), 10, 3), 0);
    EXPECT_EQ(img.m_nAlignedWidth, 12);
    EXPECT_EQ(img.fnPIC_GetBitmapSize(), 36);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(img.m_pBits[12 * r + 10], 0);
        EXPECT_EQ(img.m_pBits[12 * r + 11], 0);
    }
    // The file's first 10 bytes are picture row 0, storage row 2.
    EXPECT_EQ(Bytes(img.m_pBits + 24, img.m_pBits + 34), Bytes(bytes.begin(), bytes.begin() + 10));
}

// The writer puts out the picture's top row first and drops the padding, so a 10 x 3 image becomes
// 30 bytes and not 36. Dib is compared before and after because saving must not alter the image.
TEST(Raw, WriterRoundTrips) {
    TempDir dir;
    for (int width : {10, 32}) {
        CPictra img = testutil::Random(width, width == 10 ? 3 : 32, 8, 4);
        const Bytes before = Dib(img);
        const std::string path = dir / "out.raw";
        ASSERT_EQ(img.fnPIC_SaveRAW(CString(path.c_str())), 0);
        Bytes file = ReadFile(path);
        ASSERT_EQ(file.size(), width == 10 ? 30u : 1024u);
        std::vector<unsigned> pixels = testutil::Pixels(img);
        EXPECT_EQ(std::vector<unsigned>(file.begin(), file.end()), pixels);
        EXPECT_EQ(Dib(img), before);
        CPictra back;
        // 30 bytes is no length of the size table, so that file needs its size given; 1024 is in
        // the table and loads as 32 x 32 without one.
        ASSERT_EQ(width == 10 ? back.fnPIC_LoadRAW(CString(path.c_str()), 10, 3) : back.fnPIC_LoadRAW(CString(path.c_str())), 0);
        EXPECT_EQ(testutil::Pixels(back), pixels);
    }
}

// An 8-bit image is written in one of two ways depending on its palette. If the entries are grey,
// the pixel indices go out unchanged; if they have colour, the grey level of each pixel goes out
// and the image itself must stay in colour.
TEST(Raw, WriterGreyPaletteWritesIndicesColourIsConverted) {
    TempDir dir;
    const std::string path = dir / "out.raw";
    // Grey but reversed: the indices are written, not the grey levels.
    std::vector<RGBQUAD> reversed(256);
    for (int i = 0; i < 256; ++i) reversed[i] = RGBQUAD{BYTE(255 - i), BYTE(255 - i), BYTE(255 - i), 0};
    CPictra grey = testutil::Make(4, 2, 8, [](int x, int y) { return unsigned(x + 4 * y); }, reversed.data());
    ASSERT_EQ(grey.fnPIC_SaveRAW(CString(path.c_str())), 0);
    // Index 0 stands for level 255 in this palette, yet the file holds 0. Mapping the pixels
    // through the palette would give 255, 254, 253 and so on instead.
    EXPECT_EQ(ReadFile(path), (Bytes{0, 1, 2, 3, 4, 5, 6, 7}));

    // Colour: the file holds the grey levels; the object keeps its colours.
    std::vector<RGBQUAD> colours(256);
    for (int i = 0; i < 256; ++i) colours[i] = RGBQUAD{0, 0, BYTE(i), 0};  // pure reds
    CPictra colour = testutil::Make(4, 2, 8, [](int x, int) { return unsigned(x * 85); }, colours.data());
    colour.m_strFileName = "colour.bmp";
    Snapshot s(colour);
    ASSERT_EQ(colour.fnPIC_SaveRAW(CString(path.c_str())), 0);
    EXPECT_TRUE(s.Same(colour));
    CPictra expect = colour;
    // Converts a copy, so that the expected bytes come from the class's own grey conversion and
    // colour stays available for the snapshot check.
    expect.fnPIC_ColorToGray(0);
    std::vector<unsigned> want = testutil::Pixels(expect);
    Bytes file = ReadFile(path);
    EXPECT_EQ(std::vector<unsigned>(file.begin(), file.end()), want);
    EXPECT_EQ(file[1], 25);  // red 85 x 0.299
}

// Depths other than 8 are written as one grey byte per pixel, whatever the packing in memory.
// Afterwards the 24-bit image must still hold its red pixel.
TEST(Raw, WriterOtherDepthsWriteGreyLevels) {
    TempDir dir;
    const std::string path = dir / "out.raw";
    CPictra c24(nullptr, nullptr, 3, 1, 24);
    c24.fnPIC_SetPixel(0, 0, 0xFF0000);  // red
    c24.fnPIC_SetPixel(1, 0, 0x808080);  // grey 128
    c24.fnPIC_SetPixel(2, 0, 0xFFFFFF);
    ASSERT_EQ(c24.fnPIC_SaveRAW(CString(path.c_str())), 0);
    // Red gives 255 x 0.299 = 76.2, cut to 76. If the pixel value's bytes were taken in the other
    // order, the first pixel would count as blue and give 255 x 0.114 = 29.
    EXPECT_EQ(ReadFile(path), (Bytes{76, 128, 255}));
    EXPECT_EQ(c24.fnPIC_GetPixel(0, 0), 0xFF0000u);

    std::vector<RGBQUAD> bw = testutil::GreyRamp(1);
    CPictra c1 = testutil::Make(9, 2, 1, [](int x, int y) { return unsigned((x + y) & 1); }, bw.data());
    ASSERT_EQ(c1.fnPIC_SaveRAW(CString(path.c_str())), 0);
    Bytes f1 = ReadFile(path);
    ASSERT_EQ(f1.size(), 18u);
    EXPECT_EQ(f1[0], 0);
    EXPECT_EQ(f1[1], 255);
    // Byte 9 is the first pixel of row 1, where (0 + 1) & 1 is 1, so white. It would be elsewhere
    // if the padding bits of the 9-pixel row were written too.
    EXPECT_EQ(f1[9], 255);

    std::vector<RGBQUAD> g4 = testutil::GreyRamp(4);
    CPictra c4 = testutil::Make(5, 1, 4, [](int x, int) { return unsigned(x * 3); }, g4.data());
    ASSERT_EQ(c4.fnPIC_SaveRAW(CString(path.c_str())), 0);
    // A 4-bit grey ramp steps by 17, so the indices 0, 3, 6, 9 and 12 become 0, 51, 102, 153 and
    // 204.
    EXPECT_EQ(ReadFile(path), (Bytes{0, 51, 102, 153, 204}));

    CPictra none(nullptr, nullptr, 3, 3, 32);
    EXPECT_EQ(none.fnPIC_SaveRAW(CString(path.c_str())), 1);
    CFile f;
    // f was not opened, so the 1 has to come from the test of the depth and not from an attempt to
    // write.
    EXPECT_EQ(none.fnPIC_SaveRAW(&f), 1);
    EXPECT_EQ(c4.fnPIC_SaveRAW(CString("/nonexistent/dir/x.raw")), 1);
}

TEST(Raw, WriterRowsMatchThePerPixelLuminance) {
    TempDir dir;
    const std::string path = dir / "out.raw";
    // The weights are float constants widened to double, and the sum is cut, not rounded. As
    // floats they add up to slightly more than 1, so a grey of 128 stays 128 after the cut. Other
    // constants or another rounding can shift a level by one and break the byte comparison below.
    auto level = [](const RGBQUAD &q) {
        return static_cast<unsigned char>(static_cast<int>(q.rgbBlue * double(0.114f) + q.rgbGreen * double(0.587f) +
                                                           q.rgbRed * double(0.299f)));
    };
    // At width 37 a 1-bit row ends 5 pixels into a byte and a 4-bit row ends in half a byte, so
    // the writer's handling of a row's tail is covered. The 24-bit image has no palette to set.
    for (int bits : {1, 4, 24}) {
        CPictra img = testutil::Random(37, 9, bits, 11);
        if (bits != 24) {
            std::vector<RGBQUAD> pal(1u << bits);
            for (size_t i = 0; i < pal.size(); ++i) pal[i] = RGBQUAD{BYTE(i * 40 + 3), BYTE(250 - i * 9), BYTE(i * 77), 0};
            img.fnPIC_SetPalette(pal.data());
        }
        // The colours for 16 entries are set before the count is lowered, so a writer that ignores
        // biClrUsed would find real colours behind indices 5 to 15 and differ from the expected
        // black.
        if (bits == 4) img.m_pBIH->biClrUsed = 5;  // indices 5 .. 15 have no entry: black
        ASSERT_EQ(img.fnPIC_SaveRAW(CString(path.c_str())), 0);
        Bytes want;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 37; ++x) {
                RGBQUAD q{};
                img.fnPIC_GetRGBPixel(x, y, &q);
                want.push_back(level(q));
            }
        EXPECT_EQ(ReadFile(path), want) << bits;
    }
}

// Runs both ways of writing 8-bit images into a device that is always full: the colour image needs
// a grey conversion, the grey one has its indices written. In either case the failure must come
// out as CFileException with the image unchanged, so a conversion must not be left behind when the
// write throws.
TEST(Raw, WriterLeavesTheImageWholeWhenTheFileFails) {
    // /dev/full takes the open but refuses every byte.
    if (!testutil::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::vector<RGBQUAD> colours(256);
    for (int i = 0; i < 256; ++i) colours[i] = RGBQUAD{BYTE(i), 0, 0, 0};
    CPictra img = testutil::Random(33, 5, 8, 2);
    img.fnPIC_SetPalette(colours.data());
    Snapshot s(img);
    EXPECT_THROW(img.fnPIC_SaveRAW(CString("/dev/full")), CFileException);
    EXPECT_TRUE(s.Same(img));
    CPictra grey = testutil::Random(32, 4, 8, 2);
    Snapshot g(grey);
    EXPECT_THROW(grey.fnPIC_SaveRAW(CString("/dev/full")), CFileException);
    EXPECT_TRUE(g.Same(grey));
}

// ---- palette files ----------------------------------------------------------

namespace {
// Builds the expected palette file: magic, version and count, then one line of three equal numbers
// per entry, each line ended by CR LF. For n = 16 the three header lines take 10 + 6 + 4 = 20
// characters and the first entry 7 more; the substr offsets in later tests rely on that.
std::string GreyPaletteText(int n, int step) {
    std::string s = "JASC-PAL\r\n0100\r\n" + std::to_string(n) + "\r\n";
    for (int i = 0; i < n; ++i) {
        std::string v = std::to_string(i * step);
        s += v + " " + v + " " + v + "\r\n";
    }
    return s;
}
std::vector<RGBQUAD> PaletteOf(CPictra &img) {
    // fnPIC_GetPaletteSize counts bytes, and an entry has 4, so a 4-bit image with 64 bytes gives
    // 16 entries.
    std::vector<RGBQUAD> p(static_cast<size_t>(img.fnPIC_GetPaletteSize() / 4));
    img.fnPIC_GetPalette(p.data());
    return p;
}
// Compares all four bytes, rgbReserved included, so the tests also see whether a load cleared that
// byte or left it alone.
bool operator==(const RGBQUAD &a, const RGBQUAD &b) { return std::memcmp(&a, &b, 4) == 0; }
}  // namespace

// Compares saved palettes with the expected text as a whole. For 256 entries the header takes 21
// bytes, the numbers 3 x 658 digits and the separators 4 x 256, which makes 3019. Saving a palette
// must not rename the image.
TEST(Palette, FilesByteForByte) {
    TempDir dir;
    CPictra img;
    ASSERT_EQ(img.fnPIC_SavePalette(CString((dir / "grey.pal").c_str())), 0);
    Bytes f = ReadFile(dir / "grey.pal");
    EXPECT_EQ(f.size(), 3019u);
    EXPECT_EQ(std::string(f.begin(), f.end()), GreyPaletteText(256, 1));

    CPictra four(nullptr, nullptr, 3, 3, 4);  // entries 0 .. 15
    ASSERT_EQ(four.fnPIC_SavePalette(CString((dir / "four.pal").c_str())), 0);
    f = ReadFile(dir / "four.pal");
    EXPECT_EQ(f.size(), 150u);
    EXPECT_EQ(std::string(f.begin(), f.end()), GreyPaletteText(16, 1));

    // RGBQUAD lists blue, green, red and reserved, while a line of the file is red, green, blue.
    // This entry must therefore read "10 200 3", and the 77 does not appear.
    four.m_pPalette[2] = RGBQUAD{3, 200, 10, 77};
    ASSERT_EQ(four.fnPIC_SavePalette(CString((dir / "four.pal").c_str())), 0);
    f = ReadFile(dir / "four.pal");
    EXPECT_NE(std::string(f.begin(), f.end()).find("\r\n1 1 1\r\n10 200 3\r\n3 3 3\r\n"), std::string::npos);
    EXPECT_EQ(img.m_strFileName, "SIN_NOMBRE.RAW");
}

// The old entries hold 5 in the reserved byte and the file has no such number, so the zeros found
// afterwards were set by the load. The pixel rows must stay byte for byte as they were.
TEST(Palette, LoadInstallsEntriesWithReservedZero) {
    TempDir dir;
    const std::string path = dir / "grey.pal";
    CPictra grey;
    ASSERT_EQ(grey.fnPIC_SavePalette(CString(path.c_str())), 0);
    std::vector<RGBQUAD> colours(256);
    for (int i = 0; i < 256; ++i) colours[i] = RGBQUAD{BYTE(i), BYTE(i / 2), 9, 5};
    CPictra img = testutil::Random(7, 3, 8, 1);
    img.fnPIC_SetPalette(colours.data());
    const Bytes rows(img.m_pBits, img.m_pBits + img.fnPIC_GetBitmapSize());
    ASSERT_EQ(img.fnPIC_LoadPalette(CString(path.c_str())), 0);
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(img.m_pPalette[i] == (RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0})) << i;
    EXPECT_EQ(Bytes(img.m_pBits, img.m_pBits + img.fnPIC_GetBitmapSize()), rows);

    // Numbers as the reader takes them: "1a" is 10 + 'a' - 48 = 59; 300 keeps its low 8 bits.
    WriteFile(dir / "odd.pal", Text("JASC-PAL\r\n0100\r\n16\r\n1a 300 7\r\n" + GreyPaletteText(16, 1).substr(27)));
    CPictra four(nullptr, nullptr, 2, 2, 4);
    ASSERT_EQ(four.fnPIC_LoadPalette(CString((dir / "odd.pal").c_str())), 0);
    EXPECT_TRUE(four.m_pPalette[0] == (RGBQUAD{7, 44, 59, 0}));
    EXPECT_TRUE(four.m_pPalette[15] == (RGBQUAD{15, 15, 15, 0}));
}

// The file's count and the image's may differ: the smaller of the two is installed, from entry 0
// on. The files use different steps, so entry 15 tells them apart: 15 x 17 = 255 in one and 15 in
// the other.
TEST(Palette, CountsAgainstTheImage) {
    TempDir dir;
    WriteFile(dir / "16.pal", Text(GreyPaletteText(16, 17)));
    WriteFile(dir / "256.pal", Text(GreyPaletteText(256, 1)));
    // 16 entries into an 8-bit image: the first 16 change, the rest stay.
    std::vector<RGBQUAD> colours(256, RGBQUAD{1, 2, 3, 4});
    CPictra eight = testutil::Random(3, 3, 8, 1);
    eight.fnPIC_SetPalette(colours.data());
    ASSERT_EQ(eight.fnPIC_LoadPalette(CString((dir / "16.pal").c_str())), 0);
    std::vector<RGBQUAD> p = PaletteOf(eight);
    EXPECT_TRUE(p[15] == (RGBQUAD{255, 255, 255, 0}));
    EXPECT_TRUE(p[16] == (RGBQUAD{1, 2, 3, 4}));
    EXPECT_TRUE(p[255] == (RGBQUAD{1, 2, 3, 4}));
    // 256 entries into a 4-bit image: the first 16.
    CPictra four(nullptr, nullptr, 3, 3, 4);
    ASSERT_EQ(four.fnPIC_LoadPalette(CString((dir / "256.pal").c_str())), 0);
    p = PaletteOf(four);
    ASSERT_EQ(p.size(), 16u);
    EXPECT_TRUE(p[15] == (RGBQUAD{15, 15, 15, 0}));
}

// Saving must go by the number of entries the image has and not by its depth, or it would run past
// the 16 entries into the pixels. The saved file must then load back into the same image.
TEST(Palette, ShortPaletteWritesTheEntriesItHas) {
    // A PGM with maxval 15 is 8-bit with 16 entries.
    CPictra img;
    Bytes b = Cat(Text("P5\n3 2\n15\n"), kSamples);
    ASSERT_EQ(img.fnPIC_LoadPGMFromBuffer(b.data(), static_cast<int>(b.size())), 0);
    TempDir dir;
    ASSERT_EQ(img.fnPIC_SavePalette(CString((dir / "s.pal").c_str())), 0);
    Bytes f = ReadFile(dir / "s.pal");
    EXPECT_EQ(std::string(f.begin(), f.end()), GreyPaletteText(16, 1));
    ASSERT_EQ(img.fnPIC_LoadPalette(CString((dir / "s.pal").c_str())), 0);
}

// The codes in order of the tests behind them: 1 for a depth without a usable palette, 2 for a
// file that cannot be opened, 3 for contents that are not a whole palette. The image must be
// unchanged after a 3, so entries may be installed only once the last line has been read to its
// LF.
TEST(Palette, Refusals) {
    TempDir dir;
    const std::string good = GreyPaletteText(16, 1);
    WriteFile(dir / "good.pal", Text(good));
    const struct {
        const char *what;
        std::string text;
    } bad[] = {
        {"lower-case magic", "jasc-pal" + good.substr(8)},
        {"count 255", "JASC-PAL\r\n0100\r\n255\r\n" + good.substr(20)},
        {"count 0", "JASC-PAL\r\n0100\r\n0\r\n"},
        {"empty", ""},
        {"16 entries announced, 15 there", good.substr(0, good.size() - 8)},
        {"last LF missing", good.substr(0, good.size() - 1)},
        {"no version line end", "JASC-PAL\r\n0100"},
    };
    // The last line, "15 15 15" with CR LF, has 10 characters. Cutting 8 leaves fifteen whole
    // entries and the start of the sixteenth, which must not be taken for a full one.
    for (const auto &c : bad) {
        WriteFile(dir / "bad.pal", Text(c.text));
        CPictra img = testutil::Random(3, 3, 4, 1);
        Snapshot s(img);
        EXPECT_EQ(img.fnPIC_LoadPalette(CString((dir / "bad.pal").c_str())), 3) << c.what;
        EXPECT_TRUE(s.Same(img)) << c.what;
    }
    // Every truncation of a good file stops at its end with 3.
    for (size_t n = 0; n < good.size(); ++n) {
        WriteFile(dir / "cut.pal", Text(good.substr(0, n)));
        CPictra img = testutil::Random(3, 3, 4, 1);
        Snapshot s(img);
        ASSERT_EQ(img.fnPIC_LoadPalette(CString((dir / "cut.pal").c_str())), 3) << n;
        ASSERT_TRUE(s.Same(img)) << n;
    }
    // The bit count is tested before the file is opened.
    for (int bits : {1, 24}) {
        CPictra img(nullptr, nullptr, 2, 2, bits);
        EXPECT_EQ(img.fnPIC_SavePalette(CString((dir / "x.pal").c_str())), 1);
        // missing.pal does not exist, so opening it first would give 2. Expecting 1 fixes the
        // order of the two tests.
        EXPECT_EQ(img.fnPIC_LoadPalette(CString((dir / "missing.pal").c_str())), 1);
        EXPECT_EQ(img.fnPIC_LoadPalette(CString((dir / "good.pal").c_str())), 1);
    }
    // The refused saves must not have created the file, which would happen if it were opened
    // before the depth is tested.
    EXPECT_FALSE(testutil::Exists(dir / "x.pal"));
    CPictra none(nullptr, nullptr, 2, 2, 16);
    EXPECT_EQ(none.fnPIC_SavePalette(CString((dir / "x.pal").c_str())), 1);
    CPictra img;
    EXPECT_EQ(img.fnPIC_SavePalette(CString("/nonexistent/dir/x.pal")), 2);
    EXPECT_EQ(img.fnPIC_LoadPalette(CString((dir / "missing.pal").c_str())), 2);
}

// ---- BMP: hostile files ---------------------------------------------------------

namespace {
// Saves to a temporary file and returns its bytes, which gives the tests below a well-formed BMP
// to cut short or alter.
Bytes BmpOf(CPictra &img) {
    TempDir dir;
    img.fnPIC_SaveBMP(CString((dir / "x.bmp").c_str()));
    return ReadFile(dir / "x.bmp");
}

using bmpfile::Put32;

// A loaded image must be whole: every pixel readable, a save possible.
void ExerciseLoaded(CPictra &img) {
    // The values read are not compared; the loop reads each pixel through its palette and saves
    // the image, so that a size, palette or row offset that does not match the block shows as a
    // crash or under the sanitizers.
    for (int y = 0; y < img.fnPIC_GetRows(); ++y)
        for (int x = 0; x < img.fnPIC_GetColumns(); ++x) {
            RGBQUAD q;
            img.fnPIC_GetRGBPixel(x, y, &q);
        }
    BmpOf(img);
}
}  // namespace

// Leaves open which prefixes load, but allows two outcomes: a nonzero code with the image
// unchanged, or 0 with an image that can be read and saved throughout. The four depths cover
// images with and without a palette and rows with different padding.
TEST(BmpHostile, EveryTruncationIsRefusedOrWhole) {
    for (int bits : {1, 4, 8, 24}) {
        CPictra src = testutil::Random(7, 3, bits, 3);
        const Bytes whole = BmpOf(src);
        for (size_t n = 0; n < whole.size(); ++n) {
            CPictra img = Before();
            Snapshot s(img);
            Bytes b(whole.begin(), whole.begin() + static_cast<long>(n));
            const int code = img.fnPIC_LoadBMPFromBuffer(b.empty() ? nullptr : b.data(), static_cast<int>(n));
            if (code) {
                ASSERT_TRUE(s.Same(img)) << bits << " " << n;
            } else {
                ExerciseLoaded(img);  // the rows arrived whole
            }
        }
    }
}

// Overwrites one 32-bit field of a good file at a time, at an offset counted from the start of the
// file. As with the truncations, a case may be refused or load, but must not end in between. 8 and
// 24 bits are used because the palette lies between headers and pixels in the first.
TEST(BmpHostile, HeaderFieldsOutOfRange) {
    const struct {
        const char *what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"width and height near 2^31", 18, 0x7FFFFFFF},
        {"height -2^31", 22, 0x80000000u},
        {"negative width", 18, 0xFFFFFFF9u},
        {"pixel offset beyond the file", 10, 0xFFFFFFF0u},
        {"pixel offset inside the headers", 10, 20},
        {"info header longer than the file", 14, 0x7FFFFFFF},
        {"palette longer than 256", 46, 257},
        {"palette count 2^32-1", 46, 0xFFFFFFFFu},
        {"image size 2^32-1", 34, 0xFFFFFFFFu},
    };
    for (int bits : {8, 24})
    for (const auto &c : cases) {
        CPictra src = testutil::Random(7, 3, bits, 3);
        Bytes b = BmpOf(src);
        Put32(b, c.at, c.value);
        // The cases at offset 18 put their value into the height as well. With 0x7FFFFFFF in both,
        // the size calculation is pushed far beyond 32 bits, and the "negative width" case has -7
        // for both sides.
        if (c.at == 18) Put32(b, 22, c.value);
        CPictra img = Before();
        Snapshot s(img);
        const int code = img.fnPIC_LoadBMPFromBuffer(b.data(), static_cast<int>(b.size()));
        if (code)
            EXPECT_TRUE(s.Same(img)) << bits << " " << c.what;
        else
            ExerciseLoaded(img);
    }
}

// ---- PictraDescribe: the head as the readers read it ------------------------------

// The description agrees with the reader: what it describes loads from a
// file that holds fileBytes, into a block of imageBytes; what it refuses,
// the reader refuses with the same code.
void ExpectAgrees(const Bytes &b, int readerCode, const char *what) {
    // readerCode is what the reader returned for these same bytes. Where PictraDescribe succeeds,
    // the reader may still have failed for want of pixels, so its success is compared with whether
    // b is as long as fileBytes.
    PictraDescription d;
    const int code = PictraDescribe(b.data(), b.size(), &d);
    if (code != 0) {
        EXPECT_EQ(code, readerCode) << what;
        return;
    }
    EXPECT_EQ(readerCode == 0, static_cast<int64_t>(b.size()) >= d.fileBytes) << what << ": " << d.fileBytes << " of " << b.size();
    if (readerCode) return;
    CPictra img;
    // Cut to exactly fileBytes, so the load also proves that this length is enough and not just
    // that longer input works.
    Bytes whole(b.begin(), b.begin() + static_cast<long>(d.fileBytes));
    const int again = std::string(d.format) == "BMP" ? img.fnPIC_LoadBMPFromBuffer(whole.data(), static_cast<int>(whole.size()))
                                                     : img.fnPIC_LoadPGMFromBuffer(whole.data(), static_cast<int>(whole.size()));
    ASSERT_EQ(again, 0) << what;
    EXPECT_EQ(d.width, img.fnPIC_GetColumns()) << what;
    EXPECT_EQ(d.height, img.fnPIC_GetRows()) << what;
    EXPECT_EQ(d.bits, img.fnPIC_GetColorDepth()) << what;
    EXPECT_EQ(d.imageBytes, img.fnPIC_GetDIBSize()) << what;
}

// Runs each prefix of a good file, the empty and the whole one included, through both the reader
// and PictraDescribe, then does the same with single altered header fields.
TEST(Describe, BmpHeadsAsTheReaderReadsThem) {
    for (int bits : {1, 4, 8, 24}) {
        CPictra src = testutil::Random(7, 3, bits, 3);
        const Bytes whole = BmpOf(src);
        for (size_t n = 0; n <= whole.size(); ++n) {
            Bytes b(whole.begin(), whole.begin() + static_cast<long>(n));
            CPictra img;
            const int code = img.fnPIC_LoadBMPFromBuffer(b.empty() ? nullptr : b.data(), static_cast<int>(n));
            // Without "BM" whole the head is of no format: the reader's 2 is "not a BMP".
            ExpectAgrees(b, n < 2 ? -1 : code, "a prefix");
        }
        PictraDescription d;
        // 54 bytes are the 14 of the file header and the 40 of the info header. For depths with a
        // palette, the palette is not among them, so its length has to come from the header
        // fields.
        ASSERT_EQ(PictraDescribe(whole.data(), 54, &d), 0);  // the headers alone tell the whole file
        EXPECT_EQ(d.fileBytes, static_cast<int64_t>(whole.size()));
        EXPECT_STREQ(d.format, "BMP");
    }
    const struct {
        const char *what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"width and height near 2^31", 18, 0x7FFFFFFF}, {"height -2^31", 22, 0x80000000u},
        {"negative width", 18, 0xFFFFFFF9u},           {"pixel offset beyond the file", 10, 0xFFFFFFF0u},
        {"pixel offset inside the headers", 10, 20},  {"info header longer than the file", 14, 0x7FFFFFFF},
        {"palette longer than 256", 46, 257},          {"run lengths", 30, 1},
        {"32 bits", 28, 32},                           {"top-down rows", 22, 0xFFFFFFFDu},
    };
    for (const auto &c : cases) {
        CPictra src = testutil::Random(7, 3, 8, 3);
        Bytes b = BmpOf(src);
        if (c.at == 28) {
            // The bit count is a 16-bit field at offset 28. A 32-bit write would also clear the
            // low half of the compression field at 30 and so change two things at once.
            bmpfile::Put16(b, c.at, c.value);
        } else {
            Put32(b, c.at, c.value);
        }
        if (c.at == 18) Put32(b, 22, c.value);
        CPictra img;
        ExpectAgrees(b, img.fnPIC_LoadBMPFromBuffer(b.data(), static_cast<int>(b.size())), c.what);
    }
}

// Cuts each head at every length and compares the two codes. The six pixel bytes are added only to
// the whole head, so the prefixes also cover a head that is complete or nearly so with no picture
// behind it.
TEST(Describe, PgmHeadsAsTheReaderReadsThem) {
    const Bytes pixels(6, 'x');
    const struct {
        const char *what;
        std::string head;
    } cases[] = {
        {"plain", "P5\n3 2\n255\n"},
        {"comments and blanks", "P5 # made by hand\n3\t2 # size\n15\n"},
        {"bytes before the magic", "xyP5\n3 2\n255\n"},
        {"CR LF", "P5\r\n3 2\r\n255\r\n"},
        {"16-bit", "P5\n3 2\n65535\n"},
        {"sizes beyond any picture", "P5\n99999999999 99999999999\n255\n"},
        {"no height", "P5\n3\n"},
        {"P2", "P2\n3 2\n255\n"},
    };
    for (const auto &c : cases) {
        const Bytes head = Text(c.head);
        for (size_t n = 0; n <= head.size(); ++n) {
            Bytes b(head.begin(), head.begin() + static_cast<long>(n));
            if (n == head.size()) b = Cat(b, pixels);
            CPictra img;
            const int code = img.fnPIC_LoadPGMFromBuffer(b.empty() ? nullptr : b.data(), static_cast<int>(b.size()));
            // The buffer reader's 1 is "no P5 magic", which PictraDescribe says as -1.
            ExpectAgrees(b, code == 1 ? -1 : code, c.what);
        }
    }
}

TEST(Describe, RowBytesAndTheCap) {
    const struct {
        long long width;
        int bits;
        long long bytes;
    } rows[] = {{1, 1, 4}, {32, 1, 4}, {33, 1, 8}, {3, 24, 12}, {7, 4, 4}, {9, 4, 8}, {0, 8, 0}, {5, 0, 0}, {-3, 8, 0},
                {0x7FFFFFFF, 24, 6442450944LL}, {0x7FFFFFFFFFFFFFFFLL, 24, 0x7FFFFFFFFFFFFFFFLL}};
    // A row is its bits rounded up to 32 and given in bytes: 33 x 1 bit needs two words, so 8, and
    // 3 x 24 = 72 bits needs three, so 12. A width or depth that is not positive gives 0.
    // 0x7FFFFFFF x 24 bits needs more than 32 bits to hold, and a result beyond 64 bits stays at
    // the largest value instead of wrapping.
    for (const auto &r : rows) EXPECT_EQ(PictraRowBytes(r.width, r.bits), r.bytes) << r.width << " x " << r.bits;
    // The largest picture taken, and one row more refused, at the cap.
    EXPECT_EQ(PictraMaxPixelBytes(), 0x7FFFFFFFLL - 40 - 1024);
    PictraDescription d;
    Bytes none = Text("GIF89a");
    EXPECT_EQ(PictraDescribe(none.data(), none.size(), &d), -1);
    // d was not initialised here, so the null shows that PictraDescribe sets format even when it
    // recognises nothing.
    EXPECT_EQ(d.format, nullptr);
    EXPECT_EQ(PictraDescribe(nullptr, 0, &d), -1);
}

// ---- the pictra command -----------------------------------------------------------

#ifdef PICTRA_EXE
TEST(FilesCli, RawAndPgmInputsRawOutputPaletteVerbs) {
    using testutil::RunCli;
    TempDir dir;
    const std::string raw = dir / "a.raw", pgm = dir / "a.pgm", pal = dir / "a.pal";
    WriteFile(raw, Ramp(30));
    WriteFile(pgm, Cat(Text("P5\n3 2\n255\n"), kSamples));

    // The command's arguments go through a shell, hence the quotes round the path. Pixel (9, 0) is
    // byte 9 of the file: 279 + 1 = 280, which is 24 modulo 256.
    auto r = RunCli("--size 10x3 '" + raw + "' get-pixel 9 0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(Ramp(30)[9]) + "\n");
    r = RunCli("'" + raw + "' get-rows");  // 30 bytes: no size of the table
    // The command's status 2 reports that an operation failed, with the library's own code in the
    // message; a size that cannot be parsed gives status 1 below.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("(code 2)"), std::string::npos) << r.err;
    r = RunCli("--size 10by3 '" + raw + "' get-rows");
    EXPECT_EQ(r.status, 1);
    // The second argument of RunCli supplies standard input, which "-" names as the source. Column
    // 0 of row 2 is byte 2 x 10 = 20.
    r = RunCli("- --size 10x3 get-pixel 0 2", raw);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(Ramp(30)[20]) + "\n");

    // PGM by extension and by its first bytes on standard input; info names the format.
    r = RunCli("info '" + pgm + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(PGM"), std::string::npos) << r.out;
    r = RunCli("- get-pixel 2 1", pgm);
    EXPECT_EQ(r.out, "60\n");

    // RAW output, read back.
    const std::string out = dir / "out.raw";
    r = RunCli("'" + pgm + "' -o '" + out + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    // The extension of the -o path selects RAW, and the six samples come back without the padding
    // that rows of 3 have in memory.
    EXPECT_EQ(ReadFile(out), kSamples);

    r = RunCli("'" + pgm + "' save-palette '" + pal + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(pal).size(), 3019u);
    r = RunCli("'" + pgm + "' load-palette '" + pal + "' get-palette");
    EXPECT_EQ(r.status, 0) << r.err;
    // A line of get-palette is the index, three colour levels and the reserved byte, so this is
    // the last of 256 entries.
    EXPECT_NE(r.out.find("\n255 255 255 255 0\n"), std::string::npos);
    WriteFile(dir / "bad.pal", Text("JASC-PAL\r\n0100\r\n255\r\n"));
    r = RunCli("'" + pgm + "' load-palette '" + (dir / "bad.pal") + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("load-palette"), std::string::npos);
    // Verbs run from left to right on one picture: load-raw replaces the PGM with the 10 x 3 file,
    // and save-raw writes that one out. Getting the 30 bytes back shows that the size given to
    // load-raw was used.
    r = RunCli("'" + pgm + "' load-raw '" + raw + "' 10 3 save-raw '" + out + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(out), Ramp(30));
}
#endif
