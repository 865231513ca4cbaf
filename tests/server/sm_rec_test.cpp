// The sound recorder over the real stream fabric, as the device server wires it: the dummy
// digitizer, a "Test Tone" capture of the 16-bit ramp on the stopped clock into an AIFC file
// (notifications, frame count, the samples byte for byte, the file played back on a WAV sink),
// the asynchronous finish, a close while recording, and a capture that does not open. (Here and
// not beside the sound layer's own tests: the recorder's way into the fabric is the server's.)
#include "media/sm_rec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/smpte.h"
#include "media/sm_clip.h"
#include "media/sm_out.h"
#include "platform/os_clock.h"
#include "platform/os_sndin.h"
#include "platform/os_sound.h"
#include "server/devman_sm.h"
#include "streams/acap.h"
#include "streams/audio_fixture.h"

namespace {

struct Notes {
  std::vector<i16> codes;
};
void Note(SM_CLIP*, i16 code, void* refcon) { static_cast<Notes*>(refcon)->codes.push_back(code); }

constexpr u32 kBLOCK_FRAMES = 2048;  // 48 kHz stereo 16-bit at 25 frames a second: 8192-byte blocks

u32 BE32(const std::string& s, size_t at) {
  return u32(u8(s[at])) << 24 | u32(u8(s[at + 1])) << 16 | u32(u8(s[at + 2])) << 8 | u8(s[at + 3]);
}

// The chunks of an AIFF or AIFC file: FORM type, COMM frame count and coding, the SSND samples.
struct Aifc {
  std::string formType, coding, samples;
  u32 frames = 0;
  bool ok = false;
};
Aifc Parse(const std::string& f) {
  Aifc a;
  if (f.size() < 12 || f.compare(0, 4, "FORM") != 0) return a;
  a.formType = f.substr(8, 4);
  for (size_t at = 12; at + 8 <= f.size();) {
    const std::string id = f.substr(at, 4);
    const u32 size = BE32(f, at + 4);
    if (id == "COMM" && at + 8 + 22 <= f.size()) {
      a.frames = BE32(f, at + 10);
      if (size >= 22) a.coding = f.substr(at + 26, 4);
    }
    if (id == "SSND" && at + 16 <= f.size()) {
      a.samples = f.substr(at + 16, std::min<size_t>(size - 8, f.size() - at - 16));
      a.ok = true;
    }
    at += 8 + size + (size & 1);
  }
  return a;
}

class SmRecTest : public AudioTest {
 protected:
  Notes notes;
  SM_CLIP* clip = nullptr;

