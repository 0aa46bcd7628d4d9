// Every image format of the command, registered in one place: the library's
// own BMP, RAW and PGM, and where the formats add-on is built, its PNG, JPEG,
// TIFF, WebP and PNM (every .pgm too), its part in BMP, HEIF, AVIF and JPEG
// XL where the add-on has their codecs, and the writers'
// options --format, --quality and --compression. Without the add-on (the
// playground) BMP, RAW and PGM keep the library's readers and writers alone.
#include "Cli.h"
#include "Stream.h"
#include "Output.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>

#ifdef PICTRA_HAVE_IO
#include "PictraIO.h"
#endif

namespace cli {

namespace {

using Bytes = std::vector<unsigned char>;

// ---- the library's own formats ---------------------------------------------------------
const Codes kRawLoadCodes("fnPIC_LoadRAW", {{2, " of --size"}});
// Standard input and pipes: the buffer reader takes the seven sizes; a size
// given goes through the file reader.
const Codes kRawBufferCodes("fnPIC_LoadRAWFromBuffer",
                            {{1, " (32x32, 32x39, 64x64, 92x112, 128x128, 256x256, 512x512); give --size WxH for others"},
                             {2, " of --size"}},
                            {}, "fnPIC_LoadRAW");

const Codes kPgmBufferCodes("fnPIC_LoadPGMFromBuffer", PgmLoadCodes().hints);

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

// Standard input: the buffer reader takes the seven sizes; a given size goes
// through a temporary file, since only the file readers take one. The image
// keeps its name, as with the buffer reader.
int LoadRawBuffer(CPictra &img, Bytes &bytes, Context &ctx) {
    int width = 0, height = 0;
    if (!GivenSize(ctx, width, height)) {
        if (bytes.size() > static_cast<size_t>(INT_MAX)) return 1;
        return img.fnPIC_LoadRAWFromBuffer(bytes.data(), static_cast<int>(bytes.size()));
    }
    const CString name = img.m_strFileName;
    const int code =
        ReadThroughScratchFile(bytes, [&](const std::string &tmp) { return img.fnPIC_LoadRAW(CString(tmp.c_str()), width, height); });
    img.m_strFileName = name;
    return code;
}

int LoadPgmBuffer(CPictra &img, Bytes &bytes, Context &) {
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return 6;
    return img.fnPIC_LoadPGMFromBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace

void CommandBmpCounts(BITMAPINFOHEADER &h) {
    if (h.biBitCount == 24 && std::max(h.biClrUsed, h.biClrImportant) > 256) h.biClrUsed = h.biClrImportant = 0;
}

namespace {

// The library's BMP file with the command's colour counts; fnPIC_SaveBMP
// itself keeps its bytes.
int SaveBmp(CPictra &img, const std::string &path, Context &) {
    if (!img.m_pBIH) return 1;
    CFile file;
    if (!file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite)) return 1;
    const int code = img.fnPIC_SaveBMP(&file);
    BITMAPINFOHEADER h = *img.m_pBIH;
    CommandBmpCounts(h);
    if (code == 0 && (h.biClrUsed != img.m_pBIH->biClrUsed || h.biClrImportant != img.m_pBIH->biClrImportant)) {
        const DWORD counts[2] = {h.biClrUsed, h.biClrImportant};
        static_assert(offsetof(BITMAPINFOHEADER, biClrImportant) == offsetof(BITMAPINFOHEADER, biClrUsed) + sizeof(DWORD),
                      "the two counts are neighbours");
        file.Seek(static_cast<LONGLONG>(sizeof(BITMAPFILEHEADER) + offsetof(BITMAPINFOHEADER, biClrUsed)), CFile::begin);
        file.Write(counts, sizeof counts);
    }
    file.Close();
    return code;
}

// A RAW image has no header: the size given, else the largest of the seven.
size_t RawLength(const Bytes &, Context &ctx) {
    int width = 0, height = 0;
    if (!GivenSize(ctx, width, height)) return 512 * 512;
    const long long n = static_cast<long long>(width) * height;
    return n > INT_MAX ? 0 : static_cast<size_t>(n);
}

// The file bytes of the BMP or P5 picture a head describes, as the
// library's reader of it reads the head (PictraDescribe); 0 when that
// reader refuses it from the head.
size_t LibraryLength(const Bytes &head, Context &) {
    PictraDescription d;
    if (PictraDescribe(head.data(), head.size(), &d) != 0 || d.fileBytes > INT_MAX) return 0;
    return static_cast<size_t>(d.fileBytes);
}
}  // namespace

const Codes &PgmLoadCodes() {
    static const Codes codes("fnPIC_LoadPGM", {{4, " (16-bit samples are not read; maxval M gives M + 1 grey levels)"}});
    return codes;
}

#ifndef PICTRA_HAVE_IO
namespace {
void RegisterWithAddOn(Format f) { RegisterFormat(std::move(f)); }
}  // namespace
#else

namespace {

// No limit but the library's: a header that cannot tell the length.
constexpr size_t kAnyLength = 0x7FFFFFFF;

// ---- reading headers, for what info tells ------------------------------------------------
// A little-endian field of a BMP head; 0 past its end.
uint32_t Le(const Bytes &b, size_t at, int n) {
    if (at > b.size() || b.size() - at < static_cast<size_t>(n)) return 0;
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
}

struct Described {
    std::string variant;
    std::vector<std::string> conversions;
};

const char *const kAlphaLaid = "alpha composited on white";
const char *const kSixteenRounded = "16-bit samples rounded to 8";

std::string Join(const std::vector<std::string> &words) {
    std::string o;
    for (const std::string &w : words)
        if (!w.empty()) o += (o.empty() ? "" : " ") + w;
    return o;
}

// What the notes say of a PNG, a JPEG, a WebP or a PNM: PictraIODescribe's
// reading of its head.
PictraIODescription HeadOf(const Bytes &b) {
    PictraIODescription h;
    PictraIODescribe(b.data(), b.size(), nullptr, &h);
    return h;
}

void DescribePng(const Bytes &b, Described &d) {
    const PictraIODescription h = HeadOf(b);
    if (!h.channels) return;
    const int depth = h.bits / h.channels, type = h.kind;
    const char *kinds[] = {"grey", "", "RGB", "palette", "grey+alpha", "", "RGBA"};
    const std::string kind = type <= 6 ? kinds[type] : "";
    const bool fewBits = depth < 8 && (type == 0 || type == 3);
    d.variant = Join({kind, depth == 16 ? "16-bit" : fewBits ? std::to_string(depth) + "-bit" : "", h.coding ? "interlaced" : ""});
    if (depth == 16) d.conversions.push_back(kSixteenRounded);
    if (type == 0 && depth < 8) d.conversions.push_back(std::to_string(depth) + "-bit grey spread to 8 bits");
    if (type == 3 && depth == 2) d.conversions.push_back("2-bit palette widened to 4 bits");
    if (h.alpha) d.conversions.push_back(kAlphaLaid);
}

void DescribeOrientation(uint32_t orientation, const char *what, Described &d) {
    if (orientation >= 2 && orientation <= 8) d.conversions.push_back(std::string(what) + " " + std::to_string(orientation) + " applied");
}

void DescribeTiff(const Bytes &b, Described &d) {
    if (b.size() >= 4 && b[2] + b[3] == '+') {
        d.variant = "BigTIFF";
        return;
    }
    auto tag = [&b](unsigned t, unsigned long fallback) { return PictraTiffTag(b.data(), b.size(), t, fallback); };
    const unsigned long compression = tag(259, 1), photometric = tag(262, 1), bits = tag(258, 1);
    std::string packing;
    switch (compression) {
    case 1: packing = "uncompressed"; break;
    case 2: packing = "CCITT RLE"; break;
    case 3: packing = "CCITT G3"; break;
    case 4: packing = "CCITT G4"; break;
    case 5: packing = "LZW"; break;
    case 6: case 7: packing = "JPEG"; break;
    case 8: case 32946: packing = "Deflate"; break;
    case 32773: packing = "PackBits"; break;
    default: packing = "compression " + std::to_string(compression);
    }
    const char *kinds[] = {"grey", "grey", "RGB", "palette", "mask", "CMYK", "YCbCr", "", "Lab"};
    const unsigned long missing = 0xFFFFFFFFul;
    d.variant = Join({packing, photometric <= 8 ? kinds[photometric] : "", tag(322, missing) != missing ? "tiled" : ""});
    if (bits == 16) d.conversions.push_back(kSixteenRounded);
    if (photometric <= 1 && bits > 1 && bits < 8) d.conversions.push_back(std::to_string(bits) + "-bit grey spread to 8 bits");
    if (photometric == 5) d.conversions.push_back("CMYK converted to RGB");
    if (photometric == 8) d.conversions.push_back("Lab converted to RGB");
    if (tag(338, missing) != missing) d.conversions.push_back(kAlphaLaid);
    DescribeOrientation(tag(274, 1), "orientation", d);
}

void DescribeJpeg(const Bytes &b, Described &d) {
    const PictraIODescription h = HeadOf(b);
    const int marker = h.coding;
    const std::string process = !marker           ? ""
                                : marker == 0xC0 ? "baseline"
                                : marker == 0xC1 ? "extended"
                                : marker == 0xC2 ? "progressive"
                                                 : "lossless";
    DescribeOrientation(uint32_t(h.orientation), "EXIF orientation", d);
    d.variant = Join({process, h.channels == 1 ? "grey" : h.channels == 4 ? "CMYK" : ""});
    if (h.channels == 4) d.conversions.insert(d.conversions.begin(), "CMYK converted to RGB");
}

void DescribeWebp(const Bytes &b, Described &d) {
    const PictraIODescription h = HeadOf(b);
    d.variant = h.coding == 1 ? "lossy" : h.coding == 2 ? "lossless" : "";
    if (h.alpha) d.conversions.push_back(kAlphaLaid);
}

void DescribeBmp(const Bytes &b, Described &d) {
    const uint32_t header = Le(b, 14, 4);
    const bool os2 = header == 12 || (header >= 16 && header <= 64 && header != 40 && header != 52 && header != 56);
    const uint32_t bits = header == 12 ? Le(b, 24, 2) : Le(b, 28, 2), compression = header == 12 ? 0 : Le(b, 30, 4);
    std::string kind;
    switch (compression) {
    case 1: kind = "RLE8"; break;
    case 2: kind = "RLE4"; break;
    case 3: case 6: kind = std::to_string(bits) + "-bit bit fields"; break;
    case 4: kind = "embedded JPEG"; break;
    case 5: kind = "embedded PNG"; break;
    default: kind = bits == 1 || bits == 4 || bits == 8 || bits == 24 ? "" : std::to_string(bits) + "-bit";
    }
    d.variant = Join({os2 ? "OS/2" : "", kind});
    if (bits == 2) d.conversions.push_back("2-bit palette widened to 4 bits");
    if (bits == 16 || bits == 32) d.conversions.push_back(std::to_string(bits) + "-bit pixels stored as 24 bits");
    const bool alphaMask = (compression == 6 && Le(b, 66, 4) != 0) || (compression == 3 && header >= 56 && Le(b, 66, 4) != 0);
    if (alphaMask) d.conversions.push_back("alpha channel (where used) composited on white");
}

void DescribePnm(const Bytes &b, Described &d) {
    const PictraIODescription h = HeadOf(b);
    if (!h.maxval) return;
    d.variant = "P" + std::to_string(h.kind) + (h.maxval > 255 ? " 16-bit" : "");
    if (h.maxval > 255) d.conversions.push_back(kSixteenRounded);
    if (h.kind != 1 && h.kind != 4 && h.maxval < 255)
        d.conversions.push_back("samples of maxval " + std::to_string(h.maxval) + " scaled to 0..255");
}

// The container and the codec.
void DescribeIso(const Bytes &b, const std::string &kind, Described &d) {
    if (kind == "jxl") {
        d.variant = b.size() >= 2 && b[0] == 0xFF ? "bare codestream" : "codestream in a JPEG XL container";
        return;
    }
    d.variant = kind == "avif" ? "AV1 in a HEIF container" : "HEVC in a HEIF container";
    // An alpha plane is an auxiliary picture of the primary one.
    for (const char *urn : {"auxiliary:alpha", "auxid:1"})
        if (std::search(b.begin(), b.end(), urn, urn + std::strlen(urn)) != b.end()) {
            d.conversions.push_back(kAlphaLaid);
            break;
        }
}

// The variant and conversions of a picture the add-on read.
Described Describe(const Bytes &b) {
    Described d;
    const char *kind = PictraDetectFormat(b.data(), b.size());
    const std::string k = kind ? kind : "";
    if (k == "png") DescribePng(b, d);
    else if (k == "jpeg") DescribeJpeg(b, d);
    else if (k == "tiff") DescribeTiff(b, d);
    else if (k == "webp") DescribeWebp(b, d);
    else if (k == "bmp") DescribeBmp(b, d);
    else if (k == "heif" || k == "avif" || k == "jxl") DescribeIso(b, k, d);
    else if (!k.empty()) DescribePnm(b, d);
    return d;
}

// ---- the caps, and the bytes a head's picture can take --------------------------------------
// The add-on's options of a load: --page.
PictraLoadOptions LoadOptionsFor(const Context &ctx) {
    PictraLoadOptions o;
    auto it = ctx.globals.find("--page");
    if (it != ctx.globals.end()) o.page = std::atoi(it->second.c_str());
    o.keepProfile = ctx.globals.count("--keep-profile") != 0;
    return o;
}

void CheckPage(const std::string &v) {
    errno = 0;
    char *end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end || errno == ERANGE || n < 1 || n > INT_MAX || v[0] == '+')
        throw UsageError("--page needs a page number 1, 2, ... (the first page is 1)");
}

// True when the reader would refuse a picture of this size under the caps:
// a stream then stops at its head, which the reader refuses.
bool SizeRefused(long long width, long long height, const Context &ctx) {
    const PictraLoadOptions o = LoadOptionsFor(ctx);
    return PictraCheckSize(width, height, &o) != 0;
}

size_t Capped(uint64_t n) { return n > kAnyLength ? kAnyLength : static_cast<size_t>(n); }

// The bytes a head of the add-on's formats can reach, as its reader reads
// the head under the caps (PictraIODescribe); 0 when it refuses it from
// the head.
size_t AddOnLength(const Bytes &b, Context &ctx) {
    const PictraLoadOptions o = LoadOptionsFor(ctx);
    PictraIODescription d;
    if (PictraIODescribe(b.data(), b.size(), &o, &d) != 0) return 0;
    return d.fileBytes > 0 ? Capped(static_cast<uint64_t>(d.fileBytes)) : kAnyLength;
}

// HEIF, AVIF and JPEG XL keep their sizes deep in boxes or bit fields: no
// bound but the library's.
size_t IsoLength(const Bytes &, Context &) { return kAnyLength; }

// BMPs: the library's rows where it takes the file; the add-on's kinds by
// the caps, their rows stored plain, run lengths at most 4 bytes a pixel
// (a pixel a delta) and 2 a row for its end, an embedded picture its own
// bound after the offset.
size_t BmpLengthFor(const Bytes &b, Context &ctx);

// ---- reading through the add-on -----------------------------------------------------------
// Words for the add-on's codes 1..9, for the format table.
// The add-on's codes are the command's own: they are not a member's.
Codes AddOnWords() {
    Codes c;
    for (int code = 1; code <= 9; ++code) c.own[code] = PictraIOResultText(code);
    return c;
}

// The add-on's refusal: its code and words, which are those of its reader.
int AddOnRefusal(Context &ctx, int code, std::string words) {
    ctx.refusalWords = std::move(words);
    ctx.refusalMember = "PictraLoadImage";
    return code;
}

bool IsPnmKind(const char *kind) {
    return kind && (!std::strcmp(kind, "pbm") || !std::strcmp(kind, "pgm") || !std::strcmp(kind, "ppm") || !std::strcmp(kind, "pnm"));
}

// Decodes bytes of the add-on's format `kind` (a name of PictraDetectFormat,
// or "pnm" for any of P1..P6). A file named for one format that holds
// another is refused, as the library's own readers refuse it.
int AddOnLoad(CPictra &img, const Bytes &bytes, const std::string *path, const std::string &kind, const std::string &name,
              Context &ctx) {
    const char *found = PictraDetectFormat(bytes.data(), bytes.size());
    const bool fits = found && (kind == "pnm" ? IsPnmKind(found) : kind == found);
    if (!fits) return AddOnRefusal(ctx, PICTRA_IO_UNKNOWN_FORMAT, "not a " + name + " file");
    const PictraLoadOptions o = LoadOptionsFor(ctx);
    const int pages = PictraPageCount(bytes.data(), bytes.size());
    if (pages > 0 && o.page > pages)
        throw UsageError("--page " + std::to_string(o.page) + ": " + (path ? "'" + *path + "'" : std::string("standard input")) +
                         " holds " + std::to_string(pages) + (pages == 1 ? " page" : " pages"));
    PictraLoadOptions withMeta = o;
    PictraMetadata meta;
    withMeta.metadata = &meta;
    const int code = PictraLoadImageFromBufferEx(img, bytes.data(), bytes.size(), &withMeta);
    if (code) return AddOnRefusal(ctx, code, PictraIOResultText(code));
    if (path) img.m_strFileName = CString(path->c_str());
    const Described d = Describe(bytes);
    ctx.formatLoaded = Join({name, d.variant});
    ctx.conversions = d.conversions;
    const std::string profile = meta.profileName.empty() ? "embedded profile" : "embedded profile '" + meta.profileName + "'";
    if (meta.profileConverted) ctx.conversions.push_back("colours converted from the " + profile + " to sRGB (perceptual)");
    else if (!meta.icc.empty() && o.keepProfile) ctx.conversions.push_back(profile + " kept, colours as stored");
    else if (!meta.icc.empty()) ctx.conversions.push_back(profile + " not usable: colours taken as sRGB");
    ctx.pages = pages > 1 ? pages : 1;
    if (pages > 1) ctx.conversions.push_back("page " + std::to_string(o.page) + " of " + std::to_string(pages) + " read");
    // For the output: none of it with --strip but a profile the colours
    // are still in.
    if (ctx.globals.count("--strip")) {
        meta.exif.clear();
        meta.xmp.clear();
        if (!o.keepProfile) meta.icc.clear();
    }
    if (!meta.exif.empty() || !meta.xmp.empty() || !meta.icc.empty())
        ctx.metadata = std::make_shared<const PictraMetadata>(std::move(meta));
    return 0;
}

// The whole of a file named for reading; the command has checked its size.
int ReadFile(const std::string &path, Bytes &bytes, Context &ctx) {
    std::ifstream f(path, std::ios::binary);
    bool over = false;
    // A file of a known size in one read into a block of that size (no
    // growing copies of a large picture); what it gained since, after it.
    f.seekg(0, std::ios::end);
    const std::streamoff size = f ? std::streamoff(f.tellg()) : -1;
    f.seekg(0, std::ios::beg);
    if (f && size > 0 && uint64_t(size) <= kAnyLength) {
        bytes.resize(size_t(size));
        f.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(size));
        bytes.resize(size_t(f.gcount()));
        if (f) {
            const Bytes rest = ReadUpTo(f, kAnyLength - bytes.size(), over);
            bytes.insert(bytes.end(), rest.begin(), rest.end());
        }
    } else if (f) {
        bytes = ReadUpTo(f, kAnyLength, over);
    }
    if (!f && !f.eof())
        return AddOnRefusal(ctx, PICTRA_IO_CANNOT_OPEN, std::string(PictraIOResultText(PICTRA_IO_CANNOT_OPEN)) + ": " + std::strerror(errno));
    if (over) return AddOnRefusal(ctx, PICTRA_IO_TOO_LARGE, PictraIOResultText(PICTRA_IO_TOO_LARGE));
    return 0;
}

// ---- writing through the add-on ---------------------------------------------------------
bool Given(const Context &ctx, const char *option, std::string &value) {
    auto it = ctx.globals.find(option);
    if (it == ctx.globals.end()) return false;
    value = it->second;
    return true;
}

const std::vector<std::pair<std::string, int>> kTiffKinds = {
    {"none", PICTRA_TIFF_NONE}, {"lzw", PICTRA_TIFF_LZW}, {"deflate", PICTRA_TIFF_DEFLATE}, {"packbits", PICTRA_TIFF_PACKBITS}};

bool IsLevel(const std::string &v) { return v.size() == 1 && v[0] >= '0' && v[0] <= '9'; }

// The options of the add-on's writer of `kind`, from --quality and
// --compression; each applies to the formats it names and the others pass
// it by, so that one batch may write several formats.
PictraSaveOptions SaveOptionsFor(const std::string &kind, const Context &ctx) {
    PictraSaveOptions o;
    std::string v;
    if (Given(ctx, "--quality", v)) o.jpegQuality = o.webpQuality = o.heifQuality = o.jxlQuality = std::atoi(v.c_str());
    if (Given(ctx, "--compression", v)) {
        if (kind == "png") {
            if (!IsLevel(v)) throw UsageError("--compression " + v + " does not fit PNG, which takes a zlib level 0..9");
            o.pngCompression = v[0] - '0';
        } else if (kind == "tiff") {
            bool known = false;
            for (const auto &t : kTiffKinds)
                if (t.first == v) o.tiffCompression = t.second, known = true;
            if (!known) throw UsageError("--compression " + v + " does not fit TIFF, which takes none, lzw, deflate or packbits");
        } else if (kind == "webp") {
            if (v != "lossless" && v != "lossy") throw UsageError("--compression " + v + " does not fit WebP, which takes lossy or lossless");
            o.webpLossless = v == "lossless";
        }
    }
    if (kind == "jpeg" && Given(ctx, "--quality", v) && o.jpegQuality < 1)
        throw UsageError("--quality 0 does not fit JPEG, which takes 1..100");
    return o;
}

void CheckQuality(const std::string &v) {
    errno = 0;
    char *end = nullptr;
    const long q = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end || errno == ERANGE || q < 0 || q > 100 || v[0] == '+' || v[0] == '-')
        throw UsageError("--quality needs a whole number 0..100 (JPEG 1..100; WebP 0..100, for lossless the effort; HEIF, "
                         "AVIF and JPEG XL 0..100, 100 lossless)");
}

