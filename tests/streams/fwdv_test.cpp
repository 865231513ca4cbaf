// FireWire DV devices against the virtual bus: the device list, opening, the tape commands byte
// for byte at the deck, the status task, unplugging, our own search and the exit hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/smpte.h"
#include "platform/os_clock.h"
#include "platform/os_firewire.h"
#include "streams/fwdv.h"

namespace {

using Bytes = std::vector<u8>;

constexpr u64 kDECK = 0x0800460102030405ull;
constexpr u64 kSECOND = 0x08004601aabbccddull;
constexpr u64 kSOUND = 0x0900000000000099ull;

// The two queries of the status pass. They begin with 0x01 where the commands in these tests begin
// with 0x00, and Commands() filters them out by comparing whole messages.
const Bytes kTRANSPORT = {0x01, 0x20, 0xD0, 0x7F};
const Bytes kTIME = {0x01, 0x20, 0x51, 0x71, 0xFF, 0xFF, 0xFF, 0xFF};

struct Report {
  u32 sub;
  u32 value;
};

struct Done {
  i32 result;
  std::uintptr_t refcon;
};

// Drives a device by hand against the virtual bus: Frame() moves the clock and runs the tasks,
// Commands() shows what reached the deck, and the two callbacks note reports and completions. The
// callbacks are static, so they reach the current test's vectors through static pointers.
class FwdvTest : public LoggedTest {
 protected:
  static inline std::vector<Report>* gReports = nullptr;
  static inline std::vector<Done>* gDone = nullptr;
  std::vector<Report> reports;
  std::vector<Done> done;
  FWDV_DEVICE* dev = nullptr;

  void SetUp() override {
    LoggedTest::SetUp();
    // Fixes the house rate at 25 frames a second, which the 40 ms step of Frame() and the frame
    // sums in the search tests rely on: 10 seconds are 250 frames.
    SMPTE_SET_FORMAT(kSMPTE_25);
    gReports = &reports;
    gDone = &done;
    OS_FW_BUS_CREATE();
  }
  void TearDown() override {
    // Closing may still finish a search and call Complete, so the device is closed before the
    // pointers are cleared.
    FWDV_DEVICE_CLOSE(&dev);
    OS_FW_BUS_DESTROY();
    gReports = nullptr;
    gDone = nullptr;
    LoggedTest::TearDown();
  }

  // Keeps only reports and ignores other kinds of call. The value is copied out with memcpy
  // because data comes as an untyped pointer, with nothing said about its alignment.
  static u32 Hook(FWDV_DEVICE*, u32 kind, u32 sub, void* data, u32, std::uintptr_t) {
    if (kind != kFWDV_REPORT || !gReports) return 0;
    u32 v;
    std::memcpy(&v, data, 4);
    gReports->push_back({sub, v});
    return 0;
  }
  static void Complete(i32 result, std::uintptr_t refcon) {
    if (gDone) gDone->push_back({result, refcon});
  }

  static void AddDeck(u64 id = kDECK, const char* name = "DV Deck", bool bridge = false) {
    ASSERT_TRUE(OS_FW_DECK_ADD(OS_FW_DECK_DESC{id, name, false, bridge, ""}));
  }
  static FwdvPrefs Prefs(u8 type = kFWDV_TYPE_AVC, u64 id = 0, u32 extraOptions = 0) {
    FwdvPrefs p;
    FWDV_INIT_PREFS(&p);
    p.deviceType = type;
    p.deviceId = id;
    p.options |= extraOptions;
    return p;
  }
  // Leaves a test with an online deck and nothing pending: a new device is offline until its first
  // status pass, and that pass makes reports and log entries which would otherwise be counted as
  // the test's own.
  void OpenDeck(u32 extraOptions = 0) {
    const FwdvPrefs p = Prefs(kFWDV_TYPE_AVC, 0, extraOptions);
    dev = FWDV_DEVICE_OPEN(0, 0, kFWDV_TAPE_CONTROL, Hook, 7, nullptr, &p);
    ASSERT_NE(dev, nullptr);
    Frame();  // the first status pass brings it online
    Commands();
    reports.clear();
  }

