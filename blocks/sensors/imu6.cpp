// blk_imu6: six-axis inertial sensor; acceleration and angular rate as two buses.
#include "sensor_family.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::sensors;

// Pairs a three-entry port table, two buses and then the shared status port, with the family's
// common wrapper, whose step stores only the status.
constexpr PortSpec kOutputs[] = {busPort(kAccBus, "accBUS", "acceleration, bus HAL_acc_SI_t (a uint32 then 8 singles); all zeros in simulation"), busPort(kGyroBus, "gyroBUS", "angular rate, bus HAL_gyro_SI_t (a uint32 then 8 singles); all zeros in simulation"), kStatusPort};
// The type arguments become the wrapper's pointers in this order, so they must follow the port
// table. Both structures come from one field list, so a swap on one side would not show as a
// difference in layout.
constexpr BlockDescription kImu6 = described(
    sensorBlock<HAL_acc_SI_t, HAL_gyro_SI_t>("blk_imu6", kOutputs),
    {
        .summary = "Six-axis inertial sensor: acceleration and angular rate as two buses, and a status.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"P1\"; which "
        "sensor it selects on the controller is the controller's HAL's business: in simulation it is passed "
        "on and not read",
        .simulation = "writes -1 to the status output (no sensor) and zeros to every bus element at every step",
        .example = "imu: {block: blk_imu6, params: [uint8:1]}",
    });

}  // namespace

HALBLOCKS_MODULE(kImu6)
