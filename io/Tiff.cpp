// TIFF through libtiff, from and to memory. Strips of 8- and 16-bit grey,
// RGB and palette pictures are read here; every other kind (tiles, YCbCr,
// CMYK, ...) goes through libtiff's RGBA reader.
#include "IoInternal.h"

#include <algorithm>
#include <cstdarg>
#include <tiffio.h>

using namespace pictraio;

namespace {

struct Memory {
    const unsigned char *data = nullptr;  // reading
    Bytes *out = nullptr;                 // writing
    toff_t size = 0, pos = 0;
    int errors = 0;
    bool overBudget = false;  // libtiff wanted a buffer beyond the limit it was given
};

tmsize_t MemRead(thandle_t h, void *buf, tmsize_t n) {
    Memory *m = static_cast<Memory *>(h);
    if (!m->data || n < 0) return 0;
    const toff_t left = m->pos < m->size ? m->size - m->pos : 0;
    const toff_t take = toff_t(n) < left ? toff_t(n) : left;
    std::memcpy(buf, m->data + m->pos, size_t(take));
    m->pos += take;
    return tmsize_t(take);
}

tmsize_t MemWrite(thandle_t h, void *buf, tmsize_t n) {
    Memory *m = static_cast<Memory *>(h);
    if (!m->out || n < 0) return 0;
    try {
        if (m->pos + toff_t(n) > m->out->size()) m->out->resize(size_t(m->pos + toff_t(n)));
    } catch (...) {
        return 0;
    }
    std::memcpy(m->out->data() + m->pos, buf, size_t(n));
    m->pos += toff_t(n);
    return n;
}

toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    Memory *m = static_cast<Memory *>(h);
    const toff_t size = m->out ? toff_t(m->out->size()) : m->size;
    toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? size : 0;
    m->pos = base + off;
    return m->pos;
}

int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) {
    Memory *m = static_cast<Memory *>(h);
    return m->out ? toff_t(m->out->size()) : m->size;
}
int MemMap(thandle_t h, void **base, toff_t *size) {
    Memory *m = static_cast<Memory *>(h);
    if (!m->data) return 0;
    *base = const_cast<unsigned char *>(m->data);
    *size = m->size;
    return 1;
}
void MemUnmap(thandle_t, void *, toff_t) {}

// Reading trusts libtiff's return values: some of its errors (a tile's byte
// count larger than needed, say) do not stop it, nor should they stop us.
int CountError(TIFF *, void *user, const char *, const char *fmt, va_list) {
    Memory *m = static_cast<Memory *>(user);
    m->errors++;
    // libtiff says so only in words.
    if (fmt && std::strstr(fmt, "limit defined in open options")) m->overBudget = true;
    return 1;
}
int Quiet(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// maxAlloc: the largest buffer libtiff may make for itself; 0 for none.
TIFF *Open(Memory &m, const char *mode, int64_t maxAlloc = 0) {
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    if (maxAlloc > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(maxAlloc));
    TIFFOpenOptionsSetErrorHandlerExtR(opts, CountError, &m);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, Quiet, &m);
    TIFF *t = TIFFClientOpenExt("memory", mode, &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap,
                                opts);
    TIFFOpenOptionsFree(opts);
    return t;
}

struct Closer {
    TIFF *t;
    ~Closer() {
        if (t) TIFFClose(t);
    }
};

inline unsigned char From16(unsigned v) { return static_cast<unsigned char>((v * 255u + 32767u) / 65535u); }

// Straight colour from one premultiplied by its alpha.
inline unsigned char Unpremultiply(unsigned c, unsigned a) {
    if (a == 0) return 0;
    const unsigned v = (c * 255u + a / 2) / a;
    return static_cast<unsigned char>(v > 255 ? 255 : v);
}

