// Loading: the format is told by the first bytes, never by the name.
#include "IoInternal.h"

#include <cerrno>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pictraio;

namespace {

// A file longer than this holds no picture the library could take.
constexpr int64_t kMaxFileBytes = int64_t(4) << 30;

// The length is tested first, so short input is never read past its end. The magic's length is
// passed in because some magics hold zero bytes.
bool Starts(const unsigned char *d, size_t n, const char *magic, size_t m) {
    return n >= m && std::memcmp(d, magic, m) == 0;
}

// HEIF and AVIF by the brands of their ISO file-type box: AVIF when AV1 is
// named, else HEIF when HEVC or the plain image brands are.
const char *IsoBrand(const unsigned char *d, size_t n) {
    // Sixteen bytes are the least that hold the box's size, its type, the major brand and the
    // minor version.
    if (n < 16 || std::memcmp(d + 4, "ftyp", 4) != 0) return nullptr;
    size_t box = size_t(d[0]) << 24 | size_t(d[1]) << 16 | size_t(d[2]) << 8 | d[3];
    // A size that is too small or runs past the data is not relied on; the brands are then sought
    // in the first 256 bytes at most.
    if (box < 16 || box > n) box = n < 256 ? n : 256;
    bool heif = false;
    // The major brand is at 8 and the minor version at 12 is no brand, so the steps go 8, 16, 20,
    // 24 and on.
    for (size_t at = 8; at + 4 <= box; at += at == 8 ? 8 : 4) {
        const unsigned char *b = d + at;
        if (!std::memcmp(b, "avif", 4) || !std::memcmp(b, "avis", 4)) return "avif";
        // A HEIF brand is only noted, since an AVIF one may still follow: "mif1" and then "avif"
        // gives "avif".
        for (const char *brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
            if (!std::memcmp(b, brand, 4)) heif = true;
    }
    return heif ? "heif" : nullptr;
}

// Reads a regular file into a buffer of its size, and anything else, such as a pipe, in growing
// steps. A directory is refused.
int ReadWholeFile(const char *path, Bytes &out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return PICTRA_IO_CANNOT_OPEN;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return PICTRA_IO_CANNOT_OPEN;
    }
    int code = 0;
    try {
        if (S_ISREG(st.st_mode)) {
            if (st.st_size > kMaxFileBytes) {
                close(fd);
                return PICTRA_IO_TOO_LARGE;
            }
            out.resize(size_t(st.st_size));
        }
        size_t done = 0;
        // The end is known only when read gives 0, so a full buffer is enlarged once more. A file
        // of 100000 bytes fills its buffer, which grows to 200000; the next read gives 0 and the
        // buffer is cut back to 100000.
        for (;;) {
            if (done == out.size()) {
                // A pipe, or a file that grew: read on in larger steps.
                if (int64_t(out.size()) >= kMaxFileBytes) {
                    code = PICTRA_IO_TOO_LARGE;
                    break;
                }
                out.resize(out.size() < 65536 ? 65536 : out.size() * 2);
            }
            const ssize_t got = read(fd, out.data() + done, out.size() - done);
            // A signal broke off the read before any byte came; it is simply tried again.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                code = PICTRA_IO_CANNOT_OPEN;
                break;
            }
            if (got == 0) break;
            done += size_t(got);
        }
        out.resize(done);
    } catch (...) {
        code = PICTRA_IO_NO_MEMORY;
    }
    close(fd);
    return code;
}

// The one way in for every load. It finds the format, decodes into images of its own, sees to
// metadata and colours, and hands the result over last, so that a refusal on the way leaves the
// caller's image alone.
int Decode(CPictra &image, const unsigned char *data, size_t length, const PictraLoadOptions *options,
           const char *name) {
    // Null data of length 0 passes here and ends as an unknown format.
    if (!data && length) return PICTRA_IO_INVALID_ARGUMENT;
    const PictraLoadOptions o = options ? *options : PictraLoadOptions();
    const char *format = PictraDetectFormat(data, length);
    if (!format) return PICTRA_IO_UNKNOWN_FORMAT;
    // Only TIFF has pages beyond the first; it checks its own.
    if (o.page < 1 || (o.page != 1 && format[0] != 't')) return PICTRA_IO_INVALID_ARGUMENT;
    CPictra fresh(nullptr, nullptr, 0, 0, 8);
    CPictra freshAlpha(nullptr, nullptr, 0, 0, 8);
    CPictra *alpha = o.alpha ? &freshAlpha : nullptr;
    // What the file holds besides its pixels, handed over with them.
    PictraMetadata kept;
    // The codecs get a place for metadata even when the caller wants none, because the colour
    // conversion below needs the profile.
    PictraMetadata *meta = &kept;
    int code;
    const std::string f = format;
    try {
        if (f == "jpeg") code = DecodeJpeg(data, length, o, fresh, alpha, meta);
        else if (f == "tiff") code = DecodeTiff(data, length, o, fresh, alpha, meta);
        else if (f == "webp") code = DecodeWebp(data, length, o, fresh, alpha, meta);
        else if (f == "bmp") code = DecodeBmp(data, length, o, fresh, alpha);
        else if (f == "png") code = DecodePng(data, length, o, fresh, alpha, meta);
#ifdef PICTRA_IO_HEIF
        else if (f == "heif" || f == "avif") code = DecodeHeif(data, length, o, fresh, alpha, meta);
#endif
#ifdef PICTRA_IO_JXL
        else if (f == "jxl") code = DecodeJxl(data, length, o, fresh, alpha, meta);
#endif
        else if (f[0] == 'p') code = DecodePnm(data, length, o, fresh, alpha);
        else code = PICTRA_IO_UNSUPPORTED;  // a format of a codec this build lacks
    } catch (const std::exception &) {  // memory for a buffer of the decoder
        // Exceptions stop here and become a result code.
        code = PICTRA_IO_NO_MEMORY;
    }
    if (code) return code;
    // An image without pixels after a decoder's success is taken as memory that could not be had.
    if (!fresh.m_pDIB) return PICTRA_IO_NO_MEMORY;
    // EXIF and XMP only for a caller who keeps them: HEIF, AVIF and JPEG XL
    // have read theirs already.
    if (o.metadata && (f == "jpeg" || f == "png" || f == "tiff" || f == "webp")) ReadMetadata(data, length, kept);
    // Runs after the metadata is read, and is skipped when the caller wants the file's own colours
    // or there is no profile.
    if (!o.keepProfile && !kept.icc.empty()) {
        try {
            ConvertToSrgb(fresh, kept);
        } catch (const std::exception &) {
            return PICTRA_IO_NO_MEMORY;
        }
    }
    fresh.m_strFileName = name ? name : "";
    // A load from memory has no path, so the name the image already had is carried over.
    if (!name) fresh.m_strFileName = image.m_strFileName;
    // From here on the caller's objects change; every refusal has returned above.
    Adopt(image, fresh);
    if (o.alpha) Adopt(*o.alpha, freshAlpha);
    // PNG and WebP pictures are read as stored: their EXIF orientation, if
    // any, stays true of them.
    kept.orientationApplied = o.applyOrientation && f != "png" && f != "webp";
    if (o.metadata) *o.metadata = std::move(kept);
    return 0;
}

}  // namespace

