// The command's parsing of verb arguments, in process: the descriptions of
// the verbs' arguments and what is made of them, and the one reader of
// kernels and elements, under both verbs' rules.
#include "Cli.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

// A MatrixRules holds the words that the messages are built from, then the lowest and highest cell
// value taken. Its last field asks for a square matrix: "1,2;3" fails here for not being square,
// while under the element's rules the same shape fails only for rows of unequal length.
const cli::MatrixRules kKernel{"convolution", "kernel", "weights", "an integer weight", INT_MIN, INT_MAX, true};
const cli::MatrixRules kElement{"morphological", "element", "cells", "a value 0..255", 0, 255, false};

struct Accepted {
    const char *name;
    std::string text;
    bool inFile;
    int width, height;
    std::vector<int> cells;
};

// Every text either reader took before they were one is still taken.
TEST(ToolArguments, MatrixTextsTaken) {
    testutil::TempDir dir;
    // Separators only end a cell or a row, and an empty one adds nothing. In ",1,,2,;;3,4;" the
    // first row keeps 1 and 2, the row between the two semicolons vanishes and the last semicolon
    // opens no third row, which leaves 2 x 2.
    const Accepted cases[] = {
        {"commas and semicolons", "1,2;3,4", false, 2, 2, {1, 2, 3, 4}},
        {"blanks between cells", "1 2;3\t4", false, 2, 2, {1, 2, 3, 4}},
        {"commas and blanks mixed", " 1, 2 ; 3 ,4 ", false, 2, 2, {1, 2, 3, 4}},
        {"empty cells and rows skipped", ",1,,2,;;3,4;", false, 2, 2, {1, 2, 3, 4}},
        {"signs", "+1,-0;-3,+4", false, 2, 2, {1, 0, -3, 4}},
        {"one cell", "7", false, 1, 1, {7}},
        {"file: a row a line", "1 2\n3 4\n", true, 2, 2, {1, 2, 3, 4}},
        {"file: semicolons too", "1,2;3,4", true, 2, 2, {1, 2, 3, 4}},
        {"file: comments, blank lines, CR LF", "# top\n\n1 2 # first\r\n\n3\t4\r\n# end", true, 2, 2, {1, 2, 3, 4}},
        {"file: vertical tab and form feed are blanks", "1\v2\n3\f4", true, 2, 2, {1, 2, 3, 4}},
        {"file: commas and blanks in a line", "1, 2,,\n ,3 ,4", true, 2, 2, {1, 2, 3, 4}},
    };
    for (const Accepted &c : cases) {
        SCOPED_TRACE(c.name);
        std::string arg = c.text;
        if (c.inFile) {
            arg = dir / "m.txt";
            testutil::WriteFile(arg, std::vector<unsigned char>(c.text.begin(), c.text.end()));
        }
        for (const cli::MatrixRules *rules : {&kKernel, &kElement}) {
            // The element's range starts at 0, so the case with -3 is read under the kernel's
            // rules only; under the element's it would be refused rather than taken.
            if (rules == &kElement && std::find_if(c.cells.begin(), c.cells.end(), [](int v) { return v < 0; }) != c.cells.end())
                continue;
            const cli::Matrix m = cli::ReadMatrix(arg, *rules);
            EXPECT_EQ(m.width, c.width) << rules->verb;
            EXPECT_EQ(m.height, c.height) << rules->verb;
            EXPECT_EQ(m.cells, c.cells) << rules->verb;
        }
    }
    // An element need not be square; its rows come top first, as given.
    const cli::Matrix e = cli::ReadMatrix("0,5,9;1,0,2", kElement);
    EXPECT_EQ(e.width, 3);
    EXPECT_EQ(e.height, 2);
    EXPECT_EQ(e.cells, (std::vector<int>{0, 5, 9, 1, 0, 2}));
    // Weights span the whole int range.
    EXPECT_EQ(cli::ReadMatrix("-2147483648", kKernel).cells, std::vector<int>{INT_MIN});
}

