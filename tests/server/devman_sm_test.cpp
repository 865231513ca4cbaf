// The sound channel handler over the fake sound layer, through a real loopback client. Fades run
// on fake fader timers the test fires, except where a real timer thread must run under an unload.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "cmd_fixture.h"
#include "framework/ft_file.h"
#include "platform/os_ptimer.h"
#include "server/devman_clip.h"
#include "server/devman_cont.h"
#include "server/devman_sm.h"
#include "sm_fake.h"

namespace {

constexpr u32 kSOUND = 8201;
constexpr u32 kCONTAINER = 710;

// Fixture for a sound channel device whose sound layer is a fake. Commands go through the client
// connection and come back as result blocks, while the tests look directly at the device, its clip
// list and the fake to see what each command did.
class SoundTest : public CmdTest {
 protected:
  // Borrowed from the device manager, so it must not be used after the device is disposed; the
  // closing test sets it to null for that reason.
  DEVMAN_DEVICE* sound = nullptr;
  u32 cap = 0;
  FakeSound fake;
  std::string folder;

  void SetUp() override {
    CmdTest::SetUp();
    DEVMAN_DEVICE_TEST_UNBIND_ALL();
    DEVMAN_KILL();
    // The fake layer and the fake timers go in before the manager starts and the device opens, so
    // no sound or fade in a test can begin on the real ones.
    gFakeSound = &fake;
    SM_SET_LAYER(&kFAKE_SOUND);
    OS_PTIMER_SET_FAKE(true);
    folder = home + "/Sounds";
    std::filesystem::create_directories(folder);
    DEVMAN_CONT_SEAM_RESET();
    QVFSSPEC spec{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(folder, &spec, 1));
    SeamContainer(kCONTAINER, "Sounds", &spec);
    AddEntry(1, "Jingle.aiff");
    // This entry has a name in the container but no file in the folder, so a refusal to record
    // under that name can only come from the container check.
    AddEntry(2, "Existing");
    StartManager();
    MED_INFO i = Info("Channel 1", kSOUND, kMED_TYPE_SOUND);
    SM_CHANNEL_PREFS_INIT(reinterpret_cast<SmChannelPrefs*>(i.settings));
    sound = DEVMAN_DEVICE_NEW(&i);
    ASSERT_TRUE(sound && sound->opened);
    cap = Capture(peer, kSOUND);
    ASSERT_NE(cap, 0u);
  }
  void TearDown() override {
    // The base teardown runs while the fake layer and gFakeSound are still in place, so a sound
    // closed during it is still counted. Only then can an empty live list prove that nothing
    // leaked.
    CmdTest::TearDown();
    OS_PTIMER_SET_FAKE(false);
    SM_SET_LAYER(nullptr);
    EXPECT_TRUE(fake.live.empty()) << "every sound closed with its clip";
    gFakeSound = nullptr;
    DEVMAN_CONT_SEAM_RESET();
  }
  void AddEntry(u32 id, const char* name) {
    QVFSSPEC file{};
    FT_SPEC_FROM_HOST_PATH(folder + "/" + name, &file, 0);
    SeamEntry(id, name, kCONTAINER, 0, &file);
  }
  // Sends a block and serves until the result with the same sequence number arrives. The checks
  // here do not stop the test, so the return value is null when no result came.
  DEVMAN_CMD* Run(const std::vector<u8>& block) {
    const u32 seq = Send(block);
    EXPECT_NE(seq, 0u);
    EXPECT_TRUE(ServeUntil([&] { return ResultFor(seq) != nullptr; }));
    return ResultFor(seq);
  }
  // The key becomes the clip's id for the commands that follow: a clip loaded with key 11 is
  // played with OnClip(11, ...).
  DEVMAN_CMD* Load(u32 entry, u32 key, u32 flags = kCLIPSTUFF_HOT) {
    CLIPSTUFF s{};
    s.entryId = entry;
    s.clientKey = key;
    s.flags = flags;
    return Run(ClipBlock(cap, kDEVMAN_CMD_CLIP_LOAD, s));
  }
  // The edit runs after the clip id is set and before the block is sent, so it can fill in
  // parameters and could even replace the id.
  DEVMAN_CMD* OnClip(u32 key, u16 code, const std::function<void(DEVMAN_CMD*)>& edit = {}) {
    return Run(Block(cap, code, kDEVMAN_MODE_NOW, 77, [&](DEVMAN_CMD* b) {
      b->clipId = key;
      if (edit) edit(b);
    }));
  }
  // Asks for a new recording by container and name. No client key is given; the clip id to use
  // afterwards comes back in the result.
  DEVMAN_CMD* Prepare(const char* name, u32 format = 0) {
    CLIPSTUFF s{};
    s.containerId = kCONTAINER;
    QV_PSTR_FROM_C(s.name, name, 63);
    return Run(ClipBlock(cap, kDEVMAN_CMD_PREPARE_RECORD, s, sizeof(CLIPSTUFF), [&](DEVMAN_CMD* b) { b->param4 = format; }));
  }
  // Head of the clip list, null when it is empty. The tests keep one clip at a time, so the head
  // is the clip under test.
  static DEV_CLIP* Clip() { return DEV_CLIP_LIST(); }
  // Null both without a clip and without a fade, so a test can check that a fade is gone. The cast
  // depends on the record's layout, which the compiler cannot check: moving the task from first
  // place breaks it silently.
  static FaderTask* Fade(DEV_CLIP* c) {
    // The clip's fade record starts with its task.
    return c && c->fadeTask ? *static_cast<FaderTask**>(c->fadeTask) : nullptr;
  }
  // Reads a Pascal string: the length is in byte 0 and the text starts at byte 1.
  static std::string Name(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
};

TEST_F(SoundTest, TheChannelDescribesItselfAndTakesNoCommandOutsideItsClips) {
  const MED_INFO& i = sound->info;
  EXPECT_EQ(i.capabilities, 13177u);
  EXPECT_EQ(i.u.sound.maxOpenClips, 8u);
  EXPECT_EQ(i.u.sound.fifteen, 15u);
  EXPECT_EQ(i.u.sound.zero, 0u);
  EXPECT_EQ(Name(i.description), "Sound Player");
  EXPECT_EQ(Name(i.connection), "Embedded");
  ASSERT_EQ(sound->formatCount, 4u);
  const DEVMAN_REC_FORMAT* f = MEM_DB_AT<DEVMAN_REC_FORMAT>(sound->formats, 0);
  EXPECT_EQ(Name(f->name), "Broadcast");
  // Fixed point with 16 fraction bits: 0xAC44 is 44100, so this is 44100.0 samples a second.
  EXPECT_EQ(f->sampleRate, 0xAC440000u);
  EXPECT_EQ(f->channels, 2u);
  EXPECT_EQ(f->fileFormat, FOURCC("AIFF"));
  EXPECT_EQ(SMPTE_WORD(sound->status.u.clips.position), kSMPTE_NO_TIME);
  // Set Cross never takes the clip path: it reaches the handler, which supports nothing.
  DEVMAN_CMD* r = Run(Block(cap, kDEVMAN_CMD_SET_CROSS));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 2u);
  EXPECT_EQ(Text(r), "Not Supported");
}

TEST_F(SoundTest, LoadOpensAndPrerollsAndTheHotClipDrivesTheStatus) {
  fake.failOpen = true;
  DEVMAN_CMD* r = Load(1, 11);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 3u);
  EXPECT_EQ(Text(r), "[Clips] Device Load Clip failed");
  EXPECT_TRUE(WasLogged("SM_OPEN failed"));
  // A failed open must leave no clip behind; the load below then succeeds with the same key 11.
  EXPECT_EQ(Clip(), nullptr);
  fake.failOpen = false;

