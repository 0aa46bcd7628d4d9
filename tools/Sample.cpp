// The built-in sample picture: a synthetic test card, made in code, with
// something for every operation to show its effect on: colour bars, a grey
// ramp, a zone plate, solid shapes on a mid-grey field and fine detail.
#include "Cli.h"

#include <cmath>

namespace cli {

namespace {
struct Rgb {
    int r, g, b;
};

void Put(CPictra &img, int x, int y, Rgb c) {
    img.fnPIC_SetPixel(x, y, static_cast<unsigned>(c.b | (c.g << 8) | (c.r << 16)));
}
}  // namespace

CPictra MakeSample() {
    const int W = 256, H = 256;
    CPictra img(nullptr, nullptr, W, H, 24);
    img.fnPIC_SetFileName("sample.bmp");
    const Rgb bars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                         {235, 16, 235}, {235, 16, 16},   {16, 16, 235},  {16, 16, 16}};
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            Rgb c{128, 128, 128};
            if (y < 48) {
                c = bars[x / 32];  // colour bars
            } else if (y < 64) {
                int v = x;  // grey ramp, 0..255 left to right
                c = {v, v, v};
            } else if (y < 192) {
                if (x < 128) {
                    // zone plate: rings whose frequency grows with the radius
                    double dx = x - 64, dy = y - 128;
                    double r2 = dx * dx + dy * dy;
                    int v = static_cast<int>(std::lround(127.5 + 127.5 * std::cos(r2 * 3.14159265 / 128.0)));
                    if (r2 > 62 * 62) v = 128;
                    c = {v, v, v};
                } else {
                    // shapes on a mid-grey field
                    int u = x - 128, w = y - 64;
                    c = {96, 112, 128};
                    double cx = u - 40, cy = w - 40;
                    if (cx * cx + cy * cy < 30 * 30) c = {220, 40, 40};  // disc
                    if (u >= 76 && u < 120 && w >= 10 && w < 54) c = {40, 180, 60};  // square
                    if (w >= 74 && w < 120 && std::abs(u - 64) <= (w - 74) / 2 + 1) c = {40, 70, 220};  // triangle
                    if (u >= 8 && u < 50 && w >= 84 && w < 118 && ((u + w) & 7) < 2) c = {250, 250, 250};  // stripes
                }
            } else if (y < 224) {
                // fine detail: checkerboards of growing cells, then hair lines
                int cell = 1 << (x / 64);
                int v = (((x / cell) + (y / cell)) & 1) ? 255 : 0;
                c = {v, v, v};
            } else {
                // smooth colour gradient with a few single-pixel dots
                c = {x, (y - 224) * 8, 255 - x};
                if ((x % 37) == 5 && (y % 11) == 3) c = {255, 255, 255};
            }
            Put(img, x, y, c);
        }
    }
    return img;
}

}  // namespace cli
