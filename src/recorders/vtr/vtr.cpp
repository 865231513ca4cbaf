// The VTR object and its job queue. The object reports on-line, local and time changes to its
// owner, starts queued jobs one at a time on its back end and ends each job exactly once. Delays
// and waits find the object again by its id, so nothing a back end schedules outlives the object.
#include "recorders/vtr/vtr.h"

#include <cstring>
#include <new>

#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/qvd.h"
#include "framework/res.h"
#include "framework/tools.h"

// Head of the doubly linked list of live objects, newest first. An object is alive as long as
// VTR_FROM_ID finds its id here, and delays and waits rely on that.
VtrDevice* gVTRS = nullptr;

namespace {

constexpr i16 kVTR_ERROR_STRINGS = 7000;

// Ids count up and skip 0 when they wrap, because 0 stands for no object in VTR_FROM_ID and
// _VTR_WAIT.
u32 gNextId = 0;
VtrHouseClock gClock{};
u8 (*gModifier)(i16) = nullptr;
void (*gPump)(void*) = nullptr;
void* gPumpRefcon = nullptr;
u8 gAbort = 0;

u16 _SW16(u16 v) { return u16((v >> 8) | (v << 8)); }
u32 _SW32(u32 v) { return __builtin_bswap32(v); }

// Also harmless for a job that is not queued: with no neighbours and not at the head, nothing but
// its own links is touched.
void _UNLINK_JOB(VtrDevice* vtr, VtrJob* job) {
  if (job->prev) job->prev->next = job->next;
  else if (vtr->job_queue == job) vtr->job_queue = job->next;
  if (job->next) job->next->prev = job->prev;
  job->next = job->prev = nullptr;
}

void _APPEND_JOB(VtrDevice* vtr, VtrJob* job) {
  // Walking the address of the link, not the job, makes an empty queue the same case as a filled
  // one: the new job is written to wherever the walk ended.
  VtrJob** at = &vtr->job_queue;
  VtrJob* last = nullptr;
  while (*at) {
    last = *at;
    at = &(*at)->next;
  }
  job->prev = last;
  job->next = nullptr;
  *at = job;
}

void _LOG_NAME(VtrDevice* vtr, const char* where, i32 code) { _VTR_LOG(vtr, where, code, vtr->name); }

// The synchronous form of VTR_JOB waits on this record; the job's ref points at it.
struct SyncWait {
  u8 done = 0;
  u16 status = 0;
};

void _SYNC_COMPLETION(VtrDevice*, VtrJob*, u16 status, ConstStringPtr, void* ref) {
  auto* w = static_cast<SyncWait*>(ref);
  w->done = 1;
  w->status = status;
}

// Holds the object's id and not its address, since an idle made during the wait may dispose of the
// object.
struct SyncStep {
  u32 id;
  SyncWait* wait;
};

}  // namespace

// ---- settings ----

void VTR_DEFAULT_PREFS(void* out) {
  if (!out) return;
  auto* p = static_cast<VtrPrefs*>(out);
  std::memset(p, 0, sizeof(*p));
  p->protocol = 1;
  p->time_type = 1;
  p->reserved10 = 1;
  p->reserved12 = 1;
  p->com_timeout = 40;
  p->cue_up = SMPTE_REC(SMPTE_MAKE(0, 15, 0, 0));
  p->standby_on = SMPTE_REC(SMPTE_MAKE(0, 0, 10, 0));
  p->play_delay = SMPTE_REC(SMPTE_MAKE(0, 0, 0, 5));
  p->preroll = SMPTE_REC(SMPTE_MAKE(0, 0, 5, 0));
  p->postroll = SMPTE_REC(SMPTE_MAKE(0, 0, 2, 0));
  CLS_ADR_INIT(&p->address);
  p->address.kind = 3;
  p->trans_mode = 2;
  p->edit_on_delay = SMPTE_REC(SMPTE_MAKE(0, 0, 0, 6));
  p->edit_off_delay = SMPTE_REC(SMPTE_MAKE(0, 0, 0, 6));
  p->freeze_delay = SMPTE_REC(SMPTE_MAKE(0, 0, 0, 15));
  p->bump_factor = 1.7f;
}

