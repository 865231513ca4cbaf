// The AMP client: the channel's open line and connection sequence, the poll (status every frame
// while the queue is idle, time with a channel, storage every 5 s), the status decoding, the cue
// handshake, the transport and record commands and the clip-list walk. The driver record, the
// open clips, the pending actions and the record close are the VDCP client's (vdcp.h).
#include "recorders/vdcp/vdcp_amp.h"

#include <cmath>
#include <cstring>
#include <string>

#include "framework/ft_types.h"
#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "recorders/vdcp/vdcp_internal.h"

// Sends each command under a four-character tag through one helper; the general completion
// switches on that tag and often queues the next command, so the connection sequence and the list
// walk advance from reply to reply. A cue is different: its acknowledgement only arms a state, and
// a later status reply or the watchdog ends it. Transport and record actions hang on a pending
// record whose address travels with the command. Everything shares the driver record, so the flags
// in it (listCompletion, cueCompletion, openAnswered) decide whether a reply is still wanted.
// Progress depends on regular calls to VDCP_AMP_IDLE.
u32 gVDCP_AMP_CLIPREF = 0;

namespace {

constexpr u16 kMONITOR_WINDOW = 6020;
constexpr u32 kBUSY_LIMIT_S = 30;
constexpr u32 kSTORAGE_PERIOD_S = 5;
constexpr u8 kLOADED_HOURS = 4;
constexpr i16 kMSG_IDLE = 22;

std::string _TEXT(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

void _LOG(VdcpDriver* d, const char* where, i32 code = 0, const std::string& extra = "") {
  _VDCP_LOG(d, where, code, extra);
}

// Queues one AMP command; false when the port cannot take it.
bool _SEND(VdcpDriver* d, u32 tag, u8 command, u8 second, const u8* data = nullptr, u16 length = 0, u8 form = 0,
           STDP_COMPLETION completion = _VDCP_AMP_STDP_GENERAL_COMPLETION, STDP_REF ref = 0, STDP_REF ref2 = 0) {
  // Callers that pass a null completion do not look at the answer; those that pass none at all get
  // the general completion.
  return STDP_CMD_AMP(d->port, tag, command, second, data, length, 0, completion, ref, ref2, form) != 0;
}

// The AMP string of an ID: a big-endian u16 length and the characters (at most 63 here).
u16 _PUT_STRING(ConstStringPtr id, u8* out) {
  // An ID of five characters goes out as 00 05 and the characters, and 7 is returned. The caller's
  // buffer needs room for 2 + kVDCP_ID_MAX bytes.
  const u8 len = id[0] > kVDCP_ID_MAX ? kVDCP_ID_MAX : id[0];
  out[0] = 0;
  out[1] = len;
  std::memcpy(out + 2, id + 1, len);
  return u16(len + 2);
}

// A word of zero stands for "not given", so a duration of 00:00:00:00 sends no duration or out
// point.
bool _HAS_TIME(SMPTERec r) { return SMPTE_WORD(r) != 0; }

// Reports changes only, so polling the time every frame costs nothing while the time stands still.
void _SET_TIME(VdcpDriver* d, u32 time) {
  if (time == d->time) return;
  d->time = time;
  _VDCP_REPORT(d, kVDCP_ITEM_TIME, &d->time);
}

// ---- the busy loop ----

void _LOOP_WHILE_BUSY(VdcpDriver* d, u32 seconds, u32 tag) {
  // Nonzero seconds open a new wait and store the tag of the step that follows it. Zero only asks
  // again and leaves the running deadline and tag as they are.
  if (seconds) {
    d->busy = 1;
    d->busyDeadline = TIMEOUT_MARK(0, seconds);
    d->afterBusy = tag;
  }
  static const u8 kAll = 0x0F;
  _SEND(d, FOURCC("chkb"), 6, 0x20, &kAll, 1, 0, _VDCP_AMP_STDP_LOOP_WHILE_BUSY_COMPLETION);
}

// Used by both the status reply and the busy loop; both flags sit in the fourth byte, so a shorter
// answer is ignored.
void _FOLDER_ERRORS(VdcpDriver* d, const u8* b, u32 n) {
  if (n < 4) return;
  if (b[3] & 0x04) _LOG(d, "[AMP] Specified Folder Exists", -1);
  if (b[3] & 0x08) _LOG(d, "[AMP] Invalid Folder Name", -1);
}

// ---- the list walk ----

void _END_WALK(VdcpDriver* d, i32 result) {
  // The completion is taken out of the driver before it is called, because VDCP_AMP_DISK_CONTROL
  // refuses a new list while it is set. An empty list ends as done with a count of zero; a failed
  // one hands over no entries.
  VDCP_COMPLETION completion = d->listCompletion;
  const DECK_REF refcon = d->listRefcon;
  d->listCompletion = nullptr;
  d->listMore = 0;
  d->listRestarts = 0;
  if (result != kDECK_DONE || d->idCount == 0) {
    MEM_DISPOSE_PTR(&d->ids);
    d->idCount = 0;
  }
  _VDCP_CALL(d, completion, kVDCP_LIST, result, d->ids, d->idCount, refcon);
}

// 0xFFFF means that the count has not been answered yet. Until it arrives, entry and duration
// replies left over from an earlier pass are dropped.
bool _START_WALK(VdcpDriver* d) {
  d->listMore = 0xFFFF;
  MEM_DISPOSE_PTR(&d->ids);
  d->idCount = 0;
  return _SEND(d, FOURCC("clil"), 0xA, 0x26);
}

// The index is not sent; the reply is matched to its entry through listMore alone, so only one of
// these requests may be under way at a time.
void _QUEUE_DURATION(VdcpDriver* d, u16 index) {
  u8 data[2 + kVDCP_ID_MAX];
  const u16 n = _PUT_STRING(MEM_DB_AT<VdcpClip>(d->ids, index)->id, data);
  _SEND(d, FOURCC("dura"), 0xA, 0x17, data, n, 1);
}

// The count is big-endian: 00 03 makes room for three clips and asks for the first. An answer
// shorter than two bytes counts as zero and ends the walk with an empty list.
void _LIST_COUNT(VdcpDriver* d, const u8* b, u32 n) {
  const u16 count = n >= 2 ? u16((b[0] << 8) | b[1]) : 0;
  d->listMore = count;
  if (count == 0) {
    _END_WALK(d, kDECK_DONE);
    return;
  }
  // a second count (a repeated answer) starts the list again rather than leaking the first
  MEM_DISPOSE_PTR(&d->ids);
  d->idCount = 0;
  // Cleared memory matters: an entry whose duration answer is too short keeps a duration of zero.
  d->ids = static_cast<VdcpClip*>(MEM_NEW_PTR(u32(count) * sizeof(VdcpClip), kMEM_CLEAR));
  if (!d->ids) {
    _END_WALK(d, kDECK_FAILED);
    return;
  }
  _SEND(d, FOURCC("lfir"), 0xA, 0x14, nullptr, 0, 1);
}

// listMore counts the entries still to come. With a count of 3 they fill slots 0, 1 and 2 while it
// falls to 0; it is then set to the number stored, 3, and the durations are fetched from slot 2
// down to slot 0.
void _LIST_ENTRY(VdcpDriver* d, const u8* b, u32 n) {
  if (d->listMore == 0 || d->listMore == 0xFFFF || !d->ids) return;
  // Room was made for the count the server gave; an entry beyond it is not stored.
  const u32 room = MEM_GET_SIZE_PTR(d->ids) / sizeof(VdcpClip);
  --d->listMore;
  if (d->idCount < room) {
    VdcpClip* c = MEM_DB_AT<VdcpClip>(d->ids, d->idCount++);
    u8 len = n >= 2 ? b[1] : 0;
    if (len > kVDCP_ID_MAX) len = kVDCP_ID_MAX;
    // The length is cut to the bytes that arrived: a reply of 10 bytes claiming 12 characters
    // stores 8.
    if (n < 2u + len) len = n >= 2 ? u8(n - 2) : 0;
    c->id[0] = len;
    if (len) std::memcpy(c->id + 1, b + 2, len);
  }
  if (d->listMore == 0) {
    // From here on listMore counts durations instead of entries.
    d->listMore = d->idCount;
    if (d->idCount == 0) {
      _END_WALK(d, kDECK_DONE);
      return;
    }
    _QUEUE_DURATION(d, u16(d->idCount - 1));
    return;
  }
  static const u8 kNext = 0x01;
  _SEND(d, FOURCC("lnex"), 0xA, 0x15, &kNext, 1, 1);
}

// After the decrement listMore is the slot this reply belongs to: with three entries, 3 becomes 2,
// slot 2 is filled and slot 1 is asked for next. Slot 0 ends the walk. A value above idCount means
// the entries are still being read, so the reply is ignored.
void _LIST_DURATION(VdcpDriver* d, const u8* b, u32 n) {
  if (d->listMore == 0 || d->listMore == 0xFFFF || d->listMore > d->idCount) return;
  --d->listMore;
  if (n >= 4) MEM_DB_AT<VdcpClip>(d->ids, d->listMore)->duration = SMPTE_REC(_SRS422A_BCD2TC(b));
  if (d->listMore == 0) {
    _END_WALK(d, kDECK_DONE);
    return;
  }
  _QUEUE_DURATION(d, u16(d->listMore - 1));
}

// A failed command while a walk waits starts the walk again; after three restarts it ends failed,
// so that a caller comparing lists does not take a half-read list for the server's.
void _REDO_LIST(VdcpDriver* d) {
  if (d->listRestarts >= kVDCP_AMP_LIST_RESTARTS) {
    _LOG(d, "[AMP] Cliplist Failed", -1);
    _END_WALK(d, kDECK_FAILED);
    return;
  }
  ++d->listRestarts;
  _LOG(d, "[AMP] Redoing Cliplist", -1);
  // Without a queued command no reply would come to carry the walk on, so it is ended here at
  // once.
  if (!_START_WALK(d)) _END_WALK(d, kDECK_FAILED);
}

// ---- the cue ----

void _CUE_DONE(VdcpDriver* d, bool failed) {
  // Reached from _STATUS_REPLY when the server shows the clip as cued, and from VDCP_AMP_IDLE with
  // failed set when the watchdog expires. recordMode, set when the cue began, picks the record or
  // the playback branch.
  VDCP_COMPLETION completion;
  DECK_REF refcon;
  _VDCP_CUE_END(d, &completion, &refcon);
  if (d->recordMode) {
    VdcpOpenClip* c = _VDCP_CUE_RECORDED(d, failed, completion, refcon);
    if (!c) return;
    // The planned length can only follow now: the record prepare itself carried just the ID.
    if (_HAS_TIME(d->cueClip.duration)) {
      u8 bcd[4];
      _SRS422A_TC2BCD(SMPTE_WORD(d->cueClip.duration), bcd);
      _SEND(d, FOURCC("rdur"), 0xA, 0x1D, bcd, 4, 0, nullptr);
    }
    // The callback gets a copy on the stack, since it may close the clip, which deletes the list
    // entry behind c.
    VdcpClip copy = c->clip;
    _VDCP_CALL(d, completion, kVDCP_RECORD_PREPARE, kDECK_DONE, &copy, c->handle, refcon);
    return;
  }
  // A failed cue and a clip record that could not be made are reported alike, as kDECK_CUE_FAILED.
  VdcpOpenClip* c = failed ? nullptr : _VDCP_NEW_CLIP(d, d->cueClip, 0);
  if (!c) {
    _VDCP_CALL(d, completion, kVDCP_LOAD, kDECK_CUE_FAILED, nullptr, 0, refcon);
    return;
  }
  // Only the open clip's own duration is changed here; the out point sent to the server was built
  // earlier from the caller's duration.
  c->clip.duration.hours = kLOADED_HOURS;
  d->cuedClip = c->handle;
  // A clip loaded while others are open becomes cuedClip only; currentClip stays with the earlier
  // one.
  if (MEM_LLD_COUNT(d->clips) == 1) d->currentClip = c->handle;
  VdcpClip copy = c->clip;
  _VDCP_CALL(d, completion, kVDCP_LOAD, kDECK_DONE, &copy, c->handle, refcon);
}

// Runs one cue at a time. A return of 1 says only that the load was queued; the result comes later
// through _CUE_DONE.
u8 _CUE_CLIP(VdcpDriver* d, const VdcpClip* clip, VDCP_COMPLETION completion, DECK_REF refcon) {
  if (d->cueCompletion) return 0;
  _VDCP_CUE_BEGIN(d, *clip, completion, refcon, 0, 0, true);
  _VDCP_TRACE(d, "[AMP] Cueing Playback");
  const u8 len = clip->id[0] > kVDCP_ID_MAX ? kVDCP_ID_MAX : clip->id[0];
  // The in point sits between the ID's length (bytes 1 and 2) and its characters (from byte 7), so
  // _PUT_STRING does not fit here. An ID of five characters makes 12 bytes.
  u8 data[7 + kVDCP_ID_MAX];
  data[0] = 0x0E;
  data[1] = 0x00;
  data[2] = len;
  _SRS422A_TC2BCD(SMPTE_WORD(clip->inPoint), data + 3);
  std::memcpy(data + 7, clip->id + 1, len);
  _SEND(d, FOURCC("auto"), 4, 0x41, nullptr, 0, 0, nullptr);
  // The cue state is set up before the load goes out, because the check completion ignores an
  // answer when no cue is open. If the load cannot be queued, that state is dropped again.
  if (!_SEND(d, FOURCC("load"), 0xA, 0x04, data, u16(7 + len), 2, _VDCP_AMP_CUE_CLIP_CHECK)) {
    _VDCP_CUE_DROP(d);
    return 0;
  }
  if (_HAS_TIME(clip->duration)) {
    u8 bcd[4];
    _SRS422A_TC2BCD(SMPTE_WORD(clip->duration), bcd);
    _SEND(d, FOURCC("pout"), 0xA, 0x05, bcd, 4, 0, nullptr);
  }
  return 1;
}

// Shares the cue state with _CUE_CLIP, so a load and a record prepare exclude each other. Four
// zero bytes lead the AMP string: an ID of five characters makes 11 bytes.
u8 _CUE_RECORD_CLIP(VdcpDriver* d, const VdcpClip* clip, VDCP_COMPLETION completion, DECK_REF refcon) {
  if (d->cueCompletion) return 0;
  // The watchdog runs from here, as for a load: a record prepare that is never answered ends.
  _VDCP_CUE_BEGIN(d, *clip, completion, refcon, 1, 0, true);
  _VDCP_TRACE(d, "[AMP] Cueing Record");
  u8 data[4 + 2 + kVDCP_ID_MAX] = {0, 0, 0, 0};
  const u16 n = u16(4 + _PUT_STRING(clip->id, data + 4));
  if (!_SEND(d, FOURCC("recp"), 0xA, 0x02, data, n, 2, _VDCP_AMP_CUE_CLIP_CHECK)) {
    _VDCP_CUE_DROP(d);
    // recordMode must not outlive the refused prepare, as _CUE_DONE branches on it.
    d->recordMode = 0;
    return 0;
  }
  return 1;
}

// ---- status and the poll ----

void _STATUS_REPLY(VdcpDriver* d, const u8* b, u32 n) {
  // Bytes 0 to 3 are needed for the flags below; byte 9 is read only when the reply is long
  // enough.
  if (n < 4) return;
  _FOLDER_ERRORS(d, b, n);
  if (b[0] & 0x80) _LOG(d, "[AMP] Busy");
  if (!(b[3] & 0x80)) _LOG(d, "[AMP] Auto Mode = Off", -1);
  d->statusReceived = 1;
  // The word is built anew from each reply, so a flag the server no longer shows disappears by
  // itself. Only the offline bit is carried over, since the port events own it.
  u32 w = d->status & kVDCP_ST_OFFLINE;
  if (b[1] & 0x01) w |= kVDCP_ST_PLAYING;
  if (b[1] & 0x20) w |= kVDCP_ST_STOPPED;
  if (b[0] & 0x20) w |= kVDCP_AMP_ST_NO_MEDIA;
  if (b[0] & 0x01) w |= kVDCP_ST_NOT_READY;
  if (b[2] & 0x20) w |= kVDCP_AMP_ST_SHUTTLE;
  // Stopped wins over still: with both bits up, only kVDCP_ST_STOPPED is set.
  if ((b[2] & 0x02) && !(b[1] & 0x20)) w |= kVDCP_ST_STILL;
  if (b[1] & 0x04) w |= kVDCP_AMP_ST_FFWD;
  if (b[1] & 0x08) w |= kVDCP_AMP_ST_REWIND;
  if (b[3] & 0x40) w |= kVDCP_AMP_ST_ALARM;
  if (b[1] & 0x02) w |= kVDCP_ST_RECORDING;
  const bool cued = (b[2] & 0x01) || (n > 9 && (b[9] & 0x01));
  // This test runs before the state moves on below, so a cued flag still up from the previous clip
  // cannot complete the new cue on the first reply.
  if (!(b[0] & 0x80) && cued && d->cueState == kVDCP_CUE_WAIT_DONE) {
    _VDCP_TRACE(d, "[VDCP AMP] In Preview Done");
    _CUE_DONE(d, false);
  }
  // The changed flag makes the monitor window redraw on its next idle message.
  if (w != d->status) {
    d->changed = 1;
    _VDCP_SET_STATUS(d, w);
  }
  // A cue completes at the earliest on the second status reply after the load was acknowledged.
  if (d->cueState == kVDCP_CUE_WAIT_FLAG) d->cueState = kVDCP_CUE_WAIT_DONE;
}

// Idle events can come several times within one clock cycle; lastPoll lets only the first of them
// queue commands.
void _POLL(VdcpDriver* d) {
  const u32 now = QV_ASYNC_CLOCK_CYCLE();
  if (now == d->lastPoll) return;
  d->lastPoll = now;
  static const u8 kAll = 0x0F, kTime = 0x01;
  _SEND(d, FOURCC("stat"), 6, 0x20, &kAll, 1);
  if (d->prefs.playPort) _SEND(d, FOURCC("time"), 6, 0x0C, &kTime, 1);
  // The deadline is zero in a new driver, so the first poll asks for the storage at once. It is
  // renewed on sending, not on the answer.
  if (!d->storageDeadline || TIMEOUT_IS_EXPIRED(d->storageDeadline)) {
    d->storageDeadline = TIMEOUT_MARK(0, kSTORAGE_PERIOD_S);
    _SEND(d, FOURCC("spac"), 0xA, 0x1C);
  }
}

void _WENT_OFFLINE(VdcpDriver* d) {
  d->portOpened = 0;
  d->statusReceived = 0;
  d->busy = 0;
  d->statusRequestPending = 0;
  // The server forgets the channel with the connection: the open line goes out again.
  d->openAnswered = 0;
  _LOG(d, "[AMP] Offline");
  // Only the offline bit is added; the other flags keep their last values until the next status
  // reply rebuilds the word.
  if (!(d->status & kVDCP_ST_OFFLINE)) _VDCP_SET_STATUS(d, d->status | kVDCP_ST_OFFLINE);
  _SET_TIME(d, kSMPTE_NO_TIME);
}

u32 _VDCP_AMP_STDP_STATUS(StdpPort*, u32 event, u32, void* owner, void*) {
  auto* d = static_cast<VdcpDriver*>(owner);
  if (d->dying) return 0;
  switch (event) {
    case kSTDP_EV_IDLE_OFFLINE:
      // Open is repeated on idle until its answer sets openAnswered. After that, while the port
      // still counts as offline, the device type request is sent instead, and its reply runs the
      // rest of the connection sequence.
      if (!d->openAnswered)
        STDP_CMD_AMP(d->port, FOURCC("Open"), kSTDP_PSEUDO, kSTDP_PSEUDO_AMP_OPEN, nullptr, 0, 0,
                     _VDCP_AMP_STDP_GENERAL_COMPLETION, 0, 0, 0);
      else
        _SEND(d, FOURCC("devt"), 0, 0x11);
      break;
    case kSTDP_EV_IDLE_ONLINE: _POLL(d); break;
    case kSTDP_EV_WENT_OFFLINE: _WENT_OFFLINE(d); break;
    case kSTDP_EV_WENT_ONLINE:
      _LOG(d, "[AMP] Online");
      if (d->status & kVDCP_ST_OFFLINE) _VDCP_SET_STATUS(d, d->status & ~kVDCP_ST_OFFLINE);
      break;
    default: break;
  }
  return 0;
}

void _VDCP_AMP_PIPE_STATUS(CLS_PIPE* pipe, i16 status, void* refcon) {
  auto* d = static_cast<VdcpDriver*>(refcon);
  // A new connection has to begin with Open again, so the flag falls before the shared handler
  // sees the change.
  if (status == kCLS_PIPE_CLOSED || status == kCLS_PIPE_CONNECT_FAILED) d->openAnswered = 0;
  _VDCP_PIPE_STATUS(pipe, status, refcon);
}

// ---- the monitor window ----

void _MONITOR_TEXT(VdcpDriver* d, u16 element, const std::string& text) {
  const QVUISERVICES* ui = QV_UI();
  if (!ui || !ui->elementSetTitle || !d->monitor) return;
  Str255 t;
  QV_PSTR_FROM_C(t, text.c_str());
  ui->elementSetTitle(static_cast<QVWIND*>(d->monitor), element, t);
}

}  // namespace

// Does its work only on idle messages and only after something changed; changed is cleared before
// the titles are written.
u32 _VDCP_AMP_MONITOR_HOOK(QVWIND*, i16 message, u16, u16, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* d = static_cast<VdcpDriver*>(userData);
  if (!d || message != kMSG_IDLE || !d->changed) return 0;
  d->changed = 0;
  Str255 t;
  SMPTE_TIME2STRING(d->storageRemaining, t, 1);
  _MONITOR_TEXT(d, 1, _TEXT(t));
  _MONITOR_TEXT(d, 2, std::to_string(int(d->selectedPort)));
  // The clip count shown stops at 255.
  _MONITOR_TEXT(d, 3, std::to_string(MEM_LLD_COUNT(d->clips) > 255 ? 255 : MEM_LLD_COUNT(d->clips)));
  return 0;
}

namespace {

// ---- actions ----

VdcpPendingAction* _NEW_PENDING(VdcpDriver* d, u32 action, VDCP_COMPLETION completion, DECK_REF refcon) {
  // Linked before the command is sent, so the record is already in place when the answer arrives.
  // If the action is refused, VDCP_AMP_PORT_CONTROL unlinks it.
  auto* pa = static_cast<VdcpPendingAction*>(MEM_NEW_PTR(sizeof(VdcpPendingAction), kMEM_CLEAR));
  if (!pa) return nullptr;
  pa->action = action;
  pa->completion = completion;
  pa->refcon = refcon;
  MEM_LLD_LINK_BEFORE(pa, &d->pending);
  return pa;
}

// The record's address travels as the command's reference and comes back in
// _VDCP_AMP_CONTROL_COMPLETION, so the record must live until the answer.
bool _TRACK(VdcpDriver* d, VdcpPendingAction* pa, u32 tag, u8 command, u8 second, const u8* data = nullptr,
            u16 length = 0, u8 form = 0) {
  return _SEND(d, tag, command, second, data, length, form, _VDCP_AMP_CONTROL_COMPLETION,
               reinterpret_cast<STDP_REF>(pa));
}

// kTRACKED leaves the pending record to the command's answer; kAT_ONCE has no answer to wait for
// and is reported done by the caller; kREFUSED drops the record without calling the completion.
enum Outcome : u8 { kREFUSED = 0, kTRACKED = 1, kAT_ONCE = 2 };

// A refusal must leave no queued command that refers to pa, because the caller deletes the record
// straight away.
Outcome _ACT(VdcpDriver* d, VdcpPendingAction* pa, u32 action, f32 speed, void* argument, u32 handle) {
  static const u8 kZero = 0;
  switch (action) {
    case kVDCP_PLAY: return _TRACK(d, pa, FOURCC("play"), 2, 0x01) ? kTRACKED : kREFUSED;
    case kVDCP_STOP:
      // With clips open this stops the transport; with none open it ejects instead.
      if (d->clips) return _TRACK(d, pa, FOURCC("stop"), 2, 0x13, &kZero, 1) ? kTRACKED : kREFUSED;
      return _TRACK(d, pa, FOURCC("ejec"), 2, 0x0F) ? kTRACKED : kREFUSED;
    case kVDCP_STILL: return _TRACK(d, pa, FOURCC("stop"), 2, 0x13, &kZero, 1) ? kTRACKED : kREFUSED;
    case kVDCP_SHUTTLE: {
      // Written as a negated range so that a NaN is refused too; it would pass a plain "outside
      // the limits" test.
      if (!(speed >= -100.0f && speed <= 100.0f)) return kREFUSED;
      if (speed == 0) return _TRACK(d, pa, FOURCC("shut"), 2, 0x13, &kZero, 1) ? kTRACKED : kREFUSED;
      // Maps 0 to 100 percent onto 0 to 128, truncating: 50 gives 64 and 100 gives 128. The
      // direction is not in this byte but in the second command byte.
      const u8 v = u8(std::trunc(f64(std::fabs(speed)) / 100.0 * 128.0));
      return _TRACK(d, pa, FOURCC("shut"), 2, speed > 0 ? 0x13 : 0x23, &v, 1) ? kTRACKED : kREFUSED;
    }
    case kVDCP_JOG: {
      if (!argument) return kREFUSED;
      u32 target;
      // Copied bytewise, so the caller's time need not be aligned.
      std::memcpy(&target, argument, sizeof target);
      u8 bcd[4];
      _SRS422A_TC2BCD(target, bcd);
      return _TRACK(d, pa, FOURCC("cueu"), 2, 0x31, bcd, 4) ? kTRACKED : kREFUSED;
    }
    case kVDCP_FFWD: return _TRACK(d, pa, FOURCC("ffd "), 2, 0x10) ? kTRACKED : kREFUSED;
    case kVDCP_REWIND: return _TRACK(d, pa, FOURCC("rew "), 2, 0x20) ? kTRACKED : kREFUSED;
    case kVDCP_STEP: {
      // The limit keeps the doubled count within 2,000,000, far inside a u32, and the negated form
      // refuses a NaN.
      if (!(speed >= -1e6f && speed <= 1e6f)) return kREFUSED;
      // The fraction goes before the doubling: -3 sends 6 with the backward command, and 2.5 sends
      // 4.
      const u32 count = u32(std::trunc(std::fabs(speed))) * 2;
      const u8 data[4] = {u8(count >> 24), u8(count >> 16), u8(count >> 8), u8(count)};
      return _TRACK(d, pa, FOURCC("jogg"), 2, speed < 0 ? 0x21 : 0x11, data, 4) ? kTRACKED : kREFUSED;
    }
    case kVDCP_CLOSE: {
      // The count is tested before the entry is removed, so closing the last open clip also ejects
      // it. The eject's answer is not awaited.
      if (MEM_LLD_COUNT(d->clips) == 1) _SEND(d, FOURCC("ejec"), 2, 0x0F, nullptr, 0, 0, nullptr);
      if (VdcpOpenClip* c = _VDCP_FIND_CLIP(d, handle)) {
        MEM_LLD_DELETE(c, &d->clips);
        d->changed = 1;
      }
      return kAT_ONCE;
    }
    case kVDCP_PLAY_AT:
    case kVDCP_STILL_AT: return _TRACK(d, pa, FOURCC("next"), 0xA, 0x01) ? kTRACKED : kREFUSED;
    case kVDCP_DELETE: {
      // The argument is a length-prefixed ID; an empty one is refused rather than sent.
      const u8* id = static_cast<const u8*>(argument);
      if (!id || id[0] == 0) return kREFUSED;
      u8 data[2 + kVDCP_ID_MAX];
      const u16 n = _PUT_STRING(id, data);
      return _TRACK(d, pa, FOURCC("dele"), 0xA, 0x10, data, n, 2) ? kTRACKED : kREFUSED;
    }
    case kVDCP_RECORD_START:
    case kVDCP_RECORD_END: {
      VdcpOpenClip* c = _VDCP_FIND_CLIP(d, handle);
      // Only a clip opened by a record prepare can be started or ended as a recording.
      if (!c || !c->recorded) return kREFUSED;
      const bool start = action == kVDCP_RECORD_START;
      return _TRACK(d, pa, start ? FOURCC("recs") : FOURCC("rece"), 2, start ? 0x02 : 0x00) ? kTRACKED : kREFUSED;
    }
    case kVDCP_RECORD_CLOSE: {
      VdcpOpenClip* c = _VDCP_FIND_CLIP(d, handle);
      if (!c || !c->recorded) return kREFUSED;
      _SEND(d, FOURCC("stop"), 2, 0x0F, nullptr, 0, 0, nullptr);
      u8 data[2 + kVDCP_ID_MAX];
      const u16 n = _PUT_STRING(c->clip.id, data);
      pa->clipHandle = handle;
      // The same request as in _QUEUE_DURATION, but with its own completion, so a list walk
      // running at the same time does not take this reply for one of its durations. The handle is
      // stored first because that completion receives only the record.
      return _SEND(d, FOURCC("iddu"), 0xA, 0x17, data, n, 1, _VDCP_CLOSE_RECORD_CLIP_COMPLETION,
                   reinterpret_cast<STDP_REF>(pa))
                 ? kTRACKED
                 : kREFUSED;
    }
    case kVDCP_HOLD_POLLING: return kAT_ONCE;
    default: return kREFUSED;
  }
}

}  // namespace

// ---- completions ----

u32 _VDCP_AMP_STDP_GENERAL_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length,
                                      STDP_REF) {
  auto* d = static_cast<VdcpDriver*>(port->owner);
  if (d->dying) return 0;
  const u8* b = static_cast<const u8*>(data);
  // With no data the length is forced to zero, so the length tests below are enough to guard each
  // read of b.
  if (!b) length = 0;
  if (code != kSTDP_REPLY) {
    // Any command answered here counts, so a failed status poll during a list walk also restarts
    // the walk.
    if (d->listCompletion)
      _REDO_LIST(d);
    else
      _LOG(d, "[AMP] Nack", -1);
    return 0;
  }
  switch (cmd->tag) {
    case FOURCC("stat"): _STATUS_REPLY(d, b, length); break;
    case FOURCC("time"):
      if (length >= 4) _SET_TIME(d, _SRS422A_BCD2TC(b));
      break;
    case FOURCC("spac"):
      if (length >= 4) d->storageRemaining = _SRS422A_BCD2TC(b), d->changed = 1;
      break;
    case FOURCC("Open"):
      d->openAnswered = 1;
      if (d->prefs.playPort) d->portOpened = 1;
      _LOG(d, "[AMP] Opened port");
      _SEND(d, FOURCC("devt"), 0, 0x11);
      break;
    case FOURCC("devt"): _SEND(d, FOURCC("devn"), 0xA, 0x2C); break;
    case FOURCC("devn"): {
      // Here the length is a single byte, unlike the u16 of an AMP string. It is cut to what
      // arrived: a reply of 5 bytes claiming 8 characters stores 4.
      u8 len = length ? b[0] : 0;
      if (len > kVDCP_ID_MAX) len = kVDCP_ID_MAX;
      if (length < 1u + len) len = length ? u8(length - 1) : 0;
      d->deviceType[0] = len;
      if (len) std::memcpy(d->deviceType + 1, b + 1, len);
      _LOG(d, "[AMP] Device Name", 0, _TEXT(d->deviceType));
      static const u8 kDefault[] = {0, 7, 'd', 'e', 'f', 'a', 'u', 'l', 't'};
      _SEND(d, FOURCC("setf"), 0xA, 0x0E, kDefault, sizeof kDefault, 1);
      break;
    }
    // No command is sent under "setd". The busy loop puts that tag on its own command once the
    // server is ready and calls this completion again, which lands in the case below.
    case FOURCC("setf"): _LOOP_WHILE_BUSY(d, kBUSY_LIMIT_S, FOURCC("setd")); break;
    case FOURCC("setd"):
      _LOG(d, "[AMP] Switched Folder");
      // The same request as the one that starts a list walk; the separate tag keeps its answer to
      // a log line.
      _SEND(d, FOURCC("clic"), 0xA, 0x26);
      break;
    case FOURCC("clic"):
      _LOG(d, "[AMP] Clipcount", length >= 2 ? i32((b[0] << 8) | b[1]) : 0);
      _SEND(d, FOURCC("late"), 6, 0x0B);
      break;
    case FOURCC("late"):
      _LOG(d, "[AMP] CMD Latency", length ? i32(b[0]) : 0);
      _SEND(d, FOURCC("auto"), 4, 0x41, nullptr, 0, 0, nullptr);
      break;
    case FOURCC("clil"):
      // Replies that arrive after the walk has ended find no listCompletion and are dropped.
      if (d->listCompletion) _LIST_COUNT(d, b, length);
      break;
    case FOURCC("lfir"):
    case FOURCC("lnex"):
      if (d->listCompletion) _LIST_ENTRY(d, b, length);
      break;
    case FOURCC("dura"):
      if (d->listCompletion) _LIST_DURATION(d, b, length);
      break;
    default: break;
  }
  return 0;
}

