#include "halhost/module_loader.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <tuple>

#include "halhost/elf_exports.hpp"
#include "halhost/host_error.hpp"
#include "halhost/mx_handle.hpp"
#include "halhost/stop_signals.hpp"

namespace halhost {
namespace fs = std::filesystem;
namespace {

constexpr const char* kModuleSuffix = ".so";

// Block names are plain identifiers, so a name can never reach outside the module directories.
bool isValidBlockName(const std::string& name) {
    if (name.empty() || name.size() > 128) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string executableDirectory() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

// Only the two exports are the module's interface; anything else it exports could bind to
// another module's or the host's symbols.  Both must be functions: the host calls them, and a
// data symbol of that name would be called as code.  Read from the file's dynamic symbol table.
// Gives false, with `why`, when the exports cannot be read: a file dlopen then refuses says
// why itself; one it loads is refused after all.
bool checkExports(const std::string& blockName, const std::string& path, std::string& why) {
    const auto exports = dynamicExports(path, why);
    if (!exports) return false;
    for (const auto& symbol : *exports) {
        if (symbol.name != "mexFunction" && symbol.name != "mexfilerequiredapiversion") {
            throw InputError(fmt::format("{}: the module exports '{}' besides mexFunction and "
                                         "mexfilerequiredapiversion: link it with the framework's export list",
                                         blockName, symbol.name));
        }
        if (!symbol.function) {
            throw InputError(fmt::format("module {} exports '{}' as data, not as a function: export the block's "
                                         "function of that name (build it with this SDK)",
                                         path, symbol.name));
        }
    }
    return true;
}

// Copies `bytes` of this process's memory at `address` without touching it: a bogus address
// gives false instead of a fault.
bool copyChecked(uint64_t address, void* out, size_t bytes) {
    if (bytes == 0) return true;
    iovec local{out, bytes};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), bytes};
    const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    return n == static_cast<ssize_t>(bytes);
}

// Whether a C string at `text` is readable and ends within `limit` bytes.  Read in pieces that
// never cross a page, so a string ending just before an unmapped page reads.
bool readableText(const char* text, size_t limit) {
    char piece[256];
    auto address = reinterpret_cast<uint64_t>(text);
    for (size_t read = 0; read < limit;) {
        const size_t want = std::min<size_t>(sizeof piece, 4096 - address % 4096);
        if (!copyChecked(address, piece, want)) return false;
        if (std::memchr(piece, '\0', want) != nullptr) return true;
        address += want;
        read += want;
    }
    return false;
}

// Whether `code` lies in an executable segment of a loaded object: a callback entry the host
// will call.
bool inLoadedCode(const void* code) {
    struct Search {
        uintptr_t address;
        bool found;
    } search{reinterpret_cast<uintptr_t>(code), false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& s = *static_cast<Search*>(data);
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
                const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
                if (s.address >= start && s.address - start < segment.p_memsz) {
                    s.found = true;
                    return 1;
                }
            }
            return 0;
        },
        &search);
    return search.found;
}

std::string abiText(uint32_t major, uint32_t minor) { return fmt::format("{}.{}", major, minor); }

// The module's table as this host reads it: the same major version, a minor version at or
// below the host's (entries of later minors are appended, so an older table is a prefix).
// Nothing of it is read in place: the header and then the entries its size covers are copied
// with a checked read, so a bogus address is refused, not followed.
halblocks::abi::CallbackTable acceptedCallbacks(const std::string& blockName, const std::string& path,
                                                uint64_t address) {
    using namespace halblocks::abi;
    HalAbiHeader header{};
    if (address % alignof(CallbackTable) != 0 || !copyChecked(address, &header, sizeof header)) {
        throw InputError(fmt::format("module {} handed out a callback table at {:#x}, which is not readable memory: "
                                     "rebuild it with this framework",
                                     path, address));
    }
    const std::string host = abiText(kAbiMajor, kAbiMinor);
    // ABI 1 had a single version number and no minor one.
    const std::string module =
        header.abiMajor == kUnversionedAbi ? abiText(kUnversionedAbi, 0) : abiText(header.abiMajor, header.abiMinor);
    if (header.abiMajor != kAbiMajor || header.abiMinor > kAbiMinor) {
        throw InputError(fmt::format("{}: built for module ABI {}, this host speaks {}; rebuild the module against "
                                     "this SDK",
                                     blockName, module, host));
    }
    constexpr size_t kHeaderAndName = offsetof(CallbackTable, blockName) + sizeof(const char*);
    if (header.size < kHeaderAndName || header.size > sizeof(CallbackTable)) {
        throw InputError(fmt::format("module {} gives its callback table {} bytes, which ABI {} does not allow: "
                                     "rebuild it against this SDK",
                                     path, header.size, module));
    }
    CallbackTable copy;
    std::memset(static_cast<void*>(&copy), 0, sizeof copy);
    if (!copyChecked(address, &copy, header.size)) {
        throw InputError(fmt::format("module {} gives its callback table {} bytes, not all of them readable memory: "
                                     "rebuild it with this framework",
                                     path, header.size));
    }
    return copy;
}

