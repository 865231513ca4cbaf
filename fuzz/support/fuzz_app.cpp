// Application callbacks for the fuzz programs: the framework calls the application by name, and a
// fuzz program is its own headless application that does nothing.
#include "framework/qv_app.h"

void STDSetAppParams() {}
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
void DEVMAN_CL_ARCHIVE_MSG() {}
