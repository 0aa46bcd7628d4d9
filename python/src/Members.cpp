// Every public member of CPictra as a method of pictra.Image: the name is
// the member's without fnPIC_, in snake case; in-place members return None
// and raise pictra.Refused on a refusal. Each is bound from its row (the
// member, its words, its parameters), and its docstring made from the row,
// the command's description of the verb that calls it and the library's
// table of codes.
#include "Members.h"

#include "Cli.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "Cli.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace pictra_py {

// Turns Python calls into library calls and records what was bound. In BindMembers each Bind
// object derives a row (name, verb, words) in its constructor; calling it defines the method and
// adds the row to the one static table returned here by reference. MemberTableObject reads that
// table, so it gives an empty list until BindMembers has run. Changes run inside Modify or Modify2
// and plain reads inside Read or under LockImage; the code they bring back then goes to Check or
// Raise, which make the Python exception. Files are written through SaveWith.
std::vector<MemberRow> &MemberTable() {
    static std::vector<MemberRow> rows;
    return rows;
}

namespace {

// The import runs at each call, not while the methods are being bound, so pictra._types has to be
// importable only when a result is built. Python keeps loaded modules, so later calls find the
// same one.
py::object Named(const char *name) { return py::module_::import("pictra._types").attr(name); }

// The method's name: the member's without fnPIC_, in snake case, each
// acronym one word (fnPIC_GetRGBPixel: get_rgb_pixel).
std::string MethodName(const std::string &member) {
    // The prefix is cut by its length of six characters without being compared, so each name
    // passed to Bind must begin with it.
    std::string name = member.substr(std::strlen("fnPIC_"));
    // Lowers all letters of an acronym but the first, so the loop below sees one capital:
    // LoadBMPFromBuffer becomes LoadBmpFromBuffer, then load_bmp_from_buffer. The inner search
    // ends because a lowered acronym no longer matches; a one-letter entry would be found forever.
    // An acronym missing from this list comes out with an underscore before each letter.
    for (const char *acronym : {"RGB", "BMP", "RAW", "PGM", "DIB", "FFT"})
        for (size_t at; (at = name.find(acronym)) != std::string::npos;)
            for (size_t k = 1; k < std::strlen(acronym); ++k) name[at + k] = static_cast<char>(name[at + k] - 'A' + 'a');
    std::string words;
    for (size_t i = 0; i < name.size(); ++i) {
        const bool upper = name[i] >= 'A' && name[i] <= 'Z';
        // Without the test of i, each name would begin with an underscore, since members start
        // with a capital after the prefix.
        if (upper && i) words += '_';
        words += upper ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    }
    return words;
}

// The command's verb that calls the member, whose description its
// arguments share; null when none does.
const cli::Verb *VerbOf(const std::string &member) {
    // The first verb that names the member wins. The pointer goes into the member's row and is
    // read again whenever a docstring or the table is made, so the verbs must stay where they are
    // for as long as the rows live.
    for (const auto &v : cli::Verbs())
        if (v.second.codes.member == member) return &v.second;
    return nullptr;
}

// The verb's argument of each parameter, null where it has none: by place
// (its form of as many arguments, else its fullest), then a verb option of
// the parameter's name (top_down: --top-down).
std::vector<const cli::Arg *> ArgumentsOf(const cli::Verb &v, const std::vector<std::string> &parameters) {
    // Asks for the form with exactly as many arguments as the method has parameters. When there is
    // none, the next line takes the form with the most arguments, which may be longer or shorter
    // than the parameter list.
    std::vector<const cli::Arg *> args = cli::ArgumentsFor(v, parameters.size());
    if (args.empty()) args = cli::ArgumentsFor(v, static_cast<size_t>(v.maxArgs));
    // Cuts or pads the list to one entry for each parameter. Doc and MemberTableObject index both
    // lists with the same i and rely on this.
    args.resize(parameters.size(), nullptr);
    for (size_t i = 0; i < parameters.size(); ++i) {
        std::string option = "--" + parameters[i];
        std::replace(option.begin(), option.end(), '_', '-');
        // Fills just the places still null, so an argument matched by position is never replaced
        // by an option of the same name.
        for (const cli::Arg &a : v.args)
            if (!args[i] && a.option == option) args[i] = &a;
    }
    return args;
}

// The member's refusal codes and their words, from the library's table
// (those only a null pointer gives left out: no binding passes one).
std::vector<std::pair<int, std::string>> CodesOf(const std::string &member) {
    int count = 0;
    const PictraResultCode *codes = PictraResultCodes(&count);
    std::vector<std::pair<int, std::string>> found;
    // Keeps the order of the library's table. A member without entries gives an empty list, and
    // Doc then leaves out its whole part on refusals.
    for (int i = 0; i < count; ++i)
        if (member == codes[i].member && codes[i].nullPointer != 2) found.emplace_back(codes[i].code, codes[i].text);
    return found;
}

// A parameter as its docstring says it: "0..40, the catalogue entry".
std::string ParameterWords(const cli::Arg &a) {
    // A low above high means that the argument has no range: low 1 and high 0 give the words
    // alone. A record never shows a range, whatever its two numbers are.
    const bool bounded = a.low <= a.high && a.kind != cli::Arg::Kind::record;
    return (bounded ? std::to_string(a.low) + ".." + std::to_string(a.high) + ", " : "") + a.words;
}

// Doc and MemberTableObject both take the heading from here, so the docstring and the table's
// "heading" entry stay the same text.
std::string ArgumentsHeading(const cli::Verb &v) { return "Arguments, as the command's " + v.name + " takes them:"; }

// A method's docstring: the member and its words, each parameter as the
// command's verb describes it, then the words of its refusal codes from the
// library's table, the same the command's help prints.
std::string Doc(const MemberRow &row) {
    std::string doc = row.member + ": " + row.words;
    if (row.verb) {
        std::string lines;
        // Has the same length as row.parameters. Parameters for which the verb has no argument are
        // null and get no line.
        const std::vector<const cli::Arg *> args = ArgumentsOf(*row.verb, row.parameters);
        for (size_t i = 0; i < args.size(); ++i)
            if (args[i]) lines += "\n  " + row.parameters[i] + ": " + ParameterWords(*args[i]);
        // The heading is added only once a line exists, so a method without described parameters
        // has no empty section. The refusals below are handled the same way.
        if (!lines.empty()) doc += "\n\n" + ArgumentsHeading(*row.verb) + lines;
    }
    std::string refusals;
    for (const auto &c : CodesOf(row.member)) refusals += "\n  " + std::to_string(c.first) + ": " + c.second;
    if (!refusals.empty()) doc += "\n\nRaises pictra.Refused with .code:" + refusals;
    return doc;
}

// Binds a member as the method of its name, with the docstring made from
// its row: Bind(cls, "fnPIC_Flip", "mirrors ...")(function, py::arg("code")).
class Bind {
public:
    // Fills in the row but binds nothing yet: the method comes into being when the object is
    // called with its function. The parameter names are still missing here, because they arrive
    // with that call.
    Bind(py::class_<Image> &cls, const char *member, const char *words) : m_cls(cls) {
        m_row.member = member;
        m_row.method = MethodName(member);
        m_row.words = words;
        m_row.verb = VerbOf(member);
        // Members that no verb calls get an empty family, and their row keeps a null verb, which
        // Doc and MemberTableObject test before using it.
        m_row.family = m_row.verb ? m_row.verb->family : "";
    }
    // The fold over the extras has to come first: it collects the parameter names, and Doc reads
    // them from the row when the method is defined. Run later, it would leave the docstring
    // without its parameter lines.
    template <class F, class... Extra>
    void operator()(F &&f, const Extra &...extra) {
        (Parameter(extra), ...);
        // The string from Doc is a temporary that lives until def returns. That is long enough,
        // since pybind11 keeps its own copy of names and docstrings.
        m_cls.def(m_row.method.c_str(), std::forward<F>(f), extra..., Doc(m_row).c_str());
        // An overload (rotation's two forms) keeps the first row.
        auto &rows = MemberTable();
        const auto same = [&](const MemberRow &r) { return r.method == m_row.method; };
        // Names are compared as Python sees them. The second form of rotation is still bound with
        // a docstring of its own, but its parameters do not appear in the table.
        if (std::none_of(rows.begin(), rows.end(), same)) rows.push_back(m_row);
    }

private:
    template <class Extra>
    void Parameter(const Extra &e) {
        // An argument with a default is a py::arg_v, which derives from py::arg, so it is counted
        // too. Other extras have no name to read, hence a test at compile time: a plain if would
        // not compile for them.
        if constexpr (std::is_base_of_v<py::arg, Extra>) m_row.parameters.push_back(e.name);
    }
    py::class_<Image> &m_cls;
    MemberRow m_row;
};

// An in-place member with plain number arguments.
template <class... A, class... Extra>
void Def(py::class_<Image> &cls, const char *member, int (CPictra::*fn)(A...), const char *words, const Extra &...extra) {
    // The argument types are deduced from the member pointer, so an overloaded member such as
    // fnPIC_Negative cannot be passed here and gets a lambda in BindMembers. The lambda keeps the
    // member's name as a bare pointer, so the name must outlive the method; string literals do.
    Bind(cls, member, words)(
        [member, fn](Image &img, A... a) { Check(member, Modify(img, [&](CPictra &p) { return (p.*fn)(a...); })); }, extra...);
}

// An accessor answering an int, for the methods and properties alike.
template <int (CPictra::*fn)()>
int Get(Image &img) {
    // With the member as a template argument, each instance is an ordinary function of an Image,
    // which def and def_property_readonly both accept. The answer is not checked: the -1 of
    // fnPIC_GetPaletteSize reaches Python as a number.
    return Read(img, [](CPictra &p) { return (p.*fn)(); });
}

// The braces fill the struct by position, so the order all, red, green, blue has to match the
// order of its fields. The operations test each flag for being nonzero, so True, 1 and 7 mean the
// same.
CPictra::CualesRGB Which(const py::sequence &s) {
    if (py::len(s) != 4) throw py::value_error("which is (all, red, green, blue)");
    return CPictra::CualesRGB{s[0].cast<int>(), s[1].cast<int>(), s[2].cast<int>(), s[3].cast<int>()};
}

std::vector<unsigned char> Bytes(const py::buffer &data) {
    py::buffer_info info = data.request();
    if (info.ndim > 1 && !(info.strides.back() == info.itemsize))
        throw py::value_error("the buffer must be contiguous bytes");
    const auto *p = static_cast<const unsigned char *>(info.ptr);
    // info.size counts items, not bytes: ten items of four bytes give 40 bytes. The vector is a
    // copy, so the result no longer depends on the Python object.
    return std::vector<unsigned char>(p, p + info.size * info.itemsize);
}

// Runs a buffer reader on a private copy of the bytes (the readers take a
// non-const pointer).
template <class R>
void LoadBuffer(Image &img, const char *member, const py::buffer &data, R reader, int tooLong) {
    // The copy is made before Modify starts, so an argument that is not a buffer raises while the
    // image is still untouched.
    std::vector<unsigned char> bytes = Bytes(data);
    const int code = Modify(img, [&](CPictra &p) {
        // The readers take their length as an int, so a longer buffer cannot be passed on. It is
        // reported with the code the caller chose for its member: 6 for BMP and PGM, 1 for RAW.
        if (bytes.size() > static_cast<size_t>(INT_MAX)) return tooLong;
        // What data() returns for an empty vector is not specified, so an empty buffer is passed
        // plainly as a null pointer with length 0, and the reader decides what to answer.
        return (p.*reader)(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
    });
    Check(member, code);
}

}  // namespace

// Hands WriteAtomically a function that runs the writer on the name it is given and answers
// whether the code was 0. The code itself leaves through a captured variable, so that Check can
// raise the member's refusal at the end. Trouble with the file becomes an OSError instead, so a
// caller can tell a bad path from a picture the member refuses.
void SaveWith(Image &img, const char *member, const std::string &path,
              const std::function<int(CPictra &, const CString &)> &writer) {
    // "-" names a file here; the command's policy would take it for standard output.
    const std::string name = path == "-" ? "./-" : path;
    int code = 0;
    try {
        // The lock taken by Read covers the whole write, so no other operation changes the image
        // while the writer goes through it. The 0 returned is not used; the result that counts is
        // in code.
        Read(img, [&](CPictra &p) {
            cli::WriteAtomically(name, [&](const std::string &tmp) { return (code = writer(p, CString(tmp.c_str()))) == 0; });
            return 0;
        });
    } catch (const cli::Failure &e) {
        // The output policy refused the name or the system the write: never the picture's doing.
        if (e.outcome.error) {
            // The error number goes through errno because PyErr_SetFromErrnoWithFilename reads it
            // there. The message names path as the caller gave it, not the "./-" that may stand in
            // for it.
            errno = e.outcome.error;
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        } else {
            PyErr_SetString(PyExc_OSError, e.outcome.words.c_str());
        }
        // error_already_set picks up the Python error set in either branch above, so one of them
        // must have run before this line.
        throw py::error_already_set();
    }
    Check(member, code);
}

namespace {

void Save(Image &img, const char *member, const std::string &path, int (CPictra::*writer)(CString)) {
    // Adapts a member that takes its file name by value to the function type SaveWith expects. The
    // pointer to the member is captured by value, so the lambda does not depend on this call's
    // variables.
    SaveWith(img, member, path, [writer](CPictra &p, const CString &t) { return (p.*writer)(t); });
}

py::object Averaged(const char *member, int result, const RGBQUAD &q) {
    // The averaging members answer with one int for two things: below 0 it is the refusal code,
    // from 0 up the mean index. The colour means something only in the second case, so the sign is
    // tested first.
    if (result < 0) Raise(member, result);
    return Named("Average")(Quad(q), result);
}

std::unique_ptr<Image> Blank(int w, int h, int bits) {
    auto img = std::make_unique<Image>();
    // make_unique gives the new Image a default picture, so the picture of the wanted size is made
    // apart and then handed over by AdoptFresh.
    CPictra made(nullptr, nullptr, w, h, bits);
    // A constructor has no return value to report failure with; a null block shows that the memory
    // could not be had. It is tested before the picture is handed over.
    if (!made.m_pDIB) throw std::bad_alloc();
    AdoptFresh(img->pic, made);
    return img;
}

}  // namespace

py::list MemberTableObject() {
    py::list rows;
    for (const MemberRow &r : MemberTable()) {
        py::list parameters;
        // A member without a verb gets a list of nulls as long as its parameters, so the loop
        // below can index both lists without a separate case.
        const std::vector<const cli::Arg *> args =
            r.verb ? ArgumentsOf(*r.verb, r.parameters) : std::vector<const cli::Arg *>(r.parameters.size(), nullptr);
        for (size_t i = 0; i < r.parameters.size(); ++i) {
            // "name" is present for each parameter; "kind", "words" and "says" only when the verb
            // describes it, and "bounds" only when there is a range as well. Code that reads the
            // rows has to test for these keys.
            py::dict p;
            p["name"] = r.parameters[i];
            if (args[i]) {
                p["kind"] = cli::KindName(args[i]->kind);
                p["words"] = args[i]->words;
                p["says"] = ParameterWords(*args[i]);
                // Tests the two numbers alone, so a record argument whose low does not exceed its
                // high has "bounds" here, although ParameterWords leaves the range out of "says".
                if (args[i]->low <= args[i]->high) p["bounds"] = py::make_tuple(args[i]->low, args[i]->high);
            }
            parameters.append(p);
        }
        py::dict row;
        row["member"] = r.member;
        row["method"] = r.method;
        row["words"] = r.words;
        row["family"] = r.family;
        // Without a verb the entry is None and the heading below an empty string, so both keys are
        // present in each row.
        row["verb"] = r.verb ? py::cast(r.verb->name) : py::none();
        row["heading"] = r.verb ? ArgumentsHeading(*r.verb) : "";
        row["parameters"] = parameters;
        row["codes"] = CodesOf(r.member);
        // Made afresh from the row, so it equals the text given to def. For rotation it describes
        // the form bound first, the one whose row was kept.
        row["doc"] = Doc(r);
        rows.append(row);
    }
    return rows;
}

// The order of the Bind calls is the order of the rows in the table. Where two calls share a
// method name, pybind11 tries the forms in the order they were defined, and the first one keeps
// the row.
void BindMembers(py::class_<Image> &cls) {
    // ---- header and accessors ---------------------------------------------------
    Bind(cls, "fnPIC_GetRows", "the height in pixels.")(&Get<&CPictra::fnPIC_GetRows>);
    Bind(cls, "fnPIC_GetColumns", "the width in pixels.")(&Get<&CPictra::fnPIC_GetColumns>);
    Bind(cls, "fnPIC_GetBitmapSize", "biSizeImage, the bytes of the stored rows.")(&Get<&CPictra::fnPIC_GetBitmapSize>);
    Bind(cls, "fnPIC_GetDIBSize", "header + palette + rows, the size of the packed DIB.")(&Get<&CPictra::fnPIC_GetDIBSize>);
    Bind(cls, "fnPIC_GetLevels", "the level count, 2^bits.")(&Get<&CPictra::fnPIC_GetLevels>);
    Bind(cls, "fnPIC_GetColorsUsed", "the palette count (2^bits when biClrUsed is 0).")(&Get<&CPictra::fnPIC_GetColorsUsed>);
    Bind(cls, "fnPIC_GetColorDepth", "the bit count.")(&Get<&CPictra::fnPIC_GetColorDepth>);
    Bind(cls, "fnPIC_GetPaletteSize",
         "the palette's size in bytes (4 a entry), -1 without one.")(&Get<&CPictra::fnPIC_GetPaletteSize>);
    // Properties are defined on the class directly, not through Bind, so they add no rows to the
    // member table.
    cls.def_property_readonly("width", &Get<&CPictra::fnPIC_GetColumns>, "The width in pixels.");
    cls.def_property_readonly("height", &Get<&CPictra::fnPIC_GetRows>, "The height in pixels.");
    cls.def_property_readonly("bits", &Get<&CPictra::fnPIC_GetColorDepth>, "The bit count: 1, 4, 8, 16 or 24.");
    cls.def_property_readonly("levels", &Get<&CPictra::fnPIC_GetLevels>, "The level count, 2^bits.");
    cls.def_property_readonly("colors_used", &Get<&CPictra::fnPIC_GetColorsUsed>, "The palette count (2^bits when biClrUsed is 0).");
    cls.def_property_readonly("size_image", &Get<&CPictra::fnPIC_GetBitmapSize>, "biSizeImage: the bytes of the stored rows.");
    cls.def_property_readonly("dib_size", &Get<&CPictra::fnPIC_GetDIBSize>, "The size of the image as a packed DIB.");
    // Answers 0 for an image without a header instead of raising. DIB rows are filled up to a
    // multiple of 4 bytes: five pixels of 24 bits need 15 bytes and are stored in 16.
    cls.def_property_readonly("stride", [](Image &img) {
        return Read(img, [](CPictra &p) {
            return p.m_pBIH ? static_cast<int>(PictraRowBytes(p.m_pBIH->biWidth, p.m_pBIH->biBitCount)) : 0;
        });
    }, "The bytes of one stored row, padding included.");
    // The inner function returns the name by value, so the copy is made inside Read. That copy
    // lives until the std::string has been built from its characters.
    cls.def_property_readonly("file_name", [](Image &img) { return std::string(Read(img, [](CPictra &p) { return p.m_strFileName; }).c_str()); },
                              "The image's whole file name (set_file_name changes it).");
    // Shared by the method and the property below. The header is copied inside Read, and the
    // Python object is built from the copy afterwards.
    auto header = [](Image &img) {
        const BITMAPINFOHEADER h = Read(img, [](CPictra &p) { return p.fnPIC_GetBitmapInfoHeader(); });
        return Named("BitmapInfoHeader")(h.biSize, h.biWidth, h.biHeight, h.biPlanes, h.biBitCount, h.biCompression,
                                         h.biSizeImage, h.biXPelsPerMeter, h.biYPelsPerMeter, h.biClrUsed, h.biClrImportant);
    };
    Bind(cls, "fnPIC_GetBitmapInfoHeader", "a copy of the 40-byte header.")(header);
    cls.def_property_readonly("header", header, "A copy of the 40-byte header (get_bitmap_info_header).");
    Bind(cls, "fnPIC_GetPointers", "where header, palette and rows lie, as byte offsets into the DIB block.")([](Image &img) {
        CPictra::Punteros q = Read(img, [](CPictra &p) { return p.fnPIC_GetPointers(); });
        // Offsets are taken from the start of the block, which is why the block itself is given as
        // 0. The test for a null block comes before the first use of this lambda, as there would
        // be nothing to measure from.
        auto at = [&](const void *x) { return static_cast<const unsigned char *>(x) - q.pDIB; };
        if (!q.pDIB) throw py::value_error("the image has no block");
        return Named("Pointers")(0, at(q.pBIH), at(q.pBI), q.pPalette ? py::cast(at(q.pPalette)) : py::none(), at(q.pBits));
    });
    Bind(cls, "fnPIC_GetBitmap", "the stored rows as bytes (bottom row first, padded), biSizeImage of them.")([](Image &img) {
        // One lock covers both the size and the copy. fnPIC_GetBitmap is given no length, so if
        // another thread could change the image between the two calls, it might write past the end
        // of buf.
        std::unique_lock<std::mutex> lock = LockImage(img);
        const int n = img.pic.fnPIC_GetBitmapSize();
        // A size of 0 or below gives an empty bytes object, and the copy below is then left out.
        std::string buf(static_cast<size_t>(n > 0 ? n : 0), '\0');
        if (n > 0) img.pic.fnPIC_GetBitmap(reinterpret_cast<unsigned char *>(&buf[0]));
        return py::bytes(buf);
    });
    Bind(cls, "fnPIC_SetBitmap",
         "replaces the stored rows (bottom row first, padded) by exactly biSizeImage bytes.")(
        [](Image &img, const py::buffer &data) {
        std::vector<unsigned char> b = Bytes(data);
        const bool taken = Modify(img, [&](CPictra &p) {
            // fnPIC_SetBitmap receives a bare pointer, so the length has to be checked first, and
            // inside the same Modify that uses it. A negative size becomes a huge size_t that no
            // buffer matches, so it is turned down too.
            if (b.size() != static_cast<size_t>(p.fnPIC_GetBitmapSize())) return false;
            p.fnPIC_SetBitmap(b.data());
            return true;
        });
        if (!taken) throw py::value_error("set_bitmap takes exactly get_bitmap_size() bytes");
    }, py::arg("data"));
    Bind(cls, "fnPIC_SetFileName", "sets the image's file name (nothing is written).")([](Image &img, const std::string &name) {
        Modify(img, [&](CPictra &p) { p.fnPIC_SetFileName(CString(name.c_str())); return 0; });
    }, py::arg("name"));
    Bind(cls, "fnPIC_GetFileName",
         "the file name before its last '.', empty without one.")(
        [](Image &img) { return std::string(Read(img, [](CPictra &p) { return p.fnPIC_GetFileName(); }).c_str()); });
    Bind(cls, "fnPIC_GetFileExt",
         "the file name after its last '.', empty without one.")(
        [](Image &img) { return std::string(Read(img, [](CPictra &p) { return p.fnPIC_GetFileExt(); }).c_str()); });

    // ---- pixels and palette --------------------------------------------------------
    Bind(cls, "fnPIC_IsInside",
         "whether column x, row y (from the top) lies inside the image.")(
        [](Image &img, int x, int y) { return Read(img, [&](CPictra &p) { return p.fnPIC_IsInside(x, y); }) != 0; },
            py::arg("x"), py::arg("y"));
    Bind(cls, "fnPIC_Initialize", "sets every pixel to value, as set_pixel would.")([](Image &img, long long value) {
        // value is taken as a long long so that a negative or slightly too large number reaches
        // this test and gets a clear ValueError. Cast without it, -1 would become 4294967295.
        if (value < 0 || value > 0xFFFFFFFFLL) throw py::value_error("value must be 0..4294967295");
        Check("fnPIC_Initialize", Modify(img, [&](CPictra &p) { return p.fnPIC_Initialize(static_cast<unsigned>(value)); }));
    }, py::arg("value"));
    Bind(cls, "fnPIC_GetPixel", "the value at column x, row y from the top: the palette index, or blue + 256 green + 65536 red "
            "for 24 bits. Refused (1) outside the image, (2) at a depth it does not handle.")([](Image &img, int x, int y) {
        // fnPIC_GetPixel returns just the value and has no room for a refusal, so the codes are
        // made here. Both tests and the read share one Read, so the image cannot change between
        // them.
        int code = 0;
        const unsigned v = Read(img, [&](CPictra &p) {
            const int bits = p.fnPIC_GetColorDepth();
            if (!p.fnPIC_IsInside(x, y)) code = 1;
            else if (bits != 1 && bits != 4 && bits != 8 && bits != 24) code = 2;
            // After a refusal the pixel is not read; the 0 is a filler that Check keeps from being
            // returned. On a 24-bit image, blue 10, green 20 and red 30 give 10 + 5120 + 1966080 =
            // 1971210.
            return code ? 0u : p.fnPIC_GetPixel(x, y);
        });
        Check("fnPIC_GetPixel", code);
        return v;
    }, py::arg("x"), py::arg("y"));
    Bind(cls, "fnPIC_SetPixel",
         "sets the value at column x, row y (1 bit: nonzero is 1; 4, 8, 24 bits: the low bits).")(
        [](Image &img, int x, int y, long long value) {
        if (value < 0 || value > 0xFFFFFFFFLL) throw py::value_error("value must be 0..4294967295");
        Check("fnPIC_SetPixel", Modify(img, [&](CPictra &p) { return p.fnPIC_SetPixel(x, y, static_cast<unsigned>(value)); }));
    }, py::arg("x"), py::arg("y"), py::arg("value"));
    Bind(cls, "fnPIC_GetRGBPixel",
         "the colour at x, y as an RGBQuad (palette entry, or the 24-bit colour).")([](Image &img, int x, int y) {
        RGBQUAD q{};
        Check("fnPIC_GetRGBPixel", Read(img, [&](CPictra &p) { return p.fnPIC_GetRGBPixel(x, y, &q); }));
        return Quad(q);
    }, py::arg("x"), py::arg("y"));
    Bind(cls, "fnPIC_SetRGBPixel", "sets the colour (blue, green, red[, reserved]) at x, y; 8 bits: recolours the palette "
            "entry the pixel uses.")([](Image &img, int x, int y, const py::sequence &colour) {
        // The sequence is converted before Modify begins, so a malformed colour raises with the
        // image unchanged.
        const RGBQUAD q = ToQuad(colour);
        Check("fnPIC_SetRGBPixel", Modify(img, [&](CPictra &p) { return p.fnPIC_SetRGBPixel(x, y, q); }));
    }, py::arg("x"), py::arg("y"), py::arg("colour"));
    Bind(cls, "fnPIC_GetPalette", "a copy of the palette, an (n, 4) uint8 array of blue, green, red, reserved.")([](Image &img) {
        // The lock is held from asking the size to copying the entries, because the array is sized
        // by the first call and filled by the second without a length being passed.
        std::unique_lock<std::mutex> lock = LockImage(img);
        const int size = img.pic.fnPIC_GetPaletteSize();
        if (size < 0) Raise("fnPIC_GetPalette", 1);
        // An entry is 4 bytes (blue, green, red, reserved), so a palette of 1024 bytes gives 256
        // rows. The member writes straight into the array's memory.
        py::array_t<uint8_t> out({py::ssize_t(size / 4), py::ssize_t(4)});
        Check("fnPIC_GetPalette", img.pic.fnPIC_GetPalette(reinterpret_cast<RGBQUAD *>(out.mutable_data())));
        return out;
    });
    cls.def_property_readonly("palette", [](Image &img) -> py::object {
        std::unique_lock<std::mutex> lock = LockImage(img);
        const int size = img.pic.fnPIC_GetPaletteSize();
        // Unlike get_palette, which raises code 1, the property answers None for an image without
        // a palette. The lambda's return type is spelled out because its two returns have
        // different types.
        if (size < 0) return py::none();
        py::array_t<uint8_t> out({py::ssize_t(size / 4), py::ssize_t(4)});
        img.pic.fnPIC_GetPalette(reinterpret_cast<RGBQUAD *>(out.mutable_data()));
        return std::move(out);
    }, "A copy of the palette as an (n, 4) uint8 array (blue, green, red, reserved); None for 16 and 24 bits.");
    Bind(cls, "fnPIC_SetPalette",
         "replaces the palette by an (n, 4) array of exactly colors_used entries.")([](Image &img, const py::object &palette) {
        const py::array_t<uint8_t, py::array::c_style | py::array::forcecast> a = PaletteBytes(palette);
        std::vector<RGBQUAD> entries;
        const int code = Modify(img, [&](CPictra &p) {
            const int size = p.fnPIC_GetPaletteSize();
            if (size < 0) return 1;
            // -1 marks a wrong shape and is kept apart from the refusal codes: it becomes a
            // ValueError below. The row count has to be compared here, because fnPIC_SetPalette
            // gets only a pointer. An image without a palette has already answered 1 above.
            if (a.ndim() != 2 || a.shape(1) != 4 || a.shape(0) != size / 4) return -1;
            return p.fnPIC_SetPalette(reinterpret_cast<const RGBQUAD *>(a.data()));
        });
        if (code < 0) throw py::value_error("the palette must be an (n, 4) array with n = colors_used");
        Check("fnPIC_SetPalette", code);
    }, py::arg("palette"));
    Bind(cls, "fnPIC_IsGray",
         "whether the image is grey (palette entries, or 24-bit pixels, with red = green = blue).")(
        [](Image &img) { return Read(img, [](CPictra &p) { return p.fnPIC_IsGray(); }) != 0; });

    // ---- memory handles and drawing ---------------------------------------------------
    Bind(cls, "fnPIC_CopyToHandle", "the image as a packed DIB (40-byte header, palette, rows), as bytes.")([](Image &img) {
        std::unique_lock<std::mutex> lock = LockImage(img);
        void *h = img.pic.fnPIC_CopyToHandle();
        if (!h) throw std::bad_alloc();
        const size_t n = GlobalSize(static_cast<HGLOBAL>(h));
        const char *p = static_cast<const char *>(GlobalLock(static_cast<HGLOBAL>(h)));
        // The bytes object holds its own copy, so the memory can be unlocked and freed right
        // after. The handle is this function's to free once fnPIC_CopyToHandle has returned it.
        py::bytes out(p, n);
        GlobalUnlock(static_cast<HGLOBAL>(h));
        GlobalFree(static_cast<HGLOBAL>(h));
        return out;
    });
    Bind(cls, "fnPIC_CopyFromHandle", "replaces the image by a packed DIB given as bytes (uncompressed 1, 4, 8, 16, 24 or 32 "
            "bits); returns False, the image unchanged, when it was not taken.")([](Image &img, const py::buffer &data) {
        std::vector<unsigned char> b = Bytes(data);
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, b.size());
        if (!h) throw std::bad_alloc();
        std::memcpy(GlobalLock(h), b.data(), b.size());
        GlobalUnlock(h);
        const bool taken = Modify(img, [&](CPictra &p) {
            // The outcome is read from the block pointer: a different block after the call means
            // that the DIB was taken. The comparison belongs inside the function given to Modify,
            // because a ViewKeeper that afterwards puts the views' block back would hide the
            // change.
            const unsigned char *before = p.m_pDIB;
            p.fnPIC_CopyFromHandle(h);
            return p.m_pDIB != before;
        });
        // The handle stays with this function whether the DIB was taken or not, so it is freed in
        // both cases.
        GlobalFree(h);
        return taken;
    }, py::arg("dib"));
    Bind(cls, "fnPIC_Draw", "draws the image at x, y on a new black memory surface (by default just large enough) and "
            "returns the surface, height x width uint32 of 0x00RRGGBB, top row first.")(
        [](Image &img, int x, int y, py::object width, py::object height) {
        int w = width.is_none() ? 0 : width.cast<int>(), h = height.is_none() ? 0 : height.cast<int>();
        std::unique_lock<std::mutex> lock = LockImage(img);
        // The default size reaches from the surface's left edge to the picture's right edge: 100
        // columns drawn at x = 20 need 120. A negative x adds nothing, so at x = -30 the surface
        // keeps 100 columns. The lock is already held, so the size still fits when the picture is
        // drawn.
        if (width.is_none()) w = std::max(1, img.pic.fnPIC_GetColumns() + std::max(0, x));
        if (height.is_none()) h = std::max(1, img.pic.fnPIC_GetRows() + std::max(0, y));
        if (w < 1 || h < 1) throw py::value_error("the surface needs a width and height of at least 1");
        CDC dc(w, h);
        Check("fnPIC_Draw", img.pic.fnPIC_Draw(&dc, x, y));
        py::array_t<uint32_t> out({py::ssize_t(dc.GetHeight()), py::ssize_t(dc.GetWidth())});
        // The surface has one 32-bit word a pixel and no padding between rows, so a single copy
        // fills the whole array.
        std::memcpy(out.mutable_data(), dc.GetBits(), sizeof(uint32_t) * static_cast<size_t>(dc.GetWidth()) * dc.GetHeight());
        return out;
    }, py::arg("x") = 0, py::arg("y") = 0, py::arg("width") = py::none(), py::arg("height") = py::none());

