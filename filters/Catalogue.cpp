// The numbered catalogue of 41 neighbourhood filters for 8-bit images.
//
// Most entries are one constant kernel handed to fnPIC_Convolution. Three
// entries (27, 30, 33) convolve the image and a copy with two kernels of the
// table and add the copy in with fnPIC_Arithmetic, or for a packed grey
// image both at once in one pass. Three entries (18, 19, 40) rank the
// values of each window instead of weighting them (WindowRanks.cpp).
#include "core/vector/Bytes.h"
#include "filters/ConvolutionDriver.h"
#include "filters/ConvolutionRows.h"
#include "filters/FilterSupport.h"

#include <algorithm>
#include <iterator>

using namespace pictra;
using namespace pictra::convolution;

namespace {

// Weights row by row as the convolution reads them: row 0 lies on the
// lowest row of the window, column 0 on the leftmost.
struct KernelEntry {
    int type;
    int size;
    int divisor;
    int weights[25];
};

constexpr KernelEntry kKernels[] = {
    {0, 3, 15, {-1, -1, -1, -1, 8, -1, -1, -1, -1}},  // high-pass: 37 divided by 15
    {1, 3, 1, {-1, 2, -1, -1, 2, -1, -1, 2, -1}},     // vertical lines
    {2, 3, 1, {-1, -1, -1, 2, 2, 2, -1, -1, -1}},     // horizontal lines
    {3, 3, 1, {-1, -1, 2, -1, 2, -1, 2, -1, -1}},     // diagonal, top-left to bottom-right as seen
    {4, 3, 1, {2, -1, -1, -1, 2, -1, -1, -1, 2}},     // diagonal, bottom-left to top-right as seen
    // sharpening
    {5, 3, 1, {0, -1, 0, -1, 5, -1, 0, -1, 0}},
    {6, 3, 1, {-1, -1, -1, -1, 9, -1, -1, -1, -1}},
    {7, 3, 1, {1, -2, 1, -2, 5, -2, 1, -2, 1}},
    {8, 3, 1, {-1, -2, -1, -2, 13, -2, -1, -2, -1}},
    {9, 3, 1, {-2, -2, -2, -2, 17, -2, -2, -2, -2}},
    {10, 3, 1, {-3, -3, -3, -3, 25, -3, -3, -3, -3}},
    {11, 3, 1, {-4, -4, -4, -4, 33, -4, -4, -4, -4}},
    {12, 5, 1, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 26, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {13, 5, 1, {-2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, 49, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2}},
    {14, 5, 1, {-1, -1, -1, -1, -1, -1, -2, -2, -2, -1, -1, -2, 33, -2, -1, -1, -2, -2, -2, -1, -1, -1, -1, -1, -1}},
    {15, 5, 1, {-8, -5, -2, -5, -8, -5, 3, 9, 3, -5, -2, 9, 33, 9, -2, -5, 3, 9, 3, -5, -8, -5, -2, -5, -8}},
    // means
    {16, 3, 9, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {17, 5, 25, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {20, 3, 16, {1, 2, 1, 2, 4, 2, 1, 2, 1}},
    {21, 3, 224, {6, 25, 6, 25, 100, 25, 6, 25, 6}},
    {22, 5, 852, {6, 18, 25, 18, 6, 18, 50, 71, 50, 18, 25, 71, 100, 71, 25, 18, 50, 71, 50, 18, 6, 18, 25, 18, 6}},
    {23, 3, 10, {1, 1, 1, 1, 2, 1, 1, 1, 1}},
    {24, 3, 13, {1, 1, 1, 1, 5, 1, 1, 1, 1}},
    {25, 5, 100, {1, 1, 1, 1, 1, 1, 5, 5, 5, 1, 1, 5, 44, 5, 1, 1, 5, 5, 5, 1, 1, 1, 1, 1, 1}},
    {26, 5, 16, {1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1}},  // outer ring
    // gradients: Roberts, Sobel, Prewitt
    {28, 2, 1, {0, 1, -1, 0}},
    {29, 2, 1, {1, 0, 0, -1}},
    {31, 3, 1, {-1, 0, 1, -2, 0, 2, -1, 0, 1}},   // left to right
    {32, 3, 1, {-1, -2, -1, 0, 0, 0, 1, 2, 1}},   // bottom to top as seen
    {34, 3, 1, {-1, 0, 1, -1, 0, 1, -1, 0, 1}},
    {35, 3, 1, {-1, -1, -1, 0, 0, 0, 1, 1, 1}},
    // Laplacians
    {36, 3, 1, {0, -1, 0, -1, 4, -1, 0, -1, 0}},
    {37, 3, 1, {-1, -1, -1, -1, 8, -1, -1, -1, -1}},
    {38, 5, 1, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 24, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {39, 5, 1, {0, 0, -1, 0, 0, 0, -1, -2, -1, 0, -1, -2, 16, -2, -1, 0, -1, -2, -1, 0, 0, 0, -1, 0, 0}},
};

// Gradient magnitudes: the image takes one kernel, a copy the other, and
// the copy is added in.
struct SummedEntry {
    int type;
    int onImage;
    int onCopy;
};
constexpr SummedEntry kSummed[] = {{27, 29, 28}, {30, 32, 31}, {33, 35, 34}};

// Window ranks (see WindowRanks.cpp).
struct RankEntry {
    int type;
    RankKind kind;
};
constexpr RankEntry kRanked[] = {{18, RankKind::Median3}, {19, RankKind::Median5}, {40, RankKind::LocalMaximum}};

template <class Entry, size_t N>
const Entry *Find(const Entry (&table)[N], int type) {
    for (const Entry &e : table)
        if (e.type == type) return &e;
    return nullptr;
}

bool Convolve(CPictra &img, const KernelEntry &e, int mode) {
    int weights[25];
    std::copy(std::begin(e.weights), std::end(e.weights), weights);
    return img.fnPIC_Convolution(weights, e.size, e.divisor, mode) == 0;
}

// Both convolutions of a summed entry at once, added as the arithmetic's
// addition adds them: in the interior min(255, a + b) of the two clamped or
// absolute results, on the border band min(255, 2 p). Only for a packed grey
// image, whose addition would take place, and kernels of 16-bit sums; false
// (image untouched) when it does not apply or memory runs out.
bool AddedConvolutions(CPictra &img, const KernelEntry &onImage, const KernelEntry &onCopy, int mode) {
    if (mode == 0 || !IsPacked(img) || !img.fnPIC_IsGray()) return false;
    // Only a quicker way: the caller adds the two results itself when this
    // memory cannot be had.
    const SpareAllocations spare;
    const int size = onImage.size;
    Job a = MakeJob(img, img, size, 1, mode), b = MakeJob(img, img, size, 1, mode);
    if (!MakePlan(onImage.weights, size, 1, mode, a.plan) || !MakePlan(onCopy.weights, size, 1, mode, b.plan))
        return false;
    if (a.plan.accumulator != Accumulator::Int16 || b.plan.accumulator != Accumulator::Int16) return false;
    rows::StripePlan stripes;
    if (a.rows > 0 && a.cols > 0 && !MakeStripes(a, stripes, a.cols * 2 * size * size)) return false;
    const int64_t n = std::max<int64_t>(1, a.cols);
    const int k = stripes.count;
    rows::StripeRows<int16_t> sums, column;
    rows::StripeRows<unsigned char> other;
    if (!sums.Make(k, n, 0) || !column.Make(k, a.width, 0) || !other.Make(k, n, 0)) return false;
    // A divisor of 1 needs no division: both plans have the same.
    const Division &one = a.plan.division;
    if (a.rows > 0 && a.cols > 0) {
        const bool done = EachRow(a, stripes, [&](int s, int64_t, const unsigned char *const *rows, unsigned char *out) {
            int16_t *acc = sums[s], *col = column[s];
            unsigned char *second = other[s];
            RowBytes16(a.plan.kernel, rows, a.cols, acc, col, one, mode, out);
            RowBytes16(b.plan.kernel, rows, b.cols, acc, col, one, mode, second);
            AddSaturated(out, second, a.cols);  // min(255, a + b)
        });
        if (!done) return false;
    }
    // The band the convolutions leave alone is added to itself.
    const int64_t h = a.half;
    auto twice = [](unsigned char *p, int64_t n) {
        for (int64_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(std::min(255, 2 * p[i]));
    };
    ForRows(a.height, 2 * h + 1, [&](int64_t first, int64_t last) {
        for (int64_t r = first; r < last; ++r) {
            unsigned char *row = img.m_pBits + r * a.stride;
            if (r < h || r >= a.height - h || a.cols <= 0) {
                twice(row, a.width);
            } else {
                twice(row, h);
                twice(row + a.width - h, h);
            }
        }
    });
    RefreshAlignedWidth(img);
    return true;
}

}  // namespace

int CPictra::fnPIC_Filters(int type, int mode) {
    if (m_nLevels != 256 || !RowsWalkable(*this, 8)) return 1;
    if (type < 0 || type > 40) return 2;
    if (mode < 0 || mode > 2) return 3;

    // Past the checks only missing memory can stop an entry; the image is
    // then left as it was.
    if (const KernelEntry *k = Find(kKernels, type)) return Convolve(*this, *k, mode) ? 0 : 1;
    if (const SummedEntry *s = Find(kSummed, type)) {
        const KernelEntry &onImage = *Find(kKernels, s->onImage), &onCopy = *Find(kKernels, s->onCopy);
        if (AddedConvolutions(*this, onImage, onCopy, mode)) return 0;
        CPictra copy(*this);
        if (!copy.m_pDIB || !Convolve(copy, onCopy, mode) || !Convolve(*this, onImage, mode))
            return 1;
        // Refused for a colour palette: the image then keeps its own result.
        fnPIC_Arithmetic(0, &copy);
        return 0;
    }
    if (!RankWindows(*this, Find(kRanked, type)->kind)) return 1;
    RefreshAlignedWidth(*this);
    return 0;
}
