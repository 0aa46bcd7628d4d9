// PictraIODescribe: what the head of a file of the add-on's formats says of
// its picture, by the parsers its readers use (the PNM header, IHDR's size,
// libwebp's features, the TIFF directory), so that a caller capping a read
// or planning memory sees what the reader will, before any memory is had.
#include "IoInternal.h"

#include <string>

#include <webp/decode.h>

using namespace pictraio;

namespace {

uint32_t Be(const unsigned char *d, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | d[at + size_t(i)];
    return v;
}
uint32_t Le(const unsigned char *d, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | d[at + size_t(i)];
    return v;
}

// No bound but the library's: a head that cannot tell the length.
constexpr int64_t kAnyLength = 0x7FFFFFFF;
// Room for everything in a file but its picture (text, profiles, Exif,
// markers, directories).
constexpr int64_t kOtherChunks = int64_t(16) << 20;

int64_t Capped(uint64_t n) { return n > uint64_t(kAnyLength) ? kAnyLength : int64_t(n); }

bool PnmSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The most a PNG of the head's picture can usefully hold: its filtered rows
// (a filter byte and a byte of rounding for each row of each of the seven
// passes, which hold fewer than 2 rows a row of the picture) stored
// uncompressed, doubled for the worst deflate coding and the smallest IDAT
// chunks anyone writes, and kOtherChunks.
int DescribePng(const unsigned char *d, size_t n, const PictraLoadOptions &o, PictraIODescription &info) {
    uint32_t w = 0, h = 0;
    if (!PngSize(d, n, w, h)) return PICTRA_IO_CORRUPT;
    if (int code = CheckSize(w, h, o)) return code;
    if (n < 33) return PICTRA_IO_CORRUPT;  // IHDR not whole
    const uint64_t depth = d[24], type = d[25];
    const uint64_t samples = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
    const uint64_t filtered = (uint64_t(w) * h * samples * depth + 7) / 8 + 4 * uint64_t(h) + 16;
    info.width = int(w), info.height = int(h), info.bits = int(samples * depth), info.channels = int(samples);
    info.kind = int(type), info.coding = d[28];
    info.alpha = type == 4 || type == 6;
    // tRNS comes before the first IDAT.
    for (size_t at = 8; at + 8 <= n;) {
        const uint32_t length = Be(d, at, 4), chunk = Be(d, at + 4, 4);
        if (chunk == 0x49444154) break;                // IDAT
        if (chunk == 0x74524E53) info.alpha = true;  // tRNS
        if (length > n - at - 8) break;
        at += 12 + size_t(length);
    }
    info.fileBytes = Capped(2 * filtered + kOtherChunks);
    return 0;
}

bool IsFrameMarker(int marker) { return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC; }

// A JPEG: at most 16 bytes a sample of each component (every coefficient
// coded at the longest Huffman code and magnitude, doubled by byte
// stuffing, with a progressive file's refinements on top), and kOtherChunks
// of markers. A head without its frame, or a frame whose height comes after
// the first scan, sets no bound. The markers are walked to the first scan,
// for an EXIF orientation after the frame too.
int DescribeJpeg(const unsigned char *d, size_t n, const PictraLoadOptions &o, PictraIODescription &info) {
    info.fileBytes = kAnyLength;
    for (size_t at = 2; at + 4 <= n;) {
        // Bytes between segments are passed by, as libjpeg passes them.
        if (d[at] != 0xFF) {
            ++at;
            continue;
        }
        const int marker = d[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // the picture's data
        const size_t length = Be(d, at + 2, 2);
        if (marker == 0xE1 && length >= 16 && at + 10 <= n && std::memcmp(d + at + 4, "Exif\0\0", 6) == 0)
            info.orientation = ExifOrientation(d + at + 10, n - at - 10);
        if (IsFrameMarker(marker) && !info.coding) {
            if (at + 10 > n) break;
            const uint32_t h = Be(d, at + 5, 2), w = Be(d, at + 7, 2), components = d[at + 9];
            info.width = int(w), info.height = int(h), info.bits = int(8 * components), info.channels = int(components);
            info.coding = marker;
            if (h != 0) {
                if (int code = CheckSize(w, h, o)) return code;
                info.fileBytes = Capped(16 * uint64_t(w) * h * components + kOtherChunks);
            }
        }
        at += 2 + length;
    }
    return 0;
}

// A WebP says its own length in its RIFF header; its canvas is libwebp's
// reading of the first chunk, as the reader has it.
int DescribeWebp(const unsigned char *d, size_t n, const PictraLoadOptions &o, PictraIODescription &info) {
    // Bytes after the RIFF's own length are not the picture's.
    const uint64_t riff = uint64_t(Le(d, 4, 4)) + 8;
    const size_t length = riff >= 12 && riff < n ? size_t(riff) : n;
    WebPBitstreamFeatures f;
    const VP8StatusCode status = WebPGetFeatures(d, length, &f);
    // A canvas too large is refused as such, whatever follows it.
    if (f.width > 0 && f.height > 0 && CheckSize(f.width, f.height, o) == PICTRA_IO_TOO_LARGE) return PICTRA_IO_TOO_LARGE;
    if (status == VP8_STATUS_BITSTREAM_ERROR || (status == VP8_STATUS_NOT_ENOUGH_DATA && (f.width <= 0 || f.height <= 0)))
        return PICTRA_IO_CORRUPT;
    if ((status != VP8_STATUS_OK && status != VP8_STATUS_NOT_ENOUGH_DATA) || (status == VP8_STATUS_OK && f.has_animation))
        return PICTRA_IO_UNSUPPORTED;
    if (int code = CheckSize(f.width, f.height, o)) return code;
    info.width = f.width, info.height = f.height, info.channels = f.has_alpha ? 4 : 3, info.bits = 8 * info.channels;
    info.alpha = f.has_alpha, info.coding = f.format;
    info.fileBytes = Capped(riff);
    return 0;
}

// A TIFF may keep its first picture anywhere, after every other page: no
// bound but the library's. Its first directory's size, where the head
// holds it, is refused as the reader refuses it.
int DescribeTiff(const unsigned char *d, size_t n, const PictraLoadOptions &o, PictraIODescription &info) {
    info.fileBytes = kAnyLength;
    const uint32_t w = FirstDirectoryValue(d, n, 256, 0), h = FirstDirectoryValue(d, n, 257, 0);
    if (!w || !h) return 0;
    if (CheckSize(w, h, o) == PICTRA_IO_TOO_LARGE) return PICTRA_IO_TOO_LARGE;
    info.width = int(w), info.height = int(h);
    // As the file says them, held to what an int takes.
    const uint64_t channels = FirstDirectoryValue(d, n, 277, 1), bits = channels * FirstDirectoryValue(d, n, 258, 1);
    info.channels = int(channels > 0x7FFFFFFF ? 0x7FFFFFFF : channels);
    info.bits = int(bits > 0x7FFFFFFF ? 0x7FFFFFFF : bits);
    info.orientation = ExifOrientation(d, n);
    return 0;
}

// PBM, PGM, PPM: the raw forms' rows after the header; the plain forms may
// hold any amount of blanks.
int DescribePnm(const unsigned char *d, size_t n, const PictraLoadOptions &o, PictraIODescription &info) {
    PnmHeader h;
    if (!ReadPnmHeader(d, n, h)) return PICTRA_IO_CORRUPT;
    const int64_t sample = h.maxval > 255 ? 2 : 1, channels = h.kind == 3 || h.kind == 6 ? 3 : 1;
    info.width = int(h.width), info.height = int(h.height);
    info.bits = h.kind == 1 || h.kind == 4 ? 1 : int(8 * sample * channels), info.channels = int(channels);
    info.maxval = int(h.maxval), info.kind = h.kind, info.dataOffset = int64_t(h.end);
    if (int code = CheckSize(h.width, h.height, o)) return code;
    if (h.kind <= 3) {
        info.fileBytes = kAnyLength;
        return 0;
    }
    const int64_t row = h.kind == 4 ? (int64_t(h.width) + 7) / 8 : int64_t(h.width) * channels * sample;
    if (row > (kAnyLength - int64_t(h.end)) / h.height) return PICTRA_IO_TOO_LARGE;
    info.fileBytes = int64_t(h.end) + row * h.height;
    return 0;
}

}  // namespace

// IHDR comes first, at a fixed place: its size is known before libpng is
// asked for anything.
bool pictraio::PngSize(const unsigned char *d, size_t n, uint32_t &width, uint32_t &height) {
    if (n < 24 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
    width = Be(d, 16, 4), height = Be(d, 20, 4);
    return true;
}

// The magic P1..P6, then width, height and (but for P1 and P4) maxval,
// separated by white space and '#' comments (to the end of the line). A
// number ends at white space or a comment; after the last one of a raw form
// exactly one white-space byte, of any kind, ends the header, as netpbm
// reads it. Sides up to 2^31 - 1, maxval 1..65535.
bool pictraio::ReadPnmHeader(const unsigned char *b, size_t size, PnmHeader &h) {
    if (!b || size < 3 || b[0] != 'P' || b[1] < '1' || b[1] > '6') return false;
    h.kind = b[1] - '0';
    const int numbers = h.kind == 1 || h.kind == 4 ? 2 : 3;
    uint32_t *v[3] = {&h.width, &h.height, &h.maxval};
    const uint32_t caps[3] = {0x7FFFFFFF, 0x7FFFFFFF, 65535};
    h.maxval = 1;
    size_t i = 2;
    for (int k = 0; k < numbers; ++k) {
        for (;;) {
            if (i >= size) return false;
            if (b[i] == '#') {
                while (i < size && b[i] != '\n' && b[i] != '\r') ++i;
            } else if (PnmSpace(b[i])) {
                ++i;
            } else {
                break;
            }
        }
        if (b[i] < '0' || b[i] > '9') return false;
        uint64_t x = 0;
        for (; i < size && b[i] >= '0' && b[i] <= '9'; ++i)
            if ((x = x * 10 + uint64_t(b[i] - '0')) > caps[k]) return false;
        const bool last = k + 1 == numbers;
        if (i >= size || !(PnmSpace(b[i]) || (b[i] == '#' && (!last || h.kind <= 3)))) return false;
        *v[k] = uint32_t(x);
    }
    if (h.maxval == 0) return false;
    h.end = h.kind >= 4 ? i + 1 : i;
    return true;
}

int PictraIODescribe(const unsigned char *head, size_t length, const PictraLoadOptions *options,
                     PictraIODescription *info) {
    if (!info) return PICTRA_IO_INVALID_ARGUMENT;
    *info = PictraIODescription();
    const char *format = PictraDetectFormat(head, length);
    if (!format) return PICTRA_IO_UNKNOWN_FORMAT;
    info->format = format;
    const PictraLoadOptions o = options ? *options : PictraLoadOptions();
    const std::string f = format;
    int code;
    if (f == "jpeg") code = DescribeJpeg(head, length, o, *info);
    else if (f == "tiff") code = DescribeTiff(head, length, o, *info);
    else if (f == "webp") code = DescribeWebp(head, length, o, *info);
    else if (f == "png") code = DescribePng(head, length, o, *info);
    else if (f == "bmp") return PICTRA_IO_UNSUPPORTED;  // the library's own, or the reader's variants: its own bounds
    else if (f == "heif" || f == "avif" || f == "jxl") return 0;  // their sizes sit in boxes the codecs read: not told
    else code = DescribePnm(head, length, o, *info);
    // Only sizes CheckSize passed: others may not fit 64 bits.
    if (code == 0 && info->width > 0 && info->height > 0)
        info->imageBytes = 40 + 4 * 256 + PictraRowBytes(info->width, 24) * info->height;
    return code;
}

unsigned long PictraTiffTag(const unsigned char *data, size_t length, unsigned tag, unsigned long fallback) {
    // A value no tag has stands for a missing one.
    const uint32_t v = FirstDirectoryValue(data, length, tag, 0xFFFFFFFFu);
    return v == 0xFFFFFFFFu ? fallback : v;
}
