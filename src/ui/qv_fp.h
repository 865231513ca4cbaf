// The framework's own modal file picker: one dialog (2099) that chooses an existing file, a name
// and place to store a file, or a folder, over the file layer (volumes, folder ids, listings), with
// a path pop-up of the enclosing folders and a hot list of favourite folders kept in a settings
// record (n entries of 256 bytes, each a length-prefixed colon path of a folder). The list, the
// pop-ups, the name field and the name prompt are controls, which sit above this layer: the
// controls hand their procedures over (QV_FP_SET_CONTROLS); without them a picker cancels.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/qv_types.h"

struct QVWIND;
struct QVELEMENT;

// Modes.
enum : u32 {
  kQVFP_SELECT_FILE = 0,
  kQVFP_STORE_FILE = 1,
  kQVFP_SELECT_DIRECTORY = 2,
};

// Resources: dialog and string list 2099, the path menu 2099 and the hot-list menu 2098.
enum : i16 {
  kQVFP_DLOG = 2099,
  kQVFP_STRINGS = 2099,
  kQVFP_PATH_MENU = 2099,
  kQVFP_HOT_MENU = 2098,
  kQVFP_HOTLIST_PAGE = 2026,  // the hot-list page of the appearance and behaviour editor
};

constexpr u32 kQVFP_ANY_TYPE = 0x20202020u;  // four spaces
constexpr u32 kQVFP_TYPE_DISK = 0x6469736Bu;  // 'disk'
constexpr u32 kQVFP_HOT_ENTRY = 256;         // one hot-list entry: a Str255 colon path
constexpr u32 kQVFP_MAX_ITEMS = 0xFFFF;      // items a listing holds

// Answers true for files that are not to be listed (choose-file mode).
typedef u8 (*QVFPEXCLUDEPROC)(QVFSSPEC* spec, u32 type);

// A list's cell texts: the owner fills `text` for the row and data column. The owner keeps the
// record as long as its list lives.
typedef void (*QVFPCELLPROC)(void* user, u32 row, u16 column, StringPtr text);
typedef struct QVFPLISTOWNER {
  QVFPCELLPROC cell;
  void* user;
} QVFPLISTOWNER;

// One listed item beside its file spec.
typedef struct QVFPITEM {
  u32 type;   // 'disk' a volume, 0xFFFFFFFF a folder, else the file type
  u16 flags;  // the listing's item flags (kQV_FS_OBJ_ITEM_INVISIBLE: a leading dot or the invisible bit)
} QVFPITEM;

// The state of one open picker; it lives in the entry function's frame.
typedef struct QVFPSTATE {
  u32 mode;                  // kQVFP_...
  QVFSSPEC* spec;            // the caller's, in and out
  Str63 prompt;              // may be empty
  u32 value;                 // given by the _EXTENDED entries; has no effect
  QVFPEXCLUDEPROC exclude;   // choose-file mode, optional
  u32 filter;                // choose-file mode; four spaces: any type
  struct QVWIND* window;
  QVFSSPEC folder;           // the current folder (empty name: the folder itself)
  QVFSSPEC* specs;           // the listed items (MEM blocks): a file by (volume, folder, name), a
                             // folder or volume by its own id with its name kept for showing
  QVFPITEM* items;
  u16 count;
  void* list;                // the row view on element 5
  QVFPLISTOWNER listOwner;   // its cell texts
  u16 pathCount;             // items of the path pop-up
  u8 volumesRequested;
  u8 volumesShown;
} QVFPSTATE;

// The folder a picker was last confirmed in; empty until then (the home folder is used).
extern QVFSSPEC gDEFAULT_DIR;

// ---- entry points: 1 confirmed, 0 otherwise; the prompt is optional ----
u8 QV_FP_SELECT_FILE(QVFSSPEC* spec, ConstStringPtr prompt, u32 type, QVFPEXCLUDEPROC exclude);
u8 QV_FP_SELECT_FILE_EXTENDED(QVFSSPEC* spec, ConstStringPtr prompt, u32 value, u32 type, QVFPEXCLUDEPROC exclude);
u8 QV_FP_STORE_FILE(QVFSSPEC* spec, ConstStringPtr prompt);
u8 QV_FP_STORE_FILE_EXTENDED(QVFSSPEC* spec, ConstStringPtr prompt, u32 value);
u8 QV_FP_SELECT_DIRECTORY(QVFSSPEC* spec, ConstStringPtr prompt, u32 value);

