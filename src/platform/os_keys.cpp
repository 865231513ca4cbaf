// The keyboard modifier state, shared between the thread that sets it and the ones that read it.
#include "platform/os_keys.h"

#include <atomic>

namespace {
std::atomic<std::uint8_t> gKeys{0};
}

std::uint8_t OS_KEYS_MODIFIER_STATE() { return gKeys.load(std::memory_order_relaxed); }

void OS_KEYS_SET_MODIFIER_STATE(std::uint8_t keys) { gKeys.store(keys, std::memory_order_relaxed); }
