// The time-code reader: one pipe to the reader, one parser state per character, one idle hook per
// reader. Codes are compared in the framework's current time-code format, the one the clock runs
// at, so "one frame later" means one frame of that rate.
#include "clock/tc100.h"

#include <cmath>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/qvt.h"
#include "net/c.h"

// Turns a reader's byte stream into reported time codes. Each idle call services the pipe, takes
// the bytes that have arrived and hands them to the parser of the reader's kind; parser state and
// the half-built code live in the TC100, so a code may be split over several reads. A finished
// code that differs from the last one goes through _REPORT to the owner's hook, which also
// restarts the silence deadline. When that deadline passes, _FAULT tells the owner once. The
// simulation and output kinds use neither the parsers nor the silence check.
TC100* gTCHS = nullptr;

namespace {

const u8 kTag[] = "\x05TC100";
constexpr u16 kREAD_MAX = 1000;
constexpr u32 kSILENCE_SECONDS = 2;
constexpr u8 kCR = 13;

// States of the Miranda parser past its eight digits.
enum : u16 { kMIR_BLANK = 8, kMIR_PLUS = 9, kMIR_REST = 10, kSKIP_TO_CR = 99 };

const u8 kMirandaSetup[] = "\x13R*>0\rRF>0\rRT>1\rRU>0\rRS>1\rRM>1\r\x11";
// _POLL sends a fixed 32 bytes, so the text without its closing zero must keep exactly that
// length.
static_assert(sizeof kMirandaSetup - 1 == 32);

void _LOG(const char* text, i32 code) {
  Str255 w;
  QV_PSTR_FROM_C(w, text);
  QV_CORE_MESSAGE(w, code, nullptr, kTag, 0, 2);
}

void _LINK(TC100* r) {
  r->next = gTCHS;
  if (gTCHS) gTCHS->prev = r;
  gTCHS = r;
}

void _UNLINK(TC100* r) {
  if (r->prev) r->prev->next = r->next;
  else if (gTCHS == r) gTCHS = r->next;
  if (r->next) r->next->prev = r->prev;
  r->next = r->prev = nullptr;
}

u32 _FRAMES(SMPTERec t) { return SMPTE_TIME2FRAMES(SMPTE_WORD(t)); }

// Frames from a to b within the day, in the current format (0 to a day less one).
u32 _AHEAD(SMPTERec from, SMPTERec to) {
  const u32 day = SMPTE_DAY_FRAMES();
  if (!day) return 0;
  const u32 a = _FRAMES(from) % day, b = _FRAMES(to) % day;
  // A smaller target means midnight was passed: with a day of 2160000 frames, 2159999 to 0 is 1
  // ahead. A step back by one frame therefore reads as 2159999 ahead, which the continuity tests
  // treat as a jump.
  return b >= a ? b - a : day - a + b;
}

bool _SAME(SMPTERec a, SMPTERec b) { return SMPTE_WORD(a) == SMPTE_WORD(b); }
// A repeated code is not reported and so does not restart the silence deadline: a reader stuck on
// one code counts as silent after 2 s.
bool _IS_NEW(const TC100* r) { return !r->haveLast || !_SAME(r->current, r->last); }

u8 _RATE() {
  const i16 f = SMPTE_GET_FORMAT();
  if (f < 0 || f >= kSMPTE_FORMAT_COUNT) return 25;
  // Rounded up because labels count whole frames: at 29.97 the limit is 30, so frame 29 is valid.
  return u8(std::ceil(gSMTPE[f].perSecond));
}

void _REPORT(TC100* r) {
  r->last = r->current;
  r->haveLast = 1;
  r->silent = 0;
  r->silenceDeadline = TIMEOUT_MARK(0, kSILENCE_SECONDS);
  // The hook gets a pointer into the reader, overwritten by the next report. It must not kill the
  // reader, since the parser loop and _READ go on using it afterwards.
  if (r->hook) r->hook(r, kTC100_EV_TIMECODE, &r->last, r->continuous, r->refcon);
}

void _FAULT(TC100* r) {
  r->continuous = 0;
  if (r->hook) r->hook(r, kTC100_EV_FAULT, nullptr, 0, r->refcon);
}

bool _POLLED(u16 kind) { return kind >= kTC100_POLLED && kind <= kTC100_POLLED_SETUP; }

void _WRITE(TC100* r, const void* bytes, u16 length) {
  if (r->pipe) CLS_PIPE_WRITE_EXTENDED(r->pipe, bytes, length, 0, 0);
}

void _POLL(TC100* r) {
  r->pollDeadline = TIMEOUT_MARK(0, 2);
  if (r->settings.kind == kTC100_MIRANDA) _WRITE(r, kMirandaSetup, 32);
  else _WRITE(r, "L", 1);
}

// A digit into the field the state stands for; states count the characters of "HH:MM:SS:FF".
void _DIGIT(SMPTERec& t, u16 position, u8 digit) {
  u8* field = position < 2 ? &t.hours : position < 5 ? &t.minutes : position < 8 ? &t.seconds : &t.frames;
  // A tens digit overwrites the field and a units digit adds to it, so "23" gives 20, then 23; the
  // digits must arrive in order.
  if (position == 0 || position == 3 || position == 6 || position == 9) *field = digit * 10;
  else *field = u8(*field + digit);
}

bool _IS_DIGIT(u8 c) { return c >= '0' && c <= '9'; }

// ---- default parser: "L" or "V", then "HH:MM:SS:FF" ----

void _DEFAULT_CODE(TC100* r) {
  if (!_IS_NEW(r)) return;
  if (_POLLED(r->settings.kind)) {
    r->continuous = 1;
    // The next request goes out as soon as a new code is in. A repeated code returned above, so
    // the next poll then waits for the 2 s deadline in _READ.
    _POLL(r);
  } else if (!r->haveLast || _AHEAD(r->last, r->current) != 1) {
    // A first code or any step other than one frame restarts the hold. Steps of one frame leave
    // the flag as it was until the hold has run out, then set it.
    r->continuous = 0;
    r->continuityDeadline = TIMEOUT_MARK(10, 0);
  } else if (TIMEOUT_IS_EXPIRED(r->continuityDeadline)) {
    r->continuous = 1;
  }
  _REPORT(r);
}

void _DEFAULT_CHAR(TC100* r, u8 c) {
  // State 0 waits for the leading letter; state n expects character n - 1 of the code.
  if (r->state == 0) {
    if (c == 'L' || c == 'V') r->state = 1, r->current = SMPTERec{};
    return;
  }
  const u16 position = u16(r->state - 1);  // 0 to 10 within "HH:MM:SS:FF"
  const bool colon = position == 2 || position == 5 || position == 8;
  if (colon ? c != ':' : !_IS_DIGIT(c)) {
    r->state = 0;
    // The offending letter may itself open the next code, so it is parsed again rather than lost.
    // With the state already 0 this recursion goes one level deep.
    if (c == 'L' || c == 'V') _DEFAULT_CHAR(r, c);  // a new code starts here
    return;
  }
  if (!colon) _DIGIT(r->current, position, u8(c - '0'));
  if (position < 10) {
    ++r->state;
    return;
  }
  r->state = 0;
  _DEFAULT_CODE(r);
}

// ---- Geologic: "HH:MM:SS:FF" CR, values checked ----

bool _GEOLOGIC_VALID(SMPTERec t) {
  return t.hours <= 23 && t.minutes <= 59 && t.seconds <= 59 && t.frames < _RATE();
}

void _GEOLOGIC_ERROR(TC100* r, u8 c) {
  _LOG("Parser Error", 0);
  // If the bad character is the CR, the line is already over; skipping to the next CR would lose
  // the following line as well.
  r->state = c == kCR ? 0 : kSKIP_TO_CR;
}

void _GEOLOGIC_CODE(TC100* r) {
  if (!_GEOLOGIC_VALID(r->current)) {
    _LOG("Parser Error", 0);
    return;
  }
  if (!_IS_NEW(r)) return;
  const u32 ahead = r->haveLast ? _AHEAD(r->last, r->current) : 0;
  // One skipped frame is tolerated: a step of 1 or 2 keeps the flag, a step of 3 restarts the
  // hold. A deadline of 0 stands for a settled run, and a first code counts as 0 ahead, so it
  // starts unsettled.
  if (ahead < 1 || ahead > 2) r->continuityDeadline = TIMEOUT_MARK(10, 0);
  else if (r->continuityDeadline && TIMEOUT_IS_EXPIRED(r->continuityDeadline)) r->continuityDeadline = 0;
  r->continuous = r->continuityDeadline == 0;
  _REPORT(r);
}

void _GEOLOGIC_CHAR(TC100* r, u8 c) {
  if (r->state == kSKIP_TO_CR) {
    if (c == kCR) r->state = 0;
    return;
  }
  const u16 position = r->state;  // 0 to 10 within "HH:MM:SS:FF", 11 the CR
  if (position == 0) r->current = SMPTERec{};
  if (position == 11) {
    if (c != kCR) return _GEOLOGIC_ERROR(r, c);
    r->state = 0;
    return _GEOLOGIC_CODE(r);
  }
  const bool colon = position == 2 || position == 5 || position == 8;
  if (colon) {
    if (c != ':') return _GEOLOGIC_ERROR(r, c);
  } else {
    if (!_IS_DIGIT(c)) return _GEOLOGIC_ERROR(r, c);
    const u8 d = u8(c - '0');
    // Only tens digits are checked here; an hour of 29 gets this far and is refused by
    // _GEOLOGIC_VALID at the end of the line.
    if ((position == 0 || position == 9) && d > 2) return _GEOLOGIC_ERROR(r, c);
    if ((position == 3 || position == 6) && d > 5) return _GEOLOGIC_ERROR(r, c);
    _DIGIT(r->current, position, d);
  }
  ++r->state;
}

// ---- Miranda LR: "HHMMSSFF" blank "+" ... CR ----

void _MIRANDA_CHAR(TC100* r, u8 c) {
  if (r->state == kSKIP_TO_CR) {
    if (c == kCR) r->state = 0;
    return;
  }
  if (r->state < 8) {
    if (!_IS_DIGIT(c)) {
      r->state = c == kCR ? 0 : kSKIP_TO_CR;
      return;
    }
    if (r->state == 0) r->current = SMPTERec{};
    // Two digits each of hours, minutes, seconds, frames: positions as in "HH:MM:SS:FF".
    static const u16 kPos[8] = {0, 1, 3, 4, 6, 7, 9, 10};
    _DIGIT(r->current, kPos[r->state], u8(c - '0'));
    ++r->state;
    return;
  }
  if (r->state == kMIR_BLANK || r->state == kMIR_PLUS) {
    const u8 want = r->state == kMIR_BLANK ? ' ' : '+';
    if (c == want) ++r->state;
    else r->state = c == kCR ? 0 : kSKIP_TO_CR;
    return;
  }
  if (c != kCR) return;  // the rest of the line is not read
  r->state = 0;
  r->continuous = 1;
  if (_IS_NEW(r)) _REPORT(r);
  // Any complete line, even one repeating the last code, postpones the set-up sequence; only a new
  // code postpones the silence fault.
  r->pollDeadline = TIMEOUT_MARK(0, 2);
}

void _PIPE_STATUS(CLS_PIPE* pipe, i16 status, void*) {
  if (status != kCLS_PIPE_CLOSED && status != kCLS_PIPE_CONNECT_FAILED) return;
  pipe->flags |= kCLS_PIPE_F_BROKEN;
  QVT_GET(&pipe->reconnectTime);
  QVT_ADD_SECONDS(&pipe->reconnectTime, 3);
}

void _SIMULATE(TC100* r) {
  QVT t;
  // Reads the computer clock directly, since QVT_GET may itself be answered from this reader and
  // the offset would then feed on itself. 1500 frames are 60 s at 25 frames per second but 50 s at
  // 30.
  QVT_RTC_GET(&t);
  QVT_SUB_FRAMES(&t, 1500);
  r->current = SMPTERec{t.hour, t.minute, t.second, t.frame};
  if (!_IS_NEW(r)) return;
  r->continuous = 1;
  _REPORT(r);
}

void _OUTPUT(TC100* r) {
  QVT t;
  QVT_GET(&t);
  const SMPTERec now{t.hour, t.minute, t.second, t.frame};
  if (r->haveLast && _SAME(now, r->last)) return;
  r->last = now;
  r->haveLast = 1;
  Str255 text;
  SMPTE_TIME2STRING(SMPTE_WORD(now), text, 1);
  // The string carries its length in the first byte; the limit leaves room to append the CR
  // without that byte overflowing.
  if (text[0] > 250) return;
  text[++text[0]] = kCR;
  _WRITE(r, text + 1, text[0]);
}

void _READ(TC100* r) {
  u16 waiting = 0;
  if (!CLS_PIPE_COUNT(r->pipe, &waiting) || waiting == 0) {
    // A poll waits for the connection: one written into a closed pipe is lost.
    if (TIMEOUT_IS_EXPIRED(r->pollDeadline) && CLS_PIPE_IS_OPEN(r->pipe) &&
        (_POLLED(r->settings.kind) || r->settings.kind == kTC100_MIRANDA))
      _POLL(r);
    return;
  }
  u8 buffer[kREAD_MAX];
  u16 count = waiting < kREAD_MAX ? waiting : kREAD_MAX;
  if (!CLS_PIPE_READ(r->pipe, buffer, &count) || count == 0) return;
  if (count > kREAD_MAX) count = kREAD_MAX;
  // Parsing comes before the backlog test, so the owner hears the codes first and the fault last.
  _TC100_PARSE(r, buffer, count);
  const u16 kind = r->settings.kind;
  // A default code takes 12 bytes, the letter and 11 characters, so more than 14 in one read means
  // codes have piled up and may be late. Geologic input is exempt.
  const bool full = kind == kTC100_MIRANDA ? count > 30 : kind != kTC100_GEOLOGIC && count > 14;
  if (!full) return;
  _LOG("Buffer Full", count);
  r->continuityDeadline = TIMEOUT_MARK(0, 2);
  _FAULT(r);
}

}  // namespace

