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
} DEVMAN_CONTAINER;

// One entry (media file) of a container (a shared record the next look-up overwrites).
typedef struct DEVMAN_CONTAINER_ENTRY {
  u32 id;          // record id in the entry table
  Str63 name;      // the media file's name
  u32 kind;        // four-character file kind
  QVFSSPEC file;   // the media file
} DEVMAN_CONTAINER_ENTRY;

void DEVMAN_INIT_CONTAINERS(QVFSSPEC* folder);
void DEVMAN_KILL_CONTAINERS(QVFSSPEC* folder);
DEVMAN_CONTAINER* DEVMAN_FIND_CONTAINER(u32 id);
DEVMAN_CONTAINER_ENTRY* DEVMAN_FIND_CONTAINER_ENTRY(u32 ignored, u32 entryId);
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
// The container menu's items; true when the hit was one of them.
bool DEVMAN_MENU_CONTAINERS(i16 menu, i16 item);
