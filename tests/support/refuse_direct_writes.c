/* Preloaded into halsim by a test: a file system that takes no O_DIRECT writes, or only part
 * of each.  pwritev() on a descriptor opened with O_DIRECT fails with EINVAL
 * (HALBLOCKS_TEST_DIRECT=refuse) or writes its first piece alone (=short); every other write
 * goes through.  Each write it refused or shortened appends a line to the file named by
 * HALBLOCKS_TEST_DIRECT_LOG, so the test knows the writer met it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

typedef ssize_t (*pwritev_fn)(int, const struct iovec*, int, off_t);

static void note(const char* what) {
    const char* log = getenv("HALBLOCKS_TEST_DIRECT_LOG");
    if (log == NULL) return;
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const ssize_t written = write(fd, what, strlen(what));
    (void)written;
    close(fd);
}

static ssize_t through(const char* name, int fd, const struct iovec* pieces, int count, off_t offset) {
    pwritev_fn next;
    *(void**)&next = dlsym(RTLD_NEXT, name); /* POSIX's way from an object to a function pointer */
    if (next == NULL) {
        errno = ENOSYS;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    const char* mode = getenv("HALBLOCKS_TEST_DIRECT");
    if (flags < 0 || (flags & O_DIRECT) == 0 || mode == NULL) return next(fd, pieces, count, offset);
    if (strcmp(mode, "short") == 0 && count > 1) {
        note("short\n");
        return next(fd, pieces, 1, offset);
    }
    if (strcmp(mode, "refuse") == 0 || strcmp(mode, "short") == 0) {
        note("refused\n");
        errno = EINVAL;
        return -1;
    }
    return next(fd, pieces, count, offset);
}

ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset) {
    return through("pwritev", fd, pieces, count, offset);
}

ssize_t pwritev64(int fd, const struct iovec* pieces, int count, off_t offset) {
    return through("pwritev64", fd, pieces, count, offset);
}
