// Image files in and out by the format table: the choice of format, reads
// capped at what an image of its header can take, and the words of a
// refused load; writers by extension or --format, through the output policy
// of Output.h.
#include "Cli.h"
#include "Output.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace cli {

std::string LowerExtension(const std::string &path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

namespace {

// Readers take an int length: nothing longer is an image of the library.
constexpr size_t kMaxImageFile = 0x7FFFFFFF;
// Bytes beyond those of the header's image that a file may still carry.
constexpr size_t kTrailingSlack = 1 << 20;
// Enough of the start to hold any header the formats have.
constexpr size_t kHeadBytes = 1 << 16;

// The known formats and how each is recognised, for refusals.
std::string KnownFormats() {
    std::string o;
    for (const Format &f : Formats()) {
        o += (o.empty() ? "" : ", ") + f.name + " (";
        for (size_t i = 0; i < f.extensions.size(); ++i) o += (i ? ", ." : ".") + f.extensions[i];
        o += ")";
    }
    return o;
}

// The first bytes as text when they are printable, else in hex.
std::string Seen(const std::vector<unsigned char> &head) {
    const size_t n = std::min<size_t>(head.size(), 8);
    bool text = n > 0;
    for (size_t i = 0; i < n; ++i) text = text && head[i] >= 0x20 && head[i] < 0x7F;
    std::string o;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        if (text) {
            o += static_cast<char>(head[i]);
        } else {
            std::snprintf(buf, sizeof buf, "%s%02x", i ? " " : "", head[i]);
            o += buf;
        }
    }
    return text ? "'" + o + "'" : "the bytes " + o;
}

const Codes &BufferCodes(const Format &f) { return f.bufferCodes.empty() ? f.loadCodes : f.bufferCodes; }

const Format *Sniff(const std::vector<unsigned char> &head) {
    for (const Format &f : Formats())
        if (f.sniff && f.sniff(head)) return &f;
    return nullptr;
}

// The reader of a file: its first bytes decide when they identify a format,
// else its extension names it (and its reader refuses what it cannot take).
// A format without a signature (RAW) goes by its extension alone: its pixels
// may start like anything.
const Format *ReaderFor(const Format *named, const std::vector<unsigned char> &head) {
    if (named && (!named->sniff || named->sniff(head))) return named;
    const Format *found = Sniff(head);
    return found ? found : named;
}

// A name whose extension says one format over the content of another.
void NoteContent(Context &ctx, const std::string &path, const Format *named, const Format &fmt) {
    if (named && named != &fmt) ctx.conversions.insert(ctx.conversions.begin(), path + " holds a " + fmt.name + " image");
}

// A content no reader gave a code for; a reader's code; a file the system
// would not open, which is the surroundings' doing (failed, not refused).
[[noreturn]] void RefuseLoad(const std::string &what) { throw Failure(Refused("load", what)); }
[[noreturn]] void RefuseCode(const std::string &what, int code, const std::string &member) {
    throw Failure(Refused("load", what, code, member));
}
[[noreturn]] void CannotOpen(const std::string &what, int error) { throw Failure(Failed("load", what, error)); }

// --page chooses among the pages of a file of several; page 1 is every file's.
void CheckPage(const Format &fmt, const Context &ctx, const std::string &name) {
    auto it = ctx.globals.find("--page");
    if (it == ctx.globals.end() || fmt.hasPages || it->second == "1") return;
    std::string several;
    for (const Format &f : Formats())
        if (f.hasPages) several += (several.empty() ? "" : ", ") + f.name;
    throw UsageError("--page " + it->second + ": " + name + " is a " + fmt.name + " file, which holds one page" +
                     (several.empty() ? std::string() : " (" + several + " files may hold several)"));
}

// The bytes of a stream (standard input, a pipe or a device), read no
// further than an image of its header can reach.
std::vector<unsigned char> ReadImageStream(std::istream &in, const std::string &name, const Format *&fmt, bool rawFallback,
                                           Context &ctx) {
    bool over = false;
    std::vector<unsigned char> bytes = ReadUpTo(in, kHeadBytes, over);
    if (bytes.empty()) RefuseLoad(name + " is empty");
    fmt = ReaderFor(fmt, bytes);
    if (!fmt && rawFallback)
        for (const Format &f : Formats())
            if (!f.sniff && f.loadBuffer) fmt = &f;  // a format known only by extension (RAW) takes the rest
    if (!fmt || !fmt->loadBuffer)
        RefuseLoad(name + " is not in a format this command reads: it starts with " + Seen(bytes) + "; the formats are " +
                   KnownFormats());
    CheckPage(*fmt, ctx, name);
    const size_t useful = fmt->usefulLength ? fmt->usefulLength(bytes, ctx) : kMaxImageFile;
    // A head that describes no image goes to the reader as it is, which refuses it.
    if (!over || useful == 0) return bytes;
    const size_t allowed = useful >= kMaxImageFile - kTrailingSlack ? kMaxImageFile : useful + kTrailingSlack;
    std::vector<unsigned char> rest = ReadUpTo(in, allowed - bytes.size(), over);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    if (over && allowed == kMaxImageFile) RefuseLoad(name + " holds more than any image this library can hold");
    if (over)
        RefuseLoad(name + " holds more than " + std::to_string(allowed) + " bytes, far more than the " + std::to_string(useful) +
                   (fmt->sniff ? " of the " + fmt->name + " image its start describes"
                               : " of the largest " + fmt->name + " image it can be (the seven sizes, or --size)"));
    return bytes;
}

}  // namespace

