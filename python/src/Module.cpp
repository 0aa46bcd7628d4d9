// The extension module pictra._pictra: the Image class over one CPictra and
// the module-wide settings. The pure-Python package around it adds the file
// helpers and the functional forms.
#include "Block.h"
#include "Members.h"
#include "Pipeline.h"
#include "ResultText.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#ifdef PICTRA_PY_HAVE_IO
#include "Output.h"
#include "PictraIO.h"
#endif

namespace py = pybind11;

namespace pictra_py {

namespace {
// Python's Refused class and RGBQuad type, fetched once at module init. Being static, they would
// be destroyed after the interpreter has gone, so the atexit hook in the module body lets go of
// them first. Using either needs the GIL.
py::object g_refused;
py::object g_rgbquad;

}  // namespace

// The code is turned into words here, so callers pass no more than the member's name and the
// number Check found non-zero.
void Raise(const char *member, int code) { RaiseRefused(member, code, ResultText(member, code)); }

// The out-of-memory flag is tested before the Python exception is built. LockImage, Modify and
// Read clear that flag once they hold the lock, so a flag seen here was set by the operation that
// has just returned.
void RaiseRefused(const std::string &member, int code, const std::string &text) {
    // The refusal came from memory running out on this thread: MemoryError.
    if (PictraOutOfMemory()) throw std::bad_alloc();
    // The instance is built first, so that it carries member, code and text as its three
    // arguments.
    py::object e = g_refused(member, code, text);
    PyErr_SetObject(g_refused.ptr(), e.ptr());
    // error_already_set picks up the error now pending in the interpreter, so it has to follow
    // PyErr_SetObject.
    throw py::error_already_set();
}

// The parts go out in the DIB's own order, blue first, which is the order ToQuad reads them back
// in.
py::object Quad(const RGBQUAD &q) { return g_rgbquad(q.rgbBlue, q.rgbGreen, q.rgbRed, q.rgbReserved); }

// The length is checked before anything is stored, because v has room for four parts and the loop
// runs to the length of the sequence. (10, 20, 30) gives {10, 20, 30, 0}: a missing reserved part
// stays 0.
RGBQUAD ToQuad(const py::sequence &s) {
    if (py::len(s) != 4 && py::len(s) != 3)
        throw py::value_error("a colour is (blue, green, red) or (blue, green, red, reserved)");
    int v[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < py::len(s); ++i) v[i] = Byte(s[i].cast<long long>(), "a colour part");
    return RGBQUAD{static_cast<BYTE>(v[0]), static_cast<BYTE>(v[1]), static_cast<BYTE>(v[2]), static_cast<BYTE>(v[3])};
}

// The test is made on the wide value, before narrowing, so the casts to BYTE in ToQuad cannot
// change a number. `what` opens the error message, as in "a colour part must be 0..255".
int Byte(long long v, const char *what) {
    if (v < 0 || v > 255) throw py::value_error(std::string(what) + " must be 0..255");
    return static_cast<int>(v);
}

py::array_t<uint8_t, py::array::c_style | py::array::forcecast> PaletteBytes(const py::object &palette) {
    // ensure gives back a null array, with the Python error cleared, when the object cannot become
    // one. That case is given kind 'O' below and so is refused with the same words as any other
    // wrong type.
    const py::array a = py::array::ensure(palette);
    const char kind = a ? a.dtype().kind() : 'O';
    const char *const words = "palette entries must be whole numbers 0..255";
    // Bool, signed, unsigned and floating entries go on to the value check. Text, complex numbers
    // and object arrays stop here.
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') throw py::value_error(words);
    // Every integer 0..255 is exact as a double; larger ones stay larger.
    const py::array_t<double, py::array::c_style | py::array::forcecast> values(a);
    // The range test is written as a negation so that NaN, for which both comparisons are false,
    // is refused too. 2.0 passes, 2.5 fails against its floor, and 256 fails the range.
    const double *v = values.data();
    for (py::ssize_t i = 0; i < values.size(); ++i)
        if (!(v[i] >= 0 && v[i] <= 255) || v[i] != std::floor(v[i])) throw py::value_error(words);
    // The cast to bytes comes last and works on the array as given; after the loop above it can
    // lose nothing.
    return py::array_t<uint8_t, py::array::c_style | py::array::forcecast>(a);
}

// ---- arrays -------------------------------------------------------------------

namespace {


// The base object of a NumPy view. NumPy holds it as long as the view or a slice of it lives, and
// through it both the pixel block and the Python image stay alive.
struct ViewBase {
    std::shared_ptr<BlockOwner> owner;
    py::object image;
};

// The match is exact, so "BGR" is refused. Callers run it before they lock or allocate, and can
// then treat whatever is not "rgb" as "bgr".
void CheckOrder(const std::string &order) {
    if (order != "bgr" && order != "rgb") throw py::value_error("order must be \"bgr\" or \"rgb\"");
}

// It takes the Python object and not an Image&, because the view's base must hold a reference to
// that object. The block's address and measures are read under the lock; the array is built after
// the lock is dropped, with owner keeping the block.
py::array View(py::object self) {
    Image &img = self.cast<Image &>();
    std::shared_ptr<BlockOwner> owner;
    int w = 0, h = 0, bits = 0;
    unsigned char *top = nullptr;
    {
        // The GIL is held again once LockImage returns, and the lock ends with this scope.
        std::unique_lock<std::mutex> lock = LockImage(img);
        CPictra &p = img.pic;
        if (p.m_pBIH && p.m_pBits) {
            w = p.m_pBIH->biWidth;
            h = p.m_pBIH->biHeight;
            bits = p.m_pBIH->biBitCount;
            // Only a block of the library's own kind can be kept for views.
            if ((bits == 8 || bits == 16 || bits == 24) && BlockSize(p.m_pDIB) != 0) {
                // img.views is a weak pointer, so views of the same block share one owner and the
                // image alone does not keep it. A new owner is made when no view is left or when
                // the image has moved to another block.
                owner = img.views.lock();
                if (!owner || owner->block != p.m_pDIB) {
                    owner = std::make_shared<BlockOwner>(p.m_pDIB);
                    img.views = owner;
                }
                // DIB rows are stored bottom up, so the picture's top row is the last one in
                // memory. With h = 3 and 8-byte rows it starts 16 bytes in, and a stride of -8
                // then walks down the picture.
                top = p.m_pBits + static_cast<size_t>(h - 1) * static_cast<size_t>(PictraRowBytes(w, bits));
            }
        }
    }
    // bits is still 0 when there was no header or no pixels. That is tested before top, which is
    // null in this case as well and would give the wrong words.
    if (!bits) throw py::value_error("the image has no pixels");
    if (!top)
        throw py::value_error("1- and 4-bit pixels share bytes and have no array view; to_array() gives their indices");
    py::object base = py::cast(ViewBase{owner, self});
    // The stride counts the padding at the end of a row, while the shape counts pixels only, so
    // the padding cannot be reached by indexing.
    const py::ssize_t stride = PictraRowBytes(w, bits);
    if (bits == 24)
        return py::array(py::dtype::of<uint8_t>(), {py::ssize_t(h), py::ssize_t(w), py::ssize_t(3)},
                         {-stride, py::ssize_t(3), py::ssize_t(1)}, top, base);
    if (bits == 16)
        return py::array(py::dtype::of<uint16_t>(), {py::ssize_t(h), py::ssize_t(w)}, {-stride, py::ssize_t(2)},
                         reinterpret_cast<uint16_t *>(top), base);
    return py::array(py::dtype::of<uint8_t>(), {py::ssize_t(h), py::ssize_t(w)}, {-stride, py::ssize_t(1)}, top, base);
}

// The array is allocated while the GIL is held, then filled without it under the image's lock. On
// return the GIL is taken back before the lock is released, which is allowed because threads
// waiting in LockImage do not hold the GIL.
py::array ToArray(Image &img, const std::string &order) {
    CheckOrder(order);
    std::unique_lock<std::mutex> lock = LockImage(img);
    const CPictra &p = img.pic;
    // An image without header or pixels counts as 0 bits and so falls into the same refusal as a
    // depth that is not handled.
    const int bits = p.m_pBIH && p.m_pBits ? p.m_pBIH->biBitCount : 0;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24) throw py::value_error("the image has no pixels");
    const py::ssize_t w = p.m_pBIH->biWidth, h = p.m_pBIH->biHeight;
    py::array out = bits == 16 ? py::array(py::dtype::of<uint16_t>(), {h, w})
                               : bits == 24 ? py::array(py::dtype::of<uint8_t>(), {h, w, py::ssize_t(3)})
                                            : py::array(py::dtype::of<uint8_t>(), {h, w});
    // The new array has no gaps between rows, so dst simply runs on from one row to the next while
    // row jumps by the padded stride.
    unsigned char *dst = static_cast<unsigned char *>(out.mutable_data());
    const bool rgb = order == "rgb";
    py::gil_scoped_release nogil;
    const size_t stride = static_cast<size_t>(PictraRowBytes(static_cast<int>(w), bits));
    for (py::ssize_t y = 0; y < h; ++y) {
        // Row y of the array comes from stored row h - 1 - y, which turns the picture top down.
        const unsigned char *row = p.m_pBits + static_cast<size_t>(h - 1 - y) * stride;
        if (bits == 1) {
            // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
            for (py::ssize_t x = 0; x < w; ++x) *dst++ = (row[x >> 3] >> (7 - (x & 7))) & 1;
        } else if (bits == 4) {
            // Two pixels share a byte, the even x in the high half: x = 4 takes the high half of
            // byte 2, x = 5 the low half.
            for (py::ssize_t x = 0; x < w; ++x) *dst++ = (x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4);
        } else if (bits == 24 && rgb) {
            for (py::ssize_t x = 0; x < w; ++x, dst += 3) {
                dst[0] = row[3 * x + 2];
                dst[1] = row[3 * x + 1];
                dst[2] = row[3 * x];
            }
        } else {
            // 8 and 16 bits, and 24 bits in blue-first order, are copied as they lie. n leaves out
            // the padding: 5 pixels of 24 bits are 15 bytes.
            const size_t n = static_cast<size_t>(w) * static_cast<size_t>(bits / 8);
            std::memcpy(dst, row, n);
            dst += n;
        }
    }
    return out;
}

// A row of n bytes as the array holds it: 24-bit pixels turned to RGB when asked.
void PutRow(const unsigned char *from, unsigned char *to, size_t n, bool rgb) {
    // memcpy needs two buffers that do not overlap, so callers go through the spare row rather
    // than pass one row as both.
    if (!rgb) {
        std::memcpy(to, from, n);
        return;
    }
    // The bound stops before an incomplete pixel, so nothing past n is read or written.
    for (size_t i = 0; i + 2 < n; i += 3) {
        const unsigned char b = from[i], g = from[i + 1], r = from[i + 2];
        to[i] = r, to[i + 1] = g, to[i + 2] = b;
    }
}

// The functional forms' way out: the pixels of 8 and 24 bits as a new
// array in the image's own block, its rows turned top down and closed up in
// place, and the image left empty; no second block of the picture's size,
// whose fresh pages cost more than the copy. Other depths, and blocks with
// views, take to_array's copy.
py::array TakeArray(Image &img, const std::string &order) {
    CheckOrder(order);
    {
        std::unique_lock<std::mutex> lock = LockImage(img);
        CPictra &p = img.pic;
        const int bits = p.m_pBIH && p.m_pBits ? p.m_pBIH->biBitCount : 0;
        // expired() means no view holds the block. With a live view, rearranging the rows in place
        // would scramble what it shows, so the copy at the end is used instead.
        if ((bits == 8 || bits == 24) && BlockSize(p.m_pDIB) != 0 && img.views.expired()) {
            const py::ssize_t w = p.m_pBIH->biWidth, h = p.m_pBIH->biHeight;
            const size_t row = static_cast<size_t>(w) * static_cast<size_t>(bits / 8);
            const size_t stride = static_cast<size_t>(PictraRowBytes(static_cast<int>(w), bits));
            // Allocated before the block changes hands: if memory runs out here, the image still
            // has its pixels.
            std::unique_ptr<unsigned char[]> spare(new unsigned char[stride]);
            unsigned char *block = p.m_pDIB, *data = p.m_pBits;
            // From here the capsule owns the block and frees it from its start, although the
            // array's data begins further in, at the pixels. It is made while the GIL is held, as
            // a Python object must be.
            py::capsule owner(block, [](void *b) { FreeLikeLibrary(static_cast<unsigned char *>(b)); });
            // Swapping with an image of no size leaves img with nothing in it, so a later call
            // finds no pixels rather than a block that now belongs to an array.
            CPictra empty(nullptr, nullptr, 0, 0, 8);
            PictraSwapImages(p, empty);
            empty.m_pDIB = nullptr;  // the capsule frees the block now
            {
                py::gil_scoped_release nogil;
                const bool rgb = bits == 24 && order == "rgb";
                // Rows are swapped in pairs from the outside in: with h = 3, rows 0 and 2 change
                // places and row 1 stays. For h = 0, bottom wraps round to a huge number and the
                // second test ends the loop at once.
                for (size_t top = 0, bottom = size_t(h) - 1; top <= bottom && bottom < size_t(h); ++top, --bottom) {
                    unsigned char *a = data + top * stride, *b = data + bottom * stride;
                    // The middle row of an odd height has no partner, but its channels may still
                    // need turning, so it goes out to the spare row and back.
                    if (top == bottom) {
                        PutRow(a, spare.get(), row, false);
                        PutRow(spare.get(), a, row, rgb);
                        break;
                    }
                    // The row is set aside unturned, and the channels are turned on the way back
                    // into the block. Each pixel is thus turned exactly once; turning here too
                    // would undo it.
                    PutRow(a, spare.get(), row, false);
                    PutRow(b, a, row, rgb);
                    PutRow(spare.get(), b, row, rgb);
                }
                // Closes up the padding. With rows of 9 bytes in a stride of 12, row 1 moves from
                // 12 to 9 and row 2 from 24 to 18. Source and target overlap, hence memmove, and
                // going upwards means no row is overwritten before it has moved.
                if (row != stride)
                    for (size_t y = 1; y < size_t(h); ++y) std::memmove(data + y * row, data + y * stride, row);
            }
            if (bits == 24) return py::array(py::dtype::of<uint8_t>(), {h, w, py::ssize_t(3)}, data, owner);
            return py::array(py::dtype::of<uint8_t>(), {h, w}, data, owner);
        }
    }
    // Reached after the scope above has released the lock. ToArray takes it again, and the mutex
    // is not recursive.
    return ToArray(img, order);
}

// The default palettes of from_array: true grey ramps, 1 bit black and white.
std::vector<RGBQUAD> GreyPalette(int bits) {
    // n - 1 is the last index, so the ramp ends exactly at 255: 1 bit gives 0 and 255, 4 bits give
    // steps of 17, and 8 bits give i itself.
    const int n = 1 << bits;
    std::vector<RGBQUAD> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const BYTE v = static_cast<BYTE>(i * 255 / (n - 1));
        p[static_cast<size_t>(i)] = RGBQUAD{v, v, v, 0};
    }
    return p;
}

