// The Sony 9-pin deck emulator. Every command is answered from inside the port's incoming hook by a
// nested port idle, so the answer leaves within the idle call that received the command. The tape
// time runs on a frame time base that starts at 10:00:00:00 for tape time 00:00:00:00, so winding
// back past zero never makes the position negative.
#include "framework/qv_ui_services.h"
#include "recorders/srs422a_emu.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/smpte.h"
#include "net/c.h"
#include "platform/os_clock.h"

// One deferred owner request. It has no data pointer, so requests that pass data call _HOOK
// directly instead of being queued.
struct SRS422A_EMU_CALL {
  SRS422A_EMU_CALL* next;
  SRS422A_EMU_CALL* prev;
  u32 what, which, value;
};

namespace {

constexpr u32 kWATCHDOG_S = 10;
constexpr u32 kRELAY_CHUNK = 1000;
// Scales a 16-bit speed value so that 0xFFFF is 2.5 times normal speed; 0x6666 (26214) comes out
// as 1.0.
constexpr f32 kSPEED_UNIT = 3.8147555e-05f;  // 2.5 / 65535

// Status bits (byte, mask).
struct Bit {
  u8 byte, mask;
};
// Bytes 1 and 2 hold the transport state and are wiped by _RESET. Bits in bytes 3 and 4 survive it
// and have to be cleared one by one.
constexpr Bit kPLAY{1, 0x01}, kRECORD{1, 0x02}, kFFWD{1, 0x04}, kREWIND{1, 0x08}, kSTOP{1, 0x20},
    kSTANDBY{1, 0x80}, kCUE_DONE{2, 0x01}, kSTILL{2, 0x02}, kVAR{2, 0x08}, kJOG{2, 0x10}, kSHUTTLE{2, 0x20},
    kSERVO{2, 0x80}, kAUTO_MODE{3, 0x80}, kCUEING{4, 0x01}, kAUTO_EDIT{4, 0x04}, kEDITING{4, 0x10},
    kFULL_EE{4, 0x40}, kSELECT_EE{4, 0x80};

void _SET(SRS422A_EMU* e, Bit b) { e->status[b.byte] |= b.mask; }
void _CLR(SRS422A_EMU* e, Bit b) { e->status[b.byte] &= u8(~b.mask); }
bool _IS(const SRS422A_EMU* e, Bit b) { return e->status[b.byte] & b.mask; }

void _LOG(const char* where, i32 code, const std::string& text = "") { _STDP_LOG(where, code, text.c_str()); }

u32 _TEN_HOURS() { return SMPTE_TIME2FRAMES(SMPTE_MAKE(10, 0, 0, 0)); }

u32 _ADD(u32 time, i32 frames) {
  SMPTE_TIMEADD(&time, frames);
  return time;
}

// Widened to signed 64 bits so that the difference of two times can be negative instead of
// wrapping.
i64 _FRAMES(u32 time) { return SMPTE_TIME2FRAMES(time); }

// Places the time base at tape time `tape` (position = tape + 10 hours).
void _TB_AT(SRS422A_EMU* e, u32 tape) {
  SMPTERec r = SMPTE_REC(_ADD(tape, i32(_TEN_HOURS())));
  TIMEBASE_SET_PROPERTY(e->tb, 3, &r);
}

void _TB_SPEED(SRS422A_EMU* e, f32 speed) { TIMEBASE_SET_PROPERTY(e->tb, 6, &speed); }

// Keeps e->time in step with the time base by taking the 10-hour offset off again: position
// 10:00:02:00 becomes tape time 00:00:02:00. Other messages, and calls without data, leave the
// time alone.
u32 _TB_HOOK(TIMEBASE*, u32 message, void* data, u32, void* refcon) {
  if (message != 1 || !data) return 0;
  auto* e = static_cast<SRS422A_EMU*>(refcon);
  const QVT* q = static_cast<const QVT*>(data);
  e->time = _ADD(SMPTE_MAKE(q->hour, q->minute, q->second, q->frame), -i32(_TEN_HOURS()));
  return 0;
}

u32 _HOOK(SRS422A_EMU* e, u32 what, u32 which, u32 value, void* data) {
  return e->hook ? e->hook(e, what, which, value, data, e->refcon) : 0;
}

// A request delivered by the next idle pass, in order.
void _CALL_HOOK(SRS422A_EMU* e, u32 what, u32 which, u32 value) {
  if (!e->hook) return;
  auto* c = static_cast<SRS422A_EMU_CALL*>(MEM_LLD_CREATE_END(&e->calls, sizeof(SRS422A_EMU_CALL), kMEM_CLEAR));
  if (!c) return;
  c->what = what, c->which = which, c->value = value;
  QV_CORE_YIELD_NO_SLEEP();
}

void _REQUEST(SRS422A_EMU* e, u32 action) { _CALL_HOOK(e, kDECK_REQUEST, 0, action); }

// Puts the transport into a plain playing or stopped state. Callers set their extra bits
// afterwards, because bytes 1 and 2 are zeroed here. The speed is set before the time base is
// started.
void _RESET(SRS422A_EMU* e, bool playing, f32 speed = 1.0f) {
  e->status[1] = 0;
  e->status[2] = 0;
  _TB_SPEED(e, speed);
  if (playing) {
    _SET(e, kPLAY);
    _SET(e, kSTANDBY);
    TIMEBASE_CONTROL(e->tb, 2);
  } else {
    _SET(e, kSTOP);
    _SET(e, kSTANDBY);
    TIMEBASE_CONTROL(e->tb, 1);
  }
}

// Tests for one or two modes; the default of b stands for no second mode.
bool _MODE(const SRS422A_EMU* e, u16 a, u16 b = 0xFFFF) { return e->mode == a || e->mode == b; }

// Queues a reply on the port without sending it. The incoming hook detects it by the grown queue
// and then runs the port.
void _ANSWER(SRS422A_EMU* e, u8 group, u8 second, const u8* data, u8 length) {
  STDP_CMD_TYPE1(e->port, 0, group, second, data, length, 0, nullptr, 0, 0);
}

// Fewer than four bytes give 00:00:00:00 instead of a read past the data.
u32 _DATA_TIME(const u8* data, u32 length) { return length >= 4 ? _SRS422A_BCD2TC(data) : 0; }

std::string _HEX(u8 b) {
  char s[4];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}

// Only records the job: kind 3 is a cue, kind 4 an automatic edit. The idle carries it out from
// step 0, and a job already running is replaced.
void _START_JOB(SRS422A_EMU* e, u8 kind, u32 target) {
  e->autoEdit = kind;
  e->step = 0;
  e->cueTarget = target;
}

void _SPEED(SRS422A_EMU* e, u8 second, const u8* data, u32 length) {
  u32 v = 0;
  if (length == 1) v = u32(data[0]) * 256;
  if (length >= 2) v = u32(data[0]) * 256 + data[1];
  f32 f = f32(v) * kSPEED_UNIT;
  e->status[1] = 0;
  e->status[2] = 0;
  if (f == 0) {
    TIMEBASE_CONTROL(e->tb, 1);
    // The time base is stopped, but its speed goes back to normal so that a zero or earlier
    // shuttle speed is not left behind.
    _TB_SPEED(e, 1.0f);
    _SET(e, kSTILL);
    if (_MODE(e, 0, 2)) _REQUEST(e, kDECK_STILL);
    return;
  }
  // The low digit selects jog (1), variable (2) or shuttle (3), and a high digit of 2 means
  // reverse. So 0x23 is a reverse shuttle and 0x11 a forward jog.
  const u8 kind = second & 0x0F;
  _SET(e, kind == 1 ? kJOG : kind == 2 ? kVAR : kSHUTTLE);
  if ((second & 0xF0) == 0x20) f = -f;
  _TB_SPEED(e, f);
  TIMEBASE_CONTROL(e->tb, 2);
  if (e->mode == 0) {
    f32 percent = f * 100.0f;
    // Called at once instead of queued, since percent lives on this stack frame.
    _HOOK(e, kDECK_REQUEST, 0, kDECK_SHUTTLE, &percent);
  }
}

// Applies a group 2 command to the emulated tape and, depending on the mode, passes it on to the
// owner. Nothing is answered here, so the incoming hook sends the plain acknowledgement.
void _TRANSPORT(SRS422A_EMU* e, u8 second, const u8* data, u32 length, const std::string& text) {
  switch (second) {
    case 0x00:
    case 0x05:
      _RESET(e, false);
      if (_MODE(e, 0, 2)) _REQUEST(e, kDECK_STILL);
      break;
    case 0x01:
    case 0x34:
      _RESET(e, true);
      _SET(e, kSERVO);
      if (_MODE(e, 0, 2)) _REQUEST(e, kDECK_PLAY);
      break;
    case 0x02:
      _RESET(e, true);
      _SET(e, kPLAY), _SET(e, kRECORD), _SET(e, kSERVO);
      if (_MODE(e, 0)) _REQUEST(e, kDECK_RECORD);
      break;
    case 0x04:
      _RESET(e, false);
      _SET(e, kSTANDBY);
      if (_MODE(e, 0)) _REQUEST(e, kDECK_STILL);
      break;
    case 0x0F:
      _RESET(e, false);
      if (_MODE(e, 0)) _REQUEST(e, kDECK_EJECT);
      break;
    case 0x10:
      _RESET(e, true, 2.0f);
      // _RESET has just set the play bit. It must go, because the time query and the idle both
      // read it as normal playback.
      _CLR(e, kPLAY), _SET(e, kFFWD);
      if (_MODE(e, 0)) _REQUEST(e, kDECK_FFWD);
      break;
    case 0x20:
      _RESET(e, true, -2.0f);
      _CLR(e, kPLAY), _SET(e, kREWIND);
      if (_MODE(e, 0)) _REQUEST(e, kDECK_REWIND);
      break;
    case 0x11: case 0x12: case 0x13: case 0x21: case 0x22: case 0x23:
      _SPEED(e, second, data, length);
      break;
    case 0x15:
      e->outPoint = _DATA_TIME(data, length);
      e->status[3] |= 0x02;
      break;
    // Cues to the in point less the preroll: an in point of 01:00:00:00 and the initial 5 seconds
    // give 00:59:55:00.
    case 0x30: _START_JOB(e, 3, _ADD(e->inPoint, -i32(_FRAMES(e->preroll)))); break;
    case 0x31: _START_JOB(e, 3, _DATA_TIME(data, length)); break;
    case 0x40:
    case 0x41: break;
    case 0x42:
      _START_JOB(e, 4, _ADD(e->inPoint, -i32(_FRAMES(e->preroll))));
      // Length in frames: an in point of 01:00:10:00 and an out point of 01:00:10:10 give 10.
      e->editDuration = i32(_FRAMES(e->outPoint) - _FRAMES(e->inPoint));
      if (e->mode == 1) {
        _LOG("[VTR EMU] Rec Duration", e->editDuration);
        // The hook receives the address of the field itself, so a value it writes there is what
        // step 5 of the job tests before asking for edit off.
        _HOOK(e, kDECK_REPORT, kSRS422A_EMU_R_DURATION, 0, &e->editDuration);
      }
      break;
    case 0x60: _CLR(e, kFULL_EE); break;
    case 0x61: _SET(e, kFULL_EE); break;
    case 0x63: _SET(e, kSELECT_EE); break;
    case 0x64:
      _CLR(e, kEDITING), _CLR(e, kSELECT_EE), _CLR(e, kRECORD);
      if (_MODE(e, 1)) _REQUEST(e, kDECK_EDIT_OFF);
      break;
    case 0x65:
      _SET(e, kEDITING), _SET(e, kPLAY), _SET(e, kRECORD);
      if (_MODE(e, 3)) _REQUEST(e, kDECK_PLAY);
      if (_MODE(e, 1)) _REQUEST(e, kDECK_EDIT_ON);
      break;
    default: _LOG("[VTR EMU] TRANSPORT_CONTRO Unhandled", second, text); break;
  }
}

// The order matches both the low two bits of the preset commands and bits 0 to 3 of status byte 3.
// The mask keeps the index inside the table.
u32* _POINT(SRS422A_EMU* e, u32 i) {
  u32* points[4] = {&e->inPoint, &e->outPoint, &e->audioIn, &e->audioOut};
  return points[i & 3];
}

// Applies a group 4 command. Nothing is answered here, so even the ignored and unknown codes get
// the plain acknowledgement from the incoming hook.
void _PRESET(SRS422A_EMU* e, u8 second, const u8* data, u32 length) {
  if (second == 0x00 || second == 0x2D) return;
  if (second == 0x04) {
    _TB_AT(e, _DATA_TIME(data, length));
  } else if (second == 0x05) {
    for (u32 i = 0; i < 4; ++i) e->userBits[i] = i < length ? data[i] : 0;
  } else if (second >= 0x10 && second <= 0x13) {
    *_POINT(e, second - 0x10) = e->time;
    // Marks the point as set. Commands 0x20 to 0x23 clear only this flag and 0x24 to 0x27 set it
    // again, so the stored time survives in between.
    e->status[3] |= u8(1 << (second - 0x10));
  } else if (second >= 0x14 && second <= 0x17) {
    *_POINT(e, second - 0x14) = _DATA_TIME(data, length);
    e->status[3] |= u8(1 << (second - 0x14));
  } else if (second >= 0x18 && second <= 0x1F) {
    // Two codes per point, even for one frame later and odd for one earlier: 0x1B gives index 1,
    // the out point, moved back by a frame.
    u32* p = _POINT(e, (second - 0x18) / 2);
    *p = _ADD(*p, (second & 1) ? -1 : 1);
  } else if (second >= 0x20 && second <= 0x23) {
    e->status[3] &= u8(~(1 << (second - 0x20)));
  } else if (second >= 0x24 && second <= 0x27) {
    e->status[3] |= u8(1 << (second - 0x24));
  } else if (second == 0x30) {
    e->status[5] = length ? data[0] : 0;
    _SET(e, kSELECT_EE);
  } else if (second == 0x31) {
    e->preroll = _DATA_TIME(data, length);
  } else if (second == 0x36) {
    e->timerMode = length ? data[0] : 0;
  } else if (second == 0x40) {
    _CLR(e, kAUTO_MODE);
  } else if (second == 0x41) {
    _SET(e, kAUTO_MODE);
  } else {
    _LOG("[VTR EMU] PRESET_CONTROL Not Handled", second);
  }
}

// The low digit of r asks for the time and the high digit for the user bits. With both, the time
// comes first and the reply is 8 bytes, the full size of out.
void _TIME_SENSE(SRS422A_EMU* e, u8 r) {
  u8 out[8];
  u8 n = 0;
  if (r & 0x0F) {
    u32 time = e->time;
    // Outside mode 1 the owner supplies the time. A running automatic edit is left out because its
    // steps compare e->time with the edit points, and moving the time base to the player's time
    // would upset them.
    if (e->mode != 1 && e->autoEdit != 4) {
      // Filled with the emulator's own time first, so an owner that does not answer the query
      // leaves a usable value.
      SMPTERec player = SMPTE_REC(e->time);
      _HOOK(e, kDECK_QUERY, kSRS422A_EMU_Q_TIME, 0, &player);
      time = SMPTE_WORD(player);
      _TB_AT(e, time);
      // Only the reply is moved back three frames; the time base keeps the player's time. A player
      // at 01:00:00:10 is reported as 01:00:00:07.
      if (_IS(e, kPLAY)) time = _ADD(time, -3);
    }
    _SRS422A_TC2BCD(time, out);
    n = 4;
  }
  if (r & 0xF0) {
    std::memcpy(out + n, e->userBits, 4);
    n = u8(n + 4);
  }
  // The reply code depends on what was asked; requests not listed below, such as 0x01 or 0x11, get
  // 0x04.
  u8 second = 0x04;
  switch (r) {
    case 0x02: second = 0x06; break;
    case 0x04: second = 0x00; break;
    case 0x10: second = 0x05; break;
    case 0x20: second = 0x07; break;
    case 0x22: second = 0x06; break;
    case 0x30: second = 0x07; break;
    default: break;
  }
  _ANSWER(e, 7, second, out, n);
}

void _STATUS_SENSE(SRS422A_EMU* e, u8 r) {
  // High digit: first status byte; low digit: how many, at most 15, which is the size of out.
  // Bytes past the tenth read as zero, so 0x86 returns bytes 8 and 9 and four zeros.
  const u8 s = r >> 4, n = r & 0x0F;
  u8 out[15];
  for (u8 i = 0; i < n; ++i) out[i] = s + i < 10 ? e->status[s + i] : 0;
  _ANSWER(e, 7, 0x20, out, n);
}

void _SENSE(SRS422A_EMU* e, u8 second, const u8* data, u32 length) {
  const u8 r = length ? data[0] : 0;
  if (second == 0x31) {
    u8 bcd[4];
    _SRS422A_TC2BCD(e->preroll, bcd);
    _ANSWER(e, 7, 0x31, bcd, 4);
  } else if (second == 0x0C) {
    _TIME_SENSE(e, r);
  } else if (second == 0x20) {
    _STATUS_SENSE(e, r);
  } else {
    _LOG("[VTR EMU] STATUS_SENSE Not Handled", second);
  }
}

// The incoming hook: one call per received command.
u32 _SRS422A_EMU_STDP_CMD(StdpPort* port, u32, StdpCommand* rec, void* data, u32 length, void* owner) {
  auto* e = static_cast<SRS422A_EMU*>(owner);
  const u8 group = rec->command & 0x0F, second = rec->command2;
  const u8* d = static_cast<const u8*>(data);
  std::string text = "CMD: " + _HEX(u8((group << 4) | (length & 0x0F))) + "\xE2\x80\xA2" + _HEX(second);
  if (length) {
    text += " DATA: ";
    for (u32 i = 0; i < length; ++i) text += _HEX(d[i]);
  }
  if (group != 6) _LOG("[VTR EMU]", second, text);
  // Taken before dispatch so that it can be seen afterwards whether a handler queued its own
  // reply.
  const size_t queued = MEM_LLD_COUNT(port->queue);
  switch (group) {
    case 0:
      if (second == 0x11) {
        _LOG("[VTR EMU] SYSTEM_CONTROL", 0, "Device Type Request");
        static const u8 kType[2] = {0x21, 0x46};
        _ANSWER(e, 1, 0x11, kType, 2);
      }
      break;
    case 2: _TRANSPORT(e, second, d, length, text); break;
    case 4: _PRESET(e, second, d, length); break;
    case 6: _SENSE(e, second, d, length); break;
    default: break;
  }
  // No reply was queued, so send the plain acknowledgement. A handler that queues one must
  // therefore do so before it returns, or the controller gets two answers.
  if (MEM_LLD_COUNT(port->queue) == queued) _ANSWER(e, 1, 0x01, nullptr, 0);
  STDP_PORT_IDLE(port);
  // The deck is taken only when a controller actually sends something, and after that command has
  // been answered here. When no driver has the address, the next command tries again.
  if (e->mode == kSRS422A_EMU_RELAY && !e->watchdog) {
    if (SRS422A* deck = SRS422A_CAPTURE(&e->prefs.slave)) {
      e->captured = deck;
      e->watchdog = TIMEOUT_MARK(0, kWATCHDOG_S);
      _LOG("[VTR EMU] Grabbed VTR for Emu Control", 0);
    }
  }
  return 0;
}

u32 _EVENT(StdpPort*, u32, u32, void*, void*) { return 0; }

void _PIPE_STATUS(CLS_PIPE*, i16 status, void* refcon) {
  auto* e = static_cast<SRS422A_EMU*>(refcon);
  // pipeOpen decides whether the idle runs the whole port or only the pipe.
  if (status == kCLS_PIPE_OPENED || status == kCLS_PIPE_REOPENED) e->pipeOpen = 1;
  if (status == kCLS_PIPE_CLOSED || status == kCLS_PIPE_CONNECT_FAILED) e->pipeOpen = 0;
}

// Gives the deck back to its driver and stops the watchdog. It does no harm when nothing is
// captured, so kill and mode changes call it unconditionally.
void _RELEASE(SRS422A_EMU* e) {
  e->watchdog = 0;
  if (e->captured) SRS422A_RELEASE(&e->captured);
  e->captured = nullptr;
}

// One step of the running job.
void _SRS422A_EMU_IDLE_TASK_THING(SRS422A_EMU* e) {
  if (!e->autoEdit) return;
  const bool due = TIMEOUT_IS_EXPIRED(e->stepDeadline);
  switch (e->step) {
    case 0:
      _SET(e, kPLAY), _SET(e, kSTANDBY);
      TIMEBASE_CONTROL(e->tb, 1);
      _SET(e, e->autoEdit == 3 ? kCUEING : kAUTO_EDIT);
      _CLR(e, kSTOP), _CLR(e, kSTILL);
      if (e->autoEdit == 3 && e->mode == 0) {
        SMPTERec target = SMPTE_REC(e->cueTarget);
        _HOOK(e, kDECK_REQUEST, 0, kDECK_CUE, &target);
      }
      e->step = 2;
      e->stepDeadline = TIMEOUT_MARK(0, 2);
      break;
    case 2:
      if (!due) break;
      if (e->autoEdit == 3) _CLR(e, kCUEING);
      // Set directly as well as through the time base, so that code reading e->time sees the
      // target right away.
      e->time = e->cueTarget;
      _TB_AT(e, e->cueTarget);
      e->step = 3;
      e->stepDeadline = TIMEOUT_MARK(14, 0);
      break;
    case 3:
      if (!due) break;
      if (e->autoEdit == 3) {
        e->autoEdit = 0;
        _RESET(e, false);
        // Makes the idle see a changed time, so that in cue-player mode the player is cued to the
        // target again even if that time was already sent.
        e->lastSent = kSMPTE_NO_TIME;
        // Must follow _RESET, which clears these bits and sets stop.
        _CLR(e, kSTOP), _SET(e, kSTILL), _SET(e, kCUE_DONE);
      } else {
        _RESET(e, true);
        e->step = 4;
      }
      break;
    case 4:
      if (_FRAMES(e->time) < _FRAMES(e->inPoint)) break;
      _SET(e, kEDITING), _SET(e, kRECORD);
      e->step = 5;
      e->editOnSent = 0;
      e->stepDeadline = TIMEOUT_MARK(1, 0);
      if (e->mode == 3) _REQUEST(e, kDECK_PLAY);
      break;
    case 5:
      // Sent once, some time after recording began; editOnSent keeps later passes from repeating
      // it.
      if (due && !e->editOnSent) {
        e->editOnSent = 1;
        if (e->mode == 1) _HOOK(e, kDECK_REQUEST, 0, kDECK_EDIT_ON, nullptr);
      }
      // The out frame itself still belongs to the edit: with an out point of 01:00:10:10 the edit
      // ends at 01:00:10:11.
      if (_FRAMES(e->time) < _FRAMES(e->outPoint) + 1) break;
      if (e->mode == 3) _REQUEST(e, kDECK_STOP);
      if (e->mode == 1 && e->editDuration == 0) _HOOK(e, kDECK_REQUEST, 0, kDECK_EDIT_OFF, nullptr);
      e->editDuration = 0;
      _CLR(e, kEDITING), _CLR(e, kRECORD);
      e->step = 6;
      e->stepDeadline = TIMEOUT_MARK(0, 3);
      break;
    default:
      if (!due) break;
      e->autoEdit = 0;
      _RESET(e, false);
      break;
  }
}

// Moves bytes both ways between the controller's pipe and the captured deck's. Each direction
// waits until the receiving pipe has finished its last write, and what exceeds one chunk stays for
// the next idle.
void _RELAY(SRS422A_EMU* e) {
  CLS_PIPE* deck = e->captured->pipe;
  u8 buffer[kRELAY_CHUNK];
  CLS_PIPE_IDLE(e->pipe);
  CLS_PIPE_IDLE(deck);
  u16 n = 0;
  if (CLS_PIPE_IS_WRITE_DONE(deck) && CLS_PIPE_COUNT(e->pipe, &n) && n) {
    // n now passes the buffer's capacity in and returns the number of bytes read.
    n = sizeof buffer;
    if (CLS_PIPE_READ(e->pipe, buffer, &n) && n) {
      CLS_PIPE_WRITE_EXTENDED(deck, buffer, n, 0, 0);
      // Only bytes from the controller renew the watchdog. Once the controller falls silent the
      // deck is released, even if the deck keeps sending.
      e->watchdog = TIMEOUT_MARK(0, kWATCHDOG_S);
    }
  }
  if (CLS_PIPE_IS_WRITE_DONE(e->pipe) && CLS_PIPE_COUNT(deck, &n) && n) {
    n = sizeof buffer;
    if (CLS_PIPE_READ(deck, buffer, &n) && n) CLS_PIPE_WRITE_EXTENDED(e->pipe, buffer, n, 0, 0);
  }
}

// ---- wire timing ----

f64 _NOW_US() { return f64(OS_CLOCK_STEADY_US()); }

SRS422A_EMU* _WIRE_EMU(CLS_PIPE* pipe) { return static_cast<SRS422A_EMU*>(pipe->refcon); }

// Sends the staged bytes whose time has come. The due time advances by a fixed step from the
// schedule, not from now, so a late call catches up: 2.5 byte times after the first due time,
// three bytes go out. A refused byte stays with its due time.
void _WIRE_PUMP(SRS422A_EMU* e, CLS_PIPE* pipe) {
  const f64 now = _NOW_US();
  u16 sent = 0;
  while (sent < e->wireOutLength && e->wireOutNextUs <= now) {
    u16 one = 1;
    if (!e->rawWrite(pipe, e->wireOut + sent, &one)) break;
    ++sent;
    e->wireOutNextUs += kSRS422A_EMU_BYTE_US;
  }
  if (!sent) return;
  std::memmove(e->wireOut, e->wireOut + sent, e->wireOutLength - sent);
  e->wireOutLength = u16(e->wireOutLength - sent);
}

// Reports only the bytes that would have arrived by now at line speed. With three bytes waiting,
// the first call shows one, and the others appear one byte time apart. It also pumps the output,
// so polling for input keeps replies moving.
bool _WIRE_COUNT(CLS_PIPE* pipe, u16* count) {
  SRS422A_EMU* e = _WIRE_EMU(pipe);
  _WIRE_PUMP(e, pipe);
  u16 raw = 0;
  const bool ok = e->rawCount(pipe, &raw);
  const f64 now = _NOW_US();
  if (raw > e->wireReleased && e->wireCaughtUp) {
    // A due time still in the future is kept, so a burst following closely on the last one stays
    // spaced by a full byte time.
    if (e->wireNextUs < now) e->wireNextUs = now;  // a new burst: its first byte has arrived now
    e->wireCaughtUp = 0;
  }
  while (e->wireReleased < raw && e->wireNextUs <= now) {
    ++e->wireReleased;
    e->wireNextUs += kSRS422A_EMU_BYTE_US;
  }
  if (e->wireReleased >= raw) e->wireCaughtUp = 1;
  *count = e->wireReleased < raw ? e->wireReleased : raw;
  return ok;
}

bool _WIRE_READ(CLS_PIPE* pipe, void* buffer, u16* length) {
  SRS422A_EMU* e = _WIRE_EMU(pipe);
  // Never reads past the released bytes, even if the raw pipe holds more.
  u16 n = *length < e->wireReleased ? *length : e->wireReleased;
  if (n == 0) {
    *length = 0;
    return false;
  }
  const bool ok = e->rawRead(pipe, buffer, &n);
  // Reduced by what was really read, clamped so that the unsigned count cannot wrap.
  e->wireReleased = u16(e->wireReleased - (n < e->wireReleased ? n : e->wireReleased));
  *length = n;
  return ok;
}

// Stages the whole block or refuses it; a partial write does not occur. Bytes added to a non-empty
// buffer follow the schedule already running.
bool _WIRE_WRITE(CLS_PIPE* pipe, const void* buffer, u16* length) {
  SRS422A_EMU* e = _WIRE_EMU(pipe);
  if (*length > sizeof e->wireOut - e->wireOutLength) return false;
  if (e->wireOutLength == 0) {
    const f64 now = _NOW_US();
    if (e->wireOutNextUs < now) e->wireOutNextUs = now;
  }
  std::memcpy(e->wireOut + e->wireOutLength, buffer, *length);
  e->wireOutLength = u16(e->wireOutLength + *length);
  _WIRE_PUMP(e, pipe);
  return true;
}

i16 _WIRE_DONE(CLS_PIPE* pipe) {
  SRS422A_EMU* e = _WIRE_EMU(pipe);
  _WIRE_PUMP(e, pipe);
  // Staged bytes count as unfinished output, so the raw pipe is asked only when the buffer is
  // empty.
  return e->wireOutLength ? 1 : e->rawWriteDone(pipe);
}

}  // namespace

