// The UVW-1400 deck driver's byte loop: a command or a poll is built into its bytes, each byte is
// written when the last write is done and waits for the deck's acknowledge (75 frames, 3000 for the
// search's end), the reply bytes of a poll are collected, and the exchange ends by decoding the
// reply and completing the command. Every taken command ends exactly once: done, failed, aborted,
// replaced before it was sent, or not answered in time.
#include "recorders/uvw.h"

#include <cmath>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/str.h"

namespace {

constexpr u8 kPOLL_BYTES[9] = {0xD7, 0xA0, 0xB0, 0xA0, 0x67, 0xA0, 0xB2, 0xA0, 0};
constexpr u8 kPOLL_REPLY[9] = {5, 8, 5, 8, 5, 8, 5, 8, 0};

void _LOG(const char* where) {
  Str255 w;
  QV_PSTR_FROM_C(w, where);
  QV_CORE_ERROR(w, 0, nullptr);
}

void _UVW_PIPE_STATUS(CLS_PIPE*, i16, void*) {}

void _END(UvwCommand* c, i32 result) {
  UVW_COMPLETION completion = c->completion;
  c->completion = nullptr;
  if (completion) completion(result, c->ref);
}


void _SEND(UvwDriver* d, const u8* bytes, u8 count, u16 replyCount) {
  d->bytes[0] = count;
  std::memcpy(d->bytes + 1, bytes, count);
  d->sent = 0;
  d->replyCount = replyCount;
  d->reply[0] = 0;
  d->state = 1;
}

void _ARM(UvwDriver* d, u32 frames) {
  QVT_GET(&d->deadline);
  QVT_ADD_FRAMES(&d->deadline, frames);
}

// Builds the current command's bytes (the next poll when none); false when nothing goes out.
bool _UVW_START_COMMAND(UvwDriver* d) {
  u8 b[16];
  u8 n = 0;
  const f32 v = d->current.value;
  switch (d->current.action) {
    case kDECK_PLAY: b[n++] = v >= 0 ? 0x3A : 0x4A; break;
    case kDECK_STOP: b[n++] = 0x3F; break;
    case kDECK_STILL: b[n++] = 0x4F; break;
    case kDECK_SHUTTLE: {
      const f32 c = v > 100.0f ? 100.0f : v < -100.0f ? -100.0f : v;
      b[n++] = c >= 0 ? 0xB5 : 0xB6;
      b[n++] = u8(0x30 + i32(std::fabs(c)) / 12);
      break;
    }
    case kDECK_EJECT: b[n++] = 0x2A; break;
    case kDECK_FFWD: b[n++] = 0xAB; break;
    case kDECK_REWIND: b[n++] = 0xAC; break;
    case kDECK_RECORD: b[n++] = 0xFA, b[n++] = 0xD8, b[n++] = 0xCA; break;
    case kDECK_CUE: {
      const SMPTERec t = d->current.target;
      b[n++] = 0xDF;
      b[n++] = 0x93;
      for (u8 part : {t.hours, t.minutes, t.seconds, t.frames}) {
        b[n++] = u8('0' + (part / 10) % 10);
        b[n++] = u8('0' + part % 10);
      }
      b[n++] = 0x40;
      break;
    }
    case 0: break;
    default:
      // An action the deck has no command for: the next poll runs in its place and ends it.
      _LOG("[UVWVTR] Unknown Action!");
      break;
  }
  if (n) {
    _SEND(d, b, n, 0);
    return true;
  }
  if (++d->pollCount >= 9) {
    d->pollCount = 0;
    return false;
  }
  const u8 poll = kPOLL_BYTES[d->pollCount - 1];
  _SEND(d, &poll, 1, kPOLL_REPLY[d->pollCount - 1]);
  return true;
}

bool _FINAL_BYTE_FOLLOWS(const UvwDriver* d) {
  return d->current.action == kDECK_EJECT || d->current.action == kDECK_CUE;
}

// Eight ASCII digits, two for each of hours, minutes, seconds and frames.
bool _DIGITS_TC(const u8* r, SMPTERec* out) {
  u8 v[4];
  for (int i = 0; i < 4; ++i) {
    const u8 hi = r[2 * i], lo = r[2 * i + 1];
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return false;
    v[i] = u8((hi - '0') * 10 + (lo - '0'));
  }
  *out = SMPTERec{v[0], v[1], v[2], v[3]};
  return true;
}

void _SET_BIT(u32* word, u32 bit, bool on) { *word = on ? (*word | bit) : (*word & ~bit); }

void _DECODE_POLL(UvwDriver* d) {
  const u8* r = d->reply + 1;  // r[0] is reply byte 1
  const u8 n = d->reply[0];
  switch (d->pollCount) {
    case 1: {
      if (n < 5) return;
      u32 w = d->status;
      _SET_BIT(&w, kUVW_NO_TAPE, r[0] & 0x08);
      _SET_BIT(&w, kUVW_PLAY, (r[3] & 0x80) && !(r[4] & 0x80));
      _SET_BIT(&w, kUVW_SHUTTLE, r[4] & 0x30);
      _SET_BIT(&w, kUVW_STILL, r[4] & 0x80);
      _SET_BIT(&w, kUVW_REWIND, r[3] & 0x20);
      _SET_BIT(&w, kUVW_FFWD, r[3] & 0x40);
      _SET_BIT(&w, kUVW_CUE, r[2] & 0x02);
      _SET_BIT(&w, kUVW_STOP, r[3] & 0x10);
      d->status = w;
      break;
    }
    case 2: case 4: case 6: case 8:
      if (n >= 8) _DIGITS_TC(r, &d->time);
      break;
    case 3:
      if (n >= 1) _SET_BIT(&d->status, kUVW_LOCAL, r[0] & 0x08);
      break;
    case 7: {
      u32 v = 0;
      for (u8 i = 0; i < n; ++i) {
        const u8 c = r[i];
        const int x = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (x < 0) return;
        v = (v << 4) | u32(x);
      }
      d->poll = v;
      break;
    }
    default: break;
  }
}

void _REPORT(UvwDriver* d) {
  if (!d->hook) return;
  if (d->status != d->lastStatus) {
    d->lastStatus = d->status;
    d->hook(d, 0, kUVW_WHICH_STATUS, &d->status, d->refcon);
  }
  if (SMPTE_WORD(d->time) != SMPTE_WORD(d->lastTime)) {
    d->lastTime = d->time;
    d->hook(d, 0, kUVW_WHICH_TIME, &d->time, d->refcon);
  }
  if (d->poll != d->lastPoll) {
    d->lastPoll = d->poll;
    d->hook(d, 0, kUVW_WHICH_POLL, &d->poll, d->refcon);
  }
}

}  // namespace

