// The control-device handlers: thin adapters between the device manager and the drivers of the
// Rudodud router (type 4), the current router (10), the GPI/GPO port (6), the fader (5) and the
// title generator (7). Each opens its driver from the settings stored in the description and fills
// the description's informative fields, idles it, reopens it when its settings were changed, and
// runs the one or two commands the type serves, completing them at once. The drivers' events
// become the device status and the trigger rules' events.
//
// The fade task steps on a timer thread: a step only leaves its level in the fader's atomics, and
// the main thread applies it on the device's next idle. Closing the fader kills the task first,
// which waits for a step under way, so no step ever meets a freed fader.
#include "server/devman_ctl.h"

#include <cstring>
#include <iterator>

#include "framework/smpte.h"
#include "framework/str.h"
#include "net/cls_adr.h"
#include "routers/fader.h"
#include "routers/ioport.h"
#include "routers/mtrx.h"
#include "routers/mtx.h"
#include "routers/sct.h"
#include "server/devman_cl.h"
#include "server/devman_cmd.h"
#include "server/devman_ext.h"

namespace {

// The slot setter takes a Pascal string, so a C literal passes through a Str255 first. `size` is
// the slot's full byte size, taken by callers with sizeof on the array member itself.
void _TEXT(u8* slot, u32 size, const char* text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  DEVMAN_TEXT_SET(slot, size, t);
}

// A null argument leaves its field as it was. Callers pass null for the connection when
// _CONNECTION_FROM writes it next.
void _DESCRIBE(DEVMAN_DEVICE* d, const char* description, const char* connection) {
  if (description) _TEXT(d->info.description, sizeof d->info.description, description);
  if (connection) _TEXT(d->info.connection, sizeof d->info.connection, connection);
}

void _CONNECTION_FROM(DEVMAN_DEVICE* d, const CLS_ADR* address) {
  Str255 t;
  CLS_ADR_TO_STRING(address, t);
  DEVMAN_TEXT_SET(d->info.connection, sizeof d->info.connection, t);
}

// The device's name cut to a driver settings' name field of `capacity` characters.
void _NAME_INTO(const DEVMAN_DEVICE* d, u8* field, u8 capacity) {
  // The field is a length byte followed by characters, so it must be capacity + 1 bytes long. With
  // capacity 33, a 40-character name stores 33 and its first 33 characters; bytes past the stored
  // length keep their old content.
  Str255 n;
  DEVMAN_TEXT_GET(d->info.name, sizeof d->info.name, n);
  const u8 len = n[0] > capacity ? capacity : n[0];
  field[0] = len;
  std::memcpy(field + 1, n + 1, len);
}

void _NAME(const DEVMAN_DEVICE* d, Str255 out) { DEVMAN_TEXT_GET(d->info.name, sizeof d->info.name, out); }

// Completes the command with its result at once; answers 1 (taken).
u32 _DONE(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd, u32 result) {
  // A failure travels in cmd->result and its text, never in the return value, which only says that
  // the command was taken.
  cmd->result = result;
  // Only these two results write resultText; after any other result the slot keeps what the caller
  // put there.
  if (result == kDEVMAN_RESULT_NOT_SUPPORTED) _TEXT(cmd->resultText, sizeof cmd->resultText, kDEVMAN_TEXT_NOT_SUPPORTED);
  else if (result == kDEVMAN_RESULT_FAILED) _TEXT(cmd->resultText, sizeof cmd->resultText, kDEVMAN_TEXT_FAILED);
  // Comes last, so that the callback finds the result and its text in place; cmd is not touched
  // afterwards.
  _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
  return 1;
}

// Operation 4 of every type: the settings dialog, and a reopen when the settings changed.
template <typename Prefs>
void _EDIT(DEVMAN_DEVICE* d, DEVMAN_DEVICE_HANDLER self, Prefs prefs) {
  // The dialog works directly on the settings inside the description. When it reports no change,
  // the running driver stays open and untouched.
  if (!prefs()) return;
  // Closing must come first: opening stores a new driver in d->driver without disposing of the one
  // already there.
  self(d, 2, nullptr);
  // A failed reopen leaves the device closed: the close has cleared d->driver, and the open sets
  // it only on success.
  d->opened = self(d, 1, nullptr) != 0;
}

// A router's byte pair for a destination index: level 0 sets both levels, 1 the first, 2 the second.
void _SET_PAIR(DEVMAN_DEVICE* d, i32 index, i32 level, u16 source) {
  // Anything outside the 64 pairs or the three levels is dropped without a report, so callers can
  // pass raw driver values. For source 5, level 0 gives {5, 5}, while level 2 changes only the
  // second byte. Each entry is one byte and holds the low 8 bits of the source.
  if (index < 0 || index >= 64 || level < 0 || level >= 3) return;
  u8* pair = d->status.u.router.xpt[index];
  if (level == 0 || level == 1) pair[0] = u8(source);
  if (level == 0 || level == 2) pair[1] = u8(source);
}

// ---- Rudodud router ----

MtrxSettings* _MTRX_PREFS(DEVMAN_DEVICE* d) { return reinterpret_cast<MtrxSettings*>(d->info.settings); }

// Gives the driver's callback the handler's signature. `refcon` is the device handed to MTRX_NEW;
// `a` arrives as the source and `b` as the destination, the reverse of the order in which
// MTRX_SET_CROSS_EXTENDED takes them.
void _RUDODUD_EVNT(MtrxDevice* driver, u16 event, i16 a, i16 b, i16 c, i16 layer, u32 e, void* refcon) {
  _DEVMAN_DEVICE_RUDODUD_EVNT(driver, i16(event), a, b, c, layer, e, static_cast<DEVMAN_DEVICE*>(refcon));
}

// The protocol number indexes the table directly, so the order of entries matters. Protocols 0 and
// 5 have no name, and these, like numbers from 11 up, leave both the description and the
// connection as they were.
void _RUDODUD_DESCRIBE(DEVMAN_DEVICE* d, const MtrxSettings& s) {
  static const char* const kMAKES[] = {nullptr, "Dummy", "SLX 161", "Sony Analog Router", "Sony DVS Series",
                                       nullptr, "NUVRA Vantor", "GVG Performer", "GVG Native", "Leitch", "PESA"};
  const u16 p = s.protocol;
  if (p >= std::size(kMAKES) || !kMAKES[p]) return;
  _DESCRIBE(d, kMAKES[p], p == kMTRX_DUMMY ? "-" : nullptr);
  if (p != kMTRX_DUMMY) _CONNECTION_FROM(d, &s.address);
}

u32 _RUDODUD_OPEN(DEVMAN_DEVICE* d) {
  MtrxSettings* s = _MTRX_PREFS(d);
  // The name goes into the stored settings before the driver is created from them, so a renamed
  // device reaches its driver at the next open.
  _NAME_INTO(d, s->name, 33);
  Str255 name;
  _NAME(d, name);
  // On failure nothing but the settings' name has changed: d->driver and the informative fields
  // are written only once a driver exists.
  auto* m = MTRX_NEW(name, s, _RUDODUD_EVNT, d);
  if (!m) return 0;
  d->driver = m;
  d->info.capabilities = kMED_CAP_ROUTER;
  d->info.u.router.sources = m->settings.outputs;
  d->info.u.router.destinations = m->settings.inputs;
  d->info.u.router.levels = m->settings.layers;
  // The low 16 bits of the options are a frame count, stored here as a time code: options
  // 0x00020005 would give 5 frames.
  d->info.u.router.time = SMPTE_REC(SMPTE_FRAMES2TIME(m->settings.options & 0xFFFF));
  _RUDODUD_DESCRIBE(d, m->settings);
  MTRX_PANEL_ATTACH(m);
  return 1;
}

u32 _RUDODUD_CMD(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd) {
  auto* m = static_cast<MtrxDevice*>(d->driver);
  if (!m) return DEVMAN_DEVICE_NOT_OPENED(d, cmd);
  if (cmd->code != kDEVMAN_CMD_SET_CROSS) return _DONE(d, cmd, kDEVMAN_RESULT_NOT_SUPPORTED);
  // Set only for a command that will really be run; the refusals above complete without marking
  // the device busy.
  d->busy = 1;
  // Parameters 1, 2 and 3 are the destination, the source and the layer, each cut to 16 bits.
  const i16 out = i16(cmd->param1), src = i16(cmd->param2), layer = i16(cmd->param3);
  const bool ok = MTRX_SET_CROSS_EXTENDED(m, out, src, layer, 0) != 0;
  // A switch of layer 2 is repeated on layer 3, and the second answer does not affect the result.
  // The first call may have led to the device being removed or reopened, so the device must still
  // exist and hold the same driver before `m` is used again.
  if (DEVMAN_EXIST(d) && d->driver == m && layer == 2) MTRX_SET_CROSS_EXTENDED(m, out, src, 3, 0);
  return _DONE(d, cmd, ok ? kDEVMAN_RESULT_DONE : kDEVMAN_RESULT_FAILED);
}

// ---- current router ----

MtxSettings* _MTX_PREFS(DEVMAN_DEVICE* d) { return reinterpret_cast<MtxSettings*>(d->info.settings); }

// `data` is read as a pointer to the 16-bit source number; the event procedure takes a null one as
// source 0.
u8 _MTX_EVNT(MtxRouter* router, u32 message, void* data, u16 destination, u16 level, u32 zero, void* refcon) {
  return u8(_DEVMAN_DEVICE_MTX_EVNT(router, i32(message), static_cast<const u16*>(data), i16(destination), level,
                                    zero, static_cast<DEVMAN_DEVICE*>(refcon)));
}

u32 _MTX_OPEN(DEVMAN_DEVICE* d) {
  MtxSettings* s = _MTX_PREFS(d);
  _NAME_INTO(d, s->name, 63);
  Str255 name;
  _NAME(d, name);
  MtxRouter* r = MTX_NEW(name, s, 0, _MTX_EVNT, d);
  if (!r) return 0;
  d->driver = r;
  d->info.capabilities = kMED_CAP_ROUTER;
  const MtxSettings& rs = r->settings;
  // The description has room for one pair of counts, taken from the first level. A router without
  // levels gets zeros, and levels[0] is not read.
  d->info.u.router.sources = rs.levelCount ? rs.levels[0].sources : 0;
  d->info.u.router.destinations = rs.levelCount ? rs.levels[0].destinations : 0;
  d->info.u.router.levels = rs.levelCount;
  // A fixed time, where the other router type derives its own from the settings.
  d->info.u.router.time = SMPTE_REC(SMPTE_MAKE(0, 0, 0, 1));
  _DESCRIBE(d, "Router API 2.0", nullptr);
  _CONNECTION_FROM(d, &rs.address);
  return 1;
}

u32 _MTX_CMD(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd) {
  auto* r = static_cast<MtxRouter*>(d->driver);
  if (!r) return DEVMAN_DEVICE_NOT_OPENED(d, cmd);
  if (cmd->code != kDEVMAN_CMD_SET_CROSS) return _DONE(d, cmd, kDEVMAN_RESULT_NOT_SUPPORTED);
  d->busy = 1;
  // Destination 0 hands the selector in parameter 4 to the driver before the switch.
  if (cmd->param4) MTX_SET_CROSS(r, 0, u16(cmd->param4), 0, 0);
  // Destinations count from 1 here, as in this driver's events; 0 is the special destination used
  // just above for the selector.
  const u16 dest = u16(cmd->param1), src = u16(cmd->param2), level = u16(cmd->param3);
  const bool ok = MTX_SET_CROSS(r, dest, src, level, 0);
  // As with the other router, level 2 also switches level 3, provided the device and its driver
  // outlived the first call. Only the first switch decides the result.
  if (DEVMAN_EXIST(d) && d->driver == r && level == 2) MTX_SET_CROSS(r, dest, src, 3, 0);
  return _DONE(d, cmd, ok ? kDEVMAN_RESULT_DONE : kDEVMAN_RESULT_FAILED);
}

// ---- GPI/GPO port ----

IoportSettings* _IOPORT_PREFS(DEVMAN_DEVICE* d) { return reinterpret_cast<IoportSettings*>(d->info.settings); }

// Any nonzero state becomes 1, so the status bit and the trigger rules see only 0 or 1.
void _IOPORT_EVNT(IoportDevice* port, u16 event, i16 pin, u16 state, void* refcon) {
  _DEVMAN_DEVICE_IOPORT_EVNT(port, i16(event), pin, i16(state ? 1 : 0), static_cast<DEVMAN_DEVICE*>(refcon));
}

// Unlike the routers, the port supplies its own capability, description and connection texts, read
// back from the opened driver.
u32 _IOPORT_OPEN(DEVMAN_DEVICE* d) {
  Str255 name;
  _NAME(d, name);
  IoportDevice* p = IOPORT_NEW(name, _IOPORT_PREFS(d), _IOPORT_EVNT, d);
  if (!p) return 0;
  d->driver = p;
  IoportInfo info;
  IOPORT_GET_INFO(p, &info);
  d->info.capabilities = info.capability;
  DEVMAN_TEXT_SET(d->info.description, sizeof d->info.description, info.description);
  DEVMAN_TEXT_SET(d->info.connection, sizeof d->info.connection, info.connection);
  d->info.u.ioport.group = info.groups;
  d->info.u.ioport.ports = info.outputMask;
  IOPORT_PANEL_ATTACH(p);
  return 1;
}

// ---- fader ----

FaderSettings* _FADER_PREFS(DEVMAN_DEVICE* d) { return reinterpret_cast<FaderSettings*>(d->info.settings); }

void _FADER_EVNT(FADER* fader, u32 code, u32 zero, u32 level, void* refcon) {
  _DEVMAN_DEVICE_FADER_EVNT(fader, code, zero, level, static_cast<DEVMAN_DEVICE*>(refcon));
}

// Called on the fade's timer thread, with the device that was given to FADER_TASK_NEW. It must not
// touch the driver beyond what the task procedure does.
void _FADER_STEP(FaderTask* task, u32 level, void* refcon) {
  _DEVMAN_DEVICE_HANDLER_FADER_TASK(task, level, static_cast<DEVMAN_DEVICE*>(refcon));
}

// Ends the fader's fade (waiting for a step under way) and forgets the level it left: a level
// set afterwards is not overwritten by the fade it replaced.
void _FADER_STOP_TASK(FADER* f) {
  // The kill must come before the clear. In the other order, a step still under way could set
  // levelPending again, and the next idle would apply the old fade's level.
  FADER_TASK_KILL(&f->task);
  f->levelPending.store(0);
}

u32 _FADER_OPEN(DEVMAN_DEVICE* d) {
  Str255 name;
  _NAME(d, name);
  FADER* f = FADER_NEW(name, _FADER_PREFS(d), _FADER_EVNT, d);
  if (!f) return 0;
  d->driver = f;
  d->info.capabilities = kMED_CAP_CONTROL;
  // A local fader has no address and shows "-"; for other outputs the connection is left to the
  // next line.
  _DESCRIBE(d, "Automated Fader", f->settings.output == kFADER_LOCAL ? "-" : nullptr);
  if (f->settings.output != kFADER_LOCAL) _CONNECTION_FROM(d, &f->settings.address);
  FADER_PANEL_ATTACH(f);
  return 1;
}

void _FADER_CLOSE(DEVMAN_DEVICE* d) {
  auto* f = static_cast<FADER*>(d->driver);
  if (!f) return;
  // The task goes first, while d->driver and the fader are still valid, because its steps reach
  // the fader through the device. The pointer is then cleared before disposal, so the device never
  // refers to a freed fader.
  _FADER_STOP_TASK(f);
  FADER_PANEL_DETTACH(f);
  d->driver = nullptr;
  FADER_DISPOSE(&f);
}

u32 _FADER_CMD(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd) {
  auto* f = static_cast<FADER*>(d->driver);
  if (!f) return DEVMAN_DEVICE_NOT_OPENED(d, cmd);
  switch (cmd->code) {
    case kDEVMAN_CMD_SET_VOLUME:
      // Without this, a running fade would go on and replace the new volume at the next idle.
      _FADER_STOP_TASK(f);
      FADER_SET(f, cmd->param1);
      return _DONE(d, cmd, kDEVMAN_RESULT_DONE);
    case kDEVMAN_CMD_FADE:
      // The old task must end before f->task is overwritten, or it could no longer be killed
      // through the fader. If the new task cannot be created, the earlier fade is therefore
      // already stopped.
      _FADER_STOP_TASK(f);
      f->task = FADER_TASK_NEW(_FADER_STEP, u16(cmd->param1 & 0xFFFF), u16(cmd->param2), 1.0f, d);
      if (!f->task) return _DONE(d, cmd, kDEVMAN_RESULT_FAILED);
      // The command completes once the fade has started, not when it reaches its end level.
      FADER_TASK_START(f->task, cmd->param3);
      return _DONE(d, cmd, kDEVMAN_RESULT_DONE);
    default:
      return _DONE(d, cmd, kDEVMAN_RESULT_NOT_SUPPORTED);
  }
}

// ---- title generator ----

SctSettings* _SCT_PREFS(DEVMAN_DEVICE* d) { return reinterpret_cast<SctSettings*>(d->info.settings); }

void _TITLER_EVNT(SctDevice* titler, i16 event, ConstStringPtr text, void* refcon) {
  _DEVMAN_DEVICE_TITLER_EVNT(titler, event, text, static_cast<DEVMAN_DEVICE*>(refcon));
}

u32 _TITLER_OPEN(DEVMAN_DEVICE* d) {
  Str255 name;
  _NAME(d, name);
  SctDevice* t = SCT_NEW(name, _SCT_PREFS(d), _TITLER_EVNT, d);
  if (!t) return 0;
  d->driver = t;
  SctInfo info{};
  SCT_GET_INFO(t, &info);
  d->info.capabilities = info.capability;
  DEVMAN_TEXT_SET(d->info.description, sizeof d->info.description, info.description);
  DEVMAN_TEXT_SET(d->info.connection, sizeof d->info.connection, info.connection);
  d->info.u.titler.commandDelay = SMPTE_REC(info.commandDelay);
  SCT_PANEL_ATTACH(t);
  return 1;
}

u32 _TITLER_CMD(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd) {
  auto* t = static_cast<SctDevice*>(d->driver);
  if (!t) return DEVMAN_DEVICE_NOT_OPENED(d, cmd);
  switch (cmd->code) {
    case kDEVMAN_CMD_SYNC_PLAY:
    case kDEVMAN_CMD_SYNC_STILL:
    case kDEVMAN_CMD_SHOW_TEXT: {
      // The text to show arrives in resultText, the same slot _DONE overwrites on failure, so it
      // is copied out first. All three commands are served alike.
      Str255 text;
      DEVMAN_TEXT_GET(cmd->resultText, sizeof cmd->resultText, text);
      const bool shown = SCT_SET_TEXT(t, text, u16(cmd->param1 & 0xFFFF), u16(cmd->param2));
      return _DONE(d, cmd, shown ? kDEVMAN_RESULT_DONE : kDEVMAN_RESULT_FAILED);
    }
    default:
      return _DONE(d, cmd, kDEVMAN_RESULT_NOT_SUPPORTED);
  }
}

}  // namespace

