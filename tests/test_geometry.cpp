// Rotation, scaling, translation, crop, flip and the three picture effects.
#include "BmpBuilder.h"
#include "TestUtil.h"
#include "core/Layout.h"
#include "core/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using testutil::Make;
using testutil::Pixels;
using Grid = std::vector<std::vector<unsigned>>;

namespace {

// The order of the depths matters: the translation test pairs them by index with its own table of
// background values.
const int kDepths[] = {1, 4, 8, 24};

using testutil::Dib;

// The grid is indexed as g[y][x] with the top picture row first. The width comes from row 0 alone,
// so the grid must hold at least one row and all rows must have the same length.
CPictra FromGrid(const Grid &g, int bits = 8) {
    return Make(static_cast<int>(g[0].size()), static_cast<int>(g.size()), bits,
                [&](int x, int y) { return g[static_cast<size_t>(y)][static_cast<size_t>(x)]; });
}

// The counterpart of FromGrid. It reads through fnPIC_GetPixel, so packed pixels come out as plain
// numbers and padding does not take part in a comparison.
Grid ToGrid(CPictra &img) {
    Grid g(static_cast<size_t>(img.fnPIC_GetRows()));
    for (int y = 0; y < img.fnPIC_GetRows(); ++y)
        for (int x = 0; x < img.fnPIC_GetColumns(); ++x) g[static_cast<size_t>(y)].push_back(img.fnPIC_GetPixel(x, y));
    return g;
}

// The 3 x 4 picture of the rotation examples.
CPictra ThreeByFour() { return FromGrid({{11, 12, 13}, {21, 22, 23}, {31, 32, 33}, {41, 42, 43}}); }

// A whole BMP file in memory, for depths the constructor does not build (16):
// a full palette of black entries, then the rows.
std::vector<unsigned char> BmpBytes(int width, int height, int bits, const std::vector<unsigned char> &rows) {
    // The caller hands over the rows in stored order, bottom row first, already padded to a
    // multiple of 4 bytes.
    bmpfile::Contents s;
    s.width = width, s.height = height, s.bits = bits;
    // One entry for each value a pixel can hold: 2, 16 or 256. At 16 bits no palette is set.
    if (bits <= 8) s.palette = bmpfile::Black(size_t(1) << bits);
    s.rows = rows;
    return bmpfile::Build(s);
}

// Goes through the loader because the constructor makes no block for 16 bits. The operations that
// reject this depth use the result to show where the depth check stands among the others; the flip
// test uses it as real data.
CPictra SixteenBit(int width, int height) {
    const int aligned = ((width * 16 + 31) / 32) * 4;
    std::vector<unsigned char> rows(static_cast<size_t>(aligned * height));
    // The step 7 is odd, so the byte pattern repeats only after 256 bytes and moved or swapped
    // bytes show up in small images.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<unsigned char>(i * 7 + 1);
    std::vector<unsigned char> file = BmpBytes(width, height, 16, rows);
    CPictra img;
    // EXPECT and not ASSERT, since ASSERT returns without a value and so works only in functions
    // that return void.
    EXPECT_EQ(img.fnPIC_LoadBMPFromBuffer(file.data(), static_cast<int>(file.size())), 0);
    return img;
}

// Takes a stored row, so 0 is the bottom of the picture, and copies it with its padding. Five
// pixels at 1 bit give (5 + 31) / 32 = 1 unit of 32 bits, hence 4 bytes.
std::vector<unsigned char> Row(CPictra &img, int storedRow) {
    const int aligned = ((img.fnPIC_GetColumns() * img.fnPIC_GetColorDepth() + 31) / 32) * 4;
    const unsigned char *p = img.m_pBits + static_cast<size_t>(storedRow) * aligned;
    return std::vector<unsigned char>(p, p + aligned);
}

// The size is in bytes at 4 per entry, so 1024 means 256 colours, and a negative size means there
// is no palette. Callers turn an empty result into a null pointer for the constructor.
std::vector<RGBQUAD> PaletteOf(CPictra &img) {
    int n = img.fnPIC_GetPaletteSize();
    if (n < 0) return {};
    std::vector<RGBQUAD> p(static_cast<size_t>(n / 4));
    img.fnPIC_GetPalette(p.data());
    return p;
}

// ---- plain per-pixel rules, through the accessors -----------------------------

CPictra RefRotation(CPictra &img, int mode, double angle) {
    using pictra::RoundHalfDown;
    // Works backwards: for each target pixel it looks up the source pixel, so the turned picture
    // has no holes. Targets whose source lies outside the image are not written and keep the 0 of
    // the new image.
    const int W = img.fnPIC_GetColumns(), H = img.fnPIC_GetRows(), bits = img.fnPIC_GetColorDepth();
    // The results are compared byte for byte, so the order of the floating-point steps counts:
    // another order may round a coordinate to the neighbouring pixel.
    const double rad = (angle * 0.005555555555555556) * 3.141592653589793, s = std::sin(rad), c = std::cos(rad);
    int W2 = W, H2 = H;
    // Mode 0 grows the canvas to the box around the turned picture, the larger extent of its two
    // diagonals. Each product is rounded before the sum: 3 x 4 at 45 degrees gives 2.12 and 2.83,
    // rounded to 2 and 3, so both sides become 5. Mode 1 keeps W x H.
    if (mode == 0) {
        W2 = std::max(std::abs(RoundHalfDown(W * c) + RoundHalfDown(H * s)), std::abs(RoundHalfDown(H * s) - RoundHalfDown(W * c)));
        H2 = std::max(std::abs(RoundHalfDown(H * c) + RoundHalfDown(W * s)), std::abs(RoundHalfDown(H * c) - RoundHalfDown(W * s)));
    }
    std::vector<RGBQUAD> pal = PaletteOf(img);
    CPictra r(nullptr, pal.empty() ? nullptr : pal.data(), W2, H2, bits);
    for (int x = 0; x < W2; ++x)
        for (int y = 0; y < H2; ++y) {
            // Offsets from the target centre, with dy pointing up. The halves are integer
            // divisions. For 3 x 4 turned by 90 degrees the target is 4 x 3; target (1, 0) gives
            // dx = -1, dy = 1, so source (0, 3), which holds 41.
            int dx = x - W2 / 2, dy = H2 / 2 - y;
            int sx = RoundHalfDown((dx * c - dy * s) + W / 2), sy = RoundHalfDown(H / 2 - (dy * c + dx * s));
            if (sx >= 0 && sx < W && sy >= 0 && sy < H) r.fnPIC_SetPixel(x, y, img.fnPIC_GetPixel(sx, sy));
        }
    return r;
}

// Works forwards, unlike RefRotation: each source pixel is sent to a target. Targets can be missed
// and stay 0, or be hit more than once, and then the last write wins. The loop order, rows from
// the top and columns from the left, is therefore part of the result.
CPictra RefTilt(CPictra &img, double d1, double d2) {
    const int W = img.fnPIC_GetColumns(), H = img.fnPIC_GetRows(), bits = img.fnPIC_GetColorDepth();
    const double a1 = (d1 * 0.005555555555555556) * 3.141592653589793, a2 = (d2 * 0.005555555555555556) * 3.141592653589793;
    // Integer division comes first, so a width of 5 has its centre at 2.0 and not at 2.5.
    const double cx = W / 2, cy = H / 2;
    std::vector<RGBQUAD> pal = PaletteOf(img);
    CPictra r(nullptr, pal.empty() ? nullptr : pal.data(), W, H, bits);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double dx = x - cx, dy = y - cy;
            // The cast cuts towards zero instead of rounding, so a value between -1 and 0 still
            // lands in column 0 and passes the range test below.
            int X = static_cast<int>(dx * std::cos(a1) + cx);
            int Y = static_cast<int>(dy * std::cos(a2) + (dx * std::sin(a1)) * std::sin(a2) + cy);
            if (X >= 0 && X < W && Y >= 0 && Y < H) r.fnPIC_SetPixel(X, Y, img.fnPIC_GetPixel(x, y));
        }
    return r;
}

