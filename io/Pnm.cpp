// PBM, PGM and PPM, plain (P1-P3) and raw (P4-P6), any maxval up to 65535.
#include "IoInternal.h"

#include <cstdio>

using namespace pictraio;

namespace {

// Reads and writes the portable bitmap, greymap and pixmap formats. DecodePnm checks the header
// and the data's length before it makes a Canvas, then fills it row by row, one byte a sample,
// while a single Reader's pos walks the data: by tokens in plain files, by bytes in raw ones.
// EncodePnm settles the kind first, then writes a raw file into one buffer.
struct Reader {
    const unsigned char *p;
    size_t n, pos = 0;

    bool Blank(unsigned char c) const { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

    // Skips blanks and comments; false at the end.
    bool Skip() {
        while (pos < n) {
            if (Blank(p[pos])) {
                ++pos;
            } else if (p[pos] == '#') {
                while (pos < n && p[pos] != '\n' && p[pos] != '\r') ++pos;
            } else {
                return true;
            }
        }
        return false;
    }

    // A decimal number of at most `cap`.
    bool Number(uint32_t &v, uint32_t cap) {
        if (!Skip() || p[pos] < '0' || p[pos] > '9') return false;
        uint64_t x = 0;
        while (pos < n && p[pos] >= '0' && p[pos] <= '9') {
            x = x * 10 + (p[pos++] - '0');
            // Tested at each digit, so x stays within ten times cap plus 9 and no run of digits,
            // however long, can overflow it.
            if (x > cap) return false;
        }
        v = uint32_t(x);
        return true;
    }
};

// Maps 0..maxval to 0..255, rounded to nearest by the added half: 512 of 1023 gives (130560 + 511)
// / 1023 = 128. Larger samples count as maxval, which must not be 0.
inline unsigned Scale(unsigned v, unsigned maxval) {
    if (v > maxval) v = maxval;
    return maxval == 255 ? v : (v * 255u + maxval / 2) / maxval;
}

}  // namespace

int pictraio::DecodePnm(const unsigned char *data, size_t length, const PictraLoadOptions &o, CPictra &out,
                        CPictra *alpha) {
    PnmHeader head;
    if (!ReadPnmHeader(data, length, head)) return PICTRA_IO_CORRUPT;
    if (int code = CheckSize(head.width, head.height, o)) return code;
    Reader r{data, length};
    r.pos = head.end;
    const int kind = head.kind;
    const uint32_t w = head.width, h = head.height, maxval = head.maxval;
    const bool plain = kind <= 3;
    const int W = int(w), H = int(h);
    const int family = (kind - 1) % 3;  // 0 bits, 1 grey, 2 colour
    const int channels = family == 2 ? 3 : 1;
    const size_t sampleBytes = maxval > 255 ? 2 : 1;
    // The bytes a raw picture needs, checked before anything is made.
    if (!plain) {
        // Raw bit rows are padded to whole bytes: 10 pixels by 3 rows need 2 * 3 = 6. The products
        // are taken in 64 bits, as 32 could wrap.
        const uint64_t need = family == 0 ? uint64_t((w + 7) / 8) * h : uint64_t(w) * h * channels * sampleBytes;
        if (r.n - r.pos < need) return PICTRA_IO_CORRUPT;
    } else if (r.n - r.pos < (uint64_t(w) * h * channels + 1) / 2) {
        return PICTRA_IO_CORRUPT;  // each plain sample takes a byte or more, bits aside
    }
    Canvas canvas;
    if (!canvas.Prepare(W, H, channels, family == 0 ? 1 : 0, 1)) return PICTRA_IO_NO_MEMORY;
    if (family == 0) canvas.palette = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    for (int y = 0; y < H; ++y) {
        unsigned char *d = canvas.Row(y);
        if (family == 0) {
            for (int x = 0; x < W; ++x) {
                unsigned bit;
                if (plain) {
                    // Digits may stand without blanks between them, so 0110 is four pixels and
                    // Number would misread it. Data that end early are caught here too.
                    if (!r.Skip() || (r.p[r.pos] != '0' && r.p[r.pos] != '1')) return PICTRA_IO_CORRUPT;
                    bit = r.p[r.pos++] - '0';
                } else {
                    // The leftmost pixel is the top bit: x = 10 reads byte 1, shifted by 5. pos
                    // stays at the row's start until the row is done.
                    bit = (r.p[r.pos + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
                }
                d[x] = static_cast<unsigned char>(1 - bit);  // 1 is black in the file
            }
            if (!plain) r.pos += (w + 7) / 8;
            continue;
        }
        const size_t samples = size_t(W) * size_t(channels);
        if (!plain && maxval == 255) {
            std::memcpy(d, r.p + r.pos, samples);
            r.pos += samples;
        } else {
            for (size_t i = 0; i < samples; ++i) {
                uint32_t v;
                if (plain) {
                    // The cap is 65535 and not maxval: a sample above maxval is clamped by Scale,
                    // not refused.
                    if (!r.Number(v, 65535)) return PICTRA_IO_CORRUPT;
                } else if (sampleBytes == 2) {
                    v = (r.p[r.pos] << 8) | r.p[r.pos + 1];
                    r.pos += 2;
                } else {
                    v = r.p[r.pos++];
                }
                d[i] = static_cast<unsigned char>(Scale(v, maxval));
            }
        }
        // The file has red first, the canvas blue first.
        if (channels == 3)
            for (int x = 0; x < W; ++x) std::swap(d[3 * x], d[3 * x + 2]);
    }
    return canvas.Finish(o, out, alpha);
}

int pictraio::EncodePnm(const CPictra &img, char kind, Bytes &out) {
    const int w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight, bits = img.m_pBIH->biBitCount;
    const PaletteView v = ViewPalette(img);
    if (kind == 'n') {
        // One bit a pixel is not enough for 'b': a palette with, say, red in it would lose its
        // colour.
        bool blackWhite = bits == 1;
        for (int i = 0; blackWhite && i < v.entries; ++i) {
            const RGBQUAD c = img.m_pPalette[i];
            const bool black = c.rgbRed == 0 && c.rgbGreen == 0 && c.rgbBlue == 0;
            const bool white = c.rgbRed == 255 && c.rgbGreen == 255 && c.rgbBlue == 255;
            blackWhite = black || white;
        }
        kind = blackWhite ? 'b' : (bits <= 8 && v.allGrey) ? 'g' : 'p';
    }
    char head[64];
    const int magic = kind == 'b' ? 4 : kind == 'g' ? 5 : 6;
    const int len = kind == 'b' ? std::snprintf(head, sizeof head, "P4\n%d %d\n", w, h)
                                : std::snprintf(head, sizeof head, "P%d\n%d %d\n255\n", magic, w, h);
    const size_t rowBytes = kind == 'b' ? size_t(w + 7) / 8 : size_t(w) * (kind == 'p' ? 3 : 1);
    // Straight into out (see EncodeBmp); every byte is written below.
    out.resize(size_t(len) + rowBytes * size_t(h));
    std::memcpy(out.data(), head, size_t(len));
    unsigned char *d = out.data() + len;
    // Pixels are ORed in below, so whatever out held before must go; the padding bits stay 0 as
    // well.
    if (kind == 'b') std::memset(d, 0, rowBytes * size_t(h));
    // d moves on in the loop's own step, so the continues below keep it in line.
    for (int y = 0; y < h; ++y, d += rowBytes) {
        const unsigned char *s = RowOf(img, y);
        if (kind == 'p' && bits == 24) {
            for (int x = 0; x < w; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
            continue;
        }
        // Indexes can pass for samples only where entry i is grey level i.
        if (kind == 'g' && bits == 8 && v.greyRamp) {
            std::memcpy(d, s, size_t(w));
            continue;
        }
        for (int x = 0; x < w; ++x) {
            const RGBQUAD c = ColourAt(img, s, x);
            if (kind == 'b') {
                if (Luma(c) < 128) d[x >> 3] = static_cast<unsigned char>(d[x >> 3] | (0x80u >> (x & 7)));
            } else if (kind == 'g') {
                // Equal channels are copied as they are, so a grey does not hang on Luma's
                // rounding.
                d[x] = (c.rgbRed == c.rgbGreen && c.rgbGreen == c.rgbBlue) ? c.rgbRed : Luma(c);
            } else {
                d[3 * x] = c.rgbRed, d[3 * x + 1] = c.rgbGreen, d[3 * x + 2] = c.rgbBlue;
            }
        }
    }
    return 0;
}
