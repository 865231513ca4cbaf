// Status changes, hooks, clip-list reports and their fetch, automatic clip detection, the error
// texts and the level query.
#include "players/mpr_fixture.h"

namespace {

constexpr u32 kSIM = 1;

class StatusTest : public PlayerTest {
 protected:
  MPR_DEV* p = nullptr;
  // Opening the player is itself a change, so the pass and the reset come first; a test then finds
  // statusChanged at 0 and sees just the changes it makes.
  void SetUp() override {
    PlayerTest::SetUp();
    StartWith({Setup(kMPR_DUMMY, "Sim", kSIM)});
    p = _MPR_DEV_FIND(nullptr, kSIM, 0);
    Idle();
    p->statusChanged = 0;
    Logged();
  }
  // Names here are Pascal strings: the length lies in byte 0 and the text follows, cut at 63
  // characters. The rest of the record stays zero, so the selection starts at 0 and ends at the
  // given time word.
  static CLIPSPEC Clip(const char* name, u32 id, u32 end = 0) {
    CLIPSPEC c{};
    QV_PSTR_FROM_C(c.name, name, 63);
    c.clipId = id;
    c.sel.end = SMPTE_REC(end);
    return c;
  }
  static std::string Name(const CLIPSPEC& c) { return std::string(reinterpret_cast<const char*>(c.name + 1), c.name[0]); }
  // Sends the clip-list command with kind 1 for added or 2 for removed clips. The answer arrives
  // as raw bytes in the completion, so the number of clips is the byte count divided by the record
  // size. Clearing the completions first makes entry 0 belong to this command. A fetch also
  // empties the list it reads, so a second one of the same kind finds only what was reported
  // since.
  std::vector<CLIPSPEC> Fetch(i16 kind) {
    done.clear();
    EXPECT_EQ(Send(kSIM, kMPR_CLIPLIST, &kind), 1);
    EXPECT_EQ(done.size(), 1u);
    std::vector<CLIPSPEC> out(done[0].data.size() / sizeof(CLIPSPEC));
    if (!out.empty()) std::memcpy(out.data(), done[0].data.data(), out.size() * sizeof(CLIPSPEC));
    return out;
  }
};

TEST_F(StatusTest, StateWordKeepsIdleExactlyWhenNothingElseIsSet) {
  // The rows depend on their order, as each starts from the state the row before it left. Taking
  // PLAY away in row 3 leaves no bit, so IDLE comes back; setting IDLE in the last row while STILL
  // is on changes nothing and is not counted as a change.
  struct Step {
    u32 bits;
    u8 on;
    u32 expect;
    bool changed;
  } steps[] = {
      {kMPR_STATE_PLAY, 1, kMPR_STATE_PLAY, true},
      {kMPR_STATE_PLAY, 1, kMPR_STATE_PLAY, false},
      {kMPR_STATE_PLAY, 0, kMPR_STATE_IDLE, true},
      {kMPR_STATE_PLAY, 0, kMPR_STATE_IDLE, false},
      {kMPR_STATE_STILL, 1, kMPR_STATE_STILL, true},
      {kMPR_STATE_IDLE, 1, kMPR_STATE_STILL, false},
  };
  for (const Step& s : steps) {
    p->statusChanged = 0;
    EXPECT_EQ(_MPR_DEV_MODIFY_STATUS(p, 0, s.bits, s.on), s.expect);
    EXPECT_EQ(p->statusChanged != 0, s.changed) << s.bits << " " << int(s.on);
  }
  p->statusChanged = 0;
  // Clearing a device bit that was not set must not raise a status report.
  _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_NO_MEDIA, 0);
  EXPECT_FALSE(p->statusChanged);
}

