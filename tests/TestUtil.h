// Small helpers shared by the test programs.
#ifndef PICTRA_TEST_UTIL_H
#define PICTRA_TEST_UTIL_H

#include "Pictra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#if defined(_WIN32)
#include <filesystem>
#else
#include <sys/wait.h>
#endif

namespace testutil {

// An image of the given size and depth whose pixels come from fn(x, y).
template <class Fn>
CPictra Make(int width, int height, int bits, Fn fn, const RGBQUAD *palette = nullptr) {
    CPictra img(nullptr, palette, width, height, bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) img.fnPIC_SetPixel(x, y, fn(x, y));
    return img;
}

// Pseudo-random pixels, the same for a given seed.
inline CPictra Random(int width, int height, int bits, unsigned seed = 1) {
    std::mt19937 rng(seed);
    const unsigned mask = bits == 24 ? 0xFFFFFFu : ((1u << bits) - 1u);
    return Make(width, height, bits, [&](int, int) { return static_cast<unsigned>(rng()) & mask; });
}

// A grey-ramp palette for 1, 4 or 8 bits (black and white for 1 bit).
inline std::vector<RGBQUAD> GreyRamp(int bits) {
    int n = 1 << bits;
    std::vector<RGBQUAD> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        BYTE v = static_cast<BYTE>(i * 255 / (n - 1));
        p[static_cast<size_t>(i)] = RGBQUAD{v, v, v, 0};
    }
    return p;
}

// Every pixel value, top row first.
inline std::vector<unsigned> Pixels(CPictra &img) {
    std::vector<unsigned> v;
    for (int y = 0; y < img.fnPIC_GetRows(); ++y)
        for (int x = 0; x < img.fnPIC_GetColumns(); ++x) v.push_back(img.fnPIC_GetPixel(x, y));
    return v;
}

// The whole DIB as bytes: header, palette, rows.
inline std::vector<unsigned char> Dib(CPictra &img) {
    if (!img.m_pBIH) return {};
    const int ps = img.fnPIC_GetPaletteSize() > 0 ? img.fnPIC_GetPaletteSize() : 0;
    const size_t bits = img.m_pBIH->biSizeImage;
    std::vector<unsigned char> out(40 + static_cast<size_t>(ps) + bits);
    std::memcpy(out.data(), img.m_pBIH, 40);
    if (ps) std::memcpy(out.data() + 40, img.m_pPalette, static_cast<size_t>(ps));
    if (bits) std::memcpy(out.data() + 40 + ps, img.m_pBits, bits);
    return out;
}

// The whole public state of an image, for the checks that a refusal changes
// nothing: the block and its bytes, the pointers into it, the level count,
// the aligned width and the file name. Taking it first sets m_nAlignedWidth
// to a value no refresh gives, so that a refusal that refreshes it shows.
struct Snapshot {
    static constexpr int kStaleWidth = -7;
    std::vector<unsigned char> dib;
    const void *pointers[5];
    int levels, aligned;
    std::string name;
    explicit Snapshot(CPictra &img) {
        img.m_nAlignedWidth = kStaleWidth;
        dib = Dib(img);
        Pointers(img, pointers);
        levels = img.m_nLevels;
        aligned = img.m_nAlignedWidth;
        name = img.m_strFileName.c_str();
    }
    ::testing::AssertionResult Same(CPictra &img) const {
        const void *now[5];
        Pointers(img, now);
        if (Dib(img) != dib) return ::testing::AssertionFailure() << "image changed";
        if (!std::equal(now, now + 5, pointers)) return ::testing::AssertionFailure() << "block or pointers changed";
        if (img.m_nLevels != levels) return ::testing::AssertionFailure() << "m_nLevels now " << img.m_nLevels;
        if (img.m_nAlignedWidth != aligned) return ::testing::AssertionFailure() << "m_nAlignedWidth now " << img.m_nAlignedWidth;
        if (name != img.m_strFileName.c_str()) return ::testing::AssertionFailure() << "name now " << img.m_strFileName.c_str();
        return ::testing::AssertionSuccess();
    }

private:
    static void Pointers(const CPictra &img, const void *out[5]) {
        out[0] = img.m_pDIB, out[1] = img.m_pBIH, out[2] = img.m_pBI, out[3] = img.m_pPalette, out[4] = img.m_pBits;
    }
};

inline std::vector<unsigned char> ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string &path, const std::vector<unsigned char> &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A fresh folder under the system's temporary folder, removed at the end.
#if defined(_WIN32)
class TempDir {
public:
    TempDir() {
        // The system's temporary folder, with forward slashes as the tests join names.
        std::error_code e;
        const std::filesystem::path base = std::filesystem::temp_directory_path(e);
        std::random_device seed;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const std::filesystem::path p = base / ("pictra-test-" + std::to_string(seed()));
            if (std::filesystem::create_directory(p, e)) m_path = p.generic_string();
        }
    }
    ~TempDir() {
        std::error_code e;
        std::filesystem::remove_all(m_path, e);
    }
#else
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/pictra-test-XXXXXX";
        char *d = mkdtemp(tmpl);
        m_path = d ? d : "/tmp";
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + m_path + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
#endif
    std::string operator/(const std::string &name) const { return m_path + "/" + name; }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

#ifdef PICTRA_EXE
struct CliResult {
    int status;
    std::string out;
    std::string err;
};

// Runs the pictra command with a shell-quoted argument string; stdin from
// input_file when given.
// shell_prefix runs first in the same shell, e.g. "ulimit -f 16; ".
inline CliResult RunCli(const std::string &args, const std::string &input_file = "", const std::string &shell_prefix = "") {
    TempDir t;
    std::string cmd = shell_prefix + "'" + PICTRA_EXE + "' " + args + " >'" + (t / "out") + "' 2>'" + (t / "err") + "'";
    if (!input_file.empty()) cmd += " <'" + input_file + "'";
    int raw = std::system(cmd.c_str());
    CliResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    auto o = ReadFile(t / "out"), e = ReadFile(t / "err");
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}
#endif

}  // namespace testutil

#endif
