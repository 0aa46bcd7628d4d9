#include "Cli.h"
#include "Output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {
std::map<std::string, Verb> &VerbTable() {
    static std::map<std::string, Verb> t;
    return t;
}
std::vector<Format> &FormatTable() {
    static std::vector<Format> t;
    return t;
}
std::map<std::string, Command> &CommandTable() {
    static std::map<std::string, Command> t;
    return t;
}
struct GlobalOption {
    bool takesValue;
    std::string help;
};
std::map<std::string, GlobalOption> &GlobalTable() {
    static std::map<std::string, GlobalOption> t = {
        {"-o", {true, "write the resulting image to FILE (by extension; '-' for standard output)"}},
        {"--seed", {true, "fix the seed of the random numbers (noise, random rays) for repeatable results"}},
        {"--json", {false, "print results as JSON where a verb supports it"}},
    };
    return t;
}
}  // namespace

void RegisterVerb(Verb v) { VerbTable()[v.name] = std::move(v); }
void RegisterFormat(Format f) { FormatTable().push_back(std::move(f)); }
void RegisterCommand(Command c) { CommandTable()[c.name] = std::move(c); }
void RegisterGlobalOption(const std::string &name, bool takesValue, const std::string &help) {
    GlobalTable()[name] = GlobalOption{takesValue, help};
}
const Verb *FindVerb(const std::string &name) {
    auto it = VerbTable().find(name);
    return it == VerbTable().end() ? nullptr : &it->second;
}
const std::map<std::string, Verb> &Verbs() { return VerbTable(); }
const std::map<std::string, Command> &Commands() { return CommandTable(); }
const char *ProgramName() { return "pictra"; }

// ---- arguments -----------------------------------------------------------------
void Args::Bad(size_t i, const char *what) const {
    std::string v = i < m_values.size() ? m_values[i] : std::string("(missing)");
    throw UsageError(m_verb + ": argument " + std::to_string(i + 1) + " '" + v + "' is not " + what);
}

const std::string &Args::Str(size_t i) const {
    if (i >= m_values.size()) Bad(i, "given");
    return m_values[i];
}

long long Args::Long(size_t i) const {
    const std::string &s = Str(i);
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (s.empty() || *end || errno == ERANGE) Bad(i, "an integer");
    return v;
}

int Args::Int(size_t i) const {
    long long v = Long(i);
    if (v < INT32_MIN || v > INT32_MAX) Bad(i, "an integer in range");
    return static_cast<int>(v);
}

double Args::Double(size_t i) const {
    const std::string &s = Str(i);
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end || errno == ERANGE || !std::isfinite(v)) Bad(i, "a number");
    return v;
}

unsigned char Args::Byte(size_t i) const {
    long long v = Long(i);
    if (v < 0 || v > 255) Bad(i, "a value 0..255");
    return static_cast<unsigned char>(v);
}

std::vector<int> Args::IntList(size_t i) const {
    const std::string &s = Str(i);
    std::vector<int> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) {
        errno = 0;
        char *end = nullptr;
        long long v = std::strtoll(item.c_str(), &end, 10);
        if (item.empty() || *end || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) Bad(i, "a comma list of integers");
        out.push_back(static_cast<int>(v));
    }
    if (out.empty() || (!s.empty() && s.back() == ',')) Bad(i, "a comma list of integers");
    return out;
}

std::vector<int> Args::Ints(size_t i, size_t n) const {
    std::vector<int> v = IntList(i);
    if (v.size() != n) {
        std::string what = "a comma list of " + std::to_string(n) + " integers";
        Bad(i, what.c_str());
    }
    return v;
}

