#include "run_h5.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "halhost/host_error.hpp"

namespace halsim {
namespace {

// The file a path finally names, following symlinks (a dangling one names its target too).
std::string resolveLinks(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path at = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(at, ec))) return at.string();
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) return at.string();
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at.string();
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A temporary file that HDF5 then opens by its name; returns its name or "" (errno set).
std::string makeTemporary(const std::string& pattern, mode_t mode) {
    std::string name = pattern + ".XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) return {};
    fchmod(fd, mode);
    close(fd);
    return name;
}

bool copyAll(int from, int to) {
    static constexpr size_t kPiece = size_t{1} << 20;
    const auto piece = std::make_unique<char[]>(kPiece);
    for (;;) {
        const ssize_t n = read(from, piece.get(), kPiece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(to, piece.get() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = EIO;
                return false;
            }
            done += w;
        }
    }
}

}  // namespace

H5Output::H5Output(const std::string& path, const std::string& modelPath) : path_(path) {
    if (path.empty()) throw halhost::InputError("--h5 needs a file name: give --h5 FILE");
    auto refuse = [&](const std::string& reason) {
        throw halhost::InputError(
            fmt::format("cannot write the HDF5 file '{}': {}: pick a writable place", halhost::printableText(path), reason));
    };
    if (sameFile(path, modelPath)) {
        throw halhost::InputError(fmt::format("--h5 '{}' names the model file: pick another file name",
                                              halhost::printableText(path)));
    }
    struct stat st {};
    if (path == "-") {
        inPlaceFd_ = STDOUT_FILENO;
    } else {
        target_ = resolveLinks(path);
        const bool exists = stat(target_.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) refuse(std::strerror(EISDIR));
        if (exists && !S_ISREG(st.st_mode)) {
            inPlaceFd_ = open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (inPlaceFd_ < 0) refuse(std::strerror(errno));
            ownsFd_ = true;
        } else {
            temp_ = makeTemporary(target_, exists ? st.st_mode & 07777 : newFileMode());
            if (temp_.empty()) refuse(std::strerror(errno));
        }
    }
    if (inPlaceFd_ >= 0) {
        // The finished file is copied in: the temporary goes where temporary files go.
        const char* dir = std::getenv("TMPDIR");
        temp_ = makeTemporary(std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/halsim.h5", 0600);
        if (temp_.empty()) refuse(fmt::format("no temporary file: {}", std::strerror(errno)));
    }
}

H5Output::~H5Output() {
    writer_.reset();
    if (!temp_.empty()) unlink(temp_.c_str());
    if (ownsFd_) close(inPlaceFd_);
}

void H5Output::fail(const std::string& reason) const {
    throw std::runtime_error(
        fmt::format("cannot write the HDF5 file '{}': {}: pick a writable place with room", halhost::printableText(path_),
                    reason));
}

void H5Output::begin(const halhost::Model& model, const std::vector<halhost::LoggedSignal>& signals, bool runColumn,
                     uint64_t rows) {
    try {
        if (writer_) {
            writer_->rebind(signals);
            return;
        }
        std::vector<halhost::H5Signal> described;
        for (const auto& s : signals) {
            const halhost::BlockSpec* instance = model.find(s.name.substr(0, s.name.find('.')));
            described.push_back({s, instance != nullptr ? instance->block : std::string()});
        }
        halhost::H5Layout layout;
        layout.model = model.name;
        layout.stepSize = model.stepSize;
        layout.runColumn = runColumn;
        layout.expectedRows = rows;
        writer_ = std::make_unique<halhost::SignalH5>(temp_, described, layout);
    } catch (const halhost::Hdf5Error& e) {
        fail(e.what());
    }
}

void H5Output::finish() {
    try {
        writer_->finish();
    } catch (const halhost::Hdf5Error& e) {
        fail(e.what());
    }
}

void H5Output::commit() {
    if (inPlaceFd_ < 0) {
        // On the disk before it replaces anything.
        const int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fsync(fd) != 0) {
            const int error = errno;
            if (fd >= 0) close(fd);
            fail(std::strerror(error));
        }
        close(fd);
        if (std::rename(temp_.c_str(), target_.c_str()) != 0) fail(std::strerror(errno));
        temp_.clear();
        return;
    }
    const int from = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) fail(std::strerror(errno));
    const bool copied = copyAll(from, inPlaceFd_);
    const int error = errno;
    close(from);
    if (!copied) fail(std::strerror(error));
}

}  // namespace halsim
