// The hooks of the stream players and of the graphics, title, prompter, text and time-code
// players: the FireWire DV player's device hook, the network stream player's set-up, decoder and
// level hooks, the media stream player's transport and dialog hooks, the graphics-server and
// prompter players' owner hooks, the Deko player's hook, the text viewer's text list and the
// time-code generator's transport hook. The lower layers call them through the pointers the
// drivers hand over; tests call them directly.
#pragma once

#include <cstdint>

#include "players/mpr.h"
#include "streams/gvr_socket.h"

struct FWDV_DEVICE;
struct TIMEBASE;
struct DEKO;
struct PROMPT;

// ---- FireWire DV (type 19) and the FireWire AV/C deck ----
// The FireWire device's report to either player: a time code (a changed one marks the status
// changed) or the status word through the driver's bit tables. A report shorter than its value, or
// of another kind, changes nothing.
struct MPR_DECK_BITS;
struct DEVSETUP;
// The FireWire device's default settings into a setup's driver block.
void _MPR_DEV_FW_INIT_PREFS(DEVSETUP* setup);
u32 _MPR_DEV_FW_REPORT(MPR_DEV* player, u32 what, u32 which, const void* data, u32 size, const MPR_DECK_BITS& bits);
u32 _MPR_DEV_CONTROL_FWDV_HOOK(FWDV_DEVICE* device, u32 what, u32 which, void* data, u32 size, std::uintptr_t refcon);

// ---- network stream (type 24) ----
// Sets the stream graph up once (nothing when it is set up); the tear-down takes its crosspoints
// and the VU socket down again.
void _MPR_DEV_ORMIXP_SETUP(MPR_DEV* player);
void _MPR_DEV_ORMIXP_CLOSE(MPR_DEV* player);
// The decoder's change callback: channel mask, levels of channels 1 to 4 and 5 to 8 (a byte each),
// and the player.
void _MPR_DEV_ORMIXP_CONTROL_HOOK(u32 mask, u32 levels14, u32 levels58, std::uintptr_t refcon);
// The player's VU input: the sample player's left level in the low half, the right in the high.
u32 _MPR_DEV_ORMIXP_LEVEL_SOCKET(u32 message, GvrSocketDescription* description, u32 flags, void* data, u32* size,
                                 MEMOBJ* block, std::uintptr_t refcon, const QVT* timeStamp, u32 extra);

// ---- media stream (type 23) ----
u32 _MPR_DEV_AVSTREAM_TBHOOK(TIMEBASE* transport, u32 message, void* data, u32 zero, void* refcon);
u32 _MPR_DEV_AVSTREAM_DLG_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                               std::uintptr_t x, void* userData);

// ---- Deko (type 21): the generator reports nothing the player shows ----
void _MPR_DEV_DEKO_HOOK(DEKO* deko, u32 message, u32 slotId, void* refcon);

// ---- text viewer (type 27): block is the player's driver block ----
// Loads the clip's text (a buffer sent with it, or the byte range of its file: 0 when the range
// leaves the file or holds more than 1 MB); selects it when nothing is selected.
u8 _MPR_TEXT_LOAD(void* block, MPR_OPENCLIP* clip);
u8 _MPR_TEXT_SELECT(void* block, u32 clipRef);
u8 _MPR_TEXT_UNLOAD(void* block, u32 clipRef);

// ---- graphics server (type 11) ----
// The client's owner callback (refcon: the player), and the ending of the command waiting for the
// client: only while that command runs and only for the clip it waits on (0 when nothing ended).
void _MPR_DEV_TAVIK_GC_HOOK(TavikGcClient* client, u32 event, u32 value, void* refcon);
u8 _MPR_DEV_TAVIK_CONTROL_END(MPR_DEV* player, i32 error, u32 clipRef);

// ---- prompter (type 26): block is the player's driver block ----
// Event 0 (a script loaded under reference) ends the Open Clip waiting for that script.
void _MPR_DEV_PROMPT_HOOK(PROMPT* prompter, u32 event, u32 reference, void* block);

// ---- time-code generator (type 22) ----
u32 _MPR_DEV_TCGEN_TBHOOK(TIMEBASE* transport, u32 message, void* data, u32 zero, void* refcon);
// The time code as "HH:MM:SS".
void _MPR_DEV_TCGEN_FORMATTC(u32 time, StringPtr text);
