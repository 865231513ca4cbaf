// Pipes over the in-memory transport for the packet layer, with a recorder of what the hooks see.
// A raw packet builder makes what a misbehaving peer would send.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "net/cls_pad.h"
#include "net/cls_pad_snd.h"
#include "mem_link.h"
#include "net_fixture.h"

struct Msg {
  u32 code;
  std::vector<u8> data;
  bool null;
};

// Test-only pipe kind: a transport the pipe module does not know, so no call treats it as a loop.
constexpr i16 kMEM_PIPE_KIND = 5;

class PadTest : public NetTest {
 protected:
  static inline std::map<CLS_PIPE*, MemLink*>& gLinks = gMemLinks;
  MemLink la, lb;
  Recorder ra, rb;
  std::vector<Msg> got;  // what the data hook received

  void TearDown() override {
    for (CLS_PIPE* p = pipes; p; p = p->next)
      if (p->kind == kMEM_PIPE_KIND) p->kind = kCLS_PIPE_DUMMY;
    NetTest::TearDown();
    gLinks.clear();
  }

  static MemLink* L(CLS_PIPE* p) { return MEM_LINK_OF(p); }
  static void Attach(CLS_PIPE* p, MemLink* link, u32 maxPacket = 8192) { MEM_LINK_ATTACH(p, link, maxPacket); }
  CLS_PIPE* MemPipe(MemLink* link, Recorder* r, u32 maxPacket = 8192) {
    CLS_PIPE* p = CLS_PIPE_NEW(&pipes, kCLS_PIPE_DUMMY, RecordStatus, r, 0, 0);
    if (p) Attach(p, link, maxPacket);
    return p;
  }
  // Two pipes wired to each other.
  void Pair(CLS_PIPE** a, CLS_PIPE** b, u32 maxPacket = 8192) {
    *a = MemPipe(&la, &ra, maxPacket);
    *b = MemPipe(&lb, &rb, maxPacket);
    la.peer = &lb;
    lb.peer = &la;
  }

  static u32 Collect(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
    auto* v = static_cast<std::vector<Msg>*>(refcon);
    const u8* b = static_cast<const u8*>(data);
    v->push_back(Msg{code, b ? std::vector<u8>(b, b + size) : std::vector<u8>(), data == nullptr});
    MEM_DISPOSE_PTR(&data);
    return 0;
  }
  bool Pass(CLS_PIPE* p) { return CLS_PROCESS_PIPE_PACKETS(p, Collect, nullptr, &got); }
  // Passes over the given pipes until nothing more happens.
  void Settle(std::initializer_list<CLS_PIPE*> ps) {
    for (int i = 0; i < 200; ++i) {
      bool any = false;
      for (CLS_PIPE* p : ps) any |= Pass(p);
      if (!any) return;
    }
  }
  bool Send(CLS_PIPE* p, u32 code, const std::vector<u8>& data, u8 urgent = 0, u8 replace = 0) {
    return CLS_PAD_MAKE_EXTENDED(&p->outputQueue, p, data.empty() ? nullptr : data.data(), u32(data.size()), code,
                                 u16(p->maxPacket), 0, urgent, replace, nullptr);
  }
  static u32 QueueLength(CLS_PIPE* p) { return MEM_LLD_COUNT(p->outputQueue); }

  static void Put32(std::vector<u8>& v, u32 x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(u8(x >> s));
  }
  static u32 Get32(const std::vector<u8>& v, size_t at) {
    return u32(v[at]) << 24 | u32(v[at + 1]) << 16 | u32(v[at + 2]) << 8 | u32(v[at + 3]);
  }
  // A packet as a peer writes it.
  static std::vector<u8> Raw(u32 code, u32 flags, u32 total, u32 chunk, u32 count, u32 index,
                             const std::vector<u8>& payload, u32 magic = kCLS_PAD_MAGIC) {
    std::vector<u8> v(16, 0);
    for (u32 x : {magic, code, flags, total, chunk, count, index}) Put32(v, x);
    v.insert(v.end(), payload.begin(), payload.end());
    return v;
  }
  static std::vector<u8> Bytes(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }
};
