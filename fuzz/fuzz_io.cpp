// The formats add-on's loader on any bytes. A refused input must leave the
// image as it was; an accepted one must be whole (FuzzCommon's Exercise) and
// survive a PNG round trip unchanged.
#include "FuzzCommon.h"
#include "PictraIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CPictra img;
    const std::vector<unsigned char> before(img.m_pDIB, img.m_pDIB + 1320);
    // Small files can hold large pictures; the cap keeps each run quick
    // (the per-pixel checks below are slow under the sanitizers).
    PictraLoadOptions capped;
    capped.maxPixels = 1 << 18;
    const int code = PictraLoadImageFromBufferEx(img, data, size, &capped);
    // The head's description agrees with the reader: what it refuses, the
    // reader refuses (a JPEG broken before its frame for that first); what
    // the reader takes, it describes at its size.
    PictraIODescription d;
    const int described = PictraIODescribe(data, size, &capped, &d);
    const bool bmp = d.format && d.format[0] == 'b';
    if (!bmp && described != 0) fuzz::Require(code != 0);
    if (code != 0) {
        fuzz::Require(img.m_pDIB && std::memcmp(img.m_pDIB, before.data(), 1320) == 0);
        return 0;
    }
    const bool turned = d.orientation >= 5;
    if (!bmp) fuzz::Require(described == 0);
    if (!bmp && d.width > 0 && d.height > 0)
        fuzz::Require((turned ? d.height : d.width) == img.fnPIC_GetColumns() && (turned ? d.width : d.height) == img.fnPIC_GetRows() &&
                      img.fnPIC_GetDIBSize() <= d.imageBytes);
    fuzz::Exercise(img);
    const BITMAPINFOHEADER h = img.fnPIC_GetBitmapInfoHeader();
    // 16-bit pictures have no colours the accessors give; their round trip
    // is tested elsewhere.
    if (int64_t(h.biWidth) * h.biHeight <= 65536 && h.biBitCount != 16) {
        std::vector<unsigned char> png;
        fuzz::Require(PictraSaveImageToBuffer(img, "png", nullptr, png) == 0);
        CPictra back;
        fuzz::Require(PictraLoadImageFromBuffer(back, png.data(), png.size()) == 0);
        // Colours only: a palette's fourth byte is not kept in PNG.
        std::vector<RGBQUAD> a = fuzz::Colours(back), b = fuzz::Colours(img);
        for (RGBQUAD &q : a) q.rgbReserved = 0;
        for (RGBQUAD &q : b) q.rgbReserved = 0;
        fuzz::Require(fuzz::SameColours(a, b));
    }
    // The other paths: alpha kept aside, orientation as stored, the
    // metadata and profile kept.
    CPictra again, alpha;
    PictraMetadata meta;
    PictraLoadOptions o = capped;
    o.metadata = &meta;
    o.keepProfile = true;
    o.alpha = &alpha;
    o.applyOrientation = false;
    o.background = RGBQUAD{10, 20, 30, 0};
    fuzz::Require(PictraLoadImageFromBufferEx(again, data, size, &o) == 0);
    fuzz::Require(alpha.fnPIC_GetColumns() == again.fnPIC_GetColumns() && alpha.fnPIC_GetRows() == again.fnPIC_GetRows());
    // And what it held besides its pixels, brought up to date and written
    // with them.
    if (int64_t(again.fnPIC_GetColumns()) * again.fnPIC_GetRows() <= 65536) {
        PictraSaveOptions s;
        s.metadata = &meta;
        std::vector<unsigned char> jpeg;
        fuzz::Require(PictraSaveImageToBuffer(again, "jpeg", &s, jpeg) == 0);
    }
    return 0;
}