// ---- settings ----

void SRS422A_EMU_INIT_PREFS(Srs422aEmuPrefs* prefs) {
  if (!prefs) return;
  std::memset(prefs, 0, sizeof *prefs);
  CLS_ADR_INIT(&prefs->address);
  CLS_ADR_INIT(&prefs->slave);
  prefs->version = 80;
}

// The listening address, then the real deck of relay mode, in the window layer's host dialog; the
// record keeps whether the second was confirmed. Headless both dialogs change nothing.
u8 SRS422A_EMU_EDIT_PREFS(Srs422aEmuPrefs* prefs) {
  if (!prefs || !QV_UI()->selectHost) return 1;
  Str255 prompt;
  QV_PSTR_FROM_C(prompt, "Select VTR Emu Connection");
  CLS_SELECT_HOST(&prefs->address, prompt);
  QV_PSTR_FROM_C(prompt, "Select VTR Slave Connection");
  // This flag lets SRS422A_EMU_SET_MODE turn relay-if-slave into real relay mode.
  prefs->slaveConfigured = CLS_SELECT_HOST(&prefs->slave, prompt) ? 1 : 0;
  return 1;
}

// ---- the emulator ----

SRS422A_EMU* SRS422A_EMU_NEW(const Srs422aEmuPrefs* prefs, DeckOwnerHook hook, void* refcon) {
  // Builds the emulator stopped at 00:00:00:00 in mode 0 with a 5 second preroll. The memory
  // starts cleared, so the kill can take down a half-built emulator when a step fails. For TCP/IP
  // the port is created without a pipe, and the idle supplies it later.
  if (!prefs) return nullptr;
  auto* e = static_cast<SRS422A_EMU*>(MEM_NEW_PTR(sizeof(SRS422A_EMU), kMEM_CLEAR));
  if (!e) return nullptr;
  e->prefs = *prefs;
  e->lastSent = kSMPTE_NO_TIME;
  CLS_ADR* a = &e->prefs.address;
  u16 index = 0;
  if (a->kind == kCLS_ADR_SERIAL) {
    const i32 i = C_INDEX_FROM_NAME(a->serialName);
    if (C_CON* con = i >= 0 ? C_CON_FROM_INDEX(u16(i)) : nullptr) {
      index = u16(i);
      con->settings.speed = 12;
      con->settings.dataBits = 4;
      con->settings.parity = 3;
      con->settings.handshake = 1;
    }
  }
  bool ok = true;
  if (a->kind == kCLS_ADR_TCPIP) {
    // The listening pipe is made once the listener has bound (see the idle).
    ok = CLS_EAR_NEW(&e->ears, nullptr, kCLS_PIPE_TCPIP, nullptr, nullptr, e, a->port, 1) != nullptr;
  } else {
    ok = CLS_PIPE_NEW(&e->pipe, a->kind, _PIPE_STATUS, e, a->kind == kCLS_ADR_SERIAL ? 1 : 0, index) != nullptr;
  }
  StdpParams p{};
  p.protocol = kSTDP_VTR;
  p.controller = 0;
  if (ok) e->port = STDP_PORT_NEW(&p, e->pipe, _EVENT, e, _SRS422A_EMU_STDP_CMD);
  if (ok && e->port) e->tb = TIMEBASE_NEW(1, _TB_HOOK, e);
  if (!ok || !e->port || !e->tb) {
    SRS422A_EMU_KILL(&e);
    return nullptr;
  }
  // Null until now, so nothing raised during construction reaches the owner.
  e->hook = hook;
  e->refcon = refcon;
  _TB_AT(e, 0);
  e->mode = 0;
  e->preroll = SMPTE_MAKE(0, 0, 5, 0);
  _RESET(e, false);
  if (e->pipe && a->kind != kCLS_ADR_SERIAL) CLS_PIPE_OPEN_ASYNC(e->pipe, a);
  return e;
}

