// The application shell: the program's entry, its only event loop, the idle timer and the
// null-event cycle, and the translation of host events into the core's dispatch calls.
#include "framework/mac.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "framework/dt.h"
#include "framework/mem.h"
#include "framework/pp.h"
#include "framework/qv_app.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_due.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/qvt.h"
#include "platform/os_clock.h"
#include "platform/os_folders.h"
#include "platform/os_present.h"
#include "platform/os_screens.h"
#include "platform/os_system.h"

QVAPP ap;
// Allocated first in _Mac_STARTUP and disposed of last in _Mac_SHUTDOWN. Functions that can be
// called outside that span test it for null.
MACOSSTATE* gMACOS = nullptr;

namespace {

constexpr i32 kHandled = 0;
constexpr i32 kNotHandled = -9874;
constexpr i32 kUserCanceled = -128;

constexpr u32 kAevt = FOURCC("aevt");

// The flags that worker threads touch through _OS_APP_WAKEUP.
std::atomic_ref<u8> _WAKE_PENDING() { return std::atomic_ref<u8>(gMACOS->wakeupPending); }
// The fields are plain bytes, and atomic_ref makes each access through these two helpers atomic.
// Code that shares them with worker threads has to go through the helpers as well.
std::atomic_ref<u8> _NO_SLEEP() { return std::atomic_ref<u8>(ap.noSleep); }

void _TIMER_FIRED(void*) {
  if (!gMACOS) return;
  // Cleared before the cycle runs, so that an _OS_APP_WAKEUP made during the cycle can fire the
  // timer again instead of being taken for one already pending.
  _WAKE_PENDING().store(0);
  if (gMACOS->quit) return;
  // An event loop nested inside this cycle sees inTimer and runs the null events itself, because
  // this callback is still busy.
  gMACOS->inTimer = 1;
  _OS_NULL_EVENTS();
  gMACOS->inTimer = 0;
}

void _SPEC_FROM_PATH(const std::string& path, QVFSSPEC* spec, bool isFolder) {
  *spec = QVFSSPEC{};
  std::string parent, name;
  if (isFolder) {
    // A folder is described by its own ids and an empty name. For a file the ids are those of the
    // parent, so "/a/b" becomes the folder "/a" with the name "b".
    parent = path;
  } else {
    OS_PATH_SPLIT(path, &parent, &name);
  }
  i16 volume = 0;
  u32 folder = 0;
  OS_FOLDER_ID(parent, &volume, &folder);
  spec->volume = volume;
  spec->folder = folder;
  QV_PSTR_FROM_C(spec->name, name.c_str());
  // Copies at most size - 1 bytes. The record was zeroed above, so a cut name still ends in a
  // zero.
  std::strncpy(spec->longName, name.c_str(), sizeof spec->longName - 1);
}

// Step 5 of the start-up: the home folder is the folder of the executable, or the folder that
// holds the bundle when the executable sits in Contents/MacOS; --home overrides both.
void _Mac_FIND_APPSPEC(const char* homeDirectory) {
  std::string exe = OS_EXECUTABLE_PATH();
  std::string exeDir, exeName;
  OS_PATH_SPLIT(exe.empty() ? std::string("./tavik-device-server") : exe, &exeDir, &exeName);
  std::string process = OS_PROCESS_NAME();
  if (process.empty()) process = exeName;
  std::string home = exeDir;
  std::string parent, last, grand, contents;
  OS_PATH_SPLIT(exeDir, &parent, &last);
  OS_PATH_SPLIT(parent, &grand, &contents);
  // For "/Apps/X.app/Contents/MacOS" last is "MacOS", contents is "Contents" and grand is
  // "/Apps/X.app". Splitting grand once more makes "/Apps" the home folder.
  if (last == "MacOS" && contents == "Contents") {
    std::string bundleParent, bundleName;
    OS_PATH_SPLIT(grand, &bundleParent, &bundleName);
    home = bundleParent;
  }
  if (homeDirectory && *homeDirectory) {
    OS_MAKE_DIRS(homeDirectory);
    home = homeDirectory;
  }
  OS_VOLUME_SET_HOME(home);
  _SPEC_FROM_PATH(home, &ap.homeFolder, true);
  // Built from the executable's folder and not from home, so --home does not move it.
  // _Mac_LOG_RELEASE later finds the program's file through it.
  _SPEC_FROM_PATH(exeDir + "/" + process, &ap.ownFile, false);
  std::string stale = exeDir + "/#" + process;
  if (access(stale.c_str(), F_OK) == 0) unlink(stale.c_str());
}

// The release line: the date the program's own file was made, as "yymmddHH.MM" (the birth time
// where the file system keeps one, else the last change).
void _Mac_LOG_RELEASE() {
  std::string dir;
  OS_FOLDER_PATH(ap.ownFile.volume, ap.ownFile.folder, &dir);
  std::string path = dir + "/" + std::string(reinterpret_cast<const char*>(ap.ownFile.name + 1), ap.ownFile.name[0]);
  struct statx sx {};
  time_t made;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return;
  // The mask tells which fields the file system really supplied; a birth time may be missing even
  // though the call succeeded.
  made = (sx.stx_mask & STATX_BTIME) ? time_t(sx.stx_btime.tv_sec) : time_t(sx.stx_mtime.tv_sec);
  std::tm tm{};
  localtime_r(&made, &tm);
  DTDATE date{};
  date.year = u16(tm.tm_year + 1900);
  date.month = u16(tm.tm_mon + 1);
  date.day = u16(tm.tm_mday);
  // Fills in date.gdn from year, month and day, which the next line needs, so the three fields
  // must be set first.
  DT_DATE_TO_GDN(&date);
  QVT t{u8(tm.tm_hour), u8(tm.tm_min), u8(tm.tm_sec), 0, u32(date.gdn)};
  Str255 text;
  QVT_TO_FORMAT_STRING(&t, "yymmddHH\\.MM", text);
  QV_CORE_MESSAGE(reinterpret_cast<const u8*>("\x10Software Release"), 0, text, nullptr, 0, 1);
}

// The choice packs the menu in the high 16 bits and the item in the low 16; 0 means that nothing
// was chosen.
void _Mac_MENU_CHOICE(u32 choice) {
  if (!choice) return;
  u16 menu = u16(choice >> 16), item = u16(choice & 0xFFFF);
  if (menu == 0xBF96) {
    // Hits in this menu are passed on as menu 128 with the item moved down by four, so item 6
    // arrives as item 2. They go straight to the menu dispatch and not through the about box case
    // below.
    _QV_CORE_DISPATCH_MENU_HIT(128, u16(item - 4));
  } else if (menu == 128) {
    if (item == 1) _QV_CORE_DISPATCH_ABOUTBOX();
  } else {
    _QV_CORE_DISPATCH_MENU_HIT(menu, item);
  }
}

void _Mac_KEY(const OSEVENT& e) {
  // While a popup is active the key is dropped before any dispatch.
  if (gMACOS->popupActive) return;
  u16 key = _MacTranslateKeyEvent(e);
  if (e.modifiers & kOSMOD_COMMAND) {
    _QV_CORE_DISPATCH_MENU_SETUP();
    // The numbers are the ones _Mac_COMMAND uses for the same edit commands.
    u16 editCommand = 0;
    switch (key) {
      case 'A': case 'a': editCommand = 56; break;
      case 'C': case 'c': editCommand = 53; break;
      case 'V': case 'v': editCommand = 54; break;
      case 'X': case 'x': editCommand = 55; break;
      case 'Z': case 'z': editCommand = 58; break;
      default: break;
    }
    // An edit key ends here even if no handler is installed, so it is never also taken as a
    // shortcut or a typed character.
    if (editCommand) {
      if (QV_UI()->handleEditMenu) QV_UI()->handleEditMenu(editCommand);
      return;
    }
    if (QV_UI()->sendEvent && QV_UI()->sendEvent(71, i16(key), 0, 0, 0, 0)) return;
    // Menu shortcuts are off while a dialog is up; the key then falls through to the ordinary key
    // dispatch.
    bool modal = QV_UI()->topDialog && QV_UI()->topDialog();
    u16 menu = 0, item = 0;
    if (!modal && QV_UI()->isShortcut && QV_UI()->isShortcut(key, &menu, &item)) {
      // A shortcut that was recognised but has no menu or item is still used up.
      if (menu && item) _Mac_MENU_CHOICE(u32(menu) << 16 | item);
      return;
    }
  }
  _QV_CORE_DISPATCH_KEY_HIT(key);
}

void _FILL_EVENT_RECORD(const OSEVENT& e, u16 what) {
  ap.event.what = what;
  // The character sits in the low byte and the key code in the next: character 0x61 with key code
  // 2 gives 0x0261.
  ap.event.message = u32(e.charCode) | u32(e.keyCode) << 8;
  ap.event.when = OS_CLOCK_TICKS();
  ap.event.where = QVPOINT{e.v, e.h};
  ap.event.modifiers = u16(e.modifiers & 0xFFFF);
}

i32 _Mac_APPLE_EVENT(OSEVENT& e) {
  i32 answer = 0;
  if (e.aeClass == kAevt) {
    if (e.aeId == FOURCC("quit")) {
      answer = QV_CORE_PROC_QUIT() ? 0 : kUserCanceled;
    } else if (e.aeId == FOURCC("odoc")) {
      for (const std::string& path : e.files) {
        QVFSSPEC spec;
        _SPEC_FROM_PATH(path, &spec, false);
        // A nonzero answer stops the list: if the second of three files gives one, the third is
        // not offered and the sender gets the cancel code.
        if (_QV_CORE_DISPATCH_FILE_DROP(&spec)) {
          answer = kUserCanceled;
          break;
        }
      }
    }
    // 'oapp' and 'pdoc' need nothing
  }
  // Reached for other event classes as well, which are answered with 0.
  if (e.replyError) *e.replyError = answer;
  return answer;
}

i32 _Mac_MOUSE_DOWN(const OSEVENT& e) {
  if (!e.valid) return kNotHandled;
  // The record is brought up to date before the part is examined, so position and time change even
  // for clicks that end as not handled.
  ap.event.where = QVPOINT{e.v, e.h};
  ap.event.modifiers = u16(e.modifiers & 0xFFFF);
  ap.event.when = OS_CLOCK_TICKS();
  i16 part = e.windowPart;
  if (part > 8) return kNotHandled;
  if (part == 0 || part == 2) {
    if (!e.windowIsOurs && part == 2) return kNotHandled;
    void* dialog = QV_UI()->topDialog ? QV_UI()->topDialog() : nullptr;
    // Dialog flag bit value 16 lets a click in these parts end the top dialog with result 0.
    // Without the flag the click is used up and the dialog stays.
    if (dialog && QV_UI()->dialogFlags && (QV_UI()->dialogFlags(dialog) & 16) && QV_UI()->dialogDone)
      QV_UI()->dialogDone(dialog, 0);
    return kHandled;
  }
  if (part == 1) {
    _QV_CORE_DISPATCH_MENU_SETUP();
    u32 choice = 0;
    if (QV_UI()->menuTrack) QV_UI()->menuTrack(e.v, e.h, &choice);
    _Mac_MENU_CHOICE(choice);
    // Keys may have been pressed or released while the menu was tracked, so the modifier state is
    // read afresh.
    _Mac_Carbon_KeyModifiers(OS_EVENT_MODIFIERS());
    return kHandled;
  }
  if (!e.windowIsOurs) return kNotHandled;
  if (e.button < 1 || e.button > 4) return kHandled;
  gMACOS->buttons[e.button - 1] = 1;
  u32 now = ap.event.when;
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ticks. Any button but the first restarts the count, so only button 1 can get past 1.
  if (e.button != 1 || u32(now - ap.lastClick) > OS_DOUBLE_CLICK_TICKS()) ap.clickCount = 0;
  ++ap.clickCount;
  ap.lastClick = now;
  if (QV_UI()->viewSystemEvent) QV_UI()->viewSystemEvent(part, e.window, ap.event.where, ap.event.modifiers);
  return kHandled;
}

i32 _Mac_COMMAND(const OSEVENT& e) {
  switch (e.commandId) {
    case FOURCC("pref"):
      // panelBusy is shared with the about box. A second request that arrives while either is open
      // is claimed but opens nothing.
      if (!gMACOS->panelBusy) {
        // The standard settings dialog: no panels of its own, so it opens the appearance and
        // behaviour editor (nothing without a window layer).
        gMACOS->panelBusy = 1;
        if (PPDIALOG* d = PP_INIT(0, 0, GETRESSTR(2062, 1))) {
          PP_ADD_STD_PREFS(d);
          PP_HANDLE_PANEL(d);
          PP_KILL(d);
        }
        gMACOS->panelBusy = 0;
      }
      return kHandled;
    case FOURCC("abou"):
      if (!gMACOS->panelBusy) {
        gMACOS->panelBusy = 1;
        STDAboutMe();
        gMACOS->panelBusy = 0;
      }
      return kHandled;
    case FOURCC("quit"):
      QV_CORE_PROC_QUIT();
      return kHandled;
    case FOURCC("swin"):
      // Claimed only while a dialog is up.
      return (QV_UI()->topDialog && QV_UI()->topDialog()) ? kHandled : kNotHandled;
    default:
      break;
  }
  static const struct {
    u32 id;
    u16 command;
  } kEdit[] = {{FOURCC("copy"), 53}, {FOURCC("past"), 54}, {FOURCC("cut "), 55}, {FOURCC("clea"), 57},
               {FOURCC("sall"), 56}, {FOURCC("undo"), 58}, {FOURCC("redo"), 59}};
  for (auto& k : kEdit) {
    if (k.id != e.commandId) continue;
    // A known edit command counts as handled even when no handler is installed.
    if (QV_UI()->handleEditMenu) QV_UI()->handleEditMenu(k.command);
    return kHandled;
  }
  return kNotHandled;
}

}  // namespace

