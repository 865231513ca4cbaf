// The command path of a player: MPR_CONTROL takes a command with its payload, start condition and
// completion; the command waits in the player's queue as a pooled action; the player's idle step
// starts one action at a time once its condition holds; the driver ends it, and the end keeps the
// open clips of the status. Action records are pooled so that steady traffic allocates nothing;
// each return to the pool bumps the record's generation, so a late callback holding an older
// reference can never end the command that reused the record.
#include <cmath>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "framework/qv_due.h"
#include "framework/qvt.h"
#include "framework/qv_timer.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "platform/os_clock.h"
#include "players/mpr_internal.h"

namespace {

u32 gCLIPREF = 0;

const char* const kCMD_NAMES[] = {
    nullptr, "Open Clip (Play)", "Close Clip (Play)", "FFD", "Rew", "Play", "Stop", "Still", nullptr,
    "Shuttle", "Step", "Goto", "Select", "Review", "Timed Play", "Timed Still", "Open Clip (Record)",
    "Record On", "Record Off", "Close Clip (Record)",
};

bool _IN_QUEUE(const MPR_DEV* p, const MPR_ACTION* a) {
  for (const MPR_ACTION* q = p->queue; q; q = q->next)
    if (q == a) return true;
  return false;
}

// Fails and pools every queued action, oldest first.
void _FAIL_QUEUE(MPR_DEV* p) {
  while (MPR_ACTION* a = p->queue) {
    _MPR_ACTION_FAIL(p, a);
    if (_IN_QUEUE(p, a)) _MPR_ACTION_PUTBACK(p, a);
  }
}

// The clock-mode wait: the next frame of the framework clock, then ms milliseconds. It blocks the
// main thread on purpose, which is what makes the start precise. A stopped (test) clock has no next
// frame, and its milliseconds pass by moving it on.
void _WAIT_FRAME_AND(u32 ms) {
  if (OS_CLOCK_IS_MANUAL()) {
    OS_CLOCK_ADVANCE_US(u64(ms) * 1000);
    return;
  }
  const u32 frame = QV_ASYNC_CLOCK_CYCLE();
  const u64 limit = OS_CLOCK_STEADY_US() + 200000;
  while (QV_ASYNC_CLOCK_CYCLE() == frame && OS_CLOCK_STEADY_US() < limit) {
  }
  // Sleep all but the last few milliseconds (a loaded host wakes a sleeper late), then spin to
  // the mark.
  constexpr u32 kSPIN_MS = 3;
  const u64 until = OS_CLOCK_STEADY_US() + u64(ms) * 1000;
  if (ms > kSPIN_MS) QV_ASYNC_THREAD_SLEEP(ms - kSPIN_MS);
  while (OS_CLOCK_STEADY_US() < until) {
  }
}

// Whether the oldest queued action may start now (and, for clock mode, the wait before it).
bool _CONDITION_HOLDS(MPR_ACTION* a) {
  if (!a->hasCondition || TIMEOUT_IS_EXPIRED(a->conditionDeadline)) return true;
  const MPR_WHEN& w = a->when;
  if (w.clock.day == 0 && w.deviceId != 0) {
    DEVSTATUS st;
    if (!MPR_GET_STATUS(w.deviceId, &st)) return true;
    if (!TIMEOUT_IS_EXPIRED(a->firstCheck)) return false;
    return SMPTE_TIME2FRAMES(SMPTE_WORD(st.tc)) >= SMPTE_TIME2FRAMES(w.extra);
  }
  QVT now;
  QVT_GET(&now);
  if (!QVT_AFTER(&now, &w.clock)) return false;
  QV_CORE_MESSAGE(reinterpret_cast<ConstStringPtr>("\x17" "Command Executed 'When'"), 0, nullptr,
                  reinterpret_cast<ConstStringPtr>("\x03MPR"), 0, 1);
  // A peer may have sent the milliseconds in its own byte order.
  u32 ms = w.extra > 1000 ? M2I_L(w.extra) : w.extra;
  if (ms >= 1 && ms <= 499) _WAIT_FRAME_AND(ms);
  return true;
}

void _COPY_PAYLOAD(MPR_ACTION* a, u16 cmd, const void* data) {
  if (!data) return;
  switch (cmd) {
    case kMPR_OPEN_PLAY: case kMPR_OPEN_RECORD: case kMPR_DELETE_CLIP: case kMPR_UPDATE_CLIP:
      std::memcpy(&a->spec, data, sizeof a->spec);
      break;
    case kMPR_REW: case kMPR_GOTO: case kMPR_SET_TIMES:
      std::memcpy(&a->sel, data, sizeof a->sel);
      break;
    case kMPR_TIMED_PLAY_CMD: case kMPR_TIMED_STILL_CMD:
      std::memcpy(&a->timed, data, sizeof a->timed);
      break;
    case kMPR_PLAY: case kMPR_SHUTTLE:
      std::memcpy(&a->speed, data, sizeof a->speed);
      if (cmd == kMPR_SHUTTLE) a->speed = a->speed > 100.f ? 100.f : a->speed < -100.f ? -100.f : a->speed;
      break;
    case kMPR_STEP: case kMPR_CLIPLIST:
      std::memcpy(&a->count, data, sizeof a->count);
      break;
    case kMPR_SLAVE:
      std::memcpy(a->slave, data, sizeof a->slave);
      break;
    case kMPR_STRING:
      STR_COPY(a->text, static_cast<ConstStringPtr>(data));
      break;
    case kMPR_SET_PROPS:
      a->props = static_cast<PROP*>(MEM_COPY_PTR(data, kMEM_PTR));
      break;
    case kMPR_GET_PROPS:
      a->props = static_cast<PROP*>(const_cast<void*>(data));
      break;
    default:
      break;
  }
}

// Commands 31 to 33: the clip lists given to the player and the emulators attached to it.
u8 _EMULATOR_LISTS(MPR_DEV* p, u16 cmd, u32 clipRef, const void* data, const MPR_WHEN* when,
                   MPR_COMPLETION completion, u32 refcon) {
  i16 selector = kMPR_SEL_EMU_CLIPLIST;
  if (cmd == kMPR_EMU_CLIPLIST) {
    MEM_DISPOSE_PTR(&p->emuClipList);
    p->emuClipList = data ? MEM_COPY_PTR(data, kMEM_PTR) : nullptr;
  } else if (cmd == kMPR_EMU_ADDED) {
    p->addedBlock = const_cast<void*>(data);
    selector = kMPR_SEL_EMU_ADDED;
  } else {
    p->removedBlock = const_cast<void*>(data);
    selector = kMPR_SEL_EMU_REMOVED;
  }
  const u32 id = p->setup.deviceId;
  p->main(p, selector, nullptr);
  for (MPR_DEV* e = gMPRSYS->emulators; e; e = e->next)
    if (e->setup.attached == id && e->main) e->main(e, selector, nullptr);
  if (_MPR_DEV_EXISTS(p)) p->addedBlock = p->removedBlock = nullptr;
  if (p->main == _MPR_DEV_MAIN_REMOTE) return _MPR_DEV_CONTROL_REMOTE_IMMED(p, cmd, clipRef, data, when, completion, refcon);
  return completion ? 0 : 1;
}

u8 _REVIEW(MPR_DEV* p, u32 clipRef, const TIMED* timed, MPR_COMPLETION completion, u32 refcon) {
  _FAIL_QUEUE(p);
  const u32 id = p->setup.deviceId;
  CLIPSELECTION sel{};
  sel.flags = kCLIPSEL_TC;
  sel.tc = timed->tc;
  MPR_CONTROL(id, kMPR_GOTO, clipRef, &sel, nullptr, nullptr, 0);
  MPR_CONTROL(id, kMPR_PLAY, clipRef, nullptr, nullptr, nullptr, 0);
  MPR_DEV* q = _MPR_DEV_FIND(nullptr, id, 0);
  if (!q) return 0;
  SMPTERec latency;
  std::memcpy(&latency, q->desc.timing + kMPR_T_STILL * sizeof(SMPTERec), sizeof latency);
  u32 out = SMPTE_WORD(timed->tc2);
  SMPTE_TIMEADD(&out, -i32(SMPTE_TIME2FRAMES(SMPTE_WORD(latency))));
  MPR_WHEN when{};
  when.deviceId = id;
  when.extra = out;
  return MPR_CONTROL(id, kMPR_STILL_CMD, clipRef, nullptr, &when, completion, refcon);
}

MPR_OPENCLIP* _CLIP_BY_REF(MPR_DEV* p, u32 ref) {
  if (ref == kMPR_FIRST_CLIP) return p->openClips;
  for (MPR_OPENCLIP* c = p->openClips; c; c = c->next)
    if (c->clipRef == ref) return c;
  return nullptr;
}

// Commands 1 and 16 on a player whose clips the core keeps: 0 go on to the driver, 1 ended here.
u8 _OPEN_CLIP(MPR_DEV* p, MPR_ACTION* a, bool record) {
  u32 play = 0, rec = 0;
  for (MPR_OPENCLIP* c = p->openClips; c; c = c->next) (c->record ? rec : play)++;
  const bool mixed = p->desc.caps3 & kCAPS3_MIXED;
  const bool full = record ? rec >= p->desc.maxRecordClips || (!mixed && play)
                           : play >= p->desc.maxPlayClips || (!mixed && rec);
  if (full) {
    _MPR_DEV_CONTROL_END(p, kMPR_ERR_MAX_CLIPS, a->clipRef, nullptr, 0);
    return 1;
  }
  MPR_OPENCLIP* c = static_cast<MPR_OPENCLIP*>(MEM_LLD_CREATE_END(&p->openClips, sizeof(MPR_OPENCLIP), kMEM_CLEAR));
  if (!c) {
    _MPR_DEV_CONTROL_END(p, kMPR_ERR_FAILED, a->clipRef, nullptr, 0);
    return 1;
  }
  c->spec = a->spec;
  c->player = p;
  c->clipRef = a->clipRef = _MPR_CLIPREF_NEW();
  c->record = record ? 1 : 0;
  a->openClip = c;
  return 0;
}

void _SORTED_CLIPS(CLIPSPEC* list, u32 size) {
  QSORT(0, i32(size / sizeof(CLIPSPEC)),
        [](u32 i, u32 j, void* d) -> i16 {
          CLIPSPEC* l = static_cast<CLIPSPEC*>(d);
          return i16(STR_COMPARE(l[i].name, l[j].name));
        },
        [](u32 i, u32 j, void* d) {
          CLIPSPEC* l = static_cast<CLIPSPEC*>(d);
          CLIPSPEC t = l[i];
          l[i] = l[j];
          l[j] = t;
        },
        list);
}

// Clock-mode starts come due on the timer: a player's next action that waits for a clock time is
// looked at in the first microsecond of that time's frame (QVT_AFTER holds from that frame on),
// not at the next idle step.
QVDUE* gWHEN_DUE = nullptr;

bool _CLOCK_MODE(const MPR_ACTION* a) {
  return a && a->hasCondition && a->when.clock.day != 0 && !TIMEOUT_IS_EXPIRED(a->conditionDeadline);
}

void _WHEN_DUE(void*);

u8 _ANNOUNCE(MPR_DEV* p, std::uint64_t steadyUs) {
  if (!p || !p->main || !p->opened) return 0;
  return p->main(p, kMPR_SEL_DUE, &steadyUs) ? 1 : 0;
}

void _ARM_WHEN() {
  if (!gMPRSYS) return;
  const QVT* first = nullptr;
  for (MPR_DEV* p = gMPRSYS->players; p; p = p->next) {
    if (!_CLOCK_MODE(p->queue)) continue;
    // The player's driver keeps its line free for the start.
    _ANNOUNCE(p, QV_DUE_STEADY_OF(&p->queue->when.clock));
    if (!first || QVT_COMPARE(&p->queue->when.clock, first, nullptr) < 0) first = &p->queue->when.clock;
  }
  if (!first) {
    QV_DUE_CANCEL(gWHEN_DUE);
    return;
  }
  if (!gWHEN_DUE) gWHEN_DUE = QV_DUE_NEW(_WHEN_DUE, nullptr);
  QV_DUE_AT_TIME(gWHEN_DUE, first);
}

void _WHEN_DUE(void*) {
  if (!gMPRSYS) return;
  for (MPR_DEV* p = gMPRSYS->players; p;) {
    MPR_DEV* next = p->next;
    if (!p->current && _CLOCK_MODE(p->queue)) _MPR_DEV_DOYOURTHINGS(p);
    if (!gMPRSYS) return;
    p = _MPR_DEV_EXISTS(next) ? next : nullptr;
  }
  _ARM_WHEN();
}

}  // namespace

