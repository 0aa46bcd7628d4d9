// The block-wise adaptive threshold of an 8-bit image.
#include "core/Allocation.h"
#include "core/Parallel.h"
#include "core/Rows.h"

#include <algorithm>
#include <cstdint>

namespace {

// One block: its statistics as they were before the operation, then what
// its pixels become.
struct Block {
    int x0, x1;  // columns [x0, x1)
    int64_t sum;
    int smallest, largest;
    int threshold;
    unsigned char below, above;
};

// Blocks a stripe holds at once: a block row wider than this is done in
// runs, which keeps a stripe's scratch small whatever the image.
constexpr int kHeld = 1024;

}  // namespace

int CPictra::fnPIC_AdaptiveLocalThreshold(int blockHeight, int blockWidth, int selector, int outputMode) {
    if (m_nLevels != 256 || !m_pBIH || m_pBIH->biBitCount != 8) return 2;
    const int width = m_pBIH->biWidth, height = m_pBIH->biHeight;
    if (blockHeight < 1 || blockHeight > height || blockWidth < 1 || blockWidth > width) return 1;
    if (outputMode < 0 || outputMode > 3) return 3;
    if (selector < -3 || selector > 255) return 4;

    // Blocks do not overlap, so they may be done in any order and on any
    // thread: the stripes share out the blocks in row order, each stripe a
    // run of at most kHeld blocks of one block row at a time.
    const int blockRows = height / blockHeight, blockColumns = width / blockWidth;
    const int64_t total = int64_t(blockRows) * blockColumns;
    const int stripes = pictra::StripesFor(total, 2 * int64_t(blockHeight) * blockWidth);
    const int held = std::min(blockColumns, kHeld);
    const auto blocks = pictra::NewArray<Block>(int64_t(held) * stripes);
    if (!blocks) return 2;

    pictra::RefreshAlignedWidth(*this);
    // The whole image's range, as it was before any block changed.
    InformacionHistograma info{};
    if (selector == -3 || outputMode == 2) fnPIC_GetInfoHistogram(&info);

    const size_t stride = static_cast<size_t>(m_nAlignedWidth);
    auto row = [&](int y) { return m_pBits + static_cast<size_t>(height - 1 - y) * stride; };

    // Blocks [c0, c1) of block row br, row by row across them; the
    // remainders join the last block row and the last block column.
    auto run = [&](Block *own, int br, int c0, int c1) {
        const int y0 = br * blockHeight;
        const int y1 = br + 1 < blockRows ? y0 + blockHeight : height;
        const int n = c1 - c0;
        for (int i = 0; i < n; ++i) {
            Block &b = own[i];
            b.x0 = (c0 + i) * blockWidth;
            b.x1 = c0 + i + 1 < blockColumns ? b.x0 + blockWidth : width;
            b.sum = 0;
            b.smallest = 255;
            b.largest = 0;
        }
        for (int y = y0; y < y1; ++y) {
            const unsigned char *p = row(y);
            for (int i = 0; i < n; ++i) {
                Block &b = own[i];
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
        for (int i = 0; i < n; ++i) {
            Block &b = own[i];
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
            for (int i = 0; i < n; ++i) {
                // Copied out: a byte store could be to the block, which would
                // make every pixel reload it and branch.
                const int x1 = own[i].x1, threshold = own[i].threshold;
                const unsigned char below = own[i].below, above = own[i].above;
                for (int x = own[i].x0; x < x1; ++x) p[x] = p[x] < threshold ? below : above;
            }
        }
    };
    pictra::ForStripes(stripes, [&](int s) {
        const int64_t end = pictra::StripeBegin(total, stripes, s + 1);
        for (int64_t at = pictra::StripeBegin(total, stripes, s); at < end;) {
            const int br = static_cast<int>(at / blockColumns), c0 = static_cast<int>(at % blockColumns);
            const int c1 = static_cast<int>(std::min<int64_t>({blockColumns, c0 + held, c0 + (end - at)}));
            run(blocks.get() + int64_t(held) * s, br, c0, c1);
            at += c1 - c0;
        }
    });
    return 0;
}
