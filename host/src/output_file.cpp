#include "halhost/output_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "halhost/host_error.hpp"
#include "halhost/stop_signals.hpp"

namespace halhost {

int writeFully(int fd, std::string_view bytes) noexcept {
    const char* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // A signal that came during a step, or while a write to a full pipe had already moved
        // some bytes (it then returns their count, not EINTR), would leave the next write
        // blocked until the reader drains the pipe.
        if (stopSignal() != 0) return EINTR;
        const ssize_t n = ::write(fd, at, left);
        if (n > 0) {
            at += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return EIO;
        const int error = errno;
        if (error == EINTR) {
            if (stopSignal() != 0) return EINTR;
            continue;
        }
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // A non-blocking descriptor (a pipe its reader set so): wait until it takes more.
            pollfd ready{fd, POLLOUT, 0};
            if (poll(&ready, 1, -1) < 0 && errno == EINTR && stopSignal() != 0) return EINTR;
            continue;  // an error or hang-up shows in the next write
        }
        return error;
    }
    return 0;
}

// ---- OutputBuffer ----

OutputBuffer::OutputBuffer(int fd, size_t capacity) : OutputBuffer(fd, "the output", true, capacity) {}

OutputBuffer::OutputBuffer(int fd, std::string what, bool throwOnError, size_t capacity)
    : fd_(fd),
      what_(std::move(what)),
      throwOnError_(throwOnError),
      allocated_(std::max<size_t>(capacity, 4096)),
      capacity_(std::min(allocated_, kFirstWindow)),
      data_(std::make_unique_for_overwrite<char[]>(allocated_)) {}  // only what is written is read

OutputBuffer::~OutputBuffer() {
    if (stopSignal() == 0) drain();
}

bool OutputBuffer::drain() noexcept {
    const size_t used = used_;
    used_ = 0;
    if (error_ != 0) return false;  // output after a failure is dropped
    error_ = writeFully(fd_, std::string_view(data_.get(), used));
    written_ += used;
    return error_ == 0;
}

void OutputBuffer::flush() {
    if (!drain() && throwOnError_) throw OutputError(failure());
}

std::string OutputBuffer::failure() const {
    return fmt::format("cannot write {}: {}", what_, std::strerror(error_));
}

void OutputBuffer::makeRoom(size_t bytes) {
    flush();
    if (capacity_ < allocated_ && written_ >= kWidenAfter) capacity_ = allocated_;
    if (capacity_ < bytes) {  // a piece larger than the window: only at set-up, never per step
        if (allocated_ < bytes) {
            allocated_ = bytes;
            data_ = std::make_unique<char[]>(allocated_);
        }
        capacity_ = allocated_;
    }
}

void OutputBuffer::write(std::string_view text) {
    while (!text.empty()) {
        const size_t piece = std::min(text.size(), capacity_);
        char* at = reserve(piece);
        std::memcpy(at, text.data(), piece);
        commit(at + piece);
        text.remove_prefix(piece);
    }
}

// ---- OutputFile ----

namespace {

constexpr int kMaxSymlinks = 40;  // as the kernel's own limit

// The descriptors open when the program started (noteInheritedDescriptors), once noted.
constexpr int kNotedDescriptors = 1024;
bool descriptorsNoted = false;
bool inheritedDescriptor[kNotedDescriptors];

// The descriptor a path names when it is one of the program's own streams, else -1.
int standardDescriptor(const std::string& path) {
    if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string_view digits = std::string_view(path).substr(prefix.size());
        if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return -1;
        }
        return std::atoi(std::string(digits).c_str());
    }
    return -1;
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string readLink(const std::string& path) {
    std::string link(256, '\0');
    for (;;) {
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < link.size()) {
            link.resize(static_cast<size_t>(n));
            return link;
        }
        link.resize(link.size() * 2);
    }
}

std::string temporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] == '/' ? dir : "/tmp";
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// What an output writes to, for telling whether two outputs share it.
struct Destination {
    int standard = -1;  // a stream of the program's own, by its descriptor
    bool existing = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string newFile;  // a file still to be made, by its directory's real path and name
};

