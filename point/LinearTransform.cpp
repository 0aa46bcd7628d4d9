// Linear stretch of a grey range of an 8-bit image.
#include "point/PointInternal.h"

using namespace pictra;
using namespace pictra::point;

int CPictra::fnPIC_GrayScaleLinealTransform(int inLow, int inHigh, int outLow, int outHigh, CualesRGB which) {
    if (!EightBit(*this)) return 1;
    if (inLow > inHigh) return 2;
    if (outLow > outHigh) return 3;
    if (inLow < 0 || outLow < 0 || inHigh > 256 || outHigh > 256) return 4;
    RefreshAlignedWidth(*this);

    unsigned char lut[256];
    for (int v = 0; v < 256; ++v) {
        if (v < inLow || v > inHigh) {
            lut[v] = static_cast<unsigned char>(v);
        } else if (inLow == inHigh) {
            // A range of one value has no slope: that value goes to the low end.
            lut[v] = static_cast<unsigned char>(outLow);
        } else {
            // Multiplying before dividing gives the exact quotient truncated:
            // a slope rounded first would send the top of the range just
            // below the output high end (100 of 50..100 -> 0..255 to 254).
            const double step = static_cast<double>(outHigh - outLow) * (v - inLow) / (inHigh - inLow);
            const int mapped = static_cast<int>(step + outLow);
            lut[v] = ClampByte(mapped);  // a high end of 256 stores 255
        }
    }
    if (which.bAll) MapBytes8(*this, lut);
    const int entries = HeldEntries(*this, 256);
    const int flags[3] = {which.bRed, which.bGreen, which.bBlue};
    for (int c = 0; c < 3; ++c) {
        if (!flags[c]) continue;
        for (int i = 0; i < entries; ++i) {
            RGBQUAD &q = m_pPalette[i];
            BYTE &component = c == 0 ? q.rgbRed : (c == 1 ? q.rgbGreen : q.rgbBlue);
            component = lut[component];
        }
    }
    return 0;
}
