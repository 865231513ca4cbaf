// The framework core: start and stop, the hook table and its passes, OS-event hooks, core
// variables, and the dispatch of menus, keys, mouse and files to the windows and the application.
#include "framework/qv_core.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/dtu.h"
#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "framework/qv_due.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/tools.h"
#include "platform/os_clock.h"
#include "platform/os_event.h"

// Keeps one heap record holding the hook, OS-hook and variable tables, and drives the program
// through it. The shell's yields run due work and host sources, then walk the hook table; the
// "Core" hook registered at the end of _QV_CORE_INIT gives the application, the UI and the error
// log their idle time. The tables are arrays that can move or shrink whenever a callback registers
// or unregisters, so entries are found again by id after a callback. Stopping takes _QV_CORE_EXIT
// first, then _QV_CORE_DESTROY. The dispatchers offer each input to several handlers in a fixed
// order.
QVCORE* gCORE = nullptr;

namespace {

// Goes through the framework clock, so an installed external source also decides ap.now and the UI
// tick.
QVT _CLOCK_NOW() {
  QVT t{};
  QV_ASYNC_CLOCK_TIME(&t);
  return t;
}

u16 gHookDepth = 0;     // hook functions running (nested loops inside a hook make it more than 1)
// Set by QV_CORE_YIELD_NO_SLEEP during a hook's call. Workers ask for no sleep too, so this mark
// and the shell's flag are written atomically (the shell's own wake-up stores the flag so).
std::atomic<u8> gNoSleepMark{0};
u8 gDraining = 0;       // shutdown drain passes are not ended by a cleared running flag

// Copies a length-prefixed string, clipping it to max characters; dst needs max + 1 bytes. A
// 40-character name with max 35 is stored as 35, and a null src gives an empty string.
void _PSTR_COPY(StringPtr dst, ConstStringPtr src, u8 max) {
  u8 n = src ? (src[0] > max ? max : src[0]) : 0;
  if (n) std::memcpy(dst + 1, src + 1, n);
  dst[0] = n;
}

// Needs an existing core. The answer points into the table and holds only until the next
// registration or removal, so callers keep the id rather than the pointer.
QVHOOK* _HOOK_BY_ID(u32 id) {
  for (u32 i = 0; i < gCORE->hookCount; ++i)
    if (gCORE->hooks[i].id == id) return &gCORE->hooks[i];
  return nullptr;
}

// Unlike _HOOK_BY_ID this accepts a missing core, so variables can be asked for before start-up.
QVCOREVAR* _VAR_BY_ID(u32 id) {
  if (!gCORE) return nullptr;
  for (u32 i = 0; i < gCORE->varCount; ++i)
    if (gCORE->vars[i].id == id) return &gCORE->vars[i];
  return nullptr;
}

// The crash marker's file in the settings folder; false when that folder cannot be found.
bool _CRASHCHECK_SPEC(QVFSSPEC* spec) {
  if (!FT_GET_SYSTEM_PATH(2, spec, ap.settingsFolder)) return false;
  QV_PSTR_FROM_C(spec->name, "Crashcheck");
  return true;
}

// The crash marker: present while the program runs, so finding it at start means the last run
// never reached the end of its shutdown. It is a settings file like the others, one byte long.
void _CRASHCHECK_BEGIN() {
  QVFSSPEC marker{};
  if (!_CRASHCHECK_SPEC(&marker)) return;
  if (FT_FILE_EXISTS(&marker)) {
    Str33 name;
    QV_PSTR_FROM_C(name, "Crashcheck", 33);
    // A marker that is already there is left in place and only recorded as variable 9 with value
    // 1; this run's own clean shutdown deletes it.
    QV_CORE_VAR_REGISTER(name, 9, 1);
    return;
  }
  FTREF* ref = nullptr;
  const u8 byte = 0;
  if (FT_W_OPEN_EXTENDED(&marker, ap.creator, FOURCC("pref"), &ref, 0, 0)) {
    FT_W_WRITEOBJ(ref, 1, &byte);
    FT_W_CLOSE_EXTENDED(&ref, 0);
  }
}

void _CRASHCHECK_END() {
  QVFSSPEC marker{};
  if (_CRASHCHECK_SPEC(&marker) && FT_FILE_EXISTS(&marker)) FT_DELETE(&marker);
}

// Calls every active exit hook of exactly this kind once, newest first.
void _EXIT_PHASE(u32 kind) {
  // The ids are gathered before any call because an exit hook may unregister itself or others and
  // shift the table. Hooks registered during the phase are not called in it.
  std::vector<u32> ids;
  for (i32 i = i32(gCORE->hookCount) - 1; i >= 0; --i)
    if (gCORE->hooks[i].kind == kind && gCORE->hooks[i].active) ids.push_back(gCORE->hooks[i].id);
  for (u32 id : ids) {
    QVHOOK* h = _HOOK_BY_ID(id);
    if (!h || !h->active) continue;  // unregistered before its turn
    QVHOOKPROC fn = h->fn;
    void* refcon = h->refcon;
    h->busy = 1;
    fn(refcon);
    // Looked up again: the function may have removed its own entry or caused the table to move.
    if ((h = _HOOK_BY_ID(id)) != nullptr) h->busy = 0;
  }
}

void _QV_CORE_IDLE(void*) {
  QV_CORE_APP_EVENT(8);
  STDNullAp();
  // STDNullAp may have ended the program, in which case timers, UI and log are left alone.
  if (!ap.running) return;
  QV_TIMERS_IDLE();
  QVT now = _CLOCK_NOW();
  // Packs the time into one comparable number: 13:05:09 frame 12 becomes 0x0D05090C. Several
  // passes within one frame therefore give the UI a single idle call.
  u32 guiTick = u32(now.hour) << 24 | u32(now.minute) << 16 | u32(now.second) << 8 | now.frame;
  if (!gCORE->extraPass && guiTick != gCORE->lastGuiTick && !(ap.flags & kAP_NO_UI)) {
    gCORE->lastGuiTick = guiTick;
    if (QV_UI()->idle) QV_UI()->idle();
  }
  _QV_CORE_ERROR_IDLE();
}

}  // namespace

