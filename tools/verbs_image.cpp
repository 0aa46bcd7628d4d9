// Verbs of the image object (pixels, palette, header); the sample and info
// commands.
#include "Cli.h"

#include <cstdio>
#include <iostream>
#include <new>

namespace cli {

namespace {
// The length of the valid UTF-8 sequence at s[i], 0 when none starts there
// (overlong forms, surrogates and values past U+10FFFF are none).
size_t Utf8Length(const std::string &s, size_t i) {
    // The byte is taken as unsigned because plain char may be signed, and a lead byte such as 0xE2
    // would then be negative and pass the test for ASCII. The caller must keep i below s.size().
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    size_t n;
    unsigned value, least;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only spell values below 0x80, which
    // need one byte. They fall through to the last branch, as do the continuation bytes 0x80..0xBF
    // and everything from 0xF5 up. In each branch, value starts with the lead byte's payload bits,
    // and least is the smallest value that needs n bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, value = c & 0x1Fu, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, value = c & 0x0Fu, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, value = c & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string counts as none. Subtracting cannot wrap, since i
    // is below the size, and it keeps s[i + k] in bounds in the loop below.
    if (s.size() - i < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        // Each continuation byte must have the form 10xxxxxx; its low six bits are then appended
        // to value. For E2 82 AC, value goes 0x2, 0x82, 0x20AC, so the result is 3.
        if ((d & 0xC0) != 0x80) return 0;
        value = value << 6 | (d & 0x3Fu);
    }
    // The byte pattern alone is not enough. E0 80 80 has the right form but gives 0, below 0x800,
    // so it is overlong; F4 90 80 80 gives 0x110000, past the last code point; ED A0 80 gives the
    // surrogate 0xD800.
    return value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ? 0 : n;
}
}  // namespace

// Returns s as a quoted JSON string, walking it one UTF-8 sequence at a time. The result is valid
// UTF-8 whatever bytes come in, but bytes that are not UTF-8 are lost in it; JsonName is for names
// that must be recoverable. An empty string gives just the two quotes.
std::string JsonString(const std::string &s) {
    std::string o = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = Utf8Length(s, i);
        if (n == 0) {
            // What is appended is the six ASCII characters of the escape, not the encoded
            // character. Only one byte is skipped, so that a valid character right after a broken
            // byte is still found.
            o += "\\ufffd";  // a byte of no character: its own replacement
            ++i;
            continue;
        }
        // Both characters are ASCII, so n is 1 here and the shared step at the end of the loop
        // moves past exactly this byte. The same holds for the control characters below.
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            o += buf;
        } else {
            o.append(s, i, n);
        }
        i += n;
    }
    return o + "\"";
}

std::string JsonName(const std::string &key, const std::string &name) {
    std::string o = JsonString(key) + ": " + JsonString(name);
    // The condition in the body sets n before the loop's own step uses it. A length of 0 leaves
    // the function, so the step is at least 1 and the loop ends.
    for (size_t i = 0, n; i < name.size(); i += n)
        if ((n = Utf8Length(name, i)) == 0) {
            // Not UTF-8: the exact bytes beside, in hex, so that the name can be had back.
            static const char digits[] = "0123456789abcdef";
            std::string hex;
            // The whole name is encoded, not just the bad part. Taking c as unsigned char keeps c
            // >> 4 within 0..15, the range of the digit table.
            for (unsigned char c : name) hex += {digits[c >> 4], digits[c & 15]};
            return o + ", " + JsonString(key + "Bytes") + ": " + JsonString(hex);
        }
    return o;
}

