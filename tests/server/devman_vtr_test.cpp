// The VTR device handler over the dummy back end, through a real loopback client: a deck ("Deck")
// and a disk recorder ("MAV", seven clips, files in the container seam's table). The dummy ends
// its jobs after two seconds of the test clock; the disk recorder's stop after three.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "cmd_fixture.h"
#include "recorders/vtr/vtr.h"
#include "server/devman_clip.h"
#include "server/devman_cont.h"
#include "server/devman_vtr.h"

namespace {

constexpr u32 kDECK = 8101, kMAV = 8102;
constexpr u32 kCONTAINER = 700;

// A back end's transport and job calls as the object got them, for the codes the dummy ignores.
struct TransCall {
  u16 code;
  i32 speed;
  u16 direction;
};
// Filled by the transport stub one test installs. It is global because that stub is a plain
// function without captures, and SetUp empties it since it outlives each test.
std::vector<TransCall> gTrans;
// Jobs a stub has accepted but not finished. The test ends them later through _VTR_FINISH_JOB, in
// the order it chooses; the vector only borrows the pointers.
std::vector<VtrJob*> gHeldJobs;
// One bit per modifier key, the bit number being the hook's argument: 1 << 4 makes the hook answer
// 1 for modifier 4 and 0 for the others.
u8 gMods = 0;

// Fixture with two devices on the same back end, each captured by the one client peer. Tests send
// command blocks through a capture and serve until the result message returns, or reach past the
// commands into the VTR object through VtrOf to set its fields, replace its ops or raise its
// events.
class VtrDeviceTest : public CmdTest {
 protected:
  DEVMAN_DEVICE* deckDev = nullptr;
  DEVMAN_DEVICE* mav = nullptr;
  u32 deckCap2 = 0, mavCap = 0;

