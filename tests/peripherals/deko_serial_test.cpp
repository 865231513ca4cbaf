// The Deko back end over a serial line: a scripted generator on the far end of a pseudo-terminal
// port takes the exact bytes of every field command and recall, keeps the fields and the last
// recall as a generator would, and answers "*", refuses, or stays silent.
#include <poll.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "net/serial_fixture.h"
#include "peripherals/deko.h"

namespace {

// The generator: commands end with "\\" CR LF; "W\n\n\" sets field n to the rest, "Y\" recalls.
struct Generator {
  enum Mode { kAccept, kRefuse, kSilent } mode = kAccept;
  int fd = -1;
  std::string received;            // every byte, in order
  // Bytes after the last complete command. One command may arrive over several reads, so an
  // unfinished tail waits here for the next Serve.
  std::string pending;
  std::vector<std::string> commands;
  std::map<std::string, std::string> fields;
  std::string recalled;

  // Reads until nothing is left, then cuts off complete commands. The read loop ends only on 0 or
  // an error, so fd must be non-blocking or Run would hang in here.
  void Serve() {
    char b[512];
    for (;;) {
      const ssize_t n = read(fd, b, sizeof b);
      if (n <= 0) break;
      received.append(b, size_t(n));
      pending.append(b, size_t(n));
    }
    static const std::string kEnd = "\\\\\r\n";
    for (size_t at; (at = pending.find(kEnd)) != std::string::npos;) {
      const std::string c = pending.substr(0, at);
      pending.erase(0, at + kEnd.size());
      // Recorded before Take looks at the mode, so refused and unanswered commands are listed too.
      commands.push_back(c);
      Take(c);
    }
  }
  void Take(const std::string& c) {
    if (mode == kSilent) return;
    if (mode == kRefuse) {
      Say("E\r\n");
      return;
    }
    if (c.rfind("W\\", 0) == 0) {
      // For W\3\3\Hello, a is 3 and b is 5, the backslashes after the two numbers. A missing first
      // one makes b npos as well, so the check below stops before it compares.
      const size_t a = c.find('\\', 2), b = a == std::string::npos ? a : c.find('\\', a + 1);
      // Both numbers must be the same text, otherwise the command is refused and no field changes.
      if (b == std::string::npos || c.compare(2, a - 2, c, a + 1, b - a - 1) != 0) return Say("E\r\n");
      fields[c.substr(2, a - 2)] = c.substr(b + 1);
    } else if (c.rfind("Y\\", 0) == 0) {
      recalled = c;
    } else {
      return Say("E\r\n");
    }
    Say("*\r\n");
  }
  // ASSERT_EQ needs a function returning void, which is also why Take can write return Say(...).
  void Say(const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size())); }
};

class DekoSerialTest : public SerialTest {
 protected:
  DEKO* deko = nullptr;
  Generator gen;
  std::vector<u32> messages;

  void SetUp() override {
    SerialTest::SetUp();
    gen.fd = far[0];
    DekoSettings s;
    DEKO_INIT_PREFS(&s);
    s.address.kind = kCLS_ADR_SERIAL;
    s.address.resolved = 1;
    SetP(s.address.serialName, "ttyT0");
    deko = DEKO_NEW(&s, Hook, this);
    ASSERT_NE(deko, nullptr);
    ASSERT_TRUE(Run([&] { return CLS_PIPE_IS_OPEN(deko->pipe); }));
  }
  void TearDown() override {
    DEKO_KILL(&deko);
    SerialTest::TearDown();
  }
  static void Hook(DEKO*, u32 message, u32, void* refcon) {
    static_cast<DekoSerialTest*>(refcon)->messages.push_back(message);
  }
  // Turns the back end and the generator until the condition holds (5 s at most).
  template <typename F>
  bool Run(F cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested before any work, so one that already holds returns at once. The poll
    // below sleeps 2 ms at most, or until either end has bytes.
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pump();
      DEKO_IDLE(deko);
      gen.Serve();
      pollfd p[2] = {{far[0], POLLIN, 0}, {Port(0)->fd, POLLIN, 0}};
      poll(p, 2, 2);
    }
    return true;
  }
  bool Load(u32 slot, const std::string& text) {
    return DEKO_LOAD_FILE(deko, slot, nullptr, reinterpret_cast<const u8*>(text.data()), u32(text.size()));
  }
  // Searches every message since SetUp and consumes none, so waiting for a second message of the
  // same kind would succeed at once.
  bool Got(u32 message) {
    return Run([&] {
      for (u32 m : messages)
        if (m == message) return true;
      return false;
    });
  }
};

