// BMP files: the readers check every size against the bytes that are really
// there before anything is copied, so a hostile file is refused, never read
// past its end.
#include "files/FileInternal.h"

#include <cstring>

using namespace pictra;

namespace {

inline uint16_t Le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const unsigned char *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

// head: the first 54 bytes; available: bytes in the file; block: bytes after
// the file header.
BmpLayout pictra::CheckBmpHeaders(const unsigned char *head, int64_t available) {
    BmpLayout L;
    if (available < 2 || head[0] != 'B' || head[1] != 'M') return L.code = 2, L;
    if (available < 54) return L.code = 2, L;
    const unsigned char *ih = head + 14;
    const uint32_t biSize = Le32(ih);
    const int32_t width = static_cast<int32_t>(Le32(ih + 4));
    const int32_t height = static_cast<int32_t>(Le32(ih + 8));
    const int bits = Le16(ih + 14);
    const uint32_t compression = Le32(ih + 16);
    const uint32_t biSizeImage = Le32(ih + 20);
    const uint32_t clrUsed = Le32(ih + 32);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24) return L.code = 3, L;
    if (compression != 0) return L.code = 4, L;

    const int64_t block = available - 14;
    if (biSize < 40 || width < 1 || height == 0 || height == INT32_MIN) return L.code = 6, L;
    if (int64_t(biSize) > block) return L.code = 5, L;
    const int64_t absHeight = height < 0 ? -int64_t(height) : height;
    // Tested before multiplying: width and height may both be near 2^31.
    if (AlignedWidth64(width, bits) > kMaxImageBytes / absHeight) return L.code = 6, L;
    L.rowBytes = AlignedWidth64(width, bits) * absHeight;
    if (bits <= 8) {
        if (clrUsed > (1u << bits)) return L.code = 6, L;
        L.palette = clrUsed ? clrUsed : (int64_t(1) << bits);
    }
    const uint32_t offBits = Le32(head + 10);
    if (offBits < 14) return L.code = 5, L;
    L.bitsOffset = offBits - 14;
    // The palette must lie before the rows, the rows inside the file.
    if (int64_t(biSize) + 4 * L.palette > int64_t(L.bitsOffset)) return L.code = 5, L;
    if (int64_t(L.bitsOffset) + L.rowBytes > block) return L.code = 5, L;
    L.sizeImage = biSizeImage;
    // A recorded size shorter than the rows, or longer than the file holds,
    // is replaced by the rows' true size.
    if (biSizeImage < L.rowBytes || int64_t(L.bitsOffset) + biSizeImage > block) L.sizeImage = L.rowBytes;
    L.repack = biSize != 40 || height < 0;
    L.width = width;
    L.height = static_cast<int>(absHeight);
    L.bits = bits;
    return L;
}

namespace {

// Installs a block read from a file, packing it first where the file's own
// layout cannot be kept (long header, top-down rows). Takes ownership.
bool Install(CPictra &img, unsigned char *data, const BmpLayout &L) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, data, 40);
    unsigned char *block = data;
    if (L.repack) {
        const size_t packed = 40 + 4 * static_cast<size_t>(L.palette) + static_cast<size_t>(L.rowBytes);
        block = AllocBlock(packed);
        if (!block) {
            FreeBlock(data);
            return false;
        }
        const bool topDown = h.biHeight < 0;
        const int64_t rows = topDown ? -int64_t(h.biHeight) : h.biHeight;
        const size_t stride = static_cast<size_t>(L.rowBytes / rows);
        std::memcpy(block + 40, data + h.biSize, 4 * static_cast<size_t>(L.palette));
        unsigned char *dst = block + 40 + 4 * L.palette;
        const unsigned char *src = data + L.bitsOffset;
        for (int64_t r = 0; r < rows; ++r) {
            const int64_t from = topDown ? rows - 1 - r : r;
            std::memcpy(dst + r * stride, src + from * stride, stride);
        }
        h.biSize = 40;
        h.biHeight = static_cast<LONG>(rows);
        h.biSizeImage = static_cast<DWORD>(L.rowBytes);
        FreeBlock(data);
    } else {
        h.biSizeImage = static_cast<DWORD>(L.sizeImage);
    }
    std::memcpy(block, &h, 40);
    FreeBlock(img.m_pDIB);
    img.m_pDIB = block;
    img.m_pBIH = reinterpret_cast<BITMAPINFOHEADER *>(block);
    img.m_pBI = reinterpret_cast<BITMAPINFO *>(block);
    img.m_nLevels = LevelsFor(h.biBitCount);
    img.m_pPalette = h.biBitCount <= 8 ? reinterpret_cast<RGBQUAD *>(block + 40) : nullptr;
    img.m_pBits = L.repack ? block + 40 + 4 * L.palette : block + L.bitsOffset;
    return true;
}

