// The seven contrast curves of 8-bit images.
#include "point/PointInternal.h"

#include <cmath>

using namespace pictra;
using namespace pictra::point;

namespace {

// The curve's value at v before truncation, in double precision. The
// constants are the library's own (not the math library's pi).
double Curve(int type, int v, double s) {
    switch (type) {
    case 2: return std::sqrt(static_cast<double>(static_cast<float>(v) * 255.0f));
    case 3: return std::pow(static_cast<double>(v * 65025), 0.33333298563957214);
    case 4: {
        const double k = 1.0 / std::log(256.0);
        return std::log(static_cast<double>(v + 1)) * k * 255;
    }
    case 5: return std::sin(((v * (1.0 / 255)) - 0.5) * s * 3.1415926535) * 127.5 / std::sin(s * 1.57079632675) + 127.5;
    default: return std::tan(((v * (1.0 / 255)) - 0.5) * s * 3.1415926535) * 127.5 / std::tan(s * 1.57079632675) + 127.5;
    }
}

}  // namespace

int CPictra::fnPIC_Contrast(int type, float strength) {
    if (!EightBit(*this)) return 1;
    // NaN fails both comparisons; it is no strength either.
    if (!(strength >= 0.0f && strength <= 1.0f)) return 2;
    if (type < 0 || type > 6) return 3;
    RefreshAlignedWidth(*this);
    // Curves 5 and 6 divide by sin or tan of 0 at strength 0; their limit
    // there is the identity, so the image stays as it is.
    if ((type == 5 || type == 6) && strength == 0.0f) return 0;

    unsigned char lut[256];
    for (int v = 0; v < 256; ++v) {
        int f;
        if (type == 0)
            f = v * v / 255;
        else if (type == 1)
            f = v * v * v / 65025;
        else
            f = static_cast<int>(Curve(type, v, strength));
        lut[v] = static_cast<unsigned char>(f & 255);  // low 8 bits
    }
    MapBytes8(*this, lut);
    return 0;
}
