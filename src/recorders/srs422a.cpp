// The Sony 9-pin deck driver. The deck is polled for status and time whenever the port is on-line
// and idle, and asked for its device type while it is off-line; each action becomes one queued
// command whose reply ends the caller's action. Search and cue are jobs that end when the deck
// reports the target time, when their deadline passes, or when a newer action aborts them.
#include "recorders/srs422a.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "framework/tools.h"
#include "platform/os_clock.h"
#include "net/c.h"

SRS422A* gSRS422A_DEVSES = nullptr;

namespace {

constexpr u8 kDEFAULT_SEARCH_SPEED = 20;
constexpr u32 kCUE_DEADLINE_S = 20;
constexpr u32 kBUSY_GRACE_S = 5;
constexpr u32 kTIME_HOLD_TICKS = 60;
constexpr u32 kRECONNECT_S = 3;
constexpr i32 kJ_CUE_TOLERANCE = 9;
constexpr u32 kMAX_SEARCH_FRAMES = 24 * 3600 * 60;  // a day at the highest frame rate

// Before the first poll has come back, a round trip is taken as this long (a few bytes each way
// at 38400 baud and the deck's answer time).
constexpr u32 kDEFAULT_ROUND_TRIP_US = 8000;
constexpr u32 kROUND_TRIP_MARGIN_US = 1000;
constexpr u64 kDUE_STALE_US = 40000;  // an announcement a frame past its instant is forgotten

void _LOG(const char* where, i32 code, const std::string& text = "") { _STDP_LOG(where, code, text.c_str()); }

bool _IS_POLL(const StdpCommand* c) {
  return c->tag == FOURCC("stat") || c->tag == FOURCC("time") || c->tag == FOURCC("devi");
}

// The line is kept free for what is due: a queued action always goes before a queued poll, and no
// poll starts when its reply, at the line's measured round trip, could still be coming at the
// instant an announced action is due. A poll is thus never what delays a transport command.
void _OFFER(SRS422A* d, StdpCommand** slot) {
  StdpCommand* c = *slot;
  if (!c) return;
  const u64 now = OS_CLOCK_STEADY_US();
  if (d->dueAt && now > d->dueAt + kDUE_STALE_US) d->dueAt = 0;
  const u64 busy = (d->roundTripUs ? d->roundTripUs : kDEFAULT_ROUND_TRIP_US) + kROUND_TRIP_MARGIN_US;
  if (!_IS_POLL(c)) {
    // An action inside the kept time is the one the line was kept for; one that goes out before
    // (another command) leaves the announcement standing.
    if (d->dueAt && now + busy >= d->dueAt) d->dueAt = 0;
    return;
  }
  for (const StdpCommand* q = d->port->queue; q; q = q->next) {
    if (!_IS_POLL(q)) {
      *slot = nullptr;
      return;
    }
  }
  if (d->dueAt && now + busy >= d->dueAt) {
    *slot = nullptr;
    return;
  }
  d->pollAt = now;
}

// A poll's reply: the round trip kept is the longest of late, decaying by an eighth per reply.
void _MEASURE(SRS422A* d) {
  if (!d->pollAt) return;
  const u64 took = OS_CLOCK_STEADY_US() - d->pollAt;
  d->pollAt = 0;
  const u32 decayed = d->roundTripUs - d->roundTripUs / 8;
  const u32 sample = took > 1000000 ? 1000000 : u32(took);
  d->roundTripUs = sample > decayed ? sample : decayed;
}

void _REPORT(SRS422A* d, u32 which, void* data) {
  if (d->hook) d->hook(d, kDECK_REPORT, which, 0, data, d->refcon);
}

void _SET_STATUS(SRS422A* d, u32 status) {
  if (status == d->status) return;
  d->status = status;
  _REPORT(d, kDECK_WHICH_STATUS, &d->status);
}

void _SET_TIME(SRS422A* d, u32 time) {
  d->time = time;
  SMPTERec r = SMPTE_REC(time);
  _REPORT(d, kDECK_WHICH_TIME, &r);
}

bool _IS_SERIAL(const CLS_ADR* a) { return a->kind == kCLS_ADR_SERIAL; }

void _PIPE_STATUS(CLS_PIPE* pipe, i16 status, void* refcon) {
  auto* d = static_cast<SRS422A*>(refcon);
  switch (status) {
    case kCLS_PIPE_OPENED:
    case kCLS_PIPE_REOPENED: d->pipeOpen = 1; break;
    case kCLS_PIPE_CLOSED:
    case kCLS_PIPE_CONNECT_FAILED:
      d->pipeOpen = 0;
      pipe->flags |= kCLS_PIPE_F_BROKEN;
      QVT_GET_LAST(&pipe->reconnectTime);
      QVT_ADD_SECONDS(&pipe->reconnectTime, kRECONNECT_S);
      break;
    default: break;
  }
}

void _ABORT_JOB(SRS422A* d, i32 result);

u32 _STDP_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF) {
  auto* d = static_cast<SRS422A*>(port->owner);
  if (code != kSTDP_REPLY) {
    d->pollAt = 0;
    return 0;
  }
  _MEASURE(d);
  const u8* b = static_cast<const u8*>(data);
  if (cmd->tag == FOURCC("stat")) {
    u8 s[5] = {};
    for (u32 i = 0; i < 5 && i < length; ++i) s[i] = b[i];
    u32 word = d->status & (kSRS422A_OFFLINE | kSRS422A_SEARCH_JOB | kSRS422A_CUE_JOB);
    if (s[1] & 0x01) word |= kSRS422A_PLAY;
    if (s[1] & 0x20) word |= kSRS422A_STOP;
    if (s[0] & 0x20) word |= kSRS422A_NO_TAPE;
    if (s[0] & 0x01) word |= kSRS422A_LOCAL;
    if (s[2] & 0x20) word |= kSRS422A_SHUTTLE;
    if (s[2] & 0x02) word |= kSRS422A_STILL;
    if (s[1] & 0x04) word |= kSRS422A_FFWD;
    if (s[1] & 0x08) word |= kSRS422A_REWIND;
    if ((s[1] & 0x02) || (s[4] & 0x10)) word |= kSRS422A_RECORD;
    d->cueComplete = s[2] & 0x01;
    d->busy = s[4] & 0x01;
    if (word != d->status) {
      // A deck that was under local control when the word changed has had its job taken away.
      if (d->status & kSRS422A_LOCAL) _ABORT_JOB(d, kDECK_ABORTED);
      word = (word & ~(kSRS422A_SEARCH_JOB | kSRS422A_CUE_JOB)) |
             (d->status & (kSRS422A_SEARCH_JOB | kSRS422A_CUE_JOB));
      _SET_STATUS(d, word);
    }
  } else if (cmd->tag == FOURCC("time")) {
    const u8 second = cmd->replyCommand2;
    if (second != 0x00 && second != 0x04 && second != 0x06 && second != 0x14) return 0;
    if (d->holdDeadline) {
      if (!TIMEOUT_IS_EXPIRED(d->holdDeadline)) return 0;
      d->holdDeadline = 0;
    }
    if (length < 4) return 0;
    u32 time = (d->status & kSRS422A_NO_TAPE) ? kSMPTE_NO_TIME : _SRS422A_BCD2TC(b);
    const u8 drop = (b[0] >> 6) & 1;
    if (time != d->time || drop != d->dropFrame) {
      d->dropFrame = drop;
      _SET_TIME(d, time);
    }
  } else if (cmd->tag == FOURCC("devi")) {
    if (length < 2) return 0;
    Str255 name;
    _SRS422A_DEVCODE_TO_NAME(b[0], b[1], name);
    _LOG("[SRS422A] Device Type", 0, std::string(reinterpret_cast<const char*>(name + 1), name[0]));
    d->typeKnown = 1;
    if ((b[0] & 0xF0) == 0xB0 && b[1] == 0x70) {
      d->isJ = 1;
      _LOG("[SRS422A] vtr->ISJ3", 0);
    }
  }
  return 0;
}

