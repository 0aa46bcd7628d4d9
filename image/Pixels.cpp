// Single pixels, the palette and the grey test.
#include "core/Rows.h"

#include <cstring>

using namespace pictra;

// Gives 0 for an object without a block, so the pixel members that ask here first can read m_pBIH
// afterwards without a test of their own.
int CPictra::fnPIC_IsInside(int x, int y) {
    if (!m_pBIH) return 0;
    return (y >= 0 && y < m_pBIH->biHeight && x >= 0 && x < m_pBIH->biWidth) ? 1 : 0;
}

// The refusal codes 1 and 2 share the return value with pixel data: a result of 1 may be a refusal
// or a pixel of value 1. A caller that must tell them apart checks position and depth first, as
// fnPIC_GetRGBPixel does.
unsigned int CPictra::fnPIC_GetPixel(int x, int y) {
    if (!fnPIC_IsInside(x, y)) return 1;
    const int bits = m_pBIH->biBitCount;
    if (!IsPixelDepth(bits)) return 2;
    RefreshAlignedWidth(*this);
    return ReadValue(PictureRow(*this, y), x, bits);
}

int CPictra::fnPIC_SetPixel(int x, int y, unsigned int value) {
    if (!fnPIC_IsInside(x, y)) return 1;
    const int bits = m_pBIH->biBitCount;
    if (!IsPixelDepth(bits)) return 2;
    RefreshAlignedWidth(*this);
    WriteValue(PictureRow(*this, y), x, bits, value);
    return 0;
}

int CPictra::fnPIC_GetRGBPixel(int x, int y, RGBQUAD *colour) {
    if (!fnPIC_IsInside(x, y)) return 1;
    const int bits = m_pBIH->biBitCount;
    if (!IsPixelDepth(bits)) return 2;
    if (!colour) return 3;
    // Position and depth have passed by now, so v is a pixel value and not a code. For 24 bits, v
    // = 0x0A141E splits into blue 30, green 20, red 10.
    unsigned int v = fnPIC_GetPixel(x, y);
    if (bits == 24) {
        colour->rgbBlue = static_cast<BYTE>(v);
        colour->rgbGreen = static_cast<BYTE>(v >> 8);
        colour->rgbRed = static_cast<BYTE>(v >> 16);
        colour->rgbReserved = 0;
    } else {
        *colour = PaletteColour(*this, v);
    }
    return 0;
}

// At 24 bits the pixel itself is written. At 8 bits the pixel keeps its index and the palette
// entry behind it is replaced, so other pixels with that index change colour too.
int CPictra::fnPIC_SetRGBPixel(int x, int y, RGBQUAD colour) {
    if (!fnPIC_IsInside(x, y)) return 1;
    const int bits = m_pBIH->biBitCount;
    if (bits != 8 && bits != 24) return 2;
    if (bits == 24) {
        return fnPIC_SetPixel(x, y, PackedColour(colour));
    }
    // Read as the accessor reads it, but the member is refreshed only once
    // the call cannot be refused.
    const unsigned int index = ReadValue(PictureRow(*this, y), x, bits);
    // With biClrUsed 16 and a pixel of index 20 the store below would land beyond the palette's
    // entries, so the call is refused before anything is written.
    if (index >= PaletteCount(*m_pBIH)) return 3;
    RefreshAlignedWidth(*this);
    m_pPalette[index] = colour;
    return 0;
}

