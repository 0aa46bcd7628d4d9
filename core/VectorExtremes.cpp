// Maxima and minima of byte rows for grey morphology, with their scalar
// references (see core/vector/Extremes.h).
#include "core/vector/Extremes.h"

#include <algorithm>

#undef HWY_TARGET_INCLUDE
// Takes the greatest or least of byte rows, position by position, for dilation and erosion.
// FoldRow merges one row, raised or lowered by s, into a running result, so acc has to be filled
// before the first call and rows can then be folded in one after another. RowExtremes takes its
// rows together and writes out afresh. The flags become template arguments, which keeps the choice
// out of the vector loops, and bytes stop at 0 and 255 instead of wrapping. The scalar versions
// finish what the vectors leave.
#define HWY_TARGET_INCLUDE "core/VectorExtremes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "core/VectorLoops-inl.h"

HWY_BEFORE_NAMESPACE();
namespace pictra {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// Dilate is a constant, so just one of the two is left in the compiled loop.
template <bool Dilate, class V>
HWY_INLINE V Extreme(V a, V b) {
    return Dilate ? hn::Max(a, b) : hn::Min(a, b);
}

template <bool Dilate>
HWY_INLINE void Fold(unsigned char *HWY_RESTRICT acc, const unsigned char *HWY_RESTRICT src, int64_t n,
                     unsigned char s) {
    const hn::ScalableTag<uint8_t> d;
    const int64_t N = int64_t(hn::Lanes(d));
    auto run = [&](int64_t i) {
        const auto v = hn::LoadU(d, src + i);
        // Saturating steps are the capped sum and the floored difference.
        const auto term = Dilate ? hn::SaturatedAdd(v, hn::Set(d, s)) : hn::SaturatedSub(v, hn::Set(d, s));
        // In a dilation, a src of 250 with s = 10 stops at 255 and replaces an acc of 100.
        hn::StoreU(Extreme<Dilate>(hn::LoadU(d, acc + i), term), d, acc + i);
    };
    int64_t i = 0;
    for (; i + N <= n; i += N) run(i);
    // The rest: one more vector ending at n; folding a term in twice
    // changes nothing.
    if (i < n && n >= N && (acc + n <= src || src + n <= acc)) {
        // With 40 bytes and 16 lanes the passes start at 0, 16 and 24, so bytes 24 to 31 are
        // folded twice. That needs acc and src apart: in a shared row, a byte of 10 with s = 5
        // would go to 15 and then to 20.
        run(n - N);
        return;
    }
    // Takes rows shorter than a vector, from the start, and the ends of rows that share bytes.
    plain::FoldRow(acc + i, src + i, n - i, s, Dilate);
}

template <bool Dilate, bool Finish, int Taps>
HWY_INLINE void Extremes(unsigned char *HWY_RESTRICT out, const unsigned char *const *rows, int taps, int64_t n,
                         unsigned char first, unsigned char s) {
    const hn::ScalableTag<uint8_t> d;
    const int64_t N = int64_t(hn::Lanes(d));
    const int count = Taps ? Taps : taps;  // a constant count unrolls
    // A constant count's pointers are kept in registers: stores to out
    // could otherwise change rows[t] for all the compiler knows.
    const unsigned char *r[Taps ? Taps : 1];
    // With Taps at 0 the loop does nothing, r stays unused and the pointers come from rows; its
    // one element is there because an array cannot be empty.
    for (int t = 0; t < Taps; ++t) r[t] = rows[t];
    auto at = [&](int t, int64_t x) { return Taps ? r[t] + x : rows[t] + x; };
    auto run = [&](int64_t x) {
        // Row 0 starts the extreme, so taps must be at least 1.
        auto m = hn::LoadU(d, at(0, x));
        for (int t = 1; t < count; ++t) m = Extreme<Dilate>(m, hn::LoadU(d, at(t, x)));
        // Shifting the extreme once equals shifting every row, since saturating steps keep the
        // order. first then competes unshifted: dilating 10 and 20 with s = 5 and first = 30 gives
        // max(30, 25) = 30.
        if (Finish)
            m = Dilate ? hn::Max(hn::Set(d, first), hn::SaturatedAdd(m, hn::Set(d, s)))
                       : hn::Min(hn::Set(d, first), hn::SaturatedSub(m, hn::Set(d, s)));
        hn::StoreU(m, d, out + x);
    };
    // out is none of the rows.
    const int64_t x = Overlapping(n, N, run);
    if (x == n) return;
    // RowExtremes counts from 0, so the row pointers are moved up to x in this array, which has
    // room for 64.
    const unsigned char *rest[64];
    const int kept = taps < 64 ? taps : 64;
    if (kept == taps) {
        for (int t = 0; t < taps; ++t) rest[t] = rows[t] + x;
        plain::RowExtremes(out + x, rest, taps, n - x, Dilate, Finish, first, s);
    } else {
        // Starting again at 0 stores the same bytes over those the vectors wrote, since out is no
        // input.
        plain::RowExtremes(out, rows, taps, n, Dilate, Finish, first, s);  // rare: many taps, whole row plainly
    }
}

template <bool Dilate, bool Finish>
HWY_INLINE void ExtremesOf(unsigned char *out, const unsigned char *const *rows, int taps, int64_t n,
                           unsigned char first, unsigned char s) {
    // Three taps get the loop with a constant count; other counts share the run-time one.
    if (taps == 3)
        Extremes<Dilate, Finish, 3>(out, rows, taps, n, first, s);
    else
        Extremes<Dilate, Finish, 0>(out, rows, taps, n, first, s);
}
#endif

void FoldKernel(unsigned char *acc, const unsigned char *src, int64_t n, unsigned char s, bool dilate) {
#if HWY_TARGET == HWY_SCALAR
    plain::FoldRow(acc, src, n, s, dilate);
#else
    if (dilate)
        Fold<true>(acc, src, n, s);
    else
        Fold<false>(acc, src, n, s);
#endif
}

void ExtremesKernel(unsigned char *out, const unsigned char *const *rows, int taps, int64_t n, bool dilate,
                    bool finish, unsigned char first, unsigned char s) {
#if HWY_TARGET == HWY_SCALAR
    plain::RowExtremes(out, rows, taps, n, dilate, finish, first, s);
#else
    // Two flags pick one of four compiled loops, once per row. Without finish, first and s have no
    // effect.
    if (dilate) {
        if (finish)
            ExtremesOf<true, true>(out, rows, taps, n, first, s);
        else
            ExtremesOf<true, false>(out, rows, taps, n, first, s);
    } else {
        if (finish)
            ExtremesOf<false, true>(out, rows, taps, n, first, s);
        else
            ExtremesOf<false, false>(out, rows, taps, n, first, s);
    }
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace pictra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pictra {

HWY_EXPORT(FoldKernel);
HWY_EXPORT(ExtremesKernel);

PICTRA_VECTOR_ENTRY(void, FoldRow, FoldKernel,
                    (unsigned char *acc, const unsigned char *src, int64_t n, unsigned char s, bool dilate),
                    (acc, src, n, s, dilate))

PICTRA_VECTOR_ENTRY(void, RowExtremes, ExtremesKernel,
                    (unsigned char *out, const unsigned char *const *rows, int taps, int64_t n, bool dilate,
                     bool finish, unsigned char first, unsigned char s),
                    (out, rows, taps, n, dilate, finish, first, s))

namespace plain {

// acc is input as well as result, so it needs a start value that cannot win, such as 0 for
// dilation or 255 for erosion.
void FoldRow(unsigned char *acc, const unsigned char *src, int64_t n, unsigned char s, bool dilate) {
    for (int64_t i = 0; i < n; ++i) {
        // Worked in int, where src + s can reach 510 and src - s can fall to -255 before the
        // limits apply.
        const int v = dilate ? std::min(255, src[i] + s) : std::max(0, src[i] - s);
        acc[i] = static_cast<unsigned char>(dilate ? std::max<int>(acc[i], v) : std::min<int>(acc[i], v));
    }
}

void RowExtremes(unsigned char *out, const unsigned char *const *rows, int taps, int64_t n, bool dilate, bool finish,
                 unsigned char first, unsigned char s) {
    for (int64_t x = 0; x < n; ++x) {
        int m = rows[0][x];
        for (int t = 1; t < taps; ++t) m = dilate ? std::max<int>(m, rows[t][x]) : std::min<int>(m, rows[t][x]);
        // The limit at 255 or 0 comes before the comparison with first, in the same order as the
        // vector loop.
        if (finish) m = dilate ? std::max<int>(first, std::min(255, m + s)) : std::min<int>(first, std::max(0, m - s));
        out[x] = static_cast<unsigned char>(m);
    }
}

}  // namespace plain
}  // namespace pictra
#endif
