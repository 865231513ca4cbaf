// The VTR object's 9-pin back end against the 9-pin deck emulator running in a second process, in
// real time, over a pseudo-terminal opened through the serial layer: the back end's blocking waits
// run against a deck that answers on its own, as a real one does. Play and stop move and hold the
// emulated tape, the status and time polls keep coming, and a deck that is gone takes the object
// off-line and local.
#include <poll.h>

#include <algorithm>
#include <chrono>

#include "emu_process.h"
#include "net/serial_fixture.h"
#include "recorders/vtr/vtr.h"
#include "stdp_fixture.h"
#include "vtr_prefs.h"

namespace {

class VtrEmuProcessTest : public SerialTest {
 public:
  EmuProcess peer;
  VtrDevice* vtr = nullptr;
  std::vector<u16> events;
  std::vector<Bytes> written;  // frames the back end wrote

  void SetUp() override {
    SerialTest::SetUp();
    OS_CLOCK_SET_MANUAL(false);  // the peer keeps its own time: so does this side
    CLS_PIPE_SET_TAP(Tap, this);
    // While the back end blocks, wait for the deck's bytes rather than spin.
    VTR_SET_WAIT_PUMP([](void* r) { static_cast<VtrEmuProcessTest*>(r)->WaitLine(); }, this);
    ASSERT_TRUE(peer.Start(TAVIK_EMU_PEER, far[0], home + "/peer", true));
  }
  void TearDown() override {
    VTR_DISPOSE(&vtr);
    peer.Stop();
    VTR_SET_WAIT_PUMP(nullptr, nullptr);
    CLS_PIPE_SET_TAP(nullptr, nullptr);
    OS_CLOCK_SET_MANUAL(true);
    SerialTest::TearDown();
  }
  // The object's line is the only pipe on this side, from its start-up on.
  static void Tap(CLS_PIPE*, u32, u8 out, const u8* bytes, u16 length, void* refcon) {
    if (out) static_cast<VtrEmuProcessTest*>(refcon)->written.emplace_back(bytes, bytes + length);
  }
  static u8 Hook(VtrDevice*, u16 event, const void*, void* ref) {
    static_cast<VtrEmuProcessTest*>(ref)->events.push_back(event);
    return 1;
  }
  void WaitLine() {
    pollfd p = {Port(0) ? Port(0)->fd : -1, POLLIN, 0};
    poll(&p, 1, 2);
  }
  // Idles the object until cond holds, for ten seconds at most.
  template <typename F>
  bool Until(F cond, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      _QV_CORE_YIELD_TO_CORE(0);
      VTR_IDLE(vtr);
      WaitLine();
    }
    return true;
  }
  bool Sent(const Bytes& b) const { return std::find(written.begin(), written.end(), b) != written.end(); }
  bool Saw(u16 e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
  u32 Tc() const { return VTR_TC_WORD(vtr->time_code); }
  void Open() {
    Str255 n;
    QV_PSTR_FROM_C(n, "Deck");
    const VtrPrefs p = VtrSerialPrefs(2, "ttyT0");
    vtr = VTR_NEW(n, &p, 0, Hook, this);
    ASSERT_NE(vtr, nullptr);
  }
};

}  // namespace

TEST_F(VtrEmuProcessTest, PlayMovesTheTapeAndStopHoldsIt) {
  Open();
  // The start-up ran against the other process: preset, device type, the two settings reads.
  EXPECT_TRUE(Sent({0x44, 0x31, 0x00, 0x05, 0x00, 0x00, 0x7A}));
  EXPECT_TRUE(Sent({0x00, 0x11, 0x11}));
  EXPECT_TRUE(Sent({0x41, 0x36, 0x00, 0x77}));
  EXPECT_TRUE(Sent({0x41, 0x9E, 0x00, 0xDF}));
  EXPECT_TRUE(Saw(kVTR_EV_DEVICE_TYPE));
  ASSERT_TRUE(Until([&] { return Saw(kVTR_EV_ONLINE) && VTR_TC_VALID(vtr->time_code); }));
  ASSERT_TRUE(Until([&] { return Sent({0x61, 0x20, 0x09, 0x8A}) && Sent({0x61, 0x0C, 0x11, 0x7E}); }));

  written.clear();
  EXPECT_EQ(VTR_TRANSPORT(vtr, 3, 0, 0), 1);
  ASSERT_TRUE(Until([&] { return Sent({0x20, 0x01, 0x21}); }));
  ASSERT_TRUE(Until([&] { return VTR_ST(vtr, kVTR_ST_PLAY); }));
  const u32 at = Tc();
  ASSERT_TRUE(Until([&] { return SMPTE_TIME2FRAMES(Tc()) >= SMPTE_TIME2FRAMES(at) + 5; }))
      << "the tape plays in real time";

  EXPECT_EQ(VTR_TRANSPORT(vtr, 1, 0, 0), 1);
  ASSERT_TRUE(Until([&] { return Sent({0x20, 0x00, 0x20}); }));
  ASSERT_TRUE(Until([&] { return VTR_ST(vtr, kVTR_ST_STOP) && !VTR_ST(vtr, kVTR_ST_PLAY); }));
  // Stopped: more status and time polls go out and the time code stays where it stopped. A time
  // poll answered just before the deck took the stop may still be on its way, so the position
  // is read once three more polls have gone out.
  const auto timePolls = [&] { return size_t(std::count(written.begin(), written.end(), Bytes{0x61, 0x0C, 0x11, 0x7E})); };
  const size_t before = timePolls();
  ASSERT_TRUE(Until([&] { return timePolls() >= before + 3; }));
  const u32 stopped = Tc();
  const size_t polls = timePolls();
  ASSERT_TRUE(Until([&] {
    return size_t(std::count(written.begin(), written.end(), Bytes{0x61, 0x0C, 0x11, 0x7E})) >= polls + 10;
  }));
  EXPECT_EQ(Tc(), stopped);
  EXPECT_EQ(VTR_IS_ONLINE(vtr), 1);
}

TEST_F(VtrEmuProcessTest, ADeckThatIsGoneTakesTheObjectOffLineAndLocal) {
  Open();
  ASSERT_TRUE(Until([&] { return vtr->reported_online == 1 && vtr->reported_local == 0; }));
  events.clear();
  peer.Kill();
  ASSERT_TRUE(Until([&] { return Saw(kVTR_EV_OFFLINE) && Saw(kVTR_EV_LOCAL); }));
  EXPECT_EQ(VTR_IS_ONLINE(vtr), 0);
  EXPECT_EQ(vtr->local, 1);
  EXPECT_TRUE(VTR_ST(vtr, kVTR_ST_LOCAL));
}
