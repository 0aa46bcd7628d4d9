// Load and save of a 4096 x 4096 colour picture in every format of the
// formats add-on, to and from memory. Built with OpenCV (Debian:
// libopencv-dev), the same files are also read with cv::imdecode and
// written with cv::imencode, side by side in the one run.
//
// PNG runs at each side's defaults, as users get them (ours with one
// thread and, as png/pictra_every_core, with every core); the others are
// given the same codec settings: JPEG quality 95, TIFF LZW, WebP lossy
// quality 90 and lossless (libwebp's effort 70 on both sides).
//
//   pictra_bench_io [--benchmark_filter=png] [--benchmark_repetitions=N]
#include "PictraIO.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#ifdef PICTRA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#endif

namespace {

// Measures encoding and decoding speed through memory buffers, so no disk is involved. Before main
// starts, Register encodes the shared picture once per format and registers a save and a load
// benchmark for it, with OpenCV twins when that library is built in. The encoded bytes are kept as
// the input of both loaders, so the two sides decode the same file. The picture and its OpenCV
// copy are each made once, on first use.
constexpr int kSide = 4096;

// Smooth shapes with a little grain: closer to a photograph than noise,
// which no codec compresses, or flat colour, which every codec does at once.
const CPictra &Picture() {
    static CPictra img = [] {
        CPictra p(nullptr, nullptr, kSide, kSide, 24);
        uint32_t seed = 1;
        for (int y = 0; y < kSide; ++y) {
            // Rows are m_nAlignedWidth bytes apart, which is the stride to use rather than 3 *
            // kSide should the side ever stop giving whole multiples of four.
            unsigned char *row = p.m_pBits + size_t(y) * size_t(p.m_nAlignedWidth);
            for (int x = 0; x < kSide; ++x) {
                seed = seed * 1664525u + 1013904223u;
                // The top three bits give 0 to 7, so the grain runs from -4 to 3. The high bits of
                // such a generator are far less regular than its low ones.
                const int grain = int(seed >> 29) - 4;
                const double a = std::sin(x * 0.003) * std::cos(y * 0.002), b = std::sin((x + y) * 0.001);
                // Converting a double outside 0 to 255 to unsigned char is undefined, so the
                // bounds come first. With the present amplitudes values stay between 24 (128 - 100
                // - 4) and 231 (128 + 100 + 3).
                auto clamp = [](double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
                row[3 * x] = clamp(128 + 100 * a + grain);
                row[3 * x + 1] = clamp(128 + 90 * b + grain);
                row[3 * x + 2] = clamp(128 + 80 * a * b + grain);
            }
        }
        return p;
    }();
    return img;
}

struct Format {
    const char *name;       // of the benchmark
    const char *extension;  // given to both sides
    PictraSaveOptions ours;
#ifdef PICTRA_BENCH_OPENCV
    // A flat list of key and value in turn, as cv::imencode expects; empty means its defaults.
    std::vector<int> theirs;
#endif
};

// The variable o carries its settings from one add to the next, so it is reset wherever an earlier
// format's choice must not leak into a later one.
std::vector<Format> Formats() {
    std::vector<Format> f;
    auto add = [&](const char *name, const char *ext, PictraSaveOptions o, std::vector<int> cv) {
#ifdef PICTRA_BENCH_OPENCV
        f.push_back(Format{name, ext, o, cv});
#else
        (void)cv;
        f.push_back(Format{name, ext, o});
#endif
    };
    PictraSaveOptions o;
#ifdef PICTRA_BENCH_OPENCV
    add("png", "png", o, {});
    o.jpegQuality = 95;
    add("jpeg", "jpg", o, {cv::IMWRITE_JPEG_QUALITY, 95});
    o = PictraSaveOptions();
    o.tiffCompression = PICTRA_TIFF_LZW;
    add("tiff", "tif", o, {cv::IMWRITE_TIFF_COMPRESSION, 5});
    o = PictraSaveOptions();
    o.webpQuality = 90;
    add("webp", "webp", o, {cv::IMWRITE_WEBP_QUALITY, 90});
    o.webpLossless = true;
    // Replaces the 90 left over from the lossy entry; in lossless mode this number is the effort,
    // not the picture quality.
    o.webpQuality = 70;
    // OpenCV takes a WebP quality above 100 as a request for lossless coding.
    add("webp_lossless", "webp", o, {cv::IMWRITE_WEBP_QUALITY, 101});
    add("ppm", "ppm", PictraSaveOptions(), {});
    add("bmp", "bmp", PictraSaveOptions(), {});
#else
    add("png", "png", o, {});
    o = PictraSaveOptions();
    o.jpegQuality = 95;
    add("jpeg", "jpg", o, {});
    add("tiff", "tif", PictraSaveOptions(), {});
    o = PictraSaveOptions();
    o.webpQuality = 90;
    add("webp", "webp", o, {});
    o.webpLossless = true;
    o.webpQuality = 70;
    add("webp_lossless", "webp", o, {});
    add("ppm", "ppm", PictraSaveOptions(), {});
    add("bmp", "bmp", PictraSaveOptions(), {});
#endif
    return f;
}

// Counts raw pixel bytes, 50,331,648 per iteration, not the size of the file, so rates compare
// across formats. The product passes the range of int at 43 iterations, hence the 64-bit type.
void Bytes(benchmark::State &state) { state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3); }

#ifdef PICTRA_BENCH_OPENCV
// The rows are copied in reverse because Pictra stores the bottom row first and OpenCV the top
// one: row 0 here comes from stored row 4095.
const cv::Mat &PictureMat() {
    static cv::Mat m = [] {
        const CPictra &p = Picture();
        cv::Mat mat(kSide, kSide, CV_8UC3);
        for (int y = 0; y < kSide; ++y)
            std::memcpy(mat.ptr(y), p.m_pBits + size_t(kSide - 1 - y) * size_t(p.m_nAlignedWidth), size_t(kSide) * 3);
        return mat;
    }();
    return m;
}
#endif

int Register() {
    for (const Format &f : Formats()) {
        std::vector<unsigned char> file;
        // This encoding happens even for formats that the command line filters out, since flags
        // are read later. A format that cannot be saved gets no benchmarks on either side.
        if (PictraSaveImageToBuffer(Picture(), f.extension, &f.ours, file) != 0) continue;
        const std::string n = f.name;
        // The lambda runs long after this loop has ended, so it holds f by value. Wall-clock time
        // is used because the main thread's CPU time would miss work done by other threads.
        benchmark::RegisterBenchmark(("IoSave/" + n + "/pictra").c_str(), [f](benchmark::State &state) {
            std::vector<unsigned char> out;
            for (auto _ : state) {
                if (PictraSaveImageToBuffer(Picture(), f.extension, &f.ours, out) != 0) state.SkipWithError("save");
                benchmark::DoNotOptimize(out.data());
            }
            Bytes(state);
            state.counters["file_MB"] = double(out.size()) / 1e6;
        })->Unit(benchmark::kMillisecond)->UseRealTime();
        if (n == "png")
            benchmark::RegisterBenchmark("IoSave/png/pictra_every_core", [f](benchmark::State &state) {
                std::vector<unsigned char> out;
                // The thread count is shared by the whole library, so it is put back to 1 after
                // the loop; otherwise the benchmarks that follow would run on every core too.
                PictraSetThreadCount(0);
                for (auto _ : state) {
                    if (PictraSaveImageToBuffer(Picture(), f.extension, &f.ours, out) != 0) state.SkipWithError("save");
                    benchmark::DoNotOptimize(out.data());
                }
                PictraSetThreadCount(1);
                Bytes(state);
                state.counters["file_MB"] = double(out.size()) / 1e6;
            })->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef PICTRA_BENCH_OPENCV
        benchmark::RegisterBenchmark(("IoSave/" + n + "/opencv").c_str(), [f](benchmark::State &state) {
            std::vector<unsigned char> out;
            // Fetched before the loop so that the first-use conversion is not timed.
            const cv::Mat &m = PictureMat();
            for (auto _ : state) {
                if (!cv::imencode(std::string(".") + f.extension, m, out, f.theirs)) state.SkipWithError("imencode");
                benchmark::DoNotOptimize(out.data());
            }
            Bytes(state);
            state.counters["file_MB"] = double(out.size()) / 1e6;
        })->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
        benchmark::RegisterBenchmark(("IoLoad/" + n + "/pictra").c_str(), [file](benchmark::State &state) {
            for (auto _ : state) {
                CPictra img(nullptr, nullptr, 0, 0, 8);
                if (PictraLoadImageFromBuffer(img, file.data(), file.size()) != 0) state.SkipWithError("load");
                benchmark::DoNotOptimize(img.m_pBits);
            }
            Bytes(state);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef PICTRA_BENCH_OPENCV
        benchmark::RegisterBenchmark(("IoLoad/" + n + "/opencv").c_str(), [file](benchmark::State &state) {
            // Wraps the encoded bytes as a one-row matrix without copying them. The cast only
            // satisfies the constructor's pointer type; decoding just reads.
            const cv::Mat buf(1, int(file.size()), CV_8UC1, const_cast<unsigned char *>(file.data()));
            for (auto _ : state) {
                cv::Mat m = cv::imdecode(buf, cv::IMREAD_COLOR);
                if (m.empty()) state.SkipWithError("imdecode");
                benchmark::DoNotOptimize(m.data);
            }
            Bytes(state);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
    }
    return 0;
}

// The value is unused: initialising this constant is what makes Register run before main.
const int registered = Register();

}  // namespace

BENCHMARK_MAIN();
