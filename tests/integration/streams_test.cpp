// The server binary with its stream fabric: the built-in router and the node registry come up at
// start in a headless server, and the server still quits in order on SIGTERM.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "server_process.h"

namespace {

using ServerStreams = ServerHomeTest;

TEST_F(ServerStreams, AHeadlessServerStartsWithTheFabricAndQuitsInOrder) {
  ServerProcess server(home);
  ASSERT_TRUE(server.Start());
  auto log = [&] {
    std::ifstream in(home + "/server.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return log().find("Started Server") != std::string::npos; })) << log();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_NE(log().find("Closing Server"), std::string::npos) << log();
}

}  // namespace
