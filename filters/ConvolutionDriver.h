// A convolution of the interior rows of an 8-bit image, shared by
// fnPIC_Convolution and the catalogue's summed entries: its sizes, and the
// row engine's plan for them. Output row y (the interior rows [half,
// height - half)) lands in image row y and reads rows [y - half, y - half +
// size); results of a packed image go back into its own rows.
#ifndef PICTRA_FILTERS_CONVOLUTION_DRIVER_H
#define PICTRA_FILTERS_CONVOLUTION_DRIVER_H

#include "core/Rows.h"
#include "filters/KernelPlan.h"
#include "filters/RowEngine.h"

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

// The stripes of j's interior rows; workPerRow about the operations of one
// output row. False when the memory cannot be had (nothing written).
inline bool MakeStripes(const Job &j, rows::StripePlan &stripes, int64_t workPerRow) {
    const rows::Source source{j.src->m_pBits, j.stride, j.height, size_t(j.width)};
    return stripes.Make(source, j.half, j.half + j.rows, j.half, int64_t(j.plan.kernel.size) - 1 - j.half,
                        j.src == j.dst, workPerRow);
}

// Where the bytes of output row y go: the interior columns of row y of dst.
inline rows::Target TargetOf(const Job &j) { return {j.dst->m_pBits, j.stride, j.half, size_t(j.cols)}; }
inline unsigned char *TargetRow(const Job &j, int64_t y) { return TargetOf(j).Row(y); }

// emit(s, y, rows, out) for every output row: rows[k] is the source row
// under kernel row k, out where its bytes go (see rows::EachRow).
template <class Emit>
bool EachRow(const Job &j, const rows::StripePlan &stripes, Emit emit) {
    rows::Arena arena;
    return rows::EachRow(stripes, arena, 2048, TargetOf(j), emit);
}

}  // namespace convolution
}  // namespace pictra

#endif