// ---- start and stop ----

QVCORE* _QV_CORE_CREATE() {
  // Answers the existing record when there is one. The registration functions call this too, so
  // hooks and variables can be added before _QV_CORE_INIT.
  if (gCORE) return gCORE;
  gCORE = static_cast<QVCORE*>(MEM_NEW_PTR(sizeof(QVCORE), kMEM_CLEAR));
  if (!gCORE) return nullptr;
  // Ids start at 1 because 0 is the answer of a failed registration.
  gCORE->nextId = 1;
  _QV_CORE_ERROR_INIT();
  QV_APBE_APPE_DEFAULT(&gCORE->appearance);
  QV_APBE_BEHA_DEFAULT(&gCORE->behavior);
  return gCORE;
}

u8 _QV_CORE_INIT() {
  if (!_QV_CORE_CREATE()) return 0;
  ap.version = 5;
  // A variable 8 registered before start-up is kept; this value is only the fallback.
  if (!QV_CORE_VAR_GET(8, nullptr)) QV_CORE_VAR_REGISTER(nullptr, 8, FOURCC("NVR "));
  _CRASHCHECK_BEGIN();
  // Each key first maps to itself, so codes the platform call does not touch pass through
  // unchanged.
  for (u32 i = 0; i < 256; ++i) gCORE->keyMap[i] = u16(i);
  _OS_MAP_KEYMAP(gCORE->keyMap);
  _DTU_INIT();
  ap.now = _CLOCK_NOW();
  QV_APBE_APPE_DEFAULT(&gCORE->appearance);
  QV_APBE_BEHA_DEFAULT(&gCORE->behavior);
  QV_APBE_READ(&gCORE->appearance, &gCORE->behavior);
  QV_APBE_BEHA_APPLY(&gCORE->behavior);
  QV_APBE_APPE_APPLY(&gCORE->appearance);
  _QV_APBE_INIT();
  _INIT_TOOLS();
  QV_TIMERS_IDLE();
  if (!(ap.flags & kAP_NO_UI) && QV_UI()->init) QV_UI()->init();
  STDInitLibs();
  QV_CORE_APP_EVENT(6);
  // Comes before the "Core" hook is registered. Hooks run in table order, so finished async work
  // is delivered before the application's idle call of the same pass.
  _QV_ASYNC_INIT();
  QV_APBE_BEHA_APPLY_LOG(&gCORE->behavior);
  QV_CORE_HOOK_REGISTER_EXTENDED_C(_QV_CORE_IDLE, nullptr, kQVHOOK_IDLE, "Core", 1);
  return 1;
}

