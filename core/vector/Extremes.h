// The vector layer: Grey morphology rows; VectorExtremes.cpp.
// Each entry point runs its dispatched kernel, or under PICTRA_NOVECTOR its
// scalar reference in namespace plain (see Dispatch.h).
#ifndef PICTRA_CORE_VECTOR_EXTREMES_H
#define PICTRA_CORE_VECTOR_EXTREMES_H

#include "core/vector/Dispatch.h"

#include <cstddef>
#include <cstdint>

namespace pictra {

// Grey morphology: acc[i] = max(acc[i], min(255, src[i] + s)) when
// dilating, min(acc[i], max(0, src[i] - s)) when eroding, for i < n.
PICTRA_VECTOR_DECLARE(void, FoldRow,
                      (unsigned char *acc, const unsigned char *src, int64_t n, unsigned char s, bool dilate))

// out[x] = the maximum (dilating) or minimum of rows[t][x] over t < taps, for
// x < n; when finish is set, then max(first, min(255, m + s)) or min(first,
// max(0, m - s)). out is none of the rows.
PICTRA_VECTOR_DECLARE(void, RowExtremes,
                      (unsigned char *out, const unsigned char *const *rows, int taps, int64_t n, bool dilate,
                       bool finish, unsigned char first, unsigned char s))

}  // namespace pictra

#endif
