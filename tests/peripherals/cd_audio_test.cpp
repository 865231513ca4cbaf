// The CD audio back end: drive discovery over locked volumes whose first root item is a 'trak'
// file, the error reports, the time conversions, and the poll, track list and transport against
// a virtual drive of ours (tracks, a BCD table of contents, status, sub-channel Q, a position on
// the test clock and a volume), and against the default drive layer that fails every request.
#include "peripherals/cd_audio.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/log_capture.h"
#include "framework/mem.h"
#include "platform/os_clock.h"
#include "platform/os_folders.h"
#include "peripherals/cd_virtual_drive.h"

namespace fs = std::filesystem;

namespace {

struct Message {
  u32 message;
  u32 word;      // u32 or u8 data
  SMPTERec time;
};

class CdTest : public LoggedTest {
 protected:
  std::vector<Message> messages;
  std::vector<i16> volumes;
  VirtualDrive drive;
  u32 errorAnswer = 0;

  void SetUp() override {
    LoggedTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    gDrive = &drive;
  }
  void TearDown() override {
    CD_AUDIO_SET_DRIVE(nullptr);
    gDrive = nullptr;
    for (i16 v : volumes) OS_VOLUME_UNMOUNT(v);
    LoggedTest::TearDown();
  }
  static u32 Hook(CdAudio*, u32 message, void* data, void* refcon) {
    auto* t = static_cast<CdTest*>(refcon);
    Message m{message, 0, {}};
    if (message == kCD_MSG_ERROR || message == kCD_MSG_STATUS || message == kCD_MSG_PLAY_MODE)
      std::memcpy(&m.word, data, 4);
    if (message == kCD_MSG_CONTROL || message == kCD_MSG_TRACK || message == kCD_MSG_INDEX) m.word = *static_cast<u8*>(data);
    if (message == kCD_MSG_DISC_TIME || message == kCD_MSG_TRACK_TIME) std::memcpy(&m.time, data, 4);
    t->messages.push_back(m);
    return message == kCD_MSG_ERROR ? t->errorAnswer : 0;
  }
  // A locked volume holding one file per track, the first of type 'trak'; or a plain folder.
  i16 AddDisc(const std::string& name, int tracks, bool locked = true, u32 firstType = 0x7472616B) {
    const std::string root = home + "/" + name;
    fs::create_directories(root);
    for (int i = 1; i <= tracks; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "%02d Audio Track.aiff", i);
      std::ofstream(root + "/" + file) << "x";
      QVFSSPEC spec{};
      i16 v = 0;
      u32 folder = 0;
      EXPECT_TRUE(OS_FOLDER_ID(root, &v, &folder));
      spec.volume = v;
      spec.folder = folder;
      QV_PSTR_FROM_C(spec.name, file);
      FTFINFO info{};
      info.type = i == 1 ? firstType : u32(0x7472616B);
      EXPECT_TRUE(FT_SET_FINFO(&spec, nullptr, nullptr, &info));
    }
    const i16 ref = OS_VOLUME_TEST_ADD(name, root, locked ? u32(kOS_VOL_LOCKED) : 0u);
    volumes.push_back(ref);
    return ref;
  }
  // The virtual drive with tracks starting at 2 s, 3:00, 7:30:40 and a lead-out at 61:02:00.
  CdAudio* OpenVirtual() {
    drive.starts = {150, 180 * 75, (450 * 75) + 40};
    drive.leadOut = (61 * 60 + 2) * 75;
    CD_AUDIO_SET_DRIVE(DriveProc);
    AddDisc("Audio CD", 3);
    CdAudio* cd = CD_AUDIO_INIT(Hook, 0, 0, this);
    EXPECT_NE(cd, nullptr);
    return cd;
  }
  int Count(u32 message) const {
    int n = 0;
    for (const auto& m : messages) n += m.message == message;
    return n;
  }
  const Message* Last(u32 message) const {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
      if (it->message == message) return &*it;
    return nullptr;
  }
  // Whether the log took a line with this where-text, code and the text "CD_AUDIO".
  bool LoggedText(const std::string& where, i32 code) {
    // A line shows its code in brackets unless it is 0.
    const std::string want = where + (code ? " [" + std::to_string(code) + "]" : "") + " - CD_AUDIO";
    for (const auto& l : Logged())
      if (l.find(want) != std::string::npos) return true;
    return false;
  }
};

