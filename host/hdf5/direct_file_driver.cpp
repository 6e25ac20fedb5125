#include "direct_file_driver.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace halhost {
namespace {

// The name HDF5's error records give this file (not __FILE__: no build path in what is installed).
constexpr const char* kSourceName = "direct_file_driver.cpp";
// What a run's file may reach: an offset of off_t.
constexpr haddr_t kMostAddress = (haddr_t{1} << 63) - 1;
// Held writes go out once they reach this much, so one pwritev() never waits on a huge write.
constexpr size_t kMostHeldBytes = size_t{64} << 20;
constexpr int kMostHeldPieces = IOV_MAX;

// A batch of held pieces, and what became of it.
struct Batch {
    iovec pieces[kMostHeldPieces];
    int count = 0;
    off_t at = 0;
    int fd = -1;
    int directFd = -1;
    int error = 0;
    size_t directBytes = 0;
    bool directRefused = false;
};

// Writes the held batches behind the caller's back, one at a time, so a chunk buffer goes to
// the disk while the next one is filled.
struct BehindWriter {
    std::mutex lock;
    std::condition_variable changed;
    Batch batch;
    bool busy = false;
    bool stop = false;
    std::thread thread;
};

struct DirectFile {
    H5FD_t pub;          // HDF5's part; first, as every driver's file begins
    int fd = -1;         // through the page cache: metadata, reads, what is unaligned
    int directFd = -1;   // O_DIRECT, or -1 where the file system refuses it
    haddr_t eoa = 0;     // the end HDF5 has allocated
    haddr_t eof = 0;     // the end written
    dev_t device = 0;
    ino_t inode = 0;
    bool holding = false;
    bool discarding = false;
    haddr_t heldAt = 0;  // the file offset of the first held piece
    size_t heldBytes = 0;
    int heldPieces = 0;
    iovec held[kMostHeldPieces];
    size_t directBytes = 0;
    std::unique_ptr<BehindWriter> behind;  // made at the first batch
    haddr_t behindAt = 0;     // the range of the batch handed to it last
    size_t behindBytes = 0;
};

// Records a failed system call on HDF5's error stack, with its errno where the signal writer
// looks for it ("errno = 28").
herr_t failure(const char* function, const char* what, int error) {
    H5Epush2(H5E_DEFAULT, kSourceName, function, __LINE__, H5E_ERR_CLS, H5E_VFL, H5E_WRITEERROR,
             "%s failed, errno = %d, error message = '%s'", what, error, std::strerror(error));
    return -1;
}

bool aligned(uint64_t value) { return value % kDirectAlignment == 0; }

// Steps `pieces` past the first `done` bytes, which a write took.
void skipWritten(iovec*& pieces, int& count, size_t done) {
    while (count > 0 && done >= pieces->iov_len) {
        done -= pieces->iov_len;
        ++pieces;
        --count;
    }
    if (count > 0) {
        pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
        pieces->iov_len -= done;
    }
}

// Writes `count` pieces at `offset` through `fd`, retrying what a partial write or EINTR left.
// Gives 0 or the errno of the failure.
int writePieces(int fd, iovec* pieces, int count, off_t offset) {
    while (count > 0) {
        const ssize_t n = pwritev(fd, pieces, std::min(count, kMostHeldPieces), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        offset += n;
        skipWritten(pieces, count, static_cast<size_t>(n));
    }
    return 0;
}

// Through the direct descriptor while the file system takes it there; where it refuses
// (EINVAL: an alignment it wants larger, or no O_DIRECT at all), through the page cache, and
// `directRefused` says so.
void writeBatch(Batch& b) {
    iovec* pieces = b.pieces;
    int count = b.count;
    off_t offset = b.at;
    size_t bytes = 0;
    for (int i = 0; i < count; ++i) bytes += pieces[i].iov_len;
    b.error = 0;
    b.directBytes = 0;
    if (b.directFd >= 0) {
        ssize_t n;
        while ((n = pwritev(b.directFd, pieces, count, offset)) < 0 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(bytes)) {
            b.directBytes = bytes;
            return;
        }
        if (n < 0 && errno != EINVAL) {
            b.error = errno;
            return;
        }
        if (n < 0) {
            b.directRefused = true;
        } else {
            b.directBytes = static_cast<size_t>(n);
            offset += n;
            skipWritten(pieces, count, static_cast<size_t>(n));
        }
    }
    b.error = writePieces(b.fd, pieces, count, offset);
}

// What a finished batch leaves to the file: the bytes sent directly, a refused O_DIRECT.
int settle(DirectFile* f, const Batch& b) {
    f->directBytes += b.directBytes;
    if (b.directRefused && f->directFd >= 0) {
        close(f->directFd);
        f->directFd = -1;
    }
    return b.error;
}

// Waits until the batch handed behind is written; gives its errno, or 0.
int waitBehind(DirectFile* f) {
    BehindWriter* w = f->behind.get();
    if (w == nullptr) return 0;
    std::unique_lock<std::mutex> held(w->lock);
    w->changed.wait(held, [w] { return !w->busy; });
    const int error = settle(f, w->batch);
    w->batch = Batch{};
    f->behindBytes = 0;
    return error;
}

int startBehind(DirectFile* f) {
    auto w = std::make_unique<BehindWriter>();
    // No signal for it: a stop signal reaches the thread that runs, which ends it.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        w->thread = std::thread([w = w.get()] {
            std::unique_lock<std::mutex> held(w->lock);
            for (;;) {
                w->changed.wait(held, [w] { return w->busy || w->stop; });
                if (!w->busy) return;
                held.unlock();
                writeBatch(w->batch);
                held.lock();
                w->busy = false;
                w->changed.notify_all();
            }
        });
    } catch (const std::system_error& e) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    f->behind = std::move(w);
    return 0;
}

