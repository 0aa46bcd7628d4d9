// The command for real work: batches, JSON for scripts, the gallery.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <sys/wait.h>

using testutil::RunCli;
using testutil::TempDir;

namespace {
// Single quotes keep blanks, double quotes, backslashes and non-ASCII bytes literal in the shell,
// as the odd file names below need. The string itself must not contain a single quote, which would
// end the quoting.
std::string Q(const std::string &s) { return "'" + s + "'"; }

// Just enough JSON to read back what `info --json` prints: objects, strings,
// numbers, booleans and lists of strings (kept as "a; b"); nested objects
// flatten to "outer.inner" keys.
class Json {
public:
    explicit Json(const std::string &s) : m_s(s) {}
    // True only when one object fills the whole text: after it just white space may follow. The
    // position is not set back, so an object of this class reads its text once.
    bool Parse(std::map<std::string, std::string> &out) {
        Space();
        return Object("", out) && (Space(), m_i == m_s.size());
    }

private:
    void Space() {
        while (m_i < m_s.size() && std::isspace(static_cast<unsigned char>(m_s[m_i]))) ++m_i;
    }
    bool String(std::string &v) {
        if (m_i >= m_s.size() || m_s[m_i] != '"') return false;
        for (++m_i; m_i < m_s.size() && m_s[m_i] != '"'; ++m_i) {
            if (m_s[m_i] == '\\') ++m_i;
            v += m_s[m_i];
        }
        return m_i++ < m_s.size();
    }
    bool Object(const std::string &prefix, std::map<std::string, std::string> &out) {
        // m_s is const, so reading it at index size() gives a null character. It matches none of
        // the expected signs, so text that breaks off here, or before a colon, comma or brace, is
        // refused without a separate length check.
        if (m_s[m_i] != '{') return false;
        ++m_i;
        for (;;) {
            Space();
            std::string key;
            if (!String(key)) return false;
            Space();
            if (m_s[m_i++] != ':') return false;
            Space();
            // Nested keys grow from the left: minLevel inside histogram is stored as
            // "histogram.minLevel". All levels write into the same map, where a repeated key keeps
            // its last value.
            std::string full = prefix.empty() ? key : prefix + "." + key;
            if (m_s[m_i] == '{') {
                if (!Object(full, out)) return false;
            } else if (m_s[m_i] == '"') {
                std::string v;
                if (!String(v)) return false;
                out[full] = v;
            } else if (m_s[m_i] == '[') {
                // Only strings may stand in the list; a number or a nested list makes String fail.
                // An empty list is stored as an empty string. The comma between items is stepped
                // over if present but not demanded.
                std::string all;
                for (++m_i, Space(); m_i < m_s.size() && m_s[m_i] != ']'; Space()) {
                    std::string v;
                    if (!String(v)) return false;
                    all += (all.empty() ? "" : "; ") + v;
                    Space();
                    if (m_i < m_s.size() && m_s[m_i] == ',') ++m_i;
                }
                if (m_i++ >= m_s.size()) return false;
                out[full] = all;
            } else {
                // Numbers and booleans are kept as written, so the tests compare "6" and "true" as
                // text. An empty run means a character that starts no known value.
                size_t start = m_i;
                while (m_i < m_s.size() && (std::isalnum(static_cast<unsigned char>(m_s[m_i])) || m_s[m_i] == '-' || m_s[m_i] == '.')) ++m_i;
                if (start == m_i) return false;
                out[full] = m_s.substr(start, m_i - start);
            }
            Space();
            if (m_s[m_i] == ',') {
                ++m_i;
                continue;
            }
            return m_s[m_i++] == '}';
        }
    }
    // Only a reference is held: the text must outlive the parser, so a temporary string will do
    // only within one full expression.
    const std::string &m_s;
    size_t m_i = 0;
};
}  // namespace