  void SetUp() override {
    CmdTest::SetUp();
    DEVMAN_DEVICE_TEST_UNBIND_ALL();
    DEVMAN_KILL();
    gTrans.clear();
    gHeldJobs.clear();
    gMods = 0;
    // The hook reads gMods at the time of the call, so a test can change the modifiers after the
    // devices are open.
    VTR_SET_KEY_MODIFIER_HOOK([](i16 which) -> u8 { return (gMods >> which) & 1; });
    DEVMAN_CONT_SEAM_RESET();
    SeamContainer(kCONTAINER, "Disk");
    // The last argument is the device's file id, which the load test finds again in the clip. The
    // entry after it exists so that its name can clash with a new recording.
    SeamEntry(1, "Clip 1", kCONTAINER, 5001);
    SeamEntry(2, "Existing", kCONTAINER, 5002);
    StartManager();
    deckDev = NewVtr("Deck", kDECK);
    mav = NewVtr("MAV", kMAV);
    ASSERT_TRUE(deckDev && deckDev->opened);
    ASSERT_TRUE(mav && mav->opened);
    deckCap2 = Capture(peer, kDECK);
    mavCap = Capture(peer, kMAV);
    ASSERT_NE(deckCap2, 0u);
    ASSERT_NE(mavCap, 0u);
  }
  void TearDown() override {
    // The base goes first, so the container seam and the modifier hook are still in place while it
    // runs.
    CmdTest::TearDown();
    DEVMAN_CONT_SEAM_RESET();
    VTR_SET_KEY_MODIFIER_HOOK(nullptr);
  }
  // The deck and the disk recorder get the same protocol and default settings; SetUp's two calls
  // differ in name and id alone. The device is returned even when it did not open, so callers
  // check opened as well as the pointer.
  static DEVMAN_DEVICE* NewVtr(const char* name, u32 id, u16 protocol = 1) {
    MED_INFO i = Info(name, id, kMED_TYPE_VTR);
    VtrPrefs p;
    VTR_DEFAULT_PREFS(&p);
    p.protocol = protocol;
    std::memcpy(i.settings, &p, sizeof p);
    return DEVMAN_DEVICE_NEW(&i);
  }
  // Finds the back end object by its owner in the global list. The result is null when the device
  // has no object, so tests assert it before use.
  static VtrDevice* VtrOf(const DEVMAN_DEVICE* d) {
    for (VtrDevice* v = gVTRS; v; v = v->next)
      if (v->owner_ref == d) return v;
    return nullptr;
  }
  // Counts instead of answering yes or no, so that a test can show a command was answered exactly
  // once. The size is tested before the big-endian sequence number at offset 152 is read, so a
  // short message is passed over without reading beyond its end.
  size_t ResultsOf(u32 seq) {
    size_t n = 0;
    for (auto& g : peer->Of(kDEVMAN_MSG_CMD_RESULT)) n += g.data.size() >= sizeof(DEVMAN_CMD) && BE(g.data, 152) == seq;
    return n;
  }
  // Serves (moving the test clock a tenth of a second a pass) until the command's result came.
  DEVMAN_CMD* Wait(u32 seq, double step = 0.1) {
    EXPECT_NE(seq, 0u);
    // The result is looked for before the clock moves, so time stops advancing once it is there.
    // With the default step, a job of two seconds takes about twenty passes.
    EXPECT_TRUE(ServeUntil([&] {
      if (ResultsOf(seq)) return true;
      Pass(step);
      return false;
    }));
    return ResultFor(seq);
  }
  // Sends one command and serves to its result, so the test clock may move on the way. Tests that
  // must look at the state between sending and answering use Send and Wait separately.
  DEVMAN_CMD* Now(u32 cap, u16 code, const std::function<void(DEVMAN_CMD*)>& edit = {}) {
    return Wait(Send(Block(cap, code, kDEVMAN_MODE_NOW, 77, edit)));
  }
  // The client key is what later commands put in clipId: a clip loaded with Stuff(1, 31) is
  // stopped and unloaded as clip 31. Recording passes 0 for entry and key and gives a name
  // instead.
  static CLIPSTUFF Stuff(u32 entry, u32 key, const char* name = "") {
    CLIPSTUFF s{};
    s.entryId = entry;
    s.clientKey = key;
    s.containerId = kCONTAINER;
    QV_PSTR_FROM_C(s.name, name, 63);
    return s;
  }
  // The clip list is shared by the devices, so clips are counted by their device pointer.
  static u32 ClipsOf(const DEVMAN_DEVICE* d) {
    u32 n = 0;
    for (DEV_CLIP* c = DEV_CLIP_LIST(); c; c = c->next) n += c->device == d;
    return n;
  }
  // Walks the whole call log and keeps the last match, since other kinds of call may follow an
  // add. Null means nothing was added; the pointer leads into the seam's own log.
  static const DEVMAN_CONT_CALL* LastAdd() {
    u32 count = 0;
    const DEVMAN_CONT_CALL* calls = DEVMAN_CONT_SEAM_CALLS(&count);
    const DEVMAN_CONT_CALL* last = nullptr;
    for (u32 i = 0; i < count; ++i)
      if (calls[i].call == kDEVMAN_CONT_CALL_ADD_ENTRY) last = &calls[i];
    return last;
  }
  // Pascal string: the first byte is the length, so "Clip 1" is stored as 6 and then six
  // characters with no terminator needed.
  static std::string Name(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
};

// ---- the deck ----

TEST_F(VtrDeviceTest, TransportAndControlCodesAnswerAtOnceAndOthersAreNotSupported) {
  DEVMAN_CMD* r = Now(deckCap2, kDEVMAN_CMD_PLAY);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u) << Text(r);
  // The result and the device status travel separately, so the play bit is waited for, not
  // expected along with the answer.
  EXPECT_TRUE(ServeUntil([&] { return deckDev->status.u.clips.state & 0x0001; }));
  r = Now(deckCap2, kDEVMAN_CMD_STOP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u);
  // Bit 0x0001 must have gone and 0x0002 must be set; testing the stop bit alone would accept both
  // at once.
  EXPECT_TRUE(ServeUntil([&] { return (deckDev->status.u.clips.state & 0x0003) == 0x0002; }));

