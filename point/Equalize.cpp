// Histogram equalisation of grey images: the counts, the table they give
// and the mapping, apart so that bands of a picture share the whole's table.
#include "point/PointInternal.h"

#include <cmath>

using namespace pictra;
using namespace pictra::point;

namespace {

// Levels: 256 for 24 bits, the level count for palette images (kept within
// what the bit count can index).
int EqualizedLevels(const CPictra &img) {
    const int bits = img.m_pBIH->biBitCount;
    return bits == 24 ? 256 : std::max(1, std::min(img.m_nLevels, 1 << bits));
}

}  // namespace

int PictraEqualizationCounts(CPictra &img, unsigned long long counts[256]) {
    if (!HandledDepth(img)) return 1;
    if (!img.fnPIC_IsGray()) return 2;
    uint64_t all[1024];
    CountHistogram(img, all);
    const int column = img.m_pBIH->biBitCount == 24 ? 1 : 0;  // red column: the image is grey
    for (int i = 0; i < 256; ++i) counts[i] += all[4 * i + column];
    return 0;
}

int PictraEqualizationTable(const CPictra &img, const unsigned long long counts[256], int rounding, unsigned char table[256]) {
    if (rounding < 0 || rounding > 2) return 3;
    const int levels = EqualizedLevels(img);
    // Every pixel is counted once, at its index or its red.
    unsigned long long total = 0;
    for (int i = 0; i < 256; ++i) total += counts[i];
    const double pixels = static_cast<double>(total);
    // Indices at or above the level count (only a palette longer than the
    // levels makes them) keep their value.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
    float cumulative = 0.0f;
    for (int i = 0; i < levels; ++i) {
        const float p = static_cast<float>(static_cast<double>(counts[i]) / pixels);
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
        table[i] = static_cast<unsigned char>(std::max(0, std::min(levels - 1, m)));
    }
    return 0;
}

int PictraMapLevels(CPictra &img, const unsigned char table[256]) {
    if (!HandledDepth(img)) return 1;
    const int bits = img.m_pBIH->biBitCount;
    if (bits == 8) {
        MapBytes8(img, table);
        return 0;
    }
    if (bits != 24) {
        MapIndices(img, [table](unsigned v) { return unsigned(table[v]); });
        return 0;
    }
    RefreshAlignedWidth(img);
    const int w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight;
    for (int r = 0; r < h; ++r) {
        unsigned char *p = StorageRow(img, r);
        for (int x = 0; x < w; ++x, p += 3) p[0] = p[1] = p[2] = table[p[2]];
    }
    return 0;
}

int CPictra::fnPIC_EqualizeHistogram(int rounding) {
    unsigned long long counts[256] = {};
    if (const int code = PictraEqualizationCounts(*this, counts)) return code;
    unsigned char table[256];
    if (const int code = PictraEqualizationTable(*this, counts, rounding, table)) return code;
    return PictraMapLevels(*this, table);
}
