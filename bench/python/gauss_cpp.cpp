// The C++ side of bench/python/bench_python.py: times fnPIC_Filters(20, 1)
// on the same picture the Python side uses and prints the median and the
// fastest run in ms.
// Usage: pictra_gauss_timing [SIDE] [REPEATS]
#include "Pictra.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 4096;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 15;
    if (side < 1 || repeats < 1) return 1;
    CPictra img(nullptr, nullptr, side, side, 8);
    if (!img.m_pBits) return 2;
    const int stride = (side + 3) & ~3;
    // Row y from the top holds (7x + 13y) mod 256, as the Python side builds it.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            img.m_pBits[static_cast<size_t>(side - 1 - y) * stride + x] = static_cast<unsigned char>((7 * x + 13 * y) & 255);
    std::vector<double> ms;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (img.fnPIC_Filters(20, 1)) return 3;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.4f %.4f\n", ms[ms.size() / 2], ms[0]);
    return 0;
}
