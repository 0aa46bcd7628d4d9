// How the pictra command writes what it makes: image files, charts, pages
// and standard output. One policy for every writer of the command:
//
// - A regular file is replaced atomically: the bytes go to a temporary file
//   in the same folder, which is synced and renamed over the name. It keeps
//   the old file's mode (and owner, where that is allowed); a new file gets
//   0666 less the umask. The name gets a new inode, so other hard links to
//   the old file keep the old content (a note says so).
// - A symbolic link is followed, through chains, and its target replaced;
//   the link itself stays. A dangling link's target is created.
// - Standard output, a FIFO or a character device is written directly,
//   once the whole content is ready in memory; every write is checked.
// - A read-only file, a folder, a block device, a socket or a name in a
//   missing folder is refused before any work is done.
// - Several outputs of one step are all written or none.
// - Temporary files never outlive the command, not even on SIGINT, SIGTERM,
//   SIGHUP or SIGQUIT. SIGPIPE is ignored: a closed pipe is a failed write.
#ifndef PICTRA_OUTPUT_H
#define PICTRA_OUTPUT_H

#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace cli {

// Where an output name leads, found without writing anything.
struct OutputTarget {
    enum Kind { file, stream, descriptor };
    std::string name;  // as given
    std::string path;  // the file finally written (links followed)
    Kind kind = file;
    int fd = -1;          // descriptor: the open descriptor written (1 for "-")
    bool exists = false;  // file: there is a file to replace
    struct stat st {};    // of the existing file or stream
};

// Resolves an output name, or throws Failure saying why it cannot be written.
OutputTarget ResolveOutput(const std::string &name);
// True when two resolved outputs write the same file or descriptor.
bool SameTarget(const OutputTarget &a, const OutputTarget &b);
// True when the output name leads to the file `input` (links followed).
bool IsSameFile(const std::string &output, const std::string &input);
// "standard output" or "'NAME'", for messages.
std::string OutputLabel(const std::string &name);

// Outputs that are all written or none. Add prepares each one (a temporary
// file, or memory for a stream); Commit writes the streams and renames the
// temporaries into place. Whatever was not committed is removed.
class OutputSet {
public:
    OutputSet();
    ~OutputSet();
    OutputSet(const OutputSet &) = delete;
    OutputSet &operator=(const OutputSet &) = delete;
    // fill(path) writes the content to the path it is given; false abandons
    // the whole set (nothing is written). Throws Failure when the output
    // cannot be prepared.
    bool Add(const std::string &name, const std::function<bool(const std::string &path)> &fill);
    void Commit();

private:
    struct Pending;
    std::vector<std::unique_ptr<Pending>> m_pending;
};

// Writes bytes to an output name by the policy.
void WriteOutput(const std::string &name, const std::string &bytes);
// Writes bytes to a path the policy handed out (a temporary or memory).
void WriteBytesTo(const std::string &path, const std::string &bytes, const std::string &name);
// The same from a buffer of bytes: no copy of a large picture's file.
void WriteBytesTo(const std::string &path, const unsigned char *data, size_t size, const std::string &name);

// Removes the temporaries of these outputs made at or after since (a
// time()) that a writer killed outright left beside them; a runner whose
// workers may die (the Dask runner) calls it at the end of a run.
void RemoveLeftTemporaries(const std::vector<std::string> &outputs, std::time_t since);

// Hands bytes to a reader that takes only a file name: memory reached by a
// name where the system has it, else a temporary that no exit leaves behind.
int ReadThroughScratchFile(const std::vector<unsigned char> &bytes, const std::function<int(const std::string &path)> &read);

// Standard descriptors, signal handlers and the checked standard output;
// called once at the start of the command.
void PrepareOutputs();
// Flushes and closes standard output; returns the exit status, 2 when
// something printed was lost ("cannot write standard output" is printed).
int FinishOutputs(int status);

}  // namespace cli

#endif
