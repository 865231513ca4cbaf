// Media containers: disks and folders with their media files, kept in the container database.
#pragma once

#include "framework/qv_types.h"

typedef struct DEVMAN_DEVICE DEVMAN_DEVICE;

// One container as the look-up answers it (a shared record the next look-up overwrites).
typedef struct DEVMAN_CONTAINER {
  u32 id;          // record id in the container table
  Str63 name;
  i16 kind;        // 0 media, 1 general, 2 embedded container
  QVFSSPEC folder; // where its media files live
  char url[100];   // the folder as an object URL, zero-terminated; empty when it has none
} DEVMAN_CONTAINER;

// One entry (media file) of a container (a shared record the next look-up overwrites).
typedef struct DEVMAN_CONTAINER_ENTRY {
  u32 id;          // record id in the entry table
  Str63 name;      // the media file's name
  u32 kind;        // four-character file kind
  QVFSSPEC file;   // the media file
  u32 containerId; // the container holding it
  u32 deviceFileId;// the device's own id of the file (a disk server's clip id)
  u32 duration;    // packed time code
} DEVMAN_CONTAINER_ENTRY;

void DEVMAN_INIT_CONTAINERS(QVFSSPEC* folder);
void DEVMAN_KILL_CONTAINERS(QVFSSPEC* folder);
DEVMAN_CONTAINER* DEVMAN_FIND_CONTAINER(u32 id);
DEVMAN_CONTAINER_ENTRY* DEVMAN_FIND_CONTAINER_ENTRY(u32 ignored, u32 entryId);
// The same, also storing the entry's container id when containerId is not null.
DEVMAN_CONTAINER_ENTRY* DEVMAN_FIND_CONTAINER_ENTRY_EX(u32* containerId, u32 entryId);
// The media file of an entry; false when there is none.
bool _DEVMAN_FIND_MEDIAFILE(u32 entryId, QVFSSPEC* file);
// The id of the first entry of that name (in that container, or any container for id 0), or 0.
u32 DEVMAN_FIND_CONTAINER_ENTRY_BY_NAME(u32 containerId, ConstStringPtr name);
// Adds or updates an entry for the file; false when the container does not exist.
bool DEVMAN_ADD_CONTAINER_ENTRY(QVFSSPEC* file, u32 containerId, u32 entryId, u32 kind, u32 duration,
                                void* meta);
// A new entry registered by a client (message 100): its id, or 0 when none could be made.
u32 DEVMAN_CONTAINER_REGISTER_FILE(ConstStringPtr disk, ConstStringPtr file, u32 kind, bool mark);
// The container commands (55 and the older 56 to 62) on the device's command in progress; true
// when it was one of them (it is then completed through the command layer).
bool DEVMAN_DEVICE_CONT_CMD(DEVMAN_DEVICE* device);
// The device's disks report new free space: its containers' space figures are refreshed.
void DEVMAN_UPDATE_CONTAINER_SPACE(u32 deviceId);
// The container menu's items; true when the hit was one of them.
bool DEVMAN_MENU_CONTAINERS(i16 menu, i16 item);

// ---- until the container database is built ----
// The look-ups above answer from a small table that tests (and benchmarks) fill, and record
// every call; the container database replaces the table and these calls.
enum : u16 {
  kDEVMAN_CONT_CALL_FIND_CONTAINER = 1,
  kDEVMAN_CONT_CALL_FIND_ENTRY = 2,
  kDEVMAN_CONT_CALL_FIND_ENTRY_BY_NAME = 3,
  kDEVMAN_CONT_CALL_FIND_MEDIAFILE = 4,
  kDEVMAN_CONT_CALL_ADD_ENTRY = 5,
};
typedef struct DEVMAN_CONT_CALL {
  u16 call;          // kDEVMAN_CONT_CALL_
  u32 containerId;
  u32 entryId;
  Str63 name;        // by name and add: the name asked for or registered
  u32 kind;          // add: the kind (the device file id of a recording)
  u32 duration;      // add: the packed time code
} DEVMAN_CONT_CALL;
void DEVMAN_CONT_SEAM_ADD_CONTAINER(const DEVMAN_CONTAINER* container);
void DEVMAN_CONT_SEAM_ADD_ENTRY(const DEVMAN_CONTAINER_ENTRY* entry);
// The calls since the last reset, oldest first; count in *count.
const DEVMAN_CONT_CALL* DEVMAN_CONT_SEAM_CALLS(u32* count);
void DEVMAN_CONT_SEAM_RESET();  // empties the table and the record of calls
