// PNG through libpng. libpng reports errors by longjmp, so every call into
// it runs inside a stage function whose frame holds plain data only: the
// jump never passes an object that needs its destructor.
#include "IoInternal.h"

#include <csetjmp>
#include <png.h>

using namespace pictraio;

namespace {

// One libpng read, shared by the stages and by the callbacks PngError and PngSource, which get it
// back from libpng as a bare pointer. It must therefore stay at its address while png lives.
// PngInfo, PngTransforms and the row reading run in that order, since each uses what the one
// before stored here.
struct PngRead {
    // input
    const unsigned char *data;
    const PictraByteSource *source;  // read in bands: the file, in place of data
    size_t length, pos;
    png_uint_32 maxWidth, maxHeight;
    png_alloc_size_t chunkMax;
    // state
    png_structp png;
    png_infop info;
    int failed;  // a longjmp came back
    // header
    png_uint_32 width, height;
    // bitDepth and colourType keep the values of the file's header even after the transforms;
    // channels is counted after them.
    int bitDepth, colourType, interlace, channels;
    // palette and trans point into memory that libpng owns, so their entries must be copied before
    // png and info are destroyed.
    png_colorp palette;
    int paletteCount;
    png_bytep trans;
    int transCount;
    Canvas *canvas;
};

// libpng forbids an error handler to return. The jump lands at the setjmp of the stage now
// running, so each stage sets its own: the frame of an earlier one is gone by then.
void PngError(png_structp png, png_const_charp) {
    PngRead *r = static_cast<PngRead *>(png_get_error_ptr(png));
    r->failed = 1;
    png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

void PngSource(png_structp png, png_bytep out, size_t n) {
    PngRead *r = static_cast<PngRead *>(png_get_io_ptr(png));
    // pos never passes length, so the subtraction cannot wrap, as pos + n could. With length 100
    // and pos 96, a request for 8 bytes finds 4 left and ends in the error.
    if (r->length - r->pos < n) png_error(png, "cut short");
    if (r->source) {
        if (!r->source->ReadAt(out, n, r->pos)) png_error(png, "cut short");
    } else {
        std::memcpy(out, r->data + r->pos, n);
    }
    r->pos += n;
}

// Stage 1: the header. libpng takes no picture larger than the caps allow,
// and no ancillary chunk larger than the picture's budget.
int PngInfo(PngRead *r) {
    if (setjmp(png_jmpbuf(r->png))) return PICTRA_IO_CORRUPT;
    png_set_read_fn(r->png, r, PngSource);
    png_set_user_limits(r->png, r->maxWidth, r->maxHeight);
    png_set_chunk_malloc_max(r->png, r->chunkMax);
    // A wrong checksum ends the read in ancillary chunks too, where libpng would by default warn
    // and drop the chunk.
    png_set_crc_action(r->png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // Reads up to the first image data, so the palette, transparency and colour profile stored
    // ahead of it can be asked for afterwards.
    png_read_info(r->png, r->info);
    int filter = 0, compression = 0;
    png_get_IHDR(r->png, r->info, &r->width, &r->height, &r->bitDepth, &r->colourType, &r->interlace, &compression,
                 &filter);
    return 0;
}

// Stage 2, once the size is checked: the transforms that give 8-bit
// samples, and the row buffers libpng makes for them.
int PngTransforms(PngRead *r) {
    if (setjmp(png_jmpbuf(r->png))) return PICTRA_IO_CORRUPT;
    r->paletteCount = 0;
    r->transCount = 0;
    r->trans = nullptr;
    // Palette pictures stay indexed: their colours and alpha are taken out as tables, and no
    // transform touches the colours themselves.
    if (r->colourType == PNG_COLOR_TYPE_PALETTE) {
        if (!png_get_PLTE(r->png, r->info, &r->palette, &r->paletteCount)) r->paletteCount = 0;
        if (png_get_valid(r->png, r->info, PNG_INFO_tRNS))
            png_get_tRNS(r->png, r->info, &r->trans, &r->transCount, nullptr);
        // Indices of 2 bits are unpacked to bytes; 1, 4 and 8 stay as stored.
        if (r->bitDepth == 2) png_set_packing(r->png);
    } else {
        if (r->bitDepth == 16) png_set_scale_16(r->png);
        // Grey samples are stretched to the full range, not just widened: a 2-bit 2 becomes 170
        // and a 1-bit 1 becomes 255.
        if (r->bitDepth < 8) png_set_expand_gray_1_2_4_to_8(r->png);
        // The single transparent colour of a grey or RGB file becomes an alpha channel, so 1
        // channel turns into 2, or 3 into 4.
        if (png_get_valid(r->png, r->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(r->png);
        if (r->colourType & PNG_COLOR_MASK_COLOR) png_set_bgr(r->png);
    }
    if (r->interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(r->png);
    // Must follow all the png_set calls above and run once per read. It makes info describe the
    // transformed rows, which the channel count below and the row size asked for in Start depend
    // on.
    png_read_update_info(r->png, r->info);
    r->channels = png_get_channels(r->png, r->info);
    return 0;
}

// Stage 3: every row of every pass, straight into the canvas.
int PngRows(PngRead *r) {
    if (setjmp(png_jmpbuf(r->png))) return PICTRA_IO_CORRUPT;
    // With interlace handling on, libpng wants all rows again for each of the 7 passes, so 10 rows
    // take 70 calls. Each pass fills in only its own pixels, so a row must keep its contents
    // between passes.
    const int passes = r->interlace != PNG_INTERLACE_NONE ? PNG_INTERLACE_ADAM7_PASSES : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < r->height; ++y) png_read_row(r->png, r->canvas->Row(int(y)), nullptr);
    return 0;
}

// The palette and, when some entries are transparent, their alpha.
void PngPalette(const PngRead *r, std::vector<RGBQUAD> &palette, std::vector<unsigned char> &alpha) {
    // Entries are appended, so the caller hands in empty vectors.
    for (int i = 0; i < r->paletteCount; ++i) palette.push_back(RGBQUAD{r->palette[i].blue, r->palette[i].green, r->palette[i].red, 0});
    for (int i = 0; i < r->transCount && i < 256; ++i) alpha.push_back(r->trans[i]);
    // Transparency may be given for the first entries only; the others are opaque. With 3 values,
    // entries 3 to 255 get 255. With none, alpha stays empty.
    if (!alpha.empty()) alpha.resize(256, 255);
}

// One row of a file read in order.
int PngNextRow(PngRead *r, unsigned char *row) {
    if (setjmp(png_jmpbuf(r->png))) return PICTRA_IO_CORRUPT;
    png_read_row(r->png, row, nullptr);
    return 0;
}

// The pointers are cleared so that a second call does nothing. Start relies on this to begin
// afresh, and the destructor may follow a Start that failed halfway.
void PngEnd(PngRead &r) {
    if (r.png) png_destroy_read_struct(&r.png, r.info ? &r.info : nullptr, nullptr);
    r.png = nullptr;
    r.info = nullptr;
}

// Hands out a PNG one row at a time without holding the picture. Start reads the header and fills
// in the row layout, palette and profile; each Next then yields the following row. The source is
// borrowed and must outlive the decoder.
class PngInOrder : public RowDecoder {
public:
    PngInOrder(const PictraByteSource *source, const PictraLoadOptions &o) : m_source(source), m_options(o) {}
    ~PngInOrder() override { PngEnd(m_r); }
    int Start() override {
        PngEnd(m_r);
        m_r = PngRead{};
        m_r.source = m_source;
        m_r.length = size_t(m_source->Size());
        m_r.maxWidth = png_uint_32(PixelCap(m_options) < 0x7FFFFFFF ? PixelCap(m_options) : 0x7FFFFFFF);
        m_r.maxHeight = 0x7FFFFFFF;
        m_r.chunkMax = png_alloc_size_t(kCodecFloor);
        m_r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &m_r, PngError, PngWarning);
        if (!m_r.png) return PICTRA_IO_NO_MEMORY;
        m_r.info = png_create_info_struct(m_r.png);
        if (!m_r.info) return PICTRA_IO_NO_MEMORY;
        if (int code = PngInfo(&m_r)) return code;
        // Only one row is checked against the limits, as the whole picture is never held here; the
        // height need only fit an int.
        if (int code = CheckSize(m_r.width, 1, m_options)) return code;
        if (m_r.height > 0x7FFFFFFF) return PICTRA_IO_TOO_LARGE;
        // An interlaced row is complete only after the last pass, so it cannot be given out in
        // order.
        if (m_r.interlace != PNG_INTERLACE_NONE) return PICTRA_IO_UNSUPPORTED;
        if (int code = PngTransforms(&m_r)) return code;
        width = int(m_r.width), height = int(m_r.height), channels = m_r.channels;
        const bool indexed = m_r.colourType == PNG_COLOR_TYPE_PALETTE;
        // There is no 2-bit layout, so such indices are declared as 4-bit but arrive one to a
        // byte, with packed false. Depths 1 and 4 arrive packed, and 8 is a byte anyway.
        indexBits = indexed ? (m_r.bitDepth == 1 ? 1 : m_r.bitDepth == 8 ? 8 : 4) : 0;
        packed = indexed && (m_r.bitDepth == 1 || m_r.bitDepth == 4);
        rowBytes = png_get_rowbytes(m_r.png, m_r.info);
        palette.clear();
        alpha.clear();
        if (indexed) PngPalette(&m_r, palette, alpha);
        icc.clear();
        png_charp name = nullptr;
        png_bytep profile = nullptr;
        png_uint_32 profileLength = 0;
        int kind = 0;
        if (png_get_iCCP(m_r.png, m_r.info, &name, &kind, &profile, &profileLength) && profile && profileLength)
            icc.assign(profile, profile + profileLength);
        return 0;
    }
    int Next(unsigned char *row) override { return PngNextRow(&m_r, row); }

private:
    const PictraByteSource *m_source;
    PictraLoadOptions m_options;
    // libpng keeps the address of this member from Start on, so a started decoder must not be
    // moved.
    PngRead m_r{};
};

}  // namespace

std::unique_ptr<RowDecoder> pictraio::PngRowDecoder(const PictraByteSource *source, const PictraLoadOptions &o) {
    return std::make_unique<PngInOrder>(source, o);
}

int pictraio::DecodePng(const unsigned char *data, size_t length, const PictraLoadOptions &o, CPictra &out,
                        CPictra *alpha, PictraMetadata *meta) {
    // The size is checked before libpng is asked for anything. A file
    // without IHDR first is refused by libpng.
    int64_t budget = kCodecFloor;
    uint32_t headWidth = 0, headHeight = 0;
    if (PngSize(data, length, headWidth, headHeight)) {
        if (int code = CheckSize(headWidth, headHeight, o)) return code;
        budget = CodecBudget(headWidth, headHeight);
    }
    PngRead r{};
    r.data = data;
    r.length = length;
    const int64_t cap = PixelCap(o) < 0x7FFFFFFF ? PixelCap(o) : 0x7FFFFFFF;
    r.maxWidth = r.maxHeight = png_uint_32(cap);
    r.chunkMax = png_alloc_size_t(budget);
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, PngError, PngWarning);
    if (!r.png) return PICTRA_IO_NO_MEMORY;
    r.info = png_create_info_struct(r.png);
    // Frees libpng's memory on each return below. The jumps end inside the stage functions, so
    // this destructor is never skipped.
    struct Done {
        PngRead &r;
        ~Done() { png_destroy_read_struct(&r.png, r.info ? &r.info : nullptr, nullptr); }
    } done{r};
    if (!r.info) return PICTRA_IO_NO_MEMORY;
    if (int code = PngInfo(&r)) return code;
    png_charp name = nullptr;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    int kind = 0;
    if (meta && png_get_iCCP(r.png, r.info, &name, &kind, &profile, &profileLength) && profile && profileLength)
        meta->icc.assign(profile, profile + profileLength);
    // From here on the size libpng parsed is the one used, so it is checked as well.
    if (int code = CheckSize(r.width, r.height, o)) return code;
    if (int code = PngTransforms(&r)) return code;

    const bool indexed = r.colourType == PNG_COLOR_TYPE_PALETTE;
    const int indexBits = indexed ? (r.bitDepth == 1 ? 1 : r.bitDepth == 8 ? 8 : 4) : 0;
    Canvas canvas;
    // 1- and 4-bit indices are read packed, as the image holds them.
    const bool packed = indexed && (r.bitDepth == 1 || r.bitDepth == 4);
    // Needs the channel count that PngTransforms leaves, and must come before PngRows, which
    // writes straight into these rows.
    if (!canvas.Prepare(int(r.width), int(r.height), r.channels, indexBits, 1, packed)) return PICTRA_IO_NO_MEMORY;
    r.canvas = &canvas;
    if (int code = PngRows(&r)) return code;
    if (indexed) PngPalette(&r, canvas.palette, canvas.alpha);
    return canvas.Finish(o, out, alpha);
}

// ---- writing -------------------------------------------------------------------

namespace {

struct PngWrite {
    Bytes *out;
    png_structp png;
    png_infop info;
    png_uint_32 width, height;
    int bitDepth, colourType, level;
    png_color palette[256];
    int paletteCount;
};

void PngSink(png_structp png, png_bytep data, size_t n) {
    PngWrite *w = static_cast<PngWrite *>(png_get_io_ptr(png));
    // Growth of the vector may throw; it must not unwind through libpng.
    bool ok = true;
    try {
        // At least doubles the capacity, so many small writes do not each copy the buffer. A full
        // 1792 bytes and a write of 100 reserve 3684.
        if (w->out->capacity() - w->out->size() < n) w->out->reserve(w->out->capacity() * 2 + n);
    } catch (...) {
        ok = false;
    }
    // Raised only after the handler is left, since a jump out of a catch block would skip the end
    // of the exception's handling.
    if (!ok) png_error(png, "no memory");
    // The room is already reserved, so this cannot reallocate and throw.
    w->out->insert(w->out->end(), data, data + n);
}
void PngFlush(png_structp) {}

void PngWriteError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Writes only what precedes the image data: signature, header and palette. WritePngData appends
// the rest, so no row passes through libpng.
int PngWriteAll(PngWrite *w) {
    if (setjmp(png_jmpbuf(w->png))) return PICTRA_IO_ENCODER_FAILED;
    png_set_write_fn(w->png, w, PngSink, PngFlush);
    // Every size the library holds; libpng's default stops at a million rows.
    png_set_user_limits(w->png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_compression_level(w->png, w->level);
    png_set_IHDR(w->png, w->info, w->width, w->height, w->bitDepth, w->colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (w->colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(w->png, w->info, w->palette, w->paletteCount);
    png_write_info(w->png, w->info);
    return 0;
}

}  // namespace

int pictraio::EncodePng(const CPictra &img, const PictraSaveOptions &o, Bytes &out) {
    if (o.pngCompression < 0 || o.pngCompression > 9) return PICTRA_IO_INVALID_ARGUMENT;
    PngWrite w{};
    w.out = &out;
    w.width = png_uint_32(img.m_pBIH->biWidth);
    w.height = png_uint_32(img.m_pBIH->biHeight);
    w.level = o.pngCompression;
    const int bits = img.m_pBIH->biBitCount;
    if (bits == 24) {
        w.bitDepth = 8;
        w.colourType = PNG_COLOR_TYPE_RGB;
    } else {
        const PaletteView v = ViewPalette(img);
        w.bitDepth = bits;
        // On a grey ramp the stored bytes are the grey levels themselves, so no palette is needed.
        if (bits == 8 && v.greyRamp) {
            w.colourType = PNG_COLOR_TYPE_GRAY;
        } else {
            w.colourType = PNG_COLOR_TYPE_PALETTE;
            // Indices beyond a short palette show black in the library; PNG
            // allows none, so the palette is padded to cover them.
            int used = 0;
            for (int y = 0; y < int(w.height); ++y) {
                const unsigned char *row = RowOf(img, y);
                for (int x = 0; x < int(w.width); ++x) {
                    // The leftmost pixel sits in the high bits: a 4-bit byte 0x5A gives 5 then 10,
                    // and a 1-bit byte 0xA0 starts 1, 0, 1.
                    const int index = bits == 8 ? row[x] : bits == 4 ? ((x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4)
                                                                    : (row[x >> 3] >> (7 - (x & 7))) & 1;
                    if (index >= used) used = index + 1;
                }
            }
            // With 4 entries and a highest index of 9, used is 10 and six black entries are added.
            // An index has at most 8 bits, so used never exceeds 256.
            w.paletteCount = used > v.entries ? used : v.entries;
            for (int i = 0; i < w.paletteCount; ++i)
                w.palette[i] = i < v.entries ? png_color{img.m_pPalette[i].rgbRed, img.m_pPalette[i].rgbGreen,
                                                         img.m_pPalette[i].rgbBlue}
                                             : png_color{0, 0, 0};
        }
    }
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, PngWriteError, PngWarning);
    if (!w.png) return PICTRA_IO_NO_MEMORY;
    w.info = png_create_info_struct(w.png);
    if (!w.info) {
        png_destroy_write_struct(&w.png, nullptr);
        return PICTRA_IO_NO_MEMORY;
    }
    out.clear();
    out.reserve(1024 + sizeof w.palette);  // the head; the image data reserves its own
    // libpng writes the head; the image data is deflated on the threads.
    int code = PngWriteAll(&w);
    png_destroy_write_struct(&w.png, &w.info);
    // Appends to the head, so it must run after it and only if it succeeded. On failure out keeps
    // whatever was written so far.
    if (!code) code = WritePngData(img, w.level, out);
    return code;
}
