// The words of every result code, in one table: the command's refusals, its
// help and manual page, and the area pages are all made or checked from it.
#include "image/Pictra.h"

#include <cstring>

namespace {

// Flags of an entry: memory that cannot be had gives the code too; a null
// pointer gives it too, or gives it alone.
constexpr int M = 1;  // memory
// Each flag is a separate bit, so a row can carry several: the one for fnPIC_SaveRAW has M | N,
// which is 3, and the constructor of Table tests each bit on its own. A new flag needs the next
// free bit, 8, to stay apart from these.
constexpr int N = 2;  // also a null pointer
// For rows whose text already speaks of the null pointer, such as "the colour record is null". It
// outranks N when the public record is made, so a row needs one of the two and gains nothing from
// both.
constexpr int O = 4;  // only a null pointer

// One refusal of one member. Rows are plain constants that point at string literals, so the table
// owns no memory and the texts last as long as the program. The initialisers below are positional:
// changing the order of these fields means changing each row with them.
struct Row {
    // The lookup compares this name in full and with case, so it must be spelled exactly as
    // callers pass it, prefix included. Members with several codes repeat the name in each of
    // their rows.
    const char *member;
    // Unique only together with the member: 1 means a point outside the image for fnPIC_GetPixel
    // and a file that cannot be opened for fnPIC_LoadBMP. Codes may be negative, as for
    // fnPIC_AverageRow, and no row uses 0, because success is answered by PictraResultText itself.
    int code;
    // A phrase without a capital or a full stop, so that it can be set inside a longer sentence.
    // It need not mention the causes that the flags add: code 1 of fnPIC_ChangeColorDepth speaks
    // only of the target, and its M says that a lack of memory gives the same code.
    const char *text;
    // A sum of M, N and O, or 0 when the text names the whole cause.
    int flags;
};

// Within a member, rows go in the order the member checks them.
const Row kRows[] = {
    // ---- pixels and the palette ------------------------------------------------
    {"fnPIC_GetPixel", 1, "the point lies outside the image", 0},
    {"fnPIC_GetPixel", 2, "the bit count is not handled (16 bits, or no block)", 0},
    {"fnPIC_SetPixel", 1, "the point lies outside the image", 0},
    {"fnPIC_SetPixel", 2, "the bit count is not handled (16 bits, or no block)", 0},
    {"fnPIC_GetRGBPixel", 1, "the point lies outside the image", 0},
    {"fnPIC_GetRGBPixel", 2, "the bit count is not handled (16 bits, or no block)", 0},
    {"fnPIC_GetRGBPixel", 3, "the colour record is null", O},
    {"fnPIC_SetRGBPixel", 1, "the point lies outside the image", 0},
    {"fnPIC_SetRGBPixel", 2, "the bit count is not 8 or 24", 0},
    {"fnPIC_SetRGBPixel", 3, "the pixel's index lies beyond the palette", 0},
    {"fnPIC_Initialize", 1, "the bit count is not 1, 4, 8 or 24", 0},
    {"fnPIC_GetPalette", 1, "the image has no palette", 0},
    {"fnPIC_GetPalette", 2, "the palette buffer is null", O},
    {"fnPIC_SetPalette", 1, "the image has no palette", 0},
    {"fnPIC_SetPalette", 2, "the palette buffer is null", O},
    {"fnPIC_Draw", 1, "nothing was drawn: the image has no pixels, there is no device context, or it lies wholly outside the surface", N},

    // ---- BMP files -------------------------------------------------------------------
    {"fnPIC_LoadBMP", 1, "the file cannot be opened for reading", 0},
    {"fnPIC_LoadBMP", 2, "not a BMP file (or shorter than its headers)", N},
    {"fnPIC_LoadBMP", 3, "the bit count is not 1, 4, 8, 16 or 24", 0},
    {"fnPIC_LoadBMP", 4, "the file is compressed", 0},
    {"fnPIC_LoadBMP", 5, "the file is too short for its palette or pixel rows, or its offsets are inconsistent", 0},
    {"fnPIC_LoadBMP", 6, "the header describes an image this library cannot take", M},
    {"fnPIC_LoadBMPFromBuffer", 2, "not a BMP file (or shorter than its headers)", N},
    {"fnPIC_LoadBMPFromBuffer", 3, "the bit count is not 1, 4, 8, 16 or 24", 0},
    {"fnPIC_LoadBMPFromBuffer", 4, "the file is compressed", 0},
    {"fnPIC_LoadBMPFromBuffer", 5, "the file is too short for its palette or pixel rows, or its offsets are inconsistent", 0},
    {"fnPIC_LoadBMPFromBuffer", 6, "the header describes an image this library cannot take", M},
    {"fnPIC_SaveBMP", 1, "the file cannot be created for writing, or the image has no block", N},

    // ---- RAW, PGM and palette files -----------------------------------------------------
    {"fnPIC_LoadRAWFromBuffer", 1, "its length is not one of the seven RAW sizes", N},
    {"fnPIC_LoadRAWFromBuffer", 3, "the image cannot be held", M},
    {"fnPIC_LoadRAW", 1, "the file cannot be opened for reading", 0},
    {"fnPIC_LoadRAW", 2, "the file's length is not one of the seven RAW sizes, nor width x height", N},
    {"fnPIC_LoadRAW", 3, "the size is not usable: width or height below 1, or the image too large", M},
    {"fnPIC_SaveRAW", 1, "the file cannot be created for writing, or the image has no pixels", M | N},
    {"fnPIC_LoadPGM", 1, "the file cannot be opened for reading", 0},
    {"fnPIC_LoadPGM", 2, "not a PGM file of variant P5", N},
    {"fnPIC_LoadPGM", 3, "the header is malformed or ends early", 0},
    {"fnPIC_LoadPGM", 4, "the maxval is 0 or above 255", 0},
    {"fnPIC_LoadPGM", 5, "the file is shorter than its pixel data", 0},
    {"fnPIC_LoadPGM", 6, "the image is too large, or its width or height is 0", M},
    {"fnPIC_LoadPGMFromBuffer", 1, "not a PGM file of variant P5", N},
    {"fnPIC_LoadPGMFromBuffer", 3, "the header is malformed or ends early", 0},
    {"fnPIC_LoadPGMFromBuffer", 4, "the maxval is 0 or above 255", 0},
    {"fnPIC_LoadPGMFromBuffer", 5, "the file is shorter than its pixel data", 0},
    {"fnPIC_LoadPGMFromBuffer", 6, "the image is too large, or its width or height is 0", M},
    {"fnPIC_SavePalette", 1, "the bit count is not 4 or 8", 0},
    {"fnPIC_SavePalette", 2, "the file cannot be created for writing", 0},
    {"fnPIC_LoadPalette", 1, "the bit count is not 4 or 8", 0},
    {"fnPIC_LoadPalette", 2, "the file cannot be opened for reading", 0},
    {"fnPIC_LoadPalette", 3, "not a JASC-PAL file of 16 or 256 entries, or it ends early", 0},

    // ---- colour and depth ------------------------------------------------------------------
    {"fnPIC_ChangeColorDepth", 1, "the target is not 0, 1, 2 or 3", M},
    {"fnPIC_ChangeColorDepth", 2, "the bit count is not 1, 4, 8 or 24", 0},
    {"fnPIC_ColorToGray", 1, "the bit count is not 4, 8 or 24", 0},
    {"fnPIC_ColorToGray", 2, "the mode is neither 0 nor 1", 0},
    {"fnPIC_Bitplane", 1, "the image is not grey", 0},
    {"fnPIC_Bitplane", 2, "the bit count is not 1, 4 or 8", 0},
    {"fnPIC_Bitplane", 3, "the plane lies outside the depth (0..7; only 0 for 1 bit; 0..3 for 4 bits)", 0},
    {"fnPIC_SplitRGB", 1, "the bit count is not 1, 4, 8 or 24", M},
    {"fnPIC_SplitRGB", 2, "a channel image is missing", O},
    {"fnPIC_SplitRGB", 3, "a channel image's size differs", 0},
    {"fnPIC_PseudoColor", 1, "the bit count is not 1, 4 or 8", 0},
    {"fnPIC_PseudoColor", 2, "the image is not grey", 0},

    // ---- histogram and point operations ------------------------------------------------------
    {"fnPIC_GetHistogram", 1, "the bit count is not 1, 4, 8 or 24", 0},
    {"fnPIC_GetHistogram", 2, "the histogram array is null", O},
    {"fnPIC_GetInfoHistogram", 1, "the bit count is not 1, 4, 8 or 24", 0},
    {"fnPIC_GetInfoHistogram", 2, "the record is null", O},
    {"fnPIC_AverageRow", -1, "the bit count is not 4, 8 or 24", 0},
    {"fnPIC_AverageRow", -2, "the row lies outside the image", 0},
    {"fnPIC_AverageRow", -3, "the colour record is null", O},
    {"fnPIC_AverageColumn", -1, "the bit count is not 4, 8 or 24", 0},
    {"fnPIC_AverageColumn", -2, "the column lies outside the image", 0},
    {"fnPIC_AverageColumn", -3, "the colour record is null", O},
    {"fnPIC_AveragePic", -1, "the bit count is not 4, 8 or 24", 0},
    {"fnPIC_AveragePic", -3, "the colour record is null", O},
    {"fnPIC_EqualizeHistogram", 1, "the bit count is not 1, 4, 8 or 24", 0},
    {"fnPIC_EqualizeHistogram", 2, "the image is not grey", 0},
    {"fnPIC_EqualizeHistogram", 3, "the rounding is not 0, 1 or 2", 0},
    {"fnPIC_GrayScaleLinealTransform", 1, "the image is not 8-bit with 256 levels", 0},
    {"fnPIC_GrayScaleLinealTransform", 2, "the input low end is above the input high end", 0},
    {"fnPIC_GrayScaleLinealTransform", 3, "the output low end is above the output high end", 0},
    {"fnPIC_GrayScaleLinealTransform", 4, "an end lies outside 0..256 (low ends at least 0, high ends at most 256)", 0},
    {"fnPIC_Contrast", 1, "the image is not 8-bit with 256 levels", 0},
    {"fnPIC_Contrast", 2, "the strength lies outside 0..1", 0},
    {"fnPIC_Contrast", 3, "the type is not 0..6", 0},
    {"fnPIC_Balance", 1, "an amount lies outside -100..100", 0},
    {"fnPIC_Balance", 2, "the bit count is not 4, 8 or 24", 0},
    {"fnPIC_Brightness", 1, "the amount lies outside -100..100", 0},
    {"fnPIC_Brightness", 2, "the bit count is not 4, 8 or 24", 0},
    {"fnPIC_Negative", 1, "the bit count is not 1, 4, 8 or 24", 0},
    {"fnPIC_AddNoise", 1, "the image is not 8-bit with 256 levels", 0},
    {"fnPIC_AddNoise", 2, "the range flag is not 0 or 1", 0},
    {"fnPIC_AddNoise", 3, "the kind is not 0 or 1", 0},
    {"fnPIC_AddNoise", 4, "the noise bounds are not -255 <= low < high <= 255", 0},
    {"fnPIC_AddNoise", 6, "the number of impulses is not 1..width x height", 0},
    {"fnPIC_AddNoise", 5, "the level range is not levelLow < levelHigh within the image's lowest and highest levels", 0},

    // ---- geometry ----------------------------------------------------------------------------------
    {"fnPIC_Rotation", 1, "an angle lies outside -360..360 or is not a number, or the result cannot be held", M},
    {"fnPIC_Rotation", 2, "the bit count is not 1, 4, 8 or 24", 0},
    {"fnPIC_Rotation", 3, "the mode is neither 0 nor 1", 0},
    {"fnPIC_Scaling", 1, "a factor is negative, zero, too small for one pixel, or so large that the result cannot be held", M},
    {"fnPIC_Scaling", 2, "the bit count is not 1, 4, 8 or 24", 0},
    {"fnPIC_Translation", 1, "a shift is larger than the width or height, or the enlarged canvas cannot be held", M},
    {"fnPIC_Translation", 2, "the bit count is not 1, 4, 8 or 24", 0},
    {"fnPIC_Translation", 3, "the mode is neither 0 nor 1", 0},
    {"fnPIC_Crop", 1, "the rectangle is not inside the image with x0 < x1 and y0 < y1", M},
    {"fnPIC_Crop", 2, "the bit count is not 1, 4, 8 or 24", 0},
    {"fnPIC_Flip", 1, "the code is neither 0 nor 1", 0},
    {"fnPIC_Flip", 2, "the bit count is not 1, 4, 8, 16 or 24", 0},
    {"fnPIC_Ellipse", 1, "the bit count is not 1, 4, 8 or 24", M},
    {"fnPIC_Mosaic", 1, "a block side is below 1 or above half the image's side", 0},
    {"fnPIC_Mosaic", 2, "the bit count is not 1, 4 or 8", 0},
    {"fnPIC_Hoover", 1, "the direction is neither 0 nor 1", 0},
    {"fnPIC_Hoover", 2, "the centre lies outside the image", 0},
    {"fnPIC_Hoover", 3, "the number of rounds is not positive", 0},
    {"fnPIC_SetOps", 1, "the operation is not 0 to 4", 0},
    {"fnPIC_SetOps", 2, "the image (or the second image, for operations 2 to 4) is not a 1-bit image", N},

    // ---- neighbourhood filters -------------------------------------------------------------------------
    {"fnPIC_Convolution", 1, "the image is not 8-bit with 256 levels", M},
    {"fnPIC_Convolution", 2, "the divisor is 0", 0},
    {"fnPIC_Convolution", 3, "the output mode is not 0 (stretch), 1 (clamp) or 2 (absolute value)", 0},
    {"fnPIC_Convolution", 4, "the kernel size is below 0 or the kernel is missing", N},
    {"fnPIC_Filters", 1, "the image is not 8-bit with 256 levels", M},
    {"fnPIC_Filters", 2, "the filter type is not 0..40", 0},
    {"fnPIC_Filters", 3, "the output mode is not 0 (stretch), 1 (clamp) or 2 (absolute value)", 0},
    {"fnPIC_Emboss", 2, "the bit count is not 4 or 8", M},
    {"fnPIC_Emboss", 1, "the offset is not 1, 3 or 5", 0},
    {"fnPIC_Morphological", 1, "the operation is not 0..6", M},
    {"fnPIC_Morphological", 2, "the bit count is not 1, 4 or 8", 0},
    {"fnPIC_Morphological", 3, "the palette is not grey", 0},
    {"fnPIC_Morphological", 4, "the origin lies outside the element, or the element has no cells", N},
    {"fnPIC_BinarySmoothing", 1, "the image is not 1-bit", M},

    // ---- two images ------------------------------------------------------------------------------------------
    {"fnPIC_Arithmetic", 1, "the operation is not 0..5", 0},
    {"fnPIC_Arithmetic", 2, "a bit count is not 1, 4, 8 or 24", N},
    {"fnPIC_Arithmetic", 3, "an image with a palette is not grey", 0},
    {"fnPIC_Arithmetic", 4, "the two bit counts differ", 0},
    {"fnPIC_Logic", 1, "the operation is not 0..5", 0},
    {"fnPIC_Logic", 2, "an image is not 1-bit", N},
    {"fnPIC_GetDifferentPixels", -1, "a bit count is not 1, 4, 8 or 24", N},

    // ---- frequency domain and segmentation --------------------------------------------------------------------
    {"fnPIC_FFT", 1, "width x height is not a power of two", M},
    {"fnPIC_FFT", 2, "the image is not 8-bit with 256 levels", 0},
    {"fnPIC_FFT", 3, "the preparation is not 0 or 1", 0},
    {"fnPIC_Threshold", 1, "the threshold is not below the level count (2 on a 1-bit image, 16 on a 4-bit one)", 0},
    {"fnPIC_Threshold", 2, "the image is not 8-bit with 256 levels", 0},
    {"fnPIC_AdaptiveLocalThreshold", 2, "the image is not 8-bit with 256 levels", M},
    {"fnPIC_AdaptiveLocalThreshold", 1, "the block size is below 1 or larger than the image", 0},
    {"fnPIC_AdaptiveLocalThreshold", 3, "the output mode is not 0..3", 0},
    {"fnPIC_AdaptiveLocalThreshold", 4, "the selector is not -3..255", 0},
    {"fnPIC_GrayLevelSlicing", 1, "the bit count is not 4 or 8", 0},
    {"fnPIC_GrayLevelSlicing", 2, "the image is not grey", 0},
    {"fnPIC_GrayLevelSlicing", 3, "the mode is not 0 or 1", 0},
    {"fnPIC_GrayLevelSlicing", 4, "the range is empty or outside the levels", 0},
    {"fnPIC_GrayLevelSlicing", 5, "a value lies outside the levels (inside or outside below 0, or not below the level count)", 0},
    {"fnPIC_RegionGrowing", 1, "the image is not 8-bit", M},
    {"fnPIC_RegionGrowing", 2, "the image is not grey", 0},
    {"fnPIC_RegionGrowing", 3, "the seed lies outside the image", 0},
    {"fnPIC_RegionGrowing", 4, "the distance mode is not 0 or 1", 0},
    {"fnPIC_RegionGrowing", 5, "the tolerance mode is not 0 or 1", 0},
};

// Counted by the compiler from the array itself, so a new row is included without a number to
// update. It must be a constant expression because it is also the bound of the array in Table, and
// it has to stand after kRows, whose size is known only once its initialiser is complete.
constexpr int kRowCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);

