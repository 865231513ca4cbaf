// Bases and tables: the base record (a folder of tables with its own scheduler, transaction queue,
// open-cursor registry and statistics) and the table record (a folder of files: description,
// preferences, records, free slots, indexes), and the small field helpers every layer uses.
#pragma once

#include "db/ztb.h"
#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/qvs.h"
#include "framework/qvt.h"
#include "framework/qv_timer.h"
#include "framework/qv_types.h"

struct ZTBINDEX;
struct ZTBJOB;
struct ZTBTRANSREQ;
struct MEMPOOL;

// "Base Setup", the base's settings record: 2108 bytes in the settings store, host order.
typedef struct ZTBBASESETUP {
  QVFSSPECEX backupFolder;  //    0: folder backups go to (zero: none)
  u8 copyInPlace;           //  724: copy into the folder itself; 0: a new dated folder per backup
  u8 reserved1[3];          //  725
  QVS schedule;             //  728: weekly schedule of backups
  u16 lastSlot;             // 2092: schedule slot seen at the last statistics step (1-based; 0 none)
  u8 reserved2[2];          // 2094
  QVT lastBackup;           // 2096: time of the last backup (day 0: none)
  u8 scheduled;             // 2104: backups on schedule enabled
  u8 reserved3[3];          // 2105
} ZTBBASESETUP;
static_assert(sizeof(ZTBBASESETUP) == 2108);
static_assert(offsetof(ZTBBASESETUP, schedule) == 728 && offsetof(ZTBBASESETUP, lastSlot) == 2092);
static_assert(offsetof(ZTBBASESETUP, lastBackup) == 2096 && offsetof(ZTBBASESETUP, scheduled) == 2104);

// One entry of a base's open-cursor registry.
typedef struct ZTBOPENCURSOR {
  ZTBOPENCURSOR* next;
  ZTBOPENCURSOR* prev;
  u32 cursorId;      // 0: cleared, waiting for removal
  u32 tableId;
  Str63 name;        // empty in every registration
  void* pipe;        // CLS_PIPE of a remote client; none for a local cursor
  u32 flags;         // cursor flags: 1 stored layout, 2 no change echo
  void* server;      // CLS_SERVER through which a remote client is reached
} ZTBOPENCURSOR;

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
  ZTBOPENCURSOR* openCursors;  // the registry, in order of registration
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
  ZTBBASESETUP settings;     // "Base Setup"
  u32 backupTransaction;     // id of the pending backup transaction, 0 when none
  u8 durable;                // writes reach stable storage when their job or transaction ends (1)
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
  u8 indexesProven;           // the mount held every index against the records and found it whole
  u32 recordCount;            // slots in the record file
  u8 writesPending;
  u8 writtenShown, scannedShown, written, scanned;
  u32 runningScans;
  QVFSSPEC folder;            // the table folder; its name part is set to each file's name
  FTREF* recordFile;          // open references, or none
  FTREF* freeFile;
  u8 freeUnsynced;            // the free-slot list changed since it was last put on stable storage
  u8 appendsHeld;             // an insert job runs: new slots at the end are gathered, then written at once
  u8* appendBuffer;           // those slots, as the file will hold them (none: nothing held)
  u32 appendFirst;            // the first held slot's number
  u32 appendCount;            // held slots
  u8 appendFailed;            // writing held slots failed since the insert job began
  QVTIMER* recordFileTimer;
  QVTIMER* freeFileTimer;
  QVFSSPEC dataLocation;      // folder of the container heap files
  u8* workRecord;             // one stored record for reads into the table's buffer
  ZTBPREFS prefs;
} ZTBTABLE;


// Table properties of ZTB_BASE_TABLE_SET_PROPERTY.
enum : u32 {
  kZTB_PROP_CACHE_SIZE = 0,
  kZTB_PROP_SIZE_LIMIT = 1,
  kZTB_PROP_INDEX_BLOCK = 2,
  kZTB_PROP_SAVE_DELAY = 3,
  kZTB_PROP_UNLOAD_DELAY = 4,
  kZTB_PROP_CLOSE_DELAY = 5,
  kZTB_PROP_KEEP_DELETED = 6,
};

