// The vector layer: 16-bit convolution rows of sides 2, 3 and 5 (VectorConvolution.cpp) and
// 16-bit sums of any side (VectorConvolutionSums.cpp).
// Each entry point runs its dispatched kernel, or under PICTRA_NOVECTOR its
// scalar reference in namespace plain (see Dispatch.h).
#ifndef PICTRA_CORE_VECTOR_CONVOLUTION_H
#define PICTRA_CORE_VECTOR_CONVOLUTION_H

#include "core/vector/Dispatch.h"

#include <cstddef>
#include <cstdint>

namespace pictra {

// ---- 16-bit convolution rows ----------------------------------------------------------
//
// Every sum wraps in 16 bits, as the accumulator of a kernel whose sums fit
// them does; size is 2, 3 or 5.

// column[i] = sum over t < size of weights[t] * rows[t][i], for i < span.
PICTRA_VECTOR_DECLARE(void, WeightedColumns16,
                      (const unsigned char *const *rows, const int16_t *weights, int size, int64_t span,
                       int16_t *column))

// The byte of a 16-bit sum s: a = |s|; q = a (form 0), the high half of a *
// multiplier (form 1) or that shifted right by shift (form 2); capped at
// 255; and 0 when clamp is set and s (negated when negative) is not above 0.
struct ByteQuotient {
    uint16_t multiplier;
    int shift;
    int form;
    bool negative;
    bool clamp;
};

// out[i] = the byte of sums[i], for i < n.
PICTRA_VECTOR_DECLARE(void, Quotients16, (const int16_t *sums, int64_t n, const ByteQuotient &q, unsigned char *out))

// out[i] = the byte of sum over t < size of weights[t] * column[i + t], for i < cols.
PICTRA_VECTOR_DECLARE(void, RowQuotients16,
                      (const int16_t *column, const int16_t *weights, int size, int64_t cols, const ByteQuotient &q,
                       unsigned char *out))

// out[i] = the byte of sum over t, l < size of weights[t * size + l] *
// rows[t][i + l], for i < cols.
PICTRA_VECTOR_DECLARE(void, WindowQuotients16,
                      (const unsigned char *const *rows, const int16_t *weights, int size, int64_t cols,
                       const ByteQuotient &q, unsigned char *out))

// ---- 16-bit convolution sums of any size ----------------------------------------------
//
// Every sum wraps in 16 bits, as the accumulator of a kernel whose sums fit
// them does; each weight counts as its low 16 bits, and size may be any (0
// gives sums of 0).

// sums[i] = sum over t, l < size of weights[t * size + l] * rows[t][i + l],
// for i < cols.
PICTRA_VECTOR_DECLARE(void, WindowSums16,
                      (const unsigned char *const *rows, const int *weights, int size, int64_t cols, int16_t *sums))

// The same for a kernel whose weight (t, l) is column[t] * row[l], taken down
// the columns first: columnSums[i] = sum over t of column[t] * rows[t][i] for
// i < cols + size - 1 (scratch the caller provides, left holding them), then
// sums[i] = sum over l of row[l] * columnSums[i + l].
PICTRA_VECTOR_DECLARE(void, SeparatedSums16,
                      (const unsigned char *const *rows, const int *column, const int *row, int size, int64_t cols,
                       int16_t *columnSums, int16_t *sums))

namespace plain {

// References without an entry point of their own.
unsigned char Quotient(int16_t s, const ByteQuotient &q);

}  // namespace plain

}  // namespace pictra

#endif
