// A media player device through the running server: the devices file holds a type-9 device over a
// simulation deck of the player setup file; a client captures it, sends Play, sees the device
// playing with its position moving in the status messages, then Stop. Over a simulation disk
// server, a clip of a container entry loads, plays and unloads.
#include <algorithm>
#include <cstring>

#include "device_server.h"
#include "framework/smpte.h"
#include "players/mpr.h"

namespace {

constexpr u32 kPLAYER = 71;

class PlayerDevice : public DeviceServer {
 protected:
  u32 captureId = 0;

  void WritePlayerSetup() const { DeviceServer::WritePlayerSetup(kMPR_DUMMY, "Sim Deck", kPLAYER); }
  bool MakePlayerDevice() { return DeviceServer::MakePlayerDevice(kPLAYER); }
  bool Capture() {
    const DEV_CAP cap = CaptureThroughLibrary("Sim Deck");  // the device takes its player's name
    captureId = cap.captureId;
    return captureId != 0 && cap.info.type == kMED_TYPE_PLAYER;
  }
  // Sends the command and waits for its result; answers the result (0xFFFFFFFF when none came).
  u32 Command(u16 code) {
    DEVMAN_CMD* c = DEVMAN_CMD_NEW(0);
    c->captureId = captureId;
    c->code = code;
    DEVMAN_CMD* r = Run(c);
    MEM_DISPOSE_PTR(&c);
    const u32 result = r ? r->result : 0xFFFFFFFF;
    MEM_DISPOSE_PTR(&r);
    return result;
  }
  // The statuses the library delivered from index `from` on.
  std::vector<DEVMAN_STATUS_MSG> Statuses(size_t from) const {
    return std::vector<DEVMAN_STATUS_MSG>(libraryStatuses.begin() + std::ptrdiff_t(std::min(from, libraryStatuses.size())),
                                          libraryStatuses.end());
  }
};

TEST_F(PlayerDevice, PlayMovesThePositionInTheStatusAndStopEndsIt) {
  WritePlayerSetup();
  ASSERT_TRUE(MakePlayerDevice());
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Capture());

  const size_t from = libraryStatuses.size();
  ASSERT_EQ(Command(kDEVMAN_CMD_PLAY), 0u);
  // Playing, and two playing statuses with different positions.
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    return PlaysAndMoves(Statuses(from));
  }));

  ASSERT_EQ(Command(kDEVMAN_CMD_STOP), 0u);
  const size_t afterStop = libraryStatuses.size();
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    return StoppedPlaying(Statuses(afterStop));
  }));

  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// With the container base in: a type-9 device over a simulation disk server (type 30) loads a clip
// of a container entry the client stored, plays it and unloads it.
TEST_F(PlayerDevice, AClipOfAContainerLoadsPlaysAndUnloadsOnADiskServer) {
  DeviceServer::WritePlayerSetup(kMPR_DUMMY_DISK, "Sim Disk", kPLAYER);
  ASSERT_TRUE(MakePlayerDevice());
  const std::string media = home + "/Media";
  fs::create_directories(media);
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect(true));
  const u32 container = AddFolderContainer(media, "Media");
  ASSERT_NE(container, 0u);
  const DEV_CAP cap = CaptureThroughLibrary("Sim Disk");
  captureId = cap.captureId;
  ASSERT_NE(captureId, 0u);
  DEVMAN_CMD* r = Container(captureId, 102, container, 0, "News.mov", "a movie");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->result, 0u);
  const u32 entry = r->param1;
  MEM_DISPOSE_PTR(&r);

  auto onClip = [&](u16 code, const CLIPSTUFF* stuff) { return RunOnClip(captureId, 42, code, stuff); };
  CLIPSTUFF load{};
  load.entryId = entry;
  load.clientKey = 42;
  r = onClip(kDEVMAN_CMD_CLIP_LOAD, &load);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, 0u);
  EXPECT_EQ(r->clipId, 42u);
  MEM_DISPOSE_PTR(&r);

  const size_t from = libraryStatuses.size();
  r = onClip(kDEVMAN_CMD_PLAY, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, 0u);
  MEM_DISPOSE_PTR(&r);
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    for (const DEVMAN_STATUS_MSG& s : Statuses(from))
      if (s.status.u.clips.state & 0x01) return true;
    return false;
  }));
  r = onClip(kDEVMAN_CMD_CLIP_UNLOAD, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, 0u);
  MEM_DISPOSE_PTR(&r);
  // The clip is gone: a command on it is refused.
  r = onClip(kDEVMAN_CMD_PLAY, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->result, 0u);
  MEM_DISPOSE_PTR(&r);
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
