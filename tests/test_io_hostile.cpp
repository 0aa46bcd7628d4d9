// Headers that declare pictures far beyond the caps: every reader the
// command and the add-on reach refuses them as too large from the header,
// before memory is spent on them, even with little memory to spend.
#include "HostileFiles.h"
#include "PictraIO.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using testutil::TempDir;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // its shadow memory needs more address space than the limit leaves
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Outcome {
    int status = -1;       // exit status, -1 when killed
    long peakKiB = 0;      // the child's largest resident size
    double seconds = 0;
    std::string err;       // its standard error
};

// Runs body in a child limited to 1 GB of address space and 10 s; body's
// result is the exit status.
Outcome InChild(const std::function<int()> &body) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        if (!kSanitized) {
            const rlimit as{rlim_t(1) << 30, rlim_t(1) << 30};
            setrlimit(RLIMIT_AS, &as);
        }
        alarm(10);  // a guard against a hang only
        _exit(body());
    }
    close(fds[1]);
    Outcome o;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) o.err.append(buf, size_t(n));
    close(fds[0]);
    int raw = 0;
    rusage use{};
    wait4(pid, &raw, 0, &use);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.peakKiB = use.ru_maxrss;
    return o;
}

// The sanitizers' shadow and quarantine add their own; what is measured is
// that no picture's worth of memory is taken.
constexpr long kPeakKiB = (kSanitized ? 400 : 100) * 1024;

void ExpectCheap(const Outcome &o, const std::string &what) {
    EXPECT_LT(o.peakKiB, kPeakKiB) << what;
    EXPECT_LT(o.seconds, 10.0) << what;
}

TEST(IoHostile, DeclaredSizesBeyondTheCapsAreRefusedAsTooLargeBeforeMemoryIsSpent) {
    TempDir dir;
    for (const hostile::File &f : hostile::Files()) {
        // HEIF, AVIF and JPEG XL only where the build has their codecs.
        if (!PictraHasFormat(PictraDetectFormat(f.bytes.data(), f.bytes.size()))) continue;
        const std::string path = dir / f.name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(f.bytes.data()), std::streamsize(f.bytes.size()));

        const Outcome added = InChild([&] {
            CPictra img;
            return PictraLoadImage(img, path.c_str());
        });
        EXPECT_EQ(added.status, PICTRA_IO_TOO_LARGE) << f.name;
        ExpectCheap(added, std::string("PictraLoadImage ") + f.name);

        if (f.libraryCode) {
            const bool bmp = std::string(f.name).find(".bmp") != std::string::npos;
            const Outcome own = InChild([&] {
                CPictra img;
                return bmp ? img.fnPIC_LoadBMP(CString(path.c_str())) : img.fnPIC_LoadPGM(CString(path.c_str()));
            });
            EXPECT_EQ(own.status, f.libraryCode) << f.name;
            ExpectCheap(own, std::string("library ") + f.name);
        }

#ifdef PICTRA_EXE
        const std::string out = dir / "out.png";
        for (const char *verb : {"", "info"}) {
            const Outcome cli = InChild([&] {
                if (*verb) execl(PICTRA_EXE, PICTRA_EXE, "info", path.c_str(), static_cast<char *>(nullptr));
                else execl(PICTRA_EXE, PICTRA_EXE, path.c_str(), "-o", out.c_str(), static_cast<char *>(nullptr));
                return 127;
            });
            EXPECT_EQ(cli.status, 2) << f.name << " " << verb << ": " << cli.err;
            EXPECT_NE(cli.err.find("(code " + std::to_string(f.commandCode) + ")"), std::string::npos) << f.name << ": " << cli.err;
            EXPECT_EQ(cli.err.find("out of memory"), std::string::npos) << f.name << ": " << cli.err;
            EXPECT_EQ(cli.err.find("malformed"), std::string::npos) << f.name << ": " << cli.err;
            ExpectCheap(cli, std::string("pictra ") + verb + " " + f.name);
        }
#endif
    }
}

#ifdef PICTRA_EXE
// Standard input: a head that declares a picture beyond the caps is refused
// at once; one within them is read no further than its picture can reach,
// though endless bytes follow.
TEST(IoHostile, EndlessStandardInputStopsAtWhatItsHeadDescribes) {
    struct Case {
        const char *name;
        hostile::Bytes head;
        const char *refusal;
    };
    hostile::Bytes smallPng = hostile::Png(16, 16, 8, 0, false);
    smallPng.resize(33);  // signature and IHDR, then the endless rest
    const Case cases[] = {
        {"PNG beyond the caps", hostile::Png(0x7FFFFFFF, 1, 8, 0, false), "the picture is larger than the library or the caller allows (code 5)"},
        {"PNG of 16 x 16", smallPng, "far more than the"},
        {"WebP beyond the caps", hostile::Webp(65536, 65535), "(code 5)"},
        {"JPEG beyond the caps", hostile::Jpeg(60000, 60000), "(code 5)"},
        {"JPEG of 16 x 16", hostile::Jpeg(16, 16), "far more than the"},
        {"P6 beyond the caps", hostile::Pnm("P6\n100000 100000\n255\n"), "(code 5)"},
        {"RLE8 BMP beyond the caps", hostile::Bmp(0x7FFFFFFF, 1, 8, 1, {}), "(code 5)"},
    };
    for (const Case &c : cases) {
        const Outcome o = InChild([&] {
            int in[2];
            if (pipe(in) != 0) return 126;
            if (fork() == 0) {  // the generator: the head, then zeros without end
                close(in[0]);
                signal(SIGPIPE, SIG_DFL);
                if (write(in[1], c.head.data(), c.head.size()) < 0) _exit(0);
                static const char zeros[1 << 16] = {};
                while (write(in[1], zeros, sizeof zeros) > 0) {
                }
                _exit(0);
            }
            close(in[1]);
            dup2(in[0], 0);
            execl(PICTRA_EXE, PICTRA_EXE, "-", "-o", "/dev/null", static_cast<char *>(nullptr));
            return 127;
        });
        EXPECT_EQ(o.status, 2) << c.name << ": " << o.err;
        EXPECT_NE(o.err.find(c.refusal), std::string::npos) << c.name << ": " << o.err;
        ExpectCheap(o, c.name);
    }
}
#endif

}  // namespace
