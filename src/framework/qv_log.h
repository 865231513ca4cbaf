// Log files: objects that write text lines into a folder, either appending to one file or rotating
// through time-stamped files at fixed hours of the clock, with an administration file that lists
// every file made so that files older than the keep period can be deleted. The message log writes
// its "Main Log" through one such object. The writes run on a file object's worker thread.
#pragma once

#include <cstddef>

#include "framework/qv_async.h"
#include "framework/qv_fs_file.h"
#include "framework/qv_types.h"

// The settings of one log (1024 bytes, stored raw in host order inside other settings records, so
// every field is checked before use).
typedef struct QVLOGSETTINGS {
  Str32 name;            //   0: base name of the log files; "log file"
  char folder[500];      //  33: object URL text of the folder, NUL-terminated; the settings folder
  u8 rotate;             // 533: 1 a new file at fixed hours; 0 one file, appended to
  u8 deleteOld;          // 534: 1 files older than the keep period are deleted (rotating only)
  u8 pad535;
  u32 interval;          // 536: 1 to 6: every 1, 2, 4, 6, 12 hours, or (6) at midnight; default 1
  u32 keep;              // 540: 1 to 6: 1, 2, 5, 7, 14, 28 days; any other value 56; default 1
  Str32 adminName;       // 544: base name of the administration file; "log file"
  u8 reserved[447];      // 577: zero
} QVLOGSETTINGS;
static_assert(sizeof(QVLOGSETTINGS) == 1024);
static_assert(offsetof(QVLOGSETTINGS, folder) == 33);
static_assert(offsetof(QVLOGSETTINGS, rotate) == 533);
static_assert(offsetof(QVLOGSETTINGS, interval) == 536);
static_assert(offsetof(QVLOGSETTINGS, keep) == 540);
static_assert(offsetof(QVLOGSETTINGS, adminName) == 544);

// One entry of the administration file (44 bytes, host order).
typedef struct QVLOGADMIN {
  QVT created;           // when the file was made (the time in its name)
  Str35 name;            // the file's name
} QVLOGADMIN;
static_assert(sizeof(QVLOGADMIN) == 44);

// The administration file: u32 count, then count entries. A count above this is taken from the
// file's length instead (a file written in the other byte order).
constexpr u32 kQVLOG_ADMIN_MAX_COUNT = 1343;
// The most entries read from any administration file; the rest of a longer file is ignored.
constexpr u32 kQVLOG_ADMIN_READ_LIMIT = 65536;

// The deletion timer: first after a minute, then hourly.
constexpr u32 kQVLOG_DELETE_FIRST_S = 60;
constexpr u32 kQVLOG_DELETE_EVERY_S = 3600;

// A log object (in a process-wide list, found by id).
typedef struct QVLOG {
  struct QVLOG* next;    // list links
  struct QVLOG* prev;
  u32 id;                // from 1 on
  u32 a;                 // given at creation, only stored
  QVLOGSETTINGS settings;  // a checked copy
  QVFSSPEC current;      // the current file
  QVFSFILE* file;        // open file object; NULL while closed
  QVASYNC* newFileTimer; // rotating objects
  QVASYNC* deleteTimer;  // objects that delete old files
  u32 adminCount;
  QVLOGADMIN* admin;     // dynamic array
  u32 b, c;              // given at creation, only stored
  u32 retryMark;         // after a failed open, no new try before this tick mark
  QVFSFILE* retired;     // closed at the last boundary, its queued lines still being written;
                         // NULL once its close was reported
} QVLOG;

// ---- settings ----
// The defaults (zero-filled first); false when the settings folder or its object URL cannot be made.
bool QV_LOG_SETTINGS_INIT(QVLOGSETTINGS* settings);
// Brings a record read from a file within its fields' bounds (lengths, terminator, indexes).
void QV_LOG_SETTINGS_CHECK(QVLOGSETTINGS* settings);
// Edits a copy in dialog 2030 (title: string 1 of list 2065 when NULL or empty, at most 63
// characters) and copies it back on OK; false without a user interface. Flag bits enable the
// name (1), the folder (2), rotate with its interval (4) and delete with its keep period (8).
bool QV_LOG_SETTINGS_EDIT_DIALOG(ConstStringPtr title, QVLOGSETTINGS* settings, u32 flags);
// The settings page (item list 2029) inside another dialog's element: it edits the caller's record
// in place while it is shown; `page` receives the handle QV_LOG_SETTINGS_ELEMENT_REMOVE takes
// (and clears), which the caller calls before the window goes. False without a user interface.
bool QV_LOG_SETTINGS_ELEMENT_ADD(void* window, i16 element, QVLOGSETTINGS* settings, u32 flags, void** page);
void QV_LOG_SETTINGS_ELEMENT_REMOVE(void** page);
// The text a dialog shows for a folder's object URL: the folder's path on this machine, or when it
// names none the URL without the share's user name and password. Never shows either.
void QV_LOG_SHOWN_FOLDER(const char* url, StringPtr out);

// Resources of the settings dialog and page.
enum : i16 {
  kQVLOG_DIALOG = 2030,
  kQVLOG_PAGE = 2029,
  kQVLOG_STRINGS = 2065,       // 1 the dialog's title, 4 the name question, 5 the folder prompt
  kQVLOG_INTERVAL_MENU = 2014,
  kQVLOG_KEEP_MENU = 2015,
};
enum : u16 {
  kQVLOG_DLG_OK = 1, kQVLOG_DLG_CANCEL = 2, kQVLOG_DLG_PANE = 3,
  kQVLOG_PG_NAME = 1, kQVLOG_PG_FOLDER = 2, kQVLOG_PG_ROTATE = 3, kQVLOG_PG_INTERVAL = 4, kQVLOG_PG_DELETE = 5,
  kQVLOG_PG_KEEP = 6, kQVLOG_PG_FOLDER_SHOWN = 8,
};

// ---- objects ----
// An object made from a copy of the settings; its id, 0 for NULL settings or no memory. Reads the
// administration file and arms the timers; no file is opened yet.
u32 QV_LOG_NEW(const QVLOGSETTINGS* settings, u32 a, u32 b, u32 c);
// Opens the current file when none is open, then queues the line's characters (without the length
// byte) as a write that does not wait. False for an unknown id, a NULL line or no file.
bool QV_LOG_WRITE_STRING(u32 id, ConstStringPtr line);
// Aborts the timers, closes the file (queued lines are written first unless dropPending is 1, also
// those of a file closed at the last boundary whose close is still under way) and frees the object.
void QV_LOG_DISPOSE(u32 id, u8 dropPending);

// ---- pieces, for the object and its tests ----
// The file name for a time: rotating "NAME_mmdd_HHMMSS.txt" (the name cut to 14), else "NAME.txt".
void QV_LOG_FILE_NAME(const QVLOGSETTINGS* settings, const QVT* time, StringPtr out);
// When a rotating object made at `now` starts its next file (interval index 1 to 6).
void QV_LOG_NEXT_BOUNDARY(u32 interval, const QVT* now, QVT* due);
// The keep period in days of a keep index.
u32 QV_LOG_KEEP_DAYS(u32 keep);
// Decodes an administration file's bytes into a new dynamic array (NULL when empty); the count.
// `available` bytes were read of a file `fileLength` long.
u32 QV_LOG_ADMIN_DECODE(const u8* bytes, u64 available, u64 fileLength, QVLOGADMIN** out);
// The object of an id, or NULL.
QVLOG* _QV_LOG_FIND(u32 id);
// The deletion pass (the deletion timer runs it).
void _QV_LOG_DELETE_OLD(QVLOG* log);
