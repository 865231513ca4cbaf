// The database engine's shared records: the file header every table file begins with, the table
// description and its field descriptors, the field types, the record header, the table
// preferences block; and the engine's log call, which gives every line its "[KIND] " where-text
// and the tag "ZTB5".
#pragma once

#include <cstddef>

#include "framework/qv_types.h"

// ---- the file header: 44 bytes at offset 0 of description, preference, record and index main
// files; always little-endian, never converted ----
constexpr u16 kZTB_FILE_VERSION = 5;
constexpr u32 kZTB_FILE_HEADER_SIZE = 44;
constexpr u32 kZTB_IDX_MAIN_MARK = 0x80000000;  // word at offset 4 of a usable index main file

typedef struct ZTBFILEHEADER {
  u16 version;        // 5 when written; readers ignore it
  u16 flag;           // description 1, preferences 0, record file 1 little-endian / 0 big-endian
  u32 word;           // 0; index main files set bit 31
  u8 reserved[36];    // zero
} ZTBFILEHEADER;
static_assert(sizeof(ZTBFILEHEADER) == 44);

// Encode and decode explicitly little-endian, so the bytes are right on any host.
void ZTB_HEADER_ENCODE(u8 out[44], u16 flag, u32 word);
void ZTB_HEADER_DECODE(const u8 in[44], ZTBFILEHEADER* header);

// ---- field types ----
typedef enum ZTB_FIELD_TYPE : u16 {
  kZTB_FT_RECREF = 1,      // id of a record of a related table, u32
  kZTB_FT_U32 = 2,
  kZTB_FT_HEX = 3,         // u32 shown in hexadecimal
  kZTB_FT_U16 = 4,
  kZTB_FT_I32 = 5,
  kZTB_FT_I16 = 6,
  kZTB_FT_FLOAT = 7,       // 32-bit float
  kZTB_FT_STR15 = 8,       // length-prefixed strings of at most 15, 31, 63, 255 characters
  kZTB_FT_STR31 = 9,
  kZTB_FT_STR63 = 10,
  kZTB_FT_STR255 = 11,
  kZTB_FT_PASSWORD = 12,   // a string of at most 15 characters shown masked
  kZTB_FT_ADDRESS = 13,    // CLS_ADR, 456 bytes
  kZTB_FT_FSSPEC = 14,     // QVFSSPEC, 522 bytes
  kZTB_FT_BLOB = 15,       // raw bytes, size from the maker
  kZTB_FT_BOOL = 16,       // one byte
  kZTB_FT_DAY = 17,        // day number, u32
  kZTB_FT_TIMECODE = 18,   // SMPTERec
  kZTB_FT_QVT = 19,        // date-time
  kZTB_FT_QVD = 20,        // duration
  kZTB_FT_ACCESS = 21,     // access-rights bits, u32
  kZTB_FT_RECHEADER = 22,  // ZTBRECHEADER
  kZTB_FT_CONTAINER = 23,  // ZTBCONTREF, 96 bytes
  kZTB_FT_SCHEDULE = 24,   // QVS, 1364 bytes
  kZTB_FT_SYNCHRO = 25,    // three u32
  kZTB_FT_DOUBLE = 26,     // 64-bit float
} ZTB_FIELD_TYPE;
constexpr u16 kZTB_FT_LAST = 26;

// ---- field descriptor: 72 bytes, big-endian in the description file ----
typedef struct ZTBFIELD {
  u16 type;            //  0: ZTB_FIELD_TYPE
  u16 reserved;        //  2: 0, never converted
  u32 offset;          //  4: of the field's bytes in the record
  u32 size;            //  8: of the field's bytes; one filled byte follows them
  u32 flags;           // 12: kZTB_FF_ below
  u32 id;              // 16: four-character code, unique in the table
  u32 relTable;        // 20: related table id (working layout only; 0 in files)
  u32 relStoredField;  // 24: field of the related table the stored value names ('NULL')
  u32 relField;        // 28: related field whose value the working layout shows
  u32 relBase;         // 32: related base id
  Str31 name;          // 36: never converted
  u32 compareSlot;     // 68: registered compare procedure (ZTB_COMP_PROC_REGISTER); 0 in every file
} ZTBFIELD;
static_assert(sizeof(ZTBFIELD) == 72);
static_assert(offsetof(ZTBFIELD, name) == 36 && offsetof(ZTBFIELD, compareSlot) == 68);

// Field flags.
enum : u32 {
  kZTB_FF_HIDDEN = 0x1,
  kZTB_FF_INDEXED = 0x4,
  kZTB_FF_UNIQUE = 0x8,
  kZTB_FF_TEXT_HOOK = 0x20,
  kZTB_FF_DEFAULT_SORT = 0x40,
  kZTB_FF_FIXED = 0x200,
  kZTB_FF_LENGTH_SORT = 0x800,      // text sorts shorter first
  kZTB_FF_CASE = 0x1000,            // case-sensitive text
  kZTB_FF_RELKEY = 0x800000,        // the related record's id sits in the 4 bytes before the value
  kZTB_FF_CONTAINER = 0x20000000,
  kZTB_FF_EXPORT = 0x40000000,
  kZTB_FF_MEMORY_INDEX = 0x80000000,
  kZTB_FF_RECORD_HEADER = 0x20D,    // hidden, indexed, unique, fixed
};