// ---- clip refs ----

u32 _MPR_CLIPREF_NEW() {
  if (++gCLIPREF == 0 || gCLIPREF == kMPR_FIRST_CLIP) gCLIPREF = 1;
  return gCLIPREF;
}

void _MPR_CLIPREF_RESET() { gCLIPREF = 0; }

// ---- actions ----

MPR_ACTION* _MPR_ACTION_CREATE(MPR_DEV* p) {
  if (!gMPRSYS || !p) return nullptr;
  MPR_ACTION* a = gMPRSYS->pool;
  if (a) {
    MEM_LLD_UNLINK(a, &gMPRSYS->pool);
    const u32 generation = a->generation;
    std::memset(static_cast<void*>(a), 0, sizeof *a);
    a->generation = generation;
  } else if (!(a = static_cast<MPR_ACTION*>(MEM_NEW_PTR(sizeof(MPR_ACTION), kMEM_CLEAR)))) {
    return nullptr;
  }
  a->player = p;
  MEM_LLD_LINK_END(a, &p->queue);
  return a;
}

void _MPR_ACTION_PUTBACK(MPR_DEV* p, MPR_ACTION* a) {
  if (!gMPRSYS || !p || !a) return;
  if (p->current == a) {
    p->current = nullptr;
    a->next = a->prev = nullptr;
  } else {
    MEM_LLD_UNLINK(a, &p->queue);
  }
  // A property copy of a command that never reached its end goes with it.
  if (a->cmd == kMPR_SET_PROPS) MEM_DISPOSE_PTR(&a->props);
  a->props = nullptr;
  ++a->generation;
  MEM_LLD_LINK_BEFORE(a, &gMPRSYS->pool);
}

