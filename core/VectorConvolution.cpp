// The 16-bit row kernels of the convolution, with their scalar references
// (see core/vector/Convolution.h). Every sum wraps in 16 bits, in the vector
// lanes as in the references.
#include "core/vector/Convolution.h"

#undef HWY_TARGET_INCLUDE
// Computes convolution rows with sums taken modulo 65536 and turns them into bytes. Separable
// weights take two steps: WeightedColumns16 adds the weighted rows into one sum per position, then
// RowQuotients16 weighs neighbouring sums and divides. WindowQuotients16 does a whole square of
// weights at once, and Quotients16 divides sums already made. Size and division form are chosen
// outside the loops and become template arguments. The scalar rules finish what the vectors leave,
// so both must give the same bytes.
#define HWY_TARGET_INCLUDE "core/VectorConvolution.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "core/VectorLoops-inl.h"

HWY_BEFORE_NAMESPACE();
namespace pictra {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D16 = hn::ScalableTag<int16_t>;
using D8 = hn::Rebind<uint8_t, D16>;
using V16 = hn::Vec<D16>;

// Reads as many bytes as there are 16-bit lanes, half a vector, and extends them with zeros, so
// 255 stays 255 in a signed lane.
HWY_INLINE V16 Widened(const unsigned char *p) { return hn::PromoteTo(D16(), hn::LoadU(D8(), p)); }

template <int S>
HWY_INLINE void Columns(const unsigned char *const *rows, const int16_t *weights, int64_t span,
                        int16_t *HWY_RESTRICT column) {
    const D16 d;
    const int64_t N = int64_t(hn::Lanes(d));
    // Local pointers and a constant S let the compiler unroll the loops over the terms.
    const unsigned char *r[S];
    for (int t = 0; t < S; ++t) r[t] = rows[t];
    // The column is none of the rows.
    int64_t i = Overlapping(span, N, [&](int64_t x) {
        // Mul keeps the low 16 bits and Add wraps. Weights 200 and 100 on two bytes of 255 make
        // 76500, stored as 76500 - 65536 = 10964.
        V16 c = hn::Mul(Widened(r[0] + x), hn::Set(d, weights[0]));
        for (int t = 1; t < S; ++t) c = hn::Add(c, hn::Mul(Widened(r[t] + x), hn::Set(d, weights[t])));
        hn::StoreU(c, d, column + x);
    });
    // The sum is taken in int and cut to 16 bits at the end, which leaves the same low bits as
    // wrapping at every step.
    for (; i < span; ++i) {
        int c = 0;
        for (int t = 0; t < S; ++t) c += weights[t] * r[t][i];
        column[i] = static_cast<int16_t>(c);
    }
}

void ColumnsKernel(const unsigned char *const *rows, const int16_t *weights, int size, int64_t span,
                   int16_t *column) {
#if HWY_TARGET == HWY_SCALAR
    return plain::WeightedColumns16(rows, weights, size, span, column);
#else
    // Sizes are 2, 3 or 5: a different one would run as 5 and read five rows and weights.
    switch (size) {
    case 2: Columns<2>(rows, weights, span, column); break;
    case 3: Columns<3>(rows, weights, span, column); break;
    default: Columns<5>(rows, weights, span, column); break;
    }
#endif
}

// The bytes of a vector of sums, as plain::Quotient gives them one by one.
// Holds no vectors, which sizeless vector types forbid; the constants are
// made in the loop, where the compiler keeps them in registers.
template <int Form>
struct Quotients {
    // multiplier carries the bits of an unsigned 16-bit number and is turned back before use:
    // 43691 is held as -21845.
    int16_t multiplier, sign;
    int shift;
    bool clamp;
    explicit Quotients(const ByteQuotient &q)
        : multiplier(static_cast<int16_t>(q.multiplier)), sign(int16_t(q.negative ? -1 : 1)), shift(q.shift),
          clamp(q.clamp) {}

