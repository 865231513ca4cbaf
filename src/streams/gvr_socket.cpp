// Stream sockets and the push queue. The queue is the used list of the push-record pool, so any
// thread may append to it under the pool's own lock, and the main thread takes from its front.
// A record names its socket by the socket's serial as well as its address: a socket unregistered
// while records for it wait is no longer found under that serial, and its records are dropped
// instead of reaching freed memory. Byte counters are raised by worker threads too, so they are
// relaxed atomic words. Only the main thread runs the router: a worker's push asking for delivery
// at once is queued like any other, and the worker wakes the main loop instead.
#include "streams/gvr_socket.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qvd.h"
#include "framework/str.h"
#include "streams/gvr_router.h"

namespace {

// One pending push, the data area of a record of the push-record pool.
typedef struct GvrPushRecord {
  GVR_SOCKET* socket;
  u64 serial;
  MEMOBJ* block;            // none for a description
  DATADESCRIPTION description;
  u32 flags;
  u32 size;
  QVT timeStamp;
  u32 extra;
} GvrPushRecord;

constexpr u32 kMAX_PER_PASS = 100;

GvrBase* gGVRBASE = nullptr;
std::thread::id gMainThread;
std::unordered_map<u64, GVR_SOCKET*>* gLive = nullptr;  // registered sockets by serial

void _ADD(u32* word, u32 n) { std::atomic_ref<u32>(*word).fetch_add(n, std::memory_order_relaxed); }
u16 _CONNECTIONS(GVR_SOCKET* s) { return std::atomic_ref<u16>(s->connections).load(std::memory_order_relaxed); }
bool _ON_MAIN_THREAD() { return std::this_thread::get_id() == gMainThread; }

// After a queued push: the main thread asks for an idle pass at once, a worker wakes the loop.
void _NUDGE() {
  if (_ON_MAIN_THREAD())
    QV_CORE_YIELD_NO_SLEEP();
  else
    QV_ASYNC_THREAD_TASK_WAKE_MAIN();
}

// The socket a record names, when it is still registered.
GVR_SOCKET* _LIVE_SOCKET(const GvrPushRecord* r) {
  auto it = gLive->find(r->serial);
  return it != gLive->end() && it->second == r->socket ? it->second : nullptr;
}

// Appends a record to the queue. Without a record the push is lost: false, and the caller still
// holds its reference on the block.
bool _ENQUEUE(GVR_SOCKET* socket, MEMOBJ* block, const DATADESCRIPTION* description, u32 flags, u32 size,
              const QVT* timeStamp, u32 extra) {
  MEMOBJ* handle = MEM_OBJ_NEW(&gGVRBASE->records, sizeof(GvrPushRecord), kMEMOBJ_NO_REF | u32(kMEM_PTR));
  if (!handle) return false;
  auto* r = static_cast<GvrPushRecord*>(MEM_OBJ_GET_BASE(handle));
  r->socket = socket;
  r->serial = socket->serial;
  r->block = block;
  if (description) std::memcpy(&r->description, description, sizeof(DATADESCRIPTION));
  r->flags = flags;
  r->size = size;
  r->extra = extra;
  if (timeStamp) {
    r->timeStamp = *timeStamp;
    r->flags |= kGVR_PUSH_STAMPED;
  }
  if (block) MEM_OBJ_SET_ACTUAL_SIZE(block, size);
  MEM_OBJ_REFCOUNT_INC(handle);  // enters the queue, at its end
  return true;
}

void _DELIVER_DESCRIPTION(GVR_SOCKET* s, GvrPushRecord* r) {
  std::memcpy(&s->data, &r->description, sizeof(DATADESCRIPTION));
  s->data.size = kDFF_DESC_SIZE;
  if ((r->flags & kGVR_PUSH_RENAME) && r->description.name[0]) {
    Str255 name;
    STR_COPY_MAX(name, r->description.name, 65);
    if (STR_COMPARE_CASE(name, s->description.name) != 0) STR_COPY(s->description.name, name);
  }
  _GVR_ROUTER_PUSH_DATA(s, &s->data, sizeof(DATADESCRIPTION), r->flags | kGVR_PUSH_DESCRIPTION, nullptr,
                        (r->flags & kGVR_PUSH_STAMPED) ? &r->timeStamp : nullptr, r->extra);
}

void _DELIVER(GvrPushRecord* r) {
  GVR_SOCKET* s = _LIVE_SOCKET(r);
  if (s && r->block) {
    _ADD(&s->bytesDelivered, r->size);
    _GVR_ROUTER_PUSH_DATA(s, MEM_OBJ_GET_BASE(r->block), r->size, r->flags, r->block,
                          (r->flags & kGVR_PUSH_STAMPED) ? &r->timeStamp : nullptr, r->extra);
  } else if (s) {
    _DELIVER_DESCRIPTION(s, r);
  }
  if (r->block) MEM_OBJ_REFCOUNT_DEC(&r->block);
}

void _GVR_START_TIMER() {
  QVD frame{};
  frame.frames = 1;
  QV_ASYNC_NEW_INTERVAL(&gGVRBASE->timer, 0, &frame, _GVR_TIMER, nullptr);
}

}  // namespace