// Bands of rows, as many as a strip or tile holds, so that the reader's
// raster stays a band, not the picture.
int ReadRgba(TIFF *t, int w, int h, int orientation, const PictraLoadOptions &o, CPictra &out,
             CPictra *alpha) {
    char message[1024] = "";
    if (!TIFFRGBAImageOK(t, message)) return PICTRA_IO_UNSUPPORTED;
    uint32_t band = 0;
    if (TIFFIsTiled(t)) TIFFGetField(t, TIFFTAG_TILELENGTH, &band);
    else TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &band);
    if (band < 1 || band > uint32_t(h)) band = uint32_t(h);
    Canvas canvas;
    if (!canvas.Prepare(w, h, 4, 0, orientation)) return PICTRA_IO_NO_MEMORY;
    std::vector<uint32_t> raster;
    try {
        raster.resize(size_t(w) * band);
    } catch (...) {
        return PICTRA_IO_NO_MEMORY;
    }
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageBegin(&rgba, t, 1, message)) return PICTRA_IO_UNSUPPORTED;
    // Rows as stored: the turning is done by the canvas, for all eight orientations.
    rgba.req_orientation = rgba.orientation;
    int ok = 1;
    for (int top = 0; ok && top < h; top += int(band)) {
        const uint32_t rows = uint32_t(h - top) < band ? uint32_t(h - top) : band;
        rgba.row_offset = top;
        rgba.col_offset = 0;
        ok = TIFFRGBAImageGet(&rgba, raster.data(), uint32_t(w), rows);
        for (uint32_t y = 0; ok && y < rows; ++y) {
            unsigned char *d = canvas.Row(top + int(y));
            const uint32_t *s = raster.data() + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x) {
                const uint32_t p = s[x];
                const unsigned a = TIFFGetA(p);
                d[4 * x] = Unpremultiply(TIFFGetB(p), a);
                d[4 * x + 1] = Unpremultiply(TIFFGetG(p), a);
                d[4 * x + 2] = Unpremultiply(TIFFGetR(p), a);
                d[4 * x + 3] = static_cast<unsigned char>(a);
            }
        }
    }
    TIFFRGBAImageEnd(&rgba);
    if (!ok) return PICTRA_IO_CORRUPT;
    return canvas.Finish(o, out, alpha);
}

// The size of directory `page` (0 the first); false when there is none.
bool PageSize(TIFF *t, int page, uint32_t &w, uint32_t &h) {
    if (page > 0 && !TIFFSetDirectory(t, tdir_t(page))) return false;
    return TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
}

int DecodePage(TIFF *t, int W, int H, const PictraLoadOptions &o, CPictra &out, CPictra *alpha, PictraMetadata *meta);

}  // namespace

int pictraio::DecodeTiff(const unsigned char *data, size_t length, const PictraLoadOptions &o, CPictra &out,
                         CPictra *alpha, PictraMetadata *meta) {
    if (o.page < 1) return PICTRA_IO_INVALID_ARGUMENT;
    const int page = o.page - 1;
    uint32_t w = 0, h = 0;
    int64_t budget = 0;
    // The first page's size before libtiff reads it: it refuses some
    // directories of huge pictures for their strip counts, as broken.
    if (page == 0) {
        const uint32_t fw = FirstDirectoryValue(data, length, TIFFTAG_IMAGEWIDTH, 0);
        const uint32_t fh = FirstDirectoryValue(data, length, TIFFTAG_IMAGELENGTH, 0);
        if (fw && fh && CheckSize(fw, fh, o) == PICTRA_IO_TOO_LARGE) return PICTRA_IO_TOO_LARGE;
    }
    // First the size of the page, with libtiff's buffers held to what the
    // directories' data can take; then, the size passed, the picture with
    // buffers of at most about its size.
    {
        Memory first;
        first.data = data;
        first.size = length;
        TIFF *t = Open(first, "r", kCodecFloor + int64_t(length));
        if (!t) return first.overBudget ? PICTRA_IO_TOO_LARGE : first.errors ? PICTRA_IO_CORRUPT : PICTRA_IO_NO_MEMORY;
        Closer closer{t};
        if (tdir_t(page) >= TIFFNumberOfDirectories(t)) return PICTRA_IO_INVALID_ARGUMENT;
        if (!PageSize(t, page, w, h)) return first.overBudget ? PICTRA_IO_TOO_LARGE : PICTRA_IO_CORRUPT;
        if (int code = CheckSize(w, h, o)) return code;
        // A strip or tile decoded holds at most the picture's samples as stored.
        uint16_t bps = 1, spp = 1;
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        const int64_t bits = int64_t(spp) * bps < 256 ? int64_t(spp) * bps : 256;  // more is refused below
        const int64_t stored = (int64_t(w) * bits + 7) / 8 * h + kCodecFloor;
        // Tags' data come from the file: they take no more than its length.
        budget = std::max({stored, CodecBudget(w, h), kCodecFloor + int64_t(length)});
    }
    Memory m;
    m.data = data;
    m.size = length;
    TIFF *t = Open(m, "r", budget);
    if (!t) return m.overBudget ? PICTRA_IO_TOO_LARGE : m.errors ? PICTRA_IO_CORRUPT : PICTRA_IO_NO_MEMORY;
    Closer closer{t};
    if (!PageSize(t, page, w, h)) return PICTRA_IO_CORRUPT;
    const int code = DecodePage(t, int(w), int(h), o, out, alpha, meta);
    return code == PICTRA_IO_CORRUPT && m.overBudget ? PICTRA_IO_TOO_LARGE : code;
}

