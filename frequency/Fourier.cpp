// The logarithmic Fourier magnitudes of an 8-bit image: one radix-2
// transform over all pixels taken as one sequence.
#include "core/Blocks.h"
#include "core/Parallel.h"
#include "core/Rows.h"
#include "core/vector/Fourier.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

// The transform's own value of pi; its twiddles, and so every picture of
// magnitudes the library writes, follow from it.
constexpr double kPi = 3.14159265;

// Twiddles of one stage are produced in runs of this many, kept on the stack,
// so that each run sweeps the array in order instead of once per twiddle.
constexpr size_t kTwiddleRun = 256;

}  // namespace

namespace {

// The points are either the transform's own records of two doubles
// (stride 2: the real part of point i at x[2 i], the imaginary part at
// y[2 i], y = x + 1) or two arrays of parts (stride 1), which vector code
// handles better. The arithmetic is the same in both (see
// pictra::ButterflyRuns).

// The twiddles of a stage are the running product w^j, one complex
// multiplication per j, starting from 1; the same values whatever is done
// with them in between.
struct Twiddles {
    double wr, wi, ur = 1.0, ui = 0.0;
    explicit Twiddles(size_t half) {
        const double theta = kPi / static_cast<double>(half);
        wr = std::cos(theta);
        wi = -std::sin(theta);
    }
    void Step(double &outR, double &outI) {
        outR = ur;
        outI = ui;
        const double nr = wr * ur - wi * ui;
        ui = wr * ui + wi * ur;
        ur = nr;
    }
    void Next(double *outR, double *outI, size_t count) {
        for (size_t k = 0; k < count; ++k) Step(outR[k], outI[k]);
    }
    void Skip(size_t count) {
        double r[kTwiddleRun], i[kTwiddleRun];
        for (size_t done = 0; done < count; done += kTwiddleRun) Next(r, i, std::min(kTwiddleRun, count - done));
    }
};

// Stages whose groups fit within this many points are done block by block,
// all of them on one block before the next, while it stays in the cache;
// their twiddles are made once, in a table.
constexpr int kBlockStages = 14;

// Decimation-in-time butterflies of n = 2^m points already in bit-reversed
// order. Butterflies of one stage touch disjoint pairs, and a stage only
// reads what the stages before it wrote in the same group, so doing the
// small stages block by block and the others group after group changes no
// value: each butterfly gets the same inputs and twiddle as in the plain
// order.
void Butterflies(double *const x, double *const y, int stride, int m) {
    const size_t n = size_t(1) << m;
    int first = 1;  // the first stage still to do
    const int blocked = std::min(m, kBlockStages);
    if (blocked >= 1) {
        // tableR + (1 << (s - 1)) holds the twiddles of stage s. Without
        // it the stages go the plain way, to the same values.
        const pictra::SpareAllocations spare;
        const auto table = pictra::Scratch<double>(int64_t(2) << blocked);
        if (double *const tableR = table.get()) {
            double *tableI = tableR + (size_t(1) << blocked);
            for (int s = 1; s <= blocked; ++s) {
                const size_t half = size_t(1) << (s - 1);
                Twiddles(half).Next(tableR + half, tableI + half, half);
            }
            // Blocks are disjoint: they split over threads as they come.
            const size_t block = size_t(1) << blocked;
            pictra::ForRows(int64_t(n / block), int64_t(block) * blocked, [&](int64_t from, int64_t to) {
                for (size_t b = size_t(from) * block; b < size_t(to) * block; b += block)
                    for (int s = 1; s <= blocked; ++s) {
                        const size_t le = size_t(1) << s, half = le / 2;
                        pictra::ButterflyRuns(x, y, stride, b, b + block, le, half, tableR + half, tableI + half,
                                              half);
                    }
            });
            first = blocked + 1;
        }
    }
    // The larger stages two at a time, one sweep over the array for both:
    // stage s pairs (i, i + half) and (i + le, i + le + half), stage s + 1
    // then pairs (i, i + le) and (i + half, i + le + half), a closed set of
    // four points. Groups of a sweep are disjoint and split over threads;
    // each stripe makes the sweep's twiddles itself, the same running
    // products, so a sweep of few groups (the largest) stays on one thread.
    int s = first;
    for (; s + 1 <= m; s += 2) {
        const size_t le = size_t(1) << s, half = le / 2;
        pictra::ForRows(int64_t(n / (2 * le)), int64_t(2 * le), [&](int64_t from, int64_t to) {
            double runR[kTwiddleRun], runI[kTwiddleRun], nextR[kTwiddleRun], nextI[kTwiddleRun], highR[kTwiddleRun],
                highI[kTwiddleRun];
            Twiddles own(half), low(le), high(le);
            high.Skip(half);
            for (size_t j0 = 0; j0 < half; j0 += kTwiddleRun) {
                const size_t count = std::min(kTwiddleRun, half - j0);
                // The three products side by side: their chains of
                // multiplications overlap.
                for (size_t k = 0; k < count; ++k) {
                    own.Step(runR[k], runI[k]);
                    low.Step(nextR[k], nextI[k]);
                    high.Step(highR[k], highI[k]);
                }
                pictra::ButterflyQuads(x, y, stride, size_t(from) * 2 * le + j0, size_t(to) * 2 * le, half,
                                       {runR, runI, nextR, nextI, highR, highI}, count);
            }
        });
    }
    for (; s <= m; ++s) {
        const size_t le = size_t(1) << s, half = le / 2;
        pictra::ForRows(int64_t(n / le), int64_t(le), [&](int64_t from, int64_t to) {
            double runR[kTwiddleRun], runI[kTwiddleRun];
            Twiddles twiddles(half);
            for (size_t j0 = 0; j0 < half; j0 += kTwiddleRun) {
                const size_t count = std::min(kTwiddleRun, half - j0);
                twiddles.Next(runR, runI, count);
                pictra::ButterflyRuns(x, y, stride, size_t(from) * le + j0, size_t(to) * le, le, half, runR, runI,
                                      count);
            }
        });
    }
}

// Bit-reversal reordering, as the transform defines it.
void BitReverse(_complex *const a, size_t n) {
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
}

// log10(t) for t >= 1 without the library call (pictra::QuickLogs), within
// kLogSlack of the library's value: t = 2^e f with f within [sqrt(1/2),
// sqrt(2)), and ln f = 2 (s + s^3 / 3 + ... + s^21 / 21) with s = (f - 1) /
// (f + 1), |s| below 0.172, so the first term left out is below 1e-18. The
// division, the sums and the constants each err by a few units in the last
// place of numbers below 30, and the library's log10 by at most two, all
// together some 1e-14, well inside the slack. The root of |z|^2 comes from
// Newton steps with a relative error below 1e-15 in the end.
constexpr double kLogSlack = 1e-12;

}  // namespace

