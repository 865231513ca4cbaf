// The framework's clipboard: typed flavours read and written on the platform's clipboard
// (platform/os_clipboard). 'PICT' travels as a handle, everything else as a framework block.
#pragma once

#include "framework/qv_types.h"

void QV_CLIP_CLEAR();
bool QV_CLIP_HAS_FLAVOR(u32 type);
// A new framework block with the flavour's bytes ('PICT': a new handle holding them), the size
// written when asked; NULL when the clipboard, the flavour or memory is missing.
void* QV_CLIP_GET(u32* size, u32 type);
// Adds the flavour ('PICT': data is a handle and the handle's size counts); true on success. The
// clipboard is not cleared first.
bool QV_CLIP_SET(const void* data, u32 size, u32 type);
