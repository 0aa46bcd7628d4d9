// Loop shapes the vector kernels share. Included by each kernel file after
// <hwy/highway.h>, once for every target it compiles (as Highway's own -inl
// headers are), so that the loops take each target's attributes and inline.
#if defined(PICTRA_CORE_VECTOR_LOOPS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef PICTRA_CORE_VECTOR_LOOPS_INL_H_
#undef PICTRA_CORE_VECTOR_LOOPS_INL_H_
#else
#define PICTRA_CORE_VECTOR_LOOPS_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace pictra {
namespace HWY_NAMESPACE {

// Runs run(x) for x = 0, N, 2N, ... while a whole vector fits below n, then,
// when a rest remains and n >= N, once more at n - N: the lanes already done
// get the same values again, so no output may be one of the inputs. Returns
// where a plain loop must go on: n, or for n < N the first x not run.
template <class Run>
HWY_INLINE int64_t Overlapping(int64_t n, int64_t N, const Run &run) {
    int64_t x = 0;
    for (; x + N <= n; x += N) run(x);
    if (x < n && n >= N) {
        run(n - N);
        return n;
    }
    return x;
}

}  // namespace HWY_NAMESPACE
}  // namespace pictra
HWY_AFTER_NAMESPACE();

#endif
