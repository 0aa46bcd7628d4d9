/*
 * Turns a command line into work on one image. Parsing makes a list of steps from the tokens, each
 * pointing to an entry in the table of verbs, and checks argument counts and output names before
 * the input is read. The image is then loaded, passed through the steps in order and saved when an
 * output was named. The Register functions fill the shared tables that parsing, help, the manual
 * page and suggestions read, so they have to run first. UsageError ends in exit status 1, and
 * Failure or a verb's nonzero code in 2.
 */
#include "Cli.h"
#include "Output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {
// The table is built on the first call, so a registration made while another unit's static objects
// are being initialised already finds it. The map keeps verbs in name order, which is the order
// help prints them in.
std::map<std::string, Verb> &VerbTable() {
    static std::map<std::string, Verb> t;
    return t;
}
// A vector rather than a map because order counts here: the lookups by extension and by leading
// bytes return the first format that fits, so an earlier registration wins.
std::vector<Format> &FormatTable() {
    static std::vector<Format> t;
    return t;
}
std::map<std::string, Command> &CommandTable() {
    static std::map<std::string, Command> t;
    return t;
}
struct GlobalOption {
    bool takesValue;
    std::string help;
};
// RegisterGlobalOption can add to these four, but TakeGlobal acts on the built-in names alone; an
// added option is just recorded in ctx.globals for whoever asks.
std::map<std::string, GlobalOption> &GlobalTable() {
    static std::map<std::string, GlobalOption> t = {
        {"-o", {true, "write the resulting image to FILE (by extension; '-' for standard output)"}},
        {"--seed", {true, "fix the seed of the random numbers (noise, random rays) for repeatable results"}},
        {"--json", {false, "print results as JSON where a verb supports it"}},
        {"--threads", {true, "threads for each operation on a large picture (default and 0: every core; 1: one thread)"}},
    };
    return t;
}
}  // namespace

// A second verb of the same name replaces the first. std::move is only a cast at this point, so
// v.name is still whole when it serves as the key; the members move in the assignment itself.
void RegisterVerb(Verb v) { VerbTable()[v.name] = std::move(v); }
void RegisterFormat(Format f) { FormatTable().push_back(std::move(f)); }
void RegisterCommand(Command c) { CommandTable()[c.name] = std::move(c); }
void RegisterGlobalOption(const std::string &name, bool takesValue, const std::string &help) {
    GlobalTable()[name] = GlobalOption{takesValue, help};
}
// Steps keep the returned pointer for the whole run. It points into a map node, which stays where
// it is when other verbs are added.
const Verb *FindVerb(const std::string &name) {
    auto it = VerbTable().find(name);
    return it == VerbTable().end() ? nullptr : &it->second;
}
const std::map<std::string, Verb> &Verbs() { return VerbTable(); }
const std::map<std::string, Command> &Commands() { return CommandTable(); }
const char *ProgramName() { return "pictra"; }

// ---- arguments -----------------------------------------------------------------
void Args::Bad(size_t i, const char *what) const {
    std::string v = i < m_values.size() ? m_values[i] : std::string("(missing)");
    throw UsageError(m_verb + ": argument " + std::to_string(i + 1) + " '" + v + "' is not " + what);
}

// The other getters reach their text through this one, so a missing argument ends in a UsageError
// before any of them tries to parse it.
const std::string &Args::Str(size_t i) const {
    if (i >= m_values.size()) Bad(i, "given");
    return m_values[i];
}

// strtoll leaves end at the first character it could not use, so "12x" stops at the x and is
// refused. An empty string leaves end on the terminator and needs its own test. errno is cleared
// first because a success does not reset it and an old ERANGE would look like an overflow.
long long Args::Long(size_t i) const {
    const std::string &s = Str(i);
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (s.empty() || *end || errno == ERANGE) Bad(i, "an integer");
    return v;
}

int Args::Int(size_t i) const {
    long long v = Long(i);
    // The test is made on the wider type: 3000000000 is refused here, where the cast alone would
    // yield some other number.
    if (v < INT32_MIN || v > INT32_MAX) Bad(i, "an integer in range");
    return static_cast<int>(v);
}

double Args::Double(size_t i) const {
    const std::string &s = Str(i);
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // strtod accepts "inf" and "nan" as numbers, so isfinite has to turn them away before they
    // reach the arithmetic of a verb.
    if (s.empty() || *end || errno == ERANGE || !std::isfinite(v)) Bad(i, "a number");
    return v;
}

unsigned char Args::Byte(size_t i) const {
    long long v = Long(i);
    // Checked before narrowing, since the cast would turn 256 into 0 without a word.
    if (v < 0 || v > 255) Bad(i, "a value 0..255");
    return static_cast<unsigned char>(v);
}

// Splits at commas and holds each item to the rules of Int: "1,0,0,0" gives four values, while
// "1,,2" fails on its empty middle item.
std::vector<int> Args::IntList(size_t i) const {
    const std::string &s = Str(i);
    std::vector<int> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) {
        errno = 0;
        char *end = nullptr;
        long long v = std::strtoll(item.c_str(), &end, 10);
        if (item.empty() || *end || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) Bad(i, "a comma list of integers");
        out.push_back(static_cast<int>(v));
    }
    // getline yields no last item after a final comma, so "1,2," would pass as two values without
    // the look at the last character. An empty argument yields no items at all and is caught by
    // out.empty().
    if (out.empty() || (!s.empty() && s.back() == ',')) Bad(i, "a comma list of integers");
    return out;
}

// For records of a fixed size: callers may index the result up to n - 1 without a check of their
// own.
std::vector<int> Args::Ints(size_t i, size_t n) const {
    std::vector<int> v = IntList(i);
    if (v.size() != n) {
        std::string what = "a comma list of " + std::to_string(n) + " integers";
        Bad(i, what.c_str());
    }
    return v;
}

