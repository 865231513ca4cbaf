// The player system's life: start with and without setup files, default players, the two files,
// disabled and driverless players, ids, finding, the idle hook and shutdown.
#include "players/mpr_fixture.h"

#include "framework/qv_core.h"

namespace {

// Hook names carry their length in byte 0, so the lengths are compared first and then only that
// many bytes. The result points into the core's own table, or is null if no hook has the name.
const QVHOOK* HookNamed(const char* name) {
  for (u16 i = 0; i < gCORE->hookCount; ++i) {
    const QVHOOK& h = gCORE->hooks[i];
    if (h.name[0] == std::strlen(name) && std::memcmp(h.name + 1, name, h.name[0]) == 0) return &h;
  }
  return nullptr;
}

std::string Name(const DEVSETUP& s) { return std::string(reinterpret_cast<const char*>(s.name + 1), s.name[0]); }

using SystemTest = PlayerTest;

TEST_F(SystemTest, DefaultPlayersAreCreatedOnceAndSaved) {
  const char* outputs[] = {"A", "B"};
  // The outputs must be known before the start, as it makes one sound player for each and then the
  // CD player, giving ids 1 to 3 in that order.
  SM_SET_OUTPUTS(outputs, 2);
  ASSERT_EQ(MPR_INIT_EXT(0x1, 0), 1);
  u32 n = 0;
  // The list is a copy that the caller must dispose of.
  DEVSETUP* list = _MPR_GET_SETUP(&n, 0);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(Name(list[0]), "Sound : A");
  EXPECT_EQ(Name(list[1]), "Sound : B");
  EXPECT_EQ(Name(list[2]), "CD Player");
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(list[i].deviceId, i + 1);
  EXPECT_EQ(list[0].type, kMPR_SM);
  EXPECT_EQ(list[2].type, kMPR_CDA);
  MEM_DISPOSE_PTR(&list);
  // The file is nothing but setup records, so three of 5396 bytes each make 16188.
  EXPECT_EQ(std::filesystem::file_size(SetupPath("MPR Device Setup")), 16188u);
  // The sound players open on the sound layer; without a CD drive the CD player is listed but closed.
  EXPECT_EQ(MPR_CONTROL(1, kMPR_PLAY, 0, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(MPR_CONTROL(3, kMPR_PLAY, 0, nullptr, nullptr, nullptr, 0), 0);

  const QVHOOK* hook = HookNamed("MPR");
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook->kind, 3u);
  EXPECT_EQ(hook->divider, 1);

  // A second start is a no-op; a restart finds the stored players and creates nothing new.
  EXPECT_EQ(MPR_INIT_EXT(0x1, 0), 1);
  EXPECT_EQ(MPR_KILL(), 1);
  EXPECT_EQ(HookNamed("MPR"), nullptr);
  ASSERT_EQ(MPR_INIT_EXT(0x1, 0), 1);
  DEVSETUP* again = _MPR_GET_SETUP(&n, 0);
  EXPECT_EQ(n, 3u);
  MEM_DISPOSE_PTR(&again);
  EXPECT_EQ(ReadSetups("MPR Device Setup").size(), 3u);
}

TEST_F(SystemTest, QuickTimePlayerOnlyWithTheMovieLayerRegistered) {
  // The name's first byte is its length: 9 for "QuickTime", and hex 10, which is 16, for
  // "QuickTime Player".
  QV_CORE_VAR_REGISTER(reinterpret_cast<ConstStringPtr>("\x09QuickTime"), 1, 1);
  ASSERT_EQ(MPR_INIT_EXT(0x1, 0), 1);
  ASSERT_NE(_MPR_DEV_FIND(reinterpret_cast<ConstStringPtr>("\x10QuickTime Player"), 0, 0), nullptr);
  QV_CORE_VAR_UNREGISTER(1);
}

TEST_F(SystemTest, KillBeforeStartAndTwice) {
  EXPECT_EQ(MPR_KILL(), 1);
  ASSERT_EQ(MPR_INIT_EXT(0, 0), 1);
  EXPECT_EQ(MPR_KILL(), 1);
  EXPECT_EQ(MPR_KILL(), 1);
  // The global goes back to null, so a later start builds the system anew.
  EXPECT_EQ(gMPRSYS, nullptr);
}

TEST_F(SystemTest, DisabledAndDriverlessSetupsStayInPlaceThroughASave) {
  // Three fates in one list: the disabled setup gets no player at all, the one of type 12 gets a
  // player that stays closed, and the others open. The save must still write all four in their old
  // places.
  StartWith({Setup(kMPR_DUMMY, "Sim", 5), Setup(kMPR_DUMMY, "Off", 9, kMPR_SETUP_DISABLED),
             Setup(12, "No driver", 7), Setup(kMPR_HUMAN, "Human", 8)});
  EXPECT_EQ(_MPR_DEV_FIND(nullptr, 9, 0), nullptr);
  MPR_DEV* none = _MPR_DEV_FIND(nullptr, 7, 0);
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(none->opened);
  EXPECT_EQ(MPR_CONTROL(7, kMPR_PLAY, 0, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(LoggedContains("MPR_CONTROL Failed - Device not open"));
  // A new id skips the disabled player's.
  for (u32 i = 0; i < 6; ++i) EXPECT_NE(_MPR_NEW_DEVICE_ID(), 9u);
  _MPR_SAVE_SETUP();
  std::vector<DEVSETUP> saved = ReadSetups("MPR Device Setup");
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(Name(saved[0]), "Sim");
  EXPECT_EQ(Name(saved[1]), "Off");
  EXPECT_EQ(saved[1].flags, u32(kMPR_SETUP_DISABLED));
  EXPECT_EQ(Name(saved[2]), "No driver");
  EXPECT_EQ(Name(saved[3]), "Human");
}

TEST_F(SystemTest, BigEndianSetupFileLoadsAndIsSavedInHostOrder) {
  // The four bytes of the id all differ, so a missed or partial swap cannot give the right number
  // by chance.
  DEVSETUP big = Setup(kMPR_DUMMY, "Swapped", 0x01020304, kMPR_SETUP_AUTODETECT);
  _MPR_SWIXEL_DEVSETUP(&big, 0);
  // A small type number lands in the high byte when swapped, so this proves that the record really
  // is in the other byte order before it is written.
  ASSERT_GT(big.type, 100);
  // The big-endian build's file has no suffix.
  std::filesystem::create_directories(home + "/TAVIK Test Settings");
  {
    std::ofstream f(home + "/TAVIK Test Settings/MPR Device Setup", std::ios::binary);
    f.write(reinterpret_cast<const char*>(&big), sizeof big);
  }
  ASSERT_EQ(MPR_INIT_EXT(0, 0), 1);
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, 0x01020304, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->setup.type, kMPR_DUMMY);
  EXPECT_EQ(p->setup.flags, u32(kMPR_SETUP_AUTODETECT));
  EXPECT_TRUE(p->opened);
  _MPR_SAVE_SETUP();
  // Read back without any swap, so the right values here mean that the save used the host's order.
  std::vector<DEVSETUP> saved = ReadSetups("MPR Device Setup");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].type, kMPR_DUMMY);
  EXPECT_EQ(saved[0].deviceId, 0x01020304u);
}

TEST_F(SystemTest, EmulatorTapeSwapConvertsTheWordAfterTheAddressOnly) {
  DEVSETUP s = Setup(kMPR_TAPE, "Emu", 3);
  s.driver[456] = 0x00;
  s.driver[457] = 0x50;
  s.driver[458] = 0x01;  // the slave-configured flag
  s.driver[459] = 0x00;
  // Copied before the first swap, to serve as the reference for the round trip and then as the
  // input for the player case.
  DEVSETUP player = s;
  // With 1 the record is treated as an emulator's: the word at 456 turns from 00 50 into 50 00,
  // while the flag at 458 is a single byte and stays. Swapping again must restore the whole
  // record.
  _MPR_SWIXEL_DEVSETUP(&s, 1);
  EXPECT_EQ(s.driver[456], 0x50);
  EXPECT_EQ(s.driver[457], 0x00);
  EXPECT_EQ(s.driver[458], 0x01);
  _MPR_SWIXEL_DEVSETUP(&s, 1);
  EXPECT_EQ(std::memcmp(&s, &player, sizeof s), 0);
  // A deck player's word lies at 458.
  _MPR_SWIXEL_DEVSETUP(&player, 0);
  EXPECT_EQ(player.driver[456], 0x00);
  EXPECT_EQ(player.driver[458], 0x00);
  EXPECT_EQ(player.driver[459], 0x01);
}

TEST_F(SystemTest, ShortAndRaggedFilesYieldTheirWholeRecords) {
  // Room for two whole records and 100 bytes more; the ragged end is dropped, so the count is 2. A
  // file of 100 bytes holds no whole record and gives 0 and a null list.
  std::vector<u8> bytes(sizeof(DEVSETUP) * 2 + 100, 0);
  DEVSETUP a = Setup(kMPR_DUMMY, "A", 1);
  a.name[0] = 200;  // a length beyond the name's room
  std::memcpy(bytes.data(), &a, sizeof a);
  DEVSETUP* out = nullptr;
  ASSERT_EQ(_MPR_SETUPS_FROM_BYTES(bytes.data(), u32(bytes.size()), &out, 0), 2u);
  // The length byte of 200 is cut to 63, so later readers of the name stay inside its field.
  EXPECT_EQ(out[0].name[0], 63);
  MEM_DISPOSE_PTR(&out);
  EXPECT_EQ(_MPR_SETUPS_FROM_BYTES(bytes.data(), 100, &out, 0), 0u);
  EXPECT_EQ(out, nullptr);
}

TEST_F(SystemTest, FindMatchesNameCaseBlindThenIdThenType) {
  StartWith({Setup(kMPR_DUMMY, "First", 1), Setup(kMPR_HUMAN, "Second", 2), Setup(kMPR_HUMAN, "Third", 3)});
  EXPECT_EQ(_MPR_DEV_FIND(reinterpret_cast<ConstStringPtr>("\x05THIRD"), 0, 0)->setup.deviceId, 3u);
  EXPECT_EQ(_MPR_DEV_FIND(nullptr, 2, 0)->setup.deviceId, 2u);
  // Two players have this type; the first in the list, id 2, is returned.
  EXPECT_EQ(_MPR_DEV_FIND(nullptr, 0, kMPR_HUMAN)->setup.deviceId, 2u);
  // With no name, id or type there is nothing to match, so the answer is null and not the first
  // player.
  EXPECT_EQ(_MPR_DEV_FIND(nullptr, 0, 0), nullptr);
  // Emulators are searched apart from players, so the id of a player is not found here.
  EXPECT_EQ(_MPR_DEV_FIND_EMU(nullptr, 1, 0), nullptr);
}

TEST_F(SystemTest, EmulatorsLiveInTheirOwnFileAndAttach) {
  WriteSetups("MPR Emulator Setup", {Setup(kMPR_TAPE, "Deck emulator", 20)});
  StartWith({Setup(kMPR_DUMMY, "Sim", 1)});
  ASSERT_NE(_MPR_DEV_FIND_EMU(nullptr, 20, 0), nullptr);
  EXPECT_EQ(MPR_ATTACH_EMU2PLAYER(20, 99), 0);
  // Attaching saves by itself: the file read next already holds the link, with no save call in
  // between. The refused attachment to 99 must not show there.
  EXPECT_EQ(MPR_ATTACH_EMU2PLAYER(20, 1), 1);
  std::vector<DEVSETUP> emus = ReadSetups("MPR Emulator Setup");
  ASSERT_EQ(emus.size(), 1u);
  EXPECT_EQ(emus[0].attached, 1u);
  EXPECT_EQ(ReadSetups("MPR Device Setup").size(), 1u);
}

}  // namespace

