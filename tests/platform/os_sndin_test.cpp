// The sound input devices on the stopped clock: what they offer, a record that completes at the
// byte rate on the device's thread, back-to-back records, a stop, the file device and the knobs.
#include "platform/os_sndin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/os_clock.h"

namespace {

// Collects what the sound input device delivers, so that tests can compare blocks, error codes and
// completion times. The test thread starts a record and moves a manual clock; the device's thread
// then calls Done, which stores the result under the mutex and may start another record. The
// buffer and parameters live here because the device uses them until the record completes. Tests
// settle the device before reading results, since completions arrive on another thread.
struct Recorder {
  std::mutex m;
  std::vector<std::vector<std::uint8_t>> blocks;
  std::vector<std::int32_t> errors;
  std::vector<std::uint64_t> at;
  int rearm = 0;  // records to start again from the completion
  std::vector<std::uint8_t> buffer;
  OS_SNDIN_PARAMS params{};
};

// The bytes are copied out because a re-armed record writes into the same buffer. The lock ends
// before the next record starts, so the device is not called with the mutex held. Count is set
// back to the full length because a completion leaves the number of bytes recorded there.
void Done(OS_SNDIN_PARAMS* p) {
  auto* r = reinterpret_cast<Recorder*>(p->userLong);
  {
    std::lock_guard<std::mutex> hold(r->m);
    r->blocks.emplace_back(static_cast<std::uint8_t*>(p->buffer), static_cast<std::uint8_t*>(p->buffer) + p->count);
    r->errors.push_back(p->error);
    r->at.push_back(OS_CLOCK_STEADY_US());
  }
  if (r->rearm > 0) {
    --r->rearm;
    p->count = p->bufferLength;
    OS_SNDIN_RECORD(p);
  }
}

class SndInTest : public ::testing::Test {
 protected:
  OS_SNDIN* dev = nullptr;
  Recorder rec;

