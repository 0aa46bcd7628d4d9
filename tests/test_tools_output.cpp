// How the pictra command writes its outputs: files replaced atomically with
// their mode, links followed, streams written directly, refusals before any
// work, several outputs all or none, checked standard output, and no
// temporary file left by a signal or a closed pipe.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>

using testutil::Exists;
using testutil::ReadFile;
using testutil::TempDir;

namespace {

// Single quotes make the shell take spaces and dollar signs in a path literally. The string itself
// must hold no single quote, since that would end the quoting early.
std::string Q(const std::string &s) { return "'" + s + "'"; }

// What a shell line left behind: the shell's exit status, or -1 if the shell itself did not exit
// normally, and the captured standard error.
struct ShellResult {
    int status;
    std::string err;
};

// Runs a shell command line (pictra is $P) inside dir; standard error kept.
ShellResult Sh(const std::string &dir, const std::string &line) {
    // The error text goes to a folder of its own, so the capture file never shows up in the folder
    // a test inspects.
    TempDir t;
    // The braces put the whole line, background jobs included, under one redirection of standard
    // error. If cd fails, the && chain skips the line and the status is not 0. $P is expanded
    // unquoted in the lines, so the path of the executable must have no spaces.
    const std::string cmd = "cd " + Q(dir) + " && P=" + Q(PICTRA_EXE) + " && { " + line + " ; } 2>" + Q(t / "err");
    const int raw = std::system(cmd.c_str());
    auto e = ReadFile(t / "err");
    // std::system returns a raw wait status, which has to be decoded before it can be compared
    // with 0 or 2. The -1 matches no status a test expects.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(e.begin(), e.end())};
}

// Names of leftover temporaries directly in dir; subfolders are not searched, so a test that
// writes elsewhere must ask for that folder too. A folder that cannot be opened gives an empty
// list.
std::vector<std::string> Temporaries(const std::string &dir) {
    std::vector<std::string> found;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            // The first test matches anywhere in the name. rfind with position 0 matches a prefix
            // alone: "pictra-x" counts, "my-pictra-x" does not.
            if (n.find(".tmp-") != std::string::npos || n.rfind("pictra-", 0) == 0) found.push_back(n);
        }
        closedir(d);
    }
    return found;
}