void stopBehind(DirectFile* f) {
    BehindWriter* w = f->behind.get();
    if (w == nullptr) return;
    {
        std::lock_guard<std::mutex> held(w->lock);
        w->stop = true;
    }
    w->changed.notify_all();
    w->thread.join();
    f->behind.reset();
}

// Hands the held pieces to the thread behind, once it is done with the last ones.
herr_t writeHeld(DirectFile* f) {
    if (f->heldPieces == 0) return 0;
    if (const int error = waitBehind(f); error != 0) return failure("writeHeld", "pwritev", error);
    if (!f->behind) {
        if (const int error = startBehind(f); error != 0) return failure("writeHeld", "a thread to write", error);
    }
    BehindWriter* w = f->behind.get();
    {
        std::lock_guard<std::mutex> held(w->lock);
        Batch& b = w->batch;
        std::copy(f->held, f->held + f->heldPieces, b.pieces);
        b.count = f->heldPieces;
        b.at = static_cast<off_t>(f->heldAt);
        b.fd = f->fd;
        b.directFd = f->directFd;
        w->busy = true;
    }
    w->changed.notify_all();
    f->behindAt = f->heldAt;
    f->behindBytes = f->heldBytes;
    f->heldPieces = 0;
    f->heldBytes = 0;
    return 0;
}

// Everything held or behind is in the file.
herr_t writeAll(DirectFile* f) {
    if (writeHeld(f) < 0) return -1;
    if (const int error = waitBehind(f); error != 0) return failure("writeAll", "pwritev", error);
    return 0;
}

bool overlapsPending(const DirectFile* f, haddr_t addr, size_t size) {
    const bool held = f->heldPieces > 0 && addr < f->heldAt + f->heldBytes && f->heldAt < addr + size;
    const bool behind = f->behindBytes > 0 && addr < f->behindAt + f->behindBytes && f->behindAt < addr + size;
    return held || behind;
}

H5FD_t* openFile(const char* name, unsigned flags, hid_t, haddr_t maxaddr) {
    if (name == nullptr || *name == '\0' || maxaddr == 0 || maxaddr == HADDR_UNDEF || maxaddr > kMostAddress) {
        H5Epush2(H5E_DEFAULT, kSourceName, "openFile", __LINE__, H5E_ERR_CLS, H5E_ARGS, H5E_BADVALUE,
                 "no file name, or an address range past what a file can hold");
        return nullptr;
    }
    const bool writable = (flags & H5F_ACC_RDWR) != 0;
    int mode = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
    if ((flags & H5F_ACC_TRUNC) != 0) mode |= O_TRUNC;
    if ((flags & H5F_ACC_CREAT) != 0) mode |= O_CREAT;
    if ((flags & H5F_ACC_EXCL) != 0) mode |= O_EXCL;
    const int fd = open(name, mode, 0666);
    if (fd < 0) {
        failure("openFile", "open", errno);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        failure("openFile", "fstat", errno);
        close(fd);
        return nullptr;
    }
    auto* f = new (std::nothrow) DirectFile{};
    if (f == nullptr) {
        close(fd);
        failure("openFile", "memory for the file", ENOMEM);
        return nullptr;
    }
    f->fd = fd;
    // The same file again; the first open made or truncated it.
    if (writable) f->directFd = open(name, O_RDWR | O_DIRECT | O_CLOEXEC | O_NOCTTY);
    f->eof = static_cast<haddr_t>(st.st_size);
    f->device = st.st_dev;
    f->inode = st.st_ino;
    return &f->pub;
}

