// The stream router. Switching tells the sockets and the event hook in a fixed order, and every
// hook may add or remove sockets meanwhile, so each step first makes sure that the ports it is
// about to touch are still there. A delivery marks the destinations it has reached; when a hook
// removed a port, the scan starts again from the first level and skips the marked ones, so nobody
// is served twice and no freed port is followed.
#include "streams/gvr_router.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_ui_services.h"
#include "framework/qvd.h"
#include "framework/str.h"
#include "media/def.h"

namespace {

// Carries data from source sockets to destination sockets through ports that are grouped into
// levels, one level for each data format. Adding a socket makes its port, a crosspoint is the
// source pointer held in a destination port, and a push calls the hook of each destination that
// points at the pushing socket's port. The hooks run in the middle of these walks, so port
// pointers are looked up again by address before further use. The status window follows along:
// changes set flags on the router, and the window's idle step rebuilds and draws the tree from
// them.
constexpr u32 kKIND_LEVEL = 0x6C657665;    // 'leve'
constexpr u32 kKIND_SOURCES = 0x6C657673;  // 'levs'
constexpr u32 kKIND_DESTS = 0x6C657664;    // 'levd'
constexpr u16 kTREE_ITEM_OPEN = 1;           // the trees' item property: shown open (u8)
constexpr u32 kTREE_HSCROLL = 0x1;           // the trees' option: a horizontal scroll bar for the columns
constexpr u32 kKIND_SOURCE = 0x736F7263;   // 'sorc'
constexpr u32 kKIND_DEST = 0x64657374;     // 'dest'

const QVUISERVICES* _UI() { return QV_UI(); }

// The field is a plain u16 written through an atomic view, so a concurrent atomic reader gets a
// whole value. Relaxed order promises nothing about other fields.
void _SET_CONNECTIONS(GVR_SOCKET* s, u16 n) {
  std::atomic_ref<u16>(s->connections).store(n, std::memory_order_relaxed);
}

// Compares addresses and never follows the port asked about, so it may be called with a pointer
// whose port has already been freed.
bool _IN(const GvrPort* list, const GvrPort* port) {
  for (const GvrPort* p = list; p; p = p->next)
    if (p == port) return true;
  return false;
}

// Looks through every level, because a destination may be fed by a source of another level.
bool _SOURCE_ALIVE(const GVR_ROUTER* r, const GvrPort* port) {
  if (!port) return false;
  for (const GvrLevel* l = r->levels; l; l = l->next)
    if (_IN(l->sources, port)) return true;
  return false;
}

GvrPort* _BY_SOCKET(GvrPort* list, const GVR_SOCKET* s) {
  for (GvrPort* p = list; p; p = p->next)
    if (p->socket == s) return p;
  return nullptr;
}

// GVR_ROUTER_ADD_PORT numbers from 1, so 0 finds nothing.
GvrPort* _BY_NUMBER(GvrPort* list, u16 n) {
  for (GvrPort* p = list; p; p = p->next)
    if (p->number == n) return p;
  return nullptr;
}

GvrLevel* _LEVEL_OF_FORMAT(GVR_ROUTER* r, u32 format) {
  for (GvrLevel* l = r->levels; l; l = l->next)
    if (l->dataFormat == format) return l;
  return nullptr;
}

// Indexes are not unique; the first level in the list that has this one is taken.
GvrLevel* _LEVEL_OF_INDEX(GVR_ROUTER* r, u16 index) {
  for (GvrLevel* l = r->levels; l; l = l->next)
    if (l->index == index) return l;
  return nullptr;
}

// The item carries the address of its level or port, which _GVR_ROUTER_MONITOR_HOOK_TV casts back
// according to the kind. An item must therefore leave the tree before its port is freed. Without a
// tree the result is null, which _TREE_DELETE ignores.
void* _TREE_ADD(GVR_ROUTER* r, void* parent, const void* what, u32 kind) {
  if (!r->tree || !_UI()->treeAddItem) return nullptr;
  return _UI()->treeAddItem(r->tree, parent, std::uintptr_t(what), 0, kind);
}

// A level and its two groups are shown open: the operator comes to read the ports.
// Opening with a redraw sizes the columns to what they show.
void* _TREE_ADD_OPEN(GVR_ROUTER* r, void* parent, const void* what, u32 kind, u8 redraw) {
  void* item = _TREE_ADD(r, parent, what, kind);
  u8 open = 1;
  if (item && _UI()->treeSetItemProperty) _UI()->treeSetItemProperty(r->tree, item, kTREE_ITEM_OPEN, &open, redraw);
  return item;
}

void _TREE_DELETE(GVR_ROUTER* r, void* item) {
  if (r->tree && item && _UI()->treeDeleteItem) _UI()->treeDeleteItem(r->tree, item, 1, 0);
}

// Finds the level of a format or makes it. Nothing here deletes a level before _GVR_ROUTER_FREE,
// so level pointers stay good across hook calls, unlike port pointers.
GvrLevel* _LEVEL_GET(GVR_ROUTER* r, u32 format) {
  if (GvrLevel* l = _LEVEL_OF_FORMAT(r, format)) return l;
  auto* l = static_cast<GvrLevel*>(MEM_LLD_CREATE_END(&r->levels, sizeof(GvrLevel), kMEM_CLEAR));
  if (!l) return nullptr;
  l->dataFormat = format;
  Str255 name;
  DEF_DATAFORMATS_TYPE2NAME(format, nullptr, name);  // "Unknown" for a code without a row
  STR_COPY_MAX(l->name, name, 63);
  u32 index = 0;
  DEF_DATAFORMATS_TYPE2IDX(format, &index);
  l->index = u16(index);
  l->item = _TREE_ADD_OPEN(r, nullptr, l, kKIND_LEVEL, 0);
  l->sourcesItem = _TREE_ADD_OPEN(r, l->item, l, kKIND_SOURCES, 0);
  // Only the last of the three items asks for a redraw, so the columns are sized once, when the
  // whole group is in place.
  l->destinationsItem = _TREE_ADD_OPEN(r, l->item, l, kKIND_DESTS, 1);
  r->rebuild = 1;
  return l;
}

// Tells a socket's owner about a connection change; `other` is the other socket's description.
void _TELL(GVR_SOCKET* s, u32 message, GvrSocketDescription* other) {
  if (s->hook) s->hook(message, other, 0, nullptr, nullptr, nullptr, s->refcon, nullptr, 0);
}

// Switches a destination port of the level to a source port (or off), telling everybody.
void _SWITCH(GVR_ROUTER* r, GvrLevel* level, GvrPort* src, GvrPort* dst) {
  GVR_SOCKET* dstSocket = dst->socket;
  GvrSocketDescription dstDescription = dstSocket->description;  // for owners told after it went
  bool dstAlive = true;
  if (GvrPort* old = dst->source) {
    GVR_SOCKET* oldSocket = old->socket;
    // Copied while the port surely exists; the router hook below is given the number even if the
    // port has gone by then.
    const u16 oldNumber = old->number;
    if (_SOURCE_ALIVE(r, old)) _TELL(dstSocket, kGVR_MSG_DISCONNECTED, &oldSocket->description);
    dstAlive = _IN(level->destinations, dst);
    if (dstAlive && r->hook)
      r->hook(r, oldSocket, dstSocket, kGVR_EVENT_DISCONNECTED, oldNumber, dst->number, level->index, r->refcon);
    dstAlive = _IN(level->destinations, dst);
    GvrSocketDescription* told = dstAlive ? &dstSocket->description : &dstDescription;
    // The test for zero keeps the decrement below from wrapping round to 65535.
    if (_SOURCE_ALIVE(r, old) && oldSocket->connections != 0) {
      _TELL(oldSocket, kGVR_MSG_DEST_LEFT, told);
      if (_SOURCE_ALIVE(r, old)) {
        _SET_CONNECTIONS(oldSocket, u16(oldSocket->connections - 1));
        // With two destinations the count goes from 2 to 1 and the source hears only that one
        // left; from 1 to 0 it also hears that it is disconnected.
        if (oldSocket->connections == 0) _TELL(oldSocket, kGVR_MSG_DISCONNECTED, told);
      }
    }
    dstAlive = _IN(level->destinations, dst);
  }
  if (src && dstAlive && _SOURCE_ALIVE(r, src)) {
    _SET_CONNECTIONS(src->socket, u16(src->socket->connections + 1));
    // Only the step from 0 to 1 tells the source that it is connected. Later destinations reach it
    // through the message at the end.
    if (src->socket->connections == 1) _TELL(src->socket, kGVR_MSG_CONNECTED, &dstSocket->description);
  }
  if (_IN(level->destinations, dst)) {
    const bool connected = src && _SOURCE_ALIVE(r, src);
    // The pointer changes only here, so during the disconnect messages above the destination still
    // shows its old source.
    dst->source = connected ? src : nullptr;
    // A destination has one source at a time, so its count is just 0 or 1.
    _SET_CONNECTIONS(dstSocket, connected ? 1 : 0);
    if (connected) {
      GVR_SOCKET* srcSocket = src->socket;
      if (r->hook)
        r->hook(r, srcSocket, dstSocket, kGVR_EVENT_CONNECTED, src->number, dst->number, level->index, r->refcon);
      if (_IN(level->destinations, dst) && _SOURCE_ALIVE(r, src)) {
        _TELL(dstSocket, kGVR_MSG_CONNECTED, &srcSocket->description);
        // A source that already knows its format hands it over at once, so a destination connected
        // in mid-stream can read the next block without waiting for a new description.
        if (_IN(level->destinations, dst) && _SOURCE_ALIVE(r, src) && srcSocket->data.size != 0 && dstSocket->hook) {
          u32 size = sizeof(DATADESCRIPTION);
          dstSocket->hook(kGVR_MSG_DESCRIPTION, &srcSocket->description, 0, &srcSocket->data, &size, nullptr,
                          dstSocket->refcon, nullptr, 0);
        }
      }
      if (_SOURCE_ALIVE(r, src))
        _TELL(srcSocket, kGVR_MSG_DEST_ADDED, _IN(level->destinations, dst) ? &dstSocket->description : &dstDescription);
    }
  }
  r->redraw = 1;
}

// Hands one block or description to one destination; whether its hook was called.
bool _DELIVER_ONE(GvrPort* dst, GVR_SOCKET* src, const void* data, u32* size, u32 flags, MEMOBJ* block,
                  const QVT* stamp, u32 extra) {
  GVR_SOCKET* s = dst->socket;
  if (!s->hook) return false;
  const bool description = flags & kGVR_PUSH_DESCRIPTION;
  // Overflow holds back data only, and only for sockets that chose the option. Descriptions still
  // pass, so the destination knows the format when it takes data again.
  if (!description && (s->options & kGVR_OPTION_DROP_ON_OVERFLOW) && (s->state & kGVR_STATE_OVERFLOW)) return false;
  // The stamp is left in the destination's own description as well as passed on, and the flag
  // tells the hook that it is valid.
  if (stamp) {
    s->description.timeStamp = *stamp;
    flags |= kGVR_PUSH_STAMPED;
  }
  // Counts data blocks and not descriptions. GVR_ROUTER_PUSH_WITHOUT_SOCKET passes no source, so
  // there is nothing to count on.
  if (!description && src) std::atomic_ref<u32>(src->deliveries).fetch_add(1, std::memory_order_relaxed);
  s->hook(description ? kGVR_MSG_DESCRIPTION : kGVR_MSG_DATA, &s->description, flags, const_cast<void*>(data), size,
          block, s->refcon, stamp, extra);
  return true;
}

GVR_ROUTER* _ROUTER_OF(GvrRouterId id) { return GVR_ROUTER_GET(id); }

void _APPEND(StringPtr s, const char* text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  STR_ADD(s, t);
}

// Pads to three digits, so 7 becomes 007. The largest u16 takes five digits and still fits the
// buffer.
void _APPEND_NUMBER3(StringPtr s, u16 n) {
  char b[8];
  std::snprintf(b, sizeof b, "%03u", unsigned(n));
  _APPEND(s, b);
}

void _APPEND_QUOTED(StringPtr s, ConstStringPtr name) {
  _APPEND(s, "\"");
  STR_ADD(s, name);
  _APPEND(s, "\"");
}

void _BYTES(StringPtr s, u64 n) { BYTECOUNT_TO_STRING(n, s); }

// The cells follow the tree's own title column and then the six columns added in _WINDOW_INIT; a
// change in the order there needs the same change here.
void _SOURCE_ROW(const GvrPort* p, QVTREEROW* row) {
  const GVR_SOCKET* s = p->socket;
  _APPEND_NUMBER3(row->cells[0], p->number);
  _APPEND(row->cells[0], " ");
  _APPEND_QUOTED(row->cells[0], s->description.name);
  if (s->connections) _APPEND(row->cells[1], "[USED]");
  DEF_DATADESCRIPTION_TOSTRING(&s->data, row->cells[2]);
  _BYTES(row->cells[3], s->bytesPerSecond);
  // Widened before the multiplication, because from 536870912 bytes a second the product no longer
  // fits in 32 bits.
  _BYTES(row->cells[4], u64(s->bytesPerSecond) * 8);
  _BYTES(row->cells[5], s->bytesPushed);
  _BYTES(row->cells[6], s->bytesDelivered);
  row->cellCount = 7;
}

// The second cell shows where the data comes from: source 1 gives 001 => and its quoted name, no
// source gives [OFF]. An overflow mark goes in front of either.
void _DEST_ROW(const GvrPort* p, QVTREEROW* row) {
  const GVR_SOCKET* s = p->socket;
  _APPEND_NUMBER3(row->cells[0], p->number);
  _APPEND(row->cells[0], " ");
  _APPEND_QUOTED(row->cells[0], s->description.name);
  _APPEND(row->cells[0], " ");
  if (s->state & kGVR_STATE_OVERFLOW) _APPEND(row->cells[1], "[OVERFLOW]");
  if (const GvrPort* src = p->source) {
    _APPEND_NUMBER3(row->cells[1], src->number);
    _APPEND(row->cells[1], " => ");
    _APPEND_QUOTED(row->cells[1], src->socket->description.name);
    _APPEND(row->cells[1], " ");
  } else {
    _APPEND(row->cells[1], "[OFF]");
  }
  row->cellCount = 2;
}

// The tree fills the width of the window and the height below its top.
void _WINDOW_LAYOUT(QVWIND* window) {
  const QVUISERVICES* ui = _UI();
  i16 width = 0, height = 0;
  QVRECT tree{};
  if (!ui->viewSize || !ui->elementGetPos || !ui->elementSetPos || !ui->viewSize(window, &width, &height) ||
      !ui->elementGetPos(window, kGVR_ELEM_TREE, &tree))
    return;
  const QVRECT want{tree.top, 0, height, width};
  // This runs on every idle message, so the tree is moved only when its place differs; otherwise
  // it would be laid out again without end. A window too short to reach below the tree's top is
  // left alone.
  if (want.top < want.bottom && (tree.left != want.left || tree.bottom != want.bottom || tree.right != want.right))
    ui->elementSetPos(window, kGVR_ELEM_TREE, &want, 1);
}

void _WINDOW_INIT(GVR_ROUTER* r, QVWIND* window) {
  const QVUISERVICES* ui = _UI();
  struct Field {
    u16 element;
    const char* label;
    f64 minimum;
  } fields[] = {{kGVR_ELEM_LEVEL, "Level", 1}, {kGVR_ELEM_DESTINATION, "Destination", 1}, {kGVR_ELEM_SOURCE, "Source", 0}};
  // The order of the table is also the order in which the fields join the focus chain. Source
  // alone may be 0, which switches the destination off.
  for (const Field& f : fields) {
    Str255 label;
    QV_PSTR_FROM_C(label, f.label);
    if (ui->numberFieldInit) ui->numberFieldInit(window, f.element, label, 3, 6, f.minimum, 65535);
    if (ui->focusChainAdd) ui->focusChainAdd(window, f.element);
  }
  Str255 title;
  QV_PSTR_FROM_C(title, "Router Status");
  // The router is the user data of the tree's hook, which needs it for the icons.
  if (ui->treeNew)
    r->tree = ui->treeNew(window, kGVR_ELEM_TREE, title, 16, 16, _GVR_ROUTER_MONITOR_HOOK_TV, kTREE_HSCROLL, r);
  if (r->tree && ui->treeAddIcon)
    for (int i = 0; i < 3; ++i) ui->treeAddIcon(r->tree, i16(3950 + i), 16, 16, &r->icons[i]);
  // These come after the title column and name cells 1 to 6 of a source row.
  if (r->tree && ui->treeAddColumn)
    for (const char* c : {"Connected", "Description", "Bytes/Sec", "bps", "Total RXD", "Total TXD"}) {
      QV_PSTR_FROM_C(title, c);
      ui->treeAddColumn(r->tree, title, 100, 0);
    }
  if (ui->windowSetMinSize) ui->windowSetMinSize(window, 300, 400);
  _WINDOW_LAYOUT(window);
}

// A rebuild must come before the draw, which shows what was built. The flags are cleared even
// without a tree, as there is then nothing to bring up to date.
void _WINDOW_IDLE(GVR_ROUTER* r) {
  const QVUISERVICES* ui = _UI();
  if (r->tree && r->rebuild && ui->treeBuildArray) ui->treeBuildArray(r->tree);
  if (r->tree && (r->rebuild || r->redraw || r->ratesChanged) && ui->treeDraw) ui->treeDraw(r->tree);
  r->rebuild = r->redraw = r->ratesChanged = 0;
}

f64 _FIELD(QVWIND* window, u16 element) {
  return _UI()->numberFieldValue ? _UI()->numberFieldValue(window, element) : 0;
}

// Limits before converting, since a number outside the range of u16 has no defined result: -3
// gives 0, 70000 gives 65535 and 2.9 gives 2.
u16 _U16(f64 v) { return v <= 0 ? 0 : v >= 65535 ? 65535 : u16(v); }

}  // namespace

