// Every member that takes a pointer, given null in each pointer argument:
// the documented code, and the image exactly as it was.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using testutil::Dib;

namespace {

// The image a case runs on: its bit count, 0 for an object without a block.
CPictra Fixture(int bits) {
    // Built with zero width, height and bit count, this image stands for the rows that expect the
    // code a member gives when there are no pixels to work on.
    if (bits == 0) return CPictra(nullptr, nullptr, 0, 0, 0);
    // The 9 by 7 size is relied on by the table: row 7 is the first row past the end (valid rows
    // are 0 to 6), and the channel images handed to SplitRGB are made to match it.
    return testutil::Random(9, 7, bits, static_cast<unsigned>(bits));
}

// One table row: a single call with a null pointer in it, the image it runs on and the code it
// must return.
struct Case {
    const char *name;
    int bits;
    // Takes the image by reference, so the test can compare that same object with its state before
    // the call.
    std::function<int(CPictra &)> call;
    // The same number means different things for different members, so it is read only together
    // with the call. A 0 appears only in rows wrapped by Void.
    int code;
};

// The loaders and savers are overloaded for a file object and for a file name, so a bare nullptr
// would be ambiguous. These typed constants pick the overload, and the expected codes can differ:
// LoadBMP gives 2 for the file object and 1 for the name.
CFile *const kNoFile = nullptr;
const char *const kNoName = nullptr;

// Members that return nothing: 0 stands for "returned".
template <class F>
std::function<int(CPictra &)> Void(F f) {
    // f is captured by copy because the wrapper is stored in the table and outlives the argument
    // given to Void.
    return [f](CPictra &img) {
        f(img);
        return 0;
    };
}

// When a call is wrong in two ways, the expected code also fixes which check comes first.
// AverageRow with a null result gives -3 for row 2, but -2 for row 7 of the 7-row image, and -1 on
// a 1-bit image.
const Case kCases[] = {
    // Pixels and the palette: the null check comes after the checks that
    // already had codes, which keep them.
    {"GetRGBPixel 8 bits", 8, [](CPictra &i) { return i.fnPIC_GetRGBPixel(1, 1, nullptr); }, 3},
    {"GetRGBPixel 24 bits", 24, [](CPictra &i) { return i.fnPIC_GetRGBPixel(1, 1, nullptr); }, 3},
    {"GetRGBPixel outside", 8, [](CPictra &i) { return i.fnPIC_GetRGBPixel(99, 1, nullptr); }, 1},
    {"GetRGBPixel no block", 0, [](CPictra &i) { return i.fnPIC_GetRGBPixel(0, 0, nullptr); }, 1},
    {"GetPalette", 4, [](CPictra &i) { return i.fnPIC_GetPalette(nullptr); }, 2},
    {"GetPalette 24 bits", 24, [](CPictra &i) { return i.fnPIC_GetPalette(nullptr); }, 1},
    {"SetPalette", 8, [](CPictra &i) { return i.fnPIC_SetPalette(nullptr); }, 2},
    {"SetPalette 24 bits", 24, [](CPictra &i) { return i.fnPIC_SetPalette(nullptr); }, 1},
    {"SetPalette no block", 0, [](CPictra &i) { return i.fnPIC_SetPalette(nullptr); }, 1},
    {"GetBitmap", 8, Void([](CPictra &i) { i.fnPIC_GetBitmap(nullptr); }), 0},
    {"SetBitmap", 8, Void([](CPictra &i) { i.fnPIC_SetBitmap(nullptr); }), 0},
    {"CopyFromHandle", 8, Void([](CPictra &i) { i.fnPIC_CopyFromHandle(nullptr); }), 0},
    {"Draw", 24, [](CPictra &i) { return i.fnPIC_Draw(nullptr, 0, 0); }, 1},

    // Histogram and means.
    {"GetHistogram", 8, [](CPictra &i) { return i.fnPIC_GetHistogram(nullptr, 0); }, 2},
    {"GetHistogram scaled", 24, [](CPictra &i) { return i.fnPIC_GetHistogram(nullptr, 100); }, 2},
    {"GetHistogram no block", 0, [](CPictra &i) { return i.fnPIC_GetHistogram(nullptr, 0); }, 1},
    {"GetInfoHistogram", 1, [](CPictra &i) { return i.fnPIC_GetInfoHistogram(nullptr); }, 2},
    {"GetInfoHistogram no block", 0, [](CPictra &i) { return i.fnPIC_GetInfoHistogram(nullptr); }, 1},
    {"AverageRow", 8, [](CPictra &i) { return i.fnPIC_AverageRow(2, nullptr); }, -3},
    {"AverageRow outside", 8, [](CPictra &i) { return i.fnPIC_AverageRow(7, nullptr); }, -2},
    {"AverageRow 1 bit", 1, [](CPictra &i) { return i.fnPIC_AverageRow(0, nullptr); }, -1},
    {"AverageColumn", 24, [](CPictra &i) { return i.fnPIC_AverageColumn(3, nullptr); }, -3},
    {"AverageColumn outside", 4, [](CPictra &i) { return i.fnPIC_AverageColumn(-1, nullptr); }, -2},
    {"AverageColumn no block", 0, [](CPictra &i) { return i.fnPIC_AverageColumn(0, nullptr); }, -1},
    {"AveragePic", 4, [](CPictra &i) { return i.fnPIC_AveragePic(nullptr); }, -3},
    {"AveragePic 1 bit", 1, [](CPictra &i) { return i.fnPIC_AveragePic(nullptr); }, -1},

    // Channels, second images, kernels and elements.
    {"SplitRGB red", 24,
     [](CPictra &i) {
         // The two other targets are valid and of the source's size, so the null pointer is the
         // only reason to refuse; a size mismatch would have its own code, 3.
         CPictra g(nullptr, nullptr, 9, 7, 8), b(nullptr, nullptr, 9, 7, 8);
         return i.fnPIC_SplitRGB(nullptr, &g, &b);
     },
     2},
    {"SplitRGB green", 24,
     [](CPictra &i) {
         CPictra r(nullptr, nullptr, 9, 7, 8), b(nullptr, nullptr, 9, 7, 8);
         return i.fnPIC_SplitRGB(&r, nullptr, &b);
     },
     2},
    {"SplitRGB blue", 8,
     [](CPictra &i) {
         // This row uses an 8-bit source, so the null code is also pinned for an image with a
         // palette.
         CPictra r(nullptr, nullptr, 9, 7, 8), g(nullptr, nullptr, 9, 7, 8);
         return i.fnPIC_SplitRGB(&r, &g, nullptr);
     },
     2},
    {"Arithmetic", 8, [](CPictra &i) { return i.fnPIC_Arithmetic(0, nullptr); }, 2},
    {"Logic", 1, [](CPictra &i) { return i.fnPIC_Logic(1, nullptr); }, 2},
    {"GetDifferentPixels", 24, [](CPictra &i) { return i.fnPIC_GetDifferentPixels(nullptr); }, -1},
    {"SetOps", 1, [](CPictra &i) { return i.fnPIC_SetOps(2, nullptr); }, 2},
    {"Convolution", 8, [](CPictra &i) { return i.fnPIC_Convolution(nullptr, 3, 1, 1); }, 4},
    {"Morphological", 8, [](CPictra &i) { return i.fnPIC_Morphological(0, nullptr, 3, 3, 1, 1); }, 4},
    {"Morphological binary", 1, [](CPictra &i) { return i.fnPIC_Morphological(1, nullptr, 2, 2, 0, 0); }, 4},

    // Files, file objects and buffers.
    {"LoadBMP file", 8, [](CPictra &i) { return i.fnPIC_LoadBMP(kNoFile); }, 2},
    {"LoadBMP name", 8, [](CPictra &i) { return i.fnPIC_LoadBMP(kNoName); }, 1},
    {"LoadBMPFromBuffer", 8, [](CPictra &i) { return i.fnPIC_LoadBMPFromBuffer(nullptr, 100); }, 2},
    {"SaveBMP file", 8, [](CPictra &i) { return i.fnPIC_SaveBMP(kNoFile); }, 1},
    {"SaveBMP name", 8, [](CPictra &i) { return i.fnPIC_SaveBMP(kNoName); }, 1},
    {"LoadRAWFromBuffer", 8, [](CPictra &i) { return i.fnPIC_LoadRAWFromBuffer(nullptr, 1024); }, 1},
    {"LoadRAW file", 8, [](CPictra &i) { return i.fnPIC_LoadRAW(kNoFile); }, 2},
    {"LoadRAW file sized", 8, [](CPictra &i) { return i.fnPIC_LoadRAW(kNoFile, 32, 32); }, 2},
    {"LoadRAW name", 8, [](CPictra &i) { return i.fnPIC_LoadRAW(kNoName); }, 1},
    {"LoadRAW name sized", 8, [](CPictra &i) { return i.fnPIC_LoadRAW(kNoName, 32, 32); }, 1},
    {"SaveRAW file", 8, [](CPictra &i) { return i.fnPIC_SaveRAW(kNoFile); }, 1},
    {"SaveRAW name", 8, [](CPictra &i) { return i.fnPIC_SaveRAW(kNoName); }, 1},
    {"LoadPGM file", 8, [](CPictra &i) { return i.fnPIC_LoadPGM(kNoFile); }, 2},
    {"LoadPGM name", 8, [](CPictra &i) { return i.fnPIC_LoadPGM(kNoName); }, 1},
    {"LoadPGMFromBuffer", 8, [](CPictra &i) { return i.fnPIC_LoadPGMFromBuffer(nullptr, 100); }, 1},
    {"LoadPalette name", 8, [](CPictra &i) { return i.fnPIC_LoadPalette(kNoName); }, 2},
    {"SavePalette name", 4, [](CPictra &i) { return i.fnPIC_SavePalette(kNoName); }, 2},
};

TEST(NullPointers, RefusedWithTheirCodeAndNothingChanges) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh image for each row keeps one call's effects from reaching the next.
        CPictra img = Fixture(c.bits);
        // The name has to be set before the snapshot is taken, so that a refused load or save that
        // changed it would show up as a difference.
        img.fnPIC_SetFileName("kept.bmp");
        const testutil::Snapshot before(img);  // the block, its pointers and every member, the aligned width too
        // A wrong code does not stop the loop: the state check below and the remaining rows still
        // run.
        EXPECT_EQ(c.call(img), c.code);
        EXPECT_TRUE(before.Same(img));
    }
}

// A second image given where one is needed is left alone as well.
TEST(NullPointers, SecondImagesAreLeftAlone) {
    CPictra img = Fixture(24);
    // Both targets match the 9 by 7 source, which leaves the null red pointer as the only fault.
    CPictra green(nullptr, nullptr, 9, 7, 8), blue = Fixture(8);
    // Copies of the bytes taken before the call, to compare with afterwards.
    const std::vector<unsigned char> g = Dib(green), b = Dib(blue);
    // Red is the null one here, so this catches a split that fills green or blue before it has
    // looked at all three pointers.
    EXPECT_EQ(img.fnPIC_SplitRGB(nullptr, &green, &blue), 2);
    EXPECT_EQ(Dib(green), g);
    EXPECT_EQ(Dib(blue), b);
}

}  // namespace
