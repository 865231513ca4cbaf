// The paged sorted index of one field: entries (key + record number) kept in key order in blocks
// of a fixed number of entries; the block list lives in memory and in the index main file, the
// entries in the index data file, loaded when first needed.
#pragma once

#include <cstddef>

#include "db/ztb.h"
#include "framework/ft_io.h"
#include "framework/qv_timer.h"
#include "framework/qv_types.h"

struct ZTBTABLE;

// One block. Written as it is (56 bytes) into the main file, where the in-memory words are 0.
typedef struct ZTBIDXBLOK {
  u32 number;        //  0: place in the data file, 1 to the block count
  u8 dirty;          //  4
  u8 unloadable;     //  5: the entries may be dropped from memory
  u8 inChange;       //  6: a split or merge works on it
  u8 reserved;       //  7
  u32 entries;       //  8: in memory a handle of the loaded entries (_ZTB_IDX_BLOK_ENTRIES); 0 in files
  u32 entryCount;    // 12
  u32 lastKey;       // 16: in memory a handle of a long key's last-entry copy; 0 in files
  u32 unloadTimer;   // 20: tick mark; 0 in files
  u32 saveTimer;     // 24: tick mark; 0 in files
  u8 lastEntry[28];  // 28: the last entry (key and record number) for keys of at most 24 bytes
} ZTBIDXBLOK;
static_assert(sizeof(ZTBIDXBLOK) == 56);
static_assert(offsetof(ZTBIDXBLOK, lastEntry) == 28);

constexpr u32 kZTB_IDX_MAIN_SIZE = 680;      // the 'idxm' item; only its word at 96 is read
constexpr u32 kZTB_IDX_MAIN_MAXENTRIES = 96;

typedef struct ZTBINDEX {
  ZTBINDEX* next;            // the table's index list
  ZTBINDEX* prev;
  struct ZTBTABLE* table;    // none for a memory-only index
  ZTBFIELD field;            // copy of the indexed field's descriptor
  u32 entrySize;             // key size + 4
  u32 unloadDelay;           // seconds
  u32 saveDelay;             // seconds
  u32 maxEntries;            // entries per block, at least 5
  u32 blockCount;            // at least 1
  ZTBIDXBLOK** blocks;       // in key order; capacity in steps of 256
  u8** blockEntries;         // in memory: the loaded entries of blocks[i], or none
  u8** blockLastKeys;        // in memory: a long key's last-entry copy of blocks[i], or none
  QVFSSPEC file;             // the table's folder; name part set when a file is opened
  u8 memoryOnly;
  u32 counters[4];           // loads, saves, unloads, creations and removals
  u8 mainDirty;              // the block list changed since the main file was written
  u8 rebuilding;
  FTREF* dataFile;
  QVTIMER* closeTimer;
  QVTIMER* idleTimer;
  u32 entryCount;
} ZTBINDEX;

// A record moved from slot oldNumber to newNumber: its entry follows it (delete, then insert).
u8 _ZTB_IDX_MODIFY_RECNUM_WITH_RECORD(ZTBINDEX* index, const void* record, u32 oldNumber, u32 newNumber,
                                     u8 onlyWhenFilled);
