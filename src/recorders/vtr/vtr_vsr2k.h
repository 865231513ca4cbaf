// The VideoStore 2000 back ends of the VTR object (the base unit and its slots): what the VTR
// window's VideoStore pages, the settings and the tests read of the base unit's working record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recorders/vtr/vtr.h"

struct Vsr2kState;  // the base unit's working record (the object's back-end fields)
typedef void (*VSR2K_DONE)(Vsr2kState* s, VtrDevice* vtr, u16 status, std::uintptr_t ref);

// One slot as the base unit last saw it: status bits (0 stopped, 1 idle, 2 playing, 3 still,
// 4 shuttling, 6 encoding, 7 error), time code, clips and board type (0x50 to 0x53, 0xFF empty).
typedef struct Vsr2kSlotInfo {
  u16 status;
  SMPTERec time_code;
  u32 clip, next_clip, record_clip;
  u8 board;
  u8 encoding_failed;
} Vsr2kSlotInfo;

typedef struct Vsr2kInfo {
  u16 current_slot;      // 1 to 5
  u8 clip_list_ready;    // no clip list load is under way
  u32 clip_count;
  u32 busy_macros;       // macro numbers held by queued, sent or running macros
  Vsr2kSlotInfo slots[5];
  u8 version[64];        // P-strings: the box's software version, disk size and use ("... Mb")
  u8 disk_size[64];
  u8 disk_used[64];
} Vsr2kInfo;

// False for an object that is not a base unit.
bool VSR2K_INFO(VtrDevice* vtr, Vsr2kInfo* out);
// Entry `index` (from 0) of the base unit's clip list; name: 56 bytes, a C string.
bool VSR2K_CLIP(VtrDevice* vtr, u32 index, u32* id, SMPTERec* duration, char* name);
void VSR2K_SET_CURRENT_SLOT(VtrDevice* vtr, u16 slot);
void VSR2K_SET_NEXT_CLIP(VtrDevice* vtr, u16 slot, u32 clip);
// Starts a reload of the clip list (1), or 0 while one is under way.
u8 VSR2K_LOAD_CLIP_LIST(VtrDevice* vtr);
// Sends the box its network address (IPv4, most significant byte first), three times.
void VSR2K_SET_ADDRESS(VtrDevice* vtr, u32 ip);

// ---- inside the back end ----
// The lowest free macro number (BCD 01 to 48), or 0 when all are busy.
u16 _VSR2K_GET_MACRONUM(Vsr2kState* s);
// Queues a macro; without a free number it is dropped, logged, and its completion runs at once.
bool _VSR2K_SEND(VtrDevice* vtr, u8 command, const u8* data, u16 count, VSR2K_DONE completion, std::uintptr_t ref);
// The receiver, one byte at a time.
void _VSR2K_PARS_DATA(VtrDevice* vtr, u8 byte);
// The base unit of a slot object: the first other protocol-4 object with the same address.
Vsr2kState* _VTR_VSR2K_S_GET_VSRBASE(VtrDevice* vtr, VtrDevice** base);
// Bytes into the receiver and the reply dispatch as if they came off the line, for the fuzz
// program: whenever the receiver is between exchanges, the next byte says what comes (odd a reply
// frame, even a macro's acknowledge).
void _VSR2K_FEED(VtrDevice* vtr, const u8* bytes, size_t count);
