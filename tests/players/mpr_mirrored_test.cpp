// The mirrored player over two simulated disk servers, or over one and a human-operated deck that
// is left unanswered, on the test clock.
#include <cstring>

#include "framework/qv_fs_obj_objurl.h"
#include "framework/str.h"
#include "mpr_fixture.h"

namespace {

constexpr u32 kMAIN = 2, kBACKUP = 3, kMIRROR = 6;

class MirrorTest : public PlayerTest {
 protected:
  // The mirror finds its sides through its driver bytes: the main id and then the backup id at
  // offset 0, and at offset 200 a Pascal string with the backup volume, empty by default. A human
  // backup is set up without the simulation flag, so its requests stay open until a test answers
  // them.
  void Start(u16 backupType = kMPR_DUMMY_DISK, const char* backupVolume = "") {
    DEVSETUP m = Setup(kMPR_MIRRORED, "Mirror", kMIRROR);
    const u32 ids[2] = {kMAIN, kBACKUP};
    std::memcpy(m.driver, ids, sizeof ids);
    QV_PSTR_FROM_C(m.driver + 200, backupVolume);
    StartWith({Setup(kMPR_DUMMY_DISK, "Main", kMAIN, kMPR_SETUP_SIMULATION),
               Setup(backupType, "Backup", kBACKUP, backupType == kMPR_HUMAN ? 0u : u32(kMPR_SETUP_SIMULATION)), m});
    Idle(2);
  }
  static CLIPSPEC Clip(const char* name) {
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_DEVICE;
    QV_PSTR_FROM_C(c.name, name);
    return c;
  }
  static MPR_DEV* P(u32 id) { return _MPR_DEV_FIND(nullptr, id, 0); }
  // Reads component 6 of the clip's URL, the one the volume test sets; the first byte of the
  // result is its length.
  static std::string Volume(const CLIPSPEC& c) {
    Str255 v{};
    QV_FS_OBJ_OBJURL_GET_VAL(c.url, 6, 0, v);
    return std::string(reinterpret_cast<char*>(v + 1), v[0]);
  }
};

TEST_F(MirrorTest, PlayEndsWithTheMainSidesResult) {
  Start(kMPR_HUMAN);
  ASSERT_TRUE(Send(kMIRROR, kMPR_PLAY));
  Idle(3);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, 0);
  EXPECT_TRUE(Status(kMAIN).state & kMPR_STATE_PLAY);
  ASSERT_NE(_MPR_DEV_HUMAN_REQUESTS(), nullptr) << "the backup still waits on its operator";
  // The operator answers later: only recorded, no second end.
  _MPR_DEV_CONTROL_END(P(kBACKUP), 0, 0, nullptr, 0);
  Idle(3);
  EXPECT_EQ(done.size(), 1u);
}

TEST_F(MirrorTest, AnUnansweredSideTimesOutWithoutLosingItsRecord) {
  Start(kMPR_HUMAN);
  ASSERT_TRUE(Send(kMIRROR, kMPR_STILL_CMD));
  Idle(3);
  ASSERT_EQ(done.size(), 1u);
  // The test clock counts milliseconds, so this moves six seconds on, past the mirror's wait for
  // its second side.
  Advance(6000);
  Idle(2);
  EXPECT_TRUE(LoggedContains("Cmd Timeout on one response"));
  // The human side answers long after the deadline: its record is still there to take it.
  _MPR_DEV_CONTROL_END(P(kBACKUP), kMPR_ERR_FAILED, 0, nullptr, 0);
  Idle(3);
  EXPECT_EQ(done.size(), 1u);
  ASSERT_TRUE(Send(kMIRROR, kMPR_STOP));
  Idle(3);
  EXPECT_EQ(done.size(), 2u) << "the mirror goes on working";
}

