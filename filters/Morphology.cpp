// Grey and binary morphology with a caller-given structuring element:
// dilation, erosion and the operations built from them.
//
// The element is seen as the picture is: row 0 on top. Its origin (a, b)
// anchors dilation, which uses the element turned by 180 degrees; erosion
// uses it unturned, anchored at the mirrored origin (W-1-a, H-1-b). The
// compound operations call this member again with the mirrored origin, so
// that an opening erodes and dilates with the element where the caller put
// its origin.
//
// Grey images (4 and 8 bits) add the element's bytes in dilation and take
// them off in erosion. Binary images treat 0 as the object: a byte of 0 is a
// cell of the element, 1 is not; other bytes count as cells in dilation only.
#include "core/Blocks.h"
#include "core/Parallel.h"
#include "core/Rows.h"
#include "core/vector/Bytes.h"
#include "core/vector/Extremes.h"
#include "filters/RowEngine.h"

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

using namespace pictra;

namespace {

// One cell of the element, as the shift from an output pixel to the pixel it
// reads, and the element's byte.
struct Cell {
    ptrdiff_t rowOffset;   // bytes from the output pixel's row to the row read
    ptrdiff_t byteOffset;  // 8 bits: bytes from the output pixel to the pixel read
    int dx, dy;
    int s;
};

// Cells that read outside the image for every pixel add the same term
// everywhere; they are folded into the start value and the rest listed.
struct Plan {
    std::vector<Cell> cells;
    std::vector<int> outsideBytes;
    int minDx = 0, maxDx = 0, minDy = 0, maxDy = 0;
};

// Shifts (dx, dy) of cell (k, l): dilation reads (x + a - l, y + b - k),
// erosion reads (x + l - a', y + k - b').
bool MakePlan(Plan &plan, const unsigned char *element, int W, int H, int64_t ax, int64_t ay, bool turned,
              int width, int height, size_t stride, bool (*wanted)(int)) {
    return Obtain(BytesOf(size_t(W) * size_t(H), sizeof(Cell)), [&] {
        for (int k = 0; k < H; ++k)
            for (int l = 0; l < W; ++l) {
                const int s = element[static_cast<size_t>(k) * static_cast<size_t>(W) + static_cast<size_t>(l)];
                if (!wanted(s)) continue;
                const int64_t dx = turned ? ax - l : l - ax;
                const int64_t dy = turned ? ay - k : k - ay;
                if (dx >= width || dx <= -width || dy >= height || dy <= -height) {
                    plan.outsideBytes.push_back(s);
                    continue;
                }
                const ptrdiff_t rowOffset = -static_cast<ptrdiff_t>(dy) * static_cast<ptrdiff_t>(stride);
                const Cell c{rowOffset, rowOffset + static_cast<ptrdiff_t>(dx), static_cast<int>(dx),
                             static_cast<int>(dy), s};
                if (plan.cells.empty()) {
                    plan.minDx = plan.maxDx = c.dx;
                    plan.minDy = plan.maxDy = c.dy;
                }
                plan.minDx = std::min(plan.minDx, c.dx);
                plan.maxDx = std::max(plan.maxDx, c.dx);
                plan.minDy = std::min(plan.minDy, c.dy);
                plan.maxDy = std::max(plan.maxDy, c.dy);
                plan.cells.push_back(c);
            }
    });
}

// Reads for pixels whose every cell lies inside the image.
template <int Bits>
struct InsideReader {
    const unsigned char *row;
    int x;
    uint32_t operator()(const Cell &c) const {
        if (Bits == 8) return row[x + c.byteOffset];
        return ReadValue(row + c.rowOffset, x + c.dx, Bits);
    }
};

// Reads near the border: pixels outside the image read as `outside`.
template <int Bits>
struct BorderReader {
    const unsigned char *row;
    int x, y, width, height;
    uint32_t outside;
    uint32_t operator()(const Cell &c) const {
        const int sx = x + c.dx, sy = y + c.dy;
        if (sx < 0 || sx >= width || sy < 0 || sy >= height) return outside;
        return ReadValue(row + c.rowOffset, sx, Bits);
    }
};

// Each rule walks the cells for one pixel and stops as soon as its outcome is
// settled.
struct GreyDilation {
    const Plan *plan;
    int top, start;
    template <class Read>
    uint32_t operator()(const Read &read) const {
        int best = start;
        if (best >= top) return static_cast<uint32_t>(top);
        for (const Cell &c : plan->cells) {
            best = std::max(best, static_cast<int>(read(c)) + c.s);
            if (best >= top) return static_cast<uint32_t>(top);
        }
        return static_cast<uint32_t>(best);
    }
};

struct GreyErosion {
    const Plan *plan;
    int start;  // at most the top value
    template <class Read>
    uint32_t operator()(const Read &read) const {
        int best = start;
        if (best <= 0) return 0;
        for (const Cell &c : plan->cells) {
            best = std::min(best, static_cast<int>(read(c)) - c.s);
            if (best <= 0) return 0;
        }
        return static_cast<uint32_t>(best);
    }
};

// 0 when some cell reads an object pixel.
struct BinaryDilation {
    const Plan *plan;
    template <class Read>
    uint32_t operator()(const Read &read) const {
        for (const Cell &c : plan->cells)
            if (read(c) == 0) return 0;
        return 1;
    }
};

// 0 when every cell reads an object pixel; a cell that always reads outside
// the image (1) keeps every pixel at 1.
struct BinaryErosion {
    const Plan *plan;
    template <class Read>
    uint32_t operator()(const Read &read) const {
        if (!plan->outsideBytes.empty()) return 1;
        for (const Cell &c : plan->cells)
            if (read(c) != 0) return 1;
        return 0;
    }
};

// Pixels [x0, x1) of a row whose cells all lie inside the image.
template <int Bits, class Rule>
void Interior(const Rule &rule, const unsigned char *row, unsigned char *out, int x0, int x1) {
    for (int x = x0; x < x1; ++x) WriteValue(out, x, Bits, rule(InsideReader<Bits>{row, x}));
}

// 8-bit grey rows, a chunk of pixels at a time, each getting the same
// value as the per-pixel rule: min(L, max(...)) is the maximum of the terms
// each capped at L, and max(0, min(...)) the minimum of the terms each
// floored at 0, so every lane stays a byte. The walk over the element
// stops once every pixel of the chunk is settled.
constexpr int kChunk = 64;

template <bool Dilate>
void GreyChunks(const Plan &plan, int top, int start, const unsigned char *row, unsigned char *out, int x0, int x1) {
    const unsigned char settled = static_cast<unsigned char>(Dilate ? top : 0);
    const unsigned char first = static_cast<unsigned char>(Dilate ? std::min(start, top) : std::max(start, 0));
    for (int x = x0; x < x1; x += kChunk) {
        const int n = std::min(kChunk, x1 - x);
        unsigned char acc[kChunk];
        std::fill(acc, acc + n, first);
        for (size_t k = 0; k < plan.cells.size() && first != settled; ++k) {
            const Cell &c = plan.cells[k];
            const unsigned char *p = row + x + c.byteOffset;
            unsigned char extreme = Dilate ? 255 : 0;  // the least settled lane
            if (Dilate) {
                if (c.s >= top) {
                    std::fill(acc, acc + n, settled);
                    break;
                }
                // min(P + s, L) = min(P, L - s) + s, without leaving a byte.
                const unsigned char s = static_cast<unsigned char>(c.s), room = static_cast<unsigned char>(top - c.s);
                for (int i = 0; i < n; ++i) {
                    acc[i] = std::max(acc[i], static_cast<unsigned char>(std::min(p[i], room) + s));
                    extreme = std::min(extreme, acc[i]);
                }
            } else {
                // max(P - s, 0) = max(P, s) - s.
                const unsigned char s = static_cast<unsigned char>(std::min(c.s, 255));
                for (int i = 0; i < n; ++i) {
                    acc[i] = std::min(acc[i], static_cast<unsigned char>(std::max(p[i], s) - s));
                    extreme = std::max(extreme, acc[i]);
                }
            }
            if (extreme == settled) break;
        }
        std::copy(acc, acc + n, out + x);
    }
}

template <>
void Interior<8, GreyDilation>(const GreyDilation &rule, const unsigned char *row, unsigned char *out, int x0, int x1) {
    if (rule.top > 255) {
        for (int x = x0; x < x1; ++x) WriteValue(out, x, 8, rule(InsideReader<8>{row, x}));
        return;
    }
    GreyChunks<true>(*rule.plan, rule.top, rule.start, row, out, x0, x1);
}

template <>
void Interior<8, GreyErosion>(const GreyErosion &rule, const unsigned char *row, unsigned char *out, int x0, int x1) {
    if (rule.start > 255) {
        for (int x = x0; x < x1; ++x) WriteValue(out, x, 8, rule(InsideReader<8>{row, x}));
        return;
    }
    GreyChunks<false>(*rule.plan, 255, rule.start, row, out, x0, x1);
}

// ---- 8-bit grey rows ----------------------------------------------------------------
//
// Dilation and erosion of 8-bit grey images a whole row at a time: every
// cell folds its shifted source row into a row of results. min(L, max(...))
// is the maximum of the terms each capped at L, and max(0, min(...)) the
// minimum of the terms each floored at 0, so every term stays a byte. Source
// rows are read from copies padded on both sides with the value that pixels
// outside the image read, so that the border needs no test; each row is
// copied once, before the result can overwrite it, so the results may go
// straight back into the image.

void DilateRow(unsigned char *acc, const unsigned char *src, int n, unsigned char s) { FoldRow(acc, src, n, s, true); }

void ErodeRow(unsigned char *acc, const unsigned char *src, int n, unsigned char s) { FoldRow(acc, src, n, s, false); }

// The extreme (maximum for dilation, minimum for erosion) over taps rows,
// x < n; the finishing forms also apply the element's byte and the start
// value: max(first, min(m + s, 255)) or min(first, max(m - s, 0)).
void RowMaximum(unsigned char *out, const unsigned char *const *rows, int taps, int n) {
    RowExtremes(out, rows, taps, n, true, false, 0, 0);
}
void RowMinimum(unsigned char *out, const unsigned char *const *rows, int taps, int n) {
    RowExtremes(out, rows, taps, n, false, false, 0, 0);
}
void DilationOfRows(unsigned char *out, const unsigned char *const *rows, int taps, int n, unsigned char first,
                    unsigned char s) {
    // A flat element with nothing outside the image to start from: the
    // maximum as it is.
    RowExtremes(out, rows, taps, n, true, !(s == 0 && first == 0), first, s);
}
void ErosionOfRows(unsigned char *out, const unsigned char *const *rows, int taps, int n, unsigned char first,
                   unsigned char s) {
    RowExtremes(out, rows, taps, n, false, !(s == 0 && first == 255), first, s);
}

// True when the cells fill their bounding rectangle and share one byte: the
// maximum (or minimum) over the window is then taken along the rows first,
// once per source row, and down the columns after.
bool FlatRectangle(const Plan &plan) {
    if (plan.cells.empty()) return false;
    const int64_t w = int64_t(plan.maxDx) - plan.minDx + 1, h = int64_t(plan.maxDy) - plan.minDy + 1;
    if (w * h != int64_t(plan.cells.size())) return false;  // cells are distinct shifts
    for (const Cell &c : plan.cells)
        if (c.s != plan.cells[0].s) return false;
    return true;
}

// Every output row y of the picture, reading the rows [y + lowDy, y +
// highDy], written into dst (src itself when in place).
bool MakeStripes(rows::StripePlan &stripes, const CPictra &src, const CPictra &dst, int lowDy, int highDy,
                 int64_t workPerRow) {
    const int height = src.m_pBIH->biHeight;
    const rows::Source source{PictureRow(src, 0), -int64_t(RowStride(src)), height, size_t(src.m_pBIH->biWidth)};
    return stripes.Make(source, 0, height, -lowDy, highDy, &src == &dst, workPerRow);
}

bool RectangleRows8(const CPictra &src, CPictra &dst, const Plan &plan, bool dilation, unsigned char first) {
    const int width = src.m_pBIH->biWidth, height = src.m_pBIH->biHeight;
    // Pixels outside the image read the value that changes no maximum
    // (dilation) or minimum (erosion); the element's byte comes after.
    const unsigned char outside = dilation ? 0 : 255;
    const unsigned char s = static_cast<unsigned char>(std::min(plan.cells[0].s, 255));
    const int lowDy = std::min(plan.minDy, 0), highDy = std::max(plan.maxDy, 0);
    const int ringRows = highDy - lowDy + 1, taps = plan.maxDx - plan.minDx + 1, rowsOfWindow = plan.maxDy - plan.minDy + 1;
    rows::StripePlan stripes;
    if (!MakeStripes(stripes, src, dst, lowDy, highDy, int64_t(width) * (taps + rowsOfWindow) / 2)) return false;
    // The ring of row extremes sits far from the image rows in the low
    // address bits, and one row of the outside value stands for rows beyond
    // the image.
    rows::Arena arena;
    const int extremes = arena.Add(int64_t(ringRows) + 1, size_t(width), 2048);
    rows::StripeRows<const unsigned char *> pointerRows;
    if (!arena.Make(stripes.count, PictureRow(src, 0)) ||
        !pointerRows.Make(stripes.count, std::max(taps, rowsOfWindow), nullptr))
        return false;
    const size_t pitch = arena.Pitch(extremes);
    // Columns [x0, x1) have every tap inside the row.
    const int x0 = std::min(width, std::max(0, -plan.minDx)), x1 = std::max(x0, std::min(width, width - plan.maxDx));
    auto extreme = [&](const unsigned char *row, unsigned char *h, const unsigned char **pointers) {
        if (x1 > x0) {
            for (int t = 0; t < taps; ++t) pointers[t] = row + x0 + plan.minDx + t;
            (dilation ? RowMaximum : RowMinimum)(h + x0, pointers, taps, x1 - x0);
        }
        auto edge = [&](int x) {
            unsigned char m = outside;
            for (int dx = plan.minDx; dx <= plan.maxDx; ++dx)
                if (x + dx >= 0 && x + dx < width) m = dilation ? Max(m, row[x + dx]) : Min(m, row[x + dx]);
            h[x] = m;
        };
        for (int x = 0; x < x0; ++x) edge(x);
        for (int x = x1; x < width; ++x) edge(x);
    };
    stripes.Run([&](int stripe, int64_t begin, int64_t end) {
        const unsigned char **pointers = pointerRows[stripe];
        arena.Fill(stripe, outside);
        unsigned char *const ring = arena.At(stripe, extremes);
        const unsigned char *const none = ring + pitch * size_t(ringRows);
        rows::Ahead taken(ring, pitch, ringRows, std::max<int64_t>(0, begin + lowDy));
        for (int64_t y = begin; y < end; ++y) {
            // Row extremes of every source row a later result reads, made before
            // this result lands.
            taken.Reach(std::min<int64_t>(height - 1, y + highDy),
                        [&](int64_t r, unsigned char *h) { extreme(stripes.Row(r), h, pointers); });
            int n = 0;
            for (int dy = plan.minDy; dy <= plan.maxDy; ++dy) {
                const int64_t sy = y + dy;
                pointers[n++] = (sy >= 0 && sy < height) ? taken.Slot(sy) : none;
            }
            (dilation ? DilationOfRows : ErosionOfRows)(PictureRow(dst, y), pointers, n, width, first, s);
        }
    });
    return true;
}

bool GreyRows8(const CPictra &src, CPictra &dst, const Plan &plan, bool dilation, int start) {
    if (FlatRectangle(plan))
        return RectangleRows8(src, dst, plan, dilation,
                              static_cast<unsigned char>(dilation ? std::min(start, 255) : std::max(start, 0)));
    const int width = src.m_pBIH->biWidth, height = src.m_pBIH->biHeight;
    const unsigned char outside = dilation ? 0 : 255;
    const unsigned char first = static_cast<unsigned char>(dilation ? std::min(start, 255) : std::max(start, 0));
    // Cells that read outside the image for a whole row add a constant term.
    const auto constant = [&](int s) {
        return static_cast<unsigned char>(dilation ? std::min(255, s) : std::max(0, 255 - s));
    };
    int pad = 0;
    for (const Cell &c : plan.cells) pad = std::max(pad, std::abs(c.dx));
    const int lowDy = std::min(plan.minDy, 0), highDy = std::max(plan.maxDy, 0);
    const int ringRows = highDy - lowDy + 1;
    rows::StripePlan stripes;
    if (!MakeStripes(stripes, src, dst, lowDy, highDy, int64_t(width) * int64_t(plan.cells.size() + 1))) return false;
    rows::Arena arena;
    const int accumulator = arena.Add(1, size_t(width) + 2 * size_t(pad), 1024);
    const int copies = arena.Add(ringRows, size_t(width) + 2 * size_t(pad), 2560);
    if (!arena.Make(stripes.count, PictureRow(src, 0))) return false;
    const size_t padded = arena.Pitch(copies);
    stripes.Run([&](int stripe, int64_t begin, int64_t end) {
        arena.Fill(stripe, outside);
        unsigned char *const acc = arena.At(stripe, accumulator);
        rows::Ahead copied(arena.At(stripe, copies), padded, ringRows, std::max<int64_t>(0, begin + lowDy));
        for (int64_t y = begin; y < end; ++y) {
            // Every row a later result reads is taken before this result lands.
            copied.Reach(std::min<int64_t>(height - 1, y + highDy), [&](int64_t r, unsigned char *slot) {
                std::memcpy(slot + pad, stripes.Row(r), size_t(width));
            });
            std::memset(acc, first, size_t(width));
            for (const Cell &c : plan.cells) {
                const int64_t sy = y + c.dy;
                if (sy < 0 || sy >= height) {
                    const unsigned char term = constant(c.s);
                    for (int x = 0; x < width; ++x) acc[x] = dilation ? Max(acc[x], term) : Min(acc[x], term);
                    continue;
                }
                const unsigned char *row = copied.Slot(sy) + pad + c.dx;
                if (dilation)
                    DilateRow(acc, row, width, static_cast<unsigned char>(std::min(c.s, 255)));
                else
                    ErodeRow(acc, row, width, static_cast<unsigned char>(std::min(c.s, 255)));
            }
            std::memcpy(PictureRow(dst, y), acc, size_t(width));
        }
    });
    return true;
}

// Writes rule(pixel) into every pixel of dst, reading src (same size and depth).
template <int Bits, class Rule>
void Sweep(CPictra &src, CPictra &dst, const Plan &plan, uint32_t outside, const Rule &rule) {
    const int width = src.m_pBIH->biWidth, height = src.m_pBIH->biHeight;
    // Pixels [x0, x1) of rows [y0, y1) read inside the image for every cell.
    const int x0 = std::min(width, std::max(0, -plan.minDx));
    const int x1 = std::max(x0, std::min(width, width - plan.maxDx));
    const int y0 = std::max(0, -plan.minDy);
    const int y1 = std::min(height, height - plan.maxDy);
    // dst is another image: rows go to threads as they are.
    ForRows(height, int64_t(width) * int64_t(plan.cells.size() + 1), [&](int64_t begin, int64_t end) {
        for (int y = int(begin); y < int(end); ++y) {
            const unsigned char *row = PictureRow(src, y);
            unsigned char *out = PictureRow(dst, y);
            BorderReader<Bits> border{row, 0, y, width, height, outside};
            if (y >= y0 && y < y1) {
                for (int x = 0; x < x0; ++x) border.x = x, WriteValue(out, x, Bits, rule(border));
                Interior<Bits>(rule, row, out, x0, x1);
                for (int x = x1; x < width; ++x) border.x = x, WriteValue(out, x, Bits, rule(border));
            } else {
                for (int x = 0; x < width; ++x) border.x = x, WriteValue(out, x, Bits, rule(border));
            }
        }
    });
}

template <class Rule>
void SweepAnyDepth(int bits, CPictra &src, CPictra &dst, const Plan &plan, uint32_t outside, const Rule &rule) {
    switch (bits) {
    case 1: Sweep<1>(src, dst, plan, outside, rule); break;
    case 4: Sweep<4>(src, dst, plan, outside, rule); break;
    default: Sweep<8>(src, dst, plan, outside, rule); break;
    }
}

bool AnyByte(int) { return true; }
bool DilationCell(int s) { return s != 1; }
bool ErosionCell(int s) { return s == 0; }

// W - 1 - v, kept within int: a value that does not fit lies beyond the
// element either way and fails the origin check alike.
int Mirror(int size, int v) {
    const int64_t m = int64_t(size) - 1 - v;
    return m > INT_MAX ? INT_MAX : static_cast<int>(m);
}

// A minus B into A: grey by the arithmetic's subtraction; binary 0 where A
// is 0 and B is 1 (object pixels of A that B lacks), else 1.
void Difference(CPictra &a, CPictra &b) {
    if (a.m_pBIH->biBitCount != 1) {
        a.fnPIC_Arithmetic(1, &b);
        return;
    }
    const int width = a.m_pBIH->biWidth;
    for (int y = 0; y < a.m_pBIH->biHeight; ++y)
        ForEachBitByte(PictureRow(a, y), PictureRow(b, y), width, [](unsigned p, unsigned q) { return p | ~q; });
    RefreshAlignedWidth(a);
}

}  // namespace

