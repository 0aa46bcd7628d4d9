// Histogram equalisation and noise.
#include "test_point_util.h"

#include "core/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace testutil;
using namespace pointtest;

namespace {

// The plain rule of equalisation, through the accessors.
void ReferenceEqualize(CPictra &img, int rounding) {
    const int bits = img.fnPIC_GetColorDepth();
    // In 24-bit images each component has 256 levels, so the count is set here and not asked of
    // the image.
    const int levels = bits == 24 ? 256 : img.fnPIC_GetLevels();
    const int w = img.fnPIC_GetColumns(), h = img.fnPIC_GetRows();
    // Four counters per level for 256 levels. Level i has its counters at 4 * i, and columns 1 to
    // 3 belong to red, green and blue.
    std::vector<int> hist(1024);
    img.fnPIC_GetHistogram(hist.data(), 0);
    const int column = bits == 24 ? 1 : 0;
    std::vector<float> c(static_cast<size_t>(levels));
    for (int i = 0; i < levels; ++i) {
        // The share is divided in double, then narrowed, and the running sum stays in single
        // precision. Results are compared exactly, so a change of precision here can move a value
        // across a rounding border.
        float p = static_cast<float>(static_cast<double>(hist[4 * i + column]) / (double(h) * w));
        c[i] = i == 0 ? p : c[i - 1] + p;
    }
    std::vector<int> m(static_cast<size_t>(levels));
    for (int i = 0; i < levels; ++i) {
        float s = static_cast<float>(levels - 1) * c[i];
        float f = std::floor(s);
        // Mode 0 rounds to the nearest level with halves going up, 1 rounds down and 2 rounds up.
        // A scaled value of 127.5 thus becomes 128, 127 or 128.
        int v = rounding == 1 ? int(f) : rounding == 2 ? int(std::ceil(s)) : int(s - f >= 0.5f ? std::ceil(s) : f);
        // The summed shares can end slightly above 1, and rounding up would then give an index
        // past the top level.
        m[i] = std::min(v, levels - 1);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (bits == 24) {
                RGBQUAD q{};
                img.fnPIC_GetRGBPixel(x, y, &q);
                // The inputs are grey, so red stands for all three components.
                BYTE v = static_cast<BYTE>(m[q.rgbRed]);
                img.fnPIC_SetRGBPixel(x, y, RGBQUAD{v, v, v, 0});
            } else {
                img.fnPIC_SetPixel(x, y, static_cast<unsigned>(m[img.fnPIC_GetPixel(x, y) & 255]));
            }
        }
}

// A grey image with pixels drawn from a skewed distribution.
CPictra SkewedGrey(int w, int h, int bits, unsigned seed) {
    // The generator is seeded by the caller, so a failing case can be repeated with the same
    // picture.
    std::mt19937 rng(seed);
    const unsigned top = bits == 24 ? 255u : (1u << bits) - 1u;
    return Make(w, h, bits, [&](int, int) {
        unsigned v = static_cast<unsigned>(rng() % (top + 1));
        // Squaring and dividing by the top level keeps 0 and the top in place and pulls the rest
        // down: at 8 bits 128 becomes 16384 / 255 = 64.
        v = v * v / (top ? top : 1);  // more dark pixels
        // The multiplication copies the level into all three bytes, which keeps a 24-bit picture
        // grey. Equalising refuses colour.
        return bits == 24 ? v * 0x010101u : v;
    });
}

// Builds a one-row image with one pixel per listed level, equalises it and returns the new value
// at column at. That argument is a position in the list, not a level.
unsigned Eq(const std::vector<unsigned> &levels, int rounding, size_t at, int bits = 8) {
    CPictra img = Make(static_cast<int>(levels.size()), 1, bits, [&](int x, int) { return levels[x]; });
    EXPECT_EQ(img.fnPIC_EqualizeHistogram(rounding), 0);
    return img.fnPIC_GetPixel(static_cast<int>(at), 0);
}

}  // namespace

TEST(Equalize, MatchesPerPixelRule) {
    for (int bits : {1, 4, 8, 24})
        for (int rounding : {0, 1, 2})
            for (int w : {3, 16, 37}) {
                // At 8 and 24 bits, width 16 fills its rows exactly while 3 and 37 leave padding
                // bytes. At 1 bit, 3 and 37 also end inside a byte. The seed depends on depth,
                // width and rounding.
                CPictra img = SkewedGrey(w, 7, bits, static_cast<unsigned>(bits + 10 * w + rounding));
                CPictra want = img;
                ReferenceEqualize(want, rounding);
                SCOPED_TRACE("bits " + std::to_string(bits) + " rounding " + std::to_string(rounding));
                EXPECT_EQ(img.fnPIC_EqualizeHistogram(rounding), 0);
                EXPECT_EQ(Dib(img), Dib(want));
            }
}

