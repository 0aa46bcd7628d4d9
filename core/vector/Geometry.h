// The vector layer: Rotation's source offsets, the gathers of rotation and scaling, scaling's
// doubled bytes; VectorGeometry.cpp.
// Each entry point runs its dispatched kernel, or under PICTRA_NOVECTOR its
// scalar reference in namespace plain (see Dispatch.h).
#ifndef PICTRA_CORE_VECTOR_GEOMETRY_H
#define PICTRA_CORE_VECTOR_GEOMETRY_H

#include "core/vector/Dispatch.h"

#include <cstddef>
#include <cstdint>

namespace pictra {

// What the source offsets of one rotated row depend on besides the columns.
struct RotatedRow {
    double dys, dyc, halfW, halfH, dW, dH, lastRow, rowBytes, pixelBytes;
};

// The source offset of every result pixel of one row, or -1 outside the
// source: with v = (dxc[x] - dys) + halfW and w = halfH - (dyc + dxs[x]),
// each rounded to the nearest whole number (halves down), the pixel is
// inside when both lie in [0, dW) and [0, dH), and its offset is (lastRow -
// row) * rowBytes + column * pixelBytes, a whole number below 2^31.
PICTRA_VECTOR_DECLARE(void, SourceOffsets,
                      (const double *dxc, const double *dxs, int64_t n, const RotatedRow &r, int32_t *offsets))

// The gathers of rotation and scaling, scalar at every instruction set
// (gathers measured no faster): every offset is -1 or points inside in (at
// three bytes, for 24 bits); out overlaps neither in nor offsets.

// out[x] = in[offsets[x]], or 0 where the offset is -1, for x < n.
PICTRA_VECTOR_DECLARE(void, GatherBytes,
                      (const unsigned char *in, const int32_t *offsets, int64_t n, unsigned char *out))

// The three bytes at in + offsets[x] to out + 3 x, or three zeros where the
// offset is -1, for x < n.
PICTRA_VECTOR_DECLARE(void, GatherPixels24,
                      (const unsigned char *in, const int32_t *offsets, int64_t n, unsigned char *out))

// Scaling by 2: dst[2 i] = dst[2 i + 1] = src[i] for 2 i + 1 < n, and
// dst[n - 1] = src[n / 2] when n is odd.
PICTRA_VECTOR_DECLARE(void, DoubleBytes, (const unsigned char *src, unsigned char *dst, int64_t n))

}  // namespace pictra

#endif