// Bytes of the block worth keeping: everything after the file header, but a
// file far longer than its image keeps only what the image uses.
int64_t BlockBytes(int64_t available, const BmpLayout &L) {
    int64_t block = available - 14;
    if (block > kMaxImageBytes) block = int64_t(L.bitsOffset) + L.sizeImage;
    return block;
}

}  // namespace

int CPictra::fnPIC_LoadBMPFromBuffer(unsigned char *buffer, int length) {
    if (!buffer || length < 0) return 2;
    unsigned char head[54] = {};
    std::memcpy(head, buffer, static_cast<size_t>(length < 54 ? length : 54));
    BmpLayout L = CheckBmpHeaders(head, length);
    if (L.code) return L.code;
    const int64_t bytes = BlockBytes(length, L);
    BlockGuard g;
    g.p = AllocBlock(static_cast<size_t>(bytes));
    if (!g.p) return 6;
    std::memcpy(g.p, buffer + 14, static_cast<size_t>(bytes));
    return Install(*this, g.release(), L) ? 0 : 6;
}

int CPictra::fnPIC_LoadBMP(CFile *file) {
    if (!file) return 2;
    unsigned char head[54] = {};
    UINT got = file->Read(head, 54);
    const int64_t length = static_cast<int64_t>(file->GetLength());
    // Fewer header bytes than the file claims means the file was not at its start.
    BmpLayout L = CheckBmpHeaders(head, got < 54 ? got : length);
    if (L.code) return L.code;
    const int64_t bytes = BlockBytes(length, L);
    BlockGuard g;
    g.p = AllocBlock(static_cast<size_t>(bytes));
    if (!g.p) return 6;
    file->Seek(14, CFile::begin);
    int64_t done = 0;
    while (done < bytes) {
        UINT chunk = static_cast<UINT>(bytes - done > (1 << 30) ? (1 << 30) : bytes - done);
        UINT n = file->Read(g.p + done, chunk);
        if (n == 0) break;
        done += n;
    }
    // The file shrank under us: what arrived must still hold the image.
    if (done < int64_t(L.bitsOffset) + L.rowBytes) return 5;
    // The rows come from position 14 of the file; headers read elsewhere (a
    // caller's file not at its start) do not describe them.
    if (std::memcmp(g.p, head + 14, 40) != 0) return 5;
    if (done < int64_t(L.bitsOffset) + L.sizeImage) L.sizeImage = L.rowBytes;
    CString name = file->GetFileName();
    if (!Install(*this, g.release(), L)) return 6;
    m_strFileName = name;
    return 0;
}

int CPictra::fnPIC_LoadBMP(CString fileName) {
    CFile file;
    if (!file.Open(fileName, CFile::modeRead)) return 1;
    return fnPIC_LoadBMP(&file);
}

int CPictra::fnPIC_SaveBMP(CFile *file) {
    if (!m_pBIH || !file) return 1;
    const int64_t P = (m_nLevels <= 256 && m_pPalette) ? PaletteCount(*m_pBIH) : 0;
    const int64_t N = 40 + 4 * P + m_pBIH->biSizeImage;
    unsigned char fh[14];
    const uint32_t size = static_cast<uint32_t>(N + 14), off = static_cast<uint32_t>(54 + 4 * P);
    fh[0] = 'B';
    fh[1] = 'M';
    for (int i = 0; i < 4; ++i) fh[2 + i] = static_cast<unsigned char>(size >> (8 * i));
    fh[6] = fh[7] = fh[8] = fh[9] = 0;
    for (int i = 0; i < 4; ++i) fh[10 + i] = static_cast<unsigned char>(off >> (8 * i));
    file->Write(fh, 14);
    // Header, palette and rows as one packed run, wherever the block keeps them.
    file->Write(m_pBIH, 40);
    if (P) file->Write(m_pPalette, static_cast<UINT>(4 * P));
    file->Write(m_pBits, m_pBIH->biSizeImage);
    return 0;
}

int CPictra::fnPIC_SaveBMP(CString fileName) {
    if (!m_pBIH) return 1;
    CFile file;
    if (!file.Open(fileName, CFile::modeCreate | CFile::modeWrite)) return 1;
    fnPIC_SaveBMP(&file);
    file.Close();
    return 0;
}
