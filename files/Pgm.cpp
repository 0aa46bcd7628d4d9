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

// Numbers beyond this are refused anyway; saturating keeps the sums in range.
constexpr int64_t kNumberCap = int64_t(1) << 40;

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

inline void Accumulate(int64_t &v, unsigned char c) {
    v = v * 10 + (c - '0');
    if (v > kNumberCap) v = kNumberCap;
}

// Passes over blank bytes and comments ('#' to the end of the line, LF or
// CR) from c, the byte in hand; c is then the first byte after them.
bool SkipBlanks(ByteSource &in, unsigned char &c) {
    for (;;) {
        if (c == '#') {
            do {
                if (!in.Next(c)) return false;
            } while (c != '\n' && c != '\r');
        } else if (c > 0x20) {
            return true;
        }
        if (!in.Next(c)) return false;
    }
}

// A number after blanks and comments from c: digits up to a blank byte or
// a '#', which is left in c.
bool ReadNumber(ByteSource &in, unsigned char &c, int64_t &v) {
    if (!SkipBlanks(in, c) || !IsDigit(c)) return false;
    v = 0;
    do {
        Accumulate(v, c);
        if (!in.Next(c)) return false;
    } while (IsDigit(c));
    return c <= 0x20 || c == '#';
}

}  // namespace

// The magic: bytes before the first 'P' are passed over; a comment met
// first is skipped and the byte after it stands for the 'P'. The maxval
// ends at one blank byte, left in `end`.
int pictra::ReadPgmHeader(ByteSource &in, PgmHeader &h, unsigned char &end) {
    unsigned char c;
    for (;;) {
        if (!in.Next(c)) return kNotP5;
        if (c == 'P') break;
        if (c == '#') {
            if (!SkipBlanks(in, c)) return kNotP5;
            break;
        }
    }
    if (!in.Next(c) || c != '5') return kNotP5;
    if (!in.Next(c) || !ReadNumber(in, c, h.width) || !ReadNumber(in, c, h.height) || !ReadNumber(in, c, h.maxval) ||
        c == '#')
        return kBadHeader;
    end = c;
    if (h.maxval < 1 || h.maxval > 255) return kBadMaxval;
    if (h.width < 1 || h.height < 1 || h.width > kMaxImageBytes || h.height > kMaxImageBytes ||
        AlignedWidth64(h.width, 8) * h.height > kMaxImageBytes)
        return kCannotTake;
    return 0;
}

namespace {

// The header, and the least a picture after its one end byte takes.
int ReadHeader(ByteSource &in, PgmHeader &h, unsigned char &end) {
    if (const int code = ReadPgmHeader(in, h, end)) return code;
    return in.Remaining() < h.width * h.height ? kShort : 0;
}

// Reads the whole file into a new block and installs it; the image is left
// alone on every refusal.
int LoadPgm(CPictra &img, ByteSource &in) {
    PgmHeader h;
    unsigned char end = 0;
    if (int code = ReadHeader(in, h, end)) return code;
    const int width = static_cast<int>(h.width), height = static_cast<int>(h.height);
    const int64_t total = h.width * h.height;
    const int entries = static_cast<int>(h.maxval) + 1;
    BlockGuard block;
    block.p = NewGreyBlock(width, height, entries);
    if (!block.p) return kCannotTake;
    const size_t stride = static_cast<size_t>(AlignedWidth64(width, 8));
    unsigned char *bits = block.p + 40 + 4 * entries;
    // Sample k of the file, top row first; file row r is storage row height - 1 - r.
    auto at = [&](int64_t k) { return bits + static_cast<size_t>(height - 1 - k / width) * stride + static_cast<size_t>(k % width); };
    int64_t k = 0;
    if (end == ' ' || end == '\r') {
        // Spaces and CRs up to an LF may end the maxval's line instead (the
        // line ends this reader has always taken): CR LF always, the others
        // when the whole picture follows the LF. Until then they are samples.
        unsigned char c;
        while (k < total && in.Next(c)) {
            *at(k++) = c;
            if (c == '\n') {
                if ((end == '\r' && k == 1) || in.Remaining() >= total) k = 0;
                break;
            }
            if (c != ' ' && c != '\r') break;
        }
    }
    while (k < total) {
        const int64_t n = width - k % width;
        if (in.Read(at(k), n) != n) return kShort;
        k += n;
    }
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
