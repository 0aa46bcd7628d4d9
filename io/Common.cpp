// The work every decoder ends with, and the small helpers of the writers.
#include "IoInternal.h"

#include <utility>

namespace pictraio {

// Settles a picture's size and final form for the decoders. CheckSize refuses impossible or
// oversized dimensions, Canvas::Prepare chooses between the final image itself and a plain raster,
// and Canvas::Finish turns, blends and packs what was written, then hands over the picture and, if
// asked, its alpha. Prepare must therefore succeed before rows are written, and Finish comes last.
// The TIFF directory lookup supplies the orientation that Prepare takes. The remaining helpers
// widen 16-bit pictures, classify palettes and give rows as grey or RGB.
int CheckSize(int64_t width, int64_t height, const PictraLoadOptions &o) {
    if (width < 1 || height < 1) return PICTRA_IO_CORRUPT;
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return PICTRA_IO_TOO_LARGE;
    const int64_t cap = PixelCap(o);
    // Divides instead of multiplying, so the product cannot overflow. With a cap of 100 and a
    // height of 7 the quotient is 14: a width of 14 (98 pixels) passes and 15 (105) does not.
    if (width > cap / height) return PICTRA_IO_TOO_LARGE;
    // The widest form the picture may take (24 bits, either way round).
    const int64_t longest = width > height ? width : height;
    // A quick test first: if a square of the longer side fits, both ways round fit. Only when it
    // does not are the real shapes tried, each way, because an orientation may swap the sides
    // after this check.
    if (PictraRowBytes(longest, 24) > PictraMaxPixelBytes() / longest) {
        if (PictraRowBytes(width, 24) > PictraMaxPixelBytes() / height) return PICTRA_IO_TOO_LARGE;
        if (PictraRowBytes(height, 24) > PictraMaxPixelBytes() / width) return PICTRA_IO_TOO_LARGE;
    }
    return 0;
}

}  // namespace pictraio

// The public form of the check; null options mean the defaults.
int PictraCheckSize(long long width, long long height, const PictraLoadOptions *options) {
    return pictraio::CheckSize(width, height, options ? *options : PictraLoadOptions());
}

