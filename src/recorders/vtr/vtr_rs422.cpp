// The Sony 9-pin back end of the VTR object. It frames its own bytes on its own pipe, polls the
// deck for status and time without pause, and runs steps, cues and timed starts as small state
// machines; a timed start brings the deck onto the house clock by short speed bumps. Every command
// waits for the reply to the one before (or two seconds), so a deck that answers slowly slows the
// caller rather than losing a command.
#include "recorders/vtr/vtr_rs422.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/qvt.h"
#include "framework/tools.h"
#include "net/c.h"

namespace {

constexpr u32 kSEND_WAIT_TICKS = 120;  // two seconds for the previous reply

struct Rs422 {
  // The low half of the header counts the data, so a frame has at most 1 + 1 + 15 + 1 = 18 bytes.
  u8 rx[18];          // header, command byte 2, data, checksum
  u16 rxState;        // 0 nothing awaited, 1 header awaited, 2 the rest awaited, 3 complete
  u16 rxExpect;       // bytes still to read in state 2
  u16 pollStep;       // 0 status, 1 time, 2 reference time
  u8 tx[18];          // the last frame sent, for a resend
  u16 txLen;
  u32 deadline;       // reply deadline (tick mark)
  SMPTERec noted;     // the time code at the start of a step
  // The target is start time minus deck time in frames, set when a timed start begins. The other
  // is the last distance from it, as _OFFSET worked it out.
  i32 measured, target;
  // Counts changed time codes, so that the bump machine can wait for fresh readings after the
  // servo locks.
  u32 tcUpdates;
  // House clock time at which a running speed bump goes back to play.
  QVT bumpEnd;
  // Filled by _SEND while it waits. Code that asks whether a machine is running must look at this
  // as well as at job_state.
  u16 heldState;      // a state machine waiting to send
  u8 beeped;
  u32 badFrames;
  u8 jobFrame;        // the frame last sent is the running job's own command
};

Rs422* B(VtrDevice* v) { return static_cast<Rs422*>(v->backend); }

// Packs two decimal digits into one byte: 25 becomes 0x25. _BIN is the inverse.
u8 _BCD(u8 v) { return u8(((v / 10) << 4) | (v % 10)); }
u8 _BIN(u8 b) { return u8((b >> 4) * 10 + (b & 0x0F)); }

void _DIRECT(VtrDevice* v, u16 event) {
  if (v->event_hook) v->event_hook(v, event, nullptr, v->owner_ref);
}

// These are the codes listed as BKDE-550 in the model table. Such a deck gets the fine machine for
// timed starts.
bool _IS_BKDE(const VtrDevice* v) { return v->device_type[0] == 0xA0 && v->device_type[1] == 0x40; }

// ---- the line ----

void _WRITE(VtrDevice* v, const u8* frame, u16 n) {
  Rs422* b = B(v);
  // Leaves room for the checksum in the 18 bytes of tx.
  if (n > 17) return;
  std::memcpy(b->tx, frame, n);
  // The checksum is the sum of the bytes before it, modulo 256: 0x61, 0x20, 0x09 gives 0x8A.
  u8 sum = 0;
  for (u16 i = 0; i < n; ++i) sum = u8(sum + frame[i]);
  b->tx[n] = sum;
  b->txLen = u16(n + 1);
  // Cleared on each write, so a refused poll isn't taken for a refused job. _JOB sets it again
  // after sending the job's own command.
  b->jobFrame = 0;
  u16 len = b->txLen;
  if (v->pipe) CLS_PIPE_WRITE(v->pipe, b->tx, &len);
  b->deadline = TIMEOUT_MARK(v->prefs.com_timeout, 0);
  // From here a reply is owed, even if there is no pipe; in that case the deadline ends the wait.
  b->rxState = 1;
}

void _RESEND(VtrDevice* v) {
  Rs422* b = B(v);
  if (!b->txLen) return;
  // The frame in tx already carries its checksum, and jobFrame is left alone because this is still
  // the same command.
  u16 len = b->txLen;
  if (v->pipe) CLS_PIPE_WRITE(v->pipe, b->tx, &len);
  b->deadline = TIMEOUT_MARK(v->prefs.com_timeout, 0);
  b->rxState = 1;
}

void _SERIALIO(VtrDevice* v);

// Waits for the previous reply (or two seconds), running the exchange. Answers false when the
// object went away meanwhile.
bool _WAIT_FOR_SEND(VtrDevice* v) {
  if (B(v)->rxState == 0) return true;
  // The object is looked up by its number after each step, because it may be disposed of while the
  // exchange runs.
  const u32 id = v->id;
  _VTR_WAIT(
      id, kSEND_WAIT_TICKS,
      [](void* r) {
        VtrDevice* x = VTR_FROM_ID(u32(reinterpret_cast<std::uintptr_t>(r)));
        return !x || B(x)->rxState == 0;
      },
      [](void* r) {
        if (VtrDevice* x = VTR_FROM_ID(u32(reinterpret_cast<std::uintptr_t>(r)))) _SERIALIO(x);
      },
      reinterpret_cast<void*>(std::uintptr_t(id)));
  // True means that the object still exists, not that the reply came: after two seconds the caller
  // goes ahead anyway.
  return VTR_FROM_ID(id) == v;
}

// Sends one frame (command byte 1 carries the data count) once the line is free. A running state
// machine is held while it waits, so that a reply time-out meanwhile ends it.
bool _SEND(VtrDevice* v, std::initializer_list<u8> frame) {
  Rs422* b = B(v);
  b->heldState = v->job_state;
  v->job_state = 0;
  if (!_WAIT_FOR_SEND(v)) return false;
  b = B(v);
  // A time-out or a finished job during the wait has cleared heldState. Then job_state stays 0 and
  // the machine doesn't come back to life.
  if (b->heldState) v->job_state = b->heldState;
  b->heldState = 0;
  // True from here says the frame was written, not that the deck took it or that the job is still
  // running.
  _WRITE(v, frame.begin(), u16(frame.size()));
  return true;
}

bool _SEND_TC(VtrDevice* v, u8 cmd1, u8 cmd2, SMPTERec tc) {
  u8 t[4];
  _VTR_RS422_TC2BUF(tc, t);
  return _SEND(v, {cmd1, cmd2, t[0], t[1], t[2], t[3]});
}

void _FINISH(VtrDevice* v, u16 status, const char* text) {
  // Both copies of the state are cleared before the job ends, and the object isn't touched after
  // that call.
  v->job_state = 0;
  B(v)->heldState = 0;
  if (v->current_job) _VTR_FINISH_JOB_C(v, status, text);
}

void _TIMED_OUT(VtrDevice* v) {
  Rs422* b = B(v);
  // Has to be noted before the two states are cleared, as it decides below whether a job must be
  // failed.
  const bool machine = v->job_state || b->heldState;
  v->job_state = 0;
  b->heldState = 0;
  v->online = 0;
  VTR_ST_SET(v, kVTR_ST_LOCAL, true);
  v->local = 1;
  // Frees the line, so polling goes on and a deck that comes back is noticed: its first good reply
  // sets online again.
  b->rxState = 0;
  // Drops the remains of a late reply, which would otherwise be read as the header of the next
  // one.
  if (v->pipe) CLS_PIPE_FLUSH(v->pipe);
  // A machine stopped here would never end its job, and the queue behind it would wait for good.
  if (machine && v->current_job) _VTR_FINISH_JOB_C(v, kVTR_JOB_FAILED, "Time-Out");
}

void _PARSE(VtrDevice* v) {
  Rs422* b = B(v);
  const u32 id = v->id;
  v->online = 1;
  // Cleared before the reply is examined, because _RESEND below sets it again for the repeated
  // frame.
  b->rxState = 0;
  const u8 group = b->rx[0] >> 4, n = b->rx[0] & 0x0F, cmd2 = b->rx[1];
  u8* data = b->rx + 2;
  if (group == 1) {
    if (cmd2 == 0x11 && n >= 2 && v->event_hook &&
        (data[0] != v->device_type[0] || data[1] != v->device_type[1])) {
      _VTR_RS422_DEVCODE_TO_NAME(v, data[0], data[1], v->type_name);
      v->device_type[0] = data[0];
      v->device_type[1] = data[1];
      // The hook runs after name and code are stored, so it finds the new values.
      _DIRECT(v, kVTR_EV_DEVICE_TYPE);
    } else if (cmd2 == 0x12 && n >= 1) {
      const u8 bits = data[0];
      if (bits & 0x04) {
        _VTR_ERROR(v, 6, 16);
        // The error report may lead to the object being disposed of, so it is looked up before the
        // frame is repeated.
        if (!VTR_FROM_ID(id)) return;
        _RESEND(v);
      }
      static const u8 kBits[] = {0x10, 0x20, 0x40, 0x80};
      // Each bit maps to its own error number: 0x40 has index 2 and is reported as 19.
      for (u16 i = 0; i < 4 && VTR_FROM_ID(id); ++i)
        if (bits & kBits[i]) _VTR_ERROR(v, 6, u16(17 + i));
      // The deck refused the job's own command for good (a checksum error is sent again): the
      // job cannot reach its end, so it ends now instead of at its deadline.
      if (VTR_FROM_ID(id) && !(bits & 0x04) && b->jobFrame && v->current_job) {
        b->jobFrame = 0;
        _FINISH(v, kVTR_JOB_FAILED, "Refused");
      }
    }
    return;
  }
  if (group == 7) _VTR_RS422_PARSE_SENSE(v, cmd2, data, n, false, _DIRECT, &b->tcUpdates);
}

void _READ(VtrDevice* v) {
  Rs422* b = B(v);
  if (!v->pipe) return;
  u16 count = 0;
  CLS_PIPE_COUNT(v->pipe, &count);
  // More than 30 bytes is longer than any single frame, so replies are piling up. The beep sounds
  // once in the life of the object.
  if (count > 30 && !b->beeped) {
    b->beeped = 1;
    SYS_BEEP(1);
  }
  if (b->rxState == 1 && count >= 1) {
    u16 one = 1;
    if (!CLS_PIPE_READ(v->pipe, b->rx, &one) || one != 1) return;
    --count;
    // The data plus command byte 2 and the checksum: a header of 0x74 leaves 4 + 2 = 6 bytes to
    // read.
    b->rxExpect = u16((b->rx[0] & 0x0F) + 2);
    b->rxState = 2;
  }
  // If the rest hasn't all arrived, state 2 is kept and a later call carries on from here.
  if (b->rxState == 2 && count >= b->rxExpect) {
    u16 len = b->rxExpect;
    if (!CLS_PIPE_READ(v->pipe, b->rx + 1, &len) || len != b->rxExpect) return;
    CLS_PIPE_FLUSH(v->pipe);
    const u16 total = u16(b->rxExpect + 1);
    u8 sum = 0;
    for (u16 i = 0; i + 1 < total; ++i) sum = u8(sum + b->rx[i]);
    // The sum covers everything but the last byte, which is the checksum the deck sent.
    if (sum != b->rx[total - 1]) {
      // A damaged reply is dropped; the deadline decides whether the deck still answers.
      ++b->badFrames;
      _VTR_LOG(v, "[VTR] Checksum Error", -i32(b->badFrames), v->name);
      b->rxState = 1;
      return;
    }
    b->rxState = 3;
  }
}

void _SERIALIO(VtrDevice* v) {
  Rs422* b = B(v);
  const u32 id = v->id;
  const bool listen = v->prefs.listen_only != 0;
  // A poll goes out only at the top of a call and only on a free line. A reply parsed further down
  // therefore leaves the line free on return, which is the moment _WAIT_FOR_SEND looks for.
  if (!listen && b->rxState == 0) {
    switch (b->pollStep) {
      case 0: {
        static const u8 kStatus[] = {0x61, 0x20, 0x09};
        _WRITE(v, kStatus, 3);
        b->pollStep = 1;
        break;
      }
      case 1: {
        const VtrPrefs& p = v->prefs;
        u8 xx;
        // A time_sense of 3 overrides the user-bit choice. Otherwise the low half selects the time
        // and the high half the user bits: time_sense 1 with ub_sense 0 gives 16 + 2 = 0x12, and
        // ub_sense 3 leaves the high half empty.
        if (p.time_sense == 3) xx = 0x04;
        else if (p.ub_sense == 3) xx = u8(p.time_sense + 1);
        else xx = u8((p.ub_sense + 1) * 16 + p.time_sense + 1);
        const u8 poll[] = {0x61, 0x0C, xx};
        _WRITE(v, poll, 3);
        // The reference time is polled only in start mode 5; otherwise status and time alternate.
        b->pollStep = p.trans_mode == 5 ? 2 : 0;
        break;
      }
      default: {
        static const u8 kReference[] = {0x60, 0xC3};
        _WRITE(v, kReference, 2);
        b->pollStep = 0;
        break;
      }
    }
  }
  // A listener sends nothing, so no write would ever put it into the state that accepts a header.
  if (listen && b->rxState == 0) b->rxState = 1;
  _READ(v);
  if (b->rxState == 3) {
    _PARSE(v);
    if (!VTR_FROM_ID(id)) return;
    if (listen) b->rxState = 1;
  }
  // A listener has no deadline, since it asked for nothing and silence on the line is no failure.
  if (!listen && b->rxState != 0 && TIMEOUT_IS_EXPIRED(b->deadline)) _TIMED_OUT(v);
}

// ---- jobs ----

bool _EXPIRED(VtrDevice* v) {
  QVT now;
  QVT_GET(&now);
  // A deck that went to local or offline counts as expired too. The state is cleared here, so a
  // _SEND by the caller has no machine to bring back.
  if (QVT_COMPARE(&now, &v->job_deadline, nullptr) > 0 || v->local == 1 || v->online == 0) {
    v->job_state = 0;
    return true;
  }
  return false;
}

void _DEADLINE(VtrDevice* v, u32 frames) {
  QVT_GET(&v->job_deadline);
  QVT_ADD_FRAMES(&v->job_deadline, frames);
}

u32 _FRAMES(SMPTERec r) { return SMPTE_TIME2FRAMES(SMPTE_WORD(r)); }

i32 _OFFSET(VtrDevice* v) {
  u32 w = _VTR_CLOCK_SMPTE();
  SMPTE_TIMEADD(&w, -i32(_FRAMES(v->time_code)));
  // Positive when the deck is behind. With a target of 590, the clock at frame 1000 and the deck
  // at 400, the result is 600 - 590 = 10 frames to catch up.
  B(v)->measured = i32(SMPTE_TIME2FRAMES(w)) - B(v)->target;
  return B(v)->measured;
}

bool _TC_EQ(SMPTERec a, SMPTERec b) { return SMPTE_WORD(a) == SMPTE_WORD(b); }

void _CUE_STATE(VtrDevice* v) {
  if (_EXPIRED(v)) {
    _FINISH(v, kVTR_JOB_FAILED, "Time-Out !");
    return;
  }
  const bool cc = VTR_ST(v, kVTR_ST_CUE_COMPLETE), s40 = VTR_ST(v, kVTR_ST_4_0);
  const bool halted = VTR_ST(v, kVTR_ST_STILL) || VTR_ST(v, kVTR_ST_STOP);
  const bool at = _TC_EQ(v->time_code, v->target_time_code);
  // This test runs on each pass, whatever the step. The steps below only serve the decks that
  // don't reach it directly.
  if (cc && !s40 && halted && at) {
    _FINISH(v, kVTR_JOB_OK, "OK");
    return;
  }
  switch (v->job_step) {
    case 0:
      // Cue-complete may still be on from an earlier cue, so the machine first waits for it to
      // drop or for the 4_0 bit to appear.
      if (!cc || s40) v->job_step = 1;
      break;
    case 1:
      if (s40 || (cc && halted)) v->job_step = 2;
      break;
    case 2:
      // For job state 3 only: the deck has halted beside the target. It gets 50 more frames, and
      // the last step then accepts the matching time code without asking for cue-complete.
      if (v->job_state == 3 && !s40 && halted && !at) {
        _DEADLINE(v, 50);
        v->job_step = 3;
      }
      break;
    default:
      if (at) _FINISH(v, kVTR_JOB_OK, "OK");
      break;
  }
}

void _BUMP_STATE(VtrDevice* v) {
  Rs422* b = B(v);
  if (_EXPIRED(v)) {
    // The deck goes back to play before the job is failed. The job is left alone if the send
    // reports that the object has gone.
    if (_SEND(v, {0x20, 0x01})) _FINISH(v, kVTR_JOB_FAILED, "Not Synched in time");
    return;
  }
  switch (v->job_step) {
    case 1:
      if (VTR_ST(v, kVTR_ST_SERVO_LOCK)) {
        // Counting restarts at servo lock. The measurement then waits for three changed time
        // codes, so it doesn't use a reading from before the lock.
        b->tcUpdates = 0;
        v->job_step = 2;
      }
      break;
    case 2:
      if (b->tcUpdates > 2) v->job_step = 3;
      break;
    case 3: {
      const i32 off = _OFFSET(v);
      // One frame either way is accepted here; _FINE_STATE insists on exactly 0.
      if (off >= -1 && off <= 1) {
        _FINISH(v, kVTR_JOB_OK, "I'm Synchronized !");
      } else if (off >= -75 && off <= 75) {
        // Step and end time are set before the send, which may wait and come back without the
        // object.
        v->job_step = 4;
        _VTR_CLOCK_TIME(&b->bumpEnd);
        QVT_ADD_FRAMES(&b->bumpEnd, 20);
        _SEND(v, {0x21, 0x13, _VTR_RS422_CALC_BUMP(30, off, v->prefs.bump_factor)});
      } else if (_SEND(v, {0x20, 0x01})) {
        _FINISH(v, kVTR_JOB_FAILED, "Bump failed");
      }
      break;
    }
    default: {
      QVT now;
      _VTR_CLOCK_TIME(&now);
      // After 20 frames the deck returns to play and the machine starts again at the servo lock.
      // It measures and bumps in turn until the offset fits or the job expires.
      if (QVT_COMPARE(&now, &b->bumpEnd, nullptr) >= 0 && _SEND(v, {0x20, 0x01})) v->job_step = 1;
      break;
    }
  }
}

void _FINE_STATE(VtrDevice* v) {
  if (_EXPIRED(v)) {
    _FINISH(v, kVTR_JOB_FAILED, "Not Synched in time");
    return;
  }
  // This machine has one step: it measures on each pass and sets a new speed, without waiting for
  // the servo or for an end time.
  if (v->job_step != 1) return;
  const i32 off = _OFFSET(v);
  if (off == 0) {
    if (_SEND(v, {0x20, 0x01})) _FINISH(v, kVTR_JOB_OK, "Synchronized on the frame");
  } else if (off >= -124 && off <= 124) {
    _SEND(v, {0x21, 0x13, _VTR_RS422_CALC_BUMP(5, off, v->prefs.bump_factor)});
  } else {
    _FINISH(v, kVTR_JOB_FAILED, "Bumb failed !");
  }
}

void _TEST_ASYNC_JOBS(VtrDevice* v) {
  switch (v->job_state) {
    case 1:
      if (_TC_EQ(v->time_code, B(v)->noted)) {
        if (_EXPIRED(v)) {
          if (_SEND(v, {0x21, 0x13, 0x00})) _FINISH(v, kVTR_JOB_FAILED, "Time-Out");
        }
      } else {
        // Cleared before the stop frame goes out, so that _SEND has no state to restore after its
        // wait.
        v->job_state = 0;
        if (_SEND(v, {0x21, 0x13, 0x00})) _FINISH(v, kVTR_JOB_OK, nullptr);
      }
      break;
    case 2:
    case 3: _CUE_STATE(v); break;
    case 4: _BUMP_STATE(v); break;
    case 5: _FINE_STATE(v); break;
    default: break;
  }
}

// ---- operations ----

u8 _TRANS(VtrDevice* v, u16 code, i32 speed, u16 direction);

u8 _JOB(VtrDevice* v, VtrJob* job) {
  // The answer 0 means the job was not taken. Once taken, the answer is 1, even if the job has
  // failed in the meantime.
  if (v->online != 1 || v->prefs.disabled) return 0;
  Rs422* b = B(v);
  const u16 kind = job->kind;
  const bool machine = v->job_state || b->heldState;
  switch (kind) {
    case 11:
    case 12:
      if (machine) return 0;
      // Noted before the deck moves. The step is over as soon as the time code differs from this
      // one.
      b->noted = v->time_code;
      if (!_SEND(v, {0x21, u8(kind == 11 ? 0x13 : 0x23), u8(kind == 11 ? 0x20 : 0x10)})) return 1;
      B(v)->jobFrame = 1;
      // Set only after the send, which parks and restores job_state around its wait.
      v->job_state = 1;
      v->job_step = 0;
      _DEADLINE(v, 120);
      return 1;
    case 15:
    case 39:
    case 40: {
      if (machine) return 0;
      v->target_time_code = SMPTE_REC(job->value);
      // If cue-complete is still on from an earlier cue, a stop goes out first and the machine
      // starts by waiting for the bit to drop.
      v->job_step = VTR_ST(v, kVTR_ST_CUE_COMPLETE) ? 0 : 1;
      if (v->job_step == 0 && !_SEND(v, {0x20, 0x00})) return 1;
      // Set before the command is sent, so time spent waiting for the line counts against the cue.
      _DEADLINE(v, _FRAMES(v->prefs.cue_up) + 15);
      const bool ok = kind == 15 ? _SEND(v, {0x20, 0x30}) : _SEND_TC(v, 0x24, 0x31, v->target_time_code);
      // The job may have ended while the line was busy; its machine must not be started then.
      if (!ok || v->current_job != job) return 1;
      B(v)->jobFrame = 1;
      v->job_state = kind == 40 ? 3 : 2;
      return 1;
    }
    case 17: {
      // The distance the clock should keep from the deck. _OFFSET measures against it on each
      // pass.
      b->target = i32(_FRAMES(job->start_time)) - i32(_FRAMES(job->deck_time));
      b->measured = 0;
      v->job_state = 0;
      // Copied now because the send below may wait, and the job could be gone by the time it
      // returns.
      const SMPTERec deck = job->deck_time;
      switch (v->prefs.trans_mode) {
        case 1:
          _TRANS(v, 3, 0, 0);
          if (VTR_FROM_ID(v->id) && v->current_job == job) _FINISH(v, kVTR_JOB_OK, "OK");
          return 1;
        case 2:
          _TRANS(v, 3, 0, 0);
          if (!VTR_FROM_ID(v->id) || v->current_job != job) return 1;
          v->job_state = _IS_BKDE(v) ? 5 : 4;
          v->job_step = 1;
          // The deck has the length of the preroll to get into step.
          _DEADLINE(v, _FRAMES(v->prefs.preroll));
          return 1;
        case 3:
        case 4:
          if (_SEND_TC(v, 0x24, 0x34, deck) && v->current_job == job) _FINISH(v, kVTR_JOB_OK, "OK");
          return 1;
        case 5: _FINISH(v, kVTR_JOB_OK, "OK"); return 1;
        default:
          // No start mode would run this job: end it instead of holding the queue.
          _FINISH(v, kVTR_JOB_FAILED, "Time-Out");
          return 1;
      }
    }
    case 18: {
      const SMPTERec deck = job->deck_time;
      const u16 mode = v->prefs.trans_mode;
      bool alive = true;
      // _TRANS answers 1 whatever happens, so whether the object survived has to be asked
      // separately.
      if (mode == 1 || mode == 2) _TRANS(v, 2, 0, 0), alive = VTR_FROM_ID(v->id) == v;
      else if (mode >= 3 && mode <= 5) alive = _SEND_TC(v, 0x24, 0x31, deck);
      if (alive && v->current_job == job) _FINISH(v, kVTR_JOB_OK, "OK");
      return 1;
    }
    default: return 0;
  }
}

void _ABORT_MACHINE(VtrDevice* v) {
  // Without a running machine the current job is left alone, so a plain stop doesn't fail it.
  if (!v->job_state && !B(v)->heldState) return;
  _FINISH(v, kVTR_JOB_FAILED, "Abort");
}

u8 _TRANS(VtrDevice* v, u16 code, i32 speed, u16 direction) {
  // Answers 1 although nothing is sent, so the caller can't tell a skipped command from a sent
  // one.
  if (v->online != 1 || v->prefs.disabled || v->prefs.listen_only) return 1;
  const u8 ss = u8(speed * 10);
  switch (code) {
    case 1:
      _ABORT_MACHINE(v);
      _SEND(v, {0x20, 0x00});
      break;
    case 2:
      _ABORT_MACHINE(v);
      _SEND(v, {0x21, 0x13, 0x00});
      break;
    case 3:
      // Reverse play is sent as reverse shuttle at 0x40, which is 64 and thus play speed.
      if (direction) _SEND(v, {0x21, 0x23, 0x40});
      else _SEND(v, {0x20, 0x01});
      break;
    case 5: _SEND(v, {0x20, 0x04}); break;
    case 6: _SEND(v, {0x20, 0x20}); break;
    case 7: _SEND(v, {0x20, 0x10}); break;
    case 8: _SEND(v, {0x20, 0x0F}); break;
    case 10: _SEND(v, {0x21, u8(direction ? 0x23 : 0x13), ss}); break;
    case 13: _SEND(v, {0x20, 0x65}); break;
    case 14:
      if (_IS_BKDE(v)) _SEND(v, {0x20, 0x01});
      else _SEND(v, {0x20, 0x64});
      break;
    case 16: _SEND(v, {0x20, 0x02}); break;
    default: break;
  }
  return 1;
}

u8 _TIME(VtrDevice* v, u16 code, SMPTERec* out) {
  // Gives the time from the last poll; nothing is asked of the deck here.
  if (code == 32 && out) *out = v->time_code;
  return 1;
}

bool _INIT(VtrDevice* v) {
  if (v->pipe) CLS_PIPE_FLUSH(v->pipe);
  v->initialising = 1;
  const VtrPrefs& p = v->prefs;
  const u32 id = v->id;
  auto alive = [&] { return VTR_FROM_ID(id) == v; };
  // A false from any of these sends means that the object has gone. The function must then return
  // at once, as p refers into it.
  if ((p.flags & kVTR_FLAG_LOCAL_DISABLE) && !_SEND(v, {0x00, 0x0C})) return false;
  if (!_SEND_TC(v, 0x44, 0x31, p.preroll)) return false;
  // Asks for the device type. The answer arrives in _PARSE, which stores the codes and the name.
  if (!_SEND(v, {0x00, 0x11})) return false;
  if (p.trans_mode == 5) {
    // The signed phase travels as two bytes, low byte first: -2 becomes 0xFE, 0xFF.
    const u16 h = u16(p.h_phase);
    if (!_SEND(v, {0x41, 0xC2, 0x00}) || !_SEND(v, {0x40, 0xC1}) ||
        !_SEND(v, {0x42, 0x98, u8(h & 0xFF), u8(h >> 8)}) ||
        !_SEND(v, {0x42, 0x99, u8(p.sc_phase & 0xFF), u8(p.sc_phase >> 8)}))
      return false;
  }
  if (!_SEND(v, {0x41, 0x36, u8(p.time_sense == 3 ? 1 : 0)})) return false;
  if (!_SEND(v, {0x41, 0x9E, u8(p.deck_option ? 1 : 0)})) return false;
  // Waits for the reply to the last command too, so initialising isn't cleared while that is still
  // under way.
  if (!_WAIT_FOR_SEND(v) || !alive()) return false;
  v->initialising = 0;
  return true;
}

u8 _CONTROL(VtrDevice* v, u16 code, void* a, void*) {
  // Answered before the online test, so the description is available for a deck that is off or
  // disabled.
  if (code == 19) {
    if (!a) return 1;
    auto* info = static_cast<VtrDeviceInfo*>(a);
    // The first byte of these strings is the length; at most 99 characters are copied after it.
    const u8 n = v->type_name[0] > 99 ? 99 : v->type_name[0];
    info->description[0] = n;
    std::memcpy(info->description + 1, v->type_name + 1, n);
    Str255 adr;
    CLS_ADR_TO_STRING(&v->prefs.address, adr);
    const u8 m = adr[0] > 99 ? 99 : adr[0];
    info->connection[0] = m;
    std::memcpy(info->connection + 1, adr + 1, m);
    info->capabilities = 0x3F;
    const VtrPrefs& p = v->prefs;
    // Copied as one block, so the order here must match what readers of timing expect.
    const SMPTERec t[8] = {p.cue_up, p.preroll, p.postroll, p.play_delay, p.edit_on_delay, p.edit_off_delay,
                           p.freeze_delay, p.standby_on};
    std::memcpy(info->timing, t, sizeof(t));
    return 1;
  }
  if (v->online != 1 || v->prefs.disabled || code < 19 || code > 31) return 1;
  switch (code) {
    case 20: _INIT(v); break;
    case 22: _SEND(v, {0x00, 0x1D}); break;
    case 23: _SEND(v, {0x00, 0x0C}); break;
    case 24:
      if (_CONTROL(v, 30, nullptr, nullptr) && VTR_FROM_ID(v->id)) _SEND(v, {0x20, 0x61});
      break;
    case 25:
    case 26:
      // Code 25 first sends the frame of code 28, and code 26 that of code 29; both then send the
      // same command.
      _CONTROL(v, code == 25 ? 28 : 29, nullptr, nullptr);
      if (VTR_FROM_ID(v->id)) _SEND(v, {0x20, 0x63});
      break;
    case 27: _SEND(v, {0x20, 0x60}); break;
    case 28: _SEND(v, {0x41, 0x30, 0x50}); break;
    case 29: _SEND(v, {0x41, 0x30, 0x43}); break;
    case 30: _SEND(v, {0x41, 0x30, 0x53}); break;
    case 31: _SEND(v, {0x41, 0x30, 0x00}); break;
    default: break;
  }
  return 1;
}

u8 _IDLE(VtrDevice* v) {
  if (v->prefs.disabled) return 1;
  const u32 id = v->id;
  if (v->job_state) _TEST_ASYNC_JOBS(v);
  // A machine's step may finish its job or wait for the line, and the object can go away during
  // either.
  if (VTR_FROM_ID(id) != v) return 1;
  _SERIALIO(v);
  return 1;
}

void _KILL(VtrDevice* v) {
  // Frees only this back end's own state; the pipe is not closed here.
  delete B(v);
  v->backend = nullptr;
}

void _NOOP_STATUS(CLS_PIPE*, i16, void*) {}

}  // namespace

