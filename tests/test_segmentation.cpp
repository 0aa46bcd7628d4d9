// Thresholds, grey-level slicing and region growing.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <random>

using testutil::Make;
using testutil::Pixels;

namespace {

// The whole block: header, palette, rows.
std::vector<unsigned char> Block(CPictra &img) {
    // The bytes are copied, so a block taken before a call can be compared after it. Comparing
    // blocks also catches a changed palette entry or padding byte, which a comparison of pixel
    // values would pass over.
    return std::vector<unsigned char>(img.m_pDIB, img.m_pDIB + img.fnPIC_GetDIBSize());
}

// The list is read row by row from the top: in an image 3 wide, pixel (1, 2) is item 2 * 3 + 1 =
// 7. It must hold at least width * height values, because the index is not checked.
CPictra Grey8(int width, int height, const std::vector<unsigned> &topDown) {
    return Make(width, height, 8, [&](int x, int y) { return topDown[static_cast<size_t>(y * width + x)]; });
}

// An 8-bit grey image with values 0..levels-1 drawn at random.
CPictra RandomLevels(int width, int height, unsigned levels, unsigned seed) {
    // A fixed seed gives the same sequence of numbers on each run, so a failing case can be
    // repeated. levels must not be 0, as it is the divisor.
    std::mt19937 rng(seed);
    return Make(width, height, 8, [&](int, int) { return static_cast<unsigned>(rng() % levels); });
}

// An 8-bit image that must count as colour: entry 3 has three different components, and all pixels
// use that entry. The refusal tests for slicing and region growing expect code 2 for it.
CPictra Colour8(int width, int height) {
    std::vector<RGBQUAD> p(256, RGBQUAD{0, 0, 0, 0});
    p[3] = RGBQUAD{1, 2, 3, 0};
    return Make(width, height, 8, [](int, int) { return 3u; }, p.data());
}

// The adaptive threshold pixel by pixel: each pixel's block by index, the
// remainders joined to the last block row and column.
std::vector<unsigned> AdaptiveByPixel(CPictra &img, int a, int b, int selector, int mode) {
    // Works in two passes, since a pixel's threshold needs the sum or extremes of its whole block
    // first. The image is only read, so a test can call this and then run the real method on the
    // same object.
    const int w = img.fnPIC_GetColumns(), h = img.fnPIC_GetRows();
    const int rows = h / a, cols = w / b;
    // The integer division leaves fewer blocks than pixels need at the edges, and min() folds the
    // rest into the last one. With 10 x 7 pixels and 3 x 3 blocks there are 2 block rows and 3
    // block columns; pixel (9, 6) gives row 2 and column 3, held to 1 and 2, so block 1 * 3 + 2 =
    // 5.
    auto blockOf = [&](int x, int y) { return std::min(y / a, rows - 1) * cols + std::min(x / b, cols - 1); };
    // Blocks are counted one by one because those that take in a remainder are larger: in the 10 x
    // 7 example the last block has 4 * 4 = 16 pixels and the first has 9.
    std::vector<long long> sum(rows * cols), count(rows * cols);
    // The minimum starts at the highest level and the maximum at the lowest, so the first pixel of
    // a block replaces both.
    std::vector<int> lo(rows * cols, 255), hi(rows * cols, 0);
    int imgLo = 255, imgHi = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = static_cast<int>(img.fnPIC_GetPixel(x, y)), k = blockOf(x, y);
            sum[k] += v, ++count[k], lo[k] = std::min(lo[k], v), hi[k] = std::max(hi[k], v);
            imgLo = std::min(imgLo, v), imgHi = std::max(imgHi, v);
        }
    std::vector<unsigned> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = static_cast<int>(img.fnPIC_GetPixel(x, y)), k = blockOf(x, y);
            // Selector -1 takes the block's mean, -2 its maximum, -3 the image's maximum, and
            // another value is the threshold itself. The mean drops its fraction: levels 10 and 11
            // give 10, so both pixels sit at or above it.
            int t = selector == -1 ? int(sum[k] / count[k]) : selector == -2 ? hi[k] : selector == -3 ? imgHi : selector;
            // mode indexes both arrays, pairing the value below the threshold with the one at or
            // above it: 0 gives the block's minimum and maximum, 1 gives 0 and the block's
            // maximum, 2 the image's minimum and maximum, 3 gives 0 and 255.
            int below[] = {lo[k], 0, imgLo, 0}, above[] = {hi[k], hi[k], imgHi, 255};
            out.push_back(static_cast<unsigned>(v < t ? below[mode] : above[mode]));
        }
    return out;
}

