// Clips. No device opens clips until the clip path is built, so there is nothing to synchronise;
// the clip module replaces this body.
#include "server/devman_clip.h"

void DEVMAN_DEVICE_CLIP_SYNC(const DEVMAN_CLIP_SYNC_REC*, u32) {}
