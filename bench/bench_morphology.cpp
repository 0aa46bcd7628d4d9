// Morphology and two-image arithmetic and logic on 4096 x 4096 images: 8-bit
// grey unless named otherwise.
#include "Pictra.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// Times morphology, arithmetic, logic and comparison on pseudo-random images. Two helpers hold the
// common loop, one for morphology and one for operations on two images; BM_AddTwoImages spells out
// the same loop itself. In each, the working image is restored from an untouched source while the
// clock is stopped, and throughput is given in pixels.
constexpr int kSide = 4096;

CPictra Noise(unsigned seed, int bits = 8) {
    CPictra img(nullptr, nullptr, kSide, kSide, bits);
    std::mt19937 rng(seed);
    // Fills the whole pixel store by bytes, whatever the depth: at 1 bit each byte sets eight
    // pixels, 2,097,152 bytes in all.
    for (DWORD i = 0; i < img.m_pBIH->biSizeImage; ++i) img.m_pBits[i] = static_cast<unsigned char>(rng());
    return img;
}

void Morphology(benchmark::State &state, int operation, unsigned char *element, int w, int h, int x, int y) {
    const CPictra source = Noise(1);
    CPictra img;
    for (auto _ : state) {
        state.PauseTiming();
        // The operation overwrites img. Without this, repeated dilation would soon flatten the
        // noise and later iterations would time a different picture.
        img = source;
        state.ResumeTiming();
        benchmark::DoNotOptimize(img.fnPIC_Morphological(operation, element, w, h, x, y));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

void BM_FlatDilation3x3(benchmark::State &state) {
    unsigned char element[9] = {};
    Morphology(state, 0, element, 3, 3, 1, 1);
}
BENCHMARK(BM_FlatDilation3x3)->Unit(benchmark::kMillisecond);

// An element of several bytes, which is no flat rectangle: every cell
// folds its source row into the result.
void BM_BumpyErosion5x3(benchmark::State &state) {
    // Five columns by three rows; the origin (2, 1) passed below is the middle cell.
    unsigned char element[15] = {0, 3, 0, 9, 1, 7, 0, 2, 5, 1, 0, 4, 2, 0, 1};
    Morphology(state, 1, element, 5, 3, 2, 1);
}
BENCHMARK(BM_BumpyErosion5x3)->Unit(benchmark::kMillisecond);

void BM_AddTwoImages(benchmark::State &state) {
    const CPictra source = Noise(2);
    // A different seed keeps the two operands independent. This one is made once and not restored
    // between iterations.
    CPictra other = Noise(3);
    CPictra img;
    for (auto _ : state) {
        state.PauseTiming();
        img = source;
        state.ResumeTiming();
        benchmark::DoNotOptimize(img.fnPIC_Arithmetic(0, &other));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_AddTwoImages)->Unit(benchmark::kMillisecond);

// Operation on this image and the other, timed without the copy that restores it.
template <class Fn>
void TwoImages(benchmark::State &state, int bits, Fn fn) {
    const CPictra source = Noise(4, bits);
    CPictra other = Noise(5, bits);
    CPictra img;
    for (auto _ : state) {
        state.PauseTiming();
        img = source;
        state.ResumeTiming();
        benchmark::DoNotOptimize(fn(img, other));
    }
    // Counts pixels, not bytes, so the 1-bit, 8-bit and 24-bit rates are per pixel although their
    // data sizes differ.
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

void BM_AverageTwoImages24(benchmark::State &state) {
    TwoImages(state, 24, [](CPictra &a, CPictra &b) { return a.fnPIC_Arithmetic(3, &b); });
}
BENCHMARK(BM_AverageTwoImages24)->Unit(benchmark::kMillisecond);

void BM_LogicAndTwoImages1(benchmark::State &state) {
    TwoImages(state, 1, [](CPictra &a, CPictra &b) { return a.fnPIC_Logic(1, &b); });
}
BENCHMARK(BM_LogicAndTwoImages1)->Unit(benchmark::kMillisecond);

void BM_DifferentPixels(benchmark::State &state) {
    // Two independent noise images agree in about one pixel of 256, so nearly all pixels differ
    // here.
    TwoImages(state, 8, [](CPictra &a, CPictra &b) { return a.fnPIC_GetDifferentPixels(&b); });
}
BENCHMARK(BM_DifferentPixels)->Unit(benchmark::kMillisecond);

}  // namespace
