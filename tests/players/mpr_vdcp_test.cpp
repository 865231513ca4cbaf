// The VDCP disk-server player and the VDCP emulator as one loop: VDCP player, VDCP client, socket
// pair, our VDCP emulator, the emulator record, a simulated disk server (type 30).
#include <filesystem>
#include <fstream>

#include "deck_loop.h"
#include "framework/ft_file.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/str.h"
#include "players/mpr_internal.h"
#include "recorders/vdcp/vdcp.h"
#include "recorders/vdcp/vdcp_emu.h"

// The glue functions are declared here so that tests can call them without a link between the
// pipes. The signatures must match the definitions exactly, or the program won't link.
u32 _MPR_DEV_VDCP_EMU_HOOK(VdcpEmu*, u32 kind, u32 sub, u32 code, void* data, void* refcon, u32 handle);
u32 _MPR_DEV_VDCP_DISK_COMPL(VdcpDriver*, u32 action, i32 result, void* data, u32 handle, DECK_REF token);

namespace {

constexpr u32 kDISK = 1, kSIM = 2, kEMU = 3;

std::string Label(const DEVDESC& d) { return std::string(reinterpret_cast<const char*>(d.label + 1), d.label[0]); }
std::string Name(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// Builds the whole chain in one process: the player kDISK, its pipe, the emulator kEMU and the
// simulation kSIM the emulator is attached to. Tests that need traffic call Start and then Linked;
// the others leave the pipes apart and feed the completion or hook functions by hand.
class VdcpLoopTest : public DeckLoopTest {
 protected:
  static DEVSETUP DiskSetup(u16 type) {
    DEVSETUP s = Setup(type, "Disk", kDISK);
    VDCP_INIT_PREFS(reinterpret_cast<VdcpPrefs*>(s.driver));
    // A search takes 20 frames, 800 ms at 25 fps; the goto test measures this delay.
    s.timing[kMPR_T_SEARCH] = SMPTERec{0, 0, 0, 20};
    return s;
  }
  // The emulator's record is written before StartWith and names kSIM as its player. With wire
  // false both drivers exist but no byte passes between them.
  void Start(u16 type, bool wire = true) {
    DEVSETUP emu = Setup(kMPR_VDCP2, "VDCP Emulator", kEMU);
    VDCP_INIT_PREFS(reinterpret_cast<VdcpPrefs*>(emu.driver));
    emu.attached = kSIM;
    WriteEmulatorSetups({emu});
    StartWith({DiskSetup(type), Setup(kMPR_DUMMY_DISK, "Sim", kSIM, kMPR_SETUP_SIMULATION)});
    ASSERT_NE(Drv(), nullptr);
    ASSERT_NE(Emu(), nullptr);
    if (wire) Connect(Drv()->pipe, Emu()->pipe);
  }
  static VdcpDriver* Drv() { return static_cast<VdcpDriver*>(Player(kDISK)->driver); }
  static VdcpEmu* Emu() { return static_cast<VdcpEmu*>(Emulator(kEMU)->driver); }
  bool Linked() {
    // The status alone isn't enough: clip commands go to the selected port, so the tests wait
    // until port 1 is chosen too.
    return Until([] { return Drv()->statusReceived && Drv()->selectedPort == 1; });
  }
  // Puts an id of 30 seconds straight into the emulator's list, with no file and nothing sent over
  // the link.
  void AddId(const char* id) {
    Str63 n;
    QV_PSTR_FROM_C(n, id);
    VDCP_EMU_ADD_FILE(Emu(), nullptr, 0, n, SMPTE_REC(SMPTE_MAKE(0, 0, 30, 0)), SMPTERec{});
  }
  static CLIPSPEC Named(const char* name) {
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_DEVICE;
    QV_PSTR_FROM_C(c.name, name);
    return c;
  }
  // Milliseconds of the test clock from sending cmd to its completion; -1 when none came.
  long Timed(u16 cmd, const void* data) {
    const u64 start = OS_CLOCK_STEADY_US();
    // Remembering the count before sending keeps an earlier completion of the same command from
    // being measured.
    const std::size_t from = done.size();
    if (!Send(kDISK, cmd, data)) return -1;
    const long at = WaitDone(cmd, from, 20000);
    if (at < 0) return -1;
    EXPECT_EQ(done[std::size_t(at)].error, 0);
    return long((OS_CLOCK_STEADY_US() - start) / 1000);
  }
  bool EmuHas(const char* id) const {
    Str63 n;
    QV_PSTR_FROM_C(n, id);
    for (u16 i = 0; i < Emu()->ids.count; ++i)
      if (STR_COMPARE(Emu()->ids.items[i].id, n) == 0) return true;
    return false;
  }
};

struct LabelCase {
  u16 type;
  const char* label;
};
class VdcpLabelTest : public VdcpLoopTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(VdcpLabelTest, TheLabelNamesTheServerAndThePlayPort) {
  // Label and abilities come from the setup alone, so no link is needed.
  Start(GetParam().type, false);
  const DEVDESC& d = Player(kDISK)->desc;
  EXPECT_EQ(Label(d), GetParam().label);
  EXPECT_EQ(d.caps1, 0x927u);
  EXPECT_EQ(d.caps2, 0x1DE7u);
  EXPECT_EQ(d.maxPlayClips, 20);
}
INSTANTIATE_TEST_SUITE_P(Types, VdcpLabelTest,
                         ::testing::Values(LabelCase{kMPR_VDCP, "Omneon via VDCP @ port 1"},
                                           LabelCase{kMPR_VDCP3, "MediaStream @ port 1"},
                                           LabelCase{kMPR_VDCP2, "Video Disk Control Protocol @ port 1"}));

TEST_F(VdcpLoopTest, OpenAndPlayReachTheSimulationPlayerThroughTheEmulator) {
  Start(kMPR_VDCP2);
  ASSERT_TRUE(Linked());
  AddId("News");
  CLIPSPEC c = Named("News");
  ASSERT_TRUE(Send(kDISK, kMPR_OPEN_PLAY, &c));
  const long at = WaitDone(kMPR_OPEN_PLAY);
  ASSERT_GE(at, 0);
  ASSERT_EQ(done[std::size_t(at)].error, 0);
  const u32 ref = done[std::size_t(at)].clipRef;
  ASSERT_NE(Player(kDISK)->openClips, nullptr);
  EXPECT_NE(Player(kDISK)->openClips->driverClip, 0u) << "the client's handle is kept";
  EXPECT_EQ(Status(kDISK).playClips, 1);
  // The clip takes the full path: player, client, emulator, and from there an open on the
  // simulation. The last step may come after the player's own completion, hence the wait.
  ASSERT_TRUE(Until([] { return Status(kSIM).playClips == 1; })) << "the emulator opened the clip on the simulation";
  EXPECT_EQ(Name(Status(kSIM).play[0].name), "News");
  const f32 speed = 1.0f;
  // Started on the disk player, the play must show up in the state of the simulation, which this
  // test doesn't command directly.
  ASSERT_TRUE(MPR_CONTROL(kDISK, kMPR_PLAY, ref, &speed, nullptr, Record, 0));
  ASSERT_GE(WaitDone(kMPR_PLAY), 0);
  EXPECT_TRUE(Until([] { return (Status(kSIM).state & kMPR_STATE_PLAY) != 0; }));
}

struct MovCase {
  u16 type;
  const char* name;
  bool cut;
};
class VdcpMovTest : public VdcpLoopTest, public ::testing::WithParamInterface<MovCase> {};

TEST_P(VdcpMovTest, OmneonServersLoadMovieNamesWithoutTheExtension) {
  Start(GetParam().type);
  ASSERT_TRUE(Linked());
  CLIPSPEC c = Named(GetParam().name);
  ASSERT_TRUE(Send(kDISK, kMPR_OPEN_PLAY, &c));
  ASSERT_GE(WaitDone(kMPR_OPEN_PLAY), 0);
  const std::string full = GetParam().name;
  // Takes off the four characters of the extension: "News.mov" becomes "News".
  const std::string shortName = full.substr(0, full.size() - 4);
  // Both checks are needed for a cut name: the long form must be absent from what was written and
  // the short form present.
  EXPECT_EQ(WroteText(Drv()->pipe, full), !GetParam().cut);
  EXPECT_TRUE(WroteText(Drv()->pipe, GetParam().cut ? shortName : full));
}
// "Show.MOV" covers capitals. The other two server types get the same kind of name and must send
// it whole.
INSTANTIATE_TEST_SUITE_P(Names, VdcpMovTest,
                         ::testing::Values(MovCase{kMPR_VDCP, "News.mov", true}, MovCase{kMPR_VDCP, "Show.MOV", true},
                                           MovCase{kMPR_VDCP2, "News.mov", false},
                                           MovCase{kMPR_VDCP3, "News.mov", false}));

TEST_F(VdcpLoopTest, ShortNamesEndingInMovAreNotCut) {
  Start(kMPR_VDCP);
  ASSERT_TRUE(Linked());
  // The name is nothing but the extension; cutting four characters would leave an empty name.
  CLIPSPEC c = Named(".mov");
  ASSERT_TRUE(Send(kDISK, kMPR_OPEN_PLAY, &c));
  ASSERT_GE(WaitDone(kMPR_OPEN_PLAY), 0);
  EXPECT_TRUE(WroteText(Drv()->pipe, ".mov"));
}

struct WaitCase {
  u16 type;
  long minMs, maxMs;
};
class VdcpDeleteTest : public VdcpLoopTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(VdcpDeleteTest, DeleteWaitsForTheServerOnGenericAndMediaStreamServers) {
  Start(GetParam().type);
  ASSERT_TRUE(Linked());
  AddId("Old");
  CLIPSPEC c = Named("Old");
  // Timed gives -1 when the command isn't taken or doesn't end, which fails even the lower bound
  // of 0.
  const long ms = Timed(kMPR_DELETE_CLIP, &c);
  EXPECT_GE(ms, GetParam().minMs);
  EXPECT_LE(ms, GetParam().maxMs);
}
// 125 frames at 25 fps; the answer itself comes within a few ticks.
INSTANTIATE_TEST_SUITE_P(Types, VdcpDeleteTest,
                         ::testing::Values(WaitCase{kMPR_VDCP, 0, 400}, WaitCase{kMPR_VDCP2, 5000, 5400},
                                           WaitCase{kMPR_VDCP3, 5000, 5400}));

// The completion must wait for the search time after the server's answer: 20 frames are 800 ms.
// The lower bound allows for a first frame that is already partly over, the upper one for the
// answer's own travel.
TEST_F(VdcpLoopTest, GotoEndsOneSearchDurationAfterTheJogAnswer) {
  Start(kMPR_VDCP2);
  ASSERT_TRUE(Linked());
  AddId("News");
  CLIPSPEC c = Named("News");
  ASSERT_TRUE(Send(kDISK, kMPR_OPEN_PLAY, &c));
  const long at = WaitDone(kMPR_OPEN_PLAY);
  ASSERT_GE(at, 0);
  CLIPSELECTION sel{};
  sel.flags = kCLIPSEL_TC;
  sel.tc = SMPTE_REC(SMPTE_MAKE(0, 0, 5, 0));
  const u64 start = OS_CLOCK_STEADY_US();
  ASSERT_TRUE(MPR_CONTROL(kDISK, kMPR_GOTO, done[std::size_t(at)].clipRef, &sel, nullptr, Record, 0));
  // Searching from the entry after the open leaves earlier completions out.
  const long g = WaitDone(kMPR_GOTO, std::size_t(at) + 1);
  ASSERT_GE(g, 0);
  EXPECT_EQ(done[std::size_t(g)].error, 0);
  const long ms = long((OS_CLOCK_STEADY_US() - start) / 1000);
  EXPECT_GE(ms, 700) << "20 frames (the delay runs on frame marks)";
  EXPECT_LE(ms, 1100);
}

TEST_F(VdcpLoopTest, RefusedAndUnnamedCommandsEndWithClipNotOpen) {
  // Without a wire no server can answer, so each of the five completions comes from the player
  // itself.
  Start(kMPR_VDCP2, false);
  CLIPSELECTION noTc{};
  CLIPSPEC unnamed{};
  CLIPSPEC named = Named("X");
  ASSERT_TRUE(Send(kDISK, kMPR_GOTO, &noTc));
  ASSERT_TRUE(Send(kDISK, kMPR_OPEN_PLAY, &unnamed));
  ASSERT_TRUE(Send(kDISK, kMPR_TIMED_PLAY_CMD, nullptr)) << "no open clip";
  ASSERT_TRUE(Send(kDISK, kMPR_EJECT));
  ASSERT_TRUE(Send(kDISK, kMPR_SET_TIMES, &noTc));
  Idle(10);
  ASSERT_EQ(done.size(), 5u);
  // Relies on completions arriving in the order the commands were sent: the first four are refused
  // and the last is the set times.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(done[i].error, kMPR_ERR_NOT_OPEN) << done[i].cmd;
  EXPECT_EQ(done[4].error, 0) << "set times ends at once";
  (void)named;
}

TEST_F(VdcpLoopTest, AListOfOneEmptyEntryGivesNoList) {
  Start(kMPR_VDCP2, false);
  // A running command of our own, so the completion can be fed.
  MPR_DEV* p = Player(kDISK);
  MPR_ACTION* a = _MPR_ACTION_CREATE(p);
  // The action is taken off the queue before it becomes current, so that it isn't in both places
  // and the player can't start it by itself.
  MEM_LLD_UNLINK(a, &p->queue);
  p->current = a;
  a->busy = 1;
  a->cmd = kMPR_CLIPLIST;
  a->completion = Record;
  VdcpClip one{};
  // One zeroed clip with a count of 1 is how an empty list looks here; it ends the command without
  // data.
  _MPR_DEV_VDCP_DISK_COMPL(nullptr, kVDCP_LIST, 0, &one, 1, _MPR_ACTION_TOKEN_NEW(a));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].data.empty());
  // Two entries do make a list, in name order.
  a->busy = 1;
  VdcpClip two[2]{};
  // Given as B, A and expected as A, B. B alone has a duration, so finding one minute on the
  // second entry shows that the times move with their names.
  QV_PSTR_FROM_C(two[0].id, "B");
  QV_PSTR_FROM_C(two[1].id, "A");
  two[0].duration = SMPTE_REC(SMPTE_MAKE(0, 1, 0, 0));
  // The first completion ended the command, so it is marked busy again and gets a new token for
  // the second.
  _MPR_DEV_VDCP_DISK_COMPL(nullptr, kVDCP_LIST, 0, two, 2, _MPR_ACTION_TOKEN_NEW(a));
  ASSERT_EQ(done.size(), 2u);
  ASSERT_EQ(done[1].data.size(), 2 * sizeof(CLIPSPEC));
  const auto* list = reinterpret_cast<const CLIPSPEC*>(done[1].data.data());
  EXPECT_EQ(Name(list[0].name), "A");
  EXPECT_EQ(Name(list[1].name), "B");
  EXPECT_EQ(list[1].sel.flags, 3u);
  EXPECT_EQ(Tc(list[1].sel.end), "00:01:00:00");
}

