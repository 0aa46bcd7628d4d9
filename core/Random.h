// The library's pseudo-random generator: the classic linear congruential
// generator with results 0..32767, the range the operations were written for.
#ifndef PICTRA_CORE_RANDOM_H
#define PICTRA_CORE_RANDOM_H

namespace pictra {
// Seeds the generator at the start of a call: the fixed seed when one is set,
// else the current time.
void SeedRandomForCall();
void SeedRandom(unsigned int seed);
int Rand();  // 0 .. kRandMax
constexpr int kRandMax = 32767;
}  // namespace pictra

#endif