u32 _VDCP_AMP_STDP_LOOP_WHILE_BUSY_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length,
                                              STDP_REF ref) {
  auto* d = static_cast<VdcpDriver*>(port->owner);
  if (d->dying) return 0;
  const u8* b = static_cast<const u8*>(data);
  if (!b) length = 0;
  // The deadline is checked before the answer, so a server that keeps reporting busy cannot hold
  // up the sequence for good: on expiry the waiting step goes ahead as if the port were ready.
  if (d->busyDeadline && TIMEOUT_IS_EXPIRED(d->busyDeadline)) {
    d->busyDeadline = 0;
    d->busy = 0;
  } else if (code == kSTDP_REPLY && length) {
    _FOLDER_ERRORS(d, b, length);
    if (b[0] & 0x80) {
      d->busy = 1;
      _LOG(d, "[AMP] Port Busy");
      _LOOP_WHILE_BUSY(d, 0, 0);
    } else {
      d->busy = 0;
    }
  }
  if ((!d->busy && d->afterBusy) || code == kSTDP_NACK) {
    const u32 tag = d->afterBusy;
    // Cleared before the step runs, so that a further answer cannot run it twice.
    d->afterBusy = 0;
    d->busyDeadline = 0;
    if (!tag) return 0;
    // The step is run by renaming this command and passing it to the general completion, without
    // data; a negative acknowledge is passed on as one.
    cmd->tag = tag;
    _VDCP_AMP_STDP_GENERAL_COMPLETION(port, code == kSTDP_NACK ? kSTDP_NACK : kSTDP_REPLY, cmd, nullptr, 0, ref);
  }
  return 0;
}

