// Clips and the media player handler over the simulation players: a deck without clips (type 14)
// takes the handler path, a disk server with 20 play clips and one record clip (type 30) the clip
// path. The container look-ups answer from the seam's table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "framework/qvt.h"

#include "cmd_fixture.h"
#include "platform/os_folders.h"
#include "players/mpr.h"
#include "server/devman_clip.h"
#include "server/devman_cont.h"

namespace {

// Player ids and device ids are separate number spaces: a device carries the id of its player in
// its settings, so disposing the device leaves the player findable under its own id.
constexpr u32 kDECK = 501, kDISK = 502;                // player ids
constexpr u32 kTAPE_DEV = 9014, kDISK_DEV = 9030;      // device ids
constexpr u32 kCONTAINER = 600;

DEVSETUP PlayerSetup(u16 type, const char* name, u32 id) {
  DEVSETUP s{};
  s.type = type;
  QV_PSTR_FROM_C(s.name, name, 63);
  s.deviceId = id;
  return s;
}

// Each test runs with one tape device and one disk device, both captured by the default client.
// Helpers that take no peer or capture work as that client on the disk.
class ClipTest : public CmdTest {
 protected:
  DEVMAN_DEVICE* tape = nullptr;
  DEVMAN_DEVICE* disk = nullptr;
  u32 tapeCap = 0, diskCap = 0;

  // The order matters: the manager is stopped, the player setup file and the container entries are
  // put in place, and only then is it started again, so that the devices made afterwards find
  // their players. Captures come last because they need the devices. A failed assertion here skips
  // the test body.
  void SetUp() override {
    CmdTest::SetUp();
    DEVMAN_DEVICE_TEST_UNBIND_ALL();
    DEVMAN_KILL();
    std::filesystem::create_directories(home + "/TAVIK Test Settings");
    std::ofstream f(home + "/TAVIK Test Settings/MPR Device Setup.intel", std::ios::binary);
    const DEVSETUP players[] = {PlayerSetup(kMPR_DUMMY, "Sim Deck", kDECK), PlayerSetup(kMPR_DUMMY_DISK, "Sim Disk", kDISK)};
    f.write(reinterpret_cast<const char*>(players), sizeof players);
    // Closed by hand because the stream lives to the end of SetUp, and its buffered bytes must be
    // in the file before StartManager.
    f.close();
    DEVMAN_CONT_SEAM_RESET();
    SeamContainer(kCONTAINER, "Media");
    // Entries 1 to 4 are the loadable clips. An id outside this table, such as 99, serves as the
    // missing file, and entry 77 is there for the name clash in the recording test.
    for (u32 id : {1u, 2u, 3u, 4u}) AddEntry(id, ("Clip " + std::to_string(id)).c_str());
    AddEntry(77, "Existing");
    StartManager();
    tape = NewPlayerDevice("Tape", kTAPE_DEV, kDECK);
    disk = NewPlayerDevice("Disk", kDISK_DEV, kDISK);
    tapeCap = Capture(peer, kTAPE_DEV);
    diskCap = Capture(peer, kDISK_DEV);
    ASSERT_NE(tapeCap, 0u);
    ASSERT_NE(diskCap, 0u);
  }
  void TearDown() override {
    CmdTest::TearDown();
    DEVMAN_CONT_SEAM_RESET();
  }
  static void AddEntry(u32 id, const char* name) { SeamEntry(id, name, kCONTAINER, 1000 + id); }
  // The player id goes into the first four bytes of the settings. It is copied bytewise because
  // settings is a plain byte array.
  static DEVMAN_DEVICE* NewPlayerDevice(const char* name, u32 id, u32 player) {
    MED_INFO i = Info(name, id, kMED_TYPE_PLAYER);
    std::memcpy(i.settings, &player, sizeof player);
    return DEVMAN_DEVICE_NEW(&i);
  }