// The public records, made from the rows once; reading them never allocates.
struct Table {
    // Held inside the object and not behind a pointer, so the records live exactly as long as the
    // Table does, and the address handed out by PictraResultCodes stays good once the static
    // object exists.
    PictraResultCode records[kRowCount];
    // Turns the private flag bits into the form callers see. The memory bit becomes a yes or no,
    // and the two null pointer bits become one number: 2 when a null pointer is the only cause, 1
    // when it is one cause among others, 0 when it plays no part. M | N of fnPIC_SaveRAW thus
    // gives true and 1, while O of fnPIC_GetHistogram gives false and 2.
    Table() : records() {
        // Record i comes from row i, so the public list keeps the order of checks within a member.
        // That order is not always numeric: fnPIC_AddNoise lists 6 before 5, and fnPIC_Emboss
        // lists 2 before 1. Sorting the records by code would lose it.
        for (int i = 0; i < kRowCount; ++i)
            records[i] = PictraResultCode{kRows[i].member, kRows[i].code, kRows[i].text, (kRows[i].flags & M) != 0,
                                          (kRows[i].flags & O) ? 2 : (kRows[i].flags & N) ? 1 : 0};
    }
};
}  // namespace

// Hands out the whole table for reading. The caller gets a pointer to storage that belongs to the
// library and must not free it; each call returns the same address. The language makes sure that
// the static object is built once even when several threads make the first call together.
const PictraResultCode *PictraResultCodes(int *count) {
    // Made on first use, so callers during static initialisation find it whole.
    static const Table table;
    // A null count is accepted and simply not written. The list has no closing entry, so a caller
    // that walks it needs this number to know where to stop.
    if (count) *count = kRowCount;
    // The array turns into a pointer to its first record, valid for indexes 0 to kRowCount - 1.
    return table.records;
}