// ---- entry and loop ----

namespace {

void _Mac_DISPLAY_LOG(const char* text) { QV_CORE_MESSAGE_C("Display", 0, text, nullptr, 0, 1); }

// Only --display starts the presenter; a display that will not open leaves the server headless.
void _Mac_OPEN_DISPLAY() {
  if ((ap.flags & kAP_NO_UI) || !_Mac_DISPLAY_OPTION()) return;
  OS_PRESENT_SET_LOG(_Mac_DISPLAY_LOG);
  // If the display does not open, ap.screenRect keeps the bounds that _Mac_INIT put there.
  if (!OS_PRESENT_OPEN(_Mac_DISPLAY_OPTION())) return;
  OS_SCREEN main{};
  OS_SCREENS_GET(&main, 1);
  ap.screenRect = QVRECT{main.rect.top, main.rect.left, main.rect.bottom, main.rect.right};
}

}  // namespace

// The soft limit is raised to the hard one, but to 10240 at most: a hard limit of 4096 gives 4096,
// and 1048576 gives 10240.
u64 _Mac_FILE_LIMIT_FOR(u64 hard) { return hard > 10240 ? 10240 : hard; }

bool _Mac_STARTUP(const char* homeDirectory) {
  u64 soft = 0, hard = 0;
  if (OS_GET_FILE_LIMIT(&soft, &hard)) OS_SET_FILE_LIMIT(_Mac_FILE_LIMIT_FOR(hard), hard);
  gMACOS = static_cast<MACOSSTATE*>(MEM_NEW_PTR(sizeof(MACOSSTATE), kMEM_CLEAR));
  if (!gMACOS) return false;
  u32 answer = 0;
  gMACOS->dragAvailable = TEST_GESTALT_FLAG(FOURCC("drag"), 0);
  if (TEST_GESTALT_VALUE(FOURCC("qd  "), &answer)) gMACOS->quickDrawVersion = answer;
  answer = 0;
  if (TEST_GESTALT_VALUE(FOURCC("sysv"), &answer)) gMACOS->systemVersion = answer & 0xFFFF;
  // Versions below 0x1000 are refused. The state is released first, and _Mac_MAIN_ENTRY then
  // returns 1.
  if (gMACOS->systemVersion <= 0x0FFF) {
    MEM_DISPOSE_PTR(&gMACOS);
    return false;
  }
  // Resets the whole record, so it must come before anything that stores into ap, such as the
  // folders and flags set below.
  ap = QVAPP{};
  QV_PSTR_FROM_C(ap.makerFolder, "NUVRA", 33);
  _Mac_FIND_APPSPEC(homeDirectory);
  STDSetAppParams();
  // Without the window layer nothing may reach the table the application installed.
  if (_Mac_NO_UI_OPTION()) {
    // Set after STDSetAppParams, so that the option holds whatever flags the application chose,
    // and before _Mac_INIT and _Mac_OPEN_DISPLAY, which both test it.
    ap.flags |= kAP_NO_UI;
    QV_UI_INSTALL(nullptr);
  }
  _Mac_INIT();
  _Mac_OPEN_DISPLAY();
  i16 menuBar = OS_MENUBAR_HEIGHT();
  // Comes after both sources of the screen rectangle, since either would overwrite it. The top now
  // lies below the menu bar: a bottom of 1080 and a bar of 24 leave a usable height of 1056.
  ap.screenRect.top = menuBar;
  ap.screenWidth = u16(ap.screenRect.right - ap.screenRect.left);
  ap.usableHeight = u16(ap.screenRect.bottom - menuBar);
  ap.running = 1;
  ap.inFront = 1;
  ap.desktopRect = ap.screenRect;
  _QV_CORE_INIT();
  // modifierWord is still 0 here, so the hook is called only if some modifier is already down.
  _Mac_Carbon_KeyModifiers(OS_EVENT_MODIFIERS());
  if (!(ap.flags & kAP_NO_UI) && QV_UI()->setCursor) QV_UI()->setCursor(4);
  STDInitAp();
  if (!(ap.flags & kAP_NO_UI) && QV_UI()->setCursor) QV_UI()->setCursor(0);
  _Mac_LOG_RELEASE();
  QV_CORE_APP_EVENT(24);
  return true;
}