// Swapping twice restores the record, so the same call serves both directions. It changes the
// record in place without checking its order; VTR_PREFS_TO_HOST decides whether it is needed.
void VTR_PREFS_SWIXEL(VtrPrefs* p) {
  if (!p) return;
  for (u16* w : {&p->disabled, &p->listen_only, &p->reserved4, &p->protocol, &p->time_type, &p->reserved10,
                 &p->reserved12, &p->reserved14, &p->sc_phase, &p->flags, &p->port_id, &p->trans_mode,
                 &p->time_sense, &p->ub_sense, &p->deck_option})
    *w = _SW16(*w);
  p->h_phase = i16(_SW16(u16(p->h_phase)));
  p->com_timeout = _SW32(p->com_timeout);
  // The float is swapped as a bit pattern through an integer. Its swapped form need not be a
  // usable float and could be altered if it were handled as one.
  u32 bits;
  std::memcpy(&bits, &p->bump_factor, 4);
  bits = _SW32(bits);
  std::memcpy(&p->bump_factor, &bits, 4);
  p->slot = _SW32(p->slot);
  for (u32& c : p->slot_clips) c = _SW32(c);
  CLS_ADR_SWIXEL(&p->address);
}

// The protocol field doubles as the byte order mark. A value of 1 to 5 is already in host order;
// 0x0300 swaps to 3 and has the record converted. If neither reading fits, it returns false and
// leaves the record alone, and calling it again on a converted record changes nothing.
bool VTR_PREFS_TO_HOST(VtrPrefs* p) {
  if (!p) return false;
  if (p->protocol >= 1 && p->protocol <= 5) return true;
  const u16 other = _SW16(p->protocol);
  if (other < 1 || other > 5) return false;
  VTR_PREFS_SWIXEL(p);
  return true;
}

// ---- hooks ----

void VTR_SET_HOUSE_CLOCK(const VtrHouseClock* clock) { gClock = clock ? *clock : VtrHouseClock{}; }

u32 _VTR_CLOCK_TIME(QVT* now) { return gClock.time ? gClock.time(now) : QV_ASYNC_CLOCK_TIME(now); }
// Without its own entry this derives the time word from _VTR_CLOCK_TIME, and the frame count is
// derived from this in turn. A house clock that supplies just the time therefore drives all three
// consistently.
u32 _VTR_CLOCK_SMPTE() {
  if (gClock.smpte) return gClock.smpte();
  QVT now;
  _VTR_CLOCK_TIME(&now);
  return QVT_TIME_WORD(&now);
}
u32 _VTR_CLOCK_FRAMES() { return gClock.frames ? gClock.frames() : SMPTE_TIME2FRAMES(_VTR_CLOCK_SMPTE()); }
u32 _VTR_CLOCK_CYCLE() { return gClock.cycle ? gClock.cycle() : QV_ASYNC_CLOCK_CYCLE(); }

void VTR_SET_KEY_MODIFIER_HOOK(u8 (*fn)(i16)) { gModifier = fn; }
u8 _VTR_KEYMODIFIER(i16 which) { return gModifier ? gModifier(which) : TEST_KEYMODIFIER(which); }

namespace {
const VtrProgress* gProgress = nullptr;
}  // namespace

// The pointer itself is kept, unlike the house clock, so the table must outlive its use here. If
// setup yields null, the draw and exit calls made with that null do nothing.
void VTR_SET_PROGRESS(const VtrProgress* progress) { gProgress = progress; }
void* _VTR_PROG_SETUP(ConstStringPtr title) {
  return gProgress && gProgress->setup ? gProgress->setup(title) : nullptr;
}
void _VTR_PROG_DRAW(void* progress, f32 maximum, f32 value) {
  if (progress && gProgress && gProgress->draw) gProgress->draw(progress, maximum, value);
}
void _VTR_PROG_EXIT(void* progress) {
  if (progress && gProgress && gProgress->exit) gProgress->exit(progress);
}

void VTR_SET_WAIT_PUMP(void (*pump)(void*), void* refcon) {
  gPump = pump;
  gPumpRefcon = refcon;
}

void VTR_SET_WAIT_ABORT(u8 on) { gAbort = on; }

