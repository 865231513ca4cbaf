// The VTR object and its dummy back end: creation, the owner's events, the job queue, the
// synchronous wait, disposal with jobs and delays pending, and the settings record's byte order.
#include <cstring>

#include "vtr_fixture.h"

namespace {

// Counts the calls with code 20 that pass through CountingControl. It is a global and outlives a
// test, so each user sets it to zero before installing the wrapper.
u32 gControl20 = 0;
u8 (*gRealControl)(VtrDevice*, u16, void*, void*) = nullptr;
// Stands in for a device's ops.control: it counts code 20 and forwards every call unchanged, so
// the device behaves as before. gRealControl must be saved before ops.control is overwritten, or
// the wrapper would end up calling itself.
u8 CountingControl(VtrDevice* v, u16 code, void* a, void* b) {
  if (code == 20) ++gControl20;
  return gRealControl(v, code, a, b);
}

}  // namespace

TEST_F(VtrTest, ProtocolsWithoutBackEndMakeNoObject) {
  for (u16 protocol : {0, 6, 99}) {
    EXPECT_EQ(Make(Prefs(protocol)), nullptr) << protocol;
  }
  // A refused creation must also leave the global untouched, not merely answer null.
  EXPECT_EQ(gVTRS, nullptr);
}

TEST_F(VtrTest, DummyReportsItselfOnTheFirstIdle) {
  vtr = Make(Prefs());
  ASSERT_NE(vtr, nullptr);
  // Creation alone reports off-line. The type and the on-line state wait for the first idle.
  EXPECT_EQ(events, (std::vector<u16>{kVTR_EV_OFFLINE}));
  gControl20 = 0;
  gRealControl = vtr->ops.control;
  vtr->ops.control = CountingControl;
  events.clear();
  VTR_IDLE(vtr);
  EXPECT_EQ(events, (std::vector<u16>{kVTR_EV_DEVICE_TYPE, kVTR_EV_ONLINE, kVTR_EV_TIME, kVTR_EV_USERBITS,
                                      kVTR_EV_REMOTE}));
  EXPECT_EQ(gControl20, 1u);
  events.clear();
  // Three more frames bring neither an event nor a second code 20, so the first report and the
  // initialisation happen once per change and not on each idle.
  Frame(3);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(gControl20, 1u);
  EXPECT_EQ(VTR_IS_ONLINE(vtr), 1);
}

TEST_F(VtrTest, WithoutHookOnlineChangesAreNeverReportedNorReinitialise) {
  // The false argument makes the object without an event hook, the one difference from the test
  // above, where the same first idle does call code 20.
  vtr = Make(Prefs(), "Deck", false);
  ASSERT_NE(vtr, nullptr);
  gControl20 = 0;
  gRealControl = vtr->ops.control;
  vtr->ops.control = CountingControl;
  VTR_IDLE(vtr);
  vtr->online = 0;  // as a back end would on a time-out
  VTR_IDLE(vtr);
  EXPECT_EQ(gControl20, 0u);
  // 2 is neither of the on-line values 0 and 1, so it would have been overwritten if either idle
  // had taken note of the state.
  EXPECT_EQ(vtr->reported_online, 2);
}

TEST_F(VtrTest, TimeCodeRunsOneFramePerHouseCycleWhilePlaying) {
  vtr = Make(Prefs());
  VTR_IDLE(vtr);
  Frame(2);
  EXPECT_FALSE(VTR_TC_VALID(vtr->time_code));  // stopped: nothing moves
  VTR_TRANSPORT(vtr, 3, 0, 0);
  EXPECT_TRUE(VTR_ST(vtr, kVTR_ST_PLAY));
  Frame();
  // With no valid time code before the play, counting starts from zero: the first frame after the
  // play gives frame 1.
  EXPECT_EQ(VTR_TC_WORD(vtr->time_code), SMPTE_MAKE(0, 0, 0, 1));
  for (int i = 0; i < 5; ++i) VTR_IDLE(vtr);  // idles within one cycle move nothing
  EXPECT_EQ(VTR_TC_WORD(vtr->time_code), SMPTE_MAKE(0, 0, 0, 1));
  events.clear();
  // Four more cycles take frame 1 to frame 5, with one time event for each. The events were
  // cleared just before, so the earlier ones do not count.
  Frame(4);
  EXPECT_EQ(VTR_TC_WORD(vtr->time_code), SMPTE_MAKE(0, 0, 0, 5));
  EXPECT_EQ(std::count(events.begin(), events.end(), kVTR_EV_TIME), 4);
  VTR_TRANSPORT(vtr, 1, 0, 0);
  Frame(3);
  EXPECT_EQ(VTR_TC_WORD(vtr->time_code), SMPTE_MAKE(0, 0, 0, 5));
  SMPTERec out{};
  VTR_CONTROL(vtr, 0, nullptr, nullptr);
  // The back end's own time call must agree with the mirrored time_code field after the stop.
  vtr->ops.time(vtr, 32, &out);
  EXPECT_EQ(SMPTE_WORD(out), SMPTE_MAKE(0, 0, 0, 5));
}

