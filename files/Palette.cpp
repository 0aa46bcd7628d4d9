// JASC-PAL palette files of 4- and 8-bit images.
#include "files/FileInternal.h"

#include <cstdio>

using namespace pictra;

namespace {

inline bool HasPaletteFile(const BITMAPINFOHEADER *h) { return h && (h->biBitCount == 4 || h->biBitCount == 8); }

// Entries the image really holds: its palette count, never more than its
// bit count allows.
int EntriesHeld(const BITMAPINFOHEADER &h) {
    const int64_t n = PaletteCount(h), most = int64_t(1) << h.biBitCount;
    return static_cast<int>(n < most ? n : most);
}

// A number as the reader takes it: the first byte always counts as a digit
// (its code - 48, whatever it is), the following ones up to a CR or LF, or
// also a space when spaceEnds. End of input gives false; `end` is the byte
// that ended the number.
struct Number {
    int64_t value = 0;  // exact while it stays within +-2^40, then held there
    BYTE low = 0;       // the low 8 bits, exact at any length
};

bool ReadNumber(ByteSource &in, bool spaceEnds, Number &n, unsigned char &end) {
    constexpr int64_t cap = int64_t(1) << 40;
    unsigned char c;
    if (!in.Next(c)) return false;
    n.value = c - 48;
    n.low = static_cast<BYTE>(c - 48);
    for (;;) {
        if (!in.Next(c)) return false;
        if (c == '\r' || c == '\n' || (spaceEnds && c == ' ')) break;
        n.low = static_cast<BYTE>(n.low * 10 + (c - 48));
        if (n.value > -cap && n.value < cap) n.value = n.value * 10 + (c - 48);
    }
    end = c;
    return true;
}

}  // namespace

int CPictra::fnPIC_SavePalette(CString fileName) {
    if (!HasPaletteFile(m_pBIH)) return 1;
    CFile file;
    if (!file.Open(fileName, CFile::modeCreate | CFile::modeWrite)) return 2;
    // A short palette writes the entries it has, with a count to match. At
    // most 256 lines of at most 13 bytes: the text needs no memory of its own.
    const int n = EntriesHeld(*m_pBIH);
    char text[32 + 256 * 16];
    size_t used = static_cast<size_t>(std::snprintf(text, sizeof text, "JASC-PAL\r\n0100\r\n%d\r\n", n));
    for (int i = 0; i < n; ++i) {
        const RGBQUAD &q = m_pPalette[i];
        used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "%u %u %u\r\n", unsigned(q.rgbRed),
                                                  unsigned(q.rgbGreen), unsigned(q.rgbBlue)));
    }
    file.Write(text, static_cast<UINT>(used));
    file.Close();
    return 0;
}

int CPictra::fnPIC_LoadPalette(CString fileName) {
    if (!HasPaletteFile(m_pBIH)) return 1;
    CFile file;
    if (!file.Open(fileName, CFile::modeRead)) return 2;
    ByteSource in(&file);
    unsigned char magic[10];
    if (in.Read(magic, 10) != 10 || std::memcmp(magic, "JASC-PAL", 8) != 0) return 3;  // with the CR LF after it
    unsigned char c;
    do {
        if (!in.Next(c)) return 3;  // the version line, not examined
    } while (c != '\n');
    Number count;
    if (!ReadNumber(in, false, count, c)) return 3;
    if (count.value != 16 && count.value != 256) return 3;
    if (!in.Next(c)) return 3;  // the LF after the count's CR

    // Entries are gathered first and installed only when the file held them
    // all. Entries beyond a shorter file's count keep their colours.
    RGBQUAD entries[256];
    const int keep = EntriesHeld(*m_pBIH);
    std::memcpy(entries, m_pPalette, 4 * static_cast<size_t>(keep));
    for (int i = 0; i < count.value; ++i) {
        Number rgb[3];
        for (Number &v : rgb) {
            if (!ReadNumber(in, true, v, c)) return 3;
            if (c == '\r' && !in.Next(c)) return 3;
        }
        if (i < keep) entries[i] = RGBQUAD{rgb[2].low, rgb[1].low, rgb[0].low, 0};
    }
    std::memcpy(m_pPalette, entries, 4 * static_cast<size_t>(keep));
    file.Close();
    return 0;
}