TEST(CdTime, BcdAndDiscTimesConvert) {
  for (u8 v : {0, 7, 10, 59, 99}) EXPECT_EQ(CD_AUDIO_FROM_BCD(CD_AUDIO_TO_BCD(v)), v);
  EXPECT_EQ(CD_AUDIO_TO_BCD(59), 0x59);
  SMPTE_SET_FORMAT(kSMPTE_25);
  SMPTERec t = CD_AUDIO_TIME_TO_SMPTE(61, 2, 0);
  EXPECT_EQ(t.hours, 1);
  EXPECT_EQ(t.minutes, 1);
  EXPECT_EQ(t.seconds, 2);
  EXPECT_EQ(t.frames, 0);
  t = CD_AUDIO_TIME_TO_SMPTE(3, 4, 74);  // 74/75 s is frame 24 of 25
  EXPECT_EQ(t.frames, 24);
  u8 m, s, f;
  const SMPTERec back{1, 1, 2, 10};
  CD_AUDIO_SMPTE_TO_TIME(&back, &m, &s, &f);
  EXPECT_EQ(m, 61);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(f, 30);
}

TEST_F(CdTest, OpeningWithoutAValidDriveIsReportedAndAnswersNull) {
  EXPECT_EQ(CD_AUDIO_INIT(Hook, 0, 0, this), nullptr);
  EXPECT_TRUE(LoggedText("No (valid) drive(s) detected.", 0));
  // Volumes that do not count: unlocked, or a first item of another type.
  AddDisc("Data", 2, false);
  AddDisc("Other", 2, true, 0x41494646);
  EXPECT_EQ(CD_AUDIO_LIST_DRIVES(nullptr), 0);
  AddDisc("One", 1);
  AddDisc("Two", 2);
  CdDriveEntry* list = nullptr;
  ASSERT_EQ(CD_AUDIO_LIST_DRIVES(&list), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(list[0].name + 1), list[0].name[0]), "One");
  EXPECT_EQ(list[1].drive, 2);
  MEM_DISPOSE_PTR(&list);
  messages.clear();
  EXPECT_EQ(CD_AUDIO_INIT(Hook, 3, 0, this), nullptr);
  EXPECT_TRUE(LoggedText("Invalid drive index.", -1));
  ASSERT_EQ(messages.size(), 1u);  // the error went to the owner first
  EXPECT_EQ(messages[0].message, kCD_MSG_ERROR);
  EXPECT_EQ(messages[0].word, 12u);
  // An owner that answers 1 keeps the error out of the log.
  errorAnswer = 1;
  Logged();
  EXPECT_EQ(CD_AUDIO_INIT(Hook, 3, 1, this), nullptr);
  EXPECT_TRUE(Logged().empty());
}

