// The convolution's kernel plan on its own: the separated form, the division
// by a multiply and a shift, the accumulator and the row loop each kernel gets.
#include "filters/KernelPlan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace pictra::convolution;

namespace {

// One kernel and the verdict Describe must give on it. The weights run row by row, so there must
// be size * size of them.
struct SeparableCase {
    const char *name;
    int size;
    std::vector<int> weights;
    bool separable;
};

// Being a product of a column and a row is not enough: the split must also save weights. The side
// 2 kernel is such a product, since 6 * -6 equals 9 * -4, but it has 4 weights either way and
// stays whole.
const SeparableCase kSeparable[] = {
    {"box 3", 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}, true},
    {"gaussian", 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, true},
    {"sobel", 3, {-1, 0, 1, -2, 0, 2, -1, 0, 1}, true},
    {"prewitt", 3, {-1, -1, -1, 0, 0, 0, 1, 1, 1}, true},
    {"rows of a common factor", 3, {2, 4, 2, 4, 8, 4, -2, -4, -2}, true},
    {"side 2, as many weights either way", 2, {6, 9, -4, -6}, false},
    {"laplacian", 3, {0, -1, 0, -1, 4, -1, 0, -1, 0}, false},
    {"roberts", 2, {0, 1, -1, 0}, false},
    // Rank one, but a single weight: the separated form would do more work.
    {"one weight", 3, {0, 0, 0, 0, 5, 0, 0, 0, 0}, false},
    {"all zero", 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
    {"one by one", 1, {7}, false},
};

TEST(KernelPlan, SeparatedFormRebuildsTheKernel) {
    for (const SeparableCase &c : kSeparable) {
        SCOPED_TRACE(c.name);
        const Kernel k = Describe(c.weights.data(), c.size);
        EXPECT_EQ(k.size, c.size);
        // Compares addresses, not values: the kernel points into the caller's array, which must
        // outlive it.
        EXPECT_EQ(k.weights, c.weights.data());
        ASSERT_EQ(k.separable, c.separable);
        if (!k.separable) continue;
        ASSERT_EQ(k.column.size(), size_t(c.size));
        ASSERT_EQ(k.row.size(), size_t(c.size));
        // Only the products are compared, so any split of a common factor between column and row
        // passes. For sobel, column (1, 2, 1) and row (-1, 0, 1) give 2 * 1 = 2 at r = 1, l = 2,
        // which is weight 5.
        for (int r = 0; r < c.size; ++r)
            for (int l = 0; l < c.size; ++l)
                EXPECT_EQ(k.column[size_t(r)] * k.row[size_t(l)], c.weights[size_t(r * c.size + l)]) << r << "," << l;
    }
}

// (|sum| * multiplier) >> 16 >> shift, as the 16-bit row loops divide.
int64_t Divided(int64_t a, const Division &d) {
    if (d.form == 0) return a;
    // Takes sums of zero or more; the sign is kept apart in the division. With multiplier 32768
    // and form 1, a = 255 gives 8355840 >> 16 = 127, which is 255 / 2 rounded down.
    const int64_t high = (a * d.multiplier) >> 16;
    return d.form == 1 ? high : high >> d.shift;
}

TEST(KernelPlan, DivisionIsExactForEverySumTheKernelMakes) {
    for (int divisor : {1, -1, 2, 3, 7, 9, -16, 16, 25, 100, 128, 255, 1000, 32767, 100000}) {
        // 2295 is 9 * 255, the largest sum of a 3 x 3 box over bytes, and 32767 is the top of a
        // signed 16-bit sum.
        for (int64_t largest : {int64_t(255), int64_t(2295), int64_t(32767)}) {
            SCOPED_TRACE(testing::Message() << "divisor " << divisor << ", sums up to " << largest);
            Division d{};
            ASSERT_TRUE(FindDivision(divisor, largest, d));
            EXPECT_EQ(d.negative, divisor < 0);
            const int64_t size = divisor < 0 ? -int64_t(divisor) : divisor;
            EXPECT_EQ(d.form == 0, size == 1);
            // Tries each sum because a rounded multiplier drifts as sums grow. Dividing by 9 with
            // 7282 and no shift is right up to 32767, but 32768 would give 3641 instead of 3640.
            for (int64_t a = 0; a <= largest; ++a) ASSERT_EQ(Divided(a, d), a / size) << a;
        }
    }
}

TEST(KernelPlan, NoShortDivisionBeyondSixteenBits) {
    Division d{};
    // One more than a signed 16-bit sum can hold, so a real divisor is refused, while a divisor of
    // 1 needs no multiplier and has no such limit.
    EXPECT_FALSE(FindDivision(9, 32768, d));
    EXPECT_TRUE(FindDivision(1, 1 << 20, d));  // nothing to divide
    EXPECT_EQ(d.form, 0);
}

// A 3 x 3 kernel of one centre weight and the given corner weight, which
// sets the positive and negative weight sums exactly.
std::vector<int> Centre(int centre, int corner) { return {corner, 0, 0, 0, centre, 0, 0, 0, 0}; }

struct AccumulatorCase {
    int centre, corner;
    Accumulator expected;
};

// The limits are met exactly: 128 * 255 = 32640 fits 16 bits and 129 * 255 = 32895 does not;
// 8421504 * 255 = 2147483520 fits 32 bits and one more weight does not. The two signs are judged
// apart, so 100 with -128 still fits.
TEST(KernelPlan, NarrowestAccumulatorThatHoldsEverySum) {
    // 255 times the larger of the two weight sums against 16, 32 and 64 bits.
    const AccumulatorCase cases[] = {
        {128, 0, Accumulator::Int16},           {129, 0, Accumulator::Int32},
        {0, -128, Accumulator::Int16},          {100, -128, Accumulator::Int16},
        {100, -129, Accumulator::Int32},        {8421504, 0, Accumulator::Int32},
        {8421505, 0, Accumulator::Int64},       {0, -8421505, Accumulator::Int64},
        {2147483647, -2147483647, Accumulator::Int64},
    };
    for (const AccumulatorCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.centre << ", " << c.corner);
        const std::vector<int> w = Centre(c.centre, c.corner);
        Plan plan;
        ASSERT_TRUE(MakePlan(w.data(), 3, 1, 1, plan));
        EXPECT_EQ(plan.accumulator, c.expected);
        EXPECT_EQ(plan.positive, c.centre > 0 ? c.centre : 0);
        // The negative sum is stored as a magnitude, and the weight is widened before its sign is
        // turned.
        EXPECT_EQ(plan.negative, c.corner < 0 ? -int64_t(c.corner) : 0);
    }
}

