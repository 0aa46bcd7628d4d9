// The next step after a refusal of the picture: which verbs, put before the
// refused one, give it a picture it takes. One table says what each member
// takes by its refusal code; one planner turns the picture's state into
// the verbs.
#include "Cli.h"

#include <algorithm>
#include <optional>

namespace cli {
namespace {

// Bit counts as a set.
constexpr unsigned d1 = 1, d4 = 2, d8 = 4, d24 = 8;

unsigned DepthBit(int bits) { return bits == 1 ? d1 : bits == 4 ? d4 : bits == 8 ? d8 : bits == 24 ? d24 : 0; }

// The TARGET of change-color-depth for a bit count.
int DepthTarget(int bits) { return bits == 1 ? 0 : bits == 4 ? 1 : bits == 8 ? 2 : 3; }

enum class Grey { any, always, palettes };

// What a member takes: bit counts, grey, and for 8 bits every level.
struct Takes {
    unsigned depths;
    Grey grey;
    bool levels256;
};

enum class Cause {
    picture,     // this picture is not as it takes
    either,      // this picture or the second image (FILE) is not
    fileDepth,   // the two bit counts differ: this picture takes FILE's
    powerOfTwo,  // width x height is not a power of two (and the picture as it takes)
};

struct Remedy {
    const char *member;
    int code;
    Cause cause;
    Takes takes;
};

constexpr Takes k8Bit256{d8, Grey::any, true};

// Codes of the bit count alone whose only refused depth is 16 (which no
// verb converts) are not here: they have no next step.
const Remedy kRemedies[] = {
    {"fnPIC_AdaptiveLocalThreshold", 2, Cause::picture, k8Bit256},
    {"fnPIC_AddNoise", 1, Cause::picture, k8Bit256},
    {"fnPIC_Contrast", 1, Cause::picture, k8Bit256},
    {"fnPIC_Convolution", 1, Cause::picture, k8Bit256},
    {"fnPIC_Filters", 1, Cause::picture, k8Bit256},
    {"fnPIC_GrayScaleLinealTransform", 1, Cause::picture, k8Bit256},
    {"fnPIC_Threshold", 2, Cause::picture, k8Bit256},
    {"fnPIC_FFT", 2, Cause::picture, k8Bit256},
    {"fnPIC_FFT", 1, Cause::powerOfTwo, k8Bit256},
    {"fnPIC_AverageColumn", -1, Cause::picture, {d4 | d8 | d24, Grey::any, false}},
    {"fnPIC_AveragePic", -1, Cause::picture, {d4 | d8 | d24, Grey::any, false}},
    {"fnPIC_AverageRow", -1, Cause::picture, {d4 | d8 | d24, Grey::any, false}},
    {"fnPIC_Balance", 2, Cause::picture, {d4 | d8 | d24, Grey::any, false}},
    {"fnPIC_Brightness", 2, Cause::picture, {d4 | d8 | d24, Grey::any, false}},
    {"fnPIC_ColorToGray", 1, Cause::picture, {d4 | d8 | d24, Grey::any, false}},
    {"fnPIC_BinarySmoothing", 1, Cause::picture, {d1, Grey::any, false}},
    {"fnPIC_Bitplane", 1, Cause::picture, {d1 | d4 | d8, Grey::always, false}},
    {"fnPIC_Bitplane", 2, Cause::picture, {d1 | d4 | d8, Grey::always, false}},
    {"fnPIC_Emboss", 2, Cause::picture, {d4 | d8, Grey::any, false}},
    {"fnPIC_EqualizeHistogram", 2, Cause::picture, {d1 | d4 | d8 | d24, Grey::always, false}},
    {"fnPIC_GrayLevelSlicing", 1, Cause::picture, {d4 | d8, Grey::always, false}},
    {"fnPIC_GrayLevelSlicing", 2, Cause::picture, {d4 | d8, Grey::always, false}},
    {"fnPIC_Morphological", 2, Cause::picture, {d1 | d4 | d8, Grey::always, false}},
    {"fnPIC_Morphological", 3, Cause::picture, {d1 | d4 | d8, Grey::always, false}},
    {"fnPIC_Mosaic", 2, Cause::picture, {d1 | d4 | d8, Grey::any, false}},
    {"fnPIC_PseudoColor", 1, Cause::picture, {d1 | d4 | d8, Grey::always, false}},
    {"fnPIC_PseudoColor", 2, Cause::picture, {d1 | d4 | d8, Grey::always, false}},
    {"fnPIC_RegionGrowing", 1, Cause::picture, {d8, Grey::always, false}},
    {"fnPIC_RegionGrowing", 2, Cause::picture, {d8, Grey::always, false}},
    {"fnPIC_SetRGBPixel", 2, Cause::picture, {d8 | d24, Grey::any, false}},
    {"fnPIC_GetPalette", 1, Cause::picture, {d1 | d4 | d8, Grey::any, false}},
    {"fnPIC_LoadPalette", 1, Cause::picture, {d4 | d8, Grey::any, false}},
    {"fnPIC_SavePalette", 1, Cause::picture, {d4 | d8, Grey::any, false}},
    {"fnPIC_Logic", 2, Cause::either, {d1, Grey::any, false}},
    {"fnPIC_SetOps", 2, Cause::either, {d1, Grey::any, false}},
    {"fnPIC_Arithmetic", 3, Cause::either, {d1 | d4 | d8 | d24, Grey::palettes, false}},
    {"fnPIC_Arithmetic", 4, Cause::fileDepth, {0, Grey::palettes, false}},
};

struct State {
    int bits;
    bool grey;
    long levels;
};

State StateOf(CPictra &img) { return {img.fnPIC_GetColorDepth(), img.fnPIC_IsGray() != 0, img.fnPIC_GetLevels()}; }

bool GreyEnough(const State &s, Grey g) { return g == Grey::any || s.grey || (g == Grey::palettes && s.bits == 24); }

bool Fits(const State &s, const Takes &t) {
    return (DepthBit(s.bits) & t.depths) && GreyEnough(s, t.grey) && (!t.levels256 || s.bits != 8 || s.levels == 256);
}

// "8-bit grey picture of 255 levels": noun after the depth and colour.
std::string Describe(const State &s, const std::string &noun = "picture") {
    std::string d = std::to_string(s.bits) + "-bit " + (s.grey ? "grey " : "colour ") + noun;
    if (s.bits == 8 && s.levels < 256) d += " of " + std::to_string(s.levels) + " levels";
    return d;
}

std::string Article(const std::string &d) { return (d[0] == '8' ? "an " : "a ") + d; }

// The verbs that take s to a state t takes; none when no verb can (16 bits)
// or none is needed. The state they give is left in s; lostColour says
// that they make a colour picture grey.
std::optional<std::string> Plan(State &s, const Takes &t, bool &lostColour) {
    lostColour = false;
    if (!DepthBit(s.bits) || Fits(s, t)) return std::nullopt;
    int target = 0;
    if (DepthBit(s.bits) & t.depths)
        target = s.bits;
    else if (!s.grey && t.grey != Grey::always && (t.depths & d24))
        target = 24;
    else
        for (int b : {8, 4, 24, 1})
            if (DepthBit(b) & t.depths) {
                target = b;
                break;
            }
    std::string steps;
    auto add = [&](const std::string &verb) { steps += (steps.empty() ? "" : " ") + verb; };
    // change-color-depth reduces grey pictures only (to 1 bit it thresholds
    // any), and makes no 1-bit picture grey: colour goes through 24 bits.
    const bool greyFirst = !s.grey && (!GreyEnough({target, false, 0}, t.grey) || (target != 24 && target != 1));
    if (greyFirst) {
        if (s.bits == 1) add("change-color-depth 3"), s.bits = 24;
        add("color-to-gray 0");
        s.grey = lostColour = true;
    }
    if (s.bits != target) {
        if (target == 1 && !s.grey) lostColour = true;
        add("change-color-depth " + std::to_string(DepthTarget(target)));
        s.bits = target;
        s.grey = s.grey || target == 1;
        s.levels = target == 8 ? 256 : 1L << std::min(target, 24);
    } else if (t.levels256 && s.bits == 8 && s.levels < 256) {
        // A palette of fewer entries keeps them at 8 bits: through 24.
        add("change-color-depth 3 change-color-depth 2");
        s.levels = 256;
    }
    return steps;
}

// The second picture of a two-image verb.
std::optional<std::string> FileArgument(const Verb &v, const std::vector<std::string> &args) {
    const std::vector<const Arg *> given = ArgumentsFor(v, args.size());
    for (size_t i = 0; i < given.size(); ++i)
        if (given[i]->kind == Arg::Kind::image) return args[i];
    return std::nullopt;
}

std::optional<State> FileState(const Verb &v, const std::vector<std::string> &args, const Context &ctx) {
    const std::optional<std::string> file = FileArgument(v, args);
    if (!file) return std::nullopt;
    try {
        CPictra other;
        LoadSecondImage(other, *file, ctx);
        return StateOf(other);
    } catch (...) {
        return std::nullopt;  // its refusal is the verb's, already said
    }
}

// "pictra: VERB: this is ...; STEPS before VERB makes it ..." and, where the
// verb takes --each-channel and the steps lose the colour, that way.
std::string PictureStep(const Verb &v, const std::string &call, State s, const Takes &t, const std::string &what,
                        const std::string &before = "") {
    const State was = s;
    bool lostColour = false;
    std::optional<std::string> steps = Plan(s, t, lostColour);
    if (!steps && before.empty()) return "";
    std::string all = before + (steps && !before.empty() ? " " : "") + steps.value_or("");
    std::string line = std::string(ProgramName()) + ": " + v.name + ": this is " + what + "; " + all + " before " + v.name +
                       " makes it " + Article(Describe(s));
    if (lostColour && v.perPlane == Verb::PerPlane::eachPlane)
        line += "; to keep the colour, run it on each colour plane: " + before + (before.empty() ? "" : " ") +
                (was.bits == 24 ? "" : "change-color-depth 3 ") + call + " " + kEachChannel;
    return line;
}

}  // namespace

std::string NextStep(CPictra &img, const Verb &v, const std::vector<std::string> &args, int code, const Context &ctx) {
    const Remedy *r = nullptr;
    for (const Remedy &m : kRemedies)
        if (v.codes.member == m.member && code == m.code) r = &m;
    if (!r) return "";
    std::string call = v.name;
    for (const std::string &a : args) call += " " + ShellWord(a);
    const State s = StateOf(img);
    switch (r->cause) {
    case Cause::picture:
        return PictureStep(v, call, s, r->takes, Article(Describe(s)));
    case Cause::powerOfTwo: {
        int w = 1, h = 1;
        while (w * 2 <= img.fnPIC_GetColumns()) w *= 2;
        while (h * 2 <= img.fnPIC_GetRows()) h *= 2;
        return PictureStep(v, call, s, r->takes,
                           Article(Describe(s)) + " of " + std::to_string(img.fnPIC_GetColumns()) + " x " +
                               std::to_string(img.fnPIC_GetRows()) + ", whose width and height are not both powers of two",
                           "crop 0 0 " + std::to_string(w - 1) + " " + std::to_string(h - 1));
    }
    case Cause::either: {
        // Either image or both: a step for each that needs one.
        std::string line = PictureStep(v, call, s, r->takes, Article(Describe(s)));
        const std::optional<State> f = FileState(v, args, ctx);
        State fs = f.value_or(State{0, false, 0});
        bool lost = false;
        const std::optional<std::string> steps = f ? Plan(fs, r->takes, lost) : std::nullopt;
        if (!steps) return line;
        const std::string file = *FileArgument(v, args);
        const size_t dot = file.find_last_of('.'), slash = file.find_last_of('/');
        const std::string stem = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? file : file.substr(0, dot);
        const std::string made = stem + "-" + std::to_string(fs.bits) + "bit.bmp";
        line += (line.empty() ? std::string(ProgramName()) + ": " + v.name + ": " : "; and ") + file + " is " +
                Article(Describe(*f)) + "; pictra " + file + " " + *steps + " -o " + made + " makes " +
                Article(Describe(fs, "one")) + " to give in its place";
        return line;
    }
    case Cause::fileDepth: {
        const std::optional<State> f = FileState(v, args, ctx);
        if (!f || !DepthBit(f->bits)) return "";
        const Takes t{DepthBit(f->bits), r->takes.grey, false};
        return PictureStep(v, call, s, t,
                           Article(Describe(s)) + " and " + *FileArgument(v, args) + " " + Article(Describe(*f, "one")));
    }
    }
    return "";
}

}  // namespace cli
