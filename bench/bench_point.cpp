// Histogram, equalisation and tone curves on a 4096 x 4096 8-bit picture and
// a 2048 x 2048 24-bit one.
#include "Pictra.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Grey noise with a skew, so that the histogram is not flat.
CPictra GreyPicture(int side, int bits) {
    CPictra img(nullptr, nullptr, side, side, bits);
    std::vector<unsigned char> rows(static_cast<size_t>(img.fnPIC_GetBitmapSize()));
    std::mt19937 rng(11);
    // Derives the row length from the bitmap's own size, so padding is included: 4096 for the
    // 8-bit picture, 6144 for 2048 pixels of 24 bits.
    const size_t stride = rows.size() / static_cast<size_t>(side);
    for (int r = 0; r < side; ++r)
        for (int x = 0; x < side; ++x) {
            unsigned v = rng() & 255u;
            // Squaring pushes the values towards black: 128 becomes 64, while 0 and 255 stay where
            // they are.
            const unsigned char g = static_cast<unsigned char>(v * v / 255);
            if (bits == 8) {
                rows[r * stride + x] = g;
            } else {
                // Equal channels keep the 24-bit picture grey, like the 8-bit one.
                rows[r * stride + 3 * x] = rows[r * stride + 3 * x + 1] = rows[r * stride + 3 * x + 2] = g;
            }
        }
    img.fnPIC_SetBitmap(rows.data());
    return img;
}

// Built on the first call and shared by the benchmarks after that. Whoever changes pixels must
// take a copy first, or later benchmarks would run on altered input.
CPictra &Picture8() {
    static CPictra img = GreyPicture(4096, 8);
    return img;
}
CPictra &Picture24() {
    static CPictra img = GreyPicture(2048, 24);
    return img;
}

void Items(benchmark::State &state, CPictra &img) {
    // The cast makes the product 64-bit before rows and columns are multiplied in.
    state.SetItemsProcessed(state.iterations() * int64_t(img.fnPIC_GetColumns()) * img.fnPIC_GetRows());
}

// Takes the function rather than the picture, so a picture is built only when a benchmark that
// uses it runs. The call sits ahead of the loop and is not timed.
void BM_PointHistogram(benchmark::State &state, CPictra &(*picture)()) {
    CPictra &img = picture();
    std::vector<int> h(1024);
    for (auto _ : state) benchmark::DoNotOptimize(img.fnPIC_GetHistogram(h.data(), 0));
    Items(state, img);
}
BENCHMARK_CAPTURE(BM_PointHistogram, 8bit_4096, Picture8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PointHistogram, 24bit_2048, Picture24)->Unit(benchmark::kMillisecond);

void BM_PointInfoHistogram(benchmark::State &state, CPictra &(*picture)()) {
    CPictra &img = picture();
    CPictra::InformacionHistograma info;
    for (auto _ : state) benchmark::DoNotOptimize(img.fnPIC_GetInfoHistogram(&info));
    Items(state, img);
}
BENCHMARK_CAPTURE(BM_PointInfoHistogram, 8bit_4096, Picture8)->Unit(benchmark::kMillisecond);

// Equalising an equalised picture costs the same; no copy per round.
void BM_PointEqualize(benchmark::State &state, CPictra &(*picture)()) {
    // One private copy for the whole run, as equalising rewrites the picture.
    CPictra img(picture());
    for (auto _ : state) benchmark::DoNotOptimize(img.fnPIC_EqualizeHistogram(0));
    Items(state, img);
}
BENCHMARK_CAPTURE(BM_PointEqualize, 8bit_4096, Picture8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PointEqualize, 24bit_2048, Picture24)->Unit(benchmark::kMillisecond);

void BM_PointContrastSine8(benchmark::State &state) {
    CPictra img(Picture8());
    // The picture is not restored between rounds, so each one applies the curve to the result of
    // the last.
    for (auto _ : state) benchmark::DoNotOptimize(img.fnPIC_Contrast(5, 0.5f));
    Items(state, img);
}
BENCHMARK(BM_PointContrastSine8)->Unit(benchmark::kMillisecond);

void BM_PointBrightness(benchmark::State &state, CPictra &(*picture)()) {
    CPictra img(picture());
    int amount = 10;
    for (auto _ : state) {
        benchmark::DoNotOptimize(img.fnPIC_Brightness(amount));
        // Alternates +10 and -10. With one sign the picture would drift: 26 rounds of +10 would
        // take even black past 255.
        amount = -amount;
    }
    Items(state, img);
}
BENCHMARK_CAPTURE(BM_PointBrightness, 8bit_4096, Picture8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PointBrightness, 24bit_2048, Picture24)->Unit(benchmark::kMillisecond);

void BM_PointNegative(benchmark::State &state, CPictra &(*picture)()) {
    CPictra img(picture());
    // Inverting twice gives the first picture back, so the input just swaps between two states and
    // needs no restoring.
    for (auto _ : state) benchmark::DoNotOptimize(img.fnPIC_Negative());
    Items(state, img);
}
BENCHMARK_CAPTURE(BM_PointNegative, 8bit_4096, Picture8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PointNegative, 24bit_2048, Picture24)->Unit(benchmark::kMillisecond);

void BM_PointUniformNoise(benchmark::State &state) {
    CPictra img(Picture8());
    // A fixed seed makes the noise the same in each run of the benchmark.
    PictraSetRandomSeed(3);
    for (auto _ : state) benchmark::DoNotOptimize(img.fnPIC_AddNoise(0, 1, -5, 5, 0, 1, 1));
    // Undoes the fixed seed, which is set through a free function and not on img, so that it does
    // not outlast this benchmark.
    PictraUseTimeSeed();
    Items(state, img);
}
BENCHMARK(BM_PointUniformNoise)->Unit(benchmark::kMillisecond);

}  // namespace
