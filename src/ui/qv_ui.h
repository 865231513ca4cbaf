// The window layer's services table: the procedures of the cursor, pens, desktop, views, windows
// and elements gathered into the one QVUISERVICES record the framework and the modules below the
// window layer call through. The application installs it (QV_UI_INSTALL) before the framework
// starts; entries whose modules live elsewhere (the message window and the standard message, the
// about text, the appearance editor) stay NULL, which callers take as "no user interface".
#pragma once

#include <cstdint>

#include "framework/qv_ui_services.h"
#include "ui/gdi.h"

// The table, filled once; it lives as long as the program.
const QVUISERVICES* QV_UI_TABLE();

// The controls sit above the window layer, so they hand it their row-view procedures for the
// table's rowViewSetup and rowViewSelect entries (N_CONTROLS_INSTALL does); until then those
// entries do nothing.
typedef void (*QVUIROWVIEWSETUP)(struct QVWIND* window, u16 element, u16 rowHeight, u32 rowCount, void* refcon);
typedef void (*QVUIROWVIEWSELECT)(struct QVWIND* window, u16 element, u32 row);
void QV_UI_SET_ROW_VIEWS(QVUIROWVIEWSETUP setup, QVUIROWVIEWSELECT select);

// The tree views are a control too: the controls hand over their procedures for the table's tree
// entries (N_CONTROLS_INSTALL does), as a table of which only the tree entries are read; until then
// those entries answer no tree.
void QV_UI_SET_TREES(const QVUISERVICES* trees);

// popupSetItems makes its element a pop-up of the controls with a copy of the menu's items, so that
// it shows the item chosen, through the procedure N_CONTROLS_INSTALL hands over; until then the
// element only keeps the menu and value.
typedef u8 (*QVUIPOPUPCOPY)(struct QVWIND* window, u16 element, void* menu);
void QV_UI_SET_POPUP_COPY(QVUIPOPUPCOPY copy);

// The column lists are row views, a control: N_CONTROLS_INSTALL hands over their procedures as a
// table of which only the column-list entries are read; until then no list is made.
void QV_UI_SET_COLUMN_LISTS(const QVUISERVICES* lists);

// Typed text fields are controls too: N_CONTROLS_INSTALL hands the window layer the procedures
// behind textFieldInit (a plain text field with a label and a longest length) and behind reading
// and setting a text field's text. elementGetText reads a typed text field through them and any
// other element's title; elementSetTitle sets a plain text field's text (its label stays). Until
// they are handed over textFieldInit answers 0.
typedef u8 (*QVUITEXTFIELDINIT)(struct QVWIND* window, u16 element, ConstStringPtr label, u16 maxLength);
typedef u8 (*QVUITEXTFIELDGET)(struct QVWIND* window, u16 element, StringPtr text, u16 maxLength);
typedef u8 (*QVUITEXTFIELDSET)(struct QVWIND* window, u16 element, ConstStringPtr text);
void QV_UI_SET_TEXT_FIELDS(QVUITEXTFIELDINIT init, QVUITEXTFIELDGET get, QVUITEXTFIELDSET set);

// Number fields and the text viewer's field are typed text fields as well, so N_CONTROLS_INSTALL
// hands over the procedures behind numberFieldInit, numberFieldValue and textViewInit, and the
// setter of a typed text field's whole text (bytes and a length; NULL, 0 empties it; 0 when the
// element holds no typed text field). Until then the inits answer 0 and a number reads 0;
// elementSetText still sets the text of an element's text-edit object.
typedef u8 (*QVUINUMBERFIELDINIT)(struct QVWIND* window, u16 element, ConstStringPtr label, u16 valueType,
                                  u16 options, f64 minimum, f64 maximum);
typedef f64 (*QVUINUMBERFIELDVALUE)(struct QVWIND* window, u16 element);
typedef u8 (*QVUITEXTVIEWINIT)(struct QVWIND* window, u16 element, ConstStringPtr font, u16 size, u16 options,
                               u8 readOnly);
typedef u8 (*QVUITEXTVIEWSET)(struct QVWIND* window, u16 element, const u8* text, u32 length);
void QV_UI_SET_TYPED_FIELDS(QVUINUMBERFIELDINIT numberInit, QVUINUMBERFIELDVALUE numberValue,
                            QVUITEXTVIEWINIT textViewInit, QVUITEXTVIEWSET textViewSet);

// Level meters are controls too: N_CONTROLS_INSTALL hands over the procedure behind meterSetup
// (an element made a meter of a style with its minimum and three zone levels); until then it does
// nothing.
typedef void (*QVUIMETERSETUP)(struct QVWIND* window, u16 element, i32 style, i32 minimum, i32 level1, i32 level2,
                               i32 level3);
void QV_UI_SET_METERS(QVUIMETERSETUP setup);

// Digit displays and the question for a line of text are controls too: N_CONTROLS_INSTALL hands
// over the procedures behind lcdInit and askText; until then no display is made and nothing is
// answered.
typedef u8 (*QVUILCDINIT)(struct QVWIND* window, u16 element, u16 style, u16 digits);
typedef u8 (*QVUIASKTEXT)(StringPtr text, ConstStringPtr prompt);
void QV_UI_SET_DISPLAYS(QVUILCDINIT lcdInit, QVUIASKTEXT askText);

