// FireWire DV devices and tape control over the platform's DV handler: opening a device from the
// handler's device list, AV/C transactions, the tape commands with our own time-code search, the
// transport status task and the handler's notifications, and the auto switch's control pipe.
// Everything but the notification procedure runs on the main thread; the notification only
// touches the device's atomics and the message log.
#include "streams/fwdv.h"
#include "streams/fwdv_private.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/qvd.h"
#include "framework/str.h"
#include "net/c.h"
#include "net/cls_pipe.h"
#include "platform/os_firewire.h"
#include "platform/os_movie.h"

namespace {

constexpr u32 kNO_TIME = kSMPTE_NO_TIME;
// Frame size in bytes that a device keeps when its chosen mode has no usable 'dbuf' atom.
constexpr u32 kDEFAULT_FRAME = 144000;
// Excludes the length byte, so a name buffer needs 64 bytes.
constexpr u32 kMAX_NAME = 63;
constexpr u16 kSEARCH_CYCLES = 3;  // rounds of play and rewind before a search that sees no tape gives up

// Response codes of AV/C.
enum : u8 { kAVC_NOT_IMPLEMENTED = 0x08, kAVC_ACCEPTED = 0x09, kAVC_REJECTED = 0x0A, kAVC_STABLE = 0x0C,
            kAVC_INTERIM = 0x0F };

// Search steps.
enum : i16 { kSTEP_PLAY = 0, kSTEP_WAIT_MOVE = 1, kSTEP_REWIND = 2, kSTEP_BEHIND = 3, kSTEP_AHEAD = 4 };

// Module state: the head of the linked list of open devices, and whether the exit hook that closes
// them is registered.
struct FwdvModule {
  FWDV_DEVICE* list;
  u8 started;
  u32 exitHook;
};
FwdvModule gFWDV{};

}  // namespace

namespace {

constexpr u32 T(const char (&s)[5]) { return FOURCC(s); }

void _LOG(const char* where, i32 code = 0) { QV_CORE_ERROR_C(where, code, ""); }

// Registers the exit hook on first use. The started flag makes later calls do nothing until
// _FWDV_KILL clears it.
void _START() {
  if (gFWDV.started) return;
  gFWDV.started = 1;
  gFWDV.exitHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_FWDV_KILL, nullptr, kQVHOOK_EXIT_AFTER_UI, "FWDV", 1);
}

// Compares the packed words, so two readings of kNO_TIME count as equal and an unreadable tape
// does not look like a moving one.
bool _SAME_TC(SMPTERec a, SMPTERec b) { return SMPTE_WORD(a) == SMPTE_WORD(b); }

u8 _SEND(FWDV_DEVICE* d, std::initializer_list<u8> bytes) { return _FWDV_DEVICE_SEND(d, bytes); }

// Sends a play-mode command. 0x75 plays, 0x7D holds a still picture, and the search and shuttle
// code pass 0x3n for forward and 0x4n for reverse speeds.
u8 _PLAY_OP(FWDV_DEVICE* d, u8 operand) { return _SEND(d, {0x00, 0x20, 0xC3, operand}); }
// The pair 0xC4, 0x60 is the same one that _TRANSPORT_BITS reads back as kFWDV_ST_STOP.
u8 _WIND_STOP(FWDV_DEVICE* d) { return _SEND(d, {0x00, 0x20, 0xC4, 0x60}); }

// Packs two decimal digits into one byte: 47 gives 4 << 4 | 7 = 0x47, and _UNBCD turns that back
// into 47. A hundreds digit is dropped.
u8 _BCD(u32 v) { return u8(((v / 10 % 10) << 4) | (v % 10)); }
u8 _UNBCD(u8 b) { return u8((b >> 4) * 10 + (b & 15)); }

void _COMPLETE(FwdvCompletion c, std::uintptr_t refcon, i32 result) {
  if (c) c(result, refcon);
}

// ---- the device list ----

// The id and name of one 'devc' atom; false when it has no usable id.
void _READ_DEVC(const std::vector<u8>& list, const OS_QTATOM& devc, u64* id, StringPtr name) {
  const u32 size = u32(list.size());
  OS_QTATOM a;
  *id = 0;
  // Both results are cleared first, so a missing or short 'unid' leaves id 0 and a missing 'name'
  // leaves an empty string.
  name[0] = 0;
  if (OS_QTATOM_FIND_CHILD(list.data(), size, &devc, T("unid"), 1, &a) && a.size >= 8)
    *id = OS_BE64(list.data() + a.offset);
  if (OS_QTATOM_FIND_CHILD(list.data(), size, &devc, T("name"), 1, &a))
    name[0] = u8(OS_QTATOM_COPY_DATA(list.data(), size, &a, name + 1, kMAX_NAME));
}