TEST(ToolJson, InfoParsesBack) {
    TempDir dir;
    // Each pixel is 10 plus its column, so the six columns hold 10 to 15, the extremes expected of
    // the histogram below. The double quote in the file name makes the command escape it.
    CPictra img = testutil::Make(6, 4, 8, [](int x, int) { return static_cast<unsigned>(10 + x); });
    std::string path = dir / "we\"ird.bmp";
    img.fnPIC_SaveBMP(CString(path.c_str()));
    auto r = RunCli("info --json " + Q(path));
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> v;
    ASSERT_TRUE(Json(r.out).Parse(v)) << r.out;
    EXPECT_EQ(v["width"], "6");
    EXPECT_EQ(v["height"], "4");
    EXPECT_EQ(v["bitCount"], "8");
    EXPECT_EQ(v["paletteEntries"], "256");
    EXPECT_EQ(v["gray"], "true");
    EXPECT_EQ(v["format"], "BMP");
    EXPECT_EQ(v["name"], "we\"ird.bmp");
    EXPECT_EQ(v["histogram.minLevel"], "10");
    EXPECT_EQ(v["histogram.maxLevel"], "15");
}

// File names of any bytes give valid JSON: UTF-8 as it is, each other byte
// U+FFFD, and then the exact bytes in hex beside.
TEST(ToolJson, NamesOfAnyBytes) {
    TempDir dir;
    CPictra img = testutil::Random(3, 2, 8);
    const struct {
        const char *what;
        std::string name, field;  // the file's name, its JSON fields
    } cases[] = {
        {"plain", "plain.bmp", "\"name\": \"plain.bmp\", \"width\""},
        {"UTF-8 of 2, 3 and 4 bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80.bmp",
         "\"name\": \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80.bmp\", \"width\""},
        {"a control character", "c\x01.bmp", "\"name\": \"c\\u0001.bmp\", \"width\""},
        {"a Latin-1 byte", "a\xff.bmp", "\"name\": \"a\\ufffd.bmp\", \"nameBytes\": \"61ff2e626d70\", \"width\""},
        {"an overlong slash", "\xc0\xaf.bmp", "\"name\": \"\\ufffd\\ufffd.bmp\", \"nameBytes\": \"c0af2e626d70\""},
        {"a surrogate", "\xed\xa0\x80.bmp", "\"name\": \"\\ufffd\\ufffd\\ufffd.bmp\", \"nameBytes\": \"eda0802e626d70\""},
        {"cut short", "\xe2\x82.bmp", "\"name\": \"\\ufffd\\ufffd.bmp\", \"nameBytes\": \"e2822e626d70\""},
        {"past U+10FFFF", "\xf4\x90\x80\x80.bmp",
         "\"name\": \"\\ufffd\\ufffd\\ufffd\\ufffd.bmp\", \"nameBytes\": \"f49080802e626d70\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(img.fnPIC_SaveBMP(CString((dir / c.name).c_str())), 0);
        auto r = RunCli("info --json " + Q(dir / c.name));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.field), std::string::npos) << r.out;
        // fileBytes must appear just when the case expects nameBytes: a name that is valid UTF-8
        // gets neither.
        const bool raw = c.field.find("nameBytes") != std::string::npos;
        EXPECT_EQ(r.out.find("\"fileBytes\": ") != std::string::npos, raw) << r.out;
        std::map<std::string, std::string> v;
        EXPECT_TRUE(Json(r.out).Parse(v)) << r.out;
    }
}

TEST(ToolBatch, MixOfGoodAndBrokenFiles) {
    TempDir dir;
    std::vector<std::string> good;
    // Widths run from 5 to 10 and each file has its own seed, so the pictures differ and can be
    // made again from the same numbers when the inputs are checked.
    for (int i = 0; i < 6; ++i) {
        CPictra img = testutil::Random(5 + i, 4, 8, static_cast<unsigned>(i));
        good.push_back(dir / ("g" + std::to_string(i) + ".bmp"));
        img.fnPIC_SaveBMP(CString(good.back().c_str()));
    }
    testutil::WriteFile(dir / "broken.bmp", {'B', 'M', 0, 0});
    std::string files;
    for (auto &g : good) files += " " + Q(g);
    files += " " + Q(dir / "broken.bmp") + " " + Q(dir / "missing.bmp");
    // Words before -- are the verb and its arguments, those after it the files; the list begins
    // with a blank. One bad file does not stop the rest, so three jobs still finish all six good
    // ones.
    auto r = RunCli("batch --jobs 3 initialize 7 --" + files);
    EXPECT_EQ(r.status, 2);  // not all succeeded
    // The broken file is refused; the missing one failed (it could not be opened).
    EXPECT_NE(r.err.find("8 files: 6 done, 1 refused, 1 failed"), std::string::npos) << r.err;
    // Without --out the results lie beside the inputs with -out before the extension, g0.bmp
    // giving g0-out.bmp.
    for (int i = 0; i < 6; ++i) {
        CPictra out;
        ASSERT_EQ(out.fnPIC_LoadBMP(CString((dir / ("g" + std::to_string(i) + "-out.bmp")).c_str())), 0);
        EXPECT_EQ(out.fnPIC_GetPixel(0, 0), 7u);
        CPictra in;  // inputs untouched
        in.fnPIC_LoadBMP(CString(good[static_cast<size_t>(i)].c_str()));
        EXPECT_EQ(testutil::Pixels(in), testutil::Pixels(*std::make_unique<CPictra>(testutil::Random(5 + i, 4, 8, static_cast<unsigned>(i)))));
    }
    EXPECT_FALSE(testutil::Exists(dir / "broken-out.bmp"));
}

