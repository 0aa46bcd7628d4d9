// Loop shapes the vector kernels share, side by side: Overlapping for
// kernels whose output is none of their inputs, ByVectors for a row changed
// by another. Included by each kernel file after <hwy/highway.h>, once for
// every target it compiles (as Highway's own -inl headers are), so that the
// loops take each target's attributes and inline.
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

#if HWY_TARGET != HWY_SCALAR
// a[i] = op(a[i], b[i]) a vector at a time; returns how many it did. b may
// be a itself. The operations are structs rather than lambdas, so that they
// are compiled for the target like everything here.
template <class Op>
HWY_INLINE int64_t ByVectors(unsigned char *a, const unsigned char *b, int64_t n, const Op &op) {
    namespace hn = hwy::HWY_NAMESPACE;
    const hn::ScalableTag<uint8_t> d;
    const int64_t N = int64_t(hn::Lanes(d));
    int64_t i = 0;
    for (; i + N <= n; i += N) hn::StoreU(op(d, hn::LoadU(d, a + i), hn::LoadU(d, b + i)), d, a + i);
    return i;
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace pictra
HWY_AFTER_NAMESPACE();

#endif
