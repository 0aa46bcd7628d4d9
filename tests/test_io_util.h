// Helpers shared by the formats add-on's tests.
#ifndef PICTRA_TEST_IO_UTIL_H
#define PICTRA_TEST_IO_UTIL_H

#include "Pictra.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace iotest {

// Colours of every pixel as 0xRRGGBB, top row first, as the library gives
// them whatever the bit count.
inline std::vector<uint32_t> Colours(CPictra &img) {
    std::vector<uint32_t> out;
    for (int y = 0; y < img.fnPIC_GetRows(); ++y)
        for (int x = 0; x < img.fnPIC_GetColumns(); ++x) {
            RGBQUAD q{};
            img.fnPIC_GetRGBPixel(x, y, &q);
            out.push_back(uint32_t(q.rgbBlue) | uint32_t(q.rgbGreen) << 8 | uint32_t(q.rgbRed) << 16);
        }
    return out;
}

// Runs a shell command, its error output discarded; its exit status.
inline int Shell(const std::string &cmd) {
    const int raw = std::system((cmd + " 2>/dev/null").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace iotest

#endif