// ---- hooks ----
u32 _QV_FP_WIND_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                     void* userData);
// The hot-list page (elements 1 list, 2 and 5 its bars, 3 add, 4 remove).
u32 _QV_FP_HOTLIST_PANEL(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                         std::uintptr_t x, void* userData);

// ---- listing (no window needed) ----
// Refills the item arrays from the current folder, or the mounted volumes when they were asked
// for, and filters them for the mode; the request becomes the shown flag.
void _QV_FP_LIST(QVFPSTATE* state);
void _QV_FP_FREE_ITEMS(QVFPSTATE* state);
// The listing, then the path menu, list, buttons and selection of the dialog.
void _QV_FP_DIR_CHANGED(QVFPSTATE* state);
// Whether the selection can be confirmed; the chosen name and file spec are copied out (each optional).
u8 _QV_FP_IS_SELECTION_VALID(QVFPSTATE* state, StringPtr name, QVFSSPEC* spec);
// The folder a listed folder or volume row opens; false for a file row or a row out of range.
bool _QV_FP_ITEM_FOLDER(const QVFPSTATE* state, u32 row, QVFSSPEC* folder);
// The texts of row `row`: column 0 the name, column 1 its kind (strings 16 to 18).
void _QV_FP_ROW_TEXT(const QVFPSTATE* state, u32 row, u16 column, StringPtr text);
// A typed name made valid for a file (':' and '/' to '_', '#' to '-'); false when it is empty,
// "." or "..".
bool _QV_FP_FIX_NAME(StringPtr name);
// The desktop folder (the user's Desktop, else home), as a folder spec.
bool _QV_FP_DESKTOP(QVFSSPEC* folder);

// ---- the hot list ----
// The record's entries: its size over 256, at most.
u32 QV_FP_HOTLIST_COUNT(u32 size);
// Entry n (from 0) as a length-prefixed path; false past the end.
bool QV_FP_HOTLIST_ENTRY(const u8* record, u32 size, u32 n, StringPtr path);
// Appends a path; false (record unchanged) when it is empty or longer than 255 bytes.
bool QV_FP_HOTLIST_APPEND(std::vector<u8>* record, const u8* path, u32 length);
// Deletes entry n; false past the end.
bool QV_FP_HOTLIST_REMOVE(std::vector<u8>* record, u32 n);
// The settings record (its name is string 9 of list 2099): read whole (false when missing), or
// written back (an empty list deletes it).
bool QV_FP_HOTLIST_READ(std::vector<u8>* record);
bool QV_FP_HOTLIST_WRITE(const std::vector<u8>& record);
// The folder of an entry's path; false when it names none.
bool QV_FP_HOTLIST_FOLDER(ConstStringPtr path, QVFSSPEC* folder);

// ---- the controls the picker uses, handed over by the controls ----
typedef struct QVFPCONTROLS {
  // A row view on the element with its bars and buttons (0: none), columns, row height (0: the
  // default) and set-up options; cells drawn with the owner's texts. The list, or NULL.
  void* (*listInit)(struct QVWIND* window, u16 element, u16 vScroll, u16 hScroll, u16 button1, u16 button2,
                    u16 columns, u16 rowHeight, u32 options, const QVFPLISTOWNER* owner);
  // New row count: no selection, columns sized to fit, redrawn.
  void (*listSetCount)(void* list, u32 rows);
  u32 (*listSelected)(void* list);   // the selected row, 0xFFFFFFFF for none
  i32 (*listClick)(void* list);      // a click on the list: 5 a double click
  // A pop-up with the menu's items (P-strings), item `chosen` shown.
  u8 (*popupSet)(struct QVWIND* window, u16 element, i16 menuId, const u8* const* items, u16 count, u16 chosen);
  u16 (*popupValue)(struct QVWIND* window, u16 element);
  // A one-line text field with a label, a longest length, a font and size.
  u8 (*fieldInit)(struct QVWIND* window, u16 element, ConstStringPtr label, u16 maxLength, ConstStringPtr font,
                  u16 size);
  void (*fieldGet)(struct QVWIND* window, u16 element, StringPtr text);
  void (*fieldSet)(struct QVWIND* window, u16 element, ConstStringPtr text);
  // The standard text prompt: 1 OK (text edited in place).
  u8 (*askString)(StringPtr text, ConstStringPtr prompt);
} QVFPCONTROLS;
void QV_FP_SET_CONTROLS(const QVFPCONTROLS* controls);  // NULL: none