herr_t closeFile(H5FD_t* file) {
    auto* f = reinterpret_cast<DirectFile*>(file);
    herr_t result = writeAll(f);
    stopBehind(f);
    if (f->directFd >= 0 && close(f->directFd) != 0 && result >= 0) result = failure("closeFile", "close", errno);
    if (close(f->fd) != 0 && result >= 0) result = failure("closeFile", "close", errno);
    delete f;
    return result;
}

int compareFiles(const H5FD_t* a, const H5FD_t* b) {
    const auto* x = reinterpret_cast<const DirectFile*>(a);
    const auto* y = reinterpret_cast<const DirectFile*>(b);
    if (x->device != y->device) return x->device < y->device ? -1 : 1;
    if (x->inode != y->inode) return x->inode < y->inode ? -1 : 1;
    return 0;
}

herr_t query(const H5FD_t*, unsigned long* flags) {
    // Small raw data is not pooled: each chunk is allocated on its own, and so aligned.
    if (flags != nullptr) *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE;
    return 0;
}

haddr_t getEoa(const H5FD_t* file, H5FD_mem_t) { return reinterpret_cast<const DirectFile*>(file)->eoa; }

herr_t setEoa(H5FD_t* file, H5FD_mem_t, haddr_t addr) {
    reinterpret_cast<DirectFile*>(file)->eoa = addr;
    return 0;
}

haddr_t getEof(const H5FD_t* file, H5FD_mem_t) { return reinterpret_cast<const DirectFile*>(file)->eof; }

herr_t getHandle(H5FD_t* file, hid_t, void** handle) {
    if (handle == nullptr) return -1;
    *handle = file;
    return 0;
}

herr_t readFile(H5FD_t* file, H5FD_mem_t, hid_t, haddr_t addr, size_t size, void* buffer) {
    auto* f = reinterpret_cast<DirectFile*>(file);
    if (addr == HADDR_UNDEF || addr > kMostAddress || size > kMostAddress - addr || addr + size > f->eoa) {
        H5Epush2(H5E_DEFAULT, kSourceName, "readFile", __LINE__, H5E_ERR_CLS, H5E_ARGS, H5E_OVERFLOW,
                 "a read past the end of the file's allocated space");
        return -1;
    }
    if (overlapsPending(f, addr, size) && writeAll(f) < 0) return -1;
    auto* at = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = pread(f->fd, at, size, static_cast<off_t>(addr));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            H5Epush2(H5E_DEFAULT, kSourceName, "readFile", __LINE__, H5E_ERR_CLS, H5E_IO, H5E_READERROR,
                     "pread failed, errno = %d, error message = '%s'", errno, std::strerror(errno));
            return -1;
        }
        if (n == 0) {  // past the end of what was written: zeros, as HDF5 expects
            std::memset(at, 0, size);
            break;
        }
        at += n;
        addr += static_cast<haddr_t>(n);
        size -= static_cast<size_t>(n);
    }
    return 0;
}

herr_t writeFile(H5FD_t* file, H5FD_mem_t type, hid_t, haddr_t addr, size_t size, const void* buffer) {
    auto* f = reinterpret_cast<DirectFile*>(file);
    if (f->discarding) return 0;
    if (addr == HADDR_UNDEF || addr > kMostAddress || size > kMostAddress - addr || addr + size > f->eoa) {
        H5Epush2(H5E_DEFAULT, kSourceName, "writeFile", __LINE__, H5E_ERR_CLS, H5E_ARGS, H5E_OVERFLOW,
                 "a write past the end of the file's allocated space");
        return -1;
    }
    const bool direct = type == H5FD_MEM_DRAW && f->directFd >= 0 && aligned(addr) && aligned(size) &&
                        aligned(reinterpret_cast<uintptr_t>(buffer));
    if (direct && f->holding) {
        const bool follows = f->heldPieces > 0 && addr == f->heldAt + f->heldBytes &&
                             f->heldPieces < kMostHeldPieces && f->heldBytes + size <= kMostHeldBytes;
        if (!follows && writeHeld(f) < 0) return -1;
        if (f->heldPieces == 0) f->heldAt = addr;
        f->held[f->heldPieces++] = {const_cast<void*>(buffer), size};
        f->heldBytes += size;
    } else {
        if (overlapsPending(f, addr, size) && writeAll(f) < 0) return -1;
        int error = 0;
        if (direct) {
            Batch one;
            one.pieces[0] = {const_cast<void*>(buffer), size};
            one.count = 1;
            one.at = static_cast<off_t>(addr);
            one.fd = f->fd;
            one.directFd = f->directFd;
            writeBatch(one);
            error = settle(f, one);
        } else {
            iovec piece{const_cast<void*>(buffer), size};
            error = writePieces(f->fd, &piece, 1, static_cast<off_t>(addr));
        }
        if (error != 0) return failure("writeFile", "pwrite", error);
    }
    f->eof = std::max(f->eof, addr + size);
    return 0;
}