TEST_F(VdcpLoopTest, ALateCompletionOfAnEndedCommandDoesNothing) {
  Start(kMPR_VDCP2, false);
  MPR_DEV* p = Player(kDISK);
  MPR_ACTION* a = _MPR_ACTION_CREATE(p);
  MEM_LLD_UNLINK(a, &p->queue);
  p->current = a;
  a->busy = 1;
  a->cmd = kMPR_STOP;
  a->completion = Record;
  // Two tokens are made for the same action. The command ends through the second, and the first
  // then plays the late answer, which must add no completion.
  const std::uintptr_t late = _MPR_ACTION_TOKEN_NEW(a);
  _MPR_DEV_VDCP_DISK_COMPL(nullptr, kVDCP_STOP, 0, nullptr, 0, _MPR_ACTION_TOKEN_NEW(a));
  Idle();
  _MPR_DEV_VDCP_DISK_COMPL(nullptr, kVDCP_STOP, 0, nullptr, 0, late);
  EXPECT_EQ(done.size(), 1u);
}

// ---- the emulator's glue ----

void _BE32(Bytes& b, u32 v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(u8(v >> s));
}

// The smallest movie: a movie atom holding a ten-second movie header at scale 600.
Bytes Movie() {
  Bytes mvhd;
  // An atom's size counts its own 8 bytes of size and type: 8 + 100 = 108 here, and 8 + 108 = 116
  // for the outer atom.
  _BE32(mvhd, 8 + 100);
  mvhd.insert(mvhd.end(), {'m', 'v', 'h', 'd'});
  Bytes body(100, 0);
  // In the header's body the time scale takes bytes 12 to 15, and 0x0258 is 600. The duration
  // follows in bytes 16 to 19 as 6000 = 0x1770 units, and 6000 / 600 is ten seconds.
  body[14] = 0x02, body[15] = 0x58;
  const u32 duration = 10 * 600;
  body[16] = u8(duration >> 24), body[17] = u8(duration >> 16), body[18] = u8(duration >> 8), body[19] = u8(duration);
  mvhd.insert(mvhd.end(), body.begin(), body.end());
  Bytes movie;
  _BE32(movie, u32(8 + mvhd.size()));
  movie.insert(movie.end(), {'m', 'o', 'o', 'v'});
  movie.insert(movie.end(), mvhd.begin(), mvhd.end());
  return movie;
}

