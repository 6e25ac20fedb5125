// blk_file_access: one file request per step against a tiny simulated file system:
// a root "/" holding the drive "0:", which holds the 16-byte file "abc.bin".
//
// Narrow ports: no byte beyond the width of output 0 is written and the length output
// reports the bytes actually placed there; a FILE_LIST whose count exceeds the width of
// input 0 names no directory (status -1), so the path is never read past its end.
#include <algorithm>
#include <cstring>

#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

// These numbers are the codes a model sends on in3, so renumbering them changes what existing
// models ask for.
enum FileOperation : uint8_t {
    FILE_LIST = 0,
    FILE_OPEN = 1,
    FILE_CHECK_HANDLE = 2,
    FILE_CLOSE = 3,
    FILE_OPEN_SIZE = 4,
    FILE_READ = 5,
};

constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusRejected = -1;
constexpr int32_t kStatusBadHandle = 1;
constexpr int32_t kStatusAlreadyOpen = 8;
constexpr int32_t kStatusOutOfRange = 65535;

// Upper limit of what a clear touches: in a wider output the bytes from index 239 on keep their
// content.
constexpr int32_t kDataAreaBytes = 239;
// Tied to the "16" spelled out in kDriveEntry, so the two must change together. It is also stored
// as a single byte in openFile, which limits it to 255.
constexpr int32_t kFileSize = 16;
constexpr char kRootEntry[] = "D0:";               // with its zero byte: 4
constexpr char kDriveEntry[] = "Fabc.bin\t16";     // with its zero byte: 12

// The one open file, shared by every instance while the module stays loaded.
int32_t openHandle = 0;

// The first test matters when nothing is open: openHandle is then 0, and a handle of 0 would
// otherwise match it.
bool handleValid(uint8_t handle) { return openHandle > 0 && openHandle == handle; }

// A width of zero or less writes nothing; without that test a negative width would turn into a
// huge size_t.
void clearDataArea(uint8_t* data, int32_t width) {
    if (width >= kDataAreaBytes) {
        std::memset(data, 0, kDataAreaBytes);  // the usual case, a clear of known size
    } else if (width > 0) {
        std::memset(data, 0, static_cast<size_t>(width));
    }
}

// Writes `count` bytes from the front of the data area, cut at its width; gives the bytes written.
uint16_t placeBytes(uint8_t* data, int32_t width, const char* bytes, int32_t count) {
    // Placing the 12-byte drive entry in a width of 5 writes and reports 5, which also cuts off
    // its zero byte. A negative width gives 0. The clamp needs count to be 0 or more.
    const int32_t placed = std::clamp(std::min(count, width), 0, count);
    std::memcpy(data, bytes, static_cast<size_t>(placed));
    return static_cast<uint16_t>(placed);
}

// Answers for two exact paths, "/" and "/0:"; the data area is cleared only once one of them has
// matched, so a refused listing leaves it alone.
void listDirectory(const uint8_t* path, uint16_t count, uint32_t index, int32_t pathWidth, uint8_t* data,
                   int32_t dataWidth, uint16_t* length, int32_t* status) {
    // Tested before the path, so index 1 gives 65535 even for an unknown directory, and listing
    // "/" with it does not close the open file.
    if (index != 0) {
        *status = kStatusOutOfRange;
        *length = 0;
        return;
    }
    // Must stand before any look at path in the conditions below: a count of 3 on a port 2 wide
    // would otherwise let memcmp read past the end.
    const bool pathHeld = count <= pathWidth;
    if (pathHeld && count == 1 && path[0] == '/') {
        openHandle = 0;  // listing the root closes any open file
        clearDataArea(data, dataWidth);
        *length = placeBytes(data, dataWidth, kRootEntry, sizeof kRootEntry);
        *status = kStatusOk;
    } else if (pathHeld && count == 3 && std::memcmp(path, "/0:", 3) == 0) {
        clearDataArea(data, dataWidth);
        *length = placeBytes(data, dataWidth, kDriveEntry, sizeof kDriveEntry);
        *status = kStatusOk;
    } else {
        *status = kStatusRejected;
        *length = 0;
    }
}

// Both kinds of open share this. Neither clears the data area: a plain open leaves all of it as it
// was, and one with size writes at most its first four bytes.
void openFile(bool withSize, uint8_t* data, int32_t dataWidth, uint16_t* length, int32_t* status) {
    // One file at a time for all instances together: an open by one block makes the next open fail
    // in any other, with only the status written.
    if (openHandle > 0) {
        *status = kStatusAlreadyOpen;
        return;
    }
    openHandle = 1;
    *length = 1;
    *status = kStatusOk;
    if (withSize) {
        const uint8_t size[4] = {kFileSize, 0, 0, 0};  // little-endian uint32
        // Cut to the port's width: at width 2 only the bytes 16 and 0 go out, and a negative width
        // copies nothing.
        std::memcpy(data, size, static_cast<size_t>(std::clamp(dataWidth, 0, 4)));
    }
}