// ---- routers ----

GVR_ROUTER* GVR_ROUTER_NEW(ConstStringPtr name) {
  GvrBase* base = _GVR_BASE(true);
  if (!base) return nullptr;
  auto* r = static_cast<GVR_ROUTER*>(MEM_LLD_CREATE_BEFORE(&base->routers, sizeof(GVR_ROUTER), kMEM_CLEAR));
  if (!r) return nullptr;
  STR_COPY_MAX(r->name, name, 63);
  // Without a window layer the router behaves as with a hidden window; a layer that cannot make
  // the window fails the router.
  const QVUISERVICES* ui = _UI();
  if (ui->windowNewExt) {
    r->window = ui->windowNewExt(kGVR_WINDOW_LAYOUT, kGVR_WINDOW_FLAGS, _GVR_ROUTER_MONITOR_HOOK, r, kGVR_WINDOW_CLASS);
    if (!r->window) {
      // _GVR_ROUTER_FREE does not touch the list of routers, so the entry has to come out first or
      // the list would keep a freed router.
      MEM_LLD_UNLINK(r, &base->routers);
      _GVR_ROUTER_FREE(r);
      return nullptr;
    }
    // The status window starts hidden, as its layout is: a server opens with its own windows in
    // front, and the router is made whenever the first stream socket is.
    if (ui->windowSetTitle) ui->windowSetTitle(r->window, r->name);
  }
  // Set without a window layer too, because _GVR_ROUTER_TASKS works out the byte rates only while
  // it is set.
  r->hasWindow = 1;
  if (gCORE) {
    QVD second{};
    second.seconds = 1;
    QV_ASYNC_NEW_INTERVAL(&r->task, 0, &second, _GVR_ROUTER_TASKS, r);
  }
  if (!base->defaultRouter) base->defaultRouter = r;
  return r;
}

