// The real server over a stored player setup: it starts headless with a simulation player and a
// disabled one, quits in order on SIGTERM, and the setup file still holds both players as stored.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "players/mpr.h"
#include "server_process.h"

namespace fs = std::filesystem;

namespace {

class ServerPlayers : public ServerHomeTest {
 protected:
  std::string SetupFile() const { return home + "/TAVIK Device Server Settings/MPR Device Setup.intel"; }
  std::string Log() const {
    std::ifstream in(home + "/server.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(ServerPlayers, StoredPlayersSurviveAStartAndAQuit) {
  std::vector<DEVSETUP> setups(2);
  std::memset(setups.data(), 0, setups.size() * sizeof(DEVSETUP));
  setups[0].type = kMPR_DUMMY;
  QV_PSTR_FROM_C(setups[0].name, "Simulation");
  setups[0].deviceId = 1;
  setups[1].type = kMPR_HUMAN;
  QV_PSTR_FROM_C(setups[1].name, "Switched off");
  setups[1].deviceId = 2;
  setups[1].flags = kMPR_SETUP_DISABLED;
  fs::create_directories(home + "/TAVIK Device Server Settings");
  {
    std::ofstream f(SetupFile(), std::ios::binary);
    f.write(reinterpret_cast<const char*>(setups.data()), std::streamsize(setups.size() * sizeof(DEVSETUP)));
  }
  const std::string stored = Bytes(SetupFile());

  ServerProcess server(home);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return Log().find("Software Release") != std::string::npos; }));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_EQ(Bytes(SetupFile()), stored);
}

}  // namespace
