// The record cache of a table: a bounded number of recently used records kept in memory, which
// answers reads and can delay the writing of changed records (write-back). Its slots are found
// through a memory-only index keyed by record number; free slots sort last under 0xFFFFFFFF.
#pragma once

#include "framework/qv_types.h"

struct ZTBTABLE;

constexpr u32 kZTB_CACHE_FREE = 0xFFFFFFFF;   // the record number of a free slot

// ---- making and ending ----
// Throws the current cache away (writing its dirty records) and makes one of bytes / record size
// + 1 slots; 0 bytes: no cache (true). Short of memory: the slots made so far, and false.
bool _ZTB_DISK_CACHE_CREATE(struct ZTBTABLE* table, u32 bytes);
void _ZTB_DISK_CACHE_DISPOSE(struct ZTBTABLE* table);   // writes the dirty records first
// Writes every dirty record in ascending record-number order. A record that cannot be written
// keeps its dirty mark and the write-back stays pending (retried after the delay); false then.
bool _ZTB_DISK_CACHE_SAVE(struct ZTBTABLE* table);

// ---- records ----
u8* _ZTB_DISK_CACHE_GET_RECORD(struct ZTBTABLE* table, u32 number);   // owned by the cache, or none
// Keeps a copy of the record. A changed record is written through at once (the answer is that
// write's; a failed one leaves nothing cached) or, with a write-back delay, marked dirty.
u8 _ZTB_DISK_CACHE_ADD_RECORD(struct ZTBTABLE* table, const void* record, u32 number, u8 changed);
void _ZTB_DISK_CACHE_DEL_RECORD(struct ZTBTABLE* table, u32 number);   // drops it unwritten
// Drops every cached record at or beyond count (the record file was cut).
void _ZTB_DISK_CACHE_DROP_FROM(struct ZTBTABLE* table, u32 count);
bool _ZTB_DISK_CACHE_HAS_DIRTY(const struct ZTBTABLE* table);

// ---- the cache index ----
// The slot of a record number (its buffer in *record), or -1.
i32 _ZTB_DISK_CACHE_FIND(struct ZTBTABLE* table, u32 number, u32* slot, u8** record);
bool _ZTB_DISK_CACHE_ADD_RECNUM(struct ZTBTABLE* table, u32 slot, u32 key);
bool _ZTB_DISK_CACHE_MOD_RECNUM(struct ZTBTABLE* table, u32 slot, u32 oldKey, u32 newKey);