// ---- module ----

GvrBase* _GVR_BASE(bool create) {
  if (gGVRBASE || !create) return gGVRBASE;
  gGVRBASE = static_cast<GvrBase*>(MEM_NEW_PTR(sizeof(GvrBase), kMEM_CLEAR));
  if (!gGVRBASE) return nullptr;
  gLive = new std::unordered_map<u64, GVR_SOCKET*>;
  gMainThread = std::this_thread::get_id();
  MEM_OBJ_POOL_CREATE(&gGVRBASE->blocks);
  MEM_OBJ_POOL_CREATE(&gGVRBASE->records);
  if (gCORE) {
    gGVRBASE->hookId = QV_CORE_HOOK_REGISTER_EXTENDED_C(_GVR_IDLE, nullptr, kQVHOOK_IDLE, "GVR", 0);
    _GVR_START_TIMER();
  }
  return gGVRBASE;
}

void _GVR_KILL() {
  if (!gGVRBASE) return;
  while (GVR_ROUTER* r = gGVRBASE->routers) {
    MEM_LLD_UNLINK(r, &gGVRBASE->routers);
    _GVR_ROUTER_FREE(r);
  }
  // Whatever is still queued goes with its blocks.
  MEMOBJWALK walk;
  MEMOBJ* handle = nullptr;
  u8 more = 0;
  while (auto* r = static_cast<GvrPushRecord*>(MEM_OBJ_POOL_WALK_FIRST(&gGVRBASE->records, &walk, &handle, &more))) {
    if (r->block) MEM_OBJ_REFCOUNT_DEC(&r->block);
    MEM_OBJ_REFCOUNT_DEC(&handle);
  }
  while (GVR_SOCKET* s = gGVRBASE->sockets) MEM_LLD_DELETE(s, &gGVRBASE->sockets);
  if (gCORE && gGVRBASE->hookId) QV_CORE_HOOK_UNREGISTER(gGVRBASE->hookId);
  if (gCORE && gGVRBASE->timer && _QV_ASYNC_IS_LISTED(gGVRBASE->timer)) QV_ASYNC_ABORT(gGVRBASE->timer, 1);
  MEM_OBJ_POOL_DISPOSE(&gGVRBASE->blocks);
  MEM_OBJ_POOL_DISPOSE(&gGVRBASE->records);
  MEM_DISPOSE_PTR(&gGVRBASE);
  delete gLive;
  gLive = nullptr;
}

bool _GVR_SOCKET_IS_LIVE(const GVR_SOCKET* socket) {
  if (!gGVRBASE || !socket) return false;
  auto it = gLive->find(socket->serial);
  return it != gLive->end() && it->second == socket;
}

// ---- sockets ----

