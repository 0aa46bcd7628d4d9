// Files the add-on, the command and pictra.save write are read by the major
// readers: Pillow, OpenCV and ImageMagick each open every format at every
// depth (tests/io_readers.py, run with the system's python3) and see the
// colours that were written. RAW has no header for them to read.
#include "PictraIO.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

std::string Q(const std::string &s) { return "'" + s + "'"; }

// How to run the system's python3 on the Python package of the build the
// command comes from, or "" where there is none or it does not import (a
// sanitized build's, which needs the sanitizers' runtimes first).
std::string PythonWithPackage() {
#ifdef PICTRA_EXE
    std::string exe = PICTRA_EXE;
    for (int up = 0; up < 2 && exe.find('/') != std::string::npos; ++up) exe.erase(exe.rfind('/'));
    struct stat st;
    if (stat((exe + "/python/pictra/__init__.py").c_str(), &st) != 0) return "";
    const std::string python = "PYTHONPATH=" + Q(exe + "/python") + " PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3";
    if (std::system((python + " -c 'import pictra' >/dev/null 2>&1").c_str()) == 0) return python;
#endif
    return "";
}

// pictra.save of pictra.load(source) for each "source=target" argument; a
// package without the add-on writes BMP and RAW only.
const char *const kPythonSaves = R"(
import sys, pictra
for pair in sys.argv[1:]:
    source, target = pair.split("=", 1)
    try:
        pictra.save(pictra.load(source), target)
    except ValueError:
        if pictra.has_formats_addon():
            raise
)";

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
    const std::string python = PythonWithPackage();
    std::string pythonSaves;
    for (const Kind &k : kinds) {
        CPictra img = Picture(k.bits, k.grey);
        const std::string source = dir / (std::string(k.name) + ".source.bmp");
        ASSERT_EQ(img.fnPIC_SaveBMP(CString(source.c_str())), 0);
        std::vector<std::string> exts = {"png", "tif", "bmp", "dib", "jpg", "lossy.webp", "webp", "ppm", "pnm"};
        if (k.grey && k.bits == 8) exts.push_back("pgm");
        if (k.grey && k.bits == 1) exts.push_back("pbm");
        for (const std::string &ext : exts) {
            const bool lossy = ext == "lossy.webp";
            // By each writer: the add-on, the command, pictra.save.
            const std::string addOn = dir / ("addon-" + std::string(k.name) + "." + ext);
            ASSERT_EQ(PictraSaveImage(img, addOn.c_str(), lossy ? nullptr : &lossless), 0) << addOn;
            std::vector<std::string> written = {addOn};
#ifdef PICTRA_EXE
            const std::string command = dir / ("command-" + std::string(k.name) + "." + ext);
            const std::string options = ext == "webp" ? " --compression lossless" : "";
            ASSERT_EQ(std::system((Q(PICTRA_EXE) + " " + Q(source) + options + " -o " + Q(command)).c_str()), 0) << command;
            written.push_back(command);
#endif
            if (!python.empty() && ext != "webp") {  // pictra.save writes WebP lossy
                const std::string python = dir / ("python-" + std::string(k.name) + "." + ext);
                pythonSaves += " " + Q(source + "=" + python);
                written.push_back(python);
            }
            for (const std::string &path : written)
                ASSERT_EQ(PictraSaveImage(img, (path + ".expect.ppm").c_str(), nullptr), 0);
        }
    }
    if (!python.empty()) {
        const std::string script = dir / "saves.py";
        testutil::WriteFile(script, std::vector<unsigned char>(kPythonSaves, kPythonSaves + std::strlen(kPythonSaves)));
        ASSERT_EQ(std::system((python + " " + Q(script) + pythonSaves).c_str()), 0);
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
