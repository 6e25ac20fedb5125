// The per-step path against its floor.  For every block, what the host calls once per sample
// hit (Instance::outputs(): the module's mdlOutputs through its callback table, the framework
// reading the host's StepView, the typed wrapper, the bus element copies) is timed in batches
// interleaved with batches of the block's floor (floors.hpp).  The counters give both per step
// (medians of the batches), their ratio, and the ratio of the fastest batches.  The all-blocks model step (every instance, the
// per-step stimuli) is set against the sum of its blocks' floors the same way.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "floors.hpp"
#include "halhost/bus_registry.hpp"
#include "halhost/instance.hpp"
#include "halhost/model.hpp"
#include "halhost/module_loader.hpp"
#include "halhost/param_parser.hpp"
#include "halhost/simulation.hpp"

namespace {

constexpr int kBatch = 2048;  // steps per timed batch (the clock ticks in tens of ns here)
constexpr int kIterations = 2000;  // batches of each side per benchmark

halhost::ModuleLoader& loader() {
    static halhost::ModuleLoader instance;
    return instance;
}
const halhost::BusRegistry& buses() {
    static const halhost::BusRegistry registry = halhost::BusRegistry::withShippedDefinitions();
    return registry;
}

using Clock = std::chrono::steady_clock;
using halblocks::BusSpec;

double median(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Times `host` (unchecked steps), `checked` (the same with the host's checks around each
// call) and `floor` in interleaved batches; reports host ns per step as the time.
template <typename Host, typename Checked, typename Floor>
void compare(benchmark::State& state, Host&& host, Checked&& checked, Floor&& floor) {
    std::vector<double> hostNs;
    std::vector<double> checkedNs;
    std::vector<double> floorNs;
    hostNs.reserve(kIterations);
    checkedNs.reserve(kIterations);
    floorNs.reserve(kIterations);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int k = 0; k < kBatch; ++k) host();
        const auto t1 = Clock::now();
        for (int k = 0; k < kBatch; ++k) floor();
        const auto t2 = Clock::now();
        for (int k = 0; k < kBatch; ++k) checked();
        const auto t3 = Clock::now();
        benchmark::ClobberMemory();
        const double h = std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch;
        const double f = std::chrono::duration<double, std::nano>(t2 - t1).count() / kBatch;
        hostNs.push_back(h);
        floorNs.push_back(f);
        checkedNs.push_back(std::chrono::duration<double, std::nano>(t3 - t2).count() / kBatch);
        state.SetIterationTime(h * 1e-9);
    }
    state.counters["checked_ns"] = median(checkedNs);
    // Medians of the batches, and their minima: on a machine shared with other work the
    // minimum is what a batch costs when nothing else interferes.
    const double hMin = *std::min_element(hostNs.begin(), hostNs.end());
    const double fMin = *std::min_element(floorNs.begin(), floorNs.end());
    const double h = median(hostNs);
    const double f = median(floorNs);
    state.counters["host_ns"] = h;
    state.counters["floor_ns"] = f;
    state.counters["ratio"] = f > 0 ? h / f : 0;
    state.counters["ratio_min"] = fMin > 0 ? hMin / fMin : 0;
}

// ---- One block ----

struct BlockCase {
    const char* family;
    const char* block;
    std::vector<std::string> params;
    std::vector<std::pair<halhost::PortRef, int32_t>> widths;
    void (*floor)();
    void (*setInputs)(halhost::Instance&) = nullptr;
    const char* variant = nullptr;  // told apart in the name when a block is timed twice
};

template <typename T>
void set(halhost::Instance& instance, int32_t port, T value) {
    *static_cast<T*>(instance.record().inputBuffer(port)) = value;
}

// An open file, then a read of 16 bytes from offset 0 at every step.
void fileReadInputs(halhost::Instance& fs) {
    set<uint8_t>(fs, 3, 3);  // close whatever another instance left open
    fs.outputs();
    set<uint8_t>(fs, 3, 1);  // open
    fs.outputs();
    set<uint16_t>(fs, 1, 16);
    set<uint32_t>(fs, 2, 0);
    set<uint8_t>(fs, 3, 5);
    set<uint8_t>(fs, 4, 1);
}
void recorderInputs(halhost::Instance& r) { set<uint32_t>(r, 1, 0x04030201); }

using halhost::PortRef;
constexpr PortRef in0{true, 0};
constexpr PortRef out0{false, 0};
using namespace halblocks::sensors;
using namespace halblocks::fieldbus;
using halblocks::io::kLedColorBus;

const std::vector<BlockCase>& blockCases() {
    static const std::vector<BlockCase> cases = {
        {"sensors", "blk_imu6", {"uint8:0"}, {}, &floors::sensor<kAccBus, kGyroBus>},
        {"sensors", "blk_mag3", {"uint8:0"}, {}, &floors::sensor<kMagnBus>},
        {"sensors", "blk_baro", {"uint8:0"}, {}, &floors::sensor<kBaroBus>},
        {"sensors", "blk_gnss", {"uint8:0"}, {}, &floors::sensor<kGnssBus>},
        {"sensors", "blk_nav_solution", {"uint8:0"}, {}, &floors::sensor<kNavSolutionBus>},
        {"fieldbus", "blk_can_rx", {"uint8:1"}, {}, &floors::canRx},
        {"fieldbus", "blk_can_tx", {"uint8:2"}, {}, &floors::canTx},
        {"fieldbus", "blk_sbus_rx", {"uint8:0"}, {}, &floors::sbusRx},
        {"fieldbus", "blk_led_color", {"uint8:0"}, {}, &floors::ledColor},
        {"serial", "blk_uart_setup", {"uint8:1"}, {}, &floors::statusOnly<0>},
        {"serial", "blk_uart_rx", {"uint8:1"}, {{out0, 8}}, &floors::uartRx},
        {"serial", "blk_uart_tx", {"uint8:1"}, {{in0, 8}}, &floors::statusOnly<0>},
        {"serial", "blk_serial_command", {}, {}, &floors::serialCommand},
        {"serial", "blk_serial_echo", {}, {}, &floors::serialEcho},
        {"discrete_io", "blk_analog_in", {}, {{out0, 4}}, &floors::statusOnly<-1>},
        {"discrete_io", "blk_analog_out", {}, {{in0, 4}}, &floors::statusOnly<-1>},
        {"discrete_io", "blk_digital_in", {}, {{out0, 8}}, &floors::statusOnly<-1>},
        {"discrete_io", "blk_digital_out", {}, {{in0, 8}}, &floors::statusOnly<-1>},
        {"discrete_io", "blk_pwm_rx", {}, {{out0, 4}}, &floors::statusOnly<-1>},
        {"discrete_io", "blk_pwm_tx", {}, {{in0, 4}}, &floors::statusOnly<-1>},
        {"channels", "blk_channel_in", {"demo"}, {{out0, 8}}, &floors::channel<8>},
        {"channels", "blk_channel_out", {"demo"}, {{in0, 8}}, &floors::channel<8>},
        {"sensor_read", "blk_sensor_read", {"RPM0"}, {{out0, 4}}, &floors::sensorReadArray<4>, nullptr, "array"},
        {"sensor_read", "blk_sensor_read", {"RPM1"}, {{out0, 4}}, &floors::sensorReadGetter<4>, nullptr, "getter"},
        {"nvm", "blk_nvm_write", {"uint8:1"}, {{in0, 16}}, &floors::statusOnly<0>},
        {"nvm", "blk_nvm_read", {"uint8:1"}, {{out0, 16}}, &floors::statusOnly<0>},
        {"nvm", "blk_nvm_cancel", {"uint8:1"}, {}, &floors::statusOnly<0>},
        {"file_access", "blk_file_access", {}, {{in0, 3}, {out0, 239}}, &floors::fileRead, &fileReadInputs, "read16"},
        {"recorder", "blk_recorder", {}, {{out0, 8}}, &floors::recorder, &recorderInputs},
        {"recorder", "blk_spi_record_out", {"uint8:7"}, {{out0, 4}}, &floors::nothing},
        {"storage", "blk_mission_store", {}, {}, &floors::nothing},
        {"system", "blk_sys_clock", {"uint8:0"}, {}, &floors::nothing},
        {"system", "blk_status_msg_out", {}, {{out0, 8}}, &floors::nothing},
        {"system", "blk_status_msg_in", {}, {{in0, 8}}, &floors::nothing},
    };
    return cases;
}

std::unique_ptr<halhost::Instance> startInstance(const BlockCase& c, bool checked) {
    std::vector<halhost::MxPtr> params;
    for (const auto& p : c.params) params.push_back(halhost::parseParam(p));
    halhost::HostSettings settings;
    settings.checkedSteps = checked;
    auto instance = std::make_unique<halhost::Instance>(loader().load(c.block), c.block, buses(), settings,
                                                        std::move(params));
    if (!instance->prepareAndStart(c.widths)) {
        std::fprintf(stderr, "%s: %s\n", c.block, instance->record().errorText().c_str());
        std::exit(1);
    }
    if (c.setInputs != nullptr) c.setInputs(*instance);
    return instance;
}

void blockStep(benchmark::State& state, const BlockCase* c) {
    auto instance = startInstance(*c, false);
    auto checkedInstance = startInstance(*c, true);
    halhost::Instance& host = *instance;
    halhost::Instance& checked = *checkedInstance;
    compare(state, [&host] { host.outputs(); }, [&checked] { checked.outputs(); }, c->floor);
    state.counters["checks"] = static_cast<double>(1 + checked.record().checkedRegionCount());
    state.counters["ns_per_check"] = (state.counters["checked_ns"] - state.counters["host_ns"]) / state.counters["checks"];
    instance->terminate();
    checkedInstance->terminate();
}

// ---- The all-blocks model ----

// The floors of the all-blocks model in its steady state, one per instance in run order
// (after its sixth step every stimulus holds its last value: the file block checks its
// handle, the recorder frames 0).
constexpr void (*kAllBlocksFloors[])() = {
    &floors::sensor<kAccBus, kGyroBus>, &floors::sensor<kMagnBus>, &floors::sensor<kBaroBus>,
    &floors::sensor<kGnssBus>, &floors::sensor<kNavSolutionBus>,
    &floors::canRx, &floors::canTx, &floors::sbusRx,
    &floors::statusOnly<0>, &floors::uartRx, &floors::statusOnly<0>,  // uart set-up, receive, transmit
    &floors::serialEcho, &floors::serialCommand,
    // analog, digital and pwm, in and out
    &floors::statusOnly<-1>, &floors::statusOnly<-1>, &floors::statusOnly<-1>,
    &floors::statusOnly<-1>, &floors::statusOnly<-1>, &floors::statusOnly<-1>,
    &floors::ledColor, &floors::channel<8>, &floors::channel<4>,  // channel out (fed 8 bytes), in
    &floors::sensorReadArray<4>, &floors::fileCheckHandle,
    &floors::statusOnly<0>, &floors::statusOnly<0>, &floors::statusOnly<0>,  // nvm write, read, cancel
    &floors::recorder,
    // spi record out, mission store, clock, status message out and in
    &floors::nothing, &floors::nothing, &floors::nothing, &floors::nothing, &floors::nothing,
};

// All the model's floors back to back in one function: the least a step of it can cost.
template <size_t... I>
void allBlocksFloorsInSequence(std::index_sequence<I...>) {
    (kAllBlocksFloors[I](), ...);
}
void allBlocksFloor() { allBlocksFloorsInSequence(std::make_index_sequence<std::size(kAllBlocksFloors)>{}); }

// The sum of the model's floors, each timed on its own as the per-block benchmarks do.
double sumOfFloorsNs() {
    double sum = 0;
    for (auto* floor : kAllBlocksFloors) {
        std::vector<double> ns;
        for (int batch = 0; batch < kIterations / 4; ++batch) {
            const auto t0 = Clock::now();
            for (int k = 0; k < kBatch; ++k) floor();
            ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kBatch);
        }
        sum += median(ns);
    }
    return sum;
}