u8 _QV_CORE_EXIT() {
  if (!gCORE) return 1;
  gCORE->exiting = 1;
  // The running flag is normally clear by now, and QV_CORE_HOOK_CALL would stop after its first
  // hook. The drain mark lets passes reach the whole table, so every counted hook gets the calls
  // it needs to finish and unregister; the loop ends only when the last one has.
  gDraining = 1;
  while (gCORE->countedHooks) QV_CORE_HOOK_CALL(ap.inFront ? u32(kQVHOOK_FRONT) : u32(kQVHOOK_BACK));
  gDraining = 0;
  _EXIT_PHASE(kQVHOOK_EXIT_BEFORE_UI);
  // Stored after the first exit phase, so settings changed by those hooks are still saved.
  QV_APBE_STORE(&gCORE->appearance, &gCORE->behavior);
  _QV_ASYNC_KILL();
  QV_CORE_APP_EVENT(7);
  _KILL_TOOLS();
  _QV_CORE_ERROR_KILL();
  ap.messageWindow = nullptr;
  if (!(ap.flags & kAP_NO_UI) && QV_UI()->kill) QV_UI()->kill();
  _EXIT_PHASE(kQVHOOK_EXIT_AFTER_UI);
  // Removed last, so a run that dies in any earlier shutdown step still leaves the marker behind.
  _CRASHCHECK_END();
  return 1;
}

void _QV_CORE_DESTROY() {
  if (!gCORE) return;
  // The arrays are reachable only through the record, so they go before it.
  MEM_DISPOSE_PTR(&gCORE->hooks);
  MEM_DISPOSE_PTR(&gCORE->osHooks);
  MEM_DISPOSE_PTR(&gCORE->vars);
  MEM_DISPOSE_PTR(&gCORE->messageRing);
  MEM_DISPOSE_PTR(&gCORE);
}

// ---- hooks ----

u32 QV_CORE_HOOK_REGISTER_EXTENDED(QVHOOKPROC fn, void* refcon, u32 kind, ConstStringPtr name, u16 divider) {
  if (!fn || !_QV_CORE_CREATE()) return 0;
  if (!MEM_DB_ADD_AT_END(&gCORE->hooks, sizeof(QVHOOK), kMEM_CLEAR)) return 0;
  QVHOOK* h = &gCORE->hooks[gCORE->hookCount++];
  h->fn = fn;
  // OS hooks draw from the same counter, so an id names one entry across both tables and
  // QV_CORE_HOOK_UNREGISTER needs no kind.
  h->id = gCORE->nextId++;
  h->refcon = refcon;
  h->active = 1;
  h->kind = kind;
  h->divider = divider ? divider : 1;
  if (name && name[0])
    _PSTR_COPY(h->name, name, 35);
  else
    QV_PSTR_FROM_C(h->name, "unknown hook", 35);
  // Tells a pass under way that its entry pointer may be stale.
  gCORE->tableChanged = 1;
  if (kind & kQVHOOK_COUNTED) ++gCORE->countedHooks;
  return h->id;
}

u32 QV_CORE_HOOK_REGISTER_EXTENDED_C(QVHOOKPROC fn, void* refcon, u32 kind, const char* name, u16 divider) {
  Str35 n;
  QV_PSTR_FROM_C(n, name, 35);
  return QV_CORE_HOOK_REGISTER_EXTENDED(fn, refcon, kind, name ? n : nullptr, divider);
}

