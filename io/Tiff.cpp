// TIFF through libtiff, from and to memory. Strips of 8- and 16-bit grey,
// RGB and palette pictures are read here; every other kind (tiles, YCbCr,
// CMYK, ...) goes through libtiff's RGBA reader.
#include "IoInternal.h"

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <tiffio.h>

using namespace pictraio;

namespace {

struct Memory {
    const unsigned char *data = nullptr;  // reading
    Bytes *out = nullptr;                 // writing
    const PictraByteSource *source = nullptr;  // reading a file in bands
    PictraByteSink *sink = nullptr;            // writing one
    toff_t size = 0, pos = 0;
    bool failed = false;  // the sink refused a write
    int errors = 0;
    bool overBudget = false;  // libtiff wanted a buffer beyond the limit it was given
};

tmsize_t MemRead(thandle_t h, void *buf, tmsize_t n) {
    Memory *m = static_cast<Memory *>(h);
    if ((!m->data && !m->source) || n < 0) return 0;
    const toff_t left = m->pos < m->size ? m->size - m->pos : 0;
    const toff_t take = toff_t(n) < left ? toff_t(n) : left;
    if (m->source) {
        if (!m->source->ReadAt(buf, size_t(take), m->pos)) return 0;
    } else {
        std::memcpy(buf, m->data + m->pos, size_t(take));
    }
    m->pos += take;
    return tmsize_t(take);
}

tmsize_t MemWrite(thandle_t h, void *buf, tmsize_t n) {
    Memory *m = static_cast<Memory *>(h);
    if (m->sink && n >= 0) {
        if (!m->sink->WriteAt(buf, size_t(n), m->pos)) {
            m->failed = true;
            return 0;
        }
        m->pos += toff_t(n);
        m->size = std::max(m->size, m->pos);
        return n;
    }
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

// The new position is not held to the file's size: past the end MemRead returns 0 bytes, and
// MemWrite fills the gap with zeros through resize. toff_t is unsigned, so a negative offset
// arrives wrapped and the addition wraps it back to the right place.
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
// Hands libtiff the input in place, so it can parse without copying through MemRead. When writing
// there is no data, and 0 means the file cannot be mapped.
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

// Closes the TIFF on whichever return is taken. Setting t to null disarms it, as EncodeTiff does
// before closing by hand.
struct Closer {
    TIFF *t;
    ~Closer() {
        if (t) TIFFClose(t);
    }
};

// Rounds to the nearest value: 128 gives 0, 129 gives 1, and 257 * k gives exactly k. The largest
// product, 65535 * 255, fits well within 32 bits.
inline unsigned char From16(unsigned v) { return static_cast<unsigned char>((v * 255u + 32767u) / 65535u); }

// Straight colour from one premultiplied by its alpha.
inline unsigned char Unpremultiply(unsigned c, unsigned a) {
    if (a == 0) return 0;
    // Adding a / 2 rounds: c = 64 with a = 128 gives (16320 + 64) / 128 = 128. A damaged file can
    // hold c above a, hence the cap: 200 over 100 gives 510, stored as 255.
    const unsigned v = (c * 255u + a / 2) / a;
    return static_cast<unsigned char>(v > 255 ? 255 : v);
}

// Bands of rows, as many as a strip or tile holds, so that the reader's
// raster stays a band, not the picture. Rows [top, top + count) of the
// page; the bands are always the strips' or tiles', so that a part of the
// page reads as those rows of the whole.
int ReadRgba(TIFF *t, int w, int h, int top, int count, int orientation, const PictraLoadOptions &o, CPictra &out,
             CPictra *alpha) {
    char message[1024] = "";
    if (!TIFFRGBAImageOK(t, message)) return PICTRA_IO_UNSUPPORTED;
    uint32_t band = 0;
    if (TIFFIsTiled(t)) TIFFGetField(t, TIFFTAG_TILELENGTH, &band);
    else TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &band);
    if (band < 1 || band > uint32_t(h)) band = uint32_t(h);
    Canvas canvas;
    if (!canvas.Prepare(w, count, 4, 0, orientation)) return PICTRA_IO_NO_MEMORY;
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
    const int end = top + count;
    for (int at = top / int(band) * int(band); ok && at < end; at += int(band)) {
        const uint32_t rows = uint32_t(h - at) < band ? uint32_t(h - at) : band;
        rgba.row_offset = at;
        rgba.col_offset = 0;
        ok = TIFFRGBAImageGet(&rgba, raster.data(), uint32_t(w), rows);
        for (uint32_t y = 0; ok && y < rows; ++y) {
            if (at + int(y) < top || at + int(y) >= end) continue;
            unsigned char *d = canvas.Row(at + int(y) - top);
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

// Makes row top the next a scanline read gives: the codecs decode a strip
// only from its start, so the rows of top's strip before it are read and
// dropped, unless the handle already stands between them.
bool SkipTo(TIFF *t, int top, Bytes &line) {
    uint32_t perStrip = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &perStrip);
    if (perStrip < 1) perStrip = 1;
    int from = int(uint32_t(top) / perStrip * perStrip);
    const int at = int(TIFFCurrentRow(t));
    if (TIFFCurrentStrip(t) == TIFFComputeStrip(t, uint32_t(top), 0) && at >= from && at <= top) from = at;
    for (int y = from; y < top; ++y)
        if (TIFFReadScanline(t, line.data(), uint32_t(y), 0) < 0) return false;
    return true;
}

// Rows [top, top + count) of the page; a part of it only unturned.
int DecodeRows(TIFF *t, int W, int H, int top, int count, const PictraLoadOptions &o, CPictra &out, CPictra *alpha);

// The page's embedded profile, unless its inks are CMYK (their profile does
// not describe the colours they become).
void ReadProfile(TIFF *t, PictraMetadata &meta) {
    uint16_t photometric = 0;
    uint32_t length = 0;
    void *profile = nullptr;
    if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_SEPARATED) return;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &length, &profile) && profile && length && length <= kMaxMetadataBytes) {
        const unsigned char *p = static_cast<const unsigned char *>(profile);
        meta.icc.assign(p, p + length);
    }
}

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
    if (meta) ReadProfile(t, *meta);
    const int code = DecodeRows(t, int(w), int(h), 0, int(h), o, out, alpha);
    return code == PICTRA_IO_CORRUPT && m.overBudget ? PICTRA_IO_TOO_LARGE : code;
}

