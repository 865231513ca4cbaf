// Command execution. A block is the command layer's from the moment DEVMAN_DEVICE_CMD takes it
// until it is completed (the result sender frees it) or freed unsent. A device runs one command at
// a time: the command in progress has a deadline, and what comes meanwhile waits in the device's
// queue, first in first out. Every failure ends with a result: a command that cannot be started
// now, later from the queue, or when its time comes gets result 3, so a client that asked for a
// result always gets one. A completion names its command; a late one for a command that is no
// longer in progress is dropped.
#include "server/devman_cmd.h"

#include <cstring>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_due.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "net/cls_server.h"
#include "platform/os_clock.h"
#include "routers/fader.h"
#include "routers/ioport.h"
#include "routers/mtrx.h"
#include "routers/mtx.h"
#include "routers/sct.h"
#include "server/base_master_slave.h"
#include "server/devman_clip.h"
#include "server/devman_cont.h"
#include "server/devman_ctl.h"
#include "server/devman_sm.h"
#include "server/devman_ui.h"
#include "server/devman_vtr.h"
#include "media/sm.h"
#include "players/mpr.h"
#include "recorders/vtr/vtr.h"

const char kDEVMAN_TEXT_FAILED[] = "Command failed";
i32 gCOMMANDINPROGESS = 0;
u8 gCOMMANDSTARTED = 0;

