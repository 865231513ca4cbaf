// The router device core: settings, the driver of each make, the connection and its reconnection,
// the state matrix with its owner messages and the command queue of makes that take one command at
// a time. The drivers (src/routers/mtx/) only speak their wire protocol; everything they share lives
// here.
#include "routers/mtx.h"

#include <algorithm>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qvt.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

// MTX_NEW appends a router once it is complete and MTX_DISPOSE takes it out; the shared idle hook
// walks this list.
MtxRouter* gRouters = nullptr;  // the module's router list

constexpr u16 kReadChunk = 200;   // the most bytes one idle step hands to the driver
constexpr u16 kQueueGrowth = 10;  // entries added each time the queue fills

// The first byte is the length of the text, 8.
const u8 kTagMain[] = "\x08MTX MAIN";

// ---- the simulated router ----

u8 _MTX_DRVR_DUMMY(MtxRouter* router, u32 message, MtxSettings*, u16 a, u16 b, u16 c, void*, u32, void*) {
  // With no open flags set there is no pipe and no queue, so MTX_SET_CROSS calls this driver
  // directly and takes the answer 1 as done.
  if (message == kMTX_DRV_OPEN) {
    router->openFlags = 0;
    router->capability = 0;
    router->privateSize = 0;
  } else if (message == kMTX_DRV_SET && b != 0) {
    // Destinations arrive counted from 1, and the state is indexed from 0. A later _MTX_RECORD of
    // the same crosspoint finds nothing to change.
    _MTX_STATE_SET(router, a, u16(b - 1), c);
  }
  return 1;
}

struct MtxMake {
  u32 make;
  MtxDriverProc proc;
};

// Several makes may share a driver, which can tell them apart by the make in the settings it is
// passed.
const MtxMake kMakes[] = {
    {kMTX_MAKE_LEITCH, _MTX_DRVR_LEITCH_ASCII},       {kMTX_MAKE_LEITCH_SHORT, _MTX_DRVR_LEITCH_ASCII},
    {kMTX_MAKE_PROBEL, _MTX_DRVR_PROBEL},             {kMTX_MAKE_PROBEL_DLE, _MTX_DRVR_PROBEL},
    {kMTX_MAKE_PESA, _MTX_DRVR_PESA},                 {kMTX_MAKE_VIKINX, _MTX_DRVR_VIKINX},
    {kMTX_MAKE_VANTOR, _MTX_DRVR_VANTOR},             {kMTX_MAKE_QUARTZ, _MTX_DRVR_QUARTZ},
    {kMTX_MAKE_KRAMER2K, _MTX_DRVR_KRAMER2K},         {kMTX_MAKE_KRAMERSD7308, _MTX_DRVR_KRAMERSD7308},
    {kMTX_MAKE_VORTEX, _MTX_DRVR_VORTEX},             {kMTX_MAKE_PHILIPS, _MTX_DRVR_PHILIPS},
    {kMTX_MAKE_MARC, _MTX_DRVR_MARC},                 {kMTX_MAKE_KLOTZ, _MTX_DRVR_KLOTZ},
    {kMTX_MAKE_DEVSRV, _MTX_DRVR_DEVSRV},             {kMTX_MAKE_SATURN, _MTX_DRVR_SATURN},
    {kMTX_MAKE_SIGMA, _MTX_DRVR_SIGMA},               {kMTX_MAKE_SONYCART, _MTX_DRVR_SONYCART},
    {kMTX_MAKE_SONYCART2, _MTX_DRVR_SONYCART},        {kMTX_MAKE_SONYCART3, _MTX_DRVR_SONYCART},
    {kMTX_MAKE_CVSW, _MTX_DRVR_CVSW},                 {kMTX_MAKE_SONY_DFS, _MTX_DRVR_SONY_DFS},
    {kMTX_MAKE_KRAMERASCII, _MTX_DRVR_KRAMERASCII},   {kMTX_MAKE_GVGRCL, _MTX_DRVR_GVGRCL},
    {kMTX_MAKE_DATAVIDEO_SE800, _MTX_DRVR_DATAVIDEO_SE800},
    {kMTX_MAKE_PROBEL_MCS, _MTX_DRVR_PROBEL_MCS},     {kMTX_MAKE_TX5XX, _MTX_DRVR_TX5XX},
};