void _Mac_SHUTDOWN() {
  _QV_CORE_EXIT();
  // The workers left after every exit hook wake the shell through its record and its timer:
  // they are stopped before either goes.
  _QV_ASYNC_SHUTDOWN();
  // The event wait must stop calling QV_DUE_RUN before the timed work itself is removed.
  OS_EVENT_SET_DUE_PROC(nullptr, nullptr);
  _QV_DUE_KILL_ALL();
  OS_PRESENT_CLOSE();
  OS_TIMER_REMOVE();
  OS_EVENT_CATCH_SIGNALS(false);
  _QV_CORE_DESTROY();
  // Last, because the steps above may still call shell functions that read this record.
  MEM_DISPOSE_PTR(&gMACOS);
}

namespace {

u16 gPortOption = 0;
bool gNoUiOption = false;
// Both option pointers refer to argv and are not copies.
const char* gUiScriptOption = nullptr;
const char* gDisplayOption = nullptr;

// A TCP port from 1 to 65535 in plain decimal; 0 for anything else.
u16 _PARSE_PORT(const char* text) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  // end must have moved and must stand at the closing zero, so "" and "80x" give 0. The range test
  // turns down "70000" before the cast could cut it to 16 bits.
  return (end != text && *end == 0 && v >= 1 && v <= 65535) ? u16(v) : 0;
}

}  // namespace

