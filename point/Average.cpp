// Mean colour of a row, a column or the whole picture.
#include "point/PointInternal.h"

using namespace pictra;
using namespace pictra::point;

namespace {

bool AverageDepth(const CPictra &img) {
    const int b = BitCount(img);
    return b == 4 || b == 8 || b == 24;
}

void ClearColour(RGBQUAD *colour) {
    if (colour) colour->rgbRed = colour->rgbGreen = colour->rgbBlue = 0;
}

// The averages' result for a null colour, after their other checks.
constexpr int kNoColour = -3;

// Mean over the picture rectangle columns x0..x1-1, rows y0..y1-1 (rows from
// the top). Sums are 64-bit so that large images do not overflow; for any
// image whose sums fit an int the results are the same.
int AverageOver(CPictra &img, int x0, int x1, int y0, int y1, RGBQUAD *colour) {
    const int h = img.m_pBIH->biHeight, bits = img.m_pBIH->biBitCount;
    int64_t red = 0, green = 0, blue = 0, index = 0;
    for (int y = y0; y < y1; ++y) {
        const unsigned char *row = StorageRow(img, h - 1 - y);
        for (int x = x0; x < x1; ++x) {
            if (bits == 24) {
                const unsigned char *p = row + 3 * static_cast<size_t>(x);
                blue += p[0];
                green += p[1];
                red += p[2];
                continue;
            }
            unsigned v = bits == 8 ? ReadPixel<8>(row, x) : ReadPixel<4>(row, x);
            const RGBQUAD q = PaletteColour(img, v);
            index += v;
            red += q.rgbRed;
            green += q.rgbGreen;
            blue += q.rgbBlue;
        }
    }
    const int64_t n = int64_t(x1 - x0) * (y1 - y0);
    colour->rgbRed = static_cast<BYTE>(red / n);
    colour->rgbGreen = static_cast<BYTE>(green / n);
    colour->rgbBlue = static_cast<BYTE>(blue / n);
    RefreshAlignedWidth(img);
    return bits == 24 ? 0 : static_cast<int>(index / n);
}

}  // namespace

int CPictra::fnPIC_AverageRow(int row, RGBQUAD *colour) {
    if (!AverageDepth(*this)) {
        ClearColour(colour);
        return -1;
    }
    if (row < 0 || row >= m_pBIH->biHeight) return -2;
    if (!colour) return kNoColour;
    return AverageOver(*this, 0, m_pBIH->biWidth, row, row + 1, colour);
}

int CPictra::fnPIC_AverageColumn(int column, RGBQUAD *colour) {
    if (!AverageDepth(*this)) {
        ClearColour(colour);
        return -1;
    }
    if (column < 0 || column >= m_pBIH->biWidth) return -2;
    if (!colour) return kNoColour;
    return AverageOver(*this, column, column + 1, 0, m_pBIH->biHeight, colour);
}

int CPictra::fnPIC_AveragePic(RGBQUAD *colour) {
    if (!AverageDepth(*this)) {
        ClearColour(colour);
        return -1;
    }
    if (!colour) return kNoColour;
    return AverageOver(*this, 0, m_pBIH->biWidth, 0, m_pBIH->biHeight, colour);
}