// Id 0 and kGVR_BUILT_IN_ROUTER mean the default router, which is made on first use. Any other id
// is a router's address, looked for in the list and not followed, so the id of a router that has
// left the list gives null.
GVR_ROUTER* GVR_ROUTER_GET(GvrRouterId id) {
  if (id == 0 || id == kGVR_BUILT_IN_ROUTER) {
    GvrBase* base = _GVR_BASE(true);
    if (!base) return nullptr;
    if (!base->defaultRouter) {
      Str255 name;
      QV_PSTR_FROM_C(name, "Built-in Router");
      // The result is not needed: a new router stores itself as the default, and after a failure
      // the default is still null and is returned as such.
      GVR_ROUTER_NEW(name);
    }
    return base->defaultRouter;
  }
  GvrBase* base = _GVR_BASE(false);
  for (GVR_ROUTER* r = base ? base->routers : nullptr; r; r = r->next)
    if (GvrRouterId(r) == id) return r;
  return nullptr;
}

// A router has one event hook, so a second call replaces the first, and a null hook ends the
// reports.
bool GVR_ROUTER_ADD_EVENT_HOOK(GvrRouterId id, GvrRouterEventHook hook, std::uintptr_t refcon) {
  GVR_ROUTER* r = _ROUTER_OF(id);
  if (!r) return false;
  r->hook = hook;
  r->refcon = refcon;
  return true;
}

