// The keyboard modifier state, shared between the thread that sets it and the ones that read it.
// The keys held at the desk come from the window layer's modifier word (what the presenter or an
// injected key event last reported); a test may hold keys of its own on top.
#include "platform/os_keys.h"

#include <atomic>

#include "platform/os_event.h"

namespace {
std::atomic<std::uint8_t> gKeys{0};

std::uint8_t _FROM_HOST(std::uint32_t word) {
  std::uint8_t keys = 0;
  if (word & kOSMOD_SHIFT) keys |= kOSKEY_SHIFT;
  if (word & kOSMOD_OPTION) keys |= kOSKEY_OPTION;
  if (word & kOSMOD_CONTROL) keys |= kOSKEY_CONTROL;
  if (word & kOSMOD_CAPSLOCK) keys |= kOSKEY_CAPSLOCK;
  if (word & kOSMOD_COMMAND) keys |= kOSKEY_COMMAND;
  return keys;
}
}  // namespace

std::uint8_t OS_KEYS_MODIFIER_STATE() {
  return std::uint8_t(gKeys.load(std::memory_order_relaxed) | _FROM_HOST(OS_EVENT_MODIFIERS()));
}

void OS_KEYS_SET_MODIFIER_STATE(std::uint8_t keys) { gKeys.store(keys, std::memory_order_relaxed); }