  // One frame of the house clock and one pass of the interval tasks.
  static void Frame() {
    OS_CLOCK_ADVANCE_US(40000);
    _QV_ASYNC_IDLE(nullptr);
  }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  // What the deck got, status polls left out.
  static std::vector<Bytes> Commands(u64 id = kDECK) {
    std::vector<Bytes> out;
    for (Bytes& b : OS_FW_DECK_TAKE_LOG(id))
      if (b != kTRANSPORT && b != kTIME) out.push_back(b);
    return out;
  }
  static OS_FW_DECK_STATE Deck(u64 id = kDECK) {
    OS_FW_DECK_STATE s{};
    EXPECT_TRUE(OS_FW_DECK_GET_STATE(id, &s));
    return s;
  }
  // Hides the base class's function of the same name, which is why the tests spell out
  // LoggedTest::Logged() when they want the lines themselves.
  bool Logged(const std::string& text) {
    for (const std::string& l : LoggedTest::Logged())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(FwdvTest, InitPrefsClearsAllButTheDefaultOptions) {
  FwdvPrefs p;
  // Filled with a pattern first, so that a byte the initialiser skips shows up as 0xAA instead of
  // passing for a zero.
  std::memset(&p, 0xAA, sizeof p);
  FWDV_INIT_PREFS(&p);
  const u8* b = reinterpret_cast<const u8*>(&p);
  for (size_t i = 0; i < sizeof p; ++i) {
    // The two nonzero bytes are the default options: stored low byte first, 0x04 and 0x08 make
    // 0x0804, the value found again in the opened device's flags further down.
    const u8 want = i == 472 ? 0x04 : i == 473 ? 0x08 : 0;
    ASSERT_EQ(b[i], want) << "offset " << i;
  }
}

TEST_F(FwdvTest, DeviceListLogsEveryDevice) {
  AddDeck();
  AddDeck(kSECOND, "Camera");
  FwdvDeviceEntry* list = FWDV_DEVICE_LIST();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(MEM_DB_OBJCOUNT(list, sizeof(FwdvDeviceEntry)), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(list[0].name + 1), list[0].name[0]), "DV Deck");
  EXPECT_EQ(list[0].id, kDECK);
  EXPECT_EQ(list[1].id, kSECOND);
  FWDV_DEVICE_LIST_DISPOSE(&list);
  EXPECT_EQ(list, nullptr);
  const auto lines = LoggedTest::Logged();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[FWDV] List [1] - DV Deck @ 0800460102030405"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("[FWDV] List [2] - Camera @ 08004601aabbccdd"), std::string::npos) << lines[1];
  // Listing must not leave a handler registered on the bus.
  EXPECT_EQ(OS_FW_HANDLER_COUNT(), 0u);

  OS_FW_BUS_DESTROY();
  EXPECT_EQ(FWDV_DEVICE_LIST(), nullptr);
  OS_FW_BUS_CREATE();
  // No bus and an empty bus both give null, so a caller can't tell them apart, and a list it does
  // get has at least one entry.
  EXPECT_EQ(FWDV_DEVICE_LIST(), nullptr);  // a bus without devices
}

TEST_F(FwdvTest, OpeningPicksTheDeviceAndFailsLeavingNothing) {
  AddDeck();
  AddDeck(kSECOND, "Camera");
  ASSERT_TRUE(OS_FW_DECK_ADD(OS_FW_DECK_DESC{kSOUND, "Sound Box", false, false, "", true}));
  // Id 0 in the settings asks for no particular device, and the first deck added is taken.
  const FwdvPrefs first = Prefs(kFWDV_TYPE_STREAM);
  dev = FWDV_DEVICE_OPEN(0, 0, kFWDV_TAPE_CONTROL, Hook, 0, nullptr, &first);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(FWDV_DEVICE_NAME(dev) + 1), FWDV_DEVICE_NAME(dev)[0]), "DV Deck");
  // Opening alone doesn't ask the deck for its state: until the first status pass the device
  // counts as offline and its time code as unknown.
  EXPECT_EQ(FWDV_DEVICE_STATUS_BITS(dev), kFWDV_ST_OFFLINE);
  EXPECT_EQ(SMPTE_WORD(FWDV_DEVICE_TIME(dev)), kSMPTE_NO_TIME);
  FWDV_DEVICE_CLOSE(&dev);
  EXPECT_EQ(dev, nullptr);

