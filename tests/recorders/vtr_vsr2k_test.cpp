// The VTR object's VideoStore 2000 back ends (the base unit and its slots) against our own
// VideoStore 2000, byte for byte, over a socket pair and over a pseudo-terminal opened through the
// serial layer (the cross fixture): frames and checksums, macro numbers and completions, the clip
// list pages, transports on a slot, off-air clips, slot objects working through their base, and the
// line's time-out and damaged replies.
#include <memory>

#include "cross_fixture.h"
#include "fd_pipe.h"
#include "framework/qv_async.h"
#include "net/cls_pipe_cmtb.h"
#include "recorders/vtr/vtr_vsr2k.h"
#include "vsr2k_emulator.h"
#include "vtr_fixture.h"

namespace {

// Runs a base unit, its slot objects and the emulated box in one thread. Each Step lets the box
// answer, runs the async pass and idles the objects; Until repeats that until a condition holds.
// The events, completions and log lines collected on the way are what the tests check. GetParam
// chooses between the serial layer and a bare socket pair.
class Vsr2kTest : public CrossFixture {
 protected:
  VtrDevice* base = nullptr;
  std::vector<VtrDevice*> slots;
  std::unique_ptr<Vsr2kEmu> emu;
  std::vector<std::pair<VtrDevice*, u16>> events;
  std::vector<VtrDone> done;
  std::vector<std::string> log;
  static inline u8 gMods = 0;

  void SetUp() override {
    SerialTest::SetUp();
    gMods = 0;
    // Answers a modifier query from gMods, where the number asked for is the bit tested.
    VTR_SET_KEY_MODIFIER_HOOK([](i16 which) -> u8 { return (gMods >> which) & 1; });
  }
  void Kill() override {
    // Slots go before the base they work through. A test may already have disposed some of these
    // objects, and disposing a null pointer does nothing.
    for (VtrDevice*& s : slots) VTR_DISPOSE(&s);
    VTR_DISPOSE(&base);
    VTR_SET_KEY_MODIFIER_HOOK(nullptr);
  }
  void Step() override {
    if (emu) emu->Poll();
    _QV_CORE_YIELD_TO_CORE(0);
    // Slots idle before the base, so a change made by the base's idle reaches a slot's idle only
    // in the next pass. A null entry is a slot that was disposed or never made.
    for (VtrDevice* s : slots)
      if (s) VTR_IDLE(s);
    if (base) VTR_IDLE(base);
  }
  template <typename F>
  bool Until(F cond, int passes = 6000) {
    return CrossFixture::Until(cond, passes);
  }
  // Passes until this many ticks of the test clock have gone.
  void Ticks(u32 n) {
    const u32 end = QV_TIMERS_IDLE() + n;
    // The difference is taken unsigned and read as signed, so the comparison still works when the
    // tick counter wraps round between start and end.
    Until([&] { return i32(QV_TIMERS_IDLE() - end) >= 0; }, 100000);
  }

