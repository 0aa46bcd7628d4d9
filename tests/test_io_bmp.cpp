// Every kind of BMP the add-on reads gives the picture that ImageMagick
// sees in the same file, saved by it as a plain 24-bit BMP.
#include "PictraIO.h"
#include "TestUtil.h"
#include "test_io_util.h"

#include <gtest/gtest.h>

using testutil::TempDir;
using Bytes = std::vector<unsigned char>;

namespace {

using iotest::Colours;
using iotest::Shell;

// The shell exits with 0 when it finds the program, so a machine without it skips the comparisons
// below instead of failing them.
bool HaveConvert() { return std::system("command -v convert >/dev/null 2>&1") == 0; }

// The picture as ImageMagick reads it: its plain 24-bit BMP, read by the
// library's own reader.
std::vector<uint32_t> AsImageMagickSeesIt(const TempDir &dir, const std::string &file) {
    const std::string ref = dir / "ref.bmp";
    // The callers loop over variants in one directory. Were the last pass's file left here, a
    // failed conversion would be compared with the previous variant's picture; with it gone, the
    // load below fails too.
    std::remove(ref.c_str());
    // Alpha is dropped, not blended, so the colours stay as the file stores them. TrueColor keeps
    // a picture of few colours from being written with a palette, which the depth check below
    // would refuse.
    EXPECT_EQ(Shell("convert '" + file + "' -alpha off -type TrueColor BMP3:'" + ref + "'"), 0) << file;
    CPictra img;
    EXPECT_EQ(img.fnPIC_LoadBMP(CString(ref.c_str())), 0);
    EXPECT_EQ(img.fnPIC_GetColorDepth(), 24);
    return Colours(img);
}

// Little-endian, written over bytes that must already exist: b has to hold at + 2 bytes here and
// at + 4 in Put32.
void Put16(Bytes &b, size_t at, uint32_t v) { b[at] = BYTE(v), b[at + 1] = BYTE(v >> 8); }
void Put32(Bytes &b, size_t at, uint32_t v) { Put16(b, at, v), Put16(b, at + 2, v >> 16); }

// Headers of a file with a 40-byte info header, then `extra` bytes (masks,
// palette), then `pixels`.
Bytes File(int width, int height, int bits, uint32_t compression, const Bytes &extra, const Bytes &pixels,
           uint32_t clrUsed = 0) {
    // 14 bytes of file header and 40 of info header, all zero, so the fields not set below
    // (reserved, resolution, important colours) stay 0.
    Bytes b(54);
    b[0] = 'B', b[1] = 'M';
    Put32(b, 2, uint32_t(54 + extra.size() + pixels.size()));
    // Where the pixels start: 54 with nothing between, 66 after three masks, 118 after a palette
    // of 16 entries.
    Put32(b, 10, uint32_t(54 + extra.size()));
    Put32(b, 14, 40);
    Put32(b, 18, uint32_t(width));
    // A negative height marks rows stored from the top: -7 goes out as 0xFFFFFFF9, its two's
    // complement.
    Put32(b, 22, uint32_t(height));
    Put16(b, 26, 1);
    Put16(b, 28, uint32_t(bits));
    Put32(b, 30, compression);
    Put32(b, 34, uint32_t(pixels.size()));
    // 0 stands for the full palette of the bit count, so an 8-bit file with 0 here must bring 256
    // entries; a shorter palette has to give its count.
    Put32(b, 46, clrUsed);
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

constexpr int kW = 13, kH = 7;

// x / 3 makes runs of three equal pixels and the diagonal breaks them, which gives the encoder
// runs of different lengths. The remainder keeps the index in 4 bits: Index(4, 4) is (1 + 20 + 7)
// % 16 = 12.
unsigned Index(int x, int y) { return unsigned((x / 3 + y * 5 + (x == y ? 7 : 0)) % 16); }
// Blue is the low byte. Within kW x kH the parts reach 228, 186 and 198, so none spills into the
// next; a larger picture would need smaller factors.
uint32_t Rgb(int x, int y) { return uint32_t((x * 19) | (y * 31) << 8 | ((x + y) * 11) << 16); }

Bytes Palette16() {
    Bytes p;
    // Entries are stored blue, green, red, 0. The blue part differs in all sixteen, so a wrong
    // index shows as a wrong colour.
    for (int i = 0; i < 16; ++i) p.insert(p.end(), {BYTE(i * 16), BYTE(255 - i * 9), BYTE(i * 13 + 7), 0});
    return p;
}

// Run-length rows, bottom row first: an absolute run where the row starts,
// encoded runs after it.
Bytes Rle(int bits) {
    Bytes out;
    for (int fy = 0; fy < kH; ++fy) {
        const int y = kH - 1 - fy;
        int x = 0;
        if (bits == 8) {
            // After a 0, the counts 0, 1 and 2 are escape codes, so an absolute run needs at least
            // three pixels. Four bytes are an even number and take no padding.
            out.insert(out.end(), {0, 4});
            for (; x < 4; ++x) out.push_back(BYTE(Index(x, y)));
        } else {
            out.insert(out.end(), {0, 5});
            // Five pixels fill two and a half bytes: the last low nibble is 0, and one more 0 pads
            // the run to an even number of bytes.
            out.insert(out.end(), {BYTE(Index(0, y) << 4 | Index(1, y)), BYTE(Index(2, y) << 4 | Index(3, y)),
                                   BYTE(Index(4, y) << 4), 0});
            x = 5;
        }
        // In row 0 the 8-bit branch goes from x = 4 in runs of 2, 3, 3 and 1. The 4-bit branch
        // goes from x = 5 in four pairs; an even kW would leave a single pixel at the end.
        while (x < kW) {
            int run = 1;
            if (bits == 8) {
                while (x + run < kW && Index(x + run, y) == Index(x, y)) ++run;
                out.insert(out.end(), {BYTE(run), BYTE(Index(x, y))});
            } else {
                run = x + 1 < kW ? 2 : 1;
                out.insert(out.end(), {BYTE(run), BYTE(Index(x, y) << 4 | (run == 2 ? Index(x + 1, y) : 0))});
            }
            x += run;
        }
        // End of row; the last row has it too, before the end of picture.
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

Bytes Direct32(bool topDown) {
    Bytes px;
    for (int fy = 0; fy < kH; ++fy) {
        const int y = topDown ? fy : kH - 1 - fy;
        for (int x = 0; x < kW; ++x) {
            const uint32_t c = Rgb(x, y);
            // Four bytes a pixel keep the rows aligned without padding. The fourth is 0, and the
            // comparison holds only if the loader doesn't take it for the alpha of a transparent
            // pixel.
            px.insert(px.end(), {BYTE(c), BYTE(c >> 8), BYTE(c >> 16), 0});
        }
    }
    return px;
}

}  // namespace

TEST(IoBmp, ImageMagickVariantsMatchItsPlainBmp) {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick not installed";
    TempDir dir;
    // The picture: a smooth colour ramp with some detail.
    CPictra src = testutil::Make(41, 27, 24, [](int x, int y) { return unsigned((x * 6) | (y * 9) << 8 | ((x * y) % 256) << 16); });
    const std::string ppm = dir / "src.ppm";
    ASSERT_EQ(PictraSaveImage(src, ppm.c_str(), nullptr), 0);
    struct Variant {
        // The arguments end in a format prefix that is joined to the quoted file name, as in
        // BMP3:'/dir/v.bmp'. The prefix, not the extension, picks the header version.
        const char *name, *args;
        int depth;  // of the image loaded
    };
    const Variant variants[] = {
        {"rle8", "-colors 200 -type Palette -compress RLE BMP3:", 8},
        {"os2 24 bits", "BMP2:", 24},
        {"os2 palette", "-colors 200 -type Palette BMP2:", 8},
        {"bit fields 565", "-define bmp:subtype=RGB565 BMP:", 24},
        {"bit fields 555", "-define bmp:subtype=RGB555 BMP:", 24},
        {"v5 header 24 bits", "BMP:", 24},
        {"4-bit palette", "-colors 16 -type Palette BMP3:", 4},
        {"1 bit", "-monochrome BMP3:", 1},
        {"32 bits with alpha", "-alpha on -channel A -evaluate set 50% +channel BMP:", 24},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        const std::string file = dir / "v.bmp";
        ASSERT_EQ(Shell("convert '" + ppm + "' " + v.args + "'" + file + "'"), 0);
        CPictra img, alpha;
        PictraLoadOptions keep;
        keep.alpha = &alpha;  // colours as stored, to compare with the file's colour channels
        ASSERT_EQ(PictraLoadImageEx(img, file.c_str(), &keep), 0);
        EXPECT_EQ(img.fnPIC_GetColorDepth(), v.depth);
        EXPECT_EQ(Colours(img), AsImageMagickSeesIt(dir, file));
    }
}

TEST(IoBmp, HandMadeVariantsMatchImageMagick) {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick not installed";
    TempDir dir;
    const Bytes pal = Palette16();
    Bytes masks(12);
    // Red, green, blue, in the order the masks follow the info header when the compression is 3.
    Put32(masks, 0, 0x00FF0000), Put32(masks, 4, 0x0000FF00), Put32(masks, 8, 0x000000FF);
    struct Variant {
        const char *name;
        Bytes file;
        int depth;
    };
    Bytes pal256 = pal;
    // The 240 added entries are black and no pixel points to them, since Index stays below 16.
    pal256.resize(1024, 0);
    const Variant variants[] = {
        {"rle8", File(kW, kH, 8, 1, pal256, Rle(8)), 8},
        {"rle8 short palette", File(kW, kH, 8, 1, pal, Rle(8), 16), 8},
        {"rle4", File(kW, kH, 4, 2, pal, Rle(4)), 4},
        {"32 bits", File(kW, kH, 32, 0, {}, Direct32(false)), 24},
        {"32 bits with masks", File(kW, kH, 32, 3, masks, Direct32(false)), 24},
        {"32 bits top-down", File(kW, -kH, 32, 3, masks, Direct32(true)), 24},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        const std::string file = dir / "v.bmp";
        testutil::WriteFile(file, v.file);
        CPictra img;
        ASSERT_EQ(PictraLoadImage(img, file.c_str()), 0);
        EXPECT_EQ(img.fnPIC_GetColorDepth(), v.depth);
        EXPECT_EQ(img.fnPIC_GetColumns(), kW);
        EXPECT_EQ(img.fnPIC_GetRows(), kH);
        EXPECT_EQ(Colours(img), AsImageMagickSeesIt(dir, file));
        // Cut short: refused, the image kept.
        const Bytes before = testutil::Dib(img);
        // The cut falls in different places: in the 8-bit file with 1024 bytes of palette it is
        // inside the palette, in the 32-bit files inside the pixels (418 bytes become 313).
        Bytes cut(v.file.begin(), v.file.begin() + long(v.file.size() * 3 / 4));
        EXPECT_NE(PictraLoadImageFromBuffer(img, cut.data(), cut.size()), 0);
        EXPECT_EQ(testutil::Dib(img), before);
    }
}

TEST(IoBmp, WhatTheLibraryReadsGoesThroughItUnchanged) {
    CPictra src = testutil::Random(9, 5, 8, 3);
    TempDir dir;
    const std::string path = dir / "a.bmp";
    ASSERT_EQ(src.fnPIC_SaveBMP(CString(path.c_str())), 0);
    CPictra ours, library;
    ASSERT_EQ(PictraLoadImage(ours, path.c_str()), 0);
    ASSERT_EQ(library.fnPIC_LoadBMP(CString(path.c_str())), 0);
    EXPECT_EQ(testutil::Dib(ours), testutil::Dib(library));
}

TEST(IoBmp, WrittenTwentyFourBitFilesSayNoPaletteFollows) {
    CPictra src = testutil::Random(9, 5, 24, 3);
    Bytes file;
    ASSERT_EQ(PictraSaveImageToBuffer(src, "bmp", nullptr, file), 0);
    uint32_t used, important;
    // Offsets 46 and 50 are the info header's counts of used and important colours, 32 and 36
    // bytes after the 14 of the file header. Copying them straight into integers expects a
    // little-endian machine.
    std::memcpy(&used, &file[46], 4);
    std::memcpy(&important, &file[50], 4);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(important, 0u);
    // The image itself keeps its count.
    EXPECT_EQ(src.fnPIC_GetColorsUsed(), 16777216);
}