MtxDriverProc _MTX_DRIVER_FOR(u32 make) {
  for (const MtxMake& m : kMakes)
    if (m.make == make) return m.proc;
  // An unknown make gets the simulated router, so the driver pointer is never null.
  return _MTX_DRVR_DUMMY;
}

u8 _MTX_CALL(MtxRouter* r, u32 message, u16 a = 0, u16 b = 0, u16 c = 0, void* p = nullptr, u32 q = 0) {
  // During kMTX_DRV_OPEN priv is still null, because the driver states the size it wants in that
  // very call.
  return r->driver(r, message, &r->settings, a, b, c, p, q, r->priv);
}

// ---- the connection log ----

void _MTX_LOG(MtxRouter* r, const char* where, i32 code) {
  Str255 w;
  QV_PSTR_FROM_C(w, where);
  QV_CORE_MESSAGE(w, code, r->settings.name, kTagMain, kQVMSG_ALWAYS_FILE, code < 0 ? 0 : 1);
}

void _MTX_RETRY_LATER(CLS_PIPE* pipe) {
  QVT_GET(&pipe->reconnectTime);
  QVT_ADD_SECONDS(&pipe->reconnectTime, 10);
}

// The next attempt goes to the next of the pipe's IPv4 addresses: the first moves to the end until a
// non-zero one leads. An address without any is left as it is.
void _MTX_ROTATE_ADDRESSES(CLS_ADR* a) {
  // Besides sparing an empty address, this test guarantees that the loop ends, since some slot is
  // non-zero. With A, 0, B, 0 the first pass gives 0, B, 0, A and the second B, 0, A, 0. Each
  // address moves together with its text.
  if (!a->ip && !a->moreIp[0] && !a->moreIp[1] && !a->moreIp[2]) return;
  do {
    const u32 first = a->ip;
    Str32 firstText;
    std::memcpy(firstText, a->ipText, sizeof(Str32));
    a->ip = a->moreIp[0];
    std::memcpy(a->ipText, a->moreIpText[0], sizeof(Str32));
    for (int i = 0; i < 2; ++i) {
      a->moreIp[i] = a->moreIp[i + 1];
      std::memcpy(a->moreIpText[i], a->moreIpText[i + 1], sizeof(Str32));
    }
    a->moreIp[2] = first;
    std::memcpy(a->moreIpText[2], firstText, sizeof(Str32));
  } while (a->ip == 0);
}

// ---- the queue ----

// Room for one more entry: the queue grows by ten when count + 1 reaches the capacity. False when
// it is full and cannot grow.
bool _MTX_QUEUE_ROOM(MtxRouter* r) {
  // At capacity 10 a count of 9 already triggers the growth.
  if (u32(r->queueCount) + 1 < r->queueCapacity) return true;
  // The capacity is a 16-bit field, so growth stops before it would wrap.
  if (u32(r->queueCapacity) + kQueueGrowth <= 0xFFFF) {
    const u32 bytes = (u32(r->queueCapacity) + kQueueGrowth) * sizeof(MtxQueueEntry);
    bool grown = r->queue ? MEM_SET_SIZE_PTR(&r->queue, bytes) : (r->queue = static_cast<MtxQueueEntry*>(
                                                                      MEM_NEW_PTR(bytes, kMEM_CLEAR))) != nullptr;
    if (grown) {
      r->queueCapacity = u16(r->queueCapacity + kQueueGrowth);
      return true;
    }
  }
  // A failed growth is no failure yet while a slot is left: 9 of 10 still answers true, 10 of 10
  // false.
  return r->queueCount < r->queueCapacity;
}

void _MTX_QUEUE_APPEND(MtxRouter* r, u16 destination, u16 source, u16 level, u32 user) {
  // Does no check of its own; _MTX_QUEUE_ROOM must have answered true just before.
  r->queue[r->queueCount++] = MtxQueueEntry{destination, source, level, user};
}

void _MTX_QUEUE_DROP_FIRST(MtxRouter* r) {
  if (!r->queueCount) return;
  std::memmove(r->queue, r->queue + 1, std::size_t(r->queueCount - 1) * sizeof(MtxQueueEntry));
  --r->queueCount;
}