// An entry of ZTB_LIST_TABLES.
typedef struct ZTBTABLELISTENTRY {
  u32 baseId;
  u32 tableId;
  Str63 name;
} ZTBTABLELISTENTRY;
static_assert(sizeof(ZTBTABLELISTENTRY) == 72);

typedef u8 (*ZTBCONVERTPROC)(u32 tableId, u32 oldFieldId, void* oldValue, u16 oldType, u32 oldSize, void* buffer,
                             u16 newType, u32 newSize);

// ---- bases ----
// Makes the base folder `name` inside folder (created when missing) and the base record, at the
// head of the list of bases; not mounted yet. None (logged) on failure.
ZTBBASE* ZTB_BASE_NEW(QVFSSPEC* folder, ConstStringPtr name, u32 baseId);
// Checks (or reindexes) every mounted table and starts the base's idle hook. After an unclean end
// of the program every table is also checked file by file and reindexed when it fails.
bool ZTB_BASE_MOUNT(ZTBBASE* base);
bool ZTB_BASE_MOUNT_EXT(ZTBBASE* base, u32 reserved, u8 reindexAll);
// Finishes the base's work, closes everything, frees the base and clears the caller's pointer.
bool ZTB_BASE_KILL(ZTBBASE** base);
ZTBBASE* ZTB_BASE_FIND(u32 baseId);
ZTBBASE* ZTB_BASE_GET_LIST();
// {base id, table id, name} of every table of the base (0: of every base) in a MEM_DB_ block the
// caller frees, or none. With a client connection the server is asked ('ztb?', 60 s wait).
ZTBTABLELISTENTRY* ZTB_LIST_TABLES(u32 baseId, void* client, u16* count);
// Durability: on (the default), the record and free-slot files of a table are flushed to stable
// storage when a job that may have written them ends and when a transaction ends.
void ZTB_BASE_SET_DURABLE(ZTBBASE* base, u8 on);

// ---- transactions ----
u32 ZTB_BASE_TRANSACTION_REQUEST(u32 baseId, u8 (*proc)(struct ZTBTRANSREQ*, u16, void*), void* data, u32 flags);
void ZTB_BASE_TRANSACTION_END(u32 baseId, u32 transactionId);

// ---- tables ----
bool ZTB_BASE_TABLE_MOUNT(ZTBBASE* base, ConstStringPtr name, u32 tableId);
bool ZTB_BASE_TABLE_MOUNT_EXT(ZTBBASE* base, ConstStringPtr name, u32 tableId, u8 readOnly);
bool ZTB_BASE_TABLE_CREATE_BEGIN(ZTBBASE* base, ConstStringPtr name, u32 tableId);
bool ZTB_BASE_TABLE_CREATE_FIELD(ZTBBASE* base, u32 tableId, u32 fieldId, ConstStringPtr name, u16 type, u32 size,
                                 u32 flags);
bool ZTB_BASE_TABLE_CREATE_END(ZTBBASE* base, u32 tableId);
bool ZTB_BASE_TABLE_CREATE_RELATION(ZTBBASE* base, u32 tableId, u32 fieldId, u32 relatedTableId, u32 relatedFieldId,
                                    u32 relatedBaseId);
bool ZTB_BASE_TABLE_ADD_FIELD(ZTBBASE* base, u32 tableId, u32 fieldId, ConstStringPtr name, u16 type, u32 size,
                              u32 flags);
