// The limits of what the host takes as input, in one place: each is far beyond any real model
// and small enough that reading, parsing and laying out what it allows cannot exhaust memory
// or overflow a size.  Each is checked before anything of that size is allocated, and a breach
// is one line naming the file (or instance) and the limit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halhost {

// A model or bus file, read whole.
inline constexpr size_t kMaxInputFileBytes = size_t{64} << 20;
// A module file, read for its exports.
inline constexpr size_t kMaxModuleFileBytes = size_t{256} << 20;
// What a model may hold once its aliases are expanded (each value counted every time an alias
// repeats it): as much as a model file of the largest size could spell out.
inline constexpr size_t kMaxModelValues = size_t{1} << 22;
inline constexpr size_t kMaxModelTextBytes = size_t{64} << 20;
// One port: its elements, and its bytes (elements times the size of one, a bus's whole size).
inline constexpr int32_t kMaxPortWidth = int32_t{1} << 24;
inline constexpr size_t kMaxPortBytes = size_t{512} << 20;
// All port buffers of a model together, and all its stimulus values laid out for their ports.
inline constexpr size_t kMaxModelBufferBytes = size_t{2} << 30;
inline constexpr size_t kMaxStimulusBytes = size_t{1} << 30;
// A run's logged values: steps x runs x logged elements, so every count of them is exact.
inline constexpr uint64_t kMaxLoggedValues = uint64_t{1} << 53;

}  // namespace halhost
