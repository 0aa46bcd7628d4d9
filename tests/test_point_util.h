// Fixtures shared by the point-operation tests.
#ifndef PICTRA_POINT_TEST_UTIL_H
#define PICTRA_POINT_TEST_UTIL_H

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace pointtest {

inline void Put16(std::vector<unsigned char> &b, size_t at, unsigned v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
inline void Put32(std::vector<unsigned char> &b, size_t at, unsigned v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A BMP file in memory: bit count, palette of `palette.size()` entries
// (biClrUsed = that count), rows in storage order with the given bytes
// (each row padded to 4 bytes with zeros).
inline std::vector<unsigned char> BmpBytes(int width, int height, int bits, const std::vector<RGBQUAD> &palette,
                                           const std::vector<std::vector<unsigned char>> &rows) {
    const size_t stride = static_cast<size_t>(((width * bits + 31) / 32) * 4);
    const size_t offset = 14 + 40 + 4 * palette.size();
    std::vector<unsigned char> b(offset + stride * height, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<unsigned>(b.size()));
    Put32(b, 10, static_cast<unsigned>(offset));
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<unsigned>(width));
    Put32(b, 22, static_cast<unsigned>(height));
    Put16(b, 26, 1);
    Put16(b, 28, static_cast<unsigned>(bits));
    Put32(b, 34, static_cast<unsigned>(stride * height));
    Put32(b, 46, static_cast<unsigned>(palette.size()));
    for (size_t i = 0; i < palette.size(); ++i) std::memcpy(&b[54 + 4 * i], &palette[i], 4);
    for (size_t r = 0; r < rows.size() && r < static_cast<size_t>(height); ++r)
        std::memcpy(&b[offset + r * stride], rows[r].data(), std::min(rows[r].size(), stride));
    return b;
}

// Loads BMP bytes; the test fails when the reader refuses them.
inline CPictra FromBmp(std::vector<unsigned char> bytes) {
    CPictra img;
    int code = img.fnPIC_LoadBMPFromBuffer(bytes.data(), static_cast<int>(bytes.size()));
    if (code != 0) ADD_FAILURE() << "BMP fixture refused with code " << code;
    return img;
}

// An 8-bit image whose palette holds only `entries` entries while its
// pixels use `indices` (one row).
inline CPictra ShortPalette8(const std::vector<unsigned char> &indices, int entries) {
    std::vector<RGBQUAD> pal;
    for (int i = 0; i < entries; ++i)
        pal.push_back(RGBQUAD{static_cast<BYTE>(10 + i), static_cast<BYTE>(20 + i), static_cast<BYTE>(30 + i), 0});
    return FromBmp(BmpBytes(static_cast<int>(indices.size()), 1, 8, pal, {indices}));
}

// A 16-bit image (2 x 2), which only the BMP reader makes.
inline CPictra Sixteen() { return FromBmp(BmpBytes(2, 2, 16, {}, {{1, 2, 3, 4}, {5, 6, 7, 8}})); }

inline std::vector<RGBQUAD> Palette(CPictra &img) {
    int n = img.fnPIC_GetPaletteSize();
    std::vector<RGBQUAD> p(n > 0 ? static_cast<size_t>(n / 4) : 0);
    if (n > 0) img.fnPIC_GetPalette(p.data());
    return p;
}

inline bool SameQuad(const RGBQUAD &a, const RGBQUAD &b) { return std::memcmp(&a, &b, 4) == 0; }

// A palette of distinct colours, entry i = (blue, green, red) = (i, 2i, 3i).
inline std::vector<RGBQUAD> ColourPalette(int bits) {
    std::vector<RGBQUAD> p(static_cast<size_t>(1) << bits);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(2 * i), static_cast<BYTE>(3 * i), 7};
    return p;
}

}  // namespace pointtest

#endif
