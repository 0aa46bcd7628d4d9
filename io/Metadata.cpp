// EXIF and XMP through Exiv2: read from JPEG, PNG, TIFF and WebP files,
// brought up to date with the pixels that are written (orientation, size,
// no thumbnail) and written into JPEG, PNG and TIFF files. HEIF, AVIF and JPEG XL
// carry theirs through their own codecs.
#include "IoInternal.h"

#ifdef PICTRA_IO_EXIV2
#include <exiv2/exiv2.hpp>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

using namespace pictraio;

namespace {

// Exiv2's XMP toolkit is shared by every thread: it asks for this lock.
std::recursive_mutex xmpLock;
void LockXmp(void *, bool lock) {
    if (lock) xmpLock.lock();
    else xmpLock.unlock();
}

void Init() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Exiv2 writes its warnings to standard error by default; a library
        // says nothing.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(LockXmp, nullptr);
    });
}

bool IsTiffHeader(const Bytes &b) {
    return b.size() >= 8 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                             (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
}

// Tags of a TIFF's own layout and of the old pixels: never carried to
// another file, whose writer sets its own.
const char *const kLayoutTags[] = {
    "Exif.Image.NewSubfileType",   "Exif.Image.SubfileType",          "Exif.Image.ImageWidth",
    "Exif.Image.ImageLength",      "Exif.Image.BitsPerSample",        "Exif.Image.Compression",
    "Exif.Image.PhotometricInterpretation", "Exif.Image.FillOrder",   "Exif.Image.StripOffsets",
    "Exif.Image.SamplesPerPixel",  "Exif.Image.RowsPerStrip",         "Exif.Image.StripByteCounts",
    "Exif.Image.PlanarConfiguration", "Exif.Image.Predictor",         "Exif.Image.ColorMap",
    "Exif.Image.TileWidth",        "Exif.Image.TileLength",           "Exif.Image.TileOffsets",
    "Exif.Image.TileByteCounts",   "Exif.Image.SubIFDs",              "Exif.Image.ExtraSamples",
    "Exif.Image.SampleFormat",     "Exif.Image.JPEGTables",           "Exif.Image.InterColorProfile",
    "Exif.Image.XMLPacket",        "Exif.Image.JPEGInterchangeFormat", "Exif.Image.JPEGInterchangeFormatLength",
};

void Erase(Exiv2::ExifData &d, const char *key) {
    for (auto it = d.findKey(Exiv2::ExifKey(key)); it != d.end(); it = d.findKey(Exiv2::ExifKey(key))) d.erase(it);
}

void EraseFrom(Exiv2::XmpData &d, const std::string &prefix) {
    for (auto it = d.begin(); it != d.end();)
        it = it->key().compare(0, prefix.size(), prefix) == 0 ? d.erase(it) : std::next(it);
}

// The EXIF of the picture now written; empty when it cannot be read.
Bytes EditExif(const Bytes &exif, const Fitted &f) {
    if (!IsTiffHeader(exif) || exif.size() > kMaxMetadataBytes) return {};
    Exiv2::ExifData d;
    const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(d, exif.data(), uint32_t(exif.size()));
    // A thumbnail of the old pixels would show another picture.
    Exiv2::ExifThumb(d).erase();
    for (auto it = d.begin(); it != d.end();) it = it->groupName() == "Thumbnail" ? d.erase(it) : std::next(it);
    for (const char *key : kLayoutTags) Erase(d, key);
    if (f.turned && d.findKey(Exiv2::ExifKey("Exif.Image.Orientation")) != d.end())
        d["Exif.Image.Orientation"] = uint16_t(1);
    if (d.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension")) != d.end())
        d["Exif.Photo.PixelXDimension"] = uint32_t(f.width);
    if (d.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension")) != d.end())
        d["Exif.Photo.PixelYDimension"] = uint32_t(f.height);
    // Wide-gamut cameras say "uncalibrated" and leave it to the profile.
    if (f.srgb && d.findKey(Exiv2::ExifKey("Exif.Photo.ColorSpace")) != d.end()) d["Exif.Photo.ColorSpace"] = uint16_t(1);
    if (d.empty()) return {};
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order, d);
    return Bytes(blob.begin(), blob.end());
}

// The XMP of the picture now written: the same tags brought up to date as
// in EXIF. Empty when it cannot be read, rather than kept out of date.
Bytes EditXmp(const Bytes &xmp, const Fitted &f) {
    if (xmp.empty() || xmp.size() > kMaxMetadataBytes) return {};
    Exiv2::XmpData d;
    if (Exiv2::XmpParser::decode(d, std::string(xmp.begin(), xmp.end())) != 0) return {};
    EraseFrom(d, "Xmp.xmp.Thumbnails");
    const auto set = [&d](const char *key, const std::string &value) {
        if (d.findKey(Exiv2::XmpKey(key)) != d.end()) d[key] = value;
    };
    if (f.turned) set("Xmp.tiff.Orientation", "1");
    set("Xmp.exif.PixelXDimension", std::to_string(f.width));
    set("Xmp.exif.PixelYDimension", std::to_string(f.height));
    set("Xmp.tiff.ImageWidth", std::to_string(f.width));
    set("Xmp.tiff.ImageLength", std::to_string(f.height));
    if (f.srgb) set("Xmp.exif.ColorSpace", "1");
    if (d.empty()) return {};
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, d, Exiv2::XmpParser::useCompactFormat) != 0) return {};
    return Bytes(packet.begin(), packet.end());
}

}  // namespace

