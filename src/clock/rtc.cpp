// The real-time clock driver. The keeper is made in the framework's current time-code format and
// made anew when that format changes, so every rate counts its own frames; the sub-second answer
// counts the keeper's own frame period.
#include "clock/rtc.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "clock/log_router.h"
#include "clock/time_code.h"
#include "clock/time_keeper.h"
#include "framework/dt.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "net/cls.h"
#include "net/cls_pad_snd.h"

RTC* gRTCS = nullptr;

namespace {

const u8 kTag[] = "\x03RTC";
constexpr i64 kREADER_DELAY = 450000;       // 45 ms in 100-ns ticks
constexpr i64 kTURNAROUND_LIMIT_US = 1999;  // slower answers are dropped

void _LOG(const char* text, i32 code, u32 level) {
  Str255 w;
  QV_PSTR_FROM_C(w, text);
  QV_CORE_MESSAGE(w, code, nullptr, kTag, 0, level);
}

bool _ALL(const RTC* r, u16 selector) {
  return r->settings.selector[0] == selector && r->settings.selector[1] == selector &&
         r->settings.selector[2] == selector;
}
bool _READER_ASKED(const RtcSettings& s) {
  return s.selector[1] == kRTC_SRC_READER || s.selector[2] == kRTC_SRC_READER;
}
bool _READER_FEEDS(const RTC* r) {
  return r->settings.selector[1] == kRTC_SRC_READER && r->settings.selector[2] == kRTC_SRC_READER;
}

CTimeCode::EFormat _FRAMEWORK_FORMAT() { return CTimeCode::FromFrameworkFormat(SMPTE_GET_FORMAT()); }

// Microseconds a frame of the format lasts (40000 when the format has no rate).
i64 _FRAME_US(CTimeCode::EFormat format) {
  u32 num = 0, den = 0;
  CTimeCode::GetFrameRate(format, num, den);
  return num ? i64(1000000) * den / num : 40000;
}

CTimeKeeper* _NEW_KEEPER(const RTC* r) {
  auto* k = new (std::nothrow) CTimeKeeper(_FRAMEWORK_FORMAT());
  if (k && _ALL(r, kRTC_SRC_MASTER)) {
    k->SetContinuityCheck(false);
    k->SetLagLimit(15);
  }
  return k;
}

// A keeper made for another rate than the framework's now would alias its frames: a new one
// takes over, and the clock answers the computer clock until the source has been heard again.
// Main thread, inside the section.
void _RENEW_KEEPER(RTC* r) {
  if (r->keeper && r->keeper->GetFormat() == _FRAMEWORK_FORMAT()) return;
  CTimeKeeper* k = _NEW_KEEPER(r);
  if (!k) return;
  delete r->keeper;
  r->keeper = k;
  r->timeReceived = 0;
}

void _LINK(RTC* r) {
  r->next = gRTCS;
  if (gRTCS) gRTCS->prev = r;
  gRTCS = r;
}

void _UNLINK(RTC* r) {
  if (r->prev) r->prev->next = r->next;
  else if (gRTCS == r) gRTCS = r->next;
  if (r->next) r->next->prev = r->prev;
}

// Hands one time code to the keeper; inside the section.
void _FEED(RTC* r, u8 h, u8 m, u8 s, u8 f, i64 delayTicks) {
  _RENEW_KEEPER(r);
  if (!r->keeper) return;
  CTimeCode tc(0, r->keeper->GetFormat());
  if (!tc.SetFrame(0, h, m, s, f)) return;
  if (!r->keeper->SetTimeCode(tc, CRealTimeSpan(delayTicks < 0 ? 0 : delayTicks))) return;
  r->timeReceived = 1;
  const i64 ticks = r->keeper->GetComputerClockOffset().GetTicks();
  const i64 us = (ticks < 0 ? -ticks : ticks) / 10;
  const u32 offset = us > 0xFFFFFFFF ? 0xFFFFFFFF : u32(us);
  if (offset != r->offset) r->offsetChanged = 1;
  r->offset = offset;
}

// The source has gone quiet: clock reads fall back to the computer clock.
void _LOST(RTC* r) {
  QV_ASYNC_CRITSECT_ENTER(r->section);
  r->timeReceived = 0;
  r->error = 1;
  QV_ASYNC_CRITSECT_LEAVE(r->section);
}

u32 _DAY_2005() {
  DTDATE d{};
  d.year = 2005, d.month = 1, d.day = 1;
  DT_DATE_TO_GDN(&d);
  return u32(d.gdn);
}

const u8 kIdentity[] = "\x10RTC Time-Syncher";

// The answer's wire layout.
struct NetTimeReply {
  u8 hours, minutes, seconds, frames;
  u32 day;        // day 0 = 15 October 1582
  u32 micros;     // within the second
  u32 hardware;   // the answering machine's hardware address word
  u32 lockState;  // 0 in this driver's answers
};
static_assert(sizeof(NetTimeReply) == 20);

void _SWIXEL(NetTimeReply* reply) {
  reply->day = htonl(reply->day);
  reply->micros = htonl(reply->micros);
  reply->hardware = htonl(reply->hardware);
  reply->lockState = htonl(reply->lockState);
}

}  // namespace

