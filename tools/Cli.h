// The pictra command's shared declarations, included by each of its files:
// the tables (Registry.cpp), the verbs' arguments (Arguments.cpp), image
// files in and out (ImageFiles.cpp), the formats (Formats.cpp), help and the
// manual page (Help.cpp), the pipeline and Main (Pipeline.cpp), and
// --each-channel (EachChannel.cpp).
#ifndef PICTRA_CLI_H
#define PICTRA_CLI_H

#include "Outcome.h"
#include "Pictra.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// The formats add-on's record of what a file holds besides its pixels.
struct PictraMetadata;

namespace cli {

// A mistake in the command line: exit status 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A step that stopped, refused or failed: its outcome says which, with the
// code and whose it is, and what() is its message.
struct Failure : std::runtime_error {
    explicit Failure(Outcome o) : std::runtime_error(o.Message()), outcome(std::move(o)) {}
    Outcome outcome;
};

// What one argument of a verb is, described once: the parser checks it,
// and help, the manual page, completion, the playground's forms and the
// Python docstrings are made from it.
struct Arg {
    enum class Kind {
        integer,  // a 32-bit int
        wide,     // an integer beyond 32 bits (a 24-bit pixel value)
        number,   // a finite double
        byte,     // 0..255, refused by the command beyond that
        record,   // exactly count comma-separated ints: "1,0,0,0"
        matrix,   // rows of ints inline ("1,2;3,4") or a text file
        image,    // a second picture the verb combines with the input
        file,     // another file the verb reads (RAW, PGM, palette)
        output,   // a file the verb writes
        text,     // any word
        flag,     // a verb option without a value ("--top-down")
    };
    std::string name;          // as the synopsis shows it: "TYPE"
    Kind kind = Kind::integer;
    std::string words;         // what it means: "0 stretch, 1 clamp, 2 absolute value"
    long long low = 1, high = 0;  // the values the verb takes; low > high: any of the kind
    bool checked = false;      // the command refuses values beyond low..high (else the member does, with a code)
    int count = 0;             // record: its ints
    int group = 0;             // 0: needed; k: the k-th optional group, given all together or not at all
    int form = 0;              // 0: in every form; k: only in the k-th form of the verb (rotation)
    std::string option = "";   // the value of this verb option rather than an argument ("--svg"); a flag's name
};

// Short makers for the verbs' tables.
namespace arg {
Arg Integer(std::string name, long long low, long long high, std::string words);
Arg Integer(std::string name, std::string words);
Arg Number(std::string name, std::string words);
Arg Number(std::string name, long long low, long long high, std::string words);
Arg Byte(std::string name, std::string words);
Arg Record(std::string name, int count, std::string words);
Arg Of(Arg::Kind kind, std::string name, std::string words);
// a, but left out or given with the others of optional group k.
Arg Optional(int group, Arg a);
// a, only in form k of a verb with alternative forms.
Arg InForm(int form, Arg a);
// a as the value of the verb option.
Arg Option(std::string option, Arg a);
// A verb option without a value.
Arg Flag(std::string option, std::string words);
}  // namespace arg

// "integer 0..40", "comma list of 4 integers", "file": the kind and
// bounds in words, for help and docstrings.
std::string KindWords(const Arg &a);
// The kind's name as the descriptions' readers (the playground, Python)
// see it: "integer", "record", "image" ...
const char *KindName(Arg::Kind kind);
struct Verb;
// A verb's args as a JSON array of {name, kind, words, kindWords, low,
// high, count, group, form, option}, bounds, count and option only where
// they apply.
std::string ArgumentsJson(const Verb &v);

// The arguments of one verb, with strict number parsing.
class Args {
public:
    Args(std::string verb, std::vector<std::string> values) : m_verb(std::move(verb)), m_values(std::move(values)) {}
    size_t size() const { return m_values.size(); }
    bool has(size_t i) const { return i < m_values.size(); }
    const std::string &Str(size_t i) const;
    int Int(size_t i) const;
    long long Long(size_t i) const;
    double Double(size_t i) const;
    unsigned char Byte(size_t i) const;  // 0..255
    // A record given as a comma list of exactly n ints, e.g. "1,0,0,0".
    std::vector<int> Ints(size_t i, size_t n) const;
    // Any number of comma-separated ints.
    std::vector<int> IntList(size_t i) const;
    const std::string &verb() const { return m_verb; }
    // Throws UsageError, in the words the accessors use, for the first value
    // that is not what the argument at its place says.
    void Check(const std::vector<const Arg *> &form) const;

private:
    [[noreturn]] void Bad(size_t i, const char *what) const;
    std::string m_verb;
    std::vector<std::string> m_values;
};

struct Context {
    std::ostream *out = nullptr;       // where verbs print their results
    std::string inputPath;             // as given ("-" for standard input)
    std::string outputPath;            // -o, empty when not given
    std::optional<unsigned> seed;      // --seed
    std::map<std::string, std::string> globals;  // other global options by name
    std::map<std::string, std::string> options;  // the current verb's own --options
    bool jsonOutput = false;           // --json
    bool setsThreadCount = true;       // --threads sets the count (not in batch's jobs and checks)
    std::string formatLoaded;          // format name of the input, e.g. "BMP", with its variant ("PNG palette")
    std::vector<std::string> conversions;  // what reading the input changed ("alpha composited on white")
    int pages = 1;                     // pages the input holds, one of them read
    std::string refusalWords;          // a reader's words for its refusal where its format's table has none
    std::string refusalMember;         // whose code that refusal is, where not its format's table's member
    bool wroteOutputs = false;         // a verb wrote the outputs itself (split-rgb)
    std::vector<std::string> *notes = nullptr;  // where a writer's notes go; null: standard error
    // What the input held besides its pixels (EXIF, XMP, profile), for the
    // output; none with --strip.
    std::shared_ptr<const PictraMetadata> metadata;
    bool HasOption(const std::string &name) const { return options.count(name) != 0; }
    std::string Option(const std::string &name, const std::string &fallback = "") const {
        auto it = options.find(name);
        return it == options.end() ? fallback : it->second;
    }
};

// Where the words of a verb's or a format's result codes come from: the
// library's table for the member (PictraResultText), with the command's
// hints after them.
struct Codes {
    std::string member;  // "fnPIC_Filters"; empty: the code is not the library's
    // Added after the library's words, each with its own leading separator
    // (" (...)", ", ..."): what the command's own arguments have to do with it.
    std::map<int, std::string> hints;
    // Codes of the command's own, beyond the member's, with their words.
    std::map<int, std::string> own;
    // A second member whose codes the same step can pass on, for codes the
    // first does not have (RAW input with a size goes through the file reader).
    std::string also;
    Codes() = default;
    Codes(const char *m, std::map<int, std::string> h = {}, std::map<int, std::string> o = {}, std::string a = {})
        : member(m), hints(std::move(h)), own(std::move(o)), also(std::move(a)) {}
    bool empty() const { return member.empty() && own.empty(); }
};

// The words of one code: the table's, then the hint; "refused" when neither
// the table nor the command knows the code.
std::string CodeWords(const Codes &codes, int code);
// Every code the command can meet, in ascending order of size, with its
// words. The codes only a null pointer gives are left out: the command never
// passes one where the member needs it.
std::vector<std::pair<int, std::string>> CodeList(const Codes &codes);

// How a verb runs on bands of rows (Stream.cpp): the rows and columns of
// the input a result row reads around itself, or the whole picture.
struct Streaming {
    enum class Kind { point, neighbourhood, statistics, window, whole };
    Kind kind = Kind::whole;
    int rows = 0, columns = 0;  // the reach above and below, left and right
    std::string why;            // whole picture: the reason, for refusals and the plan
    // Statistics, then map: what each band's rows add to the statistic, and
    // the step run on a band with the statistic of the whole picture.
    std::function<void(CPictra &rows, std::vector<long long> &statistic)> gather = nullptr;
    std::function<int(Context &, CPictra &, const Args &, const std::vector<long long> &statistic)> map = nullptr;
    // Window: the input rows [lo, hi) that result rows [lo, hi) are made
    // from, in a picture of height rows; the same rule maps a band's rows
    // onwards (flips turn rows about the middle).
    std::function<void(int height, int &lo, int &hi)> window = nullptr;
    std::string order;  // window: the rows it reads, for a file decoded from the top only
    bool topDown = false;  // window: its rows are read from the top in order
    // Window steps that change the picture's height: the result's height
    // for an input of height rows, and the step on a band that holds input
    // rows [lo, hi) of such a picture, giving exactly result rows [a, b).
    std::function<int(int height)> resultHeight = nullptr;
    std::function<int(CPictra &band, const Args &, int height, int lo, int hi, int a, int b)> cut = nullptr;
};

struct Verb {
    std::string name;      // kebab case of the member's name without fnPIC_
    std::string family;    // one of Families(), for --help grouping
    std::vector<Arg> args;  // its arguments and the values of its options, in order
    std::string help;      // one paragraph
    // Verb-only options and whether each takes a value: {"--svg", true};
    // made from the options of args when the verb is registered (and
    // --each-channel where it means something).
    std::vector<std::pair<std::string, bool>> options;
    // The library member whose result codes run returns, and the command's
    // additions to their words.
    Codes codes;
    // Runs the verb; returns the library's result code (0 = done).
    std::function<int(Context &, CPictra &, const Args &)> run;
    // The files the verb writes itself, named from its arguments and options
    // so that they are checked before any work is done; null: none.
    std::function<std::vector<std::string>(const Context &, const Args &)> outputs = nullptr;
    // The verb's outputs are -o's names (which then name no image), written
    // all or none; none of them may be the input file.
    bool takesOutputOption = false;
    // How --each-channel treats the verb; set from one table when it is
    // registered.
    enum class PerPlane { takes24Bits, eachPlane, noMeaning };
    PerPlane perPlane = PerPlane::takes24Bits;
    // How the verb streams with these arguments; set from one table when it
    // is registered (Stream.cpp). Null: the whole picture.
    std::function<Streaming(const Args &)> streams = nullptr;
    // What "pictra VERB --list" prints (the filter catalogue); null: none.
    std::function<void(std::ostream &)> list = nullptr;
    // Made from args when the verb is registered: "X Y VALUE", with
    // brackets round optional groups and "|" between forms, and the least
    // and most arguments of all forms.
    std::string synopsis = "";
    int minArgs = 0;
    int maxArgs = 0;
};

// The streaming of a verb, from the table of Stream.cpp.
std::function<Streaming(const Args &)> StreamingOf(const std::string &verb);

// The catalogue of fnPIC_Filters, indexed by type: a name to find an entry
// by, and the output mode that shows it best.
struct CatalogueEntry {
    const char *name;
    int mode;
};
const std::vector<CatalogueEntry> &FilterCatalogue();

// The outputs hook of a verb writing to its argument i, or to the value of
// an option when it is given.
std::function<std::vector<std::string>(const Context &, const Args &)> ArgumentOutput(size_t i);
std::function<std::vector<std::string>(const Context &, const Args &)> OptionOutput(const std::string &option);

// An image file format of the command: how it is recognised, read, written.
struct Format {
    std::string name;                   // "BMP"
    std::vector<std::string> extensions;  // lower case, without dot
    std::function<bool(const std::vector<unsigned char> &)> sniff;  // null: by extension only
    // Each returns a library result code of the member its codes name.
    std::function<int(CPictra &, const std::string &path, Context &)> loadFile;
    std::function<int(CPictra &, std::vector<unsigned char> &bytes, Context &)> loadBuffer;
    std::function<int(CPictra &, const std::string &path, Context &)> save;  // null: cannot write
    Codes loadCodes;
    Codes saveCodes;
    // The bytes an image of the header at the start of a file takes; 0
    // when the head describes none the library can take (the reader then
    // refuses it from the head). Null: no limit but the library's.
    std::function<size_t(const std::vector<unsigned char> &head, Context &)> usefulLength;
    // The codes of loadBuffer; empty: those of loadFile.
    Codes bufferCodes;
    // Throws UsageError when the writer options given do not fit the
    // format; null: the format takes none.
    std::function<void(const Context &)> checkSave = nullptr;
    // Files may hold several pages, which --page chooses among.
    bool hasPages = false;
};

// A command that does not take an input image (sample, demo, batch).
struct Command {
    std::string name;
    std::string synopsis;
    std::string help;
    std::function<int(const std::vector<std::string> &args)> run;  // exit status
};

void RegisterVerb(Verb v);
void RegisterFormat(Format f);
// The codes of the library's PGM reader, for the format and load-pgm.
const Codes &PgmLoadCodes();
// True when the command writes files of that extension (lower case, no dot).
bool CanWrite(const std::string &ext);
void RegisterCommand(Command c);
// A global option the parser must know about, e.g. "--size" taking a value.
// check, when given, throws UsageError for a value the option does not take.
void RegisterGlobalOption(const std::string &name, bool takesValue, const std::string &help,
                          std::function<void(const std::string &value)> check = nullptr);

struct GlobalOption {
    bool takesValue;
    std::string help;
    std::function<void(const std::string &)> check = nullptr;
};

const Verb *FindVerb(const std::string &name);
const std::map<std::string, Verb> &Verbs();
const std::map<std::string, Command> &Commands();
// In the order registered, which is the order formats are sniffed and listed.
const std::vector<Format> &Formats();
const std::map<std::string, GlobalOption> &GlobalOptions();
// The format of an extension (lower case, no dot); null when none.
const Format *FormatByExtension(const std::string &ext);

// Loads an image file by its extension or its first bytes; throws Failure
// with the outcome ("load": the reader's code and member, or errno) when it
// is refused or fails.
void LoadImage(CPictra &img, const std::string &path, Context &ctx);
// Loads the second image of a two-image verb (arithmetic, logic, set-ops
// ...) the same way; what ctx records of the input's format stays as it was.
void LoadSecondImage(CPictra &img, const std::string &path, const Context &ctx);
// Writes an image by the path's extension by the output policy of Output.h;
// "-" and a name without extension get the format of --format, else BMP.
// Throws Failure when it cannot.
void SaveImage(CPictra &img, const std::string &path, Context &ctx);
// Writes several images all or none.
void SaveImages(const std::vector<std::pair<CPictra *, std::string>> &images, Context &ctx);
// The colour counts a BMP header of the command says: 0 for 24 bits, where
// the library's 2^24 reads to other programs as a palette that is not there.
void CommandBmpCounts(BITMAPINFOHEADER &h);
// Throws UsageError when the command writes no image format of that name,
// Failure when the name cannot be written (read-only, a folder ...).
void CheckWritable(const std::string &path);
// The same, with the writer options of the command line checked too.
void CheckWritable(const std::string &path, const Context &ctx);
// Runs body(path) on a path that receives the content of the output, which
// is then put in place by the output policy; nothing is written when body
// throws or returns false.
void WriteAtomically(const std::string &path, const std::function<bool(const std::string &tmp)> &body);
// Takes the global option at tok[i] (and its value) into ctx; false when
// tok[i] is not one.
bool TakeGlobalOption(Context &ctx, const std::vector<std::string> &tok, size_t &i);
std::string LowerExtension(const std::string &path);
const char *ProgramName();

// "; did you mean 'negative'?" for a close verb or command name, else "".
std::string Suggestion(const std::string &word);

// Text read from files (kernels, elements, palettes) and inline lists are
// refused beyond these: nothing sensible is larger.
constexpr size_t kMaxTextBytes = 1 << 20;
constexpr size_t kMaxCells = 512 * 512;
// The whole of a small text file; throws UsageError naming who and what
// when it cannot be read or holds more than kMaxTextBytes.
std::string ReadTextFile(const std::string &path, const std::string &who, const std::string &what);
// A matrix of integers given as one argument (a kernel, an element): inline
// when the argument holds only digits, signs, commas, semicolons and blanks,
// else the name of a text file of at most kMaxTextBytes. Rows are separated
// by ';' or line ends, cells by ',' or blanks, '#' starts a comment to the
// end of the line; empty rows and cells are skipped. At most kMaxCells cells.
struct MatrixRules {
    const char *verb;       // "convolution", which begins each refusal
    const char *noun;       // "kernel"
    const char *cells;      // "weights"
    const char *cellWords;  // "an integer weight"
    long long low, high;    // each cell's range
    bool square;            // as many cells a row as rows; else rows of one length
};
struct Matrix {
    int width = 0, height = 0;
    std::vector<int> cells;  // row by row, in the order given
};
// Throws UsageError naming the verb, the argument and what is wrong.
Matrix ReadMatrix(const std::string &arg, const MatrixRules &rules);
// The rules of convolution's kernels and morphological's elements.
extern const MatrixRules kKernelRules, kElementRules;
// Up to cap bytes of a stream; over is set when it holds more.
std::vector<unsigned char> ReadUpTo(std::istream &in, size_t cap, bool &over);

// The hint after "the image is not 8-bit with 256 levels".
extern const char *const kFewerLevels;
// A word quoted for the shell where it needs it, for command lines shown
// to the user (the gallery, a refusal's next step).
std::string ShellWord(const std::string &w);
// For a refusal of the picture (NextSteps.cpp): the verbs that make it one
// the verb takes, as a line to add after the refusal; "" when none is known.
std::string NextStep(CPictra &img, const Verb &v, const std::vector<std::string> &args, int code, const Context &ctx);

// The argument counts a verb takes, from its forms and optional groups.
std::vector<int> ArgumentCounts(const Verb &v);
// The arguments given n values stand for, in order (the first form and
// groups that fit); empty when n is not a count the verb takes.
std::vector<const Arg *> ArgumentsFor(const Verb &v, size_t n);
// The arguments any form of the verb may have at place i.
std::vector<const Arg *> ArgumentsAt(const Verb &v, size_t i);
// The synopsis of a verb's args: "FILE [WIDTH HEIGHT]".
std::string Synopsis(const std::vector<Arg> &args);
// Checks the values and option values of a step against the verb's args;
// throws UsageError.
void CheckArguments(const Verb &v, const std::vector<std::string> &values, const std::map<std::string, std::string> &options);
// "takes 2 or 4 arguments"
std::string ArgumentCountWords(const Verb &v);

// One verb of a pipeline with its arguments and options, not yet run.
struct Step {
    const Verb *verb;
    std::vector<std::string> args;
    std::map<std::string, std::string> options;
};

struct Pipeline {
    std::string input;
    std::vector<Step> steps;
    bool helpShown = false;  // a verb's --help was printed instead
};

// The option that runs an 8-bit operation on each colour plane of a 24-bit
// picture, the verbs' table of it, and the words refusing it.
extern const char *const kEachChannel;
Verb::PerPlane PerPlaneOf(const std::string &verb);
std::string EachChannelRefusal(const Verb &v);
// Runs the verb on each of the blue, green and red planes of a 24-bit image
// and joins the results; on other images, the verb as it is. Returns the
// verb's result code; the image is changed only when every plane is done.
int RunEachChannel(const Verb &v, Context &ctx, CPictra &img, const Args &a);

// Runs "INPUT [VERB ARGS...]... [-o OUTPUT]" (global options may appear
// anywhere); never throws: what became of it is the outcome, whose message
// the caller prints. Notes go to err as they come.
Outcome RunPipeline(const std::vector<std::string> &tokens, Context &ctx, std::ostream &out, std::ostream &err);
// The outcome of whatever body throws (UsageError, Failure, a file's
// exception, memory); done when it returns.
Outcome Attempt(const std::function<void()> &body);
// Its two halves: the reading of the tokens into ctx and the steps, which
// throws UsageError for all that can be seen wrong before the input is read,
// and the loading, running and writing, which throws Failure when a step
// stops.
Pipeline ParsePipeline(const std::vector<std::string> &tokens, Context &ctx, std::ostream &out);
void RunParsedPipeline(const Pipeline &p, Context &ctx, std::ostream &err);
// Runs one step on the image (with --each-channel where given); the verb's code.
int RunStep(const Step &s, Context &ctx, CPictra &img);
// The outcome of a step's code: refused with the verb's member and words,
// and the next step where one is known; failed when memory ran out.
Outcome StepRefusal(const Step &s, CPictra &img, int code, const Context &ctx);

// The built-in sample picture: a 256 x 256 24-bit test card.
CPictra MakeSample();

// The families of verbs, in the order --help, the manual page and the
// README list them.
const std::vector<std::string> &Families();
// --help, a verb's help, and the manual page (Help.cpp).
void PrintUsage(std::ostream &o);
void PrintVerbHelp(std::ostream &o, const Verb &v);
// pictra help WORD for a word that names no verb: the verbs whose name or
// help holds it and the catalogue entries whose name does; false when none.
bool PrintSearch(std::ostream &o, const std::string &word);
void PrintMan(std::ostream &o);
// What shell completion offers for the last of the words after "pictra"
// (the one being typed): one a line, "-f" standing for file names. Made from
// the verbs' descriptions: file names where a file goes, the values of a
// small range, verbs where one may follow.
std::vector<std::string> Completions(const std::vector<std::string> &words);

// The one writer of JSON strings: s quoted, valid UTF-8 as it is, quotes,
// backslashes and control characters escaped, and each byte that is no part
// of valid UTF-8 written as U+FFFD (\ufffd).
std::string JsonString(const std::string &s);
// "key": name, and where name is not UTF-8 also "keyBytes": its bytes in hex.
std::string JsonName(const std::string &key, const std::string &name);

// Prints the header, palette size, grey test and file name.
void PrintInfo(std::ostream &o, CPictra &img, const Context &ctx);

// Runs the whole command line; returns the exit status.
int Main(int argc, char **argv);

}  // namespace cli

#endif
