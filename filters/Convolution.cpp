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
//
// The kernel's analysis is KernelPlan.cpp, the row loops
// ConvolutionRows.cpp, the walk over the rows the row engine (RowEngine.h,
// through ConvolutionDriver.h); this file runs them.
#include "filters/ConvolutionDriver.h"
#include "filters/ConvolutionRows.h"
#include "filters/FilterSupport.h"

#include <algorithm>

using namespace pictra;
using namespace pictra::convolution;

namespace {

// Separated kernels of side 2, 3 or 5 with 16-bit sums, clamped or
// absolute. The column sums of output row y read source rows y - half ..
// y - half + size - 1; they are made half rows ahead, so that when a result
// lands in row y nothing still to be summed reads that row. The results go
// straight into the target, which may be the image itself.
bool SeparableRows16(const Job &j, const rows::StripePlan &stripes) {
    // Pieces of a row between the requests for the next one (measured: 1024
    // to 4096 bytes alike; a whole row at once was a fifth slower).
    constexpr int64_t kPiece = 2048;
    const Division &d = j.plan.division;
    const int64_t ahead = j.half;
    const int64_t span = j.cols + j.plan.kernel.size - 1;
    rows::Arena arena;
    const int ring = arena.Add(ahead + 1, size_t(span) * 2, 2048);
    if (!arena.Make(stripes.count, j.src->m_pBits)) return false;
    stripes.Run([&](int s, int64_t first, int64_t last) {
        arena.Fill(s, 0);
        rows::Ahead sums(arena.At(s, ring), arena.Pitch(ring), ahead + 1, first);
        const unsigned char *rows[5];
        const int size = j.plan.kernel.size;
        auto columns = [&](int64_t y, unsigned char *slot) {
            // The one row the next call reads first is asked for piece by
            // piece as this one is summed: each row starts new streams that
            // the processor finds only a page at a time, and with many
            // threads on a picture out of the caches that wait was a fifth
            // of the time; asked for all at once, most requests were lost.
            const int64_t top = y - j.half;
            const unsigned char *next = top + size < j.height ? stripes.Row(top + size) : nullptr;
            int16_t *const out = reinterpret_cast<int16_t *>(slot);
            for (int64_t x = 0; x < span; x += kPiece) {
                const int64_t n = std::min(kPiece, span - x);
                if (next)
                    for (int64_t p = x; p < x + n; p += 64) __builtin_prefetch(next + p);
                for (int k = 0; k < size; ++k) rows[k] = stripes.Row(top + k) + x;
                ColumnSums16(j.plan.kernel, rows, n, out + x);
            }
        };
        for (int64_t y = first; y < last; ++y) {
            sums.Reach(std::min(y + ahead, last - 1), columns);
            RowQuotients16(j.plan.kernel, reinterpret_cast<const int16_t *>(sums.Slot(y)), j.cols, d, j.mode,
                           TargetRow(j, y));
        }
    });
    return true;
}

template <class T>
bool Convolve(Job j) {
    Mapping<T> map{j.mode, Quot<T>(j.divisor), 0, 0, 0.0};
    constexpr bool narrow = sizeof(T) == 2;
    rows::StripePlan stripes;
    if (!MakeStripes(j, stripes, j.cols * std::max(1, j.plan.kernel.size) * (j.plan.kernel.separable ? 2 : j.plan.kernel.size)))
        return false;
    // The separated loop keeps its own ring of column sums.
    if (j.plan.loop == RowLoop::Separated16) return SeparableRows16(j, stripes);
    // Rows of column sums serve separated 16-bit kernels only (wider sums
    // are taken directly), and the 16-bit bytes of a side 2, 3 or 5 kernel
    // need no row of sums: scratch for every stripe that is never used still
    // costs its pages on every call.
    const int n = stripes.count, size = j.plan.kernel.size;
    const int64_t columnWidth = narrow && j.plan.kernel.separable ? j.width : 0;
    rows::StripeRows<T> column;
    if (!column.Make(n, columnWidth, T(0))) return false;

    if (j.plan.loop != RowLoop::Stretch) {
        const bool direct = narrow && j.plan.loop == RowLoop::Bytes16 && (size == 2 || size == 3 || size == 5);
        const int64_t sumWidth = direct ? 0 : j.cols;
        rows::StripeRows<T> sums;
        if (!sums.Make(n, sumWidth)) return false;
        return EachRow(j, stripes, [&](int s, int64_t, const unsigned char *const *rows, unsigned char *out) {
            T *acc = sums[s];
            if constexpr (narrow) {
                if (j.plan.loop == RowLoop::Bytes16) {
                    RowBytes16(j.plan.kernel, rows, j.cols, reinterpret_cast<int16_t *>(acc),
                               reinterpret_cast<int16_t *>(column[s]), j.plan.division, j.mode, out);
                    return;
                }
            }
            RowSums(j.plan.kernel, rows, j.cols, acc, column[s]);
            for (int64_t i = 0; i < j.cols; ++i) out[i] = map(acc[i]);
        });
    }

    // Stretching: every sum first, from the image as it is, then the bytes.
    auto sums = Scratch<T>(j.rows * j.cols);
    if (!sums) return false;
    rows::StripeRows<const unsigned char *> windows;
    PerStripe<T> lows, highs;
    if (!windows.Make(n, std::max(1, size), nullptr) || !lows.Make(n) || !highs.Make(n)) return false;
    stripes.Run([&](int s, int64_t first, int64_t last) {
        const unsigned char **window = windows[s];
        T low = 0, high = 0;
        for (int64_t y = first; y < last; ++y) {
            for (int k = 0; k < size; ++k) window[k] = stripes.Row(y - j.half + k);
            T *acc = sums.get() + (y - j.half) * j.cols;
            RowSums(j.plan.kernel, window, j.cols, acc, column[s]);
            for (int64_t i = 0; i < j.cols; ++i) {
                low = std::min(low, acc[i]);
                high = std::max(high, acc[i]);
            }
        }
        lows[s] = low;
        highs[s] = high;
    });
    T low = 0, high = 0;
    for (int s = 0; s < n; ++s) {
        low = std::min(low, lows[s]);
        high = std::max(high, highs[s]);
    }
    map.low = Quot<T>(low) / map.divisor;
    map.range = Wide<T>(Quot<T>(high) / map.divisor) - Wide<T>(map.low);
    if (map.range != 0) map.scale = 255.0 / static_cast<double>(map.range);
    // Narrow sums map through a table of every sum the kernel can make.
    std::unique_ptr<unsigned char[]> lut;
    const int64_t lowest = -255 * j.plan.negative;
    if (narrow) {
        lut = Scratch<unsigned char>(255 * (j.plan.negative + j.plan.positive) + 1);
        if (!lut) return false;
        for (int64_t s = lowest; s <= 255 * j.plan.positive; ++s) lut[s - lowest] = map(static_cast<T>(s));
    }
    // Every sum is made: the bytes may land anywhere.
    stripes.Run([&](int, int64_t first, int64_t last) {
        for (int64_t y = first; y < last; ++y) {
            const T *acc = sums.get() + (y - j.half) * j.cols;
            unsigned char *out = TargetRow(j, y);
            if (narrow) {
                const unsigned char *t = lut.get() - lowest;
                for (int64_t i = 0; i < j.cols; ++i) out[i] = t[acc[i]];
            } else {
                for (int64_t i = 0; i < j.cols; ++i) out[i] = map(acc[i]);
            }
        }
    });
    return true;
}

// Runs the convolution of src into dst (src itself when in place). All
// memory is had before the first byte is written: false leaves dst as it was.
bool Run(const CPictra &src, CPictra &dst, const int *kernel, int size, int divisor, int mode) {
    Job j = MakeJob(src, dst, size, divisor, mode);
    if (j.rows <= 0 || j.cols <= 0) return true;
    // With an interior the kernel is no larger than the image, so its
    // weight sums stay far inside 64 bits.
    if (!MakePlan(kernel, size, divisor, mode, j.plan)) return false;
    switch (j.plan.accumulator) {
    case Accumulator::Int128: return Convolve<Int128>(j);
    case Accumulator::Int64: return Convolve<int64_t>(j);
    case Accumulator::Int32: return Convolve<int32_t>(j);
    default: return Convolve<int16_t>(j);
    }
}

}  // namespace

int CPictra::fnPIC_Convolution(int *kernel, int size, int divisor, int mode) {
    if (m_nLevels != 256 || !RowsWalkable(*this, 8)) return 1;
    if (divisor == 0) return 2;
    if (mode < 0 || mode > 2) return 3;
    // A negative size would put the window outside the image.
    if (size < 0 || (size > 0 && !kernel)) return 4;

    // m_nAlignedWidth is refreshed once the result is in place: a refusal
    // for memory changes nothing.
    if (IsPacked(*this)) {
        if (!Run(*this, *this, kernel, size, divisor, mode)) return 1;
    } else {
        CPictra result(*this);
        if (!result.m_pDIB || !Run(*this, result, kernel, size, divisor, mode)) return 1;
        AdoptBlock(*this, result);
    }
    RefreshAlignedWidth(*this);
    return 0;
}
