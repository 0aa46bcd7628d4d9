// What the codecs of the add-on share; not installed.
#ifndef PICTRA_IO_INTERNAL_H
#define PICTRA_IO_INTERNAL_H

#include "PictraIO.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace pictraio {

using Bytes = std::vector<unsigned char>;

// The caller's pixel cap, the default when none is set.
inline int64_t PixelCap(const PictraLoadOptions &o) { return o.maxPixels > 0 ? o.maxPixels : PICTRA_IO_DEFAULT_MAX_PIXELS; }

// 0 when a picture of this size may be decoded, else PICTRA_IO_TOO_LARGE.
int CheckSize(int64_t width, int64_t height, const PictraLoadOptions &o);

// The most a codec may take for one buffer of its own (rows, coefficients,
// strips, chunk data) while it decodes a picture of this size: the picture
// at its widest form, 24 bits, and a floor for the tables and profiles of
// small ones. Only for sizes CheckSize passed.
constexpr int64_t kCodecFloor = int64_t(16) << 20;
inline int64_t CodecBudget(int64_t width, int64_t height) { return PictraRowBytes(width, 24) * height + kCodecFloor; }

// Gives dst everything src holds and src what dst held: the whole block
// changes hands without a copy.
void Adopt(CPictra &dst, CPictra &src);

// A new image; false when its block cannot be had.
bool NewImage(CPictra &img, int width, int height, int bits, const RGBQUAD *palette = nullptr);
void GreyPalette(RGBQUAD *p, int entries);

// The bytes of a stored row, from the header: the image's m_nAlignedWidth
// is a cache the library refreshes only when it needs it, so an image fresh
// from fnPIC_LoadBMP or a size change may hold a stale one.
inline size_t StrideOf(const CPictra &img) {
    return (size_t(img.m_pBIH->biWidth) * img.m_pBIH->biBitCount + 31) / 32 * 4;
}
// Top-down row y of an image (the library keeps rows bottom-up).
inline unsigned char *RowOf(CPictra &img, int y) {
    return img.m_pBits + size_t(img.m_pBIH->biHeight - 1 - y) * StrideOf(img);
}
inline const unsigned char *RowOf(const CPictra &img, int y) {
    return img.m_pBits + size_t(img.m_pBIH->biHeight - 1 - y) * StrideOf(img);
}

// What a decoder puts its rows into. Grey (1 channel), grey + alpha (2), BGR
// (3) or BGRA (4); or indices of 1 byte each with a palette. Pictures that
// need no later work (no alpha, no turning, 8-bit grey or indices, BGR) go
// straight into the rows of the new image; the others into a raster first.
class Canvas {
public:
    // bits: the depth an indexed picture gets (1, 4 or 8); 0 for the others.
    // orientation: 1..8 as in EXIF, 1 when none. packed: the decoder writes
    // indices of 1 or 4 bits packed as the image holds them (high bits
    // first), so that an unturned picture needs no raster of a byte a
    // pixel. False when no memory.
    bool Prepare(int width, int height, int channels, int indexBits, int orientation, bool packed = false);
    unsigned char *Row(int y) {
        return m_direct ? RowOf(m_image, y) : m_raster.data() + size_t(y) * size_t(m_width) * size_t(m_channels);
    }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Channels() const { return m_channels; }
    bool Direct() const { return m_direct; }

    std::vector<RGBQUAD> palette;      // indexed pictures
    std::vector<unsigned char> alpha;  // per palette entry, when some are transparent

    // Turns, lays alpha on the background or keeps it aside, packs indices,
    // and hands the result to out. Returns a PICTRA_IO_* code.
    int Finish(const PictraLoadOptions &o, CPictra &out, CPictra *alphaOut);

private:
    int m_width = 0, m_height = 0, m_channels = 0, m_indexBits = 0, m_orientation = 1;
    bool m_direct = false, m_packed = false;
    CPictra m_image{nullptr, nullptr, 1, 1, 8};
    Bytes m_raster;
};

// Reads the orientation (tag 0x0112) from a TIFF structure as EXIF holds it;
// 1 when it is missing or out of range.
int ExifOrientation(const unsigned char *tiff, size_t length);
// A SHORT or LONG tag of a TIFF structure's first directory; fallback when
// it is missing or of another type.
uint32_t FirstDirectoryValue(const unsigned char *tiff, size_t length, unsigned tag, uint32_t fallback);

