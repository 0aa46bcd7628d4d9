// The pipeline: the command line read into steps, the outputs checked before
// the input is read, then the verbs run; and Main, which sends the other
// forms of the command line (help, commands) where they go.
#include "Cli.h"
#include "Output.h"
#include "Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sys/stat.h>

namespace cli {

namespace {
bool IsGlobalOption(const std::string &t) { return GlobalOptions().count(t) != 0; }

// A number or a record rather than a verb's name.
bool LooksLikeArgument(const std::string &t) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // A sign or a point counts only with a digit after it: "-5", "+3", ".5" and also "3x3" pass,
    // "-o" and "-" do not.
    return !t.empty() && (digit(t[0]) || (t.size() > 1 && (t[0] == '-' || t[0] == '+' || t[0] == '.') && digit(t[1])));
}
// Declared ahead because TakeGlobalOption, outside this unnamed namespace, calls it before its
// definition.
void TakeGlobal(Context &ctx, const std::vector<std::string> &tok, size_t &i);

// Writes takesValue only on a match, so the caller must set it to false first.
bool VerbTakesOption(const Verb &v, const std::string &t, bool &takesValue) {
    for (auto &o : v.options)
        if (o.first == t) {
            takesValue = o.second;
            return true;
        }
    return false;
}

}  // namespace

// On true, i rests on the last token used, the option or its value, so the caller's own ++i moves
// past it. tok[i] must exist.
bool TakeGlobalOption(Context &ctx, const std::vector<std::string> &tok, size_t &i) {
    if (!IsGlobalOption(tok[i])) return false;
    TakeGlobal(ctx, tok, i);
    return true;
}

namespace {
void TakeGlobal(Context &ctx, const std::vector<std::string> &tok, size_t &i) {
    const std::string &name = tok[i];
    // at() throws for a name not in the table; callers make sure of the name first.
    const GlobalOption &g = GlobalOptions().at(name);
    std::string value;
    if (g.takesValue) {
        if (i + 1 >= tok.size()) throw UsageError(name + " needs a value");
        value = tok[++i];
    }
    // Runs before ctx is changed. An option that takes no value is checked with an empty string.
    if (g.check) g.check(value);
    if (name == "-o") {
        ctx.outputPath = value;
    } else if (name == "--seed") {
        // strtoul sets errno only on failure, so an old ERANGE would refuse a good seed.
        errno = 0;
        char *end = nullptr;
        unsigned long v = std::strtoul(value.c_str(), &end, 10);
        // strtoul accepts "-1" and wraps it to a huge number, hence the test of the sign. *end
        // catches "12x", and ERANGE catches overflow where unsigned long has 32 bits and v cannot
        // exceed the limit.
        if (value.empty() || *end || errno == ERANGE || v > 0xFFFFFFFFul || value[0] == '-')
            throw UsageError("--seed needs a non-negative integer");
        ctx.seed = static_cast<unsigned>(v);
    } else if (name == "--json") {
        ctx.jsonOutput = true;
    } else if (name == "--threads") {
        char *end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        // No errno is needed here: on overflow strtol returns LONG_MAX or LONG_MIN, both outside
        // 0..1024.
        if (value.empty() || *end || n < 0 || n > 1024) throw UsageError("--threads needs a number 0..1024 (0: every core)");
        // With setsThreadCount off, the value is still checked and recorded below, but the thread
        // count is left alone.
        if (ctx.setsThreadCount) PictraSetThreadCount(static_cast<int>(n));
    }
    // Also records options registered elsewhere, which have no branch above. A repeated option
    // keeps its last value; one without a value is stored as an empty string, so test for the key.
    ctx.globals[name] = value;
}

// Every name the command line writes, checked before the input is read: the
// verbs' own outputs, then -o unless a verb takes its names.
void CheckOutputs(const std::vector<Step> &steps, Context &ctx, const std::string &input) {
    bool outputTaken = false;
    for (const Step &s : steps) {
        if (!s.verb->outputs) continue;
        ctx.options = s.options;
        const std::vector<std::string> names = s.verb->outputs(ctx, Args(s.verb->name, s.args));
        std::vector<OutputTarget> targets;
        for (const std::string &n : names) {
            if (s.verb->takesOutputOption) {
                CheckWritable(n);
                // -o alone may replace the input (it is read whole first); a verb
                // writing several files from it is far more likely a slip.
                if (IsSameFile(n, input)) throw Failure(Failed(s.verb->name, "'" + n + "' is the input file; give the outputs other names"));
            }
            OutputTarget t = ResolveOutput(n);
            for (const OutputTarget &o : targets)
                if (SameTarget(o, t)) throw Failure(Failed(s.verb->name, "'" + o.name + "' and '" + n + "' are the same file"));
            targets.push_back(t);
        }
        outputTaken = outputTaken || s.verb->takesOutputOption;
    }
    ctx.options.clear();
    if (!ctx.outputPath.empty() && !outputTaken) CheckWritable(ctx.outputPath, ctx);
}

}  // namespace