namespace {

constexpr u32 kPLAYER_SETTINGS_SIZE = 1024;
static_assert(sizeof(MtxSettings) <= sizeof(MED_INFO::settings));

u32 gRefCounter = 0;  // last reference given to a command in progress

struct Binding {
  u16 type;
  DEVMAN_DEVICE_HANDLER handler;
  DEVMAN_DEVICE_CLIP_HANDLER clipHandler;
};

const Binding kBINDINGS[] = {
    {kMED_TYPE_VTR, _DEVMAN_DEVICE_HANDLER_VTR, _DEVMAN_DEVICE_CLIP_HANDLER_VTR},
    {kMED_TYPE_SOUND, _DEVMAN_DEVICE_HANDLER_SM, _DEVMAN_DEVICE_CLIP_HANDLER_SM},
    {kMED_TYPE_RUDODUD, _DEVMAN_DEVICE_HANDLER_RUDODUD, nullptr},
    {kMED_TYPE_FADER, _DEVMAN_DEVICE_HANDLER_FADER, nullptr},
    {kMED_TYPE_IOPORT, _DEVMAN_DEVICE_HANDLER_IOPORT, nullptr},
    {kMED_TYPE_TITLER, _DEVMAN_DEVICE_HANDLER_TITLER, nullptr},
    {kMED_TYPE_PLAYER, _DEVMAN_DEVICE_HANDLER_MPR, _DEVMAN_DEVICE_CLIP_HANDLER_MPR},
    {kMED_TYPE_ROUTER, _DEVMAN_DEVICE_HANDLER_MTX, nullptr},
};

#ifdef TAVIK_TEST_SEAMS
std::vector<Binding> gTestBindings;
#endif

Binding _BINDING(u16 type) {
#ifdef TAVIK_TEST_SEAMS
  for (const Binding& b : gTestBindings)
    if (b.type == type) return b;
#endif
  for (const Binding& b : kBINDINGS)
    if (b.type == type) return b;
  return Binding{type, nullptr, nullptr};
}

bool _PASSED(u32 deadline) { return i32(OS_CLOCK_TICKS() - deadline) >= 0; }

void _SET_TEXT(DEVMAN_CMD* cmd, const char* text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  DEVMAN_TEXT_SET(cmd->resultText, sizeof cmd->resultText, t);
}

void _LOG_RESULT_TEXT(const DEVMAN_CMD* cmd) {
  Str255 text;
  DEVMAN_TEXT_GET(cmd->resultText, sizeof cmd->resultText, text);
  char c[256];
  STR_P2C(text, c);
  _DEVMAN_LOG(1, c, i32(cmd->result));
}

// Hands the block to its result routine, or frees it when it has none.
void _DELIVER(DEVMAN_DEVICE* device, DEVMAN_CMD* cmd) {
  const u32 handle = cmd->_CB_LOCAL;
  if (handle == kDEVMAN_CB_NONE) {
    MEM_DISPOSE_PTR(&cmd);
    return;
  }
  if (handle != kDEVMAN_CB_RESULT_CLS) _DEVMAN_LOG(4, "dev->_PENDING->_CB_LOCAL != DEVMAN_DEVICE_CMD_RESULT_CLS", -1);
  CLS_PIPE* pipe = cmd->replyPipe ? CLS_PIPE_FROM_ID(cmd->replyPipe) : nullptr;
  DEVMAN_DEVICE_CMD_RESULT_CLS(device, cmd->captureId, cmd, pipe);
}

// A command that will not run: result 3 unless something more telling was set, logged, returned.
void _FAIL(DEVMAN_DEVICE* device, DEVMAN_CMD* cmd) {
  if (cmd->result == kDEVMAN_RESULT_DONE) {
    cmd->result = kDEVMAN_RESULT_FAILED;
    _SET_TEXT(cmd, kDEVMAN_TEXT_FAILED);
  }
  _LOG_RESULT_TEXT(cmd);
  _DELIVER(device, cmd);
}

// A command that was accepted and will not run after all (flushed, dropped by a Stop, its device
// gone): result 3, and the result goes out when the client asked for one.
void _DROPPED(DEVMAN_CMD* cmd) {
  cmd->result = kDEVMAN_RESULT_FAILED;
  _SET_TEXT(cmd, kDEVMAN_TEXT_FAILED);
  _DELIVER(nullptr, cmd);
}

// Ends every waiting command of the device with result 3. The queue is taken off the device first:
// whatever a result sets off finds it empty.
void _DROP_QUEUE(DEVMAN_DEVICE* d) {
  DEVMAN_CMD** queue = d->queue;
  const u32 n = d->queueCount;
  d->queue = nullptr;
  d->queueCount = 0;
  for (u32 i = 0; i < n; ++i) _DROPPED(*MEM_DB_AT<DEVMAN_CMD*>(queue, i));
  MEM_DISPOSE_PTR(&queue);
}

// Ends the scheduled commands of these events with result 3 and deletes the events.
void _DROP_EVENTS(const std::vector<TimEvent*>& events) {
  for (TimEvent* e : events) {
    auto* cmd = static_cast<DEVMAN_CMD*>(e->refcon);
    e->refcon = nullptr;
    TIM_DELETE(e);
    if (cmd) _DROPPED(cmd);
  }
}

void _CLEAR_PENDING(DEVMAN_DEVICE* d) {
  d->_PENDING = nullptr;
  d->timeout = 0;
  d->pendingRef = 0;
}

// The command events not fired yet that pass the test, collected first: removing one may sweep the
// list.
template <typename F>
std::vector<TimEvent*> _COMMAND_EVENTS(F test) {
  std::vector<TimEvent*> found;
  for (TimEvent* e = TIM_GET_LIST(); e; e = e->next)
    if (e->tag == kTIM_TAG_CMD && !e->done && e->refcon && test(static_cast<DEVMAN_CMD*>(e->refcon)))
      found.push_back(e);
  return found;
}

void _LOG_COMMAND(DEVMAN_DEVICE* d, const DEVMAN_CMD* cmd) {
  QV_SERVER* s = gDEVMAN.server;
  if (!s || !s->prefs.logSwitch2) return;
  Str255 text, part;
  QV_PSTR_FROM_C(text, "Cmd: ");
  DEVMAN_CMD_TO_STRING(cmd, part);
  STR_ADD(text, part);
  static const char* const kMODES[] = {"Immediate", "Timed", "Relative Timed"};
  QV_PSTR_FROM_C(part, " - Mode: ");
  STR_ADD(text, part);
  if (cmd->mode < 3) {
    QV_PSTR_FROM_C(part, kMODES[cmd->mode]);
    STR_ADD(text, part);
  }
  QV_PSTR_FROM_C(part, " - Device: ");
  STR_ADD(text, part);
  DEVMAN_TEXT_GET(d->info.name, sizeof d->info.name, part);
  STR_ADD(text, part);
  if (cmd->mode == kDEVMAN_MODE_AT || cmd->mode == kDEVMAN_MODE_DELAY) {
    QV_PSTR_FROM_C(part, " - Time: ");
    STR_ADD(text, part);
    QVT_TO_STRING(&cmd->time, kQVT_STYLE_SHORT, 1, 1, 1, part);
    STR_ADD(text, part);
  }
  char c[256];
  STR_P2C(text, c);
  _DEVMAN_LOG(2, c, 0);
}

// A media player's driver is told of the device's next command at a clock time, so that its line
// is free when the command is handed to it (no poll still waiting for its reply then).
void _ANNOUNCE(DEVMAN_DEVICE* d) {
  if (!d || !d->player) return;
  const TimEvent* first = nullptr;
  for (const TimEvent* e = TIM_GET_LIST(); e; e = e->next) {
    if (e->tag != kTIM_TAG_CMD || e->kind != kTIM_ONCE || e->done || !e->refcon) continue;
    if (static_cast<const DEVMAN_CMD*>(e->refcon)->device != d->handle) continue;
    if (!first || QVT_COMPARE(&e->start, &first->start, nullptr) < 0) first = e;
  }
  if (first) MPR_DUE(d->player, QV_DUE_STEADY_OF(&first->start));
}

bool _SCHEDULE(DEVMAN_CMD* cmd, u16 kind) {
  TimEvent* e = TIM_INSERT(kind, DEVMAN_DEVICE_CMD_TIMER, &cmd->time, nullptr, nullptr, cmd, kTIM_TAG_CMD);
  if (!e) return false;
  if (kind == kTIM_TC) e->watchedDevice = cmd->param4;
  if (kind == kTIM_ONCE) _ANNOUNCE(DEVMAN_FIND_BY_HANDLE(cmd->device));
  DEVMAN_TM_REFRESH();
  return true;
}

// Starts the command on an idle device; false (the caller keeps the block) when nothing took it.
bool _START(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd) {
  ++gCOMMANDINPROGESS;
  gCOMMANDSTARTED = 1;
  d->_PENDING = cmd;
  d->pendingRef = ++gRefCounter;
  if (d->pendingRef == 0) d->pendingRef = ++gRefCounter;
  d->timeout = OS_CLOCK_TICKS() + (cmd->code == kDEVMAN_CMD_SEARCH_TC ? kDEVMAN_SEARCH_TIMEOUT : kDEVMAN_CMD_TIMEOUT);
  // A slave acknowledges every command without driving its devices, and so does the window's
  // simulation.
  if (BASE_MASTER_SLAVE_IS_DUMMY() || DEVMAN_UI_SIMULATION()) {
    cmd->result = kDEVMAN_RESULT_DONE;
    _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
    return true;
  }
  if (DEVMAN_DEVICE_CONT_CMD(d)) return true;
  if (_DEVMAN_DEVICE_GLOBAL_CMD(d)) return true;
  if (cmd->code != kDEVMAN_CMD_SET_CROSS && DEVMAN_DEVICE_CLIP_CMD(d)) return true;
  if (d->handler && d->handler(d, 5, cmd) != 0) return true;
  // A handler that completed the block and still answered 0 has taken it all the same.
  if (!DEVMAN_EXIST(d) || d->_PENDING != cmd) return true;
  _CLEAR_PENDING(d);
  if (gCOMMANDINPROGESS > 0) --gCOMMANDINPROGESS;
  gCOMMANDSTARTED = 0;
  return false;
}

bool _GROW_FORMATS(DEVMAN_DEVICE* d) {
  const u32 n = d->formatCount;
  if (n == 0 || !d->formats) return false;
  DEVMAN_CMD* cmd = d->_PENDING;
  if (!MEM_SET_SIZE_PTR(&cmd, u32(sizeof(DEVMAN_CMD)) + n * u32(sizeof(DEVMAN_REC_FORMAT)))) return false;
  d->_PENDING = cmd;
  cmd->extraSize = n * u32(sizeof(DEVMAN_REC_FORMAT));
  auto* out = reinterpret_cast<DEVMAN_REC_FORMAT*>(DEVMAN_CMD_EXTRA(cmd));
  for (u32 i = 0; i < n; ++i) {
    out[i] = *MEM_DB_AT<DEVMAN_REC_FORMAT>(d->formats, i);
    _DEVMAN_SWIXEL_REC_FORMAT(&out[i]);
  }
  return true;
}

}  // namespace

