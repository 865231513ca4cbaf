// The player system as a whole: its one block, the type table that gives each player its driver,
// the two setup files, and the life of players and emulators from creation to disposal. It relies
// on the framework for memory, settings files and the hook table, and on the sound and movie
// layers only to know whether they run.
#include "players/mpr.h"

#include <cstring>

#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_timer.h"
#include "framework/str.h"
#include "media/qt.h"
#include "media/sm.h"
#include "peripherals/hifd.h"
#include "players/mpr_internal.h"
#include "players/mpr_moni.h"

MPRSYS* gMPRSYS = nullptr;

const u8 kMPR_SETUP_FILE[] = "\x10MPR Device Setup";
const u8 kMPR_EMU_SETUP_FILE[] = "\x12MPR Emulator Setup";
const u8 kMPR_SERVER_SETUP_FILE[] = "\x10MPR Server Setup";

namespace {

// Settings folder of the setup files: the program's own settings folder.
constexpr i16 kSETUP_FOLDER = 10;
constexpr u16 kDEFAULT_PORT = 8035;

u32 gNEXT_ID = 0;  // the program-wide device id counter

// One row of the type table.
struct TYPEROW {
  u16 type;
  MPR_MAINPROC main;
  MPR_CONTROLPROC control;
  MPR_MAINPROC emuMain;  // emulators of this type; none: the type has no emulator
};

#define ROW(T, NAME) {T, _MPR_DEV_MAIN_##NAME, _MPR_DEV_CONTROL_##NAME, nullptr}
const TYPEROW kTYPES[] = {
    ROW(kMPR_SM, SM),
    ROW(kMPR_QT, QT),
    ROW(kMPR_CDA, CDA),
    ROW(kMPR_STILL, STILL),
    ROW(kMPR_UVW, UVW),
    {kMPR_TAPE, _MPR_DEV_MAIN_TAPE, _MPR_DEV_CONTROL_TAPE, _MPR_DEV_EMU_MAIN_TAPE},
    ROW(kMPR_MAV, MAV),
    ROW(kMPR_VSR, VSR),
    {kMPR_VDCP, _MPR_DEV_MAIN_VDCP, _MPR_DEV_CONTROL_VDCP, _MPR_DEV_EMU_MAIN_VDCP},
    {kMPR_VDCP2, _MPR_DEV_MAIN_VDCP, _MPR_DEV_CONTROL_VDCP, _MPR_DEV_EMU_MAIN_VDCP},
    ROW(kMPR_TAVIK_GC, TAVIK_GC),
    ROW(kMPR_REMOTE, REMOTE),
    ROW(kMPR_DUMMY, DUMMY),
    ROW(kMPR_HUMAN, HUMAN),
    ROW(kMPR_OMNEON, OMNEON),
    {kMPR_VDCP3, _MPR_DEV_MAIN_VDCP, _MPR_DEV_CONTROL_VDCP, _MPR_DEV_EMU_MAIN_VDCP},
    ROW(kMPR_FWDV, FWDV),
    ROW(kMPR_FWAVC, FWAVC),
    ROW(kMPR_DEKO, DEKO),
    ROW(kMPR_TCGEN, TCGEN),
    ROW(kMPR_AVSTREAM, AVSTREAM),
    ROW(kMPR_ORMIXP, ORMIXP),
    ROW(kMPR_MIRRORED, MIRRORED),
    ROW(kMPR_PROMPTER, PROMPTER),
    ROW(kMPR_TEXT, TEXT),
    ROW(kMPR_QRCP, QRCP),
    ROW(kMPR_DUMMY_DISK, DUMMY),
    ROW(kMPR_VDCP_AMP, VDCP_AMP),
};
#undef ROW

const TYPEROW* _TYPE_ROW(u16 type) {
  for (const TYPEROW& r : kTYPES)
    if (r.type == type) return &r;
  return nullptr;
}

MPR_MAINPROC _MAIN_ROUTINE(const DEVSETUP* setup, u8 emulator) {
  if (setup->flags & kMPR_SETUP_SIMULATION) return _MPR_DEV_MAIN_DUMMY;
  const TYPEROW* r = _TYPE_ROW(setup->type);
  if (!r) return nullptr;
  return emulator && r->emuMain ? r->emuMain : r->main;
}

MPR_DEV** _LIST(u8 emulator) { return emulator ? &gMPRSYS->emulators : &gMPRSYS->players; }

MPR_DEV* _FIND_IN(MPR_DEV* first, ConstStringPtr name, u32 deviceId, u16 type) {
  for (MPR_DEV* p = first; p; p = p->next) {
    if (name && name[0] && STR_COMPARE(name, p->setup.name) == 0) return p;
    if (deviceId && p->setup.deviceId == deviceId) return p;
    if (type && p->setup.type == type) return p;
  }
  return nullptr;
}

bool _ID_TAKEN(u32 id) {
  if (_MPR_DEV_FIND(nullptr, id, 0)) return true;
  const u32 n = MEM_DB_OBJCOUNT(gMPRSYS->disabled, sizeof(DEVSETUP));
  for (u32 i = 0; i < n; ++i)
    if (gMPRSYS->disabled[i].deviceId == id) return true;
  return false;
}

// Reads one setup file into a block of whole records; none when the file is missing or empty.
u32 _READ_SETUPS(ConstStringPtr name, u8 flags, DEVSETUP** out, u8 emulators) {
  void* whole = nullptr;
  *out = nullptr;
  if (!FT_PREFS_READ_EX(nullptr, 0, name, nullptr, kSETUP_FOLDER, &whole, nullptr, flags) || !whole) {
    MEM_DISPOSE_PTR(&whole);
    return 0;
  }
  const u32 n = _MPR_SETUPS_FROM_BYTES(whole, MEM_GET_SIZE_PTR(whole), out, emulators);
  MEM_DISPOSE_PTR(&whole);
  return n;
}

void _KEEP_DISABLED(const DEVSETUP* setup, u32 position) {
  MPRSYS* s = gMPRSYS;
  const u32 n = MEM_DB_OBJCOUNT(s->disabled, sizeof(DEVSETUP));
  if (!MEM_DB_ADD_AT_END(&s->disabled, sizeof(DEVSETUP), kMEM_CLEAR)) return;
  if (!MEM_DB_ADD_AT_END(&s->disabledAt, sizeof(u32), kMEM_CLEAR)) {
    MEM_DB_DELETE_BY_INDEX(&s->disabled, sizeof(DEVSETUP), n);
    return;
  }
  s->disabled[n] = *setup;
  s->disabledAt[n] = position;
}

void _LOAD_PLAYERS() {
  DEVSETUP* setups = nullptr;
  u32 n = _READ_SETUPS(kMPR_SETUP_FILE, 0, &setups, 0);
  // The big-endian build kept the file without the suffix; the type test converts its records.
  if (!setups) n = _READ_SETUPS(kMPR_SETUP_FILE, 1, &setups, 0);
  for (u32 i = 0; i < n; ++i) {
    if (setups[i].flags & kMPR_SETUP_DISABLED) {
      _KEEP_DISABLED(&setups[i], MEM_LLD_COUNT(gMPRSYS->players));
      continue;
    }
    if (MPR_DEV* p = _MPR_DEV_CREATE_ONE(&setups[i], 0, 0, 0)) {
      _MPR_DEV_OPEN(p);
      _MPR_MONITOR_GIVE_SLOT(p);
    }
  }
  MEM_DISPOSE_PTR(&setups);
}

void _LOAD_EMULATORS() {
  DEVSETUP* setups = nullptr;
  const u32 n = _READ_SETUPS(kMPR_EMU_SETUP_FILE, 0, &setups, 1);
  for (u32 i = 0; i < n; ++i)
    if (MPR_DEV* p = _MPR_DEV_CREATE_ONE(&setups[i], 0, 0, 1)) _MPR_DEV_OPEN(p);
  MEM_DISPOSE_PTR(&setups);
}

// Creates and opens a default player unless one of that name exists; true when it was created.
bool _DEFAULT_PLAYER(ConstStringPtr name, u16 type) {
  if (_MPR_DEV_FIND(name, 0, 0)) return false;
  DEVSETUP* setup = static_cast<DEVSETUP*>(MEM_NEW_PTR(sizeof(DEVSETUP), kMEM_CLEAR));
  if (!setup) return false;
  setup->type = type;
  STR_COPY_MAX(setup->name, name, 63);
  setup->deviceId = _MPR_NEW_DEVICE_ID();
  if (MPR_DEV* p = _MPR_DEV_CREATE_ONE(setup, 1, 0, 0)) _MPR_DEV_OPEN(p);
  MEM_DISPOSE_PTR(&setup);
  return true;
}

void _DEFAULT_PLAYERS() {
  bool created = false;
  const u16 outputs = SM_OUTPUT_COUNT();
  for (u16 i = 1; i <= outputs; ++i) {
    Str255 output, name;
    if (!SM_OUTPUT_NAME(i, output)) continue;
    QV_PSTR_FROM_C(name, "Sound : ");
    STR_ADD(name, output);
    created |= _DEFAULT_PLAYER(name, kMPR_SM);
  }
  u32 quickTime = 0;
  if (QV_CORE_VAR_GET(1, &quickTime)) created |= _DEFAULT_PLAYER(reinterpret_cast<ConstStringPtr>("\x10QuickTime Player"), kMPR_QT);
  created |= _DEFAULT_PLAYER(reinterpret_cast<ConstStringPtr>("\x09" "CD Player"), kMPR_CDA);
  if (created) _MPR_SAVE_SETUP();
}

void _START_SERVERS(u32 flags, u16 port) {
  CLS_SERVER_SETTINGS& st = gMPRSYS->serverSettings;
  st = CLS_SERVER_SETTINGS{};
  st.transports = kCLS_SERVER_TCPIP;
  QV_PSTR_FROM_C(st.atType, "MPR");
  st.atPipes = 0;
  st.tcpPipes = 50;
  st.tcpPort = i16(port ? port : kDEFAULT_PORT);
  st.keepAlive = 20;
  st.msgCompression = 1;
  FT_PREFS_READ(&st, sizeof st, kMPR_SERVER_SETUP_FILE, nullptr, kSETUP_FOLDER, nullptr, nullptr);
  CLS_SERVER_SETTINGS listener = st;
  for (u32 i = 0; i < 3; ++i) {
    if (flags & (0x20u << i)) _MPR_SRV_INIT(gMPRSYS, &listener);
    // With the default port each further listener takes the next port, given or not.
    if (!port) listener.tcpPort = i16(u16(listener.tcpPort) + 1);
    listener.keepAlive = 120;
  }
}

// Ends the current action with -1, drops the queue without completions, frees the clip records.
void _DROP_ACTIONS(MPR_DEV* p) {
  if (MPR_ACTION* a = p->current) {
    // One that already ended (its driver answered the abort) is not failed a second time.
    if (a->busy) _MPR_ACTION_FAIL(p, a);
    _MPR_ACTION_PUTBACK(p, a);
  }
  // Every queued action ends with its completion too, so that whoever waits on one (a network
  // request, a device command) is answered now and not at its deadline. The action goes back to
  // the pool before its completion runs: a completion that queues again finds it free.
  while (MPR_ACTION* a = p->queue) {
    const MPR_COMPLETION completion = a->completion;
    const u16 cmd = a->cmd;
    const u32 refcon = a->refcon;
    _MPR_ACTION_PUTBACK(p, a);
    if (completion) completion(p->setup.deviceId, kMPR_ERR_FAILED, cmd, 0, nullptr, 0, refcon);
  }
  while (MPR_OPENCLIP* c = p->openClips) MEM_LLD_DELETE(c, &p->openClips);
  MEM_DISPOSE_PTR(&p->hooks);
  p->hookCount = 0;
  MEM_LLD_DISPOSE(&p->subscribers);
  MEM_DISPOSE_PTR(&p->added);
  MEM_DISPOSE_PTR(&p->removed);
  MEM_DISPOSE_PTR(&p->emuClipList);
  MEM_DISPOSE_PTR(&p->detected);
}

}  // namespace

