// Media containers: the catalogue of the places media live in (a folder on a disk, or the storage
// of a device) and of the media files or clips in them, kept in the base 'DSDB' "Container DB" so
// that clients can browse and edit it remotely; the container commands clients send (55 and the
// older 56 to 62), the synchronisation of containers with their folders and devices, archiving and
// retrieving entries through the KOLT transfer client, and the container menu.
#pragma once

#include <string>
#include <vector>

#include "framework/qv_types.h"
#include "net/cls_adr.h"

typedef struct DEVMAN_DEVICE DEVMAN_DEVICE;

// ---- the base ----
constexpr u32 kDEVMAN_CONT_BASE = 0x44534442;   // 'DSDB'
constexpr u32 kDEVMAN_CONT_TABLE = 0x44534469;  // 'DSDi' "Containers"
constexpr u32 kDEVMAN_ENTRY_TABLE = 0x44534669; // 'DSFi' "Files"
constexpr u32 kDEVMAN_PROP_SIZE = 596;          // an entry's 'PROP': the media info and 80 zero bytes
constexpr u32 kDEVMAN_MEDIA_INFO_SIZE = 516;
constexpr u32 kDEVMAN_META_SIZE = 364;          // the metadata part of the media info, at 152

// Container kinds.
enum : i16 {
  kDEVMAN_CONT_MEDIA = 0,     // "Media Container": a folder of media files
  kDEVMAN_CONT_GENERAL = 1,   // "General Container": a folder of any files
  kDEVMAN_CONT_EMBEDDED = 2,  // "Embedded Container": the storage of a device
};

// Offsets inside an entry's properties block.
enum : u32 {
  kDEVMAN_PROP_ID = 64,            // u32 entry id
  kDEVMAN_PROP_PARTS = 68,         // u32: 1 audio, 2 video, 4 metadata
  kDEVMAN_PROP_AUDIO = 72,         // 48-byte audio part
  kDEVMAN_PROP_AUDIO_FRAMES = 108, // u32 duration in frames
  kDEVMAN_PROP_AUDIO_TC = 112,     // SMPTERec duration
  kDEVMAN_PROP_VIDEO_FRAMES = 144, // u32 duration in frames
  kDEVMAN_PROP_VIDEO_TC = 148,     // SMPTERec duration
  kDEVMAN_PROP_META = 152,         // 364-byte metadata part
};

// One container as a look-up answers it: one shared record the next look-up overwrites.
typedef struct DEVMAN_CONTAINER {
  u32 id;              // record id in 'DSDi'
  Str63 name;
  QVFSSPEC folder;     // 'FSPC' when filled, else resolved from the URL; zero when neither
  Str31 volume;        // 'VOLU'
  i16 kind;            // kDEVMAN_CONT_
  Str63 deviceName;    // 'DNAM': the device holding an embedded container (empty: id = device id)
  char url[500];       // 'OBJU' as a zero-terminated text; empty when none
  char archiveUrl[500];// 'aBJU' in the same form
} DEVMAN_CONTAINER;

// One entry as a look-up answers it: one shared record the next look-up overwrites.
typedef struct DEVMAN_CONTAINER_ENTRY {
  u32 id;              // record id in 'DSFi'
  QVFSSPEC file;       // the media file; its name is the entry's name
  u32 kind;            // 'KIND': file type, format code or the device's clip id
} DEVMAN_CONTAINER_ENTRY;

// ---- life ----
void DEVMAN_INIT_CONTAINERS(QVFSSPEC* folder);
void DEVMAN_KILL_CONTAINERS(QVFSSPEC* folder);
// The KOLT transfer server that archives and retrieves go to (the application keeps it).
void DEVMAN_CONT_SET_TRANSFER_SERVER(const CLS_ADR* address);
// "Delete Physical Media": deleting an entry also deletes its media (default on).
bool DEVMAN_CONT_DELETE_MEDIA();
void DEVMAN_CONT_SET_DELETE_MEDIA(bool on);

// ---- look-ups ----
DEVMAN_CONTAINER* DEVMAN_FIND_CONTAINER(u32 id);
// The host paths of the folders of every container that keeps its files in a folder of its own
// (the folders the players let clients' paths lead into).
std::vector<std::string> DEVMAN_CONT_FOLDERS();
DEVMAN_CONTAINER_ENTRY* DEVMAN_FIND_CONTAINER_ENTRY(u32 ignored, u32 entryId);
// The same, also storing the entry's container id when containerId is not null; none (logged)
// when the entry's media exist only in the archive.
DEVMAN_CONTAINER_ENTRY* DEVMAN_FIND_CONTAINER_ENTRY_EX(u32* containerId, u32 entryId);
// The id of the first entry of that name (in that container, or any container for id 0), or 0.
u32 DEVMAN_FIND_CONTAINER_ENTRY_BY_NAME(u32 containerId, ConstStringPtr name);
// The folder of a container (from the entry's when containerId is 0) and its kind.
bool _DEVMAN_RESOLVE_PATH(u32 containerId, u32 entryId, QVFSSPEC* folder, u32* kind);
// The media file of an entry: its container's folder with the entry's name; true whenever the
// entry exists. A name that cannot stand for a file in that folder fails.
bool _DEVMAN_FIND_MEDIAFILE(u32 entryId, QVFSSPEC* file);
// The entry's stored properties block (kDEVMAN_PROP_SIZE bytes); false when there is none.
bool DEVMAN_CONTAINER_ENTRY_GET_PROP(u32 entryId, u8* prop);

