// The playground's entry points: the library and the command's verb table in
// WebAssembly. A verb runs through the command's own pipeline on an in-memory
// file system, so a step in the page gives the bytes `pictra` gives.
#include "Cli.h"

#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const kDir = "/pg";
const char *const kStepOut = "/pg/.step-out.bmp";

// Snapshots of the picture: [0] as loaded, [k] after step k. A dropped
// snapshot (to bound memory) is null and is remade by replaying the steps.
std::vector<std::unique_ptr<CPictra>> g_history;
std::string g_name = "picture";  // file name of the picture, without folder
std::string g_message;           // the last refusal or usage error, as the command prints it
std::string g_output;            // what the last verb printed
std::string g_json;
int g_status = 0;                // as the command's exit status: 0, 1 usage, 2 refusal
int g_code = 0;                  // the library's result code of a refusal, else 0
std::vector<unsigned char> g_rgba;
std::vector<unsigned char> g_bmp;
std::vector<int> g_histogram;

// Snapshots beyond this many bytes are dropped, oldest first.
size_t g_historyBudget = 512u << 20;

CPictra *Current() {
    for (size_t k = g_history.size(); k-- > 0;)
        if (g_history[k]) return g_history[k].get();
    return nullptr;
}

size_t Bytes(CPictra &img) { return static_cast<size_t>(img.fnPIC_GetDIBSize()); }

void TrimHistory() {
    size_t total = 0;
    for (auto &h : g_history)
        if (h) total += Bytes(*h);
    // The first and the last are kept whatever they cost.
    for (size_t k = 1; k + 1 < g_history.size() && total > g_historyBudget; ++k)
        if (g_history[k]) {
            total -= Bytes(*g_history[k]);
            g_history[k].reset();
        }
}

// The verbs' file arguments are plain names, as on the command line: they
// resolve in the folder that holds the picture and the handed-over files.
void EnsureDir() {
    mkdir(kDir, 0777);
    if (chdir(kDir) != 0) std::perror(kDir);
}

std::string PathFor(const std::string &name) {
    std::string base = name;
    size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") base = "picture";
    return std::string(kDir) + "/" + base;
}

void Clear() {
    g_message.clear();
    g_output.clear();
    g_status = 0;
    g_code = 0;
}

// What the page shows of an outcome: the command's status and words, and
// the code of a refusal.
int Take(const cli::Outcome &o) {
    g_status = o.ExitStatus();
    g_message = o.Message();
    g_code = o.code;
    return g_status;
}

// Runs body as the command's Main would, its throws taken as the outcome.
template <class F>
int Guarded(F body) {
    return Take(cli::Attempt([&] { body(); }));
}

bool WriteFile(const std::string &path, const unsigned char *bytes, size_t length) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes), static_cast<std::streamsize>(length));
    return static_cast<bool>(f);
}

void Replace(CPictra &&img) {
    g_history.clear();
    g_history.push_back(std::make_unique<CPictra>(std::move(img)));
}

unsigned char *Publish(std::vector<unsigned char> &buf) { return buf.empty() ? nullptr : buf.data(); }

// For the entry points that give a buffer: no exception may leave the
// module (it would end it), so memory that cannot be had gives fallback.
template <class F, class R>
R Nothrow(F body, R fallback) {
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

// The picture as RGBA, top row first (see pg_rgba).
unsigned char *Rgba() {
    CPictra *img = Current();
    std::vector<unsigned char>().swap(g_rgba);
    if (!img || !img->m_pBIH) return nullptr;
    const int w = img->fnPIC_GetColumns(), h = img->fnPIC_GetRows(), bits = img->fnPIC_GetColorDepth();
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return nullptr;
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 > (uint64_t{1} << 30)) return nullptr;
    CPictra::Punteros p = img->fnPIC_GetPointers();
    const int entries = img->fnPIC_GetPaletteSize() / 4;  // -1 / 4 is 0 for 24 bits
    const size_t stride = static_cast<size_t>(PictraRowBytes(w, bits));
    g_rgba.assign(static_cast<size_t>(w) * h * 4, 255);
    for (int y = 0; y < h; ++y) {
        const unsigned char *row = p.pBits + static_cast<size_t>(h - 1 - y) * stride;
        unsigned char *dst = g_rgba.data() + static_cast<size_t>(y) * w * 4;
        for (int x = 0; x < w; ++x, dst += 4) {
            if (bits == 24) {
                dst[0] = row[3 * x + 2];
                dst[1] = row[3 * x + 1];
                dst[2] = row[3 * x];
                continue;
            }
            int index;
            if (bits == 8)
                index = row[x];
            else if (bits == 4)
                index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
            else
                index = (row[x / 8] >> (7 - x % 8)) & 1;
            // An index beyond a short palette reads as black, as the library reads it.
            const RGBQUAD c = index < entries ? p.pPalette[index] : RGBQUAD{0, 0, 0, 0};
            dst[0] = c.rgbRed;
            dst[1] = c.rgbGreen;
            dst[2] = c.rgbBlue;
        }
    }
    return Publish(g_rgba);
}

