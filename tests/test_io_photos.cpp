// HEIF, AVIF and JPEG XL: round trips, what the codecs' own tools make
// (turned, with alpha), and refusals of files cut short or beyond the caps.
#include "PictraIO.h"
#include "TestUtil.h"
#include "test_io_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using testutil::TempDir;
using Bytes = std::vector<unsigned char>;

namespace {

using iotest::Colours;
using iotest::Shell;
using iotest::Have;
using iotest::Largest;

const char *const kFormats[] = {"heif", "avif", "jxl"};

// A smooth picture (lossy codecs keep it close), and its grey twin.
CPictra Smooth(int w, int h, bool grey) {
    if (grey) {
        CPictra g = testutil::Make(w, h, 8, [](int x, int y) { return unsigned(x * 3 + y * 2) & 255u; });
        const std::vector<RGBQUAD> ramp = testutil::GreyRamp(8);
        g.fnPIC_SetPalette(ramp.data());
        return g;
    }
    return testutil::Make(w, h, 24, [](int x, int y) { return unsigned(x * 4 + ((y * 3) << 8) + (((x + y) * 2) << 16)); });
}

Bytes ReadAll(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

// Each format, colour and grey, at the default quality and at 100, an odd
// size (chroma subsampling rounds up): the same size back, colours close,
// and JPEG XL at 100 exact.
TEST(IoPhotos, RoundTripsStayCloseAndLosslessJxlIsExact) {
    struct Row {
        int quality, tolerance;
    };
    const Row rows[] = {{90, 12}, {100, 5}};  // HEIF and AVIF at 100: 4:2:0 still
    for (const char *format : kFormats) {
        if (!PictraHasFormat(format)) continue;
        for (bool grey : {false, true})
            for (const Row &r : rows) {
                SCOPED_TRACE(std::string(format) + (grey ? " grey" : " colour") + " quality " + std::to_string(r.quality));
                CPictra src = Smooth(37, 21, grey);
                PictraSaveOptions o;
                o.heifQuality = o.jxlQuality = r.quality;
                Bytes file;
                ASSERT_EQ(PictraSaveImageToBuffer(src, format, &o, file), 0);
                EXPECT_STREQ(PictraDetectFormat(file.data(), file.size()), format);
                CPictra back;
                ASSERT_EQ(PictraLoadImageFromBuffer(back, file.data(), file.size()), 0);
                ASSERT_EQ(back.fnPIC_GetColumns(), 37);
                ASSERT_EQ(back.fnPIC_GetRows(), 21);
                const int tolerance = std::string(format) == "jxl" && r.quality == 100 ? 0 : r.tolerance;
                EXPECT_LE(Largest(Colours(src), Colours(back)), tolerance);
            }
    }
}

TEST(IoPhotos, CutShortOrBeyondTheCapIsRefusedAndTheImageLeftAlone) {
    for (const char *format : kFormats) {
        if (!PictraHasFormat(format)) continue;
        Bytes good;
        ASSERT_EQ(PictraSaveImageToBuffer(Smooth(64, 40, false), format, nullptr, good), 0);
        for (size_t keep : {good.size() / 3, good.size() * 2 / 3, good.size() - 1, size_t(12)}) {
            SCOPED_TRACE(std::string(format) + " cut to " + std::to_string(keep) + " of " + std::to_string(good.size()));
            CPictra img = Smooth(5, 5, true);
            const Bytes before = testutil::Dib(img);
            EXPECT_NE(PictraLoadImageFromBuffer(img, good.data(), keep), 0);
            EXPECT_EQ(testutil::Dib(img), before);
        }
        CPictra img;
        PictraLoadOptions capped;
        capped.maxPixels = 64 * 40 - 1;
        EXPECT_EQ(PictraLoadImageFromBufferEx(img, good.data(), good.size(), &capped), PICTRA_IO_TOO_LARGE) << format;
    }
}

// Files of the codecs' own tools: heif-enc's and cjxl's alpha laid on the
// background (or kept aside), and cjxl's recompressed JPEG turned as its
// EXIF said; the colours as ImageMagick reads the source.
TEST(IoPhotos, ToolsFilesLoadTurnedAndComposited) {
    if (!Have("convert")) GTEST_SKIP() << "ImageMagick not installed";
    TempDir dir;
    const std::string alphaPng = dir / "alpha.png", jpeg = dir / "turned.jpg";
    // Red with alpha falling left to right; a blue corner marks the turn.
    // No gAMA: cjxl would keep its curve, and the colours be laid in it.
    ASSERT_EQ(Shell("convert -size 48x32 xc:red -alpha set -channel A -fx 'i/w' +channel "
                    "-define png:exclude-chunks=gAMA,cHRM PNG32:" + alphaPng),
              0);
    ASSERT_EQ(Shell("convert -size 40x30 xc:red -fill blue -draw 'rectangle 0,0 9,9' -quality 95 " + jpeg), 0);
    struct Tool {
        const char *program, *format, *command;  // command: IN OUT
    };
    const Tool tools[] = {{"heif-enc", "heif", "heif-enc -L --matrix_coefficients=0 -o OUT IN"},
                          {"heif-enc", "avif", "heif-enc -A -L --matrix_coefficients=0 -o OUT IN"},
                          {"cjxl", "jxl", "cjxl -d 0 IN OUT"}};
    for (const Tool &t : tools) {
        if (!PictraHasFormat(t.format) || !Have(t.program)) continue;
        SCOPED_TRACE(t.format);
        const std::string out = dir / (std::string("alpha.") + t.format);
        std::string cmd = t.command;
        cmd.replace(cmd.find("IN"), 2, alphaPng);
        cmd.replace(cmd.find("OUT"), 3, out);
        ASSERT_EQ(Shell(cmd + " >/dev/null"), 0) << cmd;
        const Bytes file = ReadAll(out);
        CPictra laid, kept, alpha;
        ASSERT_EQ(PictraLoadImageFromBuffer(laid, file.data(), file.size()), 0);
        PictraLoadOptions o;
        o.alpha = &alpha;
        ASSERT_EQ(PictraLoadImageFromBufferEx(kept, file.data(), file.size(), &o), 0);
        ASSERT_EQ(laid.fnPIC_GetColumns(), 48);
        for (int x : {0, 24, 47}) {
            const int a = (255 * x + 24) / 48;  // ImageMagick's i/w
            RGBQUAD c{}, k{};
            laid.fnPIC_GetRGBPixel(x, 10, &c);
            kept.fnPIC_GetRGBPixel(x, 10, &k);
            EXPECT_NEAR(alpha.fnPIC_GetPixel(x, 10), a, 2) << x;
            EXPECT_NEAR(c.rgbRed, 255, 2) << x;
            EXPECT_NEAR(c.rgbGreen, 255 - a, 3) << x;  // red over white
            if (x) {  // none kept under alpha 0
                EXPECT_NEAR(k.rgbRed, 255, 2) << x;
            }
        }
    }
    if (PictraHasFormat("jxl") && Have("cjxl") && Have("exiftool")) {
        ASSERT_EQ(Shell("exiftool -q -overwrite_original -Orientation#=6 " + jpeg), 0);
        const std::string jxl = dir / "turned.jxl";
        ASSERT_EQ(Shell("cjxl " + jpeg + " " + jxl + " >/dev/null"), 0);
        const Bytes file = ReadAll(jxl);
        for (bool apply : {true, false}) {
            CPictra img;
            PictraLoadOptions o;
            o.applyOrientation = apply;
            ASSERT_EQ(PictraLoadImageFromBufferEx(img, file.data(), file.size(), &o), 0);
            EXPECT_EQ(img.fnPIC_GetColumns(), apply ? 30 : 40);
            RGBQUAD c{};
            // Turned a quarter clockwise, the blue corner is at the top right.
            img.fnPIC_GetRGBPixel(apply ? 25 : 4, 4, &c);
            EXPECT_GT(c.rgbBlue, 200) << apply;
        }
    }
}

#ifdef PICTRA_EXE
// The command reads and writes them by name and says container and codec.
TEST(IoPhotos, CommandConvertsAndNamesContainerAndCodec) {
    TempDir dir;
    const std::string png = dir / "in.png";
    Bytes file;
    ASSERT_EQ(PictraSaveImageToBuffer(Smooth(20, 10, false), "png", nullptr, file), 0);
    std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    struct Row {
        const char *format, *name, *words;
    };
    const Row rows[] = {{"heic", "heif", "HEIF HEVC in a HEIF container"},
                        {"avif", "avif", "AVIF AV1 in a HEIF container"},
                        {"jxl", "jxl", "JPEG XL bare codestream"}};
    for (const Row &r : rows) {
        if (!PictraHasFormat(r.name)) continue;
        const std::string out = dir / (std::string("out.") + r.format), said = dir / "info.txt";
        ASSERT_EQ(Shell(std::string(PICTRA_EXE) + " " + png + " --quality 80 -o " + out), 0) << r.format;
        ASSERT_EQ(Shell(std::string(PICTRA_EXE) + " info " + out + " > " + said), 0) << r.format;
        const Bytes text = ReadAll(said);
        EXPECT_NE(std::string(text.begin(), text.end()).find(r.words), std::string::npos) << std::string(text.begin(), text.end());
    }
}
#endif
