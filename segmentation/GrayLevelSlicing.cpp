// Grey-level slicing: marks the pixels of one level range of a 4- or 8-bit
// grey image.
#include "core/Parallel.h"
#include "core/Rows.h"

int CPictra::fnPIC_GrayLevelSlicing(int mode, int low, int high, int inside, int outside) {
    if (!m_pBIH || (m_pBIH->biBitCount != 4 && m_pBIH->biBitCount != 8)) return 1;
    if (!fnPIC_IsGray()) return 2;
    if (mode != 0 && mode != 1) return 3;
    if (low > high || low < 0 || high >= m_nLevels) return 4;
    if (inside < 0 || inside >= m_nLevels || outside < 0 || outside >= m_nLevels) return 5;

    // What each value becomes; mode 1 keeps values outside the range.
    const int levels = m_pBIH->biBitCount == 8 ? 256 : 16;
    unsigned char map[256];
    for (int v = 0; v < levels; ++v)
        map[v] = static_cast<unsigned char>(v >= low && v <= high ? inside : (mode == 0 ? outside : v));

    const int width = m_pBIH->biWidth, height = m_pBIH->biHeight;
    pictra::RefreshAlignedWidth(*this);
    if (levels == 256) {
        pictra::ForRows(height, width, [&](int64_t first, int64_t last) {
            for (int64_t r = first; r < last; ++r) {
                unsigned char *row = m_pBits + static_cast<size_t>(r) * static_cast<size_t>(m_nAlignedWidth);
                for (int c = 0; c < width; ++c) row[c] = map[row[c]];
            }
        });
    } else {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) fnPIC_SetPixel(x, y, map[fnPIC_GetPixel(x, y) & 0xFF]);
    }
    return 0;
}
