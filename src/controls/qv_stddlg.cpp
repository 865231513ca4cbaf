// Standard dialogs the controls call.
#include "controls/qv_stddlg.h"

namespace {
#ifdef TAVIK_TEST_SEAMS
QVSTDDLGCALANSWER gCalAnswer = nullptr;
#endif
}  // namespace

u8 QV_STDDLG_ASK_CAL(QVT* dateTime, u32, void*) {
#ifdef TAVIK_TEST_SEAMS
  if (gCalAnswer) return dateTime ? gCalAnswer(dateTime) : 0;
#endif
  (void)dateTime;
  return 0;
}

#ifdef TAVIK_TEST_SEAMS
void QV_STDDLG_TEST_SET_CAL(QVSTDDLGCALANSWER answer) { gCalAnswer = answer; }
#endif
