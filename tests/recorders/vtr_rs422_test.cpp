// The VTR object's 9-pin back end on a pseudo-terminal opened through the serial layer: against
// the 9-pin deck emulator, and against a scripted deck that answers each frame as a test wants.
// The back end blocks while it waits for replies, so the peer runs from the object's wait pump.
#include <poll.h>

#include <array>
#include <functional>

#include "deck_fixture.h"
#include "recorders/vtr/vtr_rs422.h"
#include "support/line_ledger.h"
#include "vtr_fixture.h"
#include "vtr_prefs.h"

namespace {

// Drives the back end through VTR_NEW, VTR_JOB and VTR_TRANSPORT and checks the frames it writes,
// the events it raises and the job completions it reports. A tap on the serial layer records the
// outgoing frames, while Peer reads the far end of the line and answers from the fields status,
// tc, deck and silent, which a test changes as it goes. Pass joins one run of the peer to one idle
// of the object, and Until repeats Pass up to a limit. The tap and the pump have to be in place
// before Open, because creating the object already exchanges frames.
struct Written {
  Bytes bytes;
  size_t doneAt;  // job completions seen when the frame went out
};

class VtrRs422Test : public SerialTest {
 public:
  VtrDevice* vtr = nullptr;
  SRS422A_EMU* emu = nullptr;
  Owner emuOwner;
  std::vector<u16> events;
  std::vector<VtrDone> done;
  std::vector<Written> written;  // frames the back end wrote
  // The scripted deck: answers a frame with bytes (checksum added), or stays silent.
  std::function<Bytes(const Bytes&)> deck;
  bool silent = false;
  // The size of this array goes into the low four bits of the reply's first byte: nine bytes give
  // 0x79. It has to stay below 16.
  Bytes status = Bytes(9, 0);
  u32 tc = SMPTE_MAKE(0, 0, 0, 0);
  // Holds bytes that do not make up a whole frame yet; one read may end in the middle of a frame,
  // and the rest joins it on a later pass.
  Bytes farIn;
  LineLedger line;  // the test clock moves only while nothing is on its way

  void SetUp() override {
    SerialTest::SetUp();
    CLS_PIPE_SET_TAP(Tap, this);
    VTR_SET_WAIT_PUMP([](void* r) { static_cast<VtrRs422Test*>(r)->Peer(); }, this);
    VTR_SET_WAIT_ABORT(0);
  }
  // The object goes first, while the tap and the pump can still serve whatever it writes on its
  // way out. Both hold a pointer to this fixture, so they are removed before it is gone.
  void TearDown() override {
    VTR_DISPOSE(&vtr);
    SRS422A_EMU_KILL(&emu);
    VTR_SET_WAIT_PUMP(nullptr, nullptr);
    CLS_PIPE_SET_TAP(nullptr, nullptr);
    gFdOf.clear();
    SerialTest::TearDown();
  }
  static void Tap(CLS_PIPE* pipe, u32, u8 out, const u8* bytes, u16 length, void* refcon) {
    auto* t = static_cast<VtrRs422Test*>(refcon);
    t->line.Tapped(out, length);
    // The emulator's own pipe is tapped too. Its bytes count for the line ledger above, but they
    // must not appear among the back end's frames.
    if (t->emu && pipe == t->emu->pipe) return;
    if (out) t->written.push_back({Bytes(bytes, bytes + length), t->done.size()});
  }
  static u8 Hook(VtrDevice*, u16 event, const void*, void* ref) {
    static_cast<VtrRs422Test*>(ref)->events.push_back(event);
    return 1;
  }
  static void Done(VtrDevice*, VtrJob* job, u16 status, ConstStringPtr text, void* ref) {
    auto* t = static_cast<VtrRs422Test*>(ref);
    t->done.push_back({job->kind, status, text ? std::string(reinterpret_cast<const char*>(text + 1), text[0]) : ""});
  }