TEST_F(CdTest, WithTheDefaultDriveLayerEveryPollAndTransportFails) {
  AddDisc("Audio CD", 2);
  CdAudio* cd = CD_AUDIO_INIT(Hook, 2 - 1, 0, this);
  ASSERT_NE(cd, nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, kCD_MSG_OPENED);
  Logged();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(CD_AUDIO_IDLE(cd), 0);
    EXPECT_EQ(messages.back().message, kCD_MSG_ERROR);
    EXPECT_EQ(messages.back().word, 0u);
  }
  EXPECT_TRUE(Logged().empty());
  EXPECT_EQ(Count(kCD_MSG_INSERTED), 0);
  CdTrackEntry* tracks = nullptr;
  EXPECT_EQ(CD_AUDIO_LIST_TRACKS(cd, &tracks), 0);
  EXPECT_EQ(tracks, nullptr);
  for (u32 op = 0; op <= 7; ++op) EXPECT_EQ(CD_AUDIO_TRANSPORT(cd, op, 1, 1, nullptr, nullptr), 0) << op;
  u8 out[4];
  EXPECT_EQ(CD_AUDIO_GET_PROPERTY(cd, 11, out), 0);
  EXPECT_EQ(CD_AUDIO_GET_PROPERTY(cd, 9, out), 0);  // the volume request fails
  EXPECT_EQ(CD_AUDIO_GET_PROPERTY(cd, 0, nullptr), 0);
  EXPECT_EQ(CD_AUDIO_GET_PROPERTY(nullptr, 0, out), 0);
  CD_AUDIO_KILL(cd);
  EXPECT_EQ(messages.back().message, kCD_MSG_CLOSING);
  CD_AUDIO_KILL(nullptr);
}

TEST_F(CdTest, InsertionReadsTheTableOfContentsAndTracksTakeTheirDurations) {
  CdAudio* cd = OpenVirtual();
  ASSERT_NE(cd, nullptr);
  ASSERT_EQ(CD_AUDIO_IDLE(cd), 1);
  EXPECT_EQ(Count(kCD_MSG_INSERTED), 1);
  SMPTERec total;
  ASSERT_EQ(CD_AUDIO_GET_PROPERTY(cd, 5, &total), 1);
  EXPECT_EQ(total.hours, 1);
  EXPECT_EQ(total.minutes, 1);
  EXPECT_EQ(total.seconds, 2);
  u8 last = 0;
  ASSERT_EQ(CD_AUDIO_GET_PROPERTY(cd, 2, &last), 1);
  EXPECT_EQ(last, 3);
  CdTrackEntry* tracks = nullptr;
  ASSERT_EQ(CD_AUDIO_LIST_TRACKS(cd, &tracks), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(tracks[0].name + 1), tracks[0].name[0]), "01 Audio Track.aiff");
  EXPECT_EQ(tracks[2].track, 3);
  // 2 s to 3:00 is 2:58; 3:00 to 7:30 + 40/75 is 4:30 + 40/75 (frame 13 of 25); the last runs to
  // the lead-out: 61:02:00 less 7:30:40 is 53:31 + 35/75 (frame 11).
  const SMPTERec want[] = {{0, 2, 58, 0}, {0, 4, 30, 13}, {0, 53, 31, 11}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tracks[i].duration.minutes, want[i].minutes) << i;
    EXPECT_EQ(tracks[i].duration.seconds, want[i].seconds) << i;
    EXPECT_EQ(tracks[i].duration.frames, want[i].frames) << i;
  }
  EXPECT_EQ(tracks[2].startMin, 7);
  EXPECT_EQ(tracks[2].startFrame, 40);
  MEM_DISPOSE_PTR(&tracks);
  u8 volume[2];
  ASSERT_EQ(CD_AUDIO_GET_PROPERTY(cd, 9, volume), 1);
  EXPECT_EQ(volume[0], 100);
  EXPECT_EQ(volume[1], 20);
  // A drive that reports more than full scale reads as full scale, not as a wrapped byte.
  const u16 left = drive.left, right = drive.right;
  drive.left = 651;
  drive.right = 0xFFFF;
  ASSERT_EQ(CD_AUDIO_GET_PROPERTY(cd, 9, volume), 1);
  EXPECT_EQ(volume[0], 255);
  EXPECT_EQ(volume[1], 255);
  drive.left = left;
  drive.right = right;
  // The disc leaves.
  drive.present = false;
  ASSERT_EQ(CD_AUDIO_IDLE(cd), 1);
  EXPECT_EQ(Count(kCD_MSG_REMOVED), 1);
  EXPECT_EQ(CD_AUDIO_LIST_TRACKS(cd, nullptr), 0);
  EXPECT_EQ(CD_AUDIO_TRANSPORT(cd, 0, 0, 0, nullptr, nullptr), 0);
  CD_AUDIO_KILL(cd);
}

