// The row engine of the neighbourhood filters: the stripes a filter's rows
// run in, the scratch each stripe owns and where it sits, and the two rings
// that let a filter write its results into the rows it reads. A filter
// gives only its rule for one row.
//
// Output row y lands in source row y and reads the source rows [y - above,
// y + below]. Written in place, the image must look to every window as it
// did before the call:
// - between stripes, the rows next to each boundary are copied before the
//   split and read from the copies by both stripes (SharedRows); within a
//   stripe the walk is the one-thread walk, so each stripe gives the bytes
//   one thread gives;
// - within a stripe, a result lands only once no later window reads its
//   source row. Either the rows a result needs are taken from the source
//   ahead of it (Ahead: column sums, sorted columns, row extremes, padded
//   copies) and the result goes straight into place, or the result waits in
//   a ring (EachRow's pending rows) until the last window reading its row
//   is made.
#ifndef PICTRA_FILTERS_ROW_ENGINE_H
#define PICTRA_FILTERS_ROW_ENGINE_H

#include "core/Blocks.h"
#include "core/Parallel.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace pictra {
namespace rows {

// The rows a filter reads: height rows of `bytes` bytes, row y at
// first + y * step (below 0 for rows counted from the top of a picture
// stored bottom up).
struct Source {
    const unsigned char *first;
    int64_t step;
    int64_t height;
    size_t bytes;
};

// The output rows [begin, end) of a filter, split into stripes, and where
// each stripe reads its source rows.
struct StripePlan {
    int64_t begin = 0, end = 0, above = 0, below = 0;
    bool inPlace = false;
    int count = 1;
    SharedRows shared;

