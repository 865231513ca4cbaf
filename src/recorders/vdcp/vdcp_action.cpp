// The VDCP client's actions: transport commands that end their caller's action when the server
// answers, the cue handshake that loads a clip into the port before it plays (the load command,
// then the port status's cue flag and cue-done bit, under a 20-second watchdog), timed plays and
// stills on one-shot timers corrected by the configured latencies, the record sequence, and the
// walk that reads the server's ID list with each ID's duration. Every accepted action ends
// exactly once, on its final outcome.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_due.h"
#include "framework/qv_timer.h"
#include "framework/str.h"
#include "recorders/vdcp/vdcp.h"
#include "recorders/vdcp/vdcp_internal.h"

// One delayed play or still. It sits on the driver's timers list from _START_TIMER until it fires
// or _VDCP_END_ALL cancels it. Both ways unlink it, kill its due entry and free it, and the
// entry's refcon is this record itself.
struct VdcpTimer {
  VdcpTimer* next;
  VdcpTimer* prev;
  VdcpDriver* driver;
  QVDUE* entry;  // on the timer of timed work: the play goes at its instant, not at an idle pass
  u8 kind;       // kTIMER_
};

namespace {

enum : u8 { kTIMER_PLAY = 1, kTIMER_PLAY_FIRST = 2, kTIMER_STILL = 3 };
constexpr u32 kHOLD_POLL_S = 3;
constexpr u8 kCUE_HOURS = 23;      // the duration sent for a clip without one (servers that need one)
constexpr u8 kLOADED_HOURS = 4;    // the hours of a plainly loaded clip's stored duration
constexpr f64 kSHUTTLE_UNIT = 536870912.0;  // 100 % of the server's speed scale (2^29)

// Clock cycle at which the server answered the last load or record prepare. It only feeds the
// traced cue time in _VDCP_CUE_CLIP_DONE, and all drivers share it.
u32 gCUETEST = 0;

// An all-zero time means none, so an in point of 00:00:00:00 counts as not given.
bool _HAS_TIME(SMPTERec r) { return SMPTE_WORD(r) != 0; }

// The entry may already have been ended and freed by a completion, so it is looked up by address
// before it is deleted.
void _REMOVE_PENDING(VdcpDriver* d, VdcpPendingAction* pa) {
  if (pa && _VDCP_PENDING_LISTED(d, pa)) MEM_LLD_DELETE(pa, &d->pending);
}

// Either source is enough: the status bit follows the server's reports, lastStill the last
// completed command.
bool _IN_STILL(const VdcpDriver* d) { return (d->status & kVDCP_ST_STILL) || d->lastStill; }
bool _STOPPED(const VdcpDriver* d) { return d->status & kVDCP_ST_STOPPED; }

// A transport command that carries the pending action and ends it through the transport completion.
bool _TRACK(VdcpDriver* d, VdcpPendingAction* pa, u32 tag, u8 second, const u8* data = nullptr, u8 length = 0) {
  // The entry's address travels with the command as its ref, and the control completion gets it
  // back to end that action.
  return _VDCP_SEND(d, tag, 1, second, data, length, _VDCP_STDP_CONTROL_COMPLETION, reinterpret_cast<STDP_REF>(pa));
}

// Sends a command that belongs to no pending action. With the completion, the outcome still
// updates lastStill and the status bits; without it nothing here follows the command.
bool _PLAIN(VdcpDriver* d, u32 tag, u8 second, bool withCompletion = false) {
  return _VDCP_SEND(d, tag, 1, second, nullptr, 0, withCompletion ? _VDCP_STDP_CONTROL_COMPLETION : nullptr);
}

// Moves a time earlier by a positive count and later by a negative one. A latency of 5 with a fix
// of -2 gives 3 frames earlier, a latency of 5 with a fix of -8 gives 3 frames later.
void _SUB_LATENCY(QVT* t, i32 frames) {
  if (frames > 0) QVT_SUB_FRAMES(t, u32(frames));
  if (frames < 0) QVT_ADD_FRAMES(t, u32(-frames));
}

// A time in the current frame no longer counts as ahead, so the caller acts at once instead of
// starting a timer for it.
bool _IN_FUTURE(const QVT* t) {
  QVT now;
  QVT_GET(&now);
  return !QVT_AFTER(&now, t);
}

bool _TIME_SET(const VdcpDriver* d) { return d->nextPlay.day != 0; }

// ---- timers ----

void _TIMER_FIRED(void* refcon) {
  auto* t = static_cast<VdcpTimer*>(refcon);
  // Driver and kind are copied out because the timer is freed before the command goes out. It is
  // unlinked first, so _VDCP_END_ALL cannot meet it again.
  VdcpDriver* d = t->driver;
  const u8 kind = t->kind;
  MEM_LLD_UNLINK(t, &d->timers);
  QV_DUE_KILL(&t->entry);
  MEM_DISPOSE_PTR(&t);
  switch (kind) {
    case kTIMER_PLAY:
      if (d->prefs.trace && !gPLAYTEST) gPLAYTEST = QV_ASYNC_CLOCK_CYCLE();
      _VDCP_TRACE(d, "[VDCP] Delayed Play");
      _PLAIN(d, FOURCC("play"), 0x01);
      break;
    case kTIMER_PLAY_FIRST:
      if (d->prefs.trace) gPLAYTEST2 = QV_ASYNC_CLOCK_CYCLE();
      _VDCP_TRACE(d, "[VDCP] Delayed Play First");
      // This kind is started without a new cue, so the port may be holding the clip in still, and
      // then it is continued. kTIMER_PLAY follows a fresh cue and just plays.
      if (_IN_STILL(d))
        _PLAIN(d, FOURCC("cont"), 0x06);
      else
        _PLAIN(d, FOURCC("play"), 0x01);
      break;
    default:
      // The order matters: play sets the cued clip going and still then freezes it. The other way
      // round the port would be left running.
      _PLAIN(d, FOURCC("play"), 0x01);
      _PLAIN(d, FOURCC("stil"), 0x04);
      break;
  }
  // Timed work never runs inside a hook, so the port is not in a step of its own: the command is
  // written now when the line is free, not at the next idle pass.
  if (d->linkUp && !d->port->reading) STDP_PORT_IDLE(d->port);
}

// The timer fires at the first microsecond of the due time's frame (where the idle's timer fired:
// QVT_AFTER holds from that frame on); the polls are held from a round trip before it on.
bool _START_TIMER(VdcpDriver* d, u8 kind, const QVT* due) {
  auto* t = static_cast<VdcpTimer*>(MEM_NEW_PTR(sizeof(VdcpTimer), kMEM_CLEAR));
  if (!t) return false;
  t->driver = d;
  t->kind = kind;
  t->entry = QV_DUE_NEW(_TIMER_FIRED, t);
  if (!t->entry) {
    MEM_DISPOSE_PTR(&t);
    return false;
  }
  const u64 instant = QV_DUE_STEADY_OF(due);
  QV_DUE_AT(t->entry, instant);
  VDCP_DUE(d, instant);
  // The timer is linked last, so the failure paths above have only memory to give back and no list
  // to repair.
  MEM_LLD_LINK_BEFORE(t, &d->timers);
  return true;
}

// Corrects the stored time by a latency and starts the timer when it is still ahead. Clears the
// stored time either way; false when no timer was started.
bool _DELAY(VdcpDriver* d, i32 latency, u8 kind, const char* logged) {
  if (!_TIME_SET(d)) return false;
  // The time is taken and cleared first, so a later play cannot pick up an old one, whether or not
  // a timer starts here.
  QVT due = d->nextPlay;
  std::memset(&d->nextPlay, 0, sizeof d->nextPlay);
  _SUB_LATENCY(&due, latency + d->prefs.latencyFix);
  if (!_IN_FUTURE(&due) || !_START_TIMER(d, kind, &due)) return false;
  _VDCP_TRACE(d, logged);
  return true;
}

// ---- the cue ----

u32 _VDCP_CUE_CLIP_COMPLETION(StdpPort* port, u32 code, StdpCommand*, void*, u32, STDP_REF) {
  auto* d = static_cast<VdcpDriver*>(port->owner);
  // A refusal changes nothing here, and the cue is left to its watchdog. After an abort
  // cueCompletion is null, so a late reply cannot bring the cue state back.
  if (code != kSTDP_REPLY || d->dying || !d->cueCompletion) return 0;
  gCUETEST = QV_ASYNC_CLOCK_CYCLE();
  // The watchdog starts anew with the reply, giving the wait for the cue flag the full period
  // however long the command was queued.
  d->cueWatchdog = TIMEOUT_MARK(0, kVDCP_CUE_WATCHDOG_S);
  d->cueState = kVDCP_CUE_WAIT_FLAG;
  _VDCP_TRACE(d, "[VDCP] Waiting for Cue/Init Flag going up");
  return 0;
}

// Starts a cue and returns as soon as the load command is queued; _VDCP_CUE_CLIP_DONE reports the
// outcome. Action 0 is a plain load, any other value is what runs on the clip once it is cued. The
// driver has one cue slot, shared with record prepare, and a non-null cueCompletion marks it
// taken, so the caller has to pass a completion.
u8 _VDCP_CUE_CLIP(VdcpDriver* d, const VdcpClip* clip, VDCP_COMPLETION completion, DECK_REF refcon, u32 action) {
  if (d->cueCompletion) return 0;
  _VDCP_SELECT_PORT(d, false);
  _VDCP_CUE_BEGIN(d, *clip, completion, refcon, 0, action, true);
  u8 data[80];
  u8 n = _VDCP_PUT_ID(d, clip->id, data);
  bool queued;
  // Without any times the load carries the ID alone. Otherwise the other form is sent, with the in
  // point and then the duration after the ID, four BCD bytes each, hence the 8 added to n.
  if (!_HAS_TIME(clip->duration) && !_HAS_TIME(clip->inPoint)) {
    _VDCP_TRACE(d, "[VDCP] Cueing Clip");
    queued = _VDCP_SEND(d, FOURCC("load"), _VDCP_X(d), 0x24, data, n, _VDCP_CUE_CLIP_COMPLETION);
  } else {
    _VDCP_TRACE(d, "[VDCP] Cueing Clip with data");
    SMPTERec duration = clip->duration;
    // Reached with an in point but no duration. These servers get 23:00:00:00, and the same value
    // is kept in cueClip for the clip record made later.
    if (!_HAS_TIME(duration) && (d->omneon || d->profile || d->mediaPool || d->k2)) {
      duration.hours = kCUE_HOURS;
      d->cueClip.duration = duration;
    }
    _SRS422A_TC2BCD(SMPTE_WORD(clip->inPoint), data + n);
    _SRS422A_TC2BCD(SMPTE_WORD(duration), data + n + 4);
    n = u8(n + 8);
    queued = _VDCP_SEND(d, FOURCC("load"), _VDCP_X(d), 0x25, data, n, _VDCP_CUE_CLIP_COMPLETION);
  }
  // The caller gets 0 and no completion call, so the slot has to be given up here; left taken, it
  // would refuse every later cue.
  if (!queued) {
    _VDCP_CUE_DROP(d);
    return 0;
  }
  return 1;
}

// Runs a record prepare through the cue slot and the cue's reply handler. recordMode later sends
// _VDCP_CUE_CLIP_DONE down its record branch. As with a cue, 1 only means that the command is
// queued.
u8 _VDCP_RECORD_CLIP(VdcpDriver* d, const VdcpClip* clip, VDCP_COMPLETION completion, DECK_REF refcon) {
  if (d->cueCompletion) return 0;
  _VDCP_SELECT_PORT(d, true);
  _VDCP_CUE_BEGIN(d, *clip, completion, refcon, 1, 0, false);
  _VDCP_TRACE(d, "[VDCP] Record Prepare");
  // Without a duration the remaining storage is asked for, with the hours capped at 23:
  // 30:15:00:00 left becomes 23:15:00:00.
  if (!_HAS_TIME(clip->duration)) {
    SMPTERec r = SMPTE_REC(d->storageRemaining);
    if (r.hours > kCUE_HOURS) r.hours = kCUE_HOURS;
    d->cueClip.duration = r;
  } else {
    _VDCP_TRACE(d, "[VDCP] Record Duration is Specified");
  }
  u8 data[80];
  u8 n = _VDCP_PUT_ID(d, clip->id, data);
  _SRS422A_TC2BCD(SMPTE_WORD(d->cueClip.duration), data + n);
  n = u8(n + 4);
  // The watchdog runs from the queueing on, as for a cue: a lost reply must not block later cues.
  d->cueWatchdog = TIMEOUT_MARK(0, kVDCP_CUE_WATCHDOG_S);
  if (!_VDCP_SEND(d, FOURCC("recp"), _VDCP_X(d), 0x23, data, n, _VDCP_CUE_CLIP_COMPLETION)) {
    _VDCP_CUE_DROP(d);
    d->recordMode = 0;
    return 0;
  }
  return 1;
}

// The action a cue was run for, on its now cued clip.
void _AFTER_CUE(VdcpDriver* d, u32 action, u32 handle, VDCP_COMPLETION completion, DECK_REF refcon) {
  switch (action) {
    case kVDCP_PLAY_AT:
    case kVDCP_STILL_AT: {
      _VDCP_TRACE(d, "[VDCP] Doing Next Play after Cue kVDCP_NEXTPLAY");
      const u8 kind = action == kVDCP_PLAY_AT ? kTIMER_PLAY : kTIMER_STILL;
      // The time was stored before the cue began. If none was given, or the cue took so long that
      // it has passed, the commands go out right away.
      if (!_DELAY(d, d->prefs.latencyPlaying, kind, "[VDCP] Inserted Delayed Play after load")) {
        _PLAIN(d, FOURCC("play"), 0x01);
        if (action == kVDCP_STILL_AT) _PLAIN(d, FOURCC("stil"), 0x04);
      }
      d->currentClip = handle;
      // The caller is told done once the timer runs or the commands are handed over; the server's
      // answer is not awaited.
      _VDCP_CALL(d, completion, action, kDECK_DONE, nullptr, handle, refcon);
      return;
    }
    case kVDCP_PLAY:
      // Here play is sent directly, without the ready check and status tests of _CONTROL. Other
      // servers take the path below, which goes through them.
      if (d->omneon) {
        _VDCP_TRACE(d, "[VDCP] Doing Play after Cue kVDCP_PLAY");
        _PLAIN(d, FOURCC("play"), 0x01);
        d->currentClip = handle;
        _VDCP_CALL(d, completion, action, kDECK_DONE, nullptr, handle, refcon);
        return;
      }
      [[fallthrough]];
    default:
      // Play sends play or continue now, still sends still. A refusal still ends the caller.
      _VDCP_RUN_AFTER_CUE(d, action, handle, completion, refcon);
      return;
  }
}

// ---- the transport actions ----

void _SHUTTLE_DATA(f32 speed, f32 maximum, u8* out) {
  // Scales the speed by the configured maximum and keeps the top three bytes of the signed 32-bit
  // value, high byte first. Speed 50 with a maximum of 75 gives 0.375 * 2^29 = 0x0C000000, sent as
  // 0C 00 00; speed -50 gives F4 00 00.
  const f64 magnitude = std::trunc(f64(std::fabs(speed)) / 100.0 * kSHUTTLE_UNIT * (f64(maximum) / 100.0));
  i64 v = i64(magnitude);
  if (speed < 0) v = -v;
  const u32 w = u32(v);
  out[0] = u8(w >> 24), out[1] = u8(w >> 16), out[2] = u8(w >> 8);
}

// Writes a signed count in two's complement, high byte first: -3 becomes FF FF FF FD.
void _PUT32(i32 value, u8* out) {
  const u32 w = u32(value);
  out[0] = u8(w >> 24), out[1] = u8(w >> 16), out[2] = u8(w >> 8), out[3] = u8(w);
}

// What an action does once it passed the ready check. 1 tracked or started, 2 done at once, 0 refused.
enum Outcome : u8 { kREFUSED = 0, kTRACKED = 1, kAT_ONCE = 2, kHANDED_ON = 3 };

// afterCue: the action a cue was run for, on its now cued clip; it does not cue again, since the
// server may still report the port idle and the cue would then repeat for ever.
Outcome _ACT(VdcpDriver* d, VdcpPendingAction* pa, u32 action, f32 speed, void* argument, u32 handle,
             VDCP_COMPLETION completion, DECK_REF refcon, bool afterCue) {
  // Two zeros match as well: handle 0 counts as the same clip while the port is on none.
  const bool same = handle == d->currentClip;
  const bool stopped = _STOPPED(d);
  VdcpOpenClip* clip = _VDCP_FIND_CLIP(d, handle);
  // Hands the caller's action over to a cue. kHANDED_ON tells _CONTROL to drop the pending entry
  // without calling the completion, since the cue now holds it and will call it. An unknown handle
  // is refused.
  auto cueFor = [&](u32 cueAction) -> Outcome {
    if (!clip) {
      _VDCP_TRACE(d, "[VDCP] No Clip loaded");
      return kREFUSED;
    }
    if (!_VDCP_CUE_CLIP(d, &clip->clip, completion, refcon, cueAction)) return kREFUSED;
    // The cue's end reads this handle to report and run the action. Play and still move
    // currentClip to the clip already now, the timed actions only after the cue.
    d->cueHandle = handle;
    if (cueAction == kVDCP_PLAY || cueAction == kVDCP_STILL) d->currentClip = handle;
    return kHANDED_ON;
  };
  switch (action) {
    case kVDCP_PLAY:
      // A clip held in still is continued rather than started again. Media pool servers get the
      // play code 0x01 for this, but the tag stays "cont".
      if (_IN_STILL(d) && same) return _TRACK(d, pa, FOURCC("cont"), d->mediaPool ? 0x01 : 0x06) ? kTRACKED : kREFUSED;
      // A cue is needed when the port is idle or holds another clip than the one asked for. Handle
      // 0 plays what is in the port, but on an idle port it is refused, as there is no clip to
      // cue.
      if (!afterCue && (stopped || (handle && handle != d->cuedClip))) {
        _VDCP_TRACE(d, "[VDCP] Play with Cue", 0, "kVDCP_PLAY");
        return cueFor(kVDCP_PLAY);
      }
      if ((d->status & kVDCP_ST_PLAYING) && same) return kAT_ONCE;
      if (speed >= 0) {
        _VDCP_TRACE(d, "[VDCP] Play", 0, "kVDCP_PLAY");
        if (!_TRACK(d, pa, FOURCC("play"), 0x01)) return kREFUSED;
        d->currentClip = handle;
        return kTRACKED;
      } else {
        static const u8 kReverse[3] = {0xFF, 0x00, 0x00};
        return _TRACK(d, pa, FOURCC("reve"), 0x08, kReverse, 3) ? kTRACKED : kREFUSED;
      }
    case kVDCP_STOP:
      if (stopped) return kAT_ONCE;
      // The completion goes by the tag, so with this setting the status becomes still and
      // currentClip stays, where a real stop would clear it.
      if (d->prefs.stopAsStill) return _TRACK(d, pa, FOURCC("stil"), 0x04) ? kTRACKED : kREFUSED;
      return _TRACK(d, pa, FOURCC("stop"), 0x00) ? kTRACKED : kREFUSED;
    case kVDCP_STILL:
      // A port that is running the right clip is simply frozen. Otherwise the clip is cued first,
      // and the action comes back here with afterCue set.
      if (afterCue || (!stopped && (handle == 0 || handle == d->cuedClip))) {
        if (_IN_STILL(d)) return kAT_ONCE;
        if (!_TRACK(d, pa, FOURCC("stil"), 0x04)) return kREFUSED;
        d->currentClip = handle;
        return kTRACKED;
      }
      return cueFor(kVDCP_STILL);
    case kVDCP_SHUTTLE: {
      // Shuttle, jog, fast winding and step act only on the clip the port is on. For an idle port
      // or another clip they report done and send nothing.
      if (stopped || !same) return kAT_ONCE;
      // Written as a negated range so that a NaN is refused too.
      if (!(speed >= -100.0f && speed <= 100.0f)) return kREFUSED;
      u8 data[3] = {0, 0, 0};
      // Profile servers get a still for speed 0; the others get the shuttle command with three
      // zero bytes.
      if (speed == 0 && d->profile) return _TRACK(d, pa, FOURCC("stil"), 0x04) ? kTRACKED : kREFUSED;
      if (speed != 0) _SHUTTLE_DATA(speed, d->prefs.maxShuttle, data);
      return _TRACK(d, pa, FOURCC("shut"), 0x08, data, 3) ? kTRACKED : kREFUSED;
    }
    case kVDCP_JOG: {
      if (stopped || !same) return kAT_ONCE;
      // A jog is relative to the reported position; without one there is nothing to count from.
      if (!argument || d->time == kSMPTE_NO_TIME) return kREFUSED;
      u32 target;
      std::memcpy(&target, argument, sizeof target);
      // The distance is signed, so a target behind the position jogs backwards. From frame 100 to
      // frame 250 the count is 150, and media pool servers are sent twice that, 300.
      i64 count = i64(SMPTE_TIME2FRAMES(target)) - i64(SMPTE_TIME2FRAMES(d->time));
      if (d->mediaPool) count *= 2;
      u8 data[4];
      _PUT32(i32(count), data);
      return _TRACK(d, pa, FOURCC("jogg"), 0x07, data, 4) ? kTRACKED : kREFUSED;
    }
    case kVDCP_FFWD:
    case kVDCP_REWIND: {
      if (stopped || !same) return kAT_ONCE;
      // On the scale of _SHUTTLE_DATA these are 125 % forwards and backwards: 0x28000000 / 2^29 =
      // 1.25, and D8 00 00 is its negative. The configured maximum does not apply.
      static const u8 kFast[3] = {0x28, 0, 0}, kBack[3] = {0xD8, 0, 0};
      const bool ff = action == kVDCP_FFWD;
      return _TRACK(d, pa, ff ? FOURCC("ffd ") : FOURCC("rewi"), 0x08, ff ? kFast : kBack, 3) ? kTRACKED : kREFUSED;
    }
    case kVDCP_STEP: {
      if (stopped || !same) return kAT_ONCE;
      // The limit also refuses NaN and keeps the conversion to a 32-bit integer in range.
      if (speed == 0 || !(speed >= -1e6f && speed <= 1e6f)) return kREFUSED;
      u8 data[4];
      u8 n = 4;
      // Media pool servers take the step as a single signed byte holding twice the count: a step
      // of -2 is sent as FC.
      if (d->mediaPool) {
        data[0] = u8(i32(std::trunc(2.0f * speed)));
        n = 1;
      } else {
        _PUT32(i32(std::trunc(speed)), data);
      }
      return _TRACK(d, pa, FOURCC("jogg"), 0x07, data, n) ? kTRACKED : kREFUSED;
    }
    case kVDCP_CLOSE:
      // The port is stopped when it is on this clip or when this is the last one open. The
      // completion goes along so that the status and currentClip follow.
      if (!stopped && (same || MEM_LLD_COUNT(d->clips) == 1)) _PLAIN(d, FOURCC("stop"), 0x00, true);
      if (clip) {
        MEM_LLD_DELETE(clip, &d->clips);
        d->changed = 1;
      }
      return kAT_ONCE;
    case kVDCP_PLAY_AT:
    case kVDCP_STILL_AT: {
      // A null argument clears any earlier time, which means play or still at once.
      if (argument)
        std::memcpy(&d->nextPlay, argument, sizeof d->nextPlay);
      else
        std::memset(&d->nextPlay, 0, sizeof d->nextPlay);
      // The stored time survives the cue; _AFTER_CUE picks it up when the clip is ready.
      if (handle && handle != d->cuedClip) {
        _VDCP_TRACE(d, "[VDCP] Next Play with Cue");
        return cueFor(action);
      }
      _VDCP_TRACE(d, "[VDCP] Next Play without Cue");
      // Noted before _DELAY, which clears the stored time.
      const bool timed = _TIME_SET(d);
      if (timed) d->currentClip = handle;
      const u8 kind = action == kVDCP_PLAY_AT ? kTIMER_PLAY_FIRST : kTIMER_STILL;
      if (timed && _DELAY(d, d->prefs.latencyCued, kind, "[VDCP] Inserted Delayed Play From Cueup")) return kAT_ONCE;
      // Reached with no time, or with one that is already due after the latency correction. The
      // command is then tracked, so the caller's action ends with the server's answer.
      if (action == kVDCP_STILL_AT) {
        if (!_TRACK(d, pa, FOURCC("stil"), 0x04)) return kREFUSED;
      } else if (_IN_STILL(d) && same) {
        if (!_TRACK(d, pa, FOURCC("cont"), 0x06)) return kREFUSED;
        return kTRACKED;
      } else if (!_TRACK(d, pa, FOURCC("play"), 0x01)) {
        return kREFUSED;
      }
      d->currentClip = handle;
      return kTRACKED;
    }
    case kVDCP_DELETE: {
      const u8* id = static_cast<const u8*>(argument);
      if (!id || id[0] == 0) return kREFUSED;
      u8 data[80];
      const u8 n = _VDCP_PUT_ID(d, id, data);
      return _VDCP_SEND(d, FOURCC("dele"), _VDCP_X(d), 0x26, data, n, _VDCP_STDP_CONTROL_COMPLETION,
                        reinterpret_cast<STDP_REF>(pa))
                 ? kTRACKED
                 : kREFUSED;
    }
    case kVDCP_RECORD_START:
    case kVDCP_RECORD_END:
      // Only clips made by a record prepare can be recorded to or closed as a recording.
      if (!clip || !clip->recorded) return kREFUSED;
      return _TRACK(d, pa, action == kVDCP_RECORD_START ? FOURCC("recs") : FOURCC("rece"),
                    action == kVDCP_RECORD_START ? 0x02 : 0x00)
                 ? kTRACKED
                 : kREFUSED;
    case kVDCP_RECORD_CLOSE: {
      if (!clip || !clip->recorded) return kREFUSED;
      if (!d->profile && !d->k2) _PLAIN(d, FOURCC("stop"), 0x00);
      u8 data[80];
      const u8 n = _VDCP_PUT_ID(d, clip->clip.id, data);
      pa->clipHandle = handle;
      // This command has its own completion because its reply carries the recorded duration, which
      // goes back to the caller with the clip.
      return _VDCP_SEND(d, FOURCC("recc"), _VDCP_Y(d), 0x14, data, n, _VDCP_CLOSE_RECORD_CLIP_COMPLETION,
                        reinterpret_cast<STDP_REF>(pa))
                 ? kTRACKED
                 : kREFUSED;
    }
    case kVDCP_HOLD_POLLING:
      d->pollHold = TIMEOUT_MARK(0, kHOLD_POLL_S);
      return kAT_ONCE;
    default: return kREFUSED;
  }
}

// ---- the list walk ----

void _END_WALK(VdcpDriver* d, i32 result) {
  // The walk's fields are copied and cleared before the call, so the completion may start a new
  // walk. The handle argument carries the number of IDs. Any result but done frees the partial
  // list first.
  VDCP_COMPLETION completion = d->listCompletion;
  const DECK_REF refcon = d->listRefcon;
  d->listCompletion = nullptr;
  d->listDurations = 0;
  d->listMore = 0;
  if (result != kDECK_DONE) {
    MEM_DISPOSE_PTR(&d->ids);
    d->idCount = 0;
  }
  _VDCP_CALL(d, completion, kVDCP_LIST, result, d->ids, d->idCount, refcon);
}

// Appends one ID; the caller guarantees a length of at most 63. When the 16-bit count is full or
// memory runs out, the ID is left out and the walk goes on.
void _ADD_ID(VdcpDriver* d, const u8* chars, u8 length) {
  if (d->idCount == 0xFFFF || !MEM_DB_ADD_AT_END(&d->ids, sizeof(VdcpClip), kMEM_CLEAR)) return;
  VdcpClip* c = MEM_DB_AT<VdcpClip>(d->ids, d->idCount++);
  c->id[0] = length;
  std::memcpy(c->id + 1, chars, length);
}

void _LIST_PART(VdcpDriver* d, StdpCommand* cmd, const u8* b, u32 n) {
  if (n < 2) return;
  // Each part begins with the number of IDs still to come, high byte first: 01 2C means 300.
  d->listMore = u16((b[0] << 8) | b[1]);
  // Replies to the extended command hold length-prefixed IDs. A length of 0, above 63 or past the
  // end of the data stops the parsing, and the IDs read so far are kept.
  if (cmd->replyCommand == 0xB) {
    for (u32 i = 2; i < n;) {
      const u8 len = b[i];
      if (len == 0 || len > kVDCP_ID_MAX || i + 1 + len > n) break;
      _ADD_ID(d, b + i + 1, len);
      i += 1u + len;
    }
  } else {
    // Standard IDs are 8 characters; trailing blanks and NULs are not part of them.
    for (u32 i = 2; i + 8 <= n; i += 8) {
      // The padding is trimmed from the end, so "CLIP1" followed by three blanks is stored with
      // length 5. An entry of padding alone is dropped.
      u8 len = 8;
      while (len && (b[i + len - 1] == ' ' || b[i + len - 1] == 0)) --len;
      if (len) _ADD_ID(d, b + i, len);
    }
  }
  if (d->listMore) {
    _VDCP_SEND(d, FOURCC("list"), _VDCP_Y(d), 0x02, nullptr, 0, _VDCP_STDP_GENERAL_COMPLETION);
    return;
  }
  // With no IDs there is no duration reply to end the walk, so it ends here, successfully.
  if (d->idCount == 0) {
    _END_WALK(d, kDECK_DONE);
    return;
  }
  // Set before the requests go out, since _LIST_DURATION ignores replies while it is clear. Each
  // request carries its index as the second ref, which tells which ID the reply belongs to.
  d->listDurations = 1;
  for (u16 k = 0; k < d->idCount; ++k) {
    u8 data[80];
    const u8 len = _VDCP_PUT_ID(d, MEM_DB_AT<VdcpClip>(d->ids, k)->id, data);
    _VDCP_SEND(d, FOURCC("idsi"), _VDCP_Y(d), 0x14, data, len, _VDCP_STDP_GENERAL_COMPLETION, 0, k);
  }
}

void _LIST_DURATION(VdcpDriver* d, StdpCommand* cmd, const u8* b, u32 n) {
  const STDP_REF index = cmd->ref2;
  if (n < 4 || !d->listDurations || index >= d->idCount) return;
  MEM_DB_AT<VdcpClip>(d->ids, u32(index))->duration = SMPTE_REC(_SRS422A_BCD2TC(b));
  // The reply for the last index ends the walk. Only then may the list be thinned and sorted, as
  // the replies before it are matched by position.
  if (index + 1 != d->idCount || d->listMore) return;
  // IDs beginning with a dot are the server's own; the rest goes out sorted.
  u16 kept = 0;
  // Entries move down in place, which works because kept never passes k: of A, .sys and B, B moves
  // from 2 to 1 and the count becomes 2.
  for (u16 k = 0; k < d->idCount; ++k) {
    VdcpClip* c = MEM_DB_AT<VdcpClip>(d->ids, k);
    if (c->id[0] && c->id[1] == '.') continue;
    if (kept != k) *MEM_DB_AT<VdcpClip>(d->ids, kept) = *c;
    ++kept;
  }
  d->idCount = kept;
  VdcpClip* first = d->ids;
  std::stable_sort(first, first + kept, [](const VdcpClip& a, const VdcpClip& b) { return STR_COMPARE(a.id, b.id) < 0; });
  _VDCP_TRACE(d, "[VDCP] ID's + Durations received", kept);
  _END_WALK(d, kDECK_DONE);
}

}  // namespace

