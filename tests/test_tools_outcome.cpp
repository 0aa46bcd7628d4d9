// The outcome of a step or a file: how it is rendered, and which kind each
// way of stopping is, read from the fields batch, the Dask runner, Python
// and the playground read.
#include "Batch.h"
#include "Cli.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testutil::TempDir;

namespace {

using Kind = cli::Outcome::Kind;

TEST(Outcome, RenderedFromItsFields) {
    cli::Outcome withCode = cli::Refused("filters", "the image is not 8-bit", 2, "fnPIC_Filters", "  try: pictra IN color-to-gray 0 ...");
    cli::Outcome memory = cli::Failed("rotation", "out of memory");
    memory.code = 1;
    const struct {
        cli::Outcome o;
        const char *name;
        int status;
        const char *message;
    } cases[] = {
        {cli::Outcome(), "done", 0, ""},
        {withCode, "refused", 2, "pictra: filters: the image is not 8-bit (code 2)\n  try: pictra IN color-to-gray 0 ..."},
        {cli::Refused("load", "'x.bmp' is empty"), "refused", 2, "pictra: load: 'x.bmp' is empty"},
        {cli::Failed("", "cannot write 'o.bmp': it is read-only", EACCES), "failed", 2, "pictra: cannot write 'o.bmp': it is read-only"},
        {memory, "failed", 2, "pictra: rotation: out of memory (code 1)"},
        {cli::Usage("unknown verb 'negatve'"), "usage", 1, "pictra: unknown verb 'negatve'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_STREQ(c.o.Name(), c.name);
        EXPECT_EQ(c.o.ExitStatus(), c.status);
        EXPECT_EQ(c.o.Message(), c.message);
        // What a thrown outcome says is its message, and it travels whole.
        const cli::Failure thrown(c.o);
        EXPECT_EQ(std::string(thrown.what()), c.message);
        EXPECT_EQ(thrown.outcome.code, c.o.code);
    }
}

// Refused: the input or the request is one the command does not take, and
// the same run refuses it again. Failed: the surroundings stood in the way.
// Batch and the Dask runner both count by RunBatchFile's outcome.
TEST(Outcome, EachWayOfStoppingHasItsKind) {
    TempDir dir;
    const std::string good = dir / "good.bmp", grey = dir / "grey.bmp";
    ASSERT_EQ(testutil::Random(9, 7, 24, 1).fnPIC_SaveBMP(CString(good.c_str())), 0);
    ASSERT_EQ(testutil::Random(9, 7, 8, 2).fnPIC_SaveBMP(CString(grey.c_str())), 0);
    testutil::WriteFile(dir / "broken.bmp", {'B', 'M', 0, 0});
    ASSERT_EQ(mkdir((dir / "folder.bmp").c_str(), 0777), 0);
    const std::string locked = dir / "locked.bmp";
    testutil::WriteFile(locked, {'x'});
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    // A terminal as the output: a pseudo-terminal reached by its descriptor.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    const std::string onTerminal = "/dev/fd/" + std::to_string(terminal);
    const struct {
        std::vector<std::string> pipeline;
        std::string input, output;
        Kind kind;
        const char *member;  // whose code; "" none
        int error;           // errno of a failure
    } cases[] = {
        {{"negative"}, good, dir / "done.bmp", Kind::done, "", 0},
        {{"negative"}, dir / "broken.bmp", dir / "a.bmp", Kind::refused, "fnPIC_LoadBMP", 0},
        {{"filters", "20", "1"}, good, dir / "b.bmp", Kind::refused, "fnPIC_Filters", 0},
        {{"negative"}, good, dir / "c.nothing", Kind::refused, "", 0},  // no writer of that name
        {{"negative"}, dir / "missing.bmp", dir / "d.bmp", Kind::failed, "", ENOENT},
        {{"negative"}, dir / "folder.bmp", dir / "e.bmp", Kind::failed, "", EISDIR},
        {{"negative"}, grey, locked, Kind::failed, "", EACCES},
        {{"negative"}, good, dir / "no/f.bmp", Kind::failed, "", ENOENT},
        {{"negative"}, good, onTerminal, Kind::failed, "", 0},
        {{"negatve"}, good, dir / "g.bmp", Kind::usage, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        const cli::FileResult r = cli::RunBatchFile(c.pipeline, cli::PlanEntry{c.input, c.output});
        EXPECT_EQ(r.outcome.kind, c.kind) << r.outcome.Message();
        EXPECT_EQ(r.outcome.member, c.member);
        EXPECT_EQ(r.outcome.error, c.error);
        EXPECT_EQ(r.outcome.kind == Kind::refused && *c.member, r.outcome.code != 0);
        // The file's lines are the outcome's message, each naming the file.
        if (c.kind == Kind::refused || c.kind == Kind::failed) {
            EXPECT_NE(r.messages.find(r.outcome.words), std::string::npos) << r.messages;
        }
        if (c.kind == Kind::refused && *c.member) {
            EXPECT_NE(r.messages.find("(code " + std::to_string(r.outcome.code) + ")"), std::string::npos) << r.messages;
        }
    }
    EXPECT_EQ(testutil::ReadFile(locked), std::vector<unsigned char>{'x'});
    EXPECT_NE(cli::RunBatchFile({"negative"}, cli::PlanEntry{good, onTerminal}).outcome.words.find("it is a terminal"),
              std::string::npos);
    close(terminal);
    close(master);
}

}  // namespace
