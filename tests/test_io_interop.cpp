// Files the add-on writes are read by the major readers: Pillow, OpenCV and
// ImageMagick each open every format at every depth (tests/io_readers.py,
// run with the system's python3) and see the colours that were written.
#include "PictraIO.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

using testutil::TempDir;

namespace {

std::vector<RGBQUAD> Palette(int bits, bool grey) {
    if (grey) return testutil::GreyRamp(bits);
    std::vector<RGBQUAD> p(size_t(1) << bits);
    for (size_t i = 0; i < p.size(); ++i) p[i] = RGBQUAD{BYTE(i * 41), BYTE(200 - i * 3), BYTE(i * 7 + 20), 0};
    return p;
}

// Smooth enough that lossy formats stay close, varied enough to catch a
// swapped channel or a row turned over.
CPictra Picture(int bits, bool grey) {
    const int w = 45, h = 31;
    if (bits == 24) return testutil::Make(w, h, 24, [](int x, int y) { return unsigned((x * 5) | (y * 8) << 8 | (255 - x * 4) << 16); });
    const unsigned levels = 1u << bits;
    CPictra img = testutil::Make(w, h, bits, [&](int x, int y) { return unsigned((x / 6 + y / 5) % levels); });
    img.fnPIC_SetPalette(Palette(bits, grey).data());
    return img;
}

}  // namespace

TEST(IoInterop, MajorReadersReadEveryFormatAndDepth) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    TempDir dir;
    struct Kind {
        const char *name;
        int bits;
        bool grey;
    };
    const Kind kinds[] = {{"bw1", 1, true}, {"pal1", 1, false}, {"grey4", 4, true}, {"pal4", 4, false},
                          {"grey8", 8, true}, {"pal8", 8, false}, {"rgb24", 24, false}};
    PictraSaveOptions lossless;
    lossless.webpLossless = true;
    for (const Kind &k : kinds) {
        CPictra img = Picture(k.bits, k.grey);
        std::vector<std::string> exts = {"png", "tif", "bmp", "jpg", "lossy.webp", "webp", "ppm", "pnm"};
        if (k.grey && k.bits == 8) exts.push_back("pgm");
        if (k.grey && k.bits == 1) exts.push_back("pbm");
        for (const std::string &ext : exts) {
            const std::string path = dir / (std::string(k.name) + "." + ext);
            const bool lossy = ext == "lossy.webp";
            ASSERT_EQ(PictraSaveImage(img, path.c_str(), lossy ? nullptr : &lossless), 0) << path;
            ASSERT_EQ(PictraSaveImage(img, (path + ".expect.ppm").c_str(), nullptr), 0);
        }
    }
    // PNGs of many bands, deflated on every core and joined.
    PictraSetThreadCount(0);
    for (int bits : {8, 24}) {
        CPictra img = testutil::Make(613, 300, bits, [&](int x, int y) {
            const unsigned v = unsigned(x * 7 + y * 3 + (x * y) % 5) & 255;
            return bits == 8 ? v : v | (255 - v) << 8 | unsigned(y & 255) << 16;
        }, bits == 8 ? testutil::GreyRamp(8).data() : nullptr);
        const std::string path = dir / ("bands" + std::to_string(bits) + ".png");
        ASSERT_EQ(PictraSaveImage(img, path.c_str(), nullptr), 0);
        ASSERT_EQ(PictraSaveImage(img, (path + ".expect.ppm").c_str(), nullptr), 0);
    }
    PictraSetThreadCount(1);
    const std::string script = std::string(std::getenv("PICTRA_SOURCE_DIR") ? std::getenv("PICTRA_SOURCE_DIR") : ".") +
                               "/tests/io_readers.py";
    const std::string out = dir / "report.txt";
    const int raw = std::system(("/usr/bin/python3 '" + script + "' '" + dir.path() + "' >'" + out + "' 2>&1").c_str());
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const auto report = testutil::ReadFile(out);
    const std::string text(report.begin(), report.end());
    if (status == 77) GTEST_SKIP() << text;
    EXPECT_EQ(status, 0) << text;
}
