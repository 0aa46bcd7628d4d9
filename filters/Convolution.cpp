// Convolution of an 8-bit image with a square integer kernel.
//
// The kernel is laid on the stored rows as they are: kernel row 0 on the
// lowest row of the window, column 0 on the leftmost, not mirrored. Each
// interior sum is divided by the divisor and mapped to a byte by stretching
// (over the range of all quotients, which always includes 0), clamping or
// taking the absolute value. A band of size / 2 pixels on every side keeps
// its values.
//
// The sums are formed a whole output row at a time in accumulators as
// narrow as the kernel allows (16 bits for all the catalogue's kernels) and
// as wide as it needs (up to 128 bits), so no sum ever wraps. A kernel that
// is the product of a column and a row of integers (the box means, the
// Gaussian 1-2-1, Sobel and Prewitt) is summed down the columns first and
// along the row after, which gives the same integers with fewer additions.
// Clamped and absolute quotients of 16-bit sums are divided by a multiply
// and a shift found for the divisor and checked against every sum the
// kernel can make.
//
// Stretching needs the range of all sums before the first byte, so it keeps
// them all; the other modes keep one row. Results of a packed image go
// straight back into its rows once no later window reads them; others are
// built in a copy that is then handed over whole.
#include "filters/FilterSupport.h"
#include "core/Vector.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

using namespace pictra;