// Frees the router with its levels and ports and tells no socket about it. The caller must already
// have taken it out of the list.
void _GVR_ROUTER_FREE(GVR_ROUTER* r) {
  if (!r) return;
  const QVUISERVICES* ui = _UI();
  if (r->window && ui->windowClose) ui->windowClose(r->window);  // its hook disposes of the tree
  // Needed only for a tree that outlived the window. Message 20 clears the pointer, so a tree
  // disposed of there is not killed twice.
  if (r->tree && ui->treeKill) ui->treeKill(r->tree);
  if (gCORE && r->task && _QV_ASYNC_IS_LISTED(r->task)) QV_ASYNC_ABORT(r->task, 1);
  while (GvrLevel* l = r->levels) {
    // The port lists hang on the level and have to go before it.
    MEM_LLD_DISPOSE(&l->sources);
    MEM_LLD_DISPOSE(&l->destinations);
    MEM_LLD_DELETE(l, &r->levels);
  }
  MEM_DISPOSE_PTR(&r);
}

// ---- ports ----

bool GVR_ROUTER_ADD_PORT(GVR_ROUTER* r, GVR_SOCKET* socket, u16* number, u16* level) {
  if (number) *number = 0;
  if (level) *level = 0;
  if (!r || !socket) return false;
  GvrLevel* l = _LEVEL_GET(r, socket->description.dataFormat);
  if (!l) return false;
  const bool source = socket->direction == kGVR_OUTPUT;
  GvrPort** list = source ? &l->sources : &l->destinations;
  GvrPort* p = _BY_SOCKET(*list, socket);
  if (!p) {
    // Takes the lowest free number of this list, so with 1, 2 and 4 in use the new port gets 3.
    // Sources and destinations are numbered separately.
    u16 n = 1;
    while (_BY_NUMBER(*list, n)) ++n;
    p = static_cast<GvrPort*>(MEM_LLD_CREATE_END(list, sizeof(GvrPort), kMEM_CLEAR));
    if (!p) return false;
    p->socket = socket;
    p->number = n;
    p->item = _TREE_ADD(r, source ? l->sourcesItem : l->destinationsItem, p, source ? kKIND_SOURCE : kKIND_DEST);
    r->rebuild = 1;
  }
  if (number) *number = p->number;
  if (level) *level = l->index;
  return true;
}