// The first token that is not a global option is the input; each verb after it takes its own
// options and arguments. Global options may stand between them anywhere. ctx keeps a pointer to
// out, which must outlive its use.
Pipeline ParsePipeline(const std::vector<std::string> &tok, Context &ctx, std::ostream &out) {
    ctx.out = &out;
    Pipeline p;
    std::vector<Step> &steps = p.steps;
    std::string &input = p.input;
    for (size_t i = 0; i < tok.size(); ++i) {
        const std::string &t = tok[i];
        if (IsGlobalOption(t)) {
            TakeGlobal(ctx, tok, i);
            continue;
        }
        if (input.empty()) {
            struct stat st;
            // A file that exists is taken as the input even when a verb has the same name.
            const bool missing = t != "-" && stat(t.c_str(), &st) != 0;
            if (missing && FindVerb(t))
                throw UsageError("no input file: '" + t + "' is a verb; the input comes first (pictra INPUT " + t + " ...)");
            // A mistyped command rather than a missing file.
            if (missing && t.find_first_of("./") == std::string::npos && !Suggestion(t).empty())
                throw UsageError("no file or command '" + t + "'" + Suggestion(t));
            // A missing name that resembles no verb or command, or that holds a dot or a slash, is
            // accepted here and left for LoadImage to deal with.
            input = t;
            continue;
        }
        const Verb *v = FindVerb(t);
        // After a verb the inner loop handles this option, so it gets here only before the first
        // verb or when a global option has ended that loop.
        if (!v && t == kEachChannel)
            throw UsageError(std::string(kEachChannel) + " goes after the verb it applies to (pictra INPUT filters 18 1 " +
                             kEachChannel + ")");
        if (!v) {
            // Numbers after a verb that has all it takes are one too many for it.
            if (!steps.empty() && LooksLikeArgument(t)) {
                const Verb &last = *steps.back().verb;
                size_t got = steps.back().args.size();
                // Counts the rest of the run for the message: a verb taking at most 2, given 1 2 3
                // 4, stops here at 3 with got at 2, and the loop makes it 4.
                for (size_t j = i; j < tok.size() && !FindVerb(tok[j]) && !IsGlobalOption(tok[j]); ++j) ++got;
                throw UsageError(ArgumentCountWords(last) + ", got " + std::to_string(got) +
                                 (last.synopsis.empty() ? "" : " (" + last.synopsis + ")"));
            }
            throw UsageError("unknown verb '" + t + "'" + Suggestion(t) + " (pictra --help lists them)");
        }
        Step s{v, {}, {}};
        // Looks one token ahead and moves i only when that token belongs to this verb, so whatever
        // ends the loop is read again by the outer one.
        while (i + 1 < tok.size()) {
            const std::string &n = tok[i + 1];
            bool takesValue = false;
            // The verb's own options come first, so they win over a global option of the same
            // name. The value is taken as it stands, even if it is a verb's name.
            if (VerbTakesOption(*v, n, takesValue)) {
                ++i;
                std::string value;
                if (takesValue) {
                    if (i + 1 >= tok.size()) throw UsageError(v->name + ": " + n + " needs a value");
                    value = tok[++i];
                }
                s.options[n] = value;
                continue;
            }
            if (n == "--help") {
                PrintVerbHelp(out, *v);
                // Ends the parse at once: the current step is not stored and no output is checked,
                // so a pipeline with helpShown set must not be run.
                p.helpShown = true;
                return p;
            }
            // RegisterVerb adds this option to the verbs that support it, and the test above takes
            // it for them; here the verb does not.
            if (n == kEachChannel) throw UsageError(EachChannelRefusal(*v));
            if (IsGlobalOption(n)) break;
            if (static_cast<int>(s.args.size()) >= v->maxArgs) break;
            // Up to minArgs a verb's name is read as an argument, after that as the next step.
            // With a minimum of 1 and a maximum of 3, the first token may be a verb's name, the
            // second starts a new step.
            if (FindVerb(n) && static_cast<int>(s.args.size()) >= v->minArgs) break;
            s.args.push_back(n);
            ++i;
        }
        if (static_cast<int>(s.args.size()) < v->minArgs)
            throw UsageError(v->name + ": needs " + (v->minArgs == v->maxArgs ? "" : "at least ") + std::to_string(v->minArgs) +
                             " argument" + (v->minArgs == 1 ? "" : "s") + (v->synopsis.empty() ? "" : " (" + v->synopsis + ")"));
        // The accepted counts can have gaps that the two bounds miss, such as 2 or 4 but not 3.
        const std::vector<int> counts = ArgumentCounts(*v);
        if (std::find(counts.begin(), counts.end(), static_cast<int>(s.args.size())) == counts.end())
            throw UsageError(ArgumentCountWords(*v) + ", got " + std::to_string(s.args.size()) +
                             (v->synopsis.empty() ? "" : " (" + v->synopsis + ")"));
        steps.push_back(std::move(s));
    }
    if (input.empty()) throw UsageError("no input file (pictra --help)");
    // Must wait for the whole line, since -o may follow the last verb.
    CheckOutputs(p.steps, ctx, p.input);
    return p;
}

