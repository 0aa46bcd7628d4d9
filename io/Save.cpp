// Saving: the whole file is encoded in memory first, so that a refusal of
// the codec never touches the path; then it is written out in one go.
#include "IoInternal.h"

#include <cerrno>
#include <string>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pictraio;

namespace {

struct Format {
    const char *name;  // what PictraFormatForPath gives
    const char *words[3];
};

const Format kFormats[] = {
    {"png", {"png", nullptr, nullptr}},     {"jpeg", {"jpeg", "jpg", "jpe"}}, {"tiff", {"tiff", "tif", nullptr}},
    {"webp", {"webp", nullptr, nullptr}},   {"pbm", {"pbm", nullptr, nullptr}}, {"pgm", {"pgm", nullptr, nullptr}},
    {"ppm", {"ppm", nullptr, nullptr}},     {"pnm", {"pnm", nullptr, nullptr}}, {"bmp", {"bmp", "dib", nullptr}},
    {"heif", {"heif", "heic", "hif"}},      {"avif", {"avif", nullptr, nullptr}}, {"jxl", {"jxl", nullptr, nullptr}},
};

const char *Lookup(const char *word) {
    if (!word) return nullptr;
    for (const Format &f : kFormats)
        for (const char *w : f.words)
            if (w && strcasecmp(w, word) == 0) return f.name;
    return nullptr;
}

// out is changed only on success.
int Encode(const CPictra &image, const char *format, const PictraSaveOptions *options, Bytes &out) {
    if (!image.m_pDIB || !image.m_pBIH || !image.m_pBits) return PICTRA_IO_INVALID_ARGUMENT;
    const char *name = Lookup(format);
    if (!name) return PICTRA_IO_UNKNOWN_FORMAT;
    PictraSaveOptions o = options ? *options : PictraSaveOptions();
    const int bits = image.m_pBIH->biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24) return PICTRA_IO_INVALID_ARGUMENT;
    if (image.m_pBIH->biWidth < 1 || image.m_pBIH->biHeight < 1) return PICTRA_IO_INVALID_ARGUMENT;
    if (bits <= 8 && !image.m_pPalette) return PICTRA_IO_INVALID_ARGUMENT;
    try {
        if (name[0] == 'b') return EncodeBmp(image, out);
        const CPictra *src = &image;
        CPictra wide(nullptr, nullptr, 0, 0, 8);
        if (bits == 16) {
            // 5-5-5 pixels only BMP holds as they are.
            if (!Widen16(image, wide)) return PICTRA_IO_NO_MEMORY;
            src = &wide;
        }
        const bool png = name[1] == 'n' && name[2] == 'g';
        if (name[0] == 'p' && !png) return EncodePnm(*src, name[1], out);
        // The metadata brought up to date with the pixels written.
        PictraMetadata fitted;
        if (o.metadata) {
            fitted = FitMetadata(*o.metadata, Fitted{image.m_pBIH->biWidth, image.m_pBIH->biHeight,
                                                     o.metadata->orientationApplied, o.metadata->profileConverted});
            o.metadata = &fitted;
        }
        Bytes file;
        int code;
        const std::string f = name;
        if (!PictraHasFormat(name)) code = PICTRA_IO_UNSUPPORTED;  // a codec this build lacks
        else if (f == "jpeg") code = EncodeJpeg(*src, o, file);
        else if (f == "tiff") code = EncodeTiff(*src, o, file);
        else if (f == "webp") code = EncodeWebp(*src, o, file);
#ifdef PICTRA_IO_HEIF
        else if (f == "heif" || f == "avif") code = EncodeHeif(*src, o, f == "avif", file);
#endif
#ifdef PICTRA_IO_JXL
        else if (f == "jxl") code = EncodeJxl(*src, o, file);
#endif
        else code = EncodePng(*src, o, file);
        // Where Exiv2 cannot add them, the picture is written without.
        if (code == 0 && o.metadata && f == "webp") EmbedWebp(file, fitted);
        else if (code == 0 && o.metadata && (f == "jpeg" || f == "tiff" || f == "png")) EmbedMetadata(file, fitted);
        if (code == 0) out.swap(file);
        return code;
    } catch (const std::exception &) {  // memory for a buffer of the encoder
        return PICTRA_IO_NO_MEMORY;
    }
}

bool WriteAll(int fd, const Bytes &b) {
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = write(fd, b.data() + done, b.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

const char *PictraFormatForPath(const char *path) {
    if (!path) return nullptr;
    const char *slash = std::strrchr(path, '/');
    const char *dot = std::strrchr(slash ? slash + 1 : path, '.');
    return dot ? Lookup(dot + 1) : nullptr;
}

int PictraSaveImageToBuffer(const CPictra &image, const char *format, const PictraSaveOptions *options,
                            std::vector<unsigned char> &out) {
    return Encode(image, format, options, out);
}

int PictraSaveImage(const CPictra &image, const char *path, const PictraSaveOptions *options) {
    if (!path || !*path) return PICTRA_IO_INVALID_ARGUMENT;
    const char *format = PictraFormatForPath(path);
    if (!format) return PICTRA_IO_UNKNOWN_FORMAT;
    Bytes file;
    if (int code = Encode(image, format, options, file)) return code;
    // Made here, or there before: a regular file that could not be written
    // whole is removed either way rather than left holding part of a picture.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return PICTRA_IO_CANNOT_WRITE;
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bool ok = WriteAll(fd, file);
    if (close(fd) != 0) ok = false;
    if (!ok) {
        if (regular) unlink(path);
        return PICTRA_IO_CANNOT_WRITE;
    }
    return 0;
}
