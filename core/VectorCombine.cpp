// Arithmetic, logic and comparison between two rows of bytes or of 24-bit
// pixels, with their scalar references (see core/vector/Combine.h).
#include "core/vector/Combine.h"

#include <algorithm>

#undef HWY_TARGET_INCLUDE
// Rewrites row a in place with the sum, difference, product, average, larger or smaller of a and
// b, or with a logic operation, and counts the bytes in which two rows differ. Highway includes
// the code again for the targets it compiles, and the exported tables pick one at run time. A
// combining kernel turns the operation number into a small functor, runs it over whole vectors and
// learns how many entries were done; the plain version finishes from there. Both parts of a row
// must agree to the last bit, so a functor and its scalar rule have to change together.
#define HWY_TARGET_INCLUDE "core/VectorCombine.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "core/VectorLoops-inl.h"

// Down to HWY_AFTER_NAMESPACE the code is compiled with the instruction set of the current target,
// in a namespace of its own.
HWY_BEFORE_NAMESPACE();
namespace pictra {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// Saturation at 255 loses nothing because top fits a byte: 200 + 100 stops at 255 and a top of 127
// brings it to 127, just as holding 300 would.
struct AddHeld {
    uint8_t top;
    template <class D, class V>
    HWY_INLINE V operator()(D d, V x, V y) const { return hn::Min(hn::SaturatedAdd(x, y), hn::Set(d, top)); }
};
// Floors at 0, so 5 - 9 gives 0; the difference is no larger than x and is not held at a top.
struct SubtractHeld {
    template <class D, class V>
    HWY_INLINE V operator()(D, V x, V y) const { return hn::SaturatedSub(x, y); }
};
// Products of bytes fit 16 bits: the even and the odd bytes of each pair
// multiplied in 16-bit lanes.
struct MultiplyHeld {
    uint8_t top;
    template <class D, class V>
    HWY_INLINE V operator()(D d, V x, V y) const {
        const hn::RepartitionToWide<D> dw;
        // low masks off the odd byte of a pair. A product is at most 255 * 255 = 65025, which an
        // unsigned 16-bit lane holds.
        const auto x16 = hn::BitCast(dw, x), y16 = hn::BitCast(dw, y), low = hn::Set(dw, 0xFF), t = hn::Set(dw, top);
        const auto even = hn::Min(hn::Mul(hn::And(x16, low), hn::And(y16, low)), t);
        const auto odd = hn::Min(hn::Mul(hn::ShiftRight<8>(x16), hn::ShiftRight<8>(y16)), t);
        // With both halves held at a top of at most 255, the shifted odd result cannot spill into
        // the even one.
        return hn::BitCast(d, hn::Or(even, hn::ShiftLeft<8>(odd)));
    }
};
// The common bits plus half the others: the sum never leaves the byte (and
// Highway's rounded average gave wrong bytes on SVE).
struct AverageDown {
    // 200 and 101 share the bits 64 and differ in 173; 64 + 86 = 150, the half of 301 rounded
    // down.
    template <class D, class V>
    HWY_INLINE V operator()(D, V x, V y) const { return hn::Add(hn::And(x, y), hn::ShiftRight<1>(hn::Xor(x, y))); }
};
// Serves bytes and whole pixels alike. On pixels the third byte weighs most: bytes 0, 0, 1 (65536)
// win over 255, 255, 0 (65535).
struct Larger {
    template <class D, class V>
    HWY_INLINE V operator()(D, V x, V y) const { return hn::Max(x, y); }
};
struct Smaller {
    template <class D, class V>
    HWY_INLINE V operator()(D, V x, V y) const { return hn::Min(x, y); }
};

// 24 bits: the pixels of a and b as whole numbers in 32-bit lanes, op on
// those, the low three bytes stored.
template <class Op>
HWY_INLINE int64_t ByPixels24(unsigned char *a, const unsigned char *b, int64_t n, const Op &op) {
    const hn::ScalableTag<uint32_t> d;
    const hn::Rebind<int32_t, decltype(d)> di;
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const int64_t N = int64_t(hn::Lanes(d));
    const auto low = hn::Set(d, 0xFF);
    // i and N count pixels, hence the byte offsets 3 * i here and in the caller.
    int64_t i = 0;
    for (; i + N <= n; i += N) {
        hn::Vec<decltype(d8)> b0, g0, r0, b1, g1, r1;
        hn::LoadInterleaved3(d8, a + 3 * i, b0, g0, r0);
        hn::LoadInterleaved3(d8, b + 3 * i, b1, g1, r1);
        const auto x = hn::Or(hn::Or(hn::PromoteTo(d, b0), hn::ShiftLeft<8>(hn::PromoteTo(d, g0))),
                              hn::ShiftLeft<16>(hn::PromoteTo(d, r0)));
        const auto y = hn::Or(hn::Or(hn::PromoteTo(d, b1), hn::ShiftLeft<8>(hn::PromoteTo(d, g1))),
                              hn::ShiftLeft<16>(hn::PromoteTo(d, r1)));
        const auto v = op(d, x, y);
        // Demoting saturates, so the wanted byte is masked out first. Bits above the 24th are
        // dropped, as they are when CombinePixels24 stores three bytes.
        hn::StoreInterleaved3(hn::DemoteTo(d8, hn::BitCast(di, hn::And(v, low))),
                              hn::DemoteTo(d8, hn::BitCast(di, hn::And(hn::ShiftRight<8>(v), low))),
                              hn::DemoteTo(d8, hn::BitCast(di, hn::And(hn::ShiftRight<16>(v), low))), d8, a + 3 * i);
    }
    return i;
}

// Whole 24-bit numbers: sums below 2^25 never wrap, products wrap as the
// rule's do.
struct AddWhole {
    // Held before the cut to three bytes: with a top above 0xFFFFFF a sum of 0x1000001 may pass
    // and is stored as 1.
    uint32_t top;
    template <class D, class V>
    HWY_INLINE V operator()(D d, V x, V y) const { return hn::Min(hn::Add(x, y), hn::Set(d, top)); }
};
// Taking the larger first keeps the unsigned lanes from wrapping: 5 - 9 becomes 9 - 9 = 0, while 9
// - 5 stays 4.
struct SubtractWhole {
    template <class D, class V>
    HWY_INLINE V operator()(D, V x, V y) const { return hn::Sub(hn::Max(x, y), y); }
};
// The product wraps at 32 bits before it is held: 65536 * 65536 leaves 0 in the lane, so the
// result is 0 and not top.
struct MultiplyWhole {
    uint32_t top;
    template <class D, class V>
    HWY_INLINE V operator()(D d, V x, V y) const { return hn::Min(hn::Mul(x, y), hn::Set(d, top)); }
};
struct AverageChannels {
    template <class D, class V>
    HWY_INLINE V operator()(D d, V x, V y) const {
        // The shift moves the lowest bit of a channel into the highest of the one below, and the
        // mask clears it. Halves are at most 127, so their sum carries nothing across channels.
        // Rounding comes before the sum: 3 and 5 give 1 + 2 = 3, where AverageDown gives 4.
        const auto m = hn::Set(d, 0x7F7F7Fu);
        return hn::Add(hn::And(hn::ShiftRight<1>(x), m), hn::And(hn::ShiftRight<1>(y), m));
    }
};

// The logic operations, Kind 0 ... 5 as in the reference.
template <int Kind>
struct LogicOf {
    // What the inverting kinds subtract from: 255 flips the eight bits of a byte, 1 swaps 0 and 1.
    uint8_t one;
    template <class D, class V>
    HWY_INLINE V operator()(D d, V x, V y) const {
        switch (Kind) {
        // Uses x alone. The byte lanes wrap: with one at 1, an x of 2 gives 255.
        case 0: return hn::Sub(hn::Set(d, one), x);
        case 1: return hn::And(x, y);
        case 2: return hn::Or(x, y);
        case 3: return hn::Xor(x, y);
        case 4: return hn::Sub(hn::Set(d, one), hn::And(x, y));
        default: return hn::Sub(hn::Set(d, one), hn::Or(x, y));
        }
    }
};
#endif

// With top below 256 every sum and product is held at or below it before
// its low byte is kept; larger tops (only odd level counts give them) go to
// the reference.
void CombineKernel(unsigned char *a, const unsigned char *b, int64_t n, int operation, uint32_t top) {
#if HWY_TARGET == HWY_SCALAR
    plain::CombineBytes(a, b, n, operation, top);
#else
    int64_t i = 0;
    // Byte saturation does not suit larger tops: with a top of 511, 200 + 100 stays 300 and its
    // low byte is 44, where AddHeld would leave 255.
    const bool held = top <= 255;
    const uint8_t t = static_cast<uint8_t>(held ? top : 255);
    switch (operation) {
    // An i of 0 hands the whole row to the scalar call below.
    case 0: i = held ? ByVectors(a, b, n, AddHeld{t}) : 0; break;
    case 1: i = ByVectors(a, b, n, SubtractHeld{}); break;
    case 2: i = held ? ByVectors(a, b, n, MultiplyHeld{t}) : 0; break;
    case 3: i = ByVectors(a, b, n, AverageDown{}); break;
    case 4: i = ByVectors(a, b, n, Larger{}); break;
    default: i = ByVectors(a, b, n, Smaller{}); break;
    }
    // When the vectors covered the row, n - i is 0 and nothing more happens.
    plain::CombineBytes(a + i, b + i, n - i, operation, top);
#endif
}

// n counts pixels, so both rows hold 3 * n bytes. Unlike CombineKernel it needs no test of top:
// 32-bit lanes take the sum unsaturated and can hold the full range of top.
void Combine24Kernel(unsigned char *a, const unsigned char *b, int64_t n, int operation, uint32_t top) {
#if HWY_TARGET == HWY_SCALAR
    plain::CombinePixels24(a, b, n, operation, top);
#else
    int64_t i = 0;
    switch (operation) {
    case 0: i = ByPixels24(a, b, n, AddWhole{top}); break;
    case 1: i = ByPixels24(a, b, n, SubtractWhole{}); break;
    case 2: i = ByPixels24(a, b, n, MultiplyWhole{top}); break;
    case 3: i = ByPixels24(a, b, n, AverageChannels{}); break;
    case 4: i = ByPixels24(a, b, n, Larger{}); break;
    default: i = ByPixels24(a, b, n, Smaller{}); break;
    }
    plain::CombinePixels24(a + 3 * i, b + 3 * i, n - i, operation, top);
#endif
}

void LogicKernel(unsigned char *a, const unsigned char *b, int64_t n, int operation, unsigned char one) {
#if HWY_TARGET == HWY_SCALAR
    plain::LogicBytes(a, b, n, operation, one);
#else
    // One loop per operation, the choice made outside it.
    int64_t i = 0;
    switch (operation) {
    case 0: i = ByVectors(a, b, n, LogicOf<0>{one}); break;
    case 1: i = ByVectors(a, b, n, LogicOf<1>{one}); break;
    case 2: i = ByVectors(a, b, n, LogicOf<2>{one}); break;
    case 3: i = ByVectors(a, b, n, LogicOf<3>{one}); break;
    case 4: i = ByVectors(a, b, n, LogicOf<4>{one}); break;
    default: i = ByVectors(a, b, n, LogicOf<5>{one}); break;
    }
    plain::LogicBytes(a + i, b + i, n - i, operation, one);
#endif
}

int64_t DifferentKernel(const unsigned char *a, const unsigned char *b, int64_t n) {
#if HWY_TARGET == HWY_SCALAR
    return plain::CountDifferent(a, b, n);
#else
    const hn::ScalableTag<uint8_t> d;
    const int64_t N = int64_t(hn::Lanes(d));
    int64_t i = 0, count = 0;
    // Counted per vector straight into 64 bits, so no byte-wide counter can fill up on a long row.
    for (; i + N <= n; i += N) count += int64_t(hn::CountTrue(d, hn::Not(hn::Eq(hn::LoadU(d, a + i), hn::LoadU(d, b + i)))));
    return count + plain::CountDifferent(a + i, b + i, n - i);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace pictra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pictra {

// Makes the table of a kernel's compiled versions, which the entries below choose from, so it has
// to come first.
HWY_EXPORT(CombineKernel);
HWY_EXPORT(Combine24Kernel);
HWY_EXPORT(LogicKernel);
HWY_EXPORT(DifferentKernel);

// The parameter list repeats that of the kernel and of the plain version, so the three have to
// change together.
PICTRA_VECTOR_ENTRY(void, CombineBytes, CombineKernel,
                    (unsigned char *a, const unsigned char *b, int64_t n, int operation, uint32_t top),
                    (a, b, n, operation, top))

PICTRA_VECTOR_ENTRY(void, CombinePixels24, Combine24Kernel,
                    (unsigned char *a, const unsigned char *b, int64_t n, int operation, uint32_t top),
                    (a, b, n, operation, top))

PICTRA_VECTOR_ENTRY(void, LogicBytes, LogicKernel,
                    (unsigned char *a, const unsigned char *b, int64_t n, int operation, unsigned char one),
                    (a, b, n, operation, one))

PICTRA_VECTOR_ENTRY(int64_t, CountDifferent, DifferentKernel,
                    (const unsigned char *a, const unsigned char *b, int64_t n),
                    (a, b, n))

namespace plain {

namespace {

// The first byte is the lowest: bytes 1, 2, 3 give 0x030201. ByPixels24 builds its lanes in the
// same order, on which comparisons and carries depend.
inline uint32_t Pixel24(const unsigned char *p) { return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16); }

}  // namespace

void CombineBytes(unsigned char *a, const unsigned char *b, int64_t n, int operation, uint32_t top) {
    for (int64_t i = 0; i < n; ++i) a[i] = static_cast<unsigned char>(Combined(operation, a[i], b[i], top, false));
}

void CombinePixels24(unsigned char *a, const unsigned char *b, int64_t n, int operation, uint32_t top) {
    for (int64_t i = 0; i < n; ++i) {
        // Both pixels are read before a byte of a is written, which lets the result replace a. The
        // final true marks 24-bit pixels, where CombineBytes passes false.
        const uint32_t v = Combined(operation, Pixel24(a + 3 * i), Pixel24(b + 3 * i), top, true);
        a[3 * i] = static_cast<unsigned char>(v);
        a[3 * i + 1] = static_cast<unsigned char>(v >> 8);
        a[3 * i + 2] = static_cast<unsigned char>(v >> 16);
    }
}

void LogicBytes(unsigned char *a, const unsigned char *b, int64_t n, int operation, unsigned char one) {
    for (int64_t i = 0; i < n; ++i) {
        a[i] = static_cast<unsigned char>(Logic(operation, a[i], b[i], one));
    }
}

int64_t CountDifferent(const unsigned char *a, const unsigned char *b, int64_t n) {
    int64_t count = 0;
    for (int64_t i = 0; i < n; ++i) count += a[i] != b[i];
    return count;
}

}  // namespace plain
}  // namespace pictra
#endif
