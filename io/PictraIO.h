// Pictra image files: PNG, JPEG, TIFF, WebP, PNM and every kind of BMP, and
// where the build has their codecs HEIF, AVIF and JPEG XL, read into a
// CPictra, and a CPictra written in any of them. A separate library
// (pictra_io), so that the core library needs no codec.
//
// Every call returns 0 when the work was done and one of the PICTRA_IO_*
// codes below otherwise; PictraIOResultText gives the words. A refused load
// leaves the image exactly as it was: the picture is decoded into an image of
// its own and handed over only when it is whole.
#ifndef PICTRA_IO_H
#define PICTRA_IO_H

#include "Pictra.h"

#include <cstddef>
#include <string>
#include <vector>

enum PictraIOResult {
    PICTRA_IO_OK = 0,
    PICTRA_IO_CANNOT_OPEN = 1,       // the file cannot be opened or read
    PICTRA_IO_UNKNOWN_FORMAT = 2,    // content (load) or extension / format name (save) not known
    PICTRA_IO_UNSUPPORTED = 3,       // a known format, but a variant this library does not take
    PICTRA_IO_CORRUPT = 4,           // malformed or truncated data
    PICTRA_IO_TOO_LARGE = 5,         // beyond the library's limits or the caller's pixel cap
    PICTRA_IO_NO_MEMORY = 6,         // memory could not be had
    PICTRA_IO_INVALID_ARGUMENT = 7,  // null pointer, image without pixels, option out of range
    PICTRA_IO_CANNOT_WRITE = 8,      // the output cannot be created or written
    PICTRA_IO_ENCODER_FAILED = 9     // the codec refused to encode the picture
};

// Pixels a load takes unless the caller raises the cap (the library's own
// size limit applies in any case).
#define PICTRA_IO_DEFAULT_MAX_PIXELS (1LL << 28)

// What a file holds besides its pixels: filled by a load that is given one,
// written by a save that is given one (where the format holds it).
struct PictraMetadata {
    std::vector<unsigned char> icc;   // the embedded colour profile
    std::vector<unsigned char> exif;  // a TIFF structure ("II" or "MM" first)
    std::vector<unsigned char> xmp;   // the XMP packet
    // Set by a load: the colours were converted from icc to sRGB (icc then
    // no longer describes them, and a save leaves it out).
    bool profileConverted = false;
    // Set by a load: the picture was turned as its orientation said.
    bool orientationApplied = false;
    // The profile's own description, when it has one and was read.
    std::string profileName;
};

struct PictraLoadOptions {
    // Colour that transparent pixels are laid on (blue, green, red).
    RGBQUAD background = {255, 255, 255, 0};
    // Turn the picture as the orientation tag of a JPEG or TIFF file says.
    bool applyOrientation = true;
    // Pictures of more pixels are refused with PICTRA_IO_TOO_LARGE before
    // anything is decoded.
    long long maxPixels = PICTRA_IO_DEFAULT_MAX_PIXELS;
    // When set, the alpha channel is kept here (8 bits, grey palette, 255 =
    // opaque; all 255 for a picture without one) and the colours are left as
    // the file has them instead of being laid on the background.
    CPictra *alpha = nullptr;
    // The page of a file of several (TIFF), 1 the first; a page the file
    // does not hold is refused with PICTRA_IO_INVALID_ARGUMENT. Files of
    // other formats have page 1 only.
    int page = 1;
    // Leave the colours as the file has them rather than converting them
    // from an embedded profile to sRGB.
    bool keepProfile = false;
    // When set, what the file holds besides its pixels is kept here.
    PictraMetadata *metadata = nullptr;
};

enum PictraTiffCompression {
    PICTRA_TIFF_NONE = 0,
    PICTRA_TIFF_LZW = 1,
    PICTRA_TIFF_DEFLATE = 2,
    PICTRA_TIFF_PACKBITS = 3
};

struct PictraSaveOptions {
    int pngCompression = 1;  // zlib level 0..9 (docs/io.md)
    int jpegQuality = 90;    // 1..100
    int tiffCompression = PICTRA_TIFF_LZW;
    bool webpLossless = false;
    int webpQuality = 90;    // 0..100; for lossless, the effort
    int heifQuality = 90;    // HEIF and AVIF, 0..100; 100 lossless
    int jxlQuality = 90;     // 0..100; 100 lossless
    // When set, its EXIF, XMP and profile are written where the format
    // holds them (a profile marked converted is not).
    const PictraMetadata *metadata = nullptr;
};