  void SetUp() override {
    OS_CLOCK_SET_MANUAL(true);
    // The clock starts at one second, which the completion times checked below are counted from.
    OS_CLOCK_SET_STEADY_US(1000000);
    OS_SNDIN_SET_SIGNAL(kOS_SNDIN_RAMP);
  }
  // The stall, signal, file and failure knobs outlive a device, so each is put back for the next
  // test. The device is closed while the recorder still exists and before the clock runs by itself
  // again.
  void TearDown() override {
    OS_SNDIN_STALL(false);
    OS_SNDIN_CLOSE(&dev);
    OS_SNDIN_SET_SIGNAL(kOS_SNDIN_SINES);
    OS_SNDIN_SET_FILE("");
    OS_SNDIN_FAIL_OPEN(0);
    OS_SNDIN_FAIL_RECORD(0);
    OS_CLOCK_SET_MANUAL(false);
  }
  void Open(const char* name = "Test Tone") { ASSERT_EQ(OS_SNDIN_OPEN(name, &dev), kOS_SNDIN_OK); }
  std::int32_t Record(std::uint32_t bytes) {
    rec.buffer.assign(bytes, 0xEE);
    // The device gets pointers into the recorder. A call made while a record is running must not
    // ask for more bytes than before, or assign() could move the storage out from under it.
    rec.params = OS_SNDIN_PARAMS{dev, bytes, 0, bytes, rec.buffer.data(), Done, nullptr, std::uintptr_t(&rec), 0};
    return OS_SNDIN_RECORD(&rec.params);
  }
  // Waits for the device's thread to catch up with the clock first; without that, the count would
  // depend on thread timing.
  size_t Completed() {
    EXPECT_TRUE(OS_SNDIN_SETTLE());
    std::lock_guard<std::mutex> hold(rec.m);
    return rec.blocks.size();
  }
  // The ramp signal as little-endian 16-bit values, each one higher than the last. Starting from
  // 2205 (0x089D), the first two bytes are 9D 08.
  static std::vector<std::uint8_t> Ramp(std::uint32_t from, std::uint32_t bytes) {
    std::vector<std::uint8_t> v(bytes);
    for (std::uint32_t i = 0; i < bytes / 2; ++i) v[2 * i] = std::uint8_t(from + i), v[2 * i + 1] = std::uint8_t((from + i) >> 8);
    return v;
  }
};

TEST_F(SndInTest, TheDevicesAndWhatTheyOffer) {
  EXPECT_EQ(OS_SNDIN_DEVICE_NAME(1), "Test Tone");
  EXPECT_EQ(OS_SNDIN_DEVICE_NAME(2), "File Input");
  EXPECT_EQ(OS_SNDIN_DEVICE_NAME(3), "");
  EXPECT_EQ(OS_SNDIN_OPEN("Nothing", &dev), kOS_SNDIN_NO_DEVICE);
  Open();
  EXPECT_EQ(OS_SNDIN_SOURCES(dev), (std::vector<std::string>{"Line", "Mic"}));
  EXPECT_EQ(OS_SNDIN_RATES(dev), (std::vector<std::uint32_t>{44100u << 16, 48000u << 16}));
  EXPECT_EQ(OS_SNDIN_SAMPLE_SIZES(dev), (std::vector<std::uint16_t>{8, 16}));
  std::uint32_t v = 0;
  EXPECT_EQ(OS_SNDIN_GET(dev, kOS_SNDIN_DEVICE_BUFFER, &v), kOS_SNDIN_OK);
  EXPECT_EQ(v, 4096u);
  EXPECT_EQ(OS_SNDIN_SET(dev, kOS_SNDIN_RATE, 32000u << 16), kOS_SNDIN_PARAM_ERR);
  // The device has two sources, so 3 is out of range.
  EXPECT_EQ(OS_SNDIN_SET(dev, kOS_SNDIN_SOURCE, 3), kOS_SNDIN_PARAM_ERR);
  EXPECT_EQ(OS_SNDIN_GET(dev, kOS_SNDIN_AGC, &v), kOS_SNDIN_UNKNOWN_INFO);
}

TEST_F(SndInTest, ARecordCompletesAtTheByteRateAndTheNextFollowsWithoutAGap) {
  Open();  // 44100 Hz, 16-bit stereo: 176400 bytes a second
  // Must be set before the first record, because Done then counts it down on the device's thread.
  // Two restarts give three blocks.
  rec.rearm = 2;
  ASSERT_EQ(Record(4410), kOS_SNDIN_OK);  // 25 ms
  EXPECT_EQ(Record(4410), kOS_SNDIN_BUSY);
  // 4410 bytes at 176400 a second take 25000 microseconds, so one microsecond short nothing may
  // complete.
  OS_CLOCK_ADVANCE_US(24999);
  EXPECT_EQ(Completed(), 0u);
  OS_CLOCK_ADVANCE_US(1);
  EXPECT_EQ(Completed(), 1u);
  OS_CLOCK_ADVANCE_US(50000);
  EXPECT_EQ(Completed(), 3u);
  EXPECT_EQ(rec.at[0], 1025000u);
  EXPECT_EQ(rec.at[2], 1075000u) << "each record begins where the one before ended";
  for (std::uint32_t i = 0; i < 3; ++i) {
    // A block of 4410 bytes holds 2205 samples, so block i must start at i x 2205; a lost or
    // repeated sample would shift the ramp.
    EXPECT_EQ(rec.blocks[i], Ramp(i * 2205, 4410)) << i;
    EXPECT_EQ(rec.errors[i], kOS_SNDIN_OK);
  }
}

TEST_F(SndInTest, AStopEndsTheRecordWithWhatItHolds) {
  Open();
  ASSERT_EQ(Record(17640), kOS_SNDIN_OK);  // 100 ms
  OS_CLOCK_ADVANCE_US(10000);
  ASSERT_EQ(OS_SNDIN_STOP(dev), kOS_SNDIN_OK);
  ASSERT_EQ(Completed(), 1u);
  // 10 of the 100 ms have passed, so a tenth of the 17640 bytes is delivered, marked as aborted.
  EXPECT_EQ(rec.blocks[0].size(), 1764u);
  EXPECT_EQ(rec.errors[0], kOS_SNDIN_ABORTED);
}

TEST_F(SndInTest, KnobsFailOpensAndRecordsAndHoldCompletionsBack) {
  OS_SNDIN_FAIL_OPEN(-227);
  EXPECT_EQ(OS_SNDIN_OPEN("Test Tone", &dev), -227);
  OS_SNDIN_FAIL_OPEN(0);
  Open();
  OS_SNDIN_FAIL_RECORD(-50);
  EXPECT_EQ(Record(4410), -50);
  OS_SNDIN_FAIL_RECORD(0);
  OS_SNDIN_STALL(true);
  ASSERT_EQ(Record(4410), kOS_SNDIN_OK);
  OS_CLOCK_ADVANCE_US(100000);
  // The record was due after 25 ms, but the stall holds its completion back. Lifting the stall
  // delivers it without moving the clock.
  EXPECT_EQ(Completed(), 0u);
  OS_SNDIN_STALL(false);
  EXPECT_EQ(Completed(), 1u);
}

TEST_F(SndInTest, TheFileDevicePlaysTheSoundOfAWaveFileInALoop) {
  const std::string path = (std::filesystem::temp_directory_path() / ("tavik-sndin-" + std::to_string(getpid()) + ".wav")).string();
  {
    // The RIFF size is zero and the format chunk has a two-byte body, so the device has to find
    // the data chunk by stepping over the one before it.
    std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 2, 0, 0, 0, 9, 9,
                                     'd', 'a', 't', 'a', 6, 0, 0, 0, 1, 2, 3, 4, 5, 6};
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(wav.data(), 1, wav.size(), f);
    std::fclose(f);
  }
  OS_SNDIN_SET_FILE(path);
  Open("File Input");
  ASSERT_EQ(Record(16), kOS_SNDIN_OK);
  OS_CLOCK_ADVANCE_US(1000);
  ASSERT_EQ(Completed(), 1u);
  // Sixteen bytes from a six-byte sound are two full passes and the first four bytes of a third.
  EXPECT_EQ(rec.blocks[0], (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4}));
  std::filesystem::remove(path);
}

}  // namespace
