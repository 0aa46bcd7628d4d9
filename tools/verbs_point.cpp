// Verbs of the histogram and point operations.
#include "Cli.h"
#include "HistogramSvg.h"
#include "Output.h"

#include <string>
#include <vector>

namespace cli {
namespace {


// Turns the four-number record at argument i into the structure of flags, by position: all, red,
// green, blue. The index differs between verbs: 4 for the linear transform, where four levels come
// first, and 0 for negative.
CPictra::CualesRGB Which(const Args &a, size_t i) {
    std::vector<int> v = a.Ints(i, 4);
    return CPictra::CualesRGB{v[0], v[1], v[2], v[3]};
}

// Expects 1024 counts, four for each value from 0 to 255, interleaved as level, red, green, blue.
// The count of column c for value v is at 4 * v + c, so green (2) at value 200 is h[802].
void PrintHistogram(Context &ctx, const std::vector<int> &h) {
    std::ostream &o = *ctx.out;
    if (ctx.jsonOutput) {
        const char *names[4] = {"level", "red", "green", "blue"};
        o << "{";
        // The JSON turns the table round: the outer loop goes over the columns, which gives four
        // arrays of 256 counts, where the text form has one line a value.
        for (int c = 0; c < 4; ++c) {
            o << (c ? ", " : "") << JsonString(names[c]) << ": [";
            for (int v = 0; v < 256; ++v) o << (v ? ", " : "") << h[4 * v + c];
            o << "]";
        }
        o << "}\n";
        return;
    }
    o << "value level red green blue\n";
    for (int v = 0; v < 256; ++v)
        o << v << " " << h[4 * v] << " " << h[4 * v + 1] << " " << h[4 * v + 2] << " " << h[4 * v + 3] << "\n";
}

void PrintInfoHistogram(Context &ctx, const CPictra::InformacionHistograma &i) {
    // Both output forms walk this one table, so a field added here appears in each of them, and
    // the order of the entries is the order of the output. The names double as JSON keys, which
    // makes renaming one a change of format.
    const std::pair<const char *, int> fields[] = {
        {"nMinLevel", i.nMinLevel},       {"nMinLevelCount", i.nMinLevelCount}, {"nMinRed", i.nMinRed},
        {"nMinRedCount", i.nMinRedCount}, {"nMinGreen", i.nMinGreen},           {"nMinGreenCount", i.nMinGreenCount},
        {"nMinBlue", i.nMinBlue},         {"nMinBlueCount", i.nMinBlueCount},   {"nMaxLevel", i.nMaxLevel},
        {"nMaxLevelCount", i.nMaxLevelCount}, {"nMaxRed", i.nMaxRed},           {"nMaxRedCount", i.nMaxRedCount},
        {"nMaxGreen", i.nMaxGreen},       {"nMaxGreenCount", i.nMaxGreenCount}, {"nMaxBlue", i.nMaxBlue},
        {"nMaxBlueCount", i.nMaxBlueCount}, {"nModeLevel", i.nModeLevel},       {"nModeLevelCount", i.nModeLevelCount},
        {"nModeRed", i.nModeRed},         {"nModeRedCount", i.nModeRedCount},   {"nModeGreen", i.nModeGreen},
        {"nModeGreenCount", i.nModeGreenCount}, {"nModeBlue", i.nModeBlue},     {"nModeBlueCount", i.nModeBlueCount},
    };
    std::ostream &o = *ctx.out;
    if (ctx.jsonOutput) {
        o << "{";
        bool first = true;
        for (const auto &f : fields) {
            o << (first ? "" : ", ") << JsonString(f.first) << ": " << f.second;
            first = false;
        }
        o << "}\n";
        return;
    }
    for (const auto &f : fields) o << f.first << " " << f.second << "\n";
}

// The averages answer a mean index, or a negative code when refused.
int ReportAverage(Context &ctx, int result, const RGBQUAD &q, bool palette) {
    // The library's result carries two meanings: negative is a refusal, anything else a mean
    // index. A refusal is passed on as the verb's code, with nothing printed.
    if (result < 0) return result;
    std::ostream &o = *ctx.out;
    if (ctx.jsonOutput) {
        o << "{\"red\": " << int(q.rgbRed) << ", \"green\": " << int(q.rgbGreen) << ", \"blue\": " << int(q.rgbBlue);
        // The index is shown only if the caller says that the image has a palette; otherwise the
        // number is dropped, and only its sign has mattered.
        if (palette) o << ", \"index\": " << result;
        o << "}\n";
    } else {
        o << "red " << int(q.rgbRed) << " green " << int(q.rgbGreen) << " blue " << int(q.rgbBlue);
        if (palette) o << " index " << result;
        o << "\n";
    }
    // The mean index must not be returned, since a nonzero result of a verb is a failure code.
    // With a result of 57, the verb prints index 57 for a palette image and returns 0.
    return 0;
}

// Decides whether a mean index is worth printing. Images of 1 and 24 bits answer false, so the
// averages print only their colours for those.
bool IsPalette(CPictra &img) {
    int b = img.fnPIC_GetColorDepth();
    return b == 4 || b == 8;
}

// Constructing the object at the end of the file registers these verbs during static
// initialisation. The lambdas capture nothing, so they depend on no local of the constructor once
// it has returned.
struct Registration {
    Registration() {
        const std::string fam = "histogram and point operations";
        RegisterVerb(Verb{"histogram", fam,
                          {arg::Option("--normalize", arg::Integer("H", "the largest count each column is scaled to")),
                           arg::Option("--svg", arg::Of(Arg::Kind::output, "FILE", "the SVG chart, written instead of the listing"))},
                          "prints the four-column histogram (value, level, red, green, blue; --json for JSON); "
                          "--normalize H scales each column to a largest count of H (24 bits: the colour columns only); "
                          "--svg FILE draws the raw histogram as an SVG chart into FILE instead of printing it",
                          {}, "fnPIC_GetHistogram",
                          [](Context &ctx, CPictra &img, const Args &a) {
                              // A height of 0 stands for no scaling and is what the library gets
                              // when --normalize is absent.
                              int height = 0;
                              if (ctx.HasOption("--normalize")) {
                                  // The option's text is wrapped in an argument list of its own,
                                  // so that it is parsed by the same code as the positional
                                  // numbers, under the name "histogram --normalize".
                                  Args n(a.verb() + " --normalize", {ctx.Option("--normalize")});
                                  height = n.Int(0);
                              }
                              // The buffer must hold 256 values times 4 columns. The call gets
                              // only the pointer, so a smaller vector would be overrun.
                              std::vector<int> h(1024);
                              // This runs even if only a chart is wanted: a refused image returns
                              // its code here, before anything is written to the SVG file.
                              int code = img.fnPIC_GetHistogram(h.data(), height);
                              if (code) return code;
                              if (ctx.HasOption("--svg")) {
                                  const std::string path = ctx.Option("--svg");
                                  // The chart is made from the image and not from h, so
                                  // --normalize has no effect on it. Returning at once keeps the
                                  // listing from being printed as well.
                                  WriteOutput(path, HistogramSvg(img));
                                  return 0;
                              }
                              PrintHistogram(ctx, h);
                              return 0;
                          },
                          OptionOutput("--svg")});
        RegisterVerb(Verb{"info-histogram", fam, {},
                          "prints the lowest, highest and most frequent level, red, green and blue, each with its count "
                          "(--json for JSON)",
                          {}, "fnPIC_GetInfoHistogram", [](Context &ctx, CPictra &img, const Args &) {
                              CPictra::InformacionHistograma info{};
                              int code = img.fnPIC_GetInfoHistogram(&info);
                              // The figures are printed only on code 0; after a refusal the
                              // structure would still hold its initial zeros, which look like real
                              // levels.
                              if (!code) PrintInfoHistogram(ctx, info);
                              return code;
                          }});
        RegisterVerb(Verb{"average-row", fam, {arg::Integer("ROW", "the row, from the top")},
                          "prints the mean red, green and blue of row ROW (from the top), and the mean index of a palette image",
                          {}, "fnPIC_AverageRow", [](Context &ctx, CPictra &img, const Args &a) {
                              RGBQUAD q{};
                              // This result is not a plain status code: it may be the mean index,
                              // so it has to go through ReportAverage and must not be returned
                              // directly. The same goes for average-column and average-pic.
                              int r = img.fnPIC_AverageRow(a.Int(0), &q);
                              return ReportAverage(ctx, r, q, IsPalette(img));
                          }});
        RegisterVerb(Verb{"average-column", fam, {arg::Integer("COLUMN", "the column, from the left")},
                          "prints the mean red, green and blue of column COLUMN, and the mean index of a palette image",
                          {}, "fnPIC_AverageColumn", [](Context &ctx, CPictra &img, const Args &a) {
                              RGBQUAD q{};
                              int r = img.fnPIC_AverageColumn(a.Int(0), &q);
                              return ReportAverage(ctx, r, q, IsPalette(img));
                          }});
        RegisterVerb(Verb{"average-pic", fam, {},
                          "prints the mean red, green and blue of the picture, and the mean index of a palette image",
                          {}, "fnPIC_AveragePic", [](Context &ctx, CPictra &img, const Args &) {
                              RGBQUAD q{};
                              int r = img.fnPIC_AveragePic(&q);
                              return ReportAverage(ctx, r, q, IsPalette(img));
                          }});
        // ROUNDING is passed to the library as the number it is, so the meanings listed in the
        // help must stay in step with what fnPIC_EqualizeHistogram does for 0, 1 and 2.
        RegisterVerb(Verb{"equalize-histogram", fam, {arg::Integer("ROUNDING", 0, 2, "0 nearest (halves up), 1 down, 2 up")},
                          "spreads the grey levels over the whole range; ROUNDING 0 nearest (halves up), 1 down, 2 up",
                          {}, "fnPIC_EqualizeHistogram",
                          [](Context &, CPictra &img, const Args &a) { return img.fnPIC_EqualizeHistogram(a.Int(0)); }});
        RegisterVerb(Verb{"gray-scale-lineal-transform", fam,
                          {arg::Integer("IN_LOW", 0, 256, "the lowest level mapped"), arg::Integer("IN_HIGH", 0, 256, "the highest level mapped"),
                           arg::Integer("OUT_LOW", 0, 256, "where IN_LOW goes"), arg::Integer("OUT_HIGH", 0, 256, "where IN_HIGH goes"),
                           arg::Record("ALL,RED,GREEN,BLUE", 4, "flags: the pixels, then the palette's red, green, blue")},
                          "maps the levels IN_LOW..IN_HIGH linearly onto OUT_LOW..OUT_HIGH (8 bits): in the pixels when ALL "
                          "is set, in the palette's red, green, blue components when those are set",
                          {},
                          Codes("fnPIC_GrayScaleLinealTransform", {{1, kFewerLevels}}),
                          [](Context &, CPictra &img, const Args &a) {
                              // The record is the fifth argument, hence index 4. Its flags choose
                              // between changing the pixels and changing single palette
                              // components; mapping 50..150 onto 0..200 sends level 75 to 50 in
                              // whatever is chosen.
                              return img.fnPIC_GrayScaleLinealTransform(a.Int(0), a.Int(1), a.Int(2), a.Int(3), Which(a, 4));
                          }});
        RegisterVerb(Verb{"contrast", fam,
                          {arg::Integer("TYPE", 0, 6, "0 square, 1 cube, 2 square root, 3 cube root, 4 logarithm, 5 sine, 6 tangent"),
                           arg::Number("STRENGTH", 0, 1, "the shape of curves 5 and 6")},
                          "applies contrast curve TYPE (0 square, 1 cube, 2 square root, 3 cube root, 4 logarithm, 5 sine, "
                          "6 tangent) to the pixels of an 8-bit image; STRENGTH 0..1 shapes curves 5 and 6",
                          {}, Codes("fnPIC_Contrast", {{1, kFewerLevels}}),
                          [](Context &, CPictra &img, const Args &a) {
                              // STRENGTH is declared for every curve, so it has to be given for
                              // types 0 to 4 too, although it shapes only 5 and 6. It is parsed as
                              // a double and narrowed to the float passed to the library.
                              return img.fnPIC_Contrast(a.Int(0), static_cast<float>(a.Double(1)));
                          }});
        RegisterVerb(Verb{"balance", fam,
                          {arg::Integer("RED", -100, 100, "percent of full scale added to red"),
                           arg::Integer("GREEN", -100, 100, "percent added to green"), arg::Integer("BLUE", -100, 100, "percent added to blue")},
                          "adds RED, GREEN and BLUE percent (-100..100) of full scale to those components (palette images: "
                          "to the palette)",
                          {}, "fnPIC_Balance",
                          [](Context &, CPictra &img, const Args &a) { return img.fnPIC_Balance(a.Int(0), a.Int(1), a.Int(2)); }});
        RegisterVerb(Verb{"brightness", fam, {arg::Integer("AMOUNT", -100, 100, "percent of full scale added to every level")},
                          "adds AMOUNT percent (-100..100) of full scale to every level (8-bit grey: the pixels; other "
                          "palette images: the palette)",
                          {}, "fnPIC_Brightness",
                          [](Context &, CPictra &img, const Args &a) { return img.fnPIC_Brightness(a.Int(0)); }});
        RegisterVerb(Verb{"negative", fam,
                          {arg::Optional(1, arg::Record("ALL,RED,GREEN,BLUE", 4, "flags: the whole image, then each component"))},
                          "inverts the image (grey palette images: the levels; colour palettes: the palette); with the record, "
                          "the whole image when ALL is set and then each component that is set",
                          {}, "fnPIC_Negative", [](Context &, CPictra &img, const Args &a) {
                              // Leaving the record out is not the same as giving 0,0,0,0: without
                              // it the overload that takes no flags is called, while a record of
                              // zeros calls the other one with no flag set.
                              return a.has(0) ? img.fnPIC_Negative(Which(a, 0)) : img.fnPIC_Negative();
                          }});
        // The upper end of the noise depends on KIND: with LOW 10 and HIGH 20, impulses take the
        // values 10 to 19, while added noise runs from 10 to 20. All seven arguments are required,
        // also those that the chosen RANGE or KIND does not use.
        RegisterVerb(Verb{"add-noise", fam,
                          {arg::Integer("RANGE", 0, 1, "1 limits the noise to levels LEVEL_LOW..LEVEL_HIGH"),
                           arg::Integer("KIND", 0, 1, "0 impulses, 1 added to every pixel"), arg::Integer("LOW", -255, 255, "the lowest noise"),
                           arg::Integer("HIGH", -255, 255, "the highest noise (impulses: one past it)"),
                           arg::Integer("LEVEL_LOW", "the lowest level noised (RANGE 1)"),
                           arg::Integer("LEVEL_HIGH", "the highest level noised (RANGE 1)"),
                           arg::Integer("IMPULSES", "how many pixels KIND 0 sets")},
                          "adds noise to an 8-bit image: KIND 0 sets IMPULSES random pixels to LOW..HIGH-1, KIND 1 adds "
                          "LOW..HIGH to every pixel; RANGE 1 limits it to pixels of level LEVEL_LOW..LEVEL_HIGH, which must "
                          "lie within the image's own levels; --seed makes it repeatable",
                          {},
                          Codes("fnPIC_AddNoise", {{1, kFewerLevels}}),
                          [](Context &ctx, CPictra &img, const Args &a) {
                              // The test is for a seed being present, not for its value, so a seed
                              // of 0 counts as well. The generator is seeded again at every
                              // add-noise, so two of them in one run with the same seed start from
                              // the same state. Without a seed, the generator is left as it
                              // stands.
                              if (ctx.seed) PictraSetRandomSeed(*ctx.seed);
                              return img.fnPIC_AddNoise(a.Int(0), a.Int(1), a.Int(2), a.Int(3), a.Int(4), a.Int(5), a.Int(6));
                          }});
    }
};
// The object is there only for the effect of its constructor, which is why nothing in the file
// uses its name.
const Registration registration;

}  // namespace
}  // namespace cli
