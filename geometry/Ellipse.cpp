// The ellipse effect: the whole picture squeezed into the ellipse inscribed
// in its frame, by the square-to-disc map in single precision.
#include "geometry/GeometryHelpers.h"

#include <cmath>

using namespace pictra;

int CPictra::fnPIC_TransfPixel(float x, float y, float &mappedX, float &mappedY) {
    if (x == 0.0f && y == 0.0f) {
        mappedX = x;
        mappedY = y;
        return 1;
    }
    const float r = std::sqrt(x * x + y * y);
    // Pushed outwards by r / max(|x|, |y|): a square ring becomes a circle.
    const float f = std::fabs(y) < std::fabs(x) ? std::fabs(r / x) : std::fabs(r / y);
    mappedX = x * f;
    mappedY = y * f;
    return 1;
}

int CPictra::fnPIC_Ellipse() {
    if (!m_pBIH) return 1;
    const int bits = m_pBIH->biBitCount;
    if (!IsPixelDepth(bits)) return 1;
    // Destination pixels go into a copy, so every one is read from the
    // untouched source.
    CPictra result(*this);
    if (!result.m_pBIH) return 1;

    const int64_t W = m_pBIH->biWidth, H = m_pBIH->biHeight;
    const float cx = static_cast<float>(W * 0.5), cy = static_cast<float>(H * 0.5);
    const float q = static_cast<float>(static_cast<double>(H) / static_cast<double>(W));
    const float inverseQ = 1.0f / q;
    const unsigned outside = static_cast<unsigned>(m_nLevels) - 1u;
    const double dW = static_cast<double>(W), dH = static_cast<double>(H);
    for (int64_t i = 0; i < H; ++i) {
        unsigned char *out = PictureRow(result, i);
        const float y = static_cast<float>(i) - cy;
        for (int64_t j = 0; j < W; ++j) {
            const float x = (static_cast<float>(j) - cx) * q;
            float ox = 0.0f, oy = 0.0f;
            fnPIC_TransfPixel(x, y, ox, oy);
            const float sxf = std::trunc(inverseQ * ox + cx);
            const float syf = std::trunc(oy + cy);
            unsigned v = outside;
            if (sxf >= 0.0f && static_cast<double>(sxf) < dW && syf >= 0.0f && static_cast<double>(syf) < dH)
                v = ReadValue(PictureRow(*this, static_cast<int64_t>(syf)), static_cast<int64_t>(sxf), bits);
            WriteValue(out, j, bits, v);
        }
    }
    return ReplaceImage(*this, result) ? 0 : 1;
}
