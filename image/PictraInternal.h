// Helpers shared by the library's own sources; not installed.
#ifndef PICTRA_INTERNAL_H
#define PICTRA_INTERNAL_H

#include "Allocation.h"
#include "Pictra.h"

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

// A zero-filled, locked movable block; null when it cannot be had.
inline unsigned char *AllocBlock(size_t bytes) {
    HGLOBAL h = NewHandle(bytes);
    if (!h) return nullptr;
    return static_cast<unsigned char *>(GlobalLock(h));
}

inline void FreeBlock(void *address) {
    if (!address) return;
    HGLOBAL h = GlobalHandle(address);
    GlobalUnlock(h);
    GlobalFree(h);
}

// Entries an operation reads or writes: biClrUsed, else 2^bits.
inline int64_t PaletteCount(const BITMAPINFOHEADER &h) {
    if (h.biClrUsed) return h.biClrUsed;
    return h.biBitCount < 31 ? (int64_t(1) << h.biBitCount) : 0;
}

// The value fnPIC_GetPixel gives for column x of a row.
inline uint32_t ReadValue(const unsigned char *row, int x, int bits) {
    switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (x & 1) ? (row[x >> 1] & 15u) : (row[x >> 1] >> 4);
    case 8: return row[x];
    default: {
        const unsigned char *p = row + 3 * static_cast<size_t>(x);
        return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    }
    }
}

// Stores a value as fnPIC_SetPixel does: 1 bit set when nonzero, the low
// 4 or 8 bits, the low 24 bits as blue, green, red.
inline void WriteValue(unsigned char *row, int x, int bits, uint32_t value) {
    switch (bits) {
    case 1: {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (x & 7));
        row[x >> 3] = value ? static_cast<unsigned char>(row[x >> 3] | mask)
                            : static_cast<unsigned char>(row[x >> 3] & ~mask);
        break;
    }
    case 4: {
        unsigned char &b = row[x >> 1];
        b = (x & 1) ? static_cast<unsigned char>((b & 0xF0) | (value & 15))
                    : static_cast<unsigned char>((b & 0x0F) | ((value & 15) << 4));
        break;
    }
    case 8: row[x] = static_cast<unsigned char>(value); break;
    default: {
        unsigned char *p = row + 3 * static_cast<size_t>(x);
        p[0] = static_cast<unsigned char>(value);
        p[1] = static_cast<unsigned char>(value >> 8);
        p[2] = static_cast<unsigned char>(value >> 16);
        break;
    }
    }
}

inline int LevelsFor(int bitCount) { return static_cast<int>(IntPower(2, bitCount)); }

}  // namespace pictra

#endif
