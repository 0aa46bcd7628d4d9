// The kernels written by hand for AVX2, each beside its plain version; the
// loader picks the version the processor runs (see core/Vector.h).
#include "core/Vector.h"

#if PICTRA_VECTOR_VERSIONS
#include <immintrin.h>
#define PICTRA_AVX2_VERSION __attribute__((target("avx2")))
#define PICTRA_PLAIN_VERSION __attribute__((target("default")))
#endif

namespace pictra {
namespace {

// ---- byte tables ------------------------------------------------------------------

// Eight bytes from one load.
inline void MapRowPlain(unsigned char *row, int64_t n, const unsigned char *table) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v, r = 0;
        std::memcpy(&v, row + i, 8);
        for (int k = 0; k < 8; ++k) r |= uint64_t(table[(v >> (8 * k)) & 255]) << (8 * k);
        std::memcpy(row + i, &r, 8);
    }
    for (; i < n; ++i) row[i] = table[row[i]];
}

#if PICTRA_VECTOR_VERSIONS
// Each 32 bytes are looked up in the sixteen 16-entry slices of the table by
// byte shuffles, and the slice of each byte kept.
PICTRA_AVX2_VERSION void MapRowVersion(unsigned char *row, int64_t n, const unsigned char *table) {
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

PICTRA_PLAIN_VERSION void MapRowVersion(unsigned char *row, int64_t n, const unsigned char *table) {
    MapRowPlain(row, n, table);
}
#else
void MapRowVersion(unsigned char *row, int64_t n, const unsigned char *table) { MapRowPlain(row, n, table); }
#endif

// ---- grey levels of 24-bit pixels -----------------------------------------------------

#if PICTRA_VECTOR_VERSIONS
// Eight pixels at a time: byte shuffles turn them into 16-bit (blue, green)
// and (red, 0) pairs, and multiply-adds of pairs give each pixel's two sums
// in a 32-bit lane. Reads two bytes past the eighth pixel, which the loop
// keeps inside the row.
PICTRA_AVX2_VERSION int GreyPixels24Version(unsigned char *row, int width, const GreyWeights &w) {
    const __m256i blueGreen = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,
                                               0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
    const __m256i redZero = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,
                                             2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m256i highBG = _mm256_set1_epi32(int(w.highBlue | (w.highGreen << 16)));
    const __m256i lowBG = _mm256_set1_epi32(int(w.lowBlue | (w.lowGreen << 16)));
    const __m256i highR = _mm256_set1_epi32(int(w.highRed)), lowR = _mm256_set1_epi32(int(w.lowRed));
    const __m256i thrice = _mm256_setr_epi8(0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1,
                                            0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1);
    const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    int x = 0;
    for (; x + 10 <= width; x += 8) {
        unsigned char *p = row + 3 * size_t(x);
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 12)), 1);
        const __m256i bg = _mm256_shuffle_epi8(v, blueGreen), r0 = _mm256_shuffle_epi8(v, redZero);
        const __m256i high = _mm256_add_epi32(_mm256_madd_epi16(bg, highBG), _mm256_madd_epi16(r0, highR));
        const __m256i low = _mm256_add_epi32(_mm256_madd_epi16(bg, lowBG), _mm256_madd_epi16(r0, lowR));
        const __m256i level = _mm256_srli_epi32(_mm256_add_epi32(high, _mm256_srli_epi32(low, 12)), 15);
        const __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(level, thrice), together);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(out));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p + 16), _mm256_extracti128_si256(out, 1));
    }
    return x;
}

PICTRA_PLAIN_VERSION int GreyPixels24Version(unsigned char *, int, const GreyWeights &) { return 0; }
#else
int GreyPixels24Version(unsigned char *, int, const GreyWeights &) { return 0; }
#endif

}  // namespace

void MapRow(unsigned char *row, int64_t n, const unsigned char *table) { MapRowVersion(row, n, table); }

int GreyPixels24(unsigned char *row, int width, const GreyWeights &w) { return GreyPixels24Version(row, width, w); }

}  // namespace pictra
