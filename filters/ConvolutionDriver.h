// The walk of a convolution over the interior rows of an 8-bit image, shared
// by fnPIC_Convolution and the catalogue's summed entries: the source rows
// under each window, and where each result row goes. Results of a packed
// image go straight back into its rows once no later window reads them.
// The interior rows may be split into stripes run at once; see Stripes.
#ifndef PICTRA_FILTERS_CONVOLUTION_DRIVER_H
#define PICTRA_FILTERS_CONVOLUTION_DRIVER_H

#include "core/Blocks.h"
#include "core/Parallel.h"
#include "core/Rows.h"
#include "filters/KernelPlan.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace pictra {
namespace convolution {

struct Job {
    const CPictra *src;
    CPictra *dst;  // may be src itself
    int64_t stride, width, height;
    int64_t rows, cols;  // the interior
    int half, divisor, mode;
    Plan plan;
    // Where each source row is read: null for the image itself, else a
    // table of every row (see Stripes).
    const unsigned char *const *from = nullptr;
};

// The sizes of a convolution of src into dst with a size x size kernel;
// the plan is still to be made.
inline Job MakeJob(const CPictra &src, CPictra &dst, int size, int divisor, int mode) {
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
    return j;
}

inline const unsigned char *SourceRow(const Job &j, int64_t r) {
    return j.from ? j.from[r] : j.src->m_pBits + r * j.stride;
}
inline unsigned char *TargetRow(const Job &j, int64_t r) { return j.dst->m_pBits + r * j.stride; }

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

// The interior rows split for threads. In place, a stripe writes the rows
// [first + half, last + half) and reads [first, last + size - 1): the rows
// next to each boundary b between stripes, [b, b + size - 1), are read by
// one stripe and written by the other. They are copied before the split and
// read from the copies, as they were, by both; within a stripe the walk is
// the one-thread walk. Each stripe then gives the bytes one thread gives.
struct Stripes {
    int count = 1;
    SharedRows shared;

    // The stripes of j; workPerRow about the operations of one output row.
    // False when the memory cannot be had (j unchanged).
    bool Make(Job &j, int64_t workPerRow) {
        count = StripesFor(j.rows, workPerRow);
        if (count <= 1 || j.src != j.dst) return true;
        // Output row r lands in image row r + half and reads rows r .. r + size - 1.
        const int64_t h = j.half;
        if (!shared.Make(
                j.height, count, h, j.plan.kernel.size - 1 - h, size_t(j.width), j.src->m_pBits, j.stride,
                [&](int s) { return Begin(j, s) + h; }))
            return false;
        j.from = shared.table.get();
        return true;
    }
    int64_t Begin(const Job &j, int s) const { return StripeBegin(j.rows, count, s); }
    template <class Body>
    void Run(const Job &j, Body body) const {
        ForStripes(count, [&](int s) { body(s, Begin(j, s), Begin(j, s + 1)); });
    }
};

// Runs over the interior rows, giving emit(s, r, rows, out) the stripe
// (0 .. stripes.count - 1, for its scratch), the source rows of output row r
// and where its bytes go; a result row lands in the target once no later
// window of its stripe reads its source row.
template <class Emit>
bool EachRow(Job j, const Stripes &stripes, Emit emit) {
    const bool inPlace = j.src == j.dst;
    const int size = j.plan.kernel.size, count = stripes.count;
    PerStripe<Pending> pending;
    if (!pending.Make(count)) return false;
    auto rows = Scratch<const unsigned char *>(int64_t(std::max(1, size)) * count, nullptr);
    if (!rows) return false;
    for (int s = 0; s < count; ++s)
        if (inPlace && !pending[s].Make(j)) return false;
    stripes.Run(j, [&](int s, int64_t first, int64_t last) {
        Pending &p = pending[s];
        const unsigned char **window = rows.get() + int64_t(std::max(1, size)) * s;
        auto put = [&](int64_t r) {
            std::memcpy(TargetRow(j, r + j.half) + j.half, p.Slot(r), size_t(j.cols));
        };
        for (int64_t r = first; r < last; ++r) {
            for (int k = 0; k < size; ++k) window[k] = SourceRow(j, r + k);
            unsigned char *out = inPlace ? p.Slot(r) : TargetRow(j, r + j.half) + j.half;
            emit(s, r, window, out);
            // Source row r is read by no later window: the result for it can land.
            if (inPlace && r >= first + j.half) put(r - j.half);
        }
        if (inPlace)
            for (int64_t r = std::max<int64_t>(first, last - j.half); r < last; ++r) put(r);
    });
    return true;
}

// The same on one thread.
template <class Emit>
bool EachRow(const Job &j, Emit emit) {
    return EachRow(j, Stripes{}, [&](int, int64_t r, const unsigned char *const *rows, unsigned char *out) {
        emit(r, rows, out);
    });
}

}  // namespace convolution
}  // namespace pictra

#endif
