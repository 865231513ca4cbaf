// A sound player through the running server: the player setup file holds a sound player on the
// default output (the null sink, since the server runs headless), the devices file a media player
// device over it. A client stores a 2 s WAV file in a folder container outside the server's home
// folder as an entry, loads it as a
// clip, plays it and sees status messages that play with a moving position, then stops it; the
// server ends with 0 on SIGTERM.
#include <cstring>

#include "device_server.h"
#include "framework/ft_file.h"
#include "framework/smpte.h"
#include "players/mpr.h"
#include "support/sound_files.h"

namespace {

constexpr u32 kPLAYER = 74;

using SoundPlayer = DeviceServer;

TEST_F(SoundPlayer, AClientPlaysAWaveFileAndStopsIt) {
  WritePlayerSetup(kMPR_SM, "Sound : Null", kPLAYER);
  ASSERT_TRUE(MakePlayerDevice(kPLAYER));
  // The container's folder lies outside the server's home folder.
  const std::string media = home + "-media";
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{media};
  fs::create_directories(media);
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect(true));
  const u32 container = AddFolderContainer(media, "Media");
  ASSERT_NE(container, 0u);
  const DEV_CAP cap = CaptureDevice(0, "Sound : Null");
  ASSERT_NE(cap.captureId, 0u);
  // The client stores the entry's file, 2 s of 44.1 kHz stereo, and marks it as a WAVE file.
  const sound_files::Bytes wave = sound_files::MakeWave({.rate = 44100, .dataBytes = 2 * 44100 * 4});
  DEVMAN_CMD* r = Container(cap.captureId, 102, container, 0, "tone.wav", std::string(wave.begin(), wave.end()));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->result, 0u);
  const u32 entry = r->param1;
  MEM_DISPOSE_PTR(&r);
  QVFSSPEC file{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(media + "/tone.wav", &file, 0));
  const u32 wave_type = FOURCC("WAVE");
  ASSERT_TRUE(FT_SET_TYPE_CREATOR(&file, &wave_type, nullptr));

  auto onClip = [&](u16 code, const CLIPSTUFF* stuff) { return RunOnClip(cap.captureId, 9, code, stuff); };
  CLIPSTUFF load{};
  load.entryId = entry;
  load.clientKey = 9;
  r = onClip(kDEVMAN_CMD_CLIP_LOAD, &load);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, 0u) << Log();
  MEM_DISPOSE_PTR(&r);

  const size_t from = inbox.got.size();
  r = onClip(kDEVMAN_CMD_PLAY, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, 0u);
  MEM_DISPOSE_PTR(&r);
  // Playing, and two playing statuses with different positions.
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    return PlaysAndMoves(InboxStatuses(from));
  }));

  r = onClip(kDEVMAN_CMD_STOP, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, 0u);
  MEM_DISPOSE_PTR(&r);
  const size_t afterStop = inbox.got.size();
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    return StoppedPlaying(InboxStatuses(afterStop));
  }));
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
