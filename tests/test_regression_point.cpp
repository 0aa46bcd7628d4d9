// The results lock of the histogram and the point operations (see regression_fixture.h).
#include "regression_fixture.h"

using namespace regression;

namespace {

Family PointCases() {
    Family f;
    PerPicture(f, "histogram", All, [](Digest &d, const Picture &p) {
        CPictra img(p.img);
        for (int height : {0, -5, 1, 100, 1000}) {
            // The buffer is far larger than 256 levels and filled with 7, so entries the call
            // leaves alone stay visible as 7.
            std::vector<int> hist(1024, 7);
            d.Int(img.fnPIC_GetHistogram(hist.data(), height)).Ints(hist.data(), hist.size());
        }
        CPictra::InformacionHistograma info;
        // The structure is digested as raw bytes, so padding and fields left unset need a fixed
        // value; otherwise the digest could vary from run to run.
        std::memset(&info, 0x5A, sizeof info);
        d.Int(img.fnPIC_GetInfoHistogram(&info)).Bytes(&info, sizeof info).Image(img);
    });
    PerPicture(f, "average", All, [](Digest &d, const Picture &p) {
        CPictra img(p.img);
        const int w = img.fnPIC_GetColumns(), h = img.fnPIC_GetRows();
        // One index serves both rows and columns, so the last valid one and the first beyond it
        // are given for each side. In a picture 9 wide and 7 high, 8 is a valid column but no row.
        // A separate colour for each call keeps the two results apart.
        for (int i : {-1, 0, 1, 5, w - 1, h - 1, w, h}) {
            RGBQUAD c{1, 2, 3, 4}, e{1, 2, 3, 4};
            d.Int(img.fnPIC_AverageRow(i, &c)).Colour(c).Int(img.fnPIC_AverageColumn(i, &e)).Colour(e);
        }
        RGBQUAD c{1, 2, 3, 4};
        d.Int(img.fnPIC_AveragePic(&c)).Colour(c).Image(img);
    });
    PerPicture(f, "equalise", All, [](Digest &d, const Picture &p) {
        for (int r = -1; r <= 3; ++r) Step(d, p, [&](CPictra &i) { return i.fnPIC_EqualizeHistogram(r); });
    });
    PerPicture(f, "linear", All, [](Digest &d, const Picture &p) {
        // Beside ordinary ranges there are a reversed pair, an empty one (30 to 30) and bounds
        // outside 0 to 255. The row ending in 3, 12 stays within the 15 of a 4-bit picture.
        const int ranges[][4] = {{0, 255, 0, 255}, {50, 200, 0, 255}, {10, 100, 200, 30}, {100, 50, 0, 255},
                                 {0, 15, 3, 12},   {-1, 255, 0, 255}, {0, 256, 0, 255}, {30, 30, 0, 255},
                                 {20, 220, 10, 300}};
        // The flags select a single field, two together, all or none. With nine ranges this makes
        // 45 calls for each picture.
        const CPictra::CualesRGB which[] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}};
        for (const auto &r : ranges)
            for (const auto &w : which)
                Step(d, p, [&](CPictra &i) { return i.fnPIC_GrayScaleLinealTransform(r[0], r[1], r[2], r[3], w); });
    });
    PerPicture(f, "contrast", All, [](Digest &d, const Picture &p) {
        for (int type = -1; type <= 7; ++type)
            for (float s : {0.0f, 0.25f, 0.5f, 0.8f, 1.0f, -0.1f, 1.1f})
                Step(d, p, [&](CPictra &i) { return i.fnPIC_Contrast(type, s); });
    });
    PerPicture(f, "balance", All, [](Digest &d, const Picture &p) {
        // 101 or -101 stands once in each position, one step beyond 100, so each argument's own
        // limit is tested. Brightness below meets the same edge on both sides.
        const int amounts[][3] = {{0, 0, 0}, {10, -20, 30}, {100, 100, -100}, {-50, 1, 99}, {101, 0, 0}, {0, -101, 0}, {0, 0, 101}};
        for (const auto &a : amounts) Step(d, p, [&](CPictra &i) { return i.fnPIC_Balance(a[0], a[1], a[2]); });
        for (int a : {-101, -100, -37, -1, 0, 1, 25, 100, 101}) Step(d, p, [&](CPictra &i) { return i.fnPIC_Brightness(a); });
    });
    PerPicture(f, "negative", All, [](Digest &d, const Picture &p) {
        // The overload without flags is locked beside the one that takes them, which is run with
        // single flags, all, none and a mixed pair.
        Step(d, p, [](CPictra &i) { return i.fnPIC_Negative(); });
        const CPictra::CualesRGB which[] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, {0, 1, 0, 1}};
        for (const auto &w : which) Step(d, p, [&](CPictra &i) { return i.fnPIC_Negative(w); });
    });
    PerPicture(f, "noise", All, [](Digest &d, const Picture &p) {
        // The rows mix both values of the first two arguments with cases to be turned down: a 2 in
        // either place, reversed pairs such as 30, -30 and 200, 100, and a count of -1. The last
        // row stays within 0 to 15 for 4-bit pictures.
        const int args[][7] = {{0, 0, 0, 255, 0, 255, 50},   {0, 1, -20, 20, 0, 255, 0},  {1, 1, -10, 30, 50, 200, 0},
                               {1, 0, 10, 200, 30, 100, 100}, {0, 0, 255, 255, 0, 255, 3}, {2, 0, 0, 255, 0, 255, 5},
                               {0, 2, 0, 255, 0, 255, 5},     {0, 1, 30, -30, 0, 255, 0},  {1, 1, 0, 10, 200, 100, 0},
                               {0, 0, 0, 255, 0, 255, -1},    {0, 1, -300, 300, 0, 255, 0}, {0, 0, 0, 15, 0, 15, 20}};
        for (const auto &a : args) {
            // Seeding before each row makes its noise independent of how many numbers earlier rows
            // drew.
            PictraSetRandomSeed(20240601u);
            Step(d, p, [&](CPictra &i) { return i.fnPIC_AddNoise(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); });
        }
        // The fixed seed must not outlast this case, as the generator is shared.
        PictraUseTimeSeed();
    });
    return f;
}

}  // namespace

PICTRA_REGRESSION_TESTS(Point, "point", PointCases)
