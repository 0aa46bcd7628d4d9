// The mosaic effect: blocks of pixels replaced by their mean value; the
// last block row and column take the remainders of the division.
#include "geometry/GeometryHelpers.h"

using namespace pictra;

int CPictra::fnPIC_Mosaic(int blockHeight, int blockWidth) {
    if (!m_pBIH) return 1;
    const int W = m_pBIH->biWidth, H = m_pBIH->biHeight;
    if (blockHeight < 1 || blockHeight > H / 2 || blockWidth < 1 || blockWidth > W / 2) return 1;
    const int bits = m_pBIH->biBitCount;
    if (bits != 1 && bits != 4 && bits != 8) return 2;

    const int rows = H / blockHeight, columns = W / blockWidth;
    const int restH = H % blockHeight, restW = W % blockWidth;
    RefreshAlignedWidth(*this);
    // Each block is summed straight from the image; no block is written
    // before it has been read whole, so no scratch copy is needed.
    for (int r = 0; r < rows; ++r) {
        const int64_t top = int64_t(r) * blockHeight;
        const int64_t height = blockHeight + (r == rows - 1 ? restH : 0);
        for (int c = 0; c < columns; ++c) {
            const int64_t left = int64_t(c) * blockWidth;
            const int64_t width = blockWidth + (c == columns - 1 ? restW : 0);
            double sum = 0.0;
            for (int64_t y = top; y < top + height; ++y) {
                const unsigned char *row = PictureRow(*this, y);
                for (int64_t x = left; x < left + width; ++x) sum += static_cast<unsigned char>(ReadValue(row, x, bits));
            }
            const float mean = static_cast<float>(sum / static_cast<double>(height * width));
            const unsigned value = static_cast<unsigned>(mean);
            for (int64_t y = top; y < top + height; ++y) {
                unsigned char *row = PictureRow(*this, y);
                for (int64_t x = left; x < left + width; ++x) WriteValue(row, x, bits, value);
            }
        }
    }
    return 0;
}
