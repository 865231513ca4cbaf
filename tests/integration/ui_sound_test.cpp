// A sound channel's settings and the "Sound Monitor" in the running server: in "Device Status" a
// double click on the sound channel opens its "Settings:" dialog, whose "Channel" panel's output
// pop-up is answered with item 3 and confirmed; "Devices V2" then stores output index 2. A client
// plays a 1 s WAVE file on the channel: output 2, an ALSA device of the test's own configuration
// writing a WAVE file, gets its samples, and the "Sound Monitor" (from the window menu) shows the
// clip's name and its lit lamp in pane 1. Without a display "Dialog Answers.txt" confirms the
// dialog once the script is done (the monitor is then looked at in a second run); on an Xvfb of
// the test's own the script presses OK itself and goes on to the monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "media/sm.h"
#include "sound_device.h"
#include "support/sound_files.h"
#include "support/xvfb.h"
#include "window_listing.h"

namespace {

constexpr int kMONITOR = 4510;
constexpr int kSNAPS = 40;  // snapshots of the monitor, 6 frames apart, once it is in front

class UiSoundTest : public SoundDevice {
 protected:
  std::string alsa;
  std::string tone;  // the clip's samples as the output gets them

  void SetUp() override {
    SoundDevice::SetUp();
    char tmpl[] = "/tmp/tavik-alsa-XXXXXX";
    alsa = mkdtemp(tmpl);
    // ALSA's "default" is the server's output 2 (after its null output): a file writing WAVE.
    std::ofstream(alsa + "/asound.conf")
        << "pcm.default { type file slave.pcm \"null\" file \"" << alsa << "/out2.wav\" format \"wav\" }\n"
        << "pcm.null { type null }\n";
    setenv("ALSA_CONFIG_PATH", (alsa + "/asound.conf").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ALSA_CONFIG_PATH");
    std::error_code ec;
    fs::remove_all(alsa, ec);
    SoundDevice::TearDown();
  }
  std::string SettingsDir() const { return home + "/TAVIK Device Server Settings/TAVIK Device Server"; }
  static void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // The sound channel, its media (a 1 s WAVE of a 1 kHz tone) and the "Sound Monitor" at start.
  void Prepare() {
    ASSERT_TRUE(MakeSoundDevice());
    const std::string media = home + "/Media";
    fs::create_directories(media);
    constexpr u32 kFRAMES = 44100;
    sound_files::Bytes wave = sound_files::MakeWave({.rate = 44100, .dataBytes = kFRAMES * 4});
    for (u32 f = 0; f < kFRAMES; f++) {
      const i16 v = i16(std::lround(12000.0 * std::sin(2 * M_PI * 1000.0 * f / 44100.0)));
      for (i16 s : {v, i16(-v)}) tone.append({char(u8(s)), char(u8(u16(s) >> 8))});
    }
    std::memcpy(wave.data() + wave.size() - tone.size(), tone.data(), tone.size());
    std::ofstream(media + "/One.wav", std::ios::binary).write(reinterpret_cast<const char*>(wave.data()),
                                                              std::streamsize(wave.size()));
    SmSettings s;
    SM_SETTINGS_DEFAULTS(&s);
    s.monitor = 1;
    Write(SettingsDir() + "/Sound System.intel", std::string(reinterpret_cast<const char*>(&s), sizeof s));
  }
  // The output index "Devices V2" stores for the channel (-1 while it cannot be read).
  int StoredOutput() const {
    const std::vector<u8> bytes = ReadFile(DevicesFile());
    const char name[] = "\x0aNew Device";
    auto at = std::search(bytes.begin(), bytes.end(), name, name + 11);
    if (at == bytes.end() || at - bytes.begin() < 4) return -1;
    const size_t info = size_t(at - bytes.begin()) - 4;
    if (info + sizeof(MED_INFO) > bytes.size()) return -1;
    SmChannelPrefs p;
    std::memcpy(&p, &bytes[info + offsetof(MED_INFO, settings)], sizeof p);
    return p.output;
  }
  // Device Status: a double click on the channel's row, item 3 of the output pop-up picked.
  static std::string ChannelScript() {
    return "wait 30\n"
           "snap start\n"
           "click 87 340\n"
           "click 87 340\n"
           "wait 20\n"
           "snap channel\n"
           "pick \"Settings\" 1 3\n"
           "wait 5\n"
           "snap picked\n";
  }
  // The monitor from the window menu, then snapshots of it while the clip plays.
  static std::string MonitorScript() {
    std::string s = "key 48 command\nmenu 2005 \"Sound Monitor\"\nwait 10\nsnap monitor\n";
    for (int i = 1; i <= kSNAPS; ++i) s += "wait 6\nsnap m" + std::to_string(i) + "\n";
    return s;
  }
  void PlayTheClip(ServerProcess& server, std::vector<std::string> arguments) {
    u32 container = 0;
    const u32 capture = StartWithMedia(server, home + "/Media", &container, std::move(arguments));
    ASSERT_NE(capture, 0u) << Log();
    const u32 entry = OnlyEntry(capture, container);
    ASSERT_NE(entry, 0u);
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return StoredOutput() == 2 && Exists("monitor.txt"); })) << Log();
    CLIPSTUFF load{};
    load.entryId = entry;
    load.clientKey = 7;
    load.flags = kCLIPSTUFF_HOT;
    DEVMAN_CMD* r = RunOnClip(capture, 7, kDEVMAN_CMD_CLIP_LOAD, &load);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->result, 0u) << Log();
    MEM_DISPOSE_PTR(&r);
    const size_t from = libraryStatuses.size();
    r = RunOnClip(capture, 7, kDEVMAN_CMD_PLAY, nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->result, 0u) << Log();
    MEM_DISPOSE_PTR(&r);
    ASSERT_TRUE(ServerProcess::WaitFor([&] {
      Pump();
      return StatusShows(from, 0x02);
    })) << Log();
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("m" + std::to_string(kSNAPS) + ".txt"); })) << Log();
    CLS_CLIENT_CLOSE(client);
  }
  // Pane 1 of the monitor in a snapshot's listing (the page of the monitor's view whose class is
  // its page id, 1): its name and its lamp's value; false when the listing has no such page.
  static bool PaneOne(const std::string& listing, std::string* name, int* lamp) {
    static const std::regex kWindow(R"re(window class=(\S+) dlog=(\d+) .*)re");
    static const std::regex kElement(R"re(  element index=(\d+) kind=(\d+) value=(\d+) title="([^"]*)" rect=.*)re");
    std::istringstream in(listing);
    bool inPane = false, found = false;
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_match(line, m, kWindow)) {
        inPane = m[1] == "0x00000001" && std::stoi(m[2]) == kMONITOR;
        found = found || inPane;
        continue;
      }
      if (!inPane || !std::regex_match(line, m, kElement)) continue;
      if (std::stoi(m[1]) == 3) *name = m[4];
      if (std::stoi(m[1]) == 5) *lamp = std::stoi(m[3]);
    }
    return found;
  }
  // Whether one of the snapshots shows "One.wav" and its lit lamp in pane 1.
  bool MonitorShowedThePlayingClip(std::string* seen) const {
    for (int i = 1; i <= kSNAPS; ++i) {
      std::string name;
      int lamp = -1;
      if (!PaneOne(Read("m" + std::to_string(i) + ".txt"), &name, &lamp)) continue;
      *seen += "m" + std::to_string(i) + ": \"" + name + "\" " + std::to_string(lamp) + "; ";
      if (name == "One.wav" && lamp == 1) {
        *seen = "m" + std::to_string(i);
        return true;
      }
    }
    return false;
  }
  void ExpectOutputTwoGotTheClip() const {
    std::ifstream in(alsa + "/out2.wav", std::ios::binary);
    const std::string played((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(played.size(), 44u);
    EXPECT_EQ(played.substr(0, 4), "RIFF");
    EXPECT_EQ(played.substr(8, 4), "WAVE");
    EXPECT_NE(played.find(tone.substr(0, 44100)), std::string::npos)
        << "output 2 got " << played.size() << " bytes, not the clip";
  }
};

TEST_F(UiSoundTest, HeadlessTheAnswersFileConfirmsTheChannelAndTheMonitorShowsThePlayingClip) {
  Prepare();
  Write(SettingsDir() + "/Dialog Answers.txt", "# the channel's settings: OK\n2001 1000\n");
  Write(home + "/ui.txt", ChannelScript());
  {
    ServerProcess server(home, port);
    server.SetExtraArguments({"--ui-script", home + "/ui.txt"});
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return StoredOutput() == 2; })) << "output " << StoredOutput() << "\n"
                                                                             << Log();
    EXPECT_NE(Log().find("2001"), std::string::npos) << "the answer is logged with the dialog's id";
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
  Write(home + "/ui.txt", "wait 30\n" + MonitorScript());
  ServerProcess server(home, port);
  PlayTheClip(server, {"--ui-script", home + "/ui.txt"});
  std::string seen;
  EXPECT_TRUE(MonitorShowedThePlayingClip(&seen)) << seen;
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  ExpectOutputTwoGotTheClip();
}

TEST_F(UiSoundTest, OnADisplayTheScriptConfirmsTheChannelAndTheMonitorShowsThePlayingClip) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  Prepare();
  Write(home + "/ui.txt", ChannelScript() + "click \"Settings\" 1000\nwait 10\n" + MonitorScript());
  ServerProcess server(home, port);
  PlayTheClip(server, {"--ui-script", home + "/ui.txt", "--display", x.Name()});
  std::string seen;
  EXPECT_TRUE(MonitorShowedThePlayingClip(&seen)) << seen;
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  ExpectOutputTwoGotTheClip();
}

}  // namespace
