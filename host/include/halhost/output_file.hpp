// Every file the host's programs write for the user, and the buffer in front of it.
//
// The path a user names is theirs: written, never destroyed.
//   - A regular file, existing or new, is written whole or not at all: the bytes go to a
//     temporary `.halsim-XXXXXX` in the same directory (so no valid name is too long for it),
//     made with the old file's mode and owner (a new one: 0666 less the umask), synced to
//     disk, and renamed over the file only by commit().  Until then the old file is untouched;
//     an OutputFile dropped without commit() removes its temporary.
//   - A symlink is followed to its target, which is then written as above.
//   - A FIFO, a device, `-`, /dev/stdout, /dev/stderr and /dev/fd/N are written in place
//     (the descriptors by a duplicate of the program's own).
//   - An empty path, a directory, a socket and a file the command reads (compared by device
//     and inode) are refused with one line before anything is written.
// Failing to open is bad input (InputError); a write that fails later is an OutputError.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halhost {

// A write of output failed (ENOSPC, EIO, a closed pipe, ...): exit status 1 in halsim.
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes all of `bytes` to `fd`: retries a partial write and EINTR, waits with poll() while a
// non-blocking descriptor says EAGAIN.  Gives 0, or the errno of the failure (EINTR once a stop
// signal has come: see stop_signals.hpp).  Never throws, never allocates.
int writeFully(int fd, std::string_view bytes) noexcept;

// A file descriptor with a buffer of its own; allocates only when made.  A flush that fails
// throws OutputError naming `what` ("the CSV file 'out.csv'"), so a run stops at the first
// lost byte; with `throwOnError` false it only notes the error (for writes from inside a call
// into a module, which no exception may cross) and drops further output.
class OutputBuffer {
public:
    static constexpr size_t kDefaultCapacity = size_t{1} << 16;
    // For a file written at length (the CSV of a long run): a sixteenth of the write() calls
    // takes about 0.1 s of system time off each GB written.
    static constexpr size_t kFileCapacity = size_t{1} << 20;
    // A larger buffer is first used this far, and whole once kWidenAfter bytes have gone out:
    // the first touch of a page costs 9 to 13 us on some virtual machines (2 to 3 ms for a
    // MiB), as much as a short run's write() calls save.
    static constexpr size_t kFirstWindow = size_t{1} << 18;
    static constexpr size_t kWidenAfter = size_t{32} << 20;

    explicit OutputBuffer(int fd, size_t capacity = kDefaultCapacity);
    OutputBuffer(int fd, std::string what, bool throwOnError = true, size_t capacity = kDefaultCapacity);
    ~OutputBuffer();  // writes what is left, never throws; nothing once a stop signal has come
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    void write(std::string_view text);
    // Room for at least `bytes` characters at the returned address; commit() what was used.
    char* reserve(size_t bytes) {
        if (capacity_ - used_ < bytes) [[unlikely]] makeRoom(bytes);
        return data_.get() + used_;
    }
    void commit(char* end) { used_ = static_cast<size_t>(end - data_.get()); }
    void flush();
    // The errno of the first failed write, 0 when every write went through.
    int error() const { return error_; }
    size_t capacity() const { return capacity_; }  // the part of the buffer in use
    // "cannot write <what>: <reason>"
    std::string failure() const;

private:
    void makeRoom(size_t bytes);
    bool drain() noexcept;

    int fd_;
    std::string what_;
    bool throwOnError_;
    size_t allocated_;
    size_t capacity_;
    size_t used_ = 0;
    size_t written_ = 0;
    int error_ = 0;
    std::unique_ptr<char[]> data_;
};

// A file the command reads, which no output may name: its role and path ("the model", "m.yaml").
struct ReadFile {
    std::string role;
    std::string path;
};

// One of the outputs a command writes: the option naming it ("--csv") and its path; an empty
// path is standard output written without one (the table).
struct OutputName {
    std::string option;
    std::string path;
};

// Refuses (InputError, one line naming both options) two outputs that would write the same
// file: one path after symlinks, one existing file by device and inode, or one of the
// program's streams by any of its names (-, /dev/stdout, /dev/fd/1, /proc/self/fd/1).
// /dev/null takes any number.  A path that cannot be looked at is left to OutputFile.
void refuseSharedOutputs(const std::vector<OutputName>& outputs);

// Notes which descriptors the program was started with, before it opens any file itself: from
// then on an output named /dev/fd/N or /proc/self/fd/N for one it was not given (N from 3 to
// 1023) is refused, as it would be one of the program's own files.  Without it every open one
// is taken.
void noteInheritedDescriptors() noexcept;

class OutputFile {
public:
    enum class Access {
        kStream,    // written once, front to back, through fd()
        kSeekable,  // the writer opens writePath() itself and may seek: always a regular
                    // temporary; for a target written in place it is copied in by commit()
    };

    // Opens (or prepares) `path` for writing.  `what` names it in messages ("CSV file");
    // `option` is the command-line option that named it ("--csv").  Throws InputError.
    OutputFile(std::string path, std::string what, std::string option, const std::vector<ReadFile>& reads = {},
               Access access = Access::kStream);
    ~OutputFile();  // without commit(): the temporary is removed, the target stays as it was
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Where the bytes go: the temporary, or the target itself when written in place.
    int fd() const { return fd_; }
    // The file to open by name with Access::kSeekable.
    const std::string& writePath() const { return writePath_; }
    const std::string& path() const { return path_; }
    // "the CSV file 'out.csv'", for messages.
    const std::string& description() const { return description_; }
    // True for a FIFO, a device or a standard stream.
    bool inPlace() const { return inPlace_; }

    // Writes all of `bytes` through fd(); throws OutputError.
    void write(std::string_view bytes);
    // Makes the output final: syncs the temporary and renames it over the target (or copies
    // it into a target written in place) and closes.  Throws OutputError; the temporary is
    // then gone and a renamed-over target as it was.
    void commit();

private:
    void removeTemporary() noexcept;
    [[noreturn]] void fail(int error);

    std::string path_;
    std::string description_;
    std::string target_;     // the path after symlinks, the one renamed over
    std::string temporary_;  // empty when nothing is to be renamed or removed
    std::string writePath_;
    int fd_ = -1;            // the temporary's, or the target's when written in place
    int targetFd_ = -1;      // a target copied into at commit: one written in place with
                             // Access::kSeekable, or a file of several names (hard links)
    int slot_ = -1;          // the temporary's registration for the stop-signal handler
    bool inPlace_ = false;
    bool targetRegular_ = false;  // targetFd_ is a regular file: cut to the copy's length, synced
    bool committed_ = false;
};

}  // namespace halhost
