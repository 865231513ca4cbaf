// The message client. A synchronous request waits in a nested service loop; since replies carry
// no request number, a request that gave up leaves a note that one reply with its codes is still
// to come, and that late reply goes to the data hook instead of answering the next request.
// Closing never waits: the open connection is handed to the module's own idle hook, which flushes
// what is queued, makes one poll round trip and then closes and kills it, while the client (or
// whoever killed it) goes on at once.
#include "net/cls_client.h"

#include <vector>

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/qvt.h"
#include "framework/res.h"
#include "net/cls_pad_file.h"
#include "net/cls_pad_snd.h"

CLS_CLIENT* gCLSC = nullptr;

namespace {

constexpr u32 kNILL = 0x4E494C4C;

// Cursors: the window layer draws them; without one there is nothing to show.
void _CU_SET(u16 id) {
  if (const QVUISERVICES* ui = QV_UI(); ui && ui->setCursor) ui->setCursor(id);
}

// The time-out notice (string 11 of list 4550) closes itself after 2 x 25 frames; a server
// without a user interface shows nothing.
void _SHOW_TIMEOUT_MESSAGE() {
  const QVUISERVICES* ui = QV_UI();
  if (!ui || !ui->messageShow) return;
  Str255 text;
  GET_IND_STRING(text, 4550, 11);
  ui->messageShow(text);
  if (ui->messageHide) ui->messageHide(2 * 60);
}

u32 _DISCARD(void*, u32, void* data, u32, CLS_PIPE*) {
  MEM_DISPOSE_PTR(&data);
  return 1;
}

CLS_CLIENT_OWED* _OWED_FOR(CLS_CLIENT* c, u32 code) {
  for (u16 i = 0; i < c->owedCount; ++i)
    if (c->owed[i].count && (c->owed[i].code1 == code || c->owed[i].code2 == code)) return &c->owed[i];
  return nullptr;
}

void _OWE(CLS_CLIENT* c, u32 code1, u32 code2) {
  for (u16 i = 0; i < c->owedCount; ++i) {
    if (c->owed[i].code1 == code1 && c->owed[i].code2 == code2) {
      ++c->owed[i].count;
      return;
    }
  }
  if (!MEM_DB_ADD_AT_END(&c->owed, sizeof(CLS_CLIENT_OWED), kMEM_CLEAR)) return;
  c->owed[c->owedCount++] = CLS_CLIENT_OWED{code1, code2, 1};
}

// Every message that no chain entry took: a late reply settles its note on the way to the owner.
u32 _CLS_CLIENT_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  auto* c = static_cast<CLS_CLIENT*>(refcon);
  if (CLS_CLIENT_OWED* o = _OWED_FOR(c, code)) --o->count;
  return c->dataHook(c->refcon, code, data, size, pipe);
}

typedef struct SYNC_WAIT {
  CLS_CLIENT* client;
  u32 code1, code2;
  u8 got;
  u32 code;
  void* data;
} SYNC_WAIT;

u32 _CLS_CLIENT_SYNC_HOOK(void* refcon, u32 code, void* data, u32, CLS_PIPE*) {
  auto* w = static_cast<SYNC_WAIT*>(refcon);
  if (w->got || (code != w->code1 && code != w->code2)) return 0;
  if (_OWED_FOR(w->client, code)) return 0;  // the answer to an earlier request
  w->got = 1;
  w->code = code;
  w->data = data;
  return 1;
}

bool _PIPE_LIVES(CLS_CLIENT* c, CLS_PIPE* pipe, u32 id) { return c->pipe == pipe && CLS_PIPE_FROM_ID(id) == pipe; }

// A loop pipe connects to nothing: there is nobody to answer or to flush to.
bool _IS_LOOP(const CLS_PIPE* pipe) { return pipe->kind == kCLS_PIPE_DUMMY; }

CLS_PIPE* _MAKE_PIPE(CLS_CLIENT* c, CLS_ADR* address, bool* made) {
  *made = false;
  if (c->pipe) return c->pipe;
  c->pipe = CLS_PIPE_NEW(&c->pipes, address->kind, _CLS_CLIENT_STATUS, c, 0, 0);
  if (c->pipe) {
    *made = true;
    if (c->autoReconnect) c->pipe->flags |= kCLS_PIPE_F_AUTO_RECONNECT;
  }
  return c->pipe;
}

void _DROP_PIPE(CLS_CLIENT* c) {
  if (!c->pipe) return;
  CLS_PIPE_KILL(c->pipe, &c->pipes);
  c->pipe = nullptr;
}

// ---- connections that are closing ----

struct Closing {
  u32 id;         // the pipe's handle: a pipe that went away is simply forgotten
  u32 deadline;   // tick mark: closed when it passes, whatever is still under way
  bool polled;    // the output is out and the poll request queued
};

