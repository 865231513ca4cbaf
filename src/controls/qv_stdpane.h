// The standard editor panes: a month calendar, a duration editor and a weekly time-slot editor,
// each living in a pane set over one element of a host window (the calendar, duration and
// time-slot dialogs). A host creates its editor at initialisation, loads it with set, reads it
// back with get and removes it when the window goes. Each reports a change by the user to the host
// as window message 35 with a = 1 and b = the element it lies over. Main thread only.
//
// The time-slot editor keeps named presets (a name and a schedule each) in the settings record
// named by entry 3 of string list 2017, loaded on the first save or load of the process and kept
// in memory from then on, shared by every time-slot editor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/qv_types.h"
#include "framework/qvd.h"
#include "framework/qvs.h"
#include "ui/gdi.h"
#include "ui/qv_element.h"

struct QVWIND;
struct QVPANE;
struct NROWVIEW;

// Resources.
enum : i16 {
  kQVSTDPANE_DITL_QVD = 2002,         // duration page: 1 days, 2 time code
  kQVSTDPANE_DITL_RANGE = 2018,       // time-slot range page
  kQVSTDPANE_DITL_DAY = 2019,         // time-slot day page
  kQVSTDPANE_DITL_CAL = 2043,         // calendar page
  kQVSTDPANE_STR = 2017,              // titles and prompts (the standard dialogs' field titles)
};

// Options of the duration and time-slot editors.
enum : u32 {
  kQVSTDPANE_NO_DAY_FOCUS = 0x1,          // the duration's day field is left out of the focus chain
  kQVSTDPANE_FRAMES = 0x40,               // time-slot fields with frames
  kQVSTDPANE_EXCEPTIONS = 0x400,          // the time-slot editor offers the exception check boxes
  kQVSTDPANE_WIDE_DAYS = 0x10000000,      // the day field 85 px wide instead of 50
  kQVSTDPANE_NO_INDENT = 0x20000000,      // no 10 px indent, no frame around the pane set
};

// One editor. The page window is NULL until the page is built.
typedef struct QVSTDPANEEDIT {
  struct QVPANE* pane;        // the pane set over the element
  struct QVWIND* page;        // the shown page's window (the range page's for the time slots)
  Str63 title;                // drawn by the duration editor
  u32 options;
  u16 element;                // the element the editor lies over
  QVT dateTime;               // calendar: the chosen day and the time carried along
  u32 firstShown;             // calendar: day number of the grid's top-left cell
  struct NROWVIEW* grid;      // calendar: the month grid
  QVRECT gridArea;            // calendar: where the grid's six rows go (the header above them)
  QVS schedule;               // time slots: the edited schedule
  QVELEMHANDLER buttonHandler[2];  // calendar: the month buttons' own handlers and states
  void* buttonState[2];
} QVSTDPANEEDIT;

// ---- calendar ----
QVSTDPANEEDIT* QV_STDPANE_EDIT_CAL_CREATE(struct QVWIND* host, i16 element, u32 unused, ConstStringPtr title);
void QV_STDPANE_EDIT_CAL_REMOVE(QVSTDPANEEDIT** editor);
u8 QV_STDPANE_EDIT_CAL_GET(QVSTDPANEEDIT* editor, u32 unused, QVT* out);
// Shows the date-time: the grid starts on the Monday on or before the first of its month; 1 when
// the date field took the day.
u8 QV_STDPANE_EDIT_CAL_SET(QVSTDPANEEDIT* editor, u32 unused, const QVT* in);

// ---- duration ----
QVSTDPANEEDIT* QV_STDPANE_EDIT_QVD_CREATE(struct QVWIND* host, i16 element, u32 options, ConstStringPtr title);
void QV_STDPANE_EDIT_QVD_REMOVE(QVSTDPANEEDIT** editor);
// Both do nothing (and answer 0) without a built page.
u8 QV_STDPANE_EDIT_QVD_GET(QVSTDPANEEDIT* editor, u32 unused, QVD* out);
u8 QV_STDPANE_EDIT_QVD_SET(QVSTDPANEEDIT* editor, u32 unused, const QVD* in);

// ---- weekly time slots ----
QVSTDPANEEDIT* QV_STDPANE_EDIT_QVTSLOT_CREATE(struct QVWIND* host, i16 element, u32 options, ConstStringPtr title);
void QV_STDPANE_EDIT_QVTSLOT_REMOVE(QVSTDPANEEDIT** editor);
// 1, or 0 when the editor, its range page or the schedule is missing.
u8 QV_STDPANE_EDIT_QVTSLOT_GET(QVSTDPANEEDIT* editor, u32 unused, QVS* out);
u8 QV_STDPANE_EDIT_QVTSLOT_SET(QVSTDPANEEDIT* editor, u32 unused, const QVS* in);

// ---- the pages' hooks and drawing procedures ----
u32 _QV_STDPANE_EDIT_CAL_PANE(struct QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* data);
// The month buttons' handler: the push button's own, then the arrow on top.
u32 _QV_STDPANE_EDIT_CAL_PANE_BUT(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state);
// The grid's cells: the weekday header, the days of the six weeks, column 7 empty.
u32 _QV_STDPANE_EDIT_CAL_RV(struct NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT cell, u8 colour);
u32 _QV_STDPANE_EDIT_QVD_PANE(struct QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* data);
u32 _QV_STDPANE_EDIT_QVTSLOT_RANGE_PANE(struct QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x,
                                        void* data);
u32 _QV_STDPANE_EDIT_QVTSLOT_DAY_PANE(struct QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x,
                                      void* data);
// A row of the presets pick list: the preset's name.
void _QV_STDPANE_EDIT_QVTSLOT_RANGE_PICK_PRESET(GDI* gdi, std::uintptr_t refcon, u16 row, QVRECT cell, u8 active);

// ---- presets ----
// A preset as the record holds it, in host order (1400 bytes).
typedef struct QVSTDPANEPRESET {
  Str35 name;     // length byte, then at most 35 characters
  QVS schedule;   // start at 36, end at 44, exception flags at 52, slots at 56
} QVSTDPANEPRESET;
static_assert(sizeof(QVSTDPANEPRESET) == 1400);
static_assert(offsetof(QVSTDPANEPRESET, schedule) == 36);

// The presets of the process (loaded or not), and their count.
const QVSTDPANEPRESET* _QV_STDPANE_PRESETS(u32* count);
// Turns a record's bytes into the presets: every whole preset of the record, a name longer than 35
// characters cut to 35; the rest of a record whose size is no multiple of 1400 is left out. A
// record without a whole preset gives the three built-in presets. false when memory ran out (the
// list is then empty).
bool _QV_STDPANE_PRESETS_PARSE(const void* data, std::size_t size);
// Loads the presets from their record unless they are loaded (false when even the built-in
// presets cannot be made).
bool _QV_STDPANE_PRESETS_LOAD();
// Writes the presets to their record; a failed write is logged with its code and shown.
bool _QV_STDPANE_PRESETS_SAVE();
// Forgets the presets of the process: the next save or load reads the record again.
void _QV_STDPANE_PRESETS_FORGET();
