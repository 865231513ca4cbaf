// An in-memory transport for pipes: what one pipe writes is kept write by write and lands in its
// peer's input, so tests see the exact wire bytes and drive both ends without sockets or sleeping.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "net/cls_adr.h"
#include "net/cls_pipe.h"

struct MemLink {
  std::deque<u8> in;                       // bytes waiting for this pipe
  std::vector<std::vector<u8>> writes;     // every write this pipe made
  MemLink* peer = nullptr;                 // where those writes land
  bool refuse = false;                     // the transport refuses writes
  i16 doneState = 0;                       // what write-done answers
  std::function<void()> onCount;           // runs whenever the layer asks for the count
  std::function<void()> onWrite;           // runs after each write the transport takes
  void Feed(const std::vector<u8>& bytes) { in.insert(in.end(), bytes.begin(), bytes.end()); }
};

// The link of every attached pipe; a test clears it when its pipes are gone.
inline std::map<CLS_PIPE*, MemLink*> gMemLinks;

inline MemLink* MEM_LINK_OF(CLS_PIPE* p) {
  auto it = gMemLinks.find(p);
  return it == gMemLinks.end() ? nullptr : it->second;
}

inline bool _MEM_LINK_READ(CLS_PIPE* p, void* buffer, u16* length) {
  MemLink* l = MEM_LINK_OF(p);
  u16 n = u16(std::min<size_t>(*length, l ? l->in.size() : 0));
  for (u16 i = 0; i < n; ++i) {
    static_cast<u8*>(buffer)[i] = l->in.front();
    l->in.pop_front();
  }
  *length = n;
  return n > 0;
}

inline bool _MEM_LINK_WRITE(CLS_PIPE* p, const void* buffer, u16* length) {
  MemLink* l = MEM_LINK_OF(p);
  if (!l || l->refuse || !CLS_PIPE_IS_OPEN(p)) return false;
  const u8* b = static_cast<const u8*>(buffer);
  l->writes.emplace_back(b, b + *length);
  if (l->peer) l->peer->in.insert(l->peer->in.end(), b, b + *length);
  if (l->onWrite) l->onWrite();
  return true;
}

inline bool _MEM_LINK_COUNT(CLS_PIPE* p, u16* count) {
  MemLink* l = MEM_LINK_OF(p);
  if (l && l->onCount) l->onCount();
  *count = u16(std::min<size_t>(l ? l->in.size() : 0, 0xFFFF));
  return CLS_PIPE_IS_OPEN(p);
}

inline i16 _MEM_LINK_DONE(CLS_PIPE* p) {
  MemLink* l = MEM_LINK_OF(p);
  return l ? l->doneState : 0;
}

// Attaches the in-memory transport to a pipe and opens it.
inline void MEM_LINK_ATTACH(CLS_PIPE* p, MemLink* link, u32 maxPacket = 8192) {
  gMemLinks[p] = link;
  p->read = _MEM_LINK_READ;
  p->write = _MEM_LINK_WRITE;
  p->count = _MEM_LINK_COUNT;
  p->writeDone = _MEM_LINK_DONE;
  p->maxPacket = maxPacket;
  p->createdMaxPacket = u16(maxPacket);
  CLS_ADR loop;
  CLS_ADR_INIT(&loop);
  CLS_PIPE_OPEN(p, &loop);
}
