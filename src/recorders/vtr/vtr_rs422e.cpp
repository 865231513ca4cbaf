// The extended 9-pin back end of the VTR object, for disk recorders (MAV-70, DNW-A100) and decks
// that speak the extended command set. It keeps a scheduler of command records: one-shot commands
// go first while the recorder is on-line, a ring of repeating polls fills the gaps, and each command
// has its own reply, completion, deadline and retries. Files are opened on the recorder's port,
// addressed by the handles it gives out, and closed again when the recorder no longer lists them.
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <new>
#include <string>
#include <vector>

#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "framework/qv_ui_services.h"
#include "recorders/vtr/vtr_rs422.h"

namespace {

struct ExtCmd;
typedef bool (*EXT_DONE)(VtrDevice* v, ExtCmd* c, void* ref);  // true: keep the command

// Heap record of one command and its reply. A one-shot belongs to the queue, then to `current`,
// and is deleted after its completion; a poll belongs to the ring and is used again on each of its
// turns.
struct ExtCmd {
  u8 extended = 0;
  u8 cmd1 = 0, cmd2 = 0;
  std::vector<u8> data;
  // `period` 0 marks a one-shot. `countdown` counts turns at the head of the ring, not time, so
  // the pace of a poll depends on how often the scheduler runs and how many polls share the ring.
  u16 period = 0, countdown = 0, tries = 0;
  u32 deadline = 0;  // 0: not sent yet
  // When _RECEIVE last looked at the line for this command; 0 until the first look after a send.
  u32 lastRx = 0;
  u8 done = 0, nak = 0;
  u8 rcmd1 = 0, rcmd2 = 0;  // the reply
  u8 rext = 0;              // the reply was an extended frame
  std::vector<u8> rdata;
  EXT_DONE fn = nullptr;
  void* ref = nullptr;
};

struct OpenFile {
  u8 closing = 0;  // 0 open, from 1 a close was sent
  VtrFileEntry entry{};
  // Stays 0 until _OPEN_STATUS_DONE learns the handle from the recorder.
  u8 handle = 0;
};

// State of one device, owned through v->backend and freed by _KILL. A one-shot leaves its queue
// when it becomes `current`, while a poll stays in the ring, so the two cases must be told apart
// before `current` is deleted.
struct Ext {
  ExtCmd* current = nullptr;
  std::deque<ExtCmd*> oneShot;
  std::deque<ExtCmd*> ring;
  // 255 stands for no known state, so the first status reply of a loaded port counts as a change
  // and is reported.
  u8 portState = 255;
  // A list, because `opening` points at an element and has to stay good while others are added or
  // erased.
  std::list<OpenFile> files;
  OpenFile* opening = nullptr;
  u32 diskDeadline = 0;  // tick mark; 0: due
  // `portHandle` is the file the last status reply showed on the port; `activeHandle` is the one a
  // job 71 activated, cleared again by play or by its unload.
  u8 portHandle = 0, activeHandle = 0;
  std::vector<u8> rx;    // bytes of the reply in progress
  u32 tcUpdates = 0;
  u32 diskTotal = 0, diskFree = 0;
  // the file listing in progress
  struct DirRecord {
    u8 name[64];  // P-string
    u8 length[4]; // four time-code bytes, frames first
    u32 word;     // MAV-70: the entry's word after the length
  };
  u32 listGeneration = 0;  // names the listing the replies belong to
  u32 listRead = 0, listCount = 0, listOffset = 0;
  std::vector<DirRecord> dir;
  void* progress = nullptr;
};

Ext* E(VtrDevice* v) { return static_cast<Ext*>(v->backend); }

// Bits of kind_flags used here: 0 an open is in progress, 1 and 4 set by _INIT from the device
// type, 5 limits status replies to the local flag, 7 a listing is running.
bool _MAV(const VtrDevice* v) { return v->kind_flags & (1u << 1); }
bool _HAS_FS(const VtrDevice* v) { return v->kind_flags & (1u << 4); }
bool _OPEN_IN_PROGRESS(const VtrDevice* v) { return v->kind_flags & 1u; }
void _SET_OPENING(VtrDevice* v, bool on) { v->kind_flags = on ? (v->kind_flags | 1u) : (v->kind_flags & ~1u); }

void _LOG(VtrDevice* v, const char* where, i32 code, ConstStringPtr text = nullptr) { _VTR_LOG(v, where, code, text); }

// ---- commands ----

ExtCmd* _CMD_NEW(u8 extended, u8 cmd1, u8 cmd2, std::initializer_list<u8> data) {
  auto* c = new (std::nothrow) ExtCmd;
  if (!c) return nullptr;
  c->extended = extended;
  c->cmd1 = cmd1;
  c->cmd2 = cmd2;
  c->data.assign(data.begin(), data.end());
  // A plain frame carries its data count in the low half of the first byte, an extended one in a
  // byte of its own; longer data is cut, since the count could not express it.
  const size_t max = extended ? 255 : 15;
  if (c->data.size() > max) c->data.resize(max);
  return c;
}

// Queues a one-shot; nothing goes out until _CMD_IDLE picks it up. The queue owns the returned
// record, so callers may test the pointer but must not keep or delete it. Null means the record
// could not be allocated.
ExtCmd* _CMD_DO(VtrDevice* v, u8 extended, u8 cmd1, u8 cmd2, std::vector<u8> data, EXT_DONE fn = nullptr,
                void* ref = nullptr) {
  ExtCmd* c = _CMD_NEW(extended, cmd1, cmd2, {});
  if (!c) return nullptr;
  c->data = std::move(data);
  if (c->data.size() > (extended ? 255u : 15u)) c->data.resize(extended ? 255 : 15);
  c->fn = fn;
  c->ref = ref;
  E(v)->oneShot.push_back(c);
  return c;
}

void _CMD_LINK_RING(VtrDevice* v, ExtCmd* c, u16 period) {
  c->period = period ? period : 1;
  // Makes the poll due on its first turn: with period 100 the countdown starts at 99, the first
  // turn raises it to 100 and sends, and then each hundredth turn does.
  c->countdown = u16(c->period - 1);
  E(v)->ring.push_back(c);
}

bool _IN_RING(VtrDevice* v, ExtCmd* c) {
  for (ExtCmd* r : E(v)->ring)
    if (r == c) return true;
  return false;
}

// A poll is only reset for its next turn, as the ring still points at it; anything else is freed
// here.
void _CMD_DISPOSE(VtrDevice* v, ExtCmd* c) {
  if (_IN_RING(v, c)) {
    c->rdata.clear();
    c->done = c->nak = 0;
    return;
  }
  delete c;
}

// ---- the line ----

void _SEND(VtrDevice* v, ExtCmd* c) {
  if (!v->pipe) return;
  // Returning with the deadline still 0 leaves the command unsent, so the next _CMD_IDLE tries it
  // again.
  if (!CLS_PIPE_IS_WRITE_DONE(v->pipe)) {
    _LOG(v, "RS422E Write still in progress...", 0);
    return;
  }
  std::vector<u8> f;
  if (c->extended) {
    // Extended frame: 0x30, data count, both command bytes, data, checksum. Command 17 01 with the
    // one data byte 01 goes out as 30 01 17 01 01 4A.
    f = {0x30, u8(c->data.size()), c->cmd1, c->cmd2};
  } else {
    // The low half of cmd1 is replaced by the real data count, whatever the caller put there.
    // Command 61 20 with data 09 goes out as 61 20 09 8A.
    f = {u8((c->cmd1 & 0xF0) | (c->data.size() & 0x0F)), c->cmd2};
  }
  f.insert(f.end(), c->data.begin(), c->data.end());
  // The checksum is the sum of all bytes before it, modulo 256; _RECEIVE checks replies the same
  // way.
  u8 sum = 0;
  for (u8 b : f) sum = u8(sum + b);
  f.push_back(sum);
  // Leftovers of an earlier reply have to go before the write, or they would be read as the start
  // of this command's answer.
  CLS_PIPE_FLUSH(v->pipe);
  E(v)->rx.clear();
  // Set before the write, so a write that fails still counts as sent and runs into the time-out
  // and its retries.
  c->deadline = TIMEOUT_MARK(v->prefs.com_timeout, 0);
  c->lastRx = 0;
  if (!CLS_PIPE_WRITE_EXTENDED(v->pipe, f.data(), u16(f.size()), 0, 0)) _LOG(v, "RS422E Write failed...", 0);
}

void _DEINIT(VtrDevice* v);
void _INIT(VtrDevice* v);
void _CMD_RECEIVE(VtrDevice* v, ExtCmd* c);

// The one command that is sent while the device is off-line, and the one poll that _DEINIT leaves
// in the ring. The low half of cmd1 is ignored because it is only a data count.
bool _IS_TYPE_REQUEST(const ExtCmd* c) { return !c->extended && (c->cmd1 & 0xF0) == 0x00 && c->cmd2 == 0x11; }

// A reply (or a time-out taken as one) for the current command.
void _PARSE(VtrDevice* v, ExtCmd* c, u8 rcmd1, u8 rcmd2, const u8* data, u16 n, bool extended) {
  // Error reports and completions run outside code that may dispose of the device. The id is
  // looked up again after each such call, before `v`, `x` or `c` is touched.
  const u32 id = v->id;
  Ext* x = E(v);
  // Polls have a period and are left out, or they would flood the debug output.
  if ((v->prefs.flags & kVTR_FLAG_FILE_LISTING) && !c->period) {
    Str255 w;
    QV_PSTR_FROM_C(w, extended ? "VTR Response (Ex)" : "VTR Response");
    QV_CORE_DEBUG(w, 0, nullptr, data, n);
  }
  c->rcmd1 = rcmd1;
  c->rcmd2 = rcmd2;
  c->rext = extended;
  c->rdata.assign(data, data + n);
  // 11 12 is the refusal frame; its data byte holds the reasons as bits, and several may be set at
  // once. _RECEIVE also feeds its own time-outs (0x80) and checksum failures (0x04) through here.
  if (!extended && rcmd1 == 0x11 && rcmd2 == 0x12) {
    c->nak = 1;
    // A refusal without a reason byte is handled as a time-out.
    const u8 bits = n ? data[0] : 0x80;
    static const struct {
      u8 bit;
      u16 error;
    } kErrors[] = {{0x01, 15}, {0x04, 16}, {0x10, 17}, {0x20, 18}, {0x40, 19}};
    for (const auto& e : kErrors)
      if ((bits & e.bit) && VTR_FROM_ID(id)) _VTR_ERROR(v, 6, e.error);
    if (!VTR_FROM_ID(id)) return;
    // Only a time-out or a checksum complaint is worth sending again. Other refusals fall through
    // with `nak` set, and the completion learns of them at once.
    if (bits & (0x80 | 0x04)) {
      ++c->tries;
      // A poll that times out is not repeated, since its next turn in the ring does that anyway.
      if (c->period && (bits & 0x80)) c->tries = 4;
      // Deadline 0 with the command still current makes the next _CMD_IDLE send it again. A
      // one-shot goes out at most four times: tries 1, 2 and 3 repeat it, 4 gives up.
      c->deadline = 0;
      if (c->tries < 4) return;  // stays current, sent again
      // No answer to the type request means the device is gone: everything learnt from it is
      // dropped, while the request itself stays in the ring to find it again.
      if (_IS_TYPE_REQUEST(c)) {
        x->current = nullptr;
        c->tries = 0;
        _DEINIT(v);
        return;
      }
      _VTR_ERROR(v, 6, 20);
      if (!VTR_FROM_ID(id)) return;
      // Zero reply codes tell the completion that the retries ran out, as opposed to a refusal,
      // which keeps 11 12. _ENTRY_DONE relies on the difference.
      c->rcmd1 = c->rcmd2 = 0;
    }
  } else {
    c->done = 1;
  }
  // The slot is freed before the completion runs, so a completion that drives the scheduler finds
  // it empty and cannot start on this same command again.
  x->current = nullptr;
  // The device state is updated first, so the completion already sees the values of this reply.
  _CMD_RECEIVE(v, c);
  if (!VTR_FROM_ID(id)) return;
  // A completion that answers true has taken the record over, for instance by queueing it again,
  // so it must not be freed here.
  if (c->fn && c->fn(v, c, c->ref)) return;
  if (!VTR_FROM_ID(id)) return;
  _CMD_DISPOSE(v, c);
}

void _RECEIVE(VtrDevice* v) {
  Ext* x = E(v);
  if (!v->pipe || !CLS_PIPE_IS_WRITE_DONE(v->pipe)) return;
  ExtCmd* c = x->current;
  if (!c) {
    CLS_PIPE_FLUSH(v->pipe);
    return;
  }
  // Not sent yet, because an earlier write was still going on: there is no reply to wait for.
  if (!c->deadline) return;
  const u32 now = QV_TIMERS_IDLE();
  // A time-out counts only if the line was also looked at less than 30 timer counts ago. After a
  // longer stall of the idle loop the reply may already be waiting, so it is read first; if
  // nothing is there, the next prompt pass times out.
  if (c->lastRx && u32(now - c->lastRx) < 30 && TIMEOUT_IS_EXPIRED(c->deadline)) {
    static const u8 kTimeOut[] = {0x80};
    CLS_PIPE_FLUSH(v->pipe);
    x->rx.clear();
    _PARSE(v, c, 0x11, 0x12, kTimeOut, 1, false);
    return;
  }
  // 0 means not looked yet, so a clock that reads 0 is stored as 1.
  c->lastRx = now ? now : 1;
  u16 count = 0;
  CLS_PIPE_COUNT(v->pipe, &count);
  while (count) {
    u8 buf[256];
    u16 len = count > sizeof buf ? u16(sizeof buf) : count;
    if (!CLS_PIPE_READ(v->pipe, buf, &len) || !len) break;
    x->rx.insert(x->rx.end(), buf, buf + len);
    count = u16(count - len);
  }
  // Two bytes are needed to know the length: the second is the count of an extended reply. Shorter
  // input stays in `rx` for the next pass.
  if (x->rx.size() < 2) return;
  const bool ext = x->rx[0] == 0x30 || x->rx[0] == 0x31;
  // Besides its data an extended frame has five bytes (head, count, two codes, checksum) and a
  // plain one three. A reply starting with 12 carries two data bytes and is complete at five.
  const size_t total = ext ? size_t(x->rx[1]) + 5 : size_t(x->rx[0] & 0x0F) + 3;
  if (x->rx.size() < total) return;
  std::vector<u8> f(x->rx.begin(), x->rx.begin() + long(total));
  // Bytes past the frame are dropped too: one command is outstanding at a time, so no second reply
  // is expected.
  x->rx.clear();
  u8 sum = 0;
  for (size_t i = 0; i + 1 < total; ++i) sum = u8(sum + f[i]);
  if (sum != f[total - 1]) {
    // A damaged reply is retried like the recorder's own checksum complaint.
    static const u8 kChecksum[] = {0x04};
    _LOG(v, "[VTR] Checksum Error", -1, v->name);
    _PARSE(v, c, 0x11, 0x12, kChecksum, 1, false);
    return;
  }
  if (ext) _PARSE(v, c, f[2], f[3], f.data() + 4, u16(total - 5), true);
  else _PARSE(v, c, f[0], f[1], f.data() + 2, u16(total - 3), false);
}

// One step of the scheduler: choose a command if none is current, send it if its deadline is 0,
// then look for the reply. It does not block, so a command normally takes several calls from
// sending to completion.
void _CMD_IDLE(VtrDevice* v) {
  Ext* x = E(v);
  if (v->prefs.listen_only) return;
  if (v->pipe) CLS_PIPE_IDLE(v->pipe);
  if (!x->current) {
    // While off-line, one-shots wait in the queue and only the ring is served, which is how the
    // type request still gets out.
    if (!x->oneShot.empty() && v->online == 1) {
      x->current = x->oneShot.front();
      x->oneShot.pop_front();
    } else if (!x->ring.empty()) {
      // The head moves to the back whether it is due or not, so each call gives one poll a turn;
      // if that one is not due, nothing is sent in this pass.
      ExtCmd* r = x->ring.front();
      x->ring.pop_front();
      x->ring.push_back(r);
      if (++r->countdown >= r->period) {
        r->countdown = 0;
        r->tries = 0;
        r->deadline = 0;
        x->current = r;
      }
    }
  }
  ExtCmd* c = x->current;
  if (!c) return;
  // Off-line, only the type request may use the line. A poll is left to the ring, but a current
  // one-shot is deleted without its completion being called, so whoever waits for it must watch
  // `online` as well.
  if (v->online != 1 && !_IS_TYPE_REQUEST(c)) {
    x->current = nullptr;
    if (!_IN_RING(v, c)) delete c;
    return;
  }
  if (v->online != 1 && !c->deadline) _LOG(v, "Polling Device", 0);
  if (!c->deadline) _SEND(v, c);
  _RECEIVE(v);
}

// ---- replies ----

void _SYNC_HANDLES(VtrDevice* v, const u8* handles, u16 n);

void _PORT_FLAGS_CLEAR(VtrDevice* v) {
  for (u16 f : {kVTR_ST_STOP, kVTR_ST_RECORD, kVTR_ST_PLAY, kVTR_ST_SHUTTLE, kVTR_ST_JOG, kVTR_ST_STILL,
                kVTR_ST_CUE_COMPLETE, kVTR_ST_4_0})
    VTR_ST_SET(v, f, false);
}

void _REPORT(VtrDevice* v, u16 event) { _VTR_CALL_EVENT_HOOK(v, event, nullptr); }

// Takes the port's state from the twelve or more data bytes of a status reply: byte 8 tells
// whether something is loaded, byte 10 is its handle and byte 11 the transport state. A loaded
// port with handle 0 leaves handle and state as they were.
void _PORT_STATUS(VtrDevice* v, const std::vector<u8>& d) {
  Ext* x = E(v);
  if (d.size() < 12) return;
  const bool loaded = d[8] != 0;
  VTR_ST_SET(v, kVTR_ST_CASSETTE_OUT, !loaded);
  VTR_ST_SET(v, kVTR_ST_8_0, !(v->prefs.flags & kVTR_FLAG_INPUT_PORT));
  if (loaded && d[10]) {
    x->portHandle = d[10];
    // The poll repeats constantly, so the flags are rebuilt and reported only when the state byte
    // changes.
    if (d[11] != x->portState) {
      _PORT_FLAGS_CLEAR(v);
      switch (d[11]) {
        case 0:
        case 24: VTR_ST_SET(v, kVTR_ST_STOP, true); break;
        case 1:
        case 25: VTR_ST_SET(v, kVTR_ST_STILL, true); break;
        case 2: VTR_ST_SET(v, kVTR_ST_PLAY, true); break;
        case 3: VTR_ST_SET(v, kVTR_ST_RECORD, true); break;
        case 16: VTR_ST_SET(v, kVTR_ST_SHUTTLE, true); break;
        case 20: VTR_ST_SET(v, kVTR_ST_JOG, true); break;
        default: break;
      }
      x->portState = d[11];
      _REPORT(v, kVTR_EV_STATUS);
    }
    // The status holds no time code, so each one asks for the time of the loaded file; the 1B C0
    // reply ends up in _CMD_RECEIVE.
    _CMD_DO(v, 1, 0x1A, 0xC0, {x->portHandle, 0x01});
  } else if (!loaded) {
    x->portHandle = 0;
    if (x->portState != 255) {
      _PORT_FLAGS_CLEAR(v);
      x->portState = 255;
      _REPORT(v, kVTR_EV_STATUS);
    }
    // Reported once: after the time is made invalid, further empty replies skip this.
    if (VTR_TC_VALID(v->time_code)) {
      VTR_TC_INVALIDATE(&v->time_code);
      _REPORT(v, kVTR_EV_TIME);
    }
  }
}

// Updates the device from a reply, chosen by the reply's own codes rather than by the command that
// was sent. A refusal matches no branch and changes nothing here.
void _CMD_RECEIVE(VtrDevice* v, ExtCmd* c) {
  Ext* x = E(v);
  const std::vector<u8>& d = c->rdata;
  if (!c->rext && c->rcmd1 == 0x12 && c->rcmd2 == 0x11 && d.size() >= 2) {
    // The type request is repeated as a sign of life, so an unchanged type must do nothing. The
    // type has to be stored before _INIT, which chooses the polls by it.
    if (d[0] != v->device_type[0] || d[1] != v->device_type[1]) {
      v->device_type[0] = d[0];
      v->device_type[1] = d[1];
      _INIT(v);
      _VTR_RS422_DEVCODE_TO_NAME(v, d[0], d[1], v->type_name);
      _REPORT(v, kVTR_EV_DEVICE_TYPE);
    }
    return;
  }
  if (!c->rext && (c->rcmd1 >> 4) == 7) {
    _VTR_RS422_PARSE_SENSE(v, c->rcmd2, d.data(), u16(d.size()), v->kind_flags & (1u << 5), _REPORT, &x->tcUpdates);
    return;
  }
  if (c->rcmd1 == 0x18 && c->rcmd2 == 0x01 && !d.empty()) {
    // The first byte counts itself: 3 means two handles follow, 0 and 1 mean none. The result is
    // held to the bytes that really came.
    const u16 n = d[0] ? u16(d[0] - 1) : 0;
    _SYNC_HANDLES(v, d.data() + 1, n > d.size() - 1 ? u16(d.size() - 1) : n);
    return;
  }
  if (c->rcmd1 == 0x18 && c->rcmd2 == 0xD2 && _MAV(v)) {
    _PORT_STATUS(v, d);
    return;
  }
  if (c->rcmd1 == 0x1B && c->rcmd2 == 0xC0 && d.size() >= 7) {
    // A copy, because the conversion masks its buffer in place and the reply is read-only here.
    u8 t[4] = {d[3], d[4], d[5], d[6]};
    SMPTERec tc;
    _VTR_RS422_BUF2TC(t, &tc);
    if (SMPTE_WORD(tc) != SMPTE_WORD(v->time_code)) {
      v->time_code = tc;
      ++x->tcUpdates;
      _REPORT(v, kVTR_EV_TIME);
    }
    return;
  }
  if (!c->rext && c->rcmd1 == 0x12 && c->rcmd2 == 0xD1) {
    Str255 w;
    QV_PSTR_FROM_C(w, "VTR DataTimeSense");
    QV_CORE_DEBUG(w, 0, nullptr, d.data(), i32(d.size()));
  }
}

// ---- life of the connection ----

u8 _SENSE_XX(const VtrPrefs& p) {
  // The high half selects the user bits and the low half the time, each one up from the setting.
  // User bits 1 with time 2 gives 0x23; a user bits setting of 3 leaves the high half 0.
  return p.ub_sense == 3 ? u8(p.time_sense + 1) : u8((p.ub_sense + 1) * 16 + p.time_sense + 1);
}

// Brings the device on-line and links the polls that suit its type. It expects device_type to be
// filled in and, beyond the type request, adds to the ring without looking at what is there.
void _INIT(VtrDevice* v) {
  Ext* x = E(v);
  v->online = 1;
  std::memset(v->status, 0, 10);
  // The lowest bit of the first type byte is ignored, so A0 and A1 name the same kind of device.
  const u8 a = v->device_type[0] & 0xFE, b = v->device_type[1];
  const u8 port = u8(v->prefs.port_id);
  if (a == 0xA0 && b == 0x60) {
    v->local = 0;
    VTR_ST_SET(v, kVTR_ST_9_2, true);
    v->kind_flags |= (1u << 1) | (1u << 4);
    // Port status and the handle list take the place of the plain sense polls, which the test
    // below leaves out for this type.
    if (ExtCmd* c = _CMD_NEW(1, 0x17, 0xD2, {port, 0x00, 0x0A})) _CMD_LINK_RING(v, c, 1);
    if (ExtCmd* c = _CMD_NEW(1, 0x17, 0x01, {port})) _CMD_LINK_RING(v, c, 1);
    // Puts the first disk space query off a little, so the polls get the line first.
    x->diskDeadline = TIMEOUT_MARK(0, 5);
  } else if (a == 0xB0 && b == 0x41) {
    v->kind_flags |= (1u << 4) | (1u << 5);
    v->local = 0;
    if (ExtCmd* c = _CMD_NEW(1, 0x17, 0x01, {port})) _CMD_LINK_RING(v, c, 1);
  } else if (a == 0xA0 && b == 0x40) {
    v->local = 0;
    v->kind_flags |= (1u << 2);
  } else {
    v->kind_flags |= (1u << 3);
  }
  if (!(a == 0xA0 && b == 0x60)) {
    if (ExtCmd* c = _CMD_NEW(0, 0x61, 0x20, {0x09})) _CMD_LINK_RING(v, c, 1);
    if (ExtCmd* c = _CMD_NEW(0, 0x61, 0x0C, {_SENSE_XX(v->prefs)})) _CMD_LINK_RING(v, c, 1);
  }
}

// Takes the device off-line and forgets its type, status, time and polls. _VTR_RS422E_SETUP uses
// it for the starting state, _PARSE when the type request goes unanswered.
void _DEINIT(VtrDevice* v) {
  Ext* x = E(v);
  for (auto it = x->ring.begin(); it != x->ring.end();) {
    if (_IS_TYPE_REQUEST(*it)) {
      ++it;
      continue;
    }
    // Must come before the delete, or _CMD_IDLE would go on with a freed command.
    if (x->current == *it) x->current = nullptr;
    delete *it;
    it = x->ring.erase(it);
  }
  if (v->device_type[0] || v->device_type[1]) {
    // A zero type makes the next type reply look like a change, which is what runs _INIT again
    // when the recorder returns.
    v->device_type[0] = v->device_type[1] = 0;
    QV_PSTR_FROM_C(v->type_name, "Unknown");
    _REPORT(v, kVTR_EV_DEVICE_TYPE);
  }
  v->online = 0;
  std::memset(v->status, 0, 10);
  VTR_TC_INVALIDATE(&v->time_code);
  // Clears bits 1 to 5, the ones _INIT sets by device type.
  v->kind_flags &= ~0x3Eu;
}

// ---- handles and files ----

void _SYNC_HANDLES(VtrDevice* v, const u8* handles, u16 n) {
  // Matches our files with the handles the recorder lists. A close counts as done only when the
  // handle is missing from the list, and that is also what ends the unload job waiting for it.
  Ext* x = E(v);
  auto listed = [&](u8 h) {
    for (u16 i = 0; i < n; ++i)
      if (handles[i] == h) return true;
    return false;
  };
  for (auto it = x->files.begin(); it != x->files.end();) {
    if (!it->closing) {
      ++it;
      continue;
    }
    if (listed(it->handle)) {
      // Counts the lists that still show the handle. From 1 it passes 100 at the hundredth such
      // list; then the close is sent again and the count starts over.
      if (++it->closing > 100) {
        it->closing = 1;
        _CMD_DO(v, 1, 0x19, 0x01, {it->handle});
      }
      ++it;
      continue;
    }
    // Copied because the erase destroys the entry it is compared with below.
    const u8 h = it->handle;
    it = x->files.erase(it);
    VtrJob* j = v->current_job;
    if (j && (j->kind == 8 || j->kind == 67) && u8(j->params.file_handle) == h) {
      _VTR_FINISH_JOB(v, kVTR_JOB_OK, nullptr, nullptr);
      // Ending the job may tear down the back end; `x` and the iterator would then point into
      // freed memory.
      if (!v->backend) return;
    }
  }
  for (u16 i = 0; i < n; ++i) {
    const u8 h = handles[i];
    bool known = false;
    for (const OpenFile& f : x->files) known |= f.handle == h;
    // Handles we did not open are closed, but not during an open: the new file may be listed
    // before its handle has been reported to us, and would be closed right away.
    if (known || _OPEN_IN_PROGRESS(v)) continue;
    _CMD_DO(v, 1, 0x19, 0x01, {h});
    _LOG(v, "[MAV] Closed unlisted filehandle", -i32(h), v->name);
  }
}

const char* _MAV_STATUS_TEXT(u8 status) {
  switch (status) {
    case 1: return "OPEN command is not once executed to the specified PORT ID.";
    case 16: return "Failed to find the specified file.";
    case 17: return "The specified file already exists.";
    case 18: return "DISK DEVICE is write protected.";
    case 19: return "Can not open more files to the specified PORT.";
    case 20: return "No space is available in DISK DEVICE.";
    case 21: return "Illegal value is contained in the issued OPEN command.";
    case 22: return "The specified PORT is not ready.";
    case 23: return "Available space in DISK DEVICE is insufficient.";
    case 24: return "Available resources such as DISK DEVICE I/O are insufficient.";
    case 25: return "The specified PORT is already OPEN in other OPEN mode.";
    case 26: return "DISK DEVICE did not normally start up.";
    case 29: return "There is not free File Entry.";
    case 31: return "OPEN operation failed because of other reason.";
    case 44: return "The Port is in progress for OPEN by other control port.";
    default: return "unknown status";
  }
}

void _DROP_OPENING(VtrDevice* v) {
  Ext* x = E(v);
  // Found by address, because the entry has no handle yet. With nothing opening, only the flag is
  // cleared.
  for (auto it = x->files.begin(); it != x->files.end(); ++it)
    if (&*it == x->opening) {
      x->files.erase(it);
      break;
    }
  x->opening = nullptr;
  _SET_OPENING(v, false);
}

// Completion of the open status query. Status 2 asks again, 8 means the file is open, and anything
// else fails the job with the text for that status.
bool _OPEN_STATUS_DONE(VtrDevice* v, ExtCmd* c, void*) {
  Ext* x = E(v);
  if (c->nak || !c->done) {
    _DROP_OPENING(v);
    _VTR_FINISH_JOB_C(v, kVTR_JOB_FAILED, "Can't open file Nack");
    return false;
  }
  // The two reply layouts differ by one byte. A reply too short to hold the status reads as 0,
  // which ends as a failure.
  const size_t si = _MAV(v) ? 1 : 2, hi = _MAV(v) ? 3 : 4;
  const u8 status = c->rdata.size() > si ? c->rdata[si] : 0;
  const u8 handle = c->rdata.size() > hi ? c->rdata[hi] : 0;
  if (status == 2) {
    // Still opening: ask again.
    c->done = 0;
    // The same record goes back into the queue as unsent; answering true keeps _PARSE from
    // deleting it.
    c->deadline = 0;
    c->rdata.clear();
    x->oneShot.push_back(c);
    return true;
  }
  if (status == 8 && x->opening) {
    x->opening->handle = handle;
    x->opening->entry.file_handle = handle;
    // The job gets the handle before it is finished, so that whoever is told of its end can
    // already use it. The opening state is cleared first too, or a load started from there would
    // be put off.
    if (v->current_job) v->current_job->params.file_handle = handle;
    x->opening = nullptr;
    _SET_OPENING(v, false);
    _VTR_FINISH_JOB(v, kVTR_JOB_OK, nullptr, nullptr);
    return false;
  }
  Str255 t;
  QV_PSTR_FROM_C(t, _MAV_STATUS_TEXT(status));
  _LOG(v, "[MAV] Fileopen failed", -i32(status), t);
  _DROP_OPENING(v);
  _VTR_FINISH_JOB(v, kVTR_JOB_FAILED, t, nullptr);
  return false;
}

// The reply to the open command only tells that it was accepted. The outcome and the handle come
// from a second query, which _OPEN_STATUS_DONE repeats until the recorder has decided.
bool _OPEN_DONE(VtrDevice* v, ExtCmd* c, void*) {
  if (c->nak || !c->done) {
    _DROP_OPENING(v);
    _VTR_FINISH_JOB_C(v, kVTR_JOB_FAILED, "Nack");
    return false;
  }
  const u8 port = u8(E(v)->opening ? E(v)->opening->entry.device_port : v->prefs.port_id);
  if (!_CMD_DO(v, 1, 0x17, 0x00, {port}, _OPEN_STATUS_DONE)) {
    _DROP_OPENING(v);
    _VTR_FINISH_JOB_C(v, kVTR_JOB_FAILED, "Can't poll");
  }
  return false;
}

// Starts opening a file for playback or recording and leaves the end of the job to the
// completions. It answers 1 also for a job it has already finished as failed, and 0 only if the
// command could not be queued.
u8 _LOAD(VtrDevice* v, VtrJob* job, bool record) {
  Ext* x = E(v);
  if (_MAV(v) && !(v->prefs.flags & (record ? kVTR_FLAG_INPUT_PORT : kVTR_FLAG_OUTPUT_PORT))) {
    _VTR_FINISH_JOB_C(v, kVTR_JOB_FAILED, record ? "No input port" : "No output port");
    return 1;
  }
  const u8 len = job->params.name[0];
  if (len < 1 || len > 23) {
    _VTR_FINISH_JOB_C(v, kVTR_JOB_FAILED, "Invalid filename");
    return 1;
  }
  // `opening` can hold one file, so a second load is put back to be tried later instead of
  // failing.
  if (_OPEN_IN_PROGRESS(v)) {
    _VTR_RECUE_JOB(v);
    _LOG(v, "MAV is Still loading...", 0, v->name);
    return 1;
  }
  // Recording needs an empty file list. Files still being closed count as well, since they stay in
  // the list until the recorder stops listing them.
  const size_t limit = record ? 1 : (_MAV(v) ? 8 : 3);
  if (x->files.size() >= limit) {
    _LOG(v, "[MAV] To many open files", 0, v->name);
    _VTR_FINISH_JOB_C(v, kVTR_JOB_FAILED, "To many open files");
    return 1;
  }
  x->files.emplace_back();
  OpenFile& f = x->files.back();
  // The entry is listed before the command is queued, so that the completions find it through
  // `opening` and it counts towards the limit.
  f.entry = job->params;
  if (v->prefs.port_id) f.entry.device_port = v->prefs.port_id;
  if (_MAV(v)) f.entry.open_mode = 1;
  x->opening = &f;
  _SET_OPENING(v, true);
  std::vector<u8> d;
  const bool hasTc = job->value != 0 && job->value != kSMPTE_NO_TIME;
  // After this head come the name without its length byte, a zero and, for playback with a start
  // time, four time-code bytes, announced by the 2 in the second byte.
  if (record) d = {u8(f.entry.device_port), 0x00, 0x00, u8(f.entry.open_mode)};
  else d = {u8(f.entry.device_port), u8(hasTc ? 2 : 0), u8(f.entry.open_mode)};
  d.insert(d.end(), job->params.name + 1, job->params.name + 1 + len);
  d.push_back(0x00);
  if (!record && hasTc) {
    u8 t[4];
    _VTR_RS422_TC2BUF(SMPTE_REC(job->value), t);
    d.insert(d.end(), t, t + 4);
  }
  if (!_CMD_DO(v, 1, 0x16, record ? 0x01 : 0x06, d, _OPEN_DONE)) {
    _DROP_OPENING(v);
    return 0;
  }
  return 1;
}

// Sends the close and leaves the job running until _SYNC_HANDLES no longer sees the handle. A file
// that is unknown or already closing fails the job at once.
u8 _UNLOAD(VtrDevice* v, VtrJob* job) {
  Ext* x = E(v);
  const u8 h = u8(job->params.file_handle);
  if (job->kind == 8 && h == x->activeHandle) x->activeHandle = 0;
  if (!h) return 0;
  // Keeps the last time code of the file, because the time becomes invalid once the port is empty.
  v->record_time_code = v->time_code;
  for (OpenFile& f : x->files)
    if (f.handle == h && !f.closing) {
      _CMD_DO(v, 1, 0x19, 0x01, {h});
      f.closing = 1;
      return 1;  // the handle list ends the job
    }
  _LOG(v, "[MAV] Close Request for unlisted handle", h, v->name);
  _VTR_FINISH_JOB(v, kVTR_JOB_FAILED, nullptr, nullptr);
  return 1;
}

u32 _CUE_FRAMES(VtrDevice* v) { return SMPTE_TIME2FRAMES(SMPTE_WORD(v->prefs.cue_up)); }

void _FINISH_OK(VtrDevice* v) {
  if (v->current_job) _VTR_FINISH_JOB(v, kVTR_JOB_OK, nullptr, nullptr);
}

// Second half of jobs 39 and 40, run by the delay that follows the stop command. It takes the job
// afresh from the device, as it may have ended in the meantime.
void _CUE_SECOND(VtrDevice* v) {
  VtrJob* j = v->current_job;
  if (!j) return;
  u8 t[4];
  _VTR_RS422_TC2BUF(SMPTE_REC(j->value), t);
  // The delay is started only if the cue was queued; the job then ends after the cue-up time
  // without a reply being checked.
  if (!_CMD_DO(v, 1, 0x19, 0x16, {u8(j->params.file_handle), t[0], t[1], t[2], t[3]}) ||
      !_VTR_DELAY(v, _CUE_FRAMES(v), _FINISH_OK))
    _VTR_FINISH_JOB(v, kVTR_JOB_FAILED, nullptr, nullptr);
}

void _ACTIVATED(VtrDevice* v) {
  if (!v->current_job) return;
  E(v)->activeHandle = u8(v->current_job->params.file_handle);
  _VTR_FINISH_JOB(v, kVTR_JOB_OK, nullptr, nullptr);
}

void _STEP_DONE(VtrDevice* v) { _FINISH_OK(v); }

u8 _JOB(VtrDevice* v, VtrJob* job) {
  if (v->online != 1 || v->prefs.disabled || v->prefs.listen_only) return 0;
  const u8 h = u8(job->params.file_handle);
  switch (job->kind) {
    case 9: return _LOAD(v, job, false);
    case 64: return _LOAD(v, job, true);
    case 8:
    case 67: return _UNLOAD(v, job);
    case 11:
    case 12:
      if (!h) return 0;
      _CMD_DO(v, 1, 0x19, 0x14, {u8(v->transport_handle), 0x02, u8(job->kind == 11 ? 0x00 : 0x80)});
      if (!_VTR_DELAY(v, SMPTE_TIME2FRAMES(SMPTE_MAKE(0, 0, 1, 0)), _STEP_DONE))
        _VTR_FINISH_JOB(v, kVTR_JOB_FAILED, nullptr, nullptr);
      return 1;
    case 39:
    case 40:
      if (!h || !_CMD_DO(v, 1, 0x19, 0x00, {h})) return 0;
      // Stop first, then cue: the cue-up time lies between the two commands and is waited out once
      // more after the second.
      return _VTR_DELAY(v, _CUE_FRAMES(v), _CUE_SECOND) ? 1 : 0;
    case 70: {
      u8 t[4];
      _VTR_RS422_TC2BUF(SMPTE_REC(job->value), t);
      _CMD_DO(v, 1, 0x19, 0x16, {h, t[0], t[1], t[2], t[3]});
      if (!_VTR_DELAY(v, _CUE_FRAMES(v), _FINISH_OK)) _VTR_FINISH_JOB(v, kVTR_JOB_FAILED, nullptr, nullptr);
      return 1;
    }
    case 71:
      _CMD_DO(v, 1, 0x19, 0x19, {h});
      // `activeHandle` is set only when the cue-up time has passed, so a play before that still
      // counts the file as not activated.
      if (!_VTR_DELAY(v, _CUE_FRAMES(v), _ACTIVATED)) _VTR_FINISH_JOB(v, kVTR_JOB_FAILED, nullptr, nullptr);
      return 1;
    default: return 0;
  }
}

// ---- transports, properties, controls ----

bool _SET_PROPERTY(VtrDevice* v, u16 property, u32 value) {
  // Slots count from 1 and are 64 addresses apart; slot 0 uses the base of slot 1. Property 7 in
  // slot 2 is 64 + 359 = 423, sent low byte first as A7 01.
  const u32 base = v->prefs.slot ? (v->prefs.slot - 1) * 64 : 0;
  u32 address = 0;
  std::vector<u8> data;
  switch (property) {
    case 1: address = base + 354, data = {u8(value & 15)}; break;
    case 2: address = base + 387, data = {0x00, u8(value ? 0x08 : 0x00)}; break;
    case 3:
    case 4:
    case 5:
    // Properties 3 to 6 lie two addresses apart, at 401, 403, 405 and 407 from the base.
    case 6: address = base + 401 + (property - 3) * 2, data = {0x00, u8(value ? 0x10 : 0x00)}; break;
    case 7: address = base + 359, data = {u8(value)}; break;
    case 8: address = base + 378, data = {u8(value * 4)}; break;
    default: return false;
  }
  std::vector<u8> d = {u8(address & 0xFF), u8(address >> 8)};
  d.insert(d.end(), data.begin(), data.end());
  _CMD_DO(v, 0, 0x10, 0x64, d);
  // The answer tells only whether this second command was queued, not whether the device accepted
  // the write.
  return _CMD_DO(v, 0, 0x10, 0x65, {}) != nullptr;
}

// Uses the transport handle of the moment the delay ends, not the one play was called with.
void _DELAYED_PLAY(VtrDevice* v) { _CMD_DO(v, 1, 0x19, 0x02, {u8(v->transport_handle)}); }

u8 _TRANS(VtrDevice* v, u16 code, i32 speed, u16 direction) {
  if (v->online != 1 || v->prefs.disabled || v->prefs.listen_only) return 1;
  Ext* x = E(v);
  const u8 h = u8(v->transport_handle);
  switch (code) {
    case 1:
    case 2:
    case 66: _CMD_DO(v, 1, 0x19, 0x00, {h}); return 1;
    case 3: {
      // True if the port already holds this file although it was not activated and other files are
      // open too. It must be worked out before `activeHandle` is cleared.
      const bool premature = h == x->portHandle && h != x->activeHandle && x->files.size() > 1;
      x->activeHandle = 0;
      if (premature) {
        const i32 wait = i32(SMPTE_TIME2FRAMES(SMPTE_WORD(v->prefs.next_delay))) -
                         i32(SMPTE_TIME2FRAMES(SMPTE_WORD(v->prefs.play_delay)));
        _LOG(v, "Applied PLAY DELAY for unwanted premature start", 0, v->name);
        // With the usual settings the difference is negative: then there is nothing to wait for.
        if (wait > 0 && _VTR_DELAY(v, u32(wait), _DELAYED_PLAY)) return 1;
      }
      _CMD_DO(v, 1, 0x19, 0x02, {h});
      return 1;
    }
    case 4: _CMD_DO(v, 1, 0x19, 0x18, {h}); return 1;
    case 5: _CMD_DO(v, 1, 0x19, 0x19, {h}); return 1;
    case 6: _CMD_DO(v, 1, 0x19, 0x15, {h, 0x01}); return 1;
    case 7: _CMD_DO(v, 1, 0x19, 0x15, {h, 0x03}); return 1;
    case 10: {
      if (speed == 0) {
        _CMD_DO(v, 1, 0x19, 0x00, {h});
        return 1;
      }
      // The speed goes out in thousandths, as 23 bits with the low byte first; the top bit of the
      // third byte is the direction. Speed 2 is 2000, or D0 07 00, and with a direction D0 07 80.
      const u32 s = u32(speed < 0 ? -speed : speed) * 1000;
      _CMD_DO(v, 1, 0x19, 0x10, {h, u8(s & 0xFF), u8((s >> 8) & 0xFF), u8(((s >> 16) & 0x7F) | (direction ? 0x80 : 0))});
      return 1;
    }
    case 43:
      _LOG(v, "[MAV Set Crosspoint]", direction);
      if (direction == 1) _SET_PROPERTY(v, 7, 0), _SET_PROPERTY(v, 8, 2);
      if (direction == 2) _SET_PROPERTY(v, 7, 1), _SET_PROPERTY(v, 8, 1);
      return 1;
    case 65: _CMD_DO(v, 1, 0x19, 0x03, {h}); return 1;
    default: return 0;
  }
}

u8 _TIME(VtrDevice* v, u16 code, SMPTERec* out) {
  if (code == 32 && out) *out = v->time_code;
  return 1;
}

void _PSTR(u8* dst, ConstStringPtr src) {
  // Cut at 99 characters, so the target needs 100 bytes with the length byte.
  const u8 n = src[0] > 99 ? 99 : src[0];
  dst[0] = n;
  std::memcpy(dst + 1, src + 1, n);
}

u8 _CONTROL(VtrDevice* v, u16 code, void* a, void*) {
  if (code != 19 || !a) return 1;
  auto* info = static_cast<VtrDeviceInfo*>(a);
  const VtrPrefs& p = v->prefs;
  // Copied as one block, so this order has to match the order of the entries in
  // VtrDeviceInfo::timing.
  const SMPTERec t[9] = {p.cue_up, p.preroll, p.postroll, p.play_delay, p.edit_on_delay, p.edit_off_delay,
                         p.freeze_delay, p.standby_on, p.next_delay};
  std::memcpy(info->timing, t, sizeof(t));
  Str255 adr;
  CLS_ADR_TO_STRING(&p.address, adr);
  _PSTR(info->connection, adr);
  const u8 hi = v->device_type[0] & 0xFE, lo = v->device_type[1];
  const bool known = v->device_type[0] || v->device_type[1];
  const bool in = p.flags & kVTR_FLAG_INPUT_PORT, out = p.flags & kVTR_FLAG_OUTPUT_PORT;
  if (!known) {
    QV_PSTR_FROM_C(info->description, "Unknown VTR");
    info->capabilities = (in ? 0x160B : 0x1603) | (out ? 0x20 : 0x800);
    return 1;
  }
  _PSTR(info->description, v->type_name);
  if (hi == 0xA0 && lo == 0x60) {
    info->capabilities = (in ? 0x360F : 0x3607) | (out ? 0x20 : 0x800);
    info->maxOpenClips = 7;
  } else if (hi == 0xB0 && lo == 0x41) {
    info->capabilities = 0x122F;
    info->maxOpenClips = 3;
  } else if (hi == 0xA0 && lo == 0x40) {
    info->capabilities = 0x43F;
  } else {
    info->capabilities = 0x3F;
  }
  return 1;
}

u8 _LIST_FILES(VtrDevice* v, u32* count, VtrFileEntry** out);

u8 _FILEIO(VtrDevice* v, u16 op, void* a, void* b) {
  // Off-line or disabled, the call counts as handled but leaves the outputs as they were.
  if (op != 19 && (v->online != 1 || v->prefs.disabled)) return 1;
  if (!_HAS_FS(v)) return 0;
  switch (op) {
    case 56: {
      if (!b) return 0;
      // The array is handed over: the back end keeps no pointer to it, here and for the lists of
      // operation 57.
      auto* e = new (std::nothrow) VtrFileEntry[1]{};
      if (!e) return 0;
      std::string n(reinterpret_cast<const char*>(v->name + 1), v->name[0]);
      n += " Disk";
      QV_PSTR_FROM_C(e->name, n.c_str(), 63);
      *static_cast<VtrFileEntry**>(b) = e;
      return 1;
    }
    case 57: {
      // Cleared first, so the paths below that answer 1 without a list leave the caller with a
      // null pointer and a count of 0.
      if (b) *static_cast<VtrFileEntry**>(b) = nullptr;
      if (a) *static_cast<u32*>(a) = 0;
      if (!(v->prefs.flags & kVTR_FLAG_FILE_LISTING) || !b) return 1;
      if (!_MAV(v) || !_VTR_KEYMODIFIER(0))
        return _LIST_FILES(v, static_cast<u32*>(a), static_cast<VtrFileEntry**>(b));
      // With the option key a MAV-70's list comes from a file-system image the user picks.
      std::vector<VtrFileEntry> list;
      if (!_VTR_RS422E_MAV_FS_READ(v, &list) || list.empty()) return 1;
      auto* out = new (std::nothrow) VtrFileEntry[list.size()];
      if (!out) return 0;
      std::memcpy(out, list.data(), list.size() * sizeof(VtrFileEntry));
      *static_cast<VtrFileEntry**>(b) = out;
      if (a) *static_cast<u32*>(a) = u32(list.size());
      return 1;
    }
    case 60: {
      if (!a) return 0;
      auto* name = static_cast<ConstStringPtr>(a);
      _LOG(v, "[MAV] File delete Cmd", -1, name);
      std::vector<u8> d = {u8(_MAV(v) ? 1 : 0)};
      d.insert(d.end(), name + 1, name + 1 + name[0]);
      d.push_back(0);
      if (!_CMD_DO(v, 1, 0x13, 0x03, d)) return 0;
      // Moves the next disk query forward, since deleting a file changes the free space.
      E(v)->diskDeadline = TIMEOUT_MARK(0, 5);
      return 1;
    }
    default: return 0;
  }
}

// ---- the recorder's directory ----

constexpr u32 kLISTING = 1u << 7;
bool _LISTING(const VtrDevice* v) { return v->kind_flags & kLISTING; }
void _LIST_END(VtrDevice* v) { v->kind_flags &= ~kLISTING; }
u8 _ENTRY_SIZE(const VtrDevice* v) { return _MAV(v) ? 144 : 192; }
u32 _LE32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// A reply for the listing under way (not one an aborted listing left behind).
bool _FOR_THIS_LISTING(VtrDevice* v, void* ref) {
  // `ref` is not a pointer but the generation number of the listing, cast to fit. A late reply of
  // a listing that was given up carries an older number and is ignored.
  return _LISTING(v) && u32(reinterpret_cast<uintptr_t>(ref)) == E(v)->listGeneration;
}

bool _ENTRY_DONE(VtrDevice* v, ExtCmd* c, void* ref);

// Asks for one entry by byte offset and size. The third entry of a MAV-70 is at 2 * 144 = 288,
// sent low byte first as 20 01 00 00, followed by 90 for the size.
void _READ_ENTRY(VtrDevice* v) {
  Ext* x = E(v);
  const u32 o = x->listOffset;
  const void* ref = reinterpret_cast<void*>(uintptr_t(x->listGeneration));
  if (!_CMD_DO(v, 1, 0x14, 0x81,
               {u8(_MAV(v) ? 1 : 0), 10, u8(o), u8(o >> 8), u8(o >> 16), u8(o >> 24), _ENTRY_SIZE(v)}, _ENTRY_DONE,
               const_cast<void*>(ref))) {
    _LIST_END(v);
    return;
  }
  _VTR_PROG_DRAW(x->progress, f32(x->listCount), f32(x->listRead));
  // The recorder wants a breath between entry reads.
  WAIT_FRAMES(10);
  x->listOffset += _ENTRY_SIZE(v);
}

// A C string of the reply, at most 63 characters and never past `end`.
void _NAME_FROM(const u8* p, const u8* end, u8* name) {
  size_t n = 0;
  while (p + n < end && n < 63 && p[n]) ++n;
  name[0] = u8(n);
  std::memcpy(name + 1, p, n);
}

bool _KEEP(VtrDevice* v, const Ext::DirRecord& r) {
  // Running out of memory ends the listing with the entries gathered so far, instead of an
  // exception passing through the scheduler.
  try {
    E(v)->dir.push_back(r);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool _ENTRY_DONE(VtrDevice* v, ExtCmd* c, void* ref) {
  if (!_FOR_THIS_LISTING(v, ref)) return false;
  Ext* x = E(v);
  // Counts replies, not names: unused entries and refusals count too, since the end is reached by
  // position.
  ++x->listRead;
  const std::vector<u8>& d = c->rdata;
  bool stored = true;
  // 150 is the six-byte header plus one entry of 144.
  if (_MAV(v) && !c->nak && d.size() == 150) {
    const u8* e = d.data() + 6;  // the entry after the reply's header
    if (e[0] == 1 && e[4]) {
      Ext::DirRecord r{};
      _NAME_FROM(e + 4, e + 76, r.name);
      std::memcpy(r.length, e + 76, 4);
      r.word = _LE32(e + 80);
      stored = _KEEP(v, r);
    }
  } else if (!_MAV(v) && !c->nak && d.size() >= 192) {
    Ext::DirRecord r{};
    _NAME_FROM(d.data() + 6, d.data() + 150, r.name);
    if (r.name[0]) {
      std::memcpy(r.length, d.data() + 150, 4);
      stored = _KEEP(v, r);
    }
  }
  // An entry the recorder never answered (its retries are used up): it is not going to answer
  // the rest either, and waiting out every one would hold the listing for good.
  const bool lost = c->nak && !c->rcmd1 && !c->rcmd2;
  // The next read is queued only when this one is done, so one entry is on its way at a time.
  if (stored && !lost && _LISTING(v) && x->listRead < x->listCount) _READ_ENTRY(v);
  else _LIST_END(v);
  return false;
}

bool _COUNT_DONE(VtrDevice* v, ExtCmd* c, void* ref) {
  if (!_FOR_THIS_LISTING(v, ref)) return false;
  Ext* x = E(v);
  const std::vector<u8>& d = c->rdata;
  // The reply gives the directory size in bytes: 1440 with entries of 144 makes 10. A refusal or
  // an unexpected reply counts as 0 and ends the listing with nothing in it.
  x->listCount = !c->nak && d.size() == 6 && d[1] == 10 ? _LE32(&d[2]) / _ENTRY_SIZE(v) : 0;
  if (x->listCount) _READ_ENTRY(v);
  else _LIST_END(v);
  return false;
}

// Holds the id rather than the pointer, because the device may be disposed of while the wait is
// running.
struct ListWait {
  u32 id;
};

bool _LIST_WAIT_DONE(void* r) {
  VtrDevice* v = VTR_FROM_ID(static_cast<ListWait*>(r)->id);
  // A recorder that drops off-line drops the listing's commands with it: nothing more will come.
  return !v || !_LISTING(v) || v->online != 1;
}

void _LIST_WAIT_STEP(void* r) {
  // The wait blocks its caller, so it runs the scheduler itself; the listing moves on through
  // these calls.
  if (VtrDevice* v = VTR_FROM_ID(static_cast<ListWait*>(r)->id)) _CMD_IDLE(v);
}

// Reads the recorder's directory: its size first, then one entry after the other, with a progress
// window up until the last entry has come or the user gives up.
u8 _LIST_FILES(VtrDevice* v, u32* count, VtrFileEntry** out) {
  Ext* x = E(v);
  x->dir.clear();
  x->listRead = x->listCount = x->listOffset = 0;
  ++x->listGeneration;
  v->kind_flags |= kLISTING;
  const void* ref = reinterpret_cast<void*>(uintptr_t(x->listGeneration));
  if (!_CMD_DO(v, 1, 0x14, 0x81, {u8(_MAV(v) ? 1 : 0), 10}, _COUNT_DONE, const_cast<void*>(ref))) {
    _LIST_END(v);
    return 0;
  }
  Str255 title;
  QV_PSTR_FROM_C(title, "Listing filesystem");
  // Kept in a local as well, because `x` may be gone when the wait returns and the window still
  // has to be closed.
  void* progress = x->progress = _VTR_PROG_SETUP(title);
  ListWait w{v->id};
  _VTR_WAIT(v->id, 0, _LIST_WAIT_DONE, _LIST_WAIT_STEP, &w);
  _VTR_PROG_EXIT(progress);
  if (VTR_FROM_ID(w.id) != v) return 0;  // disposed while listing
  // Needed when the user gives up: replies still to come then fail _FOR_THIS_LISTING and queue no
  // further reads.
  _LIST_END(v);
  x->progress = nullptr;
  std::vector<Ext::DirRecord> dir;
  dir.swap(x->dir);
  // An empty directory is a success; `out` and `count` stay as the caller set them.
  if (dir.empty()) return 1;
  auto* list = new (std::nothrow) VtrFileEntry[dir.size()]{};
  if (!list) return 0;
  for (size_t i = 0; i < dir.size(); ++i) {
    std::memcpy(list[i].name, dir[i].name, dir[i].name[0] + 1u);
    u8 t[4];
    std::memcpy(t, dir[i].length, 4);
    _VTR_RS422_BUF2TC(t, &list[i].out_point);
  }
  *out = list;
  if (count) *count = u32(dir.size());
  return 1;
}

u32 _BE32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

// Takes the total from data bytes 2 to 5 and the used space from 10 to 13, high byte first. More
// used than total would wrap round, so it gives 0 free. The event is sent only if one of the
// figures changed.
bool _DISK_DONE(VtrDevice* v, ExtCmd* c, void*) {
  if (c->nak || c->rdata.size() < 14) return false;
  Ext* x = E(v);
  const u32 total = _BE32(&c->rdata[2]), used = _BE32(&c->rdata[10]);
  const u32 free = used > total ? 0 : total - used;
  if (total != x->diskTotal || free != x->diskFree) {
    x->diskTotal = total;
    x->diskFree = free;
    v->disk_total[0] = total;
    v->disk_total[1] = 0;
    v->disk_level[0] = free;
    v->disk_level[1] = 0;
    _REPORT(v, kVTR_EV_DISK);
  }
  return false;
}

u8 _IDLE(VtrDevice* v) {
  if (v->prefs.disabled) return 1;
  const u32 id = v->id;
  _CMD_IDLE(v);
  // A completion or an event hook inside the step may have disposed of the device.
  if (VTR_FROM_ID(id) != v) return 1;
  Ext* x = E(v);
  // Bit 1 is cleared by _DEINIT, so no disk queries pile up while the recorder is off-line.
  if (_MAV(v) && (!x->diskDeadline || TIMEOUT_IS_EXPIRED(x->diskDeadline))) {
    x->diskDeadline = TIMEOUT_MARK(0, 60);
    _CMD_DO(v, 0, 0x10, 0xD0, {0xF0, 0x00, 0x0C, 0x00}, _DISK_DONE);
  }
  return 1;
}

void _KILL(VtrDevice* v) {
  Ext* x = E(v);
  if (!x) return;
  for (ExtCmd* c : x->oneShot) delete c;
  for (ExtCmd* c : x->ring) delete c;
  // Only pointers are compared, so it does not matter that the commands are already freed. A
  // `current` found in the ring or the queue was deleted above and must not be deleted twice.
  if (x->current && !_IN_RING(v, x->current)) {
    bool queued = false;
    for (ExtCmd* c : x->oneShot) queued |= c == x->current;
    if (!queued) delete x->current;
  }
  delete x;
  v->backend = nullptr;
}

void _NOOP_STATUS(CLS_PIPE*, i16, void*) {}

}  // namespace

bool _VTR_RS422E_SETUP(const VtrPrefs* prefs, VtrDevice* v) {
  // Installed before anything can fail, so _KILL is reachable from the device whatever the result.
  v->ops.job = _JOB;
  v->ops.trans = _TRANS;
  v->ops.time = _TIME;
  v->ops.idle = _IDLE;
  v->ops.control = _CONTROL;
  v->ops.fileio = _FILEIO;
  v->ops.kill = _KILL;
  v->backend = new (std::nothrow) Ext{};
  if (!v->backend) return false;
  // A disabled device gets its operations and state but no pipe and no polls.
  if (prefs->disabled) return true;
  CLS_ADR address = prefs->address;
  const i32 index = _VTR_RS422_SERIAL_SETTINGS(&address);
  // A serial port that does not exist (-1) gets no pipe here and ends on the dummy pipe below.
  if (index >= 0) CLS_PIPE_NEW(&v->pipe, address.kind, _NOOP_STATUS, v, 0, u16(index));
  if (v->pipe && !CLS_PIPE_OPEN(v->pipe, &address)) CLS_PIPE_KILL(v->pipe, &v->pipe);
  // A line that cannot be opened leaves the object on a pipe to nowhere, off-line for good.
  if (!v->pipe) CLS_PIPE_NEW(&v->pipe, kCLS_PIPE_DUMMY, _NOOP_STATUS, v, 0, 0);
  if (!v->pipe) return false;
  ExtCmd* c = _CMD_NEW(0, 0x00, 0x11, {});
  if (!c) return false;
  // Repeated for as long as the device lives: it finds the recorder, notices a change of type and
  // shows when it has gone.
  _CMD_LINK_RING(v, c, 100);
  CLS_PIPE_FLUSH(v->pipe);
  // Runs after the linking, because it keeps the type request. The device starts off-line and
  // _INIT follows with the first type reply.
  _DEINIT(v);
  return true;
}

// ---- the MAV-70's file-system image ----

namespace {
constexpr size_t kFS_START = 0x210000;
constexpr size_t kFS_RECORD = 144;
constexpr size_t kFS_MAX_RECORDS = 10000;
std::string (*gPicker)(const char* title) = nullptr;
}  // namespace

void VTR_SET_FILE_PICKER(std::string (*picker)(const char* title)) { gPicker = picker; }

// Reads the directory out of an image and replaces what `out` held. An image without used records,
// or too short to reach them, still answers true with an empty list.
bool _VTR_RS422E_MAV_FS_PARSE(const u8* image, size_t size, std::vector<VtrFileEntry>* out) {
  if (!image || !out) return false;
  out->clear();
  for (size_t i = 0; i < kFS_MAX_RECORDS; ++i) {
    const size_t at = kFS_START + i * kFS_RECORD;
    // The size is tested before the subtraction, which would wrap round for a short image. A
    // record cut off by the end is not read.
    if (at > size || size - at < kFS_RECORD) break;
    const u8* r = image + at;
    // The word's byte order is the recorder's; a used record reads 1 in either.
    const u32 be = u32(r[0]) << 24 | u32(r[1]) << 16 | u32(r[2]) << 8 | r[3];
    const u32 le = u32(r[3]) << 24 | u32(r[2]) << 16 | u32(r[1]) << 8 | r[0];
    // Unused records are skipped rather than ending the search, as used ones may follow.
    if (be != 1 && le != 1) continue;
    VtrFileEntry e{};
    size_t n = 0;
    while (n < 72 && n < 63 && r[4 + n]) ++n;  // the name ends before the length at +76
    e.name[0] = u8(n);
    std::memcpy(e.name + 1, r + 4, n);
    STR_CLEANUP_EXTENDED(e.name, STR_CLEAN_TRAIL_BLANK);
    u8 t[4] = {r[76], r[77], r[78], r[79]};
    _VTR_RS422_BUF2TC(t, &e.out_point);
    out->push_back(e);
  }
  return true;
}

bool _VTR_RS422E_MAV_FS_READ(VtrDevice*, std::vector<VtrFileEntry>* out) {
  // Headless there is no one to pick the image: no list.
  const std::string path = gPicker ? gPicker("Select the _FS file") : std::string();
  // An empty path also stands for a choice the user called off.
  if (path.empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<u8> image;
  u8 buf[65536];
  size_t got;
  // Stops once the image covers the last possible record, 2162688 + 10000 * 144 = 3602688 bytes,
  // so a huge file is not loaded whole; the last block may go a little past that.
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0 && image.size() < kFS_START + kFS_RECORD * kFS_MAX_RECORDS)
    image.insert(image.end(), buf, buf + got);
  std::fclose(f);
  return _VTR_RS422E_MAV_FS_PARSE(image.data(), image.size(), out);
}

// ---- the MAV information pane ----

u32 _VTR_RS422E_PANEL2(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void*) {
  enum : i16 { kHIT = 14, kINIT = 18, kCLOSING = 20, kIDLE = 22 };
  // The pane shows nothing of its own yet: its own messages need no work.
  if (message == kHIT || message == kINIT || message == kCLOSING || message == kIDLE) return 0;
  const QVUISERVICES* ui = QV_UI();
  return ui && ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

// Comparing the job function proves that `backend` is an Ext before it is cast; a device of
// another back end answers 0.
u32 _VTR_PORT_HANDLE(VtrDevice* v) { return v && v->ops.job == _JOB && v->backend ? E(v)->portHandle : 0; }
