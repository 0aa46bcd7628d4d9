// One Python image and the blocks its NumPy views point into.
//
// A view points straight into the image's DIB block. The library replaces
// that block whenever an operation builds its result in a new one (filters,
// rotation, depth changes, loads...), and frees the old one. So that no view
// ever points into freed memory, the block a view points into is owned by a
// BlockOwner the views share; while such views live, an operation first
// hands the image a copy of the block and keeps the views' block aside.
// Afterwards, when the image's new block has the same size and layout, its
// bytes are copied back into the views' block and the image uses that block
// again, so the views go on showing the image. Otherwise the views keep the
// old block to themselves: a snapshot of the pixels as they were before that
// operation, freed with the last of them.
#ifndef PICTRA_PY_BLOCK_H
#define PICTRA_PY_BLOCK_H

#include "Pictra.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace pictra_py {

// A block obtained the way the library obtains its own (locked movable
// memory), so the library can free it; null when it cannot be had.
unsigned char *AllocLikeLibrary(size_t bytes);
void FreeLikeLibrary(unsigned char *block);
// The size of the library block starting at `block`; 0 when it is not one.
size_t BlockSize(const unsigned char *block);

struct BlockOwner {
    explicit BlockOwner(unsigned char *b) : block(b) {}
    ~BlockOwner();
    BlockOwner(const BlockOwner &) = delete;
    BlockOwner &operator=(const BlockOwner &) = delete;
    unsigned char *block;
    // True while no image uses the block: the owner frees it.
    std::atomic<bool> detached{false};
};

struct Image {
    CPictra pic;
    // One operation at a time: even the library's pixel readers write the
    // object.
    std::mutex mutex;
    // The owner of the views of the current block, if any view lives.
    std::weak_ptr<BlockOwner> views;
};

// Held around an operation that may replace the image's block (the image's
// mutex already held). Does nothing when no view of the block lives.
class ViewKeeper {
public:
    explicit ViewKeeper(Image &img);  // throws std::bad_alloc
    ~ViewKeeper();
    ViewKeeper(const ViewKeeper &) = delete;
    ViewKeeper &operator=(const ViewKeeper &) = delete;

private:
    struct Layout {
        size_t size = 0;
        std::ptrdiff_t bih = 0, bi = 0, palette = -1, bits = 0;
    };
    static Layout LayoutOf(const CPictra &pic, const unsigned char *block);
    static void Place(CPictra &pic, unsigned char *block, const Layout &l);
    Image &m_img;
    std::shared_ptr<BlockOwner> m_owner;
    Layout m_layout;
};

}  // namespace pictra_py

#endif
