// The row loops of the convolution. Each makes one output row from the
// source rows under the kernel: rows[k] is the source row under kernel row
// k, already moved to the window's first column, and cols results are made.
// The 16-bit loops are vector code at every kernel side; the generic ones
// serve accumulators of any width.
#ifndef PICTRA_FILTERS_CONVOLUTION_ROWS_H
#define PICTRA_FILTERS_CONVOLUTION_ROWS_H

#include "core/vector/Convolution.h"
#include "filters/KernelPlan.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace pictra {
namespace convolution {

using Int128 = __int128;

// ---- 16-bit sums ----------------------------------------------------------------------

// The column sums of a separated kernel of side 2, 3 or 5 over span columns.
void ColumnSums16(const Kernel &k, const unsigned char *const *rows, int64_t span, int16_t *column);

// The clamped (mode 1) or absolute (mode 2) bytes of cols results from the
// column sums of a separated kernel of side 2, 3 or 5.
void RowQuotients16(const Kernel &k, const int16_t *column, int64_t cols, const Division &d, int mode,
                    unsigned char *out);

// Clamped (mode 1) or absolute (mode 2) bytes of one output row with 16-bit
// sums; sums and column are scratch rows of the interior's and the image's width.
void RowBytes16(const Kernel &k, const unsigned char *const *rows, int64_t cols, int16_t *sums, int16_t *column,
                const Division &d, int mode, unsigned char *out);

// The 16-bit sums of one output row (column: scratch of the image's width).
void RowSums(const Kernel &k, const unsigned char *const *rows, int64_t cols, int16_t *acc, int16_t *column);

// ---- sums of any width and their bytes ---------------------------------------------------

// The quotient's type: the accumulator's, at least an int.
template <class T>
using Quot = typename std::conditional<(sizeof(T) < sizeof(int)), int, T>::type;
// Differences of quotients, for stretching.
template <class T>
using Wide = typename std::conditional<(sizeof(T) <= sizeof(int64_t)), int64_t, Int128>::type;

template <class T>
struct Mapping {
    int mode;
    Quot<T> divisor;
    Quot<T> low;     // stretch: the quotient of the smallest sum (a sum never above 0)
    Wide<T> range;   // stretch: the quotient of the largest sum, minus low
    double scale;    // stretch: 255.0 / range

    unsigned char operator()(T sum) const {
        const Quot<T> q = Quot<T>(sum) / divisor;
        if (mode == 1) return static_cast<unsigned char>(q > 255 ? 255 : (q < 0 ? 0 : q));
        if (mode == 2) {
            const Quot<T> a = q < 0 ? -q : q;
            return static_cast<unsigned char>(a > 255 ? 255 : a);
        }
        if (range == 0) return 0;
        return static_cast<unsigned char>(static_cast<int>(scale * static_cast<double>(Wide<T>(q) - Wide<T>(low))));
    }
};

// acc[i] += weight * row[i] for one weight of the kernel.
template <class T>
void AddWeighted(T *__restrict acc, const unsigned char *__restrict row, T weight, int64_t n) {
    for (int64_t i = 0; i < n; ++i) acc[i] = static_cast<T>(acc[i] + weight * static_cast<T>(row[i]));
}

// The sums of the interior of one output row; rows[k] is the source row
// under kernel row k, already moved to the window's first column.
template <class T>
void RowSums(const Kernel &k, const unsigned char *const *rows, int64_t cols, T *acc, T *) {
    std::fill(acc, acc + cols, T(0));
    for (int r = 0; r < k.size; ++r) {
        const int *weights = k.weights + int64_t(r) * k.size;
        for (int l = 0; l < k.size; ++l)
            if (weights[l]) AddWeighted(acc, rows[r] + l, static_cast<T>(weights[l]), cols);
    }
}


}  // namespace convolution
}  // namespace pictra

#endif