// ---- opening ----

// Chooses the device and its video mode from the handler's list; false when none fits.
bool _CHOOSE(FWDV_DEVICE* d, u64 id) {
  const u32 size = u32(d->deviceList.size());
  const u8* p = d->deviceList.data();
  OS_QTATOM root, devc, isoc, mode, a;
  if (!OS_QTATOM_ROOT(p, size, &root)) return false;
  bool found = false;
  // Testing found before the lookup keeps devc on the matching device, because the next lookup
  // would overwrite it. The same holds for handlerName, which is refilled for each device tried.
  for (u16 i = 1; !found && OS_QTATOM_FIND_CHILD(p, size, &root, T("devc"), i, &devc); ++i) {
    u64 unid;
    _READ_DEVC(d->deviceList, devc, &unid, d->handlerName);
    // Id 0 takes the first device listed. The id really found is kept in d->unid, which the
    // notification procedure compares against.
    found = id == 0 || unid == id;
    if (found) d->unid = unid;
  }
  if (!found || !OS_QTATOM_FIND_CHILD(p, size, &devc, T("isoc"), 1, &isoc)) return false;
  for (u16 m = 1; OS_QTATOM_FIND_CHILD(p, size, &isoc, T("mode"), m, &mode); ++m) {
    // Takes the first mode whose 'av  ' atom says 'vide'; other modes are passed over.
    if (!OS_QTATOM_FIND_CHILD(p, size, &mode, T("av  "), 1, &a) || a.size < 4 || OS_BE32(p + a.offset) != T("vide"))
      continue;
    if (OS_QTATOM_FIND_CHILD(p, size, &mode, T("dbuf"), 1, &a) && a.size >= 4) d->frameSize = OS_BE32(p + a.offset);
    // An offset into d->deviceList, so it has meaning only together with that same list, which
    // _ATTACH hands over with it.
    d->modeOffset = mode.offset;
    return true;
  }
  return false;
}

// Keeps the lost flag and the dropped-frame count. It does not touch d->online or d->status: the
// status task derives those from lost on its next run, so the owner's hook is not called from
// here.
void _FWDV_NOTIFY(const OS_FW_EVENT* e, void* refcon) {
  auto* d = static_cast<FWDV_DEVICE*>(refcon);
  // The handler tells every client of every device: this device heeds only its own.
  if (e->deviceId == d->unid) {
    switch (e->event) {
      case kOS_FW_EV_ADDED:
        d->lost = 0;
        _LOG("[FWDV] Device Reconnected...");
        break;
      case kOS_FW_EV_REMOVED:
        d->lost = 1;
        _LOG("[FWDV] Oops, Device Removed...");
        break;
      case kOS_FW_EV_CHANGED:
        _LOG("[FWDV] Device Changed...");
        break;
      case kOS_FW_EV_FRAME_DROPPED:
        ++d->droppedFrames;
        break;
      default:
        break;
    }
  }
  // Armed again after each event, including those of other devices; otherwise the procedure would
  // depend on the single arming done in _ATTACH.
  OS_FW_NOTIFY_ARM(d->handler, e->notifyId, ~0u);
}

// Undoes whatever part of _ATTACH succeeded, and does nothing without a handler. The notification
// is disposed of while the handler is still open, and before the callers delete the device it
// carries as its refcon.
void _RELEASE_HANDLER(FWDV_DEVICE* d) {
  if (!d->handler) return;
  if (d->notifying) OS_FW_NOTIFY_DISPOSE(d->handler, d->notifyId);
  d->notifying = 0;
  d->deviceList.clear();
  OS_FW_CLOSE(&d->handler);
  // The control was obtained from the handler just closed. With it cleared,
  // FWDV_DEVICE_RAW_AVC_CONTROL refuses further commands.
  d->control = nullptr;
}

// The handler, the chosen device and its configuration; false (logged where the handler says
// why) when any step fails.
bool _ATTACH(FWDV_DEVICE* d, u64 id) {
  // A failure at any step leaves earlier steps in place, so the caller must run _RELEASE_HANDLER
  // when this returns false.
  if (OS_FW_OPEN(&d->handler) != 0) return false;
  if (OS_FW_GET_DEVICE_LIST(d->handler, &d->deviceList) != 0 || !_CHOOSE(d, id)) return false;
  if (const i32 err = OS_FW_SET_CONFIGURATION(d->handler, d->deviceList.data(), u32(d->deviceList.size()),
                                              d->modeOffset)) {
    _LOG("[FWDV] IDHSetDeviceConfiguration Error", err);
    return false;
  }
  // Registered after _CHOOSE, because the procedure filters on d->unid. The notifying flag is set
  // only on success, so the release does not dispose of an id that was not given out.
  if (OS_FW_NOTIFY_NEW(d->handler, ~u64(0), _FWDV_NOTIFY, d, &d->notifyId) != 0) return false;
  d->notifying = 1;
  OS_FW_NOTIFY_ARM(d->handler, d->notifyId, ~0u);
  if (d->flags & kFWDV_TAPE_CONTROL) {
    if (const i32 err = OS_FW_GET_DEVICE_CONTROL(d->handler, &d->control)) {
      _LOG("[FWDV] IDHGetDeviceControl Error", err);
      return false;
    }
  }
  return true;
}

