// Bases and tables: the base record (a folder of tables with its own scheduler, transaction queue,
// open-cursor registry and statistics) and the table record (a folder of files: description,
// preferences, records, free slots, indexes), and the small field helpers every layer uses.
#pragma once

#include "db/ztb.h"
#include "framework/ft_io.h"
#include "framework/qv_timer.h"
#include "framework/qv_types.h"

struct ZTBINDEX;
struct ZTBJOB;
struct ZTBTRANSREQ;
struct ZTBOPENCURSOR;
struct MEMPOOL;

// One slot of a table's record cache.
typedef struct ZTBCACHESLOT {
  u8* record;     // one stored record
  u32 number;     // record number, 0xFFFFFFFF when free
  u32 lastUse;    // tick of the last read or store
  u8 dirty;
} ZTBCACHESLOT;

// One job queue of a base.
typedef struct ZTBJOBQUEUE {
  ZTBJOB* first;
  u32 count;
  u32 highest;
} ZTBJOBQUEUE;

typedef struct ZTBBASE {
  ZTBBASE* next;             // list of bases, newest first
  ZTBBASE* prev;
  MEMPOOL* jobPool;          // 400-byte jobs
  ZTBJOBQUEUE maintenance;   // class 1
  u8 maintenanceMode;
  ZTBJOBQUEUE readQueue;     // class 3
  ZTBJOBQUEUE writeQueue;    // class 2
  ZTBJOBQUEUE background;    // class 4
  ZTBJOB* readPosition;      // scheduler rotation points
  ZTBJOB* backgroundPosition;
  MEMPOOL* requestPool;      // ZTBTRANSREQ records
  ZTBTRANSREQ* requests;     // pending, in order of request
  ZTBTRANSREQ* currentRequest;
  u32 idSequence;            // last transaction id given
  u32 requestCount;
  u32 highestRequestCount;
  u32 uniqueId;
  u32 idleHook;              // id of the registered idle hook, 0 before mount
  Str63 name;                // the base's (and its folder's) name
  u32 baseId;                // four-character code
  struct ZTBTABLE* tables;   // mounted tables, newest first
  QVFSSPEC folder;           // the base folder
  u8 tablesReadOnly;
  u8 readOnly;               // files are opened read-only
  MEMPOOL* openCursorPool;
  ZTBOPENCURSOR* openCursors;
  u32 openCursorCount;
  u8 purge;
  u8 telling;
  u32 indexBytes;
  u32 indexBytesInMemory;
  u32 dirtyIndexBytes;
  QVTIMER* statsTimer;
  u32 runningScans;
  u32 highestRunningScans;
  u32 scanCounters[3];
  u32 cacheHits, cacheMisses, cacheStores, cacheFlushes;
  u32 fileStatus;
  u32 indexCounters[6];
  u32 idlePasses;
  u8 tablesChanged;
  u8 statsDue;
  void* monitor;             // the monitor window
  QVFSSPEC settingsFolder;   // "Database-Setup"
  u8 settings[2108];         // "Base Setup"
  u32 backupTransaction;
} ZTBBASE;

typedef struct ZTBTABLE {
  ZTBTABLE* next;             // the base's table list
  ZTBTABLE* prev;
  ZTBBASE* base;              // owner; none for a table read on its own
  ZTBDESC stored;             // the record file's layout, with its own field array
  ZTBDESC working;            // the layout cursors see by default
  ZTBINDEX* indexes;          // the first is the record-header index
  u32 shownCount;
  ZTBCACHESLOT* cacheSlots;   // record cache (slotCount 0: none)
  u32 cacheSlotCount;
  ZTBINDEX* cacheIndex;
  u32 writeBackPending;
  QVTIMER* writeBackTimer;
  u8 readOnly;
  u8 bigEndian;               // the record file holds big-endian records
  u32 recordCount;            // slots in the record file
  u8 writesPending;
  u8 writtenShown, scannedShown, written, scanned;
  u32 runningScans;
  QVFSSPEC folder;            // the table folder; its name part is set to each file's name
  FTREF* recordFile;          // open references, or none
  FTREF* freeFile;
  QVTIMER* recordFileTimer;
  QVTIMER* freeFileTimer;
  QVFSSPEC dataLocation;      // folder of the container heap files
  u8* workRecord;             // one stored record for reads into the table's buffer
  ZTBPREFS prefs;
} ZTBTABLE;

// ---- tables ----
// A zero-filled table record with name and id, its three timers and the preference defaults;
// none (logged) without memory. _ZTB_BASE_TABLE_FREE undoes it (closing nothing).
ZTBTABLE* _ZTB_BASE_TABLE_NEW(ConstStringPtr name, u32 tableId);
void _ZTB_BASE_TABLE_FREE(ZTBTABLE** table);

// ---- descriptions ----
// Appends a field (size 0: the type's default) at the end of the record and grows the record size.
bool _ZTB_BASE_FIELD_ADD(ZTBDESC* desc, u32 fieldId, ConstStringPtr name, u16 type, u32 size, u32 flags);
// The first field with that id, or none (without a log line).
ZTBFIELD* _ZTB_BASE_FIELD_GET(const ZTBDESC* desc, u32 fieldId);
// A copy of src with its own field array; false without memory (dst then has no fields).
bool _ZTB_BASE_DESC_COPY(const ZTBDESC* src, ZTBDESC* dst);
void _ZTB_BASE_DESC_FREE(ZTBDESC* desc);  // frees the field array

// ---- field sizes ----
// The default size of a type; false (size untouched) for types without one.
bool _ZTB_BASE_FIELD_SIZE_BY_TYPE(u16 type, u32* size);
// Significant bytes of a value being stored; an overlong string's length byte is cut in place.
u32 _ZTB_BASE_FIELD_LIMIT_SIZE(u16 type, void* value, u32 size);