// Scaling in picture coordinates: stored row i is picture row H - 1 - i.
Grid RefScaling(CPictra &img, double fx, double fy) {
    using pictra::RoundHalfDown;
    const int W = img.fnPIC_GetColumns(), H = img.fnPIC_GetRows();
    // A side that rounds to 0 would leave the grid empty, so callers use factors that leave at
    // least one row and column.
    const int W2 = RoundHalfDown(W * fx), H2 = RoundHalfDown(H * fy);
    Grid g(static_cast<size_t>(H2), std::vector<unsigned>(static_cast<size_t>(W2)));
    for (int i = 0; i < H2; ++i)
        for (int j = 0; j < W2; ++j) {
            // Columns multiply by the reciprocal while rows divide; the two can differ in the last
            // bit and so at a rounding step. The upper clamp is needed when enlarging: 5 columns
            // at factor 3 give 14 / 3 = 4.67, rounded to 5, one past the last column.
            int sx = std::min(RoundHalfDown(j * (1.0 / fx)), W - 1), sy = std::min(RoundHalfDown(i / fy), H - 1);
            g[static_cast<size_t>(H2 - 1 - i)][static_cast<size_t>(j)] = img.fnPIC_GetPixel(sx, H - 1 - sy);
        }
    return g;
}

// The using-declaration makes the inherited fnPIC_TransfPixel public here, so that tests and
// RefEllipse can call it directly.
class Exposed : public CPictra {
public:
    using CPictra::CPictra;
    using CPictra::fnPIC_TransfPixel;
};

Grid RefEllipse(CPictra &img) {
    const int W = img.fnPIC_GetColumns(), H = img.fnPIC_GetRows();
    // The values are narrowed to float on purpose of an exact match: in double, a coordinate near
    // a whole number could be cut to a different pixel.
    const float cx = static_cast<float>(W * 0.5), cy = static_cast<float>(H * 0.5);
    const float q = static_cast<float>(double(H) / W), iq = 1.0f / q;
    Exposed mapper;
    Grid g(static_cast<size_t>(H), std::vector<unsigned>(static_cast<size_t>(W)));
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j) {
            float ox, oy;
            // Multiplying x by H / W turns the ellipse into a circle for the mapping, and iq
            // undoes this afterwards. In a 12 x 8 image the corner (0, 0) becomes (-4, -4), is
            // stretched to about (-5.66, -5.66) and leads to column -2, so it takes the top value,
            // white.
            mapper.fnPIC_TransfPixel((j - cx) * q, i - cy, ox, oy);
            int sx = static_cast<int>(iq * ox + cx), sy = static_cast<int>(oy + cy);
            g[static_cast<size_t>(i)][static_cast<size_t>(j)] =
                img.fnPIC_IsInside(sx, sy) ? img.fnPIC_GetPixel(sx, sy) : static_cast<unsigned>(img.fnPIC_GetLevels() - 1);
        }
    return g;
}

// Replays the effect on img itself, because each step reads pixels that earlier steps may have
// changed. Seeding first and drawing angle before radius keeps it in step with the library;
// swapping the draws would give another picture.
void RefHoover(CPictra &img, int direction, int cx, int cy, int rounds, unsigned seed) {
    pictra::SeedRandom(seed);
    const int W = img.fnPIC_GetColumns();
    for (long step = 0; step < long(rounds) * 50000; ++step) {
        // The low 15 bits are scaled to the range from 0 to just under 6.2832, one full turn.
        double theta = (pictra::Rand() & 0x7FFF) * 0.0001917474365234375;
        int rho = pictra::Rand() % W;
        double c = std::cos(theta), s = std::sin(theta);
        int x1 = static_cast<int>(rho * c + cx), y1 = static_cast<int>(rho * s + cy);
        // The skip comes after both draws, so a point outside the image still uses up two random
        // numbers. Testing earlier would shift the sequence for all later steps.
        if (!img.fnPIC_IsInside(x1, y1)) continue;
        // The partner point is one step closer to the centre. At rho 0 its radius is -1, which
        // puts it on the opposite side. Direction 0 copies the outer pixel inwards, direction 1
        // the inner pixel outwards.
        int x2 = static_cast<int>((rho - 1) * c + cx), y2 = static_cast<int>((rho - 1) * s + cy);
        if (direction == 0)
            img.fnPIC_SetPixel(x2, y2, img.fnPIC_GetPixel(x1, y1));
        else
            img.fnPIC_SetPixel(x1, y1, img.fnPIC_GetPixel(x2, y2));
    }
}

}  // namespace

// ---- rotation in the plane ---------------------------------------------------------

TEST(Rotation, ThreeByFourExamples) {
    // The zeros at 90 and 180 degrees come from even sides, whose integer half is not their true
    // middle. At 180 degrees target row y reads source row 4 - y, so row 0 asks for row 4, which
    // does not exist, and source row 0 is lost.
    struct Case {
        double angle;
        Grid expected;
    } cases[] = {
        {90, {{0, 41, 31, 21}, {0, 42, 32, 22}, {0, 43, 33, 23}}},
        {-90, {{13, 23, 33, 43}, {12, 22, 32, 42}, {11, 21, 31, 41}}},
        {180, {{0, 0, 0}, {43, 42, 41}, {33, 32, 31}, {23, 22, 21}}},
        {45, {{0, 0, 21, 11, 0}, {0, 31, 21, 22, 13}, {41, 41, 32, 23, 23}, {0, 42, 43, 33, 0}, {0, 0, 43, 0, 0}}},
    };
    for (const Case &c : cases) {
        CPictra img = ThreeByFour();
        img.fnPIC_SetFileName("three.bmp");
        ASSERT_EQ(img.fnPIC_Rotation(0, c.angle), 0) << c.angle;
        EXPECT_EQ(ToGrid(img), c.expected) << c.angle;
        EXPECT_EQ(img.m_strFileName, CString("three.bmp"));
        BITMAPINFOHEADER h = img.fnPIC_GetBitmapInfoHeader();
        // The image size must follow the new canvas: at 45 degrees 5 columns take 8 bytes per row,
        // times 5 rows, 40 bytes.
        EXPECT_EQ(h.biSizeImage, static_cast<DWORD>(((h.biWidth * 8 + 31) / 32) * 4 * h.biHeight));
    }
}

