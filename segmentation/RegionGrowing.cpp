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

#if defined(__GNUC__)
#define PICTRA_PREFETCH(p) __builtin_prefetch(p)
#else
#define PICTRA_PREFETCH(p) ((void)(p))
#endif

namespace {

constexpr uint64_t kHigh = 0x8080808080808080ull;
constexpr uint64_t kOnes = 0x0101010101010101ull;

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

    Range(int lo, int hi)
        : low(lo), high(hi), m_low7(kOnes * unsigned(lo) & ~kHigh), m_notLow(~(kOnes * unsigned(lo))),
          m_add(kOnes * unsigned(hi - lo < 128 ? 127 - (hi - lo) : 255 - (hi - lo))) {}

    bool Holds(unsigned v) const { return v - unsigned(low) <= unsigned(high - low); }

    // The high bit of every byte of w whose value is within the range, as
    // Holds: d = v - low byte by byte (no borrow crosses a byte), then
    // d > high - low from d's low seven bits plus a constant, whose sum
    // stays within the byte.
    uint64_t In(uint64_t w) const {
        if (high - low == 255) return kHigh;
        if (high == low) {
            // one level: the bytes of w ^ level that are 0
            const uint64_t x = w ^ ~m_notLow;
            return ~(((x & ~kHigh) + ~kHigh) | x) & kHigh;
        }
        const uint64_t d = ((w | kHigh) - m_low7) ^ ((w ^ m_notLow) & kHigh);
        const uint64_t sum = (d & ~kHigh) + m_add;
        const uint64_t out = high - low < 128 ? sum | d : sum & d;
        return ~out & kHigh;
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

private:
    uint64_t m_low7, m_notLow, m_add;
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
            if (m_bits.size() + m_words > m_bits.capacity() &&
                !pictra::MayAllocate(pictra::BytesOf(m_bits.size() + m_words, 2 * sizeof(uint64_t))))
                throw std::bad_alloc();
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
//
// When the range is one level and the fill lies outside it, each run is
// painted as it is taken: a painted pixel is then out of range, which is all
// the fill needs to know of it, and no second pass paints the region. Should
// memory run out, the level is put back on what was painted: in a row that
// held no pixel of the fill before the region reached it that is every
// pixel of the fill, so only the other rows keep marks (written, never read).
void ChessboardRegion(unsigned char *bits, size_t stride, int width, int height, int seedX, int seedRow, Range range,
                      unsigned char fill) {
    struct Run {
        int row, first, last;
        int from, fromFirst, fromLast;  // the row it was found from and that run's columns
    };
    Marks marks(width, height);
    const bool along = range.low == range.high && !range.Holds(fill);
    // Painting along: per row, 0 before the region reaches it, 1 when it held
    // no pixel of the fill then, 2 when it did (its runs are marked).
    std::vector<unsigned char> rowState(along ? size_t(height) : 0, 0);
    // Runs taken whose neighbours are still to look at: the last found goes
    // first, so the fill stays near the rows it has just read.
    std::vector<Run> pending;
    // Takes the run first..last of row r (in range, not taken), found from `from`.
    auto take = [&](int r, int first, int last, const Run &from) {
        const unsigned char *row = bits + size_t(r) * stride;
        const Run run{r, first, last, from.row, from.first, from.last};
        if (!along) {
            marks.Set(r, run.first, run.last);
        } else {
            unsigned char &state = rowState[size_t(r)];
            if (!state) state = std::memchr(row, fill, size_t(width)) ? 2 : 1;
            // Marked before it is painted, so that whatever is painted can be put back.
            if (state == 2) marks.Set(r, run.first, run.last);
            unsigned char *at = bits + size_t(r) * stride + size_t(run.first);
            const size_t n = size_t(run.last - run.first + 1);
            if (n <= 4) {
                // most runs of a thin or broken region: no call for them
                at[0] = at[n - 1] = fill;
                at[n / 2] = at[(n - 1) / 2] = fill;
            } else {
                std::memset(at, fill, n);
            }
        }
        // The row beyond, looked at when this run's turn comes.
        const int beyond = 2 * r - from.row;
        if (beyond >= 0 && beyond < height) PICTRA_PREFETCH(bits + size_t(beyond) * stride + size_t(run.first));
        if (pending.size() == pending.capacity() &&
            !pictra::MayAllocate(pictra::BytesOf(pending.size() + 1, 2 * sizeof(Run))))
            throw std::bad_alloc();
        pending.push_back(run);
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
                const unsigned taken = along ? 0u : marks.Eight(r, c);
                const unsigned in = Columns(range.In(Load8(row + c)));
                unsigned fresh = in & ~taken;
                if (end - c < 7) fresh &= (2u << (end - c)) - 1;
                if (!fresh) {
                    // past a taken run that goes on, by whole words of marks
                    c = taken & 0x80 ? marks.NextFree(r, c + 7, width) : c + 8;
                    continue;
                }
                // The run's end from the same eight columns when it lies among them;
                // its first column is the one found unless the window starts in it.
                const int k = LowBit(fresh), at = c + k;
                const unsigned after = ~in & (0xFEu << k) & 0xFFu;
                const int last = after ? c + LowBit(after) - 1 : range.Last(row, c + 7, width);
                c = take(r, at > start ? at : range.First(row, at), last, from) + 2;
                continue;
            }
            if (!range.Holds(row[c]) || (!along && marks.Has(r, c))) {
                ++c;
                continue;
            }
            // column c - 1, when looked at here, was out of range or taken
            c = take(r, c > start ? c : range.First(row, c), range.Last(row, c, width), from) + 2;
        }
    };
    // Memory running out (marks or runs) leaves the picture as it was.
    try {
        const unsigned char *seedLine = bits + size_t(seedRow) * stride;
        take(seedRow, range.First(seedLine, seedX), range.Last(seedLine, seedX, width), Run{-1, 0, -1, -1, 0, -1});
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
                    const int before = std::min(last, run.fromFirst - 2), after = std::max(first, run.fromLast + 2);
                    if (first <= before) scan(nr, first, before, run);
                    if (after <= last) scan(nr, after, last, run);
                }
            }
        }
    } catch (...) {
        if (along) {
            const unsigned char level = static_cast<unsigned char>(range.low);
            for (int r = 0; r < height; ++r) {
                if (rowState[size_t(r)] != 1) continue;
                unsigned char *row = bits + size_t(r) * stride;
                for (int c = 0; c < width; ++c)
                    if (row[c] == fill) row[c] = level;
            }
            marks.Paint(bits, stride, width, level);
        }
        throw;
    }
    if (!along) marks.Paint(bits, stride, width, fill);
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