    // ---- files ------------------------------------------------------------------------
    auto loadFile = [](const char *member, int (CPictra::*reader)(CString)) {
        // Makes the binding for any member that takes a file name and answers a code. The outer
        // lambda's parameters are captured by value, since the inner one is called long after the
        // outer has returned.
        return [member, reader](Image &img, const std::string &path) {
            Check(member, Modify(img, [&](CPictra &p) { return (p.*reader)(CString(path.c_str())); }));
        };
    };
    Bind(cls, "fnPIC_LoadBMP",
         "replaces the image by a BMP file; refused files change nothing.")(
        loadFile("fnPIC_LoadBMP", &CPictra::fnPIC_LoadBMP), py::arg("path"));
    Bind(cls, "fnPIC_LoadBMPFromBuffer",
         "replaces the image by the BMP file held in bytes.")([](Image &img, const py::buffer &data) {
        LoadBuffer(img, "fnPIC_LoadBMPFromBuffer", data, &CPictra::fnPIC_LoadBMPFromBuffer, 6);
    }, py::arg("data"));
    Bind(cls, "fnPIC_SaveBMP",
         "writes the image as a BMP file (whole or not at all).")(
        [](Image &img, const std::string &path) { Save(img, "fnPIC_SaveBMP", path, &CPictra::fnPIC_SaveBMP); },
            py::arg("path"));
    Bind(cls, "fnPIC_LoadRAW", "replaces the image by a RAW file (8-bit grey, top row first); without a size its length "
            "must be one of the seven RAW sizes.")([](Image &img, const std::string &path, py::object width, py::object height) {
        // One size alone could not choose between the two forms of fnPIC_LoadRAW called below.
        // When both are missing, w and h are 0 and go unused.
        if (width.is_none() != height.is_none()) throw py::value_error("give both width and height, or neither");
        const CString name(path.c_str());
        const int w = width.is_none() ? 0 : width.cast<int>(), h = height.is_none() ? 0 : height.cast<int>();
        const bool sized = !width.is_none();
        Check("fnPIC_LoadRAW", Modify(img, [&](CPictra &p) { return sized ? p.fnPIC_LoadRAW(name, w, h) : p.fnPIC_LoadRAW(name); }));
    }, py::arg("path"), py::arg("width") = py::none(), py::arg("height") = py::none());
    Bind(cls, "fnPIC_LoadRAWFromBuffer",
         "replaces the image by RAW bytes of one of the seven RAW sizes.")([](Image &img, const py::buffer &data) {
        LoadBuffer(img, "fnPIC_LoadRAWFromBuffer", data, &CPictra::fnPIC_LoadRAWFromBuffer, 1);
    }, py::arg("data"));
    Bind(cls, "fnPIC_SaveRAW",
         "writes one grey byte a pixel, top row first (colour as its luminance).")(
        [](Image &img, const std::string &path) { Save(img, "fnPIC_SaveRAW", path, &CPictra::fnPIC_SaveRAW); },
            py::arg("path"));
    Bind(cls, "fnPIC_LoadPGM",
         "replaces the image by a PGM file of variant P5.")(loadFile("fnPIC_LoadPGM", &CPictra::fnPIC_LoadPGM), py::arg("path"));
    Bind(cls, "fnPIC_LoadPGMFromBuffer",
         "replaces the image by the P5 PGM file held in bytes.")([](Image &img, const py::buffer &data) {
        LoadBuffer(img, "fnPIC_LoadPGMFromBuffer", data, &CPictra::fnPIC_LoadPGMFromBuffer, 6);
    }, py::arg("data"));
    Bind(cls, "fnPIC_SavePalette",
         "writes the palette of a 4- or 8-bit image as a JASC-PAL file.")([](Image &img, const std::string &path) {
        // The depth is asked before Save, so an image of another depth is refused with code 1
        // without a file being started.
        const int bits = Get<&CPictra::fnPIC_GetColorDepth>(img);
        if (bits != 4 && bits != 8) Raise("fnPIC_SavePalette", 1);
        Save(img, "fnPIC_SavePalette", path, &CPictra::fnPIC_SavePalette);
    }, py::arg("path"));
    Bind(cls, "fnPIC_LoadPalette",
         "replaces the palette of a 4- or 8-bit image by a JASC-PAL file's entries.")(
        loadFile("fnPIC_LoadPalette", &CPictra::fnPIC_LoadPalette), py::arg("path"));

