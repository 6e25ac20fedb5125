// blk_imu6: six-axis inertial sensor; acceleration and angular rate as two buses.
#include "sensor_family.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::sensors;

constexpr PortSpec kOutputs[] = {busPort(kAccBus, "accBUS"), busPort(kGyroBus, "gyroBUS"), kStatusPort};
constexpr BlockDescription kImu6 = sensorBlock<HAL_acc_SI_t, HAL_gyro_SI_t>("blk_imu6", kOutputs);

}  // namespace

HALBLOCKS_MODULE(kImu6)
