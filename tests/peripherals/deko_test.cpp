// The Deko back end: templates parsed into the exact command pieces and recall commands, the
// slot table, fields kept across templates, refused templates, the bounded queue, and the send
// machine against a scripted generator on a loopback socket (answers "*", refuses, or is silent).
#include "peripherals/deko.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/net_fixture.h"

namespace {

struct Seen {
  u32 message, slot;
};

class DekoTest : public NetTest {
 protected:
  DEKO* deko = nullptr;
  std::vector<Seen> seen;
  int listener = -1, peer = -1;
  u16 port = 0;

  void SetUp() override {
    NetTest::SetUp();
    listener = RawBound(true, &port);
    DekoSettings s;
    DEKO_INIT_PREFS(&s);
    s.address = Loopback(port);
    deko = DEKO_NEW(&s, Hook, this);
    ASSERT_NE(deko, nullptr);
  }
  void TearDown() override {
    DEKO_KILL(&deko);
    if (peer >= 0) close(peer);
    NetTest::TearDown();
  }
  static void Hook(DEKO*, u32 message, u32 slot, void* refcon) {
    static_cast<DekoTest*>(refcon)->seen.push_back(Seen{message, slot});
  }
  bool Load(u32 slot, const std::string& text) {
    return DEKO_LOAD_FILE(deko, slot, nullptr, reinterpret_cast<const u8*>(text.data()), u32(text.size()));
  }
  std::vector<std::string> Queued() const {
    std::vector<std::string> out;
    for (const auto& e : deko->queue) out.push_back(e.kind == kDEKO_MARKER ? "<marker>" : e.bytes);
    return out;
  }
  void Idle() {
    Pump();
    DEKO_IDLE(deko);
  }
  bool Accept() {
    return PumpUntil([&] {
      DEKO_IDLE(deko);
      if (peer < 0 && Readable(listener)) peer = accept(listener, nullptr, nullptr);
      return peer >= 0 && CLS_PIPE_IS_OPEN(deko->pipe);
    });
  }
  // What the generator has received so far.
  std::string Received() {
    std::string got;
    char b[512];
    while (Readable(peer)) {
      const ssize_t n = read(peer, b, sizeof b);
      if (n <= 0) break;
      got.append(b, size_t(n));
    }
    return got;
  }
  // Reads until the text ends with CR LF; every read byte goes into all.
  bool ReadCommand(std::string* all) {
    return PumpUntil([&] {
      DEKO_IDLE(deko);
      *all += Received();
      return all->size() >= 2 && all->compare(all->size() - 2, 2, "\r\n") == 0;
    });
  }
  void Answer(const std::string& s) { ASSERT_EQ(write(peer, s.data(), s.size()), ssize_t(s.size())); }
  int Count(u32 message) const {
    int n = 0;
    for (const auto& s : seen) n += s.message == message;
    return n;
  }
};

TEST_F(DekoTest, TemplatesBecomeTheirCommandPieces) {
  ASSERT_TRUE(Load(7, "12 7\r\n3\tHello\n0\tWorld\nno tab here\n9\t\n"));
  EXPECT_EQ(Queued(), (std::vector<std::string>{"W\\3\\3\\", "Hello", "\tWorld", "\\\\\r\n", "W\\9\\9\\", " ",
                                                "\\\\\r\n", "<marker>"}));
  const DekoSlot& s = deko->slots[0];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.recall + 1), s.recall[0]),
            std::string("\x59\x5C\x31\x32\x30\x30\x37\xF8\x5C\x5C\x0D\x0A"));
  ASSERT_TRUE(Load(8, "5"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(deko->slots[1].recall + 1), deko->slots[1].recall[0]),
            std::string("Y\\5000\xF8\\\\\r\n"));
  EXPECT_EQ(Queued().back(), "<marker>");  // no field named: only the marker
}

TEST_F(DekoTest, FieldsLastAcrossTemplatesAndTheSecondNamingWins) {
  ASSERT_TRUE(Load(1, "1\n4\tfirst\n0\tmore\n"));
  deko->queue.clear();
  ASSERT_TRUE(Load(2, "1\n4\tsecond\n"));
  EXPECT_EQ(Queued(), (std::vector<std::string>{"W\\4\\4\\", "second", "\\\\\r\n", "<marker>"}));
  ASSERT_EQ(deko->fields.size(), 1u);
  EXPECT_EQ(deko->fields[0].lines, (std::vector<std::string>{"second"}));
}