  // By id, with the caller's name.
  const u8 name[] = "\x06Player";
  // The id is passed as two 32-bit halves, low half first. With an id given this way, null
  // settings are accepted.
  dev = FWDV_DEVICE_OPEN(u32(kSECOND), u32(kSECOND >> 32), kFWDV_TAPE_CONTROL, Hook, 0, name, nullptr);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(FWDV_DEVICE_NAME(dev)[0], 6);
  FWDV_DEVICE_CLOSE(&dev);

  const FwdvPrefs unknown = Prefs(kFWDV_TYPE_AVC, 0x1234);
  const FwdvPrefs sound = Prefs(kFWDV_TYPE_AVC, kSOUND);
  // Three refusals: an id that isn't on the bus, a device that is present but was added as the
  // sound box, and neither an id nor settings. None of them may leave a device or a bus handler
  // behind.
  EXPECT_EQ(FWDV_DEVICE_OPEN(0, 0, kFWDV_TAPE_CONTROL, Hook, 0, nullptr, &unknown), nullptr);
  EXPECT_EQ(FWDV_DEVICE_OPEN(0, 0, kFWDV_TAPE_CONTROL, Hook, 0, nullptr, &sound), nullptr);
  EXPECT_EQ(FWDV_DEVICE_OPEN(0, 0, kFWDV_TAPE_CONTROL, Hook, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(FWDV_DEVICE_COUNT(), 0u);
  EXPECT_EQ(OS_FW_HANDLER_COUNT(), 0u);

  LoggedTest::Logged();
  OS_FW_DECK_SET_CONFIG_ERROR(kDECK, -14103);
  EXPECT_EQ(FWDV_DEVICE_OPEN(0, 0, kFWDV_TAPE_CONTROL, Hook, 0, nullptr, &first), nullptr);
  EXPECT_TRUE(Logged("[FWDV] IDHSetDeviceConfiguration Error [-14103]"));
  // The first error is cleared before the second is set, because configuration comes before device
  // control and would fail first again.
  OS_FW_DECK_SET_CONFIG_ERROR(kDECK, 0);
  OS_FW_DECK_SET_CONTROL_ERROR(kDECK, -14104);
  EXPECT_EQ(FWDV_DEVICE_OPEN(0, 0, kFWDV_TAPE_CONTROL, Hook, 0, nullptr, &first), nullptr);
  EXPECT_TRUE(Logged("[FWDV] IDHGetDeviceControl Error [-14104]"));
  // DV I/O alone needs no device control: it opens (and moves no frames yet).
  dev = FWDV_DEVICE_OPEN(0, 0, kFWDV_DV_IO, Hook, 0, nullptr, &first);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(FWDV_DEVICE_FLAGS(dev), kFWDV_DV_IO | 0x804u);
  EXPECT_EQ(FWDV_DEVICE_COUNT(), 1u);
  EXPECT_EQ(OS_FW_HANDLER_COUNT(), 1u);
}

TEST_F(FwdvTest, TapeCommandsAreByteExactAtTheDeck) {
  AddDeck();
  OpenDeck();
  struct Case { i32 cmd; f32 value; Bytes sent; u8 result; };
  // Shuttle keeps direction in the high half of the last byte, 3 forward and 4 back, and speed in
  // the low half: 1 gives 0x31, 100 gives 0x3F. Even -0.5 moves at the slowest step, 0x41, while
  // exactly 0 becomes a pause. NaN ends as slowest reverse. Eject comes after the other valid
  // commands because the deck rejects them without a tape.
  const Case cases[] = {
      {kFWDV_PLAY, 1, {0x00, 0x20, 0xC3, 0x75}, 1},
      {kFWDV_PLAY, -1, {0x00, 0x20, 0xC3, 0x65}, 1},
      {kFWDV_STOP, 0, {0x00, 0x20, 0xC4, 0x60}, 1},
      {kFWDV_PAUSE, 0, {0x00, 0x20, 0xC3, 0x7D}, 1},
      {kFWDV_FFWD, 0, {0x00, 0x20, 0xC4, 0x75}, 1},
      {kFWDV_REWIND, 0, {0x00, 0x20, 0xC4, 0x65}, 1},
      {kFWDV_RECORD, 0, {0x00, 0x20, 0xC2, 0x75}, 1},
      {kFWDV_SHUTTLE, 100, {0x00, 0x20, 0xC3, 0x3F}, 1},
      {kFWDV_SHUTTLE, 99, {0x00, 0x20, 0xC3, 0x3F}, 1},
      {kFWDV_SHUTTLE, 1, {0x00, 0x20, 0xC3, 0x31}, 1},
      {kFWDV_SHUTTLE, -0.5f, {0x00, 0x20, 0xC3, 0x41}, 1},
      {kFWDV_SHUTTLE, -100, {0x00, 0x20, 0xC3, 0x4F}, 1},
      {kFWDV_SHUTTLE, 0, {0x00, 0x20, 0xC3, 0x7D}, 1},
      {kFWDV_SHUTTLE, std::nanf(""), {0x00, 0x20, 0xC3, 0x41}, 1},
      {kFWDV_EJECT, 0, {0x00, 0x20, 0xC1, 0x60}, 1},
      {0, 0, {}, 0},
      {12, 0, {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, c.cmd, c.value, nullptr, nullptr, 0), c.result) << c.cmd << " " << c.value;
    // Taken on each round, including those that expect nothing, so one case's bytes can't be
    // mistaken for the next one's.
    const auto got = Commands();
    if (c.sent.empty()) EXPECT_TRUE(got.empty()) << c.cmd;
    else EXPECT_EQ(got, std::vector<Bytes>{c.sent}) << c.cmd << " " << c.value;
  }
  // After the eject the deck rejects: the command reports failure and says why.
  LoggedTest::Logged();
  EXPECT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_PLAY, 1, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(Logged("[FWDV] AVC Command Rejected"));
}

TEST_F(FwdvTest, JogAndDeckGoto) {
  AddDeck();
  OpenDeck(kFWDV_DECK_SEEKS);
  FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_PLAY, 1, nullptr, nullptr, 0);
  // The jog check goes by the status last polled, so a pass is needed after play, and again after
  // pause, before the device knows what the deck is doing.
  Frame();
  Commands();
  EXPECT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_JOG, 1, nullptr, Complete, 1), 0);  // playing, not paused
  FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_PAUSE, 0, nullptr, nullptr, 0);
  Frame();
  Commands();
  struct Case { f32 count; Bytes sent; u8 result; };
  // Single steps have a short form of their own. Longer jogs send the distance as a positive
  // count, with the direction in the third byte: 253 goes out as 0xFD after 0x55, and -5 as 0x05
  // after 0x56. 254 and 0 are refused, with nothing sent and no completion.
  const Case cases[] = {
      {1, {0x00, 0x20, 0xC3, 0x30}, 1},
      {-1, {0x00, 0x20, 0xC3, 0x40}, 1},
      {253, {0x00, 0x20, 0x55, 0x00, 0xFD, 0xFF, 0xFF, 0xFF}, 1},
      {-5, {0x00, 0x20, 0x56, 0x00, 0x05, 0xFF, 0xFF, 0xFF}, 1},
      {254, {}, 0},
      {0, {}, 0},
  };
  for (const Case& c : cases) {
    done.clear();
    EXPECT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_JOG, c.count, nullptr, Complete, 2), c.result) << c.count;
    const auto got = Commands();
    if (c.sent.empty()) {
      EXPECT_TRUE(got.empty());
      EXPECT_TRUE(done.empty());
    } else {
      EXPECT_EQ(got, std::vector<Bytes>{c.sent}) << c.count;
      // The completion has already come when the call returns; no frame has to pass.
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(done[0].result, 0);
    }
  }
  // The deck seeks itself: the time code goes out in BCD, frames first.
  done.clear();
  const SMPTERec t{10, 23, 45, 12};
  EXPECT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_GOTO, 0, &t, Complete, 3), 1);
  // Each part is sent as two decimal digits in a byte, so 10:23:45:12 goes out as 0x12, 0x45,
  // 0x23, 0x10.
  EXPECT_EQ(Commands(), (std::vector<Bytes>{{0x00, 0x20, 0x51, 0x20, 0x12, 0x45, 0x23, 0x10}}));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, 0);
  EXPECT_EQ(done[0].refcon, 3u);
  EXPECT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_GOTO, 0, nullptr, Complete, 3), 0);
  // A go-to the deck refuses fails.
  done.clear();
  // Frame 40 doesn't exist at 25 frames a second. The call still answers 1, as the go-to was taken
  // on; that the deck refused it is told only by the completion's -1.
  const SMPTERec bad{10, 23, 45, 40};
  EXPECT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_GOTO, 0, &bad, Complete, 4), 1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, -1);
}

