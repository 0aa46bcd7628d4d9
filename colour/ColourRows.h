// Row walking shared by the colour operations, with the pixel reads and
// writes of core/Rows.h: loops over the stored rows keep the results of the
// per-pixel accessors without their per-call checks.
#ifndef PICTRA_COLOUR_ROWS_H
#define PICTRA_COLOUR_ROWS_H

#include "core/Parallel.h"
#include "core/Rows.h"

#include <cstddef>
#include <cstdint>

namespace pictra {
namespace colour {

// dst(x, y) = fn(src(x, y)) for every pixel; both images have the same size.
// The pixels are independent of each other, so the visiting order (stored
// rows, bottom first) does not show in the result, nor does a split of the
// rows over threads; fn must be free of state.
template <int SrcBits, int DstBits, class Fn>
void MapPixels(CPictra &src, CPictra &dst, Fn fn) {
    const int w = src.m_pBIH->biWidth, h = src.m_pBIH->biHeight;
    ForRows(h, int64_t(w) * 2, [&](int64_t begin, int64_t end) {
    for (int r = int(begin); r < int(end); ++r) {
        const unsigned char *in = StorageRow(src, r);
        unsigned char *out = StorageRow(dst, r);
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
    });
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

}  // namespace colour
}  // namespace pictra

#endif
