// The simulation player: a transport whose time code runs from the clock, that follows another
// player when told to, opens clips and records, so that automation can be tried without devices.
// A simulated deck (setup types 14, 6 and 3) opens no clips; any other simulated type behaves as a
// disk server whose 20 play clips and one record clip the core keeps.
#include <cmath>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/qvt.h"
#include "framework/qv_timer.h"
#include "framework/str.h"
#include "players/mpr_internal.h"

namespace {

// Simulates a transport by arithmetic: a time code and a clock time are anchored when motion
// changes, and idle works out the position as the anchor plus the elapsed clock frames times the
// rate. Control commands set the state bits, the rate and the anchor and end their action at once,
// without waiting for any movement. A rate of 0 means standing still. While scratch1 names another
// player and the play state is on, idle takes that player's time code plus an offset instead.
struct SIMSTATE {
  QVT anchorTime;     // clock time of the last change of motion
  u32 anchorTC;       // the time code at that moment
  f64 rate;           // time-code frames per clock frame
  u32 ejectMark;      // 10 s after an eject; 0 = none
};

SIMSTATE* _STATE(MPR_DEV* p) { return static_cast<SIMSTATE*>(p->driver); }

// Clears before it sets, so a bit named in both masks ends up on. An empty mask skips its call.
void _MOTION(MPR_DEV* p, u32 set, u32 clear) {
  if (clear) _MPR_DEV_MODIFY_STATUS(p, 0, clear, 0);
  if (set) _MPR_DEV_MODIFY_STATUS(p, 0, set, 1);
}

void _SET_TC(MPR_DEV* p, u32 tc) {
  // An unchanged time code leaves statusChanged alone, so a follower whose leader stands still
  // reports nothing new on each idle.
  if (SMPTE_WORD(p->status.tc) == tc) return;
  p->status.tc = SMPTE_REC(tc);
  p->statusChanged = 1;
}

// Makes the shown time code the new origin, so status.tc must be up to date first. A new rate
// without a new anchor would count for all the time since the old one: 100 frames into a play, a
// rate of 4 would jump to the anchor plus 400.
void _REANCHOR(MPR_DEV* p, const QVT& now) {
  SIMSTATE* s = _STATE(p);
  s->anchorTC = SMPTE_WORD(p->status.tc);
  s->anchorTime = now;
}

void _TIME_OF_DAY(MPR_DEV* p, const QVT& now) {
  p->status.tc2 = SMPTE_REC(QVT_TIME_WORD(&now));
  p->statusChanged = 1;
}

void _LOG(const char* where, ConstStringPtr text) {
  Str255 w;
  QV_PSTR_FROM_C(w, where);
  QV_CORE_ERROR(w, 0, text);
}

void _DESCRIBE(MPR_DEV* p, DEVDESC* d) {
  QV_PSTR_FROM_C(d->label, "Simulation Player/Recorder");
  const u16 t = p->setup.type;
  if (t == kMPR_DUMMY || t == kMPR_TAPE || t == kMPR_CDA) {
    d->caps1 = 0x10;
    d->caps2 = 0x5C5;
    d->caps3 = 0x1;
    d->maxPlayClips = d->maxRecordClips = 0;
  } else {
    d->caps2 = 0x425;
    d->caps3 = 0x5;
    d->maxPlayClips = 20;
    d->maxRecordClips = 1;
  }
}

void _IDLE(MPR_DEV* p) {
  SIMSTATE* s = _STATE(p);
  if (s->ejectMark && TIMEOUT_IS_EXPIRED(s->ejectMark)) {
    // Zeroing the mark makes this run once for each eject.
    s->ejectMark = 0;
    _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_NO_MEDIA, 0);
  }
  if (p->scratch1 && (p->status.state & kMPR_STATE_PLAY)) {
    MPR_DEV* f = _MPR_DEV_FIND(nullptr, p->scratch1, 0);
    // With the leader gone, or the player set to follow itself, the last time code stays; the
    // player does not fall back to its own rate.
    if (!f || f == p) return;
    u32 tc = SMPTE_WORD(f->status.tc);
    // The offset is signed but kept in an unsigned field; the cast brings back a negative one, so
    // -25 trails the leader by 25 frames.
    SMPTE_TIMEADD(&tc, i32(p->scratch2));
    _SET_TC(p, tc);
    return;
  }
  if (s->rate == 0) return;
  // Nothing else reads the clock on every pass, so the simulation reads it itself.
  QVT now;
  QVT_GET(&now);
  QVD d{};
  const i16 sign = QVT_COMPARE(&now, &s->anchorTime, &d);
  // The distance is taken from the anchor on every pass, so rounding does not add up. Truncation
  // goes towards zero and treats both directions alike: 2.5 frames become 2, and -2.5 become -2.
  const i64 delta = i64(std::trunc(f64(sign) * s->rate * f64(d.frameTotal)));
  // Signed 64-bit values let a rewind go below zero and still be caught: anchor 5 with delta -10
  // gives -5, which is below an in point of 0 and is held at 0.
  const i64 anchor = SMPTE_TIME2FRAMES(s->anchorTC);
  i64 limit;
  bool ends;
  if (delta < 0) {
    limit = SMPTE_TIME2FRAMES(SMPTE_WORD(p->status.in));
    ends = anchor + delta < limit;
  } else {
    limit = SMPTE_TIME2FRAMES(SMPTE_WORD(p->status.out));
    // Reaching the limit is not yet the end, only passing it: with out at 1000 and the anchor at
    // 990, delta 10 shows 1000 and runs on, while delta 11 is held at 1000 and stops.
    ends = anchor + delta > limit;
  }
  const i64 pos = ends ? limit : anchor + delta;
  // The same frame as before needs no report, but an end must go on even then, or the motion bits
  // would never be cleared.
  if (!ends && pos == i64(SMPTE_TIME2FRAMES(SMPTE_WORD(p->status.tc)))) return;
  p->status.tc = SMPTE_REC(SMPTE_FRAMES2TIME(u32(pos)));
  if (ends) {
    _MOTION(p, 0, kMPR_STATE_PLAY | kMPR_STATE_STILL | kMPR_STATE_SHUTTLE);
    s->rate = 0;
    s->anchorTC = SMPTE_WORD(p->status.tc);
    s->anchorTime = now;
  }
  p->statusChanged = 1;
}

