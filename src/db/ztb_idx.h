// The paged sorted index of one field: entries (key + record number) kept in key order in blocks
// of a fixed number of entries; the block list lives in memory and in the index main file, the
// entries in the index data file, loaded when first needed, written back after the save delay and
// dropped again after the unload delay. Blocks and positions are places in the block list
// (0-based) and in a block.
#pragma once

#include <cstddef>

#include "db/ztb.h"
#include "framework/ft_io.h"
#include "framework/qv_types.h"

struct ZTBTABLE;

// One block in memory.
typedef struct ZTBIDXBLOK {
  u32 number;        // place in the data file, 1 to the block count
  u8 dirty;          // entries changed since they were written
  u8 unloadable;     // the entries may be dropped from memory
  u8 inChange;       // a split or merge works on it: it stays loaded
  u8 reserved;
  u8* entries;       // max entries x entry size bytes while loaded, else none
  u32 entryCount;
  u8* lastKey;       // the copy of the last entry: lastEntry, or a block of its own for long keys
  u32 unloadTimer;   // time-out marks
  u32 saveTimer;
  u8 lastEntry[28];  // the last entry for keys of at most 24 bytes
} ZTBIDXBLOK;

// The same block as the main file stores it ('idxb' items, host order); the in-memory words are 0.
typedef struct ZTBIDXBLOKREC {
  u32 number;        //  0
  u8 dirty;          //  4
  u8 unloadable;     //  5
  u8 inChange;       //  6
  u8 reserved;       //  7
  u32 entries;       //  8: 0
  u32 entryCount;    // 12
  u32 lastKey;       // 16: 0
  u32 unloadTimer;   // 20: 0
  u32 saveTimer;     // 24: 0
  u8 lastEntry[28];  // 28: the last entry of a short key (the data file is the authority)
} ZTBIDXBLOKREC;
static_assert(sizeof(ZTBIDXBLOKREC) == 56);
static_assert(offsetof(ZTBIDXBLOKREC, lastEntry) == 28);

constexpr u32 kZTB_IDX_MAIN_SIZE = 680;      // the 'idxm' item; only its word at 96 is read
constexpr u32 kZTB_IDX_MAIN_MAXENTRIES = 96;
constexpr u32 kZTB_IDX_SHORT_KEY = 24;       // keys up to this size keep the last entry inline

// Activity counters, summed into the base's statistics by the maintenance pass.
enum : u32 {
  kZTB_IDX_LOADS = 0,
  kZTB_IDX_SAVES = 1,
  kZTB_IDX_UNLOADS = 2,
  kZTB_IDX_CREATIONS = 3,
  kZTB_IDX_REMOVALS = 4,
  kZTB_IDX_MAIN_SAVES = 5,
};

typedef struct ZTBINDEX {
  ZTBINDEX* next;            // the table's index list
  ZTBINDEX* prev;
  struct ZTBTABLE* table;    // none for a memory-only index
  ZTBFIELD field;            // copy of the indexed field's descriptor
  ZTBFIELD order;            // the same, as keys are ordered (text always case-blind)
  u32 entrySize;             // key size + 4
  u32 unloadDelay;           // seconds
  u32 saveDelay;             // seconds
  u32 maxEntries;            // entries per block, at least 5
  u32 blockCount;            // at least 1
  ZTBIDXBLOK** blocks;       // in key order
  u32 blockCapacity;         // pointers the array holds, a multiple of 256
  QVFSSPEC file;             // the table's folder; name part set when a file is opened
  u8 memoryOnly;
  u32 counters[6];           // kZTB_IDX_LOADS ...
  u8 mainDirty;              // the block list changed since the main file was written
  u8 rebuilding;             // a reindex fills it
  u8 needsRebuild;           // its files could not be used: it starts empty until a reindex fills it
  FTREF* dataFile;
  u32 closeTimer;            // time-out mark for closing the data file
  u32 idleTimer;             // paces the idle work
  u32 entryCount;
} ZTBINDEX;

// ---- making and ending ----
ZTBINDEX* _ZTB_IDX_CREATE(struct ZTBTABLE* table, const ZTBFIELD* field);
// Loads the index from its files or, when they cannot be used, starts it empty and (reindex 1)
// has it rebuilt from the records, or (reindex 2) marks it as needing a rebuild, for the caller
// to queue one. Without a table the index is memory-only.
ZTBINDEX* _ZTB_IDX_CREATE_EXT(struct ZTBTABLE* table, const ZTBFIELD* field, u8 reindex, u8 memoryOnly);
void _ZTB_IDX_DISPOSE(ZTBINDEX** index);
u8 _ZTB_IDX_REMOVE(ZTBINDEX* index);   // empties it and deletes its files
u8 _ZTB_IDX_SAVE(ZTBINDEX* index);
void _ZTB_IDX_IDLE(ZTBINDEX* index);
u32 _ZTB_IDX_COUNT(const ZTBINDEX* index);
// A new block size: every block is loaded and written at its new place. Refused (false) when a
// block holds more entries than the new size allows or a block cannot be read.
u8 _ZTB_IDX_SET_MAX_BLOK_SIZE(ZTBINDEX* index, u32 bytes);
void _ZTB_IDX_MAKE_NAME(const ZTBINDEX* index, u32 n, StringPtr name);   // 0 main file, 1 data file
// Empties the index and inserts every record of its table (the work of a reindex).
u8 _ZTB_IDX_REBUILD(ZTBINDEX* index);

