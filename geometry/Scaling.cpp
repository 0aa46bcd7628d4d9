// Nearest-neighbour scaling by a horizontal and a vertical factor, on the
// stored rows (bottom row first, so the bottom-left corner stays put).
#include "core/Allocation.h"
#include "core/Parallel.h"
#include "core/vector/Geometry.h"
#include "geometry/GeometryHelpers.h"

#include <cmath>
#include <cstring>
#include <vector>

using namespace pictra;

namespace {

// One new row from one source row, by the column table (byte offsets at 8
// and 24 bits, columns at 1 and 4); doubled tells that the table is source
// column j / 2 for every new column j.
void ScaleRow(const unsigned char *src, unsigned char *dst, const std::vector<int32_t> &sourceColumn, int bits,
              bool doubled) {
    const int64_t n = static_cast<int64_t>(sourceColumn.size());
    const int32_t *sx = sourceColumn.data();
    switch (bits) {
    case 8:
        if (doubled)
            DoubleBytes(src, dst, n);
        else
            GatherBytes(src, sx, n, dst);
        break;
    case 24: GatherPixels24(src, sx, n, dst); break;
    default:
        // 1 and 4 bits: the new row starts at 0, so only set bits and
        // nibbles are written; each lands in its own place of the byte.
        for (int64_t j = 0; j < n; ++j) {
            const unsigned v = ReadValue(src, sx[j], bits);
            if (v) WriteValue(dst, j, bits, v);
        }
        break;
    }
}

}  // namespace

int CPictra::fnPIC_Scaling(double factorX, double factorY) {
    if (!m_pBIH) return 1;
    // Negative, NaN and infinite factors; then factors whose result has no
    // column or row, or more than the header can describe.
    if (!(factorX >= 0.0) || !(factorY >= 0.0) || !std::isfinite(factorX) || !std::isfinite(factorY)) return 1;
    const int64_t W = m_pBIH->biWidth, H = m_pBIH->biHeight;
    const double newW = RoundHalfDownD(static_cast<double>(W) * factorX);
    const double newH = RoundHalfDownD(static_cast<double>(H) * factorY);
    if (!(newW >= 1.0 && newH >= 1.0 && newW <= INT32_MAX && newH <= INT32_MAX)) return 1;
    const int bits = m_pBIH->biBitCount;
    if (!IsPixelDepth(bits)) return 2;
    const int64_t W2 = static_cast<int64_t>(newW), H2 = static_cast<int64_t>(newH);
    if (!ImageSizeFits(W2, H2, bits)) return 1;

    const ResultEntries palette = ResultPalette(*this);
    CPictra result(nullptr, PaletteOrNull(palette), static_cast<int>(W2), static_cast<int>(H2), bits);
    if (!result.m_pBIH) return 1;

    // Source column of every new column: R(j * (1 / factor)), the reciprocal
    // taken first, held to the last column.
    const double reciprocal = 1.0 / factorX;
    const double lastX = static_cast<double>(W - 1), lastY = static_cast<double>(H - 1);
    // Columns are below 2^31, and so are the byte offsets of 24-bit ones:
    // a row fits the image's bytes.
    std::vector<int32_t> sourceColumn;
    if (!Resize(sourceColumn, static_cast<size_t>(W2))) return 1;
    for (int64_t j = 0; j < W2; ++j) {
        const double sx = RoundHalfDownD(static_cast<double>(j) * reciprocal);
        sourceColumn[static_cast<size_t>(j)] = static_cast<int32_t>(sx >= lastX ? lastX : sx);
    }

    bool doubled = true;
    for (int64_t j = 0; j < W2 && doubled; ++j) doubled = sourceColumn[static_cast<size_t>(j)] == j / 2;
    if (bits == 24)
        for (int32_t &c : sourceColumn) c *= 3;

    const int64_t srcStride = AlignedWidth64(W, bits), dstStride = AlignedWidth64(W2, bits);
    // about 6 byte operations' time an output byte, measured
    ForRows(H2, W2 * (bits == 24 ? 18 : 6), [&](int64_t begin, int64_t end) {
        int64_t previous = -1;
        for (int64_t i = begin; i < end; ++i) {
            double syD = RoundHalfDownD(static_cast<double>(i) / factorY);
            if (syD >= lastY) syD = lastY;
            const int64_t sy = static_cast<int64_t>(syD);
            unsigned char *dst = result.m_pBits + i * dstStride;
            // Rows taken from the same source row are equal: copy the last one.
            if (sy == previous)
                std::memcpy(dst, dst - dstStride, static_cast<size_t>(dstStride));
            else
                ScaleRow(m_pBits + sy * srcStride, dst, sourceColumn, bits, doubled);
            previous = sy;
        }
    });
    return ReplaceImage(*this, result) ? 0 : 1;
}
