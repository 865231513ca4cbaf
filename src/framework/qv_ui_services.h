// The window, view, menu and dialog services as the framework core and the shell reach them. The
// window layer sits above the framework, so it installs its procedures in this table when it starts;
// with no table installed (or a NULL entry) every call behaves as it does without a user interface:
// nothing is drawn, no window takes anything, and queries answer 0.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"

struct QVWIND;
struct QVELEMENT;
struct OS_SURFACE;
// A window hook: hook(window, message, a, b, element, x, user data); nonzero means handled.
typedef u32 (*QVWINDHOOK)(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                          void* userData);
struct QVDITEM;
// An element handler: handler(window, element, message, a, b); messages 0..20 of the element protocol.
typedef u32 (*QVELEMHOOK)(struct QVWIND* window, struct QVELEMENT* element, i16 message, std::intptr_t a,
                          std::intptr_t b);

// Tree views. The cell hook is called as hook(tree, message, item, data, user data): 3 asks for the
// item's icon (data: u16* icon index), 4 for its row (data: QVTREEROW*, one text per column, the
// first column being the item's own), 20 is answered 2.
constexpr u16 kQV_TREE_MAX_CELLS = 8;
typedef struct QVTREEROW {
  u16 cellCount;                   // the texts filled
  Str255 cells[kQV_TREE_MAX_CELLS];
} QVTREEROW;
// One row of a list dialog: its text (at most 255 characters).
typedef void (*QVLISTROWPROC)(const void* list, u16 index, StringPtr text);
typedef u32 (*QVTREEHOOK)(void* tree, u16 message, void* item, void* data, void* userData);
enum : u16 {
  kQV_TREE_MSG_ICON = 3,
  kQV_TREE_MSG_ROW = 4,
  kQV_TREE_MSG_20 = 20,
  kQV_TREE_ITEM_USER = 1,          // item property: the user value (std::uintptr_t)
  kQV_TREE_ITEM_KIND = 7,          // item property: the kind code (u32)
};

// Column lists: a row view with a header whose columns (titles and widths) and cell texts come
// from the owner's record, which the owner keeps as long as its list lives. A cell the owner marks
// disabled is drawn in the disabled colour.
constexpr u16 kQV_COLUMN_LIST_MAX = 8;
typedef void (*QVCOLUMNCELLPROC)(void* user, u32 row, u16 column, StringPtr text, u8* disabled);
typedef struct QVCOLUMNLIST {
  u16 columns;                                // at most kQV_COLUMN_LIST_MAX
  ConstStringPtr titles[kQV_COLUMN_LIST_MAX];  // header texts (NULL: none)
  u16 widths[kQV_COLUMN_LIST_MAX];             // pixels
  QVCOLUMNCELLPROC cell;
  void* user;
} QVCOLUMNLIST;
constexpr u32 kQV_COLUMN_LIST_NO_ROW = 0xFFFFFFFFu;
constexpr i32 kQV_COLUMN_LIST_CHANGED = 1; // a click's answer: the selection changed
constexpr i32 kQV_COLUMN_LIST_SAME = 2;    // a click's answer: on a row, the selection as it was
constexpr i32 kQV_COLUMN_LIST_DOUBLE = 5;  // a click's answer: a double click on a row
constexpr i16 kQV_COLUMN_LIST_EDITED = 32; // window message: a cell's edit ended (a column, x row)
// Row views of several columns whose cells their owner gives (the entry rowViewColumns): the cell
// procedure fills the text of (row, column), and whether it is drawn bold or red; the row
// kQV_ROWS_HEADER asks for a header cell. The move procedure, when given, moves the owner's row
// `from` to `to` after the user dragged it.
constexpr u32 kQV_ROWS_HEADER = 0xFFFFFFFEu;
constexpr u32 kQV_ROWS_ALL = 0xFFFFFFFFu;  // rowViewRedrawRow: every row (kQV_ROWS_HEADER: the header)
enum : u32 {
  kQV_ROWS_WITH_HEADER = 1,   // a header line above the rows
  kQV_ROWS_MULTI = 2,         // several rows can be selected
};
typedef struct QVROWCELL {
  Str255 text;
  u8 bold;
  u8 red;
  i16 rightInset;  // above 0: the text right-aligned to end this far before the cell's right edge
  i16 icon;        // a colour icon (16 x 16) at the cell's right end, centred; 0 none
} QVROWCELL;
typedef void (*QVROWCELLPROC)(void* refcon, u32 row, u16 column, QVROWCELL* cell);
// An owner's own drawing of a cell, offered after its background is painted and the text colour
// set (gdi: the drawing context, cell: its rectangle); nonzero when the owner drew it, so no text
// follows.
typedef u8 (*QVROWDRAWPROC)(void* refcon, u32 row, u16 column, void* gdi, const QVRECT* cell);
typedef void (*QVROWMOVEPROC)(void* refcon, u32 from, u32 to);
// A header click on a data column offered to the owner (ascending: the column's mark is 1 now);
// nonzero when the owner sorted. A drag started from the selected rows (nonzero: one ran).
typedef u8 (*QVROWSORTPROC)(void* refcon, u16 column, u8 ascending);
typedef i32 (*QVROWDRAGPROC)(void* refcon);
// One typed piece of a drag or of the clipboard; the data stays its owner's.
typedef struct QVUIFLAVOUR {
  u32 type;
  const void* data;
  u32 size;
} QVUIFLAVOUR;