void QV_CORE_HOOK_UNREGISTER(u32 id) {
  if (!gCORE || id == 0) return;
  for (u32 i = 0; i < gCORE->hookCount; ++i) {
    if (gCORE->hooks[i].id != id) continue;
    // Must mirror the increment at registration, since shutdown waits for this count to reach
    // zero.
    if (gCORE->hooks[i].kind & kQVHOOK_COUNTED) --gCORE->countedHooks;
    MEM_DB_DELETE_BY_INDEX(&gCORE->hooks, sizeof(QVHOOK), i);
    --gCORE->hookCount;
    gCORE->tableChanged = 1;
    break;
  }
  for (u32 i = 0; i < gCORE->osHookCount; ++i) {
    if (gCORE->osHooks[i].id != id) continue;
    MEM_DB_DELETE_BY_INDEX(&gCORE->osHooks, sizeof(QVOSHOOK), i);
    --gCORE->osHookCount;
    break;
  }
}

u32 QV_CORE_HOOK_REGISTER_OSHOOK(QVOSHOOKPROC fn, void* refcon, ConstStringPtr name) {
  if (!fn || !_QV_CORE_CREATE()) return 0;
  if (!MEM_DB_ADD_AT_END(&gCORE->osHooks, sizeof(QVOSHOOK), kMEM_CLEAR)) return 0;
  QVOSHOOK* h = &gCORE->osHooks[gCORE->osHookCount++];
  h->fn = fn;
  h->id = gCORE->nextId++;
  h->refcon = refcon;
  if (name && name[0])
    _PSTR_COPY(h->name, name, 35);
  else
    QV_PSTR_FROM_C(h->name, "unknown OS hook", 35);
  return h->id;
}

// Makes one pass over the table in registration order. A hook is called when it is active, not
// already running (unless re-entrant), due by its divider and of a kind in the mask. Exit kinds
// share no bit with the front, back or yield flags, so ordinary passes leave them to _EXIT_PHASE.
void QV_CORE_HOOK_CALL(u32 mask) {
  QVCORE* c = gCORE;
  if (!c) return;
  for (u32 i = 0; i < c->hookCount; ++i) {
    // Timed work that came due while the last hook ran goes before the next one.
    QV_DUE_RUN_IF_FIRED();
    // The due work may have unregistered hooks, so the index is checked again before the entry is
    // read.
    if (i >= c->hookCount) break;
    QVHOOK* h = &c->hooks[i];
    if (!h->active) continue;
    if (h->busy && !(h->kind & kQVHOOK_REENTRANT)) continue;
    if (h->divider > 1) {
      // With divider 3 the hook is passed over twice and let through the third time. The count
      // comes before the mask test, so passes of another kind advance it too.
      if (++h->counter < h->divider) continue;
      h->counter = 0;
    }
    if (!(h->kind & mask)) continue;
    // A yield pass in front has mask 9: an idle hook (kind 3) matches through bit 1, but is called
    // only if its previous call asked for no sleep.
    if ((mask & kQVHOOK_YIELD) && !h->wantsNoSleep) continue;
    const QVHOOK* table = c->hooks;
    const u16 count = c->hookCount;
    const u32 id = h->id;
    h->busy = 1;
    c->tableChanged = 0;
    // Cleared just before the call, so that its value afterwards belongs to this call.
    gNoSleepMark = 0;
    ++gHookDepth;
    h->fn(h->refcon);
    --gHookDepth;
    // The hook ended the program: the remaining hooks are not called, but its busy mark is still
    // taken back.
    if (!ap.running && !gDraining) {
      if ((h = _HOOK_BY_ID(id)) != nullptr) h->busy = 0;
      return;
    }
    // The table's address and count are compared as well, because a nested pass inside the hook
    // resets tableChanged.
    if (!c->tableChanged && table == c->hooks && count == c->hookCount) {
      h = &c->hooks[i];
    } else {
      h = _HOOK_BY_ID(id);
    }
    if (h) {
      h->busy = 0;
      h->wantsNoSleep = gNoSleepMark.load();
    }
  }
}