// ---- handlers ----

u32 _DEVMAN_DEVICE_HANDLER_RUDODUD(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* cmd) {
  // The operations are the same in all five handlers: 1 opens, 2 closes, 3 idles, 4 edits the
  // settings, 5 runs a command. A null device or an unknown operation answers 0.
  if (!d) return 0;
  switch (op) {
    case 1: return _RUDODUD_OPEN(d);
    case 2: {
      auto* m = static_cast<MtrxDevice*>(d->driver);
      // Cleared before the driver is taken down, so the device no longer points at it during the
      // panel's removal and the disposal. Closing a device that has no driver still answers 1.
      d->driver = nullptr;
      if (m) MTRX_PANEL_DETTACH(m);
      MTRX_DISPOSE(&m);
      return 1;
    }
    case 3: return 1;
    case 4:
      // Refreshes the name before the dialog opens on these settings; it stays written even if the
      // dialog is cancelled.
      _NAME_INTO(d, _MTRX_PREFS(d)->name, 33);
      _EDIT(d, _DEVMAN_DEVICE_HANDLER_RUDODUD, [d] { return MTRX_PREFS(_MTRX_PREFS(d)); });
      return 1;
    case 5: return cmd ? _RUDODUD_CMD(d, cmd) : 0;
    default: return 0;
  }
}

