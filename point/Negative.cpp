// The negative: of the whole image, or of chosen colour components.
#include "point/PointInternal.h"

using namespace pictra;
using namespace pictra::point;

namespace {

struct InvertTable {
    unsigned char lut[256];
    InvertTable() {
        for (int v = 0; v < 256; ++v) lut[v] = static_cast<unsigned char>(255 - v);
    }
};
const InvertTable kInvert;

// Inverts one component (0 blue, 1 green, 2 red) of the first m_nLevels
// palette entries, as far as the palette holds them.
void InvertPaletteComponent(CPictra &img, int component) {
    const int n = HeldEntries(img, img.m_nLevels);
    for (int i = 0; i < n; ++i) {
        RGBQUAD &q = img.m_pPalette[i];
        BYTE &c = component == 0 ? q.rgbBlue : (component == 1 ? q.rgbGreen : q.rgbRed);
        c = static_cast<BYTE>(255 - c);
    }
}

}  // namespace

int CPictra::fnPIC_Negative() {
    if (!HandledDepth(*this)) return 1;
    if (m_pBIH->biBitCount == 24) {
        MapComponents24(*this, kInvert.lut, true, true, true);
    } else if (fnPIC_IsGray()) {
        // Indices stand for grey levels: turn the levels over.
        const unsigned top = static_cast<unsigned>(m_nLevels - 1);
        if (m_pBIH->biBitCount == 8) {
            // As a byte table, which the vector kernel maps (the low byte of
            // top - v, as a pixel write keeps it).
            unsigned char lut[256];
            for (unsigned v = 0; v < 256; ++v) lut[v] = static_cast<unsigned char>(top - v);
            MapBytes8(*this, lut);
        } else {
            MapIndices(*this, [top](unsigned v) { return top - v; });
        }
    } else {
        for (int c = 0; c < 3; ++c) InvertPaletteComponent(*this, c);
    }
    return 0;
}

int CPictra::fnPIC_Negative(CualesRGB which) {
    if (!HandledDepth(*this)) return 1;
    if (which.bAll) fnPIC_Negative();
    // One pass per component, red first; with bAll a component turns twice.
    const int flags[3] = {which.bRed, which.bGreen, which.bBlue};
    const int component[3] = {2, 1, 0};
    for (int i = 0; i < 3; ++i) {
        if (!flags[i]) continue;
        if (m_pBIH->biBitCount == 24)
            MapComponents24(*this, kInvert.lut, component[i] == 0, component[i] == 1, component[i] == 2);
        else
            InvertPaletteComponent(*this, component[i]);
    }
    return 0;
}