VdcpOpenClip* _VDCP_FIND_CLIP(VdcpDriver* d, u32 handle) {
  if (!handle) return nullptr;
  for (VdcpOpenClip* c = d->clips; c; c = c->next)
    if (c->handle == handle) return c;
  return nullptr;
}

// Makes an open clip under a new handle, or returns null without memory. The counters are shared
// by all drivers of the process, with a separate one for AMP drivers, so a handle does not repeat
// between drivers of one kind.
VdcpOpenClip* _VDCP_NEW_CLIP(VdcpDriver* d, const VdcpClip& clip, u8 recorded) {
  auto* c = static_cast<VdcpOpenClip*>(MEM_NEW_PTR(sizeof(VdcpOpenClip), kMEM_CLEAR));
  if (!c) return nullptr;
  c->clip = clip;
  c->recorded = recorded;
  c->handle = d->amp ? ++gVDCP_AMP_CLIPREF : ++gVDCP_CLIPREF;
  MEM_LLD_LINK_BEFORE(c, &d->clips);
  return c;
}

// Compares addresses only and never reads the entry, so it may be asked about one that is already
// freed.
bool _VDCP_PENDING_LISTED(VdcpDriver* d, const VdcpPendingAction* pa) {
  for (VdcpPendingAction* p = d->pending; p; p = p->next)
    if (p == pa) return true;
  return false;
}

