// blk_spi_record_out: record output over the SPI bus.  The simulation does nothing at all:
// its output keeps what the host gave it.  Unlike the other blocks it declares its own
// options word and no version tag, registers its parameter as "ID", and has neither mdlStart
// nor data-type callbacks.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr PortSpec kInputs[] = {
    {.width = 1, .type = kUint32,
     .about = "uint32 value handed to the SPI record output (its meaning is the controller's); not read in "
         "simulation"},
    {.width = 1, .type = kUint16,
     .about = "uint16 value handed to the SPI record output (its meaning is the controller's); not read in "
         "simulation"},
};

constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kUint8,
     .about = "record bytes, width from the model; never written in simulation: they keep what the host gave them"},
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
    .reference = {
        .summary = "Record output over the SPI bus.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"ID\"; what it "
        "selects on the controller is the controller's HAL's business: the simulation does not read it",
        .simulation = "does nothing at all: output 0 keeps what the host gave it",
        .example = "spi: {block: blk_spi_record_out, params: [uint8:1], widths: {out0: 8}, inputs: {in0: 0, in1: 0}}",
    },
};

}  // namespace

HALBLOCKS_MODULE(kSpiRecordOut)