// Tests the emulator's glue on its own, with the pipes unconnected. Clip lists enter through the
// simulation player, requests and queries through the hook, and the results are read from the
// emulator's ids and the players' status.
class VdcpEmuGlueTest : public VdcpLoopTest {
 protected:
  std::string dir;
  void SetUp() override {
    VdcpLoopTest::SetUp();
    dir = home + "/clips";
    std::filesystem::create_directories(dir);
  }
  // Writes a real movie file, then describes it by name and by a url made from its path. Each call
  // writes the file anew, even if it was removed before.
  CLIPSPEC FileClip(const char* name) {
    const std::string path = dir + "/" + name + ".mov";
    const Bytes m = Movie();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(m.data()), std::streamsize(m.size()));
    CLIPSPEC c = Named(name);
    QVFSSPEC spec{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(path, &spec, 0));
    EXPECT_TRUE(QV_FS_OBJ_OBJURL_FROM_FSPEC(&spec, c.url, 0));
    c.flags |= kCLIPSPEC_URL;
    return c;
  }
  // Announces a whole list to the simulation player with command 31.
  static void Announce(const std::vector<CLIPSPEC>& list) {
    void* block = MEM_NEW_PTR(u32(list.size() * sizeof(CLIPSPEC)), kMEM_CLEAR);
    std::memcpy(block, list.data(), list.size() * sizeof(CLIPSPEC));
    MPR_CONTROL(kSIM, kMPR_EMU_CLIPLIST, 0, block, nullptr, nullptr, 0);
    MEM_DISPOSE_PTR(&block);
  }
};