// The palette must have exactly 2 to the power of bits rows, 16 of them for 4 bits; a shorter one
// is refused, not filled up. PaletteBytes returns a contiguous array, so entry i starts at i *
// cols. With three columns the reserved byte is 0.
std::vector<RGBQUAD> PaletteFrom(const py::object &palette, int bits) {
    const py::array_t<uint8_t, py::array::c_style | py::array::forcecast> a = PaletteBytes(palette);
    const size_t n = size_t(1) << bits;
    if (a.ndim() != 2 || (a.shape(1) != 3 && a.shape(1) != 4) || static_cast<size_t>(a.shape(0)) != n)
        throw py::value_error("the palette must be an array of " + std::to_string(n) + " rows of 3 or 4 bytes (blue, green, red[, reserved])");
    std::vector<RGBQUAD> p(n);
    const size_t cols = static_cast<size_t>(a.shape(1));
    const uint8_t *d = a.data();
    for (size_t i = 0; i < n; ++i) p[i] = RGBQUAD{d[i * cols], d[i * cols + 1], d[i * cols + 2], cols == 4 ? d[i * cols + 3] : BYTE(0)};
    return p;
}

// Both ways of making an image go through here before they allocate. 16 bits is not accepted,
// though the array functions can read such images. Width and height are known to be positive
// before the size in padded rows is worked out.
void CheckNewImage(int width, int height, int bits) {
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) throw py::value_error("bits must be 1, 4, 8 or 24");
    if (width < 1 || height < 1) throw py::value_error("width and height must be at least 1");
    if (PictraRowBytes(width, bits) * height > PictraMaxPixelBytes())
        throw py::value_error("the image is too large for the DIB's 32-bit fields");
}

