// PNG, TIFF, JPEG and PNM variants that other programs write (16-bit,
// grey with alpha, interlaced, tiled, CMYK, progressive ...) give the
// pictures ImageMagick sees in them.
#include "PictraIO.h"
#include "TestUtil.h"
#include "test_io_util.h"

#include <gtest/gtest.h>

using testutil::TempDir;

namespace {

using iotest::Shell;

// The raw value of system is compared here, not an exit status as in Shell: an exit with 0 gives a
// raw 0, and any failure to find or run the command gives something else.
bool HaveConvert() { return std::system("command -v convert >/dev/null 2>&1") == 0; }

// Flattens the picture to red, green, blue, top row first, so index i is channel i % 3 of pixel i
// / 3. At 43 columns, index 130 is the green of pixel 43, the first of the second row. The values
// are ints so that a difference can go below zero before std::abs.
std::vector<int> Channels(CPictra &img) {
    std::vector<int> out;
    for (int y = 0; y < img.fnPIC_GetRows(); ++y)
        for (int x = 0; x < img.fnPIC_GetColumns(); ++x) {
            RGBQUAD q{};
            img.fnPIC_GetRGBPixel(x, y, &q);
            out.insert(out.end(), {q.rgbRed, q.rgbGreen, q.rgbBlue});
        }
    return out;
}

}  // namespace

TEST(IoVariants, OtherWritersFilesMatchImageMagicksView) {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick not installed";
    TempDir dir;
    // The factors keep a channel within its byte: 42 * 6 = 252 and 28 * 8 = 224, so nothing spills
    // into the next one. Neither 43 nor 29 is a multiple of 16, which leaves part-filled tiles at
    // the right and bottom edges of the tiled TIFF.
    CPictra src = testutil::Make(43, 29, 24, [](int x, int y) { return unsigned((x * 6) | (y * 8) << 8 | ((x * y) % 256) << 16); });
    const std::string ppm = dir / "src.ppm";
    ASSERT_EQ(PictraSaveImage(src, ppm.c_str(), nullptr), 0);
    struct Variant {
        const char *name, *args, *ext;
        int depth;
        int tolerance;  // largest difference of a channel (ImageMagick's grey and CMYK sums round on their own)
    };
    // The depth is the one the loader is expected to choose, not the one in the file: 16-bit grey
    // comes in at 8 bits, a 2-bit palette at 4, and the 1-bit TIFF at 8.
    const Variant variants[] = {
        {"png 16-bit colour", "-depth 16", "png", 24, 0},
        {"png 16-bit grey", "-colorspace Gray -depth 16", "png", 8, 1},
        {"png 2-bit grey", "-colorspace Gray -depth 2", "png", 8, 0},
        {"png 2-bit palette", "-colors 4 -define png:bit-depth=2 -define png:color-type=3", "png", 4, 0},
        {"png grey with alpha", "-colorspace Gray -alpha on -channel A -fx 'i/w' +channel", "png", 8, 1},
        {"png colour with alpha", "-alpha on -channel A -fx 'j/h' +channel", "png", 24, 1},
        {"png interlaced", "-interlace PNG", "png", 24, 0},
        {"tiff 16-bit colour", "-depth 16", "tif", 24, 0},
        {"tiff 16-bit grey", "-colorspace Gray -depth 16", "tif", 8, 1},
        {"tiff 1-bit", "-monochrome", "tif", 8, 0},
        {"tiff tiled", "-define tiff:tile-geometry=16x16", "tif", 24, 0},
        {"tiff deflate", "-compress Zip", "tif", 24, 0},
        {"tiff planes apart", "-interlace Plane", "tif", 24, 0},
        {"tiff cmyk", "-colorspace CMYK", "tif", 24, 2},
        {"tiff with alpha", "-alpha on -channel A -fx 'i/w' +channel", "tif", 24, 1},
        {"jpeg progressive", "-interlace JPEG -quality 90", "jpg", 24, 0},
        {"jpeg grey", "-colorspace Gray", "jpg", 8, 0},
        {"jpeg cmyk", "-colorspace CMYK", "jpg", 24, 2},
        {"pgm 16-bit", "-colorspace Gray -depth 16", "pgm", 8, 1},
        {"ppm plain", "-compress none", "ppm", 24, 0},
        {"ppm maxval 15", "-depth 4", "ppm", 24, 0},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        // Variants with the same extension share one file name, and ref.ppm is shared by all of
        // them, so both conversions must succeed before anything is loaded; otherwise the pictures
        // of an earlier variant could be compared.
        const std::string file = dir / (std::string("v.") + v.ext), ref = dir / "ref.ppm";
        ASSERT_EQ(Shell("convert '" + ppm + "' " + v.args + " '" + file + "'"), 0);
        // What ImageMagick sees, laid on white where there is alpha.
        ASSERT_EQ(Shell("convert '" + file + "' -background white -alpha remove -alpha off -depth 8 -colorspace sRGB -type TrueColor '" + ref + "'"), 0);
        CPictra img, theirs;
        ASSERT_EQ(PictraLoadImage(img, file.c_str()), 0);
        ASSERT_EQ(PictraLoadImage(theirs, ref.c_str()), 0);
        EXPECT_EQ(img.fnPIC_GetColorDepth(), v.depth);
        const std::vector<int> a = Channels(img), b = Channels(theirs);
        // The loop below indexes b by the length of a, so a difference in size has to end the test
        // here.
        ASSERT_EQ(a.size(), b.size());
        int worst = 0;
        for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
        EXPECT_LE(worst, v.tolerance);
    }
}