  static u8 Hook(VtrDevice* v, u16 event, const void*, void* ref) {
    // The object is kept with its event because the base and all slots share this hook.
    static_cast<Vsr2kTest*>(ref)->events.emplace_back(v, event);
    return 1;
  }
  static void Done(VtrDevice*, VtrJob* job, u16 status, ConstStringPtr text, void* ref) {
    auto* t = static_cast<Vsr2kTest*>(ref);
    // Copies the kind and the text at once, so the record does not depend on the job or the string
    // after the call. A null text becomes an empty string.
    t->done.push_back({job->kind, status, text ? std::string(reinterpret_cast<const char*>(text + 1), text[0]) : ""});
  }
  bool Logged(const std::string& text) {
    // Moves the new lines into log and then searches everything since the test began, so a line
    // from an earlier step also matches. Where a fresh line matters, compare LoggedCount before
    // and after.
    for (auto& l : LoggedTest::Logged()) log.push_back(std::move(l));
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  int LoggedCount(const std::string& text) {
    // Called only for its side effect of moving the newest lines into log before the count.
    Logged("");
    int n = 0;
    for (const auto& l : log) n += l.find(text) != std::string::npos;
    return n;
  }

  VtrPrefs BasePrefs() {
    VtrPrefs p;
    VTR_DEFAULT_PREFS(&p);
    // Protocol 4 is the base unit; Slot uses 5 for an object that works through it.
    p.protocol = 4;
    p.flags = kVTR_FLAG_FILE_LISTING;
    p.address.kind = kCLS_ADR_SERIAL;
    SetP(p.address.serialName, "ttyT1");  // the socket pair rides on this pipe
    return p;
  }
  // The base unit on the link, on-line with its boards known and its clip list read.
  void Open(VtrPrefs p, bool wait = true) {
    // Link works on the address in p, so it has to run before VTR_NEW is given these settings.
    ASSERT_NO_FATAL_FAILURE(Link(&p.address));
    Str255 n;
    QV_PSTR_FROM_C(n, "VSR");
    base = VTR_NEW(n, &p, 0, Hook, this);
    ASSERT_NE(base, nullptr);
    emu = std::make_unique<Vsr2kEmu>(emuFd);
    emu->line = &line;
    // With the serial layer the pipe has opened its own descriptor, which is fetched from its
    // transport. Otherwise the test attaches one end of the socket pair by hand.
    if (GetParam()) {
      ASSERT_TRUE(CLS_PIPE_IS_OPEN(base->pipe));
      waitFds[0] = static_cast<CLS_PIPE_CMTB*>(base->pipe->xport)->con->fd;
    } else {
      FD_PIPE_ATTACH(base->pipe, sv[0]);
      waitFds[0] = sv[0];
    }
    waitFds[1] = emuFd;
    CLS_PIPE_SET_TAP(Tap, this);
    // Passing false returns before any pass has run, so a test can still change the box's clips
    // before the list is read.
    if (wait) {
      ASSERT_TRUE(Until([&] { return Ready(); }));
    }
  }
  void Open() { Open(BasePrefs()); }
  bool Ready() {
    // The list being ready is not enough: the box must also have been asked for 0x65 once per
    // clip. Otherwise those late requests would turn up among the frames a test looks at.
    Vsr2kInfo i{};
    return VSR2K_INFO(base, &i) && base->online == 1 && i.clip_list_ready && i.slots[0].board == emu->boards[0] &&
           emu->Count(0x65) >= int(emu->clips.size());
  }
  Vsr2kInfo Info() {
    Vsr2kInfo i{};
    VSR2K_INFO(base, &i);
    return i;
  }
  // A slot object on the base's address.
  VtrDevice* Slot(u32 slot, u16 flags) {
    // Copying the base's settings gives the slot the same address, which is what ties it to that
    // base.
    VtrPrefs p = base->prefs;
    p.protocol = 5;
    p.slot = slot;
    p.flags = flags;
    Str255 n;
    QV_PSTR_FROM_C(n, ("Slot " + std::to_string(slot)).c_str());
    VtrDevice* s = VTR_NEW(n, &p, 0, Hook, this);
    // Stored even when creation failed, so the index in slots follows the order of the calls.
    slots.push_back(s);
    return s;
  }
  // The slot states as the box reports them, seen by the base.
  void States(std::initializer_list<std::pair<int, u8>> st) {
    // Slots are numbered from 1 and the arrays from 0. The state is set in the box first, and the
    // wait lasts until the base's own polling has picked it up, since transports decide on the
    // base's copy.
    for (auto [slot, state] : st) emu->states[slot - 1] = state;
    ASSERT_TRUE(Until([&] {
      Vsr2kInfo i = Info();
      for (auto [slot, state] : st)
        if (i.slots[slot - 1].status != state) return false;
      return true;
    }));
  }
  // The next command frame (not a status poll) after `from` frames the box had heard.
  const Vsr2kEmu::Frame* NextCommand(size_t from, u8 command = 0) {
    const Vsr2kEmu::Frame* got = nullptr;
    // Take `from` from frames.size() before the action under test. The four codes skipped are
    // polls that go out all the time. After 600 passes without a match the result is null, which
    // tests also use to show that nothing was sent.
    Until([&] {
      for (size_t i = from; i < emu->frames.size(); ++i) {
        const auto& f = emu->frames[i];
        if (f.command == 0x61 || f.command == 0x68 || f.command == 0x66 || f.command == 0x6A) continue;
        if (command && f.command != command) continue;
        got = &f;
        return true;
      }
      return false;
    }, 600);
    return got;
  }
  u8 Job(VtrDevice* v, u16 kind, const VtrFileEntry* e = nullptr, u32 value = 0) {
    // Giving Done as the completion makes the job asynchronous: the call returns at once and the
    // outcome turns up later in done.
    return VTR_JOB(v, kind, 0, 0, nullptr, &value, e, Done, this);
  }
  static Bytes Data(std::initializer_list<u8> b) { return Bytes(b); }
  void ReadsAListOf(u32 total);
};

// ---- transports ----

struct TransportCase {
  const char* what;
  u16 code;
  // In the shuttle rows 0 runs forward and 1 back, and the same value becomes the second data
  // byte.
  u16 direction;
  i32 speed;
  u8 state;      // of slot 2 (a decoder)
  bool timeCode; // slot 2 has a time code
  u8 command;    // 0: nothing goes out
  Bytes data;
};

TEST_P(Vsr2kTest, TransportsOnADecoderSlot) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // In the 0x30 rows the data is slot, direction and speed. The shuttle speeds fit 1 << (speed -
  // 1): 3 gives 0x04 and 7 gives 0x40, while 9 is held at 0x80, the value rewind and fast forward
  // use. Speed 0 turns into the same 0x20 command as still.
  const TransportCase cases[] = {
      {"stop", 1, 0, 0, 0x04, true, 0x20, {0x02, 0x01}},
      {"still", 2, 0, 0, 0x04, true, 0x20, {0x02, 0x22}},
      {"rewind", 6, 0, 0, 0x04, true, 0x30, {0x02, 0x01, 0x80}},
      {"fast forward", 7, 0, 0, 0x04, true, 0x30, {0x02, 0x00, 0x80}},
      {"shuttle 3 forward", 10, 0, 3, 0x04, true, 0x30, {0x02, 0x00, 0x04}},
      {"shuttle 1 forward from still", 10, 0, 1, 0x08, true, 0x30, {0x02, 0x00, 0x01}},
      {"shuttle 7 back", 10, 1, 7, 0x10, true, 0x30, {0x02, 0x01, 0x40}},
      {"shuttle 9 forward", 10, 0, 9, 0x04, true, 0x30, {0x02, 0x00, 0x80}},
      {"shuttle speed 0 pauses", 10, 0, 0, 0x04, true, 0x20, {0x02, 0x22}},
      {"shuttle back without a time code", 10, 1, 3, 0x04, false, 0, {}},
      {"shuttle on an idle slot", 10, 0, 3, 0x02, true, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    emu->noTime = !c.timeCode;
    emu->timeOf[1] = SMPTE_MAKE(0, 0, 1, 2);
    emu->clipOf[1] = 0x00000101;
    ASSERT_NO_FATAL_FAILURE(States({{2, c.state}}));
    // Waits until the base itself knows whether there is a time code. The backward shuttle depends
    // on it and would otherwise be judged by the previous case.
    ASSERT_TRUE(Until([&] { return VTR_TC_VALID(Info().slots[1].time_code) == c.timeCode; }));
    const size_t from = emu->frames.size();
    base->slot_override = 2;
    EXPECT_EQ(VTR_TRANSPORT(base, c.code, c.direction, c.speed), 1);
    // The override applies to one transport only and is back at 0 when the call returns.
    EXPECT_EQ(base->slot_override, 0u);
    const auto* f = NextCommand(from);
    if (!c.command) {
      // The transport still answered 1: a shuttle that cannot run is dropped quietly, not refused.
      EXPECT_EQ(f, nullptr);
      continue;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->command, c.command);
    EXPECT_EQ(f->data, c.data);
    // Lets the macro complete so the next case starts with no number in use.
    ASSERT_TRUE(Until([&] { return Info().busy_macros == 0; }));
  }
}

TEST_P(Vsr2kTest, ShuttleFrameCarriesMacroOneAndItsChecksum) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(States({{2, 0x04}}));
  // With no macro under way the next one takes number 01, the fifth byte of the frame expected
  // below.
  ASSERT_EQ(Info().busy_macros, 0u);
  VSR2K_SET_CURRENT_SLOT(base, 2);
  ASSERT_EQ(VTR_TRANSPORT(base, 10, 0, 3), 1);
  // The length 06 counts the bytes from 60 to 04. The last byte brings the sum from the length
  // onwards to zero: 06+60+30+01+02+00+04 is 9D, and 100 less 9D is 63, all in hex.
  ASSERT_TRUE(Until([&] { return Wrote(base->pipe, {0x02, 0x06, 0x60, 0x30, 0x01, 0x02, 0x00, 0x04, 0x63}); }));
}

TEST_P(Vsr2kTest, TransportsNeedTheRightBoard) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const size_t from = emu->frames.size();
  base->slot_override = 3;  // an SDI encoder
  // A stop on an encoder and a record on a decoder are refused with 0, unlike the dropped shuttles
  // above, which answer 1.
  EXPECT_EQ(VTR_TRANSPORT(base, 1, 0, 0), 0);
  base->slot_override = 1;  // an SDI decoder
  EXPECT_EQ(VTR_TRANSPORT(base, 65, 0, 0), 0);
  EXPECT_EQ(VTR_TRANSPORT(base, 5, 0, 0), 1) << "standby on does nothing";
  // One check covers all three calls: neither the refused ones nor the accepted one may put a
  // command on the line.
  EXPECT_EQ(NextCommand(from), nullptr);
}