void CheckCompression(const std::string &v) {
    if (IsLevel(v) || v == "lossless" || v == "lossy") return;
    for (const auto &t : kTiffKinds)
        if (t.first == v) return;
    throw UsageError("--compression takes a PNG level 0..9, a TIFF kind (none, lzw, deflate, packbits) or a WebP kind "
                     "(lossy, lossless)");
}

// PGM and PBM hold less than a colour picture: say what is lost.
void NoteLoss(const std::string &kind, CPictra &img, Context &ctx) {
    const char *note = LossNote(kind, img);
    if (!note) return;
    if (ctx.notes)
        ctx.notes->push_back(note);
    else
        std::cerr << ProgramName() << ": note: " << note << "\n";
}

// Encodes in memory, then writes to the path the output policy handed out.
std::function<int(CPictra &, const std::string &, Context &)> AddOnWriter(const std::string &kind) {
    return [kind](CPictra &img, const std::string &path, Context &ctx) {
        PictraSaveOptions o = SaveOptionsFor(kind, ctx);
        o.metadata = ctx.metadata.get();
        NoteLoss(kind, img, ctx);
        Bytes out;
        const int code = PictraSaveImageToBuffer(img, kind.c_str(), &o, out);
        if (code) return code;
        WriteBytesTo(path, out.data(), out.size(), path);
        return 0;
    };
}