// rows x columns zeros, each cell and row ended as given.
std::string Zeros(int rows, int columns, const char *cellEnd, const char *rowEnd) {
    std::string text;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) text += std::string("0") + cellEnd;
        text += rowEnd;
    }
    return text;
}

enum class Given { inlineText, inFile, noFile };

struct Refused {
    const char *name;
    std::string text;
    Given given;
    const cli::MatrixRules &rules;
    std::string message;  // "@" stands for the file's name
};

TEST(ToolArguments, MatrixTextsRefused) {
    testutil::TempDir dir;
    // Both sizes pass the limit of 262144 cells, which is 512 x 512: 513 x 513 is 263169 and 520 x
    // 520 is 270400. Their texts stay near half a megabyte (513 rows of 1027 characters are
    // 526851), so the 1 MB limit on text does not answer first.
    const std::string square513 = Zeros(513, 513, ",", ";"), wide = Zeros(520, 520, " ", "\n");
    const Given text = Given::inlineText, file = Given::inFile;
    // Some texts break two rules, and the message fixes which check speaks first. The text of
    // 1048577 commas has no cells either, yet its size must be what is reported; the same goes for
    // the file of blanks.
    const Refused cases[] = {
        {"kernel not square", "1,2;3", text, kKernel, "convolution: the kernel must be square: 2 rows of 2 weights, but a row has 1"},
        {"element rows of two lengths", "0,1;0", text, kElement, "morphological: the element's rows differ in length: 2 cells, then 1"},
        {"weight beyond int", "99999999999", text, kKernel, "convolution: '99999999999' in the kernel is not an integer weight"},
        {"element value over 255", "0,256", text, kElement, "morphological: '256' in the element is not a value 0..255"},
        {"element value below 0", "0,-1", text, kElement, "morphological: '-1' in the element is not a value 0..255"},
        {"sign inside a number", "1,2-3;4,5", text, kKernel, "convolution: '2-3' in the kernel is not an integer weight"},
        {"nothing but separators", ";", text, kElement, "morphological: the element has no cells"},
        {"empty argument", "", text, kKernel, "convolution: the kernel has no weights"},
        {"inline text over 1 MB", std::string((1 << 20) + 1, ','), text, kElement,
         "morphological: the element holds more than 1 MB of text"},
        {"more weights than taken", square513, text, kKernel,
         "convolution: the kernel has more than 262144 weights; at most 262144 weights are taken"},
        {"a file of comments only", "# nothing\n\n", file, kElement, "morphological: the element file '@' has no cells"},
        {"a word in a file, with its line", "1 2\n3 x\n", file, kKernel, "convolution: 'x' in line 2 of '@' is not an integer weight"},
        {"a file's rows of two lengths", "0 0\n0 0 0\n", file, kElement,
         "morphological: the element's rows differ in length: 2 cells, then 3 in line 2 of '@'"},
        {"too many cells in a file", wide, file, kElement,
         "morphological: the element has more than 262144 cells; at most 262144 cells are taken"},
        {"a file over 1 MB", std::string((1 << 20) + 1, ' '), file, kKernel,
         "convolution: the kernel file '@' holds more than 1 MB of text; no kernel is that large"},
        {"a missing file", "", Given::noFile, kKernel,
         "convolution: cannot read the kernel file '@': No such file or directory"},
    };
    // All cases share this path, and it is removed at the start of each one. Otherwise the
    // missing-file case would find what an earlier case had written.
    const std::string path = dir / "m.txt";
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        if (c.given == file) testutil::WriteFile(path, std::vector<unsigned char>(c.text.begin(), c.text.end()));
        std::string message = c.message;
        const size_t at = message.find('@');
        // The temporary folder's name is known only at run time, so it is put in here. A message
        // has at most one "@", hence a single replacement, and inline cases have none.
        if (at != std::string::npos) message.replace(at, 1, path);
        try {
            cli::ReadMatrix(c.given == text ? c.text : path, c.rules);
            ADD_FAILURE() << "taken";
        } catch (const cli::UsageError &e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

// Each value checked against the argument at its place, in the words the
// accessors use; option values under the verb and option's name.
TEST(ToolArguments, ValuesCheckedAgainstTheDescription) {
    // Refusals count arguments from 1. Limits are tried on both sides where they matter:
    // 4294967295 is the largest 32-bit unsigned value and is taken by set-pixel, while 4294967296
    // is refused.
    const struct {
        const char *verb;
        std::vector<std::string> values;
        std::map<std::string, std::string> options;
        const char *refusal;  // "": taken
    } cases[] = {
        {"filters", {"18", "1"}, {}, ""},
        {"filters", {"x", "1"}, {}, "filters: argument 1 'x' is not an integer"},
        {"filters", {"1", "4294967296"}, {}, "filters: argument 2 '4294967296' is not an integer in range"},
        {"filters", {"99", "7"}, {}, ""},  // beyond the catalogue: the member's refusal, not the parser's
        {"threshold", {"128", "0", "256"}, {}, "threshold: argument 3 '256' is not a value 0..255"},
        {"set-pixel", {"0", "0", "4294967295"}, {}, ""},
        {"set-pixel", {"0", "0", "4294967296"}, {}, "set-pixel: VALUE must be 0..4294967295"},
        {"initialize", {"-1"}, {}, "initialize: VALUE must be 0..4294967295"},
        {"negative", {}, {}, ""},
        {"negative", {"1,0,0"}, {}, "negative: argument 1 '1,0,0' is not a comma list of 4 integers"},
        {"rotation", {"0", "12.5"}, {}, ""},
        {"rotation", {"0", "1", "2", "nan"}, {}, "rotation: argument 4 'nan' is not a number"},
        {"load-raw", {"a.raw", "3", "x"}, {}, "load-raw: argument 3 'x' is not an integer"},
        {"load-raw", {"x", "3", "4"}, {}, ""},  // a file is not looked at here
        {"convolution", {"1,2;3", "1", "1"}, {}, ""},  // nor a matrix: its reader says what is wrong
        {"histogram", {}, {{"--normalize", "many"}}, "histogram --normalize: argument 1 'many' is not an integer"},
        {"histogram", {}, {{"--normalize", "30"}, {"--svg", "h.svg"}}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.verb);
        const cli::Verb *v = cli::FindVerb(c.verb);
        ASSERT_NE(v, nullptr);
        // CheckArguments returns for accepted values and throws for others. A return with a
        // refusal expected fails on the string comparison, and a throw fails unless its message is
        // the expected one word for word.
        try {
            cli::CheckArguments(*v, c.values, c.options);
            EXPECT_STREQ(c.refusal, "") << "taken";
        } catch (const cli::UsageError &e) {
            EXPECT_EQ(e.what(), std::string(c.refusal));
        }
    }
}

// Forms and optional groups give the counts, the arguments a count stands
// for and the synopsis.
TEST(ToolArguments, FormsAndGroupsGiveCountsAndSynopsis) {
    const struct {
        const char *verb;
        const char *synopsis;
        std::vector<int> counts;
    } cases[] = {
        {"rotation", "MODE ANGLE | MODE VERTICAL HORIZONTAL PLANE", {2, 4}},
        {"load-raw", "FILE [WIDTH HEIGHT]", {1, 3}},
        {"negative", "[ALL,RED,GREEN,BLUE]", {0, 1}},
        {"logic", "OP [FILE]", {1, 2}},
        {"histogram", "[--normalize H] [--svg FILE]", {0}},
        {"info", "", {0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.verb);
        const cli::Verb &v = *cli::FindVerb(c.verb);
        EXPECT_EQ(v.synopsis, c.synopsis);
        EXPECT_EQ(cli::ArgumentCounts(v), c.counts);
        // The list of counts is ascending, so its ends are the verb's limits. The limits alone do
        // not settle whether a count fits: rotation takes 2 or 4 arguments, and 3 lies between
        // them without matching a form.
        EXPECT_EQ(v.minArgs, c.counts.front());
        EXPECT_EQ(v.maxArgs, c.counts.back());
    }
    const cli::Verb &rotation = *cli::FindVerb("rotation");
    // A count picks the form: 4 selects MODE VERTICAL HORIZONTAL PLANE, 2 selects MODE ANGLE, and
    // 3 belongs to neither, so the list is empty. The size is asserted first because four[3] is
    // read next.
    const std::vector<const cli::Arg *> four = cli::ArgumentsFor(rotation, 4);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[3]->name, "PLANE");
    EXPECT_EQ(cli::ArgumentsFor(rotation, 2)[1]->name, "ANGLE");
    EXPECT_TRUE(cli::ArgumentsFor(rotation, 3).empty());
    // A verb option's value is an option of the verb.
    const cli::Verb &histogram = *cli::FindVerb("histogram");
    // Whole pairs are compared, so both the name and the value true must match. Options do not
    // count as arguments, which is why histogram's only count above is 0.
    EXPECT_NE(std::find(histogram.options.begin(), histogram.options.end(), std::make_pair(std::string("--svg"), true)),
              histogram.options.end());
}

// Text as the manual page writes it: '-' and '\\' escaped.
std::string Roffed(const std::string &s) {
    // Characters are replaced one at a time, so a backslash put in by an escape is not escaped
    // again: "--svg" becomes "\-\-svg".
    std::string o;
    for (char c : s) o += c == '-' ? "\\-" : c == '\\' ? "\\e" : std::string(1, c);
    return o;
}

// Every verb's help and manual entry say each argument's name, kind, bounds
// and words as its description has them, and the synopsis is the one made
// from it.
TEST(ToolArguments, HelpAndManualSayTheDescription) {
    std::ostringstream man;
    cli::PrintMan(man);
    for (const auto &entry : cli::Verbs()) {
        const cli::Verb &v = entry.second;
        SCOPED_TRACE(v.name);
        std::ostringstream help;
        cli::PrintVerbHelp(help, v);
        const std::string text = help.str();
        EXPECT_EQ(text.substr(0, text.find('\n')), "pictra INPUT " + v.name + (v.synopsis.empty() ? "" : " " + v.synopsis));
        EXPECT_EQ(v.synopsis, cli::Synopsis(v.args));
        for (const cli::Arg &a : v.args) {
            EXPECT_FALSE(a.words.empty()) << a.name;
            const bool flag = a.kind == cli::Arg::Kind::flag;
            const std::string said = flag ? a.words : cli::KindWords(a) + ": " + a.words;
            // An argument's line starts after two blanks with its name, its option, or both. The
            // newline before and the space after keep the search from stopping at the name inside
            // a sentence or at a longer name that begins alike.
            const size_t line = text.find("\n  " + (a.option.empty() ? a.name : flag ? a.option : a.option + " " + a.name) + " ");
            ASSERT_NE(line, std::string::npos) << a.name << "\n" << text;
            EXPECT_NE(text.find(said, line), std::string::npos) << said << "\n" << text;
        }
        for (const cli::Arg &a : v.args) {
            // Flags stand in bold by their option, other arguments in italics by their name. The
            // roff font marks are added after escaping, since Roffed would turn their backslashes
            // into text.
            const std::string said = a.kind == cli::Arg::Kind::flag
                                         ? "\\fB" + Roffed(a.option) + "\\fR: " + Roffed(a.words) + "\n"
                                         : "\\fI" + Roffed(a.name) + "\\fR: " + Roffed(cli::KindWords(a) + ": " + a.words) + "\n";
            EXPECT_NE(man.str().find(said), std::string::npos) << said;
        }
    }
}

}  // namespace