// Takes the socket out of every router. The level is found through the socket's current data
// format, so that format must still be the one it was added with. True does not mean that a port
// was found.
bool GVR_ROUTER_DEL_PORT(GVR_SOCKET* socket) {
  GvrBase* base = _GVR_BASE(false);
  if (!base || !socket) return false;
  for (GVR_ROUTER* r = base->routers; r; r = r->next) {
    GvrLevel* l = _LEVEL_OF_FORMAT(r, socket->description.dataFormat);
    if (!l) continue;
    const bool source = socket->direction == kGVR_OUTPUT;
    GvrPort* p = _BY_SOCKET(source ? l->sources : l->destinations, socket);
    if (!p) continue;
    if (source) {
      // Every destination of every level connected to it goes off, each by its own port: numbers
      // and level indexes are shared and would name another port.
      for (bool again = true; again;) {
        // The search starts over after each switch, because the hooks may have freed this
        // destination or its neighbours. It ends when a full pass finds none still connected to
        // the port.
        again = false;
        for (GvrLevel* dl = r->levels; dl && !again; dl = dl->next)
          for (GvrPort* d = dl->destinations; d; d = d->next)
            if (d->source == p) {
              _SWITCH(r, dl, nullptr, d);
              if (d->source == p && _IN(dl->destinations, d)) d->source = nullptr;  // a hook switched it back
              again = true;
              break;
            }
      }
    } else if (p->source) {
      // Switching off first lowers the count of the source and tells its owner before the port
      // disappears.
      _SWITCH(r, l, nullptr, p);
    }
    // The hooks may have taken the port away already.
    GvrPort** list = source ? &l->sources : &l->destinations;
    if (!_IN(*list, p)) continue;
    _TREE_DELETE(r, p->item);
    MEM_LLD_DELETE(p, list);
    // Lets a push that is running further up the call stack notice that its port pointers may be
    // stale.
    ++r->removals;
    r->rebuild = 1;
  }
  return true;
}