  // A key of 0 leaves the numbering to the server; any other key comes back as the command's
  // clipId and names the clip in later commands.
  static CLIPSTUFF Stuff(u32 entry, u32 key, u32 flags = 0, const char* name = "") {
    CLIPSTUFF s{};
    s.entryId = entry;
    s.clientKey = key;
    s.flags = flags;
    QV_PSTR_FROM_C(s.name, name, 63);
    return s;
  }
  // Sends the block and serves until its result came back.
  DEVMAN_CMD* Run(const std::vector<u8>& block, Peer* p = nullptr) {
    p = p ? p : peer;
    // The sequence id ties the answer to this block. It is read big-endian at byte 152 of the raw
    // result, after a size check, so results of other commands and short messages are passed over.
    const u32 seq = Send(block, p);
    EXPECT_NE(seq, 0u);
    DEVMAN_CMD* r = nullptr;
    EXPECT_TRUE(ServeUntil([&] {
      auto got = p->Of(kDEVMAN_MSG_CMD_RESULT);
      for (size_t i = 0; i < got.size(); ++i)
        if (got[i].data.size() >= sizeof(DEVMAN_CMD) && BE(got[i].data, 152) == seq) return true;
      return false;
    }));
    for (auto& g : p->Of(kDEVMAN_MSG_CMD_RESULT))
      if (g.data.size() >= sizeof(DEVMAN_CMD) && BE(g.data, 152) == seq) {
        // The decoded command is kept in the fixture's results, so tests use the pointer without
        // freeing it. Without a matching result the method returns nullptr, which is why callers
        // assert on it first.
        r = DEVMAN_DECODE_CMD(g.data.data(), u32(g.data.size()));
        results.push_back(r);
      }
    return r;
  }
  // Sends an immediate command with result token 77; edit fills in the fields that the particular
  // command needs, such as clipId or param1.
  DEVMAN_CMD* Plain(u32 cap, u16 code, const std::function<void(DEVMAN_CMD*)>& edit = {}, Peer* p = nullptr) {
    return Run(Block(cap, code, kDEVMAN_MODE_NOW, 77, edit), p);
  }
  // Loads on the disk. A second client has to pass itself as p, so that its own capture goes into
  // the block and the clip is counted as that client's.
  DEVMAN_CMD* Load(u32 entry, u32 key, u32 flags = 0, Peer* p = nullptr) {
    return Run(ClipBlock(p ? CapOf(p) : diskCap, kDEVMAN_CMD_CLIP_LOAD, Stuff(entry, key, flags)), p);
  }
  std::map<Peer*, u32> caps;
  // Looks with count before indexing, so asking for an unlisted peer adds no zero capture to the
  // map; such a peer gets diskCap.
  u32 CapOf(Peer* p) { return caps.count(p) ? caps[p] : diskCap; }
  // The clip list is shared by all devices, so the clips have to be picked out by their device
  // pointer.
  static u32 ClipsOf(const DEVMAN_DEVICE* d) {
    u32 n = 0;
    for (DEV_CLIP* c = DEV_CLIP_LIST(); c; c = c->next) n += c->device == d;
    return n;
  }
  // Counts the recorded container calls of one kind, which lets a test prove that something was
  // not called.
  static u32 Calls(u16 which) {
    u32 n = 0, count = 0;
    const DEVMAN_CONT_CALL* calls = DEVMAN_CONT_SEAM_CALLS(&count);
    for (u32 i = 0; i < count; ++i) n += calls[i].call == which;
    return n;
  }
};

// ---- Clip Load ----

TEST_F(ClipTest, ClipLoadChecksSizeAndEntryAndAnswersWasOpenForTheSameKey) {
  // Entry 1 exists, so only the extra size of 100 can be the reason for the refusal. No clip may
  // be left behind by it.
  DEVMAN_CMD* r = Run(ClipBlock(diskCap, kDEVMAN_CMD_CLIP_LOAD, Stuff(1, 42), 100));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 3u);
  EXPECT_EQ(Text(r), "Datasize error");
  EXPECT_EQ(ClipsOf(disk), 0u);

  // Here the size is right and the look-up fails, since no entry 99 was registered.
  r = Load(99, 42);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 3u);
  EXPECT_EQ(Text(r), "[Clips] Can't find file in container");
  EXPECT_EQ(ClipsOf(disk), 0u);

  r = Load(1, 42);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u) << Text(r);
  EXPECT_EQ(Text(r), "Command OK");
  EXPECT_EQ(r->clipId, 42u);
  ASSERT_EQ(ClipsOf(disk), 1u);
  EXPECT_NE(DEV_CLIP_LIST()->deviceClipRef, 0u);  // the player's clip ref came back
  // The name is a Pascal string: byte 0 holds the length, here 6, and the characters start at byte
  // 1.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(DEV_CLIP_LIST()->spec.name + 1), DEV_CLIP_LIST()->spec.name[0]), "Clip 1");

  // Repeating the load with the same entry and key succeeds without a second clip. Only the text
  // tells the two cases apart, as the result is 0 in both.
  r = Load(1, 42);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u);
  EXPECT_EQ(Text(r), "Command OK (Was open)");
  EXPECT_EQ(ClipsOf(disk), 1u);
}

