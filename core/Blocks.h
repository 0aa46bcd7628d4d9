// Memory: image blocks, the scoped owners that free them, scratch arrays
// that report a failed allocation instead of throwing, and where scratch
// rows sit beside image rows.
#ifndef PICTRA_CORE_BLOCKS_H
#define PICTRA_CORE_BLOCKS_H

#include "core/Allocation.h"
#include "core/Layout.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace pictra {

// ---- image blocks ----------------------------------------------------------------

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

// Frees a block that was not handed to an image.
struct BlockGuard {
    unsigned char *p = nullptr;
    BlockGuard() = default;
    explicit BlockGuard(unsigned char *block) : p(block) {}
    BlockGuard(const BlockGuard &) = delete;
    BlockGuard &operator=(const BlockGuard &) = delete;
    ~BlockGuard() { FreeBlock(p); }
    unsigned char *release() {
        unsigned char *r = p;
        p = nullptr;
        return r;
    }
};

// Gives dst the block of src, a packed copy made by the assignment, exactly
// as `dst = src` would, but without copying it once more; src gets dst's old
// block and frees it when it goes.
inline void AdoptBlock(CPictra &dst, CPictra &src) {
    PictraSwapImages(dst, src);
    src.m_strFileName = dst.m_strFileName;
}

// True when the block is laid out as the assignment lays out a copy: the
// header, right after it the palette (biClrUsed entries, else one per level),
// then the rows. Writing such an image in place leaves exactly what building
// the result in a copy and assigning it would leave.
inline bool IsPacked(const CPictra &img) {
    if (!img.m_pDIB || !img.m_pBIH || !img.m_pBits) return false;
    const unsigned char *block = img.m_pDIB;
    if (reinterpret_cast<const unsigned char *>(img.m_pBIH) != block ||
        reinterpret_cast<const unsigned char *>(img.m_pBI) != block)
        return false;
    const bool palette = img.m_nLevels <= 256 && img.m_pPalette;
    const int64_t n = img.m_pBIH->biClrUsed ? int64_t(img.m_pBIH->biClrUsed) : int64_t(img.m_nLevels);
    if (palette && reinterpret_cast<const unsigned char *>(img.m_pPalette) != block + 40) return false;
    return img.m_pBits == block + 40 + (palette ? 4 * n : 0);
}

// ---- scratch ---------------------------------------------------------------------

// count elements (at least one), left as new[] leaves them; null when the
// count is negative, too large or the memory cannot be had.
template <class T>
std::unique_ptr<T[]> Scratch(int64_t count) {
    return NewArray<T>(count);
}

// The same, every element set to value.
template <class T>
std::unique_ptr<T[]> Scratch(int64_t count, T value) {
    std::unique_ptr<T[]> p = Scratch<T>(count);
    if (p)
        for (int64_t i = 0, n = count ? count : 1; i < n; ++i) p[i] = value;
    return p;
}

// Scratch rows beside image rows. Loads and stores whose addresses agree in
// their low 12 bits look alike to the processor until the full address is
// known (4K aliasing), and image rows of 4096-byte multiples all agree; so
// the scratch rows of a loop are placed at chosen distances from the image
// rows modulo 4096, far from the streams they are stored from or loaded
// into. RowPitch keeps rows of one ring 64 bytes apart in those bits.
inline size_t RowPitch(size_t n) { return (n + 4095) / 4096 * 4096 + 64; }

// The first address at or after p whose distance past ref, modulo 4096, is
// gap; p must have 4095 spare bytes.
inline unsigned char *Beside(unsigned char *p, const void *ref, size_t gap) {
    const size_t want = (reinterpret_cast<uintptr_t>(ref) + gap) % 4096;
    const size_t have = reinterpret_cast<uintptr_t>(p) % 4096;
    return p + (want + 4096 - have) % 4096;
}

}  // namespace pictra

#endif
