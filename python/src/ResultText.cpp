// The one place the binding turns a member's result code into words. When
// the library answers this itself, only ResultText below changes.
#include "ResultText.h"

#include <map>
#include <vector>

namespace pictra_py {
namespace {

using Words = std::vector<std::string>;  // index 0 is code 1

const std::string kDepth1_4_8_24 = "the bit count is not 1, 4, 8 or 24";
const std::string kDepth4_8_24 = "the bit count is not 4, 8 or 24";
const std::string kNot8Bit = "the image is not 8-bit (level count not 256)";
const std::string kNot8Bits = "the image is not 8-bit with 256 levels";
const std::string kBadMode = "the output mode is not 0 (stretch), 1 (clamp) or 2 (absolute value)";
const std::string kOutside = "the point lies outside the image";
const std::string kUnhandled = "the bit count is not handled";
const std::string kCannotCreate = "the file cannot be created for writing";

const Words kBmpLoad = {"the file cannot be opened for reading", "not a BMP file (or shorter than its headers)",
                        "the bit count is not 1, 4, 8, 16 or 24", "the file is compressed",
                        "the file is too short for its palette or pixel rows, or its offsets are inconsistent",
                        "the header describes an image this library cannot take"};
const Words kRawLoad = {"the file cannot be opened for reading (buffer: its length is not one of the seven RAW sizes)",
                        "the file's length is not one of the seven RAW sizes, nor width x height",
                        "the size is not usable: width or height below 1, or the image too large"};
const Words kPgmLoad = {"the file cannot be opened for reading (buffer: not a PGM file of variant P5)",
                        "not a PGM file of variant P5", "the header is malformed or ends early",
                        "the maximum value is not 1 to 255 (16-bit samples are not read)",
                        "the file is shorter than its pixel data", "the image is too large, or its width or height is 0"};

const std::map<std::string, Words> &Table() {
    static const std::map<std::string, Words> t = {
        {"fnPIC_GetPixel", {kOutside, kUnhandled}},
        {"fnPIC_SetPixel", {kOutside, kUnhandled}},
        {"fnPIC_GetRGBPixel", {kOutside, kUnhandled}},
        {"fnPIC_SetRGBPixel", {kOutside, "the bit count is not 8 or 24", "the pixel's index lies beyond the palette"}},
        {"fnPIC_Initialize", {kDepth1_4_8_24}},
        {"fnPIC_GetPalette", {"the image has no palette"}},
        {"fnPIC_SetPalette", {"the image has no palette"}},
        {"fnPIC_Draw", {"nothing was drawn"}},
        {"fnPIC_LoadBMP", kBmpLoad},
        {"fnPIC_LoadBMPFromBuffer", kBmpLoad},
        {"fnPIC_SaveBMP", {kCannotCreate}},
        {"fnPIC_LoadRAW", kRawLoad},
        {"fnPIC_LoadRAWFromBuffer", kRawLoad},
        {"fnPIC_SaveRAW", {"the file cannot be created for writing, or the image has no pixels"}},
        {"fnPIC_LoadPGM", kPgmLoad},
        {"fnPIC_LoadPGMFromBuffer", kPgmLoad},
        {"fnPIC_SavePalette", {"the bit count is not 4 or 8", kCannotCreate}},
        {"fnPIC_LoadPalette",
         {"the bit count is not 4 or 8", "the file cannot be opened for reading",
          "not a JASC-PAL file of 16 or 256 entries, or it ends early"}},
        {"fnPIC_ChangeColorDepth", {"the target is not 0, 1, 2 or 3", kDepth1_4_8_24}},
        {"fnPIC_ColorToGray", {kDepth4_8_24, "the mode is neither 0 nor 1"}},
        {"fnPIC_Bitplane",
         {"the image is not grey", "the bit count is not 1, 4 or 8",
          "the plane lies outside the depth (0..7; only 0 for 1 bit; 0..3 for 4 bits)"}},
        {"fnPIC_SplitRGB", {kDepth1_4_8_24, "a channel image is missing", "a channel image's size differs"}},
        {"fnPIC_PseudoColor", {"the bit count is not 1, 4 or 8", "the image is not grey"}},
        {"fnPIC_GetHistogram", {kDepth1_4_8_24}},
        {"fnPIC_GetInfoHistogram", {kDepth1_4_8_24}},
        {"fnPIC_EqualizeHistogram", {kDepth1_4_8_24, "the image is not grey", "the rounding is not 0, 1 or 2"}},
        {"fnPIC_GrayScaleLinealTransform",
         {kNot8Bit, "the input low end is above the input high end", "the output low end is above the output high end",
          "an end lies outside 0..256 (low ends at least 0, high ends at most 256)"}},
        {"fnPIC_Contrast", {kNot8Bit, "the strength lies outside 0..1", "the type is not 0..6"}},
        {"fnPIC_Balance", {"an amount lies outside -100..100", kDepth4_8_24}},
        {"fnPIC_Brightness", {"the amount lies outside -100..100", kDepth4_8_24}},
        {"fnPIC_Negative", {kDepth1_4_8_24}},
        {"fnPIC_AddNoise",
         {kNot8Bit, "the range flag is not 0 or 1", "the kind is not 0 or 1",
          "the noise bounds are not -255 <= low < high <= 255",
          "the level range is not level_low < level_high within the image's lowest and highest levels",
          "the number of impulses is not 1..width x height"}},
        {"fnPIC_Rotation",
         {"an angle lies outside -360..360 (or the enlarged canvas would be too large)", kDepth1_4_8_24,
          "the mode is neither 0 nor 1"}},
        {"fnPIC_Scaling",
         {"a factor is negative, zero, too small for one pixel, or so large that the result cannot be held",
          kDepth1_4_8_24}},
        {"fnPIC_Translation",
         {"a shift is larger than the width or height (or the enlarged canvas would be too large)", kDepth1_4_8_24,
          "the mode is neither 0 nor 1"}},
        {"fnPIC_Crop", {"the rectangle is not inside the image with x0 < x1 and y0 < y1", kDepth1_4_8_24}},
        {"fnPIC_Flip", {"the code is neither 0 nor 1", "the bit count is not 1, 4, 8, 16 or 24"}},
        {"fnPIC_Ellipse", {kDepth1_4_8_24}},
        {"fnPIC_Mosaic", {"a block side is below 1 or above half the image's side", "the bit count is not 1, 4 or 8"}},
        {"fnPIC_Hoover",
         {"the direction is neither 0 nor 1", "the centre lies outside the image", "the rounds are not positive"}},
        {"fnPIC_Convolution",
         {kNot8Bits, "the divisor is 0", kBadMode, "the kernel size is below 0 or the kernel is missing"}},
        {"fnPIC_Filters", {kNot8Bits, "the filter type is not 0..40", kBadMode}},
        {"fnPIC_Emboss", {"the offset is not 1, 3 or 5", "the bit count is not 4 or 8 (or memory for the work ran out)"}},
        {"fnPIC_Morphological",
         {"the operation is not 0..6 (or memory for the work copies ran short)", "the bit count is not 1, 4 or 8",
          "the palette is not grey", "ORIGIN-X is not below the element's width, or ORIGIN-Y not below its height"}},
        {"fnPIC_BinarySmoothing", {"the image is not 1-bit"}},
        {"fnPIC_Arithmetic",
         {"the operation is not 0..5", "a bit count is not 1, 4, 8 or 24", "an image with a palette is not grey",
          "the two bit counts differ"}},
        {"fnPIC_Logic", {"the operation is not 0..5", "an image is not 1-bit"}},
        {"fnPIC_SetOps", {"the code is not 0 to 4", "the image (or the other for codes 2 to 4) is not a 1-bit image"}},
        {"fnPIC_FFT",
         {"width x height is not a power of two", "the image is not 8-bit", "the preparation is not 0 or 1"}},
        {"fnPIC_Threshold", {"the threshold is not below the level count", "the image is not 8-bit"}},
        {"fnPIC_AdaptiveLocalThreshold",
         {"the block size is below 1 or larger than the image", "the image is not 8-bit", "the output mode is not 0..3",
          "the selector is not -3..255"}},
        {"fnPIC_GrayLevelSlicing",
         {"the bit count is not 4 or 8", "the image is not grey", "the mode is not 0 or 1",
          "the range is empty or outside the levels", "a value lies outside the levels"}},
        {"fnPIC_RegionGrowing",
         {"the image is not 8-bit", "the image is not grey", "the seed lies outside the image",
          "the distance mode is not 0 or 1", "the tolerance mode is not 0 or 1"}},
    };
    return t;
}

// Members that answer negative values instead of codes 1, 2, 3 ...
const std::map<std::string, Words> &NegativeTable() {
    static const std::map<std::string, Words> t = {
        {"fnPIC_AverageRow", {kDepth4_8_24, "the row lies outside the image"}},
        {"fnPIC_AverageColumn", {kDepth4_8_24, "the column lies outside the image"}},
        {"fnPIC_AveragePic", {kDepth4_8_24}},
        {"fnPIC_GetDifferentPixels", {"a bit count is not 1, 4, 8 or 24"}},
    };
    return t;
}

}  // namespace

std::string ResultText(const char *member, int code) {
    const auto &table = code < 0 ? NegativeTable() : Table();
    const auto it = table.find(member);
    const int index = code < 0 ? -code - 1 : code - 1;
    if (it == table.end() || index < 0 || static_cast<size_t>(index) >= it->second.size()) return "refused";
    return it->second[static_cast<size_t>(index)];
}

}  // namespace pictra_py
