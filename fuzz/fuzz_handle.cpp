// fnPIC_CopyFromHandle on a handle holding any bytes.
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    fuzz::Require(h != nullptr);
    if (size) std::memcpy(GlobalLock(h), data, size);
    GlobalUnlock(h);
    CPictra img;
    const unsigned char *before = img.m_pDIB;
    img.fnPIC_CopyFromHandle(h);
    fuzz::Require(GlobalSize(h) == size);  // still the caller's, whole
    GlobalFree(h);
    if (img.m_pDIB != before) fuzz::Exercise(img);
    return 0;
}
