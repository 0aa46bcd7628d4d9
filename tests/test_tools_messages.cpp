// What the command says when it refuses: each message names the real
// reason, and every verb's help agrees with what the verb takes and returns.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>

using testutil::CliResult;
using testutil::TempDir;

namespace {
// Wraps a path in single quotes so that the shell takes it as one word, whatever spaces or
// wildcards it holds. The path itself must hold no single quote, which would end the quoting.
std::string Q(const std::string &s) { return "'" + s + "'"; }

// The command run inside a folder, so that verbs writing files named by
// their arguments write there.
CliResult RunIn(const std::string &dir, const std::string &args, const std::string &input = "/dev/null") {
    // The redirections are opened after the cd, so .out and .err land in dir and each run
    // overwrites those of the last; a relative input is looked up in dir too. args goes in
    // unquoted on purpose: the shell splits it into words, and a case that needs a ';' inside an
    // argument brings its own quotes.
    const std::string cmd = "cd " + Q(dir) + " && '" + PICTRA_EXE + "' " + args + " >.out 2>.err <" + Q(input);
    const int raw = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code, so it has to be unpacked. When the
    // shell did not exit normally the status becomes -1, which no case expects.
    CliResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", ""};
    auto o = testutil::ReadFile(dir + "/.out"), e = testutil::ReadFile(dir + "/.err");
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

void WriteText(const std::string &path, const std::string &text) {
    testutil::WriteFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

// The fixture's files: an 8-bit grey image, a 24-bit one, PGMs of
// maxval 254 and 0, and files that are no images.
struct Files {
    // Each test makes its own Files, so what one test writes here is not seen by another. Within
    // one test all runs share the folder, and a file made by one run is there for the next.
    TempDir dir;
    Files() {
        CPictra grey = testutil::Random(16, 16, 8, 3);
        grey.fnPIC_SaveBMP(CString((dir / "g.bmp").c_str()));
        CPictra colour = testutil::Random(16, 16, 24, 4);
        colour.fnPIC_SaveBMP(CString((dir / "c.bmp").c_str()));
        WriteText(dir / "p254.pgm", "P5\n2 2\n254\nabcd");
        WriteText(dir / "p0.pgm", "P5\n2 2\n0\nabcd");
        // A well-formed PGM under a .raw name: the name decides the format, so this must be
        // refused for its length and not read as a PGM.
        WriteText(dir / "pgm-inside.raw", "P5\n2 2\n255\nabcd");
        WriteText(dir / "junk.xyz", "hello world");
        WriteText(dir / "empty.bmp", "");
        WriteText(dir / "short.txt", "xyz");
        auto bmp = testutil::ReadFile(dir / "g.bmp");
        // resize keeps the bytes already there, so the header still describes the 16 x 16 image
        // and only the 3 MiB of zeros after it are out of place.
        bmp.resize(bmp.size() + (3 << 20), 0);  // far more than its header's image
        testutil::WriteFile(dir / "padded.bmp", bmp);
        testutil::WriteFile(dir / "long.raw", std::vector<unsigned char>(3 << 20, 7));
    }
    CliResult Run(const std::string &args, const std::string &input = "/dev/null") { return RunIn(dir.path(), args, input); }
};

// Argument counts a synopsis allows: words in brackets are optional, '|'
// separates alternatives.
std::set<int> Counts(const std::string &synopsis) {
    // Holds the union over the alternatives. For "A B [C D]" the running set goes {0}, {1}, {2}
    // and then {2, 4}; for "A | B C" the two alternatives give {1} and {2}, so the result is {1,
    // 2}.
    std::set<int> all;
    std::stringstream alternatives(synopsis);
    std::string alt;
    while (std::getline(alternatives, alt, '|')) {
        std::set<int> sums = {0};
        std::stringstream words(alt);
        std::string w;
        int group = -1;  // words of the open bracket group, -1 when none
        bool option = false;  // the group is an --option and its value
        while (words >> w) {
            // The opening word goes on into the block below and is counted there as well, so a
            // group of one word such as "[C]" opens and closes in the same pass with group at 1.
            if (w.front() == '[') group = 0, option = w.compare(0, 3, "[--") == 0;
            if (group >= 0) {
                ++group;
                if (w.back() == ']') {
                    // The copy keeps the counts with the group left out, and the loop adds those
                    // with it taken: "[A] [B C]" goes from {0} to {0, 1} to {0, 1, 2, 3}. A group
                    // is taken whole or not at all, so "[C D]" never adds 1. An option and its
                    // value add 0, since they are not counted as arguments.
                    std::set<int> more = sums;
                    for (int n : sums) more.insert(n + (option ? 0 : group));
                    sums = more;
                    group = -1;
                }
            } else {
                // A word outside brackets is required, so every count reached so far goes up by
                // one: "A [B] C" gives {1}, {1, 2}, {2, 3}.
                std::set<int> next;
                for (int n : sums) next.insert(n + 1);
                sums = next;
            }
        }
        all.insert(sums.begin(), sums.end());
    }
    // An empty synopsis yields no alternative at all, which means a verb without arguments. The
    // result is therefore never empty, and callers may take its largest element without a check.
    if (all.empty()) all.insert(0);
    return all;
}

// Tells a refusal of the number of arguments from other failures with status 1, such as an unknown
// verb. Both halves of a wording must be there, as in "crop takes 4 arguments, got 5", so a change
// to these messages in the command has to be made here too.
bool CountRefused(const CliResult &r) {
    return r.status == 1 && ((r.err.find(" takes ") != std::string::npos && r.err.find(", got ") != std::string::npos) ||
                             (r.err.find(": needs ") != std::string::npos && r.err.find(" argument") != std::string::npos));
}
}  // namespace

// Runs a table of command lines and checks the exit status and a phrase of the error text. Several
// refusals are followed by a row that takes the step they name and must succeed, so the advice is
// tested along with its wording; keep such rows together when changing either.
TEST(ToolMessages, SayWhatWentWrong) {
    Files f;
    // An empty input stands for /dev/null. phrase is looked for anywhere in the error text, and an
    // empty phrase asks for no error text at all.
    struct Case {
        std::string args;
        std::string input;  // standard input
        int status;
        std::string phrase;
    };
    const std::vector<Case> cases = {
        {"- info", "/dev/null", 2, "standard input is empty"},
        {"- info", f.dir / "short.txt", 2, "no header of the formats"},
        {"- info", f.dir / "short.txt", 2, "its length is not one of the seven RAW sizes"},
        {"junk.xyz info", "", 2, "its extension is .xyz and it starts with 'hello wo'; the formats are"},
        {"empty.bmp info", "", 2, "'empty.bmp' is empty"},
        {"pgm-inside.raw info", "", 2, "(it starts like a PGM file)"},  // RAW goes by its name
        {". info", "", 2, "is a folder"},
        {"padded.bmp info", "", 2, "far more than the"},
        {"long.raw info", "", 2, "not one of the seven RAW sizes, nor width x height of --size (code 2)"},  // no header to judge by
        {"help nosuchverb", "", 1, "unknown verb 'nosuchverb'"},
        {"nosuchverb --help", "", 1, "unknown verb 'nosuchverb'"},
        {"help negatve", "", 1, "did you mean 'negative'?"},
        {"g.bmp negatve", "", 1, "unknown verb 'negatve'; did you mean 'negative'?"},
        {"g.bmp --help", "", 0, ""},
        {"g.bmp rotation 0 1 2 3 4", "", 1, "rotation takes 2 or 4 arguments, got 5"},
        {"g.bmp rotation 0 1 2", "", 1, "rotation takes 2 or 4 arguments, got 3"},
        {"g.bmp get-rows 5", "", 1, "get-rows takes no arguments, got 1"},
        {"g.bmp crop 0 0 3 3 7 get-rows", "", 1, "crop takes 4 arguments, got 5"},
        {"g.bmp load-raw x.raw 5", "", 1, "load-raw takes 1 or 3 arguments, got 2"},
        {"g.bmp 4", "", 1, "unknown verb '4'"},
        {"negative 0,1,0,0", "", 1, "'negative' is a verb; the input comes first"},
        {"bacth negative -- g.bmp", "", 1, "no file or command 'bacth'; did you mean 'batch'?"},
        {"batch negative", "/dev/zero", 1, "longer than any file name"},
        {"p254.pgm get-color-depth", "", 0, ""},
        // The library's own reader, with its palette of maxval + 1 entries.
        {"g.bmp load-pgm p254.pgm filters 0 0", "", 2, "such as a PGM of maxval below 255"},
        {"g.bmp load-pgm p254.pgm threshold 9 0 255", "", 2, "such as a PGM of maxval below 255"},
        {"g.bmp load-pgm p0.pgm", "", 2, "the maxval is 0 or above 255"},
        {"g.bmp morphological 0 0,0,0 -1 0", "", 0, ""},
        {"g.bmp morphological 0 0,0,0 3 0", "", 2, "ORIGIN-X is not below the element's width"},
        {"g.bmp hoover 2 0 0 100000", "", 2, "hoover: 100000 rounds of 50000 steps, about 220 s"},
        {"g.bmp hoover 0 0 0 100", "", 0, ""},
        // Slips get the next step; each step named is then taken.
        {"g.bmp rotate 30", "", 1, "unknown verb 'rotate'; did you mean 'rotation'?"},
        {"g.bmp equalize 0", "", 1, "did you mean 'equalize-histogram'?"},
        {"g.bmp", "", 1, "nothing to do with 'g.bmp': add verbs, -o OUTPUT"},
        {"help nosuchword", "", 1, "no verb's help nor filter's name says it"},
        {"c.bmp filters 20 1", "", 2, "24-bit colour picture; color-to-gray 0 change-color-depth 2 before filters"},
        {"c.bmp filters 20 1", "", 2, "run it on each colour plane: filters 20 1 --each-channel"},
        {"c.bmp color-to-gray 0 change-color-depth 2 filters 20 1", "", 0, ""},
        {"c.bmp filters 20 1 --each-channel", "", 0, ""},
        {"c.bmp color-to-gray 0 threshold 9 0 255", "", 2, "24-bit grey picture; change-color-depth 2 before threshold"},
        {"c.bmp color-to-gray 0 change-color-depth 2 threshold 9 0 255", "", 0, ""},
        {"g.bmp load-pgm p254.pgm filters 0 0", "", 2, "8-bit grey picture of 255 levels; change-color-depth 3 change-color-depth 2"},
        {"g.bmp load-pgm p254.pgm change-color-depth 3 change-color-depth 2 filters 0 0", "", 0, ""},
        {"g.bmp change-color-depth 1 contrast 0 0.5", "", 2, "4-bit grey picture; change-color-depth 2 before contrast"},
        {"g.bmp change-color-depth 1 change-color-depth 2 contrast 0 0.5", "", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        auto r = f.Run(c.args, c.input.empty() ? "/dev/null" : c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Searching for an empty string succeeds in any text, so the silent runs need this
        // comparison of their own.
        if (c.phrase.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.phrase), std::string::npos) << r.err;
        }
    }
}

// A refusal of the picture names the verbs that fix it: each step named is
// spliced into the pipeline (before the refused verb, --each-channel in its
// place, or a command making FILE anew) and taken, until the pipeline runs.
TEST(ToolMessages, RefusalsNameTheirNextStep) {
    Files f;
    // Besides checking its phrase, each pipeline is followed through the steps its refusals name
    // until it runs. The splicing below looks for the last occurrence of the refused verb, which
    // is why that verb must come last.
    struct Case {
        std::string pipeline;  // the refused verb last
        std::string phrase;    // in the first next step
    };
    const std::vector<Case> cases = {
        {"c.bmp equalize-histogram 0", "color-to-gray 0 before equalize-histogram"},
        {"g.bmp pseudo-color equalize-histogram 0", "8-bit colour picture; color-to-gray 0 before"},
        {"c.bmp bitplane 0", "color-to-gray 0 change-color-depth 2 before bitplane"},
        {"c.bmp gray-level-slicing 0 10 100 255 0", "color-to-gray 0 change-color-depth 2 before"},
        {"g.bmp change-color-depth 1 pseudo-color bitplane 0", "4-bit colour picture; color-to-gray 0 before"},
        {"c.bmp region-growing 1 1 0 0 10 255", "each colour plane: region-growing 1 1 0 0 10 255 --each-channel"},
        {"g.bmp pseudo-color morphological 0 '0,0,0;0,0,0;0,0,0' 1 1", "color-to-gray 0 before morphological"},
        {"c.bmp emboss 1", "24-bit colour picture; color-to-gray 0 change-color-depth 2 before emboss"},
        {"c.bmp mosaic 2 2", "before mosaic"},
        {"g.bmp change-color-depth 0 brightness 10", "1-bit grey picture; change-color-depth 2 before brightness"},
        {"g.bmp change-color-depth 0 color-to-gray 0", "change-color-depth 2 before color-to-gray"},
        {"g.bmp change-color-depth 0 average-pic", "change-color-depth 2 before average-pic"},
        {"g.bmp change-color-depth 1 set-rgb-pixel 1 1 1,2,3,0", "4-bit grey picture; change-color-depth 2 before"},
        {"g.bmp change-color-depth 1 pseudo-color set-rgb-pixel 1 1 1,2,3,0", "change-color-depth 3 before"},
        {"c.bmp get-palette", "color-to-gray 0 change-color-depth 2 before get-palette"},
        {"c.bmp save-palette x.pal", "before save-palette"},
        {"g.bmp binary-smoothing 1,1,0,0,0,0", "change-color-depth 0 before binary-smoothing"},
        {"c.bmp crop 0 0 9 9 fft 0", "crop 0 0 7 7 color-to-gray 0 change-color-depth 2 before fft"},
        {"c.bmp filters 20 1", "filters 20 1 --each-channel"},
        {"g.bmp load-pgm p254.pgm contrast 0 0.5", "change-color-depth 3 change-color-depth 2 before contrast"},
        {"c.bmp arithmetic 0 g.bmp", "and g.bmp an 8-bit grey one; color-to-gray 0 change-color-depth 2 before"},
        {"g.bmp change-color-depth 1 pseudo-color arithmetic 3 g.bmp", "color-to-gray 0 before arithmetic"},
        {"g.bmp arithmetic 3 c.bmp", "change-color-depth 3 before arithmetic"},
        {"g.bmp logic 1 g.bmp", "pictra g.bmp change-color-depth 0 -o g-1bit.bmp"},
        {"c.bmp set-ops 2 c.bmp", "change-color-depth 0 before set-ops"},
    };
    // In before, group 1 is the verbs to insert and group 2 the refused verb. In planes, group 1
    // is the whole replacement for that verb, up to the end of the line. In file, the groups are
    // the operand file, the verbs to run on it and the new file: "pictra g.bmp change-color-depth
    // 0 -o g-1bit.bmp makes" gives g.bmp, change-color-depth 0 and g-1bit.bmp.
    const std::regex before("; (.*?) before ([a-z-]+) makes it"), planes("each colour plane: (.*)$"),
        file("pictra (\\S+) (.*?) -o (\\S+) makes");
    // Follows one pipeline until it runs, taking every step each refusal names.
    std::function<void(const std::string &, int)> follow = [&](const std::string &p, int round) {
        SCOPED_TRACE(p);
        auto r = f.Run(p);
        // Success ends this branch of the recursion. The ASSERT macros below return from the
        // lambda alone, so a failed branch stops while the loop over the cases goes on.
        if (r.status == 0) return;
        ASSERT_EQ(r.status, 2) << r.err;
        // Reached only when the run was refused, so rounds 0 to 2 may each lead to one more step
        // and the run of round 3 must succeed. This bounds the recursion when a named step does
        // not help.
        ASSERT_LT(round, 3) << "still refused: " << r.err;
        // The first line of the error text is the refusal and the second is the next step; only
        // the second is matched, so words of the refusal cannot pass for advice.
        const size_t nl = r.err.find('\n');
        const std::string next = r.err.substr(nl + 1, r.err.find('\n', nl + 1) - nl - 1);
        std::smatch m;
        bool took = false;
        if (std::regex_search(next, m, before)) {
            // Finds the refused verb from the right. The search with a space on both sides keeps a
            // longer word that begins alike from matching; the second form is for a verb without
            // arguments at the end of the pipeline, such as get-palette. The cut falls before the
            // space, so tail starts with one: "c.bmp emboss 1" splits into "c.bmp" and " emboss
            // 1", and becomes "c.bmp color-to-gray 0 change-color-depth 2 emboss 1".
            const size_t at = p.rfind(" " + m[2].str() + " ") != std::string::npos ? p.rfind(" " + m[2].str() + " ") : p.rfind(" " + m[2].str());
            const std::string head = p.substr(0, at), tail = p.substr(at);
            follow(head + " " + m[1].str() + tail, round + 1);
            // The same line may offer a second way, which is followed separately from the same
            // starting pipeline. Its text repeats the verb with its arguments, so it replaces
            // tail: "c.bmp filters 20 1" becomes "c.bmp filters 20 1 --each-channel". m is
            // overwritten here, so the first way must be done with it by now.
            if (std::regex_search(next, m, planes)) follow(head + " " + m[1].str(), round + 1);
            took = true;
        }
        // Not an else: one line may advise on the picture and on the operand file, and each piece
        // of advice has to work.
        if (std::regex_search(next, m, file)) {
            // The command that makes the new file is really run, in the fixture's folder, because
            // the rewritten pipeline below reads that file.
            ASSERT_EQ(f.Run(m[1].str() + " " + m[2].str() + " -o " + m[3].str()).status, 0);
            std::string q = p;
            // The space in the search keeps the input safe from the change, as it starts the
            // pipeline and has none before it. "g.bmp logic 1 g.bmp" thus becomes "g.bmp logic 1
            // g-1bit.bmp". The added 1 in the length covers that space.
            q.replace(q.rfind(" " + m[1].str()), m[1].length() + 1, " " + m[3].str());
            follow(q, round + 1);
            took = true;
        }
        EXPECT_TRUE(took) << "no next step: " << r.err;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pipeline);
        auto r = f.Run(c.pipeline);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.phrase), std::string::npos) << r.err;
        // Starts again from the unchanged pipeline at round 0, so the refusal checked above is met
        // once more and its advice taken.
        follow(c.pipeline, 0);
    }
    // A refusal of an argument has no next step: its words say the range.
    for (const std::string p : {"g.bmp filters 41 1", "g.bmp change-color-depth 1 threshold 100 0 255"}) {
        auto r = f.Run(p);
        EXPECT_EQ(r.status, 2) << p;
        // A single newline means the refusal is the whole error text, with no second line of
        // advice.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << p << ": " << r.err;
    }
}