int CPictra::fnPIC_Initialize(unsigned int value) {
    if (!m_pBIH || !IsPixelDepth(m_pBIH->biBitCount)) return 1;
    const int w = m_pBIH->biWidth, h = m_pBIH->biHeight, bits = m_pBIH->biBitCount;
    RefreshAlignedWidth(*this);
    // Fill one row as SetPixel would, then copy it; padding bytes stay as they were.
    unsigned char *first = m_pBits;
    for (int x = 0; x < w; ++x) WriteValue(first, x, bits, value);
    // Bytes of the row that hold pixels; the rest is padding.
    const size_t used = static_cast<size_t>(AlignedWidth64(w, bits));
    // Pixel bits rounded up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2 bytes in a
    // row of 4.
    const size_t pixelBytes = static_cast<size_t>((int64_t(w) * bits + 7) / 8);
    for (int r = 1; r < h; ++r) {
        unsigned char *row = m_pBits + static_cast<size_t>(r) * used;
        // A last byte shared with padding bits keeps its padding bits.
        if (pixelBytes > 0) {
            std::memcpy(row, first, pixelBytes - 1);
            // Unused low bits of the last pixel byte. 10 pixels of 1 bit leave 16 - 10 = 6, so
            // keep is 0x3F: the top two bits come from the first row, the low six stay. At 8 and
            // 24 bits spare and keep are 0 and the byte is copied whole.
            const int spare = static_cast<int>(pixelBytes * 8 - int64_t(w) * bits);
            const unsigned char keep = static_cast<unsigned char>((1u << spare) - 1u);
            row[pixelBytes - 1] = static_cast<unsigned char>((first[pixelBytes - 1] & ~keep) | (row[pixelBytes - 1] & keep));
        }
    }
    return 0;
}

int CPictra::fnPIC_GetPalette(RGBQUAD *dst) {
    if (!m_pBIH) return 1;
    const int bits = m_pBIH->biBitCount;
    if (bits != 1 && bits != 4 && bits != 8) return 1;
    if (!dst) return 2;
    // The caller's buffer must hold fnPIC_GetPaletteSize() bytes: 1024 for an 8-bit picture whose
    // biClrUsed is 0, fewer for a short palette.
    std::memcpy(dst, m_pPalette, 4 * static_cast<size_t>(PaletteCount(*m_pBIH)));
    return 0;
}

int CPictra::fnPIC_SetPalette(const RGBQUAD *src) {
    if (!m_pBIH) return 1;
    const int bits = m_pBIH->biBitCount;
    if (bits != 1 && bits != 4 && bits != 8) return 1;
    if (!src) return 2;
    // Reads as many entries as the picture has now; biClrUsed is not changed, so src cannot
    // lengthen or shorten the palette.
    std::memcpy(m_pPalette, src, 4 * static_cast<size_t>(PaletteCount(*m_pBIH)));
    return 0;
}

int CPictra::fnPIC_GetPaletteSize() {
    if (!m_pBIH) return -1;
    const int bits = m_pBIH->biBitCount;
    if (bits != 1 && bits != 4 && bits != 8) return -1;
    // The size is in bytes, not entries: a 4-bit picture with biClrUsed 0 gives 4 * 16 = 64.
    return static_cast<int>(4 * PaletteCount(*m_pBIH));
}

int CPictra::fnPIC_IsGray() {
    if (!m_pBIH) return 0;
    const int bits = m_pBIH->biBitCount;
    if (bits == 1) return 1;
    if (bits == 4 || bits == 8) {
        const int64_t n = PaletteCount(*m_pBIH);
        // The palette alone decides, not the pixels: one coloured entry gives 0 even if no pixel
        // uses it.
        for (int64_t i = 0; i < n; ++i) {
            const RGBQUAD &q = m_pPalette[i];
            if (q.rgbBlue != q.rgbGreen || q.rgbBlue != q.rgbRed) return 0;
        }
        return 1;
    }
    if (bits == 24) {
        const int w = m_pBIH->biWidth, h = m_pBIH->biHeight;
        const size_t stride = static_cast<size_t>(AlignedWidth64(w, 24));
        // Same verdict as reading every pixel through GetRGBPixel.
        for (int r = 0; r < h; ++r) {
            const unsigned char *p = m_pBits + static_cast<size_t>(r) * stride;
            for (int x = 0; x < w; ++x, p += 3)
                if (p[0] != p[1] || p[0] != p[2]) return 0;
        }
        return 1;
    }
    return 1;
}