u32 _DEVMAN_DEVICE_HANDLER_MTX(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* cmd) {
  if (!d) return 0;
  switch (op) {
    case 1: return _MTX_OPEN(d);
    case 2: {
      auto* r = static_cast<MtxRouter*>(d->driver);
      d->driver = nullptr;
      MTX_DISPOSE(&r);
      return 1;
    }
    case 3: return MTX_IDLE(static_cast<MtxRouter*>(d->driver));
    case 4:
      _NAME_INTO(d, _MTX_PREFS(d)->name, 63);
      _EDIT(d, _DEVMAN_DEVICE_HANDLER_MTX, [d] { return MTX_EDIT_PREFS(_MTX_PREFS(d)); });
      return 1;
    case 5: return cmd ? _MTX_CMD(d, cmd) : 0;
    default: return 0;
  }
}

u32 _DEVMAN_DEVICE_HANDLER_IOPORT(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* cmd) {
  if (!d) return 0;
  auto* p = static_cast<IoportDevice*>(d->driver);
  switch (op) {
    case 1: return _IOPORT_OPEN(d);
    case 2:
      d->driver = nullptr;
      if (p) IOPORT_PANEL_DETTACH(p);
      IOPORT_DISPOSE(&p);
      return 1;
    // Answers 1 while the driver's idle returns 0 or more, and 0 on a negative return or when no
    // driver is open.
    case 3: return p ? u32(IOPORT_IDLE(p) >= 0) : 0;
    case 4:
      _EDIT(d, _DEVMAN_DEVICE_HANDLER_IOPORT, [d] { return IOPORT_PREFS(_IOPORT_PREFS(d)); });
      return 1;
    case 5:
      if (!cmd) return 0;
      if (!p) return DEVMAN_DEVICE_NOT_OPENED(d, cmd);
      if (cmd->code != kDEVMAN_CMD_IO_PORT) return _DONE(d, cmd, kDEVMAN_RESULT_NOT_SUPPORTED);
      return _DONE(d, cmd,
                   IOPORT_SET_OUTPUT(p, i16(cmd->param1), u16(cmd->param2)) ? kDEVMAN_RESULT_DONE : kDEVMAN_RESULT_FAILED);
    default: return 0;
  }
}

