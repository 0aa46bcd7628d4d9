// The platform layer: memory blocks, strings, files, the list, drawing.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Platform, MovableBlocks) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 100u);
    unsigned char *p = static_cast<unsigned char *>(GlobalLock(h));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
    // A second lock of the same block, which is why two unlocks come before the free.
    EXPECT_EQ(GlobalLock(h), p);  // stable address
    EXPECT_EQ(GlobalHandle(p), h);
    GlobalUnlock(h);
    GlobalUnlock(h);
    // Null is the success value here; a failed free would return the handle.
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(GlobalLock(nullptr), nullptr);
    EXPECT_EQ(GlobalSize(nullptr), 0u);
    EXPECT_EQ(GlobalHandle(nullptr), nullptr);
    // 2 to the power 62 bytes is more than any machine can supply, so the request has to fail, and
    // it must do so by its return value.
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, size_t(1) << 62), nullptr);  // refused, not thrown
}

TEST(Platform, CString) {
    CString s("abc.def");
    EXPECT_EQ(s.GetLength(), 7);
    EXPECT_EQ(s.GetAt(3), '.');
    EXPECT_EQ(s[0], 'a');
    // An index past the end gives the terminator instead of an error.
    EXPECT_EQ(s.GetAt(99), '\0');
    EXPECT_STREQ(s.Left(3), "abc");
    // Counts outside the string are brought into range: -1 takes nothing and 50 takes all seven
    // characters. Mid does likewise for a start at the length, 7, or beyond it.
    EXPECT_STREQ(s.Left(-1), "");
    EXPECT_STREQ(s.Left(50), "abc.def");
    EXPECT_STREQ(s.Mid(4), "def");
    EXPECT_STREQ(s.Mid(7), "");
    EXPECT_STREQ(s.Mid(70), "");
    EXPECT_EQ(s.Compare("abc.def"), 0);
    EXPECT_NE(s.Compare("ABC.DEF"), 0);  // case matters
    EXPECT_TRUE(s == "abc.def");
    EXPECT_TRUE(s != CString("x"));
    CString e;
    EXPECT_TRUE(e.IsEmpty());
    e = s;
    EXPECT_TRUE(e == s);
    // The cast selects the constructor from a character pointer; null gives an empty string.
    EXPECT_STREQ(CString(static_cast<const char *>(nullptr)), "");
}

TEST(Platform, CFileReadWriteSeek) {
    // Declared before the file objects, so it is destroyed after they have closed.
    testutil::TempDir dir;
    std::string path = dir / "f.bin";
    {
        CFile f;
        ASSERT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
        // Eleven characters without the terminator, which is the length checked after reopening.
        f.Write("hello world", 11);
        EXPECT_STREQ(f.GetFileName(), "f.bin");
        EXPECT_STREQ(f.GetFilePath(), path.c_str());
    }  // the destructor closes
    CFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeRead));
    EXPECT_EQ(f.GetLength(), 11u);
    // Zero-filled, so the five bytes read first are followed by a terminator and can be compared
    // as a string.
    char buf[32] = {};
    EXPECT_EQ(f.Read(buf, 5), 5u);
    EXPECT_STREQ(buf, "hello");
    // Position 6 is the "w" after the space, which leaves 11 - 6 = 5 bytes for the next read
    // although 32 are asked for.
    EXPECT_EQ(f.Seek(6, CFile::begin), 6u);
    EXPECT_EQ(f.Read(buf, 32), 5u);  // fewer at the end
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(f.Read(buf, 32), 0u);
    // Writing to a file opened for reading is an error of the file object.
    EXPECT_THROW(f.Write("x", 1), CFileException);
    EXPECT_THROW(f.Seek(-100, CFile::begin), CFileException);
    f.Close();
    EXPECT_THROW(f.Read(buf, 1), CFileException);
    // Read again to look at the exception itself: the message must still name the file after it
    // was closed. If nothing were thrown, the check in the handler would be skipped, but the line
    // above already demands the throw.
    try {
        f.Read(buf, 1);
    } catch (const CFileException &e) {
        EXPECT_NE(std::string(e.what()).find("f.bin"), std::string::npos);
    }
}