// The same floors called from a table of function pointers made at run time, with a flag read
// after each call: what a host that calls modules it loaded cannot avoid (an indirect call per
// block, a check of its outcome).  Timed in batches interleaved with the floors back to back;
// gives the median of each.
std::pair<double, double> tableFloorNs() {
    static std::vector<void (*)()> table(std::begin(kAllBlocksFloors), std::end(kAllBlocksFloors));
    static volatile bool failed = false;
    std::vector<double> tableNs;
    std::vector<double> directNs;
    for (int batch = 0; batch < kIterations / 2; ++batch) {
        const auto t0 = Clock::now();
        for (int k = 0; k < kBatch; ++k) {
            for (auto* floor : table) {
                floor();
                if (failed) std::abort();
            }
        }
        const auto t1 = Clock::now();
        for (int k = 0; k < kBatch; ++k) allBlocksFloor();
        const auto t2 = Clock::now();
        tableNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch);
        directNs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / kBatch);
    }
    return {median(tableNs), median(directNs)};
}

// A step of the all-blocks model (every instance's mdlOutputs in run order and the per-step
// stimuli), against its floors back to back; the counters add the sum of the floors timed
// one by one.
// The unchecked step is the time; `checked_ns` the same model with every check on, and
// `checks` how many checks that is per step (per instance: the allocation and array counts,
// then each input's data and each guard compared).
void allBlocksStep(benchmark::State& state) {
    const halhost::Model model = halhost::loadModel(std::string(HALBLOCKS_SOURCE_DIR) + "/examples/all_blocks.yaml");
    halhost::SimulationOptions uncheckedOptions;
    uncheckedOptions.settings.checkedSteps = false;
    halhost::Simulation sim(model, loader(), buses(), uncheckedOptions);
    halhost::Simulation checkedSim(model, loader(), buses(), {});
    if (sim.instanceCount() != std::size(kAllBlocksFloors)) {
        state.SkipWithError("the all-blocks model and its floors disagree on the instances");
        return;
    }
    sim.start();
    checkedSim.start();
    for (int s = 0; s < 8; ++s) {  // past the stimuli that change
        sim.step();
        checkedSim.step();
    }
    compare(state, [&sim] { sim.step(); }, [&checkedSim] { checkedSim.step(); }, &allBlocksFloor);
    double checks = 0;
    double words = 0;
    for (const std::string& name : checkedSim.runOrder()) {
        checks += 1 + static_cast<double>(checkedSim.instance(name).record().checkedRegionCount());
        words += static_cast<double>(checkedSim.instance(name).record().checkedWordCount());
    }
    state.counters["checks"] = checks;
    state.counters["checked_words"] = words;
    state.counters["ns_per_check"] = (state.counters["checked_ns"] - state.counters["host_ns"]) / checks;
    const auto [tableNs, directNs] = tableFloorNs();
    state.counters["table_floor_ns"] = tableNs;
    state.counters["table_over_floor"] = tableNs / directNs;
    state.counters["ratio_to_table"] = state.counters["ratio"] / (tableNs / directNs);
    const double sum = sumOfFloorsNs();
    state.counters["floor_sum_ns"] = sum;
    state.counters["ratio_to_sum"] = state.counters["host_ns"] / sum;
    sim.terminate();
    checkedSim.terminate();
}

