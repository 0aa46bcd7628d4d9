// Helpers shared by the convolution, the filter catalogue and emboss.
#ifndef PICTRA_FILTER_SUPPORT_H
#define PICTRA_FILTER_SUPPORT_H

#include "core/Blocks.h"
#include "core/Rows.h"

#include <cstddef>
#include <cstdint>

namespace pictra {

// True when the image has a block of the given bit count whose pixel array
// holds every stored row, so that rows can be walked directly.
inline bool RowsWalkable(const CPictra &img, int bitCount) {
    if (!img.m_pBIH || !img.m_pBits || img.m_pBIH->biBitCount != bitCount) return false;
    const int64_t w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight;
    if (w < 1 || h < 1) return false;
    return AlignedWidth64(w, bitCount) * h <= int64_t(img.m_pBIH->biSizeImage);
}

// The two convolutions of a summed catalogue entry (27, 30, 33) and their
// addition in one pass, for the cases it covers (see Convolution.cpp).
bool AddedConvolutions(CPictra &img, const int *first, const int *second, int size, int mode);

}  // namespace pictra

#endif
