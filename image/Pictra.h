// Pictra: one image held as a device-independent bitmap, and the operations
// on it. This is the one header applications include.
//
// Every member that returns an int result code returns 0 when it was carried
// out and 1, 2, 3 ... for the first check that failed; a refusal changes
// nothing. The library throws nothing of its own; errors of the file object
// (CFileException) pass through to the caller.
//
// Objects without a block. A constructor given a bit count other than 1, 4,
// 8 or 24, a size below 1 or too large for the 32-bit header fields, or one
// whose memory cannot be had, leaves the object without a block: every
// pointer null, the counts 0. Such an object can be destroyed and assigned
// to. Its accessors return 0 (sizes, depth) and leave caller buffers alone;
// every operation refuses it with its first failure code and changes
// nothing. An operation whose own memory cannot be had refuses as well and
// changes nothing; its area's page lists the code (see PictraOutOfMemory).
// A null pointer where a member needs a buffer, a record, a file or a second
// image is refused with a code, never followed.
#ifndef PICTRA_H
#define PICTRA_H

#include "PictraPlatform.h"

#define PICTRA_VERSION_MAJOR 1
#define PICTRA_VERSION_MINOR 0
#define PICTRA_VERSION_PATCH 0
#define PICTRA_VERSION_STRING "1.0.0"

// Random numbers of fnPIC_AddNoise and fnPIC_Hoover. By default each of
// those calls seeds the generator from the current time, as documented;
// PictraSetRandomSeed fixes the seed that every later call starts from, so
// that results repeat; PictraUseTimeSeed goes back to the default. The
// generator gives 0..32767 on every platform.
PICTRA_API void PictraSetRandomSeed(unsigned int seed);
PICTRA_API void PictraUseTimeSeed();

// Memory that cannot be had. A member refused for want of memory returns
// one of its usual codes (each area's page lists which) and changes
// nothing; PictraOutOfMemory tells such a refusal from the others: nonzero
// when an allocation of the library failed on the calling thread since the
// last PictraClearOutOfMemory (or since the thread began). Clear it, call,
// and look at it when the call was refused. Each thread has its own.
PICTRA_API void PictraClearOutOfMemory();
PICTRA_API int PictraOutOfMemory();

// Threads. By default every operation runs on the calling thread and the
// library starts no thread. PictraSetThreadCount(n) lets each large
// operation that splits by rows use n threads (0: every core the process
// may run on; below 0: 1, the default) for every later call, from any
// thread; the results are the same bytes as with one thread. Small pictures
// stay on the calling thread. PictraGetThreadCount gives the count the
// operations use now (the cores counted for 0). A library built without
// threads accepts the setting and uses one thread.
PICTRA_API void PictraSetThreadCount(int n);
PICTRA_API int PictraGetThreadCount();

// What each result code means. PictraResultText gives the words of a
// member's code ("fnPIC_Filters", 1: "the image is not 8-bit with 256
// levels"), "done" for 0, and null for a member or code it does not know;
// overloads share one name. The words name the check; where memory that
// cannot be had, or a null pointer, gives the same code, the record says so
// (ask PictraOutOfMemory which it was). PictraResultCodes gives the whole
// table and its length: members in turn, each one's codes in the order the
// member checks them. The strings are static.
struct PictraResultCode {
    const char *member;
    int code;
    const char *text;
    int memory;       // nonzero: a refusal for want of memory gives this code too
    int nullPointer;  // 1: a null pointer gives this code too; 2: only a null pointer gives it
};
PICTRA_API const char *PictraResultText(const char *member, int code);
PICTRA_API const PictraResultCode *PictraResultCodes(int *count);

// The one rule for the size of a picture's rows: the bytes of one stored
// row, padded to 4 bytes, in 64 bits so that hostile sizes cannot overflow
// (0 for a width or bit count below 1, saturated at the largest long long);
// and the most bytes the rows of one
// picture may take, which the header's fields and the library's int
// results must hold.
PICTRA_API long long PictraRowBytes(long long width, int bits);
PICTRA_API long long PictraMaxPixelBytes();

