// The message client against a scripted peer over the in-memory transport: synchronous requests
// (the awaited reply, other messages to the data hook, late replies kept from later requests,
// offline clients) and a close that returns at once, its connection writing everything queued first.
#include "net/cls_client.h"
#include "framework/qv_ui_services.h"
#include "pad_fixture.h"

namespace {

constexpr u32 kREQ = FOURCC("dezQ");
constexpr u32 kREPLY = FOURCC("dezB");
constexpr u32 kOTHER = FOURCC("dezX");

class ClientTest : public PadTest {
 protected:
  CLS_CLIENT* c = nullptr;
  CLS_PIPE* peer = nullptr;
  std::vector<Msg> clientGot;
  std::vector<Msg> peerGot;
  // What the peer answers to each request, in order; an empty list leaves a request unanswered.
  std::vector<std::vector<std::pair<u32, std::string>>> script;
  size_t requests = 0;
  bool tick = false;  // every look at the line costs a second of the test clock

  static u32 PeerData(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
    auto* t = static_cast<ClientTest*>(refcon);
    const u8* b = static_cast<const u8*>(data);
    t->peerGot.push_back(Msg{code, b ? std::vector<u8>(b, b + size) : std::vector<u8>(), !data});
    MEM_DISPOSE_PTR(&data);
    if (code == kREQ && t->requests < t->script.size()) {
      for (auto& [reply, text] : t->script[t->requests])
        CLS_PAD_MAKE(&pipe->outputQueue, pipe, text.data(), u32(text.size()), reply, 8192, 0);
      ++t->requests;
    }
    return 0;
  }
  void SetUp() override {
    PadTest::SetUp();
    c = CLS_CLIENT_INIT(Collect, nullptr, nullptr, &clientGot);
    ASSERT_NE(c, nullptr);
    CLS_PIPE* p = CLS_PIPE_NEW(&c->pipes, kCLS_PIPE_DUMMY, _CLS_CLIENT_STATUS, c, 0, 0);
    ASSERT_NE(p, nullptr);
    c->pipe = p;
    Attach(p, &la);
    p->kind = kMEM_PIPE_KIND;
    peer = MemPipe(&lb, &rb);
    la.peer = &lb;
    lb.peer = &la;
    la.onCount = [this] {
      CLS_PROCESS_PIPE_PACKETS(peer, PeerData, nullptr, this);
      if (tick) Advance(1);
    };
  }
  void TearDown() override {
    if (c->pipe) c->pipe->kind = kCLS_PIPE_DUMMY;  // nothing left to flush to
    CLS_CLIENT_KILL(c);
    PadTest::TearDown();
  }
  std::string Ask(u8* timedOut, u32* code, u16 seconds) {
    void* r = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(c, kREQ, "req", 3, kREPLY, kREPLY, timedOut, code, seconds, 1);
    if (!r) return "(none)";
    std::string s(static_cast<char*>(r), MEM_GET_SIZE_PTR(r));
    MEM_DISPOSE_PTR(&r);
    return s;
  }
};

TEST_F(ClientTest, ARequestReturnsItsReplyWhileOtherMessagesGoToTheDataHook) {
  script = {{{kOTHER, "other"}, {kREPLY, "answer"}}};
  u8 timedOut = 9;
  u32 code = 0;
  EXPECT_EQ(Ask(&timedOut, &code, 120), "answer");
  EXPECT_EQ(timedOut, 0);
  EXPECT_EQ(code, kREPLY);
  ASSERT_EQ(clientGot.size(), 1u);
  EXPECT_EQ(clientGot[0].code, kOTHER);
  EXPECT_EQ(c->pipe->chainCount, 0);
}

TEST_F(ClientTest, ALateReplyDoesNotAnswerTheNextRequest) {
  script = {{}, {{kREPLY, "late"}, {kREPLY, "second"}}};
  tick = true;
  u8 timedOut = 0;
  u32 code = 0;
  EXPECT_EQ(Ask(&timedOut, &code, 5), "(none)");
  EXPECT_EQ(timedOut, 1);
  EXPECT_EQ(code, FOURCC("NILL"));
  EXPECT_EQ(Ask(&timedOut, &code, 5), "second");
  EXPECT_EQ(timedOut, 0);
  ASSERT_EQ(clientGot.size(), 1u);
  EXPECT_EQ(std::string(clientGot[0].data.begin(), clientGot[0].data.end()), "late");
}

TEST_F(ClientTest, AnOfflineClientAnswersAtOnce) {
  CLS_CLIENT* idle = CLS_CLIENT_INIT(nullptr, nullptr, nullptr, nullptr);
  u8 timedOut = 9;
  u32 code = 0;
  EXPECT_EQ(CLS_CLIENT_SYNC_RETRIEVE(idle, kREQ, "r", 1, kREPLY, kREPLY, &timedOut, &code), nullptr);
  EXPECT_EQ(timedOut, 0);
  EXPECT_EQ(code, FOURCC("NILL"));
  EXPECT_FALSE(CLS_CLIENT_SEND(idle, "r", kREQ, 1));
  CLS_CLIENT_KILL(idle);
}

// A close returns at once; the connection then finishes from the idle: everything queued, one
// poll round trip, and only then the close, though the client was killed meanwhile.
TEST_F(ClientTest, CloseReturnsAtOnceAndTheConnectionFinishesFromTheIdle) {
  Recorder owner;
  c->statusHook = RecordStatus;
  c->refcon = &owner;
  for (u8 i = 0; i < 10; ++i) ASSERT_TRUE(CLS_CLIENT_SEND(c, &i, FOURCC("msg "), 1));
  CLS_PIPE* old = c->pipe;
  const u32 id = old->id;
  CLS_CLIENT_CLOSE(c);
  EXPECT_EQ(c->pipe, nullptr);
  EXPECT_EQ(owner.statuses, std::vector<i16>{kCLS_PIPE_CLOSED}) << "to its owner the client is closed now";
  EXPECT_TRUE(peerGot.empty()) << "nothing was served inside the close";
  EXPECT_EQ(_CLS_CLIENT_CLOSING_COUNT(), 1u);
  CLS_CLIENT_KILL(c);  // the owner may go at once
  c = CLS_CLIENT_INIT(nullptr, nullptr, nullptr, nullptr);

  ASSERT_TRUE(PumpUntil([&] { return _CLS_CLIENT_CLOSING_COUNT() == 0; }));
  ASSERT_EQ(peerGot.size(), 10u);
  for (u8 i = 0; i < 10; ++i) EXPECT_EQ(peerGot[i].data, std::vector<u8>{i});
  bool polled = false;
  for (auto& w : la.writes) polled |= Get32(w, 20) == kCLS_POLL_CODE;
  EXPECT_TRUE(polled);
  EXPECT_EQ(CLS_PIPE_FROM_ID(id), nullptr) << "closed and killed";
  EXPECT_EQ(owner.statuses.size(), 1u) << "nothing reaches the owner afterwards";
}

// A peer that never answers the poll keeps the connection only until the close's deadline.
TEST_F(ClientTest, AClosingConnectionThatGetsNoPollAnswerEndsAtItsDeadline) {
  la.onCount = nullptr;  // the peer reads nothing any more
  ASSERT_TRUE(CLS_CLIENT_SEND(c, "x", FOURCC("msg "), 1));
  const u32 id = c->pipe->id;
  CLS_CLIENT_CLOSE(c);
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_EQ(_CLS_CLIENT_CLOSING_COUNT(), 1u);
  Advance(kCLS_CLIENT_CLOSE_S + 1);
  Pump();
  EXPECT_EQ(_CLS_CLIENT_CLOSING_COUNT(), 0u);
  EXPECT_EQ(CLS_PIPE_FROM_ID(id), nullptr);
}

}  // namespace

