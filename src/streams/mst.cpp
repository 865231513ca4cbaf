// The stream node registry. Everything runs on the main thread: the router tells the registry of
// every switch through its event hook, which brings nodes to life and counts their connections;
// the "MST" idle pass destroys at most one node whose connections have all gone and gives every
// connected node its idle call.
#include "streams/mst.h"

#include <cstdio>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/str.h"
#include "streams/gvr_router.h"
#include "streams/mst_nodes.h"

// Turns connections between stream sockets into running processing nodes. MST_REGISTER_TRANSCODER
// asks an entry function to describe its type, makes the record and lets the entry register its
// sockets; those marked as instanciators point back at the record. A connect event on one moves
// the record from the available to the active list and registers the type again, later events
// count up and down in useCount, and the idle pass takes out a record whose count is 0. All of
// this hangs off one pointer without a lock, and MST_INIT must set it before types can be
// registered or looked up.
MstSys* gMSTSYS = nullptr;

namespace {

// Registration follows this order, and so do the ids: when every entry accepts, the first one gets
// 1 and the last one 11.
constexpr MstNodeEntry kBUILT_IN[] = {
    _MST_AUDIO_SAMPLE_PLAYER, _MST_AUDIO_TRANSCODER, _MST_AUDIO_DEMUX,     _MST_DV_DEMUX,
    _MST_AUDIO_VU,            _MST_STREAMSTOR,       _MST_VIDEO_MONITOR,   _MST_VIDEO_TRANSCODER,
    _MST_ORMIX_ENCODER,       _MST_ORMIX_DECODER,    _MST_DV_MUX,
};

u8 _CALL(MST_TRANSCODER* node, u16 message, std::uintptr_t value = 0, u32 property = 0) {
  return node->entry(node, message, &node->descriptor, node->priv, node->refcon, value, property);
}

// Frees a node record that is in no list any more.
void _FREE_NODE(MST_TRANSCODER* node) { MEM_DISPOSE_PTR(&node); }

// A node that refused its registration, with whatever instanciators it named already.
void _DROP_REGISTRATION(MST_TRANSCODER* node, MST_TRANSCODER** list) {
  // Instanciators go before the node, because the router hook and the look-ups follow their node
  // pointers, which would otherwise lead to freed memory.
  for (MstInstanciator* i = gMSTSYS->instanciators; i;) {
    MstInstanciator* next = i->next;
    if (i->available == node || i->active == node) MEM_LLD_DELETE(i, &gMSTSYS->instanciators);
    i = next;
  }
  MEM_LLD_UNLINK(node, list);
  _FREE_NODE(node);
}

// Needs an entry whose available node has a useCount of 0. Lists and pointers are settled before
// the node gets its message, so a call back into the registry from the entry function already
// finds the node active.
void _INSTANTIATE(MstInstanciator* entry) {
  MST_TRANSCODER* node = entry->available;
  entry->available = nullptr;
  entry->active = node;
  MEM_LLD_UNLINK(node, &gMSTSYS->available);
  MEM_LLD_LINK_END(node, &gMSTSYS->active);
  // Counts the connection that triggered this; the router hook does not add it again.
  node->useCount = 1;
  // A node may have several instanciator sockets. Moving them all to active makes a later
  // connection on another one raise useCount instead of instantiating the node twice.
  for (MstInstanciator* i = gMSTSYS->instanciators; i; i = i->next)
    if (i != entry && i->available == node) {
      i->active = node;
      i->available = nullptr;
    }
  _CALL(node, kMST_MSG_INSTANTIATE);
  // The same entry and refcon make the replacement, which gets its own record, id and sockets.
  if (node->descriptor.flags & kMST_INSTANTIATE_ON_DEMAND) MST_REGISTER_TRANSCODER(node->entry, node->refcon);
}

}  // namespace

// Registers one socket and notes it in the next free place of the descriptor, so the order of a
// node's calls fixes the indexes by which it finds its sockets later. The hook's refcon is the
// node's private data, not the node.
GVR_SOCKET* _MST_NODE_SOCKET(MST_TRANSCODER* node, const MstSocketPlan& plan) {
  if (!node || node->descriptor.socketCount >= kMST_MAX_SOCKETS) return nullptr;
  GvrSocketDescription d;
  std::memset(&d, 0, sizeof d);
  char name[256];
  // The id must be assigned by now: prefix "Audio Player #", id 1 and suffix " Volume" give "Audio
  // Player #1 Volume".
  std::snprintf(name, sizeof name, "%s%u%s", plan.prefix, unsigned(node->descriptor.id), plan.suffix ? plan.suffix : "");
  QV_PSTR_FROM_C(d.name, name);
  d.dataFormat = plan.format;
  d.ownerCode = FOURCC("MST ");
  d.ownerParams[1] = plan.ownerParam;
  d.blockSize = plan.blockSize;
  d.timerInterval = plan.timerInterval;
  GVR_SOCKET* s = GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, plan.direction, plan.kind, &d, plan.options, plan.hook,
                                      std::uintptr_t(node->priv));
  if (!s) return nullptr;
  MstSocketEntry& e = node->descriptor.sockets[node->descriptor.socketCount++];
  GVR_SOCKET_GET_PROPERTY(s, kGVR_PROP_DESCRIPTION, &e.description);
  GVR_SOCKET_FIND_INDEX(s, kGVR_BUILT_IN_ROUTER, &e.number, &e.level);
  e.output = plan.direction == kGVR_OUTPUT ? 1 : 0;
  e.socket = s;
  if (plan.instanciator) MST_REGISTER_INSTANCIATOR_SOCKET(node, s);
  return s;
}

