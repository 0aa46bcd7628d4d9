// Convolution of an 8-bit image with a square integer kernel.
//
// The kernel is laid on the stored rows as they are: kernel row 0 on the
// lowest row of the window, column 0 on the leftmost, not mirrored. Each
// interior sum is divided by the divisor and mapped to a byte by stretching
// (over the range of all quotients, which always includes 0), clamping or
// taking the absolute value. A band of size / 2 pixels on every side keeps
// its values.
//
// The sums are formed a whole output row at a time: every weight adds its
// shifted source row into a row of accumulators, which the compiler turns
// into vector code. The accumulators are as narrow as the kernel allows
// (16 bits for all the catalogue's kernels) and as wide as it needs (up to
// 128 bits), so no sum ever wraps.
#include "FilterSupport.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

using namespace pictra;

namespace {

using Int128 = __int128;

struct Job {
    const unsigned char *src;  // the image's stored rows
    unsigned char *dst;        // the copy that receives the results
    int64_t stride;
    int64_t rows, cols;  // the interior, rows and columns
    int half, size, divisor, mode;
    const int *kernel;
    int64_t negative, positive;  // sums of the negative and positive weights' sizes
};

// The quotient's type: the accumulator's, at least an int.
template <class T>
using Quot = typename std::conditional<(sizeof(T) < sizeof(int)), int, T>::type;
// Differences of quotients, for stretching.
template <class T>
using Wide = typename std::conditional<(sizeof(T) <= sizeof(int64_t)), int64_t, Int128>::type;

template <class T>
struct Mapping {
    int mode;
    Quot<T> divisor;
    Quot<T> low;     // stretch: the quotient of the smallest sum (a sum never above 0)
    Wide<T> range;   // stretch: the quotient of the largest sum, minus low
    double scale;    // stretch: 255.0 / range

    unsigned char operator()(T sum) const {
        const Quot<T> q = Quot<T>(sum) / divisor;
        if (mode == 1) return static_cast<unsigned char>(q > 255 ? 255 : (q < 0 ? 0 : q));
        if (mode == 2) {
            const Quot<T> a = q < 0 ? -q : q;
            return static_cast<unsigned char>(a > 255 ? 255 : a);
        }
        if (range == 0) return 0;
        return static_cast<unsigned char>(static_cast<int>(scale * static_cast<double>(Wide<T>(q) - Wide<T>(low))));
    }
};

// acc[i] += weight * row[i] for one weight of the kernel.
template <class T>
void AddWeighted(T *__restrict acc, const unsigned char *__restrict row, T weight, int64_t n) {
    for (int64_t i = 0; i < n; ++i) acc[i] = static_cast<T>(acc[i] + weight * static_cast<T>(row[i]));
}

// The sums of interior row r (0 = the lowest interior row).
template <class T>
void RowSums(const Job &j, int64_t r, T *acc) {
    std::fill(acc, acc + j.cols, T(0));
    for (int k = 0; k < j.size; ++k) {
        const unsigned char *row = j.src + (r + k) * j.stride;
        const int *weights = j.kernel + int64_t(k) * j.size;
        for (int l = 0; l < j.size; ++l)
            if (weights[l]) AddWeighted(acc, row + l, static_cast<T>(weights[l]), j.cols);
    }
}

template <class T>
bool Convolve(const Job &j) {
    Mapping<T> map{j.mode, Quot<T>(j.divisor), 0, 0, 0.0};
    const bool stretch = j.mode == 0;
    // Stretching needs the range of all sums before the first byte.
    auto sums = Scratch<T>(stretch ? j.rows * j.cols : j.cols);
    if (!sums) return false;

    // Narrow accumulators come with a table from sum to byte.
    constexpr bool table = sizeof(T) == 2;
    const int64_t lowest = -255 * j.negative;
    std::unique_ptr<unsigned char[]> lut;
    if (table) {
        lut = Scratch<unsigned char>(255 * (j.negative + j.positive) + 1);
        if (!lut) return false;
    }
    auto fillTable = [&] {
        for (int64_t s = lowest; s <= 255 * j.positive; ++s) lut[s - lowest] = map(static_cast<T>(s));
    };
    auto emit = [&](int64_t r, const T *acc) {
        unsigned char *out = j.dst + (r + j.half) * j.stride + j.half;
        if (table && j.divisor == 1 && j.mode != 0) {
            // Undivided narrow sums: clamp or fold in vector code.
            for (int64_t i = 0; i < j.cols; ++i) {
                const int q = j.mode == 2 && acc[i] < 0 ? -acc[i] : acc[i];
                out[i] = static_cast<unsigned char>(q < 0 ? 0 : (q > 255 ? 255 : q));
            }
        } else if (table) {
            const unsigned char *t = lut.get() - lowest;
            for (int64_t i = 0; i < j.cols; ++i) out[i] = t[acc[i]];
        } else {
            for (int64_t i = 0; i < j.cols; ++i) out[i] = map(acc[i]);
        }
    };

    if (!stretch) {
        if (table) fillTable();
        for (int64_t r = 0; r < j.rows; ++r) {
            RowSums(j, r, sums.get());
            emit(r, sums.get());
        }
        return true;
    }

    T low = 0, high = 0;
    for (int64_t r = 0; r < j.rows; ++r) {
        T *acc = sums.get() + r * j.cols;
        RowSums(j, r, acc);
        for (int64_t i = 0; i < j.cols; ++i) {
            low = std::min(low, acc[i]);
            high = std::max(high, acc[i]);
        }
    }
    map.low = Quot<T>(low) / map.divisor;
    map.range = Wide<T>(Quot<T>(high) / map.divisor) - Wide<T>(map.low);
    if (map.range != 0) map.scale = 255.0 / static_cast<double>(map.range);
    if (table) fillTable();
    for (int64_t r = 0; r < j.rows; ++r) emit(r, sums.get() + r * j.cols);
    return true;
}

}  // namespace

