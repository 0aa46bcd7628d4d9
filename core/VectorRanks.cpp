// Window ranks of byte rows: sorted columns, the 3 x 3 and 5 x 5 medians
// from them and the 3 x 3 local maximum; each with its scalar reference (see
// core/vector/Ranks.h). Min and max are exact, so every network gives the
// rank itself at every instruction set.
#include "core/vector/Ranks.h"

#include <algorithm>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "core/VectorRanks.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "core/VectorLoops-inl.h"

HWY_BEFORE_NAMESPACE();
namespace pictra {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// One comparator: a gets the smaller value, b the larger. Where the rest of a
// network reads only one of the two, the compiler drops the other.
template <class V>
HWY_INLINE void Sort2(V &a, V &b) {
    const V lo = hn::Min(a, b);
    b = hn::Max(a, b);
    a = lo;
}

template <class V>
HWY_INLINE V Median3(V a, V b, V c) {
    return hn::Max(hn::Min(a, b), hn::Min(hn::Max(a, b), c));
}

template <int Side, class D>
HWY_INLINE void SortRun(D d, const unsigned char *const *rows, unsigned char *planes, int64_t stride,
                        int64_t width) {
    // The row pointers in registers: stores to planes could otherwise
    // change them for all the compiler knows.
    const unsigned char *r[Side];
    unsigned char *p[Side];
    for (int k = 0; k < Side; ++k) r[k] = rows[k], p[k] = planes + k * stride;
    Overlapping(width, int64_t(hn::Lanes(d)), [&](int64_t c) {
        auto w0 = hn::LoadU(d, r[0] + c), w1 = hn::LoadU(d, r[1] + c), w2 = hn::LoadU(d, r[2] + c);
        if constexpr (Side == 3) {
            Sort2(w0, w1), Sort2(w1, w2), Sort2(w0, w1);
        } else {
            auto w3 = hn::LoadU(d, r[3] + c), w4 = hn::LoadU(d, r[4] + c);
            Sort2(w0, w1), Sort2(w3, w4), Sort2(w2, w4), Sort2(w2, w3), Sort2(w0, w3);
            Sort2(w0, w2), Sort2(w1, w4), Sort2(w1, w3), Sort2(w1, w2);
            hn::StoreU(w3, d, p[3] + c);
            hn::StoreU(w4, d, p[4] + c);
        }
        hn::StoreU(w0, d, p[0] + c);
        hn::StoreU(w1, d, p[1] + c);
        hn::StoreU(w2, d, p[2] + c);
    });
}

// The median of three sorted columns is the median of the largest of their
// smallest values, the median of their middle values and the smallest of
// their largest values.
template <class D>
HWY_INLINE void Median3Run(D d, const unsigned char *planes, int64_t stride, int64_t n, unsigned char *out) {
    const unsigned char *lo = planes, *mid = planes + stride, *hi = planes + 2 * stride;
    Overlapping(n, int64_t(hn::Lanes(d)), [&](int64_t x) {
        const auto a = hn::Max(hn::Max(hn::LoadU(d, lo + x), hn::LoadU(d, lo + x + 1)), hn::LoadU(d, lo + x + 2));
        const auto b = Median3(hn::LoadU(d, mid + x), hn::LoadU(d, mid + x + 1), hn::LoadU(d, mid + x + 2));
        const auto c = hn::Min(hn::Min(hn::LoadU(d, hi + x), hn::LoadU(d, hi + x + 1)), hn::LoadU(d, hi + x + 2));
        hn::StoreU(Median3(a, b, c), d, out + x);
    });
}

// The 25 values of five sorted columns (wire 5 l + k: the k-th smallest of
// column l) through Batcher's merges of the columns, cut down to what feeds
// the 13th smallest, which ends on wire 14.
template <class D>
HWY_INLINE void Median5Run(D d, const unsigned char *planes, int64_t stride, int64_t n, unsigned char *out) {
    const unsigned char *p0 = planes, *p1 = planes + stride, *p2 = planes + 2 * stride, *p3 = planes + 3 * stride,
                        *p4 = planes + 4 * stride;
    Overlapping(n, int64_t(hn::Lanes(d)), [&](int64_t x) {
        auto w0 = hn::LoadU(d, p0 + x), w1 = hn::LoadU(d, p1 + x), w2 = hn::LoadU(d, p2 + x);
        auto w3 = hn::LoadU(d, p3 + x), w4 = hn::LoadU(d, p4 + x), w5 = hn::LoadU(d, p0 + x + 1);
        auto w6 = hn::LoadU(d, p1 + x + 1), w7 = hn::LoadU(d, p2 + x + 1), w8 = hn::LoadU(d, p3 + x + 1);
        auto w9 = hn::LoadU(d, p4 + x + 1), w10 = hn::LoadU(d, p0 + x + 2), w11 = hn::LoadU(d, p1 + x + 2);
        auto w12 = hn::LoadU(d, p2 + x + 2), w13 = hn::LoadU(d, p3 + x + 2), w14 = hn::LoadU(d, p4 + x + 2);
        auto w15 = hn::LoadU(d, p0 + x + 3), w16 = hn::LoadU(d, p1 + x + 3), w17 = hn::LoadU(d, p2 + x + 3);
        auto w18 = hn::LoadU(d, p3 + x + 3), w19 = hn::LoadU(d, p4 + x + 3), w20 = hn::LoadU(d, p0 + x + 4);
        auto w21 = hn::LoadU(d, p1 + x + 4), w22 = hn::LoadU(d, p2 + x + 4), w23 = hn::LoadU(d, p3 + x + 4);
        auto w24 = hn::LoadU(d, p4 + x + 4);
        Sort2(w0, w5), Sort2(w1, w6), Sort2(w2, w7), Sort2(w3, w8), Sort2(w4, w9), Sort2(w4, w5);
        Sort2(w2, w4), Sort2(w3, w6), Sort2(w7, w5), Sort2(w12, w14), Sort2(w17, w19), Sort2(w22, w24);
        Sort2(w1, w2), Sort2(w3, w4), Sort2(w6, w7), Sort2(w8, w5), Sort2(w11, w12), Sort2(w13, w14);
        Sort2(w16, w17), Sort2(w18, w19), Sort2(w21, w22), Sort2(w23, w24), Sort2(w0, w10), Sort2(w1, w11);
        Sort2(w2, w12), Sort2(w3, w13), Sort2(w4, w14), Sort2(w15, w20), Sort2(w16, w21), Sort2(w17, w22);
        Sort2(w18, w23), Sort2(w19, w24), Sort2(w5, w10), Sort2(w9, w11), Sort2(w4, w5), Sort2(w6, w9);
        Sort2(w7, w12), Sort2(w8, w13), Sort2(w14, w10), Sort2(w19, w20), Sort2(w2, w4), Sort2(w3, w6);
        Sort2(w7, w5), Sort2(w8, w9), Sort2(w12, w14), Sort2(w13, w11), Sort2(w17, w19), Sort2(w18, w21);
        Sort2(w22, w20), Sort2(w1, w2), Sort2(w3, w4), Sort2(w6, w7), Sort2(w8, w5), Sort2(w9, w12);
        Sort2(w13, w14), Sort2(w11, w10), Sort2(w16, w17), Sort2(w18, w19), Sort2(w21, w22), Sort2(w23, w20);
        Sort2(w0, w15), Sort2(w1, w16), Sort2(w2, w17), Sort2(w3, w18), Sort2(w4, w19), Sort2(w6, w21);
        Sort2(w7, w22), Sort2(w8, w23), Sort2(w5, w20), Sort2(w9, w24), Sort2(w5, w15), Sort2(w9, w16);
        Sort2(w12, w17), Sort2(w13, w18), Sort2(w14, w19), Sort2(w11, w21), Sort2(w7, w12), Sort2(w8, w13);
        Sort2(w14, w15), Sort2(w11, w16), Sort2(w12, w14), Sort2(w13, w11), Sort2(w13, w14);
        hn::StoreU(w14, d, out + x);
    });
}

// The column maxima first, then each window's largest against its own pixel.
template <class D>
HWY_INLINE void LocalMaximaRun(D d, const unsigned char *const *rows, int64_t width, unsigned char floor,
                               unsigned char *columns, unsigned char *out) {
    const unsigned char *r0 = rows[0], *r1 = rows[1], *r2 = rows[2];
    const int64_t N = int64_t(hn::Lanes(d));
    Overlapping(width, N, [&](int64_t c) {
        const auto m = hn::Max(hn::Max(hn::LoadU(d, r0 + c), hn::LoadU(d, r1 + c)), hn::LoadU(d, r2 + c));
        hn::StoreU(m, d, columns + c);
    });
    Overlapping(width - 2, N, [&](int64_t x) {
        const auto above = hn::Set(d, floor);
        const auto top =
            hn::Max(hn::Max(hn::LoadU(d, columns + x), hn::LoadU(d, columns + x + 1)), hn::LoadU(d, columns + x + 2));
        const auto v = hn::LoadU(d, r1 + x + 1);
        hn::StoreU(hn::IfThenElseZero(hn::And(hn::Eq(v, top), hn::Gt(v, above)), v), d, out + x);
    });
}

// Rows too short for a whole vector take a part of one where the target has
// one of 16 bytes, the reference below that.
template <class Whole>
HWY_INLINE bool InVectors(int64_t n, const Whole &whole) {
    const hn::ScalableTag<uint8_t> d;
    if (n >= int64_t(hn::Lanes(d))) {
        whole(d);
        return true;
    }
    const hn::CappedTag<uint8_t, 16> d16;
    if (hn::Lanes(d16) == 16 && n >= 16) {
        whole(d16);
        return true;
    }
    return false;
}
#endif

void SortColumnsKernel(const unsigned char *const *rows, int side, unsigned char *planes, int64_t stride,
                       int64_t width) {
#if HWY_TARGET != HWY_SCALAR
    if (InVectors(width, [&](auto d) {
            if (side == 3)
                SortRun<3>(d, rows, planes, stride, width);
            else
                SortRun<5>(d, rows, planes, stride, width);
        }))
        return;
#endif
    plain::SortColumns(rows, side, planes, stride, width);
}

void MedianWindowsKernel(const unsigned char *planes, int side, int64_t stride, int64_t width, unsigned char *out) {
#if HWY_TARGET != HWY_SCALAR
    if (InVectors(width - side + 1, [&](auto d) {
            if (side == 3)
                Median3Run(d, planes, stride, width - 2, out);
            else
                Median5Run(d, planes, stride, width - 4, out);
        }))
        return;
#endif
    plain::MedianWindows(planes, side, stride, width, out);
}

void LocalMaximaKernel(const unsigned char *const *rows, int64_t width, unsigned char floor, unsigned char *columns,
                       unsigned char *out) {
#if HWY_TARGET != HWY_SCALAR
    if (InVectors(width - 2, [&](auto d) { LocalMaximaRun(d, rows, width, floor, columns, out); })) return;
#endif
    plain::LocalMaxima(rows, width, floor, columns, out);
}

}  // namespace HWY_NAMESPACE
}  // namespace pictra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pictra {

