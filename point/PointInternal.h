// Helpers shared by the histogram and point operations.
#ifndef PICTRA_POINT_INTERNAL_H
#define PICTRA_POINT_INTERNAL_H

#include "core/Parallel.h"
#include "core/Rows.h"
#include "core/vector/Bytes.h"

#include <algorithm>
#include <cstdint>

namespace pictra {
namespace point {

inline bool HandledDepth(const CPictra &img) { return img.m_pBIH && IsPixelDepth(img.m_pBIH->biBitCount); }

inline int BitCount(const CPictra &img) { return img.m_pBIH ? img.m_pBIH->biBitCount : 0; }

// The 8-bit operations test the level count; the walk over bytes also needs
// the header to agree, so a tampered object is refused rather than overrun.
inline bool EightBit(const CPictra &img) {
    return img.m_pBIH && img.m_nLevels == 256 && img.m_pBIH->biBitCount == 8;
}

// Entries of the palette that the block really holds, at most `wanted`:
// a short palette (biClrUsed below 2^bits) is never written past its end.
inline int HeldEntries(const CPictra &img, int64_t wanted) {
    if (!img.m_pPalette) return 0;
    return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(wanted, PaletteCount(*img.m_pBIH))));
}

inline unsigned char ClampByte(int v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The walks below refresh m_nAlignedWidth, as the per-pixel accessors or an
// explicit refresh would.

// Replaces every pixel byte of an 8-bit image (columns 0..width-1 of each
// stored row; padding untouched) by lut[byte].
inline void MapBytes8(CPictra &img, const unsigned char lut[256]) {
    RefreshAlignedWidth(img);
    const int w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight;
    ForRows(h, w, [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r) MapRow(StorageRow(img, int(r)), w, lut);
    });
}

// Replaces the chosen components (0 blue, 1 green, 2 red) of every pixel of a
// 24-bit image by lut[component].
inline void MapComponents24(CPictra &img, const unsigned char lut[256], bool blue, bool green, bool red) {
    RefreshAlignedWidth(img);
    const int w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight;
    ForRows(h, int64_t(w) * 3, [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r) {
            unsigned char *p = StorageRow(img, int(r));
            for (int x = 0; x < w; ++x, p += 3) {
                if (blue) p[0] = lut[p[0]];
                if (green) p[1] = lut[p[1]];
                if (red) p[2] = lut[p[2]];
            }
        }
    });
}

// Rewrites every palette index of a 1-, 4- or 8-bit image as map(index),
// which is free of state; padding bits and bytes stay as they were.
template <class Fn>
void MapIndices(CPictra &img, Fn map) {
    RefreshAlignedWidth(img);
    const int w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight, bits = img.m_pBIH->biBitCount;
    ForRows(h, int64_t(w) * 2, [&](int64_t begin, int64_t end) {
    for (int r = int(begin); r < int(end); ++r) {
        unsigned char *p = StorageRow(img, r);
        if (bits == 8) {
            for (int x = 0; x < w; ++x) WritePixel<8>(p, x, map(ReadPixel<8>(p, x)));
        } else if (bits == 4) {
            for (int x = 0; x < w; ++x) WritePixel<4>(p, x, map(ReadPixel<4>(p, x)));
        } else {
            for (int x = 0; x < w; ++x) WritePixel<1>(p, x, map(ReadPixel<1>(p, x)));
        }
    }
    });
}

// Raw histogram counts in 64 bits (a 1-bit image may hold more pixels than
// an int counts). counts[4v] level, [4v+1] red, [4v+2] green, [4v+3] blue.
void CountHistogram(const CPictra &img, uint64_t counts[1024]);

// A percentage -100..100 as a level offset, truncated toward zero.
inline int PercentOffset(int percent) { return percent * 255 / 100; }

}  // namespace point
}  // namespace pictra

#endif
