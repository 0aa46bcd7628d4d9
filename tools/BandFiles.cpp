// Files read and written in bands of rows: binary PGM and PPM, uncompressed
// BMP (bottom-up rows found by seeking) and RAW, where a band is read by
// handing the format's own reader a file of just those rows, so that it
// comes out exactly as those rows of the whole picture, and written from
// what the format's own writer makes of it, put in its place in the file;
// and TIFF, PNG and JPEG through the add-on's band readers (PNG and JPEG
// from the top in order) and TIFF through its writer, the bands written in
// order.
#include "Stream.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <iostream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include "PosixOnWindows.h"
#endif

#ifdef PICTRA_HAVE_IO
#include "PictraIO.h"
#endif

namespace cli {

namespace {

using Bytes = std::vector<unsigned char>;

bool ReadAt(int fd, unsigned char *to, size_t n, int64_t at) {
    while (n) {
        const ssize_t got = pread(fd, to, n, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got, n -= size_t(got), at += got;
    }
    return true;
}

bool WriteAt(int fd, const unsigned char *from, size_t n, int64_t at) {
    while (n) {
        const ssize_t put = pwrite(fd, from, n, at);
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

    bool Read(int top, int count, CPictra &band, Outcome &why) override {
        Context own = ctx;
        Bytes bytes = head(count, own);
        const size_t start = bytes.size(), n = size_t(fileRow) * size_t(count);
        bytes.resize(start + n);
        const int64_t first = bottomUp ? height - top - count : top;
        if (!ReadAt(file.fd, bytes.data() + start, n, data + first * fileRow)) {
            why = Refused("", "the file is shorter than the " + std::to_string(width) + " x " + std::to_string(height) +
                                  " picture its header describes");
            return false;
        }
        const int code = fmt->loadBuffer(band, bytes, own);
        if (!code) return true;
        const Codes &codes = fmt->bufferCodes.empty() ? fmt->loadCodes : fmt->bufferCodes;
        why = Refused("", own.refusalWords.empty() ? CodeWords(codes, code) : own.refusalWords, code,
                      own.refusalMember.empty() ? codes.member : own.refusalMember);
        return false;
    }
};

bool IsPnmExtension(const std::string &ext) { return ext == "pgm" || ext == "ppm" || ext == "pnm" || ext == "pbm"; }

#ifdef PICTRA_HAVE_IO
std::string AddOnWhy(int code) { return std::string(PictraIOResultText(code)) + " (code " + std::to_string(code) + ")"; }

struct FileSource : PictraByteSource {
    const InputFile *file = nullptr;
    unsigned long long Size() const override { return static_cast<unsigned long long>(file->size); }
    bool ReadAt(void *to, size_t n, unsigned long long at) const override {
        return cli::ReadAt(file->fd, static_cast<unsigned char *>(to), n, int64_t(at));
    }
};

// A file through one of the add-on's band readers: a TIFF page, or a PNG
// or JPEG, whose bands the runner asks for from the top, one after another.
template <typename R, int (*ReadFn)(R *, int, int, CPictra &), void (*CloseFn)(R *)>
class AddOnBands : public BandReader {
public:
    InputFile file;
    FileSource source;
    R *reader = nullptr;
    ~AddOnBands() override { CloseFn(reader); }
    bool Read(int top, int count, CPictra &band, Outcome &why) override {
        const int code = ReadFn(reader, top, count, band);
        if (code) why = Refused("", PictraIOResultText(code), code, "PictraLoadImage");
        return code == 0;
    }
};
using TiffBands = AddOnBands<PictraTiffBandReader, PictraTiffBandsRead, PictraTiffBandsClose>;
using RowBands = AddOnBands<PictraRowBandReader, PictraRowBandsRead, PictraRowBandsClose>;

// The reader with its file open, or null with the reason.
template <typename T>
std::unique_ptr<T> OpenAddOnFile(const std::string &path, std::string &why) {
    auto r = std::make_unique<T>();
    if (!r->file.Open(path)) {
        why = "'" + path + "' is not a regular file that can be read";
        return nullptr;
    }
    r->source.file = &r->file;
    return r;
}

std::unique_ptr<BandReader> OpenRowBands(const std::string &path, const char *kind, const Context &ctx, std::string &why) {
    auto r = OpenAddOnFile<RowBands>(path, why);
    if (!r) return nullptr;
    const std::string name = std::strcmp(kind, "png") == 0 ? "PNG" : "JPEG";
    const PictraLoadOptions o = AddOnLoadOptions(ctx);
    if (int code = PictraRowBandsOpen(&r->source, &o, &r->reader, &r->width, &r->height, &r->bits)) {
        why = "this " + name + " is read whole" +
              (code == PICTRA_IO_UNSUPPORTED ? std::string(name == "PNG" ? " (interlaced: its rows come in seven passes)"
                                                                          : " (its orientation turns it)")
                                             : ": " + AddOnWhy(code));
        return nullptr;
    }
    r->format = name;
    r->sequential = true;
    return r;
}

std::unique_ptr<BandReader> OpenTiffBands(const std::string &path, const Context &ctx, std::string &why) {
    auto r = OpenAddOnFile<TiffBands>(path, why);
    if (!r) return nullptr;
    const PictraLoadOptions o = AddOnLoadOptions(ctx);
    if (int code = PictraTiffBandsOpen(&r->source, &o, &r->reader, &r->width, &r->height, &r->bits)) {
        why = "this TIFF is read whole: " + AddOnWhy(code);
        return nullptr;
    }
    r->format = "TIFF";
    long long work = 0;
    PictraTiffBandsLayout(r->reader, &r->chunkRows, &work);
    r->workBytes = work;
    return r;
}
#endif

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
        r->fileRow = PictraRowBytes(w, int(bits));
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
    }
#ifdef PICTRA_HAVE_IO
    else if (const char *kind = PictraDetectFormat(b.data(), b.size()); kind && std::strcmp(kind, "tiff") == 0) {
        return OpenTiffBands(path, ctx, why);
    } else if (kind && (std::strcmp(kind, "png") == 0 || std::strcmp(kind, "jpeg") == 0)) {
        return OpenRowBands(path, kind, ctx, why);
    }
#endif
    else if (ext == "raw") {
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
        why = "the format of '" + path + "' is read whole (bands: binary PGM and PPM, uncompressed BMP, TIFF, PNG, JPEG, RAW)";
        return nullptr;
    }
    if (!r->fmt || !r->fmt->loadBuffer) {
        why = "no reader of that format in this build";
        return nullptr;
    }
    // A file shorter than its rows is read whole, so its reader refuses it
    // with its own words before any band is written.
    // Divided, not multiplied: a header's rows times its row bytes can pass 64 bits.
    if (r->data > r->file.size || (r->fileRow > 0 && (r->file.size - r->data) / r->fileRow < h)) {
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
    // What the whole picture loses (a colour band in a PGM), told once it is written.
    std::atomic<const char *> note{nullptr};
    bool Finish(std::string &) override {
        if (const char *n = note) std::cerr << ProgramName() << ": note: " << n << "\n";
        return true;
    }
    bool Write(int top, CPictra &band, int first, int count, std::string &why) override {
        if (!note && LossNote(kind, band)) note = LossNote(kind, band);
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

// A format written from the top in order: bands that finish early wait,
// their blocks kept, for those before them; a band too far ahead waits for
// room, so that memory stays a window of bands.
class InOrder : public BandWriter {
public:
    explicit InOrder(int window) : m_window(std::max(2, window)) {}
    bool Write(int top, CPictra &band, int first, int count, std::string &why) override {
        std::unique_lock<std::mutex> hold(m_lock);
        m_turn.wait(hold, [&] { return m_cancelled || top == m_next || int(m_waiting.size()) < m_window; });
        if (m_cancelled) return Cancelled(why);
        Waiting &w = m_waiting[top];
        PictraSwapImages(w.band, band);
        w.first = first, w.count = count;
        if (m_writing) return true;
        m_writing = true;
        // This thread writes every band that is next, the others go on.
        for (auto it = m_waiting.find(m_next); it != m_waiting.end(); it = m_waiting.find(m_next)) {
            Waiting next;
            PictraSwapImages(next.band, it->second.band);
            next.first = it->second.first, next.count = it->second.count;
            m_waiting.erase(it);
            m_turn.notify_all();
            hold.unlock();
            const bool ok = Put(next.band, next.first, next.count, why);
            hold.lock();
            if (!ok) {
                m_cancelled = true;
                m_turn.notify_all();
                return false;
            }
            m_next += next.count;
        }
        m_writing = false;
        m_turn.notify_all();
        return true;
    }
    void Cancel() override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_cancelled = true;
        m_turn.notify_all();
    }

protected:
    // Rows [first, first + count) of band as the next rows of the file.
    virtual bool Put(CPictra &band, int first, int count, std::string &why) = 0;
    // False with no reason: another band's refusal is the run's.
    static bool Cancelled(std::string &why) {
        why.clear();
        return false;
    }

private:
    struct Waiting {
        CPictra band{nullptr, nullptr, 0, 0, 8};
        int first = 0, count = 0;
    };
    const int m_window;
    std::mutex m_lock;
    std::condition_variable m_turn;
    std::map<int, Waiting> m_waiting;
    int m_next = 0;
    bool m_writing = false, m_cancelled = false;
};

struct FdSink : PictraByteSink {
    int fd = -1;
    bool WriteAt(const void *from, size_t n, unsigned long long at) override {
        return cli::WriteAt(fd, static_cast<const unsigned char *>(from), n, int64_t(at));
    }
};

// TIFF strips through the add-on's band writer: the whole writer's bytes.
// When the bands are whole strips, each band's strips are coded on its own
// thread and only written in order.
class TiffOut : public InOrder {
public:
    using InOrder::InOrder;
    FdSink sink;
    PictraTiffBandWriter *tiff = nullptr;
    ~TiffOut() override {
        if (tiff) PictraTiffBandsFinish(tiff);
    }
    bool Write(int top, CPictra &band, int first, int count, std::string &why) override {
        // Band 0 comes first, alone: whether it is whole strips tells
        // whether every band is (they are all as high).
        if (top == 0 || m_coded) {
            PictraTiffStrips strips;
            const int code = PictraTiffBandsEncode(tiff, band, first, count, top, strips);
            if (code && (top != 0 || code != PICTRA_IO_UNSUPPORTED)) {
                why = AddOnWhy(code);
                return false;
            }
            if (top == 0) m_coded = code == 0;
            if (code == 0) {
                std::lock_guard<std::mutex> hold(m_stripsLock);
                m_strips[top] = std::move(strips);
            }
        }
        return InOrder::Write(top, band, first, count, why);
    }
    bool Finish(std::string &why) override {
        const int code = PictraTiffBandsFinish(tiff);
        tiff = nullptr;
        if (code) why = AddOnWhy(code);
        return code == 0;
    }

protected:
    bool Put(CPictra &band, int first, int count, std::string &why) override {
        int code;
        if (m_coded) {
            PictraTiffStrips strips;
            {
                std::lock_guard<std::mutex> hold(m_stripsLock);
                auto it = m_strips.find(m_written);
                if (it == m_strips.end()) return Cancelled(why);
                strips = std::move(it->second);
                m_strips.erase(it);
            }
            code = PictraTiffBandsWriteStrips(tiff, strips);
        } else {
            code = PictraTiffBandsWrite(tiff, band, first, count);
        }
        if (code) why = AddOnWhy(code);
        m_written += count;
        return code == 0;
    }

private:
    bool m_coded = false;  // set by band 0, which comes first
    int m_written = 0;     // rows written, in order
    std::mutex m_stripsLock;
    std::map<int, PictraTiffStrips> m_strips;
};

bool IsTiffExtension(const std::string &ext) { return ext == "tif" || ext == "tiff"; }
#endif

}  // namespace

bool WritesInBands(const std::string &path, const Context &ctx, std::string &why) {
    const std::string ext = LowerExtension(path);
    if (path == "-" || ctx.globals.count("--format")) {
        why = "standard output and --format are written whole";
        return false;
    }
#ifdef PICTRA_HAVE_IO
    if (IsPnmExtension(ext) || IsTiffExtension(ext)) return true;
#endif
    if (ext == "bmp" || ext == "dib") return true;
    why = "." + ext + " files are written whole (bands: BMP, PGM, PPM, PBM, PNM, TIFF)";
    return false;
}

std::unique_ptr<BandWriter> MakeBandWriter(const std::string &path, int fd, CPictra &sample, int height, std::string &why) {
    return MakeBandWriter(path, fd, sample, height, Context(), why);
}

std::unique_ptr<BandWriter> MakeBandWriter(const std::string &path, int fd, CPictra &sample, int height, const Context &ctx,
                                           std::string &why) {
    const std::string ext = LowerExtension(path);
    const int width = sample.m_pBIH->biWidth, bits = sample.m_pBIH->biBitCount;
#ifdef PICTRA_HAVE_IO
    if (IsTiffExtension(ext)) {
        // A window of two bands a thread.
        auto w = std::make_unique<TiffOut>(2 * std::max(1, PictraGetThreadCount()));
        w->sink.fd = fd;
        const PictraSaveOptions o = AddOnSaveOptions("tiff", ctx);
        if (int code = PictraTiffBandsCreate(&w->sink, sample, height, &o, &w->tiff)) {
            why = AddOnWhy(code);
            return nullptr;
        }
        return w;
    }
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
    w->stride = PictraRowBytes(width, bits);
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
