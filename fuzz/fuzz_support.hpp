// What the fuzz targets share: one loader on the built modules (so module state lives on
// across inputs, as in halsim), strict-mode instances, input ports fed from exact-size heap
// buffers (a read past a port's width is then a sanitizer report), guards behind the output
// buffers (a write past a port's width is caught after the step), and a hard stop for any
// broken promise of the host contract.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "halhost/bus_registry.hpp"
#include "halhost/instance.hpp"
#include "halhost/module_loader.hpp"
#include "halhost/mx_handle.hpp"

namespace halfuzz {

// Reads a fuzz input from the front, field by field, little-endian, so a seed is easy to
// write by hand: each field takes its bytes in order, and a field past the end reads as 0.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool more() const { return at_ < size_; }
    size_t remaining() const { return size_ - at_; }

    template <typename T>
    T take() {
        T value{};
        const size_t n = std::min(sizeof value, remaining());
        if (n > 0) std::memcpy(&value, data_ + at_, n);
        at_ += n;
        return value;
    }
    // A value from lo to hi, from one byte when the range fits in one, else from four.
    int32_t takeInRange(int32_t lo, int32_t hi) {
        const auto span = static_cast<uint32_t>(hi - lo) + 1;
        const uint32_t raw = span <= 256 ? take<uint8_t>() : take<uint32_t>();
        return lo + static_cast<int32_t>(raw % span);
    }
    // Up to `count` bytes (fewer at the end of the input).
    std::string takeBytes(size_t count) {
        const size_t n = std::min(count, remaining());
        std::string bytes(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return bytes;
    }
    // A length byte, then that many bytes (at most `limit`).
    std::string takeString(size_t limit) { return takeBytes(std::min<size_t>(take<uint8_t>(), limit)); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

halhost::ModuleLoader& loader();
const halhost::BusRegistry& buses();

// Prints the finding and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] void fail(const std::string& what);

// A strict-mode instance of a block with these dialog parameters.
std::unique_ptr<halhost::Instance> makeInstance(const std::string& block, std::vector<halhost::MxPtr> params = {});

// A uint8 row vector holding `bytes` (an empty 0x0 array when there are none).
halhost::MxPtr uint8Array(const std::string& bytes);

// Aborts when the instance's host saw a breach of the contract or an error was reported.
void requireClean(const halhost::Instance& instance, const char* during);

// The ports of one prepared instance, as the step loop drives them.
class Ports {
public:
    // Call after prepare(): connects every input to a heap buffer of exactly its size and puts
    // a guard pattern behind every output.
    explicit Ports(halhost::Instance& instance);
    Ports(const Ports&) = delete;
    Ports& operator=(const Ports&) = delete;

    template <typename T>
    T* input(int32_t port) {
        return reinterpret_cast<T*>(inputs_.at(static_cast<size_t>(port)).get());
    }
    size_t inputBytes(int32_t port) const { return inputBytes_.at(static_cast<size_t>(port)); }
    template <typename T>
    T* output(int32_t port) const {
        return static_cast<T*>(instance_.record().outputBuffer(port));
    }
    size_t outputBytes(int32_t port) const { return outputBytes_.at(static_cast<size_t>(port)); }

    // One sample hit, then the guards and the contract are checked.
    void step();

private:
    void checkGuards() const;

    halhost::Instance& instance_;
    std::vector<std::unique_ptr<uint8_t[]>> inputs_;
    std::vector<size_t> inputBytes_;
    std::vector<size_t> outputBytes_;
    std::vector<size_t> guardBytes_;
};

}  // namespace halfuzz