u16 _Mac_PORT_OPTION() { return gPortOption; }
bool _Mac_NO_UI_OPTION() { return gNoUiOption; }
const char* _Mac_UI_SCRIPT_OPTION() { return gUiScriptOption; }
const char* _Mac_DISPLAY_OPTION() { return gDisplayOption; }

int _Mac_MAIN_ENTRY(int argc, char** argv) {
  const char* home = nullptr;
  // The options are reset on each entry, so values from an earlier call do not carry over.
  gPortOption = 0;
  gNoUiOption = false;
  gUiScriptOption = nullptr;
  gDisplayOption = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--home") == 0 && i + 1 < argc) {
      home = argv[++i];
    } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc && _PARSE_PORT(argv[i + 1]) != 0) {
      gPortOption = _PARSE_PORT(argv[++i]);
    } else if (std::strcmp(argv[i], "--no-ui") == 0) {
      gNoUiOption = true;
    } else if (std::strcmp(argv[i], "--ui-script") == 0 && i + 1 < argc) {
      gUiScriptOption = argv[++i];
    } else if (std::strcmp(argv[i], "--display") == 0 && i + 1 < argc) {
      gDisplayOption = argv[++i];
    } else {
      // Also reached when an option lacks its value or --port has an unusable number, because
      // those fail the conditions above. The exit code is 2, against 1 for a failed start-up.
      std::fprintf(stderr, "usage: %s [--home DIR] [--port N] [--no-ui] [--ui-script FILE] [--display NAME]\n",
                   argv[0]);
      return 2;
    }
  }
  if (!_Mac_STARTUP(home)) return 1;
  _Mac_MAIN();
  _Mac_EXIT();
  return 0;
}

