// The vector layer: the one place that decides which instruction sets the
// library's row loops are compiled for and which of them runs.
//
// The policy: a loop that benefits from wider vectors is compiled twice, for
// the plain x86-64 instruction set and for AVX2, and the loader picks the
// copy the processor runs (GCC's function versions); the build stays
// portable. Loops in the families are plain C++ or use the Lanes type
// below and carry PICTRA_VECTOR_CLONES; the few kernels written with AVX2
// instructions by hand live in core/Vector.cpp as versions of one function
// under the same policy. Other compilers get the plain copies alone;
// sanitizer builds compile the marked loops once, plainly, and keep both
// versions of the hand-written kernels, so that the sanitizers check the
// plain loops and the AVX2 kernels alike.
#ifndef PICTRA_CORE_VECTOR_H
#define PICTRA_CORE_VECTOR_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define PICTRA_VECTOR_VERSIONS 1
#else
#define PICTRA_VECTOR_VERSIONS 0
#endif

// Hot row loops marked with this get both copies. Floating loops marked so
// must use plain operations only (no fused multiply-add is enabled in
// either copy), so that no floating result depends on the choice.
#if PICTRA_VECTOR_VERSIONS && !defined(__SANITIZE_ADDRESS__)
#define PICTRA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PICTRA_VECTOR_CLONES
#endif

// Floating loops may compute both sides of a choice, and square roots, in
// vector code: nothing here reads floating exception flags or errno (and no
// square root here is of a negative number), so letting the compiler assume
// they do not matter changes no value.
#if defined(__GNUC__) && !defined(__clang__)
#define PICTRA_NO_TRAPS __attribute__((optimize("no-trapping-math", "no-math-errno")))
#else
#define PICTRA_NO_TRAPS
#endif

// Helpers of such loops must be inlined into each copy, so that they too are
// compiled for its instruction set.
#if defined(__GNUC__)
#define PICTRA_INLINE inline __attribute__((always_inline))
#else
#define PICTRA_INLINE inline
#endif

// Lanes values never cross between separately compiled files, so the ABI
// note about passing them without AVX does not apply.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace pictra {

// 32 bytes handled as one value; with the vector clones above each
// operation is one instruction, elsewhere the compiler splits it.
typedef unsigned char Lanes __attribute__((vector_size(32)));

// The 32 bytes in reverse order.
PICTRA_INLINE Lanes ReverseLanes(Lanes v) {
#if defined(__clang__)
    return __builtin_shufflevector(v, v, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11,
                                   10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
#else
    const Lanes backwards = {31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                             15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0};
    return __builtin_shuffle(v, backwards);
#endif
}

PICTRA_INLINE Lanes LoadLanes(const unsigned char *p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
PICTRA_INLINE void StoreLanes(unsigned char *p, Lanes v) { std::memcpy(p, &v, sizeof v); }
PICTRA_INLINE Lanes Min(Lanes a, Lanes b) { return a < b ? a : b; }
PICTRA_INLINE Lanes Max(Lanes a, Lanes b) { return a < b ? b : a; }
PICTRA_INLINE unsigned char Min(unsigned char a, unsigned char b) { return a < b ? a : b; }
PICTRA_INLINE unsigned char Max(unsigned char a, unsigned char b) { return a < b ? b : a; }

// ---- kernels written for one instruction set ------------------------------------

// Byte tables: row[i] = table[row[i]] for i < n.
void MapRow(unsigned char *row, int64_t n, const unsigned char *table);

// The grey level of 24-bit pixels in integers: (b Wb + g Wg + r Wr) / 2^27
// with each weight W split into its high bits (W >> 12) and low bits (W &
// 4095), level = (high + (low >> 12)) >> 15, written into all three bytes.
struct GreyWeights {
    uint32_t highRed, highGreen, highBlue, lowRed, lowGreen, lowBlue;
};

// The levels of the first pixels of a row, as many as a vector kernel
// covers on this processor (none without one); returns how many it did.
// The caller does the rest with the same formula.
int GreyPixels24(unsigned char *row, int width, const GreyWeights &w);

}  // namespace pictra

#endif
