// RAW files: bare 8-bit grey pixels, top row first, no header.
//
// Readers check the length before anything is allocated and fill a new
// block that replaces the image only when it is whole; a refusal leaves the
// object as it was, file name included. Writers never touch the object: a
// colour image is turned grey on a copy, so an error while writing cannot
// leave it turned over or grey.
#include "core/Allocation.h"
#include "files/FileInternal.h"

#include <algorithm>
#include <optional>
#include <vector>

using namespace pictra;

namespace {

// The lengths a RAW file without a given size may have.
struct RawSize {
    int64_t length;
    int width, height;
};
constexpr RawSize kRawSizes[] = {{1024, 32, 32},     {1248, 32, 39},     {4096, 64, 64},    {10304, 92, 112},
                                 {16384, 128, 128}, {65536, 256, 256}, {262144, 512, 512}};

bool SizeFromLength(int64_t length, int &width, int &height) {
    for (const RawSize &s : kRawSizes)
        if (s.length == length) {
            width = s.width;
            height = s.height;
            return true;
        }
    return false;
}

constexpr int kCannotTake = 3;  // width or height below 1, too large, or no memory
constexpr int kShort = -1;      // fewer than width x height bytes arrived

// Fills a new grey block from `in` (file row k is storage row height-1-k)
// and installs it.
int LoadRows(CPictra &img, ByteSource &in, int width, int height) {
    BlockGuard block;
    block.p = NewGreyBlock(width, height, 256);
    if (!block.p) return kCannotTake;
    const size_t stride = static_cast<size_t>(AlignedWidth64(width, 8));
    unsigned char *bits = block.p + 40 + 1024;
    for (int k = 0; k < height; ++k)
        if (in.Read(bits + static_cast<size_t>(height - 1 - k) * stride, width) != width) return kShort;
    InstallGreyBlock(img, block.release(), 256);
    return 0;
}

// The file readers: with a size (width and height given) or without.
int LoadRawFile(CPictra &img, CFile *file, bool sized, int width, int height) {
    if (!file) return 2;
    const int64_t length = static_cast<int64_t>(file->GetLength());
    if (sized) {
        if (width < 1 || height < 1) return kCannotTake;
        if (int64_t(width) * height != length) return 2;
    } else if (!SizeFromLength(length, width, height)) {
        return 2;
    }
    ByteSource in(file);
    const int code = LoadRows(img, in, width, height);
    // A file read from past its start holds fewer bytes than its length.
    if (code == kShort) return 2;
    if (code) return code;
    img.m_strFileName = file->GetFileName();
    return 0;
}

}  // namespace

int CPictra::fnPIC_LoadRAWFromBuffer(unsigned char *buffer, int length) {
    int width = 0, height = 0;
    if (!buffer || !SizeFromLength(length, width, height)) return 1;
    ByteSource in(buffer, length);
    return LoadRows(*this, in, width, height);
}

int CPictra::fnPIC_LoadRAW(CFile *file) { return LoadRawFile(*this, file, false, 0, 0); }

int CPictra::fnPIC_LoadRAW(CFile *file, int width, int height) { return LoadRawFile(*this, file, true, width, height); }

int CPictra::fnPIC_LoadRAW(CString fileName) {
    CFile file;
    if (!file.Open(fileName, CFile::modeRead)) return 1;
    return fnPIC_LoadRAW(&file);
}

int CPictra::fnPIC_LoadRAW(CString fileName, int width, int height) {
    CFile file;
    if (!file.Open(fileName, CFile::modeRead)) return 1;
    return fnPIC_LoadRAW(&file, width, height);
}

namespace {

// Pixels of a depth other than 8 are written as grey levels: their colour
// weighted as fnPIC_ColorToGray mode 0 weighs it (blue, green, red summed in
// double precision, truncated), which keeps every grey colour at its level.
class GreyLevels {
public:
    explicit GreyLevels(CPictra &img) : m_img(img), m_h(*img.m_pBIH) {
        // Each weighted channel is the same double wherever it comes from.
        const float wr = 0.299f, wg = 0.587f, wb = 0.114f;
        for (int i = 0; i < 256; ++i) {
            m_red[i] = i * double(wr);
            m_green[i] = i * double(wg);
            m_blue[i] = i * double(wb);
        }
        // A palette image: one level per index; indices beyond a short
        // palette are black, as fnPIC_GetRGBPixel reads them.
        if (m_h.biBitCount <= 8) {
            const int64_t n = PaletteCount(m_h);
            for (int64_t i = 0; i < 256 && i < n; ++i) {
                const RGBQUAD &q = img.m_pPalette[i];
                m_index[i] = Level(q.rgbRed, q.rgbGreen, q.rgbBlue);
            }
        }
    }

