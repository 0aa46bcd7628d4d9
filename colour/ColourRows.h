// Row walking shared by the colour operations. Reading and writing a pixel
// here gives exactly what fnPIC_GetPixel and fnPIC_SetPixel give (a write
// touches only the pixel's own bits), so loops over the stored rows keep the
// results of the per-pixel accessors without their per-call checks.
#ifndef PICTRA_COLOUR_ROWS_H
#define PICTRA_COLOUR_ROWS_H

#include "PictraInternal.h"

#include <cstddef>
#include <cstdint>

namespace pictra {
namespace colour {

template <int Bits>
inline unsigned ReadPixel(const unsigned char *row, int x) {
    if constexpr (Bits == 1) {
        return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    } else if constexpr (Bits == 4) {
        return (x & 1) ? (row[x >> 1] & 15u) : (row[x >> 1] >> 4);
    } else if constexpr (Bits == 8) {
        return row[x];
    } else {
        const unsigned char *p = row + 3 * static_cast<size_t>(x);
        return p[0] | (unsigned(p[1]) << 8) | (unsigned(p[2]) << 16);
    }
}

template <int Bits>
inline void WritePixel(unsigned char *row, int x, unsigned value) {
    if constexpr (Bits == 1) {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (x & 7));
        if (value)
            row[x >> 3] |= mask;
        else
            row[x >> 3] &= static_cast<unsigned char>(~mask);
    } else if constexpr (Bits == 4) {
        unsigned char &b = row[x >> 1];
        if (x & 1)
            b = static_cast<unsigned char>((b & 0xF0) | (value & 15));
        else
            b = static_cast<unsigned char>((b & 0x0F) | ((value & 15) << 4));
    } else if constexpr (Bits == 8) {
        row[x] = static_cast<unsigned char>(value);
    } else {
        unsigned char *p = row + 3 * static_cast<size_t>(x);
        p[0] = static_cast<unsigned char>(value);
        p[1] = static_cast<unsigned char>(value >> 8);
        p[2] = static_cast<unsigned char>(value >> 16);
    }
}

inline unsigned char *StoredRow(CPictra &img, int storageRow) {
    const size_t stride = static_cast<size_t>(AlignedWidth64(img.m_pBIH->biWidth, img.m_pBIH->biBitCount));
    return img.m_pBits + static_cast<size_t>(storageRow) * stride;
}

// dst(x, y) = fn(src(x, y)) for every pixel; both images have the same size.
// The pixels are independent of each other, so the visiting order (stored
// rows, bottom first) does not show in the result.
template <int SrcBits, int DstBits, class Fn>
void MapPixels(CPictra &src, CPictra &dst, Fn fn) {
    const int w = src.m_pBIH->biWidth, h = src.m_pBIH->biHeight;
    for (int r = 0; r < h; ++r) {
        const unsigned char *in = StoredRow(src, r);
        unsigned char *out = StoredRow(dst, r);
        int x = 0;
        if constexpr (DstBits == 1) {
            // Whole bytes at once; all eight of their bits are pixels.
            for (; x + 8 <= w; x += 8) {
                unsigned byte = 0;
                for (int i = 0; i < 8; ++i) byte = (byte << 1) | (fn(ReadPixel<SrcBits>(in, x + i)) ? 1u : 0u);
                out[x >> 3] = static_cast<unsigned char>(byte);
            }
        }
        for (; x < w; ++x) WritePixel<DstBits>(out, x, fn(ReadPixel<SrcBits>(in, x)));
    }
}

// Calls MapPixels with the source depth as a constant; bits is 1, 4, 8 or 24.
template <int DstBits, class Fn>
void MapPixelsFrom(int bits, CPictra &src, CPictra &dst, Fn fn) {
    switch (bits) {
    case 1: MapPixels<1, DstBits>(src, dst, fn); break;
    case 4: MapPixels<4, DstBits>(src, dst, fn); break;
    case 8: MapPixels<8, DstBits>(src, dst, fn); break;
    default: MapPixels<24, DstBits>(src, dst, fn); break;
    }
}

// The colour of a palette index as fnPIC_GetRGBPixel reads it: an index
// with no entry in a short palette is black.
inline RGBQUAD PaletteColour(const CPictra &img, unsigned index) {
    if (static_cast<int64_t>(index) < PaletteCount(*img.m_pBIH)) return img.m_pPalette[index];
    return RGBQUAD{0, 0, 0, 0};
}

inline unsigned Packed(const RGBQUAD &c) {
    return c.rgbBlue | (unsigned(c.rgbGreen) << 8) | (unsigned(c.rgbRed) << 16);
}

}  // namespace colour
}  // namespace pictra

#endif