// The sine of a full turn is not exactly 0 in floating point, so this also shows that rounding
// absorbs the tiny error.
TEST(Rotation, ZeroAndFullTurnKeepTheImage) {
    for (int bits : kDepths)
        for (int mode : {0, 1})
            for (double angle : {0.0, 360.0, -360.0}) {
                CPictra img = testutil::Random(7, 6, bits, 3);
                std::vector<unsigned> before = Pixels(img);
                ASSERT_EQ(img.fnPIC_Rotation(mode, angle), 0);
                EXPECT_EQ(img.fnPIC_GetColumns(), 7);
                EXPECT_EQ(img.fnPIC_GetRows(), 6);
                EXPECT_EQ(Pixels(img), before) << bits << " " << mode << " " << angle;
            }
}

TEST(Rotation, MatchesThePerPixelRuleInEveryDepth) {
    for (int bits : kDepths)
        for (int mode : {0, 1})
            for (double angle : {30.0, -45.0, 90.0, 135.5, 200.0, -271.0, 12.25}) {
                CPictra img = testutil::Random(9, 6, bits, 11);
                // The reference has to be built first, since the call below replaces the image.
                CPictra expected = RefRotation(img, mode, angle);
                ASSERT_EQ(img.fnPIC_Rotation(mode, angle), 0);
                EXPECT_EQ(Dib(img), Dib(expected)) << bits << " " << mode << " " << angle;
            }
}

// Calls with two errors at once reveal the order of the checks: angle (1), then depth (2), then
// mode (3). NaN needs care because it compares false with both limits, so a plain test for values
// beyond them would let it through.
TEST(Rotation, RefusalsInOrderLeaveTheImage) {
    CPictra img = ThreeByFour();
    const testutil::Snapshot before(img);
    EXPECT_EQ(img.fnPIC_Rotation(2, 30.0), 3);
    EXPECT_EQ(img.fnPIC_Rotation(-1, 30.0), 3);
    EXPECT_EQ(img.fnPIC_Rotation(2, 400.0), 1);
    EXPECT_EQ(img.fnPIC_Rotation(0, -360.5), 1);
    EXPECT_EQ(img.fnPIC_Rotation(0, std::nan("")), 1);
    EXPECT_EQ(img.fnPIC_Rotation(0, std::numeric_limits<double>::infinity()), 1);
    EXPECT_TRUE(before.Same(img));

    CPictra sixteen = SixteenBit(4, 3);
    const testutil::Snapshot before16(sixteen);
    EXPECT_EQ(sixteen.fnPIC_Rotation(2, 30.0), 2);
    EXPECT_EQ(sixteen.fnPIC_Rotation(0, 500.0), 1);
    EXPECT_TRUE(before16.Same(sixteen));
}

TEST(Rotation, RefusesACanvasTooLargeForTheHeader) {
    // 40000 x 1 at 24 bits turned by 45 degrees needs about 28285 x 28285
    // pixels, 2.4 GB: beyond what one image may hold.
    CPictra img(nullptr, nullptr, 40000, 1, 24);
    const testutil::Snapshot before(img);
    EXPECT_EQ(img.fnPIC_Rotation(0, 45.0), 1);
    EXPECT_TRUE(before.Same(img));
    EXPECT_EQ(img.fnPIC_Rotation(1, 45.0), 0);  // the kept canvas is fine
}

// ---- rotation in space ----------------------------------------------------------------

TEST(RotationInSpace, SqueezesRowsAndMirrorsAtHalfTurn) {
    CPictra img = FromGrid({{11, 12, 13, 14, 15}, {21, 22, 23, 24, 25}, {31, 32, 33, 34, 35}, {41, 42, 43, 44, 45}});
    ASSERT_EQ(img.fnPIC_Rotation(0, 45.0, 0.0, 0.0), 0);
    // The columns land at 0.59, 1.29, 2, 2.71 and 3.41, cut to 0, 1, 2, 2 and 3. Value 14
    // overwrites 13, and column 4 is never reached.
    EXPECT_EQ(ToGrid(img)[0], (std::vector<unsigned>{11, 12, 14, 15, 0}));

    CPictra odd = FromGrid({{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}});
    // An odd width mirrors fully around column 2. With an even width of 4, column 0 would go to 2
    // + 2 = 4 and drop out.
    ASSERT_EQ(odd.fnPIC_Rotation(0, 180.0, 0.0, 0.0), 0);
    EXPECT_EQ(ToGrid(odd), (Grid{{5, 4, 3, 2, 1}, {10, 9, 8, 7, 6}}));
}

TEST(RotationInSpace, MatchesTheForwardRuleInEveryDepth) {
    for (int bits : kDepths)
        for (auto angles : {std::pair<double, double>{30, 20}, {-60, 45}, {10, -80}, {200, 170}, {0, 60}}) {
            CPictra img = testutil::Random(11, 8, bits, 5);
            CPictra expected = RefTilt(img, angles.first, angles.second);
            ASSERT_EQ(img.fnPIC_Rotation(1, angles.first, angles.second, 0.0), 0);
            EXPECT_EQ(Dib(img), Dib(expected)) << bits << " " << angles.first << " " << angles.second;
        }
}

// The expected image is made by two separate calls. Mode 7 in the first is accepted because a
// third angle of 0 leaves no plane step for it to control.
TEST(RotationInSpace, ThirdAngleTurnsInThePlaneAfterwards) {
    CPictra img = testutil::Random(8, 5, 8, 9);
    CPictra twoSteps(img);
    ASSERT_EQ(img.fnPIC_Rotation(0, 30.0, 40.0, 25.0), 0);
    ASSERT_EQ(twoSteps.fnPIC_Rotation(7, 30.0, 40.0, 0.0), 0);
    ASSERT_EQ(twoSteps.fnPIC_Rotation(0, 25.0), 0);
    EXPECT_EQ(Dib(img), Dib(twoSteps));
}