// Region growing as plainly as it can be said: a queue of waves, each pixel
// painted when it is taken.
std::vector<unsigned> GrowByPixel(CPictra &img, int x, int y, int distanceMode, int t, unsigned fill) {
    // Takes the image by reference but works on a copy of its pixels and returns that copy, so the
    // caller's image stays as the input for the method under test.
    const int w = img.fnPIC_GetColumns(), h = img.fnPIC_GetRows();
    std::vector<unsigned> px = Pixels(img);
    std::vector<char> marked(px.size(), 0);
    // The seed's level is read before painting starts, and candidates are compared with it rather
    // than with the neighbour they were reached from, so tolerance does not add up along a path.
    const int seed = static_cast<int>(px[static_cast<size_t>(y * w + x)]);
    std::deque<std::pair<int, int>> current{{x, y}}, next;
    // A pixel is marked when it is queued, not when it is painted, so two neighbours in the same
    // wave cannot queue it twice.
    marked[static_cast<size_t>(y * w + x)] = 1;
    // Wave 1 looks at the neighbours of the seed. The number matters beyond counting, because it
    // limits how far from the seed a pixel may lie when it is taken.
    for (int wave = 1; !current.empty(); ++wave) {
        while (!current.empty()) {
            auto [cx, cy] = current.front();
            current.pop_front();
            px[static_cast<size_t>(cy * w + cx)] = fill;
            // The 3 x 3 window includes the centre itself, which is already marked and so is
            // skipped along with pixels outside the image.
            for (int ny = cy - 1; ny <= cy + 1; ++ny)
                for (int nx = cx - 1; nx <= cx + 1; ++nx) {
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h || marked[static_cast<size_t>(ny * w + nx)]) continue;
                    int dx = std::abs(nx - x), dy = std::abs(ny - y);
                    // Mode 0 adds the column and row distances, mode 1 takes the larger. The
                    // seed's diagonal neighbour is therefore 2 away in mode 0 and 1 away in mode
                    // 1.
                    int d = distanceMode == 0 ? dx + dy : std::max(dx, dy);
                    // A pixel refused here is left unmarked, so one that is too far for this wave
                    // can still be taken in a later one. The level read is the original one, since
                    // painted pixels are marked and were skipped above.
                    if (d > wave || std::abs(static_cast<int>(px[static_cast<size_t>(ny * w + nx)]) - seed) > t) continue;
                    marked[static_cast<size_t>(ny * w + nx)] = 1;
                    next.push_back({nx, ny});
                }
        }
        // current has just been emptied, so the swap also leaves next empty for the following
        // wave.
        std::swap(current, next);
    }
    return px;
}

}  // namespace

// ---- fixed threshold --------------------------------------------------------

TEST(Threshold, SplitsAtTheThreshold) {
    CPictra img = Grey8(5, 1, {0, 127, 128, 200, 255});
    // A level equal to the threshold goes to the upper side: 127 becomes 0 and 128 becomes 255.
    ASSERT_EQ(img.fnPIC_Threshold(128, 0, 255), 0);
    EXPECT_EQ(Pixels(img), (std::vector<unsigned>{0, 0, 255, 255, 255}));

    // Any two output values, and padding bytes stay as they were.
    CPictra pad = Grey8(5, 2, {0, 127, 128, 200, 255, 9, 10, 11, 12, 13});
    // A row of five 8-bit pixels is filled up to 8 bytes, so bytes 5 to 7 of each row hold no
    // pixel. The first and the last of them get a value that neither output uses.
    for (int r = 0; r < 2; ++r) pad.m_pBits[r * 8 + 5] = pad.m_pBits[r * 8 + 7] = 7;
    // The value for the lower side is the larger one here, so the two outputs need not be in
    // order. Level 10 is below 11 and becomes 200, while 11 becomes 3.
    ASSERT_EQ(pad.fnPIC_Threshold(11, 200, 3), 0);
    EXPECT_EQ(Pixels(pad), (std::vector<unsigned>{200, 3, 3, 3, 3, 200, 200, 3, 3, 3}));
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(pad.m_pBits[r * 8 + 5], 7);
        EXPECT_EQ(pad.m_pBits[r * 8 + 7], 7);
    }

    CPictra zero = Grey8(2, 1, {0, 255});
    ASSERT_EQ(zero.fnPIC_Threshold(0, 1, 2), 0);  // nothing is below 0
    EXPECT_EQ(Pixels(zero), (std::vector<unsigned>{2, 2}));
}

// The threshold is checked against the image's levels before the depth is checked. A 4-bit image
// has levels 0 to 15, so 16 gives code 1, while 8 passes that check and gives code 2 for the
// depth. Each refusal must leave the whole block as it was.
TEST(Threshold, ResultCodesInOrder) {
    struct Case {
        int bits;
        unsigned char t;
        int code;
    } cases[] = {{4, 20, 1}, {4, 16, 1}, {4, 8, 2}, {1, 2, 1}, {1, 1, 2}, {24, 255, 2}, {24, 0, 2}};
    for (const Case &c : cases) {
        CPictra img = testutil::Random(4, 3, c.bits, 2);
        auto before = Block(img);
        EXPECT_EQ(img.fnPIC_Threshold(c.t, 0, 1), c.code) << "bits " << c.bits << " t " << int(c.t);
        EXPECT_EQ(Block(img), before);
    }
    // An image of no columns and no rows is refused with code 1 even for threshold 0, although its
    // depth is 8.
    CPictra none(nullptr, nullptr, 0, 0, 8);
    EXPECT_EQ(none.fnPIC_Threshold(0, 0, 1), 1);
}