namespace {

int DecodePage(TIFF *t, int W, int H, const PictraLoadOptions &o, CPictra &out, CPictra *alpha, PictraMetadata *meta) {
    uint16_t bps = 1, spp = 1, photometric = 0, planar = 1, orientation = 1, format = 1;
    uint16_t extraCount = 0;
    uint16_t *extra = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    const int turn = o.applyOrientation && orientation >= 1 && orientation <= 8 ? orientation : 1;
    uint32_t profileLength = 0;
    void *profile = nullptr;
    if (meta && photometric != PHOTOMETRIC_SEPARATED && TIFFGetField(t, TIFFTAG_ICCPROFILE, &profileLength, &profile) && profile &&
        profileLength && profileLength <= kMaxMetadataBytes) {
        const unsigned char *p = static_cast<const unsigned char *>(profile);
        meta->icc.assign(p, p + profileLength);
    }

    const bool strips = !TIFFIsTiled(t) && (planar == PLANARCONFIG_CONTIG || spp == 1) && format == SAMPLEFORMAT_UINT;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const int base = grey ? 1 : photometric == PHOTOMETRIC_RGB ? 3 : 0;
    const bool hasAlpha = base && spp == base + 1 && extraCount == 1 &&
                          (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    const bool premultiplied = hasAlpha && extra[0] == EXTRASAMPLE_ASSOCALPHA;

    if (strips && photometric == PHOTOMETRIC_PALETTE && spp == 1 && (bps == 1 || bps == 2 || bps == 4 || bps == 8)) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue)) return PICTRA_IO_CORRUPT;
        const int entries = 1 << bps;
        // Old writers stored 8-bit entries; then every value is below 256.
        bool eight = true;
        for (int i = 0; i < entries; ++i)
            if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eight = false;
        Canvas canvas;
        const int indexBits = bps == 1 ? 1 : bps == 8 ? 8 : 4;
        // 1 and 4 bits are stored as the image holds them: straight in.
        const bool packed = bps == 1 || bps == 4;
        if (!canvas.Prepare(W, H, 1, indexBits, turn, packed)) return PICTRA_IO_NO_MEMORY;
        for (int i = 0; i < entries; ++i) {
            auto c = [&](uint16_t v) { return static_cast<BYTE>(eight ? v : (v * 255u + 32767u) / 65535u); };
            canvas.palette.push_back(RGBQUAD{c(blue[i]), c(green[i]), c(red[i]), 0});
        }
        Bytes line(size_t(TIFFScanlineSize(t)) + 1);
        for (int y = 0; y < H; ++y) {
            if (packed) {
                if (TIFFReadScanline(t, canvas.Row(y), uint32_t(y), 0) < 0) return PICTRA_IO_CORRUPT;
                continue;
            }
            if (TIFFReadScanline(t, line.data(), uint32_t(y), 0) < 0) return PICTRA_IO_CORRUPT;
            unsigned char *d = canvas.Row(y);
            for (int x = 0; x < W; ++x) {
                const unsigned bit = unsigned(x) * bps;
                d[x] = static_cast<unsigned char>((line[bit >> 3] >> (8 - bps - (bit & 7))) & (entries - 1));
            }
        }
        return canvas.Finish(o, out, alpha);
    }

    if (strips && base && (spp == base || hasAlpha) && (bps == 8 || bps == 16 || (grey && spp == 1 && (bps == 1 || bps == 2 || bps == 4)))) {
        const int channels = base + (hasAlpha ? 1 : 0);
        Canvas canvas;
        if (!canvas.Prepare(W, H, channels, 0, turn)) return PICTRA_IO_NO_MEMORY;
        const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
        Bytes line(size_t(TIFFScanlineSize(t)) + 2);
        const unsigned maxSmall = (1u << bps) - 1u;
        for (int y = 0; y < H; ++y) {
            if (TIFFReadScanline(t, line.data(), uint32_t(y), 0) < 0) return PICTRA_IO_CORRUPT;
            unsigned char *d = canvas.Row(y);
            const uint16_t *s16 = reinterpret_cast<const uint16_t *>(line.data());
            for (int x = 0; x < W; ++x) {
                unsigned char px[4];
                for (int c = 0; c < channels; ++c) {
                    const size_t i = size_t(x) * size_t(spp) + size_t(c);
                    unsigned v;
                    if (bps == 8) {
                        v = line[i];
                    } else if (bps == 16) {
                        uint16_t s;
                        std::memcpy(&s, s16 + i, 2);
                        v = From16(s);
                    } else {
                        const unsigned bit = unsigned(x) * bps;
                        v = ((line[bit >> 3] >> (8 - bps - (bit & 7))) & maxSmall) * 255u / maxSmall;
                    }
                    if (invert && c == 0) v = 255 - v;
                    px[c] = static_cast<unsigned char>(v);
                }
                if (premultiplied)
                    for (int c = 0; c < base; ++c) px[c] = Unpremultiply(px[c], px[base]);
                if (base == 3) std::swap(px[0], px[2]);  // RGB to the library's BGR
                std::memcpy(d + size_t(x) * size_t(channels), px, size_t(channels));
            }
        }
        return canvas.Finish(o, out, alpha);
    }
    return ReadRgba(t, W, H, turn, o, out, alpha);
}

}  // namespace

