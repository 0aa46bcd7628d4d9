// Direct access to the stored rows for loops that visit every pixel: the
// same values and the same writes as fnPIC_GetPixel and fnPIC_SetPixel,
// without their per-call checks. Callers have checked the bit count.
#ifndef PICTRA_COMBINE_PIXEL_ROWS_H
#define PICTRA_COMBINE_PIXEL_ROWS_H

#include "PictraInternal.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace pictra {

inline size_t RowStride(const CPictra &img) {
    return static_cast<size_t>(AlignedWidth64(img.m_pBIH->biWidth, img.m_pBIH->biBitCount));
}

// Row y counted from the top of the picture (storage is bottom-up).
inline unsigned char *PictureRow(const CPictra &img, int y) {
    return img.m_pBits + static_cast<size_t>(img.m_pBIH->biHeight - 1 - y) * RowStride(img);
}

// The pixel accessors store the aligned width on every call; loops that
// stand in for them do the same.
inline void TouchAlignedWidth(CPictra &img) { img.m_nAlignedWidth = static_cast<int>(RowStride(img)); }

// Gives dst the block of src, a packed copy made by the assignment, exactly
// as `dst = src` would, but without copying it once more; src gets dst's old
// block and frees it when it goes.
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

// True when the block is laid out as the assignment lays out a copy: the
// header, right after it the palette (biClrUsed entries, else one per level),
// then the rows. Writing such an image in place leaves exactly what building
// the result in a copy and assigning it would leave.
inline bool IsPacked(const CPictra &img) {
    if (!img.m_pDIB || !img.m_pBIH || !img.m_pBits) return false;
    const unsigned char *block = img.m_pDIB;
    if (reinterpret_cast<const unsigned char *>(img.m_pBIH) != block ||
        reinterpret_cast<const unsigned char *>(img.m_pBI) != block)
        return false;
    const bool palette = img.m_nLevels <= 256 && img.m_pPalette;
    const int64_t n = img.m_pBIH->biClrUsed ? int64_t(img.m_pBIH->biClrUsed) : int64_t(img.m_nLevels);
    if (palette && reinterpret_cast<const unsigned char *>(img.m_pPalette) != block + 40) return false;
    return img.m_pBits == block + 40 + (palette ? 4 * n : 0);
}

// Applies fn to the bytes holding the first `pixels` pixels of a 1-bit row;
// bits past the last pixel (the rest of its byte, the padding) keep their value.
template <class Fn>
inline void ForEachBitByte(unsigned char *dst, const unsigned char *src, int pixels, Fn fn) {
    const int full = pixels >> 3;
    for (int i = 0; i < full; ++i) dst[i] = static_cast<unsigned char>(fn(dst[i], src[i]));
    if (const int rest = pixels & 7) {
        const unsigned char keep = static_cast<unsigned char>(0xFFu >> rest);
        const unsigned char r = static_cast<unsigned char>(fn(dst[full], src[full]));
        dst[full] = static_cast<unsigned char>((r & ~keep) | (dst[full] & keep));
    }
}

}  // namespace pictra

#endif
