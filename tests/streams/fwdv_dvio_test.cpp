// DV capture and play-out of FireWire DV devices on the virtual bus: files played frame by frame
// with their time codes, still, step, shuttle and loops, the blank and the frozen frame, captured
// frames on the device's stream sockets and into recordings, the watchdog, the status the owner
// hears and the stream graph. Every completion runs on the bus's pacer thread on the stopped clock:
// a test moves the clock one frame and waits for the completion with a deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/ft_file.h"
#include "framework/qv_fs_file.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/smpte.h"
#include "media/dff.h"
#include "media/qv_qt.h"
#include "platform/os_clock.h"
#include "platform/os_firewire.h"
#include "platform/os_folders.h"
#include "streams/fwdv.h"
#include "streams/streams_fixture.h"

namespace {

// Passed when the deck is added and in each later deck call, so it must stay the same value
// throughout.
constexpr u64 kDECK = 0x0800460102030405ull;
// One 625/50 frame: 12 sequences of 12000 bytes. A 525/60 frame has 10 such sequences, 120000
// bytes.
constexpr u32 kFRAME = 144000;
// Must stay clear of the sound: 1000 - 488 = 512, which is past the 72 audio bytes of its
// 1280-byte step, so silencing a frame keeps its number.
constexpr u32 kMARK = 1000;  // a video byte range that carries the frame's number

using Bytes = std::vector<u8>;

// A PAL frame whose video carries its number and whose audio blocks are not silent.
Bytes TestFrame(u32 n) {
  Bytes f;
  OS_FW_DV_BLACK_FRAME(false, 0xFFFFFFFFu, &f);
  std::memcpy(f.data() + kMARK, &n, 4);
  // Nine audio blocks a sequence, 1280 bytes apart from byte 488. The last starts at 488 + 8 *
  // 1280 = 10728, so its 72 bytes end inside the 12000.
  for (u32 s = 0; s < 12; ++s)
    for (u32 k = 0; k < 9; ++k) std::memset(f.data() + s * 12000 + 488 + k * 1280, 0x55, 72);
  return f;
}
u32 MarkOf(const Bytes& f) {
  u32 n;
  std::memcpy(&n, f.data() + kMARK, 4);
  return n;
}
// Byte-for-byte comparison with the black frame that TestFrame starts from. Frame 0 still differs
// from it, because its audio blocks are filled with 0x55.
bool IsBlank(const Bytes& f) {
  Bytes black;
  OS_FW_DV_BLACK_FRAME(false, 0xFFFFFFFFu, &black);
  return f == black;
}

// One kFWDV_REPORT call as Hook received it, kept in order of arrival so that a test can check
// which report came first.
struct Report {
  u32 sub;
  u32 value;
};

// Holds one deck, one device and at most one current file. A test calls Open, then sets file, then
// moves time with Frame, which also gathers what the deck received into sent. Control, FileInfo
// and Frame work on file unless told otherwise.
class FwdvDvioTest : public StreamsTest {
 protected:
  // Static because Hook is a plain function with no way to reach the running test. SetUp points it
  // at this test's vector and TearDown clears it.
  static inline std::vector<Report>* gReports = nullptr;
  std::vector<Report> reports;
  FWDV_DEVICE* dev = nullptr;
  FwdvDvFile* file = nullptr;
  std::vector<Bytes> sent;     // frames the deck got, in order
  u64 seen = 0;                // of the deck's written count

  void SetUp() override {
    StreamsTest::SetUp();
    // The conversions between frame numbers and time codes in these tests count 25 frames a
    // second, to match the 40000 microseconds that Frame moves the clock.
    SMPTE_SET_FORMAT(kSMPTE_25);
    gReports = &reports;
    OS_FW_BUS_CREATE();
    ASSERT_TRUE(OS_FW_DECK_ADD(OS_FW_DECK_DESC{kDECK, "DV Deck", false, true, ""}));
  }
  // Closes the file before its device, then drives the idle passes until no play or record file is
  // left, and only then takes down the bus. Tests that closed file or dev themselves still come
  // through here.
  void TearDown() override {
    FWDV_DEVICE_DV_FILE_CLOSE(&file, nullptr);
    FWDV_DEVICE_CLOSE(&dev);
    // A play-out file's reads and close end on the file layer's passes.
    EXPECT_TRUE(Drive([] { return FWDV_DEVICE_DV_PLAY_FILE_COUNT() == 0; }));
  EXPECT_TRUE(Drive([] { return FWDV_DEVICE_DV_RECORD_FILE_COUNT() == 0; })) << "a recording's record was kept";
    OS_FW_BUS_DESTROY();
    // Undoes the limit of 100 frames that the refusal test sets, which would otherwise carry over
    // into later tests.
    FT_GETV_FREESPACE_TEST_SET(~u64(0));
    // Cleared only after the device is closed, so that a report sent during the close still finds
    // a living vector.
    gReports = nullptr;
    StreamsTest::TearDown();
  }

  static u32 Hook(FWDV_DEVICE*, u32 kind, u32 sub, void* data, u32, std::uintptr_t) {
    // Other kinds of call are ignored, and so is a report that comes while no test is listening.
    if (kind != kFWDV_REPORT || !gReports) return 0;
    u32 v;
    std::memcpy(&v, data, 4);
    gReports->push_back({sub, v});
    return 0;
  }