// Runs step and the pump until done says so. It returns false if the object disappears, the time
// runs out or the user aborts. A vtrId of 0 skips the object check, and ticks of 0 means no time
// limit.
bool _VTR_WAIT(u32 vtrId, u32 ticks, bool (*done)(void*), void (*step)(void*), void* refcon) {
  const u32 deadline = ticks ? TIMEOUT_MARK(ticks, 0) : 0;
  for (;;) {
    // Asked before the object is looked up, so a result that arrived while the object was being
    // disposed of still counts. For that reason done must not rely on the object itself.
    if (done(refcon)) return true;
    if (vtrId && !VTR_FROM_ID(vtrId)) return false;
    if (deadline && TIMEOUT_IS_EXPIRED(deadline)) return false;
    if (gAbort || QV_CORE_USER_ABORTED()) return false;
    if (step) step(refcon);
    if (done(refcon)) return true;
    if (gPump) gPump(gPumpRefcon);
    else QV_CORE_YIELD_TO_OS();
  }
}

// ---- the object ----

VtrDevice* VTR_FROM_ID(u32 id) {
  if (!id) return nullptr;
  for (VtrDevice* v = gVTRS; v; v = v->next)
    if (v->id == id) return v;
  return nullptr;
}

VtrDevice* VTR_NEW(ConstStringPtr name, const VtrPrefs* prefs, u32, VTR_EVENT_HOOK hook, void* ownerRef) {
  if (!prefs) return nullptr;
  auto* v = new (std::nothrow) VtrDevice{};
  if (!v) return nullptr;
  if (++gNextId == 0) gNextId = 1;
  v->id = gNextId;
  // The reported values start out equal to the actual ones, so VTR_IDLE sends no on-line or local
  // event until the back end changes one of them.
  v->online = v->local = v->reported_online = v->reported_local = 2;
  VTR_TC_INVALIDATE(&v->time_code);
  VTR_TC_INVALIDATE(&v->reportedTime);
  if (name) {
    // A Pascal string with its length in the first byte; names beyond 32 characters are cut and
    // the length byte is set to match.
    const u8 n = name[0] > 32 ? 32 : name[0];
    v->name[0] = n;
    std::memcpy(v->name + 1, name + 1, n);
  }
  v->prefs = *prefs;
  v->event_hook = hook;
  v->owner_ref = ownerRef;
  // Linked in before the back end's setup runs, so that a delay or wait begun there can already
  // find the object by its id.
  v->next = gVTRS;
  if (gVTRS) gVTRS->prev = v;
  gVTRS = v;
  bool ok = false;
  switch (prefs->protocol) {
    case 1: ok = _VTR_DUMMY_SETUP(&v->prefs, v); break;
    case 2: ok = _VTR_RS422_SETUP(&v->prefs, v); break;
    case 3: ok = _VTR_RS422E_SETUP(&v->prefs, v); break;
    case 4:
      v->prefs.slot = 0;
      ok = _VTR_VSR2K_SETUP(&v->prefs, v);
      break;
    case 5: ok = _VTR_VSR2K_S_SETUP(&v->prefs, v); break;
    default: break;
  }
  if (!ok) {
    // A setup that failed has left nothing behind but what dispose takes down.
    VTR_DISPOSE(&v);
    return nullptr;
  }
  return v;
}

u8 VTR_DISPOSE(VtrDevice** pv) {
  if (!pv || !*pv) return 0;
  VtrDevice* v = *pv;
  *pv = nullptr;
  // Pending delays first, so that none fires into the jobs ended below.
  _VTR_CANCEL_DELAY(v);
  // Every job ends once: the running one, then the queue in order.
  static const u8 kAbort[] = "\x05" "Abort";
  while (v->current_job) _VTR_FINISH_JOB(v, kVTR_JOB_FAILED, kAbort, nullptr);
  // _VTR_FINISH_JOB accepts just the current job, so each queued one is made current before it is
  // ended. The loop reads the head anew each time and so also ends jobs that a completion adds
  // meanwhile.
  while (VtrJob* j = v->job_queue) {
    _UNLINK_JOB(v, j);
    v->current_job = j;
    _VTR_FINISH_JOB(v, kVTR_JOB_FAILED, kAbort, nullptr);
  }
  if (v->prev) v->prev->next = v->next;
  else if (gVTRS == v) gVTRS = v->next;
  if (v->next) v->next->prev = v->prev;
  // With the object out of the list and its id cleared, nothing that looks it up by id during the
  // back end's kill will find it. The pipe is closed after that, as the kill may still use it.
  v->id = 0;
  if (v->ops.kill) v->ops.kill(v);
  _VTR_CANCEL_DELAY(v);  // a back end's kill may have made one
  if (v->pipe) CLS_PIPE_KILL(v->pipe, &v->pipe);
  delete v;
  return 1;
}