TEST_F(VdcpEmuGlueTest, AnnouncedListsAddRefreshAndDelete) {
  Start(kMPR_VDCP2, false);
  Announce({FileClip("A"), FileClip("B")});
  EXPECT_TRUE(EmuHas("A"));
  EXPECT_TRUE(EmuHas("B"));
  std::filesystem::remove(dir + "/B.mov");  // B is refreshed by name, not from its file
  // The second list stands for the full contents: A is no longer in it and goes, B is in both and
  // stays, C is new.
  Announce({FileClip("B"), FileClip("C")});
  std::filesystem::remove(dir + "/B.mov");
  EXPECT_FALSE(EmuHas("A"));
  EXPECT_TRUE(EmuHas("B"));
  EXPECT_TRUE(EmuHas("C"));
  EXPECT_TRUE(LoggedContains("[VDCP EMU] File Test Del"));
}

TEST_F(VdcpEmuGlueTest, AnnouncedClipsWithoutAFileAreNotAdded) {
  Start(kMPR_VDCP2, false);
  // The clip has a name and some url text, but the text leads to no file and the url flag isn't
  // set, so the name alone must not bring it into the list.
  CLIPSPEC c = Named("Ghost");
  std::strcpy(c.url, "nowhere");
  Announce({c});
  EXPECT_FALSE(EmuHas("Ghost"));
}