TEST_F(ClipTest, ClientKeyZeroGetsServerNumberOneBackInHostOrder) {
  DEVMAN_CMD* r = Load(2, 0);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->result, 0u) << Text(r);
  EXPECT_EQ(r->clipId, 1u);
  // The returned CLIPSTUFF stays as the server holds it (host order), with the server number.
  ASSERT_GE(r->extraSize, sizeof(CLIPSTUFF));
  // Copied out rather than cast, so the fields can be read whatever the alignment of the extra
  // data.
  CLIPSTUFF back;
  std::memcpy(&back, DEVMAN_CMD_EXTRA(r), sizeof back);
  EXPECT_EQ(back.clipNumber, 1u);
  EXPECT_EQ(back.entryId, 2u);
  // The next load with key 0 gets 2: server numbers count up from clip to clip and do not follow
  // the entry id, which is 3 here.
  r = Load(3, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->clipId, 2u);
}

TEST_F(ClipTest, LimitRefusesAThirdClipUnlessHotUnloadsTheOthers) {
  ASSERT_EQ(Load(1, 11)->result, 0u);
  ASSERT_EQ(Load(2, 12)->result, 0u);
  // The limit is lowered only after two loads, so the device stands exactly at it and the next
  // load is the first to be refused. That refusal has its own result, 4, not the 3 of the other
  // load errors.
  disk->info.u.player.maxOpenClips = 2;
  DEVMAN_CMD* r = Load(3, 13);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 4u);
  EXPECT_EQ(Text(r), "[Clips] To many open clips");
  EXPECT_EQ(ClipsOf(disk), 2u);

  // A hot load makes room by unloading every other clip of the device, not just one: the count
  // goes from 2 to 1, and the clip left is entry 3.
  r = Load(3, 13, kCLIPSTUFF_HOT);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u) << Text(r);
  ASSERT_EQ(ClipsOf(disk), 1u);
  EXPECT_EQ(DEV_CLIP_LIST()->spec.entryId, 3u);
  EXPECT_EQ(DEV_CLIP_LIST()->hot, 1);
  EXPECT_EQ(DEV_CLIP_FIND_HOT_CLIP(disk), DEV_CLIP_LIST());
}

// ---- the clip path's errors ----

TEST_F(ClipTest, ClipDeviceCommandsWithoutAKnownClipFail) {
  // Nothing is loaded in this test, so neither 0 nor 5 names a clip. The result is 3 throughout,
  // but Unload and Store Recorded have texts of their own, which is why the text is part of each
  // case.
  struct Case {
    u16 code;
    u32 clipId;
    const char* text;
  } cases[] = {
      {kDEVMAN_CMD_PLAY, 0, "No Clip Found"},
      {kDEVMAN_CMD_STOP, 5, "No Clip Found"},
      {kDEVMAN_CMD_CLIP_UNLOAD, 5, "Clip not found"},
      {kDEVMAN_CMD_STORE_RECORDED, 5, "Record Clip not found"},
  };
  for (const Case& c : cases) {
    DEVMAN_CMD* r = Plain(diskCap, c.code, [&](DEVMAN_CMD* b) { b->clipId = c.clipId; });
    ASSERT_TRUE(r) << c.code;
    EXPECT_EQ(r->result, 3u) << c.code;
    EXPECT_EQ(Text(r), c.text) << c.code;
  }
}

TEST_F(ClipTest, ClipCommandsReachThePlayersClip) {
  ASSERT_EQ(Load(1, 21)->result, 0u);
  // The client knows the clip as 21 and the player knows it by this reference. Comparing it with
  // the last control call shows that the server translated one into the other.
  const u32 ref = DEV_CLIP_LIST()->deviceClipRef;
  DEVMAN_CMD* r = Plain(diskCap, kDEVMAN_CMD_PLAY, [](DEVMAN_CMD* b) { b->clipId = 21; });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u) << Text(r);
  EXPECT_EQ(DEVMAN_MPR_TEST_LAST_CONTROL()->cmd, kMPR_PLAY);
  EXPECT_EQ(DEVMAN_MPR_TEST_LAST_CONTROL()->clipRef, ref);
  // The status is waited for separately, because the command's result does not promise that the
  // player's new state has already arrived.
  EXPECT_TRUE(ServeUntil([&] { return disk->status.u.clips.state & 0x01; }));
  // A code the clip handler has no player command for.
  r = Plain(diskCap, kDEVMAN_CMD_EJECT, [](DEVMAN_CMD* b) { b->clipId = 21; });
  ASSERT_TRUE(r);
  // The clip path answers an unmapped code with 3, whereas the deck's handler path answers its
  // unsupported code with 2 and "Not Supported".
  EXPECT_EQ(r->result, 3u);
  EXPECT_EQ(Text(r), "Command failed");
}