namespace {

using Int128 = __int128;

// ---- the kernel and the 16-bit loops ---------------------------------------------

// A kernel, and its separated form when it has one worth using: weight (k, l)
// = column[k] * row[l].
struct Kernel {
    const int *weights = nullptr;
    int size = 0;
    bool separable = false;
    std::vector<int> column, row;
};

int64_t Gcd(int64_t a, int64_t b) {
    while (b) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a < 0 ? -a : a;
}

Kernel Describe(const int *weights, int size) {
    Kernel k;
    k.weights = weights;
    k.size = size;
    if (size < 2) return k;
    const auto w = [&](int r, int l) { return int64_t(weights[int64_t(r) * size + l]); };
    int first = -1;
    for (int r = 0; r < size && first < 0; ++r)
        for (int l = 0; l < size; ++l)
            if (w(r, l)) first = r;
    if (first < 0) return k;
    // The row: the first non-zero kernel row divided by its common factor.
    int64_t g = 0;
    for (int l = 0; l < size; ++l) g = Gcd(g, w(first, l));
    std::vector<int64_t> row(static_cast<size_t>(size)), column(static_cast<size_t>(size));
    int lead = -1;
    for (int l = 0; l < size; ++l) {
        row[size_t(l)] = w(first, l) / g;
        if (lead < 0 && row[size_t(l)]) lead = l;
    }
    for (int r = 0; r < size; ++r) {
        if (w(r, lead) % row[size_t(lead)]) return k;
        column[size_t(r)] = w(r, lead) / row[size_t(lead)];
        for (int l = 0; l < size; ++l)
            if (column[size_t(r)] * row[size_t(l)] != w(r, l)) return k;
    }
    int direct = 0, separated = 0;
    for (int r = 0; r < size; ++r)
        for (int l = 0; l < size; ++l) direct += w(r, l) != 0;
    for (int i = 0; i < size; ++i) separated += (row[size_t(i)] != 0) + (column[size_t(i)] != 0);
    if (separated >= direct) return k;
    k.separable = true;
    k.column.assign(column.begin(), column.end());
    k.row.assign(row.begin(), row.end());
    return k;
}

// The column sums of the separated form lie within -255 * (negative column
// weights) ... 255 * (positive ones); the row pass only forms partial sums
// of the whole kernel's, which the accumulator holds anyway.
bool ColumnSumsFit16(const Kernel &k) {
    int64_t negative = 0, positive = 0;
    for (int c : k.column) (c < 0 ? negative : positive) += c < 0 ? -int64_t(c) : c;
    return 255 * std::max(negative, positive) <= INT16_MAX;
}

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

// |sum| / |divisor| by a multiply and a shift in 16 bits: the high half of
// |sum| * multiplier, shifted right; exact for every sum up to the largest
// the kernel can make (checked one by one). A divisor of size 1 needs none.
struct Division {
    uint16_t multiplier;
    int shift;      // after the high half
    int form;       // 0: |divisor| = 1; 1: the high half alone; 2: the high half, then the shift
    bool negative;  // the divisor's sign
};

bool FindDivision(int divisor, int64_t largest, Division &d) {
    const int64_t size = divisor < 0 ? -int64_t(divisor) : divisor;
    d = Division{0, 0, size == 1 ? 0 : 1, divisor < 0};
    if (size == 1) return true;
    if (largest > INT16_MAX) return false;
    for (int shift = 16; shift < 32; ++shift) {
        const uint64_t m = ((uint64_t(1) << shift) + uint64_t(size) - 1) / uint64_t(size);
        if (m > 0xFFFF) break;
        bool exact = true;
        for (int64_t a = 0; a <= largest && exact; ++a) exact = ((uint64_t(a) * m) >> shift) == uint64_t(a / size);
        if (exact) {
            d.multiplier = static_cast<uint16_t>(m);
            d.shift = shift - 16;
            d.form = shift == 16 ? 1 : 2;
            return true;
        }
    }
    return false;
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

// ---- sums and their bytes ------------------------------------------------------------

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

// 16-bit sums, in the vector clones.
void RowSums(const Kernel &k, const unsigned char *const *rows, int64_t cols, int16_t *acc, int16_t *column) {
    if (k.separable)
        SeparableSums16(k, rows, cols, acc, column);
    else
        DirectSums16(k, rows, cols, acc);
}

struct Job {
    const CPictra *src;
    CPictra *dst;  // may be src itself
    int64_t stride, width, height;
    int64_t rows, cols;  // the interior
    int half, divisor, mode;
    Kernel kernel;
    int64_t negative, positive;  // sums of the negative and positive weights' sizes
};

const unsigned char *SourceRow(const Job &j, int64_t r) { return j.src->m_pBits + r * j.stride; }
unsigned char *TargetRow(const Job &j, int64_t r) { return j.dst->m_pBits + r * j.stride; }

// Rows of results, each waiting until no later window reads its source row.
struct Pending {
    std::unique_ptr<unsigned char[]> block;
    unsigned char *first = nullptr;
    size_t pitch = 0;
    int64_t count = 0;
    bool Make(const Job &j) {
        count = j.half + 1;
        pitch = RowPitch(size_t(j.cols));
        block = Scratch<unsigned char>(int64_t(pitch) * count + 4096, 0);
        if (!block) return false;
        first = Beside(block.get(), j.src->m_pBits, 2048);
        return true;
    }
    unsigned char *Slot(int64_t r) { return first + size_t(r % count) * pitch; }
};

// Runs over the interior rows, giving emit(r, rows, out) the source rows of
// output row r and where its bytes go; a result row lands in the target once
// no later window reads its source row.
template <class Emit>
bool EachRow(const Job &j, Emit emit) {
    const bool inPlace = j.src == j.dst;
    Pending pending;
    if (inPlace && !pending.Make(j)) return false;
    std::vector<const unsigned char *> rows(size_t(std::max(1, j.kernel.size)));
    auto put = [&](int64_t r) {
        std::memcpy(TargetRow(j, r + j.half) + j.half, pending.Slot(r), size_t(j.cols));
    };
    for (int64_t r = 0; r < j.rows; ++r) {
        for (int k = 0; k < j.kernel.size; ++k) rows[size_t(k)] = SourceRow(j, r + k);
        unsigned char *out = inPlace ? pending.Slot(r) : TargetRow(j, r + j.half) + j.half;
        emit(r, rows.data(), out);
        // Source row r is read by no later window: the result for it can land.
        if (inPlace && r >= j.half) put(r - j.half);
    }
    if (inPlace)
        for (int64_t r = std::max<int64_t>(0, j.rows - j.half); r < j.rows; ++r) put(r);
    return true;
}

// Separated kernels of side 2, 3 or 5 with 16-bit sums, clamped or
// absolute. The column sums of output row r read source rows r .. r + size
// - 1; they are made half rows ahead, so that when a result lands in source
// row r + half nothing still to be summed reads that row. The results go
// straight into the target, which may be the image itself.
bool SeparableRows16(const Job &j, const Division &d) {
    const int64_t ahead = j.half, count = ahead + 1;
    const int64_t span = j.cols + j.kernel.size - 1;
    const size_t pitch = RowPitch(size_t(span) * 2);
    auto block = Scratch<unsigned char>(int64_t(pitch) * count + 4096, 0);
    if (!block) return false;
    unsigned char *const ring = Beside(block.get(), j.src->m_pBits, 2048);
    auto slot = [&](int64_t r) { return reinterpret_cast<int16_t *>(ring + size_t(r % count) * pitch); };
    const unsigned char *rows[5];
    auto columns = [&](int64_t r) {
        for (int k = 0; k < j.kernel.size; ++k) rows[k] = SourceRow(j, r + k);
        ColumnSums16(j.kernel, rows, span, slot(r));
    };
    for (int64_t r = 0; r < std::min(ahead, j.rows); ++r) columns(r);
    for (int64_t r = 0; r < j.rows; ++r) {
        if (r + ahead < j.rows) columns(r + ahead);
        RowQuotients16(j.kernel, slot(r), j.cols, d, j.mode, TargetRow(j, r + j.half) + j.half);
    }
    return true;
}

template <class T>
bool Convolve(const Job &j) {
    Mapping<T> map{j.mode, Quot<T>(j.divisor), 0, 0, 0.0};
    constexpr bool narrow = sizeof(T) == 2;
    auto column = Scratch<T>(j.width, T(0));
    if (!column) return false;

    if (j.mode != 0) {
        auto sums = Scratch<T>(j.cols);
        if (!sums) return false;
        Division division{};
        const bool fast = narrow && FindDivision(j.divisor, 255 * std::max(j.negative, j.positive), division);
        const int side = j.kernel.size;
        if (fast && j.kernel.separable && (side == 2 || side == 3 || side == 5)) return SeparableRows16(j, division);
        return EachRow(j, [&](int64_t, const unsigned char *const *rows, unsigned char *out) {
            if constexpr (narrow) {
                if (fast) {
                    RowBytes16(j.kernel, rows, j.cols, reinterpret_cast<int16_t *>(sums.get()),
                               reinterpret_cast<int16_t *>(column.get()), division, j.mode, out);
                    return;
                }
            }
            RowSums(j.kernel, rows, j.cols, sums.get(), column.get());
            for (int64_t i = 0; i < j.cols; ++i) out[i] = map(sums[i]);
        });
    }

    // Stretching: every sum first, from the image as it is, then the bytes.
    auto sums = Scratch<T>(j.rows * j.cols);
    if (!sums) return false;
    std::vector<const unsigned char *> rows(size_t(std::max(1, j.kernel.size)));
    T low = 0, high = 0;
    for (int64_t r = 0; r < j.rows; ++r) {
        for (int k = 0; k < j.kernel.size; ++k) rows[size_t(k)] = SourceRow(j, r + k);
        T *acc = sums.get() + r * j.cols;
        RowSums(j.kernel, rows.data(), j.cols, acc, column.get());
        for (int64_t i = 0; i < j.cols; ++i) {
            low = std::min(low, acc[i]);
            high = std::max(high, acc[i]);
        }
    }
    map.low = Quot<T>(low) / map.divisor;
    map.range = Wide<T>(Quot<T>(high) / map.divisor) - Wide<T>(map.low);
    if (map.range != 0) map.scale = 255.0 / static_cast<double>(map.range);
    // Narrow sums map through a table of every sum the kernel can make.
    std::unique_ptr<unsigned char[]> lut;
    const int64_t lowest = -255 * j.negative;
    if (narrow) {
        lut = Scratch<unsigned char>(255 * (j.negative + j.positive) + 1);
        if (!lut) return false;
        for (int64_t s = lowest; s <= 255 * j.positive; ++s) lut[s - lowest] = map(static_cast<T>(s));
    }
    for (int64_t r = 0; r < j.rows; ++r) {
        const T *acc = sums.get() + r * j.cols;
        unsigned char *out = TargetRow(j, r + j.half) + j.half;
        if (narrow) {
            const unsigned char *t = lut.get() - lowest;
            for (int64_t i = 0; i < j.cols; ++i) out[i] = t[acc[i]];
        } else {
            for (int64_t i = 0; i < j.cols; ++i) out[i] = map(acc[i]);
        }
    }
    return true;
}

// Runs the convolution of src into dst (src itself when in place). All
// memory is had before the first byte is written: false leaves dst as it was.
bool Run(const CPictra &src, CPictra &dst, const int *kernel, int size, int divisor, int mode) {
    Job j{};
    j.src = &src;
    j.dst = &dst;
    j.stride = int64_t(RowStride(src));
    j.width = src.m_pBIH->biWidth;
    j.height = src.m_pBIH->biHeight;
    j.half = size / 2;
    j.divisor = divisor;
    j.mode = mode;
    j.rows = j.height - 2 * j.half;
    j.cols = j.width - 2 * j.half;
    if (j.rows <= 0 || j.cols <= 0) return true;
    // With an interior the kernel is no larger than the image, so these
    // sums stay far inside 64 bits.
    for (int64_t i = 0; i < int64_t(size) * size; ++i)
        (kernel[i] < 0 ? j.negative : j.positive) += kernel[i] < 0 ? -int64_t(kernel[i]) : kernel[i];
    // Partial sums lie within -255 * negative ... 255 * positive.
    const int64_t most = std::max(j.negative, j.positive);
    try {
        j.kernel = Describe(kernel, size);
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (j.negative + j.positive > INT64_MAX / 255) return Convolve<Int128>(j);
    if (255 * most > INT32_MAX) return Convolve<int64_t>(j);
    if (255 * most > INT16_MAX) return Convolve<int32_t>(j);
    // The separated form's column sums must fit 16 bits as well.
    if (j.kernel.separable && !ColumnSumsFit16(j.kernel)) j.kernel.separable = false;
    return Convolve<int16_t>(j);
}

}  // namespace

namespace pictra {

// Both convolutions of a summed catalogue entry at once, added as the
// arithmetic's addition adds them: in the interior min(255, a + b) of the two
// clamped or absolute results, on the border band min(255, 2 p). Only for
// a packed grey image, whose addition would take place, and kernels of 16-bit
// sums; false (image untouched) when it does not apply or memory runs out.
bool AddedConvolutions(CPictra &img, const int *first, const int *second, int size, int mode) {
    if (mode == 0 || !IsPacked(img) || !img.fnPIC_IsGray()) return false;
    Job a{}, b{};
    for (Job *j : {&a, &b}) {
        j->src = j->dst = &img;
        j->stride = int64_t(RowStride(img));
        j->width = img.m_pBIH->biWidth;
        j->height = img.m_pBIH->biHeight;
        j->half = size / 2;
        j->divisor = 1;
        j->mode = mode;
        j->rows = j->height - 2 * j->half;
        j->cols = j->width - 2 * j->half;
        const int *w = j == &a ? first : second;
        for (int i = 0; i < size * size; ++i)
            (w[i] < 0 ? j->negative : j->positive) += w[i] < 0 ? -int64_t(w[i]) : w[i];
        if (255 * std::max(j->negative, j->positive) > INT16_MAX) return false;
    }
    Division one{};
    try {
        a.kernel = Describe(first, size);
        b.kernel = Describe(second, size);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (Job *j : {&a, &b})
        if (j->kernel.separable && !ColumnSumsFit16(j->kernel)) j->kernel.separable = false;
    const int64_t n = std::max<int64_t>(1, a.cols);
    auto sums = Scratch<int16_t>(n, 0), column = Scratch<int16_t>(a.width, 0);
    auto other = Scratch<unsigned char>(n, 0);
    if (!sums || !column || !other) return false;
    FindDivision(1, 0, one);
    if (a.rows > 0 && a.cols > 0) {
        const bool done = EachRow(a, [&](int64_t, const unsigned char *const *rows, unsigned char *out) {
            RowBytes16(a.kernel, rows, a.cols, sums.get(), column.get(), one, mode, out);
            RowBytes16(b.kernel, rows, b.cols, sums.get(), column.get(), one, mode, other.get());
            AddClamped(out, other.get(), a.cols);
        });
        if (!done) return false;
    }
    // The band the convolutions leave alone is added to itself.
    const int64_t h = a.half;
    auto twice = [](unsigned char *p, int64_t n) {
        for (int64_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(std::min(255, 2 * p[i]));
    };
    for (int64_t r = 0; r < a.height; ++r) {
        unsigned char *row = img.m_pBits + r * a.stride;
        if (r < h || r >= a.height - h || a.cols <= 0) {
            twice(row, a.width);
        } else {
            twice(row, h);
            twice(row + a.width - h, h);
        }
    }
    RefreshAlignedWidth(img);
    return true;
}

}  // namespace pictra

int CPictra::fnPIC_Convolution(int *kernel, int size, int divisor, int mode) {
    if (m_nLevels != 256 || !RowsWalkable(*this, 8)) return 1;
    if (divisor == 0) return 2;
    if (mode < 0 || mode > 2) return 3;
    // A negative size would put the window outside the image.
    if (size < 0 || (size > 0 && !kernel)) return 4;

    if (IsPacked(*this)) {
        RefreshAlignedWidth(*this);
        return Run(*this, *this, kernel, size, divisor, mode) ? 0 : 1;
    }
    CPictra result(*this);
    if (!result.m_pDIB) return 1;
    RefreshAlignedWidth(*this);
    RefreshAlignedWidth(result);
    if (!Run(*this, result, kernel, size, divisor, mode)) return 1;
    AdoptBlock(*this, result);
    return 0;
}
