// Verbs of morphology and binary smoothing.
#include "Cli.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace cli {
namespace {

struct Element {
    int width = 0, height = 0;
    std::vector<unsigned char> bytes;  // top row first
};

// One row of bytes 0..255 separated by commas or blanks.
std::vector<unsigned char> ParseRow(const std::string &row, const std::string &where) {
    std::vector<unsigned char> out;
    std::string item;
    std::stringstream ss(row);
    while (ss >> item) {
        std::stringstream parts(item);
        std::string v;
        while (std::getline(parts, v, ',')) {
            if (v.empty()) continue;
            errno = 0;
            char *end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (*end || errno == ERANGE || n < 0 || n > 255)
                throw UsageError("morphological: " + where + ": '" + v + "' is not a value 0..255");
            out.push_back(static_cast<unsigned char>(n));
        }
    }
    return out;
}

void AddRow(Element &e, const std::vector<unsigned char> &row, const std::string &where) {
    if (row.empty()) throw UsageError("morphological: " + where + ": an element row is empty");
    if (e.height && static_cast<int>(row.size()) != e.width)
        throw UsageError("morphological: " + where + ": element rows differ in length");
    if (e.bytes.size() + row.size() > kMaxCells)
        throw UsageError("morphological: " + where + ": the element has more than " + std::to_string(kMaxCells) + " cells");
    e.width = static_cast<int>(row.size());
    ++e.height;
    e.bytes.insert(e.bytes.end(), row.begin(), row.end());
}

// Inline as "0,0,0;0,0,0" (rows top first, split by ';'), or a text file
// with one row a line ('#' starts a comment). Text made only of digits,
// signs, commas, semicolons and blanks is taken inline.
Element ReadElement(const std::string &arg) {
    Element e;
    const bool inline_ = !arg.empty() && arg.find_first_not_of("0123456789+-,; \t") == std::string::npos;
    if (inline_ && arg.size() > kMaxTextBytes)
        throw UsageError("morphological: the element holds more than " + std::to_string(kMaxTextBytes >> 20) + " MB of text");
    if (inline_) {
        std::stringstream ss(arg);
        std::string row;
        while (std::getline(ss, row, ';')) AddRow(e, ParseRow(row, "element"), "element");
        if (!arg.empty() && arg.back() == ';') throw UsageError("morphological: element: an element row is empty");
        return e;
    }
    std::stringstream f(ReadTextFile(arg, "morphological", "element"));
    std::string line;
    for (int n = 1; std::getline(f, line); ++n) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const std::string where = arg + ":" + std::to_string(n);
        AddRow(e, ParseRow(line, where), where);
    }
    if (!e.height) throw UsageError("morphological: element file '" + arg + "' holds no rows");
    return e;
}

struct Registration {
    Registration() {
        const std::string fam = "neighbourhood filters";
        RegisterVerb(Verb{"morphological", fam, "OP ELEMENT ORIGIN-X ORIGIN-Y",
                          "1-bit and 4- or 8-bit grey: OP 0 dilation, 1 erosion, 2 opening, 3 closing, 4 opening then "
                          "closing, 5 gradient, 6 top-hat. ELEMENT is rows of bytes, top first, inline as "
                          "\"0,0,0;0,0,0;0,0,0\" or a text file with one row a line (at most 1 MB of text and 262144 "
                          "cells); ORIGIN-X, ORIGIN-Y name its anchor cell (column, row from the top), and negative "
                          "values place the anchor that far before the first column or row. Grey images add the bytes as heights; 1-bit images take 0 "
                          "pixels as objects and 0 bytes as the element's cells",
                          4, 4, {},
                          Codes("fnPIC_Morphological",
                                {{4, ": ORIGIN-X is not below the element's width, or ORIGIN-Y not below its height"}}),
                          [](Context &, CPictra &img, const Args &a) {
                              const int op = a.Int(0);
                              Element e = ReadElement(a.Str(1));
                              return img.fnPIC_Morphological(op, e.bytes.data(), e.width, e.height, a.Int(2), a.Int(3));
                          }});
        RegisterVerb(Verb{"binary-smoothing", fam, "GAPS,SPURS,LOWER-LEFT,LOWER-RIGHT,UPPER-LEFT,UPPER-RIGHT",
                          "1-bit: runs each pass whose flag is nonzero, in this order: fill one-pixel gaps, remove "
                          "spurs and isolated pixels, fill the inner corner of Ls open to the lower left, lower right, "
                          "upper left, upper right (e.g. 1,1,0,0,0,0)",
                          1, 1, {}, "fnPIC_BinarySmoothing",
                          [](Context &, CPictra &img, const Args &a) {
                              const std::vector<int> f = a.Ints(0, 6);
                              return img.fnPIC_BinarySmoothing(CPictra::CualesSuavizadoBinario{f[0], f[1], f[2], f[3], f[4], f[5]});
                          }});
    }
};

const Registration registration;

}  // namespace
}  // namespace cli