u32 _DEVMAN_DEVICE_HANDLER_FADER(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* cmd) {
  if (!d) return 0;
  auto* f = static_cast<FADER*>(d->driver);
  switch (op) {
    case 1: return _FADER_OPEN(d);
    case 2: _FADER_CLOSE(d); return 1;
    case 3:
      // The exchange takes and clears the flag in one step, before the level is read. A step
      // arriving in between sets the flag again, so at worst one level is applied twice and none
      // is lost. If steps leave 100 and then 90 between two idles, only 90 is set.
      if (f && f->levelPending.exchange(0)) FADER_SET(f, f->pendingLevel.load());
      FADER_IDLE();
      return 1;
    case 4:
      _EDIT(d, _DEVMAN_DEVICE_HANDLER_FADER, [d] { return FADER_PREFS(_FADER_PREFS(d)); });
      return 1;
    case 5: return cmd ? _FADER_CMD(d, cmd) : 0;
    default: return 0;
  }
}

u32 _DEVMAN_DEVICE_HANDLER_TITLER(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* cmd) {
  if (!d) return 0;
  auto* t = static_cast<SctDevice*>(d->driver);
  switch (op) {
    case 1: return _TITLER_OPEN(d);
    case 2:
      d->driver = nullptr;
      if (t) SCT_PANEL_DETTACH(t);
      SCT_DISPOSE(&t);
      return 1;
    case 3: return t ? u32(SCT_IDLE(t) >= 0) : 0;
    case 4:
      _EDIT(d, _DEVMAN_DEVICE_HANDLER_TITLER, [d] { return SCT_PREFS(_SCT_PREFS(d)); });
      return 1;
    case 5: return cmd ? _TITLER_CMD(d, cmd) : 0;
    default: return 0;
  }
}

