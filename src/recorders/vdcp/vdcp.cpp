// The VDCP client's link and status side: the driver record, the pipe and its reopening, the poll
// cycle on the port's idle events, and the decoding of the server's port status, system status,
// position, device type and port replies. The actions built on it are in vdcp_action.cpp.
#include "recorders/vdcp/vdcp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/ft_types.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "net/c.h"
#include "platform/os_clock.h"
#include "recorders/vdcp/vdcp_internal.h"

u32 gVDCP_CLIPREF = 0;
// Nonzero is a start stamp in QV_ASYNC_CLOCK_CYCLE units. _POSITION_REPLY logs the elapsed value
// and sets it back to zero, so each stamp gives one trace line.
u32 gPLAYTEST = 0;
u32 gPLAYTEST2 = 0;

namespace {

constexpr u32 kRECONNECT_S = 3;
constexpr f32 kDEFAULT_SHUTTLE = 75.0f;
constexpr u16 kDEFAULT_LATENCY = 40;
constexpr u16 kMONITOR_WINDOW = 6017;

std::string _TEXT(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Stores the time before reporting it, so a hook that looks at the driver sees the new value. An
// unchanged time reports nothing.
void _SET_TIME(VdcpDriver* d, u32 time) {
  if (time == d->time) return;
  d->time = time;
  _VDCP_REPORT(d, kVDCP_ITEM_TIME, &d->time);
}

std::string _TC_TEXT(u32 time) {
  Str255 t;
  SMPTE_TIME2STRING(time, t, 1);
  return _TEXT(t);
}

// ---- replies ----

void _PORT_STATUS_REPLY(VdcpDriver* d, const u8* b, u32 n) {
  // Cleared before the length checks: even an empty reply ends the request, and _OFFER may queue
  // another for a busy port.
  d->statusRequestPending = 0;
  if (n == 0 || b[0] == 0) return;
  // The bitmap tells which groups follow, packed without gaps, and i walks over them. With 0x05
  // the port status is at bytes 1 and 2 and the errors are at 3 to 5, so n must be at least 6.
  const u8 bitmap = b[0];
  d->statusReceived = 1;
  // Every other bit is rebuilt from this reply; off-line belongs to the link events and is carried
  // over. A reply cut short returns before the word is stored, so the old status stays, though
  // fields from groups already read keep their new values.
  u32 word = d->status & kVDCP_ST_OFFLINE;
  u32 i = 1;
  if (bitmap & 0x01) {
    if (i + 2 > n) return;
    const u8 ps1 = b[i], port = b[i + 1];
    i += 2;
    if (ps1 != d->ps1) d->changed = 1;
    d->ps1 = ps1;
    // The cue goes from WAIT_FLAG to WAIT_DONE on 0x02 and to DONE on 0x80. The tests run in this
    // order on the same byte, so a single reply with 0x82 takes both steps at once.
    if ((ps1 & 0x02) && d->cueState == kVDCP_CUE_WAIT_FLAG) {
      d->cueState = kVDCP_CUE_WAIT_DONE;
      _VDCP_TRACE(d, "[VDCP] Waiting for Cue/Init Done going up");
    }
    if ((ps1 & 0x80) && d->cueState == kVDCP_CUE_WAIT_DONE) {
      d->cueState = kVDCP_CUE_DONE;
      _VDCP_TRACE(d, "[VDCP] Cue/Init Done");
      _VDCP_CUE_CLIP_DONE(d, false);
    }
    if ((ps1 & 0x80) && !(ps1 & 0x02) && d->cueState == kVDCP_CUE_WAIT_FLAG) {
      // A server that never raises the cue flag (or raised it between two polls) still reports
      // the cue done, whether or not its port is idle meanwhile.
      d->cueState = kVDCP_CUE_DONE;
      _VDCP_TRACE(d, "[VDCP] Cue/Init Done");
      _VDCP_CUE_CLIP_DONE(d, false);
    }
    if (ps1 & 0x01) {
      d->currentClip = 0;
      word |= kVDCP_ST_STOPPED;
    }
    if (ps1 & 0x04) word |= d->selectedPort >= 129 ? kVDCP_ST_RECORDING : kVDCP_ST_PLAYING;
    if (ps1 & (0x08 | 0x10)) word |= kVDCP_ST_STILL;
    if (ps1 & 0x20) word |= kVDCP_ST_PS1_20;
    d->busy = (ps1 & 0x40) ? 1 : 0;
    if (port != d->selectedPort) {
      d->selectedPort = port;
      d->changed = 1;
      _VDCP_REPORT(d, kVDCP_ITEM_PORT, &d->selectedPort);
    }
  }
  if (bitmap & 0x02) {
    if (i + 1 > n) return;
    const u8 ps2 = b[i++];
    if (ps2 != d->ps2) {
      // Must be taken before ps2 is overwritten. From 0x01 to 0x03 the rising bit is 0x02 and the
      // ids are discarded once; later polls that still carry 0x03 discard nothing.
      const u8 rising = u8(ps2 & ~d->ps2);
      d->changed = 1;
      d->ps2 = ps2;
      if (rising & (0x02 | 0x04)) _VDCP_DISCARD_IDS(d);
    }
    if (ps2 & 0x10) word |= kVDCP_ST_PS2_10;
    if (ps2 & 0x20) word |= kVDCP_ST_PS2_20;
    if (ps2 & 0x01) word |= kVDCP_ST_NOT_READY;
  }
  if (bitmap & 0x04) {
    if (i + 3 > n) return;
    const u8 a = b[i], eb = b[i + 1], c = b[i + 2];
    i += 3;
    if (a != d->errA || eb != d->errB || c != d->errC) d->changed = 1;
    d->errA = a, d->errB = eb, d->errC = c;
    // Outside record mode only bit 0x20 of C or the low two bits of B fail a cue, and only while
    // one is under way. In record mode a nonzero A fails it, provided a completion is waiting.
    if (!d->recordMode) {
      if (((c & 0x20) || (eb & 0x03)) && d->cueState != kVDCP_CUE_NONE) {
        _VDCP_LOG(d, "[VDCP] Cue/Init Failed", -1);
        _VDCP_CUE_CLIP_DONE(d, true);
      }
    } else if (a && d->cueCompletion) {
      _VDCP_LOG(d, "[VDCP] Record Prepare Failed", -1);
      _VDCP_CUE_CLIP_DONE(d, true);
    }
    // Logged for each status reply with a nonzero error byte, not only when the bytes change.
    if (a || eb || c) {
      const u8 bytes[3] = {a, eb, c};
      Str255 w, t;
      QV_PSTR_FROM_C(w, "[VDCP] Error Status");
      STR_COPY_MAX(t, d->name, 63);
      QV_CORE_DEBUG(w, 0, t, bytes, 3);
    }
  }
  // Groups 0x08 and 0x10 are one byte each and not read.
  if (word != d->status) {
    // Changed makes the monitor window redraw on its next idle message; _VDCP_SET_STATUS tells the
    // owner.
    d->changed = 1;
    _VDCP_SET_STATUS(d, word);
  }
}

// Walks the groups in bitmap order like the port status, but bit 0x40 widens some of them. Only
// the remaining storage and the device time are used.
void _SYSTEM_STATUS_REPLY(VdcpDriver* d, const u8* b, u32 n) {
  if (n == 0 || b[0] == 0) return;
  const u8 bitmap = b[0];
  const bool wide = bitmap & 0x40;
  u32 i = 1;
  if (bitmap & 0x01) {
    const u32 size = wide ? 12 : 8;
    if (i + size > n) return;
    const u32 remain = _SRS422A_BCD2TC(b + i);
    i += size;
    if (remain != d->storageRemaining) {
      d->storageRemaining = remain;
      if (d->prefs.recordPort) _VDCP_LOG(d, "[VDCP] Storage Remain", 0, _TC_TEXT(remain));
      d->changed = 1;
      // The total is a high-water mark kept in the driver's own copy of the settings. With a total
      // of 10 hours and 4 remaining, 60 percent is reported as used; if 12 hours remain, the total
      // grows to 12 and the use is 0. A total of zero frames becomes one minute, so the division
      // has a divisor.
      u32 total = SMPTE_WORD(d->prefs.totalStorage);
      if (SMPTE_TIME2FRAMES(total) < SMPTE_TIME2FRAMES(remain)) total = remain;
      SMPTERec t = SMPTE_REC(total);
      if (SMPTE_TIME2FRAMES(total) == 0) t.minutes = 1;
      d->prefs.totalStorage = t;
      const f64 totalFrames = f64(SMPTE_TIME2FRAMES(SMPTE_WORD(t)));
      f32 used = totalFrames > 0 ? f32((1.0 - f64(SMPTE_TIME2FRAMES(remain)) / totalFrames) * 100.0) : 0.0f;
      _VDCP_REPORT(d, kVDCP_ITEM_STORAGE, &used);
    }
  }
  // These groups are not read but must be stepped over to find the device time. With bitmap 0x1F
  // it starts at byte 1 + 8 + 2 + 1 + 2 = 14, so n must be at least 18; with 0x5F it starts at 20.
  if (bitmap & 0x02) i += wide ? 4 : 2;
  if (bitmap & 0x04) i += 1;
  if (bitmap & 0x08) i += 2;
  if ((bitmap & 0x10) && i + 4 <= n) {
    const u32 t = _SRS422A_BCD2TC(b + i);
    if (t) _VDCP_LOG(d, "[VDCP] Device Time", 0, _TC_TEXT(t));
  }
}

// The first byte must be 0 to 9 and the time code follows it. Until _SET_TIME at the end, d->time
// is still the previous position, which both trace measurements compare against.
void _POSITION_REPLY(VdcpDriver* d, const u8* b, u32 n) {
  if (n < 5 || b[0] > 9) return;
  const u32 time = _SRS422A_BCD2TC(b + 1);
  if (time == d->time) return;
  // With trace on, how long the server took from a delayed play to a moving position.
  if (d->prefs.trace && gPLAYTEST && time < d->time) {
    _VDCP_LOG(d, "[VDCP] Next Play Took", i32(QV_ASYNC_CLOCK_CYCLE() - gPLAYTEST));
    gPLAYTEST = 0;
  }
  if (d->prefs.trace && gPLAYTEST2 && d->time == 0) {
    _VDCP_LOG(d, "[VDCP] First Play Took", i32(QV_ASYNC_CLOCK_CYCLE() - gPLAYTEST2));
    gPLAYTEST2 = 0;
  }
  _SET_TIME(d, time);
}

// The length test comes first, so a string shorter than the prefix fails before a byte beyond its
// end is read. Case folding covers ASCII letters only.
bool _BEGINS(ConstStringPtr s, const char* prefix, bool caseBlind) {
  const size_t k = std::strlen(prefix);
  if (s[0] < k) return false;
  for (size_t i = 0; i < k; ++i) {
    u8 a = s[1 + i], p = u8(prefix[i]);
    if (caseBlind && a >= 'a' && a <= 'z') a = u8(a - 32);
    if (caseBlind && p >= 'a' && p <= 'z') p = u8(p - 32);
    if (a != p) return false;
  }
  return true;
}

bool _EQUALS(ConstStringPtr s, const char* text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  return STR_COMPARE(s, t) == 0;
}

// The name ends at the first zero byte, at the end of the reply or at kVDCP_ID_MAX. The flags are
// set here but not cleared, so a later reply with another name leaves them on. They matter beyond
// the log: extended changes how _VDCP_PUT_ID writes ids, and mediaPool changes the position
// request.
void _DEVICE_TYPE_REPLY(VdcpDriver* d, const u8* b, u32 n) {
  d->changed = 1;
  u32 len = n > kVDCP_ID_MAX ? kVDCP_ID_MAX : n;
  for (u32 i = 0; i < len; ++i) {
    if (b[i] == 0) {
      len = i;
      break;
    }
  }
  d->deviceType[0] = u8(len);
  if (len) std::memcpy(d->deviceType + 1, b, len);
  const ConstStringPtr t = d->deviceType;
  if (_EQUALS(t, "Omneon:Director")) d->omneon = 1;
  if (_EQUALS(t, "01:BTS MediaPool")) d->mediaPool = 1;
  if (_EQUALS(t, "M222A") || _BEGINS(t, "K2", false)) d->k2 = 1;
  if (_BEGINS(t, "HP:", true)) d->mediaStream = 1;
  if (_BEGINS(t, "TEK:", true)) d->profile = 1;
  if (d->omneon || d->mediaPool || d->k2 || d->mediaStream || d->profile) d->extended = 1;
  const char* where = d->profile       ? "[VDCP] Profile Detected"
                      : d->k2          ? "[VDCP] K2 Detected"
                      : d->mediaStream ? "[VDCP] MediaStream Detected"
                      : d->mediaPool   ? "[VDCP] MediaPool Detected"
                                       : "[VDCP] Devicetype";
  _STDP_LOG(where, 0, _TEXT(d->deviceType).c_str());
}

// With both ports configured, the playback reply alone marks the port open and selects it. The
// record reply does so only when there is no playback port; otherwise it would take the selection
// away from playback.
void _PORT_OPEN_REPLY(VdcpDriver* d, bool record, const u8* b, u32 n) {
  if (n == 0) return;
  if (b[0] == 1)
    _VDCP_TRACE(d, record ? "[VDCP] Record Signalport Open" : "[VDCP] Playback Signalport Open");
  else if (b[0] == 0)
    _VDCP_LOG(d, record ? "[VDCP] Record Signalport Open fail" : "[VDCP] Playback Signalport Open fail", -1);
  if (!record) {
    d->portOpened = 1;
    _VDCP_SELECT_PORT(d, false);
  } else if (!d->prefs.playPort) {
    d->portOpened = 1;
    _VDCP_SELECT_PORT(d, true);
  }
}

void _PORT_SELECT_REPLY(VdcpDriver* d, StdpCommand* cmd) {
  if (cmd->replyCommand == 5)
    _VDCP_LOG(d, "[VDCP] Signalport Select Failed", -1);
  else
    _VDCP_TRACE(d, "[VDCP] Signalport Selected");
  if (!d->prefs.sendPreroll) return;
  // Only frames and seconds are sent, so the latency has to stay below a minute. At 25 frames a
  // second the default of 40 frames goes out as 15, 1.
  const SMPTERec t = SMPTE_REC(SMPTE_FRAMES2TIME(d->prefs.latencyPlaying));
  const u8 preroll[2] = {t.frames, t.seconds};
  _VDCP_SEND(d, FOURCC("prll"), 2, 0x43, preroll, 2);
}

// ---- the port's events ----

void _QUEUE_STATUS(VdcpDriver* d) {
  // Asks for exactly the three groups that _PORT_STATUS_REPLY decodes.
  static const u8 kAll = 0x07;
  d->statusRequestPending = _VDCP_SEND(d, FOURCC("stat"), 3, 0x05, &kAll, 1, _VDCP_STDP_GENERAL_COMPLETION) ? 1 : 0;
}

void _QUEUE_SYSTEM_STATUS(VdcpDriver* d) {
  static const u8 kAll = 0x7F;
  _VDCP_SEND(d, FOURCC("syss"), 3, 0x10, &kAll, 1, _VDCP_STDP_GENERAL_COMPLETION);
}

void _QUEUE_DEVICE_TYPE(VdcpDriver* d) { _VDCP_SEND(d, FOURCC("devi"), 3, 0x08, nullptr, 0, _VDCP_STDP_GENERAL_COMPLETION); }

void _POLL(VdcpDriver* d) {
  // A nonzero pollHold suspends the whole poll cycle until it expires; zero means no hold.
  if (d->pollHold) {
    if (!TIMEOUT_IS_EXPIRED(d->pollHold)) return;
    d->pollHold = 0;
  }
  _QUEUE_STATUS(d);
  // Until a status reply has come, the stopped bit says nothing about the server, so no position
  // is asked for or reported. After that, a stopped port shows no time instead of its last
  // position.
  if (d->statusReceived) {
    if (!(d->status & kVDCP_ST_STOPPED)) {
      const u8 kind = d->mediaPool ? 0x01 : 0x02;
      _VDCP_SEND(d, FOURCC("time"), 3, 0x06, &kind, 1, _VDCP_STDP_GENERAL_COMPLETION);
    } else {
      _SET_TIME(d, kSMPTE_NO_TIME);
    }
  }
  if (TIMEOUT_IS_EXPIRED(d->sysStatusDeadline)) {
    d->sysStatusDeadline = TIMEOUT_MARK(0, kVDCP_STATUS_PERIOD_S);
    _QUEUE_SYSTEM_STATUS(d);
  }
}

// Forgets what belonged to the lost connection. With selectedPort at 0, _VDCP_SELECT_PORT sends a
// new select after the link returns instead of taking the old port as still selected. The other
// status bits stay until the next status reply.
void _WENT_OFFLINE(VdcpDriver* d) {
  d->portOpened = 0;
  d->statusReceived = 0;
  d->busy = 0;
  d->statusRequestPending = 0;
  d->selectedPort = 0;
  _STDP_LOG("[VDCP] Offline", 0, _TEXT(d->name).c_str());
  if (!(d->status & kVDCP_ST_OFFLINE)) _VDCP_SET_STATUS(d, d->status | kVDCP_ST_OFFLINE);
  _SET_TIME(d, kSMPTE_NO_TIME);
}

void _WENT_ONLINE(VdcpDriver* d) {
  _STDP_LOG("[VDCP] Online", 0, _TEXT(d->name).c_str());
  _SET_TIME(d, kSMPTE_NO_TIME);
  if (d->status & kVDCP_ST_OFFLINE) _VDCP_SET_STATUS(d, d->status & ~kVDCP_ST_OFFLINE);
  _QUEUE_DEVICE_TYPE(d);
  if (d->prefs.playPort) {
    const u8 open[2] = {d->prefs.playPort, 0};
    _VDCP_SEND(d, FOURCC("port"), 3, 0x01, open, 2, _VDCP_STDP_GENERAL_COMPLETION);
  }
  if (d->prefs.recordPort) {
    // The record port is kept with 128 added, so a setting of 129 opens port 1.
    const u8 open[2] = {u8(d->prefs.recordPort - 128), 0};
    _VDCP_SEND(d, FOURCC("porn"), 3, 0x01, open, 2, _VDCP_STDP_GENERAL_COMPLETION);
  }
}

constexpr u32 kDEFAULT_ROUND_TRIP_US = 8000;  // before the first poll has come back
constexpr u32 kROUND_TRIP_MARGIN_US = 1000;
constexpr u64 kDUE_STALE_US = 40000;

// Whatever is not listed here counts as an action in _HOLD_POLL, including the port opening and
// list requests.
bool _IS_POLL(const StdpCommand* c) {
  return c->tag == FOURCC("stat") || c->tag == FOURCC("time") || c->tag == FOURCC("syss") ||
         c->tag == FOURCC("devi");
}

// A poll's reply has come (nothing is on the line any more): the round trip kept is the longest of
// late, decaying by an eighth per reply.
void _MEASURE(VdcpDriver* d) {
  if (!d->pollAt || (d->port && d->port->current)) return;
  const u64 took = OS_CLOCK_STEADY_US() - d->pollAt;
  d->pollAt = 0;
  // With 8000 kept, a reply after 5000 gives 7000, while one after 9000 gives 9000 at once. So the
  // estimate rises immediately and falls slowly, and the cap below limits a single sample to one
  // second.
  const u32 decayed = d->roundTripUs - d->roundTripUs / 8;
  const u32 sample = took > 1000000 ? 1000000 : u32(took);
  d->roundTripUs = sample > decayed ? sample : decayed;
}

// The line is kept free for what is due: on a port that is not busy a queued action goes before
// every queued poll, and no poll starts whose reply could still be coming at an announced
// action's instant.
bool _HOLD_POLL(VdcpDriver* d, const StdpCommand* cmd) {
  const u64 now = OS_CLOCK_STEADY_US();
  // Added to dueAt rather than subtracted from now, because the instant may still lie ahead and an
  // unsigned difference would wrap.
  if (d->dueAt && now > d->dueAt + kDUE_STALE_US) d->dueAt = 0;
  // Before the first measurement this is 8000 + 1000 = 9000 microseconds: a poll is held if the
  // action is due in 8500, but goes out if it is due in 10000.
  const u64 busy = (d->roundTripUs ? d->roundTripUs : kDEFAULT_ROUND_TRIP_US) + kROUND_TRIP_MARGIN_US;
  if (!_IS_POLL(cmd)) {
    // Only the action inside the kept time is the one announced; an earlier one leaves it.
    if (d->dueAt && now + busy >= d->dueAt) d->dueAt = 0;
    return false;
  }
  for (const StdpCommand* q = d->port->queue; q; q = q->next)
    if (!_IS_POLL(q)) return true;
  return d->dueAt && now + busy >= d->dueAt;
}

void _OFFER(VdcpDriver* d, StdpCommand** slot) {
  // The command about to be sent comes in through slot, and setting it to null withholds it this
  // time.
  StdpCommand* cmd = *slot;
  if (!cmd) return;
  if (d->busy && cmd->tag != FOURCC("stat")) {
    // A busy port takes status requests only.
    *slot = nullptr;
    // Busy is cleared by a status reply or by going off-line. Without a status request under way,
    // the withheld commands would have nothing to release them.
    if (!d->statusRequestPending) _QUEUE_STATUS(d);
    return;
  }
  // On a busy port a status request passes without this check, since no action can go out until
  // the port is free again.
  if (!d->busy && _HOLD_POLL(d, cmd)) {
    *slot = nullptr;
    return;
  }
  // An action clears the mark, so only polls are timed by _MEASURE.
  d->pollAt = _IS_POLL(cmd) ? OS_CLOCK_STEADY_US() : 0;
  if (!d->prefs.trace) return;
  static const u32 kQuiet[] = {FOURCC("stat"), FOURCC("time"), FOURCC("list"), FOURCC("syss")};
  for (u32 q : kQuiet)
    if (cmd->tag == q) return;
  Str15 tag;
  FT_OSType_TO_TEXT(cmd->tag, tag);
  _VDCP_TRACE(d, "[VDCP] Cmd", 0, _TEXT(tag));
}

// The argument is a command slot for the offer event only. Once the driver is dying, events are
// ignored, so its teardown queues no new commands.
u32 _VDCP_STDP_STATUS(StdpPort*, u32 event, u32, void* owner, void* argument) {
  auto* d = static_cast<VdcpDriver*>(owner);
  if (d->dying) return 0;
  switch (event) {
    case kSTDP_EV_IDLE_OFFLINE:
      _QUEUE_DEVICE_TYPE(d);
      _QUEUE_SYSTEM_STATUS(d);
      break;
    case kSTDP_EV_IDLE_ONLINE: _POLL(d); break;
    case kSTDP_EV_WENT_OFFLINE: _WENT_OFFLINE(d); break;
    case kSTDP_EV_WENT_ONLINE: _WENT_ONLINE(d); break;
    case kSTDP_EV_OFFER: _OFFER(d, static_cast<StdpCommand**>(argument)); break;
    default: break;
  }
  return 0;
}

}  // namespace

// ---- shared with vdcp_action.cpp ----

// ---- the pipe ----

void _VDCP_PIPE_STATUS(CLS_PIPE* pipe, i16 status, void* refcon) {
  auto* d = static_cast<VdcpDriver*>(refcon);
  switch (status) {
    case kCLS_PIPE_OPENED:
    case kCLS_PIPE_REOPENED: d->linkUp = 1; break;
    case kCLS_PIPE_CLOSED:
    case kCLS_PIPE_CONNECT_FAILED:
      // With linkUp at 0, VDCP_IDLE serves the pipe instead of the port, and the reconnect time is
      // put three seconds ahead.
      d->linkUp = 0;
      pipe->flags |= kCLS_PIPE_F_BROKEN;
      QVT_GET(&pipe->reconnectTime);
      QVT_ADD_SECONDS(&pipe->reconnectTime, kRECONNECT_S);
      break;
    default: break;  // a break with its reopen pending: the port keeps idling the pipe
  }
}


void _VDCP_LOG(VdcpDriver* d, const char* where, i32 code, const std::string& extra) {
  std::string text = _TEXT(d->name);
  if (!extra.empty()) text += " " + extra;
  _STDP_LOG(where, code, text.c_str());
}

void _VDCP_TRACE(VdcpDriver* d, const char* where, i32 code, const std::string& extra) {
  if (d->prefs.trace) _VDCP_LOG(d, where, code, extra);
}

// The value may point into the driver or at a caller's local, as the storage percentage does, so
// the hook must copy what it wants to keep. Nothing is reported once the driver is dying.
void _VDCP_REPORT(VdcpDriver* d, u32 item, void* value) {
  if (d->hook && !d->dying) d->hook(d, kDECK_REPORT, item, 0, value, d->refcon);
}

void _VDCP_SET_STATUS(VdcpDriver* d, u32 status) {
  if (status == d->status) return;
  d->status = status;
  _VDCP_REPORT(d, kVDCP_ITEM_STATUS, &d->status);
}

bool _VDCP_SEND(VdcpDriver* d, u32 tag, u8 group, u8 second, const u8* data, u8 length, STDP_COMPLETION completion,
                STDP_REF ref, STDP_REF ref2) {
  return STDP_CMD_TYPE1(d->port, tag, group, second, data, length, 0, completion, ref, ref2) != 0;
}

// Returns the number of bytes written; out needs room for kVDCP_ID_MAX + 1. CLIP1 takes 6 bytes in
// the extended form, a length of 5 and the text, and 8 in the standard form, padded with three
// spaces. Longer ids are cut there, so two that share their first 8 characters become the same.
u8 _VDCP_PUT_ID(const VdcpDriver* d, ConstStringPtr id, u8* out) {
  const u8 len = id[0] > kVDCP_ID_MAX ? kVDCP_ID_MAX : id[0];
  if (d->extended) {
    out[0] = len;
    std::memcpy(out + 1, id + 1, len);
    return u8(len + 1);
  }
  // The standard form has room for 8 characters.
  std::memset(out, ' ', 8);
  std::memcpy(out, id + 1, len < 8 ? len : 8);
  return 8;
}

// 1 means that the port is configured, not that the select has succeeded. selectedPort changes
// only when a status reply names the new port.
u8 _VDCP_SELECT_PORT(VdcpDriver* d, bool record) {
  const u8 setting = record ? d->prefs.recordPort : d->prefs.playPort;
  if (!setting) return 0;
  const u8 port = record ? u8(setting - 128) : setting;
  if (d->selectedPort == port) return 1;
  _VDCP_SEND(d, FOURCC("spor"), 2, 0x22, &port, 1, _VDCP_STDP_GENERAL_COMPLETION);
  return 1;
}

u32 _VDCP_STDP_GENERAL_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF) {
  auto* d = static_cast<VdcpDriver*>(port->owner);
  const u8* b = static_cast<const u8*>(data);
  // Without data the length becomes 0, so the decoders' own length checks keep them off the null
  // pointer.
  if (length && !b) length = 0;
  // List commands leave before the code and dying checks, so _VDCP_LIST_REPLY also hears of
  // failures and of commands ended by the teardown.
  if (cmd->tag == FOURCC("list") || cmd->tag == FOURCC("idsi")) {
    _VDCP_LIST_REPLY(d, cmd, code, b, length);
    return 0;
  }
  // A provisional negative acknowledge leaves the request marked as pending.
  if (code == kSTDP_NACK && cmd->tag == FOURCC("stat") && !cmd->provisional) d->statusRequestPending = 0;
  if (code == kSTDP_NO_REPLY && cmd->tag == FOURCC("stat")) d->statusRequestPending = 0;
  if (code != kSTDP_REPLY || d->dying) return 0;
  switch (cmd->tag) {
    case FOURCC("stat"): _PORT_STATUS_REPLY(d, b, length); break;
    case FOURCC("syss"): _SYSTEM_STATUS_REPLY(d, b, length); break;
    case FOURCC("time"): _POSITION_REPLY(d, b, length); break;
    case FOURCC("devi"): _DEVICE_TYPE_REPLY(d, b, length); break;
    case FOURCC("port"): _PORT_OPEN_REPLY(d, false, b, length); break;
    case FOURCC("porn"): _PORT_OPEN_REPLY(d, true, b, length); break;
    case FOURCC("spor"): _PORT_SELECT_REPLY(d, cmd); break;
    default: break;
  }
  return 0;
}