// The caller's action ends with 0 when the deck answered, -1 otherwise; a negative acknowledge
// that will be resent is not an end.
u32 _ACTION_COMPLETION(StdpPort*, u32 code, StdpCommand* cmd, void*, u32, STDP_REF ref) {
  if (code == kSTDP_NACK && cmd->provisional) return 0;
  auto completion = reinterpret_cast<DECK_COMPLETION>(cmd->ref2);
  if (completion) completion(code == kSTDP_REPLY ? kDECK_DONE : kDECK_FAILED, ref);
  return 0;
}

bool _SEND(SRS422A* d, u32 tag, u8 command, u8 second, const u8* data, u8 length, u8 key = 0,
           DECK_COMPLETION completion = nullptr, DECK_REF ref = 0, bool withAction = false) {
  return STDP_CMD_TYPE1(d->port, tag, command, second, data, length, key,
                        withAction ? _ACTION_COMPLETION : nullptr, ref,
                        reinterpret_cast<STDP_REF>(completion)) != 0;
}

void _POLL(SRS422A* d) {
  static const u8 kStatus = 0x05, kTime = 0x03;
  STDP_CMD_TYPE1(d->port, FOURCC("stat"), 6, 0x20, &kStatus, 1, 0, _STDP_COMPLETION, 0, 0);
  STDP_CMD_TYPE1(d->port, FOURCC("time"), 6, 0x0C, &kTime, 1, 0, _STDP_COMPLETION, 0, 0);
}

