// Log files: objects that write text lines into a folder, appending to one file or rotating through
// time-stamped files listed in an administration file.
#pragma once

#include "framework/qv_types.h"

// The settings of one log (1024 bytes, stored inside other settings records).
typedef struct QVLOGSETTINGS {
  u8 raw[1024];
} QVLOGSETTINGS;
static_assert(sizeof(QVLOGSETTINGS) == 1024);

bool QV_LOG_SETTINGS_INIT(QVLOGSETTINGS* settings);
// An object made from a copy of the settings; its id, 0 for NULL settings or no memory.
u32 QV_LOG_NEW(const QVLOGSETTINGS* settings, u32 a, u32 b, u32 c);
// Queues the line's characters (without the length byte) for the current file.
bool QV_LOG_WRITE_STRING(u32 id, ConstStringPtr line);
void QV_LOG_DISPOSE(u32 id, u8 dropPending);
