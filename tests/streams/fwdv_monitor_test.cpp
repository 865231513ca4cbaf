// The FireWire DV monitor window through a recording window layer: how it is made and titled,
// what its elements show and what their hits do.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <map>
#include <string>
#include <tuple>

#include "framework/log_capture.h"
#include "framework/qv_ui_services.h"
#include "platform/os_clock.h"
#include "platform/os_firewire.h"
#include "streams/fwdv.h"
#include "streams/gvr_socket.h"

namespace {

constexpr u64 kDECK = 0x0800460102030405ull;

// Stands in for the window layer's own window: its address is cast to QVWIND* and handed out as
// the handle, and Of() casts it back. That holds only while the code under test treats the handle
// as opaque.
struct FakeWindow {
  i16 layout = 0;
  u32 flags = 0;
  u32 windowClass = 0;
  QVWINDHOOK hook = nullptr;
  void* userData = nullptr;
  std::string title;
  bool shown = false, closed = false;
  std::map<u16, i32> values;
  std::map<u16, u16> variants;
  std::map<u16, u8> visible;
  std::tuple<u16, i32, i32, i32, i32, i32> meter{};
  QVWIND* Window() { return reinterpret_cast<QVWIND*>(this); }
  // Calls the hook as the window layer would, with the user data given when the window was made.
  // The tests send 14 with an element number to hit that element, and 22 before they read element
  // values back.
  u32 Send(i16 message, u16 element = 0, std::uintptr_t x = 0) {
    return hook(Window(), message, 0, element, nullptr, x, userData);
  }
};

// Every window made, the router's own monitor among them.
std::list<FakeWindow>* gWins = nullptr;
FakeWindow* Of(void* w) { return static_cast<FakeWindow*>(w); }

class FwdvMonitorTest : public LoggedTest {
 protected:
  QVUISERVICES ui{};
  // Has to be a list: the device keeps pointers to these windows and the tests keep references,
  // and emplace_back on a vector could move them.
  std::list<FakeWindow> wins;
  FWDV_DEVICE* dev = nullptr;

  // The DV monitors open now (the fake keeps closed windows: the router's monitor stays).
  std::vector<FakeWindow*> Monitors() {
    std::vector<FakeWindow*> out;
    for (FakeWindow& w : wins)
      if (w.layout == 4900 && !w.closed) out.push_back(&w);
    return out;
  }
  // More or fewer than one open monitor fails the test, but a value must still be returned, so an
  // empty result falls back to a static dummy window instead of calling back() on an empty vector.
  FakeWindow& Monitor() {
    std::vector<FakeWindow*> m = Monitors();
    EXPECT_EQ(m.size(), 1u);
    static FakeWindow none;
    return m.empty() ? none : *m.back();
  }

