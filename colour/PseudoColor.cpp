// False colours for grey palette images: the palette is replaced by a fixed
// colour table of the image's depth.
#include "core/Layout.h"

#include <algorithm>

using namespace pictra;

namespace {

struct Rgb {
    BYTE red, green, blue;
};

const Rgb kTwo[2] = {{47, 223, 239}, {179, 31, 15}};

const Rgb kSixteen[16] = {
    {17, 26, 27},    {30, 52, 35},    {57, 48, 30},    {87, 106, 39},  {55, 77, 79},    {92, 120, 107},
    {129, 131, 86},  {129, 146, 147}, {187, 153, 81},  {185, 175, 154}, {172, 190, 195}, {223, 216, 187},
    {171, 196, 211}, {183, 203, 214}, {192, 210, 218}, {221, 227, 226},
};

// The 256-entry table is 16 runs of 16 shades; run k runs from a darker to a
// lighter shade of row k of the 16-entry table, by straight steps between
// anchors (position in the run, colour). Every run has one component that
// changes by at least one on every step, so all 256 colours differ.
struct Anchor {
    int at;
    Rgb colour;
};
struct Run {
    int anchors;
    Anchor anchor[4];
};

const Run kRuns[16] = {
    {4, {{0, {7, 12, 11}}, {1, {4, 27, 12}}, {2, {2, 22, 33}}, {15, {31, 40, 41}}}},
    {2, {{0, {16, 34, 22}}, {15, {44, 70, 48}}}},
    {2, {{0, {40, 32, 18}}, {15, {74, 64, 42}}}},
    {2, {{0, {40, 83, 32}}, {15, {134, 129, 46}}}},
    {2, {{0, {17, 47, 72}}, {15, {93, 107, 86}}}},
    {2, {{0, {72, 100, 88}}, {15, {112, 140, 126}}}},
    {2, {{0, {108, 112, 66}}, {15, {150, 150, 106}}}},
    {2, {{0, {120, 121, 116}}, {15, {138, 171, 178}}}},
    {2, {{0, {174, 124, 31}}, {15, {200, 182, 131}}}},
    {2, {{0, {168, 158, 136}}, {15, {202, 192, 172}}}},
    {2, {{0, {154, 174, 178}}, {15, {190, 206, 212}}}},
    {2, {{0, {201, 205, 176}}, {15, {245, 227, 198}}}},
    {2, {{0, {165, 189, 214}}, {15, {179, 205, 222}}}},
    {2, {{0, {172, 192, 204}}, {15, {194, 214, 224}}}},
    {2, {{0, {180, 198, 206}}, {15, {206, 222, 232}}}},
    {3, {{0, {190, 205, 200}}, {14, {255, 251, 243}}, {15, {255, 251, 255}}}},
};

// a + (b - a) * t / n, rounded to nearest, in integers.
inline BYTE Between(int a, int b, int t, int n) { return static_cast<BYTE>((a * (n - t) + b * t + n / 2) / n); }

struct Table256 {
    Rgb entry[256];
    Table256() {
        for (int k = 0; k < 16; ++k) {
            const Run &run = kRuns[k];
            for (int s = 0; s + 1 < run.anchors; ++s) {
                const Anchor &a = run.anchor[s], &b = run.anchor[s + 1];
                const int n = b.at - a.at;
                for (int t = 0; t <= n; ++t)
                    entry[16 * k + a.at + t] = Rgb{Between(a.colour.red, b.colour.red, t, n),
                                                   Between(a.colour.green, b.colour.green, t, n),
                                                   Between(a.colour.blue, b.colour.blue, t, n)};
            }
        }
    }
};

const Rgb *TableFor(int bits) {
    static const Table256 table;
    if (bits == 1) return kTwo;
    if (bits == 4) return kSixteen;
    return table.entry;
}

}  // namespace

int CPictra::fnPIC_PseudoColor() {
    if (!m_pBIH) return 1;
    const int bits = m_pBIH->biBitCount;
    if (bits != 1 && bits != 4 && bits != 8) return 1;
    if (!fnPIC_IsGray()) return 2;
    const Rgb *table = TableFor(bits);
    // A palette shorter than the table receives only the entries it holds.
    const int64_t n = std::min<int64_t>(int64_t(1) << bits, PaletteCount(*m_pBIH));
    for (int64_t i = 0; i < n; ++i) {
        m_pPalette[i].rgbRed = table[i].red;
        m_pPalette[i].rgbGreen = table[i].green;
        m_pPalette[i].rgbBlue = table[i].blue;
    }
    return 0;
}
