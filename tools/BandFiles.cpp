// Files read and written in bands of rows: binary PGM and PPM, uncompressed
// BMP (bottom-up rows found by seeking) and RAW. A band is read by handing
// the format's own reader a file of just those rows, so that it comes out
// exactly as those rows of the whole picture; a band is written from what
// the format's own writer makes of it, put in its place in the file.
#include "Stream.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef PICTRA_HAVE_IO
#include "PictraIO.h"
#endif

namespace cli {

namespace {

using Bytes = std::vector<unsigned char>;

bool ReadAt(int fd, unsigned char *to, size_t n, int64_t at) {
    while (n) {
        const ssize_t got = pread(fd, to, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got, n -= size_t(got), at += got;
    }
    return true;
}

bool WriteAt(int fd, const unsigned char *from, size_t n, int64_t at) {
    while (n) {
        const ssize_t put = pwrite(fd, from, n, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        from += put, n -= size_t(put), at += put;
    }
    return true;
}

uint32_t Le(const unsigned char *p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
void PutLe(unsigned char *p, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The open input, closed with the reader.
struct InputFile {
    int fd = -1;
    int64_t size = 0;
    bool Open(const std::string &path) {
        // A pipe or a device is never opened here: its bytes are the whole reader's.
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        size = st.st_size;
        return true;
    }
    ~InputFile() {
        if (fd >= 0) close(fd);
    }
};

// Rows [top, top + count) as the format's own reader takes them from a file
// of the head then those rows.
class SubFileBands : public BandReader {
public:
    InputFile file;
    const Format *fmt = nullptr;
    Context ctx;
    int64_t data = 0, fileRow = 0;
    bool bottomUp = false;
    // The head of a file of count rows, and what the reader must be told
    // of it (RAW's --size).
    std::function<Bytes(int count, Context &own)> head;

    bool Read(int top, int count, CPictra &band, std::string &why) override {
        Context own = ctx;
        Bytes bytes = head(count, own);
        const size_t start = bytes.size(), n = size_t(fileRow) * size_t(count);
        bytes.resize(start + n);
        const int64_t first = bottomUp ? height - top - count : top;
        if (!ReadAt(file.fd, bytes.data() + start, n, data + first * fileRow)) {
            why = "the file is shorter than the " + std::to_string(width) + " x " + std::to_string(height) +
                  " picture its header describes";
            return false;
        }
        const int code = fmt->loadBuffer(band, bytes, own);
        if (code) why = (own.refusalWords.empty() ? CodeWords(fmt->bufferCodes.empty() ? fmt->loadCodes : fmt->bufferCodes, code)
                                                  : own.refusalWords) +
                        " (code " + std::to_string(code) + ")";
        return code == 0;
    }
};

bool IsPnmExtension(const std::string &ext) { return ext == "pgm" || ext == "ppm" || ext == "pnm" || ext == "pbm"; }

}  // namespace

std::unique_ptr<BandReader> OpenBandReader(const std::string &path, const Context &ctx, std::string &why) {
    if (path == "-") {
        why = "standard input is read whole";
        return nullptr;
    }
    auto r = std::make_unique<SubFileBands>();
    if (!r->file.Open(path)) {
        why = "'" + path + "' is not a regular file that can be read";
        return nullptr;
    }
    r->ctx = ctx;
    Bytes b(4096);
    const size_t got = size_t(std::min<int64_t>(r->file.size, int64_t(b.size())));
    b.resize(ReadAt(r->file.fd, b.data(), got, 0) ? got : 0);
    const std::string ext = LowerExtension(path);
    int kind = 0;
    int64_t w = 0, h = 0, maxval = 0;
    size_t end = 0;
    PnmHeader pnm;
    if (b.size() >= 2 && b[0] == 'P' && (b[1] == '5' || b[1] == '6')) {
        if (ReadPnmHeader(b, pnm)) kind = pnm.kind, w = pnm.width, h = pnm.height, maxval = pnm.maxval, end = pnm.end;
        if (!kind || w < 1 || h < 1 || maxval < 1 || maxval > 255) {
            why = "a PNM file of 16-bit samples or an unread header is read whole";
            return nullptr;
        }
        r->fmt = FormatByExtension(IsPnmExtension(ext) ? ext : kind == 5 ? "pgm" : "ppm");
        r->fileRow = w * (kind == 6 ? 3 : 1);
        r->data = int64_t(end);
        r->bits = kind == 6 ? 24 : 8;
        const std::string magic = kind == 6 ? "P6" : "P5", width = std::to_string(w), top = std::to_string(maxval);
        r->head = [magic, width, top](int count, Context &) {
            const std::string s = magic + "\n" + width + " " + std::to_string(count) + "\n" + top + "\n";
            return Bytes(s.begin(), s.end());
        };
    } else if (b.size() >= 54 && b[0] == 'B' && b[1] == 'M') {
        const uint32_t off = Le(&b[10], 4), size = Le(&b[14], 4), bits = Le(&b[28], 2), compression = Le(&b[30], 4);
        w = int32_t(Le(&b[18], 4));
        const int64_t signedHeight = int32_t(Le(&b[22], 4));
        h = signedHeight < 0 ? -signedHeight : signedHeight;
        if (size != 40 || compression != 0 || Le(&b[26], 2) != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 24) ||
            w <= 0 || h == 0 || off < 54 || off > b.size()) {
            why = "only uncompressed BMP of 1, 4, 8 or 24 bits with the 40-byte header is read in bands";
            return nullptr;
        }
        r->fmt = FormatByExtension("bmp");
        r->bits = int(bits);
        r->fileRow = (w * bits + 31) / 32 * 4;
        r->data = off;
        r->bottomUp = signedHeight > 0;
        const Bytes prefix(b.begin(), b.begin() + off);
        const bool sized = Le(&b[34], 4) != 0;
        const int64_t fileRow = r->fileRow;
        r->head = [prefix, sized, fileRow, signedHeight](int count, Context &) {
            Bytes p = prefix;
            PutLe(&p[2], uint32_t(p.size() + size_t(fileRow) * size_t(count)), 4);
            PutLe(&p[22], uint32_t(signedHeight < 0 ? -count : count), 4);
            if (sized) PutLe(&p[34], uint32_t(fileRow * count), 4);
            return p;
        };
    } else if (ext == "raw") {
        auto given = ctx.globals.find("--size");
        const size_t x = given == ctx.globals.end() ? std::string::npos : given->second.find_first_of("xX");
        if (x == std::string::npos) {
            why = "a RAW file is read in bands only with --size";
            return nullptr;
        }
        w = std::atoll(given->second.substr(0, x).c_str());
        h = std::atoll(given->second.substr(x + 1).c_str());
        if (w < 1 || h < 1 || w > INT_MAX || h > INT_MAX) {
            why = "--size needs WIDTHxHEIGHT with two positive integers";
            return nullptr;
        }
        r->fmt = FormatByExtension("raw");
        r->fileRow = w;
        r->bits = 8;
        // No head: the reader takes the band's size from --size.
        const std::string width = std::to_string(w);
        r->head = [width](int count, Context &own) {
            own.globals["--size"] = width + "x" + std::to_string(count);
            return Bytes();
        };
    } else {
        why = "the format of '" + path + "' is read whole (bands: binary PGM and PPM, uncompressed BMP, RAW)";
        return nullptr;
    }
    if (!r->fmt || !r->fmt->loadBuffer) {
        why = "no reader of that format in this build";
        return nullptr;
    }
    // A file shorter than its rows is read whole, so its reader refuses it
    // with its own words before any band is written.
    // Compared by division: the rows of a hostile header overflow a product.
    const int64_t after = int64_t(r->file.size) - r->data;
    if (after < 0 || (h > 0 && r->fileRow > after / h)) {
        why = "'" + path + "' is shorter than the " + std::to_string(w) + " x " + std::to_string(h) + " picture its header describes";
        return nullptr;
    }
    r->width = int(w);
    r->height = int(h);
    r->format = r->fmt->name;
    return r;
}

namespace {

// BMP as the library writes it: file header, the image's header, palette
// and rows, the rows bottom-up.
class BmpBands : public BandWriter {
public:
    int fd, height;
    int64_t stride = 0, offset = 0;
    bool Write(int top, CPictra &band, int first, int count, std::string &why) override {
        const int rows = band.m_pBIH->biHeight;
        const unsigned char *from = band.m_pBits + int64_t(rows - first - count) * stride;
        if (WriteAt(fd, from, size_t(stride * count), offset + int64_t(height - top - count) * stride)) return true;
        why = std::strerror(errno);
        return false;
    }
};

#ifdef PICTRA_HAVE_IO
// PGM, PPM, PBM and PNM as the add-on writes them: a header, then rows from
// the top.
class PnmBands : public BandWriter {
public:
    int fd;
    std::string kind;
    int64_t rowBytes = 0, offset = 0;
    bool Write(int top, CPictra &band, int first, int count, std::string &why) override {
        std::vector<unsigned char> out;
        PictraSaveOptions o;
        if (int code = PictraSaveImageToBuffer(band, kind.c_str(), &o, out)) {
            why = PictraIOResultText(code);
            return false;
        }
        const int64_t body = out.size() - rowBytes * band.m_pBIH->biHeight;
        if (WriteAt(fd, out.data() + body + first * rowBytes, size_t(rowBytes * count), offset + top * rowBytes)) return true;
        why = std::strerror(errno);
        return false;
    }
};
#endif

}  // namespace

bool WritesInBands(const std::string &path, const Context &ctx, std::string &why) {
    const std::string ext = LowerExtension(path);
    if (path == "-" || ctx.globals.count("--format")) {
        why = "standard output and --format are written whole";
        return false;
    }
#ifdef PICTRA_HAVE_IO
    if (IsPnmExtension(ext)) return true;
#endif
    if (ext == "bmp" || ext == "dib") return true;
    why = "." + ext + " files are written whole (bands: BMP, PGM, PPM, PBM, PNM)";
    return false;
}

std::unique_ptr<BandWriter> MakeBandWriter(const std::string &path, int fd, CPictra &sample, int height, std::string &why) {
    const std::string ext = LowerExtension(path);
    const int width = sample.m_pBIH->biWidth, bits = sample.m_pBIH->biBitCount;
#ifdef PICTRA_HAVE_IO
    if (IsPnmExtension(ext)) {
        auto w = std::make_unique<PnmBands>();
        w->fd = fd;
        w->kind = ext;
        std::vector<unsigned char> out;
        PictraSaveOptions o;
        if (int code = PictraSaveImageToBuffer(sample, ext.c_str(), &o, out)) {
            why = PictraIOResultText(code);
            return nullptr;
        }
        const char magic = out.size() > 1 ? char(out[1]) : '6';
        w->rowBytes = magic == '4' ? (int64_t(width) + 7) / 8 : int64_t(width) * (magic == '6' ? 3 : 1);
        const std::string head = std::string("P") + magic + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                                 (magic == '4' ? "" : "255\n");
        w->offset = int64_t(head.size());
        if (!WriteAt(fd, reinterpret_cast<const unsigned char *>(head.data()), head.size(), 0)) {
            why = std::strerror(errno);
            return nullptr;
        }
        return w;
    }
#endif
    if (ext != "bmp" && ext != "dib") {
        why = "." + ext + " files are written whole";
        return nullptr;
    }
    auto w = std::make_unique<BmpBands>();
    w->fd = fd;
    w->height = height;
    w->stride = (int64_t(width) * bits + 31) / 32 * 4;
    const int paletteBytes = sample.m_nLevels <= 256 && sample.m_pPalette ? std::max(0, sample.fnPIC_GetPaletteSize()) : 0;
    const int64_t image = w->stride * height, total = 14 + 40 + paletteBytes + image;
    if (total > int64_t(UINT32_MAX)) {
        why = "a BMP file holds at most 4 GB (32-bit sizes); this " + std::to_string(width) + " x " + std::to_string(height) +
              " picture of " + std::to_string(bits) + " bits takes " + ByteWords(total) + "; write it as PGM, PPM or PNM";
        return nullptr;
    }
    unsigned char head[54];
    head[0] = 'B', head[1] = 'M';
    PutLe(head + 2, uint32_t(total), 4);
    PutLe(head + 6, 0, 4);
    PutLe(head + 10, uint32_t(54 + paletteBytes), 4);
    BITMAPINFOHEADER bih = *sample.m_pBIH;
    bih.biHeight = height;
    bih.biSizeImage = static_cast<DWORD>(image);
    CommandBmpCounts(bih);
    std::memcpy(head + 14, &bih, 40);
    w->offset = 54 + paletteBytes;
    if (!WriteAt(fd, head, sizeof head, 0) ||
        !WriteAt(fd, reinterpret_cast<const unsigned char *>(sample.m_pPalette), size_t(paletteBytes), 54)) {
        why = std::strerror(errno);
        return nullptr;
    }
    return w;
}

}  // namespace cli
