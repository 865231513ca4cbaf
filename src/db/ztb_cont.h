// Container heaps: the variable-size data of container fields. A record holds a 96-byte reference
// into its field's heap file, where the data lies behind a copy of that reference (the entry
// header); entries are reused in place when the size stays, otherwise a new entry is appended and
// the old one left as a "#FREE#" gap for the container pack. Stores for records not yet stored
// wait in the insert queue; a scan rebuilds a heap from the records.
#pragma once

#include <cstddef>

#include "db/ztb_base.h"
#include "framework/ft_io.h"

// The container reference: a container field's value and the header of every heap entry.
typedef struct ZTBCONTREF {
  u32 flags;        //  0: kZTB_CONT_SCRAMBLED in heap entry headers of scrambled tables
  u32 size;         //  4: data bytes (0 in a free entry)
  u8 reserved1[8];  //  8
  u64 offset;       // 16: of the entry in the heap file (0: none)
  u32 allocated;    // 24: bytes of the entry's data area (0: none)
  u8 reserved2[4];  // 28
  QVT changed;      // 32: set at every store
  QVT created;      // 40: set when a new data area is made
  u32 recordId;     // 48: the owning record (0 in a freed entry)
  u32 reserved3;    // 52
  u32 kind;         // 56: four-character code; 'LOST' after the data could not be read
  Str35 name;       // 60: "#FREE#" in a free entry
} ZTBCONTREF;
static_assert(sizeof(ZTBCONTREF) == 96);
static_assert(offsetof(ZTBCONTREF, offset) == 16 && offsetof(ZTBCONTREF, changed) == 32);
static_assert(offsetof(ZTBCONTREF, recordId) == 48 && offsetof(ZTBCONTREF, name) == 60);

constexpr u32 kZTB_CONT_SCRAMBLED = 0x20000000;
constexpr u32 kZTB_CONT_COMPARED = 62;   // header bytes that must agree with the reference
constexpr u32 kZTB_CONT_FIRST = 44;      // the first entry follows the file header

// ---- data of a record's container field ----
// Stores data for the record with that id (queued when the table holds no such record yet).
// reference gives name and kind and receives the stored reference.
bool _ZTB_CONT_DATA_STORE(ZTBTABLE* table, u32 fieldId, u32 recordId, ZTBCONTREF* reference, const void* data,
                          u32 size);
// Reads the data into a new block (size 0: all of it) the caller frees. A failed read keeps the
// record's reference as it is on disk, so that a container scan can still find the data.
bool _ZTB_CONT_DATA_GET(ZTBTABLE* table, u32 fieldId, u32 recordId, void** data, u32 size);
void _ZTB_CONT_RECORD_INSERT(ZTBTABLE* table, const void* record);   // runs the queued stores
bool _ZTB_CONT_RECORD_DELETE(ZTBTABLE* table, const void* record);   // frees its heap entries
bool _ZTB_CONT_INS_QUEUE_EMPTY();
void _ZTB_CONT_INS_QUEUE_RESET();   // drops every queued store (tests, shutdown)

// ---- packing (the container pack job) ----
// Asks for a pack of the field's heap from an offset on: a container pack job is queued, or the
// one already queued for the field starts no later than that.
bool _ZTB_CONT_DATA_PACK(ZTBTABLE* table, u32 fieldId, u64 from);
void _ZTB_CONT_WAIT(ZTBTABLE* table, u32 fieldId);   // lets a running pack finish its move
// Entry headers as the pack reads and writes them (in the table's byte order on disk).
bool _ZTB_CONT_READ_HEADER(const ZTBTABLE* table, const ZTBFIELD* field, FTREF* heap, u64 at, ZTBCONTREF* header);
bool _ZTB_CONT_WRITE_HEADER(const ZTBTABLE* table, const ZTBFIELD* field, FTREF* heap, u64 at,
                            const ZTBCONTREF* header);
void _ZTB_CONT_SET_FREE(ZTBCONTREF* header, u64 offset, u32 allocated);   // a "#FREE#" entry header
bool _ZTB_CONT_IS_FREE(const ZTBCONTREF* header);
const ZTBFIELD* _ZTB_CONT_FIELD(const ZTBTABLE* table, u32 fieldId);       // none unless a container

// ---- heap files and entries ----
// *reference points into the record copy at any alignment: copy it out before reading fields.
bool _ZTB_CONT_GET_STUFF(ZTBTABLE* table, u32 fieldId, u32 recordId, u32* number, u8** recordCopy,
                         ZTBCONTREF** reference, ZTBFIELD** field);
bool _ZTB_CONT_GET_FH(ZTBTABLE* table, u32 fieldId, FTREF** file);
void _ZTB_CONT_DEL_FH(FTREF* file);
u32 _ZTB_CONT_NUM_FH();
void _ZTB_CONT_HEAP_NAME(const ZTBFIELD* field, StringPtr name);   // field name + "-1.cda"
void _ZTB_CONT_HEAP_FOLDER(const ZTBTABLE* table, QVFSSPEC* folder);
// Puts every heap file of the table that exists onto stable storage (when its base is durable).
void _ZTB_CONT_SYNC_HEAPS(ZTBTABLE* table);
bool _ZTB_CONT_DISK_WRITE_DAT(ZTBTABLE* table, const ZTBFIELD* field, ZTBCONTREF* reference, const void* data,
                              u32 size, u64* offset, u8 append);
bool _ZTB_CONT_DISK_READ_DAT(ZTBTABLE* table, const ZTBFIELD* field, ZTBCONTREF* reference, void* buffer, u32 size);

// After an unclean end: an entry left cut short at the end of a heap (an append that never
// completed; no record points at it yet) is cut off, so that the entries chain to the end again.
void _ZTB_CONT_REPAIR_TAILS(ZTBTABLE* table);

// ---- container scan ----
// At every mount: a scan that was killed is undone (its new heap "<name>+" was not complete) or
// finished (the old heap already stood aside as "<name>-"), so every container reads its data.
void _ZTB_CONT_FIX_RECOVER(ZTBTABLE* table);
// Rebuilds every heap of the table from its records: entries found at their recorded offset, or
// by searching the old heap for them, are copied into a new heap written under a temporary name,
// which then takes the old one's place. False (nothing done) while any heap file is open.
bool ZTB_CONT_FIX(ZTBTABLE* table);
u32 _ZTB_CONT_FIX(ZTBTABLE* table, u32 fieldId, FTREF* heap);   // answers the missing count
bool _ZTB_CONT_FIX_COPY(void* progress, ZTBTABLE* table, FTREF* oldHeap, FTREF* newHeap, ZTBCONTREF* reference,
                        const u32* recordId);
