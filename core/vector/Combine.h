// The vector layer: Arithmetic, logic and the count of differing pixels between rows of
// bytes; VectorCombine.cpp.
// Each entry point runs its dispatched kernel, or under PICTRA_NOVECTOR its
// scalar reference in namespace plain (see Dispatch.h).
#ifndef PICTRA_CORE_VECTOR_COMBINE_H
#define PICTRA_CORE_VECTOR_COMBINE_H

#include "core/vector/Dispatch.h"

#include <cstddef>
#include <cstdint>

namespace pictra {

// Rows of bytes: a is changed, b is read and may be a itself.

// a[i] = the low byte of op(a[i], b[i]) for i < n, op by operation: 0 min(a
// + b, top), 1 max(a - b, 0), 2 min(a b, top), 3 (a + b) / 2 rounded down,
// 4 max(a, b), 5 min(a, b), in unsigned 32-bit arithmetic.
PICTRA_VECTOR_DECLARE(void, CombineBytes,
                      (unsigned char *a, const unsigned char *b, int64_t n, int operation, uint32_t top))

// The same for n 24-bit pixels, each the number blue + 256 green + 65536 red
// (a sum carries across the channels), its low three bytes kept; except
// that the average (operation 3) halves each channel, rounding down, then
// adds.
PICTRA_VECTOR_DECLARE(void, CombinePixels24,
                      (unsigned char *a, const unsigned char *b, int64_t n, int operation, uint32_t top))

// a[i] = the low byte of one - a, a & b, a | b, a ^ b, one - (a & b) or one -
// (a | b) by operation 0 ... 5, for i < n (one is 1 for pixels of a byte,
// 255 for bytes of eight 1-bit pixels).
PICTRA_VECTOR_DECLARE(void, LogicBytes,
                      (unsigned char *a, const unsigned char *b, int64_t n, int operation, unsigned char one))

// How many i < n have a[i] != b[i].
PICTRA_VECTOR_DECLARE(int64_t, CountDifferent, (const unsigned char *a, const unsigned char *b, int64_t n))

namespace plain {

// The rule of the arithmetic on two values, in unsigned 32-bit arithmetic
// (see CombineBytes); channels: the average of 24-bit pixels, which halves
// each channel on its own. Also the rule at 1 and 4 bits.
inline uint32_t Combined(int operation, uint32_t x, uint32_t y, uint32_t top, bool channels) {
    switch (operation) {
    case 0: return x + y < top ? x + y : top;
    case 1: return x >= y ? x - y : 0;
    case 2: return x * y < top ? x * y : top;
    case 3: return channels ? ((x >> 1) & 0x7F7F7Fu) + ((y >> 1) & 0x7F7F7Fu) : (x + y) >> 1;
    case 4: return x < y ? y : x;
    default: return x < y ? x : y;
    }
}

// The rule of the logic on two values (see LogicBytes); its low bits are the
// result at every depth.
inline uint32_t Logic(int operation, uint32_t x, uint32_t y, uint32_t one) {
    switch (operation) {
    case 0: return one - x;
    case 1: return x & y;
    case 2: return x | y;
    case 3: return x ^ y;
    case 4: return one - (x & y);
    default: return one - (x | y);
    }
}

}  // namespace plain

}  // namespace pictra

#endif