TEST_F(VtrTest, DummyTransportsSetTheStatusFlags) {
  vtr = Make(Prefs());
  VTR_IDLE(vtr);
  struct Case {
    u16 code;
    u8 mods;
    std::vector<u16> set;
    u32 tc;
  };
  const std::vector<Case> cases = {
      {6, 0, {kVTR_ST_STOP}, SMPTE_MAKE(0, 0, 0, 0)},
      {7, 0, {kVTR_ST_STOP}, SMPTE_MAKE(23, 59, 59, 24)},
      {8, 0, {kVTR_ST_STOP, kVTR_ST_CASSETTE_OUT}, kSMPTE_NO_TIME},
      {16, 0, {kVTR_ST_PLAY, kVTR_ST_RECORD, kVTR_ST_4_4}, kSMPTE_NO_TIME},
      {65, 1 << 4, {kVTR_ST_PLAY, kVTR_ST_RECORD, kVTR_ST_4_4, kVTR_ST_8_5}, kSMPTE_NO_TIME},
      {13, 1 << 3, {kVTR_ST_PLAY, kVTR_ST_RECORD, kVTR_ST_4_4, kVTR_ST_0_3}, kSMPTE_NO_TIME},
      {66, 0, {kVTR_ST_STOP, kVTR_ST_8_5}, kSMPTE_NO_TIME},  // stop keeps a recording's 8.5
  };
  for (const auto& c : cases) {
    // The whole status array is compared below, so flags left by the previous case would spoil the
    // next one.
    std::memset(vtr->status, 0, sizeof(vtr->status));
    gMods = c.mods;
    events.clear();
    // Code 66 is the one case that starts with a flag set, because it has to show that the flag
    // survives the stop.
    vtr->status[8] = c.code == 66 ? 0x20 : 0;
    EXPECT_EQ(VTR_TRANSPORT(vtr, c.code, 0, 0), 1);
    u8 want[12] = {};
    // A flag number holds its byte in the upper bits and its bit in the lower three. Number 69
    // gives byte 8 and bit 5, which is 0x20, the value preset above for code 66.
    for (u16 f : c.set) want[f >> 3] |= u8(1u << (f & 7));
    EXPECT_EQ(std::memcmp(vtr->status, want, 12), 0) << c.code;
    // Only these three codes are checked for a time code. The kSMPTE_NO_TIME in the other rows is
    // a filler and is never compared.
    if (c.code == 6 || c.code == 7 || c.code == 8) {
      EXPECT_EQ(VTR_TC_WORD(vtr->time_code), c.tc) << c.code;
    }
    // The status event has to come last, after any time or disk event of the same transport.
    EXPECT_EQ(events.back(), kVTR_EV_STATUS);
    if (c.code == 16 || c.code == 65 || c.code == 13) {
      EXPECT_NE(std::find(events.begin(), events.end(), kVTR_EV_DISK), events.end());
      EXPECT_EQ(vtr->disk_total[0], 0xFFFFFFFFu);
    }
  }
}