// Every entry of the table the host will follow: callbacks into code, texts readable.
void checkEntries(const std::string& path, const halblocks::abi::CallbackTable& table) {
    using namespace halblocks::abi;
    if (table.initializeSizes == nullptr || table.initializeSampleTimes == nullptr || table.outputs == nullptr) {
        throw InputError(fmt::format("module {} lacks mdlInitializeSizes, mdlInitializeSampleTimes or mdlOutputs: "
                                     "rebuild it with this framework",
                                     path));
    }
    const std::pair<const char*, const void*> callbacks[] = {
        {"mdlInitializeSizes", reinterpret_cast<const void*>(table.initializeSizes)},
        {"mdlCheckParameters", reinterpret_cast<const void*>(table.checkParameters)},
        {"mdlSetInputPortDataType", reinterpret_cast<const void*>(table.setInputPortDataType)},
        {"mdlSetOutputPortDataType", reinterpret_cast<const void*>(table.setOutputPortDataType)},
        {"mdlSetDefaultPortDataTypes", reinterpret_cast<const void*>(table.setDefaultPortDataTypes)},
        {"mdlSetInputPortDimensionInfo", reinterpret_cast<const void*>(table.setInputPortDimensionInfo)},
        {"mdlSetOutputPortDimensionInfo", reinterpret_cast<const void*>(table.setOutputPortDimensionInfo)},
        {"mdlSetDefaultPortDimensionInfo", reinterpret_cast<const void*>(table.setDefaultPortDimensionInfo)},
        {"mdlInitializeSampleTimes", reinterpret_cast<const void*>(table.initializeSampleTimes)},
        {"mdlSetWorkWidths", reinterpret_cast<const void*>(table.setWorkWidths)},
        {"mdlStart", reinterpret_cast<const void*>(table.start)},
        {"mdlOutputs", reinterpret_cast<const void*>(table.outputs)},
        {"mdlTerminate", reinterpret_cast<const void*>(table.terminate)},
        {"mdlUpdate", reinterpret_cast<const void*>(table.update)},
    };
    for (const auto& [name, code] : callbacks) {
        if (code != nullptr && !inLoadedCode(code)) {
            throw InputError(fmt::format("module {} gives {} the address {}, which is no loaded code: rebuild it "
                                         "with this framework",
                                         path, name, code));
        }
    }
    constexpr size_t kMaxText = size_t{1} << 20;
    auto checkText = [&](const char* text, const std::string& what) {
        if (text != nullptr && !readableText(text, kMaxText)) {
            throw InputError(fmt::format("module {} gives {} at {}, which is not readable text of at most {} bytes: "
                                         "rebuild it with this framework",
                                         path, what, static_cast<const void*>(text), kMaxText));
        }
    };
    checkText(table.blockName, "its block name");
    if (table.texts == nullptr) return;
    BlockTexts texts;
    if (!copyChecked(reinterpret_cast<uint64_t>(table.texts), &texts, sizeof texts) || texts.size < sizeof texts) {
        throw InputError(fmt::format("module {} gives its reference texts at {}, which is not a readable table of "
                                     "texts: rebuild it with this framework",
                                     path, static_cast<const void*>(table.texts)));
    }
    checkText(texts.summary, "its summary");
    checkText(texts.parameter, "its parameter text");
    checkText(texts.simulation, "its simulation text");
    checkText(texts.example, "its example");
    for (const auto& [count, list, kind] : {std::tuple{texts.inputCount, texts.inputs, "input"},
                                            std::tuple{texts.outputCount, texts.outputs, "output"}}) {
        if (count <= 0 || list == nullptr) continue;
        for (int32_t i = 0; i < count; ++i) {
            const char* text = nullptr;
            if (!copyChecked(reinterpret_cast<uint64_t>(list + i), &text, sizeof text)) {
                throw InputError(fmt::format("module {} gives {} {} texts at {}, not all readable: rebuild it with "
                                             "this framework",
                                             path, count, kind, static_cast<const void*>(list)));
            }
            checkText(text, fmt::format("the text of {} {}", kind, i));
        }
    }
}

}  // namespace

