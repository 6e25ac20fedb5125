// The named channel blocks: each instance binds the channel named by its dialog parameter
// once, at start, and at every step hands its byte vector to that channel's handler and
// puts the handler's answer on its status output.
//
// The binding lives in the instance's 8 pointer-work slots (host-owned, never freed):
//   slot 0     `valid`, an int32 in the slot's first bytes: 1 when a channel is bound
//   slot 1     `handler`, the bound ChannelHandler
//   slots 2-7  `context`, a per-instance area handed to the handler by address
#pragma once

#include <cstring>

#include "halblocks/framework.hpp"
#include "halblocks/name_lookup.hpp"

namespace halblocks::channel {

// A channel: gets the port bytes and their count, the instance's context area and the
// name bytes (not terminated); its answer goes unchanged to the status output.  For
// blk_channel_out the bytes are the block's input, which a handler only reads.
using ChannelHandler = int32_t (*)(uint8_t* data, int32_t count, void* context, const uint8_t* name);

inline constexpr int32_t kUnbound = -1;

// Accepts everything, answers 0, touches neither the bytes nor the context.
inline int32_t demoChannelHandler(uint8_t* /*data*/, int32_t /*count*/, void* /*context*/,
                                  const uint8_t* /*name*/) {
    return 0;
}

struct ChannelRow {
    const char* name;
    ChannelHandler handler;
};

inline constexpr ChannelRow channelTable[] = {
    {"demo", &demoChannelHandler},
};

// The binding over the pointer-work slots.  Fields are copied in and out byte-wise, so the
// slots keep their host type and the int32 `valid` leaves the rest of slot 0 alone.
class ChannelBinding {
public:
    static constexpr int32_t kValidSlot = 0;
    static constexpr int32_t kHandlerSlot = 1;
    static constexpr int32_t kContextSlot = 2;
    static constexpr int32_t kContextSlots = 6;
    static_assert(kContextSlot + kContextSlots == kPworkSlots);
    static_assert(sizeof(int32_t) <= sizeof(void*) && sizeof(ChannelHandler) <= sizeof(void*));

    explicit ChannelBinding(void** slots) : slots_(slots) {}

    bool valid() const {
        int32_t value = 0;
        std::memcpy(&value, slots_ + kValidSlot, sizeof value);
        return value == 1;
    }
    void setValid(bool valid) {
        const int32_t value = valid ? 1 : 0;
        std::memcpy(slots_ + kValidSlot, &value, sizeof value);
    }
    ChannelHandler handler() const {
        ChannelHandler handler = nullptr;
        std::memcpy(&handler, slots_ + kHandlerSlot, sizeof handler);
        return handler;
    }
    void setHandler(ChannelHandler handler) { std::memcpy(slots_ + kHandlerSlot, &handler, sizeof handler); }
    void* context() const { return slots_ + kContextSlot; }

private:
    void** slots_;
};

// Start wrapper of both blocks: binds afresh from the parameter's value at this start.
inline void bindChannel(void** pwork, const uint8_t* name, int32_t count) {
    ChannelBinding binding(pwork);
    binding.setValid(false);
    if (const ChannelRow* row = findNamedRow<ChannelRow>(channelTable, name, count)) {
        binding.setHandler(row->handler);
        binding.setValid(true);
    }
}

// One step: the bound handler's answer, or -1 when no channel is bound.
inline int32_t callChannel(void** pwork, uint8_t* data, int32_t width, const uint8_t* name) {
    const ChannelBinding binding(pwork);
    if (!binding.valid()) return kUnbound;
    return binding.handler()(data, width, binding.context(), name);
}

// What both blocks share; each names its ports, its dimension form and its wrapper.
constexpr BlockDescription channelBlock(BlockDescription block) {
    block.dialogParams = 1;
    block.pworkSlots = kPworkSlots;
    block.startWrapper = wrapper<&bindChannel>();
    return block;
}

}  // namespace halblocks::channel
