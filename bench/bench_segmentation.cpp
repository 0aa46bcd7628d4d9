// Thresholds, region growing and the Fourier transform on large images.
#include "Pictra.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// An 8-bit grey image of pseudo-random pixels.
CPictra RandomGrey(int width, int height) {
    CPictra img(nullptr, nullptr, width, height, 8);
    std::mt19937 rng(1);
    // The size in bytes covers row padding too, so widths that are not a multiple of four are
    // filled correctly.
    const size_t bytes = static_cast<size_t>(img.fnPIC_GetBitmapSize());
    for (size_t i = 0; i < bytes; ++i) img.m_pBits[i] = static_cast<unsigned char>(rng());
    return img;
}

void BM_Threshold4096(benchmark::State &state) {
    CPictra source = RandomGrey(4096, 4096);
    CPictra img = source;
    for (auto _ : state) {
        state.PauseTiming();
        // Puts back the pixels only, which is cheaper than assigning the whole object. It relies
        // on the threshold leaving the picture's size and depth unchanged; otherwise the byte
        // count would no longer fit the buffer.
        std::memcpy(img.m_pBits, source.m_pBits, static_cast<size_t>(source.fnPIC_GetBitmapSize()));
        state.ResumeTiming();
        // Needs fresh input each round: a second pass would meet only the values written by the
        // first, not noise.
        benchmark::DoNotOptimize(img.fnPIC_Threshold(128, 0, 255));
    }
    state.SetItemsProcessed(state.iterations() * 4096 * 4096);
}
BENCHMARK(BM_Threshold4096)->Unit(benchmark::kMillisecond);

// Block size, selector, output mode.
void BM_AdaptiveThreshold4096(benchmark::State &state) {
    CPictra source = RandomGrey(4096, 4096);
    CPictra img = source;
    const int block = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(img.m_pBits, source.m_pBits, static_cast<size_t>(source.fnPIC_GetBitmapSize()));
        state.ResumeTiming();
        // The block is square, so one argument gives both sides; the second argument is the
        // selector.
        benchmark::DoNotOptimize(img.fnPIC_AdaptiveLocalThreshold(block, block, static_cast<int>(state.range(1)), 0));
    }
    state.SetItemsProcessed(state.iterations() * 4096 * 4096);
}
// The block sides go from 3 up to 4096, the full side of the picture, which shows how the cost
// depends on the block size.
BENCHMARK(BM_AdaptiveThreshold4096)->Args({3, -1})->Args({32, -1})->Args({4096, -2})->Unit(benchmark::kMillisecond);

// One flat region covering the whole image, grown from the centre.
void BM_RegionGrowingFlat(benchmark::State &state) {
    const int side = static_cast<int>(state.range(0));
    const int distanceMode = static_cast<int>(state.range(1));
    CPictra img(nullptr, nullptr, side, side, 8);
    unsigned char fill = 1;
    for (auto _ : state) {
        // Starts at the middle, for example (512, 512) at side 1024, and fills with 1, a level
        // different from the 0 that the picture is reset to.
        benchmark::DoNotOptimize(img.fnPIC_RegionGrowing(side / 2, side / 2, distanceMode, 0, 0, fill));
        state.PauseTiming();
        // The reset follows the timed call here, unlike in the other loops. It wipes out the fill
        // so that the next round again finds one flat region of zeros.
        std::memset(img.m_pBits, 0, static_cast<size_t>(img.fnPIC_GetBitmapSize()));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}
// The first two runs differ in side only, 16 times the pixels; the last two differ in distance
// mode only.
BENCHMARK(BM_RegionGrowingFlat)->Args({1024, 1})->Args({4096, 1})->Args({4096, 0})->Unit(benchmark::kMillisecond);

void BM_Fourier1024(benchmark::State &state) {
    CPictra source = RandomGrey(1024, 1024);
    CPictra img = source;
    for (auto _ : state) {
        state.PauseTiming();
        // The transform's output replaces the pixels, so the noise is copied back before each
        // round.
        std::memcpy(img.m_pBits, source.m_pBits, static_cast<size_t>(source.fnPIC_GetBitmapSize()));
        state.ResumeTiming();
        benchmark::DoNotOptimize(img.fnPIC_FFT(static_cast<int>(state.range(0))));
    }
    state.SetItemsProcessed(state.iterations() * 1024 * 1024);
}
// Runs fnPIC_FFT once with 0 and once with 1, both on the same noise.
BENCHMARK(BM_Fourier1024)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