// ---- adaptive threshold -----------------------------------------------------

TEST(AdaptiveThreshold, RemaindersJoinTheLastBlocks) {
    // Values grow to the right and downwards, so each block's largest value
    // is its bottom-right pixel; selector 0 puts every pixel at or above the
    // threshold, and mode 0 gives it its block's largest value.
    std::vector<unsigned> v;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 10; ++x) v.push_back(static_cast<unsigned>(10 * y + x));
    CPictra img = Grey8(10, 7, v);
    ASSERT_EQ(img.fnPIC_AdaptiveLocalThreshold(3, 3, 0, 0), 0);
    std::vector<unsigned> want;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 10; ++x) {
            const int lastRow = y < 3 ? 2 : 6;                       // block rows 3 and 4 high
            const int lastColumn = x < 3 ? 2 : x < 6 ? 5 : 9;        // block columns 3, 3 and 4 wide
            // Each value tells its position, so a wrong block shows in the number. Pixel (4, 1)
            // lies in the block of rows 0 to 2 and columns 3 to 5, whose largest value is 10 * 2 +
            // 5 = 25.
            want.push_back(static_cast<unsigned>(10 * lastRow + lastColumn));
        }
    EXPECT_EQ(Pixels(img), want);
}

// The cases include blocks of one pixel, blocks as large as the image, remainders in both
// directions, and fixed as well as computed thresholds. In the last group one block row holds
// 2100, 1251 and 2503 blocks.
TEST(AdaptiveThreshold, MatchesThePerPixelRule) {
    struct Case {
        int w, h, a, b, selector, mode;
    } cases[] = {
        {10, 7, 3, 3, -1, 0}, {10, 7, 7, 10, -1, 3}, {10, 7, 1, 1, -2, 1}, {10, 7, 2, 5, -2, 0},
        {13, 9, 4, 3, -3, 2}, {13, 9, 3, 4, -3, 0},  {13, 9, 9, 1, 100, 1}, {6, 5, 5, 6, 255, 2},
        {37, 23, 5, 8, -1, 1}, {37, 23, 23, 37, 0, 3},
        // Block rows of more blocks than are held at once: done in runs.
        {2100, 3, 1, 1, -1, 0}, {2503, 4, 3, 2, -2, 2}, {2503, 4, 4, 1, -3, 1},
    };
    for (const Case &c : cases) {
        // The random seed comes from the case's own numbers, so a case keeps its image when others
        // are added or moved: the first one uses 10 * 31 + 3 * 7 + 0 = 331.
        CPictra img = RandomLevels(c.w, c.h, 256, static_cast<unsigned>(c.w * 31 + c.a * 7 + c.mode));
        // Keep the image's extremes away from 0 and 255 so that mode 2 shows.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) img.fnPIC_SetPixel(x, y, 20 + img.fnPIC_GetPixel(x, y) * 200 / 255);
        // The expected pixels must be worked out before the call, which overwrites the image. The
        // rescaling above turns level 0 into 20 and level 255 into 220, so mode 2 cannot give the
        // same result as mode 3.
        auto want = AdaptiveByPixel(img, c.a, c.b, c.selector, c.mode);
        ASSERT_EQ(img.fnPIC_AdaptiveLocalThreshold(c.a, c.b, c.selector, c.mode), 0);
        EXPECT_EQ(Pixels(img), want) << c.w << "x" << c.h << " blocks " << c.a << "x" << c.b << " selector "
                                     << c.selector << " mode " << c.mode;
    }
}

TEST(AdaptiveThreshold, WholeImageMeanIsAGlobalThreshold) {
    CPictra img = Grey8(4, 2, {10, 20, 30, 40, 50, 60, 70, 80});  // mean 45
    // The block's height comes first and its width second, so 2 and 4 cover this image with one
    // block. Level 40 is below the mean and becomes 0; 50 becomes 255.
    ASSERT_EQ(img.fnPIC_AdaptiveLocalThreshold(2, 4, -1, 3), 0);
    EXPECT_EQ(Pixels(img), (std::vector<unsigned>{0, 0, 0, 0, 255, 255, 255, 255}));
}

// In a block of one level, the mean and the maximum both equal that level. No pixel is below its
// threshold, so the dark block turns white just like the bright one.
TEST(AdaptiveThreshold, FlatBlocksSitAtTheirThreshold) {
    for (int selector : {-1, -2}) {
        CPictra img = Grey8(4, 1, {9, 9, 200, 200});
        ASSERT_EQ(img.fnPIC_AdaptiveLocalThreshold(1, 2, selector, 3), 0);
        EXPECT_EQ(Pixels(img), (std::vector<unsigned>{255, 255, 255, 255})) << selector;
    }
}

