// The message log: the program's single channel for problems and notices. Any thread may make an
// entry; the main thread takes one queued entry per idle pass and sends it to the application hook,
// the message window, the system log and the "Main Log" file.
#pragma once

#include "framework/qv_types.h"

// One entry.
typedef struct QVMESSAGE {
  QVT time;          // from the async clock when the entry was made
  u16 repeat;        // equal entries collapsed into this one in the ring
  i32 code;          // 0 notice, negative error, positive other codes
  Str255 where;      // "-" when none was given
  Str255 text;
  Str15 tag;         // cut to 15 characters
  u32 flags;         // 4 always to the log file, 8 never to the log file, 1 stopwatch
  u32 level;         // 0 error or warning, 1 information, 2 and 3 debug detail
  u32 milliseconds;  // 0 to 999
} QVMESSAGE;

enum : u32 {
  kQVMSG_ALWAYS_FILE = 4,
  kQVMSG_NEVER_FILE = 8,
};

constexpr u32 kQVMSG_MAX_WAITING = 5000;
constexpr u16 kQVMSG_RING = 500;

// Makes an entry (where, code, text, tag are length-prefixed or NULL) and queues it; any thread.
void QV_CORE_MESSAGE(ConstStringPtr where, i32 code, ConstStringPtr text, ConstStringPtr tag, u32 flags,
                     u32 level);
// QV_CORE_MESSAGE with no tag and flags 0; a NULL or empty where becomes "No Info".
void QV_CORE_ERROR(ConstStringPtr where, i32 code, ConstStringPtr text);
// QV_CORE_ERROR, then a hex dump of the data into the message window when it is shown.
void QV_CORE_DEBUG(ConstStringPtr where, i32 code, ConstStringPtr text, const void* data, i32 length);
// C-string conveniences for the framework's own texts.
void QV_CORE_MESSAGE_C(const char* where, i32 code, const char* text, const char* tag, u32 flags,
                       u32 level);
void QV_CORE_ERROR_C(const char* where, i32 code, const char* text);

// The switches of the behaviour settings.
void QV_CORE_ERROR_WIND_SETUP(i32 on);
// Replaces the log-file object by one made from the log settings; `on` sends every line there.
void QV_CORE_ERROR_FILE_SETUP(const void* logSettings, u8 on);

// Sends the oldest queued entry on to its outputs (the "Core" hook calls it every pass).
void _QV_CORE_ERROR_IDLE();
// Disposes the message window and the log file at shutdown.
void _QV_CORE_ERROR_KILL();
// Queue and ring lifetime, tied to the core record.
void _QV_CORE_ERROR_INIT();
// Entries now waiting in the queue.
u32 _QV_CORE_ERROR_WAITING();
// The line of an entry as it goes to the file, without its carriage return.
void _QV_CORE_ERROR_LINE(const QVMESSAGE* m, StringPtr line);

// Test seams (NULL: none): every processed line that the application hook did not swallow, without
// its line end; and every line written to the log file, with it.
typedef void (*QVLOGTAP)(ConstStringPtr line, i32 code, void* refcon);
void QV_CORE_ERROR_SET_TAP(QVLOGTAP tap, void* refcon);
void QV_CORE_ERROR_SET_FILE_TAP(QVLOGTAP tap, void* refcon);
