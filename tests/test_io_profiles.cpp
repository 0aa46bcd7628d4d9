// Embedded colour profiles: each container's profile read and the colours
// converted to sRGB as ImageMagick converts them (within a level), left as
// stored with keepProfile, and a grey profile's picture kept grey.
#include "PictraIO.h"
#include "TestUtil.h"
#include "test_io_lcms.h"
#include "test_io_util.h"

#include <gtest/gtest.h>

#include <fstream>

using testutil::TempDir;
using Bytes = std::vector<unsigned char>;

namespace {

using iotest::Colours;
using iotest::Shell;
using iotest::Have;
using iotest::Largest;
using iotest::DisplayP3;
using iotest::WriteProfile;

// A D50 grey profile with a pure 1.8 power curve. The profile holds its own copy of the curve, so
// the curve is freed here and the caller gets just the profile handle.
cmsHPROFILE Grey18() {
    cmsToneCurve *c = cmsBuildGamma(nullptr, 1.8);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), c);
    cmsFreeToneCurve(c);
    return p;
}

}  // namespace

// Each file is loaded twice, converted and as stored, and the stored pixels go to ImageMagick for
// the reference. What a lossy codec changed is therefore in both sides of the comparison and needs
// no tolerance of its own.
TEST(IoProfiles, EachContainersProfileConvertsAsImageMagickDoes) {
    if (!Have("convert")) GTEST_SKIP() << "ImageMagick not installed";
    TempDir dir;
    const std::string p3 = dir / "p3.icc", srgb = dir / "srgb.icc", src = dir / "src.png";
    WriteProfile(DisplayP3(), p3);
    WriteProfile(cmsCreate_sRGBProfile(), srgb);
    // Saturated ramps, where P3 and sRGB differ most; the profile assigned.
    ASSERT_EQ(Shell("convert -size 32x24 gradient:'#ff2000-#00e040' \\( -size 32x24 gradient:'#2000ff-#ffff00' \\) -append "
                    "-profile " + p3 + " PNG24:" + src),
              0);
    struct Row {
        const char *name, *program, *command;  // command: SRC to OUT, the profile kept
    };
    const Row rows[] = {
        {"png", "convert", "cp SRC OUT"},
        {"tif", "convert", "convert SRC -compress none OUT"},
        {"webp", "convert", "convert SRC -define webp:lossless=true OUT"},
        {"jpg", "convert", "convert SRC -quality 100 OUT"},
        {"heic", "heif-enc", "heif-enc -L --matrix_coefficients=0 -o OUT SRC"},
        {"avif", "heif-enc", "heif-enc -A -L --matrix_coefficients=0 -o OUT SRC"},
        {"jxl", "cjxl", "cjxl -d 0 SRC OUT"},
    };
    for (const Row &r : rows) {
        // The row's name is the file extension, but the library is asked for "heif", not "heic".
        // The jpg and tif rows run without asking it.
        const std::string format = r.name == std::string("heic") ? "heif" : r.name;
        if (!Have(r.program) || (format != "jpg" && format != "tif" && !PictraHasFormat(format.c_str()))) continue;
        SCOPED_TRACE(r.name);
        const std::string out = dir / (std::string("p3.") + r.name);
        std::string cmd = r.command;
        cmd.replace(cmd.find("SRC"), 3, src);
        cmd.replace(cmd.find("OUT"), 3, out);
        // A tool that fails is reported and its row skipped, so the other containers still get
        // tested; an ASSERT would end the whole test here.
        if (Shell(cmd + " >/dev/null") != 0) {
            ADD_FAILURE() << cmd;
            continue;
        }
        CPictra img, kept;
        PictraMetadata meta, keptMeta;
        PictraLoadOptions o, keep;
        o.metadata = &meta;
        keep.metadata = &keptMeta;
        keep.keepProfile = true;
        ASSERT_EQ(PictraLoadImageEx(img, out.c_str(), &o), 0);
        ASSERT_EQ(PictraLoadImageEx(kept, out.c_str(), &keep), 0);
        EXPECT_TRUE(meta.profileConverted);
        EXPECT_FALSE(keptMeta.profileConverted);
        EXPECT_FALSE(keptMeta.icc.empty());
        // The reference: ImageMagick's conversion of the very numbers the
        // file holds (for lossless files, the source's).
        const std::string stored = dir / "stored.png", want = dir / "want.png";
        // Saved with no options, hence no metadata to embed. ImageMagick's first -profile then
        // assigns P3 to the bare numbers and the second converts to sRGB; with a profile already
        // in the picture, the first would convert as well.
        ASSERT_EQ(PictraSaveImage(kept, stored.c_str(), nullptr), 0);
        ASSERT_EQ(Shell("convert " + stored + " -profile " + p3 + " -intent Perceptual -profile " + srgb + " PNG24:" + want), 0);
        CPictra expected;
        ASSERT_EQ(PictraLoadImageEx(expected, want.c_str(), nullptr), 0);
        EXPECT_LE(Largest(Colours(img), Colours(expected)), 1);
        // JPEG, HEIF and AVIF are not held to exact values. For the rest, the stored numbers must
        // equal the source's, itself read with keepProfile so that neither side is converted. This
        // load shares keptMeta through keep, so the checks on keptMeta come before it.
        if (format != "jpg" && format != "heif" && format != "avif") {
            CPictra plain;
            ASSERT_EQ(PictraLoadImageEx(plain, src.c_str(), &keep), 0);
            EXPECT_EQ(Largest(Colours(kept), Colours(plain)), 0);
        }
        EXPECT_GT(Largest(Colours(img), Colours(kept)), 10);  // the conversion did something
    }
}

