// Emboss: mid-grey plus the difference between each pixel and a blurred
// copy sampled `offset` pixels to its left.
#include "filters/FilterSupport.h"

using namespace pictra;

int CPictra::fnPIC_Emboss(int offset) {
    const int bits = m_pBIH ? m_pBIH->biBitCount : 0;
    if ((bits != 4 && bits != 8) || !RowsWalkable(*this, bits)) return 2;
    if (offset != 1 && offset != 3 && offset != 5) return 1;

    CPictra blurred(*this), out(*this);
    if (!blurred.m_pDIB || !out.m_pDIB) return 2;
    // The 5 x 5 box mean, stretched; the catalogue refuses anything but 256
    // levels, and then the copy stays as it is.
    if (m_nLevels == 256 && blurred.fnPIC_Filters(17, 0) != 0) return 2;

    const int stride = static_cast<int>(RowStride(*this));
    RefreshAlignedWidth(*this);
    RefreshAlignedWidth(out);
    const int width = m_pBIH->biWidth, height = m_pBIH->biHeight;
    const int mid = m_nLevels / 2, top = m_nLevels - 1;
    // The top row and the `offset` leftmost columns keep their values.
    for (int y = 1; y < height; ++y) {
        const int64_t at = int64_t(height - 1 - y) * stride;
        const unsigned char *p = m_pBits + at, *b = blurred.m_pBits + at;
        unsigned char *o = out.m_pBits + at;
        for (int x = offset; x < width; ++x) {
            int v = mid + int(ReadValue(p, x, bits)) - int(ReadValue(b, x - offset, bits));
            if (v < 0)
                v = 0;
            else if (v > top)
                v = top;
            WriteValue(o, x, bits, static_cast<uint32_t>(v));
        }
    }
    AdoptBlock(*this, out);
    return 0;
}
