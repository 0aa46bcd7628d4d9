// Pixel arithmetic and logic between two images, and the count of differing
// pixels. All three visit the top-left rectangle the two images share.
//
// The loops walk the stored rows directly; each pixel gets exactly the value
// that reading both pixels with fnPIC_GetPixel and writing the result with
// fnPIC_SetPixel would give.
#include "core/Blocks.h"
#include "core/Parallel.h"
#include "core/Rows.h"
#include "core/vector/Combine.h"

#include <algorithm>
#include <climits>

using namespace pictra;

namespace {

// Applies the operation to the first width pixels of row d, a from d, b
// from s, at 1 or 4 bits: the whole pixel value is one unsigned number, as
// a 24-bit pixel's is for the vector kernels.
template <int Operation>
void CombineRow(unsigned char *d, const unsigned char *s, int width, int bits, uint32_t top) {
    for (int x = 0; x < width; ++x)
        WriteValue(d, x, bits, plain::Combined(Operation, ReadValue(d, x, bits), ReadValue(s, x, bits), top, false));
}

// Applies the operation to every pixel of the overlap, a from dst, b from
// src; 8- and 24-bit rows in the vector kernels, by the same rule. The
// images have the same bit count; src may be dst itself.
void CombineRows(CPictra &dst, CPictra &src, int width, int height, int operation, uint32_t top) {
    const int bits = dst.m_pBIH->biBitCount;
    // Row y is written from row y alone, even when src is dst.
    ForRows(height, int64_t(width) * (bits == 8 ? 2 : 8), [&](int64_t first, int64_t last) {
        for (int y = int(first); y < int(last); ++y) {
            unsigned char *d = PictureRow(dst, y);
            const unsigned char *s = PictureRow(src, y);
            if (bits == 8) {
                CombineBytes(d, s, width, operation, top);
                continue;
            }
            if (bits == 24) {
                CombinePixels24(d, s, width, operation, top);
                continue;
            }
            switch (operation) {
            case 0: CombineRow<0>(d, s, width, bits, top); break;
            case 1: CombineRow<1>(d, s, width, bits, top); break;
            case 2: CombineRow<2>(d, s, width, bits, top); break;
            case 3: CombineRow<3>(d, s, width, bits, top); break;
            case 4: CombineRow<4>(d, s, width, bits, top); break;
            default: CombineRow<5>(d, s, width, bits, top); break;
            }
        }
    });
}

// Images of two levels: 1-bit ones, and the 8-bit blocks that a PGM file
// with maximum value 1 gives (pixels 0 and 1 a byte each).
bool TwoLevel(const CPictra *img) {
    if (!img || !img->m_pBIH || img->m_nLevels != 2) return false;
    return img->m_pBIH->biBitCount == 1 || img->m_pBIH->biBitCount == 8;
}

}  // namespace

int CPictra::fnPIC_Arithmetic(int operation, CPictra *other) {
    if (operation < 0 || operation > 5 || !m_pBIH) return 1;
    const int bits = m_pBIH->biBitCount;
    if (!IsPixelDepth(bits)) return 2;
    // A missing second image has no bit count this operation handles.
    if (!other || !other->m_pBIH || !IsPixelDepth(other->m_pBIH->biBitCount)) return 2;
    const int otherBits = other->m_pBIH->biBitCount;
    if (bits <= 8 && !fnPIC_IsGray()) return 3;
    if (otherBits <= 8 && !other->fnPIC_IsGray()) return 3;
    if (bits != otherBits) return 4;

    const int width = std::min(m_pBIH->biWidth, other->m_pBIH->biWidth);
    const int height = std::min(m_pBIH->biHeight, other->m_pBIH->biHeight);
    // The clamp comes from the level count, which a PGM file may set below 2^bits.
    const uint32_t top = static_cast<uint32_t>(m_nLevels) - 1u;
    RefreshAlignedWidth(*this);
    RefreshAlignedWidth(*other);
    CombineRows(*this, *other, width, height, operation, top);
    return 0;
}

int CPictra::fnPIC_Logic(int operation, CPictra *other) {
    if (operation < 0 || operation > 5 || !m_pBIH) return 1;
    if (!TwoLevel(this)) return 2;
    if (operation > 0 && !TwoLevel(other)) return 2;

    const bool whole = operation == 0;
    const int width = whole ? m_pBIH->biWidth : std::min(m_pBIH->biWidth, other->m_pBIH->biWidth);
    const int height = whole ? m_pBIH->biHeight : std::min(m_pBIH->biHeight, other->m_pBIH->biHeight);
    CPictra &second = whole ? *this : *other;
    const int bits = m_pBIH->biBitCount, otherBits = second.m_pBIH->biBitCount;
    RefreshAlignedWidth(*this);
    RefreshAlignedWidth(second);
    ForRows(height, (bits == 1 && otherBits == 1) ? width / 8 + 1 : int64_t(width) * 8, [&](int64_t first, int64_t last) {
        for (int y = int(first); y < int(last); ++y) {
            unsigned char *d = PictureRow(*this, y);
            const unsigned char *s = PictureRow(second, y);
            if (bits == 8 && otherBits == 8) {
                LogicBytes(d, s, width, operation, 1);
                continue;
            }
            if (bits != 1 || otherBits != 1) {
                for (int x = 0; x < width; ++x)
                    WriteValue(d, x, bits, plain::Logic(operation, ReadValue(d, x, bits), ReadValue(s, x, otherBits), 1));
                continue;
            }
            // Eight pixels a byte, where the complement of all eight is 255
            // less the byte: the same bits as the rule for values 0 and 1.
            // Bits past the last pixel keep their value.
            const int full = width >> 3;
            LogicBytes(d, s, full, operation, 255);
            if (const int rest = width & 7) {
                const unsigned char keep = static_cast<unsigned char>(0xFFu >> rest);
                unsigned char r = d[full];
                LogicBytes(&r, s + full, 1, operation, 255);
                d[full] = static_cast<unsigned char>((r & ~keep) | (d[full] & keep));
            }
        }
    });
    return 0;
}

int CPictra::fnPIC_GetDifferentPixels(CPictra *other) {
    if (!m_pBIH || !other || !other->m_pBIH) return -1;
    const int bits = m_pBIH->biBitCount, otherBits = other->m_pBIH->biBitCount;
    if (!IsPixelDepth(bits) || !IsPixelDepth(otherBits)) return -1;

    const int width = std::min(m_pBIH->biWidth, other->m_pBIH->biWidth);
    const int height = std::min(m_pBIH->biHeight, other->m_pBIH->biHeight);
    RefreshAlignedWidth(*this);
    RefreshAlignedWidth(*other);
    // Values are compared as numbers, so an 8-bit index can equal a packed colour.
    int64_t count = 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char *a = PictureRow(*this, y);
        const unsigned char *b = PictureRow(*other, y);
        if (bits == 8 && otherBits == 8) {
            count += CountDifferent(a, b, width);
        } else {
            for (int x = 0; x < width; ++x) count += ReadValue(a, x, bits) != ReadValue(b, x, otherBits);
        }
    }
    // A 1-bit image can hold more pixels than an int counts.
    return static_cast<int>(std::min<int64_t>(count, INT_MAX));
}