// ---- the open-clip count ----

TEST_F(ClipTest, LoadsAndUnloadsCountTheClipsIntoTheStatus) {
  ASSERT_EQ(Load(1, 31)->result, 0u);
  ASSERT_EQ(Load(2, 32)->result, 0u);
  DEV_CLIP_UPDATE_CLIPSTATUS(disk);
  EXPECT_EQ(disk->status.u.clips.openClips, 2u);
  EXPECT_TRUE(disk->status.u.clips.state & 0x100);
  for (u32 key : {31u, 32u}) {
    DEVMAN_CMD* r = Plain(diskCap, kDEVMAN_CMD_CLIP_UNLOAD, [&](DEVMAN_CMD* b) { b->clipId = key; });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, 0u) << Text(r);
  }
  EXPECT_EQ(ClipsOf(disk), 0u);
  disk->status.u.clips.state |= 0x100;  // as a player's status may have left it
  // With no clip open the update has to clear the whole state word, including the bit set by hand
  // above. The position becomes "no time" instead of zero, since 00:00:00:00 is a valid time code.
  DEV_CLIP_UPDATE_CLIPSTATUS(disk);
  EXPECT_EQ(disk->status.u.clips.openClips, 0u);
  EXPECT_EQ(disk->status.u.clips.state, 0u);
  EXPECT_EQ(SMPTE_WORD(disk->status.u.clips.position), kSMPTE_NO_TIME);
  EXPECT_EQ(disk->status.u.clips.time2, 0u);
}

TEST_F(ClipTest, ADisposedDeviceTakesItsClipsAlong) {
  ASSERT_EQ(Load(1, 41)->result, 0u);
  ASSERT_EQ(ClipsOf(disk), 1u);
  DEVMAN_DEVICE_DISPOSE(kDISK_DEV);
  // The only clip belonged to the disk, so the shared list must be empty and hold no entry
  // pointing to the disposed device.
  EXPECT_EQ(DEV_CLIP_LIST(), nullptr);
}

// ---- recording ----

TEST_F(ClipTest, RecordingRegistersTheFileWithItsOutPoint) {
  // A recording has no entry yet, so entry and key stay 0, and container and name say where the
  // file is to go. The block is sized for the record settings behind the CLIPSTUFF.
  auto prepare = [&](const char* name) {
    CLIPSTUFF s = Stuff(0, 0, 0, name);
    s.containerId = kCONTAINER;
    return Run(ClipBlock(diskCap, kDEVMAN_CMD_PREPARE_RECORD, s, sizeof(CLIPSTUFF) + kDEVMAN_RECORD_SETTINGS_SIZE));
  };
  // The name belongs to entry 77 in the same container. The refusal has to come before a record
  // clip is made.
  DEVMAN_CMD* r = prepare("Existing");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 3u);
  EXPECT_EQ(Text(r), "Filename already existing");
  EXPECT_EQ(ClipsOf(disk), 0u);

  r = prepare("Take 1");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->result, 0u) << Text(r);
  // Both ids are saved now because r is reused below: clipId addresses the record clip in the next
  // commands, and param2 is the entry id the stored file must end up with.
  const u32 clipId = r->clipId, entryId = r->param2;
  EXPECT_NE(clipId, 0u);
  EXPECT_NE(entryId, 0u);
  EXPECT_EQ(DEVMAN_MPR_TEST_LAST_CONTROL()->cmd, kMPR_OPEN_RECORD);

  auto onClip = [&](DEVMAN_CMD* b) { b->clipId = clipId; };
  ASSERT_EQ(Plain(diskCap, kDEVMAN_CMD_START_RECORDING, onClip)->result, 0u);
  // The test clock moves only when told to, so these two seconds are what gives the recording a
  // length other than zero.
  Pass(2.0);
  ASSERT_EQ(Plain(diskCap, kDEVMAN_CMD_STOP_RECORDING, onClip)->result, 0u);
  r = Plain(diskCap, kDEVMAN_CMD_STORE_RECORDED, onClip);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->result, 0u) << Text(r);
  // Storing ends the record clip as well; a client has no separate unload to send.
  EXPECT_EQ(ClipsOf(disk), 0u);
  u32 count = 0;
  const DEVMAN_CONT_CALL* calls = DEVMAN_CONT_SEAM_CALLS(&count);
  const DEVMAN_CONT_CALL* last = nullptr;
  for (u32 i = 0; i < count; ++i)
    if (calls[i].call == kDEVMAN_CONT_CALL_ADD_ENTRY) last = &calls[i];
  ASSERT_TRUE(last);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(last->name + 1), last->name[0]), "Take 1");
  EXPECT_EQ(last->containerId, kCONTAINER);
  // The file is registered under the id that was handed out at Prepare Record, so a client may
  // refer to the entry before the recording is finished.
  EXPECT_EQ(last->entryId, entryId);
  EXPECT_NE(last->duration, 0u);
  EXPECT_EQ(SMPTE_WORD(r->tc1), last->duration);  // the out point comes back in time code 1
}