void _FWDV_DEVICE_STATUS(CLS_PIPE*, i16, void*) {}

// The auto switch's serial line: 57,600 baud, 8 data bits, no parity, no handshake.
void _OPEN_PIPE(FWDV_DEVICE* d) {
  // Works on a copy, so clamping leaves the stored settings as they were. With kind 0 no pipe is
  // opened and _FWDV_DEVICE_AUTO_SWITCH answers false.
  CLS_ADR adr = d->prefs.pipe;
  CLS_ADR_CLAMP(&adr);
  if (adr.kind == 0) return;
  const i32 index = C_INDEX_FROM_NAME(adr.serialName);
  if (index >= 0)
    if (C_CON* con = C_CON_FROM_INDEX(u16(index))) {
      // The port's settings are written before the pipe is opened. They are codes rather than
      // plain figures: 4 here selects 8 data bits.
      con->settings.speed = 13;
      con->settings.dataBits = 4;
      con->settings.parity = 1;
      con->settings.handshake = 1;
    }
  d->pipe = CLS_PIPE_NEW_AND_OPEN(&d->pipes, _FWDV_DEVICE_STATUS, d, &adr);
  if (d->pipe) CLS_PIPE_FLUSH(d->pipe);
}

// ---- the search ----

void _SEARCH_END(FWDV_DEVICE* d, i32 result) {
  // The search state is cleared and the completion copied out before it is called, so the owner
  // may start a new search from inside it. Success leaves the tape on a still picture, failure
  // stops it.
  d->searching = 0;
  const FwdvCompletion c = d->completion;
  const std::uintptr_t r = d->completionRefcon;
  d->completion = nullptr;
  if (result != 0) _WIND_STOP(d);
  else _PLAY_OP(d, 0x7D);
  _COMPLETE(c, r, result);
}

// Begins again from the play step with the present time code as reference. lastOperand 0 makes the
// approach send its first speed, since its operands are 0x31 or higher.
void _SEARCH_RESTART(FWDV_DEVICE* d) {
  d->searchStart = d->tc;
  d->lastDistance = 0;
  d->lastOperand = 0;
  d->searchStep = kSTEP_PLAY;
  d->searchCycles = 0;
  d->searching = 1;
}

void _FWDV_DEVICE_VTR_SEARCH(FWDV_DEVICE* d, const SMPTERec& target, FwdvCompletion c, std::uintptr_t refcon) {
  // A search that replaces a running one ends that one, so its owner is not left waiting.
  if (d->searching) {
    const FwdvCompletion old = d->completion;
    const std::uintptr_t oldRefcon = d->completionRefcon;
    d->searching = 0;
    d->completion = nullptr;
    _COMPLETE(old, oldRefcon, -1);
  }
  // Already at the target: the completion runs before this function returns and no search is
  // started.
  if (_SAME_TC(d->tc, target)) {
    _COMPLETE(c, refcon, 0);
    return;
  }
  d->target = target;
  d->completion = c;
  d->completionRefcon = refcon;
  _SEARCH_RESTART(d);
}

// Steps 3 and 4: creep up on the target, slower as it comes closer.
void _SEARCH_APPROACH(FWDV_DEVICE* d) {
  if (_SAME_TC(d->tc, d->target)) {
    _SEARCH_END(d, 0);
    return;
  }
  // No readable time code this time: the tape keeps its present speed and the next run tries
  // again.
  if (SMPTE_WORD(d->tc) == kNO_TIME) return;
  const i64 diff = i64(SMPTE_TIME2FRAMES(SMPTE_WORD(d->target))) - i64(SMPTE_TIME2FRAMES(SMPTE_WORD(d->tc)));
  const u32 distance = u32(diff < 0 ? -diff : diff);
  // The first distance after a restart sets the reference and a grace period, during which the
  // distance may grow while the deck is still changing direction.
  if (d->lastDistance == 0) {
    d->lastDistance = distance;
    d->overshootMark = TIMEOUT_MARK(0, 3);
  } else if (distance > d->lastDistance && TIMEOUT_IS_EXPIRED(d->overshootMark)) {
    QV_CORE_ERROR_C("[FW DV VTR] Overshoot, retrying", 0, "");
    _SEARCH_RESTART(d);
    return;
  } else {
    d->lastDistance = distance;
  }
  // One speed step per six frames, held between 1 and 13. At 30 frames n is 5, giving 0x45 in
  // reverse or 0x35 forward; at 4 frames the quotient 0 becomes 1; at 200 frames 33 becomes 13.
  u32 n = distance / 6;
  n = n < 1 ? 1 : n > 13 ? 13 : n;
  const u8 operand = u8((d->searchStep == kSTEP_BEHIND ? 0x40 : 0x30) | n);
  // The task runs every frame, so a command goes out only when the speed changes.
  if (operand != d->lastOperand) {
    _PLAY_OP(d, operand);
    d->lastOperand = operand;
  }
}

