// Histogram equalisation of grey images.
#include "point/PointInternal.h"

#include <cmath>

using namespace pictra;
using namespace pictra::point;

int CPictra::fnPIC_EqualizeHistogram(int rounding) {
    if (!HandledDepth(*this)) return 1;
    if (!fnPIC_IsGray()) return 2;
    if (rounding < 0 || rounding > 2) return 3;

    const int bits = m_pBIH->biBitCount;
    // Levels: 256 for 24 bits, the level count for palette images (kept
    // within what the bit count can index).
    const int levels = bits == 24 ? 256 : std::max(1, std::min(m_nLevels, 1 << bits));
    const int column = bits == 24 ? 1 : 0;  // red column: the image is grey
    uint64_t counts[1024];
    CountHistogram(*this, counts);
    const double pixels = static_cast<double>(int64_t(m_pBIH->biWidth) * m_pBIH->biHeight);

    // Indices at or above the level count (only a palette longer than the
    // levels makes them) keep their value.
    unsigned map[256];
    for (unsigned i = 0; i < 256; ++i) map[i] = i;
    float cumulative = 0.0f;
    for (int i = 0; i < levels; ++i) {
        const float p = static_cast<float>(static_cast<double>(counts[4 * i + column]) / pixels);
        cumulative = i == 0 ? p : cumulative + p;
        const float scaled = static_cast<float>(levels - 1) * cumulative;
        const float down = std::floor(scaled), up = std::ceil(scaled);
        float rounded;
        if (rounding == 1)
            rounded = down;
        else if (rounding == 2)
            rounded = up;
        else
            rounded = (scaled - down >= 0.5f) ? up : down;
        // Single-precision sums can end a hair above 1: never beyond the top level.
        const int m = static_cast<int>(rounded);
        map[i] = static_cast<unsigned>(std::max(0, std::min(levels - 1, m)));
    }

    if (bits == 8) {
        unsigned char lut[256];
        for (int i = 0; i < 256; ++i) lut[i] = static_cast<unsigned char>(map[i]);
        MapBytes8(*this, lut);
        return 0;
    }
    if (bits != 24) {
        MapIndices(*this, [&map](unsigned v) { return map[v]; });
        return 0;
    }
    RefreshAlignedWidth(*this);
    const int w = m_pBIH->biWidth, h = m_pBIH->biHeight;
    for (int r = 0; r < h; ++r) {
        unsigned char *p = StorageRow(*this, r);
        for (int x = 0; x < w; ++x, p += 3) p[0] = p[1] = p[2] = static_cast<unsigned char>(map[p[2]]);
    }
    return 0;
}
