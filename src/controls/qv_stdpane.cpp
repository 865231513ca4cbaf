// The standard editor panes, not built yet: the hosts see no editor (NULL) and keep their values.
#include "controls/qv_stdpane.h"

// Replaced by the calendar pane.
QVSTDPANEEDIT* QV_STDPANE_EDIT_CAL_CREATE(QVWIND*, i16, u32, ConstStringPtr) { return nullptr; }
void QV_STDPANE_EDIT_CAL_REMOVE(QVSTDPANEEDIT** editor) {
  if (editor) *editor = nullptr;
}
u8 QV_STDPANE_EDIT_CAL_GET(QVSTDPANEEDIT*, u32, QVT*) { return 0; }
u8 QV_STDPANE_EDIT_CAL_SET(QVSTDPANEEDIT*, u32, const QVT*) { return 0; }

// Replaced by the duration pane.
QVSTDPANEEDIT* QV_STDPANE_EDIT_QVD_CREATE(QVWIND*, i16, u32, ConstStringPtr) { return nullptr; }
void QV_STDPANE_EDIT_QVD_REMOVE(QVSTDPANEEDIT** editor) {
  if (editor) *editor = nullptr;
}
u8 QV_STDPANE_EDIT_QVD_GET(QVSTDPANEEDIT*, u32, QVD*) { return 0; }
u8 QV_STDPANE_EDIT_QVD_SET(QVSTDPANEEDIT*, u32, const QVD*) { return 0; }

// Replaced by the time-slot pane.
QVSTDPANEEDIT* QV_STDPANE_EDIT_QVTSLOT_CREATE(QVWIND*, i16, u32, ConstStringPtr) { return nullptr; }
void QV_STDPANE_EDIT_QVTSLOT_REMOVE(QVSTDPANEEDIT** editor) {
  if (editor) *editor = nullptr;
}
u8 QV_STDPANE_EDIT_QVTSLOT_GET(QVSTDPANEEDIT*, u32, QVS*) { return 0; }
u8 QV_STDPANE_EDIT_QVTSLOT_SET(QVSTDPANEEDIT*, u32, const QVS*) { return 0; }
