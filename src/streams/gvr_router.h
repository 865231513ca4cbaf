// The stream router: sockets grouped into levels by data format, numbered sources and destinations
// within a level, and one crosspoint per destination. It carries what a source pushes to every
// destination connected to it, tells the sockets and an event hook about every connection and
// disconnection, and shows its state in the "Router Status" window, where an operator can switch
// crosspoints by number. The program has one, the "Built-in Router".
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "streams/gvr_socket.h"

struct QVWIND;
struct QVASYNC;

// Router events.
enum : u32 {
  kGVR_EVENT_CONNECTED = 1,
  kGVR_EVENT_DISCONNECTED = 2,
};

constexpr i16 kGVR_WINDOW_LAYOUT = 3952;
constexpr u32 kGVR_WINDOW_FLAGS = 0x4067;
constexpr u32 kGVR_WINDOW_CLASS = 0x6776726E;  // 'gvrn'
// Elements of the window's layout.
enum : u16 {
  kGVR_ELEM_LEVEL = 1,
  kGVR_ELEM_DESTINATION = 2,
  kGVR_ELEM_SOURCE = 3,
  kGVR_ELEM_TREE = 4,
  kGVR_ELEM_SWITCH = 5,
};

struct GVR_ROUTER;
// u8 hook(router, source, destination, event, source number, destination number, level index,
// refcon); its answer is not used.
typedef u8 (*GvrRouterEventHook)(struct GVR_ROUTER* router, GVR_SOCKET* source, GVR_SOCKET* destination, u32 event,
                                 u16 sourceNumber, u16 destinationNumber, u16 levelIndex, std::uintptr_t refcon);

// One socket in one level.
typedef struct GvrPort {
  struct GvrPort* next;
  struct GvrPort* prev;
  GVR_SOCKET* socket;
  u16 number;               // at least 1, unique among the level's sources (or destinations)
  struct GvrPort* source;   // destination: the source port it is connected to, or NULL
  void* item;               // its row in the status tree
  u64 mark;                 // the last delivery that reached it
} GvrPort;

// One data format the router has seen.
typedef struct GvrLevel {
  struct GvrLevel* next;
  struct GvrLevel* prev;
  GvrPort* sources;
  GvrPort* destinations;
  Str63 name;               // the format's name, "Unknown" for a code without a row
  u32 dataFormat;
  u16 index;                // the table's index, 0 for a code without a row
  void* item;               // tree rows: the level and its two groups
  void* sourcesItem;
  void* destinationsItem;
} GvrLevel;

typedef struct GVR_ROUTER {
  struct GVR_ROUTER* next;
  struct GVR_ROUTER* prev;
  Str63 name;
  struct QVWIND* window;    // the monitor window, NULL without a window layer
  u8 hasWindow;             // made, or stood in for by a missing window layer: rates latch
  u8 redraw;                // asks the window's idle to draw again
  u8 rebuild;               // the level and port tree changed
  void* tree;               // the status tree view
  u16 icons[3];             // level, destinations, sources
  u8 ratesChanged;          // set by the one-second task
  QVASYNC* task;            // the one-second task
  GvrRouterEventHook hook;
  std::uintptr_t refcon;
  GvrLevel* levels;
  u32 removals;             // raised whenever a port goes, so that a delivery notices
  u64 deliveryStamp;        // the delivery under way, marks the ports it reached
} GVR_ROUTER;

// ---- routers (main thread) ----
GVR_ROUTER* GVR_ROUTER_NEW(ConstStringPtr name);
// 0 and kGVR_BUILT_IN_ROUTER: the default router, made as "Built-in Router" when there is none.
GVR_ROUTER* GVR_ROUTER_GET(GvrRouterId id);
bool GVR_ROUTER_ADD_EVENT_HOOK(GvrRouterId id, GvrRouterEventHook hook, std::uintptr_t refcon);

// ---- ports ----
bool GVR_ROUTER_ADD_PORT(GVR_ROUTER* router, GVR_SOCKET* socket, u16* number, u16* level);
bool GVR_ROUTER_DEL_PORT(GVR_SOCKET* socket);

// ---- crosspoints ----
// Source 0 switches the destination off.
bool GVR_ROUTER_SET_CROSS(GvrRouterId id, u16 source, u16 destination, u16 level);
bool GVR_ROUTER_SET_CROSS_BY_SOCKETS(GvrRouterId id, GVR_SOCKET* source, GVR_SOCKET* destination);
GVR_SOCKET* GVR_ROUTER_GET_CROSS(GvrRouterId id, u16* source, u16 destination, u16 level);

// ---- delivery ----
bool GVR_ROUTER_PUSH_WITHOUT_SOCKET(u16 level, u16 destination, const void* data, u32 size, u32 flags,
                                    MEMOBJ* block, const QVT* timeStamp);
bool _GVR_ROUTER_PUSH_DATA(GVR_SOCKET* source, const void* data, u32 size, u32 flags, MEMOBJ* block,
                           const QVT* timeStamp, u32 extra);

// ---- window and tasks ----
// The one-second task: latches every source's rate.
void _GVR_ROUTER_TASKS(u32 code, void* refcon);
u32 _GVR_ROUTER_MONITOR_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                             void* userData);
u32 _GVR_ROUTER_MONITOR_HOOK_TV(void* tree, u16 message, void* item, void* data, void* userData);
// Frees a router with its levels, ports, window and task (the module's teardown).
void _GVR_ROUTER_FREE(GVR_ROUTER* router);
