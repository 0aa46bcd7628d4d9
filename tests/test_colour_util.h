// Helpers of the colour tests.
#ifndef PICTRA_COLOUR_TEST_UTIL_H
#define PICTRA_COLOUR_TEST_UTIL_H

#include "TestUtil.h"

#include <algorithm>
#include <cstring>

namespace colourtest {

// Header, palette and rows as one byte string, for comparing whole images.
inline std::vector<unsigned char> Dib(CPictra &img) {
    if (!img.m_pBIH) return {};
    const size_t palette = size_t(std::max(0, img.fnPIC_GetPaletteSize()));
    const size_t rows = img.m_pBIH->biSizeImage;
    std::vector<unsigned char> out(40 + palette + rows);
    std::memcpy(out.data(), img.m_pBIH, 40);
    if (palette) std::memcpy(out.data() + 40, img.m_pPalette, palette);
    std::memcpy(out.data() + 40 + palette, img.m_pBits, rows);
    return out;
}

}  // namespace colourtest

#endif
