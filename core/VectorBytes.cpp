// Byte kernels: tables, threshold, reversal, saturated addition; each with
// its scalar reference (see core/vector/Bytes.h).
#include "core/vector/Bytes.h"

#include <algorithm>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "core/VectorBytes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace pictra {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

const char *TargetName() { return hwy::TargetName(HWY_TARGET); }

// The bytes of the 16-entry slice k of table at the low nibbles of a vector.
template <class D, class V>
HWY_INLINE V Slice(D d, const unsigned char *HWY_RESTRICT table, int k, V low) {
    return hn::TableLookupBytes(hn::LoadDup128(d, table + 16 * k), low);
}

// Each vector is looked up in the sixteen 16-entry slices of the table by
// byte shuffles within 128-bit blocks, and the slice of each byte chosen by
// the four bits of its high nibble in turn: fifteen choices, where comparing
// the nibble with every slice number would take fifteen comparisons more.
void MapRowKernel(unsigned char *HWY_RESTRICT row, int64_t n, const unsigned char *HWY_RESTRICT table) {
#if HWY_TARGET == HWY_SCALAR
    return plain::MapRow(row, n, table);
#else
    const hn::ScalableTag<uint8_t> d;
    const int64_t N = int64_t(hn::Lanes(d));
    int64_t i = 0;
    // The slices are loaded in the loop (no arrays of sizeless vectors);
    // the compiler keeps them in registers where there are enough.
    for (; i + N <= n; i += N) {
        const auto v = hn::LoadU(d, row + i), low = hn::And(v, hn::Set(d, 15));
        const auto b4 = hn::TestBit(v, hn::Set(d, 16)), b5 = hn::TestBit(v, hn::Set(d, 32));
        const auto p0 = hn::IfThenElse(b4, Slice(d, table, 1, low), Slice(d, table, 0, low));
        const auto p1 = hn::IfThenElse(b4, Slice(d, table, 3, low), Slice(d, table, 2, low));
        const auto p2 = hn::IfThenElse(b4, Slice(d, table, 5, low), Slice(d, table, 4, low));
        const auto p3 = hn::IfThenElse(b4, Slice(d, table, 7, low), Slice(d, table, 6, low));
        const auto p4 = hn::IfThenElse(b4, Slice(d, table, 9, low), Slice(d, table, 8, low));
        const auto p5 = hn::IfThenElse(b4, Slice(d, table, 11, low), Slice(d, table, 10, low));
        const auto p6 = hn::IfThenElse(b4, Slice(d, table, 13, low), Slice(d, table, 12, low));
        const auto p7 = hn::IfThenElse(b4, Slice(d, table, 15, low), Slice(d, table, 14, low));
        const auto q0 = hn::IfThenElse(b5, p1, p0), q1 = hn::IfThenElse(b5, p3, p2);
        const auto q2 = hn::IfThenElse(b5, p5, p4), q3 = hn::IfThenElse(b5, p7, p6);
        const auto b6 = hn::TestBit(v, hn::Set(d, 64));
        const auto s0 = hn::IfThenElse(b6, q1, q0), s1 = hn::IfThenElse(b6, q3, q2);
        hn::StoreU(hn::IfThenElse(hn::TestBit(v, hn::Set(d, 128)), s1, s0), d, row + i);
    }
    for (; i < n; ++i) row[i] = table[row[i]];
#endif
}

void ThresholdKernel(unsigned char *HWY_RESTRICT row, int64_t n, unsigned char threshold, unsigned char below,
                     unsigned char atOrAbove) {
#if HWY_TARGET == HWY_SCALAR
    return plain::ThresholdRow(row, n, threshold, below, atOrAbove);
#else
    const hn::ScalableTag<uint8_t> d;
    const int64_t N = int64_t(hn::Lanes(d));
    const auto t = hn::Set(d, threshold), lo = hn::Set(d, below), hi = hn::Set(d, atOrAbove);
    int64_t i = 0;
    for (; i + N <= n; i += N) {
        // v < t exactly when min(v, t) != t.
        const auto v = hn::LoadU(d, row + i);
        hn::StoreU(hn::IfThenElse(hn::Eq(hn::Min(v, t), t), hi, lo), d, row + i);
    }
    for (; i < n; ++i) row[i] = row[i] < threshold ? below : atOrAbove;
#endif
}

// One vector reversed: its 64-bit lanes in reverse order, then the bytes
// within each.
template <class D, class V>
HWY_INLINE V ReverseVector(D d, V v, V within) {
    const hn::Repartition<uint64_t, D> d64;
    return hn::TableLookupBytes(hn::BitCast(d, hn::Reverse(d64, hn::BitCast(d64, v))), within);
}