// Does not follow a final symbolic link, so a link can be told from its target. On failure the
// struct stays zeroed, and a mode of 0 passes none of the S_IS... checks.
struct stat Lstat(const std::string &path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// A folder with an input, in.bmp, and what `in.bmp negative` gives, ref.bmp.
struct Fixture {
    TempDir dir;
    std::vector<unsigned char> input, result;
    // The checks here are EXPECT, because ASSERT returns from the function and cannot be used in a
    // constructor. After a failure the test therefore carries on with whatever was read.
    Fixture() {
        // A row is 37 * 3 = 111 bytes, padded to 112, so in.bmp has 54 + 112 * 11 = 1286 bytes.
        // That is well under the `ulimit -f 20` used below, which is why those lines scale the
        // image up before writing.
        CPictra img = testutil::Random(37, 11, 24);
        img.fnPIC_SaveBMP(CString((dir / "in.bmp").c_str()));
        // The reference comes from the command itself, written to an ordinary new file. The tests
        // thus compare ways of writing and do not prove that the negative is right.
        EXPECT_EQ(Sh(dir.path(), "$P in.bmp negative -o ref.bmp").status, 0);
        input = ReadFile(dir / "in.bmp");
        result = ReadFile(dir / "ref.bmp");
        // Were the two equal, the test that replaces in.bmp with its own negative could not tell a
        // write from no write.
        EXPECT_NE(input, result);
    }
    std::string operator/(const std::string &name) const { return dir / name; }
};

// Runs each row in a fresh Fixture: setup prepares the target, Sh runs the line, then the status,
// the error text, the row's own check and the absence of temporaries are tested. A null setup or
// check means the row needs none.
TEST(Output, EveryKindOfTarget) {
    struct Case {
        const char *what;
        std::function<void(const Fixture &)> setup;
        std::string line;  // runs in the folder
        int status;
        std::string err;  // a part of standard error
        std::function<void(const Fixture &)> check;
    } cases[] = {
        {"a new file gets 0666 less the umask", nullptr, "umask 027; $P in.bmp negative -o new.bmp", 0, "",
         [](const Fixture &f) {
             EXPECT_EQ(ReadFile(f / "new.bmp"), f.result);
             // 0666 less 027 is 0640: the group loses write, others lose everything. The mask
             // 07777 drops the file type bits from st_mode.
             EXPECT_EQ(Lstat(f / "new.bmp").st_mode & 07777, 0640u);
         }},
        {"a file of mode 0600 keeps it",
         [](const Fixture &f) {
             testutil::WriteFile(f / "private.bmp", {'o', 'l', 'd'});
             // Set by chmod after the write, so the mode does not depend on the umask of the test
             // run.
             chmod((f / "private.bmp").c_str(), 0600);
         },
         "$P in.bmp negative -o private.bmp", 0, "",
         [](const Fixture &f) {
             EXPECT_EQ(ReadFile(f / "private.bmp"), f.result);
             EXPECT_EQ(Lstat(f / "private.bmp").st_mode & 07777, 0600u);
         }},
        {"the owner is kept where the caller may give it",
         [](const Fixture &f) {
             testutil::WriteFile(f / "owned.bmp", {'o', 'l', 'd'});
             // Only root can; others check the content alone.
             if (chown((f / "owned.bmp").c_str(), 4321, 4321) != 0) return;
         },
         "$P in.bmp negative -o owned.bmp", 0, "",
         [](const Fixture &f) {
             EXPECT_EQ(ReadFile(f / "owned.bmp"), f.result);
             if (getuid() == 0) {
                 EXPECT_EQ(Lstat(f / "owned.bmp").st_uid, 4321u);
             }
         }},
        {"a hard-linked name becomes a new file; the other name keeps the old content",
         [](const Fixture &f) {
             testutil::WriteFile(f / "linked.bmp", {'o', 'l', 'd'});
             // Both names now share one inode with a link count of 2. Writing in place would
             // change the content under both.
             link((f / "linked.bmp").c_str(), (f / "other.bmp").c_str());
         },
         "$P in.bmp negative -o linked.bmp", 0, "hard links",
         [](const Fixture &f) {
             EXPECT_EQ(ReadFile(f / "linked.bmp"), f.result);
             EXPECT_EQ(ReadFile(f / "other.bmp"), (std::vector<unsigned char>{'o', 'l', 'd'}));
             // The count fell from 2 to 1, which shows that linked.bmp now names another inode.
             EXPECT_EQ(Lstat(f / "other.bmp").st_nlink, 1u);
         }},
        {"a chain of symbolic links is followed; the links stay",
         [](const Fixture &f) {
             mkdir((f / "sub").c_str(), 0777);
             testutil::WriteFile(f / "sub/target.bmp", {'o', 'l', 'd'});
             // The chain is outer.bmp, sub/inner.bmp, sub/target.bmp. Resolving this link against
             // the working folder would give target.bmp beside in.bmp, the wrong place.
             symlink("target.bmp", (f / "sub/inner.bmp").c_str());  // relative to its own folder
             symlink("sub/inner.bmp", (f / "outer.bmp").c_str());
         },
         "$P in.bmp negative -o outer.bmp", 0, "",
         [](const Fixture &f) {
             // A rename onto the name given would have put a regular file where the link was.
             EXPECT_TRUE(S_ISLNK(Lstat(f / "outer.bmp").st_mode));
             EXPECT_TRUE(S_ISLNK(Lstat(f / "sub/inner.bmp").st_mode));
             EXPECT_EQ(ReadFile(f / "sub/target.bmp"), f.result);
             // The check after each row looks at the fixture's own folder alone, so the target's
             // folder is checked here.
             EXPECT_TRUE(Temporaries(f / "sub").empty());
         }},
        {"a dangling link's target is created",
         [](const Fixture &f) { symlink("made.bmp", (f / "dangling.bmp").c_str()); }, "$P in.bmp negative -o dangling.bmp", 0, "",
         [](const Fixture &f) {
             EXPECT_TRUE(S_ISLNK(Lstat(f / "dangling.bmp").st_mode));
             EXPECT_EQ(ReadFile(f / "made.bmp"), f.result);
         }},
        {"a FIFO is written directly to its reader", [](const Fixture &f) { mkfifo((f / "fifo").c_str(), 0666); },
         "cat fifo > got & $P in.bmp negative -o fifo; s=$?; wait; exit $s", 0, "",
         [](const Fixture &f) {
             // The line starts cat first because opening a FIFO for writing blocks until it has a
             // reader. It then waits, so that got is complete, and exits with the command's saved
             // status instead of wait's.
             EXPECT_TRUE(S_ISFIFO(Lstat(f / "fifo").st_mode));
             EXPECT_EQ(ReadFile(f / "got"), f.result);
         }},
        {"a write that fails midway leaves the old file",
         [](const Fixture &f) { testutil::WriteFile(f / "kept.bmp", {'o', 'l', 'd'}); },
         "ulimit -f 20; $P in.bmp scaling 8 8 -o kept.bmp", 2, "cannot write 'kept.bmp': File too large",
         [](const Fixture &f) { EXPECT_EQ(ReadFile(f / "kept.bmp"), (std::vector<unsigned char>{'o', 'l', 'd'})); }},
#ifdef PICTRA_CLI_HAS_IO
        // The add-on's writers know only the temporary: the words name the target.
        {"a PGM write that fails midway", [](const Fixture &f) { testutil::WriteFile(f / "kept.pgm", {'o', 'l', 'd'}); },
         "ulimit -f 20; $P in.bmp scaling 8 8 -o kept.pgm", 2, "pictra: cannot write 'kept.pgm': File too large",
         [](const Fixture &f) { EXPECT_EQ(ReadFile(f / "kept.pgm"), (std::vector<unsigned char>{'o', 'l', 'd'})); }},
        {"a TIFF write that fails midway", nullptr, "ulimit -f 20; $P in.bmp scaling 8 8 -o new.tif", 2,
         "pictra: cannot write 'new.tif': File too large", [](const Fixture &f) { EXPECT_FALSE(Exists(f / "new.tif")); }},
#endif
        {"the same onto standard output", nullptr, "ulimit -f 20; $P in.bmp scaling 8 8 -o - > big.out", 2,
         "cannot write standard output: File too large", nullptr},
        {"a full device", nullptr, "$P in.bmp negative -o /dev/full", 2, "cannot write '/dev/full': No space left on device", nullptr},
        {"standard output on a full device", nullptr, "$P in.bmp negative -o - > /dev/full", 2,
         "cannot write standard output: No space left on device", nullptr},
        {"standard output closed", nullptr, "$P in.bmp negative -o - >&-", 2, "cannot write standard output", nullptr},
        {"standard output closed while nothing is printed there", nullptr, "$P in.bmp negative -o quiet.bmp >&-", 0, "",
         [](const Fixture &f) { EXPECT_EQ(ReadFile(f / "quiet.bmp"), f.result); }},
        {"a read-only file is refused and left as it was",
         [](const Fixture &f) {
             testutil::WriteFile(f / "locked.bmp", {'o', 'l', 'd'});
             chmod((f / "locked.bmp").c_str(), 0444);
         },
         "$P in.bmp negative -o locked.bmp", 2, "'locked.bmp': it is read-only",
         [](const Fixture &f) {
             // A rename needs write permission on the folder, not on the file, so replacing a 0444
             // file would succeed unless the command looks at the mode itself.
             EXPECT_EQ(ReadFile(f / "locked.bmp"), (std::vector<unsigned char>{'o', 'l', 'd'}));
             EXPECT_EQ(Lstat(f / "locked.bmp").st_mode & 07777, 0444u);
         }},
        {"a folder is refused", [](const Fixture &f) { mkdir((f / "folder.bmp").c_str(), 0777); }, "$P in.bmp negative -o folder.bmp", 2,
         "is a folder", [](const Fixture &f) { EXPECT_TRUE(S_ISDIR(Lstat(f / "folder.bmp").st_mode)); }},
        {"a missing folder is refused", nullptr, "$P in.bmp negative -o no/such/x.bmp", 2, "the folder 'no/such' does not exist",
         nullptr},
        {"a refusal comes before the input is read", nullptr, "$P missing.bmp negative -o no/x.bmp", 2, "does not exist", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        if (c.setup) c.setup(f);
        // A umask or ulimit in a line lasts as long as the shell started for it, so it does not
        // reach later rows or the test process.
        const ShellResult r = Sh(f.dir.path(), c.line);
        EXPECT_EQ(r.status, c.status) << r.err;
        // An empty expectation is strict: a successful row must print no warning at all.
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.check) c.check(f);
        EXPECT_TRUE(Temporaries(f.dir.path()).empty());
    }
}

TEST(Output, PrintedResultsOnAFullOrClosedStandardOutput) {
    Fixture f;
    const char *lines[] = {
        "$P info in.bmp",
        "$P info --json in.bmp",
        "$P in.bmp histogram",
        "$P in.bmp --json info-histogram",
        "$P in.bmp get-pixel 0 0",
        "$P --help",
        "$P --man",
        "$P --version",
        "$P --list-verbs",
        "$P --complete in.bmp ''",
        "$P negative --help",
        "$P sample",
        "$P sample -o -",
    };
    for (const char *line : lines) {
        // /dev/full can be opened but fails writes with ENOSPC; >&- starts the command without
        // descriptor 1. Short text may sit in a buffer until it is flushed, so a command that
        // ignored the result of the flush would exit 0 here.
        for (const char *redirect : {" > /dev/full", " >&-"}) {
            SCOPED_TRACE(std::string(line) + redirect);
            const ShellResult r = Sh(f.dir.path(), line + std::string(redirect));
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("pictra: cannot write standard output: "), std::string::npos) << r.err;
        }
    }
    EXPECT_TRUE(Temporaries(f.dir.path()).empty());
}

