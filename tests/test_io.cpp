// The formats add-on: round trips through every format, what loading turns
// a file into, refusals that leave the image alone, and the writers' codes.
#include "HostileFiles.h"
#include "PictraIO.h"
#include "TestUtil.h"
#include "test_io_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using testutil::TempDir;
using Bytes = std::vector<unsigned char>;

namespace {

using iotest::Colours;
using iotest::Shell;

std::vector<RGBQUAD> ColourPalette(int bits) {
    std::vector<RGBQUAD> p(size_t(1) << bits);
    // The factors are odd, so the bytes wrap past 255 without repeating within 256 entries. No two
    // entries share a colour, and a wrong index always shows as a wrong colour.
    for (size_t i = 0; i < p.size(); ++i) p[i] = RGBQUAD{BYTE(i * 37), BYTE(255 - i * 11), BYTE(i * 5 + 3), 0};
    return p;
}

// The pictures every format is tried with.
struct Case {
    const char *name;
    int bits;
    bool grey;  // 8 bits with the identity grey palette, 1 bit black and white
};
// Tests pick pictures by position: 0 bw1, 1 pal1, 2 pal4, 3 grey8, 4 pal8, 5 rgb24. A new case
// goes at the end, or those tests change their meaning.
const Case kCases[] = {{"bw1", 1, true}, {"pal1", 1, false}, {"pal4", 4, false}, {"grey8", 8, true},
                       {"pal8", 8, false}, {"rgb24", 24, false}};

// At the default width of 29 a row fills its padded length at no depth: 24 bits take 87 of 88
// bytes, 8 bits 29 of 32. The palette is set after the random indices are made, and a 24-bit
// picture returns before that step.
CPictra Picture(const Case &c, int width = 29, int height = 17) {
    std::vector<RGBQUAD> pal;
    if (c.bits <= 8) pal = c.grey ? testutil::GreyRamp(c.bits) : ColourPalette(c.bits);
    if (c.bits == 24)
        return testutil::Make(width, height, 24, [](int x, int y) { return unsigned(x * 9 + (y * 13 << 8) + ((x ^ y) << 18)); });
    CPictra img = testutil::Random(width, height, c.bits, 7);
    img.fnPIC_SetPalette(pal.data());
    return img;
}

// A failed save is only recorded, not fatal, so the caller goes on with whatever is in the buffer,
// perhaps nothing. Null options ask for the defaults.
Bytes Save(const CPictra &img, const char *format, const PictraSaveOptions *o = nullptr) {
    Bytes out;
    EXPECT_EQ(PictraSaveImageToBuffer(img, format, o, out), 0) << format;
    return out;
}

int Load(CPictra &img, const Bytes &b, const PictraLoadOptions *o = nullptr) {
    return PictraLoadImageFromBufferEx(img, b.data(), b.size(), o);
}

std::vector<RGBQUAD> PaletteOf(CPictra &img) {
    // The palette size is in bytes, four to an entry. A picture without a palette gives an empty
    // vector and skips the copy.
    std::vector<RGBQUAD> p(size_t(img.fnPIC_GetPaletteSize() / 4));
    if (!p.empty()) img.fnPIC_GetPalette(p.data());
    return p;
}

bool SamePalette(const std::vector<RGBQUAD> &a, const std::vector<RGBQUAD> &b) {
    // The empty check keeps memcmp from being handed null pointers. The fourth byte of each entry
    // is compared too, not just the colour.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), 4 * a.size()) == 0);
}

bool Have(const char *program) {
    // The name goes to the shell unquoted, so it has to be a plain command name.
    const std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

// ---- round trips -------------------------------------------------------------------

// Lossless formats that keep palettes give back the same depth, palette and
// indices; the others the same colours.
TEST(IoRoundTrip, LosslessFormatsKeepEveryPixel) {
    struct Format {
        const char *name;
        bool keepsPalette;
    };
    PictraSaveOptions lossless;
    // Only the WebP writer needs this: its lossy coding would change colours and break the exact
    // comparison below.
    lossless.webpLossless = true;
    for (const Format f : {Format{"png", true}, Format{"tiff", true}, Format{"bmp", true}, Format{"webp", false}}) {
        for (const Case &c : kCases) {
            SCOPED_TRACE(std::string(f.name) + " " + c.name);
            CPictra src = Picture(c);
            const Bytes file = Save(src, f.name, &lossless);
            CPictra back;
            ASSERT_EQ(Load(back, file), 0);
            EXPECT_EQ(back.fnPIC_GetColumns(), src.fnPIC_GetColumns());
            EXPECT_EQ(back.fnPIC_GetRows(), src.fnPIC_GetRows());
            // Colours are compared for every format and depth; the branches below add what the
            // format promises about depth, indices and palette.
            EXPECT_EQ(Colours(back), Colours(src));
            if (f.keepsPalette && c.bits == 4 && std::string(f.name) == "tiff") {
                // Written with a byte per index, for readers that take no 4-bit samples.
                EXPECT_EQ(back.fnPIC_GetColorDepth(), 8);
                // An 8-bit image may hold up to 256 entries, so only the first 16, the ones the
                // indices can reach, are compared with the source.
                std::vector<RGBQUAD> first = PaletteOf(back);
                first.resize(16);
                EXPECT_TRUE(SamePalette(first, PaletteOf(src)));
            } else if (f.keepsPalette) {
                EXPECT_EQ(back.fnPIC_GetColorDepth(), src.fnPIC_GetColorDepth());
                EXPECT_EQ(testutil::Pixels(back), testutil::Pixels(src));
                EXPECT_TRUE(SamePalette(PaletteOf(back), PaletteOf(src)));
            } else {
                // WebP has no palette images to give back, so even a 1-bit picture returns as 24
                // bits.
                EXPECT_EQ(back.fnPIC_GetColorDepth(), 24);
            }
        }
    }
}

TEST(IoRoundTrip, PnmKindsByDepth) {
    struct Row {
        const char *format;
        Case pic;
        int depth;  // of what comes back
    };
    // The plain "pnm" name chooses the kind by the picture: black and white gives 1 bit, grey 8,
    // and a colour palette 24. A palette picture saved as "ppm" also returns as 24 bits, so
    // colours are compared and not indices.
    const Row rows[] = {{"pbm", kCases[0], 1}, {"pgm", kCases[3], 8}, {"ppm", kCases[5], 24},
                        {"pnm", kCases[0], 1}, {"pnm", kCases[3], 8}, {"pnm", kCases[4], 24}, {"ppm", kCases[2], 24}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.format) + " " + r.pic.name);
        CPictra src = Picture(r.pic);
        CPictra back;
        ASSERT_EQ(Load(back, Save(src, r.format)), 0);
        EXPECT_EQ(back.fnPIC_GetColorDepth(), r.depth);
        EXPECT_EQ(Colours(back), Colours(src));
    }
}