// ---- clock reads ----

u32 RTC_GET_TIME(RTC* rtc, QVT* out) { return RTC_GET_TIME2(rtc, out, 0); }

u32 RTC_GET_TIME2(RTC* r, QVT* out, u32 milliseconds) {
  if (!r) return 0;
  QVT now;
  u32 answer;
  QV_ASYNC_CRITSECT_ENTER(r->section);
  CRealTimeSpan into;
  const CTimeCode tc = r->keeper ? r->keeper->GetTimeCode(CRealTimeSpan(i64(milliseconds) * 10000), &into, nullptr)
                                 : CTimeCode();
  answer = QV_ASYNC_CLOCK_RTC_TIME(&now);
  long days = 0;
  u8 h = 0, m = 0, s = 0, f = 0;
  if (r->timeReceived && tc.GetFormat() != CTimeCode::kFormatUnknown && tc.GetAsDHMSF(days, h, m, s, f)) {
    if (h >= 20 && now.hour < 4) --now.day;
    else if (h < 4 && now.hour > 19) ++now.day;
    now.hour = h, now.minute = m, now.second = s, now.frame = f;
    const i64 us = into.GetTicks() / 10 + i64(f) * _FRAME_US(tc.GetFormat());
    answer = u32(us < 0 ? 0 : us > 999999 ? 999999 : us);
  }
  if (r->settings.flags & kRTC_F_PIN_DATE) now.day = _DAY_2005();
  r->current = now;
  QV_ASYNC_CRITSECT_LEAVE(r->section);
  if (out) *out = now;
  return answer;
}

u32 _RTC_TIMESOURCE(QVT* time, u8 set, u32 arg, void* refcon) {
  // A set (the time lock's) moves the computer clock this driver stands on: the program's own
  // clock, never the host's. While a reader or a master feeds the keeper, their time of day wins
  // and the set reaches only the date and the fall-back.
  if (set) return time ? QVT_RTC_SET(time) : 0;
  return RTC_GET_TIME2(static_cast<RTC*>(refcon), time, arg);
}

// ---- network-time answers ----

bool RTC_HANDLE_SRV_MSG(CLS_SERVER* server, u32 code, void*, CLS_PIPE* pipe) {
  if (code != kRTC_NET_TIME_CODE) return false;
  QVT now;
  NetTimeReply reply{};
  reply.micros = QV_ASYNC_CLOCK_TIME(&now);
  reply.hours = now.hour, reply.minutes = now.minute, reply.seconds = now.second, reply.frames = now.frame;
  reply.day = now.day;
  reply.hardware = CLS_GET_HARDWARE_ADR(nullptr);
  reply.lockState = 0;
  _SWIXEL(&reply);
  CLS_SERVER_SEND(server, pipe, &reply, kRTC_NET_TIME_CODE, sizeof reply);
  return true;
}

// ---- the master clock ----

void _RTC_TM_IDLE(void* refcon) {
  auto* r = static_cast<RTC*>(refcon);
  ++r->idleCount;
  QVT last;
  QVT_GET_LAST(&last);
  if (last.second != u8(r->lastTimeWord >> 16)) {
    r->lastTimeWord = QVT_TIME_WORD(&last);
    r->idlePerSecond = r->idleCount;
    r->idleCount = 0;
  }
  if (!r->client) return;
  CLS_CLIENT_IDLE(r->client);
  if (!TIMEOUT_IS_EXPIRED(r->requestDeadline)) return;
  if (r->requestInFlight) {
    // A second without an answer: the master is not heard any more.
    r->requestInFlight = 0;
    _LOST(r);
  }
  if (CLS_CLIENT_IS_ONLINE(r->client)) {
    QV_STOPWATCH_MARK(&r->turnaroundWatch);
    r->requestInFlight = CLS_CLIENT_SEND(r->client, nullptr, kRTC_NET_TIME_CODE, 0);
    QV_CORE_YIELD_NO_SLEEP();
  } else if (CLS_PIPE* p = r->client->pipe; p && !(p->flags & (kCLS_PIPE_F_OPEN | kCLS_PIPE_F_OPENING))) {
    p->flags |= kCLS_PIPE_F_BROKEN;  // the pipe's own idle reconnects it
  }
  r->requestDeadline = TIMEOUT_MARK(0, 1);
}