std::vector<unsigned char> ReadUpTo(std::istream &in, size_t cap, bool &over) {
    std::vector<unsigned char> out;
    over = false;
    char buf[1 << 16];
    while (out.size() < cap && in) {
        in.read(buf, static_cast<std::streamsize>(std::min(sizeof buf, cap - out.size())));
        out.insert(out.end(), buf, buf + in.gcount());
    }
    if (out.size() >= cap && in && in.peek() != std::char_traits<char>::eof()) over = true;
    return out;
}

namespace {
// A reader's words for its code, unless the code came from memory running out.
std::string LoadWords(const Codes &codes, int code) {
    return PictraOutOfMemory() ? "out of memory" : CodeWords(codes, code);
}
}  // namespace

namespace {
// The words of a refused load: the reader's own when it gave them.
std::string RefusalWords(const Codes &codes, int code, const Context &ctx) {
    return ctx.refusalWords.empty() || PictraOutOfMemory() ? LoadWords(codes, code) : ctx.refusalWords;
}
// The member whose code a refused load gave.
std::string RefusingMember(const Codes &codes, const Context &ctx) {
    return ctx.refusalMember.empty() ? codes.member : ctx.refusalMember;
}
void TakeFormatName(Context &ctx, const Format &fmt) {
    if (ctx.formatLoaded.empty()) ctx.formatLoaded = fmt.name;
}
}  // namespace

