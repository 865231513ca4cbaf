// The machine's ALSA devices, on an ALSA configuration of the test's own (never a sound card): a
// `file` PCM over `null` receives what a channel played, a `plug` PCM that takes one rate only
// makes the layer convert, a capture PCM reads a file the test wrote. Underruns of a stalled
// writer, a device that fails while playing, and the device lists.
#include "platform/os_alsa.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os_clock.h"
#include "platform/os_sndin.h"
#include "platform/os_sound.h"
#include "support/alsa_config.h"

namespace {

std::mutex gLogLock;
std::vector<std::string> gLines;
void _Log(const char* text) {
  std::lock_guard<std::mutex> lock(gLogLock);
  gLines.push_back(text);
}

std::vector<std::int16_t> ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> s(bytes.size() / 2);
  for (std::size_t i = 0; i < s.size(); i++)
    s[i] = std::int16_t(std::uint8_t(bytes[2 * i]) | (std::uint8_t(bytes[2 * i + 1]) << 8));
  return s;
}

// A 1 kHz tone at -6 dBFS, frame by frame.
std::int16_t Tone(std::size_t frame, double hz) {
  return std::int16_t(std::lround(16384.0 * std::sin(2 * M_PI * 1000.0 * double(frame) / hz)));
}

class OsAlsa : public ::testing::Test {
 protected:
  static inline TestAlsaConfig* config = nullptr;
  std::mutex m;
  std::condition_variable cv;
  int completions = 0;

  static void SetUpTestSuite() { config = new TestAlsaConfig(); }
  static void TearDownTestSuite() {
    delete config;
    config = nullptr;
  }
  void SetUp() override {
    config->Clear();
    OS_CLOCK_SET_MANUAL(true);
    OS_SOUND_RESET_DEVICES();
    ASSERT_GT(OS_ALSA_SCAN(), 0);
    OS_ALSA_SET_LOG(_Log);
    std::lock_guard<std::mutex> lock(gLogLock);
    gLines.clear();
  }
  void TearDown() override {
    OS_ALSA_STALL(false);
    OS_ALSA_FAIL_DEVICE("tfile", 0);
    OS_ALSA_FAIL_DEVICE("cap", 0);
    OS_SNDIN_SET_ALSA_DEVICES({});
    OS_ALSA_SET_LOG(nullptr);
    OS_SOUND_RESET_DEVICES();
    OS_CLOCK_SET_MANUAL(false);
  }
  static void Done(OS_SOUND_CHANNEL*, void* refcon) {
    auto* t = static_cast<OsAlsa*>(refcon);
    std::lock_guard<std::mutex> lock(t->m);
    t->completions++;
    t->cv.notify_all();
  }
  int Completions(OS_SOUND_CHANNEL* c) {
    EXPECT_TRUE(OS_SOUND_SETTLE(c));
    std::lock_guard<std::mutex> lock(m);
    return completions;
  }
  bool WaitCompletions(int n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return completions >= n; });
  }
  OS_SOUND_BUFFER Stereo(const std::vector<std::int16_t>& s, std::uint32_t hz) {
    return OS_SOUND_BUFFER{s.data(), std::uint32_t(s.size() / 2), 2, 16, hz << 16, kOS_SOUND_SOWT, Done, this};
  }
  static std::vector<std::int16_t> StereoTone(std::size_t from, std::size_t frames, double hz) {
    std::vector<std::int16_t> s;
    for (std::size_t f = from; f < from + frames; f++) s.insert(s.end(), {Tone(f, hz), std::int16_t(-Tone(f, hz))});
    return s;
  }
  static std::size_t Lines(const std::string& part) {
    std::lock_guard<std::mutex> lock(gLogLock);
    std::size_t n = 0;
    for (const auto& l : gLines) n += l.find(part) != std::string::npos;
    return n;
  }
};

TEST_F(OsAlsa, ListsTheDevicesWithDefaultFirstAndRegistersTheOutputs) {
  const std::vector<OS_ALSA_DEVICE> out = OS_ALSA_LIST(false);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[0].name, "default");
  std::vector<std::string> names;
  for (const auto& d : out) names.push_back(d.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "tfile"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "fixed"), names.end());
  // A device that does not say its direction is listed both ways, as ALSA means it.
  EXPECT_NE(std::find(names.begin(), names.end(), "cap"), names.end());
  const std::vector<OS_ALSA_DEVICE> in = OS_ALSA_LIST(true);
  ASSERT_FALSE(in.empty());
  EXPECT_NE(std::find_if(in.begin(), in.end(), [](const OS_ALSA_DEVICE& d) { return d.name == "cap"; }), in.end());
  const std::vector<std::string> registry = OS_SOUND_DEVICES();
  ASSERT_GE(registry.size(), 2u);
  EXPECT_EQ(registry[0], kOS_SOUND_DEFAULT);
  EXPECT_EQ(registry[1], "default");
  // A name ALSA does not list is no device, whatever it says.
  EXPECT_EQ(OS_SOUND_CHANNEL_NEW("file:'/tmp/x',raw"), nullptr);
}

