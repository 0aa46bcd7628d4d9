/*
 * Builds the records for steps that did not succeed and turns a record into a name, an exit status
 * and a message, all chosen by its kind.
 */
#include "Cli.h"

namespace cli {

const char *Outcome::Name() const {
    switch (kind) {
    case Kind::done: return "done";
    case Kind::refused: return "refused";
    case Kind::failed: return "failed";
    case Kind::usage: return "usage";
    }
    // Reached only if kind holds a value outside the four enumerators.
    return "failed";
}

int Outcome::ExitStatus() const { return kind == Kind::done ? 0 : kind == Kind::usage ? 1 : 2; }

std::string Outcome::Message() const {
    if (kind == Kind::done) return "";
    std::string m = std::string(ProgramName()) + ": " + (step.empty() ? "" : step + ": ") + words;
    // Step "load", words "bad header" and code 7 end in "load: bad header (code 7)"; errno in
    // error is never added here.
    if (code) m += " (code " + std::to_string(code) + ")";
    return next.empty() ? m : m + "\n" + next;
}

Outcome Refused(std::string step, std::string words, int code, std::string member, std::string next) {
    Outcome o;
    o.kind = Outcome::Kind::refused;
    o.step = std::move(step);
    o.words = std::move(words);
    o.code = code;
    o.member = std::move(member);
    o.next = std::move(next);
    return o;
}

Outcome Failed(std::string step, std::string words, int error) {
    Outcome o;
    o.kind = Outcome::Kind::failed;
    o.step = std::move(step);
    o.words = std::move(words);
    o.error = error;
    return o;
}

// Step stays empty, so Message puts the words right after the program's name.
Outcome Usage(std::string words) {
    Outcome o;
    o.kind = Outcome::Kind::usage;
    o.words = std::move(words);
    return o;
}

}  // namespace cli
