// Morphology and two-image arithmetic on a 4096 x 4096 8-bit grey image.
#include "Pictra.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int kSide = 4096;

CPictra Noise(unsigned seed) {
    CPictra img(nullptr, nullptr, kSide, kSide, 8);
    std::mt19937 rng(seed);
    for (DWORD i = 0; i < img.m_pBIH->biSizeImage; ++i) img.m_pBits[i] = static_cast<unsigned char>(rng());
    return img;
}

void BM_FlatDilation3x3(benchmark::State &state) {
    const CPictra source = Noise(1);
    unsigned char element[9] = {};
    CPictra img;
    for (auto _ : state) {
        state.PauseTiming();
        img = source;
        state.ResumeTiming();
        benchmark::DoNotOptimize(img.fnPIC_Morphological(0, element, 3, 3, 1, 1));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_FlatDilation3x3)->Unit(benchmark::kMillisecond);

void BM_AddTwoImages(benchmark::State &state) {
    const CPictra source = Noise(2);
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

}  // namespace
