// blk_file_access through the real module and host: request sequences against the
// simulated file system, its process-wide open file, and narrow port widths.
#include <array>
#include <string>

#include "host_fixture.hpp"

using namespace halblocks_test;

namespace {

enum Op : uint8_t { kList = 0, kOpen = 1, kCheck = 2, kClose = 3, kOpenSize = 4, kRead = 5 };

struct Reply {
    int32_t status;
    uint16_t length;
    std::string data;  // the first bytes of output 0
};

// Output 0 is wider than the 239 bytes a listing or a read clears, so a clear of one byte
// more shows.  Before a request the test fills what the request must not touch.
constexpr int32_t kDataWidth = 256;
constexpr int32_t kCleared = 239;
constexpr uint8_t kFill = 0x55;
constexpr uint16_t kLengthFill = 0xA5A5;
constexpr int32_t kStatusFill = 0x5A5A5A5A;

class FileAccess {
public:
    explicit FileAccess(int32_t pathWidth = 8, int32_t dataWidth = kDataWidth)
        : instance_(makeInstance("blk_file_access")), pathWidth_(pathWidth), dataWidth_(dataWidth) {
        EXPECT_TRUE(instance_->prepareAndStart({{{true, 0}, pathWidth}, {{false, 0}, dataWidth}}));
    }
    ~FileAccess() { EXPECT_TRUE(instance_->terminate()); }

    // The path bytes go into input 0, past its width too when the path is longer: the host pads
    // each buffer to a multiple of 8 bytes, and the bytes the block must not read are not zero.
    Reply request(uint8_t op, const std::string& path = "", uint16_t count = 0, uint32_t offset = 0,
                  uint8_t handle = 0) {
        const auto padded = static_cast<size_t>((pathWidth_ + 7) / 8 * 8);
        std::memset(inputData<uint8_t>(*instance_, 0), kFill, padded);
        std::memcpy(inputData<uint8_t>(*instance_, 0), path.data(), std::min(path.size(), padded));
        setInput<uint16_t>(*instance_, 1, count);
        setInput<uint32_t>(*instance_, 2, offset);
        setInput<uint8_t>(*instance_, 3, op);
        setInput<uint8_t>(*instance_, 4, handle);
        outputData<bool>(*instance_, 3)[0] = true;  // the block must write false after every request
        instance_->outputs();
        EXPECT_FALSE(output<bool>(*instance_, 3));
        const auto* data = outputData<char>(*instance_, 0);
        return {output<int32_t>(*instance_, 2), output<uint16_t>(*instance_, 1),
                std::string(data, static_cast<size_t>(std::min(dataWidth_, 16)))};
    }

    // Fills the data area, the length and the status, so whatever a request leaves alone shows.
    void fill() {
        std::memset(data(), kFill, static_cast<size_t>(dataWidth_));
        outputData<uint16_t>(*instance_, 1)[0] = kLengthFill;
        outputData<int32_t>(*instance_, 2)[0] = kStatusFill;
    }

    // Output 0 begins with `prefix`; then, when the request clears the data area, zeros up to
    // byte 238; every byte after that is what fill() put there.
    void expectData(const std::string& prefix, bool cleared) {
        for (int i = 0; i < dataWidth_; ++i) {
            const int expected = i < static_cast<int>(prefix.size()) ? static_cast<uint8_t>(prefix[i])
                                 : cleared && i < kCleared            ? 0
                                                                      : kFill;
            ASSERT_EQ(static_cast<int>(data()[i]), expected) << "byte " << i << " of output 0";
        }
    }

    // Whether the file is open, asked with handle 1.
    bool fileOpen() { return request(kCheck, "", 0, 0, 1).status == 0; }
    void closeThenOpenIf(bool open) {
        request(kClose);
        if (open) request(kOpen);
    }

    uint8_t* data() { return outputData<uint8_t>(*instance_, 0); }
    halhost::Instance& instance() { return *instance_; }

private:
    std::unique_ptr<halhost::Instance> instance_;
    int32_t pathWidth_;
    int32_t dataWidth_;
};

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

const std::string kRootEntry = bytes({'D', '0', ':', 0});
const std::string kDriveEntry = std::string("Fabc.bin\t16") + '\0';

}  // namespace