// ---- ids and setups ----

u32 _MPR_NEW_DEVICE_ID() {
  do {
    ++gNEXT_ID;
  } while (!gNEXT_ID || (gMPRSYS && _ID_TAKEN(gNEXT_ID)));
  return gNEXT_ID;
}

u32 _MPR_SETUPS_FROM_BYTES(const void* bytes, u32 size, DEVSETUP** out, u8 emulators) {
  *out = nullptr;
  const u32 n = bytes ? size / u32(sizeof(DEVSETUP)) : 0;
  if (!n) return 0;
  DEVSETUP* setups = static_cast<DEVSETUP*>(MEM_NEW_PTR(n * u32(sizeof(DEVSETUP)), kMEM_CLEAR));
  if (!setups) return 0;
  std::memcpy(setups, bytes, std::size_t(n) * sizeof(DEVSETUP));
  for (u32 i = 0; i < n; ++i) {
    if (setups[i].type > 100) _MPR_SWIXEL_DEVSETUP(&setups[i], emulators);
    if (setups[i].name[0] > 63) setups[i].name[0] = 63;
  }
  *out = setups;
  return n;
}

DEVSETUP* _MPR_GET_SETUP(u32* countOut, u8 emulators) {
  if (countOut) *countOut = 0;
  if (!gMPRSYS) return nullptr;
  MPR_DEV* first = *_LIST(emulators);
  const u32 n = MEM_LLD_COUNT(first);
  if (!n) return nullptr;
  DEVSETUP* block = static_cast<DEVSETUP*>(MEM_NEW_PTR(n * u32(sizeof(DEVSETUP)), kMEM_CLEAR));
  if (!block) return nullptr;
  u32 i = 0;
  for (MPR_DEV* p = first; p; p = p->next) block[i++] = p->setup;
  if (countOut) *countOut = n;
  return block;
}

