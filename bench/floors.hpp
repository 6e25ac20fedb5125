// The floors: for every block, a hand-written step that does the work of its mdlOutputs
// (the same stores as its Outputs wrapper, the same bus element copies, the same handler or
// getter calls) with every address, offset and size known when it is compiled.  What the
// host path costs beyond its floor is the price of the generic framework and host.
//
// Each floor is one call that the compiler may neither inline nor drop (noipa), over static
// port data, so a floor step is a call plus exactly its work.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "../blocks/fieldbus/can_message_bus.hpp"
#include "../blocks/fieldbus/sbus_frame_bus.hpp"
#include "../blocks/io/led_color_bus.hpp"
#include "../blocks/sensors/sensor_buses.hpp"

#define HALBLOCKS_FLOOR [[gnu::noipa]]

namespace floors {

using halblocks::BusSpec;

// Bus element copies at offsets fixed at compile time.  The host lays out the shipped buses
// with natural alignment, so its offsets are the temporaries' (checked at start of the bench).
template <const BusSpec& B, bool ToTemp, size_t I>
inline void copyElement(unsigned char* host, unsigned char* temp) {
    constexpr auto offset = static_cast<size_t>(B.tempOffset(I));
    constexpr auto bytes = static_cast<size_t>(B.elementBytes(I));
    if constexpr (ToTemp) {
        std::memcpy(temp + offset, host + offset, bytes);
    } else {
        std::memcpy(host + offset, temp + offset, bytes);
    }
}
template <const BusSpec& B, bool ToTemp>
inline void copyBus(unsigned char* host, unsigned char* temp) {
    [&]<size_t... I>(std::index_sequence<I...>) {
        (copyElement<B, ToTemp, I>(host, temp), ...);
    }(std::make_index_sequence<B.elements.size()>{});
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

// ---- Sensors: zeroed temporaries, status -1, every element copied out ----
template <const BusSpec& A, const BusSpec&... More>
HALBLOCKS_FLOOR void sensor() {
    constexpr int32_t kBytes = (rounded(A.tempSize()) + ... + rounded(More.tempSize()));
    alignas(8) unsigned char temps[kBytes];
    std::memset(temps, 0, sizeof temps);
    g.status = -1;
    copyBus<A, false>(g.bus[0], temps);
    if constexpr (sizeof...(More) == 1) {
        ((copyBus<More, false>(g.bus[1], temps + rounded(A.tempSize()))), ...);
    }
}

// ---- CAN, SBUS, LED ----
HALBLOCKS_FLOOR inline void canRx() {
    alignas(8) unsigned char temps[rounded(halblocks::fieldbus::kCanMessageBus.tempSize())];
    std::memset(temps, 0, sizeof temps);
    copyBus<halblocks::fieldbus::kCanMessageBus, false>(g.bus[0], temps);
}
HALBLOCKS_FLOOR inline void canTx() {
    alignas(8) unsigned char temps[rounded(halblocks::fieldbus::kCanMessageBus.tempSize())];
    std::memset(temps, 0, sizeof temps);
    copyBus<halblocks::fieldbus::kCanMessageBus, true>(g.bus[0], temps);
    g.status = 0;
}
HALBLOCKS_FLOOR inline void sbusRx() {
    alignas(8) unsigned char temps[rounded(halblocks::fieldbus::kSbusFrameBus.tempSize())];
    std::memset(temps, 0, sizeof temps);
    g.status = -1;
    copyBus<halblocks::fieldbus::kSbusFrameBus, false>(g.bus[0], temps);
}
HALBLOCKS_FLOOR inline void ledColor() {
    alignas(8) unsigned char temps[rounded(halblocks::io::kLedColorBus.tempSize())];
    std::memset(temps, 0, sizeof temps);
    copyBus<halblocks::io::kLedColorBus, true>(g.bus[0], temps);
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