  // Appends the sum of the bytes modulo 256: 61 20 09 becomes 61 20 09 8A.
  static Bytes Frame(Bytes b) {
    u8 s = 0;
    for (u8 x : b) s = u8(s + x);
    b.push_back(s);
    return b;
  }
  // Gives the reply without its checksum, which Peer adds. A command not picked out here gets the
  // plain acknowledgement 10 01, so a test has to script just the answers it cares about.
  Bytes DefaultAnswer(const Bytes& f) {
    if (f[0] == 0x61 && f[1] == 0x20) {
      Bytes r{u8(0x70 | status.size()), 0x20};
      r.insert(r.end(), status.begin(), status.end());
      return r;
    }
    if (f[0] == 0x61 && f[1] == 0x0C) {
      u8 t[4];
      _VTR_RS422_TC2BUF(SMPTE_REC(tc), t);
      return {0x74, 0x04, t[0], t[1], t[2], t[3]};
    }
    if (f[0] == 0x00 && f[1] == 0x11) return {0x12, 0x11, 0x20, 0x25};
    return {0x10, 0x01};
  }
  // One pass of the peer: the emulator, or the scripted deck reading whole frames from the far end.
  void Peer() {
    if (emu) {
      SRS422A_EMU_IDLE(emu);
    } else {
      u8 buf[256];
      const ssize_t n = read(far[0], buf, sizeof buf);
      if (n > 0) {
        farIn.insert(farIn.end(), buf, buf + n);
        line.Took(size_t(n));
      }
      // The low four bits of the first byte count the data bytes; two command bytes and the
      // checksum make the other three. A frame starting with 0x44 is thus 4 + 3 = 7 bytes long.
      while (!farIn.empty() && farIn.size() >= size_t((farIn[0] & 0x0F) + 3)) {
        const size_t len = (farIn[0] & 0x0F) + 3;
        Bytes f(farIn.begin(), farIn.begin() + long(len));
        farIn.erase(farIn.begin(), farIn.begin() + long(len));
        // The frame has already been taken out of farIn, so a deck that speaks again does not
        // answer questions from its silent time.
        if (silent) continue;
        Bytes r = deck ? deck(f) : Bytes{};
        // An empty script result means the default answer, not silence; for silence a test sets
        // silent.
        if (r.empty()) r = DefaultAnswer(f);
        const Bytes out = Frame(r);
        const ssize_t w = write(far[0], out.data(), out.size());
        if (w > 0) line.Sent(size_t(w));
      }
    }
    // Time-outs run on the test clock, so holding it while bytes travel keeps a slow machine from
    // causing one. The -1 stands for a port that is not open.
    if (line.Idle({far[0], Port(0) ? Port(0)->fd : -1})) AdvanceTicks(1);
  }
  // The peer runs first, so that its replies can already be on the line when the object idles. The
  // check matters for tests that dispose of the object and go on passing.
  void Pass() {
    Peer();
    if (vtr) VTR_IDLE(vtr);
  }
  // The limit counts passes, not real time. The condition is evaluated again after the loop, so
  // one that comes true on the last pass still succeeds; it must bear being called many times.
  template <typename F>
  bool Until(F cond, int passes = 3000) {
    for (int i = 0; i < passes && !cond(); ++i) Pass();
    return cond();
  }
  VtrPrefs Prefs() { return VtrSerialPrefs(2, "ttyT0"); }
  // A failed ASSERT leaves this function but not the test that called it.
  void Open(const VtrPrefs& p) {
    Str255 n;
    QV_PSTR_FROM_C(n, "Deck");
    vtr = VTR_NEW(n, &p, 0, Hook, this);
    ASSERT_NE(vtr, nullptr);
  }
  // Call it before Open: Peer chooses between emulator and script by emu, and the first questions
  // come while the object is being created.
  void UseEmulator() {
    Srs422aEmuPrefs ep;
    SRS422A_EMU_INIT_PREFS(&ep);
    emu = SRS422A_EMU_NEW(&ep, OwnerHook, &emuOwner);
    ASSERT_NE(emu, nullptr);
    FD_PIPE_ATTACH(emu->pipe, far[0]);
  }
  bool Sent(const Bytes& b) const {
    for (const auto& w : written)
      if (w.bytes == b) return true;
    return false;
  }
  // Gives the index of the first match, or -1. As -1 sorts before any real index, a comparison of
  // two positions means something only once both frames are known to be there.
  int SentAt(const Bytes& b) const {
    for (size_t i = 0; i < written.size(); ++i)
      if (written[i].bytes == b) return int(i);
    return -1;
  }
  bool Saw(u16 e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
};

std::string Name(const VtrDevice* v) { return std::string(reinterpret_cast<const char*>(v->type_name + 1), v->type_name[0]); }

}  // namespace

TEST_F(VtrRs422Test, InitialisationAndPollsAgainstTheEmulator) {
  UseEmulator();
  Open(Prefs());
  EXPECT_TRUE(Sent({0x44, 0x31, 0x00, 0x05, 0x00, 0x00, 0x7A}));
  EXPECT_TRUE(Sent({0x00, 0x11, 0x11}));
  EXPECT_TRUE(Sent({0x41, 0x36, 0x00, 0x77}));
  EXPECT_TRUE(Sent({0x41, 0x9E, 0x00, 0xDF}));
  EXPECT_LT(SentAt({0x44, 0x31, 0x00, 0x05, 0x00, 0x00, 0x7A}), SentAt({0x41, 0x9E, 0x00, 0xDF}));
  EXPECT_TRUE(Saw(kVTR_EV_DEVICE_TYPE));
  EXPECT_FALSE(Name(vtr).empty());
  ASSERT_TRUE(Until([&] { return Saw(kVTR_EV_ONLINE) && VTR_TC_VALID(vtr->time_code); }));
  EXPECT_TRUE(Sent({0x61, 0x20, 0x09, 0x8A}));
  EXPECT_TRUE(Sent({0x61, 0x0C, 0x11, 0x7E}));  // LTC time and LTC user bits
  EXPECT_EQ(VTR_IS_ONLINE(vtr), 1);
  // Forgets the start-up traffic, so the frame found next must come from the transport call.
  written.clear();
  VTR_TRANSPORT(vtr, 10, 1, 7);
  EXPECT_TRUE(Sent({0x21, 0x23, 0x46, 0x8A}));
}

// The third byte of the poll combines both senses: 0 and 0 give 0x01 | 0x10 = 0x11, 1 and 1 give
// 0x02 | 0x20 = 0x22. With a time sense of 3 the user bits drop out, so the poll carries 0x04
// alone. The settings change on the live object, so the poll has to follow them without a new
// setup.
TEST_F(VtrRs422Test, TimePollFollowsTheSenses) {
  Open(Prefs());
  struct Case {
    u16 time_sense, ub_sense;
    Bytes poll;
  };
  for (const Case& c : {Case{0, 3, {0x61, 0x0C, 0x01, 0x6E}}, Case{3, 0, {0x61, 0x0C, 0x04, 0x71}},
                        Case{1, 1, {0x61, 0x0C, 0x22, 0x8F}}, Case{0, 0, {0x61, 0x0C, 0x11, 0x7E}}}) {
    vtr->prefs.time_sense = c.time_sense;
    vtr->prefs.ub_sense = c.ub_sense;
    written.clear();
    ASSERT_TRUE(Until([&] { return Sent(c.poll); })) << c.time_sense << "/" << c.ub_sense;
  }
}

// Two of the expected names are just the hex digits of the bytes: 0x90 0x12 gives 9012. In 0x91
// 0xAB the low 1 of the first byte turns into the suffix P, which gives 90ABP.
TEST_F(VtrRs422Test, ModelNamesFromTheDeviceType) {
  VtrDevice v{};
  struct Case {
    u8 a, b;
    const char* name;
  };
  for (const Case& c : {Case{0xA0, 0x60, "MAV-70"}, Case{0x21, 0x25, "BVW-75P"}, Case{0xB0, 0x41, "DNW-A100"},
                        Case{0x90, 0x12, "9012"}, Case{0x91, 0xAB, "90ABP"}}) {
    Str255 out;
    _VTR_RS422_DEVCODE_TO_NAME(&v, c.a, c.b, out);
    EXPECT_EQ(PS(out), c.name);
  }
}

TEST_F(VtrRs422Test, StatusAndTimeRepliesRaiseEventsOnlyOnChange) {
  Open(Prefs());
  ASSERT_TRUE(Until([&] { return vtr->reported_online == 1 && VTR_TC_VALID(vtr->time_code); }));
  events.clear();
  for (int i = 0; i < 40; ++i) Pass();  // the same status and time over and over
  EXPECT_FALSE(Saw(kVTR_EV_STATUS));
  EXPECT_FALSE(Saw(kVTR_EV_TIME));
  status[0] = 0x20;  // cassette out
  ASSERT_TRUE(Until([&] { return Saw(kVTR_EV_STATUS); }));
  ASSERT_TRUE(Until([&] { return !VTR_TC_VALID(vtr->time_code); }));
  // The one time event is the step from a valid time to an invalid one.
  EXPECT_EQ(std::count(events.begin(), events.end(), kVTR_EV_TIME), 1);
  events.clear();
  tc = SMPTE_MAKE(0, 0, 1, 0);  // still no tape: stays invalid, no event
  for (int i = 0; i < 40; ++i) Pass();
  EXPECT_FALSE(Saw(kVTR_EV_TIME));
  EXPECT_FALSE(VTR_TC_VALID(vtr->time_code));
}

TEST_F(VtrRs422Test, BadChecksumIsDroppedAndNoReplyGoesOffLineAndLocal) {
  Open(Prefs());
  ASSERT_TRUE(Until([&] { return vtr->reported_online == 1; }));
  int asked = 0;
  // For other commands the empty result brings the default answer, so status replies keep coming
  // while the time replies are bad. Peer still appends the true sum, 0xA9, which arrives as a
  // stray byte behind the wrong one.
  deck = [&](const Bytes& f) -> Bytes {
    if (f[0] != 0x61 || f[1] != 0x0C) return {};
    ++asked;
    return {0x74, 0x04, 0x10, 0x10, 0x10, 0x01, 0x00};  // a wrong byte where the sum belongs
  };
  events.clear();
  for (int i = 0; i < 200 && asked < 3; ++i) {
    Pass();
    // This is the time the damaged reply carries: its bytes are frames, seconds, minutes, hours,
    // so 10 10 10 01 reads as 01:10:10:10.
    EXPECT_NE(VTR_TC_WORD(vtr->time_code), SMPTE_MAKE(1, 10, 10, 10));
  }
  // Without this the loop could pass because no bad reply was ever sent.
  EXPECT_GE(asked, 3);
  deck = nullptr;
  ASSERT_TRUE(Until([&] { return vtr->reported_online == 1 && vtr->reported_local == 0; }));
  events.clear();
  silent = true;
  ASSERT_TRUE(Until([&] { return Saw(kVTR_EV_OFFLINE) && Saw(kVTR_EV_LOCAL); }));
  EXPECT_EQ(VTR_IS_ONLINE(vtr), 0);
  EXPECT_EQ(vtr->local, 1);
}

TEST_F(VtrRs422Test, StopDuringACueAbortsItBeforeStopGoesOut) {
  Open(Prefs());
  ASSERT_TRUE(Until([&] { return vtr->reported_online == 1; }));
  // The array is a temporary that lives to the end of this statement. No Pass runs before the
  // checks below, so the job has to start and send its cue inside this call.
  VTR_JOB(vtr, 39, 0, 0, nullptr, std::array<u32, 1>{SMPTE_MAKE(0, 1, 0, 0)}.data(), nullptr, Done, this);
  ASSERT_EQ(vtr->job_state, 2);
  u8 t[4];
  _VTR_RS422_TC2BUF(SMPTE_REC(SMPTE_MAKE(0, 1, 0, 0)), t);
  EXPECT_TRUE(Sent(Frame({0x24, 0x31, t[0], t[1], t[2], t[3]})));
  written.clear();
  VTR_TRANSPORT(vtr, 1, 0, 0);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, kVTR_JOB_FAILED);
  EXPECT_EQ(done[0].text, "Abort");
  const int at = SentAt({0x20, 0x00, 0x20});
  ASSERT_GE(at, 0);
  // One completion had been seen when the stop frame went out, so the owner heard of the abort
  // first; a 0 here would mean the stop overtook it.
  EXPECT_EQ(written[size_t(at)].doneAt, 1u);
}

