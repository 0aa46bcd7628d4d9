// The results lock: every operation of the library, run with a sweep of its
// arguments (valid and refused) on fixed pseudo-random pictures of odd and
// even sizes and of every depth, is folded into a 64-bit FNV-1a digest of
// its result codes, its other outputs and the whole image afterwards
// (header, palette, rows, the members). The digests are kept in
// tests/data/regression_digests.txt; a faster implementation must give the
// same digests, so a changed digest is a fault to find, not a new baseline.
//
// Entries missing from the file are skipped. To add them (say, after a new
// case was written here), run the program with PICTRA_RECORD_DIGESTS=1: it
// appends the missing entries and leaves the recorded ones untouched, so a
// changed result still fails. Only a deliberate change of behaviour may
// remove a line by hand.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- digests -----------------------------------------------------------------

class Digest {
public:
    // The 64-bit FNV-1a step: XOR the byte in first, then multiply, with the product wrapping
    // modulo 2 to the 64. The result depends on order, so moving a fold inside a case changes its
    // digest. No length is folded here; callers whose data varies in size have to add it.
    Digest &Bytes(const void *data, size_t n) {
        const auto *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < n; ++i) m_h = (m_h ^ p[i]) * 0x100000001B3ull;
        return *this;
    }
    // The value is widened to 64 bits and fed in as eight bytes, lowest first, by shifting. The
    // digest therefore does not depend on the byte order of the machine or on the width of the
    // argument's type; -1 becomes eight 0xFF bytes.
    Digest &Int(int64_t v) {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(uint64_t(v) >> (8 * i));
        return Bytes(b, 8);
    }
    // The length goes in first, so that two texts in a row cannot trade characters: "ab" then "c"
    // differs from "a" then "bc".
    Digest &Text(const std::string &s) { return Int(int64_t(s.size())).Bytes(s.data(), s.size()); }
    Digest &Ints(const int *v, size_t n) {
        for (size_t i = 0; i < n; ++i) Int(v[i]);
        return *this;
    }
    // The four raw bytes are folded, the reserved one included, so a function that changes it is
    // noticed.
    Digest &Colour(const RGBQUAD &c) { return Bytes(&c, sizeof c); }

    // Everything a caller can see of an image: header, palette, rows, where
    // the pointers lie in the block, the level count, the cached row width
    // and the file name (with the scratch folder's path taken out).
    Digest &Image(const CPictra &img, const std::string &folder = "") {
        // Without a header there is nothing to measure offsets from. The other pointers are
        // reduced to null or not null, because addresses change between runs. The leading -1 marks
        // this branch.
        if (!img.m_pBIH) {
            Int(-1).Int(img.m_pDIB != nullptr).Int(img.m_pBits != nullptr).Int(img.m_nLevels);
            return Int(img.m_nAlignedWidth);
        }
        const BITMAPINFOHEADER &h = *img.m_pBIH;
        Bytes(&h, sizeof h);
        if (h.biBitCount <= 8 && img.m_pPalette) {
            // A biClrUsed of 0 stands for the full palette, 16 entries at 4 bits. Using the real
            // count matters with a short palette, where a fixed 256 entries would run into the
            // rows.
            const size_t n = h.biClrUsed ? h.biClrUsed : (size_t(1) << h.biBitCount);
            Bytes(img.m_pPalette, 4 * n);
        }
        // The length comes from the header, so biSizeImage has to match the rows that are really
        // stored. The padding of the rows is part of the digest.
        if (img.m_pBits) Bytes(img.m_pBits, h.biSizeImage);
        // Pointers are folded as distances from the header, which are the same in each run while
        // the block's address is not. A null pointer is written as -1.
        const auto *base = reinterpret_cast<const unsigned char *>(img.m_pBIH);
        Int(reinterpret_cast<const unsigned char *>(img.m_pBI) - base);
        Int(img.m_pPalette ? reinterpret_cast<const unsigned char *>(img.m_pPalette) - base : -1);
        Int(img.m_pBits ? img.m_pBits - base : -1);
        Int(img.m_pDIB ? img.m_pDIB - base : -1);
        Int(img.m_nLevels).Int(img.m_nAlignedWidth);
        std::string name = img.m_strFileName.str();
        // The scratch folder has another path on each run. Cutting it off turns a stored name such
        // as folder + "/g8o.bmp" into "<dir>/g8o.bmp", which can be compared. An empty folder
        // argument leaves the name alone.
        if (!folder.empty() && name.compare(0, folder.size(), folder) == 0) name = "<dir>" + name.substr(folder.size());
        return Text(name);
    }

    std::string Hex() const {
        // Sixteen hex digits and the closing zero. The fixed width keeps leading zeros, so equal
        // digests have equal text.
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(m_h));
        return buf;
    }

private:
    // The FNV-1a 64-bit offset basis. A new Digest starts from it, so one case's digest does not
    // depend on the cases run before it.
    uint64_t m_h = 0xCBF29CE484222325ull;
};

// ---- the pictures --------------------------------------------------------------

std::vector<RGBQUAD> GreyRamp(int bits) {
    const int n = 1 << bits;
    std::vector<RGBQUAD> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // The ramp is stretched over 0 to 255: at 4 bits the step is 17, at 1 bit the entries are
        // 0 and 255, and at 8 bits entry i is simply i.
        const BYTE v = static_cast<BYTE>(i * 255 / (n - 1));
        p[size_t(i)] = RGBQUAD{v, v, v, 0};
    }
    return p;
}

std::vector<RGBQUAD> ColourPalette(int bits, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<RGBQUAD> p(size_t(1) << bits);
    // Braced initialisers are evaluated left to right, so the draws go to blue, green and red in a
    // fixed order. The output of std::mt19937 is fixed by the standard, which is why the raw
    // generator is used here and not a distribution, whose results may differ between libraries.
    for (RGBQUAD &q : p) q = RGBQUAD{BYTE(rng()), BYTE(rng()), BYTE(rng()), 0};
    return p;
}

enum class Fill { Random, Grey24, Levels, Smooth, Flat, Sparse };

// Rows from a fixed generator; bits beyond the width and the row padding
// stay 0, as in files that writers make.
CPictra Build(int w, int h, int bits, const std::vector<RGBQUAD> &palette, Fill fill, unsigned seed) {
    // An empty palette is passed as null, as for the 24-bit pictures, because data() of an empty
    // vector is not a usable palette.
    CPictra img(nullptr, palette.empty() ? nullptr : palette.data(), w, h, bits);
    std::mt19937 rng(seed);
    // This is a mask of ones, 15 at 4 bits and 1 at 1 bit, so ANDing with it keeps a value within
    // the depth.
    const int maxValue = bits == 24 ? 0xFFFFFF : (1 << bits) - 1;
    static const unsigned kLevels[] = {40, 41, 90, 200};
    // The generator is drawn from pixel by pixel along the rows. Swapping the loops or adding a
    // draw would change the pictures and with them the recorded digests.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned v = 0;
            switch (fill) {
            case Fill::Random: v = rng() & unsigned(maxValue); break;
            // One byte is repeated in the three channels, giving 24-bit pixels with equal red,
            // green and blue: 0x28 * 0x010101 = 0x282828.
            case Fill::Grey24: v = (rng() & 255u) * 0x010101u; break;
            case Fill::Levels: v = kLevels[rng() % 4] & unsigned(maxValue); break;
            // A slanted ramp with a little noise: at x = 10, y = 4 the base is (30 + 20) / 2 = 25
            // and the result lies between 25 and 31. The mask would wrap larger values round, but
            // 45 x 33 pixels stay below 153.
            case Fill::Smooth: v = unsigned((x * 3 + y * 5) / 2 + int(rng() % 7)) & unsigned(maxValue); break;
            case Fill::Flat: v = 100 & unsigned(maxValue); break;
            // About four pixels in five are 1 and the rest 0.
            case Fill::Sparse: v = (rng() % 5) ? 1u : 0u; break;
            }
            img.fnPIC_SetPixel(x, y, v);
        }
    return img;
}

