// Verbs of the neighbourhood filters: convolution, the filter catalogue and
// emboss.
#include "Cli.h"

#include <climits>
#include <cstddef>

namespace cli {

const MatrixRules kKernelRules{"convolution", "kernel", "weights", "an integer weight", INT_MIN, INT_MAX, true};

namespace {

// The kernel as the library reads it: row 0 (the lowest of the window)
// first, unless the rows were given from the top.
std::vector<int> Kernel(const std::string &arg, bool topDown, int &size) {
    const Matrix m = ReadMatrix(arg, kKernelRules);
    size = m.height;
    if (!topDown) return m.cells;
    std::vector<int> k;
    for (int r = m.height - 1; r >= 0; --r) {
        const auto row = m.cells.begin() + static_cast<std::ptrdiff_t>(r) * size;
        k.insert(k.end(), row, row + size);
    }
    return k;
}

struct Registration {
    Registration() {
        const std::string fam = "neighbourhood filters";
        RegisterVerb(Verb{
            "convolution", fam, "KERNEL DIVISOR MODE",
            "convolves an 8-bit image with a square kernel, given inline as rows \"1,2,1;2,4,2;1,2,1\" or as a text "
            "file (rows on lines, weights separated by commas or blanks, # comments; at most 1 MB of text and 262144 "
            "weights). The first row lies on the lowest "
            "row of the window as seen, unless --top-down is given. Each sum is divided by DIVISOR and mapped by MODE: "
            "0 stretch over the range of all quotients (which includes 0), 1 clamp to 0..255, 2 absolute value capped "
            "at 255. A border of half the kernel's side keeps its values.",
            3, 3, {{"--top-down", false}},
            Codes("fnPIC_Convolution", {{1, kFewerLevels}}),
            [](Context &ctx, CPictra &img, const Args &a) {
                int size = 0;
                std::vector<int> k = Kernel(a.Str(0), ctx.HasOption("--top-down"), size);
                return img.fnPIC_Convolution(k.data(), size, a.Int(1), a.Int(2));
            }});
        RegisterVerb(Verb{
            "filters", fam, "TYPE MODE",
            "runs catalogue filter TYPE on an 8-bit image with output MODE (0 stretch, 1 clamp, 2 absolute value): "
            "0 high-pass; 1-4 line detectors (vertical, horizontal, two diagonals); 5-15 sharpening; 16, 17 box means "
            "3x3, 5x5; 18, 19 medians 3x3, 5x5; 20-22 Gaussians; 23-25 weighted means; 26 mean of the 5x5 ring; "
            "27 Roberts magnitude (28, 29 its diagonals); 30 Sobel magnitude (31, 32 its gradients); 33 Prewitt "
            "magnitude (34, 35 its gradients); 36-39 Laplacians; 40 local maximum. The medians and the local maximum "
            "check MODE but do not use it.",
            2, 2, {}, Codes("fnPIC_Filters", {{1, kFewerLevels}}),
            [](Context &, CPictra &img, const Args &a) { return img.fnPIC_Filters(a.Int(0), a.Int(1)); }});
        RegisterVerb(Verb{"emboss", fam, "OFFSET",
                          "relief of a 4- or 8-bit image: mid-grey plus each pixel minus a 5x5-blurred copy OFFSET "
                          "(1, 3 or 5) pixels to its left; the top row and the OFFSET leftmost columns keep their values",
                          1, 1, {},
                          "fnPIC_Emboss",
                          [](Context &, CPictra &img, const Args &a) { return img.fnPIC_Emboss(a.Int(0)); }});
    }
};
const Registration registration;

}  // namespace
}  // namespace cli