TEST_F(VtrTest, DeviceInformationByName) {
  struct Case {
    const char* name;
    u16 flags;
    u32 caps;
    u16 maxClips;
  };
  // The name alone, or the output port flag, moves an object from the plain set 0x3B to 0x123B,
  // which is the same set with 0x1200 added. The clip limit changes along with it.
  for (const Case& c : {Case{"Deck", 0, 0x3B, 0}, Case{"mav", 0, 0x123B, 7}, Case{"VSR", 0, 0x123B, 99},
                        Case{"Disk", kVTR_FLAG_OUTPUT_PORT, 0x123B, 99}}) {
    VtrPrefs p = Prefs();
    p.flags = c.flags;
    vtr = Make(p, c.name);
    VTR_IDLE(vtr);
    VtrDeviceInfo info{};
    EXPECT_EQ(VTR_CONTROL(vtr, 19, &info, nullptr), 1);
    EXPECT_EQ(info.capabilities, c.caps) << c.name;
    EXPECT_EQ(info.maxOpenClips, c.maxClips) << c.name;
    // The description is a Pascal string: byte 0 holds the length and the text starts at byte 1.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.description + 1), info.description[0]), "General");
    EXPECT_EQ(SMPTE_WORD(info.timing[0]), SMPTE_MAKE(0, 15, 0, 0));
    EXPECT_EQ(SMPTE_WORD(info.timing[6]), SMPTE_MAKE(0, 0, 0, 15));
    // Bit 1 of kind_flags must follow the same split as the capabilities.
    EXPECT_EQ((vtr->kind_flags & 2) != 0, c.caps != 0x3B);
    // vtr holds one object at a time, so each pass disposes its own before Make overwrites the
    // pointer.
    VTR_DISPOSE(&vtr);
  }
}

TEST_F(VtrTest, DisabledObjectAnswersDoneAndDoesNothing) {
  VtrPrefs p = Prefs();
  p.disabled = 1;
  vtr = Make(p);
  ASSERT_NE(vtr, nullptr);
  VTR_IDLE(vtr);
  events.clear();
  EXPECT_EQ(VTR_TRANSPORT(vtr, 3, 0, 0), 1);
  EXPECT_FALSE(VTR_ST(vtr, kVTR_ST_PLAY));
  EXPECT_EQ(VTR_IS_ONLINE(vtr), 1);
  // Without a completion this call would normally wait for the job. A disabled object answers 1 at
  // once and queues nothing.
  EXPECT_EQ(VTR_JOB(vtr, 11, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 1);  // no wait either
  EXPECT_EQ(vtr->job_queue, nullptr);
  EXPECT_TRUE(events.empty());
  // A missing object: every call answers 0, nothing was done.
  EXPECT_EQ(VTR_JOB(nullptr, 11, 0, 0, nullptr, nullptr, nullptr, Done, this), 0);
  EXPECT_EQ(VTR_IS_ONLINE(nullptr), 0);
  EXPECT_EQ(VTR_TRANSPORT(nullptr, 3, 0, 0), 0);
  EXPECT_EQ(VTR_CONTROL(nullptr, 24, nullptr, nullptr), 0);
  void* list = nullptr;
  EXPECT_EQ(VTR_FILE(nullptr, 57, nullptr, &list), 0);
  EXPECT_EQ(list, nullptr);
  VtrDevice* none = nullptr;
  EXPECT_EQ(VTR_DISPOSE(&none), 0);
}

TEST_F(VtrTest, JobsRunOneAtATimeInOrder) {
  vtr = Make(Prefs());
  VTR_IDLE(vtr);
  // Rewinding gives a known start, so the two steps can be read from the time code: frame 0, then
  // 1 while job 11 runs, then 0 again once job 12 starts.
  VTR_TRANSPORT(vtr, 6, 0, 0);  // time code 00:00:00:00
  ASSERT_EQ(Job(11), 1);
  ASSERT_EQ(Job(12), 1);
  ASSERT_NE(vtr->current_job, nullptr);
  EXPECT_EQ(vtr->current_job->kind, 11);
  EXPECT_EQ(VTR_TC_WORD(vtr->time_code), SMPTE_MAKE(0, 0, 0, 1));
  // The step's delay ends in the async pass; the next job waits for the object's next idle.
  while (done.empty()) {
    // The object is deliberately not idled here. Only the clock and the async pass run, which is
    // why job 12 is still queued after job 11 has ended.
    AdvanceTicks(1);
    _QV_CORE_YIELD_TO_CORE(0);
  }
  EXPECT_EQ(done[0].kind, 11);
  EXPECT_EQ(done[0].status, kVTR_JOB_OK);
  EXPECT_EQ(vtr->current_job, nullptr);
  ASSERT_NE(vtr->job_queue, nullptr);
  VTR_IDLE(vtr);
  ASSERT_NE(vtr->current_job, nullptr);
  EXPECT_EQ(vtr->current_job->kind, 12);
  EXPECT_EQ(VTR_TC_WORD(vtr->time_code), SMPTE_MAKE(0, 0, 0, 0));
}

TEST_F(VtrTest, CueSetsTheTimeAndEndsAfterTenSecondsFailingWithCapsLock) {
  for (u8 mods : {u8(0), u8(1 << 4)}) {
    vtr = Make(Prefs());
    VTR_IDLE(vtr);
    done.clear();
    events.clear();
    const u32 target = SMPTE_MAKE(1, 2, 3, 4);
    Job(39, target);
    EXPECT_EQ(VTR_TC_WORD(vtr->time_code), target);
    EXPECT_NE(std::find(events.begin(), events.end(), kVTR_EV_TIME), events.end());
    // The modifier changes only after the cue has begun, so the outcome cannot have been settled
    // at the start.
    gMods = mods;
    // Stops two frames short of ten seconds, where nothing may have ended. The three frames that
    // follow go one past the limit.
    Frame(FramesOf(10) - 2);
    EXPECT_TRUE(done.empty());
    Frame(3);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, mods ? kVTR_JOB_FAILED : kVTR_JOB_OK);
    gMods = 0;
    VTR_DISPOSE(&vtr);
  }
}