void _MTX_RECORD(MtxRouter* r, u16 source, u16 destination, u16 level) {
  // With kMTX_OPT_WAIT_REPORT the state is not changed on sending; it waits for the driver to set
  // it.
  if (!(r->settings.options & kMTX_OPT_WAIT_REPORT)) _MTX_STATE_SET(r, source, u16(destination - 1), level);
}

// Hands queued commands to the driver while it is free. A command the driver takes is recorded then;
// one it can never send is dropped, so that it does not hold every later command.
void _MTX_QUEUE_DRAIN(MtxRouter* r) {
  while (r->queueCount && r->busy == 0) {
    const MtxQueueEntry e = r->queue[0];
    const u8 answer = _MTX_CALL(r, kMTX_DRV_SET, e.source, e.destination, e.level);
    // An answer of 0 leaves the command at the head, to be tried again on a later idle.
    if (answer == 0) return;
    // Removed before it is recorded, because recording can call the owner's hook, which may queue
    // further commands and move the array. That is also why e is a copy.
    _MTX_QUEUE_DROP_FIRST(r);
    if (answer == kMTX_DRV_NEVER) {
      Str255 where;
      QV_PSTR_FROM_C(where, "[MTX] Command not sent");
      QV_CORE_MESSAGE(where, -1, r->settings.name, kTagMain, 0, 0);
    } else {
      _MTX_RECORD(r, e.source, e.destination, e.level);
    }
  }
}

// ---- the shared idle hook ----

void _MTX_SHARED_IDLE(void*) {
  for (MtxRouter* r = gRouters; r; r = r->next)
    if (r->openFlags & kMTX_OPEN_SHARED) MTX_IDLE(r);
}

// Registered once for the run; a core made afresh (as tests do) gets it again.
void _MTX_SHARED_HOOK() {
  if (!gCORE) return;
  for (u16 i = 0; i < gCORE->hookCount; ++i)
    if (gCORE->hooks[i].fn == _MTX_SHARED_IDLE) return;
  QV_CORE_HOOK_REGISTER_EXTENDED_C(_MTX_SHARED_IDLE, nullptr, kQVHOOK_IDLE, "MTX API", 1);
}

// ---- creation ----

void _MTX_FREE(MtxRouter* r) {
  if (r->pipe) CLS_PIPE_KILL(r->pipe, &r->pipe);
  MEM_DISPOSE_PTR(&r->state);
  MEM_DISPOSE_PTR(&r->queue);
  MEM_DISPOSE_PTR(&r->priv);
  MEM_DISPOSE_PTR(&r);
}

bool _MTX_MAKE_STATE(MtxRouter* r) {
  MtxSettings& s = r->settings;
  i32 width = 0;
  // The levels share one row width, the largest sum of destinations and base: 64 from base 0 and
  // 16 from base 100 give 116.
  for (u16 l = 0; l < s.levelCount; ++l)
    width = std::max(width, i32(s.levels[l].destinations) + s.levels[l].numberingBase);
  r->stateWidth = u16(std::clamp(width, 0, 0xFFFF));
  const u32 cells = u32(s.levelCount) * r->stateWidth;
  // With no cells the state stays null, and _MTX_STATE_GET answers null for it.
  if (!cells) return true;
  r->state = static_cast<MtxStateCell*>(MEM_NEW_PTR(cells * u32(sizeof(MtxStateCell)), kMEM_CLEAR));
  if (!r->state) return false;
  for (u16 l = 0; l < s.levelCount; ++l)
    for (u32 d = 0; d < s.levels[l].destinations && d < r->stateWidth; ++d)
      r->state[l * r->stateWidth + d].output = u16(d + s.levels[l].numberingBase + 1);
  return true;
}

bool _MTX_OPEN_PIPE(MtxRouter* r) {
  CLS_ADR* address = &r->settings.address;
  if (!CLS_PIPE_NEW(&r->pipe, address->kind, _MTX_PIPE_STATUS, r, 0, 0)) return false;
  r->pipe->flags &= ~u32(kCLS_PIPE_F_AUTO_RECONNECT);
  // A connection that cannot start does not fail the creation; a retry time is set and MTX_IDLE
  // tries again.
  if (!CLS_PIPE_OPEN_ASYNC(r->pipe, address) && r->pipe &&
      !(r->pipe->flags & (kCLS_PIPE_F_OPEN | kCLS_PIPE_F_OPENING)))
    _MTX_RETRY_LATER(r->pipe);
  return true;
}

}  // namespace