// Orders entries (key + record number, entry size each) as the index keeps them.
void _ZTB_IDX_SORT_ENTRIES(const ZTBINDEX* index, u8* entries, u32 count);
// Whether the index holds exactly these entries, in index order (every block is loaded).
// The entries ascend strictly by key and, among equal keys, by record number.
bool _ZTB_IDX_ENTRIES_IN_ORDER(const ZTBINDEX* index, const u8* entries, u32 count);
bool _ZTB_IDX_HOLDS_EXACTLY(ZTBINDEX* index, const u8* entries, u32 count);
// Replaces the whole index with entries already in index order: fresh blocks numbered 1 to n,
// each dirty, and the block list changed; saving writes them. False without memory (the index is
// then left with what it got).
u8 _ZTB_IDX_FILL_SORTED(ZTBINDEX* index, const u8* entries, u32 count);
// ---- changing (record: a whole record; its key lies at the field's offset) ----
u8 _ZTB_IDX_FIND_INSERT(ZTBINDEX* index, const void* record, u32* block, u32* position, u32 number);
u8 _ZTB_IDX_INSERT(ZTBINDEX* index, void* record, u32 number, u32 position, u32 block, u8 known, u8 onlyWhenFilled);
u8 _ZTB_IDX_DELETE(ZTBINDEX* index, const void* record, u32 number, u8 onlyWhenFilled);
u8 _ZTB_IDX_MODIFY(ZTBINDEX* index, const void* oldRecord, void* newRecord, u32 number, u8 refuseDuplicates,
                   u8 onlyWhenFilled);
// A record moved from slot oldNumber to newNumber: its entry follows it (delete, then insert).
u8 _ZTB_IDX_MODIFY_RECNUM_WITH_RECORD(ZTBINDEX* index, const void* record, u32 oldNumber, u32 newNumber,
                                     u8 onlyWhenFilled);
bool _ZTB_IDX_MAKE_FIELD_UNIQUE(ZTBINDEX* index, void* record);

// ---- finding (key: the field's bytes) ----
i32 _ZTB_IDX_FIND_RECNUM_BY_INDEX(ZTBINDEX* index, u32 block, u32 position);
i32 _ZTB_IDX_FIND_RECID_BY_INDEX(ZTBINDEX* index, u32 block, u32 position);
bool _ZTB_IDX_FIND_WITH_RECORD(ZTBINDEX* index, const void* record, u32 number, u32* block, u32* position);
bool _ZTB_IDX_FIND_WITH_RECORD_BY_FIELD(ZTBINDEX* index, const void* key, u32 number, u32* block, u32* position);
i32 _ZTB_IDX_FIND_INDEX_BY_RECNUM(ZTBINDEX* index, u32 number, u32* block);
u32 _ZTB_IDX_FIND_RECNUM_BY_ID(ZTBINDEX* index, u32 recordId);
u8 ZTB_IDX_WALK_START(ZTBINDEX* index, const void* key, u32* block, u32* position, u32* recordId, u32* number,
                      u8 useNumber);
u8 ZTB_IDX_WALK_FIRST(ZTBINDEX* index, u32* block, u32* position, u32* recordId, u32* number);
u8 ZTB_IDX_WALK_FORWARD(ZTBINDEX* index, u32* block, u32* position, u32* recordId, u32* number);
u8 ZTB_IDX_WALK_BACKWARD(ZTBINDEX* index, u32* block, u32* position, u32* recordId, u32* number);
u8 ZTB_IDX_FIND_FIRST_BY_KEY(ZTBINDEX* index, const void* key, u32* block, u32* position);
u8 ZTB_IDX_FIND_NEXT_BY_KEY(ZTBINDEX* index, const void* key, u32* block, u32* position);

// ---- record-number sets (MEM_NEW_PTR arrays the caller frees; none when empty) ----
u32* ZTB_IDX_FIND_RECORDS(ZTBINDEX* index, const void* key, u16 op, u32* count);
u32* ZTB_IDX_FIND_RECORDS_BY_RANGE(ZTBINDEX* index, const void* from, const void* to, u32* count);
u32* ZTB_IDX_GET_ALL_RECNUMS(ZTBINDEX* index, u32* count);   // ascending
u8* ZTB_IDX_GET_ALL_DATA(ZTBINDEX* index, u32* count);       // keys in key order

// ---- block work shared with the file layer ----
u8 _ZTB_IDX_PREPARE(ZTBINDEX* index, u32 block);   // loads a block's entries
void _ZTB_IDX_MARK_DIRTY(ZTBINDEX* index, u32 block);
// A new empty block at a place of the block list, numbered with the free number.
bool _ZTB_IDX_NEW_BLOK(ZTBINDEX* index, u32 position);
// Drops a block (the only one stays, empty); the highest-numbered block takes its number so that
// numbers stay 1 to the count, and the data file is cut after the highest.
void _ZTB_IDX_REMOVE_BLOK(ZTBINDEX* index, u32 block);
// The block's last-entry storage for its current key size (inline or allocated); false without memory.
bool _ZTB_IDX_LAST_KEY_STORAGE(ZTBINDEX* index, ZTBIDXBLOK* block);
void _ZTB_IDX_FREE_BLOK(ZTBIDXBLOK** block);