  void SetUp() override {
    AudioTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    OS_SNDIN_SET_SIGNAL(kOS_SNDIN_RAMP);
    DEVMAN_SM_INIT();
    ASSERT_EQ(SM_INIT(), 1);
  }
  void TearDown() override {
    if (clip) SM_CLOSE(&clip);
    OS_SNDIN_SET_SIGNAL(kOS_SNDIN_SINES);
    OS_SNDIN_FAIL_OPEN(0);
    OS_SOUND_RESET_DEVICES();
    AudioTest::TearDown();
    EXPECT_EQ(_ACAP_OPEN_COUNT(), 0u) << "no capture outlives its recording";
    SM_REC_SET_STREAMS(nullptr);
  }
  std::string Path(const std::string& name) const { return home + "/" + name; }
  QVFSSPEC Spec(const std::string& name) const {
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(Path(name), &s, 0));
    return s;
  }
  static AcapSettings Tone() {
    SmChannelPrefs p;
    SM_CHANNEL_PREFS_INIT(&p);
    QV_PSTR_FROM_C(p.capture.digitizer, "Test Tone", 63);
    p.capture.digitizerKind = 2;
    p.capture.sampleRate = 48000u << 16;
    return p.capture;
  }
  SM_CLIP* Open(const std::string& name, const AcapSettings& s) {
    const QVFSSPEC spec = Spec(name);
    return SM_REC_OPEN(&spec, 1, &s, 1, Note, &notes);
  }
  // A "Test Tone" recording, its writer on for the given time.
  void Writing(const std::string& name, u32 ms) {
    clip = Open(name, Tone());
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(SM_REC_START(clip), 1);
    Run(ms);
  }
  // Moves the clock on in 10 ms steps, letting the device complete its blocks and the router
  // deliver them.
  static void Run(u32 ms) {
    for (u32 t = 0; t < ms; t += 10) {
      OS_CLOCK_ADVANCE_US(10000);
      ASSERT_TRUE(OS_SNDIN_SETTLE());
      Pass();
    }
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The ramp the device makes, little-endian 16-bit words from `from` on.
  static std::string Ramp(u32 from, size_t bytes) {
    std::string s(bytes, 0);
    for (size_t i = 0; i < bytes / 2; ++i) {
      const u16 v = u16(from + i);
      s[2 * i] = char(v & 0xFF), s[2 * i + 1] = char(v >> 8);
    }
    return s;
  }
};

TEST_F(SmRecTest, TheDummyDigitizerOpensButNeverWrites) {
  SmChannelPrefs p;
  SM_CHANNEL_PREFS_INIT(&p);
  clip = Open("Dummy.aif", p.capture);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(SM_REC_START(clip), 0);
  Run(200);
  EXPECT_EQ(SM_REC_STOP(clip), 0);
  // Nothing to reopen: the clip goes all the same.
  EXPECT_EQ(SM_REC_FINISH(&clip, 1), 0u);
  EXPECT_EQ(clip, nullptr);
  EXPECT_EQ(notes.codes, std::vector<i16>({kSM_REC_FINISHED}));
  EXPECT_TRUE(Parse(Read("Dummy.aif")).samples.empty()) << "no sample reached the file";
}

TEST_F(SmRecTest, ASecondOfTestToneMakesAnAifcOfTheRampThatPlaysBackAsRecorded) {
  clip = Open("Take.aif", Tone());
  ASSERT_NE(clip, nullptr);
  EXPECT_TRUE(notes.codes.empty()) << "the capture's own start is not a writer start";
  ASSERT_EQ(SM_REC_START(clip), 1);
  Run(1000);
  ASSERT_EQ(SM_REC_STOP(clip), 1);
  Run(200);  // written after the stop: nothing
  const u32 frames = SM_REC_FINISH(&clip, 0);
  EXPECT_EQ(clip, nullptr);
  EXPECT_EQ(notes.codes, std::vector<i16>({kSM_REC_STARTED, kSM_REC_STOPPED, kSM_REC_FINISHED}));

  const Aifc a = Parse(Read("Take.aif"));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.formType, "AIFC");
  EXPECT_EQ(a.coding, "sowt");
  EXPECT_NEAR(double(a.frames), 48000.0, double(kBLOCK_FRAMES));
  EXPECT_EQ(a.frames % kBLOCK_FRAMES, 0u) << "whole blocks";
  ASSERT_EQ(a.samples.size(), size_t(a.frames) * 4);
  EXPECT_TRUE(a.samples == Ramp(0, a.samples.size())) << "the ramp from its first sample, no gap";
  EXPECT_EQ(frames, SM_AF2VF(48000u << 16, a.frames)) << "the length in video frames";

  // Opened again, the samples reach a WAV sink unchanged.
  ASSERT_TRUE(OS_SOUND_ADD_DEVICE("WAVE test", kOS_SOUND_WAV, Path("out.wav")));
  const QVFSSPEC spec = Spec("Take.aif");
  Notes play;
  clip = SM_OPEN(&spec, 2, 2, 0, Note, &play);
  ASSERT_NE(clip, nullptr);
  ASSERT_EQ(SM_START(clip), 1);
  for (int i = 0; i < 40 && play.codes.back() != kSM_STOPPED; ++i) {
    OS_CLOCK_ADVANCE_US(100000);
    ASSERT_TRUE(OS_SOUND_SETTLE(_SM_CLIP_OUT(clip)->channel));
    _FT_ASYNC_CHECK();
    _SM_IDLE(nullptr);
  }
  ASSERT_EQ(play.codes.back(), kSM_STOPPED);
  SM_CLOSE(&clip);
  const std::string wav = Read("out.wav");
  ASSERT_GE(wav.size(), 44u);
  EXPECT_TRUE(wav.substr(44) == a.samples) << "bytes played: " << wav.size() - 44;
}

