// The installed window-layer table.
#include "framework/qv_ui_services.h"

namespace {
const QVUISERVICES kNone{};
const QVUISERVICES* gServices = &kNone;
}  // namespace

void QV_UI_INSTALL(const QVUISERVICES* services) { gServices = services ? services : &kNone; }
const QVUISERVICES* QV_UI() { return gServices; }
