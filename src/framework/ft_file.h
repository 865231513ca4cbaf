// Files, folders and volumes: existence, finder information and dates, copy, delete and rename,
// folder ids and names, the n-th item of a folder, recursive walks, the mounted volumes with their
// space and capabilities, colon path names ("Data:Docs:Report"), and the extended file spec
// that finds its volume again by name. Names are Windows Latin 1 here and UTF-8 on disk; this
// module is where they are converted. Main thread; every call returns at once.
#pragma once

#include <string>

#include "framework/qv_async.h"
#include "framework/qv_types.h"

// Finder information (16 bytes, host order in memory).
typedef struct FTFINFO {
  u32 type;          // four-character file type; 0xFFFFFFFF for folders, 'disk' for volumes
  u32 creator;       // four-character creator
  u16 flags;         // finder flags; kFT_FLAG_ALIAS marks an alias (a symbolic link here)
  QVPOINT location;  // position in the folder's window
  u16 folder;        // window the item sits in
} FTFINFO;
static_assert(sizeof(FTFINFO) == 16);

enum : u16 { kFT_FLAG_ALIAS = 0x8000 };
constexpr u32 kFT_TYPE_FOLDER = 0xFFFFFFFFu;

// A file spec that can be found again after its volume was unmounted or renumbered.
typedef struct QVFSSPECEX {
  QVFSSPEC spec;        // the item as last known
  Str32 volumeName;     // its volume's name
  Str32 serverName;     // file server (network volumes)
  Str32 zone;           // the server's zone
  Str32 userName;
  Str32 password;
  Str32 mountVolume;    // the name under which the share mounts
  u32 flags;            // kFT_SPECEX_NETWORK, kFT_SPECEX_GUEST, kFT_SPECEX_FOLDER
} __attribute__((packed)) QVFSSPECEX;
static_assert(sizeof(QVFSSPECEX) == 724);

enum : u32 {
  kFT_SPECEX_NETWORK = 1,  // on a network volume
  kFT_SPECEX_GUEST = 2,    // log on as guest
  kFT_SPECEX_FOLDER = 4,   // designates a folder
};

// One mounted volume as FT_GET_VOLUMES lists it.
typedef struct FTVOLUME {
  i16 volume;        // volume reference
  u32 flags;         // kFT_VOL_LOCKED (and kFT_VOL_EJECTABLE with it)
  Str32 name;        // volume name
  Str32 nameColon;   // the name followed by ":"
} FTVOLUME;

enum : u32 { kFT_VOL_LOCKED = 1, kFT_VOL_EJECTABLE = 8 };

// Tree-walk callback: answer 0 to stop the whole walk.
typedef u8 (*FTWALKPROC)(QVFSSPEC* folder, QVFSSPEC* item, FTFINFO* info, u8 isFolder, u8 isAlias, void* refcon);
// Completion of FT_COPY_ASYNC: 0 when the whole copy went through, else a negative code.
typedef void (*FTCOPYPROC)(i32 status, void* refcon);

// ---- file specs and finder information ----
void FT_INIT_SPEC(QVFSSPEC* spec);
void FT_FSSpec_COPY(const QVFSSPEC* src, QVFSSPEC* dst);
void FT_FSSpec_COPY_DIR(const QVFSSPEC* src, QVFSSPEC* dst);  // volume, folder id and long name
bool FT_DIR_EQUAL(const QVFSSPEC* a, const QVFSSPEC* b);      // same volume and folder id
// True for an existing file (its sizes, dates and finder information stored in the given outputs,
// each optional). A folder turns the file spec into the folder itself and answers false; an
// alias of a folder is resolved in place and answers false.
bool FT_GET_FINFO(QVFSSPEC* spec, QVT* modified, QVT* created, FTFINFO* info, u64* dataSize, u64* resourceSize);
bool FT_GET_FINFO_OLD(QVFSSPEC* spec, QVT* modified, QVT* created, FTFINFO* info, u32* dataSize,
                      u32* resourceSize);
