// blk_mission_store: the controller's mission store.  A sink; the simulation neither reads
// its input nor keeps anything.  It registers the output data-type callback too, which,
// with no output port, has nothing to act on.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

void missionStoreOutputs(const uint8_t* /*mission*/) {}

constexpr PortSpec kInputs[] = {
    {.width = 1, .type = kUint8},  // not read in simulation
};

constexpr BlockDescription kMissionStore{
    .name = "blk_mission_store",
    .inputs = kInputs,
    .typeCallbacks = TypeCallbacks::kAll,
    .outputsWrapper = wrapper<&missionStoreOutputs>(),
};

}  // namespace

HALBLOCKS_MODULE(kMissionStore)