TEST(ToolBatch, AllGoodExitsZeroAndReadsFilesFromStdin) {
    TempDir dir;
    std::string list = dir / "list.txt", outDir = dir / "out";
    std::string names;
    for (int i = 0; i < 3; ++i) {
        std::string p = dir / ("f" + std::to_string(i) + ".bmp");
        CPictra().fnPIC_SaveBMP(CString(p.c_str()));
        names += p + "\n";
    }
    testutil::WriteFile(list, std::vector<unsigned char>(names.begin(), names.end()));
    ASSERT_EQ(std::system(("mkdir " + Q(outDir)).c_str()), 0);
    // No -- and no files on the command line: the names come from standard input, one a line. With
    // --out a result keeps its input's name, hence f2.bmp and not f2-out.bmp.
    auto r = RunCli("batch --out " + Q(outDir) + " set-pixel 0 0 9", list);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("3 files: 3 done, 0 refused, 0 failed"), std::string::npos) << r.err;
    EXPECT_TRUE(testutil::Exists(outDir + "/f2.bmp"));
}

// Many small files on many jobs: the progress lines count 1, 2 ... N, each
// number once, whichever job finishes first.
TEST(ToolBatch, ProgressCountsEachFileOnceInOrder) {
    TempDir dir;
    const int n = 300;
    std::string files;
    for (int i = 0; i < n; ++i) {
        const std::string p = dir / ("f" + std::to_string(i) + ".bmp");
        testutil::Random(3, 2, 8, static_cast<unsigned>(i)).fnPIC_SaveBMP(CString(p.c_str()));
        files += " " + Q(p);
    }
    auto r = RunCli("batch --jobs 8 --out " + Q(dir / "out") + " negative --" + files);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> counted;
    std::istringstream lines(r.err);
    // A progress line starts with a bracket and its number; atoi reads from just after the bracket
    // and stops at the first character that is no digit. Other lines, such as the summary, are
    // passed over.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[", 0) == 0) counted.push_back(std::atoi(line.c_str() + 1));
    std::vector<int> expected(n);
    for (int i = 0; i < n; ++i) expected[static_cast<size_t>(i)] = i + 1;
    // The list is compared unsorted, so a job must take its number and write its line as one step.
    // Were these apart, a job with number 5 could print before the one with 4.
    EXPECT_EQ(counted, expected) << r.err;
}

TEST(ToolBatch, NeverOverwritesAnInputUnlessAsked) {
    TempDir dir;
    std::string p = dir / "a.bmp";
    CPictra().fnPIC_SaveBMP(CString(p.c_str()));
    auto before = testutil::ReadFile(p);
    // An empty suffix makes the result's path the input's own. That is refused with a pointer to
    // --in-place, which is the way to ask for it, as the next run does.
    auto r = RunCli("batch --suffix '' initialize 1 -- " + Q(p));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--in-place"), std::string::npos) << r.err;
    EXPECT_EQ(testutil::ReadFile(p), before);
    r = RunCli("batch --in-place initialize 1 -- " + Q(p));
    EXPECT_EQ(r.status, 0) << r.err;
    CPictra img;
    img.fnPIC_LoadBMP(CString(p.c_str()));
    EXPECT_EQ(img.fnPIC_GetPixel(3, 3), 1u);
}