std::optional<std::string> ModuleLoader::whyNotAModule(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        const int error = errno;
        struct stat link {};
        if (error == ELOOP) return "is a symbolic link loop: point the link at a built module";
        if (error == ENOENT && lstat(path.c_str(), &link) == 0) {
            return "is a symbolic link to nothing: point the link at a built module";
        }
        if (error == ENOENT) return "does not exist: build the module or check the path";
        return fmt::format("cannot be read: {}", std::strerror(error));
    }
    if (S_ISDIR(st.st_mode)) return "is a directory, not a module: name the module file in it, or remove it";
    if (!S_ISREG(st.st_mode)) return "is not a regular file (a device, FIFO or socket), not a module: remove it";
    if (st.st_size == 0) return "is an empty file, not a module: rebuild the module";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fmt::format("cannot be read: {}", std::strerror(errno));
    unsigned char magic[SELFMAG] = {};
    const ssize_t n = read(fd, magic, sizeof magic);
    close(fd);
    if (n != static_cast<ssize_t>(sizeof magic) || std::memcmp(magic, ELFMAG, SELFMAG) != 0) {
        return "is not an ELF shared library, not a module: rebuild the module";
    }
    return std::nullopt;
}

Module::Module(std::string name, std::string path, void* handle)
    : name_(std::move(name)), path_(std::move(path)), handle_(handle) {}

Module::~Module() {
    if (handle_ != nullptr) dlclose(handle_);
}

std::vector<std::string> ModuleLoader::defaultSearchPath() {
    std::vector<std::string> path;
    // The modules installed with the program (../lib/halblocks; the build tree has the same
    // layout), then HALBLOCKS_MODULE_PATH.  No directory of the build machine is compiled in.
    if (const std::string exeDir = executableDirectory(); !exeDir.empty()) {
        const fs::path installed = fs::path(exeDir) / ".." / "lib" / "halblocks";
        std::error_code ec;
        if (fs::is_directory(installed, ec)) path.push_back(fs::weakly_canonical(installed, ec).string());
    }
    if (const char* env = std::getenv("HALBLOCKS_MODULE_PATH"); env != nullptr) {
        std::string entries = env;
        size_t start = 0;
        while (start <= entries.size()) {
            const size_t end = entries.find(':', start);
            const std::string dir = entries.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!dir.empty()) path.push_back(dir);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    // Keep the first of any directory named twice.
    std::vector<std::string> unique;
    for (auto& dir : path) {
        if (std::find(unique.begin(), unique.end(), dir) == unique.end()) unique.push_back(std::move(dir));
    }
    return unique;
}

ModuleLoader::ModuleLoader() : searchPath_(defaultSearchPath()) {}
ModuleLoader::ModuleLoader(std::vector<std::string> searchPath) : searchPath_(std::move(searchPath)) {}

std::map<std::string, std::string> ModuleLoader::available() const {
    std::map<std::string, std::string> found;
    for (const auto& dir : searchPath_) {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& file = it->path();
            if (file.extension() != kModuleSuffix) continue;
            const std::string stem = file.stem().string();
            // The HAL blocks (blk_) and the standard blocks (std_).
            const bool block = stem.rfind("blk_", 0) == 0 || stem.rfind("std_", 0) == 0;
            if (!block || !isValidBlockName(stem) || found.count(stem) != 0) continue;
            if (whyNotAModule(file.string())) continue;  // directories, empty files, text...
            found.emplace(stem, file.string());  // first directory wins
        }
    }
    return found;
}

Module& ModuleLoader::load(const std::string& blockName) {
    if (auto it = loaded_.find(blockName); it != loaded_.end()) return *it->second;
    return loadFile(blockName, locate(blockName));
}

std::string ModuleLoader::locate(const std::string& blockName) const {
    if (!isValidBlockName(blockName)) {
        throw InputError(fmt::format("'{}' is not a block name: use letters, digits and '_' only (e.g. blk_imu6)",
                                     blockName));
    }
    // The first real module wins; what stands in its place and is none is named if nothing is found.
    std::string notModules;
    for (const auto& dir : searchPath_) {
        const std::string candidate = (fs::path(dir) / (blockName + kModuleSuffix)).string();
        struct stat st {};
        if (lstat(candidate.c_str(), &st) != 0) continue;
        const std::optional<std::string> why = whyNotAModule(candidate);
        if (!why) return candidate;
        notModules += fmt::format("; {} {}", candidate, *why);
    }
    std::string where;
    for (const auto& dir : searchPath_) where += (where.empty() ? "" : ":") + dir;
    throw InputError(fmt::format("no module '{}{}' on the module path ({}): build it, or add its directory to "
                                 "HALBLOCKS_MODULE_PATH{}",
                                 blockName, kModuleSuffix, where.empty() ? "empty" : where, notModules));
}

