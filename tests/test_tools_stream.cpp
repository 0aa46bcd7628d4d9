// Pipelines in bands of rows: every streamed verb gives the bytes the whole
// picture gives, at every band height and thread count; a whole-picture
// step over a large picture is refused before any reading; the plan's
// words; and a picture far larger than the address space allowed.
#include "Cli.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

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
    };
    std::vector<std::string> outputs = {".bmp"};
#ifdef PICTRA_CLI_HAS_IO
    outputs.push_back(".pnm");
#endif
    const std::vector<std::string> heights = {"1", "2", "3", "7", "64", ""};
    for (const auto &c : cases) {
        std::vector<std::string> sources = {std::string(c.input) + ".bmp"};
#ifdef PICTRA_CLI_HAS_IO
        if (inputs.count(std::string(c.input) + (std::string(c.input) == "colour" ? ".ppm" : ".pgm")))
            sources.push_back(std::string(c.input) + (std::string(c.input) == "colour" ? ".ppm" : ".pgm"));
#endif
        for (const std::string &source : sources)
            for (const std::string &ext : outputs) {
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
        {{"negative", "equalize-histogram", "0"}, "pictra: equalize-histogram: needs the whole picture (the levels are mapped by "
                                                  "the whole picture's histogram)"},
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

#ifdef PICTRA_EXE
TEST_F(StreamCli, PlanSaysHowEachStepStreams) {
    const std::string grey = inputs.at("grey.bmp");
    auto r = testutil::RunCli("plan filters 19 1 negative morphological 2 '0,0,0;0,0,0;0,0,0' 1 1 --threads 1 -- '" + grey + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *line : {"picture: " /* the name, then */, "(BMP), 37 x 29, 8 bits, 1.1 KB in memory\n",
                             "step 1: filters 19 1: neighbourhood (2 rows, 2 columns)\n", "step 2: negative: point\n",
                             "step 3: morphological 2 0,0,0;0,0,0;0,0,0 1 1: neighbourhood (2 rows, 2 columns)\n",
                             "reach: 4 rows above and below each band\n", "bands: 1 of 29 rows on 1 thread, 1 pass over the file\n",
                             "peak memory: about ", "streams: with --stream (the picture fits in memory)\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    r = testutil::RunCli("plan color-to-gray 0 change-color-depth 2 fft 0 --band-rows 7 --memory 1K -- '" + grey + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *line : {"step 2: change-color-depth 2: statistics, then map (two passes)\n",
                             "step 3: fft 0: whole picture: the spectrum takes all pixels at once\n", "bands: 5 of 7 rows",
                             "2 passes over the file\n",
                             "streams: no: fft needs the whole picture, 1.1 KB; refused: the picture is over the budget of 1.0 KB (--memory)\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    r = testutil::RunCli("plan negative '" + grey + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("plan: needs PIPELINE -- FILE"), std::string::npos) << r.err;
}

#ifdef PICTRA_CLI_HAS_IO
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