TEST_F(SmRecTest, FinishingWithReopenKeepsThePlayableClip) {
  Writing("Take.aif", 500);
  SM_CLIP* kept = clip;
  const u32 frames = SM_REC_FINISH(&clip, 1);
  ASSERT_EQ(clip, kept);
  EXPECT_NEAR(double(frames), 12.5, 2.0) << "half a second, within a block";
  EXPECT_EQ(notes.codes, std::vector<i16>({kSM_REC_STARTED, kSM_REC_FINISHED, kSM_OPENED}));
  EXPECT_EQ(SM_REC_START(clip), 0) << "no longer recording";
  EXPECT_EQ(SM_START(clip), 1);
  u32 length = 0;
  EXPECT_EQ(SM_GET_PROPERTY(clip, kSM_PROP_FRAMES, &length), 1);
  SM_CLOSE(&clip);
  EXPECT_EQ(notes.codes.back(), kSM_CLOSED);
}

TEST_F(SmRecTest, TheAsynchronousFinishLeavesTheLayerAtOnceAndTellsTheCloseOnce) {
  Writing("Async.aif", 300);
  SM_CLIP* gone = clip;
  clip = nullptr;
  ASSERT_EQ(SM_REC_FINISH_ASYNC(gone), 1);
  EXPECT_EQ(SM_REC_FINISH_ASYNC(nullptr), 0);
  for (sm_internal::Clip* c : sm_internal::gSM->clips) EXPECT_NE(sm_internal::_S(c), gone);
  EXPECT_EQ(std::count(notes.codes.begin(), notes.codes.end(), kSM_CLOSED), 0) << "the writer has not closed yet";
  _SM_IDLE(nullptr);
  ASSERT_TRUE(Until([&] {
    _QV_FS_FILE_IDLE(nullptr);
    _QV_ASYNC_IDLE(nullptr);
    return std::count(notes.codes.begin(), notes.codes.end(), kSM_CLOSED) > 0;
  }));
  EXPECT_EQ(notes.codes, std::vector<i16>({kSM_REC_STARTED, kSM_CLOSED}));
  const Aifc a = Parse(Read("Async.aif"));
  EXPECT_NEAR(double(a.frames), 14400.0, double(kBLOCK_FRAMES)) << "closed with its header";
  Run(100);
  EXPECT_EQ(std::count(notes.codes.begin(), notes.codes.end(), kSM_CLOSED), 1);
}

TEST_F(SmRecTest, ClosingARecordingStopsItsCapture) {
  Writing("Closed.aif", 100);
  EXPECT_EQ(_ACAP_OPEN_COUNT(), 1u);
  SM_CLOSE(&clip);
  EXPECT_EQ(_ACAP_OPEN_COUNT(), 0u);
  EXPECT_EQ(notes.codes.back(), kSM_CLOSED);
  Run(100);  // the writer goes on the next passes and tells nobody
}

TEST_F(SmRecTest, ACaptureThatDoesNotOpenIsLoggedWithTheRecordingsName) {
  OS_SNDIN_FAIL_OPEN(kOS_SNDIN_NO_DEVICE);
  Logged();
  EXPECT_EQ(Open("Take.aif", Tone()), nullptr);
  std::string line;
  for (const std::string& l : Logged())
    if (l.find("[SM] Can't open ACAP") != std::string::npos) line = l;
  EXPECT_NE(line.find("\"Take.aif\" Capture"), std::string::npos) << line;
  EXPECT_NE(line.find("-1"), std::string::npos) << line;
  EXPECT_TRUE(sm_internal::gSM->clips.empty());
  SM_REC_SET_STREAMS(nullptr);
  EXPECT_EQ(Open("Take.aif", Tone()), nullptr) << "no stream fabric, no recording";
}

}  // namespace
