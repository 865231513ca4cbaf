// The sound layer: playback and recording through the host's sound outputs.
#pragma once

#include "framework/qv_types.h"

// Starts the sound layer; non-zero once it runs.
u8 SM_INIT();
// The sound output devices, as the outputs menu lists them: their count, and the name of item n
// (1 to the count); false for an item outside the list.
u16 SM_OUTPUT_COUNT();
bool SM_OUTPUT_NAME(u16 item, StringPtr name);
// Test seam: the outputs the layer reports (NULL or count 0: none).
void SM_SET_OUTPUTS(const char* const* names, u16 count);

struct AUDIO_INFO;
// Fills the audio description of a sound file; false when the layer cannot read it. The sound-file
// readers are not in yet, so every file answers false and `out` is left as it was.
bool SM_INFO(const QVFSSPEC* file, AUDIO_INFO* out);