bool FT_FILE_EXISTS(QVFSSPEC* spec);
// Sets the given dates and finder information (each optional) of a file; false for folders and
// missing files.
bool FT_SET_FINFO(QVFSSPEC* spec, const QVT* modified, const QVT* created, const FTFINFO* info);
// Stores a new type and/or creator (NULL: keep the stored one) for a file, leaving the rest of its
// finder information as stored; false for folders and missing files.
bool FT_SET_TYPE_CREATOR(QVFSSPEC* spec, const u32* type, const u32* creator);
// Resolves an alias chain in place; answers the system's error code.
i16 FT_RESOLVE_ALIAS(QVFSSPEC* spec);
// Renames oldName inside the file spec's folder (an empty name: inside that folder's parent).
i16 FT_RENAME(QVFSSPEC* folder, ConstStringPtr oldName, ConstStringPtr newName);
// Moves the item to another folder of the same volume, keeping its name; the error code.
i16 FT_MOVE(QVFSSPEC* item, const QVFSSPEC* toFolder);
// A named file (a missing one is success) or, with an empty name, the folder itself. 0 on failure.
u8 FT_DELETE(QVFSSPEC* spec);
// Puts the entries of the spec's folder (its name part is ignored) onto stable storage, so that
// files made, renamed or deleted in it stay so after a power cut. 0 on failure.
u8 FT_SYNC_FOLDER(const QVFSSPEC* spec);
// Copies the data and/or resource stream, type, creator and dates. True only when every asked part
// went through.
bool FT_COPY(QVFSSPEC* src, QVFSSPEC* dst, u8 data, u8 resource);
// FT_COPY, then the callback (when given) after two seconds with the copy's status. Answers
// FT_COPY's answer.
bool FT_COPY_ASYNC(QVFSSPEC* src, QVFSSPEC* dst, u8 data, u8 resource, FTCOPYPROC callback, void* refcon);
// File pickers: store a file (the name proposed), select a file of the given types (none: any),
// select a folder (under prompt 4 of string list 2052). They run the window layer's picker while
// the behaviour settings ask for the framework's own (fileFlags bit value 2) and a user interface
// exists, else answer 0 (cancelled); 1 when confirmed, the spec then naming the choice. Test
// builds answer the next scripted answer first, when one is queued.
constexpr u32 kFT_FRAMEWORK_PICKER = 2;     // QVBEHAVIOR.fileFlags
constexpr u32 kFT_ANY_TYPE = 0x20202020u;   // four spaces
constexpr i16 kFT_PICKER_STRINGS = 2052;
constexpr i16 kFT_PICKER_FOLDER_PROMPT = 4;
u8 FT_SFSAVE(QVFSSPEC* spec, ConstStringPtr name);
u8 FT_SFOPEN(QVFSSPEC* spec, ConstStringPtr prompt, const u32* types, i16 count);
u8 FT_GET_DIRECTORY(QVFSSPEC* spec);
#ifdef TAVIK_TEST_SEAMS
// Tests: queues the next answer of any picker (NULL: cancelled); with an empty queue the pickers
// run as in the program.
void FT_PICKER_TEST_QUEUE(const QVFSSPEC* spec);
void FT_PICKER_TEST_RESET();
#endif

// ---- folders ----
bool FT_DIR_EXISTS(const QVFSSPEC* spec);
u32 FT_COUNT_FILES_IN_DIR(const QVFSSPEC* spec);
i16 FT_DIRNAME_FROM_DIRID(const QVFSSPEC* spec, StringPtr name);
void FT_GET_ROOT_FROM_DIRID(const QVFSSPEC* src, QVFSSPEC* dst);
// out = (volume, parent folder); false with (volume, 1) at a root, with (0, 0) on error.
bool FT_GET_PARENT_ID(const QVFSSPEC* spec, QVFSSPEC* out);
// out = (volume, id of the sub-folder name), made when missing and create is 1.
bool FT_GET_DIR_ID(const QVFSSPEC* folder, ConstStringPtr name, QVFSSPEC* out, u8 create);
// Item n (from 1) of the folder, in name order; the error code.
i16 FT_GETNTH_FILE(const QVFSSPEC* folder, u16 n, QVFSSPEC* out, FTFINFO* info, u8 resolveAliases);
// Every item as new blocks (either output may be NULL, not both); their number. With a NULL
// folder: the mounted volumes, then the desktop's items.
u32 FT_GET_FILES(const QVFSSPEC* folder, QVFSSPEC** specs, FTFINFO** infos, u8 resolveAliases);
// Depth-first walk; false when a callback stopped it. Not re-entrant.
bool FT_TREE_WALK(const QVFSSPEC* folder, u8 resolveAliases, FTWALKPROC callback, void* refcon);