// The header parsers the readers and PictraIODescribe share. A PNG's IHDR
// size; false when the head has no IHDR first.
bool PngSize(const unsigned char *data, size_t length, uint32_t &width, uint32_t &height);
// A PNM header as netpbm reads it: false when malformed or not whole.
struct PnmHeader {
    int kind = 0;  // 1..6
    uint32_t width = 0, height = 0, maxval = 1;
    size_t end = 0;  // the first byte of the picture (plain forms: right after the last number)
};
bool ReadPnmHeader(const unsigned char *data, size_t length, PnmHeader &h);

// A 24-bit or grey copy of a 16-bit image's pixels, for writers that take
// only palettes and 24 bits.
bool Widen16(const CPictra &src, CPictra &dst);

// Palette of the image as the writers see it: its entries, and whether it is
// the plain grey ramp of its depth (0, 255/(n-1), ... 255).
struct PaletteView {
    int entries = 0;
    bool greyRamp = false;  // identity grey for 8 bits, black/white for 1 bit, steps of 17 for 4
    bool allGrey = false;   // every entry has red = green = blue
};
PaletteView ViewPalette(const CPictra &img);

// Decoders: data and length are the whole file. Each returns a PICTRA_IO_* code.
// meta gets the embedded profile (and where the decoder reads them, EXIF
// and XMP); the caller converts the colours.
int DecodePng(const unsigned char *data, size_t length, const PictraLoadOptions &o, CPictra &out, CPictra *alpha,
              PictraMetadata *meta);
// A file decoded from its first row on, one row at a time (PNG, JPEG): what
// the band reader of RowBands.cpp asks of each format.
struct RowDecoder {
    virtual ~RowDecoder() = default;
    // Back to the file's start: the header read and checked, the transforms
    // the whole reader sets, the fields below filled. A PICTRA_IO_* code.
    virtual int Start() = 0;
    // The next row, rowBytes bytes as the canvas holds it.
    virtual int Next(unsigned char *row) = 0;
    int width = 0, height = 0, channels = 0, indexBits = 0;
    bool packed = false;
    size_t rowBytes = 0;
    std::vector<RGBQUAD> palette;
    std::vector<unsigned char> alpha;
    std::vector<unsigned char> icc;  // the embedded profile, which each band is converted by
};
// Null when no memory. Start refuses what cannot be read in order
// (interlaced PNG, a JPEG that orientation would turn).
std::unique_ptr<RowDecoder> PngRowDecoder(const PictraByteSource *source, const PictraLoadOptions &o);
std::unique_ptr<RowDecoder> JpegRowDecoder(const PictraByteSource *source, const PictraLoadOptions &o);
int DecodeJpeg(const unsigned char *data, size_t length, const PictraLoadOptions &o, CPictra &out, CPictra *alpha,
               PictraMetadata *meta);
int DecodeTiff(const unsigned char *data, size_t length, const PictraLoadOptions &o, CPictra &out, CPictra *alpha,
               PictraMetadata *meta);
int DecodeWebp(const unsigned char *data, size_t length, const PictraLoadOptions &o, CPictra &out, CPictra *alpha,
               PictraMetadata *meta);
int DecodePnm(const unsigned char *data, size_t length, const PictraLoadOptions &o, CPictra &out, CPictra *alpha);
int DecodeBmp(const unsigned char *data, size_t length, const PictraLoadOptions &o, CPictra &out, CPictra *alpha);

// HEIF and AVIF (libheif), JPEG XL (libjxl); meta, when set, gets what the
// file holds besides its pixels. Built only with their codecs.
int DecodeHeif(const unsigned char *data, size_t length, const PictraLoadOptions &o, CPictra &out, CPictra *alpha,
               PictraMetadata *meta);
int DecodeJxl(const unsigned char *data, size_t length, const PictraLoadOptions &o, CPictra &out, CPictra *alpha,
              PictraMetadata *meta);
// av1: AVIF, else HEIF with HEVC.
int EncodeHeif(const CPictra &img, const PictraSaveOptions &o, bool av1, Bytes &out);
int EncodeJxl(const CPictra &img, const PictraSaveOptions &o, Bytes &out);

// A picture's colours for encoders that take plain pixels: grey (1 byte a
// pixel) when every colour is, else RGB (3); and top-down row y in them.
int PlainChannels(const CPictra &img);
void PlainRow(const CPictra &img, int y, int channels, unsigned char *out);

