// The results lock of the BMP, RAW, PGM and palette files (see regression_fixture.h).
#include "BmpBuilder.h"
#include "regression_fixture.h"

using namespace regression;

namespace {

std::string Folder() {
    // The static makes one folder on the first call, and it lives until the program ends. All
    // cases share it, so file names are built from the picture's name and an extension to keep
    // cases from overwriting each other.
    static testutil::TempDir dir;
    return dir.path();
}

std::vector<unsigned char> Slurp(const std::string &path) { return testutil::ReadFile(path); }

// The bytes a save wrote, folded into the digest.
std::vector<unsigned char> Written(Digest &d, const std::string &path) {
    std::vector<unsigned char> bytes = Slurp(path);
    // The string is built from the iterator pair and not from a C string, so zero bytes inside the
    // file do not cut it short.
    d.Text(std::string(bytes.begin(), bytes.end()));
    return bytes;
}

Family FileCases() {
    Family f;
    PerPicture(f, "bmp", All, [](Digest &d, const Picture &p) {
        const std::string path = Folder() + "/" + p.name + ".bmp";
        CPictra img(p.img);
        d.Int(img.fnPIC_SaveBMP(CString(path.c_str())));
        std::vector<unsigned char> bytes = Written(d, path);
        CPictra a, b;
        d.Int(a.fnPIC_LoadBMP(CString(path.c_str()))).Image(a, Folder());
        // The same bytes are loaded again from memory, so the file and buffer loaders are locked
        // side by side. An empty vector is left out, as its data pointer may be null.
        if (!bytes.empty()) d.Int(b.fnPIC_LoadBMPFromBuffer(bytes.data(), int(bytes.size()))).Image(b);
        // A top-down copy of the same file.
        if (bytes.size() > 54) {
            // A BMP starts with a 14-byte file header and a 40-byte info header, 54 bytes in all,
            // and the height is the signed 32-bit value at offset 14 + 8 = 22. A negative height
            // means the rows run from the top. Only the sign changes, say 5 to -5, and the rows
            // stay where they are, so the picture should read upside down. memcpy is used because
            // offset 22 is not aligned for an int32_t.
            CPictra c;
            std::vector<unsigned char> down = bytes;
            int32_t height;
            std::memcpy(&height, &down[22], 4);
            height = -height;
            std::memcpy(&down[22], &height, 4);
            d.Int(c.fnPIC_LoadBMPFromBuffer(down.data(), int(down.size()))).Image(c);
        }
    });
    PerPicture(f, "raw", All, [](Digest &d, const Picture &p) {
        const std::string path = Folder() + "/" + p.name + ".raw";
        CPictra img(p.img);
        d.Int(img.fnPIC_SaveRAW(CString(path.c_str()))).Image(img);
        std::vector<unsigned char> bytes = Written(d, path);
        CPictra a, b;
        // The first load is told the size; the second must find it from the file's length alone,
        // which works only for certain lengths. Both codes are recorded.
        d.Int(a.fnPIC_LoadRAW(CString(path.c_str()), img.fnPIC_GetColumns(), img.fnPIC_GetRows())).Image(a, Folder());
        d.Int(b.fnPIC_LoadRAW(CString(path.c_str()))).Image(b, Folder());
    });
    PerPicture(f, "rawbuffer", [](const Picture &p) { return p.name == "g8o"; }, [](Digest &d, const Picture &) {
        // No width or height is passed, only lengths of 1024, 4096, 10000 and 16384 bytes.
        for (int side : {32, 64, 100, 128}) {
            std::vector<unsigned char> bytes(size_t(side) * side);
            // i * 7 alone would repeat every 256 bytes, which is every fourth row at side 64. The
            // i / 9 term breaks that, so swapped rows show. For i = 37 the value is 259 + 4 = 263,
            // stored as 7.
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 9);
            CPictra img;
            d.Int(img.fnPIC_LoadRAWFromBuffer(bytes.data(), int(bytes.size()))).Image(img);
        }
    });
    PerPicture(f, "pgm", [](const Picture &p) { return p.name == "g8o"; }, [](Digest &d, const Picture &) {
        // In turn: a plain header, one with a comment and mixed white space, a maxval of 15, the
        // magic of the text format before binary data, and a width of 0.
        const char *headers[] = {"P5\n7 5\n255\n", "P5 # comment\n7\t5 255\n", "P5\n7 5\n15\n", "P2\n7 5\n255\n",
                                 "P5\n0 5\n255\n"};
        for (const char *head : headers) {
            std::string file = head;
            // 35 bytes are the 7 x 5 pixels. Values wrap at 256 and many exceed 15, so the third
            // header meets pixels above its maxval; i = 1 gives 37.
            for (int i = 0; i < 35; ++i) file += static_cast<char>(i * 37);
            std::vector<unsigned char> bytes(file.begin(), file.end());
            CPictra a, b;
            d.Int(a.fnPIC_LoadPGMFromBuffer(bytes.data(), int(bytes.size()))).Image(a);
            const std::string path = Folder() + "/in.pgm";
            testutil::WriteFile(path, bytes);
            d.Int(b.fnPIC_LoadPGM(CString(path.c_str()))).Image(b, Folder());
        }
    });
    PerPicture(f, "palettefile", All, [](Digest &d, const Picture &p) {
        const std::string path = Folder() + "/" + p.name + ".pal";
        CPictra img(p.img);
        d.Int(img.fnPIC_SavePalette(CString(path.c_str())));
        std::vector<unsigned char> bytes = Written(d, path);
        // Loaded into the image and into a picture of the other depth.
        CPictra a(p.img), b = Copy("c8o"), c = Copy("c4o");
        // The loads run even when the save was refused, as for a 24-bit picture, so those codes
        // are locked too.
        d.Int(a.fnPIC_LoadPalette(CString(path.c_str()))).Image(a);
        d.Int(b.fnPIC_LoadPalette(CString(path.c_str()))).Image(b);
        d.Int(c.fnPIC_LoadPalette(CString(path.c_str()))).Image(c);
    });
    PerPicture(f, "bmp16", [](const Picture &p) { return p.name == "g8o"; }, [](Digest &d, const Picture &) {
        // A 16-bit file, 5 x 3: loaded, flipped both ways, saved.
        bmpfile::Contents s;
        s.width = 5, s.height = 3, s.bits = 16;
        // Five 16-bit pixels take 10 bytes, and BMP rows are padded to a multiple of 4, so a row
        // is 12 bytes and three rows are 36.
        for (int i = 0; i < 12 * 3; ++i) s.rows.push_back(static_cast<unsigned char>(i * 29 + 3));
        std::vector<unsigned char> file = bmpfile::Build(s);
        CPictra img;
        d.Int(img.fnPIC_LoadBMPFromBuffer(file.data(), int(file.size()))).Image(img);
        // The chain depends on the C++17 order, where each call is finished before the arguments
        // of the next are evaluated. The first Image therefore sees one flip and the last sees
        // both.
        d.Int(img.fnPIC_Flip(0)).Image(img).Int(img.fnPIC_Flip(1)).Image(img);
        CPictra copy(img);
        d.Image(copy);
        const std::string path = Folder() + "/sixteen.bmp";
        d.Int(img.fnPIC_SaveBMP(CString(path.c_str())));
        std::vector<unsigned char> bytes = Written(d, path);
    });
    return f;
}

}  // namespace

PICTRA_REGRESSION_TESTS(Files, "files", FileCases)
