// The parts of pictra batch that other runners of one pipeline over many
// files share with it: the planning of outputs and the work on one file.
#ifndef PICTRA_BATCH_H
#define PICTRA_BATCH_H

#include <string>
#include <vector>

namespace cli {

// How the results are named: --out, --suffix, --in-place, --unique.
struct BatchNaming {
    std::string outDir;  // without trailing slashes; empty: beside each input
    std::string suffix;
    bool suffixGiven = false;
    bool inPlace = false;
    bool unique = false;
    std::string format;  // --format: the results' extension (lower case); empty: the input's
};

// One input and where its result goes; refusal holds why it is not run.
struct PlanEntry {
    std::string input;
    std::string output;
    std::string refusal;
};

// Plans every output. Returns the clashes in words; empty when the run may go.
std::vector<std::string> PlanBatch(const BatchNaming &naming, const std::vector<std::string> &files, std::vector<PlanEntry> &plan);

// The checks of a pipeline made before any file: throws UsageError with the
// words batch prints (without "pictra: batch: " where batch adds it).
void CheckBatchPipeline(const std::vector<std::string> &pipeline);

enum class Outcome { done, refused, failed };

struct FileResult {
    Outcome outcome = Outcome::done;
    int code = 0;          // the library's result code of a refusal, 0 when none
    std::string messages;  // for standard error, each line naming the file
    std::string text;      // what the verbs printed
};

// Runs the pipeline on one planned file, writing its output atomically.
// Throws UsageError when the pipeline is wrong (for every file alike).
FileResult RunBatchFile(const std::vector<std::string> &pipeline, const PlanEntry &entry);

}  // namespace cli

#endif