TEST_F(ClipTest, RecordingNamesThatCouldLeaveTheFolderAreRefused) {
  for (const char* name : {"..", "a/b", "x[f=y]"}) {
    CLIPSTUFF s = Stuff(0, 0, 0, name);
    s.containerId = kCONTAINER;
    DEVMAN_CMD* r = Run(ClipBlock(diskCap, kDEVMAN_CMD_PREPARE_RECORD, s));
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->result, 3u) << name;
    // The wording is left open on purpose; what counts is that the client gets a reason.
    EXPECT_NE(Text(r), "") << name;
    EXPECT_EQ(ClipsOf(disk), 0u) << name;
  }
  // A refused name must leave no trace in the container either, not only in the clip list.
  EXPECT_EQ(Calls(kDEVMAN_CONT_CALL_ADD_ENTRY), 0u);
}

// ---- the handler path ----

TEST_F(ClipTest, DeckCommandsMapToPlayerCommands) {
  DEVMAN_CMD* r = Plain(tapeCap, kDEVMAN_CMD_PLAY);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u);
  EXPECT_EQ(Text(r), "Command OK");
  EXPECT_EQ(DEVMAN_MPR_TEST_LAST_CONTROL()->cmd, kMPR_PLAY);
  // A deck has no clips of its own, but the player call still takes a clip reference, so the
  // handler passes the fixed first one.
  EXPECT_EQ(DEVMAN_MPR_TEST_LAST_CONTROL()->clipRef, kMPR_FIRST_CLIP);

  // The sub code picks the direction: parameter 55 gives a shuttle speed of 500 with sub code 0
  // and of -500 with sub code 1.
  for (u16 sub : {0, 1}) {
    r = Plain(tapeCap, kDEVMAN_CMD_VAR_PLAY, [&](DEVMAN_CMD* b) {
      b->param1 = 55;
      b->subCode = sub;
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, 0u);
    const DEVMAN_MPR_TEST_CALL* c = DEVMAN_MPR_TEST_LAST_CONTROL();
    EXPECT_EQ(c->cmd, kMPR_SHUTTLE);
    f32 speed;
    std::memcpy(&speed, c->data, sizeof speed);
    EXPECT_NEAR(speed, sub ? -500.0f : 500.0f, 1e-3) << sub;
  }

  r = Plain(tapeCap, kDEVMAN_CMD_SEARCH_TC, [](DEVMAN_CMD* b) { b->tc1 = SMPTE_REC(SMPTE_MAKE(1, 2, 3, 4)); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u);
  CLIPSELECTION sel;
  std::memcpy(&sel, DEVMAN_MPR_TEST_LAST_CONTROL()->data, sizeof sel);
  EXPECT_EQ(DEVMAN_MPR_TEST_LAST_CONTROL()->cmd, kMPR_GOTO);
  // The flag tells the player which part of the selection to use; the time code 01:02:03:04 must
  // pass through unchanged.
  EXPECT_EQ(sel.flags, kCLIPSEL_TC);
  EXPECT_EQ(SMPTE_WORD(sel.tc), SMPTE_MAKE(1, 2, 3, 4));

  r = Plain(tapeCap, kDEVMAN_CMD_IO_PORT);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 2u);
  EXPECT_EQ(Text(r), "Not Supported");
}

TEST_F(ClipTest, ARefusingPlayerFailsTheCommandWithAText) {
  // The player goes away under the device: the player layer refuses every command.
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, kDECK, 0);
  ASSERT_TRUE(p);
  // The device stays and still holds the id of a player that no longer exists. The client must
  // nevertheless get a failed result with some text.
  _MPR_DEV_DISPOSE_ONE(p, 0);
  DEVMAN_CMD* r = Plain(tapeCap, kDEVMAN_CMD_STOP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 3u);
  EXPECT_NE(Text(r), "");
}