// Whether a rename may replace the file `st` in `directory`: in a sticky directory only the
// file's owner, the directory's owner or root may (the rename fails with EPERM).
bool mayRenameOver(const std::string& directory, const struct stat& st) {
    struct stat dir {};
    if (stat(directory.c_str(), &dir) != 0 || (dir.st_mode & S_ISVTX) == 0) return true;
    const uid_t user = geteuid();
    return user == 0 || user == st.st_uid || user == dir.st_uid;
}

bool isDevNull(const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3); }

Destination destinationOf(const std::string& path) {
    Destination d;
    struct stat st {};
    std::string target = path.empty() ? "-" : path;
    d.standard = standardDescriptor(target);
    for (int hops = 0; d.standard < 0 && hops <= kMaxSymlinks; ++hops) {
        if (lstat(target.c_str(), &st) != 0) {
            if (errno != ENOENT) return {};
            const std::string directory = directoryOf(target);
            char* real = realpath(directory.c_str(), nullptr);
            if (real == nullptr) return {};
            d.newFile = std::string(real) + "/" + target.substr(target.rfind('/') + 1);
            std::free(real);
            return d;
        }
        if (!S_ISLNK(st.st_mode)) break;
        const std::string link = readLink(target);
        if (link.empty()) return {};
        target = link[0] == '/' ? link : directoryOf(target) + "/" + link;
        d.standard = standardDescriptor(target);
    }
    if (d.standard >= 0 ? fstat(d.standard, &st) != 0 : S_ISLNK(st.st_mode)) return d;
    d.existing = !isDevNull(st);
    d.device = st.st_dev;
    d.inode = st.st_ino;
    return d;
}

std::string outputLabel(const OutputName& output) {
    if (output.path.empty()) return output.option;
    if (output.path == "-") return output.option + " -";
    return fmt::format("{} '{}'", output.option, printableText(output.path));
}

}  // namespace

void noteInheritedDescriptors() noexcept {
    // The kernel's list of open descriptors is a few calls; asking after each number is a
    // thousand, a tenth of a short run's start.  Without /proc, each number is asked after.
    std::fill(std::begin(inheritedDescriptor), std::end(inheritedDescriptor), false);
    if (DIR* open = opendir("/proc/self/fd")) {
        const int listing = dirfd(open);
        while (const dirent* entry = readdir(open)) {
            int fd = -1;
            const char* end = entry->d_name + std::strlen(entry->d_name);
            const auto [at, ec] = std::from_chars(entry->d_name, end, fd);
            if (ec == std::errc() && at == end && fd >= 0 && fd < kNotedDescriptors && fd != listing) {
                inheritedDescriptor[fd] = true;
            }
        }
        closedir(open);
    } else {
        for (int fd = 0; fd < kNotedDescriptors; ++fd) inheritedDescriptor[fd] = fcntl(fd, F_GETFD) >= 0;
    }
    descriptorsNoted = true;
}

void refuseSharedOutputs(const std::vector<OutputName>& outputs) {
    std::vector<Destination> destinations;
    for (const OutputName& output : outputs) destinations.push_back(destinationOf(output.path));
    const Destination out = destinationOf("-");
    for (size_t later = 1; later < outputs.size(); ++later) {
        const Destination& b = destinations[later];
        for (size_t earlier = 0; earlier < later; ++earlier) {
            const Destination& a = destinations[earlier];
            const bool shared = (a.standard >= 0 && a.standard == b.standard) ||
                                (a.existing && b.existing && a.device == b.device && a.inode == b.inode) ||
                                (!a.newFile.empty() && a.newFile == b.newFile);
            if (!shared) continue;
            const std::string both =
                fmt::format("{} and {}", outputLabel(outputs[earlier]), outputLabel(outputs[later]));
            if (a.standard == STDOUT_FILENO || b.standard == STDOUT_FILENO ||
                (out.existing && a.existing && a.device == out.device && a.inode == out.inode)) {
                throw InputError(fmt::format("{} both write to standard output: give {} {}", both,
                                             outputs[later].option, b.standard >= 0 ? "a file name" : "another name"));
            }
            throw InputError(fmt::format("{} name the same file: give {} another name", both, outputs[later].option));
        }
    }
}

