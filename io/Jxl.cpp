// JPEG XL through libjxl: the picture turned as it says, with alpha; the
// profile of its pixels, its EXIF and XMP boxes kept aside.
#include "IoInternal.h"

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <cmath>
#include <memory>
#include <new>

using namespace pictraio;

namespace {

// Owns libjxl's pool of worker threads for one decode or encode and frees it when the scope ends.
// The pointer may be null when the pool cannot be made, so callers test it and otherwise let the
// work run on the calling thread.
struct Runner {
    void *runner = JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
    ~Runner() {
        if (runner) JxlThreadParallelRunnerDestroy(runner);
    }
};

// What PutRow gets through its opaque pointer. channels stays 0 until the basic info is read,
// which DecodeJxl also uses to tell that the canvas is ready.
struct Rows {
    Canvas *canvas;
    int channels;
};

// Rows come in RGB order, maybe from several threads at once (each its own
// part of the picture).
void PutRow(void *opaque, size_t x, size_t y, size_t n, const void *pixels) {
    const Rows *r = static_cast<const Rows *>(opaque);
    const unsigned char *s = static_cast<const unsigned char *>(pixels);
    const int c = r->channels;
    // x counts pixels, not bytes, and a call may start in the middle of a row: with 3 channels, x
    // = 10 lands 30 bytes in.
    unsigned char *d = r->canvas->Row(int(y)) + x * size_t(c);
    // Grey and grey with alpha have no colour order to change, so they are copied as they are.
    if (c <= 2) {
        std::memcpy(d, s, n * size_t(c));
        return;
    }
    for (size_t i = 0; i < n; ++i, s += c, d += c) {
        // The canvas holds blue first: a pixel 10, 20, 30 from libjxl is stored as 30, 20, 10.
        d[0] = s[2], d[1] = s[1], d[2] = s[0];
        if (c == 4) d[3] = s[3];
    }
}

bool IsSrgb(const JxlColorEncoding &e) {
    return e.transfer_function == JXL_TRANSFER_FUNCTION_SRGB && e.white_point == JXL_WHITE_POINT_D65 &&
           (e.color_space == JXL_COLOR_SPACE_GRAY || e.primaries == JXL_PRIMARIES_SRGB);
}

// The box being read into; grows as libjxl asks.
struct Box {
    Bytes *into = nullptr;
    size_t used = 0;
};

// Doubles the buffer of the box being read, up to kMaxMetadataBytes; false means the box would
// pass that limit or libjxl refused the buffer. With 4096 bytes full, left is 0, used becomes
// 4096, the buffer grows to 8192 and libjxl goes on at offset 4096.
bool GrowBox(JxlDecoder *dec, Box &box) {
    // The buffer is taken back before the resize, which may move the bytes libjxl would still be
    // writing to.
    const size_t left = JxlDecoderReleaseBoxBuffer(dec);
    box.used = box.into->size() - left;
    if (box.into->size() >= kMaxMetadataBytes) return false;
    box.into->resize(box.into->size() * 2 < kMaxMetadataBytes ? box.into->size() * 2 : kMaxMetadataBytes);
    return JxlDecoderSetBoxBuffer(dec, box.into->data() + box.used, box.into->size() - box.used) == JXL_DEC_SUCCESS;
}

// Cuts the box to the bytes really written and forgets it. Without a box under way it does
// nothing, so it can be called at each new box and once more after the loop.
void EndBox(JxlDecoder *dec, Box &box) {
    if (!box.into) return;
    box.into->resize(box.into->size() - JxlDecoderReleaseBoxBuffer(dec));
    box.into = nullptr;
}

}  // namespace

