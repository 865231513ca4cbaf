// A sound channel through the running server: the devices file holds a type-2 device on the
// machine's default sound output; a client captures it, loads a 1 s WAVE file of a folder
// container and plays it. Its status shows the clip playing, then stopped once the file has
// played out.
#include <chrono>
#include <cmath>
#include <cstring>

#include "sound_device.h"
#include "media/sm.h"
#include "support/alsa_config.h"
#include "support/sound_files.h"

namespace {

TEST_F(SoundDevice, AWaveFileOfAContainerPlaysForItsLengthThenStops) {
  ASSERT_TRUE(MakeSoundDevice());
  const std::string media = home + "/Media";
  fs::create_directories(media);
  const sound_files::Bytes wave = sound_files::MakeWave({.rate = 44100, .dataBytes = 44100 * 4});
  std::ofstream(media + "/One.wav", std::ios::binary).write(reinterpret_cast<const char*>(wave.data()),
                                                            std::streamsize(wave.size()));
  ServerProcess server(home, port);
  u32 container = 0;
  const u32 capture = StartWithMedia(server, media, &container);
  ASSERT_NE(capture, 0u);
  const u32 entry = OnlyEntry(capture, container);
  ASSERT_NE(entry, 0u);

  ASSERT_TRUE(LoadHot(capture, entry)) << Log();

  const size_t from = libraryStatuses.size();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(PlayClip(capture)) << Log();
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

// The machine's sound devices through the running server, on an ALSA configuration of the test's
// own: the server lists the ALSA outputs after its null output, and a sound channel on the `file`
// device plays a clip of a 1 kHz tone onto it, sample for sample.
TEST_F(SoundDevice, TheServerListsTheAlsaOutputsAndPlaysAClipOntoOne) {
  TestAlsaConfig alsa;
  ASSERT_TRUE(MakeSoundDevice(nullptr, 3));  // Null Output, default, tfile
  const std::string media = home + "/Media";
  fs::create_directories(media);
  constexpr u32 kFRAMES = 44100 / 2;
  sound_files::Bytes wave = sound_files::MakeWave({.rate = 44100, .dataBytes = kFRAMES * 4});
  std::string tone;
  for (u32 f = 0; f < kFRAMES; f++) {
    const i16 v = i16(std::lround(16384.0 * std::sin(2 * M_PI * 1000.0 * f / 44100.0)));
    for (i16 s : {v, i16(-v)}) tone.append({char(u8(s)), char(u8(u16(s) >> 8))});
  }
  std::memcpy(wave.data() + wave.size() - tone.size(), tone.data(), tone.size());
  std::ofstream(media + "/Tone.wav", std::ios::binary).write(reinterpret_cast<const char*>(wave.data()),
                                                             std::streamsize(wave.size()));
  ServerProcess server(home, port);
  u32 container = 0;
  const u32 capture = StartWithMedia(server, media, &container, {"--no-ui"});
  ASSERT_NE(capture, 0u);
  EXPECT_NE(Log().find("Sound outputs: Null Output, default, tfile, fixed, cap"), std::string::npos) << Log();
  const u32 entry = OnlyEntry(capture, container);
  ASSERT_NE(entry, 0u);
  ASSERT_TRUE(LoadHot(capture, entry)) << Log();
  const size_t from = libraryStatuses.size();
  ASSERT_TRUE(PlayClip(capture)) << Log();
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
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  std::ifstream in(alsa.Path("out.raw"), std::ios::binary);
  const std::string played((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(played.find(tone), std::string::npos) << "the device got " << played.size() << " bytes, not the tone";
}

// Recording through the server: the channel's input is the "Test Tone" device at 48 kHz; a client
// prepares a recording into a folder container, starts it, stops it two seconds later and stores
// it. The container's folder then holds an AIFC of that length, and the store answers it. Both as
// a daemon runs (--no-ui) and as the server ships, with its window layer in: the recording goes
// through the built-in stream router either way.
class SoundRecording : public SoundDevice, public ::testing::WithParamInterface<bool> {};

TEST_P(SoundRecording, TwoSecondsRecordedFromTheTestToneBecomeAContainerFile) {
  ASSERT_TRUE(MakeSoundDevice("Test Tone"));
  const std::string media = home + "/Media";
  fs::create_directories(media);
  ServerProcess server(home, port);
  u32 container = 0;
  const bool windowLayer = GetParam();
  const u32 capture =
      StartWithMedia(server, media, &container, windowLayer ? std::vector<std::string>{} : std::vector<std::string>{"--no-ui"});
  ASSERT_NE(capture, 0u);

  CLIPSTUFF take{};
  take.containerId = container;
  take.clientKey = 9;
  QV_PSTR_FROM_C(take.name, "Take 1", 63);
  DEVMAN_CMD* r = RunOnClip(capture, 9, kDEVMAN_CMD_PREPARE_RECORD, &take);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->result, 0u) << Log();
  const u32 clip = r->clipId;
  MEM_DISPOSE_PTR(&r);

  const auto before = std::chrono::steady_clock::now();
  r = RunOnClip(capture, clip, kDEVMAN_CMD_START_RECORDING, nullptr);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->result, 0u) << Log();
  MEM_DISPOSE_PTR(&r);
  const auto started = std::chrono::steady_clock::now();
  ServerProcess::WaitFor([&] {
    Pump();
    return std::chrono::steady_clock::now() - started >= std::chrono::seconds(2);
  });
  r = RunOnClip(capture, clip, kDEVMAN_CMD_STOP_RECORDING, nullptr);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->result, 0u) << Log();
  MEM_DISPOSE_PTR(&r);
  const double longest = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  r = RunOnClip(capture, clip, kDEVMAN_CMD_STORE_RECORDED, nullptr);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->result, 0u) << Log();
  const u32 answered = SMPTE_TIME2FRAMES(SMPTE_WORD(r->tc1));
  MEM_DISPOSE_PTR(&r);

  std::ifstream in(media + "/Take 1", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(file.size(), 12u);
  EXPECT_EQ(file.substr(0, 4), "FORM");
  EXPECT_EQ(file.substr(8, 4), "AIFC");
  const size_t comm = file.find("COMM");
  ASSERT_NE(comm, std::string::npos);
  ASSERT_GE(file.size(), comm + 14);
  const u32 frames = u32(u8(file[comm + 10])) << 24 | u32(u8(file[comm + 11])) << 16 | u32(u8(file[comm + 12])) << 8 |
                     u8(file[comm + 13]);
  constexpr double kBLOCK = 2048;  // the capture's blocks at 48 kHz stereo
  EXPECT_GE(frames, 96000 - kBLOCK) << Log();
  EXPECT_LE(frames, longest * 48000 + kBLOCK) << Log();
  // The store answers the length in video frames of the time-code format (25 a second).
  EXPECT_NEAR(double(answered), frames / 48000.0 * 25, 1.0);
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Server, SoundRecording, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithTheWindowLayer" : "Headless");
                         });

}  // namespace