u32 _STDP_STATUS(StdpPort*, u32 event, u32, void* owner, void* argument) {
  auto* d = static_cast<SRS422A*>(owner);
  switch (event) {
    case kSTDP_EV_OFFER:
      _OFFER(d, static_cast<StdpCommand**>(argument));
      break;
    case kSTDP_EV_IDLE_ONLINE:
      if (d->captured && !d->relaying) {
        d->relaying = 1;
        _LOG("[SRS422A] VTR Captured by Emu", 0);
      }
      if (!d->relaying) _POLL(d);
      break;
    case kSTDP_EV_IDLE_OFFLINE:
      STDP_CMD_TYPE1(d->port, FOURCC("devi"), 0, 0x11, nullptr, 0, 0, _STDP_COMPLETION, 0, 0);
      break;
    case kSTDP_EV_WENT_OFFLINE:
      if (d->typeKnown) {
        d->typeKnown = 0;
        _LOG("[SRS422A] Device went Offline", 0);
      }
      _ABORT_JOB(d, kDECK_FAILED);
      _SET_STATUS(d, d->status | kSRS422A_OFFLINE);
      if (d->time != kSMPTE_NO_TIME) _SET_TIME(d, kSMPTE_NO_TIME);
      break;
    case kSTDP_EV_WENT_ONLINE:
      if (d->time != kSMPTE_NO_TIME) _SET_TIME(d, kSMPTE_NO_TIME);
      _SET_STATUS(d, d->status & ~kSRS422A_OFFLINE);
      break;
    default: break;
  }
  return 0;
}

void _ABORT_JOB(SRS422A* d, i32 result) {
  if (!d->job) return;
  if (d->status & kSRS422A_SEARCH_JOB) _SET_STATUS(d, d->status & ~kSRS422A_SEARCH_JOB);
  if (d->status & kSRS422A_CUE_JOB) _SET_STATUS(d, d->status & ~kSRS422A_CUE_JOB);
  static const u8 kZero = 0;
  if (d->port && !d->port->dying) _SEND(d, FOURCC("stil"), 2, 0x13, &kZero, 1);
  d->job = 0;
  DECK_COMPLETION completion = d->jobCompletion;
  d->jobCompletion = nullptr;
  if (completion) completion(result, d->jobRef);
}

void _START_JOB(SRS422A* d, u16 kind, u32 bit, u32 seconds, DECK_COMPLETION completion, DECK_REF ref) {
  _SET_STATUS(d, d->status | bit);
  d->job = kind;
  d->jobCompletion = completion;
  d->jobRef = ref;
  d->jobDeadline = TIMEOUT_MARK(0, seconds);
}

i32 _FRAMES_APART(u32 a, u32 b) {
  const i64 fa = SMPTE_TIME2FRAMES(a), fb = SMPTE_TIME2FRAMES(b);
  return i32(fa > fb ? fa - fb : fb - fa);
}

u8 _TRANSPORT(SRS422A* d, DeckAction action, f32 value, DECK_COMPLETION completion, DECK_REF ref) {
  static const struct {
    u32 tag;
    u8 command, second;
  } kPlain[] = {{0, 0, 0},
                {FOURCC("play"), 2, 0x01},
                {FOURCC("stop"), 2, 0x00},
                {FOURCC("stil"), 2, 0x13},
                {FOURCC("shut"), 2, 0x13},
                {FOURCC("ejct"), 2, 0x0F},
                {FOURCC("ffwd"), 2, 0x10},
                {FOURCC("rewi"), 2, 0x20},
                {FOURCC("reco"), 2, 0x02},
                {FOURCC("edon"), 2, 0x65},
                {FOURCC("edit"), 2, 0x64}};
  u8 data[1] = {0};
  u8 length = 0;
  u8 second = kPlain[action].second;
  if (action == kDECK_PLAY && value < 0) {
    second = 0x23, data[0] = 0x40, length = 1;
  } else if (action == kDECK_STILL) {
    length = 1;
  } else if (action == kDECK_SHUTTLE) {
    const f32 magnitude = value < 0 ? -value : value;
    data[0] = u8(magnitude / 100.0f * 255.0f);
    second = value < 0 ? 0x23 : 0x13;
    length = 1;
  }
  return _SEND(d, kPlain[action].tag, kPlain[action].command, second, data, length, 1, completion, ref, true) ? 1 : 0;
}

}  // namespace