    // Works on the magnitude and settles the sign at the end. Form 0 takes the magnitude as it is,
    // form 1 the high half of its product with the multiplier, and form 2 shifts that half right
    // as well.
    HWY_INLINE void Store(V16 s, unsigned char *out) const {
        const D16 d;
        const hn::RebindToUnsigned<D16> du;
        // Abs leaves -32768 as it is, but read as unsigned its bits are 32768, the right
        // magnitude.
        const auto a = hn::BitCast(du, hn::Abs(s));
        auto q = a;
        // With multiplier 7282, 900 * 7282 = 6553800 has the high half 100, that is 900 / 9.
        if (Form != 0) q = hn::MulHigh(a, hn::Set(du, uint16_t(multiplier)));
        // For instance multiplier 43691 with shift 1 divides by 3: 300 gives the high half 200,
        // then 100.
        if (Form == 2) q = hn::ShiftRightSame(q, shift);
        // Limited while the lanes are unsigned; read as signed, magnitudes from 32768 up would be
        // negative and demote to 0.
        V16 b = hn::BitCast(d, hn::Min(q, hn::Set(du, uint16_t(255))));
        // Keeps the lanes where sum and divisor have one sign. Without clamp the magnitude is
        // stored for negative quotients too: -90 over 9 gives 10. A sum of -32768 with sign -1
        // wraps back to -32768 and gives 0, as in plain::Quotient.
        if (clamp) b = hn::IfThenElseZero(hn::Gt(hn::Mul(s, hn::Set(d, sign)), hn::Zero(d)), b);
        hn::StoreU(hn::DemoteTo(D8(), b), D8(), out);
    }
};

template <int Form>
HWY_INLINE void QuotientsOfForm(const int16_t *HWY_RESTRICT sums, int64_t n, const ByteQuotient &q,
                                unsigned char *HWY_RESTRICT out) {
    const D16 d;
    const int64_t N = int64_t(hn::Lanes(d));
    const Quotients<Form> quotients(q);
    // out is separate from sums, so going over an entry twice would store the same byte.
    int64_t i = Overlapping(n, N, [&](int64_t x) { quotients.Store(hn::LoadU(d, sums + x), out + x); });
    for (; i < n; ++i) out[i] = plain::Quotient(sums[i], q);
}

void QuotientsKernel(const int16_t *sums, int64_t n, const ByteQuotient &q, unsigned char *out) {
#if HWY_TARGET == HWY_SCALAR
    return plain::Quotients16(sums, n, q, out);
#else
    switch (q.form) {
    case 0: QuotientsOfForm<0>(sums, n, q, out); break;
    case 1: QuotientsOfForm<1>(sums, n, q, out); break;
    default: QuotientsOfForm<2>(sums, n, q, out); break;
    }
#endif
}

// column must hold cols + S - 1 sums, since position x reads x to x + S - 1: with 100 columns and
// S = 3, entries 0 to 101.
template <int S, int Form>
HWY_INLINE void Rows(const int16_t *HWY_RESTRICT column, const int16_t *weights, int64_t cols,
                     const ByteQuotient &q, unsigned char *HWY_RESTRICT out) {
    const D16 d;
    const int64_t N = int64_t(hn::Lanes(d));
    const Quotients<Form> quotients(q);
    int64_t i = Overlapping(cols, N, [&](int64_t x) {
        V16 s = hn::Mul(hn::LoadU(d, column + x), hn::Set(d, weights[0]));
        for (int t = 1; t < S; ++t) s = hn::Add(s, hn::Mul(hn::LoadU(d, column + x + t), hn::Set(d, weights[t])));
        quotients.Store(s, out + x);
    });
    for (; i < cols; ++i) {
        int s = 0;
        for (int t = 0; t < S; ++t) s += weights[t] * column[i + t];
        // The cut to 16 bits has to come before the division, because the lanes divide the wrapped
        // sum.
        out[i] = plain::Quotient(static_cast<int16_t>(s), q);
    }
}

template <int Form>
HWY_INLINE void RowsOfForm(const int16_t *column, const int16_t *weights, int size, int64_t cols,
                           const ByteQuotient &q, unsigned char *out) {
    // Size and form together pick one of nine compiled loops.
    switch (size) {
    case 2: Rows<2, Form>(column, weights, cols, q, out); break;
    case 3: Rows<3, Form>(column, weights, cols, q, out); break;
    default: Rows<5, Form>(column, weights, cols, q, out); break;
    }
}

void RowsKernel(const int16_t *column, const int16_t *weights, int size, int64_t cols, const ByteQuotient &q,
                unsigned char *out) {
#if HWY_TARGET == HWY_SCALAR
    return plain::RowQuotients16(column, weights, size, cols, q, out);
#else
    switch (q.form) {
    case 0: RowsOfForm<0>(column, weights, size, cols, q, out); break;
    case 1: RowsOfForm<1>(column, weights, size, cols, q, out); break;
    default: RowsOfForm<2>(column, weights, size, cols, q, out); break;
    }
#endif
}

// weights is the square row by row, with weight l of row t at t * S + l. The window starts at x
// and reaches right, so the rows must hold cols + S - 1 bytes.
template <int S, int Form>
HWY_INLINE void Window(const unsigned char *const *rows, const int16_t *weights, int64_t cols, const ByteQuotient &q,
                       unsigned char *HWY_RESTRICT out) {
    const D16 d;
    const int64_t N = int64_t(hn::Lanes(d));
    const unsigned char *r[S];
    for (int t = 0; t < S; ++t) r[t] = rows[t];
    const Quotients<Form> quotients(q);
    int64_t i = Overlapping(cols, N, [&](int64_t x) {
        // Begins at zero because the first weight may be skipped; a window of zero weights gives a
        // sum of 0.
        V16 s = hn::Zero(d);
        for (int t = 0; t < S; ++t)
            for (int l = 0; l < S; ++l) {
                const int16_t w = weights[t * S + l];
                // Skipping a zero weight saves a load and a product and leaves the sum unchanged.
                if (w) s = hn::Add(s, hn::Mul(Widened(r[t] + x + l), hn::Set(d, w)));
            }
        quotients.Store(s, out + x);
    });
    for (; i < cols; ++i) {
        int s = 0;
        for (int t = 0; t < S; ++t)
            for (int l = 0; l < S; ++l) s += weights[t * S + l] * r[t][i + l];
        out[i] = plain::Quotient(static_cast<int16_t>(s), q);
    }
}

template <int Form>
HWY_INLINE void WindowOfForm(const unsigned char *const *rows, const int16_t *weights, int size, int64_t cols,
                             const ByteQuotient &q, unsigned char *out) {
    switch (size) {
    case 2: Window<2, Form>(rows, weights, cols, q, out); break;
    case 3: Window<3, Form>(rows, weights, cols, q, out); break;
    default: Window<5, Form>(rows, weights, cols, q, out); break;
    }
}

void WindowKernel(const unsigned char *const *rows, const int16_t *weights, int size, int64_t cols,
                  const ByteQuotient &q, unsigned char *out) {
#if HWY_TARGET == HWY_SCALAR
    return plain::WindowQuotients16(rows, weights, size, cols, q, out);
#else
    switch (q.form) {
    case 0: WindowOfForm<0>(rows, weights, size, cols, q, out); break;
    case 1: WindowOfForm<1>(rows, weights, size, cols, q, out); break;
    default: WindowOfForm<2>(rows, weights, size, cols, q, out); break;
    }
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace pictra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pictra {

HWY_EXPORT(ColumnsKernel);
HWY_EXPORT(QuotientsKernel);
HWY_EXPORT(RowsKernel);
HWY_EXPORT(WindowKernel);

PICTRA_VECTOR_ENTRY(void, WeightedColumns16, ColumnsKernel,
                    (const unsigned char *const *rows, const int16_t *weights, int size, int64_t span,
                     int16_t *column),
                    (rows, weights, size, span, column))

PICTRA_VECTOR_ENTRY(void, Quotients16, QuotientsKernel,
                    (const int16_t *sums, int64_t n, const ByteQuotient &q, unsigned char *out),
                    (sums, n, q, out))

PICTRA_VECTOR_ENTRY(void, RowQuotients16, RowsKernel,
                    (const int16_t *column, const int16_t *weights, int size, int64_t cols, const ByteQuotient &q,
                     unsigned char *out),
                    (column, weights, size, cols, q, out))

PICTRA_VECTOR_ENTRY(void, WindowQuotients16, WindowKernel,
                    (const unsigned char *const *rows, const int16_t *weights, int size, int64_t cols,
                     const ByteQuotient &q, unsigned char *out),
                    (rows, weights, size, cols, q, out))

namespace plain {

// Works for sizes other than 2, 3 and 5 too, as the count is a plain loop bound.
void WeightedColumns16(const unsigned char *const *rows, const int16_t *weights, int size, int64_t span,
                       int16_t *column) {
    for (int64_t i = 0; i < span; ++i) {
        int c = 0;
        for (int t = 0; t < size; ++t) c += weights[t] * rows[t][i];
        column[i] = static_cast<int16_t>(c);
    }
}

// The rule that Quotients::Store follows in its lanes. The vector loops also call it for the ends
// of rows, so a change here has to be made there.
unsigned char Quotient(int16_t s, const ByteQuotient &q) {
    // -s is taken in int, so -32768 becomes 32768 without overflow.
    const uint16_t a = static_cast<uint16_t>(s < 0 ? -s : s);
    const uint16_t high = static_cast<uint16_t>((uint32_t(a) * q.multiplier) >> 16);
    uint16_t v = q.form == 0 ? a : (q.form == 1 ? high : static_cast<uint16_t>(high >> q.shift));
    v = v > 255 ? uint16_t(255) : v;
    // Clamping keeps the quotients that are positive: sum and divisor of one sign.
    const int16_t signedSum = q.negative ? static_cast<int16_t>(-s) : s;
    // With a negative divisor a sum of -90 counts as 90 and is kept, while a sum of 90 counts as
    // -90 and gives 0.
    return static_cast<unsigned char>(q.clamp && signedSum <= 0 ? 0 : v);
}

void Quotients16(const int16_t *sums, int64_t n, const ByteQuotient &q, unsigned char *out) {
    for (int64_t i = 0; i < n; ++i) out[i] = Quotient(sums[i], q);
}

// Expects cols + size - 1 column sums, which WeightedColumns16 makes when span is that long.
void RowQuotients16(const int16_t *column, const int16_t *weights, int size, int64_t cols, const ByteQuotient &q,
                    unsigned char *out) {
    for (int64_t i = 0; i < cols; ++i) {
        int s = 0;
        for (int t = 0; t < size; ++t) s += weights[t] * column[i + t];
        out[i] = Quotient(static_cast<int16_t>(s), q);
    }
}

// When the square is the product of a column and a row of weights, this gives the same sums as the
// two-step way: wrapping early or late leaves the same low 16 bits.
void WindowQuotients16(const unsigned char *const *rows, const int16_t *weights, int size, int64_t cols,
                       const ByteQuotient &q, unsigned char *out) {
    for (int64_t i = 0; i < cols; ++i) {
        int s = 0;
        for (int t = 0; t < size; ++t)
            for (int l = 0; l < size; ++l) s += weights[t * size + l] * rows[t][i + l];
        out[i] = Quotient(static_cast<int16_t>(s), q);
    }
}

}  // namespace plain
}  // namespace pictra
#endif