struct LoopCase {
    const char *name;
    int size;
    std::vector<int> weights;
    int divisor, mode;
    RowLoop expected;
};

TEST(KernelPlan, RowLoopFollowsFromTheKernel) {
    // The parentheses matter: braces would make a kernel of two weights, 49 and 1.
    const std::vector<int> box7(49, 1), gaussian = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    // Mode 0 takes Stretch even for a separable kernel. In the last case the weights add up to
    // 224, so a sum can reach 57120, too much for 16 bits although the divisor brings it back to
    // 255.
    const LoopCase cases[] = {
        {"stretch keeps every sum", 3, gaussian, 16, 0, RowLoop::Stretch},
        {"separated gaussian", 3, gaussian, 16, 1, RowLoop::Separated16},
        {"separated sobel, absolute", 3, {-1, 0, 1, -2, 0, 2, -1, 0, 1}, 1, 2, RowLoop::Separated16},
        {"separated box 5", 5, std::vector<int>(25, 1), 25, 1, RowLoop::Separated16},
        {"laplacian", 3, {0, -1, 0, -1, 4, -1, 0, -1, 0}, 1, 1, RowLoop::Bytes16},
        {"separated, but of side 7", 7, box7, 49, 1, RowLoop::Bytes16},
        {"sums beyond 16 bits", 3, {6, 25, 6, 25, 100, 25, 6, 25, 6}, 224, 1, RowLoop::Mapped},
    };
    for (const LoopCase &c : cases) {
        SCOPED_TRACE(c.name);
        Plan plan;
        ASSERT_TRUE(MakePlan(c.weights.data(), c.size, c.divisor, c.mode, plan));
        EXPECT_EQ(plan.loop, c.expected);
        // Accumulator and division are checked only for the two 16-bit loops, which depend on
        // both.
        if (c.expected == RowLoop::Separated16 || c.expected == RowLoop::Bytes16) {
            EXPECT_EQ(plan.accumulator, Accumulator::Int16);
            EXPECT_EQ(plan.division.negative, c.divisor < 0);
        }
    }
}

}  // namespace
