// Region growing from a seed pixel of an 8-bit grey image, breadth first
// over the eight neighbours, wave by wave.
//
// A candidate is taken when it is not yet in the region, lies within the
// wave's distance of the seed and within the tolerance of the seed's value.
// With the chessboard distance a neighbour of a pixel of wave i - 1 is never
// farther than i, so the region is just the 8-connected set of in-tolerance
// pixels around the seed: a scanline fill finds it run by run (horizontal
// runs of in-tolerance pixels, joined to the runs they touch in the rows
// above and below). The city-block distance can turn a pixel away in one
// wave and take it in a later one, so that mode follows the waves pixel by
// pixel. Both read only the region and its border, and mark what they take
// in bits made for the rows the region reaches, so a small region costs
// little in a large picture.
//
// Either way the region is painted once it is complete: painting never
// affects a comparison (only pixels outside the region are compared), and
// the image stays untouched should memory run out.
#include "core/Allocation.h"
#include "core/Rows.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t kHigh = 0x8080808080808080ull;
constexpr uint64_t kOnes = 0x0101010101010101ull;

// Byte-wise a - b of eight bytes, no borrow between the bytes.
inline uint64_t ByteSub(uint64_t a, uint64_t b) { return ((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh); }

inline uint64_t Load8(const unsigned char *p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Index of the lowest and highest set bit of a nonzero word.
inline int LowBit(uint64_t w) {
#if defined(__GNUC__)
    return __builtin_ctzll(w);
#else
    int i = 0;
    while (!(w & 1)) w >>= 1, ++i;
    return i;
#endif
}
inline int HighBit(uint64_t w) {
#if defined(__GNUC__)
    return 63 - __builtin_clzll(w);
#else
    int i = 63;
    while (!(w >> 63)) w <<= 1, --i;
    return i;
#endif
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kWords = true;  // byte k of a loaded word is bits 8k..8k+7
#else
constexpr bool kWords = false;
#endif

// Bit k: the high bit of byte k of w (those of In below).
inline unsigned Columns(uint64_t w) { return unsigned(((w >> 7) * 0x0102040810204080ull) >> 56); }

struct Range {
    int low, high;  // values low..high are within the tolerance
    bool Holds(unsigned v) const { return v - unsigned(low) <= unsigned(high - low); }

    // The high bit of every byte of w whose value is within the range.
    uint64_t In(uint64_t w) const {
        if (high - low == 255) return kHigh;
        const uint64_t d = ByteSub(w, kOnes * unsigned(low)), n = kOnes * unsigned(high - low + 1);
        return ((~d & n) | (~(d ^ n) & ByteSub(d, n))) & kHigh;  // borrow out of d - n: d < n
    }

    // The last column of the in-range stretch that column c (in range) starts.
    int Last(const unsigned char *row, int c, int width) const {
        ++c;
        if (kWords)
            for (; c + 8 <= width; c += 8) {
                const uint64_t out = ~In(Load8(row + c)) & kHigh;
                if (out) return c + LowBit(out) / 8 - 1;
            }
        while (c < width && Holds(row[c])) ++c;
        return c - 1;
    }
    // The first column of the in-range stretch that column c (in range) ends.
    int First(const unsigned char *row, int c) const {
        if (kWords)
            for (; c >= 8; c -= 8) {
                const uint64_t out = ~In(Load8(row + c - 8)) & kHigh;
                if (out) return c - 8 + HighBit(out) / 8 + 1;
            }
        while (c > 0 && Holds(row[c - 1])) --c;
        return c;
    }
};

// A bit for every pixel taken, kept only for the rows the region reaches:
// a row's bits are made, zeroed, when its first pixel is taken, so the work
// follows the region rather than the picture.
class Marks {
public:
    Marks(int width, int height) : m_words((size_t(width) + 63) / 64), m_slot(size_t(height), 0) {}

    bool Has(int r, int c) const {
        const uint32_t s = m_slot[size_t(r)];
        return s && (m_bits[(s - 1) * m_words + size_t(c) / 64] >> (c % 64) & 1);
    }
    void Set(int r, int c) { Row(r)[size_t(c) / 64] |= uint64_t(1) << (c % 64); }
    void Set(int r, int first, int last) {
        uint64_t *row = Row(r);
        for (int c = first; c <= last;) {
            const int bit = c % 64, n = std::min(64 - bit, last - c + 1);
            row[size_t(c) / 64] |= (n == 64 ? ~uint64_t(0) : ((uint64_t(1) << n) - 1)) << bit;
            c += n;
        }
    }
    // Bit k: column c + k is taken.
    unsigned Eight(int r, int c) const {
        const uint32_t s = m_slot[size_t(r)];
        if (!s) return 0;
        const uint64_t *row = m_bits.data() + (s - 1) * m_words + size_t(c) / 64;
        const int bit = c % 64;
        const uint64_t w = bit <= 56 ? row[0] >> bit : (row[0] >> bit) | (row[1] << (64 - bit));
        return unsigned(w & 0xFF);
    }
    // The first column from c on that is not taken (width when none is).
    int NextFree(int r, int c, int width) const {
        const uint32_t s = m_slot[size_t(r)];
        if (!s) return c;
        const uint64_t *row = m_bits.data() + (s - 1) * m_words;
        size_t i = size_t(c) / 64;
        uint64_t free = ~row[i] & (~uint64_t(0) << (c % 64));
        while (!free && ++i < m_words) free = ~row[i];
        return free ? std::min(width, int(i * 64) + LowBit(free)) : width;
    }
    // Every pixel taken becomes fill, stretch by stretch.
    void Paint(unsigned char *bits, size_t stride, int width, unsigned char fill) const {
        for (size_t r = 0; r < m_slot.size(); ++r) {
            if (!m_slot[r]) continue;
            for (int c = NextTaken(r, 0, width); c < width;) {
                const int end = NextFree(int(r), c, width);
                std::memset(bits + r * stride + size_t(c), fill, size_t(end - c));
                c = NextTaken(r, end, width);
            }
        }
    }

private:
    uint64_t *Row(int r) {
        uint32_t &s = m_slot[size_t(r)];
        if (!s) {
            m_bits.resize(m_bits.size() + m_words);
            s = uint32_t(m_bits.size() / m_words);
        }
        return m_bits.data() + (s - 1) * m_words;
    }
    int NextTaken(size_t r, int c, int width) const {
        if (c >= width) return width;
        const uint64_t *row = m_bits.data() + (m_slot[r] - 1) * m_words;
        size_t i = size_t(c) / 64;
        uint64_t taken = row[i] & (~uint64_t(0) << (c % 64));
        while (!taken && ++i < m_words) taken = row[i];
        return taken ? std::min(width, int(i * 64) + LowBit(taken)) : width;
    }

    size_t m_words;
    std::vector<uint32_t> m_slot;  // 1 + the row's place in m_bits, 0 before its first pixel
    std::vector<uint64_t> m_bits;
};

// The chessboard region: the horizontal runs of in-range pixels joined to the
// seed's run through runs of the neighbouring rows that overlap them or touch
// them at a corner. A scanline fill: each run is found from a pixel the region
// reaches and looked at once, so only the region and its border are read.
void ChessboardRegion(unsigned char *bits, size_t stride, int width, int height, int seedX, int seedRow, Range range,
                      unsigned char fill) {
    struct Run {
        int row, first, last;
        int from, fromFirst, fromLast;  // the row it was found from and that run's columns
    };
    Marks marks(width, height);
    // Runs taken whose neighbours are still to look at: the last found goes
    // first, so the fill stays near the rows it has just read.
    std::vector<Run> pending;
    // The run through column c (in range, not taken) of row r, found from
    // `from`; first is c when column c - 1 has already been turned away.
    auto take = [&](int r, int c, bool first, const Run &from) {
        const unsigned char *row = bits + size_t(r) * stride;
        const Run run{r, first ? c : range.First(row, c), range.Last(row, c, width), from.row, from.first, from.last};
        pending.push_back(run);
        marks.Set(r, run.first, run.last);
        return run.last;
    };
    // Takes the runs with a pixel in columns c..end of row r, found from run `from`.
    auto scan = [&](int r, int c, int end, const Run &from) {
        const unsigned char *row = bits + size_t(r) * stride;
        const int start = c;
        // An in-range pixel not yet taken starts a run not yet taken (runs
        // are taken whole); eight columns are looked at together.
        while (c <= end) {
            if (kWords && c + 8 <= width) {
                const unsigned taken = marks.Eight(r, c);
                unsigned fresh = Columns(range.In(Load8(row + c))) & ~taken;
                if (end - c < 7) fresh &= (2u << (end - c)) - 1;
                if (!fresh) {
                    // past a taken run that goes on, by whole words of marks
                    c = taken & 0x80 ? marks.NextFree(r, c + 7, width) : c + 8;
                    continue;
                }
                c += LowBit(fresh);
            } else if (!range.Holds(row[c]) || marks.Has(r, c)) {
                ++c;
                continue;
            }
            c = take(r, c, c > start, from) + 2;
        }
    };
    take(seedRow, seedX, false, Run{-1, 0, -1, -1, 0, -1});
    while (!pending.empty()) {
        const Run run = pending.back();
        pending.pop_back();
        for (const int nr : {run.row - 1, run.row + 1}) {
            if (nr < 0 || nr >= height) continue;
            const int first = std::max(run.first - 1, 0), last = std::min(run.last + 1, width - 1);
            if (nr != run.from) {
                scan(nr, first, last, run);
            } else {
                // The run it was found from is taken and its ends out of range:
                // only the columns beyond them are left.
                scan(nr, first, std::min(last, run.fromFirst - 2), run);
                scan(nr, std::max(first, run.fromLast + 2), last, run);
            }
        }
    }
    marks.Paint(bits, stride, width, fill);
}

// The city-block region, wave by wave. Pixels are numbered row * width +
// column; a pixel is marked when it is queued.
void CityBlockRegion(unsigned char *bits, size_t stride, int width, int height, int seedX, int seedRow, Range range,
                     unsigned char fill) {
    Marks marks(width, height);
    std::vector<uint32_t> current, next;
    marks.Set(seedRow, seedX);
    current.push_back(uint32_t(size_t(seedRow) * size_t(width) + size_t(seedX)));
    for (int wave = 1; !current.empty(); ++wave) {
        next.clear();
        for (const uint32_t p : current) {
            const int pr = static_cast<int>(p / uint32_t(width)), pc = static_cast<int>(p % uint32_t(width));
            const int r0 = pr > 0 ? pr - 1 : 0, r1 = pr + 1 < height ? pr + 1 : height - 1;
            const int c0 = pc > 0 ? pc - 1 : 0, c1 = pc + 1 < width ? pc + 1 : width - 1;
            for (int r = r0; r <= r1; ++r) {
                const unsigned char *row = bits + size_t(r) * stride;
                const int dr = std::abs(r - seedRow);
                for (int c = c0; c <= c1; ++c) {
                    if (std::abs(c - seedX) + dr > wave || !range.Holds(row[c]) || marks.Has(r, c)) continue;
                    next.push_back(uint32_t(size_t(r) * size_t(width) + size_t(c)));
                    marks.Set(r, c);
                }
            }
        }
        std::swap(current, next);
    }
    marks.Paint(bits, stride, width, fill);
}

}  // namespace

int CPictra::fnPIC_RegionGrowing(int x, int y, int distanceMode, int toleranceMode, unsigned char tolerance,
                                 unsigned char fill) {
    if (!m_pBIH || m_pBIH->biBitCount != 8) return 1;
    if (!fnPIC_IsGray()) return 2;
    const int width = m_pBIH->biWidth, height = m_pBIH->biHeight;
    if (y < 0 || y >= height || x < 0 || x >= width) return 3;
    if (distanceMode != 0 && distanceMode != 1) return 4;
    if (toleranceMode != 0 && toleranceMode != 1) return 5;

    // The histogram's accessor refreshes m_nAlignedWidth: a refusal below puts it back.
    const int aligned = m_nAlignedWidth;
    int t = tolerance;
    if (toleranceMode == 1) {
        InformacionHistograma info{};
        fnPIC_GetInfoHistogram(&info);
        t = static_cast<unsigned char>((info.nMaxLevel - info.nMinLevel) * tolerance / 100);
    }

    const size_t stride = pictra::RowStride(*this);
    const int seedRow = height - 1 - y;
    const int seedValue = m_pBits[static_cast<size_t>(seedRow) * stride + static_cast<size_t>(x)];
    const Range range{std::max(0, seedValue - t), std::min(255, seedValue + t)};
    // Nothing is painted before the region is complete, so a failure leaves
    // the image as it was.
    const size_t pixels = size_t(width) * size_t(height);
    const bool done = pictra::Obtain(pixels, [&] {
        if (distanceMode == 1)
            ChessboardRegion(m_pBits, stride, width, height, x, seedRow, range, fill);
        else
            CityBlockRegion(m_pBits, stride, width, height, x, seedRow, range, fill);
    });
    if (!done) {
        m_nAlignedWidth = aligned;
        return 1;
    }
    pictra::RefreshAlignedWidth(*this);
    return 0;
}