// ---- files ------------------------------------------------------------------------
std::string LowerExtension(const std::string &path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension, while "a.b/c.BMP"
    // gives "bmp". A name ending in a dot gives an empty extension as well.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char may hold for bytes above 127.
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

std::string RefusalMessage(const std::string &verb, const std::string &what, int code) {
    return std::string(ProgramName()) + ": " + verb + ": " + what + " (code " + std::to_string(code) + ")";
}

namespace {
// The table's record of a code, from the member or the second one.
const PictraResultCode *Record(const Codes &codes, int code) {
    int n = 0;
    const PictraResultCode *table = PictraResultCodes(&n);
    // The member is searched to the end before the second name, so its record wins when both have
    // the code. An empty name matches nothing.
    for (const std::string &member : {codes.member, codes.also})
        for (int i = 0; i < n && !member.empty(); ++i)
            if (member == table[i].member && table[i].code == code) return &table[i];
    return nullptr;
}
}  // namespace

// Words are sought in order: the verb's or format's own text, then the library's record with a
// hint added if there is one, then plain "refused". A hint therefore has no effect on a code that
// has its own text.
std::string CodeWords(const Codes &codes, int code) {
    auto own = codes.own.find(code);
    if (own != codes.own.end()) return own->second;
    const PictraResultCode *r = Record(codes, code);
    if (!r) return "refused";
    auto hint = codes.hints.find(code);
    return r->text + (hint == codes.hints.end() ? std::string() : hint->second);
}

std::vector<std::pair<int, std::string>> CodeList(const Codes &codes) {
    // The set merges a code that both members share, or that has its own words too, into a single
    // entry.
    std::set<int> all;
    int n = 0;
    const PictraResultCode *table = PictraResultCodes(&n);
    for (const std::string &member : {codes.member, codes.also})
        for (int i = 0; i < n && !member.empty(); ++i)
            if (member == table[i].member && table[i].nullPointer != 2) all.insert(table[i].code);
    for (auto &o : codes.own) all.insert(o.first);
    std::vector<int> order(all.begin(), all.end());
    // Orders by size without regard to sign. The set delivers ascending codes and the sort is
    // stable, so -2, -1, 1, 3 becomes -1, 1, -2, 3, with the negative code first in a pair.
    std::stable_sort(order.begin(), order.end(), [](int a, int b) { return std::abs(a) < std::abs(b); });
    std::vector<std::pair<int, std::string>> list;
    for (int code : order) {
        std::string words = CodeWords(codes, code);
        // The note on memory rests on the library's record, so codes worded by codes.own do not
        // get it.
        const PictraResultCode *r = codes.own.count(code) ? nullptr : Record(codes, code);
        if (r && r->memory) words += " (or memory ran out)";
        list.emplace_back(code, words);
    }
    return list;
}

namespace {

// Compares exactly, so ext must be lower case and without its dot, as LowerExtension gives it.
// Null means that no registered format has it.
const Format *FormatByExtension(const std::string &ext) {
    for (const Format &f : FormatTable())
        for (const std::string &e : f.extensions)
            if (e == ext) return &f;
    return nullptr;
}

// Readers take an int length: nothing longer is an image of the library.
constexpr size_t kMaxImageFile = 0x7FFFFFFF;
// Bytes beyond those of the header's image that a file may still carry.
constexpr size_t kTrailingSlack = 1 << 20;
// Enough of the start to hold any header the formats have.
constexpr size_t kHeadBytes = 1 << 16;

// The known formats and how each is recognised, for refusals.
std::string KnownFormats() {
    std::string o;
    for (const Format &f : FormatTable()) {
        o += (o.empty() ? "" : ", ") + f.name + " (";
        for (size_t i = 0; i < f.extensions.size(); ++i) o += (i ? ", ." : ".") + f.extensions[i];
        o += ")";
    }
    return o;
}

// The first bytes as text when they are printable, else in hex.
std::string Seen(const std::vector<unsigned char> &head) {
    // One unprintable byte among the first eight turns the whole sample to hex: 42 4d 00 is shown
    // as "the bytes 42 4d 00", not as half text. Both loading routes refuse empty input before
    // they ask for this.
    const size_t n = std::min<size_t>(head.size(), 8);
    bool text = n > 0;
    for (size_t i = 0; i < n; ++i) text = text && head[i] >= 0x20 && head[i] < 0x7F;
    std::string o;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        if (text) {
            o += static_cast<char>(head[i]);
        } else {
            // The four bytes of buf are just enough for a space, two hex digits and the
            // terminator.
            std::snprintf(buf, sizeof buf, "%s%02x", i ? " " : "", head[i]);
            o += buf;
        }
    }
    return text ? "'" + o + "'" : "the bytes " + o;
}

// A format that lists no separate codes for its buffer reader is taken to share those of its file
// reader.
const Codes &BufferCodes(const Format &f) { return f.bufferCodes.empty() ? f.loadCodes : f.bufferCodes; }

// Formats without a sniff function cannot be recognised this way and are passed over; they need an
// extension or the fallback in ReadImageStream.
const Format *Sniff(const std::vector<unsigned char> &head) {
    for (const Format &f : FormatTable())
        if (f.sniff && f.sniff(head)) return &f;
    return nullptr;
}

// For refusals decided here rather than by a reader, hence no result code in the text. Being
// noreturn, it also lets the code after a null test count on the pointer.
[[noreturn]] void RefuseLoad(const std::string &what) { throw Failure(std::string(ProgramName()) + ": load: " + what); }

// The bytes of a stream (standard input, a pipe or a device), read no
// further than an image of its header can reach.
std::vector<unsigned char> ReadImageStream(std::istream &in, const std::string &name, const Format *&fmt, bool rawFallback,
                                           Context &ctx) {
    // Works in two reads: a head of at most 65536 bytes settles the format and the expected
    // length, and then the rest is read up to a cap drawn from that length. On return fmt is set
    // and has a loadBuffer, which LoadImage relies on.
    bool over = false;
    std::vector<unsigned char> bytes = ReadUpTo(in, kHeadBytes, over);
    if (bytes.empty()) RefuseLoad(name + " is empty");
    // A format the caller chose by extension stands; the leading bytes are consulted only when
    // there is none.
    if (!fmt) fmt = Sniff(bytes);
    if (!fmt && rawFallback)
        for (const Format &f : FormatTable())
            if (!f.sniff && f.loadBuffer) fmt = &f;  // a format known only by extension (RAW) takes the rest
    if (!fmt || !fmt->loadBuffer)
        RefuseLoad(name + " is not in a format this command reads: it starts with " + Seen(bytes) + "; the formats are " +
                   KnownFormats());
    // A format that cannot tell its length from the head gets the library's limit. Zero means the
    // head describes no image.
    const size_t useful = fmt->usefulLength ? fmt->usefulLength(bytes, ctx) : kMaxImageFile;
    // A head that describes no image goes to the reader as it is, which refuses it.
    if (!over || useful == 0) return bytes;
    // Comparing against the limit less the slack keeps the sum from passing the limit. A header
    // describing 3000054 bytes allows 3000054 + 1048576 = 4048630.
    const size_t allowed = useful >= kMaxImageFile - kTrailingSlack ? kMaxImageFile : useful + kTrailingSlack;
    // The subtraction cannot wrap: over was true, so bytes holds exactly 65536, and allowed is
    // more than 1048576. The call also sets over afresh, now meaning that data goes on past
    // allowed.
    std::vector<unsigned char> rest = ReadUpTo(in, allowed - bytes.size(), over);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    if (over && allowed == kMaxImageFile) RefuseLoad(name + " holds more than any image this library can hold");
    if (over)
        RefuseLoad(name + " holds more than " + std::to_string(allowed) + " bytes, far more than the " + std::to_string(useful) +
                   (fmt->sniff ? " of the " + fmt->name + " image its start describes"
                               : " of the largest " + fmt->name + " image it can be (the seven sizes, or --size)"));
    return bytes;
}

const Format *FormatByExtensionOrHead(const std::string &path, const std::vector<unsigned char> &head) {
    const Format *fmt = FormatByExtension(LowerExtension(path));
    return fmt ? fmt : Sniff(head);
}
}  // namespace