// The file a step reads: the picture's name as a BMP, whatever it was read
// from, so that the command takes it by its extension.
std::string StepInput() {
    std::string stem = g_name;
    size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0) stem = stem.substr(0, dot);
    return PathFor(stem + ".bmp");
}

}  // namespace

extern "C" {

// Drops every picture and buffer: the memory goes back to the allocator.
EMSCRIPTEN_KEEPALIVE void pg_free() {
    g_history.clear();
    if (DIR *d = opendir(kDir)) {  // files handed over for the verbs
        std::vector<std::string> names;
        while (dirent *e = readdir(d))
            if (e->d_type == DT_REG) names.push_back(std::string(kDir) + "/" + e->d_name);
        closedir(d);
        for (const std::string &n : names) unlink(n.c_str());
    }
    std::vector<unsigned char>().swap(g_rgba);
    std::vector<unsigned char>().swap(g_bmp);
    std::vector<int>().swap(g_histogram);
    std::string().swap(g_output);
}

// Takes the bytes of a file under its name; the command's format table picks
// the reader by extension, or by the first bytes when the name has none.
// size is "WxH" for a RAW file of another size, or empty.
EMSCRIPTEN_KEEPALIVE int pg_load(const unsigned char *bytes, int length, const char *name, const char *size) {
    Clear();
    EnsureDir();
    return Guarded([&] {
        const std::string path = PathFor(name ? name : "");
        if (length < 0 || !WriteFile(path, bytes, static_cast<size_t>(length)))
            throw cli::Failure(cli::Failed("load", "cannot hold the file in memory"));
        cli::Context ctx;
        if (size && *size) ctx.globals["--size"] = size;
        CPictra img;
        ctx.inputPath = path;
        try {
            cli::LoadImage(img, path, ctx);
        } catch (...) {
            unlink(path.c_str());
            throw;
        }
        unlink(path.c_str());
        pg_free();
        g_name = path.substr(std::strlen(kDir) + 1);
        Replace(std::move(img));
        return 0;
    });
}

// Pixels from a canvas, top row first, four bytes R, G, B, A each (alpha is
// dropped): an 8-bit grey image when every pixel has R = G = B, else 24 bits.
EMSCRIPTEN_KEEPALIVE int pg_load_rgba(const unsigned char *rgba, int width, int height, const char *name) {
    Clear();
    return Guarded([&] {
        if (width < 1 || height < 1 || !rgba) throw cli::Failure(cli::Refused("load", "the picture is empty"));
        if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 > (uint64_t{1} << 30)) throw std::bad_alloc();
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        bool grey = true;
        for (size_t i = 0; i < count && grey; ++i) {
            const unsigned char *p = rgba + 4 * i;
            grey = p[0] == p[1] && p[1] == p[2];
        }
        const int bits = grey ? 8 : 24;
        const size_t stride = static_cast<size_t>(PictraRowBytes(width, bits));
        std::vector<unsigned char> rows(stride * static_cast<size_t>(height), 0);
        for (int y = 0; y < height; ++y) {
            const unsigned char *src = rgba + static_cast<size_t>(height - 1 - y) * width * 4;  // rows are stored bottom-up
            unsigned char *dst = rows.data() + static_cast<size_t>(y) * stride;
            for (int x = 0; x < width; ++x, src += 4) {
                if (grey) {
                    dst[x] = src[0];
                } else {
                    dst[3 * x] = src[2];
                    dst[3 * x + 1] = src[1];
                    dst[3 * x + 2] = src[0];
                }
            }
        }
        RGBQUAD ramp[256];
        for (int i = 0; i < 256; ++i) ramp[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
        CPictra img(rows.data(), grey ? ramp : nullptr, width, height, bits);
        if (!img.m_pBIH) throw std::bad_alloc();
        pg_free();
        g_name = PathFor(name ? name : "").substr(std::strlen(kDir) + 1);
        img.fnPIC_SetFileName(CString(g_name.c_str()));
        Replace(std::move(img));
        return 0;
    });
}

// The command's built-in test card.
EMSCRIPTEN_KEEPALIVE int pg_sample() {
    Clear();
    return Guarded([&] {
        CPictra img = cli::MakeSample();
        pg_free();
        g_name = "card.bmp";
        Replace(std::move(img));
        return 0;
    });
}

// Writes a file the next verbs can name (a second picture for arithmetic, a
// kernel, a palette). Returns 0, or 2 when it cannot.
EMSCRIPTEN_KEEPALIVE int pg_put_file(const char *name, const unsigned char *bytes, int length) {
    EnsureDir();
    return length >= 0 && WriteFile(PathFor(name ? name : ""), bytes, static_cast<size_t>(length)) ? 0 : 2;
}

// Writes the current picture as a BMP file the next verbs can name.
EMSCRIPTEN_KEEPALIVE int pg_put_current(const char *name) {
    CPictra *img = Current();
    EnsureDir();
    return Nothrow([&] { return img && img->fnPIC_SaveBMP(CString(PathFor(name ? name : "").c_str())) == 0 ? 0 : 2; }, 2);
}

// Runs one step on the current picture: tokens are the verb and its
// arguments and options, one a line, as they follow the input on the
// command line. Returns the command's exit status (0, 1 usage, 2 refusal);
// a refusal changes nothing.
EMSCRIPTEN_KEEPALIVE int pg_run(const char *tokens) {
    Clear();
    CPictra *img = Current();
    if (!img) return Take(cli::Usage("no picture loaded"));
    EnsureDir();
    return Guarded([&] {
        std::vector<std::string> tok{StepInput()};
        std::stringstream ss(tokens ? tokens : "");
        for (std::string t; std::getline(ss, t, '\n');) tok.push_back(t);
        tok.push_back("-o");
        tok.push_back(kStepOut);
        const std::string in = tok[0];
        int code = img->fnPIC_SaveBMP(CString(in.c_str()));
        if (code) throw cli::Failure(cli::Refused("save", "the picture cannot be held in memory", code, "fnPIC_SaveBMP"));
        unlink(kStepOut);
        cli::Context ctx;
        std::ostringstream out, err;
        const cli::Outcome o = cli::RunPipeline(tok, ctx, out, err);
        unlink(in.c_str());
        g_output = out.str();
        if (!o.Done()) {
            unlink(kStepOut);
            throw cli::Failure(o);
        }
        // A verb that only prints, or writes its own files, leaves the picture as it was.
        CPictra next;
        struct stat st;
        if (!ctx.wroteOutputs && stat(kStepOut, &st) == 0) {
            chmod(kStepOut, 0644);  // the command's umask() is not real here: the file may be left unreadable
            code = next.fnPIC_LoadBMP(CString(kStepOut));
            unlink(kStepOut);
            if (code) throw cli::Failure(cli::Refused("load", "the result cannot be read back", code, "fnPIC_LoadBMP"));
        } else {
            next = *img;
        }
        // The picture keeps the name it had, as one command line keeps it.
        next.m_strFileName = img->m_strFileName;
        g_history.push_back(std::make_unique<CPictra>(std::move(next)));
        TrimHistory();
        return 0;
    });
}

// Undo: back to the picture after step k (0 = as loaded). Returns 0, or -1
// when that snapshot was dropped; the caller then goes back to an earlier
// one and replays the steps from there.
EMSCRIPTEN_KEEPALIVE int pg_restore(int k) {
    if (k < 0 || static_cast<size_t>(k) >= g_history.size() || !g_history[k]) return -1;
    g_history.resize(static_cast<size_t>(k) + 1);
    return 0;
}

// How many bytes the snapshots for undo may take (the first and the last
// are kept whatever they cost).
EMSCRIPTEN_KEEPALIVE void pg_set_history_budget(int bytes) { g_historyBudget = bytes < 0 ? 0 : static_cast<size_t>(bytes); }

// The snapshot count, and whether snapshot k is still held.
EMSCRIPTEN_KEEPALIVE int pg_steps() { return static_cast<int>(g_history.size()) - 1; }
EMSCRIPTEN_KEEPALIVE int pg_has_snapshot(int k) {
    return k >= 0 && static_cast<size_t>(k) < g_history.size() && g_history[k] ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int pg_width() { return Current() ? Current()->fnPIC_GetColumns() : 0; }
EMSCRIPTEN_KEEPALIVE int pg_height() { return Current() ? Current()->fnPIC_GetRows() : 0; }
EMSCRIPTEN_KEEPALIVE int pg_bits() { return Current() ? Current()->fnPIC_GetColorDepth() : 0; }

// The current picture as RGBA, top row first, for a canvas; null when none.
// A picture whose RGBA would pass 1 GB (a large 1-bit one) gives null.
EMSCRIPTEN_KEEPALIVE unsigned char *pg_rgba() {
    return Nothrow([] { return Rgba(); }, static_cast<unsigned char *>(nullptr));
}


// The current picture as the bytes of a BMP file; pg_bmp_size gives its length.
EMSCRIPTEN_KEEPALIVE unsigned char *pg_bmp() {
    std::vector<unsigned char>().swap(g_bmp);
    CPictra *img = Current();
    if (!img) return nullptr;
    EnsureDir();
    const std::string path = std::string(kDir) + "/.download.bmp";
    Nothrow([&] {
        if (img->fnPIC_SaveBMP(CString(path.c_str())) == 0) {
            std::ifstream f(path, std::ios::binary);
            g_bmp.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        return 0;
    }, 0);
    unlink(path.c_str());
    return Publish(g_bmp);
}
EMSCRIPTEN_KEEPALIVE int pg_bmp_size() { return static_cast<int>(g_bmp.size()); }
// Lets go of the buffers of pg_rgba and pg_bmp once they were copied out.
EMSCRIPTEN_KEEPALIVE void pg_release_buffers() {
    std::vector<unsigned char>().swap(g_rgba);
    std::vector<unsigned char>().swap(g_bmp);
}

// The raw histogram of the current picture: 1,024 ints, level, red, green,
// blue for each value; null when the library refuses it.
EMSCRIPTEN_KEEPALIVE int *pg_histogram() {
    CPictra *img = Current();
    g_histogram.assign(1024, 0);
    if (!img || img->fnPIC_GetHistogram(g_histogram.data(), 0) != 0) return nullptr;
    return g_histogram.data();
}

EMSCRIPTEN_KEEPALIVE const char *pg_message() { return g_message.c_str(); }
EMSCRIPTEN_KEEPALIVE const char *pg_output() { return g_output.c_str(); }
EMSCRIPTEN_KEEPALIVE int pg_status() { return g_status; }
EMSCRIPTEN_KEEPALIVE int pg_code() { return g_code; }
EMSCRIPTEN_KEEPALIVE const char *pg_name() { return g_name.c_str(); }

}  // extern "C"

namespace {

std::string List(const std::vector<std::string> &items) {
    std::string o = "[";
    for (size_t i = 0; i < items.size(); ++i) o += (i ? ", " : "") + cli::JsonString(items[i]);
    return o + "]";
}

// Whether the command takes a global option, and whether it takes a value:
// asked of the command's own parser.
std::string GlobalOptionJson(const std::string &name) {
    cli::Context ctx;
    std::vector<std::string> probe{name};
    size_t i = 0;
    bool known = false, takesValue = false;
    try {
        known = cli::TakeGlobalOption(ctx, probe, i);
    } catch (const cli::UsageError &) {
        known = takesValue = true;  // it wanted a value after it
    }
    return cli::JsonString(name) + ": " + (known ? (takesValue ? "\"value\"" : "\"flag\"") : "null");
}

}  // namespace

extern "C" {

// The command's verb table as JSON: for each verb its family, synopsis, help,
// the description of its arguments, argument counts, own options and the words of its result codes; the
// filter catalogue's names and modes.
EMSCRIPTEN_KEEPALIVE const char *pg_verbs_json() {
    std::string o = "{\"program\": " + cli::JsonString(cli::ProgramName()) +
                    ", \"version\": " + cli::JsonString(PICTRA_VERSION_STRING) + ", \"verbs\": [";
    bool first = true;
    for (const auto &entry : cli::Verbs()) {
        const cli::Verb &v = entry.second;
        o += first ? "\n" : ",\n";
        first = false;
        o += "{\"name\": " + cli::JsonString(v.name) + ", \"family\": " + cli::JsonString(v.family) +
             ", \"synopsis\": " + cli::JsonString(v.synopsis) + ", \"help\": " + cli::JsonString(v.help) +
             ", \"args\": " + cli::ArgumentsJson(v) +
             ", \"minArgs\": " + std::to_string(v.minArgs) + ", \"maxArgs\": " + std::to_string(v.maxArgs) + ", \"options\": [";
        for (size_t i = 0; i < v.options.size(); ++i)
            o += std::string(i ? ", " : "") + "{\"name\": " + cli::JsonString(v.options[i].first) +
                 ", \"takesValue\": " + (v.options[i].second ? "true" : "false") + "}";
        std::vector<std::string> codes;
        for (const auto &c : cli::CodeList(v.codes)) codes.push_back("code " + std::to_string(c.first) + ": " + c.second);
        o += "], \"codes\": " + List(codes) + "}";
    }
    o += "],\n\"catalogue\": [";
    const std::vector<cli::CatalogueEntry> &catalogue = cli::FilterCatalogue();
    for (size_t t = 0; t < catalogue.size(); ++t)
        o += std::string(t ? ", " : "") + "{\"name\": " + cli::JsonString(catalogue[t].name) + ", \"mode\": " + std::to_string(catalogue[t].mode) + "}";
    o += "],\n\"globalOptions\": {" + GlobalOptionJson("--seed") + ", " + GlobalOptionJson("--each-channel") + ", " +
         GlobalOptionJson("--size") + "}}\n";
    g_json = o;
    return g_json.c_str();
}

}  // extern "C"
