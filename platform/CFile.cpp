// Files through the C runtime's descriptors. On Windows a name is in the
// ANSI code page, as every narrow call of the system takes it (UTF-8 where
// the program's manifest asks for it); a name that code page cannot spell
// reaches us with '?' in it, which no Windows file name holds, and fails to
// open.
#include "platform/PictraPlatform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(_WIN32)
#include <io.h>
#endif

namespace {
#if defined(_WIN32)
// Bytes as they are (no text mode), not handed to child processes; lengths
// and offsets past 2 GB.
constexpr int kOpenFlags = O_BINARY | O_NOINHERIT;
typedef struct _stat64 FileStatus;
int StatusOf(int fd, FileStatus *st) { return _fstat64(fd, st); }
long long SeekTo(int fd, long long offset, int whence) { return _lseeki64(fd, offset, whence); }
#else
constexpr int kOpenFlags = O_CLOEXEC;
typedef struct stat FileStatus;
int StatusOf(int fd, FileStatus *st) { return fstat(fd, st); }
long long SeekTo(int fd, long long offset, int whence) { return ::lseek(fd, static_cast<off_t>(offset), whence); }
#endif
}  // namespace

CFile::~CFile() { Close(); }

BOOL CFile::Open(const char *name, UINT flags, void *) {
    Close();
    if (!name || !*name) return FALSE;
    int oflags = kOpenFlags;
    UINT access = flags & 0x3;
    if (access == modeWrite)
        oflags |= O_WRONLY;
    else if (access == modeReadWrite)
        oflags |= O_RDWR;
    else
        oflags |= O_RDONLY;
    if (flags & modeCreate) oflags |= O_CREAT | O_TRUNC;
    int fd;
    do {
        fd = ::open(name, oflags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FALSE;
    // A folder opens for reading on Linux but cannot be read as a file.
    FileStatus st;
    if (StatusOf(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return FALSE;
    }
    m_fd = fd;
    m_strPath = name;
    return TRUE;
}

// Takes the reason from errno, so it must follow the failing call directly; callers without a
// system error set errno themselves. It always throws.
void CFile::Fail(CFileException::Cause cause, const char *what) const {
    std::string msg = std::string(what) + " '" + m_strPath.str() + "': " + std::strerror(errno);
    throw CFileException(cause, m_strPath.str(), msg);
}

// Keeps reading until count bytes have arrived, because one read may deliver fewer. A smaller
// result therefore means the end of the file.
UINT CFile::Read(void *buffer, UINT count) {
    if (m_fd < 0) {
        errno = EBADF;
        Fail(CFileException::generic, "read from a closed file");
    }
    unsigned char *p = static_cast<unsigned char *>(buffer);
    UINT done = 0;
    while (done < count) {
        ssize_t n = ::read(m_fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(CFileException::hardIO, "cannot read");
        }
        if (n == 0) break;  // end of file
        done += static_cast<UINT>(n);
    }
    return done;
}

// Returns only when all bytes are written. If it throws, part of them may already be in the file.
void CFile::Write(const void *buffer, UINT count) {
    if (m_fd < 0) {
        errno = EBADF;
        Fail(CFileException::generic, "write to a closed file");
    }
    const unsigned char *p = static_cast<const unsigned char *>(buffer);
    UINT done = 0;
    while (done < count) {
        ssize_t n = ::write(m_fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno == ENOSPC ? CFileException::diskFull : CFileException::hardIO, "cannot write");
        }
        done += static_cast<UINT>(n);
    }
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
    if (m_fd < 0) {
        errno = EBADF;
        Fail(CFileException::generic, "seek in a closed file");
    }
    int whence = from == current ? SEEK_CUR : (from == end ? SEEK_END : SEEK_SET);
    const long long r = SeekTo(m_fd, offset, whence);
    if (r < 0) Fail(CFileException::badSeek, "cannot seek");
    return static_cast<ULONGLONG>(r);
}

ULONGLONG CFile::GetLength() const {
    if (m_fd < 0) return 0;
    FileStatus st;
    if (StatusOf(m_fd, &st) != 0) Fail(CFileException::generic, "cannot get the length of");
    return static_cast<ULONGLONG>(st.st_size);
}

ULONGLONG CFile::GetPosition() const {
    if (m_fd < 0) return 0;
    const long long r = SeekTo(m_fd, 0, SEEK_CUR);
    if (r < 0) Fail(CFileException::badSeek, "cannot tell the position in");
    return static_cast<ULONGLONG>(r);
}

CString CFile::GetFileName() const {
    const std::string &p = m_strPath.str();
    #if defined(_WIN32)
    size_t slash = p.find_last_of("/\\:");
#else
    size_t slash = p.find_last_of('/');
#endif
    return CString(slash == std::string::npos ? p : p.substr(slash + 1));
}

// May be called repeatedly, as the second call finds m_fd negative.
void CFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