OutputFile::OutputFile(std::string path, std::string what, std::string option, const std::vector<ReadFile>& reads,
                       Access access)
    : path_(std::move(path)), description_(fmt::format("the {} '{}'", what, printableText(path_))) {
    auto refuse = [&](const std::string& why) {
        throw InputError(fmt::format("cannot write {}: {}", description_, why));
    };
    auto cannotOpen = [&](int error) { refuse(fmt::format("{}: pick a writable place", std::strerror(error))); };
    if (path_.empty()) {
        throw InputError(fmt::format("{}: an empty path names no file: give a file name (- for standard output)", option));
    }

    // Follow the path's own symlinks to the file that is written (or made).
    target_ = path_;
    int standard = standardDescriptor(target_);
    struct stat st {};
    bool exists = false;
    for (int hops = 0; standard < 0; ++hops) {
        if (lstat(target_.c_str(), &st) != 0) {
            if (errno != ENOENT) cannotOpen(errno);
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            break;
        }
        if (hops == kMaxSymlinks) cannotOpen(ELOOP);
        const std::string link = readLink(target_);
        if (link.empty()) cannotOpen(errno != 0 ? errno : ENOENT);
        target_ = link[0] == '/' ? link : directoryOf(target_) + "/" + link;
        standard = standardDescriptor(target_);
    }

    // Beside the target, the temporary fails as the target itself would, but for a directory
    // the user cannot write: a writable file in it cannot be replaced whole either.
    auto makeTemporary = [&](const std::string& directory, const char* name, bool besideTarget) {
        temporary_ = directory + (directory == "/" ? "" : "/") + name;
        const int fd = mkostemp(temporary_.data(), O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            temporary_.clear();
            if (besideTarget && error == EACCES && ::access(directory.c_str(), W_OK) != 0) {
                const std::string place = printableText(directory);
                refuse(exists ? fmt::format("its directory '{}' is not writable, and the file is made whole in a "
                                            "temporary beside it: make '{}' writable, or pick a writable place",
                                            place, place)
                              : fmt::format("its directory '{}' is not writable: make it writable, or pick a "
                                            "writable place",
                                            place));
            }
            if (besideTarget) cannotOpen(error);
            refuse(fmt::format("no temporary file can be made in '{}': {}: set TMPDIR to a writable directory",
                               printableText(directory), std::strerror(error)));
        }
        slot_ = registerTemporaryFile(temporary_.c_str());
        writePath_ = temporary_;
        return fd;
    };

    if (standard >= 0 || (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)))) {
        // Written where it is: a stream of the program's own, a FIFO or a device.
        inPlace_ = true;
        int fd = -1;
        if (standard >= 0) {
            if (descriptorsNoted && standard > STDERR_FILENO && standard < kNotedDescriptors &&
                !inheritedDescriptor[standard]) {
                // Open now only as one of the program's own files (a temporary, a module).
                refuse(fmt::format("descriptor {} was not open when halsim started: open it for halsim ({}>FILE) "
                                   "or name a file",
                                   standard, standard));
            }
            fd = fcntl(standard, F_DUPFD_CLOEXEC, 3);
            // A stream not open for writing (closed, or standard input itself) takes nothing.
            if (fd >= 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
                close(fd);
                fd = -1;
                errno = EBADF;
            }
        } else {
            // A FIFO waits here for its reader; a stop signal ends the wait.
            while ((fd = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR &&
                   stopSignal() == 0) {
            }
        }
        if (fd < 0) cannotOpen(errno);
        writePath_ = target_;
        if (access == Access::kSeekable) {
            try {
                fd_ = makeTemporary(temporaryDirectory(), "halsim-XXXXXX", false);
            } catch (...) {
                close(fd);
                throw;
            }
            targetFd_ = fd;
        } else {
            fd_ = fd;
        }
        return;
    }
    if (exists && S_ISDIR(st.st_mode)) refuse("it is a directory: name a file");
    if (exists && !S_ISREG(st.st_mode)) refuse("it is neither a file, a FIFO nor a device: name a file");
    if (exists) {
        for (const ReadFile& read : reads) {
            struct stat readSt {};
            if (stat(read.path.c_str(), &readSt) == 0 && readSt.st_dev == st.st_dev && readSt.st_ino == st.st_ino) {
                throw InputError(fmt::format("{} '{}' is {} '{}', which this command reads: give {} another name", option,
                                             printableText(path_), read.role, printableText(read.path), option));
            }
        }
        // Refused as writing it in place would be (a read-only file), though its directory would allow a rename.
        if (::access(target_.c_str(), W_OK) != 0) cannotOpen(errno);
    }
    if (exists && (st.st_nlink > 1 || !mayRenameOver(directoryOf(target_), st))) {
        // A file of several names: a rename would give this name a new file and leave the old
        // content under the others.  Another user's file in a sticky directory (/tmp): ours to
        // write, but only its owner may rename over it.  Made whole beside it, then copied into
        // it at commit.
        targetFd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (targetFd_ < 0) cannotOpen(errno);
        targetRegular_ = true;
        try {
            fd_ = makeTemporary(directoryOf(target_), ".halsim-XXXXXX", true);
        } catch (...) {
            close(targetFd_);
            targetFd_ = -1;
            throw;
        }
        return;
    }
    fd_ = makeTemporary(directoryOf(target_), ".halsim-XXXXXX", true);
    if (exists) {
        // The owner first: a change of owner clears the set-id bits the mode then restores.
        if (fchown(fd_, st.st_uid, st.st_gid) != 0) {
            // Not ours to give (another user's file in our directory): the file becomes ours.
        }
        fchmod(fd_, st.st_mode & 07777);
    } else {
        fchmod(fd_, 0666 & ~currentUmask());
    }
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
    if (targetFd_ >= 0) close(targetFd_);
    removeTemporary();
}