TEST(AdaptiveThreshold, ImageMaximumWithBlockExtremes) {
    // Only the image's largest level reaches its block's largest value.
    CPictra img = Grey8(4, 1, {5, 90, 60, 70});
    // The threshold is 90 for both blocks. In the first, 5 takes the block minimum 5 and 90 the
    // maximum 90; in the second, 60 and 70 are both below 90 and take the minimum 60.
    ASSERT_EQ(img.fnPIC_AdaptiveLocalThreshold(1, 2, -3, 0), 0);
    EXPECT_EQ(Pixels(img), (std::vector<unsigned>{5, 90, 60, 60}));
}

// The checks run in the order depth (2), block size (1), mode (3), selector (4), so the codes
// themselves do not rise in order. Rows with several bad arguments fix which check comes first.
TEST(AdaptiveThreshold, ResultCodesInOrder) {
    struct Case {
        int bits, a, b, selector, mode, code;
    } cases[] = {
        {24, 0, 0, -9, 9, 2}, {4, 1, 1, 0, 0, 2},  {8, 0, 1, -9, 9, 1},  {8, 6, 1, 0, 0, 1},  {8, 1, 0, 0, 0, 1},
        {8, 1, 9, 0, 0, 1},   {8, 1, 1, -9, 4, 3}, {8, 1, 1, 0, -1, 3}, {8, 1, 1, -4, 0, 4}, {8, 1, 1, 256, 0, 4},
    };
    for (const Case &c : cases) {
        // The image is 8 wide and 5 high, so a block height of 6 and a block width of 9 are each
        // just one too large.
        CPictra img = testutil::Random(8, 5, c.bits, 4);
        auto before = Block(img);
        EXPECT_EQ(img.fnPIC_AdaptiveLocalThreshold(c.a, c.b, c.selector, c.mode), c.code)
            << "bits " << c.bits << " " << c.a << "x" << c.b << " selector " << c.selector << " mode " << c.mode;
        EXPECT_EQ(Block(img), before);
    }
    CPictra none(nullptr, nullptr, 0, 0, 8);
    EXPECT_EQ(none.fnPIC_AdaptiveLocalThreshold(1, 1, 0, 0), 2);
}

// ---- grey-level slicing -------------------------------------------------------

TEST(GrayLevelSlicing, MarksTheRange) {
    const std::vector<unsigned> v = {99, 100, 125, 150, 151, 0, 255};
    CPictra keep = Grey8(7, 1, v);
    ASSERT_EQ(keep.fnPIC_GrayLevelSlicing(1, 100, 150, 255, 0), 0);
    EXPECT_EQ(Pixels(keep), (std::vector<unsigned>{99, 255, 255, 255, 151, 0, 255}));
    CPictra clear = Grey8(7, 1, v);
    ASSERT_EQ(clear.fnPIC_GrayLevelSlicing(0, 100, 150, 255, 0), 0);
    EXPECT_EQ(Pixels(clear), (std::vector<unsigned>{0, 255, 255, 255, 0, 0, 0}));
}

TEST(GrayLevelSlicing, FourBitImages) {
    auto ramp = testutil::GreyRamp(4);
    // The levels run from 0 to 14 from the top left, so a pixel's level equals its index in the
    // top-down list, which the loop below relies on.
    CPictra img = Make(5, 3, 4, [](int x, int y) { return static_cast<unsigned>(x + 5 * y); }, ramp.data());
    // A 4-bit image has 16 levels, so 16 is one too high both as the end of the range (code 4) and
    // as an output value (code 5). These two calls must not change the image, since the third one
    // uses it.
    EXPECT_EQ(img.fnPIC_GrayLevelSlicing(0, 3, 16, 15, 0), 4);
    EXPECT_EQ(img.fnPIC_GrayLevelSlicing(0, 3, 15, 16, 0), 5);
    ASSERT_EQ(img.fnPIC_GrayLevelSlicing(0, 3, 6, 15, 1), 0);
    std::vector<unsigned> want;
    for (unsigned i = 0; i < 15; ++i) want.push_back(i >= 3 && i <= 6 ? 15u : 1u);
    EXPECT_EQ(Pixels(img), want);
}

