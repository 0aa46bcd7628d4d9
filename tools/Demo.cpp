// pictra demo [DIR]: every operation family applied to the built-in sample
// picture, written as PNG files (BMP where the command has no PNG writer)
// with a gallery page, index.html, that any browser shows without network or
// scripts.
#include "Cli.h"
#include "HistogramSvg.h"
#include "Output.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#if defined(_WIN32)
#include "PosixOnWindows.h"
#endif

namespace cli {

namespace {

// Builds a folder of pictures and an HTML gallery from one built-in sample image. Tables of panels
// give each picture's input file, pipeline words and output names; RunDemo saves the sample, runs
// the input panels, then the rest family by family, and adds a figure or an error to the page for
// each panel that is not skipped. The panels share the folder as their only store, so a file must
// be written before a panel that reads it runs. A failing pipeline becomes text in the gallery and
// a count, while a failure to create the folder or save the sample ends the command.
struct Panel {
    std::string family;
    std::string caption;
    std::string input;                 // a file of the demo folder
    std::string verbs;                 // the verbs and their arguments
    std::vector<std::string> outputs;  // files written (first one shown first); empty: text only
    std::string svg;                   // an SVG chart the verbs write
};

// Inputs made first, in this order, from the sample.
const Panel kInputs[] = {
    {"Inputs", "grey, 8 bits", "sample.bmp", "color-to-gray 0 change-color-depth 2", {"grey.bmp"}, ""},
    {"Inputs", "grey, 4 bits", "grey.bmp", "change-color-depth 1", {"grey4.bmp"}, ""},
    {"Inputs", "binary, 1 bit", "grey.bmp", "change-color-depth 0", {"binary.bmp"}, ""},
    {"Inputs", "grey, shifted 20 columns (second operand)", "grey.bmp", "translation 1 20 0", {"grey-shifted.bmp"}, ""},
    {"Inputs", "binary, mirrored (second operand)", "binary.bmp", "flip 1", {"binary-flipped.bmp"}, ""},
};

// Builds the table afresh on each call, since some entries come from loops and from the filter
// catalogue. Each input must be sample.bmp or an output of kInputs, and output names must differ,
// because all panels write to one folder and the page refers to the files by name.
std::vector<Panel> Panels() {
    std::vector<Panel> p;
    // Shortens the common case of one picture and no chart. The strings are copied into the Panel,
    // so f can be reassigned for the next family without changing panels already added.
    auto add = [&](const std::string &family, const std::string &caption, const std::string &input, const std::string &verbs,
                   const std::string &out) { p.push_back(Panel{family, caption, input, verbs, {out}, ""}); };

    std::string f = "Colour and depth";
    add(f, "to 1 bit", "sample.bmp", "change-color-depth 0", "depth-1.bmp");
    add(f, "grey to 4 bits", "grey.bmp", "change-color-depth 1", "depth-4.bmp");
    add(f, "4 bits back to 24", "grey4.bmp", "change-color-depth 3", "depth-24.bmp");
    add(f, "grey by luminance", "sample.bmp", "color-to-gray 0", "gray-luminance.bmp");
    add(f, "grey by plain mean", "sample.bmp", "color-to-gray 1", "gray-mean.bmp");
    // Plane 7, for example, gives the verbs "bitplane 7" and the file bitplane-7.bmp.
    for (int plane : {7, 5, 2, 0}) add(f, "bit plane " + std::to_string(plane), "grey.bmp", "bitplane " + std::to_string(plane), "bitplane-" + std::to_string(plane) + ".bmp");
    // Three names make one -o list, in the order red, green, blue that the caption promises.
    p.push_back(Panel{f, "red, green and blue channels", "sample.bmp", "split-rgb",
                      {"split-red.bmp", "split-green.bmp", "split-blue.bmp"}, ""});
    add(f, "pseudo-colour", "grey.bmp", "pseudo-color", "pseudo-color.bmp");

    f = "Histogram and point operations";
    // The chart's name stands twice and must be the same in both: Run passes the one in the verbs
    // to the pipeline, and the page reads the one in the last field. With no outputs, no -o is
    // given.
    p.push_back(Panel{f, "histogram of the sample", "sample.bmp", "histogram --svg histogram.svg", {}, "histogram.svg"});
    p.push_back(Panel{f, "histogram of the grey image", "grey.bmp", "histogram --svg histogram-grey.svg", {}, "histogram-grey.svg"});
    p.push_back(Panel{f, "histogram summary", "sample.bmp", "info-histogram", {}, ""});
    p.push_back(Panel{f, "mean colour of the picture", "sample.bmp", "average-pic", {}, ""});
    add(f, "equalised (nearest)", "grey.bmp", "equalize-histogram 0", "equalize-0.bmp");
    add(f, "equalised (down)", "grey.bmp", "equalize-histogram 1", "equalize-1.bmp");
    // Two verbs in one pipeline: the histogram is taken of the equalised picture in memory, so
    // this panel does not depend on equalize-0.bmp.
    p.push_back(Panel{f, "histogram after equalisation", "grey.bmp", "equalize-histogram 0 histogram --svg histogram-equalized.svg", {}, "histogram-equalized.svg"});
    add(f, "linear grey range 60..190 to 0..255", "grey.bmp", "gray-scale-lineal-transform 60 190 0 255 1,0,0,0", "lineal.bmp");
    for (int c = 0; c <= 6; ++c)
        add(f, "contrast curve " + std::to_string(c) + ", strength 0.6", "grey.bmp", "contrast " + std::to_string(c) + " 0.6",
            "contrast-" + std::to_string(c) + ".bmp");
    add(f, "balance +40 red, -40 blue", "sample.bmp", "balance 40 0 -40", "balance.bmp");
    add(f, "brightness +40", "sample.bmp", "brightness 40", "brightness-up.bmp");
    add(f, "brightness -40", "sample.bmp", "brightness -40", "brightness-down.bmp");
    add(f, "negative", "sample.bmp", "negative", "negative.bmp");
    add(f, "negative of the green component", "sample.bmp", "negative 0,0,1,0", "negative-green.bmp");
    // The fixed seed makes the noise repeatable, so the command line shown in the gallery gives
    // the same picture again.
    add(f, "impulse noise", "grey.bmp", "--seed 1 add-noise 0 0 0 255 0 255 3000", "noise-impulse.bmp");
    add(f, "uniform noise", "grey.bmp", "--seed 1 add-noise 0 1 -40 40 0 255 1", "noise-uniform.bmp");

    f = "Geometry";
    add(f, "rotation 30 degrees, enlarged canvas", "sample.bmp", "rotation 0 30", "rotation-30.bmp");
    add(f, "rotation 45 degrees, same size", "sample.bmp", "rotation 1 45", "rotation-45-kept.bmp");
    add(f, "rotation 90 degrees", "sample.bmp", "rotation 0 90", "rotation-90.bmp");
    add(f, "rotation in space: 40 degrees about the vertical axis", "sample.bmp", "rotation 0 40 0 0", "rotation-space.bmp");
    add(f, "rotation in space: 30, 20 and 10 degrees", "grey.bmp", "rotation 0 30 20 10", "rotation-space-3.bmp");
    add(f, "scaled by 0.5", "sample.bmp", "scaling 0.5 0.5", "scaling-half.bmp");
    add(f, "scaled by 1.5 across", "sample.bmp", "scaling 1.5 1", "scaling-wide.bmp");
    add(f, "translated, enlarged canvas", "sample.bmp", "translation 0 40 -30", "translation-enlarged.bmp");
    add(f, "translated, same size", "sample.bmp", "translation 1 40 -30", "translation-kept.bmp");
    add(f, "crop", "sample.bmp", "crop 128 64 255 191", "crop.bmp");
    add(f, "flip top to bottom", "sample.bmp", "flip 0", "flip-0.bmp");
    add(f, "flip left to right", "sample.bmp", "flip 1", "flip-1.bmp");
    add(f, "ellipse", "sample.bmp", "ellipse", "ellipse.bmp");
    add(f, "mosaic 8 x 8", "grey.bmp", "mosaic 8 8", "mosaic.bmp");
    add(f, "random rays inwards", "sample.bmp", "--seed 1 hoover 0 128 128 4", "hoover-in.bmp");
    add(f, "random rays outwards", "sample.bmp", "--seed 1 hoover 1 128 128 4", "hoover-out.bmp");

    f = "Neighbourhood filters";
    // The nine weights add up to 16, so dividing by 16 leaves a flat area at its own grey level.
    add(f, "convolution 1,2,1;2,4,2;1,2,1 / 16", "grey.bmp", "convolution 1,2,1;2,4,2;1,2,1 16 1", "convolution.bmp");
    // These weights add up to 0, so a flat area gives 0 and only changes of grey along the
    // diagonal show; the absolute value keeps edges of both directions.
    add(f, "convolution, diagonal edge, absolute", "grey.bmp", "convolution 2,1,0;1,0,-1;0,-1,-2 1 2", "convolution-edge.bmp");
    // Indexed by the catalogue's output mode: 0, 1 and 2 pick these words in this order. A
    // catalogue entry with a mode above 2 would need a word here first, or the lookup would run
    // past the array.
    const char *modes[] = {"stretched", "clamped", "absolute"};
    const std::vector<CatalogueEntry> &catalogue = FilterCatalogue();
    // The catalogue is indexed by filter type, so t serves as the verb's argument, the caption's
    // number and the file's number alike.
    for (size_t t = 0; t < catalogue.size(); ++t)
        add(f, "filter " + std::to_string(t) + ": " + catalogue[t].name + " (" + modes[catalogue[t].mode] + ")", "grey.bmp",
            "filters " + std::to_string(t) + " " + std::to_string(catalogue[t].mode), "filter-" + std::to_string(t) + ".bmp");
    // Has a file name of its own, because the loop above already uses filter-30.bmp for type 30 in
    // its catalogue mode.
    add(f, "Sobel magnitude, stretched", "grey.bmp", "filters 30 0", "filter-30-stretch.bmp");
    for (int d : {1, 3, 5}) add(f, "emboss, offset " + std::to_string(d), "grey.bmp", "emboss " + std::to_string(d), "emboss-" + std::to_string(d) + ".bmp");

    f = "Morphology";
    // The position of each word is the operation number passed to the verb, so reordering the
    // words would mislabel the pictures. The same holds for the arith, logic and sets tables
    // below.
    const char *ops[] = {"dilation", "erosion", "opening", "closing", "opening then closing", "gradient", "top-hat"};
    for (int op = 0; op <= 6; ++op) {
        // Zeros: a flat element on grey images, every cell belonging on binary ones.
        add(f, std::string("grey ") + ops[op] + ", flat 3 x 3", "grey.bmp", "morphological " + std::to_string(op) + " 0,0,0;0,0,0;0,0,0 1 1",
            "morph-grey-" + std::to_string(op) + ".bmp");
        add(f, std::string("binary ") + ops[op] + ", 3 x 3", "binary.bmp", "morphological " + std::to_string(op) + " 0,0,0;0,0,0;0,0,0 1 1",
            "morph-binary-" + std::to_string(op) + ".bmp");
    }
    add(f, "grey dilation, 5 x 1 element with heights", "grey.bmp", "morphological 0 0,20,40,20,0 2 0", "morph-grey-heights.bmp");
    add(f, "binary smoothing, all six passes", "binary.bmp", "binary-smoothing 1,1,1,1,1,1", "binary-smoothing.bmp");

    f = "Two images";
    const char *arith[] = {"addition", "subtraction", "multiplication", "average", "maximum", "minimum"};
    for (int op = 0; op < 6; ++op)
        add(f, std::string(arith[op]) + " with the shifted copy", "grey.bmp",
            "arithmetic " + std::to_string(op) + " grey-shifted.bmp", "arithmetic-" + std::to_string(op) + ".bmp");
    const char *logic[] = {"NOT", "AND", "OR", "XOR", "NAND", "NOR"};
    for (int op = 0; op < 6; ++op)
        add(f, std::string(logic[op]) + " with the mirrored copy", "binary.bmp", "logic " + std::to_string(op) + " binary-flipped.bmp",
            "logic-" + std::to_string(op) + ".bmp");
    // The result is printed text, so there are no outputs and the page shows what the verb wrote
    // in a pre block.
    p.push_back(Panel{f, "pixels that differ from the shifted copy", "grey.bmp", "get-different-pixels grey-shifted.bmp", {}, ""});
    const char *sets[] = {"complement", "reflection through the centre", "union with the mirrored copy",
                          "intersection with the mirrored copy", "difference from the mirrored copy"};
    for (int op = 0; op < 5; ++op)
        add(f, std::string("set operation: ") + sets[op], "binary.bmp",
            "set-ops " + std::to_string(op) + " binary-flipped.bmp", "set-ops-" + std::to_string(op) + ".bmp");

    f = "Frequency domain";
    add(f, "Fourier magnitude spectrum", "grey.bmp", "fft 0", "fft-0.bmp");
    add(f, "spectrum, centred", "grey.bmp", "fft 1", "fft-1.bmp");

    f = "Segmentation";
    add(f, "threshold at 128", "grey.bmp", "threshold 128 0 255", "threshold.bmp");
    add(f, "adaptive threshold at block means, 32 x 32 blocks", "grey.bmp", "adaptive-local-threshold 32 32 -1 3", "adaptive-threshold.bmp");
    add(f, "grey-level slicing 100..150", "grey.bmp", "gray-level-slicing 1 100 150 255 0", "slicing.bmp");
    add(f, "region grown from the disc", "grey.bmp", "region-growing 168 104 0 0 8 255", "region-growing.bmp");
    add(f, "region grown from the grey field, chessboard distance", "grey.bmp", "region-growing 230 70 1 1 5 0", "region-growing-2.bmp");
    return p;
}

// Used for text and for attribute values alike; everything put into the page from panels or
// pipelines goes through it except the SVG charts, which are markup themselves.
std::string Html(const std::string &s) { return XmlEscape(s); }

// The tables name the pictures .bmp; PNG files are far smaller where the
// command writes them.
std::string Pictured(const std::string &name) {
    // The name must be longer than the extension itself. With a PNG writer "grey.bmp" becomes
    // "grey.png"; "histogram.svg" or a number such as "0.5" comes back unchanged.
    const bool bmp = name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0;
    return bmp && CanWrite("png") ? name.substr(0, name.size() - 4) + ".png" : name;
}

// Splits at white space with no quoting, so no argument in the tables may hold a blank; matrices
// are therefore written like 1,2,1;2,4,2;1,2,1.
std::vector<std::string> Split(const std::string &s) {
    std::istringstream in(s);
    std::vector<std::string> v;
    std::string t;
    while (in >> t) v.push_back(t);
    return v;
}

// A skipped panel has ok false as well, so skipped has to be looked at before ok.
struct Result {
    bool ok = false;
    bool skipped = false;  // a verb this build does not have
    std::string text;   // what the verbs printed
    std::string error;  // why it failed
};

// Runs one panel in this process, inside the demo folder.
Result Run(const std::string &dir, const Panel &p, std::string &commandLine) {
    std::vector<std::string> words = Split(p.verbs);
    // Two forms of the command are built side by side: tokens carry the demo folder in front of
    // each file, while commandLine leaves it out, as the reader is told to run it inside that
    // folder.
    std::vector<std::string> tokens = {dir + "/" + Pictured(p.input)};
    commandLine = "pictra " + Pictured(p.input);
    for (const std::string &word : words) {
        // Second input files and SVG charts live in the demo folder too.
        const std::string w = Pictured(word);
        // Files are told from other arguments by their ending alone. The test for .png is needed
        // because Pictured may already have changed .bmp to it.
        bool isFile = w.size() > 4 && (w.compare(w.size() - 4, 4, ".bmp") == 0 || w.compare(w.size() - 4, 4, ".png") == 0 ||
                                       w.compare(w.size() - 4, 4, ".svg") == 0);
        tokens.push_back(isFile ? dir + "/" + w : w);
        commandLine += " " + ShellWord(w);
    }
    if (!p.outputs.empty()) {
        std::string joined;
        // For split-rgb in the folder demo with PNG this gives
        // demo/split-red.png,demo/split-green.png,demo/split-blue.png as one token, the list -o
        // expects.
        for (size_t i = 0; i < p.outputs.size(); ++i) joined += (i ? "," : "") + dir + "/" + Pictured(p.outputs[i]);
        std::string shown;
        for (size_t i = 0; i < p.outputs.size(); ++i) shown += (i ? "," : "") + Pictured(p.outputs[i]);
        tokens.push_back("-o");
        tokens.push_back(joined);
        commandLine += " -o " + shown;
    }
    Result r;
    std::ostringstream out, err;
    // A new Context for each panel, so options and metadata of one run do not reach the next.
    Context ctx;
    const Outcome o = RunPipeline(tokens, ctx, out, err);
    r.ok = o.Done();
    // A usage error in its words alone, as the gallery has always shown it.
    const bool usage = o.kind == Outcome::Kind::usage;
    // Filled in after a success too, when it may hold notes; emit reads it only when ok is false.
    r.error = usage ? o.words : err.str() + o.Message();
    // Relies on the opening words of the pipeline's usage message. If that wording changes, panels
    // with missing verbs count as failed and the exit status becomes 2.
    r.skipped = usage && o.words.rfind("unknown verb", 0) == 0;
    PictraUseTimeSeed();  // a panel's --seed must not leak into the next
    r.text = out.str();
    return r;
}

// A file that cannot be opened gives an empty string, so the figure then simply has no chart.
std::string ReadText(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A figure is 300px wide and its single picture at most 284px. In a multi figure each picture is
// held to 90px, so the three colour channels, 270px together, fit side by side.
const char *kStyle = R"(body{font-family:system-ui,sans-serif;margin:1.5em;background:#f4f4f2;color:#222}
h1{margin:0 0 .2em}h2{margin-top:1.6em;border-bottom:2px solid #999}
.grid{display:flex;flex-wrap:wrap;gap:14px}
figure{margin:0;background:#fff;padding:8px;border:1px solid #ccc;width:300px}
figure img{image-rendering:pixelated;max-width:284px;height:auto;display:block;margin:0 auto 4px;background:#888}
figure.multi img{display:inline-block;max-width:90px}
figure svg{width:284px;height:auto}
figcaption{font-size:13px}code{font-size:11px;display:block;background:#eee;padding:3px;margin-top:4px;word-break:break-all}
pre{font-size:11px;background:#eee;padding:4px;max-height:160px;overflow:auto}.err{color:#a00}
)";

}  // namespace

// Takes at most one folder in effect: of several names the last one wins. Returns 0 when no panel
// failed and 2 otherwise; option mistakes and folder errors are thrown to the caller.
int RunDemo(const std::vector<std::string> &args) {
    std::string dir = "demo";
    for (const std::string &a : args) {
        if (!a.empty() && a[0] == '-') throw UsageError("demo: unknown option '" + a + "'");
        dir = a;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // A folder that already exists is accepted, so the demo can be run again into the same place.
    // Only the last part of the path is created; its parent must exist.
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        // Kept before the message is built, since the string operations and strerror may change
        // errno.
        const int error = errno;
        throw Failure(Failed("demo", "cannot create '" + dir + "': " + std::strerror(error), error));
    }

    CPictra sample = MakeSample();
    Context ctx;
    // Must come before any panel runs, as the first input panel and many later ones read this
    // file.
    SaveImage(sample, dir + "/" + Pictured("sample.bmp"), ctx);

    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Pictra gallery</title><style>" << kStyle
         << "</style></head><body>\n<h1>Pictra gallery</h1>\n<p>Every operation applied to the built-in sample picture. Each panel "
            "shows the command line that reproduces it when run in this folder with <code>pictra</code> on the PATH "
            "(<code>make demo</code> prints where it is and how). Filters by name: <code>pictra filters --list</code>, "
            "<code>pictra help blur</code>.</p>\n";
    int done = 0, failed = 0, skipped = 0;
    // Writes one family's section and adds to the three counts. With runThem false the panels'
    // files must already exist; they are shown and counted as done without a pipeline.
    auto emit = [&](const std::string &family, const std::vector<const Panel *> &panels, bool runThem) {
        page << "<h2>" << Html(family) << "</h2>\n<div class=\"grid\">\n";
        for (const Panel *p : panels) {
            // The command shown for the sample itself; Run replaces it for panels that are run.
            std::string cmd = "pictra sample -o " + Pictured("sample.bmp");
            Result r;
            if (runThem) {
                r = Run(dir, *p, cmd);
            } else {
                r.ok = true;
            }
            // Leaves the panel out of the page altogether, and a missing verb does not affect the
            // exit status.
            if (r.skipped) {
                ++skipped;
                continue;
            }
            (r.ok ? done : failed)++;
            page << "<figure" << (p->outputs.size() > 1 ? " class=\"multi\"" : "") << ">";
            if (r.ok) {
                // The name has no folder because index.html lies beside the pictures.
                for (const std::string &o : p->outputs) page << "<img src=\"" << Html(Pictured(o)) << "\" alt=\"" << Html(p->caption) << "\">";
                // The chart is placed in the page as markup, not linked, so it must not be
                // escaped.
                if (!p->svg.empty()) page << ReadText(dir + "/" + p->svg);
                if (!r.text.empty()) page << "<pre>" << Html(r.text) << "</pre>";
            } else {
                page << "<pre class=\"err\">" << Html(r.error) << "</pre>";
                // Adds a line end only where the error has none, so messages that already end in
                // one leave no blank line.
                std::cerr << "pictra: demo: " << p->caption << ": " << r.error << (r.error.empty() || r.error.back() != '\n' ? "\n" : "");
            }
            page << "<figcaption>" << Html(p->caption) << "<code>" << Html(cmd) << "</code></figcaption></figure>\n";
        }
        page << "</div>\n";
    };
    // Input and verbs stay empty because this panel is never run. Its family is not shown either:
    // emit prints the heading it is passed.
    Panel samplePanel{"Inputs", "the built-in sample, 24 bits", "", "", {"sample.bmp"}, ""};
    std::vector<const Panel *> inputs = {&samplePanel};
    emit("Sample", inputs, false);
    inputs.clear();
    for (const Panel &p : kInputs) inputs.push_back(&p);
    emit("Inputs made from it", inputs, true);

    // byFamily keeps pointers into this vector, so it must not grow or be reordered until the last
    // emit is done.
    std::vector<Panel> panels = Panels();
    // The map sorts families by name; this list keeps the order in which they first appear in the
    // table.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const Panel *>> byFamily;
    for (const Panel &p : panels) {
        // Must be tested before the next line, whose operator[] creates the entry and would make
        // every family look known.
        if (!byFamily.count(p.family)) order.push_back(p.family);
        byFamily[p.family].push_back(&p);
    }
    for (const std::string &fam : order) emit(fam, byFamily[fam], true);
    page << "</body></html>\n";

    // The page is collected in memory and written once, after all panels, so an exception before
    // this point leaves no half-written index.html.
    WriteOutput(dir + "/index.html", page.str());
    std::cout << "pictra: demo: " << done << " panels written, " << failed << " failed";
    if (skipped) std::cout << ", " << skipped << " skipped (verbs missing from this build)";
    std::cout << "\n";
    std::cout << "Gallery: " << dir << "/index.html\n";
    // Skipped panels do not count here; one failed panel is enough for status 2, though the
    // gallery has been written.
    return failed ? 2 : 0;
}

namespace {
// The constructor adds the command to the table as the program starts, so Main can find demo
// without naming this code.
struct Registration {
    Registration() {
        RegisterCommand(Command{"demo", "[DIR]",
                                "applies every operation family to the built-in sample and writes the results with a gallery "
                                "page, DIR/index.html (DIR defaults to ./demo)",
                                RunDemo});
    }
};
const Registration registration;
}  // namespace

}  // namespace cli