void _Mac_MAIN() {
  while (gMACOS && !gMACOS->quit) _Mac_EventCycle(0);
}

void _Mac_EventCycle(u8 modal) {
  if (!gMACOS) return;
  bool timer = gMACOS->timerInstalled && OS_TIMER_INSTALLED();
  // With the timer running, the null events come from _TIMER_FIRED and the wait needs no interval.
  // A modal loop, or one nested inside the timer callback, waits one idle interval at most, so
  // that it keeps turning.
  double wait = (timer && !modal && !gMACOS->inTimer) ? -1.0 : gMACOS->idleInterval;
  OSEVENT e{};
  if (OS_EVENT_RECEIVE(wait, &e)) _Mac_DISPATCH_EVENT(e);
  if (timer && !gMACOS->inTimer) return;
  // The event just dispatched may have asked to quit, so the flag is tested again before more work
  // is started.
  if (!gMACOS->quit) _OS_NULL_EVENTS();
}

void _Mac_SetIdleResolution(u32 n) {
  if (!gMACOS || n == 0) return;
  gMACOS->idleInterval = 1.0 / double(n);
  // n is cycles per second: 225 gives about 4.4 ms. If the timer cannot be installed,
  // timerInstalled is 0 and _Mac_EventCycle runs the null events after each wait.
  gMACOS->timerInstalled = OS_TIMER_INSTALL(gMACOS->idleInterval, _TIMER_FIRED, nullptr) ? 1 : 0;
}