TEST_F(DekoTest, SlotsAndRefusedTemplates) {
  for (u32 i = 0; i < 10; ++i) ASSERT_TRUE(Load(i, "1\n")) << i;
  EXPECT_FALSE(Load(10, "1\n"));
  EXPECT_TRUE(DEKO_UNLOAD_FILE(deko, 3));
  EXPECT_FALSE(DEKO_UNLOAD_FILE(deko, 3));
  EXPECT_FALSE(DEKO_PLAY_FILE(deko, 3));
  const size_t before = deko->queue.size();
  // Texts that would end their command early, and a recall that would lose its end.
  for (const char* bad : {"1\n2\tA\\B\n", "1\n2\tA\xF8\n", "1234567 89012\n"}) EXPECT_FALSE(Load(3, bad)) << bad;
  EXPECT_EQ(deko->queue.size(), before);
  EXPECT_TRUE(deko->fields.empty());
  EXPECT_TRUE(Load(3, "123456 78901\n"));  // exactly 18 characters
  EXPECT_FALSE(DEKO_LOAD_FILE(deko, 11, nullptr, nullptr, 0));  // no file either
}

TEST_F(DekoTest, LinesAreCutToTheirLimits) {
  std::string text = "1\n2\t" + std::string(100, 'x') + "\n";
  for (int i = 0; i < 310; ++i) text += "0\tl\n";
  ASSERT_TRUE(Load(1, text));
  ASSERT_EQ(deko->fields.size(), 1u);
  EXPECT_EQ(deko->fields[0].lines.size(), 300u);
  EXPECT_EQ(deko->fields[0].lines[0].size(), 63u);
}

TEST_F(DekoTest, AFullQueueDropsTheSecondOldestGroupAndItsLoadFails) {
  std::string text = "1\n";
  for (int f = 1; f <= 21; ++f) text += std::to_string(f) + "\tt\n";
  ASSERT_TRUE(Load(1, text));
  // 21 field commands and the marker: two groups went, the second-oldest each time.
  std::vector<std::string> q = Queued();
  EXPECT_EQ(deko->counted, 20);
  EXPECT_EQ(q[0], "W\\1\\1\\");
  EXPECT_EQ(q[3], "W\\4\\4\\");
  EXPECT_TRUE(WasLogged("[DEKO] Queue full, command dropped"));
  // Delivered against an accepting generator, the load reports failure.
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(PumpUntil([&] {
    DEKO_IDLE(deko);
    const std::string got = Received();
    for (size_t i = 0; i + 1 < got.size(); ++i)
      if (got.compare(i, 2, "\r\n") == 0) Answer("*\r\n");
    return !seen.empty();
  }));
  EXPECT_EQ(seen[0].message, kDEKO_MSG_LOAD_FAILED);
}

// Every load and recall gets one answer whatever becomes of it: dropped from the full queue,
// unloaded before it was sent, or left when the connection goes.
TEST_F(DekoTest, EveryQueuedRequestIsAnsweredWhenDroppedUnloadedOrClosed) {
  auto answers = [&](u32 slot) {
    std::vector<u32> out;
    for (const Seen& x : seen)
      if (x.slot == slot) out.push_back(x.message);
    return out;
  };
  // A load's marker dropped by the queue limit: its load failed, at once.
  ASSERT_TRUE(Load(1, "1\n3\tx\n"));
  std::string many = "1\n";
  for (int f = 1; f <= 18; ++f) many += std::to_string(10 + f) + "\tt\n";
  ASSERT_TRUE(Load(2, many));
  EXPECT_EQ(answers(1), std::vector<u32>{kDEKO_MSG_LOAD_FAILED});
  // A dropped recall was refused.
  deko->queue.clear();
  seen.clear();
  ASSERT_TRUE(Load(3, "1\n"));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(DEKO_PLAY_FILE(deko, 3));
  EXPECT_TRUE(WasLogged("[DEKO] Queue full, recall dropped"));
  EXPECT_EQ(answers(3), std::vector<u32>{kDEKO_MSG_REFUSED});
  // An unload answers the slot's waiting load and recall; the command at the head is finished.
  deko->queue.clear();
  seen.clear();
  ASSERT_TRUE(Load(4, "1\n3\tx\n"));
  ASSERT_TRUE(DEKO_PLAY_FILE(deko, 4));
  ASSERT_TRUE(Load(5, "1\n"));
  ASSERT_TRUE(DEKO_UNLOAD_FILE(deko, 4));
  EXPECT_EQ(answers(4), (std::vector<u32>{kDEKO_MSG_LOAD_FAILED, kDEKO_MSG_REFUSED}));
  EXPECT_EQ(Queued(), (std::vector<std::string>{"W\\3\\3\\", "x", "\\\\\r\n", "<marker>"}));
  ASSERT_TRUE(Accept());
  std::string got;
  ASSERT_TRUE(ReadCommand(&got));
  Answer("*\r\n");
  ASSERT_TRUE(PumpUntil([&] { DEKO_IDLE(deko); return !answers(5).empty(); }));
  EXPECT_EQ(answers(5), std::vector<u32>{kDEKO_MSG_LOADED});
  EXPECT_EQ(answers(4).size(), 2u) << "nothing more for the unloaded slot";
  // A load unloaded while its field command is on the line: one answer, the failure.
  ASSERT_TRUE(Load(6, "1\n3\ty\n"));
  got.clear();
  ASSERT_TRUE(ReadCommand(&got));
  ASSERT_TRUE(DEKO_UNLOAD_FILE(deko, 6));
  Answer("*\r\n");
  ASSERT_TRUE(PumpUntil([&] { DEKO_IDLE(deko); return deko->queue.empty(); }));
  for (int i = 0; i < 20; ++i) Idle();
  EXPECT_EQ(answers(6), std::vector<u32>{kDEKO_MSG_LOAD_FAILED});
  // What waits when the connection is closed is answered too.
  ASSERT_TRUE(Load(7, "1\n"));
  ASSERT_TRUE(DEKO_PLAY_FILE(deko, 5));
  DEKO_KILL(&deko);
  EXPECT_EQ(answers(7), std::vector<u32>{kDEKO_MSG_LOAD_FAILED});
  EXPECT_EQ(answers(5), (std::vector<u32>{kDEKO_MSG_LOADED, kDEKO_MSG_REFUSED}));
}