  // The codes the dummy does not act on reach the object's transport and control as given.
  VtrDevice* v = VtrOf(deckDev);
  ASSERT_TRUE(v);
  // From here on this object's transport calls end in the stub and no longer reach the dummy.
  // Returning 1 accepts the call.
  v->ops.trans = [](VtrDevice*, u16 code, i32 speed, u16 direction) -> u8 {
    gTrans.push_back({code, speed, direction});
    return 1;
  };
  // Static so that the lambda can use it without a capture, which a plain function pointer does
  // not allow; cleared because it keeps its contents if the test is repeated in one process.
  static std::vector<u16> controls;
  controls.clear();
  v->ops.control = [](VtrDevice*, u16 code, void*, void*) -> u8 {
    controls.push_back(code);
    return 1;
  };
  r = Now(deckCap2, kDEVMAN_CMD_SET_CROSS, [](DEVMAN_CMD* b) {
    b->param1 = 5;
    b->param2 = 9;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u);
  ASSERT_EQ(gTrans.size(), 1u);
  EXPECT_EQ(gTrans[0].code, kDEVMAN_CMD_SET_CROSS);
  EXPECT_EQ(gTrans[0].direction, 9) << "parameter 2";
  EXPECT_EQ(gTrans[0].speed, 5) << "parameter 1";
  for (u16 code : {24, 27, 31}) {
    r = Now(deckCap2, code);
    ASSERT_TRUE(r) << code;
    EXPECT_EQ(r->result, 0u) << code;
  }
  EXPECT_EQ(controls, (std::vector<u16>{24, 27, 31}));
  for (u16 code : {kDEVMAN_CMD_IO_PORT, kDEVMAN_CMD_SET_VOLUME, kDEVMAN_CMD_SHOW_TEXT}) {
    r = Now(deckCap2, code);
    ASSERT_TRUE(r) << code;
    // Result 2 tells an unsupported code from a refused one, which gives 3 below; 0 is success.
    EXPECT_EQ(r->result, 2u) << code;
    EXPECT_EQ(Text(r), "Not Supported") << code;
  }
  // A transport the object refuses fails the command.
  v->ops.trans = [](VtrDevice*, u16, i32, u16) -> u8 { return 0; };
  r = Now(deckCap2, kDEVMAN_CMD_REWIND);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 3u);
}

TEST_F(VtrDeviceTest, OnAndOffLineAndTheStatusFlags) {
  VtrDevice* v = VtrOf(deckDev);
  ASSERT_TRUE(v);
  // The dummy is always on line: its reports are made here as a connected deck makes them.
  _DEVMAN_DEVICE_VTR_EVNT(v, kVTR_EV_OFFLINE, nullptr, deckDev);
  EXPECT_TRUE(deckDev->status.u.clips.state & 0x8000);
  QV_PSTR_FROM_C(v->type_name, "Renamed Deck");
  _DEVMAN_DEVICE_VTR_EVNT(v, kVTR_EV_ONLINE, nullptr, deckDev);
  EXPECT_FALSE(deckDev->status.u.clips.state & 0x8000);
  Str255 description;
  DEVMAN_TEXT_GET(deckDev->info.description, sizeof deckDev->info.description, description);
  EXPECT_EQ(Name(description), "Renamed Deck") << "coming back refreshes the description";

  // Standby and cassette-out work in reverse: with both clear the state gains 0x0008 and 0x0100,
  // so most rows set both to see the other bits alone. The second row sets neither and expects
  // 0x4001 + 0x0008 + 0x0100 = 0x4109. The tape direction flag turns 0x0040 into 0x0080 instead of
  // adding to it.
  struct Case {
    std::vector<u16> flags;
    u32 state;
  } cases[] = {
      // standby set and cassette in: neither 0x0008 nor 0x0100 besides the named flags
      {{kVTR_ST_PLAY, kVTR_ST_LOCAL, kVTR_ST_STANDBY, kVTR_ST_CASSETTE_OUT}, 0x4001},
      {{kVTR_ST_PLAY, kVTR_ST_LOCAL}, 0x4001 | 0x0008 | 0x0100},
      {{kVTR_ST_VAR, kVTR_ST_STANDBY, kVTR_ST_CASSETTE_OUT}, 0x0040},
      {{kVTR_ST_VAR, kVTR_ST_TAPE_DIRECTION, kVTR_ST_STANDBY, kVTR_ST_CASSETTE_OUT}, 0x0080},
      {{kVTR_ST_4_4, kVTR_ST_8_0, 8 * 8 + 4, kVTR_ST_8_5, kVTR_ST_0_3, kVTR_ST_STANDBY, kVTR_ST_CASSETTE_OUT},
       0x0400 | 0x0800 | 0x1000 | 0x2000 | 0x0200},
  };
  for (const Case& c : cases) {
    // Flags from the previous row would otherwise remain and add their bits to this one.
    std::memset(v->status, 0, sizeof v->status);
    for (u16 f : c.flags) VTR_ST_SET(v, f, true);
    // The off line bit is planted to show that it is cleared: the first row must end as
    // 0x30004001.
    deckDev->status.u.clips.state = 0x30000000 | 0x8000;  // the top four bits stay, the rest is made anew
    _DEVMAN_DEVICE_VTR_EVNT(v, kVTR_EV_STATUS, nullptr, deckDev);
    EXPECT_EQ(deckDev->status.u.clips.state, 0x30000000 | c.state) << std::hex << c.state;
  }

  // The upper 16 bits of the value hold what is left of the total: 100 - 25 = 75 = 0x4B, and level
  // 0 gives 100 = 0x64. A total of 0 must give 0 and not divide by it.
  struct Disk {
    u32 level, total, value;
  } disks[] = {{25, 100, 0x004B0000}, {25, 0, 0}, {0, 100, 0x00640000}};
  for (const Disk& k : disks) {
    v->disk_level[0] = k.level;
    v->disk_total[0] = k.total;
    _DEVMAN_DEVICE_VTR_EVNT(v, kVTR_EV_DISK, nullptr, deckDev);
    // The disk figure is reported in the status field named speed.
    EXPECT_EQ(deckDev->status.u.clips.speed, k.value) << k.level << "/" << k.total;
  }
  // Outside the range, and without a device, nothing happens.
  const MED_STATUS before = deckDev->status;
  // Both ignored calls still return 1, so the return value does not show whether an event was
  // acted on; the comparison with the saved status does.
  EXPECT_EQ(_DEVMAN_DEVICE_VTR_EVNT(v, kVTR_EV_ERROR, nullptr, deckDev), 1);
  EXPECT_EQ(_DEVMAN_DEVICE_VTR_EVNT(v, kVTR_EV_OFFLINE, nullptr, nullptr), 1);
  EXPECT_EQ(std::memcmp(&before, &deckDev->status, sizeof before), 0);
}

TEST_F(VtrDeviceTest, TimeReportsFillPositionUserBitsAndSlots) {
  VtrDevice* v = VtrOf(deckDev);
  ASSERT_TRUE(v);
  v->time_code = SMPTE_REC(SMPTE_MAKE(1, 2, 3, 4));
  v->user_bits = 0x11223344;
  // Each slot gets a different second, 1 to 5, so the fifth reading 0:00:05:00 shows that the
  // slots kept their places.
  for (int i = 0; i < 5; ++i) v->slot_times[i] = SMPTE_REC(SMPTE_MAKE(0, 0, u8(i + 1), 0));
  _DEVMAN_DEVICE_VTR_EVNT(v, kVTR_EV_TIME, nullptr, deckDev);
  const MED_STATUS_CLIPS& st = deckDev->status.u.clips;
  EXPECT_EQ(SMPTE_WORD(st.position), SMPTE_MAKE(1, 2, 3, 4));
  EXPECT_EQ(st.time2, 0x11223344u);
  EXPECT_EQ(SMPTE_WORD(st.slots[4]), SMPTE_MAKE(0, 0, 5, 0));
}

TEST_F(VtrDeviceTest, RecordingFormatsByProtocol) {
  // Protocols 1 and 3 share a list, 5 has its own, 2 and 4 have none. Rates are whole numbers, so
  // "1.5 Mbps" is expected as 1.
  struct Case {
    u16 protocol;
    u16 count;
    const char *first, *last;
    u32 firstRate, lastRate;
  } cases[] = {
      {1, 12, "422P@ML - 15 MB", "422P@ML - 4 MB", 15, 4},
      {3, 12, "422P@ML - 15 MB", "422P@ML - 4 MB", 15, 4},
      {5, 8, "8 Mbps", "1.5 Mbps", 8, 1},
      {2, 0, nullptr, nullptr, 0, 0},
      {4, 0, nullptr, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    _DEVMAN_DEVICE_VTR_FORMATS(deckDev, c.protocol);
    ASSERT_EQ(deckDev->formatCount, c.count) << c.protocol;
    // An empty list has no first or last record to fetch.
    if (!c.count) continue;
    const DEVMAN_REC_FORMAT* f = MEM_DB_AT<DEVMAN_REC_FORMAT>(deckDev->formats, 0);
    const DEVMAN_REC_FORMAT* l = MEM_DB_AT<DEVMAN_REC_FORMAT>(deckDev->formats, c.count - 1);
    EXPECT_EQ(Name(f->name), c.first);
    EXPECT_EQ(Name(l->name), c.last);
    EXPECT_EQ(f->rate, c.firstRate);
    EXPECT_EQ(l->rate, c.lastRate);
    // Format numbers start at 1 while the list index starts at 0, so the last number equals the
    // count.
    EXPECT_EQ(f->number, 1u);
    EXPECT_EQ(l->number, c.count);
  }
  // The dummy deck's own list goes to clients through command 112.
  _DEVMAN_DEVICE_VTR_FORMATS(deckDev, 1);
  DEVMAN_CMD* r = Now(deckCap2, kDEVMAN_CMD_REC_FORMATS);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u);
  EXPECT_EQ(r->extraSize, 12 * sizeof(DEVMAN_REC_FORMAT));
}

// ---- late answers ----

TEST_F(VtrDeviceTest, AStepAnsweredAfterItsTimeOutEndsNotTheNextOne) {
  VtrDevice* v = VtrOf(deckDev);
  ASSERT_TRUE(v);
  // Accepts the job and leaves it open, so the test decides when the back end answers.
  v->ops.job = [](VtrDevice*, VtrJob* job) -> u8 {
    gHeldJobs.push_back(job);
    return 1;
  };
  const u32 first = Send(Block(deckCap2, kDEVMAN_CMD_NEXT));
  ASSERT_TRUE(ServeUntil([&] { return gHeldJobs.size() == 1; }));
  // The timeout counts sixtieths of a second while Pass takes seconds; one more second puts the
  // clock clearly beyond it.
  Pass(kDEVMAN_CMD_TIMEOUT / 60.0 + 1);
  ASSERT_TRUE(ServeUntil([&] { return ResultsOf(first) == 1; }));
  EXPECT_EQ(ResultFor(first)->result, 3u);
  // The second step waits on the object behind the first and is the device's command now.
  const u32 second = Send(Block(deckCap2, kDEVMAN_CMD_PREVIOUS));
  // The second command must be pending before the first job is finished, or the late answer would
  // have no wrong command to end.
  ASSERT_TRUE(ServeUntil([&] { return deckDev->_PENDING != nullptr; }));
  // Finishing the first job also frees the object to start the second, which is when the stub
  // receives it.
  _VTR_FINISH_JOB(v, kVTR_JOB_OK, nullptr, gHeldJobs[0]);
  ASSERT_TRUE(ServeUntil([&] { return gHeldJobs.size() == 2; }));
  // A few more passes give a misdirected answer time to reach the client before the counts are
  // checked.
  ServeN(3);
  EXPECT_EQ(ResultsOf(first), 1u);
  EXPECT_EQ(ResultsOf(second), 0u) << "the first step's answer ended the second";
  _VTR_FINISH_JOB(v, kVTR_JOB_OK, nullptr, gHeldJobs[1]);
  DEVMAN_CMD* r = Wait(second);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u);
  EXPECT_EQ(Text(r), "Ok");
}