// The host lays out the shipped buses as the floors assume; a floor over other offsets
// would time different work.
void checkBusLayouts() {
    const BusSpec* busSpecs[] = {&kAccBus, &kGyroBus, &kMagnBus, &kBaroBus, &kGnssBus, &kNavSolutionBus,
                              &kCanMessageBus, &kSbusFrameBus, &kLedColorBus};
    for (const BusSpec* bus : busSpecs) {
        const halhost::BusType* type = buses().find(bus->typeName);
        bool same = type != nullptr && type->elements.size() == bus->elements.size();
        for (size_t i = 0; same && i < bus->elements.size(); ++i) {
            same = type->elements[i].offset == bus->tempOffset(i);
        }
        if (!same) {
            std::fprintf(stderr, "bus %s is laid out differently from its floor: update floors.hpp\n", bus->typeName);
            std::exit(1);
        }
    }
}

int registerAll() {
    checkBusLayouts();
    for (const BlockCase& c : blockCases()) {
        std::string name = std::string("step/") + c.family + "/" + c.block;
        if (c.variant != nullptr) name += std::string("/") + c.variant;
        benchmark::RegisterBenchmark(name.c_str(), blockStep, &c)->UseManualTime()->Iterations(kIterations);
    }
    benchmark::RegisterBenchmark("step/model/all_blocks", allBlocksStep)->UseManualTime()->Iterations(kIterations);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
