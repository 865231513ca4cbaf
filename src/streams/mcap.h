// The MPEG capture source: an output socket of MPEG data on the built-in router for the capture
// board's channel. No board is driven on this platform, so a source never runs and never delivers:
// starting answers 0. The media stream player opens one for its MPEG capture kind.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "streams/gvr_socket.h"

// The settings (4 bytes, stored in the media stream player's setup).
typedef struct McapSettings {
  u16 kind;       // 2 by default; 4 in an open source's copy
  u16 reserved;
} McapSettings;
static_assert(sizeof(McapSettings) == 4);

// One open source; all of them form the list gMCAPS.
typedef struct MCAP {
  struct MCAP* next;
  struct MCAP* prev;
  McapSettings settings;
  u32 running;              // 0 stopped; nothing sets it on this platform
  u32 hook;                 // given at open, kept
  u32 refcon;
  GVR_SOCKET* output;
} MCAP;

extern MCAP* gMCAPS;

void MCAP_INIT_SETUP(McapSettings* settings);
// No settings dialog exists: answers 1.
u8 MCAP_CONFIG();
// NULL without settings or memory.
MCAP* MCAP_OPEN(const McapSettings* settings, u32 unused, u32 hook, u32 refcon);
// The running flag (0 for NULL); it does not start anything.
u32 MCAP_STREAM_START(MCAP* source);
void MCAP_STREAM_STOP(MCAP* source);
// Unlinks, stops, unregisters the socket, frees and clears the reference; nothing for NULL.
void MCAP_KILL(MCAP** source);
void MCAP_IDLE();
// The output socket's hook: 1 to every message, delivers nothing.
u32 _MCAP_GVR_OUTPUT(u32 message, GvrSocketDescription* description, u32 flags, void* data, u32* size, MEMOBJ* block,
                     std::uintptr_t refcon, const QVT* timeStamp, u32 extra);
