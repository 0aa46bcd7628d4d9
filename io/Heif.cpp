// HEIF (HEVC) and AVIF (AV1) through libheif: the primary picture, turned
// as its container says, with alpha; its profile, EXIF and XMP kept aside.
#include "IoInternal.h"

#include <libheif/heif.h>

#include <algorithm>
#include <mutex>

using namespace pictraio;

namespace {

// Reads and writes HEIF and AVIF pictures through libheif. Decoding checks the declared sizes,
// lets libheif parse and decode to interleaved RGB or RGBA, and copies the rows as BGR into a
// Canvas, which applies any EXIF turn and hands over the result. Encoding fills a libheif image
// row by row, compresses it, attaches metadata and collects the file in memory. Both run the
// library's set-up first, once per process, and keep their libheif objects in a Held, so that each
// early return releases them.
void Init() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

// Translates a libheif error into this library's codes, 0 for success. The limit subcode is tested
// first, so that it means too large whatever main code comes with it.
int Code(const heif_error &e) {
    if (e.code == heif_error_Ok) return 0;
    if (e.subcode == heif_suberror_Security_limit_exceeded) return PICTRA_IO_TOO_LARGE;
    switch (e.code) {
    case heif_error_Memory_allocation_error: return PICTRA_IO_NO_MEMORY;
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature: return PICTRA_IO_UNSUPPORTED;
    default: return PICTRA_IO_CORRUPT;
    }
}

// Owns the libheif objects of one call. Pointers stay null until obtained, and the destructor
// frees those that are set, the context last. ctx itself may be null after a failed allocation, so
// callers test it. A copy would free everything twice.
struct Held {
    heif_context *ctx = heif_context_alloc();
    heif_image_handle *handle = nullptr;
    heif_image *image = nullptr;
    heif_decoding_options *decoding = nullptr;
    heif_encoder *encoder = nullptr;
    ~Held() {
        if (encoder) heif_encoder_release(encoder);
        if (decoding) heif_decoding_options_free(decoding);
        if (image) heif_image_release(image);
        if (handle) heif_image_handle_release(handle);
        if (ctx) heif_context_free(ctx);
    }
};

// The blocks of one kind ("Exif", "mime"), the first whose content type
// fits; empty when none.
Bytes Block(const heif_image_handle *h, const char *type, const char *contentType) {
    const int n = heif_image_handle_get_number_of_metadata_blocks(h, type);
    // The list of ids has a fixed size; a file with more blocks than that is treated as having
    // none.
    if (n <= 0 || n > 64) return {};
    heif_item_id ids[64];
    heif_image_handle_get_list_of_metadata_block_IDs(h, type, ids, n);
    for (int i = 0; i < n; ++i) {
        // A null contentType accepts any block of the kind.
        if (contentType && std::strcmp(heif_image_handle_get_metadata_content_type(h, ids[i]), contentType) != 0) continue;
        const size_t size = heif_image_handle_get_metadata_size(h, ids[i]);
        // An empty or oversized block is passed over, and so is one that fails to read; a later
        // one may still serve.
        if (size == 0 || size > kMaxMetadataBytes) continue;
        Bytes b(size);
        if (heif_image_handle_get_metadata(h, ids[i], b.data()).code == heif_error_Ok) return b;
    }
    return {};
}

// Every picture's declared size (the ispe boxes) under the caps: libheif
// calls some sizes beyond its own limit a missing picture, not a large one.
int CheckDeclaredSizes(const unsigned char *data, size_t length, const PictraLoadOptions &o) {
    auto be = [&](size_t at) { return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3]; };
    // Looks at every byte position instead of walking the boxes. The search starts at 4 because a
    // box's length stands before its name, and 16 bytes must remain for the name, version and
    // flags, width and height. With the length field that makes the 20 bytes demanded below.
    for (size_t at = 4; at + 16 <= length; ++at) {
        if (std::memcmp(data + at, "ispe", 4) != 0 || be(at - 4) != 20) continue;
        if (int code = CheckSize(be(at + 8), be(at + 12), o)) return code;
    }
    return 0;
}

// Whether the container turns or mirrors its picture (an irot or imir
// property), which libheif applies itself.
bool HasTransform(const unsigned char *data, size_t length) {
    for (size_t at = 4; at + 5 <= length; ++at) {
        if (std::memcmp(data + at, "irot", 4) != 0 && std::memcmp(data + at, "imir", 4) != 0) continue;
        // Either box is 9 bytes long: length, name and one byte of value. Requiring that length
        // rules out most chance matches of the name.
        if (data[at - 4] == 0 && data[at - 3] == 0 && data[at - 2] == 0 && data[at - 1] == 9) return true;
    }
    return false;
}

