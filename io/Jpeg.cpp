// JPEG through libjpeg(-turbo). Its errors come back by longjmp, so every
// call into it runs in a stage function whose frame holds plain data only.
#include "IoInternal.h"

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <jerror.h>

using namespace pictraio;

namespace {

// The manager comes first so that the err pointer libjpeg hands back is also the address of the
// whole JpegError; JpegFail's cast rests on that.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg does not expect error_exit to return, so this leaves through the jump buffer. The buffer
// must belong to a stage function still on the stack, which is why each stage calls setjmp anew
// before its first libjpeg call.
void JpegFail(j_common_ptr c) {
    JpegError *e = reinterpret_cast<JpegError *>(c->err);
    longjmp(e->jump, 1);
}

// Warnings are quiet, but data that end early or break off are refused
// rather than shown with grey filled in.
void JpegMessage(j_common_ptr c, int level) {
    // Negative levels are warnings, the rest trace messages. libjpeg stores msg_code before it
    // calls this, so the two kinds of early end can be picked out here.
    if (level < 0 && (c->err->msg_code == JWRN_JPEG_EOF || c->err->msg_code == JWRN_HIT_MARKER)) JpegFail(c);
}
void JpegQuiet(j_common_ptr) {}

// jpeg_std_error fills the whole table, so the three replacements have to follow it. This must run
// before the codec object is created, as creation already reports its errors through err.
void InitError(JpegError &e) {
    jpeg_std_error(&e.mgr);
    e.mgr.error_exit = JpegFail;
    e.mgr.emit_message = JpegMessage;
    e.mgr.output_message = JpegQuiet;
}

// A file read in bands: its bytes a buffer at a time.
struct FileSource {
    // First for the same reason as in JpegError: FileFill and FileSkip cast cinfo.src back to the
    // FileSource.
    jpeg_source_mgr mgr;
    const PictraByteSource *source;
    // pos is the file offset just past what the buffer holds, not the place libjpeg has read to,
    // and stays at or below size.
    unsigned long long pos, size;
    JOCTET buffer[1 << 16];
};

// Nothing to set up: the zeroed block starts with an empty buffer at offset 0, so the first byte
// libjpeg wants makes it call FileFill.
void FileInit(j_decompress_ptr) {}
void FileTerm(j_decompress_ptr) {}

boolean FileFill(j_decompress_ptr c) {
    FileSource *f = reinterpret_cast<FileSource *>(c->src);
    const unsigned long long left = f->size - f->pos;
    // A file of 100000 bytes comes as 65536, then 34464; a further call finds n = 0 and takes the
    // end-of-data branch.
    size_t n = left < sizeof f->buffer ? size_t(left) : sizeof f->buffer;
    if (n == 0) {
        // As the memory source does: an end marker, after a warning that refuses it.
        WARNMS(c, JWRN_JPEG_EOF);
        f->buffer[0] = 0xFF;
        f->buffer[1] = JPEG_EOI;
        n = 2;
    } else if (!f->source->ReadAt(f->buffer, n, f->pos)) {
        ERREXIT(c, JERR_FILE_READ);
    }
    // The offset moves only after a successful read. Returning TRUE each time means this source
    // never suspends, which the callers of jpeg_start_decompress count on when they ignore its
    // result.
    f->pos += n;
    f->mgr.next_input_byte = f->buffer;
    f->mgr.bytes_in_buffer = n;
    return TRUE;
}

void FileSkip(j_decompress_ptr c, long n) {
    FileSource *f = reinterpret_cast<FileSource *>(c->src);
    if (n <= 0) return;
    if (size_t(n) <= f->mgr.bytes_in_buffer) {
        f->mgr.next_input_byte += n;
        f->mgr.bytes_in_buffer -= size_t(n);
        return;
    }
    // pos already lies past the buffered bytes, so only the rest of the skip is added: with 1000
    // bytes buffered, a skip of 5000 moves pos by 4000. Comparing with size - pos avoids overflow,
    // and a skip past the end stops at size, where the next FileFill refuses the file.
    const unsigned long long beyond = (unsigned long long)n - f->mgr.bytes_in_buffer;
    f->pos = beyond < f->size - f->pos ? f->pos + beyond : f->size;
    // An empty buffer forces a FileFill from the new offset before libjpeg reads again;
    // next_input_byte is stale until then.
    f->mgr.bytes_in_buffer = 0;
}

// Plain data in a calloc'd block, since a longjmp runs no destructors and may leave changed locals
// of the stage function undefined. Zeroed pointers and created = false let the cleanup run after a
// failure at any stage.
struct JpegRead {
    JpegError err;
    jpeg_decompress_struct cinfo;
    bool created;
    const unsigned char *data;
    size_t length;
    FileSource *file;  // read in bands: in place of data
    int orientation;
    bool cmyk, adobe;
    long budget;            // what libjpeg may take for its own buffers
    Canvas *canvas;
    unsigned char *inks;    // CMYK files: a few rows of inks, converted as they come
    unsigned char *profile; // the APP2 profile, from libjpeg's malloc
    unsigned profileLength;
};

// A size libjpeg cannot take, or buffers beyond the budget, are a picture
// too large; everything else it stops on is a broken file.
int JpegFailure(const JpegRead *r) {
    // msg_code still holds the message that caused the jump, including the two warnings
    // JpegMessage turns into failures; those fall to the default.
    switch (r->err.mgr.msg_code) {
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
    case JERR_NO_BACKING_STORE: return PICTRA_IO_TOO_LARGE;
    case JERR_OUT_OF_MEMORY: return PICTRA_IO_NO_MEMORY;
    default: return PICTRA_IO_CORRUPT;
    }
}

// The first stage: it opens the source, reads the headers and settles the output format, so that
// the caller can check the size and allocate before any row is decoded.
int JpegHeader(JpegRead *r) {
    if (setjmp(r->err.jump)) return JpegFailure(r);
    jpeg_create_decompress(&r->cinfo);
    r->created = true;
    // The source is attached only now because jpeg_create_decompress clears the struct, apart from
    // err.
    if (r->file) {
        r->file->mgr.init_source = FileInit;
        r->file->mgr.fill_input_buffer = FileFill;
        r->file->mgr.skip_input_data = FileSkip;
        r->file->mgr.resync_to_restart = jpeg_resync_to_restart;
        r->file->mgr.term_source = FileTerm;
        r->cinfo.src = &r->file->mgr;
    } else {
        jpeg_mem_src(&r->cinfo, r->data, static_cast<unsigned long>(r->length));
    }
    // Markers are kept only if asked for before jpeg_read_header: APP1 for EXIF, APP2 for the
    // profile. The limit of 0xFFFF is enough for a whole marker segment.
    jpeg_save_markers(&r->cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&r->cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&r->cinfo, TRUE);
    JOCTET *profile = nullptr;
    unsigned profileLength = 0;
    // The block comes from malloc and is the caller's to free, so it goes into r, where the
    // cleanup finds it. A missing or malformed profile does not stop the picture.
    if (jpeg_read_icc_profile(&r->cinfo, &profile, &profileLength) && profile) {
        r->profile = profile;
        r->profileLength = profileLength;
    }
    r->orientation = 1;
    // APP1 also carries other data such as XMP, hence the test of the signature. The first EXIF
    // block decides, and the TIFF structure starts after its six bytes.
    for (jpeg_saved_marker_ptr m = r->cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            r->orientation = ExifOrientation(m->data + 6, m->data_length - 6);
            break;
        }
    const J_COLOR_SPACE in = r->cinfo.jpeg_color_space;
    // libjpeg turns YCCK into CMYK but not CMYK into RGB, so both kinds are asked for as inks and
    // converted by InksToColours.
    r->cmyk = in == JCS_CMYK || in == JCS_YCCK;
    r->adobe = r->cinfo.saw_Adobe_marker;
    if (r->cinfo.num_components == 1) r->cinfo.out_color_space = JCS_GRAYSCALE;
    else if (r->cmyk) r->cinfo.out_color_space = JCS_CMYK;
    else r->cinfo.out_color_space = JCS_EXT_BGR;
    // Fills output_width, output_height and output_components without starting the decoder; the
    // callers size their buffers from these.
    jpeg_calc_output_dimensions(&r->cinfo);
    return 0;
}

constexpr int kBand = 4;  // rows asked of libjpeg at once

// Adobe files store the inks inverted, as nearly all CMYK JPEGs do.
void InksToColours(const JpegRead *r, const unsigned char *s, unsigned char *d) {
    for (JDIMENSION x = 0; x < r->cinfo.output_width; ++x, s += 4) {
        unsigned c = s[0], m = s[1], ye = s[2], k = s[3];
        // From here on 255 means no ink. An unmarked file's pure magenta and yellow (0, 255, 255,
        // 0) becomes (255, 0, 0, 255), which gives blue 0, green 0, red 255.
        if (!r->adobe) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
        d[3 * x] = static_cast<unsigned char>((ye * k + 127) / 255);
        d[3 * x + 1] = static_cast<unsigned char>((m * k + 127) / 255);
        d[3 * x + 2] = static_cast<unsigned char>((c * k + 127) / 255);
    }
}

int JpegRows(JpegRead *r) {
    if (setjmp(r->err.jump)) return JpegFailure(r);
    // Progressive and multi-scan files keep every coefficient: no more than
    // the budget, as there is no backing store.
    r->cinfo.mem->max_memory_to_use = r->budget;
    // Buffers for the coefficients are taken in here, so the memory limit has to be set first. It
    // cannot be set before JpegHeader, where creating the object puts in libjpeg's default.
    jpeg_start_decompress(&r->cinfo);
    const size_t inkRow = size_t(r->cinfo.output_width) * 4;
    while (r->cinfo.output_scanline < r->cinfo.output_height) {
        JSAMPROW row[kBand];
        const JDIMENSION at = r->cinfo.output_scanline;
        // The last band may be short: 10 rows are asked for as 4, 4 and 2.
        JDIMENSION n = r->cinfo.output_height - at < kBand ? r->cinfo.output_height - at : kBand;
        for (JDIMENSION i = 0; i < n; ++i) row[i] = r->cmyk ? r->inks + inkRow * i : r->canvas->Row(int(at + i));
        // libjpeg may deliver fewer rows than asked for. Only those got are converted, and the
        // next turn resumes at output_scanline; none at all would loop forever, so that counts as
        // corrupt.
        const JDIMENSION got = jpeg_read_scanlines(&r->cinfo, row, n);
        if (got == 0) return PICTRA_IO_CORRUPT;
        if (r->cmyk)
            for (JDIMENSION i = 0; i < got; ++i) InksToColours(r, row[i], r->canvas->Row(int(at + i)));
    }
    // Reads on to the end marker, so a file cut off after its last row is still refused.
    jpeg_finish_decompress(&r->cinfo);
    return 0;
}

// Clearing created makes a second call harmless.
void JpegEnd(JpegRead *r) {
    if (r->created) jpeg_destroy_decompress(&r->cinfo);
    r->created = false;
}

// Needs JpegHeader done and the budget set. For a file of several scans this call already reads
// them all.
int JpegStart(JpegRead *r) {
    if (setjmp(r->err.jump)) return JpegFailure(r);
    r->cinfo.mem->max_memory_to_use = r->budget;
    jpeg_start_decompress(&r->cinfo);
    return 0;
}

// One row of a file read in order; after the last, the end of the data is
// checked as the whole reader checks it.
int JpegNextRow(JpegRead *r, unsigned char *row) {
    if (setjmp(r->err.jump)) return JpegFailure(r);
    JSAMPROW to = r->cmyk ? r->inks : row;
    // A call after the last row fails here too, as libjpeg has no more to give.
    if (jpeg_read_scanlines(&r->cinfo, &to, 1) != 1) return PICTRA_IO_CORRUPT;
    if (r->cmyk) InksToColours(r, r->inks, row);
    if (r->cinfo.output_scanline == r->cinfo.output_height) jpeg_finish_decompress(&r->cinfo);
    return 0;
}

// Call Start, then Next once for each row, height times; another Start begins again from the first
// row. The options are copied, but the source is only pointed to and must outlive the decoder.
class JpegInOrder : public RowDecoder {
public:
    JpegInOrder(const PictraByteSource *source, const PictraLoadOptions &o) : m_source(source), m_options(o) {}
    ~JpegInOrder() override { Free(); }
    int Start() override {
        // Drops the state of an earlier run. When Start fails midway, what it has allocated stays
        // in m_r until the next Start or the destructor.
        Free();
        m_r = static_cast<JpegRead *>(std::calloc(1, sizeof(JpegRead)));
        if (!m_r) return PICTRA_IO_NO_MEMORY;
        m_r->file = static_cast<FileSource *>(std::calloc(1, sizeof(FileSource)));
        if (!m_r->file) return PICTRA_IO_NO_MEMORY;
        m_r->file->source = m_source;
        m_r->file->size = m_source->Size();
        InitError(m_r->err);
        m_r->cinfo.err = &m_r->err.mgr;
        if (int code = JpegHeader(m_r)) return code;
        width = int(m_r->cinfo.output_width), height = int(m_r->cinfo.output_height);
        // Only the width is checked, with a height of 1, because rows are never held all together;
        // a very tall picture can still be read in bands.
        if (int code = CheckSize(width, 1, m_options)) return code;
        if (height < 1) return PICTRA_IO_CORRUPT;
        // A turned or mirrored picture would need rows or pixels in another order than the file
        // gives them.
        if (m_options.applyOrientation && m_r->orientation != 1) return PICTRA_IO_UNSUPPORTED;
        channels = m_r->cinfo.output_components == 1 ? 1 : 3;
        rowBytes = size_t(width) * size_t(channels);
        // A few rows of buffers; a file of many scans, which keeps every
        // coefficient, is refused as too large past this.
        const int64_t budget = CodecBudget(width, 64);
        // long has 32 bits on some platforms, Windows among them, so the 64-bit budget is capped.
        m_r->budget = budget < LONG_MAX ? long(budget) : LONG_MAX;
        if (m_r->cmyk) {
            // One row is enough, as JpegNextRow asks for one at a time.
            m_r->inks = static_cast<unsigned char *>(std::malloc(size_t(width) * 4));
            if (!m_r->inks) return PICTRA_IO_NO_MEMORY;
        }
        icc.clear();
        if (m_r->profile && !m_r->cmyk) icc.assign(m_r->profile, m_r->profile + m_r->profileLength);
        return JpegStart(m_r);
    }
    int Next(unsigned char *row) override { return m_r ? JpegNextRow(m_r, row) : PICTRA_IO_INVALID_ARGUMENT; }

private:
    void Free() {
        if (!m_r) return;
        // libjpeg's object goes first: it lives inside m_r and its source points into file.
        JpegEnd(m_r);
        std::free(m_r->inks);
        std::free(m_r->profile);
        std::free(m_r->file);
        std::free(m_r);
        m_r = nullptr;
    }
    const PictraByteSource *m_source;
    PictraLoadOptions m_options;
    JpegRead *m_r = nullptr;
};

}  // namespace