TEST(FileAccess, ListingsOfTheRootAndTheDrive) {
    FileAccess fs;
    fs.request(kClose);
    fs.fill();
    Reply root = fs.request(kList, "/", 1);
    EXPECT_EQ(root.status, 0);
    EXPECT_EQ(root.length, 4);
    fs.expectData(kRootEntry, true);

    fs.fill();
    Reply drive = fs.request(kList, "/0:", 3);
    EXPECT_EQ(drive.status, 0);
    EXPECT_EQ(drive.length, 12);
    fs.expectData(kDriveEntry, true);

    // Only the named bytes count: with count 1 the rest of the path is ignored.
    EXPECT_EQ(fs.request(kList, "/xyz", 1).status, 0);
}

TEST(FileAccess, RejectedListingsLeaveTheDataAndTheOpenFileAlone) {
    struct Case {
        std::string path;
        uint16_t count;
        uint32_t index;
        int32_t status;
        int32_t pathWidth = 8;
    };
    for (const Case& c : {Case{"/0:", 3, 1, 65535}, Case{"/", 1, 1, 65535}, Case{"/0", 2, 0, -1},
                          Case{"/0:/", 4, 0, -1}, Case{"/", 0, 0, -1}, Case{"x", 1, 0, -1},
                          // The count reaches past input 0's width; the byte after it would complete "/0:".
                          Case{"/0:", 3, 0, -1, 2}, Case{"/", 1, 0, -1, 0}}) {
        SCOPED_TRACE(c.path + " count " + std::to_string(c.count) + " index " + std::to_string(c.index) +
                     " path width " + std::to_string(c.pathWidth));
        FileAccess fs(c.pathWidth);
        fs.closeThenOpenIf(true);
        fs.fill();
        const Reply reply = fs.request(kList, c.path, c.count, c.index);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.length, 0);
        fs.expectData("", false);
        EXPECT_TRUE(fs.fileOpen()) << "a rejected listing closed the open file";
    }
}

// An open while closed: handle 1 as the length; a plain open leaves the data area alone,
// an open with size writes the size into bytes 0 to 3 and nothing else.
TEST(FileAccess, OpensReportTheHandleAndOnlyTheSize) {
    struct Open {
        uint8_t op;
        std::string data;
    };
    for (const Open& o : {Open{kOpen, ""}, Open{kOpenSize, bytes({16, 0, 0, 0})}}) {
        SCOPED_TRACE("operation " + std::to_string(o.op));
        FileAccess fs;
        fs.closeThenOpenIf(false);
        fs.fill();
        const Reply reply = fs.request(o.op);
        EXPECT_EQ(reply.status, 0);
        EXPECT_EQ(reply.length, 1);
        fs.expectData(o.data, false);
        EXPECT_TRUE(fs.fileOpen());
    }
}

// Requests that are refused change nothing: not the length, not the data area, not whether the
// file is open.
TEST(FileAccess, RefusedRequestsChangeNothing) {
    struct Refused {
        bool open;
        uint8_t op;
        uint8_t handle;
        int32_t status;
    };
    for (const Refused& r : {Refused{true, kOpen, 0, 8}, Refused{true, kOpenSize, 0, 8},
                             Refused{true, kRead, 0, 1}, Refused{true, kRead, 2, 1}, Refused{false, kRead, 0, 1},
                             Refused{false, kRead, 1, 1}, Refused{true, kCheck, 0, 1}, Refused{true, kCheck, 2, 1},
                             Refused{false, kCheck, 0, 1}, Refused{false, kCheck, 1, 1}, Refused{true, 6, 1, -1},
                             Refused{true, 255, 1, -1}, Refused{false, 6, 0, -1}}) {
        SCOPED_TRACE(std::string(r.open ? "open" : "closed") + ", operation " + std::to_string(r.op) +
                     ", handle " + std::to_string(r.handle));
        FileAccess fs;
        fs.closeThenOpenIf(r.open);
        fs.fill();
        const Reply reply = fs.request(r.op, "/", 1, 0, r.handle);
        EXPECT_EQ(reply.status, r.status);
        EXPECT_EQ(reply.length, kLengthFill);
        fs.expectData("", false);
        EXPECT_EQ(fs.fileOpen(), r.open);
    }
}

