// BMP: what the library's own reader takes goes through it unchanged; the
// kinds it refuses (RLE4, RLE8, bit fields, 2 and 32 bits, OS/2 headers,
// embedded JPEG or PNG) are decoded here. The writer leaves the palette
// counts of a 24-bit file at 0, as readers expect when no palette follows.
#include "IoInternal.h"

#include <climits>

using namespace pictraio;

namespace {

// Put together byte by byte, so p needs no alignment and the result does not depend on the
// machine's byte order.
inline uint32_t Le16(const unsigned char *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Le32(const unsigned char *p) { return Le16(p) | Le16(p + 2) << 16; }

// One channel's bit field within a pixel. Set finds the lowest run of ones: 0x07E0 gives shift 5,
// width 6. Ones above a gap are not counted in width, and Get drops them.
struct Mask {
    uint32_t mask = 0;
    int shift = 0, width = 0;
    void Set(uint32_t m) {
        mask = m;
        shift = width = 0;
        // A zero mask has no set bit for the loop below to stop at. It stays as the sign of an
        // absent channel.
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (shift + width < 32 && ((m >> (shift + width)) & 1)) ++width;
    }
    // Fewer than 8 bits are widened by repeating them (5 bits abcde give
    // abcdeabc), as the library widens 16-bit pixels; more are cut to 8.
    unsigned Get(uint32_t v, unsigned none) const {
        // An absent channel takes the caller's value: OwnDecode passes 0 for colours and 255,
        // opaque, for alpha.
        if (!mask) return none;
        // A shift by 32 is undefined for a 32-bit value, so a full-width mask gets its own
        // constant.
        const uint32_t x = ((v & mask) >> shift) & (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1);
        if (width >= 8) return x >> (width - 8);
        unsigned r = 0;
        // For 3 bits, at runs 5, 2, -1: x = 5 (101) gives 160 | 20 | 2 = 182 (10110110). The
        // largest x becomes 255 and 0 stays 0.
        for (int at = 8 - width; at > -width; at -= width) r |= at >= 0 ? x << at : x >> -at;
        return r & 255;
    }
};

// The header fields OwnDecode needs, filled by DecodeBmp from either header layout. height keeps
// its sign, negative meaning top-down; fields a short header lacks stay 0.
struct Header {
    uint32_t offBits, size, compression, clrUsed;
    int32_t width, height;
    int bits;
    bool os2;
};

// Run-length pictures: x and y are where the next pixel goes, y counted
// from the bottom as the file counts it. Pixels beyond the width are
// dropped; the data must end with the end-of-picture mark.
int DecodeRle(const unsigned char *p, size_t n, int bits, Canvas &c) {
    const int W = c.Width(), H = c.Height();
    int x = 0, y = 0;
    size_t i = 0;
    // x moves on even when the pixel is dropped, so later pixels keep their place. The row is
    // turned over because y counts from the bottom while the canvas counts from the top.
    auto put = [&](unsigned v) {
        if (x < W && y < H) c.Row(H - 1 - y)[x] = static_cast<unsigned char>(v);
        ++x;
    };
    while (i + 1 < n) {
        const unsigned count = p[i], value = p[i + 1];
        i += 2;
        if (count) {
            // At 4 bits the two halves of the byte alternate, high half first: count 5 with value
            // 0xAB gives A B A B A. The test on x ends an overlong run early.
            for (unsigned k = 0; k < count && x < W; ++k) put(bits == 8 ? value : (k & 1) ? value & 15 : value >> 4);
            continue;
        }
        if (value == 0) {
            x = 0;
            // An end-of-line that leaves the top row also completes the picture, even if no end
            // mark follows.
            if (++y >= H) return 0;
        } else if (value == 1) {
            return 0;
        } else if (value == 2) {
            // A jump needs two more bytes: steps to the right, then up. x is kept, not reset, and
            // the pixels passed over are not written.
            if (i + 1 >= n) return PICTRA_IO_CORRUPT;
            x += p[i];
            y += p[i + 1];
            i += 2;
            if (y >= H) return 0;
        } else {
            const size_t bytes = bits == 8 ? value : (value + 1) / 2;
            // i is at most n here, so the subtraction cannot wrap. The check covers the pixel
            // bytes, not the pad byte after them.
            if (n - i < bytes) return PICTRA_IO_CORRUPT;
            for (unsigned k = 0; k < value; ++k) {
                const unsigned b = bits == 8 ? p[i + k] : p[i + k / 2];
                put(bits == 8 ? b : (k & 1) ? b & 15 : b >> 4);
            }
            // Literal runs fill an even number of bytes: 5 pixels of 4 bits take 3 bytes and one
            // pad. If the pad is missing at the end of the data, i passes n by one and the loop
            // condition stops there.
            i += bytes + (bytes & 1);
        }
    }
    return PICTRA_IO_CORRUPT;
}

// Decodes from the fields DecodeBmp has checked: width at least 1, height neither 0 nor INT32_MIN,
// info header within the n bytes. Layout checks come before the canvas is prepared, since the
// later offsets and subtractions rest on them.
int OwnDecode(const unsigned char *d, size_t n, const Header &h, const PictraLoadOptions &o, CPictra &out,
              CPictra *alpha) {
    const bool topDown = h.height < 0;
    const int W = h.width, H = int(topDown ? -int64_t(h.height) : h.height);
    const size_t headerEnd = 14 + size_t(h.size);
    uint32_t compression = h.compression;
    // In the 64-byte OS/2 header the numbers 3 and 4 stand for other compressions than bit fields
    // and JPEG, so this must come before the tests on compression below.
    if (h.os2 && h.size == 64 && (compression == 3 || compression == 4)) return PICTRA_IO_UNSUPPORTED;
    if (h.offBits > n) return PICTRA_IO_CORRUPT;
    // Embedded pictures.
    if (compression == 4 || compression == 5) {
        const unsigned char *inner = d + h.offBits;
        const size_t len = n - h.offBits;
        return compression == 4 ? DecodeJpeg(inner, len, o, out, alpha, nullptr) : DecodePng(inner, len, o, out, alpha, nullptr);
    }
    if (compression != 0 && compression != 1 && compression != 2 && compression != 3 && compression != 6)
        return PICTRA_IO_UNSUPPORTED;
    if ((compression == 1 && h.bits != 8) || (compression == 2 && h.bits != 4)) return PICTRA_IO_CORRUPT;
    if ((compression == 3 || compression == 6) && h.bits != 16 && h.bits != 32) return PICTRA_IO_CORRUPT;
    if (h.bits != 1 && h.bits != 2 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32)
        return PICTRA_IO_UNSUPPORTED;

    // Colour masks: in the header when it is long enough, else right after it.
    Mask red, green, blue, alph;
    // Where the palette would begin. Masks that follow a header shorter than 52 bytes push it back
    // by 12 or 16 bytes.
    size_t paletteAt = headerEnd;
    if (h.bits == 16 || h.bits == 32) {
        // Layouts used when the file gives no masks: 5-5-5 for 16 bits, 8-8-8 for 32. Neither has
        // alpha unless the header adds a mask for it.
        if (h.bits == 16) red.Set(0x7C00), green.Set(0x03E0), blue.Set(0x001F);
        else red.Set(0x00FF0000), green.Set(0x0000FF00), blue.Set(0x000000FF);
        if (compression == 3 || compression == 6) {
            const size_t count = compression == 6 ? 4 : 3;
            const size_t at = h.size >= 52 ? 14 + 40 : headerEnd;
            if (n < at + 4 * count) return PICTRA_IO_CORRUPT;
            red.Set(Le32(d + at)), green.Set(Le32(d + at + 4)), blue.Set(Le32(d + at + 8));
            // With compression 3 the length check above covers three masks. The fourth is read
            // only from a header of 56 bytes or more, which DecodeBmp has already found to lie
            // within the data.
            if (compression == 6 || h.size >= 56) alph.Set(Le32(d + at + 12));
            if (h.size < 52) paletteAt += 4 * count;
        } else if (h.size >= 56) {
            alph.Set(Le32(d + 14 + 52));
        }
    }
    // Keeps offBits - paletteAt from wrapping where the room for the palette is worked out.
    if (h.offBits < paletteAt) return PICTRA_IO_CORRUPT;

    const bool indexed = h.bits <= 8;
    Canvas canvas;
    const int channels = indexed ? 1 : alph.mask ? 4 : 3;
    // 2-bit pictures get 4-bit indices, as the image object has no 2-bit depth.
    const int indexBits = !indexed ? 0 : h.bits == 1 ? 1 : h.bits == 8 ? 8 : 4;
    if (indexed) {
        const size_t entry = h.os2 && h.size == 12 ? 3 : 4;
        size_t count = h.clrUsed && h.clrUsed < (1u << h.bits) ? h.clrUsed : (size_t(1) << h.bits);
        const size_t room = (h.offBits - paletteAt) / entry;
        // The palette ends where the pixels begin, whatever clrUsed says: a 4-bit file with a
        // 40-byte header, clrUsed 0 and offBits 94 has room for (94 - 54) / 4 = 10 entries, not
        // 16.
        if (count > room) count = room;
        for (size_t i = 0; i < count; ++i) {
            const unsigned char *e = d + paletteAt + entry * i;
            canvas.palette.push_back(RGBQUAD{e[0], e[1], e[2], 0});
        }
    }
    const unsigned char *pix = d + h.offBits;
    const size_t avail = n - h.offBits;
    if (compression == 1 || compression == 2) {
        // DecodeRle places rows as bottom-up whatever the height's sign, so a top-down file is
        // told apart by the last argument here.
        if (!canvas.Prepare(W, H, 1, indexBits, topDown ? 4 : 1)) return PICTRA_IO_NO_MEMORY;
        if (int code = DecodeRle(pix, avail, h.bits, canvas)) return code;
        return canvas.Finish(o, out, alpha);
    }
    const size_t stride = size_t(PictraRowBytes(W, h.bits));
    // Dividing avoids a product that could overflow. stride is at least 4, since W and the bit
    // count are at least 1. Rows count with their padding: 5 pixels of 24 bits need 16 bytes, so
    // 10 rows need 160.
    if (avail / stride < size_t(H)) return PICTRA_IO_CORRUPT;
    if (!canvas.Prepare(W, H, channels, indexBits, 1)) return PICTRA_IO_NO_MEMORY;
    bool anyAlpha = false;
    for (int y = 0; y < H; ++y) {
        const unsigned char *s = pix + stride * size_t(topDown ? y : H - 1 - y);
        unsigned char *t = canvas.Row(y);
        if (h.bits == 24) {
            std::memcpy(t, s, size_t(W) * 3);
        } else if (indexed) {
            for (int x = 0; x < W; ++x) {
                const unsigned bit = unsigned(x) * unsigned(h.bits);
                // Leftmost pixel in the highest bits: at 2 bits, x = 5 gives bit 10, so byte 1 is
                // shifted right by 8 - 2 - 2 = 4 and masked with 3.
                t[x] = static_cast<unsigned char>((s[bit >> 3] >> (8 - h.bits - (bit & 7))) & ((1u << h.bits) - 1));
            }
        } else {
            for (int x = 0; x < W; ++x) {
                const uint32_t v = h.bits == 16 ? Le16(s + 2 * x) : Le32(s + 4 * x);
                unsigned char *q = t + size_t(x) * size_t(channels);
                q[0] = static_cast<unsigned char>(blue.Get(v, 0));
                q[1] = static_cast<unsigned char>(green.Get(v, 0));
                q[2] = static_cast<unsigned char>(red.Get(v, 0));
                if (channels == 4) {
                    q[3] = static_cast<unsigned char>(alph.Get(v, 255));
                    anyAlpha |= q[3] != 0;
                }
            }
        }
    }
    // An alpha mask over bytes that are all 0 marks a writer that left the
    // byte unused, not a clear picture.
    if (channels == 4 && !anyAlpha)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) canvas.Row(y)[4 * x + 3] = 255;
    return canvas.Finish(o, out, alpha);
}

}  // namespace