std::unique_ptr<RowDecoder> pictraio::JpegRowDecoder(const PictraByteSource *source, const PictraLoadOptions &o) {
    return std::make_unique<JpegInOrder>(source, o);
}

// Runs the header stage, checks the size, prepares the canvas, then decodes the rows. The Canvas
// lives in this frame and not in a stage function, so a longjmp cannot skip its destructor. out is
// handed over only in Finish.
int pictraio::DecodeJpeg(const unsigned char *data, size_t length, const PictraLoadOptions &o, CPictra &out,
                         CPictra *alpha, PictraMetadata *meta) {
    JpegRead *r = static_cast<JpegRead *>(std::calloc(1, sizeof(JpegRead)));
    if (!r) return PICTRA_IO_NO_MEMORY;
    // Frees everything on each return below; the calloc'd block makes that correct even before
    // JpegHeader has run.
    struct Done {
        JpegRead *r;
        ~Done() {
            JpegEnd(r);
            std::free(r->inks);
            std::free(r->profile);
            std::free(r);
        }
    } done{r};
    InitError(r->err);
    r->cinfo.err = &r->err.mgr;
    r->data = data;
    r->length = length;
    if (int code = JpegHeader(r)) return code;
    // A CMYK profile does not describe the colours the inks become here.
    if (meta && r->profile && !r->cmyk) meta->icc.assign(r->profile, r->profile + r->profileLength);
    const int w = int(r->cinfo.output_width), h = int(r->cinfo.output_height);
    if (int code = CheckSize(w, h, o)) return code;
    const int orientation = o.applyOrientation ? r->orientation : 1;
    const int channels = r->cinfo.output_components == 1 ? 1 : 3;
    const int64_t budget = CodecBudget(w, h);
    r->budget = budget < LONG_MAX ? long(budget) : LONG_MAX;
    Canvas canvas;
    if (!canvas.Prepare(w, h, channels, 0, orientation)) return PICTRA_IO_NO_MEMORY;
    r->canvas = &canvas;
    if (r->cmyk) {
        // JpegRows points up to kBand rows into this block, at 4 bytes a pixel.
        r->inks = static_cast<unsigned char *>(std::malloc(size_t(w) * 4 * kBand));
        if (!r->inks) return PICTRA_IO_NO_MEMORY;
    }
    if (int code = JpegRows(r)) return code;
    return canvas.Finish(o, out, alpha);
}

