// Verbs of segmentation (thresholds, slicing, region growing) and of the
// frequency domain (the Fourier transform).
#include "Cli.h"

namespace cli {
namespace {

struct Registration {
    Registration() {
        const std::string seg = "segmentation";
        RegisterVerb(Verb{"threshold", seg,
                          {arg::Byte("T", "the threshold"), arg::Byte("BELOW", "the level of pixels below T"),
                           arg::Byte("ABOVE", "the level of the others")},
                          "8 bits: pixels below T become BELOW, the others ABOVE (each 0..255)", {},
                          Codes("fnPIC_Threshold", {{2, kFewerLevels}}),
                          [](Context &, CPictra &img, const Args &a) {
                              return img.fnPIC_Threshold(a.Byte(0), a.Byte(1), a.Byte(2));
                          }});
        RegisterVerb(Verb{"adaptive-local-threshold", seg,
                          {arg::Integer("BLOCK-HEIGHT", "rows of each block"), arg::Integer("BLOCK-WIDTH", "columns of each block"),
                           arg::Integer("SELECTOR", -3, 255, "-1 block mean, -2 block maximum, -3 image maximum, 0..255 that value"),
                           arg::Integer("MODE", 0, 3, "0 block min/max, 1 0/block max, 2 image min/max, 3 0/255")},
                          "8 bits: thresholds each block by its own statistics; SELECTOR -1 block mean, -2 block "
                          "maximum, -3 image maximum, 0..255 that value; MODE 0 block min/max, 1 0/block max, "
                          "2 image min/max, 3 0/255 (below/at or above)",
                          {},
                          Codes("fnPIC_AdaptiveLocalThreshold", {{2, kFewerLevels}}),
                          [](Context &, CPictra &img, const Args &a) {
                              return img.fnPIC_AdaptiveLocalThreshold(a.Int(0), a.Int(1), a.Int(2), a.Int(3));
                          }});
        RegisterVerb(Verb{"gray-level-slicing", seg,
                          {arg::Integer("MODE", 0, 1, "0 the others become OUTSIDE, 1 they stay"),
                           arg::Integer("LOW", "the lowest level sliced"), arg::Integer("HIGH", "the highest level sliced"),
                           arg::Integer("INSIDE", "the level the slice becomes"), arg::Integer("OUTSIDE", "the level of the others (MODE 0)")},
                          "4- or 8-bit grey: pixels in LOW..HIGH become INSIDE; the others become OUTSIDE "
                          "(MODE 0) or stay (MODE 1)",
                          {},
                          "fnPIC_GrayLevelSlicing",
                          [](Context &, CPictra &img, const Args &a) {
                              return img.fnPIC_GrayLevelSlicing(a.Int(0), a.Int(1), a.Int(2), a.Int(3), a.Int(4));
                          }});
        RegisterVerb(Verb{"region-growing", seg,
                          {arg::Integer("X", "the seed's column"), arg::Integer("Y", "the seed's row from the top"),
                           arg::Integer("DISTANCE-MODE", 0, 1, "0 city block, 1 chessboard"),
                           arg::Integer("TOLERANCE-MODE", 0, 1, "0 absolute, 1 percent of the level range"),
                           arg::Byte("TOLERANCE", "how far a level may lie from the seed's"), arg::Byte("FILL", "the level painted")},
                          "8-bit grey: paints with FILL the region grown from the seed X, Y (row from the top); "
                          "DISTANCE-MODE 0 city block, 1 chessboard; TOLERANCE-MODE 0 absolute, 1 percent of "
                          "the level range",
                          {},
                          "fnPIC_RegionGrowing",
                          [](Context &, CPictra &img, const Args &a) {
                              return img.fnPIC_RegionGrowing(a.Int(0), a.Int(1), a.Int(2), a.Int(3), a.Byte(4),
                                                             a.Byte(5));
                          }});
        RegisterVerb(Verb{"fft", "frequency domain", {arg::Integer("PREPARATION", 0, 1, "0 as is, 1 signs alternated")},
                          "8 bits, width x height a power of two: replaces the image by its Fourier magnitudes on a "
                          "log scale, all pixels taken as one sequence; PREPARATION 0 as is, 1 signs alternated",
                          {},
                          Codes("fnPIC_FFT", {{2, kFewerLevels}}),
                          [](Context &, CPictra &img, const Args &a) { return img.fnPIC_FFT(a.Int(0)); }});
    }
};

const Registration registration;

}  // namespace
}  // namespace cli
