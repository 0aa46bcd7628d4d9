// Grey conversion by luminance or plain mean, in place at the same depth.
#include "colour/ColourRows.h"
#include "core/Parallel.h"
#include "core/vector/Grey.h"

#include <cmath>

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

// The 24-bit level as integers. Each product of a byte and a
// single-precision weight is exact in double, and so is their sum: the
// weights are multiples of 2^-27 (0.114f is the finest) and the sum stays
// below 2^9, well inside 53 bits. The truncated double is therefore the
// integer part of (b Wb + g Wg + r Wr) / 2^27 with W = weight * 2^27, which
// is worked out in 32-bit lanes by splitting each W into its high bits (W >>
// 12) and low bits (W & 4095): the low part's sum, shifted down by 12, only
// adds its whole part to the high one. Checked for all 2^24 colours of both
// modes against the double sum.
// The vector kernel of core/vector/Grey.h does the same in 32-bit lanes.
bool MakeIntegerWeights(const Weights &w, GreyWeights &out) {
    const double scaled[3] = {std::ldexp(double(w.red), 27), std::ldexp(double(w.green), 27), std::ldexp(double(w.blue), 27)};
    uint32_t whole[3];
    for (int i = 0; i < 3; ++i) {
        if (!(scaled[i] >= 0.0 && scaled[i] < 4294967296.0) || std::floor(scaled[i]) != scaled[i]) return false;
        whole[i] = static_cast<uint32_t>(scaled[i]);
    }
    out = GreyWeights{whole[0] >> 12, whole[1] >> 12, whole[2] >> 12, whole[0] & 4095, whole[1] & 4095, whole[2] & 4095};
    // Every sum must stay within 32 bits: 255 * 3 * 2^20 and 255 * 3 * 4095 do.
    return out.highRed < (1u << 20) && out.highGreen < (1u << 20) && out.highBlue < (1u << 20);
}

// The vector kernel takes what it can of the row, the plain loop the rest.
void GreyRow24(unsigned char *row, int width, const GreyWeights &w) {
    plain::GreyPixels(row, GreyPixels24(row, width, w), width, w);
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
        GreyWeights integer;
        if (MakeIntegerWeights(w, integer)) {
            const int width = m_pBIH->biWidth, height = m_pBIH->biHeight;
            // about 12 byte operations' time a pixel, measured
            ForRows(height, int64_t(width) * 12, [&](int64_t begin, int64_t end) {
                for (int64_t r = begin; r < end; ++r) GreyRow24(StorageRow(*this, int(r)), width, integer);
            });
            return 0;
        }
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