    // ---- colour and depth -----------------------------------------------------------------
    Def(cls, "fnPIC_ChangeColorDepth", &CPictra::fnPIC_ChangeColorDepth,
        "converts to target 0 = 1 bit, 1 = 4 bits, 2 = 8 bits, 3 = 24 bits (4 and 8 bits: grey "
        "images only; a colour image stays as it is).", py::arg("target"));
    Def(cls, "fnPIC_ColorToGray", &CPictra::fnPIC_ColorToGray,
        "turns the image grey at its own depth; mode 0 by luminance, 1 by the plain mean.", py::arg("mode"));
    Def(cls, "fnPIC_Bitplane", &CPictra::fnPIC_Bitplane,
        "keeps bit `plane` (0 least significant) of a grey 1-, 4- or 8-bit image.", py::arg("plane"));
    Bind(cls, "fnPIC_SplitRGB", "the red, green and blue channels as three new images of `bits` bits with channel-ramp "
            "palettes; the image is not changed.")([](Image &img, int bits) {
        if (bits != 1 && bits != 4 && bits != 8 && bits != 24) throw py::value_error("bits must be 1, 4, 8 or 24");
        int w = 0, h = 0;
        // The size is read first and the three images are made after this Read has ended. The
        // source may change in that gap, so its size is compared again below before the split,
        // with 3 as the answer when it differs.
        Read(img, [&](CPictra &p) { w = p.fnPIC_GetColumns(); h = p.fnPIC_GetRows(); return 0; });
        if (w < 1 || h < 1) Raise("fnPIC_SplitRGB", 1);
        std::unique_ptr<Image> r = Blank(w, h, bits), g = Blank(w, h, bits), b = Blank(w, h, bits);
        Check("fnPIC_SplitRGB", Read(img, [&](CPictra &p) {
            if (p.fnPIC_GetColumns() != w || p.fnPIC_GetRows() != h) return 3;
            return p.fnPIC_SplitRGB(&r->pic, &g->pic, &b->pic);
        }));
        // Moving the pointers into the casts hands each new image over to Python, which deletes it
        // with its last reference.
        return py::make_tuple(py::cast(std::move(r)), py::cast(std::move(g)), py::cast(std::move(b)));
    }, py::arg("bits") = 8);
    Def(cls, "fnPIC_PseudoColor", &CPictra::fnPIC_PseudoColor,
        "gives a grey 1-, 4- or 8-bit image a fixed false-colour palette.");

