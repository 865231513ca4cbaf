// Streams under test: a started framework on the stopped clock whose message log the test reads,
// sockets whose owners write every hook call into one log, and the module taken down again after
// each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/mac.h"
#include "framework/qv_async.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"
#include "streams/mst.h"

// One hook call as the owner saw it.
struct SocketCall {
  std::string who;       // the socket's owner
  u32 message;
  u32 flags;
  std::string bytes;     // data blocks: the bytes; descriptions: the stream name
  std::string descName;  // the description argument's name
  bool stamped;
};

// The owner of one socket. Its refcon is its own address.
struct Peer {
  std::string name;
  std::vector<SocketCall>* log = nullptr;
  std::vector<std::string>* trace = nullptr;  // "name:message", shared with the router's event hook
  GVR_SOCKET* socket = nullptr;
  u32 fillAnswer = 1;   // message 1
  std::string fill;     // bytes a timer-driven source gives
  int fills = 0;
  void (*onData)(Peer* self) = nullptr;  // run after a data block arrived
  void (*onMessage)(Peer* self, u32 message) = nullptr;  // run after any other message
};

inline std::string P2S(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

inline u32 RecordingHook(u32 message, GvrSocketDescription* d, u32 flags, void* data, u32* size, MEMOBJ*,
                         std::uintptr_t refcon, const QVT* stamp, u32) {
  auto* p = reinterpret_cast<Peer*>(refcon);
  if (message == kGVR_MSG_FILL) {
    ++p->fills;
    const u32 n = u32(std::min<size_t>(p->fill.size(), *size));
    std::memcpy(data, p->fill.data(), n);
    *size = n;
    return p->fillAnswer;
  }
  SocketCall c{p->name, message, flags, "", d ? P2S(d->name) : "", stamp != nullptr};
  if (message == kGVR_MSG_DATA && data && size) c.bytes.assign(static_cast<const char*>(data), *size);
  if (message == kGVR_MSG_DESCRIPTION && data) c.bytes = P2S(static_cast<const DATADESCRIPTION*>(data)->name);
  if (p->log) p->log->push_back(c);
  if (p->trace) p->trace->push_back(p->name + ":" + std::to_string(message));
  if (message == kGVR_MSG_DATA && p->onData) p->onData(p);
  if (message != kGVR_MSG_DATA && p->onMessage) p->onMessage(p, message);
  return 1;
}

class StreamsTest : public LoggedTest {
 protected:
  std::vector<SocketCall> log;
  std::vector<std::string> trace;
  std::deque<Peer> peers;  // stable addresses

  void SetUp() override { LoggedTest::SetUp(); }
  void TearDown() override {
    _MST_KILL();
    _GVR_KILL();
    LoggedTest::TearDown();
  }

  static GvrSocketDescription Desc(const char* name, u32 format, u32 blockSize = 0, u32 interval = 0) {
    GvrSocketDescription d{};
    QV_PSTR_FROM_C(d.name, name);
    d.dataFormat = format;
    d.ownerCode = FOURCC("TEST");
    d.blockSize = blockSize;
    d.timerInterval = interval;
    return d;
  }
  Peer* Socket(const char* name, u32 direction, u32 format = FOURCC("radi"), u32 kind = 0, u32 options = 0,
               u32 blockSize = 0, u32 interval = 0) {
    peers.emplace_back();
    peers.back().name = name;
    peers.back().log = &log;
    peers.back().trace = &trace;
    Peer* p = &peers.back();
    const GvrSocketDescription d = Desc(name, format, blockSize, interval);
    p->socket = GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, direction, kind, &d, options, RecordingHook,
                                    std::uintptr_t(p));
    EXPECT_NE(p->socket, nullptr) << name;
    return p;
  }
  Peer* Source(const char* name, u32 format = FOURCC("radi")) { return Socket(name, kGVR_OUTPUT, format, 2); }
  Peer* Dest(const char* name, u32 format = FOURCC("radi"), u32 options = 0) {
    return Socket(name, kGVR_INPUT, format, 0, options);
  }
  static bool Connect(Peer* src, Peer* dst) {
    return GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, src ? src->socket : nullptr, dst->socket);
  }
  static u16 Number(Peer* p) {
    u16 n = 0;
    GVR_SOCKET_FIND_INDEX(p->socket, kGVR_BUILT_IN_ROUTER, &n, nullptr);
    return n;
  }
  // The data blocks one owner received, in order.
  std::vector<std::string> Received(const std::string& who) const {
    std::vector<std::string> out;
    for (const SocketCall& c : log)
      if (c.who == who && c.message == kGVR_MSG_DATA) out.push_back(c.bytes);
    return out;
  }
  static u32 Queued() { return _GVR_BASE(false) ? _GVR_BASE(false)->records.inUse : 0; }
};