// ---- driver events ----

u32 _DEVMAN_DEVICE_RUDODUD_EVNT(MtrxDevice*, i16 event, i16 source, i16 destination, i16, i16 level, u32,
                                DEVMAN_DEVICE* d) {
  // A driver can report for a device that has gone, so the pointer is checked before anything in
  // it is read.
  if (!DEVMAN_EXIST(d)) return 1;
  if (event == i16(kMTRX_EVENT_CROSS)) {
    d->status.event = kMED_EVENT_CROSSPOINT;
    // A report for level 3 changes no pair, since _SET_PAIR stops at 2, but it still reaches the
    // trigger rules below.
    _SET_PAIR(d, destination, level, u16(source));
  }
  _DEVMAN_EXT_RUDODUD_EVENT(u16(event), u16(source), destination, 0, level, 0, d);
  return 1;
}

u32 _DEVMAN_DEVICE_MTX_EVNT(MtxRouter*, i32 event, const u16* source, i16 destination, u16 level, u32,
                            DEVMAN_DEVICE* d) {
  if (!DEVMAN_EXIST(d)) return 1;
  const u16 src = source ? *source : 0;
  if (event == i32(kMTX_MSG_CROSS_CHANGED)) {
    d->status.event = kMED_EVENT_CROSSPOINT;
    // Turns the driver's 1-based destination into a pair index: 1 becomes 0 and 64 becomes 63,
    // while 0 becomes -1 and is dropped.
    _SET_PAIR(d, i32(destination) - 1, level, src);
  }
  // The trigger rules get the destination as the driver gave it, still counted from 1.
  _DEVMAN_EXT_RUDODUD_EVENT(u32(event), src, destination, 0, i16(level), 0, d);
  return 1;
}