void _Mac_INIT() {
  if (!(ap.flags & kAP_NO_UI) && QV_UI()->setCursor) QV_UI()->setCursor(0);
  OS_SCREEN_BOUNDS(&ap.screenRect.top, &ap.screenRect.left, &ap.screenRect.bottom, &ap.screenRect.right);
  OS_EVENT_INIT();
  OS_EVENT_CATCH_SIGNALS(true);
  // Timed work runs in the event wait the moment the deadline thread wakes it.
  OS_EVENT_SET_DUE_PROC([](void*) { QV_DUE_RUN(); }, nullptr);
  // timerInstalled is still 0 at this point, so the event cycle does the idle work itself at this
  // rate.
  gMACOS->idleInterval = 1.0 / 225;  // until the behaviour settings set the rate
}

void _Mac_EXIT() { _Mac_SHUTDOWN(); }

// ---- platform layer called by the core ----

u8 _OS_APP_QUIT() {
  // Set before the interrupt, so that the loop finds the flag when its wait ends.
  if (gMACOS) gMACOS->quit = 1;
  OS_EVENT_INTERRUPT();
  return 1;
}

void _OS_APP_WAKEUP() {
  if (!gMACOS) return;
  // Only the first call since the timer last fired goes on. Any number of worker requests in
  // between thus cause a single early firing.
  if (_WAKE_PENDING().exchange(1)) return;
  OS_TIMER_FIRE_NOW();
  _NO_SLEEP().store(1);
}