    // ---- histogram and point operations ---------------------------------------------------
    Bind(cls, "fnPIC_GetHistogram", "a (256, 4) array of counts: columns level, red, green, blue; height > 0 scales each "
            "column to that largest count.")([](Image &img, int height) {
        py::array_t<int32_t> out({py::ssize_t(256), py::ssize_t(4)});
        // The array's row-by-row order is the layout the member fills, 4 * level + column: level
        // 200, column 2 (green) is entry 802. With height above 0, a 24-bit image still gets raw
        // counts in column 0; its other three columns are scaled.
        int *h = reinterpret_cast<int *>(out.mutable_data());
        Check("fnPIC_GetHistogram", Read(img, [&](CPictra &p) { return p.fnPIC_GetHistogram(h, height); }));
        return out;
    }, py::arg("height") = 0);
    Bind(cls, "fnPIC_GetInfoHistogram",
         "lowest, highest and most frequent level, red, green and blue with their counts.")([](Image &img) {
        CPictra::InformacionHistograma i{};
        Check("fnPIC_GetInfoHistogram", Read(img, [&](CPictra &p) { return p.fnPIC_GetInfoHistogram(&i); }));
        // The values are passed by position: lowest, highest, then most frequent, each with its
        // count. This order must match the fields of HistogramInfo, as a swap would raise no
        // error.
        return Named("HistogramInfo")(i.nMinLevel, i.nMinLevelCount, i.nMinRed, i.nMinRedCount, i.nMinGreen, i.nMinGreenCount,
                                      i.nMinBlue, i.nMinBlueCount, i.nMaxLevel, i.nMaxLevelCount, i.nMaxRed, i.nMaxRedCount,
                                      i.nMaxGreen, i.nMaxGreenCount, i.nMaxBlue, i.nMaxBlueCount, i.nModeLevel,
                                      i.nModeLevelCount, i.nModeRed, i.nModeRedCount, i.nModeGreen, i.nModeGreenCount,
                                      i.nModeBlue, i.nModeBlueCount);
    });
    Bind(cls, "fnPIC_AverageRow", "the mean colour of row `row` (from the top) and the mean index.")([](Image &img, int row) {
        RGBQUAD q{};
        const int r = Read(img, [&](CPictra &p) { return p.fnPIC_AverageRow(row, &q); });
        return Averaged("fnPIC_AverageRow", r, q);
    }, py::arg("row"));
    Bind(cls, "fnPIC_AverageColumn", "the mean colour of column `column` and the mean index.")([](Image &img, int column) {
        RGBQUAD q{};
        const int r = Read(img, [&](CPictra &p) { return p.fnPIC_AverageColumn(column, &q); });
        return Averaged("fnPIC_AverageColumn", r, q);
    }, py::arg("column"));
    Bind(cls, "fnPIC_AveragePic", "the mean colour of the picture and the mean index.")([](Image &img) {
        RGBQUAD q{};
        const int r = Read(img, [&](CPictra &p) { return p.fnPIC_AveragePic(&q); });
        return Averaged("fnPIC_AveragePic", r, q);
    });
    Def(cls, "fnPIC_EqualizeHistogram", &CPictra::fnPIC_EqualizeHistogram,
        "spreads the grey levels over the whole range; rounding 0 nearest, 1 down, 2 up.",
        py::arg("rounding"));
    Bind(cls, "fnPIC_GrayScaleLinealTransform", "maps levels in_low..in_high linearly onto out_low..out_high (8 bits): in the "
            "pixels when which[0] (all) is set, in the palette's red, green, blue when those are set.")(
        [](Image &img, int inLow, int inHigh, int outLow, int outHigh, const py::sequence &which) {
        // With the default which, just the pixel bytes go through the table. Setting all and red
        // together maps the pixels and then the red of the palette entries through the same table.
        const CPictra::CualesRGB w = Which(which);
        Check("fnPIC_GrayScaleLinealTransform", Modify(img, [&](CPictra &p) {
            return p.fnPIC_GrayScaleLinealTransform(inLow, inHigh, outLow, outHigh, w);
        }));
    }, py::arg("in_low"), py::arg("in_high"), py::arg("out_low"), py::arg("out_high"),
            py::arg("which") = py::make_tuple(1, 0, 0, 0));
    Bind(cls, "fnPIC_Contrast", "contrast curve `type` (0 square, 1 cube, 2 square root, 3 cube root, 4 logarithm, 5 sine, "
            "6 tangent) on an 8-bit image; strength 0..1 shapes curves 5 and 6.")([](Image &img, int type, float strength) {
        Check("fnPIC_Contrast", Modify(img, [&](CPictra &p) { return p.fnPIC_Contrast(type, strength); }));
    }, py::arg("type"), py::arg("strength"));
    Def(cls, "fnPIC_Balance", &CPictra::fnPIC_Balance,
        "adds red, green, blue percent (-100..100) of full scale to those components.", py::arg("red"),
        py::arg("green"), py::arg("blue"));
    Def(cls, "fnPIC_Brightness", &CPictra::fnPIC_Brightness,
        "adds `amount` percent (-100..100) of full scale to every level.", py::arg("amount"));
    Bind(cls, "fnPIC_Negative", "inverts the image; with which = (all, red, green, blue) the whole image when all is set and "
            "then each component that is set.")([](Image &img, py::object which) {
        // None picks the form without flags. With flags, a component set along with all is
        // inverted twice: (1, 1, 0, 0) takes a 24-bit red of 10 to 245 and back to 10, while green
        // and blue stay inverted.
        if (which.is_none()) {
            Check("fnPIC_Negative", Modify(img, [](CPictra &p) { return p.fnPIC_Negative(); }));
            return;
        }
        const CPictra::CualesRGB w = Which(which.cast<py::sequence>());
        Check("fnPIC_Negative", Modify(img, [&](CPictra &p) { return p.fnPIC_Negative(w); }));
    }, py::arg("which") = py::none());
    // The member checks all its numbers whatever the flags say: impulses must be 1..width * height
    // even for kind 1, and the level range must lie within the image's own even with range_flag 0.
    // An image with levels 20..200 refuses level_low 0 with code 5.
    Def(cls, "fnPIC_AddNoise", &CPictra::fnPIC_AddNoise,
        "noise on an 8-bit image: kind 0 sets `impulses` random pixels to noise_low..noise_high-1, kind "
        "1 adds noise_low..noise_high to every pixel; range_flag 1 limits it to levels level_low..level_high.",
        py::arg("range_flag"), py::arg("kind"), py::arg("noise_low"), py::arg("noise_high"), py::arg("level_low"),
        py::arg("level_high"), py::arg("impulses"));

