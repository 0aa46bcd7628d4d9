// Six fixed 3 x 3 clean-ups of binary images: filling gaps, removing spurs
// and filling the inner corner of four kinds of L. Pixels of value 1 are
// the set pixels. Each chosen pass reads the result of the one before; the
// first and last rows and columns never change.
#include "core/Blocks.h"
#include "core/Rows.h"

#include <array>
#include <optional>

using namespace pictra;

namespace {

// The neighbourhood, row by row from the top left: 0 NW, 1 N, 2 NE, 3 W,
// 4 C, 5 E, 6 SW, 7 S, 8 SE.
struct Hood {
    bool nw, n, ne, w, c, e, sw, s, se;
};

bool FillGaps(const Hood &h) {
    if (h.c) return true;
    return (h.n && h.s && (h.w || h.e)) || (h.w && h.e && (h.n || h.s));
}

bool RemoveSpurs(const Hood &h) {
    if (!h.c) return false;
    return ((h.nw || h.n || h.w) && (h.e || h.s || h.se)) || ((h.n || h.ne || h.e) && (h.w || h.sw || h.s));
}

bool FillLowerLeft(const Hood &h) {
    return (h.w && h.sw && h.s && !h.nw && !h.n && !h.ne && !h.e && !h.se) || h.c;
}

bool FillLowerRight(const Hood &h) {
    return (h.e && h.s && h.se && !h.nw && !h.n && !h.ne && !h.w && !h.sw) || h.c;
}

bool FillUpperLeft(const Hood &h) {
    return (h.nw && h.n && h.w && !h.ne && !h.e && !h.sw && !h.s && !h.se) || h.c;
}

bool FillUpperRight(const Hood &h) {
    return (h.n && h.ne && h.e && !h.nw && !h.w && !h.sw && !h.s && !h.se) || h.c;
}

// The loop keeps the neighbourhood as three columns of three bits (top,
// middle, bottom), left column lowest, so that a step right is a shift.
using Table = std::array<unsigned char, 512>;

Table MakeTable(bool (*rule)(const Hood &)) {
    Table t{};
    for (unsigned i = 0; i < 512; ++i) {
        auto at = [i](int row, int col) { return ((i >> (3 * col + row)) & 1u) != 0; };
        const Hood h{at(0, 0), at(0, 1), at(0, 2), at(1, 0), at(1, 1), at(1, 2), at(2, 0), at(2, 1), at(2, 2)};
        t[i] = rule(h) ? 1 : 0;
    }
    return t;
}

// One pass from src into every pixel of dst (same size, both 1 bit).
void Pass(CPictra &src, CPictra &dst, const Table &table) {
    const int width = src.m_pBIH->biWidth, height = src.m_pBIH->biHeight;
    for (int y = 0; y < height; ++y) {
        const unsigned char *mid = PictureRow(src, y);
        unsigned char *out = PictureRow(dst, y);
        if (y == 0 || y == height - 1 || width < 3) {
            for (int x = 0; x < width; ++x) WriteValue(out, x, 1, ReadValue(mid, x, 1));
            continue;
        }
        const unsigned char *up = PictureRow(src, y - 1), *down = PictureRow(src, y + 1);
        auto column = [&](int x) {
            return ReadValue(up, x, 1) | (ReadValue(mid, x, 1) << 1) | (ReadValue(down, x, 1) << 2);
        };
        WriteValue(out, 0, 1, ReadValue(mid, 0, 1));
        unsigned window = column(0) | (column(1) << 3);
        for (int x = 1; x < width - 1; ++x) {
            window |= column(x + 1) << 6;
            WriteValue(out, x, 1, table[window]);
            window >>= 3;
        }
        WriteValue(out, width - 1, 1, ReadValue(mid, width - 1, 1));
    }
    RefreshAlignedWidth(src);
    RefreshAlignedWidth(dst);
}

}  // namespace

int CPictra::fnPIC_BinarySmoothing(CualesSuavizadoBinario which) {
    if (!m_pBIH || m_pBIH->biBitCount != 1) return 1;
    static const Table tables[6] = {MakeTable(FillGaps),      MakeTable(RemoveSpurs),   MakeTable(FillLowerLeft),
                                    MakeTable(FillLowerRight), MakeTable(FillUpperLeft), MakeTable(FillUpperRight)};
    const int flags[6] = {which.bFillGaps,           which.bRemoveSpurs,         which.bFillLowerLeftCorner,
                          which.bFillLowerRightCorner, which.bFillUpperLeftCorner, which.bFillUpperRightCorner};
    int passes = 0;
    for (int f : flags) passes += f != 0;
    if (!passes) return 0;

    // Each pass writes every pixel of the other copy; both are packed copies
    // of the image, so either can become the image.
    CPictra first(*this);
    if (!first.m_pDIB) return 1;
    std::optional<CPictra> second;
    if (passes > 1) {
        second.emplace(*this);
        if (!second->m_pDIB) return 1;
    }
    CPictra *src = this, *dst = &first, *spare = second ? &*second : nullptr;
    for (int i = 0; i < 6; ++i) {
        if (!flags[i]) continue;
        Pass(*src, *dst, tables[i]);
        CPictra *done = dst;
        dst = src == this ? spare : src;
        src = done;
    }
    AdoptBlock(*this, *src);
    return 0;
}