// Histogram equalisation of a picture seen in parts (bands of rows), in
// the steps fnPIC_EqualizeHistogram takes on a whole one. Adds to counts
// (256 entries) how often each value the equalisation maps occurs in img
// (the index, or red of a 24-bit picture): 0, or the member's code 1 (bit
// count) or 2 (not grey).
class CPictra;
PICTRA_API int PictraEqualizationCounts(CPictra &img, unsigned long long counts[256]);
// The table the counts of the whole picture give a picture of img's depth
// and levels: 0, or 3 (the rounding is not 0, 1 or 2).
PICTRA_API int PictraEqualizationTable(const CPictra &img, const unsigned long long counts[256], int rounding,
                                       unsigned char table[256]);
// Each value the equalisation maps becomes table[value]: palette images
// get new indices, 24-bit ones red = green = blue = table[red]. 0, or 1
// (bit count).
PICTRA_API int PictraMapLevels(CPictra &img, const unsigned char table[256]);

// What the first bytes of a file of the library's own formats (BMP, PGM of
// variant P5) say of its picture, read by the readers' own parsers before
// any memory is had.
struct PictraDescription {
    const char *format;     // "BMP", "PGM"; null when the head is of neither
    int width, height, bits;
    long long imageBytes;   // the image object's block: header, palette, rows
    long long fileBytes;    // the file up to the end of its last row (a PGM:
                            // the least, where blanks may end its header)
};
// 0 when the head (length bytes) describes a picture the format's reader
// takes, given a file that holds all of it; -1 when it is of no format of
// the library's; else the code that reader (fnPIC_LoadBMP, fnPIC_LoadPGM)
// refuses it with from its head (a head too short to be whole included).
PICTRA_API int PictraDescribe(const unsigned char *head, size_t length, PictraDescription *info);

class PICTRA_API CPictra {
public:
    struct Punteros {
        unsigned char *pDIB;
        BITMAPINFOHEADER *pBIH;
        BITMAPINFO *pBI;
        RGBQUAD *pPalette;
        unsigned char *pBits;
    };

    struct InformacionHistograma {
        int nMinLevel, nMinLevelCount;
        int nMinRed, nMinRedCount;
        int nMinGreen, nMinGreenCount;
        int nMinBlue, nMinBlueCount;
        int nMaxLevel, nMaxLevelCount;
        int nMaxRed, nMaxRedCount;
        int nMaxGreen, nMaxGreenCount;
        int nMaxBlue, nMaxBlueCount;
        int nModeLevel, nModeLevelCount;
        int nModeRed, nModeRedCount;
        int nModeGreen, nModeGreenCount;
        int nModeBlue, nModeBlueCount;
    };

    struct CualesRGB {
        int bAll;
        int bRed;
        int bGreen;
        int bBlue;
    };

    struct CualesSuavizadoBinario {
        int bFillGaps;
        int bRemoveSpurs;
        int bFillLowerLeftCorner;
        int bFillLowerRightCorner;
        int bFillUpperLeftCorner;
        int bFillUpperRightCorner;
    };

    // ---- construction, copy, accessors -------------------------------------
    CPictra();
    // Pixel rows in storage order (bottom-up, padded), palette, width, height,
    // bit count. Either buffer may be null.
    CPictra(const unsigned char *bits, const RGBQUAD *palette, int width, int height, int bitCount);
    CPictra(const CPictra &other);
    virtual ~CPictra();
    // Leaves this object entirely as it was when the new block cannot be had.
    CPictra &operator=(const CPictra &other);

    void fnPIC_GetBitmap(unsigned char *dst);
    void fnPIC_SetBitmap(const unsigned char *src);
    int fnPIC_GetRows();
    int fnPIC_GetColumns();
    int fnPIC_GetBitmapSize();
    int fnPIC_GetDIBSize();
    int fnPIC_GetLevels();
    int fnPIC_GetColorsUsed();
    BITMAPINFOHEADER fnPIC_GetBitmapInfoHeader();
    Punteros fnPIC_GetPointers();
    int fnPIC_GetColorDepth();
    void fnPIC_SetFileName(CString name);
    CString fnPIC_GetFileName();
    CString fnPIC_GetFileExt();

