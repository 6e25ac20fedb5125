/*
 * Builds block instances in the host's strict mode from a module loader and a bus registry shared
 * by the whole process. Both are made on first use from the directories and files queued until
 * then, so the add functions must run earlier. Block wraps one instance, keeps the constructor
 * arguments to make a new one when a lifecycle restarts, and turns host results into gtest
 * assertion results.
 */
#include "halblocks/testing.hpp"

#include <exception>
#include <mutex>
#include <stdexcept>

#include "halhost/param_parser.hpp"

namespace halblocks::testing {
namespace {

// The lists are read once, while the matching static is built; each flag marks that moment, after
// which an addition would have no effect and is refused.
struct KitState {
    std::vector<std::string> moduleDirectories;
    std::vector<std::string> busFiles;
    bool loaderMade = false;
    bool busesMade = false;
};

// Built on the first call, so it is ready even when a static initializer in another source file
// adds a directory.
KitState& state() {
    static KitState kit;
    return kit;
}

}  // namespace

void addModuleDirectory(const std::string& directory) {
    if (state().loaderMade) {
        throw std::logic_error("halblocks::testing::addModuleDirectory(" + directory +
                               ") after the first module was loaded: add directories first");
    }
    state().moduleDirectories.push_back(directory);
}

halhost::ModuleLoader& loader() {
    static halhost::ModuleLoader instance = [] {
        // Set before the list is copied, so a later addition throws instead of being lost.
        state().loaderMade = true;
        std::vector<std::string> path = state().moduleDirectories;
        for (auto& dir : halhost::ModuleLoader::defaultSearchPath()) path.push_back(std::move(dir));
        return halhost::ModuleLoader(std::move(path));
    }();
    return instance;
}

void addBusFile(const std::string& path) {
    if (state().busesMade) {
        throw std::logic_error("halblocks::testing::addBusFile(" + path + ") after the bus types were first used");
    }
    state().busFiles.push_back(path);
}

const halhost::BusRegistry& buses() {
    static const halhost::BusRegistry registry = [] {
        state().busesMade = true;
        halhost::BusRegistry made = halhost::BusRegistry::withShippedDefinitions();
        for (const auto& file : state().busFiles) made.addFile(file);
        return made;
    }();
    return registry;
}

std::unique_ptr<halhost::Instance> makeInstance(const std::string& block, const std::vector<std::string>& params,
                                                halhost::HostSettings settings, const halhost::BusRegistry* busTypes) {
    std::vector<halhost::MxPtr> arrays;
    for (const auto& p : params) arrays.push_back(halhost::parseParam(p));
    // Overrides whatever the caller passed; settings is a by-value copy, so the caller's object
    // keeps its value.
    settings.strict = true;
    // Without a registry from the caller this calls buses(), which also closes the list of bus
    // files.
    return std::make_unique<halhost::Instance>(loader().load(block), block, busTypes ? *busTypes : buses(), settings,
                                               std::move(arrays));
}

// The busTypes pointer is kept and dereferenced again whenever declare() or start() rebuilds the
// instance, so the registry must outlive those calls. An exception while parsing or loading leaves
// the constructor as it is, not as an assertion result.
Block::Block(const std::string& block, const std::vector<std::string>& params, halhost::HostSettings settings,
             const halhost::BusRegistry* busTypes)
    : block_(block), params_(params), settings_(std::move(settings)), buses_(busTypes),
      instance_(makeInstance(block_, params_, settings_, buses_)) {}

Block::~Block() {
    // An instance that was only declared gets no terminate call.
    if (instance_ && instance_->started()) instance_->terminate();
}

::testing::AssertionResult Block::result(bool ok, const char* what) const {
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << block_ << " " << what << " failed: " << error();
}

::testing::AssertionResult Block::declare() {
    // Only the constructor's instance is still unused here. Replacing it destroys the old one, so
    // references from instance() and port pointers taken earlier no longer hold.
    if (used_) instance_ = makeInstance(block_, params_, settings_, buses_);
    used_ = true;
    return result(instance_->initializeSizes(), "mdlInitializeSizes");
}

::testing::AssertionResult Block::start(const std::vector<std::pair<std::string, int32_t>>& widths) {
    // A fresh instance, so that start() after declare() runs one clean lifecycle.
    if (used_) instance_ = makeInstance(block_, params_, settings_, buses_);
    used_ = true;
    // An exception from port name parsing or prepare() becomes a failure with its own text, while
    // a false return reports the block's error text.
    try {
        std::vector<std::pair<halhost::PortRef, int32_t>> proposals;
        for (const auto& [port, width] : widths) proposals.emplace_back(halhost::parsePortRef(port), width);
        if (!instance_->prepare(proposals)) return result(false, "sizing");
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << block_ << " sizing failed: " << e.what();
    }
    return result(instance_->start(), "mdlStart");
}

::testing::AssertionResult Block::terminate() { return result(instance_->terminate(), "mdlTerminate"); }

int32_t Block::inputWidth(int32_t port) const { return instance_->record().inputs().at(port).width; }
int32_t Block::outputWidth(int32_t port) const { return instance_->record().outputs().at(port).width; }

}  // namespace halblocks::testing
