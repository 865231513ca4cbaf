// A sound channel through the running server: the devices file holds a type-2 device on the
// machine's default sound output; a client captures it, loads a 1 s WAVE file of a folder
// container and plays it. Its status shows the clip playing, then stopped once the file has
// played out.
#include <chrono>
#include <cstring>

#include "device_server.h"
#include "media/sm.h"
#include "support/sound_files.h"

namespace {

class SoundDevice : public DeviceServer {
 protected:
  // The first start writes one default device; it becomes a sound channel with fresh settings.
  bool MakeSoundDevice() {
    size_t info = 0;
    std::vector<u8> bytes = DefaultDevices(&info);
    if (bytes.empty()) return false;
    const u16 type = kMED_TYPE_SOUND;
    std::memcpy(&bytes[info + offsetof(MED_INFO, type)], &type, 2);
    SmChannelPrefs prefs;
    SM_CHANNEL_PREFS_INIT(&prefs);
    std::memcpy(&bytes[info + offsetof(MED_INFO, settings)], &prefs, sizeof prefs);
    std::ofstream f(DevicesFile(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return true;
  }
  // The entry id of the container's one entry once the server has found the file (0 if never).
  u32 OnlyEntry(u32 captureId, u32 container) {
    u32 id = 0;
    ServerProcess::WaitFor([&] {
      DEVMAN_CMD* r = Container(captureId, 111, container);
      MEM_DISPOSE_PTR(&r);
      r = Container(captureId, 109, container);
      if (r && r->param1 == 1 && r->extraSize >= 68) {
        const u8* rec = DEVMAN_CMD_EXTRA(r);
        id = u32(rec[64]) << 24 | u32(rec[65]) << 16 | u32(rec[66]) << 8 | rec[67];
      }
      MEM_DISPOSE_PTR(&r);
      return id != 0;
    });
    return id;
  }
  // Whether a status from index `from` on shows the clip in that state (0x01 playing, 0x02 stopped).
  bool StatusShows(size_t from, u32 bit) const {
    for (size_t i = from; i < libraryStatuses.size(); ++i)
      if (libraryStatuses[i].status.u.clips.state & bit) return true;
    return false;
  }
};

TEST_F(SoundDevice, AWaveFileOfAContainerPlaysForItsLengthThenStops) {
  ASSERT_TRUE(MakeSoundDevice());
  const std::string media = home + "/Media";
  fs::create_directories(media);
  const sound_files::Bytes wave = sound_files::MakeWave({.rate = 44100, .dataBytes = 44100 * 4});
  std::ofstream(media + "/One.wav", std::ios::binary).write(reinterpret_cast<const char*>(wave.data()),
                                                            std::streamsize(wave.size()));
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect(true));
  const u32 container = AddFolderContainer(media, "Media");
  ASSERT_NE(container, 0u);
  const DEV_CAP cap = CaptureThroughLibrary("New Device");
  ASSERT_NE(cap.captureId, 0u);
  ASSERT_EQ(cap.info.type, kMED_TYPE_SOUND);
  const u32 entry = OnlyEntry(cap.captureId, container);
  ASSERT_NE(entry, 0u);

  CLIPSTUFF load{};
  load.entryId = entry;
  load.clientKey = 7;
  load.flags = kCLIPSTUFF_HOT;
  DEVMAN_CMD* r = RunOnClip(cap.captureId, 7, kDEVMAN_CMD_CLIP_LOAD, &load);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->result, 0u) << Log();
  MEM_DISPOSE_PTR(&r);

  const size_t from = libraryStatuses.size();
  const auto started = std::chrono::steady_clock::now();
  r = RunOnClip(cap.captureId, 7, kDEVMAN_CMD_PLAY, nullptr);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->result, 0u) << Log();
  MEM_DISPOSE_PTR(&r);
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    return StatusShows(from, 0x01);
  }));
  size_t playing = from;
  while (playing < libraryStatuses.size() && !(libraryStatuses[playing].status.u.clips.state & 0x01)) ++playing;
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    return StatusShows(playing, 0x02);
  }));
  // It stops only once its second of samples has played on the output.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(950));
  const u8* name = libraryStatuses.back().status.clipName;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), "One.wav");
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