int PictraPageCount(const unsigned char *data, size_t length) {
    const char *format = PictraDetectFormat(data, length);
    if (!format) return 0;
    if (std::strcmp(format, "tiff") != 0) return 1;
    Memory m;
    m.data = data;
    m.size = length;
    TIFF *t = Open(m, "r", kCodecFloor);
    if (!t) return 0;
    Closer closer{t};
    return int(TIFFNumberOfDirectories(t));
}

// ---- writing -------------------------------------------------------------------

int pictraio::EncodeTiff(const CPictra &img, const PictraSaveOptions &o, Bytes &out) {
    static const uint16_t schemes[] = {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE,
                                       COMPRESSION_PACKBITS};
    if (o.tiffCompression < 0 || o.tiffCompression > 3) return PICTRA_IO_INVALID_ARGUMENT;
    Bytes file;
    Memory m;
    m.out = &file;
    TIFF *t = Open(m, "w");
    if (!t) return PICTRA_IO_ENCODER_FAILED;
    Closer closer{t};
    const int w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight, bits = img.m_pBIH->biBitCount;
    const PaletteView v = ViewPalette(img);
    const bool greyRamp8 = bits == 8 && v.greyRamp;
    // 4-bit samples are widened to bytes: several readers take only 1, 8 or
    // more bits per sample.
    const int fileBits = bits == 24 || bits == 4 ? 8 : bits;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(fileBits));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(bits == 24 ? 3 : 1));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, schemes[o.tiffCompression]);
    std::vector<uint16_t> map;
    if (bits == 24) {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    } else if (greyRamp8) {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    } else {
        const int n = 1 << fileBits;
        map.assign(size_t(3 * n), 0);
        for (int i = 0; i < v.entries; ++i) {
            map[size_t(i)] = uint16_t(img.m_pPalette[i].rgbRed * 257);
            map[size_t(n + i)] = uint16_t(img.m_pPalette[i].rgbGreen * 257);
            map[size_t(2 * n + i)] = uint16_t(img.m_pPalette[i].rgbBlue * 257);
        }
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    // Differences from the left neighbour compress far better than the
    // samples of a colour or grey picture; indices gain nothing from them.
    if ((bits == 24 || greyRamp8) && (o.tiffCompression == PICTRA_TIFF_LZW || o.tiffCompression == PICTRA_TIFF_DEFLATE))
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    const size_t rowBytes = size_t(StrideFor(w, fileBits == 8 && bits != 24 ? 8 : bits));
    Bytes line(rowBytes);
    for (int y = 0; y < h; ++y) {
        const unsigned char *s = RowOf(img, y);
        if (bits == 4) {
            for (int x = 0; x < w; ++x) line[size_t(x)] = (x & 1) ? s[x >> 1] & 15 : s[x >> 1] >> 4;
        } else {
            std::memcpy(line.data(), s, rowBytes);
        }
        if (bits == 24)
            for (int x = 0; x < w; ++x) std::swap(line[size_t(3 * x)], line[size_t(3 * x + 2)]);
        if (TIFFWriteScanline(t, line.data(), uint32_t(y), 0) < 0) return PICTRA_IO_ENCODER_FAILED;
    }
    closer.t = nullptr;
    TIFFClose(t);  // writes the directory
    if (m.errors) return PICTRA_IO_ENCODER_FAILED;
    out.swap(file);
    return 0;
}
