// The PGM readers on any bytes: from memory and from a file, which must
// agree.
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    CPictra fromBuffer;
    const int bufferCode = fromBuffer.fnPIC_LoadPGMFromBuffer(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(size));
    const std::string path = fuzz::TempPath(".in.pgm");
    fuzz::WriteTemp(path, data, size);
    CPictra fromFile;
    const int fileCode = fromFile.fnPIC_LoadPGM(CString(path.c_str()));
    // Not P5 is 1 from memory and 2 from a file; the other codes agree.
    fuzz::Require(bufferCode == 1 ? fileCode == 2 : fileCode == bufferCode);
    if (bufferCode == 0) {
        fuzz::Require(fuzz::SameColours(fuzz::Colours(fromBuffer), fuzz::Colours(fromFile)));
        fuzz::Require(fromBuffer.m_nLevels == fromFile.m_nLevels);
        fuzz::Exercise(fromBuffer);
    } else {
        CPictra fresh;
        fuzz::Require(std::memcmp(fromBuffer.m_pDIB, fresh.m_pDIB, 1320) == 0);
    }
    return 0;
}
