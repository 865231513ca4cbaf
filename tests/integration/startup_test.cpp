// The server binary starts headless, quits in order on SIGTERM and SIGINT, and notices an unclean
// end through its crash marker.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "server_process.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

class ServerStartup : public ::testing::Test {
 protected:
  std::string home;
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-int-XXXXXX";
    home = MakeTempHome(tmpl);
  }
  void TearDown() override {
    RemoveTempHome(home);
  }
  std::string Settings(const std::string& name) const {
    return home + "/TAVIK Device Server Settings/TAVIK Device Server/" + name;
  }
  std::string Log() const {
    std::ifstream in(home + "/server.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(ServerStartup, QuitsInOrderOnTerminationSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    fs::remove(home + "/server.log");
    ServerProcess server(home);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return fs::exists(Settings("Crashcheck")); }));
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return Log().find("Software Release") != std::string::npos; }));
    EXPECT_EQ(server.Stop(sig), 0) << "signal " << sig;
    EXPECT_FALSE(fs::exists(Settings("Crashcheck")));
    EXPECT_EQ(fs::file_size(Settings("Behavior.intel")), 1416u);
    EXPECT_EQ(fs::file_size(Settings("Appearance.intel")), 440u);
  }
}

TEST_F(ServerStartup, KilledServerLeavesItsCrashMarker) {
  {
    ServerProcess server(home);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return fs::exists(Settings("Crashcheck")); }));
    EXPECT_EQ(server.Stop(SIGKILL), 128 + SIGKILL);
  }
  EXPECT_TRUE(fs::exists(Settings("Crashcheck")));
  fs::remove(home + "/server.log");
  ServerProcess again(home);
  ASSERT_TRUE(again.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return Log().find("Software Release") != std::string::npos; }));
  EXPECT_EQ(again.Stop(SIGTERM), 0);
  EXPECT_FALSE(fs::exists(Settings("Crashcheck")));
}

// A first start in an empty home, as a new user makes it, up to the end of its start-up and its
// quit, logs no error: no line with a negative code and none that reports a failure.
TEST_F(ServerStartup, AFreshStartInAnEmptyHomeLogsNoError) {
  ServerProcess server(home);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return Log().find("Saving Devices") != std::string::npos; }));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  const std::string log = Log();
  ASSERT_NE(log.find("Software Release"), std::string::npos);
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line, '\n')) {
    std::string lower = line;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    bool error = line.find("[-") != std::string::npos;
    for (const char* word : {"fail", "error", "not set", "not found", "can not", "cannot"})
      error = error || lower.find(word) != std::string::npos;
    EXPECT_FALSE(error) << line;
  }
}
