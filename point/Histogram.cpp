// The four-column histogram and its summary record.
#include "core/Blocks.h"
#include "point/PointInternal.h"

#include <climits>
#include <cstring>

using namespace pictra;
using namespace pictra::point;

namespace pictra {
namespace point {

namespace {

// Counts rows [first, last) into counts, which start at 0.
void CountRows(const CPictra &img, int first, int last, uint64_t counts[1024]) {
    const int w = img.m_pBIH->biWidth;
    if (img.m_pBIH->biBitCount == 24) {
        for (int r = first; r < last; ++r) {
            const unsigned char *p = StorageRow(img, r);
            for (int x = 0; x < w; ++x, p += 3) {
                const unsigned b = p[0], g = p[1], red = p[2];
                ++counts[4 * ((red + g + b) / 3)];
                ++counts[4 * red + 1];
                ++counts[4 * g + 2];
                ++counts[4 * b + 3];
            }
        }
        return;
    }
    // Count indices first; every pixel of one index has the same colour. An
    // 8-bit image holds fewer than 2^31 pixels, so no table of CountBytes
    // overflows; 1- and 4-bit ones may hold more and count in 64 bits.
    uint64_t perIndex[256] = {};
    if (img.m_pBIH->biBitCount == 8) {
        uint32_t idx[2][256] = {};
        for (int r = first; r < last; ++r) CountBytes(StorageRow(img, r), w, idx);
        for (int i = 0; i < 256; ++i) perIndex[i] = uint64_t(idx[0][i]) + idx[1][i];
    } else {
        const int bits = img.m_pBIH->biBitCount;
        for (int r = first; r < last; ++r) {
            const unsigned char *p = StorageRow(img, r);
            for (int x = 0; x < w; ++x) ++perIndex[bits == 4 ? ReadPixel<4>(p, x) : ReadPixel<1>(p, x)];
        }
    }
    for (unsigned i = 0; i < 256; ++i) {
        const uint64_t n = perIndex[i];
        if (!n) continue;
        const RGBQUAD q = PaletteColour(img, i);
        counts[4 * i] += n;
        counts[4 * q.rgbRed + 1] += n;
        counts[4 * q.rgbGreen + 2] += n;
        counts[4 * q.rgbBlue + 3] += n;
    }
}

}  // namespace

void CountHistogram(const CPictra &img, uint64_t counts[1024]) {
    std::memset(counts, 0, 1024 * sizeof(uint64_t));
    const int w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight;
    int stripes = StripesFor(h, int64_t(w) * (img.m_pBIH->biBitCount == 24 ? 32 : 16));
    std::unique_ptr<uint64_t[]> partial;
    if (stripes > 1) {
        // Only a quicker way: one thread counts when this cannot be had.
        const SpareAllocations spare;
        partial = Scratch<uint64_t>(int64_t(1024) * stripes, 0);
        if (!partial) stripes = 1;
    }
    if (stripes <= 1) {
        CountRows(img, 0, h, counts);
        return;
    }
    // Each stripe counts on its own; the sums are taken in stripe order.
    ForStripes(stripes, [&](int s) {
        CountRows(img, int(StripeBegin(h, stripes, s)), int(StripeBegin(h, stripes, s + 1)), partial.get() + 1024 * s);
    });
    for (int s = 0; s < stripes; ++s)
        for (int i = 0; i < 1024; ++i) counts[i] += partial[1024 * s + i];
}

}  // namespace point
}  // namespace pictra

int CPictra::fnPIC_GetHistogram(int *histogram, int height) {
    if (!HandledDepth(*this)) return 1;
    if (!histogram) return 2;
    uint64_t counts[1024];
    CountHistogram(*this, counts);
    RefreshAlignedWidth(*this);
    // An int holds any count of an image up to 2^31 - 1 pixels; beyond that
    // (only 1- and 4-bit images get there) the count saturates.
    for (int i = 0; i < 1024; ++i) histogram[i] = static_cast<int>(std::min<uint64_t>(counts[i], INT_MAX));
    if (height > 0) {
        const int first = m_pBIH->biBitCount == 24 ? 1 : 0;  // 24 bits: levels stay raw
        for (int c = first; c < 4; ++c) {
            int largest = 0;
            for (int v = 0; v < 256; ++v) largest = std::max(largest, histogram[4 * v + c]);
            if (largest == 0) continue;  // cannot happen: every column sums to the pixel count
            for (int v = 0; v < 256; ++v) {
                int &n = histogram[4 * v + c];
                n = static_cast<int>(height * (static_cast<double>(n) / largest));
            }
        }
    }
    return 0;
}

int CPictra::fnPIC_GetInfoHistogram(InformacionHistograma *info) {
    if (!HandledDepth(*this)) return 1;
    if (!info) return 2;
    std::memset(info, 0, sizeof *info);
    int hist[1024];
    fnPIC_GetHistogram(hist, 0);
    struct Field {
        int *value, *count;
    };
    const Field minField[4] = {{&info->nMinLevel, &info->nMinLevelCount},
                               {&info->nMinRed, &info->nMinRedCount},
                               {&info->nMinGreen, &info->nMinGreenCount},
                               {&info->nMinBlue, &info->nMinBlueCount}};
    const Field maxField[4] = {{&info->nMaxLevel, &info->nMaxLevelCount},
                               {&info->nMaxRed, &info->nMaxRedCount},
                               {&info->nMaxGreen, &info->nMaxGreenCount},
                               {&info->nMaxBlue, &info->nMaxBlueCount}};
    const Field modeField[4] = {{&info->nModeLevel, &info->nModeLevelCount},
                                {&info->nModeRed, &info->nModeRedCount},
                                {&info->nModeGreen, &info->nModeGreenCount},
                                {&info->nModeBlue, &info->nModeBlueCount}};
    for (int c = 0; c < 4; ++c) {
        // Strictly greater: ties keep the lower value.
        for (int v = 0; v < 256; ++v) {
            if (hist[4 * v + c] > *modeField[c].count) {
                *modeField[c].value = v;
                *modeField[c].count = hist[4 * v + c];
            }
        }
        for (int v = 0; v < 256; ++v) {
            if (hist[4 * v + c] > 0) {
                *minField[c].value = v;
                *minField[c].count = hist[4 * v + c];
                break;
            }
        }
        for (int v = 255; v >= 0; --v) {
            if (hist[4 * v + c] > 0) {
                *maxField[c].value = v;
                *maxField[c].count = hist[4 * v + c];
                break;
            }
        }
    }
    return 0;
}