    // ---- geometry ----------------------------------------------------------------------------
    Bind(cls, "fnPIC_Rotation", "turns the picture by `angle` degrees (clockwise as shown, -360..360) about its centre; "
            "size_mode 0 enlarges the canvas to hold it all, 1 keeps the size.")([](Image &img, int sizeMode, double angle) {
        Check("fnPIC_Rotation", Modify(img, [&](CPictra &p) { return p.fnPIC_Rotation(sizeMode, angle); }));
    }, py::arg("size_mode"), py::arg("angle"));
    // The second form under the same Python name. A call with two arguments fits the form above,
    // one with four fits this one.
    Bind(cls, "fnPIC_Rotation", "turns about the vertical and the horizontal axis (size kept), then in the plane by `plane` "
            "degrees when it is not 0.")([](Image &img, int sizeMode, double vertical, double horizontal, double plane) {
        Check("fnPIC_Rotation", Modify(img, [&](CPictra &p) { return p.fnPIC_Rotation(sizeMode, vertical, horizontal, plane); }));
    }, py::arg("size_mode"), py::arg("vertical"), py::arg("horizontal"), py::arg("plane"));
    Def(cls, "fnPIC_Scaling", &CPictra::fnPIC_Scaling,
        "resizes by a horizontal and a vertical factor, nearest neighbour.", py::arg("factor_x"),
        py::arg("factor_y"));
    Def(cls, "fnPIC_Translation", &CPictra::fnPIC_Translation,
        "shifts the picture dx columns right and dy rows down onto a white background; size_mode 0 "
        "enlarges the canvas, 1 keeps the size.", py::arg("size_mode"), py::arg("dx"), py::arg("dy"));
    Def(cls, "fnPIC_Crop", &CPictra::fnPIC_Crop,
        "keeps columns x0..x1 and rows y0..y1 (from the top), inclusive.", py::arg("x0"), py::arg("y0"),
        py::arg("x1"), py::arg("y1"));
    Def(cls, "fnPIC_Flip", &CPictra::fnPIC_Flip, "mirrors the image: code 0 top to bottom, 1 left to right.",
        py::arg("code"));
    Def(cls, "fnPIC_Ellipse", &CPictra::fnPIC_Ellipse,
        "squeezes the picture into the ellipse inscribed in its frame; the corners take the highest value.");
    Def(cls, "fnPIC_Mosaic", &CPictra::fnPIC_Mosaic,
        "replaces blocks of pixels by their mean value (palette images: mean index).", py::arg("block_height"),
        py::arg("block_width"));
    Def(cls, "fnPIC_Hoover", &CPictra::fnPIC_Hoover,
        "smears pixels along random rays through column cx, row cy: direction 0 inwards, 1 outwards; "
        "pictra.seed makes it repeatable.", py::arg("direction"), py::arg("cx"), py::arg("cy"), py::arg("rounds"));