// ---- files ------------------------------------------------------------------------
std::string LowerExtension(const std::string &path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

std::string RefusalMessage(const std::string &verb, const std::string &what, int code) {
    return std::string(ProgramName()) + ": " + verb + ": " + what + " (code " + std::to_string(code) + ")";
}

namespace {
std::string CodeWords(const std::vector<std::string> &codes, int code) {
    if (code >= 1 && static_cast<size_t>(code) <= codes.size() && !codes[code - 1].empty()) return codes[code - 1];
    return "refused";
}

const Format *FormatByExtension(const std::string &ext) {
    for (const Format &f : FormatTable())
        for (const std::string &e : f.extensions)
            if (e == ext) return &f;
    return nullptr;
}

std::vector<unsigned char> ReadAll(std::istream &in) {
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ReadHead(const std::string &path, std::vector<unsigned char> &head) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    head.resize(16);
    f.read(reinterpret_cast<char *>(head.data()), 16);
    head.resize(static_cast<size_t>(f.gcount()));
    return true;
}
}  // namespace

void LoadImage(CPictra &img, const std::string &path, Context &ctx) {
    const Format *fmt = nullptr;
    if (path == "-") {
        std::vector<unsigned char> bytes = ReadAll(std::cin);
        for (const Format &f : FormatTable())
            if (f.sniff && f.loadBuffer && f.sniff(bytes)) {
                fmt = &f;
                break;
            }
        if (!fmt) {
            for (const Format &f : FormatTable())
                if (!f.sniff && f.loadBuffer) fmt = &f;  // a format known only by extension (RAW) takes the rest
        }
        if (!fmt) throw Failure(RefusalMessage("load", "standard input is not an image this command reads", 2));
        int code = fmt->loadBuffer(img, bytes, ctx);
        if (code) throw Failure(RefusalMessage("load", "standard input: " + CodeWords(fmt->loadCodes, code), code));
        ctx.formatLoaded = fmt->name;
        return;
    }
    fmt = FormatByExtension(LowerExtension(path));
    if (!fmt) {
        std::vector<unsigned char> head;
        if (!ReadHead(path, head)) throw Failure(std::string(ProgramName()) + ": load: cannot open '" + path + "': " + std::strerror(errno));
        for (const Format &f : FormatTable())
            if (f.sniff && f.sniff(head)) {
                fmt = &f;
                break;
            }
    }
    if (!fmt || !fmt->loadFile)
        throw Failure(RefusalMessage("load", "'" + path + "' is not in a format this command reads", 2));
    int code = fmt->loadFile(img, path, ctx);
    if (code) throw Failure(RefusalMessage("load", "'" + path + "': " + CodeWords(fmt->loadCodes, code), code));
    ctx.formatLoaded = fmt->name;
}

void WriteAtomically(const std::string &path, const std::function<bool(const std::string &tmp)> &body) {
    OutputSet set;
    if (set.Add(path, body)) set.Commit();
}

std::function<std::vector<std::string>(const Context &, const Args &)> ArgumentOutput(size_t i) {
    return [i](const Context &, const Args &a) { return std::vector<std::string>{a.Str(i)}; };
}

std::function<std::vector<std::string>(const Context &, const Args &)> OptionOutput(const std::string &option) {
    return [option](const Context &ctx, const Args &) {
        return ctx.HasOption(option) ? std::vector<std::string>{ctx.Option(option)} : std::vector<std::string>{};
    };
}

namespace {
// The writer for a path: by its extension, BMP when it has none. A known
// format the command cannot write, or an unknown extension, is refused
// rather than given bytes of another format under its name.
const Format *WriterFor(const std::string &path) {
    const std::string ext = path == "-" ? "" : LowerExtension(path);
    const Format *fmt = ext.empty() ? FormatByExtension("bmp") : FormatByExtension(ext);
    if (!fmt || !fmt->save) {
        std::string known;
        for (const Format &f : FormatTable())
            if (f.save)
                for (const std::string &e : f.extensions) known += (known.empty() ? "." : ", .") + e;
        throw UsageError("cannot write '" + path + "': the command writes " + known + " files");
    }
    return fmt;
}
}  // namespace

void CheckWritable(const std::string &path) {
    WriterFor(path);
    const OutputTarget t = ResolveOutput(path);
    // Image bytes on a terminal help nobody and may upset it.
    if (t.kind == OutputTarget::descriptor && isatty(t.fd))
        throw Failure(std::string(ProgramName()) + ": cannot write " + OutputLabel(path) +
                      ": it is a terminal; redirect it or give -o FILE");
}

void SaveImages(const std::vector<std::pair<CPictra *, std::string>> &images, Context &ctx) {
    OutputSet set;
    for (const auto &image : images) {
        const Format *fmt = WriterFor(image.second);
        int code = 0;
        const bool written = set.Add(image.second, [&](const std::string &path) {
            code = fmt->save(*image.first, path, ctx);
            return code == 0;
        });
        if (!written)
            throw Failure(RefusalMessage("save", "'" + image.second + "': " + CodeWords(fmt->saveCodes, code), code));
    }
    set.Commit();
}

void SaveImage(CPictra &img, const std::string &path, Context &ctx) { SaveImages({{&img, path}}, ctx); }

// ---- help ------------------------------------------------------------------------------
namespace {
void PrintVerbHelp(std::ostream &o, const Verb &v) {
    o << "pictra INPUT " << v.name << (v.synopsis.empty() ? "" : " " + v.synopsis) << "\n";
    o << "  " << v.help << "\n";
    for (auto &opt : v.options) o << "  " << opt.first << (opt.second ? " VALUE" : "") << "\n";
    if (!v.codes.empty()) {
        o << "  Refusals (exit status 2):\n";
        for (size_t i = 0; i < v.codes.size(); ++i)
            if (!v.codes[i].empty()) o << "    code " << i + 1 << ": " << v.codes[i] << "\n";
    }
}

void PrintUsage(std::ostream &o) {
    o << "usage: pictra INPUT [VERB ARGS...]... [-o OUTPUT]\n"
         "       pictra COMMAND ARGS...\n"
         "       pictra VERB --help | pictra help VERB\n\n"
         "Reads INPUT (BMP and the other formats below, '-' for standard input), runs the verbs\n"
         "in order on the image, and writes the result to OUTPUT when -o is given (format by\n"
         "extension, BMP otherwise; '-' for standard output). Verbs are the library's member\n"
         "functions in kebab case, with their arguments in the member's order; records are\n"
         "comma lists (1,0,0,0). A refusal prints the reason and exits with status 2, a usage\n"
         "error with 1; no output is written then.\n\n";
    o << "Commands:\n";
    for (auto &c : CommandTable()) o << "  " << c.first << (c.second.synopsis.empty() ? "" : " " + c.second.synopsis) << "\n      " << c.second.help << "\n";
    o << "\nGlobal options:\n";
    for (auto &g : GlobalTable()) o << "  " << g.first << (g.second.takesValue ? " VALUE" : "") << "\n      " << g.second.help << "\n";
    std::map<std::string, std::vector<const Verb *>> families;
    for (auto &v : VerbTable()) families[v.second.family].push_back(&v.second);
    o << "\nVerbs:\n";
    for (auto &f : families) {
        o << "  " << f.first << ":\n";
        for (const Verb *v : f.second) o << "    " << v->name << (v->synopsis.empty() ? "" : " " + v->synopsis) << "\n";
    }
    o << "\nFormats:";
    for (const Format &f : FormatTable()) {
        o << " " << f.name << " (";
        for (size_t i = 0; i < f.extensions.size(); ++i) o << (i ? ", " : "") << "." << f.extensions[i];
        o << (f.save ? "; read and write)" : "; read)");
    }
    o << "\n";
}

std::string Roff(const std::string &s) {
    std::string o;
    for (char c : s) {
        if (c == '\\') o += "\\e";
        else if (c == '-') o += "\\-";
        else o += c;
    }
    if (!o.empty() && (o[0] == '.' || o[0] == '\'')) o = "\\&" + o;
    return o;
}

// The manual page, made from the same tables as --help so that it never
// falls behind.
void PrintMan(std::ostream &o) {
    o << ".TH PICTRA 1 \"\" \"pictra " << PICTRA_VERSION_STRING << "\" \"User Commands\"\n"
      << ".SH NAME\npictra \\- image processing on BMP, RAW and PGM files\n"
      << ".SH SYNOPSIS\n.B pictra\n.I INPUT\n[\\fIVERB\\fR \\fIARGS\\fR...]... [\\fB\\-o\\fR \\fIOUTPUT\\fR]\n.br\n"
      << ".B pictra\n.I COMMAND\n.IR ARGS ...\n"
      << ".SH DESCRIPTION\nReads INPUT ('\\-' for standard input), runs the verbs in order on the image, and writes the "
         "result to OUTPUT when \\fB\\-o\\fR is given (format by extension, BMP otherwise; '\\-' for standard output). "
         "Verbs are the library's member functions in kebab case with their arguments in the member's order; records are comma "
         "lists such as 1,0,0,0.\n"
      << ".SH OUTPUT FILES\n"
         "A name that cannot be written (a read\\-only file, a folder, a block device, a name in a missing folder, a closed "
         "standard output) is refused before any work is done. A regular file is replaced atomically: the bytes go to a "
         "temporary file in the same folder, which is synced and renamed over the name, keeping the old file's mode and, where "
         "allowed, its owner; a new file gets 0666 less the umask. The name gets a new inode, so other hard links keep the old "
         "content (a note says so). A symbolic link is followed and its target replaced; a dangling link's target is created. "
         "Standard output, FIFOs and character devices are written directly from memory, every write checked. The three "
         "outputs of \\fBsplit\\-rgb\\fR are written all or none, and none may be the input file. Temporary files are "
         "removed on SIGINT, SIGTERM, SIGHUP and SIGQUIT; a closed pipe or full disk on standard output ends with "
         "\\(lqpictra: cannot write standard output\\(rq and status 2.\n"
      << ".SH COMMANDS\n";
    for (auto &c : CommandTable()) o << ".TP\n.B " << Roff(c.first) << " " << Roff(c.second.synopsis) << "\n" << Roff(c.second.help) << "\n";
    o << ".SH OPTIONS\n";
    for (auto &g : GlobalTable()) o << ".TP\n.B " << Roff(g.first) << (g.second.takesValue ? " \\fIVALUE\\fR" : "") << "\n" << Roff(g.second.help) << "\n";
    std::map<std::string, std::vector<const Verb *>> families;
    for (auto &v : VerbTable()) families[v.second.family].push_back(&v.second);
    o << ".SH VERBS\n";
    for (auto &f : families) {
        o << ".SS " << Roff(f.first) << "\n";
        for (const Verb *v : f.second) {
            o << ".TP\n.B " << Roff(v->name) << (v->synopsis.empty() ? "" : " " + Roff(v->synopsis)) << "\n" << Roff(v->help) << "\n";
            for (size_t i = 0; i < v->codes.size(); ++i)
                if (!v->codes[i].empty()) o << ".br\ncode " << i + 1 << ": " << Roff(v->codes[i]) << "\n";
        }
    }
    o << ".SH EXIT STATUS\n0 when everything was done; 1 for a usage error; 2 when an operation refused (the message names "
         "the check that failed and its result code) or a file could not be read or written.\n"
      << ".SH EXAMPLES\n.nf\npictra sample \\-o card.bmp\npictra card.bmp color\\-to\\-gray 0 change\\-color\\-depth 2 "
         "filters 20 1 \\-o smooth.bmp\npictra info \\-\\-json smooth.bmp\npictra batch \\-\\-jobs 4 \\-\\-out out negative \\-\\- *.bmp\n"
         "pictra demo gallery\n.fi\n";
}

struct Step {
    const Verb *verb;
    std::vector<std::string> args;
    std::map<std::string, std::string> options;
};

bool IsGlobalOption(const std::string &t) { return GlobalTable().count(t) != 0; }
void TakeGlobal(Context &ctx, const std::vector<std::string> &tok, size_t &i);

bool VerbTakesOption(const Verb &v, const std::string &t, bool &takesValue) {
    for (auto &o : v.options)
        if (o.first == t) {
            takesValue = o.second;
            return true;
        }
    return false;
}

}  // namespace

bool TakeGlobalOption(Context &ctx, const std::vector<std::string> &tok, size_t &i) {
    if (!IsGlobalOption(tok[i])) return false;
    TakeGlobal(ctx, tok, i);
    return true;
}

namespace {
void TakeGlobal(Context &ctx, const std::vector<std::string> &tok, size_t &i) {
    const std::string &name = tok[i];
    const GlobalOption &g = GlobalTable()[name];
    std::string value;
    if (g.takesValue) {
        if (i + 1 >= tok.size()) throw UsageError(name + " needs a value");
        value = tok[++i];
    }
    if (name == "-o") {
        ctx.outputPath = value;
    } else if (name == "--seed") {
        errno = 0;
        char *end = nullptr;
        unsigned long v = std::strtoul(value.c_str(), &end, 10);
        if (value.empty() || *end || errno == ERANGE || v > 0xFFFFFFFFul || value[0] == '-')
            throw UsageError("--seed needs a non-negative integer");
        ctx.seed = static_cast<unsigned>(v);
    } else if (name == "--json") {
        ctx.jsonOutput = true;
    }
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
        const std::string who = std::string(ProgramName()) + ": " + s.verb->name + ": ";
        std::vector<OutputTarget> targets;
        for (const std::string &n : names) {
            if (s.verb->takesOutputOption) {
                CheckWritable(n);
                // -o alone may replace the input (it is read whole first); a verb
                // writing several files from it is far more likely a slip.
                if (IsSameFile(n, input)) throw Failure(who + "'" + n + "' is the input file; give the outputs other names");
            }
            OutputTarget t = ResolveOutput(n);
            for (const OutputTarget &o : targets)
                if (SameTarget(o, t)) throw Failure(who + "'" + o.name + "' and '" + n + "' are the same file");
            targets.push_back(t);
        }
        outputTaken = outputTaken || s.verb->takesOutputOption;
    }
    ctx.options.clear();
    if (!ctx.outputPath.empty() && !outputTaken) CheckWritable(ctx.outputPath);
}

}  // namespace

