// Per-step cost of a model through the host API: every instance's mdlOutputs in run order,
// the per-step stimuli, and (in the logged variants) the CSV row or table lines formatted
// into the output buffer and written to /dev/null; `one_block_csv` is the row alone, the
// model not stepped.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "halhost/model.hpp"
#include "halhost/module_loader.hpp"
#include "halhost/signal_log.hpp"
#include "halhost/simulation.hpp"

namespace {

enum class Logging { kNone, kCsv, kTable, kCsvRowOnly };

struct Fixture {
    explicit Fixture(const std::string& path)  // relative to the source tree
        : model(halhost::loadModel(std::string(HALBLOCKS_SOURCE_DIR) + "/" + path)),
          buses(halhost::BusRegistry::withShippedDefinitions()),
          sim(model, loader(), buses, {}),
          log(sim.logged()),
          devNull(open("/dev/null", O_WRONLY)),
          out(devNull) {
        sim.start();
    }
    ~Fixture() {
        sim.terminate();
        out.flush();
        close(devNull);
    }
    static halhost::ModuleLoader& loader() {
        static halhost::ModuleLoader instance;
        return instance;
    }

    halhost::Model model;
    halhost::BusRegistry buses;
    halhost::Simulation sim;
    halhost::SignalLog log;
    int devNull;
    halhost::OutputBuffer out;
};

void runSteps(benchmark::State& state, const char* model, Logging logging) {
    Fixture f(model);
    int64_t step = 0;
    for (auto _ : state) {
        if (logging != Logging::kCsvRowOnly) f.sim.step();
        if (logging == Logging::kCsv || logging == Logging::kCsvRowOnly) f.log.csvRow(step, f.out);
        if (logging == Logging::kTable) f.log.tableRows(step, f.out);
        ++step;
    }
    state.counters["instances"] = static_cast<double>(f.sim.instanceCount());
    state.counters["logged_values"] = static_cast<double>(f.log.columnCount());
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(runSteps, all_blocks_step, "examples/all_blocks.yaml", Logging::kNone);
BENCHMARK_CAPTURE(runSteps, all_blocks_step_csv, "examples/all_blocks.yaml", Logging::kCsv);
BENCHMARK_CAPTURE(runSteps, all_blocks_step_table, "examples/all_blocks.yaml", Logging::kTable);
BENCHMARK_CAPTURE(runSteps, file_system_step, "examples/file_system.yaml", Logging::kNone);
BENCHMARK_CAPTURE(runSteps, file_system_step_csv, "examples/file_system.yaml", Logging::kCsv);

// The one-block model of the CSV floor comparison (scripts/bench.sh): a row's fixed cost.
BENCHMARK_CAPTURE(runSteps, one_block_step, "bench/one_block.yaml", Logging::kNone);
BENCHMARK_CAPTURE(runSteps, one_block_step_csv, "bench/one_block.yaml", Logging::kCsv);
BENCHMARK_CAPTURE(runSteps, one_block_csv, "bench/one_block.yaml", Logging::kCsvRowOnly);

BENCHMARK_MAIN();
