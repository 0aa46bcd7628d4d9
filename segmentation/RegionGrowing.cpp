// Region growing from a seed pixel of an 8-bit grey image, breadth first
// over the eight neighbours, wave by wave.
//
// A candidate is taken when it is not yet in the region, lies within the
// wave's distance of the seed and within the tolerance of the seed's value.
// With the chessboard distance a neighbour of a pixel of wave i - 1 is never
// farther than i, so the region is just the 8-connected set of in-tolerance
// pixels around the seed: it is found run by run (horizontal runs of
// in-tolerance pixels, joined to the runs they touch in the rows above and
// below). The city-block distance can turn a pixel away in one wave and take
// it in a later one, so that mode follows the waves pixel by pixel.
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

struct Range {
    int low, high;  // values low..high are within the tolerance
    bool Holds(unsigned v) const { return v - unsigned(low) <= unsigned(high - low); }
};

// Horizontal runs [first, last] of in-range pixels, found row by row as the
// region reaches the row.
class Runs {
public:
    Runs(const unsigned char *bits, size_t stride, int width, int height, Range range)
        : m_bits(bits), m_stride(stride), m_width(width), m_range(range),
          m_rowFirst(size_t(height), -1), m_rowCount(size_t(height), 0), m_mask(size_t(width) + 8) {}

    struct Run {
        int row, first, last;
        bool taken;
    };

    // Index of the first run of the row and their number.
    std::pair<int64_t, int> Row(int r) {
        if (m_rowFirst[size_t(r)] < 0) Find(r);
        return {m_rowFirst[size_t(r)], m_rowCount[size_t(r)]};
    }
    Run &operator[](int64_t i) { return m_runs[size_t(i)]; }
    const std::vector<Run> &All() const { return m_runs; }

private:
    void Find(int r) {
        const unsigned char *row = m_bits + size_t(r) * m_stride;
        unsigned char *m = m_mask.data();
        const unsigned low = unsigned(m_range.low), span = unsigned(m_range.high - m_range.low);
        // A byte mask first (vector code), then the runs by eight bytes at a time.
        for (int c = 0; c < m_width; ++c) m[c] = static_cast<unsigned char>(unsigned(row[c] - low) <= span ? 0xFF : 0);
        const int64_t start = int64_t(m_runs.size());
        int c = 0;
        while (c < m_width) {
            while (c + 8 <= m_width && Word(m + c) == 0) c += 8;
            while (c < m_width && !m[c]) ++c;
            if (c >= m_width) break;
            const int first = c;
            while (c + 8 <= m_width && Word(m + c) == ~uint64_t(0)) c += 8;
            while (c < m_width && m[c]) ++c;
            m_runs.push_back(Run{r, first, c - 1, false});
        }
        m_rowFirst[size_t(r)] = start;
        m_rowCount[size_t(r)] = static_cast<int>(int64_t(m_runs.size()) - start);
    }
    static uint64_t Word(const unsigned char *p) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    }

    const unsigned char *m_bits;
    size_t m_stride;
    int m_width;
    Range m_range;
    std::vector<int64_t> m_rowFirst;
    std::vector<int> m_rowCount;
    std::vector<unsigned char> m_mask;
    std::vector<Run> m_runs;
};

// The chessboard region: the runs joined to the seed's run through runs of
// the neighbouring rows that overlap them or touch them at a corner.
void ChessboardRegion(unsigned char *bits, size_t stride, int width, int height, int seedX, int seedRow, Range range,
                      unsigned char fill) {
    Runs runs(bits, stride, width, height, range);
    std::vector<int64_t> pending;
    {
        const auto row = runs.Row(seedRow);
        for (int k = 0; k < row.second; ++k) {
            Runs::Run &run = runs[row.first + k];
            if (run.first <= seedX && seedX <= run.last) {
                run.taken = true;
                pending.push_back(row.first + k);
                break;
            }
        }
    }
    while (!pending.empty()) {
        const int64_t i = pending.back();
        pending.pop_back();
        const int r = runs[i].row, first = runs[i].first, last = runs[i].last;
        for (int nr : {r - 1, r + 1}) {
            if (nr < 0 || nr >= height) continue;
            const auto row = runs.Row(nr);
            // The first run of that row that ends at or after first - 1.
            int lo = 0, hi = row.second;
            while (lo < hi) {
                const int mid = (lo + hi) / 2;
                if (runs[row.first + mid].last < first - 1)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            for (int k = lo; k < row.second && runs[row.first + k].first <= last + 1; ++k) {
                Runs::Run &run = runs[row.first + k];
                if (run.taken) continue;
                run.taken = true;
                pending.push_back(row.first + k);
            }
        }
    }
    for (const Runs::Run &run : runs.All())
        if (run.taken) std::memset(bits + size_t(run.row) * stride + size_t(run.first), fill, size_t(run.last - run.first + 1));
}

// The city-block region, wave by wave. Pixels are numbered row * width +
// column; a pixel is marked when it is queued.
void CityBlockRegion(unsigned char *bits, size_t stride, int width, int height, int seedX, int seedRow, Range range,
                     unsigned char fill) {
    const size_t count = size_t(width) * size_t(height);
    std::unique_ptr<unsigned char[]> marks(new unsigned char[count]());
    std::vector<uint32_t> current, next;
    marks[size_t(seedRow) * size_t(width) + size_t(seedX)] = 1;
    current.push_back(uint32_t(size_t(seedRow) * size_t(width) + size_t(seedX)));
    for (int wave = 1; !current.empty(); ++wave) {
        next.clear();
        for (const uint32_t p : current) {
            const int pr = static_cast<int>(p / uint32_t(width)), pc = static_cast<int>(p % uint32_t(width));
            const int r0 = pr > 0 ? pr - 1 : 0, r1 = pr + 1 < height ? pr + 1 : height - 1;
            const int c0 = pc > 0 ? pc - 1 : 0, c1 = pc + 1 < width ? pc + 1 : width - 1;
            for (int r = r0; r <= r1; ++r) {
                const unsigned char *row = bits + size_t(r) * stride;
                unsigned char *markRow = marks.get() + size_t(r) * size_t(width);
                const int dr = std::abs(r - seedRow);
                for (int c = c0; c <= c1; ++c) {
                    if (markRow[c] || std::abs(c - seedX) + dr > wave || !range.Holds(row[c])) continue;
                    markRow[c] = 1;
                    next.push_back(uint32_t(size_t(r) * size_t(width) + size_t(c)));
                }
            }
        }
        std::swap(current, next);
    }
    for (int r = 0; r < height; ++r) {
        unsigned char *row = bits + size_t(r) * stride;
        const unsigned char *m = marks.get() + size_t(r) * size_t(width);
        for (int c = 0; c < width; ++c) row[c] = m[c] ? fill : row[c];
    }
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