// The steps share one folder and their order matters: the refused runs must leave no red.bmp or
// green.bmp for the next step to find, and the run that overwrites in.bmp comes last.
TEST(Output, SplitRgbWritesAllOrNone) {
    Fixture f;
    testutil::WriteFile(f / "locked.bmp", {'o', 'l', 'd'});
    chmod((f / "locked.bmp").c_str(), 0444);
    // One name of three cannot be written: none is.
    ShellResult r = Sh(f.dir.path(), "$P in.bmp split-rgb -o red.bmp,green.bmp,locked.bmp");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("read-only"), std::string::npos) << r.err;
    // The locked name is the third, so a command that finished its outputs one by one would
    // already have made these two.
    EXPECT_FALSE(Exists(f / "red.bmp"));
    EXPECT_FALSE(Exists(f / "green.bmp"));
    // The input among the names is refused, by any name of it.
    symlink("in.bmp", (f / "alias.bmp").c_str());
    // The second list reaches the input through a link, so comparing names as text would not catch
    // it.
    for (const char *names : {"in.bmp,green.bmp,blue.bmp", "red.bmp,green.bmp,alias.bmp"}) {
        SCOPED_TRACE(names);
        r = Sh(f.dir.path(), std::string("$P in.bmp split-rgb -o ") + names);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(f / "in.bmp"), f.input);
        EXPECT_FALSE(Exists(f / "red.bmp"));
        EXPECT_FALSE(Exists(f / "green.bmp"));
    }
    // Two names of one file would lose a channel.
    r = Sh(f.dir.path(), "$P in.bmp split-rgb -o red.bmp,./red.bmp,blue.bmp");
    // red.bmp does not exist yet, so there is no inode to compare; the two spellings have to be
    // recognised from their paths.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(f / "red.bmp"));
    // Otherwise all three are written.
    r = Sh(f.dir.path(), "$P in.bmp split-rgb -o ch-{}.bmp");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *n : {"ch-r.bmp", "ch-g.bmp", "ch-b.bmp"}) EXPECT_TRUE(Exists(f / n)) << n;
    // A plain pipeline may replace its input: it is read whole first.
    r = Sh(f.dir.path(), "$P in.bmp negative -o in.bmp");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(f / "in.bmp"), f.result);
    EXPECT_TRUE(Temporaries(f.dir.path()).empty());
}

