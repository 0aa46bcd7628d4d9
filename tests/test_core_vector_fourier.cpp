// The Fourier kernels of core/vector/Fourier.h against their scalar references on
// every instruction set the build compiled that this processor runs. Every
// array ends where its allocation ends, so that the sanitizers see a read or
// write past it; values mix signs, zeros, huge and tiny magnitudes.
#include "core/vector/Fourier.h"
#include "VectorTestUtil.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Rng = std::mt19937;
using vectortest::OnEveryTarget;
using vectortest::Row;

// count doubles, skip elements past the start of their allocation and
// ending at its end.
struct Doubles : Row<double> {
    Doubles(size_t count, size_t skip) : Row<double>(int64_t(count), int((skip + 1) * sizeof(double))) {}
};

// A value of any sign and size: many ordinary ones, some zeros of both
// signs, huge, tiny and subnormal ones.
double AnyValue(Rng &rng) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    switch (rng() % 10) {
    case 0: return rng() & 1 ? 0.0 : -0.0;
    case 1: return unit(rng) * 1e150;
    case 2: return unit(rng) * 1e-160;
    case 3: return unit(rng) * std::numeric_limits<double>::denorm_min() * 1e6;
    case 4: return unit(rng) * 1e300;
    default: return unit(rng) * 4096.0;
    }
}

