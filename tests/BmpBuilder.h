// BMP files built byte by byte, for the tests and the fuzz seeds: the files
// the writer never makes (16 bits, short palettes, gaps before the rows,
// top-down rows, headers that lie) as well as plain ones.
#ifndef PICTRA_TESTS_BMP_BUILDER_H
#define PICTRA_TESTS_BMP_BUILDER_H

#include "Pictra.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bmpfile {

// Bytes of one stored row: whole 32-bit words.
inline size_t Stride(int64_t width, int bits) { return static_cast<size_t>((width * bits + 31) / 32 * 4); }

struct Contents {
    int32_t width = 1, height = 1;  // a negative height stores the rows top-down
    int bits = 8;
    uint32_t headerSize = 40;  // biSize; the file holds at least 40 header bytes, the rest 0
    uint32_t compression = 0;
    int64_t sizeImage = -1;    // biSizeImage; -1: stride x rows
    uint32_t clrUsed = 0, clrImportant = 0;
    std::vector<RGBQUAD> palette;  // the entries the file holds
    uint32_t gap = 0;              // bytes between the palette and the rows
    int64_t offBits = -1;          // -1: where the rows really start
    int64_t fileSize = -1;         // bfSize; -1: the file's length
    // Stored rows, bottom row first unless top-down, padding included; the
    // file always has stride x rows bytes of them, zeros where this is short.
    std::vector<unsigned char> rows;
};

inline void Put16(std::vector<unsigned char> &b, size_t at, uint32_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}

inline void Put32(std::vector<unsigned char> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = static_cast<unsigned char>(v >> (8 * i));
}

inline std::vector<unsigned char> Build(const Contents &s) {
    const int64_t rowCount = s.height < 0 ? -int64_t(s.height) : s.height;
    const size_t rowBytes = Stride(s.width, s.bits) * static_cast<size_t>(rowCount);
    const size_t header = std::max<uint32_t>(40, s.headerSize);
    const size_t paletteAt = 14 + header, rowsAt = paletteAt + 4 * s.palette.size() + s.gap;
    std::vector<unsigned char> b(rowsAt + rowBytes, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(s.fileSize < 0 ? int64_t(b.size()) : s.fileSize));
    Put32(b, 10, static_cast<uint32_t>(s.offBits < 0 ? int64_t(rowsAt) : s.offBits));
    Put32(b, 14, s.headerSize);
    Put32(b, 18, static_cast<uint32_t>(s.width));
    Put32(b, 22, static_cast<uint32_t>(s.height));
    Put16(b, 26, 1);
    Put16(b, 28, static_cast<uint32_t>(s.bits));
    Put32(b, 30, s.compression);
    Put32(b, 34, static_cast<uint32_t>(s.sizeImage < 0 ? int64_t(rowBytes) : s.sizeImage));
    Put32(b, 46, s.clrUsed);
    Put32(b, 50, s.clrImportant);
    if (!s.palette.empty()) std::memcpy(&b[paletteAt], s.palette.data(), 4 * s.palette.size());
    if (!s.rows.empty()) std::memcpy(&b[rowsAt], s.rows.data(), std::min(s.rows.size(), rowBytes));
    return b;
}

// A palette of n entries, all black: the file holds them, the pixels decide.
inline std::vector<RGBQUAD> Black(size_t n) { return std::vector<RGBQUAD>(n, RGBQUAD{0, 0, 0, 0}); }

// n grey entries, entry i = (grey(i), grey(i), grey(i)).
template <class Grey>
std::vector<RGBQUAD> Greys(size_t n, Grey grey) {
    std::vector<RGBQUAD> p(n);
    for (size_t i = 0; i < n; ++i) {
        const BYTE g = static_cast<BYTE>(grey(i));
        p[i] = RGBQUAD{g, g, g, 0};
    }
    return p;
}

}  // namespace bmpfile

#endif