struct Picture {
    std::string name;
    CPictra img;
};

// Every depth, grey and colour palettes, odd and even sizes, a wide picture
// for the vector loops and a few tiny ones for the borders.
const std::vector<Picture> &Pictures() {
    // Built once, on the first call, and kept until the program ends. The cases hold references to
    // these elements, so the vector must not grow or be rebuilt afterwards.
    static const std::vector<Picture> all = [] {
        const auto g8 = GreyRamp(8), g4 = GreyRamp(4), g1 = GreyRamp(1);
        std::vector<Picture> v;
        // The name becomes part of the key in the digests file, and size, palette, fill and seed
        // decide the content. Changing any of these for an existing picture breaks its recorded
        // entries; a new picture only adds entries.
        v.push_back({"g8o", Build(61, 43, 8, g8, Fill::Random, 1)});
        v.push_back({"g8e", Build(64, 48, 8, g8, Fill::Random, 2)});
        v.push_back({"g8w", Build(203, 37, 8, g8, Fill::Random, 3)});
        v.push_back({"s8o", Build(45, 33, 8, g8, Fill::Smooth, 4)});
        v.push_back({"l8e", Build(40, 30, 8, g8, Fill::Levels, 5)});
        v.push_back({"c8o", Build(37, 29, 8, ColourPalette(8, 6), Fill::Random, 7)});
        v.push_back({"g4o", Build(61, 43, 4, g4, Fill::Random, 8)});
        v.push_back({"g4e", Build(64, 48, 4, g4, Fill::Random, 9)});
        v.push_back({"c4o", Build(37, 29, 4, ColourPalette(4, 10), Fill::Random, 11)});
        v.push_back({"b1o", Build(61, 43, 1, g1, Fill::Random, 12)});
        v.push_back({"b1e", Build(64, 48, 1, g1, Fill::Random, 13)});
        v.push_back({"p1o", Build(45, 33, 1, g1, Fill::Sparse, 14)});
        v.push_back({"c24o", Build(61, 43, 24, {}, Fill::Random, 15)});
        v.push_back({"c24e", Build(64, 48, 24, {}, Fill::Random, 16)});
        v.push_back({"y24o", Build(37, 29, 24, {}, Fill::Grey24, 17)});
        v.push_back({"t1x1", Build(1, 1, 8, g8, Fill::Random, 18)});
        v.push_back({"t2x2", Build(2, 2, 8, g8, Fill::Random, 19)});
        v.push_back({"t3x3", Build(3, 3, 8, g8, Fill::Random, 20)});
        v.push_back({"t5x4", Build(5, 4, 8, g8, Fill::Random, 21)});
        v.push_back({"t7x6", Build(7, 6, 24, {}, Fill::Random, 22)});
        // Depth 3 is not one the constructor supports, so this object has no header. It takes the
        // operations through their path for an object without an image.
        v.push_back({"none", CPictra(nullptr, nullptr, 4, 4, 3)});
        return v;
    }();
    return all;
}

// Hands out a fresh copy that the case may change. An unknown name fails the test but still
// returns an empty object, so the case can run to its end.
CPictra Copy(const std::string &name) {
    for (const Picture &p : Pictures())
        if (p.name == name) return p.img;
    ADD_FAILURE() << "no picture " << name;
    return CPictra();
}

bool Is(const Picture &p, std::initializer_list<int> depths) {
    // The header is tested before it is read; the picture without one matches no depth.
    if (!p.img.m_pBIH) return false;
    const int b = p.img.m_pBIH->biBitCount;
    return std::find(depths.begin(), depths.end(), b) != depths.end();
}

// ---- cases -----------------------------------------------------------------------

struct Case {
    // The name is joined to its family's name to form the key. Run receives a new digest and folds
    // in what it observes; nothing is executed while the list of cases is being built.
    std::string name;
    std::function<void(Digest &)> run;
};

using Family = std::vector<Case>;

// One case per picture: run(digest, working copy, picture name).
void PerPicture(Family &f, const std::string &op, const std::function<bool(const Picture &)> &which,
                const std::function<void(Digest &, const Picture &)> &run) {
    for (const Picture &p : Pictures())
        if (which(p)) f.push_back({op + "." + p.name, [run, &p](Digest &d) { run(d, p); }});
}

auto All = [](const Picture &) { return true; };
// The 8-bit pictures, plus one of another depth and one without an image, so that the filter
// sweeps also meet input that is not 8 bits deep.
auto Depth8 = [](const Picture &p) { return Is(p, {8}) || p.name == "c24o" || p.name == "none"; };

// Runs op on a fresh copy, folding in the code and the image.
template <class Op>
void Step(Digest &d, const Picture &p, Op op) {
    // Copying the picture for each call lets every argument set start from the same pixels, so a
    // change in one result does not spread to the following ones.
    CPictra img(p.img);
    // The operation runs before Image reads the pixels, since its result is needed for Int first.
    // After a refusal the image is folded in too, so a refused call that alters something changes
    // the digest.
    d.Int(op(img)).Image(img);
}

