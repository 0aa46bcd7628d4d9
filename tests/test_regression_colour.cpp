// The results lock of colour and depth (see regression_fixture.h).
#include "regression_fixture.h"

using namespace regression;

namespace {

Family ColourCases() {
    Family f;
    // The target goes into the case name, so each depth, from "depth-1" to "depth4", is locked
    // apart and a changed result points at its target. The other sweeps below loop inside one
    // case. The lambda takes target by value, because the family is returned and the loop variable
    // is gone by then.
    for (int target = -1; target <= 4; ++target)
        PerPicture(f, "depth" + std::to_string(target), All, [target](Digest &d, const Picture &p) {
            Step(d, p, [&](CPictra &i) { return i.fnPIC_ChangeColorDepth(target); });
        });
    PerPicture(f, "grey", All, [](Digest &d, const Picture &p) {
        for (int mode = -1; mode <= 2; ++mode) Step(d, p, [&](CPictra &i) { return i.fnPIC_ColorToGray(mode); });
    });
    PerPicture(f, "bitplane", All, [](Digest &d, const Picture &p) {
        // An 8-bit pixel has planes 0 to 7, so -1 and 8 lie just outside. A 4-bit picture already
        // refuses plane 4.
        for (int plane = -1; plane <= 8; ++plane) Step(d, p, [&](CPictra &i) { return i.fnPIC_Bitplane(plane); });
    });
    PerPicture(f, "split", All, [](Digest &d, const Picture &p) {
        CPictra src(p.img);
        // A picture without an image could report no size; at least 1 x 1 keeps the targets
        // constructible.
        const int w = std::max(1, src.fnPIC_GetColumns()), h = std::max(1, src.fnPIC_GetRows());
        for (int bits : {8, 24, 4, 1}) {
            CPictra r(nullptr, nullptr, w, h, bits), g(nullptr, nullptr, w, h, bits), b(nullptr, nullptr, w, h, bits);
            // The source is digested as well, so a split that altered it would show.
            d.Int(src.fnPIC_SplitRGB(&r, &g, &b)).Image(r).Image(g).Image(b).Image(src);
        }
        // One target is a row too tall, one is missing, and r stands for two channels at once.
        CPictra r(nullptr, nullptr, w, h, 8), g(nullptr, nullptr, w, h + 1, 8);
        d.Int(src.fnPIC_SplitRGB(&r, nullptr, &r)).Int(src.fnPIC_SplitRGB(&r, &g, &r)).Image(r);
    });
    PerPicture(f, "pseudo", All, [](Digest &d, const Picture &p) { Step(d, p, [](CPictra &i) { return i.fnPIC_PseudoColor(); }); });
    return f;
}

}  // namespace

PICTRA_REGRESSION_TESTS(Colour, "colour", ColourCases)
