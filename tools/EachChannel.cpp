// --each-channel: an 8-bit operation run on the blue, green and red planes of
// a 24-bit picture, the planes then joined again.
#include "Cli.h"

#include <new>
#include <set>

namespace cli {

const char *const kEachChannel = "--each-channel";

namespace {
// The operations that refuse 24-bit pictures and mean the same on one grey
// plane as on a grey picture.
const std::set<std::string> &EachPlaneVerbs() {
    static const std::set<std::string> t = {
        "adaptive-local-threshold", "add-noise", "bitplane", "contrast", "convolution",
        "emboss", "equalize-histogram", "fft", "filters", "gray-level-slicing",
        "gray-scale-lineal-transform", "morphological", "mosaic", "region-growing", "threshold"};
    return t;
}

// Operations on palettes, on the bit count and on 1-bit pictures: a colour
// plane is none of these.
const std::set<std::string> &NoPlaneMeaningVerbs() {
    static const std::set<std::string> t = {
        "binary-smoothing", "change-color-depth", "color-to-gray", "get-palette", "load-palette", "logic",
        "pseudo-color", "save-palette", "set-ops", "split-rgb", "get-different-pixels"};
    return t;
}

// The bytes of a stored row (the image's m_nAlignedWidth is a cache the
// library refreshes only when it needs it).
size_t Stride(CPictra &img) {
    return static_cast<size_t>(PictraRowBytes(img.fnPIC_GetColumns(), img.fnPIC_GetColorDepth()));
}

// A grey 8-bit plane of a 24-bit picture: channel 0 blue, 1 green, 2 red.
bool TakePlane(CPictra &src, int channel, CPictra &plane) {
    const int w = src.fnPIC_GetColumns(), h = src.fnPIC_GetRows();
    RGBQUAD grey[256];
    for (int i = 0; i < 256; ++i) grey[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    plane = CPictra(nullptr, grey, w, h, 8);
    if (!plane.m_pBits) return false;
    plane.m_strFileName = src.m_strFileName;
    for (int r = 0; r < h; ++r) {
        const unsigned char *in = src.m_pBits + static_cast<size_t>(r) * Stride(src) + channel;
        unsigned char *out = plane.m_pBits + static_cast<size_t>(r) * Stride(plane);
        for (int x = 0; x < w; ++x) out[x] = in[3 * static_cast<size_t>(x)];
    }
    return true;
}

// The three planes as one 24-bit picture, each pixel the plane's palette
// colour for its own channel (the level itself for a grey palette).
void JoinPlanes(CPictra *planes[3], CPictra &img, const std::string &verb) {
    const int w = planes[0]->fnPIC_GetColumns(), h = planes[0]->fnPIC_GetRows();
    for (int c = 0; c < 3; ++c)
        if (planes[c]->fnPIC_GetColorDepth() != 8 || planes[c]->fnPIC_GetColumns() != w || planes[c]->fnPIC_GetRows() != h ||
            !planes[c]->m_pPalette)
            throw Failure(
                Failed(verb, std::string(kEachChannel) + ": the planes did not come back as 8-bit pictures of one size"));
    CPictra joined(nullptr, nullptr, w, h, 24);
    if (!joined.m_pBits) throw std::bad_alloc();
    for (int r = 0; r < h; ++r) {
        unsigned char *out = joined.m_pBits + static_cast<size_t>(r) * Stride(joined);
        for (int c = 0; c < 3; ++c) {
            const unsigned char *in = planes[c]->m_pBits + static_cast<size_t>(r) * Stride(*planes[c]);
            const RGBQUAD *pal = planes[c]->m_pPalette;
            const int entries = planes[c]->fnPIC_GetPaletteSize() / 4;
            for (int x = 0; x < w; ++x) {
                const int i = in[x] < entries ? in[x] : entries - 1;
                out[3 * static_cast<size_t>(x) + c] = c == 0 ? pal[i].rgbBlue : c == 1 ? pal[i].rgbGreen : pal[i].rgbRed;
            }
        }
    }
    joined.m_pBIH->biXPelsPerMeter = img.m_pBIH->biXPelsPerMeter;
    joined.m_pBIH->biYPelsPerMeter = img.m_pBIH->biYPelsPerMeter;
    joined.m_strFileName = img.m_strFileName;
    img = joined;
    if (img.m_pBits == nullptr || img.fnPIC_GetColorDepth() != 24) throw std::bad_alloc();
}
}  // namespace

Verb::PerPlane PerPlaneOf(const std::string &verb) {
    if (EachPlaneVerbs().count(verb)) return Verb::PerPlane::eachPlane;
    if (NoPlaneMeaningVerbs().count(verb)) return Verb::PerPlane::noMeaning;
    return Verb::PerPlane::takes24Bits;
}

std::string EachChannelRefusal(const Verb &v) {
    if (v.perPlane == Verb::PerPlane::noMeaning)
        return v.name + " works on palettes, bit counts or 1-bit pictures, which a colour plane is not; " + kEachChannel +
               " is for 8-bit operations on grey levels";
    return v.name + " already works on 24-bit pictures; " + kEachChannel + " is for 8-bit operations";
}

int RunEachChannel(const Verb &v, Context &ctx, CPictra &img, const Args &a) {
    if (img.fnPIC_GetColorDepth() != 24 || !img.m_pBits) return v.run(ctx, img, a);
    CPictra blue, green, red;
    CPictra *planes[3] = {&blue, &green, &red};
    for (int c = 0; c < 3; ++c)
        if (!TakePlane(img, c, *planes[c])) throw std::bad_alloc();
    // A --seed starts the first plane; the others draw on, as without one,
    // so that noise differs from plane to plane and stays repeatable.
    const std::optional<unsigned> seed = ctx.seed;
    int code = 0;
    for (int c = 0; c < 3 && code == 0; ++c) {
        code = v.run(ctx, *planes[c], a);
        ctx.seed.reset();
    }
    ctx.seed = seed;
    if (code) return code;
    JoinPlanes(planes, img, v.name);
    return 0;
}

}  // namespace cli