std::function<void(const Context &)> AddOnCheck(const std::string &kind) {
    return [kind](const Context &ctx) { SaveOptionsFor(kind, ctx); };
}

// ---- the formats ------------------------------------------------------------------------
Format AddOnFormat(const std::string &name, std::vector<std::string> extensions, const std::string &kind) {
    Format f;
    f.name = name;
    f.extensions = std::move(extensions);
    f.sniff = [kind](const Bytes &b) {
        const char *found = PictraDetectFormat(b.data(), b.size());
        return found && kind == found;
    };
    f.loadFile = [kind, name](CPictra &img, const std::string &path, Context &ctx) {
        Bytes bytes;
        if (int code = ReadFile(path, bytes, ctx)) return code;
        return AddOnLoad(img, bytes, &path, kind, name, ctx);
    };
    f.loadBuffer = [kind, name](CPictra &img, Bytes &bytes, Context &ctx) { return AddOnLoad(img, bytes, nullptr, kind, name, ctx); };
    f.save = AddOnWriter(kind);
    f.loadCodes = f.saveCodes = AddOnWords();
    f.checkSave = AddOnCheck(kind);
    f.usefulLength = kind == "heif" || kind == "avif" || kind == "jxl" ? IsoLength : AddOnLength;
    f.hasPages = kind == "tiff";
    return f;
}

