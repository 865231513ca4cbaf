// What the stand-in application callbacks saw; tests reset it with gTestApp = TestApp().
#pragma once

#include <functional>
#include <vector>

#include "framework/qv_app.h"
#include "framework/qv_types.h"

struct TestApp {
  int setAppParams = 0, initLibs = 0, initAp = 0, nullAp = 0, killAp = 0, adjustMenus = 0,
      openDocs = 0, aboutMe = 0, archiveMsgs = 0;
  u8 allowQuit = 1;
  u8 openDocAnswer = 0;
  i16 lastMenu = 0, lastItem = 0;
  std::vector<u16> keys;
  std::vector<u8> suspendResume;
  std::function<void()> onNull;
  QVAPPHOOK hook = nullptr;          // installed by STDSetAppParams
  u32 flags = kAP_NO_UI | kAP_PREFS_BESIDE_APP;
};

extern TestApp gTestApp;
