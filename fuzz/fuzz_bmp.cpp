// fnPIC_LoadBMPFromBuffer on any bytes.
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);  // the reader takes a non-const buffer
    CPictra img;
    const std::vector<unsigned char> before(img.m_pDIB, img.m_pDIB + 1320);
    if (img.fnPIC_LoadBMPFromBuffer(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(size)) == 0)
        fuzz::Exercise(img);
    else
        fuzz::Require(std::memcmp(img.m_pDIB, before.data(), 1320) == 0);
    return 0;
}