TEST(RotationInSpace, ModeMattersOnlyForAThirdAngleAndIsTestedFirst) {
    CPictra img = testutil::Random(6, 4, 4, 2);
    EXPECT_EQ(img.fnPIC_Rotation(7, 10.0, 10.0, 0.0), 0);

    // An invalid mode with a third angle is refused before the tilt is done.
    std::vector<unsigned char> before = Dib(img);
    EXPECT_EQ(img.fnPIC_Rotation(7, 10.0, 10.0, 5.0), 3);
    EXPECT_EQ(Dib(img), before);

    // Angles are tested before the mode, so this gives 1 although mode 7 is invalid as well.
    EXPECT_EQ(img.fnPIC_Rotation(7, 10.0, 10.0, 361.0), 1);
    EXPECT_EQ(img.fnPIC_Rotation(0, 10.0, -361.0, 0.0), 1);
    EXPECT_EQ(img.fnPIC_Rotation(0, std::nan(""), 0.0, 0.0), 1);
    EXPECT_EQ(Dib(img), before);
    CPictra sixteen = SixteenBit(3, 3);
    EXPECT_EQ(sixteen.fnPIC_Rotation(0, 10.0, 10.0, 0.0), 2);
    EXPECT_EQ(sixteen.fnPIC_Rotation(0, 10.0, 10.0, 400.0), 1);
}

// The tilt alone would succeed, but the turn by 45 degrees then needs a canvas that is too large.
// The tilted result must not replace the image until both steps have worked.
TEST(RotationInSpace, FailingPlaneStepLeavesTheImageWhole) {
    CPictra img(nullptr, nullptr, 40000, 1, 24);
    // A marker that betrays a half-done operation: the tilt by 60 degrees squeezes the row into
    // about columns 10000 to 30000, so column 5 would become empty.
    img.fnPIC_SetPixel(5, 0, 0x123456);
    std::vector<unsigned char> before = Dib(img);
    EXPECT_EQ(img.fnPIC_Rotation(0, 60.0, 0.0, 45.0), 1);
    EXPECT_EQ(Dib(img), before);
}

// ---- scaling -----------------------------------------------------------------------------

TEST(Scaling, UnitFactorsGiveAnIdenticalImage) {
    for (int bits : kDepths) {
        CPictra img = testutil::Random(13, 5, bits, 4);
        std::vector<unsigned char> before = Dib(img);
        ASSERT_EQ(img.fnPIC_Scaling(1.0, 1.0), 0);
        EXPECT_EQ(Dib(img), before) << bits;
    }
}

TEST(Scaling, ColumnRepetitionForFactorsTwoAndThree) {
    for (int bits : kDepths) {
        // Neighbouring columns differ at each depth, even when masked to one bit, so a column
        // taken from the wrong neighbour is noticed.
        CPictra img = Make(5, 2, bits, [bits](int x, int y) { return unsigned(x + 1 + 2 * y) & (bits == 1 ? 1u : 15u); });
        CPictra twice(img), thrice(img);
        ASSERT_EQ(twice.fnPIC_Scaling(2.0, 1.0), 0);
        ASSERT_EQ(thrice.fnPIC_Scaling(3.0, 1.0), 0);
        ASSERT_EQ(twice.fnPIC_GetColumns(), 10);
        ASSERT_EQ(thrice.fnPIC_GetColumns(), 15);
        // Exact halves round down: target column 3 asks for 1.5 and gets column 1. Rounding up
        // would give the first column only once.
        const int twiceFrom[] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
        // Factor 3: the first column twice, the last four times, the rest three times.
        const int thriceFrom[] = {0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 4};
        // For factor 3, targets 0 and 1 ask for 0 and 0.33, both column 0, while 2 asks for 0.67
        // and gets column 1. At the end 11, 12 and 13 round to 4, and 14 rounds to 5 and is held
        // at 4.
        for (int y = 0; y < 2; ++y) {
            for (int j = 0; j < 10; ++j) EXPECT_EQ(twice.fnPIC_GetPixel(j, y), img.fnPIC_GetPixel(twiceFrom[j], y)) << bits;
            for (int j = 0; j < 15; ++j) EXPECT_EQ(thrice.fnPIC_GetPixel(j, y), img.fnPIC_GetPixel(thriceFrom[j], y)) << bits;
        }
    }
}

TEST(Scaling, PackedRowsDoubleBitsAndNibblesInPlace) {
    // 1 bit: 1011 0010 becomes 1100 1111 0000 1100.
    const unsigned char oneBit[4] = {0xB2, 0, 0, 0};
    CPictra mono(oneBit, nullptr, 8, 1, 1);
    ASSERT_EQ(mono.fnPIC_Scaling(2.0, 1.0), 0);
    EXPECT_EQ(Row(mono, 0), (std::vector<unsigned char>{0xCF, 0x0C, 0, 0}));
    // 4 bits: 1 2 3 becomes 1 1 2 2 3 3.
    const unsigned char nibbles[4] = {0x12, 0x30, 0, 0};
    // With an odd count the last pixel sits in the high nibble of the second byte; the low nibble
    // is padding and must not turn into a pixel.
    CPictra sixteen(nibbles, nullptr, 3, 1, 4);
    ASSERT_EQ(sixteen.fnPIC_Scaling(2.0, 1.0), 0);
    EXPECT_EQ(Row(sixteen, 0), (std::vector<unsigned char>{0x11, 0x22, 0x33, 0}));
}

TEST(Scaling, HalfHeightKeepsStoredRowsZeroAndTwo) {
    CPictra img = FromGrid({{1, 1}, {2, 2}, {3, 3}, {4, 4}});  // stored rows 0..3 hold 4, 3, 2, 1
    // Target rows 0 and 1 read stored rows 0 / 0.5 = 0 and 1 / 0.5 = 2, which hold 4 and 2. Stored
    // row 0 is the bottom, so 4 ends up below 2.
    ASSERT_EQ(img.fnPIC_Scaling(1.0, 0.5), 0);
    EXPECT_EQ(ToGrid(img), (Grid{{2, 2}, {4, 4}}));
}

TEST(Scaling, MatchesThePerPixelRuleInEveryDepth) {
    for (int bits : kDepths)
        for (auto f : {std::pair<double, double>{0.37, 1.9}, {2.5, 0.75}, {1.3, 3.0}, {0.5, 0.5}, {7.0, 0.2}}) {
            CPictra img = testutil::Random(17, 9, bits, 8);
            img.fnPIC_SetFileName("keep.bmp");
            Grid expected = RefScaling(img, f.first, f.second);
            std::vector<RGBQUAD> pal = PaletteOf(img);
            ASSERT_EQ(img.fnPIC_Scaling(f.first, f.second), 0);
            EXPECT_EQ(ToGrid(img), expected) << bits << " " << f.first << " " << f.second;
            EXPECT_EQ(PaletteOf(img).size(), pal.size());
            EXPECT_EQ(img.m_strFileName, CString("keep.bmp"));
        }
}