namespace {

TEST_F(SystemTest, ServerSettingsDefaultAndTheStoredRecordOverThem) {
  ASSERT_EQ(MPR_INIT_EXT(0x20, 0), 1);
  const CLS_SERVER_SETTINGS& st = gMPRSYS->serverSettings;
  EXPECT_EQ(st.transports, u32(kCLS_SERVER_TCPIP));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(st.atType + 1), st.atType[0]), "MPR");
  EXPECT_EQ(st.tcpPipes, 50);
  EXPECT_EQ(st.tcpPort, 8035);
  EXPECT_EQ(st.keepAlive, 20);
  EXPECT_EQ(st.msgCompression, 1);
  MPR_KILL();
  // The second argument replaces the default port of 8035.
  ASSERT_EQ(MPR_INIT_EXT(0, 9000), 1);
  EXPECT_EQ(gMPRSYS->serverSettings.tcpPort, 9000);
  MPR_KILL();
  CLS_SERVER_SETTINGS stored{};
  stored.tcpPort = 7777;
  stored.tcpPipes = 3;
  std::filesystem::create_directories(home + "/TAVIK Test Settings");
  std::ofstream(SetupPath("MPR Server Setup"), std::ios::binary)
      .write(reinterpret_cast<const char*>(&stored), sizeof stored);
  // A port of 0 asks for no replacement, so the stored 7777 stands.
  ASSERT_EQ(MPR_INIT_EXT(0, 0), 1);
  EXPECT_EQ(gMPRSYS->serverSettings.tcpPort, 7777);
  EXPECT_EQ(gMPRSYS->serverSettings.tcpPipes, 3);
}

TEST_F(SystemTest, AnEmptyPlayerListDeletesTheFile) {
  StartWith({Setup(kMPR_DUMMY, "Sim", 1)});
  // Once the last player is gone, the save removes the file and does not leave an empty one
  // behind.
  _MPR_DEV_DISPOSE_ONE(_MPR_DEV_FIND(nullptr, 1, 0), 0);
  _MPR_SAVE_SETUP();
  EXPECT_FALSE(std::filesystem::exists(SetupPath("MPR Device Setup")));
}

}  // namespace