u32 DEVMAN_CB_HANDLE(DEVMAN_RESULT_ROUTINE routine) {
  return routine == DEVMAN_DEVICE_CMD_RESULT_CLS ? kDEVMAN_CB_RESULT_CLS : kDEVMAN_CB_NONE;
}

DEVMAN_RESULT_ROUTINE DEVMAN_CB_ROUTINE(u32 handle) {
  return handle == kDEVMAN_CB_RESULT_CLS ? DEVMAN_DEVICE_CMD_RESULT_CLS : nullptr;
}

// ---- devices and their handlers ----

bool DEVMAN_DEVICE_INIT(DEVMAN_DEVICE* device) {
  if (!device) return false;
  const Binding b = _BINDING(DEVMAN_MED_TYPE_READ(device->info.type));
  device->handler = b.handler;
  device->clipHandler = b.clipHandler;
  device->opened = device->handler && device->handler(device, 1, nullptr) != 0;
  return device->opened;
}

void DEVMAN_DEVICE_KILL(DEVMAN_DEVICE* device) {
  if (device && device->handler) device->handler(device, 2, nullptr);
  if (device) device->opened = 0;
}

void DEVMAN_DEVICE_SETUP(DEVMAN_DEVICE* device) {
  if (device && device->handler) device->handler(device, 4, nullptr);
}