// One step of the search per run of the status task, using the status and time code just read:
// play until the time code moves, pause, then approach from the side found. A tape that does not
// move is rewound and played again.
void _FWDV_DEVICE_VTR_SEARCH_TASKS(FWDV_DEVICE* d) {
  // Without a deck that answers or a tape in it there is nothing to find.
  if (!d->online || (d->status & kFWDV_ST_NO_MEDIUM)) {
    _SEARCH_END(d, -1);
    return;
  }
  switch (d->searchStep) {
    case kSTEP_PLAY:
      _PLAY_OP(d, 0x75);
      d->stepMark = TIMEOUT_MARK(0, 5);
      d->searchStep = kSTEP_WAIT_MOVE;
      break;
    case kSTEP_WAIT_MOVE:
      // A changed, readable time code shows that the tape runs and where it stands, which is
      // needed to choose the direction.
      if (!_SAME_TC(d->tc, d->searchStart) && SMPTE_WORD(d->tc) != kNO_TIME) {
        _PLAY_OP(d, 0x7D);
        // kSTEP_BEHIND means that the target lies behind the tape: with the target at frame 1000
        // and the tape at 1500, the approach runs in reverse.
        d->searchStep = SMPTE_TIME2FRAMES(SMPTE_WORD(d->target)) < SMPTE_TIME2FRAMES(SMPTE_WORD(d->tc)) ? kSTEP_BEHIND
                                                                                                        : kSTEP_AHEAD;
      } else if (TIMEOUT_IS_EXPIRED(d->stepMark)) {
        // No movement within the time allowed, so the tape is wound back before playing is tried
        // again.
        _SEND(d, {0x00, 0x20, 0xC4, 0x65});
        d->stepMark = TIMEOUT_MARK(0, 10);
        d->searchStep = kSTEP_REWIND;
      }
      break;
    case kSTEP_REWIND:
      if (!TIMEOUT_IS_EXPIRED(d->stepMark)) break;
      // A tape that neither plays nor rewinds is given up after a few rounds.
      if (++d->searchCycles >= kSEARCH_CYCLES) {
        _SEARCH_END(d, -1);
        break;
      }
      d->searchStep = kSTEP_PLAY;
      break;
    case kSTEP_BEHIND:
    case kSTEP_AHEAD:
      _SEARCH_APPROACH(d);
      break;
    default:
      break;
  }
}

// ---- the status task ----

u32 _TRANSPORT_BITS(u32 status, u8 mode, u8 state) {
  // The result replaces the old status instead of adding to it. An unknown mode or winding state
  // returns the old status, so such an answer causes no report.
  switch (mode) {
    case 0xC1: return kFWDV_ST_NO_MEDIUM;
    case 0xC2: return state == 0x7D ? kFWDV_ST_RECORD | kFWDV_ST_STILL : kFWDV_ST_RECORD;
    case 0xC3:
      // Play states other than these four count as shuttle, for example 0x35, a speed the search
      // itself sends.
      if (state == 0x38 || state == 0x75) return kFWDV_ST_PLAY;
      if (state == 0x6D || state == 0x7D) return kFWDV_ST_STILL;
      return kFWDV_ST_SHUTTLE;
    case 0xC4:
      if (state == 0x45 || state == 0x65) return kFWDV_ST_REWIND;
      if (state == 0x60) return kFWDV_ST_STOP;
      if (state == 0x75) return kFWDV_ST_FFWD;
      return status;
    default:
      return status;
  }
}

// The deck's time code from a TIME CODE status answer; false when the answer is not one.
bool _READ_TC(const FWDV_DEVICE* d, SMPTERec* tc) {
  if (d->responseLength < 8) return false;
  const u8* r = d->response;
  // Four 0xFF bytes mean no time code. They must be caught before the masks below, which would
  // turn them into digits: 0xFF & 0x3F is 0x3F, which unpacks to 45.
  if (r[4] == 0xFF && r[5] == 0xFF && r[6] == 0xFF && r[7] == 0xFF) {
    *tc = SMPTE_REC(kNO_TIME);
    return true;
  }
  *tc = SMPTERec{_UNBCD(r[7] & 0x3F), _UNBCD(r[6] & 0x7F), _UNBCD(r[5] & 0x7F), _UNBCD(r[4] & 0x3F)};
  return true;
}