ZTBFIELD* ZTB_BASE_TABLE_FIELD_GET(ZTBBASE* base, u32 tableId, u32 fieldId);
bool ZTB_BASE_TABLE_CONVERT(ZTBBASE* base, u32 tableId, ZTBDESC* desc, ZTBCONVERTPROC proc, u8 oldStyle, u8 force);
bool ZTB_BASE_TABLE_UNMOUNT(ZTBBASE* base, u32 tableId);
bool ZTB_BASE_TABLE_REINDEX(ZTBBASE* base, u32 tableId);
bool ZTB_BASE_TABLE_PACK(ZTBBASE* base, u32 tableId, u8 containersToo);
bool ZTB_BASE_TABLE_CHECK(ZTBBASE* base, u32 tableId);
// A record cache is at most 1 GiB and no larger than the table: the larger of its records' bytes
// and its size limit. A larger size (from a preference file or a caller) is clamped with a log line.
constexpr u32 kZTB_CACHE_MAX = 1u << 30;
u32 _ZTB_BASE_CACHE_BOUND(ZTBTABLE* table, u32 bytes);
// After an unclean end: every index of the table is held against the entries its live records
// give it, and one that differs is logged and rebuilt from them (saved unless read-only). False
// when a record would have to change to be indexed (an id or a unique key twice): the caller
// queues a reindex.
bool _ZTB_BASE_TABLE_CHECK_INDEXES(ZTBTABLE* table);
bool ZTB_BASE_TABLE_SET_PROPERTY(ZTBBASE* base, u32 tableId, u32 property, const u32* valuePtr, u32 value, u8 save);
bool ZTB_BASE_TABLE_SET_CACHE_SIZE(ZTBBASE* base, u32 tableId, u32 bytes);
bool ZTB_BASE_TABLE_SET_FLAGS(ZTBBASE* base, u32 tableId, u32 bits, u32 mask);
u8* ZTB_BASE_TABLE_GET_INDEX_DATA(ZTBBASE* base, u32 tableId, u32 fieldId, u32* count);

// ---- backups ----
void ZTB_BASE_BACKUP_SETUP(ZTBBASE* base);  // the set-up dialog (ztb_base_mon.cpp; nothing headless)
void ZTB_BASE_BACKUP(ZTBBASE* base);        // requests a backup now
u8 _ZTB_BASE_BACKUP(struct ZTBTRANSREQ* request, u16 message, void* data);
bool _ZTB_BASE_WRITE_SETUP(ZTBBASE* base);  // "Base Setup" into the settings folder

// ---- inside the engine ----
ZTBTABLE* _ZTB_BASE_TABLE_FIND(ZTBBASE* base, u32 tableId);  // logs "Table not found"
struct ZTBINDEX* _ZTB_BASE_TABLE_FIND_INDEX(ZTBTABLE* table, u32 fieldId);
ZTBFIELD* _ZTB_BASE_FIELD_FIND(const ZTBDESC* desc, u32 fieldId);  // logs "Field not found"
bool _ZTB_BASE_VIEW_TO_RAW(ZTBTABLE* table, const void* records, void** out, u32 count);
bool _ZTB_BASE_RAW_TO_VIEW(ZTBTABLE* table, const void* records, void** out, u32 count);
void _ZTB_BASE_IDLE(ZTBBASE* base);
void _ZTB_BASE_UPDATE_STATS(ZTBBASE* base);  // the maintenance pass
void _ZTB_BASE_TABLE_UNMOUNT(ZTBBASE* base, ZTBTABLE* table);
void _ZTB_BASE_TABLE_APPLY_PREFS(ZTBTABLE* table);
void _ZTB_BASE_TABLE_DROP(ZTBTABLE* table);
void _ZTB_BASE_CHECK_OLD_STYLE_TABLE(ZTBTABLE* table);
// At every mount, before the description is read: a conversion a crash interrupted is finished
// when its new files were complete, otherwise undone (ztb_base_convert.cpp).
void _ZTB_BASE_CONVERT_RECOVER(ZTBTABLE* table);
// Puts the table's record and free-slot files on stable storage when its base is durable.
void _ZTB_BASE_TABLE_SYNC(ZTBTABLE* table);
void _ZTB_BASE_SYNC_ALL(ZTBBASE* base);
// Whole-file rewrites (descriptions, preferences, index main files): the new contents are written
// to the temporary file beside spec, which then takes spec's place in one rename once it is on
// stable storage, so a crash leaves the whole old file or the whole new one. COMMIT with ok false
// (the writing failed) only removes the temporary.
bool _ZTB_BASE_TEMP_SPEC(const QVFSSPEC* spec, QVFSSPEC* temp);
bool _ZTB_BASE_COMMIT_TEMP(QVFSSPEC* temp, const QVFSSPEC* spec, bool ok);
// For the index layer: flushes an index file it has just saved when the table's base is durable.
void _ZTB_BASE_SYNC_FILE(const ZTBTABLE* table, FTREF* file);

