// The prompter back end of the prompter player: it turns text scripts into a scrolling
// teleprompter picture, keeps each prompter's scripts under the player's references, moves the
// scroll position on the player's commands and reports position, length and state.
//
// One renderer (type 1, "NUVRA Prompter") lays scripts out into coloured lines and draws them into an
// off-screen page shown scaled in its own window (2000) or in an element of another window. Scroll
// positions are in units of 1/120 s at speed 100. A table of entries put in place
// (PROMPT_SET_TABLE: tests and the fuzz programs) takes every call but the settings.
#pragma once

#include <cstddef>

#include "framework/qv_types.h"
#include "framework/smpte.h"

struct QVWIND;

// The prompter's settings, 44 bytes at the head of the player's driver area (stored as held).
typedef struct PromptSettings {
  u16 type;          // row of the prompter type table
  u16 width;         // page width
  u16 height;        // page height
  u16 textSize;
  u16 margin;
  u8 font[32];       // length-prefixed
  u8 keepHidden;     // the prompter's own window is never shown
  u8 spare;
} PromptSettings;
static_assert(sizeof(PromptSettings) == 44 && offsetof(PromptSettings, font) == 10);

// State flags of PROMPT_GET_STATUS.
enum : u32 { kPROMPT_IDLE = 0x1, kPROMPT_PLAYING = 0x2, kPROMPT_STILL = 0x8 };
// Hook events: 0 a script's layout is complete (reference: the script).
enum : u32 { kPROMPT_EV_LOADED = 0 };

typedef struct PROMPT PROMPT;
typedef void (*PROMPT_HOOK)(PROMPT* prompter, u32 event, u32 reference, void* refcon);

// Defaults: type 1, a 720 x 576 page, text size 80, margin 40, font "Arial", shown.
void PROMPT_INIT_PREF(PromptSettings* prefs);
// The settings dialog 1999 (OK stores what it shows); without the window layer it changes nothing and
// answers 0.
u8 PROMPT_EDIT_PREF(PromptSettings* prefs);

PROMPT* PROMPT_NEW(ConstStringPtr name, const PromptSettings* prefs, PROMPT_HOOK hook, void* refcon);
void PROMPT_KILL(PROMPT** prompter);
u32 PROMPT_IDLE(PROMPT* prompter);
// The window (element index, 0: its view) that shows the script; NULL: the prompter's own.
u8 PROMPT_SET_OUTPUT(PROMPT* prompter, QVWIND* window, i16 index);
// Loads a script under a reference from a file or a copy of memory; true when taken, and the hook
// reports event 0 once its layout is complete.
u8 PROMPT_FILE_LOAD(PROMPT* prompter, u32 reference, const QVFSSPEC* file);
u8 PROMPT_FILE_LOAD_FROM_BUF(PROMPT* prompter, u32 reference, const void* data, u32 size);
// Shows or drops the script of a reference; false when none has it.
u8 PROMPT_FILE_SELECT(PROMPT* prompter, u32 reference);
u8 PROMPT_FILE_UNLOAD(PROMPT* prompter, u32 reference);
// A player command (3 end, 4 top, 5 play, 7 still, 9 shuttle with an f32 speed, 10 step with an
// i16 count, 11 goto a SMPTERec); other codes change nothing. 1 when done.
u8 PROMPT_CONTROL(PROMPT* prompter, u16 command, const void* argument);
// Position and length as time codes and the state flags (kPROMPT_); any output may be NULL.
u8 PROMPT_GET_STATUS(PROMPT* prompter, SMPTERec* position, SMPTERec* length, u32* state);

// Every entry but the settings, put in place of the back end's own (NULL: the back end's own again).
typedef struct PROMPT_TABLE {
  PROMPT* (*create)(ConstStringPtr name, const PromptSettings* prefs, PROMPT_HOOK hook, void* refcon);
  void (*kill)(PROMPT** prompter);
  u32 (*idle)(PROMPT* prompter);
  u8 (*setOutput)(PROMPT* prompter, QVWIND* window, i16 index);
  u8 (*load)(PROMPT* prompter, u32 reference, const QVFSSPEC* file);
  u8 (*loadFromBuf)(PROMPT* prompter, u32 reference, const void* data, u32 size);
  u8 (*select)(PROMPT* prompter, u32 reference);
  u8 (*unload)(PROMPT* prompter, u32 reference);
  u8 (*control)(PROMPT* prompter, u16 command, const void* argument);
  u8 (*getStatus)(PROMPT* prompter, SMPTERec* position, SMPTERec* length, u32* state);
} PROMPT_TABLE;
void PROMPT_SET_TABLE(const PROMPT_TABLE* table);

// Read-outs for tests, the fuzz programs and the benchmarks: the page buffer, the scale, the
// position and length in units, a script's line count, the page font's size and the offset drawn.
struct OS_SURFACE;
const OS_SURFACE* PROMPT_PAGE(const PROMPT* prompter);
u16 PROMPT_SCALE(const PROMPT* prompter);
u32 PROMPT_POSITION(const PROMPT* prompter, u32* length);
u32 PROMPT_LINE_COUNT(const PROMPT* prompter, u32 reference);
u16 PROMPT_FONT_SIZE(const PROMPT* prompter);
u32 PROMPT_SCROLL_OFFSET(const PROMPT* prompter);
