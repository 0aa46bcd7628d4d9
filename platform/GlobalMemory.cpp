// Movable memory blocks. A block never moves here, so "movable" only means
// that callers go through handles; the handle is a small header in front of
// the bytes, which lets GlobalHandle find it again from the address. On
// Windows the handles are the system's own (GlobalAlloc in kernel32).
#include "platform/PictraPlatform.h"

#if !defined(_WIN32)

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

struct PictraGlobalBlock {
    size_t size;
    unsigned locks;
    uint32_t magic;
    // Keeps the data that follows aligned for any type.
    alignas(std::max_align_t) unsigned char data[1];
};

namespace {
// Large blocks (whole pictures) may be backed by 2 MB pages where the system
// allows it on request: their first touch then costs a few hundred page
// faults instead of thousands. Only a hint; the memory is the same.
void PreferLargePages(void *p, size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr size_t kLarge = size_t(2) << 20;
    if (bytes < 4 * kLarge) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kLarge - 1) & ~uintptr_t(kLarge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~uintptr_t(kLarge - 1);
    if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

constexpr uint32_t kMagic = 0x50474D42u;  // "BMGP"
constexpr size_t kDataOffset = offsetof(PictraGlobalBlock, data);

PictraGlobalBlock *Checked(HGLOBAL h) {
    return (h && h->magic == kMagic) ? h : nullptr;
}
}  // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    if (static_cast<uint64_t>(bytes) > (uint64_t{1} << 40)) return nullptr;  // nothing sane asks for a terabyte
    size_t total = kDataOffset + (bytes ? bytes : 1);
    void *p = (flags & GMEM_ZEROINIT) ? std::calloc(1, total) : std::malloc(total);
    if (!p) return nullptr;
    PreferLargePages(p, total);
    auto *b = static_cast<PictraGlobalBlock *>(p);
    b->size = bytes;
    b->locks = 0;
    b->magic = kMagic;
    return b;
}

void *GlobalLock(HGLOBAL h) {
    PictraGlobalBlock *b = Checked(h);
    if (!b) return nullptr;
    ++b->locks;
    return b->data;
}

BOOL GlobalUnlock(HGLOBAL h) {
    PictraGlobalBlock *b = Checked(h);
    if (!b || b->locks == 0) return FALSE;
    --b->locks;
    return b->locks != 0;
}

HGLOBAL GlobalHandle(const void *address) {
    if (!address) return nullptr;
    auto *b = reinterpret_cast<PictraGlobalBlock *>(
        const_cast<unsigned char *>(static_cast<const unsigned char *>(address)) - kDataOffset);
    return Checked(b);
}

HGLOBAL GlobalFree(HGLOBAL h) {
    PictraGlobalBlock *b = Checked(h);
    if (!b) return h;  // not ours: report failure by handing it back
    b->magic = 0;
    std::free(b);
    return nullptr;
}

size_t GlobalSize(HGLOBAL h) {
    PictraGlobalBlock *b = Checked(h);
    return b ? b->size : 0;
}

#endif
