// The message log. Making an entry only stamps it and queues it in a pool of reference-counted
// blocks, so any thread may log without waiting on output; the main thread takes one entry per
// idle pass and sends it on in a fixed order: the application hook (which may swallow it), the
// message window, the ring of the last 500 entries, the system log for errors, and the log file.
#include "framework/qv_core_error.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/mem.h"
#include "framework/mem_obj.h"
#include "framework/qv_app.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_log.h"
#include "framework/qv_ui_services.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "platform/os_syslog.h"

namespace {

// The queue outlives any one core, so that a worker thread that logs late never touches freed
// memory; entries are only taken while a core exists.
MEMOBJPOOL gQueue;
constexpr u32 kReady = 1, kTaken = 2;
std::atomic<bool> gQueueMade{false};
u32 gLogFile = 0;
QVLOGTAP gTap = nullptr;
void* gTapRefcon = nullptr;
QVLOGTAP gFileTap = nullptr;
void* gFileTapRefcon = nullptr;

void _MAKE_QUEUE() {
  static std::atomic_flag once = ATOMIC_FLAG_INIT;
  if (!once.test_and_set()) {
    MEM_OBJ_POOL_CREATE(&gQueue);
    gQueueMade = true;
  }
  while (!gQueueMade) {
  }
}

void _COPY(StringPtr dst, ConstStringPtr src, u8 max) {
  u8 n = src ? (src[0] > max ? max : src[0]) : 0;
  if (n) std::memcpy(dst + 1, src + 1, n);
  dst[0] = n;
}

// Appends text to a length-prefixed line, cut so the line never passes `limit` characters.
void _ADD(StringPtr line, const char* text, std::size_t length, u8 limit = 255) {
  std::size_t room = line[0] < limit ? limit - line[0] : 0;
  std::size_t n = length < room ? length : room;
  std::memcpy(line + 1 + line[0], text, n);
  line[0] = u8(line[0] + n);
}

bool _SAME(const QVMESSAGE& a, const QVMESSAGE& b) {
  auto eq = [](ConstStringPtr x, ConstStringPtr y) { return x[0] == y[0] && std::memcmp(x + 1, y + 1, x[0]) == 0; };
  return a.code == b.code && eq(a.text, b.text) && eq(a.tag, b.tag) && eq(a.where, b.where);
}

std::string _S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

void _RING(const QVMESSAGE& m) {
  QVCORE* c = gCORE;
  if (!c->messageRing) {
    c->messageRing = MEM_NEW_PTR(sizeof(QVMESSAGE) * kQVMSG_RING, kMEM_PTR);
    if (!c->messageRing) return;
    c->ringCapacity = kQVMSG_RING;
    c->ringCount = 0;
  }
  auto* ring = static_cast<QVMESSAGE*>(c->messageRing);
  u8 change;
  if (c->ringCount && _SAME(ring[c->ringCount - 1], m)) {
    QVMESSAGE& last = ring[c->ringCount - 1];
    last.time = m.time;
    last.milliseconds = m.milliseconds;
    ++last.repeat;
    change = 2;
  } else if (c->ringCount < c->ringCapacity) {
    ring[c->ringCount++] = m;
    change = 1;
  } else {
    std::memmove(ring, ring + 1, sizeof(QVMESSAGE) * (c->ringCapacity - 1u));
    ring[c->ringCapacity - 1] = m;
    change = 3;
  }
  if (ap.messageWindow && QV_UI()->messageWindowMark) QV_UI()->messageWindowMark(ap.messageWindow, change);
}

// While draining at quit the core is already exiting; the entries still go out, only no message
// window is made for them any more.
void _PUSH(const QVMESSAGE& m, bool draining) {
  QVCORE* c = gCORE;
  if (!c || c->logPaused) return;
  if (!draining && (!ap.running || c->exiting)) return;
  Str255 line;
  _QV_CORE_ERROR_LINE(&m, line);
  if (ap.hook && QV_CORE_APP_EVENT(15, std::intptr_t(u32(m.code) & 0xFFFF), 0, i16(m.code), i16(m.code), line))
    return;
  if (!draining && c->messageWindowFlag && !(ap.flags & kAP_NO_UI) && !ap.messageWindow &&
      QV_UI()->messageWindowNew)
    ap.messageWindow = QV_UI()->messageWindowNew();
  if (ap.messageWindow && m.code < 0 && QV_UI()->windowVisible && !QV_UI()->windowVisible(ap.messageWindow) &&
      QV_UI()->windowShow)
    QV_UI()->windowShow(ap.messageWindow);
  if (gTap) gTap(line, m.code, gTapRefcon);
  _RING(m);
  if (m.code < 0) {
    std::string text = _S(m.where);
    text.append(" [").append(std::to_string(m.code)).append("]");
    if (m.text[0]) text.append(" ").append(_S(m.text));
    if (m.tag[0]) text.append(" in ").append(_S(m.tag));
    OS_SYSLOG(_S(ap.programName), text);
  }
  // Every processed line is echoed to the terminal: the server runs as a daemon as often as at a
  // desk, and its message window may be hidden or on no display at all.
  std::fprintf(stderr, "%s\n", _S(line).c_str());
  // The carriage return always fits: the line was built one character short of the limit.
  _ADD(line, "\r", 1, 255);
  bool toFile = (c->logFileFlag || m.code < 0 || (m.flags & kQVMSG_ALWAYS_FILE)) && !(m.flags & kQVMSG_NEVER_FILE);
  if (toFile) {
    QV_LOG_WRITE_STRING(gLogFile, line);
    if (gFileTap) gFileTap(line, m.code, gFileTapRefcon);
  }
}

}  // namespace

