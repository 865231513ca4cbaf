// File-system objects named by QVFSSPEC: validity and kind of a file spec, comparison, child
// folders, colon path names, existence, numbered properties (sizes, dates, counts, codes, in-use,
// name, extension) and deletion with bounded retries.
//
// On this host a file spec's (volume, folder id) maps to a directory through the folder-id
// table and the volume table of the file layer (ft_file), which also keeps type and creator and
// converts names between Windows Latin 1 and the host's UTF-8; the three fields and the colon path
// form stay as stored object URLs and settings expect them.
#pragma once

#include <string>

#include "framework/qv_types.h"

// Validity bits of _QV_FS_OBJ_SPEC_VALIDATE.
enum : u32 {
  kQV_FS_OBJ_VALID_NAME = 1,         // a name is set
  kQV_FS_OBJ_VALID_DIR = 2,          // a folder is set together with a volume
  kQV_FS_OBJ_VALID_VREF = 4,         // a volume is set
  kQV_FS_OBJ_VALID_LONGNAME = 8,     // a long name is set
  kQV_FS_OBJ_VALID_FILE = 32,        // volume, folder and name
  kQV_FS_OBJ_VALID_FOLDER = 64,      // volume and folder
  kQV_FS_OBJ_VALID_VOLUME = 128,     // the volume
};

// Kinds of QV_FS_OBJ_KIND.
enum : u32 {
  kQV_FS_OBJ_KIND_INVALID = 0,
  kQV_FS_OBJ_KIND_FILE = 1,
  kQV_FS_OBJ_KIND_FOLDER = 2,
  kQV_FS_OBJ_KIND_VOLUME = 3,
};

// Flags of QV_FS_OBJ_EQUAL.
enum : u32 {
  kQV_FS_OBJ_EQUAL_NAME = 16,    // the names, case ignored
  kQV_FS_OBJ_EQUAL_DIR = 32,     // volume and folder
  kQV_FS_OBJ_EQUAL_VOLUME = 64,  // the volume
};

// Flag of QV_FS_OBJ_GET_CHILD: create a missing sub-folder.
constexpr u8 kQV_FS_OBJ_CHILD_CREATE = 4;
// Flag of QV_FS_OBJ_DELETE: retry a failed delete later (a bounded number of times).
constexpr u8 kQV_FS_OBJ_DELETE_RETRY = 8;

// Property ids of QV_FS_OBJ_GET_PROPERTY / QV_FS_OBJ_SET_PROPERTY.
enum : u32 {
  kQV_FS_OBJ_PROP_DATA_SIZE = 1,      // u64
  kQV_FS_OBJ_PROP_RSRC_SIZE = 2,      // u64
  kQV_FS_OBJ_PROP_TOTAL_SIZE = 3,     // u64: a file's streams; a folder's direct visible files
  kQV_FS_OBJ_PROP_ITEM_COUNT = 6,     // u32: items in a folder
  kQV_FS_OBJ_PROP_IN_USE = 7,         // u8: the file is still being written
  kQV_FS_OBJ_PROP_CREATOR = 8,        // u32
  kQV_FS_OBJ_PROP_TYPE = 9,           // u32
  kQV_FS_OBJ_PROP_LOCKED = 10,        // set only: value not 0 locks
  kQV_FS_OBJ_PROP_CREATED = 11,       // QVT, local time
  kQV_FS_OBJ_PROP_MODIFIED = 12,      // QVT, local time
  kQV_FS_OBJ_PROP_ACCESSED = 13,      // QVT, local time
  kQV_FS_OBJ_PROP_NAME = 15,          // length-prefixed string
  kQV_FS_OBJ_PROP_EXTENSION = 20,     // length-prefixed string; true for 2 to 4 characters
};

// Item information handed out per item (16 bytes).
typedef struct QV_FS_OBJ_ITEMINFO {
  u32 type;       // file type, 0xFFFFFFFF for folders
  u32 creator;    // creator code
  u16 flags;      // kQV_FS_OBJ_ITEM_ bits
  u8 rest[6];     // the rest of the finder information
} QV_FS_OBJ_ITEMINFO;
static_assert(sizeof(QV_FS_OBJ_ITEMINFO) == 16);

