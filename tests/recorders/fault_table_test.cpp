// Every way a recorder driver's protocol step can end badly, one table per driver: the peer refuses
// the step for good, never answers it, goes away while it runs, or the driver is killed under it.
// Each case checks that the owner hears exactly once and not of success, and that the driver (or a
// new one on the same link after a kill) completes its next command.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include <poll.h>

#include "amp_emulator.h"
#include "deck_fixture.h"
#include "framework/qv_async.h"
#include "framework/qv_due.h"
#include "net/cls_pipe_cmtb.h"
#include "net/serial_fixture.h"
#include "recorders/uvw.h"
#include "recorders/vdcp/vdcp_amp.h"
#include "uvw_emulator.h"
#include "vdcp_fixture.h"

namespace {

enum class Fault { kNak, kSilence, kOffline, kKill };

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::kNak: return "FinalNak";
    case Fault::kSilence: return "TimeOut";
    case Fault::kOffline: return "Offline";
    default: return "Kill";
  }
}

// ---- the VDCP client ----

// The step of a VDCP action: the frame (command and second byte) at which the fault strikes and
// how the action is started.
enum class VdcpStep { kLoad, kRecordPrepare, kDelete, kStop, kListFirstPage, kListNextPage, kListDuration };

struct VdcpFault {
  const char* step;
  VdcpStep kind;
  u8 command, second;  // the frame the fault answers
  u8 ps1;              // the port status the server reports meanwhile
  Fault fault;
};

class VdcpFaultTable : public StdpTest, public ::testing::WithParamInterface<VdcpFault> {
 protected:
  VdcpDriver* d = nullptr;
  VdcpPrefs prefs{};
  ScriptedServer server;
  VdcpReports reports;
  VdcpResults results;
  // Meets a frame the fault strikes: true when the server answers nothing (else `answer`).
  std::function<bool(const Bytes&, Bytes& answer)> strike;

  void SetUp() override {
    StdpTest::SetUp();
    VDCP_INIT_PREFS(&prefs);
  }
  void Serve() {
    for (const Bytes& w : link.writes) {
      server.frames.push_back(w);
      if (server.silent) continue;
      Bytes answer;
      if (strike && strike(w, answer) && answer.empty()) continue;
      link.Feed(answer.empty() ? server.Answer(w) : answer);
    }
    link.writes.clear();
  }
  void TearDown() override {
    VDCP_KILL(&d);
    StdpTest::TearDown();
  }
  void Online() {
    d = VDCP_NEW(&prefs, VdcpOwnerHook, &reports);
    ASSERT_NE(d, nullptr);
    MEM_LINK_ATTACH(d->pipe, &link);
    Pass(30);
    ASSERT_TRUE(d->port->online);
    ASSERT_TRUE(d->statusReceived);
  }
  void Pass(int n = 1) {
    for (int i = 0; i < n; ++i) {
      VDCP_IDLE(d);
      _QV_ASYNC_IDLE(nullptr);
      QV_DUE_RUN();
      Serve();
      AdvanceTicks(1);
    }
  }
  // A list walk over two IDs that needs a second page and a duration for each: the steps the list
  // rows strike at.
  static Bytes ListAnswer(const Bytes& f) {
    if (f.size() < 5 || f[2] != 0xB0) return {};
    if (f[3] == 0x11) return VF(0xB0, 0x91, Cat({0x00, 0x01}, IdExt("A")));
    if (f[3] == 0x02) return VF(0xB0, 0x82, Cat({0x00, 0x00}, IdExt("B")));
    if (f[3] == 0x14) return VF(0xB0, 0x94, {0x00, 0x00, 0x01, 0x00});
    return {};
  }
  u8 Start(VdcpStep kind) {
    static VdcpClip clip = Clip("A");
    static VdcpClip rec = Clip("REC", {0, 1, 0, 0});
    static const u8 id[] = {1, 'A'};
    switch (kind) {
      case VdcpStep::kLoad: return VDCP_PORT_CONTROL(d, kVDCP_LOAD, 0, &clip, 0, VdcpCompletion, results.Ref());
      case VdcpStep::kRecordPrepare:
        return VDCP_PORT_CONTROL(d, kVDCP_RECORD_PREPARE, 0, &rec, 0, VdcpCompletion, results.Ref());
      case VdcpStep::kDelete:
        return VDCP_PORT_CONTROL(d, kVDCP_DELETE, 0, const_cast<u8*>(id), 0, VdcpCompletion, results.Ref());
      case VdcpStep::kStop: return VDCP_PORT_CONTROL(d, kVDCP_STOP, 0, nullptr, 0, VdcpCompletion, results.Ref());
      default: return VDCP_DISK_CONTROL(d, kVDCP_LIST, nullptr, VdcpCompletion, results.Ref());
    }
  }
};