void _MPR_ACTION_FAIL(MPR_DEV* p, MPR_ACTION* a) {
  if (a && a->completion) a->completion(p->setup.deviceId, kMPR_ERR_FAILED, a->cmd, 0, nullptr, 0, a->refcon);
}

MPR_ACTIONREF _MPR_ACTION_REF(MPR_ACTION* a) { return MPR_ACTIONREF{a, a ? a->generation : 0}; }

u8 _MPR_ACTION_EXISTS(MPR_ACTIONREF ref) {
  if (!gMPRSYS || !ref.action) return 0;
  for (MPR_DEV* list : {gMPRSYS->players, gMPRSYS->emulators})
    for (MPR_DEV* p = list; p; p = p->next)
      if (p->current == ref.action || _IN_QUEUE(p, ref.action)) return ref.action->generation == ref.generation;
  return 0;
}

StringPtr _MPR_DEV_GETCMDSTR(MPR_DEV* p, u16 cmd) {
  StringPtr t = gMPRSYS->cmdText;
  STR_COPY(t, p->setup.name);
  if (!cmd) return t;
  Str255 name;
  if (cmd < std::size(kCMD_NAMES) && kCMD_NAMES[cmd])
    QV_PSTR_FROM_C(name, kCMD_NAMES[cmd]);
  else if (cmd == kMPR_ABORT)
    QV_PSTR_FROM_C(name, "Abort");
  else
    NUM_TO_STRING(cmd, name);
  STR_ADD(t, reinterpret_cast<ConstStringPtr>("\x03 - "));
  STR_ADD(t, name);
  return t;
}

