// Drag and drop between the program's windows: which elements take which flavours, drags started
// from an element with typed data, row swaps within a row view, and the drops delivered to window
// hooks on the next asynchronous pass (never from inside the drag's tracking). The drag itself is
// carried by the platform's drag service (platform/os_drag); drags between programs are not.
#pragma once

#include "framework/qv_types.h"
#include "platform/os_textedit.h"
#include "ui/gdi.h"

struct QVWIND;
struct QVELEMENT;
struct OS_WINDOW;
struct OS_DRAG;

constexpr u32 kQVDRAG_NO_ROW = 0xFFFFFFFF;  // rows are u32; this one is none

// Window-hook messages of drag and drop.
enum : i16 {
  kQVDRAG_MSG_ENTER = 30,        // to all windows: a drag came over the program's windows
  kQVDRAG_MSG_LEAVE = 31,        // to all windows: it left them
  kQVDRAG_MSG_DROP = 36,         // a = entry count or 0, b = element index, element, x = the list or 0
  kQVDRAG_MSG_SWAP = 37,         // a = source row, b = element index, element, x = target row
  kQVDRAG_MSG_HOVER = 48,        // a drag rested 2 s over a row view: b = its element index
};

// Flavour types with a meaning here.
enum : u32 {
  kQVDRAG_HFS = 0x68667320,      // 'hfs ' file records (QVDRAGFILE in our own lists)
  kQVDRAG_FOLDER = 0x64697279,   // 'diry' folders, handled as 'hfs '
  kQVDRAG_FURL = 0x6675726C,     // 'furl' file URL, offered with every 'hfs '
  kQVDRAG_PICT = 0x50494354,     // 'PICT'
  kQVDRAG_TEXT = 0x54455854,     // 'TEXT'
  kQVDRAG_RGBA = 0x52474241,     // 'RGBA'
  kQVDRAG_ANY = 0x2A2A2A2A,      // '****' registration: any flavour
};

// A file as flavour 'hfs ' carries it inside the program (several follow one another in a block).
typedef struct QVDRAGFILE {
  u32 fileType;
  u32 creator;
  u16 finderFlags;
  QVFSSPEC spec;
  u8 folderResolved;             // a dropped Finder folder was turned into its contents
} __attribute__((packed)) QVDRAGFILE;
static_assert(sizeof(QVDRAGFILE) == 533);

// The HFS flavour record of the drag itself: type, creator, Finder flags, volume, folder, name.
typedef struct QVDRAGHFS {
  u32 fileType;
  u32 creator;
  u16 finderFlags;
  i16 volume;
  i32 folder;
  u8 name[64];                   // Str63
} __attribute__((packed)) QVDRAGHFS;
static_assert(sizeof(QVDRAGHFS) == 80);

// One typed piece of a drag.
typedef struct QVDRAGFLAVOR {
  u32 type;                  // four-character code
  void* data;
  u32 size;
  u16 flags;                 // 1 data is a handle, 2 a framework block (freed after the drag); 0 the owner's
  // in the first entry of a delivered drop only
  u16 dropRow;
  u16 dropColumn;
  struct QVELEMENT* target;
  u16 count;
} QVDRAGFLAVOR;

enum : u16 {
  kQVDRAG_ON_SOURCE = 1,     // a drop on the source element itself is allowed
  kQVDRAG_OUTLINE = 2,       // drag the region's or rectangle's outline
};

// Registers an element as a drop target for a flavour ('****': any); an identical registration
// answers true. False, logged, for a missing element or one without a window.
bool QV_DRAG_ADD_ELEMENT_FLAVOR(struct QVWIND* window, u16 index, u32 flavour);
// Removes an element's drop registrations (flavour 0: all of them; index 0: the whole window's).
void QV_DRAG_REMOVE_ELEMENT_FLAVOR(struct QVWIND* window, u16 index, u32 flavour);
// Removes every registration of a window.
void QV_DRAG_REMOVE_WINDOW(struct QVWIND* window);

// After a mouse-down: true once the mouse has moved more than 3 pixels either way while the
// button stays down, within a second; false when the button comes up, the second passes,
// dragging is switched off (behaviour window flag 32) or a drag is under way.
bool QV_DRAG_TEST_DRAG_START();
// The same test with a 2-second limit, whatever the dragging switch says; sets no cursor.
bool QV_DRAG_TEST_MOUSE_MOVE();
// Drags the outline of a rectangle with the mouse over the program's windows, without the drag
// service. The callback hears (window under the mouse or NULL, the mouse in that window's
// coordinates or global ones, refcon). In: the start point in the window's coordinates (NULL: its
// view's last click), the window and the rectangle in its coordinates. Out after the release: the
// window the mouse ended over (NULL for none), the rectangle's last place and the mouse in that
// window's coordinates. Answers the callback's last answer, 1 without one.
typedef u8 (*QVDRAGRECTPROC)(struct QVWIND* window, QVPOINT point, void* refcon);
u8 QV_DRAG_RECT(QVPOINT* point, struct QVWIND** window, QVRECT* rect, QVDRAGRECTPROC proc, void* refcon);
// Drags the flavours from an element; 1 once the drag has ended, 0 when none started. The data of
// entries with flag 1 or 2 is freed afterwards.
u8 QV_DRAG(struct QVWIND* window, u16 index, QVDRAGFLAVOR* flavours, u16 count, const OS_REGION* region,
           const QVRECT* rect, u16 options);
