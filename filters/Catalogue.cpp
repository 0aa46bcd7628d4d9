// The numbered catalogue of 41 neighbourhood filters for 8-bit images.
//
// Most entries are one constant kernel handed to fnPIC_Convolution. Three
// entries (27, 30, 33) convolve the image and a copy with two kernels of the
// table and add the copy in with fnPIC_Arithmetic. Three entries (18, 19,
// 40) rank the values of each window instead of weighting them.
#include "FilterSupport.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

using namespace pictra;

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

// Window ranks: the value of the given rank (0 = smallest) of each side x
// side window; the local maximum keeps a pixel only where it is the largest
// of its window and above 20.
struct RankEntry {
    int type;
    int side;
    int rank;
    bool localMaximum;
};
constexpr RankEntry kRanked[] = {{18, 3, 4, false}, {19, 5, 12, false}, {40, 3, 8, true}};
constexpr int kLocalMaximumFloor = 20;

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

// ---- window ranks ----------------------------------------------------------------
//
// The windows of a run of output pixels are ranked all at once by a
// comparator network: wire k holds, for every pixel of the run, the k-th
// value of its window, and each comparator puts the smaller of two wires in
// the first and the larger in the second. The network is Batcher's odd-even
// merge sort, cut down to the comparators that lead to the wanted rank; the
// min and max over a run are what the compiler turns into vector code.

struct Comparator {
    int low, high;          // wires; low < high
    bool wantLow, wantHigh;  // which results the rest of the network reads
};

std::vector<Comparator> RankNetwork(int n, int rank) {
    std::vector<std::pair<int, int>> sort;
    for (int p = 1; p < n; p <<= 1)
        for (int k = p; k >= 1; k >>= 1)
            for (int j = k % p; j + k < n; j += 2 * k)
                for (int i = 0; i < k && i + j + k < n; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) sort.emplace_back(i + j, i + j + k);
    // Walking back from the wanted wire keeps only what feeds it.
    std::vector<bool> needed(static_cast<size_t>(n), false);
    needed[static_cast<size_t>(rank)] = true;
    std::vector<Comparator> kept;
    for (auto it = sort.rbegin(); it != sort.rend(); ++it) {
        const bool lo = needed[static_cast<size_t>(it->first)], hi = needed[static_cast<size_t>(it->second)];
        if (!lo && !hi) continue;
        kept.push_back(Comparator{it->first, it->second, lo, hi});
        needed[static_cast<size_t>(it->first)] = needed[static_cast<size_t>(it->second)] = true;
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

const std::vector<Comparator> &NetworkFor(const RankEntry &e) {
    static const std::vector<std::vector<Comparator>> nets = [] {
        std::vector<std::vector<Comparator>> v;
        for (const RankEntry &r : kRanked) v.push_back(RankNetwork(r.side * r.side, r.rank));
        return v;
    }();
    return nets[static_cast<size_t>(&e - kRanked)];
}

void Compare(unsigned char *__restrict a, unsigned char *__restrict b, const Comparator &c, int n) {
    if (c.wantLow && c.wantHigh) {
        for (int i = 0; i < n; ++i) {
            const unsigned char x = a[i], y = b[i];
            a[i] = x < y ? x : y;
            b[i] = x < y ? y : x;
        }
    } else if (c.wantLow) {
        for (int i = 0; i < n; ++i) a[i] = std::min(a[i], b[i]);
    } else {
        for (int i = 0; i < n; ++i) b[i] = std::max(a[i], b[i]);
    }
}

// Every window is read from the image as it was before the call. An output
// row waits in a ring of side / 2 + 1 rows until the last window that reads
// its source row is done, then goes into place; the block stays.
bool RankWindows(CPictra &img, const RankEntry &e) {
    constexpr int kRun = 256;  // pixels ranked together: all wires stay in the first-level cache
    const int64_t stride = int64_t(RowStride(img));
    img.m_nAlignedWidth = static_cast<int>(stride);
    const int width = img.m_pBIH->biWidth, height = img.m_pBIH->biHeight;
    const int h = e.side / 2, wires = e.side * e.side, pending = h + 1;
    if (width <= 2 * h || height <= 2 * h) return true;
    const int n = width - 2 * h;  // interior pixels of a row
    auto ring = Scratch<unsigned char>(int64_t(pending) * n);
    auto wire = Scratch<unsigned char>(int64_t(wires) * kRun);
    if (!ring || !wire) return false;

    const std::vector<Comparator> &net = NetworkFor(e);
    unsigned char *bits = img.m_pBits;
    auto slot = [&](int r) { return ring.get() + int64_t((r - h) % pending) * n; };
    auto put = [&](int r) { std::memcpy(bits + r * stride + h, slot(r), static_cast<size_t>(n)); };
    for (int r = h; r < height - h; ++r) {
        unsigned char *dst = slot(r);
        for (int i0 = 0; i0 < n; i0 += kRun) {
            const int m = std::min(kRun, n - i0);
            for (int k = 0; k < wires; ++k)
                std::memcpy(wire.get() + k * kRun, bits + (r - h + k / e.side) * stride + i0 + k % e.side,
                            static_cast<size_t>(m));
            for (const Comparator &c : net) Compare(wire.get() + c.low * kRun, wire.get() + c.high * kRun, c, m);
            const unsigned char *ranked = wire.get() + e.rank * kRun;
            if (e.localMaximum) {
                const unsigned char *own = bits + r * stride + h + i0;
                for (int i = 0; i < m; ++i)
                    dst[i0 + i] = (own[i] == ranked[i] && own[i] > kLocalMaximumFloor) ? own[i] : 0;
            } else {
                std::memcpy(dst + i0, ranked, static_cast<size_t>(m));
            }
        }
        // Source row r - h is read by no later window.
        if (r - h >= h) put(r - h);
    }
    for (int r = std::max(h, height - 2 * h); r < height - h; ++r) put(r);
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
        CPictra copy(*this);
        if (!copy.m_pDIB || !Convolve(copy, *Find(kKernels, s->onCopy), mode) ||
            !Convolve(*this, *Find(kKernels, s->onImage), mode))
            return 1;
        // Refused for a colour palette: the image then keeps its own result.
        fnPIC_Arithmetic(0, &copy);
        return 0;
    }
    return RankWindows(*this, *Find(kRanked, type)) ? 0 : 1;
}
