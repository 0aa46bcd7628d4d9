// The results lock of the Fourier transform (see regression_fixture.h).
#include "regression_fixture.h"

using namespace regression;

namespace {

Family FrequencyCases() {
    Family f;
    const auto g8 = GreyRamp(8);
    struct S {
        const char *name;
        int w, h;
        Fill fill;
    };
    // Apart from 6x4, both sides are powers of two, down to a single pixel and including unequal
    // sides. The name completes the case name, so it must stay unique.
    const S sizes[] = {{"64x32", 64, 32, Fill::Random}, {"32x64", 32, 64, Fill::Random}, {"16x16", 16, 16, Fill::Smooth},
                       {"8x8flat", 8, 8, Fill::Flat},  {"1x1", 1, 1, Fill::Random},   {"128x8", 128, 8, Fill::Levels},
                       {"256x256", 256, 256, Fill::Random}, {"2x8", 2, 8, Fill::Random}, {"1x16", 1, 16, Fill::Random},
                       {"6x4", 6, 4, Fill::Random}, {"512x256", 512, 256, Fill::Random}};
    for (const S &s : sizes) {
        f.push_back({std::string("fft.") + s.name, [s, g8](Digest &d) {
                         // The last argument follows from the size, so turned sizes get different
                         // values: 64 x 32 gives 8416 and 32 x 64 gives 4256.
                         const CPictra src = Build(s.w, s.h, 8, g8, s.fill, unsigned(s.w * 131 + s.h));
                         for (int prep = -1; prep <= 2; ++prep) {
                             // Each preparation starts from a new copy, or it would transform the
                             // result of the one before. Preparation 2 is refused with code 3.
                             CPictra img(src);
                             d.Int(img.fnPIC_FFT(prep)).Image(img);
                         }
                     }});
    }
    // The 8-bit pictures are left out, as the sized cases above cover that depth.
    PerPicture(f, "fft", [](const Picture &p) { return !Is(p, {8}); }, [](Digest &d, const Picture &p) {
        Step(d, p, [](CPictra &i) { return i.fnPIC_FFT(0); });
    });
    return f;
}

}  // namespace

PICTRA_REGRESSION_TESTS(Frequency, "frequency", FrequencyCases)