TEST_F(ClipTest, ThePlayersStatusBecomesTheDevicesStateWord) {
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, kDECK, 0);
  ASSERT_TRUE(p);
  ASSERT_EQ(Plain(tapeCap, kDEVMAN_CMD_PAUSE)->result, 0u);
  _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_LOCAL, 1);
  // The whole word is compared, so a stray bit fails the test as much as a missing one. Pause and
  // local control together must give exactly 0x4104.
  EXPECT_TRUE(ServeUntil([&] { return tape->status.u.clips.state == 0x4104; })) << std::hex << tape->status.u.clips.state;

  _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_LOCAL, 0);
  ASSERT_EQ(Plain(tapeCap, kDEVMAN_CMD_VAR_PLAY, [](DEVMAN_CMD* b) { b->param1 = 5; })->result, 0u);
  _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_NO_MEDIA, 1);
  // 0x4104 and 0x0040 share no bit, so nothing of the earlier state may survive, and the shuttle
  // started just before adds nothing once the medium is gone.
  EXPECT_TRUE(ServeUntil([&] { return tape->status.u.clips.state == 0x0040; })) << std::hex << tape->status.u.clips.state;
}

TEST_F(ClipTest, APositionChangeRunsTheTimeCodeEvents) {
  ASSERT_EQ(Plain(tapeCap, kDEVMAN_CMD_SEARCH_TC, [](DEVMAN_CMD* b) { b->tc1 = SMPTE_REC(SMPTE_MAKE(0, 0, 10, 0)); })->result, 0u);
  // Send Status on the disk once the tape passes 00:00:11:00.
  const u32 seq = Send(Block(diskCap, kDEVMAN_CMD_SEND_STATUS, kDEVMAN_MODE_TC, 77, [](DEVMAN_CMD* b) {
    // The trigger lies one second after the position searched to above. Parameter 4 names the
    // device whose position is watched, the tape, while the command itself runs on the disk.
    QVT_SET_TIME_WORD(&b->time, SMPTE_MAKE(0, 0, 11, 0));
    b->param4 = kTAPE_DEV;
  }));
  ASSERT_NE(seq, 0u);
  ASSERT_EQ(Plain(tapeCap, kDEVMAN_CMD_PLAY)->result, 0u);
  // These passes do not move the clock, so the tape is still short of 00:00:11:00 and the command
  // must not have run.
  ServeN(3);
  EXPECT_EQ(ResultFor(seq), nullptr);
  // At normal speed about ten steps of 0.1 s reach the trigger; the limit of 40 steps, or 4 s,
  // only keeps a failing test from looping for ever.
  for (int i = 0; i < 40 && !ResultFor(seq); ++i) {
    Pass(0.1);
    ServeN(2);
  }
  EXPECT_TRUE(ServeUntil([&] { return ResultFor(seq) != nullptr; }));
  // At or after, not equal: a step of 0.1 s covers more than one frame, so the reported position
  // can jump past the exact time code.
  EXPECT_GE(SMPTE_WORD(tape->status.u.clips.position), SMPTE_MAKE(0, 0, 11, 0));
}

// ---- message 14 ----

TEST_F(ClipTest, ClipSyncUnloadsOnlyTheSendersUnlistedClips) {
  Peer* other = Connect();
  // The second client needs a capture of its own on the same disk, because ownership of clips is
  // what this test tells apart.
  caps[other] = Capture(other, kDISK_DEV);
  ASSERT_NE(caps[other], 0u);
  ASSERT_EQ(Load(1, 51)->result, 0u);
  ASSERT_EQ(Load(2, 52)->result, 0u);
  ASSERT_EQ(Load(3, 53, 0, other)->result, 0u);
  ASSERT_EQ(ClipsOf(disk), 3u);

  // The record names the clip by its entry id 1 and the device, not by the client key 51. Entry 2
  // is left out and so must go, while entry 3 belongs to the other client.
  DEVMAN_CLIP_SYNC_REC keep{1, 0, kDISK_DEV};
  // This message does not go through the block helpers, so it is put into wire order by hand
  // before sending.
  _DEVMAN_SWIXEL_CLIP_SYNC(&keep);
  ASSERT_TRUE(CLS_CLIENT_SEND(peer->client, &keep, kDEVMAN_MSG_CLIP_SYNC, sizeof keep));
  // No command result is awaited for this message; its effect on the clip list is the only sign
  // that it was handled.
  EXPECT_TRUE(ServeUntil([&] { return ClipsOf(disk) == 2; }));
  EXPECT_TRUE(WasLogged("Found a clip that is no longer being used => Purge"));
  EXPECT_TRUE(WasLogged("Clip 2"));
  std::vector<u32> left;
  for (DEV_CLIP* c = DEV_CLIP_LIST(); c; c = c->next) left.push_back(c->spec.entryId);
  EXPECT_EQ(left, (std::vector<u32>{1, 3}));

  // An empty list: every clip of the sender goes; the other client's stays.
  ASSERT_TRUE(CLS_CLIENT_SEND(peer->client, nullptr, kDEVMAN_MSG_CLIP_SYNC, 0));
  // A message without data counts as a list of no clips, not as a message to ignore, so the
  // sender's last clip goes too.
  EXPECT_TRUE(ServeUntil([&] { return ClipsOf(disk) == 1; }));
  ASSERT_TRUE(DEV_CLIP_LIST());
  EXPECT_EQ(DEV_CLIP_LIST()->spec.entryId, 3u);
}


