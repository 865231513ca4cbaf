// Table files: a table is a folder holding its description (".des", big-endian), preferences
// (".prf", host order), record file (".dat": a header, then one fixed-size slot per record number,
// little-endian or big-endian for the file's whole life) and free-slot list (".del": u32 record
// numbers, little-endian, used as a stack). This layer reads and writes them, converting byte
// order and scrambling records where the table asks for it; every length, count and offset read
// from a file is checked against the file before use. It relies on the table record of the base
// layer and on the file layer; files stay open for the table's close delay.
#pragma once

#include "db/ztb_base.h"

// Which file of a table _ZTB_DISK_OPEN_FILE opens (an index has only its data file, 1).
enum : u16 {
  kZTB_DISK_RECORDS = 0,
  kZTB_DISK_FREE = 1,
  kZTB_DISK_IDX_DATA = 1,
};

// ---- opening ----
// Makes sure the file is open (creating it when writable); a new record file gets the header
// {5, 1}. With readHeader the record file's header sets the table's big-endian flag.
u8 _ZTB_DISK_OPEN_FILE(ZTBTABLE* table, struct ZTBINDEX* index, u16 which, u8 readHeader);
void _ZTB_DISK_CLOSE_FILES(ZTBTABLE* table);  // record and free-slot files, now
// The file's name in the table folder: the table's name, the extension, made a valid file name.
void _ZTB_DISK_FILE_NAME(const ZTBTABLE* table, const char* extension, StringPtr name);

// ---- description and preferences ----
// Loading checks the tags, the counts and every field's place against the record size; on
// failure the table's stored description is left empty.
u8 _ZTB_DISK_LOAD_DESC(ZTBTABLE* table);
u8 _ZTB_DISK_SAVE_DESC(ZTBTABLE* table);
u8 _ZTB_DISK_LOAD_PREF(ZTBTABLE* table);
u8 _ZTB_DISK_SAVE_PREF(ZTBTABLE* table);

// ---- records ----
u32 _ZTB_DISK_RECORD_COUNT(ZTBTABLE* table);  // also the table's record count from now on
u32 _ZTB_DISK_RECORD_COUNT_FROM_FILE(QVFSSPEC* spec, u32 recordSize);
// Cuts the record file to count slots; free-slot entries at or beyond count are dropped.
u8 _ZTB_DISK_SET_COUNT(ZTBTABLE* table, u32 count);
// While an insert job runs (appendsHeld), new records at the end of the record file are gathered
// in memory and written in one piece: when 1 MB is held, before any other access to the record
// file, and when the job ends (before its files are flushed). Flushing writes what is held.
// A failed write is logged and marks appendFailed (the job then fails); the slots are dropped.
bool _ZTB_DISK_FLUSH_APPENDS(ZTBTABLE* table);
u8 _ZTB_DISK_SAVE_RECORD_TO_FILE(ZTBTABLE* table, void* record, u32 number);
// New: the last free slot (when it lies below the count and is not in use), else a new slot at
// the end; *number gets it. Otherwise the record goes to *number.
u8 _ZTB_DISK_SAVE_RECORD(ZTBTABLE* table, void* record, u32* number, u8 isNew);
u8* _ZTB_DISK_LOAD_RECORD(ZTBTABLE* table, u32 number);  // a new copy (MEM_DISPOSE_PTR) or none
u8 _ZTB_DISK_LOAD_RECORD_TO_BUF(ZTBTABLE* table, u32 number, void* buffer);  // NULL: the work record
// Slots first to first + count - 1 in one read, unscrambled and in host order, straight from the
// file (the record cache is not asked); answers the number of whole slots read.
u32 _ZTB_DISK_LOAD_SLOTS(ZTBTABLE* table, u32 first, u32 count, void* buffer);
u8* _ZTB_DISK_LOAD_RECORD_FROM_FILE(ZTBTABLE* table, QVFSSPEC* spec, u32 recordSize, u32 number);
u8 _ZTB_DISK_LOAD_RECORD_HEAD(ZTBTABLE* table, u32 number, ZTBRECHEADER* header, u8* filled);
u8 _ZTB_DISK_DEL_RECORD(ZTBTABLE* table, void* record, u32 number);
// A slot holds a record: not deleted and its header's filled bit set.
bool _ZTB_DISK_SLOT_IN_USE(const ZTBRECHEADER* header, u8 filled);

// ---- pack moves ----
u8 _ZTB_DISK_GET_LAST_USED(ZTBTABLE* table, u32* number);
u8 _ZTB_DISK_MOVE_RECORD(ZTBTABLE* table, u32 from, u32 to);
u8 _ZTB_DISK_FILL_ONE_GAP(ZTBTABLE* table, u32 gap);

// ---- free slots ----
u32 _ZTB_DISK_DEL_COUNT(ZTBTABLE* table);
u8 _ZTB_DISK_DEL_RESET(ZTBTABLE* table);
u8 _ZTB_DISK_DEL_APPEND(ZTBTABLE* table, u32 number);

// ---- index files ----
// A block's entries at its place in the data file (the file grows to reach it); clean and empty
// blocks are not written. Memory-only indexes never touch files.
u8 _ZTB_DISK_SAVE_IDX_BLOK(struct ZTBINDEX* index, u32 block);
// block -1: every block, then the main file when the block list changed.
u8 _ZTB_DISK_SAVE_IDX(struct ZTBINDEX* index, i32 block);
u8 _ZTB_DISK_SET_MAX_IDX_BLOK_NUM(struct ZTBINDEX* index, u32 number);   // cuts after that block
// The block list from the main file, every length, count and number checked against the files;
// false (and no blocks) when it cannot be used.
u8 _ZTB_DISK_LOAD_IDX(struct ZTBINDEX* index);
u8 _ZTB_DISK_LOAD_IDX_DATA(struct ZTBINDEX* index, u32 block);
void _ZTB_DISK_CLOSE_IDX(struct ZTBINDEX* index);

// ---- routine work ----
// The table's share of the base's routine pass, called from the base's idle hook on every
// statistics step whether or not a monitor window shows the figures (the server has none): each
// index's idle work (dirty blocks written after the save delay, quiet blocks dropped after the
// unload delay, the data file closed), delayed records written once the write-back delay has
// passed, record and free-slot files closed after the close delay. Answers the file status bits.
enum : u32 {
  kZTB_DISK_STATUS_INDEX_OPEN = 1,
  kZTB_DISK_STATUS_INDEX_DIRTY = 2,
  kZTB_DISK_STATUS_FILE_OPEN = 4,
  kZTB_DISK_STATUS_WRITE_BACK = 8,
};
u32 _ZTB_DISK_TABLE_IDLE(ZTBTABLE* table);