Family ImageCases() {
    Family f;
    PerPicture(f, "copy", All, [](Digest &d, const Picture &p) {
        // Three ways to copy: construction, assignment to an empty object and, further down,
        // assignment over an object that already holds a 3 x 3 image and has to give it up.
        CPictra a(p.img), b;
        b = p.img;
        d.Image(a).Image(b);
        CPictra c(nullptr, nullptr, 3, 3, 8);
        c = a;
        d.Image(c);
    });
    PerPicture(f, "accessors", All, [](Digest &d, const Picture &p) {
        CPictra img(p.img);
        d.Int(img.fnPIC_GetRows()).Int(img.fnPIC_GetColumns()).Int(img.fnPIC_GetBitmapSize());
        d.Int(img.fnPIC_GetDIBSize()).Int(img.fnPIC_GetLevels()).Int(img.fnPIC_GetColorsUsed());
        d.Int(img.fnPIC_GetColorDepth()).Int(img.fnPIC_GetPaletteSize()).Int(img.fnPIC_IsGray());
        const BITMAPINFOHEADER h = img.fnPIC_GetBitmapInfoHeader();
        d.Bytes(&h, sizeof h);
        img.fnPIC_SetFileName(CString("dir/pic.Bmp"));
        d.Text(img.fnPIC_GetFileName().str()).Text(img.fnPIC_GetFileExt().str());
        // One byte more than the image needs, filled with 0xA5: an overrun by one byte shows in
        // the digest. The extra byte also keeps the buffer from being empty when there is no
        // image, and max guards against a negative size.
        std::vector<unsigned char> bits(size_t(std::max(0, img.fnPIC_GetBitmapSize())) + 1, 0xA5);
        img.fnPIC_GetBitmap(bits.data());
        d.Bytes(bits.data(), bits.size());
        // Room for 256 entries whatever the depth. The preset (1, 2, 3, 4) makes entries that the
        // call leaves alone recognisable.
        std::vector<RGBQUAD> pal(256, RGBQUAD{1, 2, 3, 4});
        d.Int(img.fnPIC_GetPalette(pal.data())).Bytes(pal.data(), pal.size() * 4);
        d.Image(img);
    });
    PerPicture(f, "pixels", All, [](Digest &d, const Picture &p) {
        CPictra img(p.img);
        // At least 2 in each direction, so that the picture without an image is probed as well.
        const int w = std::max(img.fnPIC_GetColumns(), 2), h = std::max(img.fnPIC_GetRows(), 2);
        // The loops run one step past each border, which covers the positions just outside on all
        // four sides and the corners.
        for (int y = -1; y <= h; ++y)
            for (int x = -1; x <= w; ++x) {
                // Preset so that a refused read that still writes to the colour is noticed.
                RGBQUAD c{9, 9, 9, 9};
                d.Int(img.fnPIC_IsInside(x, y)).Int(img.fnPIC_GetPixel(x, y));
                d.Int(img.fnPIC_GetRGBPixel(x, y, &c)).Colour(c);
            }
        CPictra a(p.img), b(p.img);
        for (int y = -1; y <= h; ++y)
            for (int x = -1; x <= w; ++x) {
                // The values are mostly far too large for the shallow depths, and negative sums
                // wrap to large unsigned numbers, which is well defined: x = -1, y = 0 gives
                // 4294959377. How such values are cut down or refused is thus part of the lock.
                d.Int(a.fnPIC_SetPixel(x, y, unsigned(x * 7919 + y * 104729)));
                d.Int(b.fnPIC_SetRGBPixel(x, y, RGBQUAD{BYTE(x * 3), BYTE(y * 5), BYTE(x + y), 7}));
            }
        d.Image(a).Image(b);
        // The fills include 200, which does not fit 4 bits, and 0x123456, which fits only 24.
        for (unsigned v : {0u, 1u, 5u, 200u, 0x123456u}) {
            CPictra c(p.img);
            d.Int(c.fnPIC_Initialize(v)).Image(c);
        }
    });
    PerPicture(f, "palette", All, [](Digest &d, const Picture &p) {
        CPictra img(p.img);
        // A full 256 colours are supplied, so even the deepest palette can be read from the array
        // without running past it.
        std::vector<RGBQUAD> pal = ColourPalette(8, 77);
        d.Int(img.fnPIC_SetPalette(pal.data())).Int(img.fnPIC_IsGray()).Image(img);
        std::vector<unsigned char> bits(size_t(std::max(0, img.fnPIC_GetBitmapSize())));
        // A pattern with no relation to the picture, so that the rows seen afterwards must come
        // from this buffer.
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<unsigned char>(i * 31 + 7);
        if (!bits.empty()) img.fnPIC_SetBitmap(bits.data());
        d.Image(img);
    });
    // The filter lets one picture through only to get a single case; the picture itself is not
    // used.
    PerPicture(f, "construct", [](const Picture &p) { return p.name == "g8o"; }, [](Digest &d, const Picture &) {
        const auto pal = ColourPalette(8, 3);
        // The largest image below, 13 x 5 at 32 bits, needs 52 * 5 = 260 bytes, so 4096 are more
        // than enough for any combination.
        std::vector<unsigned char> bits(4096);
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<unsigned char>(i * 13);
        // Eight depths, five widths and three heights give 120 combinations, built once with data
        // and palette and once with null pointers. Zero widths and negative heights are among
        // them.
        for (int bits_ : {0, 1, 2, 4, 8, 16, 24, 32})
            for (int w : {0, 1, 3, 8, 13})
                for (int h : {-2, 1, 5}) {
                    CPictra a(bits.data(), pal.data(), w, h, bits_), b(nullptr, nullptr, w, h, bits_);
                    d.Image(a).Image(b);
                }
        CPictra def;
        d.Image(def);
    });
    PerPicture(f, "handle", All, [](Digest &d, const Picture &p) {
        CPictra img(p.img);
        void *h = img.fnPIC_CopyToHandle();
        d.Int(h != nullptr);
        // The zero folded in just before is then the whole digest: no handle was made.
        if (!h) return;
        HGLOBAL g = static_cast<HGLOBAL>(h);
        const size_t n = GlobalSize(g);
        const void *bytes = GlobalLock(g);
        d.Int(int64_t(n)).Bytes(bytes, n);
        GlobalUnlock(g);
        CPictra back;
        // The block has to be unlocked but still allocated here. It is freed at the end of the
        // case, as this code owns the handle.
        back.fnPIC_CopyFromHandle(h);
        d.Image(back);
        GlobalFree(g);
    });
    PerPicture(f, "draw", All, [](Digest &d, const Picture &p) {
        CPictra img(p.img);
        // A new 80 x 60 canvas for each picture, folded in at 4 bytes per pixel. Starting at y =
        // -2 cuts off the top, and the widest picture, 203 pixels, also runs past the right edge.
        CDC dc(80, 60);
        d.Int(img.fnPIC_Draw(&dc, 3, -2));
        d.Bytes(dc.GetBits(), size_t(80) * 60 * 4);
    });
    return f;
}

// ---- files -------------------------------------------------------------------------

std::string Folder() {
    // One folder for the whole run, made on first use. The path must stay the same between saving
    // and loading, and Digest::Image needs it to strip the stored names.
    static testutil::TempDir dir;
    return dir.path();
}

std::vector<unsigned char> Slurp(const std::string &path) { return testutil::ReadFile(path); }

