// pictra batch: one pipeline of verbs over many files, in parallel. Each file
// is its own image object on its own thread; the library itself has none.
#include "Cli.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace cli {

namespace {

struct BatchOptions {
    unsigned jobs = 0;  // 0: all cores
    std::string outDir;
    std::string suffix;
    bool suffixGiven = false;
    bool inPlace = false;
    bool quiet = false;
    std::vector<std::string> pipeline;  // verbs and global options for each file
    std::vector<std::string> files;
};

std::string BaseName(const std::string &p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

std::string DirName(const std::string &p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? "." : (s == 0 ? "/" : p.substr(0, s));
}

std::string RealPath(const std::string &p) {
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf)) return buf;
    // A file not yet there: resolve its folder.
    if (realpath(DirName(p).c_str(), buf)) return std::string(buf) + "/" + BaseName(p);
    return p;
}

// Where a file's result goes; empty with a reason when it must not be written.
std::string OutputFor(const BatchOptions &o, const std::string &in, std::string &why) {
    if (o.inPlace) return in;
    std::string base = BaseName(in);
    std::string ext = LowerExtension(base);
    std::string stem = ext.empty() ? base : base.substr(0, base.size() - ext.size() - 1);
    // Formats the command cannot write (PGM) become BMP files.
    if (ext != "bmp" && ext != "raw" && ext != "dib") ext = "bmp";
    std::string suffix = o.suffixGiven ? o.suffix : (o.outDir.empty() ? "-out" : "");
    std::string dir = o.outDir.empty() ? DirName(in) : o.outDir;
    std::string out = dir + "/" + stem + suffix + "." + ext;
    if (RealPath(out) == RealPath(in)) {
        why = "the result would overwrite the input (use --in-place to allow it)";
        return "";
    }
    return out;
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
            o.outDir = value(a);
        } else if (a == "--suffix") {
            o.suffix = value(a);
            o.suffixGiven = true;
            if (o.suffix.find('/') != std::string::npos) throw UsageError("batch: --suffix must not hold '/'");
        } else if (a == "--in-place") {
            o.inPlace = true;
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
        if (args[i] == "-o") throw UsageError("batch: -o is not used here; outputs follow --out, --suffix or --in-place");
        o.pipeline.push_back(args[i]);
    }
    if (sawSeparator)
        for (; i < args.size(); ++i) o.files.push_back(args[i]);
    if (o.files.empty()) {
        // One file name a line from standard input.
        std::string line;
        while (std::getline(std::cin, line))
            if (!line.empty()) o.files.push_back(line);
    }
    if (o.inPlace && (!o.outDir.empty() || o.suffixGiven)) throw UsageError("batch: --in-place goes without --out and --suffix");
    return o;
}

enum class Outcome { done, refused, failed };

struct Shared {
    std::mutex lock;  // guards standard error and the counters' printing
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0}, refused{0}, failed{0};
    std::atomic<bool> usage{false};
    std::string usageMessage;
};