TEST(ToolBatch, UsageErrorsStopEverything) {
    TempDir dir;
    std::string p = dir / "a.bmp";
    CPictra().fnPIC_SaveBMP(CString(p.c_str()));
    // Status 1 means the command line itself was wrong, and no file is touched; status 2 elsewhere
    // means a sound command that did not succeed for all files.
    EXPECT_EQ(RunCli("batch no-such-verb -- " + Q(p)).status, 1);
    EXPECT_EQ(RunCli("batch initialize notanumber -- " + Q(p)).status, 1);
    EXPECT_EQ(RunCli("batch --jobs 0 initialize 1 -- " + Q(p)).status, 1);
    EXPECT_FALSE(testutil::Exists(dir / "a-out.bmp"));
}

TEST(ToolDemo, GalleryHasEveryPanelAndEveryImageLoads) {
    TempDir dir;
    auto r = RunCli("demo " + Q(dir / "g"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The blank before 0 keeps "10 failed" from matching.
    EXPECT_NE(r.out.find(" 0 failed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("skipped"), std::string::npos) << r.out;  // every verb of the gallery exists
    EXPECT_NE(r.out.find("index.html"), std::string::npos);
    auto page = testutil::ReadFile(dir / "g/index.html");
    std::string html(page.begin(), page.end());
    EXPECT_EQ(html.find("src=\"http"), std::string::npos);  // nothing fetched from a network
    EXPECT_EQ(html.find("href=\"http"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("<svg"), std::string::npos);  // the histogram charts
    size_t images = 0;
    std::string files;
    // The opening text <img src=" is 10 characters long, so the name starts at at + 10 and runs to
    // the next quote. Names are relative to the page, which lies in g.
    for (size_t at = html.find("<img src=\""); at != std::string::npos; at = html.find("<img src=\"", at + 1)) {
        size_t start = at + 10, end = html.find('"', start);
        std::string file = html.substr(start, end - start);
        files += " " + Q(dir / ("g/" + file));
#ifdef PICTRA_CLI_HAS_IO
        EXPECT_EQ(file.substr(file.size() - 4), ".png");  // smaller than BMP
#endif
        ++images;
    }
    // Guards the loop above, which would pass without checking anything if the page had no
    // pictures.
    EXPECT_GT(images, 100u);
    // Each picture reads back (info refuses the lot when one does not).
    r = RunCli("info" + files);
    EXPECT_EQ(r.status, 0) << r.err;
}

namespace {
// A folder of small BMP files for planning cases; every file differs.
struct BatchFolder {
    TempDir dir;
    // The name may hold folders, which are made first; size and depth are fixed, so
    // testutil::Random(6, 5, 8, seed) gives the same picture again for comparison. An EXPECT is
    // used because an ASSERT needs a function returning void.
    std::string Make(const std::string &name, unsigned seed = 1) {
        const std::string path = dir / name;
        const size_t slash = path.find_last_of('/');
        EXPECT_EQ(std::system(("mkdir -p " + Q(path.substr(0, slash))).c_str()), 0);
        CPictra img = testutil::Random(6, 5, 8, seed);
        img.fnPIC_SaveBMP(CString(path.c_str()));
        return path;
    }
    std::vector<unsigned char> Bytes(const std::string &name) { return testutil::ReadFile(dir / name); }
};

std::string Joined(const std::vector<std::string> &paths) {
    std::string o;
    for (const std::string &p : paths) o += " " + Q(p);
    return o;
}
}  // namespace

// Runs that would write one file twice, or over an input, do nothing at all.
TEST(ToolBatchPlan, ClashesRefuseTheWholeRun) {
    struct Case {
        const char *what;
        std::vector<std::string> make;   // files made first, relative to the folder
        std::string links;               // shell commands run in the folder
        std::string options;
        std::vector<std::string> files;  // given to batch
        std::string phrase;
    };
    // With no --out, e/x.bmp would be written to e/x-out.bmp, which is the second input. The link
    // cases need files compared by identity, not by path: h-out.bmp is a second name of k.bmp. In
    // the last case x.bmp and x.dib both become out/x.bmp.
    const std::vector<Case> cases = {
        {"output is a later input", {"e/x.bmp", "e/x-out.bmp"}, "", "", {"e/x.bmp", "e/x-out.bmp"}, "would overwrite the input"},
        {"same name from two folders", {"a/x.bmp", "b/x.bmp"}, "", "--out out", {"a/x.bmp", "b/x.bmp"}, "is also the result of"},
        {"PGM and BMP of one stem", {"y.bmp"}, "cp y.bmp y.pgm", "", {"y.bmp", "y.pgm"}, "is also the result of"},
        {"PGM and BMP into --out", {"a/x.bmp"}, "cp a/x.bmp a/x.pgm", "--out out", {"a/x.bmp", "a/x.pgm"}, "is also the result of"},
        {"output a hard link to an input", {"h.bmp", "k.bmp"}, "ln k.bmp h-out.bmp", "", {"h.bmp", "k.bmp"}, "would overwrite the input"},
        {"output a symbolic link to an input", {"s.bmp", "t.bmp"}, "ln -s t.bmp s-out.bmp", "", {"s.bmp", "t.bmp"},
         "would overwrite the input"},
        {"empty suffix", {"a.bmp"}, "", "--suffix ''", {"a.bmp"}, "--in-place"},
        {"one output by two spellings", {"a/x.bmp", "b/x.bmp"}, "", "--out new/../new/./", {"a/x.bmp", "b/x.bmp"},
         "is also the result of"},
        {"a file twice", {"d.bmp"}, "", "", {"d.bmp", "./d.bmp"}, "the same file as"},
        {"a file twice in place", {"d.bmp"}, "", "--in-place", {"d.bmp", "./d.bmp"}, "the same file as"},
        {"a file and its hard link in place", {"d.bmp"}, "ln d.bmp e.bmp", "--in-place", {"d.bmp", "e.bmp"}, "the same file as"},
        {"two formats of one stem made one by --format", {"a/x.bmp"}, "cp a/x.bmp a/x.dib", "--out out --format bmp",
         {"a/x.bmp", "a/x.dib"}, "is also the result of"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BatchFolder f;
        for (size_t i = 0; i < c.make.size(); ++i) f.Make(c.make[i], static_cast<unsigned>(i + 1));
        if (!c.links.empty()) {
            ASSERT_EQ(std::system(("cd " + Q(f.dir.path()) + " && " + c.links).c_str()), 0);
        }
        std::vector<std::string> before;
        for (const std::string &m : c.make) {
            auto bytes = f.Bytes(m);
            before.push_back(std::string(bytes.begin(), bytes.end()));
        }
        std::vector<std::string> files;
        for (const std::string &n : c.files) files.push_back(f.dir / n);
        auto r = RunCli("batch " + c.options + " negative --" + Joined(files));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("nothing done"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.phrase), std::string::npos) << r.err;
        // Padded as in a progress line, so that "nothing done" in the refusal does not match.
        EXPECT_EQ(r.err.find("done    "), std::string::npos) << r.err;
        // The inputs must be byte for byte as before: a clash found halfway, after some files were
        // written, would not do.
        for (size_t i = 0; i < c.make.size(); ++i) {
            auto now = f.Bytes(c.make[i]);
            EXPECT_EQ(std::string(now.begin(), now.end()), before[i]) << c.make[i];
        }
        EXPECT_FALSE(testutil::Exists(f.dir / "out"));  // not even the folder
        EXPECT_FALSE(testutil::Exists(f.dir / "new"));
    }
}

TEST(ToolBatchPlan, UniqueNamesTheLaterResults) {
    BatchFolder f;
    std::vector<std::string> in = {f.Make("a/x.bmp", 1), f.Make("b/x.bmp", 2), f.Make("c/x.bmp", 3)};
    ASSERT_EQ(std::system(("mkdir " + Q(f.dir / "out")).c_str()), 0);
    testutil::WriteFile(f.dir / "out/x-1.bmp", {'o', 'l', 'd'});  // exists: skipped, kept
    auto r = RunCli("batch --unique --out " + Q(f.dir / "out") + " negative --" + Joined(in));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(f.Bytes("out/x-1.bmp"), (std::vector<unsigned char>{'o', 'l', 'd'}));
    // The first result takes x.bmp. The second finds that name taken by this run and x-1.bmp on
    // disk, so it gets x-2.bmp; the third goes on to x-3.bmp.
    const char *names[] = {"out/x.bmp", "out/x-2.bmp", "out/x-3.bmp"};
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        CPictra got, want = testutil::Random(6, 5, 8, i + 1);
        ASSERT_EQ(got.fnPIC_LoadBMP(CString((f.dir / names[i]).c_str())), 0);
        want.fnPIC_Negative();
        EXPECT_EQ(testutil::Pixels(got), testutil::Pixels(want));  // each result from its own input, in order
    }
    // A result that would be an input gets a new name too.
    BatchFolder g;
    // x.bmp would give x-out.bmp, which is an input, so it becomes x-out-1.bmp; x-out.bmp gives
    // x-out-out.bmp, which is free.
    std::vector<std::string> pair = {g.Make("x.bmp", 1), g.Make("x-out.bmp", 2)};
    auto before = g.Bytes("x-out.bmp");
    r = RunCli("batch --unique negative --" + Joined(pair));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(g.Bytes("x-out.bmp"), before);
    EXPECT_TRUE(testutil::Exists(g.dir / "x-out-1.bmp"));
    EXPECT_TRUE(testutil::Exists(g.dir / "x-out-out.bmp"));
    // A file that is no input of the run is not replaced either, not even
    // under the first name: that result takes the next free one.
    BatchFolder h;
    const std::string first = h.Make("a/y.bmp", 1);
    ASSERT_EQ(std::system(("mkdir " + Q(h.dir / "out")).c_str()), 0);
    for (const char *taken : {"out/y.bmp", "out/y-1.bmp"}) testutil::WriteFile(h.dir / taken, {'o', 'l', 'd'});
    r = RunCli("batch --unique --out " + Q(h.dir / "out") + " negative -- " + Q(first));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *taken : {"out/y.bmp", "out/y-1.bmp"}) EXPECT_EQ(h.Bytes(taken), (std::vector<unsigned char>{'o', 'l', 'd'})) << taken;
    EXPECT_NE(r.err.find(" -> " + h.dir / "out/y-2.bmp"), std::string::npos) << r.err;
}

// --format gives every result the format's extension, the stem kept, before
// the verbs or among them; a format the command cannot write is a usage error.
TEST(ToolBatchPlan, FormatNamesTheResultsExtension) {
#ifdef PICTRA_CLI_HAS_IO
    const std::string format = "png";
#else
    const std::string format = "pgm";
#endif
    for (const std::string where : {"before", "among"}) {
        SCOPED_TRACE(where);
        BatchFolder f;
        std::vector<std::string> in = {f.Make("a/p000.bmp", 1), f.Make("a/p001.bmp", 2)};
        const std::string out = " --out " + Q(f.dir / "out");
        auto r = where == std::string("before") ? RunCli("batch --format " + format + out + " negative --" + Joined(in))
                                                : RunCli("batch" + out + " negative --format " + format + " --" + Joined(in));
        ASSERT_EQ(r.status, 0) << r.err;
        for (unsigned i = 0; i < 2; ++i) {
            const std::string name = f.dir / ("out/p00" + std::to_string(i) + "." + format);
            // Reading the result back shows that it holds a picture. The checks after it refuse a
            // result that kept .bmp or only gained a second extension, as in p000.png.bmp.
            auto back = RunCli(Q(name) + " get-color-depth");
            EXPECT_EQ(back.status, 0) << name << back.err;
            EXPECT_FALSE(testutil::Exists(f.dir / ("out/p00" + std::to_string(i) + ".bmp")));
            EXPECT_FALSE(testutil::Exists(f.dir / ("out/p00" + std::to_string(i) + "." + format + ".bmp")));
        }
    }
    BatchFolder g;
    std::vector<std::string> in = {g.Make("x.bmp", 1)};
    auto r = RunCli("batch --format xyz --out " + Q(g.dir / "out") + " negative --" + Joined(in));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--format xyz"), std::string::npos) << r.err;
    EXPECT_FALSE(testutil::Exists(g.dir / "out"));
    // --format and --in-place exclude each other, even here where the format is the one the file
    // already has.
    r = RunCli("batch --format bmp --in-place negative --" + Joined(in));
    EXPECT_EQ(r.status, 1) << r.err;
}

TEST(ToolBatchPlan, MissingOutFolderIsMade) {
    BatchFolder f;
    std::string in = f.Make("a.bmp");
    // Both levels of the folder are missing, and the slash at the end must not show up doubled in
    // a printed path.
    auto r = RunCli("batch --out " + Q(f.dir / "new/deeper/") + " negative -- " + Q(in));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testutil::Exists(f.dir / "new/deeper/a.bmp"));
    EXPECT_EQ(r.err.find("//"), std::string::npos) << r.err;
    // A file where the folder should be is a failure before any work.
    testutil::WriteFile(f.dir / "plain", {'x'});
    r = RunCli("batch --out " + Q(f.dir / "plain/sub") + " negative -- " + Q(in));
    // Status 2, not 1: the command line is sound, but the folder cannot be made below a plain
    // file.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot make the folder"), std::string::npos) << r.err;
}

// Broken inputs, unwritable results and failed writes each get their line;
// the others go on and the summary always comes.
TEST(ToolBatchPlan, FailuresDoNotStopTheOthers) {
    BatchFolder f;
    const std::string pgm = "P5\n2 2\n255\nabcd";
    testutil::WriteFile(f.dir / "grey.pgm", std::vector<unsigned char>(pgm.begin(), pgm.end()));
    testutil::WriteFile(f.dir / "broken.bmp", {'B', 'M', 0, 0});
    const std::string big = f.dir / "big.bmp";
    CPictra large = testutil::Random(100, 100, 24, 3);
    ASSERT_EQ(large.fnPIC_SaveBMP(CString(big.c_str())), 0);
    struct Entry {
        std::string path;
        const char *line;  // the word of its line
        // 0 means that the pixels are not compared in the loop below; grey.pgm has its own check
        // at the end.
        unsigned seed;     // of its pixels when done
    };
    const std::vector<Entry> entries = {
        {f.Make("g1.bmp", 1), "done    ", 1},
        {f.dir / "broken.bmp", "refused ", 0},
        {f.Make("g2.bmp", 2), "done    ", 2},
#ifdef PICTRA_CLI_HAS_IO
        {f.dir / "grey.pgm", "done    ", 0},  // written back as PGM
#else
        {f.dir / "grey.pgm", "refused ", 0},  // no PGM writer: cannot go back in place
#endif
        // Larger than the file-size limit the run is given: its write fails.
        {big, "failed  ", 0},
        {f.Make("g3.bmp", 4), "done    ", 4},
    };
    std::vector<std::string> files;
    for (const Entry &e : entries) files.push_back(e.path);
    // 16 blocks are at least 8 KB: far below the large picture's 30 KB.
    auto r = RunCli("batch --in-place --jobs 2 negative --" + Joined(files), "", "ulimit -f 16; ");
    // Going over the limit raises SIGXFSZ, which ends a process by default, so getting status 2
    // and a summary shows that the command turns it into a failed write.
    EXPECT_EQ(r.status, 2);
#ifdef PICTRA_CLI_HAS_IO
    EXPECT_NE(r.err.find("6 files: 4 done, 1 refused, 1 failed"), std::string::npos) << r.err;
#else
    EXPECT_NE(r.err.find("6 files: 3 done, 2 refused, 1 failed"), std::string::npos) << r.err;
#endif
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.path);
        // Word and path are looked for together, since jobs finish in no fixed order and a line's
        // place says nothing.
        EXPECT_NE(r.err.find("] " + std::string(e.line) + e.path), std::string::npos) << r.err;
        if (!e.seed) continue;
        CPictra got, want = testutil::Random(6, 5, 8, e.seed);
        ASSERT_EQ(got.fnPIC_LoadBMP(CString(e.path.c_str())), 0);
        want.fnPIC_Negative();
        EXPECT_EQ(testutil::Pixels(got), testutil::Pixels(want));
    }
#ifdef PICTRA_CLI_HAS_IO
    // Each byte is 255 minus the old one: 'a' is 97 and gives 158, or 0x9e; the header stays.
    const std::string negated = "P5\n2 2\n255\n\x9e\x9d\x9c\x9b";
    EXPECT_EQ(testutil::ReadFile(f.dir / "grey.pgm"), std::vector<unsigned char>(negated.begin(), negated.end()));
#else
    EXPECT_EQ(testutil::ReadFile(f.dir / "grey.pgm"), std::vector<unsigned char>(pgm.begin(), pgm.end()));
#endif
}

