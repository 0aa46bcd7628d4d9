// Neighbourhood filters on a 4096 x 4096 8-bit grey picture.
#include "Pictra.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr int kSide = 4096;

const CPictra &Picture() {
    static const CPictra img = [] {
        std::vector<unsigned char> bits(size_t(kSide) * kSide);
        std::mt19937 rng(11);
        for (unsigned char &b : bits) b = static_cast<unsigned char>(rng());
        return CPictra(bits.data(), nullptr, kSide, kSide, 8);
    }();
    return img;
}

void Filter(benchmark::State &state, int type) {
    for (auto _ : state) {
        state.PauseTiming();
        CPictra img(Picture());
        state.ResumeTiming();
        benchmark::DoNotOptimize(img.fnPIC_Filters(type, 2));
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_FilterBoxMean3(benchmark::State &state) { Filter(state, 16); }
void BM_FilterBoxMean5(benchmark::State &state) { Filter(state, 17); }
void BM_FilterMedian3(benchmark::State &state) { Filter(state, 18); }
void BM_FilterMedian5(benchmark::State &state) { Filter(state, 19); }
void BM_FilterGaussian3(benchmark::State &state) { Filter(state, 20); }
void BM_FilterSobelMagnitude(benchmark::State &state) { Filter(state, 30); }

BENCHMARK(BM_FilterBoxMean3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterBoxMean5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterMedian3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterMedian5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterGaussian3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterSobelMagnitude)->Unit(benchmark::kMillisecond);

}  // namespace
