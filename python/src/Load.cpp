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

// Adds two functions to the module. _load hands the path to the command's loader inside Modify,
// carries the page count out through a captured variable, and turns a loader failure into OSError,
// pictra.Refused or ValueError. _load_extensions lists the extensions of the formats that have a
// loadFile.
void BindLoad(py::module_ &m) {
    m.def("_load", [](Image &img, const std::string &path, int page) {
        if (page < 0) throw py::value_error("page must be 1, 2, ... (the first page is 1)");
        int pages = 1;
        try {
            Modify(img, [&](CPictra &p) {
                cli::Context ctx;
                // Page 0 sets no option at all, so the loader can tell an unasked first page from
                // an explicit page 1.
                if (page > 0) ctx.globals["--page"] = std::to_string(page);
                cli::LoadImage(p, path, ctx);
                pages = ctx.pages;
                return 0;
            });
        } catch (const cli::Failure &e) {
            const cli::Outcome &o = e.outcome;
            if (o.error) {
                // PyErr_SetFromErrnoWithFilename reads the error number from errno, so it is set
                // just before that call.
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
}

}  // namespace pictra_py
