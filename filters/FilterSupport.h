// Helpers shared by the convolution, the filter catalogue and emboss.
#ifndef PICTRA_FILTER_SUPPORT_H
#define PICTRA_FILTER_SUPPORT_H

#include "PictraInternal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace pictra {

// True when the image has a block of the given bit count whose pixel array
// holds every stored row, so that rows can be walked directly.
inline bool RowsWalkable(const CPictra &img, int bitCount) {
    if (!img.m_pBIH || !img.m_pBits || img.m_pBIH->biBitCount != bitCount) return false;
    const int64_t w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight;
    if (w < 1 || h < 1) return false;
    return AlignedWidth64(w, bitCount) * h <= int64_t(img.m_pBIH->biSizeImage);
}

// Gives dst the block of src (a packed copy made from dst), as the
// assignment would, without copying the pixels once more; src takes dst's
// old block and frees it when it goes.
inline void AdoptBlock(CPictra &dst, CPictra &src) {
    std::swap(dst.m_pDIB, src.m_pDIB);
    std::swap(dst.m_pBIH, src.m_pBIH);
    std::swap(dst.m_pBI, src.m_pBI);
    std::swap(dst.m_pPalette, src.m_pPalette);
    std::swap(dst.m_pBits, src.m_pBits);
    std::swap(dst.m_nAlignedWidth, src.m_nAlignedWidth);
    std::swap(dst.m_nLevels, src.m_nLevels);
    dst.m_strFileName = src.m_strFileName;
}

// Scratch arrays that report a failed allocation instead of throwing.
template <class T>
std::unique_ptr<T[]> Scratch(int64_t count) {
    if (count < 0 || uint64_t(count) > SIZE_MAX / sizeof(T)) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<size_t>(count ? count : 1)]);
}

}  // namespace pictra

#endif
