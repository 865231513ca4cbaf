// The sound layer's settings and small tools: the per-channel settings (the output a sound device
// plays on and the capture settings it records with) and their panel, the "Sound System" panel of
// the layer's own settings, the list of sound output devices, and the silence keeper, which keeps
// every output device busy with silence while the program runs.
#pragma once

#include <atomic>

#include "media/sm.h"
#include "media/sm_out.h"

struct PPDIALOG;
struct OS_MENU;

// Resources: the module's string list and output menu, the panels' item lists.
constexpr i16 kSM_PREFS_STRINGS = 4506;  // 43-45 the number fields' labels, 46 the panel's name, 47 check box 4
constexpr i16 kSM_PREFS_MENU = 4506;     // its first item stands for the system's default output
constexpr i16 kSM_PREFS_SYSTEM_ITEMS = 4507;
constexpr i16 kSM_PREFS_CHANNEL_ITEMS = 4508;

// The "Sound System" panel's elements.
enum : u16 {
  kSM_PREFS_LOCAL_SECONDS = 1,
  kSM_PREFS_NETWORK_SECONDS = 2,
  kSM_PREFS_BUFFERS = 3,
  kSM_PREFS_REPLAY = 4,
  kSM_PREFS_SILENCE = 5,
  kSM_PREFS_MOVIE_FOR_ALL = 6,
  kSM_PREFS_ASYNC_READS = 8,
  kSM_PREFS_MONITOR = 9,
};
// The channel panel's elements.
enum : u16 { kSM_PREFS_OUTPUT = 1, kSM_PREFS_CAPTURE_SETUP = 4 };

// SM_CHANNEL_PREFS (in sm.h) shows the dialog "Settings:" with the two panels below. Adds the channel panel under the name and the "Sound System" panel to a settings dialog; the
// result of the last panel added.
u8 SM_CHANNEL_PREFS_APPEND(PPDIALOG* dialog, ConstStringPtr name, SmChannelPrefs* prefs);
// The panels' hooks (user data: the SmChannelPrefs for the channel panel, none for "Sound System").
u32 SM_PREFS(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x, void* userData);
u32 _SM_CHANNEL_PREFS(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                      void* userData);

// The sound output devices: their count, and their names appended to a menu (nothing for NULL).
u16 SM_GET_COMPONENT_OUTPUT_COUNT();
void SM_FILL_OUTPUT_MENU(struct OS_MENU* menu);

// ---- the silence keeper ----
constexpr u16 kSM_SILENCE_SLOTS = 32;
constexpr u32 kSM_SILENCE_FRAMES = 44100;  // one second of 44.1 kHz 16-bit stereo
typedef struct SmSilenceSlot {
  SM_OUT* out;
  u8* buffer;
  std::atomic<u32> queued;  // buffers queued so far (the first included)
} SmSilenceSlot;
// Starts the keeper: a silent channel on each of the first 32 output devices.
void _SM_SILENCE_FIX();
SmSilenceSlot* _SM_SILENCE_FIX_NEW(u16 device);
void _SM_SILENCE_DONE(SM_OUT* out, void* refcon);
void _SM_SILENCE_KILL();
// The devices found at the start and the slots (tests).
i16 _SM_SILENCE_DEVICES();
SmSilenceSlot* _SM_SILENCE_SLOT(u16 index);
