// Hot folders: a watched folder whose new files are reported once they stopped growing, whose
// vanished files are reported too, and whose files the owner can have deleted. Stepped from the
// owner's idle routine; the clock is the framework's tick clock.
#pragma once

#include "framework/qv_fs_obj_iterator.h"

// Options.
enum : u32 {
  kQV_FS_OBJ_HOT_WAIT_READY = 2,   // report ready only after the size stood still and not in use
  kQV_FS_OBJ_HOT_REPORT_ALL = 4,   // report every present file on each step between passes
};

// Events handed to the callback.
enum : i32 {
  kQV_FS_OBJ_HOT_NEW = 10,
  kQV_FS_OBJ_HOT_READY = 11,
  kQV_FS_OBJ_HOT_PRESENT = 12,
  kQV_FS_OBJ_HOT_VANISHED = 13,
  kQV_FS_OBJ_HOT_PASS_END = 14,    // entry NULL
};
// Answer to events 10, 11 or 12 that has the file deleted.
constexpr u32 kQV_FS_OBJ_HOT_DELETE = 4;
// Seconds between two size checks of a file waiting to be ready.
constexpr u32 kQV_FS_OBJ_HOT_SETTLE_S = 20;

// One known file. The file spec comes first so an entry can be passed as a QVFSSPEC*.
typedef struct QV_FS_OBJ_HOTENTRY {
  QVFSSPEC file;     // the file
  u8 waiting;        // waiting to be ready
  u8 seen;           // seen in the last pass
  u8 toDelete;       // the owner asked for its deletion
  u64 lastSize;      // total size at the last check
  u32 deadline;      // tick of the next readiness check
} QV_FS_OBJ_HOTENTRY;

typedef u32 (*QV_FS_OBJ_HOTPROC)(QV_FS_OBJ_HOTENTRY* entry, i32 event, u32 zero, void* refcon);

typedef struct QV_FS_OBJ_HOTFOLDER {
  QV_FS_OBJ_ITERATOR* iterator;  // the running pass, NULL between passes
  u32 folderDate[2];             // the folder's last modification date (a QVT as two words)
  QVFSSPEC folder;               // the watched folder
  u32 options;                   // kQV_FS_OBJ_HOT_ bits
  QV_FS_OBJ_HOTPROC callback;
  void* refcon;
  i16 state;                     // 0 new, 1 between passes, 2 in a pass; negative: stopped
  u32 deadline;                  // tick of the next folder check
  u8 changed;                    // the list changed: purge before the next pass
  QV_FS_OBJ_HOTENTRY* entries;   // dynamic array
  u32 entryCount;
} QV_FS_OBJ_HOTFOLDER;

// NULL when the folder does not exist.
QV_FS_OBJ_HOTFOLDER* QV_FS_OBJ_HOTFOLDER_SETUP(const QVFSSPEC* folder, u32 options,
                                               QV_FS_OBJ_HOTPROC callback, void* refcon);
// One step; false for NULL.
bool QV_FS_OBJ_HOTFOLDER_SCAN(QV_FS_OBJ_HOTFOLDER* hot);
void QV_FS_OBJ_HOTFOLDER_KILL(QV_FS_OBJ_HOTFOLDER** hot);
