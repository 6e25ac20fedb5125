/*
 * Builds strict block instances from one process-wide loader and bus registry, drives them through
 * heap inputs and guarded outputs, and aborts on the first broken promise. A target makes an
 * instance, prepares it so that its port widths are settled, and only then constructs Ports, which
 * sizes its buffers from those widths. Each step runs the block, then checks the guards, then the
 * host's record.
 */
#include "fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace halfuzz {
namespace {

constexpr uint8_t kGuardPattern = 0xA5;

// The width must be settled by now: a model-sized port still at -1 would become a huge size_t.
size_t portBytes(const halhost::BlockRecord& record, const halhost::PortRecord& port) {
    return static_cast<size_t>(port.width) * static_cast<size_t>(record.elementBytes(port.type));
}

// The buffer layout of BlockRecord::allocateBuffers: data rounded up to 8 bytes, then the guard.
size_t slotBytes(size_t bytes) { return (bytes + 7) / 8 * 8 + halhost::BlockRecord::kPortGuardBytes; }

}  // namespace

halhost::ModuleLoader& loader() {
    static halhost::ModuleLoader instance;
    return instance;
}

const halhost::BusRegistry& buses() {
    static const halhost::BusRegistry registry = halhost::BusRegistry::withShippedDefinitions();
    return registry;
}

void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
    std::abort();
}

std::unique_ptr<halhost::Instance> makeInstance(const std::string& block, std::vector<halhost::MxPtr> params) {
    halhost::HostSettings settings;
    settings.strict = true;
    return std::make_unique<halhost::Instance>(loader().load(block), block, buses(), settings, std::move(params));
}

halhost::MxPtr uint8Array(const std::string& bytes) {
    halhost::MxPtr array(mxCreateNumericMatrix(bytes.empty() ? 0 : 1, bytes.size(), mxUINT8_CLASS, mxREAL));
    if (!bytes.empty()) std::memcpy(mxGetData(array.get()), bytes.data(), bytes.size());
    return array;
}

void requireClean(const halhost::Instance& instance, const char* during) {
    const halhost::BlockRecord& record = instance.record();
    // Breaches come before the error text, and only the first is printed. Nothing is cleared here,
    // so a target that provokes an error on purpose clears it before the next check.
    if (!record.breaches().empty()) {
        fail(std::string(instance.module().name()) + " broke the host contract during " + during + ": " +
             record.breaches().front());
    }
    if (record.hasError()) {
        fail(std::string(instance.module().name()) + " reported an error during " + during + ": " +
             record.errorText());
    }
}

Ports::Ports(halhost::Instance& instance) : instance_(instance) {
    halhost::BlockRecord& record = instance.record();
    for (size_t i = 0; i < record.inputs().size(); ++i) {
        const size_t bytes = portBytes(record, record.inputs()[i]);
        // new[] of 0 bytes still gives a distinct address that the sanitizer guards; the
        // sanitizer, not a guard, catches a read or write past it.
        inputs_.emplace_back(new uint8_t[bytes]());
        inputBytes_.push_back(bytes);
        // The record gets the raw address while inputs_ keeps ownership; growing the vector moves
        // the pointers, not the heap blocks, so earlier addresses stay valid.
        record.connectInput(static_cast<int32_t>(i), inputs_.back().get(), false);
    }
    for (size_t i = 0; i < record.outputs().size(); ++i) {
        const size_t bytes = portBytes(record, record.outputs()[i]);
        outputBytes_.push_back(bytes);
        // The guard starts right at the last data byte's end and includes the rounding: a 5-byte
        // output has 3 padding bytes plus kPortGuardBytes.
        guardBytes_.push_back(slotBytes(bytes) - bytes);
        std::memset(static_cast<uint8_t*>(record.outputBuffer(static_cast<int32_t>(i))) + bytes, kGuardPattern,
                    guardBytes_.back());
    }
}

void Ports::step() {
    instance_.outputs();
    // The guards go first, so an overrun is reported with its port and byte before any general
    // breach.
    checkGuards();
    requireClean(instance_, "mdlOutputs");
}

void Ports::checkGuards() const {
    for (size_t i = 0; i < outputBytes_.size(); ++i) {
        const auto* guard = static_cast<const uint8_t*>(instance_.record().outputBuffer(static_cast<int32_t>(i))) +
                            outputBytes_[i];
        for (size_t k = 0; k < guardBytes_[i]; ++k) {
            if (guard[k] != kGuardPattern) {
                // The reported byte counts from the start of the port's data, so the first guard
                // byte of a 5-byte output is byte 5.
                fail(instance_.module().name() + " wrote past output " + std::to_string(i) + " (" +
                     std::to_string(outputBytes_[i]) + " bytes) at byte " + std::to_string(outputBytes_[i] + k));
            }
        }
    }
}

}  // namespace halfuzz