int CPictra::fnPIC_Convolution(int *kernel, int size, int divisor, int mode) {
    if (m_nLevels != 256 || !RowsWalkable(*this, 8)) return 1;
    if (divisor == 0) return 2;
    if (mode < 0 || mode > 2) return 3;
    // A negative size would put the window outside the image.
    if (size < 0 || (size > 0 && !kernel)) return 4;

    CPictra result(*this);
    if (!result.m_pDIB) return 1;
    const int stride = fnPIC_GetAnchoBitmapAlineado();
    m_nAlignedWidth = result.m_nAlignedWidth = stride;

    Job j{};
    j.src = m_pBits;
    j.dst = result.m_pBits;
    j.stride = stride;
    j.half = size / 2;
    j.size = size;
    j.divisor = divisor;
    j.mode = mode;
    j.kernel = kernel;
    j.rows = int64_t(m_pBIH->biHeight) - 2 * j.half;
    j.cols = int64_t(m_pBIH->biWidth) - 2 * j.half;

    if (j.rows > 0 && j.cols > 0) {
        // With an interior the kernel is no larger than the image, so these
        // sums stay far inside 64 bits.
        for (int64_t i = 0; i < int64_t(size) * size; ++i)
            (kernel[i] < 0 ? j.negative : j.positive) += kernel[i] < 0 ? -int64_t(kernel[i]) : kernel[i];
        // Partial sums lie within -255 * negative ... 255 * positive.
        const int64_t most = std::max(j.negative, j.positive);
        bool done;
        if (j.negative + j.positive > INT64_MAX / 255)
            done = Convolve<Int128>(j);
        else if (255 * most > INT32_MAX)
            done = Convolve<int64_t>(j);
        else if (255 * most > INT16_MAX)
            done = Convolve<int32_t>(j);
        else
            done = Convolve<int16_t>(j);
        if (!done) return 1;
    }
    AdoptBlock(*this, result);
    return 0;
}
