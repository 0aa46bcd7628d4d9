// The block-wise adaptive threshold of an 8-bit image.
#include "core/Allocation.h"
#include "core/Rows.h"

#include <algorithm>
#include <cstdint>

namespace {

// One block of the current block row: its statistics as they were before the
// operation, then what its pixels become.
struct Block {
    int x0, x1;  // columns [x0, x1)
    int64_t sum;
    int smallest, largest;
    int threshold;
    unsigned char below, above;
};

}  // namespace

int CPictra::fnPIC_AdaptiveLocalThreshold(int blockHeight, int blockWidth, int selector, int outputMode) {
    if (m_nLevels != 256 || !m_pBIH || m_pBIH->biBitCount != 8) return 2;
    const int width = m_pBIH->biWidth, height = m_pBIH->biHeight;
    if (blockHeight < 1 || blockHeight > height || blockWidth < 1 || blockWidth > width) return 1;
    if (outputMode < 0 || outputMode > 3) return 3;
    if (selector < -3 || selector > 255) return 4;

    const int blockRows = height / blockHeight, blockColumns = width / blockWidth;
    const auto blocks = pictra::NewArray<Block>(blockColumns);
    if (!blocks) return 2;

    pictra::RefreshAlignedWidth(*this);
    InformacionHistograma info{};
    fnPIC_GetInfoHistogram(&info);

    // The remainders join the last block row and the last block column.
    for (int bc = 0; bc < blockColumns; ++bc) {
        blocks[bc].x0 = bc * blockWidth;
        blocks[bc].x1 = bc + 1 < blockColumns ? blocks[bc].x0 + blockWidth : width;
    }
    const size_t stride = static_cast<size_t>(m_nAlignedWidth);
    auto row = [&](int y) { return m_pBits + static_cast<size_t>(height - 1 - y) * stride; };

    // A block row at a time, row by row across all its blocks; blocks do not
    // overlap, so the order in which they are done changes nothing.
    for (int br = 0; br < blockRows; ++br) {
        const int y0 = br * blockHeight;
        const int y1 = br + 1 < blockRows ? y0 + blockHeight : height;
        for (int bc = 0; bc < blockColumns; ++bc) {
            blocks[bc].sum = 0;
            blocks[bc].smallest = 255;
            blocks[bc].largest = 0;
        }
        for (int y = y0; y < y1; ++y) {
            const unsigned char *p = row(y);
            for (int bc = 0; bc < blockColumns; ++bc) {
                Block &b = blocks[bc];
                int64_t sum = 0;
                int smallest = b.smallest, largest = b.largest;
                for (int x = b.x0; x < b.x1; ++x) {
                    const int v = p[x];
                    sum += v;
                    smallest = std::min(smallest, v);
                    largest = std::max(largest, v);
                }
                b.sum += sum;
                b.smallest = smallest;
                b.largest = largest;
            }
        }
        for (int bc = 0; bc < blockColumns; ++bc) {
            Block &b = blocks[bc];
            switch (selector) {
            case -1: b.threshold = static_cast<int>(b.sum / (int64_t(y1 - y0) * (b.x1 - b.x0))); break;
            case -2: b.threshold = b.largest; break;
            case -3: b.threshold = info.nMaxLevel; break;
            default: b.threshold = selector;
            }
            int below, above;
            switch (outputMode) {
            case 0: below = b.smallest, above = b.largest; break;
            case 1: below = 0, above = b.largest; break;
            case 2: below = info.nMinLevel, above = info.nMaxLevel; break;
            default: below = 0, above = 255;
            }
            b.below = static_cast<unsigned char>(below);
            b.above = static_cast<unsigned char>(above);
        }
        for (int y = y0; y < y1; ++y) {
            unsigned char *p = row(y);
            for (int bc = 0; bc < blockColumns; ++bc) {
                const Block &b = blocks[bc];
                for (int x = b.x0; x < b.x1; ++x) p[x] = p[x] < b.threshold ? b.below : b.above;
            }
        }
    }
    return 0;
}
