// Impulse and uniform additive noise on 8-bit images.
#include "point/PointInternal.h"
#include "core/Random.h"

using namespace pictra;
using namespace pictra::point;

int CPictra::fnPIC_AddNoise(int rangeFlag, int kind, int noiseLow, int noiseHigh, int levelLow, int levelHigh,
                            int impulses) {
    if (!EightBit(*this)) return 1;
    if (rangeFlag != 0 && rangeFlag != 1) return 2;
    if (kind != 0 && kind != 1) return 3;
    if (noiseLow >= noiseHigh || noiseLow < -255 || noiseHigh > 255) return 4;
    const int w = m_pBIH->biWidth, h = m_pBIH->biHeight;
    if (impulses < 1 || impulses > int64_t(w) * h) return 6;
    // The level range is checked against the image's own, whatever the flag;
    // counted without the histogram's accessor, which would refresh
    // m_nAlignedWidth before the refusal.
    uint64_t counts[1024];
    CountHistogram(*this, counts);
    int lowest = 0, highest = 255;
    while (lowest < 255 && !counts[4 * lowest]) ++lowest;
    while (highest > 0 && !counts[4 * highest]) --highest;
    if (levelLow < lowest || levelHigh > highest || levelLow >= levelHigh) return 5;

    RefreshAlignedWidth(*this);
    SeedRandomForCall();
    const size_t stride = RowStride(*this);
    auto eligible = [&](unsigned v) { return rangeFlag == 0 || (int(v) >= levelLow && int(v) <= levelHigh); };
    const int span = noiseHigh - noiseLow;
    if (kind == 0) {
        for (int n = 0; n < impulses; ++n) {
            const int row = Rand() % h;
            const int col = Rand() % w;
            unsigned char &p = m_pBits[static_cast<size_t>(row) * stride + col];
            if (!eligible(p)) continue;
            // low .. high-1, low 8 bits kept: no clamping.
            p = static_cast<unsigned char>(noiseLow + Rand() % span);
        }
        return 0;
    }
    for (int row = 0; row < h; ++row) {
        unsigned char *p = m_pBits + static_cast<size_t>(row) * stride;
        for (int col = 0; col < w; ++col) {
            if (!eligible(p[col])) continue;
            p[col] = ClampByte(p[col] + noiseLow + Rand() * span / kRandMax);
        }
    }
    return 0;
}
