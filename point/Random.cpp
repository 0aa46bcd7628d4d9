/*
 * Keeps one linear congruential generator for the whole process. SeedRandomForCall restarts it
 * from the fixed seed if one is set, else from the clock; Rand steps the state and returns bits 16
 * to 30, so 0..32767.
 */
#include "point/Random.h"

#include "Pictra.h"

#include <ctime>

namespace {
// Process-wide, like the run-time generator it stands in for.
unsigned int g_state = 1;
bool g_fixed = false;
unsigned int g_fixedSeed = 0;
}  // namespace

void PictraSetRandomSeed(unsigned int seed) {
    g_fixed = true;
    g_fixedSeed = seed;
}

void PictraUseTimeSeed() { g_fixed = false; }

namespace pictra {
void SeedRandom(unsigned int seed) { g_state = seed; }

void SeedRandomForCall() { SeedRandom(g_fixed ? g_fixedSeed : static_cast<unsigned int>(std::time(nullptr))); }

int Rand() {
    g_state = g_state * 214013u + 2531011u;
    return static_cast<int>((g_state >> 16) & 0x7FFFu);
}
}  // namespace pictra
