// The tile runner's side in the extension: the plan of a pipeline over
// tiles, and one tile through the steps, its own pixels given back as the
// values a tile destination holds.
#include "Block.h"
#include "Members.h"
#include "Pipeline.h"

#include "Cli.h"
#include "Tiles.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

namespace py = pybind11;

namespace pictra_py {

namespace {

using Stats = std::vector<std::vector<long long>>;

// Callers keep one ctx for parsing, planning and running, since the parser gets it first and
// PlanTiles and RunTileSteps get it afterwards. A UsageError leaves here as a Python ValueError
// with the same words.
cli::Pipeline Parse(const std::vector<std::string> &pipeline, cli::Context &ctx) {
    std::vector<std::string> tokens{"-"};
    tokens.insert(tokens.end(), pipeline.begin(), pipeline.end());
    ctx.setsThreadCount = false;
    // The parser needs a stream for help text; what lands here is dropped, because a help request
    // is refused below.
    std::ostringstream help;
    try {
        cli::Pipeline p = cli::ParsePipeline(tokens, ctx, help);
        if (p.helpShown) throw py::value_error("a verb's --help does not go in a pipeline over tiles");
        return p;
    } catch (const cli::UsageError &e) {
        throw py::value_error(e.what());
    }
}

// The library's threads step aside: a worker runs one tile a thread.
struct OneThread {
    // Read by the member initializer, which runs before the constructor body, so it holds the
    // count from before the change to 1.
    int saved = PictraGetThreadCount();
    OneThread() { PictraSetThreadCount(1); }
    // Runs on every way out of the scope, a thrown exception included.
    ~OneThread() { PictraSetThreadCount(saved); }
};

using Frame = std::tuple<int, int, int>;                   // the source's width, height, bits
using Region = std::tuple<int64_t, int64_t, int64_t, int64_t>;  // y0, y1, x0, x1 of the source a tile holds
using Place = std::tuple<int64_t, int64_t, int64_t, int64_t>;   // top, left, rows, cols of its own pixels in the result

// What one call needs to run steps. It lives on the heap and is handed round by pointer, so ctx, p
// and plan keep their addresses between planning and running.
struct Tiled {
    cli::Context ctx;
    cli::Pipeline p;
    cli::TilePlan plan;
};

// Parses and plans anew for each call, as nothing is kept between calls from Python: a tile fits
// its neighbours only if all calls name the same pipeline and source.
std::unique_ptr<Tiled> Planned(const std::vector<std::string> &pipeline, const Frame &source) {
    auto t = std::make_unique<Tiled>();
    t->p = Parse(pipeline, t->ctx);
    t->plan = cli::PlanTiles(t->p.steps, std::get<0>(source), std::get<1>(source), std::get<2>(source), 0, t->ctx);
    return t;
}

// Turns top, left and sizes into x-first corners with exclusive ends: (100, 200, 50, 60) becomes x
// 200 to 260, y 100 to 150.
cli::TileRect Own(const Place &own) {
    const auto [top, left, rows, cols] = own;
    return cli::TileRect{left, top, left + cols, top + rows};
}

// Steps [0, upto) on the image holding the region of the source; the
// region it holds after them. Raises with the command's words.
cli::TileRect Steps(Tiled &t, CPictra &pic, const Region &region, size_t upto, const Stats &stats) {
    // Only a refusal among the steps about to run counts. With refusedStep 2, upto 2 goes ahead,
    // since steps 0 and 1 alone are run, while upto 3 raises.
    if (t.plan.refusedStep >= 0 && size_t(t.plan.refusedStep) < upto) throw py::value_error(t.plan.refusal);
    const auto [y0, y1, x0, x1] = region;
    cli::TileRect held{x0, y0, x1, y1};
    // Kept outside the block below, so that a failure is carried out of it and raised as a Python
    // error only once the GIL is held again.
    std::string why;
    int code = 0;
    {
        py::gil_scoped_release nogil;
        // Declared after the GIL release, so it is destroyed first: the thread count is back
        // before the GIL is taken again.
        OneThread one;
        try {
            code = cli::RunTileSteps(t.p.steps, t.plan, upto, t.ctx, pic, held, stats, why);
        } catch (const cli::UsageError &e) {
            why = e.what();
            code = -1;
        } catch (const std::exception &e) {
            why = e.what();
            code = -2;
        }
    }
    // Usage errors become ValueError; any other nonzero code, whether returned by the steps or set
    // for an exception, becomes RuntimeError.
    if (code == -1) throw py::value_error(why);
    if (code) throw std::runtime_error(why);
    return held;
}

// Rows [top, top + rows) and columns [left, left + cols) of the image,
// counted from its top, as values: height x width grey when every palette
// entry is grey, else height x width x 3 red, green, blue.
py::array Values(const CPictra &p, int top, int left, int rows, int cols) {
    // A missing header or missing pixels gives 0 bits, which the next check refuses before the
    // header is read again.
    const int bits = p.m_pBIH && p.m_pBits ? p.m_pBIH->biBitCount : 0;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) throw py::value_error("a tile came out of " + std::to_string(bits) + " bits, which tiles do not hold");
    const int w = p.m_pBIH->biWidth, h = p.m_pBIH->biHeight;
    // The sums are made in 64 bits, so a large top or left cannot overflow past the check.
    if (top < 0 || left < 0 || rows < 1 || cols < 1 || int64_t(top) + rows > h || int64_t(left) + cols > w)
        throw py::value_error("a tile's own pixels lie outside what its steps gave (" + std::to_string(w) + " x " + std::to_string(h) + ")");
    bool grey = bits <= 8;
    const int entries = bits <= 8 ? 1 << bits : 0;
    // Starts all black, so entries beyond the end of a short palette are defined, and count as
    // grey. The copy is bounded by both sizes: at 4 bits, at most 64 bytes.
    std::vector<RGBQUAD> palette(size_t(entries), RGBQUAD{0, 0, 0, 0});
    if (bits <= 8 && p.m_pPalette) {
        std::memcpy(palette.data(), p.m_pPalette, size_t(std::min(entries * 4, std::max(0, const_cast<CPictra &>(p).fnPIC_GetPaletteSize()))));
        for (const RGBQUAD &q : palette) grey = grey && q.rgbRed == q.rgbGreen && q.rgbGreen == q.rgbBlue;
    }
    // Made while the GIL is still held, as creating a Python object requires; the loop below
    // writes only to its raw memory.
    py::array out = grey ? py::array(py::dtype::of<uint8_t>(), {py::ssize_t(rows), py::ssize_t(cols)})
                         : py::array(py::dtype::of<uint8_t>(), {py::ssize_t(rows), py::ssize_t(cols), py::ssize_t(3)});
    unsigned char *dst = static_cast<unsigned char *>(out.mutable_data());
    py::gil_scoped_release nogil;
    // Rows are padded to four bytes: 10 pixels of 24 bits are 240 bits, which makes 32 bytes.
    const size_t stride = size_t((int64_t(w) * bits + 31) / 32 * 4);
    for (int y = top; y < top + rows; ++y) {
        // Rows are stored bottom up, so row 0 from the top is the last one in memory.
        const unsigned char *row = p.m_pBits + size_t(h - 1 - y) * stride;
        for (int x = left; x < left + cols; ++x) {
            // Pixels are stored blue, green, red, hence the reversed reads.
            if (bits == 24) {
                *dst++ = row[3 * x + 2];
                *dst++ = row[3 * x + 1];
                *dst++ = row[3 * x];
                continue;
            }
            // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 is the low half of
            // byte 1; at 1 bit, x = 5 is byte 0 shifted right by 2.
            const int i = bits == 8 ? row[x] : bits == 4 ? ((x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4) : (row[x >> 3] >> (7 - (x & 7))) & 1;
            const RGBQUAD &q = palette[size_t(i)];
            *dst++ = q.rgbRed;
            if (!grey) {
                *dst++ = q.rgbGreen;
                *dst++ = q.rgbBlue;
            }
        }
    }
    return out;
}

// Works from the sizes alone, without an image. A step the plan refuses is reported under
// "refusal" rather than raised, unlike in Steps.
py::dict Plan(const std::vector<std::string> &pipeline, int width, int height, int bits, int tile) {
    if (width < 1 || height < 1 || (bits != 8 && bits != 24)) throw py::value_error("tiles take 8-bit grey or 24-bit pictures of 1 pixel or more");
    cli::Context ctx;
    const cli::Pipeline p = Parse(pipeline, ctx);
    const cli::TilePlan t = cli::PlanTiles(p.steps, width, height, bits, tile, ctx);
    py::dict d;
    d["rows"] = t.stream.reach;
    d["columns"] = t.columns;
    d["tile"] = t.tile;
    d["across"] = t.across;
    d["down"] = t.down;
    d["tasks"] = t.tasks;
    d["worker_bytes"] = t.workerBytes;
    d["statistics"] = t.statistics;
    d["refusal"] = t.refusal;
    d["result_width"] = t.width;
    d["result_height"] = t.height;
    std::vector<std::string> shapes;
    // Steps and shapes are paired by index.
    for (size_t i = 0; i < p.steps.size(); ++i) shapes.push_back(cli::StepWords(p.steps[i]) + ": " + cli::ShapeWords(t.stream.shapes[i]));
    d["steps"] = shapes;
    return d;
}

}  // namespace

void BindTiles(py::module_ &m) {
    m.def("_tile_plan", &Plan, py::arg("pipeline"), py::arg("width"), py::arg("height"), py::arg("bits"), py::arg("tile") = 0,
          "The tile plan of the pipeline over a picture: margins, tile side, tiles, tasks, memory, the step refused.");
    m.def("_tile_source", [](const std::vector<std::string> &pipeline, const Frame &source, const Place &own) {
        const std::unique_ptr<Tiled> t = Planned(pipeline, source);
        const cli::TileRect r = cli::TileBefore(t->plan, Own(own), 0, t->p.steps.size(), true);
        return Region{r.y0, r.y1, r.x0, r.x1};
    }, py::arg("pipeline"), py::arg("source"), py::arg("own"),
          "The region (y0, y1, x0, x1) of the source a tile reads for its own pixels (top, left, rows, cols) of the result.");
    m.def("_tile_run", [](const std::vector<std::string> &pipeline, const Frame &source, Image &img, const Stats &stats,
                          const Region &region, const Place &own) {
        // Held to the end of the call, because the steps work on img.pic itself and Values then
        // reads it.
        std::unique_lock<std::mutex> lock = LockImage(img);
        const std::unique_ptr<Tiled> t = Planned(pipeline, source);
        // SIZE_MAX asks for every step, so a refusal anywhere in the pipeline raises.
        const cli::TileRect held = Steps(*t, img.pic, region, SIZE_MAX, stats), o = Own(own);
        // Both rectangles are in result coordinates, so the difference is the place inside the
        // tile: own row 100 in a tile held from row 96 is row 4.
        return Values(img.pic, int(o.y0 - held.y0), int(o.x0 - held.x0), int(o.y1 - o.y0), int(o.x1 - o.x0));
    }, py::arg("pipeline"), py::arg("source"), py::arg("image"), py::arg("stats"), py::arg("region"), py::arg("own"),
          "Every step on a tile holding that region of the source; its own pixels of the result as values.");
    m.def("_tile_gather", [](const std::vector<std::string> &pipeline, size_t step, const Frame &source, Image &img,
                             const Stats &stats, const Region &region, const Place &own) {
        std::unique_lock<std::mutex> lock = LockImage(img);
        const std::unique_ptr<Tiled> t = Planned(pipeline, source);
        // Checked before step indexes the shapes.
        if (step >= t->p.steps.size()) throw py::value_error("no such step");
        const cli::Streaming &shape = t->plan.stream.shapes[step];
        if (!shape.gather) throw py::value_error(cli::StepWords(t->p.steps[step]) + " gathers no statistic");
        const cli::TileRect held = Steps(*t, img.pic, region, step, stats);
        // Its own pixels where the windows still to come take them from.
        const cli::TileRect o = cli::TileBefore(t->plan, Own(own), step, t->p.steps.size(), false);
        // Only this cut is gathered, so the margin around a tile's own pixels adds nothing to its
        // statistic.
        CPictra part = cli::CutTile(img.pic, o.y0 - held.y0, o.x0 - held.x0, o.y1 - o.y0, o.x1 - o.x0);
        if (!part.m_pBits) throw py::value_error("a tile's own pixels lie outside what its steps gave");
        std::vector<long long> stat;
        {
            // The GIL is released for the counting only; stat is turned into a Python list after
            // the block, when it is held again.
            py::gil_scoped_release nogil;
            shape.gather(part, stat);
        }
        return stat;
    }, py::arg("pipeline"), py::arg("step"), py::arg("source"), py::arg("image"), py::arg("stats"), py::arg("region"),
          py::arg("own"), "Steps before `step` on a tile holding that region of the source; the statistic its own pixels add.");
}

}  // namespace pictra_py