typedef struct QVUISERVICES {
  // start, idle and stop of the window layer (cursor, pens, views, drag and drop, windows, menus)
  void (*init)();
  void (*idle)();            // tooltip, desktop, window and text-editor idles, once per frame
  void (*kill)();
  // dispatch
  u32 (*sendEvent)(i16 message, i16 a, i16 b, u32 c, u8 activeOnly, u32 windowClass);
  void (*handleEditMenu)(u16 command);
  u8 (*isShortcut)(u16 key, u16* menu, u16* item);
  u8 (*keyFilter)(u16* key);
  void (*keyAll)(u16 key);
  void* (*topDialog)();                   // the window of the frontmost modal dialog, if any
  u32 (*dialogFlags)(void* window);
  void (*dialogDone)(void* window, u16 result);
  u8 (*hitDefault)(void* window);         // Return/Enter in a modal dialog; 0 when it has none
  u8 (*hitCancel)(void* window);          // Escape in a modal dialog; 0 when it has none
  u32 (*menuCommand)(u16 menu, u16 item); // the command word of a menu item
  u8 (*handleFrameworkMenu)(u16 menu, u16 item);  // window, layout, style, size and font menus
  void (*menuSetup)();                    // window menu and text-window menus
  void (*menuTrack)(i16 v, i16 h, u32* choice);
  void (*showAboutText)();
  // views
  void* (*viewOfWindow)(void* systemWindow);
  void (*viewUpdate)(void* view);
  void (*viewChangeColors)();             // recolours every view's appearance pens and views
  void (*layerCheckHilite)();
  void (*layerCheckZOrder)();
  void (*viewSystemEvent)(i16 part, void* systemWindow, QVPOINT where, u16 modifiers);
  void (*suspendResume)(u8 inFront);
  void (*mouseMoved)();
  void (*mouseWheel)(i32 delta, QVPOINT where, u8 horizontal);
  u8 (*dragging)();
  // the message-log window
  void* (*messageWindowNew)();
  u8 (*windowVisible)(void* window);
  void (*windowShow)(void* window);
  void (*messageWindowMark)(void* window, u8 change);  // 1 a row added, 2 last row changed, 3 all
  void (*windowKill)(void* window);
  void (*setCursor)(u16 id);
  // modal dialogs, their elements and the standard editors (the preference panels use these)
  u16 (*dlgDo)(u16 resourceId, u32 style, QVWINDHOOK hook, void* userData);  // the dialog's result
  u8 (*apbeEdit)();                                   // appearance and behaviour editor: 1 OK
  void (*alert)(ConstStringPtr text);                 // the standard alert
  u16 (*windAppendItems)(struct QVWIND* window, const struct QVDITEM* items, i16 firstIndex, u16 option);
  void (*windRemoveItems)(struct QVWIND* window, u16 from, u16 to, u8 erase);  // numbers in [from, to)
  void (*windCentre)(struct QVWIND* window);
  void (*windSetFocus)(struct QVWIND* window, u16 element);
  void (*windEraseRect)(struct QVWIND* window, const QVRECT* rect);
  u32 (*windHandleStdEvent)(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x);
  void (*elementSetVis)(struct QVWIND* window, u16 element, u8 visible);
  void (*elementSetState)(struct QVWIND* window, u16 element, u8 enabled);
  void (*elementSetTitle)(struct QVWIND* window, u16 element, ConstStringPtr title);
  u8 (*elementGetPos)(struct QVWIND* window, u16 element, QVRECT* rect);
  void (*elementSetPos)(struct QVWIND* window, u16 element, const QVRECT* rect, u8 redraw);
  // a row view of rowCount rows rowHeight pixels high; rows are drawn by the window layer's
  // drawing for the refcon it was set up with
  void (*rowViewSetup)(struct QVWIND* window, u16 element, u16 rowHeight, u32 rowCount, void* refcon);
  void (*rowViewSelect)(struct QVWIND* window, u16 element, u32 row);
  // windows that a module keeps itself (made from a window resource; NULL when none can be made)
  struct QVWIND* (*windowNew)(u16 resourceId, QVWINDHOOK hook, void* userData);
  void (*windowSetTitle)(struct QVWIND* window, ConstStringPtr title);
  void (*windowHide)(struct QVWIND* window);
  void (*windowRedraw)(struct QVWIND* window);                      // on the window's next idle
  void (*elementSetValue)(struct QVWIND* window, u16 element, i32 value);  // meters, lamps
  // windows made from a layout with window flags and a class (the hook receives 18 before this
  // answers); shown at the place the user last gave them; closed (20 to the hook) and freed
  struct QVWIND* (*windowNewExt)(i16 layout, u32 flags, QVWINDHOOK hook, void* userData, u32 windowClass);
  void (*windowShowPrefered)(struct QVWIND* window);
  void (*windowSetMinSize)(struct QVWIND* window, i16 width, i16 height);
  void (*windowClose)(struct QVWIND* window);
  // typed number fields: an element becomes a field with a label, a value type (3 integers),
  // options and a range; the focus chain takes the elements in the order given
  u8 (*numberFieldInit)(struct QVWIND* window, u16 element, ConstStringPtr label, u16 valueType, u16 options,
                        f64 minimum, f64 maximum);
  f64 (*numberFieldValue)(struct QVWIND* window, u16 element);
  void (*focusChainAdd)(struct QVWIND* window, u16 element);
  // tree views: items carry a kind code (item property 7) and a user value (property 1); the
  // tree asks its cell hook for every row's texts and icon
  void* (*treeNew)(struct QVWIND* window, u16 element, ConstStringPtr title, u16 itemHeight, u16 indent,
                   QVTREEHOOK hook, u32 options, void* userData);
  u8 (*treeAddIcon)(void* tree, i16 iconResource, u16 width, u16 height, u16* index);
  u8 (*treeAddColumn)(void* tree, ConstStringPtr title, u16 width, u8 redraw);
  void* (*treeAddItem)(void* tree, void* parent, std::uintptr_t userData, u8 redraw, u32 kind);
  u8 (*treeDeleteItem)(void* tree, void* item, u8 withChildren, u8 redraw);
  u8 (*treeGetItemProperty)(void* tree, void* item, u16 property, void* out);
  u8 (*treeBuildArray)(void* tree);
  void (*treeDraw)(void* tree);
  void (*treeKill)(void* tree);
  // movie outputs: elements a module takes over, the window's content, class and view, the
  // standard message, meters and the drawing the movie layer does around its pictures
  u8 (*elementGetVis)(struct QVWIND* window, u16 element);
  struct QVELEMENT* (*elementGet)(struct QVWIND* window, u16 element);  // NULL when there is none
  u8 (*elementRect)(struct QVELEMENT* element, QVRECT* rect);
  // the element's handler; the layer clears the element's control state word when it changes
  void (*elementSetHandler)(struct QVELEMENT* element, QVELEMHOOK handler);
  void (*elementSetFrames)(struct QVELEMENT* element, const QVRECT* inner, const QVRECT* outer);
  u16 (*elementAdd)(struct QVWIND* window, u16 id, u16 kind, const QVRECT* rect);
  u8 (*windowContentRect)(struct QVWIND* window, QVRECT* rect);  // window property 3
  u32 (*windowFlags)(struct QVWIND* window);                      // 0x800000: content hidden
  void (*windowSetClass)(struct QVWIND* window, u32 classId);
  u32 (*windowClass)(struct QVWIND* window);
  void* (*windowUserData)(struct QVWIND* window);
  struct QVWIND* (*windowNewStyled)(u16 resourceId, u32 style, QVWINDHOOK hook, void* userData);
  void* (*windowPort)(struct QVWIND* window);                     // the drawing target
  u8 (*viewSize)(struct QVWIND* window, i16* width, i16* height);
  void (*viewSetSize)(struct QVWIND* window, i16 width, i16 height);
  void (*viewSetTitle)(struct QVWIND* window, ConstStringPtr title);    // view property 6
  void (*windowSetMenuName)(struct QVWIND* window, ConstStringPtr name);  // "-" keeps it out
  void (*messageShow)(ConstStringPtr text);
  void (*messageHide)(u32 minimumTicks);
  void (*meterSetup)(struct QVWIND* window, u16 element, i32 a, i32 b, i32 c, i32 d, i32 e);
  void (*elementSetValueByType)(struct QVWIND* window, u16 element, u16 type, i32 value);
  void (*fillRect)(struct QVWIND* window, const QVRECT* rect, u16 red, u16 green, u16 blue);
  void (*shadowRect)(struct QVWIND* window, const QVRECT* rect);
  // text measure: the width of a text and the font's ascent and descent (style bit 1 bold);
  // false when the font is not known
  u8 (*textMeasure)(ConstStringPtr font, u16 size, u8 style, ConstStringPtr text, i16* width, i16* ascent,
                    i16* descent);
  // the stream meters: an element drawn in one of its kind's variants
  void (*elementSetVariant)(struct QVWIND* window, u16 element, u16 variant);
  // the video nodes: the window an element belongs to, and a picture copied (scaled) from a
  // rectangle of its pixels into a rectangle of the window's view
  struct QVWIND* (*elementWindow)(struct QVELEMENT* element);
  void (*viewCopyPicture)(struct QVWIND* window, const struct OS_SURFACE* picture, const QVRECT* source,
                          const QVRECT* destination);
  // values and pane sets of the sound layer's panels and monitor: an element's value (a check
  // box's state, a pop-up's item); one window idle pass over every window; a pane set in an
  // element with one page (its id, its layout, its hook and user data), selected at once
  i32 (*elementGetValue)(struct QVWIND* window, u16 element);
  void (*windowIdleAll)();
  void* (*paneSetNew)(struct QVWIND* window, u16 element, u16 pageId, i16 layout, QVWINDHOOK hook, void* userData);
  void (*paneSetKill)(void* paneSet);
  // a pop-up's items: the element's menu (menuId, from the resource file when it has one) takes
  // count items (P-strings; "-" a separator; NULL items: the menu keeps the items it has), those
  // whose enabled byte is 0 disabled, and the element shows item chosen (from 1)
  void (*popupSetItems)(struct QVWIND* window, u16 element, i16 menuId, const u8* const* items, const u8* enabled,
                        u16 count, u16 chosen);
  // the FireWire DV panels: a text field with a label and a longest length, its text read back;
  // the standard list dialog (rows from 1, drawn from the texts the row procedure gives; the row
  // chosen, 0 when none); the host selection dialog on a CLS_ADR with a prompt (1 when changed)
  u8 (*textFieldInit)(struct QVWIND* window, u16 element, ConstStringPtr label, u16 maxLength);
  void (*elementGetText)(struct QVWIND* window, u16 element, StringPtr text, u16 maxLength);
  u16 (*askListItem)(ConstStringPtr title, u16 count, u16 preselected, QVLISTROWPROC row, const void* list);
  u8 (*selectHost)(void* address, ConstStringPtr prompt);
  // the movie player: whether a window is one of the listed windows; full screen on a screen of
  // the screen list (its index) at a requested size with flags, answering the covering window and
  // the restore state its end takes back (false: refused)
  u8 (*windowExists)(struct QVWIND* window);
  u8 (*fullScreenBegin)(u32 screen, i16 width, i16 height, u32 flags, struct QVWIND** window, void** restore);
  void (*fullScreenEnd)(void* restore);
  // the text viewer player: a read-only (or editable) text field on an element in a font, size
  // and field options; its whole text set (NULL, 0 empties it); an element property set
  u8 (*textViewInit)(struct QVWIND* window, u16 element, ConstStringPtr font, u16 size, u16 options, u8 readOnly);
  void (*elementSetText)(struct QVWIND* window, u16 element, const u8* text, u32 length);
  void (*elementSetProperty)(struct QVWIND* window, u16 element, u16 property, i32 value);
  // the framework's file picker: choose an existing file (type four spaces: any; the exclusion
  // procedure, optional, answers true for files not to list), a folder and name to store a file
  // (the file spec's name proposes it), or a folder; 1 when confirmed, the file spec then naming it
  u8 (*pickFile)(QVFSSPEC* spec, ConstStringPtr prompt, u32 type, u8 (*exclude)(QVFSSPEC* spec, u32 type));
  u8 (*pickStoreFile)(QVFSSPEC* spec, ConstStringPtr prompt);
  u8 (*pickFolder)(QVFSSPEC* spec, ConstStringPtr prompt);
  // the database's query editor: an element made a pop-up control on its own copy of a menu
  // resource (a title replaces the menu's title, "" shows none; the title above the box or to its
  // left); typed values of an element in the element layer's value forms (kQVUI_VAL_ below); an
  // element taken out of the focus chain; the standard yes/no question (1 yes) and date dialog on a
  // date-time with a prompt (1 when confirmed and written back)
  u8 (*popupInit)(struct QVWIND* window, u16 element, i16 menuId, ConstStringPtr title, u8 titleAbove);
  void (*elementSetTyped)(struct QVWIND* window, u16 element, u16 form, const void* value);
  void (*elementGetTyped)(struct QVWIND* window, u16 element, u16 form, void* value);
  void (*focusChainRemove)(struct QVWIND* window, u16 element);
  u8 (*askQuestion)(ConstStringPtr text);
  u8 (*askDate)(QVT* dateTime, ConstStringPtr prompt);
  // the object URL editor (a NUL-terminated text of at most 500 bytes edited in place, browsing
  // for a folder with mode 2, for a file with 1; 1 when confirmed)
  u8 (*askObjectUrl)(char* url, ConstStringPtr title, u32 browseMode);
  // column lists on an element with its vertical bar (an element, or 0); the row count (the
  // selection stays while it is in range); the selected row (kQV_COLUMN_LIST_NO_ROW: none) and a
  // row selected and scrolled to; a click on the element handed to the list (its answer, with the
  // data column under the click, -1 for none); an in-place text edit of a cell of at most maxLength
  // characters, loaded from `value` and stored back into it when it ends, which the window hook
  // learns as message kQV_COLUMN_LIST_EDITED (the owner keeps `value` until then)
  void* (*columnListNew)(struct QVWIND* window, u16 element, u16 vScroll, const QVCOLUMNLIST* owner);
  void (*columnListSetCount)(void* list, u32 rows);
  u32 (*columnListSelected)(void* list);
  void (*columnListSelect)(void* list, u32 row);
  i32 (*columnListClick)(void* list, i16* column);
  u8 (*columnListEdit)(void* list, u32 row, u16 column, StringPtr value, u16 maxLength);
  // menus of the resource file that a module fills (the serial ports' menu): the menu (made from
  // the resource, or empty when there is none), its item count, an item appended, item n deleted
  void* (*menuGet)(i16 id);
  u16 (*menuCountItems)(void* menu);
  void (*menuAppendItem)(void* menu, ConstStringPtr text);
  void (*menuDeleteItem)(void* menu, u16 item);
  // a tree item's property set (1 open, u8); redraw rebuilds and draws the tree
  u8 (*treeSetItemProperty)(void* tree, void* item, u16 property, void* value, u8 redraw);
  // the VideoStore pages of the VTR window: a digit display over an element (a display style of the
  // controls: 0 numbers, 1 time codes, 3 texts; a digit count; its values through elementSetTyped);
  // a line of text asked for (the text in and out; 1 answered)
  u8 (*lcdInit)(struct QVWIND* window, u16 element, u16 style, u16 digits);
  u8 (*askText)(StringPtr text, ConstStringPtr prompt);
  // the network address pane and preference pages: a pane set over an element (tabs: folder
  // tabs over it, else none) whose pages are added with a tab title, an id, a layout, a hook and
  // user data and shown by id; a window's or element's context menu (registered by menu id; its
  // items refilled, from the menu handed in its set-up message 63)
  void* (*paneNew)(struct QVWIND* window, u16 element, u8 tabs);
  u8 (*paneAdd)(void* paneSet, ConstStringPtr title, u32 pageId, i16 layout, QVWINDHOOK hook, void* userData);
  void (*paneSelect)(void* paneSet, u32 pageId);
  u8 (*contextMenuRegister)(struct QVWIND* window, u16 element, i16 menuId);
  void (*contextMenuUnregister)(struct QVWIND* window, u16 element);
  void (*menuSetItems)(void* menu, const u8* const* items, u16 count);
  // the VTR window and its panels: a slider of a style (the controls' slider styles) over an
  // element with the range 0..maximum; a colour icon shown on an icon button, the previous one
  // answered (the caller keeps owning both); a pane set with a tab strip over an element (the pane
  // flags of the window layer), its pages added by id and one selected; whether a window is the
  // frontmost document window
  u8 (*sliderInit)(struct QVWIND* window, u16 element, u16 style, u32 maximum);
  struct QVCICON* (*elementSwapIcon)(struct QVWIND* window, u16 element, struct QVCICON* icon);
  void* (*paneSetNewTabs)(struct QVWIND* window, u16 element, u32 flags);
  u8 (*paneSetAddPage)(void* paneSet, ConstStringPtr title, u32 pageId, i16 layout, QVWINDHOOK hook, void* userData);
  u8 (*paneSetSelect)(void* paneSet, u32 pageId);
  u8 (*windowIsFront)(struct QVWIND* window);
  // an element's fill colour (a lamp's light, 16-bit parts) and whether it is enabled; the next
  // window of a class after a window (NULL: the first); a window's user data replaced; one item of
  // an element's pop-up enabled or disabled
  void (*elementSetColour)(struct QVWIND* window, u16 element, u16 red, u16 green, u16 blue);
  u8 (*elementEnabled)(struct QVWIND* window, u16 element);
  struct QVWIND* (*windowFind)(struct QVWIND* after, u32 windowClass);
  void (*windowSetUserData)(struct QVWIND* window, void* userData);
  void (*popupEnableItem)(struct QVWIND* window, u16 element, u16 item, u8 enabled);
  // the progress window of a long task: opened with a title, its bar drawn at value of maximum,
  // closed
  void* (*progressNew)(ConstStringPtr title);
  void (*progressDraw)(void* progress, f32 maximum, f32 value);
  void (*progressKill)(void* progress);
  // row views of several columns (above): set up on an element with a row height, the column
  // widths (the first takes what the others leave), options and the owner's procedures; the rows
  // shown, the selected rows (their number, at most max, in order), one row (or all) drawn anew,
  // the columns sized to their texts. A click the window hook hands on is handled as the row view
  // takes it and answers its click result (5: a double click; with a move procedure a drag moves
  // the row)
  u8 (*rowViewColumns)(struct QVWIND* window, u16 element, u16 rowHeight, u16 columnCount, const u16* widths,
                       u32 options, QVROWCELLPROC cell, QVROWMOVEPROC move, void* refcon);
  void (*rowViewSetCount)(struct QVWIND* window, u16 element, u32 rows);
  u32 (*rowViewCount)(struct QVWIND* window, u16 element);
  u32 (*rowViewSelected)(struct QVWIND* window, u16 element, u32* rows, u32 max);
  void (*rowViewRedrawRow)(struct QVWIND* window, u16 element, u32 row);
  void (*rowViewFitColumns)(struct QVWIND* window, u16 element);
  i32 (*rowViewClick)(struct QVWIND* window, u16 element);
  // the window's size procedure: it may change the width and height the user asks for (and
  // answers 1 when the view takes them)
  void (*windowSetSizeProc)(struct QVWIND* window, u8 (*proc)(struct QVWIND* window, u16* width, u16* height));
  // the weekly time-slot editor (a QVS, copied back on OK: 1)
  u8 (*askSlot)(void* schedule, ConstStringPtr title);
  // column lists (above) of several selected rows: the list made one (a click selects its row
  // alone, a command-click adds or takes away its row, a shift-click a run of rows); whether a row
  // is selected; a row selected or not; the row the last click fell on (kQV_COLUMN_LIST_NO_ROW:
  // none)
  void (*columnListMultiple)(void* list);
  u8 (*columnListRowSelected)(void* list, u32 row);
  void (*columnListSetRowSelected)(void* list, u32 row, u8 selected);
  u32 (*columnListClickedRow)(void* list);
  // a progress window's own title (progressNew's text stands in its box)
  void (*progressSetWindowTitle)(void* progress, ConstStringPtr title);
  // the database's table windows and record editor, on row views of several columns: the columns
  // (words of the row view: data column, sort mark 0x6000, hidden 0x8000; widths, NULL keeps
  // them); header clicks offered to a sort procedure and drags of the selected rows started by a
  // drag procedure, both called with the owner's refcon; the data column under the last click (-1
  // none); every row selected; an in-place edit of a cell (the row view's value types: 1 text, 3
  // integer, 4 float, 5 time code, 6 hex, 9 password, 11 u16; the value is read from and written
  // back to `value` when the edit ends, which the window hook learns as message 32) and its end
  // (the row view's element, 0 when none ran)
  void (*rowViewSetColumns)(struct QVWIND* window, u16 element, u16 count, const u16* words, const u16* widths);
  void (*rowViewSetProcs)(struct QVWIND* window, u16 element, QVROWSORTPROC sort, QVROWDRAGPROC drag);
  i16 (*rowViewClickColumn)(struct QVWIND* window, u16 element);
  void (*rowViewSelectAll)(struct QVWIND* window, u16 element);
  u8 (*rowViewEditBegin)(struct QVWIND* window, u16 element, u32 row, u16 column, i16 type, f32 minimum,
                         f32 maximum, void* value, u16 style);
  u16 (*rowViewEditEnd)();
  // drags and the clipboard: a drag of flavours from an element (options 1: the option key's
  // drag), an element taking drops of a flavour type, one flavour of a delivered drop (message
  // 36's list and count; its data lives as long as the message); the clipboard cleared, a flavour
  // added to it, whether it holds one, and one read into a new framework block (NULL: none)
  u8 (*dragStart)(struct QVWIND* window, u16 element, const QVUIFLAVOUR* flavours, u16 count, u16 options);
  u8 (*dropAccept)(struct QVWIND* window, u16 element, u32 type);
  u8 (*dropFlavour)(std::uintptr_t list, u16 count, u16 index, QVUIFLAVOUR* flavour);
  void (*clipClear)();
  u8 (*clipSet)(u32 type, const void* data, u32 size);
  u8 (*clipHas)(u32 type);
  void* (*clipGet)(u32 type, u32* size);
  // a text edited in a modal text window (a framework block in and out, NULL for none; 1 on OK),
  // the standard duration dialog on a QVD (1 when confirmed)
  u8 (*askLongText)(ConstStringPtr title, void** text, u32* size, u8 readOnly);
  u8 (*askDuration)(void* duration, ConstStringPtr title);
  // the device window: an element that takes drops of a flavour (delivered to the window hook as
  // message 36, a row swap as 37); a click on a column list whose rows may be dragged to reorder
  // them (its answer as columnListClick's)
  u8 (*dragAcceptFlavour)(struct QVWIND* window, u16 element, u32 flavour);
  i32 (*columnListClickReorder)(void* list, i16* column);
  // the data and size of the first entry of a flavour in a delivered drop (message 36's list and
  // count); NULL when it has none
  const void* (*dragFlavourData)(void* list, u16 count, u32 flavour, u32* size);
  // the player panes: the standard alert closing itself after some seconds (0: it waits); an
  // element's tool tip (at most 63 characters); an element taking dropped items of a flavour, or
  // no longer (flavour 0: none); a menu item's enabled state and check mark; a window message whose
  // x is the address of a record, sent to every window (the first nonzero answer of a hook ends it)
  void (*alertTimed)(ConstStringPtr text, i16 seconds);
  void (*elementSetTooltip)(struct QVWIND* window, u16 element, ConstStringPtr text);
  u8 (*elementAcceptDrops)(struct QVWIND* window, u16 element, u32 flavour, u8 on);
  void (*menuSetItemState)(void* menu, u16 item, u8 enabled, u8 checked);
  u32 (*broadcastRecord)(i16 message, const void* record);
  // the Rudodud router's crosspoint panel: a tab strip over an element (a style of the controls' tab
  // strips; mode 1: every tab toggles on its own), its tabs appended with an id, a tab's state read
  // and set (0 disabled, 1 normal, 2 selected), the strip's last press (the id of the tab it
  // changed, 0 none); the mouse polled while its button is held (the pointer in the window's
  // coordinates; 0 once the button is up); the standard colour dialog on three u16 (red, green,
  // blue) with a prompt (1 when confirmed and written back)
  void* (*tabStripNew)(struct QVWIND* window, u16 element, u16 style, u16 mode);
  u8 (*tabStripAdd)(void* strip, ConstStringPtr title, u32 id);
  u16 (*tabStripState)(void* strip, u32 id);
  void (*tabStripSetState)(void* strip, u32 id, u16 state);
  i16 (*tabStripHandle)(void* strip);
  u8 (*mouseStillDown)(struct QVWIND* window, QVPOINT* where);
  u8 (*askColour)(u16* rgb, ConstStringPtr prompt);
  // the HID window: where a delivered drop (message 36's list and count) fell on a row view, its
  // row (the row count below the last row) and its data column (-1 none; 0 when the target is no
  // row view); a tree's own context-menu items after its standard ones ("-" a separator), chosen
  // as tree message 23 with the item's index from 0
  u8 (*dropPlace)(void* list, u16 count, u32* row, i16* column);
  u8 (*treeAddMenuItem)(void* tree, ConstStringPtr text);
  // the player panes' backgrounds, drawn into the window's view: a rectangle filled with a colour
  // faded from `from` to `to` percent (direction 4: column by column, 5: row by row), and a
  // one-pixel frame of a colour just inside a rectangle
  void (*gradientRect)(struct QVWIND* window, const QVRECT* rect, u16 red, u16 green, u16 blue, u8 from, u8 to,
                       u16 direction);
  void (*frameRect)(struct QVWIND* window, const QVRECT* rect, u16 red, u16 green, u16 blue);
  // the movie layer's pictures: a picture copied (scaled) from a rectangle of its pixels into a
  // rectangle of a drawing context the caller holds (a window's port, windowPort above, or an
  // off-screen one), entered for the copy
  void (*portCopyPicture)(void* port, const struct OS_SURFACE* picture, const QVRECT* source, const QVRECT* destination);
  // the movie objects' pictures: a 32-bit surface filled whole with a background by the window
  // layer's own drawing (1 black, 2 white, 3 a chess board of 20 squares across, 4 colour bars at
  // full level, 5 the picture, a framework block holding a 'PICT', scaled to the surface; 0 for
  // any other kind and for a picture that does not parse, the surface then unchanged); the one
  // drawing critical section that every drawing context's entry takes (re-entrant for the thread
  // holding it), entered and left: a movie worker draws only inside it, and the movie layer
  // changes what its workers draw into only inside it
  u8 (*fillBackground)(struct OS_SURFACE* surface, u32 kind, const void* picture);
  void (*drawingEnter)();
  void (*drawingLeave)();
  // whether a text-edit object has the keyboard focus (key links then leave typing alone)
  u8 (*textEditFocused)();
  // the database's table windows: an owner's drawing of cells (above; NULL removes it), and the
  // column menu of a row view of several columns at its last click: the menu (by id) gets one item
  // per data column from the names, checked for the shown ones, and the column chosen is shown or
  // hidden (its data column + 1; 0 when none was chosen)
  void (*rowViewSetCellDraw)(struct QVWIND* window, u16 element, QVROWDRAWPROC draw);
  u16 (*rowViewColumnMenu)(struct QVWIND* window, u16 element, i16 menuId, const u8* const* names, u16 count);
  // the about window: a text drawn in a font (name, size, style bit 0 bold) with the left end of
  // its baseline at (h, v) of the window's view, in a colour of 16-bit parts; a picture (a block
  // holding a 'PICT', as GETPICTURE answers it) drawn into a rectangle of the view; the menu bar
  // disabled (0) and enabled again (1), nested as a modal dialog does it
  void (*drawText)(struct QVWIND* window, ConstStringPtr font, u16 size, u8 style, i16 h, i16 v, u16 red, u16 green,
                   u16 blue, ConstStringPtr text);
  void (*drawPicture)(struct QVWIND* window, const void* picture, const QVRECT* rect);
  void (*menuBarEnable)(u8 enable);
  // a progress window's box text (what the task is at), below its bar
  void (*progressSetText)(void* progress, ConstStringPtr text);
} QVUISERVICES;

// Value forms of elementSetTyped and elementGetTyped: u16, u32 (a date field's day number), f32, a
// packed time code, a u32 shown in hexadecimal, a length-prefixed text.
enum : u16 {
  kQVUI_VAL_U16 = 4,
  kQVUI_VAL_U32 = 6,
  kQVUI_VAL_F32 = 7,
  kQVUI_VAL_TC = 8,
  kQVUI_VAL_HEX = 10,
  kQVUI_VAL_PSTR = 14,
};

// Installs the table (NULL removes it). The table must outlive its installation.
void QV_UI_INSTALL(const QVUISERVICES* services);
const QVUISERVICES* QV_UI();

// Measures a text through the window layer, or without one from a fixed metric table (Courier and
// Monaco at 0.6 em a character, other fonts at 0.55 em, bold 0.05 em wider except the fixed-pitch
// ones; ascent 0.8 em, descent 0.2 em, rounded). Always fills the outputs.
void QV_UI_TEXT_MEASURE(ConstStringPtr font, u16 size, u8 style, ConstStringPtr text, i16* width, i16* ascent,
                        i16* descent);