// Reads at most cap bytes and sets over when at least one more is waiting. That byte is peeked at
// and not taken, so a second call on the same stream continues without a gap, as ReadImageStream
// needs.
std::vector<unsigned char> ReadUpTo(std::istream &in, size_t cap, bool &over) {
    std::vector<unsigned char> out;
    over = false;
    char buf[1 << 16];
    while (out.size() < cap && in) {
        // The request shrinks to what is left under the cap, and gcount gives what really arrived,
        // so a short last read adds no stale bytes from buf.
        in.read(buf, static_cast<std::streamsize>(std::min(sizeof buf, cap - out.size())));
        out.insert(out.end(), buf, buf + in.gcount());
    }
    // Input of exactly cap bytes is not over. On a pipe the peek may wait until the writer sends
    // more or closes.
    if (out.size() >= cap && in && in.peek() != std::char_traits<char>::eof()) over = true;
    return out;
}

std::string ReadTextFile(const std::string &path, const std::string &who, const std::string &what) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw UsageError(who + ": cannot read the " + what + " file '" + path + "': " + std::strerror(errno));
    bool over = false;
    std::vector<unsigned char> bytes = ReadUpTo(f, kMaxTextBytes, over);
    if (over)
        throw UsageError(who + ": the " + what + " file '" + path + "' holds more than " + std::to_string(kMaxTextBytes >> 20) +
                         " MB of text; no " + what + " is that large");
    // Reaching the end sets eof and fail but not bad, so this singles out a real read error that
    // would otherwise pass as a shorter file.
    if (f.bad()) throw UsageError(who + ": cannot read the " + what + " file '" + path + "'");
    return std::string(bytes.begin(), bytes.end());
}

namespace {
// A reader's words for its code, unless the code came from memory running out.
std::string LoadWords(const Codes &codes, int code) {
    return PictraOutOfMemory() ? "out of memory" : CodeWords(codes, code);
}
}  // namespace

