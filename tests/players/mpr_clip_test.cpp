// Clip specifications from files and back, the one-line clip text, the file test and the pickers,
// and the object handles that stand in the records' 32-bit object fields.
#include "players/mpr_fixture.h"

#include "framework/ft_file.h"

namespace {

// Checks the clip helpers around the player system, mostly without starting any player. File
// specifications go to clip specifications and back through real files in the temporary home, and
// clip text is compared as complete strings. The file test and the pickers need a player, so those
// tests start one simulated device first. The handle and byte-order tests work on local objects
// alone. The format detector is a process-wide hook, so the test that installs one takes it out
// again.
class ClipTest : public PlayerTest {
 protected:
  // Writes a one-byte file into the home folder and stamps the wanted type on it. The creator
  // stays untouched because its pointer is null. The EXPECTs do not stop the test, so a failed
  // conversion still returns the spec.
  QVFSSPEC File(const char* name, u32 type) {
    const std::string path = home + "/" + name;
    std::ofstream(path) << "x";
    QVFSSPEC spec{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(path, &spec, 0));
    EXPECT_TRUE(FT_SET_TYPE_CREATOR(&spec, &type, nullptr));
    return spec;
  }
  // The result is a length-prefixed string: t[0] holds the count and the characters start at t +
  // 1, with no terminator to rely on.
  static std::string Text(const CLIPSPEC& c) {
    Str255 t;
    MPR_CLIPSPEC_TO_TEXT(&c, t);
    return std::string(reinterpret_cast<char*>(t + 1), t[0]);
  }
};

TEST_F(ClipTest, TrackFilesGiveTheirTrackNumber) {
  struct Case {
    const char* name;
    // A track of 0 means that no number is expected. "99 Too far" starts with digits and still
    // gives 0, while a bare "7" with no text after it is enough for track 7.
    u16 track;
  } cases[] = {{"12 Intro", 12}, {"Intro", 0}, {"99 Too far", 0}, {"7", 7}};
  for (const Case& c : cases) {
    QVFSSPEC f = File(c.name, FOURCC("trak"));
    CLIPSPEC spec;
    ASSERT_EQ(MPR_FSPEC_TO_CLIPSPEC(&f, &spec), 1) << c.name;
    const u32 base = kCLIPSPEC_NAME_FILE | kCLIPSPEC_URL | kCLIPSPEC_PATH;
    // The position flag and the track selection appear together: "12 Intro" has both, "Intro" has
    // neither.
    EXPECT_EQ(spec.flags, c.track ? base | kCLIPSPEC_POSITION : base) << c.name;
    EXPECT_EQ(spec.sel.track, c.track) << c.name;
    EXPECT_EQ(spec.sel.flags, c.track ? u32(kCLIPSEL_TRACK) : 0u) << c.name;
    // And back to the same file.
    QVFSSPEC back{};
    ASSERT_EQ(MPR_CLIPSPEC_TO_FSPEC(&spec, &back, 1), 1) << c.name;
    // The length byte is compared along with the characters, hence the + 1: for "7" that is two
    // bytes.
    EXPECT_EQ(std::memcmp(back.name, f.name, f.name[0] + 1u), 0) << c.name;
  }
  // The same leading 12 on a file of type TEXT gives no track, so the number counts for the track
  // type and not for the name alone.
  QVFSSPEC other = File("12 Other", FOURCC("TEXT"));
  CLIPSPEC spec;
  MPR_FSPEC_TO_CLIPSPEC(&other, &spec);
  EXPECT_EQ(spec.sel.track, 0);
}

TEST_F(ClipTest, WithoutANameFromAFileThereIsNoFileSpec) {
  QVFSSPEC f = File("Clip", FOURCC("MooV"));
  CLIPSPEC spec;
  ASSERT_EQ(MPR_FSPEC_TO_CLIPSPEC(&f, &spec), 1);
  // The other flags stay set, the path among them, yet without this one the conversion back fails.
  spec.flags &= ~u32(kCLIPSPEC_NAME_FILE);
  QVFSSPEC out{};
  EXPECT_EQ(MPR_CLIPSPEC_TO_FSPEC(&spec, &out, 0), 0);
  // A missing file answers 0 only when it must exist.
  spec.flags = kCLIPSPEC_NAME_FILE | kCLIPSPEC_PATH;
  std::filesystem::remove(home + "/Clip");
  EXPECT_EQ(MPR_CLIPSPEC_TO_FSPEC(&spec, &out, 1), 0);
  EXPECT_EQ(MPR_CLIPSPEC_TO_FSPEC(&spec, &out, 0), 1);
}

TEST_F(ClipTest, OneLineText) {
  CLIPSPEC c{};
  EXPECT_EQ(Text(c), "No Name");
  c.flags = kCLIPSPEC_NAME_FILE;
  QV_PSTR_FROM_C(c.name, "Intro");
  c.sel.flags = kCLIPSEL_START | kCLIPSEL_END;
  c.sel.start = SMPTE_REC(SMPTE_MAKE(10, 0, 0, 0));
  c.sel.end = SMPTE_REC(SMPTE_MAKE(10, 0, 30, 0));
  EXPECT_EQ(Text(c), "Intro  [DUR 00:00:30:00][TCIN 10:00:00:00][TCOUT 10:00:30:00]");
  // The start flag is still set, but a zero start drops TCIN from the text. The duration then
  // counts from zero and equals the out point, 10:00:30:00.
  c.sel.start = SMPTE_REC(0);
  EXPECT_EQ(Text(c), "Intro  [DUR 10:00:30:00][TCOUT 10:00:30:00]");
  // Without the start flag there is no duration, and the two spaces before the first bracket go
  // with it.
  c.sel.flags = kCLIPSEL_END;
  EXPECT_EQ(Text(c), "Intro[TCOUT 10:00:30:00]");
}

TEST_F(ClipTest, FileTestUsesThePlayableTypesAndTheDetector) {
  StartWith({Setup(kMPR_DUMMY, "Sim", 1)});
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, 1, 0);
  EXPECT_EQ(MPR_DEV_CAN_DO_THIS_FILE(nullptr, FOURCC("MooV"), 1), 0);  // no 0x200 in word 2
  p->desc.caps2 |= kCAPS2_FILES;
  // Slot 3 is filled rather than slot 0, so a match has to come from a search of the list.
  p->desc.playTypes[3] = FOURCC("MooV");
  EXPECT_EQ(MPR_DEV_CAN_DO_THIS_FILE(nullptr, FOURCC("MooV"), 1), 1);
  EXPECT_EQ(MPR_DEV_CAN_DO_THIS_FILE(nullptr, FOURCC("WAVE"), 1), 0);
  EXPECT_EQ(MPR_DEV_CAN_DO_THIS_FILE(nullptr, FOURCC("MooV"), 99), 0);
  QVFSSPEC f = File("Movie", FOURCC("MooV"));
  // The file carries type MooV on disk, but with a type argument of 0 the format comes from the
  // detector.
  EXPECT_EQ(MPR_DEV_CAN_DO_THIS_FILE(&f, 0, 1), 0);  // no detector: unknown format
  MPR_SET_FORMAT_DETECT([](QVFSSPEC*) -> u32 { return FOURCC("MooV"); });
  EXPECT_EQ(MPR_DEV_CAN_DO_THIS_FILE(&f, 0, 1), 1);
  // Left in place, the hook would answer for whatever test runs next in this process.
  MPR_SET_FORMAT_DETECT(nullptr);
}

