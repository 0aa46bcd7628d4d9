// The grey levels of 24-bit pixels in 32-bit lanes, with its scalar
// reference (see core/Vector.h).
#include "core/Vector.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "core/VectorGrey.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace pictra {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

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
