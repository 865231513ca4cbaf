// Text windows: a window that shows one scrollable, styled text in a text-edit object with a
// vertical and a horizontal scroll bar. The message-log window and the server's log window append
// their lines to one; the about box and the modal text editor are text windows with buttons. A
// text window can be cleared, saved as a 'TEXT' file with its styles ('styl' 128 in the file's
// resource stream), restyled from the font, style and size menus, and printed through QV_PRINT.
// Main thread only.
#pragma once

#include <cstdint>

#include "controls/n_sl.h"
#include "framework/qv_types.h"
#include "framework/qv_ui_services.h"
#include "ui/qv_texted.h"

struct QVWIND;
struct QVELEMENT;

// The owner's size hook: called by the layout after its own limits; may change width and height.
typedef void (*TWSIZEHOOK)(struct QVWIND* window, u16* width, u16* height);

// The window's user data, allocated zero-filled by TW_NEW and freed with the window.
typedef struct TWINDREC {
  NSLIDER vertical;           // on element 2
  NSLIDER horizontal;         // on element 3
  u16 pageWidth;              // width limit (window width <= page width + 26); the horizontal page
  QVRECT textRect;            // the text-edit object's rect: element 1 inset by 2
  u8 readOnly;                // 1: keys are refused and the modified mark is never set
  QVFSSPEC file;              // where the text was last saved; empty name = never saved
  u16 topMargin;              // the area above the text (buttons, picture)
  TWSIZEHOOK ownerSizeHook;
  QVWINDHOOK ownerHook;       // called first with every message; nonzero ends the handling
  void* ownerUserData;        // passed to the owner hook
  u16 doneButton;             // element indexes of a modal text window's buttons, 0 = none
  u16 printButton;
  u16 saveButton;
  QVTEXTED* texted;           // owned
} TWINDREC;

// Window class and flags.
constexpr u32 kTW_CLASS = FOURCC("TWND");
constexpr u32 kTW_WINDOW_FLAG = 0x80000;   // marks a text window
constexpr u32 kTW_MODIFIED = 0x40000;      // the modified mark

// Elements.
enum : u16 {
  kTW_TEXT = 1,
  kTW_VBAR = 2,
  kTW_HBAR = 3,
};

// Set while a scroll bar is tracked, so that the thumb procedures scroll the text with it.
extern u8 gINSCROLL;

// ---- creation and contents ----
// NULL when the record or the window cannot be made.
struct QVWIND* TW_NEW(u16 windowResource, u32 viewStyle, QVWINDHOOK ownerHook, TWSIZEHOOK ownerSizeHook,
                      void* ownerUserData);
// Ignored for windows that are not text windows (and for a NULL string).
void TW_CLEAR(struct QVWIND* window);
void TW_ADD_BUF(struct QVWIND* window, const void* text, u32 length);
void TW_ADD_STRING(struct QVWIND* window, ConstStringPtr text);
// True when the selection is not empty; false for other windows.
bool TW_GET_SELECTION(struct QVWIND* window, u32* start, u32* end);
void TW_UPDATESCROLLS(struct QVWIND* window);
// The record of a text window, NULL for other windows.
TWINDREC* TW_GET_RECORD(struct QVWIND* window);

// ---- saving ----
// True when saved, or when there was nothing to save. Without a file (and none saved before) the
// user is asked for the place; a cancel or a failure answers false.
bool TW_SAVE(struct QVWIND* window, QVFSSPEC* file, u32 creator);

// ---- menus on the front text window (nothing when the front window is not one) ----
void TW_FILEMENU(u16 item);    // 1 clear, 3 close, 4 save, 5 save as, 6 page setup, 7 print
void TW_FONTMENU(i16 item);    // menu 6002: the font the item names
void TW_STYLEMENU(u16 item);   // menu 200
void TW_SIZEMENU(u16 item);    // menu 201
void _TW_ADJUST_MENUS();       // the edit menu (130)

// ---- modal text windows ----
// Edits *length bytes of *block in a modal text window; 1 when confirmed, 0 otherwise. Unless
// read-only the text comes back in the block: grown to the text's length when it may grow,
// else cut to the block's length. With both selection pointers the selection goes in and out.
u8 TW_DO_MODALTEXTEDIT_EXTENDED(u8** block, u32* length, u32* selectionStart, u32* selectionEnd, u8 readOnly,
                                u8 withButtons, u8 blockMayGrow, ConstStringPtr title);
// The about box: the 'TEXT' resource of the text id (and its 'styl' when there is one) under the
// picture, read-only, with done, print and save buttons; runs modally.
void TW_SHOW_HANDY_ABOUT(i16 pictureId, i16 textId, ConstStringPtr title);

// ---- the window's procedures ----
u32 _TW_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
             void* userData);
u8 _TW_CLEANUP(struct QVWIND* window, u16* width, u16* height);  // the size hook (layout); 1
u32 _TW_FILTER(QVTEXTED* object, u16 message, u16* key, std::uintptr_t refcon);
void _TW_VT_PROC(NSLIDER* slider);
void _TW_HT_PROC(NSLIDER* slider);
void _TW_HILITE_HOOK(struct QVELEMENT* element, u8 focused);
u32 _TW_HOOK_SIZE(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                  void* userData);

// Hands the window layer and the framework what they reach text windows through: the text sink
// of the framework's dumps, the about box, the style, size and font menus and the edit-menu
// set-up. Idempotent; N_CONTROLS_INSTALL calls it.
void TW_INSTALL();