TEST_F(ClipTest, PickersAnswerCancelledWithoutAUserInterface) {
  StartWith({Setup(kMPR_DUMMY, "Sim", 1)});
  CLIPSPEC c{};
  EXPECT_EQ(MPR_FILE_PICKER(&c, 0), 0);
  EXPECT_EQ(MPR_FILE_PICKER(&c, 1), 0);
  EXPECT_EQ(MPR_CHOOSE_CLIP(1, &c), 0);  // the simulation offers no clip list
  Str255 name;
  u16 type = 0;
  EXPECT_EQ(MPR_DEVICE_PICKER(nullptr, name, &type, 0), 0u);
}

TEST_F(ClipTest, HandlesResolveOnlyToLiveObjectsOfTheirKind) {
  int buffer = 0, window = 0;
  const u32 b = MPR_HANDLE_NEW(kMPR_HANDLE_BUFFER, &buffer);
  const u32 w = MPR_HANDLE_NEW(kMPR_HANDLE_WINDOW, &window);
  ASSERT_NE(b, 0u);
  EXPECT_NE(b, w);
  EXPECT_EQ(MPR_HANDLE_GET(b, kMPR_HANDLE_BUFFER), &buffer);
  // A live handle asked for under the wrong kind answers null, so a window can't be taken for a
  // buffer.
  EXPECT_EQ(MPR_HANDLE_GET(b, kMPR_HANDLE_WINDOW), nullptr);
  EXPECT_EQ(MPR_HANDLE_GET(0, kMPR_HANDLE_BUFFER), nullptr);
  EXPECT_EQ(MPR_HANDLE_GET(0xFFFFFFFF, kMPR_HANDLE_BUFFER), nullptr);
  MPR_HANDLE_FREE(b);
  EXPECT_EQ(MPR_HANDLE_GET(b, kMPR_HANDLE_BUFFER), nullptr);
  // The freed slot is reused under a new id; the old id stays dead.
  const u32 again = MPR_HANDLE_NEW(kMPR_HANDLE_BUFFER, &buffer);
  EXPECT_NE(again, b);
  EXPECT_EQ(MPR_HANDLE_GET(b, kMPR_HANDLE_BUFFER), nullptr);
  EXPECT_EQ(MPR_HANDLE_GET(again, kMPR_HANDLE_BUFFER), &buffer);
  MPR_HANDLE_FREE(again);
  MPR_HANDLE_FREE(w);
}

