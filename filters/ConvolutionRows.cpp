// The row loops of the convolution: each makes the bytes or the sums of one
// output row from the source rows under the kernel (see ConvolutionRows.h).
#include "filters/ConvolutionRows.h"

#include <algorithm>

namespace pictra {
namespace convolution {

namespace {

PICTRA_VECTOR_CLONES void DirectSums16(const Kernel &k, const unsigned char *const *rows, int64_t cols, int16_t *acc) {
    std::fill(acc, acc + cols, int16_t(0));
    for (int r = 0; r < k.size; ++r) {
        const int *weights = k.weights + int64_t(r) * k.size;
        for (int l = 0; l < k.size; ++l) {
            const int16_t w = static_cast<int16_t>(weights[l]);
            if (!w) continue;
            const unsigned char *__restrict src = rows[r] + l;
            int16_t *__restrict a = acc;
            for (int64_t i = 0; i < cols; ++i) a[i] = static_cast<int16_t>(a[i] + w * src[i]);
        }
    }
}

PICTRA_VECTOR_CLONES void SeparableSums16(const Kernel &k, const unsigned char *const *rows, int64_t cols, int16_t *acc,
                                          int16_t *column) {
    const int64_t span = cols + k.size - 1;
    std::fill(column, column + span, int16_t(0));
    for (int r = 0; r < k.size; ++r) {
        const int16_t w = static_cast<int16_t>(k.column[size_t(r)]);
        if (!w) continue;
        const unsigned char *__restrict src = rows[r];
        int16_t *__restrict c = column;
        for (int64_t i = 0; i < span; ++i) c[i] = static_cast<int16_t>(c[i] + w * src[i]);
    }
    std::fill(acc, acc + cols, int16_t(0));
    for (int l = 0; l < k.size; ++l) {
        const int16_t w = static_cast<int16_t>(k.row[size_t(l)]);
        if (!w) continue;
        const int16_t *__restrict c = column + l;
        int16_t *__restrict a = acc;
        for (int64_t i = 0; i < cols; ++i) a[i] = static_cast<int16_t>(a[i] + w * c[i]);
    }
}

// The byte of a clamped (mode 1) or absolute (mode 2) quotient of a 16-bit sum.
template <int Form>
PICTRA_INLINE unsigned char Quotient16(int16_t s, const Division &d, bool clamp) {
    // Every step in 16 bits, so that the vector code keeps 16 lanes of them;
    // the form without a shift after the high half lets that half be one
    // instruction.
    const uint16_t a = static_cast<uint16_t>(s < 0 ? -s : s);
    const uint16_t high = static_cast<uint16_t>((uint32_t(a) * d.multiplier) >> 16);
    uint16_t q = Form == 0 ? a : (Form == 1 ? high : static_cast<uint16_t>(high >> d.shift));
    q = q > 255 ? uint16_t(255) : q;
    // Clamping keeps the quotients that are positive: sum and divisor of one
    // sign. Sums of 16-bit kernels lie within -32767 ... 32767, so -s fits.
    const int16_t signedSum = d.negative ? static_cast<int16_t>(-s) : s;
    return static_cast<unsigned char>(clamp && signedSum <= 0 ? 0 : q);
}

template <int Form>
PICTRA_INLINE void QuotientsOf(const int16_t *__restrict sums, int64_t n, const Division &d, bool clamp,
                               unsigned char *__restrict out) {
    for (int64_t i = 0; i < n; ++i) out[i] = Quotient16<Form>(sums[i], d, clamp);
}

// One row of bytes straight from the source rows, for kernels of side S: the
// sums and their quotients in one pass (two for a separated kernel).
template <int S, int Form>
PICTRA_INLINE void BytesOfSide(const Kernel &k, const unsigned char *const *rows, int64_t cols, int16_t *__restrict column,
                               const Division &d, bool clamp, unsigned char *__restrict out) {
    const unsigned char *r[S];
    for (int i = 0; i < S; ++i) r[i] = rows[i];
    if (k.separable) {
        int16_t u[S], v[S];
        for (int i = 0; i < S; ++i) u[i] = static_cast<int16_t>(k.column[size_t(i)]), v[i] = static_cast<int16_t>(k.row[size_t(i)]);
        const int64_t span = cols + S - 1;
        for (int64_t i = 0; i < span; ++i) {
            int c = 0;
            for (int t = 0; t < S; ++t) c += u[t] * r[t][i];
            column[i] = static_cast<int16_t>(c);
        }
        for (int64_t i = 0; i < cols; ++i) {
            int sum = 0;
            for (int t = 0; t < S; ++t) sum += v[t] * column[i + t];
            out[i] = Quotient16<Form>(static_cast<int16_t>(sum), d, clamp);
        }
        return;
    }
    int16_t w[S * S];
    for (int i = 0; i < S * S; ++i) w[i] = static_cast<int16_t>(k.weights[i]);
    for (int64_t i = 0; i < cols; ++i) {
        int sum = 0;
        for (int t = 0; t < S; ++t)
            for (int l = 0; l < S; ++l) sum += w[t * S + l] * r[t][i + l];
        out[i] = Quotient16<Form>(static_cast<int16_t>(sum), d, clamp);
    }
}

// The two passes of a separated kernel of side S on their own: the column
// sums of span columns, and the bytes of cols results from them.
template <int S>
PICTRA_INLINE void ColumnPass(const Kernel &k, const unsigned char *const *rows, int64_t span,
                              int16_t *__restrict column) {
    const unsigned char *r[S];
    int16_t u[S];
    for (int i = 0; i < S; ++i) r[i] = rows[i], u[i] = static_cast<int16_t>(k.column[size_t(i)]);
    for (int64_t i = 0; i < span; ++i) {
        int16_t c = 0;
#pragma GCC unroll 8
        for (int t = 0; t < S; ++t) c = static_cast<int16_t>(c + u[t] * r[t][i]);
        column[i] = c;
    }
}

template <int S, int Form>
PICTRA_INLINE void RowPass(const Kernel &k, const int16_t *__restrict column, int64_t cols, const Division &division,
                           bool clamp, unsigned char *__restrict out) {
    int16_t v[S];
    for (int i = 0; i < S; ++i) v[i] = static_cast<int16_t>(k.row[size_t(i)]);
    const Division d = division;  // a local copy: nothing the loop stores can change it
    for (int64_t i = 0; i < cols; ++i) {
        int16_t sum = 0;
#pragma GCC unroll 8
        for (int t = 0; t < S; ++t) sum = static_cast<int16_t>(sum + v[t] * column[i + t]);
        out[i] = Quotient16<Form>(sum, d, clamp);
    }
}

template <int Form>
PICTRA_INLINE void BytesOf(const Kernel &k, const unsigned char *const *rows, int64_t cols, int16_t *sums,
                           int16_t *column, const Division &d, bool clamp, unsigned char *out) {
    switch (k.size) {
    case 2: BytesOfSide<2, Form>(k, rows, cols, column, d, clamp, out); return;
    case 3: BytesOfSide<3, Form>(k, rows, cols, column, d, clamp, out); return;
    case 5: BytesOfSide<5, Form>(k, rows, cols, column, d, clamp, out); return;
    default:
        if (k.separable)
            SeparableSums16(k, rows, cols, sums, column);
        else
            DirectSums16(k, rows, cols, sums);
        QuotientsOf<Form>(sums, cols, d, clamp, out);
    }
}

}  // namespace

PICTRA_VECTOR_CLONES void ColumnSums16(const Kernel &k, const unsigned char *const *rows, int64_t span, int16_t *column) {
    switch (k.size) {
    case 2: ColumnPass<2>(k, rows, span, column); break;
    case 3: ColumnPass<3>(k, rows, span, column); break;
    default: ColumnPass<5>(k, rows, span, column); break;
    }
}

PICTRA_VECTOR_CLONES void RowQuotients16(const Kernel &k, const int16_t *column, int64_t cols, const Division &d,
                                         int mode, unsigned char *out) {
    const bool clamp = mode == 1;
    switch (k.size * 4 + d.form) {
    case 8: RowPass<2, 0>(k, column, cols, d, clamp, out); break;
    case 9: RowPass<2, 1>(k, column, cols, d, clamp, out); break;
    case 10: RowPass<2, 2>(k, column, cols, d, clamp, out); break;
    case 12: RowPass<3, 0>(k, column, cols, d, clamp, out); break;
    case 13: RowPass<3, 1>(k, column, cols, d, clamp, out); break;
    case 14: RowPass<3, 2>(k, column, cols, d, clamp, out); break;
    case 20: RowPass<5, 0>(k, column, cols, d, clamp, out); break;
    case 21: RowPass<5, 1>(k, column, cols, d, clamp, out); break;
    default: RowPass<5, 2>(k, column, cols, d, clamp, out); break;
    }
}

// Clamped (mode 1) or absolute (mode 2) bytes of one output row with 16-bit
// sums; sums and column are scratch rows of the interior's and the image's width.
PICTRA_VECTOR_CLONES void RowBytes16(const Kernel &k, const unsigned char *const *rows, int64_t cols, int16_t *sums,
                                     int16_t *column, const Division &d, int mode, unsigned char *out) {
    switch (d.form) {
    case 0: BytesOf<0>(k, rows, cols, sums, column, d, mode == 1, out); break;
    case 1: BytesOf<1>(k, rows, cols, sums, column, d, mode == 1, out); break;
    default: BytesOf<2>(k, rows, cols, sums, column, d, mode == 1, out); break;
    }
}

// a = min(255, a + b), as the arithmetic's addition of two 8-bit images.
PICTRA_VECTOR_CLONES void AddClamped(unsigned char *__restrict a, const unsigned char *__restrict b, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const unsigned s = unsigned(a[i]) + b[i];
        a[i] = static_cast<unsigned char>(s > 255 ? 255 : s);
    }
}


void RowSums(const Kernel &k, const unsigned char *const *rows, int64_t cols, int16_t *acc, int16_t *column) {
    if (k.separable)
        SeparableSums16(k, rows, cols, acc, column);
    else
        DirectSums16(k, rows, cols, acc);
}


}  // namespace convolution
}  // namespace pictra
