// A scripted KOLT server on a loopback message server: it answers the client info with a chosen
// version, accepts or refuses each transfer (with a reason) and then reports it done, in either
// byte order, or stays silent, or drops the connection when asked. Every message it receives is
// kept with its bytes. It runs from an idle hook of its own, so the owner's idle loop serves it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "net/cls_server.h"
#include "peripherals/kolt_client.h"

class KoltServer {
 public:
  struct Received {
    u32 code;
    std::vector<u8> bytes;
  };
  u16 version = kKOLT_VERSION;  // the client-info reply's version
  bool swapped = false;         // replies in the other byte order
  bool silent = false;          // answers nothing
  bool accept = true;           // transfer replies
  bool done = true;             // a transfer done follows an accepted transfer
  bool succeed = true;
  std::string reason = "Disk full";
  bool closeOnInfo = false;     // drops the connection when the client info arrives
  std::vector<Received> received;
  CLS_SERVER* server = nullptr;
  CLS_PIPE* toClose = nullptr;
  u32 hook = 0;

  bool Start() {
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = 4;
    st.tcpPort = 0;
    server = CLS_SERVER_INIT(&st, _DATA, nullptr, nullptr, nullptr, this);
    if (server) hook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_IDLE, this, kQVHOOK_IDLE, "KOLT Server", 1);
    return server != nullptr;
  }
  u16 Port() const { return server ? u16(server->settings.tcpPort) : 0; }
  void Idle() {
    if (server) CLS_SERVER_IDLE(server);
    if (toClose) CLS_PIPE_CLOSE(toClose);
    toClose = nullptr;
  }
  // Drops every open connection, as a server restart would.
  void DropAll() {
    for (CLS_PIPE* p = server ? server->pipes : nullptr; p; p = p->next)
      if (CLS_PIPE_IS_OPEN(p)) CLS_PIPE_CLOSE(p);
  }
  void Stop() {
    if (hook) QV_CORE_HOOK_UNREGISTER(hook);
    hook = 0;
    if (server) CLS_SERVER_KILL(server);
    server = nullptr;
  }
  ~KoltServer() { Stop(); }

  std::vector<Received> Of(u32 code) const {
    std::vector<Received> out;
    for (const auto& r : received)
      if (r.code == code) out.push_back(r);
    return out;
  }
  // A reply's bytes in the chosen order.
  void Put16(std::vector<u8>& b, size_t at, u16 v) const {
    if (swapped) v = u16((v >> 8) | (v << 8));
    std::memcpy(&b[at], &v, 2);
  }
  void Put32(std::vector<u8>& b, size_t at, u32 v) const {
    if (swapped) v = __builtin_bswap32(v);
    std::memcpy(&b[at], &v, 4);
  }
  std::vector<u8> TransferReply(u32 id, u32 echo, bool ok, const std::string& text) const {
    std::vector<u8> b(14 + text.size());
    Put16(b, 0, 1);
    Put32(b, 4, id);
    Put32(b, 8, echo);
    b[12] = ok;
    b[13] = u8(text.size());
    std::memcpy(&b[14], text.data(), text.size());
    return b;
  }
  std::vector<u8> Done(u32 id, u32 echo, bool ok, const std::string& text) const {
    std::vector<u8> b(13 + text.size());
    Put16(b, 0, 1);
    b[2] = ok;
    Put32(b, 4, id);
    Put32(b, 8, echo);
    b[12] = u8(text.size());
    std::memcpy(&b[13], text.data(), text.size());
    return b;
  }
  void Send(CLS_PIPE* pipe, u32 code, const std::vector<u8>& b) {
    CLS_SERVER_SEND(server, pipe, b.data(), code, u32(b.size()));
  }

 private:
  static void _IDLE(void* refcon) { static_cast<KoltServer*>(refcon)->Idle(); }
  static u32 _DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
    auto* s = static_cast<KoltServer*>(refcon);
    const u8* d = static_cast<const u8*>(data);
    Received r{code, d ? std::vector<u8>(d, d + size) : std::vector<u8>()};
    MEM_DISPOSE_PTR(&data);
    if (code != kKOLT_MSG_CLIENT_INFO && code != kKOLT_MSG_TRANSFER) return 0;
    s->received.push_back(r);
    if (s->silent) return 1;
    if (code == kKOLT_MSG_CLIENT_INFO) {
      if (s->closeOnInfo) {
        s->toClose = pipe;  // not from inside the pipe's own delivery
        return 1;
      }
      std::vector<u8> b(4);
      s->Put16(b, 0, 1);
      s->Put16(b, 2, s->version);
      s->Send(pipe, kKOLT_MSG_CLIENT_INFO_REPLY, b);
      return 1;
    }
    if (size < sizeof(KoltTransferRequest)) return 1;
    KoltTransferRequest t;
    std::memcpy(&t, r.bytes.data(), sizeof t);
    s->Send(pipe, kKOLT_MSG_TRANSFER_REPLY, s->TransferReply(t.transferId, t.echo, s->accept, s->accept ? "" : s->reason));
    if (s->accept && s->done)
      s->Send(pipe, kKOLT_MSG_TRANSFER_DONE, s->Done(t.transferId, t.echo, s->succeed, s->succeed ? "" : s->reason));
    return 1;
  }
};