// ---- shared helpers ----

void _VTR_RS422_TC2BUF(SMPTERec tc, u8* b) {
  // Frames go first and hours last: 01:02:03:04 becomes 04 03 02 01.
  b[0] = _BCD(tc.frames);
  b[1] = _BCD(tc.seconds);
  b[2] = _BCD(tc.minutes);
  b[3] = _BCD(tc.hours);
}

void _VTR_RS422_BUF2TC(u8* b, SMPTERec* tc) {
  // Strips the bits above the digits, so 0x65 reads as 25 frames. The buffer itself is changed,
  // which is why callers pass a copy.
  b[0] &= 0x3F;
  b[1] &= 0x7F;
  b[2] &= 0x7F;
  b[3] &= 0x3F;
  tc->frames = _BIN(b[0]);
  tc->seconds = _BIN(b[1]);
  tc->minutes = _BIN(b[2]);
  tc->hours = _BIN(b[3]);
}

void _VTR_RS422_DEVCODE_TO_NAME(VtrDevice*, u8 code1, u8 code2, StringPtr out) {
  struct Model {
    u8 hi, code2;
    const char* name;
  };
  static const Model kModels[] = {
      {0xA0, 0x40, "BKDE-550"}, {0xA0, 0x60, "MAV-70"},    {0xA0, 0x70, "MAV-555"},  {0x10, 0x1C, "BVU-950"},
      {0x20, 0x00, "BVW-10"},   {0x20, 0x02, "BVW-11"},    {0x20, 0x03, "BVW-15"},   {0x20, 0x10, "BVW-35"},
      {0x20, 0x01, "BVW-40"},   {0x20, 0x30, "BVW-50"},    {0x20, 0x20, "BVW-60"},   {0x20, 0x21, "BVW-65"},
      {0x20, 0x22, "BVW-95"},   {0x20, 0x23, "BVW-96"},    {0x20, 0x24, "BVW-70"},   {0x20, 0x25, "BVW-75"},
      {0x20, 0x46, "BVW-D75"},  {0x20, 0x45, "BVW-D265"},  {0x20, 0x47, "BVW-9000"}, {0x20, 0x18, "BVW-35PM"},
      {0x20, 0x28, "BVW-65PM"}, {0x20, 0x29, "BVW-95PM"},  {0x20, 0x2D, "BVW-75PM"}, {0x20, 0x26, "BVW-85"},
      {0x20, 0x2C, "BVW-70S"},  {0x20, 0x2F, "WBR-700"},   {0xB0, 0x00, "DVW-A500"}, {0xB0, 0x01, "DVW-A510"},
      {0xB0, 0x03, "DVW-CA510"}, {0xB0, 0x10, "DVW-500"},  {0xB0, 0x11, "DVW-510"},  {0xB0, 0x30, "DVW-250"},
      {0xB0, 0x49, "DNW-30"},   {0xB0, 0x48, "DNW-A30"},   {0xB0, 0x45, "DNW-A45"},  {0xB0, 0x43, "DNW-A50"},
      {0xB0, 0x41, "DNW-A100"}, {0xB0, 0x4E, "DNW-75"},
  };
  std::string name;
  for (const Model& m : kModels)
    if (m.hi == (code1 & 0xF0) && m.code2 == code2) name = m.name;
  if (name.empty()) {
    char hex[8];
    // An unknown deck is named by its codes, without the low half of the first: 0x21 and 0x99 give
    // "2099", and the odd first code then adds a "P".
    std::snprintf(hex, sizeof hex, "%04X", unsigned((code1 & 0xF0) * 256 + code2));
    name = hex;
  }
  // The lowest bit of the first code is no part of the table search: 0x21 with 0x10 gives
  // "BVW-35P".
  if (code1 & 1) name += "P";
  QV_PSTR_FROM_C(out, name.c_str());
}