TEST_F(VdcpEmuGlueTest, ARecordingIsListedAsGrowingThenAsDone) {
  Start(kMPR_VDCP2, false);
  MPR_DEV* e = Emulator(kEMU);
  VdcpClip rec{};
  QV_PSTR_FROM_C(rec.id, "Take1");
  rec.duration = SMPTE_REC(SMPTE_MAKE(0, 1, 0, 0));
  // The hook finds its player through the emulator record passed as refcon. The handle is 0 here
  // because no recording exists yet; the later calls use the reference the simulation gave it.
  _MPR_DEV_VDCP_EMU_HOOK(nullptr, kVDCP_EMU_REQUEST, 0, kVDCP_RECORD_PREPARE, &rec, e, 0);
  Idle(3);
  ASSERT_EQ(Status(kSIM).recordClips, 1);
  const u32 ref = Status(kSIM).record.clipRef;
  _MPR_DEV_VDCP_EMU_HOOK(nullptr, kVDCP_EMU_REQUEST, 0, kVDCP_RECORD_START, nullptr, e, ref);
  Idle(3);
  MPR_DEV* sim = Player(kSIM);
  // The number of entries follows from the size of the block, and the newest is the last one.
  u32 n = MEM_DB_OBJCOUNT(sim->added, sizeof(CLIPSPEC));
  ASSERT_GE(n, 1u);
  EXPECT_EQ(Name(sim->added[n - 1].name), "Take1");
  EXPECT_TRUE(sim->added[n - 1].flags & kCLIPSPEC_GROWING);
  _MPR_DEV_VDCP_EMU_HOOK(nullptr, kVDCP_EMU_REQUEST, 0, kVDCP_RECORD_CLOSE, nullptr, e, ref);
  Idle(3);
  // Counted again, because closing may have added another entry; the last one must now be without
  // the growing mark.
  n = MEM_DB_OBJCOUNT(sim->added, sizeof(CLIPSPEC));
  ASSERT_GE(n, 1u);
  EXPECT_EQ(Name(sim->added[n - 1].name), "Take1");
  EXPECT_FALSE(sim->added[n - 1].flags & kCLIPSPEC_GROWING);
  EXPECT_EQ(Status(kSIM).recordClips, 0);
}

