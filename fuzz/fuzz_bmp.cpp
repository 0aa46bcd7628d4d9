// The BMP readers on any bytes: from memory and from a file, which must
// agree.
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);  // the reader takes a non-const buffer
    CPictra fromBuffer;
    const std::vector<unsigned char> before(fromBuffer.m_pDIB, fromBuffer.m_pDIB + 1320);
    const int code = fromBuffer.fnPIC_LoadBMPFromBuffer(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(size));
    const std::string path = fuzz::TempPath(".in.bmp");
    fuzz::WriteTemp(path, data, size);
    CPictra fromFile;
    fuzz::Require(fromFile.fnPIC_LoadBMP(CString(path.c_str())) == code);
    if (code == 0) {
        fuzz::Require(fuzz::SameColours(fuzz::Colours(fromBuffer), fuzz::Colours(fromFile)));
        fuzz::Exercise(fromBuffer);
    } else {
        fuzz::Require(std::memcmp(fromBuffer.m_pDIB, before.data(), 1320) == 0);
    }
    return 0;
}
