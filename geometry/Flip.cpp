// Mirroring in place on the stored rows: top to bottom by whole rows, left to
// right by whole pixels of the depth.
#include "core/Parallel.h"
#include "core/vector/Bytes.h"
#include "geometry/GeometryHelpers.h"

#include <algorithm>

#include <utility>

using namespace pictra;

namespace {

// Exchanges pixels x and W - 1 - x of one row for x < W / 2, in units of
// Bytes bytes (8, 16 and 24 bits).
template <int Bytes>
void MirrorBytes(unsigned char *row, int64_t width) {
    unsigned char *a = row, *b = row + (width - 1) * Bytes;
    for (int64_t x = 0; x < width / 2; ++x, a += Bytes, b -= Bytes)
        for (int k = 0; k < Bytes; ++k) std::swap(a[k], b[k]);
}

// 1 and 4 bits: pixel by pixel, so that two pixels sharing a byte are
// exchanged like any others and the padding bits stay as they were.
void MirrorPacked(unsigned char *row, int64_t width, int bits) {
    for (int64_t x = 0, y = width - 1; x < y; ++x, --y) {
        const unsigned a = ReadValue(row, x, bits), b = ReadValue(row, y, bits);
        WriteValue(row, x, bits, b);
        WriteValue(row, y, bits, a);
    }
}

}  // namespace

int CPictra::fnPIC_Flip(int code) {
    if (!m_pBIH) return 1;
    if (code != 0 && code != 1) return 1;
    const int bits = m_pBIH->biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24) return 2;

    const int64_t W = m_pBIH->biWidth, H = m_pBIH->biHeight;
    const int64_t stride = int64_t(RowStride(*this));
    RefreshAlignedWidth(*this);
    if (code == 0) {
        // Whole stored rows, padding included; an odd middle row stays.
        ForRows(H / 2, stride, [&](int64_t begin, int64_t end) {
            for (int64_t r = begin; r < end; ++r) {
                unsigned char *a = m_pBits + r * stride, *b = m_pBits + (H - 1 - r) * stride;
                SwapRows(a, b, stride);
            }
        });
        return 0;
    }
    ForRows(H, stride * (bits < 8 ? 8 : 1), [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r) {
            unsigned char *row = m_pBits + r * stride;
            switch (bits) {
            case 8: ReverseRow(row, W); break;
            case 16: MirrorBytes<2>(row, W); break;
            case 24: MirrorBytes<3>(row, W); break;
            default: MirrorPacked(row, W, bits); break;
            }
        }
    });
    return 0;
}