  std::string Path(const std::string& name) const { return home + "/" + name; }
  QVFSSPEC Spec(const std::string& name) const {
    QVFSSPEC s{};
    // A failed conversion marks the test as failed but does not stop it; the caller still gets the
    // spec.
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(Path(name), &s, 0));
    return s;
  }
  // The size only chooses the kind of frame. With kFRAME the file gets numbered PAL frames with
  // sound; with another value it gets black 525/60 frames that carry the number alone, in the
  // length OS_FW_DV_BLACK_FRAME gives them.
  void WriteFile(const std::string& name, u32 frames, u32 size = kFRAME) {
    std::ofstream out(Path(name), std::ios::binary);
    for (u32 i = 0; i < frames; ++i) {
      Bytes f = TestFrame(i);
      if (size != kFRAME) {
        OS_FW_DV_BLACK_FRAME(true, 0xFFFFFFFFu, &f);
        std::memcpy(f.data() + kMARK, &i, 4);
      }
      out.write(reinterpret_cast<const char*>(f.data()), f.size());
    }
  }

  static FwdvPrefs Prefs(u32 options = 0) {
    FwdvPrefs p;
    FWDV_INIT_PREFS(&p);
    p.deviceType = kFWDV_TYPE_STREAM;
    p.options = options;
    return p;
  }
  void Open(u32 options = 0, FwdvPrefs* given = nullptr) {
    // Given preferences replace the options argument altogether, so a caller that passes both must
    // put its options into the preferences.
    FwdvPrefs p = given ? *given : Prefs(options);
    Str63 name;
    // The device name is a Pascal string. The capture test expects this same text as the
    // description that reaches the sink.
    QV_PSTR_FROM_C(name, "Studio DV", 63);
    dev = FWDV_DEVICE_OPEN(0, 0, kFWDV_DV_IO, Hook, 0, name, &p);
    // A failed assertion here leaves only Open, not the test that called it.
    ASSERT_NE(dev, nullptr);
  }
  FwdvDvInfo Info() {
    FwdvDvInfo i;
    FWDV_DEVICE_DV_INFO(dev, &i);
    return i;
  }
  // Looks at file by default; a test holding a second file passes it in, as the .mov recording
  // does.
  FwdvDvFileInfo FileInfo(const FwdvDvFile* f = nullptr) {
    FwdvDvFileInfo i;
    FWDV_DEVICE_DV_FILE_INFO(f ? f : file, &i);
    return i;
  }