// ---- writing -------------------------------------------------------------------

namespace {

// The writing counterpart of JpegRead, zeroed and kept on the heap for the same reasons.
struct JpegWrite {
    JpegError err;
    jpeg_compress_struct cinfo;
    bool created;
    unsigned char *buffer;
    unsigned long size;
    int width, height, components, quality;
    const CPictra *img;
    unsigned char *scratch;  // one row of converted pixels, or null
    int mode;                // 0 rows as stored, 1 grey from palette, 2 colours from palette
};

void ConvertRow(const JpegWrite *w, int y, unsigned char *d) {
    const CPictra &img = *w->img;
    const unsigned char *s = RowOf(img, y);
    for (int x = 0; x < w->width; ++x) {
        const RGBQUAD c = ColourAt(img, s, x);
        if (w->mode == 1) {
            // Mode 1 is chosen only when red, green and blue agree in every palette entry, so any
            // one of them is the grey.
            d[x] = c.rgbRed;
        } else {
            d[3 * x] = c.rgbBlue, d[3 * x + 1] = c.rgbGreen, d[3 * x + 2] = c.rgbRed;
        }
    }
}

int JpegCompress(JpegWrite *w) {
    if (setjmp(w->err.jump)) return PICTRA_IO_ENCODER_FAILED;
    jpeg_create_compress(&w->cinfo);
    w->created = true;
    // With a null buffer libjpeg allocates and grows its own; pointer and size are final only
    // after jpeg_finish_compress.
    jpeg_mem_dest(&w->cinfo, &w->buffer, &w->size);
    w->cinfo.image_width = JDIMENSION(w->width);
    w->cinfo.image_height = JDIMENSION(w->height);
    w->cinfo.input_components = w->components;
    // 24-bit rows are stored blue first, so JCS_EXT_BGR lets them go in as they are.
    w->cinfo.in_color_space = w->components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    // The defaults depend on in_color_space and include a quality, so this call belongs between
    // the two settings.
    jpeg_set_defaults(&w->cinfo);
    jpeg_set_quality(&w->cinfo, w->quality, TRUE);
    jpeg_start_compress(&w->cinfo, TRUE);
    while (w->cinfo.next_scanline < w->cinfo.image_height) {
        const int y = int(w->cinfo.next_scanline);
        JSAMPROW row;
        if (w->mode == 0) {
            // libjpeg's row type is not const, but the compressor only reads its input.
            row = const_cast<JSAMPROW>(RowOf(*w->img, y));
        } else {
            ConvertRow(w, y, w->scratch);
            row = w->scratch;
        }
        jpeg_write_scanlines(&w->cinfo, &row, 1);
    }
    jpeg_finish_compress(&w->cinfo);
    return 0;
}

}  // namespace

