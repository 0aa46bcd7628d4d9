// Verbs of the neighbourhood filters: convolution, the filter catalogue and
// emboss.
#include "Cli.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace cli {
namespace {


// Inline kernels use only these characters; anything else names a file.
bool LooksInline(const std::string &s) {
    return s.find_first_not_of("0123456789+-,; \t") == std::string::npos;
}

// Rows separated by ';' or line ends, weights by ',' or blanks; '#' starts a
// comment in files. Returns the rows in the order given.
std::vector<std::vector<int>> ParseRows(const std::string &text, const std::string &where) {
    std::vector<std::vector<int>> rows;
    std::vector<int> row;
    std::string word;
    auto endWord = [&] {
        if (word.empty()) return;
        errno = 0;
        char *end = nullptr;
        const long long v = std::strtoll(word.c_str(), &end, 10);
        if (*end || errno == ERANGE || v < INT_MIN || v > INT_MAX)
            throw UsageError("convolution: '" + word + "' in " + where + " is not an integer weight");
        row.push_back(static_cast<int>(v));
        word.clear();
    };
    auto endRow = [&] {
        endWord();
        if (!row.empty()) rows.push_back(row);
        row.clear();
    };
    bool comment = false;
    for (char c : text) {
        if (comment) {
            if (c == '\n') comment = false, endRow();
            continue;
        }
        if (c == '#')
            comment = true, endWord();
        else if (c == ';' || c == '\n')
            endRow();
        else if (c == ',' || c == ' ' || c == '\t' || c == '\r')
            endWord();
        else
            word += c;
    }
    endRow();
    return rows;
}

// The kernel as the library reads it: row 0 (the lowest of the window)
// first, unless the rows were given from the top.
std::vector<int> Kernel(const std::string &arg, bool topDown, int &size) {
    const bool inline_ = LooksInline(arg);
    if (inline_ && arg.size() > kMaxTextBytes)
        throw UsageError("convolution: the kernel holds more than " + std::to_string(kMaxTextBytes >> 20) + " MB of text");
    std::vector<std::vector<int>> rows =
        ParseRows(inline_ ? arg : ReadTextFile(arg, "convolution", "kernel"), inline_ ? "the kernel" : "'" + arg + "'");
    if (rows.empty()) throw UsageError("convolution: the kernel has no weights");
    if (rows.size() * rows.size() > kMaxCells)
        throw UsageError("convolution: the kernel has " + std::to_string(rows.size()) + " rows; at most " +
                         std::to_string(kMaxCells) + " weights are taken");
    for (const std::vector<int> &r : rows)
        if (r.size() != rows.size())
            throw UsageError("convolution: the kernel must be square: " + std::to_string(rows.size()) + " rows of " +
                             std::to_string(rows.size()) + " weights, but a row has " + std::to_string(r.size()));
    if (topDown) std::reverse(rows.begin(), rows.end());
    std::vector<int> k;
    for (const std::vector<int> &r : rows) k.insert(k.end(), r.begin(), r.end());
    size = static_cast<int>(rows.size());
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