// BMP: the library's reader first, so that what it takes loads exactly as
// it always has; the other variants through the add-on.
void RegisterBmp(Format f) {
    const Format library = f;
    const Codes bufferCodes = f.bufferCodes.empty() ? f.loadCodes : f.bufferCodes;
    auto fallBack = [](int code, const Codes &codes, CPictra &img, const Bytes &bytes, const std::string *path,
                       Context &ctx) {
        const char *found = PictraDetectFormat(bytes.data(), bytes.size());
        if (!found || std::strcmp(found, "bmp") != 0) return code;
        // Refused by both: the library's code stays, as callers know it,
        // but for a picture too large, which is refused as such whatever
        // the library said of its kind (its own too-large code is 6).
        const int added = AddOnLoad(img, bytes, path, "bmp", "BMP", ctx);
        if (added == 0) return 0;
        ctx.refusalWords = CodeWords(codes, code) + "; read as another BMP variant: " + ctx.refusalWords;
        if (added == PICTRA_IO_TOO_LARGE && code != 6) return added;
        ctx.refusalMember.clear();
        return code;
    };
    f.loadFile = [library, fallBack](CPictra &img, const std::string &path, Context &ctx) {
        const int code = library.loadFile(img, path, ctx);
        if (code == 0 || code == 1) return code;
        Bytes bytes;
        if (ReadFile(path, bytes, ctx)) {
            ctx.refusalWords.clear();  // the library's code, with its words
            ctx.refusalMember.clear();
            return code;
        }
        return fallBack(code, library.loadCodes, img, bytes, &path, ctx);
    };
    f.loadBuffer = [library, bufferCodes, fallBack](CPictra &img, Bytes &bytes, Context &ctx) {
        const int code = library.loadBuffer(img, bytes, ctx);
        return code == 0 ? 0 : fallBack(code, bufferCodes, img, bytes, nullptr, ctx);
    };
    f.usefulLength = BmpLengthFor;
    RegisterFormat(std::move(f));
}

