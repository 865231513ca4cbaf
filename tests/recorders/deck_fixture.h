// What the deck tests share: a pipe transport on a file descriptor (one end of a socket pair or
// the far end of a pseudo-terminal), an owner hook that records every report and request and
// answers the emulator's queries, a scripted 9-pin deck that answers a driver's frames, and an
// idle loop on the test clock: advance a tick, idle the controller, idle the emulator.
#pragma once

#include <functional>
#include <map>

#include "fd_pipe.h"
#include "net/serial_fixture.h"
#include "recorders/srs422a.h"
#include "recorders/srs422a_emu.h"
#include "stdp_fixture.h"

// ---- the owner ----
struct OwnerCall {
  u32 what, which, value;
  u32 word;    // the time code or status word of a report
  f32 number;  // the shuttle percent of a request
};

struct Owner {
  std::vector<OwnerCall> calls;
  u32 playerTime = 0;  // what a time query answers
  u16 modeRequest = 0;
  u32 statusWord = 0;
  bool Saw(u32 what, u32 which, u32 value) const {
    for (const auto& c : calls)
      if (c.what == what && c.which == which && c.value == value) return true;
    return false;
  }
};

inline u32 OwnerHook(void*, u32 what, u32 which, u32 value, void* data, void* refcon) {
  auto* o = static_cast<Owner*>(refcon);
  if (what == kDECK_QUERY) {
    if (which == kSRS422A_EMU_Q_TIME && data) *static_cast<SMPTERec*>(data) = SMPTE_REC(o->playerTime);
    if (which == kSRS422A_EMU_Q_MODE && data) *static_cast<u16*>(data) = o->modeRequest;
    return 0;
  }
  OwnerCall c{what, which, value, 0, 0};
  if (what == kDECK_REPORT && which == kDECK_WHICH_TIME && data) c.word = SMPTE_WORD(*static_cast<SMPTERec*>(data));
  if (what == kDECK_REPORT && which == kDECK_WHICH_STATUS && data) o->statusWord = c.word = *static_cast<u32*>(data);
  if (what == kDECK_REQUEST && value == kDECK_SHUTTLE && data) c.number = *static_cast<f32*>(data);
  if (what == kDECK_REQUEST && value == kDECK_CUE && data) c.word = SMPTE_WORD(*static_cast<SMPTERec*>(data));
  o->calls.push_back(c);
  return 0;
}

// ---- caller completions ----
struct Results {
  std::vector<i32> got;
};
inline u32 ResultHook(i32 result, DECK_REF ref) {
  reinterpret_cast<Results*>(ref)->got.push_back(result);
  return 0;
}

inline u8 Sum(const Bytes& b) {
  u8 s = 0;
  for (u8 x : b) s = u8(s + x);
  return s;
}
// A 9-pin frame with its checksum.
inline Bytes Frame(Bytes b) {
  b.push_back(Sum(b));
  return b;
}

// ---- a scripted deck on an in-memory link ----
struct ScriptedDeck {
  u8 status[5] = {0, 0x20, 0, 0, 0};  // stopped
  u32 time = SMPTE_MAKE(0, 0, 10, 0);
  bool silent = false;
  std::function<Bytes(const Bytes&)> custom;  // answers a frame first when it returns bytes
  std::vector<Bytes> frames;                  // every frame the driver wrote

  Bytes Answer(const Bytes& f) {
    if (custom) {
      Bytes r = custom(f);
      if (!r.empty()) return r;
    }
    if (f.size() >= 2 && f[0] == 0x61 && f[1] == 0x20)
      return Frame({0x75, 0x20, status[0], status[1], status[2], status[3], status[4]});
    if (f.size() >= 2 && f[0] == 0x61 && f[1] == 0x0C) {
      u8 bcd[4];
      _SRS422A_TC2BCD(time, bcd);
      return Frame({0x74, 0x04, bcd[0], bcd[1], bcd[2], bcd[3]});
    }
    if (f.size() >= 2 && f[0] == 0x00 && f[1] == 0x11) return Frame({0x12, 0x11, 0x21, 0x46});
    return Frame({0x10, 0x01});
  }
  // Answers whatever the driver wrote since the last call.
  void Serve(MemLink& link) {
    for (const Bytes& w : link.writes) {
      frames.push_back(w);
      if (!silent) link.Feed(Answer(w));
    }
    link.writes.clear();
  }
  bool Wrote(const Bytes& f) const {
    for (const Bytes& w : frames)
      if (w == f) return true;
    return false;
  }
};