// True while a drag is over the program's windows or a row swap waits for its pass.
bool QV_DRAG_DRAGGING();
// During a row swap's message 37: the source row whole (a carries only its low 16 bits);
// kQVDRAG_NO_ROW at any other time.
u32 QV_DRAG_SWAP_SOURCE_ROW();
// The first item's bounds of the last general drop, in the target window's coordinates.
void QV_DRAG_GET_DROPRECT(QVRECT* rect);
// The first entry of the type (NULL also for no list or a count below 1).
QVDRAGFLAVOR* QV_DRAG_FIND_FLAVOR(QVDRAGFLAVOR* flavours, i16 count, u32 type);
// Frees every entry's data of a delivered list (handles and blocks) and the list.
void QV_DRAG_DISPOSE_LIST(QVDRAGFLAVOR* flavours, u16 count);

// The file URL of a host path: "file://" and the path with every byte outside the unreserved
// characters and '/' percent-encoded. False when it would be longer than 255 characters.
bool _QV_DRAG_FILE_URL(const char* path, char* url, u32 capacity);

// ---- start-up ----
// Empties the registrations and installs the tracking and receive handlers for all windows.
void _QV_DRAG_INIT();
void _QV_DRAG_KILL();
// The handlers the drag service calls (the fuzz program and tests call the receive one directly).
i16 _QV_DRAG_TRACK_HANDLER(i16 message, struct OS_WINDOW* window, void* state, struct OS_DRAG* drag);
i16 _QV_DRAG_RECEIVE_HANDLER(struct OS_WINDOW* window, void* state, struct OS_DRAG* drag);
// The send procedure of our drags: keeps the promise of a flavour of the list (its reference; the
// item reference is the entry count), 'furl' built from the last 'hfs ' entry.
i16 _QV_DRAG_SEND(u32 type, void* list, u32 item, struct OS_DRAG* drag);
// The state the handlers take as their reference.
void* _QV_DRAG_STATE();

// ---- the controls the drag reaches above this layer ----
// Row views and colour pickers live in the controls library; it hands their procedures over at
// start. Each takes the control's element. Rows are u32, kQVDRAG_NO_ROW for none.
typedef struct QVDRAGCONTROLS {
  u32 (*rowCount)(struct QVELEMENT* rowView);
  u32 (*currentRow)(struct QVELEMENT* rowView);
  u8 (*multiple)(struct QVELEMENT* rowView);                      // multiple selection
  u32 (*selectedCount)(struct QVELEMENT* rowView, u32* first);    // first selected row, or none
  QVRECT (*listRect)(struct QVELEMENT* rowView);                  // window coordinates
  u32 (*rowAt)(struct QVELEMENT* rowView, QVPOINT point);         // an existing row under the point, or none
  u16 (*columnAt)(struct QVELEMENT* rowView, QVPOINT point);      // 0xFFFF none
  QVRECT (*rowRect)(struct QVELEMENT* rowView, u32 row);          // window coordinates
  void (*selectRow)(struct QVELEMENT* rowView, u32 row);
  void (*selectNone)(struct QVELEMENT* rowView);
  void (*redrawRow)(struct QVELEMENT* rowView, u32 row);
  // the vertical scroll bar: false when there is none; setScroll notifies as a user's change
  u8 (*scrollBar)(struct QVELEMENT* rowView, u32* value, u32* maximum);
  void (*setScroll)(struct QVELEMENT* rowView, u32 value);
  // a colour picker takes an 'RGBA' drop as its value (NULL: no colour pickers)
  void (*pickerSetColour)(struct QVELEMENT* picker, const void* data, u32 size);
} QVDRAGCONTROLS;
void QV_DRAG_SET_CONTROLS(const QVDRAGCONTROLS* controls);  // NULL: none

#ifdef TAVIK_TEST_SEAMS
// Tests: a procedure that sees every QV_DRAG call (NULL: none).
typedef void (*QVDRAGRECORDER)(struct QVWIND* window, u16 index, const QVDRAGFLAVOR* flavours, u16 count,
                               const OS_REGION* region, const QVRECT* rect, u16 options);
void QV_DRAG_TEST_SET_RECORDER(QVDRAGRECORDER recorder);
// Tests: whether the element is registered for exactly that flavour.
bool QV_DRAG_TEST_IS_REGISTERED(struct QVWIND* window, u16 index, u32 flavour);
#endif
