// Grey-level slicing: marks the pixels of one level range of a 4- or 8-bit
// grey image.
#include "core/Parallel.h"
#include "core/Rows.h"
#include "core/vector/Bytes.h"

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

    // A 4-bit byte holds two pixels, the left one high: one table maps both.
    // The low half of the last byte of an odd row is padding and stays.
    const int width = m_pBIH->biWidth, height = m_pBIH->biHeight;
    const int64_t whole = levels == 256 ? width : width / 2;
    const bool half = levels == 16 && width % 2 == 1;
    unsigned char pairs[256];
    if (levels == 16)
        for (int b = 0; b < 256; ++b)
            pairs[b] = static_cast<unsigned char>((map[b >> 4] & 15) << 4 | (map[b & 15] & 15));
    const unsigned char *table = levels == 256 ? map : pairs;
    pictra::RefreshAlignedWidth(*this);
    pictra::ForRows(height, width, [&](int64_t first, int64_t last) {
        for (int64_t r = first; r < last; ++r) {
            unsigned char *row = m_pBits + static_cast<size_t>(r) * static_cast<size_t>(m_nAlignedWidth);
            pictra::MapRow(row, whole, table);
            if (half) row[whole] = static_cast<unsigned char>((map[row[whole] >> 4] & 15) << 4 | (row[whole] & 15));
        }
    });
    return 0;
}
