// Writes the seed corpora of the fuzz targets into DIR/bmp, DIR/raw,
// DIR/pgm, DIR/palette and DIR/handle: small valid inputs of every kind the
// readers take, made with the library itself and, for the files its writer
// never makes, with the tests' BMP builder.
#include "BmpBuilder.h"
#include "Pictra.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
std::string g_dir;

// Creates both folders on each call, the parent first; mkdir failing because a folder exists is
// ignored, so callers may use a new kind without preparing it.
void Put(const std::string &kind, const std::string &name, const Bytes &b) {
    const std::string folder = g_dir + "/" + kind;
    mkdir(g_dir.c_str(), 0777);
    mkdir(folder.c_str(), 0777);
    FILE *f = std::fopen((folder + "/" + name).c_str(), "wb");
    if (!f) return;
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// Reads back what the library saved to the temporary file; a file that cannot be opened gives an
// empty result.
Bytes Slurp(const std::string &path) {
    Bytes out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    // c is an int so that a 0xFF byte stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return out;
}

// A small picture with every level of its depth somewhere.
CPictra Picture(int width, int height, int bits) {
    CPictra img(nullptr, nullptr, width, height, bits);
    const unsigned mask = bits == 24 ? 0xFFFFFFu : (1u << bits) - 1u;
    unsigned v = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            v = v * 1103515245u + 12345u;
            img.fnPIC_SetPixel(x, y, (v >> 8) & mask);
        }
    if (img.m_pPalette)
        for (int i = 0; i < img.fnPIC_GetPaletteSize() / 4; ++i)
            img.m_pPalette[i] = RGBQUAD{BYTE(i * 7), BYTE(255 - i), BYTE(i * 3), 0};
    return img;
}

// The handle belongs to this function once returned: its bytes are copied while it is locked, and
// then it is freed.
Bytes Handle(CPictra &img) {
    HGLOBAL h = static_cast<HGLOBAL>(img.fnPIC_CopyToHandle());
    const unsigned char *p = static_cast<const unsigned char *>(GlobalLock(h));
    Bytes b(p, p + GlobalSize(h));
    GlobalUnlock(h);
    GlobalFree(h);
    return b;
}

using bmpfile::Put32;

// The BMP file of an image's own header, palette and rows.
bmpfile::Contents ContentsOf(CPictra &img) {
    // Copies everything out of the image, so the caller can alter single fields to make variants
    // while img stays as it was. The rows keep their stored order and padding.
    bmpfile::Contents s;
    s.width = img.m_pBIH->biWidth, s.height = img.m_pBIH->biHeight, s.bits = img.m_pBIH->biBitCount;
    s.clrUsed = img.m_pBIH->biClrUsed;
    if (img.m_pPalette) s.palette.assign(img.m_pPalette, img.m_pPalette + img.fnPIC_GetPaletteSize() / 4);
    s.rows.assign(img.m_pBits, img.m_pBits + img.m_pBIH->biSizeImage);
    return s;
}

Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 1;
    }
    g_dir = argv[1];
    // One scratch file serves every save below and is overwritten each time, so each result must
    // be slurped before the next save.
    const std::string tmp = g_dir + "/.seed.tmp";
    mkdir(g_dir.c_str(), 0777);

    for (int bits : {1, 4, 8, 24}) {
        CPictra img = Picture(7, 3, bits);
        img.fnPIC_SaveBMP(CString(tmp.c_str()));
        Bytes bmp = Slurp(tmp);
        Put("bmp", "b" + std::to_string(bits) + ".bmp", bmp);
        Put("handle", "h" + std::to_string(bits) + ".dib", Handle(img));
        if (bits == 8) {
            // Top-down, and a short palette with a gap before the rows.
            bmpfile::Contents top = ContentsOf(img);
            // Only the sign changes here; the rows are not reordered to match.
            top.height = -top.height;
            Put("bmp", "topdown.bmp", bmpfile::Build(top));
            bmpfile::Contents shortPal = ContentsOf(img);
            // Just the palette is cut, to 16 of 256 entries; pixel values may still go up to 255
            // and so point beyond it.
            shortPal.palette.resize(16);
            shortPal.clrUsed = 16, shortPal.gap = 64;
            Put("bmp", "short-palette.bmp", bmpfile::Build(shortPal));
            Bytes dib = Handle(img);
            // Offset 32 of the info header is its colour count, which must agree with the entries
            // left by the erase below.
            Put32(dib, 32, 16);
            // Removes entries 16 to 255, bytes 104 up to 1064, so that the pixels directly follow
            // the 16 entries kept.
            dib.erase(dib.begin() + 40 + 64, dib.begin() + 40 + 1024);
            Put("handle", "short-palette.dib", dib);
        }
        if (bits == 24) {
            // The same pixels as 16 and 32 bits per pixel.
            bmpfile::Contents b16 = ContentsOf(img);
            b16.bits = 16;
            // The 24-bit bytes are reused, not converted: a row of 7 pixels needs 14 bytes, padded
            // to 16, so three rows keep the first 48 bytes.
            b16.rows.resize(bmpfile::Stride(b16.width, 16) * 3);
            Put("bmp", "b16.bmp", bmpfile::Build(b16));
            Bytes dib32(40 + 4 * 7 * 3, 0x5A);
            std::memcpy(dib32.data(), Handle(img).data(), 40);
            // Offset 14 is the low byte of the bit count. The other header fields keep their
            // values from the 24-bit image; rows of 4-byte pixels need no padding.
            dib32[14] = 32;
            Put("handle", "h32.dib", dib32);
        }
    }
    CPictra grey = Picture(32, 32, 8);
    grey.fnPIC_SaveRAW(CString(tmp.c_str()));
    Put("raw", "32x32.raw", Slurp(tmp));
    CPictra tall = Picture(32, 39, 8);
    tall.fnPIC_SaveRAW(CString(tmp.c_str()));
    Put("raw", "32x39.raw", Slurp(tmp));
    Bytes sized = Text("\x05");
    // The RAW target reads the leading 5 as the width. The next byte, 9, is odd and adds a row: 20
    // / 5 + 1 = 5 rows, so it asks for 25 pixels from 20 bytes and requires a refusal.
    sized.resize(1 + 5 * 4, 9);
    Put("raw", "5x4.raw", sized);

    const Bytes samples = {10, 20, 30, 40, 50, 60};
    // Each header declares 3 by 2 pixels, matching the six samples; they differ in line ends,
    // comments, spacing and maximum value.
    const char *headers[] = {"P5\n3 2\n255\n", "P5\r\n# comment\r\n3 2\r\n255\r\n", "P5 3 2 15\n", "#x\nP5\n3\n2\n255\n"};
    for (size_t i = 0; i < sizeof headers / sizeof *headers; ++i) {
        Bytes b = Text(headers[i]);
        b.insert(b.end(), samples.begin(), samples.end());
        Put("pgm", "p" + std::to_string(i) + ".pgm", b);
    }

    for (int bits : {4, 8}) {
        CPictra img = Picture(2, 2, bits);
        img.fnPIC_SavePalette(CString(tmp.c_str()));
        Put("palette", "p" + std::to_string(bits) + ".pal", Slurp(tmp));
    }
    // The scratch file lies directly in DIR, outside the corpus folders, and is of no use once the
    // last palette is read.
    std::remove(tmp.c_str());
    return 0;
}
