// Reads a picture in any format the add-on knows and writes it in the format
// of the output name's extension, e.g. reformat photo.jpg photo.png.
#include "PictraIO.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
        return 1;
    }
    CPictra image;
    if (int code = PictraLoadImage(image, argv[1])) {
        std::fprintf(stderr, "%s: %s\n", argv[1], PictraIOResultText(code));
        return 2;
    }
    PictraSaveOptions options;
    options.jpegQuality = 92;
    if (int code = PictraSaveImage(image, argv[2], &options)) {
        std::fprintf(stderr, "%s: %s\n", argv[2], PictraIOResultText(code));
        return 2;
    }
    std::printf("%s: %d x %d, %d bits, written to %s\n", argv[1], image.fnPIC_GetColumns(), image.fnPIC_GetRows(),
                image.fnPIC_GetColorDepth(), argv[2]);
    return 0;
}