// ---- the disk recorder ----

TEST_F(VtrDeviceTest, DiskRecorderLoadsStopsAfterThreeSecondsAndUnloads) {
  EXPECT_EQ(mav->info.u.vtr.maxOpenClips, 7u);
  EXPECT_TRUE(mav->info.capabilities & 0x1200);
  // Sent without waiting, so that the missing answer can be seen while the job still runs.
  const u32 load = Send(ClipBlock(mavCap, kDEVMAN_CMD_CLIP_LOAD, Stuff(1, 31)));
  ServeN(3);
  EXPECT_EQ(ResultsOf(load), 0u) << "the load answers when the job ends";
  DEVMAN_CMD* r = Wait(load);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u);
  EXPECT_EQ(Text(r), "File Loaded OK");
  ASSERT_EQ(ClipsOf(mav), 1u);
  EXPECT_EQ(Name(DEV_CLIP_LIST()->spec.name), "Clip 1");
  EXPECT_EQ(DEV_CLIP_LIST()->spec.entryKind, 5001u) << "the device's file id";

  const u32 stop = Send(Block(mavCap, kDEVMAN_CMD_STOP, kDEVMAN_MODE_NOW, 77, [](DEVMAN_CMD* b) { b->clipId = 31; }));
  // The clock may move only once the stop is pending; moved earlier, the time would not count
  // towards its three seconds.
  ASSERT_TRUE(ServeUntil([&] { return mav->_PENDING != nullptr; }));
  // 2.5 seconds is beyond the dummy's usual two-second job but short of the stop's three; the 0.6
  // added later makes 3.1.
  Pass(2.5);
  ServeN(5);
  EXPECT_EQ(ResultsOf(stop), 0u) << "not before three seconds";
  Pass(0.6);
  r = Wait(stop);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u);
  EXPECT_EQ(Text(r), "Ok");

  r = Wait(Send(Block(mavCap, kDEVMAN_CMD_CLIP_UNLOAD, kDEVMAN_MODE_NOW, 77, [](DEVMAN_CMD* b) { b->clipId = 31; })));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u);
  EXPECT_EQ(ClipsOf(mav), 0u);
}

