// Under-monitor display outputs against a recording peer on loopback TCP: the exact bytes of text
// and time-code messages, one connection shared by the outputs of one address, and messages that
// wait their turn while an earlier one is still being written.
#include "clock/umd.h"

#include <cstring>
#include <string>

#include "net/net_fixture.h"

namespace {

// Plays the display at the far end of a UMD output: SetUp opens a listening loopback socket and
// points the settings at its port, and each test picks the output kind before UMD_NEW connects.
// Accept then yields the peer's end of the connection. Messages go in through UMD_SET_PROPERTY and
// come out through Read, which must keep idling the outputs, because queued bytes move on while
// the test pumps. A text message is 14 bytes: the prefix ZD001, eight characters and a carriage
// return.
class UmdTest : public NetTest {
 protected:
  int listener = -1;
  UmdSettings settings{};

  void SetUp() override {
    NetTest::SetUp();
    u16 port = 0;
    listener = RawBound(true, &port);
    UMD_INIT_PREFS(&settings);
    settings.address = Loopback(port);
  }
  int Accept() {
    int fd = -1;
    EXPECT_TRUE(PumpUntil([&] {
      if (Readable(listener)) fd = accept(listener, nullptr, nullptr);
      return fd >= 0;
    }));
    if (fd >= 0) rawSockets.push_back(fd);
    return fd;
  }
  // Everything the peer gets until n bytes have come.
  std::string Read(int fd, std::size_t n) {
    std::string got;
    PumpUntil([&] {
      _UMD_IDLE_ALL(nullptr);
      char b[256];
      while (Readable(fd)) {
        const ssize_t r = read(fd, b, sizeof b);
        // A closed connection stays readable and reads 0 bytes, so without this break the loop
        // would never end.
        if (r <= 0) break;
        got.append(b, std::size_t(r));
      }
      return got.size() >= n;
    });
    return got;
  }
  static void Text(UMD* u, const std::string& t) {
    u8 p[256];
    QV_PSTR_FROM_C(p, t.c_str());
    EXPECT_TRUE(UMD_SET_PROPERTY(u, kUMD_PROP_TEXT, p));
  }
};

TEST_F(UmdTest, TextsAreSentAsEightCharactersCutOrPadded) {
  settings.kind = kUMD_TEXT;
  UMD* u = UMD_NEW(&settings);
  ASSERT_NE(u, nullptr);
  const int peer = Accept();
  Text(u, "CAM 12");
  EXPECT_EQ(Read(peer, 14), "ZD001CAM 12  \r");
  Text(u, "ABCDEFGHIJKL");
  EXPECT_EQ(Read(peer, 14), "ZD001ABCDEFGH\r");
  const u8 tc[4] = {10, 0, 0, 0};
  // The call still answers true; that no bytes went out shows in the exact comparisons and the
  // empty read at the end.
  EXPECT_TRUE(UMD_SET_PROPERTY(u, kUMD_PROP_TIMECODE, const_cast<u8*>(tc))) << "another kind: nothing sent";
  u16 width = 0;
  EXPECT_TRUE(UMD_GET_PROPERTY(u, kUMD_PROP_WIDTH, &width));
  EXPECT_EQ(width, 8);
  EXPECT_FALSE(UMD_GET_PROPERTY(u, 3, &width));
  EXPECT_FALSE(UMD_SET_PROPERTY(u, 3, &width));
  UMD_KILL(&u);
  EXPECT_EQ(u, nullptr);
  EXPECT_EQ(Read(peer, 1), "") << "nothing after the texts";
}

TEST_F(UmdTest, TimeCodeOutputStartsWithG) {
  settings.kind = kUMD_TIMECODE;
  UMD* u = UMD_NEW(&settings);
  const int peer = Accept();
  u8 tc[4] = {10, 20, 30, 4};
  ASSERT_TRUE(UMD_SET_PROPERTY(u, kUMD_PROP_TIMECODE, tc));
  tc[3] = 5;
  ASSERT_TRUE(UMD_SET_PROPERTY(u, kUMD_PROP_TIMECODE, tc));
  Text(u, "CAM 1");  // another kind: nothing sent
  // The expected bytes are 2 + 10 + 10 = 22. Asking for one more keeps Read waiting until the pump
  // gives up, which leaves time for a stray text message to show. The g comes once, ahead of the
  // first time code only.
  EXPECT_EQ(Read(peer, 23), "g\rU10203004\rU10203005\r");
  UMD_KILL(&u);
}

TEST_F(UmdTest, OutputsOfOneAddressShareOnePipeUntilTheLastGoes) {
  settings.kind = kUMD_TEXT;
  UMD* a = UMD_NEW(&settings);
  UMD* b = UMD_NEW(&settings);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->connection, b->connection);
  const int peer = Accept();
  // Gives a second connection time to reach the listener before its absence is checked.
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_FALSE(Readable(listener)) << "one connection";
  Text(a, "A");
  Text(b, "B");
  EXPECT_EQ(Read(peer, 28), "ZD001A       \rZD001B       \r");
  UMD_KILL(&a);
  Text(b, "still");
  EXPECT_EQ(Read(peer, 14), "ZD001still   \r");
  UMD_KILL(&b);
  char c;
  EXPECT_TRUE(PumpUntil([&] { return Readable(peer); }));
  // A read of 0 bytes is the end of the stream, as opposed to data waiting.
  EXPECT_EQ(read(peer, &c, 1), 0) << "closed with the last output";
}