TEST(IoRoundTrip, JpegStaysCloseAndGreyStaysGrey) {
    for (const Case &c : {kCases[3], kCases[5], kCases[2]}) {
        SCOPED_TRACE(c.name);
        // A smooth picture: JPEG keeps it within a few levels.
        CPictra src = c.bits == 24 ? testutil::Make(64, 48, 24, [](int x, int y) { return unsigned(x * 4 | (y * 5) << 8 | ((x + y) * 2) << 16); })
                                   : testutil::Make(64, 48, c.bits, [&](int x, int y) { return unsigned((x / 8 + y / 8) % (1 << c.bits)); });
        if (c.bits == 8) src.fnPIC_SetPalette(testutil::GreyRamp(8).data());
        // A 4-bit picture whose palette is all grey must be written as a grey JPEG and so return
        // with 8 bits, not 24.
        if (c.bits == 4) src.fnPIC_SetPalette(testutil::GreyRamp(4).data());
        PictraSaveOptions o;
        o.jpegQuality = 100;
        CPictra back;
        ASSERT_EQ(Load(back, Save(src, "jpeg", &o)), 0);
        EXPECT_EQ(back.fnPIC_GetColorDepth(), c.bits == 24 ? 24 : 8);
        const auto a = Colours(src), b = Colours(back);
        ASSERT_EQ(a.size(), b.size());
        double sum = 0;
        for (size_t i = 0; i < a.size(); ++i)
            for (int s = 0; s < 24; s += 8) sum += std::abs(int((a[i] >> s) & 255) - int((b[i] >> s) & 255));
        // The sum covers three channels of each pixel, so this is the mean error per channel in
        // levels of 0 to 255. Single pixels may be further off.
        EXPECT_LT(sum / (3.0 * a.size()), c.bits == 24 ? 6.0 : 2.0);
    }
}

TEST(IoRoundTrip, FileAndBufferAgreeAndNameIsTaken) {
    TempDir dir;
    CPictra src = Picture(kCases[4]);
    for (const char *ext : {"png", "jpg", "tif", "webp", "pgm", "bmp"}) {
        SCOPED_TRACE(ext);
        const std::string path = dir / (std::string("a.") + ext);
        ASSERT_EQ(PictraSaveImage(src, path.c_str(), nullptr), 0);
        // Both paths use default options and must give the same bytes, so a writer may not put
        // anything in the file that varies from run to run.
        EXPECT_EQ(testutil::ReadFile(path), Save(src, PictraFormatForPath(path.c_str())));
        CPictra back;
        ASSERT_EQ(PictraLoadImage(back, path.c_str()), 0);
        EXPECT_EQ(std::string(back.m_strFileName.c_str()), path);
    }
}

// ---- what loading makes of a file ---------------------------------------------------

TEST(IoLoad, PaletteAndGreyPngsKeepTheirPalette) {
    // A grey 8-bit picture is written as a grey PNG, a palette one with PLTE.
    CPictra grey = Picture(kCases[3]), pal = Picture(kCases[2]);
    // A PNG has 8 signature bytes, then the length and type of IHDR, 4 each, then width and
    // height. That puts the bit depth at 24 and the colour type at 25.
    const Bytes g = Save(grey, "png"), p = Save(pal, "png");
    EXPECT_EQ(g[25], 0);  // IHDR colour type: grey
    EXPECT_EQ(p[25], 3);  // palette
    EXPECT_EQ(p[24], 4);  // of 4 bits
    CPictra a, b;
    ASSERT_EQ(Load(a, g), 0);
    ASSERT_EQ(Load(b, p), 0);
    EXPECT_EQ(a.fnPIC_GetColorDepth(), 8);
    EXPECT_TRUE(SamePalette(PaletteOf(a), testutil::GreyRamp(8)));
    EXPECT_EQ(b.fnPIC_GetColorDepth(), 4);
    EXPECT_TRUE(SamePalette(PaletteOf(b), ColourPalette(4)));
}

TEST(IoLoad, PnmSamplesAreScaledToFullRange) {
    struct Row {
        std::string file;
        int depth;
        std::vector<uint32_t> colours;
    };
    auto grey = [](unsigned v) { return uint32_t(v | v << 8 | v << 16); };
    // The parts are joined as single chars because the last byte is 0, which would end a string
    // literal early.
    const std::string p5_16 = std::string("P5 2 1 65535\n") + char(0xFF) + char(0xFF) + char(0x80) + char(0x00);
    // Samples are scaled by 255 / maxval and rounded: 7 of 15 gives 119, 1 of 3 gives 85, and
    // 0x8000 of 65535 gives 127.502, so 128. In P1 a 1 is black, and its digits need no space
    // between them.
    const Row rows[] = {
        {"P2\n# c\n3 1\n15\n0 7 15\n", 8, {grey(0), grey(119), grey(255)}},
        {"P1\n3 1\n1 0 1", 1, {0, grey(255), 0}},
        {"P1 3 1 101", 1, {0, grey(255), 0}},
        {"P3 2 1 1\n1 0 0 0 1 1\n", 24, {0xFF0000, 0x00FFFF}},
        {"P5 2 1 3\n\x03\x01", 8, {grey(255), grey(85)}},
        {p5_16, 8, {grey(255), grey(128)}},
        {"P6 1 1 255\n\x10\x20\x30", 24, {0x102030}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.file);
        CPictra img;
        ASSERT_EQ(Load(img, Bytes(r.file.begin(), r.file.end())), 0);
        EXPECT_EQ(img.fnPIC_GetColorDepth(), r.depth);
        EXPECT_EQ(Colours(img), r.colours);
    }
}

