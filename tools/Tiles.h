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

struct TilePlan {
    StreamPlan stream;           // the steps' shapes and the rows they reach
    int columns = 0;             // columns reached left and right, all steps together
    int tile = 0;                // a tile's side, its margins aside
    int across = 0, down = 0;    // tiles in a row and in a column
    int64_t tasks = 0;           // tiles times the passes
    int64_t workerBytes = 0;     // expected peak of one tile in flight
    int refusedStep = -1;        // the first step that cannot be tiled, or -1
    std::string refusal;         // its words, naming the step
    std::vector<int> statistics; // the statistics steps, in order
    // Steps that mirror the picture (flip): a tile reads the mirrored
    // region of the source, its rows or its columns counted from the far
    // side. How many do each before a step, and all together at the end.
    std::vector<int> rowMirrors, columnMirrors;
    bool mirrorsRows() const { return !rowMirrors.empty() && rowMirrors.back() % 2; }
    bool mirrorsColumns() const { return !columnMirrors.empty() && columnMirrors.back() % 2; }
};

// The default side of a tile: the scheduler's few milliseconds a task
// are then a few per cent of its work. A pipeline reaching far gets larger.
constexpr int kDefaultTile = 2048;

// The plan of the steps over a width x height picture of bits (8 or 24);
// tile 0: the default.
TilePlan PlanTiles(const std::vector<Step> &steps, int width, int height, int bits, int tile, const Context &ctx);

// Steps [0, upto) on a tile with its margins, the statistics steps mapped
// with stats[i]; 0, or the library's code with the refusal's words in why.
int RunTileSteps(const std::vector<Step> &steps, const TilePlan &plan, size_t upto, Context &ctx, CPictra &tile,
                 const std::vector<std::vector<long long>> &stats, std::string &why);

// A tile source's width, height and bits from its header alone: a TIFF's
// first directory, a Zarr array's .zarray; false with the reason.
bool TileSourceShape(const std::string &path, int &width, int &height, int &bits, std::string &format, std::string &why);

// `pictra plan --tiles [--tile N] PIPELINE -- SOURCE`: the plan on out.
int PrintTilePlan(const Pipeline &p, int tile, const Context &ctx, std::ostream &out);

}  // namespace cli

#endif
