// Application callbacks for the benchmark programs: a headless application that does nothing but
// count its idle calls.
#include "framework/qv_app.h"

int gBenchNullCalls = 0;

void STDSetAppParams() {
  QV_PSTR_FROM_C(ap.programName, "TAVIK Bench", 63);
  QV_PSTR_FROM_C(ap.settingsFolder, "TAVIK Bench", 33);
  ap.flags = kAP_NO_UI | kAP_PREFS_BESIDE_APP;
}
void STDInitLibs() {}
void STDInitAp() {}
void STDNullAp() { ++gBenchNullCalls; }
u8 STDKillAp() { return 1; }
void STDHandleMenu(i16, i16) {}
void STDAdjustMenus() {}
void STDDoApKey(u16) {}
u8 STDOpenDoc(QVFSSPEC*) { return 0; }
void STDSuspendResumeEvent(u8) {}
void STDAboutMe() {}
void DEVMAN_CL_ARCHIVE_MSG() {}
