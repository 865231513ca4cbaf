// The sockets' readiness source: delivered on the thread that waits or polls, edge-triggered, and
// silent for a socket once it is no longer watched.
#include "platform/os_net.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/os_event.h"

namespace {

struct Delivery {
  std::uint64_t context;
  std::uint32_t events;
  std::thread::id thread;
};

std::vector<Delivery> gDeliveries;
bool gInterruptOnReadable = false;

void _NOTIFIER(std::uint64_t context, std::uint32_t events, int) {
  gDeliveries.push_back({context, events, std::this_thread::get_id()});
  if (gInterruptOnReadable && (events & kOSNET_READABLE)) OS_EVENT_INTERRUPT();
}

class ReadinessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OS_EVENT_INIT();
    gDeliveries.clear();
    gInterruptOnReadable = false;
    ASSERT_TRUE(OS_NET_READY_START(_NOTIFIER));
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_), 0);
    ASSERT_TRUE(OS_NET_WATCH(fds_[0], 7));
    OS_NET_READY_POLL();  // the first edge: room to write
    gDeliveries.clear();
  }
  void TearDown() override {
    OS_NET_UNWATCH(fds_[0]);
    OS_NET_READY_STOP();
    close(fds_[0]);
    close(fds_[1]);
    OS_EVENT_KILL();
  }
  void Send() { ASSERT_EQ(write(fds_[1], "x", 1), 1); }
  int fds_[2] = {-1, -1};
};

TEST_F(ReadinessTest, TheEventWaitWakesForASocketAndDeliversOnItsOwnThread) {
  gInterruptOnReadable = true;
  std::thread peer([this] { Send(); });
  OSEVENT e{};
  // The notifier ends the wait; without the socket among the wait's sources it would run out.
  EXPECT_FALSE(OS_EVENT_RECEIVE(30.0, &e));
  peer.join();
  ASSERT_EQ(gDeliveries.size(), 1u);
  EXPECT_EQ(gDeliveries[0].context, 7u);
  EXPECT_TRUE(gDeliveries[0].events & kOSNET_READABLE);
  EXPECT_EQ(gDeliveries[0].thread, std::this_thread::get_id());
}

TEST_F(ReadinessTest, EachConditionIsDeliveredOnceByAPollWithoutWaiting) {
  OS_EVENT_POLL_SOURCES();
  EXPECT_TRUE(gDeliveries.empty());
  Send();
  OS_EVENT_POLL_SOURCES();
  ASSERT_EQ(gDeliveries.size(), 1u);
  EXPECT_TRUE(gDeliveries[0].events & kOSNET_READABLE);
  OS_NET_READY_POLL();
  EXPECT_EQ(gDeliveries.size(), 1u);  // unread, but not new
  Send();
  OS_NET_READY_WAIT(30000);
  EXPECT_EQ(gDeliveries.size(), 2u);
}

// The pass a wait wakes may skip its first look at the sources (the wait has just taken them):
// a socket that becomes ready in between is still delivered once, by the pass's next look or by
// the next wait, which does not sleep over it.
TEST_F(ReadinessTest, AReadinessRightAfterTheWaitIsDeliveredByTheNextLookOrTheNextWait) {
  OSEVENT e{};
  gInterruptOnReadable = true;  // a delivery ends the wait at once
  for (const bool nextIsAWait : {true, false}) {
    SCOPED_TRACE(nextIsAWait ? "then a wait" : "then a second look");
    gDeliveries.clear();
    EXPECT_FALSE(OS_EVENT_RECEIVE(0.002, &e));  // polls every source, finds nothing
    Send();
    OS_EVENT_POLL_SOURCES();
    const auto start = std::chrono::steady_clock::now();
    if (nextIsAWait)
      EXPECT_FALSE(OS_EVENT_RECEIVE(20.0, &e));
    else
      OS_EVENT_POLL_SOURCES();
    ASSERT_EQ(gDeliveries.size(), 1u);
    EXPECT_TRUE(gDeliveries[0].events & kOSNET_READABLE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    char c;
    ASSERT_EQ(read(fds_[0], &c, 1), 1);
  }
}

TEST_F(ReadinessTest, NothingIsDeliveredForASocketNoLongerWatchedNorAfterTheStop) {
  Send();
  OS_NET_UNWATCH(fds_[0]);
  OS_EVENT_POLL_SOURCES();
  OS_NET_READY_WAIT(0);
  EXPECT_TRUE(gDeliveries.empty());
  ASSERT_TRUE(OS_NET_WATCH(fds_[0], 8));
  OS_NET_READY_STOP();
  OS_EVENT_POLL_SOURCES();
  OSEVENT e{};
  EXPECT_FALSE(OS_EVENT_RECEIVE(0, &e));
  EXPECT_TRUE(gDeliveries.empty());
  EXPECT_FALSE(OS_NET_WATCH(fds_[1], 9));
}

TEST_F(ReadinessTest, AHangUpReachesTheNotifier) {
  close(fds_[1]);
  fds_[1] = -1;
  OS_NET_READY_WAIT(30000);
  ASSERT_EQ(gDeliveries.size(), 1u);
  EXPECT_TRUE(gDeliveries[0].events & kOSNET_PEER_SHUT);
}

}  // namespace