TEST(IoLoad, AlphaIsLaidOnTheBackgroundOrKeptAside) {
    // A lossless WebP with alpha, made from a BMP of 32 bits with an alpha mask.
    Bytes bmp(14 + 56 + 4 * 2, 0);
    // Copies the value in the machine's own byte order, which matches BMP only on a little-endian
    // machine.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
    bmp[0] = 'B', bmp[1] = 'M';
    put32(2, uint32_t(bmp.size()));
    put32(10, 14 + 56);
    put32(14, 56);
    put32(18, 2);
    put32(22, 1);
    bmp[26] = 1, bmp[28] = 32;
    put32(30, 3);  // bit fields
    put32(54, 0x00FF0000), put32(58, 0x0000FF00), put32(62, 0x000000FF), put32(66, 0xFF000000);
    put32(70, 0x80FF0000);  // red, half covered
    put32(74, 0xFF0000FF);  // blue, opaque
    CPictra img;
    ASSERT_EQ(Load(img, bmp), 0);
    // The default background is white. Red with alpha 128 keeps its 255, while green and blue get
    // 255 * 127 / 255 = 127, or 0x7F. Over black, below, red drops to 128 and the others to 0.
    EXPECT_EQ(Colours(img), (std::vector<uint32_t>{0xFF7F7F, 0x0000FF}));
    PictraLoadOptions black;
    black.background = RGBQUAD{0, 0, 0, 0};
    ASSERT_EQ(Load(img, bmp, &black), 0);
    EXPECT_EQ(Colours(img), (std::vector<uint32_t>{0x800000, 0x0000FF}));
    CPictra alpha;
    PictraLoadOptions keep;
    keep.alpha = &alpha;
    ASSERT_EQ(Load(img, bmp, &keep), 0);
    // With somewhere to put the alpha, nothing is blended: red returns at full strength and its
    // 128 goes to the second image.
    EXPECT_EQ(Colours(img), (std::vector<uint32_t>{0xFF0000, 0x0000FF}));
    ASSERT_EQ(alpha.fnPIC_GetColorDepth(), 8);
    EXPECT_EQ(testutil::Pixels(alpha), (std::vector<unsigned>{128, 255}));
    // A picture without alpha gives an opaque one.
    ASSERT_EQ(Load(img, Save(Picture(kCases[5]), "png"), &keep), 0);
    // The alpha image still holds the two pixels of the load before, so its new width shows that
    // it was replaced and not left stale.
    EXPECT_EQ(alpha.fnPIC_GetColumns(), 29);
    for (unsigned a : testutil::Pixels(alpha)) ASSERT_EQ(a, 255u);
}

namespace {

// The TIFF our writer makes, with its orientation tag set to `value`.
Bytes TiffWithOrientation(const CPictra &img, int value) {
    Bytes t = Save(img, "tiff");
    uint32_t ifd;
    // Bytes 4 to 7 of a classic TIFF give the offset of the directory, which starts with a 2-byte
    // entry count.
    std::memcpy(&ifd, &t[4], 4);
    uint16_t count;
    std::memcpy(&count, &t[ifd], 2);
    for (uint16_t i = 0; i < count; ++i) {
        // An entry is 12 bytes: tag, type, count, then the value at byte 8. Tag 0x0112 is
        // orientation, low byte first in the file. Values 1 to 8 fit in the low byte, so one write
        // is enough; without such an entry the file stays as written.
        const size_t e = ifd + 2 + 12 * size_t(i);
        if (t[e] == 0x12 && t[e + 1] == 0x01) t[e + 8] = static_cast<unsigned char>(value);
    }
    return t;
}

}  // namespace

TEST(IoLoad, TiffOrientationIsAppliedUnlessTurnedOff) {
    for (const Case &c : {kCases[5], kCases[4], kCases[1]}) {
        CPictra src = Picture(c, 5, 3);
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::string(c.name) + " orientation " + std::to_string(o));
            const Bytes file = TiffWithOrientation(src, o);
            CPictra img;
            ASSERT_EQ(Load(img, file), 0);
            // Orientations 5 to 8 exchange rows and columns, so the 5 x 3 file shows as 3 x 5.
            const bool swap = o >= 5;
            ASSERT_EQ(img.fnPIC_GetColumns(), swap ? 3 : 5);
            ASSERT_EQ(img.fnPIC_GetRows(), swap ? 5 : 3);
            EXPECT_EQ(img.fnPIC_GetColorDepth(), c.bits);
            // Where each shown pixel was stored, as the tag's meaning says.
            for (int y = 0; y < img.fnPIC_GetRows(); ++y)
                for (int x = 0; x < img.fnPIC_GetColumns(); ++x) {
                    // These have to match the size given to Picture above.
                    const int W = 5, H = 3;
                    int sx = x, sy = y;
                    // Orientation 1 has no case because shown and stored positions agree. As an
                    // example, for 6 the shown top left pixel (0, 0) comes from stored (0, 2), the
                    // bottom left corner: the picture is turned a quarter clockwise.
                    switch (o) {
                    case 2: sx = W - 1 - x; break;
                    case 3: sx = W - 1 - x, sy = H - 1 - y; break;
                    case 4: sy = H - 1 - y; break;
                    case 5: sx = y, sy = x; break;
                    case 6: sx = y, sy = H - 1 - x; break;
                    case 7: sx = W - 1 - y, sy = H - 1 - x; break;
                    case 8: sx = W - 1 - y, sy = x; break;
                    }
                    RGBQUAD a{}, b{};
                    img.fnPIC_GetRGBPixel(x, y, &a);
                    src.fnPIC_GetRGBPixel(sx, sy, &b);
                    // Only blue, green and red are compared; the fourth byte carries no colour.
                    ASSERT_EQ(std::memcmp(&a, &b, 3), 0) << x << "," << y;
                }
            PictraLoadOptions asStored;
            asStored.applyOrientation = false;
            ASSERT_EQ(Load(img, file, &asStored), 0);
            EXPECT_EQ(Colours(img), Colours(src));
        }
    }
}

