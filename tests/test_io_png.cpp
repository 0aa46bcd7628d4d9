// The PNG writer's bands: pictures of every depth, one band and many, one
// row and rows straddling the bands' boundaries, at every thread count and
// level, give the same bytes, one valid zlib stream, and the same pixels.
#include "PictraIO.h"
#include "TestUtil.h"
#include "test_io_util.h"

#include <gtest/gtest.h>

#include <zlib.h>

using Bytes = std::vector<unsigned char>;

namespace {

struct Shape {
    const char *name;
    int bits;
    bool grey;
    int width, height;
};

// A band holds 128 KiB of filtered rows: grey 1000 wide makes 130-row
// bands, colour 613 wide 71-row ones, black and white 9 wide 43690-row ones.
const Shape kShapes[] = {
    {"grey 1 x 1", 8, true, 1, 1},          {"grey one row", 8, true, 3001, 1},
    {"grey 3 bands", 8, true, 1000, 261},   {"grey on a boundary", 8, true, 1000, 260},
    {"colour one row", 24, false, 5000, 1}, {"colour 5 bands", 24, false, 613, 300},
    {"palette 8", 8, false, 700, 400},      {"palette 4", 4, false, 1001, 600},
    {"bw tall", 1, true, 9, 140000},        {"colour 1 x 1", 24, false, 1, 1},
};

// Light that changes smoothly, with grain: every filter wins somewhere.
CPictra Picture(const Shape &s) {
    std::vector<RGBQUAD> pal;
    if (s.bits <= 8) {
        pal = s.grey ? testutil::GreyRamp(s.bits) : std::vector<RGBQUAD>(size_t(1) << s.bits);
        for (size_t i = 0; !s.grey && i < pal.size(); ++i) pal[i] = RGBQUAD{BYTE(i * 37), BYTE(255 - i * 11), BYTE(i * 5), 0};
    }
    uint32_t seed = 5;
    const unsigned mask = s.bits == 24 ? 0xFFFFFFu : (1u << s.bits) - 1;
    return testutil::Make(s.width, s.height, s.bits, [&](int x, int y) {
        seed = seed * 1664525u + 1013904223u;
        const unsigned grain = seed >> 30, level = unsigned(x / 3 + y / 2) + grain;
        return s.bits == 24 ? (level & 255) | ((level * 3 & 255) << 8) | ((255 - (level & 255)) << 16) : level & mask;
    }, pal.empty() ? nullptr : pal.data());
}

Bytes Save(const CPictra &img, int level, int threads) {
    PictraSaveOptions o;
    o.pngCompression = level;
    PictraSetThreadCount(threads);
    Bytes out;
    EXPECT_EQ(PictraSaveImageToBuffer(img, "png", &o, out), 0);
    PictraSetThreadCount(1);
    return out;
}

uint32_t Be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The IDAT chunks' data joined, each chunk's CRC checked; empty when a chunk is broken.
Bytes ImageData(const Bytes &png) {
    Bytes data;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = Be32(&png[at]);
        if (png.size() - at - 12 < length) return {};
        const unsigned char *type = &png[at + 4];
        if (crc32(0, type, length + 4) != Be32(type + 4 + length)) return {};
        if (std::memcmp(type, "IDAT", 4) == 0) data.insert(data.end(), type + 4, type + 4 + length);
        at += 12 + length;
    }
    return data;
}

}  // namespace

TEST(IoPngBands, EveryThreadCountWritesTheSameFileOfTheSamePixels) {
    for (const Shape &s : kShapes) {
        const CPictra src = Picture(s);
        CPictra copy = src;
        const std::vector<uint32_t> colours = iotest::Colours(copy);
        const std::vector<unsigned> pixels = testutil::Pixels(copy);
        for (int level : {0, 1, 2, 6, 9}) {
            SCOPED_TRACE(std::string(s.name) + ", level " + std::to_string(level));
            const Bytes one = Save(src, level, 1);
            for (int threads : {0, 3}) EXPECT_TRUE(Save(src, level, threads) == one) << threads << " threads";

            // One zlib stream whose checksum holds, of a filter byte and the packed bytes of every row.
            const Bytes idat = ImageData(one);
            ASSERT_FALSE(idat.empty());
            const size_t rowBytes = (size_t(s.width) * s.bits + 7) / 8, raw = (rowBytes + 1) * size_t(s.height);
            Bytes rows(raw + 1);
            uLongf length = uLongf(rows.size());
            ASSERT_EQ(uncompress(rows.data(), &length, idat.data(), uLong(idat.size())), Z_OK);
            EXPECT_EQ(length, raw);

            CPictra back;
            ASSERT_EQ(PictraLoadImageFromBuffer(back, one.data(), one.size()), 0);
            EXPECT_EQ(back.fnPIC_GetColorDepth(), s.bits);
            EXPECT_EQ(iotest::Colours(back), colours);
            EXPECT_EQ(testutil::Pixels(back), pixels);
        }
    }
}