// ---- commands ----

u8 _MPR_DEV_ABORT(MPR_DEV* p) {
  if (!p->main || !p->main(p, kMPR_SEL_ABORT, nullptr)) return 0;
  if (_MPR_DEV_EXISTS(p)) _FAIL_QUEUE(p);
  return 1;
}

u8 MPR_CONTROL(u32 deviceId, u16 cmd, u32 clipRef, const void* data, const MPR_WHEN* when,
               MPR_COMPLETION completion, u32 refcon) {
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, deviceId, 0);
  if (!p) return 0;
  if (!p->opened) {
    QV_CORE_MESSAGE(reinterpret_cast<ConstStringPtr>("\x24MPR_CONTROL Failed - Device not open"), kMPR_ERR_FAILED,
                    p->setup.name, reinterpret_cast<ConstStringPtr>("\x03MPR"), 0, 0);
    return 0;
  }
  if (cmd >= kMPR_EMU_CLIPLIST && cmd <= kMPR_EMU_ADDED)
    return _EMULATOR_LISTS(p, cmd, clipRef, data, when, completion, refcon);
  if (p->main == _MPR_DEV_MAIN_REMOTE)
    return _MPR_DEV_CONTROL_REMOTE_IMMED(p, cmd, clipRef, data, when, completion, refcon);
  if (cmd == kMPR_ABORT) return _MPR_DEV_ABORT(p);
  if (cmd == kMPR_REVIEW) return data ? _REVIEW(p, clipRef, static_cast<const TIMED*>(data), completion, refcon) : 0;
  MPR_ACTION* a = _MPR_ACTION_CREATE(p);
  if (!a) return 0;
  a->completion = completion;
  a->refcon = refcon;
  a->cmd = cmd;
  a->clipRef = clipRef;
  _COPY_PAYLOAD(a, cmd, data);
  if (when) {
    a->hasCondition = 1;
    a->when = *when;
    a->conditionDeadline = TIMEOUT_MARK(0, 10);
    a->firstCheck = TIMEOUT_MARK(0, 1);
  }
  const bool clockMode = _CLOCK_MODE(a);
  if (cmd == kMPR_TIMED_PLAY_CMD) {
    const u32 c2 = p->desc.caps2;
    if (!(c2 & kCAPS2_TIMED_STILL)) {
      a->cmd = kMPR_PLAY;
      a->speed = 0;
    } else if (!(c2 & kCAPS2_TIMED_PLAY)) {
      a->cmd = kMPR_STILL_CMD;
      a->speed = 0;
    }
  }
  _MPR_DEV_DOYOURTHINGS(p);
  if (clockMode) _ARM_WHEN();
  return 1;
}