struct ClosingSet {
  CLS_PIPE* pipes = nullptr;  // the list the closing pipes live in
  std::vector<Closing> entries;
  u32 idleHook = 0;
  u32 exitHook = 0;
};
ClosingSet gClosing;

void _END(CLS_PIPE* pipe) {
  CLS_PIPE_CLOSE(pipe);
  if (CLS_PIPE* p = CLS_PIPE_FROM_ID(pipe->id); p == pipe) CLS_PIPE_KILL(pipe, &gClosing.pipes);
}

// One step of one closing connection; true when it has ended.
bool _CLOSING_STEP(const Closing& entry, Closing* next) {
  CLS_PIPE* pipe = CLS_PIPE_FROM_ID(entry.id);
  if (!pipe) return true;
  *next = entry;
  CLS_PIPE_IDLE(pipe);
  if (CLS_PIPE_FROM_ID(entry.id) != pipe) return true;
  // A packet pass without a data hook: nothing is delivered any more.
  if (CLS_PIPE_IS_OPEN(pipe)) CLS_PROCESS_PIPE_PACKETS(pipe, nullptr, nullptr, nullptr);
  if (CLS_PIPE_FROM_ID(entry.id) != pipe) return true;
  bool done = !CLS_PIPE_IS_OPEN(pipe) || TIMEOUT_IS_EXPIRED(entry.deadline);
  if (!done && !next->polled && !pipe->outputQueue && !pipe->packetOut) {
    // One poll round trip: when its reply is back, the peer has read everything before it.
    pipe->flags &= ~u32(kCLS_PIPE_F_POLL_ANSWERED);
    _CLS_PAD_MAKE_SYNC_PACK(&pipe->outputQueue, pipe, u16(pipe->maxPacket), 0, nullptr);
    next->polled = true;
  } else if (next->polled && (pipe->flags & kCLS_PIPE_F_POLL_ANSWERED)) {
    done = true;
  }
  if (done) _END(pipe);
  return done;
}

void _CLOSING_IDLE(void*) {
  std::vector<Closing> kept;
  const std::vector<Closing> now = gClosing.entries;  // a step may start another close
  gClosing.entries.clear();
  for (const Closing& e : now) {
    Closing next;
    if (!_CLOSING_STEP(e, &next)) kept.push_back(next);
  }
  kept.insert(kept.end(), gClosing.entries.begin(), gClosing.entries.end());
  gClosing.entries.swap(kept);
  if (!gClosing.entries.empty()) QV_CORE_YIELD_NO_SLEEP();
}

// At quit whatever is still closing is closed at once.
void _CLOSING_EXIT(void*) {
  for (const Closing& e : gClosing.entries)
    if (CLS_PIPE* pipe = CLS_PIPE_FROM_ID(e.id)) _END(pipe);
  gClosing.entries.clear();
  while (gClosing.pipes) CLS_PIPE_KILL(gClosing.pipes, &gClosing.pipes);
  const u32 idle = gClosing.idleHook, exit = gClosing.exitHook;
  gClosing.idleHook = gClosing.exitHook = 0;
  if (idle) QV_CORE_HOOK_UNREGISTER(idle);
  if (exit) QV_CORE_HOOK_UNREGISTER(exit);
}

}  // namespace

void _CLS_CLIENT_FINISH_CLOSE(CLS_PIPE* pipe) {
  if (!pipe) return;
  if (!gClosing.idleHook) {
    gClosing.idleHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_CLOSING_IDLE, nullptr, kQVHOOK_IDLE, "Client Close", 1);
    gClosing.exitHook =
        QV_CORE_HOOK_REGISTER_EXTENDED_C(_CLOSING_EXIT, nullptr, kQVHOOK_EXIT_BEFORE_UI, "Client Close", 1);
  }
  MEM_LLD_LINK_END(pipe, &gClosing.pipes);
  gClosing.entries.push_back(Closing{pipe->id, TIMEOUT_MARK(0, kCLS_CLIENT_CLOSE_S), false});
}

u32 _CLS_CLIENT_CLOSING_COUNT() { return u32(gClosing.entries.size()); }

// ---- life ----

CLS_CLIENT* CLS_CLIENT_INIT(CLS_DATA_HOOK dataHook, CLS_FILE_HOOK fileHook, CLS_STATUS_HOOK statusHook,
                            void* refcon) {
  auto* c = static_cast<CLS_CLIENT*>(MEM_NEW_PTR(sizeof(CLS_CLIENT), kMEM_CLEAR));
  if (!c) return nullptr;
  c->autoReconnect = 1;
  c->dataHook = dataHook ? dataHook : _DISCARD;
  c->fileHook = fileHook;
  c->statusHook = statusHook;
  c->refcon = refcon;
  MEM_LLD_LINK_END(c, &gCLSC);
  return c;
}

