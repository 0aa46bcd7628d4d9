// RAW and PGM formats of the command, --size for RAW inputs, and the verbs
// of the RAW, PGM and palette files.
#include "Cli.h"
#include "Output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {
namespace {

const Codes kRawLoadCodes("fnPIC_LoadRAW", {{2, " of --size"}});
// Standard input and pipes: the buffer reader takes the seven sizes; a size
// given goes through the file reader.
const Codes kRawBufferCodes("fnPIC_LoadRAWFromBuffer",
                            {{1, " (32x32, 32x39, 64x64, 92x112, 128x128, 256x256, 512x512); give --size WxH for others"},
                             {2, " of --size"}},
                            {}, "fnPIC_LoadRAW");

const Codes kPgmLoadCodes("fnPIC_LoadPGM", {{4, " (16-bit samples are not read; maxval M gives M + 1 grey levels)"}});
const Codes kPgmBufferCodes("fnPIC_LoadPGMFromBuffer", kPgmLoadCodes.hints);

// "640x480" as two positive ints.
bool ParseSize(const std::string &s, int &width, int &height) {
    const size_t x = s.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= s.size()) return false;
    auto number = [](const std::string &t, int &out) {
        if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return false;
        errno = 0;
        const long long v = std::strtoll(t.c_str(), nullptr, 10);
        if (errno == ERANGE || v < 1 || v > INT_MAX) return false;
        out = static_cast<int>(v);
        return true;
    };
    return number(s.substr(0, x), width) && number(s.substr(x + 1), height);
}

// The --size option: false when it was not given.
bool GivenSize(const Context &ctx, int &width, int &height) {
    auto it = ctx.globals.find("--size");
    if (it == ctx.globals.end()) return false;
    if (!ParseSize(it->second, width, height))
        throw UsageError("--size needs WIDTHxHEIGHT with two positive integers, e.g. 640x480");
    return true;
}

int LoadRawFile(CPictra &img, const std::string &path, Context &ctx) {
    int width = 0, height = 0;
    if (GivenSize(ctx, width, height)) return img.fnPIC_LoadRAW(CString(path.c_str()), width, height);
    return img.fnPIC_LoadRAW(CString(path.c_str()));
}

int ReadThroughTemporary(const std::vector<unsigned char> &bytes, const std::function<int(const CString &)> &read) {
    return ReadThroughScratchFile(bytes, [&](const std::string &path) { return read(CString(path.c_str())); });
}

Failure TooLargePalette(const std::string &path) {
    return Failure(std::string(ProgramName()) + ": load-palette: '" + path + "' holds more than " +
                   std::to_string(kMaxTextBytes >> 20) + " MB; a palette file of 256 entries is a few KB");
}

// A palette file: a regular file up to the text cap goes to the reader by
// name; a pipe or device is read once, with the cap, through a temporary.
int LoadPaletteFile(CPictra &img, const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return img.fnPIC_LoadPalette(CString(path.c_str()));  // its refusal names why
    if (S_ISREG(st.st_mode)) {
        if (st.st_size > static_cast<off_t>(kMaxTextBytes)) throw TooLargePalette(path);
        return img.fnPIC_LoadPalette(CString(path.c_str()));
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) return 2;
    bool over = false;
    const std::vector<unsigned char> bytes = ReadUpTo(f, kMaxTextBytes, over);
    if (over) throw TooLargePalette(path);
    return ReadThroughTemporary(bytes, [&](const CString &tmp) { return img.fnPIC_LoadPalette(tmp); });
}

// Standard input: the buffer reader takes the seven sizes; a given size goes
// through a temporary file, since only the file readers take one. The image
// keeps its name, as with the buffer reader.
int LoadRawBuffer(CPictra &img, std::vector<unsigned char> &bytes, Context &ctx) {
    int width = 0, height = 0;
    if (!GivenSize(ctx, width, height)) {
        if (bytes.size() > static_cast<size_t>(INT_MAX)) return 1;
        return img.fnPIC_LoadRAWFromBuffer(bytes.data(), static_cast<int>(bytes.size()));
    }
    const CString name = img.m_strFileName;
    const int code = ReadThroughTemporary(bytes, [&](const CString &tmp) { return img.fnPIC_LoadRAW(tmp, width, height); });
    img.m_strFileName = name;
    return code;
}