// Takes one of three routes, for standard input, for a pipe or device, and for a regular file. The
// first two hand bytes to loadBuffer, the last lets loadFile open the path. In each,
// ctx.formatLoaded is set only after the reader has returned 0.
void LoadImage(CPictra &img, const std::string &path, Context &ctx) {
    const Format *fmt = nullptr;
    // LoadWords asks this flag for the cause of a failure, so one left from earlier work would put
    // the blame on memory.
    PictraClearOutOfMemory();
    if (path == "-") {
        // Standard input has no extension to go by, so it alone allows the fallback to a format
        // that has no header.
        std::vector<unsigned char> bytes = ReadImageStream(std::cin, "standard input", fmt, true, ctx);
        int code = fmt->loadBuffer(img, bytes, ctx);
        if (code) {
            if (!fmt->sniff)  // taken as RAW only for want of a header
                throw Failure(RefusalMessage("load", "standard input starts with " + Seen(bytes) + ", which is no header of " +
                                                         "the formats " + KnownFormats() + "; as RAW: " +
                                                         LoadWords(BufferCodes(*fmt), code),
                                             code));
            throw Failure(RefusalMessage("load", "standard input: " + LoadWords(BufferCodes(*fmt), code), code));
        }
        ctx.formatLoaded = fmt->name;
        return;
    }
    struct stat st;
    // No reader has run yet, so the code 1 in this message is set here by hand.
    if (stat(path.c_str(), &st) != 0)
        throw Failure(RefusalMessage("load", "'" + path + "': the file cannot be opened for reading: " + std::strerror(errno), 1));
    if (S_ISDIR(st.st_mode)) RefuseLoad("'" + path + "' is a folder, not an image file");
    if (!S_ISREG(st.st_mode)) {
        // A pipe or a device: read once, with the caps of standard input.
        std::ifstream f(path, std::ios::binary);
        if (!f) RefuseLoad("cannot open '" + path + "': " + std::strerror(errno));
        fmt = FormatByExtension(LowerExtension(path));
        // What is read from a pipe is gone, so the head cannot be sampled and the path opened
        // again as for a regular file; the same bytes must serve both the choice of format and the
        // reader.
        std::vector<unsigned char> bytes = ReadImageStream(f, "'" + path + "'", fmt, false, ctx);
        int code = fmt->loadBuffer(img, bytes, ctx);
        if (code) throw Failure(RefusalMessage("load", "'" + path + "': " + LoadWords(BufferCodes(*fmt), code), code));
        ctx.formatLoaded = fmt->name;
        return;
    }
    // The inner block closes the stream before loadFile opens the path for itself. The flag over
    // is not needed, as stat has already given the full size.
    std::vector<unsigned char> head;
    {
        std::ifstream f(path, std::ios::binary);
        if (!f) RefuseLoad("cannot open '" + path + "': " + std::strerror(errno));
        bool over = false;
        head = ReadUpTo(f, kHeadBytes, over);
    }
    if (head.empty()) RefuseLoad("'" + path + "' is empty");
    // The extension wins over the content, so a misnamed file goes to the reader its name asks
    // for; the words added after a failure then tell what it looks like.
    fmt = FormatByExtensionOrHead(path, head);
    if (!fmt || !fmt->loadFile) {
        const std::string ext = LowerExtension(path);
        RefuseLoad("'" + path + "' is not in a format this command reads: " +
                   (ext.empty() ? std::string("it has no extension") : "its extension is ." + ext) + " and it starts with " +
                   Seen(head) + "; the formats are " + KnownFormats());
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // When the header gives 1000 bytes, a file of 1049576 still passes and one byte more is
    // refused. If the result is 0 the length is not judged, and the reader states its own reason.
    const size_t useful = fmt->usefulLength ? fmt->usefulLength(head, ctx) : kMaxImageFile;
    if (size > kMaxImageFile)
        RefuseLoad("'" + path + "' is " + std::to_string(size) + " bytes, more than any image this library can hold");
    // Without a header (RAW) the reader checks the length itself.
    if (fmt->sniff && useful != 0 && useful < size && size - useful > kTrailingSlack)
        RefuseLoad("'" + path + "' is " + std::to_string(size) + " bytes, far more than the " + std::to_string(useful) + " of the " +
                   fmt->name + " image its start describes");
    int code = fmt->loadFile(img, path, ctx);
    if (code) {
        std::string words = LoadWords(fmt->loadCodes, code);
        // A file named for one format holding another says so.
        const Format *actual = Sniff(head);
        // Named only when the bytes point to another format; a broken file of the right format
        // keeps the reader's plain words.
        if (actual && actual != fmt) words += " (it starts like a " + actual->name + " file)";
        throw Failure(RefusalMessage("load", "'" + path + "': " + words, code));
    }
    ctx.formatLoaded = fmt->name;
}

void WriteAtomically(const std::string &path, const std::function<bool(const std::string &tmp)> &body) {
    OutputSet set;
    // Commit is reached only after Add has returned true. On false nothing is thrown, so a caller
    // that must know has to record the failure inside body.
    if (set.Add(path, body)) set.Commit();
}

// Builds the outputs function of a verb whose argument i is a file name. The index is captured by
// value because the function is called long after this one has returned.
std::function<std::vector<std::string>(const Context &, const Args &)> ArgumentOutput(size_t i) {
    return [i](const Context &, const Args &a) { return std::vector<std::string>{a.Str(i)}; };
}

// The option is looked up when the function is called, not when it is built, so ctx.options must
// hold the step's own options by then; CheckOutputs sees to that. Without the option the list is
// empty.
std::function<std::vector<std::string>(const Context &, const Args &)> OptionOutput(const std::string &option) {
    return [option](const Context &ctx, const Args &) {
        return ctx.HasOption(option) ? std::vector<std::string>{ctx.Option(option)} : std::vector<std::string>{};
    };
}

namespace {
// The writer for a path: by its extension, BMP when it has none. A known
// format the command cannot write, or an unknown extension, is refused
// rather than given bytes of another format under its name.
const Format *WriterFor(const std::string &path) {
    // "out" and "-" both get the BMP writer and "out.PGM" is looked up as "pgm". The BMP format
    // must itself be registered with a save function, or names without an extension are refused
    // too.
    const std::string ext = path == "-" ? "" : LowerExtension(path);
    const Format *fmt = ext.empty() ? FormatByExtension("bmp") : FormatByExtension(ext);
    if (!fmt || !fmt->save) {
        std::string known;
        for (const Format &f : FormatTable())
            if (f.save)
                for (const std::string &e : f.extensions) known += (known.empty() ? "." : ", .") + e;
        throw UsageError("cannot write '" + path + "': the command writes " + known + " files");
    }
    return fmt;
}
}  // namespace

void CheckWritable(const std::string &path) {
    // Called for its exception alone, so that a format that cannot be written is reported before
    // the target is looked at.
    WriterFor(path);
    const OutputTarget t = ResolveOutput(path);
    // Image bytes on a terminal help nobody and may upset it.
    if (t.kind == OutputTarget::descriptor && isatty(t.fd))
        throw Failure(std::string(ProgramName()) + ": cannot write " + OutputLabel(path) +
                      ": it is a terminal; redirect it or give -o FILE");
}

// Puts every image into one set and commits once at the end. A refusal on a later image throws
// before that Commit, so the earlier ones are not committed either.
void SaveImages(const std::vector<std::pair<CPictra *, std::string>> &images, Context &ctx) {
    OutputSet set;
    for (const auto &image : images) {
        const Format *fmt = WriterFor(image.second);
        // The lambda leaves the save function's code here, by reference, because Add can pass back
        // no more than a bool; the refusal below words that code.
        int code = 0;
        const bool written = set.Add(image.second, [&](const std::string &path) {
            code = fmt->save(*image.first, path, ctx);
            return code == 0;
        });
        if (!written)
            throw Failure(RefusalMessage("save", "'" + image.second + "': " + CodeWords(fmt->saveCodes, code), code));
    }
    set.Commit();
}

void SaveImage(CPictra &img, const std::string &path, Context &ctx) { SaveImages({{&img, path}}, ctx); }

// ---- verbs' arguments and names ------------------------------------------------------
const char *const kFewerLevels =
    " (an 8-bit image with fewer palette entries, such as a PGM of maxval below 255, is refused too)";

// Derives the allowed counts from the synopsis, so its layout is a rule for whoever writes one:
// words are split at spaces and alternatives at '|', even inside brackets. "X Y [W H] | FILE" has
// two needed words and a group of two, giving 2 or 4, and the alternative adds 1, so the result is
// 1, 2, 4.
std::vector<int> ArgumentCounts(const Verb &v) {
    std::set<int> counts;
    std::stringstream alternatives(v.synopsis);
    std::string alt;
    while (std::getline(alternatives, alt, '|')) {
        // Words outside brackets are needed; each bracket group may be left
        // out, and one that starts with "--" is an option, no argument.
        std::vector<int> groups;
        int needed = 0, inGroup = 0;
        bool open = false, option = false;
        std::stringstream words(alt);
        std::string w;
        while (words >> w) {
            const bool starts = w.front() == '[', ends = w.back() == ']';
            // Opening a group restarts its count, and the word that opens it is counted in it as
            // well. A word such as "[N]" opens and closes within one pass and makes a group of
            // one.
            if (starts) open = true, inGroup = 0, option = w.compare(0, 3, "[--") == 0;
            (open ? inGroup : needed)++;
            if (ends && open) {
                open = false;
                if (!option) groups.push_back(inGroup);
            }
        }
        // Builds the sums of every choice of groups. With one needed word and groups of 1 and 2
        // the set grows from {1} to {1, 2} and then to {1, 2, 3, 4}.
        std::set<int> sums = {needed};
        for (int g : groups) {
            std::set<int> more = sums;
            for (int n : sums) more.insert(n + g);
            sums = more;
        }
        counts.insert(sums.begin(), sums.end());
    }
    // An empty synopsis gives getline no alternative to read, and that means a verb without
    // arguments.
    if (counts.empty()) counts.insert(0);
    return std::vector<int>(counts.begin(), counts.end());
}

std::string ArgumentCountWords(const Verb &v) {
    std::vector<int> c = ArgumentCounts(v);
    if (c.size() == 1 && c[0] == 0) return v.name + " takes no arguments";
    std::string o;
    // The counts are ascending and distinct, so they have no gaps exactly when last less first is
    // the size less one. 1, 2, 3 becomes "1 to 3", while 1, 2, 4 becomes "1, 2 or 4"; a pair is
    // joined by "or" even when adjacent.
    bool run = c.size() > 2 && c.back() - c.front() == static_cast<int>(c.size()) - 1;
    if (run) {
        o = std::to_string(c.front()) + " to " + std::to_string(c.back());
    } else {
        for (size_t i = 0; i < c.size(); ++i)
            o += (i == 0 ? "" : i + 1 == c.size() ? " or " : ", ") + std::to_string(c[i]);
    }
    return v.name + " takes " + o + " argument" + (c.size() == 1 && c[0] == 1 ? "" : "s");
}

namespace {
// Edits from a to b: insertions, deletions, changes and swaps of two
// neighbours, each counted once.
size_t Distance(const std::string &a, const std::string &b) {
    // d[i][j] holds the cost of turning the first i characters of a into the first j of b. The
    // extra row and column stand for empty beginnings, which cost one edit per character.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Compares the last two characters crosswise. "ngeative" against "negative" costs 1
            // through this line, where two changes would make it 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}
}  // namespace

std::string Suggestion(const std::string &word) {
    // The distance table grows with both lengths, so a very long token, surely no slip of a name,
    // is not compared at all.
    if (word.size() > 64) return "";
    std::string best;
    // Starts one above the greatest distance accepted, as consider asks for strictly less. A third
    // of the length is tolerated, between 1 and 3: four letters allow 1 edit, eight allow 2, nine
    // or more allow 3.
    size_t bestDistance = std::max<size_t>(1, std::min<size_t>(3, word.size() / 3)) + 1;
    auto consider = [&](const std::string &name) {
        const size_t d = Distance(word, name);
        // On a tie the earlier name stays, so verbs come before commands and, within each table,
        // the alphabetical order decides.
        if (d < bestDistance) bestDistance = d, best = name;
    };
    for (auto &v : VerbTable()) consider(v.first);
    for (auto &c : CommandTable()) consider(c.first);
    return best.empty() ? "" : "; did you mean '" + best + "'?";
}

// ---- help ------------------------------------------------------------------------------
namespace {
void PrintVerbHelp(std::ostream &o, const Verb &v) {
    o << "pictra INPUT " << v.name << (v.synopsis.empty() ? "" : " " + v.synopsis) << "\n";
    o << "  " << v.help << "\n";
    for (auto &opt : v.options) o << "  " << opt.first << (opt.second ? " VALUE" : "") << "\n";
    // Made from the same records that word an actual refusal, so the help and the error message
    // agree.
    const std::vector<std::pair<int, std::string>> codes = CodeList(v.codes);
    if (!codes.empty()) {
        o << "  Refusals (exit status 2)" << (v.codes.member.empty() ? "" : ", the result codes of " + v.codes.member) << ":\n";
        for (auto &c : codes) o << "    code " << c.first << ": " << c.second << "\n";
    }
}

void PrintUsage(std::ostream &o) {
    o << "usage: pictra INPUT [VERB ARGS...]... [-o OUTPUT]\n"
         "       pictra COMMAND ARGS...\n"
         "       pictra VERB --help | pictra help VERB\n\n"
         "Reads INPUT (BMP and the other formats below, '-' for standard input), runs the verbs\n"
         "in order on the image, and writes the result to OUTPUT when -o is given (format by\n"
         "extension, BMP otherwise; '-' for standard output). Verbs are the library's member\n"
         "functions in kebab case, with their arguments in the member's order; records are\n"
         "comma lists (1,0,0,0). A refusal prints the reason and exits with status 2, a usage\n"
         "error with 1; no output is written then.\n\n";
    o << "Commands:\n";
    for (auto &c : CommandTable()) o << "  " << c.first << (c.second.synopsis.empty() ? "" : " " + c.second.synopsis) << "\n      " << c.second.help << "\n";
    o << "\nGlobal options:\n";
    for (auto &g : GlobalTable()) o << "  " << g.first << (g.second.takesValue ? " VALUE" : "") << "\n      " << g.second.help << "\n";
    // Regroups the verbs by family just for printing. Both maps are ordered, so families and the
    // verbs within them come out sorted by name.
    std::map<std::string, std::vector<const Verb *>> families;
    for (auto &v : VerbTable()) families[v.second.family].push_back(&v.second);
    o << "\nVerbs:\n";
    for (auto &f : families) {
        o << "  " << f.first << ":\n";
        for (const Verb *v : f.second) o << "    " << v->name << (v->synopsis.empty() ? "" : " " + v->synopsis) << "\n";
    }
    o << "\nFormats:";
    for (const Format &f : FormatTable()) {
        o << " " << f.name << " (";
        for (size_t i = 0; i < f.extensions.size(); ++i) o << (i ? ", " : "") << "." << f.extensions[i];
        o << (f.save ? "; read and write)" : "; read)");
    }
    o << "\n";
}

// Escapes text for roff: "-o" becomes "\-o", so the dash is printed as a plain minus sign. A dot
// or apostrophe at the start of a line would be read as a request, so the zero-width \& goes
// before it.
std::string Roff(const std::string &s) {
    std::string o;
    for (char c : s) {
        if (c == '\\') o += "\\e";
        else if (c == '-') o += "\\-";
        else o += c;
    }
    if (!o.empty() && (o[0] == '.' || o[0] == '\'')) o = "\\&" + o;
    return o;
}

// The manual page, made from the same tables as --help so that it never
// falls behind.
void PrintMan(std::ostream &o) {
    // Commands, options, verbs and codes below come from the tables, but the prose between them is
    // fixed text. A change to a size limit, an exit status or the way outputs are replaced has to
    // be carried over here by hand.
    o << ".TH PICTRA 1 \"\" \"pictra " << PICTRA_VERSION_STRING << "\" \"User Commands\"\n"
      << ".SH NAME\npictra \\- image processing on BMP, RAW and PGM files\n"
      << ".SH SYNOPSIS\n.B pictra\n.I INPUT\n[\\fIVERB\\fR \\fIARGS\\fR...]... [\\fB\\-o\\fR \\fIOUTPUT\\fR]\n.br\n"
      << ".B pictra\n.I COMMAND\n.IR ARGS ...\n"
      << ".SH DESCRIPTION\nReads INPUT ('\\-' for standard input), runs the verbs in order on the image, and writes the "
         "result to OUTPUT when \\fB\\-o\\fR is given (format by extension, BMP otherwise; '\\-' for standard output). "
         "Verbs are the library's member functions in kebab case with their arguments in the member's order; records are comma "
         "lists such as 1,0,0,0.\n"
      << ".SH OUTPUT FILES\n"
         "A name that cannot be written (a read\\-only file, a folder, a block device, a name in a missing folder, a closed "
         "standard output) is refused before any work is done. A regular file is replaced atomically: the bytes go to a "
         "temporary file in the same folder, which is synced and renamed over the name, keeping the old file's mode and, where "
         "allowed, its owner; a new file gets 0666 less the umask. The name gets a new inode, so other hard links keep the old "
         "content (a note says so). A symbolic link is followed and its target replaced; a dangling link's target is created. "
         "Standard output, FIFOs and character devices are written directly from memory, every write checked. The three "
         "outputs of \\fBsplit\\-rgb\\fR are written all or none, and none may be the input file. Temporary files are "
         "removed on SIGINT, SIGTERM, SIGHUP and SIGQUIT; a closed pipe or full disk on standard output ends with "
         "\\(lqpictra: cannot write standard output\\(rq and status 2.\n"
      << ".SH COMMANDS\n";
    for (auto &c : CommandTable()) o << ".TP\n.B " << Roff(c.first) << " " << Roff(c.second.synopsis) << "\n" << Roff(c.second.help) << "\n";
    o << ".SH OPTIONS\n";
    for (auto &g : GlobalTable()) o << ".TP\n.B " << Roff(g.first) << (g.second.takesValue ? " \\fIVALUE\\fR" : "") << "\n" << Roff(g.second.help) << "\n";
    std::map<std::string, std::vector<const Verb *>> families;
    for (auto &v : VerbTable()) families[v.second.family].push_back(&v.second);
    o << ".SH VERBS\n";
    for (auto &f : families) {
        o << ".SS " << Roff(f.first) << "\n";
        for (const Verb *v : f.second) {
            o << ".TP\n.B " << Roff(v->name) << (v->synopsis.empty() ? "" : " " + Roff(v->synopsis)) << "\n" << Roff(v->help) << "\n";
            // Each code goes through to_string and Roff so that the sign of a negative one is
            // escaped like other dashes.
            for (auto &c : CodeList(v->codes)) o << ".br\ncode " << Roff(std::to_string(c.first)) << ": " << Roff(c.second) << "\n";
        }
    }
    o << ".SH INPUT LIMITS\nStandard input and pipes are read no further than the image their header describes (RAW: one of "
         "the seven sizes, or \\fB\\-\\-size\\fR), and never past the largest image the library holds; a file far larger "
         "than the image of its header is refused. Kernel, element and palette files are read up to 1 MB of text, kernels "
         "and elements up to 262144 cells. \\fBhoover\\fR prints an estimate of its time on standard error first when it "
         "would take over a minute.\n"
      << ".SH EXIT STATUS\n0 when everything was done; 1 for a usage error; 2 when an operation refused (the message names "
         "the check that failed and its result code) or a file could not be read or written. \\fBinfo\\fR reports every "
         "file and exits with 2 when any could not be read. \\fBbatch\\fR exits with 2 without touching a file when its "
         "results clash (a result that is an input, two inputs with one result, a file given twice), with 0 only when "
         "every file succeeded, and with 1 for a usage error.\n"
      << ".SH EXAMPLES\n.nf\npictra sample \\-o card.bmp\npictra card.bmp color\\-to\\-gray 0 change\\-color\\-depth 2 "
         "filters 20 1 \\-o smooth.bmp\npictra info \\-\\-json smooth.bmp\npictra batch \\-\\-jobs 4 \\-\\-out out negative \\-\\- *.bmp\n"
         "pictra batch \\-\\-unique \\-\\-out flat negative \\-\\- a/*.bmp b/*.bmp\n"
         "pictra demo gallery\n.fi\n";
}

bool IsGlobalOption(const std::string &t) { return GlobalTable().count(t) != 0; }

// A number or a record rather than a verb's name.
bool LooksLikeArgument(const std::string &t) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // A sign or dot counts only with a digit right after it: "-5", ".5" and "1,0,0,0" are
    // arguments, "-o" and "-.5" are not. ParsePipeline uses this to choose between two error
    // messages, so a wrong guess does not change what is accepted.
    return !t.empty() && (digit(t[0]) || (t.size() > 1 && (t[0] == '-' || t[0] == '+' || t[0] == '.') && digit(t[1])));
}
void TakeGlobal(Context &ctx, const std::vector<std::string> &tok, size_t &i);

// Writes takesValue only when the option is found; the caller gives it a value beforehand.
bool VerbTakesOption(const Verb &v, const std::string &t, bool &takesValue) {
    for (auto &o : v.options)
        if (o.first == t) {
            takesValue = o.second;
            return true;
        }
    return false;
}

}  // namespace

// Leaves i on the last token it used, not on the next one, so the ++i of a caller's loop moves on
// correctly. With "-o out.bmp" starting at 3 it returns with i at 4.
bool TakeGlobalOption(Context &ctx, const std::vector<std::string> &tok, size_t &i) {
    if (!IsGlobalOption(tok[i])) return false;
    TakeGlobal(ctx, tok, i);
    return true;
}

namespace {
void TakeGlobal(Context &ctx, const std::vector<std::string> &tok, size_t &i) {
    const std::string &name = tok[i];
    // operator[] would add an entry for an unknown name, so callers make sure first that the token
    // is a global option.
    const GlobalOption &g = GlobalTable()[name];
    std::string value;
    if (g.takesValue) {
        if (i + 1 >= tok.size()) throw UsageError(name + " needs a value");
        // The next token is taken whatever it looks like, so "-o --json" names a file "--json".
        value = tok[++i];
    }
    if (name == "-o") {
        ctx.outputPath = value;
    } else if (name == "--seed") {
        errno = 0;
        char *end = nullptr;
        unsigned long v = std::strtoul(value.c_str(), &end, 10);
        // strtoul accepts "-1" and returns it wrapped round to a huge value, so the sign is tested
        // apart. The greatest seed is 4294967295, which still fits the cast where unsigned has 32
        // bits.
        if (value.empty() || *end || errno == ERANGE || v > 0xFFFFFFFFul || value[0] == '-')
            throw UsageError("--seed needs a non-negative integer");
        ctx.seed = static_cast<unsigned>(v);
    } else if (name == "--json") {
        ctx.jsonOutput = true;
    } else if (name == "--threads") {
        char *end = nullptr;
        // errno is not needed here: a number too long for the type comes back as the largest long,
        // which the limit of 1024 refuses.
        const long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || n < 0 || n > 1024) throw UsageError("--threads needs a number 0..1024 (0: every core)");
        // Takes effect while the tokens are still being parsed, and so already holds when the
        // image is loaded.
        PictraSetThreadCount(static_cast<int>(n));
    }
    ctx.globals[name] = value;
}

// Every name the command line writes, checked before the input is read: the
// verbs' own outputs, then -o unless a verb takes its names.
void CheckOutputs(const std::vector<Step> &steps, Context &ctx, const std::string &input) {
    bool outputTaken = false;
    for (const Step &s : steps) {
        if (!s.verb->outputs) continue;
        // The outputs functions see the same options here as the verb will see when it runs. They
        // are cleared after the loop so that the last step's do not linger.
        ctx.options = s.options;
        const std::vector<std::string> names = s.verb->outputs(ctx, Args(s.verb->name, s.args));
        const std::string who = std::string(ProgramName()) + ": " + s.verb->name + ": ";
        std::vector<OutputTarget> targets;
        for (const std::string &n : names) {
            if (s.verb->takesOutputOption) {
                // The test for a writable image format applies to verbs that take the names of -o.
                // Other outputs need not be images and are only resolved as targets.
                CheckWritable(n);
                // -o alone may replace the input (it is read whole first); a verb
                // writing several files from it is far more likely a slip.
                if (IsSameFile(n, input)) throw Failure(who + "'" + n + "' is the input file; give the outputs other names");
            }
            OutputTarget t = ResolveOutput(n);
            // Compares resolved targets rather than strings, against the names already seen in
            // this step. The list starts anew with the next step.
            for (const OutputTarget &o : targets)
                if (SameTarget(o, t)) throw Failure(who + "'" + o.name + "' and '" + n + "' are the same file");
            targets.push_back(t);
        }
        outputTaken = outputTaken || s.verb->takesOutputOption;
    }
    ctx.options.clear();
    if (!ctx.outputPath.empty() && !outputTaken) CheckWritable(ctx.outputPath);
}

}  // namespace

