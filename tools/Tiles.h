// Pipelines on tiles of a picture, in two dimensions: the plan the tile
// runner of pictra.distributed and `pictra plan --tiles` share, and the
// steps run on one tile with its margins.
#ifndef PICTRA_TILES_H
#define PICTRA_TILES_H

#include "Stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// A region of a picture: columns [x0, x1), rows [y0, y1), from the top left.
struct TileRect {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct TilePlan {
    StreamPlan stream;           // the steps' shapes and the rows they reach
    int columns = 0;             // columns reached left and right, all steps together
    int tile = 0;                // a tile's side, its margins aside
    int across = 0, down = 0;    // tiles in a row and in a column of the result
    int width = 0, height = 0;   // the result's size
    int64_t tasks = 0;           // tiles times the passes
    int64_t workerBytes = 0;     // expected peak of one tile in flight
    int refusedStep = -1;        // the first step that cannot be tiled, or -1
    std::string refusal;         // its words, naming the step
    std::vector<int> statistics; // the statistics steps, in order
    // Windows a tile computes: flips mirror its region in the picture, a
    // crop moves it (and cuts the tile). Each step's, and the picture's
    // width and height before each step (and after the last).
    enum Window { none, mirrorRows, mirrorColumns, crop };
    std::vector<Window> windows;
    std::vector<TileRect> crops;
    std::vector<std::pair<int64_t, int64_t>> frames;
};

// The default side of a tile: the scheduler's few milliseconds a task
// are then a few per cent of its work. A pipeline reaching far gets larger.
constexpr int kDefaultTile = 2048;

// The plan of the steps over a width x height picture of bits (8 or 24);
// tile 0: the default.
TilePlan PlanTiles(const std::vector<Step> &steps, int width, int height, int bits, int tile, const Context &ctx);

// What steps [from, to) need of the picture before step from for the
// region r after step to-1: with the steps' margins (cut at the picture's
// edges), or without (where a region's own pixels come from).
TileRect TileBefore(const TilePlan &plan, TileRect r, size_t from, size_t to, bool margins);

// Steps [0, upto) on a tile holding the region held of the source, the
// statistics steps mapped with stats[i]; held becomes the region it holds
// after them. 0, or the library's code with the refusal's words in why (1
// when a crop's part of the tile cannot be had).
int RunTileSteps(const std::vector<Step> &steps, const TilePlan &plan, size_t upto, Context &ctx, CPictra &tile,
                 TileRect &held, const std::vector<std::vector<long long>> &stats, std::string &why);

// Rows [top, top + rows) and columns [left, left + cols) of the image
// (counted from its top) as an image of their own, palette and all; an
// empty image when they are not inside it.
CPictra CutTile(const CPictra &p, int64_t top, int64_t left, int64_t rows, int64_t cols);

// A tile source's width, height and bits from its header alone: a TIFF's
// first directory, a Zarr array's .zarray; false with the reason.
bool TileSourceShape(const std::string &path, int &width, int &height, int &bits, std::string &format, std::string &why);

// `pictra plan --tiles [--tile N] PIPELINE -- SOURCE`: the plan on out.
int PrintTilePlan(const Pipeline &p, int tile, const Context &ctx, std::ostream &out);

}  // namespace cli

#endif