i32 _VTR_RS422_SERIAL_SETTINGS(const CLS_ADR* a) {
  // An address that isn't serial gives 0, the same as the first port. Only a negative result means
  // failure.
  if (a->kind != kCLS_ADR_SERIAL) return 0;
  const i32 i = C_INDEX_FROM_NAME(a->serialName);
  C_CON* con = i >= 0 ? C_CON_FROM_INDEX(u16(i)) : nullptr;
  if (!con) return -1;
  con->settings.speed = 12;     // 38400 baud
  con->settings.dataBits = 4;   // 8 bits
  con->settings.parity = 3;     // odd
  con->settings.handshake = 1;  // none
  return u16(i);
}

void _VTR_RS422_PARSE_SENSE(VtrDevice* v, u8 cmd2, const u8* data, u16 n, bool onlyLocal,
                            void (*report)(VtrDevice*, u16), u32* updates) {
  if (cmd2 == 0x20) {
    if (onlyLocal) {
      // Here only bit 0 is taken over, and an unchanged bit is not reported.
      if (n < 1 || (data[0] & 1) == (v->status[0] & 1)) return;
      v->status[0] = u8((v->status[0] & ~1) | (data[0] & 1));
    } else {
      const u16 m = n > sizeof(v->status) ? u16(sizeof(v->status)) : n;
      if (std::memcmp(v->status, data, m) == 0) return;
      std::memcpy(v->status, data, m);
    }
    v->status[0] &= 0x3F;
    // Brought up to date before the report, so the hook sees status and local in agreement.
    v->local = VTR_ST(v, kVTR_ST_LOCAL) ? 1 : 0;
    report(v, kVTR_EV_STATUS);
    return;
  }
  if (onlyLocal) return;
  if ((cmd2 == 0x04 || cmd2 == 0x06 || cmd2 == 0x00 || cmd2 == 0x14) && n >= 4) {
    u8 t[4];
    std::memcpy(t, data, 4);
    SMPTERec tc;
    _VTR_RS422_BUF2TC(t, &tc);
    if (VTR_ST(v, kVTR_ST_CASSETTE_OUT)) VTR_TC_INVALIDATE(&tc);
    // Only a changed time is reported and counted, so a deck standing still doesn't advance the
    // counter.
    if (SMPTE_WORD(tc) != SMPTE_WORD(v->time_code)) {
      v->time_code = tc;
      report(v, kVTR_EV_TIME);
      if (updates) ++*updates;
    }
    if (n == 8) {
      // The first byte received is the highest: 12 34 56 78 becomes 0x12345678.
      const u32 ub = u32(data[4]) << 24 | u32(data[5]) << 16 | u32(data[6]) << 8 | data[7];
      if (ub != v->user_bits) {
        v->user_bits = ub;
        report(v, kVTR_EV_USERBITS);
      }
    }
    return;
  }
  if ((cmd2 == 0x05 || cmd2 == 0x07) && n >= 4) {
    u32 ub = u32(data[0]) << 24 | u32(data[1]) << 16 | u32(data[2]) << 8 | data[3];
    if (VTR_ST(v, kVTR_ST_CASSETTE_OUT)) ub = 0;
    if (ub != v->user_bits) {
      v->user_bits = ub;
      report(v, kVTR_EV_USERBITS);
    }
    return;
  }
  if (cmd2 == 0x0D) {
    // Remembered before the time is made invalid, so a run of such replies is reported once.
    const bool was = VTR_TC_VALID(v->time_code);
    VTR_TC_INVALIDATE(&v->time_code);
    if (was) report(v, kVTR_EV_TIME);
    return;
  }
  if (cmd2 == 0xC3 && n >= 4) {
    u8 t[4];
    std::memcpy(t, data, 4);
    _VTR_RS422_BUF2TC(t, &v->in_point);
    u32 w = SMPTE_WORD(v->in_point);
    // The remainder keeps the clock count below one day, and the inner test avoids a division by
    // zero. The out point thus becomes the distance between the deck's reference time and the
    // house clock.
    SMPTE_TIMEADD(&w, -i32(_VTR_CLOCK_FRAMES() % (SMPTE_DAY_FRAMES() ? SMPTE_DAY_FRAMES() : 1)));
    v->out_point = SMPTE_REC(w);
  }
}