TEST_F(OsAlsa, TheFilePcmReceivesExactlyWhatTheChannelPlayed) {
  OS_SOUND_CHANNEL* c = OS_SOUND_CHANNEL_NEW("tfile");
  ASSERT_NE(c, nullptr);
  // Stereo little-endian, then mono big-endian (played on both sides), back to back.
  const std::vector<std::int16_t> a = StereoTone(0, 4410, 44100);
  std::vector<std::uint8_t> mono;
  for (std::size_t f = 4410; f < 8820; f++) {
    const std::int16_t v = Tone(f, 44100);
    mono.push_back(std::uint8_t(std::uint16_t(v) >> 8));
    mono.push_back(std::uint8_t(v));
  }
  OS_SOUND_BUFFER b1 = Stereo(a, 44100);
  ASSERT_TRUE(OS_SOUND_PLAY(c, &b1));
  OS_CLOCK_ADVANCE_US(100'000);
  ASSERT_EQ(Completions(c), 1);
  OS_SOUND_BUFFER b2{mono.data(), 4410, 1, 16, 44100u << 16, kOS_SOUND_TWOS, Done, this};
  ASSERT_TRUE(OS_SOUND_PLAY(c, &b2));
  OS_CLOCK_ADVANCE_US(99'000);
  EXPECT_EQ(Completions(c), 1);  // the channel keeps the clock's time, not the device's
  OS_CLOCK_ADVANCE_US(1'000);
  ASSERT_EQ(Completions(c), 2);
  ASSERT_TRUE(OS_SOUND_FLUSH(c));
  // The writer thread runs in real time: on a loaded machine it may be late between the two
  // buffers and the device under-run once. The samples must stay exact either way; the under-run
  // itself is counted in the stalled-writer test.
  OS_SOUND_CHANNEL_DISPOSE(&c);

  const std::vector<std::int16_t> got = ReadRaw(config->Path("out.raw"));
  ASSERT_EQ(got.size(), 8820u * 2);
  for (std::size_t f = 0; f < 8820; f++) {
    const std::int16_t l = Tone(f, 44100), r = f < 4410 ? std::int16_t(-l) : l;
    ASSERT_EQ(got[2 * f], l) << "frame " << f;
    ASSERT_EQ(got[2 * f + 1], r) << "frame " << f;
  }
}

TEST_F(OsAlsa, ARateTheDeviceCannotTakeIsConverted) {
  OS_SOUND_CHANNEL* c = OS_SOUND_CHANNEL_NEW("fixed");  // takes 44.1 kHz only
  ASSERT_NE(c, nullptr);
  const std::vector<std::int16_t> a = StereoTone(0, 48000 / 4, 48000);
  OS_SOUND_BUFFER b = Stereo(a, 48000);
  ASSERT_TRUE(OS_SOUND_PLAY(c, &b));
  OS_CLOCK_ADVANCE_US(250'000);
  ASSERT_EQ(Completions(c), 1);
  OS_SOUND_CHANNEL_DISPOSE(&c);

  const std::vector<std::int16_t> got = ReadRaw(config->Path("fixed.raw"));
  const std::size_t frames = got.size() / 2;
  EXPECT_NEAR(double(frames), 44100.0 / 4, 2.0);
  // The same tone at the device's rate: within one step of the 16-bit scale's 256ths once past the
  // converter's first and last few frames.
  int worst = 0;
  for (std::size_t f = 32; f + 32 < frames; f++) {
    worst = std::max(worst, std::abs(got[2 * f] - Tone(f, 44100)));
    worst = std::max(worst, std::abs(got[2 * f + 1] + Tone(f, 44100)));
  }
  EXPECT_LE(worst, 256) << "the converted tone strays from the tone at 44.1 kHz";
}

TEST_F(OsAlsa, AStalledWriterUnderrunsOnceAndIsRecoveredButAnIdleGapIsNone) {
  OS_SOUND_CHANNEL* c = OS_SOUND_CHANNEL_NEW("tfile");
  ASSERT_NE(c, nullptr);
  const std::vector<std::int16_t> a = StereoTone(0, 4410, 44100), b = StereoTone(4410, 4410, 44100),
                                  d = StereoTone(8820, 4410, 44100);
  OS_SOUND_BUFFER ba = Stereo(a, 44100), bb = Stereo(b, 44100), bd = Stereo(d, 44100);
  ASSERT_TRUE(OS_SOUND_PLAY(c, &ba));
  ASSERT_TRUE(OS_SOUND_FLUSH(c));
  OS_ALSA_STALL(true);
  OS_CLOCK_ADVANCE_US(100'000);
  ASSERT_EQ(Completions(c), 1);
  ASSERT_TRUE(OS_SOUND_PLAY(c, &bb));  // in time, but the writer stalls past the device's buffer
  OS_CLOCK_ADVANCE_US(1'000'000);
  ASSERT_EQ(Completions(c), 2);
  OS_ALSA_STALL(false);
  ASSERT_TRUE(OS_SOUND_FLUSH(c));
  EXPECT_EQ(OS_SOUND_UNDERRUNS(c), 1u);
  EXPECT_EQ(Lines("underrun recovered"), 1u);
  // Nothing was asked of the device for seconds: starting again is no underrun.
  OS_CLOCK_ADVANCE_US(5'000'000);
  ASSERT_TRUE(OS_SOUND_PLAY(c, &bd));
  ASSERT_TRUE(OS_SOUND_FLUSH(c));
  OS_CLOCK_ADVANCE_US(100'000);
  ASSERT_EQ(Completions(c), 3);
  EXPECT_EQ(OS_SOUND_UNDERRUNS(c), 1u);
  OS_SOUND_CHANNEL_DISPOSE(&c);
  // Every sample still arrived, in order.
  const std::vector<std::int16_t> got = ReadRaw(config->Path("out.raw"));
  ASSERT_EQ(got.size(), 3 * 4410u * 2);
  for (std::size_t f = 0; f < 3 * 4410; f++) ASSERT_EQ(got[2 * f], Tone(f, 44100)) << "frame " << f;
}

TEST_F(OsAlsa, AStopDropsTheBufferThatPlaysButNotWhatAPlayedOneLeftTheWriter) {
  OS_SOUND_CHANNEL* c = OS_SOUND_CHANNEL_NEW("tfile");
  ASSERT_NE(c, nullptr);
  const std::vector<std::int16_t> a = StereoTone(0, 4410, 44100), d = StereoTone(4410, 4410, 44100);
  std::vector<std::int16_t> other(d.size());
  for (std::size_t i = 0; i < d.size(); i++) other[i] = std::int16_t(d[i] / 2);  // told apart from d
  OS_SOUND_BUFFER ba = Stereo(a, 44100), bb = Stereo(other, 44100), bd = Stereo(d, 44100);
  // The writer is behind the clock: the buffer has played on the clock and its samples wait.
  OS_ALSA_STALL(true);
  ASSERT_TRUE(OS_SOUND_PLAY(c, &ba));
  OS_CLOCK_ADVANCE_US(100'000);
  ASSERT_EQ(Completions(c), 1);
  OS_SOUND_STOP(c);  // nothing plays: nothing to drop
  OS_ALSA_STALL(false);
  ASSERT_TRUE(OS_SOUND_FLUSH(c));
  // A stop while a buffer plays drops it: no completion, none of its samples.
  OS_ALSA_STALL(true);
  ASSERT_TRUE(OS_SOUND_PLAY(c, &bb));
  OS_SOUND_STOP(c);
  OS_ALSA_STALL(false);
  ASSERT_TRUE(OS_SOUND_FLUSH(c));
  OS_CLOCK_ADVANCE_US(100'000);
  EXPECT_EQ(Completions(c), 1);
  // And the channel plays on.
  ASSERT_TRUE(OS_SOUND_PLAY(c, &bd));
  OS_CLOCK_ADVANCE_US(100'000);
  ASSERT_EQ(Completions(c), 2);
  ASSERT_TRUE(OS_SOUND_FLUSH(c));
  OS_SOUND_CHANNEL_DISPOSE(&c);

  const std::vector<std::int16_t> got = ReadRaw(config->Path("out.raw"));
  ASSERT_EQ(got.size(), 2 * 4410u * 2);
  for (std::size_t f = 0; f < 2 * 4410; f++) ASSERT_EQ(got[2 * f], Tone(f, 44100)) << "frame " << f;
}

TEST_F(OsAlsa, ADeviceThatFailsEndsItsChannelsWithTheirCompletionsAndOneLine) {
  OS_SOUND_CHANNEL* c1 = OS_SOUND_CHANNEL_NEW("tfile");
  OS_SOUND_CHANNEL* c2 = OS_SOUND_CHANNEL_NEW("tfile");
  ASSERT_NE(c1, nullptr);
  ASSERT_NE(c2, nullptr);
  const std::vector<std::int16_t> a = StereoTone(0, 44100, 44100);
  OS_SOUND_BUFFER b = Stereo(a, 44100);
  OS_ALSA_STALL(true);
  ASSERT_TRUE(OS_SOUND_PLAY(c1, &b));
  ASSERT_TRUE(OS_SOUND_PLAY(c2, &b));
  OS_ALSA_FAIL_DEVICE("tfile", -ENODEV);
  OS_ALSA_STALL(false);
  // Both end at once, long before their second is over on the clock.
  ASSERT_TRUE(WaitCompletions(2));
  EXPECT_FALSE(OS_SOUND_BUSY(c1));
  EXPECT_FALSE(OS_SOUND_BUSY(c2));
  EXPECT_FALSE(OS_SOUND_PLAY(c1, &b));
  EXPECT_EQ(Lines("Sound output \"tfile\" is gone"), 1u);
  OS_SOUND_CHANNEL_DISPOSE(&c1);
  OS_SOUND_CHANNEL_DISPOSE(&c2);
}

// What the capture device delivers, recorded through the sound input layer.
struct Record {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  OS_SNDIN_PARAMS params{};
  static void Done(OS_SNDIN_PARAMS* p) {
    auto* r = reinterpret_cast<Record*>(p->userLong);
    std::lock_guard<std::mutex> lock(r->m);
    r->done = true;
    r->cv.notify_all();
  }
  bool Run(OS_SNDIN* device, std::vector<std::uint8_t>* buffer) {
    done = false;
    params = OS_SNDIN_PARAMS{device, std::uint32_t(buffer->size()), 0, std::uint32_t(buffer->size()), buffer->data(),
                             Done, nullptr, reinterpret_cast<std::uintptr_t>(this), 0};
    if (OS_SNDIN_RECORD(&params) != kOS_SNDIN_OK) return false;
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
  }
};

TEST_F(OsAlsa, ACaptureDeviceRecordsExactlyWhatItDeliversAndCountsAnOverrun) {
  // Stereo 16-bit little-endian: a ramp on the left, its negation on the right.
  std::vector<std::uint8_t> file;
  for (int f = 0; f < 30000; f++)
    for (std::int16_t v : {std::int16_t(f), std::int16_t(-f)}) file.insert(file.end(), {std::uint8_t(v), std::uint8_t(std::uint16_t(v) >> 8)});
  { std::ofstream(config->Path("in.raw"), std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size())); }

  std::uint16_t index = 3;
  while (!OS_SNDIN_DEVICE_NAME(index).empty() && OS_SNDIN_DEVICE_NAME(index) != "cap") ++index;
  ASSERT_EQ(OS_SNDIN_DEVICE_NAME(index), "cap");
  OS_SNDIN* dev = nullptr;
  ASSERT_EQ(OS_SNDIN_OPEN("cap", &dev), kOS_SNDIN_OK);
  ASSERT_EQ(OS_SNDIN_SET(dev, kOS_SNDIN_RATE, 44100u << 16), kOS_SNDIN_OK);
  Record r;
  std::vector<std::uint8_t> first(40000), second(40000);
  ASSERT_TRUE(r.Run(dev, &first));
  EXPECT_EQ(r.params.error, kOS_SNDIN_OK);
  EXPECT_EQ(r.params.count, 40000u);
  // The device runs over between the two records: counted, logged, the record goes on.
  OS_ALSA_FAIL_DEVICE("cap", -EPIPE);
  ASSERT_TRUE(r.Run(dev, &second));
  EXPECT_EQ(r.params.count, 40000u);
  EXPECT_EQ(OS_SNDIN_OVERRUNS(dev), 1u);
  EXPECT_EQ(Lines("Sound input \"cap\": overrun"), 1u);
  OS_SNDIN_CLOSE(&dev);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), file.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), file.begin() + 40000));

  // Big-endian 8-bit mono: what the layer makes of the same samples.
  ASSERT_EQ(OS_SNDIN_OPEN("cap", &dev), kOS_SNDIN_OK);
  ASSERT_EQ(OS_SNDIN_SET(dev, kOS_SNDIN_CHANNELS, 1), kOS_SNDIN_OK);
  ASSERT_EQ(OS_SNDIN_SET(dev, kOS_SNDIN_COMPRESSION, 0x74776F73), kOS_SNDIN_OK);
  std::vector<std::uint8_t> mono(1000);
  ASSERT_TRUE(r.Run(dev, &mono));
  OS_SNDIN_CLOSE(&dev);
  EXPECT_EQ(r.params.count, 1000u);
}

}  // namespace
