// Packed DIBs in movable memory handles, and drawing into a device context.
//
// A handle handed in is the caller's and may hold anything: its header is
// checked against GlobalSize before a byte of the pixels is touched, and a
// DIB that cannot be taken apart soundly leaves the image as it was.
#include "core/Blocks.h"

#include <cstring>

using namespace pictra;

void *CPictra::fnPIC_CopyToHandle() {
    if (!m_pDIB) return nullptr;
    // Header, palette and rows as one packed run, wherever the block keeps
    // the rows (a BMP file may have put a gap before them).
    const size_t palette = m_pBIH->biBitCount <= 8 ? 4 * static_cast<size_t>(PaletteCount(*m_pBIH)) : 0;
    const size_t rows = m_pBIH->biSizeImage;
    HGLOBAL h = NewHandle(40 + palette + rows);
    if (!h) return nullptr;
    unsigned char *p = static_cast<unsigned char *>(GlobalLock(h));
    std::memcpy(p, m_pBIH, 40);
    reinterpret_cast<BITMAPINFOHEADER *>(p)->biSize = 40;
    if (palette) std::memcpy(p + 40, m_pPalette, palette);
    std::memcpy(p + 40 + palette, m_pBits, rows);
    GlobalUnlock(h);
    return h;
}

namespace {

// Aligned width x rows, or -1 when that exceeds the largest image (checked
// before multiplying: both factors may be near 2^32).
int64_t RowBytes(int64_t width, int bits, int64_t rows) {
    const int64_t stride = AlignedWidth64(width, bits);
    return stride > kMaxImageBytes / rows ? -1 : stride * rows;
}

// Where the parts of a DIB lie in a handle, once they have been found to fit.
struct HandleLayout {
    int64_t paletteAt = 0, palette = 0;  // offset and entries
    int64_t rowsAt = 0, rowBytes = 0;    // offset and aligned width x rows
    int64_t sizeImage = 0;               // value the image's header gets
};

// Checks a DIB of `size` bytes; false when it cannot be taken.
bool Check(const BITMAPINFOHEADER &h, int64_t size, HandleLayout &L) {
    const int bits = h.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24) return false;
    if (h.biSize < 40 || h.biCompression != 0 || h.biWidth < 1 || h.biHeight == 0 || h.biHeight == INT32_MIN)
        return false;
    const int64_t rows = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    L.rowBytes = RowBytes(h.biWidth, bits, rows);
    if (L.rowBytes < 0) return false;
    if (bits <= 8) {
        if (h.biClrUsed > (1u << bits)) return false;
        L.palette = h.biClrUsed ? h.biClrUsed : (int64_t(1) << bits);
    }
    L.paletteAt = h.biSize;
    L.rowsAt = L.paletteAt + 4 * L.palette;
    if (L.rowsAt + L.rowBytes > size) return false;
    // A recorded size that the handle holds is kept; 0, a size shorter than
    // the rows or one beyond the handle becomes the rows' true size.
    L.sizeImage = h.biSizeImage;
    if (L.sizeImage < L.rowBytes || L.rowsAt + L.sizeImage > size) L.sizeImage = L.rowBytes;
    return true;
}

// A 32-bit DIB becomes 24-bit in place, in the caller's handle: the first
// three bytes of every 4-byte pixel move to the 24-bit rows. A destination
// byte never lies after the source byte it is read from, so reading
// forwards overwrites nothing unread. False when the handle is too short.
bool RewriteAs24(unsigned char *dib, int64_t size) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, 40);
    if (h.biSize != 40 || h.biCompression != 0 || h.biWidth < 1 || h.biHeight == 0 || h.biHeight == INT32_MIN)
        return false;
    const int64_t rows = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    if (RowBytes(h.biWidth, 32, rows) < 0 || 40 + 4 * int64_t(h.biWidth) * rows > size) return false;
    const int64_t stride = AlignedWidth64(h.biWidth, 24);
    const unsigned char *src = dib + 40;
    for (int64_t r = 0; r < rows; ++r) {
        unsigned char *dst = dib + 40 + r * stride;
        for (int64_t x = 0; x < h.biWidth; ++x, src += 4, dst += 3) {
            const unsigned char b = src[0], g = src[1], red = src[2];
            dst[0] = b;
            dst[1] = g;
            dst[2] = red;
        }
        // The row's padding would still hold source bytes.
        std::memset(dst, 0, static_cast<size_t>(dib + 40 + (r + 1) * stride - dst));
    }
    h.biBitCount = 24;
    h.biCompression = 0;
    h.biSizeImage = static_cast<DWORD>(stride * rows);
    std::memcpy(dib, &h, 40);
    return true;
}

}  // namespace

