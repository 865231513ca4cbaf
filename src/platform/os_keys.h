// The keyboard's modifier keys as one byte, the way I/O boards read them: the window layer's
// modifier word (the keys the last key or mouse event reported held), with whatever keys a test
// holds on top.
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
// Keys held besides those of the window layer (the context click has no key of its own).
void OS_KEYS_SET_MODIFIER_STATE(std::uint8_t keys);
