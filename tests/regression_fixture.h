// The results lock, shared by the test_regression_<family> programs, one per
// family of operations: every operation of the library, run with a sweep of
// its arguments (valid and refused) on fixed pseudo-random pictures of odd
// and even sizes and of every depth, is folded into a 64-bit FNV-1a digest
// of its result codes, its other outputs and the whole image afterwards
// (header, palette, rows, the members). The digests of every family are
// kept in the one file tests/data/regression_digests.txt, each line under
// its family's name; a faster implementation must give the same digests, so
// a changed digest is a fault to find, not a new baseline.
//
// Entries missing from the file are skipped. To add them (say, after a new
// case was written), run the family's program with PICTRA_RECORD_DIGESTS=1:
// it appends the missing entries and leaves the recorded ones untouched, so
// a changed result still fails. Only a deliberate change of behaviour may
// remove a line by hand.
#ifndef PICTRA_TESTS_REGRESSION_FIXTURE_H
#define PICTRA_TESTS_REGRESSION_FIXTURE_H

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace regression {

// ---- digests -----------------------------------------------------------------

class Digest {
public:
    Digest &Bytes(const void *data, size_t n) {
        const auto *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < n; ++i) m_h = (m_h ^ p[i]) * 0x100000001B3ull;
        return *this;
    }
    Digest &Int(int64_t v) {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(uint64_t(v) >> (8 * i));
        return Bytes(b, 8);
    }
    Digest &Text(const std::string &s) { return Int(int64_t(s.size())).Bytes(s.data(), s.size()); }
    Digest &Ints(const int *v, size_t n) {
        for (size_t i = 0; i < n; ++i) Int(v[i]);
        return *this;
    }
    Digest &Colour(const RGBQUAD &c) { return Bytes(&c, sizeof c); }

    // Everything a caller can see of an image: header, palette, rows, where
    // the pointers lie in the block, the level count, the cached row width
    // and the file name (with the scratch folder's path taken out).
    Digest &Image(const CPictra &img, const std::string &folder = "") {
        if (!img.m_pBIH) {
            Int(-1).Int(img.m_pDIB != nullptr).Int(img.m_pBits != nullptr).Int(img.m_nLevels);
            return Int(img.m_nAlignedWidth);
        }
        const BITMAPINFOHEADER &h = *img.m_pBIH;
        Bytes(&h, sizeof h);
        if (h.biBitCount <= 8 && img.m_pPalette) {
            const size_t n = h.biClrUsed ? h.biClrUsed : (size_t(1) << h.biBitCount);
            Bytes(img.m_pPalette, 4 * n);
        }
        if (img.m_pBits) Bytes(img.m_pBits, h.biSizeImage);
        const auto *base = reinterpret_cast<const unsigned char *>(img.m_pBIH);
        Int(reinterpret_cast<const unsigned char *>(img.m_pBI) - base);
        Int(img.m_pPalette ? reinterpret_cast<const unsigned char *>(img.m_pPalette) - base : -1);
        Int(img.m_pBits ? img.m_pBits - base : -1);
        Int(img.m_pDIB ? img.m_pDIB - base : -1);
        Int(img.m_nLevels).Int(img.m_nAlignedWidth);
        std::string name = img.m_strFileName.str();
        if (!folder.empty() && name.compare(0, folder.size(), folder) == 0) name = "<dir>" + name.substr(folder.size());
        return Text(name);
    }

    std::string Hex() const {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(m_h));
        return buf;
    }

private:
    uint64_t m_h = 0xCBF29CE484222325ull;
};

// ---- the pictures --------------------------------------------------------------

using testutil::GreyRamp;

inline std::vector<RGBQUAD> ColourPalette(int bits, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<RGBQUAD> p(size_t(1) << bits);
    for (RGBQUAD &q : p) q = RGBQUAD{BYTE(rng()), BYTE(rng()), BYTE(rng()), 0};
    return p;
}

enum class Fill { Random, Grey24, Levels, Smooth, Flat, Sparse };