// The time base and the port go first, because their callbacks and pipe pointer refer to the
// emulator and its pipe. Queued owner requests are discarded undelivered.
void SRS422A_EMU_KILL(SRS422A_EMU** address) {
  if (!address || !*address) return;
  SRS422A_EMU* e = *address;
  _RELEASE(e);
  TIMEBASE_KILL(&e->tb);
  STDP_PORT_KILL(&e->port);
  // The pipe gets its own functions back before it is killed; the timing wrappers work on the
  // emulator's state.
  if (e->pipe && e->wireTiming) SRS422A_EMU_SET_WIRE_TIMING(e, false);
  while (e->pipe) CLS_PIPE_KILL(e->pipe, &e->pipe);
  while (e->ears) CLS_EAR_KILL(e->ears, &e->ears);
  MEM_LLD_DISPOSE(&e->calls);
  MEM_DISPOSE_PTR(address);
}

void SRS422A_EMU_SET_MODE(SRS422A_EMU* e, u16 mode) {
  if (!e) return;
  // Rewinds only on entry. The idle may ask for this mode on every pass, and the tape must not
  // jump back each time.
  if (mode == kSRS422A_EMU_OWN_TAPE && e->mode != kSRS422A_EMU_OWN_TAPE) {
    e->time = 0;
    _TB_AT(e, 0);
  }
  if (mode == kSRS422A_EMU_RELAY_IF_SLAVE && e->prefs.slaveConfigured) mode = kSRS422A_EMU_RELAY;
  e->mode = mode;
  // Every call lets go of a captured deck, even when the mode stays the same; in relay mode the
  // controller's next command takes it again.
  _RELEASE(e);
}