u32 _RTC_TM_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
  auto* r = static_cast<RTC*>(refcon);
  if (code != kRTC_NET_TIME_CODE || !data) {
    MEM_DISPOSE_PTR(&data);
    return 0;
  }
  r->requestInFlight = 0;
  NetTimeReply a{};
  if (size == 8 || size == 20) std::memcpy(&a, data, size);
  MEM_DISPOSE_PTR(&data);
  if (size != 8 && size != 20) return 1;
  _SWIXEL(&a);
  const i64 turnaround = QV_STOPWATCH_MEASURE(&r->turnaroundWatch, nullptr, 1, 0);
  r->turnaround = turnaround < 0 ? 0 : turnaround > 0xFFFFFFFF ? 0xFFFFFFFF : u32(turnaround);
  if (turnaround > kTURNAROUND_LIMIT_US) {
    if (r->settings.flags & kRTC_F_VERBOSE)
      _LOG("Rejected Network Time Packet (turnaround time to high)", i32(r->turnaround), 1);
    r->error = 1;
    return 1;
  }
  QV_ASYNC_CRITSECT_ENTER(r->section);
  _RENEW_KEEPER(r);
  i64 delay = (turnaround < 0 ? 0 : turnaround) / 2 * 10;
  if (size == 20 && r->keeper) {
    const i64 frameUs = _FRAME_US(r->keeper->GetFormat());
    const i64 intoFrame = a.micros ? i64(a.micros) - i64(a.frames) * frameUs : 0;
    if (intoFrame > 0) delay += intoFrame * 10;
  }
  _FEED(r, a.hours, a.minutes, a.seconds, a.frames, delay);
  QV_ASYNC_CRITSECT_LEAVE(r->section);
  return 1;
}

void _RTC_TM_STATUS(CLS_PIPE* pipe, i16 status, void* refcon) {
  auto* r = static_cast<RTC*>(refcon);
  switch (status) {
    case kCLS_PIPE_OPENED:
      CLS_PAD_SND_IDENT_MSG(pipe, nullptr, kIdentity, 0);
      return;
    case kCLS_PIPE_REOPENED:
      _LOG("Connection to Masterclock Resumed", -1, 0);
      CLS_PAD_SND_IDENT_MSG(pipe, nullptr, kIdentity, 0);
      return;
    case kCLS_PIPE_BROKEN:
    case kCLS_PIPE_CLOSED:
      _LOG("Connection to Masterclock Suspended", -1, 0);
      [[fallthrough]];
    case kCLS_PIPE_CONNECT_FAILED: {
      if (!pipe) return;
      u32 ip[4] = {pipe->address.ip, pipe->address.moreIp[0], pipe->address.moreIp[1], pipe->address.moreIp[2]};
      if (ip[0] || ip[1] || ip[2] || ip[3]) {
        do {
          const u32 first = ip[0];
          ip[0] = ip[1], ip[1] = ip[2], ip[2] = ip[3], ip[3] = first;
        } while (!ip[0]);
      }
      pipe->address.ip = ip[0];
      for (int i = 0; i < 3; ++i) pipe->address.moreIp[i] = ip[i + 1];
      pipe->flags |= kCLS_PIPE_F_BROKEN;
      QVT_GET(&pipe->reconnectTime);
      QVT_ADD_SECONDS(&pipe->reconnectTime, 3);
      r->requestInFlight = 0;
      _LOST(r);
      return;
    }
    default:
      return;
  }
}

// ---- the reader ----

void _RTC_TC100_CALLBCK(TC100*, i16 event, SMPTERec* t, u8, void* refcon) {
  auto* r = static_cast<RTC*>(refcon);
  if (event == kTC100_EV_FAULT) {
    _LOST(r);
    return;
  }
  if (event != kTC100_EV_TIMECODE || !t) return;
  const i64 interval = QV_STOPWATCH_MEASURE(&r->callbackWatch, nullptr, 1, 0);
  if (interval > 0) r->callbackInterval = interval > 0xFFFFFFFF ? 0xFFFFFFFF : u32(interval);
  QV_STOPWATCH_MARK(&r->callbackWatch);
  if (!_READER_FEEDS(r)) return;
  QV_ASYNC_CRITSECT_ENTER(r->section);
  _FEED(r, t->hours, t->minutes, t->seconds, t->frames, kREADER_DELAY);
  QV_ASYNC_CRITSECT_LEAVE(r->section);
}

// ---- jumps ----