void _MPR_SAVE_SETUP() {
  if (!gMPRSYS) return;
  // Players, with the disabled setups written back at the places they were read from.
  const u32 nDisabled = MEM_DB_OBJCOUNT(gMPRSYS->disabled, sizeof(DEVSETUP));
  const u32 nPlayers = MEM_LLD_COUNT(gMPRSYS->players);
  const u32 total = nPlayers + nDisabled;
  DEVSETUP* block = total ? static_cast<DEVSETUP*>(MEM_NEW_PTR(total * u32(sizeof(DEVSETUP)), kMEM_CLEAR)) : nullptr;
  if (total && !block) return;
  u32 out = 0, written = 0, d = 0;
  for (MPR_DEV* p = gMPRSYS->players;; p = p->next) {
    while (d < nDisabled && (gMPRSYS->disabledAt[d] <= written || !p)) block[out++] = gMPRSYS->disabled[d++];
    if (!p) break;
    block[out++] = p->setup;
    ++written;
  }
  FT_PREFS_WRITE(block, u64(total) * sizeof(DEVSETUP), kMPR_SETUP_FILE, nullptr, kSETUP_FOLDER, nullptr);
  MEM_DISPOSE_PTR(&block);
  u32 nEmu = 0;
  DEVSETUP* emus = _MPR_GET_SETUP(&nEmu, 1);
  FT_PREFS_WRITE(emus, u64(nEmu) * sizeof(DEVSETUP), kMPR_EMU_SETUP_FILE, nullptr, kSETUP_FOLDER, nullptr);
  MEM_DISPOSE_PTR(&emus);
}

