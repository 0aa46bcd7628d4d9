// Writes the seed corpus of the formats add-on's fuzz target into DIR/io:
// small valid files of every format and variant it reads.
#include "BmpBuilder.h"
#include "HostileFiles.h"
#include "PictraIO.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
// Set once by main, without a trailing slash, before the first Put; Put prefixes it to each name.
std::string g_dir;

// A file that cannot be opened is skipped, so the remaining seeds are still written. An empty b
// still creates an empty file.
void Put(const std::string &name, const Bytes &b) {
    FILE *f = std::fopen((g_dir + "/" + name).c_str(), "wb");
    if (!f) return;
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// The generator starts from a fixed value and wraps modulo 2^32, so every run yields the same
// pixels.
CPictra Picture(int width, int height, int bits) {
    CPictra img(nullptr, nullptr, width, height, bits);
    const unsigned mask = bits == 24 ? 0xFFFFFFu : (1u << bits) - 1u;
    unsigned v = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The low bits of such a generator repeat quickly (the lowest just alternates), hence
            // the shift before masking.
            v = v * 1103515245u + 12345u;
            img.fnPIC_SetPixel(x, y, (v >> 8) & mask);
        }
    // At 1 and 4 bits the palette is overwritten: entry 1 becomes blue 7, green 254, red 3. At 8
    // bits the constructor's palette stays.
    if (img.m_pPalette && bits != 8)
        for (int i = 0; i < img.fnPIC_GetPaletteSize() / 4; ++i)
            img.m_pPalette[i] = RGBQUAD{BYTE(i * 7), BYTE(255 - i), BYTE(i * 3), 0};
    return img;
}

using bmpfile::Put32;

// A BMP with a 40-byte header, `extra` bytes after it and then the pixels.
Bytes Bmp(int w, int h, int bits, uint32_t compression, const Bytes &extra, const Bytes &pixels) {
    // 14 bytes of file header plus 40 of info header; fields not set below stay 0.
    Bytes b(54, 0);
    b[0] = 'B', b[1] = 'M';
    Put32(b, 2, uint32_t(54 + extra.size() + pixels.size()));
    Put32(b, 10, uint32_t(54 + extra.size()));
    // A negative h wraps to its two's complement, which marks rows stored top first: -2 is written
    // as 0xFFFFFFFE.
    Put32(b, 14, 40), Put32(b, 18, uint32_t(w)), Put32(b, 22, uint32_t(h));
    b[26] = 1, b[28] = static_cast<unsigned char>(bits);
    Put32(b, 30, compression);
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 1;
    }
    // mkdir creates one level at a time, so the parent comes first; a directory that already
    // exists does no harm.
    mkdir(argv[1], 0777);
    g_dir = std::string(argv[1]) + "/io";
    mkdir(g_dir.c_str(), 0777);
    PictraSaveOptions lossless;
    lossless.webpLossless = true;
    for (int bits : {1, 4, 8, 24}) {
        CPictra img = Picture(7, 3, bits);
        const std::string b = std::to_string(bits);
        // HEIF, AVIF and JPEG XL where the build has them.
        for (const char *format : {"png", "jpeg", "tiff", "webp", "bmp", "pnm", "heif", "avif", "jxl"}) {
            Bytes out;
            if (PictraSaveImageToBuffer(img, format, &lossless, out) == 0) Put(b + "." + format, out);
        }
    }
    Bytes lossy;
    if (PictraSaveImageToBuffer(Picture(9, 5, 24), "webp", nullptr, lossy) == 0) Put("lossy.webp", lossy);
    Put("plain.pbm", Text("P1\n3 2\n1 0 1\n0 1 0\n"));
    Put("plain.pgm", Text("P2\n# comment\n3 1\n15\n0 7 15\n"));
    Put("plain.ppm", Text("P3 1 2 255\n1 2 3 4 5 6\n"));
    // The explicit length 4 keeps the final zero byte. The samples are big-endian: 65535 and
    // 32768.
    Put("wide.pgm", Text(std::string("P5 2 1 65535\n") + std::string("\xff\xff\x80\x00", 4)));

    Bytes palette(64, 0);
    for (int i = 0; i < 16; ++i) palette[size_t(4 * i)] = BYTE(i * 16), palette[size_t(4 * i + 2)] = BYTE(255 - i);
    Bytes palette256 = palette;
    palette256.resize(1024, 0);
    // Run of three 1s, literals 4 5 6 with a pad byte, end of line, a skip of 7 columns to the
    // row's end, a run of two there, end of bitmap; three bytes trail it.
    const Bytes rle8 = {3, 1, 0, 3, 4, 5, 6, 0, 0, 0, 0, 2, 7, 0, 2, 1, 0, 1, 9, 0, 1};
    Put("rle8.bmp", Bmp(7, 3, 8, 1, palette256, rle8));
    // Pixels 1 2 1 2, literals 3 4 5, end of line; seven alternating 9 and A; then only B C before
    // the end marker.
    const Bytes rle4 = {4, 0x12, 0, 3, 0x34, 0x50, 0, 0, 7, 0x9A, 0, 0, 2, 0xBC, 0, 1};
    Put("rle4.bmp", Bmp(7, 3, 4, 2, palette, rle4));
    Bytes masks(16, 0);
    Put32(masks, 0, 0x00FF0000), Put32(masks, 4, 0x0000FF00), Put32(masks, 8, 0x000000FF), Put32(masks, 12, 0xFF000000);
    Bytes px32(4 * 3 * 2);
    for (size_t i = 0; i < px32.size(); ++i) px32[i] = BYTE(i * 37);
    Put("argb.bmp", Bmp(3, -2, 32, 6, masks, px32));
    Bytes m565(12, 0);
    Put32(m565, 0, 0xF800), Put32(m565, 4, 0x07E0), Put32(m565, 8, 0x001F);
    // Three 2-byte pixels take 6 bytes, padded to 8 per row.
    Put("565.bmp", Bmp(3, 2, 16, 3, m565, Bytes(8 * 2, 0x5A)));
    // An OS/2 file: 12-byte header, palette of 3-byte entries.
    Bytes os2(14 + 12 + 6 + 4, 0);
    os2[0] = 'B', os2[1] = 'M';
    Put32(os2, 2, uint32_t(os2.size())), Put32(os2, 10, 14 + 12 + 6), Put32(os2, 14, 12);
    os2[18] = 3, os2[20] = 1, os2[22] = 1, os2[24] = 1;
    // Entry 0 stays black and entry 1 is white, so the 0xA0 below (binary 101 first) gives white,
    // black, white.
    os2[29] = 255, os2[30] = 255, os2[31] = 255;
    os2[32] = 0xA0;
    Put("os2.bmp", os2);
    // Headers that declare pictures beyond the caps.
    for (const hostile::File &f : hostile::Files()) Put(std::string("hostile-") + f.name, f.bytes);
    return 0;
}
