// The sound layer: the sound file readers, the output channel and the sound player, on the stopped
// clock with the null and WAV sinks.
#include "media/sm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/log_capture.h"
#include "framework/smpte.h"
#include "media/media.h"
#include "media/sm_info.h"
#include "media/sm_out.h"
#include "platform/os_clock.h"
#include "platform/os_files.h"
#include "platform/os_resfork.h"
#include "platform/os_sound.h"
#include "support/sound_files.h"

namespace {

using namespace sound_files;
// Builds small sound files in the test's home folder and follows them through the sound layer:
// header reading into an AUDIO_INFO, the choice of the output format, and playing through a clip
// to a WAV file whose bytes can be counted. The clock stands still until a test advances it, so
// playing needs repeated passes that move time, let reads and the sink finish, and then run the
// idle work. Clip notifications are collected in order, and their sequence is what the player
// tests check. Settings, devices and held reads are global and are put back after each test.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// This and the next three builders change one field of the default Aiff, so a table row differs
// from a good file in a single respect.
Aiff WithChunks(std::vector<std::pair<std::string, Bytes>> before) {
  Aiff a;
  a.before = std::move(before);
  return a;
}
Aiff NoData() {
  Aiff a;
  a.noData = true;
  return a;
}
Aiff Channels(u16 n) {
  Aiff a;
  a.channels = n;
  return a;
}
Aiff Rate(u32 r) {
  Aiff a;
  a.rate = r;
  return a;
}

class SmTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    OS_CLOCK_SET_MANUAL(true);
    ASSERT_EQ(SM_INIT(), 1);
    SM_SETTINGS_DEFAULTS(SM_SETTINGS());
  }
  void TearDown() override {
    // A test that fails while reads are held leaves early, and the hold would then stall the reads
    // of the tests after it.
    OS_IO_HOLD(false);
    OS_SOUND_RESET_DEVICES();
    SM_SETTINGS_DEFAULTS(SM_SETTINGS());
    LoggedTest::TearDown();
  }
  std::string Path(const std::string& name) const { return home + "/" + name; }
  // The stream is a temporary, so it is closed and flushed at the end of its statement, before the
  // file is looked up. A type of 0 leaves the file without a type and creator, so the readers have
  // the name and contents to go by.
  QVFSSPEC Write(const std::string& name, const Bytes& b, u32 type = 0) {
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(Path(name), &s, 0));
    const u32 creator = F("TVOD");
    if (type) {
      EXPECT_TRUE(FT_SET_TYPE_CREATOR(&s, &type, &creator));
    }
    return s;
  }
  i16 Info(const std::string& name, const Bytes& b, AUDIO_INFO* info, u32 type = 0) {
    QVFSSPEC s = Write(name, b, type);
    // The record is reset for each file, so a field the reader never reaches shows its initial
    // value and not one from the file before.
    MEDIA_INIT_AUDIO_INFO(info);
    return SM_INFO(&s, info);
  }
  bool Logged(const std::string& text) {
    // Lines still on their way must be brought in first, or a message just logged could be missed.
    Drain();
    for (auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// ---- readers ----

TEST_F(SmTest, ReadersDescribeWhatTheHeadersSay) {
  // A 0 under frames, rate or bits means that the field is not checked for that row. Failing rows
  // can still expect values, since what was read before the failure stays in the record: the empty
  // SSND fails with 11 yet reports 4 frames. In the good stereo 16-bit WAVE, 4000 bytes at 4 a
  // frame make 1000 frames. The rate of 20 is refused because it lies below the 25 frames a second
  // set in SetUp.
  struct Case {
    const char* what;
    Bytes file;
    const char* name;
    u32 type;
    i16 result;
    u32 frames, rate;
    u16 bits;
  } cases[] = {
      {"chunks before COMM, one odd", MakeAiff(WithChunks({{"MARK", Bytes(3, 0)}, {"INST", Bytes(20, 0)}})), "a.aif", 0, 0, 4,
       48000u << 16, 16},
      {"SSND of size 0", MakeAiff(NoData()), "b.aif", 0, 11, 4, 48000u << 16, 16},
      {"AIFF without channels", MakeAiff(Channels(0)), "c.aif", 0, 12, 4, 48000u << 16, 16},
      {"44100 extended", MakeAiff(Rate(44100)), "d.aif", 0, 0, 4, 0xAC440000u, 16},
      {"LIST after fmt", MakeWave({.between = "LIST"}), "a.wav", 0, 18, 0, 44100u << 16, 16},
      {"fact after fmt", MakeWave({.between = "fact"}), "b.wav", 0, 18, 0, 44100u << 16, 16},
      {"LIST first", MakeWave({.first = "LIST"}), "c.wav", 0, 20, 0, 0, 0},
      {"14-byte format", MakeWave({.channels = 1, .bits = 8, .dataBytes = 100, .shortFormat = true}), "d.wav", 0, 0,
       100, 44100u << 16, 8},
      {"4000 bytes stereo 16", MakeWave({}), "e.wav", 0, 0, 1000, 44100u << 16, 16},
      {"not PCM", MakeWave({.tag = 3}), "f.wav", 0, 17, 0, 44100u << 16, 16},
      {"no channels", MakeWave({.channels = 0}), "g.wav", 0, 16, 0, 44100u << 16, 16},
      {"rate 0", MakeWave({.rate = 0}), "h.wav", 0, 16, 0, 0, 16},
      {"rate below the frame rate", MakeWave({.rate = 20}), "i.wav", 0, 16, 0, 20u << 16, 16},
      {"a text file", Bytes(64, 'x'), "t.txt", F("TEXT"), -1, 0, 44100u << 16, 16},
  };
  for (const Case& c : cases) {
    AUDIO_INFO info;
    const i16 r = Info(c.name, c.file, &info, c.type);
    EXPECT_EQ(r, c.result) << c.what;
    // For these files the return value and the stored last error agree; the second resource case
    // of the next test shows that they can differ.
    EXPECT_EQ(SM_LAST_ERROR(), c.result) << c.what;
    if (c.frames) {
      EXPECT_EQ(info.sampleFrames, c.frames) << c.what;
    }
    if (c.rate) {
      EXPECT_EQ(info.sampleRate, c.rate) << c.what;
    }
    if (c.bits) {
      EXPECT_EQ(info.bits, c.bits) << c.what;
    }
  }
}

TEST_F(SmTest, SoundResourcesAndSoundDesignerFiles) {
  AUDIO_INFO info;
  QVFSSPEC s = Write("s.sfil", Bytes(), F("sfil"));
  // The data file itself is empty, so the sound can come from nowhere but the resource.
  ASSERT_EQ(OS_RESFORK_ADD(Path("s.sfil"), F("snd "), 128, "", MakeSnd(0, 10).data(), u32(MakeSnd(0, 10).size())), 0);
  MEDIA_INIT_AUDIO_INFO(&info);
  EXPECT_EQ(SM_INFO(&s, &info), 0);
  EXPECT_EQ(info.fileKind, kMEDIA_KIND_SND);
  EXPECT_EQ(info.sampleFrames, 10u);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.bits, 8);
  EXPECT_EQ(info.dataStart, 42u);

  QVFSSPEC z = Write("z.sfil", Bytes(), F("sfil"));
  ASSERT_EQ(OS_RESFORK_ADD(Path("z.sfil"), F("snd "), 128, "", MakeSnd(254, 10).data(), u32(MakeSnd(254, 10).size())), 0);
  MEDIA_INIT_AUDIO_INFO(&info);
  EXPECT_EQ(SM_INFO(&z, &info), 5);
  // The return value is 5 but the last error is 6, so a caller must not take one for the other.
  EXPECT_EQ(SM_LAST_ERROR(), 6);

  // The rate is text and becomes 16.16 fixed point: "22254.5" gives 22254 in the upper half and
  // 32768, half of 65536, in the lower. Trailing zeros after the point add nothing.
  struct Rate {
    const char* text;
    u32 word;
  } rates[] = {{"48000", 48000u << 16}, {"22254.5", 22254u << 16 | 32768u}, {"44100.000", 44100u << 16}};
  for (const Rate& r : rates) {
    QVFSSPEC d = Write("d.sd2", Bytes(4000, 0), F("Sd2f"));
    // Stores the text as a Pascal string with its length in front. The same file serves all the
    // rates, so the old resource of that id is removed before the new one is added. A failed
    // ASSERT in here leaves the lambda, not the test.
    auto str = [&](i16 id, const std::string& t) {
      Bytes p{u8(t.size())};
      p.insert(p.end(), t.begin(), t.end());
      OS_RESFORK_REMOVE(Path("d.sd2"), F("STR "), id);
      ASSERT_EQ(OS_RESFORK_ADD(Path("d.sd2"), F("STR "), id, "", p.data(), u32(p.size())), 0);
    };
    str(1000, "2"), str(1001, r.text), str(1002, "2");
    MEDIA_INIT_AUDIO_INFO(&info);
    EXPECT_EQ(SM_INFO(&d, &info), 0) << r.text;
    EXPECT_EQ(info.sampleRate, r.word) << r.text;
    // The two strings "2" multiply to 4 bytes a frame, so 4000 bytes are 1000 frames.
    EXPECT_EQ(info.sampleFrames, 1000u) << r.text;
    EXPECT_EQ(info.fileKind, kMEDIA_KIND_SD2);
  }
}

// At 25 fps and 48000 Hz (0xBB80 in the upper half) one video frame is 48000 / 25 = 1920 audio
// frames, both ways. A rate of 0 falls back to one that gives 22254 audio frames for 25 video
// frames, and an all-zero extended number reads as 44100 Hz.
TEST_F(SmTest, FrameConversions) {
  EXPECT_EQ(SM_VF2AF(0, 25), 22254u);
  EXPECT_EQ(SM_AF2VF(0xBB800000u, 1920), 1u);
  EXPECT_EQ(SM_VF2AF(0xBB800000u, 1), 1920u);
  u8 zero[10] = {};
  EXPECT_EQ(SM_EXTENDED2RATE(zero), 0xAC440000u);
}

// ---- the output channel ----

TEST_F(SmTest, OutputChannelChoosesItsDeviceAndFormat) {
  SM_OUT* out = SM_OUT_NEW(5, 2, 2, nullptr, nullptr);  // beyond the devices: the default
  ASSERT_NE(out, nullptr);
  // The sample size can override the coding asked for: 8-bit "twos" is set up as "raw ", and
  // 16-bit "NONE" as "twos".
  EXPECT_EQ(SM_OUT_SETUP_BY_PARAM(out, 44100u << 16, 2, 8, F("twos")), 1);
  EXPECT_EQ(out->format, F("raw "));
  SM_OUT_SETUP_BY_PARAM(out, 44100u << 16, 2, 16, F("NONE"));
  EXPECT_EQ(out->format, F("twos"));
  EXPECT_EQ(SM_OUT_BYTES2FRAMES(out, 4000), 1000u);
  // The levels start at 9 so that the zeros below are known to have been written by the call.
  u8 l = 9, r = 9;
  EXPECT_EQ(SM_OUT_GET_VU(out, &l, &r), 1);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 0);
  out->busy = 1;  // a buffer being queued: a second one is refused
  u8 samples[8] = {};
  EXPECT_EQ(SM_OUT_PLAY_BUFFER(out, samples, 2), 0);
  out->busy = 0;
  // Killing takes the address of the pointer and clears it, so a second kill finds null and
  // answers 0 instead of freeing twice.
  EXPECT_EQ(SM_OUT_KILL(&out), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(SM_OUT_KILL(&out), 0);
  EXPECT_EQ(SM_OUT_KILL(nullptr), 0);

  OS_SOUND_REMOVE_DEVICE(kOS_SOUND_DEFAULT);  // no devices at all
  out = SM_OUT_NEW(0, 2, 2, nullptr, nullptr);
  // A channel is still made when no device exists, so a null check on it does not tell whether
  // there is anything to play on.
  EXPECT_NE(out, nullptr);
  SM_OUT_KILL(&out);

  AUDIO_INFO a;
  MEDIA_INIT_AUDIO_INFO(&a);
  // A played value of 0 marks a coding the channel can't take, such as compressed "ima4" or 24-bit
  // WAVE. Uncompressed 16-bit samples are big-endian in AIFF and little-endian in WAVE, so the
  // same "NONE" gives "twos" for one and "sowt" for the other.
  struct Coding {
    u16 kind, bits;
    u32 compression, played;
  } codings[] = {{kMEDIA_KIND_AIFF, 16, F("NONE"), F("twos")}, {kMEDIA_KIND_AIFF, 16, F("sowt"), F("sowt")},
                 {kMEDIA_KIND_AIFF, 8, F("raw "), F("raw ")},  {kMEDIA_KIND_AIFF, 16, F("ima4"), 0},
                 {kMEDIA_KIND_WAVE, 16, F("NONE"), F("sowt")}, {kMEDIA_KIND_WAVE, 8, F("NONE"), F("NONE")},
                 {kMEDIA_KIND_WAVE, 24, F("NONE"), 0}};
  for (const Coding& c : codings) {
    a.fileKind = c.kind, a.bits = c.bits, a.compression = c.compression;
    EXPECT_EQ(SM_OUT_FORMAT_OF(&a), c.played) << c.kind << " " << c.bits;
  }
}

// ---- the player ----

struct Notes {
  std::vector<i16> codes;
  // Asks for one close from inside the selection-done notification; Note turns it off again when
  // it acts on it.
  bool closeOn109 = false;
};
// The flag is dropped before the close because closing sends further codes, which come back into
// this function. SM_CLOSE clears the local clip pointer, so the test's own pointer keeps its old
// value and must not be used after that.
void Note(SM_CLIP* clip, i16 code, void* refcon) {
  Notes* n = static_cast<Notes*>(refcon);
  n->codes.push_back(code);
  if (code == kSM_SELECTION_DONE && n->closeOn109) {
    n->closeOn109 = false;
    SM_CLOSE(&clip);
  }
}

class SmPlayTest : public SmTest {
 protected:
  void SetUp() override {
    SmTest::SetUp();
    ASSERT_TRUE(OS_SOUND_ADD_DEVICE("WAVE test", kOS_SOUND_WAV, Path("out.wav")));
  }
  static constexpr i16 kWAV = 2;  // the second device of the registry
  std::string Wav() {
    std::ifstream in(Path("out.wav"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The sink's file has a 44-byte header before the samples. A missing or shorter file counts as 0
  // frames, which also keeps the unsigned subtraction from wrapping.
  size_t WavFrames(u32 frameBytes) {
    const std::string w = Wav();
    return w.size() < 44 ? 0 : (w.size() - 44) / frameBytes;
  }
  // Passes of 100 ms until the clip is notified `code` (at most `ms`).
  bool RunUntil(SM_CLIP* clip, const Notes& n, i16 code, u32 ms) {
    // The bound is inclusive, so 5000 ms allows 51 passes.
    for (u32 t = 0; t <= ms; t += 100) {
      // The codes are looked at before the clip. A code that is already there costs no time, and a
      // clip closed during the last pass is not touched again.
      for (i16 c : n.codes)
        if (c == code) return true;
      OS_CLOCK_ADVANCE_US(100000);
      OS_IO_DRAIN();  // the reads the last pass started have landed
      // The sink must have caught up with the new time before the idle pass, or the player would
      // still see the old block as playing.
      if (clip && _SM_CLIP_OUT(clip)) {
        EXPECT_TRUE(OS_SOUND_SETTLE(_SM_CLIP_OUT(clip)->channel));
      }
      // Finished reads are taken in first, so that the idle pass finds their blocks ready to
      // queue.
      _FT_ASYNC_CHECK();
      _SM_IDLE(nullptr);
    }
    // The last pass may have brought the code after the check at its top.
    for (i16 c : n.codes)
      if (c == code) return true;
    return false;
  }
  // A stereo 16-bit AIFF of the given length.
  QVFSSPEC Aiff3s(const std::string& name, u32 frames, u32 rate = 44100) {
    // Stereo 16-bit takes 4 bytes a frame, so one second at 44100 is 176400 bytes.
    Aiff a;
    a.frames = frames, a.rate = rate;
    a.samples.assign(size_t(frames) * 4, 0x22);
    return Write(name, MakeAiff(a));
  }
};

TEST_F(SmPlayTest, AClipPlaysItsBlocksAndEnds) {
  QVFSSPEC s = Aiff3s("a.aif", 3 * 44100);
  Notes n;
  SM_CLIP* c = SM_OPEN(&s, 2, kWAV, 0, Note, &n);
  ASSERT_NE(c, nullptr);
  // The opened code arrives during SM_OPEN, before the caller has the clip pointer.
  EXPECT_EQ(n.codes, std::vector<i16>({kSM_OPENED}));
  EXPECT_EQ(SM_START(c), 1);
  EXPECT_EQ(n.codes.back(), kSM_STARTED);
  EXPECT_EQ(SM_GET_PLAY_STATUS(c), 1);
  ASSERT_TRUE(RunUntil(c, n, kSM_STOPPED, 5000));
  EXPECT_EQ(n.codes, std::vector<i16>({kSM_OPENED, kSM_STARTED, kSM_SELECTION_DONE, kSM_STOPPED}));
  // Three blocks of 44100 give 132300 frames, so none was lost or repeated at the joins.
  EXPECT_EQ(WavFrames(4), 3u * 44100);
  EXPECT_EQ(SM_GET_PLAY_STATUS(c), 0);
  const size_t before = n.codes.size();
  SM_STOP(c);  // not playing: nothing to tell
  EXPECT_EQ(n.codes.size(), before);
  SM_CLOSE(&c);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(n.codes.back(), kSM_CLOSED);
}

TEST_F(SmPlayTest, LoopsPausesAndACloseFromItsOwnEnd) {
  QVFSSPEC s = Aiff3s("a.aif", 44100);  // one block
  Notes n;
  SM_CLIP* c = SM_OPEN(&s, 2, kWAV, 0, Note, &n);
  ASSERT_NE(c, nullptr);
  // The selection is the whole one-block file, played three times, which is why three seconds of
  // sound come out of one.
  EXPECT_EQ(SM_SET_SELECTION_AF(c, 0, 44100, 0, 0, 3, 1), 1);
  EXPECT_EQ(SM_START(c), 1);
  ASSERT_TRUE(RunUntil(c, n, kSM_STOPPED, 5000));
  EXPECT_EQ(WavFrames(4), 3u * 44100);
  EXPECT_EQ(n.codes.back(), kSM_STOPPED);

  n.codes.clear();
  EXPECT_EQ(SM_START(c), 1);
  EXPECT_EQ(SM_PAUSE(c), 1);
  EXPECT_EQ(SM_START(c), 1);  // on a paused clip: resumes
  EXPECT_EQ(n.codes, std::vector<i16>({kSM_STARTED, kSM_PAUSED, kSM_RESUMED}));
  SM_STOP(c);
  EXPECT_EQ(n.codes.back(), kSM_STOPPED);

  // The owner closes the clip from inside its 109: the pass ends without touching it.
  SM_SET_SELECTION_AF(c, 0, 0, 0, 0, 0, 0);
  n.codes.clear();
  n.closeOn109 = true;
  EXPECT_EQ(SM_START(c), 1);
  ASSERT_TRUE(RunUntil(c, n, kSM_CLOSED, 3000));  // looks at the clip only until it is closed
  // Closing a playing clip tells stopped and then closed. The test must not close c itself: its
  // pointer is stale, as Note cleared just its own copy.
  EXPECT_EQ(n.codes, std::vector<i16>({kSM_STARTED, kSM_SELECTION_DONE, kSM_STOPPED, kSM_CLOSED}));
}

TEST_F(SmPlayTest, SelectionsPositionsAndVolume) {
  QVFSSPEC s = Aiff3s("a.aif", 48000 * 4, 48000);
  Notes n;
  SM_CLIP* c = SM_OPEN(&s, 2, kWAV, 0, Note, &n);
  ASSERT_NE(c, nullptr);
  const u32 at = 50;  // 2 s at 25 fps
  EXPECT_EQ(SM_SET_PROPERTY(c, kSM_PROP_FRAMES, &at), 1);
  EXPECT_EQ(SM_START(c), 1);
  // Just the clock moves here, with no idle pass: 0.4 s at 25 fps adds 10 frames to the starting
  // 50, so the position follows time and not the blocks handled.
  OS_CLOCK_ADVANCE_US(400000);
  u32 frames = 0;
  EXPECT_EQ(SM_GET_PROPERTY(c, kSM_PROP_FRAMES, &frames), 1);
  EXPECT_EQ(frames, 60u);  // 2 s in, plus 0.4 s
  ASSERT_TRUE(RunUntil(c, n, kSM_STOPPED, 5000));
  // The file lasts 4 s and playing starts at 2 s, which leaves 96000 frames.
  EXPECT_EQ(WavFrames(4), 2u * 48000);  // from the position to the end, once
  EXPECT_EQ(SM_GET_PROPERTY(c, 9, &frames), 0);

  // Each half may go up to 0x0200. One half above that, even by 1, replaces the whole volume with
  // 0x01000100, so the good 0x0080 beside 0x0201 is lost too.
  struct Volume {
    u32 given, kept;
  } volumes[] = {{0x02000200u, 0x02000200u}, {0x02010100u, 0x01000100u}, {0x00800201u, 0x01000100u}};
  for (const Volume& v : volumes) {
    SM_SET_VOLUME(c, v.given);
    EXPECT_EQ(OS_SOUND_GET_VOLUME(_SM_CLIP_OUT(c)->channel), v.kept);
  }
  SM_CLOSE(&c);
}

TEST_F(SmPlayTest, UnderrunsReplayOrWaitForTheRead) {
  for (u8 replay : {1, 0}) {
    SCOPED_TRACE(replay);
    // Both rounds write to the same path, and the counts below must not include the sound of the
    // first.
    std::remove(Path("out.wav").c_str());
    SmSettings* st = SM_SETTINGS();
    // With asynchronous reads off, the first block is in memory when the start returns. They are
    // turned on again afterwards so that the second block's read is one that can be held.
    st->asyncReads = 0;  // the start reads the first block only
    st->replay = replay;
    QVFSSPEC s = Aiff3s("u.aif", 3 * 44100);
    Notes n;
    SM_CLIP* c = SM_OPEN(&s, 2, kWAV, 0, Note, &n);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(SM_START(c), 1);
    st->asyncReads = 1;
    OS_IO_HOLD(true);  // the second block's read waits
    // A block lasts 1 s, so 2.5 s covers the first block and one full replay of it. With replay
    // off, nothing but the first block reaches the file.
    for (int i = 0; i < 25; ++i) {  // 2.5 s: the sink writes a block when it has played
      OS_CLOCK_ADVANCE_US(100000);
      ASSERT_TRUE(OS_SOUND_SETTLE(_SM_CLIP_OUT(c)->channel));
      _FT_ASYNC_CHECK();
      _SM_IDLE(nullptr);
    }
    const size_t late = std::count(n.codes.begin(), n.codes.end(), kSM_LATE);
    if (replay) {
      EXPECT_GE(WavFrames(4), 2u * 44100);  // the first block again
      EXPECT_EQ(late, 0u);
    } else {
      EXPECT_EQ(WavFrames(4), 44100u);  // silence until the read is done
      // Many passes go by while the read is held, yet the lateness is told once.
      EXPECT_EQ(late, 1u);
    }
    OS_IO_HOLD(false);
    ASSERT_TRUE(RunUntil(c, n, kSM_STOPPED, 8000));
    // Once the read is released the clip must run to its end without another late notice.
    EXPECT_EQ(std::count(n.codes.begin(), n.codes.end(), kSM_LATE), std::ptrdiff_t(late));
    SM_CLOSE(&c);
  }
}

TEST_F(SmPlayTest, LittleEndianAifcPlaysUnchangedAndBadFilesDoNotOpen) {
  Aiff a;
  a.coding = "sowt";
  a.frames = 44100;
  a.rate = 44100;
  // The first two bytes count the frames in little-endian order and 44100 is below 65536, so the
  // frames all differ. A swapped, dropped or repeated one would break the byte comparison.
  for (u32 i = 0; i < a.frames; ++i) a.samples.insert(a.samples.end(), {u8(i), u8(i >> 8), u8(~i), 0x12});
  QVFSSPEC s = Write("s.aifc", MakeAiff(a), F("AIFF"));
  Notes n;
  SM_CLIP* c = SM_OPEN(&s, 2, kWAV, 0, Note, &n);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(SM_START(c), 1);
  ASSERT_TRUE(RunUntil(c, n, kSM_STOPPED, 3000));
  const std::string w = Wav();
  ASSERT_EQ(w.size(), 44u + a.samples.size());
  EXPECT_EQ(std::memcmp(w.data() + 44, a.samples.data(), a.samples.size()), 0);
  SM_CLOSE(&c);

  // A header the reader refuses yields no clip, so there is nothing to close, and the reason goes
  // to the log.
  QVFSSPEC bad = Write("bad.wav", MakeWave({.channels = 0}));
  EXPECT_EQ(SM_OPEN(&bad, 2, 0, 0, Note, &n), nullptr);
  EXPECT_TRUE(Logged("SM_INFO failed"));
}

}  // namespace