// Each unregistering runs a delivery pass, so hooks of the node can still be called from here. A
// node has to keep whatever its hooks use until this returns.
void _MST_NODE_UNREGISTER_ALL(MST_TRANSCODER* node) {
  if (!node) return;
  for (u16 i = 0; i < node->descriptor.socketCount; ++i) GVR_SOCKET_UNREGISTER(&node->descriptor.sockets[i].socket);
}

MstSocketPlan _MST_NODE_PLAN(const MstSocketPlan& base, u32 format, const char* prefix, GvrSocketHook hook,
                             bool instanciator) {
  MstSocketPlan p = base;
  p.format = format;
  p.prefix = prefix;
  p.hook = hook;
  p.instanciator = instanciator;
  return p;
}

u8 _MST_NODE_DESCRIBE(MstNodeDescriptor* d, const char* name, MST_KIND kind, u32 privateSize) {
  QV_PSTR_FROM_C(d->name, name, 63);
  d->flags = kMST_INSTANTIATE_ON_DEMAND;
  d->kind = kind;
  d->privateSize = privateSize;
  return 1;
}

// Answers for a type that registers no sockets. Without an instanciator no connection can bring
// its record to life, and MST_TRANSCODER_FIND_BY_KIND does not see it.
u8 _MST_SEAM_ENTRY(u16 message, MstNodeDescriptor* descriptor, const char* name, MST_KIND kind) {
  switch (message) {
    case kMST_MSG_DESCRIBE:
      return _MST_NODE_DESCRIBE(descriptor, name, kind, 0);
    case kMST_MSG_REGISTERED:
    case kMST_MSG_DESTROY:
      return 1;
    default:
      return 0;
  }
}

bool MST_INIT() {
  if (gMSTSYS) return true;
  gMSTSYS = static_cast<MstSys*>(MEM_NEW_PTR(sizeof(MstSys), kMEM_CLEAR));
  if (!gMSTSYS) return false;
  GVR_ROUTER_ADD_EVENT_HOOK(kGVR_BUILT_IN_ROUTER, _MST_GVR_ROUTER_HOOK, 0);
  for (MstNodeEntry entry : kBUILT_IN) MST_REGISTER_TRANSCODER(entry, 0);
  // Without a core there is no idle hook, and nodes are idled or destroyed only when
  // _MST_IDLE_TASKS is called directly.
  if (gCORE) gMSTSYS->hookId = QV_CORE_HOOK_REGISTER_EXTENDED_C(_MST_IDLE_TASKS, nullptr, kQVHOOK_IDLE, "MST", 0);
  return true;
}

void _MST_KILL() {
  if (!gMSTSYS) return;
  if (gCORE && gMSTSYS->hookId) QV_CORE_HOOK_UNREGISTER(gMSTSYS->hookId);
  // The router's event hook stays in place; once gMSTSYS is NULL it just answers 1.
  MEM_LLD_DISPOSE(&gMSTSYS->instanciators);
  MEM_LLD_DISPOSE(&gMSTSYS->available);
  MEM_LLD_DISPOSE(&gMSTSYS->active);
  MEM_DISPOSE_PTR(&gMSTSYS);
}

u32 MST_REGISTER_TRANSCODER(MstNodeEntry entry, std::uintptr_t refcon) {
  if (!gMSTSYS || !entry) return 0;
  MstNodeDescriptor descriptor;
  std::memset(&descriptor, 0, sizeof descriptor);
  if (!entry(nullptr, kMST_MSG_DESCRIBE, &descriptor, nullptr, refcon, 0, 0)) return 0;
  // Keeps the 32-bit sum below from wrapping, which would allocate too little for the private
  // data.
  if (descriptor.privateSize > 0xFFFFFFFFu - sizeof(MST_TRANSCODER)) return 0;
  MST_TRANSCODER** list = (descriptor.flags & kMST_INSTANTIATE_ON_DEMAND) ? &gMSTSYS->available : &gMSTSYS->active;
  auto* node = static_cast<MST_TRANSCODER*>(
      MEM_LLD_CREATE_END(list, u32(sizeof(MST_TRANSCODER) + descriptor.privateSize), kMEM_CLEAR));
  if (!node) return 0;
  node->entry = entry;
  node->refcon = refcon;
  node->descriptor = descriptor;
  node->descriptor.socketCount = 0;
  node->priv = descriptor.privateSize ? reinterpret_cast<u8*>(node) + sizeof(MST_TRANSCODER) : nullptr;
  node->descriptor.id = ++gMSTSYS->lastId;
  const u32 id = node->descriptor.id;
  // Comes after id and priv are set, because the entry registers its sockets here: the id goes
  // into their names and priv into their refcon.
  if (!_CALL(node, kMST_MSG_REGISTERED)) {
    _DROP_REGISTRATION(node, list);
    return 0;
  }
  return id;
}

