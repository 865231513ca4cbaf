// What the container modules share among themselves (the base, the command module and the media
// calls they make); no other module includes this.
#pragma once

#include "framework/qv_types.h"

struct ZTBBASE;
struct VtrDevice;
typedef struct DEVMAN_DEVICE DEVMAN_DEVICE;

// ---- devman_cont.cpp ----
ZTBBASE* _DEVMAN_CONT_BASE();
// The VTR object of a VTR device, none when it has none.
VtrDevice* _DEVMAN_CONT_VTR_OF(DEVMAN_DEVICE* device);
// The device holding an embedded container: by name when given, else the one with the id.
DEVMAN_DEVICE* _DEVMAN_CONT_DEVICE(u32 containerId, ConstStringPtr deviceName);
void _DEVMAN_CONT_BROADCAST(u32 code, u32 entryId);
// Sets "Rejected", "Archived", "Archiving/Retrieving" (-1 leaves one as it is), bypassing the
// delete and change hooks.
bool _DEVMAN_CONT_SET_FLAGS(u32 entryId, int rejected, int archived, int busy);

// ---- devman_cont_cmd.cpp ----
void _DEVMAN_CONT_MENU_BUILD();
void _DEVMAN_CONT_MENU_CHECK();  // item 9 from the setting
void _DEVMAN_CONT_KOLT_CLOSE();  // closes transfer connections 1 and 2

// ---- devman_cont_media.cpp: the media layer's calls the containers make ----
// The file's format code (0 when unknown).
u32 _DEVMAN_CONT_DETECT_FORMAT(const QVFSSPEC* file);
// Duration of the file's media as a packed time code; 0 when unknown.
u32 _DEVMAN_CONT_DURATION(const QVFSSPEC* file);
// The 48-byte audio part and the 364-byte metadata part of a file; false when unread.
bool _DEVMAN_CONT_READ_AUDIO(const QVFSSPEC* file, u8* audio);
bool _DEVMAN_CONT_READ_META(const QVFSSPEC* file, u8* meta);
bool _DEVMAN_CONT_WRITE_META(const QVFSSPEC* file, const u8* meta);
// A 516-byte media info between host and wire order (the same call both ways).
void _DEVMAN_CONT_SWIXEL_MEDIA_INFO(u8* info);
// The one-line text of an entry's properties block.
void _DEVMAN_CONT_MEDIA_TEXT(const u8* prop, StringPtr out);