CLS_CLIENT* CLS_CLIENT_INIT_AND_OPEN(CLS_ADR* address, CLS_DATA_HOOK dataHook, CLS_FILE_HOOK fileHook,
                                     CLS_STATUS_HOOK statusHook, void* refcon) {
  CLS_CLIENT* c = CLS_CLIENT_INIT(dataHook, fileHook, statusHook, refcon);
  if (!c) return nullptr;
  if (!CLS_CLIENT_OPEN(c, address)) {
    CLS_CLIENT_KILL(c);
    return nullptr;
  }
  return c;
}

void CLS_CLIENT_CLOSE(CLS_CLIENT* c) {
  if (!c || !c->pipe) return;
  CLS_PIPE* pipe = c->pipe;
  const u32 id = pipe->id;
  pipe->flags &= ~u32(kCLS_PIPE_F_AUTO_RECONNECT);
  if (CLS_PIPE_IS_OPEN(pipe) && !_IS_LOOP(pipe)) {
    // The connection finishes on its own; to the client and its owner it is closed now.
    c->pipe = nullptr;
    MEM_DISPOSE_PTR(&c->owed);
    c->owedCount = 0;
    MEM_LLD_UNLINK(pipe, &c->pipes);
    pipe->hook = nullptr;
    pipe->refcon = nullptr;
    _CLS_CLIENT_FINISH_CLOSE(pipe);
    if (c->statusHook) c->statusHook(pipe, kCLS_PIPE_CLOSED, c->refcon);
    return;
  }
  CLS_PIPE_CLOSE(pipe);
  if (_PIPE_LIVES(c, pipe, id)) _DROP_PIPE(c);
  MEM_DISPOSE_PTR(&c->owed);
  c->owedCount = 0;
}

void CLS_CLIENT_KILL(CLS_CLIENT* c) {
  if (!c) return;
  CLS_CLIENT_CLOSE(c);
  _DROP_PIPE(c);
  MEM_DISPOSE_PTR(&c->owed);
  MEM_LLD_DELETE(c, &gCLSC);
}

// ---- connection ----

bool CLS_CLIENT_OPEN(CLS_CLIENT* c, CLS_ADR* address) {
  if (!c || !address) return false;
  bool made = false;
  CLS_PIPE* pipe = _MAKE_PIPE(c, address, &made);
  if (!pipe) return false;
  if (CLS_PIPE_IS_OPEN(pipe)) return true;
  bool open = CLS_PIPE_OPEN(pipe, address);
  if (!open && address->kind == kCLS_ADR_APPLETALK) {
    address->atInterval = 30;
    address->atCount = 3;
    open = CLS_PIPE_OPEN(pipe, address);
  }
  if (!open) {
    _DROP_PIPE(c);
    return false;
  }
  if (c->pipe && c->pipe->kind != kCLS_PIPE_APPLETALK) c->pipe->flags |= kCLS_PIPE_F_KEEPALIVE;
  return c->pipe != nullptr;
}

bool CLS_CLIENT_OPEN_ASYNC(CLS_CLIENT* c, CLS_ADR* address) {
  if (!c || !address) return false;
  bool made = false;
  CLS_PIPE* pipe = _MAKE_PIPE(c, address, &made);
  if (!pipe) return false;
  if (CLS_PIPE_IS_OPEN(pipe)) return true;
  bool started;
  if (pipe->kind == kCLS_PIPE_APPLETALK) {
    address->atInterval = 30;
    address->atCount = 3;
    started = CLS_PIPE_OPEN(pipe, address);
  } else {
    started = CLS_PIPE_OPEN_ASYNC(pipe, address);
  }
  if (!started && made) {
    _DROP_PIPE(c);
    return false;
  }
  if (c->pipe && c->pipe->kind != kCLS_PIPE_APPLETALK) c->pipe->flags |= kCLS_PIPE_F_KEEPALIVE;
  return started;
}

bool CLS_CLIENT_IS_ONLINE(const CLS_CLIENT* c) { return c && c->pipe && CLS_PIPE_IS_OPEN(c->pipe); }

bool CLS_CLIENT_IDLE(CLS_CLIENT* c) {
  if (!c || !c->pipe) return false;
  CLS_PIPE* pipe = c->pipe;
  const u32 id = pipe->id;
  CLS_PIPE_IDLE(pipe);
  if (!_PIPE_LIVES(c, pipe, id)) return true;
  return CLS_PROCESS_PIPE_PACKETS(pipe, _CLS_CLIENT_DATA, c->fileHook, c);
}