TEST_F(DekoSerialTest, FieldsAndTheRecallReachTheGeneratorByteForByte) {
  // The header 12 7 becomes recall 12007, the second number padded to three digits. The line for
  // field 0 is joined to field 3 with a tab, and the empty field 8 goes out as one space.
  ASSERT_TRUE(Load(4, "12 7\r\n3\tHello\n0\tWorld\n8\t\n"));
  ASSERT_TRUE(Got(kDEKO_MSG_LOADED));
  EXPECT_EQ(gen.received, "W\\3\\3\\Hello\tWorld\\\\\r\nW\\8\\8\\ \\\\\r\n");
  EXPECT_EQ(gen.fields, (std::map<std::string, std::string>{{"3", "Hello\tWorld"}, {"8", " "}}));
  EXPECT_EQ(messages, std::vector<u32>{kDEKO_MSG_LOADED});

  gen.received.clear();
  ASSERT_TRUE(DEKO_PLAY_FILE(deko, 4));
  ASSERT_TRUE(Got(kDEKO_MSG_RECALLED));
  EXPECT_EQ(gen.received, std::string("\x59\x5C\x31\x32\x30\x30\x37\xF8\x5C\x5C\x0D\x0A"));
  EXPECT_EQ(gen.recalled, std::string("Y\\12007\xF8"));

  // A second template naming field 3 again sends only its own lines.
  gen.received.clear();
  ASSERT_TRUE(Load(5, "5\n3\tBye\n"));
  // Got would find the first load's message, so this waits for the third: loaded, recalled,
  // loaded.
  ASSERT_TRUE(Run([&] { return messages.size() == 3; }));
  EXPECT_EQ(messages.back(), kDEKO_MSG_LOADED);
  EXPECT_EQ(gen.received, "W\\3\\3\\Bye\\\\\r\n");
  EXPECT_EQ(gen.fields["3"], "Bye");
  EXPECT_EQ(gen.fields["8"], " ");
}

TEST_F(DekoSerialTest, RefusedCommandsFailTheirLoadAndTheRecall) {
  gen.mode = Generator::kRefuse;
  ASSERT_TRUE(Load(1, "5\n2\tx\n"));
  ASSERT_TRUE(Got(kDEKO_MSG_LOAD_FAILED));
  EXPECT_EQ(gen.received, "W\\2\\2\\x\\\\\r\n");
  // A slot whose load was refused can still be recalled.
  ASSERT_TRUE(DEKO_PLAY_FILE(deko, 1));
  ASSERT_TRUE(Got(kDEKO_MSG_REFUSED));
  EXPECT_EQ(messages, (std::vector<u32>{kDEKO_MSG_LOAD_FAILED, kDEKO_MSG_REFUSED}));
  EXPECT_EQ(gen.commands.back(), std::string("Y\\5000\xF8"));
}

TEST_F(DekoSerialTest, ASilentGeneratorGetsTheCommandAgainAfterThreeSeconds) {
  gen.mode = Generator::kSilent;
  EXPECT_FALSE(DEKO_PLAY_FILE(deko, 9)) << "no such slot yet";
  ASSERT_TRUE(Load(9, "7\n"));
  ASSERT_TRUE(Got(kDEKO_MSG_LOADED));  // no fields: only the marker, nothing sent
  ASSERT_TRUE(DEKO_PLAY_FILE(deko, 9));
  const std::string recall("Y\\7000\xF8\\\\\r\n");
  // Waits for the back end to be waiting as well as for the bytes, so that the clock moves on
  // during that wait.
  ASSERT_TRUE(Run([&] { return gen.received == recall && deko->waiting; }));
  Advance(4);
  ASSERT_TRUE(Run([&] { return gen.received == recall + recall; }));
  EXPECT_EQ(messages, (std::vector<u32>{kDEKO_MSG_LOADED, kDEKO_MSG_TIMEOUT, kDEKO_MSG_UNEXPECTED}));
  gen.mode = Generator::kAccept;
  // Hands the repeated recall to the generator directly, since its bytes were already taken while
  // it was silent. This sends the one answer.
  gen.Take(gen.commands.back());
  ASSERT_TRUE(Got(kDEKO_MSG_RECALLED));
}

}  // namespace
