// The keyboard's modifier keys as one byte, the way I/O boards read them. A headless server has no
// keyboard of its own: the state is what the event layer (or a test) last set.
#pragma once

#include <cstdint>

// One bit per key.
enum : std::uint8_t {
  kOSKEY_SHIFT = 1,
  kOSKEY_OPTION = 2,
  kOSKEY_CONTROL = 4,
  kOSKEY_CAPSLOCK = 8,
  kOSKEY_CONTEXT_CLICK = 16,
  kOSKEY_COMMAND = 32,
};

// The keys held now (any thread).
std::uint8_t OS_KEYS_MODIFIER_STATE();
void OS_KEYS_SET_MODIFIER_STATE(std::uint8_t keys);