TEST_F(DekoTest, ConfirmedCommandsLoadAndARecallPlays) {
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(Load(5, "12 7\n3\tHello\n0\tWorld\n"));
  std::string got;
  ASSERT_TRUE(ReadCommand(&got));
  EXPECT_EQ(got, "W\\3\\3\\Hello\tWorld\\\\\r\n");
  Answer("*\r\n");
  ASSERT_TRUE(PumpUntil([&] { DEKO_IDLE(deko); return Count(kDEKO_MSG_LOADED) == 1; }));
  EXPECT_EQ(seen.back().slot, 5u);
  EXPECT_EQ(Received(), "");  // the marker sends nothing
  ASSERT_TRUE(DEKO_PLAY_FILE(deko, 5));
  got.clear();
  ASSERT_TRUE(ReadCommand(&got));
  EXPECT_EQ(got, std::string("\x59\x5C\x31\x32\x30\x30\x37\xF8\x5C\x5C\x0D\x0A"));
  Answer("*\n");
  ASSERT_TRUE(PumpUntil([&] { DEKO_IDLE(deko); return Count(kDEKO_MSG_RECALLED) == 1; }));
  // A refused recall, and behind it in the same read a reply nobody waited for.
  ASSERT_TRUE(DEKO_PLAY_FILE(deko, 5));
  got.clear();
  ASSERT_TRUE(ReadCommand(&got));
  Answer("E\r\n?\r\n");
  ASSERT_TRUE(PumpUntil([&] { DEKO_IDLE(deko); return Count(kDEKO_MSG_UNEXPECTED) == 1; }));
  EXPECT_EQ(Count(kDEKO_MSG_REFUSED), 1);
}

TEST_F(DekoTest, ARefusedFieldCommandFailsItsLoad) {
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(Load(2, "1\n3\tx\n"));
  std::string got;
  ASSERT_TRUE(ReadCommand(&got));
  Answer("NO\r\n");
  ASSERT_TRUE(PumpUntil([&] { DEKO_IDLE(deko); return !seen.empty(); }));
  EXPECT_EQ(seen[0].message, kDEKO_MSG_LOAD_FAILED);
  EXPECT_TRUE(WasLogged("[DEKO] Field command refused"));
}

TEST_F(DekoTest, SilenceTimesOutAndTheCommandIsSentAgain) {
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(DEKO_LOAD_FILE(deko, 1, nullptr, reinterpret_cast<const u8*>("1\n3\tx\n"), 6));
  std::string got;
  ASSERT_TRUE(ReadCommand(&got));
  EXPECT_EQ(got, "W\\3\\3\\x\\\\\r\n");
  ASSERT_TRUE(PumpUntil([&] { DEKO_IDLE(deko); return deko->waiting != 0; }));
  Advance(4);
  ASSERT_TRUE(PumpUntil([&] { DEKO_IDLE(deko); return Count(kDEKO_MSG_UNEXPECTED) == 1; }));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, kDEKO_MSG_TIMEOUT);
  got.clear();
  ASSERT_TRUE(ReadCommand(&got));
  EXPECT_EQ(got, "\\\\\r\n");  // the piece that awaited the reply goes again
  Answer("*\r\n");
  ASSERT_TRUE(PumpUntil([&] { DEKO_IDLE(deko); return Count(kDEKO_MSG_LOADED) == 1; }));
}

TEST_F(DekoTest, ABrokenLinkReopensAfterThreeSeconds) {
  ASSERT_TRUE(Accept());
  close(peer);
  peer = -1;
  ASSERT_TRUE(PumpUntil([&] { DEKO_IDLE(deko); return !CLS_PIPE_IS_OPEN(deko->pipe); }));
  for (int i = 0; i < 10; ++i) Idle();
  EXPECT_FALSE(Readable(listener));
  Advance(4);
  ASSERT_TRUE(Accept());
}

}  // namespace