// ---- settings ----

void MTX_INIT_PREFS(MtxSettings* s) {
  if (!s) return;
  std::memset(s, 0, sizeof *s);
  CLS_ADR_INIT(&s->address);
  s->make = kMTX_MAKE_SIMULATED;
  s->levelCount = 4;
  s->pollInterval = 2;
  s->legacy976 = 30;
  s->legacy978 = 30;
  s->legacy986 = 8;
  static const char* const kNames[] = {"SDi", "A1", "A2", "A3", "A4"};
  // Five levels are filled although levelCount is 4, so the fifth has usable values if the count
  // is raised.
  for (u16 i = 0; i < 5; ++i) {
    MtxLevel& l = s->levels[i];
    QV_PSTR_FROM_C(l.name, kNames[i], 33);
    l.id = u16(i + 1);
    l.destinations = 64;
    l.sources = 64;
  }
}

// ---- the device ----

MtxRouter* MTX_NEW(ConstStringPtr name, MtxSettings* settings, u8 flags, MtxOwnerHook hook, void* refcon) {
  if (!settings) return nullptr;
  auto* r = static_cast<MtxRouter*>(MEM_NEW_PTR(sizeof(MtxRouter), kMEM_CLEAR));
  if (!r) return nullptr;
  r->driver = _MTX_DRIVER_FOR(settings->make);
  r->hook = hook;
  r->refcon = refcon;
  std::memcpy(&r->settings, settings, sizeof(MtxSettings));
  // The record comes from a stored device list: every length and count is held to its field.
  if (r->settings.name[0] > 63) r->settings.name[0] = 63;
  if (r->settings.levelCount > kMTX_MAX_LEVELS) r->settings.levelCount = kMTX_MAX_LEVELS;
  for (MtxLevel& l : r->settings.levels)
    if (l.name[0] > 33) l.name[0] = 33;
  CLS_ADR_CLAMP(&r->settings.address);
  if (name && name[0]) {
    const u8 n = std::min<u8>(name[0], 63);
    std::memcpy(r->settings.name + 1, name + 1, n);
    r->settings.name[0] = n;
  }
  // The driver sets the open flags, the capability and the private size here, and may alter the
  // settings. The steps below depend on these, so this call comes first.
  if (!_MTX_CALL(r, kMTX_DRV_OPEN)) {
    _MTX_FREE(r);
    return nullptr;
  }
  // The caller gets back the settings as held to their limits and as the driver left them.
  std::memcpy(settings, &r->settings, sizeof(MtxSettings));
  if (r->privateSize) {
    r->priv = MEM_NEW_PTR(r->privateSize, kMEM_CLEAR);
    if (!r->priv) {
      _MTX_FREE(r);
      return nullptr;
    }
  }
  if (!_MTX_MAKE_STATE(r)) {
    _MTX_FREE(r);
    return nullptr;
  }
  if (r->openFlags & kMTX_OPEN_PIPE) {
    if (!_MTX_OPEN_PIPE(r)) {
      _MTX_FREE(r);
      return nullptr;
    }
  } else if (!_MTX_CALL(r, kMTX_DRV_OPENED)) {
    _MTX_FREE(r);
    return nullptr;
  }
  if (flags & 1) r->openFlags |= kMTX_OPEN_SHARED;
  if (r->openFlags & kMTX_OPEN_SHARED) _MTX_SHARED_HOOK();
  // Linked only after the last step that can fail, so the failure paths need no unlinking.
  MEM_LLD_LINK_END(r, &gRouters);
  r->panel = MTX_PANEL_ATTACH(r);
  return r;
}

