// Helpers shared by the histogram and point operations.
#ifndef PICTRA_POINT_INTERNAL_H
#define PICTRA_POINT_INTERNAL_H

#include "PictraInternal.h"
#include "combine/Lanes.h"

#include <algorithm>
#include <cstdint>

namespace pictra {
namespace point {

inline bool HandledDepth(const CPictra &img) {
    if (!img.m_pBIH) return false;
    const int b = img.m_pBIH->biBitCount;
    return b == 1 || b == 4 || b == 8 || b == 24;
}

inline int BitCount(const CPictra &img) { return img.m_pBIH ? img.m_pBIH->biBitCount : 0; }

// The 8-bit operations test the level count; the walk over bytes also needs
// the header to agree, so a tampered object is refused rather than overrun.
inline bool EightBit(const CPictra &img) {
    return img.m_pBIH && img.m_nLevels == 256 && img.m_pBIH->biBitCount == 8;
}

inline size_t Stride(const CPictra &img) {
    return static_cast<size_t>(AlignedWidth64(img.m_pBIH->biWidth, img.m_pBIH->biBitCount));
}

// The accessors store the aligned width on every call; operations that walk
// the rows themselves leave the member as the accessors would have.
inline void RefreshAlignedWidth(CPictra &img) { img.m_nAlignedWidth = static_cast<int>(Stride(img)); }

// Storage row r (0 = bottom of the picture).
inline unsigned char *StorageRow(const CPictra &img, int r) { return img.m_pBits + static_cast<size_t>(r) * Stride(img); }

// Entries of the palette that the block really holds, at most `wanted`:
// a short palette (biClrUsed below 2^bits) is never written past its end.
inline int HeldEntries(const CPictra &img, int64_t wanted) {
    if (!img.m_pPalette) return 0;
    return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(wanted, PaletteCount(*img.m_pBIH))));
}

// A palette image's colour for an index; indices beyond a short palette read
// as black, as fnPIC_GetRGBPixel gives them.
inline RGBQUAD EntryOrBlack(const CPictra &img, unsigned index) {
    if (index < PaletteCount(*img.m_pBIH)) return img.m_pPalette[index];
    return RGBQUAD{0, 0, 0, 0};
}

inline unsigned char ClampByte(int v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The walks below refresh m_nAlignedWidth, as the per-pixel accessors or an
// explicit refresh would.

// Replaces every pixel byte of an 8-bit image (columns 0..width-1 of each
// stored row; padding untouched) by lut[byte].
inline void MapBytes8(CPictra &img, const unsigned char lut[256]) {
    RefreshAlignedWidth(img);
    const int w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight;
    for (int r = 0; r < h; ++r) MapRow(StorageRow(img, r), w, lut);
}

// Replaces the chosen components (0 blue, 1 green, 2 red) of every pixel of a
// 24-bit image by lut[component].
inline void MapComponents24(CPictra &img, const unsigned char lut[256], bool blue, bool green, bool red) {
    RefreshAlignedWidth(img);
    const int w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight;
    for (int r = 0; r < h; ++r) {
        unsigned char *p = StorageRow(img, r);
        for (int x = 0; x < w; ++x, p += 3) {
            if (blue) p[0] = lut[p[0]];
            if (green) p[1] = lut[p[1]];
            if (red) p[2] = lut[p[2]];
        }
    }
}

// Palette indices of a 1-, 4- or 8-bit image: calls fn(index) for every
// pixel, stored rows bottom first (order does not matter to the counters).
template <class Fn>
void ForEachIndex(const CPictra &img, Fn fn) {
    const int w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight, bits = img.m_pBIH->biBitCount;
    for (int r = 0; r < h; ++r) {
        const unsigned char *p = StorageRow(img, r);
        if (bits == 8) {
            for (int x = 0; x < w; ++x) fn(p[x]);
        } else if (bits == 4) {
            for (int x = 0; x < w; ++x) fn((x & 1) ? (p[x >> 1] & 15u) : (p[x >> 1] >> 4));
        } else {
            for (int x = 0; x < w; ++x) fn((p[x >> 3] >> (7 - (x & 7))) & 1u);
        }
    }
}

// Rewrites every palette index of a 1-, 4- or 8-bit image as map(index);
// padding bits and bytes stay as they were.
template <class Fn>
void MapIndices(CPictra &img, Fn map) {
    RefreshAlignedWidth(img);
    const int w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight, bits = img.m_pBIH->biBitCount;
    for (int r = 0; r < h; ++r) {
        unsigned char *p = StorageRow(img, r);
        if (bits == 8) {
            for (int x = 0; x < w; ++x) p[x] = static_cast<unsigned char>(map(p[x]));
        } else if (bits == 4) {
            for (int x = 0; x < w; ++x) {
                unsigned char &b = p[x >> 1];
                if (x & 1)
                    b = static_cast<unsigned char>((b & 0xF0) | (map(b & 15u) & 15u));
                else
                    b = static_cast<unsigned char>((b & 0x0F) | ((map(b >> 4) & 15u) << 4));
            }
        } else {
            for (int x = 0; x < w; ++x) {
                const unsigned char mask = static_cast<unsigned char>(0x80u >> (x & 7));
                unsigned char &b = p[x >> 3];
                if (map((b & mask) ? 1u : 0u))
                    b |= mask;
                else
                    b &= static_cast<unsigned char>(~mask);
            }
        }
    }
}

// Raw histogram counts in 64 bits (a 1-bit image may hold more pixels than
// an int counts). counts[4v] level, [4v+1] red, [4v+2] green, [4v+3] blue.
void CountHistogram(const CPictra &img, uint64_t counts[1024]);

// A percentage -100..100 as a level offset, truncated toward zero.
inline int PercentOffset(int percent) { return percent * 255 / 100; }

}  // namespace point
}  // namespace pictra

#endif