// Files and lists that are far too large are refused at once, without
// being read to the end.
TEST(ToolMessages, CapsOnWhatIsRead) {
    Files f;
    // 3 << 19 is 1,572,864 characters, over the cap of 1 MB. With a comma at every odd place the
    // text reads 1,1,1,... so it is a proper list of numbers and its size is the thing to refuse.
    std::string big(3 << 19, '1');
    for (size_t i = 1; i < big.size(); i += 2) big[i] = ',';
    WriteText(f.dir / "big.txt", big);
    std::string wide;
    // 520 x 520 is 270,400 cells, above the 262,144 allowed, while the text takes 520 x 1041 =
    // 541,320 bytes and stays below 1 MB. The cap on cells is therefore the one reached, not the
    // cap on text.
    for (int r = 0; r < 520; ++r) {
        for (int c = 0; c < 520; ++c) wide += "0 ";
        wide += "\n";
    }
    WriteText(f.dir / "wide.txt", wide);
    // The first lines are those of a JASC palette, so the file is not turned away for its heading
    // before its 2 MiB of blanks count.
    WriteText(f.dir / "big.pal", "JASC-PAL\r\n0100\r\n256\r\n" + std::string(2 << 20, ' '));
    struct Case {
        std::string args;
        std::string input;
        int status;
        std::string phrase;
    };
    // /dev/zero has no end, so a command that read its input through before judging it would never
    // return. With --size 4x4 the limit named in the message falls to 4 x 4 = 16 bytes.
    const std::vector<Case> cases = {
        {"g.bmp morphological 0 /dev/zero 0 0", "", 1, "holds more than 1 MB of text"},
        {"g.bmp morphological 0 big.txt 0 0", "", 1, "holds more than 1 MB of text"},
        {"g.bmp morphological 0 wide.txt 0 0", "", 1, "more than 262144 cells"},
        {"g.bmp convolution big.txt 1 1", "", 1, "holds more than 1 MB of text"},
        {"g.bmp convolution /dev/zero 1 1", "", 1, "holds more than 1 MB of text"},
        {"g.bmp convolution wide.txt 1 1", "", 1, "at most 262144 weights"},
        {"g.bmp load-palette big.pal", "", 2, "holds more than 1 MB"},
        {"g.bmp load-palette /dev/zero", "", 2, "holds more than 1 MB"},
        {"- info", "/dev/zero", 2, "far more than the 262144 of the largest RAW image"},
        {"- --size 4x4 info", "/dev/zero", 2, "far more than the 16 of the largest RAW image"},
        {"/dev/zero info", "", 2, "not in a format this command reads"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // The time is looked at only after the command has returned: this catches a slow refusal,
        // but it does not cut short a run that hangs.
        const auto start = std::chrono::steady_clock::now();
        auto r = f.Run(c.args, c.input.empty() ? "/dev/null" : c.input);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);  // no endless read
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.phrase), std::string::npos) << r.err;
    }
    // Standard input within the caps still loads, whatever its format.
    auto r = f.Run("- get-columns", f.dir / "g.bmp");
    EXPECT_EQ(r.status, 0) << r.err;
    // The fixture's g.bmp is 16 pixels wide, so the answer shows that the picture arrived whole
    // through standard input and was not merely accepted.
    EXPECT_EQ(r.out, "16\n");
}

