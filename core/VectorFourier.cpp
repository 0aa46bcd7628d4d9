// The Fourier transform's butterflies, its quick logarithms and its bytes,
// with their scalar references (see core/vector/Fourier.h). Plain floating
// operations in the order of the references, and the logarithm's bit trick
// as integer work on the same bits: every double is the one they compute.
#include "core/vector/Fourier.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifndef PICTRA_CORE_VECTOR_FOURIER_ONCE
#define PICTRA_CORE_VECTOR_FOURIER_ONCE
namespace pictra {
namespace fourier {

// Butterflies k = from ... count - 1 of one run (see ButterflyRuns).
template <int Stride>
inline void ScalarRun(double *__restrict lx, double *__restrict ly, double *__restrict hx, double *__restrict hy,
                      const double *__restrict ur, const double *__restrict ui, size_t from, size_t count) {
    // Starting at from instead of 0 lets Run hand over the tail its vectors left; with from equal
    // to count nothing happens. The twiddles are indexed by k and the points by k * Stride,
    // because the twiddles lie in separate arrays even when the points are interleaved.
    for (size_t k = from; k < count; ++k) {
        const size_t i = k * Stride;
        const double tr = ur[k] * hx[i] - ui[k] * hy[i];
        const double ti = ui[k] * hx[i] + ur[k] * hy[i];
        // The high point is written first because it needs the old low one. With lo = 3 and t = 1
        // the pair becomes hi = 2, lo = 4; writing lo first would give hi = 4 - 1 = 3.
        hx[i] = lx[i] - tr;
        hy[i] = ly[i] - ti;
        lx[i] = lx[i] + tr;
        ly[i] = ly[i] + ti;
    }
}

// Turns the run-time stride into the template argument; a stride other than 2 is treated as 1,
// which ButterflyRuns must match when it computes its addresses.
inline void ScalarRun(int stride, double *lx, double *ly, double *hx, double *hy, const double *ur, const double *ui,
                      size_t from, size_t count) {
    if (stride == 2)
        ScalarRun<2>(lx, ly, hx, hy, ur, ui, from, count);
    else
        ScalarRun<1>(lx, ly, hx, hy, ur, ui, from, count);
}

// The quick logarithm's constants: the coefficients 1 / 21, 1 / 19, ...,
// 1 / 3, 1 of its series, highest first; f above kRootTwo is halved.
constexpr double kSeries[] = {1.0 / 21.0, 1.0 / 19.0, 1.0 / 17.0, 1.0 / 15.0, 1.0 / 13.0, 1.0 / 11.0,
                              1.0 / 9.0,  1.0 / 7.0,  1.0 / 5.0,  1.0 / 3.0,  1.0};
// Halving above the root keeps f between about 0.707 and 1.414, so |z| = |f - 1| / (f + 1) stays
// below about 0.172 and z * z below 0.03. The first term the series leaves out is then under 1e-18
// relative to its leading 1, too small for a double to show.
constexpr double kRootTwo = 1.4142135623730951;
constexpr double kLn2 = 0.69314718055994530942, kLog10E = 0.43429448190325182765;
// Doubles from 2^52 up to 2^53 are spaced exactly 1 apart, so a small integer placed in the low
// mantissa bits of 2^52 reads as 2^52 plus that integer.
constexpr double kTwo52 = 4503599627370496.0;
constexpr uint64_t kMantissa = (uint64_t(1) << 52) - 1, kUnitExponent = uint64_t(1023) << 52,
                   kExponentAsDouble = uint64_t(0x433) << 52, kRootGuess = 0x5FE6EB50C7B537A9ull;
// Each Newton step roughly squares the relative error, so a guess a few percent off is down to
// rounding error after four. The vector and scalar loops share this count; they agree bit for bit
// only while both use it.
constexpr int kNewtonSteps = 4;

}  // namespace fourier
}  // namespace pictra
#endif