TEST_F(VtrDeviceTest, AFailedLoadRemovesTheClip) {
  gMods = 1 << 4;  // caps lock: the dummy fails its jobs
  // Entry 1 loads well in the test before, so the failure here comes from the modifier alone.
  DEVMAN_CMD* r = Wait(Send(ClipBlock(mavCap, kDEVMAN_CMD_CLIP_LOAD, Stuff(1, 32))));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 3u);
  EXPECT_EQ(Text(r), "File Load failed");
  EXPECT_EQ(ClipsOf(mav), 0u);
}

TEST_F(VtrDeviceTest, DiskRecorderRecordsAndStoresTheFileWithItsLength) {
  // The name matches an entry already in the same container. The refusal must also leave no clip
  // behind.
  DEVMAN_CMD* r = Wait(Send(ClipBlock(mavCap, kDEVMAN_CMD_PREPARE_RECORD, Stuff(0, 0, "Existing"))));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 3u);
  EXPECT_EQ(Text(r), "Filename already existing");
  EXPECT_EQ(ClipsOf(mav), 0u);

  r = Wait(Send(ClipBlock(mavCap, kDEVMAN_CMD_PREPARE_RECORD, Stuff(0, 0, "Take 1"), sizeof(CLIPSTUFF),
                                [](DEVMAN_CMD* b) { b->param4 = 2; })));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->result, 0u) << Text(r);
  EXPECT_EQ(Text(r), "Rec File Loaded OK");
  // Copied out because r is reused for later results. The block carried key 0, so the clip id for
  // the next commands has to come from the result, with the new entry's id in param2.
  const u32 clipId = r->clipId, entryId = r->param2;
  EXPECT_NE(entryId, 0u);
  const DEVMAN_CONT_CALL* added = LastAdd();
  ASSERT_TRUE(added);
  EXPECT_EQ(Name(added->name), "Take 1");
  EXPECT_EQ(added->entryId, entryId);
  EXPECT_EQ(added->containerId, kCONTAINER);

  auto onClip = [&](DEVMAN_CMD* b) { b->clipId = clipId; };
  ASSERT_EQ(Now(mavCap, kDEVMAN_CMD_START_RECORDING, onClip)->result, 0u);
  VtrDevice* v = VtrOf(mav);
  ASSERT_TRUE(v);
  // Set while recording and before the stop, so that the object has this time when the recording
  // ends.
  v->time_code = SMPTE_REC(SMPTE_MAKE(0, 0, 12, 5));  // where the recording ends
  ASSERT_EQ(Now(mavCap, kDEVMAN_CMD_STOP_RECORDING, onClip)->result, 0u);
  r = Wait(Send(Block(mavCap, kDEVMAN_CMD_STORE_RECORDED, kDEVMAN_MODE_NOW, 77, onClip)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u);
  EXPECT_EQ(Text(r), "Rec Done");
  EXPECT_EQ(SMPTE_WORD(r->tc1), SMPTE_WORD(v->record_time_code));
  // Fetched again because storing must have logged an add with the recorded length; the earlier
  // pointer is to the add made when the recording was prepared.
  added = LastAdd();
  ASSERT_TRUE(added);
  EXPECT_EQ(Name(added->name), "Take 1");
  EXPECT_EQ(added->duration, SMPTE_WORD(v->record_time_code));
  // Storing closes the clip by itself, with no unload command.
  EXPECT_EQ(ClipsOf(mav), 0u);
}