void _MPR_WHEN_KILL() { QV_DUE_KILL(&gWHEN_DUE); }

u8 MPR_DUE(u32 deviceId, std::uint64_t steadyUs) {
  if (!gMPRSYS || !deviceId) return 0;
  return _ANNOUNCE(_MPR_DEV_FIND(nullptr, deviceId, 0), steadyUs);
}

u8 _MPR_MONITOR_CONTROL(u32 deviceId, u16 cmd, u32 clipRef, const void* data, const MPR_WHEN* when,
                        MPR_COMPLETION completion, u32 refcon) {
  return MPR_CONTROL(deviceId, cmd, clipRef, data, when, completion, refcon);
}

void _MPR_DEV_DOYOURTHINGS(MPR_DEV* p) {
  if (!p->inCompletion) {
    // The ended action goes back, and the next one may start in this same pass.
    if (p->current && !p->current->busy) _MPR_ACTION_PUTBACK(p, p->current);
    MPR_ACTION* a = p->current ? nullptr : p->queue;
    if (a && _CONDITION_HOLDS(a)) {
      MEM_LLD_UNLINK(a, &p->queue);
      p->current = a;
      if (!_MPR_DEV_CONTROL_BEGIN(p, a)) {
        _MPR_ACTION_FAIL(p, a);
        if (_MPR_DEV_EXISTS(p) && p->current == a) _MPR_ACTION_PUTBACK(p, a);
      }
      if (!_MPR_DEV_EXISTS(p)) return;
      if (p->current && !p->current->busy) _MPR_ACTION_PUTBACK(p, p->current);
    }
  }
  if (p->opened) p->main(p, kMPR_SEL_IDLE, nullptr);
  if (!_MPR_DEV_EXISTS(p)) return;
  if (p->descChanged) {
    p->desc.deviceId = p->setup.deviceId;
    for (u32 i = 0; i < p->hookCount; ++i) p->hooks[i].hook(p->setup.deviceId, nullptr, &p->desc, p->hooks[i].refcon);
    _MPR_BROADCAST_DESCRIPTION(&p->desc);
    p->descChanged = 0;
  }
  if (p->statusChanged) {
    p->status.deviceId = p->setup.deviceId;
    for (u32 i = 0; i < p->hookCount; ++i) p->hooks[i].hook(p->setup.deviceId, &p->status, nullptr, p->hooks[i].refcon);
    _MPR_BROADCAST_STATUS(&p->status);
    p->statusChanged = 0;
  }
}