struct PlayCase {
  const char* what;
  u8 state;
  u16 flags;
  u32 in, out;
  u8 command;
  Bytes data;
  // A null pointer means that no log line is looked for in this case.
  const char* logged;
};

TEST_P(Vsr2kTest, PlayDependsOnTheSlotsState) {
  VtrPrefs p = BasePrefs();
  // The points are sent as frames, seconds, minutes and hours in BCD. The in point 0:0:2:0 becomes
  // 00 02 00 00. The out point 0:0:10:0 becomes 24 09 00 00, which is 9 seconds 24 frames: one
  // frame earlier, at 25 frames a second.
  const PlayCase cases[] = {
      {"still: release", 0x08, 0, 0, 0, 0x21, {0x02}, nullptr},
      {"idle: its own clip", 0x02, 0, 0, 0, 0x23, {0x00, 0x00, 0x01, 0x01, 0x02}, nullptr},
      {"playing: play next", 0x04, 0, SMPTE_MAKE(0, 0, 2, 0), 0, 0x2F,
       {0x00, 0x00, 0x05, 0x55, 0x02, 0x00, 0x02, 0x00, 0x00}, "VSR2000: PLAYNEXT"},
      {"playing without play next, in and out", 0x04, kVTR_FLAG_NO_PLAY_NEXT, SMPTE_MAKE(0, 0, 2, 0),
       SMPTE_MAKE(0, 0, 10, 0), 0x25,
       {0x00, 0x00, 0x05, 0x55, 0x02, 0x00, 0x02, 0x00, 0x00, 0x24, 0x09, 0x00, 0x00}, "VSR2000: PLAY_WITH_FTC"},
      {"stopped with an out point", 0x01, 0, 0, SMPTE_MAKE(0, 0, 10, 0), 0x25,
       {0x00, 0x00, 0x05, 0x55, 0x02, 0x00, 0x00, 0x00, 0x00, 0x24, 0x09, 0x00, 0x00}, "VSR2000: PLAY_WITH_FTC"},
      {"stopped: the transport clip", 0x01, 0, 0, 0, 0x23, {0x00, 0x00, 0x05, 0x55, 0x02}, nullptr},
  };
  ASSERT_NO_FATAL_FAILURE(Open(p));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base->prefs.flags = u16(kVTR_FLAG_FILE_LISTING | c.flags);
    // Only the stopped state reports no clip of its own here. In the others the slot holds 0x101,
    // so the frame shows whether the slot's clip or transport_clip 0x555 was chosen.
    emu->clipOf[1] = c.state == 0x01 ? 0xFFFFFFFF : 0x00000101;
    ASSERT_NO_FATAL_FAILURE(States({{2, c.state}}));
    // Both sides are booleans: the base must show clip 0x101 exactly when the state is not the
    // stopped one.
    ASSERT_TRUE(Until([&] { return (Info().slots[1].clip == 0x101) == (c.state != 0x01); }));
    const size_t from = emu->frames.size();
    // The log keeps the lines of earlier cases and two cases share a text, so only the increase is
    // checked.
    const int before = c.logged ? LoggedCount(c.logged) : 0;
    base->slot_override = 2;
    base->transport_clip = 0x0555;
    base->in_point = SMPTE_REC(c.in);
    base->out_point = SMPTE_REC(c.out);
    EXPECT_EQ(VTR_TRANSPORT(base, 3, 0, 0), 1);
    // The play uses up both points, so they cannot leak into the next one.
    EXPECT_EQ(SMPTE_WORD(base->in_point), 0u) << "the points go with the play";
    EXPECT_EQ(SMPTE_WORD(base->out_point), 0u);
    const auto* f = NextCommand(from);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->command, c.command);
    EXPECT_EQ(f->data, c.data);
    if (c.logged) {
      EXPECT_EQ(LoggedCount(c.logged), before + 1);
    }
    ASSERT_TRUE(Until([&] { return Info().busy_macros == 0; }));
  }
}

// ---- the clip list ----

// A box with `total` clips: pages of ten from entry 1 until a page comes back short, then each
// clip's information, and the list as the device server reads it.
void Vsr2kTest::ReadsAListOf(u32 total) {
  ASSERT_NO_FATAL_FAILURE(Open(BasePrefs(), false));
  // Open was told not to wait, so the box's clips are replaced before the base has read any of
  // them.
  emu->clips.clear();
  for (u32 i = 0; i < total; ++i)
    emu->clips.push_back({0x00100000u + i, "Clip" + std::to_string(i), SMPTE_MAKE(0, 0, u8(i % 60), 0)});
  ASSERT_TRUE(Until([&] { return Ready(); }));
  std::vector<Bytes> pages;
  for (const auto* f : emu->All(0x64)) pages.push_back(f->data);
  std::vector<Bytes> want;
  // A page is known to be the last only when it has fewer than ten entries. With 20 clips the loop
  // gives 1, 11 and 21, the last page being empty; with 25 it gives the same three, the last
  // holding five; with 3 it gives only 1.
  for (u32 first = 1; first <= total + 1; first += 10)
    want.push_back({0x60, Vsr2kEmu::Bcd(first / 100), Vsr2kEmu::Bcd(first % 100), 0x10});
  EXPECT_EQ(pages, want);
  EXPECT_EQ(Info().clip_count, total);
  EXPECT_EQ(emu->Count(0x45), int(total));
  EXPECT_EQ(emu->Count(0x65), int(total));
  VtrFileEntry* list = nullptr;
  u32 count = 0;
  ASSERT_EQ(VTR_FILE(base, 57, &count, &list), 1);
  ASSERT_EQ(count, total);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(PS(list[total - 1].name), "Clip" + std::to_string(total - 1));
  EXPECT_EQ(list[total - 1].clip_id, 0x00100000u + total - 1);
  EXPECT_EQ(list[total - 1].file_id, 0x00100000u + total - 1);
  // The out point equals the clip's length: the last of 25 clips has index 24 and so lasts 24
  // seconds.
  EXPECT_EQ(SMPTE_WORD(list[total - 1].out_point), SMPTE_MAKE(0, 0, u8((total - 1) % 60), 0));
  VTR_FILE_LIST_FREE(list);
}

