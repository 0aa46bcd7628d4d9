// Region growing from a seed pixel of an 8-bit grey image, breadth first
// over the eight neighbours, wave by wave.
#include "PictraInternal.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

// A queued pixel: its column and its stored row (row 0 at the bottom).
class CPunto : public CObject {
public:
    int m_nX = 0;
    int m_nY = 0;
};

// The points of one call. A point goes back to the free list once it has
// been taken from the queue; only one or two waves are alive at a time, so a
// few chunks serve the whole region instead of one heap allocation per pixel.
class PointPool {
public:
    CPunto *Get(int column, int row) {
        if (m_free.empty()) Grow();
        CPunto *p = m_free.back();
        m_free.pop_back();
        p->m_nX = column;
        p->m_nY = row;
        return p;
    }
    // Never allocates: the free list has room for every point made.
    void Put(CPunto *p) { m_free.push_back(p); }

private:
    static constexpr size_t kChunk = 4096;
    void Grow() {
        m_free.reserve((m_chunks.size() + 1) * kChunk);
        m_chunks.emplace_back(new CPunto[kChunk]);
        CPunto *chunk = m_chunks.back().get();
        for (size_t i = kChunk; i-- > 0;) m_free.push_back(chunk + i);
    }
    std::vector<std::unique_ptr<CPunto[]>> m_chunks;
    std::vector<CPunto *> m_free;
};

}  // namespace

int CPictra::fnPIC_RegionGrowing(int x, int y, int distanceMode, int toleranceMode, unsigned char tolerance,
                                 unsigned char fill) {
    if (!m_pBIH || m_pBIH->biBitCount != 8) return 1;
    if (!fnPIC_IsGray()) return 2;
    const int width = m_pBIH->biWidth, height = m_pBIH->biHeight;
    if (y < 0 || y >= height || x < 0 || x >= width) return 3;
    if (distanceMode != 0 && distanceMode != 1) return 4;
    if (toleranceMode != 0 && toleranceMode != 1) return 5;

    m_nAlignedWidth = fnPIC_GetAnchoBitmapAlineado();
    InformacionHistograma info{};
    fnPIC_GetInfoHistogram(&info);
    const int t = toleranceMode == 0
                      ? tolerance
                      : static_cast<unsigned char>((info.nMaxLevel - info.nMinLevel) * tolerance / 100);

    const size_t stride = static_cast<size_t>(m_nAlignedWidth);
    const size_t markStride = static_cast<size_t>(width);
    const int seedX = x, seedRow = height - 1 - y;
    const int seedValue = m_pBits[static_cast<size_t>(seedRow) * stride + static_cast<size_t>(seedX)];

    // One mark per pixel, set when the pixel is queued.
    unsigned char *marks = new (std::nothrow) unsigned char[markStride * static_cast<size_t>(height)]();
    if (!marks) return 1;

    // The region is grown on the marks alone and painted once it is whole:
    // painting never affects a comparison (only unmarked pixels are
    // compared), and the image stays untouched should memory run out.
    bool complete = true;
    {
        PointPool pool;
        CObList waveA(10), waveB(10);
        CObList *current = &waveA, *next = &waveB;
        try {
            marks[static_cast<size_t>(seedRow) * markStride + static_cast<size_t>(seedX)] = 1;
            current->AddTail(pool.Get(seedX, seedRow));
            for (int wave = 1; !current->IsEmpty(); ++wave) {
                while (!current->IsEmpty()) {
                    CPunto *p = static_cast<CPunto *>(current->GetHead());
                    current->RemoveHead();
                    const int pc = p->m_nX, pr = p->m_nY;
                    pool.Put(p);
                    const int r0 = pr > 0 ? pr - 1 : 0, r1 = pr + 1 < height ? pr + 1 : height - 1;
                    const int c0 = pc > 0 ? pc - 1 : 0, c1 = pc + 1 < width ? pc + 1 : width - 1;
                    for (int r = r0; r <= r1; ++r) {
                        const unsigned char *row = m_pBits + static_cast<size_t>(r) * stride;
                        unsigned char *markRow = marks + static_cast<size_t>(r) * markStride;
                        const int dr = std::abs(r - seedRow);
                        for (int c = c0; c <= c1; ++c) {
                            if (markRow[c]) continue;
                            const int dc = std::abs(c - seedX);
                            const int distance = distanceMode == 0 ? dc + dr : (dc > dr ? dc : dr);
                            if (distance > wave || std::abs(row[c] - seedValue) > t) continue;
                            markRow[c] = 1;
                            next->AddTail(pool.Get(c, r));
                        }
                    }
                }
                // The current wave is empty: the next one takes its place whole.
                std::swap(current, next);
            }
        } catch (const std::bad_alloc &) {
            complete = false;
        }
        // The pool owns the points; the lists only give back their nodes.
        waveA.RemoveAll();
        waveB.RemoveAll();
    }

    if (complete) {
        for (int r = 0; r < height; ++r) {
            unsigned char *row = m_pBits + static_cast<size_t>(r) * stride;
            const unsigned char *m = marks + static_cast<size_t>(r) * markStride;
            for (int c = 0; c < width; ++c)
                if (m[c]) row[c] = fill;
        }
    }
    delete[] marks;
    return complete ? 0 : 1;
}
