// Translation by whole pixels onto a fixed background, and cropping to an
// inclusive rectangle. Both build a new image and assign it.
#include "geometry/GeometryHelpers.h"

#include <cstring>

using namespace pictra;

namespace {

// Copies count pixels from column sx of one row to column dx of another.
void CopyRun(const unsigned char *src, int64_t sx, unsigned char *dst, int64_t dx, int64_t count, int bits) {
    if (bits == 8) {
        std::memcpy(dst + dx, src + sx, static_cast<size_t>(count));
    } else if (bits == 24) {
        std::memcpy(dst + 3 * dx, src + 3 * sx, static_cast<size_t>(3 * count));
    } else {
        for (int64_t k = 0; k < count; ++k) WriteValue(dst, dx + k, bits, ReadValue(src, sx + k, bits));
    }
}

}  // namespace

int CPictra::fnPIC_Translation(int sizeMode, int dx, int dy) {
    if (!m_pBIH) return 1;
    const int64_t W = m_pBIH->biWidth, H = m_pBIH->biHeight;
    if (dx > W || dx < -W || dy > H || dy < -H) return 1;
    const int bits = m_pBIH->biBitCount;
    if (!IsPixelDepth(bits)) return 2;
    if (sizeMode != 0 && sizeMode != 1) return 3;

    const int64_t W2 = sizeMode == 0 ? W + (dx < 0 ? -int64_t(dx) : dx) : W;
    const int64_t H2 = sizeMode == 0 ? H + (dy < 0 ? -int64_t(dy) : dy) : H;
    // The enlarged canvas may not fit the header or the memory: refuse whole.
    if (!ImageSizeFits(W2, H2, bits)) return 1;
    const ResultEntries palette = ResultPalette(*this);
    CPictra result(nullptr, PaletteOrNull(palette), static_cast<int>(W2), static_cast<int>(H2), bits);
    if (!result.m_pBIH) return 1;

    // Background: 255 as fnPIC_SetPixel takes it (the highest index), white
    // for 24 bits. Only pixel bits are set; the row padding stays 0.
    const unsigned background = bits == 24 ? 0xFFFFFFu : 255u;
    const int64_t dstStride = AlignedWidth64(W2, bits);
    for (int64_t x = 0; x < W2; ++x) WriteValue(result.m_pBits, x, bits, background);
    for (int64_t r = 1; r < H2; ++r) std::memcpy(result.m_pBits + r * dstStride, result.m_pBits, static_cast<size_t>(dstStride));

    // Enlarged: the picture sits at the left or top edge for a negative shift.
    const int64_t ox = sizeMode == 0 ? (dx > 0 ? dx : 0) : dx;
    const int64_t oy = sizeMode == 0 ? (dy > 0 ? dy : 0) : dy;
    // Columns and rows of the source that land inside the result.
    const int64_t x0 = ox < 0 ? -ox : 0, x1 = (W2 - ox < W) ? W2 - ox : W;
    const int64_t y0 = oy < 0 ? -oy : 0, y1 = (H2 - oy < H) ? H2 - oy : H;
    for (int64_t y = y0; y < y1 && x0 < x1; ++y)
        CopyRun(PictureRow(*this, y), x0, PictureRow(result, y + oy), x0 + ox, x1 - x0, bits);
    return ReplaceImage(*this, result) ? 0 : 1;
}

int CPictra::fnPIC_Crop(int x0, int y0, int x1, int y1) {
    if (!m_pBIH) return 1;
    const int W = m_pBIH->biWidth, H = m_pBIH->biHeight;
    if (x0 < 0 || y0 < 0 || x0 >= x1 || y0 >= y1 || x1 >= W || y1 >= H) return 1;
    const int bits = m_pBIH->biBitCount;
    if (!IsPixelDepth(bits)) return 2;

    const int64_t W2 = int64_t(x1) - x0 + 1, H2 = int64_t(y1) - y0 + 1;
    const ResultEntries palette = ResultPalette(*this);
    CPictra result(nullptr, PaletteOrNull(palette), static_cast<int>(W2), static_cast<int>(H2), bits);
    if (!result.m_pBIH) return 1;
    for (int64_t i = 0; i < H2; ++i) CopyRun(PictureRow(*this, y0 + i), x0, PictureRow(result, i), 0, W2, bits);
    return ReplaceImage(*this, result) ? 0 : 1;
}
