// Files, handles and drawing on 2048 x 2048 pictures (RAW reads at 512 x 512,
// the largest of its size table).
#include "Pictra.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Times loading, saving, handle copies and drawing, with a fresh input built before each timed
// loop. The loaders read from memory, while the RAW and palette benchmarks go through a file in
// /tmp that is removed once the loop ends. Objects are reused from round to round, so the figures
// describe repeated use of one picture rather than a first call.
constexpr int kSide = 2048;

CPictra Picture(int bits) {
    CPictra img(nullptr, nullptr, kSide, kSide, bits);
    std::mt19937 rng(7);
    unsigned char *p = img.fnPIC_GetPointers().pBits;
    // Fills the whole bitmap by its byte size, row padding included, so no stride is needed.
    for (int i = 0; i < img.fnPIC_GetBitmapSize(); ++i) p[i] = static_cast<unsigned char>(rng());
    return img;
}

std::string TempName(const char *suffix) {
    // The process id keeps two runs at the same time from writing to each other's files.
    return std::string("/tmp/pictra-bench-files-") + std::to_string(getpid()) + suffix;
}

void BM_LoadRAWFromBuffer512(benchmark::State &state) {
    std::vector<unsigned char> raw(512 * 512);
    std::mt19937 rng(3);
    for (auto &b : raw) b = static_cast<unsigned char>(rng());
    CPictra img;
    for (auto _ : state) benchmark::DoNotOptimize(img.fnPIC_LoadRAWFromBuffer(raw.data(), static_cast<int>(raw.size())));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(raw.size()));
}
BENCHMARK(BM_LoadRAWFromBuffer512);

void BM_LoadPGMFromBuffer(benchmark::State &state) {
    // A row of 2047 bytes in the file takes 2048 in a bitmap whose rows are padded to four bytes,
    // so the pixels cannot be moved as one block.
    const std::string header = "P5\n# bench\n" + std::to_string(kSide - 1) + " " + std::to_string(kSide) + "\n255\n";
    std::vector<unsigned char> pgm(header.begin(), header.end());
    pgm.resize(header.size() + size_t(kSide - 1) * kSide, 77);  // odd width: rows copied one by one
    CPictra img;
    for (auto _ : state) benchmark::DoNotOptimize(img.fnPIC_LoadPGMFromBuffer(pgm.data(), static_cast<int>(pgm.size())));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pgm.size()));
}
BENCHMARK(BM_LoadPGMFromBuffer);

// Bit count 8 writes the indices; 24 computes the luminance of every pixel;
// a colour palette (range 1) goes through the grey conversion of a copy.
void BM_SaveRAW(benchmark::State &state) {
    CPictra img = Picture(static_cast<int>(state.range(0)));
    if (state.range(1)) {
        RGBQUAD *p = img.fnPIC_GetPointers().pPalette;
        // RGBQUAD starts with blue, then green and red: entry 0 is pure red, entry 255 pure blue,
        // so the palette is not grey.
        for (int i = 0; i < 256; ++i) p[i] = RGBQUAD{BYTE(i), 0, BYTE(255 - i), 0};
    }
    const std::string path = TempName(".raw");
    for (auto _ : state) benchmark::DoNotOptimize(img.fnPIC_SaveRAW(CString(path.c_str())));
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_SaveRAW)->Args({8, 0})->Args({8, 1})->Args({24, 0});

void BM_PaletteSaveLoad(benchmark::State &state) {
    CPictra img;
    const std::string path = TempName(".pal");
    for (auto _ : state) {
        // The save must come first: it creates the file that the load reads in the same round.
        img.fnPIC_SavePalette(CString(path.c_str()));
        benchmark::DoNotOptimize(img.fnPIC_LoadPalette(CString(path.c_str())));
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_PaletteSaveLoad);

void BM_HandleRoundTrip(benchmark::State &state) {
    CPictra img = Picture(static_cast<int>(state.range(0)));
    CPictra back;
    for (auto _ : state) {
        void *h = img.fnPIC_CopyToHandle();
        back.fnPIC_CopyFromHandle(h);
        // The handle belongs to this loop. Without the release, each round would leave another
        // picture's worth of memory allocated.
        GlobalFree(static_cast<HGLOBAL>(h));
    }
    // Counts the DIB once per round, although it is copied out and read back.
    state.SetBytesProcessed(state.iterations() * int64_t(img.fnPIC_GetDIBSize()));
}
BENCHMARK(BM_HandleRoundTrip)->Arg(8)->Arg(24);

void BM_Draw(benchmark::State &state) {
    CPictra img = Picture(static_cast<int>(state.range(0)));
    CDC dc(kSide, kSide);
    for (auto _ : state) benchmark::DoNotOptimize(img.fnPIC_Draw(&dc, 0, 0));
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_Draw)->Arg(1)->Arg(8)->Arg(24);

}  // namespace
