// The results lock of the geometric operations (see regression_fixture.h).
#include "regression_fixture.h"

using namespace regression;

namespace {

Family GeometryCases() {
    Family f;
    PerPicture(f, "rotation", All, [](Digest &d, const Picture &p) {
        for (int mode = 0; mode <= 2; ++mode)
            for (double a : {0.0, 30.0, 45.0, 90.0, -90.0, 180.0, 270.0, 360.0, -17.5, 123.4, 400.0, -360.5})
                Step(d, p, [&](CPictra &i) { return i.fnPIC_Rotation(mode, a); });
    });
    PerPicture(f, "rotation3", All, [](Digest &d, const Picture &p) {
        // The first column is the mode, kept as a double only to share the array and cast back in
        // the call. The four arguments select the overload with three angles. Mode 7 and the
        // angles 400 and 361 lie outside the usual ranges.
        const double angles[][4] = {{0, 45, 0, 0},   {0, 30, 20, 0},  {1, 10, -25, 15}, {0, 180, 0, 0}, {0, 0, 0, 400},
                                    {0, -60, 70, 30}, {7, 10, 10, 0}, {1, 0, 0, 90},    {0, 361, 0, 0}, {0, 90, 90, 0}};
        for (const auto &a : angles) Step(d, p, [&](CPictra &i) { return i.fnPIC_Rotation(int(a[0]), a[1], a[2], a[3]); });
    });
    PerPicture(f, "scaling", All, [](Digest &d, const Picture &p) {
        // Growth and shrinking are mixed unevenly across the two axes, and each axis is negative
        // once.
        const double factors[][2] = {{1, 1}, {2, 2}, {0.5, 0.5}, {1.7, 0.6}, {3, 1}, {0.3, 2.2}, {-0.5, 1}, {1, -1}, {0.13, 0.9}};
        for (const auto &s : factors) Step(d, p, [&](CPictra &i) { return i.fnPIC_Scaling(s[0], s[1]); });
    });
    PerPicture(f, "translation", All, [](Digest &d, const Picture &p) {
        // A picture without an image has no header to read, so 4 x 4 stands in and the calls still
        // run and record their codes.
        const int w = p.img.m_pBIH ? int(p.img.m_pBIH->biWidth) : 4, h = p.img.m_pBIH ? int(p.img.m_pBIH->biHeight) : 4;
        // The shifts come from the picture's size: by exactly w and h, and by one more than that.
        // For w = 10 they include 10, -10 and 11.
        const int shifts[][2] = {{3, -2}, {-5, 4}, {0, 0}, {w, h}, {-w, 1}, {w + 1, 0}, {0, -h - 1}, {1, 1}};
        for (int mode = -1; mode <= 2; ++mode)
            for (const auto &s : shifts) Step(d, p, [&](CPictra &i) { return i.fnPIC_Translation(mode, s[0], s[1]); });
    });
    PerPicture(f, "crop", All, [](Digest &d, const Picture &p) {
        const int w = p.img.m_pBIH ? int(p.img.m_pBIH->biWidth) : 4, h = p.img.m_pBIH ? int(p.img.m_pBIH->biHeight) : 4;
        // For a 10 x 8 picture the first box goes from 0,0 to 9,7, and the fourth reaches column
        // 10, one further. On a narrow picture some boxes turn over: at w = 3 the third goes from
        // column 2 to column 1.
        const int boxes[][4] = {{0, 0, w - 1, h - 1}, {1, 1, w / 2, h / 2}, {2, 3, w - 2, h - 1}, {0, 0, w, h - 1},
                                {2, 2, 2, 5},         {-1, 0, 3, 3},        {3, 1, 9, 2}};
        for (const auto &b : boxes) Step(d, p, [&](CPictra &i) { return i.fnPIC_Crop(b[0], b[1], b[2], b[3]); });
    });
    PerPicture(f, "flip", All, [](Digest &d, const Picture &p) {
        for (int code = -1; code <= 2; ++code) Step(d, p, [&](CPictra &i) { return i.fnPIC_Flip(code); });
    });
    PerPicture(f, "ellipse", All, [](Digest &d, const Picture &p) { Step(d, p, [](CPictra &i) { return i.fnPIC_Ellipse(); }); });
    PerPicture(f, "mosaic", All, [](Digest &d, const Picture &p) {
        // Blocks of 1 x 1, blocks with a zero side and blocks up to 40 pixels long are tried
        // beside ordinary ones.
        const int blocks[][2] = {{1, 1}, {2, 3}, {5, 4}, {7, 7}, {0, 2}, {2, 0}, {30, 2}, {2, 40}};
        for (const auto &b : blocks) Step(d, p, [&](CPictra &i) { return i.fnPIC_Mosaic(b[0], b[1]); });
    });
    PerPicture(f, "hoover", All, [](Digest &d, const Picture &p) {
        const int args[][4] = {{0, 10, 10, 3}, {1, 5, 20, 2}, {0, 0, 0, 1}, {1, 30, 7, 4}, {2, 1, 1, 1}, {0, -1, 0, 1}, {0, 0, 99, 1}, {1, 1, 1, 0}};
        for (const auto &a : args) {
            // The seed is set again before each row of arguments, so the draws made by one row do
            // not shift the random numbers of the next.
            PictraSetRandomSeed(777u);
            Step(d, p, [&](CPictra &i) { return i.fnPIC_Hoover(a[0], a[1], a[2], a[3]); });
        }
        // The generator is shared state, so it goes back to the time seed and later code does not
        // inherit the fixed sequence.
        PictraUseTimeSeed();
    });
    return f;
}

}  // namespace

PICTRA_REGRESSION_TESTS(Geometry, "geometry", GeometryCases)
