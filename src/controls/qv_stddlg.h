// The ready-made dialogs every part of the program uses: the alert and the yes/no question (both
// optionally answering themselves after a countdown), a text prompt, the save-before-closing
// question, a colour, a date and time, a calendar, a duration, a weekly time-slot schedule, a pick
// list and an object URL; beside them the small status windows: message windows stacked down the
// screen that may close themselves, and progress windows with a bar, cascaded while several are
// open, plus one process-wide progress window for callers that only have a callback.
//
// Each modal dialog runs through QV_DLG_DO with a hook of this module; the data it edits lives in
// the caller's frame and is copied back only when the dialog ends with OK (the duration editor
// writes back whichever button closed it). With the no-user-interface flag a modal dialog takes the
// headless answer (cancel, logged with the dialog id) and the status windows are made hidden.
// Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_fs_obj_objurl.h"
#include "framework/qv_types.h"
#include "framework/qvd.h"
#include "framework/qvs.h"
#include "ui/gdi.h"
#include "ui/qv_ui.h"

struct QVWIND;

// Resources.
enum : i16 {
  kQVSTDDLG_DOC_CLOSE = 2003,
  kQVSTDDLG_ALERT = 2004,         // alert and question
  kQVSTDDLG_DATE = 2008,
  kQVSTDDLG_STRING = 2009,
  kQVSTDDLG_MESSAGE = 2011,       // message and progress windows
  kQVSTDDLG_LIST = 2013,
  kQVSTDDLG_OBJURL = 2015,
  kQVSTDDLG_SLOT = 2017,
  kQVSTDDLG_DURATION = 2028,
  kQVSTDDLG_CALENDAR = 2042,
  kQVSTDDLG_MONTHS_MENU = 2002,   // the date dialog's month pop-up
  kQVSTDDLG_STR_DOC = 2000,       // 13 and 20 around the document name, 21 the heading
  kQVSTDDLG_STR_COLOR = 2002,     // 1 the default colour prompt
  kQVSTDDLG_STR_BUTTONS = 2004,   // 6 alert heading, 7 question heading, 9 cancel, 10 yes, 11 no
  kQVSTDDLG_STR_FIELDS = 2017,    // field titles of the date, time-slot and object URL dialogs
};

// Field mask of the date dialog.
enum : u32 {
  kQVSTDDLG_YEAR = 1,
  kQVSTDDLG_MONTH = 2,
  kQVSTDDLG_DAY = 4,
  kQVSTDDLG_HOURS = 8,
  kQVSTDDLG_MINUTES = 16,
  kQVSTDDLG_SECONDS = 32,
  kQVSTDDLG_FRAMES = 64,
};

// ---- modal dialogs: each answers 1 for OK (yes) unless it says otherwise ----

// The text, or with NULL entry `index` of string list `listId`, or with list 0 the number `index`
// in decimal. Nonzero seconds press OK by themselves after that many seconds. 1 when OK was
// pressed or the time ran out.
u8 QV_STDDLG_ALERT(ConstStringPtr text, u16 listId, u32 index, i16 seconds);
// 1 yes, 0 no; with seconds the dialog answers by itself when they have run out: no when
// answerNo is nonzero, else yes.
u8 QV_STDDLG_ASK_QUESTION(ConstStringPtr text, i16 seconds, u8 answerNo);
// Edits a text of at most 255 characters in place; on cancel the text stays as it was.
u8 QV_STDDLG_ASK_STRING(StringPtr text, ConstStringPtr prompt);
// 1 yes (save), 2 no (do not save), 3 cancel.
u8 QV_STDDLG_ASK_DOC_CLOSE(ConstStringPtr documentName);
// The colour picker with the prompt (NULL: the default one); the colour is input and output and
// stays as it was unless a colour was chosen.
u8 QV_STDDLG_ASK_COLOR(RGBColor* colour, ConstStringPtr prompt);
// Edits the fields of the mask (kQVSTDDLG_YEAR ...); the others keep their value. An empty
// date-time (day 0 or 0xFFFFFFFF with a zero time) starts from the clock.
u8 QV_STDDLG_ASK_DATE(QVT* dateTime, u32 mask, ConstStringPtr title);
// The calendar; the last two arguments are carried and not used.
u8 QV_STDDLG_ASK_CAL(QVT* dateTime, u32 arg, void* data);
// The duration editor with the pane's options and title. The duration is written back whichever
// button closed the dialog; 1 for OK, 0 for cancel.
u8 QV_STDDLG_ASK_DURATION(QVD* duration, u32 options, ConstStringPtr title);
// The weekly time-slot editor; the schedule is copied back on OK only.
u8 QV_STDDLG_ASK_SLOT(QVS* schedule, u32 unused, ConstStringPtr title);