// ---- completions ----

u32 _VDCP_STDP_CONTROL_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void*, u32, STDP_REF ref) {
  // A negative acknowledge that will be resent is not an outcome.
  if (code == kSTDP_NACK && cmd->provisional) return 0;
  auto* d = static_cast<VdcpDriver*>(port->owner);
  // Any other command clears this, so a play or continue is no longer taken for still by
  // _IN_STILL.
  d->lastStill = cmd->tag == FOURCC("stil");
  if (!d->dying) {
    if (cmd->tag == FOURCC("stil")) {
      // The status is changed on the command's outcome, ahead of the next port status reply, so an
      // action that follows directly is already judged by the new state.
      _VDCP_SET_STATUS(d, (d->status | kVDCP_ST_STILL) & ~(kVDCP_ST_PLAYING | kVDCP_ST_STOPPED));
      d->changed = 1;
      d->statusReceived = 0;
    } else if (cmd->tag == FOURCC("stop")) {
      _VDCP_SET_STATUS(d, (d->status | kVDCP_ST_STOPPED) & ~(kVDCP_ST_PLAYING | kVDCP_ST_STILL));
      d->currentClip = 0;
      d->changed = 1;
      d->statusReceived = 0;
    } else if (cmd->tag == FOURCC("recs") || cmd->tag == FOURCC("rece") || cmd->tag == FOURCC("play") ||
               cmd->tag == FOURCC("cont")) {
      // These end a hold set by kVDCP_HOLD_POLLING, so status polls resume without waiting out its
      // 3 seconds.
      d->pollHold = 0;
    }
  }
  _VDCP_PENDING_END(d, reinterpret_cast<VdcpPendingAction*>(ref), code);
  return 0;
}

