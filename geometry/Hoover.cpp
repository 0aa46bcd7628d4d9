// The random-ray effect: pixels copied one step along random rays through a
// centre, inwards or outwards, in place, so each step sees the ones before.
#include "geometry/GeometryHelpers.h"
#include "core/Random.h"

#include <climits>
#include <cmath>

using namespace pictra;

namespace {
// Points beyond the int range lie outside any image; the accessors then
// refuse them as they refuse any other outside point.
inline int ToCoordinate(double v) {
    if (v < static_cast<double>(INT_MIN)) return INT_MIN;
    if (v > static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}
}  // namespace

int CPictra::fnPIC_Hoover(int direction, int cx, int cy, int rounds) {
    if (!m_pBIH) return 1;
    if (direction != 0 && direction != 1) return 1;
    const int W = m_pBIH->biWidth, H = m_pBIH->biHeight;
    if (cx < 0 || cy < 0 || cx >= W || cy >= H) return 2;
    if (rounds <= 0) return 3;

    SeedRandomForCall();
    const double centreX = cx, centreY = cy;
    const int64_t steps = int64_t(rounds) * 50000;
    for (int64_t step = 0; step < steps; ++step) {
        // Angle first, radius second; 6.28318 / 32768 per unit of the angle.
        const int a = Rand() & 0x7FFF;
        const double theta = a * 0.0001917474365234375;
        const int rho = Rand() % W;
        const double c = std::cos(theta), s = std::sin(theta);
        const int x1 = ToCoordinate(std::trunc(rho * c + centreX));
        const int y1 = ToCoordinate(std::trunc(rho * s + centreY));
        if (!fnPIC_IsInside(x1, y1)) continue;
        const int x2 = ToCoordinate(std::trunc((rho - 1) * c + centreX));
        const int y2 = ToCoordinate(std::trunc((rho - 1) * s + centreY));
        if (direction == 0)
            fnPIC_SetPixel(x2, y2, fnPIC_GetPixel(x1, y1));
        else
            fnPIC_SetPixel(x1, y1, fnPIC_GetPixel(x2, y2));
    }
    return 0;
}