u32 DEVMAN_DEVICE_INIT_PREFS(MED_INFO* info) {
  if (!info) return 1;
  void* s = info->settings;
  switch (DEVMAN_MED_TYPE_READ(info->type)) {
    case kMED_TYPE_VTR: VTR_DEFAULT_PREFS(s); break;
    case kMED_TYPE_SOUND: SM_CHANNEL_PREFS_INIT(static_cast<SmChannelPrefs*>(s)); break;
    case kMED_TYPE_RUDODUD: MTRX_DEFAULT_PREFS(static_cast<MtrxSettings*>(s)); break;
    case kMED_TYPE_FADER: FADER_DEFAULT_PREFS(static_cast<FaderSettings*>(s)); break;
    case kMED_TYPE_IOPORT: IOPORT_DEFAULT_PREFS(static_cast<IoportSettings*>(s)); break;
    case kMED_TYPE_TITLER: SCT_DEFAULT_PREFS(static_cast<SctSettings*>(s)); break;
    // No player is picked while the server runs without a window: the player id stays 0.
    case kMED_TYPE_PLAYER: std::memset(s, 0, kPLAYER_SETTINGS_SIZE); break;
    case kMED_TYPE_ROUTER: MTX_INIT_PREFS(static_cast<MtxSettings*>(s)); break;
    default: break;
  }
  return 1;
}

