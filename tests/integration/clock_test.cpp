// The server binary with a clock driver that is the framework's clock source: its settings record
// "RTC" asks for the simulated reader (the computer clock one minute behind) and the pinned date,
// so the log lines written once the reader runs carry 1 January 2005 and lag the host by 60 s.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "clock/rtc.h"
#include "server_process.h"

namespace fs = std::filesystem;

namespace {

class ServerClock : public ServerHomeTest {
 protected:
  std::string Dir() const { return home + "/TAVIK Device Server Settings/TAVIK Device Server"; }
  std::string Log() const {
    std::ifstream in(home + "/server.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The line of the log that contains the text, or "".
  std::string Line(const std::string& text) const {
    std::istringstream in(Log());
    for (std::string l; std::getline(in, l);)
      if (l.find(text) != std::string::npos) return l;
    return "";
  }
};

TEST_F(ServerClock, ASimulatedReaderWithThePinnedDateStampsTheLogOneMinuteBehind) {
  RtcSettings s;
  RTC_INIT_PREFS(&s);
  s.flags = kRTC_F_CLOCK_SOURCE | kRTC_F_PIN_DATE;
  s.selector[0] = kRTC_SRC_COMPUTER;
  s.selector[1] = s.selector[2] = kRTC_SRC_READER;
  s.reader.kind = kTC100_SIMULATION;
  fs::create_directories(Dir());
  std::ofstream(Dir() + "/RTC.intel", std::ios::binary).write(reinterpret_cast<const char*>(&s), sizeof s);

  ServerProcess server(home);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return !Line("Started Server").empty(); }));
  // Some idle passes later the reader has given its first code.
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return !Line("Reading Devices").empty(); }));
  const std::time_t host = std::time(nullptr);
  ASSERT_EQ(server.Stop(SIGTERM), 0);

  const std::string closing = Line("Closing Server");
  ASSERT_FALSE(closing.empty()) << Log();
  EXPECT_EQ(closing.substr(0, 8), "01012005") << closing;
  std::tm local{};
  localtime_r(&host, &local);
  const int stamped = std::stoi(closing.substr(9, 2)) * 3600 + std::stoi(closing.substr(12, 2)) * 60 +
                      std::stoi(closing.substr(15, 2));
  const int now = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  const int behind = ((now - stamped) % 86400 + 86400) % 86400;
  EXPECT_GE(behind, 50) << closing;
  EXPECT_LE(behind, 70) << closing;
}

}  // namespace