Family FileCases() {
    Family f;
    PerPicture(f, "bmp", All, [](Digest &d, const Picture &p) {
        const std::string path = Folder() + "/" + p.name + ".bmp";
        CPictra img(p.img);
        // Saved to a file named after the picture, so pictures sharing the folder do not overwrite
        // each other.
        d.Int(img.fnPIC_SaveBMP(CString(path.c_str())));
        std::vector<unsigned char> bytes = Slurp(path);
        // The file's bytes are folded with their length, which locks the written format and not
        // just the round trip.
        d.Text(std::string(bytes.begin(), bytes.end()));
        CPictra a, b;
        // Loading from a path can leave that path in the image, hence the folder argument; the
        // buffer version below goes without it.
        d.Int(a.fnPIC_LoadBMP(CString(path.c_str()))).Image(a, Folder());
        if (!bytes.empty()) d.Int(b.fnPIC_LoadBMPFromBuffer(bytes.data(), int(bytes.size()))).Image(b);
        // A top-down copy of the same file.
        if (bytes.size() > 54) {
            CPictra c;
            // The height lies at byte 22: 14 bytes of file header plus 8 into the info header. A
            // negative height marks rows stored from the top, so 43 becomes -43 while the rows
            // stay as they are. memcpy is used because the offset is not aligned for a 4-byte
            // integer.
            std::vector<unsigned char> down = bytes;
            int32_t height;
            std::memcpy(&height, &down[22], 4);
            height = -height;
            std::memcpy(&down[22], &height, 4);
            d.Int(c.fnPIC_LoadBMPFromBuffer(down.data(), int(down.size()))).Image(c);
        }
    });
    PerPicture(f, "raw", All, [](Digest &d, const Picture &p) {
        const std::string path = Folder() + "/" + p.name + ".raw";
        CPictra img(p.img);
        d.Int(img.fnPIC_SaveRAW(CString(path.c_str()))).Image(img);
        std::vector<unsigned char> bytes = Slurp(path);
        d.Text(std::string(bytes.begin(), bytes.end()));
        CPictra a, b;
        // The raw file is loaded twice: here with the size given, and below with the path alone,
        // where the loader has no dimensions to go by except the file itself.
        d.Int(a.fnPIC_LoadRAW(CString(path.c_str()), img.fnPIC_GetColumns(), img.fnPIC_GetRows())).Image(a, Folder());
        d.Int(b.fnPIC_LoadRAW(CString(path.c_str()))).Image(b, Folder());
    });
    PerPicture(f, "rawbuffer", [](const Picture &p) { return p.name == "g8o"; }, [](Digest &d, const Picture &) {
        for (int side : {32, 64, 100, 128}) {
            std::vector<unsigned char> bytes(size_t(side) * side);
            // i * 7 alone repeats after 256 bytes, which would make rows identical at sides such
            // as 64 or 128. Adding i / 9 breaks the period, so exchanged rows are noticed.
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 9);
            CPictra img;
            d.Int(img.fnPIC_LoadRAWFromBuffer(bytes.data(), int(bytes.size()))).Image(img);
        }
    });
    PerPicture(f, "pgm", [](const Picture &p) { return p.name == "g8o"; }, [](Digest &d, const Picture &) {
        // The headers vary one thing at a time: a plain one, a comment with other white space, a
        // maximum of 15, another format number and a width of 0.
        const char *headers[] = {"P5\n7 5\n255\n", "P5 # comment\n7\t5 255\n", "P5\n7 5\n15\n", "P2\n7 5\n255\n",
                                 "P5\n0 5\n255\n"};
        for (const char *head : headers) {
            std::string file = head;
            // 35 bytes are the raster of 7 x 5 pixels. They are added to the odd headers too, so a
            // refusal cannot be due to missing data.
            for (int i = 0; i < 35; ++i) file += static_cast<char>(i * 37);
            std::vector<unsigned char> bytes(file.begin(), file.end());
            CPictra a, b;
            d.Int(a.fnPIC_LoadPGMFromBuffer(bytes.data(), int(bytes.size()))).Image(a);
            const std::string path = Folder() + "/in.pgm";
            // The same file is rewritten in each pass, so it must be written before the load that
            // follows.
            testutil::WriteFile(path, bytes);
            d.Int(b.fnPIC_LoadPGM(CString(path.c_str()))).Image(b, Folder());
        }
    });
    PerPicture(f, "palettefile", All, [](Digest &d, const Picture &p) {
        const std::string path = Folder() + "/" + p.name + ".pal";
        CPictra img(p.img);
        d.Int(img.fnPIC_SavePalette(CString(path.c_str())));
        std::vector<unsigned char> bytes = Slurp(path);
        d.Text(std::string(bytes.begin(), bytes.end()));
        // Loaded into the image and into a picture of the other depth.
        CPictra a(p.img), b = Copy("c8o"), c = Copy("c4o");
        d.Int(a.fnPIC_LoadPalette(CString(path.c_str()))).Image(a);
        d.Int(b.fnPIC_LoadPalette(CString(path.c_str()))).Image(b);
        d.Int(c.fnPIC_LoadPalette(CString(path.c_str()))).Image(c);
    });
    PerPicture(f, "bmp16", [](const Picture &p) { return p.name == "g8o"; }, [](Digest &d, const Picture &) {
        // A 16-bit file, 5 x 3: loaded, flipped both ways, saved.
        const int w = 5, h = 3, stride = 12;
        std::vector<unsigned char> file(54 + size_t(stride) * h, 0);
        // Writes a 4-byte field at any offset. Positions such as 2, 10 and 14 are not multiples of
        // 4, so the bytes are copied instead of stored through a pointer.
        auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
        file[0] = 'B';
        file[1] = 'M';
        put32(2, uint32_t(file.size()));
        // Offset 10 holds where the rows begin, 14 + 40 = 54. The fields after it are the size of
        // the info header, width, height, planes, bits per pixel and the size of the rows.
        put32(10, 54);
        put32(14, 40);
        put32(18, w);
        put32(22, h);
        file[26] = 1;
        file[28] = 16;
        put32(34, uint32_t(stride * h));
        for (int i = 0; i < stride * h; ++i) file[54 + size_t(i)] = static_cast<unsigned char>(i * 29 + 3);
        CPictra img;
        d.Int(img.fnPIC_LoadBMPFromBuffer(file.data(), int(file.size()))).Image(img);
        // The calls in this chain have to run from left to right, an order C++17 guarantees: the
        // first flip is folded before the second one changes the same image.
        d.Int(img.fnPIC_Flip(0)).Image(img).Int(img.fnPIC_Flip(1)).Image(img);
        CPictra copy(img);
        d.Image(copy);
        const std::string path = Folder() + "/sixteen.bmp";
        d.Int(img.fnPIC_SaveBMP(CString(path.c_str())));
        std::vector<unsigned char> bytes = Slurp(path);
        d.Text(std::string(bytes.begin(), bytes.end()));
    });
    return f;
}

// ---- colour and depth ------------------------------------------------------------------

Family ColourCases() {
    Family f;
    // The target is captured by value, as the cases run long after this loop has ended. It is part
    // of the name, so each target has its own entry. The picture's own depth is among the sources,
    // too.
    for (int target = -1; target <= 4; ++target)
        PerPicture(f, "depth" + std::to_string(target), All, [target](Digest &d, const Picture &p) {
            Step(d, p, [&](CPictra &i) { return i.fnPIC_ChangeColorDepth(target); });
        });
    PerPicture(f, "grey", All, [](Digest &d, const Picture &p) {
        for (int mode = -1; mode <= 2; ++mode) Step(d, p, [&](CPictra &i) { return i.fnPIC_ColorToGray(mode); });
    });
    PerPicture(f, "bitplane", All, [](Digest &d, const Picture &p) {
        // A byte has planes 0 to 7; -1 and 8 lie just outside.
        for (int plane = -1; plane <= 8; ++plane) Step(d, p, [&](CPictra &i) { return i.fnPIC_Bitplane(plane); });
    });
    PerPicture(f, "split", All, [](Digest &d, const Picture &p) {
        CPictra src(p.img);
        // At least 1 x 1, so that the three output images can be built even when the source has no
        // image.
        const int w = std::max(1, src.fnPIC_GetColumns()), h = std::max(1, src.fnPIC_GetRows());
        // The outputs have the right size but different depths. The source is folded in last, so a
        // split that alters it would be noticed.
        for (int bits : {8, 24, 4, 1}) {
            CPictra r(nullptr, nullptr, w, h, bits), g(nullptr, nullptr, w, h, bits), b(nullptr, nullptr, w, h, bits);
            d.Int(src.fnPIC_SplitRGB(&r, &g, &b)).Image(r).Image(g).Image(b).Image(src);
        }
        // Arguments of other kinds: a missing output, one image given for two channels, and a
        // green output one row too tall.
        CPictra r(nullptr, nullptr, w, h, 8), g(nullptr, nullptr, w, h + 1, 8);
        d.Int(src.fnPIC_SplitRGB(&r, nullptr, &r)).Int(src.fnPIC_SplitRGB(&r, &g, &r)).Image(r);
    });
    PerPicture(f, "pseudo", All, [](Digest &d, const Picture &p) { Step(d, p, [](CPictra &i) { return i.fnPIC_PseudoColor(); }); });
    return f;
}

// ---- histogram and point operations ---------------------------------------------------------