TEST_F(CdTest, PlayingReportsStatusAndPositionsAsTheyChange) {
  CdAudio* cd = OpenVirtual();
  ASSERT_EQ(CD_AUDIO_IDLE(cd), 1);
  messages.clear();
  ASSERT_EQ(CD_AUDIO_TRANSPORT(cd, 0, 2, 0, nullptr, nullptr), 1);
  ASSERT_EQ(CD_AUDIO_IDLE(cd), 1);
  EXPECT_EQ(Last(kCD_MSG_STATUS)->word, kCD_PLAYING);
  EXPECT_EQ(Last(kCD_MSG_TRACK)->word, 2u);
  EXPECT_EQ(Last(kCD_MSG_DISC_TIME)->time.minutes, 3);
  const int discTimes = Count(kCD_MSG_DISC_TIME);
  ASSERT_EQ(CD_AUDIO_IDLE(cd), 1);  // nothing moved: nothing new
  EXPECT_EQ(Count(kCD_MSG_DISC_TIME), discTimes);
  OS_CLOCK_ADVANCE_US(2000000);
  ASSERT_EQ(CD_AUDIO_IDLE(cd), 1);
  EXPECT_EQ(Last(kCD_MSG_TRACK_TIME)->time.seconds, 2);
  // Pause toggles, next and previous follow the current track; next past the last fails.
  ASSERT_EQ(CD_AUDIO_TRANSPORT(cd, 3, 0, 0, nullptr, nullptr), 1);
  EXPECT_EQ(drive.status, kCD_PAUSED);
  ASSERT_EQ(CD_AUDIO_TRANSPORT(cd, 6, 0, 0, nullptr, nullptr), 1);
  EXPECT_EQ(drive.position, drive.starts[2]);
  EXPECT_EQ(drive.status, kCD_PAUSED);  // held, since it was paused
  EXPECT_EQ(CD_AUDIO_TRANSPORT(cd, 6, 0, 0, nullptr, nullptr), 0);
  ASSERT_EQ(CD_AUDIO_TRANSPORT(cd, 5, 0, 0, nullptr, nullptr), 1);
  EXPECT_EQ(drive.position, drive.starts[1]);
  ASSERT_EQ(CD_AUDIO_TRANSPORT(cd, 3, 0, 0, nullptr, nullptr), 1);
  EXPECT_EQ(drive.status, kCD_PLAYING);
  // Stop goes to the lead-out less one frame, and then previous has nothing to go back from.
  ASSERT_EQ(CD_AUDIO_TRANSPORT(cd, 2, 0, 0, nullptr, nullptr), 1);
  EXPECT_EQ(drive.requests.back().code, kCD_REQ_STOP);
  EXPECT_EQ(drive.Address(&drive.requests.back()), drive.leadOut - 1);
  EXPECT_EQ(CD_AUDIO_TRANSPORT(cd, 5, 0, 0, nullptr, nullptr), 0);
  // With nothing playing next starts track 1.
  ASSERT_EQ(CD_AUDIO_TRANSPORT(cd, 6, 0, 0, nullptr, nullptr), 1);
  EXPECT_EQ(drive.position, drive.starts[0]);
  CD_AUDIO_KILL(cd);
}