void SRS422A_EMU_IDLE(SRS422A_EMU* e) {
  if (!e) return;
  if (e->ears && !e->pipe) {
    CLS_EARS_IDLE(e->ears);
    if (e->ears->port) {
      e->pipe = CLS_PIPE_NEW(&e->pipe, kCLS_PIPE_TCPIP, _PIPE_STATUS, e, 1, e->ears->port);
      // The port was created before this pipe existed and has to be given it here.
      e->port->pipe = e->pipe;
    }
  }
  if (e->watchdog && TIMEOUT_IS_EXPIRED(e->watchdog)) {
    _RELEASE(e);
    _LOG("[VTR EMU] VTR Control Released", 0);
  } else if (e->hook) {
    // Starts at zero, so an owner that does not answer leaves the mode as it is.
    u16 request = 0;
    _HOOK(e, kDECK_QUERY, kSRS422A_EMU_Q_MODE, 0, &request);
    if (request == 2) {
      SRS422A_EMU_SET_MODE(e, kSRS422A_EMU_OWN_TAPE);
    } else if (request == 1 && e->mode != 0) {
      e->time = e->cueTarget;
      _TB_AT(e, 0);
      e->mode = 0;
    }
  }
  // While relaying, the emulator's own port, time base, queued requests and job all stand still;
  // the real deck does the answering.
  if (e->watchdog && e->captured && e->captured->relaying) {
    _RELAY(e);
    return;
  }
  if (e->pipeOpen)
    STDP_PORT_IDLE(e->port);
  else
    CLS_PIPE_IDLE(e->pipe);
  TIMEBASE_IDLE(e->tb);
  while (SRS422A_EMU_CALL* c = e->calls) {
    const u32 what = c->what, which = c->which, value = c->value;
    // Removed before the hook runs, so the entry is not touched again. The loop rereads the head,
    // so requests the hook adds are delivered in this same pass.
    MEM_LLD_DELETE(c, &e->calls);
    _HOOK(e, what, which, value, nullptr);
  }
  // The player follows the tape by cue requests, one per changed time. While the play bit is set
  // none are sent.
  if (e->mode == kSRS422A_EMU_CUE_PLAYER && e->time != e->lastSent && !_IS(e, kPLAY)) {
    e->lastSent = e->time;
    SMPTERec target = SMPTE_REC(e->time);
    // Times in the last hour of the day are cued as zero: 23:59:58:00 becomes 00:00:00:00.
    if (target.hours >= 23) target = SMPTERec{0, 0, 0, 0};
    _HOOK(e, kDECK_REQUEST, 0, kDECK_CUE, &target);
  }
  _SRS422A_EMU_IDLE_TASK_THING(e);
}

void SRS422A_EMU_SET_WIRE_TIMING(SRS422A_EMU* e, bool on) {
  // Needs an existing pipe, so for TCP/IP a call before the listener is up does nothing. Refusing
  // a repeated "on" matters: it would save the wrappers as the raw functions, and they would call
  // themselves.
  if (!e || !e->pipe || bool(e->wireTiming) == on) return;
  CLS_PIPE* p = e->pipe;
  if (on) {
    e->rawRead = p->read, e->rawWrite = p->write, e->rawCount = p->count, e->rawWriteDone = p->writeDone;
    p->read = _WIRE_READ, p->write = _WIRE_WRITE, p->count = _WIRE_COUNT, p->writeDone = _WIRE_DONE;
    e->wireReleased = 0;
    // Caught up with due times of zero, so the first byte in either direction starts its schedule
    // at the current time.
    e->wireCaughtUp = 1;
    e->wireOutLength = 0;
    e->wireNextUs = e->wireOutNextUs = 0;
  } else {
    p->read = e->rawRead, p->write = e->rawWrite, p->count = e->rawCount, p->writeDone = e->rawWriteDone;
  }
  e->wireTiming = on;
}