// ---- records ----

MPR_DEV* _MPR_DEV_FIND(ConstStringPtr name, u32 deviceId, u16 type) {
  return gMPRSYS ? _FIND_IN(gMPRSYS->players, name, deviceId, type) : nullptr;
}

MPR_DEV* _MPR_DEV_FIND_EMU(ConstStringPtr name, u32 deviceId, u16 type) {
  return gMPRSYS ? _FIND_IN(gMPRSYS->emulators, name, deviceId, type) : nullptr;
}

u8 _MPR_DEV_EXISTS(const MPR_DEV* player) {
  if (!gMPRSYS || !player) return 0;
  for (u8 e = 0; e < 2; ++e)
    for (MPR_DEV* p = *_LIST(e); p; p = p->next)
      if (p == player) return 1;
  return 0;
}

MPR_DEV* _MPR_DEV_CREATE_ONE(const DEVSETUP* setup, u8 setDefaults, u8 edit, u8 emulator) {
  if (!gMPRSYS || !setup) return nullptr;
  MPR_DEV* p = static_cast<MPR_DEV*>(MEM_LLD_CREATE_END(_LIST(emulator), sizeof(MPR_DEV), kMEM_CLEAR));
  if (!p) return nullptr;
  p->setup = *setup;
  p->emulator = emulator;
  p->detectMark = TIMEOUT_MARK(0, 5);
  p->main = _MAIN_ROUTINE(&p->setup, emulator);
  // A type without driver stays in its list, to be stored again and refuse every command.
  if (!p->main) return nullptr;
  if (setDefaults) p->main(p, kMPR_SEL_DEFAULTS, &p->setup);
  if (edit) p->main(p, kMPR_SEL_EDIT, &p->setup);
  return p;
}