// Each file's message is one line with one "pictra: ", naming the file and,
// for a failed write, the result rather than its temporary.
TEST(ToolBatchPlan, EachMessageHasOnePrefixAndNamesItsFile) {
    BatchFolder f;
    const std::string out = f.dir / "out";
    const std::string grey = f.Make("g.bmp", 1), missing = f.dir / "missing.bmp";
    const std::string big = f.dir / "big.bmp", one = f.dir / "one.bmp";
    ASSERT_EQ(testutil::Random(200, 200, 8, 2).fnPIC_SaveBMP(CString(big.c_str())), 0);  // 40 KB: over the limit below
    ASSERT_EQ(testutil::Random(6, 5, 1, 3).fnPIC_SaveBMP(CString(one.c_str())), 0);
    ASSERT_EQ(std::system(("mkdir " + Q(out)).c_str()), 0);
    testutil::WriteFile(out + "/g.bmp", {'o', 'l', 'd'});
    // Replacing a file by renaming a temporary over it needs only a writable folder, so mode 0444
    // would not stop that; the expected refusal has to come from a look at the file itself.
    chmod((out + "/g.bmp").c_str(), 0444);
    const struct {
        std::string file, line;  // the start of its message
    } expected[] = {
        {grey, "pictra: batch: " + grey + ": cannot write '" + out + "/g.bmp': it is read-only"},
        {big, "pictra: batch: " + big + ": cannot write '" + out + "/big.bmp': File too large"},
        {one, "pictra: batch: " + one + ": filters: the image is not 8-bit"},
        {missing, "pictra: load: '" + missing + "': the file cannot be opened"},
    };
    std::string files;
    for (const auto &e : expected) files += " " + Q(e.file);
    auto r = RunCli("batch --out " + Q(out) + " filters 20 1 --" + files, "", "ulimit -f 16; ");
    EXPECT_EQ(r.status, 2);
    // The newline put in front lets a message on the very first line match as well, and ties every
    // message to the start of a line.
    for (const auto &e : expected) EXPECT_NE(("\n" + r.err).find("\n" + e.line), std::string::npos) << e.line << "\n" << r.err;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("[", 0) == 0) continue;  // progress
        // The rule holds for the summary too: whatever is not progress has the prefix once, at its
        // start.
        EXPECT_EQ(line.rfind("pictra: ", 0), 0u) << line;
        EXPECT_EQ(line.find("pictra: ", 1), std::string::npos) << line;
        EXPECT_EQ(line.find(".tmp-"), std::string::npos) << line;
    }
}

