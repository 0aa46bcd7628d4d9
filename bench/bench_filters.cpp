// Neighbourhood filters on a 4096 x 4096 8-bit grey picture.
#include "Pictra.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Times neighbourhood filters and 7 x 7 convolutions on one shared picture of pseudo-random grey
// bytes. Each registered function picks a filter number or a kernel and hands it to one of two
// helpers. The helper copies the picture with the clock stopped, times one call on that copy and
// reports throughput in pixels.
constexpr int kSide = 4096;

// Built on the first call and then kept. The seed is fixed, so every run filters the same bytes. A
// row of 4096 bytes is already a multiple of four, so the buffer needs no padding.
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
        // The filter works in place, so without a new copy each iteration would filter the
        // previous result.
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
void BM_FilterLocalMaximum(benchmark::State &state) { Filter(state, 40); }

// Kernels of side 7 with 16-bit sums: a box mean (summed down the columns,
// then along the rows) and a sharpening window that does not separate.
void Convolve7(benchmark::State &state, bool separable, int mode) {
    std::vector<int> k(49, separable ? 1 : -1);
    // Index 24 is row 3, column 3: the centre. Its 48 balances the 48 surrounding -1s, so the
    // weights sum to 0 and an even area gives 0.
    if (!separable) k[24] = 48;
    const int divisor = separable ? 49 : 1;
    for (auto _ : state) {
        state.PauseTiming();
        CPictra img(Picture());
        state.ResumeTiming();
        benchmark::DoNotOptimize(img.fnPIC_Convolution(k.data(), 7, divisor, mode));
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_ConvolveBox7(benchmark::State &state) { Convolve7(state, true, 1); }
void BM_ConvolveSharpen7(benchmark::State &state) { Convolve7(state, false, 1); }
void BM_ConvolveSharpen7Stretched(benchmark::State &state) { Convolve7(state, false, 0); }

BENCHMARK(BM_ConvolveBox7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvolveSharpen7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvolveSharpen7Stretched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterBoxMean3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterBoxMean5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterMedian3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterMedian5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterGaussian3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterSobelMagnitude)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterLocalMaximum)->Unit(benchmark::kMillisecond);

}  // namespace