void _QV_CORE_ERROR_INIT() { _MAKE_QUEUE(); }

void _QV_CORE_ERROR_LINE(const QVMESSAGE* m, StringPtr line) {
  // One character is held back so that the carriage return added for the file always fits.
  constexpr u8 kLimit = 254;
  line[0] = 0;
  Str255 stamp;
  QVT_TO_FORMAT_STRING(&m->time, "ddmmyyyy HH:MM:SS:FF", stamp);
  _ADD(line, reinterpret_cast<const char*>(stamp + 1), stamp[0], kLimit);
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03u", unsigned(m->milliseconds % 1000));
  _ADD(line, ms, std::strlen(ms), kLimit);
  _ADD(line, " - ", 3, kLimit);
  _ADD(line, reinterpret_cast<const char*>(m->where + 1), m->where[0], kLimit);
  if (m->code) {
    std::string code = " [" + std::to_string(m->code) + "]";
    _ADD(line, code.data(), code.size(), kLimit);
  }
  if (m->text[0]) {
    _ADD(line, " - ", 3, kLimit);
    _ADD(line, reinterpret_cast<const char*>(m->text + 1), m->text[0], kLimit);
  }
  if (m->tag[0]) {
    _ADD(line, " in ", 4, kLimit);
    _ADD(line, reinterpret_cast<const char*>(m->tag + 1), m->tag[0], kLimit);
  }
}

void QV_CORE_MESSAGE(ConstStringPtr where, i32 code, ConstStringPtr text, ConstStringPtr tag, u32 flags,
                     u32 level) {
  if (!gQueueMade) return;
  if (gQueue.inUse > kQVMSG_MAX_WAITING) return;
  MEMOBJ* h = MEM_OBJ_NEW(&gQueue, sizeof(QVMESSAGE), 1);
  if (!h) return;
  auto* m = static_cast<QVMESSAGE*>(MEM_OBJ_GET_BASE(h));
  u32 us = QV_ASYNC_CLOCK_TIME(&m->time);
  m->milliseconds = (us / 1000) % 1000;
  m->repeat = 0;
  m->code = code;
  if (where)
    _COPY(m->where, where, 255);
  else
    QV_PSTR_FROM_C(m->where, "-");
  _COPY(m->text, text, 255);
  _COPY(m->tag, tag, 15);
  m->flags = flags;
  m->level = level;
  // Only now may the main thread take it: the entry is already in the pool's list.
  MEM_OBJ_SET_REFCON(h, kReady);
}

void QV_CORE_ERROR(ConstStringPtr where, i32 code, ConstStringPtr text) {
  static const u8 kNoInfo[] = "\x07No Info";
  if (!where || where[0] == 0) where = kNoInfo;
  QV_CORE_MESSAGE(where, code, text, nullptr, 0, code < 0 ? 0 : 1);
}

void QV_CORE_DEBUG(ConstStringPtr where, i32 code, ConstStringPtr text, const void* data, i32 length) {
  if (!gCORE || !ap.running || gCORE->exiting || gCORE->logPaused) return;
  QV_CORE_ERROR(where, code, text);
  if (data && length > 0 && ap.messageWindow && gCORE->messageWindowFlag)
    DUMP_DATA(data, u32(length), static_cast<TWINDREC*>(ap.messageWindow));
}