// Reads the header, checks the size against the options, then tries the library's reader and falls
// back to OwnDecode when that refuses. The 26-byte minimum covers the file header and the shortest
// info header, and keeps n - 14 from wrapping.
int pictraio::DecodeBmp(const unsigned char *d, size_t n, const PictraLoadOptions &o, CPictra &out,
                        CPictra *alpha) {
    if (n < 14 + 12) return PICTRA_IO_CORRUPT;
    Header h{};
    h.offBits = Le32(d + 10);
    h.size = Le32(d + 14);
    if (h.size < 12 || h.size > n - 14) return PICTRA_IO_CORRUPT;
    if (h.size == 12) {
        h.os2 = true;
        // The 12-byte header has unsigned 16-bit sizes, so such a picture is bottom-up;
        // compression and clrUsed keep the 0 from h{}.
        h.width = int32_t(Le16(d + 18));
        h.height = int32_t(Le16(d + 20));
        h.bits = int(Le16(d + 24));
    } else {
        if (h.size < 16) return PICTRA_IO_CORRUPT;
        h.os2 = h.size != 40 && h.size != 52 && h.size != 56 && h.size != 108 && h.size != 124;
        h.width = int32_t(Le32(d + 18));
        h.height = int32_t(Le32(d + 22));
        h.bits = int(Le16(d + 28));
        // A field is read only if the header reaches past it: compression ends at byte 20 of the
        // info header, clrUsed at byte 36.
        h.compression = h.size >= 20 ? Le32(d + 30) : 0;
        h.clrUsed = h.size >= 36 ? Le32(d + 46) : 0;
    }
    // INT32_MIN is refused because its negation does not fit the int that OwnDecode keeps the row
    // count in.
    if (h.width < 1 || h.height == 0 || h.height == INT32_MIN) return PICTRA_IO_CORRUPT;
    const int64_t rows = h.height < 0 ? -int64_t(h.height) : h.height;
    if (int code = CheckSize(h.width, rows, o)) return code;

    // What the library takes, it reads itself (it only reads the buffer).
    if (n <= size_t(INT_MAX)) {
        CPictra lib(nullptr, nullptr, 0, 0, 8);
        if (lib.fnPIC_LoadBMPFromBuffer(const_cast<unsigned char *>(d), int(n)) == 0) {
            if (alpha) {
                CPictra opaque(nullptr, nullptr, 0, 0, 8);
                // A file read this way gets an opaque alpha plane of the same size. It is made
                // before either result is handed over, so a lack of memory leaves both out and
                // alpha alone.
                if (!NewImage(opaque, lib.m_pBIH->biWidth, lib.m_pBIH->biHeight, 8)) return PICTRA_IO_NO_MEMORY;
                std::memset(opaque.m_pBits, 255, opaque.m_pBIH->biSizeImage);
                Adopt(*alpha, opaque);
            }
            Adopt(out, lib);
            return 0;
        }
    }
    return OwnDecode(d, n, h, o, out, alpha);
}