// ---- settings ----

void VDCP_INIT_PREFS(VdcpPrefs* prefs) {
  if (!prefs) return;
  // Must come before the address is initialised. It also leaves recordPort at 0, which means no
  // record port.
  std::memset(prefs, 0, sizeof *prefs);
  CLS_ADR_INIT(&prefs->address);
  prefs->maxShuttle = kDEFAULT_SHUTTLE;
  prefs->latencyPlaying = kDEFAULT_LATENCY;
  prefs->latencyCued = kDEFAULT_LATENCY;
  prefs->playPort = 1;
}


// ---- the monitor window ----

namespace {

enum : u16 {
  kMON_BOXES = 40,        // error bytes A, B and C, port status 1 and 2: eight boxes each, bit 7 first
  kMON_RESETTABLE = 24,   // the error boxes; the port status boxes only show
  kMON_TIME_REMAIN = 41,
  kMON_SELECTED_PORT = 42,
  kMON_OPEN_CLIPS = 43,
  kMON_RECORD_PORT = 44,
};

void _MON_TEXT(QVWIND* w, u16 element, const char* text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  if (QV_UI()->elementSetTitle) QV_UI()->elementSetTitle(w, element, t);
}

void _MON_SETUP(QVWIND* w) {
  const QVUISERVICES* ui = QV_UI();
  for (u16 e = 1; e <= kMON_BOXES; ++e) {
    if (ui->elementSetVariant) ui->elementSetVariant(w, e, 1);
    // the port status of port 1 in its own colour
    if (ui->elementSetColour && e > kMON_RESETTABLE && e <= kMON_RESETTABLE + 8)
      ui->elementSetColour(w, e, 0, 0x8000, 0xFFFF);
  }
  if (ui->elementSetVariant) ui->elementSetVariant(w, kMON_RECORD_PORT, 1);
}

void _MON_SHOW(QVWIND* w, VdcpDriver* d) {
  const QVUISERVICES* ui = QV_UI();
  if (!ui->elementSetValue) return;
  const u8 bytes[5] = {d->errA, d->errB, d->errC, d->ps1, d->ps2};
  for (u16 e = 1; e <= kMON_BOXES; ++e) {
    const u16 i = u16(e - 1);
    // Element 11 gives i = 10: byte 1, error byte B, and bit 5. Element 25 is bit 7 of the first
    // port status byte.
    ui->elementSetValue(w, e, (bytes[i / 8] >> (7 - i % 8)) & 1);
  }
  char text[32];
  const SMPTERec r = SMPTE_REC(d->storageRemaining);
  std::snprintf(text, sizeof text, "Time Remain: %02u:%02u:%02u:%02u", r.hours, r.minutes, r.seconds, r.frames);
  _MON_TEXT(w, kMON_TIME_REMAIN, text);
  std::snprintf(text, sizeof text, "Selected Port: %d", int(d->selectedPort));
  _MON_TEXT(w, kMON_SELECTED_PORT, text);
  std::snprintf(text, sizeof text, "Open Clips: %u", unsigned(std::min<u32>(MEM_LLD_COUNT(d->clips), 255)));
  _MON_TEXT(w, kMON_OPEN_CLIPS, text);
  ui->elementSetValue(w, kMON_RECORD_PORT, d->selectedPort >= 129);
}

}  // namespace