namespace {

// A new packed block from a checked DIB, bottom-up with a 40-byte header;
// null when the memory cannot be had.
unsigned char *PackedCopy(const unsigned char *dib, BITMAPINFOHEADER h, const HandleLayout &L) {
    const size_t paletteBytes = 4 * static_cast<size_t>(L.palette);
    const bool topDown = h.biHeight < 0;
    const int64_t sizeImage = topDown ? L.rowBytes : L.sizeImage;
    unsigned char *block = AllocBlock(static_cast<size_t>(40 + paletteBytes + sizeImage));
    if (!block) return nullptr;
    h.biSize = 40;
    h.biHeight = topDown ? -h.biHeight : h.biHeight;
    h.biSizeImage = static_cast<DWORD>(sizeImage);
    std::memcpy(block, &h, 40);
    std::memcpy(block + 40, dib + L.paletteAt, paletteBytes);
    unsigned char *bits = block + 40 + paletteBytes;
    const unsigned char *src = dib + L.rowsAt;
    if (topDown) {
        const size_t stride = static_cast<size_t>(AlignedWidth64(h.biWidth, h.biBitCount));
        for (int64_t r = 0; r < h.biHeight; ++r) std::memcpy(bits + r * stride, src + (h.biHeight - 1 - r) * stride, stride);
    } else {
        std::memcpy(bits, src, static_cast<size_t>(sizeImage));
    }
    return block;
}

}  // namespace

void CPictra::fnPIC_CopyFromHandle(void *handle) {
    HGLOBAL h = static_cast<HGLOBAL>(handle);
    const int64_t size = static_cast<int64_t>(GlobalSize(h));
    if (size < 40) return;
    unsigned char *dib = static_cast<unsigned char *>(GlobalLock(h));
    if (!dib) return;
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib, 40);
    bool ok = header.biBitCount != 32 || RewriteAs24(dib, size);
    std::memcpy(&header, dib, 40);
    HandleLayout L;
    unsigned char *block = ok && Check(header, size, L) ? PackedCopy(dib, header, L) : nullptr;
    GlobalUnlock(h);
    if (!block) return;
    // The old block goes only once the new one is whole.
    FreeBlock(m_pDIB);
    m_pDIB = block;
    m_pBIH = reinterpret_cast<BITMAPINFOHEADER *>(block);
    m_pBI = reinterpret_cast<BITMAPINFO *>(block);
    m_nLevels = LevelsFor(m_pBIH->biBitCount);
    m_pPalette = m_pBIH->biBitCount <= 8 ? reinterpret_cast<RGBQUAD *>(block + 40) : nullptr;
    m_pBits = block + 40 + 4 * L.palette;
}

int CPictra::fnPIC_Draw(CDC *dc, int x, int y) {
    if (!m_pBits) return 1;
#if defined(_WIN32)
    // GDI counts the lines it is handed, drawn or clipped: a picture that
    // lands wholly outside the surface is told apart first, as the count
    // of the stand-in off Windows tells it.
    const HDC hdc = dc ? dc->GetSafeHdc() : nullptr;
    const int64_t right = int64_t(x) + m_pBIH->biWidth, bottom = int64_t(y) + m_pBIH->biHeight;
    RECT area{x, y, LONG(right > INT32_MAX ? INT32_MAX : right), LONG(bottom > INT32_MAX ? INT32_MAX : bottom)};
    if (!hdc || !RectVisible(hdc, &area)) return 1;
#endif
    const int lines = SetDIBitsToDevice(dc ? dc->GetSafeHdc() : nullptr, x, y, static_cast<DWORD>(m_pBIH->biWidth),
                                        static_cast<DWORD>(m_pBIH->biHeight), 0, 0, 0,
                                        static_cast<UINT>(m_pBIH->biHeight), m_pBits, m_pBI, DIB_RGB_COLORS);
    return lines ? 0 : 1;
}
