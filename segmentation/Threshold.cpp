// The global threshold of an 8-bit image.
#include "PictraInternal.h"

int CPictra::fnPIC_Threshold(unsigned char threshold, unsigned char below, unsigned char atOrAbove) {
    if (threshold >= m_nLevels) return 1;  // also an object without a block (no levels)
    if (m_nLevels != 256 || !m_pBIH || m_pBIH->biBitCount != 8) return 2;
    m_nAlignedWidth = fnPIC_GetAnchoBitmapAlineado();

    unsigned char map[256];
    for (int v = 0; v < 256; ++v) map[v] = v < threshold ? below : atOrAbove;
    const int width = m_pBIH->biWidth, height = m_pBIH->biHeight;
    for (int r = 0; r < height; ++r) {
        unsigned char *row = m_pBits + static_cast<size_t>(r) * static_cast<size_t>(m_nAlignedWidth);
        for (int c = 0; c < width; ++c) row[c] = map[row[c]];
    }
    return 0;
}
