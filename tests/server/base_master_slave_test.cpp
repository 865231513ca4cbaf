// The pairing's answers to the rest of the server, without a partner: whether commands are only
// acknowledged and whether media may be deleted in each state and role, a partner's request to
// become master, the handshake record's strict size, and the settings record through its file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "../framework/log_capture.h"
#include "server/base_master_slave.h"

namespace {

class MasterSlaveUnit : public LoggedTest {
 protected:
  BASE_MS* ms = nullptr;

  void SetUp() override {
    LoggedTest::SetUp();
    // No settings file: synchronisation off, no connection.
    ms = static_cast<BASE_MS*>(BASE_MASTER_SLAVE_INIT(nullptr));
    ASSERT_NE(ms, nullptr);
    ASSERT_EQ(gMS, ms);
    ASSERT_EQ(ms->client, nullptr);
  }
  void TearDown() override {
    BASE_MASTER_SLAVE_KILL(ms);
    LoggedTest::TearDown();
  }
  void Set(u8 enabled, u32 role, u32 state, u8 slaveDeletes, u8 dummy) {
    ms->prefs.enabled = enabled;
    ms->prefs.role = role;
    ms->state = state;
    ms->prefs.slaveDeletes = slaveDeletes;
    ms->prefs.dummyCommands = dummy;
  }
};

constexpr u32 M = kBASE_MS_ROLE_MASTER, S = kBASE_MS_ROLE_SLAVE;

TEST_F(MasterSlaveUnit, DummyCommandsAndMediaDeletionFollowStateRoleAndOptions) {
  struct Case {
    u8 enabled;
    u32 role, state;
    u8 slaveDeletes, dummy;
    bool isDummy, canDelete;
  } cases[] = {
      {0, S, kBASE_MS_TRACKING, 0, 1, false, true},   // off: a server alone
      {1, M, kBASE_MS_MASTER, 0, 1, false, true},     // master drives and deletes
      {1, S, kBASE_MS_MASTER, 0, 1, false, true},     // a slave that took over
      {1, S, kBASE_MS_TRACKING, 0, 1, true, false},   // tracking: acknowledges, keeps media
      {1, S, kBASE_MS_TRACKING, 1, 0, false, true},   // tracking, may delete, drives (465 off)
      {1, S, kBASE_MS_COPYING, 1, 1, true, false},    // deleting only once it tracks
      {1, M, kBASE_MS_TRACKING, 1, 1, true, false},   // a returning master tracking: never deletes
      {1, S, kBASE_MS_STARTING, 0, 1, true, false},
      {1, M, kBASE_MS_ERROR, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    Set(c.enabled, c.role, c.state, c.slaveDeletes, c.dummy);
    EXPECT_EQ(BASE_MASTER_SLAVE_IS_DUMMY(), c.isDummy) << std::hex << c.state << " " << c.role;
    EXPECT_EQ(BASE_MASTER_SLAVE_CAN_DELETE(), c.canDelete) << std::hex << c.state << " " << c.role;
  }
  // Without a context the server is alone.
  BASE_MASTER_SLAVE_KILL(ms);
  ms = nullptr;
  EXPECT_EQ(gMS, nullptr);
  EXPECT_FALSE(BASE_MASTER_SLAVE_IS_DUMMY());
  EXPECT_TRUE(BASE_MASTER_SLAVE_CAN_DELETE());
  EXPECT_EQ(BASE_MASTER_SLAVE_MAKE_MASTER(), 0);
}

TEST_F(MasterSlaveUnit, OnlyAConfiguredSlaveThatIsNotMasterYetIsMadeMaster) {
  Set(1, S, kBASE_MS_TRACKING, 0, 1);
  EXPECT_EQ(BASE_MASTER_SLAVE_MAKE_MASTER(), 1);
  EXPECT_EQ(ms->state, kBASE_MS_MASTER);
  Set(1, M, kBASE_MS_TRACKING, 0, 1);
  EXPECT_EQ(BASE_MASTER_SLAVE_MAKE_MASTER(), 1);
  EXPECT_EQ(ms->state, kBASE_MS_TRACKING) << "a configured master is made master by its own handshake only";
  Set(0, S, kBASE_MS_STARTING, 0, 0);
  BASE_MASTER_SLAVE_MAKE_MASTER();
  EXPECT_EQ(ms->state, kBASE_MS_STARTING);
  EXPECT_EQ(BASE_MASTER_SLAVE_MAKE_SLAVE(), 1);
}

TEST_F(MasterSlaveUnit, TheHandshakeRecordIsTwentyBigEndianBytesAndNothingElse) {
  BASE_MS_HANDSHAKE_REC r{};
  r.enabled = 1;
  r.state = kBASE_MS_TRACKING;
  r.role = S;
  r.baseId = FOURCC("DSDB");
  u8 wire[21] = {};
  BASE_MASTER_SLAVE_ENCODE_HANDSHAKE(&r, wire);
  const u8 want[20] = {1, 0, 0, 0, 'M', 'S', 'S', '3', 'S', 'l', 'v', 'e', 'D', 'S', 'D', 'B', 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(wire, want, 20), 0);
  BASE_MS_HANDSHAKE_REC back{};
  ASSERT_TRUE(BASE_MASTER_SLAVE_DECODE_HANDSHAKE(wire, 20, &back));
  EXPECT_EQ(back.state, r.state);
  EXPECT_EQ(back.role, r.role);
  EXPECT_EQ(back.baseId, r.baseId);
  for (u32 size : {0u, 19u, 21u}) EXPECT_FALSE(BASE_MASTER_SLAVE_DECODE_HANDSHAKE(wire, size, &back)) << size;
  EXPECT_FALSE(BASE_MASTER_SLAVE_DECODE_HANDSHAKE(nullptr, 20, &back));
}

TEST_F(MasterSlaveUnit, TheSettingsGoThroughTheirFileAndAShortFileGivesTheDefaults) {
  ms->prefs.enabled = 1;
  ms->prefs.role = S;
  ms->prefs.slaveDeletes = 1;
  CLS_ADR_SET_TCPIP(&ms->prefs.address, 0x0A000002, 8026);
  BASE_MASTER_SLAVE_PREFS_SAVE();
  const std::string file = SettingsDir() + "/Synchronization.intel";
  ASSERT_EQ(std::filesystem::file_size(file), 468u);
  BASE_MASTER_SLAVE_PREFS_DEFAULTS(&ms->prefs);
  BASE_MASTER_SLAVE_PREFS_LOAD();
  EXPECT_EQ(ms->prefs.enabled, 1);
  EXPECT_EQ(ms->prefs.role, S);
  EXPECT_EQ(ms->prefs.slaveDeletes, 1);
  EXPECT_EQ(ms->prefs.dummyCommands, 0);
  EXPECT_EQ(ms->prefs.address.ip, 0x0A000002u);
  EXPECT_EQ(ms->prefs.address.port, 8026);
  // A record cut short is not half read: the defaults stand (off, master).
  std::filesystem::resize_file(file, 100);
  BASE_MASTER_SLAVE_PREFS_LOAD();
  EXPECT_EQ(ms->prefs.enabled, 0);
  EXPECT_EQ(ms->prefs.role, M);
  EXPECT_EQ(ms->prefs.address.ip, 0u);
}

}  // namespace