TEST_F(StatusTest, HooksSeeTheDescriptionBeforeTheStatusOnce) {
  // The hook has to be a plain function pointer, so the lambda can capture nothing and reaches the
  // local list through this static.
  static std::vector<std::string>* seen;
  std::vector<std::string> calls;
  seen = &calls;
  auto hook = [](u32 id, DEVSTATUS* st, DEVDESC* d, u32 refcon) -> u32 {
    seen->push_back(std::string(st ? "status" : "desc") + " " + std::to_string(id) + " " + std::to_string(refcon) +
                    (st ? " " + std::to_string(st->deviceId) : ""));
    EXPECT_TRUE((st != nullptr) != (d != nullptr));
    return 0;
  };
  EXPECT_EQ(MPR_ADD_STATUS_HOOK(kSIM, hook, 5), 1);
  // Adding the same hook and refcon again succeeds but does not register it twice: the idle passes
  // below give two calls, not four, and the second removal finds nothing.
  EXPECT_EQ(MPR_ADD_STATUS_HOOK(kSIM, hook, 5), 1);
  EXPECT_EQ(MPR_ADD_STATUS_HOOK(99, hook, 5), 0);
  // Both kinds of change are pending before the first pass, so the order of the calls comes from
  // the player system and not from the order of the changes.
  p->descChanged = 1;
  _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_PLAY, 1);
  Idle(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "desc 1 5");
  EXPECT_EQ(calls[1], "status 1 5 1");
  EXPECT_EQ(MPR_DEL_STATUS_HOOK(kSIM, hook, 5), 1);
  EXPECT_EQ(MPR_DEL_STATUS_HOOK(kSIM, hook, 5), 0);
}

TEST_F(StatusTest, QueriesAnswerZeroForUnknownPlayersAndLeaveTheOutputAlone) {
  DEVSTATUS st;
  // The pattern makes an untouched record provable: a zeroed one could not be told from one the
  // query had cleared.
  std::memset(&st, 0xAB, sizeof st);
  EXPECT_EQ(MPR_GET_STATUS(99, &st), 0);
  EXPECT_EQ(st.state, 0xABABABABu);
  EXPECT_EQ(MPR_DESCRIBE(99, nullptr), 0);
  // Without an output record the call still tells whether the player exists.
  EXPECT_EQ(MPR_DESCRIBE(kSIM, nullptr), 1);
  DEVDESC d{};
  ASSERT_EQ(MPR_DESCRIBE(kSIM, &d), 1);
  EXPECT_EQ(d.deviceId, kSIM);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.label + 1), d.label[0]), "Simulation Player/Recorder");
  EXPECT_EQ(Tc(Status(kSIM).tc3), "--:--:--:--");
  MPR_VULEVELS levels{};
  EXPECT_EQ(MPR_GET_VUMETER_LEVELS(kSIM, &levels), 0);
  EXPECT_EQ(MPR_GET_VUMETER_LEVELS(99, &levels), 0);
}

TEST_F(StatusTest, ClipListReportsMergeByClipIdAndAreFetchedOnce) {
  EXPECT_EQ(MPR_CLIPLIST_CHANGED(99, nullptr, nullptr, 0, 0), 0);
  // The first two share id 7, so the later report replaces the earlier one, name included. Id 0
  // identifies no clip, so the two reports of "Zero" stay separate entries.
  CLIPSPEC a1 = Clip("A", 7), a2 = Clip("A again", 7), zero = Clip("Zero", 0);
  MPR_CLIPLIST_CHANGED(kSIM, &a1, nullptr, 1, 0);
  MPR_CLIPLIST_CHANGED(kSIM, &a2, nullptr, 1, 0);
  MPR_CLIPLIST_CHANGED(kSIM, &zero, nullptr, 1, 0);
  MPR_CLIPLIST_CHANGED(kSIM, &zero, nullptr, 1, 0);
  EXPECT_TRUE(Status(kSIM).devStatus & kMPR_DEVST_ADDED);
  CLIPSPEC b = Clip("B", 8);
  MPR_CLIPLIST_CHANGED(kSIM, &b, nullptr, 1, 0);
  // Removing B also takes it out of the added list. That is why the fetch below gives three clips,
  // "A again" and "Zero" twice, while B appears only among the removed.
  MPR_CLIPLIST_CHANGED(kSIM, nullptr, &b, 0, 1);
  EXPECT_TRUE(Status(kSIM).devStatus & kMPR_DEVST_DELETED);

  std::vector<CLIPSPEC> added = Fetch(1);
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(Name(added[0]), "A again");  // ordered by name
  EXPECT_EQ(Name(added[1]), "Zero");
  EXPECT_EQ(Name(added[2]), "Zero");
  EXPECT_FALSE(Status(kSIM).devStatus & kMPR_DEVST_ADDED);
  std::vector<CLIPSPEC> removed = Fetch(2);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(Name(removed[0]), "B");
  EXPECT_TRUE(Fetch(1).empty());
}