TEST_F(VdcpEmuGlueTest, QueriesAnswerFromTheAttachedPlayer) {
  Start(kMPR_VDCP2, false);
  MPR_DEV* e = Emulator(kEMU);
  MPR_DEV* sim = Player(kSIM);
  // The status is written by hand and queried with no idle pass between, so the player has no turn
  // to overwrite it.
  sim->status.state = kMPR_STATE_RECORD | kMPR_STATE_DRIVER;
  sim->status.tc = SMPTE_REC(SMPTE_MAKE(0, 0, 10, 0));
  sim->status.in = SMPTE_REC(SMPTE_MAKE(0, 0, 4, 0));
  u32 w = 0;
  _MPR_DEV_VDCP_EMU_HOOK(nullptr, kVDCP_EMU_QUERY, 3, 0, &w, e, 0);
  EXPECT_EQ(w, 0x6000u);
  _MPR_DEV_VDCP_EMU_HOOK(nullptr, kVDCP_EMU_QUERY, 6, 0, &w, e, 0);
  // The answer is the position counted from the in point: 10 s - 4 s = 6 s.
  EXPECT_EQ(w, SMPTE_MAKE(0, 0, 6, 0));
  // Starts as 9, neither yes nor no, so a 1 afterwards can only have been written by the hook.
  u8 free = 9;
  _MPR_DEV_VDCP_EMU_HOOK(nullptr, kVDCP_EMU_REQUEST, 0, kVDCP_EMU_WANT_CONTROL, &free, e, 0);
  EXPECT_EQ(free, 1);
  // Taking control sets the emulator mark in the player's status and losing it clears the mark,
  // both at once without an idle pass.
  _MPR_DEV_VDCP_EMU_HOOK(nullptr, kVDCP_EMU_REQUEST, 0, kVDCP_EMU_CONTROL_TAKEN, nullptr, e, 0);
  EXPECT_TRUE(Status(kSIM).devStatus & kMPR_DEVST_EMU);
  _MPR_DEV_VDCP_EMU_HOOK(nullptr, kVDCP_EMU_REQUEST, 0, kVDCP_EMU_CONTROL_LOST, nullptr, e, 0);
  EXPECT_FALSE(Status(kSIM).devStatus & kMPR_DEVST_EMU);
}

}  // namespace