TEST_F(UmdTest, MessagesWaitWhileTheOneBeforeIsStillBeingWritten) {
  // With a buffer of 4 against 14-byte messages, the later texts are handed over before the first
  // can be expected to be out.
  OS_NET_SET_TEST_SEND_BUFFER(4);
  settings.kind = kUMD_TEXT;
  UMD* u = UMD_NEW(&settings);
  const int peer = Accept();
  std::string want;
  for (const char* t : {"ONE", "TWO", "THREE", "FOUR"}) {
    Text(u, t);
    std::string w = std::string("ZD001") + t;
    // Five prefix characters plus eight of text; resize pads with spaces, so ONE gets five.
    w.resize(13, ' ');
    want += w + "\r";
  }
  EXPECT_EQ(Read(peer, want.size()), want);
  UMD_KILL(&u);
}

TEST_F(UmdTest, NoneKindAndAFailedConnectionSendNothing) {
  UMD* none = UMD_NEW(&settings);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->connection, nullptr);
  // A Pascal string of length 1. The x is no hex digit, so the escape ends at 01.
  EXPECT_FALSE(UMD_TXD(none, reinterpret_cast<const u8*>("\x01x")));
  u16 width = 0;
  EXPECT_TRUE(UMD_GET_PROPERTY(none, kUMD_PROP_WIDTH, &width));
  EXPECT_EQ(width, 8);
  UmdSettings dead = settings;
  dead.kind = kUMD_TEXT;
  u16 port = 0;
  // Holding the port bound also keeps another program from listening on it during the test.
  const int closed = RawBound(false, &port);  // bound, not listening: refused
  (void)closed;
  dead.address = Loopback(port);
  UMD* lost = UMD_NEW(&dead);
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->connection, nullptr);
  // Text expects true even without a connection, while the direct UMD_TXD below reports the
  // failure.
  Text(lost, "CAM 1");
  EXPECT_FALSE(UMD_TXD(lost, reinterpret_cast<const u8*>("\x01x")));
  UMD_KILL(&lost);
  UMD_KILL(&none);
}

TEST_F(UmdTest, EditingWithoutWindowsLeavesTheSettingsAsTheyAre) {
  UmdSettings s;
  UMD_INIT_PREFS(&s);
  EXPECT_EQ(s.kind, kUMD_NONE);
  // A TCP/IP address is what a confirmed dialog would turn into a time-code output, so a kind
  // changed without confirmation would show in the byte comparison.
  s.address.kind = kCLS_ADR_TCPIP;
  const UmdSettings before = s;
  EXPECT_FALSE(UMD_EDIT_PREFS(&s));
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << "no dialog, so no time-code output either";
}

}  // namespace