TEST_F(FwdvTest, CommandsToAStreamOnlyDeviceAnswerZero) {
  AddDeck();
  const FwdvPrefs p = Prefs(kFWDV_TYPE_STREAM);
  dev = FWDV_DEVICE_OPEN(0, 0, kFWDV_DV_IO, Hook, 0, nullptr, &p);
  ASSERT_NE(dev, nullptr);
  Frames(2);
  for (i32 cmd = 0; cmd <= 12; ++cmd) EXPECT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, cmd, 1, nullptr, nullptr, 0), 0) << cmd;
  // Reads the raw log instead of Commands(), so it also proves that two frames passed without a
  // single status query.
  EXPECT_TRUE(OS_FW_DECK_TAKE_LOG(kDECK).empty());
  EXPECT_EQ(FWDV_DEVICE_VTR_CONTROL(nullptr, 1, 1, nullptr, nullptr, 0), 0);
}

TEST_F(FwdvTest, StatusTaskMapsTheTransportEveryFrame) {
  AddDeck();
  OpenDeck();
  // Each frame asks for the transport state and the time code.
  OS_FW_DECK_TAKE_LOG(kDECK);
  Frame();
  EXPECT_EQ(OS_FW_DECK_TAKE_LOG(kDECK), (std::vector<Bytes>{kTRANSPORT, kTIME}));
  struct Case { u8 mode, state; u32 status; };
  // The status bits combine: recording while paused, 0x220, is the record bit 0x200 with the pause
  // bit 0x020. The order of the rows matters, since the last one expects the value left by the row
  // before it.
  const Case cases[] = {
      {0xC3, 0x75, 0x001}, {0xC3, 0x38, 0x001}, {0xC3, 0x7D, 0x020}, {0xC3, 0x6D, 0x020}, {0xC3, 0x3D, 0x010},
      {0xC2, 0x7D, 0x220}, {0xC2, 0x75, 0x200}, {0xC4, 0x60, 0x002}, {0xC4, 0x75, 0x040}, {0xC4, 0x65, 0x080},
      {0xC4, 0x45, 0x080}, {0xC4, 0x12, 0x080}, {0xD5, 0x00, 0x080},  // unknown: kept as it was
  };
  for (const Case& c : cases) {
    OS_FW_DECK_SET_TRANSPORT(kDECK, c.mode, c.state);
    Frame();
    EXPECT_EQ(FWDV_DEVICE_STATUS_BITS(dev), c.status) << std::hex << int(c.mode) << " " << int(c.state);
  }
  // The owner hears the status before the time code.
  reports.clear();
  OS_FW_DECK_SET_TRANSPORT(kDECK, 0xC3, 0x75);
  OS_FW_DECK_SET_POSITION(kDECK, SMPTE_MAKE(1, 2, 3, 4));
  Frame();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].sub, kFWDV_REPORT_STATUS);
  EXPECT_EQ(reports[0].value, 0x001u);
  EXPECT_EQ(reports[1].sub, kFWDV_REPORT_TIME);
  EXPECT_EQ(reports[1].value, SMPTE_MAKE(1, 2, 3, 4));
  // Nothing changed: nothing reported.
  OS_FW_DECK_SET_TRANSPORT(kDECK, 0xC3, 0x7D);
  Frame();
  reports.clear();
  Frame();
  EXPECT_TRUE(reports.empty());
  // Without medium: no time code query, the time code unknown.
  FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_EJECT, 0, nullptr, nullptr, 0);
  OS_FW_DECK_TAKE_LOG(kDECK);
  Frame();
  // One query instead of two: the pass reads the transport first and, finding no medium, doesn't
  // go on to ask for the time code.
  EXPECT_EQ(OS_FW_DECK_TAKE_LOG(kDECK), std::vector<Bytes>{kTRANSPORT});
  EXPECT_EQ(FWDV_DEVICE_STATUS_BITS(dev), kFWDV_ST_NO_MEDIUM);
  EXPECT_EQ(SMPTE_WORD(FWDV_DEVICE_TIME(dev)), kSMPTE_NO_TIME);
  // A failed query keeps what was known.
  OS_FW_DECK_LOAD_TAPE(kDECK, SMPTE_MAKE(0, 0, 5, 0));
  Frame();
  EXPECT_EQ(SMPTE_WORD(FWDV_DEVICE_TIME(dev)), SMPTE_MAKE(0, 0, 5, 0));
  // Two failures cover exactly the two queries of one frame, so neither the status nor the time
  // code can be refreshed in this pass.
  OS_FW_DECK_FAIL_TRANSACTIONS(kDECK, -14105, 2);
  Frame();
  EXPECT_EQ(FWDV_DEVICE_STATUS_BITS(dev), kFWDV_ST_STOP);
  EXPECT_EQ(SMPTE_WORD(FWDV_DEVICE_TIME(dev)), SMPTE_MAKE(0, 0, 5, 0));
}

