// A started player system with one Quantel RCP player (device id 29) connected to our own RCP
// emulator on loopback TCP, and the steps that pump both ends: the emulator answers what came in,
// then the player system takes one idle pass.
#pragma once

#include <chrono>
#include <cstring>
#include <functional>

#include "mpr_fixture.h"
#include "framework/qv_core.h"
#include "net/cls.h"
#include "platform/os_net.h"
#include "players/mpr_qrcp.h"
#include "qrcp_emulator.h"

constexpr u32 kQRCP_ID = 29;

class QrcpTest : public PlayerTest {
 protected:
  QrcpEmulator emu;
  unsigned short emuPort = 0;

  void SetUp() override {
    PlayerTest::SetUp();
    ASSERT_TRUE(CLS_INIT());
    emuPort = emu.Listen();
    ASSERT_NE(emuPort, 0);
  }

  void TearDown() override {
    // A failure shows the driver's last log lines and what the emulator received.
    if (HasFailure()) {
      for (const std::string& l : Logged()) logLines.push_back(l);
      const std::size_t from = logLines.size() > 60 ? logLines.size() - 60 : 0;
      for (std::size_t i = from; i < logLines.size(); ++i) std::fprintf(stderr, "log: %s\n", logLines[i].c_str());
      for (const std::string& r : emu.Commands()) std::fprintf(stderr, "emu: %s\n", r.c_str());
    }
    PlayerTest::TearDown();
  }

  QrcpPrefs Prefs() const {
    QrcpPrefs s{};
    CLS_ADR_SET_TCPIP(&s.address, INADDR_LOOPBACK, emuPort);
    s.port = 1;
    s.checksum = 1;
    s.tempNumber = 8999;
    s.log = 1;
    s.control = 1;
    s.deviceId = 7;
    return s;
  }
  static DEVSETUP QrcpSetup(const QrcpPrefs& prefs) {
    DEVSETUP s = Setup(kMPR_QRCP, "Quantel", kQRCP_ID);
    std::memcpy(s.driver, &prefs, sizeof prefs);
    return s;
  }
  void StartQrcp(const QrcpPrefs& prefs) {
    emu.checksum = prefs.checksum;
    emu.portAddressing = prefs.portAddressing;
    emu.port = prefs.port;
    StartWith({QrcpSetup(prefs)});
  }

  static MPR_DEV* Player() { return _MPR_DEV_FIND(nullptr, kQRCP_ID, 0); }
  static QrcpDriver* Driver() {
    MPR_DEV* p = Player();
    return p ? static_cast<QrcpDriver*>(p->driver) : nullptr;
  }

  void Step() {
    emu.Poll();
    _QV_CORE_YIELD_TO_CORE(0);
    // What the emulator wrote reaches the driver through the socket notifier.
    OS_NET_READY_WAIT(1);
    emu.Poll();
    _QV_CORE_YIELD_TO_CORE(0);
  }
  // Steps until the condition holds; false after 10 s of real time.
  bool Until(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Step();
    }
    return true;
  }
  // Steps while the clock moves on by ms in frame-sized pieces.
  void Run(u64 ms) {
    for (u64 t = 0; t < ms; t += 40) {
      OS_CLOCK_ADVANCE_US(40000);
      for (int i = 0; i < 5; ++i) Step();
    }
  }
  // Moves the clock on frame by frame until the condition holds; the milliseconds it took, or -1
  // after limitMs.
  long RunUntil(const std::function<bool()>& cond, u64 limitMs) {
    for (u64 t = 0; t <= limitMs; t += 40) {
      if (cond()) return long(t);
      OS_CLOCK_ADVANCE_US(40000);
      for (int i = 0; i < 5; ++i) Step();
    }
    return -1;
  }
  // Connected, remote control granted and the connection sequence answered.
  bool Connect() {
    return Until([&] {
      QrcpDriver* d = Driver();
      return d && d->connected && emu.Count("FIL RES") > 0;
    });
  }
  // Waits for the completion of command cmd; its index in `done`, or -1.
  long WaitDone(u16 cmd, std::size_t from = 0) {
    long at = -1;
    Until([&] {
      for (std::size_t i = from; i < done.size(); ++i)
        if (done[i].cmd == cmd) {
          at = long(i);
          return true;
        }
      return false;
    });
    return at;
  }
  // Opens clip `number` for play; answers its clip ref (0 when the open failed).
  u32 OpenClip(u32 number) {
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_DEVICE | kCLIPSPEC_CLIPID;
    QV_PSTR_FROM_C(c.name, "Clip");
    c.clipId = number;
    const std::size_t from = done.size();
    if (!Send(kQRCP_ID, kMPR_OPEN_PLAY, &c)) return 0;
    const long at = WaitDone(kMPR_OPEN_PLAY, from);
    return at >= 0 && done[std::size_t(at)].error == 0 ? done[std::size_t(at)].clipRef : 0;
  }
  void AddClip(unsigned number, const std::string& title, const std::string& start = "10:00:00:00",
               const std::string& duration = "00:01:00:00", const std::string& category = "News") {
    emu.clips[number] = QrcpEmuClip{title, category, duration, std::to_string(number) + ".2.1", start};
    emu.order.push_back(number);
  }
  // The monitor's status text: the last status word or a link text.
  static std::string StatusText() {
    const QrcpDriver* d = Driver();
    return d ? std::string(reinterpret_cast<const char*>(d->monitor.status + 1), d->monitor.status[0]) : "";
  }
  std::vector<std::string> logLines;  // every line logged so far
  bool Logs(const std::string& a, const std::string& b = std::string()) {
    for (const std::string& l : Logged()) logLines.push_back(l);
    for (const std::string& l : logLines)
      if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    return false;
  }
};
