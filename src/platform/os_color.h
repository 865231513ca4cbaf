// The colour picker. The host has no system colour dialog, so a pick answers from a queue of
// scripted answers (tests and the UI script fill it): the next queued colour, or a cancel when a
// cancel is queued or the queue is empty. Main thread only.
#pragma once

#include <cstdint>

#include "platform/os_surface.h"

// Asks for a colour at the global point (v, h) with a prompt (length-prefixed, or NULL), starting
// from `in`; true and *out set when a colour was chosen, false (and *out untouched) when cancelled.
bool OS_GET_COLOR(std::int16_t v, std::int16_t h, const std::uint8_t* prompt, const OS_RGB& in, OS_RGB* out);

// The queue: a chosen colour, a cancel, and emptying it.
void OS_COLOR_SCRIPT(const OS_RGB& answer);
void OS_COLOR_SCRIPT_CANCEL();
void OS_COLOR_RESET();
// How many picks were asked since the last reset (tests).
std::uint32_t OS_COLOR_ASKED();