#undef HWY_TARGET_INCLUDE
// Highway includes the named file again for each further target it compiles, so the path must lead
// back here. What lies between the before and after macros is built once per target in its own
// namespace; definitions that may exist only once sit behind the guard above or under HWY_ONCE
// below.
#define HWY_TARGET_INCLUDE "core/VectorFourier.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace pictra {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// t = u hi; hi = lo - t; lo = lo + t, on vectors of points.
template <class V>
HWY_INLINE void Butterfly(V &lx, V &ly, V &hx, V &hy, V ur, V ui) {
    // Mul and Sub stay separate instead of a fused operation: a fused one rounds once rather than
    // twice, and its last bit could differ from ScalarRun's.
    const V tr = hn::Sub(hn::Mul(ur, hx), hn::Mul(ui, hy));
    const V ti = hn::Add(hn::Mul(ui, hx), hn::Mul(ur, hy));
    hx = hn::Sub(lx, tr);
    hy = hn::Sub(ly, ti);
    lx = hn::Add(lx, tr);
    ly = hn::Add(ly, ti);
}

// The whole vectors of one run; returns how many butterflies they did.
template <int Stride, class D>
HWY_INLINE size_t VectorRun(D d, double *lx, double *ly, double *hx, double *hy, const double *ur, const double *ui,
                            size_t count) {
    const size_t N = hn::Lanes(d);
    size_t k = 0;
    // Takes only whole vectors: with count = 7 and N = 4 it does butterflies 0 to 3 and returns 4,
    // leaving 4 to 6 to the caller.
    for (; k + N <= count; k += N) {
        const auto u = hn::LoadU(d, ur + k), v = hn::LoadU(d, ui + k);
        if constexpr (Stride == 1) {
            auto a = hn::LoadU(d, lx + k), b = hn::LoadU(d, ly + k), c = hn::LoadU(d, hx + k), e = hn::LoadU(d, hy + k);
            Butterfly(a, b, c, e, u, v);
            hn::StoreU(a, d, lx + k);
            hn::StoreU(b, d, ly + k);
            hn::StoreU(c, d, hx + k);
            hn::StoreU(e, d, hy + k);
        } else {
            // Records of two parts: lx + 1 is ly.
            hn::Vec<D> a, b, c, e;
            // One load splits N records into real and imaginary parts, so ly and hy go unused in
            // this branch. The scalar tail still reads them, so they must really be lx + 1 and hx
            // + 1.
            hn::LoadInterleaved2(d, lx + 2 * k, a, b);
            hn::LoadInterleaved2(d, hx + 2 * k, c, e);
            Butterfly(a, b, c, e, u, v);
            hn::StoreInterleaved2(a, b, d, lx + 2 * k);
            hn::StoreInterleaved2(c, e, d, hx + 2 * k);
        }
    }
    return k;
}

// One run on the widest vectors it fills, the rest plainly.
template <int Stride>
HWY_INLINE void Run(double *lx, double *ly, double *hx, double *hy, const double *ur, const double *ui, size_t count) {
    const hn::ScalableTag<double> d;
    const hn::CappedTag<double, 4> d4;
    const hn::CappedTag<double, 2> d2;
    size_t k = 0;
    // One width is chosen for the whole run, the widest that fits at least once. With eight lanes,
    // count = 6 takes the four-lane path once and leaves two butterflies to the scalar loop; count
    // = 1 fits no vector of two lanes or more and goes there entirely.
    if (count >= hn::Lanes(d))
        k = VectorRun<Stride>(d, lx, ly, hx, hy, ur, ui, count);
    else if (count >= hn::Lanes(d4))
        k = VectorRun<Stride>(d4, lx, ly, hx, hy, ur, ui, count);
    else if (count >= hn::Lanes(d2))
        k = VectorRun<Stride>(d2, lx, ly, hx, hy, ur, ui, count);
    // k is still 0 when no vector fitted, so this call then does the whole run.
    fourier::ScalarRun<Stride>(lx, ly, hx, hy, ur, ui, k, count);
}

