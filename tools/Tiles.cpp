// Pipelines on tiles: the plan of a pipeline over tiles with margins in two
// dimensions, from the band runner's table of how each verb streams, and
// the steps on one tile. The tiles themselves are read, sent and written by
// pictra.distributed (python/pictra/_tiles.py).
#include "Tiles.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>

namespace cli {

namespace {

using Kind = Streaming::Kind;

// Copies a step may hold of its tile at once, as the band runner counts a
// band, and the arrays the tile comes in and goes out as.
constexpr int64_t kCopiesPerTile = 4 + 2;

// The shape of a picture, for the planner: it reads nothing.
class ShapeOnly : public BandReader {
public:
    ShapeOnly(int w, int h, int b) {
        width = w;
        height = h;
        bits = b;
    }
    bool Read(int, int, CPictra &, Outcome &why) override {
        why = Failed("plan", "not read");
        return false;
    }
};

// A flip is a window of the picture a tile can compute: its own pixels
// come from the mirrored place, read with the margins mirrored too. 0: no
// mirror, 1: top to bottom, 2: left to right.
int Mirror(const Step &s) {
    if (s.verb->name != "flip" || s.args.size() != 1) return 0;
    return s.args[0] == "0" ? 1 : s.args[0] == "1" ? 2 : 0;
}

}  // namespace

TilePlan PlanTiles(const std::vector<Step> &steps, int width, int height, int bits, int tile, const Context &ctx) {
    TilePlan t;
    const ShapeOnly shape(width, height, bits);
    t.stream = PlanStream(steps, shape, ctx);
    t.rowMirrors.assign(1, 0);
    t.columnMirrors.assign(1, 0);
    for (size_t i = 0; i < steps.size(); ++i) {
        const int mirror = Mirror(steps[i]);
        if (mirror) t.stream.shapes[i] = Streaming{Kind::window, 0, 0, "", nullptr, nullptr};
        t.rowMirrors.push_back(t.rowMirrors.back() + (mirror == 1));
        t.columnMirrors.push_back(t.columnMirrors.back() + (mirror == 2));
    }
    for (size_t i = 0; i < steps.size() && t.refusedStep < 0; ++i) {
        const Streaming &s = t.stream.shapes[i];
        std::string why;
        if (s.kind == Kind::whole) why = "needs the whole picture (" + s.why + ")";
        if (!why.empty()) {
            t.refusedStep = int(i);
            t.refusal = std::string(ProgramName()) + ": " + StepWords(steps[i]) + ": " + why;
        }
        if (s.kind == Kind::statistics) t.statistics.push_back(int(i));
        t.columns = int(std::min<int64_t>(INT_MAX / 4, int64_t(t.columns) + s.columns));
    }
    const int reach = std::max(t.stream.reach, t.columns);
    const int64_t side = tile > 0 ? tile : std::max<int64_t>(kDefaultTile, 8 * int64_t(reach));
    t.tile = int(std::max<int64_t>(1, std::min<int64_t>({side, std::max(width, height), INT_MAX / 4})));
    t.across = int((int64_t(width) + t.tile - 1) / t.tile);
    t.down = int((int64_t(height) + t.tile - 1) / t.tile);
    t.tasks = int64_t(t.across) * t.down * (1 + int64_t(t.statistics.size()));
    // Depths may grow to 24 bits on the way.
    const int64_t w = std::min<int64_t>(width, int64_t(t.tile) + 2 * t.columns), h = std::min<int64_t>(height, int64_t(t.tile) + 2 * t.stream.reach);
    t.workerBytes = w * h * 3 * kCopiesPerTile;
    return t;
}

int RunTileSteps(const std::vector<Step> &steps, const TilePlan &plan, size_t upto, Context &ctx, CPictra &tile,
                 const std::vector<std::vector<long long>> &stats, std::string &why) {
    static const std::vector<long long> none;
    for (size_t i = 0; i < upto && i < steps.size(); ++i) {
        const Step &s = steps[i];
        const Streaming &shape = plan.stream.shapes[i];
        int code;
        if (shape.map) {
            ctx.options = s.options;
            PictraClearOutOfMemory();
            code = shape.map(ctx, tile, Args(s.verb->name, s.args), i < stats.size() ? stats[i] : none);
        } else {
            code = RunStep(s, ctx, tile);
        }
        if (code) {
            why = StepRefusal(s, tile, code, ctx).Message();
            return code;
        }
    }
    return 0;
}

// ---- the sources' headers --------------------------------------------------------------

namespace {

bool EndsWith(const std::string &s, const std::string &tail) {
    if (s.size() < tail.size()) return false;
    std::string end = s.substr(s.size() - tail.size());
    for (char &c : end) c = char(std::tolower(static_cast<unsigned char>(c)));
    return end == tail;
}

// "shape": [h, w] or [h, w, 3] and "dtype": "|u1" of a Zarr array.
bool ZarrShape(const std::string &dir, int &width, int &height, int &bits, std::string &why) {
    struct stat st;
    std::ifstream f;
    if (stat((dir + "/.zarray").c_str(), &st) == 0 && S_ISREG(st.st_mode)) f.open(dir + "/.zarray");
    if (!f.is_open() || !f) {
        why = "not a Zarr array (no .zarray file in the folder)";
        return false;
    }
    // A header is a few hundred bytes: no more than a megabyte is read.
    std::string text(size_t(1) << 20, '\0');
    f.read(&text[0], std::streamsize(text.size()));
    text.resize(size_t(f.gcount()));
    const size_t shape = text.find("\"shape\""), open = text.find('[', shape), close = text.find(']', open);
    const size_t dtype = text.find("\"dtype\"");
    if (shape == std::string::npos || open == std::string::npos || close == std::string::npos || dtype == std::string::npos) {
        why = "its .zarray names no shape or dtype";
        return false;
    }
    std::vector<long long> dims;
    std::istringstream in(text.substr(open + 1, close - open - 1));
    for (std::string item; std::getline(in, item, ',');) {
        char *end = nullptr;
        const long long v = std::strtoll(item.c_str(), &end, 10);
        if (end == item.c_str()) break;
        dims.push_back(v);
    }
    const size_t q = text.find('"', text.find(':', dtype) + 1), q2 = text.find('"', q + 1);
    const std::string type = q == std::string::npos || q2 == std::string::npos ? "" : text.substr(q + 1, q2 - q - 1);
    if (type != "|u1" || dims.size() < 2 || dims.size() > 3 || (dims.size() == 3 && dims[2] != 3)) {
        why = "tiles take arrays of bytes, height x width or height x width x 3 (this one is " + (type.empty() ? "?" : type) + ", " +
              std::to_string(dims.size()) + " dimensions)";
        return false;
    }
    if (dims[0] < 1 || dims[1] < 1 || dims[0] > INT_MAX || dims[1] > INT_MAX) {
        why = "its shape is empty or too large";
        return false;
    }
    height = int(dims[0]);
    width = int(dims[1]);
    bits = dims.size() == 3 ? 24 : 8;
    return true;
}

// Width, length, bits a sample and samples of a TIFF's (or BigTIFF's)
// first directory.
bool TiffShape(const std::string &path, int &width, int &height, int &bits, std::string &format, std::string &why) {
    std::ifstream f(path, std::ios::binary);
    auto bytes = [&](uint64_t at, size_t n, unsigned char *out) {
        f.clear();
        f.seekg(std::streamoff(at));
        return f && f.read(reinterpret_cast<char *>(out), std::streamsize(n)) && size_t(f.gcount()) == n;
    };
    unsigned char head[16] = {};
    if (!f || !bytes(0, 8, head) || !((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) {
        why = "not a TIFF file";
        return false;
    }
    const bool be = head[0] == 'M';
    auto get = [be](const unsigned char *p, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t(p[be ? n - 1 - i : i]) << (8 * i);
        return v;
    };
    const uint64_t magic = get(head + 2, 2);
    const bool big = magic == 43;
    if (magic != 42 && !big) {
        why = "not a TIFF file";
        return false;
    }
    if (big && !bytes(0, 16, head)) {
        why = "a BigTIFF header cut short";
        return false;
    }
    format = big ? "BigTIFF" : "TIFF";
    const uint64_t ifd = big ? get(head + 8, 8) : get(head + 4, 4);
    unsigned char count[8];
    if (!bytes(ifd, big ? 8 : 2, count)) {
        why = "its first directory is past the end";
        return false;
    }
    const uint64_t n = std::min<uint64_t>(get(count, big ? 8 : 2), 4096);
    const size_t entry = big ? 20 : 12;
    uint64_t w = 0, h = 0, bps = 1, spp = 1, photometric = 1, planar = 1;
    for (uint64_t i = 0; i < n; ++i) {
        unsigned char e[20];
        if (!bytes(ifd + (big ? 8 : 2) + i * entry, entry, e)) break;
        const uint64_t tag = get(e, 2), type = get(e + 2, 2);
        const int size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (!size) continue;
        // The first value: in the entry, or where it points when they do not fit.
        const uint64_t values = big ? get(e + 4, 8) : get(e + 4, 4);
        const unsigned char *at = e + (big ? 12 : 8);
        unsigned char far[8];
        if (values * uint64_t(size) > (big ? 8u : 4u)) {
            if (!bytes(big ? get(at, 8) : get(at, 4), size_t(size), far)) continue;
            at = far;
        }
        const uint64_t v = get(at, size);
        if (tag == 256) w = v;
        else if (tag == 257) h = v;
        else if (tag == 258) bps = v;
        else if (tag == 277) spp = v;
        else if (tag == 262) photometric = v;
        else if (tag == 284) planar = v;
    }
    if (w < 1 || h < 1 || w > INT_MAX || h > INT_MAX) {
        why = "its first directory names no width and length that fit";
        return false;
    }
    if (bps != 8 || (spp != 1 && spp != 3)) {
        why = "tiles take 8-bit grey or RGB pictures (this one has " + std::to_string(spp) + " samples of " + std::to_string(bps) + " bits)";
        return false;
    }
    // The samples are taken as they are, as the tile runner reads them.
    if (!((photometric == 1 && spp == 1) || (photometric == 2 && spp == 3 && planar == 1))) {
        why = "tiles take grey with black at 0 or RGB with the samples of a pixel together (this one is photometric " +
              std::to_string(photometric) + (planar == 2 ? ", in planes)" : ")");
        return false;
    }
    width = int(w);
    height = int(h);
    bits = int(8 * spp);
    return true;
}

}  // namespace

bool TileSourceShape(const std::string &path, int &width, int &height, int &bits, std::string &format, std::string &why) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        why = "no such file or folder";
        return false;
    }
    if (S_ISDIR(st.st_mode) || EndsWith(path, ".zarr") || EndsWith(path, ".zarr/")) {
        format = "Zarr";
        return ZarrShape(path, width, height, bits, why);
    }
    if (!EndsWith(path, ".tif") && !EndsWith(path, ".tiff")) {
        why = "tiles are read from TIFF (.tif, .tiff) or Zarr (.zarr) only";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {  // a FIFO or a device would be read for ever
        why = "not a file";
        return false;
    }
    return TiffShape(path, width, height, bits, format, why);
}

int PrintTilePlan(const Pipeline &p, int tile, const Context &ctx, std::ostream &o) {
    int width = 0, height = 0, bits = 0;
    std::string format, why;
    if (!TileSourceShape(p.input, width, height, bits, format, why))
        throw Failure(Failed("plan", "'" + p.input + "': " + why));
    const TilePlan t = PlanTiles(p.steps, width, height, bits, tile, ctx);
    auto plural = [](int64_t n, const char *what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); };
    o << "picture: " << p.input << " (" << format << "), " << width << " x " << height << ", " << bits << " bits, "
      << ByteWords(int64_t(width) * height * (bits / 8)) << "\n";
    for (size_t i = 0; i < p.steps.size(); ++i) {
        const int mirror = Mirror(p.steps[i]);
        o << "step " << i + 1 << ": " << StepWords(p.steps[i]) << ": " << ShapeWords(t.stream.shapes[i])
          << (mirror == 1 ? " (a tile reads the mirrored rows)" : mirror == 2 ? " (a tile reads the mirrored columns)" : "") << "\n";
    }
    o << "margins: " << plural(t.stream.reach, "row") << " above and below, " << plural(t.columns, "column") << " left and right\n"
      << "tiles: " << t.across << " x " << t.down << " of " << t.tile << " x " << t.tile << " (" << plural(int64_t(t.across) * t.down, "tile")
      << "), " << plural(t.tasks, "task") << " in " << plural(int64_t(1 + t.statistics.size()), "round") << "\n"
      << "memory: about " << ByteWords(t.workerBytes) << " a worker thread\n";
    if (t.refusedStep >= 0) o << "tiles: no: " << t.refusal.substr(std::strlen(ProgramName()) + 2) << "\n";
    else o << "tiles: yes\n";
    return 0;
}

}  // namespace cli