u32 _VDCP_AMP_CONTROL_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void*, u32, STDP_REF ref) {
  auto* d = static_cast<VdcpDriver*>(port->owner);
  // Only the eject of a stop with no clips open comes through here; the one sent when closing the
  // last clip has no completion.
  if (cmd->tag == FOURCC("ejec") && code == kSTDP_REPLY) d->currentClip = 0;
  // The server's answer decides: no reply or a negative acknowledge (never resent on AMP) fails.
  _VDCP_PENDING_END(d, reinterpret_cast<VdcpPendingAction*>(ref), code);
  return 0;
}

u32 _VDCP_AMP_CUE_CLIP_CHECK(StdpPort* port, u32 code, StdpCommand*, void*, u32, STDP_REF) {
  auto* d = static_cast<VdcpDriver*>(port->owner);
  if (d->dying || !d->cueCompletion) return 0;
  if (code != kSTDP_REPLY) {
    _LOG(d, "[VDCP] Cue = Nack", -1);
    return 0;  // the watchdog ends the cue
  }
  // The acknowledgement restarts the watchdog, so the server has the full time for the cue itself.
  // From here _STATUS_REPLY takes over.
  d->cueWatchdog = TIMEOUT_MARK(0, kVDCP_CUE_WATCHDOG_S);
  d->cueState = kVDCP_CUE_WAIT_FLAG;
  _VDCP_TRACE(d, "[VDCP AMP] Waiting for Cue/Init Flag going up");
  return 0;
}