u8 _QV_CORE_CALL_OSHOOK(QVEVENTREC* event) {
  if (!gCORE) return 0;
  for (u32 i = 0; i < gCORE->osHookCount; ++i) {
    QVOSHOOK h = gCORE->osHooks[i];  // a copy: the hook may change the table
    // Each hook gets a fresh pointer, so one that redirects it does not change which event the
    // next hook sees. The first hook to answer nonzero ends the search.
    QVEVENTREC* e = event;
    if (h.fn(&e, h.refcon)) return 1;
  }
  return 0;
}

u16 _QV_CORE_HOOK_DEPTH() { return gHookDepth; }

// ---- yields ----

void _QV_CORE_YIELD_TO_CORE(u8 yield) {
  // Timed work whose instant has come runs first; then what the host has ready (socket readiness)
  // is taken, so that this pass serves it even when the loop never sleeps in the event wait.
  QV_DUE_RUN();
  OS_EVENT_POLL_SOURCES();
  QV_TIMERS_IDLE();
  if (!ap.running || !gCORE) return;
  u32 mask = (ap.inFront ? u32(kQVHOOK_FRONT) : u32(kQVHOOK_BACK)) | (yield ? u32(kQVHOOK_YIELD) : 0u);
  // With 2 from the settings and 1 from the application, three extra passes precede the regular
  // one. While extraPass is set the "Core" hook skips the UI's idle call, which is left to the
  // regular pass.
  u16 extra = u16(gCORE->behavior.extraPasses + ap.extraPasses);
  if (extra) {
    gCORE->extraPass = 1;
    for (u16 i = 0; i < extra && ap.running; ++i) QV_CORE_HOOK_CALL(mask);
    gCORE->extraPass = 0;
  }
  QV_CORE_HOOK_CALL(mask);
}

void QV_CORE_YIELD_TO_OS() {
  OS_EVENT_POLL_SOURCES();
  _OS_SYS_NULL_EVENTS();
  QV_TIMERS_IDLE();
}

void QV_CORE_YIELD_TO_ME() { _OS_NULL_EVENTS(); }

void QV_CORE_YIELD_TO_ALL() {
  QV_CORE_YIELD_TO_OS();
  QV_CORE_YIELD_TO_ME();
}

// Inside a hook this also earns the hook a call on the next yield pass. Outside any hook the mark
// is wiped before the next call, so only the shell's flag has an effect.
void QV_CORE_YIELD_NO_SLEEP() {
  gNoSleepMark.store(1);
  std::atomic_ref<u8>(ap.noSleep).store(1);
}

u8 QV_CORE_USER_ABORTED() { return TestUserAbort(); }

// ---- core variables ----

u8 QV_CORE_VAR_REGISTER(ConstStringPtr name, i32 id, u32 value) {
  if (!_QV_CORE_CREATE()) return 0;
  // Any earlier variable with this id goes first, string included, which keeps ids unique.
  QV_CORE_VAR_UNREGISTER(id);
  if (!MEM_DB_ADD_AT_END(&gCORE->vars, sizeof(QVCOREVAR), kMEM_CLEAR)) return 0;
  QVCOREVAR* v = &gCORE->vars[gCORE->varCount++];
  if (name)
    _PSTR_COPY(v->name, name, 33);
  else if (id == 8) {
    Str255 s;
    GET_IND_STRING(s, 2050, 2);
    _PSTR_COPY(v->name, s, 33);
  }
  v->value = value;
  v->id = u32(id);
  return 1;
}

u8 QV_CORE_VAR_REGISTER_STRING(ConstStringPtr name, i32 id, ConstStringPtr string) {
  if (!string || id == 0) return 0;
  if (!QV_CORE_VAR_REGISTER(name, id, 0)) return 0;
  // The lookup cannot fail here, since the registration just succeeded. Text beyond 65 characters
  // is cut.
  _PSTR_COPY(_VAR_BY_ID(u32(id))->string, string, 65);
  return 1;
}