TEST_F(VtrRs422Test, CueEndsOnlyWhenTheDeckShowsTheExactTarget) {
  VtrPrefs p = Prefs();
  p.com_timeout = 600;
  Open(p);
  ASSERT_TRUE(Until([&] { return vtr->reported_online == 1; }));
  const u32 target = SMPTE_MAKE(0, 1, 0, 0);
  VTR_JOB(vtr, 40, 0, 0, nullptr, &target, nullptr, Done, this);
  struct Step {
    Bytes status;
    u32 tc;
    bool ends;
  };
  const std::vector<Step> steps = {
      {{0x00, 0x00, 0x00, 0, 0x01, 0, 0, 0, 0}, SMPTE_MAKE(0, 0, 30, 0), false},   // cueing (4.0 set)
      {{0x00, 0x20, 0x01, 0, 0x00, 0, 0, 0, 0}, SMPTE_MAKE(0, 0, 59, 24), false},  // complete, one frame off
      {{0x00, 0x00, 0x03, 0, 0x00, 0, 0, 0, 0}, SMPTE_MAKE(0, 0, 59, 24), false},  // still, still off
      {{0x00, 0x00, 0x03, 0, 0x00, 0, 0, 0, 0}, target, true},                     // there
  };
  // Each step holds until the back end has read the deck's new state twice over (status and time
  // code), however slowly the machine runs, so "not ended yet" is a real answer.
  int statusAsked = 0, tcAsked = 0;
  // Counts the questions and returns nothing, so the default answer is built from the current
  // status and tc.
  deck = [&](const Bytes& f) {
    if (f[0] == 0x61 && f[1] == 0x20) ++statusAsked;
    if (f[0] == 0x61 && f[1] == 0x0C) ++tcAsked;
    return Bytes{};
  };
  for (const Step& s : steps) {
    status = s.status;
    tc = s.tc;
    // Reset after the new state is set, so that just the questions answered with that state count.
    // A question is counted before its reply is read, which is why three are needed to be sure of
    // two replies.
    statusAsked = tcAsked = 0;
    EXPECT_TRUE(Until([&] { return statusAsked >= 3 && tcAsked >= 3 && (!s.ends || !done.empty()); }))
        << SMPTE_WORD(SMPTE_REC(s.tc));
    EXPECT_EQ(done.size(), s.ends ? 1u : 0u) << SMPTE_WORD(SMPTE_REC(s.tc));
  }
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, kVTR_JOB_OK);
  EXPECT_EQ(done[0].text, "OK");
}

