// Fixtures shared by the point-operation tests.
#ifndef PICTRA_POINT_TEST_UTIL_H
#define PICTRA_POINT_TEST_UTIL_H

#include "BmpBuilder.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace pointtest {

// A BMP file in memory: bit count, palette of `palette.size()` entries
// (biClrUsed = that count), rows in storage order with the given bytes
// (each row padded to 4 bytes with zeros).
inline std::vector<unsigned char> BmpBytes(int width, int height, int bits, const std::vector<RGBQUAD> &palette,
                                           const std::vector<std::vector<unsigned char>> &rows) {
    const size_t stride = bmpfile::Stride(width, bits);
    bmpfile::Contents s;
    s.width = width, s.height = height, s.bits = bits;
    s.clrUsed = static_cast<uint32_t>(palette.size());
    s.palette = palette;
    s.rows.assign(stride * static_cast<size_t>(height), 0);
    for (size_t r = 0; r < rows.size() && r < static_cast<size_t>(height); ++r)
        std::memcpy(&s.rows[r * stride], rows[r].data(), std::min(rows[r].size(), stride));
    return bmpfile::Build(s);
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
