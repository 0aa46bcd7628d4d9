// Verbs of the neighbourhood filters: convolution, the filter catalogue and
// emboss.
#include "Cli.h"

#include <climits>
#include <cstddef>
#include <iomanip>
#include <ostream>

namespace cli {

// Index: the type. The words people search for (blur, sharpen, edge) are in
// the names, so that pictra help WORD finds them.
const std::vector<CatalogueEntry> &FilterCatalogue() {
    // An entry's position is the TYPE number passed to fnPIC_Filters, so inserting or reordering
    // entries would make the list describe the wrong filters. The 41 entries match the range 0 to
    // 40 declared for TYPE. The second value is the MODE that the printed list suggests; it does
    // not affect a run. As a local static the table is built at the first call, and the returned
    // reference stays valid afterwards.
    static const std::vector<CatalogueEntry> t = {
        {"high-pass, edges and fine detail", 2},
        {"vertical line detector", 2},
        {"horizontal line detector", 2},
        {"diagonal line detector, top left to bottom right", 2},
        {"diagonal line detector, bottom left to top right", 2},
        {"sharpen 3 x 3, 4 neighbours, centre 5", 1},
        {"sharpen 3 x 3, 8 neighbours, centre 9", 1},
        {"sharpen 3 x 3, corners +1, centre 5", 1},
        {"sharpen 3 x 3, weighted, centre 13", 1},
        {"sharpen 3 x 3, centre 17", 1},
        {"sharpen 3 x 3, centre 25", 1},
        {"sharpen 3 x 3, centre 33", 1},
        {"sharpen 5 x 5, centre 26", 1},
        {"sharpen 5 x 5, centre 49", 1},
        {"sharpen 5 x 5, inner ring -2, centre 33", 1},
        {"sharpen 5 x 5, graded, centre 33", 1},
        {"box blur (mean) 3 x 3", 1},
        {"box blur (mean) 5 x 5", 1},
        {"median 3 x 3, removes specks (noise)", 1},
        {"median 5 x 5, removes specks (noise)", 1},
        {"Gaussian blur 3 x 3, weights 1 2 1", 1},
        {"Gaussian blur 3 x 3, weights 6 25 100", 1},
        {"Gaussian blur 5 x 5", 1},
        {"weighted mean blur 3 x 3, centre 2", 1},
        {"weighted mean blur 3 x 3, centre 5", 1},
        {"weighted mean blur 5 x 5", 1},
        {"mean of the outer ring of 16, 5 x 5", 1},
        {"Roberts edge magnitude", 1},
        {"Roberts edge, first diagonal", 2},
        {"Roberts edge, second diagonal", 2},
        {"Sobel edge magnitude", 1},
        {"Sobel edge, left to right", 2},
        {"Sobel edge, bottom to top", 2},
        {"Prewitt edge magnitude", 1},
        {"Prewitt edge, left to right", 2},
        {"Prewitt edge, bottom to top", 2},
        {"Laplacian edges, 4 neighbours", 2},
        {"Laplacian edges, 8 neighbours", 2},
        {"Laplacian edges 5 x 5", 2},
        {"Laplacian of Gaussian 5 x 5", 2},
        {"local maximum 3 x 3 (grey dilation)", 1},
    };
    return t;
}

namespace {
// "filters 20 1" and the name, one entry a line.
void PrintCatalogue(std::ostream &o) {
    o << "The filter catalogue (pictra INPUT filters TYPE MODE; MODE 0 stretch, 1 clamp, 2 absolute value,\n"
         "each entry shown with the mode that suits it):\n";
    const std::vector<CatalogueEntry> &c = FilterCatalogue();
    // setw holds for the next item only, so number and mode are joined into one string before they
    // are padded. "20 1" has four characters and gets two blanks, which lines up the names.
    for (size_t t = 0; t < c.size(); ++t)
        o << "  filters " << std::left << std::setw(6) << (std::to_string(t) + " " + std::to_string(c[t].mode)) << c[t].name
          << "\n";
}
}  // namespace

// The two limits span the whole range of int, so a weight is bounded by its type alone.
const MatrixRules kKernelRules{"convolution", "kernel", "weights", "an integer weight", INT_MIN, INT_MAX, true};

namespace {

// The kernel as the library reads it: row 0 (the lowest of the window)
// first, unless the rows were given from the top.
std::vector<int> Kernel(const std::string &arg, bool topDown, int &size) {
    const Matrix m = ReadMatrix(arg, kKernelRules);
    // size is used below both as the number of rows and as the length of a row, so this function
    // relies on the matrix being square.
    size = m.height;
    // Rows given lowest first are already in the library's order and need no copying about.
    if (!topDown) return m.cells;
    std::vector<int> k;
    // Only the order of the rows is reversed; each row keeps its columns from left to right.
    // "1,2,3;4,5,6;7,8,9" becomes 7 8 9 4 5 6 1 2 3. r must stay signed, as the loop ends when it
    // reaches -1.
    for (int r = m.height - 1; r >= 0; --r) {
        // The cast makes the product a ptrdiff_t, the type of iterator offsets, instead of
        // multiplying two ints.
        const auto row = m.cells.begin() + static_cast<std::ptrdiff_t>(r) * size;
        k.insert(k.end(), row, row + size);
    }
    return k;
}

struct Registration {
    Registration() {
        const std::string fam = "neighbourhood filters";
        // DIVISOR is the user's to match to the weights, as nothing here derives it. The kernel
        // "1,2,1;2,4,2;1,2,1" sums to 16, so with DIVISOR 16 an even area of level 100 gives 1600
        // / 16 = 100 and keeps its brightness.
        RegisterVerb(Verb{
            "convolution", fam,
            {arg::Of(Arg::Kind::matrix, "KERNEL", "a square kernel, first row lowest unless --top-down"),
             arg::Integer("DIVISOR", "each sum is divided by it (0 refused)"),
             arg::Integer("MODE", 0, 2, "0 stretch, 1 clamp to 0..255, 2 absolute value"),
             arg::Flag("--top-down", "the kernel's first row lies on the top row of the window")},
            "convolves an 8-bit image with a square kernel, given inline as rows \"1,2,1;2,4,2;1,2,1\" or as a text "
            "file (rows on lines, weights separated by commas or blanks, # comments; at most 1 MB of text and 262144 "
            "weights). The first row lies on the lowest "
            "row of the window as seen, unless --top-down is given. Each sum is divided by DIVISOR and mapped by MODE: "
            "0 stretch over the range of all quotients (which includes 0), 1 clamp to 0..255, 2 absolute value capped "
            "at 255. A border of half the kernel's side keeps its values.",
            {},
            Codes("fnPIC_Convolution", {{1, kFewerLevels}}),
            [](Context &ctx, CPictra &img, const Args &a) {
                int size = 0;
                // Kernel also fills size through its reference parameter, so it has to run before
                // the call below. k is a named local because the library is given a bare pointer
                // into it.
                std::vector<int> k = Kernel(a.Str(0), ctx.HasOption("--top-down"), size);
                return img.fnPIC_Convolution(k.data(), size, a.Int(1), a.Int(2));
            }});
        // Built as a named variable, unlike the other verbs, because its list member has to be set
        // before it is registered. TYPE's upper bound of 40 has to follow the last index of
        // FilterCatalogue when entries are added.
        Verb filters{
            "filters", fam,
            {arg::Integer("TYPE", 0, 40, "the catalogue entry (pictra filters --list)"),
             arg::Integer("MODE", 0, 2, "0 stretch, 1 clamp, 2 absolute value")},
            "runs catalogue filter TYPE on an 8-bit image with output MODE (0 stretch, 1 clamp, 2 absolute value): "
            "0 high-pass; 1-4 line detectors (vertical, horizontal, two diagonals); 5-15 sharpen; 16, 17 box blurs "
            "3x3, 5x5; 18, 19 medians 3x3, 5x5; 20-22 Gaussian blurs; 23-25 weighted mean blurs; 26 mean of the 5x5 ring; "
            "27 Roberts edge magnitude (28, 29 its diagonals); 30 Sobel edge magnitude (31, 32 its gradients); 33 Prewitt "
            "edge magnitude (34, 35 its gradients); 36-39 Laplacian edges; 40 local maximum. The medians and the local "
            "maximum check MODE but do not use it. pictra filters --list names every entry; a colour picture takes "
            "--each-channel.",
            {}, Codes("fnPIC_Filters", {{1, kFewerLevels}}),
            [](Context &, CPictra &img, const Args &a) { return img.fnPIC_Filters(a.Int(0), a.Int(1)); }};
        // Stored as a function, so the catalogue is printed on request and not built at start-up.
        filters.list = PrintCatalogue;
        // The record is moved into the call, so filters must not be used after this line.
        RegisterVerb(std::move(filters));
        // OFFSET is declared without bounds, since a lowest and a highest value could not leave
        // out 2 and 4; the number goes to fnPIC_Emboss as given, and its code is the verb's
        // result.
        RegisterVerb(Verb{"emboss", fam, {arg::Integer("OFFSET", "1, 3 or 5 pixels to the left")},
                          "relief of a 4- or 8-bit image: mid-grey plus each pixel minus a 5x5-blurred copy OFFSET "
                          "(1, 3 or 5) pixels to its left; the top row and the OFFSET leftmost columns keep their values",
                          {},
                          "fnPIC_Emboss",
                          [](Context &, CPictra &img, const Args &a) { return img.fnPIC_Emboss(a.Int(0)); }});
    }
};
// Creating this object registers convolution, filters and emboss; no other code refers to it.
const Registration registration;

}  // namespace
}  // namespace cli