u32 _VDCP_CLOSE_RECORD_CLIP_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length,
                                       STDP_REF ref) {
  if (code == kSTDP_NACK && cmd->provisional) return 0;
  auto* d = static_cast<VdcpDriver*>(port->owner);
  auto* pa = reinterpret_cast<VdcpPendingAction*>(ref);
  // The entry is looked up before it is read, as it may have ended while the command was under
  // way.
  if (!pa || !_VDCP_PENDING_LISTED(d, pa)) return 0;
  VDCP_COMPLETION completion = pa->completion;
  const DECK_REF refcon = pa->refcon;
  VdcpOpenClip* clip = _VDCP_FIND_CLIP(d, pa->clipHandle);
  MEM_LLD_DELETE(pa, &d->pending);
  // On failure the clip stays open, so the caller can try the close again. The clip itself may
  // also have been closed before the reply came.
  if (code != kSTDP_REPLY || d->dying || !clip) {
    _VDCP_CALL(d, completion, kVDCP_RECORD_CLOSE, d->dying ? kDECK_ABORTED : kDECK_FAILED, nullptr, 0, refcon);
    return 0;
  }
  const u8* b = static_cast<const u8*>(data);
  if (b && length >= 4) clip->clip.duration = SMPTE_REC(_SRS422A_BCD2TC(b));
  // The completion gets a copy because the open clip is deleted first; the pointer is good only
  // during the call.
  VdcpClip record = clip->clip;
  MEM_LLD_DELETE(clip, &d->clips);
  d->changed = 1;
  _VDCP_CALL(d, completion, kVDCP_RECORD_CLOSE, kDECK_DONE, &record, 0, refcon);
  return 0;
}