u8 _MPR_DEV_OPEN(MPR_DEV* p) {
  if (!p || !p->main) return 0;
  if (p->opened) return 1;
  STR_COPY_MAX(p->desc.name, p->setup.name, 63);
  p->desc.type = p->setup.type;
  p->desc.deviceId = p->setup.deviceId;
  static_assert(sizeof p->desc.timing == sizeof p->setup.timing + sizeof p->setup.reserved2);
  std::memcpy(p->desc.timing, p->setup.timing, sizeof p->desc.timing);
  p->status.tc3 = SMPTE_REC(kSMPTE_NO_TIME);
  if (p->emulator) {
    p->main(p, kMPR_SEL_DESCRIBE, &p->desc);
    p->opened = p->main(p, kMPR_SEL_OPEN, &p->setup) ? 1 : 0;
    return 1;
  }
  const bool simulated = p->setup.flags & kMPR_SETUP_SIMULATION;
  const TYPEROW* row = _TYPE_ROW(p->setup.type);
  p->control = simulated ? _MPR_DEV_CONTROL_DUMMY : row ? row->control : nullptr;
  if (!simulated && p->setup.type == kMPR_SM && !SM_INIT()) p->control = nullptr;
  if (!simulated && p->setup.type == kMPR_QT && !QT_INSTALLED()) p->control = nullptr;
  if (!p->control) return 0;
  p->main(p, kMPR_SEL_DESCRIBE, &p->desc);
  _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_IDLE, 1);
  p->opened = p->main(p, kMPR_SEL_OPEN, &p->setup) ? 1 : 0;
  _MPR_MONITOR_PLAYER_OPENED(p);
  return 1;
}

void _MPR_DEV_DISPOSE_ONE(MPR_DEV* p, u8 keep) {
  if (!_MPR_DEV_EXISTS(p)) return;
  if (!p->emulator && p->opened) _MPR_DEV_ABORT(p);
  if (!keep) {
    _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_REMOVED, 1);
    p->status.deviceId = p->setup.deviceId;
    _MPR_BROADCAST_STATUS(&p->status);
    _MPR_SRV_IDLE(gMPRSYS);
  }
  if (p->opened) {
    p->main(p, kMPR_SEL_KILL, nullptr);
    p->opened = 0;
  }
  if (!keep) {
    _MPR_MONITOR_PLAYER_GONE(p->setup.deviceId);
    MPR_PANE_DEVICE_REMOVED(p->setup.deviceId);
  }
  _DROP_ACTIONS(p);
  if (!keep) MEM_LLD_DELETE(p, _LIST(p->emulator));
}

