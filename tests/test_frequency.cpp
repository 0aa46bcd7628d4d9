// The picture of Fourier magnitudes.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>

using testutil::Make;

namespace {

// Opens the transform itself to the tests.
struct Transform : CPictra {
    using CPictra::fnPIC_Fourier;
};

// The transform in its plainest form: the twiddle of each j by a running
// product, then the butterflies of that j across the whole array.
void PlainFourier(std::vector<_complex> &a, int m) {
    const int n = 1 << m;
    int j = 0;
    for (int i = 0; i < n - 1; ++i) {
        if (i < j) std::swap(a[i], a[j]);
        int k = n / 2;
        while (k <= j) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
    for (int s = 1; s <= m; ++s) {
        const int le = 1 << s, half = le / 2;
        const double theta = 3.14159265 / half;
        const double wr = std::cos(theta), wi = -std::sin(theta);
        double ur = 1.0, ui = 0.0;
        for (int jj = 0; jj < half; ++jj) {
            for (int i = jj; i < n; i += le) {
                const int p = i + half;
                const double tr = ur * a[p].x - ui * a[p].y;
                const double ti = ui * a[p].x + ur * a[p].y;
                a[p].x = a[i].x - tr;
                a[p].y = a[i].y - ti;
                a[i].x = a[i].x + tr;
                a[i].y = a[i].y + ti;
            }
            const double nr = wr * ur - wi * ui;
            ui = wr * ui + wi * ur;
            ur = nr;
        }
    }
}

// Pixel values in storage order (bottom row first), as the transform reads them.
std::vector<unsigned> StorageOrder(CPictra &img) {
    std::vector<unsigned> v;
    for (int y = img.fnPIC_GetRows() - 1; y >= 0; --y)
        for (int x = 0; x < img.fnPIC_GetColumns(); ++x) v.push_back(img.fnPIC_GetPixel(x, y));
    return v;
}

// An 8-bit image whose pixels, in storage order, are seq.
CPictra FromSequence(int width, int height, const std::vector<unsigned> &seq) {
    return Make(width, height, 8, [&](int x, int y) { return seq[static_cast<size_t>((height - 1 - y) * width + x)]; });
}

std::vector<unsigned> RandomSequence(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned> v(n);
    for (auto &e : v) e = rng() & 255u;
    return v;
}

}  // namespace

TEST(Fourier, ResultCodesInOrder) {
    struct Case {
        int width, height, bits, preparation, code;
    } cases[] = {
        {6, 4, 8, 0, 1},   // 24 pixels
        {6, 4, 24, 2, 1},  // the size is checked first
        {8, 8, 24, 0, 2},  {8, 8, 4, 0, 2}, {8, 8, 1, 2, 2},
        {8, 8, 8, 2, 3},   {8, 8, 8, -1, 3},
    };
    for (const Case &c : cases) {
        CPictra img = testutil::Random(c.width, c.height, c.bits, 7);
        auto before = testutil::Dib(img);
        EXPECT_EQ(img.fnPIC_FFT(c.preparation), c.code) << c.width << "x" << c.height << " bits " << c.bits;
        EXPECT_EQ(testutil::Dib(img), before);
    }
    CPictra none(nullptr, nullptr, 0, 0, 8);
    EXPECT_EQ(none.fnPIC_FFT(0), 1);
}

TEST(Fourier, UniformImageHasOnlyTheZeroBin) {
    std::vector<RGBQUAD> colours(256, RGBQUAD{10, 200, 30, 0});  // a colour palette is not looked at
    CPictra img = Make(8, 8, 8, [](int, int) { return 77u; }, colours.data());
    img.m_strFileName = "uniform.bmp";
    const auto before = testutil::Dib(img);
    const std::vector<unsigned char> palette(before.begin() + 40, before.begin() + 40 + 1024);
    ASSERT_EQ(img.fnPIC_FFT(0), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(img.fnPIC_GetPixel(x, y), (x == 0 && y == 7) ? 255u : 0u) << x << "," << y;
    auto after = testutil::Dib(img);
    EXPECT_EQ(std::vector<unsigned char>(after.begin() + 40, after.begin() + 40 + 1024), palette);
    EXPECT_STREQ(img.m_strFileName.c_str(), "uniform.bmp");
    EXPECT_EQ(img.fnPIC_GetColumns(), 8);
    EXPECT_EQ(img.fnPIC_GetColorDepth(), 8);
}

TEST(Fourier, AlternatedUniformImageHasNothingInTheZeroBin) {
    CPictra img = Make(8, 8, 8, [](int, int) { return 77u; });
    ASSERT_EQ(img.fnPIC_FFT(1), 0);
    EXPECT_EQ(img.fnPIC_GetPixel(0, 7), 0u);
    unsigned top = 0;
    for (unsigned v : testutil::Pixels(img)) top = std::max(top, v);
    EXPECT_EQ(top, 255u);  // the largest magnitude, brought into a byte
}

TEST(Fourier, ZeroImagesStayZero) {
    for (int prep : {0, 1}) {
        CPictra img = Make(16, 4, 8, [](int, int) { return 0u; });
        ASSERT_EQ(img.fnPIC_FFT(prep), 0);
        for (unsigned v : testutil::Pixels(img)) EXPECT_EQ(v, 0u);
    }
    CPictra one = Make(1, 1, 8, [](int, int) { return 0u; });
    ASSERT_EQ(one.fnPIC_FFT(0), 0);
    EXPECT_EQ(one.fnPIC_GetPixel(0, 0), 0u);
    // One pixel of any other value is its own largest magnitude.
    CPictra lit = Make(1, 1, 8, [](int, int) { return 9u; });
    ASSERT_EQ(lit.fnPIC_FFT(0), 0);
    EXPECT_EQ(lit.fnPIC_GetPixel(0, 0), 255u);
}

// The magnitudes against a direct transform computed here. Differences come
// only from the running twiddles and the transform's value of pi, far below a
// pixel step, so a pixel may differ only where the exact value sits on a
// step.
TEST(Fourier, SmallImageMatchesDirectTransform) {
    const long double pi = std::acos(-1.0L);
    for (int prep : {0, 1}) {
        const int w = 8, h = 4, n = w * h;
        auto seq = RandomSequence(n, 3 + prep);
        CPictra img = FromSequence(w, h, seq);
        std::vector<double> v(n);
        double vmax = 0;
        for (int k = 0; k < n; ++k) {
            std::complex<long double> sum = 0;
            for (int i = 0; i < n; ++i) {
                const int r = i / w, c = i % w;
                long double x = seq[static_cast<size_t>(i)];
                if (prep == 1 && (r + c) % 2) x = -x;
                sum += x * std::polar(1.0L, -2.0L * pi * k * i / n);
            }
            v[k] = std::log10(static_cast<double>(std::abs(sum)) + 1.0);
            vmax = std::max(vmax, v[k]);
        }
        ASSERT_EQ(img.fnPIC_FFT(prep), 0);
        auto got = StorageOrder(img);
        for (int k = 0; k < n; ++k) {
            const double exact = v[k] * 256.0 / vmax;
            const unsigned want = std::min(255u, static_cast<unsigned>(exact));
            const bool onStep = std::fabs(exact - std::round(exact)) < 1e-6;
            if (onStep)
                EXPECT_NEAR(double(got[k]), double(want), 1.0) << "bin " << k;
            else
                EXPECT_EQ(got[k], want) << "bin " << k << " exact " << exact;
        }
    }
}

// The transform is the plain running-twiddle transform to the last bit.
TEST(Fourier, TransformMatchesPlainTransformExactly) {
    for (int m : {0, 1, 5, 10, 14}) {
        const size_t n = size_t(1) << m;
        std::mt19937 rng(m);
        std::vector<_complex> a(n);
        for (auto &e : a) e = _complex{double(rng() % 512) - 255.0, double(rng() % 3)};
        std::vector<_complex> b = a;
        Transform t;
        t.fnPIC_Fourier(a.data(), m);
        PlainFourier(b, m);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(_complex)), 0) << "m = " << m;
    }
}