// Narrower than the send result, which is also 1 for accepted and interim answers; those are not
// taken as status data.
bool _STABLE(const FWDV_DEVICE* d) { return d->responseLength >= 1 && d->response[0] == kAVC_STABLE; }

}  // namespace

u8 _FWDV_DEVICE_SEND(FWDV_DEVICE* d, std::initializer_list<u8> bytes) {
  const std::vector<u8> v(bytes);
  return FWDV_DEVICE_RAW_AVC_CONTROL(d, v.data(), i16(v.size()));
}

// Passes a change to the owner's hook, if there is one. The data points into the device itself, so
// the owner sees the current value.
void _FWDV_DEVICE_REPORT(FWDV_DEVICE* d, u32 sub, void* data, u32 size) {
  if (d->hook) d->hook(d, kFWDV_REPORT, sub, data, size, d->refcon);
}

// Works on local copies of status and time code and stores them only when they differ, so the
// owner gets one report per change. The search step comes last because it relies on the values
// stored here.
void _FWDV_DEVICE_VTR_TASKS(u32, void* refcon) {
  auto* d = static_cast<FWDV_DEVICE*>(refcon);
  d->online = d->lost ? 0 : 1;
  u32 status = d->status;
  SMPTERec tc = d->tc;
  if (d->online) {
    // When the query fails or its answer is not stable, the previous transport status stands.
    if (_SEND(d, {0x01, 0x20, 0xD0, 0x7F}) && _STABLE(d) && d->responseLength >= 4)
      status = _TRANSPORT_BITS(status, d->response[2], d->response[3]);
  }
  // Without a tape the time code query is skipped and the time becomes kNO_TIME.
  if (d->online && status != kFWDV_ST_NO_MEDIUM) {
    SMPTERec read;
    if (_SEND(d, {0x01, 0x20, 0x51, 0x71, 0xFF, 0xFF, 0xFF, 0xFF}) && _STABLE(d) && _READ_TC(d, &read)) tc = read;
  } else if (status == kFWDV_ST_NO_MEDIUM) {
    tc = SMPTE_REC(kNO_TIME);
  }
  // A transaction may have found the device gone.
  if (d->lost) d->online = 0;
  // An offline device keeps its last transport bits and gains the offline bit; its time code is
  // dropped.
  if (!d->online) {
    tc = SMPTE_REC(kNO_TIME);
    status |= kFWDV_ST_OFFLINE;
  } else {
    status &= ~kFWDV_ST_OFFLINE;
  }
  if (status != d->status) {
    d->status = status;
    _FWDV_DEVICE_REPORT(d, kFWDV_REPORT_STATUS, &d->status, sizeof d->status);
  }
  if (!_SAME_TC(tc, d->tc)) {
    d->tc = tc;
    _FWDV_DEVICE_REPORT(d, kFWDV_REPORT_TIME, &d->tc, sizeof d->tc);
  }
  if (d->searching) _FWDV_DEVICE_VTR_SEARCH_TASKS(d);
}

// ---- settings and the device list ----

void FWDV_INIT_PREFS(FwdvPrefs* prefs) {
  if (!prefs) return;
  std::memset(prefs, 0, sizeof *prefs);
  // 0x804 is kFWDV_ACCEPT_MOVIES with kFWDV_TRANSCODE. The zeroed rest means the first device
  // listed, type kFWDV_TYPE_STREAM and no control pipe.
  prefs->options = 0x804;
}

// Opens a handler of its own just for this query, so no device has to be open. The caller gives
// the list back through FWDV_DEVICE_LIST_DISPOSE.
FwdvDeviceEntry* FWDV_DEVICE_LIST() {
  _START();
  OS_FW_HANDLER* h = nullptr;
  if (OS_FW_OPEN(&h) != 0) return nullptr;
  std::vector<u8> list;
  FwdvDeviceEntry* out = nullptr;
  OS_QTATOM root, devc;
  if (OS_FW_GET_DEVICE_LIST(h, &list) == 0 && OS_QTATOM_ROOT(list.data(), u32(list.size()), &root)) {
    for (u16 i = 1; OS_QTATOM_FIND_CHILD(list.data(), u32(list.size()), &root, T("devc"), i, &devc); ++i) {
      FwdvDeviceEntry e{};
      _READ_DEVC(list, devc, &e.id, e.name);
      // When no row can be added, the loop ends, and the handler is still closed below.
      if (!MEM_DB_ADD_AT_END(&out, sizeof e, kMEM_CLEAR)) break;
      *MEM_DB_AT<FwdvDeviceEntry>(out, MEM_DB_OBJCOUNT(out, sizeof e) - 1) = e;
      Str255 text, hex;
      STR_COPY(text, e.name);
      // The literals begin with their length byte: \3 counts the characters of " @ ", and \013
      // below is octal for the 11 of "[FWDV] List".
      STR_ADD_MAX(text, reinterpret_cast<ConstStringPtr>("\3 @ "), 255);
      HEX_LONGLONG2STRING(e.id, hex);
      STR_ADD_MAX(text, hex, 255);
      QV_CORE_ERROR(reinterpret_cast<ConstStringPtr>("\013[FWDV] List"), i32(i), text);
    }
  }
  OS_FW_CLOSE(&h);
  return out;
}

