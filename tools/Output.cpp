#include "Output.h"

#include "Cli.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <iostream>
#include <pthread.h>
#include <streambuf>
#include <unistd.h>
#if defined(_WIN32)
#include "PosixOnWindows.h"
#else
#include <sys/mman.h>
#endif

namespace cli {

namespace {

std::string Program() { return ProgramName(); }

// The surroundings' doing, never the picture's: failed, with errno when the
// system gave one.
[[noreturn]] void Refuse(const std::string &name, const std::string &why, int error = 0) {
    throw Failure(Failed("", "cannot write " + OutputLabel(name) + ": " + why, error));
}
[[noreturn]] void Refuse(const std::string &name, int error) { Refuse(name, std::strerror(error), error); }

std::string DirOf(const std::string &p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? "." : (s == 0 ? "/" : p.substr(0, s));
}

std::string BaseOf(const std::string &p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

// Words about a path the policy handed out (a temporary, a memory file),
// said of the name the user gave.
std::string OfTheTarget(std::string words, const std::string &path, const std::string &name) {
    const std::string quoted = "'" + path + "'", label = OutputLabel(name);
    for (size_t at = words.find(quoted); at != std::string::npos; at = words.find(quoted, at + label.size()))
        words.replace(at, quoted.size(), label);
    return words;
}

// 0 when every byte went out, else the errno of the write that failed.
int WriteAll(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// ---- temporaries that a signal must not leave behind ------------------------
// Fixed slots, so that the handler reads them without taking a lock or
// allocating: 0 free, 1 being filled, 2 a live temporary.
constexpr int kSlots = 1024;
struct Slot {
    std::atomic<int> state;
    char path[PATH_MAX];
};
Slot g_slots[kSlots];

extern "C" void RemoveTemporariesAndDie(int sig) {
    const int saved = errno;
    for (Slot &s : g_slots)
        if (s.state.load(std::memory_order_acquire) == 2) unlink(s.path);
    errno = saved;
    // The handler was installed to run once: the default action follows.
    raise(sig);
}

const int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Holds the fatal signals off while a temporary is made, renamed or removed,
// so that the registry and the folder never disagree when one arrives.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kFatalSignals) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }

private:
    sigset_t m_old;
};

int Register(const std::string &path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            g_slots[i].state.store(2, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void Release(int slot) {
    if (slot >= 0) g_slots[slot].state.store(0, std::memory_order_release);
}

// A new file's mode: 0666 less the umask, read once (umask cannot be read
// without setting it, which is not safe once the batch threads run).
mode_t NewFileMode() {
    static const mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// ---- standard output -----------------------------------------------------------
bool g_stdoutClosed = false;  // fd 1 was closed when the command started

// std::cout's buffer: every write to fd 1 checked, the first failure kept.
class CheckedOutput : public std::streambuf {
public:
    CheckedOutput() { setp(m_buf, m_buf + sizeof m_buf); }
    int Error() const { return m_error; }
    void SetError(int e) {
        if (!m_error) m_error = e;
    }
    bool reported = false;

protected:
    int_type overflow(int_type c) override {
        if (!Drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain() {
        const size_t n = static_cast<size_t>(pptr() - pbase());
        if (n && !m_error) m_error = g_stdoutClosed ? EBADF : WriteAll(1, pbase(), n);
        setp(m_buf, m_buf + sizeof m_buf);
        return m_error == 0;
    }
    char m_buf[1 << 16];
    int m_error = 0;
};
// Never destroyed: std::cout is flushed once more after static objects go.
CheckedOutput &g_out = *new CheckedOutput;

// Memory that a writer taking only a path can fill: an anonymous memory file
// reached through /proc; where that is missing, a temporary file that the
// registry removes.
class MemoryFile {
public:
    explicit MemoryFile(const std::string &name) {
#if defined(MFD_CLOEXEC) && !defined(__EMSCRIPTEN__)
        m_fd = memfd_create("pictra-output", MFD_CLOEXEC);
        if (m_fd >= 0) {
            m_path = "/proc/self/fd/" + std::to_string(m_fd);
            if (access(m_path.c_str(), W_OK) == 0) return;
            close(m_fd);
        }
#endif
        const char *dir = std::getenv("TMPDIR");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/pictra-out-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        SignalsHeld held;
        m_fd = mkostemp(buf.data(), O_CLOEXEC);
        if (m_fd < 0) Refuse(name, std::string("cannot hold the output in memory: ") + std::strerror(errno), errno);
        m_path = buf.data();
        m_slot = Register(m_path);
        if (m_slot < 0) {
            unlink(m_path.c_str());
            close(m_fd);
            Refuse(name, "too many outputs at once");
        }
    }
    ~MemoryFile() {
        if (m_slot >= 0) {
            SignalsHeld held;
            unlink(m_path.c_str());
            Release(m_slot);
        }
        if (m_fd >= 0) close(m_fd);
    }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    const std::string &path() const { return m_path; }
    // Copies the content to fd; 0 or the errno of the failure.
    int CopyTo(int fd) const {
        char buf[1 << 16];
        off_t at = 0;
        for (;;) {
            ssize_t n = pread(m_fd, buf, sizeof buf, at);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return 0;
            if (int e = WriteAll(fd, buf, static_cast<size_t>(n))) return e;
            at += n;
        }
    }

private:
    int m_fd = -1;
    int m_slot = -1;
    std::string m_path;
};

// The descriptor a name stands for: "-" and /dev/stdout are 1, /dev/fd/N and
// /proc/self/fd/N are N; -1 for any other name.
int DescriptorOf(const std::string &name) {
    if (name == "-" || name == "/dev/stdout") return 1;
    if (name == "/dev/stderr") return 2;
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t n = std::strlen(prefix);
        if (name.compare(0, n, prefix) != 0 || name.size() == n || name.size() > n + 9) continue;
        if (name.find_first_not_of("0123456789", n) != std::string::npos) return -1;
        return std::atoi(name.c_str() + n);
    }
    return -1;
}

// Follows a chain of symbolic links to the name finally written; st is its
// lstat when it exists.
std::string FollowLinks(const std::string &name, struct stat &st, bool &exists) {
    std::string p = name;
    for (int hops = 0;; ++hops) {
        if (lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) Refuse(name, errno);
            exists = false;
            return p;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            return p;
        }
        if (hops == 40) Refuse(name, ELOOP);
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<size_t>(n) >= buf.size()) Refuse(name, "cannot read the symbolic link '" + p + "'");
        std::string to(buf.data(), static_cast<size_t>(n));
        p = to[0] == '/' ? to : DirOf(p) + "/" + to;
    }
}

}  // namespace

std::string OutputLabel(const std::string &name) { return DescriptorOf(name) == 1 ? "standard output" : "'" + name + "'"; }

OutputTarget ResolveOutput(const std::string &name) {
    OutputTarget t;
    t.name = name;
    if (name.empty()) Refuse(name, "the name is empty");
    const int fd = DescriptorOf(name);
    if (fd >= 0) {
        const int flags = fcntl(fd, F_GETFL);
        if ((fd == 1 && g_stdoutClosed) || flags < 0 || (flags & O_ACCMODE) == O_RDONLY) Refuse(name, EBADF);
        t.kind = OutputTarget::descriptor;
        t.fd = fd;
        t.path = name;
        return t;
    }
    t.path = FollowLinks(name, t.st, t.exists);
    const std::string shown = t.path == name ? "it" : "'" + t.path + "'";
    const std::string dir = DirOf(t.path);
    if (!t.exists) {
        struct stat d {};
        if (BaseOf(t.path).empty()) Refuse(name, "not a file name");
        if (stat(dir.c_str(), &d) != 0)
            Refuse(name, "the folder '" + dir + (errno == ENOENT ? std::string("' does not exist") : "': " + std::string(std::strerror(errno))), errno);
        if (!S_ISDIR(d.st_mode)) Refuse(name, "'" + dir + "' is not a folder", ENOTDIR);
        // One spelling for one new file, so that two names of it compare equal.
        char real[PATH_MAX];
        if (realpath(dir.c_str(), real)) t.path = (std::strcmp(real, "/") == 0 ? "" : std::string(real)) + "/" + BaseOf(t.path);
    } else if (S_ISDIR(t.st.st_mode)) {
        Refuse(name, shown + " is a folder", EISDIR);
    } else if (S_ISBLK(t.st.st_mode)) {
        Refuse(name, shown + " is a block device");
    } else if (S_ISSOCK(t.st.st_mode)) {
        Refuse(name, shown + " is a socket");
    } else if (S_ISFIFO(t.st.st_mode) || S_ISCHR(t.st.st_mode)) {
        if (access(t.path.c_str(), W_OK) != 0) Refuse(name, errno);
        t.kind = OutputTarget::stream;
        return t;
    } else if (!S_ISREG(t.st.st_mode)) {
        Refuse(name, shown + " is not a file the command writes");
    } else if ((t.st.st_mode & 0222) == 0) {
        // Even where the caller could write it anyway (root), a file marked
        // read-only is not replaced.
        Refuse(name, shown + " is read-only", EACCES);
    } else if (access(t.path.c_str(), W_OK) != 0) {
        Refuse(name, errno);
    }
    // The temporary and the rename need the folder.
    if (access(dir.c_str(), W_OK | X_OK) != 0) Refuse(name, "the folder '" + dir + "': " + std::strerror(errno), errno);
    t.kind = OutputTarget::file;
    return t;
}

bool SameTarget(const OutputTarget &a, const OutputTarget &b) {
    if (a.kind == OutputTarget::descriptor || b.kind == OutputTarget::descriptor)
        return a.kind == b.kind && a.fd == b.fd;
    if (a.exists != b.exists) return false;
    return a.exists ? a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino : a.path == b.path;
}

bool IsSameFile(const std::string &output, const std::string &input) {
    if (input == "-" || DescriptorOf(output) >= 0) return false;
    struct stat a {}, b {};
    if (stat(output.c_str(), &a) != 0 || stat(input.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ---- the temporaries' names -----------------------------------------------------------
namespace {
// mkostemp's letters after the prefix.
constexpr size_t kTemporaryLetters = 6;

// ".NAME.tmp-": every temporary of an output starts so, in its folder.
std::string TemporaryPrefix(const std::string &output) {
    std::string base = BaseOf(output);
    if (base.size() > 200) base.resize(200);  // room for the suffix within NAME_MAX
    return "." + base + ".tmp-";
}
}  // namespace

void RemoveLeftTemporaries(const std::vector<std::string> &outputs, std::time_t since) {
    std::map<std::string, std::set<std::string>> prefixes;  // by folder
    for (const std::string &o : outputs) prefixes[DirOf(o)].insert(TemporaryPrefix(o));
    namespace fs = std::filesystem;
    for (const auto &folder : prefixes) {
        std::error_code e;
        for (fs::directory_iterator it(folder.first, e), end; !e && it != end; it.increment(e)) {
            const std::string name = it->path().filename().string();
            if (name.size() <= kTemporaryLetters) continue;
            const std::string letters = name.substr(name.size() - kTemporaryLetters);
            if (!folder.second.count(name.substr(0, name.size() - kTemporaryLetters)) ||
                !std::all_of(letters.begin(), letters.end(), [](unsigned char c) { return std::isalnum(c) != 0; }))
                continue;
            const std::string path = folder.first + "/" + name;
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && st.st_mtime >= since) unlink(path.c_str());
        }
    }
}

// ---- all or none -----------------------------------------------------------------
struct OutputSet::Pending {
    OutputTarget target;
    std::unique_ptr<MemoryFile> memory;  // streams and descriptors
    int fd = -1;                         // file: the temporary, open
    std::string tmp;
    int slot = -1;

    ~Pending() {
        if (fd >= 0) close(fd);
        if (slot >= 0) {
            SignalsHeld held;
            unlink(tmp.c_str());
            Release(slot);
        }
    }

    // A temporary beside the target, registered before any signal can see it.
    void MakeTemporary() {
        std::string tmpl = DirOf(target.path) + "/" + TemporaryPrefix(target.path) + std::string(kTemporaryLetters, 'X');
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        SignalsHeld held;
        fd = mkostemp(buf.data(), O_CLOEXEC);
        if (fd < 0) Refuse(target.name, errno);
        tmp = buf.data();
        slot = Register(tmp);
        if (slot < 0) {
            unlink(tmp.c_str());
            Refuse(target.name, "too many outputs at once");
        }
    }

    // The old file's mode and owner (owner first: a change of owner clears
    // the set-id bits), then the bytes to the disk.
    void Finish() {
        mode_t mode = NewFileMode();
        if (target.exists) {
            mode = target.st.st_mode & 07777;
            if (fchown(fd, target.st.st_uid, target.st.st_gid) != 0) {
                if (errno != EPERM) Refuse(target.name, errno);
                mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);  // not ours to hand out
            }
        }
        if (fchmod(fd, mode) != 0 || fsync(fd) != 0) Refuse(target.name, errno);
        const int e = close(fd) != 0 ? errno : 0;
        fd = -1;
        if (e) Refuse(target.name, e);
    }

    void WriteStream() {
        if (target.kind == OutputTarget::descriptor) {
            // What was printed before comes first.
            std::cout.flush();
            if (target.fd == 1 && g_out.Error()) {
                g_out.reported = true;
                Refuse(target.name, g_out.Error());
            }
            if (const int e = memory->CopyTo(target.fd)) {
                if (target.fd == 1) {
                    g_out.SetError(e);
                    g_out.reported = true;
                }
                Refuse(target.name, e);
            }
            return;
        }
        int out;
        do {
            out = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        } while (out < 0 && errno == EINTR);
        if (out < 0) Refuse(target.name, errno);
        int e = memory->CopyTo(out);
        if (close(out) != 0 && !e && errno != EINTR) e = errno;
        if (e) Refuse(target.name, e);
    }
};

OutputSet::OutputSet() = default;
OutputSet::~OutputSet() = default;

bool OutputSet::Add(const std::string &name, const std::function<bool(const std::string &path)> &fill) {
    auto p = std::make_unique<Pending>();
    p->target = ResolveOutput(name);
    for (const auto &other : m_pending) {
        if (SameTarget(other->target, p->target)) Refuse(name, "it is the same file as " + OutputLabel(other->target.name));
    }
    std::string path;
    if (p->target.kind == OutputTarget::file) {
        p->MakeTemporary();
        path = p->tmp;
    } else {
        p->memory = std::make_unique<MemoryFile>(name);
        path = p->memory->path();
    }
    m_pending.push_back(std::move(p));
    bool filled = false;
    try {
        filled = fill(path);
    } catch (const CFileException &e) {
        // Said of the name the user gave, not of the temporary.
        std::string why = e.what();
        const std::string prefix = "'" + path + "': ";
        const size_t at = why.find(prefix);
        Refuse(name, at == std::string::npos ? why : why.substr(at + prefix.size()));
    } catch (const Failure &e) {
        // A writer that knows only the path it was handed (the add-on's).
        Outcome o = e.outcome;
        o.words = OfTheTarget(o.words, path, name);
        throw Failure(o);
    }
    if (!filled) {
        m_pending.clear();
        return false;
    }
    if (m_pending.back()->target.kind == OutputTarget::file) m_pending.back()->Finish();
    return true;
}

void OutputSet::Commit() {
    // Streams cannot be taken back: they go first, while every file can
    // still be abandoned.
    for (auto &p : m_pending)
        if (p->memory) p->WriteStream();
    for (auto &p : m_pending) {
        if (p->memory) continue;
        SignalsHeld held;
        if (rename(p->tmp.c_str(), p->target.path.c_str()) != 0) Refuse(p->target.name, errno);
        Release(p->slot);
        p->slot = -1;
    }
    for (auto &p : m_pending) {
        if (p->memory) continue;
        // The rename itself on the disk; some file systems cannot sync a folder.
        const int dir = open(DirOf(p->target.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            if (fsync(dir) != 0 && errno != EINVAL && errno != EROFS) {
                const int e = errno;
                close(dir);
                Refuse(p->target.name, e);
            }
            close(dir);
        }
        if (p->target.exists && p->target.st.st_nlink > 1)
            std::cerr << Program() << ": note: '" << p->target.path << "' had " << p->target.st.st_nlink
                      << " hard links; it is now a new file and the other names keep the old content\n";
    }
    m_pending.clear();
}

void WriteBytesTo(const std::string &path, const std::string &bytes, const std::string &name) {
    WriteBytesTo(path, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), name);
}

void WriteBytesTo(const std::string &path, const unsigned char *data, size_t size, const std::string &name) {
    int fd;
    do {
        fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) Refuse(name, errno);
    int e = WriteAll(fd, data, size);
    if (close(fd) != 0 && !e && errno != EINTR) e = errno;
    if (e) Refuse(name, e);
}

void WriteOutput(const std::string &name, const std::string &bytes) {
    OutputSet set;
    set.Add(name, [&](const std::string &path) {
        WriteBytesTo(path, bytes, name);
        return true;
    });
    set.Commit();
}

int ReadThroughScratchFile(const std::vector<unsigned char> &bytes, const std::function<int(const std::string &path)> &read) {
    MemoryFile scratch("the input");
    WriteBytesTo(scratch.path(), bytes.data(), bytes.size(), "the input");
    return read(scratch.path());
}

// ---- the command's start and end ----------------------------------------------------
void PrepareOutputs() {
    // A closed standard descriptor would be the next file opened, and what is
    // printed would land in that file.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (n >= 0 && n != fd) {
            dup2(n, fd);
            close(n);
        }
        if (fd == 1) g_stdoutClosed = true;
    }
    for (int s : kFatalSignals) {
        struct sigaction old {};
        sigaction(s, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // nohup and the like: stays ignored
        struct sigaction sa {};
        sa.sa_handler = RemoveTemporariesAndDie;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(s, &sa, nullptr);
    }
    // A reader that went away, or a file size limit, is a failed write with
    // its own message, and temporaries are removed on the way out.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    NewFileMode();
    std::cout.rdbuf(&g_out);
}

int FinishOutputs(int status) {
    std::cout.flush();
    int e = g_out.Error();
    if (!e && !g_stdoutClosed) {
        if (close(1) != 0 && errno != EINTR) e = errno;
        const int n = open("/dev/null", O_WRONLY);  // keeps fd 1 taken until the end
        if (n >= 0 && n != 1) close(n);
    }
    if (e && !g_out.reported) {
        g_out.reported = true;
        std::cerr << Program() << ": cannot write standard output: " << std::strerror(e) << "\n";
    }
    return e && status == 0 ? 2 : status;
}

}  // namespace cli
