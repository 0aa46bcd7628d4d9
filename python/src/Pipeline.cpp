// The command's own pipeline reader, output planner and per-file runner, so
// that a pipeline run from Python reads, names and writes exactly as
// pictra batch does.
#include "Pipeline.h"

#include "Batch.h"
#include "Cli.h"
#include "Members.h"
#include "Output.h"

#include <pybind11/stl.h>

#include <exception>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace py = pybind11;

namespace pictra_py {

namespace {

// (outcome, code, messages, text) from the outcome's fields: its name
// ("usage" when the pipeline itself is wrong, with its words), the code of a
// refusal. Never raises: a task's result is a value, whatever the file.
std::tuple<std::string, int, std::string, std::string> RunFile(const std::vector<std::string> &pipeline, const std::string &input,
                                                               const std::string &output) {
    // The arguments are already C++ strings and the result becomes a Python tuple only after the
    // return, so nothing in between needs the GIL and several files can run in parallel threads.
    py::gil_scoped_release nogil;
    try {
        const cli::FileResult r = cli::RunBatchFile(pipeline, cli::PlanEntry{input, output});
        // A wrong pipeline is told by the outcome's words, and messages and text of the file are
        // not used.
        if (r.outcome.kind == cli::Outcome::Kind::usage) return {"usage", 0, r.outcome.words, ""};
        // The code is passed on for refusals only; other outcomes report 0.
        const int code = r.outcome.kind == cli::Outcome::Kind::refused ? r.outcome.code : 0;
        return {r.outcome.Name(), code, r.messages, r.text};
    } catch (const std::exception &e) {
        // The message starts with the input's name and ends its line, as in "a.bmp: reason", so a
        // caller can join the messages of many files.
        return {"failed", 0, input + ": " + e.what() + "\n", ""};
    } catch (...) {
        return {"failed", 0, input + ": an unknown failure\n", ""};
    }
}

// (status, messages) of the pipeline run in bands from source to destination.
std::pair<int, std::string> Stream(const std::vector<std::string> &pipeline, const std::string &source,
                                   const std::string &destination, const std::string &memory, int threads) {
    py::gil_scoped_release nogil;
    // Builds the words of a command line: the source, the pipeline's own words, then the options.
    // For in.bmp and out.bmp that is in.bmp, the steps, --stream --quiet -o out.bmp.
    std::vector<std::string> tokens{source};
    tokens.insert(tokens.end(), pipeline.begin(), pipeline.end());
    tokens.insert(tokens.end(), {"--stream", "--quiet", "-o", destination});
    // An empty string leaves the option out, so the command's own choice applies.
    if (!memory.empty()) tokens.insert(tokens.end(), {"--memory", memory});
    // The default of -1 leaves the option out, while 0 is passed on, being a valid count that
    // means every core.
    if (threads >= 0) tokens.insert(tokens.end(), {"--threads", std::to_string(threads)});
    // The thread count belongs to the whole process, so the one in force is noted here and put
    // back after the run; a count given for this run does not stay.
    const int saved = PictraGetThreadCount();
    // Only err is returned to the caller, in front of the outcome's own message; what is written
    // to out is dropped.
    std::ostringstream out, err;
    cli::Context ctx;
    const cli::Outcome o = cli::RunPipeline(tokens, ctx, out, err);
    PictraSetThreadCount(saved);
    // A usage error in the command's words, without the program's name, as before.
    return {o.ExitStatus(), err.str() + (o.kind == cli::Outcome::Kind::usage ? o.words : o.Message())};
}

}  // namespace

void BindPipeline(py::module_ &m) {
    m.def("_stream", &Stream, py::arg("pipeline"), py::arg("source"), py::arg("destination"), py::arg("memory") = "",
          py::arg("threads") = -1, "(status, messages) of the pipeline run in bands of rows from source to destination.");
    m.def("_pipeline_check", [](const std::vector<std::string> &pipeline) {
        // UsageError is turned into ValueError here, with its words kept. A pipeline that passes
        // returns None.
        try {
            cli::CheckBatchPipeline(pipeline);
        } catch (const cli::UsageError &e) {
            throw py::value_error(e.what());
        }
    }, py::arg("pipeline"), "Raises ValueError with the command's words when the pipeline is wrong for any file.");
    m.def("_batch_plan", [](const std::vector<std::string> &files, const std::string &outDir, py::object suffix, bool inPlace,
                            bool unique) {
        cli::BatchNaming naming;
        naming.outDir = outDir;
        // None and an empty string are different answers: None means no suffix was given, while ""
        // counts as given.
        naming.suffixGiven = !suffix.is_none();
        if (naming.suffixGiven) naming.suffix = suffix.cast<std::string>();
        naming.inPlace = inPlace;
        naming.unique = unique;
        std::vector<cli::PlanEntry> plan;
        std::vector<std::string> clashes;
        {
            // The GIL is released for the planning alone. The suffix was read from its Python
            // object before this, and the results are converted after it.
            py::gil_scoped_release nogil;
            clashes = cli::PlanBatch(naming, files, plan);
        }
        std::vector<std::pair<std::string, std::string>> entries;
        // The entries become plain pairs, which pybind11 turns into tuples of input and output.
        for (const cli::PlanEntry &e : plan) entries.emplace_back(e.input, e.output);
        return std::make_pair(clashes, entries);
    }, py::arg("files"), py::arg("out_dir"), py::arg("suffix"), py::arg("in_place"), py::arg("unique"),
          "(clashes, [(input, output)]): pictra batch's plan of outputs.");
    m.def("_save_bmp_as_command", [](Image &img, const std::string &path) {
        const cli::Format *bmp = cli::FormatByExtension("bmp");
        // The writer is given the temporary's name, not path, and SaveWith puts the finished file
        // in place. The format pointer is captured by value.
        SaveWith(img, "fnPIC_SaveBMP", path, [bmp](CPictra &p, const CString &tmp) {
            cli::Context ctx;
            return bmp->save(p, tmp.c_str(), ctx);
        });
    }, py::arg("image"), py::arg("path"), "Writes the BMP file the command writes (a 24-bit one says 0 colours used).");
    m.def("_remove_left_temporaries", [](const std::vector<std::string> &outputs, double since) {
        py::gil_scoped_release nogil;
        // The cast drops the fraction of the second: a since of 100.9 becomes 100, so a temporary
        // stamped within that same second still counts as made after it.
        cli::RemoveLeftTemporaries(outputs, static_cast<std::time_t>(since));
    }, py::arg("outputs"), py::arg("since"),
          "Removes the temporaries of these outputs, made at or after since, that a killed writer left (the command's names).");
    // A failure of the file comes back in the tuple and not as a Python exception, so one bad file
    // does not end a batch.
    m.def("_batch_run_file", &RunFile, py::arg("pipeline"), py::arg("input"), py::arg("output"),
          "(outcome, code, messages, text) of pictra batch's work on one file.");
}

}  // namespace pictra_py
