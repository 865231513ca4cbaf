// What the VDCP tests share: frames built with their checksum, the client's owner (reports) and
// action completions, a scripted disk server that answers the client's frames on an in-memory
// link, and a stub owner of the emulator that answers its queries at once and its loads and
// record prepares on a later pass, never from inside the hook.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "deck_fixture.h"
#include "recorders/vdcp/vdcp.h"
#include "recorders/vdcp/vdcp_emu.h"

// A VDCP frame: STX, the byte count, the command bytes, the data and the checksum.
inline Bytes VF(u8 command, u8 second, const Bytes& data = {}) {
  Bytes f{0x02, u8(data.size() + 2), command, second};
  u8 sum = u8(command + second);
  for (u8 b : data) sum = u8(sum + b), f.push_back(b);
  f.push_back(u8(-sum));
  return f;
}

inline Bytes IdExt(const std::string& id) {
  Bytes b{u8(id.size())};
  b.insert(b.end(), id.begin(), id.end());
  return b;
}

inline Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline VdcpClip Clip(const std::string& id, SMPTERec duration = {}, SMPTERec in = {}) {
  VdcpClip c{};
  QV_PSTR_FROM_C(c.id, id.c_str(), 63);
  c.duration = duration;
  c.inPoint = in;
  return c;
}

inline std::string IdText(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// ---- the client's owner and completions ----
struct VdcpReports {
  std::vector<std::pair<u32, u32>> items;  // (item, value as u32)
  u32 Last(u32 item) const {
    for (auto it = items.rbegin(); it != items.rend(); ++it)
      if (it->first == item) return it->second;
    return 0xDEADBEEF;
  }
};

inline u32 VdcpOwnerHook(void*, u32 what, u32 item, u32, void* data, void* refcon) {
  auto* r = static_cast<VdcpReports*>(refcon);
  if (what != kDECK_REPORT || !data) return 0;
  u32 v = 0;
  if (item == kVDCP_ITEM_PORT)
    v = *static_cast<u8*>(data);
  else if (item == kVDCP_ITEM_STORAGE)
    v = u32(*static_cast<f32*>(data));
  else
    v = *static_cast<u32*>(data);
  r->items.emplace_back(item, v);
  return 0;
}

struct VdcpDone {
  u32 action;
  i32 result;
  u32 handle;
  std::vector<std::pair<std::string, u32>> clips;  // ID and duration of the data's clips
};

struct VdcpResults {
  std::vector<VdcpDone> got;
  DECK_REF Ref() { return reinterpret_cast<DECK_REF>(this); }
};

inline u32 VdcpCompletion(VdcpDriver* d, u32 action, i32 result, void* data, u32 handle, DECK_REF refcon) {
  auto* r = reinterpret_cast<VdcpResults*>(refcon);
  VdcpDone done{action, result, handle, {}};
  if (action == kVDCP_LIST && data) {
    for (u16 i = 0; i < d->idCount; ++i) {
      const VdcpClip& c = static_cast<VdcpClip*>(data)[i];
      done.clips.emplace_back(IdText(c.id), SMPTE_WORD(c.duration));
    }
  } else if (data) {
    const auto* c = static_cast<VdcpClip*>(data);
    done.clips.emplace_back(IdText(c->id), SMPTE_WORD(c->duration));
  }
  r->got.push_back(done);
  return 0;
}

// ---- a scripted disk server ----
struct ScriptedServer {
  u8 ps1 = 0x01, ps2 = 0x00, errA = 0, errB = 0, errC = 0, port = 0x01;
  u32 time = SMPTE_MAKE(0, 0, 10, 0);
  u32 remain = SMPTE_MAKE(1, 0, 0, 0);
  std::string type = "Omneon:Director";
  bool silent = false;
  std::function<Bytes(const Bytes&)> custom;  // answers first when it returns bytes
  std::vector<Bytes> frames;                  // every frame the client wrote

  Bytes Answer(const Bytes& f) {
    if (custom) {
      Bytes r = custom(f);
      if (!r.empty()) return r;
    }
    if (f.size() < 5 || f[0] != 0x02) return {0x04};
    const u8 group = f[2] >> 4, second = f[3];
    if ((group == 3 || group == 0xB) && second == 0x05)
      return VF(u8(group << 4), 0x85, {0x07, ps1, port, ps2, errA, errB, errC});
    if (group == 3 && second == 0x06) {
      u8 bcd[4];
      _SRS422A_TC2BCD(time, bcd);
      return VF(0x30, 0x86, {f[4], bcd[0], bcd[1], bcd[2], bcd[3]});
    }
    if (group == 3 && second == 0x08) return VF(0x30, 0x88, Text(type));
    if (group == 3 && second == 0x10) {
      u8 bcd[4];
      _SRS422A_TC2BCD(remain, bcd);
      return VF(0x30, 0x90, {0x01, bcd[0], bcd[1], bcd[2], bcd[3], 0, 0, 0, 0});
    }
    if (group == 3 && second == 0x01) return VF(0x30, 0x81, {0x01});
    return {0x04};
  }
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
  int Count(u8 command, u8 second) const {
    int n = 0;
    for (const Bytes& w : frames) n += w.size() > 4 && w[2] == command && w[3] == second;
    return n;
  }
};

// ---- the emulator's owner ----
struct EmuRequest {
  u32 code;
  u32 handle;
  std::string id;
  f32 number;
  i32 count;
};

struct EmuOwner {
  std::vector<EmuRequest> requests;
  u32 time = 0;
  u32 status = 0;
  u8 allowControl = 1;
  u32 nextHandle = 100;
  std::vector<std::pair<u32, u32>> toAnswer;  // (action, handle) still to be answered
  bool autoAnswer = true;

  // A later pass: the loads and record prepares asked since the last call succeed.
  void AnswerPending(VdcpEmu* e, i32 result = 0) {
    auto pending = toAnswer;
    toAnswer.clear();
    for (auto& [action, handle] : pending) VDCP_EMU_ACTION_COMPLETED(e, action, result, result ? 0 : handle);
  }
  int Count(u32 code) const {
    int n = 0;
    for (const auto& r : requests) n += r.code == code;
    return n;
  }
};

inline u32 EmuOwnerHook(VdcpEmu*, u32 kind, u32 sub, u32 code, void* data, void* refcon, u32 handle) {
  auto* o = static_cast<EmuOwner*>(refcon);
  if (kind == kVDCP_EMU_QUERY) {
    if (sub == kVDCP_EMU_Q_TIME && data) *static_cast<u32*>(data) = o->time;
    if (sub == kVDCP_EMU_Q_STATUS && data) *static_cast<u32*>(data) = o->status;
    return 0;
  }
  EmuRequest r{code, handle, "", 0, 0};
  if ((code == kVDCP_LOAD || code == kVDCP_RECORD_PREPARE) && data) {
    r.id = IdText(static_cast<VdcpClip*>(data)->id);
    o->toAnswer.emplace_back(code, ++o->nextHandle);
  }
  if (code == kVDCP_SHUTTLE && data) r.number = *static_cast<f32*>(data);
  if (code == kVDCP_STEP && data) r.count = *static_cast<i16*>(data);
  if (code == kVDCP_EMU_WANT_CONTROL && data) *static_cast<u8*>(data) = o->allowControl;
  o->requests.push_back(r);
  return 0;
}