// Sets the window up, redraws it on idle when changed is set, and handles clicks on the boxes.
// Other messages, and clicks outside boxes 1 to 40, go to the standard handler if there is one.
u32 _VDCP_MONITOR_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                       void* userData) {
  auto* d = static_cast<VdcpDriver*>(userData);
  const QVUISERVICES* ui = QV_UI();
  switch (message) {
    case 18:
      _MON_SETUP(window);
      if (d) _MON_SHOW(window, d);
      return 0;
    case 22:
      if (d && d->changed && !d->dying) {
        d->changed = 0;
        _MON_SHOW(window, d);
      }
      return 1;
    case 14: {
      const u16 box = a ? a : b;
      // A click clears the box on screen only. The stored error byte is untouched, so the next
      // redraw lights the box again if its bit is still set.
      if (box >= 1 && box <= kMON_BOXES) {
        // an error box is put out by a click; the port status boxes only show
        if (box <= kMON_RESETTABLE && ui->elementSetValue) ui->elementSetValue(window, box, 0);
        return 1;
      }
      break;
    }
    default: break;
  }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

// ---- the driver ----

VdcpDriver* VDCP_NEW(const VdcpPrefs* prefs, DeckOwnerHook ownerHook, void* ownerRefcon) {
  if (!prefs) return nullptr;
  auto* d = static_cast<VdcpDriver*>(MEM_NEW_PTR(sizeof(VdcpDriver), kMEM_CLEAR));
  if (!d) return nullptr;
  d->prefs = *prefs;
  if (d->prefs.maxShuttle == 0.0f) d->prefs.maxShuttle = kDEFAULT_SHUTTLE;
  // The cleared record would otherwise start at time 0, which _POSITION_REPLY treats as a real
  // position.
  d->time = kSMPTE_NO_TIME;
  CLS_ADR* a = &d->prefs.address;
  u16 index = 0;
  if (a->kind == kCLS_ADR_SERIAL) {
    const i32 i = C_INDEX_FROM_NAME(a->serialName);
    if (C_CON* con = i >= 0 ? C_CON_FROM_INDEX(u16(i)) : nullptr) {
      index = u16(i);
      // Overrides whatever line settings the serial port had, because the protocol runs at this
      // fixed format.
      con->settings.speed = 12;     // 38400 baud
      con->settings.dataBits = 4;   // 8 bits
      con->settings.parity = 3;     // odd
      con->settings.handshake = 1;  // none
    }
  }
  VdcpStart s{"VDCP @ ", _VDCP_PIPE_STATUS, index, StdpParams{}, _VDCP_STDP_STATUS, kMONITOR_WINDOW,
              _VDCP_MONITOR_HOOK};
  s.params.protocol = kSTDP_VDCP;
  s.params.controller = 1;
  s.params.tickValue = 60;
  return _VDCP_START(d, s, ownerHook, ownerRefcon);
}

void VDCP_KILL(VdcpDriver** address) {
  if (!address || !*address) return;
  VdcpDriver* d = *address;
  // Set first: from here on, reports, port events and decoded replies are dropped while the parts
  // are taken down.
  d->dying = 1;
  // The window goes with the driver: its hook must not meet the freed record on a later idle.
  if (const QVUISERVICES* ui = QV_UI(); ui && d->monitor) {
    if (ui->windowClose) ui->windowClose(static_cast<QVWIND*>(d->monitor));
    else if (ui->windowHide) ui->windowHide(static_cast<QVWIND*>(d->monitor));
  }
  d->monitor = nullptr;
  // Commands end while the record is still whole. The lists and ids are released only after the
  // port, because completions run by its teardown still receive this driver as owner.
  _VDCP_END_ALL(d);
  STDP_PORT_KILL(&d->port);  // every command still held ends through its completion
  CLS_PIPE_KILL(d->pipe, &d->pipe);
  MEM_LLD_DISPOSE(&d->pending);
  MEM_LLD_DISPOSE(&d->clips);
  MEM_DISPOSE_PTR(&d->ids);
  MEM_DISPOSE_PTR(address);
}

void VDCP_DUE(VdcpDriver* d, std::uint64_t steadyUs) {
  // Zero in dueAt means that nothing is announced, so an instant of zero is stored as 1. A new
  // announcement replaces the previous one.
  if (d) d->dueAt = steadyUs ? steadyUs : 1;
}

void VDCP_IDLE(VdcpDriver* d) {
  if (!d) return;
  if (d->linkUp)
    STDP_PORT_IDLE(d->port);
  else
    CLS_PIPE_IDLE(d->pipe);
  // Runs after the port has been served, so a reply taken in during this call is measured now and
  // not one idle later.
  _MEASURE(d);
  // A zero watchdog is not armed. The check does not depend on the link, so a cue also ends as
  // failed when the connection is gone.
  if (d->cueWatchdog && TIMEOUT_IS_EXPIRED(d->cueWatchdog)) _VDCP_CUE_CLIP_DONE(d, true);
}