TEST_F(StatusTest, AutomaticDetectionReportsAGrowingClipOnceItStops) {
  // A driver of our own that answers the clip list with whatever the test puts up.
  static std::vector<CLIPSPEC>* device;
  std::vector<CLIPSPEC> list;
  device = &list;
  p->setup.flags |= kMPR_SETUP_AUTODETECT;
  p->desc.caps1 |= kCAPS1_POLLABLE;
  p->control = [](MPR_DEV* pl, MPR_ACTION* a) -> u8 {
    if (a->cmd != kMPR_CLIPLIST) return 0;
    // The answer is handed over as a fresh copy, so the test can change its own list between
    // polls. An empty list is answered with null and a size of 0.
    void* copy = device->empty() ? nullptr : MEM_COPY_MEM(device->data(), u32(device->size() * sizeof(CLIPSPEC)), 1);
    _MPR_DEV_CONTROL_END(pl, 0, 0, copy, u32(device->size() * sizeof(CLIPSPEC)));
    return 1;
  };
  auto poll = [&] {
    Advance(5100);
    Idle();
  };
  list = {Clip("Old", 0, SMPTE_MAKE(0, 1, 0, 0))};
  poll();  // first answer: kept, nothing reported
  EXPECT_TRUE(Fetch(1).empty());
  // Both clips have id 0, so the id cannot tell the new one from the old one.
  list.push_back(Clip("Rec", 0, SMPTE_MAKE(0, 0, 1, 0)));
  poll();  // new clip: added at once
  // The polls see Rec end at 1, 2 and 3 seconds and then at 3 again. Only that repeated end shows
  // that the clip has stopped growing, so it is reported a second time there.
  list[1].sel.end = SMPTE_REC(SMPTE_MAKE(0, 0, 2, 0));
  poll();  // growing
  list[1].sel.end = SMPTE_REC(SMPTE_MAKE(0, 0, 3, 0));
  poll();  // growing
  EXPECT_EQ(Fetch(1).size(), 1u);  // only the first sighting so far
  poll();  // stopped: reported
  std::vector<CLIPSPEC> added = Fetch(1);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(Name(added[0]), "Rec");
  list.erase(list.begin());
  poll();
  int growing = 0, stopped = 0, removed = 0;
  // The growing line is expected twice for the polls that see a new end, the stopped line once for
  // the repeated 3 seconds, and the removed line once for Old.
  for (const std::string& l : Logged()) {
    growing += l.find("Autodetect - Clip is Added in Device (Growing)") != std::string::npos;
    stopped += l.find("Autodetect - Clip is added to Device (no more Growing)") != std::string::npos;
    removed += l.find("Autodetect - Clip is removed from Device") != std::string::npos;
  }
  EXPECT_EQ(growing, 2);
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(removed, 1);
}

TEST_F(StatusTest, ErrorTexts) {
  // Codes without a text of their own share one answer: -328 lies inside the range of known codes
  // and -1 far outside it, and both give "General Failure".
  struct Case {
    i32 code;
    const char* text;
  } cases[] = {{-333, "Specified Clip not Open"}, {-332, "Specified Clip not Found"},
               {-331, "SoundManager Failure"},   {-330, "VTR Failure"},
               {-329, "CD Audio Failure"},       {-327, "Maximum number of open Clips reached"},
               {-328, "General Failure"},        {-1, "General Failure"}};
  for (const Case& c : cases) {
    Str255 t;
    MPR_ERROR2TEXT(c.code, t);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t + 1), t[0]), c.text);
  }
}

TEST_F(StatusTest, ModifiedClipStatusCopiesTheDriversInAndOut) {
  p->desc.maxPlayClips = 20;
  p->desc.caps2 |= kCAPS2_CORE_PLAY;
  CLIPSPEC c = Clip("Clip", 0);
  c.flags = kCLIPSPEC_NAME_DEVICE;
  Send(kSIM, kMPR_OPEN_PLAY, &c);
  Idle();
  MPR_OPENCLIP* clip = p->openClips;
  ASSERT_NE(clip, nullptr);
  p->statusChanged = 0;
  // The test writes the times into the open clip as a driver would. The first call copies them to
  // the player's status and marks a change; the second finds them equal and must leave the mark
  // clear.
  clip->clipIn = SMPTE_REC(SMPTE_MAKE(1, 0, 0, 0));
  clip->clipOut = SMPTE_REC(SMPTE_MAKE(1, 0, 1, 0));
  _MPR_DEV_MODIFIED_CLIP_STATUS(p, clip);
  EXPECT_TRUE(p->statusChanged);
  EXPECT_EQ(Tc(p->status.play[0].out), "01:00:01:00");
  p->statusChanged = 0;
  _MPR_DEV_MODIFIED_CLIP_STATUS(p, clip);
  EXPECT_FALSE(p->statusChanged);
}

}  // namespace