// ---- settings ----

void SRS422A_INIT_PREFS(Srs422aPrefs* prefs) {
  if (!prefs) return;
  std::memset(prefs, 0, sizeof *prefs);
  CLS_ADR_INIT(&prefs->address);
  prefs->searchSpeed = kDEFAULT_SEARCH_SPEED;
  prefs->marker = 'P';
}

// The deck's connection in the window layer's host dialog; headless nothing changes.
bool SRS422A_EDIT_PREFS(Srs422aPrefs* prefs) {
  if (!prefs) return false;
  Str255 prompt;
  QV_PSTR_FROM_C(prompt, "Select VTR Connection");
  return CLS_SELECT_HOST(&prefs->address, prompt);
}

// ---- the driver ----

SRS422A* SRS422A_NEW(const Srs422aPrefs* prefs, DeckOwnerHook hook, void* refcon) {
  if (!prefs) return nullptr;
  auto* d = static_cast<SRS422A*>(MEM_NEW_PTR(sizeof(SRS422A), kMEM_CLEAR));
  if (!d) return nullptr;
  d->prefs = *prefs;
  d->time = kSMPTE_NO_TIME;
  CLS_ADR* a = &d->prefs.address;
  u16 index = 0;
  if (_IS_SERIAL(a)) {
    const i32 i = C_INDEX_FROM_NAME(a->serialName);
    if (C_CON* con = i >= 0 ? C_CON_FROM_INDEX(u16(i)) : nullptr) {
      index = u16(i);
      con->settings.speed = 12;    // 38400 baud
      con->settings.dataBits = 4;  // 8 bits
      con->settings.parity = 3;    // odd
      con->settings.handshake = 1; // none
    }
  }
  CLS_PIPE_NEW(&d->pipe, a->kind, _PIPE_STATUS, d, 0, index);
  StdpParams p{};
  p.protocol = kSTDP_VTR;
  p.controller = 1;
  p.tickValue = 30;
  if (d->pipe) d->port = STDP_PORT_NEW(&p, d->pipe, _STDP_STATUS, d, nullptr);
  if (!d->port) {
    CLS_PIPE_KILL(d->pipe, &d->pipe);
    MEM_DISPOSE_PTR(&d);
    return nullptr;
  }
  d->pipe->flags |= kCLS_PIPE_F_AUTO_RECONNECT;
  d->hook = hook;
  d->refcon = refcon;
  MEM_LLD_LINK_END(d, &gSRS422A_DEVSES);
  CLS_PIPE_OPEN_ASYNC(d->pipe, a);
  return d;
}

void SRS422A_KILL(SRS422A** address) {
  if (!address || !*address) return;
  SRS422A* d = *address;
  // The job's caller and every queued action hear the end, each once.
  _ABORT_JOB(d, kDECK_ABORTED);
  STDP_PORT_KILL(&d->port);
  CLS_PIPE_KILL(d->pipe, &d->pipe);
  MEM_LLD_UNLINK(d, &gSRS422A_DEVSES);
  MEM_DISPOSE_PTR(address);
}

