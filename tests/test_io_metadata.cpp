// EXIF, XMP and profiles carried from a photo to what the command writes:
// read back by exiftool, equal to the input's but for the tags that must
// change (orientation 1 once turned, the pixel dimensions, no thumbnail);
// none with --strip; the profile only with --keep-profile. And the phone's
// photo: a HEIC in Display P3, turned by its EXIF, filtered to a JPEG.
#include "PictraIO.h"
#include "TestUtil.h"
#include "test_io_lcms.h"
#include "test_io_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

using testutil::TempDir;

namespace {

using iotest::Shell;
using iotest::Have;

// The program's standard output.
std::string Output(const std::string &cmd) {
    std::string out;
    FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

// The tags the tests look at, as exiftool reads them (numbers as numbers;
// "-" for a tag the file lacks).
const char *const kTags[] = {"Make",           "Model",           "DateTimeOriginal", "GPSLatitude",
                             "Orientation",    "ExifImageWidth",  "ExifImageHeight",  "ThumbnailLength",
                             "XMP-dc:Creator", "XMP-tiff:Orientation", "ProfileDescription"};

// The profile's description: exiftool's, but for JPEG XL, whose profile
// is in the codestream where exiftool does not look: the library's.
std::string ProfileOf(const std::string &path, const std::string &exiftools) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".jxl") != 0) return exiftools;
    PictraMetadata meta;
    PictraLoadOptions o;
    o.metadata = &meta;
    CPictra img;
    if (PictraLoadImageEx(img, path.c_str(), &o) != 0) return "?";
    return meta.icc.empty() ? "-" : meta.profileName;
}

std::map<std::string, std::string> Tags(const std::string &path) {
    std::string cmd = "exiftool -T -n";
    for (const char *t : kTags) cmd += std::string(" -") + t;
    std::istringstream line(Output(cmd + " " + path));
    std::map<std::string, std::string> got;
    std::string v;
    for (const char *t : kTags) {
        if (!std::getline(line, v, t == kTags[std::size(kTags) - 1] ? '\n' : '\t')) v = "?";
        got[t] = v;
    }
    got["ProfileDescription"] = ProfileOf(path, got["ProfileDescription"]);
    return got;
}

// What the photo holds: a camera, a date, a place, turned a quarter
// (orientation 6) at 40 x 30, with a thumbnail and XMP saying the same.
const char kTagging[] =
    "-Make=TestCam '-Model=TC 1' '-DateTimeOriginal=2026:05:01 10:20:30' -GPSLatitude=48.85 -GPSLatitudeRef=N "
    "-Orientation#=6 -ExifImageWidth=40 -ExifImageHeight=30 -XMP-dc:Creator=Someone -XMP-tiff:Orientation#=6";

// What the output must say: the same camera, date, place and author, no
// thumbnail; turned upright, orientation 1 and 30 x 40, else orientation 6
// and 40 x 30 as stored.
void ExpectCarried(const std::map<std::string, std::string> &t, bool xmp, bool turned = true) {
    EXPECT_EQ(t.at("Make"), "TestCam");
    EXPECT_EQ(t.at("Model"), "TC 1");
    EXPECT_EQ(t.at("DateTimeOriginal"), "2026:05:01 10:20:30");
    EXPECT_EQ(t.at("GPSLatitude").substr(0, 5), "48.85");
    EXPECT_EQ(t.at("Orientation"), turned ? "1" : "6");
    EXPECT_EQ(t.at("ExifImageWidth"), turned ? "30" : "40");
    EXPECT_EQ(t.at("ExifImageHeight"), turned ? "40" : "30");
    EXPECT_EQ(t.at("ThumbnailLength"), "-");
    if (xmp) {
        EXPECT_EQ(t.at("XMP-dc:Creator"), "Someone");
        EXPECT_EQ(t.at("XMP-tiff:Orientation"), turned ? "1" : "6");
    }
}

// A blue corner at the top left of a 40 x 30 picture, orientation 6: shown
// as its orientation says (turned by the writer or by the tag it kept) the
// corner is at the top right of a 30 x 40 picture.
void ExpectUpright(const std::string &path) {
    CPictra img;
    ASSERT_EQ(PictraLoadImageEx(img, path.c_str(), nullptr), 0) << path;
    ASSERT_EQ(img.fnPIC_GetColumns(), 30) << path;
    ASSERT_EQ(img.fnPIC_GetRows(), 40) << path;
    RGBQUAD c{};
    img.fnPIC_GetRGBPixel(26, 3, &c);
    EXPECT_GT(c.rgbBlue, 180) << path;
    EXPECT_LT(c.rgbGreen, 90) << path;
}

