// The global threshold of an 8-bit image.
#include "core/Parallel.h"
#include "core/Rows.h"
#include "core/vector/Bytes.h"

int CPictra::fnPIC_Threshold(unsigned char threshold, unsigned char below, unsigned char atOrAbove) {
    if (threshold >= m_nLevels) return 1;  // also an object without a block (no levels)
    if (m_nLevels != 256 || !m_pBIH || m_pBIH->biBitCount != 8) return 2;
    pictra::RefreshAlignedWidth(*this);

    const int width = m_pBIH->biWidth, height = m_pBIH->biHeight;
    pictra::ForRows(height, width, [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r)
            pictra::ThresholdRow(m_pBits + static_cast<size_t>(r) * static_cast<size_t>(m_nAlignedWidth), width, threshold,
                         below, atOrAbove);
    });
    return 0;
}