TEST_F(CdTest, RangesAndTimesAreCheckedBeforeAnyRequest) {
  CdAudio* cd = OpenVirtual();
  ASSERT_EQ(CD_AUDIO_IDLE(cd), 1);
  const SMPTERec early{0, 1, 0, 0}, late{0, 2, 0, 0}, beyond{1, 1, 2, 0};
  struct Case {
    u32 op;
    u16 t1, t2;
    const SMPTERec *a, *b;
    u8 ok;
    std::vector<i16> requests;  // after the poll
  } cases[] = {
      {1, 5, 3, nullptr, nullptr, 0, {}},
      {1, 2, 4, nullptr, nullptr, 0, {}},
      {1, 1, 3, nullptr, nullptr, 1, {kCD_REQ_PLAY, kCD_REQ_TRACK_SEARCH}},
      {7, 2, 2, nullptr, nullptr, 1, {kCD_REQ_PLAY, kCD_REQ_TRACK_SEARCH}},
      {1, 0, 0, &late, &early, 0, {}},
      {1, 0, 0, &early, &beyond, 0, {}},
      {7, 0, 0, &early, &late, 1, {kCD_REQ_PLAY, kCD_REQ_TRACK_SEARCH}},
      {0, 0, 0, &beyond, nullptr, 0, {}},
      {0, 0, 0, &early, nullptr, 1, {kCD_REQ_TRACK_SEARCH}},
      {0, 4, 0, nullptr, nullptr, 0, {}},
      {8, 1, 1, nullptr, nullptr, 0, {}},
  };
  const std::vector<i16> poll = {kCD_REQ_STATUS, kCD_REQ_AUDIO_STATUS, kCD_REQ_READ_Q};
  for (const auto& k : cases) {
    drive.requests.clear();
    EXPECT_EQ(CD_AUDIO_TRANSPORT(cd, k.op, k.t1, k.t2, k.a, k.b), k.ok) << k.op << " " << k.t1 << " " << k.t2;
    std::vector<i16> want = poll;
    want.insert(want.end(), k.requests.begin(), k.requests.end());
    EXPECT_EQ(drive.Codes(), want) << k.op << " " << k.t1 << " " << k.t2;
  }
  // Cue range holds at the start; play range plays.
  CD_AUDIO_TRANSPORT(cd, 7, 2, 3, nullptr, nullptr);
  EXPECT_EQ(drive.status, kCD_PAUSED);
  EXPECT_EQ(drive.stopAt, drive.starts[2]);
  EXPECT_EQ(drive.requests.back().param[4], 0);
  CD_AUDIO_TRANSPORT(cd, 1, 2, 3, nullptr, nullptr);
  EXPECT_EQ(drive.requests.back().param[4], 1);
  EXPECT_EQ(drive.requests.back().param[5], 9);  // the current play mode
  CD_AUDIO_KILL(cd);
}

TEST_F(CdTest, AFailingRequestEndsThePollAndEjectUnmounts) {
  CdAudio* cd = OpenVirtual();
  drive.failCode = kCD_REQ_READ_Q;
  errorAnswer = 1;
  EXPECT_EQ(CD_AUDIO_IDLE(cd), 0);
  EXPECT_EQ(Last(kCD_MSG_ERROR)->word, 7u);
  drive.failCode = 0;
  ASSERT_EQ(CD_AUDIO_TRANSPORT(cd, 4, 0, 0, nullptr, nullptr), 1);
  EXPECT_EQ(CD_AUDIO_LIST_DRIVES(nullptr), 0);
  CD_AUDIO_KILL(cd);
}

TEST_F(CdTest, TheIdleHookPolls) {
  drive.starts = {150};
  drive.leadOut = 75 * 60;
  CD_AUDIO_SET_DRIVE(DriveProc);
  AddDisc("Audio CD", 1);
  CdAudio* cd = CD_AUDIO_INIT(Hook, 1, 1, this);
  ASSERT_NE(cd, nullptr);
  EXPECT_NE(cd->hookId, 0u);
  for (int i = 0; i < 3 && !Count(kCD_MSG_INSERTED); ++i) _QV_CORE_YIELD_TO_CORE(0);
  EXPECT_EQ(Count(kCD_MSG_INSERTED), 1);
  CD_AUDIO_KILL(cd);
}

}  // namespace