void _CLS_CLIENT_STATUS(CLS_PIPE* pipe, i16 status, void* refcon) {
  auto* c = static_cast<CLS_CLIENT*>(refcon);
  if (!c) return;
  switch (status) {
    case kCLS_PIPE_PEER_CONFIG: {
      const bool offer = (pipe->flags & kCLS_PIPE_F_SAME_MACHINE) && _CLS_PAD_LOCAL_HANDLER_INSTALLED(0);
      _CLS_PAD_SEND_CONFIG(pipe, 0, 0, 0, 0, 0, offer ? 1 : 0);
      CLS_PAD_SND_APP_CONFIG(pipe);
      break;
    }
    case kCLS_PIPE_CLOCK_SYNC: {
      QVT now;
      QVT_GET(&now);
      c->serverAhead = QVT_COMPARE(&gSRV_TIME, &now, &c->clockOffset) > 0 ? 1 : 0;
      break;
    }
    case kCLS_PIPE_BROKEN:
    case kCLS_PIPE_CLOSED:
      // The connection is gone, and with it every reply it still owed.
      MEM_DISPOSE_PTR(&c->owed);
      c->owedCount = 0;
      break;
    default:
      break;
  }
  if (c->statusHook) c->statusHook(pipe, status, c->refcon);
}

// ---- messages ----

bool CLS_CLIENT_SEND(CLS_CLIENT* c, const void* data, u32 code, u32 size) {
  return CLS_CLIENT_SEND_EXTENDED(c, data, code, size, 0, 0, nullptr);
}

bool CLS_CLIENT_SEND_EXTENDED(CLS_CLIENT* c, const void* data, u32 code, u32 size, u8 urgent, u8 replace,
                              CLS_PAD_COMPARE compare) {
  if (!CLS_CLIENT_IS_ONLINE(c)) return false;
  CLS_PIPE* pipe = c->pipe;
  const u16 maxPacket = u16(pipe->maxPacket > 0xFFFF ? 0xFFFF : pipe->maxPacket);
  return CLS_PAD_MAKE_EXTENDED(&pipe->outputQueue, pipe, data, size, code, maxPacket, 0, urgent, replace, compare);
}

void* CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(CLS_CLIENT* c, u32 code, const void* data, u32 size, u32 replyCode1,
                                        u32 replyCode2, u8* timedOut, u32* replyCode, u16 seconds, u8 noAbort) {
  if (timedOut) *timedOut = 0;
  if (replyCode) *replyCode = kNILL;
  if (!c || !c->pipe || _IS_LOOP(c->pipe) || !CLS_CLIENT_IS_ONLINE(c)) return nullptr;
  CLS_PIPE* pipe = c->pipe;
  const u32 id = pipe->id;
  if (!CLS_CLIENT_SEND_EXTENDED(c, data, code, size, 0, 0, nullptr)) return nullptr;
  SYNC_WAIT w{c, replyCode1, replyCode2, 0, 0, nullptr};
  CLS_PIPE_INSTALL_DATA_CHAIN(pipe, _CLS_CLIENT_SYNC_HOOK, &w, 0);
  const u32 limit = seconds ? seconds : 60;
  const u32 capacity = pipe->maxPacket > 44 ? pipe->maxPacket - 44 : 0;
  bool cursorShown = size > capacity;
  if (cursorShown) _CU_SET(4);
  const u32 cursorMark = TIMEOUT_MARK(limit * 6, 0);  // a tenth of the time-out
  const u32 mark = TIMEOUT_MARK(0, limit);
  for (;;) {
    if (w.got) break;
    QV_CORE_YIELD_TO_OS();
    const bool aborted = QV_CORE_USER_ABORTED() && !noAbort;
    CLS_CLIENT_IDLE(c);
    if (w.got) break;
    if (!cursorShown && TIMEOUT_IS_EXPIRED(cursorMark)) {
      cursorShown = true;
      _CU_SET(4);
    }
    if (aborted || TIMEOUT_IS_EXPIRED(mark) || !CLS_CLIENT_IS_ONLINE(c)) break;
  }
  if (cursorShown) _CU_SET(0);
  const bool lives = _PIPE_LIVES(c, pipe, id);
  if (lives) CLS_PIPE_UNINSTALL_DATA_CHAIN(pipe, _CLS_CLIENT_SYNC_HOOK, &w);
  if (w.got) {
    if (replyCode) *replyCode = w.code;
    return w.data;
  }
  _SHOW_TIMEOUT_MESSAGE();
  if (timedOut) *timedOut = 1;
  // Still connected: the server may yet answer, and that answer belongs to this request.
  if (lives && CLS_CLIENT_IS_ONLINE(c)) _OWE(c, replyCode1, replyCode2);
  return nullptr;
}

void* CLS_CLIENT_SYNC_RETRIEVE(CLS_CLIENT* c, u32 code, const void* data, u32 size, u32 replyCode1,
                               u32 replyCode2, u8* timedOut, u32* replyCode) {
  return CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(c, code, data, size, replyCode1, replyCode2, timedOut, replyCode, 60, 0);
}