u8 MTX_IDLE(MtxRouter* r) {
  if (!r) return 0;
  _MTX_CALL(r, kMTX_DRV_IDLE);
  if (r->pipe) {
    CLS_PIPE_IDLE(r->pipe);
    if (!(r->pipe->flags & (kCLS_PIPE_F_OPEN | kCLS_PIPE_F_OPENING))) {
      QVT now;
      QVT_GET(&now);
      if (QVT_AFTER(&now, &r->pipe->reconnectTime)) {
        // The next attempt is timed before this one starts, so a failure does not lead to a new
        // attempt on every idle.
        _MTX_RETRY_LATER(r->pipe);
        // Uses the pipe's own address, the one _MTX_ROTATE_ADDRESSES changes after a failed
        // attempt.
        CLS_PIPE_OPEN_ASYNC(r->pipe, &r->pipe->address);
      }
    }
  }
  if ((r->openFlags & kMTX_OPEN_BYTES) && r->pipe) {
    u16 count = 0;
    if (CLS_PIPE_COUNT(r->pipe, &count) && count) {
      // The driver may lower the count through the pointer, and 0 leaves the bytes waiting. An
      // answer of 0 discards what is in the pipe.
      if (_MTX_CALL(r, kMTX_DRV_WAITING, 0, 0, 0, &count)) {
        u8 buffer[kReadChunk];
        // The rest waits for later idles: 450 bytes are taken as 200, 200 and 50.
        u16 n = std::min(count, kReadChunk);
        if (n && CLS_PIPE_READ(r->pipe, buffer, &n) && n) _MTX_CALL(r, kMTX_DRV_BYTES, 0, 0, 0, buffer, n);
      } else {
        CLS_PIPE_FLUSH(r->pipe);
      }
    }
  }
  // Runs after the reading, so a reply that ends the busy state lets the next command go out in
  // the same idle.
  _MTX_QUEUE_DRAIN(r);
  return 1;
}

u8 MTX_DISPOSE(MtxRouter** router) {
  if (!router || !*router) return 0;
  MtxRouter* r = *router;
  MTX_PANEL_DETTACH(r);
  // The driver is told while the pipe still exists.
  _MTX_CALL(r, kMTX_DRV_DISPOSE);
  // Must be set before the pipe is killed, or its closing would be handled as a break and a
  // reconnection scheduled.
  r->disposing = 1;
  r->hook = nullptr;  // nothing reaches the owner while the router goes
  if (r->pipe) CLS_PIPE_KILL(r->pipe, &r->pipe);
  MEM_LLD_UNLINK(r, &gRouters);
  _MTX_FREE(r);
  *router = nullptr;
  return 1;
}

bool MTX_SET_CROSS(MtxRouter* r, u16 destination, u16 source, u16 level, u32 user) {
  if (!r) return false;
  // Destination 0 switches nothing: the source goes to the driver as a selection, and the answer
  // is false.
  if (destination == 0) {
    _MTX_CALL(r, kMTX_DRV_SELECT, source);
    return false;
  }
  MtxSettings& s = r->settings;
  if (level > s.levelCount) return false;
  // Married levels are switched from the far end: with levels 1 and 2 marked, a call for 1 sets 3,
  // then 2, then 1. The level check above ends the chain.
  if (level && (s.levels[level - 1].flags & kMTX_LEVEL_MARRY_NEXT))
    MTX_SET_CROSS(r, destination, source, u16(level + 1), user);
  if (!(r->openFlags & kMTX_OPEN_QUEUE)) {
    if (_MTX_CALL(r, kMTX_DRV_SET, source, destination, level) != 1) return false;
    _MTX_RECORD(r, source, destination, level);
    return true;
  }
  if (level == 0 && (r->capability & kMTX_CAP_ALL_LEVELS)) {
    if (!_MTX_QUEUE_ROOM(r)) return false;
    _MTX_QUEUE_APPEND(r, destination, source, 0, user);
    MTX_IDLE(r);
    return true;
  }
  if (s.levelCount == 0) return false;
  bool handled = false;
  for (u16 l = 1; l <= s.levelCount; ++l) {
    if (level && l != level) continue;
    if (!_MTX_QUEUE_ROOM(r)) continue;
    // Taken after the room check, since growing can move the array. On a router with two levels, a
    // command for level 2 that follows the same crosspoint for level 1 finds 3 - 2 = 1 and turns
    // that entry into level 0, so one command does both.
    MtxQueueEntry* last = r->queueCount ? &r->queue[r->queueCount - 1] : nullptr;
    if ((r->capability & kMTX_CAP_ALL_LEVELS) && s.levelCount == 2 && last && last->level == 3 - l &&
        last->destination == destination && last->source == source)
      last->level = 0;
    else
      _MTX_QUEUE_APPEND(r, destination, source, l, user);
    handled = true;
  }
  if (!handled) return false;
  // Tries to send at once instead of waiting for the next idle.
  MTX_IDLE(r);
  return true;
}