  r = Load(1, 11);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->result, 0u) << Text(r);
  EXPECT_TRUE(fake.Called("open Jingle.aiff"));
  EXPECT_TRUE(fake.Called("preroll"));
  ASSERT_TRUE(Clip());
  EXPECT_EQ(Name(Clip()->spec.name), "Jingle.aiff");

  ASSERT_EQ(OnClip(11, kDEVMAN_CMD_PLAY)->result, 0u);
  // The command's result can arrive before the status shows the new state, so the test serves on
  // until it does.
  EXPECT_TRUE(ServeUntil([&] { return sound->status.u.clips.state == 0x101; }));
  EXPECT_EQ(Name(sound->status.clipName), "Jingle.aiff");
  const u32 before = SMPTE_WORD(sound->status.u.clips.position);
  Pass(1.0);
  EXPECT_TRUE(ServeUntil([&] { return SMPTE_WORD(sound->status.u.clips.position) != before; }));
  ASSERT_EQ(OnClip(11, kDEVMAN_CMD_STOP)->result, 0u);
  EXPECT_TRUE(ServeUntil([&] { return sound->status.u.clips.state == 0x102; }));

  ASSERT_EQ(OnClip(11, kDEVMAN_CMD_CLIP_UNLOAD)->result, 0u);
  EXPECT_EQ(Clip(), nullptr);
  EXPECT_TRUE(fake.Called("close"));
  EXPECT_TRUE(ServeUntil([&] { return SMPTE_WORD(sound->status.u.clips.position) == kSMPTE_NO_TIME; }));
}

