// The Windows build with the system's own facilities: the library's handles
// on the clipboard and back, drawing through GDI into a device context of
// the caller's, and file names beyond ASCII under the narrow interface.
#include "TestUtil.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<unsigned char> HandleBytes(HGLOBAL h) {
    const unsigned char *p = static_cast<const unsigned char *>(GlobalLock(h));
    std::vector<unsigned char> v(p, p + (p ? GlobalSize(h) : 0));
    GlobalUnlock(h);
    return v;
}

// Opens the clipboard, retrying while another program holds it.
bool OpenClipboardSoon() {
    for (int i = 0; i < 100; ++i) {
        if (OpenClipboard(nullptr)) return true;
        Sleep(20);
    }
    return false;
}

}  // namespace

// A handle of fnPIC_CopyToHandle is a packed DIB in GlobalAlloc's memory,
// which the clipboard takes as CF_DIB (and owns from then on); the one
// GetClipboardData gives back holds the same bytes and makes the same image.
TEST(Windows, ClipboardTakesTheHandleAsADib) {
    for (int bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(bits);
        CPictra img = testutil::Random(13, 7, bits, 3);
        const std::vector<unsigned char> dib = testutil::Dib(img);
        HGLOBAL h = static_cast<HGLOBAL>(img.fnPIC_CopyToHandle());
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GlobalHandle(GlobalLock(h)), h);  // a real movable block
        GlobalUnlock(h);
        ASSERT_TRUE(OpenClipboardSoon());
        ASSERT_TRUE(EmptyClipboard());
        ASSERT_NE(SetClipboardData(CF_DIB, h), nullptr);
        ASSERT_TRUE(CloseClipboard());

        ASSERT_TRUE(OpenClipboardSoon());
        ASSERT_TRUE(IsClipboardFormatAvailable(CF_DIB));
        HGLOBAL back = static_cast<HGLOBAL>(GetClipboardData(CF_DIB));
        ASSERT_NE(back, nullptr);
        const std::vector<unsigned char> bytes = HandleBytes(back);
        CPictra read;
        read.fnPIC_CopyFromHandle(back);
        CloseClipboard();
        ASSERT_GE(bytes.size(), dib.size());  // the system may round a block up
        EXPECT_TRUE(std::equal(dib.begin(), dib.end(), bytes.begin()));
        EXPECT_EQ(testutil::Dib(read), dib);
    }
}

// fnPIC_Draw on a device context of the caller's: a memory DC with a 32-bit
// top-down DIB section selected, read back pixel by pixel.
TEST(Windows, DrawsThroughGdiIntoTheCallersDeviceContext) {
    const int W = 23, H = 17, X = 4, Y = 3;
    for (int bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(bits);
        CPictra img = testutil::Random(11, 9, bits, 5);
        HDC mem = CreateCompatibleDC(nullptr);
        ASSERT_NE(mem, nullptr);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = W;
        info.bmiHeader.biHeight = -H;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void *bits32 = nullptr;
        HBITMAP section = CreateDIBSection(mem, &info, DIB_RGB_COLORS, &bits32, nullptr, 0);
        ASSERT_NE(section, nullptr);
        HGDIOBJ old = SelectObject(mem, section);
        std::memset(bits32, 0x5A, size_t(W) * H * 4);  // not black: untouched pixels show
        {
            CDC dc(mem);
            EXPECT_EQ(dc.GetSafeHdc(), mem);
            ASSERT_EQ(img.fnPIC_Draw(&dc, X, Y), 0);
            EXPECT_EQ(img.fnPIC_Draw(&dc, W, 0), 1);  // wholly outside
        }
        GdiFlush();
        const uint32_t *px = static_cast<const uint32_t *>(bits32);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint32_t want = 0x5A5A5A5Au;
                if (img.fnPIC_IsInside(x - X, y - Y)) {
                    RGBQUAD q{};
                    img.fnPIC_GetRGBPixel(x - X, y - Y, &q);
                    want = (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
                }
                ASSERT_EQ(px[y * W + x] & 0xFFFFFFu, want & 0xFFFFFFu) << x << "," << y;
            }
        SelectObject(mem, old);
        DeleteObject(section);
        DeleteDC(mem);
    }
}

// Narrow names are in the ANSI code page, as the system's narrow calls take
// them: a name that page spells is read and written; one it cannot spell
// arrives with '?' (what the system makes of it), which no file name holds,
// and is refused with the library's code, creating nothing.
TEST(Windows, FileNamesBeyondAscii) {
    testutil::TempDir dir;
    CPictra img = testutil::Random(5, 4, 8, 2);
    const wchar_t wide[] = L"caf\u00e9-\u00c5ngstr\u00f6m.bmp";
    char narrow[64];
    BOOL lost = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, narrow, sizeof narrow, nullptr, &lost);
    if (n > 0 && !lost) {
        const std::string path = dir / narrow;
        ASSERT_EQ(img.fnPIC_SaveBMP(CString(path.c_str())), 0);
        // The file has the name, as a wide-name program sees it.
        std::wstring widePath(dir.path().begin(), dir.path().end());
        widePath += L"/";
        widePath += wide;
        EXPECT_NE(GetFileAttributesW(widePath.c_str()), INVALID_FILE_ATTRIBUTES);
        CPictra back;
        ASSERT_EQ(back.fnPIC_LoadBMP(CString(path.c_str())), 0);
        EXPECT_EQ(testutil::Dib(back), testutil::Dib(img));
    }
    // Han characters through a single-byte code page: what the system hands
    // a narrow program for them.
    char unspelled[64];
    const wchar_t han[] = L"\u65e5\u672c.bmp";
    WideCharToMultiByte(GetACP() == CP_UTF8 ? 1252 : CP_ACP, 0, han, -1, unspelled, sizeof unspelled, nullptr, nullptr);
    if (GetACP() != CP_UTF8) {
        const std::string path = dir / unspelled;
        EXPECT_NE(img.fnPIC_SaveBMP(CString(path.c_str())), 0);
        CPictra none;
        EXPECT_NE(none.fnPIC_LoadBMP(CString(path.c_str())), 0);
        WIN32_FIND_DATAA found;
        const std::string pattern = dir / "*";
        HANDLE f = FindFirstFileA(pattern.c_str(), &found);
        int entries = 0;
        if (f != INVALID_HANDLE_VALUE) {
            do {
                if (std::strcmp(found.cFileName, ".") && std::strcmp(found.cFileName, "..")) ++entries;
            } while (FindNextFileA(f, &found));
            FindClose(f);
        }
        EXPECT_EQ(entries, n > 0 && !lost ? 1 : 0);  // nothing made under the refused name
    }
}