HWY_EXPORT(SortColumnsKernel);
HWY_EXPORT(MedianWindowsKernel);
HWY_EXPORT(LocalMaximaKernel);

PICTRA_VECTOR_ENTRY(void, SortColumns, SortColumnsKernel,
                    (const unsigned char *const *rows, int side, unsigned char *planes, int64_t stride,
                     int64_t width),
                    (rows, side, planes, stride, width))

PICTRA_VECTOR_ENTRY(void, MedianWindows, MedianWindowsKernel,
                    (const unsigned char *planes, int side, int64_t stride, int64_t width, unsigned char *out),
                    (planes, side, stride, width, out))

PICTRA_VECTOR_ENTRY(void, LocalMaxima, LocalMaximaKernel,
                    (const unsigned char *const *rows, int64_t width, unsigned char floor, unsigned char *columns,
                     unsigned char *out),
                    (rows, width, floor, columns, out))

namespace plain {

// Window ranks: each column sorted, each window's values ranked whole.

void SortColumns(const unsigned char *const *rows, int side, unsigned char *planes, int64_t stride, int64_t width) {
    unsigned char v[5];
    for (int64_t c = 0; c < width; ++c) {
        for (int k = 0; k < side; ++k) v[k] = rows[k][c];
        std::sort(v, v + side);
        for (int k = 0; k < side; ++k) planes[k * stride + c] = v[k];
    }
}

void MedianWindows(const unsigned char *planes, int side, int64_t stride, int64_t width, unsigned char *out) {
    unsigned char v[25];
    const int count = side * side;
    for (int64_t x = 0; x + side <= width; ++x) {
        for (int k = 0; k < side; ++k)
            for (int l = 0; l < side; ++l) v[k * side + l] = planes[k * stride + x + l];
        std::nth_element(v, v + count / 2, v + count);
        out[x] = v[count / 2];
    }
}

void LocalMaxima(const unsigned char *const *rows, int64_t width, unsigned char floor, unsigned char * /*columns*/,
                 unsigned char *out) {
    for (int64_t x = 0; x + 3 <= width; ++x) {
        unsigned char top = 0;
        for (int k = 0; k < 3; ++k)
            for (int l = 0; l < 3; ++l) top = std::max(top, rows[k][x + l]);
        const unsigned char v = rows[1][x + 1];
        out[x] = v == top && v > floor ? v : 0;
    }
}

}  // namespace plain
}  // namespace pictra
#endif