herr_t flushFile(H5FD_t* file, hid_t, hbool_t) { return writeAll(reinterpret_cast<DirectFile*>(file)); }

herr_t truncateFile(H5FD_t* file, hid_t, hbool_t) {
    auto* f = reinterpret_cast<DirectFile*>(file);
    if (writeAll(f) < 0) return -1;
    if (f->eoa == f->eof || f->discarding) return 0;
    if (ftruncate(f->fd, static_cast<off_t>(f->eoa)) != 0) return failure("truncateFile", "ftruncate", errno);
    f->eof = f->eoa;
    return 0;
}

H5FD_class_t makeDriverClass() {
    H5FD_class_t c{};
#if H5_VERSION_GE(1, 13, 2)
    c.version = H5FD_CLASS_VERSION;
    c.value = static_cast<H5FD_class_value_t>(530);  // a user driver's value (256 and up)
#endif
    c.name = "halsim_direct";
    c.maxaddr = kMostAddress;
    c.fc_degree = H5F_CLOSE_WEAK;
    c.open = openFile;
    c.close = closeFile;
    c.cmp = compareFiles;
    c.query = query;
    c.get_eoa = getEoa;
    c.set_eoa = setEoa;
    c.get_eof = getEof;
    c.get_handle = getHandle;
    c.read = readFile;
    c.write = writeFile;
    c.flush = flushFile;
    c.truncate = truncateFile;
    const H5FD_mem_t map[H5FD_MEM_NTYPES] = H5FD_FLMAP_DICHOTOMY;
    std::copy(std::begin(map), std::end(map), std::begin(c.fl_map));
    return c;
}

hid_t driverId() {
    static const H5FD_class_t driverClass = makeDriverClass();
    static const hid_t id = H5FDregister(&driverClass);
    return id;
}

DirectFile* fileOf(hid_t file) {
    void* handle = nullptr;
    if (H5Fget_vfd_handle(file, H5P_DEFAULT, &handle) < 0 || handle == nullptr) return nullptr;
    return static_cast<DirectFile*>(handle);
}

}  // namespace

herr_t useDirectFileDriver(hid_t fileAccess) {
    const hid_t id = driverId();
    if (id < 0) return -1;
    if (H5Pset_driver(fileAccess, id, nullptr) < 0) return -1;
    return H5Pset_alignment(fileAccess, kDirectAlignment, kDirectAlignment);
}

herr_t holdRawWrites(hid_t file, bool hold) {
    DirectFile* f = fileOf(file);
    if (f == nullptr) return -1;
    if (!hold) {
        // The caller refills the buffer of the batch before once this returns.  Held pieces wait
        // for that batch in writeHeld; pieces that went out at once (O_DIRECT refused) do here.
        const bool nothingHeld = f->heldPieces == 0;
        if (writeHeld(f) < 0) return -1;
        if (const int error = nothingHeld ? waitBehind(f) : 0; error != 0) return failure("holdRawWrites", "pwritev", error);
    }
    f->holding = hold;
    return 0;
}

herr_t writeHeldRawData(hid_t file) { return holdRawWrites(file, false); }

herr_t discardWrites(hid_t file) {
    DirectFile* f = fileOf(file);
    if (f == nullptr) return -1;
    waitBehind(f);
    f->heldPieces = 0;
    f->heldBytes = 0;
    f->holding = false;
    f->discarding = true;
    return 0;
}

size_t directlyWrittenBytes(hid_t file) {
    DirectFile* f = fileOf(file);
    if (f == nullptr) return 0;
    waitBehind(f);
    return f->directBytes;
}

}  // namespace halhost