int RunStep(const Step &s, Context &ctx, CPictra &img) {
    ctx.options = s.options;
    // Where the verb's accessors found a bad value before: after the input
    // is read, so that batch and the Dask runner report it as they did.
    CheckArguments(*s.verb, s.args, s.options);
    Args a(s.verb->name, s.args);
    PictraClearOutOfMemory();
    return s.options.count(kEachChannel) ? RunEachChannel(*s.verb, ctx, img, a) : s.verb->run(ctx, img, a);
}

void RunParsedPipeline(const Pipeline &p, Context &ctx, std::ostream &err) {
    bool faster = false;
    if (ChooseStreaming(p, ctx, &faster)) {
        if (!faster) return RunStreamed(p, ctx, err);
        // A refusal is told by the whole picture, which fits: its words
        // (what the picture is, what to run first) look at all of it.
        try {
            return RunStreamed(p, ctx, err);
        } catch (const Failure &) {
        }
    }
    CPictra img;
    ctx.inputPath = p.input;
    LoadImage(img, p.input, ctx);
    if (ctx.pages > 1 && !ctx.globals.count("--page"))
        err << ProgramName() << ": note: " << (p.input == "-" ? std::string("standard input") : "'" + p.input + "'") << " holds "
            << ctx.pages << " pages; page 1 was read (--page N reads another)\n";
    // An input alone is read (a refusal says why) and then does nothing: say
    // so rather than succeed in silence.
    if (p.steps.empty() && ctx.outputPath.empty())
        throw UsageError("nothing to do with '" + p.input + "': add verbs, -o OUTPUT to write it (pictra " + p.input +
                         " -o copy.png), or ask 'pictra info " + p.input + "'");
    for (const Step &s : p.steps)
        if (const int code = RunStep(s, ctx, img)) throw Failure(StepRefusal(s, img, code, ctx));
    if (!ctx.outputPath.empty() && !ctx.wroteOutputs) SaveImage(img, ctx.outputPath, ctx);
}

Outcome StepRefusal(const Step &s, CPictra &img, int code, const Context &ctx) {
    // A refusal for want of memory shares its code with another cause: name the real one.
    if (PictraOutOfMemory()) {
        Outcome o = Failed(s.verb->name, "out of memory");
        o.code = code;
        o.member = s.verb->codes.member;
        return o;
    }
    return Refused(s.verb->name, CodeWords(s.verb->codes, code), code, s.verb->codes.member, NextStep(img, *s.verb, s.args, code, ctx));
}

Outcome Attempt(const std::function<void()> &body) {
    try {
        body();
        return Outcome();
    } catch (const UsageError &e) {
        return Usage(e.what());
    } catch (const Failure &e) {
        return e.outcome;
    } catch (const CFileException &e) {
        return Failed("", e.what());
    } catch (const std::bad_alloc &) {
        return Failed("", "out of memory");
    } catch (const std::exception &e) {
        // Unwinding removes the temporaries that terminate() would leave.
        return Failed("", e.what());
    }
}

