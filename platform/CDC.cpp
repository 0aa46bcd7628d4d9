// A memory device context and, off Windows, the one drawing call the library
// makes. On Windows the surface is a DIB section in a GDI memory DC, and the
// drawing is GDI's own.
#include "platform/PictraPlatform.h"

#include <vector>

namespace {
bool SaneSize(int width, int height) {
    return width > 0 && height > 0 && static_cast<long long>(width) * height <= (1LL << 30);
}
}  // namespace

#if defined(_WIN32)

struct PictraDeviceContext {
    int width;
    int height;
    HDC dc;
    HBITMAP bitmap;   // null for the caller's device context
    HGDIOBJ previous;
    uint32_t *pixels;  // the DIB section: top-down rows, 0x00RRGGBB
};

CDC::CDC() : m_hDC(nullptr) {}

CDC::CDC(int width, int height) : m_hDC(nullptr) {
    if (!SaneSize(width, height)) return;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down, as the surface is read
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    // A DIB section starts zeroed: black, as the surface off Windows.
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        if (bitmap) DeleteObject(bitmap);
        DeleteDC(dc);
        return;
    }
    m_hDC = new PictraDeviceContext{width, height, dc, bitmap, SelectObject(dc, bitmap), static_cast<uint32_t *>(bits)};
}

CDC::CDC(HDC caller) : m_hDC(caller ? new PictraDeviceContext{0, 0, caller, nullptr, nullptr, nullptr} : nullptr) {}

CDC::~CDC() {
    if (!m_hDC) return;
    if (m_hDC->bitmap) {
        SelectObject(m_hDC->dc, m_hDC->previous);
        DeleteObject(m_hDC->bitmap);
        DeleteDC(m_hDC->dc);
    }
    delete m_hDC;
}

HDC CDC::GetSafeHdc() const { return m_hDC ? m_hDC->dc : nullptr; }

const uint32_t *CDC::GetBits() const {
    if (!m_hDC || !m_hDC->pixels) return nullptr;
    GdiFlush();  // GDI may still be drawing into the section
    return m_hDC->pixels;
}

#else

// The surface behind an HDC. pixels holds width * height entries without row padding, so pixel (x,
// y) is at y * width + x.
struct PictraDeviceContext {
    int width;
    int height;
    std::vector<uint32_t> pixels;  // top-down rows, 0x00RRGGBB
};

CDC::CDC() : m_hDC(nullptr) {}

CDC::CDC(int width, int height) : m_hDC(nullptr) {
    if (SaneSize(width, height)) {
        m_hDC = new PictraDeviceContext{width, height,
                                        std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height), 0u)};
    }
}

CDC::~CDC() { delete m_hDC; }

HDC CDC::GetSafeHdc() const { return m_hDC; }

const uint32_t *CDC::GetBits() const { return m_hDC ? m_hDC->pixels.data() : nullptr; }

#endif

int CDC::GetWidth() const { return m_hDC ? m_hDC->width : 0; }
int CDC::GetHeight() const { return m_hDC ? m_hDC->height : 0; }

COLORREF CDC::GetPixel(int x, int y) const {
#if defined(_WIN32)
    if (m_hDC && !m_hDC->pixels) return ::GetPixel(m_hDC->dc, x, y);
#endif
    const uint32_t *bits = GetBits();
    if (!bits || x < 0 || y < 0 || x >= m_hDC->width || y >= m_hDC->height) return CLR_INVALID;
    uint32_t p = bits[static_cast<size_t>(y) * static_cast<size_t>(m_hDC->width) + static_cast<size_t>(x)];
    // surface is 0x00RRGGBB, COLORREF is 0x00BBGGRR
    return ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
}

#if !defined(_WIN32)

namespace {
inline uint32_t Rgb(unsigned r, unsigned g, unsigned b) { return (r << 16) | (g << 8) | b; }
// Repeats the top bits at the bottom so that the full range is reached: 31 gives 248 | 7 = 255, 16
// gives 128 | 4 = 132, 0 stays 0.
inline unsigned Expand5(unsigned v) { return (v << 3) | (v >> 2); }
}  // namespace

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT scanLines, const void *bits, const BITMAPINFO *info, UINT use) {
    if (!hdc || !bits || !info || use != DIB_RGB_COLORS) return 0;
    const BITMAPINFOHEADER &h = info->bmiHeader;
    const int bpp = h.biBitCount;
    if (h.biCompression != BI_RGB) return 0;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return 0;
    if (h.biWidth <= 0 || h.biHeight == 0) return 0;
    const long long dibW = h.biWidth;
    const long long dibH = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
    const bool topDown = h.biHeight < 0;
    const long long stride = ((dibW * bpp + 31) / 32) * 4;

    // Colours of a palette DIB; entries beyond the palette count draw black.
    uint32_t colours[256] = {};
    if (bpp <= 8) {
        long long count = h.biClrUsed ? h.biClrUsed : (1LL << bpp);
        if (count > 256) count = 256;
        for (long long i = 0; i < count; ++i) {
            const RGBQUAD &q = info->bmiColors[i];
            colours[i] = Rgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
        }
    }

    const unsigned char *base = static_cast<const unsigned char *>(bits);
    int drawn = 0;
    // The source rectangle's rows, counted from the bottom of the DIB (its
    // origin is the lower-left corner); scanLines rows starting at startScan
    // are what the bits hold.
    for (long long k = 0; k < static_cast<long long>(height); ++k) {
        long long srcRowFromBottom = static_cast<long long>(ySrc) + k;  // k = 0 is the rectangle's bottom row
        if (srcRowFromBottom < 0 || srcRowFromBottom >= dibH) continue;
        if (srcRowFromBottom < startScan || srcRowFromBottom >= static_cast<long long>(startScan) + scanLines) continue;
        long long destY = static_cast<long long>(yDest) + static_cast<long long>(height) - 1 - k;
        if (destY < 0 || destY >= hdc->height) continue;
        long long bufferRow = srcRowFromBottom - startScan;
        if (topDown) bufferRow = static_cast<long long>(scanLines) - 1 - bufferRow;
        const unsigned char *row = base + bufferRow * stride;
        bool any = false;
        uint32_t *out = hdc->pixels.data() + destY * hdc->width;
        for (long long i = 0; i < static_cast<long long>(width); ++i) {
            long long sx = static_cast<long long>(xSrc) + i;
            long long dx = static_cast<long long>(xDest) + i;
            if (sx < 0 || sx >= dibW || dx < 0 || dx >= hdc->width) continue;
            uint32_t c;
            switch (bpp) {
            case 1: c = colours[(row[sx >> 3] >> (7 - (sx & 7))) & 1]; break;
            case 4: c = colours[(sx & 1) ? (row[sx >> 1] & 15) : (row[sx >> 1] >> 4)]; break;
            case 8: c = colours[row[sx]]; break;
            case 16: {
                unsigned v = row[2 * sx] | (row[2 * sx + 1] << 8);
                c = Rgb(Expand5((v >> 10) & 31), Expand5((v >> 5) & 31), Expand5(v & 31));
                break;
            }
            case 24: c = Rgb(row[3 * sx + 2], row[3 * sx + 1], row[3 * sx]); break;
            default: c = Rgb(row[4 * sx + 2], row[4 * sx + 1], row[4 * sx]); break;
            }
            out[dx] = c;
            any = true;
        }
        if (any) ++drawn;
    }
    return drawn;
}

#endif