// A vector from each end at a time, each reversed in a register, then the
// middle by itself.
void ReverseKernel(unsigned char *HWY_RESTRICT row, int64_t n) {
#if HWY_TARGET == HWY_SCALAR
    return plain::ReverseRow(row, n);
#else
    const hn::ScalableTag<uint8_t> d;
    const int64_t N = int64_t(hn::Lanes(d));
    unsigned char *a = row, *b = row + n;
    if (N >= 8) {
        alignas(16) static constexpr uint8_t kWithin[16] = {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};
        const auto within = hn::LoadDup128(d, kWithin);
        for (; b - a >= 2 * N; a += N, b -= N) {
            const auto x = hn::LoadU(d, a), y = hn::LoadU(d, b - N);
            hn::StoreU(ReverseVector(d, y, within), d, a);
            hn::StoreU(ReverseVector(d, x, within), d, b - N);
        }
    }
    std::reverse(a, b);
#endif
}

void AddSaturatedKernel(unsigned char *HWY_RESTRICT a, const unsigned char *HWY_RESTRICT b, int64_t n) {
#if HWY_TARGET == HWY_SCALAR
    return plain::AddSaturated(a, b, n);
#else
    const hn::ScalableTag<uint8_t> d;
    const int64_t N = int64_t(hn::Lanes(d));
    int64_t i = 0;
    for (; i + N <= n; i += N) hn::StoreU(hn::SaturatedAdd(hn::LoadU(d, a + i), hn::LoadU(d, b + i)), d, a + i);
    for (; i < n; ++i) {
        const unsigned s = unsigned(a[i]) + b[i];
        a[i] = static_cast<unsigned char>(s > 255 ? 255 : s);
    }
#endif
}

void SwapKernel(unsigned char *HWY_RESTRICT a, unsigned char *HWY_RESTRICT b, int64_t n) {
#if HWY_TARGET == HWY_SCALAR
    return plain::SwapRows(a, b, n);
#else
    const hn::ScalableTag<uint8_t> d;
    const int64_t N = int64_t(hn::Lanes(d));
    int64_t i = 0;
    for (; i + N <= n; i += N) {
        const auto x = hn::LoadU(d, a + i), y = hn::LoadU(d, b + i);
        hn::StoreU(y, d, a + i);
        hn::StoreU(x, d, b + i);
    }
    plain::SwapRows(a + i, b + i, n - i);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace pictra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pictra {

HWY_EXPORT(TargetName);
HWY_EXPORT(MapRowKernel);
HWY_EXPORT(ThresholdKernel);
HWY_EXPORT(ReverseKernel);
HWY_EXPORT(AddSaturatedKernel);
HWY_EXPORT(SwapKernel);

const char *VectorTarget() { return NoVector() ? "plain" : HWY_DYNAMIC_DISPATCH(TargetName)(); }

PICTRA_VECTOR_ENTRY(void, MapRow, MapRowKernel,
                    (unsigned char *row, int64_t n, const unsigned char *table),
                    (row, n, table))

PICTRA_VECTOR_ENTRY(void, ThresholdRow, ThresholdKernel,
                    (unsigned char *row, int64_t n, unsigned char threshold, unsigned char below,
                     unsigned char atOrAbove),
                    (row, n, threshold, below, atOrAbove))

PICTRA_VECTOR_ENTRY(void, ReverseRow, ReverseKernel, (unsigned char *row, int64_t n), (row, n))

PICTRA_VECTOR_ENTRY(void, AddSaturated, AddSaturatedKernel,
                    (unsigned char *a, const unsigned char *b, int64_t n),
                    (a, b, n))

void CountBytes(const unsigned char *row, int64_t n, uint32_t counts[2][256]) {
    // Byte loads and two tables: more tables only add work where a table
    // update, not the chain between neighbouring updates, bounds the loop.
    uint32_t *even = counts[0], *odd = counts[1];
    int64_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const unsigned char *p = row + x;
        ++even[p[0]];
        ++odd[p[1]];
        ++even[p[2]];
        ++odd[p[3]];
        ++even[p[4]];
        ++odd[p[5]];
        ++even[p[6]];
        ++odd[p[7]];
    }
    for (; x < n; ++x) ++counts[x & 1][row[x]];
}

PICTRA_VECTOR_ENTRY(void, SwapRows, SwapKernel, (unsigned char *a, unsigned char *b, int64_t n), (a, b, n))

namespace plain {

void SwapRows(unsigned char *a, unsigned char *b, int64_t n) { std::swap_ranges(a, a + n, b); }

void MapRow(unsigned char *row, int64_t n, const unsigned char *table) {
    for (int64_t i = 0; i < n; ++i) row[i] = table[row[i]];
}

void ThresholdRow(unsigned char *row, int64_t n, unsigned char threshold, unsigned char below,
                  unsigned char atOrAbove) {
    for (int64_t i = 0; i < n; ++i) row[i] = row[i] < threshold ? below : atOrAbove;
}

void ReverseRow(unsigned char *row, int64_t n) { std::reverse(row, row + n); }

void AddSaturated(unsigned char *a, const unsigned char *b, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const unsigned s = unsigned(a[i]) + b[i];
        a[i] = static_cast<unsigned char>(s > 255 ? 255 : s);
    }
}

}  // namespace plain
}  // namespace pictra
#endif