u8 QV_CORE_VAR_GET(u32 id, u32* value) {
  QVCOREVAR* v = _VAR_BY_ID(id);
  if (!v) return 0;
  // A null value pointer turns the call into a plain test for existence, as _QV_CORE_INIT uses it.
  if (value) *value = v->value;
  return 1;
}

u8 QV_CORE_VAR_GET_STRING(u32 id, StringPtr buffer) {
  QVCOREVAR* v = _VAR_BY_ID(id);
  if (!v) return 0;
  // The buffer must hold 66 bytes: the length and up to 65 characters.
  if (buffer) _PSTR_COPY(buffer, v->string, 65);
  return 1;
}

void QV_CORE_VAR_UNREGISTER(i32 id) {
  if (!gCORE) return;
  for (u32 i = 0; i < gCORE->varCount; ++i) {
    if (gCORE->vars[i].id != u32(id)) continue;
    MEM_DB_DELETE_BY_INDEX(&gCORE->vars, sizeof(QVCOREVAR), i);
    --gCORE->varCount;
    return;
  }
}

// ---- records and process control ----

QVAPPEARANCE* QV_CORE_GET_APPEARANCE() { return gCORE ? &gCORE->appearance : nullptr; }
QVBEHAVIOR* QV_CORE_GET_BEHAVIOR() { return gCORE ? &gCORE->behavior : nullptr; }
QVFSSPEC* QV_CORE_GET_HOMEDIR() { return &ap.homeFolder; }

u32 QV_CORE_GET_MODKEYS() {
  u32 w = _Mac_GetModKeys();
  bool shift = w & kOSMOD_SHIFT, option = w & kOSMOD_OPTION, control = w & kOSMOD_CONTROL,
       command = w & kOSMOD_COMMAND, caps = w & kOSMOD_CAPSLOCK;
  // Caps lock is not counted, so it does not prevent a control-click or second-button click from
  // being recognised; the answer is then exactly 16, without the caps bit.
  bool others = option || shift || command;
  bool primaryDown = _Mac_MouseButtonDown(1);
  if (control && primaryDown && !others) return 16;
  if (!control && !primaryDown && _Mac_MouseButtonDown(2) && !others) return 16;
  u32 m = (shift ? 1 : 0) | (option ? 2 : 0) | (control ? 4 : 0) | (caps ? 8 : 0) | (command ? 32 : 0);
  // Command as the only modifier adds 64 to its 32, giving 96, while command with shift gives 33.
  // Caps lock does not matter here either.
  if (command && !control && !option && !shift) m |= 64;
  return m;
}

u8 QV_CORE_PROC_QUIT() {
  if (!ap.running) return 1;
  // The application can refuse, and then the running flag stays set and nothing has changed. Once
  // it has agreed, further calls answer 1 without asking again.
  if (!STDKillAp()) return 0;
  ap.running = 0;
  _OS_APP_QUIT();
  return 1;
}

void QV_CORE_PROC_RELAUNCH() { _OS_APP_RELAUNCH(); }
void QV_CORE_OS_REBOOT() { _OS_SYS_REBOOT(); }
void QV_CORE_OS_SHUTDOWN() { _OS_SYS_SHUTDOWN(); }

// ---- dispatch ----

void _QV_CORE_DISPATCH_MENU_SETUP() {
  QV_CORE_APP_EVENT(4);
  if (QV_UI()->menuSetup) QV_UI()->menuSetup();
  STDAdjustMenus();
  if (QV_UI()->sendEvent) QV_UI()->sendEvent(49, 0, 0, 0, 1, 0);
}

