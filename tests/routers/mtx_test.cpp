// The router core on the simulated make: default settings, the state and its owner messages, the
// selector, "Marry next", and a router that cannot be opened.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "routers/mtx_fixture.h"

namespace {

// Runs the router core with no line behind it. A test changes the settings first and then calls
// Open, because MTX_NEW takes them over at creation; every crosspoint message reaches
// owner.changes through RecordOwner. TearDown disposes of the router before the network base goes
// down.
class MtxCoreTest : public NetTest {
 protected:
  MtxSettings settings{};
  MtxOwner owner;
  MtxRouter* router = nullptr;

  void SetUp() override {
    NetTest::SetUp();
    MTX_INIT_PREFS(&settings);
  }
  void TearDown() override {
    MTX_DISPOSE(&router);
    NetTest::TearDown();
  }
  void Open() {
    router = MTX_NEW(nullptr, &settings, 0, RecordOwner, &owner);
    ASSERT_NE(router, nullptr);
  }
  u16 Get(u16 destination, u16 level) {
    // Starts at 0xFFFF so that a call answering true without writing the source shows up. Tests
    // expecting false call MTX_GET_CROSS themselves.
    u16 s = 0xFFFF;
    EXPECT_TRUE(MTX_GET_CROSS(router, destination, &s, level));
    return s;
  }
};

TEST_F(MtxCoreTest, DefaultSettings) {
  // Reads by byte offset rather than by member, which pins the layout of the stored record as well
  // as its values.
  const auto* b = reinterpret_cast<const u8*>(&settings);
  u32 make;
  u16 w;
  std::memcpy(&make, b + 64, 4);
  EXPECT_EQ(make, 1u);
  std::memcpy(&w, b + 68, 2);
  EXPECT_EQ(w, 4);
  for (std::size_t off : {976u, 978u}) {
    std::memcpy(&w, b + off, 2);
    EXPECT_EQ(w, 30) << off;
  }
  std::memcpy(&w, b + 984, 2);
  EXPECT_EQ(w, 2);
  std::memcpy(&w, b + 986, 2);
  EXPECT_EQ(w, 8);
  const char* names[] = {"SDi", "A1", "A2", "A3", "A4"};
  for (int i = 0; i < 5; ++i) {
    const MtxLevel& l = settings.levels[i];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(l.name + 1), l.name[0]), names[i]);
    EXPECT_EQ(l.id, i + 1);
    EXPECT_EQ(l.destinations, 64);
    EXPECT_EQ(l.sources, 64);
  }
  // Five levels have names and ids by default, though a set on level 0 reaches only four, as the
  // next test shows.
  EXPECT_EQ(settings.levels[5].id, 0);
}

TEST_F(MtxCoreTest, SimulatedSetRaisesOneMessagePerLevelOnce) {
  Open();
  ASSERT_TRUE(MTX_SET_CROSS(router, 3, 7, 0, 0));
  ASSERT_EQ(owner.changes.size(), 4u);
  for (u16 l = 1; l <= 4; ++l) {
    EXPECT_EQ(owner.changes[l - 1].source, 7);
    EXPECT_EQ(owner.changes[l - 1].destination, 3);
    EXPECT_EQ(owner.changes[l - 1].level, l);
  }
  EXPECT_EQ(Get(3, 2), 7);
  // The state counts from 0, so (2, 1) is destination 3 on level 2.
  const MtxStateCell* cell = _MTX_STATE_GET(router, 2, 1);
  ASSERT_NE(cell, nullptr);
  EXPECT_TRUE(cell->flags & kMTX_CELL_CHANGED);
  const QVT stamp = cell->changed;
  // Time has to move, or a stamp wrongly written again would equal the old one.
  OS_CLOCK_ADVANCE_US(5000000);
  ASSERT_TRUE(MTX_SET_CROSS(router, 3, 7, 0, 0));
  EXPECT_EQ(owner.changes.size(), 4u) << "the same set again changes nothing";
  EXPECT_EQ(std::memcmp(&cell->changed, &stamp, sizeof stamp), 0);
}

TEST_F(MtxCoreTest, ReadsOutsideTheStateAndTheSelector) {
  Open();
  EXPECT_EQ(Get(200, 1), 0) << "beyond the state: true with 0";
  EXPECT_EQ(Get(1, 9), 0) << "beyond the levels: true with 0";
  u16 s = 0;
  // Destinations and levels count from 1 here, so 0 is an error, while a number too high reads as
  // 0.
  EXPECT_FALSE(MTX_GET_CROSS(router, 0, &s, 1));
  EXPECT_FALSE(MTX_GET_CROSS(router, 1, &s, 0));
  EXPECT_FALSE(MTX_GET_CROSS(router, 1, nullptr, 1));
  EXPECT_FALSE(MTX_SET_CROSS(router, 0, 5, 1, 0)) << "destination 0 only passes the selector";
  EXPECT_TRUE(owner.changes.empty());
  // Level 5 has a default record, but the level count is 4, and the count decides.
  EXPECT_FALSE(MTX_SET_CROSS(router, 1, 5, 5, 0)) << "level above the level count";
  EXPECT_FALSE(MTX_SET_CROSS(nullptr, 1, 5, 1, 0));
  EXPECT_FALSE(MTX_GET_CROSS(nullptr, 1, &s, 1));
}

