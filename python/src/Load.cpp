// pictra.load through the command's own reader: its choice of format, its
// readers and its words, so that Python loads what pictra loads and refuses
// what it refuses, for the same reasons.
#include "Cli.h"
#include "Members.h"
#include "Pipeline.h"

#include <pybind11/stl.h>

#include <cerrno>
#include <string>
#include <vector>

namespace pictra_py {

void BindLoad(py::module_ &m) {
    m.def("_load", [](Image &img, const std::string &path, int page) {
        if (page < 0) throw py::value_error("page must be 1, 2, ... (the first page is 1)");
        int pages = 1;
        try {
            Modify(img, [&](CPictra &p) {
                cli::Context ctx;
                if (page > 0) ctx.globals["--page"] = std::to_string(page);
                cli::LoadImage(p, path, ctx);
                pages = ctx.pages;
                return 0;
            });
        } catch (const cli::Failure &e) {
            const cli::Outcome &o = e.outcome;
            if (o.error) {
                errno = o.error;
                PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
                throw py::error_already_set();
            }
            if (o.kind == cli::Outcome::Kind::refused && o.code) RaiseRefused(o.member, o.code, o.words);
            throw py::value_error(o.step == "load" ? o.words : e.what());
        } catch (const cli::UsageError &e) {
            throw py::value_error(e.what());
        }
        return pages;
    }, py::arg("image"), py::arg("path"), py::arg("page") = 0,
       "Loads path into image (page 0: the first, unasked); the pages the file holds.");
    m.def("_load_extensions", []() {
        std::vector<std::string> out;
        for (const cli::Format &f : cli::Formats())
            if (f.loadFile)
                for (const std::string &e : f.extensions) out.push_back("." + e);
        return out;
    }, "The extensions of the formats load reads.");
    // The command's writers, so that Python writes what pictra writes.
    m.def("_save_extensions", []() {
        std::vector<std::pair<std::string, bool>> out;
        for (const cli::Format &f : cli::Formats())
            if (f.save)
                for (const std::string &e : f.extensions) out.emplace_back("." + e, !f.saveCodes.member.empty());
        return out;
    }, "(extension, the library's own writer) of each format save writes.");
    m.def("_save", [](Image &img, const std::string &path, const std::string &ext) {
        // No extension: the command's default, BMP.
        const cli::Format *f = cli::FormatByExtension(ext.empty() ? "bmp" : ext);
        if (!f || !f->save) throw py::value_error("pictra cannot write '." + ext + "' files");
        const std::string member = f->saveCodes.member.empty() ? "PictraSaveImage" : f->saveCodes.member;
        // What a format loses is a warning here, not words on standard error.
        std::vector<std::string> notes;
        SaveWith(img, member.c_str(), path, [f, &notes](CPictra &p, const CString &tmp) {
            cli::Context ctx;
            ctx.notes = &notes;
            return f->save(p, tmp.c_str(), ctx);
        });
        for (const std::string &note : notes)
            if (PyErr_WarnEx(PyExc_UserWarning, note.c_str(), 1) < 0) throw py::error_already_set();
    }, py::arg("image"), py::arg("path"), py::arg("extension"),
       "Writes image by the command's writer of the extension (without its dot).");
}

}  // namespace pictra_py
