// The application's callbacks into the framework: what the device server tells the framework
// about itself, and what it does at start, on idle and at quit.
#include <cstring>

#include "framework/qv_app.h"
#include "framework/qv_apbe.h"

namespace {

u32 STDAppHook(u32 event, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, void* e) {
  switch (event) {
    case 14:
      // No desktop window behind the server's own windows.
      if (e) static_cast<QVBEHAVIOR*>(e)->options = 4;
      break;
    default:
      // The appearance preset (13), master/slave switches (19 to 21) and the service start (24)
      // come with the device server core; every other event is left alone.
      break;
  }
  return 0;
}

}  // namespace

void STDSetAppParams() {
  QV_PSTR_FROM_C(ap.programName, "TAVIK Device Server", 63);
  QV_PSTR_FROM_C(ap.resourceFile, "TAVIK Device Server.qvr", 33);
  QV_PSTR_FROM_C(ap.settingsFolder, "TAVIK Device Server", 33);
  ap.creator = FOURCC("KeLv");
  ap.menuBarId = 128;
  ap.hook = STDAppHook;
  // Settings beside the application, and headless: the server runs as a daemon without a display.
  ap.flags = kAP_PREFS_BESIDE_APP | kAP_NO_UI;
}

void STDInitLibs() {}
void STDInitAp() {}
void STDNullAp() {}
u8 STDKillAp() { return 1; }
void STDHandleMenu(i16, i16) {}
void STDAdjustMenus() {}
void STDDoApKey(u16) {}
u8 STDOpenDoc(QVFSSPEC*) { return 0; }
void STDSuspendResumeEvent(u8) {}
void STDAboutMe() {}
