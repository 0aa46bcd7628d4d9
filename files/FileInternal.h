// Helpers of the RAW, PGM and palette files; not installed.
#ifndef PICTRA_FILE_INTERNAL_H
#define PICTRA_FILE_INTERNAL_H

#include "core/Blocks.h"
#include "core/Rows.h"

#include <cstring>

namespace pictra {

// Input taken a byte at a time from memory or from a file's current
// position. The end of the input is always known, so a reader stops there
// instead of running past a buffer or waiting for a byte that never comes.
class ByteSource {
public:
    ByteSource(const unsigned char *data, int64_t length) : m_data(data), m_length(length < 0 ? 0 : length) {}
    explicit ByteSource(CFile *file) : m_file(file) {}
    ByteSource(const ByteSource &) = delete;
    ByteSource &operator=(const ByteSource &) = delete;

    // The next byte; false at the end of the input.
    bool Next(unsigned char &b) {
        if (m_pos == m_length) {
            if (!m_file) return false;
            m_pos = 0;
            m_length = m_file->Read(m_buffer, sizeof m_buffer);
            if (m_length == 0) return false;
        }
        b = m_file ? m_buffer[m_pos++] : m_data[m_pos++];
        return true;
    }

    // Bytes left after those taken so far.
    int64_t Remaining() const {
        if (!m_file) return m_length - m_pos;
        const int64_t left = static_cast<int64_t>(m_file->GetLength()) - static_cast<int64_t>(m_file->GetPosition());
        return (left > 0 ? left : 0) + (m_length - m_pos);
    }

    // Copies up to n of the following bytes to dst; returns how many came.
    int64_t Read(unsigned char *dst, int64_t n) {
        int64_t done = 0;
        const int64_t buffered = m_length - m_pos < n ? m_length - m_pos : n;
        if (buffered > 0) {
            std::memcpy(dst, (m_file ? m_buffer : m_data) + m_pos, static_cast<size_t>(buffered));
            m_pos += buffered;
            done = buffered;
        }
        while (m_file && done < n) {
            const int64_t want = n - done > (1 << 30) ? (1 << 30) : n - done;
            const UINT got = m_file->Read(dst + done, static_cast<UINT>(want));
            if (got == 0) break;
            done += got;
        }
        return done;
    }

    // Puts the file back right after the last byte taken, so that a caller's
    // file is left where the reading really ended.
    void Sync() {
        if (m_file && m_pos < m_length) {
            m_file->Seek(-(m_length - m_pos), CFile::current);
            m_pos = m_length = 0;
        }
    }

private:
    const unsigned char *m_data = nullptr;
    CFile *m_file = nullptr;
    int64_t m_length = 0;  // bytes in m_data, or in m_buffer for a file
    int64_t m_pos = 0;
    unsigned char m_buffer[4096];
};

// A new zero-filled block for an 8-bit grey image with `entries` identity
// palette entries (entry i = i, i, i); null when the sizes exceed the
// library's limits or the memory cannot be had. The rows stay 0.
inline unsigned char *NewGreyBlock(int width, int height, int entries) {
    if (width < 1 || height < 1 || entries < 1 || entries > 256) return nullptr;
    const int64_t aligned = AlignedWidth64(width, 8);
    const int64_t image = aligned * height;
    if (image > kMaxImageBytes) return nullptr;
    unsigned char *block = AllocBlock(static_cast<size_t>(40 + 4 * entries + image));
    if (!block) return nullptr;
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 8;
    h.biSizeImage = static_cast<DWORD>(image);
    h.biClrUsed = h.biClrImportant = static_cast<DWORD>(entries);
    std::memcpy(block, &h, 40);
    RGBQUAD *palette = reinterpret_cast<RGBQUAD *>(block + 40);
    for (int i = 0; i < entries; ++i) palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    return block;
}

// Gives the image a block made by NewGreyBlock, freeing the old one, and sets
// every member but the file name.
inline void InstallGreyBlock(CPictra &img, unsigned char *block, int levels) {
    FreeBlock(img.m_pDIB);
    img.m_pDIB = block;
    img.m_pBIH = reinterpret_cast<BITMAPINFOHEADER *>(block);
    img.m_pBI = reinterpret_cast<BITMAPINFO *>(block);
    img.m_pPalette = reinterpret_cast<RGBQUAD *>(block + 40);
    img.m_pBits = block + 40 + 4 * static_cast<size_t>(img.m_pBIH->biClrUsed);
    img.m_nLevels = levels;
    RefreshAlignedWidth(img);
}

// ---- headers, each parsed in one place: by its reader and by PictraDescribe

// What a BMP's headers say, checked against the length of what follows
// them (code: fnPIC_LoadBMP's, 0 when it takes them).
struct BmpLayout {
    int code = 0;
    uint32_t bitsOffset = 0;  // in the block (bfOffBits - 14)
    int64_t palette = 0;      // entries stored
    int64_t rowBytes = 0;     // aligned width x |height|
    int64_t sizeImage = 0;    // value the block's header gets
    bool repack = false;      // long header or top-down rows
    int width = 0, height = 0, bits = 0;  // height without its sign
};
// head: the first 54 bytes (available of them or more); available: the
// bytes of the whole file.
BmpLayout CheckBmpHeaders(const unsigned char *head, int64_t available);

// A P5 header as fnPIC_LoadPGM reads it; end is the byte after the maxval.
// 0, or the reader's code (-1: no P5 magic).
struct PgmHeader {
    int64_t width = 0, height = 0, maxval = 0;
};
int ReadPgmHeader(ByteSource &in, PgmHeader &h, unsigned char &end);

}  // namespace pictra

#endif
