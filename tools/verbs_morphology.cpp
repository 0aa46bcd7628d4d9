// Verbs of morphology and binary smoothing.
#include "Cli.h"

#include <vector>

namespace cli {

// The bounds 0 and 255 are what lets the verb copy each cell into an unsigned char without losing
// anything.
const MatrixRules kElementRules{"morphological", "element", "cells", "a value 0..255", 0, 255, false};

namespace {

// As in the other verb files, constructing the one object of this type below registers the verbs
// during static initialisation.
struct Registration {
    Registration() {
        const std::string fam = "neighbourhood filters";
        RegisterVerb(Verb{"morphological", fam,
                          {arg::Integer("OP", 0, 6, "0 dilation, 1 erosion, 2 opening, 3 closing, 4 opening then closing, "
                                                    "5 gradient, 6 top-hat"),
                           arg::Of(Arg::Kind::matrix, "ELEMENT", "rows of bytes, top first"),
                           arg::Integer("ORIGIN-X", "the anchor's column in the element (negative: before the first)"),
                           arg::Integer("ORIGIN-Y", "the anchor's row from the top (negative: above the first)")},
                          "1-bit and 4- or 8-bit grey: OP 0 dilation, 1 erosion, 2 opening, 3 closing, 4 opening then "
                          "closing, 5 gradient, 6 top-hat. ELEMENT is rows of bytes, top first, inline as "
                          "\"0,0,0;0,0,0;0,0,0\" or a text file with one row a line (at most 1 MB of text and 262144 "
                          "cells); ORIGIN-X, ORIGIN-Y name its anchor cell (column, row from the top), and negative "
                          "values place the anchor that far before the first column or row. Grey images add the bytes as heights; 1-bit images take 0 "
                          "pixels as objects and 0 bytes as the element's cells",
                          {},
                          Codes("fnPIC_Morphological",
                                {{4, ": ORIGIN-X is not below the element's width, or ORIGIN-Y not below its height"}}),
                          [](Context &, CPictra &img, const Args &a) {
                              const int op = a.Int(0);
                              // The element is read in full before the image is worked on, so a
                              // matrix that is refused with an exception leaves the image as it
                              // was.
                              const Matrix e = ReadMatrix(a.Str(1), kElementRules);
                              // The library wants the cells as one run of bytes, row after row,
                              // and learns the shape only from the width and height passed beside
                              // the pointer. The vector must live until the call returns.
                              std::vector<unsigned char> bytes(e.cells.begin(), e.cells.end());
                              // The origin is passed on as given, negative values included. An
                              // origin not below the element's width or height comes back as code
                              // 4, for which the registration supplies its own wording.
                              return img.fnPIC_Morphological(op, bytes.data(), e.width, e.height, a.Int(2), a.Int(3));
                          }});
        RegisterVerb(Verb{"binary-smoothing", fam,
                          {arg::Record("GAPS,SPURS,LOWER-LEFT,LOWER-RIGHT,UPPER-LEFT,UPPER-RIGHT", 6,
                                       "a flag for each pass, nonzero to run it")},
                          "1-bit: runs each pass whose flag is nonzero, in this order: fill one-pixel gaps, remove "
                          "spurs and isolated pixels, fill the inner corner of Ls open to the lower left, lower right, "
                          "upper left, upper right (e.g. 1,1,0,0,0,0)",
                          {}, "fnPIC_BinarySmoothing",
                          [](Context &, CPictra &img, const Args &a) {
                              // The flags are matched to the structure's fields by position, so
                              // the order of the names in the record must stay that of the fields.
                              // For example, 0,0,1,0,0,1 runs only the lower-left and upper-right
                              // corner passes.
                              const std::vector<int> f = a.Ints(0, 6);
                              return img.fnPIC_BinarySmoothing(CPictra::CualesSuavizadoBinario{f[0], f[1], f[2], f[3], f[4], f[5]});
                          }});
    }
};

const Registration registration;

}  // namespace
}  // namespace cli