u8 VTR_IDLE(VtrDevice* vtr) {
  if (!vtr) return 1;
  // Back-end and hook calls can dispose of the object and leave vtr dangling. The checks below
  // look up this saved id for that reason, without reading the object.
  const u32 id = vtr->id;
  const u8 result = vtr->ops.idle ? vtr->ops.idle(vtr) : 1;
  if (!VTR_FROM_ID(id)) return result;
  if (vtr->event_hook && vtr->online != vtr->reported_online) {
    if (vtr->online == 1) {
      // When the device comes on-line, control 20 goes to the back end before the owner hears of
      // it, unless the object is still initialising.
      if (!vtr->initialising && vtr->ops.control) vtr->ops.control(vtr, 20, nullptr, nullptr);
      if (!VTR_FROM_ID(id)) return result;
      _VTR_CALL_EVENT_HOOK(vtr, kVTR_EV_ONLINE, nullptr);
    } else {
      _VTR_CALL_EVENT_HOOK(vtr, kVTR_EV_OFFLINE, nullptr);
    }
    if (!VTR_FROM_ID(id)) return result;
    // The old time and user bits do not hold across an on-line change, so they are reset and the
    // owner is told to read them again.
    VTR_TC_INVALIDATE(&vtr->time_code);
    vtr->user_bits = 0;
    _VTR_CALL_EVENT_HOOK(vtr, kVTR_EV_TIME, nullptr);
    _VTR_CALL_EVENT_HOOK(vtr, kVTR_EV_USERBITS, nullptr);
    if (!VTR_FROM_ID(id)) return result;
    vtr->reported_online = vtr->online;
  }
  if (vtr->local != vtr->reported_local) {
    vtr->reported_local = vtr->local;
    _VTR_CALL_EVENT_HOOK(vtr, vtr->local == 1 ? kVTR_EV_LOCAL : kVTR_EV_REMOTE, nullptr);
    if (!VTR_FROM_ID(id)) return result;
  }
  if (vtr->ops.job && vtr->job_queue && !vtr->current_job) {
    VtrJob* job = vtr->job_queue;
    _UNLINK_JOB(vtr, job);
    // Made current before the back end sees it, because the back end may finish the job inside the
    // call. If it refuses, the job is failed here only when it is still the current one, so it
    // does not end twice.
    vtr->current_job = job;
    if (!vtr->ops.job(vtr, job) && VTR_FROM_ID(id) && vtr->current_job == job)
      _VTR_FINISH_JOB_C(vtr, kVTR_JOB_FAILED, "Error CMD");
  }
  return result;
}

// A disabled object, or a back end without this operation, answers 1 as if it had been done;
// VTR_CONTROL and VTR_FILE do the same. The back end takes speed before direction, the reverse of
// the order here.
u8 VTR_TRANSPORT(VtrDevice* vtr, u16 code, u16 direction, i32 speed) {
  if (!vtr) return 0;  // no object: nothing was done
  if (vtr->prefs.disabled || !vtr->ops.trans) return 1;
  return vtr->ops.trans(vtr, code, speed, direction);
}

u8 VTR_CONTROL(VtrDevice* vtr, u16 code, void* a, void* b) {
  if (!vtr) return 0;  // no object: nothing was done
  if (vtr->prefs.disabled || !vtr->ops.control) return 1;
  return vtr->ops.control(vtr, code, a, b);
}

u8 VTR_FILE(VtrDevice* vtr, u16 op, void* a, void* b) {
  if (!vtr) return 0;  // no object: nothing was done
  if (vtr->prefs.disabled || !vtr->ops.fileio) return 1;
  return vtr->ops.fileio(vtr, op, a, b);
}

u8 VTR_IS_ONLINE(VtrDevice* vtr) {
  if (!vtr) return 0;
  if (vtr->prefs.disabled) return 1;
  // Passes on the raw value, which can still be the initial 2, so compare it with 1 and do not
  // just test for nonzero.
  return vtr->online;
}