size_t BmpLengthFor(const Bytes &b, Context &ctx) {
    if (b.size() < 26) return 0;
    const uint32_t header = Le(b, 14, 4), compression = header >= 20 ? Le(b, 30, 4) : 0;
    if (compression == 0 && header >= 40)
        if (const size_t n = LibraryLength(b, ctx)) return n;
    const bool os2 = header == 12;
    const int64_t offset = Le(b, 10, 4), width = os2 ? Le(b, 18, 2) : static_cast<int32_t>(Le(b, 18, 4));
    const int64_t height = os2 ? Le(b, 20, 2) : static_cast<int32_t>(Le(b, 22, 4)), bits = os2 ? Le(b, 24, 2) : Le(b, 28, 2);
    const int64_t rows = height < 0 ? -height : height;
    if (width < 1 || rows < 1 || SizeRefused(width, rows, ctx)) return 0;
    if (compression == 4 || compression == 5) {
        if (static_cast<size_t>(offset) >= b.size()) return kAnyLength;
        const Bytes inner(b.begin() + offset, b.end());
        const size_t n = AddOnLength(inner, ctx);
        return n ? Capped(static_cast<uint64_t>(offset) + n) : 0;
    }
    if (compression == 1 || compression == 2)
        return Capped(static_cast<uint64_t>(offset) + static_cast<uint64_t>(rows) * (4 * static_cast<uint64_t>(width) + 2) + 2);
    return Capped(static_cast<uint64_t>(offset) + static_cast<uint64_t>(PictraRowBytes(width, int(std::min<int64_t>(bits, 64))) * rows));
}

