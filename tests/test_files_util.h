// Shared by the file and handle tests.
#ifndef PICTRA_TEST_FILES_UTIL_H
#define PICTRA_TEST_FILES_UTIL_H

#include "TestUtil.h"

#include <gtest/gtest.h>

namespace testutil {

// Everything a refused read must leave as it was: the block and its bytes,
// the members, the file name.
struct Snapshot {
    std::vector<unsigned char> dib;
    unsigned char *block;
    int levels, aligned;
    std::string name;
    explicit Snapshot(CPictra &img)
        : dib(Dib(img)), block(img.m_pDIB), levels(img.m_nLevels), aligned(img.m_nAlignedWidth),
          name(img.m_strFileName.c_str()) {}
    ::testing::AssertionResult Same(CPictra &img) const {
        if (Dib(img) != dib || img.m_pDIB != block) return ::testing::AssertionFailure() << "image changed";
        if (img.m_nLevels != levels || img.m_nAlignedWidth != aligned)
            return ::testing::AssertionFailure() << "members changed";
        if (name != img.m_strFileName.c_str())
            return ::testing::AssertionFailure() << "name now " << img.m_strFileName.c_str();
        return ::testing::AssertionSuccess();
    }
};

}  // namespace testutil

#endif
