// Embedded colour profiles: the colours converted to sRGB with LittleCMS,
// perceptual intent, as a picture loads.
#include "IoInternal.h"

#ifdef PICTRA_IO_LCMS
#include <lcms2.h>

using namespace pictraio;

namespace {

// Converts a loaded picture's colours to sRGB in place, from the ICC profile in its metadata.
// ConvertToSrgb opens that profile, picks a matching grey or RGB target and runs one transform
// over the rows of a 24-bit picture or the palette of a smaller one. A step that fails returns
// with the pixels as they were, and the two wrappers free the LittleCMS handles on the way out.
// Built without LittleCMS, the function does nothing.
struct Profile {
    cmsHPROFILE p;
    explicit Profile(cmsHPROFILE h) : p(h) {}
    ~Profile() {
        if (p) cmsCloseProfile(p);
    }
};
struct Transform {
    cmsHTRANSFORM t;
    ~Transform() {
        if (t) cmsDeleteTransform(t);
    }
};

// Grey with sRGB's tone curve: where a grey profile's levels go.
cmsHPROFILE SrgbGrey() {
    // Gamma, a, b, c and d: (a * x + b) ^ 2.4 from d up, c * x below it, so 0.5 becomes about
    // 0.214.
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve *curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    if (!curve) return nullptr;
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    // The profile holds its own copy of the curve.
    cmsFreeToneCurve(curve);
    return p;
}

}  // namespace

void pictraio::ConvertToSrgb(CPictra &img, PictraMetadata &meta) {
    if (meta.icc.empty() || meta.icc.size() > kMaxMetadataBytes) return;
    Profile in(cmsOpenProfileFromMem(meta.icc.data(), cmsUInt32Number(meta.icc.size())));
    if (!in.p) return;
    char name[256] = {};
    // The name is kept even when the profile turns out not to fit and nothing is converted.
    if (cmsGetProfileInfoASCII(in.p, cmsInfoDescription, "en", "US", name, sizeof name)) meta.profileName = name;
    const int bits = img.m_pBIH->biBitCount;
    const cmsColorSpaceSignature space = cmsGetColorSpace(in.p);
    const PaletteView v = ViewPalette(img);
    const bool grey = space == cmsSigGrayData;
    // A grey profile fits grey pictures, an RGB one any other.
    if (!(grey ? bits <= 8 && v.allGrey : space == cmsSigRgbData)) return;
    Profile out(grey ? SrgbGrey() : cmsCreate_sRGBProfile());
    if (!out.p) return;
    const cmsUInt32Number format = grey ? TYPE_GRAY_8 : TYPE_BGR_8;
    Transform t{cmsCreateTransform(in.p, format, out.p, format, INTENT_PERCEPTUAL, 0)};
    if (!t.t) return;
    if (bits == 24) {
        const int w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight;
        // The count is in pixels, so a row's padding bytes are left alone.
        for (int y = 0; y < h; ++y) cmsDoTransform(t.t, RowOf(img, y), RowOf(img, y), cmsUInt32Number(w));
    } else if (bits <= 8 && img.m_pPalette) {
        // The palette's entries stand for the picture's colours.
        Bytes entries(size_t(v.entries) * 3);
        // Grey takes one byte an entry and fills only the first third of the buffer.
        for (int i = 0; i < v.entries; ++i) {
            const RGBQUAD c = img.m_pPalette[i];
            if (grey) entries[size_t(i)] = c.rgbRed;
            else entries[3 * size_t(i)] = c.rgbBlue, entries[3 * size_t(i) + 1] = c.rgbGreen, entries[3 * size_t(i) + 2] = c.rgbRed;
        }
        cmsDoTransform(t.t, entries.data(), entries.data(), cmsUInt32Number(v.entries));
        for (int i = 0; i < v.entries; ++i) {
            RGBQUAD &c = img.m_pPalette[i];
            if (grey) c.rgbRed = c.rgbGreen = c.rgbBlue = entries[size_t(i)];
            else c.rgbBlue = entries[3 * size_t(i)], c.rgbGreen = entries[3 * size_t(i) + 1], c.rgbRed = entries[3 * size_t(i) + 2];
        }
    } else {
        // 16-bit pictures end here, before the flag is set.
        return;
    }
    meta.profileConverted = true;
}

#else

void pictraio::ConvertToSrgb(CPictra &, PictraMetadata &) {}

#endif
