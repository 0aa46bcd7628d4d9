// The block-wise adaptive threshold of an 8-bit image.
#include "PictraInternal.h"

#include <cstdint>

namespace {

// Statistics of one block as it was before the operation.
struct BlockStats {
    int64_t sum = 0;
    int smallest = 255;
    int largest = 0;
};

}  // namespace

int CPictra::fnPIC_AdaptiveLocalThreshold(int blockHeight, int blockWidth, int selector, int outputMode) {
    if (m_nLevels != 256 || !m_pBIH || m_pBIH->biBitCount != 8) return 2;
    const int width = m_pBIH->biWidth, height = m_pBIH->biHeight;
    if (blockHeight < 1 || blockHeight > height || blockWidth < 1 || blockWidth > width) return 1;
    if (outputMode < 0 || outputMode > 3) return 3;
    if (selector < -3 || selector > 255) return 4;

    m_nAlignedWidth = fnPIC_GetAnchoBitmapAlineado();
    InformacionHistograma info{};
    fnPIC_GetInfoHistogram(&info);

    const size_t stride = static_cast<size_t>(m_nAlignedWidth);
    const int blockRows = height / blockHeight, blockColumns = width / blockWidth;
    // The remainders join the last block row and the last block column.
    for (int br = 0; br < blockRows; ++br) {
        const int y0 = br * blockHeight;
        const int y1 = br + 1 < blockRows ? y0 + blockHeight : height;
        for (int bc = 0; bc < blockColumns; ++bc) {
            const int x0 = bc * blockWidth;
            const int x1 = bc + 1 < blockColumns ? x0 + blockWidth : width;

            BlockStats st;
            for (int y = y0; y < y1; ++y) {
                const unsigned char *row = m_pBits + static_cast<size_t>(height - 1 - y) * stride;
                for (int x = x0; x < x1; ++x) {
                    const int v = row[x];
                    st.sum += v;
                    if (v < st.smallest) st.smallest = v;
                    if (v > st.largest) st.largest = v;
                }
            }

            int threshold;
            switch (selector) {
            case -1: threshold = static_cast<int>(st.sum / (int64_t(y1 - y0) * (x1 - x0))); break;
            case -2: threshold = st.largest; break;
            case -3: threshold = info.nMaxLevel; break;
            default: threshold = selector;
            }
            int below, above;
            switch (outputMode) {
            case 0: below = st.smallest, above = st.largest; break;
            case 1: below = 0, above = st.largest; break;
            case 2: below = info.nMinLevel, above = info.nMaxLevel; break;
            default: below = 0, above = 255;
            }
            const unsigned char lo = static_cast<unsigned char>(below), hi = static_cast<unsigned char>(above);

            for (int y = y0; y < y1; ++y) {
                unsigned char *row = m_pBits + static_cast<size_t>(height - 1 - y) * stride;
                for (int x = x0; x < x1; ++x) row[x] = row[x] < threshold ? lo : hi;
            }
        }
    }
    return 0;
}