    // ---- neighbourhood filters ------------------------------------------------------------------
    Bind(cls, "fnPIC_Convolution", "convolves an 8-bit image with a square kernel (its row 0 lies on the lowest row of the "
            "window, unless top_down); each sum is divided by divisor and mapped by mode: 0 stretch, 1 clamp, 2 absolute.")(
        [](Image &img, const py::object &kernel, int divisor, int mode, bool topDown) {
        // The conversion forces other number types to int, so a weight of 0.5 becomes 0; fractions
        // have to be expressed through divisor. c_style puts the rows one after another, as the
        // copy below expects.
        py::array_t<int, py::array::c_style | py::array::forcecast> k(kernel);
        if (k.ndim() != 2 || k.shape(0) != k.shape(1) || k.shape(0) < 1)
            throw py::value_error("the kernel must be a square 2-dimensional array");
        const int n = static_cast<int>(k.shape(0));
        // The weights are copied because k may share memory with the caller's own array, and
        // turning the rows over in place would change that array.
        std::vector<int> weights(k.data(), k.data() + static_cast<size_t>(n) * n);
        // Swaps row r with row n - 1 - r over the first half of the rows. For a 3 x 3 kernel rows
        // 0 and 2 change places and the middle row stays, so an odd size needs no special case.
        if (topDown)
            for (int r = 0; r < n / 2; ++r)
                std::swap_ranges(weights.begin() + r * n, weights.begin() + (r + 1) * n, weights.begin() + (n - 1 - r) * n);
        Check("fnPIC_Convolution", Modify(img, [&](CPictra &p) { return p.fnPIC_Convolution(weights.data(), n, divisor, mode); }));
    }, py::arg("kernel"), py::arg("divisor"), py::arg("mode"), py::arg("top_down") = false);
    Def(cls, "fnPIC_Filters", &CPictra::fnPIC_Filters,
        "catalogue filter `type` (0..40) on an 8-bit image with output mode 0 stretch, 1 clamp, 2 absolute "
        "value: 0 high-pass; 1-4 lines; 5-15 sharpening; 16, 17 box means; 18, 19 medians 3x3, 5x5; 20-22 Gaussians; "
        "23-25 weighted means; 26 ring mean; 27-29 Roberts; 30-32 Sobel; 33-35 Prewitt; 36-39 Laplacians; 40 local maximum.",
        py::arg("type"), py::arg("mode"));
    Def(cls, "fnPIC_Emboss", &CPictra::fnPIC_Emboss,
        "relief of a 4- or 8-bit image, `offset` 1, 3 or 5 pixels.", py::arg("offset"));
    Bind(cls, "fnPIC_Morphological", "operation 0 dilation, 1 erosion, 2 opening, 3 closing, 4 opening then closing, "
            "5 gradient, 6 top-hat with `element` (rows of bytes, top first) anchored at origin_x, origin_y.")(
        [](Image &img, int operation, const py::object &element, int originX, int originY) {
        py::array_t<uint8_t, py::array::c_style | py::array::forcecast> e(element);
        // Both sizes are narrowed to int below, so larger ones are turned away first, together
        // with an element that has no rows or no columns.
        if (e.ndim() != 2 || e.shape(0) < 1 || e.shape(1) < 1 || e.shape(0) > INT_MAX || e.shape(1) > INT_MAX)
            throw py::value_error("the element must be a 2-dimensional array of bytes");
        std::vector<unsigned char> bytes(e.data(), e.data() + e.size());
        // NumPy gives the shape as rows, then columns, so the width is shape(1) and the height
        // shape(0), while the member takes the width first.
        const int w = static_cast<int>(e.shape(1)), h = static_cast<int>(e.shape(0));
        Check("fnPIC_Morphological", Modify(img, [&](CPictra &p) {
            return p.fnPIC_Morphological(operation, bytes.data(), w, h, originX, originY);
        }));
    }, py::arg("operation"), py::arg("element"), py::arg("origin_x"), py::arg("origin_y"));
    Bind(cls, "fnPIC_BinarySmoothing", "on a 1-bit image runs each pass whose flag is set: fill gaps, remove spurs, fill the "
            "corners of Ls open to the lower left, lower right, upper left, upper right.")(
        [](Image &img, const py::sequence &which) {
        if (py::len(which) != 6) throw py::value_error("which is six flags (gaps, spurs, lower left, lower right, upper left, upper right)");
        // The struct is filled by position, so the order of the flags in Python has to match the
        // order of its fields. The test above ensures that all six can be read.
        CPictra::CualesSuavizadoBinario w{which[0].cast<int>(), which[1].cast<int>(), which[2].cast<int>(),
                                          which[3].cast<int>(), which[4].cast<int>(), which[5].cast<int>()};
        Check("fnPIC_BinarySmoothing", Modify(img, [&](CPictra &p) { return p.fnPIC_BinarySmoothing(w); }));
    }, py::arg("which"));

