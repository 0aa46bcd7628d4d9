// Rotation and scaling rows: the source offsets of a rotated row, the
// bytes and pixels those offsets (or a scaling's columns) point at, and the
// doubled bytes of a scaling by 2; each with its scalar reference (see
// core/vector/Geometry.h). Plain floating operations in the order of the
// reference: every double is the one it computes.
#include "core/vector/Geometry.h"

#include <cmath>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "core/VectorGeometry.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace pictra {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void OffsetsKernel(const double *dxc, const double *dxs, int64_t n, const RotatedRow &r, int32_t *offsets) {
#if HWY_TARGET == HWY_SCALAR
    plain::SourceOffsets(dxc, dxs, n, r, offsets);
#else
    const hn::ScalableTag<double> d;
    const hn::Rebind<int32_t, decltype(d)> di;
    const int64_t N = int64_t(hn::Lanes(d));
    const auto half = hn::Set(d, 0.5), one = hn::Set(d, 1.0), zero = hn::Zero(d);
    int64_t x = 0;
    for (; x + N <= n; x += N) {
        const auto vx = hn::Add(hn::Sub(hn::LoadU(d, dxc + x), hn::Set(d, r.dys)), hn::Set(d, r.halfW));
        const auto fx = hn::Floor(vx);
        const auto sx = hn::Add(fx, hn::IfThenElseZero(hn::Gt(hn::Sub(vx, fx), half), one));
        const auto vy = hn::Sub(hn::Set(d, r.halfH), hn::Add(hn::Set(d, r.dyc), hn::LoadU(d, dxs + x)));
        const auto fy = hn::Floor(vy);
        const auto sy = hn::Add(fy, hn::IfThenElseZero(hn::Gt(hn::Sub(vy, fy), half), one));
        const auto inside = hn::And(hn::And(hn::Ge(sx, zero), hn::Lt(sx, hn::Set(d, r.dW))),
                                    hn::And(hn::Ge(sy, zero), hn::Lt(sy, hn::Set(d, r.dH))));
        const auto cx = hn::IfThenElseZero(inside, sx), cy = hn::IfThenElseZero(inside, sy);
        const auto at = hn::Add(hn::Mul(hn::Sub(hn::Set(d, r.lastRow), cy), hn::Set(d, r.rowBytes)),
                                hn::Mul(cx, hn::Set(d, r.pixelBytes)));
        // -1 outside: a whole number, converted exactly like the offsets.
        hn::StoreU(hn::DemoteTo(di, hn::IfThenElse(inside, at, hn::Set(d, -1.0))), di, offsets + x);
    }
    plain::SourceOffsets(dxc + x, dxs + x, n - x, r, offsets + x);
#endif
}

// Both copies of each source byte in one interleaved store.
void DoubleKernel(const uint8_t *HWY_RESTRICT src, uint8_t *HWY_RESTRICT dst, int64_t n) {
#if HWY_TARGET == HWY_SCALAR
    plain::DoubleBytes(src, dst, n);
#else
    const hn::ScalableTag<uint8_t> d;
    const int64_t N = int64_t(hn::Lanes(d));
    int64_t i = 0;
    for (; 2 * (i + N) <= n; i += N) {
        const auto v = hn::LoadU(d, src + i);
        hn::StoreInterleaved2(v, v, d, dst + 2 * i);
    }
    plain::DoubleBytes(src + i, dst + 2 * i, n - 2 * i);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace pictra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pictra {

HWY_EXPORT(OffsetsKernel);
HWY_EXPORT(DoubleKernel);

PICTRA_VECTOR_ENTRY(void, SourceOffsets, OffsetsKernel,
                    (const double *dxc, const double *dxs, int64_t n, const RotatedRow &r, int32_t *offsets),
                    (dxc, dxs, n, r, offsets))

PICTRA_VECTOR_ENTRY(void, DoubleBytes, DoubleKernel,
                    (const unsigned char *src, unsigned char *dst, int64_t n),
                    (src, dst, n))

// Gathers stay scalar on every instruction set: 32-bit gathers (each byte
// read as a word held inside the source) measured barely faster with
// AVX-512 and slower with AVX2 at rotation's offsets, and twice as slow with
// AVX2 at scaling's.
void GatherBytes(const unsigned char *in, const int32_t *offsets, int64_t n, unsigned char *out) {
    plain::GatherBytes(in, offsets, n, out);
}

void GatherPixels24(const unsigned char *in, const int32_t *offsets, int64_t n, unsigned char *out) {
    plain::GatherPixels24(in, offsets, n, out);
}

namespace plain {

void SourceOffsets(const double *dxc, const double *dxs, int64_t n, const RotatedRow &r, int32_t *offsets) {
    for (int64_t x = 0; x < n; ++x) {
        // R(v): the floor, plus 1 when the rest is above one half (adding 0
        // can only turn -0 into +0, which changes nothing below).
        const double vx = (dxc[x] - r.dys) + r.halfW, fx = std::floor(vx);
        const double sx = fx + (vx - fx > 0.5 ? 1.0 : 0.0);
        const double vy = r.halfH - (r.dyc + dxs[x]), fy = std::floor(vy);
        const double sy = fy + (vy - fy > 0.5 ? 1.0 : 0.0);
        const bool inside = (sx >= 0.0) & (sx < r.dW) & (sy >= 0.0) & (sy < r.dH);
        // Held inside the source first, so the offset is a whole number
        // below 2^31 and its double exact.
        const double cx = inside ? sx : 0.0, cy = inside ? sy : 0.0;
        const int32_t at = static_cast<int32_t>((r.lastRow - cy) * r.rowBytes + cx * r.pixelBytes);
        offsets[x] = inside ? at : -1;
    }
}


void DoubleBytes(const unsigned char *src, unsigned char *dst, int64_t n) {
    for (int64_t i = 0; i < n / 2; ++i) {
        dst[2 * i] = src[i];
        dst[2 * i + 1] = src[i];
    }
    if (n & 1) dst[n - 1] = src[n / 2];
}

void GatherBytes(const unsigned char *in, const int32_t *offsets, int64_t n, unsigned char *out) {
    for (int64_t x = 0; x < n; ++x) {
        const int32_t o = offsets[x];
        const unsigned char v = in[o < 0 ? 0 : o];
        out[x] = o < 0 ? 0 : v;
    }
}

void GatherPixels24(const unsigned char *in, const int32_t *offsets, int64_t n, unsigned char *out) {
    for (int64_t x = 0; x < n; ++x) {
        const int32_t o = offsets[x];
        if (o < 0)
            std::memset(out + 3 * x, 0, 3);
        else
            std::memcpy(out + 3 * x, in + o, 3);
    }
}

}  // namespace plain
}  // namespace pictra
#endif