TEST_P(Vsr2kTest, TwentyClipsTakeAThirdPageFromEntry21) { ReadsAListOf(20); }
TEST_P(Vsr2kTest, TwentyFiveClipsEndOnAPageOfFive) { ReadsAListOf(25); }
TEST_P(Vsr2kTest, ThreeClipsEndOnTheFirstPage) { ReadsAListOf(3); }

TEST_P(Vsr2kTest, APageMarkedFFIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // A list page the box marks FF in its first byte changes nothing.
  const u8 page[] = {0x01, 0x02, 0x0E, 0x60, 0x74, 0xFF, 0x00, 0x01, 0x01, 0x00, 0x00, 0x09, 0x99, 0x00};
  const u32 before = Info().clip_count;
  ASSERT_EQ(VSR2K_LOAD_CLIP_LIST(base), 1);
  _VSR2K_FEED(base, page, sizeof page);
  EXPECT_EQ(Info().clip_count, 0u) << "the load under way started from an empty list";
  ASSERT_TRUE(Until([&] { return Info().clip_list_ready == 1; }));
  EXPECT_EQ(Info().clip_count, before);
}

TEST_P(Vsr2kTest, AClipWithoutANameIsListedByItsId) {
  ASSERT_NO_FATAL_FAILURE(Open(BasePrefs(), false));
  emu->clips = {{0x12345678, "", SMPTE_MAKE(0, 0, 3, 0)}};
  ASSERT_TRUE(Until([&] { return Ready(); }));
  VtrFileEntry* list = nullptr;
  u32 count = 0;
  ASSERT_EQ(VTR_FILE(base, 57, &count, &list), 1);
  ASSERT_EQ(count, 1u);
  // The id is written as eight hex digits when the name is empty.
  EXPECT_EQ(PS(list[0].name), "12345678");
  VTR_FILE_LIST_FREE(list);
}

TEST_P(Vsr2kTest, AClipASlotHoldsCannotBeDeleted) {
  ASSERT_NO_FATAL_FAILURE(Open());
  emu->clipOf[0] = 0x00000101;
  ASSERT_NO_FATAL_FAILURE(States({{1, 0x04}}));
  // The refusal rests on the base's copy of the slot's clip, so the test waits for it to arrive
  // before deleting.
  ASSERT_TRUE(Until([&] { return Info().slots[0].clip == 0x101; }));
  VtrFileEntry held{}, free{}, unknown{};
  held.clip_id = 0x101;
  free.clip_id = 0x102;
  unknown.clip_id = 0x999;
  const size_t from = emu->frames.size();
  EXPECT_EQ(VTR_FILE(base, 60, &held, nullptr), 0);
  EXPECT_EQ(VTR_FILE(base, 60, &unknown, nullptr), 0);
  EXPECT_EQ(Info().clip_count, 2u);
  EXPECT_EQ(VTR_FILE(base, 60, &free, nullptr), 1);
  // No pass has run since the call, so the entry leaves the base's list at once, before the box
  // has answered.
  EXPECT_EQ(Info().clip_count, 1u);
  const auto* f = NextCommand(from);
  ASSERT_NE(f, nullptr);
  // The first command since the snapshot is the deletion of 0x102, so the two refused ones never
  // reached the line.
  EXPECT_EQ(f->command, 0x06);
  EXPECT_EQ(f->data, Data({0x00, 0x00, 0x01, 0x02}));
  // Through the other way of naming the entry.
  VtrFileEntry* named = &held;
  EXPECT_EQ(VTR_FILE(base, 60, nullptr, &named), 0);
}

// ---- macros and their completions ----

TEST_P(Vsr2kTest, CompletionStatusesAndTheirLogLines) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(States({{1, 0x04}}));
  struct Case {
    u8 status;
    const char* line;  // nullptr: no error line
  } cases[] = {
      {0x92, "[VSR] Error: \"VTR is in LOCAL MODE. Please check VTR setting: Set VTR in remote mode.\" [CODE 92]"},
      {0x12, "[VSR] Error: \"This Clip ID doesn't exist. Please check Clip ID.\" [CODE 12]"},
      {0x11, "[VSR] Error: \"\" [CODE 11]"},
      {0xA4, nullptr},
      {0x00, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.status));
    emu->finishWith[0x20] = c.status;
    // Taken before each stop, because error lines from the earlier cases stay in the log.
    const int errors = LoggedCount("[VSR] Error:");
    base->slot_override = 1;
    VTR_TRANSPORT(base, 1, 0, 0);
    // From the second case on the count is already above zero, so the wait rests on busy_macros. A
    // transport takes its number within the call, so zero here means that this stop has completed.
    ASSERT_TRUE(Until([&] { return emu->Count(0x20) > 0 && Info().busy_macros == 0; }));
    Ticks(10);
    if (c.line) {
      EXPECT_TRUE(Logged(c.line));
    } else {
      EXPECT_EQ(LoggedCount("[VSR] Error:"), errors);
    }
  }
}

TEST_P(Vsr2kTest, Status161KeepsItsMacroNumberBusy) {
  ASSERT_NO_FATAL_FAILURE(Open());
  emu->finishWith[0x20] = 0xA1;
  base->slot_override = 1;
  VTR_TRANSPORT(base, 1, 0, 0);
  // An empty emu->done means the box has already sent its report for 01, so the number is still
  // busy in spite of it, not for lack of an answer.
  ASSERT_TRUE(Until([&] { return emu->Count(0x20) == 1 && emu->done.empty() && Info().busy_macros == 1; }));
  Ticks(30);
  EXPECT_EQ(Info().busy_macros, 1u) << "number 01 stays busy";
  emu->finishWith[0x20] = 0;
  base->slot_override = 1;
  VTR_TRANSPORT(base, 1, 0, 0);
  ASSERT_TRUE(Until([&] { return emu->Count(0x20) == 2; }));
  EXPECT_EQ(emu->Last(0x20)->macro, 0x02) << "the next macro takes 02";
  // The second macro completes normally and gives 02 back, which leaves 01 as the one still busy.
  ASSERT_TRUE(Until([&] { return Info().busy_macros == 1; }));
  // The box's next report for 01 frees it.
  emu->Finish(0x01, 0);
  ASSERT_TRUE(Until([&] { return Info().busy_macros == 0; }));
  EXPECT_FALSE(Logged("[VSR] Macro Done, but not found"));
}

