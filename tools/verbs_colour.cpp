// Verbs of colour and depth: depth conversion, grey conversion, bit planes,
// channel splitting and false colours.
#include "Cli.h"

#include <iostream>
#include <set>

namespace cli {
namespace {

// Registers the verbs that change an image's depth or colours. Each is a Verb record whose lambda
// calls a CPictra method and hands back its code, 0 standing for success. The constructor of one
// namespace-scope object does the registering, so the records reach RegisterVerb during static
// initialisation, not through an explicit call. split-rgb departs from the pattern: it writes its
// own three files and marks the context accordingly. Its names come from ChannelNames both when it
// runs and in the callback that returns its outputs, so the two agree.
int BitCountOf(CPictra &img) { return img.fnPIC_GetColorDepth(); }

// The three file names of split-rgb: "a.bmp,b.bmp,c.bmp", or one pattern in
// which every {} and %c stands for the channel letter r, g or b.
std::vector<std::string> ChannelNames(const std::string &output) {
    if (output.empty())
        throw UsageError("split-rgb: needs -o with a pattern holding {} or %c (e.g. -o out-{}.bmp) or three comma-separated names");
    std::vector<std::string> names;
    // A comma anywhere selects the list form, so a pattern cannot contain one: "out,{}.bmp" is cut
    // into "out" and "{}.bmp" and refused for having two names.
    if (output.find(',') != std::string::npos) {
        size_t start = 0;
        // The last piece has no comma after it, so the piece is stored before the loop tests for
        // the end. An empty piece is kept: "a,b," yields "a", "b" and "", passes the count of
        // three and is caught by the check for empty names below.
        for (;;) {
            size_t comma = output.find(',', start);
            names.push_back(output.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (names.size() != 3) throw UsageError("split-rgb: -o takes exactly three comma-separated names (red,green,blue)");
    } else {
        if (output.find("{}") == std::string::npos && output.find("%c") == std::string::npos)
            throw UsageError("split-rgb: the -o pattern needs {} or %c where the channel letter goes, or three comma-separated names");
        // The order r, g, b matters: the verb saves red under names[0], green under names[1] and
        // blue under names[2].
        for (char letter : {'r', 'g', 'b'}) {
            std::string name;
            for (size_t i = 0; i < output.size(); ++i) {
                // At the last character compare sees just one character, so a lone "{" or "%" at
                // the end is copied as it stands. On a match the extra ++i steps over the second
                // character of the placeholder: "x{}.bmp" gives "xr.bmp", "xg.bmp" and "xb.bmp".
                if ((output.compare(i, 2, "{}") == 0) || (output.compare(i, 2, "%c") == 0)) {
                    name += letter;
                    ++i;
                } else {
                    name += output[i];
                }
            }
            names.push_back(name);
        }
    }
    // Both forms pass through these checks. Equal names collapse in the set, so a size below 3
    // means that one channel would be written over another.
    std::set<std::string> distinct;
    for (const std::string &n : names) {
        if (n.empty()) throw UsageError("split-rgb: an output name is empty");
        if (n == "-") throw UsageError("split-rgb: three images cannot all go to standard output");
        distinct.insert(n);
    }
    if (distinct.size() != 3) throw UsageError("split-rgb: the three output names must differ");
    return names;
}

struct Registration {
    Registration() {
        const std::string fam = "colour and depth";
        RegisterVerb(Verb{
            "change-color-depth", fam, {arg::Integer("TARGET", 0, 3, "0 = 1 bit, 1 = 4 bits, 2 = 8 bits, 3 = 24 bits")},
            "converts to TARGET 0 = 1 bit, 1 = 4 bits, 2 = 8 bits, 3 = 24 bits. Reductions to 1 bit threshold "
            "the mean of red, green and blue at 128; reductions to 4 and 8 bits are made for grey images only "
            "(a colour image stays as it was, with a note); a 4-bit colour image asked for 8 bits becomes 24-bit",
            {},
            "fnPIC_ChangeColorDepth",
            [](Context &, CPictra &img, const Args &a) {
                const int target = a.Int(0);
                // Read before the call, because the conversion changes img itself and the old
                // depth would be lost.
                const int before = BitCountOf(img);
                const int code = img.fnPIC_ChangeColorDepth(target);
                static const int kBits[4] = {1, 4, 8, 24};
                // The range test stands before kBits[target] so that the table is indexed with 0
                // to 3 only. A 24-bit colour image with TARGET 2 returns 0 but stays at 24 where 8
                // was asked, so the note appears; an image already at 8 bits gets none.
                if (!code && target >= 0 && target < 4 && BitCountOf(img) == before && before != kBits[target])
                    std::cerr << ProgramName() << ": change-color-depth: note: a colour image is not reduced to "
                              << kBits[target] << " bits; the image stays " << before << "-bit\n";
                return code;
            }});
        RegisterVerb(Verb{
            "color-to-gray", fam, {arg::Integer("MODE", 0, 1, "0 by luminance, 1 by the plain mean")},
            "turns the image grey at its own depth: MODE 0 by luminance (0.299 red, 0.587 green, 0.114 blue), "
            "1 by the plain mean; 4- and 8-bit images get new indices and a grey-ramp palette",
            {},
            "fnPIC_ColorToGray",
            [](Context &, CPictra &img, const Args &a) { return img.fnPIC_ColorToGray(a.Int(0)); }});
        RegisterVerb(Verb{
            "bitplane", fam, {arg::Integer("PLANE", 0, 7, "the bit kept, 0 the least significant")},
            "keeps bit PLANE (0 = least significant) of a grey 1-, 4- or 8-bit image: each pixel becomes the "
            "highest level where the bit is set, else 0",
            {},
            "fnPIC_Bitplane",
            [](Context &, CPictra &img, const Args &a) { return img.fnPIC_Bitplane(a.Int(0)); }});
        RegisterVerb(Verb{
            "split-rgb", fam,
            {arg::Option("--bits", arg::Of(Arg::Kind::text, "BITS", "1, 4, 8 or 24 bits a channel image (8 when not given)"))},
            "writes the red, green and blue channels as three images with channel-ramp palettes: -o takes a "
            "pattern in which {} or %c stands for r, g and b (-o out-{}.bmp), or three comma-separated names "
            "(red,green,blue). The channel images are 8-bit unless --bits gives 1, 4, 8 or 24. They are written "
            "when the verb runs; the image itself is not written",
            {},
            "fnPIC_SplitRGB",
            [](Context &ctx, CPictra &img, const Args &) {
                // The names are settled before any image is allocated, so a bad -o is refused
                // without work done.
                const std::vector<std::string> names = ChannelNames(ctx.outputPath);
                const std::string bitsText = ctx.Option("--bits", "8");
                // Comparing with the four exact spellings also means that std::stoi below gets
                // plain digits and cannot throw.
                if (bitsText != "1" && bitsText != "4" && bitsText != "8" && bitsText != "24")
                    throw UsageError("split-rgb: --bits takes 1, 4, 8 or 24");
                const int bits = std::stoi(bitsText);
                const int w = img.fnPIC_GetColumns(), h = img.fnPIC_GetRows();
                // The three targets have the source's size and share one depth; fnPIC_SplitRGB
                // receives them by pointer.
                CPictra red(nullptr, nullptr, w, h, bits), green(nullptr, nullptr, w, h, bits),
                    blue(nullptr, nullptr, w, h, bits);
                const int code = img.fnPIC_SplitRGB(&red, &green, &blue);
                // A refusal by the library returns here, before anything is saved, and takes
                // precedence over the memory check that follows.
                if (code) return code;
                if (!red.m_pBIH || !green.m_pBIH || !blue.m_pBIH)
                    throw Failure(Failed("split-rgb", "out of memory"));
                SaveImages({{&red, names[0]}, {&green, names[1]}, {&blue, names[2]}}, ctx);
                // Set only once SaveImages has returned; the verb's result is the three channel
                // files, not img.
                ctx.wroteOutputs = true;
                return 0;
            },
            [](const Context &ctx, const Args &) { return ChannelNames(ctx.outputPath); }, true});
        RegisterVerb(Verb{
            "pseudo-color", fam, {},
            "gives a grey 1-, 4- or 8-bit image false colours: its palette becomes a fixed colour table "
            "(pixels stay as they are)",
            {},
            "fnPIC_PseudoColor",
            [](Context &, CPictra &img, const Args &) { return img.fnPIC_PseudoColor(); }});
    }
};
// The object is never read; constructing it is its whole purpose. The unnamed namespace keeps its
// type apart from the Registration structs of the other verb files.
const Registration registration;

}  // namespace
}  // namespace cli