// ---- crosspoints ----

bool GVR_ROUTER_SET_CROSS(GvrRouterId id, u16 source, u16 destination, u16 level) {
  GVR_ROUTER* r = _ROUTER_OF(id);
  if (!r || !r->levels) return false;
  GvrLevel* l = _LEVEL_OF_INDEX(r, level);
  if (!l) return false;
  GvrPort* src = nullptr;
  if (source && !(src = _BY_NUMBER(l->sources, source))) return false;
  GvrPort* dst = _BY_NUMBER(l->destinations, destination);
  if (!dst) return false;
  _SWITCH(r, l, src, dst);
  return true;
}

// Unlike the call by numbers, this can join ports of different levels, as each socket is searched
// for in all of them. A null source switches the destination off.
bool GVR_ROUTER_SET_CROSS_BY_SOCKETS(GvrRouterId id, GVR_SOCKET* source, GVR_SOCKET* destination) {
  GVR_ROUTER* r = _ROUTER_OF(id);
  if (!r || !destination) return false;
  GvrPort* src = nullptr;
  GvrLevel* dl = nullptr;
  GvrPort* dst = nullptr;
  for (GvrLevel* l = r->levels; l; l = l->next) {
    if (!src && source) src = _BY_SOCKET(l->sources, source);
    // The destination's own level is remembered because _SWITCH checks in that level's list
    // whether the port still exists.
    if (!dst && (dst = _BY_SOCKET(l->destinations, destination))) dl = l;
  }
  if (!dst) return false;
  _SWITCH(r, dl, src, dst);
  return true;
}

// Gives the connected source socket, or null and number 0 when the destination is off or unknown.
// The number belongs to the source's own level, which need not be the level asked about.
GVR_SOCKET* GVR_ROUTER_GET_CROSS(GvrRouterId id, u16* source, u16 destination, u16 level) {
  if (source) *source = 0;
  GVR_ROUTER* r = _ROUTER_OF(id);
  GvrLevel* l = r ? _LEVEL_OF_INDEX(r, level) : nullptr;
  GvrPort* dst = l ? _BY_NUMBER(l->destinations, destination) : nullptr;
  if (!dst || !dst->source) return nullptr;
  if (source) *source = dst->source->number;
  return dst->source->socket;
}