TEST_P(Vsr2kTest, MacroNumbersGoUpInBcdToFortyEight) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // With completions held back no number is given back, so the 49 stops have to share what there
  // is: 48 go out and the last is dropped with the log line.
  emu->holdDone = true;
  for (int i = 0; i < 49; ++i) {
    base->slot_override = 1;
    VTR_TRANSPORT(base, 1, 0, 0);
  }
  EXPECT_TRUE(Logged("[VSR] No Free Macronums"));
  ASSERT_TRUE(Until([&] { return emu->Count(0x20) == 48; }));
  const auto all = emu->All(0x20);
  EXPECT_EQ(all[0]->macro, 0x01);
  // The numbers count in BCD, so the tenth macro is 0x10 and not 0x0A, and the 48th is 0x48.
  EXPECT_EQ(all[9]->macro, 0x10);
  EXPECT_EQ(all[47]->macro, 0x48);
  emu->Release();
  ASSERT_TRUE(Until([&] { return Info().busy_macros == 0; }));
}

// ---- the line ----

TEST_P(Vsr2kTest, ABadChecksumIsLoggedAndTheCommandGoesAgainAfterItsDeadline) {
  ASSERT_NO_FATAL_FAILURE(Open());
  Ticks(5);
  const size_t tap = tapped.size();
  emu->damageFor[0x61] = 1;
  ASSERT_TRUE(Until([&] { return Logged("VSR2000: CS Error"); }));
  // Counted after the error was logged, so the next increase is the repeated poll.
  const int polls = emu->Count(0x61);
  const u32 at = QV_TIMERS_IDLE();
  ASSERT_TRUE(Until([&] { return emu->Count(0x61) > polls; }));
  // 59 ticks allows one tick of rounding on a deadline of 60, which is one second.
  EXPECT_GE(QV_TIMERS_IDLE() - at, 59u) << "sent again only after the reply's deadline";
  // The damaged reply went no further: nothing but the same sense followed it.
  u32 writes = 0;
  for (size_t i = tap; i < tapped.size(); ++i) writes += tapped[i].pipe == base->pipe && tapped[i].written;
  EXPECT_GE(writes, 2u);
  ASSERT_TRUE(Until([&] { return base->online == 1; }));
}

TEST_P(Vsr2kTest, SilenceGoesOffLineAndTheCommandIsKept) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // Drops earlier events, so an off-line event found below must come from the silence.
  events.clear();
  emu->silent = true;
  base->slot_override = 1;
  // Sent while the box is silent, so it gets no answer before the time-out.
  VTR_TRANSPORT(base, 2, 0, 0);
  ASSERT_TRUE(Until([&] { return Logged("[VSR] Timeout, not responding"); }));
  EXPECT_EQ(base->online, 0);
  ASSERT_TRUE(Until([&] {
    for (auto [v, e] : events)
      if (v == base && e == kVTR_EV_OFFLINE) return true;
    return false;
  }));
  const int stills = emu->Count(0x20);
  emu->silent = false;
  // A higher count alone would not do. The object must also be back on-line and the repeated macro
  // completed.
  ASSERT_TRUE(Until([&] { return base->online == 1 && emu->Count(0x20) > stills && Info().busy_macros == 0; }));
  EXPECT_EQ(emu->Last(0x20)->data, Data({0x01, 0x22})) << "the still goes out again";
}

TEST_P(Vsr2kTest, BoardsVersionAndDiskFigures) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_TRUE(Logged("[VSR] Slot"));
  Vsr2kInfo i = Info();
  EXPECT_EQ(i.slots[1].board, 0x50);
  EXPECT_EQ(i.slots[4].board, 0xFF);
  EXPECT_FALSE(PS(i.version).empty());
  events.clear();
  // Waits 61 seconds at 60 ticks a second, to give the base time to ask for the disk figures again
  // after the events were cleared.
  Ticks(60 * 61);
  ASSERT_TRUE(Until([&] { return base->disk_total[0] == 120000; }));
  // disk_level carries the used space, the same 3500 that the text form shows below.
  EXPECT_EQ(base->disk_level[0], 3500u);
  EXPECT_EQ(PS(Info().disk_size), "120000 Mb");
  EXPECT_EQ(PS(Info().disk_used), "3500 Mb");
  bool disk = false;
  for (auto [v, e] : events) disk |= v == base && e == kVTR_EV_DISK;
  EXPECT_TRUE(disk);
}

TEST_P(Vsr2kTest, LocalModeFollowsTheStatusReply) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(base->local, 0);
  // The sense is inverted: clearing the box's first status byte is what puts the base into local
  // mode.
  emu->status0 = 0x00;
  ASSERT_TRUE(Until([&] { return base->local == 1; }));
  EXPECT_TRUE(VTR_ST(base, kVTR_ST_9_2));
  emu->status1 = 0x20;
  ASSERT_TRUE(Until([&] { return VTR_ST(base, kVTR_ST_0_3); }));
}

// ---- off-air clips ----

TEST_P(Vsr2kTest, AnEmptySlotWithAnOffAirClipPlaysItAfterFiveSeconds) {
  VtrPrefs p = BasePrefs();
  // The array counts from 0, so index 1 belongs to slot 2, whose number ends the play frame below.
  p.slot_clips[1] = 0x00000777;
  ASSERT_NO_FATAL_FAILURE(Open(p));
  const size_t from = emu->frames.size();
  const u32 at = QV_TIMERS_IDLE();
  ASSERT_TRUE(Until([&] { return Logged("[VSR] Started off-air Clip"); }));
  // The delay is five seconds, but it may have started before Open returned, so the check allows
  // one second less: 240 ticks.
  EXPECT_GE(QV_TIMERS_IDLE() - at, 5u * 60 - 60);
  const auto* f = NextCommand(from, 0x23);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->data, Data({0x00, 0x00, 0x07, 0x77, 0x02}));
  // Now the slot holds the clip: no more off-air plays.
  ASSERT_TRUE(Until([&] { return Info().slots[1].clip == 0x777; }));
  const int plays = emu->Count(0x23);
  // Eight seconds is longer than the five-second delay, so a second off-air play would have shown
  // up by now.
  Ticks(8 * 60);
  EXPECT_EQ(emu->Count(0x23), plays);
}

