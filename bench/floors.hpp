// The floors: for every block, a hand-written step that does the work of its mdlOutputs
// (the same stores as its Outputs wrapper, the same bus element copies, the same handler or
// getter calls) with every address, offset and size known when it is compiled.  What the
// host path costs beyond its floor is the price of the generic framework and host.
//
// Each floor is one call that the compiler may neither inline nor drop (noipa), over static
// port data, so a floor step is a call plus exactly its work.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "../blocks/fieldbus/can_message_bus.hpp"
#include "../blocks/fieldbus/sbus_frame_bus.hpp"
#include "../blocks/io/led_color_bus.hpp"
#include "../blocks/sensors/sensor_buses.hpp"

// Each floor starts a cache line: where a floor fell across one it ran a cycle slower (1.4 or
// 1.7 ns for the same code), which is where it lands, not the work.
#define HALBLOCKS_FLOOR [[gnu::noipa, gnu::aligned(64)]]

namespace floors {

using halblocks::BusSpec;

// Bus element copies at offsets fixed at compile time, adjacent elements in one piece (a run),
// the fewest loads and stores the elements' bytes allow.  The host lays out the shipped buses
// with natural alignment, so its offsets are the temporaries' (checked at start of the bench).
struct Run {
    int32_t offset = 0;
    int32_t bytes = 0;
};
template <const BusSpec& B>
inline constexpr auto kRunCount = [] {
    size_t n = 0;
    for (size_t i = 0; i < B.elements.size(); ++i) {
        n += i == 0 || B.tempOffset(i) != B.tempOffset(i - 1) + B.elementBytes(i - 1);
    }
    return n;
}();
template <const BusSpec& B>
inline constexpr auto kRuns = [] {
    std::array<Run, kRunCount<B>> runs{};
    size_t r = 0;
    for (size_t i = 0; i < B.elements.size(); ++i) {
        if (i > 0 && B.tempOffset(i) != B.tempOffset(i - 1) + B.elementBytes(i - 1)) ++r;
        if (runs[r].bytes == 0) runs[r].offset = B.tempOffset(i);
        runs[r].bytes += B.elementBytes(i);
    }
    return runs;
}();
// A bus input into its temporary, run by run.
template <const BusSpec& B>
inline void copyBus(const unsigned char* host, unsigned char* temp) {
    [&]<size_t... R>(std::index_sequence<R...>) {
        (std::memcpy(temp + kRuns<B>[R].offset, host + kRuns<B>[R].offset, static_cast<size_t>(kRuns<B>[R].bytes)),
         ...);
    }(std::make_index_sequence<kRunCount<B>>{});
}
// A zeroed temporary copied out to the host: the same bytes as its elements' runs zeroed there.
template <const BusSpec& B>
inline void zeroBus(unsigned char* host) {
    [&]<size_t... R>(std::index_sequence<R...>) {
        (std::memset(host + kRuns<B>[R].offset, 0, static_cast<size_t>(kRuns<B>[R].bytes)), ...);
    }(std::make_index_sequence<kRunCount<B>>{});
}

constexpr int32_t rounded(int32_t bytes) { return (bytes + 7) / 8 * 8; }

// The port data of every floor.
struct alignas(8) PortData {
    unsigned char bus[2][128];
    int32_t status;
    uint16_t count;
    uint32_t answer;
    uint8_t scalar;
    uint8_t bytes[256];
    float values[8];
    bool flag;
};
inline PortData g{};
inline const uint8_t kParam[4] = {'R', 'P', 'M', '0'};

// ---- Sensors: zeroed temporaries copied out (every element zeroed at the host), status -1 ----
template <const BusSpec& A, const BusSpec&... More>
HALBLOCKS_FLOOR void sensor() {
    g.status = -1;
    zeroBus<A>(g.bus[0]);
    if constexpr (sizeof...(More) == 1) (zeroBus<More>(g.bus[1]), ...);
}

// ---- CAN, SBUS, LED ----
HALBLOCKS_FLOOR inline void canRx() { zeroBus<halblocks::fieldbus::kCanMessageBus>(g.bus[0]); }
HALBLOCKS_FLOOR inline void canTx() {
    alignas(8) unsigned char temps[rounded(halblocks::fieldbus::kCanMessageBus.tempSize())];
    std::memset(temps, 0, sizeof temps);
    copyBus<halblocks::fieldbus::kCanMessageBus>(g.bus[0], temps);
    g.status = 0;
}
HALBLOCKS_FLOOR inline void sbusRx() {
    g.status = -1;
    zeroBus<halblocks::fieldbus::kSbusFrameBus>(g.bus[0]);
}
HALBLOCKS_FLOOR inline void ledColor() {
    alignas(8) unsigned char temps[rounded(halblocks::io::kLedColorBus.tempSize())];
    std::memset(temps, 0, sizeof temps);
    copyBus<halblocks::io::kLedColorBus>(g.bus[0], temps);
    g.status = -1;
}

// ---- Status-only blocks (UART, NVM, discrete I/O) and the serial lines ----
template <int32_t Status>
HALBLOCKS_FLOOR void statusOnly() {
    g.status = Status;
}
HALBLOCKS_FLOOR inline void uartRx() {
    g.count = 0;
    g.status = 0;
}
HALBLOCKS_FLOOR inline void serialCommand() { g.answer = 0; }
HALBLOCKS_FLOOR inline void serialEcho() { g.scalar = 0; }

// Blocks whose step does nothing at all (the clock, the status messages, the mission store,
// the SPI record output): the floor is the bare call.
HALBLOCKS_FLOOR inline void nothing() {}

// ---- Named channels: the bound handler, called with the bytes, their count, the context
// area and the name ----
HALBLOCKS_FLOOR inline int32_t demoHandler(uint8_t*, int32_t, void*, const uint8_t*) { return 0; }
inline void* g_context[6];
template <int32_t Width>
HALBLOCKS_FLOOR void channel() {
    g.status = demoHandler(g.bytes, Width, g_context, kParam);
}

// ---- Sensor read: four single values from the array source, or four getter calls ----
// Not const: a sensor's values are read from it at every step, not known when compiled.
inline float kSimulatedSource[4] = {0, 0, 0, 0};
HALBLOCKS_FLOOR inline float simulatedGetter(int32_t index, intptr_t) { return kSimulatedSource[index]; }
template <int32_t Width>
HALBLOCKS_FLOOR void sensorReadArray() {
    g.status = -1;
    std::memcpy(g.values, kSimulatedSource, Width * sizeof(float));
    g.status = 0;
}
template <int32_t Width>
HALBLOCKS_FLOOR void sensorReadGetter() {
    g.status = -1;
    for (int32_t i = 0; i < Width; ++i) {
        const float value = simulatedGetter(i, 0);
        std::memcpy(&g.values[i], &value, sizeof value);
    }
    g.status = 0;
}

// ---- File access: a read of 16 bytes from offset 0 with the file open, or a handle check ----
// The byte count and offset are the block's inputs, read at every step as the handle is; the
// data area's width (239) is fixed.
inline int32_t openHandle = 1;
inline uint8_t g_handle = 1;
inline uint16_t g_readCount = 16;
inline uint32_t g_readOffset = 0;
HALBLOCKS_FLOOR inline void fileRead() {
    if (!(openHandle > 0 && openHandle == g_handle)) {
        g.status = 1;
    } else {
        // The simulated file holds 16 bytes: a read is cut at its end.
        const uint32_t offset = g_readOffset;
        std::memset(g.bytes, 0, 239);
        if (offset >= 16) {
            g.status = 8;
            g.count = 0;
        } else {
            const int32_t rest = 16 - static_cast<int32_t>(offset);
            const int32_t n = g_readCount < rest ? g_readCount : rest;
            // The file's bytes are the digits of their positions: one division, then a count.
            uint32_t digit = offset % 10;
            for (int32_t i = 0; i < n; ++i) {
                g.bytes[i] = static_cast<uint8_t>('0' + digit);
                digit = digit == 9 ? 0 : digit + 1;
            }
            g.count = static_cast<uint16_t>(n);
            g.status = 0;
        }
    }
    g.flag = false;
}
HALBLOCKS_FLOOR inline void fileCheckHandle() {
    g.status = openHandle > 0 && openHandle == g_handle ? 0 : 1;
    g.flag = false;
}

// ---- Recorder: the header's four bytes, their checksum, the length ----
inline uint32_t g_header = 0x04030201;
HALBLOCKS_FLOOR inline void recorder() {
    uint8_t sum = 0;
    for (int k = 0; k < 4; ++k) {
        const auto b = static_cast<uint8_t>(g_header >> (8 * k));
        g.bytes[k] = b;
        sum = static_cast<uint8_t>(sum + b);
    }
    g.bytes[4] = sum;
    g.count = 4;
}

}  // namespace floors
