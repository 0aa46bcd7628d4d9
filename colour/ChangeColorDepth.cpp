// Conversion between 1, 4, 8 and 24 bits per pixel.
#include "colour/ColourRows.h"

using namespace pictra;
using namespace pictra::colour;

namespace {

// Colour to one bit: white exactly when the mean of red, green and blue,
// truncated, is 128 or more.
inline unsigned Threshold(const RGBQUAD &c) {
    return (unsigned(c.rgbRed) + c.rgbGreen + c.rgbBlue) / 3 >= 128 ? 1u : 0u;
}

inline unsigned ThresholdPacked(unsigned v) {
    return ((v & 255) + ((v >> 8) & 255) + ((v >> 16) & 255)) / 3 >= 128 ? 1u : 0u;
}

// The palette of a new 1-, 4- or 8-bit image: black and white, or the grey
// ramp i * 255 / (entries - 1), into p (room for 2^bits entries).
void TargetPalette(int bits, RGBQUAD *p) {
    const int n = 1 << bits;
    for (int i = 0; i < n; ++i) {
        const BYTE g = static_cast<BYTE>((i * 255) / (n - 1));
        p[i] = RGBQUAD{g, g, g, 0};
    }
}

}  // namespace

int CPictra::fnPIC_ChangeColorDepth(int target) {
    if (target < 0 || target > 3) return 1;
    if (!m_pBIH) return 1;
    const int from = m_pBIH->biBitCount;
    if (from != 1 && from != 4 && from != 8 && from != 24) return 2;
    static const int kBits[4] = {1, 4, 8, 24};
    int to = kBits[target];
    if (to == from) return 0;
    const bool grey = fnPIC_IsGray() != 0;
    // Colour images are never quantised: a reduction to 4 or 8 bits is
    // refused (still result 0), except 4 to 8 bits, which keeps the colours
    // in 24 bits instead.
    if (!grey && (to == 4 || to == 8)) {
        if (from == 4 && to == 8)
            to = 24;
        else
            return 0;
    }

    const int w = m_pBIH->biWidth, h = m_pBIH->biHeight;
    RGBQUAD palette[256];
    if (to != 24) TargetPalette(to, palette);
    CPictra result(nullptr, to == 24 ? nullptr : palette, w, h, to);
    if (!result.m_pBIH) return 1;

    // Every source index (or, for 24 bits, the pixel itself) has one new
    // value; a table of them serves the palette sources.
    if (from == 24) {
        if (to == 1)
            MapPixels<24, 1>(*this, result, ThresholdPacked);
        else if (to == 4)
            MapPixels<24, 4>(*this, result, [](unsigned v) { return (v >> 16) >> 4; });
        else
            MapPixels<24, 8>(*this, result, [](unsigned v) { return v >> 16; });
    } else {
        const int levels = 1 << from;
        unsigned value[256];
        for (int i = 0; i < levels; ++i) {
            const RGBQUAD c = PaletteColour(*this, static_cast<unsigned>(i));
            unsigned v;
            if (to == 24)
                v = PackedColour(c);
            else if (to == 1)
                v = Threshold(c);
            else if (from == 1)  // index only: the source palette is not read
                v = static_cast<unsigned>(i) * (to == 4 ? 15u : 255u);
            else if (from == 4)  // grey 4 to 8 bits
                v = (static_cast<unsigned>(i) * 255u) / 15u;
            else  // grey 8 to 4 bits
                v = static_cast<unsigned>(i) >> 4;
            value[i] = v;
        }
        auto lookup = [&](unsigned v) { return value[v]; };
        switch (to) {
        case 1: MapPixelsFrom<1>(from, *this, result, lookup); break;
        case 4: MapPixelsFrom<4>(from, *this, result, lookup); break;
        case 8: MapPixelsFrom<8>(from, *this, result, lookup); break;
        default: MapPixelsFrom<24>(from, *this, result, lookup); break;
        }
    }

    result.m_strFileName = m_strFileName;
    *this = result;
    // The assignment keeps the old image when it cannot have the new block.
    if (m_pBIH->biBitCount != to) return 1;
    return 0;
}
