// PictraDescribe: the picture the head of a BMP or PGM file describes, by
// the parsers its readers use, so that a caller capping its read or planning
// its memory sees what the reader will.
#include "files/FileInternal.h"

using namespace pictra;

int PictraDescribe(const unsigned char *head, size_t length, PictraDescription *info) {
    if (!head || !info) return -1;
    *info = PictraDescription{nullptr, 0, 0, 0, 0, 0};
    const int64_t given = length > size_t(INT64_MAX / 4) ? INT64_MAX / 4 : static_cast<int64_t>(length);
    if (given >= 2 && head[0] == 'B' && head[1] == 'M') {
        info->format = "BMP";
        // The file is taken to hold all the head describes; a short head is
        // refused as the reader refuses a short file.
        const BmpLayout L = CheckBmpHeaders(head, given < 54 ? given : INT64_MAX / 4);
        if (L.code) return L.code;
        *info = PictraDescription{"BMP", L.width, L.height, L.bits, 40 + 4 * L.palette + L.rowBytes,
                                  14 + int64_t(L.bitsOffset) + L.rowBytes};
        return 0;
    }
    ByteSource in(head, given);
    PgmHeader h;
    unsigned char end = 0;
    const int code = ReadPgmHeader(in, h, end);
    if (code < 0) return -1;
    info->format = "PGM";
    if (code) return code;
    // A CR ending the maxval's line takes its LF along (the reader's rule);
    // other blanks before an LF are counted as samples: the least it reads.
    unsigned char next = 0;
    const int64_t header = given - in.Remaining() + (end == '\r' && in.Next(next) && next == '\n' ? 1 : 0);
    *info = PictraDescription{"PGM", static_cast<int>(h.width), static_cast<int>(h.height), 8,
                              40 + 4 * (h.maxval + 1) + AlignedWidth64(h.width, 8) * h.height, header + h.width * h.height};
    return 0;
}
