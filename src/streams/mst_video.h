// The video transcoder and monitor nodes: what other modules and the tests need of them beyond
// their entries in the registry.
#pragma once

#include "media/dff.h"
#include "platform/os_imgcodec.h"

// The image description the decoder of an input is begun with: the input's codec settings when
// it carries some (read within settingsLength, big-endian ones converted), else a description of
// 86 bytes for the input's codec type, size and subformat. False when the settings hold no
// readable description. Its data size is 0 either way.
bool _MST_VIDEO_TRANSCODER_IMAGE_DESC(const DATADESCRIPTION* input, OS_IMAGEDESC* out);

struct MST_TRANSCODER;
// Tests: the state of a monitor's picture buffer ('free', 'busy', 'done', 'copy'; 0 for none),
// and how many video nodes came to life and are not freed yet.
u32 _MST_VIDEO_TEST_PICTURE_STATE(const struct MST_TRANSCODER* node);
u32 _MST_VIDEO_TEST_LIVE();
