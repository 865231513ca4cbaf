// The player system's windows: the "Media Player Status" window (class 'MPRM') with its tree and
// controller pane, the setup dialog, the "MPR Monitors" window (class 'MOWI') and the players' own
// panes (setup flag 0x1). Without a window layer (or with the program headless) none is made and
// every entry here does nothing. Main thread only.
#pragma once

#include <cstdint>

#include "players/mpr.h"

struct QVWIND;
struct QVELEMENT;

// The monitors window's slots: eight, each 188 pixels wide and 158 high.
constexpr u16 kMPR_MONITOR_SLOTS = 8;
constexpr i16 kMPR_MONITOR_SLOT_WIDTH = 188;
constexpr i16 kMPR_MONITOR_SLOT_HEIGHT = 158;

// The windows of MPR_INIT_EXT's flags: 0x2 the status window and the audio pane (0x8 with it: the
// status window's other flags), 0x100 the monitors window.
void _MPR_MONITOR_OPEN(u32 initFlags);
// At start, for each player opened in setup order: a movie, stream or prompter player takes the
// next monitor slot ('WIND' with the window's handle id), while there is one.
void _MPR_MONITOR_GIVE_SLOT(MPR_DEV* player);
// A player was opened or is going: its own pane (setup flag 0x1) comes and goes with it.
void _MPR_MONITOR_PLAYER_OPENED(MPR_DEV* player);
void _MPR_MONITOR_PLAYER_GONE(u32 deviceId);
// The tree follows the players, clips and subscribers (each idle pass of the player system).
void _MPR_MONITOR_IDLE();
void _MPR_MONITOR_KILL();

// Window hooks.
u32 _MPR_MONITOR(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                 void* userData);
u32 _MPR_MONITOR_TV(void* tree, u16 message, void* item, void* data, void* userData);
u32 _MPR_MOWI_WIND(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                   void* userData);
u32 _MPR_EDIT_PREFS_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                         std::uintptr_t x, void* userData);
// The setup dialog on a setup (player NULL: a new record); 1 confirmed, 0 cancelled.
u8 _MPR_EDIT_PREFS(DEVSETUP* setup, MPR_DEV* player);

// The text of a tree item of a kind ('plrs', 'emus', 'main', 'ume1', 'info', 'clip', 'clir',
// 'user'), its player and its clip ref or subscriber.
void _MPR_MONITOR_ITEM_TEXT(u32 kind, u32 deviceId, std::uintptr_t key, StringPtr text);
// Slot k's label and video rectangles in a window of that width.
void _MPR_MOWI_SLOT_RECT(u16 slot, i16 windowWidth, QVRECT* label, QVRECT* video);

// The windows and the tree, for tests and the UI script (NULL when there is none).
struct QVWIND* _MPR_MONITOR_WINDOW();
struct QVWIND* _MPR_MOWI_WINDOW();
void* _MPR_MONITOR_TREE();
