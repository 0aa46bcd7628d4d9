// The vector layer: Byte rows: tables, threshold, reversal, exchange, saturated addition,
// histogram counting; VectorBytes.cpp.
// Each entry point runs its dispatched kernel, or under PICTRA_NOVECTOR its
// scalar reference in namespace plain (see Dispatch.h).
#ifndef PICTRA_CORE_VECTOR_BYTES_H
#define PICTRA_CORE_VECTOR_BYTES_H

#include "core/vector/Dispatch.h"

#include <cstddef>
#include <cstdint>

namespace pictra {

// Min and max of two bytes, for the plain loops around the kernels.
inline unsigned char Min(unsigned char a, unsigned char b) { return a < b ? a : b; }
inline unsigned char Max(unsigned char a, unsigned char b) { return a < b ? b : a; }

// Byte tables: row[i] = table[row[i]] for i < n.
PICTRA_VECTOR_DECLARE(void, MapRow, (unsigned char *row, int64_t n, const unsigned char *table))

// row[i] = row[i] < threshold ? below : atOrAbove for i < n.
PICTRA_VECTOR_DECLARE(void, ThresholdRow,
                      (unsigned char *row, int64_t n, unsigned char threshold, unsigned char below,
                       unsigned char atOrAbove))

// The n bytes of row in reverse order, in place.
PICTRA_VECTOR_DECLARE(void, ReverseRow, (unsigned char *row, int64_t n))

// Exchanges a[i] and b[i] for i < n (rows that do not overlap).
PICTRA_VECTOR_DECLARE(void, SwapRows, (unsigned char *a, unsigned char *b, int64_t n))

// a[i] = min(255, a[i] + b[i]) for i < n.
PICTRA_VECTOR_DECLARE(void, AddSaturated, (unsigned char *a, const unsigned char *b, int64_t n))

// Adds the n bytes of row to two tables of counts: byte x to counts[x & 1].
// Scalar code at every instruction set (table updates do not vectorise),
// written out so that -O2 builds run it as -O3 ones do.
void CountBytes(const unsigned char *row, int64_t n, uint32_t counts[2][256]);

}  // namespace pictra

#endif
