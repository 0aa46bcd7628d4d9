// Packed DIBs in memory handles, and drawing into a device context.
#include "BmpBuilder.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

using testutil::Dib;
using testutil::Snapshot;

namespace {

// A handle holding a DIB made by hand: header, then `body` bytes.
HGLOBAL MakeHandle(const BITMAPINFOHEADER &h, const std::vector<unsigned char> &body, size_t size = 0) {
    // A size of 0 means the 40 header bytes plus the whole body. A test passes its own size to get
    // a handle cut short, such as 39 bytes, which ends inside the header.
    if (!size) size = 40 + body.size();
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    unsigned char *p = static_cast<unsigned char *>(GlobalLock(g));
    // Both copies are clipped to the handle, so a size below 40 takes part of the header and none
    // of the body. Bytes past the body stay 0 from GMEM_ZEROINIT.
    std::memcpy(p, &h, size < 40 ? size : 40);
    if (size > 40) std::memcpy(p + 40, body.data(), std::min(body.size(), size - 40));
    GlobalUnlock(g);
    return g;
}

// biCompression stays 0 (BI_RGB) from the empty braces; tests that need another header size or
// compression change the result afterwards. A negative height marks rows stored top first, and
// clrUsed 0 stands for the full palette, 256 entries at 8 bits.
BITMAPINFOHEADER Header(int width, int height, int bits, uint32_t clrUsed = 0, uint32_t sizeImage = 0) {
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits);
    h.biSizeImage = sizeImage;
    h.biClrUsed = clrUsed;
    return h;
}

// Copies the bytes out so that the handle is unlocked again before the caller compares, rereads or
// frees it.
std::vector<unsigned char> HandleBytes(HGLOBAL g) {
    const unsigned char *p = static_cast<const unsigned char *>(GlobalLock(g));
    std::vector<unsigned char> v(p, p + GlobalSize(g));
    GlobalUnlock(g);
    return v;
}

}  // namespace

TEST(CopyToHandle, DefaultImageIsPackedDib) {
    CPictra img;
    HGLOBAL g = static_cast<HGLOBAL>(img.fnPIC_CopyToHandle());
    ASSERT_NE(g, nullptr);
    std::vector<unsigned char> b = HandleBytes(g);
    // The header, 256 palette entries of 4 bytes and 16 rows of 16 bytes: 40 + 1024 + 256 = 1320.
    ASSERT_EQ(b.size(), 1320u);
    EXPECT_EQ(std::vector<unsigned char>(b.begin(), b.begin() + 1320), Dib(img));
    BITMAPINFOHEADER h;
    std::memcpy(&h, b.data(), 40);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 16);
    EXPECT_EQ(h.biHeight, 16);
    EXPECT_EQ(h.biBitCount, 8);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(b[40 + 4 * i], i);
        EXPECT_EQ(b[40 + 4 * i + 3], 0);
    }
    GlobalFree(g);

    CPictra colour(nullptr, nullptr, 10, 3, 24);
    g = static_cast<HGLOBAL>(colour.fnPIC_CopyToHandle());
    // Ten 24-bit pixels take 30 bytes, padded to 32, and there is no palette: 40 + 3 * 32 = 136.
    EXPECT_EQ(GlobalSize(g), 136u);
    GlobalFree(g);

    CPictra none(nullptr, nullptr, 4, 4, 16);
    EXPECT_EQ(none.fnPIC_CopyToHandle(), nullptr);
}

TEST(CopyToHandle, RoundTripKeepsTargetNameAndAlignedWidth) {
    for (int bits : {1, 4, 8, 24}) {
        // The bit count doubles as the seed. At 13 pixels a row fills its padded length at none of
        // these depths: 2 of 4 bytes, 7 of 8, 13 of 16 and 39 of 40.
        CPictra src = testutil::Random(13, 5, bits, static_cast<unsigned>(bits));
        HGLOBAL g = static_cast<HGLOBAL>(src.fnPIC_CopyToHandle());
        CPictra dst(nullptr, nullptr, 3, 3, 8);
        dst.m_strFileName = "kept.bmp";
        // 77 is no multiple of 4, so it cannot be a padded row length: a copy that recomputed this
        // field would show below.
        dst.m_nAlignedWidth = 77;
        dst.fnPIC_CopyFromHandle(g);
        EXPECT_EQ(Dib(dst), Dib(src)) << bits;
        EXPECT_EQ(dst.m_nLevels, src.m_nLevels);
        EXPECT_EQ(dst.m_strFileName, "kept.bmp");
        EXPECT_EQ(dst.m_nAlignedWidth, 77);
        // The handle stays the caller's, unlocked and whole.
        EXPECT_EQ(GlobalSize(g), static_cast<size_t>(src.fnPIC_GetDIBSize()));
        // GlobalFree returns null on success, so this also shows that the copy did not free the
        // handle itself.
        EXPECT_EQ(GlobalFree(g), nullptr);
    }
}