// Format by content.
int PictraLoadImage(CPictra &image, const char *path);
int PictraLoadImageFromBuffer(CPictra &image, const unsigned char *data, size_t length);
// The same with options; a null options pointer means the defaults.
int PictraLoadImageEx(CPictra &image, const char *path, const PictraLoadOptions *options);
int PictraLoadImageFromBufferEx(CPictra &image, const unsigned char *data, size_t length,
                                const PictraLoadOptions *options);

// Format by the path's extension (.png .jpg .jpeg .tif .tiff .webp .pbm .pgm
// .ppm .pnm .bmp .dib, .heic .heif .hif .avif .jxl, any case). The file at path is written in place; when
// the write fails, what was written is removed. A null options pointer means
// the defaults.
int PictraSaveImage(const CPictra &image, const char *path, const PictraSaveOptions *options);
// format: an extension without its dot ("png", "jpeg", ...). out is replaced
// only on success.
int PictraSaveImageToBuffer(const CPictra &image, const char *format, const PictraSaveOptions *options,
                            std::vector<unsigned char> &out);

// The name of the format a path's extension stands for ("png", "jpeg",
// "tiff", "webp", "pbm", "pgm", "ppm", "pnm", "bmp", "heif", "avif", "jxl"),
// or null when none.
const char *PictraFormatForPath(const char *path);
// The format the bytes hold, the same names; null when none.
const char *PictraDetectFormat(const unsigned char *data, size_t length);
// 1 when this build reads and writes the format (a name as above), else 0:
// HEIF, AVIF and JPEG XL are there only when their codecs were found.
int PictraHasFormat(const char *format);

// Pages the bytes hold: a TIFF's directories, 1 for a picture of any other
// format, 0 when the bytes are none of the formats or a TIFF's first
// directory cannot be read.
int PictraPageCount(const unsigned char *data, size_t length);

// 0 when a load with these options (null: the defaults) may decode a
// picture of this size, else the code it refuses it with
// (PICTRA_IO_TOO_LARGE, or PICTRA_IO_CORRUPT for a side below 1): what every
// reader checks before it allocates anything for the picture.
int PictraCheckSize(long long width, long long height, const PictraLoadOptions *options);

const char *PictraIOResultText(int code);

// ---- pictures larger than memory: TIFF in bands of rows ----

// The bytes of a file, read at any offset; ReadAt may be called from
// several threads at once.
class PictraByteSource {
public:
    virtual ~PictraByteSource() = default;
    virtual unsigned long long Size() const = 0;
    // False when the n bytes at `at` cannot all be read.
    virtual bool ReadAt(void *to, size_t n, unsigned long long at) const = 0;
};

// Where a file is written, at any offset.
class PictraByteSink {
public:
    virtual ~PictraByteSink() = default;
    virtual bool WriteAt(const void *from, size_t n, unsigned long long at) = 0;
};

// A page of a TIFF read in bands of rows: each band is exactly those rows
// of the picture PictraLoadImageEx gives (the options' page and
// background; a page that orientation would turn is refused with
// PICTRA_IO_UNSUPPORTED). The caps apply to a band, not to the page.
struct PictraTiffBandReader;
// width, height: the page's; bits: the depth of the image a band gets.
int PictraTiffBandsOpen(const PictraByteSource *source, const PictraLoadOptions *options, PictraTiffBandReader **reader,
                        int *width, int *height, int *bits);
// Rows [top, top + count) into band, which is replaced only on success. May
// be called from several threads at once.
int PictraTiffBandsRead(PictraTiffBandReader *reader, int top, int count, CPictra &band);
// The rows the page's strips or tiles hold (a band that starts and ends on
// them decodes nothing twice) and the memory a read takes besides its band.
void PictraTiffBandsLayout(const PictraTiffBandReader *reader, int *chunkRows, long long *workBytes);
void PictraTiffBandsClose(PictraTiffBandReader *reader);