// Copies the profile, EXIF and XMP out of the file. Only ICC profiles are taken, not colour
// descriptions of other types, and whatever is absent or unreadable leaves its field empty.
void KeepMetadata(const heif_image_handle *h, PictraMetadata &m) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(h);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const size_t size = heif_image_handle_get_raw_color_profile_size(h);
        if (size > 0 && size <= kMaxMetadataBytes) {
            m.icc.resize(size);
            // A failed read must not leave a buffer of zeros that looks like a profile.
            if (heif_image_handle_get_raw_color_profile(h, m.icc.data()).code != heif_error_Ok) m.icc.clear();
        }
    }
    // EXIF blocks start with the offset of their TIFF header.
    const Bytes exif = Block(h, "Exif", nullptr);
    if (exif.size() > 4) {
        // The offset counts from the end of its own four bytes: a value of 6 skips 10 bytes in
        // all. An offset past the end keeps nothing.
        const size_t skip = 4 + (size_t(exif[0]) << 24 | size_t(exif[1]) << 16 | size_t(exif[2]) << 8 | exif[3]);
        if (skip < exif.size()) m.exif.assign(exif.begin() + long(skip), exif.end());
    }
    m.xmp = Block(h, "mime", "application/rdf+xml");
}

}  // namespace

int pictraio::DecodeHeif(const unsigned char *data, size_t length, const PictraLoadOptions &o, CPictra &out,
                         CPictra *alpha, PictraMetadata *meta) {
    // Comes before libheif sees the data, so that an oversized picture gets the right code.
    if (int code = CheckDeclaredSizes(data, length, o)) return code;
    Init();
    Held held;
    if (!held.ctx) return PICTRA_IO_NO_MEMORY;
    // The one size rule is CheckSize's: libheif's own limit only past it.
    heif_context_set_maximum_image_size_limit(held.ctx, 1 << 20);
    // libheif reads from the caller's buffer, which must stay in place as long as the context
    // does; held ends with this call, so it does.
    if (int code = Code(heif_context_read_from_memory_without_copy(held.ctx, data, length, nullptr))) return code;
    if (int code = Code(heif_context_get_primary_image_handle(held.ctx, &held.handle))) return code;
    // The size is checked again for the primary picture, before decoding allocates its pixels.
    if (int code = CheckSize(heif_image_handle_get_width(held.handle), heif_image_handle_get_height(held.handle), o))
        return code;
    const bool hasAlpha = heif_image_handle_has_alpha_channel(held.handle);
    held.decoding = heif_decoding_options_alloc();
    if (!held.decoding) return PICTRA_IO_NO_MEMORY;
    // When the caller wants no turning, the container's own transformations are switched off as
    // well.
    held.decoding->ignore_transformations = o.applyOrientation ? 0 : 1;
    // The copy below reads one byte a sample, so deeper pictures have to come out as 8 bits.
    held.decoding->convert_hdr_to_8bit = 1;
    if (int code = Code(heif_decode_image(held.handle, &held.image, heif_colorspace_RGB,
                                          hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                          held.decoding)))
        return code;
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(held.image, heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(held.image, heif_channel_interleaved);
    const int h = heif_image_get_height(held.image, heif_channel_interleaved);
    const int channels = hasAlpha ? 4 : 3;
    // Rows may be padded but not shorter than their pixels, or the copy would read past them.
    if (!plane || stride < w * channels) return PICTRA_IO_CORRUPT;
    // The decoded size is what the canvas is made from, and it need not equal the handle's, so it
    // has to pass too.
    if (int code = CheckSize(w, h, o)) return code;
    const bool premultiplied = hasAlpha && heif_image_handle_is_premultiplied_alpha(held.handle);
    // Without a turn of the container's own, the EXIF orientation says how
    // the picture stands (as some writers leave it); with one, libheif has
    // turned it and the EXIF tag only repeats that.
    PictraMetadata kept;
    // Read even when the caller asked for no metadata, because the orientation below may depend on
    // the EXIF block.
    KeepMetadata(held.handle, kept);
    // With an empty EXIF block the lookup falls back to 1, so the picture stays as libheif gave
    // it.
    const int orientation = o.applyOrientation && !HasTransform(data, length)
                                ? ExifOrientation(kept.exif.data(), kept.exif.size())
                                : 1;
    Canvas canvas;
    if (!canvas.Prepare(w, h, channels, 0, orientation)) return PICTRA_IO_NO_MEMORY;
    for (int y = 0; y < h; ++y) {
        const uint8_t *s = plane + size_t(y) * size_t(stride);
        unsigned char *d = canvas.Row(y);
        for (int x = 0; x < w; ++x, s += channels, d += channels) {
            // libheif gives red first; the canvas keeps blue first, as the final image does.
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
            if (!hasAlpha) continue;
            d[3] = s[3];
            // Finish multiplies by alpha itself or hands it out separately, so colours already
            // multiplied are divided back. A sample of 64 at alpha 128 becomes 16384 / 128 = 128;
            // one of 130, above its alpha, would give 259 and is held to 255. Alpha 0 cannot be
            // divided by, and 255 changes nothing.
            if (premultiplied && s[3] && s[3] < 255)
                for (int c = 0; c < 3; ++c) d[c] = static_cast<unsigned char>(std::min(255, (d[c] * 255 + s[3] / 2) / s[3]));
        }
    }
    if (meta) *meta = std::move(kept);
    return canvas.Finish(o, out, alpha);
}

namespace {

// The callback through which libheif delivers the finished file; each call adds its bytes to the
// end of the Bytes behind userdata. An exception must not pass through the C library, so a failed
// allocation is returned as an error, which Code then reports as no memory.
heif_error Append(heif_context *, const void *data, size_t size, void *userdata) {
    Bytes *out = static_cast<Bytes *>(userdata);
    const unsigned char *p = static_cast<const unsigned char *>(data);
    try {
        out->insert(out->end(), p, p + size);
    } catch (...) {
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "no memory"};
    }
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

}  // namespace

// Compresses img as AV1 or HEVC into out, which is replaced only when everything has succeeded.
int pictraio::EncodeHeif(const CPictra &img, const PictraSaveOptions &o, bool av1, Bytes &out) {
    if (o.heifQuality < 0 || o.heifQuality > 100) return PICTRA_IO_INVALID_ARGUMENT;
    Init();
    Held held;
    if (!held.ctx) return PICTRA_IO_NO_MEMORY;
    const heif_compression_format format = av1 ? heif_compression_AV1 : heif_compression_HEVC;
    // Fails when the installed libheif has no encoder for the format, which is a matter of support
    // and not of the picture.
    if (heif_context_get_encoder_for_format(held.ctx, format, &held.encoder).code != heif_error_Ok)
        return PICTRA_IO_UNSUPPORTED;
    // Quality 100 asks for lossless coding; lower values are passed on as lossy quality.
    if (o.heifQuality == 100) heif_encoder_set_lossless(held.encoder, 1);
    else heif_encoder_set_lossy_quality(held.encoder, o.heifQuality);
    // Straight into libheif's plane: no third copy of a large picture.
    const int channels = PlainChannels(img);
    const int w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight;
    const bool grey = channels == 1;
    // A picture whose palette is all grey is stored as a single luma plane, any other as
    // interleaved RGB. The channel chosen below has to match this.
    if (heif_image_create(w, h, grey ? heif_colorspace_monochrome : heif_colorspace_RGB,
                          grey ? heif_chroma_monochrome : heif_chroma_interleaved_RGB, &held.image)
            .code != heif_error_Ok)
        return PICTRA_IO_NO_MEMORY;
    const heif_channel channel = grey ? heif_channel_Y : heif_channel_interleaved;
    if (heif_image_add_plane(held.image, channel, w, h, 8).code != heif_error_Ok) return PICTRA_IO_NO_MEMORY;
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(held.image, channel, &stride);
    if (!plane) return PICTRA_IO_NO_MEMORY;
    // Steps by libheif's stride, which may be wider than the row's own bytes.
    for (int y = 0; y < h; ++y) PlainRow(img, y, channels, plane + size_t(y) * size_t(stride));
    const PictraMetadata *meta = o.metadata;
    // The profile belongs to the image and must be set before encoding, whereas EXIF and XMP
    // attach to the handle that encoding yields. A profile marked as converted is left out.
    if (meta && !meta->icc.empty() && !meta->profileConverted)
        heif_image_set_raw_color_profile(held.image, "prof", meta->icc.data(), meta->icc.size());
    // Out of memory keeps its own code; every other cause is reported as a failed encoder.
    if (int code = Code(heif_context_encode_image(held.ctx, held.image, held.encoder, nullptr, &held.handle)))
        return code == PICTRA_IO_NO_MEMORY ? code : PICTRA_IO_ENCODER_FAILED;
    if (meta && !meta->exif.empty()) {
        // libheif adds the offset of the TIFF header itself.
        heif_context_add_exif_metadata(held.ctx, held.handle, meta->exif.data(), int(meta->exif.size()));
    }
    if (meta && !meta->xmp.empty())
        heif_context_add_XMP_metadata(held.ctx, held.handle, meta->xmp.data(), int(meta->xmp.size()));
    Bytes file;
    // The 1 is the version of the writer structure, which libheif expects in its first field.
    heif_writer writer{1, Append};
    if (int code = Code(heif_context_write(held.ctx, &writer, &file))) return code == PICTRA_IO_NO_MEMORY ? code : PICTRA_IO_CANNOT_WRITE;
    // The file was gathered in a local, so a write that failed halfway leaves out as it was.
    out.swap(file);
    return 0;
}