// Looks the level up with _LEVEL_GET, so asking about a format that has no level yet creates one,
// even though the answer is then false.
bool GVR_SOCKET_FIND_INDEX(GVR_SOCKET* socket, GvrRouterId id, u16* number, u16* level) {
  if (number) *number = 0;
  if (level) *level = 0;
  GVR_ROUTER* r = socket ? _ROUTER_OF(id) : nullptr;
  if (!r) return false;
  GvrLevel* l = _LEVEL_GET(r, socket->description.dataFormat);
  if (!l) return false;
  GvrPort* p = _BY_SOCKET(socket->direction == kGVR_OUTPUT ? l->sources : l->destinations, socket);
  if (!p) return false;
  if (number) *number = p->number;
  if (level) *level = l->index;
  return true;
}

// ---- delivery ----

bool _GVR_ROUTER_PUSH_DATA(GVR_SOCKET* source, const void* data, u32 size, u32 flags, MEMOBJ* block,
                           const QVT* timeStamp, u32 extra) {
  GvrBase* base = _GVR_BASE(false);
  if (!base || !source) return false;
  GVR_ROUTER* r = nullptr;
  GvrPort* src = nullptr;
  for (GVR_ROUTER* x = base->routers; x && !src; x = x->next)
    for (GvrLevel* l = x->levels; l && !src; l = l->next)
      if ((src = _BY_SOCKET(l->sources, source))) r = x;
  if (!src) return false;
  // Each push has its own stamp, so marks need no clearing between pushes. New ports start at 0
  // and the first stamp is 1, so an untouched port never looks served.
  const u64 stamp = ++r->deliveryStamp;
  u32 removals = r->removals;
  u32 n = size;
  bool reached = false;
  // Every level: a destination may be connected to a source of another level.
  for (GvrLevel* l = r->levels; l; l = l->next)
    for (GvrPort* d = l->destinations; d;) {
      if (d->source != src || d->mark == stamp) {
        d = d->next;
        continue;
      }
      // Marked before the call, so that a restart caused by this very hook does not serve the
      // destination again.
      d->mark = stamp;
      if (_DELIVER_ONE(d, source, data, &n, flags, block, timeStamp, extra)) reached = true;
      if (r->removals != removals) {
        removals = r->removals;
        // The hook may have removed the source itself; there is then nobody left to deliver for.
        if (!_SOURCE_ALIVE(r, src)) return reached;
        // Both pointers are taken afresh, as the old ones may be freed. With destinations A, B and
        // C, if the hook of B removes A, the new scan passes the marked B and goes on to C.
        l = r->levels;
        d = l->destinations;
        continue;
      }
      d = d->next;
    }
  return reached;
}

// Feeds one destination of the default router directly, whatever source it is connected to. A
// missing default router is not created here. True means that the destination exists and has a
// hook.
bool GVR_ROUTER_PUSH_WITHOUT_SOCKET(u16 level, u16 destination, const void* data, u32 size, u32 flags,
                                    MEMOBJ* block, const QVT* timeStamp) {
  GvrBase* base = _GVR_BASE(false);
  GVR_ROUTER* r = base ? base->defaultRouter : nullptr;
  GvrLevel* l = r ? _LEVEL_OF_INDEX(r, level) : nullptr;
  GvrPort* dst = l ? _BY_NUMBER(l->destinations, destination) : nullptr;
  if (!dst || !dst->socket->hook) return false;
  u32 n = size;
  _DELIVER_ONE(dst, nullptr, data, &n, flags, block, timeStamp, 0);
  return true;
}

// ---- the one-second task and the window ----

void _GVR_ROUTER_TASKS(u32 code, void* refcon) {
  auto* r = static_cast<GVR_ROUTER*>(refcon);
  if (code != 0 || !r || !r->hasWindow) return;
  for (GvrLevel* l = r->levels; l; l = l->next)
    for (GvrPort* p = l->sources; p; p = p->next) {
      GVR_SOCKET* s = p->socket;
      // Reads and resets in one step, so bytes added by another thread at this moment count for
      // this second or the next and are not lost.
      const u32 rate = std::atomic_ref<u32>(s->bytesThisSecond).exchange(0, std::memory_order_relaxed);
      if (rate != s->bytesPerSecond) r->ratesChanged = 1;
      s->bytesPerSecond = rate;
    }
}

