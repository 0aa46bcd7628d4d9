// The parts of pictra batch that other runners of one pipeline over many
// files share with it: the planning of outputs and the work on one file.
#ifndef PICTRA_BATCH_H
#define PICTRA_BATCH_H

#include "Outcome.h"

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

// One input and where its result goes.
struct PlanEntry {
    std::string input;
    std::string output;
};

// Plans every output. Returns the clashes in words; empty when the run may go.
std::vector<std::string> PlanBatch(const BatchNaming &naming, const std::vector<std::string> &files, std::vector<PlanEntry> &plan);

// The checks of a pipeline made before any file: throws UsageError with the
// words batch prints (without "pictra: batch: " where batch adds it).
void CheckBatchPipeline(const std::vector<std::string> &pipeline);

struct FileResult {
    Outcome outcome;       // usage: the pipeline is wrong for every file alike
    std::string messages;  // for standard error, each line naming the file
    std::string text;      // what the verbs printed
};

// Runs the pipeline on one planned file, writing its output atomically.
// The output is checked first: one the command cannot write is this file's
// outcome (refused for a format it has no writer of, failed for a name the
// system will not let it write), never the run's.
FileResult RunBatchFile(const std::vector<std::string> &pipeline, const PlanEntry &entry);

}  // namespace cli

#endif