TEST_F(VtrTest, RefusedJobEndsWithErrorCmd) {
  vtr = Make(Prefs());
  VTR_IDLE(vtr);
  Job(99);
  // No frame has run since the call, so the refusal is reported from within VTR_JOB itself or its
  // start of the job.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, kVTR_JOB_FAILED);
  EXPECT_EQ(done[0].text, "Error CMD");
  EXPECT_EQ(vtr->current_job, nullptr);
}

TEST_F(VtrTest, TimedStartPlaysFromTheDeckTime) {
  vtr = Make(Prefs());
  VTR_IDLE(vtr);
  // The two entries differ on purpose: the second must end up in the time code, and the first must
  // not.
  SMPTERec times[2] = {SMPTE_REC(SMPTE_MAKE(10, 0, 0, 0)), SMPTE_REC(SMPTE_MAKE(0, 1, 0, 0))};
  Job(17, 0, times);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, kVTR_JOB_OK);
  EXPECT_TRUE(VTR_ST(vtr, kVTR_ST_PLAY));
  EXPECT_EQ(VTR_TC_WORD(vtr->time_code), SMPTE_MAKE(0, 1, 0, 0));
}

TEST_F(VtrTest, DisposeEndsEveryJobOnceAndCancelsDelays) {
  vtr = Make(Prefs());
  VTR_IDLE(vtr);
  Job(39, 0);
  Job(11);
  Job(70);
  // The cue is running and the other two are queued. All three completions arrive during the
  // disposal, in the order the jobs were given.
  VTR_DISPOSE(&vtr);
  ASSERT_EQ(done.size(), 3u);
  for (const auto& d : done) {
    EXPECT_EQ(d.status, kVTR_JOB_FAILED);
    EXPECT_EQ(d.text, "Abort");
  }
  EXPECT_EQ(done[0].kind, 39);
  EXPECT_EQ(done[2].kind, 70);
  Frame(FramesOf(12));  // the cue's delay would have fired by now
  EXPECT_EQ(done.size(), 3u);
}