// The first token that is no global option is the input, and what follows is verbs with their
// arguments. Global options may stand between them. Nothing is loaded here, and a caller must look
// at helpShown before running the result.
Pipeline ParsePipeline(const std::vector<std::string> &tok, Context &ctx, std::ostream &out) {
    ctx.out = &out;
    Pipeline p;
    std::vector<Step> &steps = p.steps;
    std::string &input = p.input;
    for (size_t i = 0; i < tok.size(); ++i) {
        const std::string &t = tok[i];
        if (IsGlobalOption(t)) {
            TakeGlobal(ctx, tok, i);
            continue;
        }
        if (input.empty()) {
            struct stat st;
            // This look at the disk serves better messages only. A missing file that resembles no
            // known name is accepted here and refused by LoadImage, while an existing file may
            // well be named like a verb.
            const bool missing = t != "-" && stat(t.c_str(), &st) != 0;
            if (missing && FindVerb(t))
                throw UsageError("no input file: '" + t + "' is a verb; the input comes first (pictra INPUT " + t + " ...)");
            // A mistyped command rather than a missing file.
            if (missing && t.find_first_of("./") == std::string::npos && !Suggestion(t).empty())
                throw UsageError("no file or command '" + t + "'" + Suggestion(t));
            input = t;
            continue;
        }
        const Verb *v = FindVerb(t);
        if (!v) {
            // Numbers after a verb that has all it takes are one too many for it.
            if (!steps.empty() && LooksLikeArgument(t)) {
                const Verb &last = *steps.back().verb;
                size_t got = steps.back().args.size();
                // Counts on to the next verb or global option so that the message gives the true
                // total: a verb for two arguments followed by 1 2 3 4 has two stored, finds two
                // more and reports 4.
                for (size_t j = i; j < tok.size() && !FindVerb(tok[j]) && !IsGlobalOption(tok[j]); ++j) ++got;
                throw UsageError(ArgumentCountWords(last) + ", got " + std::to_string(got) +
                                 (last.synopsis.empty() ? "" : " (" + last.synopsis + ")"));
            }
            throw UsageError("unknown verb '" + t + "'" + Suggestion(t) + " (pictra --help lists them)");
        }
        Step s{v, {}, {}};
        // Looks one token ahead and advances i only when it takes the token, so a token that ends
        // the arguments is left for the outer loop.
        while (i + 1 < tok.size()) {
            const std::string &n = tok[i + 1];
            bool takesValue = false;
            // Asked before --help and the global options, so within its own arguments a verb's
            // option wins over a global one of the same name.
            if (VerbTakesOption(*v, n, takesValue)) {
                ++i;
                std::string value;
                if (takesValue) {
                    if (i + 1 >= tok.size()) throw UsageError(v->name + ": " + n + " needs a value");
                    value = tok[++i];
                }
                // An option given twice keeps its last value; one without a value is stored with
                // an empty string, so its presence is what counts.
                s.options[n] = value;
                continue;
            }
            // Ends the parsing at once. The steps are then incomplete and the outputs unchecked,
            // which helpShown tells the caller.
            if (n == "--help") {
                PrintVerbHelp(out, *v);
                p.helpShown = true;
                return p;
            }
            if (IsGlobalOption(n)) break;
            if (static_cast<int>(s.args.size()) >= v->maxArgs) break;
            // A verb's name ends the arguments only once the minimum is there. Before that it is
            // taken as an argument, so a needed file name may be the same as a verb.
            if (FindVerb(n) && static_cast<int>(s.args.size()) >= v->minArgs) break;
            s.args.push_back(n);
            ++i;
        }
        if (static_cast<int>(s.args.size()) < v->minArgs)
            throw UsageError(v->name + ": needs " + (v->minArgs == v->maxArgs ? "" : "at least ") + std::to_string(v->minArgs) +
                             " argument" + (v->minArgs == 1 ? "" : "s") + (v->synopsis.empty() ? "" : " (" + v->synopsis + ")"));
        const std::vector<int> counts = ArgumentCounts(*v);
        // Catches the gaps that minArgs and maxArgs leave: with a synopsis that allows 2 or 4,
        // three arguments pass both limits and are refused here.
        if (std::find(counts.begin(), counts.end(), static_cast<int>(s.args.size())) == counts.end())
            throw UsageError(ArgumentCountWords(*v) + ", got " + std::to_string(s.args.size()) +
                             (v->synopsis.empty() ? "" : " (" + v->synopsis + ")"));
        steps.push_back(std::move(s));
    }
    if (input.empty()) throw UsageError("no input file (pictra --help)");
    // Must wait for the last token, since -o may come after the verbs and each step's options have
    // to be complete.
    CheckOutputs(p.steps, ctx, p.input);
    return p;
}