// The first stage of two arrays of parts: points g and g + 1, one twiddle.
// Vectors hold the lower points of N groups and the upper ones.
HWY_INLINE size_t FirstStage(double *x, double *y, size_t first, size_t end, double ur, double ui) {
    const hn::ScalableTag<double> d;
    const size_t N = hn::Lanes(d);
    const auto u = hn::Set(d, ur), v = hn::Set(d, ui);
    size_t g = first;
    // The vector spans N groups and the last of them starts at g + 2 * (N - 1), which must lie
    // before end. For N = 4 and first = 0, end = 8 passes since 6 < 8, while end = 6 leaves all
    // three groups to the caller's loop.
    for (; g + 2 * (N - 1) < end; g += 2 * N) {
        hn::Vec<decltype(d)> a, b, c, e;
        // De-interleaving puts points g, g + 2, g + 4, ... in a and g + 1, g + 3, ... in c; b and
        // e get the matching imaginary parts. The stores below must use the same pairing to put
        // every point back in its place.
        hn::LoadInterleaved2(d, x + g, a, c);
        hn::LoadInterleaved2(d, y + g, b, e);
        Butterfly(a, b, c, e, u, v);
        hn::StoreInterleaved2(a, c, d, x + g);
        hn::StoreInterleaved2(b, e, d, y + g);
    }
    return g;
}

// The second stage likewise: points g + j and g + 2 + j, j < 2.
HWY_INLINE size_t SecondStage(double *x, double *y, size_t first, size_t end, const double *ur, const double *ui) {
    const hn::ScalableTag<double> d;
    const size_t N = hn::Lanes(d);
    const auto u0 = hn::Set(d, ur[0]), v0 = hn::Set(d, ui[0]), u1 = hn::Set(d, ur[1]), v1 = hn::Set(d, ui[1]);
    size_t g = first;
    // The same bound for groups of four points: the last group in the vector starts at g + 4 * (N
    // - 1).
    for (; g + 4 * (N - 1) < end; g += 4 * N) {
        hn::Vec<decltype(d)> x0, x1, x2, x3, y0, y1, y2, y3;
        hn::LoadInterleaved4(d, x + g, x0, x1, x2, x3);
        hn::LoadInterleaved4(d, y + g, y0, y1, y2, y3);
        // Point 0 of each group pairs with point 2 under the first twiddle, and point 1 with point
        // 3 under the second. The lanes run across groups, so each twiddle fills a whole vector.
        Butterfly(x0, y0, x2, y2, u0, v0);
        Butterfly(x1, y1, x3, y3, u1, v1);
        hn::StoreInterleaved4(x0, x1, x2, x3, d, x + g);
        hn::StoreInterleaved4(y0, y1, y2, y3, d, y + g);
    }
    return g;
}

template <int Stride>
HWY_INLINE void Runs(double *x, double *y, size_t first, size_t end, size_t step, size_t half, const double *ur,
                     const double *ui, size_t count) {
    size_t g = first;
    // Runs of one or two butterflies are too short to fill wide vectors, so these stages work
    // across groups instead. They need groups that touch, hence the test of step against half, and
    // separate real and imaginary arrays, hence Stride == 1. What they return is the first group
    // not done, where the general loop goes on.
    if (Stride == 1 && count == 1 && half == 1 && step == 2) g = FirstStage(x, y, first, end, ur[0], ui[0]);
    if (Stride == 1 && count == 2 && half == 2 && step == 4) g = SecondStage(x, y, first, end, ur, ui);
    for (; g < end; g += step)
        Run<Stride>(x + g * Stride, y + g * Stride, x + (g + half) * Stride, y + (g + half) * Stride, ur, ui, count);
}

