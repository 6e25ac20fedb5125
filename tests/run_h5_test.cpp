// halsim run --h5: the HDF5 file read back with the HDF5 library holds, cell for cell and in
// each port's own type, what the CSV of the same run holds; the file is written whole or not
// at all, to the place the user named.
#include <fcntl.h>
#include <hdf5.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <thread>

#include "halhost/model.hpp"
#include "run_support.hpp"

using namespace halblocks_test;

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

struct Csv {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

Csv parseCsv(const std::string& text) {
    Csv csv;
    std::vector<std::string> lines = split(text, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty()) return csv;
    csv.header = split(lines[0], ',');
    for (size_t i = 1; i < lines.size(); ++i) csv.rows.push_back(split(lines[i], ','));
    return csv;
}

// One dataset as HDF5 gives it back: its attributes, shape and bytes in its own type.
struct Dataset {
    std::string dataType;  // the `data_type` attribute
    hid_t nativeType = -1;
    size_t elementSize = 0;
    std::vector<hsize_t> dims;
    std::vector<std::byte> data;
    hsize_t chunkRows = 0;
};

std::string textAttribute(hid_t object, const char* name) {
    if (H5Aexists(object, name) <= 0) return "<no " + std::string(name) + ">";
    const hid_t attribute = H5Aopen(object, name, H5P_DEFAULT);
    const hid_t type = H5Aget_type(attribute);
    std::string value = "<not variable-length text>";
    if (H5Tget_class(type) == H5T_STRING && H5Tis_variable_str(type) > 0) {
        char* text = nullptr;
        if (H5Aread(attribute, type, &text) >= 0 && text != nullptr) {
            value = text;
            H5free_memory(text);
        }
    }
    H5Tclose(type);
    H5Aclose(attribute);
    return value;
}

// The native type a `data_type` names: booleans are stored as uint8.
hid_t nativeTypeOf(const std::string& dataType) {
    static const std::map<std::string, hid_t> types = {
        {"double", H5T_NATIVE_DOUBLE}, {"single", H5T_NATIVE_FLOAT},  {"int8", H5T_NATIVE_INT8},
        {"uint8", H5T_NATIVE_UINT8},   {"int16", H5T_NATIVE_INT16},   {"uint16", H5T_NATIVE_UINT16},
        {"int32", H5T_NATIVE_INT32},   {"uint32", H5T_NATIVE_UINT32}, {"boolean", H5T_NATIVE_UINT8},
        {"step", H5T_NATIVE_INT64},    {"time", H5T_NATIVE_DOUBLE},   {"run", H5T_NATIVE_INT32}};
    const auto found = types.find(dataType);
    return found == types.end() ? -1 : found->second;
}

class H5Reader {
public:
    explicit H5Reader(const std::string& path) {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        file_ = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    }
    ~H5Reader() {
        if (file_ >= 0) H5Fclose(file_);
    }
    bool ok() const { return file_ >= 0; }
    hid_t file() const { return file_; }

