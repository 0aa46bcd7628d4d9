// The image object and its DIB block: construction, copy, accessors.
#include "core/Blocks.h"

#include <cstring>
#include <utility>

using namespace pictra;

namespace {
// Leaves the object with no block, the state in which the accessors that test m_pBIH give 0 or do
// nothing. The constructors call it first, so an early return on bad arguments or failed memory
// leaves null pointers behind, and the destructor has no stray address to free. m_strFileName is
// not touched.
void ClearMembers(CPictra &p) {
    p.m_pDIB = nullptr;
    p.m_pBIH = nullptr;
    p.m_pBI = nullptr;
    p.m_pPalette = nullptr;
    p.m_pBits = nullptr;
    p.m_nAlignedWidth = 0;
    p.m_nLevels = 0;
}
}  // namespace

CPictra::CPictra() {
    ClearMembers(*this);
    // 40 bytes of header, 256 palette entries of 4 bytes and 16 rows of 16 bytes: 40 + 1024 + 256
    // = 1320.
    unsigned char *block = AllocBlock(1320);
    if (!block) {
        m_strFileName = "";
        return;
    }
    m_strFileName = "SIN_NOMBRE.RAW";
    m_nLevels = 256;
    m_nAlignedWidth = 16;
    m_pDIB = block;
    m_pBIH = reinterpret_cast<BITMAPINFOHEADER *>(block);
    m_pBI = reinterpret_cast<BITMAPINFO *>(block);
    m_pBIH->biSize = 40;
    m_pBIH->biWidth = 16;
    m_pBIH->biHeight = 16;
    m_pBIH->biPlanes = 1;
    m_pBIH->biBitCount = 8;
    m_pBIH->biCompression = 0;
    m_pBIH->biSizeImage = 256;
    m_pBIH->biClrUsed = 256;
    m_pBIH->biClrImportant = 256;
    m_pPalette = reinterpret_cast<RGBQUAD *>(block + 40);
    for (int i = 0; i < 256; ++i) {
        m_pPalette[i].rgbBlue = m_pPalette[i].rgbGreen = m_pPalette[i].rgbRed = static_cast<BYTE>(i);
        m_pPalette[i].rgbReserved = 0;
    }
    m_pBits = block + 40 + 1024;
}

// Builds an image of the given size in one block. It reports failure only through a null m_pBIH,
// which callers must test before using the result. When given, bits must hold every row with its
// padding, and palette one entry for each level; both are copied, so the caller keeps its own.
CPictra::CPictra(const unsigned char *bits, const RGBQUAD *palette, int width, int height, int bitCount) {
    ClearMembers(*this);
    if ((bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) || width < 1 || height < 1) return;
    const int64_t aligned = AlignedWidth64(width, bitCount);
    // Tested before multiplying, so that no size can wrap past the limit.
    if (aligned > kMaxImageBytes / height) return;
    const int64_t imageSize = aligned * height;
    const int levels = LevelsFor(bitCount);
    // Ten 1-bit pixels by 3 rows: each row pads to 4 bytes, so 12 bytes of pixels, 40 of header
    // and 8 for two palette entries make 60, and the pixels start at byte 48.
    const int64_t blockSize = imageSize + 40 + (levels <= 256 ? 4 * levels : 0);
    unsigned char *block = AllocBlock(static_cast<size_t>(blockSize));
    if (!block) return;

    m_strFileName = "SIN_NOMBRE.RAW";
    m_nLevels = levels;
    m_nAlignedWidth = static_cast<int>(aligned);
    m_pDIB = block;
    m_pBIH = reinterpret_cast<BITMAPINFOHEADER *>(block);
    m_pBI = reinterpret_cast<BITMAPINFO *>(block);
    m_pBIH->biSize = 40;
    m_pBIH->biWidth = width;
    m_pBIH->biHeight = height;
    m_pBIH->biPlanes = 1;
    m_pBIH->biBitCount = static_cast<WORD>(bitCount);
    m_pBIH->biCompression = 0;
    m_pBIH->biSizeImage = static_cast<DWORD>(imageSize);
    m_pBIH->biClrUsed = static_cast<DWORD>(levels);
    m_pBIH->biClrImportant = static_cast<DWORD>(levels);
    if (levels <= 256) {
        m_pPalette = reinterpret_cast<RGBQUAD *>(block + 40);
        if (palette) {
            std::memcpy(m_pPalette, palette, 4 * static_cast<size_t>(levels));
        } else {
            // Entry i is (i, i, i): a true ramp only for 8 bits.
            for (int i = 0; i < levels; ++i) {
                m_pPalette[i].rgbBlue = m_pPalette[i].rgbGreen = m_pPalette[i].rgbRed = static_cast<BYTE>(i);
                m_pPalette[i].rgbReserved = 0;
            }
        }
        m_pBits = block + 40 + 4 * levels;
    } else {
        m_pPalette = nullptr;
        m_pBits = block + 40;
    }
    if (bits) std::memcpy(m_pBits, bits, static_cast<size_t>(imageSize));
}