template <int Stride>
HWY_INLINE void Quads(double *x, double *y, size_t first, size_t end, size_t half, const FourierTwiddles &t,
                      size_t count) {
    auto X = [&](size_t i) { return x + i * Stride; };
    auto Y = [&](size_t i) { return y + i * Stride; };
    // Two stages are done on one group of 4 * half points before the next group starts. With g = 0
    // and half = 4 the pieces begin at points 0, 4, 8 and 12; they stay apart as long as count
    // does not exceed half.
    for (size_t g = first; g < end; g += 4 * half) {
        const size_t p0 = g, p1 = g + half, p2 = g + 2 * half, p3 = g + 3 * half;
        Run<Stride>(X(p0), Y(p0), X(p1), Y(p1), t.wr, t.wi, count);
        Run<Stride>(X(p2), Y(p2), X(p3), Y(p3), t.wr, t.wi, count);
        // The second stage reads what both runs above wrote, so it cannot move before either of
        // them. Its pairs lie 2 * half apart, and the lower and upper halves take different
        // twiddles, u and v.
        Run<Stride>(X(p0), Y(p0), X(p2), Y(p2), t.ur, t.ui, count);
        Run<Stride>(X(p1), Y(p1), X(p3), Y(p3), t.vr, t.vi, count);
    }
}

// The steps of plain::QuickLogs on vectors. Vectors of some targets cannot
// be held in arrays, so the kernel names four of them and takes each step
// on all four in turn: their long chains of dependent operations overlap.
template <class D>
HWY_INLINE hn::Vec<D> SquaredMagnitude(D d, const double *re, const double *im) {
    const auto x = hn::LoadU(d, re), y = hn::LoadU(d, im);
    return hn::Add(hn::Mul(x, x), hn::Mul(y, y));
}

template <class D>
HWY_INLINE hn::Vec<D> RootGuess(D d, hn::Vec<D> m) {
    // Shifting the bits right halves the exponent and the subtraction negates it, which estimates
    // 1 / sqrt(m). For m = 4 the guess is about 0.483, where the true value is 0.5.
    const hn::RebindToUnsigned<D> du;
    return hn::BitCast(d, hn::Sub(hn::Set(du, fourier::kRootGuess), hn::ShiftRight<1>(hn::BitCast(du, m))));
}

template <class D>
HWY_INLINE hn::Vec<D> NewtonStep(D d, hn::Vec<D> m, hn::Vec<D> r) {
    // Newton's step for 1 / sqrt(m): for m = 4 it takes 0.4831 to about 0.4992. Multiplying m in
    // before the two factors r matters beyond rounding: for m = 0 the guess is near 2^511 and
    // grows by half each step, so r * r alone would overflow and 0 times infinity would give NaN.
    return hn::Mul(r, hn::Sub(hn::Set(d, 1.5), hn::Mul(hn::Mul(hn::Mul(hn::Set(d, 0.5), m), r), r)));
}

// log10(t) for t = m r + 1 up to its series, as plain::QuickLog10: the
// exponent e and z = (f - 1) / (f + 1).
template <class D>
HWY_INLINE void LogStart(D d, hn::Vec<D> m, hn::Vec<D> r, hn::Vec<D> &e, hn::Vec<D> &z) {
    using namespace fourier;
    const hn::RebindToUnsigned<D> du;
    const auto one = hn::Set(d, 1.0);
    // m * r is m / sqrt(m), the magnitude itself, without a square root or a division. For m = 0
    // the product is 0, so t is exactly 1 and the logarithm comes out as 0.
    const auto bits = hn::BitCast(du, hn::Add(hn::Mul(m, r), one));
    // For t = 6 the biased exponent is 1025, so this reads as 2^52 + 1025; taking off 2^52 and
    // then 1023 below leaves e = 2. These are whole numbers a double holds exactly, so nothing is
    // rounded.
    const auto exponent = hn::BitCast(d, hn::Or(hn::ShiftRight<52>(bits), hn::Set(du, kExponentAsDouble)));
    auto f = hn::BitCast(d, hn::Or(hn::And(bits, hn::Set(du, kMantissa)), hn::Set(du, kUnitExponent)));
    const auto over = hn::Gt(f, hn::Set(d, kRootTwo));
    // Halving f is paid for by adding 1 to e. For t = 6, f = 1.5 becomes 0.75 and e goes from 2 to
    // 3, and 0.75 * 2^3 is still 6.
    f = hn::IfThenElse(over, hn::Mul(f, hn::Set(d, 0.5)), f);
    e = hn::Add(hn::Sub(hn::Sub(exponent, hn::Set(d, kTwo52)), hn::Set(d, 1023.0)), hn::IfThenElseZero(over, one));
    z = hn::Div(hn::Sub(f, one), hn::Add(f, one));
}

