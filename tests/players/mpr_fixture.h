// A started framework with the player system on a temporary home, a stopped clock that tests move,
// and helpers to write setup files, drive the idle hook and record completions.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/mem.h"
#include "framework/qvt.h"
#include "media/sm.h"
#include "platform/os_clock.h"
#include "players/mpr.h"

// One completion as the player system delivered it.
struct Completion {
  u32 deviceId;
  i32 error;
  u16 cmd;
  u32 clipRef;
  std::vector<u8> data;
  u32 refcon;
};

// On any fixture that starts the framework (the window layer's, for tests of the players' windows).
template <class Base>
class PlayerTestOn : public Base {
 protected:
  static inline std::vector<Completion>* gDone = nullptr;
  std::vector<Completion> done;

  void SetUp() override {
    Base::SetUp();
    gDone = &done;
    SM_SET_OUTPUTS(nullptr, 0);
    SMPTE_SET_FORMAT(kSMPTE_25);
    // The test clock at the edge of a tick and the wall clock at a known second there, so that the
    // ticks and the frames of the time of day keep one phase in every run.
    const u64 edge = ((u64(OS_CLOCK_TICKS()) + 1) * 1000000 + 59) / 60;
    OS_CLOCK_ADVANCE_US(edge - OS_CLOCK_STEADY_US());
    OS_CLOCK_SET_WALL_US(i64(1797000000) * 1000000);
  }
  void TearDown() override {
    MPR_KILL();
    SM_SET_OUTPUTS(nullptr, 0);
    gDone = nullptr;
    Base::TearDown();
  }

  std::string SetupPath(const char* name) const {
    return this->home + "/TAVIK Test Settings/" + name + ".intel";
  }
  void WriteSetups(const char* name, const std::vector<DEVSETUP>& setups) const {
    std::filesystem::create_directories(this->home + "/TAVIK Test Settings");
    std::ofstream f(SetupPath(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(setups.data()), std::streamsize(setups.size() * sizeof(DEVSETUP)));
  }
  std::vector<DEVSETUP> ReadSetups(const char* name) const {
    std::ifstream f(SetupPath(name), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    std::vector<DEVSETUP> out(bytes.size() / sizeof(DEVSETUP));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(DEVSETUP));
    return out;
  }

  static DEVSETUP Setup(u16 type, const char* name, u32 id, u32 flags = 0) {
    DEVSETUP s{};
    s.type = type;
    QV_PSTR_FROM_C(s.name, name, 63);
    s.deviceId = id;
    s.flags = flags;
    return s;
  }

  // Starts the system over the given stored players.
  void StartWith(const std::vector<DEVSETUP>& players, u32 flags = 0) {
    if (!players.empty()) WriteSetups("MPR Device Setup", players);
    ASSERT_EQ(MPR_INIT_EXT(flags, 0), 1);
  }

  static u32 Record(u32 id, i32 error, u16 cmd, u32 clipRef, void* data, u32 size, u32 refcon) {
    Completion c{id, error, cmd, clipRef, {}, refcon};
    if (data && size) c.data.assign(static_cast<u8*>(data), static_cast<u8*>(data) + size);
    // Handed-over results are the completion's to free.
    if (cmd == kMPR_CLOSE_RECORD || cmd == kMPR_CLIPLIST) MEM_DISPOSE_PTR(&data);
    if (gDone) gDone->push_back(c);
    return 0;
  }

  u8 Send(u32 id, u16 cmd, const void* data = nullptr, const MPR_WHEN* when = nullptr, u32 refcon = 0,
          u32 clipRef = 0) {
    return MPR_CONTROL(id, cmd, clipRef, data, when, Record, refcon);
  }

  static void Idle(int passes = 1) {
    for (int i = 0; i < passes; ++i) _MPR_IDLE(nullptr);
  }
  // Moves the clock on and gives the players one pass.
  static void Advance(u64 ms) {
    OS_CLOCK_ADVANCE_US(ms * 1000);
    Idle();
  }

  static DEVSTATUS Status(u32 id) {
    DEVSTATUS s{};
    EXPECT_TRUE(MPR_GET_STATUS(id, &s));
    return s;
  }
  static std::string Tc(SMPTERec r) {
    Str255 t;
    SMPTE_TIME2STRING(SMPTE_WORD(r), t, 1);
    return std::string(reinterpret_cast<char*>(t + 1), t[0]);
  }
  bool LoggedContains(const std::string& text) {
    for (const std::string& l : this->Logged())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

using PlayerTest = PlayerTestOn<LoggedTest>;