    // Picture row y (from the top) as width levels.
    void Row(int y, unsigned char *out) const {
        const int width = m_h.biWidth;
        const size_t stride = static_cast<size_t>(AlignedWidth64(width, m_h.biBitCount));
        const unsigned char *row = m_img.m_pBits + static_cast<size_t>(m_h.biHeight - 1 - y) * stride;
        switch (m_h.biBitCount) {
        case 1:
            for (int x = 0; x < width; ++x) out[x] = m_index[ReadPixel<1>(row, x)];
            break;
        case 4:
            for (int x = 0; x < width; ++x) out[x] = m_index[ReadPixel<4>(row, x)];
            break;
        case 16:
            // 5-5-5 pixels, as drawing shows them.
            for (int x = 0; x < width; ++x) {
                const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
                out[x] = Level(Expand5((v >> 10) & 31), Expand5((v >> 5) & 31), Expand5(v & 31));
            }
            break;
        default:
            for (int x = 0; x < width; ++x, row += 3) out[x] = Level(row[2], row[1], row[0]);
        }
    }

private:
    static unsigned Expand5(unsigned v) { return (v << 3) | (v >> 2); }
    BYTE Level(unsigned red, unsigned green, unsigned blue) const {
        return static_cast<BYTE>(static_cast<int>(m_blue[blue] + m_green[green] + m_red[red]));
    }
    CPictra &m_img;
    const BITMAPINFOHEADER &m_h;
    double m_red[256], m_green[256], m_blue[256];
    BYTE m_index[256] = {};
};

bool Writable(const BITMAPINFOHEADER *h) {
    if (!h || h->biWidth < 1 || h->biHeight < 1) return false;
    const int b = h->biBitCount;
    return b == 1 || b == 4 || b == 8 || b == 16 || b == 24;
}

// The rows a RAW writer writes, made ready before any file is touched: the
// image, or for a colour 8-bit image the grey levels fnPIC_ColorToGray gives
// it, computed on a copy; and the buffer that gathers rows into large writes.
class RawRows {
public:
    // False when the memory cannot be had.
    bool Prepare(CPictra &img) {
        m_source = &img;
        if (img.m_pBIH->biBitCount == 8 && !img.fnPIC_IsGray()) {
            m_grey.emplace(img);
            if (!m_grey->m_pDIB) return false;
            m_grey->fnPIC_ColorToGray(0);
            m_source = &*m_grey;
        }
        const size_t width = static_cast<size_t>(img.m_pBIH->biWidth);
        return Resize(m_chunk, std::max<size_t>(1, (size_t(1) << 20) / width) * width);
    }

    // The picture's rows top first, width bytes each.
    void Write(CFile *file) {
        CPictra &img = *m_source;
        const BITMAPINFOHEADER &h = *img.m_pBIH;
        const int width = h.biWidth, height = h.biHeight;
        const size_t stride = static_cast<size_t>(AlignedWidth64(width, h.biBitCount));
        const GreyLevels grey(img);
        for (int y = 0; y < height;) {
            size_t used = 0;
            for (; y < height && used < m_chunk.size(); ++y, used += static_cast<size_t>(width)) {
                if (h.biBitCount == 8)  // the pixel indices as they stand
                    std::memcpy(&m_chunk[used], img.m_pBits + static_cast<size_t>(height - 1 - y) * stride,
                                static_cast<size_t>(width));
                else
                    grey.Row(y, &m_chunk[used]);
            }
            file->Write(m_chunk.data(), static_cast<UINT>(used));
        }
    }

private:
    CPictra *m_source = nullptr;
    std::optional<CPictra> m_grey;
    std::vector<unsigned char> m_chunk;
};

}  // namespace

int CPictra::fnPIC_SaveRAW(CFile *file) {
    if (!file || !Writable(m_pBIH)) return 1;
    RawRows rows;
    if (!rows.Prepare(*this)) return 1;
    rows.Write(file);
    return 0;
}

int CPictra::fnPIC_SaveRAW(CString fileName) {
    if (!Writable(m_pBIH)) return 1;
    // Memory first: a file that cannot be written is not even created, so
    // an existing one is never emptied for nothing.
    RawRows rows;
    if (!rows.Prepare(*this)) return 1;
    CFile file;
    if (!file.Open(fileName, CFile::modeCreate | CFile::modeWrite)) return 1;
    rows.Write(&file);
    file.Close();
    return 0;
}