void QV_CORE_MESSAGE_C(const char* where, i32 code, const char* text, const char* tag, u32 flags,
                       u32 level) {
  Str255 w, t, g;
  QV_PSTR_FROM_C(w, where);
  QV_PSTR_FROM_C(t, text);
  QV_PSTR_FROM_C(g, tag, 15);
  QV_CORE_MESSAGE(where ? w : nullptr, code, text ? t : nullptr, tag ? g : nullptr, flags, level);
}

void QV_CORE_ERROR_C(const char* where, i32 code, const char* text) {
  Str255 w, t;
  QV_PSTR_FROM_C(w, where);
  QV_PSTR_FROM_C(t, text);
  QV_CORE_ERROR(where ? w : nullptr, code, text ? t : nullptr);
}

void _QV_CORE_ERROR_IDLE() {
  if (!gQueueMade) return;
  MEMOBJWALK walk{};
  MEMOBJ* h = nullptr;
  u8 more = 0;
  auto* m = static_cast<QVMESSAGE*>(MEM_OBJ_POOL_WALK_FIRST(&gQueue, &walk, &h, &more));
  if (!m || !MEM_OBJ_TEST_REFCON(h, kReady, kTaken)) return;  // the oldest is still being written
  QVMESSAGE copy = *m;
  MEM_OBJ_REFCOUNT_DEC(&h);
  _PUSH(copy, false);
}

u32 _QV_CORE_ERROR_WAITING() { return gQueueMade ? gQueue.inUse : 0; }

// The last lines of a run ("Closing Server" and whatever else the quit logged) are still queued
// when the loop ends; they go out now, oldest first, before the log file closes. Entries that
// processing itself logs wait for no one: only those queued when the drain began are taken, and an
// entry a worker thread is still writing is passed over.
namespace {
void _QV_CORE_ERROR_DRAIN() {
  if (!gQueueMade) return;
  for (u32 left = gQueue.inUse; left > 0; --left) {
    MEMOBJWALK walk{};
    MEMOBJ* h = nullptr;
    u8 more = 0;
    auto* m = static_cast<QVMESSAGE*>(MEM_OBJ_POOL_WALK_FIRST(&gQueue, &walk, &h, &more));
    while (m && !MEM_OBJ_TEST_REFCON(h, kReady, kTaken))
      m = static_cast<QVMESSAGE*>(MEM_OBJ_POOL_WALK_NEXT(&gQueue, &walk, &h, 0));
    if (!m) return;
    QVMESSAGE copy = *m;
    MEM_OBJ_REFCOUNT_DEC(&h);
    _PUSH(copy, true);
  }
}
}  // namespace

void _QV_CORE_ERROR_KILL() {
  _QV_CORE_ERROR_DRAIN();
  if (ap.messageWindow && QV_UI()->windowKill) QV_UI()->windowKill(ap.messageWindow);
  ap.messageWindow = nullptr;
  if (gLogFile) QV_LOG_DISPOSE(gLogFile, 0);
  gLogFile = 0;
  // What was logged after the drain is lost with the run.
  if (!gQueueMade) return;
  for (;;) {
    MEMOBJWALK walk{};
    MEMOBJ* h = nullptr;
    u8 more = 0;
    if (!MEM_OBJ_POOL_WALK_FIRST(&gQueue, &walk, &h, &more)) break;
    MEM_OBJ_REFCOUNT_DEC(&h);
  }
}

void QV_CORE_ERROR_WIND_SETUP(i32 on) {
  if (gCORE) gCORE->messageWindowFlag = on ? 1 : 0;
}

void QV_CORE_ERROR_FILE_SETUP(const void* logSettings, u8 on) {
  if (gLogFile) QV_LOG_DISPOSE(gLogFile, 0);
  gLogFile = 0;
  if (gCORE) gCORE->logFileFlag = on ? 1 : 0;
  // Made whatever the flag: errors are written to it in any case.
  gLogFile = QV_LOG_NEW(static_cast<const QVLOGSETTINGS*>(logSettings), 0, 0, 0);
}

void QV_CORE_ERROR_SET_TAP(QVLOGTAP tap, void* refcon) {
  gTap = tap;
  gTapRefcon = refcon;
}

void QV_CORE_ERROR_SET_FILE_TAP(QVLOGTAP tap, void* refcon) {
  gFileTap = tap;
  gFileTapRefcon = refcon;
}