u8 _MPR_DEV_CONTROL_BEGIN(MPR_DEV* p, MPR_ACTION* a) {
  a->busy = 1;
  a->error = kMPR_ERR_FAILED;
  if (!p->control) return 0;
  if (a->cmd == kMPR_CLIPLIST && (a->count == 1 || a->count == 2)) {
    const bool added = a->count == 1;
    const u32 bit = added ? kMPR_DEVST_ADDED : kMPR_DEVST_DELETED;
    CLIPSPEC** list = added ? &p->added : &p->removed;
    if (p->status.devStatus & bit) _MPR_DEV_MODIFY_DEV_STATUS(p, bit, 0);
    CLIPSPEC* taken = *list;
    *list = nullptr;
    // The array passes to the completion, which frees it.
    _MPR_DEV_CONTROL_END(p, 0, a->clipRef, taken, MEM_GET_SIZE_PTR(taken));
    return 1;
  }
  const bool open = (a->cmd == kMPR_OPEN_PLAY && (p->desc.caps2 & kCAPS2_CORE_PLAY)) ||
                    (a->cmd == kMPR_OPEN_RECORD && (p->desc.caps3 & kCAPS3_RECORD) && (p->desc.caps3 & kCAPS3_CORE_RECORD));
  if (open) {
    if (_OPEN_CLIP(p, a, a->cmd == kMPR_OPEN_RECORD)) return 1;
  } else if (a->clipRef && !a->openClip) {
    a->openClip = _CLIP_BY_REF(p, a->clipRef);
  }
  if (p->control(p, a)) return 1;
  if (open && _MPR_DEV_EXISTS(p) && a->openClip) {
    MEM_LLD_DELETE(a->openClip, &p->openClips);
    a->openClip = nullptr;
  }
  return 0;
}

u8 _MPR_DEV_CONTROL_END(MPR_ACTIONREF ref, i32 error, u32 clipRef, void* data, u32 size) {
  if (!_MPR_ACTION_EXISTS(ref)) return 0;
  MPR_DEV* p = ref.action->player;
  if (p->current != ref.action) return 0;
  return _MPR_DEV_CONTROL_END(p, error, clipRef, data, size);
}