// Reports on one image, either as a single JSON line or as aligned text. It serves both the info
// command, which writes to standard output, and the info verb, which writes to the context's
// stream, so a change here shows in both.
void PrintInfo(std::ostream &o, CPictra &img, const Context &ctx) {
    BITMAPINFOHEADER h = img.fnPIC_GetBitmapInfoHeader();
    int paletteSize = img.fnPIC_GetPaletteSize();
    CPictra::InformacionHistograma hi{};
    // A nonzero code means that there are no histogram figures. That is not an error for the
    // report: both forms just leave the part out, so readers of the JSON must not count on
    // "histogram" being there.
    const bool haveHistogram = img.fnPIC_GetInfoHistogram(&hi) == 0;
    if (ctx.jsonOutput) {
        // The path and the image's name go through JsonName because file names may hold bytes that
        // are not UTF-8. The palette size is in bytes at 4 an entry, so 1024 gives 256 entries; a
        // negative size, meaning no palette, is reported as 0.
        o << "{" << JsonName("file", ctx.inputPath) << ", \"format\": " << JsonString(ctx.formatLoaded) << ", "
          << JsonName("name", img.m_strFileName.c_str()) << ", \"width\": " << h.biWidth << ", \"height\": " << h.biHeight
          << ", \"bitCount\": " << h.biBitCount << ", \"levels\": " << img.fnPIC_GetLevels()
          << ", \"sizeImage\": " << h.biSizeImage << ", \"colorsUsed\": " << h.biClrUsed
          << ", \"paletteEntries\": " << (paletteSize < 0 ? 0 : paletteSize / 4) << ", \"gray\": "
          << (img.fnPIC_IsGray() ? "true" : "false") << ", \"conversions\": [";
        // The separator is written before each item but the first, so an empty list gives a plain
        // [].
        for (size_t i = 0; i < ctx.conversions.size(); ++i) o << (i ? ", " : "") << JsonString(ctx.conversions[i]);
        o << "]";
        if (haveHistogram)
            o << ", \"histogram\": {\"minLevel\": " << hi.nMinLevel << ", \"maxLevel\": " << hi.nMaxLevel << ", \"modeLevel\": "
              << hi.nModeLevel << ", \"modeLevelCount\": " << hi.nModeLevelCount << ", \"minRed\": " << hi.nMinRed
              << ", \"maxRed\": " << hi.nMaxRed << ", \"minGreen\": " << hi.nMinGreen << ", \"maxGreen\": " << hi.nMaxGreen
              << ", \"minBlue\": " << hi.nMinBlue << ", \"maxBlue\": " << hi.nMaxBlue << "}";
        // This closes the object and ends the line. With several files, the output is then one
        // object a line, with no array around them.
        o << ", \"threads\": " << PictraGetThreadCount() << "}\n";
        return;
    }
    // The text form writes names byte for byte, with no escaping. Unlike the JSON, it tells a
    // missing palette ("none") from a palette of 0 entries.
    o << "file:        " << ctx.inputPath << " (" << ctx.formatLoaded << ")\n"
      << "name:        " << img.m_strFileName.c_str() << "\n"
      << "size:        " << h.biWidth << " x " << h.biHeight << "\n"
      << "bit count:   " << h.biBitCount << " (" << img.fnPIC_GetLevels() << " levels)\n"
      << "header:      biSize " << h.biSize << ", biPlanes " << h.biPlanes << ", biCompression " << h.biCompression
      << ", biSizeImage " << h.biSizeImage << ", biXPelsPerMeter " << h.biXPelsPerMeter << ", biYPelsPerMeter "
      << h.biYPelsPerMeter << ", biClrUsed " << h.biClrUsed << ", biClrImportant " << h.biClrImportant << "\n"
      << "palette:     " << (paletteSize < 0 ? std::string("none") : std::to_string(paletteSize / 4) + " entries") << "\n"
      << "grey:        " << (img.fnPIC_IsGray() ? "yes" : "no") << "\n";
    // The line appears only if reading changed something. The label is one character short, and
    // the blank put before the first item brings the text to the column of the other lines.
    if (!ctx.conversions.empty()) {
        o << "read:       ";
        for (size_t i = 0; i < ctx.conversions.size(); ++i) o << (i ? "; " : " ") << ctx.conversions[i];
        o << "\n";
    }
    if (haveHistogram)
        o << "levels used: " << hi.nMinLevel << " .. " << hi.nMaxLevel << ", most frequent " << hi.nModeLevel << " ("
          << hi.nModeLevelCount << " pixels)\n";
}

