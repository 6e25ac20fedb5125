// blk_spi_record_out: record output over the SPI bus.  The simulation does nothing at all:
// its output keeps what the host gave it.  Unlike the other blocks it declares its own
// options word and no version tag, registers its parameter as "ID", and has neither mdlStart
// nor data-type callbacks.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr PortSpec kInputs[] = {
    {.width = 1, .type = kUint32},  // not read in simulation
    {.width = 1, .type = kUint16},  // not read in simulation
};

constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kUint8},  // never written in simulation
};

constexpr BlockDescription kSpiRecordOut{
    .name = "blk_spi_record_out",
    .dialogParams = 1,
    .runTimeParamName = "ID",
    .inputs = kInputs,
    .outputs = kOutputs,
    .typeCallbacks = TypeCallbacks::kNone,
    .options = 0x20000000,
    .version = nullptr,
    .registersStart = false,
};

}  // namespace

HALBLOCKS_MODULE(kSpiRecordOut)
