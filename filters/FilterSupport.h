// Helpers shared by the convolution, the filter catalogue and emboss (with
// the row access of combine/PixelRows.h).
#ifndef PICTRA_FILTER_SUPPORT_H
#define PICTRA_FILTER_SUPPORT_H

#include "combine/PixelRows.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pictra {

// True when the image has a block of the given bit count whose pixel array
// holds every stored row, so that rows can be walked directly.
inline bool RowsWalkable(const CPictra &img, int bitCount) {
    if (!img.m_pBIH || !img.m_pBits || img.m_pBIH->biBitCount != bitCount) return false;
    const int64_t w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight;
    if (w < 1 || h < 1) return false;
    return AlignedWidth64(w, bitCount) * h <= int64_t(img.m_pBIH->biSizeImage);
}

// Scratch arrays that report a failed allocation instead of throwing.
template <class T>
std::unique_ptr<T[]> Scratch(int64_t count) {
    return NewArray<T>(count);
}

// The two convolutions of a summed catalogue entry (27, 30, 33) and their
// addition in one pass, for the cases it covers (see Convolution.cpp).
bool AddedConvolutions(CPictra &img, const int *first, const int *second, int size, int mode);

}  // namespace pictra

#endif