// Pixels are one sequence in storage order, whatever the shape, also for
// images so narrow that their rows are padded.
TEST(Fourier, ShapeDoesNotMatter) {
    auto seq = RandomSequence(64, 11);
    struct Shape {
        int w, h;
    } shapes[] = {{4, 16}, {16, 4}, {1, 64}, {2, 32}, {64, 1}};
    std::vector<unsigned> first;
    for (const Shape &s : shapes) {
        CPictra img = FromSequence(s.w, s.h, seq);
        ASSERT_EQ(img.fnPIC_FFT(0), 0) << s.w << "x" << s.h;
        auto got = StorageOrder(img);
        if (first.empty())
            first = got;
        else
            EXPECT_EQ(got, first) << s.w << "x" << s.h;
    }
}

TEST(Fourier, PaddingOfNarrowRowsIsLeftAlone) {
    CPictra img = testutil::Random(2, 8, 8, 5);
    for (int r = 0; r < 8; ++r) img.m_pBits[r * 4 + 2] = img.m_pBits[r * 4 + 3] = 0xA5;
    ASSERT_EQ(img.fnPIC_FFT(1), 0);
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(img.m_pBits[r * 4 + 2], 0xA5);
        EXPECT_EQ(img.m_pBits[r * 4 + 3], 0xA5);
    }
}

#ifdef PICTRA_EXE
TEST(Fourier, Command) {
    testutil::TempDir dir;
    CPictra img = Make(8, 8, 8, [](int, int) { return 40u; });
    ASSERT_EQ(img.fnPIC_SaveBMP(CString((dir / "in.bmp").c_str())), 0);
    auto r = testutil::RunCli("'" + (dir / "in.bmp") + "' fft 0 -o '" + (dir / "out.bmp") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    CPictra out;
    ASSERT_EQ(out.fnPIC_LoadBMP(CString((dir / "out.bmp").c_str())), 0);
    EXPECT_EQ(out.fnPIC_GetPixel(0, 7), 255u);
    EXPECT_EQ(out.fnPIC_GetPixel(1, 7), 0u);

    r = testutil::RunCli("'" + (dir / "in.bmp") + "' fft 2");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("fft: the preparation is not 0 or 1 (code 3)"), std::string::npos) << r.err;
}
#endif
