#include "halhost/module_loader.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

#include "halhost/elf_exports.hpp"
#include "halhost/host_error.hpp"
#include "halhost/mx_handle.hpp"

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
// another module's or the host's symbols.  Read from the file's dynamic symbol table.
// Gives false, with `why`, when the exports cannot be read: a file dlopen then refuses says
// why itself; one it loads is refused after all.
bool checkExports(const std::string& blockName, const std::string& path, std::string& why) {
    const auto exports = definedDynamicSymbols(path, why);
    if (!exports) return false;
    for (const auto& name : *exports) {
        if (name != "mexFunction" && name != "mexfilerequiredapiversion") {
            throw InputError(fmt::format("{}: the module exports '{}' besides mexFunction and "
                                         "mexfilerequiredapiversion: link it with the framework's export list",
                                         blockName, name));
        }
    }
    return true;
}

std::string abiText(uint32_t major, uint32_t minor) { return fmt::format("{}.{}", major, minor); }

// The module's table as this host reads it: the same major version, a minor version at or
// below the host's (entries of later minors are appended, so an older table is a prefix).
halblocks::abi::CallbackTable acceptedCallbacks(const std::string& blockName, const std::string& path,
                                                 const halblocks::abi::CallbackTable& table) {
    using namespace halblocks::abi;
    const HalAbiHeader& header = table.header;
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
    std::memcpy(static_cast<void*>(&copy), &table, header.size);
    return copy;
}

}  // namespace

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
            if (!block || !isValidBlockName(stem)) continue;
            found.emplace(stem, file.string());  // first directory wins
        }
    }
    return found;
}

Module& ModuleLoader::load(const std::string& blockName) {
    if (auto it = loaded_.find(blockName); it != loaded_.end()) return *it->second;
    if (!isValidBlockName(blockName)) {
        throw InputError(fmt::format("'{}' is not a block name: use letters, digits and '_' only (e.g. blk_imu6)",
                                     blockName));
    }
    for (const auto& dir : searchPath_) {
        const fs::path candidate = fs::path(dir) / (blockName + kModuleSuffix);
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return loadFile(blockName, candidate.string());
    }
    std::string where;
    for (const auto& dir : searchPath_) where += (where.empty() ? "" : ":") + dir;
    throw InputError(fmt::format("no module '{}{}' on the module path ({}): build it, or add its directory to "
                                 "HALBLOCKS_MODULE_PATH",
                                 blockName, kModuleSuffix, where.empty() ? "empty" : where));
}

Module& ModuleLoader::loadFile(const std::string& blockName, const std::string& path) {
    if (auto it = loaded_.find(blockName); it != loaded_.end()) return *it->second;
    // Before dlopen, which runs the module's constructors.
    std::string unreadable;
    const bool exportsRead = checkExports(blockName, path, unreadable);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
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
    version(&module->hostRelease_, &module->arrayApiVersion_);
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
    entry(1, plhs, 1, prhs);
    MxPtr answer(plhs[0]);
    if (!answer || mxGetClassID(answer.get()) != mxUINT64_CLASS || mxGetNumberOfElements(answer.get()) != 1) {
        throw InputError(fmt::format("module {} did not hand out its callback table: rebuild it with this framework",
                                     path));
    }
    uint64_t address = 0;
    std::memcpy(&address, mxGetData(answer.get()), sizeof address);
    const auto* table = reinterpret_cast<const halblocks::abi::CallbackTable*>(address);
    if (table == nullptr) {
        throw InputError(fmt::format("module {} handed out no callback table: rebuild it with this framework", path));
    }
    module->callbacks_ = acceptedCallbacks(blockName, path, *table);
    const auto& callbacks = module->callbacks_;
    if (callbacks.initializeSizes == nullptr || callbacks.initializeSampleTimes == nullptr ||
        callbacks.outputs == nullptr) {
        throw InputError(fmt::format("module {} lacks mdlInitializeSizes, mdlInitializeSampleTimes or mdlOutputs: "
                                     "rebuild it with this framework",
                                     path));
    }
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