// Every verb: the counts of its synopsis are the counts it takes, and each
// refusal it gives has words in its help.
TEST(ToolMessages, EveryVerbsHelpAgreesWithTheVerb) {
    Files f;
    auto list = f.Run("--list-verbs");
    ASSERT_EQ(list.status, 0);
    std::stringstream names(list.out);
    std::string name;
    size_t verbs = 0;
    while (names >> name) {
        auto help = f.Run(name + " --help");
        ASSERT_EQ(help.status, 0) << name;
        const std::string head = "pictra INPUT " + name;
        // The help of a verb opens with this usage line. Other names in the list have no INPUT in
        // that place and are skipped, since the runs below put an image before the name.
        if (help.out.compare(0, head.size(), head) != 0) continue;  // a command, not a verb
        SCOPED_TRACE(name);
        ++verbs;
        const std::string first = help.out.substr(0, help.out.find('\n'));
        // Skips the name and the space after it. For a verb without arguments the line ends with
        // the name, and std::min keeps substr from starting past the end, which would throw; the
        // empty synopsis then gives {0}.
        const std::set<int> counts = Counts(first.substr(std::min(first.size(), head.size() + 1)));
        std::set<int> listed;
        std::stringstream lines(help.out);
        std::string line;
        while (std::getline(lines, line)) {
            // Only lines with exactly four spaces before "code " count, so the word may appear
            // elsewhere in the help. The number then starts at 4 + 5 = 9.
            const size_t at = line.find("code ");
            if (line.compare(0, 4, "    ") != 0 || at != 4) continue;
            const int code = std::atoi(line.c_str() + 9);
            EXPECT_GT(line.size(), line.find(": ") + 2) << line;  // words after the number
            listed.insert(code);
        }
        // Tries each count from 0 to one above the largest allowed, gaps included: for {2, 4} it
        // runs 0 to 5 and expects 0, 1, 3 and 5 to be refused.
        for (int k = 0; k <= *counts.rbegin() + 1; ++k) {
            std::string args;
            for (int i = 0; i < k; ++i) args += " 1";
            for (const char *image : {"g.bmp", "c.bmp"}) {
                auto r = f.Run(std::string(image) + " " + name + args);
                // Checks both directions at once: a count outside the synopsis must be refused as
                // a count, and one inside it must not be. An allowed count may still fail for
                // another reason, as the arguments are all just 1.
                EXPECT_EQ(CountRefused(r), counts.count(k) == 0) << image << " " << name << args << ": " << r.err;
                const size_t code = r.err.find("(code ");
                // A refusal while loading the input carries a code of the reader and not of the
                // verb, so it is left out. For the rest, the code must come with words and be
                // listed in the verb's help; the number starts 6 characters on, after "(code ".
                if (r.status == 2 && code != std::string::npos && r.err.find("pictra: load:") == std::string::npos) {
                    EXPECT_EQ(r.err.find(": refused (code"), std::string::npos) << r.err;
                    EXPECT_EQ(listed.count(std::atoi(r.err.c_str() + code + 6)), 1u) << r.err;
                }
                if (CountRefused(r)) break;  // the same for every image
            }
        }
    }
    // Guards against a test that passes by skipping: if the usage line changed its form, the loop
    // would take every name for a command and check nothing.
    EXPECT_GT(verbs, 60u);
}