    // `dataType` "" reads the attribute; "step", "time" and "run" are the row datasets.
    const Dataset* dataset(const std::string& path, const std::string& rowKind = "") {
        auto known = datasets_.find(path);
        if (known != datasets_.end()) return &known->second;
        if (H5Lexists(file_, path.c_str(), H5P_DEFAULT) <= 0) return nullptr;
        const hid_t id = H5Dopen2(file_, path.c_str(), H5P_DEFAULT);
        if (id < 0) return nullptr;
        Dataset d;
        d.dataType = rowKind.empty() ? textAttribute(id, "data_type") : rowKind;
        d.nativeType = nativeTypeOf(d.dataType);
        const hid_t stored = H5Dget_type(id);
        const bool typeFits = d.nativeType >= 0 && H5Tequal(stored, d.nativeType) > 0;
        H5Tclose(stored);
        const hid_t space = H5Dget_space(id);
        d.dims.resize(static_cast<size_t>(H5Sget_simple_extent_ndims(space)));
        H5Sget_simple_extent_dims(space, d.dims.data(), nullptr);
        H5Sclose(space);
        const hid_t create = H5Dget_create_plist(id);
        if (H5Pget_layout(create) == H5D_CHUNKED) {
            hsize_t chunk[2] = {0, 0};
            H5Pget_chunk(create, 2, chunk);
            d.chunkRows = chunk[0];
        }
        H5Pclose(create);
        if (typeFits) {
            d.elementSize = H5Tget_size(d.nativeType);
            size_t elements = 1;
            for (hsize_t n : d.dims) elements *= n;
            // A pattern, not zeros: a row the library leaves as the buffer held it shows.
            d.data.assign(elements * d.elementSize, std::byte{0xA5});
            if (elements > 0 && H5Dread(id, d.nativeType, H5S_ALL, H5S_ALL, H5P_DEFAULT, d.data.data()) < 0) {
                d.data.clear();
            }
        } else {
            d.nativeType = -1;  // the stored type is not the one the attribute names
        }
        H5Dclose(id);
        return &datasets_.emplace(path, std::move(d)).first->second;
    }

private:
    hid_t file_ = -1;
    std::map<std::string, Dataset> datasets_;
};

template <typename T>
std::string number(const std::byte* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    char text[40];
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

// One element as the CSV writes it.
std::string cellText(const Dataset& d, size_t row, size_t column) {
    const size_t columns = d.dims.size() == 2 ? d.dims[1] : 1;
    const std::byte* at = d.data.data() + (row * columns + column) * d.elementSize;
    if (d.dataType == "double") return number<double>(at);
    if (d.dataType == "time") {  // step x step size, which the CSV writes to 15 significant digits
        double v;
        std::memcpy(&v, at, sizeof v);
        char text[40];
        return std::string(text, std::to_chars(text, text + sizeof text, v, std::chars_format::general, 15).ptr);
    }
    if (d.dataType == "single") return number<float>(at);
    if (d.dataType == "int8") return std::to_string(static_cast<int>(static_cast<int8_t>(*at)));
    if (d.dataType == "uint8") return std::to_string(static_cast<unsigned>(*at));
    if (d.dataType == "boolean") return *at == std::byte{0} ? "0" : *at == std::byte{1} ? "1" : "<not 0 or 1>";
    if (d.dataType == "int16") return number<int16_t>(at);
    if (d.dataType == "uint16") return number<uint16_t>(at);
    if (d.dataType == "int32" || d.dataType == "run") return number<int32_t>(at);
    if (d.dataType == "uint32") return number<uint32_t>(at);
    if (d.dataType == "step") return number<int64_t>(at);
    return "<" + d.dataType + ">";
}

// CSV column "imu.out0.x[0]" -> dataset "/imu/out0/x", column 0; "step" -> "/step".
std::pair<std::string, size_t> datasetOf(const std::string& header) {
    const size_t bracket = header.find('[');
    if (bracket == std::string::npos) return {"/" + header, 0};
    std::string path = "/" + header.substr(0, bracket);
    std::replace(path.begin(), path.end(), '.', '/');
    return {path, std::stoul(header.substr(bracket + 1))};
}

// Every CSV cell against the same element of the HDF5 file; each dataset's shape, type and
// attributes against the model.  Returns how many chunks the longest dataset spans.
void expectSameAsCsv(const std::string& h5, const std::string& csvText, const halhost::Model& model,
                     hsize_t* chunksSpanned = nullptr) {
    const Csv csv = parseCsv(csvText);
    ASSERT_FALSE(csv.rows.empty());
    H5Reader file(h5);
    ASSERT_TRUE(file.ok()) << h5 << " does not open as an HDF5 file";
    EXPECT_EQ(textAttribute(file.file(), "model"), model.name);

    std::map<std::string, size_t> columnsSeen;
    for (size_t c = 0; c < csv.header.size(); ++c) {
        const auto [path, column] = datasetOf(csv.header[c]);
        const bool rowKind = path == "/step" || path == "/time" || path == "/run";
        const Dataset* d = file.dataset(path, rowKind ? path.substr(1) : "");
        ASSERT_NE(d, nullptr) << "no dataset " << path << " for the column " << csv.header[c];
        ASSERT_GE(d->nativeType, 0) << path << " is not stored as its data_type '" << d->dataType << "' says";
        ASSERT_EQ(d->dims.size(), rowKind ? 1u : 2u) << path;
        ASSERT_EQ(d->dims[0], csv.rows.size()) << path << ": one row per CSV row";
        ASSERT_LT(column, rowKind ? 1 : d->dims[1]) << path;
        ASSERT_FALSE(d->data.empty()) << path << " could not be read";
        columnsSeen[path] = std::max(columnsSeen[path], column + 1);
        if (chunksSpanned != nullptr && d->chunkRows > 0) {
            *chunksSpanned = std::max(*chunksSpanned, (d->dims[0] + d->chunkRows - 1) / d->chunkRows);
        }
        for (size_t r = 0; r < csv.rows.size(); ++r) {
            ASSERT_EQ(csv.rows[r].size(), csv.header.size());
            ASSERT_EQ(cellText(*d, r, column), csv.rows[r][c]) << csv.header[c] << " at row " << r;
        }
    }
    for (const auto& [path, columns] : columnsSeen) {
        const Dataset* d = file.dataset(path);
        if (d->dims.size() == 2) {
            EXPECT_EQ(d->dims[1], columns) << path << ": one column per element";
        }
    }

    // Each instance and port names its block; a bus port is a group naming its bus type.
    for (const halhost::BlockSpec& block : model.blocks) {
        if (H5Lexists(file.file(), ("/" + block.name).c_str(), H5P_DEFAULT) <= 0) continue;
        const hid_t group = H5Gopen2(file.file(), ("/" + block.name).c_str(), H5P_DEFAULT);
        EXPECT_EQ(textAttribute(group, "block"), block.block) << block.name;
        H5Gclose(group);
    }
    for (const auto& [path, columns] : columnsSeen) {
        if (path == "/step" || path == "/time" || path == "/run") continue;
        const std::vector<std::string> parts = split(path.substr(1), '/');
        const halhost::BlockSpec* block = model.find(parts[0]);
        ASSERT_NE(block, nullptr) << path;
        const std::string port = "/" + parts[0] + "/" + parts[1];
        H5O_info_t info{};
        ASSERT_GE(H5Oget_info_by_name(file.file(), port.c_str(), &info, H5P_DEFAULT), 0) << port;
        const hid_t object = H5Oopen(file.file(), port.c_str(), H5P_DEFAULT);
        EXPECT_EQ(textAttribute(object, "block"), block->block) << port;
        if (parts.size() == 3) {
            EXPECT_EQ(info.type, H5O_TYPE_GROUP) << port << " is a bus port";
            const std::string bus = textAttribute(object, "data_type");
            EXPECT_NE(shippedBuses().find(bus), nullptr) << port << " names its bus type, not '" << bus << "'";
        }
        H5Oclose(object);
    }
}

// Every data type, scalars and vectors, values at the ends of each type's range, changing from
// step to step (the last per-step value holds).
const char* kEveryType = R"(
step_size: 0.1
blocks:
  f64: {block: std_convert, params: [double], inputs: {in0: {steps: [[1.5, -0.1], [1e300, 5e-324], [-7, 0.3]]}}}
  f32: {block: std_convert, params: [single], inputs: {in0: {steps: [0.1, 3.4e38, -1.5e-45, 2]}}}
  i8: {block: std_convert, params: [int8], inputs: {in0: {steps: [[-128, 127, 5], [-1, 0, 1], [300, -300, 2]]}}}
  u8: {block: std_convert, params: [uint8], inputs: {in0: {steps: [255, 0, 17]}}}
  i16: {block: std_convert, params: [int16], inputs: {in0: {steps: [-32768, 32767, 12]}}}
  u16: {block: std_convert, params: [uint16], inputs: {in0: {steps: [65535, 0, 40000]}}}
  i32: {block: std_convert, params: [int32], inputs: {in0: {steps: [-2147483648, 2147483647, -5]}}}
  u32: {block: std_convert, params: [uint32], inputs: {in0: {steps: [4294967295, 0, 3000000000]}}}
  flag: {block: std_convert, params: [boolean], inputs: {in0: {steps: [[1, 0], [0, 1], [0, 0], [1, 1]]}}}
  k: {block: std_constant, params: ["int16:-3,4"]}
)";

// Bus ports with elements of several types, one of eight elements, values changing per step.
const char* kBuses = R"(
blocks:
  can:
    block: blk_can_tx
    params: [uint8:2]
    inputs:
      in0: {steps: [{field1: 1, field2: 2, field3: 3, field4: 4, id: 305419896, timestamp: 0.25, data: [1, 2, 3, 4, 5, 6, 7, 8]},
                    {field1: 9, id: 7, timestamp: -1.5, data: [8, 7, 6, 5, 4, 3, 2, 1]}]}
  led: {block: blk_led_color, params: [uint8:0], inputs: {in0: {steps: [{red: 1, green: 2, blue: 3}, {red: 250, blue: 9}]}}}
log: [can.in0, led.in0, can.out0]
)";

