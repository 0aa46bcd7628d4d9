// The few POSIX calls the command makes, for its Windows build (MinGW-w64's
// C runtime has the descriptors, not the rest). Included by the files that
// make them, only on Windows; the names sit in namespace cli so that they
// are found before the runtime's own (rename, which will not replace a
// file there). What Windows has no form of succeeds doing nothing (owners,
// modes, signal masks) or fails as POSIX says it may (links).
#ifndef PICTRA_TOOLS_POSIX_ON_WINDOWS_H
#define PICTRA_TOOLS_POSIX_ON_WINDOWS_H

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <windef.h>
#include <winbase.h>

// Every descriptor the command opens is binary and stays out of children.
#undef O_CLOEXEC
#define O_CLOEXEC (O_BINARY | O_NOINHERIT)
#define O_NOCTTY 0
#define O_DIRECTORY 0x40000000  // no folder opens as a file there: the open fails
#ifndef O_ACCMODE
#define O_ACCMODE (O_RDONLY | O_WRONLY | O_RDWR)
#endif
#define F_GETFD 1
#define F_GETFL 3
#define S_ISLNK(m) 0
#define S_ISSOCK(m) 0
#ifndef S_ISBLK
#define S_ISBLK(m) 0
#endif
#define S_ISUID 04000
#define S_ISGID 02000
#define SIGHUP 1
#define SIGQUIT 3
#define SIGPIPE 13
#define SIGXFSZ 25
#define SA_RESETHAND 0x80000000u
#ifndef PATH_MAX
#define PATH_MAX 260
#endif

#ifndef SIG_BLOCK
#define SIG_BLOCK 0
#define SIG_SETMASK 2
#endif

namespace cli {

typedef _sigset_t sigset_t;

// Signals: the C runtime's, which run a handler once and then the default
// action, as SA_RESETHAND asks.
struct sigaction {
    void (*sa_handler)(int);
    sigset_t sa_mask;
    unsigned sa_flags;
};
inline int sigemptyset(sigset_t *set) {
    *set = 0;
    return 0;
}
inline int sigaddset(sigset_t *, int) { return 0; }
#ifndef pthread_sigmask
inline int pthread_sigmask(int, const sigset_t *, sigset_t *) { return 0; }
#endif
inline int sigaction(int sig, const struct sigaction *sa, struct sigaction *old) {
    auto previous = ::signal(sig, sa ? sa->sa_handler : SIG_DFL);
    if (previous == SIG_ERR) return -1;
    if (!sa) ::signal(sig, previous);  // only asked
    if (old) old->sa_handler = previous;
    return 0;
}

// Files: the runtime's stat for lstat, no links, owners nor modes to keep.
inline int lstat(const char *path, struct stat *st) { return stat(path, st); }
inline ssize_t readlink(const char *, char *, size_t) { errno = EINVAL; return -1; }
inline char *realpath(const char *path, char *resolved) { return _fullpath(resolved, path, PATH_MAX); }
inline int mkdir(const char *path, int) { return _mkdir(path); }
inline int fchown(int, unsigned, unsigned) { return 0; }
inline int fchmod(int, int) { return 0; }
inline int fsync(int fd) { return _commit(fd); }
inline int fcntl(int fd, int what) {
    if (_get_osfhandle(fd) == -1) {
        errno = EBADF;
        return -1;
    }
    return what == F_GETFL ? O_RDWR : 0;
}
// Offsets of 64 bits, as the runtime's off_t is 32 here. The command runs
// one thread on Windows, so a seek then a read stands for the positioned call.
inline ssize_t pread(int fd, void *buf, size_t n, long long at) {
    if (_lseeki64(fd, at, SEEK_SET) < 0) return -1;
    return _read(fd, buf, static_cast<unsigned>(n < (1u << 30) ? n : (1u << 30)));
}
inline ssize_t pwrite(int fd, const void *buf, size_t n, long long at) {
    if (_lseeki64(fd, at, SEEK_SET) < 0) return -1;
    return _write(fd, buf, static_cast<unsigned>(n < (1u << 30) ? n : (1u << 30)));
}
// What the machine has, for the default memory budget.
inline long long PhysicalMemory() {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? static_cast<long long>(status.ullTotalPhys) : 0;
}
// A new file of a unique name from the template's trailing XXXXXX.
inline int mkostemp(char *tmpl, int flags) {
    const std::string t(tmpl);
    if (t.size() < 6 || t.compare(t.size() - 6, 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned long long seed = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned long long v = seed += 0x9E3779B97F4A7C15ull;
        for (size_t i = t.size() - 6; i < t.size(); ++i, v /= 36) tmpl[i] = digits[v % 36];
        const int fd = _open(tmpl, flags | O_CREAT | O_EXCL | O_RDWR, _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}
// Replaces the target as POSIX rename does, and to the disk.
inline int rename(const char *from, const char *to) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return -1;
}
inline int open(const char *path, int flags, int mode = _S_IREAD | _S_IWRITE) {
    // The null device is the system's NUL.
    return ::_open(std::string(path) == "/dev/null" ? "NUL" : path, flags, mode);
}

// Standard input and output carry bytes: no line ends rewritten.
struct BinaryStandardStreams {
    BinaryStandardStreams() {
        for (int fd = 0; fd <= 2; ++fd) _setmode(fd, O_BINARY);
    }
};
inline const BinaryStandardStreams g_binaryStandardStreams;

}  // namespace cli

#endif