TEST(Scaling, RefusesUnusableFactorsAndLeavesTheImage) {
    CPictra img = testutil::Random(100, 50, 8, 1);
    const testutil::Snapshot before(img);
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    // The height factor 0.01 gives 50 x 0.01 = 0.5, and halves round down, so the new height would
    // be 0. In the last pair the width would be 3,000,000,000, above the largest signed 32-bit
    // value.
    const std::pair<double, double> bad[] = {
        {-0.5, 1.0}, {1.0, -0.5}, {0.0, 1.0}, {1.0, 0.0}, {0.004, 1.0},  // 100 x 0.004 rounds to 0
        {1.0, 0.01}, {nan, 1.0}, {1.0, inf}, {1e300, 1.0}, {1e6, 1e6},   // beyond the header or memory
        {3e7, 1.0},                                                      // width beyond 32 bits
    };
    for (auto f : bad) EXPECT_EQ(img.fnPIC_Scaling(f.first, f.second), 1) << f.first << " " << f.second;
    EXPECT_TRUE(before.Same(img));

    CPictra sixteen = SixteenBit(4, 4);
    EXPECT_EQ(sixteen.fnPIC_Scaling(2.0, 2.0), 2);
    // The factors are checked before the depth.
    EXPECT_EQ(sixteen.fnPIC_Scaling(-1.0, 2.0), 1);
}

// ---- translation and crop ---------------------------------------------------------------

TEST(Translation, EnlargedCanvas) {
    CPictra img = Make(10, 8, 8, [](int x, int y) { return unsigned(x + 10 * y); });
    // Positive shifts go right and down. The canvas grows by the size of each shift, so here the
    // free columns are on the left and the free rows at the bottom.
    ASSERT_EQ(img.fnPIC_Translation(0, 3, -2), 0);
    ASSERT_EQ(img.fnPIC_GetColumns(), 13);
    ASSERT_EQ(img.fnPIC_GetRows(), 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 13; ++x) {
            // Picture values go up to 79 only, so 255 can be nothing but background.
            unsigned expected = (x >= 3 && y < 8) ? unsigned(x - 3 + 10 * y) : 255u;
            EXPECT_EQ(img.fnPIC_GetPixel(x, y), expected) << x << "," << y;
        }
}

TEST(Translation, KeptCanvas) {
    CPictra img = Make(10, 8, 8, [](int x, int y) { return unsigned(x + 10 * y); });
    ASSERT_EQ(img.fnPIC_Translation(1, 3, -2), 0);
    ASSERT_EQ(img.fnPIC_GetColumns(), 10);
    ASSERT_EQ(img.fnPIC_GetRows(), 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            // Moving up by 2 loses picture rows 0 and 1, so row y shows the former row y + 2 and
            // the bottom two rows are background.
            unsigned expected = (x >= 3 && y < 6) ? unsigned(x - 3 + 10 * (y + 2)) : 255u;
            EXPECT_EQ(img.fnPIC_GetPixel(x, y), expected) << x << "," << y;
        }
}

TEST(Translation, BackgroundAndPlacementInEveryDepth) {
    // The highest pixel value at each entry of kDepths, in the same order.
    const unsigned background[] = {1, 15, 255, 0xFFFFFF};
    for (int i = 0; i < 4; ++i) {
        const int bits = kDepths[i];
        for (int mode : {0, 1})
            for (auto d : {std::pair<int, int>{-3, 2}, {5, 0}, {0, -4}, {9, 4}, {-9, -4}}) {
                CPictra img = Make(9, 4, bits, [](int, int) { return 0u; });
                ASSERT_EQ(img.fnPIC_Translation(mode, d.first, d.second), 0);
                const int W2 = mode ? 9 : 9 + std::abs(d.first), H2 = mode ? 4 : 4 + std::abs(d.second);
                ASSERT_EQ(img.fnPIC_GetColumns(), W2);
                ASSERT_EQ(img.fnPIC_GetRows(), H2);
                // On the enlarged canvas a negative shift leaves the picture at 0 and frees the
                // far side: -3 gives 12 columns with background in 9 to 11. On the kept canvas the
                // origin is -3 itself and the first three columns are cut off.
                const int ox = mode ? d.first : std::max(d.first, 0), oy = mode ? d.second : std::max(d.second, 0);
                for (int y = 0; y < H2; ++y)
                    for (int x = 0; x < W2; ++x) {
                        bool covered = x - ox >= 0 && x - ox < 9 && y - oy >= 0 && y - oy < 4;
                        EXPECT_EQ(img.fnPIC_GetPixel(x, y), covered ? 0u : background[i])
                            << bits << " mode " << mode << " " << d.first << "," << d.second << " at " << x << "," << y;
                    }
                // Padding bytes of the rows stay 0.
                const int aligned = ((W2 * bits + 31) / 32) * 4, used = (W2 * bits + 7) / 8;
                // The check starts at the first whole padding byte; spare bits inside the last
                // used byte are not looked at. Twelve pixels at 4 bits use 6 of 8 bytes.
                for (int r = 0; r < H2; ++r)
                    for (int b = used; b < aligned; ++b) EXPECT_EQ(img.m_pBits[r * aligned + b], 0);
            }
    }
}

// The order is shift size (1), depth (2), mode (3). A shift may equal the width or height but not
// exceed it.
TEST(Translation, RefusalsInOrder) {
    CPictra img = testutil::Random(10, 8, 4, 6);
    const testutil::Snapshot before(img);
    EXPECT_EQ(img.fnPIC_Translation(2, 11, 0), 1);
    EXPECT_EQ(img.fnPIC_Translation(0, 0, -9), 1);
    EXPECT_EQ(img.fnPIC_Translation(2, 1, 1), 3);
    EXPECT_TRUE(before.Same(img));
    CPictra sixteen = SixteenBit(4, 4);
    EXPECT_EQ(sixteen.fnPIC_Translation(2, 1, 1), 2);
    EXPECT_EQ(sixteen.fnPIC_Translation(0, 5, 1), 1);
    // A shift of the whole width is allowed; the picture leaves the frame.
    ASSERT_EQ(img.fnPIC_Translation(1, 10, 0), 0);
    for (unsigned v : Pixels(img)) EXPECT_EQ(v, 15u);
}