// A null palette leaves the colours to the library's constructor. A missing block is read as
// memory having run out, since the measures have been checked by then.
std::unique_ptr<Image> NewImage(int width, int height, int bits, const RGBQUAD *palette) {
    CheckNewImage(width, height, bits);
    auto img = std::make_unique<Image>();
    CPictra made(nullptr, palette, width, height, bits);
    if (!made.m_pDIB) throw std::bad_alloc();
    // A swap: made takes over the empty members of the new Image, and its destructor cleans those
    // up.
    AdoptFresh(img->pic, made);
    return img;
}

// As NewImage, but the rows are the caller's to write, every byte of them
// (padding too): their block is not zeroed first, which would cost as much
// as the copy in. The header and palette are those the library makes for
// one row of the same width, depth and palette, given the height.
std::unique_ptr<Image> NewImageForRows(int width, int height, int bits, const RGBQUAD *palette) {
    CheckNewImage(width, height, bits);
    // One row is enough to get the header and palette the library would write, at next to no cost
    // for a tall picture.
    CPictra made(nullptr, palette, width, 1, bits);
    if (!made.m_pDIB) throw std::bad_alloc();
    // The distance from the start of the block to the pixels, so it covers whatever comes before
    // them. It does not depend on the height and can be used unchanged for the full block.
    const size_t before = static_cast<size_t>(made.m_pBits - made.m_pDIB);
    const size_t rows = static_cast<size_t>(PictraRowBytes(width, bits)) * static_cast<size_t>(height);
    unsigned char *block = AllocLikeLibrary(before + rows);
    if (!block) throw std::bad_alloc();
    std::memcpy(block, made.m_pDIB, before);
    unsigned char *one = made.m_pDIB;
    // Gives a pointer into the one-row block the same offset in the new one: something 40 bytes in
    // is again 40 bytes in. It needs the old address in `one`, and the pointers must be moved
    // before that block is freed.
    auto moved = [&](auto *p) { return reinterpret_cast<decltype(p)>(block + (reinterpret_cast<unsigned char *>(p) - one)); };
    made.m_pBIH = moved(made.m_pBIH);
    made.m_pBI = moved(made.m_pBI);
    if (made.m_pPalette) made.m_pPalette = moved(made.m_pPalette);
    made.m_pBits = block + before;
    // From here made owns the new block, so its destructor would free it if making the Image below
    // threw.
    made.m_pDIB = block;
    // The copied header still speaks of one row, so the height and the image size are set to those
    // of the full block.
    made.m_pBIH->biHeight = height;
    made.m_pBIH->biSizeImage = static_cast<DWORD>(rows);
    FreeLikeLibrary(one);
    auto img = std::make_unique<Image>();
    AdoptFresh(img->pic, made);
    return img;
}