// The common end of a load, a cue run for an action, and a record prepare. The completion is taken
// out of the cue slot first, and then the branch is chosen by recordMode and cueAction.
void _VDCP_CUE_CLIP_DONE(VdcpDriver* d, bool failed) {
  if (d->prefs.trace)
    _VDCP_LOG(d, d->clips ? "[VDCP] Cueing of Next Clip Took about" : "[VDCP] Cueing of first Clip Took about",
              i32(QV_ASYNC_CLOCK_CYCLE() - gCUETEST));
  const u32 action = d->cueAction;
  VDCP_COMPLETION completion;
  DECK_REF refcon;
  _VDCP_CUE_END(d, &completion, &refcon);
  if (d->recordMode) {
    if (VdcpOpenClip* c = _VDCP_CUE_RECORDED(d, failed, completion, refcon))
      _VDCP_CALL(d, completion, kVDCP_RECORD_PREPARE, kDECK_DONE, &c->clip, c->handle, refcon);
    return;
  }
  if (failed) {
    _VDCP_CALL(d, completion, action ? action : kVDCP_LOAD, kDECK_CUE_FAILED, nullptr, action ? d->cueHandle : 0, refcon);
    return;
  }
  u32 handle = d->cueHandle;
  VdcpOpenClip* loaded = nullptr;
  if (action == 0) {
    // For a plain load the open clip comes into being only now, so a failed cue leaves no handle
    // behind.
    loaded = _VDCP_NEW_CLIP(d, d->cueClip, 0);
    if (!loaded) {
      _VDCP_CALL(d, completion, kVDCP_LOAD, kDECK_CUE_FAILED, nullptr, 0, refcon);
      return;
    }
    loaded->clip.duration.hours = kLOADED_HOURS;
    handle = loaded->handle;
  } else {
    d->currentClip = handle;
  }
  d->cuedClip = handle;
  // On a media stream server the first clip is put in still once it is cued. Play and still are
  // left out because _AFTER_CUE sends their own command.
  if (d->mediaStream && MEM_LLD_COUNT(d->clips) == 1 && action != kVDCP_PLAY && action != kVDCP_STILL) {
    _PLAIN(d, FOURCC("stil"), 0x04, true);
    d->currentClip = handle;
  }
  if (action == 0) {
    _VDCP_CALL(d, completion, kVDCP_LOAD, kDECK_DONE, &loaded->clip, handle, refcon);
    return;
  }
  _AFTER_CUE(d, action, handle, completion, refcon);
}