// PGM and its kin: the add-on reads every P1..P6 as netpbm defines it
// (maxval is white), so P5 reads as P2 does; the library's own P5 reader,
// with its palette of maxval + 1 entries, stays the verb load-pgm's.
void RegisterPnm(const Format &pgm) {
    auto make = [](const std::string &name, std::vector<std::string> extensions, const std::string &kind, char plain, char raw) {
        Format f = AddOnFormat(name, std::move(extensions), kind);
        // PNM names any of them; the others are sniffed first.
        f.sniff = [plain, raw](const Bytes &b) {
            return b.size() >= 2 && b[0] == 'P' && (plain ? b[1] == plain || b[1] == raw : b[1] >= '1' && b[1] <= '6');
        };
        f.loadFile = [name](CPictra &img, const std::string &path, Context &ctx) {
            Bytes bytes;
            if (int code = ReadFile(path, bytes, ctx)) return code;
            return AddOnLoad(img, bytes, &path, "pnm", name, ctx);
        };
        f.loadBuffer = [name](CPictra &img, Bytes &bytes, Context &ctx) { return AddOnLoad(img, bytes, nullptr, "pnm", name, ctx); };
        return f;
    };
    RegisterFormat(make("PGM", pgm.extensions, "pgm", '2', '5'));
    RegisterFormat(make("PPM", {"ppm"}, "ppm", '3', '6'));
    RegisterFormat(make("PBM", {"pbm"}, "pbm", '1', '4'));
    // Any of the three by content; written as the picture needs.
    RegisterFormat(make("PNM", {"pnm"}, "pnm", 0, 0));
}