int CPictra::fnPIC_Morphological(int operation, unsigned char *element, int width, int height, int originX,
                                 int originY) {
    if (operation < 0 || operation > 6 || !m_pBIH) return 1;
    const int bits = m_pBIH->biBitCount;
    if (bits != 1 && bits != 4 && bits != 8) return 2;
    if (!fnPIC_IsGray()) return 3;
    if (originX >= width || originY >= height) return 4;
    // An element without cells (or without bytes) has no origin either.
    if (width < 1 || height < 1 || !element) return 4;

    // A nested call gets the mirrored origin. It can fail only its origin
    // check, which leaves its copy as it was, or for want of memory (code
    // 1), which fails the whole call.
    auto nested = [&](CPictra &img, int op) {
        return img.fnPIC_Morphological(op, element, width, height, Mirror(width, originX), Mirror(height, originY)) != 1;
    };

    if (operation == 5) {
        CPictra dilated(*this), eroded(*this);
        if (!dilated.m_pDIB || !eroded.m_pDIB) return 1;
        if (!nested(dilated, 0) || !nested(eroded, 1)) return 1;
        Difference(dilated, eroded);
        AdoptBlock(*this, dilated);
        return 0;
    }

    // 8-bit grey dilation and erosion write their rows straight back into a
    // packed image; everything else builds the result in a copy.
    const bool inPlace = operation <= 1 && bits == 8 && m_nLevels == 256 && IsPacked(*this);
    CPictra work = inPlace ? CPictra(nullptr, nullptr, 0, 0, 0) : CPictra(*this);
    if (!inPlace && !work.m_pDIB) return 1;
    CPictra &target = inPlace ? *this : work;
    if (operation == 6) {
        CPictra opened(*this);
        if (!opened.m_pDIB || !nested(opened, 2)) return 1;
        Difference(work, opened);
    } else if (operation >= 2) {
        static const int steps[3][2] = {{1, 0}, {0, 1}, {2, 3}};
        for (int op : steps[operation - 2])
            if (!nested(work, op)) return 1;
    } else {
        const bool dilation = operation == 0, binary = bits == 1;
        // Dilation anchors the turned element at (a, b), erosion the element at (a', b').
        const int64_t ax = dilation ? originX : int64_t(width) - 1 - originX;
        const int64_t ay = dilation ? originY : int64_t(height) - 1 - originY;
        Plan plan;
        if (!MakePlan(plan, element, width, height, ax, ay, dilation, m_pBIH->biWidth, m_pBIH->biHeight,
                      RowStride(*this), binary ? (dilation ? DilationCell : ErosionCell) : AnyByte))
            return 1;
        const int top = m_nLevels - 1;
        if (binary && dilation) {
            SweepAnyDepth(bits, *this, work, plan, 1, BinaryDilation{&plan});
        } else if (binary) {
            SweepAnyDepth(bits, *this, work, plan, 1, BinaryErosion{&plan});
        } else if (dilation) {
            int start = 0;
            for (int s : plan.outsideBytes) start = std::max(start, s);
            if (bits == 8 && top == 255) {
                if (!GreyRows8(*this, target, plan, true, start)) return 1;
            } else {
                SweepAnyDepth(bits, *this, work, plan, 0, GreyDilation{&plan, top, start});
            }
        } else {
            int start = top;
            for (int s : plan.outsideBytes) start = std::min(start, top - s);
            if (bits == 8 && top == 255) {
                if (!GreyRows8(*this, target, plan, false, start)) return 1;
            } else {
                SweepAnyDepth(bits, *this, work, plan, static_cast<uint32_t>(top), GreyErosion{&plan, start});
            }
        }
        RefreshAlignedWidth(*this);
        if (inPlace) return 0;
        RefreshAlignedWidth(work);
    }
    AdoptBlock(*this, work);
    return 0;
}
