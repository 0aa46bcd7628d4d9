// The grey levels of 24-bit pixels in 32-bit lanes, with its scalar
// reference (see core/vector/Grey.h).
#include "core/vector/Grey.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "core/VectorGrey.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace pictra {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
// Eight pixels at a time in 256 bits: byte shuffles turn them into 16-bit
// (blue, green) and (red, 0) pairs, and multiply-adds of pairs (which
// Highway has no lane-exact form of) give each pixel's two sums in a 32-bit
// lane. Reads two bytes past the eighth pixel, which the loop keeps inside
// the row.
int GreyKernel(unsigned char *HWY_RESTRICT row, int width, const GreyWeights &w) {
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
    // The pairs are signed 16-bit: weights of 2^15 or more take the portable loop.
    if (w.highBlue >= 32768 || w.highGreen >= 32768 || w.highRed >= 32768) return 0;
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
#else
// As many pixels at a time as there are 32-bit lanes: the three channels
// apart, widened, weighted, and the level stored back into all three.
int GreyKernel(unsigned char *HWY_RESTRICT row, int width, const GreyWeights &w) {
#if HWY_TARGET == HWY_SCALAR
    plain::GreyPixels(row, 0, width, w);
    return width;
#else
    const hn::ScalableTag<uint32_t> d32;
    const hn::Rebind<uint8_t, decltype(d32)> d8;
    const int N = int(hn::Lanes(d32));
    const auto hb = hn::Set(d32, w.highBlue), hg = hn::Set(d32, w.highGreen), hr = hn::Set(d32, w.highRed);
    const auto lb = hn::Set(d32, w.lowBlue), lg = hn::Set(d32, w.lowGreen), lr = hn::Set(d32, w.lowRed);
    int x = 0;
    for (; x + N <= width; x += N) {
        unsigned char *p = row + 3 * size_t(x);
        hn::Vec<decltype(d8)> b8, g8, r8;
        hn::LoadInterleaved3(d8, p, b8, g8, r8);
        const auto b = hn::PromoteTo(d32, b8), g = hn::PromoteTo(d32, g8), r = hn::PromoteTo(d32, r8);
        const auto high = hn::Add(hn::Add(hn::Mul(b, hb), hn::Mul(g, hg)), hn::Mul(r, hr));
        const auto low = hn::Add(hn::Add(hn::Mul(b, lb), hn::Mul(g, lg)), hn::Mul(r, lr));
        const auto level = hn::U8FromU32(hn::ShiftRight<15>(hn::Add(high, hn::ShiftRight<12>(low))));
        hn::StoreInterleaved3(level, level, level, d8, p);
    }
    return x;
#endif
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace pictra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pictra {

HWY_EXPORT(GreyKernel);

int GreyPixels24(unsigned char *row, int width, const GreyWeights &w) {
    if (NoVector()) return 0;
    return HWY_DYNAMIC_DISPATCH(GreyKernel)(row, width, w);
}

namespace plain {

void GreyPixels(unsigned char *row, int from, int width, const GreyWeights &w) {
    for (int x = from; x < width; ++x) {
        unsigned char *p = row + 3 * size_t(x);
        const uint32_t b = p[0], g = p[1], r = p[2];
        const uint32_t high = b * w.highBlue + g * w.highGreen + r * w.highRed;
        const uint32_t low = b * w.lowBlue + g * w.lowGreen + r * w.lowRed;
        p[0] = p[1] = p[2] = static_cast<unsigned char>((high + (low >> 12)) >> 15);
    }
}

}  // namespace plain
}  // namespace pictra
#endif