u32 _DEVMAN_DEVICE_IOPORT_EVNT(IoportDevice*, i16, i16 pin, i16 state, DEVMAN_DEVICE* d) {
  if (!DEVMAN_EXIST(d)) return 1;
  // Pins count from 1, and the bound follows the size of the status array. Pin 10 lands in byte 1
  // with mask 0x02: (10 - 1) / 8 is 1 and (10 - 1) % 8 is 1. A pin outside the range changes no
  // bit but still runs the rules.
  if (pin >= 1 && pin <= i16(8 * sizeof d->status.u.ioport.pins)) {
    u8& byte = d->status.u.ioport.pins[(pin - 1) / 8];
    const u8 bit = u8(1u << ((pin - 1) % 8));
    byte = state ? u8(byte | bit) : u8(byte & ~bit);
  }
  _DEVMAN_EXT_IOP_EVENT(0, pin, state, d);
  return 1;
}

u32 _DEVMAN_DEVICE_FADER_EVNT(FADER*, u32, u32, u32, DEVMAN_DEVICE*) { return 1; }
u32 _DEVMAN_DEVICE_TITLER_EVNT(SctDevice*, i16, ConstStringPtr, DEVMAN_DEVICE*) { return 1; }

void _DEVMAN_DEVICE_HANDLER_FADER_TASK(FaderTask*, u32 level, DEVMAN_DEVICE* d) {
  // On the timer thread: the device is alive (closing it kills this task first), so its fader is.
  auto* f = d ? static_cast<FADER*>(d->driver) : nullptr;
  if (!f) return;
  // The level is stored before the flag, so an idle that sees the flag finds this level or a newer
  // one.
  f->pendingLevel.store(level);
  f->levelPending.store(1);
}