u8 _QV_CORE_DISPATCH_MENU_HIT(u16 menu, u16 item) {
  if (menu == 128) {
    if (item == 1) {
      if (QV_UI()->showAboutText) QV_UI()->showAboutText();
      return 1;
    }
    // Items after the first move down by one for all later handlers: item 3 arrives as 2.
    item = u16(item - 1);
  }
  u32 command = QV_UI()->menuCommand ? QV_UI()->menuCommand(menu, item) : 0;
  // The command number travels in the pointer argument as a plain value and must not be
  // dereferenced. A nonzero answer ends the dispatch before windows, framework menus and
  // STDHandleMenu.
  if (QV_CORE_APP_EVENT(5, 0, 0, menu, item, reinterpret_cast<void*>(std::uintptr_t(command)))) return 1;
  if (QV_UI()->sendEvent && QV_UI()->sendEvent(50, i16(menu), i16(item), 0, 1, 0)) return 1;
  // These menus end here whether or not the UI supplies a handler; they are not passed to
  // STDHandleMenu.
  if (menu == 202 || menu == 2005 || menu == 200 || menu == 201 || menu == 6002) {
    if (QV_UI()->handleFrameworkMenu) QV_UI()->handleFrameworkMenu(menu, item);
    return 1;
  }
  STDHandleMenu(i16(menu), i16(item));
  return 1;
}

u8 _QV_CORE_DISPATCH_KEY_HIT(u16 key) {
  // With the keyboard switched off the key counts as handled, so no handler sees it.
  if (gCORE && (gCORE->behavior.inputFlags & kQVBEHA_INPUT_KEYBOARD_OFF)) return 1;
  u32 mods = QV_CORE_GET_MODKEYS();
  if ((mods & (1 | 32)) && key == 111 && QV_UI()->layerCheckZOrder) QV_UI()->layerCheckZOrder();
  // The filter receives the key's address, so a code it writes there is what the later handlers
  // get.
  if (QV_UI()->keyFilter && QV_UI()->keyFilter(&key)) return 1;
  QV_CORE_APP_EVENT(9, key);
  STDDoApKey(key);
  void* dialog = QV_UI()->topDialog ? QV_UI()->topDialog() : nullptr;
  // The application has already seen the key at this point. A key that the dialog's default or
  // cancel action does not take goes on to keyAll.
  if (dialog) {
    if ((key == 13 || key == 3) && QV_UI()->hitDefault && QV_UI()->hitDefault(dialog)) return 1;
    if (key == 27 && QV_UI()->hitCancel && QV_UI()->hitCancel(dialog)) return 1;
  }
  if (QV_UI()->keyAll) QV_UI()->keyAll(key);
  return 1;
}

u8 _QV_CORE_DISPATCH_FILE_DROP(QVFSSPEC* spec) {
  // An application that claims the file through the event makes this answer 0, and STDOpenDoc is
  // not called.
  if (QV_CORE_APP_EVENT(12, 0, 0, 0, 0, spec)) return 0;
  return STDOpenDoc(spec);
}

void _QV_CORE_DISPATCH_ABOUTBOX() { STDAboutMe(); }

void _QV_CORE_DISPATCH_MOUSE_MOVED() {
  ap.lastMouseMoveTick = QV_TIMERS_IDLE();
  if (!(ap.flags & kAP_NO_UI) && QV_UI()->mouseMoved) QV_UI()->mouseMoved();
}

void _QV_CORE_DISPATCH_MOUSE_WHEEL(i32 delta, QVPOINT where, u8 horizontal) {
  if (QV_UI()->mouseWheel) QV_UI()->mouseWheel(delta, where, horizontal);
}

void _QV_CORE_CONTEXT_SWITCH(u8 inFront) {
  if (ap.inFront == inFront) return;
  // Set before the notifications, so handlers that read the flag see the new state, and the next
  // pass picks its front or back mask from it. Repeated reports of the same state are dropped
  // above.
  ap.inFront = inFront;
  if (!(ap.flags & kAP_NO_UI) && QV_UI()->suspendResume) QV_UI()->suspendResume(inFront);
  QV_CORE_APP_EVENT(inFront ? 10 : 11);
  STDSuspendResumeEvent(inFront);
}
