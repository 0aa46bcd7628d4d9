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
    // Puts the size and depth where BandReader keeps them, which lets PlanStream plan for a
    // picture that nobody has opened.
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
// come from the mirrored place, read with the margins mirrored too; a crop
// moves them, and a tile is cut to the part of it inside the rectangle.
TilePlan::Window WindowOf(const Step &s) {
    // Only the four-argument crop and the one-argument flip count as windows. With another number
    // of arguments the step keeps the shape the band runner gives it. The flip's argument is
    // compared as text, "0" or "1".
    if (s.verb->name == "crop" && s.args.size() == 4) return TilePlan::crop;
    if (s.verb->name != "flip" || s.args.size() != 1) return TilePlan::none;
    return s.args[0] == "0" ? TilePlan::mirrorRows : s.args[0] == "1" ? TilePlan::mirrorColumns : TilePlan::none;
}

// Rectangles are half-open, so the far edge becomes the near one: in a picture 100 wide, columns
// 10 to 30 become 70 to 90. Mirroring twice gives the first rectangle back, which is why
// TileBefore (going back through the steps) and RunTileSteps (going forward) can both use this.
TileRect Mirrored(TileRect r, TilePlan::Window w, int64_t width, int64_t height) {
    if (w == TilePlan::mirrorRows) return TileRect{r.x0, height - r.y1, r.x1, height - r.y0};
    if (w == TilePlan::mirrorColumns) return TileRect{width - r.x1, r.y0, width - r.x0, r.y1};
    return r;
}

}  // namespace

// Walks the steps once, following the picture's size, then picks the tile size from the margins. A
// pipeline that cannot be tiled is not an error here: refusedStep and refusal hold the first
// reason found, and the rest of the plan is still filled in for printing.
TilePlan PlanTiles(const std::vector<Step> &steps, int width, int height, int bits, int tile, const Context &ctx) {
    TilePlan t;
    const ShapeOnly shape(width, height, bits);
    t.stream = PlanStream(steps, shape, ctx);
    // frames[i] is the size before step i, with one more entry for the result. windows and crops
    // have one entry a step, an empty rectangle where the step is no crop, so one index serves
    // them all.
    t.frames.assign(1, {width, height});
    for (size_t i = 0; i < steps.size(); ++i) {
        const TilePlan::Window w = WindowOf(steps[i]);
        t.windows.push_back(w);
        t.crops.push_back(TileRect{});
        std::pair<int64_t, int64_t> frame = t.frames.back();
        if (w != TilePlan::none) {
            Streaming window;
            window.kind = Kind::window;
            window.order = w == TilePlan::mirrorRows      ? "a tile reads the mirrored rows"
                           : w == TilePlan::mirrorColumns ? "a tile reads the mirrored columns"
                                                          : "a tile reads its place in the rectangle";
            // Replaces whatever shape the band runner gave the step. This has to come before the
            // whole-picture test below, which would otherwise judge a flip or crop by how it runs
            // on bands.
            t.stream.shapes[i] = window;
        }
        if (w == TilePlan::crop && t.refusedStep < 0) {
            const Args a(steps[i].verb->name, steps[i].args);
            // The second corner belongs to the rectangle, hence the + 1 to make it half-open: crop
            // 10 20 109 69 covers x 10 to 110 and y 20 to 70, a picture of 100 x 50. The sum is
            // done in 64 bits so that the largest int does not overflow.
            const TileRect c{a.Int(0), a.Int(1), int64_t(a.Int(2)) + 1, int64_t(a.Int(3)) + 1};
            if (!(c.x0 >= 0 && c.y0 >= 0 && c.x0 + 1 < c.x1 && c.y0 + 1 < c.y1 && c.x1 <= frame.first && c.y1 <= frame.second)) {
                t.refusedStep = int(i);
                t.refusal = std::string(ProgramName()) + ": " + StepWords(steps[i]) + ": the rectangle is not inside the " +
                            std::to_string(frame.first) + " x " + std::to_string(frame.second) + " picture with x0 < x1 and y0 < y1";
            } else if (!t.statistics.empty()) {
                // A statistic of the picture before the crop takes pixels no tile of the result holds.
                t.refusedStep = int(i);
                t.refusal = std::string(ProgramName()) + ": " + StepWords(steps[i]) + ": cannot be tiled after " +
                            StepWords(steps[size_t(t.statistics[0])]) + ", whose statistic is of the whole picture before it";
            }
            t.crops.back() = c;
            frame = {c.x1 - c.x0, c.y1 - c.y0};
        }
        const Streaming &s = t.stream.shapes[i];
        if (s.kind == Kind::whole && t.refusedStep < 0) {
            t.refusedStep = int(i);
            t.refusal = std::string(ProgramName()) + ": " + StepWords(steps[i]) + ": needs the whole picture (" + s.why + ")";
        }
        // Recorded after the crop test above, so a crop is refused only for statistics steps that
        // come before it; one that follows measures the cropped picture, which the tiles do cover.
        if (s.kind == Kind::statistics) t.statistics.push_back(int(i));
        // The margins of the steps add up, since each step needs its neighbours already computed
        // by the one before. The cap keeps 2 * t.columns below within an int.
        t.columns = int(std::min<int64_t>(INT_MAX / 4, int64_t(t.columns) + s.columns));
        // Once a step is refused the size stays as it was before that step, so a rectangle outside
        // the picture never becomes the size of the result.
        t.frames.push_back(t.refusedStep < 0 ? frame : t.frames.back());
    }
    t.width = int(t.frames.back().first);
    t.height = int(t.frames.back().second);
    const int reach = std::max(t.stream.reach, t.columns);
    // Without a size given, a tile is at least eight margins wide, which bounds the pixels read
    // twice: a margin of 200 gives at least 1600, and 2000 x 2000 read for 1600 x 1600 kept is
    // about 1.6 times the work.
    const int64_t side = tile > 0 ? tile : std::max<int64_t>(kDefaultTile, 8 * int64_t(reach));
    // A tile is no larger than the longer side of the result: a 300 x 200 picture with a tile of
    // 512 gets one tile of 300. The lower bound of 1 keeps the divisions below valid.
    t.tile = int(std::max<int64_t>(1, std::min<int64_t>({side, std::max(t.width, t.height), INT_MAX / 4})));
    // Rounded up, so a narrower last tile is counted: 1000 columns in tiles of 512 make (1000 +
    // 511) / 512 = 2.
    t.across = int((int64_t(t.width) + t.tile - 1) / t.tile);
    t.down = int((int64_t(t.height) + t.tile - 1) / t.tile);
    // Each statistics step takes a round over all tiles to gather its numbers, and one more round
    // makes the result: 6 tiles with one such step are 12 tasks.
    t.tasks = int64_t(t.across) * t.down * (1 + int64_t(t.statistics.size()));
    // Depths may grow to 24 bits on the way.
    const int64_t w = std::min<int64_t>(width, int64_t(t.tile) + 2 * t.columns), h = std::min<int64_t>(height, int64_t(t.tile) + 2 * t.stream.reach);
    // Three bytes a pixel whatever the input's depth. A 512 tile with margins of 2 inside a large
    // picture is 516 x 516 x 3 x 6, about 4.8 million bytes.
    t.workerBytes = w * h * 3 * kCopiesPerTile;
    return t;
}