TEST_F(SoundTest, PitchAndSelectionsOnTheClip) {
  ASSERT_EQ(Load(1, 12)->result, 0u);
  struct Pitch {
    u32 param, rate;
  } pitches[] = {{4, 0x14000}, {16, 0x20000}, {0, 0x10000}};
  // The three pairs fit rate = 0x10000 + param * 0x1000: 4 gives 0x14000, or 1.25 times normal
  // speed, and 16 gives 0x20000, or double. Zero comes last, so it has to bring a doubled rate
  // back to normal.
  for (const Pitch& p : pitches) {
    ASSERT_EQ(OnClip(12, kDEVMAN_CMD_VAR_PLAY, [&](DEVMAN_CMD* b) { b->param1 = p.param; })->result, 0u);
    EXPECT_EQ(fake.last->pitch, p.rate) << p.param;
  }
  const SMPTERec from = SMPTE_REC(SMPTE_MAKE(0, 0, 2, 0)), to = SMPTE_REC(SMPTE_MAKE(0, 0, 5, 0));
  ASSERT_EQ(OnClip(12, kDEVMAN_CMD_SEARCH_TC, [&](DEVMAN_CMD* b) {
              b->tc1 = from;
              b->tc2 = to;
            })->result,
            0u);
  // The selection reaches the sound layer in frames, so the expected values go through the same
  // time code conversion instead of assuming a frame rate.
  EXPECT_EQ(fake.last->selFrom, SMPTE_TIME2FRAMES(SMPTE_WORD(from)));
  EXPECT_EQ(fake.last->selTo, SMPTE_TIME2FRAMES(SMPTE_WORD(to)));
  // Without a second time code nothing is selected.
  fake.calls.clear();
  ASSERT_EQ(OnClip(12, kDEVMAN_CMD_SEARCH_TC, [&](DEVMAN_CMD* b) { b->tc1 = from; })->result, 0u);
  EXPECT_TRUE(fake.calls.empty());
  // An unknown code on the clip fails.
  DEVMAN_CMD* r = OnClip(12, kDEVMAN_CMD_EJECT);
  ASSERT_TRUE(r);
  // Result 3 is a failure on the clip path, unlike the 2 that the channel handler gives for a
  // command it does not support.
  EXPECT_EQ(r->result, 3u);
}

TEST_F(SoundTest, FadeStepsReachTheSoundOnlyFromTheIdleAndAVolumeStopsTheFade) {
  ASSERT_EQ(Load(1, 13)->result, 0u);
  ASSERT_EQ(OnClip(13, kDEVMAN_CMD_FADE, [](DEVMAN_CMD* b) {
              b->param1 = kFADER_FALLING;
              b->param2 = kFADER_CURVE_LINEAR;
              b->param3 = 50;
            })->result,
            0u);
  FaderTask* first = Fade(Clip());
  ASSERT_TRUE(first);
  // Zero is a marker here: if the timer step wrote to the sound itself, the check right after the
  // firing would see it change.
  fake.last->volume = 0;
  ASSERT_TRUE(OS_PTIMER_FAKE_FIRE(first->timer));
  EXPECT_EQ(fake.last->volume, 0u) << "the step leaves the level for the idle";
  ServeN(2);
  EXPECT_EQ(fake.last->volume, first->curve[0]);

  // A second fade replaces the first.
  ASSERT_EQ(OnClip(13, kDEVMAN_CMD_FADE, [](DEVMAN_CMD* b) {
              b->param1 = kFADER_RISING;
              b->param2 = kFADER_CURVE_LINEAR;
              b->param3 = 50;
            })->result,
            0u);
  // The task is fetched again because the earlier pointer belongs to the fade that was just
  // replaced.
  FaderTask* second = Fade(Clip());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->curve[0], FADER_GAIN2VOLUME(1.0f, 0));
  ASSERT_TRUE(OS_PTIMER_FAKE_FIRE(second->timer));
  ServeN(2);
  EXPECT_EQ(fake.last->volume, second->curve[0]);

  ASSERT_EQ(OnClip(13, kDEVMAN_CMD_SET_VOLUME, [](DEVMAN_CMD* b) { b->param1 = 0x00800080; })->result, 0u);
  // A fade left running could write its next step over the volume just set.
  EXPECT_EQ(Fade(Clip()), nullptr) << "the fade is stopped";
  EXPECT_EQ(fake.last->volume, 0x00800080u);
}