// Two 4-bit pixels a byte, the left one high: each is mapped on its own,
// and the padding of odd rows (the last low half, the bytes after it) stays.
TEST(GrayLevelSlicing, FourBitRowsKeepTheirPadding) {
    auto ramp = testutil::GreyRamp(4);
    // The widths cover a single pixel, odd and even counts, a row of 8 that fills its 4 bytes
    // exactly, and 33, which takes 16 bytes and a half out of 20.
    for (int width : {1, 2, 7, 8, 33}) {
        for (int mode : {0, 1}) {
            CPictra img = Make(width, 5, 4, [](int x, int y) { return static_cast<unsigned>(x * 7 + y * 3) % 16; },
                               ramp.data());
            // The row's bits are rounded up to a multiple of 32 and turned into bytes: width 7 has
            // 28 bits and takes 4 bytes, width 33 has 132 bits and takes 20.
            const size_t stride = (static_cast<size_t>(width) * 4 + 31) / 32 * 4;
            for (int r = 0; r < 5; ++r) {
                unsigned char *row = img.m_pBits + r * stride;
                // In an odd row the last pixel is in the high half of its byte, and the OR leaves
                // it alone. The bits set in the unused low half make 11, a level inside the sliced
                // range, so mapping that half by mistake would show.
                if (width % 2) row[width / 2] |= 0x0B;
                // The halves of 0xA5 are 10 and 5, both inside the range 4 to 11, so a loop that
                // ran on into these bytes would turn them into 0xEE.
                for (size_t i = (static_cast<size_t>(width) + 1) / 2; i < stride; ++i) row[i] = 0xA5;
            }
            // Copied after the padding is filled in, so that the comparison of whole blocks covers
            // the padding too.
            CPictra want(img);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < width; ++x) {
                    const unsigned v = want.fnPIC_GetPixel(x, y);
                    want.fnPIC_SetPixel(x, y, v >= 4 && v <= 11 ? 14 : (mode == 0 ? 2 : v));
                }
            ASSERT_EQ(img.fnPIC_GrayLevelSlicing(mode, 4, 11, 14, 2), 0);
            EXPECT_EQ(Block(img), Block(want)) << "width " << width << " mode " << mode;
        }
    }
}

// A caller may leave more levels than a 4-bit pixel holds in m_nLevels:
// each pixel keeps its low four bits of the value, as fnPIC_SetPixel writes
// it, and never spills into its neighbour.
TEST(GrayLevelSlicing, FourBitValuesStayInTheirHalf) {
    auto ramp = testutil::GreyRamp(4);
    CPictra img = Make(7, 3, 4, [](int x, int y) { return static_cast<unsigned>(x * 5 + y) % 16; }, ramp.data());
    // With the usual 16 levels the two output values below would be refused with code 5, as in
    // FourBitImages. Raising the count lets them through to the code that writes the pixels.
    img.m_nLevels = 256;
    CPictra want(img);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) {
            const unsigned v = want.fnPIC_GetPixel(x, y);
            // The low four bits are what counts: 0xE7 leaves 7 and 0x52 leaves 2. If a right-hand
            // pixel were written with the full value, the upper bits would land in its left
            // neighbour.
            want.fnPIC_SetPixel(x, y, v >= 4 && v <= 11 ? 0xE7 : 0x52);
        }
    ASSERT_EQ(img.fnPIC_GrayLevelSlicing(0, 4, 11, 0xE7, 0x52), 0);
    EXPECT_EQ(Block(img), Block(want));
}

// The checks run in the order depth, palette, mode, range, output values. The rows for the earlier
// codes also carry bad later arguments, so swapping two checks changes a code here.
TEST(GrayLevelSlicing, ResultCodesInOrder) {
    auto ramp8 = testutil::GreyRamp(8);
    struct Case {
        const char *what;
        int bits;
        bool colour;
        int mode, low, high, inside, outside, code;
    } cases[] = {
        {"24 bits", 24, false, 9, 9, 0, -1, -1, 1}, {"1 bit", 1, false, 0, 0, 1, 0, 0, 1},
        {"colour", 8, true, 9, 9, 0, -1, -1, 2},    {"mode", 8, false, 2, 9, 0, -1, -1, 3},
        {"low > high", 8, false, 0, 9, 0, -1, -1, 4}, {"low < 0", 8, false, 1, -1, 5, 0, 0, 4},
        {"high", 8, false, 1, 0, 256, 0, 0, 4},     {"inside", 8, false, 0, 0, 255, 256, 0, 5},
        {"outside", 8, false, 0, 0, 255, 0, -1, 5},
    };
    for (const Case &c : cases) {
        CPictra img = c.colour ? Colour8(4, 2) : c.bits == 8 ? testutil::Random(4, 2, 8, 1) : testutil::Random(4, 2, c.bits, 1);
        // The grey palette makes sure these images get past the palette check, so the later codes
        // can be reached.
        if (!c.colour && c.bits == 8) img.fnPIC_SetPalette(ramp8.data());
        auto before = Block(img);
        EXPECT_EQ(img.fnPIC_GrayLevelSlicing(c.mode, c.low, c.high, c.inside, c.outside), c.code) << c.what;
        EXPECT_EQ(Block(img), before) << c.what;
    }
    CPictra none(nullptr, nullptr, 0, 0, 8);
    EXPECT_EQ(none.fnPIC_GrayLevelSlicing(0, 0, 0, 0, 0), 1);
}

// ---- region growing -------------------------------------------------------------