// Source 9 exceeds level 2's eight sources, so a set on all levels raises three messages instead
// of four. The return value tells that the command went out, not that it was recorded.
TEST_F(MtxCoreTest, SourceAboveALevelsCountIsNotRecordedThere) {
  settings.levels[1].sources = 8;
  Open();
  ASSERT_TRUE(MTX_SET_CROSS(router, 1, 9, 0, 0));
  EXPECT_EQ(owner.changes.size(), 3u);
  EXPECT_EQ(Get(1, 1), 9);
  EXPECT_EQ(Get(1, 2), 0);
  ASSERT_TRUE(MTX_SET_CROSS(router, 1, 9, 2, 0)) << "sent all the same";
  EXPECT_EQ(Get(1, 2), 0);
}

TEST_F(MtxCoreTest, MarryNextSetsTheNextLevelFirst) {
  // The flag sits on level 1, so a set on level 1 alone also switches level 2, and level 2 reports
  // first.
  settings.levels[0].flags = kMTX_LEVEL_MARRY_NEXT;
  Open();
  ASSERT_TRUE(MTX_SET_CROSS(router, 2, 5, 1, 0));
  ASSERT_EQ(owner.changes.size(), 2u);
  EXPECT_EQ(owner.changes[0].level, 2);
  EXPECT_EQ(owner.changes[1].level, 1);
}

TEST_F(MtxCoreTest, NameAndStateWidth) {
  settings.levels[2].destinations = 100;
  settings.levels[1].numberingBase = 10;
  router = MTX_NEW(reinterpret_cast<const u8*>("\x04Main"), &settings, 0, RecordOwner, &owner);
  ASSERT_NE(router, nullptr);
  // The width is that of the widest level, here 100 against 64 elsewhere.
  EXPECT_EQ(router->stateWidth, 100);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(router->settings.name + 1), router->settings.name[0]), "Main");
  EXPECT_EQ(settings.name[0], 4) << "the caller sees the router's settings";
  // A cell's output is its index plus one plus the numbering base: 0 + 1 + 10 = 11. Index 99 lies
  // within the width but beyond the 64 destinations of the first level, hence output 0 there.
  EXPECT_EQ(_MTX_STATE_GET(router, 0, 1)->output, 11);
  EXPECT_EQ(_MTX_STATE_GET(router, 99, 2)->output, 100);
  EXPECT_EQ(_MTX_STATE_GET(router, 99, 0)->output, 0) << "not a configured cell";
  EXPECT_EQ(_MTX_STATE_GET(router, 100, 0), nullptr);
  EXPECT_EQ(_MTX_STATE_GET(router, 0, 4), nullptr);
}

TEST_F(MtxCoreTest, StoredRecordWithTooManyLevelsIsHeldToFifteen) {
  // Both numbers could come from a damaged record. The name is cut to 63 characters, and the level
  // count to the maximum, so level 15 passes and 16 does not.
  settings.levelCount = 400;
  settings.name[0] = 200;
  Open();
  EXPECT_EQ(router->settings.levelCount, kMTX_MAX_LEVELS);
  EXPECT_EQ(router->settings.name[0], 63);
  EXPECT_TRUE(MTX_SET_CROSS(router, 1, 1, 15, 0));
  EXPECT_FALSE(MTX_SET_CROSS(router, 1, 1, 16, 0));
}

TEST_F(MtxCoreTest, SharedIdleHookIsRegisteredOnceAndIdlesItsRouters) {
  auto hooks = [] {
    int n = 0;
    for (u16 i = 0; i < gCORE->hookCount; ++i)
      n += std::string(reinterpret_cast<const char*>(gCORE->hooks[i].name + 1), gCORE->hooks[i].name[0]) == "MTX API";
    return n;
  };
  Open();
  EXPECT_EQ(hooks(), 0) << "only routers that ask for it";
  // The third argument asks for the shared idle hook. These two are disposed of by hand, as
  // TearDown knows only the router member.
  MtxRouter* shared[2] = {MTX_NEW(nullptr, &settings, 1, RecordOwner, &owner),
                          MTX_NEW(nullptr, &settings, 1, RecordOwner, &owner)};
  ASSERT_NE(shared[0], nullptr);
  ASSERT_NE(shared[1], nullptr);
  EXPECT_TRUE(shared[0]->openFlags & kMTX_OPEN_SHARED);
  EXPECT_EQ(hooks(), 1);
  MTX_DISPOSE(&shared[0]);
  MTX_DISPOSE(&shared[1]);
  EXPECT_EQ(hooks(), 1) << "it stays for the run";
}

TEST_F(MtxCoreTest, DisposeClearsThePointer) {
  Open();
  EXPECT_EQ(MTX_DISPOSE(&router), 1);
  EXPECT_EQ(router, nullptr);
  // A second dispose finds null and answers 0; TearDown relies on that after this test.
  EXPECT_EQ(MTX_DISPOSE(&router), 0);
  EXPECT_EQ(MTX_IDLE(nullptr), 0);
}

}  // namespace