int pictraio::EncodeJpeg(const CPictra &img, const PictraSaveOptions &o, Bytes &out) {
    if (o.jpegQuality < 1 || o.jpegQuality > 100) return PICTRA_IO_INVALID_ARGUMENT;
    JpegWrite *w = static_cast<JpegWrite *>(std::calloc(1, sizeof(JpegWrite)));
    if (!w) return PICTRA_IO_NO_MEMORY;
    struct Done {
        JpegWrite *w;
        ~Done() {
            if (w->created) jpeg_destroy_compress(&w->cinfo);
            std::free(w->buffer);
            std::free(w->scratch);
            std::free(w);
        }
    } done{w};
    InitError(w->err);
    w->cinfo.err = &w->err.mgr;
    w->img = &img;
    w->width = img.m_pBIH->biWidth;
    w->height = img.m_pBIH->biHeight;
    w->quality = o.jpegQuality;
    const int bits = img.m_pBIH->biBitCount;
    const PaletteView v = ViewPalette(img);
    // Stored bytes can serve as samples only for 24 bits, or for 8-bit indices that equal their
    // greys. A black and white 1-bit image is expanded to a grey byte a pixel (mode 1); one
    // coloured palette entry is enough for three components (mode 2).
    if (bits == 24) w->components = 3, w->mode = 0;
    else if (bits == 8 && v.greyRamp) w->components = 1, w->mode = 0;
    else if (v.allGrey) w->components = 1, w->mode = 1;
    else w->components = 3, w->mode = 2;
    if (w->mode) {
        // Three bytes a pixel suit mode 2 and are more than mode 1 needs.
        w->scratch = static_cast<unsigned char *>(std::malloc(size_t(w->width) * 3));
        if (!w->scratch) return PICTRA_IO_NO_MEMORY;
    }
    if (int code = JpegCompress(w)) return code;
    // out is first touched here, after the whole file has been compressed.
    out.assign(w->buffer, w->buffer + w->size);
    return 0;
}