TEST_F(VtrRs422Test, MachinesStoppedByATimeOutAndUnknownStartModesEndTheirJobs) {
  Open(Prefs());
  ASSERT_TRUE(Until([&] { return vtr->reported_online == 1; }));
  const u32 target = SMPTE_MAKE(0, 1, 0, 0);
  VTR_JOB(vtr, 39, 0, 0, nullptr, &target, nullptr, Done, this);
  silent = true;
  ASSERT_TRUE(Until([&] { return !done.empty(); }));
  EXPECT_EQ(done[0].status, kVTR_JOB_FAILED);
  EXPECT_EQ(done[0].text, "Time-Out");
  silent = false;
  // The next job needs a deck that answers again, so that its failure comes from the start mode
  // and not from the line.
  ASSERT_TRUE(Until([&] { return vtr->online == 1; }));
  vtr->prefs.trans_mode = 9;
  SMPTERec times[2] = {};
  VTR_JOB(vtr, 17, 0, 0, times, nullptr, nullptr, Done, this);
  // No pass runs in between: the unknown mode has to end the job within VTR_JOB, with the same
  // text as a real time-out.
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].text, "Time-Out");
  EXPECT_EQ(vtr->current_job, nullptr);
}

TEST_F(VtrRs422Test, SetupFailsWhenThePortDoesNotOpen) {
  VtrPrefs p = Prefs();
  SetP(p.address.serialName, "ttyNone");
  Str255 n;
  QV_PSTR_FROM_C(n, "Deck");
  EXPECT_EQ(VTR_NEW(n, &p, 0, Hook, this), nullptr);
  // A disabled device is created without opening its port, so the bad name no longer matters and
  // the pipe stays null.
  p.disabled = 1;
  vtr = VTR_NEW(n, &p, 0, Hook, this);
  ASSERT_NE(vtr, nullptr);
  EXPECT_EQ(vtr->pipe, nullptr);
}

