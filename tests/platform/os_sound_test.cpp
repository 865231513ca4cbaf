// Sound output on the stopped clock: when buffers end at every rate multiplier, held, released
// and stopped; empty buffers; the next buffer started from a completion; meters and volume; the
// device registry; and the WAV sink's file.
#include "platform/os_sound.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os_clock.h"
#include "support/temp_home.h"

namespace {

// Plays buffers through channels while the clock is manual, so sound time passes just as far as
// Advance moves it. SetUp opens a null-output channel; Buffer describes a vector's samples and
// names Done as the completion, with the fixture as refcon. Done may run on another thread, so it
// counts under m, and Completions settles the channel before reading that count. A test therefore
// goes play, Advance, Completions, in that order. Tests needing another output open and dispose
// their own channel.
class OsSound : public ::testing::Test {
 protected:
  std::mutex m;
  std::condition_variable cv;
  int completions = 0;
  OS_SOUND_CHANNEL* channel = nullptr;
  std::vector<std::int16_t> loud, quiet;
  std::function<void()> onDone;

  void SetUp() override {
    OS_CLOCK_SET_MANUAL(true);
    OS_SOUND_RESET_DEVICES();
    ASSERT_TRUE(OS_SOUND_ADD_DEVICE("Null Output 1", kOS_SOUND_NULL));
    channel = OS_SOUND_CHANNEL_NEW("Null Output 1");
    ASSERT_NE(channel, nullptr);
    loud.assign(44100 * 2, 0);
    // Samples alternate left and right, so the left side holds 32767 and the right -32768, the two
    // ends of the 16-bit range.
    for (size_t i = 0; i < loud.size(); i++) loud[i] = i % 2 ? -32768 : 32767;
    quiet.assign(44100 * 2, 0);
  }
  void TearDown() override {
    OS_SOUND_CHANNEL_DISPOSE(&channel);
    OS_SOUND_RESET_DEVICES();
    OS_CLOCK_SET_MANUAL(false);
  }
  static void Done(OS_SOUND_CHANNEL*, void* refcon) {
    auto* t = static_cast<OsSound*>(refcon);
    // The hook runs before m is taken and before the count rises, so it can call back into the
    // channel without holding the lock, and a counted completion means its hook has finished.
    if (t->onDone) t->onDone();
    std::lock_guard<std::mutex> lock(t->m);
    t->completions++;
    t->cv.notify_all();
  }
  // The buffer points into the vector, which must outlive playback and hold at least 2 * frames
  // samples. The rate is 16.16 fixed point: 44100 << 16 is 2,890,137,600, which fits only because
  // hz is unsigned.
  OS_SOUND_BUFFER Buffer(const std::vector<std::int16_t>& samples, std::uint32_t frames, std::uint32_t hz = 44100) {
    return OS_SOUND_BUFFER{samples.data(), frames, 2, 16, hz << 16, kOS_SOUND_SOWT, Done, this};
  }
  int Completions() {
    // Settling comes before m is locked, because Done needs m to finish; waiting with it held
    // could block both sides.
    EXPECT_TRUE(OS_SOUND_SETTLE(channel));
    std::lock_guard<std::mutex> lock(m);
    return completions;
  }
  static void Advance(std::uint64_t us) { OS_CLOCK_ADVANCE_US(us); }
};

TEST_F(OsSound, BuffersEndAfterTheirFramesAtTheirRate) {
  OS_SOUND_BUFFER b = Buffer(quiet, 44100);
  ASSERT_TRUE(OS_SOUND_PLAY(channel, &b));
  EXPECT_FALSE(OS_SOUND_PLAY(channel, &b));  // one buffer at a time
  // 44100 frames at 44100 Hz last 1,000,000 us, so the count is checked one millisecond before the
  // end and again exactly on it.
  Advance(999'000);
  EXPECT_EQ(Completions(), 0);
  EXPECT_TRUE(OS_SOUND_BUSY(channel));
  Advance(1'000);
  EXPECT_EQ(Completions(), 1);
  EXPECT_FALSE(OS_SOUND_BUSY(channel));

  // Doubling the rate halves the length: the same buffer now ends at 500,000 us.
  OS_SOUND_SET_MULTIPLIER(channel, 2.0);
  ASSERT_TRUE(OS_SOUND_PLAY(channel, &b));
  Advance(499'000);
  EXPECT_EQ(Completions(), 1);
  Advance(1'000);
  EXPECT_EQ(Completions(), 2);

  // Empty buffers end at once.
  OS_SOUND_BUFFER none = Buffer(quiet, 0);
  ASSERT_TRUE(OS_SOUND_PLAY(channel, &none));
  EXPECT_EQ(Completions(), 3);
}

TEST_F(OsSound, HeldBuffersWaitAndStoppedOnesNeverEnd) {
  OS_SOUND_BUFFER b = Buffer(quiet, 44100);
  ASSERT_TRUE(OS_SOUND_PLAY(channel, &b));
  Advance(400'000);
  // 600,000 us remain when the hold starts. The ten seconds spent held use up none of them, so
  // after release it takes 599,000 and then 1,000 more to end.
  OS_SOUND_HOLD(channel, true);
  Advance(10'000'000);
  EXPECT_EQ(Completions(), 0);
  OS_SOUND_HOLD(channel, false);
  Advance(599'000);
  EXPECT_EQ(Completions(), 0);
  Advance(1'000);
  EXPECT_EQ(Completions(), 1);

  ASSERT_TRUE(OS_SOUND_PLAY(channel, &b));
  Advance(500'000);
  // Stopping halfway frees the channel without running the completion, so the count stays at 1
  // however far the clock moves.
  OS_SOUND_STOP(channel);
  Advance(5'000'000);
  EXPECT_EQ(Completions(), 1);
  EXPECT_FALSE(OS_SOUND_BUSY(channel));
}

TEST_F(OsSound, ACompletionMayStartTheNextBuffer) {
  OS_SOUND_BUFFER first = Buffer(quiet, 44100), second = Buffer(quiet, 22050);
  bool started = false;
  // The second buffer's completion runs this hook too; the flag keeps it from starting that buffer
  // again. The locals are captured by reference, so both buffers must end before the body returns.
  onDone = [&] {
    if (!started) started = OS_SOUND_PLAY(channel, &second);
  };
  ASSERT_TRUE(OS_SOUND_PLAY(channel, &first));
  Advance(1'000'000);
  EXPECT_EQ(Completions(), 1);
  EXPECT_TRUE(started);
  EXPECT_TRUE(OS_SOUND_BUSY(channel));
  // 22050 frames last 500,000 us, counted from the moment the first buffer ended.
  Advance(500'000);
  EXPECT_EQ(Completions(), 2);
}

TEST_F(OsSound, AChannelMayBeEndedFromItsOwnCompletion) {
  OS_SOUND_CHANNEL* own = OS_SOUND_CHANNEL_NEW("");
  ASSERT_NE(own, nullptr);
  // This context has its own lock and signal because the channel is gone by the time the result is
  // read, so it can't be settled.
  struct Ctx {
    OS_SOUND_CHANNEL* channel;
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
  } ctx{own, {}, {}, false};
  OS_SOUND_BUFFER b{quiet.data(), 0, 2, 16, 44100u << 16, kOS_SOUND_SOWT,
                    [](OS_SOUND_CHANNEL*, void* refcon) {
                      auto* x = static_cast<Ctx*>(refcon);
                      // Disposal comes before ended is set under the lock, so the waiting test
                      // sees the cleared pointer.
                      OS_SOUND_CHANNEL_DISPOSE(&x->channel);
                      std::lock_guard<std::mutex> lock(x->m);
                      x->ended = true;
                      x->cv.notify_all();
                    },
                    &ctx};
  ASSERT_TRUE(OS_SOUND_PLAY(own, &b));
  std::unique_lock<std::mutex> lock(ctx.m);
  EXPECT_TRUE(ctx.cv.wait_for(lock, std::chrono::seconds(20), [&] { return ctx.ended; }));
  EXPECT_EQ(ctx.channel, nullptr);  // the sanitizer checks the thread let go of it cleanly
}

TEST_F(OsSound, MetersFollowWhatPlaysAndTheVolume) {
  // Starting from 9 shows that the meter call really writes the zeros.
  std::uint8_t l = 9, r = 9;
  OS_SOUND_GET_METER(channel, &l, &r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 0);
  OS_SOUND_BUFFER b = Buffer(loud, 44100);
  ASSERT_TRUE(OS_SOUND_PLAY(channel, &b));
  OS_SOUND_GET_METER(channel, &l, &r);
  EXPECT_EQ(l, 255);
  EXPECT_EQ(r, 255);
  // The low half is the left volume and the high half the right, with 0x0100 as full. The right
  // side gets 0x80, so its meter reads 255 * 128 / 256, cut to 127.
  OS_SOUND_SET_VOLUME(channel, 0x00800100u);  // right at half
  EXPECT_EQ(OS_SOUND_GET_VOLUME(channel), 0x00800100u);
  OS_SOUND_GET_METER(channel, &l, &r);
  EXPECT_EQ(l, 255);
  EXPECT_EQ(r, 127);
  EXPECT_EQ(OS_SOUND_GET_LOAD(channel), 0);
  OS_SOUND_STOP(channel);
  OS_SOUND_BUFFER s = Buffer(quiet, 100);
  ASSERT_TRUE(OS_SOUND_PLAY(channel, &s));
  OS_SOUND_GET_METER(channel, &l, &r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 0);
  // 8-bit offset samples at full scale meter full too.
  OS_SOUND_STOP(channel);
  // Offset samples rest at 128, so a byte of 0 is the negative extreme, not silence.
  std::vector<std::uint8_t> bytes(200, 0);
  OS_SOUND_BUFFER raw{bytes.data(), 100, 2, 8, 22050u << 16, kOS_SOUND_RAW, Done, this};
  OS_SOUND_SET_VOLUME(channel, 0x01000100u);
  ASSERT_TRUE(OS_SOUND_PLAY(channel, &raw));
  OS_SOUND_GET_METER(channel, &l, &r);
  EXPECT_EQ(l, 255);
}

TEST_F(OsSound, DevicesAndDamagedBuffers) {
  std::vector<std::string> names = OS_SOUND_DEVICES();
  EXPECT_EQ(names, (std::vector<std::string>{kOS_SOUND_DEFAULT, "Null Output 1"}));
  EXPECT_FALSE(OS_SOUND_ADD_DEVICE("Null Output 1", kOS_SOUND_NULL));
  EXPECT_FALSE(OS_SOUND_ADD_DEVICE("Odd", 'X'));
  EXPECT_EQ(OS_SOUND_CHANNEL_NEW("No Such Output"), nullptr);
  OS_SOUND_CHANNEL* def = OS_SOUND_CHANNEL_NEW("");
  EXPECT_NE(def, nullptr);
  OS_SOUND_CHANNEL_DISPOSE(&def);
  EXPECT_EQ(def, nullptr);
  OS_SOUND_BUFFER b = Buffer(quiet, 10);
  // Each refusal starts from a fresh valid buffer, so just one field is wrong at a time.
  b.rate = 0;
  EXPECT_FALSE(OS_SOUND_PLAY(channel, &b));
  b = Buffer(quiet, 10);
  b.data = nullptr;
  EXPECT_FALSE(OS_SOUND_PLAY(channel, &b));
  b = Buffer(quiet, 10);
  b.bits = 12;
  EXPECT_FALSE(OS_SOUND_PLAY(channel, &b));
  // The fixture's channel is still open on this device; removing the name succeeds anyway, and
  // TearDown disposes the channel afterwards.
  EXPECT_TRUE(OS_SOUND_REMOVE_DEVICE("Null Output 1"));
  EXPECT_FALSE(OS_SOUND_REMOVE_DEVICE("Null Output 1"));
}

TEST_F(OsSound, TheWavSinkHoldsWhatWasPlayed) {
  char tmpl[] = "/tmp/tavik-sound-XXXXXX";
  const std::string dir = MakeTempHome(tmpl);
  const std::string path = dir + "/out.wav";
  ASSERT_TRUE(OS_SOUND_ADD_DEVICE("WAV Out", kOS_SOUND_WAV, path));
  OS_SOUND_CHANNEL* wav = OS_SOUND_CHANNEL_NEW("WAV Out");
  ASSERT_NE(wav, nullptr);
  // Big-endian stereo at 48 kHz, two buffers.
  std::vector<std::uint8_t> a = {0x12, 0x34, 0xAB, 0xCD}, b = {0x00, 0x01, 0xFF, 0xFE};
  OS_SOUND_BUFFER first{a.data(), 1, 2, 16, 48000u << 16, kOS_SOUND_TWOS, nullptr, nullptr};
  OS_SOUND_BUFFER second{b.data(), 1, 2, 16, 48000u << 16, kOS_SOUND_TWOS, nullptr, nullptr};
  ASSERT_TRUE(OS_SOUND_PLAY(wav, &first));
  // One frame at 48 kHz lasts about 21 us, so a millisecond is ample. The channel must settle
  // before it takes the next buffer.
  Advance(1'000);
  ASSERT_TRUE(OS_SOUND_SETTLE(wav));
  ASSERT_TRUE(OS_SOUND_PLAY(wav, &second));
  Advance(1'000);
  ASSERT_TRUE(OS_SOUND_SETTLE(wav));
  // A third that is stopped never reaches the file.
  ASSERT_TRUE(OS_SOUND_PLAY(wav, &first));
  OS_SOUND_STOP(wav);
  OS_SOUND_CHANNEL_DISPOSE(&wav);
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  // A 44-byte header, then two frames of two 16-bit samples. Had the stopped buffer been written,
  // the data would be 12 bytes.
  ASSERT_EQ(file.size(), 44u + 8u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first eight bytes: 52 - 8 = 44.
  EXPECT_EQ(file[4], 36 + 8);
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "WAVE");
  EXPECT_EQ(file[22], 2);                                     // channels
  EXPECT_EQ(file[24] | (file[25] << 8) | (file[26] << 16), 48000);  // rate
  EXPECT_EQ(file[34], 16);                                    // bits
  EXPECT_EQ(file[40], 8);                                     // data bytes
  // WAV samples are little-endian, so each pair is swapped: 0x12, 0x34 becomes 0x34, 0x12.
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 44, file.end()),
            (std::vector<std::uint8_t>{0x34, 0x12, 0xCD, 0xAB, 0x01, 0x00, 0xFE, 0xFF}));
  RemoveTempHome(dir);
}

}  // namespace