TEST_F(SoundTest, UnloadingWhileRealFadeStepsRunFreesNothingUnderThem) {
  // Switched before any fade starts, so each timer below is a real one and its steps can run
  // during the unload.
  OS_PTIMER_SET_FAKE(false);
  for (u32 round = 0; round < 20; ++round) {
    ASSERT_EQ(Load(1, 100 + round)->result, 0u);
    ASSERT_EQ(OnClip(100 + round, kDEVMAN_CMD_FADE, [](DEVMAN_CMD* b) {
                b->param1 = kFADER_FALLING;
                b->param2 = kFADER_CURVE_LINEAR;
                b->param3 = 2;
              })->result,
              0u);
    // Serves 0, 1 or 2 times in turn, so the unload meets the fade at different moments: straight
    // after its start, or once the idle has had a chance to apply a step.
    ServeN(round % 3);
    ASSERT_EQ(OnClip(100 + round, kDEVMAN_CMD_CLIP_UNLOAD)->result, 0u);
    EXPECT_EQ(Clip(), nullptr);
  }
}

TEST_F(SoundTest, FaderFilesLoadFromExtraDataAndSetTheFirstLevel) {
  ASSERT_EQ(Load(1, 14)->result, 0u);
  const u32 words[] = {0x00400040, 0x00800080, 0x01000100};
  // Built by hand because the fader words travel as extra data behind the command.
  DEVMAN_CMD* c = DEVMAN_CMD_NEW(sizeof words);
  c->captureId = cap;
  c->code = kDEVMAN_CMD_LOAD_FADER_FILE;
  c->resultToken = 77;
  c->clipId = 14;
  c->param2 = 1;
  std::memcpy(DEVMAN_CMD_EXTRA(c), words, sizeof words);
  // The size is taken before the swap, while the block's fields are still in host order.
  const u32 size = DEVMAN_CMD_SIZE(c);
  _DEVMAN_SWIXEL_CMD(c);
  std::vector<u8> block(reinterpret_cast<u8*>(c), reinterpret_cast<u8*>(c) + size);
  MEM_DISPOSE_PTR(&c);
  DEVMAN_CMD* r = Run(block);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u) << Text(r);
  EXPECT_EQ(fake.last->volume, words[0]) << "parameter 2 sets the first level at once";
  FaderTask* t = Fade(Clip());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->wordCount, 3u);
  ASSERT_EQ(OnClip(14, kDEVMAN_CMD_START_FADER_FILE)->result, 0u);
  ASSERT_TRUE(OS_PTIMER_FAKE_FIRE(t->timer));
  // Both firings come before the idle runs. The first step stands for words[0] and the second for
  // words[1], so the idle applies just the later one, 0x00800080.
  ASSERT_TRUE(OS_PTIMER_FAKE_FIRE(t->timer));
  ServeN(2);
  EXPECT_EQ(fake.last->volume, words[1]);
  // Without extra data the words come from a container entry's file: none here, so nothing loads.
  r = OnClip(14, kDEVMAN_CMD_LOAD_FADER_FILE, [](DEVMAN_CMD* b) { b->param1 = 4242; });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 3u);
  // The failed load also takes away the fader loaded before it.
  EXPECT_EQ(Fade(Clip()), nullptr);
}