// ---- changes ----
// 1, or 0 when no record could be made.
u32 DEVMAN_ADD_CONTAINER(QVFSSPEC* folder, u8 synchronise, u32 id, ConstStringPtr name, i16 kind);
// Adds or updates an entry for the file (its name is the entry's name); duration is a packed
// time code, meta a 364-byte metadata part or null. False when the container does not exist.
bool DEVMAN_ADD_CONTAINER_ENTRY(QVFSSPEC* file, u32 containerId, u32 entryId, u32 kind, u32 duration,
                                void* meta);
// A new entry registered by a client (message 100): its id, or 0 when none could be made.
u32 DEVMAN_CONTAINER_REGISTER_FILE(ConstStringPtr disk, ConstStringPtr file, u32 kind, bool mark);
// intercept false: the delete hooks are bypassed (no media are deleted).
bool DEVMAN_DEL_CONTAINER(u32 id, u8 intercept);
bool DEVMAN_DEL_CONTAINER_ENTRY(u32 entryId, u8 intercept);
void DEVMAN_UPDATE_CONTAINER_SPACE(u32 containerId);
// Whether a file found in a container folder becomes an entry.
bool DEVMAN_IS_FILE_OK_FOR_CONTAINER(const QVFSSPEC* file, u32 fileType, u16 kind);
// Text of a 'DSFi' kind: "MooV [6d6f6f56]", or "[20202020]" when not all characters are plain.
void DEVMAN_CONT_KIND_TEXT(u32 kind, StringPtr out);

// ---- commands, synchronisation, archiving ----
// The container commands on the device's command in progress; true when it was one of them (it
// is then completed through the command layer, or put back on the device's queue).
bool DEVMAN_DEVICE_CONT_CMD(DEVMAN_DEVICE* device);
// One container, or all for id 0; 0 when there is none. Clients' requests ask nothing.
u32 DEVMAN_SYNC_CONTAINERS(u32 id);
void DEVMAN_SYNC_CONTAINER(DEVMAN_CONTAINER* container);
// 0 only when the entry does not exist; -1 when it exists but cannot be transferred now.
i32 DEVMAN_ARCHIVE_CONTAINER_ENTRY(u32 entryId);
i32 DEVMAN_RETRIEVE_CONTAINER_ENTRY(u32 entryId);
// The container menu (6053); false for any other menu.
bool DEVMAN_MENU_CONTAINERS(i16 menu, i16 item);
// The menu as built: item labels (1 to 12) and the check mark of item 9.
const char* DEVMAN_CONT_MENU_ITEM(u16 item);
bool DEVMAN_CONT_MENU_CHECKED(u16 item);

// Broadcast messages to every client: a u32 entry id, big-endian.
enum : u32 {
  kDEVMAN_MSG_ENTRY_ARCHIVED = 16,
  kDEVMAN_MSG_ENTRY_RETRIEVED = 17,
  kDEVMAN_MSG_ENTRY_REJECTED = 18,
};

// The replies to 107 and 108 carry CONTAINER_CON records (devman_msg.h).

// The operator's yes/no question (headless: no). Tests install an answer.
void DEVMAN_CONT_SET_ASK(bool (*ask)(ConstStringPtr question));

#ifdef TAVIK_TEST_SEAMS
// Tests see every entry the server adds: the calls of DEVMAN_ADD_CONTAINER_ENTRY since the last
// reset, oldest first.
enum : u16 { kDEVMAN_CONT_CALL_ADD_ENTRY = 5 };
typedef struct DEVMAN_CONT_CALL {
  u16 call;          // kDEVMAN_CONT_CALL_ADD_ENTRY
  u32 containerId;
  u32 entryId;
  Str63 name;        // the file's name
  u32 kind;
  u32 duration;      // packed time code
} DEVMAN_CONT_CALL;
const DEVMAN_CONT_CALL* DEVMAN_CONT_SEAM_CALLS(u32* count);
void DEVMAN_CONT_SEAM_RESET();
#endif