void _SHUTTLE(MPR_DEV* p, f32 speed, const QVT& now) {
  SIMSTATE* s = _STATE(p);
  if (speed != 0) {
    // Only entering shuttle stamps the time of day; later speed changes keep the moment it began.
    if (!(p->status.state & kMPR_STATE_SHUTTLE)) _TIME_OF_DAY(p, now);
    // 100 % runs 16 frames a frame. A speed that is not a number shuttles without moving.
    const f64 r = f64(speed) * f64(speed) / 625.0;
    // Squaring loses the sign, so it is put back for reverse: 25 gives a rate of 1, 50 gives 4 and
    // -50 gives -4.
    s->rate = std::isfinite(r) ? (speed < 0 ? -r : r) : 0;
    _MOTION(p, kMPR_STATE_SHUTTLE, kMPR_STATE_PLAY | kMPR_STATE_STILL);
  } else {
    s->rate = 0;
    _MOTION(p, kMPR_STATE_STILL, kMPR_STATE_PLAY | kMPR_STATE_SHUTTLE);
  }
  _REANCHOR(p, now);
}

void _OPEN_FOR_RECORD_LOG(MPR_DEV* p, const CLIPSPEC& c) {
  Str255 t;
  QV_PSTR_FROM_C(t, "\"");
  STR_ADD(t, c.name);
  // These literals are Pascal strings with their length in the first byte, so changed text needs a
  // new count: the 7 below covers a quote, two spaces, three letters and a colon.
  STR_ADD(t, reinterpret_cast<ConstStringPtr>("\x01\""));
  if (c.sel.flags & kCLIPSEL_END) {
    Str255 tc;
    SMPTE_TIME2STRING(SMPTE_WORD(c.sel.end), tc, 1);
    STR_ADD(t, reinterpret_cast<ConstStringPtr>("\x07\" Max: "));
    STR_ADD(t, tc);
  }
  STR_ADD(t, reinterpret_cast<ConstStringPtr>("\x03 @ "));
  STR_ADD(t, p->setup.name);
  _LOG("[MPR] Simulation VTR: Open for Record", t);
}