Family PointCases() {
    Family f;
    PerPicture(f, "histogram", All, [](Digest &d, const Picture &p) {
        CPictra img(p.img);
        for (int height : {0, -5, 1, 100, 1000}) {
            // Preset to 7, and folded in whole, so that slots the call leaves alone can be told
            // from counts of 0.
            std::vector<int> hist(1024, 7);
            d.Int(img.fnPIC_GetHistogram(hist.data(), height)).Ints(hist.data(), hist.size());
        }
        CPictra::InformacionHistograma info;
        // The structure is later folded as raw bytes. Filling it first gives fields that are not
        // set, and any gaps between fields, a fixed value; without this the digest could change
        // from run to run.
        std::memset(&info, 0x5A, sizeof info);
        d.Int(img.fnPIC_GetInfoHistogram(&info)).Bytes(&info, sizeof info).Image(img);
    });
    PerPicture(f, "average", All, [](Digest &d, const Picture &p) {
        CPictra img(p.img);
        const int w = img.fnPIC_GetColumns(), h = img.fnPIC_GetRows();
        // Both calls get the same indices, including the last and the first invalid one of each
        // direction. In a 61 x 43 picture, 60 is the last column but lies outside the rows.
        for (int i : {-1, 0, 1, 5, w - 1, h - 1, w, h}) {
            RGBQUAD c{1, 2, 3, 4}, e{1, 2, 3, 4};
            d.Int(img.fnPIC_AverageRow(i, &c)).Colour(c).Int(img.fnPIC_AverageColumn(i, &e)).Colour(e);
        }
        RGBQUAD c{1, 2, 3, 4};
        d.Int(img.fnPIC_AveragePic(&c)).Colour(c).Image(img);
    });
    PerPicture(f, "equalise", All, [](Digest &d, const Picture &p) {
        for (int r = -1; r <= 3; ++r) Step(d, p, [&](CPictra &i) { return i.fnPIC_EqualizeHistogram(r); });
    });
    PerPicture(f, "linear", All, [](Digest &d, const Picture &p) {
        // The ranges mix plain stretches with reversed ends, a single value, the bound 256 and
        // numbers outside it. Together with the five flag sets this makes 45 calls per picture.
        const int ranges[][4] = {{0, 255, 0, 255}, {50, 200, 0, 255}, {10, 100, 200, 30}, {100, 50, 0, 255},
                                 {0, 15, 3, 12},   {-1, 255, 0, 255}, {0, 256, 0, 255}, {30, 30, 0, 255},
                                 {20, 220, 10, 300}};
        const CPictra::CualesRGB which[] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}};
        for (const auto &r : ranges)
            for (const auto &w : which)
                Step(d, p, [&](CPictra &i) { return i.fnPIC_GrayScaleLinealTransform(r[0], r[1], r[2], r[3], w); });
    });
    PerPicture(f, "contrast", All, [](Digest &d, const Picture &p) {
        // Types -1 and 7 enclose the valid curves 0 to 6, and -0.1 and 1.1 lie just outside the
        // accepted strengths.
        for (int type = -1; type <= 7; ++type)
            for (float s : {0.0f, 0.25f, 0.5f, 0.8f, 1.0f, -0.1f, 1.1f})
                Step(d, p, [&](CPictra &i) { return i.fnPIC_Contrast(type, s); });
    });
    PerPicture(f, "balance", All, [](Digest &d, const Picture &p) {
        // The last three rows exceed the limit of 100 in one channel each, so a missing check on
        // any single channel is found.
        const int amounts[][3] = {{0, 0, 0}, {10, -20, 30}, {100, 100, -100}, {-50, 1, 99}, {101, 0, 0}, {0, -101, 0}, {0, 0, 101}};
        for (const auto &a : amounts) Step(d, p, [&](CPictra &i) { return i.fnPIC_Balance(a[0], a[1], a[2]); });
        for (int a : {-101, -100, -37, -1, 0, 1, 25, 100, 101}) Step(d, p, [&](CPictra &i) { return i.fnPIC_Brightness(a); });
    });
    PerPicture(f, "negative", All, [](Digest &d, const Picture &p) {
        Step(d, p, [](CPictra &i) { return i.fnPIC_Negative(); });
        const CPictra::CualesRGB which[] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, {0, 1, 0, 1}};
        // The flag sets include all of them together, where each channel is turned twice, and none
        // of them.
        for (const auto &w : which) Step(d, p, [&](CPictra &i) { return i.fnPIC_Negative(w); });
    });
    PerPicture(f, "noise", All, [](Digest &d, const Picture &p) {
        const int args[][7] = {{0, 0, 0, 255, 0, 255, 50},   {0, 1, -20, 20, 0, 255, 0},  {1, 1, -10, 30, 50, 200, 0},
                               {1, 0, 10, 200, 30, 100, 100}, {0, 0, 255, 255, 0, 255, 3}, {2, 0, 0, 255, 0, 255, 5},
                               {0, 2, 0, 255, 0, 255, 5},     {0, 1, 30, -30, 0, 255, 0},  {1, 1, 0, 10, 200, 100, 0},
                               {0, 0, 0, 255, 0, 255, -1},    {0, 1, -300, 300, 0, 255, 0}, {0, 0, 0, 15, 0, 15, 20}};
        for (const auto &a : args) {
            // Seeded again before each call, so its noise depends on its own arguments and not on
            // how many numbers the earlier calls drew. Without a fixed seed the digest could not
            // be repeated.
            PictraSetRandomSeed(20240601u);
            Step(d, p, [&](CPictra &i) { return i.fnPIC_AddNoise(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); });
        }
        // Gives up the fixed seed, as the setting is not tied to an image and would outlast this
        // case.
        PictraUseTimeSeed();
    });
    return f;
}

// ---- geometry ----------------------------------------------------------------------------------