u8 _VTR_RS422_CALC_BUMP(u32 delay, i32 frames, f32 factor) {
  const f64 d = f64(delay);
  const f64 f = f64(frames) * f64(factor);
  // With a delay of 30 and a factor of 1.7, 10 frames behind gives 47/30 and byte 70, and 10
  // frames ahead gives 30/47 and byte 58. An offset of 0 gives ratio 1 and byte 64, which is play.
  f64 ratio = frames > 0 ? (f + d) / d : d / (d - f);
  // Written this way so that a NaN is caught too; the logarithm below needs a positive number.
  if (!(ratio > 0)) ratio = 1;
  // The 9-pin shuttle byte N runs the deck at 10^(N/32 - 2) times play speed (64 = play).
  f64 n = std::round(32.0 * (std::log10(ratio) + 2.0));
  if (n < 0) n = 0;
  if (n > 255) n = 255;
  const u8 byte = u8(n);
  char line[160];
  // The figure logged as FACTOR is the speed ratio, not the factor passed in.
  std::snprintf(line, sizeof line, "Bump: [DELAY = %u] [FRAMES = %d] [FACTOR = %.3f] [DATA = %u]", unsigned(delay),
                int(frames), ratio, unsigned(byte));
  QV_CORE_MESSAGE_C(line, 0, nullptr, nullptr, 0, 1);  // information
  return byte;
}