void DEVMAN_DEVICE_IDLE(DEVMAN_DEVICE* d) {
  if (!d) return;
  if (d->handler) d->handler(d, 3, nullptr);
  if (!DEVMAN_EXIST(d)) return;
  if (d->_PENDING) {
    if (_PASSED(d->timeout)) {
      d->_PENDING->result = kDEVMAN_RESULT_FAILED;
      _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, d->_PENDING);
    }
    return;
  }
  if (d->queueCount == 0) return;
  DEVMAN_CMD* next = *MEM_DB_AT<DEVMAN_CMD*>(d->queue, 0);
  MEM_DB_DELETE_BY_INDEX(&d->queue, sizeof(DEVMAN_CMD*), 0);
  --d->queueCount;
  if (!_START(d, next)) _FAIL(d, next);
}

bool DEVMAN_DEVICE_CMD_REQUEUE(DEVMAN_DEVICE* d) {
  if (!d || !d->_PENDING) return false;
  if (!MEM_DB_ADD_AT_END(&d->queue, sizeof(DEVMAN_CMD*), kMEM_CLEAR)) return false;
  *MEM_DB_AT<DEVMAN_CMD*>(d->queue, d->queueCount++) = d->_PENDING;
  _CLEAR_PENDING(d);
  if (gCOMMANDINPROGESS > 0) --gCOMMANDINPROGESS;
  return true;
}

u32 DEVMAN_DEVICE_NOT_OPENED(DEVMAN_DEVICE* device, DEVMAN_CMD* cmd) {
  if (!cmd) return 0;
  cmd->result = kDEVMAN_RESULT_FAILED;
  _DEVMAN_DEVICE_CMD_CALLBACK_ONE(device, cmd);
  return 1;
}

// ---- commands ----

bool DEVMAN_DEVICE_CMD(DEVMAN_CMD* cmd, DEVMAN_RESULT_ROUTINE routine, CLS_PIPE* pipe) {
  if (!cmd) return false;
  cmd->_CB_LOCAL = DEVMAN_CB_HANDLE(routine);
  cmd->replyPipe = pipe ? pipe->id : 0;
  DEVMAN_DEVICE* d = DEVMAN_FIND_BY_CAP_ID(cmd->captureId);
  if (!d) {
    _SET_TEXT(cmd, kDEVMAN_TEXT_NOT_FOUND);
    cmd->result = kDEVMAN_RESULT_NOT_FOUND;
    _FAIL(nullptr, cmd);
    return false;
  }
  cmd->device = d->handle;
  if (cmd->mode == kDEVMAN_MODE_DELAY) {
    const u32 frames = SMPTE_TIME2FRAMES(QVT_TIME_WORD(&cmd->time));
    TIM_GETCURTIME(&cmd->time);
    QVT_ADD_FRAMES(&cmd->time, frames);
  }
  cmd->result = kDEVMAN_RESULT_DONE;
  _LOG_COMMAND(d, cmd);
  bool taken = false;
  switch (cmd->mode) {
    case kDEVMAN_MODE_NOW: taken = DEVMAN_DEVICE_CMD_EXECUTE(d, cmd); break;
    case kDEVMAN_MODE_AT:
    case kDEVMAN_MODE_DELAY: taken = _SCHEDULE(cmd, kTIM_ONCE); break;
    case kDEVMAN_MODE_TC: taken = _SCHEDULE(cmd, kTIM_TC); break;
    default: break;
  }
  if (!taken) _FAIL(d, cmd);
  return taken;
}

