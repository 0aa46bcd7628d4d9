// The window ranks of the filter catalogue: the 3 x 3 and 5 x 5 medians and
// the 3 x 3 local maximum of 8-bit images.
//
// Every window is ranked from its columns sorted first: the sorted columns
// of a row serve all the windows that overlap them, side windows each. For
// the 3 x 3 median, the median of three sorted columns is the median of the
// three: the largest of their smallest values, the median of their middle
// values and the smallest of their largest values; the local maximum is the
// largest of their largest values. For the 5 x 5 median the 25 values of
// five sorted columns go through a comparator network that leads to the
// 13th smallest alone (core/VectorRanks.cpp).
#include "core/Blocks.h"
#include "core/Parallel.h"
#include "core/Rows.h"
#include "core/Vector.h"
#include "filters/FilterSupport.h"

#include <algorithm>
#include <cstring>

using namespace pictra;

namespace {

// The local maximum keeps a pixel only where it is the largest of its window
// and above this.
constexpr int kLocalMaximumFloor = 20;

// The interior rows [h, height - h) in stripes; each reads the rows within h
// of its own through `from`, the rows next to a boundary from copies.
struct RankStripes {
    int count = 1;
    SharedRows shared;
    bool Make(CPictra &img, int h, int64_t workPerRow) {
        const int height = img.m_pBIH->biHeight;
        const int64_t stride = int64_t(RowStride(img));
        count = StripesFor(height - 2 * h, workPerRow);
        return shared.Make(
            height, count, h, h, size_t(img.m_pBIH->biWidth), img.m_pBits, stride, [&](int s) { return h + StripeBegin(height - 2 * h, count, s); });
    }
    // body(s, first, last) over interior rows [first, last).
    template <class Body>
    void Run(int height, int h, Body body) const {
        ForStripes(count, [&](int s) {
            body(s, h + StripeBegin(height - 2 * h, count, s), h + StripeBegin(height - 2 * h, count, s + 1));
        });
    }
};

// Medians read nothing but the sorted columns: the columns of the next
// side / 2 rows are sorted before a result row lands in the image, so that
// no sort still to come reads a row already changed.
bool MedianRows(CPictra &img, int side) {
    const int64_t stride = int64_t(RowStride(img));
    const int width = img.m_pBIH->biWidth, height = img.m_pBIH->biHeight;
    const int h = side / 2, sets = h + 1;
    const int64_t pitch = int64_t(RowPitch(size_t(width)));
    RankStripes stripes;
    if (!stripes.Make(img, h, int64_t(width) * side * side)) return false;
    const int64_t each = pitch * side * sets + 4096;
    auto scratch = Scratch<unsigned char>(each * stripes.count);
    if (!scratch) return false;
    unsigned char *bits = img.m_pBits;
    const SharedRows &from = stripes.shared;
    stripes.Run(height, h, [&](int s, int first, int last) {
        unsigned char *const planes = Beside(scratch.get() + each * s, img.m_pBits, 2048);
        auto set = [&](int r) { return planes + int64_t(r % sets) * side * pitch; };
        const unsigned char *rows[5];
        auto sort = [&](int r) {
            for (int k = 0; k < side; ++k) rows[k] = from.Row(r - h + k);
            SortColumns(rows, side, set(r), pitch, width);
        };
        for (int r = first; r < std::min(first + h, last); ++r) sort(r);
        for (int r = first; r < last; ++r) {
            if (r + h < last) sort(r + h);
            MedianWindows(set(r), side, pitch, width, bits + r * stride + h);
        }
    });
    return true;
}

}  // namespace

namespace pictra {

// Every window is read from the image as it was before the call. An output
// row waits in a ring of side / 2 + 1 rows until the last window that reads
// its source row is done, then goes into place; the block stays.
bool RankWindows(CPictra &img, RankKind kind) {
    const int side = SideOf(kind);
    const int64_t stride = int64_t(RowStride(img));
    const int width = img.m_pBIH->biWidth, height = img.m_pBIH->biHeight;
    const int h = side / 2, pending = h + 1;
    if (width <= 2 * h || height <= 2 * h) return true;
    if (kind != RankKind::LocalMaximum) return MedianRows(img, side);
    const int n = width - 2 * h;  // interior pixels of a row
    const int64_t pitch = int64_t(RowPitch(size_t(width)));
    RankStripes stripes;
    if (!stripes.Make(img, h, int64_t(width) * side * 2)) return false;
    const int64_t each = pitch * (side + pending) + 2 * 4096;
    auto scratch = Scratch<unsigned char>(each * stripes.count);
    if (!scratch) return false;

    unsigned char *bits = img.m_pBits;
    const SharedRows &from = stripes.shared;
    stripes.Run(height, h, [&](int s, int first, int last) {
        unsigned char *const planes = Beside(scratch.get() + each * s, img.m_pBits, 1024);
        unsigned char *const ring = Beside(planes + pitch * side, img.m_pBits, 2560);
        auto slot = [&](int r) { return ring + int64_t((r - h) % pending) * pitch; };
        auto put = [&](int r) { std::memcpy(bits + r * stride + h, slot(r), static_cast<size_t>(n)); };
        const unsigned char *rows[5];
        for (int r = first; r < last; ++r) {
            for (int k = 0; k < side; ++k) rows[k] = from.Row(r - h + k);
            LocalMaxima(rows, width, static_cast<unsigned char>(kLocalMaximumFloor), planes, slot(r));
            if (r - h >= first) put(r - h);
        }
        for (int r = std::max(first, last - h); r < last; ++r) put(r);
    });
    return true;
}

}  // namespace pictra