int LoadPgmBuffer(CPictra &img, std::vector<unsigned char> &bytes, Context &) {
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return 6;
    return img.fnPIC_LoadPGMFromBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

// A RAW image has no header: the size given, else the largest of the seven.
size_t RawLength(const std::vector<unsigned char> &, Context &ctx) {
    int width = 0, height = 0;
    if (!GivenSize(ctx, width, height)) return 512 * 512;
    const long long n = static_cast<long long>(width) * height;
    return n > INT_MAX ? 0 : static_cast<size_t>(n);
}

// The header of a P5 file and its rows: magic, width, height and maxval
// with '#' comments between, then one blank.
size_t PgmLength(const std::vector<unsigned char> &b, Context &) {
    size_t i = 2;
    long long v[3] = {0, 0, 0};
    for (long long &n : v) {
        for (;;) {
            if (i >= b.size()) return 0;
            if (b[i] == '#') {
                while (i < b.size() && b[i] != '\n') ++i;
            } else if (b[i] <= 0x20) {
                ++i;
            } else {
                break;
            }
        }
        if (b[i] < '0' || b[i] > '9') return 0;
        for (; i < b.size() && b[i] >= '0' && b[i] <= '9'; ++i)
            if ((n = n * 10 + (b[i] - '0')) > INT_MAX) return 0;
    }
    const long long need = static_cast<long long>(i) + 1 + v[0] * v[1];
    return v[0] > INT_MAX / std::max(1LL, v[1]) || need > INT_MAX ? 0 : static_cast<size_t>(need);
}

// Runs a writer on a temporary file renamed into place when it succeeds.
int WriteVia(const std::string &path, const std::function<int(const CString &)> &write) {
    int code = 0;
    WriteAtomically(path, [&](const std::string &tmp) {
        code = write(CString(tmp.c_str()));
        return code == 0;
    });
    return code;
}

struct Registration {
    Registration() {
        RegisterGlobalOption("--size", true,
                             "WIDTHxHEIGHT of a RAW input (without it the length must be one of the seven RAW sizes: "
                             "32x32, 32x39, 64x64, 92x112, 128x128, 256x256, 512x512)");

        RegisterFormat(Format{"RAW",
                              {"raw"},
                              nullptr,  // no header to recognise: by extension, or what standard input is when nothing else
                              LoadRawFile,
                              LoadRawBuffer,
                              [](CPictra &img, const std::string &path, Context &) {
                                  return img.fnPIC_SaveRAW(CString(path.c_str()));
                              },
                              kRawLoadCodes,
                              "fnPIC_SaveRAW",
                              RawLength,
                              kRawBufferCodes});

        RegisterWithAddOn(Format{"PGM",
                              {"pgm"},
                              [](const std::vector<unsigned char> &b) { return b.size() >= 2 && b[0] == 'P' && b[1] == '5'; },
                              [](CPictra &img, const std::string &path, Context &) {
                                  return img.fnPIC_LoadPGM(CString(path.c_str()));
                              },
                              LoadPgmBuffer,
                              nullptr,
                              kPgmLoadCodes,
                              {},
                              PgmLength,
                              kPgmBufferCodes});

        const std::string fam = "files";
        RegisterVerb(Verb{"load-raw", fam, "FILE [WIDTH HEIGHT]",
                          "replaces the image by a RAW file (8-bit grey, top row first); without a size its length "
                          "must be one of the seven RAW sizes",
                          1, 3, {}, "fnPIC_LoadRAW", [](Context &, CPictra &img, const Args &a) {
                              const CString name(a.Str(0).c_str());
                              return a.size() == 3 ? img.fnPIC_LoadRAW(name, a.Int(1), a.Int(2)) : img.fnPIC_LoadRAW(name);
                          }});
        RegisterVerb(Verb{"save-raw", fam, "FILE",
                          "writes the image now as a RAW file: one grey byte per pixel, top row first (a colour "
                          "image is written as its luminance; the image itself is not changed)",
                          1, 1, {}, "fnPIC_SaveRAW", [](Context &, CPictra &img, const Args &a) {
                              return WriteVia(a.Str(0), [&](const CString &tmp) { return img.fnPIC_SaveRAW(tmp); });
                          },
                          ArgumentOutput(0)});
        RegisterVerb(Verb{"load-pgm", fam, "FILE", "replaces the image by a PGM file of variant P5", 1, 1, {},
                          kPgmLoadCodes, [](Context &, CPictra &img, const Args &a) {
                              return img.fnPIC_LoadPGM(CString(a.Str(0).c_str()));
                          }});
        RegisterVerb(Verb{"save-palette", fam, "FILE", "writes the palette of a 4- or 8-bit image as a JASC-PAL file",
                          1, 1, {}, "fnPIC_SavePalette", [](Context &, CPictra &img, const Args &a) {
                              // The bit count is refused before any file is made.
                              const int bits = img.fnPIC_GetColorDepth();
                              if (bits != 4 && bits != 8) return img.fnPIC_SavePalette(CString());
                              return WriteVia(a.Str(0), [&](const CString &tmp) { return img.fnPIC_SavePalette(tmp); });
                          },
                          ArgumentOutput(0)});
        RegisterVerb(Verb{"load-palette", fam, "FILE",
                          "replaces the palette of a 4- or 8-bit image by a JASC-PAL file's entries (the pixels keep "
                          "their indices)",
                          1, 1, {},
                          "fnPIC_LoadPalette",
                          [](Context &, CPictra &img, const Args &a) { return LoadPaletteFile(img, a.Str(0)); }});
    }
};
const Registration registration;

}  // namespace
}  // namespace cli