TEST_F(VtrTest, SynchronousJobAnswersItsOutcome) {
  vtr = Make(Prefs());
  VTR_IDLE(vtr);
  // The pump is called while VTR_JOB waits. Running a frame each time lets the step's delay run
  // out inside the call.
  VTR_SET_WAIT_PUMP([](void* r) { static_cast<VtrTest*>(r)->Frame(); }, this);
  EXPECT_EQ(VTR_JOB(vtr, 11, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  gMods = 1 << 4;
  EXPECT_EQ(VTR_JOB(vtr, 12, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  gMods = 0;
  EXPECT_EQ(VTR_JOB(vtr, 99, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);  // refused
}

TEST_F(VtrTest, AbandonedSynchronousJobNoLongerReportsToItsCaller) {
  vtr = Make(Prefs());
  VTR_IDLE(vtr);
  int pumps = 0;
  // The pump lambda has no captures, so it can convert to a plain function pointer. It reaches the
  // local counter through this static pointer instead.
  static int* gPumps;
  gPumps = &pumps;
  VTR_SET_WAIT_PUMP(
      [](void*) {
        if (++*gPumps == 3) VTR_SET_WAIT_ABORT(1);
      },
      nullptr);
  // A cue takes ten seconds and the third pump aborts the wait, so the call returns 0 while the
  // job is still running.
  EXPECT_EQ(VTR_JOB(vtr, 39, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  VTR_SET_WAIT_ABORT(0);
  ASSERT_NE(vtr->current_job, nullptr);
  // The caller's wait is over, so the completion has to be cleared. Otherwise the job's end would
  // report to a call that has already returned.
  EXPECT_EQ(vtr->current_job->completion, nullptr);
  VTR_SET_WAIT_PUMP(nullptr, nullptr);
  Frame(FramesOf(11));  // the job ends later without reaching the returned call
  EXPECT_EQ(vtr->current_job, nullptr);
}

TEST_F(VtrTest, DummyFileListAndDiskName) {
  vtr = Make(Prefs(), "Store");
  VTR_IDLE(vtr);
  VtrFileEntry* list = nullptr;
  u32 count = 0;
  ASSERT_EQ(VTR_FILE(vtr, 57, &count, &list), 1);
  ASSERT_EQ(count, 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(list[3].name + 1), list[3].name[0]), "Clip 3");
  EXPECT_EQ(SMPTE_WORD(list[3].out_point), SMPTE_MAKE(0, 1, 2, 1));
  EXPECT_EQ(SMPTE_WORD(list[0].out_point), SMPTE_MAKE(0, 0, 0, 1));
  // The caller owns both the file list and the single disk entry and frees them with
  // VTR_FILE_LIST_FREE.
  VTR_FILE_LIST_FREE(list);
  VtrFileEntry* disk = nullptr;
  ASSERT_EQ(VTR_FILE(vtr, 56, nullptr, &disk), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(disk->name + 1), disk->name[0]), "Store Disk");
  VTR_FILE_LIST_FREE(disk);
  EXPECT_EQ(VTR_FILE(vtr, 61, nullptr, nullptr), 0);
}

TEST_F(VtrTest, SettingsAreRecognisedInEitherByteOrder) {
  VtrPrefs p = Prefs(2);
  p.com_timeout = 55;
  // A fraction and a negative number are included so that the full comparison below also covers a
  // float and a sign through the swap.
  p.bump_factor = 2.5f;
  p.h_phase = -12;
  VtrPrefs other = p;
  VTR_PREFS_SWIXEL(&other);
  EXPECT_EQ(other.protocol, 0x0200);
  // The order is recognised by the protocol number: 0x0200 makes sense only when swapped to 2, so
  // the whole record is swapped back.
  ASSERT_TRUE(VTR_PREFS_TO_HOST(&other));
  EXPECT_EQ(std::memcmp(&other, &p, sizeof(p)), 0);
  ASSERT_TRUE(VTR_PREFS_TO_HOST(&other));  // already in host order: unchanged
  EXPECT_EQ(other.com_timeout, 55u);
  VtrPrefs bad = p;
  // 0x0700 is refused as it stands and also as 7, so neither order fits. The record must then stay
  // as it was, which com_timeout shows.
  bad.protocol = 0x0700;
  EXPECT_FALSE(VTR_PREFS_TO_HOST(&bad));
  EXPECT_EQ(bad.com_timeout, 55u);
}

TEST_F(VtrTest, ErrorTextsComeFromTheStringList) {
  vtr = Make(Prefs());
  // The text depends on both numbers: 16 is known under 6, while 99 under 6 and 16 under 2 are
  // not.
  for (u16 code : {16, 99}) _VTR_ERROR(vtr, 6, code);
  _VTR_ERROR(vtr, 2, 16);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0], "Unknown Error");
  EXPECT_FALSE(errors[0].empty());
  EXPECT_EQ(errors[1], "Unknown Error");
  EXPECT_EQ(errors[2], "Unknown Error");
}