// ---- slot objects ----

struct SlotInfoCase {
  u16 flags;
  const char* description;
  u32 capabilities;
};

TEST_P(Vsr2kTest, SlotObjectsDescribeThemselvesAndMirrorTheirBase) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const SlotInfoCase cases[] = {
      {kVTR_FLAG_OUTPUT_PORT, "VSR Decoder Slot 2", 0x1637},
      {kVTR_FLAG_INPUT_PORT, "VSR Encoder Slot 2", 0x3E0B},
  };
  // Both objects sit on slot 2, so the port flag alone must account for the different descriptions
  // and capabilities.
  for (const auto& c : cases) {
    VtrDevice* s = Slot(2, c.flags);
    ASSERT_NE(s, nullptr);
    VtrDeviceInfo info{};
    ASSERT_EQ(VTR_CONTROL(s, 19, &info, nullptr), 1);
    EXPECT_EQ(PS(info.description), c.description);
    EXPECT_EQ(info.capabilities, c.capabilities);
    EXPECT_EQ(info.maxOpenClips, 999);
    Str255 adr;
    CLS_ADR_TO_STRING(&base->prefs.address, adr);
    EXPECT_EQ(PS(info.connection), PS(adr) + " Slot 2");
  }
  // The first object made, the one with the output port flag.
  VtrDevice* s = slots[0];
  ASSERT_TRUE(Until([&] { return s->online == 1; }));
  emu->clipOf[1] = 0x101;
  emu->timeOf[1] = SMPTE_MAKE(0, 0, 4, 5);
  ASSERT_NO_FATAL_FAILURE(States({{2, 0x04}}));
  // The slot object sends nothing for this. It copies the time the base has read from the box.
  ASSERT_TRUE(Until([&] { return SMPTE_WORD(s->time_code) == SMPTE_MAKE(0, 0, 4, 5); }));
  ASSERT_TRUE(Until([&] { return VTR_ST(s, kVTR_ST_PLAY) && !VTR_ST(s, kVTR_ST_STANDBY); }));
  EXPECT_EQ(SMPTE_WORD(s->slot_times[3]), SMPTE_MAKE(0, 0, 4, 5));
  ASSERT_NO_FATAL_FAILURE(States({{2, 0x01}}));
  // In state 0x01 the slot object must drop its time code, although the box still has one set for
  // this slot.
  ASSERT_TRUE(Until([&] { return !VTR_TC_VALID(s->time_code) && VTR_ST(s, kVTR_ST_STOP); }));
  // The base's status byte 0 and its line state.
  emu->silent = true;
  // The time-out happens on the base's line, and the slot has to follow it off-line.
  ASSERT_TRUE(Until([&] { return s->online == 0; }));
}