template <class D>
HWY_INLINE hn::Vec<D> SeriesStep(D d, hn::Vec<D> series, hn::Vec<D> zz, size_t i) {
    // One Horner step: multiply by z squared, then add the next coefficient. The callers start
    // from kSeries[0] and pass i from 1 upwards in order.
    return hn::Add(hn::Mul(series, zz), hn::Set(d, fourier::kSeries[i]));
}

template <class D>
HWY_INLINE hn::Vec<D> LogEnd(D d, hn::Vec<D> e, hn::Vec<D> z, hn::Vec<D> series) {
    using namespace fourier;
    // ln t = e ln 2 + ln f, with ln f = 2 z (1 + z^2 / 3 + z^4 / 5 + ...). For t = 6, z = -0.25 /
    // 1.75, so the sum is 2.0794 - 0.2877 = 1.7918, and the factor below turns it into log10(6) =
    // 0.7782.
    const auto ln = hn::Add(hn::Mul(e, hn::Set(d, kLn2)), hn::Mul(hn::Mul(hn::Set(d, 2.0), z), series));
    return hn::Mul(ln, hn::Set(d, kLog10E));
}

template <class D>
HWY_INLINE void Finish(D d, double *re, double *im, hn::Vec<D> m, hn::Vec<D> q, hn::Vec<D> &top) {
    // The results replace the input: re receives the squared magnitude and im the logarithm. Both
    // parts must therefore have been loaded before this runs.
    hn::StoreU(m, d, re);
    hn::StoreU(q, d, im);
    // Written as a comparison to follow std::max(top, q) in the scalar loop: a NaN in q compares
    // false and leaves top as it was.
    top = hn::IfThenElse(hn::Lt(top, q), q, top);
}

constexpr size_t kSeriesTerms = sizeof fourier::kSeries / sizeof fourier::kSeries[0];

// One vector of quick logarithms at re, im.
template <class D>
HWY_INLINE void QuickLogs1(D d, double *re, double *im, hn::Vec<D> &top) {
    const auto m = SquaredMagnitude(d, re, im);
    auto r = RootGuess(d, m);
    for (int step = 0; step < fourier::kNewtonSteps; ++step) r = NewtonStep(d, m, r);
    hn::Vec<D> e, z;
    LogStart(d, m, r, e, z);
    const auto zz = hn::Mul(z, z);
    auto s = hn::Set(d, fourier::kSeries[0]);
    for (size_t i = 1; i < kSeriesTerms; ++i) s = SeriesStep(d, s, zz, i);
    Finish(d, re, im, m, LogEnd(d, e, z, s), top);
}