    // ---- pixels and palette --------------------------------------------------
    // A pixel index at or beyond a short palette (biClrUsed below 2^bits):
    // fnPIC_GetRGBPixel gives black (all four bytes 0) and returns 0;
    // fnPIC_SetRGBPixel changes nothing and returns 3.
    int fnPIC_IsInside(int x, int y);
    int fnPIC_Initialize(unsigned int value);
    unsigned int fnPIC_GetPixel(int x, int y);
    int fnPIC_SetPixel(int x, int y, unsigned int value);
    int fnPIC_SetRGBPixel(int x, int y, RGBQUAD colour);
    int fnPIC_GetRGBPixel(int x, int y, RGBQUAD *colour);
    int fnPIC_GetPalette(RGBQUAD *dst);
    int fnPIC_SetPalette(const RGBQUAD *src);
    int fnPIC_GetPaletteSize();
    int fnPIC_IsGray();

    // ---- memory handles and drawing -------------------------------------------
    // CopyToHandle: a packed DIB (40-byte header, palette, rows) in a new
    // handle that the caller frees; null without a block. CopyFromHandle
    // takes uncompressed 1-, 4-, 8-, 16-, 24- and 32-bit DIBs that lie within
    // the handle's GlobalSize (a 32-bit one is first rewritten as 24-bit in
    // the handle); any other handle leaves the image as it was. Draw: 0 when
    // drawn, 1 when nothing was.
    void *fnPIC_CopyToHandle();
    void fnPIC_CopyFromHandle(void *handle);
    int fnPIC_Draw(CDC *dc, int x, int y);

    // ---- files ----------------------------------------------------------------
    // BMP readers: 1 cannot open, 2 not a BMP (or shorter than its two
    // headers), 3 bit count not 1/4/8/16/24, 4 compressed, 5 the file is too
    // short for its palette or pixel rows or its offsets are inconsistent,
    // 6 a header this library cannot take (width below 1, height 0, sizes
    // beyond 32 bits, palette longer than the bit count allows, info header
    // shorter than 40 bytes). Top-down files are turned over; 108- and
    // 124-byte info headers are taken with the palette after them. The old
    // image stays until the new one has been read whole.
    int fnPIC_LoadBMP(CString fileName);
    int fnPIC_LoadBMP(CFile *file);
    int fnPIC_LoadBMPFromBuffer(unsigned char *buffer, int length);
    int fnPIC_SaveBMP(CString fileName);
    int fnPIC_SaveBMP(CFile *file);

    // RAW readers: 1 cannot open (buffer: length not one of the seven RAW
    // sizes), 2 the file's length does not fit (or fewer bytes arrive), 3 a
    // width or height below 1, too large, or no memory. RAW writers: 1 the
    // file cannot be created or the image has no pixels they take; they
    // never change the image. A refused read changes nothing, not even the
    // file name (the same holds for PGM).
    int fnPIC_LoadRAWFromBuffer(unsigned char *buffer, int length);
    int fnPIC_LoadRAW(CString fileName);
    int fnPIC_LoadRAW(CString fileName, int width, int height);
    int fnPIC_LoadRAW(CFile *file);
    int fnPIC_LoadRAW(CFile *file, int width, int height);
    int fnPIC_SaveRAW(CString fileName);
    int fnPIC_SaveRAW(CFile *file);

    // PGM readers: 1 cannot open (buffer: not P5), 2 not P5, 3 header
    // malformed or cut short, 4 maxval not 1..255, 5 fewer pixel bytes than
    // the header says, 6 width or height 0, too large, or no memory. The
    // buffer reader never reads past its length.
    int fnPIC_LoadPGM(CString fileName);
    int fnPIC_LoadPGM(CFile *file);
    int fnPIC_LoadPGMFromBuffer(unsigned char *buffer, int length);

    // JASC-PAL files: 1 bit count not 4 or 8, 2 cannot open, 3 (load) not a
    // 16- or 256-entry JASC-PAL file, or it ends early; the palette is then
    // unchanged.
    int fnPIC_SavePalette(CString fileName);
    int fnPIC_LoadPalette(CString fileName);

    // ---- colour and depth ------------------------------------------------------
    int fnPIC_ChangeColorDepth(int target);
    int fnPIC_ColorToGray(int mode);
    int fnPIC_Bitplane(int plane);
    int fnPIC_SplitRGB(CPictra *red, CPictra *green, CPictra *blue);
    int fnPIC_PseudoColor();