TEST_P(Vsr2kTest, ASlotWorksThroughItsBase) {
  ASSERT_NO_FATAL_FAILURE(Open());
  VtrDevice* s = Slot(2, kVTR_FLAG_OUTPUT_PORT);
  ASSERT_TRUE(Until([&] { return s->online == 1; }));
  ASSERT_NO_FATAL_FAILURE(States({{2, 0x01}}));
  const size_t from = emu->frames.size();
  s->transport_clip = 0x102;
  EXPECT_EQ(VTR_TRANSPORT(s, 3, 0, 0), 1);
  const auto* f = NextCommand(from);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->command, 0x23);
  // The slot's own transport_clip and number go into the base's frame: clip 0x102, then slot 2.
  EXPECT_EQ(f->data, Data({0x00, 0x00, 0x01, 0x02, 0x02}));
  EXPECT_EQ(base->slot_override, 0u);
  // A cue through the base: a stop and the standby with its start and no end, done after 75 frames.
  VtrFileEntry e{};
  e.file_id = 0x101;
  const size_t cue = emu->frames.size();
  ASSERT_EQ(Job(s, 39, &e, SMPTE_MAKE(0, 0, 1, 0)), 1);
  ASSERT_NE(NextCommand(cue, 0x2D), nullptr);
  // The clip, the slot, the start as frames, seconds, minutes and hours (00 01 00 00 is one
  // second), and FF bytes for the open end.
  EXPECT_EQ(emu->Last(0x2D)->data, Data({0x00, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
  const u32 at = _VTR_CLOCK_FRAMES();
  ASSERT_TRUE(Until([&] { return !done.empty(); }));
  EXPECT_EQ(done[0].status, kVTR_JOB_OK);
  // The clock was read after the standby had been seen, so up to one of the 75 frames may already
  // have passed.
  EXPECT_GE(_VTR_CLOCK_FRAMES() - at, 74u);
}

TEST_P(Vsr2kTest, ASlotWithoutABaseDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(Open());
  VtrDevice* s = Slot(2, kVTR_FLAG_OUTPUT_PORT);
  ASSERT_TRUE(Until([&] { return s->online == 1; }));
  // The base goes first, the reverse of the usual order. One pass is enough for the slot to notice
  // that it is gone.
  VTR_DISPOSE(&base);
  Step();
  EXPECT_EQ(s->online, 0);
  EXPECT_EQ(VTR_TRANSPORT(s, 3, 0, 0), 0);
  VtrDeviceInfo info{};
  EXPECT_EQ(VTR_CONTROL(s, 19, &info, nullptr), 0);
}

// ---- recording ----

TEST_P(Vsr2kTest, RecordLoadRecordAndUnloadOnAnEncoderSlot) {
  VtrPrefs p = BasePrefs();
  ASSERT_NO_FATAL_FAILURE(Open(p));
  VtrDevice* s = Slot(3, kVTR_FLAG_INPUT_PORT);
  ASSERT_TRUE(Until([&] { return s->online == 1; }));
  VtrFileEntry e{};
  QV_PSTR_FROM_C(e.name, "Evening News");
  e.preset_rate = 5;
  const size_t from = emu->frames.size();
  ASSERT_EQ(Job(s, 64, &e), 1);
  ASSERT_TRUE(Until([&] { return done.size() == 1; }));
  EXPECT_EQ(done[0].status, kVTR_JOB_OK);
  EXPECT_TRUE(Logged("[VSR] New Clip ID"));
  const auto* rate = NextCommand(from, 0x4B);
  ASSERT_NE(rate, nullptr);
  EXPECT_EQ(rate->data, Data({0x03, 0x01, 0x05}));
  // The load chose a new clip id for the slot. The record frame must carry this same id, highest
  // byte first, and the unload names it again as file_id.
  const u32 clip = Info().slots[2].record_clip;
  ASSERT_NE(clip, 0u);
  // Record, then stop 10 seconds later.
  ASSERT_EQ(VTR_TRANSPORT(s, 65, 0, 0), 1);
  const auto* rec = NextCommand(from, 0x2B);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->data, Data({u8(clip >> 24), u8(clip >> 16), u8(clip >> 8), u8(clip), 0x03, 0xFF, 0xFF, 0xFF, 0xFF,
                             0, 0, 0, 0, 0}));
  // 600 ticks are ten seconds at 60 ticks a second, the length checked at the end.
  Ticks(600);
  ASSERT_EQ(VTR_TRANSPORT(s, 66, 0, 0), 1);
  ASSERT_TRUE(Until([&] { return emu->Count(0x20) > 0; }));
  EXPECT_EQ(emu->Last(0x20)->data, Data({0x03, 0x01}));
  VtrFileEntry u{};
  QV_PSTR_FROM_C(u.name, "Evening News");
  u.file_id = clip;
  ASSERT_EQ(Job(s, 67, &u), 1);
  ASSERT_TRUE(Until([&] { return done.size() == 2; }));
  EXPECT_EQ(done[1].status, kVTR_JOB_OK);
  const auto* name = emu->Last(0x41);
  ASSERT_NE(name, nullptr);
  ASSERT_EQ(name->data.size(), 59u);
  // The name starts after the four bytes of the clip id. It has twelve characters, so it fills
  // bytes 4 to 15 and a zero follows at 16.
  EXPECT_EQ(std::string(name->data.begin() + 4, name->data.begin() + 16), "Evening News");
  EXPECT_EQ(name->data[16], 0);
  // Ten seconds of recording (the edit delays move both ends alike).
  const u32 frames = SMPTE_TIME2FRAMES(SMPTE_WORD(s->record_time_code));
  // Ten seconds are 250 frames at 25 a second. Two frames either way allow for the ticks and
  // passes between record and stop.
  EXPECT_NEAR(double(frames), double(SMPTE_TIME2FRAMES(SMPTE_MAKE(0, 0, 10, 0))), 2.0);
}

TEST_P(Vsr2kTest, AFailedEncodingFailsTheUnload) {
  ASSERT_NO_FATAL_FAILURE(Open());
  VtrDevice* s = Slot(3, kVTR_FLAG_INPUT_PORT);
  ASSERT_TRUE(Until([&] { return s->online == 1; }));
  // The record command itself is accepted and only its completion reports 0x53. The failure has to
  // be remembered until the unload asks for it.
  emu->finishWith[0x2B] = 0x53;
  ASSERT_EQ(VTR_TRANSPORT(s, 65, 0, 0), 1);
  ASSERT_TRUE(Until([&] { return Logged("[VSR] Encoding failed"); }));
  EXPECT_TRUE(Logged("[CODE 53]"));
  VtrFileEntry u{};
  QV_PSTR_FROM_C(u.name, "Take");
  ASSERT_EQ(Job(s, 67, &u), 1);
  ASSERT_TRUE(Until([&] { return !done.empty(); }));
  EXPECT_EQ(done[0].status, kVTR_JOB_FAILED);
}

TEST_P(Vsr2kTest, ARecordLoadWhileTheListLoadsFinishesStillLoading) {
  ASSERT_NO_FATAL_FAILURE(Open());
  VtrDevice* s = Slot(3, kVTR_FLAG_INPUT_PORT);
  ASSERT_TRUE(Until([&] { return s->online == 1; }));
  emu->holdDone = true;  // the list's 44 does not complete
  ASSERT_EQ(VSR2K_LOAD_CLIP_LIST(base), 1);
  EXPECT_EQ(VSR2K_LOAD_CLIP_LIST(base), 0) << "one load at a time";
  VtrFileEntry e{};
  QV_PSTR_FROM_C(e.name, "Take");
  ASSERT_EQ(Job(s, 64, &e), 1);
  ASSERT_TRUE(Until([&] { return !done.empty(); }));
  // The load does not wait for the list: it ends at once as failed, with a text that says why.
  EXPECT_EQ(done[0].status, kVTR_JOB_FAILED);
  EXPECT_EQ(done[0].text, "Still loading Clips");
  emu->holdDone = false;
  emu->Release();
  // Once the held completion is released the list load still finishes, so the failed job has not
  // disturbed it.
  ASSERT_TRUE(Until([&] { return Info().clip_list_ready == 1; }));
}

// ---- what used to hang or outlive the object ----

TEST_P(Vsr2kTest, ARefusedMacroFinishesItsJobFailed) {
  ASSERT_NO_FATAL_FAILURE(Open());
  VtrDevice* s = Slot(3, kVTR_FLAG_INPUT_PORT);
  ASSERT_TRUE(Until([&] { return s->online == 1; }));
  // 0x4B is what the load sends for its preset rate and 0x41 carries the name at the unload, so
  // each job meets a refusal of its own.
  emu->refuse[0x4B] = 1;
  emu->refuse[0x41] = 1;
  VtrFileEntry e{};
  QV_PSTR_FROM_C(e.name, "Take");
  e.preset_rate = 5;
  ASSERT_EQ(Job(s, 64, &e), 1);
  ASSERT_EQ(Job(s, 67, &e), 1);
  // The second job can only start once the first has ended, so two completions show that a refusal
  // does not block the queue.
  ASSERT_TRUE(Until([&] { return done.size() == 2; }));
  EXPECT_EQ(done[0].kind, 64);
  EXPECT_EQ(done[0].status, kVTR_JOB_FAILED);
  EXPECT_EQ(done[1].kind, 67);
  EXPECT_EQ(done[1].status, kVTR_JOB_FAILED);
  EXPECT_TRUE(Logged("VSR2000: NAK!"));
  EXPECT_EQ(Info().busy_macros, 0u) << "the refused numbers are free again";
  // The queue goes on.
  emu->refuse.clear();
  e.preset_rate = 0;
  ASSERT_EQ(Job(s, 64, &e), 1);
  ASSERT_TRUE(Until([&] { return done.size() == 3; }));
  EXPECT_EQ(done[2].status, kVTR_JOB_OK);
}

TEST_P(Vsr2kTest, AMacroDroppedForWantOfANumberFinishesItsJobFailed) {
  ASSERT_NO_FATAL_FAILURE(Open());
  VtrDevice* s = Slot(3, kVTR_FLAG_INPUT_PORT);
  ASSERT_TRUE(Until([&] { return s->online == 1; }));
  emu->holdDone = true;
  // Takes all 48 macro numbers on another slot. With completions held back, none comes free for
  // the job below.
  for (int i = 0; i < 48; ++i) {
    base->slot_override = 1;
    VTR_TRANSPORT(base, 1, 0, 0);
  }
  ASSERT_EQ(Info().busy_macros, 48u);
  VtrFileEntry e{};
  QV_PSTR_FROM_C(e.name, "Take");
  // A preset rate gives the load a macro to send, and that macro finds no number left.
  e.preset_rate = 5;
  ASSERT_EQ(Job(s, 64, &e), 1);
  ASSERT_TRUE(Until([&] { return !done.empty(); }));
  EXPECT_EQ(done[0].status, kVTR_JOB_FAILED);
  // The job's text is the log line itself, so the caller learns the reason without reading the
  // log.
  EXPECT_EQ(done[0].text, "[VSR] No Free Macronums");
  EXPECT_TRUE(Logged("[VSR] No Free Macronums"));
  emu->Release();
}

TEST_P(Vsr2kTest, JobDelaysEndWithTheirObject) {
  ASSERT_NO_FATAL_FAILURE(Open());
  VtrDevice* s = Slot(2, kVTR_FLAG_OUTPUT_PORT);
  ASSERT_TRUE(Until([&] { return s->online == 1; }));
  VtrFileEntry e{};
  e.file_id = 0x101;
  ASSERT_EQ(Job(s, 39, &e, SMPTE_MAKE(0, 0, 1, 0)), 1);
  ASSERT_EQ(Job(base, 11), 1);
  // Ten ticks are about four frames, well short of the 75 of the cue and the 50 of the step, so
  // both delays are still running at the disposal.
  Ticks(10);
  ASSERT_TRUE(done.empty());
  VTR_DISPOSE(&slots[0]);
  VTR_DISPOSE(&base);
  // Both completions come from the disposals themselves, since no pass has run in between.
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].status, kVTR_JOB_FAILED);
  EXPECT_EQ(done[1].status, kVTR_JOB_FAILED);
  // The delays would have fired by now: nothing reaches the objects that are gone.
  for (int i = 0; i < 400; ++i) {
    // 400 ticks are more than six seconds, past both delays. Only the clock and the async pass
    // run, as there is no object left to idle.
    AdvanceTicks(1);
    _QV_CORE_YIELD_TO_CORE(0);
  }
  EXPECT_EQ(done.size(), 2u);
}