void Work(const BatchOptions &o, Shared &s, bool tty) {
    for (;;) {
        size_t k = s.next++;
        if (k >= o.files.size() || s.usage) return;
        const std::string &in = o.files[k];
        std::string why;
        std::string out = OutputFor(o, in, why);
        Outcome result = Outcome::done;
        std::ostringstream text, err;
        if (out.empty()) {
            result = Outcome::refused;
            err << ProgramName() << ": batch: " << in << ": " << why << "\n";
        } else {
            std::vector<std::string> tokens = {in};
            tokens.insert(tokens.end(), o.pipeline.begin(), o.pipeline.end());
            tokens.push_back("-o");
            tokens.push_back(out);
            try {
                Context ctx;
                if (RunPipeline(tokens, ctx, text, err) != 0) result = Outcome::refused;
            } catch (const UsageError &e) {
                std::lock_guard<std::mutex> g(s.lock);
                if (!s.usage) s.usageMessage = e.what();
                s.usage = true;
                return;
            } catch (const Failure &e) {
                // A load refusal names its code; anything else is a failure of the run.
                std::string m = e.what();
                result = m.find("(code ") != std::string::npos ? Outcome::refused : Outcome::failed;
                err << m << "\n";
            } catch (const std::bad_alloc &) {
                result = Outcome::failed;
                err << ProgramName() << ": batch: " << in << ": out of memory\n";
            } catch (const std::exception &e) {
                result = Outcome::failed;
                err << ProgramName() << ": batch: " << in << ": " << e.what() << "\n";
            }
        }
        (result == Outcome::done ? s.done : result == Outcome::refused ? s.refused : s.failed)++;
        std::lock_guard<std::mutex> g(s.lock);
        if (tty) std::cerr << "\r\033[K";
        std::string e = err.str();
        if (!e.empty()) {
            // Name the file in messages that do not already.
            if (e.find(in) == std::string::npos) std::cerr << in << ": ";
            std::cerr << e;
        }
        if (!text.str().empty()) std::cout << in << ":\n" << text.str();
        if (!tty && !o.quiet) {
            size_t finished = s.done + s.refused + s.failed;
            std::cerr << "[" << finished << "/" << o.files.size() << "] "
                      << (result == Outcome::done ? "done    " : result == Outcome::refused ? "refused " : "failed  ") << in
                      << (result == Outcome::done ? " -> " + out : "") << "\n";
        }
    }
}

void DrawBar(const BatchOptions &o, Shared &s, double seconds) {
    size_t finished = s.done + s.refused + s.failed, total = o.files.size();
    const int width = 30;
    int filled = total ? static_cast<int>(width * finished / total) : width;
    std::string bar(static_cast<size_t>(filled), '#');
    bar += std::string(static_cast<size_t>(width - filled), '.');
    char eta[32] = "";
    if (finished && finished < total) std::snprintf(eta, sizeof eta, " eta %.0fs", seconds / finished * (total - finished));
    std::cerr << "\r\033[K[" << bar << "] " << finished << "/" << total << " (" << s.refused << " refused, " << s.failed << " failed)" << eta
              << std::flush;
}

}  // namespace

int RunBatch(const std::vector<std::string> &args) {
    BatchOptions o = Parse(args);
    if (o.pipeline.empty()) throw UsageError("batch: needs verbs to apply (pictra batch --help)");
    if (o.files.empty()) throw UsageError("batch: no files given (after -- or on standard input)");
    if (!FindVerb(o.pipeline[0]) && o.pipeline[0].rfind("--", 0) != 0)
        throw UsageError("batch: unknown verb '" + o.pipeline[0] + "' (pictra --help lists them)");
    unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<size_t>(jobs, o.files.size()));
    const bool tty = isatty(2) && !o.quiet;

    Shared s;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < jobs; ++j) threads.emplace_back(Work, std::cref(o), std::ref(s), tty);
    if (tty) {
        while (s.done + s.refused + s.failed < o.files.size() && !s.usage) {
            {
                std::lock_guard<std::mutex> g(s.lock);
                DrawBar(o, s, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    for (std::thread &t : threads) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (tty) std::cerr << "\r\033[K";
    if (s.usage) throw UsageError(s.usageMessage);
    char summary[200];
    std::snprintf(summary, sizeof summary, "%s: batch: %zu files: %zu done, %zu refused, %zu failed in %.2f s (%u jobs)\n", ProgramName(),
                  o.files.size(), s.done.load(), s.refused.load(), s.failed.load(), seconds, jobs);
    std::cerr << summary;
    return (s.refused || s.failed) ? 2 : 0;
}

namespace {
struct Registration {
    Registration() {
        RegisterCommand(Command{"batch", "[--jobs N] [--out DIR] [--suffix S] [--in-place] [--quiet] VERB ARGS... -- FILES...",
                                "applies one pipeline of verbs to many files in parallel (files one a line on standard input when "
                                "none follow --). Results go to DIR, or beside each input with the suffix (default -out) before "
                                "its extension; an input is never overwritten unless --in-place is given, and then atomically. "
                                "Shows progress on standard error and ends with a summary; exit status 0 only when every file "
                                "succeeded.",
                                RunBatch});
    }
};
const Registration registration;
}  // namespace

}  // namespace cli