TEST(CopyToHandle, BmpWithGapBeforeRowsIsPacked) {
    // An 8-bit BMP with a 16-entry palette and 8 spare bytes before its rows.
    CPictra src = testutil::Random(5, 2, 8, 3);
    bmpfile::Contents s;
    s.width = 5, s.height = 2, s.bits = 8;
    // Five 8-bit pixels are padded to 8 bytes, so two rows take 16.
    s.clrUsed = 16, s.sizeImage = 16;
    s.palette = bmpfile::Greys(16, [](size_t i) { return i; });
    s.gap = 8;
    // The padding bytes get values too, so the comparison below covers them, and no index passes
    // the 16 palette entries.
    for (int i = 0; i < 16; ++i) s.rows.push_back(static_cast<unsigned char>(i % 16));
    std::vector<unsigned char> file = bmpfile::Build(s);
    CPictra img;
    ASSERT_EQ(img.fnPIC_LoadBMPFromBuffer(file.data(), static_cast<int>(file.size())), 0);
    HGLOBAL g = static_cast<HGLOBAL>(img.fnPIC_CopyToHandle());
    std::vector<unsigned char> b = HandleBytes(g);
    ASSERT_EQ(b.size(), 40u + 64 + 16);
    // In the handle the rows follow the palette at 40 + 64 = 104. In the file they start at 14 +
    // 40 + 64 + 8 = 126, so the 8 spare bytes must have been dropped.
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 104, b.end()),
              std::vector<unsigned char>(file.begin() + 126, file.end()));
    CPictra back;
    back.fnPIC_CopyFromHandle(g);
    EXPECT_EQ(testutil::Pixels(back), testutil::Pixels(img));
    GlobalFree(g);
}

TEST(CopyFromHandle, ThirtyTwoBitDibIsRewrittenAs24BitInTheHandleToo) {
    // 3 x 2, pixel k has blue k, green 10 + k, red 20 + k, a fourth byte 99.
    std::vector<unsigned char> body;
    for (int k = 0; k < 6; ++k)
        for (int v : {k, 10 + k, 20 + k, 99}) body.push_back(static_cast<unsigned char>(v));
    HGLOBAL g = MakeHandle(Header(3, 2, 32, 0, 24), body);
    CPictra img;
    img.fnPIC_CopyFromHandle(g);
    ASSERT_EQ(img.fnPIC_GetColorDepth(), 24);
    // Rows are stored bottom first, so the top row is the second one stored and begins with k = 3:
    // blue 3, green 13, red 23, with blue in the low byte.
    EXPECT_EQ(img.fnPIC_GetPixel(0, 0), 3u | (13u << 8) | (23u << 16));  // first pixel of the top row
    // A row of three pixels shrinks from 12 bytes to 9 and is padded back to 12, so the size stays
    // 24 although the layout changes.
    EXPECT_EQ(img.fnPIC_GetBitmapSize(), 24);
    EXPECT_EQ(img.m_nLevels, 16777216);
    EXPECT_EQ(img.m_pPalette, nullptr);
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 3; ++x) {
            const int k = 3 * r + x;
            RGBQUAD q{};
            img.fnPIC_GetRGBPixel(x, 1 - r, &q);  // storage row r
            EXPECT_EQ(q.rgbBlue, k);
            EXPECT_EQ(q.rgbGreen, 10 + k);
            EXPECT_EQ(q.rgbRed, 20 + k);
        }
    // The conversion also writes to the caller's handle, so its header and pixel bytes must match
    // the image afterwards, padding included.
    std::vector<unsigned char> b = HandleBytes(g);
    BITMAPINFOHEADER h;
    std::memcpy(&h, b.data(), 40);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biSizeImage, 24u);
    const std::vector<unsigned char> dib = Dib(img);
    ASSERT_EQ(dib.size(), 64u);
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 40, b.begin() + 64), std::vector<unsigned char>(dib.begin() + 40, dib.end()));
    GlobalFree(g);
}