void _VDCP_DISCARD_IDS(VdcpDriver* d) {
  // A walk that was reading durations would never reach its end: it ends failed, and the next
  // refresh is taken again.
  if (d->listCompletion && d->listDurations) _END_WALK(d, kDECK_FAILED);
  MEM_DISPOSE_PTR(&d->ids);
  d->idCount = 0;
}

void _VDCP_LIST_REPLY(VdcpDriver* d, StdpCommand* cmd, u32 code, const u8* data, u32 length) {
  // Replies that arrive after the walk has ended find no completion and are dropped.
  if (d->dying || !d->listCompletion) return;
  if (code == kSTDP_NACK && cmd->provisional) return;
  if (code != kSTDP_REPLY) {
    // A part or a duration that never comes would hold the walk for ever.
    _END_WALK(d, kDECK_FAILED);
    return;
  }
  if (cmd->tag == FOURCC("list"))
    _LIST_PART(d, cmd, data, length);
  else
    _LIST_DURATION(d, cmd, data, length);
}

void _VDCP_END_ALL(VdcpDriver* d) {
  // Timers are dropped without a call, because their callers were told done when the timer
  // started. Pending transport actions are not ended here.
  while (VdcpTimer* t = d->timers) {
    MEM_LLD_UNLINK(t, &d->timers);
    QV_DUE_KILL(&t->entry);
    MEM_DISPOSE_PTR(&t);
  }
  if (d->listCompletion) _END_WALK(d, kDECK_ABORTED);
  if (VDCP_COMPLETION completion = d->cueCompletion) {
    // Cleared before the call, so that nothing reached from the completion can end the same cue
    // twice.
    d->cueCompletion = nullptr;
    _VDCP_CALL(d, completion, d->recordMode ? kVDCP_RECORD_PREPARE : kVDCP_LOAD, kDECK_ABORTED, nullptr, 0, d->cueRefcon);
  }
}