bool _VTR_RS422_SETUP(const VtrPrefs* prefs, VtrDevice* v) {
  // The operations are set before anything can fail, so the kill operation is there to free the
  // back end even after a failed set-up.
  v->ops.job = _JOB;
  v->ops.trans = _TRANS;
  v->ops.time = _TIME;
  v->ops.idle = _IDLE;
  v->ops.control = _CONTROL;
  v->ops.fileio = nullptr;
  v->ops.kill = _KILL;
  v->backend = new (std::nothrow) Rs422{};
  if (!v->backend) return false;
  // A disabled deck gets its operations and state but no pipe; the operations check for this
  // themselves.
  if (prefs->disabled) return true;
  CLS_ADR address = prefs->address;
  // Done before the pipe is made, so the port has its 9-pin settings when it is opened.
  const i32 index = _VTR_RS422_SERIAL_SETTINGS(&address);
  if (index < 0) {
    _VTR_LOG(v, "[VTR] No such serial port", -1, address.serialName);
    return false;
  }
  CLS_PIPE_NEW(&v->pipe, address.kind, _NOOP_STATUS, v, 0, u16(index));
  if (!v->pipe || !CLS_PIPE_OPEN(v->pipe, &address)) return false;  // dispose kills the pipe
  // Works from v->prefs and looks the object up by its number, so both must be in place before
  // this set-up is called.
  return _INIT(v);
}
