// The logarithmic Fourier magnitudes of an 8-bit image: one radix-2
// transform over all pixels taken as one sequence.
#include "PictraInternal.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace {

// The transform's own value of pi; its twiddles, and so every picture of
// magnitudes the library writes, follow from it.
constexpr double kPi = 3.14159265;

// Twiddles of one stage are produced in runs of this many, kept on the stack,
// so that each run sweeps the array in order instead of once per twiddle.
constexpr size_t kTwiddleRun = 256;

}  // namespace

void CPictra::fnPIC_Fourier(_complex *const a, int m) {
    if (!a || m < 0 || m > 62) return;
    const size_t n = size_t(1) << m;

    // Bit-reversal reordering.
    size_t j = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (i < j) std::swap(a[i], a[j]);
        size_t k = n / 2;
        while (k <= j) {
            j -= k;
            k /= 2;
        }
        j += k;
    }

    // Decimation-in-time butterflies. The twiddle u_j of a stage is the
    // running product w^j, one complex multiplication per j; the values are
    // exactly those of the product taken j by j, only the butterflies of a run
    // of j are done group after group. Butterflies of one stage touch disjoint
    // pairs, so the order in which they are done does not change any result.
    _complex run[kTwiddleRun];
    for (int s = 1; s <= m; ++s) {
        const size_t le = size_t(1) << s;
        const size_t half = le / 2;
        const double theta = kPi / static_cast<double>(half);
        const double wr = std::cos(theta);
        const double wi = -std::sin(theta);
        double ur = 1.0, ui = 0.0;
        for (size_t j0 = 0; j0 < half; j0 += kTwiddleRun) {
            const size_t count = std::min(kTwiddleRun, half - j0);
            for (size_t k = 0; k < count; ++k) {
                run[k].x = ur;
                run[k].y = ui;
                const double nr = wr * ur - wi * ui;
                ui = wr * ui + wi * ur;
                ur = nr;
            }
            for (size_t g = j0; g < n; g += le) {
                _complex *lo = a + g;
                _complex *hi = lo + half;
                for (size_t k = 0; k < count; ++k) {
                    const double tr = run[k].x * hi[k].x - run[k].y * hi[k].y;
                    const double ti = run[k].y * hi[k].x + run[k].x * hi[k].y;
                    hi[k].x = lo[k].x - tr;
                    hi[k].y = lo[k].y - ti;
                    lo[k].x = lo[k].x + tr;
                    lo[k].y = lo[k].y + ti;
                }
            }
        }
    }
}

int CPictra::fnPIC_FFT(int preparation) {
    if (!m_pBIH) return 1;
    const int width = m_pBIH->biWidth;
    const int height = m_pBIH->biHeight;
    const int64_t n = int64_t(width) * height;
    if (width < 1 || height < 1 || (n & (n - 1)) != 0) return 1;
    // The pixel walk below reads one byte per pixel: the level count and the
    // bit count must both say 8 bits.
    if (m_nLevels != 256 || m_pBIH->biBitCount != 8) return 2;

    _complex *work = new (std::nothrow) _complex[static_cast<size_t>(n)];
    if (!work) return 1;
    m_nAlignedWidth = fnPIC_GetAnchoBitmapAlineado();
    if (preparation != 0 && preparation != 1) {
        delete[] work;
        return 3;
    }

    // Element r * width + c holds storage row r, column c. For widths of 4 or
    // more this is r * aligned width + c; images 1 or 2 pixels wide have
    // padded rows, and their pixels are still taken one after the other.
    const size_t stride = static_cast<size_t>(m_nAlignedWidth);
    for (int r = 0; r < height; ++r) {
        const unsigned char *row = m_pBits + static_cast<size_t>(r) * stride;
        _complex *dst = work + static_cast<size_t>(r) * static_cast<size_t>(width);
        for (int c = 0; c < width; ++c) {
            double v = row[c];
            if (preparation == 1 && ((r + c) & 1)) v = -v;
            dst[c].x = v;
            dst[c].y = 0.0;
        }
    }

    int m = 0;
    while ((int64_t(1) << m) < n) ++m;  // log2 of the power of two n
    fnPIC_Fourier(work, m);

    // The log magnitude goes into the real part; the largest sets the scale.
    double vmax = 0.0;
    for (int64_t k = 0; k < n; ++k) {
        const double x = work[k].x, y = work[k].y;
        const double v = std::log10(std::sqrt(x * x + y * y) + 1.0);
        work[k].x = v;
        if (v > vmax) vmax = v;
    }
    const double scale = vmax > 0.0 ? m_nLevels / vmax : 0.0;

    for (int r = 0; r < height; ++r) {
        unsigned char *row = m_pBits + static_cast<size_t>(r) * stride;
        const _complex *src = work + static_cast<size_t>(r) * static_cast<size_t>(width);
        for (int c = 0; c < width; ++c) {
            // The largest magnitude scales to 256 itself, one past a byte.
            const int p = static_cast<int>(src[c].x * scale);
            row[c] = static_cast<unsigned char>(p > 255 ? 255 : p);
        }
    }
    delete[] work;
    return 0;
}