// The commands that need an open clip or hand back a clip: 1, 16 to 19. False: not taken.
bool _CLIP_COMMAND(MPR_DEV* p, MPR_ACTION* a, const QVT& now) {
  SIMSTATE* s = _STATE(p);
  MPR_OPENCLIP* c = a->openClip;
  switch (a->cmd) {
    case kMPR_OPEN_PLAY:
      if (!c) return false;
      _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_NO_MEDIA, 0);
      // This has to come before the re-anchoring below, which takes its origin from status.tc.
      if ((c->spec.flags & kCLIPSPEC_POSITION) && (c->spec.sel.flags & kCLIPSEL_START)) _SET_TC(p, SMPTE_WORD(c->spec.sel.start));
      _LOG("[MPR] Simulation VTR: Open for Play", c->spec.name);
      _LOG("[MPR] Simulation VTR: Open for Play", p->setup.name);
      s->rate = 0;
      _REANCHOR(p, now);
      _MPR_DEV_CONTROL_END(p, 0, a->clipRef, nullptr, 0);
      return true;
    case kMPR_OPEN_RECORD:
      _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_NO_MEDIA, 0);
      if (c) {
        _OPEN_FOR_RECORD_LOG(p, c->spec);
        s->rate = 0;
        s->anchorTC = 0;
        s->anchorTime = now;
      }
      _MPR_DEV_CONTROL_END(p, 0, a->clipRef, nullptr, 0);
      return true;
    case kMPR_RECORD_ON:
      _MOTION(p, kMPR_STATE_RECORD, kMPR_STATE_STILL | kMPR_STATE_SHUTTLE);
      _TIME_OF_DAY(p, now);
      // The clip is stamped with the time of day, not the transport's time code. Record off stamps
      // the end the same way, so the two times span the recording by the clock.
      if (c) c->spec.sel.start = SMPTE_REC(QVT_TIME_WORD(&now));
      s->rate = 1.0;
      _REANCHOR(p, now);
      _LOG("[MPR] Simulation VTR: Start Record", p->setup.name);
      _MPR_DEV_CONTROL_END(p, 0, a->clipRef, c ? &c->spec : nullptr, c ? u32(sizeof(CLIPSPEC)) : 0);
      return true;
    case kMPR_RECORD_OFF:
      if (c) c->spec.sel.end = SMPTE_REC(QVT_TIME_WORD(&now));
      _MOTION(p, 0, kMPR_STATE_RECORD | kMPR_STATE_STILL | kMPR_STATE_SHUTTLE);
      s->rate = 0;
      _REANCHOR(p, now);
      _LOG("[MPR] Simulation VTR: Stop Record", p->setup.name);
      _MPR_DEV_CONTROL_END(p, 0, a->clipRef, c ? &c->spec : nullptr, c ? u32(sizeof(CLIPSPEC)) : 0);
      return true;
    // Any command that is not a case above lands here, so the caller must pass only the five
    // commands this function handles.
    default: {  // kMPR_CLOSE_RECORD
      _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_NO_MEDIA, 1);
      if (!c) {
        _MPR_DEV_CONTROL_END(p, 0, a->clipRef, nullptr, 0);
        return true;
      }
      c->spec.sel.flags = kCLIPSEL_START | kCLIPSEL_END;
      s->rate = 0;
      _LOG("[MPR] Simulation VTR: Close Record", c->spec.name);
      // The copy passes to the completion.
      void* copy = MEM_COPY_MEM(&c->spec, sizeof(CLIPSPEC), kMEM_PTR);
      // If the copy could not be made, the command still ends without error, with no data and size
      // 0.
      _MPR_DEV_CONTROL_END(p, 0, a->clipRef, copy, copy ? u32(sizeof(CLIPSPEC)) : 0);
      return true;
    }
  }
}

}  // namespace

u32 _MPR_DEV_MAIN_DUMMY(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN: {
      u32 out = 0;
      // One frame before zero stands for no out point; forward motion is measured against it until
      // Set Times gives another.
      SMPTE_TIMEADD(&out, -1);
      p->status.out = SMPTE_REC(out);
      // State that already exists is kept, so a second open does not lose the motion. New state is
      // cleared, which makes the rate 0: standing still.
      if (!p->driver) p->driver = MEM_NEW_PTR(sizeof(SIMSTATE), kMEM_CLEAR);
      return p->driver ? 1 : 0;
    }
    case kMPR_SEL_KILL:
      MEM_DISPOSE_PTR(&p->driver);
      return 1;
    case kMPR_SEL_IDLE:
      if (p->driver) _IDLE(p);
      return 0;
    case kMPR_SEL_REOPEN:
      return 1;
    case kMPR_SEL_DESCRIBE:
      if (argument) _DESCRIBE(p, static_cast<DEVDESC*>(argument));
      return 1;
    default:
      return 0;
  }
}

