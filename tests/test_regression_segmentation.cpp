// The results lock of segmentation (see regression_fixture.h).
#include "regression_fixture.h"

using namespace regression;

namespace {

Family SegmentationCases() {
    Family f;
    PerPicture(f, "threshold", All, [](Digest &d, const Picture &p) {
        // The values are kept as int and narrowed to BYTE in the call, so they must stay within 0
        // to 255. 8 fits a 4-bit picture while 20 is above its highest level of 15; a 4-bit image
        // refuses 16 already.
        const int args[][3] = {{128, 0, 255}, {0, 10, 20}, {255, 1, 2}, {1, 255, 0}, {8, 0, 1}, {20, 0, 1}, {100, 100, 100}};
        for (const auto &a : args)
            Step(d, p, [&](CPictra &i) { return i.fnPIC_Threshold(BYTE(a[0]), BYTE(a[1]), BYTE(a[2])); });
    });
    PerPicture(f, "adaptive", All, [](Digest &d, const Picture &p) {
        const int w = p.img.m_pBIH ? int(p.img.m_pBIH->biWidth) : 4, h = p.img.m_pBIH ? int(p.img.m_pBIH->biHeight) : 4;
        // The first number is set against the height and the second against the width: {h, w}
        // covers the whole picture, while h + 1 and w + 1 are one too large.
        const int blocks[][2] = {{3, 3}, {7, 5}, {h, w}, {1, 1}, {0, 3}, {h + 1, 3}, {3, w + 1}, {4, -1}};
        // 8 blocks, 8 selectors and 6 modes make 384 calls for each picture, so a longer list here
        // costs time quickly.
        for (const auto &b : blocks)
            for (int sel : {-4, -3, -2, -1, 0, 100, 255, 256})
                for (int mode = -1; mode <= 4; ++mode)
                    Step(d, p, [&](CPictra &i) { return i.fnPIC_AdaptiveLocalThreshold(b[0], b[1], sel, mode); });
    });
    PerPicture(f, "slicing", All, [](Digest &d, const Picture &p) {
        // 16 is one above the highest level of a 4-bit picture, and 256 and -1 are beyond an 8-bit
        // one. The fourth row has its bounds reversed, and the third is a range of one level.
        const int args[][4] = {{100, 150, 255, 0}, {0, 15, 3, 9}, {5, 5, 1, 14}, {150, 100, 0, 0}, {-1, 10, 0, 0},
                               {0, 16, 0, 0},      {0, 255, 16, 0}, {3, 9, 0, 256}, {0, 255, 255, -1}};
        for (int mode = -1; mode <= 2; ++mode)
            for (const auto &a : args)
                Step(d, p, [&](CPictra &i) { return i.fnPIC_GrayLevelSlicing(mode, a[0], a[1], a[2], a[3]); });
    });
    PerPicture(f, "regiongrowing", All, [](Digest &d, const Picture &p) {
        const int w = p.img.m_pBIH ? int(p.img.m_pBIH->biWidth) : 4, h = p.img.m_pBIH ? int(p.img.m_pBIH->biHeight) : 4;
        // The first three seeds lie inside a picture that has an image, the last three just
        // outside: left of it, below the last row and right of the last column. {3, h - 2} depends
        // on the size and falls outside a picture 3 wide.
        const int seeds[][2] = {{0, 0}, {w / 2, h / 2}, {w - 1, h - 1}, {3, h - 2}, {-1, 0}, {0, h}, {w, 0}};
        for (const auto &s : seeds)
            for (int dm = -1; dm <= 2; ++dm)
                for (int tm = -1; tm <= 2; ++tm)
                    for (int tol : {0, 3, 40, 150})
                        Step(d, p, [&](CPictra &i) { return i.fnPIC_RegionGrowing(s[0], s[1], dm, tm, BYTE(tol), 222); });
    });
    return f;
}

}  // namespace

PICTRA_REGRESSION_TESTS(Segmentation, "segmentation", SegmentationCases)