TEST(CopyFromHandle, ShortPaletteAndMissingImageSize) {
    std::vector<unsigned char> body(64 + 12, 0);
    for (int i = 0; i < 12; ++i) body[64 + static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    HGLOBAL g = MakeHandle(Header(4, 3, 8, 16, 0), body);
    CPictra img;
    img.fnPIC_CopyFromHandle(g);
    EXPECT_EQ(img.fnPIC_GetColorsUsed(), 16);
    // Sixteen entries, not 256, lie between header and rows: 40 + 16 * 4 = 104.
    EXPECT_EQ(img.m_pBits - img.m_pDIB, 104);
    EXPECT_EQ(img.fnPIC_GetBitmapSize(), 12);  // computed as the rows' size
    // y = 2 is the bottom row, the first one stored, so x = 1 reads byte 1. The top right pixel
    // below is in the third stored row: 2 * 4 + 3 = 11.
    EXPECT_EQ(img.fnPIC_GetPixel(1, 2), 1u);
    EXPECT_EQ(img.fnPIC_GetPixel(3, 0), 11u);
    GlobalFree(g);
}

TEST(CopyFromHandle, TopDownDibIsTurnedOver) {
    // Width 4, 8 bits: rows stored top first.
    std::vector<unsigned char> body(1024, 0);
    for (int i = 0; i < 8; ++i) body.push_back(static_cast<unsigned char>(i));
    HGLOBAL g = MakeHandle(Header(4, -2, 8), body);
    CPictra img;
    img.fnPIC_CopyFromHandle(g);
    EXPECT_EQ(img.fnPIC_GetRows(), 2);
    // Without the turn the top left pixel would read 4, the first byte of the second stored row.
    EXPECT_EQ(img.fnPIC_GetPixel(0, 0), 0u);
    EXPECT_EQ(img.fnPIC_GetPixel(3, 1), 7u);
    GlobalFree(g);
}

TEST(CopyFromHandle, HostileHandlesLeaveTheImageAlone) {
    struct Case {
        const char *what;
        BITMAPINFOHEADER h;
        size_t body;  // bytes after the header
        size_t size;  // handle size, 0 = 40 + body
    };
    // Several cases sit one step past a limit. Four rows of 4 need 16 bytes and get 15; 257
    // palette entries fit the handle, so only their count can refuse them; six 32-bit pixels need
    // 24 bytes and get 23. In the last case a row takes 0x40000000 * 4 = 2^32 bytes, which wraps
    // to 0 in 32 bits.
    const Case cases[] = {
        {"handle shorter than a header", Header(2, 2, 8), 0, 39},
        {"rows beyond the handle", Header(4, 4, 8), 1024 + 15, 0},
        {"palette beyond the handle", Header(1, 1, 8), 100, 0},
        {"palette longer than the bit count allows", Header(4, 1, 8, 257), 4 * 257 + 4, 0},
        {"width 0", Header(0, 1, 24), 64, 0},
        {"width negative", Header(-4, 1, 24), 64, 0},
        {"height 0", Header(4, 0, 24), 64, 0},
        {"bit count 2", Header(4, 1, 2), 64, 0},
        {"bit count 0", Header(4, 1, 0), 64, 0},
        {"huge", Header(0x7FFFFFFF, 0x7FFFFFFF, 24), 64, 0},
        {"32 bits, pixels beyond the handle", Header(3, 2, 32), 23, 0},
        {"32 bits, huge", Header(0x40000000, 4, 32), 64, 0},
    };
    for (const Case &c : cases) {
        HGLOBAL g = MakeHandle(c.h, std::vector<unsigned char>(c.body, 7), c.size);
        const std::vector<unsigned char> before = HandleBytes(g);
        CPictra img = testutil::Random(5, 3, 8);
        Snapshot s(img);
        img.fnPIC_CopyFromHandle(g);
        EXPECT_TRUE(s.Same(img)) << c.what;
        // The handle is compared as well, because an accepted 32-bit DIB is rewritten in place: a
        // refusal has to come before the first write.
        EXPECT_EQ(HandleBytes(g), before) << c.what;
        GlobalFree(g);
    }
    BITMAPINFOHEADER odd = Header(2, 2, 8);
    odd.biSize = 39;
    // 2000 bytes are more than the 1024 of palette and 8 of rows that a 2 x 2 image needs, so only
    // the header size of 39, or the compression below, can be the reason to refuse.
    HGLOBAL g = MakeHandle(odd, std::vector<unsigned char>(2000, 0));
    BITMAPINFOHEADER rle = Header(2, 2, 8);
    rle.biCompression = 1;
    HGLOBAL g2 = MakeHandle(rle, std::vector<unsigned char>(2000, 0));
    BITMAPINFOHEADER longHeader = Header(2, 2, 8);
    // Adding the 1024 palette bytes to this size passes the range of a signed 32-bit int.
    longHeader.biSize = 0x7FFFFFF0;
    HGLOBAL g3 = MakeHandle(longHeader, std::vector<unsigned char>(2000, 0));
    CPictra img;
    Snapshot s(img);
    img.fnPIC_CopyFromHandle(nullptr);
    img.fnPIC_CopyFromHandle(g);
    img.fnPIC_CopyFromHandle(g2);
    img.fnPIC_CopyFromHandle(g3);
    EXPECT_TRUE(s.Same(img));
    GlobalFree(g);
    GlobalFree(g2);
    GlobalFree(g3);
}

TEST(CopyFromHandle, LongHeaderIsPacked) {
    BITMAPINFOHEADER h = Header(4, 1, 8, 2);
    h.biSize = 108;
    // MakeHandle writes only the first 40 header bytes, so the other 68 of the 108 come from the
    // start of the body. The palette then starts at body[68] and the row at body[76].
    std::vector<unsigned char> body(68 + 8 + 4, 0);
    body[68] = 1;  // entry 0 blue
    body[68 + 4 + 2] = 200;  // entry 1 red
    body[76 + 1] = 1;
    HGLOBAL g = MakeHandle(h, body);
    CPictra img;
    img.fnPIC_CopyFromHandle(g);
    EXPECT_EQ(img.m_pBIH->biSize, 40u);
    EXPECT_EQ(img.fnPIC_GetColorsUsed(), 2);
    RGBQUAD q{};
    img.fnPIC_GetRGBPixel(1, 0, &q);
    EXPECT_EQ(q.rgbRed, 200);
    img.fnPIC_GetRGBPixel(0, 0, &q);
    EXPECT_EQ(q.rgbBlue, 1);
    GlobalFree(g);
}

TEST(CopyFromHandle, SixteenBitImage) {
    std::vector<unsigned char> body = {0x00, 0x7C, 0xFF, 0x7F, 0, 0, 0, 0};
    HGLOBAL g = MakeHandle(Header(2, 2, 16), body);
    CPictra img;
    img.fnPIC_CopyFromHandle(g);
    EXPECT_EQ(img.fnPIC_GetColorDepth(), 16);
    EXPECT_EQ(img.m_nLevels, 65536);
    EXPECT_EQ(img.m_pPalette, nullptr);
    // The top left pixel is stored as 0, yet 2 is expected: at 16 bits this call does not give the
    // stored word.
    EXPECT_EQ(img.fnPIC_GetPixel(0, 0), 2u);
    CDC dc(2, 2);
    EXPECT_EQ(img.fnPIC_Draw(&dc, 0, 0), 0);
    // The first stored word is 0x7C00, the five red bits, and must widen to a full 255. COLORREF
    // keeps red in the low byte.
    EXPECT_EQ(dc.GetPixel(0, 1), 0x0000FFu);  // red 5-5-5 at the bottom row
    EXPECT_EQ(dc.GetPixel(1, 1), 0xFFFFFFu);
    GlobalFree(g);
}

TEST(Draw, EveryBitCountReadsBackAsItsColours) {
    for (int bits : {1, 4, 8, 24}) {
        std::vector<RGBQUAD> pal(bits == 24 ? 0 : (1u << bits));
        for (size_t i = 0; i < pal.size(); ++i)
            pal[i] = RGBQUAD{static_cast<BYTE>(i * 7), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 3), 0};
        CPictra img = testutil::Random(11, 7, bits, 5);
        if (bits != 24) img.fnPIC_SetPalette(pal.data());
        CDC dc(20, 12);
        ASSERT_EQ(img.fnPIC_Draw(&dc, 3, 2), 0) << bits;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x) {
                // Pixels the image does not cover must stay at the 0 a new surface holds, so a
                // draw outside its rectangle fails too.
                COLORREF want = 0;
                if (img.fnPIC_IsInside(x - 3, y - 2)) {
                    RGBQUAD q{};
                    img.fnPIC_GetRGBPixel(x - 3, y - 2, &q);
                    want = q.rgbRed | (q.rgbGreen << 8) | (unsigned(q.rgbBlue) << 16);
                }
                ASSERT_EQ(dc.GetPixel(x, y), want) << bits << " at " << x << "," << y;
            }
    }
}

TEST(Draw, Refusals) {
    CPictra img;
    EXPECT_EQ(img.fnPIC_Draw(nullptr, 0, 0), 1);
    CDC empty;
    EXPECT_EQ(img.fnPIC_Draw(&empty, 0, 0), 1);
    CDC dc(4, 4);
    EXPECT_EQ(img.fnPIC_Draw(&dc, 100, 100), 1);  // nothing lands on the surface
    // The default image is 16 x 16, so at -8 it covers -8 to 7 and reaches the whole 4 x 4
    // surface.
    EXPECT_EQ(img.fnPIC_Draw(&dc, -8, -8), 0);    // partly
    CPictra none(nullptr, nullptr, 4, 4, 32);
    EXPECT_EQ(none.fnPIC_Draw(&dc, 0, 0), 1);
}