TEST(Equalize, KnownMappings) {
    // One level throughout: it goes to 255 under every rounding.
    for (int r : {0, 1, 2}) EXPECT_EQ(Eq({77, 77, 77}, r, 0), 255u);
    // Two equal halves, 10 and 20: c(10) = 0.5, scaled 127.5.
    const std::vector<unsigned> halves = {10, 20, 10, 20};
    EXPECT_EQ(Eq(halves, 0, 0), 128u);
    EXPECT_EQ(Eq(halves, 1, 0), 127u);
    EXPECT_EQ(Eq(halves, 2, 0), 128u);
    // Level 20 is the highest one present, so its running sum is 1 and it reaches 255 whatever the
    // rounding.
    for (int r : {0, 1, 2}) EXPECT_EQ(Eq(halves, r, 1), 255u);
    // 1 bit, three quarters at 0: 0.75 scaled by 1.
    const std::vector<unsigned> bits = {0, 0, 0, 1};
    // The scaled value is 0.75: rounding to nearest and rounding up both give 1, and only rounding
    // down keeps 0.
    EXPECT_EQ(Eq(bits, 0, 0, 1), 1u);
    EXPECT_EQ(Eq(bits, 1, 0, 1), 0u);
    EXPECT_EQ(Eq(bits, 2, 0, 1), 1u);
    for (int r : {0, 1, 2}) EXPECT_EQ(Eq(bits, r, 3, 1), 1u);
}

TEST(Equalize, BrightestLevelNeverPassesTheTop) {
    // Ten pixels 0..9: ten single-precision tenths add up to a hair above 1,
    // and rounding up would give 256.
    std::vector<unsigned> ten;
    for (unsigned v = 0; v < 10; ++v) ten.push_back(v);
    float c = 0;
    for (int i = 0; i < 10; ++i) c += 0.1f;
    // Proves the premise first: if the ten additions did not pass 1 on this platform, the checks
    // below would say nothing about the limit.
    ASSERT_GT(std::ceil(255.0f * c), 255.0f);
    EXPECT_EQ(Eq(ten, 2, 9), 255u);
    // The same ten levels as a 24-bit picture, where a value of 256 stored in a byte would turn
    // the brightest pixel black.
    CPictra rgb = Make(10, 1, 24, [](int x, int) { return unsigned(x) * 0x010101u; });
    ASSERT_EQ(rgb.fnPIC_EqualizeHistogram(2), 0);
    EXPECT_EQ(rgb.fnPIC_GetPixel(9, 0), 0xFFFFFFu);
    EXPECT_EQ(rgb.fnPIC_IsGray(), 1);
}

TEST(Equalize, RefusalsInCheckOrder) {
    CPictra colour = Make(2, 1, 24, [](int x, int) { return x ? 0x102030u : 0u; });
    CPictra grey = Random(3, 3, 8);
    std::vector<RGBQUAD> pal = ColourPalette(8);
    CPictra colourPalette = Make(2, 1, 8, [](int x, int) { return unsigned(x); }, pal.data());
    // The last image is built from null pointers, so it has no bitmap block to read.
    CPictra sixteen = Sixteen(), none(nullptr, nullptr, 2, 2, 32);
    // Depth comes first, then greyness, then the rounding. The rows with rounding 5 on a 16-bit
    // and on a colour image prove this, since they report 1 and 2 instead of 3.
    const struct {
        const char *name;
        CPictra *img;
        int rounding, code;
    } cases[] = {{"16 bits", &sixteen, 5, 1}, {"no block", &none, 0, 1}, {"colour 24-bit", &colour, 5, 2},
                 {"colour palette", &colourPalette, 0, 2}, {"grey, bad rounding", &grey, 5, 3},
                 {"grey, negative rounding", &grey, -1, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal must leave the image as it was, so its state is captured before the call.
        const testutil::Snapshot before(*c.img);
        EXPECT_EQ(c.img->fnPIC_EqualizeHistogram(c.rounding), c.code);
        EXPECT_TRUE(before.Same(*c.img));
    }
}

TEST(Equalize, KeepsPaletteAndName) {
    CPictra img = SkewedGrey(9, 4, 4, 5);
    img.fnPIC_SetFileName("scan.bmp");
    std::vector<RGBQUAD> before = Palette(img);
    ASSERT_EQ(img.fnPIC_EqualizeHistogram(0), 0);
    std::vector<RGBQUAD> after = Palette(img);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_TRUE(SameQuad(after[i], before[i]));
    // The name comes back without its extension, before as well as after the operation.
    EXPECT_STREQ(img.fnPIC_GetFileName().c_str(), "scan");
}

// ---- noise ----------------------------------------------------------------

namespace {

// Restores the time seed after each test that fixes one.
class Noise : public ::testing::Test {
protected:
    // A fixed seed makes the counts and thresholds in these tests repeat from run to run.
    void SetUp() override { PictraSetRandomSeed(12345); }
    void TearDown() override { PictraUseTimeSeed(); }
};

// 8-bit levels 3 .. 250 spread over a 32 x 8 image (minimum 3, maximum 250).
CPictra Levels3To250() {
    // The pixel number x + 32 * y runs from 0 to 255 and is squeezed into 0..247, so the first
    // pixel is 3, the last is 250 and a few levels occur twice.
    return Make(32, 8, 8, [](int x, int y) { return 3u + static_cast<unsigned>((x + 32 * y) * 247 / 255); });
}

// Collects the new values of pixels that differ. A pixel overwritten with its old value is not
// seen, so callers choose written values that the image does not contain.
std::set<unsigned> ChangedValues(const std::vector<unsigned> &before, const std::vector<unsigned> &after) {
    std::set<unsigned> s;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) s.insert(after[i]);
    return s;
}

}  // namespace