void FWDV_DEVICE_LIST_DISPOSE(FwdvDeviceEntry** list) {
  // Takes the address of the caller's pointer and accepts NULL or an empty list, so the NULL
  // result of FWDV_DEVICE_LIST may be passed on.
  if (list && *list) MEM_DISPOSE_PTR(list);
}

// ---- devices ----

FWDV_DEVICE* FWDV_DEVICE_OPEN(u32 idLow, u32 idHigh, u32 flags, FwdvOwnerHook hook, std::uintptr_t refcon,
                              ConstStringPtr name, const FwdvPrefs* prefs) {
  _START();
  u64 id = (u64(idHigh) << 32) | idLow;
  // Id 0 needs settings to fall back on. If their deviceId is 0 too, _CHOOSE takes the first
  // device listed.
  if (id == 0 && !prefs) return nullptr;
  auto* d = new (std::nothrow) FWDV_DEVICE{};
  if (!d) return nullptr;
  d->hook = hook;
  d->refcon = refcon;
  // Only these two flags are taken from the caller; option flags come from the settings.
  d->flags = flags & (kFWDV_TAPE_CONTROL | kFWDV_DV_IO);
  d->frameSize = kDEFAULT_FRAME;
  // Equals kFWDV_DV_STOP.
  d->playState = 17;
  d->status = kFWDV_ST_OFFLINE;
  d->tc = SMPTE_REC(kNO_TIME);
  if (name) STR_COPY_MAX(d->name, name, kMAX_NAME);
  if (prefs) {
    d->prefs = *prefs;
    if (id == 0) id = d->prefs.deviceId;
    // Opening for DV I/O takes over all option flags, while tape control alone takes just
    // kFWDV_DECK_SEEKS.
    if (flags & kFWDV_DV_IO) d->flags |= d->prefs.options;
    if (flags & kFWDV_TAPE_CONTROL) d->flags |= d->prefs.options & kFWDV_DECK_SEEKS;
    if (!d->prefs.deviceId) d->prefs.deviceId = id;
    // An AV/C device gets tape control even when the caller did not ask for it. This must precede
    // _ATTACH, which fetches the device control only when the flag is set.
    if (d->prefs.deviceType == kFWDV_TYPE_AVC) d->flags |= kFWDV_TAPE_CONTROL;
  }
  // The device is not yet in the module's list and has no task, so releasing the handler and
  // deleting it undoes everything.
  if (!_ATTACH(d, id)) {
    _RELEASE_HANDLER(d);
    delete d;
    return nullptr;
  }
  MEM_LLD_LINK_END(d, &gFWDV.list);
  QVD frame{};
  frame.frames = 1;
  // Tape control without DV I/O gets the status task; a device with DV I/O gets
  // _FWDV_DEVICE_DVIO_TASKS as its interval task instead.
  if ((d->flags & kFWDV_TAPE_CONTROL) && !(d->flags & kFWDV_DV_IO))
    QV_ASYNC_NEW_INTERVAL(&d->vtrTask, 0, &frame, _FWDV_DEVICE_VTR_TASKS, d);
  if (!d->name[0]) STR_COPY(d->name, d->handlerName);
  if (d->prefs.deviceType == kFWDV_TYPE_SWITCH) _OPEN_PIPE(d);
  if (d->flags & kFWDV_DV_IO) {
    // The status task is not started for this device, so online is set here before the DV half
    // opens.
    d->online = d->lost ? 0 : 1;
    _FWDV_DEVICE_DVIO_OPEN(d);
    QV_ASYNC_NEW_INTERVAL(&d->dvTask, 0, &frame, _FWDV_DEVICE_DVIO_TASKS, d);
  }
  return d;
}

