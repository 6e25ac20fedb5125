// The HDF5 writer on its own: rows handed from the run's thread to the writer's in slices, moved
// into chunks and written behind, read back with the HDF5 library at counts that end inside a
// slice, cross a chunk's end mid-slice, or wait on a full ring; and the file driver that sends
// aligned chunks past the page cache.
#include <fcntl.h>
#include <hdf5.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <new>

#include "direct_file_driver.hpp"
#include "halblocks/data_types.hpp"
#include "halhost/bus_registry.hpp"
#include "halhost/signal_h5.hpp"
#include "run_support.hpp"

using namespace halblocks_test;

namespace {

// Returns the dataset as one flat vector in row-major order: element k of row r is at r * columns
// + k, and a one-dimensional dataset counts as one column. T and type must describe the same
// memory layout, since H5Dread converts to type and fills the vector's bytes. A dataset that does
// not open is recorded as a failure and gives an empty vector, with rows and columns left
// untouched.
template <typename T>
std::vector<T> readDataset(hid_t file, const char* name, hid_t type, hsize_t* rows, hsize_t* columns) {
    const hid_t set = H5Dopen2(file, name, H5P_DEFAULT);
    EXPECT_GE(set, 0) << name;
    if (set < 0) return {};
    const hid_t space = H5Dget_space(set);
    // Room for two dimensions, which is the highest rank this helper takes;
    // H5Sget_simple_extent_dims writes one entry per dimension.
    hsize_t dims[2] = {0, 1};
    const int rank = H5Sget_simple_extent_dims(space, dims, nullptr);
    *rows = dims[0];
    *columns = rank == 2 ? dims[1] : 1;
    std::vector<T> values(*rows * *columns);
    // A pattern, not zeros: a row the library leaves as the buffer held it shows.
    if (!values.empty()) std::memset(values.data(), 0xA5, values.size() * sizeof(T));
    // A dataset without rows gives an empty vector, which has no buffer to read into.
    if (!values.empty()) {
        EXPECT_GE(H5Dread(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0) << name;
    }
    // The dataspace is a handle of its own and needs its own close. With HDF5's default settings a
    // file stays open inside the library while objects in it are still open.
    H5Sclose(space);
    H5Dclose(set);
    return values;
}

// One case of the test below: how many rows go in, and the sizes that decide where slices, chunks
// and the ring come to an end.
struct Shape {
    const char* what;
    // What the writer is told to expect, not a limit: the second shape announces 1000 rows and
    // writes 2500.
    uint64_t expectedRows;
    size_t rows;
    size_t sliceBytes;
    size_t bufferBytes;
    // Starts from the layout's own default, so a shape names a ring size only where the ring is
    // what it tests.
    size_t ringBytes = halhost::H5Layout().ringBytes;
};

// Each value is computed from its row number, so the check after reading can compute it again
// without keeping a copy of what was written. A row that is lost, doubled or moved shows up as a
// mismatch at its index.
TEST(SignalH5, RowsComeBackWhereverSlicesAndChunksEnd) {
    const halhost::H5Layout defaults;
    const std::vector<Shape> shapes = {
        {"chunks of 4096 rows, the last one partial", UINT64_MAX, 10000, defaults.sliceBytes, defaults.bufferBytes},
        {"more rows than expected: slices cross the chunks' ends", 1000, 2500, defaults.sliceBytes,
         defaults.bufferBytes},
        {"a ring of two slices the run waits on", UINT64_MAX, 3001, 4096, 8192, 8192},
        // Ten slices: each side sleeps until the other is two slices on, round the ring many times.
        {"a ring of ten slices, each side woken two slices on", UINT64_MAX, 20011, 4096, 8192, 30720},
        {"one row a slice, ending in the first slice", UINT64_MAX, 1, 1, defaults.bufferBytes},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        // The ports' buffers, rewritten before each row like a block's outputs.
        double doubles[2];
        uint8_t byte = 0;
        uint8_t booleans[3];
        // The signals hold addresses of the locals above, and row() is given no data of its own.
        // Rewriting the locals before each call is what changes the rows, so they have to outlive
        // the writer.
        std::vector<halhost::H5Signal> signals = {
            {{"a.out0", halblocks::kDouble, 2, nullptr, reinterpret_cast<const std::byte*>(doubles)}, "blk_a"},
            {{"a.out1", halblocks::kUint8, 1, nullptr, reinterpret_cast<const std::byte*>(&byte)}, "blk_a"},
            {{"b.out0", halblocks::kBoolean, 3, nullptr, reinterpret_cast<const std::byte*>(booleans)}, "blk_b"},
        };
        TempDir dir;
        const std::string path = dir.file("rows.h5");
        halhost::H5Layout layout;
        layout.model = "rows";
        // A quarter is exact in binary, so the times can be compared with ==. Row 0 has step -3
        // and therefore time -0.75.
        layout.stepSize = 0.25;
        layout.runColumn = true;
        layout.expectedRows = shape.expectedRows;
        // The last shape asks for slices of 1 byte, less than a single row takes; the row must
        // still arrive whole.
        layout.sliceBytes = shape.sliceBytes;
        layout.bufferBytes = shape.bufferBytes;
        layout.ringBytes = shape.ringBytes;
        {
            // The inner scope destroys the writer before the file is opened for reading.
            halhost::SignalH5 h5(path, signals, layout);
            for (size_t r = 0; r < shape.rows; ++r) {
                doubles[0] = 0.5 * static_cast<double>(r);
                doubles[1] = -static_cast<double>(r);
                // The cast wraps modulo 256: row 37 gives 259, stored as 3.
                byte = static_cast<uint8_t>(r * 7);
                // True is written as 0x5a and must come back as 1, so a plain copy of the byte
                // would fail. Row 0 holds 0, 0x5a, 0x5a and row 1 holds 0x5a, 0x5a, 0.
                for (size_t k = 0; k < 3; ++k) booleans[k] = static_cast<uint8_t>((r + k) % 3 == 0 ? 0 : 0x5a);
                // Steps begin at -3, so a step differs from its row index and the sign has to
                // survive; the run number alternates between 1 and 2.
                h5.row(static_cast<int64_t>(r) - 3, 1 + static_cast<int32_t>(r % 2));
            }
            h5.finish();
        }
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ASSERT_GE(file, 0);
        hsize_t rows = 0;
        hsize_t columns = 0;
        const auto steps = readDataset<int64_t>(file, "/step", H5T_NATIVE_INT64, &rows, &columns);
        // The row count is asserted after each read because the comparison below indexes the
        // vectors without a bounds check.
        ASSERT_EQ(rows, shape.rows);
        const auto times = readDataset<double>(file, "/time", H5T_NATIVE_DOUBLE, &rows, &columns);
        ASSERT_EQ(rows, shape.rows);
        const auto runs = readDataset<int32_t>(file, "/run", H5T_NATIVE_INT32, &rows, &columns);
        ASSERT_EQ(rows, shape.rows);
        const auto a0 = readDataset<double>(file, "/a/out0", H5T_NATIVE_DOUBLE, &rows, &columns);
        ASSERT_EQ(rows, shape.rows);
        ASSERT_EQ(columns, 2u);
        const auto a1 = readDataset<uint8_t>(file, "/a/out1", H5T_NATIVE_UINT8, &rows, &columns);
        ASSERT_EQ(rows, shape.rows);
        const auto b0 = readDataset<uint8_t>(file, "/b/out0", H5T_NATIVE_UINT8, &rows, &columns);
        ASSERT_EQ(rows, shape.rows);
        ASSERT_EQ(columns, 3u);
        H5Fclose(file);
        size_t wrong = 0;
        // Stops after five bad rows, so a file that is wrong throughout does not print thousands
        // of failures.
        for (size_t r = 0; r < shape.rows && wrong < 5; ++r) {
            const auto step = static_cast<int64_t>(r) - 3;
            // Exact comparison works because halves, quarters and whole numbers of this size have
            // no rounding in a double. Row 0 stores -0.0 in a.out0's second element, which ==
            // treats as equal to 0.0.
            const bool same = steps[r] == step && times[r] == 0.25 * static_cast<double>(step) &&
                              runs[r] == 1 + static_cast<int32_t>(r % 2) && a0[2 * r] == 0.5 * static_cast<double>(r) &&
                              a0[2 * r + 1] == -static_cast<double>(r) && a1[r] == static_cast<uint8_t>(r * 7) &&
                              b0[3 * r] == ((r % 3 == 0) ? 0 : 1) && b0[3 * r + 1] == (((r + 1) % 3 == 0) ? 0 : 1) &&
                              b0[3 * r + 2] == (((r + 2) % 3 == 0) ? 0 : 1);
            if (!same) {
                ++wrong;
                ADD_FAILURE() << "row " << r << ": step " << steps[r] << ", time " << times[r] << ", run " << runs[r]
                              << ", a.out0 " << a0[2 * r] << " " << a0[2 * r + 1] << ", a.out1 " << int{a1[r]};
            }
        }
    }
}

// Bus ports whose elements are declared out of the order of their offsets, with gaps, a vector
// of an odd size and booleans between them; bus arrays whose values follow each other.  Every
// byte the elements do not cover changes from row to row and must not reach the file.
TEST(SignalH5, BusElementsComeBackWhateverTheirLayout) {
    halhost::BusType mixed{"mixed", 100, 24, 4, {}, "test"};
    // Each entry ends with its width and its byte offset. Sorted by offset they cover 0, 4 to 7, 8
    // to 12, 13 to 15, 16 to 19 and 20 to 21, which leaves bytes 1 to 3 and 22 to 23 of the 24 as
    // gaps.
    mixed.elements = {{"a", halblocks::kUint8, 1, 0},  {"c", halblocks::kUint16, 1, 20},
                      {"b", halblocks::kUint32, 1, 4}, {"v", halblocks::kUint8, 5, 8},
                      {"f", halblocks::kBoolean, 3, 13}, {"d", halblocks::kInt32, 1, 16}};
    const halhost::BusType wide{"wide", 101, 8, 8, {{"x", halblocks::kDouble, 1, 0}}, "test"};
    const halhost::BusType narrow{"narrow", 102, 1, 1, {{"n", halblocks::kUint8, 1, 0}}, "test"};
    // One buffer for all three ports, as a block's outputs lie in one: mixed[1], wide[5], narrow[3].
    alignas(8) std::byte buffer[24 + 40 + 8];
    // mixed takes bytes 0 to 23, wide's five buses of 8 bytes take 24 to 63, and narrow's three
    // take 64 to 66. Bytes 67 to 71 belong to no port.
    std::byte* const mixedAt = buffer;
    std::byte* const wideAt = buffer + 24;
    std::byte* const narrowAt = buffer + 64;
    // The signal keeps the address of the bus type as well as its id, so the BusType objects must
    // live as long as the writer uses the signals.
    auto port = [](const char* name, const halhost::BusType& bus, int32_t width, const std::byte* at) {
        halhost::H5Signal s;
        s.signal.name = name;
        s.signal.type = bus.id;
        s.signal.width = width;
        s.signal.bus = &bus;
        s.signal.data = at;
        s.block = "blk_m";
        return s;
    };
    const std::vector<halhost::H5Signal> signals = {port("m.out0", mixed, 1, mixedAt), port("m.out1", wide, 5, wideAt),
                                                    port("m.out2", narrow, 3, narrowAt)};
    TempDir dir;
    const std::string path = dir.file("buses.h5");
    halhost::H5Layout layout;
    layout.model = "buses";
    constexpr size_t kRows = 300;
    {
        halhost::SignalH5 h5(path, signals, layout);
        for (size_t r = 0; r < kRows; ++r) {
            // The fill has to come before the puts, as it overwrites the whole buffer. memset
            // keeps the low byte of its value, so row 256 fills with 0xc3 again, like row 0.
            std::memset(buffer, static_cast<int>(0xc3 ^ r), sizeof buffer);
            // The type of the value decides how many bytes are written, so the cast at each call
            // must match the element's declared type: a uint16_t writes two bytes, and a plain r
            // would run over the neighbours.
            auto put = [](std::byte* at, auto value) { std::memcpy(at, &value, sizeof value); };
            put(mixedAt + 0, static_cast<uint8_t>(r * 3));
            put(mixedAt + 20, static_cast<uint16_t>(r * 11));
            // From row 168 on the value passes 2^24 (16800007), so the fourth byte of the element
            // is in use too.
            put(mixedAt + 4, static_cast<uint32_t>(r * 100000 + 7));
            for (size_t i = 0; i < 5; ++i) put(mixedAt + 8 + i, static_cast<uint8_t>(r + i));
            // True is 0x40, 0x41 or 0x42 depending on the element, and each of them must read back
            // as 1.
            for (size_t i = 0; i < 3; ++i) put(mixedAt + 13 + i, static_cast<uint8_t>((r + i) % 3 == 0 ? 0 : 0x40 + i));
            put(mixedAt + 16, -static_cast<int32_t>(r));
            for (size_t k = 0; k < 5; ++k) put(wideAt + 8 * k, 0.5 * static_cast<double>(r) + static_cast<double>(k));
            for (size_t k = 0; k < 3; ++k) put(narrowAt + k, static_cast<uint8_t>(r * 5 + k));
            h5.row(static_cast<int64_t>(r), 1);
        }
        h5.finish();
    }
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    hsize_t rows = 0;
    hsize_t columns = 0;
    // The last argument serves to deduce T; its value is not used. The checks are EXPECTs because
    // gtest's ASSERT cannot return from a function that gives back a value. The resize keeps the
    // comparison below within bounds even after a failed or short read.
    auto read = [&]<typename T>(const char* name, hid_t type, hsize_t width, T) {
        auto values = readDataset<T>(file, name, type, &rows, &columns);
        EXPECT_EQ(rows, kRows) << name;
        EXPECT_EQ(columns, width) << name;
        values.resize(kRows * width);
        return values;
    };
    // A bus port becomes a group with one dataset per element. An array of buses adds columns: the
    // five buses of m.out1 make x five columns wide.
    const auto a = read("/m/out0/a", H5T_NATIVE_UINT8, 1, uint8_t{});
    const auto c = read("/m/out0/c", H5T_NATIVE_UINT16, 1, uint16_t{});
    const auto b = read("/m/out0/b", H5T_NATIVE_UINT32, 1, uint32_t{});
    const auto v = read("/m/out0/v", H5T_NATIVE_UINT8, 5, uint8_t{});
    const auto f = read("/m/out0/f", H5T_NATIVE_UINT8, 3, uint8_t{});
    const auto d = read("/m/out0/d", H5T_NATIVE_INT32, 1, int32_t{});
    const auto x = read("/m/out1/x", H5T_NATIVE_DOUBLE, 5, double{});
    const auto n = read("/m/out2/n", H5T_NATIVE_UINT8, 3, uint8_t{});
    H5Fclose(file);
    size_t wrong = 0;
    for (size_t r = 0; r < kRows && wrong < 5; ++r) {
        bool same = a[r] == static_cast<uint8_t>(r * 3) && c[r] == static_cast<uint16_t>(r * 11) &&
                    b[r] == static_cast<uint32_t>(r * 100000 + 7) && d[r] == -static_cast<int32_t>(r);
        for (size_t i = 0; i < 5; ++i) same = same && v[5 * r + i] == static_cast<uint8_t>(r + i);
        for (size_t i = 0; i < 3; ++i) same = same && f[3 * r + i] == ((r + i) % 3 == 0 ? 0 : 1);
        for (size_t k = 0; k < 5; ++k) same = same && x[5 * r + k] == 0.5 * static_cast<double>(r) + static_cast<double>(k);
        for (size_t k = 0; k < 3; ++k) same = same && n[3 * r + k] == static_cast<uint8_t>(r * 5 + k);
        if (!same) {
            ++wrong;
            // int{...} makes the uint8_t values print as numbers rather than as characters.
            ADD_FAILURE() << "row " << r << ": a " << int{a[r]} << ", c " << c[r] << ", b " << b[r] << ", v0 "
                          << int{v[5 * r]} << ", v4 " << int{v[5 * r + 4]} << ", f " << int{f[3 * r]} << int{f[3 * r + 1]}
                          << int{f[3 * r + 2]} << ", d " << d[r] << ", x0 " << x[5 * r] << ", x4 " << x[5 * r + 4]
                          << ", n " << int{n[3 * r]} << " " << int{n[3 * r + 2]};
        }
    }
}

// A dataset's chunk whose rows are all zero bytes is not written, and reads back as zeros; a
// chunk with one byte that is not zero (in its last row, -0.0's sign bit) is written whole.
TEST(SignalH5, ChunksOfZerosAreLeftOutAndReadBackAsZeros) {
    uint8_t byte = 0;
    double value = 0;
    const std::vector<halhost::H5Signal> signals = {
        {{"z.out0", halblocks::kUint8, 1, nullptr, reinterpret_cast<const std::byte*>(&byte)}, "blk_z"},
        {{"z.out1", halblocks::kDouble, 1, nullptr, reinterpret_cast<const std::byte*>(&value)}, "blk_z"},
    };
    TempDir dir;
    const std::string path = dir.file("zeros.h5");
    halhost::H5Layout layout;
    layout.model = "zeros";
    // The step's 8 bytes and the signals' 1 and 8 make 17 bytes a row, or 1088 for 64 rows.
    layout.bufferBytes = 64 * (sizeof(int64_t) + 1 + sizeof(double));  // chunks of 64 rows
    layout.sliceBytes = 256;
    constexpr size_t kChunkRows = 64;
    // 202 rows: chunks begin at rows 0, 64, 128 and 192, and the last holds 10 rows.
    constexpr size_t kRows = 3 * kChunkRows + 10;  // the last chunk partial, and zero
    // A NaN with a payload, so the comparison also shows whether its exact bits survive.
    const double nan = std::nan("0x5");
    // Each byte that is not zero comes last in its chunk, so a look at less than the whole
    // chunk misses it.
    auto byteAt = [](size_t r) { return static_cast<uint8_t>(r == 2 * kChunkRows - 1 ? 9 : r == kRows - 1 ? 4 : 0); };
    // z.out1 is -0.0 throughout chunk 1 and has a NaN at row 191, the end of chunk 2; chunks 0 and
    // 3 are zero. z.out0 has its bytes at rows 127 and 201, so there chunks 1 and 3 are written.
    auto valueAt = [&](size_t r) {
        if (r / kChunkRows == 1) return -0.0;
        return r == 3 * kChunkRows - 1 ? nan : 0.0;
    };
    {
        halhost::SignalH5 h5(path, signals, layout);
        // The rows chosen above and the sizes expected below are right only with chunks of 64
        // rows.
        ASSERT_EQ(h5.rowsPerChunk(), kChunkRows);
        for (size_t r = 0; r < kRows; ++r) {
            byte = byteAt(r);
            value = valueAt(r);
            h5.row(static_cast<int64_t>(r), 1);
        }
        h5.finish();
    }
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    hsize_t rows = 0;
    hsize_t columns = 0;
    const auto bytes = readDataset<uint8_t>(file, "/z/out0", H5T_NATIVE_UINT8, &rows, &columns);
    ASSERT_EQ(rows, kRows);
    const auto values = readDataset<double>(file, "/z/out1", H5T_NATIVE_DOUBLE, &rows, &columns);
    ASSERT_EQ(rows, kRows);
    // The library counts the space of allocated chunks, so one that was left out adds nothing and
    // a partial one counts in full. That makes 128 bytes for z.out0, although its last chunk has
    // 10 rows, and 1024 for z.out1.
    auto storage = [&](const char* name) {
        const hid_t set = H5Dopen2(file, name, H5P_DEFAULT);
        const hsize_t size = H5Dget_storage_size(set);
        H5Dclose(set);
        return size;
    };
    EXPECT_EQ(storage("/z/out0"), 2 * kChunkRows * 1) << "two chunks of the four written";
    EXPECT_EQ(storage("/z/out1"), 2 * kChunkRows * sizeof(double)) << "two chunks of the four written";
    H5Fclose(file);
    size_t wrong = 0;
    for (size_t r = 0; r < kRows && wrong < 5; ++r) {
        const double expected = valueAt(r);
        // Compares bits, because == would take -0.0 for 0.0 and would never find a NaN equal to
        // itself.
        if (bytes[r] != byteAt(r) || std::memcmp(&values[r], &expected, sizeof expected) != 0) {
            ++wrong;
            ADD_FAILURE() << "row " << r << ": byte " << int{bytes[r]} << ", value " << values[r];
        }
    }
}

// Aligned chunks from an aligned buffer go to the disk directly, in one write when they follow
// each other; a chunk from an unaligned buffer goes through the page cache; both read back.
TEST(SignalH5, AlignedChunksGoPastThePageCache) {
    TempDir dir;
    const std::string path = dir.file("direct.h5");
    // Whether O_DIRECT works depends on the file system under the temporary directory, so a
    // refusal skips the test instead of failing it.
    const int probe = open(dir.write("probe", "").c_str(), O_RDWR | O_DIRECT);
    if (probe < 0) GTEST_SKIP() << dir.path() << " has no O_DIRECT (" << std::strerror(errno) << ")";
    close(probe);
    constexpr hsize_t kChunk = 8192;
    const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    // The driver is part of the access list and has to be set before H5Fcreate uses that list.
    ASSERT_GE(halhost::useDirectFileDriver(access), 0);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access);
    ASSERT_GE(file, 0);
    const hsize_t dims[1] = {0};
    // The dataset starts empty and grows chunk by chunk; HDF5 allows an unlimited dimension only
    // with chunked storage.
    const hsize_t most[1] = {H5S_UNLIMITED};
    const hsize_t chunk[1] = {kChunk};
    const hid_t space = H5Screate_simple(1, dims, most);
    const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(create, 1, chunk);
    // Keeps the library from writing fill values into new chunks, which would add raw writes of
    // its own to those under test.
    H5Pset_fill_time(create, H5D_FILL_TIME_NEVER);
    const hid_t set = H5Dcreate2(file, "bytes", H5T_NATIVE_UINT8, space, H5P_DEFAULT, create, H5P_DEFAULT);
    ASSERT_GE(set, 0);

    // The one extra byte lets the last chunk start at offset 32769 and still end inside the
    // buffer, at 40960. Memory from the aligned new must go back through the aligned delete.
    auto* buffer = static_cast<uint8_t*>(::operator new[](5 * kChunk + 1, std::align_val_t{halhost::kDirectAlignment}));
    for (size_t i = 0; i < 5 * kChunk + 1; ++i) buffer[i] = static_cast<uint8_t>(i * 31 + 7);
    // Holding starts before the first chunk, so that chunks which follow each other can be joined
    // when writeHeldRawData is called.
    ASSERT_GE(halhost::holdRawWrites(file, true), 0);
    for (hsize_t c = 0; c < 4; ++c) {
        // The extent grows first, since a chunk must lie inside the dataset when it is written.
        const hsize_t extent[1] = {(c + 1) * kChunk};
        ASSERT_GE(H5Dset_extent(set, extent), 0);
        const hsize_t offset[1] = {c * kChunk};
        // The last chunk's bytes start one past an aligned address.
        const uint8_t* from = c < 3 ? buffer + c * kChunk : buffer + 4 * kChunk + 1;
        // H5Dwrite_chunk stores the bytes as they are, without type conversion or filters, so the
        // alignment of from matters to the driver. The size is in bytes and the offset in
        // elements, which agree for uint8.
        ASSERT_GE(H5Dwrite_chunk(set, H5P_DEFAULT, 0, offset, kChunk, from), 0);
    }
    ASSERT_GE(halhost::writeHeldRawData(file), 0);
    // Three chunks, 24576 bytes; the unaligned fourth is not counted.
    EXPECT_EQ(halhost::directlyWrittenBytes(file), 3 * kChunk);
    H5Dclose(set);
    H5Pclose(create);
    H5Sclose(space);
    ASSERT_GE(H5Fclose(file), 0);
    H5Pclose(access);

    const hid_t back = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(back, 0) << "the file opens with the default driver";
    hsize_t rows = 0;
    hsize_t columns = 0;
    const auto bytes = readDataset<uint8_t>(back, "/bytes", H5T_NATIVE_UINT8, &rows, &columns);
    H5Fclose(back);
    ASSERT_EQ(rows, 4 * kChunk);
    for (size_t i = 0; i < 4 * kChunk; ++i) {
        // The last chunk was taken from buffer offset i + 8193. The pattern repeats after 256
        // bytes and 8192 is a multiple of that, so i + 1 gives the same value.
        const size_t source = i < 3 * kChunk ? i : i + 1;
        ASSERT_EQ(bytes[i], static_cast<uint8_t>(source * 31 + 7)) << "byte " << i;
    }
    ::operator delete[](buffer, std::align_val_t{halhost::kDirectAlignment});
}

}  // namespace
