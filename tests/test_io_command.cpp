// The command on the formats of the add-on: every format in and out, standard
// streams, info's variants and conversions, --each-channel, batch.
#include "TestUtil.h"
#include "io/PictraIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>

using testutil::RunCli;
using testutil::TempDir;

namespace {
// Wraps a path in single quotes so that the shell takes it as one word. The path must not hold a
// single quote itself, since that would end the quoting early.
std::string Q(const std::string &s) { return "'" + s + "'"; }
using Bytes = std::vector<unsigned char>;

// Colours as 0xRRGGBB, row by row from the top, whatever the bit count.
std::vector<uint32_t> Colours(CPictra &img) {
    // Both branches end in the same form, so pictures of different bit counts compare with a plain
    // vector equality.
    std::vector<uint32_t> out;
    for (int y = 0; y < img.fnPIC_GetRows(); ++y)
        for (int x = 0; x < img.fnPIC_GetColumns(); ++x) {
            RGBQUAD q{};
            // A 24-bit pixel value keeps blue in its low byte, and RGBQUAD starts with blue:
            // 0x102030 gives blue 0x30, green 0x20, red 0x10, and is pushed as 0x102030 again.
            if (img.fnPIC_GetColorDepth() == 24) {
                const unsigned v = img.fnPIC_GetPixel(x, y);
                q = RGBQUAD{BYTE(v), BYTE(v >> 8), BYTE(v >> 16), 0};
            } else {
                // At other depths the pixel value is an index, so the colour comes from the
                // palette. Two pictures with different palettes are still equal here if they show
                // the same colours.
                q = img.m_pPalette[img.fnPIC_GetPixel(x, y)];
            }
            out.push_back(uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue);
        }
    return out;
}

// Reads a file through the add-on. A failed load is recorded but doesn't stop the test, and the
// picture is returned anyway, so callers go on to compare its size or colours.
CPictra LoadBack(const std::string &path) {
    CPictra img;
    EXPECT_EQ(PictraLoadImage(img, path.c_str()), 0) << path;
    return img;
}

// ---- a PNG made by hand: stored deflate blocks, so no codec is needed ------------
uint32_t Crc(const unsigned char *p, size_t n, uint32_t c = 0xFFFFFFFFu) {
    // CRC-32 with the low bit first, as PNG uses it. The register starts at all ones and is
    // returned without the final inversion, which Chunk applies.
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c;
}
void Put32(Bytes &b, uint32_t v) {
    // PNG numbers go high byte first: 13 becomes 0, 0, 0, 13.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}
void Chunk(Bytes &png, const char *type, const Bytes &data) {
    // The length counts the data alone, while the checksum below covers the four type letters and
    // the data but not the length. An empty chunk such as IEND therefore takes 12 bytes.
    Put32(png, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    Put32(png, Crc(body.data(), body.size()) ^ 0xFFFFFFFFu);
}
// rows: each row's samples without the filter byte.
Bytes Png(int width, int height, int depth, int type, const std::vector<Bytes> &rows) {
    // The fixed eight-byte signature comes ahead of the first chunk, and IHDR has to be that first
    // chunk.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Put32(ihdr, static_cast<uint32_t>(width));
    Put32(ihdr, static_cast<uint32_t>(height));
    // After bit depth and colour type come three zeros: deflate compression, the standard filter
    // set, no interlacing.
    ihdr.insert(ihdr.end(), {static_cast<unsigned char>(depth), static_cast<unsigned char>(type), 0, 0, 0});
    Chunk(png, "IHDR", ihdr);
    Bytes raw;
    for (const Bytes &r : rows) {
        // Each row starts with its filter type. Type 0 means the samples stand unfiltered, so they
        // can be copied as given.
        raw.push_back(0);
        raw.insert(raw.end(), r.begin(), r.end());
    }
    // Two bytes of zlib header, then 0x01 for a final stored block, then its length and the
    // complement of that length, low byte first. Nine raw bytes give 09 00 F6 FF. A single stored
    // block holds at most 65535 bytes, so the pictures made here must stay below that.
    Bytes z = {0x78, 0x01, 0x01, static_cast<unsigned char>(raw.size()), static_cast<unsigned char>(raw.size() >> 8),
               static_cast<unsigned char>(~raw.size()), static_cast<unsigned char>(~raw.size() >> 8)};
    z.insert(z.end(), raw.begin(), raw.end());
    // Adler-32 over the raw bytes, not the deflated ones. The sum a is updated before b adds it:
    // for 0, 255, 128 a runs 1, 256, 384 and b runs 1, 257, 641, stored high byte first as
    // 0x02810180.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
    Put32(z, b << 16 | a);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

// A colour and a grey picture, held in memory and also as BMP files for the command. At 13 pixels
// a row takes 39 or 13 bytes, which BMP pads to 40 and 16, so row padding is exercised; 13 x 7
// also makes swapped sides visible.
struct Pictures {
    TempDir dir;
    // Members are initialised in the order they are declared, so dir has to stay above the paths
    // built from it, and the paths and pictures are ready when the constructor body saves them.
    std::string colour = dir / "colour.bmp", grey = dir / "grey.bmp";
    // Smooth, so that JPEG stays close.
    CPictra colourImg = testutil::Make(13, 7, 24, [](int x, int y) { return static_cast<unsigned>(x * 19 | (y * 31) << 8 | ((x + y) * 9) << 16); });
    // These values are palette indices, shown as grey levels by the ramp. The colour picture above
    // packs blue, green and red into one number, and its largest parts, 228, 186 and 162, each fit
    // their byte.
    CPictra greyImg = testutil::Make(13, 7, 8, [](int x, int y) { return static_cast<unsigned>(x * 17 + y * 9); },
                                     testutil::GreyRamp(8).data());
    Pictures() {
        // Written by the library: the command reads them with fnPIC_LoadBMP.
        EXPECT_EQ(colourImg.fnPIC_SaveBMP(CString(colour.c_str())), 0);
        EXPECT_EQ(greyImg.fnPIC_SaveBMP(CString(grey.c_str())), 0);
    }
};
}  // namespace

// Each format written by -o and read back, by the command and by the add-on.
TEST(CommandFormats, EveryFormatInAndOut) {
    // Each case makes three checks: the add-on reads the written file within the tolerance, the
    // command reads it to exactly the add-on's pixels, and info names the variant.
    Pictures p;
    struct Case {
        std::string ext, options;
        bool grey;          // written from the grey picture
        int tolerance;      // largest difference of a colour part
        std::string format;  // what info calls it
    };
    // A tolerance of 0 marks the lossless formats; only the lossy WebP and JPEG rows allow a
    // difference. A grey source is expected to be named as grey where the format tells the two
    // apart.
    const std::vector<Case> cases = {
        {"png", "", false, 0, "PNG RGB"},
        {"png", "--compression 9", true, 0, "PNG grey"},
        {"tif", "", false, 0, "TIFF LZW RGB"},
        {"tiff", "--compression packbits", true, 0, "TIFF PackBits grey"},
        {"webp", "--compression lossless", false, 0, "WebP lossless"},
        {"webp", "--quality 100", true, 12, "WebP lossy"},
        {"jpg", "--quality 95", false, 40, "JPEG baseline"},
        {"jpeg", "", true, 8, "JPEG baseline grey"},
        {"ppm", "", false, 0, "PPM P6"},
        {"pgm", "", true, 0, "PGM P5"},
        {"pnm", "", false, 0, "PNM P6"},
        {"bmp", "", false, 0, "BMP"},
        {"dib", "", true, 0, "BMP"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ext + " " + c.options);
        const std::string out = p.dir / ("out." + c.ext);
        auto r = RunCli(Q(c.grey ? p.grey : p.colour) + " " + c.options + " -o " + Q(out));
        ASSERT_EQ(r.status, 0) << r.err;
        // The yardstick is the picture in memory, not the BMP read again, so a loss on the way
        // into the command would show as well.
        CPictra &want = c.grey ? p.greyImg : p.colourImg;
        CPictra got = LoadBack(out);
        const std::vector<uint32_t> a = Colours(want), b = Colours(got);
        // This must stop the test on failure, because the loop below indexes b by the size of a.
        ASSERT_EQ(a.size(), b.size());
        int worst = 0;
        // Shifts of 0, 8 and 16 take blue, green and red in turn. The parts are made signed before
        // subtracting, since an unsigned difference would wrap to a huge value.
        for (size_t i = 0; i < a.size(); ++i)
            for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int(a[i] >> s & 255) - int(b[i] >> s & 255)));
        EXPECT_LE(worst, c.tolerance);
        // The command reads it back to the same pixels as the add-on.
        const std::string back = p.dir / "back.bmp";
        r = RunCli(Q(out) + " -o " + Q(back));
        ASSERT_EQ(r.status, 0) << r.err;
        CPictra again;
        ASSERT_EQ(again.fnPIC_LoadBMP(CString(back.c_str())), 0);
        // Compared with b, what the add-on decoded, and not with the source. That is why equality
        // can be exact even for JPEG, where b already differs from the source.
        EXPECT_EQ(Colours(again), b);
        r = RunCli("info " + Q(out));
        // The brackets and the line end make the match complete: "JPEG baseline" would not pass
        // for a file reported as "JPEG baseline grey".
        EXPECT_NE(r.out.find("(" + c.format + ")\n"), std::string::npos) << r.out;
    }
}

TEST(CommandFormats, StandardStreams) {
    Pictures p;
    const std::string png = p.dir / "stdout.png";
    // Standard output has no extension to name a format, so --format does it here.
    auto r = RunCli(Q(p.colour) + " -o - --format png");
    ASSERT_EQ(r.status, 0) << r.err;
    // The captured output is binary, so it is copied by its length; zero bytes within the PNG do
    // not end it.
    testutil::WriteFile(png, Bytes(r.out.begin(), r.out.end()));
    CPictra fromStdout = LoadBack(png);
    EXPECT_EQ(Colours(p.colourImg), Colours(fromStdout));
    // Standard input is told by its content.
    r = RunCli("- info --json", png);
    // The redirected file is given with no name, so the PNG can be recognised only by its bytes.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"format\": \"PNG RGB\""), std::string::npos) << r.out;
    // Without --format, standard output stays BMP.
    r = RunCli("- -o -", png);
    ASSERT_EQ(r.status, 0) << r.err;
    CPictra fromBmp;
    Bytes bmp(r.out.begin(), r.out.end());
    // This load is itself the check of the format: the buffer goes to the library's BMP reader,
    // which must accept it before the colours are compared.
    ASSERT_EQ(fromBmp.fnPIC_LoadBMPFromBuffer(bmp.data(), int(bmp.size())), 0);
    EXPECT_EQ(Colours(p.colourImg), Colours(fromBmp));
}

// What info says of pictures the add-on had to convert.
TEST(CommandFormats, InfoTellsVariantAndConversions) {
    TempDir dir;
    // RGBA: half-transparent red, then opaque blue.
    testutil::WriteFile(dir / "alpha.png", Png(2, 1, 8, 6, {{255, 0, 0, 128, 0, 0, 255, 255}}));
    // 16-bit grey: 0xFFFF and 0x8000.
    testutil::WriteFile(dir / "deep.png", Png(2, 1, 16, 0, {{0xFF, 0xFF, 0x80, 0x00}}));
    // The explicit length 16 covers 13 header bytes and three sample bytes. The last byte is a
    // zero and is appended separately, giving the samples 0xFFFF and 0x8000, high byte first.
    const std::string p5 = std::string("P5 2 1 65535\n\xff\xff\x80", 16) + '\0';
    testutil::WriteFile(dir / "deep.pgm", Bytes(p5.begin(), p5.end()));
    testutil::WriteFile(dir / "png.jpg", Png(2, 1, 8, 0, {{255, 128}}));  // the content decides
    struct Case {
        std::string file, format, conversions;
        std::vector<std::string> pixels;  // get-rgb-pixel of each column
    };
    // Pixels print as blue, green, red, reserved. Half-transparent red over white keeps red at 255
    // and leaves 255 * 127 / 255 = 127 in blue and green. The sample 0x8000 scales to 127.502,
    // hence 128.
    const std::vector<Case> cases = {
        {"alpha.png", "PNG RGBA", "alpha composited on white", {"127,127,255,0", "255,0,0,0"}},
        {"deep.png", "PNG grey 16-bit", "16-bit samples rounded to 8", {"255,255,255,0", "128,128,128,0"}},
        {"deep.pgm", "PGM P5 16-bit", "16-bit samples rounded to 8", {"255,255,255,0", "128,128,128,0"}},
        {"png.jpg", "PNG grey", dir / "png.jpg" + " holds a PNG image", {"255,255,255,0", "128,128,128,0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        auto r = RunCli("info " + Q(dir / c.file));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("(" + c.format + ")"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("read:        " + c.conversions + "\n"), std::string::npos) << r.out;
        r = RunCli("info --json " + Q(dir / c.file));
        EXPECT_NE(r.out.find("\"format\": \"" + c.format + "\""), std::string::npos) << r.out;
        // The closing bracket right after the text means that exactly one conversion is listed.
        EXPECT_NE(r.out.find("\"conversions\": [\"" + c.conversions + "\"]"), std::string::npos) << r.out;
        for (size_t x = 0; x < c.pixels.size(); ++x) {
            r = RunCli(Q(dir / c.file) + " get-rgb-pixel " + std::to_string(x) + " 0");
            EXPECT_EQ(r.out, c.pixels[x] + "\n") << r.err;
        }
    }
    // A picture read as it stands converts nothing.
    Pictures p;
    // The source is opaque 8-bit RGB written by the command itself, so reading it back needs no
    // conversion and the list must be empty.
    ASSERT_EQ(RunCli(Q(p.colour) + " -o " + Q(dir / "plain.png")).status, 0);
    auto r = RunCli("info --json " + Q(dir / "plain.png"));
    EXPECT_NE(r.out.find("\"conversions\": []"), std::string::npos) << r.out;
}

// Every PNM as netpbm defines it: v of maxval M is v * 255 / M to nearest,
// halves up (maxval 100: 30 gives 77), so P5 reads as P2 does, by name and
// on standard input; 16-bit samples scale the same way.
TEST(CommandFormats, P5ReadsAsP2) {
    TempDir dir;
    struct Case {
        int maxval;
        std::vector<unsigned> samples, grey;
    };
    // Worked rows: of maxval 100, 10 gives 25.5 and so 26, while 99 gives 252.45 and so 252. Of
    // maxval 65535 the divisor is 257, so 128 falls just below one half and gives 0, and 129 just
    // above it and gives 1.
    const Case cases[] = {
        {1, {0, 1, 1}, {0, 255, 255}},
        {15, {0, 7, 15}, {0, 119, 255}},
        {100, {0, 10, 30, 50, 99, 100}, {0, 26, 77, 128, 252, 255}},
        {255, {0, 7, 128, 255}, {0, 7, 128, 255}},
        {65535, {0, 128, 129, 32767, 32768, 65535}, {0, 0, 1, 127, 128, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxval);
        // Shared by both files. The line end after the maxval is the single whitespace byte that
        // separates a P5 header from its samples.
        const std::string size = std::to_string(c.samples.size()) + " 1\n" + std::to_string(c.maxval) + "\n";
        std::string p2 = "P2\n" + size, p5 = "P5\n" + size;
        for (unsigned v : c.samples) {
            p2 += std::to_string(v) + " ";
            // Above maxval 255 a P5 sample takes two bytes, high byte first; P2 writes the same
            // number as decimal text.
            if (c.maxval > 255) p5 += static_cast<char>(v >> 8);
            p5 += static_cast<char>(v & 255);
        }
        testutil::WriteFile(dir / "p2.pgm", Bytes(p2.begin(), p2.end()));
        testutil::WriteFile(dir / "p5.pgm", Bytes(p5.begin(), p5.end()));
        std::vector<uint32_t> want;
        // Multiplying by 0x010101 copies the level into all three parts: 77 is 0x4D and becomes
        // 0x4D4D4D.
        for (unsigned g : c.grey) want.push_back(g * 0x010101u);
        for (const char *args : {"p2.pgm", "p5.pgm", "- <p5.pgm"}) {
            SCOPED_TRACE(args);
            // The shell runs this, so "<p5.pgm" turns into a redirection and that case arrives on
            // standard input. The cd lets the bare names resolve, so the path of the command must
            // also hold from that directory.
            const int status = std::system(("cd " + Q(dir.path()) + " && " + Q(PICTRA_EXE) + " " + args + " -o out.bmp").c_str());
            ASSERT_EQ(status, 0);
            CPictra got;
            ASSERT_EQ(got.fnPIC_LoadBMP(CString((dir / "out.bmp").c_str())), 0);
            EXPECT_EQ(Colours(got), want);
        }
        // Samples of maxval 255 are taken as they stand, so info has no conversion to report for
        // them. The other maxvals must be named in one of two wordings, chosen by whether samples
        // take one byte or two.
        if (c.maxval != 255) {
            auto r = RunCli("info " + Q(dir / "p5.pgm"));
            EXPECT_NE(r.out.find(c.maxval > 255 ? "16-bit samples rounded to 8" : "samples of maxval " + std::to_string(c.maxval) + " scaled to 0..255"),
                      std::string::npos)
                << r.out;
        }
    }
    // The library's reader, with its palette of maxval + 1 entries, is the verb load-pgm's.
    const std::string p15 = std::string("P5\n3 1\n15\n\x00\x07\x0f", 13);
    testutil::WriteFile(dir / "p15.pgm", Bytes(p15.begin(), p15.end()));
    // The verbs run from left to right and print one line each. Read as input, the picture has 256
    // levels and 7 becomes 7 * 255 / 15 = 119; after load-pgm replaces it, there are 16 levels and
    // the palette colour of the same pixel is 7.
    auto r = RunCli(Q(dir / "p15.pgm") + " get-levels get-rgb-pixel 1 0 load-pgm " + Q(dir / "p15.pgm") + " get-levels get-rgb-pixel 1 0");
    EXPECT_EQ(r.out, "256\n119,119,119,0\n16\n7,7,7,0\n") << r.err;
    // Writing colour as PGM says what is lost; grey says nothing.
    Pictures p;
    r = RunCli(Q(p.colour) + " -o " + Q(dir / "c.pgm"));
    // The loss of colour is a note on the error stream, not a failure, so the status stays 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("note: PGM holds grey levels only"), std::string::npos) << r.err;
    r = RunCli(Q(p.grey) + " -o " + Q(dir / "g.pgm"));
    EXPECT_EQ(r.err, "");
}

// Headers netpbm reads are read alike by the command (its header parser
// names the variant), the add-on and the library's own reader; the
// malformed are refused by all (the add-on's code 4, the library's 3).
TEST(CommandFormats, PnmHeadersAsNetpbmReadsThem) {
    TempDir dir;
    struct Case {
        const char *what, *header;
        bool read;
    };
    // Exactly one whitespace byte of any kind ends the header, and the samples start right after
    // it. A comment may follow the width or the height directly, but in place of that byte after
    // the maxval it makes the header malformed.
    const Case cases[] = {
        {"LF after the maxval", "P5\n2 1\n255\n", true},
        {"space after the maxval", "P5\n2 1\n255 ", true},
        {"tab after the maxval", "P5\n2 1\n255\t", true},
        {"CR after the maxval", "P5\n2 1\n255\r", true},
        {"VT after the maxval", "P5\n2 1\n255\v", true},
        {"FF after the maxval", "P5\n2 1\n255\f", true},
        {"comment right after the height", "P5\n2 1#c\n255\n", true},
        {"comments right after width and height", "P5 2#w\n1#h\n255\n", true},
        {"comment ended by a CR", "P5\n#c\r2 1\n255\n", true},
        {"comment right after the maxval", "P5\n2 1\n255#c\n", false},
        {"letter in the width", "P5\n2x 1\n255\n", false},
        {"letter in the maxval", "P5\n2 1\n25x\n", false},
        {"sign in the height", "P5\n2 -1\n255\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Two samples, 0x10 and 0x20, follow every header. A reader that took one byte too many or
        // too few for the header would get the wrong pixels.
        const std::string text = std::string(c.header) + "\x10\x20";
        Bytes bytes(text.begin(), text.end());
        testutil::WriteFile(dir / "h.pgm", bytes);
        CPictra library, addOn;
        // The same bytes go four ways: the library's reader, the add-on, the command by file name
        // and the command on standard input.
        const int libraryCode = library.fnPIC_LoadPGMFromBuffer(bytes.data(), int(bytes.size()));
        const int addOnCode = PictraLoadImageFromBuffer(addOn, bytes.data(), bytes.size());
        auto byName = RunCli("info " + Q(dir / "h.pgm"));
        auto byStream = RunCli("- get-pixel 1 0", dir / "h.pgm");
        if (c.read) {
            EXPECT_EQ(libraryCode, 0);
            EXPECT_EQ(addOnCode, 0);
            EXPECT_EQ(Colours(library), (std::vector<uint32_t>{0x101010, 0x202020}));
            EXPECT_EQ(Colours(addOn), (std::vector<uint32_t>{0x101010, 0x202020}));
            EXPECT_NE(byName.out.find("(PGM P5)"), std::string::npos) << byName.out << byName.err;
            // Column 1 holds 0x20, which get-pixel prints in decimal.
            EXPECT_EQ(byStream.out, "32\n") << byStream.err;
        } else {
            EXPECT_EQ(libraryCode, 3);
            EXPECT_EQ(addOnCode, PICTRA_IO_CORRUPT);
            // Status 2 is the command's exit status for a picture that can't be read; the add-on's
            // code 4 appears only within the message.
            EXPECT_EQ(byName.status, 2);
            EXPECT_NE(byName.err.find("(code 4)"), std::string::npos) << byName.err;
            EXPECT_EQ(byStream.status, 2);
        }
    }
}

TEST(CommandFormats, Refusals) {
    Pictures p;
    TempDir &dir = p.dir;
    Bytes png = Png(2, 1, 8, 2, {{1, 2, 3, 4, 5, 6}});
    // The last 20 bytes are the 12 of IEND, the 4 of the checksum of IDAT and the 4 of the Adler
    // sum that ends its data.
    png.resize(png.size() - 20);  // into the data
    testutil::WriteFile(dir / "cut.png", png);
    // A one-byte file stands where several cases would write, so that a refused command that
    // touched its output would be noticed.
    testutil::WriteFile(dir / "keep.png", {'k'});
    struct Case {
        std::string args;
        int status;
        std::string phrase;
    };
    // Status 2 goes with input that can't be read, status 1 with options that can't be met. The
    // option cases name a readable picture, so the option is what gets refused.
    const std::vector<Case> cases = {
        {Q(dir / "cut.png") + " info", 2, "'" + dir / "cut.png" + "': the data are malformed or cut short (code 4)"},
        {"-o " + Q(dir / "keep.png") + " --compression lzw " + Q(p.colour), 1, "--compression lzw does not fit PNG"},
        {"-o " + Q(dir / "keep.png") + " --compression 11 " + Q(p.colour), 1, "--compression takes"},
        {"-o " + Q(dir / "keep.png") + " --quality 101 " + Q(p.colour), 1, "--quality needs a whole number 0..100"},
        {"-o " + Q(dir / "x.jpg") + " --quality 0 " + Q(p.colour), 1, "--quality 0 does not fit JPEG"},
        {"-o " + Q(dir / "keep.png") + " --format tif " + Q(p.colour), 1, "names its format by its extension"},
        {"-o - --format gif " + Q(p.colour), 1, "--format gif: the command writes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        auto r = RunCli(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.phrase), std::string::npos) << r.err;
    }
    // Checked after the loop, so that it covers each case aimed at this file; x.jpg, which did not
    // exist before, must not have been created.
    EXPECT_EQ(testutil::ReadFile(dir / "keep.png"), Bytes{'k'});
    EXPECT_FALSE(testutil::Exists(dir / "x.jpg"));
}

// An 8-bit filter on each plane equals the library's planes filtered one by
// one and joined.
TEST(CommandEachChannel, FilterEqualsPlanesFilteredAndJoined) {
    Pictures p;
    const int w = p.colourImg.fnPIC_GetColumns(), h = p.colourImg.fnPIC_GetRows();
    // The planes are made at the size of the picture with 8 bits each, ready for the split to
    // fill.
    CPictra red(nullptr, nullptr, w, h, 8), green(nullptr, nullptr, w, h, 8), blue(nullptr, nullptr, w, h, 8);
    ASSERT_EQ(p.colourImg.fnPIC_SplitRGB(&red, &green, &blue), 0);
    const std::vector<RGBQUAD> grey = testutil::GreyRamp(8);
    for (CPictra *plane : {&red, &green, &blue}) {
        ASSERT_EQ(plane->fnPIC_SetPalette(grey.data()), 0);
        // The same filter and argument that the command gets below; the two must be changed
        // together.
        ASSERT_EQ(plane->fnPIC_Filters(18, 1), 0);
    }
    // Joined from the plane values with red on top, the layout Colours gives, so the result
    // compares directly.
    std::vector<uint32_t> want;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            want.push_back(red.fnPIC_GetPixel(x, y) << 16 | green.fnPIC_GetPixel(x, y) << 8 | blue.fnPIC_GetPixel(x, y));
    const std::string out = p.dir / "each.png";
    auto r = RunCli(Q(p.colour) + " filters 18 1 --each-channel -o " + Q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    CPictra got = LoadBack(out);
    // The depth is asserted separately because Colours hides it: a picture with a palette could
    // show equal colours.
    ASSERT_EQ(got.fnPIC_GetColorDepth(), 24);
    EXPECT_EQ(Colours(got), want);
    // A grey picture is one plane: the filter as it is.
    ASSERT_EQ(RunCli(Q(p.grey) + " filters 18 1 --each-channel -o " + Q(p.dir / "a.bmp")).status, 0);
    ASSERT_EQ(RunCli(Q(p.grey) + " filters 18 1 -o " + Q(p.dir / "b.bmp")).status, 0);
    // Whole files are compared, so headers and palette must agree too, not just the pixels.
    EXPECT_EQ(testutil::ReadFile(p.dir / "a.bmp"), testutil::ReadFile(p.dir / "b.bmp"));
}

TEST(CommandEachChannel, RefusedWhereItMeansNothing) {
    Pictures p;
    struct Case {
        std::string verb, phrase;
    };
    // The first two verbs handle 24-bit pictures already and the other two work on more than
    // separate 8-bit planes, so the messages give different reasons.
    const std::vector<Case> cases = {
        {"rotation 0 30", "rotation already works on 24-bit pictures; --each-channel is for 8-bit operations"},
        {"negative", "negative already works on 24-bit pictures"},
        {"pseudo-color", "pseudo-color works on palettes, bit counts or 1-bit pictures"},
        {"change-color-depth 2", "change-color-depth works on palettes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.verb);
        auto r = RunCli(Q(p.colour) + " " + c.verb + " --each-channel -o " + Q(p.dir / "no.bmp"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.phrase), std::string::npos) << r.err;
    }
    // threshold accepts the option, as its help shows below, so the cause of the refusal here is
    // the position ahead of the verb.
    auto r = RunCli(Q(p.colour) + " --each-channel threshold 9 0 255");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("goes after the verb"), std::string::npos) << r.err;
    // Each case above named this file as its output, so one check covers them all.
    EXPECT_FALSE(testutil::Exists(p.dir / "no.bmp"));
    // The verbs that take it say so in their help.
    r = RunCli("threshold --help");
    EXPECT_NE(r.out.find("--each-channel"), std::string::npos) << r.out;
}

// A batch over PNG and TIFF files gives results in the same formats.
TEST(CommandFormats, BatchOverPngAndTiff) {
    Pictures p;
    ASSERT_EQ(PictraSaveImage(p.colourImg, (p.dir / "a.png").c_str(), nullptr), 0);
    ASSERT_EQ(PictraSaveImage(p.greyImg, (p.dir / "b.tif").c_str(), nullptr), 0);
    // The "--" ends the verbs and starts the list of files. Each result goes beside its source
    // with "-out" ahead of the extension: a.png gives a-out.png.
    auto r = RunCli("batch --quiet negative -- " + Q(p.dir / "a.png") + " " + Q(p.dir / "b.tif"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (auto [in, out] : {std::pair<CPictra *, std::string>{&p.colourImg, "a-out.png"}, {&p.greyImg, "b-out.tif"}}) {
        SCOPED_TRACE(out);
        // The format is told from the first eight bytes, the length of the PNG signature, so a
        // file with the right extension but other content would fail.
        const char *kind = PictraDetectFormat(testutil::ReadFile(p.dir / out).data(), 8);
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(std::string(kind), out.substr(out.size() - 3) == "png" ? "png" : "tiff");
        // Negated on a copy, so the shared pictures keep their pixels.
        CPictra want = *in;
        ASSERT_EQ(want.fnPIC_Negative(), 0);
        CPictra got = LoadBack(p.dir / out);
        EXPECT_EQ(Colours(got), Colours(want));
    }
}

// A BMP the library's reader refuses (RLE8) goes through the add-on; one it
// takes loads as it always has.
TEST(CommandFormats, BmpVariantsThroughTheAddOn) {
    TempDir dir;
    Bytes bmp = {'B', 'M'};
    // Appends the low n bytes of v, low byte first, the order BMP uses for its numbers.
    auto le = [&bmp](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bmp.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    // The pixels start after the file header, the info header and 256 palette entries of four
    // bytes: 14 + 40 + 1024 = 1078. The file size written next is 1082, for the four bytes of run
    // data.
    const uint32_t offset = 14 + 40 + 256 * 4;
    le(offset + 4, 4), le(0, 4), le(offset, 4);                  // file header
    le(40, 4), le(2, 4), le(1, 4), le(1, 2), le(8, 2), le(1, 4);  // 2 x 1, 8 bits, RLE8
    le(4, 4), le(0, 4), le(0, 4), le(256, 4), le(0, 4);
    // Low byte first, entry 5 is stored as 99 66 33 00: blue 153, green 102, red 51. The rest are
    // black, so a wrong index would show in the pixel read below.
    for (int i = 0; i < 256; ++i) le(i == 5 ? 0x00336699u : 0u, 4);
    bmp.insert(bmp.end(), {2, 5, 0, 1});  // a run of two of index 5, end of picture
    testutil::WriteFile(dir / "rle.bmp", bmp);
    auto r = RunCli("info --json " + Q(dir / "rle.bmp"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"format\": \"BMP RLE8\""), std::string::npos) << r.out;
    r = RunCli(Q(dir / "rle.bmp") + " get-rgb-pixel 1 0");
    EXPECT_EQ(r.out, "153,102,51,0\n") << r.err;
    // Cut short: both readers refuse; the library's code stays.
    bmp.resize(bmp.size() - 2);
    testutil::WriteFile(dir / "cut.bmp", bmp);
    r = RunCli("info " + Q(dir / "cut.bmp"));
    EXPECT_EQ(r.status, 2);
    // The message joins both attempts: the library's reason first, then the add-on's with its
    // code.
    EXPECT_NE(r.err.find("the file is compressed; read as another BMP variant: the data are malformed or cut short (code 4)"),
              std::string::npos)
        << r.err;
}

// A JPEG whose Exif segment says "turn right" comes in turned, and info says so.
TEST(CommandFormats, InfoTellsExifOrientation) {
    Pictures p;  // 13 x 7
    const std::string plain = p.dir / "plain.jpg", turned = p.dir / "turned.jpg";
    ASSERT_EQ(RunCli(Q(p.colour) + " -o " + Q(plain)).status, 0);
    const Bytes jpeg = testutil::ReadFile(plain);
    // Exif: a little-endian TIFF directory of one entry, orientation (0x112) = 6.
    const Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', '*', 0, 8, 0, 0, 0, 1, 0,
                        0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    // The first two bytes are the marker that starts a JPEG; the Exif segment has to go between it
    // and the rest.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    // The segment length counts its own two bytes: 32 of data give 34. The high byte is written as
    // 0, so the data must stay below 254 bytes.
    out.insert(out.end(), {0xFF, 0xE1, 0, static_cast<unsigned char>(exif.size() + 2)});
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    testutil::WriteFile(turned, out);
    auto r = RunCli("info " + Q(plain) + " " + Q(turned));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("13 x 7"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("7 x 13"), std::string::npos) << r.out;
    // Orientation 6 is a quarter turn, so 13 x 7 is reported as 7 x 13 once it is applied.
    EXPECT_NE(r.out.find("read:        EXIF orientation 6 applied\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("read:"), r.out.rfind("read:")) << r.out;  // the plain file converts nothing
}

namespace {
// A TIFF of two uncompressed 8-bit grey pages, 2 x 1 and 3 x 2.
Bytes TwoPageTiff() {
    const uint32_t sizes[2][2] = {{2, 1}, {3, 2}};
    // Each directory takes 2 + 9 * 12 + 4 = 114 bytes, so they start at 8 and 8 + 114 = 122, and
    // the pixels at 236. The first page has two bytes, which puts the second at 238. Adding an
    // entry shifts all but the first of these.
    const uint32_t ifd[2] = {8, 122}, data[2] = {236, 238};
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto le = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    for (int p = 0; p < 2; ++p) {
        // Each entry is tag, type (3 short, 4 long) and value, with tags in rising order as TIFF
        // requires. Width, height, data offset, rows and byte count vary by page; each page is one
        // strip.
        const uint32_t entries[9][3] = {{256, 4, sizes[p][0]}, {257, 4, sizes[p][1]}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                        {273, 4, data[p]},      {277, 3, 1},          {278, 4, sizes[p][1]},
                                        {279, 4, sizes[p][0] * sizes[p][1]}};
        le(9, 2);
        // Each entry holds a count of 1 and its value in place. Low byte first, a short written as
        // four bytes still has its value in the leading two.
        for (const auto &e : entries) le(e[0], 2), le(e[1], 2), le(1, 4), le(e[2], 4);
        // The offset of the next directory links the pages; 0 ends the chain after the second.
        le(p == 0 ? ifd[1] : 0, 4);
    }
    for (unsigned char v : {10, 20, 1, 2, 3, 4, 5, 6}) b.push_back(v);
    return b;
}
}  // namespace

TEST(CommandFormats, PagesOfATiff) {
    TempDir dir;
    const std::string tif = dir / "two.tif", png = dir / "one.png";
    const Bytes bytes = TwoPageTiff();
    std::ofstream(tif, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    CPictra one(nullptr, nullptr, 2, 2, 24);
    ASSERT_EQ(PictraSaveImage(one, png.c_str(), nullptr), 0);

    PictraLoadOptions o;
    // Pages count from 1. Their widths are 2 and 3, so page + 1 tells which one was loaded, and
    // page 3 is past the end.
    for (int page : {1, 2, 3}) {
        o.page = page;
        CPictra img;
        EXPECT_EQ(PictraLoadImageEx(img, tif.c_str(), &o), page == 3 ? PICTRA_IO_INVALID_ARGUMENT : 0) << page;
        if (page < 3) {
            EXPECT_EQ(img.fnPIC_GetColumns(), page + 1) << page;
        }
    }
    CPictra img;
    // o still asks for page 3 from the loop, which a PNG with its single page can't give.
    EXPECT_EQ(PictraLoadImageEx(img, png.c_str(), &o), PICTRA_IO_INVALID_ARGUMENT);
    EXPECT_EQ(PictraPageCount(bytes.data(), bytes.size()), 2);

    struct Case {
        std::string args;
        int status;
        std::string out, err;
    } cases[] = {
        {"info " + Q(tif), 0, "size:        2 x 1", ""},
        {"info " + Q(tif), 0, "read:        page 1 of 2 read", ""},
        {Q(tif) + " --page 2 info", 0, "size:        3 x 2", ""},
        {Q(tif) + " -o " + Q(dir / "out.png"), 0, "", "'" + tif + "' holds 2 pages; page 1 was read (--page N reads another)"},
        {Q(tif) + " --page 2 -o " + Q(dir / "out.png"), 0, "", ""},
        {Q(tif) + " --page 3 info", 1, "", "--page 3: '" + tif + "' holds 2 pages"},
        {Q(png) + " --page 2 info", 1, "", "--page 2: '" + png + "' is a PNG file, which holds one page (TIFF files may hold several)"},
        {Q(tif) + " --page 0 info", 1, "", "--page needs a page number"},
    };
    // An empty expected text is found in any output, so an empty out checks nothing. An empty err
    // is strict, because of the comparison below: info reports the page on standard output and,
    // like a write with --page given, must leave the error stream empty.
    for (const Case &c : cases) {
        const auto r = RunCli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << ": " << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "") << c.args;
        }
    }
}