void FWDV_DEVICE_CLOSE(FWDV_DEVICE** dp) {
  if (!dp || !*dp) return;
  FWDV_DEVICE* d = *dp;
  // The DV half closes and the tape stop goes out while the handler is still open; after
  // _RELEASE_HANDLER the control is gone and the command would be refused.
  if (d->flags & kFWDV_DV_IO) _FWDV_DEVICE_DVIO_CLOSE(d);
  if (d->prefs.deviceType == kFWDV_TYPE_AVC) _WIND_STOP(d);
  // A search still running ends now, so that its owner hears of it.
  if (d->searching) {
    d->searching = 0;
    _COMPLETE(d->completion, d->completionRefcon, -1);
    d->completion = nullptr;
  }
  _RELEASE_HANDLER(d);
  // Both tasks carry the device as their refcon, so they are aborted before it is deleted.
  if (d->vtrTask) QV_ASYNC_ABORT(d->vtrTask, 0);
  if (d->dvTask) QV_ASYNC_ABORT(d->dvTask, 0);
  d->vtrTask = d->dvTask = nullptr;
  if (d->pipe) CLS_PIPE_KILL(d->pipe, &d->pipes);
  d->pipe = nullptr;
  MEM_LLD_UNLINK(d, &gFWDV.list);
  delete d;
  *dp = nullptr;
}

// The single way to the deck for all tape commands and status queries. A call refused by this
// first test leaves the previous response in the buffer; once past it, the old length is cleared.
u8 FWDV_DEVICE_RAW_AVC_CONTROL(FWDV_DEVICE* d, const u8* command, i16 length) {
  if (!d || !d->online || !(d->flags & kFWDV_TAPE_CONTROL) || !d->control || !command || length <= 0) return 0;
  d->responseLength = 0;
  const i32 err = OS_FW_AVC(d->control, command, u32(length), d->response, &d->responseLength);
  if (err) {
    // Marks the device lost without waiting for the handler's notification; the status task then
    // takes it offline.
    if (err == kOS_FW_ERR_DEVICE_GONE || err == kOS_FW_ERR_UNKNOWN_DEVICE) d->lost = 1;
    d->responseLength = 0;
    return 0;
  }
  if (d->responseLength == 0) return 0;
  switch (d->response[0]) {
    case kAVC_ACCEPTED:
    case kAVC_STABLE:
    case kAVC_INTERIM:
      return 1;
    case kAVC_NOT_IMPLEMENTED:
      _LOG("[FWDV] AVC Command not Implemented");
      return 0;
    case kAVC_REJECTED:
      _LOG("[FWDV] AVC Command Rejected");
      return 0;
    default:
      return 0;
  }
}

namespace {

// Maps a speed in percent to a shuttle operand. 30 gives 30 * 0.16 + 1 = 5.8, cut to 5, so 0x35
// forward; -30 gives 0x45. From 90 up the step stays at 15.
u8 _SHUTTLE_OPERAND(f32 speed) {
  if (speed == 0) return 0x7D;
  if (speed == 100) return 0x3F;
  if (speed == -100) return 0x4F;
  double n = std::trunc(std::fabs(double(speed)) * 0.16 + 1.0);
  if (!(n >= 1)) n = 1;  // also a speed that is not a number
  if (n > 15) n = 15;
  return u8((speed > 0 ? 0x30 : 0x40) | u8(n));
}

// Moves a paused tape by a count of frames, negative for backwards. A return of 0 means refused,
// with the completion not called; after a return of 1 the completion has already run and tells
// whether the deck accepted.
u8 _JOG(FWDV_DEVICE* d, f32 count, FwdvCompletion c, std::uintptr_t refcon) {
  if (count == 0 || !(d->status & kFWDV_ST_STILL)) return 0;
  u8 ok;
  if (count == 1 || count == -1) {
    ok = _PLAY_OP(d, count > 0 ? 0x30 : 0x40);
  } else {
    const double n = std::fabs(double(count));
    // Written as a negated test so that a count that is not a number is refused too. The limit
    // keeps the count within its single byte.
    if (!(n < 254)) return 0;
    ok = _SEND(d, {0x00, 0x20, u8(count > 0 ? 0x55 : 0x56), 0x00, u8(n), 0xFF, 0xFF, 0xFF});
  }
  _COMPLETE(c, refcon, ok ? 0 : -1);
  return 1;
}

u8 _GOTO(FWDV_DEVICE* d, const SMPTERec* t, FwdvCompletion c, std::uintptr_t refcon) {
  if (!t) return 0;
  if (!(d->flags & kFWDV_DECK_SEEKS)) {
    _FWDV_DEVICE_VTR_SEARCH(d, *t, c, refcon);
    return 1;
  }
  // The time goes out in BCD with the frames first: 01:02:03:04 becomes 04 03 02 01. The
  // completion reports the deck's answer to the command, not the arrival at the time code.
  const u8 ok = _SEND(d, {0x00, 0x20, 0x51, 0x20, _BCD(t->frames), _BCD(t->seconds), _BCD(t->minutes), _BCD(t->hours)});
  _COMPLETE(c, refcon, ok ? 0 : -1);
  return 1;
}

}  // namespace

