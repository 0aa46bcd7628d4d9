// Verbs of segmentation (thresholds, slicing, region growing) and of the
// frequency domain (the Fourier transform).
#include "Cli.h"

namespace cli {
namespace {

// Most verbs here share the family held in seg, while fft names its own, so it is listed apart
// although it is registered in the same constructor.
struct Registration {
    Registration() {
        const std::string seg = "segmentation";
        // A pixel equal to T counts as above: with T 128, level 127 becomes BELOW and 128 becomes
        // ABOVE. T 0 therefore sends every pixel to ABOVE.
        RegisterVerb(Verb{"threshold", seg, "T BELOW ABOVE",
                          "8 bits: pixels below T become BELOW, the others ABOVE (each 0..255)", 3, 3, {},
                          Codes("fnPIC_Threshold", {{2, kFewerLevels}}),
                          [](Context &, CPictra &img, const Args &a) {
                              return img.fnPIC_Threshold(a.Byte(0), a.Byte(1), a.Byte(2));
                          }});
        // Height comes before width, unlike the X Y order of region-growing. SELECTOR 100 with
        // MODE 3 turns 99 into 0 and 100 into 255.
        RegisterVerb(Verb{"adaptive-local-threshold", seg, "BLOCK-HEIGHT BLOCK-WIDTH SELECTOR MODE",
                          "8 bits: thresholds each block by its own statistics; SELECTOR -1 block mean, -2 block "
                          "maximum, -3 image maximum, 0..255 that value; MODE 0 block min/max, 1 0/block max, "
                          "2 image min/max, 3 0/255 (below/at or above)",
                          4, 4, {},
                          Codes("fnPIC_AdaptiveLocalThreshold", {{2, kFewerLevels}}),
                          [](Context &, CPictra &img, const Args &a) {
                              // SELECTOR has negative codes, so it is read with Int and not Byte.
                              return img.fnPIC_AdaptiveLocalThreshold(a.Int(0), a.Int(1), a.Int(2), a.Int(3));
                          }});
        // With LOW 100 and HIGH 150, level 90 becomes OUTSIDE in MODE 0 and stays 90 in MODE 1,
        // where OUTSIDE must still be given.
        RegisterVerb(Verb{"gray-level-slicing", seg, "MODE LOW HIGH INSIDE OUTSIDE",
                          "4- or 8-bit grey: pixels in LOW..HIGH become INSIDE; the others become OUTSIDE "
                          "(MODE 0) or stay (MODE 1)",
                          5, 5, {},
                          "fnPIC_GrayLevelSlicing",
                          [](Context &, CPictra &img, const Args &a) {
                              return img.fnPIC_GrayLevelSlicing(a.Int(0), a.Int(1), a.Int(2), a.Int(3), a.Int(4));
                          }});
        // The distance modes differ on diagonals: a diagonal neighbour is 2 away by city block and
        // 1 by chessboard. A percent tolerance of 10 over a range of 200 levels allows 20.
        RegisterVerb(Verb{"region-growing", seg, "X Y DISTANCE-MODE TOLERANCE-MODE TOLERANCE FILL",
                          "8-bit grey: paints with FILL the region grown from the seed X, Y (row from the top); "
                          "DISTANCE-MODE 0 city block, 1 chessboard; TOLERANCE-MODE 0 absolute, 1 percent of "
                          "the level range",
                          6, 6, {},
                          "fnPIC_RegionGrowing",
                          [](Context &, CPictra &img, const Args &a) {
                              return img.fnPIC_RegionGrowing(a.Int(0), a.Int(1), a.Int(2), a.Int(3), a.Byte(4),
                                                             a.Byte(5));
                          }});
        // A product that is a power of two needs both sides to be one: 64 x 32 gives 2048. Since
        // the pixels form one sequence, each row continues into the next. Alternating the signs
        // moves the zero frequency to the middle, here element 1024.
        RegisterVerb(Verb{"fft", "frequency domain", "PREPARATION",
                          "8 bits, width x height a power of two: replaces the image by its Fourier magnitudes on a "
                          "log scale, all pixels taken as one sequence; PREPARATION 0 as is, 1 signs alternated",
                          1, 1, {},
                          Codes("fnPIC_FFT", {{2, kFewerLevels}}),
                          [](Context &, CPictra &img, const Args &a) { return img.fnPIC_FFT(a.Int(0)); }});
    }
};

const Registration registration;

}  // namespace
}  // namespace cli