TEST(RegionGrowing, DiagonalNeighbourByDistanceMode) {
    // The seed's right and lower neighbours differ; its diagonal one matches.
    const std::vector<unsigned> v = {50, 200, 200, 200, 50, 200, 200, 200, 200};
    CPictra chess = Grey8(3, 3, v);
    // In mode 1 the matching pixel at (1, 1) is 1 away from the seed, which the first wave allows.
    ASSERT_EQ(chess.fnPIC_RegionGrowing(0, 0, 1, 0, 0, 9), 0);
    EXPECT_EQ(Pixels(chess), (std::vector<unsigned>{9, 200, 200, 200, 9, 200, 200, 200, 200}));
    CPictra city = Grey8(3, 3, v);
    // In mode 0 the same pixel is 2 away, too far for the first wave. Nothing else matches the
    // seed, so there is no second wave to reach it and the 50 stays.
    ASSERT_EQ(city.fnPIC_RegionGrowing(0, 0, 0, 0, 0, 9), 0);
    EXPECT_EQ(Pixels(city), (std::vector<unsigned>{9, 200, 200, 200, 50, 200, 200, 200, 200}));
}

TEST(RegionGrowing, EightConnectedSetOfTheSeedValue) {
    const std::vector<unsigned> v = {
        7, 7, 0, 0, 7,  //
        0, 0, 7, 0, 7,  //
        0, 0, 0, 7, 0,  //
        7, 0, 0, 0, 0,  //
    };
    // The region runs from (0, 0) through (1, 0), (2, 1), (3, 2) and (4, 1) to (4, 0), partly over
    // corners alone. The 7 at (0, 3) touches no other 7, so equal level without a connection must
    // not be enough.
    CPictra img = Grey8(5, 4, v);
    ASSERT_EQ(img.fnPIC_RegionGrowing(0, 0, 1, 0, 0, 100), 0);
    EXPECT_EQ(Pixels(img), (std::vector<unsigned>{
                               100, 100, 0,   0,   100,  //
                               0,   0,   100, 0,   100,  //
                               0,   0,   0,   100, 0,    //
                               7,   0,   0,   0,   0,    //
                           }));
}

TEST(RegionGrowing, SingleLevelFillsEverything) {
    for (int mode : {0, 1}) {
        CPictra img = Make(9, 6, 8, [](int, int) { return 33u; });
        ASSERT_EQ(img.fnPIC_RegionGrowing(4, 2, mode, 0, 0, 1), 0);
        for (unsigned p : Pixels(img)) EXPECT_EQ(p, 1u) << "mode " << mode;
    }
}

TEST(RegionGrowing, PercentToleranceOfTheLevelRange) {
    struct Case {
        std::vector<unsigned> row;
        unsigned char tolerance;
        std::vector<unsigned> want;
    } cases[] = {
        // levels 20..220, 50 %: t = 100
        {{20, 120, 121, 220}, 50, {5, 5, 121, 220}},
        // levels 0..255, 150 %: 382 keeps its low 8 bits, t = 126
        {{0, 126, 127, 255}, 150, {5, 5, 127, 255}},
    };
    for (const Case &c : cases) {
        CPictra img = Grey8(4, 1, c.row);
        // Tolerance mode 1 reads the tolerance as a percentage of the distance between the image's
        // lowest and highest level. The limit itself is in range: in the first row 120 differs
        // from the seed by exactly 100 and is filled, 121 is not.
        ASSERT_EQ(img.fnPIC_RegionGrowing(0, 0, 1, 1, c.tolerance, 5), 0);
        EXPECT_EQ(Pixels(img), c.want) << int(c.tolerance);
    }
}

TEST(RegionGrowing, SeedRowCountsFromTheTop) {
    // The two rows have different levels because the bitmap stores its bottom row first: a seed
    // row counted in storage order would fill the 2s instead.
    CPictra img = Grey8(2, 2, {1, 1, 2, 2});
    ASSERT_EQ(img.fnPIC_RegionGrowing(1, 0, 0, 0, 0, 9), 0);
    EXPECT_EQ(Pixels(img), (std::vector<unsigned>{9, 9, 2, 2}));
}

TEST(RegionGrowing, FillEqualToSeedChangesNothing) {
    CPictra img = RandomLevels(12, 9, 3, 5);
    auto before = Block(img);
    const unsigned seed = img.fnPIC_GetPixel(4, 4);
    // At tolerance 0 the region holds just the seed's own level, so painting it with that level
    // must succeed and leave each byte as it was.
    ASSERT_EQ(img.fnPIC_RegionGrowing(4, 4, 0, 0, 0, static_cast<unsigned char>(seed)), 0);
    EXPECT_EQ(Block(img), before);
}