TEST_P(VdcpFaultTable, TheOwnerHearsOneFailureAndTheNextCommandCompletes) {
  const VdcpFault& c = GetParam();
  server.ps1 = c.ps1;
  Online();
  bool faulty = true, struck = false;  // the fault holds until the recovery
  server.custom = ListAnswer;
  strike = [&](const Bytes& f, Bytes& answer) {
    if (!faulty || f.size() < 5 || f[2] != c.command || f[3] != c.second) return false;
    struck = true;
    if (c.fault == Fault::kNak) answer = {0x05, 0x01};  // refused for good
    if (c.fault == Fault::kOffline) server.silent = true;
    return true;
  };
  ASSERT_EQ(Start(c.kind), 1);
  if (c.fault == Fault::kKill) {
    for (int i = 0; i < 60 && !struck; ++i) Pass();
    ASSERT_TRUE(struck);
    ASSERT_TRUE(results.got.empty());
    VDCP_KILL(&d);
    ASSERT_EQ(results.got.size(), 1u);
    EXPECT_EQ(results.got[0].result, kDECK_ABORTED);
  } else {
    Pass(60 * 25);  // past the port's time-outs and the cue watchdog
    ASSERT_TRUE(struck);
    ASSERT_EQ(results.got.size(), 1u) << "exactly one completion";
    EXPECT_NE(results.got[0].result, kDECK_DONE);
    if (c.fault == Fault::kOffline) {
      EXPECT_FALSE(d->port->online);
    }
  }
  // The driver (a new one after a kill) completes its next command: the same step without the fault.
  faulty = false;
  server.silent = false;
  if (!d) {
    server.frames.clear();
    Online();
  } else {
    Pass(60 * 10);
    ASSERT_TRUE(d->port->online);
  }
  results.got.clear();
  const bool cue = c.kind == VdcpStep::kLoad || c.kind == VdcpStep::kRecordPrepare;
  ASSERT_EQ(Start(c.kind), 1);
  Pass(4);
  if (cue) {
    server.ps1 = u8(c.ps1 | 0x02);  // the cue flag, then cue done
    Pass(4);
    server.ps1 = u8((c.ps1 & ~0x02) | 0x80);
    Pass(4);
  }
  Pass(10);
  ASSERT_EQ(results.got.size(), 1u);
  EXPECT_EQ(results.got[0].result, kDECK_DONE);
}

std::vector<VdcpFault> VdcpCases() {
  struct Step {
    const char* name;
    VdcpStep kind;
    u8 command, second, ps1;
  };
  const Step steps[] = {
      {"Load", VdcpStep::kLoad, 0xA0, 0x24, 0x01},
      {"RecordPrepare", VdcpStep::kRecordPrepare, 0xA0, 0x23, 0x01},
      {"Delete", VdcpStep::kDelete, 0xA0, 0x26, 0x01},
      {"Stop", VdcpStep::kStop, 0x10, 0x00, 0x04},
      {"ListFirstPage", VdcpStep::kListFirstPage, 0xB0, 0x11, 0x01},
      {"ListNextPage", VdcpStep::kListNextPage, 0xB0, 0x02, 0x01},
      {"ListDuration", VdcpStep::kListDuration, 0xB0, 0x14, 0x01},
  };
  std::vector<VdcpFault> all;
  for (const Step& s : steps)
    for (Fault f : {Fault::kNak, Fault::kSilence, Fault::kOffline, Fault::kKill})
      all.push_back({s.name, s.kind, s.command, s.second, s.ps1, f});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Vdcp, VdcpFaultTable, ::testing::ValuesIn(VdcpCases()),
                         [](const ::testing::TestParamInfo<VdcpFault>& i) {
                           return std::string(i.param.step) + FaultName(i.param.fault);
                         });

// ---- the 9-pin deck driver ----