void OutputFile::removeTemporary() noexcept {
    if (temporary_.empty()) return;
    unlink(temporary_.c_str());
    releaseTemporaryFile(slot_);
    slot_ = -1;
    temporary_.clear();
}

void OutputFile::fail(int error) {
    if (fd_ >= 0) close(fd_);
    if (targetFd_ >= 0) close(targetFd_);
    fd_ = targetFd_ = -1;
    removeTemporary();
    committed_ = true;
    throw OutputError(fmt::format("cannot write {}: {}", description_, std::strerror(error)));
}

void OutputFile::write(std::string_view bytes) {
    if (fd_ < 0) fail(EBADF);
    const int error = writeFully(fd_, bytes);
    if (error != 0) fail(error);
}

void OutputFile::commit() {
    if (committed_) return;
    if (fd_ < 0) fail(EBADF);
    if (targetFd_ >= 0) {
        // The temporary, copied into a target that is written in place.
        if (lseek(fd_, 0, SEEK_SET) != 0) fail(errno);
        char buffer[1 << 16];
        off_t copied = 0;
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR && stopSignal() == 0) continue;
            if (n < 0) fail(errno);
            if (n == 0) break;
            const int error = writeFully(targetFd_, std::string_view(buffer, static_cast<size_t>(n)));
            if (error != 0) fail(error);
            copied += n;
        }
        if (targetRegular_ && (ftruncate(targetFd_, copied) != 0 || fsync(targetFd_) != 0)) fail(errno);
        const int target = targetFd_;
        targetFd_ = -1;
        if (close(target) != 0 && errno != EINTR) fail(errno);
        close(fd_);
        fd_ = -1;
        removeTemporary();
        committed_ = true;
        return;
    }
    if (!temporary_.empty() && fsync(fd_) != 0) fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR) fail(errno);
    if (!temporary_.empty()) {
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            // A mount point (a file bind-mounted into place, as a container's volume) cannot be
            // renamed over: copied into instead, as a file of several names is.
            if (errno != EBUSY) fail(errno);
            fd_ = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0) fail(errno);
            targetFd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (targetFd_ < 0) fail(errno);
            targetRegular_ = true;
            commit();
            return;
        }
        releaseTemporaryFile(slot_);
        slot_ = -1;
        temporary_.clear();
        // The rename itself on disk, as far as the file system allows.
        const int directory = open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            fsync(directory);
            close(directory);
        }
    }
    committed_ = true;
}

}  // namespace halhost