// Here the bad target belongs to a verb inside the pipeline while the final output is fine. If
// targets were checked only when their verb ran or after it, out.bmp might still be avoided, but
// its absence is the least that must hold.
TEST(Output, VerbsWritingFilesAreCheckedFirst) {
    Fixture f;
    mkdir((f / "folder").c_str(), 0777);
    for (const char *line : {"$P in.bmp save-bmp folder negative -o out.bmp", "$P in.bmp save-raw folder negative -o out.bmp",
                             "$P in.bmp histogram --svg folder negative -o out.bmp"}) {
        SCOPED_TRACE(line);
        const ShellResult r = Sh(f.dir.path(), line);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("'folder': it is a folder"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(f / "out.bmp"));  // nothing was done
    }
}

// A block device is refused, also behind a link. The node made here leads to
// no device, so that a fault could not harm a disk.
TEST(Output, BlockDeviceRefused) {
    Fixture f;
    // Making a device node needs privileges, so an ordinary user skips the test.
    if (mknod((f / "disk").c_str(), S_IFBLK | 0600, makedev(0, 0)) != 0) GTEST_SKIP() << "cannot make a device node here";
    symlink("disk", (f / "disk-link").c_str());
    for (const char *name : {"disk", "disk-link"}) {
        SCOPED_TRACE(name);
        const ShellResult r = Sh(f.dir.path(), std::string("$P in.bmp negative -o ") + name);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is a block device"), std::string::npos) << r.err;
        EXPECT_TRUE(S_ISBLK(Lstat(f / "disk").st_mode));
    }
    EXPECT_TRUE(Temporaries(f.dir.path()).empty());
}

