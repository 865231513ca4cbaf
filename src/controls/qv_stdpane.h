// The standard editor panes: a month calendar, a duration editor and a weekly time-slot editor,
// each living in a pane set over one element of a host window (the calendar, duration and
// time-slot dialogs). A host creates its editor at initialisation, loads it with set, reads it
// back with get and removes it when the window goes. Each reports a change by the user to the host
// as window message 35 with a = 1 and b = the element it lies over. Main thread only.
//
// The panes are not built yet: every create answers NULL (the host then shows no editor and
// keeps the value it was given), get and set answer 0 and remove does nothing.
#pragma once

#include "framework/qv_types.h"
#include "framework/qvd.h"
#include "framework/qvs.h"

struct QVWIND;
typedef struct QVSTDPANEEDIT QVSTDPANEEDIT;

// ---- calendar ----
QVSTDPANEEDIT* QV_STDPANE_EDIT_CAL_CREATE(struct QVWIND* host, i16 element, u32 unused, ConstStringPtr title);
void QV_STDPANE_EDIT_CAL_REMOVE(QVSTDPANEEDIT** editor);
u8 QV_STDPANE_EDIT_CAL_GET(QVSTDPANEEDIT* editor, u32 unused, QVT* out);
u8 QV_STDPANE_EDIT_CAL_SET(QVSTDPANEEDIT* editor, u32 unused, const QVT* in);

// ---- duration ----
QVSTDPANEEDIT* QV_STDPANE_EDIT_QVD_CREATE(struct QVWIND* host, i16 element, u32 options, ConstStringPtr title);
void QV_STDPANE_EDIT_QVD_REMOVE(QVSTDPANEEDIT** editor);
u8 QV_STDPANE_EDIT_QVD_GET(QVSTDPANEEDIT* editor, u32 unused, QVD* out);
u8 QV_STDPANE_EDIT_QVD_SET(QVSTDPANEEDIT* editor, u32 unused, const QVD* in);

// ---- weekly time slots ----
QVSTDPANEEDIT* QV_STDPANE_EDIT_QVTSLOT_CREATE(struct QVWIND* host, i16 element, u32 options, ConstStringPtr title);
void QV_STDPANE_EDIT_QVTSLOT_REMOVE(QVSTDPANEEDIT** editor);
u8 QV_STDPANE_EDIT_QVTSLOT_GET(QVSTDPANEEDIT* editor, u32 unused, QVS* out);
u8 QV_STDPANE_EDIT_QVTSLOT_SET(QVSTDPANEEDIT* editor, u32 unused, const QVS* in);