TEST_F(SoundTest, RecordingIntoTheContainerWithTheChosenFormat) {
  DEVMAN_CMD* r = Prepare("Existing");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 3u);
  EXPECT_EQ(Text(r), "Filename already existing");
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // prepare. It has no container entry, so this refusal comes from the disk check.
  std::ofstream(folder + "/On Disk").put('x');
  r = Prepare("On Disk");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 3u);
  EXPECT_EQ(Text(r), "Filename already existing") << "a file already there is never overwritten";
  for (const char* bad : {"..", "a/b", "x]"}) {
    r = Prepare(bad);
    ASSERT_TRUE(r) << bad;
    EXPECT_EQ(r->result, 3u) << bad;
  }
  // Refused prepares must leave neither a clip nor an open sound.
  EXPECT_EQ(Clip(), nullptr);
  EXPECT_TRUE(fake.live.empty());

  r = Prepare("Take 1", 2);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->result, 0u) << Text(r);
  // Copied out now because r is reused for later results. The entry id is handed out at prepare
  // time, and the stored entry must carry the same one.
  const u32 clipId = r->clipId, entryId = r->param2;
  EXPECT_NE(entryId, 0u);
  EXPECT_TRUE(fake.Called("rec-open Take 1"));
  EXPECT_EQ(fake.lastRec.channels, 1u) << "format 2 records mono";
  EXPECT_EQ(fake.lastRec.sampleRate, 0xAC440000u);

  ASSERT_EQ(OnClip(clipId, kDEVMAN_CMD_START_RECORDING)->result, 0u);
  EXPECT_EQ(sound->status.u.clips.state, 0x401u);
  ServeN(3);
  EXPECT_EQ(sound->status.u.clips.state, 0x401u) << "the idle keeps a recording's state";
  ASSERT_EQ(OnClip(clipId, kDEVMAN_CMD_STOP_RECORDING)->result, 0u);
  EXPECT_EQ(sound->status.u.clips.state, 0x02u);
  // Set before the store, which asks the sound layer for the finished file's info. The duration
  // must then appear both in the result's tc1 and in the new container entry.
  fake.info.duration = SMPTE_REC(SMPTE_MAKE(0, 0, 42, 3));
  r = OnClip(clipId, kDEVMAN_CMD_STORE_RECORDED);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->result, 0u) << Text(r);
  EXPECT_EQ(SMPTE_WORD(r->tc1), SMPTE_MAKE(0, 0, 42, 3));
  EXPECT_TRUE(fake.Called("info Take 1"));
  u32 count = 0;
  const DEVMAN_CONT_CALL* calls = DEVMAN_CONT_SEAM_CALLS(&count);
  const DEVMAN_CONT_CALL* added = nullptr;
  // Keeps the last add call recorded, which is the one made by the store.
  for (u32 i = 0; i < count; ++i)
    if (calls[i].call == kDEVMAN_CONT_CALL_ADD_ENTRY) added = &calls[i];
  ASSERT_TRUE(added);
  EXPECT_EQ(Name(added->name), "Take 1");
  EXPECT_EQ(added->entryId, entryId);
  EXPECT_EQ(added->duration, SMPTE_MAKE(0, 0, 42, 3));
  EXPECT_EQ(Clip(), nullptr);
}

TEST_F(SoundTest, PrepareIntoAMissingContainerNamesItInTheText) {
  // The clip path checks the container first; the handler answers the same way on its own.
  DEV_CLIP* c = DEV_CLIP_NEW();
  ASSERT_TRUE(c);
  // The handler is called directly, without the message server, so the test fills in the device
  // and container itself and disposes of the command and the clip at the end.
  c->device = sound;
  c->spec.containerId = 999;
  QV_PSTR_FROM_C(c->spec.name, "Lost");
  DEVMAN_CMD* cmd = DEVMAN_CMD_NEW(0);
  cmd->param1 = 0xBEEF;
  // The handler returns 0 even though the command fails; the failure is reported in the command's
  // result and text. Parameter 1 opens that text as eight hex digits, so 0xBEEF becomes 0000BEEF.
  EXPECT_EQ(_DEVMAN_DEVICE_CLIP_HANDLER_SM(sound, 10, cmd, c), 0u);
  EXPECT_EQ(cmd->result, 3u);
  EXPECT_EQ(Text(cmd), "0000BEEF Container not found");
  EXPECT_TRUE(WasLogged("0000BEEF Container not found"));
  MEM_DISPOSE_PTR(&cmd);
  DEV_CLIP_REMOVE(c);
}

TEST_F(SoundTest, ClosingTheChannelClosesItsSoundsAndFades) {
  ASSERT_EQ(Load(1, 15)->result, 0u);
  ASSERT_EQ(OnClip(15, kDEVMAN_CMD_FADE, [](DEVMAN_CMD* b) {
              b->param1 = kFADER_FALLING;
              b->param2 = kFADER_CURVE_LINEAR;
              b->param3 = 50;
            })->result,
            0u);
  // The fade's fake timer has not been fired, so the channel closes with a fade still pending.
  DEVMAN_DEVICE_DISPOSE(kSOUND);
  sound = nullptr;
  EXPECT_EQ(Clip(), nullptr);
  EXPECT_TRUE(fake.live.empty());
}

}  // namespace