// A signal while outputs are pending: split-rgb's third name is a FIFO with
// no reader, so the command waits with the other two temporaries made.
TEST(Output, SignalsRemoveTemporaries) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Fixture f;
        mkfifo((f / "blue").c_str(), 0666);
        // A direct child gives the test the command's own pid to signal and its raw wait status,
        // which Sh would hide behind a shell.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(f.dir.path().c_str()) != 0) _exit(127);
            // An ignored signal stays ignored across exec, as under nohup, and the command would
            // then inherit that. The default is restored first.
            signal(sig, SIG_DFL);
            execl(PICTRA_EXE, "pictra", "in.bmp", "split-rgb", "-o", "red.bmp,green.bmp,blue", static_cast<char *>(nullptr));
            // _exit keeps the forked copy from running the test program's exit handlers. The 127
            // is a normal exit, so the WIFSIGNALED check below reports it.
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The signal must arrive once both temporaries exist, or their removal would not be
        // tested. The deadline keeps a command that never makes them from hanging the test.
        while (Temporaries(f.dir.path()).size() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(Temporaries(f.dir.path()).size(), 2u);
        kill(pid, sig);
        int raw = 0;
        waitpid(pid, &raw, 0);
        // The command must end by the signal itself; cleaning up and then exiting with a status
        // would fail here. Waiting first also means that its cleanup is over before the folder is
        // read.
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == sig) << raw;
        EXPECT_TRUE(Temporaries(f.dir.path()).empty());
        EXPECT_FALSE(Exists(f / "red.bmp"));
        EXPECT_FALSE(Exists(f / "green.bmp"));
    }
}

// A reader that closes the pipe early: status 2 and no temporary anywhere,
// $TMPDIR included.
TEST(Output, ClosedPipeLeavesNothing) {
    Fixture f;
    mkdir((f / "tmp").c_str(), 0777);
    // A pipeline's status is that of its last command, here head, so the command's own goes to a
    // file. An output that fitted the pipe's buffer could be written whole before head left and
    // give 0, hence the scaling.
    const ShellResult r =
        Sh(f.dir.path(), "{ TMPDIR=\"$PWD/tmp\" $P in.bmp scaling 40 40 -o -; echo $? > status; } | head -c 10 > head.out");
    EXPECT_EQ(r.status, 0);
    const auto status = ReadFile(f / "status");
    EXPECT_EQ(std::string(status.begin(), status.end()), "2\n");
    EXPECT_NE(r.err.find("cannot write standard output: Broken pipe"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(f / "head.out").size(), 10u);
    EXPECT_TRUE(Temporaries(f.dir.path()).empty());
    EXPECT_TRUE(Temporaries(f / "tmp").empty());
}

}  // namespace