Family GeometryCases() {
    Family f;
    PerPicture(f, "rotation", All, [](Digest &d, const Picture &p) {
        // Three modes by twelve angles. The quarter turns and the full circle are there next to
        // uneven angles, negative ones and some beyond 360 degrees.
        for (int mode = 0; mode <= 2; ++mode)
            for (double a : {0.0, 30.0, 45.0, 90.0, -90.0, 180.0, 270.0, 360.0, -17.5, 123.4, 400.0, -360.5})
                Step(d, p, [&](CPictra &i) { return i.fnPIC_Rotation(mode, a); });
    });
    PerPicture(f, "rotation3", All, [](Digest &d, const Picture &p) {
        // The first number is the mode, kept as a double to share the array and turned back into
        // an int in the call. Mode 7 and angles such as 400 and 361 try the limits.
        const double angles[][4] = {{0, 45, 0, 0},   {0, 30, 20, 0},  {1, 10, -25, 15}, {0, 180, 0, 0}, {0, 0, 0, 400},
                                    {0, -60, 70, 30}, {7, 10, 10, 0}, {1, 0, 0, 90},    {0, 361, 0, 0}, {0, 90, 90, 0}};
        for (const auto &a : angles) Step(d, p, [&](CPictra &i) { return i.fnPIC_Rotation(int(a[0]), a[1], a[2], a[3]); });
    });
    PerPicture(f, "scaling", All, [](Digest &d, const Picture &p) {
        // Enlarging, shrinking and different factors per direction, then one negative factor in
        // each position.
        const double factors[][2] = {{1, 1}, {2, 2}, {0.5, 0.5}, {1.7, 0.6}, {3, 1}, {0.3, 2.2}, {-0.5, 1}, {1, -1}, {0.13, 0.9}};
        for (const auto &s : factors) Step(d, p, [&](CPictra &i) { return i.fnPIC_Scaling(s[0], s[1]); });
    });
    PerPicture(f, "translation", All, [](Digest &d, const Picture &p) {
        // The header is only read when there is one; 4 stands in for the picture that has none.
        const int w = p.img.m_pBIH ? int(p.img.m_pBIH->biWidth) : 4, h = p.img.m_pBIH ? int(p.img.m_pBIH->biHeight) : 4;
        // The shifts include the full size and one pixel more. For 61 x 43 these are (61, 43),
        // (-61, 1), (62, 0) and (0, -44).
        const int shifts[][2] = {{3, -2}, {-5, 4}, {0, 0}, {w, h}, {-w, 1}, {w + 1, 0}, {0, -h - 1}, {1, 1}};
        for (int mode = -1; mode <= 2; ++mode)
            for (const auto &s : shifts) Step(d, p, [&](CPictra &i) { return i.fnPIC_Translation(mode, s[0], s[1]); });
    });
    PerPicture(f, "crop", All, [](Digest &d, const Picture &p) {
        const int w = p.img.m_pBIH ? int(p.img.m_pBIH->biWidth) : 4, h = p.img.m_pBIH ? int(p.img.m_pBIH->biHeight) : 4;
        // The first box is the whole picture with inclusive corners, so w - 1 is the last column
        // and w in the fourth box is one too many. Fixed boxes such as the last one lie partly
        // outside the tiny pictures.
        const int boxes[][4] = {{0, 0, w - 1, h - 1}, {1, 1, w / 2, h / 2}, {2, 3, w - 2, h - 1}, {0, 0, w, h - 1},
                                {2, 2, 2, 5},         {-1, 0, 3, 3},        {3, 1, 9, 2}};
        for (const auto &b : boxes) Step(d, p, [&](CPictra &i) { return i.fnPIC_Crop(b[0], b[1], b[2], b[3]); });
    });
    PerPicture(f, "flip", All, [](Digest &d, const Picture &p) {
        for (int code = -1; code <= 2; ++code) Step(d, p, [&](CPictra &i) { return i.fnPIC_Flip(code); });
    });
    PerPicture(f, "ellipse", All, [](Digest &d, const Picture &p) { Step(d, p, [](CPictra &i) { return i.fnPIC_Ellipse(); }); });
    PerPicture(f, "mosaic", All, [](Digest &d, const Picture &p) {
        // Ordinary blocks, blocks of one pixel, a zero in each position and two that are larger
        // than the tiny pictures.
        const int blocks[][2] = {{1, 1}, {2, 3}, {5, 4}, {7, 7}, {0, 2}, {2, 0}, {30, 2}, {2, 40}};
        for (const auto &b : blocks) Step(d, p, [&](CPictra &i) { return i.fnPIC_Mosaic(b[0], b[1]); });
    });
    PerPicture(f, "hoover", All, [](Digest &d, const Picture &p) {
        const int args[][4] = {{0, 10, 10, 3}, {1, 5, 20, 2}, {0, 0, 0, 1}, {1, 30, 7, 4}, {2, 1, 1, 1}, {0, -1, 0, 1}, {0, 0, 99, 1}, {1, 1, 1, 0}};
        for (const auto &a : args) {
            // Seeded before each call for the same reason as in the noise case: each result must
            // be repeatable on its own.
            PictraSetRandomSeed(777u);
            Step(d, p, [&](CPictra &i) { return i.fnPIC_Hoover(a[0], a[1], a[2], a[3]); });
        }
        PictraUseTimeSeed();
    });
    return f;
}

// ---- neighbourhood filters --------------------------------------------------------------------------