// ---- settings ----

void VDCP_AMP_INIT_PREFS(VdcpPrefs* prefs) {
  if (!prefs) return;
  // The shared defaults come first, as the AMP address settings have to overwrite theirs.
  VDCP_INIT_PREFS(prefs);
  prefs->address.kind = kCLS_ADR_TCPIP;
  prefs->address.port = i16(kVDCP_AMP_TCP_PORT);
}

u8 VDCP_AMP_EDIT_PREFS(VdcpPrefs* prefs) { return VDCP_EDIT_PREFS(prefs); }

// ---- the driver ----

VdcpDriver* VDCP_AMP_NEW(const VdcpPrefs* prefs, DeckOwnerHook ownerHook, void* ownerRefcon) {
  if (!prefs) return nullptr;
  auto* d = static_cast<VdcpDriver*>(MEM_NEW_PTR(sizeof(VdcpDriver), kMEM_CLEAR));
  if (!d) return nullptr;
  // The driver works on its own copy; turning trace on below does not touch the caller's settings.
  d->prefs = *prefs;
  d->prefs.trace = 1;
  d->amp = 1;
  // Starting from "no time" makes the first real time count as a change, so it is reported.
  d->time = kSMPTE_NO_TIME;
  VdcpStart s{"AMP @ ", _VDCP_AMP_PIPE_STATUS, 0, StdpParams{}, _VDCP_AMP_STDP_STATUS, kMONITOR_WINDOW,
              _VDCP_AMP_MONITOR_HOOK};
  s.params.protocol = kSTDP_AMP;
  s.params.controller = 1;
  s.params.tickValue = 60;
  // A channel of zero opens no play port: the time is not polled, and VDCP_AMP_PORT_CONTROL then
  // accepts nothing but a delete.
  s.params.channel = d->prefs.playPort;
  return _VDCP_START(d, s, ownerHook, ownerRefcon);
}

