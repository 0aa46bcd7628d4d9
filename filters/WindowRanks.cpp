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
// 13th smallest alone (Batcher's merges of the columns, cut down to what
// feeds that rank). Min and max work on 32 pixels at once.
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

// One comparator: wire lo gets the smaller value, wire hi the larger; keep
// says which of the two the rest of the network reads (1 lo, 2 hi, 3 both).
struct Comparator {
    unsigned char lo, hi, keep;
};

// Wire 5 l + k holds the k-th smallest value of column l of the window.
constexpr Comparator kMedian25[] = {
    {0, 5, 3},   {1, 6, 3},   {2, 7, 3},   {3, 8, 3},   {4, 9, 3},   {4, 5, 3},   {2, 4, 3},   {3, 6, 3},
    {7, 5, 3},   {12, 14, 3}, {17, 19, 3}, {22, 24, 3}, {1, 2, 3},   {3, 4, 3},   {6, 7, 3},   {8, 5, 3},
    {11, 12, 3}, {13, 14, 3}, {16, 17, 3}, {18, 19, 3}, {21, 22, 3}, {23, 24, 3}, {0, 10, 3},  {1, 11, 3},
    {2, 12, 3},  {3, 13, 3},  {4, 14, 3},  {15, 20, 3}, {16, 21, 3}, {17, 22, 3}, {18, 23, 3}, {19, 24, 3},
    {5, 10, 3},  {9, 11, 3},  {4, 5, 3},   {6, 9, 3},   {7, 12, 3},  {8, 13, 3},  {14, 10, 3}, {19, 20, 3},
    {2, 4, 3},   {3, 6, 3},   {7, 5, 3},   {8, 9, 3},   {12, 14, 3}, {13, 11, 3}, {17, 19, 3}, {18, 21, 3},
    {22, 20, 3}, {1, 2, 3},   {3, 4, 3},   {6, 7, 3},   {8, 5, 3},   {9, 12, 3},  {13, 14, 3}, {11, 10, 1},
    {16, 17, 3}, {18, 19, 3}, {21, 22, 3}, {23, 20, 3}, {0, 15, 2},  {1, 16, 2},  {2, 17, 2},  {3, 18, 2},
    {4, 19, 2},  {6, 21, 2},  {7, 22, 1},  {8, 23, 1},  {5, 20, 1},  {9, 24, 1},  {5, 15, 2},  {9, 16, 2},
    {12, 17, 1}, {13, 18, 1}, {14, 19, 1}, {11, 21, 1}, {7, 12, 2},  {8, 13, 2},  {14, 15, 1}, {11, 16, 1},
    {12, 14, 2}, {13, 11, 1}, {13, 14, 2}};
constexpr int kMedian25Wire = 14;  // where the 13th smallest ends

// Sorting networks for the columns.
constexpr Comparator kSort3[] = {{0, 1, 3}, {1, 2, 3}, {0, 1, 3}};
constexpr Comparator kSort5[] = {{0, 1, 3}, {3, 4, 3}, {2, 4, 3}, {2, 3, 3}, {0, 3, 3},
                                 {0, 2, 3}, {1, 4, 3}, {1, 3, 3}, {1, 2, 3}};

template <class V, size_t N>
PICTRA_INLINE void Network(V *w, const Comparator (&net)[N]) {
#pragma GCC unroll 128
    for (size_t i = 0; i < N; ++i) {
        const Comparator &c = net[i];
        const V a = w[c.lo], b = w[c.hi];
        if (c.keep & 1) w[c.lo] = Min(a, b);
        if (c.keep & 2) w[c.hi] = Max(a, b);
    }
}

template <class V>
PICTRA_INLINE V Load(const unsigned char *p);
template <>
PICTRA_INLINE Lanes Load<Lanes>(const unsigned char *p) { return LoadLanes(p); }
template <>
PICTRA_INLINE unsigned char Load<unsigned char>(const unsigned char *p) { return *p; }
PICTRA_INLINE void Store(unsigned char *p, Lanes v) { StoreLanes(p, v); }
PICTRA_INLINE void Store(unsigned char *p, unsigned char v) { *p = v; }

template <class V>
PICTRA_INLINE V Median3(V a, V b, V c) { return Max(Min(a, b), Min(Max(a, b), c)); }

// Sorted columns of one row of windows: plane k, column c holds the k-th
// smallest of the side source rows at column c.
template <int Side, class V>
PICTRA_INLINE void SortColumns(const unsigned char *const *rows, unsigned char *planes, size_t stride, int c) {
    V w[Side];
    for (int k = 0; k < Side; ++k) w[k] = Load<V>(rows[k] + c);
    if (Side == 3)
        Network(w, kSort3);
    else
        Network(w, kSort5);
    for (int k = 0; k < Side; ++k) Store(planes + size_t(k) * stride + size_t(c), w[k]);
}