  void SetUp() override {
    LoggedTest::SetUp();
    gWins = &wins;
    // The service slots are plain function pointers, so the lambdas can't capture and reach the
    // list through gWins.
    ui.windowNewExt = [](i16 layout, u32 flags, QVWINDHOOK hook, void* userData, u32 cls) -> QVWIND* {
      FakeWindow& w = gWins->emplace_back();
      w.layout = layout, w.flags = flags, w.hook = hook, w.userData = userData, w.windowClass = cls;
      // The hook gets message 18 before the handle is returned, so the window's fields are filled
      // in first. Titles and element values set during that call already land in the record.
      hook(w.Window(), 18, 0, 0, nullptr, 0, userData);
      return w.Window();
    };
    ui.windowSetTitle = [](QVWIND* w, ConstStringPtr t) { Of(w)->title.assign(reinterpret_cast<const char*>(t + 1), t[0]); };
    ui.windowShowPrefered = [](QVWIND* w) { Of(w)->shown = true; };
    ui.windowClose = [](QVWIND* w) { Of(w)->closed = true; };
    ui.elementSetValue = [](QVWIND* w, u16 e, i32 v) { Of(w)->values[e] = v; };
    ui.elementSetVariant = [](QVWIND* w, u16 e, u16 v) { Of(w)->variants[e] = v; };
    ui.elementSetVis = [](QVWIND* w, u16 e, u8 on) { Of(w)->visible[e] = on; };
    ui.meterSetup = [](QVWIND* w, u16 e, i32 a, i32 b, i32 c, i32 d, i32 f) { Of(w)->meter = {e, a, b, c, d, f}; };
    QV_UI_INSTALL(&ui);
    OS_FW_BUS_CREATE();
    ASSERT_TRUE(OS_FW_DECK_ADD(OS_FW_DECK_DESC{kDECK, "DV Deck", false, true, ""}));
  }
  void TearDown() override {
    // The device goes first, while the services and the window list are still in place, because
    // closing it closes its monitor through windowClose.
    FWDV_DEVICE_CLOSE(&dev);
    QV_UI_INSTALL(nullptr);
    OS_FW_BUS_DESTROY();
    _GVR_KILL();
    gWins = nullptr;
    LoggedTest::TearDown();
  }
  // Opens for DV I/O alone, with id 0 so that the one deck on the bus is taken. The ASSERT leaves
  // only this helper, not the test that called it.
  void Open(u32 options, u32 captureBuffer = 200) {
    FwdvPrefs p;
    FWDV_INIT_PREFS(&p);
    p.deviceType = kFWDV_TYPE_STREAM;
    p.options = options;
    p.captureBuffer = captureBuffer;
    Str63 name;
    QV_PSTR_FROM_C(name, "Studio DV", 63);
    dev = FWDV_DEVICE_OPEN(0, 0, kFWDV_DV_IO, nullptr, 0, name, &p);
    ASSERT_NE(dev, nullptr);
  }
};

TEST_F(FwdvMonitorTest, OpensTitledWithTheUniqueIdUnlessTheFlagSaysNone) {
  Open(0);
  FakeWindow& win = Monitor();
  EXPECT_EQ(win.flags, 0x4061u);
  EXPECT_EQ(win.windowClass, FOURCC("FIRm"));
  EXPECT_EQ(win.title, "Studio DV - 0800460102030405");
  EXPECT_TRUE(win.shown);
  // The capture pool's gauge: N = 200 blocks.
  EXPECT_EQ(win.meter, std::make_tuple(u16(10), 3, 0, 150, 175, 200));
  EXPECT_EQ(win.variants[4], 1);
  EXPECT_EQ(win.variants[8], 1);
  EXPECT_EQ(win.variants[9], 1);
  EXPECT_EQ(win.visible[7], 0) << "no picture without the transcoder";
  FWDV_DEVICE_CLOSE(&dev);
  EXPECT_TRUE(win.closed);
  // Closed windows stay in the list, so an unchanged count proves that no window was made at all,
  // not merely that none is open.
  const size_t made = wins.size();
  Open(kFWDV_NO_MONITOR);
  EXPECT_EQ(wins.size(), made);
}

TEST_F(FwdvMonitorTest, ThePoolGaugeFollowsTheCaptureBufferSize) {
  for (u32 n : {125u, 1000u}) {
    Open(0, n);
    // The two marks sit a fixed 50 and 25 blocks below the top rather than at a fraction of it:
    // 125 gives 75 and 100, 1000 gives 950 and 975.
    EXPECT_EQ(Monitor().meter, std::make_tuple(u16(10), 3, 0, i32(n) - 50, i32(n) - 25, i32(n)));
    FWDV_DEVICE_CLOSE(&dev);
  }
}

TEST_F(FwdvMonitorTest, ButtonsRunTheDirectionsAndTheDroppedLampIsCleared) {
  Open(0);
  FakeWindow& win = Monitor();
  win.Send(14, 1);
  win.Send(22);
  EXPECT_EQ(win.values[1], 1) << "capturing";
  EXPECT_EQ(win.values[3], 0);
  win.Send(14, 2);
  win.Send(22);
  EXPECT_EQ(win.values[1], 0);
  EXPECT_EQ(win.values[2], 1) << "playing out";
  win.Send(14, 3);
  win.Send(22);
  EXPECT_EQ(win.values[2], 0);
  EXPECT_EQ(win.values[3], 1) << "stopped";
  OS_FW_DECK_DROP_FRAMES(kDECK, 3);
  // The drops are counted on the bus's thread, so the count can be compared with 3 only after that
  // thread has caught up.
  OS_FW_BUS_SETTLE();
  ASSERT_EQ(FWDV_DEVICE_DROPPED_FRAMES(dev), 3u);
  // Hitting the lamp takes the count and zeroes it in one go; the number taken goes to the log,
  // which is searched below.
  EXPECT_EQ(win.Send(14, 9), 0u);
  EXPECT_EQ(FWDV_DEVICE_DROPPED_FRAMES(dev), 0u);
  bool shown = false;
  for (const std::string& line : Logged()) shown = shown || (line.find("[FWDV] Dropped Frames") != std::string::npos && line.find('3') != std::string::npos);
  EXPECT_TRUE(shown) << "the count taken is shown";
}

// Drops counted by the bus's thread while the operator clears the lamp are never lost: every
// drop is either in a cleared count that was shown or still counted.
TEST_F(FwdvMonitorTest, ClearingTheDroppedCountLosesNoDropCountedMeanwhile) {
  Open(0);
  FakeWindow& win = Monitor();
  win.Send(14, 1);  // capturing
  Logged();
  u32 dropped = 0;
  for (int round = 0; round < 50; ++round) {
    // There is deliberately no settle between the drop and the hit, so the bus's thread may add to
    // the count just as the hit takes it. Fifty rounds of 2 make 100 drops to account for.
    OS_FW_DECK_DROP_FRAMES(kDECK, 2);  // taken by the bus's thread as it runs
    dropped += 2;
    win.Send(14, 9);
  }
  OS_FW_BUS_SETTLE();
  u32 shown = 0;
  for (const std::string& line : Logged()) {
    const size_t at = line.find("[FWDV] Dropped Frames");
    if (at == std::string::npos) continue;
    // The label is 21 characters long, so the search starts just past it and can't pick up digits
    // from an earlier part of the line.
    const size_t digits = line.find_first_of("0123456789", at + 21);
    if (digits != std::string::npos) shown += u32(std::stoul(line.substr(digits)));
  }
  // How the drops split between hits varies from run to run, but the sum may not: if the lines
  // show 94 in total, 6 must still be counted.
  EXPECT_EQ(shown + FWDV_DEVICE_DROPPED_FRAMES(dev), dropped);
}

}  // namespace