void _OS_NULL_EVENTS() {
  if (!gMACOS) return;
  // Cleared before the yield, so that a request made while the core works is still seen below.
  _NO_SLEEP().store(0);
  _QV_CORE_YIELD_TO_CORE(0);
  bool noSleep = _NO_SLEEP().load();
  // After a quiet cycle the counter is loaded with ap.burstCount, and each following cycle counts
  // down and wakes the next at once. With a burstCount of 2 and no other requests, the counter
  // goes 2, 1, 0, and only then does the shell wait for the regular timer.
  if (noSleep || gMACOS->burstCounter) {
    for (int i = 0; i < 3; ++i) _QV_CORE_YIELD_TO_CORE(1);
    if (gMACOS->burstCounter)
      --gMACOS->burstCounter;
    else
      gMACOS->burstCounter = ap.burstCount;
  } else {
    gMACOS->burstCounter = ap.burstCount;
  }
  if (_NO_SLEEP().load() || gMACOS->burstCounter) _OS_APP_WAKEUP();
  // During a drag the modifier keys are polled here on each cycle.
  if (QV_UI()->dragging && QV_UI()->dragging()) _Mac_Carbon_KeyModifiers(OS_EVENT_MODIFIERS());
  OS_PRESENT_IDLE();
}

void _OS_SYS_NULL_EVENTS() {
  // TestUserAbort returns this stored answer, so it is only as fresh as the last call here.
  if (gMACOS) gMACOS->userCancel = OS_EVENT_USER_CANCEL() ? 1 : 0;
}

void _OS_APP_RELAUNCH() {}
void _OS_SYS_REBOOT() {}
void _OS_SYS_SHUTDOWN() {}
void _OS_MAP_KEYMAP(u16*) {}

// ---- queries and small services ----

u8 TestUserAbort() { return gMACOS ? gMACOS->userCancel : 0; }
// Stays true for a third and later quick click.
u8 TestDoubleClick() { return ap.clickCount > 1; }
void _MacPopupActive(u32 active) {
  if (gMACOS) gMACOS->popupActive = active;
}
void _Mac_ResetButtons() {
  if (gMACOS) gMACOS->buttons[0] = gMACOS->buttons[1] = gMACOS->buttons[2] = 0;
}

u16 _MacTranslateKeyEvent(const OSEVENT& e) {
  static const u8 kFunctionKeys[15] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113};
  u8 c = e.charCode;
  if (c == 16) {
    for (int n = 0; n < 15; ++n)
      if (kFunctionKeys[n] == e.keyCode) return u16(0x10000 - (n + 1));
    return 16;
  }
  if (c == 127) return 6;
  if (c == 5) return 43;
  return c;
}

void STDForceUpdate() {
  // Takes the waiting window update events out of the queue and dispatches them now, without
  // waiting for the main loop.
  for (OSEVENT& e : OS_EVENT_TAKE_ALL(kOSEV_CLASS_WINDOW, 1)) _Mac_DISPATCH_EVENT(e);
}

bool TEST_GESTALT_FLAG(u32 selector, u32 bit) {
  u32 answer = 0;
  // The test of bit comes before the shift, because shifting a 32-bit value by 32 or more is
  // undefined.
  return OS_GESTALT(selector, &answer) == 0 && bit < 32 && (answer >> bit & 1);
}

bool TEST_GESTALT_VALUE(u32 selector, u32* answer) {
  u32 a = 0;
  // On failure the caller's variable is left alone, so callers set their own default first.
  if (OS_GESTALT(selector, &a) != 0) return false;
  if (answer) *answer = a;
  return true;
}

bool HAS_CDQ() { return gMACOS && gMACOS->quickDrawVersion > 0xFF; }
bool DRAGANDROP() { return gMACOS && gMACOS->dragAvailable; }
// Versions are compared as hexadecimal digits: 2047 is 0x07FF, so 0x0800 and up pass; 2127 below
// is 0x084F, so 0x0850 and up pass.
bool SYSTEM8UP() { return gMACOS && gMACOS->systemVersion > 2047; }
bool SYSTEM85UP() { return gMACOS && gMACOS->systemVersion > 2127; }
u32 MAC_MAIN_OS_VERSION_GET() { return gMACOS ? gMACOS->systemVersion : 0; }
u32 _Mac_GetModKeys() { return gMACOS ? gMACOS->modifierWord : 0; }
u8 _Mac_MouseButtonDown(u16 button) { return gMACOS && button >= 1 && button <= 4 ? gMACOS->buttons[button - 1] : 0; }
u8 _Mac_QUIT_REQUESTED() { return gMACOS ? gMACOS->quit : 0; }