void LoadImage(CPictra &img, const std::string &path, Context &ctx) {
    const Format *fmt = nullptr;
    PictraClearOutOfMemory();
    ctx.formatLoaded.clear();
    ctx.conversions.clear();
    ctx.refusalWords.clear();
    ctx.refusalMember.clear();
    ctx.metadata.reset();
    ctx.pages = 1;
    if (path == "-") {
        std::vector<unsigned char> bytes = ReadImageStream(std::cin, "standard input", fmt, true, ctx);
        int code = fmt->loadBuffer(img, bytes, ctx);
        if (code) {
            const std::string words = RefusalWords(BufferCodes(*fmt), code, ctx), member = RefusingMember(BufferCodes(*fmt), ctx);
            if (!fmt->sniff)  // taken as RAW only for want of a header
                RefuseCode("standard input starts with " + Seen(bytes) + ", which is no header of the formats " + KnownFormats() +
                               "; as RAW: " + words,
                           code, member);
            RefuseCode("standard input: " + words, code, member);
        }
        TakeFormatName(ctx, *fmt);
        return;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        const int error = errno;
        CannotOpen("'" + path + "': the file cannot be opened for reading: " + std::strerror(error), error);
    }
    if (S_ISDIR(st.st_mode)) CannotOpen("'" + path + "' is a folder, not an image file", EISDIR);
    const Format *named = FormatByExtension(LowerExtension(path));
    if (!S_ISREG(st.st_mode)) {
        // A pipe or a device: read once, with the caps of standard input.
        std::ifstream f(path, std::ios::binary);
        if (!f) {
            const int error = errno;
            CannotOpen("cannot open '" + path + "': " + std::strerror(error), error);
        }
        fmt = named;
        std::vector<unsigned char> bytes = ReadImageStream(f, "'" + path + "'", fmt, false, ctx);
        int code = fmt->loadBuffer(img, bytes, ctx);
        if (code)
            RefuseCode("'" + path + "': " + RefusalWords(BufferCodes(*fmt), code, ctx), code, RefusingMember(BufferCodes(*fmt), ctx));
        TakeFormatName(ctx, *fmt);
        NoteContent(ctx, path, named, *fmt);
        return;
    }
    std::vector<unsigned char> head;
    {
        std::ifstream f(path, std::ios::binary);
        if (!f) {
            const int error = errno;
            CannotOpen("cannot open '" + path + "': " + std::strerror(error), error);
        }
        bool over = false;
        head = ReadUpTo(f, kHeadBytes, over);
    }
    if (head.empty()) RefuseLoad("'" + path + "' is empty");
    fmt = ReaderFor(named, head);
    if (!fmt || !fmt->loadFile) {
        const std::string ext = LowerExtension(path);
        RefuseLoad("'" + path + "' is not in a format this command reads: " +
                   (ext.empty() ? std::string("it has no extension") : "its extension is ." + ext) + " and it starts with " +
                   Seen(head) + "; the formats are " + KnownFormats());
    }
    CheckPage(*fmt, ctx, "'" + path + "'");
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const size_t useful = fmt->usefulLength ? fmt->usefulLength(head, ctx) : kMaxImageFile;
    if (size > kMaxImageFile)
        RefuseLoad("'" + path + "' is " + std::to_string(size) + " bytes, more than any image this library can hold");
    // Without a header (RAW) the reader checks the length itself.
    if (fmt->sniff && useful != 0 && useful < size && size - useful > kTrailingSlack)
        RefuseLoad("'" + path + "' is " + std::to_string(size) + " bytes, far more than the " + std::to_string(useful) + " of the " +
                   fmt->name + " image its start describes");
    int code = fmt->loadFile(img, path, ctx);
    if (code) {
        std::string words = RefusalWords(fmt->loadCodes, code, ctx);
        // Read by its name (RAW) though it starts like another format: say so.
        const Format *actual = Sniff(head);
        if (actual && actual != fmt && !(fmt->sniff && fmt->sniff(head))) words += " (it starts like a " + actual->name + " file)";
        RefuseCode("'" + path + "': " + words, code, RefusingMember(fmt->loadCodes, ctx));
    }
    TakeFormatName(ctx, *fmt);
    NoteContent(ctx, path, named, *fmt);
}

void LoadSecondImage(CPictra &img, const std::string &path, const Context &ctx) {
    Context own = ctx;
    LoadImage(img, path, own);
}

void WriteAtomically(const std::string &path, const std::function<bool(const std::string &tmp)> &body) {
    OutputSet set;
    if (set.Add(path, body)) set.Commit();
}

bool CanWrite(const std::string &ext) {
    const Format *fmt = FormatByExtension(ext);
    return fmt && fmt->save;
}

