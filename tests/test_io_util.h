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

// Whether a program is on the PATH.
inline bool Have(const char *program) { return Shell(std::string("command -v ") + program + " >/dev/null") == 0; }

// The largest difference of a channel between two pictures' colours (as
// Colours gives them); 1000 when their sizes differ.
inline int Largest(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    if (a.size() != b.size()) return 1000;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int s = 0; s < 24; s += 8) {
            const int d = int(a[i] >> s & 255) - int(b[i] >> s & 255);
            worst = d > worst ? d : -d > worst ? -d : worst;
        }
    return worst;
}

}  // namespace iotest

#endif