void _UVW_COMMAND_DONE(UvwDriver* d) {
  d->state = 0;
  if (d->success) {
    const u8 first = d->reply[0] ? d->reply[1] : 0;
    if (d->current.action == kDECK_EJECT)
      d->success = first == 0x03;
    else if (d->current.action == kDECK_CUE)
      d->success = first == 0x01;
    else if (d->sent == 1 && d->replyCount)
      _DECODE_POLL(d);
  }
  if (!d->finished) _END(&d->current, d->success ? 0 : 1);
  d->finished = 0;
  std::memset(&d->current, 0, sizeof d->current);
}

void _UVW_PARSE(UvwDriver* d, const u8* bytes, u16 count) {
  for (u16 i = 0; i < count && d->state != 4; ++i) {
    const u8 b = bytes[i];
    if (d->state == 2) {
      if (b == kUVW_ACK) {
        if (d->sent < d->bytes[0])
          d->state = 1;
        else if (d->replyCount == 0)
          d->state = _FINAL_BYTE_FOLLOWS(d) ? 3 : 4;
        else
          d->state = 3;
      } else if (b == kUVW_NAK || b == kUVW_ERROR) {
        d->success = 0;
        d->state = 4;
      }
    } else if (d->state == 3) {
      if (d->reply[0] < 255) d->reply[1 + d->reply[0]++] = b;
      const u16 expected = d->replyCount ? d->replyCount : 1;
      if (d->reply[0] < expected)
        _ARM(d, kUVW_BYTE_FRAMES);
      else
        d->state = 4;
    }
  }
}

void UVW_INIT_PREFS(UvwPrefs* prefs) {
  if (prefs) CLS_ADR_INIT(prefs);
}

// The connection chooser ("Device Connection") comes with the window layer; headless nothing changes.
// The deck's connection in the window layer's host dialog; headless nothing changes.
bool UVW_EDIT_PREFS(UvwPrefs* prefs) {
  if (!prefs) return false;
  Str255 prompt;
  QV_PSTR_FROM_C(prompt, "Device Connection");
  return CLS_SELECT_HOST(prefs, prompt);
}

