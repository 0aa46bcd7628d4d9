// Colour profiles of the tests' own making, through LittleCMS.
#ifndef PICTRA_TEST_IO_LCMS_H
#define PICTRA_TEST_IO_LCMS_H

#include <gtest/gtest.h>

#include <fstream>
#include <lcms2.h>
#include <string>
#include <vector>

namespace iotest {

// Writes the profile to path and closes it.
inline void WriteProfile(cmsHPROFILE p, const std::string &path) {
    ASSERT_TRUE(p);
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<unsigned char> b(n);
    cmsSaveProfileToMem(p, b.data(), &n);
    cmsCloseProfile(p);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(n));
}
// Display P3: wide primaries, sRGB's curve, described as "Test P3".
inline cmsHPROFILE DisplayP3() {
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve *c = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve *curves[3] = {c, c, c};
    const cmsCIExyYTRIPLE p3 = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    cmsHPROFILE p = cmsCreateRGBProfile(&d65, &p3, curves);
    cmsFreeToneCurve(c);
    cmsMLU *desc = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(desc, "en", "US", "Test P3");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, desc);
    cmsMLUfree(desc);
    return p;
}
}  // namespace iotest

#endif