// The LED bus with its elements four bytes apart, so each is copied from its own offset.
const char* kGappedBus =
    "buses:\n  - name: HAL_led_color_t\n    alignment: 1\n    elements:\n      - {name: red, type: uint8, offset: 0}\n"
    "      - {name: green, type: uint8, offset: 4}\n      - {name: blue, type: uint8, offset: 8}\n";

struct ReadBackCase {
    const char* what;
    std::string model;  // a file, or model text when it starts with a newline
    std::vector<std::string> options;
    bool spansChunks;  // long enough for several chunks and a partial last one
};

TEST(RunH5, TheFileHoldsWhatTheCsvOfTheSameRunHolds) {
    useTestModules();
    TempDir dir;
    const std::vector<ReadBackCase> cases = {
        {"all blocks: buses, vectors, every port of the example", example("all_blocks.yaml"), {"--steps", "9"}, false},
        {"every type, with a time", kEveryType, {"--steps", "7"}, false},
        {"every type over several chunks", kEveryType, {"--steps", "9000"}, true},
        {"several runs: a run dataset, steps from 0 in each", kEveryType, {"--steps", "5000", "--runs", "2"}, true},
        {"file system walk", example("file_system.yaml"), {}, false},
        {"bus ports", kBuses, {"--steps", "4"}, false},
        {"a bus laid out with gaps", kBuses, {"--steps", "4", "--buses", dir.write("gapped.yaml", kGappedBus)}, false},
    };
    for (const ReadBackCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string model = c.model.front() == '\n' ? dir.write("model.yaml", c.model) : c.model;
        const std::string h5 = dir.file("out.h5");
        std::vector<std::string> args = {"run", model, "--csv", "-", "--h5", h5, "--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult r = runHalsim(args);
        ASSERT_EQ(r.status, 0) << r.err;
        hsize_t chunks = 0;
        expectSameAsCsv(h5, r.out, halhost::loadModel(model), &chunks);
        if (c.spansChunks) {
            EXPECT_GE(chunks, 3u) << "the run does not reach past two chunks";
        }
    }
}

// The file a run writes with --h5 alone is the one it writes beside a CSV.
TEST(RunH5, WithoutCsvTheSameValuesAndNoTable) {
    TempDir dir;
    const std::string model = dir.write("model.yaml", kEveryType);
    CommandResult r = runHalsim({"run", model, "--steps", "6", "--h5", dir.file("alone.h5")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "an HDF5 file replaces the table, as a CSV file does";
    EXPECT_NE(r.err.find(" per step with output)"), std::string::npos) << r.err;
    const CommandResult csv = runHalsim({"run", model, "--steps", "6", "--csv", "-", "--quiet"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    expectSameAsCsv(dir.file("alone.h5"), csv.out, halhost::loadModel(model));
}

bool isHdf5File(const std::string& path) { return slurpFile(path).rfind("\x89HDF\r\n\x1a\n", 0) == 0; }

// What the user names is theirs: a regular file is replaced whole with its mode kept, a
// symlink keeps pointing where it did, a FIFO gets the finished file, nothing is left beside.
TEST(RunH5, RegularFilesSymlinksAndFifos) {
    TempDir dir;
    const std::string model = dir.write("model.yaml", kEveryType);
    const std::string old = dir.write("old.h5", "old\n");
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    CommandResult r = runHalsim({"run", model, "--h5", old, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(isHdf5File(old));

    const std::string target = dir.write("target.h5", "old\n");
    const std::string link = dir.file("link.h5");
    ASSERT_EQ(symlink("target.h5", link.c_str()), 0);
    r = runHalsim({"run", model, "--h5", link, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the symlink was replaced";
    EXPECT_TRUE(isHdf5File(target));

    const std::string fifo = dir.file("rows.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = slurpFile(fifo); });
    r = runHalsim({"run", model, "--h5", fifo, "--quiet"});
    if (r.status != 0) close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader finish
    reader.join();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    const std::string copy = dir.write("received.h5", received);
    const CommandResult csv = runHalsim({"run", model, "--csv", "-", "--quiet"});
    expectSameAsCsv(copy, csv.out, halhost::loadModel(model));
    EXPECT_EQ(dir.entries(), 6u) << "model, old, target, link, fifo, received: no temporary beside them";
}

// Runs halsim with a limit on the size of the files it writes (a full disk, as far as it knows).
CommandResult runWithFileSizeLimit(const std::vector<std::string>& args, rlim_t bytes) {
    return runHalsim(args, [bytes] {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        const rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
}

// A failure is one line naming the file and the fix, the target stays as it was and no
// temporary is left: bad paths before the run (exit 2), failed writes after (exit 1).
TEST(RunH5, FailuresLeaveTheTargetAndNoDebris) {
    useTestModules();
    TempDir dir;
    const std::string model = dir.write("model.yaml", kEveryType);
    const std::string kept = dir.write("kept.h5", "old contents\n");
    const std::string failing = dir.write("failing.yaml", R"(
blocks:
  relay: {block: blk_test_relay, params: [uint8:3], inputs: {in0: 1}}
)");
    std::filesystem::create_directory(dir.file("subdir"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string message;  // the start of the one line
        bool sizeLimit = false;
        std::string reason = "";  // in that line too
    };
    const std::vector<Case> cases = {
        {"a block fails at its third step", {"run", failing, "--h5", kept}, 1, "halsim: relay (blk_test_relay) reported an error"},
        {"the file outgrows what may be written", {"run", model, "--steps", "200000", "--h5", kept}, 1,
         "halsim: cannot write the HDF5 file '" + kept + "': ", true, "File too large: pick a writable place with room"},
        {"an empty path", {"run", model, "--h5", ""}, 2, "halsim: --h5: an empty path names no file"},
        {"the model itself", {"run", model, "--h5", model}, 2,
         "halsim: --h5 '" + model + "' is the model file '" + model + "', which this command reads"},
        {"a directory", {"run", model, "--h5", dir.file("subdir")}, 2,
         "halsim: cannot write the HDF5 file '" + dir.file("subdir") + "': it is a directory"},
        {"a directory that does not exist", {"run", model, "--h5", dir.file("none/out.h5")}, 2,
         "halsim: cannot write the HDF5 file '" + dir.file("none/out.h5") + "': No such file or directory"},
        {"a full device", {"run", model, "--h5", "/dev/full"}, 1,
         "halsim: cannot write the HDF5 file '/dev/full': No space left on device"},
        {"standard output twice", {"run", model, "--h5", "-", "--csv", "-"}, 2,
         "halsim: --csv - and --h5 - both write to standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult r = c.sizeLimit ? runWithFileSizeLimit(c.args, 1 << 20) : runHalsim(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.find("HDF5-DIAG"), std::string::npos) << "HDF5's own error stack is printed";
        EXPECT_EQ(slurpFile(kept), "old contents\n");
        EXPECT_EQ(dir.entries(), 4u) << "model, kept, failing, subdir: no temporary beside them";
    }
}

// The file system under the file takes no O_DIRECT write, or only the first piece of each (a
// library preloaded into halsim stands in for it): what it refused goes through the page cache
// and the file holds what the CSV of the same run holds.
// The root's /step, /time and /run stand beside the instances' groups: an instance of one of
// those names is refused before the run (no file, no CSV), and is fine where the file has no
// such column or the instance is not logged.
TEST(RunH5, AnInstanceNamedAsARootColumnIsRefused) {
    TempDir dir;
    auto model = [&](const std::string& name, const std::string& extra) {
        return dir.write(name + ".yaml",
                         "steps: 3\n" + extra + "blocks:\n  " + name +
                             ": {block: blk_recorder, widths: {out0: 5}, inputs: {in0: 0, in1: 7}}\n"
                             "  other: {block: blk_recorder, widths: {out0: 2}, inputs: {in0: 0, in1: 1}}\n");
    };
    struct Case {
        std::string name;
        std::string extra;  // model lines before blocks:
        std::vector<std::string> options;
        std::string column;  // "" when the run succeeds
    };
    const std::vector<Case> cases = {
        {"step", "", {}, "the step of each row"},
        {"time", "step_size: 0.5\n", {}, "the time of each row"},
        {"run", "", {"--runs", "2"}, "the run of each row (--runs)"},
        {"time", "", {}, ""},
        {"run", "", {}, ""},
        {"step", "log: [other.out0]\n", {}, ""},
        {"step", "log: [other.out0, step.out0]\n", {}, "the step of each row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.extra);
        const std::string path = model(c.name, c.extra);
        const std::string h5 = dir.file("out.h5");
        const std::string csv = dir.file("out.csv");
        std::vector<std::string> args{"run", path, "--h5", h5, "--csv", csv, "--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult r = runHalsim(args);
        if (c.column.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(std::filesystem::exists(h5));
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "halsim: --h5: instance '" + c.name + "' of model '" + c.name + "' would be the group /" +
                                 c.name + ", where the HDF5 file holds " + c.column + ": rename the instance\n");
            EXPECT_FALSE(std::filesystem::exists(h5));
            EXPECT_FALSE(std::filesystem::exists(csv));
        }
        std::filesystem::remove(h5);
        std::filesystem::remove(csv);
    }
}

TEST(RunH5, WritesADirectWriteRefusedTheOtherWay) {
    TempDir dir;
    const int probe = open(dir.file("probe").c_str(), O_WRONLY | O_CREAT | O_DIRECT, 0644);
    if (probe < 0) GTEST_SKIP() << "the file system here refuses O_DIRECT itself";
    close(probe);
    const std::string model = dir.write("model.yaml", kEveryType);
    const CommandResult csv = runHalsim({"run", model, "--steps", "9000", "--csv", "-", "--quiet"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    for (const std::string mode : {"refuse", "short"}) {
        SCOPED_TRACE(mode);
        const std::string log = dir.file(mode + ".log");
        const std::string h5 = dir.file(mode + ".h5");
        const char* asan = getenv("ASAN_OPTIONS");
        // The preloaded library comes before the sanitizer's runtime, which then has to be told.
        const std::string asanOptions = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
        const CommandResult r = runHalsim({"run", model, "--steps", "9000", "--h5", h5, "--quiet"}, [&] {
            setenv("LD_PRELOAD", HALBLOCKS_REFUSE_DIRECT_WRITES, 1);
            setenv("HALBLOCKS_TEST_DIRECT", mode.c_str(), 1);
            setenv("HALBLOCKS_TEST_DIRECT_LOG", log.c_str(), 1);
            setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
        });
        ASSERT_EQ(r.status, 0) << r.err;
        expectSameAsCsv(h5, csv.out, halhost::loadModel(model));
        const std::string met = slurpFile(log);
        EXPECT_NE(met.find(mode == "refuse" ? "refused\n" : "short\n"), std::string::npos)
            << "the writer never met a refused direct write: " << met;
    }
}

}  // namespace

namespace {

// halsim loads its HDF5 writer only for --h5: a copy of the program without the writer module
// beside it runs every other command, and refuses --h5 before the run in one line, leaving the
// target as it was.
TEST(RunH5, TheWriterIsLoadedOnlyForH5) {
    TempDir dir;
    const std::filesystem::path built = std::filesystem::path(HALBLOCKS_HALSIM).parent_path().parent_path();
    std::filesystem::create_directories(dir.file("bin"));
    std::filesystem::create_directories(dir.file("lib"));
    std::filesystem::copy_file(HALBLOCKS_HALSIM, dir.file("bin/halsim"));
    for (const auto& entry : std::filesystem::directory_iterator(built / "lib")) {
        const std::string name = entry.path().filename().string();
        if (name != "halsim") std::filesystem::create_symlink(entry.path(), dir.file("lib/" + name));
    }
    ASSERT_TRUE(std::filesystem::exists(built / "lib/halsim/h5_writer.so"));
    const std::string kept = dir.write("kept.h5", "old contents\n");
    const std::string model = example("all_blocks.yaml");

    const CommandResult refused = runProgram(dir.file("bin/halsim"), {"run", model, "--h5", kept});
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_EQ(refused.err.rfind("halsim: --h5 needs halsim's HDF5 writer " + dir.file("lib/halsim/h5_writer.so") +
                                    ", which cannot be loaded (",
                                0),
              0u)
        << refused.err;
    EXPECT_NE(refused.err.find("): install halsim whole, or leave out --h5\n"), std::string::npos) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_EQ(slurpFile(kept), "old contents\n");
    EXPECT_EQ(dir.entries(), 3u) << "bin, lib, kept: no temporary beside them";

    const CommandResult csv = runProgram(dir.file("bin/halsim"), {"run", model, "--csv", dir.file("out.csv"), "--quiet"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(slurpFile(dir.file("out.csv")), runHalsim({"run", model, "--csv", "-", "--quiet"}).out);
}

}  // namespace