TEST_F(VtrDeviceTest, ClosingTheDeviceCancelsThePendingStop) {
  ASSERT_EQ(Wait(Send(ClipBlock(mavCap, kDEVMAN_CMD_CLIP_LOAD, Stuff(1, 33))))->result, 0u);
  const u32 stop = Send(Block(mavCap, kDEVMAN_CMD_STOP, kDEVMAN_MODE_NOW, 77, [](DEVMAN_CMD* b) { b->clipId = 33; }));
  ASSERT_TRUE(ServeUntil([&] { return mav->_PENDING != nullptr; }));
  DEVMAN_DEVICE_DISPOSE(kMAV);
  // The device is gone after the dispose, so the pointer is cleared and only ids and sequence
  // numbers are used from here.
  mav = nullptr;
  ASSERT_TRUE(ServeUntil([&] { return ResultsOf(stop) == 1; }));
  EXPECT_EQ(ResultFor(stop)->result, 3u) << "the device went";
  // Four seconds is past the three the stop would have taken, so a job that outlived its device
  // would answer now and raise the count to 2.
  Pass(4);
  ServeN(10);
  EXPECT_EQ(ResultsOf(stop), 1u);
  EXPECT_EQ(DEV_CLIP_LIST(), nullptr);
  EXPECT_EQ(Now(deckCap2, kDEVMAN_CMD_STOP)->result, 0u) << "the other device still works";
}


