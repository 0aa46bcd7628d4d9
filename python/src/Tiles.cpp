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
#include <sstream>
#include <string>
#include <vector>

namespace py = pybind11;

namespace pictra_py {

namespace {

using Stats = std::vector<std::vector<long long>>;

cli::Pipeline Parse(const std::vector<std::string> &pipeline, cli::Context &ctx) {
    std::vector<std::string> tokens{"-"};
    tokens.insert(tokens.end(), pipeline.begin(), pipeline.end());
    ctx.setsThreadCount = false;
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
    int saved = PictraGetThreadCount();
    OneThread() { PictraSetThreadCount(1); }
    ~OneThread() { PictraSetThreadCount(saved); }
};

// Steps [0, upto) on the image; raises with the command's words.
void Steps(const std::vector<std::string> &pipeline, CPictra &pic, size_t upto, const Stats &stats) {
    cli::Context ctx;
    const cli::Pipeline p = Parse(pipeline, ctx);
    const int w = pic.m_pBIH ? pic.m_pBIH->biWidth : 0, h = pic.m_pBIH ? pic.m_pBIH->biHeight : 0;
    const cli::TilePlan plan = cli::PlanTiles(p.steps, w, h, 24, 0, ctx);
    if (plan.refusedStep >= 0 && size_t(plan.refusedStep) < upto) throw py::value_error(plan.refusal);
    std::string why;
    int code = 0;
    {
        py::gil_scoped_release nogil;
        OneThread one;
        try {
            code = cli::RunTileSteps(p.steps, plan, upto, ctx, pic, stats, why);
        } catch (const cli::UsageError &e) {
            why = e.what();
            code = -1;
        } catch (const std::exception &e) {
            why = e.what();
            code = -2;
        }
    }
    if (code == -1) throw py::value_error(why);
    if (code) throw std::runtime_error(why);
}

// Rows [top, top + rows) and columns [left, left + cols) of the image,
// counted from its top, as values: height x width grey when every palette
// entry is grey, else height x width x 3 red, green, blue.
py::array Values(const CPictra &p, int top, int left, int rows, int cols) {
    const int bits = p.m_pBIH && p.m_pBits ? p.m_pBIH->biBitCount : 0;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) throw py::value_error("a tile came out of " + std::to_string(bits) + " bits, which tiles do not hold");
    const int w = p.m_pBIH->biWidth, h = p.m_pBIH->biHeight;
    if (top < 0 || left < 0 || rows < 1 || cols < 1 || int64_t(top) + rows > h || int64_t(left) + cols > w)
        throw py::value_error("a tile's own pixels lie outside what its steps gave (" + std::to_string(w) + " x " + std::to_string(h) + ")");
    bool grey = bits <= 8;
    const int entries = bits <= 8 ? 1 << bits : 0;
    std::vector<RGBQUAD> palette(size_t(entries), RGBQUAD{0, 0, 0, 0});
    if (bits <= 8 && p.m_pPalette) {
        std::memcpy(palette.data(), p.m_pPalette, size_t(std::min(entries * 4, std::max(0, const_cast<CPictra &>(p).fnPIC_GetPaletteSize()))));
        for (const RGBQUAD &q : palette) grey = grey && q.rgbRed == q.rgbGreen && q.rgbGreen == q.rgbBlue;
    }
    py::array out = grey ? py::array(py::dtype::of<uint8_t>(), {py::ssize_t(rows), py::ssize_t(cols)})
                         : py::array(py::dtype::of<uint8_t>(), {py::ssize_t(rows), py::ssize_t(cols), py::ssize_t(3)});
    unsigned char *dst = static_cast<unsigned char *>(out.mutable_data());
    py::gil_scoped_release nogil;
    const size_t stride = size_t((int64_t(w) * bits + 31) / 32 * 4);
    for (int y = top; y < top + rows; ++y) {
        const unsigned char *row = p.m_pBits + size_t(h - 1 - y) * stride;
        for (int x = left; x < left + cols; ++x) {
            if (bits == 24) {
                *dst++ = row[3 * x + 2];
                *dst++ = row[3 * x + 1];
                *dst++ = row[3 * x];
                continue;
            }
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

// The tile's own pixels, margins cut off, as an image of their own (the
// library's crop takes no side of one pixel).
CPictra Own(const CPictra &p, int top, int left, int rows, int cols) {
    const int bits = p.m_pBIH && p.m_pBits ? p.m_pBIH->biBitCount : 0;
    const int w = bits ? p.m_pBIH->biWidth : 0, h = bits ? p.m_pBIH->biHeight : 0;
    if ((bits != 1 && bits != 4 && bits != 8 && bits != 24) || top < 0 || left < 0 || rows < 1 || cols < 1 ||
        int64_t(top) + rows > h || int64_t(left) + cols > w)
        throw py::value_error("a tile's own pixels lie outside what its steps gave");
    CPictra own(nullptr, bits <= 8 ? p.m_pPalette : nullptr, cols, rows, bits);
    if (!own.m_pBits) throw std::bad_alloc();
    const size_t from = size_t((int64_t(w) * bits + 31) / 32 * 4), to = size_t((int64_t(cols) * bits + 31) / 32 * 4);
    for (int y = 0; y < rows; ++y) {
        const unsigned char *src = p.m_pBits + size_t(h - 1 - top - y) * from;
        unsigned char *dst = own.m_pBits + size_t(rows - 1 - y) * to;
        if (bits >= 8) {
            std::memcpy(dst, src + size_t(left) * size_t(bits / 8), size_t(cols) * size_t(bits / 8));
            continue;
        }
        const int per = 8 / bits, mask = (1 << bits) - 1;
        for (int x = 0; x < cols; ++x) {
            const int sx = left + x, v = (src[sx / per] >> ((per - 1 - sx % per) * bits)) & mask;
            dst[x / per] = static_cast<unsigned char>(dst[x / per] | (v << ((per - 1 - x % per) * bits)));
        }
    }
    return own;
}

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
    d["mirror_rows"] = t.mirrorsRows();
    d["mirror_columns"] = t.mirrorsColumns();
    std::vector<std::string> shapes;
    for (size_t i = 0; i < p.steps.size(); ++i) shapes.push_back(cli::StepWords(p.steps[i]) + ": " + cli::ShapeWords(t.stream.shapes[i]));
    d["steps"] = shapes;
    return d;
}

}  // namespace

void BindTiles(py::module_ &m) {
    m.def("_tile_plan", &Plan, py::arg("pipeline"), py::arg("width"), py::arg("height"), py::arg("bits"), py::arg("tile") = 0,
          "The tile plan of the pipeline over a picture: margins, tile side, tiles, tasks, memory, the step refused.");
    m.def("_tile_run", [](const std::vector<std::string> &pipeline, Image &img, const Stats &stats, int top, int left, int rows, int cols) {
        std::unique_lock<std::mutex> lock = LockImage(img);
        Steps(pipeline, img.pic, SIZE_MAX, stats);
        return Values(img.pic, top, left, rows, cols);
    }, py::arg("pipeline"), py::arg("image"), py::arg("stats"), py::arg("top"), py::arg("left"), py::arg("rows"), py::arg("cols"),
          "Every step on a tile with its margins; its own pixels as values.");
    m.def("_tile_gather", [](const std::vector<std::string> &pipeline, size_t step, Image &img, const Stats &stats, int top, int left,
                             int rows, int cols) {
        std::unique_lock<std::mutex> lock = LockImage(img);
        Steps(pipeline, img.pic, step, stats);
        cli::Context ctx;
        const cli::Pipeline p = Parse(pipeline, ctx);
        if (step >= p.steps.size()) throw py::value_error("no such step");
        const cli::TilePlan plan = cli::PlanTiles(p.steps, 1, 1, 24, 0, ctx);
        const cli::Streaming &shape = plan.stream.shapes[step];
        if (!shape.gather) throw py::value_error(cli::StepWords(p.steps[step]) + " gathers no statistic");
        // The own pixels lie where the flips still to come will take them from.
        const int w = img.pic.m_pBIH ? img.pic.m_pBIH->biWidth : 0, h = img.pic.m_pBIH ? img.pic.m_pBIH->biHeight : 0;
        if ((plan.rowMirrors.back() - plan.rowMirrors[step]) % 2) top = h - top - rows;
        if ((plan.columnMirrors.back() - plan.columnMirrors[step]) % 2) left = w - left - cols;
        CPictra own = Own(img.pic, top, left, rows, cols);
        std::vector<long long> stat;
        {
            py::gil_scoped_release nogil;
            shape.gather(own, stat);
        }
        return stat;
    }, py::arg("pipeline"), py::arg("step"), py::arg("image"), py::arg("stats"), py::arg("top"), py::arg("left"), py::arg("rows"),
          py::arg("cols"), "Steps before `step` on a tile with its margins; the statistic its own pixels add.");
}

}  // namespace pictra_py
