// The generator's engine. PictraSetRandomSeed and PictraUseTimeSeed, the
// public switches declared in Pictra.h, choose the seed each call starts from.
#include "core/Random.h"

#include "image/Pictra.h"

#include <atomic>
#include <ctime>

namespace {
// Each thread has its own state, so that images worked on by different
// threads (the command's batches) do not race; within a thread it behaves
// like the run-time library's generator.
thread_local unsigned int g_state = 1;
std::atomic<bool> g_fixed{false};
std::atomic<unsigned int> g_fixedSeed{0};
}  // namespace

void PictraSetRandomSeed(unsigned int seed) {
    g_fixedSeed = seed;
    g_fixed = true;
}

void PictraUseTimeSeed() { g_fixed = false; }

namespace pictra {
void SeedRandom(unsigned int seed) { g_state = seed; }

void SeedRandomForCall() { SeedRandom(g_fixed ? g_fixedSeed.load() : static_cast<unsigned int>(std::time(nullptr))); }

int Rand() {
    g_state = g_state * 214013u + 2531011u;
    return static_cast<int>((g_state >> 16) & 0x7FFFu);
}
}  // namespace pictra