TEST(IoLoad, JpegExifOrientationTurnsThePicture) {
    // An APP1 Exif segment with orientation 6, put in after SOI.
    CPictra src = Picture(kCases[5], 16, 8);
    Bytes jpeg = Save(src, "jpeg");
    // The segment length 34 counts everything after the two marker bytes, itself included, so it
    // must change with the array. After "Exif" and two zeros comes a small TIFF: byte order, 42,
    // directory offset 8, one entry (tag 0x0112, a single short, value 6) and a zero that ends the
    // directory list.
    const unsigned char exif[] = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                  1,    0,    0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    // SOI is the first two bytes and must stay in front.
    jpeg.insert(jpeg.begin() + 2, exif, exif + sizeof exif);
    CPictra img;
    ASSERT_EQ(Load(img, jpeg), 0);
    EXPECT_EQ(img.fnPIC_GetColumns(), 8);
    EXPECT_EQ(img.fnPIC_GetRows(), 16);
    PictraLoadOptions asStored;
    asStored.applyOrientation = false;
    ASSERT_EQ(Load(img, jpeg, &asStored), 0);
    EXPECT_EQ(img.fnPIC_GetColumns(), 16);
}

TEST(IoLoad, JpegEqualsDjpeg) {
    if (!Have("djpeg")) GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) not installed";
    TempDir dir;
    for (const Case &c : {kCases[5], kCases[3]}) {
        SCOPED_TRACE(c.name);
        CPictra src = Picture(c, 61, 35);
        const std::string jpg = dir / "a.jpg", pnm = dir / "a.pnm";
        ASSERT_EQ(PictraSaveImage(src, jpg.c_str(), nullptr), 0);
        ASSERT_EQ(Shell("djpeg -pnm -outfile '" + pnm + "' '" + jpg + "'"), 0);
        CPictra ours, theirs;
        ASSERT_EQ(PictraLoadImage(ours, jpg.c_str()), 0);
        ASSERT_EQ(PictraLoadImage(theirs, pnm.c_str()), 0);
        EXPECT_EQ(ours.fnPIC_GetColorDepth(), theirs.fnPIC_GetColorDepth());
        // The match is exact, not close, so it holds only while the reader decodes with the same
        // settings that djpeg uses by default.
        EXPECT_EQ(Colours(ours), Colours(theirs));
    }
}

TEST(IoLoad, PixelCapRefusesBeforeDecoding) {
    const Bytes file = Save(Picture(kCases[5], 100, 100), "png");
    CPictra img;
    const Bytes before = testutil::Dib(img);
    PictraLoadOptions small;
    // The picture has 100 * 100 = 10000 pixels. A cap one below refuses it and a cap of exactly
    // that takes it, so the limit is inclusive.
    small.maxPixels = 9999;
    EXPECT_EQ(Load(img, file, &small), PICTRA_IO_TOO_LARGE);
    EXPECT_EQ(testutil::Dib(img), before);
    small.maxPixels = 10000;
    EXPECT_EQ(Load(img, file, &small), 0);
    // A header claiming a picture beyond any cap is refused by its size alone.
    const std::string huge = "P5 100000 100000 255\n";
    // The text ends where the samples should begin. Getting the size code and not the one for
    // corrupt data shows that the size is judged first.
    EXPECT_EQ(Load(img, Bytes(huge.begin(), huge.end())), PICTRA_IO_TOO_LARGE);
}

// ---- refusals ---------------------------------------------------------------------------