// The same double, any NaN taken as any other (which operand's NaN an
// addition passes on is the processor's choice).
::testing::AssertionResult Same(double want, double got) {
    if (std::isnan(want) && std::isnan(got)) return ::testing::AssertionSuccess();
    if (std::memcmp(&want, &got, sizeof want) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "want " << want << ", got " << got;
}

void ExpectSameArrays(const std::vector<double> &want, const double *got) {
    for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(Same(want[i], got[i])) << "element " << i;
}

// The arrays of a butterfly test: points parts of `points` points at the
// given stride (for stride 2, y is x + 1 and ends the allocation), and
// twiddles of count elements.
struct Points {
    Points(Rng &rng, int stride, size_t points, size_t skip)
        : doubles(stride == 2 ? 2 * points : points), parts(doubles, skip), second(stride == 2 ? 0 : points, skip) {
        x = parts.get();
        y = stride == 2 ? x + 1 : second.get();
        for (size_t i = 0; i < doubles; ++i) x[i] = AnyValue(rng);
        if (stride != 2)
            for (size_t i = 0; i < points; ++i) y[i] = AnyValue(rng);
    }
    size_t doubles;
    Doubles parts, second;
    double *x, *y;
};

struct RunCase {
    int stride;
    size_t first, end, step, half, count;
};

// The stages the transform does (first and second stage, whole and partial
// vectors of every width) and groups that do not fill the last vector.
const RunCase kRuns[] = {
    {1, 0, 64, 2, 1, 1},    {1, 0, 63, 2, 1, 1},   {1, 4, 37, 2, 1, 1},   {1, 0, 64, 4, 2, 2},   {1, 0, 61, 4, 2, 2},
    {1, 8, 92, 4, 2, 2},    {1, 0, 64, 8, 4, 4},   {1, 0, 128, 16, 8, 8}, {1, 0, 96, 32, 16, 16}, {1, 3, 70, 16, 5, 3},
    {1, 0, 50, 20, 9, 9},   {1, 1, 200, 40, 13, 7}, {1, 0, 8, 8, 4, 0},    {2, 0, 64, 2, 1, 1},   {2, 0, 64, 4, 2, 2},
    {2, 0, 64, 8, 4, 4},    {2, 0, 96, 32, 16, 16}, {2, 3, 70, 16, 5, 3}, {2, 1, 200, 40, 13, 7},
};

// The points a case touches: up to the last group's last upper point.
size_t PointsOf(size_t first, size_t end, size_t step, size_t reach) {
    size_t last = first;
    while (last + step < end) last += step;
    return last + reach;
}

std::string Describe(const char *target, int stride, size_t first, size_t end, size_t half, size_t count,
                     size_t skip) {
    return std::string(target) + " stride " + std::to_string(stride) + ", groups " + std::to_string(first) + " to " +
           std::to_string(end) + ", half " + std::to_string(half) + ", count " + std::to_string(count) + ", skip " +
           std::to_string(skip);
}

std::vector<double> Twiddles(Rng &rng, size_t count) {
    std::vector<double> t(count);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (auto &v : t) v = rng() % 8 == 0 ? AnyValue(rng) : unit(rng);
    return t;
}

TEST(CoreVectorFourier, ButterflyRunsMatchTheirReferenceOnEveryTarget) {
    OnEveryTarget([](const char *target) {
        Rng rng(11);
        for (const RunCase &c : kRuns)
            for (size_t skip = 0; skip < 4; ++skip) {
                SCOPED_TRACE(Describe(target, c.stride, c.first, c.end, c.half, c.count, skip));
                const size_t points = PointsOf(c.first, c.end, c.step, c.half + c.count);
                Points p(rng, c.stride, points, skip);
                const std::vector<double> ur = Twiddles(rng, c.count), ui = Twiddles(rng, c.count);
                const size_t size = c.stride == 2 ? 2 * points : points;
                std::vector<double> wantX(p.x, p.x + size), wantY(p.y, p.y + (c.stride == 2 ? size - 1 : size));
                if (c.stride == 2)
                    pictra::plain::ButterflyRuns(wantX.data(), wantX.data() + 1, 2, c.first, c.end, c.step, c.half,
                                                 ur.data(), ui.data(), c.count);
                else
                    pictra::plain::ButterflyRuns(wantX.data(), wantY.data(), 1, c.first, c.end, c.step, c.half,
                                                 ur.data(), ui.data(), c.count);
                pictra::ButterflyRuns(p.x, p.y, c.stride, c.first, c.end, c.step, c.half, ur.data(), ui.data(),
                                      c.count);
                ExpectSameArrays(wantX, p.x);
                if (c.stride == 1) ExpectSameArrays(wantY, p.y);
                if (::testing::Test::HasFatalFailure()) return;
            }
    });
}

TEST(CoreVectorFourier, ButterflyQuadsMatchTheirReferenceOnEveryTarget) {
    struct QuadCase {
        int stride;
        size_t first, end, half, count;
    };
    const QuadCase cases[] = {{1, 0, 64, 16, 16}, {1, 3, 200, 16, 13}, {1, 0, 40, 8, 5},   {1, 0, 16, 4, 1},
                              {1, 0, 48, 4, 2},   {1, 2, 130, 32, 32}, {2, 0, 64, 16, 16}, {2, 3, 200, 16, 13},
                              {2, 0, 16, 4, 1},   {2, 1, 9, 2, 2}};
    OnEveryTarget([&](const char *target) {
        Rng rng(12);
        for (const QuadCase &c : cases)
            for (size_t skip = 0; skip < 4; ++skip) {
                SCOPED_TRACE(Describe(target, c.stride, c.first, c.end, c.half, c.count, skip));
                const size_t points = PointsOf(c.first, c.end, 4 * c.half, 3 * c.half + c.count);
                Points p(rng, c.stride, points, skip);
                std::vector<std::vector<double>> t;
                for (int k = 0; k < 6; ++k) t.push_back(Twiddles(rng, c.count));
                const pictra::FourierTwiddles tw{t[0].data(), t[1].data(), t[2].data(),
                                                 t[3].data(), t[4].data(), t[5].data()};
                const size_t size = c.stride == 2 ? 2 * points : points;
                std::vector<double> wantX(p.x, p.x + size), wantY(p.y, p.y + (c.stride == 2 ? size - 1 : size));
                pictra::plain::ButterflyQuads(wantX.data(), c.stride == 2 ? wantX.data() + 1 : wantY.data(), c.stride,
                                              c.first, c.end, c.half, tw, c.count);
                pictra::ButterflyQuads(p.x, p.y, c.stride, c.first, c.end, c.half, tw, c.count);
                ExpectSameArrays(wantX, p.x);
                if (c.stride == 1) ExpectSameArrays(wantY, p.y);
                if (::testing::Test::HasFatalFailure()) return;
            }
    });
}

// The two-stage sweep is the two stages one after the other.
TEST(CoreVectorFourier, ButterflyQuadsAreTwoStages) {
    Rng rng(13);
    const size_t n = 64, half = 8;
    Points p(rng, 1, n, 0);
    std::vector<std::vector<double>> t;
    for (int k = 0; k < 6; ++k) t.push_back(Twiddles(rng, half));
    std::vector<double> x(p.x, p.x + n), y(p.y, p.y + n);
    pictra::ButterflyRuns(x.data(), y.data(), 1, 0, n, 2 * half, half, t[0].data(), t[1].data(), half);
    // The larger stage: twiddles u for its first half, v for its second.
    std::vector<double> ur(t[2]), ui(t[3]);
    ur.insert(ur.end(), t[4].begin(), t[4].end());
    ui.insert(ui.end(), t[5].begin(), t[5].end());
    pictra::ButterflyRuns(x.data(), y.data(), 1, 0, n, 4 * half, 2 * half, ur.data(), ui.data(), 2 * half);
    pictra::ButterflyQuads(p.x, p.y, 1, 0, n, half, {t[0].data(), t[1].data(), t[2].data(), t[3].data(), t[4].data(),
                                                     t[5].data()},
                           half);
    ExpectSameArrays(x, p.x);
    ExpectSameArrays(y, p.y);
}

TEST(CoreVectorFourier, QuickLogsMatchTheirReferenceOnEveryTarget) {
    OnEveryTarget([](const char *target) {
        Rng rng(14);
        for (int64_t n = 0; n <= 200; ++n)
            for (size_t skip = 0; skip < 4; ++skip) {
                SCOPED_TRACE(std::string(target) + ", length " + std::to_string(n) + ", skip " + std::to_string(skip));
                Doubles re(size_t(n), skip), im(size_t(n), 3 - skip);
                for (int64_t k = 0; k < n; ++k) re.get()[k] = AnyValue(rng), im.get()[k] = AnyValue(rng);
                std::vector<double> wantRe(re.get(), re.get() + n), wantIm(im.get(), im.get() + n);
                const double wantTop = pictra::plain::QuickLogs(wantRe.data(), wantIm.data(), n);
                ASSERT_TRUE(Same(wantTop, pictra::QuickLogs(re.get(), im.get(), n)));
                ExpectSameArrays(wantRe, re.get());
                ExpectSameArrays(wantIm, im.get());
                if (::testing::Test::HasFatalFailure()) return;
            }
    });
}

// The slack the transform allows the quick logarithm, over the magnitudes
// it meets and beyond, at powers of two and next to them.
TEST(CoreVectorFourier, QuickLogIsWithinItsSlackOfTheLibrary) {
    std::vector<double> ts = {1.0, std::nextafter(1.0, 2.0), std::sqrt(2.0), std::nextafter(std::sqrt(2.0), 2.0),
                              2.0, 3.0, 1e6, 1e15, 1e300};
    for (int e = 1; e < 60; ++e) {
        ts.push_back(std::ldexp(1.0, e));
        ts.push_back(std::nextafter(std::ldexp(1.0, e), 0.0));
        ts.push_back(std::ldexp(1.4142135623730951, e));
    }
    Rng rng(15);
    std::uniform_real_distribution<double> wide(0.0, 60.0);
    for (int k = 0; k < 2000; ++k) ts.push_back(std::exp2(wide(rng)));
    for (double t : ts)
        EXPECT_NEAR(pictra::plain::QuickLog10(t), std::log10(t), 1e-12 * std::max(1.0, std::log10(t))) << t;
    // |z| = 3 and 4 give |z| + 1 = 4 and 5.
    double re[] = {3.0, 0.0, 0.0}, im[] = {0.0, -4.0, 0.0};
    EXPECT_NEAR(pictra::QuickLogs(re, im, 3), std::log10(5.0), 1e-12);
    EXPECT_EQ(re[0], 9.0);
    EXPECT_EQ(re[1], 16.0);
    EXPECT_NEAR(im[0], std::log10(4.0), 1e-12);
    EXPECT_EQ(im[2], 0.0);
}

TEST(CoreVectorFourier, LogBytesMatchTheirReferenceOnEveryTarget) {
    OnEveryTarget([](const char *target) {
        Rng rng(16);
        std::uniform_real_distribution<double> level(0.0, 2.5), near(-3e-9, 3e-9);
        for (int64_t n = 0; n <= 200; ++n)
            for (size_t skip = 0; skip < 4; ++skip) {
                SCOPED_TRACE(std::string(target) + ", length " + std::to_string(n) + ", skip " + std::to_string(skip));
                const double scale = 100.0 + double(rng() % 64), reach = 2e-12 * scale + 1e-9;
                Doubles quick(size_t(n), skip), squares(size_t(n), 3 - skip);
                for (int64_t k = 0; k < n; ++k) {
                    // Mostly the magnitude's own logarithm; some placed next to
                    // a whole number, some far above a byte, some zero.
                    double q = level(rng);
                    if (rng() % 6 == 0) q = (std::floor(q * scale) + near(rng)) / scale;
                    if (rng() % 20 == 0) q = 0.0;
                    if (rng() % 25 == 0) q = 3.0 + level(rng);
                    quick.get()[k] = q;
                    const double t = std::pow(10.0, q) - 1.0;
                    squares.get()[k] = rng() % 4 == 0 ? t * t * (1.0 + 1e-12) : t * t;
                }
                std::vector<unsigned char> want(size_t(n) + 1, 7), got(size_t(n) + 1, 7);
                pictra::plain::LogBytes(quick.get(), squares.get(), n, scale, reach, want.data());
                pictra::LogBytes(quick.get(), squares.get(), n, scale, reach, got.data());
                ASSERT_EQ(want, got);
            }
    });
}

// A quick value near a whole number takes the library's logarithm; one far
// from it is truncated as it is; the top is held at 255.
TEST(CoreVectorFourier, LogBytesTakeTheLibraryNearWholeNumbers) {
    const double scale = 100.0, reach = 2e-12 * scale + 1e-9;
    const double t = std::pow(10.0, 1.5) - 1.0;  // log10(t + 1) * 100 = 150
    struct Case {
        double quick, square;
        int byte;
    };
    const Case cases[] = {
        {1.5, t * t * (1 - 1e-9), 149},  // the library's value just below 150 wins
        {1.5 + 1e-15, t * t * (1 + 1e-9), 150},
        {1.234, 0.0, 123},               // far from a whole number: the quick value alone
        {2.565, 0.0, 255},
        {3.905, 0.0, 255},
        {0.0, 0.0, 0},
    };
    for (int copies : {1, 17}) {
        std::vector<double> quick, squares;
        for (int c = 0; c < copies; ++c)
            for (const Case &k : cases) quick.push_back(k.quick), squares.push_back(k.square);
        std::vector<unsigned char> out(quick.size());
        pictra::LogBytes(quick.data(), squares.data(), int64_t(quick.size()), scale, reach, out.data());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(int(out[i]), cases[i % (sizeof cases / sizeof cases[0])].byte) << i;
    }
    EXPECT_EQ(pictra::MagnitudeLog10(0.0), std::log10(1.0));
    EXPECT_EQ(pictra::MagnitudeLog10(81.0), 1.0);
}

}  // namespace