// Returns 2 itself when a verb refuses, but failures in loading and saving leave as exceptions, so
// a caller has to deal with both.
int RunParsedPipeline(const Pipeline &p, Context &ctx, std::ostream &err) {
    CPictra img;
    ctx.inputPath = p.input;
    LoadImage(img, p.input, ctx);
    for (const Step &s : p.steps) {
        // Replaces the options of the step before, so a verb sees just those written after its own
        // name.
        ctx.options = s.options;
        Args a(s.verb->name, s.args);
        // Cleared before each verb so that the question after a refusal concerns this verb and not
        // an earlier one.
        PictraClearOutOfMemory();
        int code = s.verb->run(ctx, img, a);
        if (code) {
            // A refusal for want of memory shares its code with another cause: name the real one.
            const std::string why = PictraOutOfMemory() ? "out of memory" : CodeWords(s.verb->codes, code);
            err << RefusalMessage(s.verb->name, why, code) << "\n";
            return 2;
        }
    }
    // Reached only when every verb has returned 0. A verb that wrote the names of -o itself marks
    // ctx.wroteOutputs, which keeps the image from being saved over them; without -o the final
    // image is dropped.
    if (!ctx.outputPath.empty() && !ctx.wroteOutputs) SaveImage(img, ctx.outputPath, ctx);
    return 0;
}