TEST(IoRefuse, TruncatedAndCorruptFilesLeaveTheImageAlone) {
    PictraSaveOptions lossless;
    // The WebP damage below looks for the signature of the lossless format, which a lossy file
    // does not have.
    lossless.webpLossless = true;
    lossless.tiffCompression = PICTRA_TIFF_NONE;
    struct Damage {
        const char *what;
        std::function<void(Bytes &)> apply;
    };
    const Damage damages[] = {
        {"cut to a third", [](Bytes &b) { b.resize(b.size() / 3); }},
        {"cut to two thirds", [](Bytes &b) { b.resize(b.size() * 2 / 3); }},
        {"cut after the magic", [](Bytes &b) { b.resize(b.size() < 12 ? b.size() : 12); }},
        {"width field zeroed", nullptr},
    };
    // A changed byte in the compressed data: PNG's checksums catch it.
    {
        Bytes bad = Save(Picture(kCases[5], 64, 40), "png");
        // The last 12 bytes are the IEND chunk and the 4 before them the checksum of the chunk
        // ahead, so 30 from the end falls within that chunk's data.
        bad[bad.size() - 30] ^= 0x55;
        CPictra img;
        const Bytes before = testutil::Dib(img);
        EXPECT_EQ(Load(img, bad), PICTRA_IO_CORRUPT);
        EXPECT_EQ(testutil::Dib(img), before);
    }
    for (const char *format : {"png", "jpeg", "tiff", "webp", "pgm", "ppm", "pbm", "bmp"}) {
        for (const Case &c : {kCases[0], kCases[3], kCases[5]}) {
            if (std::string(format) == "pbm" && c.bits != 1) continue;
            CPictra src = Picture(c, 64, 40);
            const Bytes good = Save(src, format, &lossless);
            for (const Damage &d : damages) {
                SCOPED_TRACE(std::string(format) + " " + c.name + " " + d.what);
                Bytes bad = good;
                if (d.apply) {
                    d.apply(bad);
                } else {
                    // The width (a size, a signature), where each format keeps it.
                    const std::string f = format;
                    if (f == "png") {
                        // The width starts at byte 16. The IHDR checksum no longer fits either, so
                        // the reader may refuse on either ground.
                        std::memset(&bad[16], 0, 4);
                    } else if (f == "bmp") {
                        std::memset(&bad[18], 0, 4);
                    } else if (f == "jpeg") {
                        // Looks for the baseline frame header. After the marker come a 2-byte
                        // length, a byte of precision and 2 bytes of height, so the width is at 7
                        // and 8. The loop bound keeps those two reads within the file.
                        for (size_t i = 2; i + 8 < bad.size(); ++i)
                            if (bad[i] == 0xFF && bad[i + 1] == 0xC0) {
                                bad[i + 7] = bad[i + 8] = 0;  // the frame's width
                                break;
                            }
                    } else if (f == "tiff") {
                        uint32_t ifd;
                        std::memcpy(&ifd, &bad[4], 4);
                        // Entries are sorted by tag, and this checks that ImageWidth is really
                        // first before its value is overwritten. Another first entry would stop
                        // the test and not damage the wrong field.
                        ASSERT_EQ(bad[ifd + 2], 0);  // the first entry: ImageWidth (256)
                        ASSERT_EQ(bad[ifd + 3], 1);
                        std::memset(&bad[ifd + 2 + 8], 0, 4);
                    } else if (f == "webp") {
                        // The RIFF header takes 12 bytes and the chunk's name and size 8 more, so
                        // the chunk data starts at 20.
                        ASSERT_EQ(bad[20], 0x2F);  // the lossless signature
                        bad[20] = 0;
                    } else {
                        bad[3] = bad[4] = '0';  // "P5\n64 40" becomes "P5\n00 40"
                    }
                }
                // A new 4-bit 5 x 5 image for each damage is unlike every file tried, so even a
                // partly applied load shows in its bytes or name.
                CPictra img = Picture(kCases[2], 5, 5);
                img.fnPIC_SetFileName("keep.bmp");
                const Bytes before = testutil::Dib(img);
                const int code = Load(img, bad);
                // Any refusal will do, since the code depends on where each reader notices the
                // damage.
                EXPECT_NE(code, 0);
                EXPECT_EQ(testutil::Dib(img), before);
                EXPECT_EQ(std::string(img.m_strFileName.c_str()), "keep.bmp");
            }
        }
    }
}

TEST(IoRefuse, LoadCodes) {
    CPictra img;
    const Bytes before = testutil::Dib(img);
    const std::string text = "hello, not a picture";
    EXPECT_EQ(Load(img, Bytes(text.begin(), text.end())), PICTRA_IO_UNKNOWN_FORMAT);
    // An empty buffer is a file of no known format, while a null pointer with a length, next, is a
    // wrong call.
    EXPECT_EQ(Load(img, Bytes()), PICTRA_IO_UNKNOWN_FORMAT);
    EXPECT_EQ(PictraLoadImageFromBuffer(img, nullptr, 5), PICTRA_IO_INVALID_ARGUMENT);
    EXPECT_EQ(PictraLoadImage(img, "/nonexistent/x.png"), PICTRA_IO_CANNOT_OPEN);
    // On Linux a directory can be opened for reading and only the read fails, so the loader has to
    // notice that case to report it as not opened.
    EXPECT_EQ(PictraLoadImage(img, "/tmp"), PICTRA_IO_CANNOT_OPEN);
    EXPECT_EQ(PictraLoadImage(img, nullptr), PICTRA_IO_INVALID_ARGUMENT);
    const std::string maxval0 = "P5 1 1 0\n\x01";
    EXPECT_EQ(Load(img, Bytes(maxval0.begin(), maxval0.end())), PICTRA_IO_CORRUPT);
    // One check after all the refusals above: none of them may have touched the image.
    EXPECT_EQ(testutil::Dib(img), before);
    // Codes 0 to 9 must each have a text of their own and not fall back to the one for unknown
    // codes, which -1 gives.
    for (int code = 0; code <= 9; ++code) EXPECT_STRNE(PictraIOResultText(code), PictraIOResultText(-1));
}

TEST(IoRefuse, SaveCodes) {
    TempDir dir;
    CPictra img = Picture(kCases[5]);
    // The buffer starts with marker bytes, so a refusal that cleared or wrote to it shows below.
    Bytes out = {1, 2, 3};
    EXPECT_EQ(PictraSaveImageToBuffer(img, "gif", nullptr, out), PICTRA_IO_UNKNOWN_FORMAT);
    EXPECT_EQ(PictraSaveImageToBuffer(img, nullptr, nullptr, out), PICTRA_IO_UNKNOWN_FORMAT);
    CPictra empty(nullptr, nullptr, 0, 0, 8);
    EXPECT_EQ(PictraSaveImageToBuffer(empty, "png", nullptr, out), PICTRA_IO_INVALID_ARGUMENT);
    EXPECT_EQ(out, (Bytes{1, 2, 3}));  // left as it was
    struct Bad {
        std::function<void(PictraSaveOptions &)> set;
        const char *format;
    };
    // Each entry changes one option and leaves the rest at their defaults, so that option alone
    // can cause the refusal.
    for (const Bad &b : {Bad{[](PictraSaveOptions &o) { o.pngCompression = 10; }, "png"},
                         Bad{[](PictraSaveOptions &o) { o.jpegQuality = 0; }, "jpeg"},
                         Bad{[](PictraSaveOptions &o) { o.tiffCompression = 7; }, "tiff"},
                         Bad{[](PictraSaveOptions &o) { o.webpQuality = 101; }, "webp"}}) {
        PictraSaveOptions o;
        b.set(o);
        EXPECT_EQ(PictraSaveImageToBuffer(img, b.format, &o, out), PICTRA_IO_INVALID_ARGUMENT) << b.format;
    }
    EXPECT_EQ(PictraSaveImage(img, (dir / "a.unknown").c_str(), nullptr), PICTRA_IO_UNKNOWN_FORMAT);
    EXPECT_EQ(PictraSaveImage(img, (dir / "none/a.png").c_str(), nullptr), PICTRA_IO_CANNOT_WRITE);
    // The format is refused before the file is created, so nothing may be left behind under that
    // name.
    EXPECT_FALSE(testutil::Exists(dir / "a.unknown"));
    // A full device behind a name with an extension: the write fails and is
    // reported, and the device is not removed.
    const std::string full = dir / "full.png";
    // Writes to /dev/full fail as on a full disk. The link gives the device a name ending in .png,
    // since the format comes from the extension. Where the device or the link cannot be had, this
    // part is passed over.
    if (testutil::Exists("/dev/full") && symlink("/dev/full", full.c_str()) == 0) {
        EXPECT_EQ(PictraSaveImage(img, full.c_str(), nullptr), PICTRA_IO_CANNOT_WRITE);
        EXPECT_TRUE(testutil::Exists("/dev/full"));
    }
    // The extension is matched without regard to case, and a dot in a directory name does not
    // count as one.
    EXPECT_STREQ(PictraFormatForPath("x/Y.JPG"), "jpeg");
    EXPECT_STREQ(PictraFormatForPath("a.tif"), "tiff");
    EXPECT_EQ(PictraFormatForPath("dir.png/file"), nullptr);
}

