// The results lock of the image object itself: copies, accessors, pixels, palettes, handles and drawing (see regression_fixture.h).
#include "regression_fixture.h"

using namespace regression;

namespace {

Family ImageCases() {
    Family f;
    PerPicture(f, "copy", All, [](Digest &d, const Picture &p) {
        // Three ways to copy are locked: by constructor, by assigning to an empty image, and below
        // by assigning to one that already holds a 3 x 3 image and must give it up.
        CPictra a(p.img), b;
        b = p.img;
        d.Image(a).Image(b);
        CPictra c(nullptr, nullptr, 3, 3, 8);
        c = a;
        d.Image(c);
    });
    PerPicture(f, "accessors", All, [](Digest &d, const Picture &p) {
        CPictra img(p.img);
        d.Int(img.fnPIC_GetRows()).Int(img.fnPIC_GetColumns()).Int(img.fnPIC_GetBitmapSize());
        d.Int(img.fnPIC_GetDIBSize()).Int(img.fnPIC_GetLevels()).Int(img.fnPIC_GetColorsUsed());
        d.Int(img.fnPIC_GetColorDepth()).Int(img.fnPIC_GetPaletteSize()).Int(img.fnPIC_IsGray());
        const BITMAPINFOHEADER h = img.fnPIC_GetBitmapInfoHeader();
        // The header is digested byte by byte, which is stable because its fields fill the
        // structure without padding.
        d.Bytes(&h, sizeof h);
        img.fnPIC_SetFileName(CString("dir/pic.Bmp"));
        d.Text(img.fnPIC_GetFileName().str()).Text(img.fnPIC_GetFileExt().str());
        // One byte more than the bitmap needs keeps the buffer from being empty and ends in 0xA5,
        // so a write one past the end shows in the digest. A negative size is held at 0 before it
        // becomes a size_t.
        std::vector<unsigned char> bits(size_t(std::max(0, img.fnPIC_GetBitmapSize())) + 1, 0xA5);
        img.fnPIC_GetBitmap(bits.data());
        d.Bytes(bits.data(), bits.size());
        // Entries the call does not write keep 1, 2, 3, 4, so the digest also records how far it
        // wrote.
        std::vector<RGBQUAD> pal(256, RGBQUAD{1, 2, 3, 4});
        d.Int(img.fnPIC_GetPalette(pal.data())).Bytes(pal.data(), pal.size() * 4);
        d.Image(img);
    });
    PerPicture(f, "pixels", All, [](Digest &d, const Picture &p) {
        CPictra img(p.img);
        // At least 2 x 2 is walked, so a picture without an image still gets calls. Both loops go
        // from -1 up to and including the size, which adds a ring of positions outside the
        // picture.
        const int w = std::max(img.fnPIC_GetColumns(), 2), h = std::max(img.fnPIC_GetRows(), 2);
        for (int y = -1; y <= h; ++y)
            for (int x = -1; x <= w; ++x) {
                // The colour is set anew for each position, so a refused read cannot pass off the
                // last pixel's colour as its own.
                RGBQUAD c{9, 9, 9, 9};
                d.Int(img.fnPIC_IsInside(x, y)).Int(img.fnPIC_GetPixel(x, y));
                d.Int(img.fnPIC_GetRGBPixel(x, y, &c)).Colour(c);
            }
        CPictra a(p.img), b(p.img);
        for (int y = -1; y <= h; ++y)
            for (int x = -1; x <= w; ++x) {
                // The values go far beyond most depths and, at negative positions, wrap to large
                // unsigned numbers: x = 1, y = 0 gives 7919. This locks how a value too large for
                // the pixel is handled. The colours below wrap at 256 in the same way, so x = 100
                // gives a first channel of 44.
                d.Int(a.fnPIC_SetPixel(x, y, unsigned(x * 7919 + y * 104729)));
                d.Int(b.fnPIC_SetRGBPixel(x, y, RGBQUAD{BYTE(x * 3), BYTE(y * 5), BYTE(x + y), 7}));
            }
        d.Image(a).Image(b);
        for (unsigned v : {0u, 1u, 5u, 200u, 0x123456u}) {
            // Each value starts from a new copy. 0x123456 needs more than 8 bits.
            CPictra c(p.img);
            d.Int(c.fnPIC_Initialize(v)).Image(c);
        }
    });
    PerPicture(f, "palette", All, [](Digest &d, const Picture &p) {
        CPictra img(p.img);
        std::vector<RGBQUAD> pal = ColourPalette(8, 77);
        d.Int(img.fnPIC_SetPalette(pal.data())).Int(img.fnPIC_IsGray()).Image(img);
        // No spare byte here, so the vector can be empty; the check below then skips the call.
        std::vector<unsigned char> bits(size_t(std::max(0, img.fnPIC_GetBitmapSize())));
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<unsigned char>(i * 31 + 7);
        if (!bits.empty()) img.fnPIC_SetBitmap(bits.data());
        d.Image(img);
    });
    PerPicture(f, "construct", [](const Picture &p) { return p.name == "g8o"; }, [](Digest &d, const Picture &) {
        const auto pal = ColourPalette(8, 3);
        // 4096 bytes are ample for the largest image below: 13 pixels of 32 bits are 52 bytes a
        // row, and five rows take 260.
        std::vector<unsigned char> bits(4096);
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<unsigned char>(i * 13);
        // The depths include values no BMP has, and the sizes include a zero width and a negative
        // height. Each mix is built from real data and again from null pointers.
        for (int bits_ : {0, 1, 2, 4, 8, 16, 24, 32})
            for (int w : {0, 1, 3, 8, 13})
                for (int h : {-2, 1, 5}) {
                    CPictra a(bits.data(), pal.data(), w, h, bits_), b(nullptr, nullptr, w, h, bits_);
                    d.Image(a).Image(b);
                }
        CPictra def;
        d.Image(def);
    });
    PerPicture(f, "handle", All, [](Digest &d, const Picture &p) {
        CPictra img(p.img);
        void *h = img.fnPIC_CopyToHandle();
        d.Int(h != nullptr);
        // Without a handle there is nothing to lock or free; the 0 just recorded is the whole
        // result.
        if (!h) return;
        HGLOBAL g = static_cast<HGLOBAL>(h);
        const size_t n = GlobalSize(g);
        const void *bytes = GlobalLock(g);
        d.Int(int64_t(n)).Bytes(bytes, n);
        // The pointer from the lock must not be used after this, so the bytes are digested first.
        // The handle belongs to this test and is freed only after the copy back has been read.
        GlobalUnlock(g);
        CPictra back;
        back.fnPIC_CopyFromHandle(h);
        d.Image(back);
        GlobalFree(g);
    });
    PerPicture(f, "draw", All, [](Digest &d, const Picture &p) {
        CPictra img(p.img);
        CDC dc(80, 60);
        // The negative y places part of the picture outside the canvas, so clipping is locked too.
        // The whole 80 x 60 canvas at 4 bytes a pixel is digested, which also shows stray writes
        // beside the picture.
        d.Int(img.fnPIC_Draw(&dc, 3, -2));
        d.Bytes(dc.GetBits(), size_t(80) * 60 * 4);
    });
    return f;
}

}  // namespace

PICTRA_REGRESSION_TESTS(Image, "image", ImageCases)