int RunPipeline(const std::vector<std::string> &tok, Context &ctx, std::ostream &out, std::ostream &err) {
    const Pipeline p = ParsePipeline(tok, ctx, out);
    return p.helpShown ? 0 : RunParsedPipeline(p, ctx, err);
}

namespace {
// Takes the tokens by value because "help VERB" rewrites them and a leading --threads is cut off.
// Every exception derived from std::exception ends here as a message and a status.
int Run(std::vector<std::string> tok) {
    try {
        if (tok.empty() || tok[0] == "--help" || tok[0] == "-h") {
            // Asked for, the usage is a result on standard output with status 0; with no arguments
            // it is an error on standard error with status 1.
            PrintUsage(tok.empty() ? std::cerr : std::cout);
            return tok.empty() ? 1 : 0;
        }
        if (tok[0] == "--man") {
            PrintMan(std::cout);
            return 0;
        }
        if (tok[0] == "--list-verbs") {  // for shell completion
            for (auto &c : CommandTable()) std::cout << c.first << "\n";
            for (auto &v : VerbTable()) std::cout << v.first << "\n";
            return 0;
        }
        if (tok[0] == "--version") {
            std::cout << "pictra " << PICTRA_VERSION_STRING << "\n";
            return 0;
        }
        if (tok[0] == "help") {
            if (tok.size() < 2) {
                PrintUsage(std::cout);
                return 0;
            }
            if (!FindVerb(tok[1]) && !CommandTable().count(tok[1]))
                throw UsageError("unknown verb '" + tok[1] + "'" + Suggestion(tok[1]) + " (pictra --help lists them)");
            // Recasts "help VERB" as "VERB --help", so the block below answers both forms. The
            // list copies tok[1] before tok is overwritten.
            tok = {tok[1], "--help"};
        }
        if (tok.size() >= 2 && tok[1] == "--help") {
            // Verbs are looked up first, so a verb hides the help of a command with the same name.
            if (const Verb *v = FindVerb(tok[0])) {
                PrintVerbHelp(std::cout, *v);
                return 0;
            }
            auto c = CommandTable().find(tok[0]);
            if (c != CommandTable().end()) {
                std::cout << "pictra " << c->first << " " << c->second.synopsis << "\n  " << c->second.help << "\n";
                return 0;
            }
            // "INPUT --help" asks about the command as a whole.
            struct stat st;
            if (stat(tok[0].c_str(), &st) == 0 || tok[0] == "-") {
                PrintUsage(std::cout);
                return 0;
            }
            throw UsageError("unknown verb '" + tok[0] + "'" + Suggestion(tok[0]) + " (pictra --help lists them)");
        }
        // Before a command (pictra --threads 4 batch ...), as before a verb.
        if (tok.size() > 2 && tok[0] == "--threads" && CommandTable().count(tok[2])) {
            // This context can be thrown away, as the thread count goes straight to the library.
            // With "--threads 4 batch" the first two tokens are then removed and "batch" leads.
            Context global;
            size_t i = 0;
            TakeGlobal(global, tok, i);
            tok.erase(tok.begin(), tok.begin() + 2);
        }
        // Commands come before files: an input named like a command has to be written with a path,
        // such as "./batch".
        auto c = CommandTable().find(tok[0]);
        if (c != CommandTable().end()) return c->second.run(std::vector<std::string>(tok.begin() + 1, tok.end()));
        Context ctx;
        return RunPipeline(tok, ctx, std::cout, std::cerr);
    } catch (const UsageError &e) {
        // UsageError texts come without the program's name and get it here, whereas Failure texts
        // already carry it and are printed as they are. Both handlers must stand before the one
        // for std::exception, which would otherwise take whatever derives from it.
        std::cerr << ProgramName() << ": " << e.what() << "\n";
        return 1;
    } catch (const Failure &e) {
        std::cerr << e.what() << "\n";
        return 2;
    } catch (const CFileException &e) {
        std::cerr << ProgramName() << ": " << e.what() << "\n";
        return 2;
    } catch (const std::bad_alloc &) {
        std::cerr << ProgramName() << ": out of memory\n";
        return 2;
    } catch (const std::exception &e) {
        // Unwinding removes the temporaries that terminate() would leave.
        std::cerr << ProgramName() << ": " << e.what() << "\n";
        return 2;
    }
}
}  // namespace

int Main(int argc, char **argv) {
    // Has to come before Run, which may write outputs; FinishOutputs is then handed Run's status
    // and has the last word on what the process returns.
    PrepareOutputs();
    PictraSetThreadCount(0);  // every core unless --threads says otherwise
    return FinishOutputs(Run(std::vector<std::string>(argv + 1, argv + argc)));
}

}  // namespace cli

#ifndef PICTRA_NO_MAIN  // the playground links the verbs without the program
int main(int argc, char **argv) { return cli::Main(argc, argv); }
#endif