// JOG and GOTO use the completion. The plain transport commands ignore it and return the deck's
// answer directly.
u8 FWDV_DEVICE_VTR_CONTROL(FWDV_DEVICE* d, i32 command, f32 value, const SMPTERec* timeCode, FwdvCompletion c,
                           std::uintptr_t refcon) {
  if (!d || !(d->flags & kFWDV_TAPE_CONTROL)) return 0;
  switch (command) {
    case kFWDV_PLAY: return _PLAY_OP(d, value < 0 ? 0x65 : 0x75);
    case kFWDV_STOP: return _WIND_STOP(d);
    case kFWDV_PAUSE: return _PLAY_OP(d, 0x7D);
    case kFWDV_SHUTTLE: return _PLAY_OP(d, _SHUTTLE_OPERAND(value));
    case kFWDV_EJECT: return _SEND(d, {0x00, 0x20, 0xC1, 0x60});
    case kFWDV_FFWD: return _SEND(d, {0x00, 0x20, 0xC4, 0x75});
    case kFWDV_REWIND: return _SEND(d, {0x00, 0x20, 0xC4, 0x65});
    case kFWDV_RECORD: return _SEND(d, {0x00, 0x20, 0xC2, 0x75});
    case kFWDV_JOG: return _JOG(d, value, c, refcon);
    case kFWDV_GOTO: return _GOTO(d, timeCode, c, refcon);
    // Returns 1 even when no search is running. A running one is reported to its owner as -1 and
    // the tape is stopped.
    case kFWDV_GIVE_UP:
      if (d->searching) {
        d->searching = 0;
        const FwdvCompletion done = d->completion;
        const std::uintptr_t r = d->completionRefcon;
        d->completion = nullptr;
        _COMPLETE(done, r, -1);
        _WIND_STOP(d);
      }
      return 1;
    default:
      return 0;
  }
}

bool _FWDV_DEVICE_AUTO_SWITCH(FWDV_DEVICE* d, u8 capture) {
  if (!d || !d->pipe) return false;
  const u8 dir = capture ? 1 : 0;
  // The last byte is the low byte of the sum of the other four: 0xB0 for play-out, 0xB1 for
  // capture.
  const u8 message[5] = {0xAA, 0x05, 0x01, dir, u8(0xAA + 0x05 + 0x01 + dir)};
  CLS_PIPE_FLUSH(d->pipe);
  if (!CLS_PIPE_WRITE_SYNC(d->pipe, message, sizeof message)) return false;
  // Holds up the caller between the two writes. If the first write fails, the second is not tried.
  WAIT_FRAMES(15);
  return CLS_PIPE_WRITE_SYNC(d->pipe, message, sizeof message);
}


// Without a device these getters answer with neutral values: offline here, kNO_TIME, NULL or 0
// below.
u32 FWDV_DEVICE_STATUS_BITS(const FWDV_DEVICE* d) { return d ? d->status : kFWDV_ST_OFFLINE; }
SMPTERec FWDV_DEVICE_TIME(const FWDV_DEVICE* d) { return d ? d->tc : SMPTE_REC(kNO_TIME); }
ConstStringPtr FWDV_DEVICE_NAME(const FWDV_DEVICE* d) { return d ? d->name : nullptr; }
u32 FWDV_DEVICE_FLAGS(const FWDV_DEVICE* d) { return d ? d->flags : 0; }
bool FWDV_DEVICE_SEARCHING(const FWDV_DEVICE* d) { return d && d->searching; }
// Points into the device's own buffer, which the next transaction overwrites, including the status
// task's queries. Copy what must outlast that, and do not use it after the device is closed.
const u8* FWDV_DEVICE_RESPONSE(const FWDV_DEVICE* d, u32* length) {
  if (length) *length = d ? d->responseLength : 0;
  return d ? d->response : nullptr;
}
// The count is atomic because the notification procedure raises it outside the main thread.
u32 FWDV_DEVICE_DROPPED_FRAMES(const FWDV_DEVICE* d) { return d ? d->droppedFrames.load() : 0; }
u32 FWDV_DEVICE_COUNT() { return MEM_LLD_COUNT(gFWDV.list); }

void _FWDV_KILL(void*) {
  // The loop ends because FWDV_DEVICE_CLOSE unlinks the device from this list. It is given a local
  // pointer because it clears the one it gets, which must not be the list head.
  while (gFWDV.list) {
    FWDV_DEVICE* d = gFWDV.list;
    FWDV_DEVICE_CLOSE(&d);
  }
  // Clearing the flag lets a later open or listing register the hook again.
  gFWDV.started = 0;
  gFWDV.exitHook = 0;
}