void SRS422A_IDLE(SRS422A* d) {
  if (!d) return;
  if (d->captured && d->relaying) {
    CLS_PIPE_IDLE(d->pipe);
    return;
  }
  if (d->pipeOpen)
    STDP_PORT_IDLE(d->port);
  else
    CLS_PIPE_IDLE(d->pipe);
  if (!d->job) return;
  if (TIMEOUT_IS_EXPIRED(d->jobDeadline)) {
    const bool near = d->time != kSMPTE_NO_TIME && _FRAMES_APART(d->time, d->target) <= kJ_CUE_TOLERANCE;
    _ABORT_JOB(d, d->job == 2 && d->isJ && d->cueComplete && near ? kDECK_DONE : kDECK_DEADLINE);
    return;
  }
  if (d->job == 1) {
    if (d->time == d->target) _ABORT_JOB(d, kDECK_DONE);
    return;
  }
  if (d->busy) {
    d->wasBusy = 1;
    const u32 grace = TIMEOUT_MARK(0, kBUSY_GRACE_S);
    if (i32(grace - d->jobDeadline) > 0) d->jobDeadline = grace;
  }
  if (d->time == d->target && !d->busy && d->cueComplete && d->wasBusy &&
      (d->status & (kSRS422A_STOP | kSRS422A_STILL)))
    _ABORT_JOB(d, kDECK_DONE);
}

u8 SRS422A_CONTROL(SRS422A* d, DeckAction action, f32 value, void* argument, DECK_COMPLETION completion,
                   DECK_REF ref) {
  if (!d || d->captured || action == 0 || action > kDECK_EDIT_PRESET) return 0;
  // Out-of-range and non-numeric values are refused before anything changes.
  if (action == kDECK_SHUTTLE && !(value >= -100.0f && value <= 100.0f)) return 0;
  if (action == kDECK_SEARCH && !(value >= -f32(kMAX_SEARCH_FRAMES) && value <= f32(kMAX_SEARCH_FRAMES))) return 0;
  const bool localOrOut = d->status & (kSRS422A_LOCAL | kSRS422A_NO_TAPE);
  if (action <= kDECK_RECORD) _ABORT_JOB(d, kDECK_ABORTED);
  if (action <= kDECK_EDIT_OFF) return _TRANSPORT(d, action, value, completion, ref);
  switch (action) {
    case kDECK_SEARCH: {
      if (value == 0 || localOrOut) return 0;
      _ABORT_JOB(d, kDECK_ABORTED);
      const i32 frames = i32(value);
      u32 target = d->time;
      SMPTE_TIMEADD(&target, frames);
      const u8 speed = d->prefs.searchSpeed ? d->prefs.searchSpeed : kDEFAULT_SEARCH_SPEED;
      if (!_SEND(d, FOURCC("shut"), 2, frames > 0 ? 0x13 : 0x23, &speed, 1)) return 0;
      d->target = target;
      _START_JOB(d, 1, kSRS422A_SEARCH_JOB, 2 * u32(frames < 0 ? -frames : frames), completion, ref);
      return 1;
    }
    case kDECK_CUE: {
      if (!argument || localOrOut) return 0;
      _ABORT_JOB(d, kDECK_ABORTED);
      d->wasBusy = 0;
      const u32 target = SMPTE_WORD(*static_cast<const SMPTERec*>(argument));
      d->target = target;
      if (target == d->time) {
        if (completion) completion(kDECK_DONE, ref);
        return 1;
      }
      u8 bcd[4];
      _SRS422A_TC2BCD(target, bcd);
      if (!_SEND(d, FOURCC("sear"), 2, 0x31, bcd, 4)) return 0;
      _START_JOB(d, 2, kSRS422A_CUE_JOB, kCUE_DEADLINE_S, completion, ref);
      return 1;
    }
    case kDECK_ABORT:
      _ABORT_JOB(d, kDECK_ABORTED);
      if (completion) completion(kDECK_DONE, ref);  // the abort itself is done
      return 1;
    case kDECK_PRESET_TC: {
      if (!argument) return 0;
      const u32 time = SMPTE_WORD(*static_cast<const SMPTERec*>(argument));
      d->target = time;
      if (time != d->time) _SET_TIME(d, time);
      d->holdDeadline = TIMEOUT_MARK(kTIME_HOLD_TICKS, 0);
      u8 bcd[4];
      _SRS422A_TC2BCD(time, bcd);
      return _SEND(d, FOURCC("prtc"), 4, 0x04, bcd, 4, 0, completion, ref, true) ? 1 : 0;
    }
    default: {  // kDECK_EDIT_PRESET
      if (!argument) return 0;
      u32 f;
      std::memcpy(&f, argument, sizeof f);
      u8 b[2] = {0, 0};
      if (f) {
        b[0] = (f & 0x40) ? 0x20 : 0x40;
        if (f & 0x10) b[0] = 0x50;
        if (f & 0x20) b[0] = u8(b[0] | 0x04);
        b[1] = u8(f & 0x0F);
      }
      return _SEND(d, FOURCC("prtc"), 4, 0x30, b, 2, 0, completion, ref, true) ? 1 : 0;
    }
  }
}