Module& ModuleLoader::loadFile(const std::string& blockName, const std::string& path) {
    if (auto it = loaded_.find(blockName); it != loaded_.end()) return *it->second;
    if (const std::optional<std::string> why = whyNotAModule(path)) {
        throw InputError(fmt::format("module '{}': {} {}", blockName, path, *why));
    }
    // Before dlopen, which runs the module's constructors.
    std::string unreadable;
    const bool exportsRead = checkExports(blockName, path, unreadable);
    // dlopen runs the module's static initialisers: one that ends the process is named by the
    // watch, one that throws is refused here.
    // (glibc declares dlopen as one that never throws; called through this pointer, the
    // compiler keeps the handler.)
    static void* (*volatile const open)(const char*, int) = &dlopen;
    void* handle = nullptr;
    noteModuleLoading(blockName.c_str());
    try {
        handle = open(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    } catch (...) {
        noteModuleLoading(nullptr);
        throw InputError(fmt::format("module {} let a C++ exception out of a static initialiser ({}): a module "
                                     "may not throw while it loads",
                                     path, escapedExceptionText()));
    }
    noteModuleLoading(nullptr);
    if (handle == nullptr) {
        const char* why = dlerror();
        throw InputError(fmt::format("cannot load module '{}' from {}: {}", blockName, path, why ? why : "unknown"));
    }
    if (!exportsRead) {
        dlclose(handle);
        throw InputError(fmt::format("cannot read the exports of module '{}' ({}): {}; rebuild it with this SDK",
                                     blockName, path, unreadable));
    }
    auto module = std::make_unique<Module>(blockName, path, handle);
    auto entry = reinterpret_cast<MexFunction>(dlsym(handle, "mexFunction"));
    auto version = reinterpret_cast<ApiVersionFunction>(dlsym(handle, "mexfilerequiredapiversion"));
    if (entry == nullptr || version == nullptr) {
        throw InputError(fmt::format("{} is not a block module: it lacks the export '{}'", path,
                                     entry == nullptr ? "mexFunction" : "mexfilerequiredapiversion"));
    }
    // What the module runs before its callbacks: an exception it lets out is its fault, named.
    auto moduleCall = [&](const char* what, auto&& call) {
        try {
            call();
        } catch (...) {
            throw InputError(fmt::format("module {} let a C++ exception out of {} ({}): rebuild it with this SDK",
                                         path, what, escapedExceptionText()));
        }
    };
    moduleCall("mexfilerequiredapiversion", [&] { version(&module->hostRelease_, &module->arrayApiVersion_); });
    if (module->hostRelease_ != halblocks::abi::kHostRelease ||
        module->arrayApiVersion_ != halblocks::abi::kArrayApiVersion) {
        throw InputError(fmt::format("module {} reports API versions {:#010x} and {:#010x}, this host needs {:#010x} "
                                     "and {:#010x}: rebuild the module against this host",
                                     path, module->hostRelease_, module->arrayApiVersion_,
                                     halblocks::abi::kHostRelease, halblocks::abi::kArrayApiVersion));
    }
    // Bind once: the module hands out its callback table through its entry.
    MxPtr code(mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL));
    const int32_t bind = halblocks::abi::kBindCode;
    std::memcpy(mxGetData(code.get()), &bind, sizeof bind);
    const mxArray* prhs[1] = {code.get()};
    mxArray* plhs[1] = {nullptr};
    moduleCall("mexFunction", [&] { entry(1, plhs, 1, prhs); });
    MxPtr answer(plhs[0]);
    if (!answer || mxGetClassID(answer.get()) != mxUINT64_CLASS || mxGetNumberOfElements(answer.get()) != 1) {
        throw InputError(fmt::format("module {} did not hand out its callback table: rebuild it with this framework",
                                     path));
    }
    uint64_t address = 0;
    std::memcpy(&address, mxGetData(answer.get()), sizeof address);
    if (address == 0) {
        throw InputError(fmt::format("module {} handed out no callback table: rebuild it with this framework", path));
    }
    module->callbacks_ = acceptedCallbacks(blockName, path, address);
    const auto& callbacks = module->callbacks_;
    checkEntries(path, callbacks);
    if (callbacks.blockName == nullptr || blockName != callbacks.blockName) {
        throw InputError(fmt::format("module {} holds block '{}', not '{}': rename the file after its block", path,
                                     callbacks.blockName ? callbacks.blockName : "?", blockName));
    }
    module->entry_ = entry;
    Module& ref = *module;
    loaded_.emplace(blockName, std::move(module));
    return ref;
}

}  // namespace halhost
