// Colour balance and brightness: level offsets in percent.
#include "point/PointInternal.h"

using namespace pictra;
using namespace pictra::point;

namespace {

bool Percent(int p) { return p >= -100 && p <= 100; }

bool ToneDepth(const CPictra &img) {
    const int b = BitCount(img);
    return b == 4 || b == 8 || b == 24;
}

// Adds the offsets to the components of every pixel of a 24-bit image, clamped.
void OffsetPixels24(CPictra &img, int red, int green, int blue) {
    unsigned char lut[3][256];
    const int offset[3] = {blue, green, red};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) lut[c][v] = ClampByte(v + offset[c]);
    RefreshAlignedWidth(img);
    const int w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight;
    ForRows(h, int64_t(w) * 3, [&](int64_t first, int64_t last) {
        for (int64_t r = first; r < last; ++r) {
            unsigned char *p = StorageRow(img, int(r));
            for (int x = 0; x < w; ++x, p += 3) {
                p[0] = lut[0][p[0]];
                p[1] = lut[1][p[1]];
                p[2] = lut[2][p[2]];
            }
        }
    });
}

// Adds an offset to one component of every palette entry that the palette
// count names and the block holds, clamped.
void OffsetPalette(CPictra &img, BYTE RGBQUAD::*component, int offset) {
    const int n = HeldEntries(img, PaletteCount(*img.m_pBIH));
    for (int i = 0; i < n; ++i) {
        BYTE &c = img.m_pPalette[i].*component;
        c = ClampByte(c + offset);
    }
}

}  // namespace

int CPictra::fnPIC_Balance(int red, int green, int blue) {
    // An object without a block fails the first check.
    if (!m_pBIH || !Percent(red) || !Percent(green) || !Percent(blue)) return 1;
    if (!ToneDepth(*this)) return 2;
    const int dr = PercentOffset(red), dg = PercentOffset(green), db = PercentOffset(blue);
    if (m_pBIH->biBitCount == 24) {
        OffsetPixels24(*this, dr, dg, db);
        return 0;
    }
    if (red) OffsetPalette(*this, &RGBQUAD::rgbRed, dr);
    if (green) OffsetPalette(*this, &RGBQUAD::rgbGreen, dg);
    if (blue) OffsetPalette(*this, &RGBQUAD::rgbBlue, db);
    return 0;
}

int CPictra::fnPIC_Brightness(int amount) {
    if (!m_pBIH || !Percent(amount)) return 1;
    if (!ToneDepth(*this)) return 2;
    const int offset = PercentOffset(amount);
    if (offset == 0) return 0;
    const int bits = m_pBIH->biBitCount;
    if (bits == 24) {
        OffsetPixels24(*this, offset, offset, offset);
    } else if (bits == 8 && fnPIC_IsGray()) {
        unsigned char lut[256];
        for (int v = 0; v < 256; ++v) lut[v] = ClampByte(v + offset);
        MapBytes8(*this, lut);
    } else {
        OffsetPalette(*this, &RGBQUAD::rgbRed, offset);
        OffsetPalette(*this, &RGBQUAD::rgbGreen, offset);
        OffsetPalette(*this, &RGBQUAD::rgbBlue, offset);
    }
    return 0;
}