int pictraio::DecodeJxl(const unsigned char *data, size_t length, const PictraLoadOptions &o, CPictra &out,
                        CPictra *alpha, PictraMetadata *meta) {
    JxlDecoder *dec = JxlDecoderCreate(nullptr);
    if (!dec) return PICTRA_IO_NO_MEMORY;
    // Frees the decoder on every way out, the early returns included.
    struct Done {
        JxlDecoder *d;
        ~Done() { JxlDecoderDestroy(d); }
    } done{dec};
    Runner runner;
    if (runner.runner) JxlDecoderSetParallelRunner(dec, JxlThreadParallelRunner, runner.runner);
    int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE;
    if (o.metadata) events |= JXL_DEC_BOX;  // boxes only for a caller who keeps them
    if (JxlDecoderSubscribeEvents(dec, events) != JXL_DEC_SUCCESS) return PICTRA_IO_UNSUPPORTED;
    // Unless the stored orientation is kept, libjxl turns the pixels itself and reports the sides
    // already swapped, so the canvas needs no turning of its own.
    JxlDecoderSetKeepOrientation(dec, o.applyOrientation ? JXL_FALSE : JXL_TRUE);
    // Colours are asked for unmultiplied, whichever way the file stores them beside its alpha.
    JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE);
    // Metadata boxes may be stored Brotli-compressed; this has libjxl unpack them while they are
    // read.
    if (o.metadata) JxlDecoderSetDecompressBoxes(dec, JXL_TRUE);
    if (JxlDecoderSetInput(dec, data, length) != JXL_DEC_SUCCESS) return PICTRA_IO_CORRUPT;
    // The whole file is already in memory. Saying that nothing follows makes a later wish for more
    // input mean that the file is cut short.
    JxlDecoderCloseInput(dec);
    Canvas canvas;
    Rows rows{&canvas, 0};
    // The channel count is filled in from the basic info, before the format is handed to libjxl
    // with the callback.
    JxlPixelFormat format{0, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    Bytes exif, xmp;
    Box box;
    bool pictured = false;
    // Each turn runs the decoder to its next event. Basic info comes before the colours and the
    // pixels, while boxes may come before or after the picture.
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        if (status == JXL_DEC_ERROR || status == JXL_DEC_NEED_MORE_INPUT) return PICTRA_IO_CORRUPT;
        if (status == JXL_DEC_SUCCESS) break;
        if (status == JXL_DEC_BASIC_INFO) {
            JxlBasicInfo info;
            if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) return PICTRA_IO_CORRUPT;
            // The size is checked before the canvas takes memory for it.
            if (int code = CheckSize(info.xsize, info.ysize, o)) return code;
            if (info.have_animation) return PICTRA_IO_UNSUPPORTED;
            // One or three colour channels, plus one for alpha: grey gives 1, grey with alpha 2,
            // colour 3, colour with alpha 4.
            rows.channels = (info.num_color_channels == 1 ? 1 : 3) + (info.alpha_bits ? 1 : 0);
            format.num_channels = uint32_t(rows.channels);
            if (!canvas.Prepare(int(info.xsize), int(info.ysize), rows.channels, 0, 1)) return PICTRA_IO_NO_MEMORY;
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            // The profile the pixels come in, unless it is sRGB's.
            JxlColorEncoding encoding;
            // The encoding is looked at only when libjxl could give one; a picture described only
            // by an ICC profile counts as not sRGB.
            const bool srgb = JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) ==
                                  JXL_DEC_SUCCESS && IsSrgb(encoding);
            size_t size = 0;
            if (meta && !srgb &&
                JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS &&
                size > 0 && size <= kMaxMetadataBytes) {
                // The vector must have its full size before libjxl writes into it, and is emptied
                // again on failure so that no half-made profile is taken for a real one.
                meta->icc.resize(size);
                if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, meta->icc.data(), size) !=
                    JXL_DEC_SUCCESS)
                    meta->icc.clear();
            }
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            if (!rows.channels) return PICTRA_IO_CORRUPT;
            if (JxlDecoderSetImageOutCallback(dec, &format, PutRow, &rows) != JXL_DEC_SUCCESS) return PICTRA_IO_UNSUPPORTED;
        } else if (status == JXL_DEC_FULL_IMAGE) {
            pictured = true;
            // Without metadata to fill, the work ends with the picture. Otherwise the loop goes
            // on, since EXIF or XMP may be stored behind it.
            if (!meta) break;
        } else if (status == JXL_DEC_BOX) {
            // A new box means the one before is complete, so it is trimmed before box is pointed
            // elsewhere.
            EndBox(dec, box);
            JxlBoxType type;
            if (JxlDecoderGetBoxType(dec, type, JXL_TRUE) != JXL_DEC_SUCCESS) continue;
            Bytes *into = std::memcmp(type, "Exif", 4) == 0 ? &exif : std::memcmp(type, "xml ", 4) == 0 ? &xmp : nullptr;
            // Other boxes are passed over, and so is a further EXIF or XMP box once the first has
            // given bytes.
            if (!into || !into->empty()) continue;
            into->resize(4096);
            box = Box{into, 0};
            if (JxlDecoderSetBoxBuffer(dec, into->data(), into->size()) != JXL_DEC_SUCCESS) return PICTRA_IO_CORRUPT;
        } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            if (!box.into || !GrowBox(dec, box)) return PICTRA_IO_TOO_LARGE;
        }
    }
    // No box event follows the last box, so it is trimmed here, before its bytes are used.
    EndBox(dec, box);
    if (!pictured) return PICTRA_IO_CORRUPT;
    if (meta) {
        // An EXIF box starts with the offset of its TIFF header.
        if (exif.size() > 4) {
            // The offset is big-endian and counts from behind its own four bytes: an offset of 0
            // gives skip = 4, an offset of 6 gives 10. A skip at or past the end leaves the EXIF
            // out.
            const size_t skip = 4 + (size_t(exif[0]) << 24 | size_t(exif[1]) << 16 | size_t(exif[2]) << 8 | exif[3]);
            if (skip < exif.size()) meta->exif.assign(exif.begin() + long(skip), exif.end());
        }
        meta->xmp.swap(xmp);
    }
    return canvas.Finish(o, out, alpha);
}

