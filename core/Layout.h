// The sizes of an image's block: rows, palette, levels and the limits every
// part of the library checks against. Private to the library.
#ifndef PICTRA_CORE_LAYOUT_H
#define PICTRA_CORE_LAYOUT_H

#include "image/Pictra.h"

#include <cmath>
#include <cstdint>

namespace pictra {

// base^exponent by repeated squaring in 32-bit ints, handed back as a double
// that callers truncate (2^bit count throughout the library).
inline double IntPower(int base, int exponent) {
    int32_t result = 1;
    uint32_t b = static_cast<uint32_t>(base);
    uint32_t r = 1;
    while (exponent > 0) {
        if (exponent & 1) r *= b;
        b *= b;
        exponent >>= 1;
    }
    result = static_cast<int32_t>(r);
    return static_cast<double>(result);
}

// ceil(x) when x - floor(x) > 0.5, else floor(x): halves go down.
inline int RoundHalfDown(double x) {
    double f = std::floor(x);
    return static_cast<int>((x - f > 0.5) ? std::ceil(x) : f);
}

// Bytes of one stored row, in 64 bits so that hostile sizes cannot overflow.
inline int64_t AlignedWidth64(int64_t width, int64_t bitCount) {
    int64_t bits = width * bitCount;
    int64_t q = bits / 32;
    if (bits % 32) ++q;
    return q * 4;
}

// The largest block an image may have: sizes must fit the header's fields
// and the library's int results.
constexpr int64_t kMaxImageBytes = 0x7FFFFFFFLL - 40 - 1024;

// Entries an operation reads or writes: biClrUsed, else 2^bits.
inline int64_t PaletteCount(const BITMAPINFOHEADER &h) {
    if (h.biClrUsed) return h.biClrUsed;
    return h.biBitCount < 31 ? (int64_t(1) << h.biBitCount) : 0;
}

inline int LevelsFor(int bitCount) { return static_cast<int>(IntPower(2, bitCount)); }

// The depths whose pixels the accessors and most operations read and write.
inline bool IsPixelDepth(int bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

}  // namespace pictra

#endif