TEST(Random, ClassicSequenceInRange) {
    // Seeding with 1 must give exactly these four numbers in this order. The loop afterwards
    // checks that results stay within 15 bits.
    pictra::SeedRandom(1);
    EXPECT_EQ(pictra::Rand(), 41);
    EXPECT_EQ(pictra::Rand(), 18467);
    EXPECT_EQ(pictra::Rand(), 6334);
    EXPECT_EQ(pictra::Rand(), 26500);
    for (int i = 0; i < 100000; ++i) {
        int r = pictra::Rand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
}

TEST_F(Noise, UniformStaysWithinOffsetsAndClamps) {
    CPictra img = Levels3To250();
    std::vector<unsigned> before = Pixels(img);
    // The arguments are range flag, kind, lowest and highest offset, lowest and highest level, and
    // impulse count. Kind 1 is uniform noise, yet it still needs an impulse count of at least 1.
    ASSERT_EQ(img.fnPIC_AddNoise(0, 1, -10, 10, 3, 250, 1), 0);
    std::vector<unsigned> after = Pixels(img);
    bool moved = false;
    for (size_t i = 0; i < before.size(); ++i) {
        // The conversion to int comes before the subtraction, because unsigned values would wrap
        // when a pixel got darker. Clamping at 0 or 255 can only shorten a step, so the bounds
        // hold near the ends too.
        int d = int(after[i]) - int(before[i]);
        EXPECT_GE(d, -10);
        EXPECT_LE(d, 10);
        moved |= d != 0;
    }
    EXPECT_TRUE(moved);
}

TEST_F(Noise, UniformNearTheEndsClamps) {
    // Every pixel 250 (the range check needs two levels: one pixel 3).
    CPictra img = Make(64, 64, 8, [](int x, int y) { return x == 0 && y == 0 ? 3u : 250u; });
    ASSERT_EQ(img.fnPIC_AddNoise(0, 1, 0, 255, 3, 250, 1), 0);
    int top = 0;
    for (unsigned v : Pixels(img)) {
        // A sum that wrapped round in a byte could land on 0, 1 or 2, so nothing below 3 may
        // appear.
        EXPECT_GE(v, 3u);
        top += v == 255;
    }
    EXPECT_GT(top, 3000);  // nearly every 250 + offset passes 255 and stops there
    // The mirror image: nearly all pixels are 3 and the offsets pull them down, so most must stop
    // at 0. A value above 250 would mean a wrap below zero.
    CPictra low = Make(64, 64, 8, [](int x, int y) { return x == 0 && y == 0 ? 250u : 3u; });
    ASSERT_EQ(low.fnPIC_AddNoise(0, 1, -255, 0, 3, 250, 1), 0);
    int bottom = 0;
    for (unsigned v : Pixels(low)) {
        EXPECT_LE(v, 250u);
        bottom += v == 0;
    }
    EXPECT_GT(bottom, 3000);
}

TEST_F(Noise, ImpulseValuesCoverLowToHighMinusOne) {
    struct Case {
        int low, high;
        std::set<unsigned> allowed;
    };
    // Impulses from -5 to 4 are stored as bytes: -5 becomes 251 and -1 becomes 255, while 0..4
    // stay as they are.
    std::set<unsigned> wrap;
    for (unsigned v = 251; v <= 255; ++v) wrap.insert(v);
    for (unsigned v = 0; v <= 4; ++v) wrap.insert(v);
    const Case cases[] = {{0, 2, {0, 1}}, {250, 255, {250, 251, 252, 253, 254}}, {-5, 5, wrap}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.low);
        // The levels are 100..119, which no case can write, so every impulse shows up as a change.
        // They also match the level range passed below, and 1600 impulses equal the pixel count.
        CPictra img = Make(40, 40, 8, [](int x, int y) { return 100u + unsigned(x + y) % 20u; });
        std::vector<unsigned> before = Pixels(img);
        ASSERT_EQ(img.fnPIC_AddNoise(0, 0, c.low, c.high, 100, 119, 1600), 0);
        std::set<unsigned> written = ChangedValues(before, Pixels(img));
        EXPECT_FALSE(written.empty());
        for (unsigned v : written) EXPECT_TRUE(c.allowed.count(v)) << v;
        // At least one end of the wrapped part must occur. Otherwise the case would also pass if
        // only 0..4 were ever written.
        if (c.low == -5) {
            EXPECT_TRUE(written.count(255) || written.count(251));
        }
    }
}

