// Small platform layer: the Windows and framework facilities the library was
// written against. On Windows the types and calls are the system's own
// (<windows.h>: movable memory, bitmap structures, device contexts); on Linux
// they are rebuilt here from what the library needs of them. The framework
// classes (CString, CFile, CObList, CDC) are ours on both.
#ifndef PICTRA_PLATFORM_H
#define PICTRA_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// Exported from the DLL: dllexport while building it, dllimport when using
// it; nothing for the static library (PICTRA_STATIC) and off Windows.
#if defined(_WIN32) && !defined(PICTRA_STATIC)
#if defined(PICTRA_BUILDING_DLL)
#define PICTRA_API __declspec(dllexport)
#else
#define PICTRA_API __declspec(dllimport)
#endif
#else
#define PICTRA_API
#endif

#if defined(_WIN32)
// ---- Windows: the system's own -------------------------------------------------
// Only the headers of the types, memory and GDI: the window manager's
// (winuser.h, with macros such as LoadImage) stays out unless the
// application includes it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windef.h>
#include <winbase.h>
#include <wingdi.h>
#include <math.h>
#ifndef _COMPLEX_DEFINED
#define _COMPLEX_DEFINED
struct _complex {
    double x;
    double y;
};
#endif
#else
// ---- basic types ---------------------------------------------------------
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// Fixed at 32 bits because a plain long has 64 on 64-bit Linux, which would stretch the headers
// below past their on-disk sizes.
typedef int32_t LONG;
typedef int BOOL;
typedef unsigned int UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
// Red sits in the low byte: 0x00BBGGRR, so pure red is 0x000000FF, whereas a CDC surface holds it
// as 0x00FF0000.
typedef uint32_t COLORREF;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#pragma pack(push, 1)
// Blue comes first in memory, so on a little-endian host the four bytes read as one uint32_t give
// 0x00RRGGBB.
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

// Depends on the 1-byte packing: with natural alignment bfSize would move from offset 2 to 4 and
// the struct would grow to 16 bytes.
struct BITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    // With a positive height, rows are stored bottom-up: the row y from the top is storage row
    // biHeight - 1 - y.
    LONG biHeight;
    WORD biPlanes;
    // Also sets the row stride, which is padded to 4 bytes: 5 pixels at 24 bits take ((5 * 24 +
    // 31) / 32) * 4 = 16 bytes, not 15.
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    // Stands for a table of variable length. Compute sizes from the 40-byte header, since
    // sizeof(BITMAPINFO) already counts one entry: 256 colours need 40 + 1024 = 1064 bytes.
    RGBQUAD bmiColors[1];
};
#pragma pack(pop)

#define BI_RGB 0L
#define DIB_RGB_COLORS 0
#define CLR_INVALID 0xFFFFFFFFu

struct _complex {
    double x;
    double y;
};

// ---- movable memory --------------------------------------------------------
typedef struct PictraGlobalBlock *HGLOBAL;
// Zero, so it cannot be tested with &; a block is fixed when GMEM_MOVEABLE is absent.
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
void *GlobalLock(HGLOBAL h);
BOOL GlobalUnlock(HGLOBAL h);
HGLOBAL GlobalHandle(const void *address);
HGLOBAL GlobalFree(HGLOBAL h);
size_t GlobalSize(HGLOBAL h);

#endif  // _WIN32

static_assert(sizeof(RGBQUAD) == 4, "RGBQUAD is 4 bytes");
static_assert(sizeof(BITMAPFILEHEADER) == 14, "BITMAPFILEHEADER is 14 bytes");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
static_assert(sizeof(BITMAPINFO) == 44, "BITMAPINFO is 44 bytes");

// The structures above are read and written as raw bytes; the file formats
// are little-endian.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "Pictra assumes a little-endian host"
#endif

// ---- strings -----------------------------------------------------------------
class PICTRA_API CString {
public:
    CString() = default;
    // Null becomes the empty string, because constructing std::string from a null pointer is
    // undefined.
    CString(const char *text) : m_s(text ? text : "") {}
    CString(const std::string &text) : m_s(text) {}
    CString(const CString &) = default;
    CString &operator=(const CString &) = default;
    CString &operator=(const char *text) { m_s = text ? text : ""; return *this; }

    // Counts bytes, not characters: an accented letter in UTF-8 adds 2.
    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    // The pointer lasts only until the string changes or is destroyed, so don't keep one taken
    // from a temporary.
    operator const char *() const { return m_s.c_str(); }
    const char *c_str() const { return m_s.c_str(); }
    const std::string &str() const { return m_s; }
    // Out-of-range indices give '\0' rather than undefined behaviour.
    char GetAt(int i) const { return (i >= 0 && i < GetLength()) ? m_s[static_cast<size_t>(i)] : '\0'; }
    // Returns by value, so a character cannot be assigned through the index.
    char operator[](int i) const { return GetAt(i); }
    CString Left(int n) const;
    CString Mid(int n) const;
    int Compare(const char *text) const;

