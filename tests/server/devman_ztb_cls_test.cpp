// The device server's message server hands remote database messages to the database's serving
// side before its own: a client on this machine asks for ids and the table list over TCP and gets
// the database's answers, and the access setting is stored beside the server's settings.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/ztb_cls.h"
#include "devman_fixture.h"

namespace {

TEST_F(DevmanTest, RemoteDatabaseMessagesAreServedFirst) {
  Peer* p = Connect();
  const u8 three[4] = {0, 0, 0, 3};
  Got first = Ask(p, kZTB_CLS_NEW_IDS, three, 4, kZTB_CLS_NEW_IDS_REPLY);
  ASSERT_EQ(first.data.size(), 4u);
  Got next = Ask(p, kZTB_CLS_NEW_IDS, three, 4, kZTB_CLS_NEW_IDS_REPLY);
  ASSERT_EQ(next.data.size(), 4u);
  EXPECT_EQ(BE(next.data, 0), BE(first.data, 0) + 3);
  const u8 every[4] = {0, 0, 0, 0};
  Got list = Ask(p, kZTB_CLS_LIST, every, 4, kZTB_CLS_LIST_REPLY);
  EXPECT_EQ(list.data.size() % kZTB_CLS_TABLE_ENTRY_SIZE, 0u);
  // A code only clients take is still the device manager's to refuse.
  void* block = MEM_NEW_PTR(8, kMEM_CLEAR);
  EXPECT_FALSE(DEVMAN_HANDLE_CLS_DATA(kZTB_CLS_DONE, block, 8, nullptr));
  MEM_DISPOSE_PTR(&block);
}

TEST_F(DevmanTest, TheAccessSettingIsStoredBesideTheServerSettings) {
  bool found = false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
    if (e.path().filename().string().rfind("Remote Database Access", 0) == 0) {
      found = true;
      EXPECT_EQ(e.path().parent_path().filename(), "Preferences") << "the message server's settings folder";
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
