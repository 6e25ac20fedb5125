// How setting up a model scales with its size: a chain of N blocks (a constant feeding N - 1
// conversions, each into the next) parsed and set up (modules loaded, sized, propagated, run
// order, buffers, stimuli), for N = 1,000, 2,000 and 20,000, and 20,000 with the connections
// listed against the signal flow; and one step of a model whose
// port has the largest width a port may have, without CSV.  The chain sizes run interleaved,
// so a change in the machine's load hits all of them alike; each figure is a median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "halhost/bus_registry.hpp"
#include "halhost/limits.hpp"
#include "halhost/model.hpp"
#include "halhost/module_loader.hpp"
#include "halhost/signal_log.hpp"
#include "halhost/simulation.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// `against`: the connections listed from the last to the first, against the signal flow.
std::string chainModel(int blocks, bool against) {
    std::string text = "steps: 1\nblocks:\n  b0: {block: std_constant, params: ['double:1']}\n";
    for (int i = 1; i < blocks; ++i) text += "  b" + std::to_string(i) + ": {block: std_convert, params: [double]}\n";
    text += "connections:\n";
    for (int k = 1; k < blocks; ++k) {
        const int i = against ? blocks - k : k;
        text += "  - b" + std::to_string(i - 1) + ".out0 -> b" + std::to_string(i) + ".in0\n";
    }
    text += "log: [b" + std::to_string(blocks - 1) + ".out0]\n";
    return text;
}

// As `halsim run` sets up: no text of the blocks' declarations is kept.
halhost::SimulationOptions runOptions() {
    halhost::SimulationOptions options;
    options.settings.keepDeclarations = false;
    return options;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Parse and set up one model of a chain; seconds.  The loader is shared, as in halsim's runs.
double setUp(const std::string& text, halhost::ModuleLoader& loader, const halhost::BusRegistry& buses) {
    const auto t0 = Clock::now();
    const halhost::Model model = halhost::parseModel(text, "chain.yaml");
    halhost::Simulation sim(model, loader, buses, runOptions());
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(sim.instanceCount());
    return seconds;
}

void chainSetUp(benchmark::State& state) {
    const std::vector<int> sizes = {1000, 2000, 20000, 20000};
    const std::vector<std::string> names = {"ms_1000", "ms_2000", "ms_20000", "ms_20000_against"};
    std::vector<std::string> texts;
    for (size_t k = 0; k < sizes.size(); ++k) texts.push_back(chainModel(sizes[k], k == 3));
    halhost::ModuleLoader loader;
    const halhost::BusRegistry buses = halhost::BusRegistry::withShippedDefinitions();
    setUp(texts[0], loader, buses);  // loads the two modules once
    std::vector<std::vector<double>> seconds(sizes.size());
    for (auto _ : state) {
        double total = 0;
        for (size_t k = 0; k < sizes.size(); ++k) {
            const double s = setUp(texts[k], loader, buses);
            seconds[k].push_back(s);
            total += s;
        }
        state.SetIterationTime(total);
    }
    for (size_t k = 0; k < sizes.size(); ++k) state.counters[names[k]] = median(seconds[k]) * 1e3;
    state.counters["ratio_2000_1000"] = median(seconds[1]) / median(seconds[0]);
}

// A model of one port of the largest width: parse, set up, start, one step, terminate, with the
// signal log made as a run makes it (no CSV written).
void widestPortStep(benchmark::State& state) {
    const std::string text = "steps: 1\nblocks:\n"
                             "  x: {block: std_expr, params: ['char:in0 + 1'], widths: {in0: " +
                             std::to_string(halhost::kMaxPortWidth) + "}, inputs: {in0: 2}}\nlog: [x.out0]\n";
    halhost::ModuleLoader loader;
    const halhost::BusRegistry buses = halhost::BusRegistry::withShippedDefinitions();
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const halhost::Model model = halhost::parseModel(text, "widest.yaml");
        halhost::Simulation sim(model, loader, buses, runOptions());
        const halhost::SignalLog log(sim.logged(), model.stepSize);
        sim.start();
        sim.step();
        sim.terminate();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        seconds.push_back(s);
        state.SetIterationTime(s);
    }
    state.counters["ms"] = median(seconds) * 1e3;
}

}  // namespace

BENCHMARK(chainSetUp)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(widestPortStep)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