Family FilterCases() {
    Family f;
    // Each type gets its own set of cases, so a changed digest names the filter concerned. The
    // type is copied into the lambda because the loop variable is gone by the time the case runs.
    for (int type = -1; type <= 41; ++type)
        PerPicture(f, "filters" + std::to_string(type), Depth8, [type](Digest &d, const Picture &p) {
            for (int mode = -1; mode <= 3; ++mode) Step(d, p, [&](CPictra &i) { return i.fnPIC_Filters(type, mode); });
        });
    PerPicture(f, "convolution", Depth8, [](Digest &d, const Picture &p) {
        struct K {
            int size;
            std::vector<int> w;
        };
        // Created anew in each case with a fixed seed, so the pictures all meet the same random
        // kernels.
        std::mt19937 rng(99);
        auto randomKernel = [&](int size, int lo, int hi) {
            std::vector<int> w(size_t(size) * size);
            // The range includes both ends: for -9 to 9 the remainder is taken modulo 19 and
            // shifted by -9.
            for (int &v : w) v = lo + int(rng() % unsigned(hi - lo + 1));
            return K{size, w};
        };
        // Besides ordinary kernels there are even sizes, size 0 and a kernel of zeros. Nine
        // weights of 2 to the 20 on pixels of 255 add up to 2406481920, more than a 32-bit int
        // holds. The list is evaluated in order, so moving a random kernel changes the ones drawn
        // after it.
        std::vector<K> kernels = {{3, {1, 2, 3, -4, 5, -6, 7, -8, 9}},
                                  {2, {3, -1, 2, 1}},
                                  {1, {3}},
                                  {0, {}},
                                  {3, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
                                  {3, {1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20}},
                                  {3, {-2000000000, 2000000000, 7, 0, 1, 0, 2000000000, -5, 2000000000}},
                                  randomKernel(4, -9, 9),
                                  randomKernel(5, -100, 100),
                                  randomKernel(7, -3, 5),
                                  randomKernel(9, 0, 40)};
        // 11 kernels, 5 divisors and 5 modes make 275 calls per picture. Divisors of 0 and below
        // are included.
        for (K &k : kernels)
            for (int divisor : {1, 7, -3, 0, 1000})
                for (int mode = -1; mode <= 3; ++mode)
                    Step(d, p, [&](CPictra &i) { return i.fnPIC_Convolution(k.w.data(), k.size, divisor, mode); });
    });
    PerPicture(f, "emboss", All, [](Digest &d, const Picture &p) {
        for (int offset = -1; offset <= 6; ++offset) Step(d, p, [&](CPictra &i) { return i.fnPIC_Emboss(offset); });
    });
    // The picture with the most pixels, 203 x 37, is left out of this sweep of 81 calls per
    // picture.
    PerPicture(f, "morphology", [](const Picture &p) { return p.name != "g8w"; }, [](Digest &d, const Picture &p) {
        struct E {
            int w, h, a, b;
            std::vector<unsigned char> s;
        };
        // Each byte list has exactly w * h values, as the call gets a bare pointer and the two
        // sizes; a new row must keep to this. Values other than 0 and 1 appear in some of them.
        const std::vector<E> elements = {
            {3, 3, 1, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
            {3, 3, 1, 1, {1, 2, 1, 2, 5, 2, 1, 2, 1}},
            {3, 1, 0, 0, {0, 0, 0}},
            {3, 3, 3, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
            {5, 5, 2, 2, {1, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1}},
            {2, 4, 0, 1, {0, 3, 1, 0, 0, 2, 1, 1}},
            {3, 3, -1, 0, {0, 1, 0, 1, 0, 1, 0, 1, 0}},
            {3, 3, 0, 2, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
            {3, 3, 1, 1, {200, 0, 40, 0, 0, 0, 9, 0, 255}},
        };
        for (const E &e : elements)
            for (int op = -1; op <= 7; ++op) {
                // The call gets a pointer it could write through, so it is given its own copy of
                // the bytes and the next call still starts from the listed ones.
                std::vector<unsigned char> s = e.s;
                Step(d, p, [&](CPictra &i) { return i.fnPIC_Morphological(op, s.data(), e.w, e.h, e.a, e.b); });
            }
    });
    PerPicture(f, "binarysmoothing", All, [](Digest &d, const Picture &p) {
        // Runs 0 to 8 one by one, then steps of 9: 17, 26, 35, 44, 53, 62. From 62 the step is 1
        // again, so 63, with all six flags set, is also tried; that makes 16 sets out of 64.
        for (int mask = 0; mask < 64; mask += (mask < 8 || mask == 62) ? 1 : 9) {
            // Bit n of the mask becomes flag n, counting from 0: mask 5 sets the first and the
            // third.
            CPictra::CualesSuavizadoBinario w{mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1, (mask >> 4) & 1, (mask >> 5) & 1};
            Step(d, p, [&](CPictra &i) { return i.fnPIC_BinarySmoothing(w); });
        }
    });
    return f;
}

// ---- two images ---------------------------------------------------------------------------------------

Family CombineCases() {
    Family f;
    // The pairs cover equal and different sizes, equal and different depths, a picture paired with
    // itself and a missing image on either side. The order matters, as the result goes into the
    // first one.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"g8o", "g8e"}, {"g8e", "g8o"}, {"g8e", "g8e"}, {"s8o", "l8e"}, {"c8o", "g8o"}, {"g8o", "c8o"},
        {"c24o", "c24e"}, {"y24o", "y24o"}, {"c24e", "y24o"}, {"g4o", "g4e"}, {"c4o", "g4o"}, {"b1o", "b1e"},
        {"b1e", "p1o"}, {"g8o", "c24o"}, {"b1o", "g8o"}, {"g8o", "none"}, {"none", "g8o"}, {"t3x3", "g8o"}};
    for (const auto &pr : pairs) {
        // The names are copied for the lambdas, because the list of pairs is local and is gone
        // when the cases run.
        const std::string a = pr.first, b = pr.second;
        f.push_back({"arithmetic." + a + "." + b, [a, b](Digest &d) {
                         for (int op = -1; op <= 6; ++op) {
                             CPictra x = Copy(a), y = Copy(b);
                             // The second image is folded in as well, so an operation that changes
                             // its operand is noticed.
                             d.Int(x.fnPIC_Arithmetic(op, &y)).Image(x).Image(y);
                             // The image is its own operand here. An implementation that writes
                             // pixels before it has finished reading them may give something else
                             // than with two separate images.
                             CPictra z = Copy(a);
                             d.Int(z.fnPIC_Arithmetic(op, &z)).Image(z);
                         }
                     }});
        f.push_back({"logic." + a + "." + b, [a, b](Digest &d) {
                         for (int op = -1; op <= 6; ++op) {
                             CPictra x = Copy(a), y = Copy(b);
                             d.Int(x.fnPIC_Logic(op, &y)).Image(x).Image(y);
                         }
                         CPictra x = Copy(a);
                         // A null operand, tried with a single operation.
                         d.Int(x.fnPIC_Logic(0, nullptr)).Image(x);
                     }});
        f.push_back({"different." + a + "." + b, [a, b](Digest &d) {
                         CPictra x = Copy(a), y = Copy(b);
                         // Two different pictures first, then an image against itself.
                         d.Int(x.fnPIC_GetDifferentPixels(&y)).Int(x.fnPIC_GetDifferentPixels(&x));
                         CPictra z = Copy(a);
                         // A copy of the same size but with its colours turned, so that the count
                         // is also taken between images that match in shape.
                         z.fnPIC_Negative();
                         d.Int(x.fnPIC_GetDifferentPixels(&z));
                     }});
        f.push_back({"setops." + a + "." + b, [a, b](Digest &d) {
                         for (int op = -1; op <= 5; ++op) {
                             CPictra x = Copy(a), y = Copy(b);
                             d.Int(x.fnPIC_SetOps(op, &y)).Image(x).Image(y);
                         }
                         for (int op : {0, 1}) {
                             CPictra x = Copy(a);
                             d.Int(x.fnPIC_SetOps(op, nullptr)).Image(x);
                         }
                     }});
    }
    return f;
}

// ---- spectrum ------------------------------------------------------------------------------------------

Family FrequencyCases() {
    Family f;
    const auto g8 = GreyRamp(8);
    struct S {
        const char *name;
        int w, h;
        Fill fill;
    };
    // Most sides are powers of two, with a square, flat, narrow and single-pixel picture among
    // them; 6 x 4 is the one whose sides are not both powers of two.
    const S sizes[] = {{"64x32", 64, 32, Fill::Random}, {"32x64", 32, 64, Fill::Random}, {"16x16", 16, 16, Fill::Smooth},
                       {"8x8flat", 8, 8, Fill::Flat},  {"1x1", 1, 1, Fill::Random},   {"128x8", 128, 8, Fill::Levels},
                       {"256x256", 256, 256, Fill::Random}, {"2x8", 2, 8, Fill::Random}, {"1x16", 1, 16, Fill::Random},
                       {"6x4", 6, 4, Fill::Random}};
    for (const S &s : sizes) {
        // The size record and the palette are captured by value, since both are local to this
        // function.
        f.push_back({std::string("fft.") + s.name, [s, g8](Digest &d) {
                         // The seed mixes both sides, so 64 x 32 gives 8416 and 32 x 64 gives
                         // 4256: turned sizes do not share their random numbers.
                         const CPictra src = Build(s.w, s.h, 8, g8, s.fill, unsigned(s.w * 131 + s.h));
                         for (int prep = -1; prep <= 2; ++prep) {
                             CPictra img(src);
                             d.Int(img.fnPIC_FFT(prep)).Image(img);
                         }
                     }});
    }
    // The remaining pictures are those that are not 8 bits deep, the one without an image
    // included.
    PerPicture(f, "fft", [](const Picture &p) { return !Is(p, {8}); }, [](Digest &d, const Picture &p) {
        Step(d, p, [](CPictra &i) { return i.fnPIC_FFT(0); });
    });
    return f;
}

// ---- segmentation ----------------------------------------------------------------------------------------

Family SegmentationCases() {
    Family f;
    PerPicture(f, "threshold", All, [](Digest &d, const Picture &p) {
        // The numbers are cast to BYTE in the call, so they have to stay within 0 to 255.
        // Thresholds 8 and 20 lie on either side of 15, the top level of a 4-bit picture.
        const int args[][3] = {{128, 0, 255}, {0, 10, 20}, {255, 1, 2}, {1, 255, 0}, {8, 0, 1}, {20, 0, 1}, {100, 100, 100}};
        for (const auto &a : args)
            Step(d, p, [&](CPictra &i) { return i.fnPIC_Threshold(BYTE(a[0]), BYTE(a[1]), BYTE(a[2])); });
    });
    PerPicture(f, "adaptive", All, [](Digest &d, const Picture &p) {
        const int w = p.img.m_pBIH ? int(p.img.m_pBIH->biWidth) : 4, h = p.img.m_pBIH ? int(p.img.m_pBIH->biHeight) : 4;
        // The first number is tried up to the height and the second up to the width; the
        // transposed look of {h, w} is intended. One more than either follows, then zero and a
        // negative number.
        const int blocks[][2] = {{3, 3}, {7, 5}, {h, w}, {1, 1}, {0, 3}, {h + 1, 3}, {3, w + 1}, {4, -1}};
        // 8 blocks, 8 selectors and 6 modes make 384 calls per picture. The selector runs from
        // negative values to 256, one past the top of a byte.
        for (const auto &b : blocks)
            for (int sel : {-4, -3, -2, -1, 0, 100, 255, 256})
                for (int mode = -1; mode <= 4; ++mode)
                    Step(d, p, [&](CPictra &i) { return i.fnPIC_AdaptiveLocalThreshold(b[0], b[1], sel, mode); });
    });
    PerPicture(f, "slicing", All, [](Digest &d, const Picture &p) {
        // The bounds follow the depths: 15 and 16 are the last valid and first invalid level at 4
        // bits, 255 and 256 at 8 bits. One row has its range reversed.
        const int args[][4] = {{100, 150, 255, 0}, {0, 15, 3, 9}, {5, 5, 1, 14}, {150, 100, 0, 0}, {-1, 10, 0, 0},
                               {0, 16, 0, 0},      {0, 255, 16, 0}, {3, 9, 0, 256}, {0, 255, 255, -1}};
        for (int mode = -1; mode <= 2; ++mode)
            for (const auto &a : args)
                Step(d, p, [&](CPictra &i) { return i.fnPIC_GrayLevelSlicing(mode, a[0], a[1], a[2], a[3]); });
    });
    PerPicture(f, "regiongrowing", All, [](Digest &d, const Picture &p) {
        const int w = p.img.m_pBIH ? int(p.img.m_pBIH->biWidth) : 4, h = p.img.m_pBIH ? int(p.img.m_pBIH->biHeight) : 4;
        // Two corners, the centre and a point near the edge, then three points just outside the
        // picture: left, in the row after the last and in the column after the last.
        const int seeds[][2] = {{0, 0}, {w / 2, h / 2}, {w - 1, h - 1}, {3, h - 2}, {-1, 0}, {0, h}, {w, 0}};
        // 7 seeds, 4 by 4 modes and 4 tolerances make 448 calls per picture, each on a fresh copy,
        // so one region is never grown inside the result of another.
        for (const auto &s : seeds)
            for (int dm = -1; dm <= 2; ++dm)
                for (int tm = -1; tm <= 2; ++tm)
                    for (int tol : {0, 3, 40, 150})
                        Step(d, p, [&](CPictra &i) { return i.fnPIC_RegionGrowing(s[0], s[1], dm, tm, BYTE(tol), 222); });
    });
    return f;
}

// ---- the digests file ---------------------------------------------------------------------------------------

std::string DigestsPath() {
    // The environment variable wins when it is set and not empty. Otherwise the folder is taken
    // from the path under which this source was compiled; if that path is relative, it is resolved
    // from the working directory of the run.
    const char *src = std::getenv("PICTRA_SOURCE_DIR");
    std::string dir;
    if (src && *src) {
        dir = std::string(src) + "/tests";
    } else {
        dir = __FILE__;
        dir = dir.substr(0, dir.find_last_of('/'));
    }
    return dir + "/data/regression_digests.txt";
}

std::map<std::string, std::string> &Recorded() {
    // Read once, on first use. Lines appended later in the same run are therefore not seen here. A
    // missing file leaves the map empty.
    static std::map<std::string, std::string> m = [] {
        std::map<std::string, std::string> r;
        std::ifstream in(DigestsPath());
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream words(line);
            std::string name, hex;
            // A line needs a name and a digest, otherwise it is passed over; words after the
            // second are ignored. If a name occurs twice, the later line counts.
            if (words >> name >> hex) r[name] = hex;
        }
        return r;
    }();
    return m;
}

bool Recording() {
    const char *v = std::getenv("PICTRA_RECORD_DIGESTS");
    // Unset, empty and "0" mean off; any other text turns recording on.
    return v && *v && std::string(v) != "0";
}

// Compares a family with the file; in recording mode appends what is missing.
void Check(const std::string &family, const Family &cases) {
    std::vector<std::string> added;
    int compared = 0, missing = 0;
    for (const Case &c : cases) {
        const std::string name = family + "." + c.name;
        Digest d;
        // The case is run even without a recorded digest, since recording needs the value and a
        // crash or a failure inside the case should show in any event.
        c.run(d);
        const auto it = Recorded().find(name);
        if (it == Recorded().end()) {
            ++missing;
            if (Recording()) added.push_back(name + " " + d.Hex());
            // A case without an entry is counted but never fails. This is also why a digest that
            // is already recorded is compared in recording mode instead of being replaced.
            continue;
        }
        ++compared;
        // EXPECT and not ASSERT, so the remaining cases are still compared and one run lists all
        // the changes in the family.
        EXPECT_EQ(d.Hex(), it->second) << name << ": the results of this case changed";
    }
    if (!added.empty()) {
        // Opened for appending, after the last case has run, so the lines already in the file stay
        // as they are.
        std::ofstream out(DigestsPath(), std::ios::app);
        for (const std::string &line : added) out << line << "\n";
        ASSERT_TRUE(out.good()) << "cannot append to " << DigestsPath();
        std::printf("%s: %zu digests recorded\n", family.c_str(), added.size());
    }
    // Skipped only if nothing at all was compared; a family that is partly recorded counts as run,
    // and the line below reports how many entries it lacks.
    if (compared == 0 && !Recording()) GTEST_SKIP() << family << ": no digests recorded yet (" << missing << " cases)";
    if (missing && !Recording()) std::printf("%s: %d cases without a recorded digest\n", family.c_str(), missing);
}

// The first argument starts each key in the digests file and must match the table in the last
// test. A new family needs a line in both places.
TEST(Regression, Image) { Check("image", ImageCases()); }
TEST(Regression, Files) { Check("files", FileCases()); }
TEST(Regression, Colour) { Check("colour", ColourCases()); }
TEST(Regression, Point) { Check("point", PointCases()); }
TEST(Regression, Geometry) { Check("geometry", GeometryCases()); }
TEST(Regression, Filters) { Check("filters", FilterCases()); }
TEST(Regression, Combine) { Check("combine", CombineCases()); }
TEST(Regression, Frequency) { Check("frequency", FrequencyCases()); }
TEST(Regression, Segmentation) { Check("segmentation", SegmentationCases()); }

// Every recorded entry still has its case: a case that vanished would leave
// its results unguarded.
TEST(Regression, EveryRecordedCaseStillRuns) {
    std::map<std::string, bool> known;
    // Building the lists does not run the cases, so this costs little more than the making of the
    // pictures. The result is the full set of names that the tests above can look up.
    const std::pair<std::string, Family> families[] = {
        {"image", ImageCases()},       {"files", FileCases()},     {"colour", ColourCases()},
        {"point", PointCases()},       {"geometry", GeometryCases()}, {"filters", FilterCases()},
        {"combine", CombineCases()},   {"frequency", FrequencyCases()}, {"segmentation", SegmentationCases()}};
    for (const auto &fam : families)
        for (const Case &c : fam.second) known[fam.first + "." + c.name] = true;
    // The check goes from the file to the code. A renamed case fails here under its old name,
    // while in Check its new name merely counts as not yet recorded.
    for (const auto &entry : Recorded()) EXPECT_TRUE(known.count(entry.first)) << entry.first << " has no case any more";
}

}  // namespace