    // Output row y reads [y - above, y + below]; workPerRow about the byte
    // operations of one output row. In place, the rows around each boundary
    // are copied; else every row is read where it is. False when the
    // memory cannot be had.
    bool Make(const Source &src, int64_t first, int64_t last, int64_t up, int64_t down, bool written,
              int64_t workPerRow) {
        begin = first;
        end = last;
        above = up;
        below = down;
        inPlace = written;
        count = StripesFor(end - begin, workPerRow);
        return shared.Make(src.height, inPlace ? count : 1, above, below, src.bytes, src.first, src.step,
                           [&](int s) { return Begin(s); });
    }
    int64_t Begin(int s) const { return begin + StripeBegin(end - begin, count, s); }
    // Source row y as this stripe's walk reads it.
    const unsigned char *Row(int64_t y) const { return shared.Row(y); }
    // body(s, first, last) for the output rows [first, last) of every stripe s.
    template <class Body>
    void Run(Body body) const {
        ForStripes(count, [&](int s) { body(s, Begin(s), Begin(s + 1)); });
    }
};

// Scratch rows for every stripe, in one block had before the run: regions
// of rows RowPitch apart, each placed Beside the image rows at its own
// distance (the regions a loop stores into and loads from sit apart from
// the image streams and from each other). A stripe fills its own scratch,
// on its own thread.
class Arena {
public:
    // A region of `rows` rows of `bytes` bytes, starting `gap` bytes past
    // the image rows modulo 4096; its number. A region beyond the last
    // makes Make fail.
    int Add(int64_t rows, size_t bytes, size_t gap) {
        if (m_count == kRegions) {
            m_full = true;
            return 0;
        }
        const size_t pitch = RowPitch(bytes);
        m_regions[m_count] = {rows, pitch, gap};
        m_each += rows * int64_t(pitch) + 4096;  // Beside moves a region up to 4095 bytes on
        return m_count++;
    }
    // One set of regions for each of `stripes` stripes, placed by `image`.
    bool Make(int stripes, const void *image) {
        m_image = image;
        if (m_full) return false;
        if (m_count == 0) return true;
        m_block = Scratch<unsigned char>(m_each * stripes);
        return m_block != nullptr;
    }
    size_t Pitch(int region) const { return m_regions[region].pitch; }
    // The first row of a region of stripe s.
    unsigned char *At(int s, int region) const {
        unsigned char *p = m_block.get() + m_each * s;
        for (int k = 0;; ++k) {
            unsigned char *const at = Beside(p, m_image, m_regions[k].gap);
            if (k == region) return at;
            p = at + m_regions[k].rows * int64_t(m_regions[k].pitch);
        }
    }
    // Every byte of stripe s's scratch.
    void Fill(int s, unsigned char value) const {
        if (m_count) std::memset(m_block.get() + m_each * s, value, size_t(m_each));
    }

private:
    struct Region {
        int64_t rows;
        size_t pitch, gap;
    };
    static constexpr int kRegions = 4;
    Region m_regions[kRegions]{};
    int m_count = 0;
    bool m_full = false;
    int64_t m_each = 0;
    const void *m_image = nullptr;
    std::unique_ptr<unsigned char[]> m_block;
};

// n elements of T for each stripe, unplaced (sums, column rows, window
// tables); set to value when given.
template <class T>
class StripeRows {
public:
    bool Make(int stripes, int64_t n) {
        m_n = n;
        m_block = Scratch<T>(n * stripes);
        return m_block != nullptr;
    }
    bool Make(int stripes, int64_t n, T value) {
        m_n = n;
        m_block = Scratch<T>(n * stripes, value);
        return m_block != nullptr;
    }
    T *operator[](int s) const { return m_block.get() + m_n * s; }

private:
    int64_t m_n = 0;
    std::unique_ptr<T[]> m_block;
};

// Rows made from the source ahead of the results that read them, row k in
// slot k % slots: a result is made only after every row it or a later
// result of its stripe reads has been taken, so that it may go straight
// into the image.
class Ahead {
public:
    // Rows from `next` on are still to be made; a slot is `stride` bytes.
    Ahead(unsigned char *first, size_t stride, int64_t slots, int64_t next)
        : m_first(first), m_stride(stride), m_slots(slots), m_next(next) {}
    unsigned char *Slot(int64_t k) const { return m_first + size_t(k % m_slots) * m_stride; }
    // make(k, slot) for every row up to `last` not yet made, in order.
    template <class Make>
    void Reach(int64_t last, Make make) {
        for (; m_next <= last; ++m_next) make(m_next, Slot(m_next));
    }

private:
    unsigned char *m_first;
    size_t m_stride;
    int64_t m_slots, m_next;
};

// Where results land: output row y at first + y * step + x, `bytes` bytes.
struct Target {
    unsigned char *first;
    int64_t step;
    int64_t x;
    size_t bytes;
    unsigned char *Row(int64_t y) const { return first + y * step + x; }
};

// Runs make(s, y, window, out) over every output row y of the plan:
// window[k] is source row y - above + k (k <= above + below) and out where
// the row's target.bytes bytes go. In place a result waits in a ring of
// above + 1 rows (added to the arena, `gap` from the image rows) and lands
// once the last window of its stripe that reads its source row is made;
// else it is made in place. The arena, with the regions the caller added,
// is had here. False when the memory cannot be had (nothing written).
template <class Make>
bool EachRow(const StripePlan &plan, Arena &arena, size_t gap, const Target &target, Make make) {
    const int64_t taps = std::max<int64_t>(1, plan.above + plan.below + 1), slots = plan.above + 1;
    const int ring = plan.inPlace ? arena.Add(slots, target.bytes, gap) : -1;
    StripeRows<const unsigned char *> windows;
    if (!windows.Make(plan.count, taps, nullptr) || !arena.Make(plan.count, plan.shared.base)) return false;
    plan.Run([&](int s, int64_t first, int64_t last) {
        const unsigned char **window = windows[s];
        unsigned char *const pending = ring < 0 ? nullptr : arena.At(s, ring);
        const size_t pitch = ring < 0 ? 0 : arena.Pitch(ring);
        auto slot = [&](int64_t y) { return pending + size_t(y % slots) * pitch; };
        auto land = [&](int64_t y) { std::memcpy(target.Row(y), slot(y), target.bytes); };
        for (int64_t y = first; y < last; ++y) {
            for (int64_t k = 0; k < plan.above + plan.below + 1; ++k) window[k] = plan.Row(y - plan.above + k);
            make(s, y, window, pending ? slot(y) : target.Row(y));
            // Source row y - above is read by no later window: its result can land.
            if (pending && y - plan.above >= first) land(y - plan.above);
        }
        if (pending)
            for (int64_t y = std::max(first, last - plan.above); y < last; ++y) land(y);
    });
    return true;
}

}  // namespace rows
}  // namespace pictra

#endif
