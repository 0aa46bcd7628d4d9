// The analysis of a convolution kernel (see KernelPlan.h).
#include "filters/KernelPlan.h"

#include "core/Allocation.h"

#include <algorithm>
#include <new>

namespace pictra {
namespace convolution {

namespace {

// Euclid's algorithm; % can leave a negative result, so the sign is dropped at the end. Gcd(0, b)
// is |b|, so a fold can start from 0 and zero weights leave it unchanged.
int64_t Gcd(int64_t a, int64_t b) {
    while (b) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a < 0 ? -a : a;
}

}  // namespace

// Tests whether every kernel row is a whole multiple of one reduced row; an early return leaves
// separable false and both vectors empty. The result keeps the weights pointer, not a copy, so the
// caller's array must outlive it.
Kernel Describe(const int *weights, int size) {
    Kernel k;
    k.weights = weights;
    k.size = size;
    if (size < 2) return k;
    const auto w = [&](int r, int l) { return int64_t(weights[int64_t(r) * size + l]); };
    int first = -1;
    for (int r = 0; r < size && first < 0; ++r)
        for (int l = 0; l < size; ++l)
            if (w(r, l)) first = r;
    // An all-zero kernel leaves here, as its common factor of 0 would be a divisor below.
    if (first < 0) return k;
    // The row: the first non-zero kernel row divided by its common factor.
    int64_t g = 0;
    for (int l = 0; l < size; ++l) g = Gcd(g, w(first, l));
    std::vector<int64_t> row(static_cast<size_t>(size)), column(static_cast<size_t>(size));
    int lead = -1;
    for (int l = 0; l < size; ++l) {
        row[size_t(l)] = w(first, l) / g;
        if (lead < 0 && row[size_t(l)]) lead = l;
    }
    for (int r = 0; r < size; ++r) {
        // The reduced row has no common factor left, so a remainder rules out any whole-number
        // separated form. Rows 2 4 2, 4 8 4, 2 4 2 give row 1 2 1 and column 2 4 2.
        if (w(r, lead) % row[size_t(lead)]) return k;
        column[size_t(r)] = w(r, lead) / row[size_t(lead)];
        for (int l = 0; l < size; ++l)
            if (column[size_t(r)] * row[size_t(l)] != w(r, l)) return k;
    }
    int direct = 0, separated = 0;
    for (int r = 0; r < size; ++r)
        for (int l = 0; l < size; ++l) direct += w(r, l) != 0;
    for (int i = 0; i < size; ++i) separated += (row[size_t(i)] != 0) + (column[size_t(i)] != 0);
    // A full 3 x 3 kernel needs 6 weights instead of 9; a lone row 1 2 1 would need 4 instead of 3
    // and stays direct.
    if (separated >= direct) return k;
    k.separable = true;
    k.column.assign(column.begin(), column.end());
    k.row.assign(row.begin(), row.end());
    return k;
}

// The column sums of the separated form lie within -255 * (negative column
// weights) ... 255 * (positive ones); the row pass only forms partial sums
// of the whole kernel's, which the accumulator holds anyway.
bool ColumnSumsFit16(const Kernel &k) {
    int64_t negative = 0, positive = 0;
    for (int c : k.column) (c < 0 ? negative : positive) += c < 0 ? -int64_t(c) : c;
    return 255 * std::max(negative, positive) <= INT16_MAX;
}

bool FindDivision(int divisor, int64_t largest, Division &d) {
    const int64_t size = divisor < 0 ? -int64_t(divisor) : divisor;
    d = Division{0, 0, size == 1 ? 0 : 1, divisor < 0};
    if (size == 1) return true;
    if (largest > INT16_MAX) return false;
    for (int shift = 16; shift < 32; ++shift) {
        // 2^shift / size rounded up: for 9 and shift 16 it is 7282, and 2295 * 7282 >> 16 = 255.
        // Rounding up can overshoot for larger sums, hence the check below.
        const uint64_t m = ((uint64_t(1) << shift) + uint64_t(size) - 1) / uint64_t(size);
        if (m > 0xFFFF) break;
        bool exact = true;
        for (int64_t a = 0; a <= largest && exact; ++a) exact = ((uint64_t(a) * m) >> shift) == uint64_t(a / size);
        if (exact) {
            d.multiplier = static_cast<uint16_t>(m);
            d.shift = shift - 16;
            d.form = shift == 16 ? 1 : 2;
            return true;
        }
    }
    return false;
}

bool MakePlan(const int *weights, int size, int divisor, int mode, Plan &plan) {
    plan = Plan{};
    for (int64_t i = 0; i < int64_t(size) * size; ++i)
        (weights[i] < 0 ? plan.negative : plan.positive) += weights[i] < 0 ? -int64_t(weights[i]) : weights[i];
    // About what Describe allocates for a kernel of this side.
    const size_t bytes = BytesOf(size_t(size < 0 ? 0 : size), 4 * sizeof(int64_t));
    if (!Obtain(bytes, [&] { plan.kernel = Describe(weights, size); })) return false;
    // Partial sums lie within -255 * negative ... 255 * positive.
    const int64_t most = std::max(plan.negative, plan.positive);
    // Tested first so that the products with 255 below cannot overflow.
    if (plan.negative + plan.positive > INT64_MAX / 255)
        plan.accumulator = Accumulator::Int128;
    else if (255 * most > INT32_MAX)
        plan.accumulator = Accumulator::Int64;
    else if (255 * most > INT16_MAX)
        plan.accumulator = Accumulator::Int32;
    // The separated form's column sums must fit 16 bits as well.
    else if (plan.kernel.separable && !ColumnSumsFit16(plan.kernel))
        plan.kernel.separable = false;

    if (mode == 0) {
        plan.loop = RowLoop::Stretch;
        return true;
    }
    // The search runs only once the sums fit 16 bits, which limits its check to 32768 values per
    // shift. Without an exact multiplier the accumulator stays Int16 but the loop is Mapped.
    const bool fast = plan.accumulator == Accumulator::Int16 && FindDivision(divisor, 255 * most, plan.division);
    if (!fast) {
        plan.loop = RowLoop::Mapped;
        return true;
    }
    const int side = plan.kernel.size;
    // A separable kernel of another side, such as 7, takes Bytes16 although its separated form
    // stays in the plan.
    plan.loop = plan.kernel.separable && (side == 2 || side == 3 || side == 5) ? RowLoop::Separated16 : RowLoop::Bytes16;
    return true;
}

}  // namespace convolution
}  // namespace pictra