namespace pictraio {

void Adopt(CPictra &dst, CPictra &src) { PictraSwapImages(dst, src); }

void GreyPalette(RGBQUAD *p, int entries) {
    for (int i = 0; i < entries; ++i) {
        // Spreads the entries evenly from 0 to 255: with 16 entries, entry 5 is 5 * 255 / 15 = 85.
        // A single entry is black, which also avoids a division by zero.
        const BYTE v = static_cast<BYTE>(entries == 1 ? 0 : i * 255 / (entries - 1));
        p[i] = RGBQUAD{v, v, v, 0};
    }
}

// Builds the image in a local and swaps it in only on success, so img keeps its former picture
// when memory runs out. Only the 8-bit form gets a grey ramp by default; at other indexed depths
// the caller has to supply the palette.
bool NewImage(CPictra &img, int width, int height, int bits, const RGBQUAD *palette) {
    CPictra made(nullptr, palette, width, height, bits);
    if (!made.m_pDIB) return false;
    if (bits == 8 && !palette) GreyPalette(made.m_pPalette, 256);
    Adopt(img, made);
    return true;
}

// Chooses where the decoder's rows go. Direct rows land in the final image; everything else goes
// to a raster that Finish converts. False means there was no memory.
bool Canvas::Prepare(int width, int height, int channels, int indexBits, int orientation, bool packed) {
    m_width = width;
    m_height = height;
    m_channels = channels;
    m_indexBits = indexBits;
    // Values outside 1..8 count as upright, so later code can rely on the range.
    m_orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    m_packed = packed && channels == 1 && (indexBits == 1 || indexBits == 4);
    // Only an upright picture whose rows already have the final layout can be written directly.
    // Two and four channels have alpha to split off or blend, a turn needs the whole picture at
    // hand, and unpacked 1-bit or 4-bit indexes still have to be packed.
    m_direct = m_orientation == 1 && (channels == 3 || (channels == 1 && (indexBits == 0 || indexBits == 8 || m_packed)));
    if (m_direct) return NewImage(m_image, width, height, channels == 3 ? 24 : m_packed ? indexBits : 8);
    // The raster has one byte a sample even for packed indexes. A packed row fills just the front
    // of its stride, and Finish steps by this same stride.
    const size_t bytes = size_t(width) * size_t(height) * size_t(channels);
    try {
        // Zero filled, so rows that a decoder never reaches have a defined value.
        m_raster.assign(bytes, 0);
    } catch (...) {
        return false;
    }
    return true;
}

namespace {

// Source position of output pixel (x, y) for each orientation; w and h are
// the stored picture's size.
inline void SourceOf(int orientation, int x, int y, int w, int h, int &sx, int &sy) {
    // Orientations 5 to 8 swap the axes, so x then runs over the stored height and y over the
    // stored width. For a 4 by 3 picture with orientation 6, output (2, 0) comes from (0, 0): the
    // stored top left corner ends at the top right, a clockwise quarter turn.
    switch (orientation) {
    case 2: sx = w - 1 - x, sy = y; break;
    case 3: sx = w - 1 - x, sy = h - 1 - y; break;
    case 4: sx = x, sy = h - 1 - y; break;
    case 5: sx = y, sy = x; break;
    case 6: sx = y, sy = h - 1 - x; break;
    case 7: sx = w - 1 - y, sy = h - 1 - x; break;
    case 8: sx = w - 1 - y, sy = x; break;
    default: sx = x, sy = y; break;
    }
}

// Blends one sample over the background, rounding to nearest. Alpha 255 gives c exactly and alpha
// 0 gives bg; c 200 at alpha 128 over 0 gives 25727 / 255 = 100.
inline unsigned char Over(unsigned c, unsigned a, unsigned bg) {
    return static_cast<unsigned char>((c * a + bg * (255 - a) + 127) / 255);
}

// Writes one index, leftmost pixel in the highest bits. At 4 bits x = 3 is the low half of row[1],
// and the other half is kept. At 1 bit x = 10 is mask 0x20 of row[1]; ones are set but zeros are
// not written, so that row must start out zeroed.
void PackIndex(unsigned char *row, int x, int bits, unsigned v) {
    if (bits == 8) {
        row[x] = static_cast<unsigned char>(v);
    } else if (bits == 4) {
        row[x >> 1] = static_cast<unsigned char>((x & 1) ? (row[x >> 1] & 0xF0) | (v & 15) : (row[x >> 1] & 0x0F) | ((v & 15) << 4));
    } else if (v & 1) {
        row[x >> 3] = static_cast<unsigned char>(row[x >> 3] | (0x80u >> (x & 7)));
    }
}

bool Opaque(CPictra &alpha, int width, int height) {
    if (!NewImage(alpha, width, height, 8)) return false;
    std::memset(alpha.m_pBits, 255, alpha.m_pBIH->biSizeImage);
    return true;
}

}  // namespace

// Turns what the decoder wrote into the caller's image. With alphaOut the colours stay unblended
// and alpha goes to its own 8-bit image; without it they are blended over the background. The
// direct path takes the canvas's image away, so Finish is for one call per Prepare.
int Canvas::Finish(const PictraLoadOptions &o, CPictra &out, CPictra *alphaOut) {
    const bool indexed = m_indexBits != 0;
    const bool transposed = m_orientation >= 5;
    const int W = transposed ? m_height : m_width, H = transposed ? m_width : m_height;
    const RGBQUAD bg = o.background;

    // The palette the image gets, padded with black to its full length.
    std::vector<RGBQUAD> pal;
    if (indexed) {
        pal.assign(size_t(1) << m_indexBits, RGBQUAD{0, 0, 0, 0});
        // Colours beyond the depth's range are dropped: a 4-bit picture keeps at most 16.
        for (size_t i = 0; i < palette.size() && i < pal.size(); ++i) {
            RGBQUAD c = palette[i];
            c.rgbReserved = 0;
            // Blending the palette once does the work for every pixel that uses it. When the
            // caller wants alpha, the colours stay as they are and the table is applied pixel by
            // pixel below.
            if (!alphaOut && i < alpha.size()) {
                const unsigned a = alpha[i];
                c = RGBQUAD{Over(c.rgbBlue, a, bg.rgbBlue), Over(c.rgbGreen, a, bg.rgbGreen), Over(c.rgbRed, a, bg.rgbRed), 0};
            }
            pal[i] = c;
        }
    }

    CPictra img(nullptr, nullptr, 0, 0, 8);
    CPictra alphaImg(nullptr, nullptr, 0, 0, 8);
    if (m_direct) {
        Adopt(img, m_image);
        // Prepare made this image before the colours were settled, so its palette is written now.
        if (indexed) std::memcpy(img.m_pPalette, pal.data(), 4 * pal.size());
        if (alphaOut) {
            if (!Opaque(alphaImg, W, H)) return PICTRA_IO_NO_MEMORY;
            // Without a transparency table the alpha image simply stays opaque.
            if (indexed && !alpha.empty())
                for (int y = 0; y < H; ++y) {
                    const unsigned char *s = RowOf(img, y);
                    unsigned char *a = RowOf(alphaImg, y);
                    for (int x = 0; x < W; ++x) {
                        const unsigned v = IndexAt(s, x, m_packed ? m_indexBits : 8);
                        // The table may be shorter than the palette; indexes past its end are
                        // opaque.
                        a[x] = v < alpha.size() ? alpha[v] : 255;
                    }
                }
        }
    } else {
        // Grey with alpha stays grey only when the background is grey too.
        const bool greyBg = bg.rgbRed == bg.rgbGreen && bg.rgbGreen == bg.rgbBlue;
        // Three and four channels need 24 bits. Grey with alpha needs them too when it is blended
        // over a coloured background, since the result is then no longer grey.
        int bits = 24;
        if (indexed) bits = m_indexBits;
        else if (m_channels == 1 || (m_channels == 2 && (alphaOut || greyBg))) bits = 8;
        if (!NewImage(img, W, H, bits, indexed ? pal.data() : nullptr)) return PICTRA_IO_NO_MEMORY;
        if (alphaOut && !Opaque(alphaImg, W, H)) return PICTRA_IO_NO_MEMORY;
        const size_t stride = size_t(m_width) * size_t(m_channels);
        const int C = m_channels;
        for (int y = 0; y < H; ++y) {
            unsigned char *d = RowOf(img, y);
            unsigned char *a = alphaOut ? RowOf(alphaImg, y) : nullptr;
            int sx = 0, sy = y;
            for (int x = 0; x < W; ++x) {
                SourceOf(m_orientation, x, y, m_width, m_height, sx, sy);
                const unsigned char *s = m_raster.data() + size_t(sy) * stride + size_t(sx) * size_t(C);
                if (indexed) {
                    // Packed pixels share bytes, so the index is looked up from the start of the
                    // row by sx; s would point at the wrong byte.
                    const unsigned v = m_packed ? IndexAt(m_raster.data() + size_t(sy) * stride, sx, m_indexBits) : s[0];
                    PackIndex(d, x, bits, v);
                    if (a) a[x] = v < alpha.size() ? alpha[v] : 255;
                    continue;
                }
                switch (C) {
                case 1: d[x] = s[0]; break;
                case 2:
                    if (a) {
                        d[x] = s[0], a[x] = s[1];
                    } else if (bits == 8) {
                        // Any component of the background would do: this depth was chosen only
                        // because all three are equal.
                        d[x] = Over(s[0], s[1], bg.rgbBlue);
                    } else {
                        d[3 * x] = Over(s[0], s[1], bg.rgbBlue);
                        d[3 * x + 1] = Over(s[0], s[1], bg.rgbGreen);
                        d[3 * x + 2] = Over(s[0], s[1], bg.rgbRed);
                    }
                    break;
                case 3: d[3 * x] = s[0], d[3 * x + 1] = s[1], d[3 * x + 2] = s[2]; break;
                default:
                    if (a) {
                        d[3 * x] = s[0], d[3 * x + 1] = s[1], d[3 * x + 2] = s[2], a[x] = s[3];
                    } else {
                        d[3 * x] = Over(s[0], s[3], bg.rgbBlue);
                        d[3 * x + 1] = Over(s[1], s[3], bg.rgbGreen);
                        d[3 * x + 2] = Over(s[2], s[3], bg.rgbRed);
                    }
                    break;
                }
            }
        }
    }
    // The caller's images change only here, after every allocation has succeeded.
    Adopt(out, img);
    if (alphaOut) Adopt(*alphaOut, alphaImg);
    return 0;
}

namespace {

// Reads numbers in the file's byte order within n bytes. Testing at > n first keeps n - at from
// wrapping round; with n = 10 a two-byte read passes at 8 and fails at 9. On failure v is left as
// it was.
struct ExifReader {
    const unsigned char *p;
    size_t n;
    bool little;
    bool U16(size_t at, unsigned &v) const {
        if (at > n || n - at < 2) return false;
        v = little ? p[at] | (p[at + 1] << 8) : (p[at] << 8) | p[at + 1];
        return true;
    }
    bool U32(size_t at, uint32_t &v) const {
        if (at > n || n - at < 4) return false;
        v = little ? uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24
                   : uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | uint32_t(p[at + 3]);
        return true;
    }
};

}  // namespace

// Looks a tag up in the first directory of a TIFF block and returns its first value if it is of
// type 3 (16 bits) or 4 (32 bits). Null or short data, a bad header, a cut directory, a missing
// tag or another type all give the fallback.
uint32_t FirstDirectoryValue(const unsigned char *tiff, size_t length, unsigned wanted, uint32_t fallback) {
    if (!tiff || length < 8) return fallback;
    ExifReader r{tiff, length, tiff[0] == 'I'};
    if (!((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M'))) return fallback;
    unsigned magic = 0, count = 0;
    uint32_t ifd = 0;
    if (!r.U16(2, magic) || magic != 42 || !r.U32(4, ifd) || !r.U16(ifd, count)) return fallback;
    for (unsigned i = 0; i < count; ++i) {
        // Entries of 12 bytes follow a two-byte count: with the directory at 8, entry 3 starts at
        // 8 + 2 + 36 = 46.
        const size_t e = size_t(ifd) + 2 + 12 * size_t(i);
        unsigned tag = 0, type = 0, small = 0;
        uint32_t value = 0;
        if (!r.U16(e, tag) || !r.U16(e + 2, type)) return fallback;
        if (tag != wanted) continue;
        // Values that do not fit the entry are kept where its last field points.
        uint32_t count = 0, at = uint32_t(e + 8);
        if (!r.U32(e + 4, count) || (((type == 3 && count > 2) || (type == 4 && count > 1)) && !r.U32(e + 8, at))) return fallback;
        if (type == 3 && r.U16(at, small)) return small;
        if (type == 4 && r.U32(at, value)) return value;
        return fallback;
    }
    return fallback;
}

// A missing, unreadable or out-of-range tag gives 1, upright.
int ExifOrientation(const unsigned char *tiff, size_t length) {
    const uint32_t value = FirstDirectoryValue(tiff, length, 0x0112, 1);
    return value >= 1 && value <= 8 ? int(value) : 1;
}

// Expands 5-5-5 pixels, blue in the low bits, to 24 bits; the top bit is ignored. dst is replaced
// before src is read, so the two must be different images.
bool Widen16(const CPictra &src, CPictra &dst) {
    const int w = src.m_pBIH->biWidth, h = src.m_pBIH->biHeight;
    if (!NewImage(dst, w, h, 24)) return false;
    // Repeats the high bits at the bottom so that the full range is reached: 31 becomes 255 and 16
    // becomes 132.
    auto expand = [](unsigned v) { return static_cast<unsigned char>((v << 3) | (v >> 2)); };
    for (int y = 0; y < h; ++y) {
        const unsigned char *s = RowOf(src, y);
        unsigned char *d = RowOf(dst, y);
        for (int x = 0; x < w; ++x) {
            const unsigned v = s[2 * x] | (s[2 * x + 1] << 8);
            d[3 * x] = expand(v & 31);
            d[3 * x + 1] = expand((v >> 5) & 31);
            d[3 * x + 2] = expand((v >> 10) & 31);
        }
    }
    return true;
}

PaletteView ViewPalette(const CPictra &img) {
    PaletteView v;
    const int bits = img.m_pBIH->biBitCount;
    if (bits > 8 || !img.m_pPalette) return v;
    const int full = 1 << bits;
    // A biClrUsed of zero means a full palette, and a count above the depth's maximum is held to
    // it.
    v.entries = img.m_pBIH->biClrUsed && int(img.m_pBIH->biClrUsed) < full ? int(img.m_pBIH->biClrUsed) : full;
    v.allGrey = v.greyRamp = true;
    for (int i = 0; i < v.entries; ++i) {
        const RGBQUAD c = img.m_pPalette[i];
        if (c.rgbRed != c.rgbGreen || c.rgbGreen != c.rgbBlue) v.allGrey = false;
        // The same formula as GreyPalette, measured against the full length: at 4 bits the steps
        // are 17.
        if (c.rgbRed != i * 255 / (full - 1) || c.rgbGreen != c.rgbRed || c.rgbBlue != c.rgbRed) v.greyRamp = false;
    }
    // A short palette is no ramp, even if the entries it has agree with one.
    if (v.entries != full) v.greyRamp = false;
    return v;
}

}  // namespace pictraio

namespace pictraio {

// One channel needs only equal components, not an even ramp, because PlainRow writes the looked-up
// colour and not the index.
int PlainChannels(const CPictra &img) { return img.m_pBIH->biBitCount <= 8 && ViewPalette(img).allGrey ? 1 : 3; }

// Writes one row as grey or as RGB, the reverse of the stored BGR. d must hold width times
// channels bytes, with channels as PlainChannels gave it.
void PlainRow(const CPictra &img, int y, int channels, unsigned char *d) {
    const int w = img.m_pBIH->biWidth;
    const unsigned char *s = RowOf(img, y);
    if (img.m_pBIH->biBitCount == 24) {
        for (int x = 0; x < w; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
        return;
    }
    for (int x = 0; x < w; ++x) {
        const RGBQUAD c = ColourAt(img, s, x);
        if (channels == 1) d[x] = c.rgbRed;
        else d[3 * x] = c.rgbRed, d[3 * x + 1] = c.rgbGreen, d[3 * x + 2] = c.rgbBlue;
    }
}


}  // namespace pictraio
