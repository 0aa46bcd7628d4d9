// The RAW readers on any bytes: the buffer reader, and the sized file
// reader with a width taken from the first byte.
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    CPictra img;
    if (img.fnPIC_LoadRAWFromBuffer(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(size)) == 0) {
        fuzz::Require(img.fnPIC_GetColumns() * img.fnPIC_GetRows() == static_cast<int>(size));
        fuzz::Exercise(img);
    }
    if (size < 2) return 0;
    const int width = data[0] ? data[0] : 1;
    const int64_t rest = static_cast<int64_t>(size) - 1;
    const int height = static_cast<int>(rest / width) + (data[1] & 1);  // sometimes one row too many
    const std::string path = fuzz::TempPath(".in.raw");
    fuzz::WriteTemp(path, data + 1, size - 1);
    CPictra sized;
    const int code = sized.fnPIC_LoadRAW(CString(path.c_str()), width, height);
    fuzz::Require((code == 0) == (int64_t(width) * height == rest));
    if (code == 0) {
        fuzz::Exercise(sized);
        fuzz::Require(sized.fnPIC_GetPixel(0, 0) == data[1]);
    }
    return 0;
}