TEST_F(FwdvTest, UnpluggedDeckGoesOfflineAndComesBackWithoutReopening) {
  AddDeck();
  AddDeck(kSECOND, "Camera");
  OpenDeck();
  LoggedTest::Logged();
  // Another device's removal is not this one's.
  OS_FW_DECK_UNPLUG(kSECOND);
  // A removal takes two steps: the bus's thread has to deliver it, which the settle waits for, and
  // the next status pass has to act on it. Without the settle the frame could run too early.
  ASSERT_TRUE(OS_FW_BUS_SETTLE());
  Frame();
  EXPECT_EQ(FWDV_DEVICE_STATUS_BITS(dev) & kFWDV_ST_OFFLINE, 0u);
  EXPECT_FALSE(Logged("Device Removed"));

  OS_FW_DECK_UNPLUG(kDECK);
  ASSERT_TRUE(OS_FW_BUS_SETTLE());
  reports.clear();
  Frame();
  // Offline is added to the last known transport state and doesn't replace it, whereas the time
  // code becomes unknown.
  EXPECT_EQ(FWDV_DEVICE_STATUS_BITS(dev), kFWDV_ST_STOP | kFWDV_ST_OFFLINE);
  EXPECT_EQ(SMPTE_WORD(FWDV_DEVICE_TIME(dev)), kSMPTE_NO_TIME);
  EXPECT_TRUE(Logged("[FWDV] Oops, Device Removed..."));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].value, kFWDV_ST_STOP | kFWDV_ST_OFFLINE);
  EXPECT_EQ(reports[1].value, kSMPTE_NO_TIME);
  EXPECT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_PLAY, 1, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(Commands().empty());

  OS_FW_DECK_PLUG(kDECK);
  OS_FW_DECK_CHANGE(kDECK);
  OS_FW_DECK_DROP_FRAMES(kDECK, 3);
  ASSERT_TRUE(OS_FW_BUS_SETTLE());
  Frame();
  // The handle opened before the removal works again after one pass, and the drops counted around
  // the reconnection aren't lost.
  EXPECT_EQ(FWDV_DEVICE_STATUS_BITS(dev), kFWDV_ST_STOP);
  EXPECT_EQ(SMPTE_WORD(FWDV_DEVICE_TIME(dev)), 0u);
  EXPECT_EQ(FWDV_DEVICE_DROPPED_FRAMES(dev), 3u);
  // Fetched once and kept, as two messages are looked for in the same lines.
  const auto lines = LoggedTest::Logged();
  auto has = [&](const char* t) {
    for (auto& l : lines)
      if (l.find(t) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("[FWDV] Device Reconnected..."));
  EXPECT_TRUE(has("[FWDV] Device Changed..."));
  EXPECT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_PLAY, 1, nullptr, nullptr, 0), 1);

  // A transaction that finds the device gone takes it offline too.
  OS_FW_DECK_FAIL_TRANSACTIONS(kDECK, kOS_FW_ERR_DEVICE_GONE, 1);
  Frame();
  EXPECT_NE(FWDV_DEVICE_STATUS_BITS(dev) & kFWDV_ST_OFFLINE, 0u);
}