// Looks only at the head of the data, so a name returned here does not mean that the rest is
// whole. Decode picks the codec by these names.
const char *PictraDetectFormat(const unsigned char *d, size_t n) {
    if (!d) return nullptr;
    if (Starts(d, n, "\x89PNG\r\n\x1a\n", 8)) return "png";
    if (Starts(d, n, "\xFF\xD8\xFF", 3)) return "jpeg";
    if (Starts(d, n, "II*\0", 4) || Starts(d, n, "MM\0*", 4) || Starts(d, n, "II+\0", 4) || Starts(d, n, "MM\0+", 4))
        return "tiff";
    // The four bytes between "RIFF" and "WEBP" are the chunk's size, which is not looked at.
    if (n >= 12 && Starts(d, n, "RIFF", 4) && std::memcmp(d + 8, "WEBP", 4) == 0) return "webp";
    if (Starts(d, n, "BM", 2)) return "bmp";
    if (const char *brand = IsoBrand(d, n)) return brand;
    // The two-byte magic is a bare codestream, the twelve-byte one the container that can hold
    // boxes.
    if (Starts(d, n, "\xFF\x0A", 2) || Starts(d, n, "\0\0\0\x0CJXL \r\n\x87\n", 12)) return "jxl";
    // The byte behind the digit must be a blank, a control character or the start of a comment, so
    // that text such as "P2x" is not taken for a picture.
    if (n >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6' && (d[2] <= 0x20 || d[2] == '#')) {
        static const char *names[] = {"pbm", "pgm", "ppm", "pbm", "pgm", "ppm"};
        // P1 to P3 are the plain text kinds and P4 to P6 the binary ones, in the same order: P5
        // gives index 4, "pgm".
        return names[d[1] - '1'];
    }
    return nullptr;
}

// Names are compared exactly, in lower case. "pnm" is known here although PictraDetectFormat gives
// the exact kind instead.
int PictraHasFormat(const char *format) {
    if (!format) return 0;
    const std::string f = format;
#ifdef PICTRA_IO_HEIF
    if (f == "heif" || f == "avif") return 1;
#endif
#ifdef PICTRA_IO_JXL
    if (f == "jxl") return 1;
#endif
    for (const char *own : {"png", "jpeg", "tiff", "webp", "pbm", "pgm", "ppm", "pnm", "bmp"})
        if (f == own) return 1;
    return 0;
}

int PictraLoadImageFromBufferEx(CPictra &image, const unsigned char *data, size_t length,
                                const PictraLoadOptions *options) {
    return Decode(image, data, length, options, nullptr);
}

int PictraLoadImageFromBuffer(CPictra &image, const unsigned char *data, size_t length) {
    return Decode(image, data, length, nullptr, nullptr);
}

// The file is read whole before its format is looked at, and the path goes along to become the
// image's name.
int PictraLoadImageEx(CPictra &image, const char *path, const PictraLoadOptions *options) {
    if (!path) return PICTRA_IO_INVALID_ARGUMENT;
    Bytes file;
    if (int code = ReadWholeFile(path, file)) return code;
    return Decode(image, file.data(), file.size(), options, path);
}

int PictraLoadImage(CPictra &image, const char *path) { return PictraLoadImageEx(image, path, nullptr); }

const char *PictraIOResultText(int code) {
    switch (code) {
    case PICTRA_IO_OK: return "done";
    case PICTRA_IO_CANNOT_OPEN: return "the file cannot be opened or read";
    case PICTRA_IO_UNKNOWN_FORMAT: return "not a format this library reads or writes";
    case PICTRA_IO_UNSUPPORTED: return "a variant of the format this library does not take";
    case PICTRA_IO_CORRUPT: return "the data are malformed or cut short";
    case PICTRA_IO_TOO_LARGE: return "the picture is larger than the library or the caller allows";
    case PICTRA_IO_NO_MEMORY: return "not enough memory";
    case PICTRA_IO_INVALID_ARGUMENT: return "invalid argument";
    case PICTRA_IO_CANNOT_WRITE: return "the output cannot be created or written";
    case PICTRA_IO_ENCODER_FAILED: return "the codec could not encode the picture";
    default: return "unknown result code";
    }
}