TEST(IoSave, SixteenBitImagesAreWidened) {
    // The library holds 16-bit pictures read from BMP; writers other than
    // BMP take their colours as 24 bits.
    Bytes bmp(14 + 40 + 4, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
    bmp[0] = 'B', bmp[1] = 'M';
    put32(2, uint32_t(bmp.size()));
    put32(10, 54);
    put32(14, 40), put32(18, 2), put32(22, 1);
    bmp[26] = 1, bmp[28] = 16;
    // The words are 0x001F and 0x7C00, five bits of blue and of red in 5-5-5 order. Each 31 has to
    // widen to 255 in the 24-bit file, which gives 0x0000FF and 0xFF0000.
    bmp[54] = 0x1F, bmp[55] = 0x00;  // blue
    bmp[56] = 0x00, bmp[57] = 0x7C;  // red
    CPictra img;
    ASSERT_EQ(Load(img, bmp), 0);
    ASSERT_EQ(img.fnPIC_GetColorDepth(), 16);
    CPictra back;
    ASSERT_EQ(Load(back, Save(img, "png")), 0);
    EXPECT_EQ(Colours(back), (std::vector<uint32_t>{0x0000FF, 0xFF0000}));
    ASSERT_EQ(Load(back, Save(img, "bmp")), 0);
    // BMP can hold 16 bits itself, so there the depth must survive.
    EXPECT_EQ(back.fnPIC_GetColorDepth(), 16);
}

TEST(IoSave, IndicesBeyondAShortPaletteStayBlack) {
    // 8 bits, 4 palette entries, pixels 0..7: the last four show black.
    Bytes bmp(14 + 40 + 16 + 8, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
    bmp[0] = 'B', bmp[1] = 'M';
    put32(2, uint32_t(bmp.size()));
    put32(10, 14 + 40 + 16);
    put32(14, 40), put32(18, 8), put32(22, 1);
    bmp[26] = 1, bmp[28] = 8;
    // The count of palette entries used. Left at 0 it would promise 256 entries, far more than the
    // file holds.
    put32(46, 4);
    for (int i = 0; i < 4; ++i) bmp[54 + 4 * i + 2] = BYTE(50 * (i + 1));  // reds
    for (int i = 0; i < 8; ++i) bmp[70 + i] = BYTE(i);
    CPictra img;
    ASSERT_EQ(Load(img, bmp), 0);
    // The reds are 50, 100, 150 and 200. Indices 4 to 7 have no entry, and a writer must make them
    // black in the file and neither refuse them nor let them pick up a stray colour.
    const std::vector<uint32_t> expect = {0x320000, 0x640000, 0x960000, 0xC80000, 0, 0, 0, 0};
    ASSERT_EQ(Colours(img), expect);
    for (const char *format : {"png", "tiff", "bmp", "ppm", "webp"}) {
        SCOPED_TRACE(format);
        PictraSaveOptions lossless;
        lossless.webpLossless = true;
        CPictra back;
        ASSERT_EQ(Load(back, Save(img, format, &lossless)), 0);
        EXPECT_EQ(Colours(back), expect);
    }
}

// An image fresh from fnPIC_LoadBMP holds the library's default row length
// until a pixel call refreshes it: every writer must take the header's.
TEST(IoSave, ImageFreshFromTheLibrarysReader) {
    TempDir dir;
    // A row is 37 * 3 = 111 bytes padded to 112, so a writer using another row length would shift
    // every row after the first and the colours would differ.
    CPictra src = testutil::Make(37, 5, 24, [](int x, int y) { return unsigned(x * 7 | (y * 40) << 8 | (x ^ y) << 16); });
    const std::string path = dir / "fresh.bmp";
    ASSERT_EQ(src.fnPIC_SaveBMP(CString(path.c_str())), 0);
    for (const char *format : {"png", "tiff", "webp", "ppm", "bmp"}) {
        SCOPED_TRACE(format);
        // A new image for each format, and no pixel call on it before the save, since such a call
        // would refresh the row length and hide the case being tested.
        CPictra fresh;
        ASSERT_EQ(fresh.fnPIC_LoadBMP(CString(path.c_str())), 0);
        PictraSaveOptions o;
        o.webpLossless = true;
        Bytes out;
        ASSERT_EQ(PictraSaveImageToBuffer(fresh, format, &o, out), 0);
        CPictra back;
        ASSERT_EQ(PictraLoadImageFromBuffer(back, out.data(), out.size()), 0);
        EXPECT_EQ(Colours(back), Colours(src));
    }
}

// libpng stops at a million rows unless told otherwise; the library holds more.
TEST(IoSave, PngTakesMoreThanAMillionRows) {
    CPictra tall(nullptr, nullptr, 1, 1000001, 1);
    ASSERT_NE(tall.m_pDIB, nullptr);
    // Marks the first, middle and last row, so lost or shifted rows show in the pixel comparison.
    // The other pixels keep the new image's value.
    for (int y : {0, 500000, 1000000}) tall.fnPIC_SetPixel(0, y, 1);
    const Bytes file = Save(tall, "png", nullptr);
    ASSERT_FALSE(file.empty());
    CPictra back;
    ASSERT_EQ(Load(back, file), 0);
    EXPECT_EQ(back.fnPIC_GetRows(), 1000001);
    EXPECT_EQ(testutil::Pixels(back), testutil::Pixels(tall));
}

// libwebp's second thread, used when the application asks for more than one,
// changes nothing in the file.
TEST(IoSave, WebpIsTheSameWithEveryThreadCount) {
    // An odd size, with channels masked to a byte so that none spills into the next.
    const CPictra img = testutil::Make(257, 131, 24, [](int x, int y) {
        return (unsigned(x * 3 + y) & 255) | (unsigned(x ^ y) & 255) << 8 | (unsigned(x * y) >> 4 & 255) << 16;
    });
    for (const bool lossless : {false, true}) {
        PictraSaveOptions o;
        o.webpLossless = lossless;
        const Bytes one = Save(img, "webp", &o);
        ASSERT_FALSE(one.empty());
        for (const int threads : {0, 3}) {
            PictraSetThreadCount(threads);
            const Bytes many = Save(img, "webp", &o);
            // The count is set by a separate call and not through the save options, so it goes
            // back to 1 at once and later saves are not affected.
            PictraSetThreadCount(1);
            // Compared with == inside EXPECT_TRUE so that a failure does not print both files byte
            // by byte.
            EXPECT_TRUE(many == one) << (lossless ? "lossless, " : "lossy, ") << threads << " threads";
        }
    }
}

namespace {

// The bytes a band writer writes, kept in memory.
struct KeptBytes : PictraByteSink {
    Bytes bytes;
    bool WriteAt(const void *from, size_t n, unsigned long long at) override {
        // Writes may come in any order and overlap. One past the end grows the buffer and fills
        // the gap with zeros, and an earlier part can be written over later. This sink never
        // reports a failure.
        if (bytes.size() < at + n) bytes.resize(size_t(at + n));
        std::memcpy(bytes.data() + at, from, n);
        return true;
    }
};

}  // namespace

// The TIFF band writer takes BigTIFF for rows that could pass 4 GB, and
// classic TIFF below; a writer left before its last row writes no
// directory. Only the header is written here: no row is.
TEST(IoBands, TiffWriterTakesBigTiffPastFourGigabytes) {
    // A single row is enough here: it gives the writer the width and depth, and the height comes
    // separately.
    CPictra row(nullptr, nullptr, 1000, 1, 24);
    const struct {
        int height;
        int version;
    } cases[] = {{1000, 42}, {900000, 42}, {1000000, 43}};  // 3000-byte rows, with half again for the codecs
    // With half added, 900000 rows come to 4.05e9 bytes, below 2^32 = 4294967296, and 1000000 rows
    // to 4.5e9, above it.
    for (const auto &c : cases) {
        KeptBytes sink;
        PictraTiffBandWriter *w = nullptr;
        PictraSaveOptions o;
        o.tiffCompression = PICTRA_TIFF_NONE;
        ASSERT_EQ(PictraTiffBandsCreate(&sink, row, c.height, &o, &w), 0) << c.height;
        EXPECT_EQ(PictraTiffBandsFinish(w), PICTRA_IO_INVALID_ARGUMENT) << c.height;  // no row written
        ASSERT_GE(sink.bytes.size(), 4u) << c.height;
        EXPECT_EQ(sink.bytes[0], 'I');
        // The version follows the two byte-order letters, low byte first: 42 for classic TIFF, 43
        // for BigTIFF.
        EXPECT_EQ(sink.bytes[2], c.version) << c.height;
        // A classic header is 8 bytes and a BigTIFF one 16, so anything longer would hold more
        // than the header.
        EXPECT_LE(sink.bytes.size(), 16u) << c.height << ": a directory was written";
    }
}

// ---- PictraIODescribe: the head as the readers read it ------------------------------

// The description agrees with the reader: what it refuses, the reader
// refuses with the same code; what the reader takes, it describes, at the
// size read, in a file no longer than fileBytes and an image block no
// larger than imageBytes; a raw PNM loads exactly when it holds fileBytes.
void ExpectAgrees(const Bytes &b, const char *what, const PictraLoadOptions *o = nullptr) {
    PictraIODescription d;
    // An empty buffer is passed as a null pointer to both calls, so they have to agree on that as
    // well.
    const int code = PictraIODescribe(b.empty() ? nullptr : b.data(), b.size(), o, &d);
    CPictra img;
    const int reader = PictraLoadImageFromBufferEx(img, b.empty() ? nullptr : b.data(), b.size(), o);
    if (code != 0) {
        EXPECT_EQ(reader, code) << what;
        return;
    }
    if (d.kind >= 4 && d.maxval) {
        // A raw PNM's length follows from its header. "P5 2 1 65535" with 13 header bytes and two
        // 2-byte samples needs 17 bytes: at 16 the reader must refuse and at 17 it must load.
        EXPECT_EQ(reader == 0, static_cast<long long>(b.size()) >= d.fileBytes) << what << ": " << d.fileBytes;
    }
    // A good head with its pixel data cut off is described but not loaded. That is no
    // disagreement, and there is no image to measure.
    if (reader) return;
    // fileBytes is an upper bound here, not the exact length, because compressed data can be
    // shorter than the most it could take.
    EXPECT_LE(static_cast<long long>(b.size()), d.fileBytes) << what;
    EXPECT_EQ(d.width, img.fnPIC_GetColumns()) << what;
    EXPECT_EQ(d.height, img.fnPIC_GetRows()) << what;
    EXPECT_LE(img.fnPIC_GetDIBSize(), d.imageBytes) << what;
}

TEST(IoDescribe, EveryPrefixAsTheReaderReadsIt) {
    // The pictures are tiny because each prefix of each file is described and also loaded in full.
    const CPictra colour = Picture(kCases[5], 7, 3), grey = Picture(kCases[3], 7, 3), bw = Picture(kCases[0], 7, 3);
    const struct {
        const char *format;
        const CPictra *img;
        int bits;
    } files[] = {{"png", &colour, 24}, {"jpeg", &colour, 24}, {"tiff", &colour, 24}, {"webp", &colour, 24},
                 {"pgm", &grey, 8},    {"ppm", &colour, 24},  {"pbm", &bw, 1}};
    for (const auto &f : files) {
        const Bytes whole = Save(*f.img, f.format);
        // Runs from the empty buffer to the whole file, so each field of each header is cut at
        // every byte once.
        for (size_t n = 0; n <= whole.size(); ++n) {
            const std::string what = std::string(f.format) + " of " + std::to_string(n) + " bytes";
            ExpectAgrees(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)), what.c_str());
        }
        PictraIODescription d;
        ASSERT_EQ(PictraIODescribe(whole.data(), whole.size(), nullptr, &d), 0) << f.format;
        EXPECT_STREQ(d.format, f.format);
        EXPECT_EQ(d.bits, f.bits) << f.format;
        EXPECT_EQ(d.orientation, 1) << f.format;
    }
}

