// Rotation and scaling of a 4096 x 4096 8-bit image, flip of a 24-bit one.
#include "Pictra.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Times rotation, scaling and flips on pictures that Patterned fills from a fixed generator.
// Rotation and scaling start each round from an untimed copy, so that one round's result does not
// become the next one's input. The flips keep the picture's size and run again and again on the
// same object.
CPictra Patterned(int side, int bits) {
    // Rounds a row up to a multiple of four bytes: 4096 pixels of 24 bits make 98304 bits, or
    // 12288 bytes. The 64-bit type also carries the product with side below.
    const int64_t aligned = ((int64_t(side) * bits + 31) / 32) * 4;
    std::vector<unsigned char> rows(static_cast<size_t>(aligned * side));
    uint32_t s = 12345;
    for (unsigned char &b : rows) {
        s = s * 1664525u + 1013904223u;
        // Takes the top byte, since the low bits of such a generator repeat after short periods.
        b = static_cast<unsigned char>(s >> 24);
    }
    return CPictra(rows.data(), nullptr, side, side, bits);
}

void BM_Rotation30_8bit(benchmark::State &state) {
    const CPictra source = Patterned(4096, 8);
    for (auto _ : state) {
        state.PauseTiming();
        CPictra img(source);
        state.ResumeTiming();
        benchmark::DoNotOptimize(img.fnPIC_Rotation(0, 30.0));
    }
    state.SetItemsProcessed(state.iterations() * 4096 * 4096);
}
BENCHMARK(BM_Rotation30_8bit)->Unit(benchmark::kMillisecond);

void BM_Scaling2_8bit(benchmark::State &state) {
    const CPictra source = Patterned(4096, 8);
    for (auto _ : state) {
        state.PauseTiming();
        CPictra img(source);
        state.ResumeTiming();
        benchmark::DoNotOptimize(img.fnPIC_Scaling(2.0, 2.0));
    }
    // Counts source pixels; the doubled picture has four times as many.
    state.SetItemsProcessed(state.iterations() * 4096 * 4096);
}
BENCHMARK(BM_Scaling2_8bit)->Unit(benchmark::kMillisecond);

void BM_FlipLeftRight_24bit(benchmark::State &state) {
    CPictra img = Patterned(4096, 24);
    for (auto _ : state) benchmark::DoNotOptimize(img.fnPIC_Flip(1));
    state.SetItemsProcessed(state.iterations() * 4096 * 4096);
}
BENCHMARK(BM_FlipLeftRight_24bit)->Unit(benchmark::kMillisecond);

void BM_FlipTopBottom_24bit(benchmark::State &state) {
    CPictra img = Patterned(4096, 24);
    for (auto _ : state) benchmark::DoNotOptimize(img.fnPIC_Flip(0));
    state.SetItemsProcessed(state.iterations() * 4096 * 4096);
}
BENCHMARK(BM_FlipTopBottom_24bit)->Unit(benchmark::kMillisecond);

}  // namespace