namespace {


// Verbs write their results through the context's stream and not straight to std::cout, so the
// output follows wherever the context points.
void Print(Context &ctx, const std::string &s) { *ctx.out << s << "\n"; }

// A pixel value, refused by the command beyond 32 bits.
Arg Value(const char *words) {
    Arg a = arg::Of(Arg::Kind::wide, "VALUE", words);
    // The upper bound is the largest 32-bit unsigned number. The verbs read the argument with Long
    // and then cast it to unsigned, so a value within these bounds comes through the cast
    // unchanged.
    a.low = 0, a.high = 0xFFFFFFFFLL, a.checked = true;
    return a;
}

// The order blue, green, red, reserved is that of the fields of RGBQUAD, which lets set-rgb-pixel
// fill the structure by position.
Arg ColourRecord() {
    Arg a = arg::Record("B,G,R,A", 4, "blue, green, red and reserved");
    a.low = 0, a.high = 255;
    return a;
}

// The constructor does the registering as a side effect of static initialisation, so the registry
// behind RegisterCommand and RegisterVerb must be usable by then. The order between source files
// is not fixed by the language: nothing here may rely on another file's verbs being registered
// already. The unnamed namespace keeps this type apart from those of the same name in the other
// verb files.
struct Registration {
    Registration() {
        RegisterCommand(Command{"sample", "[-o FILE]",
                                "writes the built-in 256 x 256 24-bit test card (standard output when no -o)",
                                [](const std::vector<std::string> &args) {
                                    std::string out = "-";
                                    for (size_t i = 0; i < args.size(); ++i) {
                                        // A trailing -o without a value fails this test and ends
                                        // as an unexpected argument. If -o is repeated, the last
                                        // one wins.
                                        if (args[i] == "-o" && i + 1 < args.size())
                                            out = args[++i];
                                        else
                                            throw UsageError("sample: unexpected argument '" + args[i] + "'");
                                    }
                                    // The destination is checked before the image is made, so that
                                    // a refusal comes ahead of the work.
                                    CheckWritable(out);
                                    CPictra img = MakeSample();
                                    // The sample takes no global options, so it is saved with a
                                    // context left at its defaults.
                                    Context ctx;
                                    SaveImage(img, out, ctx);
                                    return 0;
                                }});

        RegisterCommand(Command{"info", "[--json] [--size WxH] FILE...",
                                "prints the header, palette size, grey test, file name and format (with its variant) of each file, "
                                "and what reading changed (alpha laid on white, 16-bit samples rounded ...; --json: one JSON "
                                "object a line); a file that cannot be read gets its refusal on standard error and the "
                                "others are still reported; exit status 2 when any was refused",
                                [](const std::vector<std::string> &args) {
                                    Context ctx;
                                    std::vector<std::string> files;
                                    for (size_t i = 0; i < args.size(); ++i) {
                                        const std::string &a = args[i];
                                        // Global options are tried first, so the test below sees
                                        // only what they did not claim.
                                        if (TakeGlobalOption(ctx, args, i)) continue;  // --json, --size ...
                                        // Only arguments that begin with two dashes are refused as
                                        // options. A lone "-" and names such as "-x" go into the
                                        // file list.
                                        if (a.size() > 1 && a[0] == '-' && a[1] == '-')
                                            throw UsageError("info: unknown option '" + a + "'");
                                        files.push_back(a);
                                    }
                                    if (files.empty()) throw UsageError("info: needs a FILE");
                                    // One broken file does not hide the others.
                                    int status = 0;
                                    // The context is shared by all the files, so the options hold
                                    // for each of them, while the image is new every time and
                                    // nothing of the previous one can show in the next report.
                                    for (const std::string &f : files) {
                                        CPictra img;
                                        ctx.inputPath = f;
                                        try {
                                            LoadImage(img, f, ctx);
                                        } catch (const Failure &e) {
                                            // Standard output is buffered and standard error
                                            // usually is not. Flushing first keeps the reports of
                                            // earlier files ahead of this refusal when both
                                            // streams go to the same place.
                                            std::cout.flush();
                                            std::cerr << e.what() << "\n";
                                            // The status is never set back to 0, so one refused
                                            // file decides the exit status even if later ones
                                            // load.
                                            status = 2;
                                            continue;
                                        } catch (const std::bad_alloc &) {
                                            // An image too large for memory is treated like any
                                            // other refusal, and the loop goes on. The message is
                                            // put together here because the exception itself does
                                            // not know the file.
                                            std::cout.flush();
                                            std::cerr << ProgramName() << ": load: '" << f << "': out of memory\n";
                                            status = 2;
                                            continue;
                                        }
                                        PrintInfo(std::cout, img, ctx);
                                    }
                                    return status;
                                }});

        const std::string fam = "image and pixels";
        RegisterVerb(Verb{"get-pixel", fam, {arg::Integer("X", "the column"), arg::Integer("Y", "the row, from the top")},
                          "prints the pixel value at column X, row Y from the top (24 bits: 0xRRGGBB as a number)", {},
                          "fnPIC_GetPixel", [](Context &ctx, CPictra &img, const Args &a) {
                              int x = a.Int(0), y = a.Int(1);
                              // The pixel value takes up the whole result of fnPIC_GetPixel, so
                              // the two refusals are tested here beforehand and answered with
                              // codes: 1 for a position outside, 2 for a bit count other than 1,
                              // 4, 8 or 24. The value is printed in decimal: 0xFF8000 comes out as
                              // 16744448.
                              if (!img.fnPIC_IsInside(x, y)) return 1;
                              int bits = img.fnPIC_GetColorDepth();
                              if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return 2;
                              Print(ctx, std::to_string(img.fnPIC_GetPixel(x, y)));
                              return 0;
                          }});
        RegisterVerb(Verb{"set-pixel", fam, {arg::Integer("X", "the column"), arg::Integer("Y", "the row, from the top"), Value("the index, or 0xRRGGBB for 24 bits")},
                          "sets the pixel value at column X, row Y", {}, "fnPIC_SetPixel",
                          [](Context &, CPictra &img, const Args &a) {
                              // The value is read with Long because the upper half of the 32-bit
                              // range does not fit an int. The library's code is handed back as
                              // the verb's own.
                              return img.fnPIC_SetPixel(a.Int(0), a.Int(1), static_cast<unsigned>(a.Long(2)));
                          }});
        RegisterVerb(Verb{"get-rgb-pixel", fam, {arg::Integer("X", "the column"), arg::Integer("Y", "the row, from the top")}, "prints the colour at X, Y as blue,green,red,reserved", {},
                          "fnPIC_GetRGBPixel",
                          [](Context &ctx, CPictra &img, const Args &a) {
                              RGBQUAD q{};
                              int code = img.fnPIC_GetRGBPixel(a.Int(0), a.Int(1), &q);
                              // The colour is printed only on code 0, so a refused position gives
                              // no output that could pass for black.
                              if (!code)
                                  Print(ctx, std::to_string(q.rgbBlue) + "," + std::to_string(q.rgbGreen) + "," +
                                                 std::to_string(q.rgbRed) + "," + std::to_string(q.rgbReserved));
                              return code;
                          }});
        RegisterVerb(Verb{"set-rgb-pixel", fam, {arg::Integer("X", "the column"), arg::Integer("Y", "the row, from the top"), ColourRecord()},
                          "sets the colour at X, Y (8 bits: recolours the palette entry the pixel uses)", {},
                          "fnPIC_SetRGBPixel",
                          [](Context &, CPictra &img, const Args &a) {
                              std::vector<int> c = a.Ints(2, 4);
                              // The parts are checked before they are narrowed to BYTE, where 256
                              // would turn into 0. The exception comes before the image is
                              // touched.
                              for (int v : c)
                                  if (v < 0 || v > 255) throw UsageError("set-rgb-pixel: colour parts must be 0..255");
                              // The fields are filled by position, so the order of the argument
                              // matters: 0,128,255,0 is an orange with red 255, not a blue.
                              RGBQUAD q{static_cast<BYTE>(c[0]), static_cast<BYTE>(c[1]), static_cast<BYTE>(c[2]), static_cast<BYTE>(c[3])};
                              return img.fnPIC_SetRGBPixel(a.Int(0), a.Int(1), q);
                          }});
        RegisterVerb(Verb{"initialize", fam, {Value("the index, or 0xRRGGBB for 24 bits")}, "sets every pixel to VALUE", {},
                          "fnPIC_Initialize", [](Context &, CPictra &img, const Args &a) {
                              return img.fnPIC_Initialize(static_cast<unsigned>(a.Long(0)));
                          }});
        // Lying outside is an answer here and not a failure: the verb prints 0 and still returns
        // success, while get-pixel returns code 1 for the same position.
        RegisterVerb(Verb{"is-inside", fam, {arg::Integer("X", "the column"), arg::Integer("Y", "the row, from the top")}, "prints 1 when X, Y lies inside the image, else 0", {}, {},
                          [](Context &ctx, CPictra &img, const Args &a) {
                              Print(ctx, std::to_string(img.fnPIC_IsInside(a.Int(0), a.Int(1))));
                              return 0;
                          }});
        RegisterVerb(Verb{"is-gray", fam, {}, "prints 1 when the image is grey, else 0", {}, {},
                          [](Context &ctx, CPictra &img, const Args &) {
                              Print(ctx, std::to_string(img.fnPIC_IsGray()));
                              return 0;
                          }});
        RegisterVerb(Verb{"get-palette", fam, {}, "prints the palette, one entry a line: index blue green red reserved", {},
                          "fnPIC_GetPalette", [](Context &ctx, CPictra &img, const Args &) {
                              int size = img.fnPIC_GetPaletteSize();
                              // This must come before the vector is sized, as a negative size cast
                              // to size_t would ask for a huge block.
                              if (size < 0) return 1;
                              // The size is in bytes and an entry takes 4, so 64 bytes make 16
                              // entries. The vector has to hold the whole palette, because the
                              // call gets only a pointer and no length.
                              std::vector<RGBQUAD> p(static_cast<size_t>(size / 4));
                              img.fnPIC_GetPalette(p.data());
                              // The components are bytes, which a stream would write as
                              // characters; the casts to int make them numbers.
                              for (size_t i = 0; i < p.size(); ++i)
                                  *ctx.out << i << " " << int(p[i].rgbBlue) << " " << int(p[i].rgbGreen) << " " << int(p[i].rgbRed)
                                           << " " << int(p[i].rgbReserved) << "\n";
                              return 0;
                          }});
        // Registers a verb that prints the result of an int getter without arguments. The inner
        // lambda outlives this constructor, so it captures the member pointer by value; capturing
        // by reference would leave it dangling.
        auto printer = [&](const char *name, const char *help, int (CPictra::*get)()) {
            RegisterVerb(Verb{name, fam, {}, help, {}, {}, [get](Context &ctx, CPictra &img, const Args &) {
                                  // Whatever the getter answers is printed and counts as success.
                                  // An image without a palette thus gives -1 from
                                  // get-palette-size, while get-palette returns code 1.
                                  Print(ctx, std::to_string((img.*get)()));
                                  return 0;
                              }});
        };
        printer("get-palette-size", "prints the palette's size in bytes, or -1", &CPictra::fnPIC_GetPaletteSize);
        printer("get-rows", "prints the height", &CPictra::fnPIC_GetRows);
        printer("get-columns", "prints the width", &CPictra::fnPIC_GetColumns);
        printer("get-levels", "prints the level count", &CPictra::fnPIC_GetLevels);
        printer("get-color-depth", "prints the bit count", &CPictra::fnPIC_GetColorDepth);
        printer("get-colors-used", "prints the palette count (2^bits when biClrUsed is 0)", &CPictra::fnPIC_GetColorsUsed);
        printer("get-bitmap-size", "prints biSizeImage", &CPictra::fnPIC_GetBitmapSize);
        printer("get-dib-size", "prints the size of the image as a packed DIB", &CPictra::fnPIC_GetDIBSize);
        RegisterVerb(Verb{"get-file-name", fam, {}, "prints the file name without its extension", {}, {},
                          [](Context &ctx, CPictra &img, const Args &) {
                              // The characters are copied into Print's std::string within this one
                              // statement, while a temporary CString is still alive.
                              Print(ctx, img.fnPIC_GetFileName().c_str());
                              return 0;
                          }});
        RegisterVerb(Verb{"get-file-ext", fam, {}, "prints the file name's extension", {}, {},
                          [](Context &ctx, CPictra &img, const Args &) {
                              Print(ctx, img.fnPIC_GetFileExt().c_str());
                              return 0;
                          }});
        RegisterVerb(Verb{"set-file-name", fam, {arg::Of(Arg::Kind::text, "NAME", "the new file name")},
                          "sets the image's file name (nothing is written)", {}, {},
                          [](Context &, CPictra &img, const Args &a) {
                              img.fnPIC_SetFileName(CString(a.Str(0).c_str()));
                              return 0;
                          }});
        RegisterVerb(Verb{"load-bmp", "files", {arg::Of(Arg::Kind::file, "FILE", "the BMP file")}, "replaces the image by a BMP file", {},
                          "fnPIC_LoadBMP", [](Context &, CPictra &img, const Args &a) { return img.fnPIC_LoadBMP(CString(a.Str(0).c_str())); }});
        RegisterVerb(Verb{"save-bmp", "files", {arg::Of(Arg::Kind::output, "FILE", "the BMP file written")},
                          "writes the image as a BMP file now (atomically)", {},
                          "fnPIC_SaveBMP", [](Context &, CPictra &img, const Args &a) {
                              int code = 0;
                              // The library writes to the temporary path handed to the callback,
                              // not to FILE itself. The callback can only say whether that worked,
                              // so the exact code is carried out through the captured variable and
                              // returned afterwards.
                              WriteAtomically(a.Str(0), [&](const std::string &tmp) {
                                  code = img.fnPIC_SaveBMP(CString(tmp.c_str()));
                                  return code == 0;
                              });
                              return code;
                          },
                          ArgumentOutput(0)});
        // Unlike the command of the same name, the verb loads nothing: it reports on the image as
        // the verbs before it have left it.
        RegisterVerb(Verb{"info", fam, {}, "prints the header, palette size, grey test and file name (--json for JSON)", {}, {},
                          [](Context &ctx, CPictra &img, const Args &) {
                              PrintInfo(*ctx.out, img, ctx);
                              return 0;
                          }});
    }
};
// Nothing refers to this object; it exists so that its constructor runs. Removing it would make
// every command and verb of the file disappear without a compile error.
const Registration registration;

}  // namespace
}  // namespace cli