// Finds the words for one code of one member by walking kRows from the top, without building the
// public table. The result is a string literal that the caller must not free, or null when there
// is nothing to say. For fnPIC_LoadRAWFromBuffer, code 3 gives "the image cannot be held", code 0
// gives "done", and code 2 gives null, since that member has rows for 1 and 3 only.
const char *PictraResultText(const char *member, int code) {
    // strcmp needs two real strings, so a null name is answered before the loop.
    if (!member) return nullptr;
    // Remembers whether the name was met at all, which is what separates a success of a listed
    // member from a name the table does not hold.
    bool known = false;
    for (const Row &r : kRows) {
        // strcmp gives 0 for equal strings, so this skips the rows of other members. The search
        // does not stop when a member's rows end, so it does not depend on their standing
        // together.
        if (std::strcmp(r.member, member) != 0) continue;
        // The first row that fits both name and code wins, so a second row for the same pair would
        // never be reached from here, though it would still appear in the public list.
        if (r.code == code) return r.text;
        // Reached when the name fits but the code does not; a later row of the same member may
        // still match.
        known = true;
    }
    // Only names with at least one row get "done" for 0. A misspelt name gives null, and so does
    // fnPIC_IsGray, which has no rows because its 0 is an answer and not a success code. A listed
    // member with a code it has no row for gives null as well, so callers must be ready for null
    // before they print the result.
    return known && code == 0 ? "done" : nullptr;
}