// The step a fault strikes: the frame the driver writes for it (its first bytes) and how it starts.
struct DeckFault {
  const char* step;
  DeckAction action;
  f32 value;
  Bytes frame;
  Fault fault;
};

class Srs422aFaultTable : public StdpTest, public ::testing::WithParamInterface<DeckFault> {
 protected:
  SRS422A* d = nullptr;
  ScriptedDeck deck;
  Owner owner;
  Results results;

  void TearDown() override {
    SRS422A_KILL(&d);
    StdpTest::TearDown();
  }
  void Make() {
    Srs422aPrefs prefs;
    SRS422A_INIT_PREFS(&prefs);
    d = SRS422A_NEW(&prefs, OwnerHook, &owner);
    ASSERT_NE(d, nullptr);
    MEM_LINK_ATTACH(d->pipe, &link);
  }
  // One idle pass of the driver, the deck answers what it was sent, and a tick goes by.
  std::function<bool(const Bytes&, Bytes& answer)> strike;  // as for the VDCP table

  void Pass(int n = 1) {
    for (int i = 0; i < n; ++i) {
      SRS422A_IDLE(d);
      for (const Bytes& w : link.writes) {
        deck.frames.push_back(w);
        if (deck.silent) continue;
        Bytes answer;
        if (strike && strike(w, answer) && answer.empty()) continue;
        link.Feed(answer.empty() ? deck.Answer(w) : answer);
      }
      link.writes.clear();
      AdvanceTicks(1);
    }
  }
  template <typename F>
  bool Until(F cond, int passes) {
    for (int i = 0; i < passes && !cond(); ++i) Pass();
    return cond();
  }
  bool Online() {
    return Until([&] { return d->port->online && !(d->status & kSRS422A_OFFLINE) && d->time != kSMPTE_NO_TIME; },
                 60 * 30);
  }
  DECK_REF Ref() { return reinterpret_cast<DECK_REF>(&results); }
};

TEST_P(Srs422aFaultTable, TheOwnerHearsOneFailureAndTheNextCommandCompletes) {
  const DeckFault& c = GetParam();
  Make();
  ASSERT_TRUE(Online());
  bool faulty = true, struck = false;
  strike = [&](const Bytes& f, Bytes& answer) {
    if (!faulty || f.size() < c.frame.size() || !std::equal(c.frame.begin(), c.frame.end(), f.begin())) return false;
    struck = true;
    if (c.fault == Fault::kNak) answer = Frame({0x11, 0x12, 0x01});  // undefined command: not resent
    if (c.fault == Fault::kOffline) deck.silent = true;
    return true;
  };
  SMPTERec target{0, 1, 0, 0};
  ASSERT_EQ(SRS422A_CONTROL(d, c.action, c.value, c.action == kDECK_CUE ? &target : nullptr, ResultHook, Ref()), 1);
  if (c.fault == Fault::kKill) {
    ASSERT_TRUE(Until([&] { return struck; }, 60));
    ASSERT_TRUE(results.got.empty());
    SRS422A_KILL(&d);
    ASSERT_EQ(results.got.size(), 1u);
    EXPECT_NE(results.got[0], kDECK_DONE);
  } else {
    Pass(60 * 25);  // past the port's time-outs and the job's deadline
    ASSERT_TRUE(struck);
    ASSERT_EQ(results.got.size(), 1u) << "exactly one completion";
    EXPECT_NE(results.got[0], kDECK_DONE);
    if (c.fault == Fault::kOffline) {
      EXPECT_TRUE(d->status & kSRS422A_OFFLINE);
    }
  }
  // The driver (a new one after a kill) plays when asked next.
  faulty = false;
  deck.silent = false;
  if (!d) Make();
  ASSERT_TRUE(Online());
  results.got.clear();
  ASSERT_EQ(SRS422A_CONTROL(d, kDECK_PLAY, 1.0f, nullptr, ResultHook, Ref()), 1);
  ASSERT_TRUE(Until([&] { return !results.got.empty(); }, 60));
  EXPECT_EQ(results.got, std::vector<i32>{kDECK_DONE});
}

