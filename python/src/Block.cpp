/*
 * Allocates and frees blocks as locked movable global memory, and moves an image between such
 * blocks around an operation. The ViewKeeper constructor puts the image on a copy and marks the
 * views' block detached; the destructor either brings the result back into that block or leaves it
 * to its BlockOwner, which then frees it on destruction. Layouts hold offsets from the block's
 * start, so one taken from one block can be placed on another.
 */
#include "Block.h"

#include <cstring>
#include <new>

namespace pictra_py {

unsigned char *AllocLikeLibrary(size_t bytes) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!h) return nullptr;
    return static_cast<unsigned char *>(GlobalLock(h));
}

void FreeLikeLibrary(unsigned char *block) {
    if (!block) return;
    HGLOBAL h = GlobalHandle(block);
    GlobalUnlock(h);
    GlobalFree(h);
}

size_t BlockSize(const unsigned char *block) {
    HGLOBAL h = GlobalHandle(block);
    return h ? GlobalSize(h) : 0;
}

BlockOwner::~BlockOwner() {
    if (detached.load()) FreeLikeLibrary(block);
}

ViewKeeper::Layout ViewKeeper::LayoutOf(const CPictra &pic, const unsigned char *block) {
    Layout l;
    l.size = BlockSize(block);
    auto at = [block](const void *p) { return static_cast<const unsigned char *>(p) - block; };
    l.bih = at(pic.m_pBIH);
    l.bi = at(pic.m_pBI);
    l.palette = pic.m_pPalette ? at(pic.m_pPalette) : -1;
    l.bits = at(pic.m_pBits);
    return l;
}

void ViewKeeper::Place(CPictra &pic, unsigned char *block, const Layout &l) {
    pic.m_pDIB = block;
    pic.m_pBIH = reinterpret_cast<BITMAPINFOHEADER *>(block + l.bih);
    pic.m_pBI = reinterpret_cast<BITMAPINFO *>(block + l.bi);
    pic.m_pPalette = l.palette < 0 ? nullptr : reinterpret_cast<RGBQUAD *>(block + l.palette);
    pic.m_pBits = block + l.bits;
}

ViewKeeper::ViewKeeper(Image &img) : m_img(img) {
    std::shared_ptr<BlockOwner> owner = img.views.lock();
    if (!owner || owner->block != img.pic.m_pDIB || !img.pic.m_pDIB) return;
    m_layout = LayoutOf(img.pic, owner->block);
    unsigned char *copy = AllocLikeLibrary(m_layout.size);
    // Thrown before the image or the owner has been touched, so a failed copy leaves both as they
    // were.
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, owner->block, m_layout.size);
    Place(img.pic, copy, m_layout);
    owner->detached = true;
    m_owner = std::move(owner);
}

ViewKeeper::~ViewKeeper() {
    if (!m_owner) return;
    CPictra &pic = m_img.pic;
    unsigned char *now = pic.m_pDIB;
    if (now && pic.m_pBIH && pic.m_pBits) {
        const Layout l = LayoutOf(pic, now);
        // Equal size alone is not enough: the views hold fixed addresses, so palette and rows must
        // lie at the same offsets too.
        if (l.size == m_layout.size && l.bih == m_layout.bih && l.bi == m_layout.bi && l.palette == m_layout.palette &&
            l.bits == m_layout.bits) {
            std::memcpy(m_owner->block, now, l.size);
            Place(pic, m_owner->block, l);
            FreeLikeLibrary(now);
            m_owner->detached = false;
            return;
        }
    }
    // The views keep their block as a snapshot; new views see the new block.
    m_img.views.reset();
}

}  // namespace pictra_py
