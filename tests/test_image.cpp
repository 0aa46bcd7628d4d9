#include "TestUtil.h"

#include <gtest/gtest.h>

TEST(Image, DefaultImage) {
    CPictra img;
    EXPECT_EQ(img.fnPIC_GetDIBSize(), 1320);
}
