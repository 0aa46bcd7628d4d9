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
#include "core/Rows.h"
#include "core/vector/Ranks.h"
#include "filters/FilterSupport.h"
#include "filters/RowEngine.h"

#include <algorithm>

using namespace pictra;

namespace {

// The local maximum keeps a pixel only where it is the largest of its window
// and above this.
constexpr int kLocalMaximumFloor = 20;

// The interior rows [h, height - h), each reading the rows within h of its
// own, written back into the image.
bool MakeStripes(rows::StripePlan &stripes, const CPictra &img, int h, int64_t workPerRow) {
    const int64_t height = img.m_pBIH->biHeight;
    const rows::Source source{img.m_pBits, int64_t(RowStride(img)), height, size_t(img.m_pBIH->biWidth)};
    return stripes.Make(source, h, height - h, h, h, true, workPerRow);
}

// Medians read nothing but the sorted columns: the columns of the next
// side / 2 rows are sorted before a result row lands in the image, so that
// no sort still to come reads a row already changed.
bool MedianRows(CPictra &img, int side) {
    const int64_t stride = int64_t(RowStride(img));
    const int width = img.m_pBIH->biWidth;
    const int h = side / 2, sets = h + 1;
    rows::StripePlan stripes;
    if (!MakeStripes(stripes, img, h, int64_t(width) * side * side)) return false;
    rows::Arena arena;
    const int planes = arena.Add(int64_t(side) * sets, size_t(width), 2048);
    if (!arena.Make(stripes.count, img.m_pBits)) return false;
    const size_t pitch = arena.Pitch(planes);
    unsigned char *bits = img.m_pBits;
    stripes.Run([&](int s, int64_t first, int64_t last) {
        rows::Ahead sorted(arena.At(s, planes), pitch * side, sets, first);
        const unsigned char *rows[5];
        auto sort = [&](int64_t r, unsigned char *set) {
            for (int k = 0; k < side; ++k) rows[k] = stripes.Row(r - h + k);
            SortColumns(rows, side, set, int64_t(pitch), width);
        };
        for (int64_t r = first; r < last; ++r) {
            sorted.Reach(std::min(r + h, last - 1), sort);
            MedianWindows(sorted.Slot(r), side, int64_t(pitch), width, bits + r * stride + h);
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
    const int h = side / 2;
    if (width <= 2 * h || height <= 2 * h) return true;
    if (kind != RankKind::LocalMaximum) return MedianRows(img, side);
    const int n = width - 2 * h;  // interior pixels of a row
    rows::StripePlan stripes;
    if (!MakeStripes(stripes, img, h, int64_t(width) * side * 2)) return false;
    rows::Arena arena;
    const int planes = arena.Add(side, size_t(width), 1024);
    const rows::Target target{img.m_pBits, stride, h, size_t(n)};
    return rows::EachRow(stripes, arena, 2560, target,
                         [&](int s, int64_t, const unsigned char *const *rows, unsigned char *out) {
                             LocalMaxima(rows, width, static_cast<unsigned char>(kLocalMaximumFloor),
                                         arena.At(s, planes), out);
                         });
}

}  // namespace pictra