    // ---- two images ----------------------------------------------------------------------------------
    Bind(cls, "fnPIC_Arithmetic", "combines with `other` over their common top-left rectangle: 0 add, 1 subtract, 2 multiply, "
            "3 average, 4 maximum, 5 minimum.")([](Image &img, int operation, Image &other) {
        Check("fnPIC_Arithmetic", Modify2(img, other, [&](CPictra &a, CPictra &b) { return a.fnPIC_Arithmetic(operation, &b); }));
    }, py::arg("operation"), py::arg("other"));
    auto withOptional = [](const char *member, int (CPictra::*fn)(int, CPictra *)) {
        // other is a pointer because pybind11 turns None into null, which a reference could not
        // accept. Without a second image, only img goes through Modify, and the member itself
        // answers for an operation that needs one.
        return [member, fn](Image &img, int operation, Image *other) {
            const int code = other ? Modify2(img, *other, [&](CPictra &a, CPictra &b) { return (a.*fn)(operation, &b); })
                                   : Modify(img, [&](CPictra &a) { return (a.*fn)(operation, nullptr); });
            Check(member, code);
        };
    };
    Bind(cls, "fnPIC_Logic",
         "1-bit images: 0 NOT, 1 AND, 2 OR, 3 XOR, 4 NAND, 5 NOR with `other`.")(
        withOptional("fnPIC_Logic", &CPictra::fnPIC_Logic), py::arg("operation"), py::arg("other") = nullptr);
    Bind(cls, "fnPIC_SetOps", "a 1-bit image as the set of its 0 pixels: 0 complement, 1 reflection, 2 union, 3 intersection, "
            "4 difference with `other`.")(
        withOptional("fnPIC_SetOps", &CPictra::fnPIC_SetOps), py::arg("operation"), py::arg("other") = nullptr);
    Bind(cls, "fnPIC_GetDifferentPixels",
         "how many pixels of the common top-left rectangle differ from `other`'s.")([](Image &img, Image &other) {
        // The member returns a count and a refusal through the same int: 0 means that no pixel
        // differs, a negative number is the code to raise.
        const int n = Modify2(img, other, [](CPictra &a, CPictra &b) { return a.fnPIC_GetDifferentPixels(&b); });
        if (n < 0) Raise("fnPIC_GetDifferentPixels", n);
        return n;
    }, py::arg("other"));