GVR_SOCKET* GVR_SOCKET_REGISTER(GvrRouterId router, u32 direction, u32 kind, const GvrSocketDescription* description,
                                u32 options, GvrSocketHook hook, std::uintptr_t refcon) {
  if (!description) return nullptr;
  if (direction == kGVR_OUTPUT && kind == kGVR_KIND_TIMER && description->blockSize == 0) return nullptr;
  if (!_GVR_BASE(true)) return nullptr;
  const u32 extra = description->blockSize;
  // The block lives behind the record in one allocation: a size whose sum wraps 32 bits is refused.
  if (extra > 0xFFFFFFFFu - u32(sizeof(GVR_SOCKET))) {
    QV_CORE_ERROR_C("[GVR] Socket block size too large", -1, "GVR_SOCKET_REGISTER");
    return nullptr;
  }
  auto* s = static_cast<GVR_SOCKET*>(MEM_LLD_CREATE_END(&gGVRBASE->sockets, u32(sizeof(GVR_SOCKET) + extra), kMEM_CLEAR));
  if (!s) return nullptr;
  s->direction = direction;
  s->kind = kind;
  s->options = options;
  s->hook = hook;
  s->refcon = refcon;
  s->description = *description;
  s->data.dataFormat = description->dataFormat;
  s->buffer = extra ? reinterpret_cast<u8*>(s) + sizeof(GVR_SOCKET) : nullptr;
  s->serial = ++gGVRBASE->lastSerial;
  (*gLive)[s->serial] = s;
  if (GVR_ROUTER* r = GVR_ROUTER_GET(router)) GVR_ROUTER_ADD_PORT(r, s, nullptr, nullptr);
  return s;
}

bool GVR_SOCKET_UNREGISTER(GVR_SOCKET** socket) {
  if (!socket || !*socket || !gGVRBASE) return false;
  GVR_SOCKET* s = *socket;
  if (!_GVR_SOCKET_IS_LIVE(s)) return false;
  _GVR_IDLE(nullptr);
  // From here on its queued records are dropped, and a hook told of the disconnection that tries
  // to unregister it too is refused instead of freeing it under this call.
  gLive->erase(s->serial);
  GVR_ROUTER_DEL_PORT(s);
  *socket = nullptr;
  MEM_LLD_DELETE(s, &gGVRBASE->sockets);
  return true;
}

// ---- pushes ----

bool GVR_SOCKET_PUSH_DATA(GVR_SOCKET* socket, const void* data, u32 size, u32 flags, MEMOBJ* block) {
  return GVR_SOCKET_PUSH_DATA_EXT(socket, data, size, flags, block, nullptr, 0);
}

bool GVR_SOCKET_PUSH_DATA_EXT(GVR_SOCKET* socket, const void* data, u32 size, u32 flags, MEMOBJ* block,
                              const QVT* timeStamp, u32 extra) {
  if (!socket || !gGVRBASE || (!data && !block) || size == 0 || socket->direction == kGVR_INPUT) return false;
  const bool now = (flags & kGVR_PUSH_NOW) && _ON_MAIN_THREAD();
  if (now && block) {
    MEM_OBJ_REFCOUNT_INC(block);
    const bool reached = _GVR_ROUTER_PUSH_DATA(socket, MEM_OBJ_GET_BASE(block), size, flags, block,
                                               (flags & kGVR_PUSH_STAMPED) ? timeStamp : nullptr, extra);
    MEM_OBJ_REFCOUNT_DEC(&block);
    return reached;
  }
  _ADD(&socket->bytesPushed, size);
  _ADD(&socket->bytesThisSecond, size);
  if (_CONNECTIONS(socket) == 0) return true;
  MEMOBJ* held = block;
  if (held) {
    MEM_OBJ_REFCOUNT_INC(held);
  } else {
    held = MEM_OBJ_NEW(&gGVRBASE->blocks, size, kMEM_PTR);
    if (!held) return false;
    MEM_OBJ_SET_DATA(held, data, size, 0);
  }
  if (!_ENQUEUE(socket, held, nullptr, flags, size, timeStamp, extra)) {
    MEM_OBJ_REFCOUNT_DEC(&held);
    return false;
  }
  if (now)
    _GVR_IDLE(nullptr);
  else
    _NUDGE();
  return true;
}

