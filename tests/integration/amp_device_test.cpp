// An AMP disk server through the running server: the player setup file holds an AMP player (type
// 31) whose connection is our own AMP server on a loopback port, and the devices file a media
// player device over it. A client stores a container entry "AB", loads it as a clip and plays it:
// the AMP server loads and plays "AB", the client gets result 0 and a playing status.
#include <poll.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "../recorders/amp_emulator.h"
#include "device_server.h"
#include "players/mpr.h"
#include "recorders/vdcp/vdcp_amp.h"

namespace {

constexpr u32 kPLAYER = 72;

// The AMP server answers on a thread of its own while the test waits for the server's replies.
class AmpServerThread {
 public:
  AmpEmu emu;
  explicit AmpServerThread(std::vector<AmpEmu::Clip> clips) {
    emu.clips = std::move(clips);
    thread_ = std::thread([this] { Run(); });
  }
  ~AmpServerThread() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<bool> playing{false};
  std::atomic<bool> loadedAB{false};

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
  void Run() {
    while (!stop_) {
      pollfd p{emu.client >= 0 ? emu.client : emu.listener, POLLIN, 0};
      poll(&p, 1, 5);
      emu.Poll();
      playing = emu.playing;
      loadedAB = emu.loaded == "AB";
    }
  }
};

class AmpDevice : public DeviceServer {
 protected:
  u32 captureId = 0;

  void WriteAmpSetup(u16 port) const {
    DEVSETUP s;
    std::memset(&s, 0, sizeof s);
    s.type = kMPR_VDCP_AMP;
    QV_PSTR_FROM_C(s.name, "AMP Disk");
    s.deviceId = kPLAYER;
    auto* prefs = reinterpret_cast<VdcpPrefs*>(s.driver);
    VDCP_AMP_INIT_PREFS(prefs);
    CLS_ADR_SET_TCPIP(&prefs->address, 0x7F000001, port);
    prefs->playPort = 1;
    fs::create_directories(home + "/TAVIK Device Server Settings");
    std::ofstream f(home + "/TAVIK Device Server Settings/MPR Device Setup.intel", std::ios::binary);
    f.write(reinterpret_cast<const char*>(&s), sizeof s);
  }
  DEVMAN_CMD* OnClip(u16 code, const CLIPSTUFF* stuff) { return RunOnClip(captureId, 7, code, stuff); }
};

TEST_F(AmpDevice, AClientLoadsAndPlaysAClipOnTheAmpServer) {
  AmpServerThread amp({{"AB", SMPTE_MAKE(0, 0, 30, 0)}});
  WriteAmpSetup(amp.emu.port);
  ASSERT_TRUE(MakePlayerDevice(kPLAYER));
  const std::string media = home + "/Media";
  fs::create_directories(media);
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect(true));
  const u32 container = AddFolderContainer(media, "Media");
  ASSERT_NE(container, 0u);
  const DEV_CAP cap = CaptureDevice(0, "AMP Disk");
  captureId = cap.captureId;
  ASSERT_NE(captureId, 0u);
  DEVMAN_CMD* r = Container(captureId, 102, container, 0, "AB", "a clip on the server");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->result, 0u);
  const u32 entry = r->param1;
  MEM_DISPOSE_PTR(&r);

  CLIPSTUFF load{};
  load.entryId = entry;
  load.clientKey = 7;
  r = OnClip(kDEVMAN_CMD_CLIP_LOAD, &load);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, 0u);
  MEM_DISPOSE_PTR(&r);
  EXPECT_TRUE(amp.loadedAB);

  const size_t from = inbox.got.size();
  r = OnClip(kDEVMAN_CMD_PLAY, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, 0u);
  MEM_DISPOSE_PTR(&r);
  EXPECT_TRUE(amp.playing);
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    for (const DEVMAN_STATUS_MSG& s : InboxStatuses(from))
      if (s.status.u.clips.state & 0x01) return true;
    return false;
  }));
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
