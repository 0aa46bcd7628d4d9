// Direct access to the stored rows for loops that visit every pixel: the
// same values and the same writes as fnPIC_GetPixel and fnPIC_SetPixel
// (a write touches only the pixel's own bits), without their per-call
// checks. Callers have checked the bit count.
#ifndef PICTRA_CORE_ROWS_H
#define PICTRA_CORE_ROWS_H

#include "core/Layout.h"

#include <cstddef>
#include <cstdint>

namespace pictra {

// ---- one pixel value ---------------------------------------------------------------

// The value fnPIC_GetPixel gives for column x of a row of the given depth;
// any depth but 1, 4 and 8 reads as 24 bits.
template <int Bits>
inline uint32_t ReadPixel(const unsigned char *row, int x) {
    if constexpr (Bits == 1) {
        return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    } else if constexpr (Bits == 4) {
        return (x & 1) ? (row[x >> 1] & 15u) : (row[x >> 1] >> 4);
    } else if constexpr (Bits == 8) {
        return row[x];
    } else {
        const unsigned char *p = row + 3 * static_cast<size_t>(x);
        return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    }
}

// Stores a value as fnPIC_SetPixel does: 1 bit set when nonzero, the low
// 4 or 8 bits, the low 24 bits as blue, green, red.
template <int Bits>
inline void WritePixel(unsigned char *row, int x, uint32_t value) {
    if constexpr (Bits == 1) {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (x & 7));
        row[x >> 3] = value ? static_cast<unsigned char>(row[x >> 3] | mask)
                            : static_cast<unsigned char>(row[x >> 3] & ~mask);
    } else if constexpr (Bits == 4) {
        unsigned char &b = row[x >> 1];
        b = (x & 1) ? static_cast<unsigned char>((b & 0xF0) | (value & 15))
                    : static_cast<unsigned char>((b & 0x0F) | ((value & 15) << 4));
    } else if constexpr (Bits == 8) {
        row[x] = static_cast<unsigned char>(value);
    } else {
        unsigned char *p = row + 3 * static_cast<size_t>(x);
        p[0] = static_cast<unsigned char>(value);
        p[1] = static_cast<unsigned char>(value >> 8);
        p[2] = static_cast<unsigned char>(value >> 16);
    }
}

// The same with the depth known only at run time.
inline uint32_t ReadValue(const unsigned char *row, int x, int bits) {
    switch (bits) {
    case 1: return ReadPixel<1>(row, x);
    case 4: return ReadPixel<4>(row, x);
    case 8: return ReadPixel<8>(row, x);
    default: return ReadPixel<24>(row, x);
    }
}

inline void WriteValue(unsigned char *row, int x, int bits, uint32_t value) {
    switch (bits) {
    case 1: WritePixel<1>(row, x, value); break;
    case 4: WritePixel<4>(row, x, value); break;
    case 8: WritePixel<8>(row, x, value); break;
    default: WritePixel<24>(row, x, value); break;
    }
}

// A 24-bit colour as one pixel value.
inline uint32_t PackedColour(const RGBQUAD &c) {
    return c.rgbBlue | (uint32_t(c.rgbGreen) << 8) | (uint32_t(c.rgbRed) << 16);
}

// The colour of a palette index as fnPIC_GetRGBPixel reads it: an index
// with no entry in a short palette is black.
inline RGBQUAD PaletteColour(const CPictra &img, uint32_t index) {
    if (static_cast<int64_t>(index) < PaletteCount(*img.m_pBIH)) return img.m_pPalette[index];
    return RGBQUAD{0, 0, 0, 0};
}

// ---- rows ----------------------------------------------------------------------------

inline size_t RowStride(const CPictra &img) {
    return static_cast<size_t>(AlignedWidth64(img.m_pBIH->biWidth, img.m_pBIH->biBitCount));
}

// Storage row r, counted from the bottom of the picture as the rows are stored.
inline unsigned char *StorageRow(const CPictra &img, int64_t r) {
    return img.m_pBits + static_cast<size_t>(r) * RowStride(img);
}

// Row y counted from the top of the picture.
inline unsigned char *PictureRow(const CPictra &img, int64_t y) {
    return StorageRow(img, img.m_pBIH->biHeight - 1 - y);
}

// The pixel accessors store the aligned width on every call; loops that
// stand in for them leave the member as the accessors would have.
inline void RefreshAlignedWidth(CPictra &img) { img.m_nAlignedWidth = static_cast<int>(RowStride(img)); }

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