TEST(IoProfiles, GreyProfileKeepsTheGreyPictureGrey) {
    if (!Have("convert")) GTEST_SKIP() << "ImageMagick not installed";
    TempDir dir;
    const std::string grey = dir / "grey.icc", png = dir / "grey.png";
    WriteProfile(Grey18(), grey);
    ASSERT_EQ(Shell("convert -size 4x64 gradient:black-white -colorspace Gray -depth 8 -profile " + grey + " " + png), 0);
    CPictra img, kept;
    PictraLoadOptions keep;
    keep.keepProfile = true;
    ASSERT_EQ(PictraLoadImageEx(img, png.c_str(), nullptr), 0);
    ASSERT_EQ(PictraLoadImageEx(kept, png.c_str(), &keep), 0);
    // Conversion must neither tint the greys nor widen the picture to 24 bits.
    EXPECT_TRUE(img.fnPIC_IsGray());
    EXPECT_EQ(img.fnPIC_GetColorDepth(), 8);
    // Gamma 1.8 to sRGB's curve: the middle greys come out lighter, the ends stay.
    RGBQUAD mid{}, stored{}, black{};
    // The gradient runs down 64 rows, so row 32 stores about 255 * 32 / 63, near 130. As light
    // that is 0.51 to the power 1.8, about 0.30, which sRGB's curve writes as about 148, well
    // clear of the margin of 5.
    img.fnPIC_GetRGBPixel(1, 32, &mid);
    kept.fnPIC_GetRGBPixel(1, 32, &stored);
    img.fnPIC_GetRGBPixel(1, 0, &black);
    EXPECT_GT(mid.rgbRed, stored.rgbRed + 5);
    EXPECT_LE(black.rgbRed, 1);
}

// A picture read in bands comes out as the whole read gives it: each band
// converted by the file's profile (or kept, with keepProfile).
TEST(IoProfiles, BandsAreConvertedAsTheWholeRead) {
    TempDir dir;
    const std::string p3 = dir / "p3.icc";
    WriteProfile(DisplayP3(), p3);
    std::ifstream in(p3, std::ios::binary);
    PictraMetadata meta;
    meta.icc.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A profile file that could not be read gives an empty vector, and the pictures below would
    // then be saved without a profile to convert.
    ASSERT_FALSE(meta.icc.empty());
    const CPictra picture = testutil::Random(37, 23, 24, 5);
    struct Source : PictraByteSource {
        Bytes bytes;
        unsigned long long Size() const override { return bytes.size(); }
        bool ReadAt(void *to, size_t n, unsigned long long at) const override {
            // The offset is checked first, because the subtraction would wrap if it lay past the
            // end. Comparing n with what is left also avoids overflow in at + n: of 100 bytes, 20
            // from offset 90 are refused, as 10 remain.
            if (at > bytes.size() || n > bytes.size() - at) return false;
            std::memcpy(to, bytes.data() + at, n);
            return true;
        }
    };
    for (const char *format : {"png", "jpeg", "tiff"}) {
        Source source;
        PictraSaveOptions save;
        save.metadata = &meta;
        ASSERT_EQ(PictraSaveImageToBuffer(picture, format, &save, source.bytes), 0) << format;
        for (const bool keepProfile : {false, true}) {
            SCOPED_TRACE(std::string(format) + (keepProfile ? ", profile kept" : ", converted"));
            PictraLoadOptions o;
            o.keepProfile = keepProfile;
            CPictra whole;
            ASSERT_EQ(PictraLoadImageFromBufferEx(whole, source.bytes.data(), source.bytes.size(), &o), 0);
            const std::vector<uint32_t> want = Colours(whole);
            const bool tiff = std::string(format) == "tiff";
            // One of the two readers is opened and the other stays null; the tiff flag picks the
            // matching calls for open, read and close.
            PictraTiffBandReader *t = nullptr;
            PictraRowBandReader *r = nullptr;
            int w = 0, h = 0, bits = 0;
            ASSERT_EQ(tiff ? PictraTiffBandsOpen(&source, &o, &t, &w, &h, &bits) : PictraRowBandsOpen(&source, &o, &r, &w, &h, &bits), 0);
            std::vector<uint32_t> got;
            // The 23 rows come in bands of five from 0, 5, 10, 15 and 20, the last cut to three
            // rows. Appended in that order they must equal the whole read, so a wrong height from
            // the open call shows as a wrong length.
            for (int top = 0; top < h; top += 5) {
                CPictra band;
                const int n = std::min(5, h - top);
                ASSERT_EQ(tiff ? PictraTiffBandsRead(t, top, n, band) : PictraRowBandsRead(r, top, n, band), 0) << top;
                const std::vector<uint32_t> rows = Colours(band);
                got.insert(got.end(), rows.begin(), rows.end());
            }
            if (tiff) PictraTiffBandsClose(t);
            else PictraRowBandsClose(r);
            EXPECT_EQ(got, want);
            CPictra stored;
            PictraLoadOptions plain;
            plain.keepProfile = true;
            ASSERT_EQ(PictraLoadImageFromBufferEx(stored, source.bytes.data(), source.bytes.size(), &plain), 0);
            // Works both ways: converted colours must differ from the stored ones by more than 10
            // somewhere, and kept ones must not.
            EXPECT_EQ(Largest(want, Colours(stored)) > 10, !keepProfile);  // the conversion did something
        }
    }
}