    // ---- histogram and point operations -----------------------------------------
    int fnPIC_GetHistogram(int *histogram, int height);
    int fnPIC_GetInfoHistogram(InformacionHistograma *info);
    int fnPIC_AverageRow(int row, RGBQUAD *colour);
    int fnPIC_AverageColumn(int column, RGBQUAD *colour);
    int fnPIC_AveragePic(RGBQUAD *colour);
    int fnPIC_EqualizeHistogram(int rounding);
    int fnPIC_GrayScaleLinealTransform(int inLow, int inHigh, int outLow, int outHigh, CualesRGB which);
    int fnPIC_Contrast(int type, float strength);
    int fnPIC_Balance(int red, int green, int blue);
    int fnPIC_Brightness(int amount);
    int fnPIC_Negative();
    int fnPIC_Negative(CualesRGB which);
    int fnPIC_AddNoise(int rangeFlag, int kind, int noiseLow, int noiseHigh, int levelLow, int levelHigh,
                       int impulses);

    // ---- geometry ------------------------------------------------------------------
    int fnPIC_Rotation(int sizeMode, double angle);
    int fnPIC_Rotation(int sizeMode, double angleVertical, double angleHorizontal, double anglePlane);
    int fnPIC_Scaling(double factorX, double factorY);
    int fnPIC_Translation(int sizeMode, int dx, int dy);
    int fnPIC_Crop(int x0, int y0, int x1, int y1);
    int fnPIC_Flip(int code);
    int fnPIC_Ellipse();
    int fnPIC_Mosaic(int blockHeight, int blockWidth);
    int fnPIC_Hoover(int direction, int cx, int cy, int rounds);

    // ---- neighbourhood filters ---------------------------------------------------------
    int fnPIC_Convolution(int *kernel, int size, int divisor, int mode);
    int fnPIC_Filters(int type, int mode);
    int fnPIC_Emboss(int offset);
    int fnPIC_Morphological(int operation, unsigned char *element, int width, int height, int originX,
                            int originY);
    int fnPIC_BinarySmoothing(CualesSuavizadoBinario which);

    // ---- two images ------------------------------------------------------------------------
    int fnPIC_Arithmetic(int operation, CPictra *other);
    int fnPIC_Logic(int operation, CPictra *other);
    int fnPIC_GetDifferentPixels(CPictra *other);
    int fnPIC_SetOps(int operation, CPictra *other);

    // ---- frequency domain ----------------------------------------------------------------------
    int fnPIC_FFT(int preparation);

    // ---- segmentation ----------------------------------------------------------------------------
    int fnPIC_Threshold(unsigned char threshold, unsigned char below, unsigned char atOrAbove);
    int fnPIC_AdaptiveLocalThreshold(int blockHeight, int blockWidth, int selector, int outputMode);
    int fnPIC_GrayLevelSlicing(int mode, int low, int high, int inside, int outside);
    int fnPIC_RegionGrowing(int x, int y, int distanceMode, int toleranceMode, unsigned char tolerance,
                            unsigned char fill);

    // ---- data --------------------------------------------------------------------------------------
    unsigned char *m_pDIB;
    BITMAPINFOHEADER *m_pBIH;
    BITMAPINFO *m_pBI;
    RGBQUAD *m_pPalette;
    unsigned char *m_pBits;
    int m_nAlignedWidth;
    int m_nLevels;
    CString m_strFileName;

protected:
    int fnPIC_GetAnchoBitmapAlineado();
    int fnPIC_GetAnchoBitmapAlineado(int width, int bitCount);
    int fnPIC_GetSizeBitmapAlineado();
    int fnPIC_GetSizeBitmapAlineado(int width, int height, int bitCount);
    int fnPIC_TransfPixel(float x, float y, float &mappedX, float &mappedY);
    void fnPIC_Fourier(_complex *const data, int m);
};

// Exchanges everything two images hold (block, header pointers, aligned
// width, level count, file name) without copying a pixel: the way to hand a
// freshly made image over to another object.
PICTRA_API void PictraSwapImages(CPictra &a, CPictra &b) noexcept;

#endif
