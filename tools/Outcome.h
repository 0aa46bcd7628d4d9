// What became of a step, a file or a command line: the one record the
// command, batch, the Dask runner, Python and the playground read. Every
// runner decides by its fields; the words a user sees are only rendered
// from it (Message), never read back.
//
// Refused and failed are told apart by whose fault it is (docs/tools.md,
// "Outcomes"): refused when the input or the request is one the library or
// the command does not take, so that the same run refuses it again; failed
// when the surroundings stood in the way (a file that cannot be opened, an
// output that cannot be written, memory), so that the same run may succeed
// once they are put right.
#ifndef PICTRA_OUTCOME_H
#define PICTRA_OUTCOME_H

#include <string>

namespace cli {

struct Outcome {
    enum class Kind { done, refused, failed, usage };
    Kind kind = Kind::done;
    std::string step;    // who speaks: a verb, "load", "save"; empty: the command itself
    std::string words;   // what happened, without the program's name and the step
    int code = 0;        // the result code the words are of; 0: none
    std::string member;  // whose code it is ("fnPIC_Filters"); empty: the command's own
    int error = 0;       // failed: errno, when the system gave one
    std::string next;    // refused: the verbs that would make the picture one the step takes

    bool Done() const { return kind == Kind::done; }
    // "done", "refused", "failed", "usage": the names batch, the Dask runner
    // and Python use.
    const char *Name() const;
    // The command's exit status: 0 done, 1 usage, 2 refused or failed.
    int ExitStatus() const;
    // "pictra: STEP: WORDS (code N)", the next step on a line of its own;
    // "" when done.
    std::string Message() const;
};

Outcome Refused(std::string step, std::string words, int code = 0, std::string member = {}, std::string next = {});
Outcome Failed(std::string step, std::string words, int error = 0);
Outcome Usage(std::string words);

}  // namespace cli

#endif