enum : u16 {
  kQV_FS_OBJ_ITEM_FOLDER = 2,
  kQV_FS_OBJ_ITEM_LOCKED = 8,
  kQV_FS_OBJ_ITEM_OPEN = 16,
  kQV_FS_OBJ_ITEM_INVISIBLE = 32,
  kQV_FS_OBJ_ITEM_ALIAS = 64,
};

// ---- File specs ----
void QV_FS_OBJ_FSPEC_INIT(QVFSSPEC* spec);  // clears every field; NULL ignored
// Kind 1: the folder spec with the given name; kind 2: the folder spec with an empty name.
bool QV_FS_OBJ_FSPEC_MAKE(u32 kind, const QVFSSPEC* folder, ConstStringPtr name, QVFSSPEC* out);
// Volume, folder and name agree (name case ignored).
bool QV_FS_OBJ_FSPEC_EQUAL(const QVFSSPEC* a, const QVFSSPEC* b);
// Every part asked by the kQV_FS_OBJ_EQUAL_ flags agrees.
bool QV_FS_OBJ_EQUAL(const QVFSSPEC* a, const QVFSSPEC* b, u32 flags);
u32 _QV_FS_OBJ_SPEC_VALIDATE(const QVFSSPEC* spec);
// From the fields alone: file, else folder, else volume, else invalid.
u32 QV_FS_OBJ_KIND(const QVFSSPEC* spec);
// The sub-folder `name` of a folder spec as (volume, its folder id, empty name); with
// kQV_FS_OBJ_CHILD_CREATE a missing one is made. False when there is none.
bool QV_FS_OBJ_GET_CHILD(const QVFSSPEC* folder, QVFSSPEC* out, ConstStringPtr name, u8 flags);

// ---- Colon path names ----
// "Volume:Folder:...:Name" (a folder's ends with ':'); out also holds a 0 after the text, so it
// needs 257 bytes. False when the folder cannot be reached.
bool QV_FS_OBJ_FSPEC_TO_PATHNAME(const QVFSSPEC* spec, StringPtr out);
// True when every component of the colon path was found.
bool QV_FS_OBJ_FSPEC_FROM_PATHNAME(QVFSSPEC* out, ConstStringPtr path);

// ---- Length-prefixed text ----
// The characters of a length-prefixed string (NULL gives ""), and a text as one (cut at 255).
std::string _QV_FS_OBJ_TEXT(ConstStringPtr p);
void _QV_FS_OBJ_PSTR(StringPtr out, const std::string& text);

// ---- The host file system ----
// A mounted volume of that name (case ignored) gives its reference; a share this program mounted
// answers true as well (the reference may then stay 0).
bool _QV_FS_OBJ_MAC_FINDVOLUME(ConstStringPtr name, i16* volume);
// The host path of the item; false when its folder cannot be reached or its name cannot stand
// for an item inside that folder (logged). The item itself need not exist.
bool _QV_FS_OBJ_MAC_FSPEC2FSREF(const QVFSSPEC* spec, std::string* path);

// ---- Existence, properties and deletion ----
// File kind: a file of that name exists; folder kind: that folder exists.
bool QV_FS_OBJ_EXISTS(const QVFSSPEC* spec);
// Writes the property to out (type per id above); false when it cannot be had.
bool QV_FS_OBJ_GET_PROPERTY(const QVFSSPEC* spec, u32 id, void* out);
// 1 does nothing (true); 8 creator, 9 type from *value (or v when value is NULL); 10 locks or
// unlocks. False on a file-system error and for other ids.
bool QV_FS_OBJ_SET_PROPERTY(const QVFSSPEC* spec, u32 id, u32* value, u32 v);
// True when deleted or nothing was there. With kQV_FS_OBJ_DELETE_RETRY a failed delete is tried
// again later, backing off, a bounded number of times, and the answer is true.
bool QV_FS_OBJ_DELETE(const QVFSSPEC* spec, u8 flags);

// Retry schedule of failed deletes: first wait, and the number of retries before giving up.
constexpr u32 kQV_FS_OBJ_DELETE_FIRST_WAIT_S = 30;
constexpr u32 kQV_FS_OBJ_DELETE_MAX_RETRIES = 6;
// Deletes waiting for a retry (for tests and the shutdown report).
u32 _QV_FS_OBJ_DELETE_PENDING();