int RunPipeline(const std::vector<std::string> &tok, Context &ctx, std::ostream &out, std::ostream &err) {
    ctx.out = &out;
    std::vector<Step> steps;
    std::string input;
    for (size_t i = 0; i < tok.size(); ++i) {
        const std::string &t = tok[i];
        if (IsGlobalOption(t)) {
            TakeGlobal(ctx, tok, i);
            continue;
        }
        if (input.empty()) {
            input = t;
            continue;
        }
        const Verb *v = FindVerb(t);
        if (!v) throw UsageError("unknown verb '" + t + "' (pictra --help lists them)");
        Step s{v, {}, {}};
        while (i + 1 < tok.size()) {
            const std::string &n = tok[i + 1];
            bool takesValue = false;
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
                return 0;
            }
            if (IsGlobalOption(n)) break;
            if (static_cast<int>(s.args.size()) >= v->maxArgs) break;
            if (FindVerb(n) && static_cast<int>(s.args.size()) >= v->minArgs) break;
            s.args.push_back(n);
            ++i;
        }
        if (static_cast<int>(s.args.size()) < v->minArgs)
            throw UsageError(v->name + ": needs " + (v->minArgs == v->maxArgs ? "" : "at least ") + std::to_string(v->minArgs) +
                             " argument" + (v->minArgs == 1 ? "" : "s") + (v->synopsis.empty() ? "" : " (" + v->synopsis + ")"));
        steps.push_back(std::move(s));
    }
    if (input.empty()) throw UsageError("no input file (pictra --help)");
    CheckOutputs(steps, ctx, input);

    CPictra img;
    ctx.inputPath = input;
    LoadImage(img, input, ctx);
    for (const Step &s : steps) {
        ctx.options = s.options;
        Args a(s.verb->name, s.args);
        int code = s.verb->run(ctx, img, a);
        if (code) {
            err << RefusalMessage(s.verb->name, CodeWords(s.verb->codes, code), code) << "\n";
            return 2;
        }
    }
    if (!ctx.outputPath.empty() && !ctx.wroteOutputs) SaveImage(img, ctx.outputPath, ctx);
    return 0;
}

