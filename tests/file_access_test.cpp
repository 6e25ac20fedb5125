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

class FileAccess {
public:
    explicit FileAccess(int32_t pathWidth = 8, int32_t dataWidth = 239)
        : instance_(makeInstance("blk_file_access")), pathWidth_(pathWidth), dataWidth_(dataWidth) {
        EXPECT_TRUE(instance_->prepareAndStart({{{true, 0}, pathWidth}, {{false, 0}, dataWidth}}));
    }
    ~FileAccess() { EXPECT_TRUE(instance_->terminate()); }

    Reply request(uint8_t op, const std::string& path = "", uint16_t count = 0, uint32_t offset = 0,
                  uint8_t handle = 0) {
        std::memset(inputData<uint8_t>(*instance_, 0), 0, static_cast<size_t>(pathWidth_));
        std::memcpy(inputData<uint8_t>(*instance_, 0), path.data(), std::min<size_t>(path.size(), pathWidth_));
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
    std::memset(fs.data(), 0x55, 239);
    Reply root = fs.request(kList, "/", 1);
    EXPECT_EQ(root.status, 0);
    EXPECT_EQ(root.length, 4);
    EXPECT_EQ(root.data.substr(0, 4), kRootEntry);
    for (int i = 4; i < 239; ++i) ASSERT_EQ(fs.data()[i], 0) << "byte " << i;

    Reply drive = fs.request(kList, "/0:", 3);
    EXPECT_EQ(drive.status, 0);
    EXPECT_EQ(drive.length, 12);
    EXPECT_EQ(drive.data.substr(0, 12), kDriveEntry);

    // Only the named bytes count: with count 1 the rest of the path is ignored.
    EXPECT_EQ(fs.request(kList, "/xyz", 1).status, 0);
}

TEST(FileAccess, RejectedListingsLeaveTheDataAlone) {
    FileAccess fs;
    fs.request(kList, "/0:", 3);
    struct Case {
        std::string path;
        uint16_t count;
        uint32_t index;
        int32_t status;
    };
    for (const Case& c : {Case{"/0:", 3, 1, 65535}, Case{"/0", 2, 0, -1}, Case{"/0:/", 4, 0, -1},
                          Case{"/", 0, 0, -1}, Case{"x", 1, 0, -1}}) {
        SCOPED_TRACE(c.path + " count " + std::to_string(c.count));
        const Reply reply = fs.request(kList, c.path, c.count, c.index);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.length, 0);
        EXPECT_EQ(reply.data.substr(0, 12), kDriveEntry);
    }
}

TEST(FileAccess, OpenWithSizeReadInPiecesAndClose) {
    FileAccess fs;
    fs.request(kClose);
    std::memset(fs.data(), 0x55, 239);
    Reply open = fs.request(kOpenSize);
    EXPECT_EQ(open.status, 0);
    EXPECT_EQ(open.length, 1);
    EXPECT_EQ(open.data.substr(0, 5), bytes({16, 0, 0, 0, 0x55}));

    // A second open of either kind is refused and changes nothing.
    for (uint8_t op : {kOpenSize, kOpen}) {
        const Reply again = fs.request(op);
        EXPECT_EQ(again.status, 8);
        EXPECT_EQ(again.length, 1);
        EXPECT_EQ(again.data.substr(0, 5), bytes({16, 0, 0, 0, 0x55}));
    }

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
        std::memset(fs.data(), 0x55, 239);
        const uint8_t padding = fs.data()[239];  // the host's guard pattern
        const Reply reply = fs.request(kRead, "", r.count, r.offset, 1);
        EXPECT_EQ(reply.status, r.status);
        EXPECT_EQ(reply.length, r.length);
        EXPECT_EQ(reply.data.substr(0, r.data.size()), r.data);
        for (int i = static_cast<int>(r.data.size()); i < 239; ++i) ASSERT_EQ(fs.data()[i], 0) << "byte " << i;
        EXPECT_EQ(fs.data()[239], padding) << "byte 239 is padding the block never touches";
    }

    EXPECT_EQ(fs.request(kClose).status, 0);
    EXPECT_EQ(fs.request(kClose).status, 0) << "closing a closed file succeeds";
    EXPECT_EQ(fs.request(kCheck, "", 0, 0, 1).status, 1);
}

TEST(FileAccess, BadHandlesAndUnknownCodes) {
    FileAccess fs;
    fs.request(kClose);
    fs.request(kOpen);
    fs.request(kRead, "", 4, 0, 1);
    for (uint8_t handle : {0, 2}) {
        const Reply reply = fs.request(kRead, "", 4, 0, handle);
        EXPECT_EQ(reply.status, 1);
        EXPECT_EQ(reply.length, 4);
        EXPECT_EQ(reply.data.substr(0, 4), "0123");
        EXPECT_EQ(fs.request(kCheck, "", 0, 0, handle).status, 1);
    }
    for (uint8_t code : {6, 255}) {
        const Reply reply = fs.request(code);
        EXPECT_EQ(reply.status, -1);
        EXPECT_EQ(reply.length, 4);
        EXPECT_EQ(reply.data.substr(0, 4), "0123");
    }
    EXPECT_EQ(fs.request(kCheck, "", 0, 0, 1).status, 0) << "unknown codes keep the file open";
    fs.request(kClose);
    EXPECT_EQ(fs.request(kRead, "", 4, 0, 1).status, 1) << "no handle is valid while closed";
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

TEST(FileAccess, CountBeyondThePathWidthNamesNoDirectory) {
    FileAccess fs(2, 239);
    EXPECT_EQ(fs.request(kList, "/0", 3).status, -1) << "the path holds 2 bytes, not 3";
    EXPECT_EQ(fs.request(kList, "/", 1).status, 0);
    FileAccess empty(0, 239);
    EXPECT_EQ(empty.request(kList, "", 1).status, -1);
}