// ---- entry points ----

namespace {

u8 _CONTROL(VdcpDriver* d, u32 action, f32 speed, void* argument, u32 handle, VDCP_COMPLETION completion,
            DECK_REF refcon, bool afterCue) {
  // Load and record prepare come before the ready check, and they get no pending entry since the
  // cue slot or an immediate call ends them.
  if (action == kVDCP_LOAD) {
    const auto* clip = static_cast<const VdcpClip*>(argument);
    if (!clip) return 0;
    if (_STOPPED(d)) {
      _VDCP_TRACE(d, "[VDCP] Cue Clip", 0, "kVDCP_LOAD_FOR_PLAY");
      return _VDCP_CUE_CLIP(d, clip, completion, refcon, 0);
    }
    // While the port is busy nothing is sent: the clip only gets a handle, and a later play cues
    // it because the handle differs from cuedClip.
    _VDCP_TRACE(d, "[VDCP] Create Clip", 0, "kVDCP_LOAD_FOR_PLAY");
    VdcpOpenClip* c = _VDCP_NEW_CLIP(d, *clip, 0);
    if (!c) return 0;
    // The completion may close the clip it has just been given, so it works on a copy.
    VdcpClip copy = c->clip;
    _VDCP_CALL(d, completion, kVDCP_LOAD, kDECK_DONE, &copy, c->handle, refcon);
    return 1;
  }
  if (action == kVDCP_RECORD_PREPARE) {
    const auto* clip = static_cast<const VdcpClip*>(argument);
    return clip ? _VDCP_RECORD_CLIP(d, clip, completion, refcon) : 0;
  }
  if (d->status & kVDCP_ST_NOT_READY) {
    _VDCP_LOG(d, "[VDCP] Port Down", -1);
    return 0;
  }
  auto* pa = static_cast<VdcpPendingAction*>(MEM_NEW_PTR(sizeof(VdcpPendingAction), kMEM_CLEAR));
  if (!pa) return 0;
  pa->action = action;
  pa->completion = completion;
  pa->refcon = refcon;
  // The entry has to be listed before the command goes out, since completions look it up in the
  // list.
  MEM_LLD_LINK_BEFORE(pa, &d->pending);
  const Outcome o = _ACT(d, pa, action, speed, argument, handle, completion, refcon, afterCue);
  if (o == kTRACKED) return 1;
  // Whatever was not tracked is removed before the completion runs, so an abort from inside that
  // call does not meet the entry again.
  _REMOVE_PENDING(d, pa);
  if (o == kREFUSED) return 0;
  if (o == kAT_ONCE) _VDCP_CALL(d, completion, action, kDECK_DONE, nullptr, handle, refcon);
  return 1;
}

}  // namespace

