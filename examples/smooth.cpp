// Loads a BMP file, smooths it with the 3 x 3 Gaussian of the filter
// catalogue (grey 8-bit images; others are converted first), saves it.
#include "Pictra.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.bmp OUT.bmp\n", argv[0]);
        return 1;
    }
    CPictra image;
    if (int code = image.fnPIC_LoadBMP(argv[1])) {
        std::fprintf(stderr, "cannot load %s (code %d)\n", argv[1], code);
        return 2;
    }
    if (image.fnPIC_GetLevels() != 256) {
        image.fnPIC_ColorToGray(0);
        image.fnPIC_ChangeColorDepth(2);  // 8 bits
    }
    if (int code = image.fnPIC_Filters(20, 1)) {
        std::fprintf(stderr, "cannot filter (code %d)\n", code);
        return 2;
    }
    if (image.fnPIC_SaveBMP(argv[2])) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 2;
    }
    std::printf("%s: %d x %d, smoothed into %s\n", argv[1], image.fnPIC_GetColumns(), image.fnPIC_GetRows(), argv[2]);
    return 0;
}