// ---- late completions ----

// A player that takes its commands and answers only when the test ends them: the late completion
// of a real disk server or deck.
std::vector<MPR_ACTIONREF> gHeldActions;
// Accepts the action by returning 1 but does not end it, so the player stays busy and later
// commands queue behind it. A reference is kept rather than the pointer, because the action may be
// gone by the time the test answers.
u8 HoldingControl(MPR_DEV*, MPR_ACTION* a) {
  gHeldActions.push_back(_MPR_ACTION_REF(a));
  return 1;
}

class LateCompletionTest : public ClipTest {
 protected:
  void SetUp() override {
    ClipTest::SetUp();
    // The list is global and outlives a test, so references from an earlier one have to be
    // dropped.
    gHeldActions.clear();
  }
  // From here on nothing on this player completes by itself, so clips a test needs must be loaded
  // before this call.
  static void Hold(u32 playerId) {
    MPR_DEV* p = _MPR_DEV_FIND(nullptr, playerId, 0);
    ASSERT_TRUE(p);
    p->control = HoldingControl;
  }
  // Counts instead of searching, so that a command answered twice, once by the time-out and once
  // by the late completion, is noticed.
  size_t ResultsOf(u32 seq) {
    size_t n = 0;
    for (auto& g : peer->Of(kDEVMAN_MSG_CMD_RESULT)) n += g.data.size() >= sizeof(DEVMAN_CMD) && BE(g.data, 152) == seq;
    return n;
  }
  // Lets the command layer's time-out pass and serves until the command came back failed.
  void TimeOut(u32 seq) {
    // The time-out is in sixtieths of a second, and one second is added to be clearly past it: a
    // value of 1800 would pass 31 s.
    Pass(kDEVMAN_CMD_TIMEOUT / 60.0 + 1);
    ASSERT_TRUE(ServeUntil([&] { return ResultsOf(seq) == 1; }));
    ASSERT_TRUE(ResultFor(seq));
    EXPECT_EQ(ResultFor(seq)->result, kDEVMAN_RESULT_FAILED);
  }
};

TEST_F(LateCompletionTest, AHandlerCompletionAfterItsTimeOutEndsNotTheNextCommand) {
  Hold(kDECK);
  const u32 play = Send(Block(tapeCap, kDEVMAN_CMD_PLAY));
  ASSERT_TRUE(ServeUntil([&] { return gHeldActions.size() == 1; }));
  TimeOut(play);
  // Stop waits behind the held Play on the player and is the device's command in progress.
  const u32 stop = Send(Block(tapeCap, kDEVMAN_CMD_STOP));
  // The time-out freed the device but not the player. Stop is therefore pending on the device
  // while the player still holds only Play, as the next check confirms.
  ASSERT_TRUE(ServeUntil([&] { return tape->_PENDING != nullptr; }));
  ASSERT_EQ(gHeldActions.size(), 1u);

  // The device has a single pending slot, now filled by Stop. A completion matched by device alone
  // would end the wrong command, so it has to be told apart by the command it belongs to.
  ASSERT_EQ(_MPR_DEV_CONTROL_END(gHeldActions[0], 0, 0, nullptr, 0), 1) << "Play's late answer";
  ASSERT_TRUE(ServeUntil([&] { return gHeldActions.size() == 2; })) << "the player starts Stop";
  // Extra passes give a wrongly delivered result time to cross the connection before its absence
  // is checked.
  ServeN(3);
  EXPECT_EQ(ResultsOf(play), 1u);
  EXPECT_EQ(ResultsOf(stop), 0u) << "Play's answer ended Stop";
  ASSERT_TRUE(tape->_PENDING);
  EXPECT_EQ(tape->_PENDING->sequenceId, stop);

  ASSERT_EQ(_MPR_DEV_CONTROL_END(gHeldActions[1], 0, 0, nullptr, 0), 1);
  ASSERT_TRUE(ServeUntil([&] { return ResultsOf(stop) == 1; }));
  EXPECT_EQ(ResultFor(stop)->result, 0u);
  EXPECT_EQ(Text(ResultFor(stop)), "Command OK");
}

