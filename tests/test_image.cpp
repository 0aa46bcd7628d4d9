// The image object, its block, and pixel and palette access.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/Layout.h"

using testutil::Make;

namespace {
// Exposes the protected row-width functions.
struct Widths : CPictra {
    using CPictra::CPictra;
    using CPictra::fnPIC_GetAnchoBitmapAlineado;
    using CPictra::fnPIC_GetSizeBitmapAlineado;
};

// Goes from the block's address back to its handle and asks for the allocation's own size, so the
// tests measure what was really allocated rather than what the header claims. The image must hold
// a block.
size_t BlockSize(CPictra &img) { return GlobalSize(GlobalHandle(img.m_pDIB)); }
}  // namespace

TEST(Image, DefaultImageIsBlack16x16GreyRamp) {
    CPictra img;
    // 40 header bytes + 256 palette entries of 4 bytes + 16 rows of 16 bytes = 40 + 1024 + 256 =
    // 1320.
    EXPECT_EQ(BlockSize(img), 1320u);
    EXPECT_EQ(img.fnPIC_GetDIBSize(), 1320);
    EXPECT_EQ(img.fnPIC_GetRows(), 16);
    EXPECT_EQ(img.fnPIC_GetColumns(), 16);
    EXPECT_EQ(img.fnPIC_GetColorDepth(), 8);
    EXPECT_EQ(img.fnPIC_GetLevels(), 256);
    EXPECT_EQ(img.m_nAlignedWidth, 16);
    EXPECT_EQ(img.fnPIC_GetBitmapSize(), 256);
    EXPECT_EQ(img.fnPIC_GetColorsUsed(), 256);
    BITMAPINFOHEADER h = img.fnPIC_GetBitmapInfoHeader();
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biClrImportant, 256u);
    EXPECT_EQ(img.m_pPalette, reinterpret_cast<RGBQUAD *>(img.m_pDIB + 40));
    // The rows start right behind the full palette: 40 + 1024 = 1064.
    EXPECT_EQ(img.m_pBits, img.m_pDIB + 1064);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(img.m_pPalette[i].rgbBlue, i);
        EXPECT_EQ(img.m_pPalette[i].rgbRed, i);
        EXPECT_EQ(img.m_pPalette[i].rgbReserved, 0);
    }
    for (unsigned v : testutil::Pixels(img)) EXPECT_EQ(v, 0u);
    EXPECT_STREQ(img.m_strFileName, "SIN_NOMBRE.RAW");
    EXPECT_STREQ(img.fnPIC_GetFileName(), "SIN_NOMBRE");
    EXPECT_STREQ(img.fnPIC_GetFileExt(), "RAW");
    CPictra::Punteros p = img.fnPIC_GetPointers();
    // The five pointers are views into one block: the header and info pointers both equal its
    // start, so they go stale together when the block is replaced.
    EXPECT_EQ(p.pDIB, img.m_pDIB);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(p.pBIH), img.m_pDIB);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(p.pBI), img.m_pDIB);
    EXPECT_EQ(p.pPalette, img.m_pPalette);
    EXPECT_EQ(p.pBits, img.m_pBits);
}

// Rows are padded to a multiple of 4 bytes. Ten pixels at 24 bits are 30 bytes, stored as 32, so
// three rows take 96 and the block 40 + 96 = 136. Thirty-three pixels at 1 bit need 5 bytes,
// stored as 8. A palette of 2, 16 or 256 entries adds 8, 64 or 1024 bytes; at 24 bits there is
// none.
TEST(Image, ConstructorSizesByDepth) {
    struct Case {
        int width, height, bits;
        int aligned, sizeImage, block, levels;
    } cases[] = {
        {10, 3, 8, 12, 36, 1100, 256},
        {10, 3, 24, 32, 96, 136, 16777216},
        {33, 2, 1, 8, 16, 40 + 8 + 16, 2},
        {9, 2, 4, 8, 16, 40 + 64 + 16, 16},
        {1, 1, 24, 4, 4, 44, 16777216},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        Widths img(nullptr, nullptr, c.width, c.height, c.bits);
        EXPECT_EQ(img.m_nAlignedWidth, c.aligned);
        EXPECT_EQ(img.fnPIC_GetAnchoBitmapAlineado(), c.aligned);
        EXPECT_EQ(img.fnPIC_GetSizeBitmapAlineado(), c.sizeImage);
        EXPECT_EQ(img.fnPIC_GetBitmapSize(), c.sizeImage);
        EXPECT_EQ(BlockSize(img), static_cast<size_t>(c.block));
        EXPECT_EQ(img.fnPIC_GetDIBSize(), c.block);
        EXPECT_EQ(img.fnPIC_GetLevels(), c.levels);
        // At 24 bits biClrUsed holds 16777216 although no palette is stored, so it can't be taken
        // as an entry count without looking at the depth first.
        EXPECT_EQ(static_cast<int>(img.fnPIC_GetBitmapInfoHeader().biClrUsed), c.levels);
        EXPECT_EQ(img.m_pPalette == nullptr, c.bits == 24);
    }
}

