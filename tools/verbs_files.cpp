// The verbs of the RAW, PGM and palette files.
#include "Cli.h"
#include "Output.h"

#include <fstream>
#include <sys/stat.h>

namespace cli {
namespace {

// Registers the verbs that read or write RAW, PGM and palette files, most of them a thin call of
// the matching CPictra method with the path as a CString. Writers go through WriteVia, so the
// library fills a temporary file and a failed write does not take the target's place. Palette
// input goes through LoadPaletteFile, which holds it to the text cap whether it is a regular file
// or a stream, and throws the same refusal from both branches when the cap is passed.
Failure TooLargePalette(const std::string &path) {
    // The shift by 20 turns bytes into whole megabytes: a cap of 1048576 bytes prints as 1.
    return Failure(Refused("load-palette", "'" + path + "' holds more than " + std::to_string(kMaxTextBytes >> 20) +
                                            " MB; a palette file of 256 entries is a few KB"));
}

// A palette file: a regular file up to the text cap goes to the reader by
// name; a pipe or device is read once, with the cap, through a temporary.
int LoadPaletteFile(CPictra &img, const std::string &path) {
    // stat follows symbolic links, so a link to a regular file is treated as that file.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return img.fnPIC_LoadPalette(CString(path.c_str()));  // its refusal names why
    if (S_ISREG(st.st_mode)) {
        // The cap is cast to off_t, the signed type of st_size, to keep the comparison signed. A
        // file of exactly the cap passes.
        if (st.st_size > static_cast<off_t>(kMaxTextBytes)) throw TooLargePalette(path);
        return img.fnPIC_LoadPalette(CString(path.c_str()));
    }
    std::ifstream f(path, std::ios::binary);
    // The path exists but cannot be opened, for instance for want of read permission; 2 is
    // returned in the place of a library code.
    if (!f) return 2;
    bool over = false;
    const std::vector<unsigned char> bytes = ReadUpTo(f, kMaxTextBytes, over);
    if (over) throw TooLargePalette(path);
    // The library's reader wants a file name, and the bytes already taken from a pipe cannot be
    // read from it again, so they are replayed from a scratch file.
    return ReadThroughScratchFile(bytes, [&](const std::string &tmp) { return img.fnPIC_LoadPalette(CString(tmp.c_str())); });
}

// Runs a writer on a temporary file renamed into place when it succeeds.
int WriteVia(const std::string &path, const std::function<int(const CString &)> &write) {
    // The callback can tell WriteAtomically only yes or no, so the library's code is kept in this
    // variable, captured by reference, for the caller to return.
    int code = 0;
    WriteAtomically(path, [&](const std::string &tmp) {
        code = write(CString(tmp.c_str()));
        return code == 0;
    });
    return code;
}

struct Registration {
    Registration() {

        const std::string fam = "files";
        RegisterVerb(Verb{"load-raw", fam,
                          {arg::Of(Arg::Kind::file, "FILE", "the RAW file"), arg::Optional(1, arg::Integer("WIDTH", "its columns")),
                           arg::Optional(1, arg::Integer("HEIGHT", "its rows"))},
                          "replaces the image by a RAW file (8-bit grey, top row first); without a size its length "
                          "must be one of the seven RAW sizes",
                          {}, "fnPIC_LoadRAW", [](Context &, CPictra &img, const Args &a) {
                              const CString name(a.Str(0).c_str());
                              // Three arguments mean that WIDTH and HEIGHT were both given;
                              // otherwise the one-argument overload works out the size from the
                              // file.
                              return a.size() == 3 ? img.fnPIC_LoadRAW(name, a.Int(1), a.Int(2)) : img.fnPIC_LoadRAW(name);
                          }});
        RegisterVerb(Verb{"save-raw", fam, {arg::Of(Arg::Kind::output, "FILE", "the RAW file written")},
                          "writes the image now as a RAW file: one grey byte per pixel, top row first (a colour "
                          "image is written as its luminance; the image itself is not changed)",
                          {}, "fnPIC_SaveRAW", [](Context &, CPictra &img, const Args &a) {
                              return WriteVia(a.Str(0), [&](const CString &tmp) { return img.fnPIC_SaveRAW(tmp); });
                          },
                          ArgumentOutput(0)});
        RegisterVerb(Verb{"load-pgm", fam, {arg::Of(Arg::Kind::file, "FILE", "the PGM file")},
                          "replaces the image by a PGM file of variant P5", {},
                          PgmLoadCodes(), [](Context &, CPictra &img, const Args &a) {
                              return img.fnPIC_LoadPGM(CString(a.Str(0).c_str()));
                          }});
        RegisterVerb(Verb{"save-palette", fam, {arg::Of(Arg::Kind::output, "FILE", "the JASC-PAL file written")},
                          "writes the palette of a 4- or 8-bit image as a JASC-PAL file", {}, "fnPIC_SavePalette", [](Context &, CPictra &img, const Args &a) {
                              // The bit count is refused before any file is made.
                              const int bits = img.fnPIC_GetColorDepth();
                              // This call is made for the library's own code on a wrong depth,
                              // which spares a second wording of that rule here. Images of 1 and
                              // 24 bits take this path and never reach WriteVia.
                              if (bits != 4 && bits != 8) return img.fnPIC_SavePalette(CString());
                              return WriteVia(a.Str(0), [&](const CString &tmp) { return img.fnPIC_SavePalette(tmp); });
                          },
                          ArgumentOutput(0)});
        RegisterVerb(Verb{"load-palette", fam, {arg::Of(Arg::Kind::file, "FILE", "the JASC-PAL file")},
                          "replaces the palette of a 4- or 8-bit image by a JASC-PAL file's entries (the pixels keep "
                          "their indices)",
                          {},
                          "fnPIC_LoadPalette",
                          [](Context &, CPictra &img, const Args &a) { return LoadPaletteFile(img, a.Str(0)); }});
    }
};
// Its constructor runs at static initialisation and registers the five verbs above.
const Registration registration;

}  // namespace
}  // namespace cli
