// Stand-ins for the application callbacks, so the framework can be driven without the server.
#include "framework/qv_app.h"
#include "test_app.h"

TestApp gTestApp;

// The hook and flags are copied into ap at the moment of this call, so a test must set them in
// gTestApp beforehand; a later change does not reach ap.
void STDSetAppParams() {
  ++gTestApp.setAppParams;
  QV_PSTR_FROM_C(ap.programName, "TAVIK Test", 63);
  QV_PSTR_FROM_C(ap.settingsFolder, "TAVIK Test", 33);
  ap.creator = FOURCC("KeLv");
  ap.hook = gTestApp.hook;
  ap.flags = gTestApp.flags;
}
void STDInitLibs() { ++gTestApp.initLibs; }
void STDInitAp() { ++gTestApp.initAp; }
void STDNullAp() {
  ++gTestApp.nullAp;
  if (gTestApp.onNull) gTestApp.onNull();
}
u8 STDKillAp() {
  ++gTestApp.killAp;
  return gTestApp.allowQuit;
}
void STDHandleMenu(i16 menu, i16 item) {
  gTestApp.lastMenu = menu;
  gTestApp.lastItem = item;
}
void STDAdjustMenus() { ++gTestApp.adjustMenus; }
void STDDoApKey(u16 key) { gTestApp.keys.push_back(key); }
// The comma operator counts the call first and then returns openDocAnswer, which is 0 unless a
// test changes it; the file spec is ignored.
u8 STDOpenDoc(QVFSSPEC*) { return ++gTestApp.openDocs, gTestApp.openDocAnswer; }
void STDSuspendResumeEvent(u8 inFront) { gTestApp.suspendResume.push_back(inFront); }
void STDAboutMe() { ++gTestApp.aboutMe; }
void DEVMAN_CL_ARCHIVE_MSG() { ++gTestApp.archiveMsgs; }