// The slider and the progress window of the table's panel entries are controls too:
// N_CONTROLS_INSTALL hands them over as a table of which only the entries sliderInit, progressNew,
// progressDraw, progressSetWindowTitle, progressKill, the tab strip entries (tabStripNew to
// tabStripHandle) and askColour are read; until then no slider or tab strip is made, no progress
// window opens and no colour is asked.
void QV_UI_SET_PANEL_CONTROLS(const QVUISERVICES* controls);

// The host selection dialog is built by the networking library over its address record, so the
// program hands it to the window layer for the table's selectHost entry; until then selectHost
// shows nothing and answers 0.
typedef u8 (*QVUISELECTHOST)(void* address, ConstStringPtr prompt);
void QV_UI_SET_SELECT_HOST(QVUISELECTHOST selectHost);

// The standard dialogs sit above the window layer too: the table's alert and askListItem entries
// and the font picker reach them through the procedures the controls hand over here
// (N_CONTROLS_INSTALL does); until then the alert shows nothing and every pick is cancelled.
// A pick list's row: drawn at the pen position the list set up in the cell.
typedef void (*QVUILISTDRAW)(GDI* gdi, std::uintptr_t refcon, u16 row, QVRECT cell, u8 active);
// The pick list: *row (from 0) in and out; 1 when a row was chosen.
typedef u8 (*QVUIASKLIST)(ConstStringPtr title, u16* row, u16 count, std::uintptr_t refcon, QVUILISTDRAW draw);
typedef void (*QVUIALERT)(ConstStringPtr text);
typedef u16 (*QVUIASKLISTITEM)(ConstStringPtr title, u16 count, u16 preselected, QVLISTROWPROC row, const void* list);
void QV_UI_SET_STD_DIALOGS(QVUIALERT alert, QVUIASKLISTITEM askListItem, QVUIASKLIST askList);
// The alert that closes itself after some seconds (the table's alertTimed), handed over likewise.
typedef void (*QVUIALERTTIMED)(ConstStringPtr text, i16 seconds);
void QV_UI_SET_TIMED_ALERT(QVUIALERTTIMED alert);
// The object URL editor is a standard dialog too (handed over by _QV_STDDLG_INSTALL); until then
// no URL is edited.
typedef u8 (*QVUIASKOBJURL)(char* url, ConstStringPtr title, u32 browseMode);
void QV_UI_SET_OBJURL(QVUIASKOBJURL askObjectUrl);
// The pick list handed over, or NULL.
QVUIASKLIST QV_UI_ASK_LIST();

// The message log's window and the standard message are controls too: N_CONTROLS_INSTALL hands
// over the procedures behind messageWindowNew, messageWindowMark, messageShow and messageHide;
// until then no message window is made and no message shown.
typedef void* (*QVUIMESSAGEWINDOWNEW)();
typedef void (*QVUIMESSAGEWINDOWMARK)(void* window, u8 change);
typedef void (*QVUIMESSAGESHOW)(ConstStringPtr text);
typedef void (*QVUIMESSAGEHIDE)(u32 minimumTicks);
void QV_UI_SET_MESSAGE_WINDOWS(QVUIMESSAGEWINDOWNEW make, QVUIMESSAGEWINDOWMARK mark, QVUIMESSAGESHOW show,
                               QVUIMESSAGEHIDE hide);

// The text windows are controls too: they hand over the about box (the table's showAboutText), the
// style, size and font menus (200, 201 and 6002 of handleFrameworkMenu; answers 1 when taken) and
// the edit-menu set-up that menuSetup runs after the window menu's (TW_INSTALL does). Until then
// the about item shows nothing and those menus do nothing.
typedef u8 (*QVUITEXTMENU)(u16 menu, u16 item);
void QV_UI_SET_TEXT_WINDOWS(void (*showAbout)(), QVUITEXTMENU menus, void (*adjustMenus)());

// Pop-up controls and the standard question and date dialogs are controls too: N_CONTROLS_INSTALL
// hands over the procedures behind popupInit, askQuestion and askDate; until then no pop-up is made
// and every question and date is answered no.
typedef u8 (*QVUIPOPUPINIT)(struct QVWIND* window, u16 element, i16 menuId, ConstStringPtr title, u8 titleAbove);
typedef u8 (*QVUIASKQUESTION)(ConstStringPtr text);
typedef u8 (*QVUIASKDATE)(QVT* dateTime, ConstStringPtr prompt);
void QV_UI_SET_POPUPS(QVUIPOPUPINIT init);
void QV_UI_SET_QUESTIONS(QVUIASKQUESTION askQuestion, QVUIASKDATE askDate);

// The row views of several columns and the time-slot editor are controls too: N_CONTROLS_INSTALL
// hands over a table of which only those entries (rowViewColumns to rowViewClick, askSlot) are read;
// until then the set-ups answer 0 and the slot editor cancels.
void QV_UI_SET_CONTROL_ENTRIES(const QVUISERVICES* entries);