// Every verb's help names the member whose codes it returns and lists
// exactly that member's codes with the table's words (a null pointer the
// command never passes), and any codes of the command's own above them.
TEST(ToolMessages, EveryVerbsCodesComeFromTheTable) {
    Files f;
    int n = 0;
    const PictraResultCode *table = PictraResultCodes(&n);
    auto list = f.Run("--list-verbs");
    ASSERT_EQ(list.status, 0);
    std::stringstream names(list.out);
    std::string name;
    std::set<std::string> named;
    while (names >> name) {
        auto help = f.Run(name + " --help");
        if (help.out.compare(0, 13, "pictra INPUT ") != 0) continue;  // a command, not a verb
        SCOPED_TRACE(name);
        const std::string mark = ", the result codes of ";
        const size_t at = help.out.find(mark);
        // Code to words, as the help prints them, gathered before the table is read so that the
        // two can be compared in both directions.
        std::map<int, std::string> listed;
        std::stringstream lines(help.out);
        std::string line;
        while (std::getline(lines, line))
            if (line.compare(0, 9, "    code ") == 0) listed[std::atoi(line.c_str() + 9)] = line.substr(line.find(": ") + 2);
        // A verb that names no member must list no codes either.
        if (at == std::string::npos) {
            EXPECT_TRUE(listed.empty()) << help.out;
            continue;
        }
        const size_t end = help.out.find(':', at + mark.size());
        // The member's name is the text between the mark and the next colon; it is the key into
        // the table.
        const std::string member = help.out.substr(at + mark.size(), end - at - mark.size());
        named.insert(member);
        std::set<int> expected;
        int largest = 0;
        for (int i = 0; i < n; ++i) {
            if (member != table[i].member) continue;
            // Taken before the next line skips an entry, so codes left out of the help still raise
            // the limit. The absolute value makes a negative code count by its size.
            largest = std::max(largest, std::abs(table[i].code));
            // Such an entry is not expected in the help. If the help lists it all the same, the
            // last loop fails, because its code is not above largest.
            if (table[i].nullPointer == 2) continue;
            expected.insert(table[i].code);
            // Must come before the lines that use listed[...], since operator[] would quietly add
            // an empty entry for a code that is absent.
            ASSERT_EQ(listed.count(table[i].code), 1u) << member << " code " << table[i].code;
            // Compares only the length of the table's text, so the help may add words after it,
            // such as the note on memory checked next.
            EXPECT_EQ(listed[table[i].code].compare(0, std::strlen(table[i].text), table[i].text), 0) << listed[table[i].code];
            EXPECT_EQ(listed[table[i].code].find("(or memory ran out)") != std::string::npos, table[i].memory != 0);
        }
        EXPECT_GT(largest, 0) << member << " is not in the table";
        for (auto &l : listed)
            if (!expected.count(l.first)) {
                // Codes the command adds must be larger than all of the member's, so that one
                // number never has two meanings. If a member's codes end at 3, an added 4 passes
                // and an added 2 fails.
                EXPECT_GT(l.first, largest) << "a code of the command's own below the member's: " << l.second;
            }
    }
    // As with the count of verbs above, this fails if the mark is no longer found and the
    // comparison is skipped for most verbs.
    EXPECT_GT(named.size(), 50u);
}
