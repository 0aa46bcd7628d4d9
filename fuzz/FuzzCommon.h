// What every fuzz target does with an image that a reader accepted: read
// each pixel, draw it, hand it out and take it back, write it and read the
// file again. An image that loaded but is not whole shows up here as an
// out-of-bounds access (ASan) or as a trap when a copy differs.
#ifndef PICTRA_FUZZ_COMMON_H
#define PICTRA_FUZZ_COMMON_H

#include "Pictra.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace fuzz {

inline void Require(bool ok) {
    if (!ok) __builtin_trap();
}

// A file of this process for the readers that take only files; removed at
// exit.
inline std::string TempPath(const std::string &suffix) {
    static std::vector<std::string> made;
    const char *dir = std::getenv("TMPDIR");
    const std::string p = std::string(dir && *dir ? dir : "/tmp") + "/pictra-fuzz-" + std::to_string(getpid()) + suffix;
    for (const std::string &m : made)
        if (m == p) return p;
    if (made.empty())
        std::atexit([] {
            for (const std::string &m : made) unlink(m.c_str());
        });
    made.push_back(p);
    return p;
}

inline void WriteTemp(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    Require(f != nullptr);
    if (size) Require(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
}

inline std::vector<unsigned char> ReadTemp(const std::string &path) {
    std::vector<unsigned char> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    Require(f != nullptr);
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// Every colour, top row first, as the accessors give them.
inline std::vector<RGBQUAD> Colours(CPictra &img) {
    std::vector<RGBQUAD> out;
    const int w = img.fnPIC_GetColumns(), h = img.fnPIC_GetRows();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            RGBQUAD q{};
            img.fnPIC_GetPixel(x, y);
            img.fnPIC_GetRGBPixel(x, y, &q);
            out.push_back(q);
        }
    return out;
}

inline bool SameColours(const std::vector<RGBQUAD> &a, const std::vector<RGBQUAD> &b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), 4 * a.size()) == 0);
}

inline void Exercise(CPictra &img) {
    Require(img.m_pDIB != nullptr);
    const BITMAPINFOHEADER h = img.fnPIC_GetBitmapInfoHeader();
    Require(h.biWidth > 0 && h.biHeight > 0);
    const std::vector<RGBQUAD> colours = Colours(img);
    img.fnPIC_IsGray();
    const int paletteSize = img.fnPIC_GetPaletteSize();
    if (paletteSize > 0) {
        std::vector<RGBQUAD> palette(static_cast<size_t>(paletteSize / 4));
        img.fnPIC_GetPalette(palette.data());
    }
    CDC dc(64, 64);
    img.fnPIC_Draw(&dc, -3, -2);

    // Out through a handle and back.
    void *handle = img.fnPIC_CopyToHandle();
    Require(handle != nullptr);
    CPictra back(nullptr, nullptr, 1, 1, 8);
    back.fnPIC_CopyFromHandle(handle);
    GlobalFree(static_cast<HGLOBAL>(handle));
    Require(back.fnPIC_GetColumns() == h.biWidth && back.fnPIC_GetRows() == h.biHeight);
    Require(back.fnPIC_GetColorDepth() == h.biBitCount);
    Require(SameColours(Colours(back), colours));

    // Out as a BMP file and back.
    const std::string path = TempPath(".bmp");
    Require(img.fnPIC_SaveBMP(CString(path.c_str())) == 0);
    std::vector<unsigned char> file = ReadTemp(path);
    CPictra reread;
    Require(reread.fnPIC_LoadBMPFromBuffer(file.data(), static_cast<int>(file.size())) == 0);
    Require(SameColours(Colours(reread), colours));

    // And as RAW, which every depth but 32 can be written as.
    const std::string raw = TempPath(".raw");
    Require(img.fnPIC_SaveRAW(CString(raw.c_str())) == 0);
    Require(ReadTemp(raw).size() == size_t(h.biWidth) * size_t(h.biHeight));
}

}  // namespace fuzz

#endif