TEST_P(Vsr2kTest, AStepBackNeedsATimeCode) {
  ASSERT_NO_FATAL_FAILURE(Open());
  emu->noTime = true;
  ASSERT_EQ(Job(base, 12), 1);
  ASSERT_TRUE(Until([&] { return !done.empty(); }));
  // Without a time code there is no position to go back from, so the job fails. The step forward
  // below does not need one.
  EXPECT_EQ(done[0].status, kVTR_JOB_FAILED);
  const size_t from = emu->frames.size();
  ASSERT_EQ(Job(base, 11), 1);
  const auto* f = NextCommand(from, 0x30);
  ASSERT_NE(f, nullptr);
  // Slot 1, forward, and FF as the speed byte, a value that none of the shuttles above uses.
  EXPECT_EQ(f->data, Data({0x01, 0x00, 0xFF}));
  const u32 at = _VTR_CLOCK_FRAMES();
  ASSERT_TRUE(Until([&] { return done.size() == 2; }));
  EXPECT_EQ(done[1].status, kVTR_JOB_OK);
  // The step is held for 50 frames, less the one that may pass before the command is seen.
  EXPECT_GE(_VTR_CLOCK_FRAMES() - at, 49u);
}

// Every test of the suite runs twice: false uses the bare socket pair, true the pseudo-terminal
// opened through the serial layer.
INSTANTIATE_TEST_SUITE_P(Link, Vsr2kTest, ::testing::Bool(), LinkName);

// ---- without a line ----

class Vsr2kDummyTest : public VtrTest {};

TEST_F(Vsr2kDummyTest, TheDummyKindCountsAsOnLineAndSendsNothing) {
  VtrPrefs p = Prefs(4);
  p.address.kind = kCLS_ADR_LOOP;
  vtr = Make(p, "VSR");
  ASSERT_NE(vtr, nullptr);
  EXPECT_EQ(PS(vtr->type_name), "Sony VideoStore 2000");
  Frame(3);
  // No box answers here, so the on-line state comes from the address kind alone.
  EXPECT_EQ(vtr->online, 1);
  VtrDeviceInfo info{};
  ASSERT_EQ(VTR_CONTROL(vtr, 19, &info, nullptr), 1);
  EXPECT_EQ(PS(info.description), "VideoStore 2000 (Base Unit)");
  EXPECT_EQ(info.capabilities, 0x200u);
  EXPECT_EQ(VTR_CONTROL(vtr, 20, nullptr, nullptr), 0);
  SMPTERec t{};
  // The base unit has no time of its own to give, so the call answers 0.
  EXPECT_EQ(vtr->ops.time(vtr, 32, &t), 0);
  VtrFileEntry* disk = nullptr;
  ASSERT_EQ(VTR_FILE(vtr, 56, nullptr, &disk), 1);
  EXPECT_EQ(PS(disk->name), "VSR Disk");
  VTR_FILE_LIST_FREE(disk);
}

TEST_F(Vsr2kDummyTest, AMissingSerialPortFailsTheSetup) {
  VtrPrefs p = Prefs(4);
  p.address.kind = kCLS_ADR_SERIAL;
  QV_PSTR_FROM_C(p.address.serialName, "no such port");
  // The port is opened while the object is being made, so a name that does not exist already fails
  // the creation and no object is returned.
  EXPECT_EQ(Make(p), nullptr);
}

}  // namespace