namespace {
std::string WritableExtensions() {
    std::string known;
    for (const Format &f : Formats())
        if (f.save)
            for (const std::string &e : f.extensions) known += (known.empty() ? "." : ", .") + e;
    return known;
}

// The writer for a path: by its extension; standard output and a name
// without one get --format, else BMP. A known format the command cannot
// write, or an unknown extension, is refused rather than given bytes of
// another format under its name.
const Format *WriterFor(const std::string &path, const Context &ctx) {
    const std::string ext = path == "-" ? "" : LowerExtension(path);
    auto given = ctx.globals.find("--format");
    std::string chosen = ext;
    if (given != ctx.globals.end()) {
        std::string word = given->second;
        if (!word.empty() && word[0] == '.') word.erase(0, 1);
        std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!CanWrite(word))
            throw UsageError("--format " + given->second + ": the command writes " + WritableExtensions() + " files");
        if (!ext.empty() && FormatByExtension(ext) != FormatByExtension(word))
            throw UsageError("--format " + given->second + " is for standard output and names without an extension; '" + path +
                             "' names its format by its extension");
        chosen = word;
    }
    const Format *fmt = FormatByExtension(chosen.empty() ? "bmp" : chosen);
    if (!fmt || !fmt->save) throw UsageError("cannot write '" + path + "': the command writes " + WritableExtensions() + " files");
    return fmt;
}
}  // namespace

void CheckWritable(const std::string &path) { CheckWritable(path, Context()); }

void CheckWritable(const std::string &path, const Context &ctx) {
    const Format *fmt = WriterFor(path, ctx);
    if (fmt->checkSave) fmt->checkSave(ctx);
    const OutputTarget t = ResolveOutput(path);
    // Image bytes on a terminal help nobody and may upset it.
    if (t.kind == OutputTarget::descriptor && isatty(t.fd))
        throw Failure(Failed("", "cannot write " + OutputLabel(path) + ": it is a terminal; redirect it or give -o FILE"));
}

namespace {

// A line on a terminal once a whole picture's write has taken two seconds:
// its encoder tells nothing of how far it is, so the time taken and the
// picture's size.
class WriteTicker {
public:
    WriteTicker(const std::string &what, bool on) {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
        on = false;  // no threads in the browser's build
#endif
        if (!on) return;
        try {
            Start(what);
        } catch (const std::system_error &) {
            // No thread to spare: the write goes on without its line.
        }
    }
    ~WriteTicker() {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    void Start(const std::string &what) {
        m_thread = std::thread([this, what] {
            const auto start = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> hold(m_lock);
            bool printed = false;
            for (auto wait = std::chrono::milliseconds(2000); !m_done.wait_for(hold, wait, [&] { return m_stop; });
                 wait = std::chrono::milliseconds(500)) {
                const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::fprintf(stderr, "\r%s: writing %s, %.0f s   ", ProgramName(), what.c_str(), t);
                std::fflush(stderr);
                printed = true;
            }
            if (printed) std::fprintf(stderr, "\r%*s\r", int(std::min<size_t>(200, what.size() + 40)), "");
        });
    }

    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace

void SaveImages(const std::vector<std::pair<CPictra *, std::string>> &images, Context &ctx) {
    OutputSet set;
    for (const auto &image : images) {
        const Format *fmt = WriterFor(image.second, ctx);
        if (fmt->checkSave) fmt->checkSave(ctx);
        const CPictra &img = *image.first;
        const int64_t bytes = img.m_pBIH ? (int64_t(img.m_pBIH->biWidth) * img.m_pBIH->biBitCount + 31) / 32 * 4 * img.m_pBIH->biHeight : 0;
        const WriteTicker ticker(OutputLabel(image.second) + " (" + std::to_string(bytes >> 20) + " MB)",
                                 !ctx.globals.count("--quiet") && isatty(2));
        int code = 0;
        const bool written = set.Add(image.second, [&](const std::string &path) {
            code = fmt->save(*image.first, path, ctx);
            return code == 0;
        });
        if (!written)
            throw Failure(Refused("save", "'" + image.second + "': " + CodeWords(fmt->saveCodes, code), code, fmt->saveCodes.member));
    }
    set.Commit();
}

void SaveImage(CPictra &img, const std::string &path, Context &ctx) { SaveImages({{&img, path}}, ctx); }
}  // namespace cli