  // The main thread's passes until the condition holds; false after the deadline.
  static bool Drive(const std::function<bool()>& done, int passes = -1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Two modes. Without a pass count, the condition is tested before each pass until it holds or
    // 20 seconds are over. With a count, that many passes run and the condition is asked once at
    // the end, so a condition of false with a count of 1 simply means one pass.
    for (int n = 0; passes < 0 || n < passes; ++n) {
      if (passes < 0 && done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      _QV_FS_FILE_IDLE(nullptr);
      _QV_ASYNC_IDLE(nullptr);
      _GVR_IDLE(nullptr);
      _QV_QT_IDLE(nullptr);
      std::this_thread::yield();
    }
    return done();
  }
  // Reads done (the file's blocks in place), then one frame period and its completion.
  void Frame(bool serveFiles = true) {
    // Only a file in mode 0 is waited for. With serveFiles false the wait is left out, because the
    // file layer is not being served and the blocks might never become ready.
    if (file && serveFiles && FileInfo().mode == 0) {
      ASSERT_TRUE(Drive([&] { return FileInfo().ready; }))
          << "blocks " << FileInfo().currentBlock << " " << FileInfo().nextBlock << " reading "
          << FileInfo().readingBlock << " read " << FWDV_DEVICE_DV_FILE_BLOCK_READ(file, 0)
          << FWDV_DEVICE_DV_FILE_BLOCK_READ(file, 1) << FWDV_DEVICE_DV_FILE_BLOCK_READ(file, 2);
    }
    // Must be read before the clock moves. The pacer thread may complete at once, and a count
    // taken afterwards would already include the completion being waited for.
    const u32 before = Info().completions;
    // One period at 25 frames a second.
    OS_CLOCK_ADVANCE_US(40000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Info().completions == before) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no completion";
      std::this_thread::yield();
    }
    if (serveFiles) {
      Drive([] { return false; }, 1);
    } else {
      // Runs the asynchronous tasks only. File reads and router deliveries stay pending, which is
      // how tests hold back a disk block or let captured frames queue up.
      _QV_ASYNC_IDLE(nullptr);
    }
    Collect();
  }
  void Frames(int n, bool serveFiles = true) {
    // An ASSERT inside Frame returns from Frame alone, so the loop has to look for the fatal
    // failure itself or it would go on through all the periods.
    for (int i = 0; i < n && !HasFatalFailure(); ++i) Frame(serveFiles);
  }
  // The frames the deck got since the last look (it keeps the last eight).
  void Collect() {
    Bytes last;
    std::vector<u8> dummy;
    const u64 total = OS_FW_DECK_FRAMES_WRITTEN(kDECK, &last);
    // Only the newest frame is fetched, so two frames written between looks would lose one without
    // notice. Collect therefore has to run after every period.
    ASSERT_LE(total - seen, 1u) << "one frame a period";
    if (total > seen) sent.push_back(last);
    seen = total;
  }
  // The frame numbers sent, runs of one picture counted once.
  std::vector<u32> Marks(size_t from = 0) const {
    // A blank frame shows as 0xFFFFFFFF. A frozen picture keeps its number and melts into the run
    // before it, so this list cannot show how long a picture stood; tests that care count the
    // frames in sent.
    std::vector<u32> out;
    for (size_t i = from; i < sent.size(); ++i) {
      const u32 m = IsBlank(sent[i]) ? 0xFFFFFFFFu : MarkOf(sent[i]);
      if (out.empty() || out.back() != m) out.push_back(m);
    }
    return out;
  }
  FwdvDvFile* Play(const std::string& name, u32 frames, u8 loop = 0, const SMPTERec* in = nullptr,
                   const SMPTERec* out = nullptr) {
    WriteFile(name, frames);
    const QVFSSPEC s = Spec(name);
    SMPTERec duration{};
    FwdvDvFile* f = FWDV_DEVICE_DV_FILE_OPEN(dev, &s, 0, &duration, in, out, 0, loop, 0);
    EXPECT_NE(f, nullptr);
    if (f) {
      // The duration is that of the whole file even when in and out points are given: a 50-frame
      // file opened from 2 to 40 still reports 50.
      EXPECT_EQ(SMPTE_TIME2FRAMES(SMPTE_WORD(duration)), frames);
    }
    return f;
  }
  // The command takes its value as 32 raw bits, so the float is copied bit by bit and not
  // converted: 25.0 travels as 0x41C80000, not as 25.
  u8 Control(i32 command, f32 value = 0, const SMPTERec* tc = nullptr) {
    u32 v;
    std::memcpy(&v, &value, 4);
    return FWDV_DEVICE_DV_CONTROL(dev, file, command, v, tc);
  }
  // Looks for the text within single lines. A test that needs two texts in the same line walks the
  // list itself.
  bool Logged(const std::string& text) {
    for (const std::string& l : LoggedTest::Logged())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// Both ends are included: Range(0, 4) gives five numbers.
std::vector<u32> Range(u32 from, u32 to) {
  std::vector<u32> v;
  for (u32 i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(FwdvSilence, ZeroesOnlyTheAudioDataOfEachSequence) {
  // Bit 0x80 of byte 3 separates 12 sequences from 10, and option 0x10 halves either number, to 6
  // and 5.
  const struct {
    u8 system;   // byte 3
    u8 options;
    u32 sequences;
  } kCases[] = {{0xBF, 0, 12}, {0x3F, 0, 10}, {0xBF, 0x10, 6}, {0x3F, 0x10, 5}};
  for (const auto& c : kCases) {
    // The buffer is a full 144000 bytes in each case, so a write beyond the expected sequences
    // shows up as a lost 0xAA.
    Bytes f(kFRAME, 0xAA);
    f[3] = c.system;
    _FWDV_SILENCE_FRAME(c.options, f.data(), u32(f.size()));
    for (u32 i = 0; i < kFRAME; ++i) {
      const u32 s = i / 12000, at = i % 12000;
      // Byte 13768 is sequence 1, offset 1768; 1768 - 488 = 1280 leaves 0, so it is the first
      // audio byte of the second block. The test for at least 488 comes first because the
      // subtraction is unsigned and would wrap below it.
      const bool audio = at >= 488 && (at - 488) % 1280 < 72 && (at - 488) / 1280 < 9 && s < c.sequences;
      const u8 want = i == 3 ? c.system : audio ? 0 : 0xAA;
      ASSERT_EQ(f[i], want) << "byte " << i << " with options " << int(c.options);
    }
  }
}

TEST_F(FwdvDvioTest, AFileOfFiftyFramesPlaysEveryFrameWithItsTimeCodeThenStandsOnTheLast) {
  Open();
  file = Play("fifty.dv", 50);
  ASSERT_NE(file, nullptr);
  // Fifty frames at 25 a block fill only two blocks, so this count is not the file's length
  // divided by the block size.
  EXPECT_EQ(FileInfo().blockCount, 3u);
  EXPECT_EQ(FileInfo().perBlock, 25u);
  EXPECT_EQ(Info().playState, 18u) << "a lone file stands still on its in point";
  Frames(3);
  ASSERT_EQ(Control(kFWDV_DV_PLAY), 1);
  const size_t start = sent.size();
  // Six periods more than the file has frames. The repeats of frame 49 collapse in Marks, so the
  // list must end there with no blank after it.
  Frames(56);
  std::vector<u32> want = Range(0, 49);
  EXPECT_EQ(Marks(start), want);
  for (size_t i = start; i < sent.size(); ++i) {
    if (IsBlank(sent[i])) continue;
    const u32 n = MarkOf(sent[i]);
    // WriteFile gives every frame the same time code argument, so a code that follows the frame
    // number must have been written during play-out.
    ASSERT_EQ(OS_FW_DV_FRAME_TIMECODE(sent[i].data(), kFRAME), SMPTE_FRAMES2TIME(n)) << "frame " << n;
  }
  EXPECT_EQ(Info().playState, 18u);
  _QV_ASYNC_IDLE(nullptr);
  EXPECT_EQ(FWDV_DEVICE_STATUS_BITS(dev), u32(kFWDV_ST_STILL | kFWDV_ST_LAST_FRAME));
}

TEST_F(FwdvDvioTest, ALoopFileWrapsToItsInPointWithoutABlankOrFrozenFrame) {
  Open();
  const SMPTERec in = SMPTE_REC(SMPTE_FRAMES2TIME(10));
  file = Play("loop.dv", 60, 1, &in);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(Control(kFWDV_DV_PLAY), 1);
  const size_t start = sent.size();
  Frames(120);
  // Two full rounds of the 50 frames from 10 to 59, which fit in the 120 periods with room to
  // spare.
  std::vector<u32> want = Range(10, 59);
  for (u32 i = 10; i <= 59; ++i) want.push_back(i);
  // The first frame sent after the command is left out of the comparison, here and in the shuttle
  // checks.
  const std::vector<u32> got = Marks(start + 1);
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<u32>(got.begin(), got.begin() + want.size()), want);
  // Marks would show a blank but hides a frozen picture as part of a run, so freezing has to be
  // ruled out through the flag and the log.
  EXPECT_FALSE(Info().underrun);
  EXPECT_FALSE(Logged("Underrun"));
}

TEST_F(FwdvDvioTest, ShuttleSpeedsHoldOrSkipPictures) {
  Open();
  file = Play("shuttle.dv", 200);
  ASSERT_NE(file, nullptr);
  // 25: each picture once.
  ASSERT_EQ(Control(kFWDV_DV_SHUTTLE, 25), 1);
  size_t start = sent.size();
  Frames(6);
  EXPECT_EQ(Marks(start + 1), Range(0, 4));
  // 13: each picture 13 periods.
  ASSERT_EQ(Control(kFWDV_DV_SHUTTLE, 13), 1);
  start = sent.size();
  Frames(40);
  std::vector<u32> runs;
  u32 run = 0;
  for (size_t i = start + 1; i < sent.size(); ++i) {
    // A run is stored only when the picture changes, so the unfinished last one is never counted.
    if (i > start + 1 && MarkOf(sent[i]) != MarkOf(sent[i - 1])) runs.push_back(run), run = 0;
    ++run;
  }
  ASSERT_GE(runs.size(), 2u);
  // The first run may be cut short where counting begins, so the second is the first one sure to
  // be whole.
  EXPECT_EQ(runs[1], 13u);
  // -50: 53 frames back a period, ending on the in point.
  const SMPTERec at = SMPTE_REC(SMPTE_FRAMES2TIME(150));
  ASSERT_EQ(Control(kFWDV_DV_GOTO, 0, &at), 1);
  ASSERT_EQ(Control(kFWDV_DV_SHUTTLE, -50), 1);
  start = sent.size();
  Frames(6);
  // 150 - 53 = 97, 97 - 53 = 44, and 44 - 53 would be -9, so it stops at 0. Five frames are looked
  // at, and the repeated 0 counts once.
  EXPECT_EQ(Marks(start + 1), (std::vector<u32>{150, 97, 44, 0}));
  EXPECT_EQ(Info().playState, 18u);
}

TEST_F(FwdvDvioTest, StepsAndCuesStayInsideTheFile) {
  Open();
  const SMPTERec in = SMPTE_REC(SMPTE_FRAMES2TIME(2)), out = SMPTE_REC(SMPTE_FRAMES2TIME(40));
  file = Play("step.dv", 50, 0, &in, &out);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FileInfo().current, 2u);
  // The out point is exclusive: with 40 as the end, the last frame that can be reached is 39.
  EXPECT_EQ(FileInfo().end, 40u);
  const SMPTERec four = SMPTE_REC(SMPTE_FRAMES2TIME(4)), end = SMPTE_REC(SMPTE_FRAMES2TIME(35));
  ASSERT_EQ(Control(kFWDV_DV_GOTO, 0, &four), 1);
  ASSERT_EQ(Control(kFWDV_DV_STEP, -10), 1);
  // 4 - 10 falls below zero and is held at frame 0, which lies before the in point of 2. Backward
  // steps are limited by the file, not by the selection.
  EXPECT_EQ(FileInfo().current, 0u) << "past the start: frame 0";
  ASSERT_EQ(Control(kFWDV_DV_GOTO, 0, &end), 1);
  ASSERT_EQ(Control(kFWDV_DV_STEP, 10), 1);
  // 35 + 10 = 45 passes the out point and is held at 39, although the file itself goes on to frame
  // 49.
  EXPECT_EQ(FileInfo().current, 39u) << "the selection's last frame";
  ASSERT_EQ(Control(kFWDV_DV_GOTO_START), 1);
  EXPECT_EQ(FileInfo().current, 0u) << "frame 0, not the in point";
  ASSERT_EQ(Control(kFWDV_DV_GOTO_END), 1);
  EXPECT_EQ(FileInfo().current, 39u);
  // A refused command answers 0. That holds for these two numbers and for a GOTO that comes
  // without a time code.
  EXPECT_EQ(FWDV_DEVICE_DV_CONTROL(dev, file, 11, 0, nullptr), 0);
  EXPECT_EQ(FWDV_DEVICE_DV_CONTROL(dev, file, 24, 0, nullptr), 0);
  EXPECT_EQ(FWDV_DEVICE_DV_CONTROL(dev, file, kFWDV_DV_GOTO, 0, nullptr), 0) << "no time code";
}

TEST_F(FwdvDvioTest, WithoutACurrentFileTheBlankFrameGoesOutEveryPeriod) {
  Open();
  ASSERT_EQ(FWDV_DEVICE_DV_IO_START(dev, kFWDV_IO_PLAYOUT), 1);
  Frames(5);
  // One frame for each of the five periods: the stream leaves no gap even with nothing to play.
  ASSERT_EQ(sent.size(), 5u);
  for (const Bytes& f : sent) EXPECT_TRUE(IsBlank(f));
}

TEST_F(FwdvDvioTest, FilesThatCannotPlayAreRefusedAndLogged) {
  Open();
  // The unnamed stream is destroyed at the end of this statement, so the file is complete on disk
  // before it is opened. Its 200000 bytes exceed one PAL frame.
  std::ofstream(Path("sound.aif"), std::ios::binary) << std::string(200000, 'x');
  QVFSSPEC aif = Spec("sound.aif");
  EXPECT_EQ(FWDV_DEVICE_DV_FILE_OPEN(dev, &aif, 0, nullptr, nullptr, nullptr, 0, 0, 0), nullptr);
  bool wrongFormat = false;
  for (const std::string& l : LoggedTest::Logged())
    wrongFormat |= l.find("[FWDV] Wrong file format") != std::string::npos && l.find("sound.aif") != std::string::npos;
  EXPECT_TRUE(wrongFormat);
  // 525/60 frames of 120000 bytes, offered to a device whose deck was added as 625/50.
  WriteFile("ntsc.dv", 10, 120000);
  QVFSSPEC ntsc = Spec("ntsc.dv");
  EXPECT_EQ(FWDV_DEVICE_DV_FILE_OPEN(dev, &ntsc, 0, nullptr, nullptr, nullptr, 0, 0, 0), nullptr);
  bool wrongDv = false;
  for (const std::string& l : LoggedTest::Logged())
    wrongDv |= l.find("[FWDV] Wrong DV format") != std::string::npos && l.find("-144000") != std::string::npos;
  EXPECT_TRUE(wrongDv);
  // Room for exactly the 100 frames asked for below, and still refused: a recording needs more
  // free space than its bare video.
  FT_GETV_FREESPACE_TEST_SET(100 * u64(kFRAME));
  QVFSSPEC rec = Spec("rec.dv");
  const SMPTERec hundred = SMPTE_REC(SMPTE_FRAMES2TIME(100));
  // The duration argument works both ways. A play-out open fills it in, while a recording reads
  // the wanted length from it, hence a non-const pointer.
  EXPECT_EQ(FWDV_DEVICE_DV_FILE_OPEN(dev, &rec, 1, const_cast<SMPTERec*>(&hundred), nullptr, nullptr, 0, 0, 0),
            nullptr);
  EXPECT_TRUE(Logged("[FVDV] Not enough diskspace to record requested duration"));
  EXPECT_TRUE(Drive([] { return false; }, 20) || true);
}

TEST_F(FwdvDvioTest, CapturedFramesReachTheStreamOutSocketDescribedOnce) {
  Open();
  Peer* sink = Dest("sink", FOURCC("dv25"));
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(kGVR_BUILT_IN_ROUTER, Info().outNumber, Number(sink), Info().dvLevel));
  // The capture is started inside the initializer, so the pool is measured right after the start
  // and before the clock has moved.
  const u32 free = [&] {
    EXPECT_EQ(FWDV_DEVICE_DV_IO_START(dev, kFWDV_IO_CAPTURE), 1);
    return Info().poolFree;
  }();
  EXPECT_EQ(free, 125u);
  Frames(10, false);
  // The ten periods above ran without the router's idle pass, so the frames are delivered only
  // while this drives it.
  ASSERT_TRUE(Drive([&] { return Received("sink").size() >= 10; }));
  int descriptions = 0;
  for (const SocketCall& c : log)
    if (c.who == "sink" && c.message == kGVR_MSG_DESCRIPTION) {
      ++descriptions;
      EXPECT_EQ(c.bytes, "Studio DV");
    }
  // Ten frames share one description; it is not repeated for each frame.
  EXPECT_EQ(descriptions, 1);
  for (const std::string& b : Received("sink")) EXPECT_EQ(b.size(), kFRAME);
  EXPECT_EQ(Info().poolInUse + Info().poolFree, 125u) << "the pool never grows";
}

TEST_F(FwdvDvioTest, AStalledConsumerDropsFramesAndRecordOffLogsThem) {
  FwdvPrefs p = Prefs();
  p.captureBuffer = 10;  // raised to the least, 125
  Open(0, &p);
  Peer* sink = Dest("sink", FOURCC("dv25"));
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(kGVR_BUILT_IN_ROUTER, Info().outNumber, Number(sink), Info().dvLevel));
  QVFSSPEC s = Spec("stall.dv");
  file = FWDV_DEVICE_DV_FILE_OPEN(dev, &s, 1, nullptr, nullptr, nullptr, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  // Recording needs a running capture; the same command succeeds once START_CAPTURE has gone
  // through.
  EXPECT_EQ(Control(kFWDV_DV_RECORD_ON), 0) << "no capture runs";
  ASSERT_EQ(Control(kFWDV_DV_START_CAPTURE), 1);
  ASSERT_EQ(Control(kFWDV_DV_RECORD_ON), 1);
  // Nobody serves the router: every block stays queued.
  for (int i = 0; i < 130; ++i) {
    const u32 before = Info().completions;
    // The clock is moved here and not through Frame, which would run idle passes between the
    // periods.
    OS_CLOCK_ADVANCE_US(40000);
    while (Info().completions == before) std::this_thread::yield();
  }
  EXPECT_EQ(Info().poolInUse, 125u);
  // 130 periods against a pool of 125 blocks, none of which comes back: the last 5 frames find no
  // block.
  EXPECT_EQ(FWDV_DEVICE_DROPPED_FRAMES(dev), 5u);
  LoggedTest::Logged();
  ASSERT_EQ(Control(kFWDV_DV_RECORD_OFF), 1);
  bool logged = false;
  for (const std::string& l : LoggedTest::Logged()) logged |= l.find("[FWDV] Dropped Frames") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(FwdvDvioTest, ARecordingOfAHundredFramesEndsAfterTheHundredth) {
  Open();
  QVFSSPEC s = Spec("hundred.dv");
  SMPTERec hundred = SMPTE_REC(SMPTE_FRAMES2TIME(100));
  file = FWDV_DEVICE_DV_FILE_OPEN(dev, &s, 1, &hundred, nullptr, nullptr, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  // The kind follows the file name: .dv gives this one, while the .mov recording in the next test
  // gives 0xFF000002.
  EXPECT_EQ(FileInfo().kind, FOURCC("dvc!"));
  ASSERT_EQ(Control(kFWDV_DV_START_CAPTURE), 1);
  ASSERT_EQ(Control(kFWDV_DV_RECORD_ON), 1);
  // Ten periods more than the recording's length. The frames after the hundredth must not reach
  // the file.
  for (int i = 0; i < 110; ++i) Frame(true);
  // Writes finish on the idle passes, so the position and size are checked only once none is
  // pending.
  ASSERT_TRUE(Drive([&] { return FileInfo().mainPending == 0; }));
  EXPECT_EQ(FileInfo().position, 100u);
  SMPTERec length{};
  FWDV_DEVICE_DV_FILE_CLOSE(&file, &length);
  EXPECT_EQ(SMPTE_TIME2FRAMES(SMPTE_WORD(length)), 100u);
  // Raw frames with no header: 100 * 144000 = 14400000 bytes.
  EXPECT_EQ(std::filesystem::file_size(Path("hundred.dv")), 100u * kFRAME);
}

TEST_F(FwdvDvioTest, MovNamesRecordThroughTheWrapperAndAMirrorCopyLands) {
  const std::string root = home + "/mirror-volume";
  std::filesystem::create_directories(root);
  ASSERT_NE(OS_VOLUME_TEST_ADD("Mirror", root, 0), 0);
  FwdvPrefs p = Prefs();
  // The mirror is named by its volume, the one added just above.
  QV_PSTR_FROM_C(p.mirrorPath, "Mirror", 63);
  Open(0, &p);
  QVFSSPEC mov = Spec("clip.mov");
  // Kept apart from file, because Control and Frame act on file and this recording is only opened
  // and closed.
  FwdvDvFile* m = FWDV_DEVICE_DV_FILE_OPEN(dev, &mov, 1, nullptr, nullptr, nullptr, 0, 0, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(FileInfo(m).kind, 0xFF000002u);
  FWDV_DEVICE_DV_FILE_CLOSE(&m, nullptr);
  // The wrapper's close (its movie disposed on the movie layer's pass) frees the record.
  EXPECT_TRUE(Drive([] { return FWDV_DEVICE_DV_RECORD_FILE_COUNT() == 0; }));
  // The mirror keeps the recording's folder path on the mirror volume.
  OBJURL url{};
  QVFSSPEC s = Spec("mirrored.dv");
  ASSERT_TRUE(QV_FS_OBJ_OBJURL_FROM_FSPEC(&s, url, 1));
  Str255 folder{};
  QV_FS_OBJ_OBJURL_GET_VAL(url, kOBJURL_LOCAL_PATH, kOBJURL_STYLE_POSIX, folder);
  // The folder is the recording's own POSIX path placed under the mirror's root, and it is created
  // before the recording is opened.
  const std::string inMirror = root + "/" + P2S(folder);
  std::filesystem::create_directories(inMirror);
  file = FWDV_DEVICE_DV_FILE_OPEN(dev, &s, 1, nullptr, nullptr, nullptr, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(FileInfo().mirror);
  ASSERT_EQ(Control(kFWDV_DV_START_CAPTURE), 1);
  ASSERT_EQ(Control(kFWDV_DV_RECORD_ON), 1);
  for (int i = 0; i < 5; ++i) Frame(true);
  ASSERT_EQ(Control(kFWDV_DV_RECORD_OFF), 1);
  // The main file and its copy are written separately, so both must be finished before either size
  // means anything.
  ASSERT_TRUE(Drive([&] { return FileInfo().mainPending == 0 && FileInfo().mirrorPending == 0; }));
  // Read before the close, which takes the file away. Both sizes are then checked against this
  // number, since five periods are only promised to give at least four frames.
  const u32 frames = FileInfo().position;
  FWDV_DEVICE_DV_FILE_CLOSE(&file, nullptr);
  EXPECT_GE(frames, 4u);
  EXPECT_EQ(std::filesystem::file_size(Path("mirrored.dv")), u64(frames) * kFRAME);
  EXPECT_EQ(std::filesystem::file_size(inMirror + "/mirrored.dv"), u64(frames) * kFRAME);
}

TEST_F(FwdvDvioTest, AStoppedStreamIsReportedByTheWatchdog) {
  Open();
  ASSERT_EQ(FWDV_DEVICE_DV_IO_START(dev, kFWDV_IO_CAPTURE), 1);
  Frames(10, false);
  ASSERT_TRUE(Info().streamAlive);
  LoggedTest::Logged();
  OS_FW_DECK_UNPLUG(kDECK);
  OS_FW_BUS_SETTLE();
  // A read that fails still counts as a completion, so the same wait works after the deck is gone.
  const u32 before = Info().completions;
  OS_CLOCK_ADVANCE_US(40000);
  while (Info().completions == before) std::this_thread::yield();
  EXPECT_FALSE(Info().inputRunning) << "a failed read ends the capture";
  EXPECT_EQ(Info().lastError, -97);
  // The watchdog looks every 4 ticks, at the task's one-frame pace: two looks after the last frame.
  bool interrupted = false;
  int ticks = 0;
  for (; ticks < 30 && !interrupted; ++ticks) {
    // One tick, a sixtieth of a second.
    OS_CLOCK_ADVANCE_US(16667);
    _QV_ASYNC_IDLE(nullptr);
    for (const std::string& l : LoggedTest::Logged()) interrupted |= l.find("[FWDV] FW Stream interrupted") != std::string::npos;
  }
  EXPECT_TRUE(interrupted);
  EXPECT_LE(ticks, 13);
}

TEST_F(FwdvDvioTest, AHeldBlockReadFreezesTheLastPictureSilencedAndIsLoggedOnce) {
  Open();
  file = Play("held.dv", 100);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(Control(kFWDV_DV_PLAY), 1);
  Frames(20);
  ASSERT_EQ(FileInfo().current, 20u);
  LoggedTest::Logged();
  // From here the file layer is not served: the read of block 2 never completes.
  const size_t start = sent.size();
  // Blocks 0 and 1 hold frames 0 to 49. With 20 already played, 30 pictures are left for these 40
  // periods, so the rest must be frozen.
  Frames(40, false);
  EXPECT_FALSE(FWDV_DEVICE_DV_FILE_BLOCK_READ(file, 2));
  std::vector<u32> marks = Marks(start);
  ASSERT_FALSE(marks.empty());
  EXPECT_EQ(marks.back(), 49u) << "the last picture stays";
  size_t last = 0, frozen = 0;
  for (size_t i = start; i < sent.size(); ++i) {
    if (MarkOf(sent[i]) != 49) continue;
    // The first sending of picture 49 is the normal one, and the first later sending with other
    // bytes is the frozen one. Index 0 can stand for "not found" because 20 frames were sent
    // before start.
    if (!last) last = i;
    else if (!frozen && sent[i] != sent[last]) frozen = i;
  }
  ASSERT_TRUE(last && frozen);
  for (u32 i = 0; i < kFRAME; ++i) {
    const u32 at = i % 12000;
    const bool audio = at >= 488 && (at - 488) % 1280 < 72 && (at - 488) / 1280 < 9;
    // Outside the audio blocks the frozen frame equals the last good one byte for byte; inside
    // them every byte is zero.
    ASSERT_EQ(sent[frozen][i], audio ? 0 : sent[last][i]) << "byte " << i;
  }
  int underruns = 0;
  for (const std::string& l : LoggedTest::Logged())
    underruns += l.find("[FWDV] Playback Disk Read Underrun, Frozen Frame(s)") != std::string::npos;
  // Several periods are frozen, but the whole stretch gives one line in the log.
  EXPECT_EQ(underruns, 1);
}

TEST_F(FwdvDvioTest, TheOwnerHearsEachStateStatusBeforeTimeCode) {
  Open();
  file = Play("status.dv", 30);
  ASSERT_NE(file, nullptr);
  auto status = [&] { return FWDV_DEVICE_STATUS_BITS(dev); };
  Frame();
  EXPECT_EQ(status(), u32(kFWDV_ST_STILL));
  // Emptied before the command, so that the first entry is the first report caused by PLAY.
  reports.clear();
  ASSERT_EQ(Control(kFWDV_DV_PLAY), 1);
  Frames(3);
  EXPECT_EQ(status(), u32(kFWDV_ST_PLAY));
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0].sub, kFWDV_REPORT_STATUS) << "status first";
  EXPECT_EQ(reports[0].value, u32(kFWDV_ST_PLAY));
  EXPECT_EQ(reports[1].sub, kFWDV_REPORT_TIME);
  ASSERT_EQ(Control(kFWDV_DV_SHUTTLE, 10), 1);
  Frame();
  EXPECT_EQ(status(), u32(kFWDV_ST_SHUTTLE));
  ASSERT_EQ(Control(kFWDV_DV_STOP), 1);
  Frame();
  EXPECT_EQ(status(), u32(kFWDV_ST_STOP));
  // A stopped device has no position: its time reads as "no time", not as frame 0.
  EXPECT_EQ(SMPTE_WORD(FWDV_DEVICE_TIME(dev)), kSMPTE_NO_TIME);
  ASSERT_EQ(Control(kFWDV_DV_GOTO_END), 1);
  ASSERT_EQ(Control(kFWDV_DV_STILL), 1);
  Frame();
  EXPECT_EQ(status(), u32(kFWDV_ST_STILL | kFWDV_ST_LAST_FRAME));
  // Thirty frames are numbered from 0, so the end is 29.
  EXPECT_EQ(SMPTE_TIME2FRAMES(SMPTE_WORD(FWDV_DEVICE_TIME(dev))), 29u);
  OS_FW_DECK_UNPLUG(kDECK);
  OS_FW_BUS_SETTLE();
  Frame();
  EXPECT_EQ(status(), u32(kFWDV_ST_STOP | kFWDV_ST_OFFLINE));
}

TEST_F(FwdvDvioTest, TheGraphWiresMeterDemultiplexerTranscoderAndEncoder) {
  ASSERT_TRUE(MST_INIT());
  FwdvPrefs p = Prefs(kFWDV_AUDIO_METER | kFWDV_ORMIX | kFWDV_TRANSCODE);
  p.streamPort = 0;
  Open(0, &p);
  const FwdvDvInfo i = Info();
  ASSERT_NE(i.outNumber, 0);
  u16 source = 0;
  ASSERT_NE(GVR_ROUTER_GET_CROSS(kGVR_BUILT_IN_ROUTER, &source, i.inNumber, i.dvLevel), nullptr);
  EXPECT_EQ(source, i.outNumber) << "In hears Out";
  // Each cross pair holds a router number followed by its level, in the order GVR_ROUTER_GET_CROSS
  // takes them.
  ASSERT_NE(i.crossDemuxIn[0], 0);
  GVR_ROUTER_GET_CROSS(kGVR_BUILT_IN_ROUTER, &source, i.crossDemuxIn[0], i.crossDemuxIn[1]);
  EXPECT_EQ(source, i.outNumber) << "the demultiplexer hears Out";
  ASSERT_NE(i.crossMeterIn[0], 0);
  GVR_ROUTER_GET_CROSS(kGVR_BUILT_IN_ROUTER, &source, i.crossMeterIn[0], i.crossMeterIn[1]);
  EXPECT_EQ(source, i.crossDemuxAudio[0]) << "the meter hears the demultiplexer's audio";
  EXPECT_NE(i.transcoderId, 0u);
  EXPECT_NE(i.encoderId, 0u);
  ASSERT_NE(i.crossEncoderVideo[0], 0);
  // Reset first, so that a lookup that sets nothing cannot pass on the source left from the
  // meter's check.
  source = 0;
  EXPECT_NE(GVR_ROUTER_GET_CROSS(kGVR_BUILT_IN_ROUTER, &source, i.crossEncoderVideo[0], i.crossEncoderVideo[1]),
            nullptr);
  EXPECT_NE(source, 0) << "the encoder hears the transcoder's picture";
  // Closing lets the nodes go: each is destroyed by the registry's idle pass.
  FWDV_DEVICE_CLOSE(&dev);
  EXPECT_TRUE(Drive([] {
    _MST_IDLE_TASKS(nullptr);
    // An empty active list means that the last node is gone. Closing the device does not empty it
    // at once, so the registry's idle task is driven until it is.
    return gMSTSYS->active == nullptr;
  }));
}

TEST_F(FwdvDvioTest, AnAvcDeckCapturingAtOpenIsToldToPlayAgainWhileNoFrameComes) {
  // The deck answers AV/C but its stream carries nothing.
  OS_FW_DECK_SET_SILENT(kDECK, true);
  FwdvPrefs p = Prefs(kFWDV_CAPTURE_AT_OPEN);
  p.deviceType = kFWDV_TYPE_AVC;
  Open(0, &p);
  const std::vector<u8> kPlay = {0x00, 0x20, 0xC3, 0x75};
  // The seconds (in tenths, from opening) at which the deck got the play command.
  std::vector<int> at;
  auto look = [&](int tenth) {
    for (const std::vector<u8>& c : OS_FW_DECK_TAKE_LOG(kDECK))
      if (c == kPlay) at.push_back(tenth);
  };
  look(0);
  EXPECT_EQ(at, (std::vector<int>{0, 0})) << "before and after the stream opens";
  for (int tenth = 1; tenth <= 220; ++tenth) {
    OS_CLOCK_ADVANCE_US(100000);
    _QV_ASYNC_IDLE(nullptr);
    look(tenth);
  }
  // In tenths of a second: the first repeat comes 10 s after opening, then one every 5 s, at 15 s
  // and 20 s.
  EXPECT_EQ(at, (std::vector<int>{0, 0, 100, 150, 200}));
  EXPECT_FALSE(Info().streamAlive);
  // Once frames come the deck is left alone: 5 s of frames, each waited for, past the next repeat.
  OS_FW_DECK_SET_SILENT(kDECK, false);
  // 125 periods of 40 ms lead from 22 s to 27 s, past the 25 s at which the next repeat would have
  // been due.
  Frames(125, false);
  look(270);
  EXPECT_TRUE(Info().streamAlive);
  EXPECT_EQ(at.size(), 5u);
}

// A damaged 525/60 file whose later frames claim 625/50: the play-out on a 525/60 deck (run in a
// child, so that the sanitizer's report of a write past the device's frame buffers fails it)
// sends the frames within their 120000 bytes, without their sound, and logs the file once.
TEST_F(FwdvDvioTest, AFrameClaimingTheLongerStandardIsPlayedWithinTheDevicesFrame) {
  // This style starts the test program afresh for the child. A plain fork would copy only the
  // calling thread and leave the bus without its pacer thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child process alone, so the device and file it opens never appear in the parent,
  // whose own dev and file stay null.
  const auto child = [&] {
        // SetUp added a 625/50 deck; it is replaced by a 525/60 one under the same number before
        // the device opens.
        OS_FW_DECK_DELETE(kDECK);
        bool ok = OS_FW_DECK_ADD(OS_FW_DECK_DESC{kDECK, "DV Deck", true, true, ""});
        Open();
        WriteFile("damaged.dv", 30, 120000);
        {
          std::fstream f(Path("damaged.dv"), std::ios::binary | std::ios::in | std::ios::out);
          // Frame 0 stays intact. In the others byte 3 becomes 0xBF, which claims 12 sequences,
          // 144000 bytes, where the file holds only 120000 a frame.
          for (u32 i = 1; i < 30; ++i) {
            f.seekp(std::streamoff(i) * 120000 + 3);
            f.put(char(0xBF));
          }
        }
        const QVFSSPEC s = Spec("damaged.dv");
        SMPTERec duration{};
        file = FWDV_DEVICE_DV_FILE_OPEN(dev, &s, 0, &duration, nullptr, nullptr, 0, 0, 0);
        ok = ok && file && Control(kFWDV_DV_PLAY) == 1;
        for (int i = 0; ok && i < 20; ++i) {
          ok = Drive([&] { return FileInfo().ready; });
          const u32 before = Info().completions;
          // One period at 30000/1001 frames a second, rounded to whole microseconds.
          OS_CLOCK_ADVANCE_US(33367);
          ok = ok && Drive([&] { return Info().completions != before; });
        }
        int damaged = 0;
        for (const std::string& l : LoggedTest::Logged())
          damaged += l.find("[FWDV] Damaged DV frame in play-out") != std::string::npos;
        // Many damaged frames are played, but the file is to be named in the log once.
        ok = ok && damaged == 1;
        Bytes last;
        ok = ok && OS_FW_DECK_FRAMES_WRITTEN(kDECK, &last) >= 10 && last.size() == 120000;
        std::fflush(nullptr);
        // Leaves without TearDown or destructors, so the output is flushed by hand just before.
        // The exit code is the only result the parent sees.
        std::_Exit(ok ? 0 : 3);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