namespace {
int Run(std::vector<std::string> tok) {
    try {
        if (tok.empty() || tok[0] == "--help" || tok[0] == "-h") {
            PrintUsage(tok.empty() ? std::cerr : std::cout);
            return tok.empty() ? 1 : 0;
        }
        if (tok[0] == "--man") {
            PrintMan(std::cout);
            return 0;
        }
        if (tok[0] == "--list-verbs") {  // for shell completion
            for (auto &c : CommandTable()) std::cout << c.first << "\n";
            for (auto &v : VerbTable()) std::cout << v.first << "\n";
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
            tok[0] = tok[1];
            tok[1] = "--help";
        }
        if (tok.size() >= 2 && tok[1] == "--help") {
            if (const Verb *v = FindVerb(tok[0])) {
                PrintVerbHelp(std::cout, *v);
                return 0;
            }
            auto c = CommandTable().find(tok[0]);
            if (c != CommandTable().end()) {
                std::cout << "pictra " << c->first << " " << c->second.synopsis << "\n  " << c->second.help << "\n";
                return 0;
            }
        }
        auto c = CommandTable().find(tok[0]);
        if (c != CommandTable().end()) return c->second.run(std::vector<std::string>(tok.begin() + 1, tok.end()));
        Context ctx;
        return RunPipeline(tok, ctx, std::cout, std::cerr);
    } catch (const UsageError &e) {
        std::cerr << ProgramName() << ": " << e.what() << "\n";
        return 1;
    } catch (const Failure &e) {
        std::cerr << e.what() << "\n";
        return 2;
    } catch (const CFileException &e) {
        std::cerr << ProgramName() << ": " << e.what() << "\n";
        return 2;
    } catch (const std::bad_alloc &) {
        std::cerr << ProgramName() << ": out of memory\n";
        return 2;
    } catch (const std::exception &e) {
        // Unwinding removes the temporaries that terminate() would leave.
        std::cerr << ProgramName() << ": " << e.what() << "\n";
        return 2;
    }
}
}  // namespace

int Main(int argc, char **argv) {
    PrepareOutputs();
    return FinishOutputs(Run(std::vector<std::string>(argv + 1, argv + argc)));
}

}  // namespace cli

int main(int argc, char **argv) { return cli::Main(argc, argv); }