std::vector<DeckFault> Srs422aCases() {
  struct Step {
    const char* name;
    DeckAction action;
    f32 value;
    Bytes frame;
  };
  const Step steps[] = {
      {"Play", kDECK_PLAY, 1.0f, {0x20, 0x01}},
      {"Stop", kDECK_STOP, 0, {0x20, 0x00}},
      {"Eject", kDECK_EJECT, 0, {0x20, 0x0F}},
      {"Cue", kDECK_CUE, 0, {0x24, 0x31}},
      {"Search", kDECK_SEARCH, 5.0f, {0x21, 0x13, 0x14}}  // a 10 s deadline,
  };
  std::vector<DeckFault> all;
  for (const Step& s : steps)
    for (Fault f : {Fault::kNak, Fault::kSilence, Fault::kOffline, Fault::kKill})
      all.push_back({s.name, s.action, s.value, s.frame, f});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Srs422a, Srs422aFaultTable, ::testing::ValuesIn(Srs422aCases()),
                         [](const ::testing::TestParamInfo<DeckFault>& i) {
                           return std::string(i.param.step) + FaultName(i.param.fault);
                         });

// ---- the AMP client ----

struct AmpFault {
  const char* step;
  VdcpStep kind;
  u8 group, second;  // the command the fault answers
  Fault fault;
};

class AmpFaultTable : public NetTest, public ::testing::WithParamInterface<AmpFault> {
 protected:
  AmpEmu emu;
  VdcpDriver* d = nullptr;
  VdcpReports reports;
  VdcpResults results;

  void SetUp() override {
    NetTest::SetUp();
    emu.clips = {{"AB", SMPTE_MAKE(0, 1, 0, 0)}, {"CD", SMPTE_MAKE(0, 0, 30, 0)}};
  }
  void TearDown() override {
    VDCP_AMP_KILL(&d);
    NetTest::TearDown();
  }
  void Make() {
    VdcpPrefs p;
    VDCP_AMP_INIT_PREFS(&p);
    p.address = Loopback(emu.port);
    p.playPort = 1;
    d = VDCP_AMP_NEW(&p, VdcpOwnerHook, &reports);
    ASSERT_NE(d, nullptr);
  }
  // Idle the client, let the server answer, and move the clock on a tick when no byte is on its way.
  void Pass() {
    VDCP_AMP_IDLE(d);
    _QV_CORE_YIELD_TO_CORE(0);
    emu.Poll();
    u16 waiting = 0;
    CLS_PIPE_COUNT(d->pipe, &waiting);
    pollfd p{emu.client, POLLIN, 0};
    if (waiting == 0 && (emu.client < 0 || poll(&p, 1, 1) == 0)) AdvanceTicks(1);
  }
  template <typename F>
  bool Until(F cond, int passes = 20000) {
    for (int i = 0; i < passes && !cond(); ++i) Pass();
    return cond();
  }
  bool Ready() {
    return Until([&] {
      return emu.autoMode && d->statusReceived && !(d->status & kVDCP_ST_OFFLINE) && d->port->queue == nullptr;
    });
  }
  u8 Start(VdcpStep kind) {
    static VdcpClip clip = Clip("AB");
    static VdcpClip rec = Clip("REC", {0, 0, 20, 0});
    static const u8 id[] = {2, 'A', 'B'};
    switch (kind) {
      case VdcpStep::kLoad: return VDCP_AMP_PORT_CONTROL(d, kVDCP_LOAD, 0, &clip, 0, VdcpCompletion, results.Ref());
      case VdcpStep::kRecordPrepare:
        return VDCP_AMP_PORT_CONTROL(d, kVDCP_RECORD_PREPARE, 0, &rec, 0, VdcpCompletion, results.Ref());
      case VdcpStep::kDelete:
        return VDCP_AMP_PORT_CONTROL(d, kVDCP_DELETE, 0, const_cast<u8*>(id), 0, VdcpCompletion, results.Ref());
      case VdcpStep::kStop: return VDCP_AMP_PORT_CONTROL(d, kVDCP_PLAY, 0, nullptr, 0, VdcpCompletion, results.Ref());
      default: return VDCP_AMP_DISK_CONTROL(d, kVDCP_LIST, nullptr, VdcpCompletion, results.Ref());
    }
  }
};

