// The pairing's question "Slave is Running as Master, Switch to Slave Mode?" as the standard
// question of the real window layer: a configured master meets a partner (a scripted server of the
// test) that reports itself slave-running-as-master; the question is asked from the idle pass,
// beneath it the connection is served (pings go out and are answered), and the answer decides; a
// quit beneath the question frees the context only once the question has returned.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "controls/controls_fixture.h"
#include "controls/qv_stddlg.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/test_app.h"
#include "net/cls.h"
#include "net/cls_adr.h"
#include "net/cls_server.h"
#include "net/cls_pipe.h"
#include "net/cls_client.h"
#include "platform/os_clock.h"
#include "platform/os_net.h"
#include "platform/os_png.h"
#include "platform/os_windows.h"
#include "server/base_master_slave.h"
#include "ui/menu_fixture.h"
#include "ui/qv_wind.h"

namespace {

std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

CLS_SERVER* gPeer = nullptr;
int gPings = 0;

// The partner: a slave that has taken over ('MSS1'), answering handshakes and pings.
u32 PeerData(void*, u32 code, void* data, u32, CLS_PIPE* pipe) {
  MEM_DISPOSE_PTR(&data);
  if (!gPeer || !pipe) return 1;
  if (code == kBASE_MS_HANDSHAKE) {
    BASE_MS_HANDSHAKE_REC r{};
    r.enabled = 1;
    r.state = kBASE_MS_MASTER;
    r.role = kBASE_MS_ROLE_SLAVE;
    r.baseId = FOURCC("DSDB");
    u8 wire[sizeof r];
    BASE_MASTER_SLAVE_ENCODE_HANDSHAKE(&r, wire);
    CLS_SERVER_SEND(gPeer, pipe, wire, kBASE_MS_HANDSHAKE_REPLY, sizeof wire);
  } else if (code == kBASE_MS_PING) {
    ++gPings;
    CLS_SERVER_SEND(gPeer, pipe, nullptr, kBASE_MS_PING_REPLY, 0);
  }
  return 1;
}

u8 Shown() { return 1; }

class PairingQuestionTest : public ControlsFixture {
 protected:
  void* context = nullptr;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    setenv("TAVIK_SYNC_PING_TICKS", "30", 1);
    ASSERT_TRUE(CLS_INIT());
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = 8;  // room for the reconnections the test makes
    gPeer = CLS_SERVER_INIT(&st, PeerData, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(gPeer, nullptr);
    gPings = 0;
    BASE_MS_PREFS p;
    BASE_MASTER_SLAVE_PREFS_DEFAULTS(&p);
    p.enabled = 1;
    p.role = kBASE_MS_ROLE_MASTER;
    CLS_ADR_SET_TCPIP(&p.address, 0x7F000001u, u16(gPeer->settings.tcpPort));
    ASSERT_TRUE(FT_PREFS_WRITE(&p, sizeof p, reinterpret_cast<const u8*>("\x0f" "Synchronization"), ap.settingsFolder,
                               2, nullptr));
    BASE_MASTER_SLAVE_SET_ASK_WINDOW(Shown);
    // the program's idle: the partner and the pairing are served
    gTestApp.onNull = [] {
      CLS_SERVER_IDLE(gPeer);
      BASE_MASTER_SLAVE_IDLE(gMS);
    };
  }
  void TearDown() override {
    gTestApp.onNull = nullptr;
    BASE_MASTER_SLAVE_SET_ASK_WINDOW(nullptr);
    BASE_MASTER_SLAVE_SET_ASK(nullptr);
    if (gMS) BASE_MASTER_SLAVE_KILL(gMS);
    CLS_SERVER_KILL(gPeer);
    gPeer = nullptr;
    unsetenv("TAVIK_SYNC_PING_TICKS");
    ControlsFixture::TearDown();
  }
  // Idle passes of the program with the clock running, until the test holds or the passes run out.
  template <typename DONE>
  static bool Run(DONE done, int passes = 3000) {
    for (int i = 0; i < passes; ++i) {
      if (done()) return true;
      OS_CLOCK_ADVANCE_US(1'000'000 / 60);
      _QV_CORE_YIELD_TO_CORE(0);  // the sockets' readiness, then the program's idle
      Drain();
      OS_NET_READY_WAIT(1);
    }
    return done();
  }
};

// The question window when it is up.
QVWIND* Question() {
  for (QVWIND* w = QV_WIND_GET_LIST_HEADER(); w; w = w->next)
    if (w->view && w->view->dlogId == 8801 && w->view->visible) return w;
  return nullptr;
}

std::string Text(QVWIND* w) {
  for (const QVELEMENT* e = w->elements; e; e = e->next)
    if (e->index == 3) return S(e->title);
  return {};
}

TEST_F(PairingQuestionTest, TheOperatorsAnswerDecidesWhileTheConnectionIsServedBeneathIt) {
  struct Case {
    const char* what;
    u16 answer;  // 1 yes, 2 no
  };
  for (const Case& c : {Case{"yes: this server follows its partner", 1}, Case{"no: it stays master", 2}}) {
    SCOPED_TRACE(c.what);
    Logged();
    context = BASE_MASTER_SLAVE_INIT(nullptr);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(Run([] { return Question() != nullptr; })) << "the question window came up";
    QVWIND* q = Question();
    EXPECT_EQ(Text(q), "Slave is Running as Master, Switch to Slave Mode?");
    Drain();
    OS_SURFACE* shot = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(q->view->window, &shot)) OS_PNG_WRITE((ArtefactDir() / "question.png").string(), Snapshot(shot));
    OS_SURF_DISPOSE(shot);
    // it waits while the program runs on: pings go out and are answered, nothing is decided
    const int pings = gPings;
    Run([] { return false; }, 300);
    EXPECT_GE(gPings - pings, 5) << "the pairing pinged its partner while the question was up";
    EXPECT_EQ(Question(), q);
    EXPECT_NE(gMS->state, u32(kBASE_MS_COPYING));
    EXPECT_FALSE(LoggedLine({"Switching to Slave mode"}));
    QV_WIND_HIT_ELEMENT(q, c.answer);
    Run([] { return Question() == nullptr; }, 10);
    EXPECT_EQ(Question(), nullptr) << "the window goes with the answer";
    if (c.answer == 1) {
      EXPECT_TRUE(LoggedLine({"Synchronization initialized. Switching to Slave mode."}));
      EXPECT_NE(gMS->state, u32(kBASE_MS_MASTER));
    } else {
      EXPECT_EQ(gMS->state, u32(kBASE_MS_MASTER));
      EXPECT_FALSE(LoggedLine({"Switching to Slave mode"}));
      // kept master: the next handshakes do not ask again
      Run([] { return Question() != nullptr; }, 300);
      EXPECT_EQ(Question(), nullptr) << "asked again after the operator said no";
      EXPECT_EQ(gMS->state, u32(kBASE_MS_MASTER));
      // the monitor's reconnect button starts the handshake over, and the question comes again
      ASSERT_NE(gMS->monitor, nullptr);
      MenuShell::Modifiers(u32(kOSMOD_OPTION));  // a master's reconnect takes the option key
      Run([] { return false; }, 8);  // the monitor's idle enables the button
      QV_WIND_HIT_ELEMENT(gMS->monitor, 3);
      MenuShell::Modifiers(0);
      EXPECT_TRUE(Run([] { return Question() != nullptr; })) << "asked again after a reconnect";
      // its take-over button makes this server master at the next pass
      MenuShell::Modifiers(u32(kOSMOD_OPTION));
      Run([] { return false; }, 8);  // the monitor's idle enables the button
      QV_WIND_HIT_ELEMENT(gMS->monitor, 4);
      MenuShell::Modifiers(0);
      ASSERT_NE(gMS->state, u32(kBASE_MS_MASTER)) << "starting again while the question is up";
      EXPECT_TRUE(Run([] { return gMS->state == kBASE_MS_MASTER; }, 30));
    }
    BASE_MASTER_SLAVE_KILL(gMS);
    context = nullptr;
  }
}

TEST_F(PairingQuestionTest, HeadlessThePolicyAnswersAndAQuitTakesTheWindowAlong) {
  // nobody sees a window: the policy's yes, at once
  BASE_MASTER_SLAVE_SET_ASK_WINDOW(nullptr);
  Logged();
  context = BASE_MASTER_SLAVE_INIT(nullptr);
  ASSERT_TRUE(Run([&] { return LoggedLine({"Switching to Slave mode"}); }));
  EXPECT_EQ(Question(), nullptr);
  BASE_MASTER_SLAVE_KILL(gMS);
  // a quit while the window is up closes it; a late hit finds nothing (ASan sees any use)
  BASE_MASTER_SLAVE_SET_ASK_WINDOW(Shown);
  context = BASE_MASTER_SLAVE_INIT(nullptr);
  ASSERT_TRUE(Run([] { return Question() != nullptr; }));
  BASE_MASTER_SLAVE_KILL(gMS);
  context = nullptr;
  EXPECT_EQ(gMS, nullptr);
  EXPECT_EQ(Question(), nullptr);
  Run([] { return false; }, 30);
}

}  // namespace