// ---- routers of another device server ----

namespace {

// The entries are positional: start the client, capture a device, send a command, release. The
// void* that capture returns is a DEVMAN_CL_NODE, and the last two entries cast it back, so they
// must be given nothing else.
const MtxRemoteClient kREMOTE_ROUTERS = {
    [](ConstStringPtr name) { return DEVMAN_CL_INIT(name); },
    [](CLS_ADR* address, u32 deviceId, u8 flags, u16 mode) -> void* {
      // The router reads nothing of the remote device's status.
      return DEVMAN_CL_CAPTURE(address, deviceId, flags, mode, [](u32, u32, DEVMAN_STATUS_MSG*, void*) {}, nullptr);
    },
    [](void* capture, u16 code, u32 p1, u32 p2, u32 p3, u32 p4) {
      return DEVMAN_CL_CMD_QUICK_P4(static_cast<DEVMAN_CL_NODE*>(capture), code, p1, p2, p3, p4);
    },
    [](void* capture) { DEVMAN_CL_RELEASE(static_cast<DEVMAN_CL_NODE*>(capture)); },
};

// "Select Device" of the router settings: a device of the server at the address, in the chooser.
const MtxRemoteSelect kREMOTE_SELECT = {
    [](ConstStringPtr name) { return DEVMAN_CL_INIT(name); },
    [](CLS_ADR* address, ConstStringPtr title) -> u32 {
      // A local buffer the chooser call requires; its content is dropped and only the call's
      // return value goes back.
      Str255 name{};
      return DEVMAN_CL_SELECT_DEVICE(nullptr, title, name, address);
    },
};

}  // namespace

// Both tables have static lifetime, so the router drivers may keep these pointers until they are
// replaced by null. The two are set and removed together.
void DEVMAN_CTL_REMOTE_ROUTERS(bool on) {
  MTX_SET_REMOTE_CLIENT(on ? &kREMOTE_ROUTERS : nullptr);
  MTX_SET_REMOTE_SELECT(on ? &kREMOTE_SELECT : nullptr);
}
