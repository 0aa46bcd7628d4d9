// The row loops of the convolution: each makes the bytes or the sums of one
// output row from the source rows under the kernel (see ConvolutionRows.h).
#include "filters/ConvolutionRows.h"

namespace pictra {
namespace convolution {

namespace {

// The kernel's weights and the division in the form of the vector kernels.
struct Weights16 {
    int16_t column[5], row[5], window[25];
};

inline void Separated(const Kernel &k, Weights16 &w) {
    for (int i = 0; i < k.size; ++i)
        w.column[i] = static_cast<int16_t>(k.column[size_t(i)]), w.row[i] = static_cast<int16_t>(k.row[size_t(i)]);
}

inline ByteQuotient QuotientOf(const Division &d, bool clamp) {
    return ByteQuotient{d.multiplier, d.shift, d.form, d.negative, clamp};
}

}  // namespace

void ColumnSums16(const Kernel &k, const unsigned char *const *rows, int64_t span, int16_t *column) {
    Weights16 w;
    Separated(k, w);
    WeightedColumns16(rows, w.column, k.size, span, column);
}

void RowQuotients16(const Kernel &k, const int16_t *column, int64_t cols, const Division &d, int mode,
                    unsigned char *out) {
    Weights16 w;
    Separated(k, w);
    pictra::RowQuotients16(column, w.row, k.size, cols, QuotientOf(d, mode == 1), out);
}

// Clamped (mode 1) or absolute (mode 2) bytes of one output row with 16-bit
// sums; sums and column are scratch rows of the interior's and the image's width.
void RowBytes16(const Kernel &k, const unsigned char *const *rows, int64_t cols, int16_t *sums, int16_t *column,
                const Division &d, int mode, unsigned char *out) {
    const ByteQuotient q = QuotientOf(d, mode == 1);
    if (k.size == 2 || k.size == 3 || k.size == 5) {
        Weights16 w;
        if (k.separable) {
            Separated(k, w);
            WeightedColumns16(rows, w.column, k.size, cols + k.size - 1, column);
            pictra::RowQuotients16(column, w.row, k.size, cols, q, out);
        } else {
            for (int i = 0; i < k.size * k.size; ++i) w.window[i] = static_cast<int16_t>(k.weights[i]);
            WindowQuotients16(rows, w.window, k.size, cols, q, out);
        }
        return;
    }
    RowSums(k, rows, cols, sums, column);
    Quotients16(sums, cols, q, out);
}

void RowSums(const Kernel &k, const unsigned char *const *rows, int64_t cols, int16_t *acc, int16_t *column) {
    if (k.separable)
        SeparatedSums16(rows, k.column.data(), k.row.data(), k.size, cols, column, acc);
    else
        WindowSums16(rows, k.weights, k.size, cols, acc);
}


}  // namespace convolution
}  // namespace pictra