// With a completion it returns 1 as soon as the job is queued, and the completion may already have
// run by then. Without one it waits and returns 1 only if the job ended with kVTR_JOB_OK. A
// disabled object returns 1 without making a job or calling the completion.
u8 VTR_JOB(VtrDevice* vtr, u16 kind, u16 argA, u16 argB, const void* times, const u32* value,
           const VtrFileEntry* params, VTR_JOB_COMPLETION completion, void* ref) {
  if (!vtr) return 0;
  if (vtr->prefs.disabled || !vtr->ops.job) return 1;
  auto* job = new (std::nothrow) VtrJob{};
  if (!job) return 0;
  if (params) job->params = *params;
  job->kind = kind;
  job->arg_a = argA;
  job->arg_b = argB;
  if (value) job->value = *value;
  // For these two kinds times points at two consecutive four-byte values, the start time and then
  // the deck time. Other kinds ignore it.
  if ((kind == 17 || kind == 18) && times) {
    std::memcpy(&job->start_time, times, 4);
    std::memcpy(&job->deck_time, static_cast<const u8*>(times) + 4, 4);
  }
  job->completion = completion;
  job->ref = ref;
  _APPEND_JOB(vtr, job);
  if (completion) {
    VTR_IDLE(vtr);
    return 1;
  }
  // Without a completion the caller waits for the job's outcome.
  auto* wait = new (std::nothrow) SyncWait{};
  if (!wait) {
    // Nothing has idled since the job was appended, so it is still in the queue and can be taken
    // out and deleted.
    _UNLINK_JOB(vtr, job);
    delete job;
    return 0;
  }
  job->completion = _SYNC_COMPLETION;
  job->ref = wait;
  SyncStep s{vtr->id, wait};
  // No time limit: the wait ends when the job does, when the object goes or when the user aborts.
  // Each pass idles the object, which is what starts the job and moves it along.
  _VTR_WAIT(
      vtr->id, 0, [](void* r) { return static_cast<SyncStep*>(r)->wait->done != 0; },
      [](void* r) { VTR_IDLE(VTR_FROM_ID(static_cast<SyncStep*>(r)->id)); }, &s);
  const bool ok = wait->done && wait->status == kVTR_JOB_OK;
  if (!wait->done) {
    // Abandoned: the job stays queued or running, but no longer reports to this call.
    if (VtrDevice* v = VTR_FROM_ID(s.id)) {
      // Both places have to be searched, because a running job can be put back into the queue by
      // _VTR_RECUE_JOB.
      for (VtrJob* j = v->job_queue; j; j = j->next)
        if (j == job) j->completion = nullptr, j->ref = nullptr;
      if (v->current_job == job) job->completion = nullptr, job->ref = nullptr;
    }
  }
  delete wait;
  return ok ? 1 : 0;
}

// ---- back-end side ----

void _VTR_LOG(VtrDevice*, const char* where, i32 code, ConstStringPtr text) {
  Str255 w;
  QV_PSTR_FROM_C(w, where ? where : "");
  QV_CORE_ERROR(w, code, text && text[0] ? text : nullptr);
}

u8 _VTR_CALL_EVENT_HOOK(VtrDevice* vtr, u16 event, const void* value) {
  if (!vtr) return 0;
  if (vtr->prefs.flags & kVTR_FLAG_FILE_LISTING) {
    switch (event) {
      case kVTR_EV_ERROR: _VTR_LOG(vtr, "VTR Error", -1, static_cast<ConstStringPtr>(value)); break;
      case kVTR_EV_ONLINE: _LOG_NAME(vtr, "VTR On-line", 0); break;
      case kVTR_EV_OFFLINE: _LOG_NAME(vtr, "VTR Off-line", 0); break;
      case kVTR_EV_LOCAL: _LOG_NAME(vtr, "VTR Local", 0); break;
      case kVTR_EV_REMOTE: _LOG_NAME(vtr, "VTR Remote", 0); break;
      case kVTR_EV_DEVICE_TYPE: _VTR_LOG(vtr, "VTR Device Type Changed", 0, vtr->type_name); break;
      default: break;
    }
  }
  // The hook comes last because it may dispose of the object; the logging above still needs its
  // name and flags.
  return vtr->event_hook ? vtr->event_hook(vtr, event, value, vtr->owner_ref) : 0;
}

// Ends the current job; a null job stands for whichever is current. Naming another job, or having
// none, is logged and changes nothing. The job and the text are valid for the completion only
// while it runs.
void _VTR_FINISH_JOB(VtrDevice* vtr, u16 status, ConstStringPtr text, VtrJob* job) {
  if (!vtr) return;
  if (!job) job = vtr->current_job;
  if (!job || job != vtr->current_job) {
    _LOG_NAME(vtr, "[VTR] Job finish error", -1);
    return;
  }
  if (status == kVTR_JOB_FAILED && text && text[0]) {
    _LOG_NAME(vtr, "[VTR] Job finished with an error", 0);
    QV_CORE_ERROR(text, 0, vtr->name);
  }
  // Cleared before the completion runs, so that the completion can queue a job and have it started
  // right away. After the completion vtr is not touched again, since the object may be gone.
  vtr->current_job = nullptr;
  if (job->completion) job->completion(vtr, job, status, text, job->ref);
  delete job;
}

