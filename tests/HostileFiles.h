// Small files whose headers declare pictures far beyond what any load may
// take, built byte by byte, for the hostile-header tests and the fuzz seeds.
#ifndef PICTRA_TESTS_HOSTILE_FILES_H
#define PICTRA_TESTS_HOSTILE_FILES_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace hostile {

using Bytes = std::vector<unsigned char>;

inline void Be(Bytes &b, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void Le(Bytes &b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void Text(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }

inline uint32_t Crc(const unsigned char *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

inline void Chunk(Bytes &b, const char *type, const Bytes &data) {
    Be(b, uint32_t(data.size()), 4);
    const size_t from = b.size();
    Text(b, type);
    b.insert(b.end(), data.begin(), data.end());
    Be(b, Crc(b.data() + from, b.size() - from), 4);
}

// A PNG of the given header and one small IDAT.
inline Bytes Png(uint32_t w, uint32_t h, int depth, int type, bool interlaced) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    b.reserve(128);
    Bytes ihdr(8, 0);
    for (int i = 0; i < 4; ++i) {
        ihdr[size_t(i)] = static_cast<unsigned char>(w >> (24 - 8 * i));
        ihdr[size_t(4 + i)] = static_cast<unsigned char>(h >> (24 - 8 * i));
    }
    ihdr.insert(ihdr.end(), {static_cast<unsigned char>(depth), static_cast<unsigned char>(type), 0, 0,
                             static_cast<unsigned char>(interlaced ? 1 : 0)});
    Chunk(b, "IHDR", ihdr);
    if (type == 3) Chunk(b, "PLTE", Bytes(6, 0));
    Chunk(b, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    Chunk(b, "IEND", {});
    return b;
}

// A grey baseline JPEG header of the given size and a scan of no data.
inline Bytes Jpeg(uint32_t w, uint32_t h) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08};
    Be(b, h, 2), Be(b, w, 2);
    for (unsigned char c : {0x01, 0x01, 0x11, 0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0xFF,
                            0xD9})
        b.push_back(c);
    return b;
}

// A little-endian TIFF of one 8-bit grey page, stripped or tiled, whose
// data are a few zeros.
inline Bytes Tiff(uint32_t w, uint32_t h, bool tiled) {
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    std::vector<Entry> e = {{256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {277, 3, 1}};
    if (tiled) e.insert(e.end(), {{322, 3, 16}, {323, 3, 16}, {324, 4, 8}, {325, 4, 8}});
    else e.insert(e.end(), {{273, 4, 8}, {278, 4, 1}, {279, 4, 8}});
    Bytes b = {'I', 'I', 42, 0, 16, 0, 0, 0};
    b.resize(16, 0);  // the strip or tile: 8 zero bytes
    Le(b, uint32_t(e.size()), 2);
    for (const Entry &x : e) {
        Le(b, x.tag, 2), Le(b, x.type, 2), Le(b, 1, 4);
        Le(b, x.value, x.type == 3 ? 2 : 4);
        if (x.type == 3) Le(b, 0, 2);
    }
    Le(b, 0, 4);
    return b;
}

// A WebP whose extended header declares the canvas; no picture follows.
inline Bytes Webp(uint32_t w, uint32_t h) {
    Bytes b = {'R', 'I', 'F', 'F', 4 + 8 + 10, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    Le(b, 10, 4), Le(b, 0, 4);
    Le(b, w - 1, 3), Le(b, h - 1, 3);
    return b;
}

// An ISO box: its size, its type, then body.
inline Bytes Box(const char *type, const Bytes &body, bool full = false) {
    Bytes b;
    Be(b, uint32_t(8 + (full ? 4 : 0) + body.size()), 4);
    Text(b, type);
    if (full) Be(b, 0, 4);  // version 0, no flags
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// A HEIF (or with av1, an AVIF) whose one picture's ispe declares the
// size; its coded data are a few zeros.
inline Bytes Heif(uint32_t w, uint32_t h, bool av1) {
    Bytes ftyp, hdlr = {0, 0, 0, 0}, pitm = {0, 1}, infe = {0, 1, 0, 0}, ispe, ipma = {0, 0, 0, 1, 0, 1, 2, 0x81, 0x02};
    Text(ftyp, av1 ? "avif" : "heic"), Be(ftyp, 0, 4), Text(ftyp, "mif1"), Text(ftyp, av1 ? "avif" : "heic");
    Text(hdlr, "pict"), hdlr.resize(hdlr.size() + 13, 0);
    Text(infe, av1 ? "av01" : "hvc1"), infe.push_back(0);
    Be(ispe, w, 4), Be(ispe, h, 4);
    const Bytes config = av1 ? Box("av1C", {0x81, 0x00, 0x0C, 0x00})
                             : Box("hvcC", {1, 1, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 90, 0xF0, 0, 0xFC, 0xFD, 0xF8, 0xF8, 0, 0, 0x0F, 0});
    const Bytes item = Box("infe", infe, true);
    Bytes iinf = {0, 1};
    iinf.insert(iinf.end(), item.begin(), item.end());
    const Bytes props = Box("iprp", Cat({Box("ipco", Cat({config, Box("ispe", ispe, true)})), Box("ipma", ipma, true)}));
    // iloc: 4-byte offsets and lengths, one item of one extent; the
    // offset is patched once the boxes before mdat are laid out.
    Bytes iloc = {0x44, 0x00, 0, 1, 0, 1, 0, 0, 0, 1};
    Be(iloc, 0, 4), Be(iloc, 16, 4);
    Bytes head = Cat({Box("ftyp", ftyp), Box("meta", Cat({Box("hdlr", hdlr, true), Box("pitm", pitm, true),
                                                           Box("iinf", iinf, true), Box("iloc", iloc, true), props}),
                                              true)});
    const size_t at = head.size() + 8;
    const size_t slot = head.size() - props.size() - 8;  // the extent's offset within iloc
    for (int i = 0; i < 4; ++i) head[slot + size_t(i)] = static_cast<unsigned char>(at >> (24 - 8 * i));
    return Cat({head, Box("mdat", Bytes(16, 0))});
}

// A bare JPEG XL codestream whose size header declares the size (each side
// at most 2^30) and whose metadata are the defaults; nothing follows.
inline Bytes Jxl(uint32_t w, uint32_t h) {
    Bytes b = {0xFF, 0x0A};
    std::vector<bool> bits;  // first bit lowest
    auto put = [&](uint32_t v, int count) {
        for (int i = 0; i < count; ++i) bits.push_back((v >> i) & 1u);
    };
    put(0, 1);                    // not a multiple of 8
    put(3, 2), put(h - 1, 30);    // the height, of 30 bits
    put(0, 3);                    // no ratio: the width follows
    put(3, 2), put(w - 1, 30);
    put(1, 1);                    // default metadata
    for (size_t i = 0; i < bits.size(); i += 8) {
        unsigned char c = 0;
        for (size_t k = 0; k < 8 && i + k < bits.size(); ++k) c = static_cast<unsigned char>(c | (bits[i + k] << k));
        b.push_back(c);
    }
    b.resize(b.size() + 16, 0);
    return b;
}

// A BMP with a 40-byte header; `data` follows it.
inline Bytes Bmp(int32_t w, int32_t h, int bits, uint32_t compression, const Bytes &data) {
    Bytes b = {'B', 'M'};
    Le(b, uint32_t(54 + data.size()), 4), Le(b, 0, 4), Le(b, 54, 4);
    Le(b, 40, 4), Le(b, uint32_t(w), 4), Le(b, uint32_t(h), 4), Le(b, 1, 2), Le(b, uint32_t(bits), 2);
    Le(b, compression, 4), Le(b, uint32_t(data.size()), 4);
    b.resize(54, 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline Bytes Pnm(const std::string &head) {
    Bytes b(head.begin(), head.end());
    b.resize(b.size() + 16, 0);
    return b;
}

// The add-on refuses every one with PICTRA_IO_TOO_LARGE.
struct File {
    const char *name;  // with the extension the command reads it by
    Bytes bytes;
    int commandCode;   // the code of the command's refusal: 5, or 6 where the library's reader refuses first
    int libraryCode;   // the code of the library's own reader of BMP or PGM (6: too large); 0: none
};

// Declared sizes up to each format's largest, interlaced and not, embedded
// in BMP, stripped and tiled.
inline std::vector<File> Files() {
    const uint32_t max31 = 0x7FFFFFFF;
    return {
        {"grey-wide.png", Png(max31, 1, 8, 0, false), 5, 0},
        {"grey-wide-interlaced.png", Png(max31, 1, 8, 0, true), 5, 0},
        {"rgba16-largest.png", Png(max31, max31, 16, 6, false), 5, 0},
        {"palette1-tall-interlaced.png", Png(1, max31, 1, 3, true), 5, 0},
        {"palette4-square.png", Png(100000, 100000, 4, 3, false), 5, 0},
        {"largest.jpg", Jpeg(65535, 65535), 5, 0},
        {"within-libjpeg.jpg", Jpeg(60000, 60000), 5, 0},
        {"stripped-largest.tif", Tiff(0xFFFFFFFFu, 0xFFFFFFFFu, false), 5, 0},
        {"stripped-wide.tif", Tiff(max31, 1, false), 5, 0},
        {"tiled-square.tif", Tiff(1u << 20, 1u << 20, true), 5, 0},
        {"canvas-largest.webp", Webp(65536, 65535), 5, 0},
        {"ispe-largest.heic", Heif(max31, max31, false), 5, 0},
        {"ispe-square.heic", Heif(65536, 65536, false), 5, 0},
        {"ispe-wide.avif", Heif(max31, 1, true), 5, 0},
        {"size-largest.jxl", Jxl(1u << 30, 1u << 30), 5, 0},
        {"size-wide.jxl", Jxl(1u << 30, 1), 5, 0},
        {"rle8-wide.bmp", Bmp(max31, 1, 8, 1, {0, 1}), 5, 4},
        {"rgb32-square.bmp", Bmp(1 << 20, 1 << 20, 32, 0, Bytes(16, 0)), 5, 3},
        {"embedded-png.bmp", Bmp(1, 1, 0, 5, Png(max31, max31, 8, 2, true)), 5, 3},
        {"embedded-jpeg.bmp", Bmp(1, 1, 0, 4, Jpeg(65535, 65535)), 5, 3},
        {"bgr24-largest.bmp", Bmp(max31, max31, 24, 0, Bytes(16, 0)), 6, 6},
        {"top-down.bmp", Bmp(max31, -max31, 8, 0, Bytes(16, 0)), 6, 6},
        {"largest-p5.pgm", Pnm("P5\n2147483647 2147483647\n255\n"), 5, 6},
        {"p5-16bit.pgm", Pnm("P5\n100000 100000\n65535\n"), 5, 4},
        {"p6-largest.ppm", Pnm("P6\n2147483647 2147483647\n255\n"), 5, 0},
        {"p4-square.pbm", Pnm("P4\n1000000 1000000\n"), 5, 0},
    };
}

}  // namespace hostile

#endif
