// The command's help in process: the one table of families, and the README's
// list of verbs kept to what --help prints.
#include "Cli.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace {

TEST(ToolHelp, EveryVerbIsInAFamilyOfTheTable) {
    const std::vector<std::string> &families = cli::Families();
    std::set<std::string> used;
    for (const auto &v : cli::Verbs()) {
        EXPECT_NE(std::find(families.begin(), families.end(), v.second.family), families.end())
            << v.first << " is in '" << v.second.family << "', which the table of families lacks";
        used.insert(v.second.family);
    }
    for (const std::string &f : families) EXPECT_TRUE(used.count(f)) << "no verb is in '" << f << "'";
}

// The lines between "Verbs:" and the next heading of --help.
std::vector<std::string> HelpVerbLines() {
    std::ostringstream o;
    cli::PrintUsage(o);
    std::istringstream in(o.str());
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "Verbs:") {
            inside = true;
        } else if (inside && (line.empty() || line[0] != ' ')) {
            break;
        } else if (inside) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The README's block of verbs, the fenced lines after "The verbs, by family".
std::vector<std::string> ReadmeVerbLines() {
    const char *root = std::getenv("PICTRA_SOURCE_DIR");
    std::ifstream f(std::string(root ? root : ".") + "/README.md");
    std::vector<std::string> lines;
    int fences = -1;
    for (std::string line; std::getline(f, line);) {
        if (fences < 0) {
            if (line.rfind("The verbs, by family", 0) == 0) fences = 0;
        } else if (line.rfind("```", 0) == 0) {
            if (++fences == 2) break;
        } else if (fences == 1) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(ToolHelp, ReadmeListsEveryFamilyAndVerbAsHelpDoes) {
    const std::vector<std::string> help = HelpVerbLines(), readme = ReadmeVerbLines();
    ASSERT_FALSE(readme.empty()) << "README.md has no list of verbs (PICTRA_SOURCE_DIR)";
    // The families first, in order, so that a missing one is named plainly.
    std::vector<std::string> families;
    for (const std::string &line : readme)
        if (line.size() > 3 && line.compare(0, 2, "  ") == 0 && line[2] != ' ' && line.back() == ':')
            families.push_back(line.substr(2, line.size() - 3));
    EXPECT_EQ(families, cli::Families());
    EXPECT_EQ(readme, help);
}

// What people call a filter finds its number: the catalogue's names and the
// verbs' help are searched.
TEST(ToolHelp, SearchFindsFiltersAndVerbsByWhatTheyDo) {
    const struct {
        const char *word;
        std::vector<std::string> lines;
    } cases[] = {
        {"blur", {"filters 20 1  Gaussian blur 3 x 3", "filters 16 1  box blur", "filters 22 1", "  emboss OFFSET"}},
        {"GAUSSIAN", {"filters 20 1", "filters 21 1", "filters 22 1", "filters 39 2  Laplacian of Gaussian"}},
        {"median", {"filters 18 1  median 3 x 3", "filters 19 1"}},
        {"sobel", {"filters 30 1  Sobel edge magnitude", "filters 31 2", "filters 32 2"}},
        {"edge", {"filters 27 1", "filters 33 1", "filters 36 2"}},
        {"sharpen", {"filters 5 1", "filters 15 1"}},
        {"rotat", {"  rotation MODE ANGLE"}},
        {"gallery", {"  demo [DIR]"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        std::ostringstream o;
        ASSERT_TRUE(cli::PrintSearch(o, c.word));
        for (const std::string &line : c.lines) EXPECT_NE(o.str().find(line), std::string::npos) << line << "\n" << o.str();
    }
    std::ostringstream none;
    EXPECT_FALSE(cli::PrintSearch(none, "zebra"));
    EXPECT_FALSE(cli::PrintSearch(none, ""));
    EXPECT_EQ(none.str(), "");
}

// Every type of the library's catalogue has one distinct name, and the mode
// --list and the gallery give it is one the library takes.
TEST(ToolHelp, CatalogueNamesEveryTypeOnceWithAWorkingMode) {
    const std::vector<cli::CatalogueEntry> &c = cli::FilterCatalogue();
    ASSERT_EQ(c.size(), 41u);
    std::set<std::string> names;
    CPictra grey = testutil::Random(12, 9, 8, 5);
    for (size_t t = 0; t < c.size(); ++t) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(names.insert(c[t].name).second) << c[t].name;
        CPictra img = grey;
        EXPECT_EQ(img.fnPIC_Filters(static_cast<int>(t), c[t].mode), 0);
    }
    CPictra img = grey;
    EXPECT_NE(img.fnPIC_Filters(static_cast<int>(c.size()), 1), 0) << "the library has more types than the names";
    std::ostringstream o;
    cli::FindVerb("filters")->list(o);
    for (size_t t = 0; t < c.size(); ++t)
        EXPECT_NE(o.str().find("filters " + std::to_string(t) + " " + std::to_string(c[t].mode) + " "), std::string::npos) << t;
}

// Completion offers what the description says goes at the place: file
// names for files, the values of a small range, verbs once the last verb
// has what it needs.
TEST(ToolHelp, CompletionFollowsTheDescriptions) {
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> offered, notOffered;
    } cases[] = {
        {{"in.bmp", ""}, {"filters", "negative"}, {"-f"}},
        {{"in.bmp", "filters", ""}, {}, {"-f", "negative", "0"}},  // TYPE 0..40: too many to list
        {{"in.bmp", "filters", "18", ""}, {"0", "1", "2"}, {"negative", "3"}},
        {{"in.bmp", "filters", "18", "1", ""}, {"negative"}, {"0"}},
        {{"in.bmp", "arithmetic", ""}, {"0", "5"}, {"-f", "6"}},
        {{"in.bmp", "arithmetic", "0", ""}, {"-f"}, {"negative"}},
        {{"in.bmp", "logic", "0", ""}, {"-f", "negative"}, {}},  // FILE may be left out
        {{"in.bmp", "rotation", "0", ""}, {}, {"-f", "negative"}},
        {{"in.bmp", "negative", "rotation", ""}, {"0", "1"}, {"negative"}},
        {{"in.bmp", "histogram", "--svg", ""}, {"-f"}, {"negative"}},
        {{"in.bmp", "--threads", "2", "flip", ""}, {"0", "1"}, {}},
        {{"in.bmp", "-o", ""}, {"-f"}, {"negative"}},
        {{"in.bmp", "--format", ""}, {"bmp", "raw"}, {"-f"}},
        {{"in.bmp", "convolution", "--"}, {"--top-down", "--json", "--help"}, {}},
    };
    for (const auto &c : cases) {
        // --format is the add-on's.
        if (c.words[1] == "--format" && !cli::GlobalOptions().count("--format")) continue;
        std::string line;
        for (const std::string &w : c.words) line += w + " ";
        SCOPED_TRACE(line);
        const std::vector<std::string> got = cli::Completions(c.words);
        for (const std::string &w : c.offered) EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << w;
        for (const std::string &w : c.notOffered) EXPECT_EQ(std::find(got.begin(), got.end(), w), got.end()) << w;
    }
}

#ifdef PICTRA_EXE
// The bash completion script offers what pictra --complete says, and file
// names where it says "-f".
TEST(ToolHelp, CompletionScriptOffersWhatTheCommandSays) {
    const char *root = std::getenv("PICTRA_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    testutil::TempDir dir, bin;
    for (const char *name : {"a.bmp", "b.txt"}) testutil::WriteFile(dir / name, {'x'});
    // The script runs "pictra": here the command as the tests run it (under
    // an emulator in a cross-build).
    const std::string shim = "#!/bin/sh\nexec '" + std::string(PICTRA_EXE) + "' \"$@\"\n";
    testutil::WriteFile(bin / "pictra", std::vector<unsigned char>(shim.begin(), shim.end()));
    ASSERT_EQ(chmod((bin / "pictra").c_str(), 0755), 0);
    const std::string script =
        "PATH='" + bin.path() + "':$PATH\n"
        "source '" + std::string(root) + "/tools/pictra-completion.bash'\n"
        "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _pictra;\n"
        "      printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '; echo; }\n"
        "t pictra a.bmp filters 18 ''\n"
        "t pictra a.bmp arithmetic 0 ''\n"
        "t pictra a.bmp neg\n"
        "t pictra a.bmp -o ''\n"
        "t pictra batch --out o negative -- ''\n";
    const std::string file = dir / "t.sh";
    testutil::WriteFile(file, std::vector<unsigned char>(script.begin(), script.end()));
    const std::string out = dir / "out";
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && bash '" + file + "' >'" + out + "' 2>&1").c_str()), 0);
    const std::vector<unsigned char> bytes = testutil::ReadFile(out);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "0 1 2 \n"
              "a.bmp b.txt out t.sh \n"
              "negative \n"
              "a.bmp b.txt out t.sh \n"
              "a.bmp b.txt out t.sh \n");
}
#endif

}  // namespace