u8 VDCP_PORT_CONTROL(VdcpDriver* d, u32 action, f32 speed, void* argument, u32 handle, VDCP_COMPLETION completion,
                     DECK_REF refcon) {
  if (!d || d->dying) return 0;
  return _CONTROL(d, action, speed, argument, handle, completion, refcon, false);
}

// Runs the cued action with speed 0, which makes a play go forwards. A refusal is turned into a
// failed completion here because the original caller was already told 1.
void _VDCP_RUN_AFTER_CUE(VdcpDriver* d, u32 action, u32 handle, VDCP_COMPLETION completion, DECK_REF refcon) {
  if (!_CONTROL(d, action, 0.0f, nullptr, handle, completion, refcon, true))
    _VDCP_CALL(d, completion, action, kDECK_FAILED, nullptr, handle, refcon);
}

u8 VDCP_DISK_CONTROL(VdcpDriver* d, u32 action, void*, VDCP_COMPLETION completion, DECK_REF refcon) {
  // Only one walk runs at a time. The completion must not be null, since _VDCP_LIST_REPLY takes a
  // null one to mean that no walk is running.
  if (!d || d->dying || action != kVDCP_LIST || d->listCompletion || d->listDurations) return 0;
  d->listCompletion = completion;
  d->listRefcon = refcon;
  d->listMore = 0xFFFF;
  // The old list goes at once, so the driver holds no IDs until the first part arrives.
  MEM_DISPOSE_PTR(&d->ids);
  d->idCount = 0;
  if (!_VDCP_SEND(d, FOURCC("list"), _VDCP_Y(d), 0x11, nullptr, 0, _VDCP_STDP_GENERAL_COMPLETION)) {
    d->listCompletion = nullptr;
    d->listMore = 0;
    return 0;
  }
  return 1;
}

u8 VDCP_ABORT_ALL(VdcpDriver* d) {
  if (!d) return 1;
  for (VdcpPendingAction* p = d->pending; p; p = p->next) {
    VDCP_COMPLETION completion = p->completion;
    // The entry stays listed with its completion cleared, because the command under way still
    // carries its address as the ref.
    p->completion = nullptr;
    _VDCP_CALL(d, completion, p->action, kDECK_ABORTED, nullptr, 0, p->refcon);
  }
  if (VDCP_COMPLETION completion = d->cueCompletion) {
    d->cueCompletion = nullptr;
    d->cueState = kVDCP_CUE_NONE;
    _VDCP_CALL(d, completion, kVDCP_LOAD, kDECK_ABORTED, nullptr, 0, d->cueRefcon);
  }
  d->cueState = kVDCP_CUE_NONE;
  return 1;
}