TEST(RegionGrowing, MatchesThePlainWaveByWaveRule) {
    for (unsigned seed = 1; seed <= 12; ++seed)
        for (int mode : {0, 1}) {
            // The sizes, levels, seed point and tolerance all follow from the loop's number. For 3
            // they are 20 x 14 pixels, 4 levels, point (1, 1) and tolerance 0.
            const int w = 17 + int(seed % 5), h = 11 + int(seed % 4);
            CPictra img = RandomLevels(w, h, 4 + seed % 3, seed);
            const int x = int(seed * 7) % w, y = int(seed * 5) % h, t = int(seed % 3);
            // The levels stay below 6 and the tolerance below 3, so a pixel painted 250 can never
            // look like one still to be filled. ShapesMatchThePlainRule covers the opposite case.
            auto want = GrowByPixel(img, x, y, mode, t, 250);
            ASSERT_EQ(img.fnPIC_RegionGrowing(x, y, mode, 0, static_cast<unsigned char>(t), 250), 0);
            EXPECT_EQ(Pixels(img), want) << "seed " << seed << " mode " << mode;
        }
}

// Shapes whose regions are many short runs, thin arms and long runs that
// cross the 8- and 64-column words the fill reads at once, on widths that
// leave a tail; every seed's region checked against the plain rule.
TEST(RegionGrowing, ShapesMatchThePlainRule) {
    // A plain function pointer is enough because the shapes capture nothing. They get the image
    // size as arguments, which the spiral needs for its centre and the comb for its right edge.
    struct Shape {
        const char *name;
        unsigned (*level)(int x, int y, int w, int h);
    } shapes[] = {
        {"squares", [](int x, int y, int, int) { return (x % 5 < 3 && y % 4 < 3) ? 100u : 0u; }},
        {"squares touching at corners", [](int x, int y, int, int) { return ((x / 2 + y / 2) % 2) ? 100u : 0u; }},
        {"spiral", [](int x, int y, int w, int h) {
             const double dx = x - w / 2.0, dy = y - h / 2.0, r = std::sqrt(dx * dx + dy * dy);
             // The angle becomes a fraction of a full turn, from 0 to 1.
             const double turn = std::atan2(dy, dx) / (2 * 3.141592653589793) + 0.5;
             // Each full turn moves the arm 3 pixels outwards, and 0.4 of that is filled. Adding 8
             // keeps the argument of fmod positive, as the turn takes off at most 1. The disc of
             // radius 2 joins the arm's inner end at the centre.
             return std::fmod(r / 3.0 - turn + 8.0, 1.0) < 0.4 || r < 2 ? 100u : 0u;
         }},
        {"noise", [](int x, int y, int, int) { return (unsigned(x) * 73856093u ^ unsigned(y) * 19349663u) >> 13 & 3u; }},
        {"comb", [](int x, int y, int w, int) { return (y % 6 == 0 || (x % 3 == 0 && x < w - 2)) ? 7u : 8u; }},
    };
    for (const Shape &shape : shapes)
        for (const int w : {1, 9, 70, 131})
            for (const int mode : {0, 1})
                for (const int t : {0, 1}) {
                    const int h = w == 1 ? 19 : 37;
                    const CPictra src = Make(w, h, 8, [&](int x, int y) { return shape.level(x, y, w, h); });
                    // The seeds are two opposite corners, the centre and one point off the middle,
                    // so regions are met at their ends as well as inside. At width 1 all four fall
                    // into column 0, on different rows.
                    for (const auto &[x, y] : {std::pair{0, 0}, {w / 2, h / 2}, {w - 1, h - 1}, {w / 3, 5}}) {
                        CPictra img(src), ref(src);
                        // With the fill in range, a painted pixel still passes the level test, so
                        // the method cannot tell visited pixels by their level. In the comb a seed
                        // of 7 is even filled with 8, the level of the pixels around it.
                        const unsigned fill = img.fnPIC_GetPixel(x, y) + 1;  // in range at tolerance 1
                        auto want = GrowByPixel(ref, x, y, mode, t, fill);
                        ASSERT_EQ(img.fnPIC_RegionGrowing(x, y, mode, 0, static_cast<unsigned char>(t),
                                                          static_cast<unsigned char>(fill)),
                                  0);
                        EXPECT_EQ(Pixels(img), want) << shape.name << " width " << w << " mode " << mode << " tolerance "
                                                     << t << " seed " << x << "," << y;
                    }
                }
}

// Every level and tolerances on both sides of the half-range the fill's
// eight-column test changes its sum at, against the plain rule.
TEST(RegionGrowing, WideTolerancesOverEveryLevel) {
    // At 0 a pixel needs the seed's exact level, and at 255 no level is out of range, so the fill
    // covers the whole image.
    for (const int t : {0, 3, 60, 126, 127, 128, 129, 200, 254, 255})
        for (const int mode : {0, 1}) {
            const CPictra src = RandomLevels(53, 29, 256, unsigned(t + 1));
            for (const auto &[x, y] : {std::pair{26, 14}, {0, 28}}) {
                CPictra img(src), ref(src);
                // The fill differs from the seed's level by exactly 128 whichever way it wraps: 50
                // gives 178 and 200 gives 72. It is therefore in range from tolerance 128 upwards
                // and out of range below that.
                const unsigned fill = (img.fnPIC_GetPixel(x, y) + 128) % 256;
                auto want = GrowByPixel(ref, x, y, mode, t, fill);
                ASSERT_EQ(img.fnPIC_RegionGrowing(x, y, mode, 0, static_cast<unsigned char>(t), static_cast<unsigned char>(fill)), 0);
                EXPECT_EQ(Pixels(img), want) << "tolerance " << t << " mode " << mode << " seed " << x << "," << y;
            }
        }
}