namespace {

// The distance cjxl gives a quality.
float Distance(int quality) {
    // Quality 90 gives 0.1 + 10 * 0.09 = 1.0. Below 30 the distance grows exponentially: quality
    // 20 gives 6.4 + 6.25 / 6.25 = 7.4. EncodeJxl codes 100 as lossless and does not ask for its
    // distance.
    if (quality >= 30) return 0.1f + float(100 - quality) * 0.09f;
    return 6.4f + std::pow(2.5f, float(30 - quality) / 5.0f) / 6.25f;
}

// The encoder's input, a top-down row of plain pixels at a time.
struct Fill {
    const CPictra *img;
    int channels;
    unsigned char *pixels;
    size_t row;
};
// The thread runner calls this before the rows start; 0 tells it to go on.
JxlParallelRetCode NoInit(void *, size_t) { return 0; }
// Rows may be filled in any order and at the same time, as each y writes only its own row bytes of
// the shared buffer.
void FillRow(void *opaque, uint32_t y, size_t) {
    const Fill *f = static_cast<const Fill *>(opaque);
    PlainRow(*f->img, int(y), f->channels, f->pixels + size_t(y) * f->row);
}

}  // namespace

int pictraio::EncodeJxl(const CPictra &img, const PictraSaveOptions &o, Bytes &out) {
    if (o.jxlQuality < 0 || o.jxlQuality > 100) return PICTRA_IO_INVALID_ARGUMENT;
    JxlEncoder *enc = JxlEncoderCreate(nullptr);
    if (!enc) return PICTRA_IO_NO_MEMORY;
    struct Done {
        JxlEncoder *e;
        ~Done() { JxlEncoderDestroy(e); }
    } done{enc};
    Runner runner;
    if (runner.runner) JxlEncoderSetParallelRunner(enc, JxlThreadParallelRunner, runner.runner);
    // Made on libjxl's threads, which are idle until the encoder starts:
    // one thread would be most of a quick encoding's time on its own.
    const int channels = PlainChannels(img);
    // Rows are packed without padding, matching the alignment of 0 in the pixel format below: 101
    // pixels of 3 channels take 303 bytes.
    const size_t row = size_t(img.m_pBIH->biWidth) * size_t(channels), total = row * size_t(img.m_pBIH->biHeight);
    std::unique_ptr<unsigned char[]> pixels(new (std::nothrow) unsigned char[total]);
    if (!pixels) return PICTRA_IO_NO_MEMORY;
    Fill fill{&img, channels, pixels.get(), row};
    const uint32_t rows = uint32_t(img.m_pBIH->biHeight);
    // Without a pool, or when the pool reports failure, every row is made here; rows already
    // filled are simply written again.
    if (!runner.runner || JxlThreadParallelRunner(runner.runner, &fill, NoInit, FillRow, 0, rows) != 0)
        for (uint32_t y = 0; y < rows; ++y) FillRow(&fill, y, 0);
    const bool lossless = o.jxlQuality == 100;
    const PictraMetadata *meta = o.metadata;
    const bool profile = meta && !meta->icc.empty() && !meta->profileConverted;
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = uint32_t(img.m_pBIH->biWidth);
    info.ysize = uint32_t(img.m_pBIH->biHeight);
    info.bits_per_sample = 8;
    info.num_color_channels = uint32_t(channels);
    // Lossless coding needs the pixels kept in their own colour space, and a given profile is kept
    // too; otherwise libjxl may code in its own internal space. This has to be settled before the
    // colour encoding is set.
    info.uses_original_profile = lossless || profile ? JXL_TRUE : JXL_FALSE;
    if (JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS) return PICTRA_IO_ENCODER_FAILED;
    bool colour = false;
    // A profile libjxl refuses does not fail the save: colour stays false and the picture is
    // marked sRGB instead.
    if (profile) colour = JxlEncoderSetICCProfile(enc, meta->icc.data(), meta->icc.size()) == JXL_ENC_SUCCESS;
    if (!colour) {
        JxlColorEncoding srgb;
        JxlColorEncodingSetToSRGB(&srgb, channels == 1 ? JXL_TRUE : JXL_FALSE);
        if (JxlEncoderSetColorEncoding(enc, &srgb) != JXL_ENC_SUCCESS) return PICTRA_IO_ENCODER_FAILED;
    }
    JxlEncoderFrameSettings *settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    if (!settings) return PICTRA_IO_NO_MEMORY;
    if (lossless) JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    else JxlEncoderSetFrameDistance(settings, Distance(o.jxlQuality));
    if (meta && (!meta->exif.empty() || !meta->xmp.empty())) {
        JxlEncoderUseBoxes(enc);
        if (!meta->exif.empty()) {
            // The four zero bytes are the offset of the TIFF header, which follows at once;
            // DecodeJxl strips them again.
            Bytes exif = {0, 0, 0, 0};
            exif.insert(exif.end(), meta->exif.begin(), meta->exif.end());
            JxlEncoderAddBox(enc, "Exif", exif.data(), exif.size(), JXL_FALSE);
        }
        if (!meta->xmp.empty()) JxlEncoderAddBox(enc, "xml ", meta->xmp.data(), meta->xmp.size(), JXL_FALSE);
        JxlEncoderCloseBoxes(enc);
    }
    const JxlPixelFormat format{uint32_t(channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderAddImageFrame(settings, &format, pixels.get(), total) != JXL_ENC_SUCCESS)
        return PICTRA_IO_ENCODER_FAILED;
    // Tells libjxl that this frame was the last, so that the output below can come to its end.
    JxlEncoderCloseInput(enc);
    Bytes file(65536);
    size_t used = 0;
    for (;;) {
        // Worked out anew on each turn, because the resize below may have moved the buffer.
        uint8_t *next = file.data() + used;
        size_t avail = file.size() - used;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &avail);
        used = size_t(next - file.data());
        if (status == JXL_ENC_SUCCESS) break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT) return PICTRA_IO_ENCODER_FAILED;
        file.resize(file.size() * 2);
    }
    file.resize(used);
    // out is replaced only here, so a failed encoding leaves it as it was.
    out.swap(file);
    return 0;
}
