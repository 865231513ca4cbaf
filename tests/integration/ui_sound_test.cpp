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
#include "platform/os_png.h"
#include "streams/acap.h"
#include "sound_device.h"
#include "support/sound_files.h"
#include "support/temp_home.h"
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
    alsa = MakeTempHome(tmpl);
    // ALSA's "default" is the server's output 2 (after its null output): a file writing WAVE.
    std::ofstream(alsa + "/asound.conf")
        << "pcm.default { type file slave.pcm \"null\" file \"" << alsa << "/out2.wav\" format \"wav\" }\n"
        << "pcm.null { type null }\n";
    setenv("ALSA_CONFIG_PATH", (alsa + "/asound.conf").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ALSA_CONFIG_PATH");
    RemoveTempHome(alsa);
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
    ASSERT_TRUE(LoadHot(capture, entry)) << Log();
    const size_t from = libraryStatuses.size();
    ASSERT_TRUE(PlayClip(capture)) << Log();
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

// ---- the capture's set-up and its meter ----
//
// The channel's digitizer set-up from the same dialog: button 4 opens "Audio Digitizer Setup",
// whose pop-up is answered with "Test Tone" and whose "VU Meters" box is ticked; OK, OK. A
// client's Prepare Record and Start then open the meter window, which settles at 180 on both bars
// (the tone is at -6 dB); a click on its listen box connects a sample player, and the "Built-in
// Router" (window menu) is shown; Stop and Store still give a container file of two seconds.

constexpr int kMETER = 4910;

class UiCaptureTest : public UiSoundTest {
 protected:
  // The default output, where the listen box's sample player plays, is a WAV sink.
  void SetUp() override {
    UiSoundTest::SetUp();
    setenv("TAVIK_SOUND_DEFAULT_WAV", (alsa + "/default.wav").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TAVIK_SOUND_DEFAULT_WAV");
    UiSoundTest::TearDown();
  }
  // The loudest 16-bit sample the default output's WAV sink received (0 without the file).
  int DefaultOutputPeak() const {
    std::ifstream in(alsa + "/default.wav", std::ios::binary);
    const std::string played((std::istreambuf_iterator<char>(in)), {});
    if (played.size() < 44 || played.substr(0, 4) != "RIFF" || played.substr(8, 4) != "WAVE") return 0;
    int peak = 0;
    for (size_t at = 44; at + 1 < played.size(); at += 2)
      peak = std::max(peak, std::abs(int(i16(u16(u8(played[at])) | u16(u8(played[at + 1])) << 8))));
    return peak;
  }
  // Device Status, the channel's settings, the digitizer set-up: "Test Tone", "VU Meters".
  static std::string DigitizerScript() {
    return "wait 30\n"
           "click 87 340\n"
           "click 87 340\n"
           "wait 20\n"
           "click \"Settings\" 4\n"
           "wait 20\n"
           "pick \"Audio Digitizer Setup\" 3 1\n"
           "wait 5\n"
           "click \"Audio Digitizer Setup\" 31\n"
           "wait 5\n"
           "snap digitizer\n";
  }
  // Once recording: the meter in a snapshot, a click on its listen box (the meter's window is
  // titled after the capture's stream, '"Take 1" Capture', and stands at 352, 374 with its box at
  // 92, 46), the router's window.
  static std::string MeterScript() {
    return "wait 10\nsnap ready\nwait 150\nsnap meter\n"
           "click 444 420\nwait 60\nsnap listen\n"
           "key 48 command\nmenu 2005 \"Built-in Router\"\nwait 20\nsnap router\n";
  }
  // The capture settings "Devices V2" holds for the channel (false while they cannot be read).
  bool StoredCapture(AcapSettings* out) const {
    const std::vector<u8> bytes = ReadFile(DevicesFile());
    const char name[] = "\x0aNew Device";
    auto at = std::search(bytes.begin(), bytes.end(), name, name + 11);
    if (at == bytes.end() || at - bytes.begin() < 4) return false;
    const size_t info = size_t(at - bytes.begin()) - 4;
    if (info + sizeof(MED_INFO) > bytes.size()) return false;
    SmChannelPrefs p;
    std::memcpy(&p, &bytes[info + offsetof(MED_INFO, settings)], sizeof p);
    *out = p.capture;
    return true;
  }
  bool TestToneWithMeters() const {
    AcapSettings a{};
    return StoredCapture(&a) && std::string(reinterpret_cast<const char*>(a.digitizer + 1), a.digitizer[0]) == "Test Tone" &&
           (a.options & kACAP_VU);
  }
  // An element's value in the last listed window made from DLOG `dlog` (-1 when it is not there).
  static int ElementValue(const std::string& listing, int dlog, int element) {
    static const std::regex kWindow(R"re(window class=\S+ dlog=(\d+) .*)re");
    static const std::regex kElement(R"re(  element index=(\d+) kind=\d+ value=(\d+) .*)re");
    std::istringstream in(listing);
    bool inWindow = false;
    int value = -1;
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_match(line, m, kWindow)) {
        inWindow = std::stoi(m[1]) == dlog;
        continue;
      }
      if (inWindow && std::regex_match(line, m, kElement) && std::stoi(m[1]) == element) value = std::stoi(m[2]);
    }
    return value;
  }
  // Records from the moment the meter script is ready until it has looked at the router, stores.
  void RecordAndLook(ServerProcess& server, std::vector<std::string> arguments) {
    u32 container = 0;
    const u32 capture = StartWithMedia(server, home + "/Media", &container, std::move(arguments));
    ASSERT_NE(capture, 0u) << Log();
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return TestToneWithMeters() && Exists("ready.txt"); })) << Log();
    CLIPSTUFF take{};
    take.containerId = container;
    take.clientKey = 9;
    QV_PSTR_FROM_C(take.name, "Take 1", 63);
    DEVMAN_CMD* r = RunOnClip(capture, 9, kDEVMAN_CMD_PREPARE_RECORD, &take);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->result, 0u) << Log();
    const u32 clip = r->clipId;
    MEM_DISPOSE_PTR(&r);
    r = RunOnClip(capture, clip, kDEVMAN_CMD_START_RECORDING, nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->result, 0u) << Log();
    MEM_DISPOSE_PTR(&r);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(ServerProcess::WaitFor([&] {
      Pump();
      return Exists("router.txt") && std::chrono::steady_clock::now() - started >= std::chrono::seconds(2);
    })) << Log();
    r = RunOnClip(capture, clip, kDEVMAN_CMD_STOP_RECORDING, nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->result, 0u) << Log();
    MEM_DISPOSE_PTR(&r);
    r = RunOnClip(capture, clip, kDEVMAN_CMD_STORE_RECORDED, nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->result, 0u) << Log();
    MEM_DISPOSE_PTR(&r);
    CLS_CLIENT_CLOSE(client);
  }
  void ExpectTheMeterTheListenBoxAndTheTake() const {
    const std::string meter = Read("meter.txt");
    static const std::regex kShown(
        R"re(window class=\S+ dlog=4910 title=""Take 1" Capture" layer=\S+ rect=(-?\d+) (-?\d+) \S+ \S+ visible=1 .*)re");
    bool shown = false;
    int top = 0, left = 0;
    std::istringstream lines(meter);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, kShown)) continue;
      shown = true;
      top = std::stoi(m[1]), left = std::stoi(m[2]);
    }
    EXPECT_TRUE(shown) << "the meter's window, titled after the stream: " << meter;
    // The picture: bar 2 (6, 6, 82, 18 in the window) lit green from its foot to 180 of 255, dark
    // above.
    OS_IMAGE shot;
    ASSERT_TRUE(OS_PNG_READ(home + "/meter.png", &shot));
    auto at = [&](int v, int h) -> u32 {
      const int x = left + h, y = top + v;
      return x >= 0 && y >= 0 && x < shot.width && y < shot.height ? shot.argb[size_t(y) * size_t(shot.width) + size_t(x)] : 0u;
    };
    auto green = [](u32 c) { return ((c >> 8) & 0xFF) > 0x80 && ((c >> 16) & 0xFF) < 0x80; };
    // (the bar's segments stand two pixels apart: a few rows are looked at)
    auto lit = [&](int from, int to) {
      for (int v = from; v < to; ++v)
        if (green(at(v, 12))) return true;
      return false;
    };
    EXPECT_TRUE(lit(74, 81)) << "lit at the foot";
    EXPECT_FALSE(lit(7, 12)) << "dark at the top";
    EXPECT_EQ(ElementValue(meter, kMETER, 2), 180) << "the left bar of a -6 dB tone";
    EXPECT_EQ(ElementValue(meter, kMETER, 3), 180) << "the right bar";
    EXPECT_EQ(ElementValue(Read("listen.txt"), kMETER, 6), 1) << "the listen box is on";
    // the sample player it connected played the tone (-6 dB: about half of full scale) there
    EXPECT_GT(DefaultOutputPeak(), 8000) << "the default output's WAV sink got the tone";
    EXPECT_EQ(Log().find("[UI Script]"), std::string::npos) << "every script line was carried out: " << Log();
    EXPECT_EQ(FindListedWindow(Read("router.txt"), 3952).visible, 1) << "the router's window from the window menu";
    KeepArtefacts({"router.txt", "router.png", "meter.png"});
    std::ifstream in(home + "/Media/Take 1", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(file.substr(8, 4), "AIFC");
    const size_t comm = file.find("COMM");
    ASSERT_NE(comm, std::string::npos);
    ASSERT_GE(file.size(), comm + 14);
    const u32 frames = u32(u8(file[comm + 10])) << 24 | u32(u8(file[comm + 11])) << 16 | u32(u8(file[comm + 12])) << 8 |
                       u8(file[comm + 13]);
    EXPECT_GE(frames, 2u * 44100 - 4096) << "two seconds of the tone";
  }
};