// Name, aligned width and level count are taken before the assignment, so they carry over even
// when other has no block or the new one cannot be had. The block pointers must already be null
// here, since the assignment frees whatever m_pDIB holds.
CPictra::CPictra(const CPictra &other) {
    ClearMembers(*this);
    m_strFileName = other.m_strFileName;
    m_nAlignedWidth = other.m_nAlignedWidth;
    m_nLevels = other.m_nLevels;
    if (other.m_pDIB) *this = other;
}

// Exchanges ownership of the blocks without allocating or copying pixels. The inner pointers must
// move together with m_pDIB, because they point into that block.
void PictraSwapImages(CPictra &a, CPictra &b) noexcept {
    std::swap(a.m_pDIB, b.m_pDIB);
    std::swap(a.m_pBIH, b.m_pBIH);
    std::swap(a.m_pBI, b.m_pBI);
    std::swap(a.m_pPalette, b.m_pPalette);
    std::swap(a.m_pBits, b.m_pBits);
    std::swap(a.m_nAlignedWidth, b.m_nAlignedWidth);
    std::swap(a.m_nLevels, b.m_nLevels);
    std::swap(a.m_strFileName, b.m_strFileName);
}

CPictra::~CPictra() {
    // The header, palette and pixel pointers lie inside this block, so it is the only thing to
    // free.
    FreeBlock(m_pDIB);
    m_pDIB = nullptr;
}

CPictra &CPictra::operator=(const CPictra &other) {
    // Without this test the old block would be freed while oh and the source pixels still point
    // into it.
    if (&other == this) return *this;
    if (!other.m_pDIB) {
        m_strFileName = other.m_strFileName;
        m_nAlignedWidth = other.m_nAlignedWidth;
        // The level count must keep describing the block this object keeps:
        // a count of 0 on a 24-bit block would make it look like a palette image.
        if (!m_pDIB) m_nLevels = other.m_nLevels;
        return *this;
    }
    const BITMAPINFOHEADER &oh = *other.m_pBIH;
    const bool hasPalette = other.m_nLevels <= 256 && other.m_pPalette;
    // A recorded colour count of 0 means the full table. With 16 recorded at 8 bits the table
    // takes 64 bytes and the pixels start at 104. The count matters only when there is a palette.
    const int64_t n = oh.biClrUsed ? int64_t(oh.biClrUsed) : int64_t(other.m_nLevels);
    const int64_t blockSize = int64_t(oh.biSizeImage) + 40 + (hasPalette ? 4 * n : 0);
    // The new block is had before the old one goes, so a failed allocation
    // leaves this image whole.
    unsigned char *block = AllocBlock(static_cast<size_t>(blockSize));
    if (!block) return *this;
    FreeBlock(m_pDIB);
    m_strFileName = other.m_strFileName;
    m_nAlignedWidth = other.m_nAlignedWidth;
    m_nLevels = other.m_nLevels;
    m_pDIB = block;
    m_pBIH = reinterpret_cast<BITMAPINFOHEADER *>(block);
    m_pBI = reinterpret_cast<BITMAPINFO *>(block);
    std::memcpy(m_pBIH, &oh, sizeof(BITMAPINFOHEADER));
    if (hasPalette) {
        m_pPalette = reinterpret_cast<RGBQUAD *>(block + 40);
        std::memcpy(m_pPalette, other.m_pPalette, 4 * static_cast<size_t>(n));
        m_pBits = block + 40 + 4 * n;
    } else {
        m_pPalette = nullptr;
        m_pBits = block + 40;
    }
    // Read from the source's own pixel pointer, so a gap before its rows is not carried into the
    // packed copy.
    std::memcpy(m_pBits, other.m_pBits, oh.biSizeImage);
    return *this;
}

