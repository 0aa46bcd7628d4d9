// The walk of a convolution over the interior rows of an 8-bit image, shared
// by fnPIC_Convolution and the catalogue's summed entries: the source rows
// under each window, and where each result row goes. Results of a packed
// image go straight back into its rows once no later window reads them.
#ifndef PICTRA_FILTERS_CONVOLUTION_DRIVER_H
#define PICTRA_FILTERS_CONVOLUTION_DRIVER_H

#include "core/Blocks.h"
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

inline const unsigned char *SourceRow(const Job &j, int64_t r) { return j.src->m_pBits + r * j.stride; }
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

// Runs over the interior rows, giving emit(r, rows, out) the source rows of
// output row r and where its bytes go; a result row lands in the target once
// no later window reads its source row.
template <class Emit>
bool EachRow(const Job &j, Emit emit) {
    const bool inPlace = j.src == j.dst;
    Pending pending;
    if (inPlace && !pending.Make(j)) return false;
    const int size = j.plan.kernel.size;
    auto rows = Scratch<const unsigned char *>(std::max(1, size), nullptr);
    if (!rows) return false;
    auto put = [&](int64_t r) {
        std::memcpy(TargetRow(j, r + j.half) + j.half, pending.Slot(r), size_t(j.cols));
    };
    for (int64_t r = 0; r < j.rows; ++r) {
        for (int k = 0; k < size; ++k) rows[k] = SourceRow(j, r + k);
        unsigned char *out = inPlace ? pending.Slot(r) : TargetRow(j, r + j.half) + j.half;
        emit(r, rows.get(), out);
        // Source row r is read by no later window: the result for it can land.
        if (inPlace && r >= j.half) put(r - j.half);
    }
    if (inPlace)
        for (int64_t r = std::max<int64_t>(0, j.rows - j.half); r < j.rows; ++r) put(r);
    return true;
}

}  // namespace convolution
}  // namespace pictra

#endif