TEST_F(FwdvTest, OwnSearchCreepsUpOnTheTarget) {
  AddDeck();
  OpenDeck();
  const SMPTERec target{0, 0, 10, 0};
  ASSERT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_GOTO, 0, &target, Complete, 9), 1);
  EXPECT_TRUE(FWDV_DEVICE_SEARCHING(dev));
  Frame();
  // The search starts by playing. Once a pass sees the time code move, it pauses and from there
  // steers by shuttle speed.
  EXPECT_EQ(Commands(), (std::vector<Bytes>{{0x00, 0x20, 0xC3, 0x75}}));
  Frame();  // the tape moved: pause, the target is ahead
  EXPECT_EQ(Commands(), (std::vector<Bytes>{{0x00, 0x20, 0xC3, 0x7D}}));
  u8 last = 0;
  for (int i = 0; i < 200 && done.empty(); ++i) {
    // Frame() is split up here so that the position can be read between the clock step and the
    // status pass, since that is the position the search will base its speed on.
    OS_CLOCK_ADVANCE_US(40000);
    const i64 before = Deck().position;  // what the status query will read
    _QV_ASYNC_IDLE(nullptr);
    for (const Bytes& b : Commands()) {
      // If the search ended during this pass, what it sent must be the pause that holds the tape
      // on the target, not another speed.
      if (!done.empty()) {
        EXPECT_EQ(b, (Bytes{0x00, 0x20, 0xC3, 0x7D}));
        continue;
      }
      ASSERT_EQ(b.size(), 4u);
      const i64 d = 250 - before;
      // The speed step is the distance in frames divided by 6 and held between 1 and 13. At frame
      // 2, 248 frames are left and 41 is cut to 13, giving 0x3D; at 220, 30 left give 0x35; at
      // 247, 3 left divide to 0 and are raised to 1, giving 0x31.
      const u8 want = u8(0x30 | std::clamp<i64>(d / 6, 1, 13));
      EXPECT_EQ(b[3], want) << "at frame " << before;
      EXPECT_NE(b[3], last);  // sent only on change
      last = b[3];
    }
  }
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, 0);
  EXPECT_EQ(done[0].refcon, 9u);
  EXPECT_EQ(Deck().timeCode, SMPTE_MAKE(0, 0, 10, 0));
  EXPECT_FALSE(FWDV_DEVICE_SEARCHING(dev));
  Frames(3);
  EXPECT_TRUE(Commands().empty());
  EXPECT_EQ(done.size(), 1u);

  // To where it already is: done at once, nothing sent.
  done.clear();
  ASSERT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_GOTO, 0, &target, Complete, 10), 1);
  // Already on the target, so the completion arrives inside the call, before any status pass.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, 0);
  Frame();
  EXPECT_TRUE(Commands().empty());

  // Backwards.
  done.clear();
  // Frame 55 of the tape, 2 times 25 plus 5, so from frame 250 the search has to run back 195
  // frames and stop on a position that isn't a whole second.
  const SMPTERec back{0, 0, 2, 5};
  ASSERT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_GOTO, 0, &back, Complete, 11), 1);
  for (int i = 0; i < 300 && done.empty(); ++i) Frame();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, 0);
  EXPECT_EQ(Deck().timeCode, SMPTE_MAKE(0, 0, 2, 5));
}