// The most a box of metadata or a profile may hold.
constexpr size_t kMaxMetadataBytes = size_t(64) << 20;

// Converts the colours of a picture of 1, 4, 8 or 24 bits from the profile
// to sRGB (perceptual), a grey profile's greys to sRGB's; sets
// meta.profileConverted and meta.profileName. A profile that cannot be read
// or does not fit the picture leaves it as it is. Without LittleCMS, does
// nothing.
void ConvertToSrgb(CPictra &img, PictraMetadata &meta);

// EXIF and XMP (Exiv2): what the formats Exiv2 knows (JPEG, PNG, TIFF, WebP)
// hold, added to meta where it has none of its own yet. Metadata that
// cannot be read is left out; the pixels load all the same.
void ReadMetadata(const unsigned char *data, size_t length, PictraMetadata &meta);
// What the written picture is: its size, and whether it was turned upright.
struct Fitted {
    int width = 0, height = 0;
    bool turned = false;
    bool srgb = false;  // the colours were converted to sRGB
};
// The metadata to write with a picture: EXIF and XMP with the orientation
// set to 1 when turned, the pixel dimensions the picture's, the colour
// space sRGB when converted and no thumbnail, each left out when it cannot be read; the profile unless the
// colours were converted from it. Without Exiv2, the profile alone.
PictraMetadata FitMetadata(const PictraMetadata &meta, const Fitted &f);
// Writes meta into a JPEG, PNG or TIFF file in place; false (file
// unchanged) when Exiv2 cannot.
bool EmbedMetadata(Bytes &file, const PictraMetadata &meta);
// The same for WebP, with libwebpmux (Exiv2's WebP writer names the profile's
// chunk wrongly).
bool EmbedWebp(Bytes &file, const PictraMetadata &meta);

// Encoders: the image has a block of 1, 4, 8 or 24 bits (BMP: or 16). PNG,
// JPEG, TIFF and WebP may change out on failure; BMP and PNM fail only
// before they touch it.
int EncodePng(const CPictra &img, const PictraSaveOptions &o, Bytes &out);
// Appends to a PNG's head the IDAT chunks of the image's rows at zlib level
// 0..9 (colour as RGB, indices packed as the image holds them), and IEND.
int WritePngData(const CPictra &img, int level, Bytes &out);
// Raw deflate of data with runs of the byte before as the only matches
// (RunDeflate.cpp); out has room for RunDeflateBound(n). Ends with a full
// flush, or when last with the final block. Returns the bytes written.
size_t RunDeflate(const unsigned char *data, size_t n, bool last, unsigned char *out);
size_t RunDeflateBound(size_t n);
int EncodeJpeg(const CPictra &img, const PictraSaveOptions &o, Bytes &out);
int EncodeTiff(const CPictra &img, const PictraSaveOptions &o, Bytes &out);
int EncodeWebp(const CPictra &img, const PictraSaveOptions &o, Bytes &out);
// kind: 'b' (P4), 'g' (P5), 'p' (P6) or 'n' (the closest of the three).
int EncodePnm(const CPictra &img, char kind, Bytes &out);
int EncodeBmp(const CPictra &img, Bytes &out);

// Index x of a row of 1-, 4- or 8-bit indices, high bits first.
inline unsigned IndexAt(const unsigned char *row, int x, int bits) {
    return bits == 8 ? row[x] : bits == 4 ? ((x & 1) ? row[x >> 1] & 15u : row[x >> 1] >> 4)
                                          : (row[x >> 3] >> (7 - (x & 7))) & 1u;
}

// Colour of pixel x of a top-down row of an image of 1, 4, 8 or 24 bits.
inline RGBQUAD ColourAt(const CPictra &img, const unsigned char *row, int x) {
    const int bits = img.m_pBIH->biBitCount;
    if (bits == 24) return RGBQUAD{row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
    const unsigned v = IndexAt(row, x, bits);
    const unsigned n = img.m_pBIH->biClrUsed ? img.m_pBIH->biClrUsed : (1u << bits);
    if (v >= n || !img.m_pPalette) return RGBQUAD{0, 0, 0, 0};
    return img.m_pPalette[v];
}

// Luminance as 0.299 R + 0.587 G + 0.114 B, rounded.
inline unsigned char Luma(RGBQUAD c) {
    return static_cast<unsigned char>((299u * c.rgbRed + 587u * c.rgbGreen + 114u * c.rgbBlue + 500u) / 1000u);
}

}  // namespace pictraio

#endif
