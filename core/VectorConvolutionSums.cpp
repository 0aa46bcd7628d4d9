// The 16-bit sums of convolution kernels of any size, with their scalar
// references (see core/vector/Convolution.h). Every sum wraps in 16 bits,
// in the vector lanes as in the references.
#include "core/vector/Convolution.h"

#include <algorithm>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "core/VectorConvolutionSums.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace pictra {
namespace HWY_NAMESPACE {
namespace {
namespace hn = hwy::HWY_NAMESPACE;

using D16 = hn::ScalableTag<int16_t>;
using D8 = hn::Rebind<uint8_t, D16>;
using V16 = hn::Vec<D16>;

HWY_INLINE V16 Load16(const unsigned char *p) { return hn::PromoteTo(D16(), hn::LoadU(D8(), p)); }
HWY_INLINE V16 Load16(const int16_t *p) { return hn::LoadU(D16(), p); }

// out[i] = (out[i] when add is set) + sum over k < count of w[k] * from[k][i],
// in 16 bits, for i < n. Four vectors at a time, so that each weight is
// made once for four, then one, then the rest one by one.
template <class T>
HWY_INLINE void AddTerms(const T *const *from, const int16_t *w, int count, int64_t n, bool add,
                         int16_t *HWY_RESTRICT out) {
    const D16 d;
    const int64_t N = int64_t(hn::Lanes(d));
    int64_t i = 0;
    for (; i + 4 * N <= n; i += 4 * N) {
        V16 a0 = hn::Zero(d), a1 = a0, a2 = a0, a3 = a0;
        if (add) {
            a0 = hn::LoadU(d, out + i), a1 = hn::LoadU(d, out + i + N);
            a2 = hn::LoadU(d, out + i + 2 * N), a3 = hn::LoadU(d, out + i + 3 * N);
        }
        for (int k = 0; k < count; ++k) {
            const V16 v = hn::Set(d, w[k]);
            const T *p = from[k] + i;
            a0 = hn::Add(a0, hn::Mul(Load16(p), v));
            a1 = hn::Add(a1, hn::Mul(Load16(p + N), v));
            a2 = hn::Add(a2, hn::Mul(Load16(p + 2 * N), v));
            a3 = hn::Add(a3, hn::Mul(Load16(p + 3 * N), v));
        }
        hn::StoreU(a0, d, out + i);
        hn::StoreU(a1, d, out + i + N);
        hn::StoreU(a2, d, out + i + 2 * N);
        hn::StoreU(a3, d, out + i + 3 * N);
    }
    for (; i + N <= n; i += N) {
        V16 a = add ? hn::LoadU(d, out + i) : hn::Zero(d);
        for (int k = 0; k < count; ++k) a = hn::Add(a, hn::Mul(Load16(from[k] + i), hn::Set(d, w[k])));
        hn::StoreU(a, d, out + i);
    }
    for (; i < n; ++i) {
        uint32_t s = add ? static_cast<uint32_t>(out[i]) : 0u;
        for (int k = 0; k < count; ++k) s += static_cast<uint32_t>(w[k] * from[k][i]);
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(s));
    }
}

// out[i] = the 16-bit sum over term k < total of its weight times its row at
// i, for i < n; term(k, row, weight) gives them, false for a term that adds
// nothing. The terms go in batches held on the stack, so a kernel of any
// size needs no memory of its own.
template <class T, class Term>
HWY_INLINE void SumsOfTerms(int64_t total, const Term &term, int64_t n, int16_t *HWY_RESTRICT out) {
    constexpr int kBatch = 64;
    const T *from[kBatch];
    int16_t w[kBatch];
    int count = 0;
    bool add = false;
    for (int64_t k = 0; k < total; ++k) {
        if (!term(k, from[count], w[count])) continue;
        if (++count == kBatch) {
            AddTerms(from, w, count, n, add, out);
            count = 0, add = true;
        }
    }
    if (count || !add) AddTerms(from, w, count, n, add, out);
}

void WindowSumsKernel(const unsigned char *const *rows, const int *weights, int size, int64_t cols,
                      int16_t *HWY_RESTRICT sums) {
#if HWY_TARGET == HWY_SCALAR
    return plain::WindowSums16(rows, weights, size, cols, sums);
#else
    // A weight that is 0 in 16 bits adds nothing.
    SumsOfTerms<unsigned char>(
        int64_t(size) * size,
        [&](int64_t k, const unsigned char *&row, int16_t &w) {
            w = static_cast<int16_t>(weights[k]);
            row = rows[k / size] + k % size;
            return w != 0;
        },
        cols, sums);
#endif
}

void SeparatedSumsKernel(const unsigned char *const *rows, const int *column, const int *row, int size, int64_t cols,
                         int16_t *HWY_RESTRICT columnSums, int16_t *HWY_RESTRICT sums) {
#if HWY_TARGET == HWY_SCALAR
    return plain::SeparatedSums16(rows, column, row, size, cols, columnSums, sums);
#else
    if (size <= 0) return plain::SeparatedSums16(rows, column, row, size, cols, columnSums, sums);
    SumsOfTerms<unsigned char>(
        size,
        [&](int64_t t, const unsigned char *&from, int16_t &w) {
            w = static_cast<int16_t>(column[t]);
            from = rows[t];
            return w != 0;
        },
        cols + size - 1, columnSums);
    const int16_t *along = columnSums;
    SumsOfTerms<int16_t>(
        size,
        [&](int64_t l, const int16_t *&from, int16_t &w) {
            w = static_cast<int16_t>(row[l]);
            from = along + l;
            return w != 0;
        },
        cols, sums);
#endif
}

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace pictra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pictra {

HWY_EXPORT(WindowSumsKernel);
HWY_EXPORT(SeparatedSumsKernel);

PICTRA_VECTOR_ENTRY(void, WindowSums16, WindowSumsKernel,
                    (const unsigned char *const *rows, const int *weights, int size, int64_t cols, int16_t *sums),
                    (rows, weights, size, cols, sums))

PICTRA_VECTOR_ENTRY(void, SeparatedSums16, SeparatedSumsKernel,
                    (const unsigned char *const *rows, const int *column, const int *row, int size, int64_t cols,
                     int16_t *columnSums, int16_t *sums),
                    (rows, column, row, size, cols, columnSums, sums))

namespace plain {

// Sums wrap: they are taken in 32 unsigned bits (the product of a 16-bit
// weight and a byte or a 16-bit sum fits an int) and their low 16 bits kept.
void WindowSums16(const unsigned char *const *rows, const int *weights, int size, int64_t cols, int16_t *sums) {
    for (int64_t i = 0; i < cols; ++i) {
        uint32_t s = 0;
        for (int t = 0; t < size; ++t)
            for (int l = 0; l < size; ++l)
                s += static_cast<uint32_t>(static_cast<int16_t>(weights[int64_t(t) * size + l]) * rows[t][i + l]);
        sums[i] = static_cast<int16_t>(static_cast<uint16_t>(s));
    }
}

void SeparatedSums16(const unsigned char *const *rows, const int *column, const int *row, int size, int64_t cols,
                     int16_t *columnSums, int16_t *sums) {
    if (size <= 0) {
        std::fill(sums, sums + cols, int16_t(0));
        return;
    }
    for (int64_t i = 0; i < cols + size - 1; ++i) {
        uint32_t s = 0;
        for (int t = 0; t < size; ++t) s += static_cast<uint32_t>(static_cast<int16_t>(column[t]) * rows[t][i]);
        columnSums[i] = static_cast<int16_t>(static_cast<uint16_t>(s));
    }
    for (int64_t i = 0; i < cols; ++i) {
        uint32_t s = 0;
        for (int l = 0; l < size; ++l) s += static_cast<uint32_t>(static_cast<int16_t>(row[l]) * columnSums[i + l]);
        sums[i] = static_cast<int16_t>(static_cast<uint16_t>(s));
    }
}

}  // namespace plain
}  // namespace pictra
#endif
