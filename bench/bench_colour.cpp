// Colour and depth on 2048 x 2048 pictures.
#include "Pictra.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// Times grey conversion and depth changes on noise pictures built pixel by pixel. Picture makes a
// source from a fixed seed, so runs see the same pixels, and each round works on a new copy of it
// made while the clock is stopped. ChangeDepth holds the loop that the two depth benchmarks share.
constexpr int kSide = 2048;

CPictra Picture(int bits, bool grey) {
    CPictra img(nullptr, nullptr, kSide, kSide, bits);
    std::mt19937 rng(7);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            unsigned v = rng();
            // Repeats the low byte in the three channels, which makes the pixel grey: 0x12 becomes
            // 0x121212.
            if (bits == 24 && grey) v = (v & 255) * 0x010101u;
            img.fnPIC_SetPixel(x, y, bits == 24 ? (v & 0xFFFFFF) : (v & 255));
        }
    return img;
}

void BM_ColorToGray24(benchmark::State &state) {
    const CPictra source = Picture(24, false);
    for (auto _ : state) {
        state.PauseTiming();
        CPictra img(source);
        state.ResumeTiming();
        benchmark::DoNotOptimize(img.fnPIC_ColorToGray(0));
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ColorToGray24)->Unit(benchmark::kMillisecond);

void ChangeDepth(benchmark::State &state, int bits, bool grey, int target) {
    const CPictra source = Picture(bits, grey);
    for (auto _ : state) {
        state.PauseTiming();
        CPictra img(source);
        state.ResumeTiming();
        benchmark::DoNotOptimize(img.fnPIC_ChangeColorDepth(target));
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// The last argument is a selector passed on to fnPIC_ChangeColorDepth, not a bit count.
void BM_ChangeColorDepth24To8(benchmark::State &state) { ChangeDepth(state, 24, true, 2); }
void BM_ChangeColorDepth8To1(benchmark::State &state) { ChangeDepth(state, 8, true, 0); }
BENCHMARK(BM_ChangeColorDepth24To8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangeColorDepth8To1)->Unit(benchmark::kMillisecond);

}  // namespace