// dst must have room for fnPIC_GetBitmapSize() bytes: the rows as stored, padding included.
void CPictra::fnPIC_GetBitmap(unsigned char *dst) {
    if (m_pBIH && dst) std::memcpy(dst, m_pBits, m_pBIH->biSizeImage);
}

// Replaces the pixels only; src must have the size and row layout the header already describes.
void CPictra::fnPIC_SetBitmap(const unsigned char *src) {
    if (m_pBIH && src) std::memcpy(m_pBits, src, m_pBIH->biSizeImage);
}

int CPictra::fnPIC_GetRows() { return m_pBIH ? m_pBIH->biHeight : 0; }
int CPictra::fnPIC_GetColumns() { return m_pBIH ? m_pBIH->biWidth : 0; }
int CPictra::fnPIC_GetBitmapSize() { return m_pBIH ? static_cast<int>(m_pBIH->biSizeImage) : 0; }

// Counts the parts as if packed: for the default image 40 + 256 + 1024 = 1320.
int CPictra::fnPIC_GetDIBSize() {
    if (!m_pBIH) return 0;
    int64_t size = int64_t(m_pBIH->biSize) + m_pBIH->biSizeImage;
    if (m_pBIH->biBitCount <= 8) size += 4 * PaletteCount(*m_pBIH);
    return static_cast<int>(size);
}

int CPictra::fnPIC_GetLevels() { return m_nLevels; }

int CPictra::fnPIC_GetColorsUsed() {
    if (!m_pBIH) return 0;
    return static_cast<int>(PaletteCount(*m_pBIH));
}

BITMAPINFOHEADER CPictra::fnPIC_GetBitmapInfoHeader() {
    BITMAPINFOHEADER h{};
    if (m_pBIH) h = *m_pBIH;
    return h;
}

// The pointers still belong to the image and go stale once its block is replaced or freed.
CPictra::Punteros CPictra::fnPIC_GetPointers() { return Punteros{m_pDIB, m_pBIH, m_pBI, m_pPalette, m_pBits}; }

int CPictra::fnPIC_GetColorDepth() { return m_pBIH ? m_pBIH->biBitCount : 0; }

void CPictra::fnPIC_SetFileName(CString name) { m_strFileName = name; }

namespace {
// Index of the last dot, or -1. "SIN_NOMBRE.RAW" gives 10, so the name is the 10 characters before
// it and the extension "RAW"; without a dot both getters return an empty string.
int LastDot(const CString &s) {
    for (int i = s.GetLength() - 1; i >= 0; --i)
        if (s.GetAt(i) == '.') return i;
    return -1;
}
}  // namespace

CString CPictra::fnPIC_GetFileName() {
    int p = LastDot(m_strFileName);
    return p < 0 ? CString() : m_strFileName.Left(p);
}

CString CPictra::fnPIC_GetFileExt() {
    int p = LastDot(m_strFileName);
    return p < 0 ? CString() : m_strFileName.Mid(p + 1);
}

// Worked out from the header; m_nAlignedWidth is not consulted.
int CPictra::fnPIC_GetAnchoBitmapAlineado() {
    if (!m_pBIH) return 0;
    return fnPIC_GetAnchoBitmapAlineado(m_pBIH->biWidth, m_pBIH->biBitCount);
}

int CPictra::fnPIC_GetAnchoBitmapAlineado(int width, int bitCount) {
    return static_cast<int>(AlignedWidth64(width, bitCount));
}

int CPictra::fnPIC_GetSizeBitmapAlineado() {
    if (!m_pBIH) return 0;
    return fnPIC_GetSizeBitmapAlineado(m_pBIH->biWidth, m_pBIH->biHeight, m_pBIH->biBitCount);
}

int CPictra::fnPIC_GetSizeBitmapAlineado(int width, int height, int bitCount) {
    return static_cast<int>(AlignedWidth64(width, bitCount) * height);
}

// Rows pad to whole 4-byte units: 10 pixels of 24 bits fill 30 bytes and take 32. The 31 is the
// room that rounding up needs.
long long PictraRowBytes(long long width, int bits) {
    if (width < 1 || bits < 1) return 0;
    // Saturates where even 64 bits would overflow: no such row is taken.
    return width > (INT64_MAX - 31) / bits ? INT64_MAX : AlignedWidth64(width, bits);
}

long long PictraMaxPixelBytes() { return kMaxImageBytes; }
