// fnPIC_LoadPalette on any file, into a 4-bit and an 8-bit image. Only the
// palette can change, so the checks are on it and on one pixel.
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::TempPath(".pal");
    fuzz::WriteTemp(path, data, size);
    for (int bits : {4, 8}) {
        CPictra img(nullptr, nullptr, 3, 2, bits);
        img.fnPIC_SetPixel(1, 1, 5);
        const std::vector<RGBQUAD> before(img.m_pPalette, img.m_pPalette + (1 << bits));
        const int code = img.fnPIC_LoadPalette(CString(path.c_str()));
        fuzz::Require(code == 0 || code == 3);
        if (code) fuzz::Require(std::memcmp(before.data(), img.m_pPalette, 4u << bits) == 0);
        fuzz::Require(img.fnPIC_GetPixel(1, 1) == 5);
        for (int i = 0; i < (1 << bits); ++i) fuzz::Require(img.m_pPalette[i].rgbReserved == 0);
        // What was loaded saves, and loads back to the same entries.
        const std::string out = fuzz::TempPath(".out.pal");
        fuzz::Require(img.fnPIC_SavePalette(CString(out.c_str())) == 0);
        CPictra again(nullptr, nullptr, 1, 1, bits);
        fuzz::Require(again.fnPIC_LoadPalette(CString(out.c_str())) == 0);
        fuzz::Require(std::memcmp(again.m_pPalette, img.m_pPalette, 4u << bits) == 0);
    }
    return 0;
}