u32 _GVR_ROUTER_MONITOR_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  auto* r = static_cast<GVR_ROUTER*>(userData);
  switch (message) {
    case 18:
      // 0 takes the window; anything else would refuse it, and with it the router
      if (r) _WINDOW_INIT(r, window);
      return 0;
    case 14:
      // The typed numbers are limited to u16 before use, and a source of 0 switches the
      // destination off.
      if (r && b == kGVR_ELEM_SWITCH)
        GVR_ROUTER_SET_CROSS(GvrRouterId(r), _U16(_FIELD(window, kGVR_ELEM_SOURCE)),
                             _U16(_FIELD(window, kGVR_ELEM_DESTINATION)), _U16(_FIELD(window, kGVR_ELEM_LEVEL)));
      return 1;
    case 12:
    case 10:
      // A grow taken by the size procedure is not told as a resize: the drawing lays out too.
      _WINDOW_LAYOUT(window);
      return _UI()->windHandleStdEvent ? _UI()->windHandleStdEvent(window, message, a, b, element, x) : 0;
    case 22:
      // The layout is checked before the tree is drawn, so the drawing already has the right size.
      _WINDOW_LAYOUT(window);
      if (r) _WINDOW_IDLE(r);
      return 1;
    case 20:
      if (r) {
        // The window takes the tree with it. With the pointers cleared, later port changes leave
        // the tree alone and the rate task does nothing, while routing itself goes on.
        if (r->tree && _UI()->treeKill) _UI()->treeKill(r->tree);
        r->tree = nullptr;
        r->window = nullptr;
        r->hasWindow = 0;
        for (GvrLevel* l = r->levels; l; l = l->next) {
          l->item = l->sourcesItem = l->destinationsItem = nullptr;
          for (GvrPort* p = l->sources; p; p = p->next) p->item = nullptr;
          for (GvrPort* p = l->destinations; p; p = p->next) p->item = nullptr;
        }
      }
      return 1;
    default:
      return _UI()->windHandleStdEvent ? _UI()->windHandleStdEvent(window, message, a, b, element, x) : 0;
  }
}

// The tree's hook fills in an icon or a row on request, reading the level or port afresh each
// time, so a redraw is enough to show new values.
u32 _GVR_ROUTER_MONITOR_HOOK_TV(void* tree, u16 message, void* item, void* data, void* userData) {
  auto* r = static_cast<GVR_ROUTER*>(userData);
  const QVUISERVICES* ui = _UI();
  // Answered before the checks below, so it works without an item or data.
  if (message == kQV_TREE_MSG_20) return 2;
  if (!r || !item || !data || !ui->treeGetItemProperty) return 1;
  u32 kind = 0;
  // An address whose type only the kind tells; the two must be read together before the casts
  // below.
  std::uintptr_t what = 0;
  ui->treeGetItemProperty(tree, item, kQV_TREE_ITEM_KIND, &kind);
  ui->treeGetItemProperty(tree, item, kQV_TREE_ITEM_USER, &what);
  if (message == kQV_TREE_MSG_ICON) {
    auto* icon = static_cast<u16*>(data);
    // Index 0 is the icon for levels, 1 for destinations and 2 for sources; a group shares the
    // icon of its ports.
    if (kind == kKIND_LEVEL) *icon = r->icons[0];
    if (kind == kKIND_DESTS || kind == kKIND_DEST) *icon = r->icons[1];
    if (kind == kKIND_SOURCES || kind == kKIND_SOURCE) *icon = r->icons[2];
    return 1;
  }
  if (message != kQV_TREE_MSG_ROW || !what) return 1;
  // The row is emptied before it is filled, because the helpers append to the cells and would add
  // to old text.
  auto* row = static_cast<QVTREEROW*>(data);
  *row = QVTREEROW{};
  switch (kind) {
    case kKIND_LEVEL: {
      const auto* l = reinterpret_cast<const GvrLevel*>(what);
      _APPEND(row->cells[0], " Level ");
      _APPEND_NUMBER3(row->cells[0], l->index);
      _APPEND(row->cells[0], " ");
      _APPEND_QUOTED(row->cells[0], l->name);
      row->cellCount = 1;
      break;
    }
    case kKIND_SOURCES:
      _APPEND(row->cells[0], "Sources");
      row->cellCount = 1;
      break;
    case kKIND_DESTS:
      _APPEND(row->cells[0], "Destinations");
      row->cellCount = 1;
      break;
    case kKIND_SOURCE:
      _SOURCE_ROW(reinterpret_cast<const GvrPort*>(what), row);
      break;
    case kKIND_DEST:
      _DEST_ROW(reinterpret_cast<const GvrPort*>(what), row);
      break;
    default:
      break;
  }
  return 1;
}
