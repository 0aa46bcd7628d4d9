// Work split over row stripes. The one place that knows how the stripes run:
// with the threads the application asked for (PictraSetThreadCount), in an
// arena of that size, or on the calling thread. An operation splits only
// work whose result does not depend on the split: each stripe writes rows no
// other stripe reads, or reads copies made before the split.
#ifndef PICTRA_CORE_PARALLEL_H
#define PICTRA_CORE_PARALLEL_H

#include <cstdint>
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

// Test seam, not for applications: the least work (rows x workPerRow) that
// is split; below 0 restores the measured default.
void SetParallelMinimumWork(int64_t work);

}  // namespace pictra

#endif