TEST_F(FwdvTest, SearchOnAStuckDeckRewindsAndGivesUp) {
  AddDeck();
  OpenDeck();
  // The deck keeps accepting commands but its tape doesn't move, so the search gets no new time
  // code to steer by.
  OS_FW_DECK_SET_STUCK(kDECK, true);
  const SMPTERec target{0, 0, 10, 0};
  ASSERT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_GOTO, 0, &target, Complete, 1), 1);
  // Frame by frame: note when each command went out (in frames since the start).
  std::vector<std::pair<int, Bytes>> sent;
  // The limit is one minute of frames. Three rounds of 5 seconds of play and 10 of rewind take
  // about 45 seconds, so a search that gives up as it should ends within it.
  for (int f = 0; f < 60 * 25 && done.empty(); ++f) {
    Frame();
    for (Bytes& b : Commands()) sent.emplace_back(f, b);
  }
  const Bytes play{0x00, 0x20, 0xC3, 0x75}, rew{0x00, 0x20, 0xC4, 0x65}, stop{0x00, 0x20, 0xC4, 0x60};
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0].second, play);
  EXPECT_EQ(sent[1].second, rew);
  EXPECT_NEAR(sent[1].first - sent[0].first, 5 * 25, 2);
  EXPECT_EQ(sent[2].second, play);
  EXPECT_NEAR(sent[2].first - sent[1].first, 10 * 25, 2);
  // Three rounds of play and rewind, then it ends with a stop and a failure.
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[6].second, stop);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, -1);
  EXPECT_FALSE(FWDV_DEVICE_SEARCHING(dev));
}

