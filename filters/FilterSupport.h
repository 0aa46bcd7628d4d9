// Helpers shared by the filters: the row check of the catalogue, the
// convolution and emboss, and the catalogue's window ranks.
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

// The window ranks of the catalogue: the value of the given rank of each
// side x side window (the median), or the local maximum, which keeps a pixel
// only where it is the largest of its window and above a floor.
enum class RankKind { Median3, Median5, LocalMaximum };

constexpr int SideOf(RankKind kind) { return kind == RankKind::Median5 ? 5 : 3; }

// Ranks every interior window of an 8-bit image in place; the border band
// keeps its values. False (image untouched, m_nAlignedWidth too) when memory
// runs out; the caller refreshes the member on success.
bool RankWindows(CPictra &img, RankKind kind);

}  // namespace pictra

#endif
