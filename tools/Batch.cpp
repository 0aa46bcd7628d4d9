// pictra batch: one pipeline of verbs over many files, in parallel. Each file
// is its own image object on its own thread; the library itself has none.
//
// Every output is planned before any work starts, so that a run either
// clashes as a whole (nothing touched) or writes each result to a name of
// its own that is no input of the run.
#include "Batch.h"
#include "Cli.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#if defined(_WIN32)
#include "PosixOnWindows.h"
#endif

namespace cli {

namespace {

struct BatchOptions : BatchNaming {
    unsigned jobs = 0;  // 0: all cores
    bool quiet = false;
    std::vector<std::string> pipeline;  // verbs and global options for each file
    std::vector<std::string> files;
};

const char *const kNoOutputOption = "-o is not used here; outputs follow --out, --suffix or --in-place";

// What is wrong with the start of a pipeline in words, "" when nothing.
std::string PipelineHeadProblem(const std::vector<std::string> &pipeline) {
    if (pipeline.empty()) return "needs verbs to apply (pictra batch --help)";
    if (!FindVerb(pipeline[0]) && pipeline[0].rfind("--", 0) != 0)
        return "unknown verb '" + pipeline[0] + "'" + Suggestion(pipeline[0]) + " (pictra --help lists them)";
    return "";
}

std::string BaseName(const std::string &p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

std::string DirName(const std::string &p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? "." : (s == 0 ? "/" : p.substr(0, s));
}

// "a//b/" -> "a/b"; "/" stays.
std::string StripSlashes(std::string p) {
    std::string o;
    for (char c : p)
        if (c != '/' || o.empty() || o.back() != '/') o += c;
    while (o.size() > 1 && o.back() == '/') o.pop_back();
    return o;
}

// An absolute path with the folders that exist resolved (symbolic links,
// "." and ".."), and the rest taken by name, so that outputs not yet made
// compare equal exactly when they would be one file.
std::string NormalPath(const std::string &p) {
    std::string abs = p;
    if (abs.empty() || abs[0] != '/') {
        char cwd[PATH_MAX];
        abs = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + p;
    }
    std::vector<std::string> parts;
    std::stringstream ss(abs);
    std::string piece;
    while (std::getline(ss, piece, '/')) parts.push_back(piece);
    // The longest leading run of folders that exists is resolved by the system.
    std::string resolved = "/";
    size_t k = 0;
    for (size_t n = parts.size() > 0 ? parts.size() - 1 : 0; n > 0; --n) {
        std::string head;
        for (size_t i = 0; i < n; ++i) head += parts[i] + "/";
        char buf[PATH_MAX];
        if (realpath(head.empty() ? "/" : head.c_str(), buf)) {
            resolved = buf;
            k = n;
            break;
        }
    }
    std::vector<std::string> out;
    std::stringstream rs(resolved);
    while (std::getline(rs, piece, '/'))
        if (!piece.empty()) out.push_back(piece);
    for (size_t i = k; i < parts.size(); ++i) {
        if (parts[i].empty() || parts[i] == ".") continue;
        if (parts[i] == "..") {
            if (!out.empty()) out.pop_back();
        } else {
            out.push_back(parts[i]);
        }
    }
    std::string o;
    for (const std::string &s : out) o += "/" + s;
    return o.empty() ? "/" : o;
}

struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator<(const FileId &o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

bool IdOf(const std::string &path, FileId &id) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    id = FileId{st.st_dev, st.st_ino};
    return true;
}

// Anything under the name, a dangling link too.
bool Present(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The name of a file's result before any clash is settled: the folder of
// --out or the input's own, the stem, the suffix and "-N" when n > 0.
std::string OutputName(const BatchNaming &o, const std::string &in, int n) {
    if (o.inPlace) return in;
    std::string base = BaseName(in);
    std::string ext = LowerExtension(base);
    std::string stem = ext.empty() ? base : base.substr(0, base.size() - ext.size() - 1);
    // A result keeps its input's format, except where the command cannot
    // write it, and PGM and PBM, which hold no colour: those become BMP files.
    if (!o.format.empty()) ext = o.format;
    else if (ext == "pgm" || ext == "pbm" || !CanWrite(ext)) ext = "bmp";
    std::string suffix = o.suffixGiven ? o.suffix : (o.outDir.empty() ? "-out" : "");
    std::string dir = o.outDir.empty() ? DirName(in) : o.outDir;
    if (n > 0) suffix += "-" + std::to_string(n);
    return (dir == "/" ? "" : dir) + "/" + stem + suffix + "." + ext;
}

}  // namespace

std::vector<std::string> PlanBatch(const BatchNaming &o, const std::vector<std::string> &files, std::vector<PlanEntry> &plan) {
    std::vector<std::string> clashes;
    std::map<FileId, size_t> inputs;  // each input file, by the first position naming it
    for (size_t k = 0; k < files.size(); ++k) {
        FileId id;
        if (!IdOf(files[k], id)) continue;  // a missing input fails on its own line
        auto at = inputs.emplace(id, k);
        if (!at.second)
            clashes.push_back("'" + files[k] + "' is the same file as '" + files[at.first->second] +
                              "': each file may be given once");
    }
    std::map<std::string, size_t> planned;  // normalised output -> position
    for (size_t k = 0; k < files.size(); ++k) {
        PlanEntry e{files[k], OutputName(o, files[k], 0)};
        for (int n = 0; !o.inPlace;) {
            std::string why;
            FileId id;
            auto input = IdOf(e.output, id) ? inputs.find(id) : inputs.end();
            auto earlier = planned.find(NormalPath(e.output));
            if (input != inputs.end())
                why = "its result '" + e.output + "' would overwrite the input '" + files[input->second] + "'";
            else if (earlier != planned.end())
                why = "its result '" + e.output + "' is also the result of '" + files[earlier->second] + "'";
            else if (o.unique && Present(e.output))
                why = "exists";  // --unique replaces no file it did not plan, the first name's neither
            if (why.empty()) break;
            if (!o.unique) {
                clashes.push_back("'" + e.input + "': " + why);
                break;
            }
            // A new name must not exist yet, so that it replaces nothing.
            do e.output = OutputName(o, e.input, ++n);
            while (Present(e.output) || planned.count(NormalPath(e.output)));
        }
        planned.emplace(NormalPath(e.output), k);
        plan.push_back(std::move(e));
    }
    return clashes;
}

namespace {

// mkdir -p; false with errno set when a folder cannot be made.
bool MakeFolders(const std::string &dir) {
    std::string path;
    std::stringstream ss(dir);
    std::string piece;
    if (!dir.empty() && dir[0] == '/') path = "/";
    while (std::getline(ss, piece, '/')) {
        if (piece.empty()) continue;
        path += (path.empty() || path.back() == '/' ? "" : "/") + piece;
        if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// --format FMT: the results take that format's extension.
void TakeFormat(BatchOptions &o, std::string f) {
    for (char &c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!f.empty() && f[0] == '.') f.erase(0, 1);
    if (!CanWrite(f)) throw UsageError("batch: --format " + f + ": the command writes no format of that name");
    o.format = f;
}

BatchOptions Parse(const std::vector<std::string> &args) {
    BatchOptions o;
    size_t i = 0;
    auto value = [&](const std::string &name) -> std::string {
        if (i + 1 >= args.size()) throw UsageError("batch: " + name + " needs a value");
        return args[++i];
    };
    for (; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--jobs" || a == "-j") {
            std::string v = value(a);
            char *end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 1 || n > 1024) throw UsageError("batch: --jobs needs a number 1..1024");
            o.jobs = static_cast<unsigned>(n);
        } else if (a == "--out") {
            o.outDir = StripSlashes(value(a));
            if (o.outDir.empty()) throw UsageError("batch: --out needs a folder name");
        } else if (a == "--suffix") {
            o.suffix = value(a);
            o.suffixGiven = true;
            if (o.suffix.find('/') != std::string::npos) throw UsageError("batch: --suffix must not hold '/'");
        } else if (a == "--format") {
            TakeFormat(o, value(a));
        } else if (a == "--in-place") {
            o.inPlace = true;
        } else if (a == "--unique") {
            o.unique = true;
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else {
            break;
        }
    }
    bool sawSeparator = false;
    for (; i < args.size(); ++i) {
        if (args[i] == "--") {
            sawSeparator = true;
            ++i;
            break;
        }
        if (args[i] == "-o") throw UsageError(std::string("batch: ") + kNoOutputOption);
        // Among the verbs too, it names the results' format.
        if (args[i] == "--format" && i + 1 < args.size()) {
            TakeFormat(o, args[++i]);
            continue;
        }
        o.pipeline.push_back(args[i]);
    }
    if (sawSeparator)
        for (; i < args.size(); ++i) o.files.push_back(args[i]);
    if (o.files.empty()) {
        // One file name a line from standard input; no name is longer than
        // the system takes, so an endless line is refused early.
        std::string line;
        for (int c; (c = std::cin.get()) != std::char_traits<char>::eof();) {
            if (c != '\n') {
                line += static_cast<char>(c);
                if (line.size() > PATH_MAX)
                    throw UsageError("batch: a line of standard input is longer than any file name (" + std::to_string(PATH_MAX) +
                                     " bytes)");
                continue;
            }
            if (!line.empty()) o.files.push_back(line);
            line.clear();
        }
        if (!line.empty()) o.files.push_back(line);
    }
    if (o.inPlace && (!o.outDir.empty() || o.suffixGiven || o.unique || !o.format.empty()))
        throw UsageError("batch: --in-place goes without --out, --suffix, --format and --unique");
    return o;
}

struct Shared {
    std::mutex lock;  // guards standard error and every change of the counters
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0}, refused{0}, failed{0};
    std::atomic<bool> usage{false};
    std::string usageMessage;
};

void Work(const BatchOptions &o, const std::vector<PlanEntry> &plan, Shared &s, bool tty) {
    for (;;) {
        if (s.usage) return;
        size_t k = s.next++;
        if (k >= plan.size()) return;
        const std::string &in = plan[k].input;
        const std::string &out = plan[k].output;
        const FileResult r = RunBatchFile(o.pipeline, plan[k]);
        using Kind = Outcome::Kind;
        const Kind result = r.outcome.kind;
        if (result == Kind::usage) {
            // The same pipeline is wrong for every file: nothing more starts.
            std::lock_guard<std::mutex> g(s.lock);
            if (!s.usage) s.usageMessage = r.outcome.words;
            s.usage = true;
            s.next = plan.size();
            return;
        }
        // Counted and printed under one lock: each number once, in the order
        // the files finish.
        std::lock_guard<std::mutex> g(s.lock);
        (result == Kind::done ? s.done : result == Kind::refused ? s.refused : s.failed)++;
        const size_t finished = s.done + s.refused + s.failed;
        if (tty) std::cerr << "\r\033[K";
        std::cerr << r.messages;
        if (!r.text.empty()) std::cout << in << ":\n" << r.text;
        if (!tty && !o.quiet) {
            std::cerr << "[" << finished << "/" << plan.size() << "] "
                      << (result == Kind::done ? "done    " : result == Kind::refused ? "refused " : "failed  ") << in
                      << (result == Kind::done ? " -> " + out : "") << "\n";
        }
    }
}

void DrawBar(size_t total, Shared &s, double seconds) {
    size_t finished = s.done + s.refused + s.failed;
    const int width = 30;
    int filled = total ? static_cast<int>(width * finished / total) : width;
    std::string bar(static_cast<size_t>(filled), '#');
    bar += std::string(static_cast<size_t>(width - filled), '.');
    char eta[32] = "";
    if (finished && finished < total) std::snprintf(eta, sizeof eta, " eta %.0fs", seconds / finished * (total - finished));
    std::cerr << "\r\033[K[" << bar << "] " << finished << "/" << total << " (" << s.refused << " refused, " << s.failed << " failed)" << eta
              << std::flush;
}

// How many threads the run may start: PICTRA_BATCH_THREAD_LIMIT stands in
// for a process limit, so that the fallback can be tried by anyone.
unsigned ThreadLimit() {
    const char *v = std::getenv("PICTRA_BATCH_THREAD_LIMIT");
    if (!v || !*v) return UINT_MAX;
    char *end = nullptr;
    unsigned long n = std::strtoul(v, &end, 10);
    return *end ? UINT_MAX : static_cast<unsigned>(std::min<unsigned long>(n, UINT_MAX));
}

// Each line of a file's messages names the file and carries the command's
// name once: "pictra: batch: FILE: WORDS", where WORDS lose a "pictra: " of
// their own. Lines that quote the file already (the loader's) stay.
std::string NamingTheFile(const std::string &in, const std::string &messages) {
    const std::string program = std::string(ProgramName()) + ": ";
    std::string out;
    std::istringstream lines(messages);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("'" + in + "'") == std::string::npos) {
            if (line.rfind(program, 0) == 0) line.erase(0, program.size());
            line = program + "batch: " + in + ": " + line;
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace

void CheckBatchPipeline(const std::vector<std::string> &pipeline) {
    const std::string head = PipelineHeadProblem(pipeline);
    if (!head.empty()) throw UsageError(head);
    if (std::find(pipeline.begin(), pipeline.end(), "-o") != pipeline.end()) throw UsageError(kNoOutputOption);
    // The input is not read here: standard input stands for every file.
    std::vector<std::string> tokens = {"-"};
    tokens.insert(tokens.end(), pipeline.begin(), pipeline.end());
    Context ctx;
    ctx.setsThreadCount = false;  // a check changes nothing
    std::ostringstream help;
    if (ParsePipeline(tokens, ctx, help).helpShown) throw UsageError("a verb's --help does not go in a pipeline over files");
}

FileResult RunBatchFile(const std::vector<std::string> &pipeline, const PlanEntry &entry) {
    FileResult r;
    std::ostringstream text, err;
    r.outcome = Attempt([&] {
        try {
            CheckWritable(entry.output);
        } catch (const UsageError &e) {
            throw Failure(Refused("", e.what()));  // no writer of its format: this file's, not the pipeline's
        }
    });
    if (r.outcome.Done()) {
        std::vector<std::string> tokens = {entry.input};
        tokens.insert(tokens.end(), pipeline.begin(), pipeline.end());
        tokens.push_back("-o");
        tokens.push_back(entry.output);
        Context ctx;
        ctx.setsThreadCount = false;  // the run shared out the cores
        r.outcome = RunPipeline(tokens, ctx, text, err);
    }
    if (r.outcome.kind == Outcome::Kind::usage) return r;
    if (!r.outcome.Done()) err << r.outcome.Message() << "\n";
    r.messages = NamingTheFile(entry.input, err.str());
    r.text = text.str();
    return r;
}

int RunBatch(const std::vector<std::string> &args) {
    BatchOptions o = Parse(args);
    if (o.pipeline.empty()) throw UsageError("batch: " + PipelineHeadProblem(o.pipeline));
    if (o.files.empty()) throw UsageError("batch: no files given (after -- or on standard input)");
    const std::string head = PipelineHeadProblem(o.pipeline);
    if (!head.empty()) throw UsageError("batch: " + head);

    std::vector<PlanEntry> plan;
    const std::vector<std::string> clashes = PlanBatch(o, o.files, plan);
    if (!clashes.empty()) {
        std::cerr << ProgramName() << ": batch: nothing done: " << clashes.size() << " clash" << (clashes.size() == 1 ? "" : "es")
                  << " between the files of the run:\n";
        for (const std::string &c : clashes) std::cerr << "  " << c << "\n";
        std::cerr << ProgramName() << ": batch: "
                  << (o.inPlace ? "give each file once"
                                : "give each file once; --unique names clashing results NAME-1, NAME-2 ...; --out or "
                                  "--suffix choose other names; --in-place writes each result over its input")
                  << "\n";
        return 2;
    }
    if (!o.outDir.empty() && !MakeFolders(o.outDir)) {
        const int error = errno;
        throw Failure(Failed("batch", "cannot make the folder '" + o.outDir + "': " + std::strerror(error), error));
    }
    // A --threads among the pipeline's options counts once, here.
    for (size_t i = 0; i < o.pipeline.size(); ++i)
        if (o.pipeline[i] == "--threads") {
            Context given;
            TakeGlobalOption(given, o.pipeline, i);
        }
    unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<size_t>(jobs, plan.size()));
    // The jobs share the cores: each operation gets its part of them.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    PictraSetThreadCount(static_cast<int>(std::max(1u, std::min(unsigned(PictraGetThreadCount()), cores / std::max(1u, jobs)))));
    const bool tty = isatty(2) && !o.quiet;

    Shared s;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    const unsigned limit = ThreadLimit();
    for (unsigned j = 0; j < jobs; ++j) {
        try {
            if (j >= limit) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            threads.emplace_back(Work, std::cref(o), std::cref(plan), std::ref(s), tty);
        } catch (const std::system_error &e) {
            std::cerr << ProgramName() << ": batch: could start only " << threads.size() << " of " << jobs << " jobs (" << e.what()
                      << "); going on with " << std::max<size_t>(threads.size(), 1) << (threads.empty() ? ", the command's own" : "")
                      << "\n";
            break;
        }
    }
    const unsigned started = static_cast<unsigned>(std::max<size_t>(threads.size(), 1));
    if (threads.empty()) {
        Work(o, plan, s, false);  // no thread at all: this one does the work
    } else if (tty) {
        while (s.done + s.refused + s.failed < plan.size() && !s.usage) {
            {
                std::lock_guard<std::mutex> g(s.lock);
                DrawBar(plan.size(), s, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    for (std::thread &t : threads) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (tty) std::cerr << "\r\033[K";
    const size_t finished = s.done + s.refused + s.failed;
    if (s.usage) std::cerr << ProgramName() << ": batch: " << s.usageMessage << "\n";
    char summary[240];
    std::snprintf(summary, sizeof summary, "%s: batch: %zu files: %zu done, %zu refused, %zu failed", ProgramName(), plan.size(),
                  s.done.load(), s.refused.load(), s.failed.load());
    std::cerr << summary;
    if (finished < plan.size()) std::cerr << ", " << plan.size() - finished << " not started";
    std::snprintf(summary, sizeof summary, " in %.2f s (%u job%s)\n", seconds, started, started == 1 ? "" : "s");
    std::cerr << summary;
    if (s.usage) return 1;
    return (s.refused || s.failed) ? 2 : 0;
}

namespace {
struct Registration {
    Registration() {
        RegisterCommand(Command{
            "batch", "[--jobs N] [--out DIR] [--suffix S] [--format FMT] [--unique] [--in-place] [--quiet] VERB ARGS... -- FILES...",
            "applies one pipeline of verbs to many files in parallel (files one a line on standard input when none follow "
            "--). Results go to DIR (made when missing), or beside each input with the suffix (default -out) before its "
            "extension (format too, unless --format FMT gives every result that format and its extension, the stem kept; PGM "
            "and PBM inputs, which hold no colour, give BMP results). Every result is planned first: when a result would be an input of the "
            "run (the same file, also through a link) or the result of another input, or a file is given twice, nothing is "
            "done and the clashes are listed (exit status 2); --unique instead names the later results NAME-1, NAME-2 ... "
            "and replaces no file: names that exist are skipped, the first one too. An input is overwritten only with --in-place, and then atomically. Each file "
            "gets a line on standard error (progress bar on a terminal) whatever happens to the others, and a summary ends "
            "the run; exit status 0 only when every file succeeded, 2 when any was refused or failed, 1 for a usage error "
            "(the pipeline is wrong for every file: nothing more starts).",
            RunBatch});
    }
};
const Registration registration;
}  // namespace

}  // namespace cli