TEST_P(AmpFaultTable, TheOwnerHearsOneFailureAndTheNextCommandCompletes) {
  const AmpFault& c = GetParam();
  Make();
  ASSERT_TRUE(Ready());
  const u16 key = AmpEmu::Key(c.group, c.second);
  // The fault holds until the recovery: a list walk that restarts meets it again.
  emu.behaviour[key] = c.fault == Fault::kNak       ? AmpEmu::kNAK
                       : c.fault == Fault::kOffline ? AmpEmu::kDROP
                                                    : AmpEmu::kSILENT;
  const int before = emu.Count(c.group, c.second);
  ASSERT_EQ(Start(c.kind), 1);
  if (c.fault == Fault::kKill) {
    ASSERT_TRUE(Until([&] { return emu.Count(c.group, c.second) > before; }));
    ASSERT_TRUE(results.got.empty());
    VDCP_AMP_KILL(&d);
    ASSERT_EQ(results.got.size(), 1u);
    EXPECT_EQ(results.got[0].result, kDECK_ABORTED);
  } else {
    ASSERT_TRUE(Until([&] { return !results.got.empty(); }));
    EXPECT_GT(emu.Count(c.group, c.second), before);
    for (int i = 0; i < 60 * 25; ++i) Pass();  // past every time-out and the cue watchdog
    ASSERT_EQ(results.got.size(), 1u) << "exactly one completion";
    EXPECT_NE(results.got[0].result, kDECK_DONE);
  }
  // The client (a new one after a kill) completes the same step without the fault.
  emu.behaviour.erase(key);
  if (!d) Make();
  ASSERT_TRUE(Ready());
  results.got.clear();
  ASSERT_EQ(Start(c.kind), 1);
  ASSERT_TRUE(Until([&] { return !results.got.empty(); }));
  EXPECT_EQ(results.got[0].result, kDECK_DONE);
  for (int i = 0; i < 60; ++i) Pass();
  EXPECT_EQ(results.got.size(), 1u);
}

std::vector<AmpFault> AmpCases() {
  struct Step {
    const char* name;
    VdcpStep kind;
    u8 group, second;
  };
  const Step steps[] = {
      {"Load", VdcpStep::kLoad, 0xA, 0x04},
      {"RecordPrepare", VdcpStep::kRecordPrepare, 0xA, 0x02},
      {"Delete", VdcpStep::kDelete, 0xA, 0x10},
      {"Play", VdcpStep::kStop, 0x2, 0x01},
      {"ListCount", VdcpStep::kListFirstPage, 0xA, 0x26},
      {"ListFirstEntry", VdcpStep::kListFirstPage, 0xA, 0x14},
      {"ListNextEntry", VdcpStep::kListNextPage, 0xA, 0x15},
      {"ListDuration", VdcpStep::kListDuration, 0xA, 0x17},
  };
  std::vector<AmpFault> all;
  for (const Step& s : steps)
    for (Fault f : {Fault::kNak, Fault::kSilence, Fault::kOffline, Fault::kKill})
      all.push_back({s.name, s.kind, s.group, s.second, f});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Amp, AmpFaultTable, ::testing::ValuesIn(AmpCases()),
                         [](const ::testing::TestParamInfo<AmpFault>& i) {
                           return std::string(i.param.step) + FaultName(i.param.fault);
                         });

// ---- the UVW-1400 driver ----

// A command is one byte per acknowledge; a fault strikes once the deck has taken `after` of its
// bytes. A silent deck is the time-out and the off-line case in one: the driver goes off-line.
struct UvwFault {
  const char* step;
  u32 action;
  size_t after;
  Fault fault;
};

std::vector<std::pair<DECK_REF, i32>>* gUvwEnds = nullptr;
u32 UvwEnd(i32 result, DECK_REF ref) {
  gUvwEnds->emplace_back(ref, result);
  return 0;
}
u32 UvwHook(void*, u32, u32, void*, void*) { return 0; }

class UvwFaultTable : public SerialTest, public ::testing::WithParamInterface<UvwFault> {
 protected:
  UvwDriver* d = nullptr;
  UvwEmu* deck = nullptr;
  std::vector<std::pair<DECK_REF, i32>> ends;
  int driverFd = -1;

