// The server's appearance and behaviour settings on disk: a fresh settings folder gets the
// server's own look, and an older " Look" record is converted into the two records and removed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "server_process.h"

namespace fs = std::filesystem;

namespace {

class Appearance : public ServerHomeTest {
 protected:
  void RunOnce() {
    ServerProcess server(home);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return Read(home + "/server.log").find("Software Release") != std::string::npos; }));
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
  static std::uint16_t U16(const std::string& b, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
  }
};

TEST_F(Appearance, AFreshFolderGetsPresetNine) {
  RunOnce();
  const std::string a = Read(Dir() + "/Appearance.intel");
  ASSERT_EQ(a.size(), 440u);
  std::uint32_t flags;
  std::memcpy(&flags, a.data(), 4);
  EXPECT_EQ(flags, 48u);
  EXPECT_EQ(U16(a, 4), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(U16(a, 336 + 2 * i), 45963);  // colour A
  const std::string b = Read(Dir() + "/Behavior.intel");
  ASSERT_EQ(b.size(), 1416u);
  std::uint32_t windowFlags;
  std::memcpy(&windowFlags, b.data() + 8, 4);
  EXPECT_EQ(windowFlags, 4u);
}

TEST_F(Appearance, AnOlderLookRecordIsConvertedAndRemoved) {
  fs::create_directories(Dir());
  std::string old(166, '\0');
  const std::uint16_t style = 1, size1 = 11, size2 = 13, idle = 86;
  std::memcpy(&old[24], &style, 2);
  std::memcpy(&old[26], &size1, 2);
  std::memcpy(&old[28], &size2, 2);
  old[30] = 6;
  std::memcpy(&old[31], "Geneva", 6);
  old[94] = 7;
  std::memcpy(&old[95], "Chicago", 7);
  std::memcpy(&old[162], &idle, 2);
  const std::string lookPath = Dir() + "/TAVIK Device Server Look.intel";
  std::ofstream(lookPath, std::ios::binary) << old;
  RunOnce();
  EXPECT_FALSE(fs::exists(lookPath));
  const std::string a = Read(Dir() + "/Appearance.intel");
  ASSERT_EQ(a.size(), 440u);
  EXPECT_EQ(U16(a, 4), 2);                   // style + 1
  EXPECT_EQ(U16(a, 6), 11);                  // font 1's size
  EXPECT_EQ(U16(a, 8), 13);                  // font 2's size
  EXPECT_EQ(a.substr(16 + 64 * 4, 7), "\x06Geneva");  // font 5 is font 1
  EXPECT_EQ(Read(Dir() + "/Behavior.intel").size(), 1416u);
}

}  // namespace