// PNG, JPEG, TIFF, WebP, and HEIF, AVIF and JPEG XL where built, with the
// writers' options.
void RegisterAddOnFormats() {
        RegisterFormat(AddOnFormat("PNG", {"png"}, "png"));
        RegisterFormat(AddOnFormat("JPEG", {"jpg", "jpeg", "jpe"}, "jpeg"));
        RegisterFormat(AddOnFormat("TIFF", {"tif", "tiff"}, "tiff"));
        RegisterGlobalOption("--page", true, "N: the page of a TIFF file of several to read (default 1, the first)", CheckPage);
        RegisterFormat(AddOnFormat("WebP", {"webp"}, "webp"));
        if (PictraHasFormat("heif")) {
            RegisterFormat(AddOnFormat("HEIF", {"heic", "heif", "hif"}, "heif"));
            RegisterFormat(AddOnFormat("AVIF", {"avif"}, "avif"));
        }
        if (PictraHasFormat("jxl")) RegisterFormat(AddOnFormat("JPEG XL", {"jxl"}, "jxl"));
        RegisterGlobalOption("--keep-profile", false,
                             "leave the colours of a picture with an embedded colour profile as stored and write the "
                             "profile with them (by default they are converted to sRGB as it loads)");
        RegisterGlobalOption("--strip", false,
                             "write no EXIF or XMP (camera, date, place) to the output, nor a profile but the one "
                             "--keep-profile keeps (by default they are carried over, the orientation reset and the "
                             "thumbnail dropped)");
        RegisterGlobalOption("--format", true,
                             "EXT: the format of -o - (standard output) and of output names without an extension: png, jpg, "
                             "tif, webp, pgm, ppm, pbm, pnm, bmp, raw, and heic, avif, jxl where built (default bmp)");
        RegisterGlobalOption("--quality", true, "N: JPEG quality 1..100 (default 90), WebP quality 0..100 (default 90; "
                                                "lossless: the effort), HEIF, AVIF and JPEG XL 0..100 (default 90; 100 "
                                                "lossless); other formats pass it by",
                             CheckQuality);
        RegisterGlobalOption("--compression", true,
                             "KIND: PNG zlib level 0..9: 1 (default) runs only, the quickest, and on photographs the "
                             "smallest; 0 stored; 2..3 larger; 4..9 from 9 to 25 times the time of 1, a few per cent "
                             "smaller on drawings (docs/io.md); TIFF none, lzw (default), deflate or packbits; WebP "
                             "lossy (default) or lossless; other formats pass it by",
                             CheckCompression);
}