// Width and bit count only matter multiplied together: 10 x 24 and 24 x 10 are both 240 bits,
// which is 30 bytes, padded to 32. Likewise 10 x 8 gives 80 bits, 12 bytes a row and 36 for three
// rows.
TEST(Image, RowWidthArgumentsUseOnlyTheProduct) {
    Widths img;
    EXPECT_EQ(img.fnPIC_GetAnchoBitmapAlineado(10, 24), 32);
    EXPECT_EQ(img.fnPIC_GetAnchoBitmapAlineado(24, 10), 32);
    EXPECT_EQ(img.fnPIC_GetSizeBitmapAlineado(10, 3, 8), 36);
    EXPECT_EQ(img.fnPIC_GetSizeBitmapAlineado(8, 3, 10), 36);
}

// Without a palette, entry i becomes the grey (i, i, i) at every palette depth. The ramp isn't
// stretched to the full range, so entry 1 of a 1-bit image is nearly black, not white.
TEST(Image, NullPaletteGivesIndexRamp) {
    CPictra one(nullptr, nullptr, 4, 4, 1), four(nullptr, nullptr, 4, 4, 4);
    EXPECT_EQ(one.m_pPalette[1].rgbRed, 1);
    EXPECT_EQ(one.m_pPalette[1].rgbGreen, 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(four.m_pPalette[i].rgbBlue, i);
}

TEST(Image, ConstructorCopiesPixelsAndPalette) {
    unsigned char bits[8] = {1, 2, 3, 0, 4, 5, 6, 0};  // two stored rows of 3 pixels
    // RGBQUAD lists blue, green, red, reserved, so the reserved byte is the 6 that is looked for
    // below.
    std::vector<RGBQUAD> pal(256, RGBQUAD{9, 8, 7, 6});
    CPictra img(bits, pal.data(), 3, 2, 8);
    EXPECT_EQ(img.fnPIC_GetPixel(0, 1), 1u);  // storage row 0 is the bottom row
    // Picture row 0 is the second stored row: byte 4 + 2 of the source, which holds 6.
    EXPECT_EQ(img.fnPIC_GetPixel(2, 0), 6u);
    EXPECT_EQ(img.m_pPalette[200].rgbReserved, 6);
    std::vector<unsigned char> out(8);
    img.fnPIC_GetBitmap(out.data());
    // Pixels travel in both directions as whole stored rows, padding included: 2 rows of 4 bytes,
    // not 2 x 3. Caller buffers must be sized for that.
    EXPECT_EQ(0, std::memcmp(out.data(), bits, 8));
    unsigned char other[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    img.fnPIC_SetBitmap(other);
    EXPECT_EQ(img.fnPIC_GetPixel(1, 1), 7u);
}

TEST(Image, UnsupportedOrInvalidConstructionHoldsNoBlock) {
    // The first three have depths the constructor doesn't take, the next two a zero or negative
    // side. The last two are too big: 70000 pixels at 24 bits are 210000 bytes a row and
    // 14,700,000,000 in all, past 32 bits, while 0x7FFFFFFF x 24 bits overflows a 32-bit int
    // within a single row.
    for (auto args : {std::vector<int>{4, 4, 16}, {4, 4, 32}, {4, 4, 2}, {0, 4, 8}, {4, -1, 8}, {70000, 70000, 24}, {0x7FFFFFFF, 0x7FFFFFFF, 24}}) {
        CPictra img(nullptr, nullptr, args[0], args[1], args[2]);
        EXPECT_EQ(img.m_pDIB, nullptr);
        EXPECT_EQ(img.m_pBIH, nullptr);
        EXPECT_EQ(img.m_pBits, nullptr);
        EXPECT_EQ(img.m_nLevels, 0);
        EXPECT_EQ(img.m_nAlignedWidth, 0);
        EXPECT_STREQ(img.m_strFileName, "");
        // Nothing on it may crash.
        EXPECT_EQ(img.fnPIC_GetRows(), 0);
        EXPECT_EQ(img.fnPIC_GetDIBSize(), 0);
        // The failure code 1 comes back through the same return value as a pixel, so a caller
        // can't tell it from a real pixel of value 1.
        EXPECT_EQ(img.fnPIC_GetPixel(0, 0), 1u);
        EXPECT_EQ(img.fnPIC_SetPixel(0, 0, 1), 1);
        EXPECT_EQ(img.fnPIC_Initialize(1), 1);
        EXPECT_EQ(img.fnPIC_GetPaletteSize(), -1);
        EXPECT_EQ(img.fnPIC_SaveBMP(CString("/tmp/never-written.bmp")), 1);
        CPictra copy(img);
        EXPECT_EQ(copy.m_pDIB, nullptr);
        CPictra target(nullptr, nullptr, 5, 5, 24);
        // Assigning from a blockless image leaves the target's block, size and level count
        // together as they were, so its members still agree with each other.
        target = img;  // keeps its block
        EXPECT_NE(target.m_pDIB, nullptr);
        EXPECT_EQ(target.fnPIC_GetColumns(), 5);
        EXPECT_EQ(target.m_nLevels, 16777216);  // still describes the block it kept
        img = target;  // a blockless object can be assigned to
        EXPECT_NE(img.m_pDIB, nullptr);
    }
}

// Both objects live on the heap so that the test decides when each one dies. If the copy shared
// its block, the pixel set in one would show in the other, and the read after the first delete
// would touch freed memory.
TEST(Image, CopiesAreIndependent) {
    CPictra *a = new CPictra(testutil::Random(7, 5, 8));
    CPictra *b = new CPictra(*a);
    EXPECT_NE(a->m_pDIB, b->m_pDIB);
    EXPECT_EQ(testutil::Dib(*a), testutil::Dib(*b));
    b->fnPIC_SetPixel(0, 0, 99);
    a->fnPIC_SetPixel(0, 0, 1);
    EXPECT_EQ(b->fnPIC_GetPixel(0, 0), 99u);
    delete a;  // either order
    EXPECT_EQ(b->fnPIC_GetPixel(0, 0), 99u);
    delete b;
}

// The target goes from 8 bits with a palette to 24 bits without. Its palette pointer must become
// null and its rows must move from offset 1064 to 40; a member left over from the old layout would
// point into the wrong place.
TEST(Image, AssignmentReplacesBlockAndMembers) {
    CPictra eight;
    CPictra colour = testutil::Random(10, 3, 24);
    colour.fnPIC_SetFileName("c.bmp");
    eight = colour;
    EXPECT_EQ(eight.m_pPalette, nullptr);
    EXPECT_EQ(eight.m_nLevels, 16777216);
    EXPECT_EQ(eight.m_pBits, eight.m_pDIB + 40);
    EXPECT_STREQ(eight.m_strFileName, "c.bmp");
    EXPECT_EQ(testutil::Dib(eight), testutil::Dib(colour));

    // The address is kept because equal contents wouldn't be enough: freeing the block before
    // copying from it would destroy the source in a self-assignment.
    unsigned char *before = eight.m_pDIB;
    CPictra &same = eight;  // through a reference: the compiler may not flag it
    eight = same;            // self-assignment changes nothing
    EXPECT_EQ(eight.m_pDIB, before);
}

// Lowering biClrUsed moves nothing in the source: its rows still lie behind 256 entries, at 1064.
// The copy stores only 16 entries and puts the rows at 40 + 64 = 104, so palette and rows have to
// be copied separately. A straight copy of the block's bytes would leave old palette entries where
// the rows belong.
TEST(Image, AssignmentPacksAShortPalette) {
    CPictra src(nullptr, nullptr, 4, 2, 8);
    src.m_pBIH->biClrUsed = 16;
    src.fnPIC_SetPixel(1, 1, 3);
    CPictra dst;
    dst = src;
    EXPECT_EQ(dst.m_pBits, dst.m_pDIB + 104);
    EXPECT_EQ(BlockSize(dst), 40u + 64u + 8u);
    EXPECT_EQ(dst.fnPIC_GetPaletteSize(), 64);
    EXPECT_EQ(dst.fnPIC_GetPixel(1, 1), 3u);
}

// The name is split at its last dot, and a slash has no say: "dir.v2/file" splits inside the
// directory part. With no dot at all both halves come back empty, not just the extension.
TEST(Image, FileNameAndExtension) {
    struct Case {
        const char *name, *base, *ext;
    } cases[] = {
        {"a.b.RAW", "a.b", "RAW"}, {"noext", "", ""},        {"trailing.", "trailing", ""},
        {".hidden", "", "hidden"}, {"dir.v2/file", "dir", "v2/file"},
    };
    CPictra img;
    for (const Case &c : cases) {
        img.fnPIC_SetFileName(c.name);
        EXPECT_STREQ(img.fnPIC_GetFileName(), c.base) << c.name;
        EXPECT_STREQ(img.fnPIC_GetFileExt(), c.ext) << c.name;
    }
}

TEST(Image, SharedRoutines) {
    struct Case {
        double x;
        int rounded;
    } cases[] = {{2.51, 3}, {2.5, 2}, {2.49, 2}, {-2.4, -2}, {-2.5, -3}, {-2.6, -3}, {0.0, 0}};
    // An exact half goes down towards minus infinity, as in ceil(x - 0.5): 2.5 gives ceil(2.0) =
    // 2, and -2.5 gives ceil(-3.0) = -3.
    for (const Case &c : cases) EXPECT_EQ(pictra::RoundHalfDown(c.x), c.rounded) << c.x;
    EXPECT_EQ(static_cast<int>(pictra::IntPower(2, 0)), 1);
    EXPECT_EQ(static_cast<int>(pictra::IntPower(2, 8)), 256);
    EXPECT_EQ(static_cast<int>(pictra::IntPower(2, 24)), 16777216);
    EXPECT_EQ(static_cast<int>(pictra::IntPower(3, 5)), 243);
}

// ---- pixels ------------------------------------------------------------------

TEST(Pixels, OutsidePointsAndUnhandledDepth) {
    CPictra img(nullptr, nullptr, 4, 3, 8);
    // A deliberately wrong row length, the true one being 4, which shows whether a call has
    // recomputed it.
    img.m_nAlignedWidth = 77;
    // One point just past each edge of the 4 x 3 image: left, bottom, right and top.
    for (auto p : {std::pair<int, int>{-1, 0}, {0, 3}, {4, 0}, {0, -1}}) {
        EXPECT_EQ(img.fnPIC_GetPixel(p.first, p.second), 1u);
        EXPECT_EQ(img.fnPIC_SetPixel(p.first, p.second, 5), 1);
        RGBQUAD q{};
        EXPECT_EQ(img.fnPIC_GetRGBPixel(p.first, p.second, &q), 1);
        EXPECT_EQ(img.fnPIC_SetRGBPixel(p.first, p.second, q), 1);
        EXPECT_EQ(img.fnPIC_IsInside(p.first, p.second), 0);
    }
    EXPECT_EQ(img.m_nAlignedWidth, 77);  // failures leave the cache alone
    EXPECT_EQ(img.fnPIC_GetPixel(3, 2), 0u);
    EXPECT_EQ(img.m_nAlignedWidth, 4);  // every successful call refreshes it

    // Only the header field changes; the block keeps its 8-bit size and layout.
    img.m_pBIH->biBitCount = 16;  // as a 16-bit BMP would bring
    EXPECT_EQ(img.fnPIC_GetPixel(0, 0), 2u);
    // The bounds are tested before the depth, so an outside point gives 1 even where an inside one
    // gives 2.
    EXPECT_EQ(img.fnPIC_GetPixel(9, 0), 1u);
    EXPECT_EQ(img.fnPIC_SetPixel(0, 0, 1), 2);
    EXPECT_EQ(img.fnPIC_IsGray(), 1);
    EXPECT_EQ(img.fnPIC_Initialize(0), 1);
}

TEST(Pixels, OneBitLayout) {
    CPictra img(nullptr, nullptr, 10, 2, 1);
    ASSERT_EQ(img.fnPIC_SetPixel(9, 0, 5), 0);
    unsigned char *row = img.m_pBits + img.m_nAlignedWidth;  // picture row 0 = storage row 1
    // Bits fill a byte from the top, so pixel 9 is byte 9 / 8 = 1, bit 7 - 9 % 8 = 6, which is
    // 0x40. The value 5 comes out as a single set bit.
    EXPECT_EQ(row[1], 0x40);                                  // bit 6 of the second byte
    EXPECT_EQ(img.fnPIC_GetPixel(9, 0), 1u);
    img.fnPIC_SetPixel(8, 0, 1);
    img.fnPIC_SetPixel(9, 0, 0);
    // Clearing pixel 9 must leave its neighbour 8, bit 7 of the same byte, as it was.
    EXPECT_EQ(row[1], 0x80);
    img.fnPIC_SetPixel(0, 1, 1);
    EXPECT_EQ(img.m_pBits[0], 0x80);
}

// The even pixel takes the high half of a byte and the odd one the low half. Pixels 2 and 3 share
// byte 1; 0x1F is cut to its low four bits, so it can't spill into pixel 2 and the byte reads
// 0xAF.
TEST(Pixels, FourBitLayout) {
    CPictra img(nullptr, nullptr, 5, 1, 4);
    img.fnPIC_SetPixel(2, 0, 0xA);
    img.fnPIC_SetPixel(3, 0, 0x1F);
    EXPECT_EQ(img.m_pBits[1], 0xAF);
    EXPECT_EQ(img.fnPIC_GetPixel(3, 0), 15u);
    EXPECT_EQ(img.fnPIC_GetPixel(2, 0), 10u);
}

TEST(Pixels, TwentyFourBitLayout) {
    CPictra img(nullptr, nullptr, 2, 2, 24);
    // Two pixels are 6 bytes in a row of 8, so byte 6 is padding. A pixel write that stored four
    // bytes instead of three would wipe out this mark.
    img.m_pBits[img.m_nAlignedWidth + 6] = 0xEE;  // padding after the top row's last pixel
    // A 24-bit value reads 0xRRGGBB and is stored blue first. Its top byte, here 0xFF, is dropped.
    ASSERT_EQ(img.fnPIC_SetPixel(1, 0, 0xFF123456u), 0);
    const unsigned char *p = img.m_pBits + img.m_nAlignedWidth + 3;
    EXPECT_EQ(p[0], 0x56);
    EXPECT_EQ(p[1], 0x34);
    EXPECT_EQ(p[2], 0x12);
    EXPECT_EQ(p[3], 0xEE);
    EXPECT_EQ(img.fnPIC_GetPixel(1, 0), 0x123456u);
    // Filled with ones so that the zero found in rgbReserved must have been written by the call.
    RGBQUAD q{1, 1, 1, 1};
    img.fnPIC_GetRGBPixel(1, 0, &q);
    EXPECT_EQ(q.rgbBlue, 0x56);
    EXPECT_EQ(q.rgbRed, 0x12);
    EXPECT_EQ(q.rgbReserved, 0);
    EXPECT_EQ(img.fnPIC_SetRGBPixel(0, 1, RGBQUAD{1, 2, 3, 4}), 0);
    EXPECT_EQ(img.fnPIC_GetPixel(0, 1), 0x030201u);
}

// Picture row y lies at storage row height - 1 - y, so in four rows y = 0 maps to row 3 and y = 3
// to row 0.
TEST(Pixels, CornersMapToStorageRows) {
    CPictra img(nullptr, nullptr, 3, 4, 8);
    img.fnPIC_SetPixel(0, 0, 11);
    img.fnPIC_SetPixel(0, 3, 22);
    EXPECT_EQ(img.m_pBits[3 * img.m_nAlignedWidth], 11);
    EXPECT_EQ(img.m_pBits[0], 22);
}

TEST(Pixels, RgbOnPaletteImages) {
    CPictra img(nullptr, nullptr, 3, 3, 8);
    // Gives every pixel index 7, so that one palette entry stands for the whole picture.
    img.fnPIC_Initialize(7);
    img.m_pPalette[7].rgbReserved = 42;
    RGBQUAD q{};
    img.fnPIC_GetRGBPixel(1, 1, &q);
    EXPECT_EQ(q.rgbReserved, 42);  // all four bytes of the entry
    EXPECT_EQ(img.fnPIC_SetRGBPixel(2, 2, RGBQUAD{10, 20, 30, 0}), 0);
    EXPECT_EQ(img.m_pPalette[7].rgbRed, 30);  // the entry, so every pixel, is recoloured
    EXPECT_EQ(img.m_pPalette[6].rgbRed, 6);
    EXPECT_EQ(img.fnPIC_GetPixel(2, 2), 7u);

    CPictra four(nullptr, nullptr, 3, 3, 4), one(nullptr, nullptr, 3, 3, 1);
    // Recolouring through a pixel works at 8 and 24 bits; 4-bit and 1-bit images answer 2, though
    // reading a colour from them works.
    EXPECT_EQ(four.fnPIC_SetRGBPixel(0, 0, q), 2);
    EXPECT_EQ(one.fnPIC_SetRGBPixel(0, 0, q), 2);
    EXPECT_EQ(four.fnPIC_GetRGBPixel(0, 0, &q), 0);
}

TEST(Pixels, IndicesBeyondAShortPaletteStayInsideTheBlock) {
    CPictra img(nullptr, nullptr, 2, 1, 8);
    // The block still has room for 256 entries, but from here on only the first four count as the
    // palette. Index 200 stays a valid pixel value without a colour behind it: reading gives black
    // with code 0, writing is refused with code 3.
    img.m_pBIH->biClrUsed = 4;
    img.fnPIC_SetPixel(0, 0, 200);
    RGBQUAD q{9, 9, 9, 9};
    EXPECT_EQ(img.fnPIC_GetRGBPixel(0, 0, &q), 0);
    EXPECT_EQ(q.rgbBlue + q.rgbGreen + q.rgbRed + q.rgbReserved, 0);  // reads as black
    EXPECT_EQ(img.fnPIC_SetRGBPixel(0, 0, RGBQUAD{1, 2, 3, 4}), 3);
    EXPECT_EQ(img.m_pPalette[200].rgbBlue, 200);  // untouched
}

// The value is a pixel, not a grey level: 255 at 24 bits is pure blue. At lower depths the excess
// bits go, so 0x1FF becomes 255 at 8 bits and 255 becomes 15 at 4 bits.
TEST(Pixels, InitializeByDepth) {
    struct Case {
        int bits;
        unsigned value, expect;
    } cases[] = {{24, 255, 0x0000FF}, {8, 0x1FF, 255}, {4, 255, 15}, {1, 255, 1}, {1, 0, 0}};
    for (const Case &c : cases) {
        CPictra img = testutil::Random(7, 3, c.bits);
        ASSERT_EQ(img.fnPIC_Initialize(c.value), 0);
        for (unsigned v : testutil::Pixels(img)) EXPECT_EQ(v, c.expect) << c.bits;
    }
    // Padding bits of a shared last byte keep their value.
    CPictra one(nullptr, nullptr, 3, 2, 1);
    // Three pixels use the top three bits of the byte; 0x1F sets the five padding bits below them.
    // Filling with ones gives 0xE0 | 0x1F = 0xFF here, and 0xE0 in the next row at byte 4, whose
    // padding was zero.
    one.m_pBits[0] = 0x1F;
    one.fnPIC_Initialize(1);
    EXPECT_EQ(one.m_pBits[0], 0xFF);
    EXPECT_EQ(one.m_pBits[4], 0xE0);
}

// The entry count is 2 to the power of the depth, and the size is given in bytes. Both buffers
// have 256 entries; at 4 bits, entry 15 must have been copied back and entry 16 must be untouched.
TEST(Pixels, PaletteCopiesPaletteCountEntries) {
    struct Case {
        int bits, size;
    } cases[] = {{8, 1024}, {4, 64}, {1, 8}, {24, -1}};
    for (const Case &c : cases) {
        CPictra img(nullptr, nullptr, 2, 2, c.bits);
        EXPECT_EQ(img.fnPIC_GetPaletteSize(), c.size);
        std::vector<RGBQUAD> p(256, RGBQUAD{5, 6, 7, 8});
        EXPECT_EQ(img.fnPIC_SetPalette(p.data()), c.bits == 24 ? 1 : 0);
        std::vector<RGBQUAD> back(256, RGBQUAD{0, 0, 0, 0});
        EXPECT_EQ(img.fnPIC_GetPalette(back.data()), c.bits == 24 ? 1 : 0);
        if (c.size > 0) {
            EXPECT_EQ(back[static_cast<size_t>(c.size / 4 - 1)].rgbReserved, 8);
            if (c.size < 1024) {
                EXPECT_EQ(back[static_cast<size_t>(c.size / 4)].rgbReserved, 0);
            }
        }
    }
}

TEST(Pixels, GreyTest) {
    CPictra one(nullptr, nullptr, 2, 2, 1);
    one.m_pPalette[1] = RGBQUAD{0, 0, 255, 0};
    EXPECT_EQ(one.fnPIC_IsGray(), 1);  // two colours always count as grey

    CPictra eight;
    EXPECT_EQ(eight.fnPIC_IsGray(), 1);
    eight.m_pPalette[200] = RGBQUAD{0, 0, 255, 0};  // unused entry still counts
    EXPECT_EQ(eight.fnPIC_IsGray(), 0);
    eight.m_pBIH->biClrUsed = 16;  // only the first 16 entries are the palette
    EXPECT_EQ(eight.fnPIC_IsGray(), 1);

    CPictra colour = Make(5, 4, 24, [](int, int) { return 0x404040u; });
    EXPECT_EQ(colour.fnPIC_IsGray(), 1);
    // The odd pixel is the last of the last row and differs by one step of blue, so the test has
    // to compare exactly and look at every pixel before it answers yes.
    colour.fnPIC_SetPixel(4, 3, 0x404041u);
    EXPECT_EQ(colour.fnPIC_IsGray(), 0);
}

// Swapping hands every member over, blocks included, and copies no pixel.
TEST(Image, SwapImagesExchangesEverything) {
    CPictra a = testutil::Random(5, 3, 8, 1), b = testutil::Random(7, 2, 24, 2);
    a.m_strFileName = "a.bmp";
    b.m_strFileName = "b.bmp";
    const std::vector<unsigned char> bytesA = testutil::Dib(a), bytesB = testutil::Dib(b);
    unsigned char *const blockA = a.m_pDIB;
    PictraSwapImages(a, b);
    // The same address in the other object shows that the block changed owner rather than being
    // copied.
    EXPECT_EQ(b.m_pDIB, blockA);
    EXPECT_EQ(testutil::Dib(a), bytesB);
    EXPECT_EQ(testutil::Dib(b), bytesA);
    EXPECT_EQ(a.fnPIC_GetColorDepth(), 24);
    EXPECT_EQ(b.fnPIC_GetColorDepth(), 8);
    EXPECT_STREQ(static_cast<const char *>(a.m_strFileName), "b.bmp");
    // Point (6, 1) lies outside the 5-pixel width that a had before, so this read also depends on
    // the swapped size. The same seed builds the expected picture again.
    EXPECT_EQ(a.fnPIC_GetPixel(6, 1), testutil::Random(7, 2, 24, 2).fnPIC_GetPixel(6, 1));
}