TEST_F(MirrorTest, OpenClipWaitsForBothSidesAndCloseClosesBoth) {
  Start();
  CLIPSPEC c = Clip("News");
  ASSERT_TRUE(Send(kMIRROR, kMPR_OPEN_PLAY, &c));
  Idle(3);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, 0);
  const u32 ref = done[0].clipRef;
  EXPECT_NE(ref, 0u);
  EXPECT_EQ(Status(kMAIN).playClips, 1);
  EXPECT_EQ(Status(kBACKUP).playClips, 1);
  EXPECT_EQ(Status(kMIRROR).playClips, 1);
  // The reference is the one the mirror returned on opening; the mirror has to turn it into a
  // close on each side.
  ASSERT_TRUE(MPR_CONTROL(kMIRROR, kMPR_CLOSE_PLAY, ref, nullptr, nullptr, Record, 0));
  Idle(3);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].error, 0);
  EXPECT_EQ(Status(kMAIN).playClips, 0);
  EXPECT_EQ(Status(kBACKUP).playClips, 0);
}

TEST_F(MirrorTest, TheBackupVolumeReplacesTheVolumeOnTheBackupOnly) {
  Start(kMPR_DUMMY_DISK, "B");
  CLIPSPEC c = Clip("News");
  c.flags |= kCLIPSPEC_URL;
  // The literal is in two pieces because a hex escape takes all the hex digits that follow:
  // "\x01A" would be the single byte 0x1A, not a length of 1 and the letter A.
  ASSERT_TRUE(QV_FS_OBJ_OBJURL_SET_VAL(c.url, 6, reinterpret_cast<ConstStringPtr>("\x01" "A")));
  ASSERT_TRUE(Send(kMIRROR, kMPR_OPEN_PLAY, &c));
  Idle(3);
  ASSERT_NE(P(kMAIN)->openClips, nullptr);
  ASSERT_NE(P(kBACKUP)->openClips, nullptr);
  EXPECT_EQ(Volume(P(kMAIN)->openClips->spec), "A");
  EXPECT_EQ(Volume(P(kBACKUP)->openClips->spec), "B");
  EXPECT_TRUE(LoggedContains("Replaced Volume URL"));
}

TEST_F(MirrorTest, OffLineSidesShowAsAnAlarmOrAsOffLine) {
  Start();
  P(kMAIN)->status.devStatus |= kMPR_DEVST_OFFLINE;
  // The status is changed behind the player's back, so the change mark is set by hand as well.
  P(kMAIN)->statusChanged = 1;
  Idle(2);
  // The mask keeps two bits that must not appear together: one side off line gives 0x4 alone, both
  // sides give 0x1 alone.
  EXPECT_EQ(Status(kMIRROR).devStatus & 0x5u, 0x4u);
  P(kBACKUP)->status.devStatus |= kMPR_DEVST_OFFLINE;
  P(kBACKUP)->statusChanged = 1;
  Idle(2);
  EXPECT_EQ(Status(kMIRROR).devStatus & 0x5u, 0x1u);
}

TEST_F(MirrorTest, AClipASideOpenedBehindTheMirrorIsClosedAfterAPlay) {
  Start();
  CLIPSPEC stray = Clip("Stray");
  // Sent straight to the backup and without an end procedure, so the mirror has no part in this
  // clip and nothing is added to the recorded ends.
  ASSERT_TRUE(MPR_CONTROL(kBACKUP, kMPR_OPEN_PLAY, 0, &stray, nullptr, nullptr, 0));
  Idle(2);
  ASSERT_EQ(Status(kBACKUP).playClips, 1);
  ASSERT_TRUE(Send(kMIRROR, kMPR_PLAY));
  Idle(2);
  Advance(5000);
  EXPECT_EQ(Status(kBACKUP).playClips, 1) << "not before 10 s";
  // With the 5 s already passed, eight steps of 1 s bring the clock to 13 s, beyond the 10 s
  // limit.
  for (int i = 0; i < 8; ++i) Advance(1000);
  Idle(3);
  EXPECT_EQ(Status(kBACKUP).playClips, 0);
  EXPECT_TRUE(LoggedContains("Clip should not be opened in device"));
}

TEST_F(MirrorTest, DescribesItselfAsMirroredWithTheActiveSidesCapabilities) {
  Start();
  const DEVDESC& d = P(kMIRROR)->desc;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.label + 1), d.label[0]), "Mirrored Device");
  EXPECT_EQ(d.caps2, P(kMAIN)->desc.caps2);
  EXPECT_EQ(d.maxPlayClips, P(kMAIN)->desc.maxPlayClips);
}

}  // namespace