  void SetUp() override {
    SerialTest::SetUp();
    gUvwEnds = &ends;
    deck = new UvwEmu(far[0]);
    Make();
  }
  void TearDown() override {
    UVW_KILL(&d);
    delete deck;
    gUvwEnds = nullptr;
    SerialTest::TearDown();
  }
  void Make() {
    UvwPrefs p;
    UVW_INIT_PREFS(&p);
    p.kind = kCLS_ADR_SERIAL;
    SetP(p.serialName, "ttyT0");
    d = UVW_NEW(&p, UvwHook, nullptr);
    ASSERT_NE(d, nullptr);
    driverFd = static_cast<CLS_PIPE_CMTB*>(d->pipe->xport)->con->fd;
  }
  // Idle the driver, let the deck answer, and move the clock on a tick when no byte is on its way.
  void Pass() {
    UVW_IDLE(d);
    deck->Poll();
    pollfd p[2] = {{driverFd, POLLIN, 0}, {far[0], POLLIN, 0}};
    if (poll(p, 2, 1) == 0) AdvanceTicks(1);
  }
  template <typename F>
  bool Until(F cond, int passes = 20000) {
    for (int i = 0; i < passes && !cond(); ++i) Pass();
    return cond();
  }
  bool Online() {
    return Until([&] { return (d->status & kUVW_STOP) && !(d->status & kUVW_OFFLINE) && d->state == 0; });
  }
  // The command bytes the deck took, polls left out.
  size_t CommandBytes() const {
    size_t n = 0;
    for (u8 b : deck->received) n += b != 0xD7 && b != 0xA0 && b != 0xB0 && b != 0x67 && b != 0xB2;
    return n;
  }
  u8 Start(u32 action, DECK_REF ref) {
    static SMPTERec target = SMPTE_REC(SMPTE_MAKE(1, 2, 3, 4));
    return UVW_CONTROL(d, action, action == kDECK_PLAY ? 100.0f : 0, action == kDECK_CUE ? &target : nullptr,
                       UvwEnd, ref);
  }
};

TEST_P(UvwFaultTable, TheOwnerHearsOneFailureAndTheNextCommandCompletes) {
  const UvwFault& c = GetParam();
  ASSERT_TRUE(Online());
  deck->received.clear();
  if (c.after == 0) deck->behaviour = c.fault == Fault::kNak ? UvwEmu::kNAK : UvwEmu::kSILENT;
  ASSERT_EQ(Start(c.action, 1), 1);
  if (c.after) {
    ASSERT_TRUE(Until([&] { return CommandBytes() >= c.after; }));
    ASSERT_TRUE(ends.empty());
    deck->behaviour = c.fault == Fault::kNak ? UvwEmu::kNAK : UvwEmu::kSILENT;
  }
  if (c.fault == Fault::kKill) {
    ASSERT_TRUE(Until([&] { return CommandBytes() > c.after; }));
    ASSERT_TRUE(ends.empty());
    UVW_KILL(&d);
  } else {
    ASSERT_TRUE(Until([&] { return !ends.empty(); }));
    for (int i = 0; i < 60 * 5; ++i) Pass();  // nothing more comes
    if (c.fault == Fault::kSilence) {
      EXPECT_TRUE(d->status & kUVW_OFFLINE);
    }
  }
  ASSERT_EQ(ends.size(), 1u) << "exactly one completion";
  EXPECT_EQ(ends[0].first, DECK_REF(1));
  EXPECT_NE(ends[0].second, 0);
  // The driver (a new one after a kill) completes the same command on an answering deck.
  deck->behaviour = UvwEmu::kANSWER;
  if (!d) Make();
  ASSERT_TRUE(Online());
  ends.clear();
  ASSERT_EQ(Start(c.action, 2), 1);
  ASSERT_TRUE(Until([&] { return !ends.empty(); }));
  EXPECT_EQ(ends, (std::vector<std::pair<DECK_REF, i32>>{{DECK_REF(2), 0}}));
}

std::vector<UvwFault> UvwCases() {
  struct Step {
    const char* name;
    u32 action;
    size_t after;
  };
  const Step steps[] = {
      {"Play", kDECK_PLAY, 0}, {"Stop", kDECK_STOP, 0},       {"Eject", kDECK_EJECT, 0},
      {"CueFirstByte", kDECK_CUE, 0}, {"CueTargetDigits", kDECK_CUE, 4}, {"CueFinalByte", kDECK_CUE, 10},
  };
  std::vector<UvwFault> all;
  for (const Step& s : steps)
    for (Fault f : {Fault::kNak, Fault::kSilence, Fault::kKill}) all.push_back({s.name, s.action, s.after, f});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Uvw, UvwFaultTable, ::testing::ValuesIn(UvwCases()),
                         [](const ::testing::TestParamInfo<UvwFault>& i) {
                           return std::string(i.param.step) + FaultName(i.param.fault);
                         });

}  // namespace
