// What a convolution kernel allows, worked out before any pixel is read:
// its separated form, the accumulator its sums need, a division by a
// multiply and a shift, and the row loop that follows from them. Pure
// functions of the kernel, the divisor and the mode.
#ifndef PICTRA_FILTERS_KERNEL_PLAN_H
#define PICTRA_FILTERS_KERNEL_PLAN_H

#include <cstdint>
#include <vector>

namespace pictra {
namespace convolution {

// A kernel, and its separated form when it has one worth using: weight (k, l)
// = column[k] * row[l].
struct Kernel {
    const int *weights = nullptr;
    int size = 0;
    bool separable = false;
    std::vector<int> column, row;
};

// The separated form when it has fewer non-zero weights than the kernel;
// throws std::bad_alloc when its vectors cannot be had.
Kernel Describe(const int *weights, int size);

// The column sums of the separated form fit 16 bits.
bool ColumnSumsFit16(const Kernel &k);

// |sum| / |divisor| by a multiply and a shift in 16 bits: the high half of
// |sum| * multiplier, shifted right; exact for every sum up to the largest
// the kernel can make (checked one by one). A divisor of size 1 needs none.
struct Division {
    uint16_t multiplier;
    int shift;      // after the high half
    int form;       // 0: |divisor| = 1; 1: the high half alone; 2: the high half, then the shift
    bool negative;  // the divisor's sign
};

bool FindDivision(int divisor, int64_t largest, Division &d);

// The narrowest accumulator that holds every sum the kernel can make.
enum class Accumulator { Int16, Int32, Int64, Int128 };

// How an output row is made.
enum class RowLoop {
    Stretch,      // every sum first, then the bytes over their range (mode 0)
    Mapped,       // sums of the accumulator's width, each divided and mapped
    Bytes16,      // 16-bit sums and their quotients by multiply and shift
    Separated16,  // a separated side 2, 3 or 5 kernel: a ring of column sums, then the rows
};

struct Plan {
    Kernel kernel;
    int64_t negative = 0, positive = 0;  // sums of the negative and positive weights' sizes
    Accumulator accumulator = Accumulator::Int16;
    Division division{};  // for Bytes16 and Separated16
    RowLoop loop = RowLoop::Stretch;
};

// The plan for a size x size kernel whose window fits the image (so its
// weight sums stay far inside 64 bits); false when memory runs out.
bool MakePlan(const int *weights, int size, int divisor, int mode, Plan &plan);

}  // namespace convolution
}  // namespace pictra

#endif
