// What the member bindings share: raising refusals, argument checks and the
// way an operation runs (GIL released, image locked, views kept).
#ifndef PICTRA_PY_MEMBERS_H
#define PICTRA_PY_MEMBERS_H

#include "Block.h"
#include "Cli.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

namespace pictra_py {

namespace py = pybind11;

// Raises pictra.Refused for `code` of `member` (GIL held).
[[noreturn]] void Raise(const char *member, int code);
// The same with other words than the library's table has for the code.
[[noreturn]] void RaiseRefused(const std::string &member, int code, const std::string &text);
inline void Check(const char *member, int code) {
    if (code) Raise(member, code);
}

// Argument checks that raise ValueError.
int Byte(long long v, const char *what);
// The entries of a palette as bytes, row after row; whole numbers 0..255
// only (a cast would make 300 of 44 and -1 of 255).
py::array_t<uint8_t, py::array::c_style | py::array::forcecast> PaletteBytes(const py::object &palette);
RGBQUAD ToQuad(const py::sequence &s);
py::object Quad(const RGBQUAD &q);

// Moves a freshly made image's block and members into dst (whose old ones
// go to src).
void AdoptFresh(CPictra &dst, CPictra &src);
std::unique_ptr<Image> CopyOf(Image &img);

// Takes the image's lock with the GIL released, so that a thread waiting for
// it never holds the GIL (whoever holds the lock may then take the GIL).
inline std::unique_lock<std::mutex> LockImage(Image &img) {
    std::unique_lock<std::mutex> lock(img.mutex, std::defer_lock);
    py::gil_scoped_release nogil;
    lock.lock();
    PictraClearOutOfMemory();  // what an earlier call left is not this one's
    return lock;
}

// Runs f(pic) without the GIL, the image locked, views kept whole. For
// members that may write the block.
template <class F>
auto Modify(Image &img, F &&f) -> decltype(f(img.pic)) {
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> lock(img.mutex);
    ViewKeeper keep(img);
    PictraClearOutOfMemory();
    return f(img.pic);
}

// The same for members that leave the block alone.
template <class F>
auto Read(Image &img, F &&f) -> decltype(f(img.pic)) {
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> lock(img.mutex);
    PictraClearOutOfMemory();
    return f(img.pic);
}

// Two images, the first written, the second read (they may be one).
template <class F>
auto Modify2(Image &a, Image &b, F &&f) -> decltype(f(a.pic, b.pic)) {
    py::gil_scoped_release nogil;
    if (&a == &b) {
        std::lock_guard<std::mutex> lock(a.mutex);
        ViewKeeper keep(a);
        PictraClearOutOfMemory();
        return f(a.pic, a.pic);
    }
    std::scoped_lock lock(a.mutex, b.mutex);
    ViewKeeper keep(a);
    PictraClearOutOfMemory();
    return f(a.pic, b.pic);
}

// Writes one image by the command's output policy (tools/Output.h: a
// temporary beside path renamed into place, none left by any exit), the
// writer given the temporary's name; raises Refused for the writer's code,
// OSError when the name cannot be written.
void SaveWith(Image &img, const char *member, const std::string &path,
              const std::function<int(CPictra &, const CString &)> &writer);

// A row of the member table: the library's member, the method's name, the
// words of its docstring, its parameters' names, and the command's verb
// that calls it (its family and the description of its arguments); made
// as BindMembers binds each member, for the docstrings and pictra's
// functional forms.
struct MemberRow {
    std::string member;   // "fnPIC_Filters"
    std::string method;   // "filters"
    std::string words;    // what it does
    std::vector<std::string> parameters;
    const cli::Verb *verb = nullptr;
    std::string family;   // the verb's; empty without one
};
std::vector<MemberRow> &MemberTable();
// The table as Python sees it (pictra._pictra._member_table()): a dict a
// member, each parameter with the kind, bounds and words of the verb's
// argument at its place and the line its docstring says ("says"), the
// heading of those lines, and the member's codes with their words.
py::list MemberTableObject();

void BindMembers(py::class_<Image> &cls);

}  // namespace pictra_py

#endif