// The arguments are left, top, right and bottom, with the last column and row included, so (0, 0,
// 5, 6) is the whole 6 x 7 picture. Equal or reversed edges are refused, which rules out crops one
// pixel wide or high.
TEST(Crop, RectanglesAndRefusals) {
    CPictra img = Make(6, 7, 8, [](int x, int y) { return unsigned(x + 10 * y); });
    img.fnPIC_SetFileName("crop.bmp");
    CPictra whole(img);
    ASSERT_EQ(whole.fnPIC_Crop(0, 0, 5, 6), 0);
    EXPECT_EQ(Dib(whole), Dib(img));

    const testutil::Snapshot before(img);
    const int bad[][4] = {{0, 0, 6, 6}, {0, 0, 5, 7}, {-1, 0, 3, 3}, {0, -1, 3, 3}, {2, 2, 2, 5}, {2, 4, 3, 4}, {3, 0, 2, 4}};
    for (auto &b : bad) EXPECT_EQ(img.fnPIC_Crop(b[0], b[1], b[2], b[3]), 1);
    EXPECT_TRUE(before.Same(img));

    ASSERT_EQ(img.fnPIC_Crop(2, 3, 4, 6), 0);
    EXPECT_EQ(ToGrid(img), (Grid{{32, 33, 34}, {42, 43, 44}, {52, 53, 54}, {62, 63, 64}}));
    EXPECT_EQ(img.m_strFileName, CString("crop.bmp"));
    EXPECT_EQ(img.fnPIC_GetBitmapSize(), 16);

    for (int bits : {1, 4, 24}) {
        CPictra p = testutil::Random(11, 5, bits, 2);
        CPictra c(p);
        // Starting at column 3 puts the left edge inside a byte at 1 and 4 bits, so pixels must be
        // shifted and whole bytes cannot simply be copied.
        ASSERT_EQ(c.fnPIC_Crop(3, 1, 9, 3), 0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x) EXPECT_EQ(c.fnPIC_GetPixel(x, y), p.fnPIC_GetPixel(x + 3, y + 1)) << bits;
    }
    CPictra sixteen = SixteenBit(4, 4);
    EXPECT_EQ(sixteen.fnPIC_Crop(0, 0, 2, 2), 2);
}

// ---- flip -------------------------------------------------------------------------------

TEST(Flip, OddAndEvenWidthsInEveryDepth) {
    // Odd widths have a middle pixel that stays in place, and widths 5 and 9 at 1 bit end inside a
    // byte. Flipping twice must restore the whole block, not only the pixels.
    for (int bits : kDepths)
        for (int width : {1, 5, 6, 9, 16}) {
            CPictra img = testutil::Random(width, 3, bits, unsigned(width));
            CPictra lr(img), tb(img);
            ASSERT_EQ(lr.fnPIC_Flip(1), 0);
            ASSERT_EQ(tb.fnPIC_Flip(0), 0);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < width; ++x) {
                    EXPECT_EQ(lr.fnPIC_GetPixel(x, y), img.fnPIC_GetPixel(width - 1 - x, y)) << bits << " " << width;
                    EXPECT_EQ(tb.fnPIC_GetPixel(x, y), img.fnPIC_GetPixel(x, 2 - y)) << bits << " " << width;
                }
            ASSERT_EQ(lr.fnPIC_Flip(1), 0);
            EXPECT_EQ(Dib(lr), Dib(img));
        }
}

TEST(Flip, SharedBytesAndPaddingBits) {
    // Pixels 0 to 5 fill three bytes, so the middle byte 0x23 has to swap its own two nibbles and
    // become 0x32.
    const unsigned char nibbles[4] = {0x01, 0x23, 0x45, 0};
    CPictra four(nibbles, nullptr, 6, 1, 4);
    ASSERT_EQ(four.fnPIC_Flip(1), 0);
    EXPECT_EQ(Row(four, 0), (std::vector<unsigned char>{0x54, 0x32, 0x10, 0}));

    // Width 5 at 1 bit: the three low bits of the byte and the padding bytes
    // are not pixels and keep what they held.
    const unsigned char bits[4] = {0xC7, 0xAA, 0xBB, 0xCC};  // pixels 1 1 0 0 0, rest 111
    CPictra mono(bits, nullptr, 5, 1, 1);
    ASSERT_EQ(mono.fnPIC_Flip(1), 0);
    // The pixels 11000 become 00011; followed by the untouched bits 111 this is 0001 1111, or
    // 0x1F.
    EXPECT_EQ(Row(mono, 0), (std::vector<unsigned char>{0x1F, 0xAA, 0xBB, 0xCC}));
}

TEST(Flip, TopToBottomSwapsWholeRowsWithPadding) {
    const unsigned char rows[12] = {1, 2, 3, 0xA1, 4, 5, 6, 0xA2, 7, 8, 9, 0xA3};
    CPictra img(rows, nullptr, 3, 3, 8);
    ASSERT_EQ(img.fnPIC_Flip(0), 0);
    EXPECT_EQ(Row(img, 0), (std::vector<unsigned char>{7, 8, 9, 0xA3}));
    EXPECT_EQ(Row(img, 1), (std::vector<unsigned char>{4, 5, 6, 0xA2}));
    EXPECT_EQ(Row(img, 2), (std::vector<unsigned char>{1, 2, 3, 0xA1}));
}

TEST(Flip, SixteenBitsAndRefusals) {
    CPictra img = SixteenBit(3, 2);
    std::vector<unsigned char> row = Row(img, 1);
    ASSERT_EQ(img.fnPIC_Flip(1), 0);
    // Each pixel moves as a pair of bytes in unchanged order. Three pixels fill 6 of the 8 bytes,
    // and the last two are padding that stays where it is.
    EXPECT_EQ(Row(img, 1), (std::vector<unsigned char>{row[4], row[5], row[2], row[3], row[0], row[1], row[6], row[7]}));

    CPictra wide = testutil::Random(4, 2, 24, 1);
    // Only the header field changes, while the block keeps its 24-bit size, so a flip that trusted
    // the field would reach past the rows. The field is set back at the end so that it matches the
    // block again.
    wide.m_pBIH->biBitCount = 32;  // a depth the library does not write
    const testutil::Snapshot before(wide);
    EXPECT_EQ(wide.fnPIC_Flip(2), 1);
    EXPECT_EQ(wide.fnPIC_Flip(0), 2);
    EXPECT_EQ(wide.fnPIC_Flip(1), 2);
    EXPECT_TRUE(before.Same(wide));
    wide.m_pBIH->biBitCount = 24;
}

// ---- effects ------------------------------------------------------------------------------

TEST(Ellipse, TransfPixelExamples) {
    Exposed e;
    // Starting values that no expected result has, so an output left unwritten is caught.
    float ox = -1, oy = -1;
    // The point (3, 4) has length 5 and a larger side of 4, so both coordinates grow by 5 / 4. A
    // point on an axis stays where it is, and the origin must come out as 0 without a division by
    // zero.
    EXPECT_EQ(e.fnPIC_TransfPixel(3, 4, ox, oy), 1);
    EXPECT_FLOAT_EQ(ox, 3.75f);
    EXPECT_FLOAT_EQ(oy, 5.0f);
    e.fnPIC_TransfPixel(4, 0, ox, oy);
    EXPECT_EQ(ox, 4.0f);
    EXPECT_EQ(oy, 0.0f);
    e.fnPIC_TransfPixel(0, 0, ox, oy);
    EXPECT_EQ(ox, 0.0f);
    EXPECT_EQ(oy, 0.0f);
}