// Four vectors, from re, im on.
template <class D>
HWY_INLINE void QuickLogs4(D d, double *re, double *im, hn::Vec<D> &top) {
    const size_t N = hn::Lanes(d);
    // The four blocks are N values apart and do not overlap, so storing one result cannot disturb
    // another's input.
    const auto m0 = SquaredMagnitude(d, re, im), m1 = SquaredMagnitude(d, re + N, im + N),
               m2 = SquaredMagnitude(d, re + 2 * N, im + 2 * N), m3 = SquaredMagnitude(d, re + 3 * N, im + 3 * N);
    auto r0 = RootGuess(d, m0), r1 = RootGuess(d, m1), r2 = RootGuess(d, m2), r3 = RootGuess(d, m3);
    for (int step = 0; step < fourier::kNewtonSteps; ++step) {
        r0 = NewtonStep(d, m0, r0);
        r1 = NewtonStep(d, m1, r1);
        r2 = NewtonStep(d, m2, r2);
        r3 = NewtonStep(d, m3, r3);
    }
    hn::Vec<D> e0, z0, e1, z1, e2, z2, e3, z3;
    LogStart(d, m0, r0, e0, z0);
    LogStart(d, m1, r1, e1, z1);
    LogStart(d, m2, r2, e2, z2);
    LogStart(d, m3, r3, e3, z3);
    const auto w0 = hn::Mul(z0, z0), w1 = hn::Mul(z1, z1), w2 = hn::Mul(z2, z2), w3 = hn::Mul(z3, z3);
    auto s0 = hn::Set(d, fourier::kSeries[0]), s1 = s0, s2 = s0, s3 = s0;
    for (size_t i = 1; i < kSeriesTerms; ++i) {
        s0 = SeriesStep(d, s0, w0, i);
        s1 = SeriesStep(d, s1, w1, i);
        s2 = SeriesStep(d, s2, w2, i);
        s3 = SeriesStep(d, s3, w3, i);
    }
    Finish(d, re, im, m0, LogEnd(d, e0, z0, s0), top);
    Finish(d, re + N, im + N, m1, LogEnd(d, e1, z1, s1), top);
    Finish(d, re + 2 * N, im + 2 * N, m2, LogEnd(d, e2, z2, s2), top);
    Finish(d, re + 3 * N, im + 3 * N, m3, LogEnd(d, e3, z3, s3), top);
}
#endif

// The stride is settled once per call, so the inner loops carry no test for it.
void RunsKernel(double *x, double *y, int stride, size_t first, size_t end, size_t step, size_t half,
                const double *ur, const double *ui, size_t count) {
#if HWY_TARGET == HWY_SCALAR
    plain::ButterflyRuns(x, y, stride, first, end, step, half, ur, ui, count);
#else
    if (stride == 2)
        Runs<2>(x, y, first, end, step, half, ur, ui, count);
    else
        Runs<1>(x, y, first, end, step, half, ur, ui, count);
#endif
}

void QuadsKernel(double *x, double *y, int stride, size_t first, size_t end, size_t half, const FourierTwiddles &t,
                 size_t count) {
#if HWY_TARGET == HWY_SCALAR
    plain::ButterflyQuads(x, y, stride, first, end, half, t, count);
#else
    if (stride == 2)
        Quads<2>(x, y, first, end, half, t, count);
    else
        Quads<1>(x, y, first, end, half, t, count);
#endif
}

double LogsKernel(double *re, double *im, int64_t n) {
#if HWY_TARGET == HWY_SCALAR
    return plain::QuickLogs(re, im, n);
#else
    const hn::ScalableTag<double> d;
    const int64_t N = int64_t(hn::Lanes(d));
    // The logarithms of t >= 1 are not negative, so zero is a neutral start, and an empty input
    // returns 0.
    auto top = hn::Zero(d);
    int64_t k = 0;
    // With N = 4 and n = 23, one round of four vectors takes 16 values, one single vector takes 4,
    // and the scalar call below takes the last 3.
    for (; k + 4 * N <= n; k += 4 * N) QuickLogs4(d, re + k, im + k, top);
    for (; k + N <= n; k += N) QuickLogs1(d, re + k, im + k, top);
    // The largest of the lanes and the rest's: which comes first does not
    // change the largest.
    double lanes[HWY_MAX_BYTES / sizeof(double)];
    hn::StoreU(top, d, lanes);
    double largest = plain::QuickLogs(re + k, im + k, n - k);
    for (int64_t i = 0; i < N; ++i) largest = std::max(largest, lanes[i]);
    return largest;
#endif
}