u8 MPR_ATTACH_EMU2PLAYER(u32 emulatorId, u32 playerId) {
  MPR_DEV* emu = _MPR_DEV_FIND_EMU(nullptr, emulatorId, 0);
  if (!emu || !emulatorId || !_MPR_DEV_FIND(nullptr, playerId, 0) || !playerId) return 0;
  emu->setup.attached = playerId;
  _MPR_SAVE_SETUP();
  return 1;
}

// ---- the system ----

u8 MPR_INIT(u32 flags) { return MPR_INIT_EXT(flags, 0); }

u8 MPR_INIT_EXT(u32 flags, u16 port) {
  if (gMPRSYS) return 1;
  // The HID link manager first, so that the panes' actions meet their links from the start.
  if (flags & 0x10) HIFD_INIT(0xFF);
  gMPRSYS = static_cast<MPRSYS*>(MEM_NEW_PTR(sizeof(MPRSYS), kMEM_CLEAR));
  if (!gMPRSYS) return 0;
  gNEXT_ID = 0;
  _MPR_CLIPREF_RESET();
  // The status window, the audio pane (0x2) and the monitors window (0x100); headless there are none.
  _MPR_MONITOR_OPEN(flags);
  _LOAD_PLAYERS();
  _LOAD_EMULATORS();
  if (flags & 0x1) _DEFAULT_PLAYERS();
  gMPRSYS->hookId = QV_CORE_HOOK_REGISTER_EXTENDED_C(_MPR_IDLE, nullptr, kQVHOOK_IDLE, "MPR", 1);
  _START_SERVERS(flags, port);
  return 1;
}

u8 MPR_KILL() {
  if (!gMPRSYS) return 1;
  _MPR_DEV_HUMAN_CLOSE_ALL(0);
  _MPR_MONITOR_KILL();
  _MPR_SRV_KILL(gMPRSYS);
  QV_CORE_HOOK_UNREGISTER(gMPRSYS->hookId);
  _MPR_WHEN_KILL();
  while (MPR_DEV* e = gMPRSYS->emulators) _MPR_DEV_DISPOSE_ONE(e, 0);
  while (MPR_DEV* p = gMPRSYS->players) _MPR_DEV_DISPOSE_ONE(p, 0);
  MEM_LLD_DISPOSE(&gMPRSYS->pool);
  MEM_DISPOSE_PTR(&gMPRSYS->disabled);
  MEM_DISPOSE_PTR(&gMPRSYS->disabledAt);
  MEM_DISPOSE_PTR(&gMPRSYS);
  _MPR_HANDLE_RESET();
  return 1;
}

void _MPR_IDLE(void*) {
  if (!gMPRSYS) return;
  _MPR_SRV_IDLE(gMPRSYS);
  for (MPR_DEV* p = gMPRSYS->players; p;) {
    MPR_DEV* next = p->next;
    if ((p->setup.flags & kMPR_SETUP_AUTODETECT) && !p->inCompletion && (p->desc.caps1 & kCAPS1_POLLABLE) &&
        !p->detectPending && TIMEOUT_IS_EXPIRED(p->detectMark)) {
      // Marked before the request: a driver may answer inside MPR_CONTROL.
      const i16 kind = 0;
      p->detectPending = 1;
      if (!MPR_CONTROL(p->setup.deviceId, kMPR_CLIPLIST, 0, &kind, nullptr, _MPR_DEV_AUTO_CLIPDETECT_COMPLETION, 0) &&
          _MPR_DEV_EXISTS(p))
        p->detectPending = 0;
    }
    // A completion run by the step may have disposed the player.
    if (_MPR_DEV_EXISTS(p)) _MPR_DEV_DOYOURTHINGS(p);
    next = gMPRSYS && _MPR_DEV_EXISTS(next) ? next : nullptr;
    if (!gMPRSYS) return;
    p = next;
  }
  for (MPR_DEV* e = gMPRSYS->emulators; e; e = e->next)
    if (e->opened) e->main(e, kMPR_SEL_IDLE, nullptr);
  _MPR_SRV_IDLE(gMPRSYS);
  _MPR_MONITOR_IDLE();
}