// It settles the depth from the array's shape and type, checks everything that can be refused, and
// only then makes the image and writes its rows. The new image is not yet known to Python, so its
// lock is not taken.
std::unique_ptr<Image> FromArray(const py::array &source, const py::object &palette, const std::string &order,
                                 py::object bitsArg) {
    CheckOrder(order);
    const bool isBool = source.dtype().kind() == 'b';
    // Other number types are refused rather than cast, so an int64 300 cannot quietly become 44.
    if (!isBool && !source.dtype().is(py::dtype::of<uint8_t>()))
        throw py::type_error("from_array takes uint8 or bool arrays (got " + std::string(py::str(source.dtype())) + ")");
    // Makes the data contiguous, copying a sliced or turned array if need be, so that src can run
    // straight through it. Bools become 0 and 1.
    py::array_t<uint8_t, py::array::c_style | py::array::forcecast> a(source);
    int bits = 0;
    if (a.ndim() == 3) {
        if (a.shape(2) != 3 || isBool) throw py::value_error("a 3-dimensional array must be height x width x 3 of uint8");
        bits = 24;
    } else if (a.ndim() == 2) {
        bits = isBool ? 1 : 8;
    } else {
        throw py::value_error("from_array takes height x width or height x width x 3 arrays");
    }
    if (!bitsArg.is_none()) {
        const int asked = bitsArg.cast<int>();
        // A height x width x 3 array can only be 24 bits, while a flat one may be 1, 4 or 8. A
        // bool array asked for at 8 bits keeps its indices 0 and 1, which the default grey palette
        // shows as two nearly equal blacks.
        if (bits == 24 ? asked != 24 : (asked != 1 && asked != 4 && asked != 8))
            throw py::value_error("bits " + std::to_string(asked) + " does not fit an array of this shape");
        bits = asked;
    }
    // The limit is the largest int, so the casts on the next line keep the value.
    if (a.shape(0) < 1 || a.shape(1) < 1 || a.shape(0) > 0x7FFFFFFF || a.shape(1) > 0x7FFFFFFF)
        throw py::value_error("the array is empty or too large");
    const int h = static_cast<int>(a.shape(0)), w = static_cast<int>(a.shape(1));
    const uint8_t *src = a.data();
    if (bits == 1 || bits == 4) {
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        const uint8_t top = bits == 1 ? 1 : 15;
        // Checked before the image is made, because the packing below does not mask: an index of
        // 16 at 4 bits would lose its top bit or spill into the neighbouring pixel.
        for (size_t i = 0; i < n; ++i)
            if (src[i] > top) throw py::value_error("a " + std::to_string(bits) + "-bit index is above " + std::to_string(top));
    }
    std::vector<RGBQUAD> pal;
    // A palette given with 24-bit data raises instead of being ignored.
    if (bits <= 8) pal = palette.is_none() ? GreyPalette(bits) : PaletteFrom(palette, bits);
    else if (!palette.is_none()) throw py::value_error("24-bit images have no palette");
    // 8 and 24 bits write every byte of the rows below; 1 and 4 bits set bits in zeroed rows.
    std::unique_ptr<Image> img = (bits >= 8 ? NewImageForRows : NewImage)(w, h, bits, pal.empty() ? nullptr : pal.data());
    const bool rgb = order == "rgb";
    // Declared after a, so it is destroyed first: the GIL is held again by the time the array's
    // reference is dropped.
    py::gil_scoped_release nogil;
    CPictra &p = img->pic;
    const size_t stride = static_cast<size_t>(PictraRowBytes(w, bits));
    for (int y = 0; y < h; ++y) {
        unsigned char *row = p.m_pBits + static_cast<size_t>(h - 1 - y) * stride;
        if (bits == 1) {
            // Only set pixels are written: x = 10 sets 0x20 in byte 1. This relies on the row
            // being zero beforehand.
            for (int x = 0; x < w; ++x)
                if (*src++) row[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
        } else if (bits == 4) {
            // The even pixel fills the high half of the byte and the odd one is or-ed into the low
            // half: indices 3 and 12 make 0x3C.
            for (int x = 0; x < w; ++x) row[x >> 1] |= static_cast<unsigned char>((x & 1) ? *src++ : (*src++ << 4));
        } else if (bits == 24 && rgb) {
            for (int x = 0; x < w; ++x, src += 3) {
                row[3 * x] = src[2];
                row[3 * x + 1] = src[1];
                row[3 * x + 2] = src[0];
            }
        } else {
            const size_t n = static_cast<size_t>(w) * (bits / 8);
            std::memcpy(row, src, n);
            src += n;
        }
        // NewImageForRows left these bytes unset, so without this step the padding would hold
        // whatever was in memory before.
        if (bits >= 8) {
            const size_t used = static_cast<size_t>(w) * (bits / 8);
            std::memset(row + used, 0, stride - used);  // the padding, as the constructor leaves it
        }
    }
    return img;
}

}  // namespace

