// The message log: the program's single channel for problems and notices. Any thread may make an
// entry; the main thread sends queued entries on to their outputs from idle.
#pragma once

#include "framework/qv_types.h"

// Makes an entry (where, code, text, tag are length-prefixed or NULL) and queues it.
void QV_CORE_MESSAGE(ConstStringPtr where, i32 code, ConstStringPtr text, ConstStringPtr tag, u32 flags,
                     u32 level);
// QV_CORE_MESSAGE with no tag and flags 0; a NULL or empty where becomes "No Info".
void QV_CORE_ERROR(ConstStringPtr where, i32 code, ConstStringPtr text);
// C-string conveniences for the framework's own texts.
void QV_CORE_MESSAGE_C(const char* where, i32 code, const char* text, const char* tag, u32 flags,
                       u32 level);
void QV_CORE_ERROR_C(const char* where, i32 code, const char* text);

// Sends the oldest queued entry on to its outputs (the "Core" hook calls it every pass).
void _QV_CORE_ERROR_IDLE();
// Disposes the message window and the log file at shutdown.
void _QV_CORE_ERROR_KILL();
// Message window and log file switches of the behaviour settings.
void QV_CORE_ERROR_WIND_SETUP(i32 on);
// Replaces the log-file object by one made from the log settings; `on` sends every line there.
void QV_CORE_ERROR_FILE_SETUP(const void* logSettings, u8 on);

// Test seam: every processed line is also handed here (NULL: none).
typedef void (*QVLOGTAP)(ConstStringPtr line, i32 code, void* refcon);
void QV_CORE_ERROR_SET_TAP(QVLOGTAP tap, void* refcon);