u8 _MPR_DEV_CONTROL_DUMMY(MPR_DEV* p, MPR_ACTION* a) {
  SIMSTATE* s = _STATE(p);
  if (!s) return 0;
  QVT now;
  // One clock reading serves the whole command, so the anchor, the time of day and the clip's
  // stamps agree.
  QVT_GET(&now);
  switch (a->cmd) {
    case kMPR_OPEN_PLAY: case kMPR_OPEN_RECORD: case kMPR_RECORD_ON: case kMPR_RECORD_OFF: case kMPR_CLOSE_RECORD:
      return _CLIP_COMMAND(p, a, now) ? 1 : 0;
    case kMPR_CLOSE_PLAY:
      break;
    case kMPR_FFD: _SHUTTLE(p, 100.f, now); break;
    case kMPR_REW: _SHUTTLE(p, -100.f, now); break;
    case kMPR_SHUTTLE: _SHUTTLE(p, a->speed, now); break;
    case kMPR_PLAY:
      _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_NO_MEDIA, 0);
      _MOTION(p, kMPR_STATE_PLAY, kMPR_STATE_STILL | kMPR_STATE_SHUTTLE);
      _TIME_OF_DAY(p, now);
      s->rate = 1.0;
      _REANCHOR(p, now);
      break;
    case kMPR_STOP:
      _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_NO_MEDIA, 0);
      _MOTION(p, 0, kMPR_STATE_RECORD | kMPR_STATE_PLAY | kMPR_STATE_STILL | kMPR_STATE_SHUTTLE);
      s->rate = 0;
      _REANCHOR(p, now);
      break;
    case kMPR_STILL_CMD:
      _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_NO_MEDIA, 0);
      _MOTION(p, kMPR_STATE_STILL, kMPR_STATE_PLAY | kMPR_STATE_SHUTTLE);
      s->rate = 0;
      _REANCHOR(p, now);
      break;
    case kMPR_STEP: {
      u32 tc = SMPTE_WORD(p->status.tc);
      SMPTE_TIMEADD(&tc, a->count);
      p->status.tc = SMPTE_REC(tc);
      p->statusChanged = 1;
      // The rate is left alone, so a transport that was playing runs on from the stepped position.
      _REANCHOR(p, now);
      break;
    }
    case kMPR_GOTO:
      if (a->sel.flags & kCLIPSEL_TC) {
        // Read before the motion bits change below. Play goes on only if it was on and the action
        // asks to keep it.
        const bool keep = (p->status.state & kMPR_STATE_PLAY) && (a->sel.flags & kCLIPSEL_KEEP_PLAYING);
        p->status.tc = a->sel.tc;
        p->statusChanged = 1;
        _REANCHOR(p, now);
        s->rate = keep ? 1.0 : 0;
        _MOTION(p, keep ? kMPR_STATE_PLAY : kMPR_STATE_STILL,
                (keep ? kMPR_STATE_STILL : kMPR_STATE_PLAY) | kMPR_STATE_SHUTTLE);
      }
      break;
    case kMPR_SELECT:
      _MOTION(p, kMPR_STATE_STILL, kMPR_STATE_PLAY | kMPR_STATE_SHUTTLE);
      s->rate = 0;
      _REANCHOR(p, now);
      if (MPR_OPENCLIP* c = a->openClip) {
        Str63 name;
        // The name is copied out first because the log line comes after the action has ended, when
        // the clip should no longer be relied on.
        STR_COPY(name, c->spec.name);
        _MPR_DEV_CONTROL_END(p, 0, a->clipRef, nullptr, 0);
        _LOG("[MPR] Simulation VTR: Clip Select", name);
        return 1;
      }
      break;
    case kMPR_EJECT:
      s->ejectMark = TIMEOUT_MARK(0, 10);
      break;
    case kMPR_SLAVE: {
      i32 offset;
      // The block holds the leader's reference in its first four bytes and the signed frame offset
      // in the next four. A reference of 0 ends the following, since idle tests scratch1.
      std::memcpy(&p->scratch1, a->slave, 4);
      std::memcpy(&offset, a->slave + 4, 4);
      p->scratch2 = u32(offset);
      break;
    }
    case kMPR_SET_TIMES:
      if (a->sel.flags & kCLIPSEL_END) p->status.out = a->sel.end;
      if (a->sel.flags & kCLIPSEL_START) p->status.in = a->sel.start;
      if (a->sel.flags & kCLIPSEL_TC) p->status.tc = a->sel.tc;
      p->statusChanged = 1;
      _REANCHOR(p, now);
      break;
    default:
      return 0;
  }
  // Cases that break are ended here. Those that return have ended their action already or refused
  // the command, so no action is ended twice.
  _MPR_DEV_CONTROL_END(p, 0, a->clipRef, nullptr, 0);
  return 1;
}