bool DEVMAN_DEVICE_CMD_EXECUTE(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd) {
  if (!d || !cmd) return false;
  if (!d->_PENDING) return _START(d, cmd);
  // A Stop to a busy VTR stops the deck at once: what ran ends, what waited is dropped, each with
  // result 3, and the Stop itself is answered with what the deck made of it.
  if (cmd->code == kDEVMAN_CMD_STOP && DEVMAN_MED_TYPE_READ(d->info.type) == kMED_TYPE_VTR) {
    d->_PENDING->result = kDEVMAN_RESULT_FAILED;
    _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, d->_PENDING);
    _DROP_QUEUE(d);
    const u32 taken = d->handler ? d->handler(d, 5, cmd) : 0;
    if (!taken && cmd->result == kDEVMAN_RESULT_DONE) {
      cmd->result = kDEVMAN_RESULT_FAILED;
      _SET_TEXT(cmd, kDEVMAN_TEXT_FAILED);
    }
    _DELIVER(DEVMAN_EXIST(d) ? d : nullptr, cmd);
    return true;
  }
  // A search that nobody waits for only needs its latest target.
  if (cmd->code == kDEVMAN_CMD_SEARCH_TC && cmd->resultToken == 0) {
    for (u32 i = 0; i < d->queueCount; ++i) {
      DEVMAN_CMD* q = *MEM_DB_AT<DEVMAN_CMD*>(d->queue, i);
      if (q->code != kDEVMAN_CMD_SEARCH_TC || q->resultToken != 0) continue;
      q->tc1 = cmd->tc1;
      q->tc2 = cmd->tc2;
      MEM_DISPOSE_PTR(&cmd);
      return true;
    }
  }
  if (!MEM_DB_ADD_AT_END(&d->queue, sizeof(DEVMAN_CMD*), kMEM_CLEAR)) return false;
  *MEM_DB_AT<DEVMAN_CMD*>(d->queue, d->queueCount++) = cmd;
  return true;
}

u32 DEVMAN_DEVICE_CMD_TIMER(TimEvent*, u16 message, void* refcon) {
  auto* cmd = static_cast<DEVMAN_CMD*>(refcon);
  if (!cmd) return 0;
  if (message == kTIM_MSG_REMOVED) {
    MEM_DISPOSE_PTR(&cmd);
    return 0;
  }
  const u32 handle = cmd->device;
  DEVMAN_DEVICE* d = DEVMAN_FIND_BY_HANDLE(handle);
  if (!DEVMAN_DEVICE_CMD_EXECUTE(d, cmd)) _FAIL(d, cmd);
  // The device's next timed command, if any, is announced in its turn.
  _ANNOUNCE(DEVMAN_FIND_BY_HANDLE(handle));
  return 1;
}

void _DEVMAN_DEVICE_CMD_CALLBACK_ONE(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd) {
  if (!cmd || !DEVMAN_EXIST(d) || d->_PENDING != cmd) return;
  if (gCOMMANDINPROGESS > 0) --gCOMMANDINPROGESS;
  if (cmd->code == kDEVMAN_CMD_CLIP_LOAD || cmd->code == kDEVMAN_CMD_CLIP_UNLOAD) DEV_CLIP_UPDATE_CLIPSTATUS(d);
  // Idle before the result goes out, so that whatever the sending sets off sees the device free.
  _CLEAR_PENDING(d);
  _DELIVER(d, cmd);
}

u32 DEVMAN_DEVICE_CMD_REF(const DEVMAN_DEVICE* d) { return d && d->_PENDING ? d->pendingRef : 0; }

DEVMAN_CMD* DEVMAN_DEVICE_CMD_BY_REF(u32 ref, DEVMAN_DEVICE** device) {
  if (device) *device = nullptr;
  if (ref == 0) return nullptr;
  for (DEVMAN_DEVICE* d = gDEVMAN.devices; d; d = d->next)
    if (d->_PENDING && d->pendingRef == ref) {
      if (device) *device = d;
      return d->_PENDING;
    }
  return nullptr;
}

bool _DEVMAN_DEVICE_CMD_CALLBACK_REF(u32 ref) {
  DEVMAN_DEVICE* d = nullptr;
  DEVMAN_CMD* cmd = DEVMAN_DEVICE_CMD_BY_REF(ref, &d);
  if (!cmd) return false;
  _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
  return true;
}

void DEVMAN_CMD_SET_RESULT(DEVMAN_CMD* cmd, u32 result, const char* text) {
  if (!cmd) return;
  cmd->result = result;
  _SET_TEXT(cmd, text ? text : "");
}