// The checks run in the order depth, palette, seed point, distance mode, tolerance mode. The image
// is 4 x 3, so x = 4 and y = 3 are the first positions outside, and the last two rows use the
// corner (3, 2) to get past the seed check.
TEST(RegionGrowing, ResultCodesInOrder) {
    struct Case {
        const char *what;
        int bits;
        bool colour;
        int x, y, distance, toleranceMode, code;
    } cases[] = {
        {"4 bits", 4, false, -1, 0, 9, 9, 1}, {"24 bits", 24, false, 0, 0, 0, 0, 1},
        {"colour", 8, true, -1, 0, 9, 9, 2},  {"y < 0", 8, false, 0, -1, 9, 9, 3},
        {"y = h", 8, false, 0, 3, 0, 0, 3},   {"x < 0", 8, false, -1, 0, 0, 0, 3},
        {"x = w", 8, false, 4, 0, 0, 0, 3},   {"distance", 8, false, 3, 2, 2, 9, 4},
        {"tolerance", 8, false, 3, 2, 1, 2, 5},
    };
    for (const Case &c : cases) {
        CPictra img = c.colour ? Colour8(4, 3) : testutil::Random(4, 3, c.bits, 3);
        auto before = Block(img);
        EXPECT_EQ(img.fnPIC_RegionGrowing(c.x, c.y, c.distance, c.toleranceMode, 0, 1), c.code) << c.what;
        EXPECT_EQ(Block(img), before) << c.what;
    }
    CPictra none(nullptr, nullptr, 0, 0, 8);
    EXPECT_EQ(none.fnPIC_RegionGrowing(0, 0, 0, 0, 0, 0), 1);
}

// ---- the command ------------------------------------------------------------------

#ifdef PICTRA_EXE
TEST(SegmentationCommand, VerbsRunAndRefuse) {
    testutil::TempDir dir;
    CPictra img = Grey8(4, 2, {10, 20, 30, 40, 50, 60, 70, 80});
    // Input and output are separate files, so each case starts from the same pixels however many
    // ran before it.
    const std::string in = dir / "in.bmp", out = dir / "out.bmp";
    ASSERT_EQ(img.fnPIC_SaveBMP(CString(in.c_str())), 0);
    struct Case {
        std::string verb;
        std::vector<unsigned> want;
    } cases[] = {
        {"threshold 45 1 2", {1, 1, 1, 1, 2, 2, 2, 2}},
        {"adaptive-local-threshold 2 4 -1 3", {0, 0, 0, 0, 255, 255, 255, 255}},
        {"gray-level-slicing 1 20 30 255 0", {10, 255, 255, 40, 50, 60, 70, 80}},
        {"region-growing 0 0 1 0 15 99", {99, 99, 30, 40, 50, 60, 70, 80}},
    };
    for (const Case &c : cases) {
        // The same four operations as above, now through the command line and a saved file. In the
        // region case tolerance 15 takes 20, which is 10 from the seed, and stops at 30 and 50.
        auto r = testutil::RunCli("'" + in + "' " + c.verb + " -o '" + out + "'");
        ASSERT_EQ(r.status, 0) << c.verb << ": " << r.err;
        CPictra got;
        ASSERT_EQ(got.fnPIC_LoadBMP(CString(out.c_str())), 0);
        EXPECT_EQ(Pixels(got), c.want) << c.verb;
    }
    struct Refusal {
        std::string verb, message;
    } refusals[] = {
        {"adaptive-local-threshold 3 1 0 0", "the block size is below 1 or larger than the image (code 1)"},
        {"gray-level-slicing 0 5 4 0 0", "the range is empty or outside the levels (code 4)"},
        {"region-growing 4 0 0 0 0 0", "the seed lies outside the image (code 3)"},
    };
    // Here the arguments are well formed but do not suit this 4 x 2 image: a block 3 high, a range
    // from 5 to 4, a seed in column 4. The exit status is 2 and the message carries the method's
    // code.
    for (const Refusal &c : refusals) {
        auto r = testutil::RunCli("'" + in + "' " + c.verb);
        EXPECT_EQ(r.status, 2) << c.verb;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // 256 does not fit the method's 8-bit threshold, and the command reports it with status 1, as
    // it does for a malformed argument.
    auto r = testutil::RunCli("'" + in + "' threshold 256 0 0");
    EXPECT_EQ(r.status, 1) << r.err;
}
#endif