u8 _MPR_DEV_CONTROL_END(MPR_DEV* p, i32 error, u32 clipRef, void* data, u32 size) {
  if (!_MPR_DEV_EXISTS(p) || !p->current) return 0;
  MPR_ACTION* a = p->current;
  // Only a running action ends, and only once.
  if (!a->busy) return 0;
  a->busy = 0;
  a->error = error;
  if (a->cmd == kMPR_CLIPLIST && data) _SORTED_CLIPS(static_cast<CLIPSPEC*>(data), size);
  const u32 id = p->setup.deviceId;
  const u16 cmd = a->cmd;
  const MPR_ACTIONREF ref = _MPR_ACTION_REF(a);
  if (a->completion) {
    p->inCompletion = 1;
    a->completion(id, error, cmd, clipRef, data, size, a->refcon);
    if (!_MPR_DEV_EXISTS(p)) return 1;
    p->inCompletion = 0;
  } else if ((cmd == kMPR_CLOSE_RECORD || cmd == kMPR_CLIPLIST) && data) {
    // A handed-over result with no one to take it.
    MEM_DISPOSE_PTR(&data);
  }
  if (!_MPR_ACTION_EXISTS(ref)) return 1;
  if (MPR_OPENCLIP* c = a->openClip) {
    const bool close = cmd == kMPR_CLOSE_PLAY || cmd == kMPR_CLOSE_RECORD;
    const bool failedOpen = (cmd == kMPR_OPEN_PLAY || cmd == kMPR_OPEN_RECORD) && error;
    if (close || failedOpen) {
      for (MPR_OPENCLIP* o = p->openClips; o; o = o->next)
        if (o == c) {
          MEM_LLD_DELETE(c, &p->openClips);
          break;
        }
      a->openClip = nullptr;
    }
  }
  if (cmd == kMPR_SET_PROPS) MEM_DISPOSE_PTR(&a->props);
  if (cmd >= kMPR_EMU_CLIPLIST && cmd <= kMPR_EMU_ADDED) MEM_DISPOSE_PTR(&a->clipList);
  if (cmd == kMPR_OPEN_PLAY || cmd == kMPR_CLOSE_PLAY || cmd == kMPR_OPEN_RECORD || cmd == kMPR_CLOSE_RECORD)
    _MPR_DEV_REBUILD_CLIP_STATUS(p);
  return 1;
}

void _MPR_DEV_REBUILD_CLIP_STATUS(MPR_DEV* p) {
  DEVSTATUS& st = p->status;
  st.playClips = st.recordClips = 0;
  st.record.clipRef = 0;
  u32 play = 0;
  for (MPR_OPENCLIP* c = p->openClips; c; c = c->next) {
    CLIPSTATUS* e = nullptr;
    if (c->record) {
      e = &st.record;
      ++st.recordClips;
    } else {
      // Only 20 entries exist; the count goes on.
      if (play < kMPR_PLAY_CLIPS) e = &st.play[play];
      ++play;
      st.playClips = u16(play > 0xFFFF ? 0xFFFF : play);
    }
    if (!e) continue;
    e->clipRef = c->clipRef;
    STR_COPY_MAX(e->name, c->spec.name, 63);
    // The points a driver learnt of the clip stand; until then the ones it was opened with.
    const bool known = SMPTE_WORD(c->clipIn) || SMPTE_WORD(c->clipOut);
    e->in = known ? c->clipIn : c->spec.sel.start;
    e->out = known ? c->clipOut : c->spec.sel.end;
  }
  p->statusChanged = 1;
}

// ---- tokens for lower drivers ----

std::uintptr_t _MPR_ACTION_TOKEN_NEW(MPR_ACTION* a) {
  auto* t = static_cast<MPR_ACTIONREF*>(MEM_NEW_PTR(sizeof(MPR_ACTIONREF), kMEM_CLEAR));
  if (t) *t = _MPR_ACTION_REF(a);
  return reinterpret_cast<std::uintptr_t>(t);
}

MPR_ACTIONREF _MPR_ACTION_TOKEN_TAKE(std::uintptr_t token) {
  auto* t = reinterpret_cast<MPR_ACTIONREF*>(token);
  if (!t) return MPR_ACTIONREF{nullptr, 0};
  const MPR_ACTIONREF r = *t;
  MEM_DISPOSE_PTR(&t);
  return r;
}

MPR_ACTION* _MPR_ACTION_TOKEN_PEEK(std::uintptr_t token) {
  auto* t = reinterpret_cast<MPR_ACTIONREF*>(token);
  return t && _MPR_ACTION_EXISTS(*t) ? t->action : nullptr;
}

u32 _MPR_TIMING_FRAMES(const MPR_DEV* p, u16 slot) {
  return slot < kMPR_TIMING_SLOTS ? SMPTE_TIME2FRAMES(SMPTE_WORD(p->setup.timing[slot])) : 0;
}