void _RTC_JMP_IDLE(void* refcon) {
  auto* r = static_cast<RTC*>(refcon);
  const u32 tick = QV_TIMERS_CACHED_TICK();
  const u32 elapsed = tick - r->lastSampleTick;
  if (elapsed < 30) return;
  QVT now;
  RTC_GET_TIME(r, &now);
  QVD d;
  const i16 direction = QVT_COMPARE(&now, &r->lastSample, &d);
  // The deviation in frames from the advance the elapsed ticks call for.
  const f64 fps = gFPS.load();
  const f64 dev = (f64(direction) * f64(d.frameTotal) * 60.0 - f64(elapsed) * fps) / 60.0;
  if (dev * dev > 9.0) {
    char text[64];
    std::snprintf(text, sizeof text, "Time Jump Detected: %lld", static_cast<long long>(std::trunc(dev)));
    Str255 w;
    QV_PSTR_FROM_C(w, text);
    QV_CORE_ERROR(w, 0, kTag);
    if (direction == -1) QV_CORE_ERROR(reinterpret_cast<ConstStringPtr>("\x12Time was set Back!"), 0, kTag);
  }
  r->lastSample = now;
  r->lastSampleTick = tick;
}

// ---- life ----

RTC* RTC_NEW(const RtcSettings* settings) {
  if (!settings) return nullptr;
  CQvCoreLogListener::Get();
  auto* r = static_cast<RTC*>(MEM_NEW_PTR(sizeof(RTC), kMEM_CLEAR));
  if (!r) return nullptr;
  r->settings = *settings;
  r->keeper = _NEW_KEEPER(r);
  r->section = QV_ASYNC_CRITSECT_CREATE();
  if (!r->keeper || !r->section) {
    delete r->keeper;
    if (r->section) QV_ASYNC_CRITSECT_DISPOSE(&r->section);
    MEM_DISPOSE_PTR(&r);
    return nullptr;
  }
  if (r->settings.flags & kRTC_F_VERBOSE) CLogRouter::Get().SetAllCrossPoints(ELogBitmap(15));
  if (_READER_ASKED(r->settings)) {
    r->reader = TC100_NEW(&r->settings.reader, _RTC_TC100_CALLBCK, r);
    if (!r->reader)
      for (int i = 1; i < 3; ++i)
        if (r->settings.selector[i] == kRTC_SRC_READER) r->settings.selector[i] = kRTC_SRC_COMPUTER;
  }
  // The monitor window (flag 2) comes with the window layer; headless there is none.
  _RTC_MONITOR_OPEN(r);
  if (r->settings.flags & kRTC_F_CLOCK_SOURCE) QV_ASYNC_CLOCK_SET_SOURCE(_RTC_TIMESOURCE, r);
  if (_ALL(r, kRTC_SRC_MASTER)) {
    r->client = CLS_CLIENT_INIT(_RTC_TM_DATA, nullptr, _RTC_TM_STATUS, r);
    if (r->client) {
      r->client->autoReconnect = 0;
      CLS_CLIENT_OPEN_ASYNC(r->client, &r->settings.master);
    }
  }
  r->requestHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_RTC_TM_IDLE, r, kQVHOOK_IDLE, "RTC", 1);
  if (r->settings.flags & kRTC_F_JUMPS) {
    RTC_GET_TIME(r, &r->lastSample);
    r->lastSampleTick = QV_TIMERS_CACHED_TICK();
    r->jumpHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_RTC_JMP_IDLE, r, kQVHOOK_IDLE, "RTC-JMP", 1);
  }
  _LINK(r);
  return r;
}

bool RTC_KILL(RTC** rtc) {
  if (!rtc || !*rtc) return false;
  RTC* r = *rtc;
  _RTC_MONITOR_CLOSE(r);
  if (r->settings.flags & kRTC_F_CLOCK_SOURCE) {
    QV_ASYNC_CLOCK_SET_SOURCE(nullptr, nullptr);
    // A read that found the driver before it was removed finishes before anything is freed.
    QV_ASYNC_CRITSECT_ENTER(r->section);
    QV_ASYNC_CRITSECT_LEAVE(r->section);
  }
  if (r->client) CLS_CLIENT_KILL(r->client);
  if (r->requestHook) QV_CORE_HOOK_UNREGISTER(r->requestHook);
  TC100_KILL(&r->reader);
  if (r->jumpHook) QV_CORE_HOOK_UNREGISTER(r->jumpHook);
  delete r->keeper;
  QV_ASYNC_CRITSECT_DISPOSE(&r->section);
  _UNLINK(r);
  MEM_DISPOSE_PTR(rtc);
  *rtc = nullptr;
  return true;
}

void RTC_INIT_PREFS(RtcSettings* settings) {
  if (!settings) return;
  std::memset(settings, 0, sizeof *settings);
  for (u16& s : settings->selector) s = kRTC_SRC_COMPUTER;
  CLS_ADR_INIT(&settings->master);
  TC100_INIT_PREFS(&settings->reader);
}

