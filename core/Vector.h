// The vector layer: the one place that decides which instruction sets the
// library's row loops are compiled for and which of them runs. Every hot row
// loop is an entry point declared below, written once with Highway in
// core/Vector*.cpp and dispatched at run time.
#ifndef PICTRA_CORE_VECTOR_H
#define PICTRA_CORE_VECTOR_H

#include <cstddef>
#include <cstdint>

namespace pictra {

// Min and max of two bytes, for the plain loops around the kernels.
inline unsigned char Min(unsigned char a, unsigned char b) { return a < b ? a : b; }
inline unsigned char Max(unsigned char a, unsigned char b) { return a < b ? b : a; }

// ---- kernels with run-time dispatch ------------------------------------------------
//
// Each entry point below is written once with Highway and compiled for every
// instruction set of the build's list (SSSE3, SSE4, AVX2, AVX-512 on x86-64;
// NEON, SVE on 64-bit ARM; and a fallback: Highway's emulated 128-bit
// vectors, or with compilers whose code for those is unsafe, the scalar
// references themselves); the first call picks the best one the processor
// runs. Highway's per-function attributes enable
// each set, so the library needs no optimisation flags of its own and -O2
// builds get the vector code too. Beside each kernel, in namespace plain, is
// its exact scalar reference: the tests hold every compiled target to it, and
// PICTRA_NOVECTOR=1 in the environment (read once) makes every entry point
// run it instead.

// True when PICTRA_NOVECTOR asks for the scalar references.
bool NoVector();

// The name of the instruction set the kernels run on ("AVX2", "NEON", ...,
// "plain" under PICTRA_NOVECTOR).
const char *VectorTarget();

// Byte tables: row[i] = table[row[i]] for i < n.
void MapRow(unsigned char *row, int64_t n, const unsigned char *table);

// row[i] = row[i] < threshold ? below : atOrAbove for i < n.
void ThresholdRow(unsigned char *row, int64_t n, unsigned char threshold, unsigned char below,
                  unsigned char atOrAbove);

// The n bytes of row in reverse order, in place.
void ReverseRow(unsigned char *row, int64_t n);

// Exchanges a[i] and b[i] for i < n (rows that do not overlap).
void SwapRows(unsigned char *a, unsigned char *b, int64_t n);

// a[i] = min(255, a[i] + b[i]) for i < n.
void AddSaturated(unsigned char *a, const unsigned char *b, int64_t n);

// Adds the n bytes of row to two tables of counts: byte x to counts[x & 1].
// Scalar code at every instruction set (table updates do not vectorise),
// written out so that -O2 builds run it as -O3 ones do.
void CountBytes(const unsigned char *row, int64_t n, uint32_t counts[2][256]);

// Grey morphology: acc[i] = max(acc[i], min(255, src[i] + s)) when
// dilating, min(acc[i], max(0, src[i] - s)) when eroding, for i < n.
void FoldRow(unsigned char *acc, const unsigned char *src, int64_t n, unsigned char s, bool dilate);

// out[x] = the maximum (dilating) or minimum of rows[t][x] over t < taps, for
// x < n; when finish is set, then max(first, min(255, m + s)) or min(first,
// max(0, m - s)). out is none of the rows.
void RowExtremes(unsigned char *out, const unsigned char *const *rows, int taps, int64_t n, bool dilate, bool finish,
                 unsigned char first, unsigned char s);

// The grey level of 24-bit pixels in integers: (b Wb + g Wg + r Wr) / 2^27
// with each weight W split into its high bits (W >> 12) and low bits (W &
// 4095), level = (high + (low >> 12)) >> 15, written into all three bytes.
struct GreyWeights {
    uint32_t highRed, highGreen, highBlue, lowRed, lowGreen, lowBlue;
};

// The levels of the first pixels of a row, as many as whole vectors cover
// (none under PICTRA_NOVECTOR); returns how many it did. The caller does the
// rest with the same formula.
int GreyPixels24(unsigned char *row, int width, const GreyWeights &w);

// ---- rotation and scaling --------------------------------------------------------------

// What the source offsets of one rotated row depend on besides the columns.
struct RotatedRow {
    double dys, dyc, halfW, halfH, dW, dH, lastRow, rowBytes, pixelBytes;
};

// The source offset of every result pixel of one row, or -1 outside the
// source: with v = (dxc[x] - dys) + halfW and w = halfH - (dyc + dxs[x]),
// each rounded to the nearest whole number (halves down), the pixel is
// inside when both lie in [0, dW) and [0, dH), and its offset is (lastRow -
// row) * rowBytes + column * pixelBytes, a whole number below 2^31.
void SourceOffsets(const double *dxc, const double *dxs, int64_t n, const RotatedRow &r, int32_t *offsets);

// The gathers of rotation and scaling, scalar at every instruction set
// (gathers measured no faster): every offset is -1 or points inside in (at
// three bytes, for 24 bits); out overlaps neither in nor offsets.

// out[x] = in[offsets[x]], or 0 where the offset is -1, for x < n.
void GatherBytes(const unsigned char *in, const int32_t *offsets, int64_t n, unsigned char *out);

// The three bytes at in + offsets[x] to out + 3 x, or three zeros where the
// offset is -1, for x < n.
void GatherPixels24(const unsigned char *in, const int32_t *offsets, int64_t n, unsigned char *out);

// Scaling by 2: dst[2 i] = dst[2 i + 1] = src[i] for 2 i + 1 < n, and
// dst[n - 1] = src[n / 2] when n is odd.
void DoubleBytes(const unsigned char *src, unsigned char *dst, int64_t n);

// ---- 16-bit convolution rows ----------------------------------------------------------
//
// Every sum wraps in 16 bits, as the accumulator of a kernel whose sums fit
// them does; size is 2, 3 or 5.

// column[i] = sum over t < size of weights[t] * rows[t][i], for i < span.
void WeightedColumns16(const unsigned char *const *rows, const int16_t *weights, int size, int64_t span,
                       int16_t *column);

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
void Quotients16(const int16_t *sums, int64_t n, const ByteQuotient &q, unsigned char *out);

// out[i] = the byte of sum over t < size of weights[t] * column[i + t], for i < cols.
void RowQuotients16(const int16_t *column, const int16_t *weights, int size, int64_t cols, const ByteQuotient &q,
                    unsigned char *out);

// out[i] = the byte of sum over t, l < size of weights[t * size + l] *
// rows[t][i + l], for i < cols.
void WindowQuotients16(const unsigned char *const *rows, const int16_t *weights, int size, int64_t cols,
                       const ByteQuotient &q, unsigned char *out);

// ---- window ranks ----------------------------------------------------------------------
//
// Sorted columns: plane k, at planes + k * stride, holds at column c the k-th
// smallest of rows[0 .. side - 1][c], for c < width; side is 3 or 5.
void SortColumns(const unsigned char *const *rows, int side, unsigned char *planes, int64_t stride, int64_t width);

// From the side sorted planes of SortColumns: out[x] = the median of the
// side x side window whose leftmost column is x, for x <= width - side. out
// is none of the planes.
void MedianWindows(const unsigned char *planes, int side, int64_t stride, int64_t width, unsigned char *out);

// out[x] = v = rows[1][x + 1] where v is the largest of the 3 x 3 window
// whose leftmost column is x and above floor, else 0, for x <= width - 3;
// columns is width bytes of scratch. out is none of the rows.
void LocalMaxima(const unsigned char *const *rows, int64_t width, unsigned char floor, unsigned char *columns,
                 unsigned char *out);

// ---- 16-bit convolution sums of any size ----------------------------------------------
//
// Every sum wraps in 16 bits, as the accumulator of a kernel whose sums fit
// them does; each weight counts as its low 16 bits, and size may be any (0
// gives sums of 0).

// sums[i] = sum over t, l < size of weights[t * size + l] * rows[t][i + l],
// for i < cols.
void WindowSums16(const unsigned char *const *rows, const int *weights, int size, int64_t cols, int16_t *sums);

// The same for a kernel whose weight (t, l) is column[t] * row[l], taken down
// the columns first: columnSums[i] = sum over t of column[t] * rows[t][i] for
// i < cols + size - 1 (scratch the caller provides, left holding them), then
// sums[i] = sum over l of row[l] * columnSums[i + l].
void SeparatedSums16(const unsigned char *const *rows, const int *column, const int *row, int size, int64_t cols,
                     int16_t *columnSums, int16_t *sums);

// ---- Fourier butterflies and logarithms ----------------------------------------------
//
// Point i of a transform has its real part at x[i * stride] and its
// imaginary part at y[i * stride]: stride 1 for two arrays of parts, 2 for
// records of two doubles (y = x + 1).

// The butterflies t = u hi; hi = lo - t; lo = lo + t, with u hi =
// (ur[k] hx - ui[k] hy, ui[k] hx + ur[k] hy), for the points lo = g + k and
// hi = g + half + k, k < count, of every g = first, first + step, ...
// below end, the groups one after the other.
void ButterflyRuns(double *x, double *y, int stride, size_t first, size_t end, size_t step, size_t half,
                   const double *ur, const double *ui, size_t count);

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
void ButterflyQuads(double *x, double *y, int stride, size_t first, size_t end, size_t half, const FourierTwiddles &t,
                    size_t count);

// For k < n: re[k] = m = re[k]^2 + im[k]^2 and im[k] = a quick log10 of
// |z| + 1, the root from four Newton steps on 1 / sqrt(m) from a guess by
// its bits; returns the largest of them (at least 0).
double QuickLogs(double *re, double *im, int64_t n);

// The library's log10(sqrt(squared) + 1).
double MagnitudeLog10(double squared);

// For k < n: q = quick[k] * scale; out[k] = the truncation of q when no
// whole number lies within reach of it, else that of
// MagnitudeLog10(squares[k]) * scale; 255 at most. quick[k] * scale and
// reach lie in [0, 2^30).
void LogBytes(const double *quick, const double *squares, int64_t n, double scale, double reach, unsigned char *out);

// ---- arithmetic and logic between images -------------------------------------------
//
// Rows of bytes: a is changed, b is read and may be a itself.

// a[i] = the low byte of op(a[i], b[i]) for i < n, op by operation: 0 min(a
// + b, top), 1 max(a - b, 0), 2 min(a b, top), 3 (a + b) / 2 rounded down,
// 4 max(a, b), 5 min(a, b), in unsigned 32-bit arithmetic.
void CombineBytes(unsigned char *a, const unsigned char *b, int64_t n, int operation, uint32_t top);

// The same for n 24-bit pixels, each the number blue + 256 green + 65536 red
// (a sum carries across the channels), its low three bytes kept; except
// that the average (operation 3) halves each channel, rounding down, then
// adds.
void CombinePixels24(unsigned char *a, const unsigned char *b, int64_t n, int operation, uint32_t top);

// a[i] = the low byte of one - a, a & b, a | b, a ^ b, one - (a & b) or one -
// (a | b) by operation 0 ... 5, for i < n (one is 1 for pixels of a byte,
// 255 for bytes of eight 1-bit pixels).
void LogicBytes(unsigned char *a, const unsigned char *b, int64_t n, int operation, unsigned char one);

// How many i < n have a[i] != b[i].
int64_t CountDifferent(const unsigned char *a, const unsigned char *b, int64_t n);

namespace plain {

void MapRow(unsigned char *row, int64_t n, const unsigned char *table);
void ThresholdRow(unsigned char *row, int64_t n, unsigned char threshold, unsigned char below,
                  unsigned char atOrAbove);
void ReverseRow(unsigned char *row, int64_t n);
void AddSaturated(unsigned char *a, const unsigned char *b, int64_t n);
void SwapRows(unsigned char *a, unsigned char *b, int64_t n);
void GreyPixels(unsigned char *row, int from, int width, const GreyWeights &w);
void SourceOffsets(const double *dxc, const double *dxs, int64_t n, const RotatedRow &r, int32_t *offsets);

// Rotation and scaling.
void GatherBytes(const unsigned char *in, const int32_t *offsets, int64_t n, unsigned char *out);
void GatherPixels24(const unsigned char *in, const int32_t *offsets, int64_t n, unsigned char *out);
void DoubleBytes(const unsigned char *src, unsigned char *dst, int64_t n);
void FoldRow(unsigned char *acc, const unsigned char *src, int64_t n, unsigned char s, bool dilate);
void RowExtremes(unsigned char *out, const unsigned char *const *rows, int taps, int64_t n, bool dilate, bool finish,
                 unsigned char first, unsigned char s);
void WeightedColumns16(const unsigned char *const *rows, const int16_t *weights, int size, int64_t span,
                       int16_t *column);
unsigned char Quotient(int16_t s, const ByteQuotient &q);
void Quotients16(const int16_t *sums, int64_t n, const ByteQuotient &q, unsigned char *out);
void RowQuotients16(const int16_t *column, const int16_t *weights, int size, int64_t cols, const ByteQuotient &q,
                    unsigned char *out);
void WindowQuotients16(const unsigned char *const *rows, const int16_t *weights, int size, int64_t cols,
                       const ByteQuotient &q, unsigned char *out);

// Window ranks.
void SortColumns(const unsigned char *const *rows, int side, unsigned char *planes, int64_t stride, int64_t width);
void MedianWindows(const unsigned char *planes, int side, int64_t stride, int64_t width, unsigned char *out);
void LocalMaxima(const unsigned char *const *rows, int64_t width, unsigned char floor, unsigned char *columns,
                 unsigned char *out);

// 16-bit convolution sums of any size.
void WindowSums16(const unsigned char *const *rows, const int *weights, int size, int64_t cols, int16_t *sums);
void SeparatedSums16(const unsigned char *const *rows, const int *column, const int *row, int size, int64_t cols,
                     int16_t *columnSums, int16_t *sums);

// Fourier butterflies and logarithms.
void ButterflyRuns(double *x, double *y, int stride, size_t first, size_t end, size_t step, size_t half,
                   const double *ur, const double *ui, size_t count);
void ButterflyQuads(double *x, double *y, int stride, size_t first, size_t end, size_t half, const FourierTwiddles &t,
                    size_t count);
double QuickLog10(double t);
double QuickLogs(double *re, double *im, int64_t n);
void LogBytes(const double *quick, const double *squares, int64_t n, double scale, double reach, unsigned char *out);

// Arithmetic and logic between images.
void CombineBytes(unsigned char *a, const unsigned char *b, int64_t n, int operation, uint32_t top);
void CombinePixels24(unsigned char *a, const unsigned char *b, int64_t n, int operation, uint32_t top);
void LogicBytes(unsigned char *a, const unsigned char *b, int64_t n, int operation, unsigned char one);
int64_t CountDifferent(const unsigned char *a, const unsigned char *b, int64_t n);

}  // namespace plain

}  // namespace pictra

#endif
