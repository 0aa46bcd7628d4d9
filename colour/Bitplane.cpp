// One bit plane of a grey image.
#include "colour/ColourRows.h"

using namespace pictra;
using namespace pictra::colour;

int CPictra::fnPIC_Bitplane(int plane) {
    if (!fnPIC_IsGray()) return 1;
    const int bits = m_pBIH->biBitCount;
    if (bits != 1 && bits != 4 && bits != 8) return 2;
    if (plane < 0 || plane > 7 || (bits == 1 && plane > 0) || (bits == 4 && plane > 3)) return 3;
    const unsigned mask = 1u << plane;
    // The highest level of the depth, taken as a byte.
    const unsigned top = static_cast<BYTE>(m_nLevels - 1);
    auto pick = [=](unsigned v) { return (v & mask) ? top : 0u; };
    if (bits == 1)
        MapPixels<1, 1>(*this, *this, pick);
    else if (bits == 4)
        MapPixels<4, 4>(*this, *this, pick);
    else
        MapPixels<8, 8>(*this, *this, pick);
    return 0;
}