// Rows from a fixed generator; bits beyond the width and the row padding
// stay 0, as in files that writers make.
inline CPictra Build(int w, int h, int bits, const std::vector<RGBQUAD> &palette, Fill fill, unsigned seed) {
    CPictra img(nullptr, palette.empty() ? nullptr : palette.data(), w, h, bits);
    std::mt19937 rng(seed);
    const int maxValue = bits == 24 ? 0xFFFFFF : (1 << bits) - 1;
    static const unsigned kLevels[] = {40, 41, 90, 200};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned v = 0;
            switch (fill) {
            case Fill::Random: v = rng() & unsigned(maxValue); break;
            case Fill::Grey24: v = (rng() & 255u) * 0x010101u; break;
            case Fill::Levels: v = kLevels[rng() % 4] & unsigned(maxValue); break;
            case Fill::Smooth: v = unsigned((x * 3 + y * 5) / 2 + int(rng() % 7)) & unsigned(maxValue); break;
            case Fill::Flat: v = 100 & unsigned(maxValue); break;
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
inline const std::vector<Picture> &Pictures() {
    static const std::vector<Picture> all = [] {
        const auto g8 = GreyRamp(8), g4 = GreyRamp(4), g1 = GreyRamp(1);
        std::vector<Picture> v;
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
        v.push_back({"none", CPictra(nullptr, nullptr, 4, 4, 3)});
        return v;
    }();
    return all;
}

inline CPictra Copy(const std::string &name) {
    for (const Picture &p : Pictures())
        if (p.name == name) return p.img;
    ADD_FAILURE() << "no picture " << name;
    return CPictra();
}

inline bool Is(const Picture &p, std::initializer_list<int> depths) {
    if (!p.img.m_pBIH) return false;
    const int b = p.img.m_pBIH->biBitCount;
    return std::find(depths.begin(), depths.end(), b) != depths.end();
}

// ---- cases -----------------------------------------------------------------------

struct Case {
    std::string name;
    std::function<void(Digest &)> run;
};

using Family = std::vector<Case>;

// One case per picture: run(digest, working copy, picture name).
inline void PerPicture(Family &f, const std::string &op, const std::function<bool(const Picture &)> &which,
                const std::function<void(Digest &, const Picture &)> &run) {
    for (const Picture &p : Pictures())
        if (which(p)) f.push_back({op + "." + p.name, [run, &p](Digest &d) { run(d, p); }});
}

inline const auto All = [](const Picture &) { return true; };
inline const auto Depth8 = [](const Picture &p) { return Is(p, {8}) || p.name == "c24o" || p.name == "none"; };

// Runs op on a fresh copy, folding in the code and the image.
template <class Op>
inline void Step(Digest &d, const Picture &p, Op op) {
    CPictra img(p.img);
    d.Int(op(img)).Image(img);
}

// ---- the digests file ---------------------------------------------------------------------------------------

inline std::string DigestsPath() {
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

inline std::map<std::string, std::string> &Recorded() {
    static std::map<std::string, std::string> m = [] {
        std::map<std::string, std::string> r;
        std::ifstream in(DigestsPath());
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream words(line);
            std::string name, hex;
            if (words >> name >> hex) r[name] = hex;
        }
        return r;
    }();
    return m;
}

inline bool Recording() {
    const char *v = std::getenv("PICTRA_RECORD_DIGESTS");
    return v && *v && std::string(v) != "0";
}

// Compares a family with the file; in recording mode appends what is missing.
inline void Check(const std::string &family, const Family &cases) {
    std::vector<std::string> added;
    int compared = 0, missing = 0;
    for (const Case &c : cases) {
        const std::string name = family + "." + c.name;
        Digest d;
        c.run(d);
        const auto it = Recorded().find(name);
        if (it == Recorded().end()) {
            ++missing;
            if (Recording()) added.push_back(name + " " + d.Hex());
            continue;
        }
        ++compared;
        EXPECT_EQ(d.Hex(), it->second) << name << ": the results of this case changed";
    }
    if (!added.empty()) {
        std::ofstream out(DigestsPath(), std::ios::app);
        for (const std::string &line : added) out << line << "\n";
        ASSERT_TRUE(out.good()) << "cannot append to " << DigestsPath();
        std::printf("%s: %zu digests recorded\n", family.c_str(), added.size());
    }
    if (compared == 0 && !Recording()) GTEST_SKIP() << family << ": no digests recorded yet (" << missing << " cases)";
    if (missing && !Recording()) std::printf("%s: %d cases without a recorded digest\n", family.c_str(), missing);
}

// The families, each checked by its own program; every line of the digest
// file belongs to one of them.
inline const char *const kFamilies[] = {"image", "files", "colour", "point", "geometry",
                                        "filters", "combine", "frequency", "segmentation"};

// Every recorded entry of the family still has its case (a case that
// vanished would leave its results unguarded), and every recorded entry
// belongs to a family that has a program.
inline void CheckEveryRecordedCaseRuns(const std::string &family, const Family &cases) {
    std::map<std::string, bool> known;
    for (const Case &c : cases) known[family + "." + c.name] = true;
    for (const auto &entry : Recorded()) {
        const std::string prefix = entry.first.substr(0, entry.first.find('.'));
        bool listed = false;
        for (const char *f : kFamilies) listed = listed || prefix == f;
        EXPECT_TRUE(listed) << entry.first << " belongs to no family";
        if (prefix == family) {
            EXPECT_TRUE(known.count(entry.first)) << entry.first << " has no case any more";
        }
    }
}

}  // namespace regression

// The two tests of a family's program: its digests, and that none went missing.
#define PICTRA_REGRESSION_TESTS(Name, family, cases)                                           \
    TEST(Regression, Name) { regression::Check(family, cases()); }                             \
    TEST(Regression, Name##EveryRecordedCaseStillRuns) { regression::CheckEveryRecordedCaseRuns(family, cases()); }

#endif