TEST_F(FwdvTest, GiveUpAndSearchesWithoutTape) {
  AddDeck();
  OpenDeck();
  // Command 11 without a search: 1, nothing sent.
  EXPECT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_GIVE_UP, 0, nullptr, nullptr, 0), 1);
  EXPECT_TRUE(Commands().empty());
  const SMPTERec target{0, 1, 0, 0};
  ASSERT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_GOTO, 0, &target, Complete, 5), 1);
  Frames(3);
  Commands();
  // With a search under way the same command stops the deck and ends the search as failed, all
  // before the call returns.
  EXPECT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_GIVE_UP, 0, nullptr, nullptr, 0), 1);
  EXPECT_EQ(Commands(), (std::vector<Bytes>{{0x00, 0x20, 0xC4, 0x60}}));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, -1);
  EXPECT_EQ(done[0].refcon, 5u);

  // A search on a deck without tape ends at once with a stop and a failure.
  done.clear();
  FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_EJECT, 0, nullptr, nullptr, 0);
  // Lets a status pass notice the missing tape before the search is asked for.
  Frame();
  Commands();
  ASSERT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_GOTO, 0, &target, Complete, 6), 1);
  Frame();
  EXPECT_EQ(Commands(), (std::vector<Bytes>{{0x00, 0x20, 0xC4, 0x60}}));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, -1);

  // ... and so does one on a deck that went away.
  done.clear();
  OS_FW_DECK_LOAD_TAPE(kDECK, 0);
  Frame();
  ASSERT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_GOTO, 0, &target, Complete, 7), 1);
  Frame();
  // Unplugged while the search is running. The owner must still get its completion, otherwise it
  // would wait for a go-to that can't finish.
  OS_FW_DECK_UNPLUG(kDECK);
  ASSERT_TRUE(OS_FW_BUS_SETTLE());
  Frame();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, -1);
}

TEST_F(FwdvTest, ClosingStopsTheDeckAndTheExitHookClosesWhatIsOpen) {
  AddDeck();
  OpenDeck();
  FWDV_DEVICE_CLOSE(&dev);
  // The stop is sent as part of closing. The virtual deck outlives the device, so its log can
  // still be read.
  EXPECT_EQ(Commands(), (std::vector<Bytes>{{0x00, 0x20, 0xC4, 0x60}}));
  EXPECT_EQ(FWDV_DEVICE_COUNT(), 0u);
  FWDV_DEVICE_CLOSE(&dev);  // NULL-safe

  OpenDeck();
  // Dropping the pointer without closing also keeps TearDown from closing a device that the
  // shutdown has already disposed of.
  dev = nullptr;  // left open: the quit closes it
  _Mac_SHUTDOWN();
  EXPECT_EQ(FWDV_DEVICE_COUNT(), 0u);
  EXPECT_EQ(OS_FW_HANDLER_COUNT(), 0u);
  EXPECT_EQ(Commands(), (std::vector<Bytes>{{0x00, 0x20, 0xC4, 0x60}}));
}

TEST_F(FwdvTest, ANewSearchEndsTheOneItReplaces) {
  AddDeck();
  OpenDeck();
  const SMPTERec far{0, 1, 0, 0}, near{0, 0, 2, 0};
  ASSERT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_GOTO, 0, &far, Complete, 1), 1);
  Frames(3);
  ASSERT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_GOTO, 0, &near, Complete, 2), 1);
  // The replaced search is reported as failed before the second call returns. The refcons, 1 and
  // 2, show which search each completion belongs to.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, -1);
  EXPECT_EQ(done[0].refcon, 1u);
  for (int i = 0; i < 300 && done.size() < 2; ++i) Frame();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].result, 0);
  EXPECT_EQ(done[1].refcon, 2u);
  EXPECT_EQ(Deck().timeCode, SMPTE_MAKE(0, 0, 2, 0));

  // Closing with a search under way ends it too.
  done.clear();
  ASSERT_EQ(FWDV_DEVICE_VTR_CONTROL(dev, kFWDV_GOTO, 0, &far, Complete, 3), 1);
  FWDV_DEVICE_CLOSE(&dev);
  // Closing completes the running search before it returns, so the owner isn't left waiting and no
  // later callback comes for a device that is gone.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, -1);
}

}  // namespace
