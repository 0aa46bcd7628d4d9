// The vector layer: Grey levels of 24-bit pixels; VectorGrey.cpp.
// Each entry point runs its dispatched kernel, or under PICTRA_NOVECTOR its
// scalar reference in namespace plain (see Dispatch.h).
#ifndef PICTRA_CORE_VECTOR_GREY_H
#define PICTRA_CORE_VECTOR_GREY_H

#include "core/vector/Dispatch.h"

#include <cstddef>
#include <cstdint>

namespace pictra {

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

namespace plain {

// References without an entry point of their own.
void GreyPixels(unsigned char *row, int from, int width, const GreyWeights &w);

}  // namespace plain

}  // namespace pictra

#endif
