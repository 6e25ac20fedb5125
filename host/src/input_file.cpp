/*
 * Loads a whole regular file into a string under a size limit and reports each refusal as an
 * InputError naming the file and the reason. The path is opened first and the checks are made on
 * the open descriptor, so they concern the same file that is then read, even if the path is
 * replaced meanwhile.
 */
#include "halhost/input_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "halhost/host_error.hpp"

namespace halhost {

// A unit is used only when it divides evenly, largest first: 2048 reads "2 KiB", but 1536 stays
// "1536 bytes".
std::string byteSizeText(size_t bytes) {
    if (bytes >= (size_t{1} << 30) && bytes % (size_t{1} << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
    if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    if (bytes >= (size_t{1} << 10) && bytes % (size_t{1} << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

std::string readInputFile(const std::string& path, std::string_view what, size_t limit) {
    // Always throws, so the code after a call to it can rely on the condition having been ruled
    // out.
    auto refuse = [&](const std::string& why) {
        throw InputError(printableText(fmt::format("{} '{}' {}", what, path, why)));
    };
    if (path.empty()) refuse("is an empty name: name a file");
    // Non-blocking, so a FIFO is refused instead of waiting for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, before a later call can overwrite errno.
        const int error = errno;
        if (error == ELOOP) refuse("is a symbolic link loop: name the file itself");
        throw InputError(printableText(fmt::format("cannot read {} '{}': {}: check the path", what, path,
                                                   std::strerror(error))));
    }
    // Closes the descriptor on every way out, the throws included.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        throw InputError(printableText(fmt::format("cannot read {} '{}': {}: check the path", what, path,
                                                   std::strerror(errno))));
    }
    if (S_ISDIR(st.st_mode)) refuse("is a directory: name a file in it");
    if (!S_ISREG(st.st_mode)) refuse("is not a regular file (a device, FIFO or socket): save it to a file first");
    if (static_cast<uint64_t>(st.st_size) > limit) {
        refuse(fmt::format("is {} bytes, more than the {} a {} may hold: make it smaller", st.st_size,
                           byteSizeText(limit), what));
    }
    // The file may grow while it is read: never read more than the limit and one byte.
    std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
    // The buffer's spare byte lets an unchanged file end without growing it: 100 bytes arrive,
    // then a read into the last byte returns 0.
    size_t have = 0;
    while (true) {
        if (have == text.size()) {
            if (text.size() > limit) break;
            // From 11 bytes the buffer grows to 4118, but never past limit + 1.
            text.resize(std::min(limit + 1, text.size() * 2 + 4096));
        }
        const ssize_t n = read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            throw InputError(printableText(fmt::format("cannot read {} '{}': {}: check the file", what, path,
                                                       std::strerror(errno))));
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    if (have > limit) refuse(fmt::format("holds more than the {} a {} may hold: make it smaller", byteSizeText(limit), what));
    text.resize(have);
    // Judged by the bytes read, so a file that reports size 0 yet holds data is accepted.
    if (text.empty()) refuse("is empty: give it content");
    return text;
}

}  // namespace halhost