TEST(FileAccess, ReadsInPiecesAndClose) {
    FileAccess fs;
    fs.closeThenOpenIf(true);
    EXPECT_EQ(fs.request(kCheck, "", 0, 0, 1).status, 0);
    struct Read {
        uint16_t count;
        uint32_t offset;
        int32_t status;
        uint16_t length;
        std::string data;
    };
    for (const Read& r : {Read{16, 0, 0, 16, "0123456789012345"}, Read{10, 10, 0, 6, "012345"},
                          Read{5, 15, 0, 1, "5"}, Read{0, 3, 0, 0, ""}, Read{4, 16, 65535, 0, ""}}) {
        SCOPED_TRACE("offset " + std::to_string(r.offset) + " count " + std::to_string(r.count));
        fs.fill();
        const Reply reply = fs.request(kRead, "", r.count, r.offset, 1);
        EXPECT_EQ(reply.status, r.status);
        EXPECT_EQ(reply.length, r.length);
        fs.expectData(r.data, true);
    }

    EXPECT_EQ(fs.request(kClose).status, 0);
    EXPECT_EQ(fs.request(kClose).status, 0) << "closing a closed file succeeds";
    EXPECT_EQ(fs.request(kCheck, "", 0, 0, 1).status, 1);
}

TEST(FileAccess, RootListingClosesTheFileDriveListingDoesNot) {
    FileAccess fs;
    fs.request(kClose);
    fs.request(kOpen);
    fs.request(kList, "/0:", 3);
    EXPECT_EQ(fs.request(kCheck, "", 0, 0, 1).status, 0);
    fs.request(kList, "/", 1);
    EXPECT_EQ(fs.request(kRead, "", 4, 0, 1).status, 1);
}

TEST(FileAccess, OpenFileIsSharedByInstancesAndKeptAcrossRuns) {
    {
        FileAccess first;
        first.request(kClose);
        EXPECT_EQ(first.request(kOpen).status, 0);
        FileAccess second;
        EXPECT_EQ(second.request(kRead, "", 2, 4, 1).data.substr(0, 2), "45");
        EXPECT_EQ(second.request(kOpen).status, 8);
    }
    // A new run with new instances: the module stayed loaded, so the file is still open.
    FileAccess next;
    EXPECT_EQ(next.request(kCheck, "", 0, 0, 1).status, 0);
    next.request(kClose);
}

TEST(FileAccess, NarrowDataOutputIsNeverWrittenPastItsWidth) {
    for (int32_t width : {0, 1, 3, 5, 11}) {
        SCOPED_TRACE("output 0 width " + std::to_string(width));
        FileAccess fs(8, width);
        fs.request(kClose);
        uint8_t* data = fs.data();
        // The host pads each buffer to a multiple of 8 bytes and adds a guard of 8.
        const int32_t held = (width + 7) / 8 * 8 + halhost::BlockRecord::kPortGuardBytes;
        std::memset(data, 0x55, static_cast<size_t>(held));
        const Reply root = fs.request(kList, "/", 1);
        EXPECT_EQ(root.status, 0);
        EXPECT_EQ(root.length, std::min(width, 4)) << "the length counts the bytes placed";
        fs.request(kOpenSize);
        fs.request(kList, "/0:", 3);
        fs.request(kOpen);
        const Reply read = fs.request(kRead, "", 16, 0, 1);
        EXPECT_EQ(read.length, std::min(width, 16));
        for (int i = width; i < held; ++i) ASSERT_EQ(data[i], 0x55) << "byte " << i << " is past the width";
        fs.request(kClose);
    }
}