// Follows a rectangle of the picture before step `to` back to the one before step `from`, last
// step first. Crops shift it and flips mirror it; with margins, other steps widen it by their
// reach, clipped to the picture at that point. For a step reaching 2 columns and then a crop at x0
// = 100, result columns 0 to 512 become 100 to 612, then 98 to 614.
TileRect TileBefore(const TilePlan &plan, TileRect r, size_t from, size_t to, bool margins) {
    for (size_t i = std::min(to, plan.windows.size()); i-- > from;) {
        const int64_t width = plan.frames[i].first, height = plan.frames[i].second;
        const TilePlan::Window w = plan.windows[i];
        if (w == TilePlan::crop) {
            const TileRect &c = plan.crops[i];
            r = TileRect{r.x0 + c.x0, r.y0 + c.y0, r.x1 + c.x0, r.y1 + c.y0};
        } else if (w != TilePlan::none) {
            r = Mirrored(r, w, width, height);
        } else if (margins) {
            const Streaming &s = plan.stream.shapes[i];
            r = TileRect{std::max<int64_t>(0, r.x0 - s.columns), std::max<int64_t>(0, r.y0 - s.rows),
                         std::min<int64_t>(width, r.x1 + s.columns), std::min<int64_t>(height, r.y1 + s.rows)};
        }
    }
    return r;
}