TEST_F(LateCompletionTest, AClipCompletionAfterItsTimeOutTouchesNoFreedCommandOrClip) {
  ASSERT_EQ(Load(1, 61)->result, 0u);
  ASSERT_EQ(Load(2, 62)->result, 0u);
  Hold(kDISK);
  // Play on clip 61 times out; the Unload of clip 62 waits behind it on the player.
  const u32 play = Send(Block(diskCap, kDEVMAN_CMD_PLAY, kDEVMAN_MODE_NOW, 77, [](DEVMAN_CMD* b) { b->clipId = 61; }));
  ASSERT_TRUE(ServeUntil([&] { return gHeldActions.size() == 1; }));
  TimeOut(play);
  const u32 unload = Send(Block(diskCap, kDEVMAN_CMD_CLIP_UNLOAD, kDEVMAN_MODE_NOW, 77, [](DEVMAN_CMD* b) { b->clipId = 62; }));
  ASSERT_TRUE(ServeUntil([&] { return disk->_PENDING != nullptr; }));

  // The device goes, with its clips and its command in progress, before the player answers.
  DEVMAN_DEVICE_DISPOSE(kDISK_DEV);
  // The device is freed, so the fixture's pointer must not be used again.
  disk = nullptr;
  ASSERT_EQ(DEV_CLIP_LIST(), nullptr);
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, kDISK, 0);
  ASSERT_TRUE(p);
  // Ending one action lets the player start the next, which HoldingControl appends to this list.
  // Hence the loop runs until the list is empty, oldest first, instead of over a fixed count.
  while (!gHeldActions.empty()) {
    _MPR_DEV_CONTROL_END(gHeldActions.front(), 0, 0, nullptr, 0);
    gHeldActions.erase(gHeldActions.begin());
    ServeN(3);
  }
  EXPECT_EQ(ResultsOf(play), 1u);
  // Play was already answered by its time-out. The Unload may be answered once when the device
  // goes, but the player's late completion must not add a second result.
  EXPECT_LE(ResultsOf(unload), 1u);
  EXPECT_EQ(DEV_CLIP_LIST(), nullptr);
  // The other device still works.
  DEVMAN_CMD* r = Plain(tapeCap, kDEVMAN_CMD_STOP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u) << Text(r);
}

}  // namespace

namespace {

// Once the device manager runs, the player layer tells a file's format through the format tables.
TEST_F(ClipTest, PlayersTellFileFormatsThroughTheFormatTables) {
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, kDISK, 0);
  ASSERT_NE(p, nullptr);
  // The simulated player is made one that plays files and accepts a single format, so the answer
  // depends on how the file's format is recognised.
  p->desc.caps2 |= kCAPS2_FILES;
  p->desc.playTypes[0] = FOURCC("WAVE");
  const std::string dir = home + "/formats";
  std::filesystem::create_directories(dir);
  // The name has no extension, so only the content can tell the format. The length 16 is given
  // because the header contains zero bytes, at the first of which a plain C string would end. The
  // temporary stream closes the file at the end of the statement.
  std::ofstream(dir + "/Take", std::ios::binary) << std::string("RIFF\0\0\0\0WAVEfmt ", 16);
  std::ofstream(dir + "/Notes.txt") << "RIFF\0\0\0\0WAVE";
  QVFSSPEC take{};
  i16 volume;
  u32 folder;
  // A QVFSSPEC names a file by volume, folder id and name, so the path is turned into the first
  // two here. The second spec is copied afterwards and differs only in its name.
  ASSERT_TRUE(OS_FOLDER_ID(dir, &volume, &folder));
  take.volume = volume;
  take.folder = folder;
  QVFSSPEC notes = take;
  QV_PSTR_FROM_C(take.name, "Take");
  QV_PSTR_FROM_C(notes.name, "Notes.txt");
  EXPECT_EQ(MPR_DEV_CAN_DO_THIS_FILE(&take, 0, kDISK), 1);
  EXPECT_EQ(MPR_DEV_CAN_DO_THIS_FILE(&notes, 0, kDISK), 0);
}

}  // namespace