bool GVR_SOCKET_DESCRIBE_DATA(GVR_SOCKET* socket, const DATADESCRIPTION* description, u32 flags) {
  if (!socket || !description || !gGVRBASE || socket->direction == kGVR_INPUT) return false;
  if (!_ENQUEUE(socket, nullptr, description, flags | kGVR_PUSH_DESCRIPTION, sizeof(DATADESCRIPTION), nullptr, 0))
    return false;
  if ((flags & kGVR_PUSH_NOW) && _ON_MAIN_THREAD())
    _GVR_IDLE(nullptr);
  else
    _NUDGE();
  return true;
}

// ---- the delivery pass ----

void _GVR_IDLE(void*) {
  if (!gGVRBASE || gGVRBASE->delivering) return;
  gGVRBASE->delivering = 1;
  u32 delivered = 0;
  u8 more = 0;
  while (delivered < kMAX_PER_PASS) {
    MEMOBJWALK walk;
    MEMOBJ* handle = nullptr;
    auto* r = static_cast<GvrPushRecord*>(MEM_OBJ_POOL_WALK_FIRST(&gGVRBASE->records, &walk, &handle, &more));
    if (!r) break;
    _DELIVER(r);
    MEM_OBJ_REFCOUNT_DEC(&handle);
    ++delivered;
    if (!more) break;
  }
  if (delivered == kMAX_PER_PASS && more) QV_CORE_YIELD_NO_SLEEP();
  gGVRBASE->delivering = 0;
}

// ---- the socket timer ----

void _GVR_TIMER(u32 code, void*) {
  if (code != 0 || !gGVRBASE) return;
  for (GVR_SOCKET* s = gGVRBASE->sockets; s;) {
    GVR_SOCKET* next = s->next;
    const u64 serial = s->serial;
    if (s->direction == kGVR_OUTPUT && s->kind == kGVR_KIND_TIMER && s->description.timerInterval != 0 &&
        ++s->timerCounter >= s->description.timerInterval) {
      s->timerCounter = 0;
      _ADD(&s->bytesPushed, s->description.blockSize);
      _ADD(&s->bytesThisSecond, s->description.blockSize);
      if (s->connections && s->hook) {
        u32 size = s->description.blockSize;
        if (s->hook(kGVR_MSG_FILL, &s->description, 0, s->buffer, &size, nullptr, s->refcon, nullptr, 0) == 1 &&
            _GVR_SOCKET_IS_LIVE(s) && s->serial == serial)
          _GVR_ROUTER_PUSH_DATA(s, s->buffer, size <= s->description.blockSize ? size : s->description.blockSize, 0,
                                nullptr, nullptr, 0);
      }
    }
    // A hook may have unregistered sockets: go on from one that is still there.
    if (next && !_GVR_SOCKET_IS_LIVE(next)) break;
    s = next;
  }
}

// ---- properties ----

bool GVR_SOCKET_GET_PROPERTY(GVR_SOCKET* socket, u32 property, void* out) {
  if (!socket || !out || property != kGVR_PROP_DESCRIPTION) return false;
  std::memcpy(out, &socket->description, sizeof(GvrSocketDescription));
  return true;
}

bool GVR_SOCKET_SET_PROPERTY(GVR_SOCKET* socket, u32 property, u32 value, const void* in) {
  if (!socket) return false;
  if (property == kGVR_PROP_TEXT) {
    if (!in) return false;
    std::memcpy(socket->text, in, sizeof socket->text);
    return true;
  }
  if (property == kGVR_PROP_OVERFLOW) {
    if (value)
      socket->state |= kGVR_STATE_OVERFLOW;
    else
      socket->state &= ~kGVR_STATE_OVERFLOW;
    return true;
  }
  return false;
}

MEMOBJPOOL* GVR_SOCKET_GET_POOL() { return gGVRBASE ? &gGVRBASE->blocks : nullptr; }