// Runs the steps before upto on one tile, changing it in place. held is the tile's rectangle in
// the picture as it stands at each step, so the caller can find its own pixels in the result
// afterwards. Steps other than crops and flips leave held alone, margins included. stats is
// indexed by step, not by order among the statistics steps. Returns 0, or a code with the reason
// in why.
int RunTileSteps(const std::vector<Step> &steps, const TilePlan &plan, size_t upto, Context &ctx, CPictra &tile,
                 TileRect &held, const std::vector<std::vector<long long>> &stats, std::string &why) {
    static const std::vector<long long> none;
    for (size_t i = 0; i < upto && i < steps.size(); ++i) {
        const Step &s = steps[i];
        const Streaming &shape = plan.stream.shapes[i];
        const TilePlan::Window w = i < plan.windows.size() ? plan.windows[i] : TilePlan::none;
        if (w == TilePlan::crop) {
            // The part of the tile inside the rectangle, in the cropped picture's places.
            const TileRect &c = plan.crops[i];
            // Margins read for earlier steps may reach outside the rectangle, and they are dropped
            // here. With the rectangle starting at x = 100, a tile held from 98 to 614 keeps 100
            // to 614 and ends up held from 0 to 514.
            const TileRect in{std::max(held.x0, c.x0), std::max(held.y0, c.y0), std::min(held.x1, c.x1), std::min(held.y1, c.y1)};
            if (in.x0 >= in.x1 || in.y0 >= in.y1) {
                why = std::string(ProgramName()) + ": " + StepWords(s) + ": a tile holds none of the rectangle";
                return 1;
            }
            CPictra cut = CutTile(tile, in.y0 - held.y0, in.x0 - held.x0, in.y1 - in.y0, in.x1 - in.x0);
            if (!cut.m_pBits) {
                why = std::string(ProgramName()) + ": " + StepWords(s) + ": no memory for the tile";
                return 1;
            }
            tile = cut;
            // The assignment is checked by its outcome: a tile without the size of the cut would
            // no longer match held, and later steps would work on the wrong pixels.
            if (!tile.m_pBIH || tile.m_pBIH->biWidth != cut.m_pBIH->biWidth || tile.m_pBIH->biHeight != cut.m_pBIH->biHeight) {
                why = std::string(ProgramName()) + ": " + StepWords(s) + ": no memory for the tile";
                return 1;
            }
            held = TileRect{in.x0 - c.x0, in.y0 - c.y0, in.x1 - c.x0, in.y1 - c.y0};
            continue;
        }
        // The flip itself runs below like any other step and turns the tile about its own middle.
        // Only its place in the whole picture has to be mirrored here, with the size before the
        // step.
        if (w != TilePlan::none) held = Mirrored(held, w, plan.frames[i].first, plan.frames[i].second);
        int code;
        // A step with a map function gets the statistics of the whole picture passed in. Computed
        // from this tile alone they would differ from tile to tile and show as seams. A step
        // without numbers gets an empty list.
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

// Copies a rectangle, counted from the top left, into a picture of its own with the same depth and
// palette. An empty picture comes back for another depth, a rectangle not fully inside or no
// memory, so callers test m_pBits.
CPictra CutTile(const CPictra &p, int64_t top, int64_t left, int64_t rows, int64_t cols) {
    const int bits = p.m_pBIH && p.m_pBits ? p.m_pBIH->biBitCount : 0;
    const int64_t w = bits ? p.m_pBIH->biWidth : 0, h = bits ? p.m_pBIH->biHeight : 0;
    if ((bits != 1 && bits != 4 && bits != 8 && bits != 24) || top < 0 || left < 0 || rows < 1 || cols < 1 || top + rows > h ||
        left + cols > w)
        return CPictra();
    CPictra own(nullptr, bits <= 8 ? p.m_pPalette : nullptr, int(cols), int(rows), bits);
    if (!own.m_pBits) return CPictra();
    // Rows are padded to whole 32-bit words: 10 pixels of 1 bit take (10 + 31) / 32 * 4 = 4 bytes.
    const size_t from = size_t((w * bits + 31) / 32 * 4), to = size_t((cols * bits + 31) / 32 * 4);
    for (int64_t y = 0; y < rows; ++y) {
        // Rows are stored bottom first, so row 0 from the top is the last in memory, in the source
        // and in the copy alike.
        const unsigned char *src = p.m_pBits + size_t(h - 1 - top - y) * from;
        unsigned char *dst = own.m_pBits + size_t(rows - 1 - y) * to;
        if (bits >= 8) {
            std::memcpy(dst, src + size_t(left) * size_t(bits / 8), size_t(cols) * size_t(bits / 8));
            continue;
        }
        const int per = 8 / bits, mask = (1 << bits) - 1;
        // The pixels are merged in with OR below, so the row must start as zeros.
        std::memset(dst, 0, to);
        for (int64_t x = 0; x < cols; ++x) {
            const int64_t sx = left + x;
            // The leftmost pixel sits in a byte's highest bits. At 1 bit a pixel, column 10 is in
            // byte 1, shifted down by 7 - 2 = 5. Going pixel by pixel allows a left edge inside a
            // byte.
            const int v = (src[sx / per] >> ((per - 1 - sx % per) * bits)) & mask;
            dst[x / per] = static_cast<unsigned char>(dst[x / per] | (v << ((per - 1 - x % per) * bits)));
        }
    }
    return own;
}

// ---- the sources' headers --------------------------------------------------------------

namespace {

// Only the end of s is lowered, so tail must be given in lower case; ".TIF" then matches ".tif".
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
    // Opened only when it is a regular file, since opening a FIFO could wait for ever.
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
    // A search that starts at npos finds nothing, so a miss above carries through to the later
    // positions and one test here covers them all.
    if (shape == std::string::npos || open == std::string::npos || close == std::string::npos || dtype == std::string::npos) {
        why = "its .zarray names no shape or dtype";
        return false;
    }
    std::vector<long long> dims;
    std::istringstream in(text.substr(open + 1, close - open - 1));
    for (std::string item; std::getline(in, item, ',');) {
        char *end = nullptr;
        // Skips the blanks after the commas. A number too large comes back as the largest long
        // long, which the range test below refuses.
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
        // A read past the end leaves the stream failed, and later seeks would fail too without
        // this.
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
        // Builds the number from its lowest byte up: the bytes 01 00 are 1 in an "II" file and 256
        // in an "MM" file.
        for (int i = 0; i < n; ++i) v |= uint64_t(p[be ? n - 1 - i : i]) << (8 * i);
        return v;
    };
    const uint64_t magic = get(head + 2, 2);
    const bool big = magic == 43;
    if (magic != 42 && !big) {
        why = "not a TIFF file";
        return false;
    }
    // BigTIFF keeps an 8-byte directory offset at byte 8, beyond the 8 bytes read so far.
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
    // The cap keeps a damaged count from running the loop for ages. Entries are sorted by tag and
    // those wanted here have low numbers, so they come early.
    const uint64_t n = std::min<uint64_t>(get(count, big ? 8 : 2), 4096);
    const size_t entry = big ? 20 : 12;
    // What holds when a tag is absent. Width and length have no default: they stay 0 and are
    // refused after the loop.
    uint64_t w = 0, h = 0, bps = 1, spp = 1, photometric = 1, planar = 1;
    for (uint64_t i = 0; i < n; ++i) {
        unsigned char e[20];
        if (!bytes(ifd + (big ? 8 : 2) + i * entry, entry, e)) break;
        const uint64_t tag = get(e, 2), type = get(e + 2, 2);
        // SHORT, LONG and LONG8 are the types read; an entry of another type is skipped and its
        // default stays.
        const int size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (!size) continue;
        // The first value: in the entry, or where it points when they do not fit.
        const uint64_t values = big ? get(e + 4, 8) : get(e + 4, 4);
        const unsigned char *at = e + (big ? 12 : 8);
        unsigned char outside[8];
        // An entry has room for 4 bytes, or 8 in BigTIFF. The three 16-bit depths of an RGB
        // picture take 6, so they lie elsewhere in a TIFF but inside the entry in a BigTIFF. Only
        // the first is read.
        if (values * uint64_t(size) > (big ? 8u : 4u)) {
            if (!bytes(big ? get(at, 8) : get(at, 4), size_t(size), outside)) continue;
            at = outside;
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

// Chooses the header reader by what the path is, then by its ending: a folder is taken as Zarr
// whatever its name. Only headers are read, no pixels. On false why holds the reason, and format
// may already be set.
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

// Prints the plan without running it. An unreadable source throws Failure, while a pipeline that
// cannot be tiled is a normal answer: it prints "tiles: no" with the reason and still returns 0.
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
        o << "step " << i + 1 << ": " << StepWords(p.steps[i]) << ": " << ShapeWords(t.stream.shapes[i]) << "\n";
    }
    o << "margins: " << plural(t.stream.reach, "row") << " above and below, " << plural(t.columns, "column") << " left and right\n"
      << "tiles: " << t.across << " x " << t.down << " of " << t.tile << " x " << t.tile << " (" << plural(int64_t(t.across) * t.down, "tile")
      << "), " << plural(t.tasks, "task") << " in " << plural(int64_t(1 + t.statistics.size()), "round") << "\n"
      << "memory: about " << ByteWords(t.workerBytes) << " a worker thread\n";
    // PlanTiles starts each refusal with the program's name and ": ", which are cut off here; the
    // + 2 depends on that form.
    if (t.refusedStep >= 0) o << "tiles: no: " << t.refusal.substr(std::strlen(ProgramName()) + 2) << "\n";
    else o << "tiles: yes\n";
    return 0;
}

}  // namespace cli
