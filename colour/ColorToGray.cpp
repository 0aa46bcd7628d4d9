// Grey conversion by luminance or plain mean, in place at the same depth.
#include "ColourRows.h"

using namespace pictra;
using namespace pictra::colour;

namespace {

// Single-precision weights: their sums come out slightly above 1, which with
// truncation keeps every grey at its own level and white at 255.
struct Weights {
    float red, green, blue;
};
constexpr Weights kLuminance{0.299f, 0.587f, 0.114f};
constexpr Weights kMean{0.33333334f, 0.33333334f, 0.33333334f};
constexpr float kOneOver255 = 0.003921569f;

// blue, then green, then red, summed in double precision.
inline double Level(const Weights &w, unsigned red, unsigned green, unsigned blue) {
    return blue * static_cast<double>(w.blue) + green * static_cast<double>(w.green) +
           red * static_cast<double>(w.red);
}

}  // namespace

int CPictra::fnPIC_ColorToGray(int mode) {
    if (!m_pBIH) return 1;
    const int bits = m_pBIH->biBitCount;
    if (bits != 4 && bits != 8 && bits != 24) return 1;
    if (mode != 0 && mode != 1) return 2;
    const Weights &w = mode == 0 ? kLuminance : kMean;
    const int64_t count = PaletteCount(*m_pBIH);

    if (bits == 24) {
        // Each product is the same double whichever pixel it comes from, so
        // tables of them give the per-pixel sum exactly.
        double red[256], green[256], blue[256];
        for (int i = 0; i < 256; ++i) {
            red[i] = i * static_cast<double>(w.red);
            green[i] = i * static_cast<double>(w.green);
            blue[i] = i * static_cast<double>(w.blue);
        }
        MapPixels<24, 24>(*this, *this, [&](unsigned v) {
            const unsigned g = static_cast<unsigned>(
                static_cast<int>(blue[v & 255] + green[(v >> 8) & 255] + red[(v >> 16) & 255]));
            return g | (g << 8) | (g << 16);
        });
        return 0;
    }

    // New index of every old index, from the old palette. An index with no
    // entry in a short palette reads as black, as fnPIC_GetRGBPixel has it,
    // and so becomes index 0.
    const int levels = 1 << bits;
    unsigned newIndex[256];
    for (int v = 0; v < levels; ++v) {
        const RGBQUAD c = PaletteColour(*this, static_cast<unsigned>(v));
        const double l = Level(w, c.rgbRed, c.rgbGreen, c.rgbBlue);
        newIndex[v] = static_cast<unsigned>(
            static_cast<int64_t>(l * static_cast<double>(count - 1) * static_cast<double>(kOneOver255)));
    }
    if (bits == 8)
        MapPixels<8, 8>(*this, *this, [&](unsigned v) { return newIndex[v]; });
    else
        MapPixels<4, 4>(*this, *this, [&](unsigned v) { return newIndex[v]; });

    // The grey ramp, written only after every pixel has read the old palette.
    for (int64_t i = 0; i < count; ++i) {
        BYTE g;
        if (bits == 8)
            g = static_cast<BYTE>(i);
        else  // a one-entry palette has no ramp to divide: its entry is black
            g = count > 1 ? static_cast<BYTE>((i * 255) / (count - 1)) : 0;
        m_pPalette[i] = RGBQUAD{g, g, g, 0};
    }
    return 0;
}
