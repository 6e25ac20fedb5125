// The model-file loader with any text, and every model it accepts built, started, stepped a
// few times with its signals logged as CSV and as the table, and terminated: each fault is an
// InputError or a BlockError, never a crash.
#include "fuzz_support.hpp"
#include "halhost/host_error.hpp"
#include "halhost/model.hpp"
#include <fcntl.h>

#include "halhost/signal_log.hpp"
#include "halhost/simulation.hpp"

namespace {

// A refusal names what is wrong, on one line.
void requireMessage(const std::exception& e, const char* who) {
    const std::string message = e.what();
    if (message.empty()) halfuzz::fail(std::string(who) + " failed without a message");
    if (message.find('\n') != std::string::npos) halfuzz::fail(std::string(who) + " gave a message of several lines");
}

// Models whose ports would take more memory than a fuzz run allows are parsed but not built.
bool smallEnough(const halhost::Model& model) {
    if (model.blocks.size() > 64) return false;
    for (const auto& block : model.blocks) {
        for (const auto& w : block.widths) {
            if (w.width > 4096) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    halhost::Model model;
    try {
        model = halhost::parseModel(text, "fuzz.yaml");
    } catch (const halhost::InputError& e) {
        requireMessage(e, "parseModel");
        return 0;
    }
    if (!smallEnough(model)) return 0;
    try {
        static const int devNull = open("/dev/null", O_WRONLY);
        halhost::Simulation sim(model, halfuzz::loader(), halfuzz::buses(), {});
        const halhost::SignalLog log(sim.logged());
        halhost::OutputBuffer out(devNull, 4096);
        out.write(log.csvHeader());
        out.write(log.tableHeader());
        try {
            sim.start();
            for (int64_t s = 0; s < std::min<int64_t>(model.steps, 8); ++s) {
                sim.step();
                log.csvRow(s, out);
                log.tableRows(s, out);
            }
        } catch (...) {
            try {
                sim.terminate();
            } catch (const halhost::BlockError&) {
            }
            throw;
        }
        sim.terminate();
    } catch (const halhost::InputError& e) {
        requireMessage(e, "the model");
    } catch (const halhost::BlockError& e) {
        requireMessage(e, "the model");
    }
    return 0;
}