void pictraio::ReadMetadata(const unsigned char *data, size_t length, PictraMetadata &meta) {
    if (!meta.exif.empty() && !meta.xmp.empty()) return;
    Init();
    try {
        // Exiv2 0.27 hands out an auto_ptr: held as a unique_ptr at once.
        const std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(data, long(length)).release());
        if (!image) return;
        image->readMetadata();
        if (meta.exif.empty() && !image->exifData().empty()) {
            Exiv2::Blob blob;
            Exiv2::ExifParser::encode(blob, image->byteOrder() == Exiv2::invalidByteOrder ? Exiv2::littleEndian
                                                                                         : image->byteOrder(),
                                      image->exifData());
            if (blob.size() <= kMaxMetadataBytes) meta.exif.assign(blob.begin(), blob.end());
        }
        const std::string &xmp = image->xmpPacket();
        if (meta.xmp.empty() && !xmp.empty() && xmp.size() <= kMaxMetadataBytes) meta.xmp.assign(xmp.begin(), xmp.end());
    } catch (...) {
        // Metadata Exiv2 cannot read is left behind; the pixels still load.
    }
}

PictraMetadata pictraio::FitMetadata(const PictraMetadata &meta, const Fitted &f) {
    PictraMetadata out;
    Init();
    try {
        out.exif = EditExif(meta.exif, f);
    } catch (...) {
        out.exif.clear();
    }
    try {
        out.xmp = EditXmp(meta.xmp, f);
    } catch (...) {
        out.xmp.clear();
    }
    if (!meta.profileConverted) out.icc = meta.icc;
    return out;
}

namespace {

// Exiv2 0.27 writes a new PNG profile under an empty name, which libpng
// (and so most readers) refuses as a bad keyword: the chunk is given one.
void NameIccChunk(Bytes &png) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return;
    const auto be32 = [&png](size_t at) {
        return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    };
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t n = be32(at);
        if (n > png.size() - at - 12) return;
        if (std::memcmp(&png[at + 4], "iCCP", 4) == 0) {
            if (n == 0 || png[at + 8] != 0) return;
            static const char kName[] = "ICC profile";
            const size_t extra = sizeof kName - 1;
            Bytes chunk(png.begin() + long(at) + 4, png.begin() + long(at) + 8);  // the type
            chunk.insert(chunk.end(), kName, kName + extra);
            chunk.insert(chunk.end(), png.begin() + long(at) + 8, png.begin() + long(at + 8 + n));
            const uint32_t length = n + uint32_t(extra), crc = uint32_t(crc32(0, chunk.data(), uInt(chunk.size())));
            Bytes framed = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                            static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
            framed.insert(framed.end(), chunk.begin(), chunk.end());
            for (int shift = 24; shift >= 0; shift -= 8) framed.push_back(static_cast<unsigned char>(crc >> shift));
            png.erase(png.begin() + long(at), png.begin() + long(at + 12 + n));
            png.insert(png.begin() + long(at), framed.begin(), framed.end());
            return;
        }
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) return;  // the profile comes before the data
        at += 12 + n;
    }
}

}  // namespace

bool pictraio::EmbedMetadata(Bytes &file, const PictraMetadata &meta) {
    if (meta.exif.empty() && meta.xmp.empty() && meta.icc.empty()) return true;
    Init();
    try {
        const std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(file.data(), long(file.size())).release());
        if (!image) return false;
        image->readMetadata();
        if (!meta.exif.empty()) {
            Exiv2::ExifData d;
            Exiv2::ExifParser::decode(d, meta.exif.data(), uint32_t(meta.exif.size()));
            // A TIFF keeps its own layout: only the tags beyond it come in.
            Exiv2::ExifData &target = image->exifData();
            for (const Exiv2::Exifdatum &datum : d) target[datum.key()] = datum.value();
        }
        if (!meta.xmp.empty()) {
            image->setXmpPacket(std::string(meta.xmp.begin(), meta.xmp.end()));
            image->writeXmpFromPacket(true);
        }
        if (!meta.icc.empty()) {
            Exiv2::DataBuf icc(meta.icc.data(), long(meta.icc.size()));
            image->setIccProfile(icc, false);
        }
        image->writeMetadata();
        Exiv2::BasicIo &io = image->io();
        if (io.open() != 0) return false;
        const long size = long(io.size());
        Bytes written(size_t(size > 0 ? size : 0));
        const bool whole = size > 0 && io.read(written.data(), size) == size;
        io.close();
        if (!whole) return false;
        if (!meta.icc.empty()) NameIccChunk(written);
        file.swap(written);
        return true;
    } catch (...) {
        return false;
    }
}

#else

void pictraio::ReadMetadata(const unsigned char *, size_t, PictraMetadata &) {}

// Without Exiv2 EXIF and XMP cannot be brought up to date: none are written.
PictraMetadata pictraio::FitMetadata(const PictraMetadata &meta, const Fitted &) {
    PictraMetadata out;
    if (!meta.profileConverted) out.icc = meta.icc;
    return out;
}

bool pictraio::EmbedMetadata(Bytes &, const PictraMetadata &) { return false; }

#endif
