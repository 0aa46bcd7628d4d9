// Vector helpers for the hot row loops: 32 bytes handled as one value, and
// the mark that compiles a loop for more than one instruction set.
#ifndef PICTRA_COMBINE_LANES_H
#define PICTRA_COMBINE_LANES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Hot row loops marked with this are compiled twice, for the plain x86-64
// instruction set and for AVX2, and the loader picks the one the processor
// runs: the build stays portable. Floating loops marked so must use plain
// operations only (no fused multiply-add is enabled in either copy), so
// that no floating result depends on the choice.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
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

// Scratch rows beside image rows. Loads and stores whose addresses agree in
// their low 12 bits look alike to the processor until the full address is
// known (4K aliasing), and image rows of 4096-byte multiples all agree; so
// the scratch rows of a loop are placed at chosen distances from the image
// rows modulo 4096, far from the streams they are stored from or loaded
// into. RowPitch keeps rows of one ring 64 bytes apart in those bits.
inline size_t RowPitch(size_t n) { return (n + 4095) / 4096 * 4096 + 64; }

// The first address at or after p whose distance past ref, modulo 4096, is
// gap; p must have 4095 spare bytes.
inline unsigned char *Beside(unsigned char *p, const void *ref, size_t gap) {
    const size_t want = (reinterpret_cast<uintptr_t>(ref) + gap) % 4096;
    const size_t have = reinterpret_cast<uintptr_t>(p) % 4096;
    return p + (want + 4096 - have) % 4096;
}

// Byte tables: row[i] = table[row[i]] for i < n. With AVX2, each 32 bytes are
// looked up in the sixteen 16-entry slices of the table by byte shuffles
// and the slice of each byte kept; elsewhere eight bytes come from one load.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target("avx2"))) inline void MapRowAvx2(unsigned char *row, int64_t n, const unsigned char *table) {
    typedef char Shuffled __attribute__((vector_size(32)));
    Lanes slice[16];
    for (int k = 0; k < 16; ++k) {
        std::memcpy(&slice[k], table + 16 * k, 16);
        std::memcpy(reinterpret_cast<unsigned char *>(&slice[k]) + 16, table + 16 * k, 16);
    }
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const Lanes v = LoadLanes(row + i), high = v >> 4, low = v & 15;
        Lanes r = {};
        for (int k = 0; k < 16; ++k) {
            const Lanes s = (Lanes)__builtin_ia32_pshufb256((Shuffled)slice[k], (Shuffled)low);
            r = high == static_cast<unsigned char>(k) ? s : r;
        }
        StoreLanes(row + i, r);
    }
    for (; i < n; ++i) row[i] = table[row[i]];
}
#endif

inline void MapRow(unsigned char *row, int64_t n, const unsigned char *table) {
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        MapRowAvx2(row, n, table);
        return;
    }
#endif
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v, r = 0;
        std::memcpy(&v, row + i, 8);
        for (int k = 0; k < 8; ++k) r |= uint64_t(table[(v >> (8 * k)) & 255]) << (8 * k);
        std::memcpy(row + i, &r, 8);
    }
    for (; i < n; ++i) row[i] = table[row[i]];
}

}  // namespace pictra

#endif