void SRS422A_DUE(SRS422A* d, std::uint64_t steadyUs) {
  if (d) d->dueAt = steadyUs ? steadyUs : 1;
}

// ---- capture by the emulator ----

SRS422A* SRS422A_CAPTURE(const CLS_ADR* address) {
  if (!address) return nullptr;
  for (SRS422A* d = gSRS422A_DEVSES; d; d = d->next) {
    if (!CLS_ADR_COMPARE(&d->prefs.address, address)) continue;
    d->captured = 1;
    return d;
  }
  return nullptr;
}

void SRS422A_RELEASE(SRS422A** address) {
  if (!address || !*address) return;
  for (SRS422A* d = gSRS422A_DEVSES; d; d = d->next) {
    if (d != *address) continue;
    d->captured = 0;
    d->relaying = 0;
    _LOG("[SRS422A] VTR Released from Emu", 0);
    break;
  }
  *address = nullptr;
}

// ---- helpers ----

void _SRS422A_TC2BCD(u32 time, u8* bcd) {
  const SMPTERec r = SMPTE_REC(time);
  bcd[0] = DEC2BCD_C(r.frames);
  bcd[1] = DEC2BCD_C(r.seconds);
  bcd[2] = DEC2BCD_C(r.minutes);
  bcd[3] = DEC2BCD_C(r.hours);
}

u32 _SRS422A_BCD2TC(const u8* bcd) {
  return SMPTE_MAKE(BCD2DEC_C(bcd[3] & 0x3F), BCD2DEC_C(bcd[2] & 0x7F), BCD2DEC_C(bcd[1] & 0x7F),
                    BCD2DEC_C(bcd[0] & 0x3F));
}

void _SRS422A_DEVCODE_TO_NAME(u8 byte0, u8 byte1, StringPtr name) {
  static const struct {
    u8 group, code;
    const char* name;
  } kNames[] = {
      {0xA0, 0x40, "BKDE-550"},  {0xA0, 0x60, "MAV-70"},    {0xA0, 0x70, "MAV-555"},  {0xF0, 0x33, "Panasonic-D450"},
      {0x10, 0x1C, "BVU-950"},   {0x20, 0x00, "BVW-10"},    {0x20, 0x02, "BVW-11"},   {0x20, 0x03, "BVW-15"},
      {0x20, 0x10, "BVW-35"},    {0x20, 0x01, "BVW-40"},    {0x20, 0x30, "BVW-50"},   {0x20, 0x20, "BVW-60"},
      {0x20, 0x21, "BVW-65"},    {0x20, 0x22, "BVW-95"},    {0x20, 0x23, "BVW-96"},   {0x20, 0x24, "BVW-70"},
      {0x20, 0x25, "BVW-75"},    {0x20, 0x46, "BVW-D75"},   {0x20, 0x45, "BVW-D265"}, {0x20, 0x47, "BVW-9000"},
      {0x20, 0x18, "BVW-35PM"},  {0x20, 0x28, "BVW-65PM"},  {0x20, 0x29, "BVW-95PM"}, {0x20, 0x2D, "BVW-75PM"},
      {0x20, 0x26, "BVW-85"},    {0x20, 0x2C, "BVW-70S"},   {0x20, 0x2F, "WBR-700"},  {0xB0, 0x00, "DVW-A500"},
      {0xB0, 0x01, "DVW-A510"},  {0xB0, 0x03, "DVW-CA510"}, {0xB0, 0x10, "DVW-500"},  {0xB0, 0x11, "DVW-510"},
      {0xB0, 0x30, "DVW-250"},   {0xB0, 0x49, "DNW-30"},    {0xB0, 0x48, "DNW-A30"},  {0xB0, 0x45, "DNW-A45"},
      {0xB0, 0x43, "DNW-A50"},   {0xB0, 0x41, "DNW-A100"},  {0xB0, 0x4E, "DNW-75"},   {0xB0, 0x70, "J-1"},
  };
  const u8 group = byte0 & 0xF0;
  std::string text;
  for (const auto& n : kNames) {
    if (n.group == group && n.code == byte1) text = n.name;
  }
  if (text.empty()) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", unsigned((group << 8) | byte1));
    text = hex;
  }
  if (byte0 & 0x01) text += "P";
  QV_PSTR_FROM_C(name, text.c_str());
}