TEST(ToolBatchPlan, ThreadsThatCannotStartLowerTheJobs) {
    BatchFolder f;
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) files.push_back(f.Make("f" + std::to_string(i) + ".bmp", static_cast<unsigned>(i)));
    for (const char *limit : {"2", "0"}) {
        SCOPED_TRACE(limit);
        // Five files need no more than five jobs, so 300 is cut to 5 in the message. With a limit
        // of 0 no extra thread starts, yet all files must be done, so the work cannot rest on
        // started threads alone.
        const std::string cmd = std::string("PICTRA_BATCH_THREAD_LIMIT=") + limit + " '" + PICTRA_EXE + "' batch --jobs 300 --out " +
                                Q(f.dir / ("o" + std::string(limit))) + " negative --" + Joined(files) + " 2>" +
                                Q(f.dir / "err.txt");
        // std::system returns a wait status, not an exit code; the code may be taken out only
        // after WIFEXITED holds.
        const int raw = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 0);
        auto e = testutil::ReadFile(f.dir / "err.txt");
        std::string err(e.begin(), e.end());
        EXPECT_NE(err.find("could start only " + std::string(limit) + " of 5 jobs"), std::string::npos) << err;
        EXPECT_NE(err.find("5 files: 5 done, 0 refused, 0 failed"), std::string::npos) << err;
        // Each limit writes to its own folder, o2 or o0, so results of the first round cannot pass
        // for those of the second.
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(testutil::Exists(f.dir / ("o" + std::string(limit) + "/f" + std::to_string(i) + ".bmp")));
    }
    // No temporary file is left anywhere in the folder.
    EXPECT_EQ(std::system(("test -z \"$(find " + Q(f.dir.path()) + " -name '.*tmp*')\"").c_str()), 0);
}