// The checks run in order: handle, then offset, then the amount to copy. There is no read position
// between calls; each request brings its own offset.
void readFile(uint16_t count, uint32_t offset, uint8_t handle, uint8_t* data, int32_t dataWidth, uint16_t* length,
              int32_t* status) {
    // Comes before the clear, so a wrong handle leaves both the data and the length as they were.
    if (!handleValid(handle)) {
        *status = kStatusBadHandle;
        return;
    }
    clearDataArea(data, dataWidth);
    // The area is already zeroed here, so a read past the end gives zeros with length 0. Passing
    // this test also means that the offset fits the int32 cast below.
    if (offset >= kFileSize) {
        *status = kStatusOutOfRange;
        *length = 0;
        return;
    }
    // The smallest of the request, the rest of the file and the port's width. Asking for 10 bytes
    // at offset 12 with width 239 gives min(10, 4, 239) = 4. A count of 0 succeeds with length 0.
    const int32_t n = std::min({static_cast<int32_t>(count), kFileSize - static_cast<int32_t>(offset),
                                std::max(dataWidth, 0)});
    // The content is computed, not stored: each byte is the last decimal digit of its file
    // position, so offset 12 yields "2345".
    for (int32_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>('0' + (offset + static_cast<uint32_t>(i)) % 10);
    *length = static_cast<uint16_t>(n);
    *status = kStatusOk;
}

// Five inputs come first, then four outputs, then the two open widths with the output's ahead of
// the input's; both are int32, so swapping them would compile unnoticed.
void fileAccessOutputs(const uint8_t* path, const uint16_t* count, const uint32_t* offset, const uint8_t* operation,
                       const uint8_t* handle, uint8_t* data, uint16_t* length, int32_t* status, bool* flag,
                       int32_t dataWidth, int32_t pathWidth) {
    // Every case sets the status, but the length is left untouched by a handle check, a close and
    // an unknown code.
    switch (*operation) {
    case FILE_LIST: listDirectory(path, *count, *offset, pathWidth, data, dataWidth, length, status); break;
    case FILE_OPEN: openFile(false, data, dataWidth, length, status); break;
    case FILE_CHECK_HANDLE: *status = handleValid(*handle) ? kStatusOk : kStatusBadHandle; break;
    case FILE_CLOSE:
        // The handle input is not looked at, and closing with nothing open succeeds as well.
        openHandle = 0;
        *status = kStatusOk;
        break;
    case FILE_OPEN_SIZE: openFile(true, data, dataWidth, length, status); break;
    case FILE_READ: readFile(*count, *offset, *handle, data, dataWidth, length, status); break;
    default: *status = kStatusRejected; break;
    }
    *flag = false;
}

constexpr PortSpec kInputs[] = {
    {.width = kDynamicWidth, .type = kUint8,
     .about = "path bytes for FILE_LIST, not zero-terminated: \"/\" (the root, holding the drive \"0:\") or "
         "\"/0:\" (the drive, holding abc.bin); width from the model"},
    {.width = 1, .type = kUint16,
     .about = "path length for FILE_LIST; byte count for FILE_READ"},
    {.width = 1, .type = kUint32,
     .about = "entry index for FILE_LIST (every directory has one entry, index 0); byte offset for FILE_READ (0 to "
         "15)"},
    {.width = 1, .type = kUint8,
     .about = "operation: 0 FILE_LIST, 1 FILE_OPEN, 2 FILE_CHECK_HANDLE, 3 FILE_CLOSE, 4 FILE_OPEN_SIZE, 5 "
         "FILE_READ; any other code gives status -1"},
    {.width = 1, .type = kUint8,
     .about = "file handle for FILE_CHECK_HANDLE and FILE_READ: 1 while the file is open"},
};

// The order matches the output pointers of fileAccessOutputs. What the second port holds depends
// on the operation: a byte count after a listing or a read, the handle after an open.
constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kUint8,
     .about = "data area (give it 239 bytes or more): the listing entry (\"D0:\" or \"Fabc.bin\", a tab, \"16\"; "
         "zero-terminated), the file size as a little-endian uint32 after FILE_OPEN_SIZE, or the bytes read"},
    {.width = 1, .type = kUint16,
     .about = "length of the data placed in output 0 (a listing entry counts its zero byte), or the handle (1) "
         "after an open"},
    {.width = 1, .type = kInt32,
     .about = "status: 0 done; -1 unknown operation or a path naming no directory; 1 handle not the open file's; 8 "
         "a file is already open; 65535 (0xFFFF as a positive int32, not -1) listing index other than 0 or "
         "read offset past the end of the file"},
    {.width = 1, .type = kBoolean,
     .about = "false after every request"},
};

// No dialog parameter is described, which is why fileAccessOutputs has no parameter pointer or
// count among its arguments.
constexpr BlockDescription kFileAccess{
    .name = "blk_file_access",
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&fileAccessOutputs>(),
    .reference = {
        .summary = "Carries one file request per step: list, open, check a handle, close, open with size, read.",
        .simulation = "answers each request against a simulated drive \"0:\" holding the 16-byte file abc.bin "
        "(\"0123456789012345\"); the open file is shared by every instance and kept across runs until a "
        "FILE_CLOSE or a listing of \"/\"",
        .example = "fs: {block: blk_file_access, widths: {out0: 239}, inputs: {in0: \"/0:\", in1: 3, in2: 0, in3: 0, "
        "in4: 0}}",
    },
};

}  // namespace

HALBLOCKS_MODULE(kFileAccess)