TEST(Platform, CFileOpenFailuresReturnZero) {
    testutil::TempDir dir;
    // One object serves all the attempts, so a failed open must leave it closed and ready for
    // another.
    CFile f;
    EXPECT_FALSE(f.Open((dir / "missing").c_str(), CFile::modeRead));
    EXPECT_FALSE(f.Open((dir / "no/such/dir/x").c_str(), CFile::modeCreate | CFile::modeWrite));
    EXPECT_FALSE(f.Open(dir.path().c_str(), CFile::modeRead));  // a folder is not a file
    EXPECT_FALSE(f.Open("", CFile::modeRead));
    EXPECT_FALSE(f.IsOpen());
}

TEST(Platform, CFileCreateEmptiesExistingFile) {
    testutil::TempDir dir;
    std::string path = dir / "g";
    // Fifty old bytes against two new ones: if the file were only overwritten from the start, its
    // size would stay 50.
    testutil::WriteFile(path, std::vector<unsigned char>(50, 1));
    CFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    f.Write("ab", 2);
    // Closed before the file is read back, so that the test does not depend on unwritten data.
    f.Close();
    EXPECT_EQ(testutil::ReadFile(path).size(), 2u);
}

namespace {
struct Item : CObject {
    explicit Item(int v) : value(v) {}
    int value;
};
}  // namespace

TEST(Platform, CObListIsFirstInFirstOut) {
    // Built with 3 and given ten objects: the number is no limit on how many the list holds.
    CObList list(3);
    EXPECT_TRUE(list.IsEmpty());
    std::vector<Item> items;
    // The vector is filled before any address is taken. Growing it can move the items, which would
    // leave the list with dangling pointers if both were done in one loop.
    for (int i = 0; i < 10; ++i) items.emplace_back(i);
    for (auto &it : items) list.AddTail(&it);
    EXPECT_EQ(list.GetCount(), 10);
    EXPECT_EQ(static_cast<Item *>(list.GetHead())->value, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<Item *>(list.RemoveHead())->value, i);
    // Added behind the items 5 to 9 that still wait, so it has to come out after them.
    list.AddTail(&items[0]);  // nodes are reused
    for (int i = 5; i < 10; ++i) EXPECT_EQ(static_cast<Item *>(list.RemoveHead())->value, i);
    EXPECT_EQ(static_cast<Item *>(list.RemoveHead())->value, 0);
    EXPECT_EQ(list.GetCount(), 0);
    // The list frees only its nodes: the objects are the caller's.
    CObList *heap = new CObList(10);
    Item keep(7);
    heap->AddTail(&keep);
    // Deleted with an object still in it. That object lives on the stack, so a list that deleted
    // its contents would fail here.
    delete heap;
    EXPECT_EQ(keep.value, 7);
}

namespace {
// A DIB header for SetDIBitsToDevice.
struct DibInfo {
    // The colour table must follow the header directly: the struct is passed as a BITMAPINFO,
    // which has that layout.
    BITMAPINFOHEADER h{};
    RGBQUAD colours[256]{};
};

// used is the number of palette entries; 0 means the full table for an indexed depth.
DibInfo Info(int w, int h, int bits, int used = 0) {
    DibInfo d;
    d.h.biSize = 40;
    d.h.biWidth = w;
    // A positive height means that the rows are stored from the bottom up.
    d.h.biHeight = h;
    d.h.biPlanes = 1;
    d.h.biBitCount = static_cast<WORD>(bits);
    d.h.biClrUsed = static_cast<DWORD>(used);
    return d;
}
}  // namespace

