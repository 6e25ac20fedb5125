// Stimuli of a model file meet their ports: the width a stimulus implies, and its values
// encoded as the port's bytes, one block of bytes per step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "halhost/bus_registry.hpp"
#include "halhost/model.hpp"

namespace halhost {

// The width a stimulus implies: the longest text or list of any step, or a recording's element
// columns for the port `what` ("fs.in0"); 0 when it implies none.
int32_t stimulusWidth(const Stimulus& stimulus, const std::string& what);

// Stores `value` as one element of the built-in `type` at `at`; false, storing nothing, when
// the type cannot hold it (out of range, or not whole for an integer type).
bool storeNumber(double value, int32_t type, std::byte* at);
// A decimal number's text ("1.5", "-2e3", "inf", "nan"; a leading '+' too) as T, double or
// float, rounded to nearest from the text itself: a single takes FLT_MAX and every text that
// rounds to it.  nullopt when the text is no such number; then `outOfRange` says whether it
// was one beyond T's range (rounding to infinity).
template <typename T>
std::optional<T> readDecimal(std::string_view text, bool& outOfRange);
// The values the built-in `type` holds, for messages: "0 to 255".
std::string typeRangeText(int32_t type);

// Every step's value as `stepBytes` bytes of a port of `type` (a built-in type or a bus) and
// `width`; a text shorter than the port is zero-padded.  Throws InputError naming the place in
// the model file and `what` ("fs.in0").
// The same, written to `zeroed`: steps x `stepBytes` bytes that hold zeros.
void encodeStimulusInto(const Model& model, const BusRegistry& buses, const Stimulus& stimulus, int32_t type,
                        int32_t width, size_t stepBytes, const std::string& what, std::byte* zeroed);
std::vector<std::byte> encodeStimulus(const Model& model, const BusRegistry& buses, const Stimulus& stimulus,
                                      int32_t type, int32_t width, size_t stepBytes, const std::string& what);

}  // namespace halhost