    CString &operator+=(const CString &o) { m_s += o.m_s; return *this; }
    friend CString operator+(const CString &a, const CString &b) { return CString(a.m_s + b.m_s); }
    friend bool operator==(const CString &a, const CString &b) { return a.m_s == b.m_s; }
    friend bool operator!=(const CString &a, const CString &b) { return a.m_s != b.m_s; }
    // The const char * overloads are needed: without them, s == "x" would be ambiguous between
    // converting the literal to CString and converting s to a pointer.
    friend bool operator==(const CString &a, const char *b) { return a.Compare(b) == 0; }
    friend bool operator!=(const CString &a, const char *b) { return a.Compare(b) != 0; }
    friend bool operator==(const char *a, const CString &b) { return b.Compare(a) == 0; }
    friend bool operator!=(const char *a, const CString &b) { return b.Compare(a) != 0; }

private:
    std::string m_s;
};

// ---- files -------------------------------------------------------------------
class CFileException : public std::runtime_error {
public:
    enum Cause { none = 0, generic, fileNotFound, accessDenied, badSeek, hardIO, endOfFile, diskFull };
    CFileException(Cause cause, const std::string &fileName, const std::string &what)
        : std::runtime_error(what), m_cause(cause), m_strFileName(fileName) {}
    Cause m_cause;
    std::string m_strFileName;
};

class PICTRA_API CFile {
public:
    // The access mode is a value in the low bits and modeRead is 0, so compare it rather than test
    // a bit; modeCreate is OR-ed in, as in modeWrite | modeCreate = 0x1001.
    enum OpenFlags : UINT { modeRead = 0x0000, modeWrite = 0x0001, modeReadWrite = 0x0002, modeCreate = 0x1000 };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

    CFile() = default;
    // A copy would share the descriptor number, and closing one object would leave the other with
    // a stale one.
    CFile(const CFile &) = delete;
    CFile &operator=(const CFile &) = delete;
    virtual ~CFile();

    // 0 on failure, never throws. The error record is ignored.
    BOOL Open(const char *name, UINT flags, void *error = nullptr);
    UINT Read(void *buffer, UINT count);
    void Write(const void *buffer, UINT count);
    ULONGLONG Seek(LONGLONG offset, UINT from);
    ULONGLONG SeekToBegin() { return Seek(0, begin); }
    ULONGLONG GetLength() const;
    ULONGLONG GetPosition() const;
    CString GetFileName() const;
    CString GetFilePath() const { return m_strPath; }
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int GetDescriptor() const { return m_fd; }

private:
    // Must leave by throwing; returning from a [[noreturn]] function is undefined.
    [[noreturn]] void Fail(CFileException::Cause cause, const char *what) const;
    // -1 means closed. 0 is a valid descriptor, hence the >= 0 test in IsOpen.
    int m_fd = -1;
    CString m_strPath;
};

// ---- object list -------------------------------------------------------------
class CObject {
public:
    virtual ~CObject() = default;
};

typedef struct PictraListNode *POSITION;

// First-in-first-out list of CObject pointers; frees its own nodes only.
class PICTRA_API CObList {
public:
    explicit CObList(int blockSize = 10);
    ~CObList();
    // Two lists sharing the same nodes would both free them.
    CObList(const CObList &) = delete;
    CObList &operator=(const CObList &) = delete;

    POSITION AddTail(CObject *object);
    POSITION AddHead(CObject *object);
    CObject *RemoveHead();
    // Gives a reference to the stored pointer, so assigning to it replaces the head object in
    // place; don't hold it past that node's removal.
    CObject *&GetHead();
    CObject *GetHead() const;
    int GetCount() const { return m_nCount; }
    int GetSize() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    void RemoveAll();

private:
    struct Block;
    PictraListNode *NewNode();
    void FreeNode(PictraListNode *node);
    PictraListNode *m_pHead = nullptr;
    PictraListNode *m_pTail = nullptr;
    PictraListNode *m_pFree = nullptr;
    Block *m_pBlocks = nullptr;
    int m_nCount = 0;
    // Has no default here, so the constructor must set it.
    int m_nBlockSize;
};

// ---- drawing -----------------------------------------------------------------
struct PictraDeviceContext;
#if !defined(_WIN32)
typedef PictraDeviceContext *HDC;
#endif

// A memory device context: a 32-bit surface, rows top-down, 0x00RRGGBB. On
// Windows it is a GDI memory DC with a DIB section selected; a CDC made from
// a device context of the caller's (a window's, a printer's) does not own it
// and knows no surface there (sizes 0, no bits; GetPixel asks GDI).
class PICTRA_API CDC {
public:
    CDC();
    CDC(int width, int height);
#if defined(_WIN32)
    explicit CDC(HDC caller);
#endif
    ~CDC();
    CDC(const CDC &) = delete;
    CDC &operator=(const CDC &) = delete;

    HDC GetSafeHdc() const;
    int GetWidth() const;
    int GetHeight() const;
    // Swaps red and blue relative to the surface: a stored 0x00112233 comes back as 0x00332211.
    COLORREF GetPixel(int x, int y) const;  // 0x00BBGGRR
    const uint32_t *GetBits() const;

private:
    PictraDeviceContext *m_hDC;
};

#if !defined(_WIN32)
int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT scanLines, const void *bits, const BITMAPINFO *info, UINT use);
#endif

#endif