TEST(Ellipse, CornersCentreAndThePerPixelRule) {
    for (int bits : kDepths) {
        CPictra img = testutil::Random(12, 8, bits, 21);
        Grid expected = RefEllipse(img);
        const unsigned centre = img.fnPIC_GetPixel(6, 4);
        ASSERT_EQ(img.fnPIC_Ellipse(), 0);
        EXPECT_EQ(ToGrid(img), expected) << bits;
        EXPECT_EQ(img.fnPIC_GetPixel(6, 4), centre) << bits;
        const unsigned white = bits == 24 ? 0xFFFFFFu : (1u << bits) - 1u;
        EXPECT_EQ(img.fnPIC_GetPixel(0, 0), white);
        EXPECT_EQ(img.fnPIC_GetPixel(11, 7), white);
    }
    // A white picture is a fixed point: its corners take white too.
    CPictra white = Make(9, 13, 8, [](int, int) { return 255u; });
    std::vector<unsigned char> before = Dib(white);
    ASSERT_EQ(white.fnPIC_Ellipse(), 0);
    EXPECT_EQ(Dib(white), before);

    CPictra sixteen = SixteenBit(4, 4);
    EXPECT_EQ(sixteen.fnPIC_Ellipse(), 1);
}

TEST(Mosaic, BlocksTakeTheTruncatedMean) {
    // 10 rows, block height 3: rows 0-2, 3-5 and 6-9; 4 columns, width 2.
    CPictra img = Make(4, 10, 8, [](int x, int y) { return unsigned(10 * y + x); });
    // The block height comes first, then the width. Rows left over after whole blocks join the
    // last block and do not form a smaller one.
    ASSERT_EQ(img.fnPIC_Mosaic(3, 2), 0);
    for (int y = 0; y < 10; ++y) {
        const int top = y < 3 ? 0 : y < 6 ? 3 : 6, height = y < 6 ? 3 : 4;
        for (int x = 0; x < 4; ++x) {
            const int left = x < 2 ? 0 : 2;
            double sum = 0;
            for (int yy = top; yy < top + height; ++yy)
                for (int xx = left; xx < left + 2; ++xx) sum += 10 * yy + xx;
            // The top left block holds 0, 1, 10, 11, 20 and 21: the sum 63 over 6 pixels is 10.5,
            // cut to 10.
            EXPECT_EQ(img.fnPIC_GetPixel(x, y), static_cast<unsigned>(static_cast<float>(sum / (2 * height)))) << x << "," << y;
        }
    }
}

// With values 0 and 1 the mean is cut to 0 unless all pixels are 1: three set pixels of four give
// 0.75 and so a black block.
TEST(Mosaic, OneBitBlocksNeedEveryPixelSet) {
    CPictra img = Make(4, 4, 1, [](int x, int y) { return (x == 3 && y == 3) ? 0u : 1u; });
    ASSERT_EQ(img.fnPIC_Mosaic(2, 2), 0);
    EXPECT_EQ(ToGrid(img), (Grid{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 0, 0}, {1, 1, 0, 0}}));
    // A uniform picture is a fixed point.
    CPictra four = Make(7, 6, 4, [](int, int) { return 9u; });
    std::vector<unsigned char> before = Dib(four);
    ASSERT_EQ(four.fnPIC_Mosaic(2, 3), 0);
    EXPECT_EQ(Dib(four), before);
}

// A block may not exceed half the picture: height 6 of 10 and width 5 of 8 are refused. The block
// size is checked before the depth, as the last call shows.
TEST(Mosaic, RefusalsInOrder) {
    CPictra img = testutil::Random(8, 10, 8, 3);
    const testutil::Snapshot before(img);
    EXPECT_EQ(img.fnPIC_Mosaic(6, 2), 1);
    EXPECT_EQ(img.fnPIC_Mosaic(0, 2), 1);
    EXPECT_EQ(img.fnPIC_Mosaic(2, 0), 1);
    EXPECT_EQ(img.fnPIC_Mosaic(2, 5), 1);
    EXPECT_TRUE(before.Same(img));
    CPictra colour = testutil::Random(8, 10, 24, 3);
    EXPECT_EQ(colour.fnPIC_Mosaic(2, 2), 2);
    EXPECT_EQ(colour.fnPIC_Mosaic(6, 2), 1);
}

// The first call has every argument wrong and gets 1, so the direction is tested first, then the
// centre, then the number of rounds. The centre must lie inside the image.
TEST(Hoover, RefusalsInOrder) {
    CPictra img = testutil::Random(8, 6, 8, 3);
    const testutil::Snapshot before(img);
    EXPECT_EQ(img.fnPIC_Hoover(2, -1, 99, 0), 1);
    EXPECT_EQ(img.fnPIC_Hoover(0, 8, 0, 1), 2);
    EXPECT_EQ(img.fnPIC_Hoover(1, 0, 6, 0), 2);
    EXPECT_EQ(img.fnPIC_Hoover(1, 0, -1, 1), 2);
    EXPECT_EQ(img.fnPIC_Hoover(0, 3, 3, 0), 3);
    EXPECT_EQ(img.fnPIC_Hoover(0, 3, 3, -5), 3);
    EXPECT_TRUE(before.Same(img));
}

TEST(Hoover, FollowsTheGeneratorWithAFixedSeed) {
    for (int bits : kDepths)
        for (int direction : {0, 1}) {
            CPictra img = testutil::Random(23, 17, bits, 7);
            CPictra expected(img);
            PictraSetRandomSeed(1234);
            // A centre on the left edge sends many points outside, which tests that skipped steps
            // still use up their random numbers.
            ASSERT_EQ(img.fnPIC_Hoover(direction, 0, 8, 2), 0);
            RefHoover(expected, direction, 0, 8, 2, 1234);
            EXPECT_EQ(Dib(img), Dib(expected)) << bits << " " << direction;
        }
    // The same seed gives the same picture; a uniform picture is a fixed
    // point inwards.
    CPictra a = testutil::Random(16, 16, 8, 1), b(a);
    PictraSetRandomSeed(99);
    a.fnPIC_Hoover(1, 8, 8, 1);
    // No new seeding in between: the fixed seed has to apply afresh to each call, or b would
    // continue the sequence and differ from a.
    b.fnPIC_Hoover(1, 8, 8, 1);
    EXPECT_EQ(Dib(a), Dib(b));
    CPictra flat = Make(10, 10, 8, [](int, int) { return 77u; });
    std::vector<unsigned char> before = Dib(flat);
    flat.fnPIC_Hoover(0, 5, 5, 1);
    EXPECT_EQ(Dib(flat), before);
    // The seed setting outlives this test, so it is put back for those that follow.
    PictraUseTimeSeed();
}

