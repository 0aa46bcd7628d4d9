// PGM (P5) readers. The header is parsed from a ByteSource, so the end of
// the input is seen wherever it comes; the old image is replaced only after
// the whole file has been read.
#include "files/FileInternal.h"

using namespace pictra;

namespace {

enum PgmCode {
    kNotP5 = -1,    // 1 for the buffer reader, 2 for the file readers
    kBadHeader = 3, // a number with a byte that is no digit, or the input ends in the header
    kBadMaxval = 4, // maxval 0 or above 255 (16-bit samples)
    kShort = 5,     // fewer pixel bytes than width x height
    kCannotTake = 6 // width or height 0, too large, or no memory
};

struct PgmHeader {
    int64_t width = 0, height = 0, maxval = 0;
};

// Numbers beyond this are refused anyway; saturating keeps the sums in range.
constexpr int64_t kNumberCap = int64_t(1) << 40;

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

inline void Accumulate(int64_t &v, unsigned char c) {
    v = v * 10 + (c - '0');
    if (v > kNumberCap) v = kNumberCap;
}

// After a '#': skips the comment lines and the blank bytes after them and
// leaves c on the first byte that follows.
bool SkipComments(ByteSource &in, unsigned char &c) {
    while (c == '#') {
        do {
            if (!in.Next(c)) return false;
        } while (c != '\n');
        // Spaces too: a line that starts with a space cannot start a number.
        do {
            if (!in.Next(c)) return false;
        } while (c <= 0x20);
    }
    return true;
}

// Skips blank bytes and comments; c is then the number's first byte.
bool SkipToNumber(ByteSource &in, unsigned char &c) {
    do {
        if (!in.Next(c)) return false;
    } while (c <= 0x20);
    return SkipComments(in, c);
}

// Width and height: digits up to a blank byte, which is consumed.
bool ReadSize(ByteSource &in, int64_t &v) {
    unsigned char c;
    if (!SkipToNumber(in, c) || !IsDigit(c)) return false;
    v = 0;
    for (;;) {
        Accumulate(v, c);
        if (!in.Next(c)) return false;
        if (c <= 0x20) return true;
        if (!IsDigit(c)) return false;
    }
}

// Maxval: digits up to the LF that ends its line; CR and spaces before the
// LF are passed over.
bool ReadMaxval(ByteSource &in, int64_t &v) {
    unsigned char c;
    if (!SkipToNumber(in, c) || !IsDigit(c)) return false;
    v = 0;
    for (;;) {
        if (IsDigit(c))
            Accumulate(v, c);
        else if (c != '\r' && c != ' ')
            return false;
        if (!in.Next(c)) return false;
        if (c == '\n') return true;
    }
}

// The magic: bytes before the first 'P' are passed over; a comment met
// first is skipped and the byte after it stands for the 'P'.
int ReadHeader(ByteSource &in, PgmHeader &h) {
    unsigned char c;
    for (;;) {
        if (!in.Next(c)) return kNotP5;
        if (c == 'P') break;
        if (c == '#') {
            if (!SkipComments(in, c)) return kNotP5;
            break;
        }
    }
    if (!in.Next(c) || c != '5') return kNotP5;
    if (!ReadSize(in, h.width) || !ReadSize(in, h.height) || !ReadMaxval(in, h.maxval)) return kBadHeader;
    if (h.maxval < 1 || h.maxval > 255) return kBadMaxval;
    if (h.width < 1 || h.height < 1 || h.width > kMaxImageBytes || h.height > kMaxImageBytes ||
        AlignedWidth64(h.width, 8) * h.height > kMaxImageBytes)
        return kCannotTake;
    if (in.Remaining() < h.width * h.height) return kShort;
    return 0;
}

// Reads the whole file into a new block and installs it; the image is left
// alone on every refusal.
int LoadPgm(CPictra &img, ByteSource &in) {
    PgmHeader h;
    if (int code = ReadHeader(in, h)) return code;
    const int width = static_cast<int>(h.width), height = static_cast<int>(h.height);
    const int entries = static_cast<int>(h.maxval) + 1;
    BlockGuard block;
    block.p = NewGreyBlock(width, height, entries);
    if (!block.p) return kCannotTake;
    const size_t stride = static_cast<size_t>(AlignedWidth64(width, 8));
    unsigned char *bits = block.p + 40 + 4 * entries;
    // File row r, top first, is storage row height - 1 - r.
    for (int r = 0; r < height; ++r)
        if (in.Read(bits + static_cast<size_t>(height - 1 - r) * stride, width) != width) return kShort;
    InstallGreyBlock(img, block.release(), entries);
    return 0;
}

}  // namespace

int CPictra::fnPIC_LoadPGMFromBuffer(unsigned char *buffer, int length) {
    if (!buffer) return 1;
    ByteSource in(buffer, length);
    const int code = LoadPgm(*this, in);
    return code == kNotP5 ? 1 : code;
}

int CPictra::fnPIC_LoadPGM(CFile *file) {
    if (!file) return 2;
    ByteSource in(file);
    const int code = LoadPgm(*this, in);
    in.Sync();
    if (code) return code == kNotP5 ? 2 : code;
    m_strFileName = file->GetFileName();
    return 0;
}

int CPictra::fnPIC_LoadPGM(CString fileName) {
    CFile file;
    if (!file.Open(fileName, CFile::modeRead)) return 1;
    return fnPIC_LoadPGM(&file);
}
