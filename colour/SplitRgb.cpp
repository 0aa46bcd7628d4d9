// The red, green and blue channels of an image, each into an image of its own.
#include "core/Allocation.h"
#include "colour/ColourRows.h"

#include <algorithm>
#include <vector>

using namespace pictra;
using namespace pictra::colour;

namespace {

// A 256-entry ramp of one channel (0 red, 1 green, 2 blue), padded with
// black up to the entries the target's palette takes, so that installing it
// never reads past it. False when its memory cannot be had.
bool ChannelRamp(int channel, CPictra &target, std::vector<RGBQUAD> &ramp) {
    int64_t n = 256;
    if (target.m_pBIH && target.m_pBIH->biBitCount <= 8) n = std::max<int64_t>(n, PaletteCount(*target.m_pBIH));
    if (!Resize(ramp, static_cast<size_t>(n), RGBQUAD{0, 0, 0, 0})) return false;
    for (int i = 0; i < 256; ++i) {
        const BYTE v = static_cast<BYTE>(i);
        RGBQUAD &q = ramp[static_cast<size_t>(i)];
        if (channel == 0) q.rgbRed = v;
        if (channel == 1) q.rgbGreen = v;
        if (channel == 2) q.rgbBlue = v;
    }
    return true;
}

}  // namespace

int CPictra::fnPIC_SplitRGB(CPictra *red, CPictra *green, CPictra *blue) {
    if (!m_pBIH) return 1;
    const int bits = m_pBIH->biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return 1;
    if (!red || !green || !blue) return 2;
    CPictra *const targets[3] = {red, green, blue};
    const int w = fnPIC_GetColumns(), h = fnPIC_GetRows();
    for (CPictra *t : targets)
        if (t->fnPIC_GetColumns() != w) return 3;
    for (CPictra *t : targets)
        if (t->fnPIC_GetRows() != h) return 3;

    // Had before any target changes: without them nothing is written.
    std::vector<RGBQUAD> ramps[3];
    for (int i = 0; i < 3; ++i)
        if (!ChannelRamp(i, *targets[i], ramps[i])) return 1;

    // Through the accessors, in picture order: the targets have any depth
    // the caller chose, and one of them may even be this image.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned r, g, b;
            if (bits == 1 || bits == 4) {
                const unsigned v = fnPIC_GetPixel(x, y);
                r = g = b = bits == 1 ? v * 255u : (v * 255u) / 15u;
            } else {
                RGBQUAD c{};
                fnPIC_GetRGBPixel(x, y, &c);
                r = c.rgbRed;
                g = c.rgbGreen;
                b = c.rgbBlue;
            }
            red->fnPIC_SetPixel(x, y, r);
            green->fnPIC_SetPixel(x, y, g);
            blue->fnPIC_SetPixel(x, y, b);
        }
    for (int i = 0; i < 3; ++i) targets[i]->fnPIC_SetPalette(ramps[i].data());
    return 0;
}