bool MST_REGISTER_INSTANCIATOR_SOCKET(MST_TRANSCODER* node, GVR_SOCKET* socket) {
  if (!gMSTSYS || !node) return false;
  auto* i = static_cast<MstInstanciator*>(MEM_LLD_CREATE_END(&gMSTSYS->instanciators, sizeof(MstInstanciator), kMEM_CLEAR));
  if (!i) return false;
  i->available = node;
  i->socket = socket;
  return true;
}

// Walks the instanciators in list order, so the oldest free node of the kind is found. The socket
// pointers in the copy still belong to the node.
u32 MST_TRANSCODER_FIND_BY_KIND(MST_KIND kind, u32, u32, MstNodeDescriptor* out) {
  if (!gMSTSYS || kind == 0) return 0;
  for (MstInstanciator* i = gMSTSYS->instanciators; i; i = i->next)
    if (i->available && !i->active && i->available->descriptor.kind == kind) {
      if (out) std::memcpy(out, &i->available->descriptor, sizeof(MstNodeDescriptor));
      return i->available->descriptor.id;
    }
  return 0;
}

u8 MST_TRANSCODER_SET_PROPERTY(u32 id, u32 property, std::uintptr_t value) {
  if (!gMSTSYS) return 0;
  for (MstInstanciator* i = gMSTSYS->instanciators; i; i = i->next)
    for (MST_TRANSCODER* node : {i->active, i->available})
      if (node && node->descriptor.id == id) return _CALL(node, kMST_MSG_SET_PROPERTY, value, property);
  return 0;
}

u8 _MST_GVR_ROUTER_HOOK(GVR_ROUTER*, GVR_SOCKET* source, GVR_SOCKET* destination, u32 event, u16, u16, u16,
                        std::uintptr_t) {
  if (!gMSTSYS) return 1;
  // Source and destination may each belong to a node, so the walk goes on after a match. It also
  // reaches the entries _INSTANTIATE appends for the replacement, but their new sockets are
  // neither of the two.
  for (MstInstanciator* i = gMSTSYS->instanciators; i; i = i->next) {
    if (i->socket != source && i->socket != destination) continue;
    if (event == kGVR_EVENT_CONNECTED) {
      if (i->available && i->available->useCount == 0)
        _INSTANTIATE(i);
      else if (i->active)
        ++i->active->useCount;
    } else if (event == kGVR_EVENT_DISCONNECTED) {
      // The test keeps the 16-bit count from wrapping to 65535. Two instanciator connections that
      // go take it from 2 to 1 to 0, and at 0 an idle pass may take the node.
      if (i->active && i->active->useCount > 0) --i->active->useCount;
    }
  }
  return 1;
}

void _MST_IDLE_TASKS(void*) {
  if (!gMSTSYS) return;
  MstInstanciator* entry = nullptr;
  for (MstInstanciator* i = gMSTSYS->instanciators; i && !entry; i = i->next)
    if (i->active && i->active->useCount == 0) entry = i;
  if (entry) {
    MST_TRANSCODER* node = entry->active;
    for (MstInstanciator* i = gMSTSYS->instanciators; i;) {
      MstInstanciator* next = i->next;
      if (i != entry && i->active == node) MEM_LLD_DELETE(i, &gMSTSYS->instanciators);
      i = next;
    }
    MEM_LLD_DELETE(entry, &gMSTSYS->instanciators);
    // The node unregisters its sockets here; whatever the router tells the registry meanwhile
    // no longer finds the node through an instanciator.
    const bool free = _CALL(node, kMST_MSG_DESTROY);
    // The links are used after the message, so a node that answered false must not have freed its
    // record during the call.
    MEM_LLD_UNLINK(node, &gMSTSYS->active);
    if (free) _FREE_NODE(node);
  }
  for (MST_TRANSCODER* n = gMSTSYS->active; n;) {
    MST_TRANSCODER* next = n->next;
    // Nodes at 0 get no idle call; they may wait for several passes, as one is destroyed per pass.
    if (n->useCount > 0) _CALL(n, kMST_MSG_IDLE);
    n = next;
  }
}