TEST_F(UiCaptureTest, HeadlessTheAnswersConfirmTheTestToneAndTheMeterShowsItWhileRecording) {
  ASSERT_TRUE(MakeSoundDevice());
  fs::create_directories(home + "/Media");
  Write(SettingsDir() + "/Dialog Answers.txt", "# the digitizer set-up, then the channel's settings: OK\n3041 1\n2001 1000\n");
  Write(home + "/ui.txt", DigitizerScript());
  {
    ServerProcess server(home, port);
    server.SetExtraArguments({"--ui-script", home + "/ui.txt"});
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return TestToneWithMeters(); })) << Log();
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
  Write(home + "/ui.txt", MeterScript());
  ServerProcess server(home, port);
  RecordAndLook(server, {"--ui-script", home + "/ui.txt"});
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  ExpectTheMeterTheListenBoxAndTheTake();
}

TEST_F(UiCaptureTest, OnADisplayTheScriptConfirmsTheTestToneAndTheMeterShowsItWhileRecording) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  ASSERT_TRUE(MakeSoundDevice());
  fs::create_directories(home + "/Media");
  Write(home + "/ui.txt", DigitizerScript() + "click \"Audio Digitizer Setup\" 1\nwait 10\nclick \"Settings\" 1000\nwait 10\n" +
                              MeterScript());
  ServerProcess server(home, port);
  RecordAndLook(server, {"--ui-script", home + "/ui.txt", "--display", x.Name()});
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  ExpectTheMeterTheListenBoxAndTheTake();
}

}  // namespace
