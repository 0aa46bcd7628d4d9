// Helpers shared by the geometric operations: rounding, size limits and the
// result image. Rows are read and written with core/Rows.h.
#ifndef PICTRA_GEOMETRY_HELPERS_H
#define PICTRA_GEOMETRY_HELPERS_H

#include "core/Blocks.h"
#include "core/Rows.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace pictra {

// The halves-down rounding as a double, so that huge or negative values can
// be range-tested before they become ints.
inline double RoundHalfDownD(double x) {
    double f;
    if (x > -4.0e15 && x < 4.0e15) {
        // floor through an integer: exact in this range and much quicker
        // than the library call in the per-pixel loops.
        f = static_cast<double>(static_cast<int64_t>(x));
        if (f > x) f -= 1.0;
    } else {
        f = std::floor(x);  // NaN and values already whole
    }
    // x - f > 0.5 means x is not whole, so its ceiling is f + 1.
    return (x - f > 0.5) ? f + 1.0 : f;
}

// True when an image of this size and depth fits the header's 32-bit fields
// and the library's size limit.
inline bool ImageSizeFits(int64_t width, int64_t height, int bits) {
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return false;
    return AlignedWidth64(width, bits) * height <= kMaxImageBytes;
}

// The palette for a result image of the source's depth: every level gets an
// entry; entries a short source palette lacks are black. None for 24 bits.
// Held in place, so that it needs no memory of its own.
struct ResultEntries {
    RGBQUAD entries[256];
    bool present = false;
};

inline ResultEntries ResultPalette(const CPictra &src) {
    ResultEntries p{};
    const int bits = src.m_pBIH->biBitCount;
    if (bits > 8 || !src.m_pPalette) return p;
    const int64_t levels = int64_t(1) << bits;
    int64_t n = PaletteCount(*src.m_pBIH);
    if (n > levels) n = levels;
    std::memcpy(p.entries, src.m_pPalette, 4 * static_cast<size_t>(n));
    p.present = true;
    return p;
}

inline const RGBQUAD *PaletteOrNull(const ResultEntries &p) { return p.present ? p.entries : nullptr; }

// Moves a finished result into target under target's file name. A result
// made by the constructor is laid out exactly as the assignment lays out its
// copy, so its block is handed over instead of copied. False when a copy was
// needed and its block could not be had; target is then exactly as it was.
inline bool ReplaceImage(CPictra &target, CPictra &result) {
    result.m_strFileName = target.m_strFileName;
    if (IsPacked(result)) {
        AdoptBlock(target, result);
        return true;
    }
    const unsigned char *old = target.m_pDIB;
    target = result;
    return target.m_pDIB != old;
}

}  // namespace pictra

#endif