void AdoptFresh(CPictra &dst, CPictra &src) { PictraSwapImages(dst, src); }

// The source stays locked while the library's copy constructor runs without the GIL. An empty
// source gives an empty copy; a source with a block whose copy has none means memory ran out.
std::unique_ptr<Image> CopyOf(Image &img) {
    auto out = std::make_unique<Image>();
    {
        std::unique_lock<std::mutex> lock = LockImage(img);
        py::gil_scoped_release nogil;
        CPictra copy(img.pic);
        if (img.pic.m_pDIB && !copy.m_pDIB) throw std::bad_alloc();
        AdoptFresh(out->pic, copy);
    }
    return out;
}

}  // namespace pictra_py

using namespace pictra_py;

PYBIND11_MODULE(_pictra, m) {
    m.doc() = "Pictra image processing on device-independent bitmaps: the compiled core of the pictra package.";
    g_refused = py::module_::import("pictra._errors").attr("Refused");
    g_rgbquad = py::module_::import("pictra._types").attr("RGBQuad");
    // Keep the classes alive as long as the module.
    m.attr("_refused") = g_refused;
    m.attr("_rgbquad") = g_rgbquad;
    // release() gives up the pointer without lowering the reference count, so the static
    // destructors that run later find null and do not touch a finished interpreter.
    auto atexit = py::module_::import("atexit");
    atexit.attr("register")(py::cpp_function([]() {
        g_refused.release();
        g_rgbquad.release();
    }));

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            // Any other exception leaves this function again, and pybind11 hands it on to its
            // remaining translators.
            if (p) std::rethrow_exception(p);
        } catch (const CFileException &e) {
            PyErr_SetString(PyExc_OSError, e.what());
        }
    });

    // View's py::cast of a ViewBase works only once the type has been registered.
    py::class_<ViewBase>(m, "_ViewBase", "Keeps an image and the block of its array views alive.");

    py::class_<Image> cls(m, "Image", R"doc(One image held as a device-independent bitmap (a CPictra).

Image(width, height, bits) makes a black image of 1, 4, 8 or 24 bits (palette
images get entry i = (i, i, i), as the library's constructor gives).
Methods are the library's members in snake case; in-place ones return None,
refusals raise pictra.Refused and change nothing.
Only one operation runs on an image at a time (a per-image lock); each
releases the GIL while it runs.)doc");
    // No palette is passed, so palette images get the constructor's own entries.
    cls.def(py::init([](int width, int height, int bits) { return NewImage(width, height, bits, nullptr); }),
            py::arg("width"), py::arg("height"), py::arg("bits"),
            "A black image of width x height pixels at 1, 4, 8 or 24 bits.");
    cls.def_static("from_array", &FromArray, py::arg("array"), py::arg("palette") = py::none(),
                   py::arg("order") = "bgr", py::arg("bits") = py::none(),
                   R"doc(A new image from a NumPy array, top row first (the pixels are copied).

height x width uint8 -> 8 bits with a grey palette (or `palette`, 256 rows of
(blue, green, red[, reserved])); bits=4 or bits=1 take indices 0..15 or 0..1;
height x width bool -> 1 bit, black (False) and white (True);
height x width x 3 uint8 -> 24 bits, channels in the DIB's blue, green, red
order, or red, green, blue with order="rgb".)doc");
    cls.def("_take_array", &TakeArray, py::arg("order") = "bgr",
            "to_array for the functional forms: the pixels leave the image, which is left empty.");
    cls.def("to_array", &ToArray, py::arg("order") = "bgr",
            R"doc(A copy of the pixels, top row first: height x width palette indices (1 and 4 bits
unpacked, one index a byte), height x width x 3 for 24 bits (blue, green, red;
order="rgb" swaps), height x width uint16 for 16 bits.)doc");
    cls.def_property_readonly("array", &View,
                              R"doc(A writable NumPy view of the pixels (8, 16 and 24 bits), top row first, no copy.

The rows are turned by a negative stride and the padding is skipped. The view
keeps the image alive. While views live, every operation keeps their block:
when the image keeps its size and layout (filters, point operations...) the
views go on showing it; when an operation changes those (crop, scaling,
depth changes, loads...) the views made before keep the pixels as they
were before it, detached from the image. 1- and 4-bit images raise
ValueError (their pixels share bytes): use to_array().)doc");
    cls.def("copy", &CopyOf, "A new image with a block of its own (the library's copy constructor).");
    cls.def("__copy__", &CopyOf);
    // The memo is accepted because the deepcopy protocol passes it, and is not used.
    cls.def("__deepcopy__", [](Image &img, py::object) { return CopyOf(img); }, py::arg("memo"));

    BindMembers(cls);
    m.def("_member_table", &MemberTableObject,
          "The members bound as methods: member, method, words, family, verb, heading, parameters (name, kind, bounds, words, "
          "says), codes [(code, words)], doc.");

    m.def("seed", [](py::object n) {
        if (n.is_none()) PictraUseTimeSeed();
        else {
            const long long v = n.cast<long long>();
            // Checked before the cast, under which 4294967296 would turn into seed 0.
            if (v < 0 || v > 0xFFFFFFFFLL) throw py::value_error("the seed must be 0..4294967295");
            PictraSetRandomSeed(static_cast<unsigned>(v));
        }
    }, py::arg("n"),
          "Fixes the seed that every later add_noise and hoover starts from, so results repeat; seed(None) goes back to "
          "seeding from the time.");
    m.def("set_threads", [](int n) {
        if (n < 0) throw py::value_error("the thread count must be 0 (every core) or more");
        PictraSetThreadCount(n);
    }, py::arg("n"),
          "Splits each large operation over n threads (0: every core; 1, the default: the calling thread only), "
          "with results identical to one thread. Process-wide.");
    m.def("get_threads", []() { return PictraGetThreadCount(); },
          "The number of threads each large operation uses (set_threads(0) gives the number of cores).");
    m.def("result_text", [](const std::string &member, int code) { return ResultText(member.c_str(), code); },
          py::arg("member"), py::arg("code"), "The library's words for result code `code` of `member` (e.g. \"fnPIC_Filters\").");
    m.attr("__version__") = PICTRA_VERSION_STRING;

    BindPipeline(m);
    BindLoad(m);