TEST_F(VtrDeviceTest, StoredSettingsOfEitherByteOrderOpenAndUnknownOnesAreKept) {
  MED_INFO i = Info("Swapped", 8103, kMED_TYPE_VTR);
  VtrPrefs p;
  VTR_DEFAULT_PREFS(&p);
  p.protocol = 1;
  // An unusual value that shows the whole record was swapped back, not just the protocol.
  p.com_timeout = 77;
  VTR_PREFS_SWIXEL(&p);  // as a machine of the other byte order wrote it
  std::memcpy(i.settings, &p, sizeof p);
  DEVMAN_DEVICE* d = DEVMAN_DEVICE_NEW(&i);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->opened);
  VtrPrefs held;
  std::memcpy(&held, d->info.settings, sizeof held);
  EXPECT_EQ(held.protocol, 1u);
  EXPECT_EQ(held.com_timeout, 77u) << "held in this machine's order from now on";

  MED_INFO j = Info("Unknown", 8104, kMED_TYPE_VTR);
  VTR_DEFAULT_PREFS(&p);
  p.protocol = 77;
  std::memcpy(j.settings, &p, sizeof p);
  d = DEVMAN_DEVICE_NEW(&j);
  ASSERT_TRUE(d);
  // The device exists but stays closed. It can still be captured, and its commands fail with
  // result 3, as the end of the test shows.
  EXPECT_FALSE(d->opened);
  EXPECT_EQ(std::memcmp(d->info.settings, &p, sizeof p), 0) << "nothing of the record is lost";
  EXPECT_TRUE(WasLogged("[VTR] Settings not recognised"));
  DEVMAN_CMD* r = Now(Capture(peer, 8104), kDEVMAN_CMD_PLAY);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 3u);
}

}  // namespace