// The sign of the second argument sets the direction: 10 has to end up above play speed and -10
// below it. The exact steps are left open.
TEST_F(VtrRs422Test, BumpSpeedsAroundPlay) {
  EXPECT_EQ(_VTR_RS422_CALC_BUMP(30, 0, 1.7f), 64);  // play speed
  EXPECT_GT(_VTR_RS422_CALC_BUMP(30, 10, 1.7f), 64);
  EXPECT_LT(_VTR_RS422_CALC_BUMP(30, -10, 1.7f), 64);
}

// Each way the deck can fail a cue (refusing the cue command, falling silent, the object's end)
// ends the job failed, once, for its owner.
struct CueFault {
  // Also serves as the name of the test case, so it must be unique and made of letters, digits or
  // underscores.
  const char* fault;
  const char* text;
};
class VtrRs422CueFault : public VtrRs422Test, public ::testing::WithParamInterface<CueFault> {};

TEST_P(VtrRs422CueFault, EndsTheJobFailedOnce) {
  const std::string fault = GetParam().fault;
  Open(Prefs());
  ASSERT_TRUE(Until([&] { return vtr->reported_online == 1; }));
  // The script is set before the job is started, since the cue command goes out inside VTR_JOB.
  // The other two faults strike after the cue was accepted.
  if (fault == "refused")
    deck = [](const Bytes& f) { return f[0] == 0x24 && f[1] == 0x31 ? Bytes{0x11, 0x12, 0x01} : Bytes{}; };
  const u32 target = SMPTE_MAKE(0, 1, 0, 0);
  // The call reports 1 even when the deck refuses the cue; the failure reaches the owner through
  // Done.
  ASSERT_EQ(VTR_JOB(vtr, 39, 0, 0, nullptr, &target, nullptr, Done, this), 1);
  if (fault == "silent") silent = true;
  if (fault == "disposed") VTR_DISPOSE(&vtr);
  ASSERT_TRUE(Until([&] { return !done.empty(); }));
  // Gives a second completion a hundred passes to show up.
  for (int i = 0; i < 100; ++i) Pass();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, kVTR_JOB_FAILED);
  EXPECT_EQ(done[0].text, GetParam().text);
  VTR_DISPOSE(&vtr);
  EXPECT_EQ(done.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, VtrRs422CueFault,
                         ::testing::Values(CueFault{"refused", "Refused"}, CueFault{"silent", "Time-Out"},
                                           CueFault{"disposed", "Abort"}),
                         [](const ::testing::TestParamInfo<CueFault>& i) { return std::string(i.param.fault); });
