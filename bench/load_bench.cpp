// Loading and sizing every block module against dlopen of as many empty shared libraries.
// One iteration of each side: a fresh loader loads all 33 modules (dlopen, export and version
// checks, the callback table) and every block runs mdlInitializeSizes once; the other side
// dlopens 33 empty libraries and looks up their one symbol.  Unloading (dlclose) is outside
// both timings.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "halhost/bus_registry.hpp"
#include "halhost/instance.hpp"
#include "halhost/module_loader.hpp"
#include "halhost/param_parser.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEmptyLibraries = 33;

struct Block {
    std::string name;
    bool takesParam = false;
};

// The 33 hardware-abstraction modules on the module path (blk_*; the standard blocks std_*
// beside them are not the blockset, and std_expr stays loaded once loaded), and whether each
// declares a dialog parameter.
std::vector<Block> blocks() {
    std::vector<Block> found;
    halhost::ModuleLoader loader;
    const halhost::BusRegistry buses = halhost::BusRegistry::withShippedDefinitions();
    for (const auto& [name, path] : loader.available()) {
        if (!name.starts_with("blk_")) continue;
        halhost::Instance probe(loader.load(name), name, buses, {}, {});
        probe.initializeSizes();
        found.push_back({name, probe.record().declaredDialogParams() == 1});
    }
    return found;
}

double median(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void loadAndSize(benchmark::State& state) {
    const std::vector<Block> all = blocks();
    if (all.size() != kEmptyLibraries) {
        state.SkipWithError(("expected 33 block modules, found " + std::to_string(all.size())).c_str());
        return;
    }
    const halhost::BusRegistry buses = halhost::BusRegistry::withShippedDefinitions();
    std::vector<std::string> empties;
    for (int i = 0; i < kEmptyLibraries; ++i) empties.push_back(std::string(HALBLOCKS_EMPTY_DIR) + "/empty_" + std::to_string(i) + ".so");

    std::vector<double> modulesUs;
    std::vector<double> emptyUs;
    for (auto _ : state) {
        double loadSeconds = 0;
        {
            auto loader = std::make_unique<halhost::ModuleLoader>();
            std::vector<std::unique_ptr<halhost::Instance>> instances;
            instances.reserve(all.size());
            const auto t0 = Clock::now();
            for (const Block& b : all) {
                std::vector<halhost::MxPtr> params;
                if (b.takesParam) params.push_back(halhost::parseParam("uint8:1"));
                instances.push_back(
                    std::make_unique<halhost::Instance>(loader->load(b.name), b.name, buses, halhost::HostSettings{},
                                                        std::move(params)));
                if (!instances.back()->initializeSizes()) {
                    state.SkipWithError((b.name + ": " + instances.back()->record().errorText()).c_str());
                    return;
                }
            }
            loadSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        }
        std::vector<void*> handles;
        handles.reserve(empties.size());
        const auto t1 = Clock::now();
        for (const auto& path : empties) {
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr || dlsym(handle, "halblocksEmptyModule") == nullptr) {
                state.SkipWithError(("cannot load " + path).c_str());
                return;
            }
            handles.push_back(handle);
        }
        const double emptySeconds = std::chrono::duration<double>(Clock::now() - t1).count();
        for (void* handle : handles) dlclose(handle);

        modulesUs.push_back(loadSeconds * 1e6);
        emptyUs.push_back(emptySeconds * 1e6);
        state.SetIterationTime(loadSeconds);
    }
    const double m = median(modulesUs);
    const double e = median(emptyUs);
    state.counters["modules_us"] = m;
    state.counters["empty_dlopen_us"] = e;
    state.counters["ratio"] = m / e;
}

}  // namespace

BENCHMARK(loadAndSize)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