TEST_F(Noise, LevelRangeLimitsWhichPixelsChange) {
    for (int kind : {0, 1}) {
        CPictra img = Levels3To250();
        std::vector<unsigned> before = Pixels(img);
        // Range flag 1 restricts the noise to levels 100..150. The 256 impulses are the most that
        // this 32 x 8 image accepts.
        ASSERT_EQ(img.fnPIC_AddNoise(1, kind, 20, 40, 100, 150, 256), 0);
        std::vector<unsigned> after = Pixels(img);
        int changed = 0;
        for (size_t i = 0; i < before.size(); ++i) {
            if (before[i] < 100 || before[i] > 150) {
                EXPECT_EQ(after[i], before[i]);
            }
            changed += after[i] != before[i];
        }
        // Without this check an operation that did nothing would pass for both kinds.
        EXPECT_GT(changed, 0);
    }
}

TEST_F(Noise, FixedSeedRepeatsExactly) {
    for (int kind : {0, 1}) {
        CPictra a = Levels3To250(), b = Levels3To250();
        // The seed is set once for two calls. Equal results therefore show that each call starts
        // again from the fixed seed and does not continue the sequence of the one before.
        PictraSetRandomSeed(7);
        ASSERT_EQ(a.fnPIC_AddNoise(0, kind, -30, 30, 3, 250, 100), 0);
        ASSERT_EQ(b.fnPIC_AddNoise(0, kind, -30, 30, 3, 250, 100), 0);
        EXPECT_EQ(Dib(a), Dib(b));
        CPictra c = Levels3To250();
        PictraSetRandomSeed(8);
        ASSERT_EQ(c.fnPIC_AddNoise(0, kind, -30, 30, 3, 250, 100), 0);
        EXPECT_NE(Dib(a), Dib(c));
    }
}

TEST_F(Noise, RefusalsInCheckOrder) {
    struct Case {
        const char *name;
        int range, kind, low, high, levelLow, levelHigh, impulses, code;
    };
    // Several rows break more than one rule, and the code shows which check comes first: range
    // flag, kind, offsets, impulse count, then level range. The codes do not follow that order,
    // since 6 is reported before 5. The image has 256 pixels and levels 3..250, so 257 impulses, a
    // low level of 2 or a high level of 251 are just outside.
    const Case cases[] = {
        {"range flag", 2, 9, 9, 0, 0, 0, 0, 2},
        {"kind", 0, 2, 9, 0, 0, 0, 0, 3},
        {"low = high", 0, 0, 5, 5, 0, 0, 0, 4},
        {"low < -255", 0, 0, -256, 5, 0, 0, 0, 4},
        {"high > 255", 0, 1, 0, 256, 0, 0, 0, 4},
        {"no impulses, uniform too", 0, 1, 0, 5, 0, 0, 0, 6},
        {"more impulses than pixels", 0, 0, 0, 5, 3, 250, 257, 6},
        {"range below the image's", 0, 0, 0, 5, 2, 250, 1, 5},
        {"range above the image's", 1, 0, 0, 5, 3, 251, 1, 5},
        {"range of one value", 1, 1, 0, 5, 50, 50, 1, 5},
        {"image's own range", 1, 1, 0, 5, 3, 250, 256, 0},
        {"all pixels as impulses", 0, 0, -255, 255, 3, 250, 256, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CPictra img = Levels3To250();
        const testutil::Snapshot before(img);
        EXPECT_EQ(img.fnPIC_AddNoise(c.range, c.kind, c.low, c.high, c.levelLow, c.levelHigh, c.impulses), c.code);
        // The two accepted rows change pixels, so only refusals are held against the snapshot.
        if (c.code) {
            EXPECT_TRUE(before.Same(img));
        }
    }
    // The depth check precedes all others: every argument in the calls below is wrong as well, and
    // the answer is still 1.
    CPictra rgb = Random(4, 4, 24), four = Random(4, 4, 4), sixteen = Sixteen(), none(nullptr, nullptr, 2, 2, 32);
    for (CPictra *img : {&rgb, &four, &sixteen, &none}) EXPECT_EQ(img->fnPIC_AddNoise(2, 2, 9, 0, 0, 0, 0), 1);
}