bool MTX_GET_CROSS(MtxRouter* r, u16 destination, u16* source, u16 level) {
  // Level and destination count from 1. A crosspoint outside the matrix still answers true, with
  // source 0.
  if (!r || !source || level == 0 || destination == 0) return false;
  const MtxStateCell* cell = _MTX_STATE_GET(r, u16(destination - 1), u16(level - 1));
  *source = cell ? cell->source : 0;
  return true;
}

// ---- for the drivers ----

bool _MTX_TXD_BUF(MtxRouter* r, const void* bytes, u16 length) {
  if (!r || !r->pipe || !bytes || !length) return false;
  if (!CLS_PIPE_WRITE_SYNC(r->pipe, bytes, length)) return false;
  _MTX_CALL(r, kMTX_DRV_WRITTEN, 0, 0, 0, const_cast<void*>(bytes), length);
  return true;
}

MtxStateCell* _MTX_STATE_GET(MtxRouter* r, u16 destinationIndex, u16 levelIndex) {
  // Both indices count from 0 here, unlike the numbers given to MTX_SET_CROSS.
  if (!r || !r->state || levelIndex >= r->settings.levelCount || destinationIndex >= r->stateWidth)
    return nullptr;
  return &r->state[u32(levelIndex) * r->stateWidth + destinationIndex];
}

void _MTX_STATE_SET(MtxRouter* r, u16 source, u16 destinationIndex, u16 level) {
  if (!r) return;
  if (level == 0) {
    for (u16 l = 1; l <= r->settings.levelCount; ++l) _MTX_STATE_SET(r, source, destinationIndex, l);
    return;
  }
  MtxStateCell* cell = _MTX_STATE_GET(r, destinationIndex, u16(level - 1));
  // Setting the source a cell already has is silent, and a level with fewer sources ignores a
  // number beyond its range.
  if (!cell || source > r->settings.levels[level - 1].sources || cell->source == source) return;
  cell->source = source;
  QVT_GET(&cell->changed);
  cell->flags |= kMTX_CELL_CHANGED;
  // The cell is complete before the hook runs, so an owner that reads the crosspoint back gets the
  // new source.
  if (r->hook) r->hook(r, kMTX_MSG_CROSS_CHANGED, &cell->source, u16(destinationIndex + 1), level, 0, r->refcon);
}

// The pipe's own reconnection is off (the core retries every 10 seconds), so the pipe reports a
// break as a close and the core's reopening as an open: the router tells them apart by whether the
// connection was open before, and the driver and the log see the break and the resumption.
void _MTX_PIPE_STATUS(CLS_PIPE* pipe, i16 status, void* refcon) {
  auto* r = static_cast<MtxRouter*>(refcon);
  if (!r || !pipe) return;
  switch (status) {
    case kCLS_PIPE_OPENED:
      // Nothing here clears wasOpen, so each open after the first is treated as a resumption.
      if (r->wasOpen) {
        _MTX_PIPE_STATUS(pipe, kCLS_PIPE_REOPENED, refcon);
        break;
      }
      r->wasOpen = 1;
      _MTX_LOG(r, "Connection Opened", 0);
      _MTX_CALL(r, kMTX_DRV_OPENED);
      break;
    case kCLS_PIPE_REOPENED:
      _MTX_LOG(r, "Connection Resumed", -1);
      _MTX_CALL(r, kMTX_DRV_REOPENED);
      break;
    case kCLS_PIPE_BROKEN:
      _MTX_LOG(r, "Connection Suspended", -1);
      _MTX_CALL(r, kMTX_DRV_REOPENED);
      _MTX_RETRY_LATER(pipe);
      break;
    case kCLS_PIPE_CLOSED:
      // A connection that had been open goes through the break handling first, which sets the
      // retry time. One that never opened is only reported closed to the driver.
      if (!r->disposing && r->wasOpen) _MTX_PIPE_STATUS(pipe, kCLS_PIPE_BROKEN, refcon);
      _MTX_CALL(r, kMTX_DRV_CLOSED);
      break;
    case kCLS_PIPE_CONNECT_FAILED:
      _MTX_ROTATE_ADDRESSES(&pipe->address);
      _MTX_RETRY_LATER(pipe);
      break;
    default:
      break;
  }
}
