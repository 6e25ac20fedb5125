// Finds block modules by name on the module path, loads them with dlopen and checks their
// exports and versions.  A module stays loaded as long as the loader lives, so its
// process-wide state is shared by every instance and kept across runs.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halblocks/module_abi.hpp"
#include "halblocks/mx_api.h"

namespace halhost {

using MexFunction = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
using ApiVersionFunction = void (*)(uint32_t* hostRelease, uint32_t* arrayApiVersion);

class Module {
public:
    Module(std::string name, std::string path, void* handle);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    MexFunction entry() const { return entry_; }
    const halblocks::abi::CallbackTable& callbacks() const { return callbacks_; }
    // The block's reference texts; null when the module carries none.
    const halblocks::abi::BlockTexts* texts() const { return callbacks_.texts; }
    uint32_t hostRelease() const { return hostRelease_; }
    uint32_t arrayApiVersion() const { return arrayApiVersion_; }

private:
    friend class ModuleLoader;
    std::string name_;
    std::string path_;
    void* handle_ = nullptr;
    MexFunction entry_ = nullptr;
    halblocks::abi::CallbackTable callbacks_;  // the host's copy of what the module handed out
    uint32_t hostRelease_ = 0;
    uint32_t arrayApiVersion_ = 0;
};

class ModuleLoader {
public:
    // The default search path: the modules next to the program (../lib/halblocks), then the
    // directories of HALBLOCKS_MODULE_PATH (colon-separated).
    ModuleLoader();
    explicit ModuleLoader(std::vector<std::string> searchPath);

    // Loads (once) and checks the module of that block; throws InputError with one clear line.
    Module& load(const std::string& blockName);
    // The file load() takes for that block: the first module on the path; throws InputError,
    // naming what stands in a module's place and is none, when there is no module.
    std::string locate(const std::string& blockName) const;
    // Loads a module from an explicit file (tests of malformed modules).
    Module& loadFile(const std::string& blockName, const std::string& path);

    // Every module file found on the path, by block name, first directory wins.
    std::map<std::string, std::string> available() const;
    const std::vector<std::string>& searchPath() const { return searchPath_; }

    static std::vector<std::string> defaultSearchPath();
    // Why the file at `path` cannot be a module (a directory, an empty or non-ELF file, a link
    // loop...), as the end of a line after the path; nothing when it may be one.
    static std::optional<std::string> whyNotAModule(const std::string& path);

private:
    std::vector<std::string> searchPath_;
    std::map<std::string, std::unique_ptr<Module>> loaded_;
};

}  // namespace halhost