void _Mac_Carbon_KeyModifiers(u32 word) {
  // An unchanged word is dropped, so the hook hears of changes only and callers may poll freely.
  if (!gMACOS || word == gMACOS->modifierWord) return;
  gMACOS->modifierWord = word;
  // Overwrites the shared event record, so a caller that fills ap.event itself must do so after
  // this call.
  ap.event = QVEVENTREC{};
  ap.event.what = 100;
  ap.event.when = OS_CLOCK_TICKS();
  ap.event.modifiers = u16(word & 0xFFFF);
  _QV_CORE_CALL_OSHOOK(&ap.event);
}

i32 _Mac_DISPATCH_EVENT(OSEVENT& e) {
  if (!gMACOS) return kNotHandled;
  switch (e.eventClass) {
    case kOSEV_CLASS_APPLEEVENT:
      if (e.kind != 1) return kNotHandled;
      _Mac_APPLE_EVENT(e);
      return kHandled;
    case kOSEV_CLASS_KEYBOARD: {
      if (e.kind == 4) {
        _Mac_Carbon_KeyModifiers(e.modifiers);
        return kNotHandled;
      }
      if (e.kind < 1 || e.kind > 3 || !e.valid) return kNotHandled;
      // Goes before _FILL_EVENT_RECORD, because a modifier change replaces ap.event.
      _Mac_Carbon_KeyModifiers(e.modifiers);
      // Indexed by the event kind: 1 becomes 3, 2 becomes 5 and 3 becomes 4. The range test above
      // keeps the index inside the table.
      static const u16 kWhat[4] = {0, 3, 5, 4};
      _FILL_EVENT_RECORD(e, kWhat[e.kind]);
      // The hook sees all three kinds and can stop a key with a nonzero answer. Kind 3 goes no
      // further than the hook.
      if (_QV_CORE_CALL_OSHOOK(&ap.event) || e.kind == 3) return kNotHandled;
      _Mac_KEY(e);
      return kNotHandled;
    }
    case kOSEV_CLASS_WINDOW:
      if (e.kind == 83) return e.hasBounds ? kHandled : kNotHandled;
      if (e.kind == 1 || e.kind == 5) {
        void* view = QV_UI()->viewOfWindow ? QV_UI()->viewOfWindow(e.window) : nullptr;
        if (!view) return kNotHandled;
        if (e.kind == 1) {
          if (QV_UI()->viewUpdate) QV_UI()->viewUpdate(view);
          return kHandled;
        }
        if (QV_UI()->layerCheckHilite) QV_UI()->layerCheckHilite();
        return kNotHandled;
      }
      return kNotHandled;
    case kOSEV_CLASS_APPLICATION:
      if (e.kind == 1 || e.kind == 2) {
        _QV_CORE_CONTEXT_SWITCH(e.kind == 1);
        return kHandled;
      }
      // If the quit is turned down, the event is reported as not handled.
      if (e.kind == 3) return QV_CORE_PROC_QUIT() ? kHandled : kNotHandled;
      return kNotHandled;
    case kOSEV_CLASS_MOUSE:
      switch (e.kind) {
        case 1:
          return _Mac_MOUSE_DOWN(e);
        case 2:
          if (e.button >= 1 && e.button <= 4) {
            gMACOS->buttons[e.button - 1] = 0;
            ap.lastClick = ap.event.when;
          }
          return kHandled;
        case 5:
          // Stored first, because the dispatch below is given no position.
          ap.lastMouse = QVPOINT{e.v, e.h};
          _QV_CORE_DISPATCH_MOUSE_MOVED();
          return kHandled;
        case 10:
          _QV_CORE_DISPATCH_MOUSE_WHEEL(e.wheelDelta, QVPOINT{e.v, e.h}, e.wheelAxis == 0 ? 1 : 0);
          return kHandled;
        default:
          return kNotHandled;
      }
    case kOSEV_CLASS_COMMAND:
      if (e.kind == 1) return _Mac_COMMAND(e);
      if (e.kind == 2) return kHandled;  // command status: the menu items follow panel-busy
      return kNotHandled;
    default:
      return kNotHandled;
  }
}

u32 QV_CORE_APP_EVENT(u32 event, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d, void* e) {
  // Without an installed hook each event is answered with 0.
  return ap.hook ? ap.hook(event, a, b, c, d, e) : 0;
}