// ---- table description: 84 bytes stored (description file, cursors, remote peers), followed in
// memory by the pointer to its own field array ----
constexpr u32 kZTB_DESC_SIZE = 84;
typedef struct ZTBDESC {
  u32 tableId;      //  0: four-character code
  u32 flags;        //  4: kZTB_TF_ below
  u32 recordSize;   //  8: bytes of one record
  u16 fieldCount;   // 12: the record-header field included
  u16 reserved;     // 14: 0, never converted
  u32 fieldSlot;    // 16: meaningless in files; 0 here (the array is `fields`)
  Str63 name;       // 20: never converted
  ZTBFIELD* fields; // in memory only: fieldCount descriptors, owned by the holder of the description
} ZTBDESC;
static_assert(offsetof(ZTBDESC, name) == 20 && offsetof(ZTBDESC, fields) >= kZTB_DESC_SIZE);

// Table flags.
enum : u32 {
  kZTB_TF_PREF8 = 0x8,
  kZTB_TF_PREF80 = 0x80,
  kZTB_TF_PREF100 = 0x100,
  kZTB_TF_SCRAMBLED = 0x200,
  kZTB_TF_QUERY_ONLY = 0x40000000,
  kZTB_TF_RELATIONS = 0x80000000,
};

// ---- record header: the first 24 bytes of every record; its filled byte is byte 24 ----
typedef struct ZTBRECHEADER {
  u32 id;       // unique in the table; kZTB_NO_ID for none
  u32 flags;    // kZTB_RF_ below
  QVT changed;  // set when modified or deleted
  QVT created;  // set when inserted
} ZTBRECHEADER;
static_assert(sizeof(ZTBRECHEADER) == 24);
constexpr u32 kZTB_NO_ID = 0xFFFFFFFF;
constexpr u32 kZTB_RECHEADER_FILLED = 24;  // offset of the header's filled byte

enum : u32 {
  kZTB_RF_DELETED = 0x80000000,
  kZTB_RF_SCRAMBLED = 0x40000000,   // only in the file
  kZTB_RF_KEPT = 0x00001C00,        // bits the Parts that set them keep
  kZTB_RF_STORED = 0xC0001C00,      // every other bit lives only in memory
};

// ---- table preferences block: 1308 bytes in the ".prf" file, host order, never converted ----
constexpr u32 kZTB_PREFS_SIZE = 1308;
typedef struct __attribute__((packed)) ZTBPREFS {
  u32 indexSaveDelay;     //    0: seconds (10)
  u32 indexUnloadDelay;   //    4: seconds, 0 stands for 10 (120)
  u32 sizeLimit;          //    8: kept and shown only (8388608)
  u32 cacheSize;          //   12: record cache bytes, 0 none (0)
  u32 indexBlockSize;     //   16: bytes (16384)
  u32 flag8;              //   20: non-zero sets table flag 0x8 (1)
  u8 reserved1[468];      //   24
  u8 flag80;              //  492: table flag 0x80
  u8 flag100;             //  493: table flag 0x100
  u8 scrambled;           //  494: table flag 0x200
  u8 reserved2;           //  495
  u8 dataFolder[724];     //  496: QVFSSPECEX of the container heap folder
  u8 useDataFolder;       // 1220
  u8 keepDeletedSlots;    // 1221: deleted slots stay out of the free-slot list until a pack
  u8 reserved3[66];       // 1222
  u32 fileCloseDelay;     // 1288: seconds an opened file stays open (5; 0 closes after each call)
  u8 reserved4[12];       // 1292
  u32 writeBackDelay;     // 1304: seconds (0: write through)
} ZTBPREFS;
static_assert(sizeof(ZTBPREFS) == kZTB_PREFS_SIZE);
static_assert(offsetof(ZTBPREFS, flag80) == 492 && offsetof(ZTBPREFS, dataFolder) == 496);
static_assert(offsetof(ZTBPREFS, useDataFolder) == 1220 && offsetof(ZTBPREFS, fileCloseDelay) == 1288);
static_assert(offsetof(ZTBPREFS, writeBackDelay) == 1304);

void ZTB_PREFS_DEFAULTS(ZTBPREFS* prefs);  // the block a new table gets

// ---- log ----
// Log kinds: they choose the where-text's tag and what the object is.
enum : u16 {
  kZTB_LOG_JOB = 1,     // object: ZTBJOB
  kZTB_LOG_CURS = 2,
  kZTB_LOG_INDEX = 3,   // object: ZTBINDEX
  kZTB_LOG_DISK = 4,    // object: ZTBTABLE
  kZTB_LOG_TABLE = 5,   // object: ZTBTABLE
  kZTB_LOG_GENERAL = 6,
};
// One line through the message log: where = the kind's tag and text; the message text names the
// object, then detail, then the number in hexadecimal when it is not 0. C strings, NULL for none.
void ZTB_LOG_MESSAGE(const char* text, const char* detail, u32 number, i32 code, u16 kind, const void* object);
// The where-text and message text ZTB_LOG_MESSAGE would log (for the status report and tests).
void _ZTB_LOG_TEXTS(const char* text, const char* detail, u32 number, u16 kind, const void* object,
                    StringPtr where, StringPtr message);
