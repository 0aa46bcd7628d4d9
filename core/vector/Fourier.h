// The vector layer: Fourier butterflies, quick logarithms and bytes; VectorFourier.cpp.
// Each entry point runs its dispatched kernel, or under PICTRA_NOVECTOR its
// scalar reference in namespace plain (see Dispatch.h).
#ifndef PICTRA_CORE_VECTOR_FOURIER_H
#define PICTRA_CORE_VECTOR_FOURIER_H

#include "core/vector/Dispatch.h"

#include <cstddef>
#include <cstdint>

namespace pictra {

// Point i of a transform has its real part at x[i * stride] and its
// imaginary part at y[i * stride]: stride 1 for two arrays of parts, 2 for
// records of two doubles (y = x + 1).

// The butterflies t = u hi; hi = lo - t; lo = lo + t, with u hi =
// (ur[k] hx - ui[k] hy, ui[k] hx + ur[k] hy), for the points lo = g + k and
// hi = g + half + k, k < count, of every g = first, first + step, ...
// below end, the groups one after the other.
PICTRA_VECTOR_DECLARE(void, ButterflyRuns,
                      (double *x, double *y, int stride, size_t first, size_t end, size_t step, size_t half,
                       const double *ur, const double *ui, size_t count))

// The runs of twiddles of two stages done in one sweep.
struct FourierTwiddles {
    const double *wr, *wi;  // the smaller stage's
    const double *ur, *ui;  // the larger stage's for its first half
    const double *vr, *vi;  // and for its second half
};

// For every g = first, first + 4 half, ... below end, in this order: the
// runs (g, g + half) and (g + 2 half, g + 3 half) with w, then (g, g + 2
// half) with u and (g + half, g + 3 half) with v, as ButterflyRuns does
// each.
PICTRA_VECTOR_DECLARE(void, ButterflyQuads,
                      (double *x, double *y, int stride, size_t first, size_t end, size_t half,
                       const FourierTwiddles &t, size_t count))

// For k < n: re[k] = m = re[k]^2 + im[k]^2 and im[k] = a quick log10 of
// |z| + 1, the root from four Newton steps on 1 / sqrt(m) from a guess by
// its bits; returns the largest of them (at least 0).
PICTRA_VECTOR_DECLARE(double, QuickLogs, (double *re, double *im, int64_t n))

// The library's log10(sqrt(squared) + 1).
double MagnitudeLog10(double squared);

// For k < n: q = quick[k] * scale; out[k] = the truncation of q when no
// whole number lies within reach of it, else that of
// MagnitudeLog10(squares[k]) * scale; 255 at most. quick[k] * scale and
// reach lie in [0, 2^30).
PICTRA_VECTOR_DECLARE(void, LogBytes,
                      (const double *quick, const double *squares, int64_t n, double scale, double reach,
                       unsigned char *out))

namespace plain {

// References without an entry point of their own.
double QuickLog10(double t);

}  // namespace plain

}  // namespace pictra

#endif