void DEVMAN_DEVICE_CMD_RESULT_CLS(DEVMAN_DEVICE*, u32, DEVMAN_CMD* cmd, CLS_PIPE* pipe) {
  if (!cmd) return;
  CLS_SERVER* server = gDEVMAN.server ? gDEVMAN.server->server : nullptr;
  if (server && pipe && cmd->resultToken != 0) {
    const u32 size = DEVMAN_CMD_SIZE(cmd);
    _DEVMAN_SWIXEL_CMD(cmd);
    bool sent = CLS_SERVER_SEND_EXTENDED(server, pipe, cmd, kDEVMAN_MSG_CMD_RESULT, size, 0, 0, nullptr);
    _DEVMAN_SWIXEL_CMD(cmd);
    if (!sent) _DEVMAN_LOG(4, "Return CMD Pipe not found", -1);
  }
  MEM_DISPOSE_PTR(&cmd);
}

bool _DEVMAN_DEVICE_GLOBAL_CMD(DEVMAN_DEVICE* d) {
  DEVMAN_CMD* cmd = d ? d->_PENDING : nullptr;
  if (!cmd) return false;
  switch (cmd->code) {
    case kDEVMAN_CMD_FLUSH_EVENTS: {
      _DROP_QUEUE(d);
      const u32 handle = d->handle;
      _DROP_EVENTS(_COMMAND_EVENTS([handle](DEVMAN_CMD* c) { return c->device == handle; }));
      DEVMAN_TM_REFRESH();
      cmd->result = kDEVMAN_RESULT_DONE;
      break;
    }
    case kDEVMAN_CMD_FLUSH_ONE_EVENT: {
      // Sequence id 0 names no command: the blocks that never got one carry it.
      const u32 sequence = cmd->param1;
      auto found = sequence == 0 ? std::vector<TimEvent*>()
                                 : _COMMAND_EVENTS([sequence](DEVMAN_CMD* c) { return c->sequenceId == sequence; });
      if (!found.empty()) _DROP_EVENTS({found.front()});
      DEVMAN_TM_REFRESH();
      cmd->result = kDEVMAN_RESULT_DONE;
      break;
    }
    case kDEVMAN_CMD_SEND_STATUS:
      _DEVMAN_DEVICE_SND_STATUS(d);
      cmd->result = kDEVMAN_RESULT_DONE;
      break;
    case kDEVMAN_CMD_REC_FORMATS:
      if (_GROW_FORMATS(d)) {
        cmd = d->_PENDING;
        cmd->result = kDEVMAN_RESULT_DONE;
      } else {
        cmd->result = kDEVMAN_RESULT_NOT_SUPPORTED;
        _SET_TEXT(cmd, kDEVMAN_TEXT_NOT_SUPPORTED);
      }
      break;
    default:
      return false;
  }
  _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
  return true;
}

void DEVMAN_DEVICE_CMD_ABANDON(DEVMAN_DEVICE* d) {
  if (!d) return;
  const u32 handle = d->handle;
  _DROP_EVENTS(_COMMAND_EVENTS([handle](DEVMAN_CMD* c) { return c->device == handle; }));
  if (DEVMAN_CMD* cmd = d->_PENDING) {
    _CLEAR_PENDING(d);
    if (gCOMMANDINPROGESS > 0) --gCOMMANDINPROGESS;
    _DROPPED(cmd);
  }
  while (d->queueCount > 0) _DROP_QUEUE(d);
}

#ifdef TAVIK_TEST_SEAMS
void DEVMAN_DEVICE_TEST_BIND(u16 type, DEVMAN_DEVICE_HANDLER handler, DEVMAN_DEVICE_CLIP_HANDLER clipHandler) {
  std::erase_if(gTestBindings, [type](const Binding& b) { return b.type == type; });
  if (handler) gTestBindings.push_back(Binding{type, handler, clipHandler});
}
void DEVMAN_DEVICE_TEST_UNBIND_ALL() { gTestBindings.clear(); }
#endif