void _TC100_PARSE(TC100* r, const u8* bytes, u16 count) {
  if (!r || !bytes) return;
  switch (r->settings.kind) {
    case kTC100_GEOLOGIC:
      for (u16 i = 0; i < count; ++i) _GEOLOGIC_CHAR(r, bytes[i]);
      return;
    case kTC100_MIRANDA: {
      u16 i = 0;
      if (count > 30) {
        // Only the newest line matters: the last 30 bytes, from their first line end on.
        i = u16(count - 30);
        // This also abandons a line half read by an earlier call. With 50 bytes, parsing starts at
        // byte 20 and drops everything up to the first CR.
        r->state = kSKIP_TO_CR;
      }
      for (; i < count; ++i) _MIRANDA_CHAR(r, bytes[i]);
      return;
    }
    default:
      for (u16 i = 0; i < count; ++i) _DEFAULT_CHAR(r, bytes[i]);
      return;
  }
}

void _TC100_IDLE(void* refcon) {
  auto* r = static_cast<TC100*>(refcon);
  if (r->pipe) CLS_PIPE_IDLE(r->pipe);
  switch (r->settings.kind) {
    case kTC100_SIMULATION: _SIMULATE(r); return;
    case kTC100_OUTPUT: _OUTPUT(r); return;
    default: break;
  }
  if (r->pipe) _READ(r);
  // The silent flag keeps the fault from repeating on each idle call; _REPORT clears it.
  if (!r->silent && TIMEOUT_IS_EXPIRED(r->silenceDeadline)) {
    r->silent = 1;
    _FAULT(r);
  }
}