UvwDriver* UVW_NEW(const UvwPrefs* prefs, UVW_HOOK hook, void* refcon) {
  if (!prefs) return nullptr;
  auto* d = static_cast<UvwDriver*>(MEM_NEW_PTR(sizeof(UvwDriver), kMEM_CLEAR));
  if (!d) return nullptr;
  CLS_ADR address = *prefs;
  CLS_PIPE_NEW(&d->pipe, address.kind, _UVW_PIPE_STATUS, d, 0, 0);
  if (!d->pipe) {
    MEM_DISPOSE_PTR(&d);
    return nullptr;
  }
  d->pipe->flags |= kCLS_PIPE_F_AUTO_RECONNECT;
  d->hook = hook;
  d->refcon = refcon;
  d->status = kUVW_LOCAL | kUVW_OFFLINE;  // reported on the first pass, so the owner starts from it
  CLS_PIPE_OPEN_ASYNC(d->pipe, &address);
  return d;
}

void UVW_KILL(UvwDriver** address) {
  if (!address || !*address) return;
  UvwDriver* d = *address;
  if (!d->finished) _END(&d->current, 1);
  if (d->hasPending) _END(&d->pending, 1);
  CLS_PIPE_KILL(d->pipe, &d->pipe);
  MEM_DISPOSE_PTR(address);
}

u8 UVW_CONTROL(UvwDriver* d, u32 action, f32 value, void* argument, UVW_COMPLETION completion, DECK_REF ref) {
  if (!d || action == 0 || action > kDECK_ABORT) return 0;
  if (action == kDECK_ABORT) {
    if (d->state != 0 && !d->finished) {
      d->success = 0;
      _END(&d->current, 1);
      d->finished = 1;
    }
    if (completion) completion(0, ref);
    return 1;
  }
  if (action == kDECK_CUE && !argument) return 0;
  if (!(value >= -1e9f && value <= 1e9f)) return 0;
  // A waiting command the deck never saw is replaced: it ends failed.
  if (d->hasPending) _END(&d->pending, 1);
  UvwCommand& c = d->pending;
  std::memset(&c, 0, sizeof c);
  c.action = action;
  c.completion = completion;
  c.ref = ref;
  if (action == kDECK_PLAY || action == kDECK_SHUTTLE || action == kDECK_SEARCH) c.value = value;
  if (action == kDECK_CUE) std::memcpy(&c.target, argument, sizeof c.target);
  d->hasPending = 1;
  return 1;
}

void UVW_IDLE(UvwDriver* d) {
  if (!d) return;
  CLS_PIPE_IDLE(d->pipe);
  if (!CLS_PIPE_IS_OPEN(d->pipe)) return;
  QVT now;
  switch (d->state) {
    case 0:
      if (d->hasPending) {
        d->current = d->pending;
        d->hasPending = 0;
        std::memset(&d->pending, 0, sizeof d->pending);
      }
      d->success = 1;
      d->finished = 0;
      if (!_UVW_START_COMMAND(d)) {
        // The cycle restarts; a command that had no bytes of its own waits for the next poll.
        break;
      }
      break;
    case 1:
      if (!CLS_PIPE_IS_WRITE_DONE(d->pipe)) break;
      {
        u16 one = 1;
        CLS_PIPE_WRITE(d->pipe, d->bytes + 1 + d->sent, &one);
        ++d->sent;
        d->state = (d->replyCount && d->sent == d->bytes[0]) ? 3 : 2;
        _ARM(d, d->current.action == kDECK_CUE && d->sent == d->bytes[0] ? kUVW_SEARCH_FRAMES : kUVW_BYTE_FRAMES);
      }
      break;
    case 2:
    case 3:
      QVT_GET(&now);
      if (QVT_AFTER(&now, &d->deadline)) {
        // The deck did not answer: off-line, and the command ends failed.
        d->status |= kUVW_OFFLINE;
        d->success = 0;
        _UVW_COMMAND_DONE(d);
      }
      break;
    case 4: _UVW_COMMAND_DONE(d); break;
    default: d->state = 0; break;
  }
  u16 waiting = 0;
  if (CLS_PIPE_COUNT(d->pipe, &waiting) && waiting) {
    u8 buffer[255];
    u16 n = waiting > sizeof buffer ? u16(sizeof buffer) : waiting;
    if (CLS_PIPE_READ(d->pipe, buffer, &n) && n) {
      d->status &= ~kUVW_OFFLINE;
      _UVW_PARSE(d, buffer, n);
    }
  }
  _REPORT(d);
}
