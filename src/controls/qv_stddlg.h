// Standard dialogs the controls call. Main thread only.
#pragma once

#include "framework/qv_types.h"

// The calendar: shows the date-time and, on OK, stores the chosen one there and answers 1. The
// calendar dialog is not made yet, so it answers 0 (cancelled) and changes nothing.
u8 QV_STDDLG_ASK_CAL(QVT* dateTime, u32 arg, void* data);

#ifdef TAVIK_TEST_SEAMS
// Tests: a procedure that answers in the calendar's place (NULL: the calendar again).
typedef u8 (*QVSTDDLGCALANSWER)(QVT* dateTime);
void QV_STDDLG_TEST_SET_CAL(QVSTDDLGCALANSWER answer);
#endif