// BMP: the library's reader, with the add-on for what it does not take;
// PGM: the add-on's reader of every PNM.
void RegisterWithAddOn(Format f) {
    if (f.name == "BMP") RegisterBmp(std::move(f));
    else if (f.name == "PGM") RegisterPnm(f);
    else RegisterFormat(std::move(f));
}

}  // namespace

const char *LossNote(const std::string &kind, CPictra &img) {
    if (kind == "pgm" && !img.fnPIC_IsGray()) return "PGM holds grey levels only: the colours are written as their luminance";
    if (kind == "pbm" && !(img.fnPIC_GetColorDepth() == 1 && img.fnPIC_IsGray()))
        return "PBM holds black and white only: luminance below 128 is written black, the rest white";
    return nullptr;
}

PictraLoadOptions AddOnLoadOptions(const Context &ctx) { return LoadOptionsFor(ctx); }
PictraSaveOptions AddOnSaveOptions(const std::string &kind, const Context &ctx) { return SaveOptionsFor(kind, ctx); }

#endif

namespace {

// Every format, in the order they are tried on a file's first bytes and
// listed in the help: the add-on's, then the library's own.
struct Registration {
    Registration() {
#ifdef PICTRA_HAVE_IO
        RegisterAddOnFormats();
#endif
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
                              [](const Bytes &b) { return b.size() >= 2 && b[0] == 'P' && b[1] == '5'; },
                              [](CPictra &img, const std::string &path, Context &) {
                                  return img.fnPIC_LoadPGM(CString(path.c_str()));
                              },
                              LoadPgmBuffer,
                              nullptr,
                              PgmLoadCodes(),
                              {},
                              LibraryLength,
                              kPgmBufferCodes});
        RegisterWithAddOn(Format{
            "BMP",
            {"bmp", "dib"},
            [](const Bytes &b) { return b.size() >= 2 && b[0] == 'B' && b[1] == 'M'; },
            [](CPictra &img, const std::string &path, Context &) { return img.fnPIC_LoadBMP(CString(path.c_str())); },
            [](CPictra &img, Bytes &bytes, Context &) {
                if (bytes.size() > 0x7FFFFFFF) return 6;
                return img.fnPIC_LoadBMPFromBuffer(bytes.data(), static_cast<int>(bytes.size()));
            },
            SaveBmp,
            "fnPIC_LoadBMP",
            "fnPIC_SaveBMP",
            LibraryLength,
            "fnPIC_LoadBMPFromBuffer"});
    }
};
const Registration registration;

}  // namespace
}  // namespace cli
