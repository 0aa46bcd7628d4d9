// Pipelines in bands of rows: every streamed verb gives the bytes the whole
// picture gives, at every band height and thread count; a whole-picture
// step over a large picture is refused before any reading; the plan's
// words; and a picture far larger than the address space allowed.
#include "Cli.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <sstream>
#include <sys/stat.h>

using testutil::TempDir;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PICTRA_ASAN 1
#endif
#endif
#ifndef PICTRA_ASAN
#define PICTRA_ASAN 0
#endif

namespace {

std::vector<std::string> Words(const std::string &s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    return w;
}

struct Outcome {
    int status = 0;
    std::string err;
};

// The command in process: its status and what it wrote on standard error.
Outcome Pictra(const std::vector<std::string> &tokens) {
    cli::Context ctx;
    std::ostringstream out, err;
    Outcome o;
    const cli::Outcome got = cli::RunPipeline(tokens, ctx, out, err);
    o.status = got.ExitStatus();
    PictraSetThreadCount(0);
    // A usage error without the program's name, as Main would print it after one.
    o.err = err.str() + (got.kind == cli::Outcome::Kind::usage ? got.words : got.Message());
    return o;
}

std::vector<unsigned char> Bytes(const std::string &path) { return testutil::ReadFile(path); }

struct StreamCli : testing::Test {
    TempDir dir;
    std::map<std::string, std::string> inputs;
    void Save(CPictra img, const std::string &name) {
        cli::Context ctx;
        cli::SaveImage(img, dir / name, ctx);
        inputs[name] = dir / name;
    }
    void SetUp() override {
        const std::vector<RGBQUAD> grey8 = testutil::GreyRamp(8), grey4 = testutil::GreyRamp(4), grey1 = testutil::GreyRamp(1);
        CPictra colour = testutil::Random(37, 29, 24, 3);
        Save(colour, "colour.bmp");
        // Smooth enough that thresholds and morphology meet both sides.
        CPictra grey = testutil::Make(37, 29, 8, [](int x, int y) { return unsigned((x * 7 + y * 11 + (x * y) % 13) & 255); },
                                      grey8.data());
        Save(grey, "grey.bmp");
        Save(testutil::Make(31, 23, 1, [](int x, int y) { return unsigned(((x / 3 + y / 2) % 3 == 0) ^ ((x * y) % 7 == 0)); },
                            grey1.data()),
             "bits.bmp");
        Save(testutil::Make(33, 21, 4, [](int x, int y) { return unsigned((x + 2 * y) % 16); }, grey4.data()), "grey4.bmp");
        // Grey but for one pixel of the last row: only the whole picture is colour.
        CPictra almost = testutil::Make(37, 29, 24, [](int x, int y) {
            const unsigned g = unsigned((x * 5 + y * 3) & 255);
            return x == 20 && y == 28 ? 0x102030u : g * 0x10101u;
        });
        Save(almost, "almost.bmp");
#ifdef PICTRA_CLI_HAS_IO
        Save(colour, "colour.ppm");
        Save(grey, "grey.pgm");
        Save(colour, "colour.tif");
        Save(grey, "grey.tif");
        // Read in order, from the top: each band after the one before.
        Save(colour, "colour.png");
        Save(grey, "grey.png");
        Save(colour, "colour.jpg");
        Save(testutil::Make(31, 23, 1, [](int x, int y) { return unsigned((x + y) % 3 == 0); }, grey1.data()), "bits.png");
#endif
    }
};

// Every streamed verb, at band heights from one row up and at 1 and 7
// threads, against the whole picture's bytes (and refusals against its
// refusal).
TEST_F(StreamCli, EveryStreamedVerbGivesTheWholePicturesBytes) {
    const struct {
        const char *input;
        const char *pipeline;
    } cases[] = {
        {"colour", "color-to-gray 0 change-color-depth 2 filters 20 1 threshold 128 0 255"},
        {"colour", "color-to-gray 1"},
        {"colour", "negative"},
        {"colour", "negative 1,1,0,1"},
        {"colour", "balance 10 -20 30"},
        {"colour", "brightness 15"},
        {"colour", "change-color-depth 0"},
        {"colour", "change-color-depth 1"},
        {"colour", "change-color-depth 2"},
        {"colour", "flip 1"},
        {"colour", "flip 0"},
        {"colour", "flip 0 color-to-gray 0 change-color-depth 2 filters 20 1 flip 0"},
        {"grey", "filters 19 1 flip 0 filters 12 1"},
        {"colour", "initialize 1193046"},
        {"colour", "filters 30 2 --each-channel"},
        {"colour", "filters 20 1"},  // refused: not 8 bits
        {"almost", "change-color-depth 2"},
        {"almost", "change-color-depth 1 negative"},
        {"grey", "filters 0 1"},
        {"grey", "filters 5 2"},
        {"grey", "filters 12 1"},
        {"grey", "filters 16 1"},
        {"grey", "filters 17 2"},
        {"grey", "filters 18 0"},
        {"grey", "filters 19 1"},
        {"grey", "filters 22 1"},
        {"grey", "filters 26 2"},
        {"grey", "filters 27 1"},
        {"grey", "filters 28 2"},
        {"grey", "filters 30 1"},
        {"grey", "filters 33 2"},
        {"grey", "filters 38 1"},
        {"grey", "filters 40 0"},
        {"grey", "convolution 1,2,1;2,4,2;1,2,1 16 1"},
        {"grey", "convolution 1,1;1,-1 1 2"},
        {"grey", "convolution 1,0,0,0,1;0,0,0,0,0;0,0,3,0,0;0,0,0,0,0;-1,0,0,0,2 3 2 --top-down"},
        {"grey", "morphological 0 0,0,0;0,0,0;0,0,0 1 1"},
        {"grey", "morphological 1 0,1;1,2;0,1 0 -1"},
        {"grey", "morphological 2 0,0,0;0,0,0;0,0,0 1 1"},
        {"grey", "morphological 3 0,0,0;0,0,0;0,0,0 0 2"},
        {"grey", "morphological 4 0,1;1,1;0,1 -1 2"},
        {"grey", "morphological 5 0,0,0;0,0,0;0,0,0 1 1"},
        {"grey", "morphological 6 0,0,0,0,0;0,0,0,0,0 2 1"},
        {"grey", "threshold 100 0 255"},
        {"grey", "contrast 2 0.5"},
        {"grey", "gray-scale-lineal-transform 50 200 0 255 1,0,0,0"},
        {"grey", "gray-level-slicing 0 50 100 255 0"},
        {"grey", "bitplane 3"},
        {"grey", "pseudo-color"},
        {"grey", "negative filters 19 1 threshold 128 0 255 morphological 5 0,0,0;0,0,0;0,0,0 1 1"},
        {"grey", "change-color-depth 0 binary-smoothing 1,1,1,1,1,1"},
        {"grey", "change-color-depth 3 balance 5 0 -5"},
        {"bits", "binary-smoothing 1,1,0,0,1,1"},
        {"bits", "morphological 2 0,0,0;0,0,0;0,0,0 1 1"},
        {"bits", "negative"},
        {"grey4", "gray-level-slicing 1 3 9 15 0"},
        {"grey4", "morphological 0 0,0,0;0,0,0;0,0,0 1 1"},
        {"grey4", "change-color-depth 2 filters 17 1"},
        {"grey", "equalize-histogram 0"},
        {"grey", "filters 20 1 equalize-histogram 1 threshold 128 0 255"},
        {"grey4", "equalize-histogram 2"},
        {"bits", "equalize-histogram 0"},
        {"colour", "color-to-gray 0 equalize-histogram 0"},
        {"colour", "equalize-histogram 0"},  // refused: not grey
        {"almost", "equalize-histogram 1"},  // refused by its last row only
        {"almost", "equalize-histogram 0 change-color-depth 2"},
        {"colour", "color-to-gray 0 change-color-depth 2 equalize-histogram 2 flip 0"},
        {"colour", "crop 3 5 30 27"},
        {"colour", "crop 0 0 36 28"},
        {"colour", "crop 2 27 9 28"},
        {"colour", "crop 2 0 9 29"},  // refused: past the last row
        {"grey", "filters 19 1 crop 1 4 35 20 filters 12 1"},
        {"grey", "crop 1 1 35 27 change-color-depth 2 equalize-histogram 0 flip 0"},
        {"bits", "crop 3 2 28 21 binary-smoothing 1,1,0,0,1,1"},
        {"grey4", "crop 1 2 30 19 negative"},
        {"colour", "translation 1 3 5"},
        {"colour", "translation 0 -4 -7"},
        {"colour", "translation 0 2 11 crop 1 3 30 36"},
        {"grey", "translation 1 0 -28"},
        {"grey", "translation 0 5 29"},
        {"grey", "translation 1 -2 30"},  // refused: past the height
        {"grey", "filters 19 1 translation 0 1 -9 filters 12 1 translation 1 0 4"},
        {"bits", "translation 0 3 6 binary-smoothing 1,1,0,0,1,1"},
        {"grey4", "translation 1 -3 -2 equalize-histogram 0"},
    };
    std::vector<std::string> outputs = {".bmp"};
#ifdef PICTRA_CLI_HAS_IO
    outputs.push_back(".pnm");
#endif
    const std::vector<std::string> heights = {"1", "2", "3", "7", "64", ""};
    for (const auto &c : cases) {
        std::vector<std::string> sources = {std::string(c.input) + ".bmp"};
#ifdef PICTRA_CLI_HAS_IO
        for (const char *ext : {std::string(c.input) == "colour" ? ".ppm" : ".pgm", ".tif", ".png", ".jpg"})
            if (inputs.count(std::string(c.input) + ext)) sources.push_back(std::string(c.input) + ext);
#endif
        for (const std::string &source : sources)
            // TIFF in and out together: the runner's reader and its writer in order.
            for (const std::string &ext : source.find(".tif") != std::string::npos ? std::vector<std::string>{".tif"} : outputs) {
                const std::string whole = dir / ("whole" + ext);
                std::remove(whole.c_str());
                std::vector<std::string> tok = {inputs.at(source)};
                for (const std::string &w : Words(c.pipeline)) tok.push_back(w);
                std::vector<std::string> w = tok;
                w.insert(w.end(), {"--no-stream", "-o", whole});
                const Outcome expected = Pictra(w);
                for (const std::string &rows : heights)
                    for (const char *threads : {"1", "7"}) {
                        const std::string banded = dir / ("banded" + ext);
                        std::remove(banded.c_str());
                        std::vector<std::string> s = tok;
                        s.insert(s.end(), {"--stream", "--threads", threads, "-o", banded});
                        if (!rows.empty()) s.insert(s.end(), {"--band-rows", rows});
                        const std::string what = source + " " + c.pipeline + " -> " + ext + ", rows " + rows + ", threads " + threads;
                        const Outcome got = Pictra(s);
                        const bool inOrder = source.find(".png") != std::string::npos || source.find(".jpg") != std::string::npos;
                        if (inOrder && std::string(c.pipeline).find("flip 0") != std::string::npos) {
                            // Rows from the bottom up, of a file decoded from the top only.
                            EXPECT_EQ(got.status, 2) << what;
                            EXPECT_EQ(got.err.rfind("pictra: flip: reads its rows from the bottom up, and a ", 0), 0u) << what << ": " << got.err;
                            EXPECT_FALSE(testutil::Exists(banded)) << what;
                            continue;
                        }
                        ASSERT_EQ(got.status, expected.status) << what << ": " << got.err << " / " << expected.err;
                        if (expected.status) {
                            EXPECT_EQ(got.err, expected.err) << what;
                            EXPECT_FALSE(testutil::Exists(banded)) << what;
                            continue;
                        }
                        ASSERT_TRUE(Bytes(banded) == Bytes(whole)) << what;
                    }
            }
    }
}

#ifdef PICTRA_CLI_HAS_IO
// An uncompressed little-endian TIFF of 8-bit grey or RGB samples, in
// strips of `perStrip` rows or in 16 x 16 tiles: the layouts other
// writers choose. Strip `broken`'s data, if any, lie past the file's end.
std::vector<unsigned char> TiffOf(int w, int h, int spp, int perStrip, bool tiled, int broken = -1) {
    std::vector<unsigned char> b = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto le = [&](std::vector<unsigned char> &to, size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) to[at + size_t(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto sample = [&](int x, int y, int c) { return static_cast<unsigned char>((x * 7 + y * 13 + c * 50 + (x * y) % 11) & 255); };
    const int tw = tiled ? 16 : w, th = tiled ? 16 : perStrip;
    const int across = (w + tw - 1) / tw, down = (h + th - 1) / th;
    std::vector<uint32_t> offsets, counts;
    for (int ty = 0; ty < down; ++ty)
        for (int tx = 0; tx < across; ++tx) {
            offsets.push_back(uint32_t(b.size()));
            // A strip ends with the picture; a tile is always whole.
            const int rows = tiled ? th : std::min(th, h - ty * th);
            for (int y = ty * th; y < ty * th + rows; ++y)
                for (int x = tx * tw; x < tx * tw + tw; ++x)
                    for (int c = 0; c < spp; ++c) b.push_back(x < w && y < h ? sample(x, y, c) : 0);
            counts.push_back(uint32_t(b.size()) - offsets.back());
        }
    auto array = [&](const std::vector<uint32_t> &v) {
        const uint32_t at = uint32_t(b.size());
        for (uint32_t x : v) b.insert(b.end(), {static_cast<unsigned char>(x), static_cast<unsigned char>(x >> 8),
                                                static_cast<unsigned char>(x >> 16), static_cast<unsigned char>(x >> 24)});
        return at;
    };
    if (broken >= 0) offsets[size_t(broken)] = 0x7FFFFF00u;
    const uint32_t offsetsAt = array(offsets), countsAt = array(counts);
    const uint32_t bitsAt = uint32_t(b.size());
    b.insert(b.end(), {8, 0, 8, 0, 8, 0});
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    const uint32_t n = uint32_t(offsets.size());
    std::vector<Entry> e = {{256, 4, 1, uint32_t(w)}, {257, 4, 1, uint32_t(h)}, {258, 3, uint32_t(spp), spp == 1 ? 8u : bitsAt},
                            {259, 3, 1, 1}, {262, 3, 1, spp == 1 ? 1u : 2u}, {277, 3, 1, uint32_t(spp)}};
    if (tiled) e.insert(e.end(), {{322, 3, 1, 16}, {323, 3, 1, 16}, {324, 4, n, n == 1 ? offsets[0] : offsetsAt}, {325, 4, n, n == 1 ? counts[0] : countsAt}});
    else e.insert(e.end(), {{273, 4, n, n == 1 ? offsets[0] : offsetsAt}, {278, 4, 1, uint32_t(perStrip)}, {279, 4, n, n == 1 ? counts[0] : countsAt}});
    std::sort(e.begin(), e.end(), [](const Entry &a, const Entry &c) { return a.tag < c.tag; });
    le(b, 4, uint32_t(b.size()), 4);
    const size_t dir = b.size();
    b.resize(dir + 2 + 12 * e.size() + 4, 0);
    le(b, dir, uint32_t(e.size()), 2);
    for (size_t i = 0; i < e.size(); ++i) {
        const size_t at = dir + 2 + 12 * i;
        le(b, at, e[i].tag, 2), le(b, at + 2, e[i].type, 2), le(b, at + 4, e[i].count, 4);
        le(b, at + 8, e[i].value, e[i].type == 3 && e[i].count == 1 ? 2 : 4);
    }
    return b;
}

// TIFF layouts (strips of one row, of a few, one strip, tiles; grey, RGB,
// palettes of 1, 4 and 8 bits; each compression) read in bands as those
// rows of the whole load and written as the whole writer writes them.
TEST_F(StreamCli, TiffBandsAreTheWholeFilesRows) {
    Save(testutil::Random(29, 23, 8, 5), "palette8.tif");
    // Rows of over 8 KB: a strip a row in colour, two in grey, so that
    // bands of whole strips are coded on their own threads.
    Save(testutil::Random(3001, 23, 24, 9), "wide.tif");
    Save(CPictra(*[&] {
             static CPictra img;
             cli::Context c;
             cli::LoadImage(img, inputs.at("bits.bmp"), c);
             return &img;
         }()),
         "bits.tif");
    const struct {
        std::string name;
        std::vector<unsigned char> bytes;
    } made[] = {
        {"strips1.tif", TiffOf(37, 29, 1, 1, false)}, {"strips3.tif", TiffOf(37, 29, 3, 3, false)},
        {"strip.tif", TiffOf(37, 29, 1, 29, false)},  {"tiles-grey.tif", TiffOf(37, 29, 1, 0, true)},
        {"tiles-rgb.tif", TiffOf(37, 29, 3, 0, true)},
    };
    for (const auto &m : made) {
        testutil::WriteFile(dir / m.name, m.bytes);
        inputs[m.name] = dir / m.name;
    }
    const struct {
        const char *input, *pipeline;
    } cases[] = {
        {"strips1.tif", "filters 20 1 negative"}, {"strips3.tif", "filters 30 2 --each-channel"},
        {"strip.tif", "filters 16 1"},            {"tiles-grey.tif", "negative flip 1 filters 30 2 --each-channel"},
        {"tiles-rgb.tif", "balance 5 0 -5"},      {"palette8.tif", "negative"},
        {"bits.tif", "binary-smoothing 1,1,0,0,1,1"}, {"grey.tif", "change-color-depth 1 negative"},
        {"wide.tif", "negative"},                 {"wide.tif", "color-to-gray 0 change-color-depth 2 filters 20 1"},
    };
    for (const auto &c : cases)
        for (const char *compression : {"none", "lzw", "deflate", "packbits"}) {
            const std::string whole = dir / "whole.tif", banded = dir / "banded.tif";
            std::vector<std::string> tok = {inputs.at(c.input)};
            for (const std::string &w : Words(c.pipeline)) tok.push_back(w);
            tok.insert(tok.end(), {"--compression", compression});
            std::vector<std::string> w = tok;
            w.insert(w.end(), {"--no-stream", "-o", whole});
            ASSERT_EQ(Pictra(w).status, 0) << c.input << " " << c.pipeline;
            for (const std::string rows : {"1", "2", "3", "7", "64", ""})
                for (const char *threads : {"1", "7"}) {
                    std::remove(banded.c_str());
                    std::vector<std::string> s = tok;
                    s.insert(s.end(), {"--stream", "--threads", threads, "-o", banded});
                    // The default: whole strips or tiles a band.
                    if (!rows.empty()) s.insert(s.end(), {"--band-rows", rows});
                    const Outcome got = Pictra(s);
                    const std::string what = std::string(c.input) + " " + c.pipeline + " " + compression + ", rows " + rows + ", threads " + threads;
                    ASSERT_EQ(got.status, 0) << what << ": " << got.err;
                    ASSERT_TRUE(Bytes(banded) == Bytes(whole)) << what;
                }
        }
}

// A band after the first refused (a TIFF strip not in the file, a PNG or
// JPEG cut short) while bands behind it wait in the TIFF writer's window
// or for their turn to read: the refusal is the load's, told once, and
// nothing is left.
TEST_F(StreamCli, ARefusedBandLeavesNoOutput) {
    // Large enough that the cuts lie past the first buffer their readers take.
    Save(testutil::Random(400, 300, 24, 7), "large.jpg");
    Save(testutil::Random(400, 300, 24, 7), "large.png");
    std::vector<unsigned char> png = Bytes(inputs.at("large.png")), jpeg = Bytes(inputs.at("large.jpg"));
    png.resize(png.size() * 2 / 3);
    jpeg.resize(jpeg.size() * 2 / 3);
    const struct {
        const char *name;
        std::vector<unsigned char> bytes;
    } cases[] = {{"broken.tif", TiffOf(37, 29, 1, 1, false, 20)}, {"cut.png", png}, {"cut.jpg", jpeg}};
    for (const auto &c : cases) {
        const std::string broken = dir / c.name, banded = dir / "banded.tif";
        testutil::WriteFile(broken, c.bytes);
        for (const char *threads : {"1", "7"}) {
            const Outcome o = Pictra({broken, "negative", "--stream", "--threads", threads, "--band-rows", "1", "-o", banded});
            EXPECT_EQ(o.status, 2) << c.name;
            EXPECT_EQ(o.err, "pictra: load: '" + broken + "': the data are malformed or cut short (code 4)") << c.name;
            EXPECT_FALSE(testutil::Exists(banded)) << c.name;
        }
    }
}
#endif

// Over the budget a pipeline streams by itself; a whole-picture step is then
// refused, naming the step and the memory it needs, before the picture is
// read: here its rows are not even there.
TEST_F(StreamCli, OverTheBudgetStreamsOrRefusesTheWholePictureStep) {
    const std::string whole = dir / "whole.bmp", banded = dir / "banded.bmp";
    ASSERT_EQ(Pictra({inputs.at("grey.bmp"), "filters", "20", "1", "negative", "-o", whole}).status, 0);
    ASSERT_EQ(Pictra({inputs.at("grey.bmp"), "filters", "20", "1", "negative", "--memory", "2K", "-o", banded}).status, 0);
    EXPECT_TRUE(Bytes(banded) == Bytes(whole));

    // The header of a 20000 x 20000 grey BMP, its rows a hole in the file:
    // a refusal before reading never touches them.
    std::vector<unsigned char> head = Bytes(inputs.at("grey.bmp"));
    head.resize(54 + 1024);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) head[at + size_t(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(18, 20000), put(22, 20000), put(34, 20000u * 20000u), put(2, uint32_t(head.size()) + 20000u * 20000u);
    const std::string big = dir / "big.bmp", cut = dir / "cut.bmp";
    testutil::WriteFile(cut, head);
    testutil::WriteFile(big, head);
    std::filesystem::resize_file(big, head.size() + 20000u * 20000u);
    const struct {
        std::vector<std::string> pipeline;
        std::string words;
    } cases[] = {
        {{"fft", "0"}, "pictra: fft: needs the whole picture (the spectrum takes all pixels at once): the 20000 x 20000 picture "
                       "takes 381.5 MB in memory, over the budget of 100.0 MB (--memory)"},
        {{"negative", "emboss", "3"}, "pictra: emboss: needs the whole picture (its 5 x 5 blur is stretched over the whole "
                                 "picture's range)"},
        {{"filters", "20", "0"}, "pictra: filters: needs the whole picture (output mode 0 stretches"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> tok = {big};
        tok.insert(tok.end(), c.pipeline.begin(), c.pipeline.end());
        tok.insert(tok.end(), {"--memory", "100M", "-o", banded});
        std::remove(banded.c_str());
        const Outcome o = Pictra(tok);
        EXPECT_EQ(o.status, 2) << c.words;
        EXPECT_EQ(o.err.rfind(c.words, 0), 0u) << o.err;
        EXPECT_FALSE(testutil::Exists(banded));
    }
    // A file shorter than its rows is not streamed: its reader refuses it,
    // as it would in memory.
    const Outcome o = Pictra({cut, "negative", "--memory", "100M", "-o", banded});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind("pictra: load: '" + cut + "': the file is too short", 0), 0u) << o.err;
    EXPECT_FALSE(testutil::Exists(banded));
}

// A picture that fits streams by default where bands are faster; a step's
// refusal is then still told as the whole picture tells it, whose words
// look at all of it (here the first band is grey, the picture colour).
TEST_F(StreamCli, TheDefaultPathRefusesInTheWholePicturesWords) {
    const std::string out = dir / "out.bmp";
    for (const auto &pipeline : {std::vector<std::string>{"filters", "20", "1"},
                                 std::vector<std::string>{"translation", "1", "0", "28", "filters", "20", "1"}})
        for (const char *input : {"almost.bmp", "colour.bmp"}) {
            std::vector<std::string> tok = {inputs.at(input)};
            tok.insert(tok.end(), pipeline.begin(), pipeline.end());
            tok.insert(tok.end(), {"--threads", "7", "--band-rows", "2", "-o", out});
            std::vector<std::string> whole = tok;
            whole.push_back("--no-stream");
            const Outcome expected = Pictra(whole), got = Pictra(tok);
            EXPECT_EQ(got.status, 2) << input;
            EXPECT_EQ(got.err, expected.err) << input;
            EXPECT_FALSE(testutil::Exists(out));
        }
}

#ifdef PICTRA_EXE
TEST_F(StreamCli, PlanSaysHowEachStepStreams) {
    const std::string grey = inputs.at("grey.bmp");
    auto r = testutil::RunCli("plan filters 19 1 negative morphological 2 '0,0,0;0,0,0;0,0,0' 1 1 --threads 1 -- '" + grey + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *line : {"picture: " /* the name, then */, "(BMP), 37 x 29, 8 bits, 1.1 KB in memory\n",
                             "step 1: filters 19 1: neighbourhood (2 rows, 2 columns)\n", "step 2: negative: point\n",
                             "step 3: morphological 2 0,0,0;0,0,0;0,0,0 1 1: neighbourhood (2 rows, 2 columns)\n",
                             "reach: 4 rows above and below each band\n", "bands: 1 of 29 rows on 1 thread, 1 pass over the file\n",
                             "peak memory: about ", "streams: yes: the faster path (the picture fits in memory)\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // Two passes over the file on one thread: whole passes are faster.
    r = testutil::RunCli("plan color-to-gray 0 equalize-histogram 0 --threads 1 -- '" + grey + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("streams: with --stream (the picture fits in memory; the default here is whole passes)\n"), std::string::npos) << r.out;
    r = testutil::RunCli("plan color-to-gray 0 change-color-depth 2 fft 0 --band-rows 7 --memory 1K -- '" + grey + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *line : {"step 2: change-color-depth 2: statistics, then map (two passes)\n",
                             "step 3: fft 0: whole picture: the spectrum takes all pixels at once\n", "bands: 5 of 7 rows",
                             "2 passes over the file\n",
                             "streams: no: fft needs the whole picture, 1.1 KB; refused: the picture is over the budget of 1.0 KB (--memory)\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
#ifdef PICTRA_CLI_HAS_IO
    // A window over a file decoded from the top only.
    r = testutil::RunCli("plan flip 0 filters 20 1 -- '" + inputs.at("grey.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *line : {"picture: " /* the name, then */, "(PNG), 37 x 29, 8 bits",
                             "step 1: flip 0: window (its rows from the bottom up)\n",
                             "streams: no: flip: reads its rows from the bottom up, and a PNG is decoded from the top only"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // Windows read from the top in order, and change the picture's height.
    r = testutil::RunCli("plan crop 1 2 30 20 translation 0 0 -5 -- '" + inputs.at("grey.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *line : {"step 1: crop 1 2 30 20: window (rows 2 to 20)\n", "step 2: translation 0 0 -5: window (rows shifted 5 up)\n",
                             "bands: 1 of 24 rows", "streams: with --stream (the picture fits in memory; the default here is whole passes)"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
#endif
    r = testutil::RunCli("plan negative '" + grey + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("plan: needs PIPELINE -- FILE"), std::string::npos) << r.err;
}

#ifdef PICTRA_CLI_HAS_IO
// What a PGM or PBM loses of the picture is told once, in bands as whole,
// and only when some band has it.
TEST_F(StreamCli, TheWritersNotesAreTheWholePictures) {
    for (const char *input : {"colour.ppm", "grey.pgm", "almost.bmp"})
        for (const char *ext : {".pgm", ".pbm"}) {
            const std::string whole = dir / (std::string("whole") + ext), banded = dir / (std::string("banded") + ext);
            const std::string in = "'" + inputs.at(input) + "' negative ";
            const auto w = testutil::RunCli(in + "--no-stream -o '" + whole + "'");
            const auto b = testutil::RunCli(in + "--stream --threads 7 --band-rows 3 -o '" + banded + "'");
            ASSERT_EQ(w.status, 0) << w.err;
            ASSERT_EQ(b.status, 0) << b.err;
            EXPECT_EQ(b.err, w.err) << input << ext;
            EXPECT_TRUE(Bytes(banded) == Bytes(whole)) << input << ext;
        }
}

// A 256 MB picture through two steps in a child whose address space is held
// to well under the picture's size.
TEST_F(StreamCli, APictureLargerThanTheAddressSpaceAllowed) {
#if defined(__SANITIZE_ADDRESS__) || PICTRA_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory takes more address space than the limit";
#endif
    const int w = 16000, h = 16000;
    const std::string in = dir / "large.pgm", out = dir / "out.pgm";
    {
        FILE *f = std::fopen(in.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fprintf(f, "P5\n%d %d\n255\n", w, h);
        std::vector<unsigned char> row(w);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) row[size_t(x)] = static_cast<unsigned char>((x * 3 + y * 5 + (x ^ y)) & 255);
            ASSERT_EQ(std::fwrite(row.data(), 1, row.size(), f), row.size());
        }
        std::fclose(f);
    }
    const auto r = testutil::RunCli("'" + in + "' filters 20 1 threshold 128 0 255 --threads 2 -o '" + out + "'", "",
                                    "ulimit -v 160000; export MALLOC_ARENA_MAX=2; ");
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    const std::string header = "P5\n16000 16000\n255\n";
    EXPECT_EQ(st.st_size, off_t(header.size()) + off_t(w) * h);
    // The first and the last rows against the whole run of a picture of them.
    const std::vector<unsigned char> all = Bytes(out);
    for (int top : {0, h - 40}) {
        const std::string part = dir / "part.pgm", partOut = dir / "part-out.pgm";
        std::vector<unsigned char> bytes;
        const std::string head = "P5\n16000 40\n255\n";
        bytes.assign(head.begin(), head.end());
        for (int y = top; y < top + 40; ++y)
            for (int x = 0; x < w; ++x) bytes.push_back(static_cast<unsigned char>((x * 3 + y * 5 + (x ^ y)) & 255));
        testutil::WriteFile(part, bytes);
        ASSERT_EQ(Pictra({part, "filters", "20", "1", "threshold", "128", "0", "255", "--no-stream", "-o", partOut}).status, 0);
        const std::vector<unsigned char> expected = Bytes(partOut);
        // Rows next to the cut see picture rows there that the part lacks.
        const int from = top == 0 ? 0 : 1, to = top == 0 ? 39 : 40;
        for (int y = from; y < to; ++y)
            ASSERT_TRUE(std::equal(expected.begin() + long(head.size()) + long(y) * w, expected.begin() + long(head.size()) + long(y + 1) * w,
                                   all.begin() + long(header.size()) + long(top + y) * w))
                << "row " << top + y;
        std::remove(part.c_str());
        std::remove(partOut.c_str());
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}
#endif
#endif

}  // namespace
