// The server writes its "Main Log" files beside its settings once the behaviour settings ask for
// the log file, lists them in the administration file, and after a kill -9 keeps every line it had
// written and reads that list again on the next start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "server_process.h"

namespace fs = std::filesystem;

namespace {

class MainLog : public ServerHomeTest {
 protected:
  std::string ServerLog() const { return Read(home + "/server.log"); }
  std::vector<std::string> LogFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Dir(), ec)) {
      std::string n = e.path().filename().string();
      if (n.rfind("Main Log_", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".txt") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The administration file as stored: a host-order u32 count, then 44-byte entries (an 8-byte
  // date-time, then the name as a length-prefixed string of at most 35 characters).
  std::vector<std::string> Listed() const {
    std::string b = Read(Dir() + "/Main Log.dat");
    std::vector<std::string> names;
    if (b.size() < 4) return names;
    std::uint32_t n;
    std::memcpy(&n, b.data(), 4);
    if (b.size() != 4 + std::size_t(n) * 44) return {"(bad length)"};
    for (std::uint32_t i = 0; i < n; ++i) {
      const char* e = b.data() + 4 + i * 44;
      names.emplace_back(e + 9, std::min<std::size_t>(std::uint8_t(e[8]), 35));
    }
    return names;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  size_t ReleaseLines() const {
    size_t n = 0;
    for (auto& f : LogFiles()) n += Count(Read(Dir() + "/" + f), " - Software Release - ");
    return n;
  }

  // A first run leaves the default behaviour settings on disk; the log-file switch is turned on in
  // them, as the settings editor would.
  void FirstRunWithLogFileOn() {
    ServerProcess server(home);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return ServerLog().find("Software Release") != std::string::npos; }));
    ASSERT_EQ(server.Stop(SIGTERM), 0);
    std::string b = Read(Dir() + "/Behavior.intel");
    ASSERT_EQ(b.size(), 1416u);
    // Without the switch only errors reach the file; they are cleared away, so that the runs
    // that follow start without log files.
    for (auto& f : LogFiles()) {
      std::stringstream lines(Read(Dir() + "/" + f));
      for (std::string line; std::getline(lines, line, '\r');)
        EXPECT_NE(line.find(" [-"), std::string::npos) << "not an error: " << line;
      fs::remove(Dir() + "/" + f);
    }
    fs::remove(Dir() + "/Main Log.dat");
    std::uint32_t flags;
    std::memcpy(&flags, b.data() + 24, 4);
    flags |= 2;
    std::memcpy(b.data() + 24, &flags, 4);
    std::ofstream(Dir() + "/Behavior.intel", std::ios::binary) << b;
  }
};

TEST_F(MainLog, AppearsWithTheReleaseLineAndIsListed) {
  FirstRunWithLogFileOn();
  ServerProcess server(home);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return ReleaseLines() == 1; }));
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return !Listed().empty(); }));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  auto files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Listed(), files);
  std::string text = Read(Dir() + "/" + files[0]);
  EXPECT_EQ(text.back(), '\r');
  EXPECT_EQ(text.find('\n'), std::string::npos) << "lines end with a carriage return only";
}

TEST_F(MainLog, KilledServerKeepsWrittenLinesAndReadsItsListAgain) {
  FirstRunWithLogFileOn();
  std::string first, written;
  {
    ServerProcess server(home);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return ReleaseLines() == 1 && !Listed().empty(); }));
    first = LogFiles().at(0);
    written = Read(Dir() + "/" + first);
    EXPECT_EQ(server.Stop(SIGKILL), 128 + SIGKILL);
  }
  std::string after = Read(Dir() + "/" + first);
  ASSERT_GE(after.size(), written.size());
  EXPECT_EQ(after.substr(0, written.size()), written) << "a line already written is never lost";
  EXPECT_EQ(after.back(), '\r') << "no half line";
  EXPECT_EQ(Listed(), (std::vector<std::string>{first}));

  ServerProcess again(home);
  ASSERT_TRUE(again.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return ReleaseLines() == 2 && Listed().size() == LogFiles().size(); }));
  EXPECT_EQ(again.Stop(SIGTERM), 0);
  // The list read at the start kept the first run's file; a new file (or, within the same second,
  // the same one appended to) holds the second run's lines.
  auto listed = Listed();
  EXPECT_EQ(listed.front(), first);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());
  EXPECT_EQ(listed, LogFiles());
  EXPECT_EQ(Read(Dir() + "/" + first).substr(0, written.size()), written);
}

TEST_F(MainLog, QuitWritesTheLastLinesOfTheRun) {
  FirstRunWithLogFileOn();
  ServerProcess server(home);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return ReleaseLines() == 1; }));
  ASSERT_EQ(server.Stop(SIGTERM), 0);
  auto files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  std::string text = Read(Dir() + "/" + files[0]);
  // Logged while the server shuts down, after the loop's last pass: the quit itself sends it on.
  EXPECT_EQ(Count(text, "Closing Server"), 1u) << text;
  EXPECT_EQ(text.back(), '\r');
  EXPECT_LT(text.find("Software Release"), text.find("Closing Server"));
  EXPECT_EQ(Count(ServerLog(), "Closing Server"), 2u) << "the terminal shows the quit of both runs";
}

}  // namespace