Outcome RunPipeline(const std::vector<std::string> &tok, Context &ctx, std::ostream &out, std::ostream &err) {
    return Attempt([&] {
        const Pipeline p = ParsePipeline(tok, ctx, out);
        if (!p.helpShown) RunParsedPipeline(p, ctx, err);
    });
}

namespace {
// The command line but for the writing of what became of it.
int Dispatch(std::vector<std::string> &tok) {
    if (tok.empty() || tok[0] == "--help" || tok[0] == "-h") {
        PrintUsage(tok.empty() ? std::cerr : std::cout);
        return tok.empty() ? 1 : 0;
    }
    if (tok[0] == "--man") {
        PrintMan(std::cout);
        return 0;
    }
    if (tok[0] == "--complete") {  // for shell completion: the words after "pictra"
        for (const std::string &w : Completions(std::vector<std::string>(tok.begin() + 1, tok.end()))) std::cout << w << "\n";
        return 0;
    }
    if (tok[0] == "--list-verbs") {  // for shell completion
        for (auto &c : Commands()) std::cout << c.first << "\n";
        for (auto &v : Verbs()) std::cout << v.first << "\n";
        return 0;
    }
    if (tok[0] == "--version") {
        std::cout << "pictra " << PICTRA_VERSION_STRING << "\n";
        return 0;
    }
    if (tok[0] == "help") {
        if (tok.size() < 2) {
            PrintUsage(std::cout);
            return 0;
        }
        if (!FindVerb(tok[1]) && !Commands().count(tok[1])) {
            // Not a name: what it does, searched in the help and the filter catalogue.
            if (tok.size() == 2 && PrintSearch(std::cout, tok[1])) return 0;
            throw UsageError("unknown verb '" + tok[1] + "'" + Suggestion(tok[1]) +
                             ", and no verb's help nor filter's name says it (pictra --help lists them)");
        }
        tok = {tok[1], "--help"};
    }
    if (tok.size() == 2 && tok[1] == "--list") {
        const Verb *v = FindVerb(tok[0]);
        if (!v || !v->list) throw UsageError("--list: only a verb with a catalogue lists one (pictra filters --list)");
        v->list(std::cout);
        return 0;
    }
    if (tok.size() >= 2 && tok[1] == "--help") {
        if (const Verb *v = FindVerb(tok[0])) {
            PrintVerbHelp(std::cout, *v);
            return 0;
        }
        auto c = Commands().find(tok[0]);
        if (c != Commands().end()) {
            std::cout << "pictra " << c->first << " " << c->second.synopsis << "\n  " << c->second.help << "\n";
            return 0;
        }
        // "INPUT --help" asks about the command as a whole.
        struct stat st;
        if (stat(tok[0].c_str(), &st) == 0 || tok[0] == "-") {
            PrintUsage(std::cout);
            return 0;
        }
        throw UsageError("unknown verb '" + tok[0] + "'" + Suggestion(tok[0]) + " (pictra --help lists them)");
    }
    // Before a command (pictra --threads 4 batch ...), as before a verb.
    if (tok.size() > 2 && tok[0] == "--threads" && Commands().count(tok[2])) {
        Context global;
        size_t i = 0;
        TakeGlobal(global, tok, i);
        tok.erase(tok.begin(), tok.begin() + 2);
    }
    auto c = Commands().find(tok[0]);
    if (c != Commands().end()) return c->second.run(std::vector<std::string>(tok.begin() + 1, tok.end()));
    Context ctx;
    const Pipeline p = ParsePipeline(tok, ctx, std::cout);
    if (!p.helpShown) RunParsedPipeline(p, ctx, std::cerr);
    return 0;
}

int Run(std::vector<std::string> tok) {
    int status = 0;
    const Outcome o = Attempt([&] { status = Dispatch(tok); });
    if (o.Done()) return status;
    std::cerr << o.Message() << "\n";
    return o.ExitStatus();
}
}  // namespace

int Main(int argc, char **argv) {
    PrepareOutputs();
    PictraSetThreadCount(0);  // every core unless --threads says otherwise
    // Run finishes before FinishOutputs is entered, so lost output can still turn its status into
    // 2.
    return FinishOutputs(Run(std::vector<std::string>(argv + 1, argv + argc)));
}

}  // namespace cli