    // ---- frequency domain and segmentation -------------------------------------------------------------
    Def(cls, "fnPIC_FFT", &CPictra::fnPIC_FFT,
        "replaces an 8-bit image whose pixel count is a power of two by its Fourier magnitudes on a log scale; "
        "preparation 0 as is, 1 signs alternated.", py::arg("preparation"));
    Bind(cls, "fnPIC_Threshold",
         "8 bits: pixels below `threshold` become `below`, the others `at_or_above` (each 0..255).")(
        [](Image &img, long long t, long long below, long long atOrAbove) {
        // The three values arrive as long long and pass through Byte with the parameter's name
        // before the cast. The cast alone would quietly turn 300 into 44.
        const auto a = static_cast<unsigned char>(Byte(t, "threshold")), b = static_cast<unsigned char>(Byte(below, "below")),
                   c = static_cast<unsigned char>(Byte(atOrAbove, "at_or_above"));
        Check("fnPIC_Threshold", Modify(img, [&](CPictra &p) { return p.fnPIC_Threshold(a, b, c); }));
    }, py::arg("threshold"), py::arg("below"), py::arg("at_or_above"));
    Def(cls, "fnPIC_AdaptiveLocalThreshold", &CPictra::fnPIC_AdaptiveLocalThreshold,
        "8 bits: thresholds each block by its own statistics; selector -1 block mean, -2 "
        "block maximum, -3 image maximum, 0..255 that value; output_mode 0..3.", py::arg("block_height"),
        py::arg("block_width"), py::arg("selector"), py::arg("output_mode"));
    Def(cls, "fnPIC_GrayLevelSlicing", &CPictra::fnPIC_GrayLevelSlicing,
        "4- or 8-bit grey: pixels in low..high become `inside`; the others `outside` (mode 0) or "
        "stay (mode 1).", py::arg("mode"), py::arg("low"), py::arg("high"), py::arg("inside"), py::arg("outside"));
    Bind(cls, "fnPIC_RegionGrowing", "8-bit grey: paints with `fill` the region grown from seed x, y; distance_mode 0 city "
            "block, 1 chessboard; tolerance_mode 0 absolute, 1 percent of the level range.")(
        [](Image &img, int x, int y, int distanceMode, int toleranceMode, long long tolerance, long long fill) {
        // tolerance and fill go through Byte before the image is touched. The seed and the two
        // modes are passed on as they are, for the member to judge.
        const auto t = static_cast<unsigned char>(Byte(tolerance, "tolerance")), f = static_cast<unsigned char>(Byte(fill, "fill"));
        Check("fnPIC_RegionGrowing", Modify(img, [&](CPictra &p) { return p.fnPIC_RegionGrowing(x, y, distanceMode, toleranceMode, t, f); }));
    }, py::arg("x"), py::arg("y"), py::arg("distance_mode"), py::arg("tolerance_mode"), py::arg("tolerance"), py::arg("fill"));
}

}  // namespace pictra_py