// Every 24-bit BMP the command writes says 0 colours used and important,
// so that other readers open it; otherwise its bytes are fnPIC_SaveBMP's,
// which keeps its 2^24.
TEST(Output, Bmp24SaysNoColoursUsed) {
    TempDir dir;
    CPictra colour = testutil::Random(5, 3, 24, 11);
    ASSERT_EQ(colour.fnPIC_SaveBMP(CString((dir / "c.bmp").c_str())), 0);
    const std::vector<unsigned char> library = ReadFile(dir / "c.bmp");
    // A row is 5 * 3 = 15 bytes, padded to 16; three rows after the 54 header bytes make 102.
    ASSERT_EQ(library.size(), 54u + 16 * 3);
    // Bytes 46 to 49 are the colours used and 50 to 53 the important ones, both little-endian, so
    // 0, 0, 0, 1 reads as 2^24.
    const std::vector<unsigned char> counts(library.begin() + 46, library.begin() + 54);
    EXPECT_EQ(counts, (std::vector<unsigned char>{0, 0, 0, 1, 0, 0, 0, 1}));
    std::vector<unsigned char> want = library;
    std::fill(want.begin() + 46, want.begin() + 54, 0);
    struct Case {
        const char *line, *file;
    };
    // The expected bytes are the same for each row because none changes the pixels: two negatives
    // cancel out. The rows differ in how the BMP writer is reached: by extension, by standard
    // output or by a name without extension.
    const Case cases[] = {
        {"$P c.bmp -o out.bmp", "out.bmp"},
        {"$P c.bmp -o out.dib", "out.dib"},
        {"$P c.bmp -o - >stdout.bmp", "stdout.bmp"},
        {"$P c.bmp -o noext", "noext"},
        {"$P c.bmp negative negative -o twice.bmp", "twice.bmp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ShellResult r = Sh(dir.path(), c.line);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(dir / c.file), want);
    }
    ShellResult r = Sh(dir.path(), "$P sample -o s.bmp");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<unsigned char> sample = ReadFile(dir / "s.bmp");
    ASSERT_GE(sample.size(), 54u);
    // Byte 28 is the low byte of the bits per pixel; the zero counts below are the rule for 24-bit
    // files.
    EXPECT_EQ(sample[28], 24);
    EXPECT_EQ(std::vector<unsigned char>(sample.begin() + 46, sample.begin() + 54), std::vector<unsigned char>(8, 0));
    // A palette's count stays as the library writes it.
    CPictra grey = testutil::Random(5, 3, 8, 12);
    ASSERT_EQ(grey.fnPIC_SaveBMP(CString((dir / "g.bmp").c_str())), 0);
    r = Sh(dir.path(), "$P g.bmp -o g-out.bmp");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "g-out.bmp"), ReadFile(dir / "g.bmp"));
}

// Batch's workers are processes of their own, which the arm64 leg's emulator
// does not run: a test of its own, so that leg can leave it out by name.
TEST(Output, BatchBmp24SaysNoColoursUsed) {
    TempDir dir;
    CPictra colour = testutil::Random(5, 3, 24, 11);
    ASSERT_EQ(colour.fnPIC_SaveBMP(CString((dir / "c.bmp").c_str())), 0);
    std::vector<unsigned char> want = ReadFile(dir / "c.bmp");
    std::fill(want.begin() + 46, want.begin() + 54, 0);
    // Two equal flips cancel out, so the pixels go through real work in a worker and still have to
    // match the source.
    ShellResult r = Sh(dir.path(), "$P batch --out b --suffix '' flip 0 flip 0 -- c.bmp");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "b/c.bmp"), want);
}