TEST_F(ClipTest, WireSwapsAreTheirOwnInverse) {
  DEVSTATUS st{};
  st.deviceId = 0x01020304;
  st.speed = 1.5f;
  // Index 19 makes sure that the swap runs through the array and not just its first entry.
  st.play[19].clipRef = 0x0A0B0C0D;
  st.record.clipRef = 7;
  st.tc = SMPTE_REC(SMPTE_MAKE(1, 2, 3, 4));
  DEVSTATUS wire = st;
  _MPR_SWIXEL_DEVSTATUS(&wire);
  EXPECT_EQ(wire.deviceId, 0x04030201u);
  EXPECT_EQ(wire.play[19].clipRef, 0x0D0C0B0Au);
  EXPECT_EQ(SMPTE_WORD(wire.tc), SMPTE_MAKE(1, 2, 3, 4));  // time codes travel as bytes
  _MPR_SWIXEL_DEVSTATUS(&wire);
  EXPECT_EQ(std::memcmp(&wire, &st, sizeof st), 0);
  TIMED t{};
  t.flags = 2;
  t.clock.day = 0x00010203;
  t.tc = SMPTE_REC(5);
  _MPR_SWIXEL_TIMED(&t);
  EXPECT_EQ(t.flags, 0x02000000u);
  // The four bytes 00 01 02 03 come out as 03 02 01 00.
  EXPECT_EQ(t.clock.day, 0x03020100u);
  EXPECT_EQ(SMPTE_WORD(t.tc), 5u);
  PROP pr{};
  pr.code = FOURCC("WIND");
  pr.object = 0x11223344;
  _MPR_SWIXEL_PROP(&pr);
  // The code is swapped like a number, so WIND reads DNIW, while the object beside it keeps its
  // value.
  EXPECT_EQ(pr.code, FOURCC("DNIW"));
  EXPECT_EQ(pr.object, 0x11223344u);  // a handle of this machine, never converted
}

}  // namespace