// ---- objects without a block ------------------------------------------------------------

TEST(Geometry, ObjectsWithoutABlockAreRefusedWithTheFirstCode) {
    // The constructor builds no block for 16 bits, which leaves the header pointer null. The
    // operations must notice this before they read the depth from the header.
    CPictra none(nullptr, nullptr, 4, 4, 16);
    ASSERT_EQ(none.m_pBIH, nullptr);
    EXPECT_EQ(none.fnPIC_Rotation(0, 30.0), 1);
    EXPECT_EQ(none.fnPIC_Rotation(0, 30.0, 10.0, 5.0), 1);
    EXPECT_EQ(none.fnPIC_Scaling(2.0, 2.0), 1);
    EXPECT_EQ(none.fnPIC_Translation(0, 1, 1), 1);
    EXPECT_EQ(none.fnPIC_Crop(0, 0, 1, 1), 1);
    EXPECT_EQ(none.fnPIC_Flip(0), 1);
    EXPECT_EQ(none.fnPIC_Ellipse(), 1);
    EXPECT_EQ(none.fnPIC_Mosaic(1, 1), 1);
    EXPECT_EQ(none.fnPIC_Hoover(0, 0, 0, 1), 1);
    EXPECT_EQ(none.m_pBIH, nullptr);
}

TEST(Geometry, ShortPaletteFromAFileStaysInsideTheBlock) {
    // An 8-bit BMP with only 2 palette entries: results get a full palette,
    // the missing entries black.
    bmpfile::Contents s;
    s.width = 4, s.height = 2, s.bits = 8;
    // The header announces two colours where 8 bits allow 256, so code that assumed a full table
    // would take pixel rows for palette entries.
    s.clrUsed = 2;
    s.palette = {RGBQUAD{10, 0, 0, 0}, RGBQUAD{0, 0, 0, 0}};
    s.rows.assign(8, 1);
    std::vector<unsigned char> file = bmpfile::Build(s);
    CPictra img;
    ASSERT_EQ(img.fnPIC_LoadBMPFromBuffer(file.data(), static_cast<int>(file.size())), 0);
    ASSERT_EQ(img.fnPIC_Rotation(0, 30.0), 0);
    ASSERT_EQ(img.fnPIC_GetPaletteSize(), 1024);
    std::vector<RGBQUAD> pal = PaletteOf(img);
    EXPECT_EQ(pal[0].rgbBlue, 10);
    EXPECT_EQ(pal[200].rgbBlue, 0);
}

// ---- the command ----------------------------------------------------------------------------

#ifdef PICTRA_EXE
namespace {
// Single quotes keep spaces in a path together in the command line; a path that contains a single
// quote itself would break it.
std::string Q(const std::string &s) { return "'" + s + "'"; }
}  // namespace

TEST(GeometryCli, VerbsRunTheOperations) {
    testutil::TempDir dir;
    CPictra img = ThreeByFour();
    ASSERT_EQ(img.fnPIC_SaveBMP(CString((dir / "in.bmp").c_str())), 0);
    // Each verb starts again from in.bmp, so the results do not build on each other. The output is
    // loaded only after success, because out.bmp may still hold the picture of an earlier verb.
    auto run = [&](const std::string &verb) {
        auto r = testutil::RunCli(Q(dir / "in.bmp") + " " + verb + " -o " + Q(dir / "out.bmp"));
        CPictra out;
        if (r.status == 0) {
            EXPECT_EQ(out.fnPIC_LoadBMP(CString((dir / "out.bmp").c_str())), 0);
        }
        return std::make_pair(r, ToGrid(out));
    };
    EXPECT_EQ(run("rotation 0 90").second, (Grid{{0, 41, 31, 21}, {0, 42, 32, 22}, {0, 43, 33, 23}}));
    // Four numbers select the rotation in space, two the rotation in the plane. Here the half turn
    // mirrors the columns and loses no row, unlike a plane turn by 180 degrees.
    EXPECT_EQ(run("rotation 0 180 0 0").second, (Grid{{13, 12, 11}, {23, 22, 21}, {33, 32, 31}, {43, 42, 41}}));
    EXPECT_EQ(run("scaling 2 0.5").second, (Grid{{21, 21, 22, 22, 23, 23}, {41, 41, 42, 42, 43, 43}}));
    EXPECT_EQ(run("translation 1 1 0").second, (Grid{{255, 11, 12}, {255, 21, 22}, {255, 31, 32}, {255, 41, 42}}));
    EXPECT_EQ(run("crop 1 2 2 3").second, (Grid{{32, 33}, {42, 43}}));
    EXPECT_EQ(run("flip 1").second, (Grid{{13, 12, 11}, {23, 22, 21}, {33, 32, 31}, {43, 42, 41}}));
    EXPECT_EQ(run("ellipse").first.status, 0);
    EXPECT_EQ(run("mosaic 2 1").first.status, 0);

    // Exit status 2 means the operation refused and its code is in the message. Status 1 means the
    // command line itself did not fit, as with three numbers for rotation.
    auto refused = run("rotation 2 30");
    EXPECT_EQ(refused.first.status, 2);
    EXPECT_NE(refused.first.err.find("rotation"), std::string::npos);
    EXPECT_NE(refused.first.err.find("(code 3)"), std::string::npos);
    EXPECT_EQ(run("rotation 0 10 20").first.status, 1);  // three numbers
    EXPECT_EQ(run("flip 2").first.status, 2);
    EXPECT_EQ(run("mosaic 3 1").first.status, 2);
    EXPECT_EQ(run("scaling 0 1").first.status, 2);
}

// Two separate runs with one seed must write identical files. The replay in this process then
// shows that the seed given on the command line reaches the generator unchanged.
TEST(GeometryCli, HooverHonoursTheSeed) {
    testutil::TempDir dir;
    CPictra img = testutil::Random(20, 20, 8, 5);
    ASSERT_EQ(img.fnPIC_SaveBMP(CString((dir / "in.bmp").c_str())), 0);
    for (const char *name : {"a.bmp", "b.bmp"}) {
        auto r = testutil::RunCli("--seed 42 " + Q(dir / "in.bmp") + " hoover 0 10 10 1 -o " + Q(dir / name));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(testutil::ReadFile(dir / "a.bmp"), testutil::ReadFile(dir / "b.bmp"));

    CPictra expected(img);
    RefHoover(expected, 0, 10, 10, 1, 42);
    CPictra got;
    ASSERT_EQ(got.fnPIC_LoadBMP(CString((dir / "a.bmp").c_str())), 0);
    EXPECT_EQ(Pixels(got), Pixels(expected));

    // Columns run from 0 to 19, so a centre at 20 is just outside and gives code 2.
    auto r = testutil::RunCli(Q(dir / "in.bmp") + " hoover 0 20 0 1");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("(code 2)"), std::string::npos);
}
#endif
