// What blk_test_spy's wrappers hand back to the test: every argument exactly as received.
// The Outputs wrapper writes one SpyReport into its report output (output 1) at every step;
// the Start wrapper writes its three arguments into pointer-work slots 0 to 2.
#pragma once

#include <cstdint>

namespace halblocks_test {

inline constexpr int32_t kSpyReportBytes = 128;

struct SpyReport {
    uint64_t calls;          // Outputs wrapper calls so far in this run, this one included
    uint64_t input0;         // address of input 0's bytes
    uint64_t output0;        // address of output 0's bytes
    uint64_t report;         // address of this report (output 1)
    uint64_t pwork;          // the pointer work vector
    uint64_t paramData;      // the dialog parameter's data address
    int64_t paramCount;      // its element count
    int64_t output0Width;    // the width of output 0
    int64_t input0Width;     // the width of input 0
    uint8_t busInput[24];    // the CAN message temporary standing for input 1, byte for byte
};
static_assert(sizeof(SpyReport) <= kSpyReportBytes);

// Pointer-work slots the Start wrapper fills: the pwork it was given, the parameter's data
// address, and its element count.
inline constexpr int32_t kSpyStartPworkSlot = 0;
inline constexpr int32_t kSpyStartParamSlot = 1;
inline constexpr int32_t kSpyStartCountSlot = 2;
inline constexpr int32_t kSpyCallsSlot = 3;

}  // namespace halblocks_test
