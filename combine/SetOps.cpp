// Set operations on binary images, whose members are the pixels of value 0:
// complement, reflection through the centre, union, intersection and
// difference.
#include "core/Rows.h"

#include <algorithm>
#include <cstdint>

using namespace pictra;

int CPictra::fnPIC_SetOps(int operation, CPictra *other) {
    if (!m_pBIH) return 1;
    if (operation < 0 || operation > 4) return 1;
    if (m_nLevels != 2) return 2;
    const bool binary = operation >= 2;
    // The second image must be a binary image that holds a block.
    if (binary && (!other || !other->m_pBIH || other->m_nLevels != 2)) return 2;

    if (operation == 0) {
        fnPIC_Negative();
        return 0;
    }
    if (operation == 1) {
        // Stored rows top to bottom byte by byte, fill bytes included, then
        // each row left to right: together a half turn.
        const int64_t H = m_pBIH->biHeight;
        const int64_t stride = int64_t(RowStride(*this));
        for (int64_t j = 0; j < H / 2; ++j) {
            unsigned char *a = m_pBits + j * stride, *b = m_pBits + (H - 1 - j) * stride;
            std::swap_ranges(a, a + stride, b);
        }
        fnPIC_Flip(1);
        return 0;
    }

    const int rows = std::min(m_pBIH->biHeight, other->m_pBIH->biHeight);
    const int columns = std::min(m_pBIH->biWidth, other->m_pBIH->biWidth);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const unsigned a = fnPIC_GetPixel(x, y) & 0xFFu, b = other->fnPIC_GetPixel(x, y) & 0xFFu;
            unsigned v;
            if (operation == 2)
                v = (a != 0 && b != 0) ? 1u : 0u;  // union of the 0 pixels
            else if (operation == 3)
                v = (a != 0 || b != 0) ? 1u : 0u;  // intersection of the 0 pixels
            else
                v = (a == 0 && b == 1) ? 0u : 1u;  // 0 pixels of this image not 0 in the other
            fnPIC_SetPixel(x, y, v);
        }
    return 0;
}