TEST(IoDescribe, HostileHeaderFieldsAsTheReaderRefusesThem) {
    for (const hostile::File &f : hostile::Files()) {
        const std::string name = f.name;
        if (name.find(".bmp") != std::string::npos) continue;  // the library's PictraDescribe
        PictraIODescription d;
        // HEIF, AVIF and JPEG XL keep their sizes in boxes the codecs read:
        // named, not sized (and never taken for another format).
        if (name.find(".heic") != std::string::npos || name.find(".avif") != std::string::npos ||
            name.find(".jxl") != std::string::npos) {
            EXPECT_EQ(PictraIODescribe(f.bytes.data(), f.bytes.size(), nullptr, &d), 0) << f.name;
            EXPECT_STREQ(d.format, PictraDetectFormat(f.bytes.data(), f.bytes.size())) << f.name;
            // A width of 0 with a good result means the format was recognised but its size not
            // read, so callers cannot take 0 for a refusal.
            EXPECT_EQ(d.width, 0) << f.name;
            continue;
        }
        EXPECT_EQ(PictraIODescribe(f.bytes.data(), f.bytes.size(), nullptr, &d), PICTRA_IO_TOO_LARGE) << f.name;
        // The line above fixes the code for the description; this then requires the same code from
        // the reader.
        ExpectAgrees(f.bytes, f.name);
    }
    const struct {
        const char *what, *head;
    } pnm[] = {
        {"maxval 0", "P5\n2 1\n0\n"},           {"maxval 65536", "P5\n2 1\n65536\n"},
        {"maxval 65535", "P5\n2 1\n65535\n"},   {"width 0", "P6\n0 1\n255\n"},
        {"width 2^31", "P5\n2147483648 1\n255\n"}, {"comment after the maxval", "P5\n2 1\n255#c\n"},
        {"comment in a plain header", "P2 2#c\n1 255 7 9"}, {"no byte after the maxval", "P5\n2 1\n255"},
    };
    for (const auto &c : pnm) {
        // The four added bytes stand in for samples. For maxval 65535 they are exactly the two
        // 2-byte samples, so that file loads. No outcome is written down per case, only that both
        // sides agree.
        const std::string text = std::string(c.head) + "\x10\x20\x30\x40";
        ExpectAgrees(Bytes(text.begin(), text.end()), c.what);
    }
    // Bytes between a JPEG's segments, which libjpeg passes by: the frame after them is read.
    Bytes jpeg = Save(Picture(kCases[5], 7, 3), "jpeg");
    ASSERT_TRUE(jpeg[2] == 0xFF && jpeg[3] == 0xE0);
    // The length at bytes 4 and 5 is high byte first and counts itself but not the marker, so 4
    // plus the length is where the next segment starts. A length of 16 puts the five extra bytes
    // at 20.
    jpeg.insert(jpeg.begin() + 4 + (jpeg[4] << 8 | jpeg[5]), 5, 0x11);
    ExpectAgrees(jpeg, "JPEG with bytes between its segments");
    PictraIODescription j;
    ASSERT_EQ(PictraIODescribe(jpeg.data(), jpeg.size(), nullptr, &j), 0);
    EXPECT_EQ(j.width, 7);
    // 0xC0 is the baseline frame marker, found only if the search went past the extra bytes.
    EXPECT_EQ(j.coding, 0xC0);
    // Under a caller's cap: a small PNG refused as too large by both.
    PictraLoadOptions small;
    // The picture has 7 * 3 = 21 pixels, one more than the cap.
    small.maxPixels = 20;
    ExpectAgrees(Save(Picture(kCases[5], 7, 3), "png"), "7 x 3 under a cap of 20 pixels", &small);
    PictraIODescription d;
    const Bytes png = Save(Picture(kCases[5], 7, 3), "png");
    EXPECT_EQ(PictraIODescribe(png.data(), png.size(), &small, &d), PICTRA_IO_TOO_LARGE);
    EXPECT_EQ(PictraIODescribe(png.data(), png.size(), nullptr, nullptr), PICTRA_IO_INVALID_ARGUMENT);
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
    EXPECT_EQ(PictraIODescribe(gif.data(), gif.size(), nullptr, &d), PICTRA_IO_UNKNOWN_FORMAT);
    // A refusal for an unknown format must also leave the name null, though d was filled by
    // earlier calls.
    EXPECT_EQ(d.format, nullptr);
}
