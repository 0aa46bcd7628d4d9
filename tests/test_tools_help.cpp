// The command's help in process: the one table of families, and the README's
// list of verbs kept to what --help prints.
#include "Cli.h"

#include <gtest/gtest.h>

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

}  // namespace
