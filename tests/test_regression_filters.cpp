// The results lock of the neighbourhood filters (see regression_fixture.h).
#include "regression_fixture.h"

using namespace regression;

namespace {

Family FilterCases() {
    Family f;
    // Each type has its own case name, while the modes share a case. Type 41 and mode 3 are the
    // first values refused above the valid ones, and -1 lies below both ranges.
    for (int type = -1; type <= 41; ++type)
        PerPicture(f, "filters" + std::to_string(type), Depth8, [type](Digest &d, const Picture &p) {
            for (int mode = -1; mode <= 3; ++mode) Step(d, p, [&](CPictra &i) { return i.fnPIC_Filters(type, mode); });
        });
    PerPicture(f, "convolution", Depth8, [](Digest &d, const Picture &p) {
        struct K {
            int size;
            std::vector<int> w;
        };
        // The generator has a fixed seed and is made inside the case, so each picture meets the
        // same kernels. A braced list is evaluated from left to right, so the randomKernel calls
        // draw in the order written; adding one before another changes the weights of those after
        // it, and with them the locked results.
        std::mt19937 rng(99);
        auto randomKernel = [&](int size, int lo, int hi) {
            std::vector<int> w(size_t(size) * size);
            // The remainder is used instead of a standard distribution, whose output may differ
            // between libraries. For lo = -9 and hi = 9 there are 19 values, so a draw of 40 gives
            // 40 % 19 = 2 and a weight of -7.
            for (int &v : w) v = lo + int(rng() % unsigned(hi - lo + 1));
            return K{size, w};
        };
        // Beside ordinary weights there are even sizes, a size of 0 and weights that sum to 0.
        // Nine weights of 1 << 20 over pixels of 255 add up to 2406481920, more than a signed
        // 32-bit int holds, and the weights near two billion go past it sooner.
        std::vector<K> kernels = {{3, {1, 2, 3, -4, 5, -6, 7, -8, 9}},
                                  {2, {3, -1, 2, 1}},
                                  {1, {3}},
                                  {0, {}},
                                  {3, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
                                  {3, {1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20}},
                                  {3, {-2000000000, 2000000000, 7, 0, 1, 0, 2000000000, -5, 2000000000}},
                                  randomKernel(4, -9, 9),
                                  randomKernel(5, -100, 100),
                                  randomKernel(7, -3, 5),
                                  randomKernel(9, 0, 40)};
        // 11 kernels, 5 divisors and 5 modes make 275 calls for each picture, with a divisor of 0
        // among them.
        for (K &k : kernels)
            for (int divisor : {1, 7, -3, 0, 1000})
                for (int mode = -1; mode <= 3; ++mode)
                    Step(d, p, [&](CPictra &i) { return i.fnPIC_Convolution(k.w.data(), k.size, divisor, mode); });
    });
    PerPicture(f, "emboss", All, [](Digest &d, const Picture &p) {
        // Only 1, 3 and 5 are accepted, so the sweep also locks the refusals between and around
        // them.
        for (int offset = -1; offset <= 6; ++offset) Step(d, p, [&](CPictra &i) { return i.fnPIC_Emboss(offset); });
    });
    PerPicture(f, "morphology", [](const Picture &p) { return p.name != "g8w"; }, [](Digest &d, const Picture &p) {
        struct E {
            int w, h, a, b;
            std::vector<unsigned char> s;
        };
        // Each list must hold w * h values, because only a bare pointer and the two sizes are
        // handed over: 2 x 4 needs 8. The fourth and seventh entries pass 3 and -1 after the size,
        // outside the columns 0 to 2.
        const std::vector<E> elements = {
            {3, 3, 1, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
            {3, 3, 1, 1, {1, 2, 1, 2, 5, 2, 1, 2, 1}},
            {3, 1, 0, 0, {0, 0, 0}},
            {3, 3, 3, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
            {5, 5, 2, 2, {1, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1}},
            {2, 4, 0, 1, {0, 3, 1, 0, 0, 2, 1, 1}},
            {3, 3, -1, 0, {0, 1, 0, 1, 0, 1, 0, 1, 0}},
            {3, 3, 0, 2, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
            {3, 3, 1, 1, {200, 0, 40, 0, 0, 0, 9, 0, 255}},
        };
        for (const E &e : elements)
            for (int op = -1; op <= 7; ++op) {
                // The member takes a plain pointer, so each call gets its own copy and one
                // operation cannot change the element for the next.
                std::vector<unsigned char> s = e.s;
                Step(d, p, [&](CPictra &i) { return i.fnPIC_Morphological(op, s.data(), e.w, e.h, e.a, e.b); });
            }
    });
    PerPicture(f, "binarysmoothing", All, [](Digest &d, const Picture &p) {
        // All 64 combinations would be many, so the step is 1 up to mask 8, then 9 (17, 26, 35,
        // 44, 53, 62), and 1 again from 62 to reach 63, where all six flags are set. That makes 16
        // masks.
        for (int mask = 0; mask < 64; mask += (mask < 8 || mask == 62) ? 1 : 9) {
            // Bit n of the mask fills the field at place n: 17 is 010001 in binary and sets the
            // first and the fifth.
            CPictra::CualesSuavizadoBinario w{mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1, (mask >> 4) & 1, (mask >> 5) & 1};
            Step(d, p, [&](CPictra &i) { return i.fnPIC_BinarySmoothing(w); });
        }
    });
    return f;
}

}  // namespace

PICTRA_REGRESSION_TESTS(Filters, "filters", FilterCases)