struct Photo {
    TempDir dir;
    std::string jpeg;  // the tagged photo, with its thumbnail
    Photo() : jpeg(dir / "photo.jpg") {
        const std::string thumb = dir / "thumb.jpg";
        if (Shell("convert -size 40x30 xc:'#20c040' -fill blue -draw 'rectangle 0,0 9,9' -quality 97 " + jpeg) != 0 ||
            Shell("convert -size 8x6 xc:orange " + thumb) != 0 ||
            Shell(std::string("exiftool -q -overwrite_original ") + kTagging + " '-ThumbnailImage<=" + thumb + "' " + jpeg) != 0)
            jpeg.clear();
    }
};

}  // namespace

// Metadata as hostile as a file's: EXIF of broken directories, XMP that
// is no XML, a profile that is no profile. Every writer still writes the
// picture whole, and the library reads it back.
TEST(IoMetadata, BrokenMetadataNeverStopsOrBreaksTheWrite) {
    using Bytes = std::vector<unsigned char>;
    const Bytes header = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto with = [&header](std::initializer_list<unsigned char> rest) {
        Bytes b;
        b.reserve(header.size() + rest.size());
        b.insert(b.end(), header.begin(), header.end());
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    struct Row {
        const char *what;
        Bytes exif, xmp, icc;
    };
    const Row rows[] = {
        {"directory past the end", {'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0}, {}, {}},
        {"a directory of 65535 entries", with({0xFF, 0xFF, 0x0F, 0x01, 2, 0, 3, 0, 0, 0}), {}, {}},
        // Orientation, then the EXIF directory's pointer back at the first.
        {"directories in a loop", with({2, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0x69, 0x87, 4, 0, 1, 0, 0, 0, 8, 0, 0, 0,
                                        0, 0, 0, 0}),
         {}, {}},
        {"a value of a billion longs", with({1, 0, 0x0F, 0x01, 4, 0, 0, 0, 0, 0x40, 0x20, 0, 0, 0, 0, 0, 0, 0}), {}, {}},
        {"big-endian header alone", {'M', 'M', 0, 42}, {}, {}},
        {"no TIFF at all", {'E', 'x', 'i', 'f', 0, 0, 1, 2, 3}, {}, {}},
        {"XML cut short", {}, {'<', 'x', ':', 'x', 'm', 'p', 'm', 'e', 't', 'a', ' ', 'x'}, {}},
        {"a profile of noise", {}, {}, Bytes(300, 0x5A)},
    };
    CPictra src = testutil::Make(9, 7, 24, [](int x, int y) { return unsigned(x * 20 + (y * 30 << 8)); });
    for (const char *format : {"jpeg", "png", "tiff", "webp", "heif", "avif", "jxl"}) {
        if (!PictraHasFormat(format)) continue;
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(format) + ": " + r.what);
            PictraMetadata meta;
            meta.exif = r.exif;
            meta.xmp = r.xmp;
            meta.icc = r.icc;
            meta.orientationApplied = true;
            PictraSaveOptions o;
            o.metadata = &meta;
            Bytes file;
            ASSERT_EQ(PictraSaveImageToBuffer(src, format, &o, file), 0);
            CPictra back;
            PictraMetadata read;
            PictraLoadOptions lo;
            lo.metadata = &read;
            ASSERT_EQ(PictraLoadImageFromBufferEx(back, file.data(), file.size(), &lo), 0);
            EXPECT_EQ(back.fnPIC_GetColumns(), 9);
            EXPECT_EQ(back.fnPIC_GetRows(), 7);
        }
    }
}

#ifdef PICTRA_EXE
// Every format that reads metadata, through the command to a JPEG; and the
// JPEG to every format that holds metadata. The input made from the tagged
// JPEG by the tool that knows the format.
TEST(IoMetadata, CarriedThroughEachFormatWithTheTagsThatMustChange) {
    if (!Have("convert") || !Have("exiftool")) GTEST_SKIP() << "ImageMagick or exiftool not installed";
    Photo photo;
    ASSERT_FALSE(photo.jpeg.empty());
    const std::string &dir = photo.dir.path();
    {
        SCOPED_TRACE("the input");
        const auto t = Tags(photo.jpeg);
        EXPECT_EQ(t.at("Orientation"), "6");
        EXPECT_NE(t.at("ThumbnailLength"), "-");
    }
    struct Row {
        const char *ext, *format, *program, *make;  // make: from IN (the JPEG) to OUT, its tags kept
        bool turns;  // the reader applies the orientation (PNG and WebP are read as stored)
    };
    // The makers from the JPEG, then the tags copied by exiftool where the
    // maker drops them.
    const Row rows[] = {
        {"jpg", "jpeg", "convert", "cp IN OUT", true},
        {"png", "png", "convert", "convert IN OUT && exiftool -q -overwrite_original -tagsFromFile IN -all:all OUT", false},
        {"tif", "tiff", "convert", "convert IN OUT && exiftool -q -overwrite_original -tagsFromFile IN -all:all OUT", true},
        {"webp", "webp", "convert",
         "convert IN -define webp:lossless=true OUT && exiftool -q -overwrite_original -tagsFromFile IN -all:all OUT", false},
        {"heic", "heif", "heif-enc", "heif-enc -q 95 -o OUT IN && exiftool -q -overwrite_original -tagsFromFile IN -xmp:all OUT",
         true},
        {"avif", "avif", "heif-enc",
         "heif-enc -A -q 95 -o OUT IN && exiftool -q -overwrite_original -tagsFromFile IN -xmp:all OUT", true},
        // cjxl keeps the EXIF (and the orientation in the codestream), not the XMP.
        {"jxl", "jxl", "cjxl", "cjxl IN OUT && exiftool -q -overwrite_original -tagsFromFile IN -xmp:all OUT", true},
    };
    for (const Row &r : rows) {
        if (!Have(r.program) || !PictraHasFormat(r.format)) continue;
        SCOPED_TRACE(std::string("from ") + r.ext);
        const std::string in = dir + "/in." + r.ext, out = dir + "/from_" + r.ext + ".jpg";
        std::string cmd = r.make;
        for (size_t at; (at = cmd.find("IN")) != std::string::npos;) cmd.replace(at, 2, photo.jpeg);
        for (size_t at; (at = cmd.find("OUT")) != std::string::npos;) cmd.replace(at, 3, in);
        ASSERT_EQ(Shell(cmd + " >/dev/null"), 0) << cmd;
        ASSERT_EQ(Shell(std::string(PICTRA_EXE) + " " + in + " -o " + out), 0);
        ExpectUpright(out);
        ExpectCarried(Tags(out), true, r.turns);
    }
    for (const Row &r : rows) {
        if (!PictraHasFormat(r.format)) continue;
        SCOPED_TRACE(std::string("to ") + r.ext);
        const std::string out = dir + "/to." + r.ext;
        ASSERT_EQ(Shell(std::string(PICTRA_EXE) + " " + photo.jpeg + " -o " + out), 0);
        ExpectUpright(out);
        ExpectCarried(Tags(out), true);
        // And read back by the library: the same EXIF, turned no further.
        PictraMetadata meta;
        PictraLoadOptions o;
        o.metadata = &meta;
        CPictra img;
        ASSERT_EQ(PictraLoadImageEx(img, out.c_str(), &o), 0);
        EXPECT_FALSE(meta.exif.empty());
        EXPECT_FALSE(meta.xmp.empty());
    }
}

// A size change reaches the EXIF pixel dimensions; --strip writes none of
// it; a converted profile is not written, a kept one is.
TEST(IoMetadata, SizeStripAndProfile) {
    if (!Have("convert") || !Have("exiftool")) GTEST_SKIP() << "ImageMagick or exiftool not installed";
    Photo photo;
    ASSERT_FALSE(photo.jpeg.empty());
    const std::string dir = photo.dir.path(), p3 = dir + "/p3.icc";
    iotest::WriteProfile(iotest::DisplayP3(), p3);
    const std::string tagged = dir + "/p3.jpg";
    ASSERT_EQ(Shell("convert " + photo.jpeg + " -profile " + p3 + " -quality 97 " + tagged), 0);
    ASSERT_EQ(Tags(tagged).at("ProfileDescription"), "Test P3");
    for (const char *ext : {"jpg", "png", "tif", "webp", "heic", "avif", "jxl"}) {
        const std::string format = ext == std::string("heic") ? "heif" : ext;
        if (format != "jpg" && format != "tif" && !PictraHasFormat(format.c_str())) continue;
        SCOPED_TRACE(ext);
        const std::string out = dir + "/out." + ext;
        const std::string pictra = std::string(PICTRA_EXE) + " " + tagged + " ";
        // Cropped to 20 x 10 after the turn.
        ASSERT_EQ(Shell(pictra + "crop 0 0 19 9 -o " + out), 0);
        auto t = Tags(out);
        EXPECT_EQ(t.at("ExifImageWidth"), "20");
        EXPECT_EQ(t.at("ExifImageHeight"), "10");
        EXPECT_EQ(t.at("Make"), "TestCam");
        EXPECT_EQ(t.at("ProfileDescription"), "-");  // the colours are sRGB's now
        ASSERT_EQ(Shell(pictra + "--keep-profile -o " + out), 0);
        t = Tags(out);
        EXPECT_EQ(t.at("ProfileDescription"), "Test P3");
        EXPECT_EQ(t.at("Make"), "TestCam");
        for (const char *strip : {"--strip", "--strip --keep-profile"}) {
            ASSERT_EQ(Shell(pictra + strip + " -o " + out), 0);
            t = Tags(out);
            for (const char *tag : {"Make", "Model", "DateTimeOriginal", "GPSLatitude", "XMP-dc:Creator", "ThumbnailLength"})
                EXPECT_EQ(t.at(tag), "-") << strip << " " << tag;
            EXPECT_EQ(t.at("ProfileDescription"), std::string(strip).find("keep") != std::string::npos ? "Test P3" : "-");
        }
    }
}

// The phone's photo: HEIC, Display P3, camera, date and place, orientation
// 6. Filtered to a JPEG it comes out upright and in sRGB: as ImageMagick's
// sRGB of the picture, turned, through the same filter; camera and date
// kept, orientation 1.
TEST(IoMetadata, PhonePhotoComesOutUprightConvertedAndTagged) {
    if (!PictraHasFormat("heif") || !Have("heif-enc") || !Have("convert") || !Have("exiftool"))
        GTEST_SKIP() << "libheif, heif-enc, ImageMagick or exiftool not there";
    TempDir dir;
    const std::string p3 = dir / "p3.icc", srgb = dir / "srgb.icc", png = dir / "photo.png", heic = dir / "photo.heic",
                      out = dir / "out.jpg", asStored = dir / "stored.jpg", want = dir / "want.png", wantOut = dir / "want_out.png";
    iotest::WriteProfile(iotest::DisplayP3(), p3);
    iotest::WriteProfile(cmsCreate_sRGBProfile(), srgb);
    // A saturated green P3 has and sRGB has not, a blue corner for the turn.
    ASSERT_EQ(Shell("convert -size 40x30 xc:'#20c040' -fill blue -draw 'rectangle 0,0 9,9' -profile " + p3 + " PNG24:" + png), 0);
    ASSERT_EQ(Shell("heif-enc -L --matrix_coefficients=0 -o " + heic + " " + png + " >/dev/null"), 0);
    ASSERT_EQ(Shell(std::string("exiftool -q -overwrite_original ") + kTagging + " " + heic), 0);
    const std::string filter = " filters 18 1 --each-channel -o ";
    ASSERT_EQ(Shell(std::string(PICTRA_EXE) + " " + heic + filter + out), 0);
    ASSERT_EQ(Shell(std::string(PICTRA_EXE) + " " + heic + " --keep-profile" + filter + asStored), 0);
    ExpectCarried(Tags(out), true);
    EXPECT_EQ(Tags(out).at("ProfileDescription"), "-");
    ASSERT_EQ(Shell("convert " + png + " -intent Perceptual -profile " + srgb + " -rotate 90 PNG24:" + want), 0);
    ASSERT_EQ(Shell(std::string(PICTRA_EXE) + " " + want + filter + wantOut), 0);
    CPictra got, stored, expected;
    ASSERT_EQ(PictraLoadImageEx(got, out.c_str(), nullptr), 0);
    PictraLoadOptions keep;
    keep.keepProfile = true;
    ASSERT_EQ(PictraLoadImageEx(stored, asStored.c_str(), &keep), 0);
    ASSERT_EQ(PictraLoadImageEx(expected, wantOut.c_str(), nullptr), 0);
    ASSERT_EQ(got.fnPIC_GetColumns(), 30);
    ASSERT_EQ(got.fnPIC_GetRows(), 40);
    // The corner and the flat colour, away from edges the JPEG blurs: a few
    // levels of its own loss.
    for (const auto &at : {std::pair<int, int>{26, 3}, {10, 30}}) {
        RGBQUAD c{}, e{}, k{};
        got.fnPIC_GetRGBPixel(at.first, at.second, &c);
        expected.fnPIC_GetRGBPixel(at.first, at.second, &e);
        stored.fnPIC_GetRGBPixel(at.first, at.second, &k);
        EXPECT_NEAR(c.rgbRed, e.rgbRed, 3) << at.first;
        EXPECT_NEAR(c.rgbGreen, e.rgbGreen, 3) << at.first;
        EXPECT_NEAR(c.rgbBlue, e.rgbBlue, 3) << at.first;
        if (at.first == 10) {  // converted, not as stored
            EXPECT_GT(std::abs(c.rgbRed - k.rgbRed) + std::abs(c.rgbGreen - k.rgbGreen) + std::abs(c.rgbBlue - k.rgbBlue), 10);
        }
    }
}
#endif