#ifdef PICTRA_PY_HAVE_IO
    // The formats add-on's writers, by the extension of the name given (the
    // temporary's says nothing), encoded in memory as the command does.
    m.def("_save_image", [](Image &img, const std::string &path) {
        // The format comes from the name the caller gave, and a name without a known one is
        // refused before SaveWith starts.
        const char *format = PictraFormatForPath(path.c_str());
        if (!format) Check("PictraSaveImage", PICTRA_IO_UNKNOWN_FORMAT);
        SaveWith(img, "PictraSaveImage", path, [format, &path](CPictra &p, const CString &t) {
            std::vector<unsigned char> bytes;
            // The picture is encoded completely before a byte is written. A non-zero code goes
            // back to SaveWith, which raises it as a refusal.
            if (const int code = PictraSaveImageToBuffer(p, format, nullptr, bytes)) return code;
            cli::WriteBytesTo(t.c_str(), std::string(bytes.begin(), bytes.end()), path);
            return 0;
        });
    }, py::arg("image"), py::arg("path"));
    // The add-on's PNG writer into memory, for Image._repr_png_.
    m.def("_png_bytes", [](Image &img) {
        std::vector<unsigned char> out;
        // Encoding leaves the block alone, so Read is enough and views need no care. The bytes
        // object is made after Read has returned, because that needs the GIL.
        Check("PictraSaveImageToBuffer", Read(img, [&](CPictra &p) { return PictraSaveImageToBuffer(p, "png", nullptr, out); }));
        return py::bytes(reinterpret_cast<const char *>(out.data()), out.size());
    }, py::arg("image"));
#endif
}
