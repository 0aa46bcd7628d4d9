// WebP through libwebp: still pictures, lossy or lossless, with or without
// alpha. Animations are refused.
#include "IoInternal.h"

#include <webp/decode.h>
#include <webp/mux.h>
#include <webp/encode.h>

using namespace pictraio;

namespace {

// The extended format's ICCP chunk, when there is one.
void FindProfile(const unsigned char *data, size_t length, Bytes &icc) {
    // Chunk sizes are stored little-endian, so the bytes 10 02 00 00 give 0x210, or 528.
    auto le = [data](size_t at) { return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 | uint32_t(data[at + 3]) << 24; };
    // The first 12 bytes are the RIFF tag, its length and the WEBP tag; chunks follow, each with
    // an 8-byte header of tag and size.
    for (size_t at = 12; at + 8 <= length;) {
        const uint32_t size = le(at + 4);
        // The loop condition keeps at + 8 within length, so this subtraction cannot wrap. A chunk
        // claiming more than is left ends the search with icc untouched.
        if (size > length - at - 8) return;
        if (std::memcmp(data + at, "ICCP", 4) == 0) {
            icc.assign(data + at + 8, data + at + 8 + size);
            return;
        }
        // Payloads are padded to an even length the size does not count: a size of 5 advances by 8
        // + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
}

}  // namespace

int pictraio::DecodeWebp(const unsigned char *data, size_t length, const PictraLoadOptions &o, CPictra &out,
                         CPictra *alpha, PictraMetadata *meta) {
    // Bytes after the RIFF's own length are not the picture's.
    const size_t riff = size_t(data[4] | data[5] << 8 | data[6] << 16 | uint32_t(data[7]) << 24) + 8;
    // A length field of 100 makes riff 108, so a 120-byte buffer is cut to 108. A value below 12
    // cannot even cover the header and is ignored, as is one reaching past the buffer.
    if (riff >= 12 && riff < length) length = riff;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return PICTRA_IO_UNSUPPORTED;
    const VP8StatusCode status = WebPGetFeatures(data, length, &config.input);
    // A canvas too large is refused as such, whatever follows it.
    if (status != VP8_STATUS_OK && config.input.width > 0 && config.input.height > 0 &&
        CheckSize(config.input.width, config.input.height, o) == PICTRA_IO_TOO_LARGE)
        return PICTRA_IO_TOO_LARGE;
    if (status == VP8_STATUS_NOT_ENOUGH_DATA || status == VP8_STATUS_BITSTREAM_ERROR) return PICTRA_IO_CORRUPT;
    if (status != VP8_STATUS_OK) return PICTRA_IO_UNSUPPORTED;
    if (config.input.has_animation) return PICTRA_IO_UNSUPPORTED;
    const int w = config.input.width, h = config.input.height;
    if (int code = CheckSize(w, h, o)) return code;
    const bool hasAlpha = config.input.has_alpha;
    const int channels = hasAlpha ? 4 : 3;
    Canvas canvas;
    if (!canvas.Prepare(w, h, channels, 0, 1)) return PICTRA_IO_NO_MEMORY;
    config.output.colorspace = hasAlpha ? MODE_BGRA : MODE_BGR;
    // The pixels go into the canvas's own memory, so WebPFreeDecBuffer below leaves them alone and
    // Finish can still use them.
    config.output.is_external_memory = 1;
    if (canvas.Direct()) {
        // Straight into the image's bottom-up rows: the decoder turns them over.
        const size_t stride = size_t(PictraRowBytes(w, 24));
        config.options.flip = 1;
        config.output.u.RGBA.rgba = canvas.Row(h - 1);  // the lowest address
        config.output.u.RGBA.stride = int(stride);
        config.output.u.RGBA.size = stride * size_t(h);
    } else {
        config.output.u.RGBA.rgba = canvas.Row(0);
        // Rows are packed without padding here: 5 pixels with alpha take 20 bytes.
        config.output.u.RGBA.stride = w * channels;
        config.output.u.RGBA.size = size_t(w) * size_t(channels) * size_t(h);
    }
    const VP8StatusCode decoded = WebPDecode(data, length, &config);
    WebPFreeDecBuffer(&config.output);
    if (decoded == VP8_STATUS_OUT_OF_MEMORY) return PICTRA_IO_NO_MEMORY;
    if (decoded == VP8_STATUS_UNSUPPORTED_FEATURE) return PICTRA_IO_UNSUPPORTED;
    if (decoded != VP8_STATUS_OK) return PICTRA_IO_CORRUPT;
    // The profile is looked for only once the pixels have decoded, and within the trimmed length.
    // Without an ICCP chunk meta->icc keeps what it held.
    if (meta) FindProfile(data, length, meta->icc);
    return canvas.Finish(o, out, alpha);
}

namespace {

// WebPEncode calls this repeatedly with successive pieces of the file, which are appended to the
// Bytes behind custom_ptr. Returning 0 makes the encode fail.
int Writer(const uint8_t *data, size_t size, const WebPPicture *picture) {
    Bytes *out = static_cast<Bytes *>(picture->custom_ptr);
    // An exception must not travel through libwebp's C frames, so a failed allocation becomes a
    // return value.
    try {
        out->insert(out->end(), data, data + size);
    } catch (...) {
        return 0;
    }
    return 1;
}

}  // namespace

int pictraio::EncodeWebp(const CPictra &img, const PictraSaveOptions &o, Bytes &out) {
    if (o.webpQuality < 0 || o.webpQuality > 100) return PICTRA_IO_INVALID_ARGUMENT;
    const int w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight, bits = img.m_pBIH->biBitCount;
    if (w > WEBP_MAX_DIMENSION || h > WEBP_MAX_DIMENSION) return PICTRA_IO_ENCODER_FAILED;
    WebPConfig config;
    if (!WebPConfigInit(&config)) return PICTRA_IO_ENCODER_FAILED;
    config.lossless = o.webpLossless ? 1 : 0;
    // In lossless mode libwebp takes quality as compression effort; the pixels do not depend on
    // it.
    config.quality = float(o.webpQuality);
    if (o.webpLossless) config.exact = 1;
    // libwebp's own second thread when the application asked for more than one:
    // the same bytes either way.
    config.thread_level = PictraGetThreadCount() > 1 ? 1 : 0;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return PICTRA_IO_ENCODER_FAILED;
    picture.width = w;
    picture.height = h;
    // Must be set before the import, which converts the pixels to ARGB or to YUV according to this
    // flag. Lossless coding needs ARGB, since YUV would already lose colour.
    picture.use_argb = config.lossless;
    // Frees the picture's planes on every way out, including an exception from the buffer below.
    struct Done {
        WebPPicture &p;
        ~Done() { WebPPictureFree(&p); }
    } done{picture};
    int ok;
    if (bits == 24) {
        // The rows bottom-up with a negative stride: no copy of the picture.
        ok = WebPPictureImportBGR(&picture, RowOf(img, 0), -static_cast<int>(StrideOf(img)));
    } else {
        // Other depths are expanded to packed BGR, top row first, through ColourAt. The fourth
        // byte of each colour is dropped, so the file is opaque.
        Bytes bgr(size_t(w) * 3 * size_t(h));
        for (int y = 0; y < h; ++y) {
            const unsigned char *s = RowOf(img, y);
            unsigned char *d = bgr.data() + size_t(y) * 3 * size_t(w);
            for (int x = 0; x < w; ++x) {
                const RGBQUAD c = ColourAt(img, s, x);
                d[3 * x] = c.rgbBlue, d[3 * x + 1] = c.rgbGreen, d[3 * x + 2] = c.rgbRed;
            }
        }
        ok = WebPPictureImportBGR(&picture, bgr.data(), 3 * w);
    }
    if (!ok) return PICTRA_IO_NO_MEMORY;
    // Encoding goes to a local buffer, so out changes only on success.
    Bytes file;
    picture.writer = Writer;
    picture.custom_ptr = &file;
    if (!WebPEncode(&config, &picture))
        return picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ? PICTRA_IO_NO_MEMORY : PICTRA_IO_ENCODER_FAILED;
    out.swap(file);
    return 0;
}

bool pictraio::EmbedWebp(Bytes &file, const PictraMetadata &meta) {
    if (meta.exif.empty() && meta.xmp.empty() && meta.icc.empty()) return true;
    const WebPData in{file.data(), file.size()};
    // The 0 means the mux refers to the bytes in file without copying them, so file must stay
    // unchanged until the assembly is done.
    WebPMux *mux = WebPMuxCreate(&in, 0);
    if (!mux) return false;
    struct Done {
        WebPMux *m;
        WebPData assembled{nullptr, 0};
        ~Done() {
            WebPDataClear(&assembled);
            WebPMuxDelete(m);
        }
    } done{mux};
    // Chunk tags are exactly four characters, hence the space after XMP.
    const std::pair<const char *, const Bytes *> chunks[] = {{"ICCP", &meta.icc}, {"EXIF", &meta.exif}, {"XMP ", &meta.xmp}};
    for (const auto &c : chunks) {
        if (c.second->empty()) continue;
        const WebPData chunk{c.second->data(), c.second->size()};
        // The final 1 makes the mux copy the payload. A chunk already present under the same tag
        // is replaced.
        if (WebPMuxSetChunk(mux, c.first, &chunk, 1) != WEBP_MUX_OK) return false;
    }
    if (WebPMuxAssemble(mux, &done.assembled) != WEBP_MUX_OK) return false;
    // The assembled bytes belong to libwebp and are released by Done, so they are copied before
    // the swap. Every failure returns earlier and leaves file as it was.
    Bytes out(done.assembled.bytes, done.assembled.bytes + done.assembled.size);
    file.swap(out);
    return true;
}