// ---- writing -------------------------------------------------------------------

int pictraio::EncodeBmp(const CPictra &img, Bytes &out) {
    // img must have a block: its header is read without a test.
    const BITMAPINFOHEADER &ih = *img.m_pBIH;
    const int bits = ih.biBitCount;
    const PaletteView v = ViewPalette(img);
    const size_t palette = bits <= 8 ? size_t(v.entries) : 0;
    const size_t rows = size_t(PictraRowBytes(ih.biWidth, bits)) * size_t(ih.biHeight);
    const size_t off = 14 + 40 + 4 * palette;
    // The file length and the pixel offset are 32-bit fields. An 8-bit picture with 256 entries
    // has off = 54 + 1024 = 1078.
    if (off + rows > 0xFFFFFFFFu) return PICTRA_IO_TOO_LARGE;
    // Straight into out, whose memory a caller saving in a loop reuses;
    // nothing can fail once it is resized.
    out.resize(off + rows);
    unsigned char *p = out.data();
    // A reused buffer still holds old bytes after resize; clearing the two headers makes the
    // reserved fields, which nothing below writes, 0.
    std::memset(p, 0, 54);
    auto put32 = [](unsigned char *q, uint32_t x) {
        for (int i = 0; i < 4; ++i) q[i] = static_cast<unsigned char>(x >> (8 * i));
    };
    p[0] = 'B', p[1] = 'M';
    put32(p + 2, uint32_t(out.size()));
    put32(p + 10, uint32_t(off));
    // Works on a copy, so img keeps its own header while fields not set here, such as the
    // resolution, go into the file.
    BITMAPINFOHEADER h = ih;
    h.biSize = 40;
    h.biCompression = 0;
    h.biSizeImage = uint32_t(rows);
    h.biClrUsed = h.biClrImportant = uint32_t(palette);
    std::memcpy(p + 14, &h, 40);
    if (palette) std::memcpy(p + 54, img.m_pPalette, 4 * palette);
    // Rows go out as stored, bottom-up with their padding, which is the layout of a BMP with
    // positive height.
    std::memcpy(p + off, img.m_pBits, rows);
    return 0;
}
