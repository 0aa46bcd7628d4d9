// Work split over row stripes. The one place that knows how the stripes run:
// with the threads the application asked for (PictraSetThreadCount), in an
// arena of that size, or on the calling thread. An operation splits only
// work whose result does not depend on the split: each stripe writes rows no
// other stripe reads, or reads copies made before the split.
#ifndef PICTRA_CORE_PARALLEL_H
#define PICTRA_CORE_PARALLEL_H

#include "core/Blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace pictra {

// The threads an operation may use now: 1 until the application asks for more.
int ThreadCount();

// How many stripes `rows` rows of about `workPerRow` byte operations each
// split into: 1 (the calling thread alone) for one thread or small work.
int StripesFor(int64_t rows, int64_t workPerRow);

// The first row of stripe s of `stripes` over `rows` rows; stripe s ends
// where stripe s + 1 begins.
inline int64_t StripeBegin(int64_t rows, int stripes, int s) { return rows * s / stripes; }

// Runs run(context, s) for every s in [0, stripes) and returns when all are
// done; on the calling thread, in order, when stripes is 1. The bodies must
// not throw and must not allocate through the library (the failure record
// belongs to the calling thread): they get their scratch beforehand.
void RunStripes(int stripes, void (*run)(void *, int), void *context);

template <class Body>
void ForStripes(int stripes, Body &&body) {
    if (stripes <= 1) {
        body(0);
        return;
    }
    RunStripes(stripes, [](void *c, int s) { (*static_cast<Body *>(c))(s); }, &body);
}

// body(begin, end) over the stripes of [0, rows).
template <class Body>
void ForRows(int64_t rows, int64_t workPerRow, Body &&body) {
    const int stripes = StripesFor(rows, workPerRow);
    ForStripes(stripes, [&](int s) { body(StripeBegin(rows, stripes, s), StripeBegin(rows, stripes, s + 1)); });
}

// Rows that stripes written in place read across their boundaries. A
// stripe writes its own rows and reads up to `above` rows before its first
// and `below` rows after its last; the rows [b - above, b + below) around
// each boundary b are copied before the split, and every stripe reads them
// from the copies, as they were before any stripe wrote. Within a stripe the
// one-thread walk then reads what it would have read.
struct SharedRows {
    const unsigned char *base = nullptr;
    int64_t stride = 0;
    std::unique_ptr<const unsigned char *[]> table;
    std::unique_ptr<unsigned char[]> copies;

    // height rows of `bytes` bytes, row y at base + y * stride; begin(s)
    // the first row of stripe s. One stripe copies nothing. False when the
    // memory cannot be had.
    template <class Begin>
    bool Make(int64_t height, int stripes, int64_t above, int64_t below, size_t bytes, const unsigned char *first,
              int64_t step, Begin begin) {
        base = first;
        stride = step;
        if (stripes <= 1) return true;
        auto each = [&](auto take) {
            int64_t next = 0;
            for (int s = 1; s < stripes; ++s) {
                const int64_t b = begin(s), end = std::min(b + below, height);
                for (int64_t y = std::max({next, b - above, int64_t(0)}); y < end; ++y) take(y);
                next = std::max(next, end);
            }
        };
        int64_t count = 0;
        each([&](int64_t) { ++count; });
        table = Scratch<const unsigned char *>(height);
        copies = Scratch<unsigned char>(count * int64_t(bytes));
        if (!table || !copies) return false;
        for (int64_t y = 0; y < height; ++y) table[y] = base + y * stride;
        unsigned char *at = copies.get();
        each([&](int64_t y) {
            std::memcpy(at, table[y], bytes);
            table[y] = at;
            at += bytes;
        });
        return true;
    }
    const unsigned char *Row(int64_t y) const { return table ? table[y] : base + y * stride; }
};

// One T for each stripe; one stripe allocates nothing.
template <class T>
class PerStripe {
public:
    bool Make(int count) {
        if (count > 1) m_many = Scratch<T>(count);
        m_at = count > 1 ? m_many.get() : &m_one;
        return m_at != nullptr;
    }
    T &operator[](int s) { return m_at[s]; }

private:
    T m_one{};
    std::unique_ptr<T[]> m_many;
    T *m_at = nullptr;
};

// Test seam, not for applications: the least work (rows x workPerRow) that
// is split, and a quarter of it the least a stripe gets (0: a stripe for
// every row up to two a thread); below 0 restores the measured defaults.
void SetParallelMinimumWork(int64_t work);

}  // namespace pictra

#endif
