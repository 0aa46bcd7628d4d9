// --threads: the count the command's operations use, before a verb or a
// command, and batch's jobs sharing the cores.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using testutil::RunCli;
using testutil::TempDir;

namespace {

// Runs the command as a user would and reads back the thread counts that info --json prints, to
// check that --threads works before or after the verb, that bad counts are refused and that batch
// jobs divide the cores. The fixture writes two images into a temporary folder; each test builds
// an argument string, hands it to RunCli and judges the exit status, the error text or the parsed
// counts.
std::string Q(const std::string &s) { return "'" + s + "'"; }

// The "threads" of every line info --json printed, in order.
std::vector<int> ThreadsReported(const std::string &out) {
    std::vector<int> n;
    const std::string key = "\"threads\": ";
    // The search resumes one character past the last match, so the counts of later files are found
    // too; text without the key gives an empty vector.
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
        n.push_back(std::atoi(out.c_str() + at + key.size()));
    return n;
}

struct ThreadsCli : testing::Test {
    TempDir dir;
    // Both paths are built from dir, which must stay declared before them: members are initialised
    // in declaration order.
    std::string a = dir / "a.bmp", b = dir / "b.bmp";
    void SetUp() override {
        CPictra img = testutil::Random(40, 30, 8);
        img.fnPIC_SaveBMP(CString(a.c_str()));
        img.fnPIC_SaveBMP(CString(b.c_str()));
    }
};

TEST_F(ThreadsCli, InfoReportsTheCountGiven) {
    // hardware_concurrency may return 0 when the number is unknown; the floor of 1 keeps the upper
    // bound below meaningful.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const struct {
        std::string args;
        int threads;  // 0: every core
    } cases[] = {
        {"info --json " + Q(a), 0},
        {"--threads 3 info --json " + Q(a), 3},
        {"info --threads 1 --json " + Q(a), 1},
        {Q(a) + " --threads 2 info --json", 2},
        {"--threads 0 info --json " + Q(a), 0},
    };
    for (const auto &c : cases) {
        const auto r = RunCli(c.args);
        ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
        const std::vector<int> n = ThreadsReported(r.out);
        ASSERT_EQ(n.size(), 1u) << r.out;
        if (!PICTRA_THREADS) {
            EXPECT_EQ(n[0], 1) << c.args;  // built without threads
        } else if (c.threads) {
            EXPECT_EQ(n[0], c.threads) << c.args;
        } else {
            EXPECT_GE(n[0], 1) << c.args;
            EXPECT_LE(n[0], cores) << c.args;
        }
    }
}

TEST_F(ThreadsCli, RefusesCountsOutOfRange) {
    for (const char *bad : {"-1", "x", "", "2000", "3k"}) {
        const auto r = RunCli(std::string("--threads '") + bad + "' info " + Q(a));
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find("--threads"), std::string::npos) << r.err;
    }
}

TEST_F(ThreadsCli, BatchJobsShareTheCores) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // All six runs write here: an earlier run's result is no clash, since it is not an input.
    const std::string out = dir / "out";
    // The count before batch, or among the pipeline's options: each job
    // gets its share either way.
    for (const bool inPipeline : {false, true})
        for (const std::string threads : {"", "--threads 64 ", "--threads 1 "}) {
            const std::string before = inPipeline ? "" : threads, within = inPipeline ? threads : "";
            const auto r = RunCli(before + "batch --jobs 2 --out " + Q(out) + " --quiet " + within + "info --json -- " +
                                  Q(a) + " " + Q(b));
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<int> n = ThreadsReported(r.out);
            ASSERT_EQ(n.size(), 2u) << r.out;
            for (int t : n) {
                EXPECT_GE(t, 1);
                // With 8 cores and 2 jobs a share is at most 4, and 4 * 2 = 8 passes. On one core
                // each job still gets 1 thread, hence the floor of 2.
                EXPECT_LE(unsigned(t) * 2, std::max(2u, cores)) << threads << (inPipeline ? "in the pipeline" : "");
                if (threads == "--threads 1 ") {
                    EXPECT_EQ(t, 1);
                }
            }
        }
}

}  // namespace