void CPictra::fnPIC_Fourier(_complex *const a, int m) {
    if (!a || m < 0 || m > 62) return;
    BitReverse(a, size_t(1) << m);
    Butterflies(&a[0].x, &a[0].y, 2, m);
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

    // The real parts, then the imaginary parts, in a block as the images
    // have (large ones come in large pages, which makes their first touch
    // cheaper).
    const pictra::BlockGuard block(pictra::AllocBlock(2 * static_cast<size_t>(n) * sizeof(double)));
    if (!block.p) return 1;
    double *const work = reinterpret_cast<double *>(block.p);
    double *const re = work, *const im = work + n;
    if (preparation != 0 && preparation != 1) return 3;

    // Element r * width + c holds storage row r, column c. For widths of 4 or
    // more this is r * aligned width + c; images 1 or 2 pixels wide have
    // padded rows, and their pixels are still taken one after the other.
    int m = 0;
    while ((int64_t(1) << m) < n) ++m;  // log2 of the power of two n

    // The transform's first step puts element i at the place whose index is
    // i with its m bits reversed. Each place is filled straight away with
    // the pixel it receives: the places in order, the pixels (a much smaller
    // array) in reversed order. Width and height are powers of two here.
    int widthBits = 0;
    while ((1 << widthBits) < width) ++widthBits;
    // With i = a 2^low + b (b below 2^low), i reversed is b reversed (low
    // bits) times 2^high plus a reversed (high bits). Going through b, then
    // a, the places filled stay within one run of 2^high and the pixels read
    // come a row apart, a few hundred cache lines that serve many b.
    const int high = m / 2, low = m - high;
    const size_t highCount = size_t(1) << high, lowCount = size_t(1) << low;
    const auto flipHigh = pictra::Scratch<uint32_t>(int64_t(highCount)), flipLow = pictra::Scratch<uint32_t>(int64_t(lowCount));
    if (!flipHigh || !flipLow) return 1;
    auto reverseInto = [](uint32_t *table, size_t count, int bits) {
        for (size_t v = 0; v < count; ++v) {
            uint32_t r = 0;
            for (int k = 0; k < bits; ++k) r |= uint32_t((v >> k) & 1u) << (bits - 1 - k);
            table[v] = r;
        }
    };
    reverseInto(flipHigh.get(), highCount, high);
    reverseInto(flipLow.get(), lowCount, low);
    const size_t stride = pictra::RowStride(*this);
    const size_t columnMask = static_cast<size_t>(width) - 1;
    if (stride == static_cast<size_t>(width) && low >= 1) {
        // Rows without padding: pixel i is byte i, read a row apart for one
        // b (a stride the processor fetches ahead). Row plus column is odd
        // when bit 0 of i differs from bit widthBits: b holds bit 0, and bit
        // widthBits too when widthBits < low, else a holds it. A sign of -1
        // multiplies exactly as negation does.
        const double signs[2] = {1.0, preparation == 1 ? -1.0 : 1.0};
        const int rowBit = widthBits - low;
        // Each b fills a run of its own: the runs split over threads.
        pictra::ForRows(int64_t(lowCount), int64_t(highCount) * 4, [&](int64_t from, int64_t to) {
            for (size_t b = size_t(from); b < size_t(to); ++b) {
                double *runRe = re + (size_t(flipLow[b]) << high), *runIm = im + (size_t(flipLow[b]) << high);
                const unsigned char *column = m_pBits + b;
                const size_t fromB = (b ^ (rowBit < 0 ? b >> widthBits : 0)) & 1;
                if (rowBit >= 0) {
                    for (size_t a = 0; a < highCount; ++a)
                        runRe[flipHigh[a]] = double(column[a << low]) * signs[fromB ^ ((a >> rowBit) & 1)];
                } else {
                    for (size_t a = 0; a < highCount; ++a) runRe[flipHigh[a]] = double(column[a << low]) * signs[fromB];
                }
                std::fill(runIm, runIm + highCount, 0.0);
            }
        });
    } else {
        pictra::ForRows(int64_t(lowCount), int64_t(highCount) * 4, [&](int64_t from, int64_t to) {
            for (size_t b = size_t(from); b < size_t(to); ++b) {
                double *runRe = re + (size_t(flipLow[b]) << high), *runIm = im + (size_t(flipLow[b]) << high);
                for (size_t a = 0; a < highCount; ++a) {
                    const size_t i = (a << low) + b;
                    const size_t r = i >> widthBits, c = i & columnMask;
                    double v = m_pBits[r * stride + c];
                    if (preparation == 1 && ((r + c) & 1)) v = -v;
                    runRe[flipHigh[a]] = v;
                    runIm[flipHigh[a]] = 0.0;
                }
            }
        });
    }
    Butterflies(re, im, 1, m);

    // Every pixel is the truncated log10(|z| + 1) * 256 / (the largest of
    // them), with the library's log10. A quick log10 within kLogSlack of it
    // settles nearly all of them: the largest needs the library only for the
    // values the quick one puts within reach of the top, and a pixel only
    // when its scaled quick value lies within reach of a whole number.
    // Everything else is exactly what the library's values give.
    // Rows split over threads; a largest value is the same whichever way
    // its candidates are grouped.
    const int stripes = pictra::StripesFor(height, int64_t(width) * 16);
    const auto tops = pictra::Scratch<double>(stripes);
    if (!tops) return 1;
    pictra::RefreshAlignedWidth(*this);  // past the last refusal: a refusal changes nothing
    auto rowsOf = [&](int s, auto body) {
        const int64_t from = pictra::StripeBegin(height, stripes, s), to = pictra::StripeBegin(height, stripes, s + 1);
        body(from * width, (to - from) * width);
    };
    pictra::ForStripes(stripes, [&](int s) {
        rowsOf(s, [&](int64_t at, int64_t count) { tops[s] = pictra::QuickLogs(re + at, im + at, count); });
    });
    const double top = *std::max_element(tops.get(), tops.get() + stripes);  // the largest quick value
    pictra::ForStripes(stripes, [&](int s) {
        rowsOf(s, [&](int64_t at, int64_t count) {
            double v = 0.0;
            for (int64_t k = at; k < at + count; ++k)
                if (im[k] >= top - 2 * kLogSlack) v = std::max(v, pictra::MagnitudeLog10(re[k]));
            tops[s] = v;
        });
    });
    const double vmax = *std::max_element(tops.get(), tops.get() + stripes);
    const double scale = vmax > 0.0 ? m_nLevels / vmax : 0.0;
    const double reach = 2 * kLogSlack * scale + 1e-9;

    // The largest magnitude scales to 256 itself, one past a byte: it is
    // written as 255. Rows without padding go in one call a stripe.
    pictra::ForStripes(stripes, [&](int s) {
        rowsOf(s, [&](int64_t at, int64_t count) {
            if (stride == static_cast<size_t>(width)) {
                pictra::LogBytes(im + at, re + at, count, scale, reach, m_pBits + at);
                return;
            }
            for (int64_t k = at; k < at + count; k += width)
                pictra::LogBytes(im + k, re + k, width, scale, reach, m_pBits + size_t(k / width) * stride);
        });
    });
    return 0;
}