TEST(Platform, DrawEveryBitCount) {
    // A 2 x 2 DIB per bit count; storage row 0 is the picture's bottom row.
    struct Case {
        int bits;
        std::vector<unsigned char> rows;     // two stored rows of 4 bytes
        COLORREF topLeft, topRight, bottomLeft;  // as 0x00BBGGRR
    } cases[] = {
        {1, {0x80, 0, 0, 0, 0x40, 0, 0, 0}, 0x00FF0000, 0x000000FF, 0x000000FF},
        {4, {0x12, 0, 0, 0, 0x21, 0, 0, 0}, 0x0000FF00, 0x000000FF, 0x000000FF},
        {8, {2, 1, 0, 0, 1, 2, 0, 0}, 0x000000FF, 0x0000FF00, 0x0000FF00},
        // 5-5-5: 0x7C00 red, 0x03E0 green, 0x001F blue
        {16, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F}, 0x00FF0000, 0x00FFFFFF, 0x000000FF},
        {24, {0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 0}, 0x00FF0000, 0x0000FF00, 0x000000FF},
    };
    // For 8 bits the stored rows are 2, 1 and then 1, 2. The second is the top row, so the top
    // left is entry 1, red, the top right entry 2, green, and the bottom left entry 2 again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        DibInfo d = Info(2, 2, c.bits, c.bits <= 8 ? 3 : 0);
        d.colours[0] = RGBQUAD{255, 0, 0, 0};  // blue
        d.colours[1] = RGBQUAD{0, 0, 255, 0};  // red
        d.colours[2] = RGBQUAD{0, 255, 0, 0};  // green
        std::vector<unsigned char> bits = c.rows;
        // Rows are padded to a multiple of 4 bytes. Two 24-bit pixels take six bytes and so need
        // eight, which the 4-byte rows of the table cannot hold.
        if (c.bits == 24) bits = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
        // The surface is larger than the picture, which is drawn at (1, 1), so a pixel outside it
        // can be checked.
        CDC dc(4, 4);
        int n = SetDIBitsToDevice(dc.GetSafeHdc(), 1, 1, 2, 2, 0, 0, 0, 2, bits.data(),
                                  reinterpret_cast<BITMAPINFO *>(&d), DIB_RGB_COLORS);
        EXPECT_EQ(n, 2);
        EXPECT_EQ(dc.GetPixel(0, 0), 0u);  // outside the drawing: still black
        if (c.bits == 24) {
            // top row = storage row 1: blue, blue; bottom row: red, red
            EXPECT_EQ(dc.GetPixel(1, 1), 0x00FF0000u);
            EXPECT_EQ(dc.GetPixel(2, 2), 0x000000FFu);
            // Row 2, column 1 of a surface 4 wide: the same red corner of the picture, whose red
            // lies in the high colour byte here and in the low one for GetPixel.
            EXPECT_EQ(dc.GetBits()[2 * 4 + 1], 0x00FF0000u);  // surface is 0x00RRGGBB
            continue;
        }
        EXPECT_EQ(dc.GetPixel(1, 1), c.topLeft);
        EXPECT_EQ(dc.GetPixel(2, 1), c.topRight);
        EXPECT_EQ(dc.GetPixel(1, 2), c.bottomLeft);
    }
}

TEST(Platform, DrawClipsAndReportsLines) {
    DibInfo d = Info(3, 3, 8, 1);
    d.colours[0] = RGBQUAD{255, 255, 255, 0};
    std::vector<unsigned char> bits(12, 0);
    CDC dc(2, 2);
    auto draw = [&](int x, int y) {
        return SetDIBitsToDevice(dc.GetSafeHdc(), x, y, 3, 3, 0, 0, 0, 3, bits.data(), reinterpret_cast<BITMAPINFO *>(&d), 0);
    };
#if defined(_WIN32)
    // GDI's count is of the lines handed to it, clipped or not.
    EXPECT_EQ(draw(-1, -1), 3);
    EXPECT_EQ(dc.GetPixel(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(draw(5, 0), 3);
#else
    EXPECT_EQ(draw(-1, -1), 2);  // two of the three rows land on the surface
    EXPECT_EQ(dc.GetPixel(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(draw(5, 0), 0);  // wholly outside
#endif
    EXPECT_EQ(dc.GetPixel(5, 0), CLR_INVALID);
    EXPECT_EQ(SetDIBitsToDevice(nullptr, 0, 0, 3, 3, 0, 0, 0, 3, bits.data(), reinterpret_cast<BITMAPINFO *>(&d), 0), 0);
    CDC none;
    EXPECT_EQ(none.GetSafeHdc(), nullptr);
    EXPECT_EQ(none.GetPixel(0, 0), CLR_INVALID);
    d.h.biCompression = 1;
    EXPECT_EQ(draw(0, 0), 0);  // compressed DIBs are not drawn
}