void _VTR_FINISH_JOB_C(VtrDevice* vtr, u16 status, const char* text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text ? text : "");
  _VTR_FINISH_JOB(vtr, status, text ? t : nullptr, nullptr);
}

// Puts the running job back at the head of the queue with its arguments and completion intact, so
// it is the next to start, ahead of jobs already waiting. The completion is not called; a later
// VTR_IDLE hands the job to the back end again.
void _VTR_RECUE_JOB(VtrDevice* vtr) {
  if (!vtr || !vtr->current_job) return;
  VtrJob* job = vtr->current_job;
  vtr->current_job = nullptr;
  job->prev = nullptr;
  job->next = vtr->job_queue;
  if (vtr->job_queue) vtr->job_queue->prev = job;
  vtr->job_queue = job;
  if (vtr->prefs.flags & kVTR_FLAG_FILE_LISTING) _LOG_NAME(vtr, "[VTR] Job recued", 0);
}

void _VTR_ERROR(VtrDevice* vtr, u16 kind, u16 code) {
  if (!vtr) return;
  i16 item = 0;
  // Closes the gaps in the codes to get an index into the string list: 1 stays 1, 7 to 26 become 2
  // to 21 and 30 to 36 become 22 to 28. Code 10, for example, gives item 5. Other kinds and codes
  // keep 0 and end as "Unknown Error".
  if (kind == 6) {
    if (code == 1) item = 1;
    else if (code >= 7 && code <= 26) item = i16(code - 5);
    else if (code >= 30 && code <= 36) item = i16(code - 8);
  }
  Str255 text{};
  if (item) GET_IND_STRING(text, kVTR_ERROR_STRINGS, item);
  if (!text[0]) QV_PSTR_FROM_C(text, "Unknown Error");
  _VTR_CALL_EVENT_HOOK(vtr, kVTR_EV_ERROR, text);
  _VTR_LOG(vtr, "_VTR_ERROR", -i32(code), text);
}

namespace {
// Carries the id instead of the object, so a delay that outlives its object finds nothing and
// stops. _DELAY_FIRED deletes the record, or _VTR_DELAY does if the timer could not be made.
struct DelayRef {
  u32 id;
  void (*fn)(VtrDevice*);
};
void _DELAY_FIRED(u32 result, void* refcon) {
  auto* d = static_cast<DelayRef*>(refcon);
  const u32 id = d->id;
  auto fn = d->fn;
  delete d;
  VtrDevice* v = VTR_FROM_ID(id);
  if (!v) return;
  // Cleared before the function is called, so it can set up a new delay without first cancelling
  // the one that has just fired.
  v->delay = nullptr;
  if (result == kQVASYNC_ABORTED) return;
  fn(v);
}
}  // namespace

// An object has one delay at a time, and a new one replaces a pending one, whose function is then
// not run. Zero frames passes no duration to the timer. On false the function will not be called,
// and the earlier delay is gone as well when both arguments were valid.
bool _VTR_DELAY(VtrDevice* vtr, u32 frames, void (*fn)(VtrDevice*)) {
  if (!vtr || !fn) return false;
  _VTR_CANCEL_DELAY(vtr);
  auto* d = new (std::nothrow) DelayRef{vtr->id, fn};
  if (!d) return false;
  QVD dur{};
  QVD_MAKE_FROM_FRAMES(&dur, frames);
  QVASYNC* e = nullptr;
  if (!QV_ASYNC_NEW_DELAY(&e, 0, frames ? &dur : nullptr, _DELAY_FIRED, d)) {
    delete d;
    return false;
  }
  vtr->delay = e;
  return true;
}

void _VTR_CANCEL_DELAY(VtrDevice* vtr) {
  if (!vtr || !vtr->delay) return;
  QVASYNC* e = vtr->delay;
  // The pointer is dropped before the abort, so a callback made from within it finds no delay left
  // to cancel.
  vtr->delay = nullptr;
  QV_ASYNC_ABORT(e, 0);
}