// ---- volumes ----
u32 FT_GET_VOLUMES(FTVOLUME** list);               // a new dynamic array; the count
bool FT_FIND_VOL(ConstStringPtr name, i16* volume);  // name compared case-blind; a trailing ':' is ignored
i16 FT_VOLNAME_FROM_VREF(const QVFSSPEC* spec, StringPtr name);
i16 FT_VREF_FROM_VOLNAME(ConstStringPtr name, QVFSSPEC* spec);
bool FT_GETV_SPACE_INFO(const i16* volume, u64* free, u64* total, u64* used, u32* files, u32* folders);
u64 FT_GETV_FREESPACE(const i16* volume);
// Tests: every volume answers this free space (~0 gives the host's figures back).
void FT_GETV_FREESPACE_TEST_SET(u64 bytes);
bool FT_GETV_INFO(const i16* volume, u8* copies, u8* network, u8* searches);
// Mounts a file-server volume unless one of this name is mounted. The password goes only into the
// mount record and is never logged.
bool FT_AFP_MOUNT_VOLUME(ConstStringPtr user, ConstStringPtr password, ConstStringPtr volume, ConstStringPtr server,
                         ConstStringPtr zone, u8 guest);
// The 168-byte mount record FT_AFP_MOUNT_VOLUME hands to the system (big-endian fields).
enum : u32 { kFT_AFP_RECORD_SIZE = 168 };
bool FT_AFP_BUILD_RECORD(u8* record, ConstStringPtr user, ConstStringPtr password, ConstStringPtr volume,
                         ConstStringPtr server, ConstStringPtr zone, u8 guest);

// ---- colon path names and extended file specs ----
// "Volume:Folder:Name" ("Volume:Folder:" for a folder); an error when it would pass 255 characters.
i16 FT_FSSpec2PATHNAME(const QVFSSPEC* spec, StringPtr path);
// A file spec from a colon path; a relative path (":Folder:Name") uses the given volume.
bool FT_PATHNAME2FSSpec(ConstStringPtr path, QVFSSPEC* out, i16 volume);
void FT_FSPEC_MAKE(QVFSSPECEX* out, const QVFSSPEC* spec);
bool FT_FSPEC_RESOLVE(QVFSSPECEX* spec);

// ---- host paths (for the modules that talk to the host directly) ----
// A name in Windows Latin 1 as its UTF-8 file name ('/' stands for ':' on disk); false for an
// empty name, ".", "..", or a NUL.
bool FT_NAME_TO_HOST(ConstStringPtr name, std::string* out);
// A UTF-8 file name in Windows Latin 1 (characters outside it become '?'), cut to max characters.
void FT_NAME_FROM_HOST(const std::string& name, StringPtr out, u8 max = 255);
// The host path of a file spec: the folder's path, plus the name when there is one.
bool FT_SPEC_TO_HOST_PATH(const QVFSSPEC* spec, std::string* path);
// The file spec of a host path: (volume, folder id of the parent, name), or with isFolder the
// folder itself (volume, its id, empty name).
bool FT_SPEC_FROM_HOST_PATH(const std::string& path, QVFSSPEC* out, u8 isFolder);
// Date-times from and to host seconds since 1970 (local time).
void FT_QVT_FROM_HOST(i64 seconds, QVT* t);
i64 FT_QVT_TO_HOST(const QVT* t);
// Makes sure the home volume and the mount root are known to the volume table (from `ap` and the
// program's data folder); every volume call does this first.
void _FT_VOLUMES_SETUP();
