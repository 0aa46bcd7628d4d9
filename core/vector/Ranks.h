// The vector layer: Window ranks: sorted columns, medians, local maxima; VectorRanks.cpp.
// Each entry point runs its dispatched kernel, or under PICTRA_NOVECTOR its
// scalar reference in namespace plain (see Dispatch.h).
#ifndef PICTRA_CORE_VECTOR_RANKS_H
#define PICTRA_CORE_VECTOR_RANKS_H

#include "core/vector/Dispatch.h"

#include <cstddef>
#include <cstdint>

namespace pictra {

// Sorted columns: plane k, at planes + k * stride, holds at column c the k-th
// smallest of rows[0 .. side - 1][c], for c < width; side is 3 or 5.
PICTRA_VECTOR_DECLARE(void, SortColumns,
                      (const unsigned char *const *rows, int side, unsigned char *planes, int64_t stride,
                       int64_t width))

// From the side sorted planes of SortColumns: out[x] = the median of the
// side x side window whose leftmost column is x, for x <= width - side. out
// is none of the planes.
PICTRA_VECTOR_DECLARE(void, MedianWindows,
                      (const unsigned char *planes, int side, int64_t stride, int64_t width, unsigned char *out))

// out[x] = v = rows[1][x + 1] where v is the largest of the 3 x 3 window
// whose leftmost column is x and above floor, else 0, for x <= width - 3;
// columns is width bytes of scratch. out is none of the rows.
PICTRA_VECTOR_DECLARE(void, LocalMaxima,
                      (const unsigned char *const *rows, int64_t width, unsigned char floor, unsigned char *columns,
                       unsigned char *out))

}  // namespace pictra

#endif