void VDCP_AMP_KILL(VdcpDriver** driver) {
  // The window goes before the driver, since its hook works on the driver record.
  if (driver && *driver && (*driver)->monitor) {
    if (const QVUISERVICES* ui = QV_UI(); ui && ui->windowKill) ui->windowKill((*driver)->monitor);
    (*driver)->monitor = nullptr;
  }
  VDCP_KILL(driver);
}

void VDCP_AMP_IDLE(VdcpDriver* d) {
  if (!d) return;
  // Until the link is up only the pipe is serviced; afterwards the port's idle raises the events
  // that drive the poll.
  if (d->linkUp)
    STDP_PORT_IDLE(d->port);
  else
    CLS_PIPE_IDLE(d->pipe);
  if (d->cueWatchdog && TIMEOUT_IS_EXPIRED(d->cueWatchdog)) _CUE_DONE(d, true);
}

u8 VDCP_AMP_ABORT_ALL(VdcpDriver* d) { return VDCP_ABORT_ALL(d); }

// Zero means refused, and a refused transport or record action does not call its completion. One
// means accepted, with the result reported through the completion.
u8 VDCP_AMP_PORT_CONTROL(VdcpDriver* d, u32 action, f32 speed, void* argument, u32 handle,
                         VDCP_COMPLETION completion, DECK_REF refcon) {
  if (!d || d->dying) return 0;
  if (!d->prefs.playPort && action != kVDCP_DELETE) return 0;
  if (action == kVDCP_LOAD) {
    const auto* clip = static_cast<const VdcpClip*>(argument);
    if (!clip) return 0;
    _VDCP_TRACE(d, "[AMP] Cue Clip", 0, "kVDCP_LOAD_FOR_PLAY");
    return _CUE_CLIP(d, clip, completion, refcon);
  }
  if (action == kVDCP_RECORD_PREPARE) {
    const auto* clip = static_cast<const VdcpClip*>(argument);
    return clip ? _CUE_RECORD_CLIP(d, clip, completion, refcon) : 0;
  }
  VdcpPendingAction* pa = _NEW_PENDING(d, action, completion, refcon);
  if (!pa) return 0;
  const Outcome o = _ACT(d, pa, action, speed, argument, handle);
  if (o == kTRACKED) return 1;
  // The record is finished with in both remaining cases, refused or done at once, and leaves the
  // list before any callback runs.
  MEM_LLD_DELETE(pa, &d->pending);
  if (o == kREFUSED) return 0;
  _VDCP_CALL(d, completion, action, kDECK_DONE, nullptr, handle, refcon);
  return 1;
}

// listCompletion doubles as the mark of a running walk, so a second request is refused until the
// first has ended.
u8 VDCP_AMP_DISK_CONTROL(VdcpDriver* d, u32 action, void*, VDCP_COMPLETION completion, DECK_REF refcon) {
  if (!d || d->dying || action != kVDCP_LIST || d->listCompletion) return 0;
  // Set before the first command goes out, because a count that arrives without it would be
  // dropped.
  d->listCompletion = completion;
  d->listRefcon = refcon;
  d->listRestarts = 0;
  if (!_START_WALK(d)) {
    d->listCompletion = nullptr;
    d->listMore = 0;
    return 0;
  }
  return 1;
}
