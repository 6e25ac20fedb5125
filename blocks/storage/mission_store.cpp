// blk_mission_store: the controller's mission store.  A sink; the simulation neither reads
// its input nor keeps anything.  It registers the output data-type callback too, which,
// with no output port, has nothing to act on.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

void missionStoreOutputs(const uint8_t* /*mission*/) {}

constexpr PortSpec kInputs[] = {
    {.width = 1, .type = kUint8,
     .about = "byte handed to the mission store (its meaning is the controller's); not read in simulation"},
};

constexpr BlockDescription kMissionStore{
    .name = "blk_mission_store",
    .inputs = kInputs,
    .typeCallbacks = TypeCallbacks::kAll,
    .outputsWrapper = wrapper<&missionStoreOutputs>(),
    .reference = {
        .summary = "The controller's mission store: a sink.",
        .simulation = "does nothing: the input is not read",
        .example = "mission: {block: blk_mission_store, inputs: {in0: 0}}",
    },
};

}  // namespace

HALBLOCKS_MODULE(kMissionStore)