namespace {

int DecodeRows(TIFF *t, int W, int H, int top, int count, const PictraLoadOptions &o, CPictra &out, CPictra *alpha) {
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
    if (turn != 1 && (top != 0 || count != H)) return PICTRA_IO_UNSUPPORTED;
    const int end = top + count;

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
        if (!canvas.Prepare(W, count, 1, indexBits, turn, packed)) return PICTRA_IO_NO_MEMORY;
        for (int i = 0; i < entries; ++i) {
            auto c = [&](uint16_t v) { return static_cast<BYTE>(eight ? v : (v * 255u + 32767u) / 65535u); };
            canvas.palette.push_back(RGBQUAD{c(blue[i]), c(green[i]), c(red[i]), 0});
        }
        Bytes line(size_t(TIFFScanlineSize(t)) + 1);
        if (!SkipTo(t, top, line)) return PICTRA_IO_CORRUPT;
        for (int y = top; y < end; ++y) {
            if (packed) {
                if (TIFFReadScanline(t, canvas.Row(y - top), uint32_t(y), 0) < 0) return PICTRA_IO_CORRUPT;
                continue;
            }
            if (TIFFReadScanline(t, line.data(), uint32_t(y), 0) < 0) return PICTRA_IO_CORRUPT;
            unsigned char *d = canvas.Row(y - top);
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
        if (!canvas.Prepare(W, count, channels, 0, turn)) return PICTRA_IO_NO_MEMORY;
        const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
        Bytes line(size_t(TIFFScanlineSize(t)) + 2);
        const unsigned maxSmall = (1u << bps) - 1u;
        if (!SkipTo(t, top, line)) return PICTRA_IO_CORRUPT;
        for (int y = top; y < end; ++y) {
            if (TIFFReadScanline(t, line.data(), uint32_t(y), 0) < 0) return PICTRA_IO_CORRUPT;
            unsigned char *d = canvas.Row(y - top);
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
    return ReadRgba(t, W, H, top, count, turn, o, out, alpha);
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

namespace {

// The tags of a page of height rows shaped as img (its width, depth and
// palette), as the writer sets them.
int BeginPage(TIFF *t, const CPictra &img, int h, const PictraSaveOptions &o) {
    static const uint16_t schemes[] = {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE,
                                       COMPRESSION_PACKBITS};
    if (o.tiffCompression < 0 || o.tiffCompression > 3) return PICTRA_IO_INVALID_ARGUMENT;
    const int w = img.m_pBIH->biWidth, bits = img.m_pBIH->biBitCount;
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
    return 0;
}

// Row r of img as the file stores it: 4-bit samples widened, colours as RGB.
void FileRow(const CPictra &img, int r, Bytes &line) {
    const int w = img.m_pBIH->biWidth, bits = img.m_pBIH->biBitCount;
    const size_t rowBytes = size_t(PictraRowBytes(w, bits == 4 ? 8 : bits));
    line.resize(rowBytes);
    const unsigned char *s = RowOf(img, r);
    if (bits == 4) {
        for (int x = 0; x < w; ++x) line[size_t(x)] = (x & 1) ? s[x >> 1] & 15 : s[x >> 1] >> 4;
    } else {
        std::memcpy(line.data(), s, rowBytes);
    }
    if (bits == 24)
        for (int x = 0; x < w; ++x) std::swap(line[size_t(3 * x)], line[size_t(3 * x + 2)]);
}

// Rows [first, first + count) of img (from its top) as the page's rows from y on.
int WriteRows(TIFF *t, const CPictra &img, int first, int count, int y, Bytes &line) {
    for (int r = first; r < first + count; ++r, ++y) {
        FileRow(img, r, line);
        if (TIFFWriteScanline(t, line.data(), uint32_t(y), 0) < 0) return PICTRA_IO_ENCODER_FAILED;
    }
    return 0;
}

}  // namespace

namespace {

// A page written into memory, its tags set for height rows shaped as img.
struct MemoryPage {
    Bytes file;
    Memory m;
    Closer closer{nullptr};
    int Begin(const CPictra &img, int height, const PictraSaveOptions &o) {
        m.out = &file;
        closer.t = Open(m, "w");
        return closer.t ? BeginPage(closer.t, img, height, o) : PICTRA_IO_ENCODER_FAILED;
    }
};

}  // namespace

int pictraio::EncodeTiff(const CPictra &img, const PictraSaveOptions &o, Bytes &out) {
    if (o.tiffCompression < 0 || o.tiffCompression > 3) return PICTRA_IO_INVALID_ARGUMENT;
    MemoryPage page;
    if (int code = page.Begin(img, img.m_pBIH->biHeight, o)) return code;
    Bytes line;
    if (int code = WriteRows(page.closer.t, img, 0, img.m_pBIH->biHeight, 0, line)) return code;
    TIFF *t = page.closer.t;
    page.closer.t = nullptr;
    TIFFClose(t);  // writes the directory
    if (page.m.errors) return PICTRA_IO_ENCODER_FAILED;
    out.swap(page.file);
    return 0;
}

// ---- in bands of rows ---------------------------------------------------------

namespace {

// One open TIFF over the source: libtiff's handles are not shared between
// threads, so each reading thread takes one of its own.
struct Handle {
    Memory m;
    TIFF *t = nullptr;
    Bytes raw;  // uncompressed tiles' data, read into a buffer of exactly a tile
    ~Handle() {
        if (t) TIFFClose(t);
    }
};

}  // namespace

struct PictraTiffBandReader {
    const PictraByteSource *source = nullptr;
    PictraLoadOptions options;
    int64_t budget = 0;
    int width = 0, height = 0;
    int chunkRows = 1;
    int64_t work = 0;
    Bytes icc;  // the page's profile, which each band is converted by
    std::mutex lock;
    std::vector<std::unique_ptr<Handle>> idle;

    std::unique_ptr<Handle> Take(int &code) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!idle.empty()) {
                std::unique_ptr<Handle> h = std::move(idle.back());
                idle.pop_back();
                return h;
            }
        }
        auto h = std::make_unique<Handle>();
        h->m.source = source;
        h->m.size = source->Size();
        h->t = Open(h->m, "r", budget);
        uint32_t w = 0, ht = 0;
        code = !h->t ? (h->m.overBudget ? PICTRA_IO_TOO_LARGE : h->m.errors ? PICTRA_IO_CORRUPT : PICTRA_IO_NO_MEMORY)
               : !PageSize(h->t, options.page - 1, w, ht) ? PICTRA_IO_CORRUPT
               : int(w) != width || int(ht) != height    ? PICTRA_IO_CORRUPT
                                                          : 0;
        if (code) return nullptr;
        // Read from a file, not a map, libtiff rounds its own buffer up to
        // 1 KB and then takes an uncompressed tile of another size for a
        // broken one: a buffer of the tile's size is given instead.
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(h->t, TIFFTAG_COMPRESSION, &compression);
        if (TIFFIsTiled(h->t) && compression == COMPRESSION_NONE) {
            const tmsize_t size = TIFFTileSize(h->t);
            if (size <= 0 || size > budget) {
                code = PICTRA_IO_CORRUPT;
                return nullptr;
            }
            h->raw.resize(size_t(size));
            TIFFReadBufferSetup(h->t, h->raw.data(), size);
        }
        return h;
    }
    void Give(std::unique_ptr<Handle> h) {
        std::lock_guard<std::mutex> hold(lock);
        idle.push_back(std::move(h));
    }
};

int PictraTiffBandsRead(PictraTiffBandReader *r, int top, int count, CPictra &band) {
    if (!r || top < 0 || count < 1 || top > r->height - count) return PICTRA_IO_INVALID_ARGUMENT;
    if (int code = CheckSize(r->width, count, r->options)) return code;
    int code = 0;
    std::unique_ptr<Handle> h = r->Take(code);
    if (!h) return code;
    CPictra fresh(nullptr, nullptr, 0, 0, 8);
    try {
        code = DecodeRows(h->t, r->width, r->height, top, count, r->options, fresh, nullptr);
    } catch (const std::exception &) {
        code = PICTRA_IO_NO_MEMORY;
    }
    if (code == PICTRA_IO_CORRUPT && h->m.overBudget) code = PICTRA_IO_TOO_LARGE;
    r->Give(std::move(h));
    if (code) return code;
    // The whole read's conversion is pixel by pixel: a band's rows come out
    // as they do there.
    if (!r->options.keepProfile && !r->icc.empty()) {
        PictraMetadata m;
        m.icc = r->icc;
        try {
            ConvertToSrgb(fresh, m);
        } catch (const std::exception &) {
            return PICTRA_IO_NO_MEMORY;
        }
    }
    Adopt(band, fresh);
    return 0;
}

int PictraTiffBandsOpen(const PictraByteSource *source, const PictraLoadOptions *options, PictraTiffBandReader **reader,
                        int *width, int *height, int *bits) {
    if (!source || !reader) return PICTRA_IO_INVALID_ARGUMENT;
    *reader = nullptr;
    auto r = std::make_unique<PictraTiffBandReader>();
    r->source = source;
    r->options = options ? *options : PictraLoadOptions();
    if (r->options.page < 1) return PICTRA_IO_INVALID_ARGUMENT;
    const uint64_t length = source->Size();
    {
        // Tags' data come from the file: they take no more than its length.
        Handle first;
        first.m.source = source;
        first.m.size = length;
        first.t = Open(first.m, "r", kCodecFloor + int64_t(std::min<uint64_t>(length, uint64_t(1) << 40)));
        if (!first.t) return first.m.overBudget ? PICTRA_IO_TOO_LARGE : first.m.errors ? PICTRA_IO_CORRUPT : PICTRA_IO_NO_MEMORY;
        if (tdir_t(r->options.page - 1) >= TIFFNumberOfDirectories(first.t)) return PICTRA_IO_INVALID_ARGUMENT;
        uint32_t w = 0, h = 0;
        if (!PageSize(first.t, r->options.page - 1, w, h)) return PICTRA_IO_CORRUPT;
        if (w < 1 || h < 1) return PICTRA_IO_CORRUPT;
        PictraMetadata page;
        ReadProfile(first.t, page);
        r->icc = std::move(page.icc);
        if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return PICTRA_IO_TOO_LARGE;
        if (int code = CheckSize(w, 1, r->options)) return code;
        uint16_t orientation = 1;
        TIFFGetFieldDefaulted(first.t, TIFFTAG_ORIENTATION, &orientation);
        if (r->options.applyOrientation && orientation > 1 && orientation <= 8) return PICTRA_IO_UNSUPPORTED;
        // libtiff's buffers: a strip or tile (twice, decoded and as stored)
        // and the tables of where they are.
        const bool tiled = TIFFIsTiled(first.t);
        const int64_t chunk = int64_t(std::min<uint64_t>(tiled ? TIFFTileSize64(first.t) : TIFFStripSize64(first.t), length + kCodecFloor));
        const int64_t chunks = tiled ? int64_t(TIFFNumberOfTiles(first.t)) : int64_t(TIFFNumberOfStrips(first.t));
        r->budget = kCodecFloor + 2 * chunk + 16 * chunks;
        uint32_t rows = 0;
        if (tiled) TIFFGetField(first.t, TIFFTAG_TILELENGTH, &rows);
        else TIFFGetFieldDefaulted(first.t, TIFFTAG_ROWSPERSTRIP, &rows);
        r->chunkRows = rows < 1 || rows > h ? int(h) : int(rows);
        // The generic path's raster holds a chunk's rows at 4 bytes a pixel.
        r->work = 2 * chunk + (tiled ? 4 * int64_t(w) * r->chunkRows : 0);
        r->width = int(w);
        r->height = int(h);
    }
    // The first row tells the depth every band gets.
    CPictra row(nullptr, nullptr, 0, 0, 8);
    if (int code = PictraTiffBandsRead(r.get(), 0, 1, row)) return code;
    if (width) *width = r->width;
    if (height) *height = r->height;
    if (bits) *bits = row.m_pBIH->biBitCount;
    *reader = r.release();
    return 0;
}

void PictraTiffBandsLayout(const PictraTiffBandReader *reader, int *chunkRows, long long *workBytes) {
    if (chunkRows) *chunkRows = reader ? reader->chunkRows : 1;
    if (workBytes) *workBytes = reader ? reader->work : 0;
}

void PictraTiffBandsClose(PictraTiffBandReader *reader) { delete reader; }

struct PictraTiffBandWriter {
    Memory m;
    TIFF *t = nullptr;
    int width = 0, height = 0, bits = 0, next = 0;
    int perStrip = 1;
    PictraSaveOptions options;
    Bytes line;
    ~PictraTiffBandWriter() {
        // Unfinished: libtiff's cleanup would write the directory; nothing more is written.
        m.sink = nullptr;
        if (t) TIFFCleanup(t);
    }
};

int PictraTiffBandsCreate(PictraByteSink *sink, const CPictra &sample, int height, const PictraSaveOptions *options,
                          PictraTiffBandWriter **writer) {
    if (!sink || !writer || height < 1 || !sample.m_pBIH) return PICTRA_IO_INVALID_ARGUMENT;
    *writer = nullptr;
    const PictraSaveOptions o = options ? *options : PictraSaveOptions();
    const int bits = sample.m_pBIH->biBitCount, w = sample.m_pBIH->biWidth;
    if ((bits != 1 && bits != 4 && bits != 8 && bits != 24) || w < 1 || (bits <= 8 && !sample.m_pPalette))
        return PICTRA_IO_INVALID_ARGUMENT;
    auto out = std::make_unique<PictraTiffBandWriter>();
    out->m.sink = sink;
    // Classic TIFF's offsets are 32 bits: rows that could pass 4 GB, at
    // the codecs' worst growth, go to BigTIFF.
    const int64_t rows = PictraRowBytes(w, bits == 4 ? 8 : bits) * height;
    const bool big = rows + rows / 2 + kCodecFloor > int64_t(0xFFFFFFFF);
    out->t = Open(out->m, big ? "w8" : "w");
    if (!out->t) return PICTRA_IO_ENCODER_FAILED;
    if (int code = BeginPage(out->t, sample, height, o)) return code;
    uint32_t perStrip = 0;
    TIFFGetField(out->t, TIFFTAG_ROWSPERSTRIP, &perStrip);
    out->perStrip = perStrip < 1 || perStrip > uint32_t(height) ? height : int(perStrip);
    out->options = o;
    out->width = w, out->height = height, out->bits = bits;
    *writer = out.release();
    return 0;
}

int PictraTiffBandsWrite(PictraTiffBandWriter *w, const CPictra &band, int first, int count) {
    if (!w || !band.m_pBIH || band.m_pBIH->biWidth != w->width || band.m_pBIH->biBitCount != w->bits || first < 0 ||
        count < 1 || first > band.m_pBIH->biHeight - count || count > w->height - w->next)
        return PICTRA_IO_INVALID_ARGUMENT;
    int code;
    try {
        code = WriteRows(w->t, band, first, count, w->next, w->line);
    } catch (const std::exception &) {
        code = PICTRA_IO_NO_MEMORY;
    }
    if (code == 0 && (w->m.errors || w->m.failed)) code = w->m.failed ? PICTRA_IO_CANNOT_WRITE : PICTRA_IO_ENCODER_FAILED;
    if (code == 0) w->next += count;
    return code;
}

int PictraTiffBandsStripRows(const PictraTiffBandWriter *w) { return w ? w->perStrip : 0; }

int PictraTiffBandsEncode(const PictraTiffBandWriter *w, const CPictra &band, int first, int count, int top,
                          PictraTiffStrips &strips) {
    if (!w || !band.m_pBIH || band.m_pBIH->biWidth != w->width || band.m_pBIH->biBitCount != w->bits || first < 0 ||
        count < 1 || first > band.m_pBIH->biHeight - count || top < 0 || count > w->height - top)
        return PICTRA_IO_INVALID_ARGUMENT;
    if (top % w->perStrip || (count % w->perStrip && top + count != w->height)) return PICTRA_IO_UNSUPPORTED;
    try {
        // A page of its own, in memory, shaped as the file: its strips are
        // those the file gets, whatever else it holds.
        MemoryPage page;
        if (int code = page.Begin(band, w->height, w->options)) return code;
        TIFF *t = page.closer.t;
        const Bytes &file = page.file;
        const Memory &m = page.m;
        Bytes line;
        strips.top = top, strips.count = count;
        strips.bytes.clear();
        strips.sizes.clear();
        for (int at = 0; at < count; at += w->perStrip) {
            const int n = std::min(w->perStrip, count - at);
            const size_t before = file.size();
            // Row by row, as the file's own writer codes them: a codec given
            // a whole strip at once may code it otherwise (deflate).
            if (WriteRows(t, band, first + at, n, top + at, line) || !TIFFFlushData(t) || m.errors)
                return PICTRA_IO_ENCODER_FAILED;
            strips.bytes.insert(strips.bytes.end(), file.begin() + long(before), file.end());
            strips.sizes.push_back(file.size() - before);
        }
        return 0;
    } catch (const std::exception &) {
        return PICTRA_IO_NO_MEMORY;
    }
}

int PictraTiffBandsWriteStrips(PictraTiffBandWriter *w, const PictraTiffStrips &strips) {
    if (!w || strips.top != w->next || strips.count < 1 || strips.count > w->height - w->next) return PICTRA_IO_INVALID_ARGUMENT;
    size_t at = 0;
    for (size_t i = 0; i < strips.sizes.size(); ++i) {
        if (at + strips.sizes[i] > strips.bytes.size()) return PICTRA_IO_INVALID_ARGUMENT;
        const uint32_t strip = TIFFComputeStrip(w->t, uint32_t(strips.top + int(i) * w->perStrip), 0);
        if (TIFFWriteRawStrip(w->t, strip, const_cast<unsigned char *>(strips.bytes.data() + at), tmsize_t(strips.sizes[i])) < 0)
            return w->m.failed ? PICTRA_IO_CANNOT_WRITE : PICTRA_IO_ENCODER_FAILED;
        at += strips.sizes[i];
    }
    if (w->m.errors || w->m.failed) return w->m.failed ? PICTRA_IO_CANNOT_WRITE : PICTRA_IO_ENCODER_FAILED;
    w->next += strips.count;
    return 0;
}

int PictraTiffBandsFinish(PictraTiffBandWriter *w) {
    if (!w) return PICTRA_IO_INVALID_ARGUMENT;
    std::unique_ptr<PictraTiffBandWriter> own(w);
    if (w->next != w->height) return PICTRA_IO_INVALID_ARGUMENT;
    TIFF *t = w->t;
    w->t = nullptr;
    TIFFClose(t);  // writes the directory
    return w->m.failed ? PICTRA_IO_CANNOT_WRITE : w->m.errors ? PICTRA_IO_ENCODER_FAILED : 0;
}