void BytesKernel(const double *quick, const double *squares, int64_t n, double scale, double reach,
                 unsigned char *out) {
#if HWY_TARGET == HWY_SCALAR
    plain::LogBytes(quick, squares, n, scale, reach, out);
#else
    const hn::ScalableTag<double> d;
    // Rebind keeps the number of lanes and changes only their type, so N doubles become N integers
    // and then N bytes without any regrouping.
    const hn::Rebind<int32_t, decltype(d)> di;
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const int64_t N = int64_t(hn::Lanes(d));
    int64_t k = 0;
    for (; k + N <= n; k += N) {
        const auto q = hn::Mul(hn::LoadU(d, quick + k), hn::Set(d, scale));
        // The conversion truncates like the cast in LogBytes. With reach = 0.01, q = 41.7 gives
        // 41, and 41.69 >= 41 accepts it. For q = 41.995 the sum reaches 42 but 41.985 does not,
        // so the quick value cannot decide between 41 and 42.
        const auto whole = hn::DemoteTo(di, hn::Add(q, hn::Set(d, reach)));
        // A lane near a whole number needs the library's logarithm: the
        // vector goes the plain way.
        if (!hn::AllTrue(d, hn::Ge(hn::Sub(q, hn::Set(d, reach)), hn::PromoteTo(d, whole)))) {
            // All N lanes are redone, also those already decided; LogBytes repeats the same test
            // on each, so their bytes come out the same.
            plain::LogBytes(quick + k, squares + k, N, scale, reach, out + k);
            continue;
        }
        hn::StoreU(hn::DemoteTo(d8, hn::Min(whole, hn::Set(di, 255))), d8, out + k);
    }
    plain::LogBytes(quick + k, squares + k, n - k, scale, reach, out + k);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace pictra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pictra {

HWY_EXPORT(RunsKernel);
HWY_EXPORT(QuadsKernel);
HWY_EXPORT(LogsKernel);
HWY_EXPORT(BytesKernel);

PICTRA_VECTOR_ENTRY(void, ButterflyRuns, RunsKernel,
                    (double *x, double *y, int stride, size_t first, size_t end, size_t step, size_t half,
                     const double *ur, const double *ui, size_t count),
                    (x, y, stride, first, end, step, half, ur, ui, count))

PICTRA_VECTOR_ENTRY(void, ButterflyQuads, QuadsKernel,
                    (double *x, double *y, int stride, size_t first, size_t end, size_t half,
                     const FourierTwiddles &t, size_t count),
                    (x, y, stride, first, end, half, t, count))

PICTRA_VECTOR_ENTRY(double, QuickLogs, LogsKernel, (double *re, double *im, int64_t n), (re, im, n))

PICTRA_VECTOR_ENTRY(void, LogBytes, BytesKernel,
                    (const double *quick, const double *squares, int64_t n, double scale, double reach,
                     unsigned char *out),
                    (quick, squares, n, scale, reach, out))

double MagnitudeLog10(double squared) {
    // log10(1) by the library too, whatever it gives for it.
    static const double logOfOne = std::log10(1.0);
    // Adding 1 keeps the argument at 1 or above, so a zero magnitude has a finite logarithm. A
    // tiny one is absorbed: squared = 1e-40 has root 1e-20, t rounds to exactly 1, and the library
    // call below is skipped.
    const double t = std::sqrt(squared) + 1.0;
    return t == 1.0 ? logOfOne : std::log10(t);
}

namespace plain {

void ButterflyRuns(double *x, double *y, int stride, size_t first, size_t end, size_t step, size_t half,
                   const double *ur, const double *ui, size_t count) {
    // Must agree with the choice in ScalarRun: if the two differed, the group addresses and the
    // spacing inside a run would no longer match.
    const size_t s = stride == 2 ? 2 : 1;
    for (size_t g = first; g < end; g += step)
        fourier::ScalarRun(stride, x + g * s, y + g * s, x + (g + half) * s, y + (g + half) * s, ur, ui, 0, count);
}

void ButterflyQuads(double *x, double *y, int stride, size_t first, size_t end, size_t half, const FourierTwiddles &t,
                    size_t count) {
    for (size_t g = first; g < end; g += 4 * half) {
        // The range g to g + 1 with step 1 makes the loop run once, so each call is a single run.
        // For g = 0 and half = 4 the four calls pair points 0 with 4, 8 with 12, 0 with 8 and 4
        // with 12, in the order of Quads.
        ButterflyRuns(x, y, stride, g, g + 1, 1, half, t.wr, t.wi, count);
        ButterflyRuns(x, y, stride, g + 2 * half, g + 2 * half + 1, 1, half, t.wr, t.wi, count);
        ButterflyRuns(x, y, stride, g, g + 1, 1, 2 * half, t.ur, t.ui, count);
        ButterflyRuns(x, y, stride, g + half, g + half + 1, 1, 2 * half, t.vr, t.vi, count);
    }
}

double QuickLog10(double t) {
    using namespace fourier;
    uint64_t bits;
    // Copying the bytes is the defined way to read a double's bits; reading it through a uint64_t
    // pointer would break the aliasing rules.
    std::memcpy(&bits, &t, 8);
    // The exponent as a double without an integer conversion: its bits
    // below those of 2^52, minus 2^52 (t >= 1: sign 0, exponent normal).
    const uint64_t exponentBits = (bits >> 52) | kExponentAsDouble;
    double exponent;
    std::memcpy(&exponent, &exponentBits, 8);
    const uint64_t unit = (bits & kMantissa) | kUnitExponent;
    double f;
    std::memcpy(&f, &unit, 8);  // t / 2^e, in [1, 2)
    const bool over = f > kRootTwo;
    f = over ? f * 0.5 : f;
    const double e = (exponent - kTwo52) - 1023.0 + (over ? 1.0 : 0.0);
    const double z = (f - 1.0) / (f + 1.0), z2 = z * z;
    double series = kSeries[0];
    for (size_t i = 1; i < sizeof kSeries / sizeof kSeries[0]; ++i) series = series * z2 + kSeries[i];
    const double ln = e * kLn2 + 2.0 * z * series;
    return ln * kLog10E;
}

double QuickLogs(double *re, double *im, int64_t n) {
    double top = 0.0;
    for (int64_t k = 0; k < n; ++k) {
        // Both parts are read before anything is written, since the loop stores its results over
        // them.
        const double x = re[k], y = im[k];
        const double m = x * x + y * y;
        uint64_t bits;
        std::memcpy(&bits, &m, 8);
        bits = fourier::kRootGuess - (bits >> 1);
        double r;
        std::memcpy(&r, &bits, 8);
        // The product is evaluated from left to right as ((0.5 * m) * r) * r, which is the order
        // NewtonStep spells out; regrouping either one would change the last bits.
        for (int step = 0; step < fourier::kNewtonSteps; ++step) r = r * (1.5 - 0.5 * m * r * r);
        re[k] = m;
        im[k] = QuickLog10(m * r + 1.0);
        top = std::max(top, im[k]);
    }
    return top;
}

void LogBytes(const double *quick, const double *squares, int64_t n, double scale, double reach, unsigned char *out) {
    for (int64_t k = 0; k < n; ++k) {
        // No whole number within reach of the scaled quick value: its
        // truncation is the byte.
        const double q = quick[k] * scale;
        const int whole = static_cast<int>(q + reach);
        // The costly logarithm is taken only when a whole number lies too close to q. It is
        // computed from the squared magnitude, the value QuickLogs leaves in re.
        const int p = q - reach >= whole ? whole : static_cast<int>(MagnitudeLog10(squares[k]) * scale);
        // The cap comes before the narrowing, which would otherwise wrap: 300 would become 44.
        out[k] = static_cast<unsigned char>(p > 255 ? 255 : p);
    }
}

}  // namespace plain
}  // namespace pictra
#endif