// A PNG or JPEG read in bands of rows from the top, in order: each band is
// exactly those rows of the picture PictraLoadImageEx gives. A band that
// starts above the one before decodes the file again from its start; an
// interlaced PNG and a JPEG that orientation would turn are refused with
// PICTRA_IO_UNSUPPORTED. The caps apply to a band, not to the picture.
struct PictraRowBandReader;
int PictraRowBandsOpen(const PictraByteSource *source, const PictraLoadOptions *options, PictraRowBandReader **reader,
                       int *width, int *height, int *bits);
// Rows [top, top + count) into band, which is replaced only on success.
int PictraRowBandsRead(PictraRowBandReader *reader, int top, int count, CPictra &band);
void PictraRowBandsClose(PictraRowBandReader *reader);

// A TIFF of height rows shaped as sample (its width, depth and palette)
// written in bands of rows from the top, in order: the bytes
// PictraSaveImage writes of the whole picture, but for pictures whose rows
// could pass 4 GB, which are BigTIFF.
struct PictraTiffBandWriter;
int PictraTiffBandsCreate(PictraByteSink *sink, const CPictra &sample, int height, const PictraSaveOptions *options,
                          PictraTiffBandWriter **writer);
// Rows [first, first + count) of band (from its top) as the next rows.
int PictraTiffBandsWrite(PictraTiffBandWriter *writer, const CPictra &band, int first, int count);
// Strips coded apart from the file, on any thread, then written in order:
// the file's bytes as the rows would make them. The rows a strip holds.
int PictraTiffBandsStripRows(const PictraTiffBandWriter *writer);
struct PictraTiffStrips {
    int top = 0, count = 0;
    std::vector<unsigned char> bytes;  // the strips, one after another
    std::vector<size_t> sizes;
};
// Rows [first, first + count) of band, the page's rows from top on, coded
// as their strips; PICTRA_IO_UNSUPPORTED unless they start a strip and end
// one or the page. May be called from several threads at once.
int PictraTiffBandsEncode(const PictraTiffBandWriter *writer, const CPictra &band, int first, int count, int top,
                          PictraTiffStrips &strips);
// The strips as the next rows: strips.top must be the first row not written.
int PictraTiffBandsWriteStrips(PictraTiffBandWriter *writer, const PictraTiffStrips &strips);
// Writes the directory once every row is written, and frees the writer; 0
// when the file is whole.
int PictraTiffBandsFinish(PictraTiffBandWriter *writer);

// What the first bytes of a file of the add-on's formats (PNG, JPEG, TIFF,
// WebP, PNM) say of its picture, read by the readers' own parsers before
// any memory is had.
struct PictraIODescription {
    const char *format = nullptr;  // PictraDetectFormat's name; null when none
    int width = 0, height = 0;     // 0 when the head does not tell them
    int bits = 0;                  // bits a pixel as the file stores them
    int channels = 0;              // samples a pixel (an index: 1)
    long long imageBytes = 0;      // the most the image read takes (header, palette, rows)
    long long fileBytes = 0;       // the most bytes of the file its picture can use
    int orientation = 1;           // EXIF or TIFF orientation, 1..8
    bool alpha = false;            // PNG, WebP: an alpha channel or transparent colours
    int kind = 0;                  // PNG: the colour type; PNM: the magic's digit
    int coding = 0;                // PNG: the interlace method; JPEG: the frame's marker;
                                   // WebP: 1 lossy, 2 lossless, 0 mixed
    int maxval = 0;                // PNM: the samples' maxval
    long long dataOffset = 0;      // PNM: the first byte of the picture
};
// 0 when the head (length bytes) describes a picture a load with these
// options (null: the defaults) may take, or does not yet tell; else the
// code the reader refuses it with from its head; a PNM header read is
// described even then (a file of bands may be larger than any picture the
// library holds). BMP is refused with
// PICTRA_IO_UNSUPPORTED: PictraDescribe tells the library's own. HEIF, AVIF
// and JPEG XL are named, not sized (0, sides 0): their codecs read the sizes.
int PictraIODescribe(const unsigned char *head, size_t length, const PictraLoadOptions *options,
                     PictraIODescription *info);

// The first value of a SHORT or LONG tag of a TIFF structure's first
// directory, or fallback; the parser the TIFF reader sizes pages by.
unsigned long PictraTiffTag(const unsigned char *data, size_t length, unsigned tag, unsigned long fallback);

#endif