// ---- open-cursor registry and change echoes (records in the stored layout) ----
bool _ZTB_BASE_OPEN_CURSOR_ADD(ZTBBASE* base, u32 cursorId, u32 tableId, void* pipe, ConstStringPtr name, u32 flags,
                               void* server);
bool _ZTB_BASE_OPEN_CURSOR_DEL(ZTBBASE* base, u32 cursorId, void* pipe);
void _ZTB_BASE_OPEN_CURSOR_DEL_CLS(void* pipe);
void _ZTB_BASE_OPEN_CURSOR_TELL_DEL(ZTBBASE* base, u32 tableId, const u32* ids, u32 count, u8 cascade);
void _ZTB_BASE_OPEN_CURSOR_TELL_MOD(ZTBBASE* base, u32 tableId, const void* records, u32 count);
void _ZTB_BASE_OPEN_CURSOR_TELL_INS(ZTBBASE* base, u32 tableId, const void* records, u32 count);
// Echo kinds.
enum : u16 { kZTB_ECHO_DELETE = 1, kZTB_ECHO_MODIFY = 2, kZTB_ECHO_INSERT = 3 };
// Hands one echo to a registered cursor: a local one is told directly, a remote client (entry with
// a pipe) through its message server. data: record ids (delete) or records; storedLayout tells
// their layout; cascade only for deletes.
void _ZTB_BASE_ECHO_SEND(ZTBBASE* base, ZTBOPENCURSOR* entry, u16 kind, const void* data, u32 count, u8 storedLayout,
                         u8 cascade);
// Test seam: every echo handed on is shown to the observer first. NULL: none.
typedef void (*ZTBECHOOBSERVER)(ZTBOPENCURSOR* entry, u16 kind, const void* data, u32 count, u8 storedLayout,
                                u8 cascade);
void _ZTB_BASE_SET_ECHO_OBSERVER(ZTBECHOOBSERVER observer);

// ---- descriptions ----
// Appends a field (size 0: the type's default) at the end of the record and grows the record size.
bool _ZTB_BASE_FIELD_ADD(ZTBDESC* desc, u32 fieldId, ConstStringPtr name, u16 type, u32 size, u32 flags);
// The first field with that id, or none (without a log line).
ZTBFIELD* _ZTB_BASE_FIELD_GET(const ZTBDESC* desc, u32 fieldId);
// A copy of src with its own field array; false without memory (dst then has no fields).
bool _ZTB_BASE_DESC_COPY(const ZTBDESC* src, ZTBDESC* dst);
void _ZTB_BASE_DESC_FREE(ZTBDESC* desc);  // frees the field array

// A zero-filled table record with name and id, its three timers and the preference defaults;
// none (logged) without memory. _ZTB_BASE_TABLE_FREE undoes it (closing nothing).
ZTBTABLE* _ZTB_BASE_TABLE_NEW(ConstStringPtr name, u32 tableId);
void _ZTB_BASE_TABLE_FREE(ZTBTABLE** table);

// ---- field sizes ----
// The default size of a type; false (size untouched) for types without one.
bool _ZTB_BASE_FIELD_SIZE_BY_TYPE(u16 type, u32* size);
// Significant bytes of a value being stored; an overlong string's length byte is cut in place.
u32 _ZTB_BASE_FIELD_LIMIT_SIZE(u16 type, void* value, u32 size);
