// What the VTR object tests share: an owner that records every event, job completions, a test
// clock moved frame by frame with the async delays run after each move, and injected modifier keys.
#pragma once

#include <string>
#include <vector>

#include "net/net_fixture.h"
#include "recorders/vtr/vtr.h"
#include "stdp_fixture.h"

struct VtrDone {
  u16 kind;
  u16 status;
  std::string text;
};

class VtrTest : public NetTest {
 public:
  VtrDevice* vtr = nullptr;
  std::vector<u16> events;
  std::vector<std::string> errors;
  std::vector<VtrDone> done;
  static inline u8 gMods = 0;  // bit n: modifier n held

  void SetUp() override {
    NetTest::SetUp();
    gMods = 0;
    VTR_SET_KEY_MODIFIER_HOOK([](i16 which) -> u8 { return (gMods >> which) & 1; });
    VTR_SET_WAIT_ABORT(0);
  }
  void TearDown() override {
    VTR_DISPOSE(&vtr);
    VTR_SET_KEY_MODIFIER_HOOK(nullptr);
    VTR_SET_WAIT_PUMP(nullptr, nullptr);
    VTR_SET_WAIT_ABORT(0);
    NetTest::TearDown();
  }

  static u8 Hook(VtrDevice*, u16 event, const void* value, void* ref) {
    auto* t = static_cast<VtrTest*>(ref);
    t->events.push_back(event);
    if (event == kVTR_EV_ERROR && value) {
      auto* p = static_cast<const u8*>(value);
      t->errors.emplace_back(reinterpret_cast<const char*>(p + 1), p[0]);
    }
    return 1;
  }
  static void Done(VtrDevice*, VtrJob* job, u16 status, ConstStringPtr text, void* ref) {
    auto* t = static_cast<VtrTest*>(ref);
    t->done.push_back({job->kind, status, text ? std::string(reinterpret_cast<const char*>(text + 1), text[0]) : ""});
  }

  VtrDevice* Make(VtrPrefs p, const char* name = "Deck", bool hook = true) {
    Str255 n;
    QV_PSTR_FROM_C(n, name);
    return VTR_NEW(n, &p, 0, hook ? Hook : nullptr, this);
  }
  static VtrPrefs Prefs(u16 protocol = 1) {
    VtrPrefs p;
    VTR_DEFAULT_PREFS(&p);
    p.protocol = protocol;
    return p;
  }
  u8 Job(u16 kind, u32 value = 0, const void* times = nullptr) {
    return VTR_JOB(vtr, kind, 0, 0, times, &value, nullptr, Done, this);
  }
  // One frame of the house clock, then the async pass and the object's idle.
  void Frame(u32 n = 1) {
    for (u32 i = 0; i < n; ++i) {
      const u32 before = QV_ASYNC_CLOCK_CYCLE();
      while (QV_ASYNC_CLOCK_CYCLE() == before) AdvanceTicks(1);
      _QV_CORE_YIELD_TO_CORE(0);
      if (vtr) VTR_IDLE(vtr);
    }
  }
  u32 FramesOf(u8 seconds) { return SMPTE_TIME2FRAMES(SMPTE_MAKE(0, 0, seconds, 0)); }
};