// The result of the window whose leftmost column is c.
template <RankKind Kind, class V>
PICTRA_INLINE V RankOne(const unsigned char *planes, size_t stride, int c, const unsigned char *own) {
    const unsigned char *lo = planes, *mid = planes + stride, *hi = planes + 2 * stride;
    if (Kind == RankKind::Median3) {
        const V a = Max(Max(Load<V>(lo + c), Load<V>(lo + c + 1)), Load<V>(lo + c + 2));
        const V b = Median3(Load<V>(mid + c), Load<V>(mid + c + 1), Load<V>(mid + c + 2));
        const V d = Min(Min(Load<V>(hi + c), Load<V>(hi + c + 1)), Load<V>(hi + c + 2));
        return Median3(a, b, d);
    }
    if (Kind == RankKind::LocalMaximum) {
        // v where v is the window's largest value and above the floor, else 0.
        const V top = Max(Max(Load<V>(hi + c), Load<V>(hi + c + 1)), Load<V>(hi + c + 2));
        const V v = Load<V>(own + c);
        const V floor = V() + static_cast<unsigned char>(kLocalMaximumFloor);
        return ((v == top) & (v > floor)) ? v : V();
    }
    V w[25];
    for (int l = 0; l < 5; ++l)
        for (int k = 0; k < 5; ++k) w[5 * l + k] = Load<V>(planes + size_t(k) * stride + size_t(c + l));
    Network(w, kMedian25);
    return w[kMedian25Wire];
}

// The sorted columns of one row of windows over rows[0 .. side - 1].
template <int Side>
PICTRA_INLINE void SortRowOf(const unsigned char *const *rows, unsigned char *planes, int width) {
    constexpr int lanes = int(sizeof(Lanes));
    const size_t stride = RowPitch(size_t(width));
    int c = 0;
    for (; c + lanes <= width; c += lanes) SortColumns<Side, Lanes>(rows, planes, stride, c);
    for (; c < width; ++c) SortColumns<Side, unsigned char>(rows, planes, stride, c);
}

// The width - side + 1 interior results of one row from its sorted columns.
template <RankKind Kind>
PICTRA_INLINE void WindowRowOf(const unsigned char *planes, int width, const unsigned char *own, unsigned char *out) {
    constexpr int side = SideOf(Kind);
    constexpr int lanes = int(sizeof(Lanes));
    const size_t stride = RowPitch(size_t(width));
    const int n = width - side + 1;
    int x = 0;
    if (n >= lanes) {
        for (; x + lanes <= n; x += lanes) Store(out + x, RankOne<Kind, Lanes>(planes, stride, x, own));
        // The last few: one more run ending at the row's end, overlapping the one before.
        if (x < n) Store(out + n - lanes, RankOne<Kind, Lanes>(planes, stride, n - lanes, own));
    } else {
        for (; x < n; ++x) out[x] = RankOne<Kind, unsigned char>(planes, stride, x, own);
    }
}

template <RankKind Kind>
PICTRA_INLINE void RankRowOf(const unsigned char *const *rows, unsigned char *planes, int width, unsigned char *out) {
    constexpr int side = SideOf(Kind);
    SortRowOf<side>(rows, planes, width);
    // The window's own pixel, for the local maximum.
    WindowRowOf<Kind>(planes, width, rows[side / 2] + side / 2, out);
}

PICTRA_VECTOR_CLONES void SortRow3(const unsigned char *const *rows, unsigned char *planes, int width) {
    SortRowOf<3>(rows, planes, width);
}
PICTRA_VECTOR_CLONES void SortRow5(const unsigned char *const *rows, unsigned char *planes, int width) {
    SortRowOf<5>(rows, planes, width);
}
PICTRA_VECTOR_CLONES void Median3Windows(const unsigned char *planes, int width, unsigned char *out) {
    WindowRowOf<RankKind::Median3>(planes, width, nullptr, out);
}
PICTRA_VECTOR_CLONES void Median5Windows(const unsigned char *planes, int width, unsigned char *out) {
    WindowRowOf<RankKind::Median5>(planes, width, nullptr, out);
}
PICTRA_VECTOR_CLONES void LocalMaximumRow(const unsigned char *const *rows, unsigned char *planes, int width,
                                          unsigned char *out) {
    RankRowOf<RankKind::LocalMaximum>(rows, planes, width, out);
}

// Medians read nothing but the sorted columns: the columns of the next
// side / 2 rows are sorted before a result row lands in the image, so that
// no sort still to come reads a row already changed.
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
            (side == 3 ? SortRow3 : SortRow5)(rows, set(r), width);
        };
        for (int r = first; r < std::min(first + h, last); ++r) sort(r);
        for (int r = first; r < last; ++r) {
            if (r + h < last) sort(r + h);
            (side == 3 ? Median3Windows : Median5Windows)(set(r), width, bits + r * stride + h);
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
    RefreshAlignedWidth(img);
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

    void (*row)(const unsigned char *const *, unsigned char *, int, unsigned char *) = LocalMaximumRow;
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
            row(rows, planes, width, slot(r));
            if (r - h >= first) put(r - h);
        }
        for (int r = std::max(first, last - h); r < last; ++r) put(r);
    });
    return true;
}

}  // namespace pictra