TC100* TC100_NEW(const Tc100Settings* settings, TC100_HOOK hook, void* refcon) {
  if (!settings) return nullptr;
  auto* r = static_cast<TC100*>(MEM_NEW_PTR(sizeof(TC100), kMEM_CLEAR));
  if (!r) return nullptr;
  _LOG("Initializing TC lock", settings->kind);
  r->settings = *settings;
  r->hook = hook;
  r->refcon = refcon;
  CLS_ADR* a = &r->settings.address;
  if (r->settings.kind != kTC100_SIMULATION) {
    if (r->settings.kind == kTC100_POLLED_SETUP && a->kind == kCLS_ADR_SERIAL) {
      // A port name that is not found leaves the port settings alone, and the pipe is still opened
      // below.
      const i32 index = C_INDEX_FROM_NAME(a->serialName);
      if (C_CON* con = index >= 0 ? C_CON_FROM_INDEX(u16(index)) : nullptr) {
        con->settings.speed = 9;
        con->settings.dataBits = 4;
        con->settings.parity = 1;
        con->settings.stopBits = 1;
        con->packetSize = 4000;
      }
    }
    r->pipe = CLS_PIPE_NEW(&r->pipes, a->kind, _PIPE_STATUS, r, 0, 0);
    // Nothing is hooked or linked yet, so freeing the block is enough.
    if (!r->pipe) {
      MEM_DISPOSE_PTR(&r);
      return nullptr;
    }
    r->pipe->flags &= ~kCLS_PIPE_F_AUTO_RECONNECT;
    CLS_PIPE_OPEN_ASYNC(r->pipe, a);
    // The leading length byte, 11, counts the nine characters of U23580000, the CR and the G;
    // change it along with the text.
    if (r->settings.kind == kTC100_POLLED_SETUP) CLS_PIPE_WRITE_SYNC_PSTR(r->pipe, reinterpret_cast<ConstStringPtr>("\x0BU23580000\rG"));
  }
  // Armed from the start, so a reader that never speaks is reported too.
  r->silenceDeadline = TIMEOUT_MARK(0, kSILENCE_SECONDS);
  r->hookId = QV_CORE_HOOK_REGISTER_EXTENDED_C(_TC100_IDLE, r, kQVHOOK_IDLE, "TC100", 1);
  _LINK(r);
  return r;
}

bool TC100_KILL(TC100** reader) {
  if (!reader || !*reader) return false;
  TC100* r = *reader;
  // The idle hook goes first, so it cannot run on a half-dismantled reader.
  if (r->hookId) QV_CORE_HOOK_UNREGISTER(r->hookId);
  if (r->pipe) {
    // Detached before the kill, so that closing the pipe no longer reaches _PIPE_STATUS.
    r->pipe->hook = nullptr;
    CLS_PIPE_KILL(r->pipe, &r->pipes);
    r->pipe = nullptr;
  }
  _UNLINK(r);
  MEM_DISPOSE_PTR(reader);
  *reader = nullptr;
  return true;
}

void TC100_INIT_PREFS(Tc100Settings* settings) {
  if (!settings) return;
  std::memset(settings, 0, sizeof *settings);
  settings->one = 1;
  settings->kind = kTC100_POLLED_SETUP;
  CLS_ADR_INIT(&settings->address);
}