namespace {

// What a request that runs out of time shows through the window services.
struct Shown {
  std::vector<std::string> texts;
  std::vector<u32> hideTicks;
};
Shown gShown;

class ClientTimeoutNoticeTest : public ClientTest {
 protected:
  QVUISERVICES table{};
  void SetUp() override {
    ClientTest::SetUp();
    gShown = Shown{};
    table.messageShow = [](ConstStringPtr text) {
      gShown.texts.emplace_back(reinterpret_cast<const char*>(text + 1), text[0]);
    };
    table.messageHide = [](u32 ticks) { gShown.hideTicks.push_back(ticks); };
    QV_UI_INSTALL(&table);
  }
  void TearDown() override {
    QV_UI_INSTALL(nullptr);
    ClientTest::TearDown();
  }
};

TEST_F(ClientTimeoutNoticeTest, ARequestThatRunsOutOfTimeShowsTheNoticeForTwoSeconds) {
  script = {{}};
  tick = true;
  u8 timedOut = 0;
  u32 code = 0;
  EXPECT_EQ(Ask(&timedOut, &code, 5), "(none)");
  EXPECT_EQ(timedOut, 1);
  ASSERT_EQ(gShown.texts.size(), 1u);
  EXPECT_EQ(gShown.texts[0], "The server did not answer in time.");
  // 2 x 25 frames: two seconds of sixtieths
  ASSERT_EQ(gShown.hideTicks.size(), 1u);
  EXPECT_EQ(gShown.hideTicks[0], 120u);
  // an answered request shows nothing (the late reply of the first goes to the data hook)
  script.push_back({{kREPLY, "late"}, {kREPLY, "yes"}});
  EXPECT_EQ(Ask(&timedOut, &code, 5), "yes");
  EXPECT_EQ(gShown.texts.size(), 1u);
}

}  // namespace