// A pick list's row: draws row `row` (from 0) at the pen position the list set up in the cell.
typedef QVUILISTDRAW QVSTDDLGROWPROC;
// Lets the user pick one of count rows; *row (from 0) is preselected (row 0 when it is not below
// count) and on OK receives the chosen row. A title ending in ':' is a heading above the list, any
// other becomes the window title. 0 at once, without a window, when count is 0.
u8 QV_STDDLG_ASK_LIST_ITEM(ConstStringPtr title, u16* row, u16 count, std::uintptr_t refcon, QVSTDDLGROWPROC draw);
// Browse modes of the object URL dialog.
enum : u32 {
  kQVSTDDLG_BROWSE_FILE_EDITABLE = 1,  // the file field can be typed in; browse picks a file
  kQVSTDDLG_BROWSE_FOLDER = 2,         // browse picks a folder
};
// Edits an object URL field by field (the password shown masked); copied back on OK.
u8 QV_STDDLG_ASK_OBJURL(char* url, ConstStringPtr title, u32 browseMode);

// ---- message windows ----

// A window showing the text. With n = 0 it answers the window, which the caller closes with
// QV_STDDLG_MESSAGE_HIDE; with n > 0 the window closes itself after n x 25 frames and the call
// answers NULL. NULL too when the window or its timer cannot be made.
struct QVWIND* QV_STDDLG_MESSAGE_SHOW(ConstStringPtr text, u32 n);
// Closes a message window (NULL: nothing). One still waiting to close itself closes at once;
// otherwise with n > 0 the call first waits, yielding to the system, until the window has been
// shown for n x 25 frames.
void QV_STDDLG_MESSAGE_HIDE(struct QVWIND* window, u32 n);

// ---- progress windows ----

// A progress window titled with the title, its bar at 0 of 255, moved 20 px right and down for
// every progress window already open; NULL when it cannot be made.
struct QVWIND* PROG_SETUP(ConstStringPtr title);
void PROG_SETUP_BOX_TITLE(struct QVWIND* window, ConstStringPtr text);
void PROG_SETUP_WIND_TITLE(struct QVWIND* window, ConstStringPtr title);
// The bar at value x 255 / maximum; a maximum of 0 or less shows a full bar for a positive value
// and an empty one otherwise.
void PROG_DRAW(struct QVWIND* window, f32 maximum, f32 value);
void PROG_EXIT(struct QVWIND* window);
// The one process-wide progress window (opened unless one is open), its bar and its close.
void PROGRESS_SETUP(ConstStringPtr title);
void PROGRESS_DRAW(f32 maximum, f32 value);
void PROGRESS_EXIT();
// The bar value PROG_DRAW sets for a maximum and a value (0 to 255, saturating).
u32 _PROG_BAR_VALUE(f32 maximum, f32 value);

// Hands the window layer this module's alert, list dialog and font picker (N_CONTROLS_INSTALL
// calls it).
void _QV_STDDLG_INSTALL();

#ifdef TAVIK_TEST_SEAMS
// Tests: a procedure that answers in the calendar's place (NULL: the calendar again).
typedef u8 (*QVSTDDLGCALANSWER)(QVT* dateTime);
void QV_STDDLG_TEST_SET_CAL(QVSTDDLGCALANSWER answer);
#endif
