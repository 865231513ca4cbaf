// The KOLT transfer client against a scripted KOLT server on loopback: the client info and the
// transfer request byte for byte, the events of accepted, refused, done and failed transfers in
// either byte order, incompatible versions, connect failures, closing with transfers queued, a
// broken link that reconnects, and replies too short to read.
#include "peripherals/kolt_client.h"

#include <cstring>
#include <string>
#include <vector>

#include "kolt_server.h"
#include "net/cls.h"
#include "net/net_fixture.h"

namespace {

// One call of the hook. The text is copied, so a test can read it long after the call has
// returned.
struct Event {
  u32 transfer, event, connection;
  std::string text;
  u32 echo;
};
// Filled in the order of the calls, which the tests compare. Anything that opens several
// connections in turn clears it between them.
std::vector<Event> gEvents;
int gOtherHookCalls = 0;

// A null text is recorded as an empty string, so an event without a reason compares equal to "".
void Hook(u32 transfer, KoltClientEvent event, u32 connection, ConstStringPtr text, void*, u32 echo) {
  gEvents.push_back(Event{transfer, event, connection,
                          text ? std::string(reinterpret_cast<const char*>(text + 1), text[0]) : "", echo});
}
void OtherHook(u32, KoltClientEvent, u32, ConstStringPtr, void*, u32) { ++gOtherHookCalls; }

// Copies the bytes out because a field may lie unaligned in the message, and reads them in this
// machine's byte order. There is no bounds check: check the message's size before asking for a
// field.
u16 U16(const std::vector<u8>& b, size_t at) {
  u16 v;
  std::memcpy(&v, &b[at], 2);
  return v;
}
u32 U32(const std::vector<u8>& b, size_t at) {
  u32 v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
// Reads the length byte at the offset and as many characters after it; the caller answers for both
// lying inside the message.
std::string PStr(const std::vector<u8>& b, size_t at) { return std::string(reinterpret_cast<const char*>(&b[at + 1]), b[at]); }
// Reads up to the first zero byte, so the field must hold one.
std::string CStr(const std::vector<u8>& b, size_t at) { return std::string(reinterpret_cast<const char*>(&b[at])); }

// Runs a scripted server on loopback beside the client. Nothing moves by itself: both sides
// advance while a test pumps, so each wait is a PumpUntil on the condition that the next check
// needs.
class KoltTest : public NetTest {
 protected:
  KoltServer kolt;
  CLS_ADR address{};
  // A Pascal string: 0x0D is 13, the length of "Device Server", and with the closing zero that
  // makes 15 bytes. The literal is split because a hex escape would otherwise swallow the D of
  // "Device".
  const u8 kName[15] = "\x0D" "Device Server";

  void SetUp() override {
    NetTest::SetUp();
    gEvents.clear();
    gOtherHookCalls = 0;
    ASSERT_TRUE(kolt.Start());
    // The port is known once the server listens, so the address cannot be built before this wait
    // is over.
    ASSERT_TRUE(PumpUntil([&] { return kolt.Port() != 0; }));
    address = Loopback(kolt.Port());
  }
  // Closes each id the tests use; closing one that is not open does no harm. A close just marks
  // the connection, so the pump must bring the count to 0 before the server is stopped.
  void TearDown() override {
    KOLT_CLIENT_CLOSE(1);
    KOLT_CLIENT_CLOSE(2);
    KOLT_CLIENT_CLOSE(3);
    PumpUntil([] { return KOLT_CLIENT_COUNT() == 0; });
    kolt.Stop();
    NetTest::TearDown();
  }
  int Count(u32 event) const {
    int n = 0;
    for (const auto& e : gEvents) n += e.event == event;
    return n;
  }
  // Gives the first match or null. The pointer goes into gEvents and is stale after the next event
  // or clear, so do not pump while holding it.
  const Event* Find(u32 event) const {
    for (const auto& e : gEvents)
      if (e.event == event) return &e;
    return nullptr;
  }
};

TEST_F(KoltTest, ClientInfoAndTransferGoOutByteForByteAndEventsFollowInOrder) {
  ASSERT_NE(KOLT_CLIENT_OPEN(1, &address, 0, Hook, nullptr, kName), 0u);
  // Queued before the server has accepted the client: it waits for the connection.
  const u32 id = KOLT_CLIENT_TRANSFER(1, "[v=Media][f=take.mov]", "[v=Archive][f=take.mov]", 6, 100, 77);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(PumpUntil([&] { return Count(kKOLT_EVENT_TRANSFER_DONE) == 1; }));

  const auto info = kolt.Of(kKOLT_MSG_CLIENT_INFO);
  ASSERT_EQ(info.size(), 1u);
  const auto& b = info[0].bytes;
  // The size follows from the fields: 4 bytes, 64 for the machine name from 4, 256 for the
  // client's name from 68, then two words at 324 and 328, which makes 332.
  ASSERT_EQ(b.size(), 332u);
  EXPECT_EQ(U16(b, 0), 1);
  EXPECT_EQ(U16(b, 2), 2);
  Str255 machine = {0};
  CLS_GET_MACHINE_NAME(machine);
  // The field of 64 bytes has room for a length byte and 63 characters, so a longer machine name
  // is expected cut.
  EXPECT_EQ(PStr(b, 4), std::string(reinterpret_cast<const char*>(machine + 1), machine[0] > 63 ? 63 : machine[0]));
  EXPECT_EQ(PStr(b, 68), "Device Server");
  EXPECT_EQ(U32(b, 324), CLS_GET_LOCAL_IPADR(nullptr, nullptr));
  EXPECT_EQ(U32(b, 328), 1u);

  const auto req = kolt.Of(kKOLT_MSG_TRANSFER);
  ASSERT_EQ(req.size(), 1u);
  const auto& t = req[0].bytes;
  // 28 bytes of numbers, two URL fields of 500 from 28 and 528, then 520 bytes from 1028 that must
  // be zero: 28 + 1000 + 520 is 1548.
  ASSERT_EQ(t.size(), 1548u);
  EXPECT_EQ(U16(t, 0), 1);
  EXPECT_EQ(U16(t, 2), 0);
  EXPECT_EQ(U32(t, 4), id);
  // The echo value given with the transfer; it travels to the server and comes back with each
  // event about that transfer.
  EXPECT_EQ(U32(t, 8), 77u);
  EXPECT_EQ(U32(t, 12), CLS_GET_LOCAL_IPADR(nullptr, nullptr));
  EXPECT_EQ(U32(t, 16), 1u);
  EXPECT_EQ(U32(t, 20), 6u);
  EXPECT_EQ(U32(t, 24), 100u);
  EXPECT_EQ(CStr(t, 28), "[v=Media][f=take.mov]");
  EXPECT_EQ(CStr(t, 528), "[v=Archive][f=take.mov]");
  for (size_t i = 1028; i < 1548; ++i) ASSERT_EQ(t[i], 0) << i;

  // Exactly three: a repeated or stray event would fail here, before the order is looked at.
  ASSERT_EQ(gEvents.size(), 3u);
  EXPECT_EQ(gEvents[0].event, kKOLT_EVENT_CONNECTED);
  EXPECT_EQ(gEvents[0].transfer, 0u);
  EXPECT_EQ(gEvents[1].event, kKOLT_EVENT_TRANSFER_ACCEPTED);
  EXPECT_EQ(gEvents[2].event, kKOLT_EVENT_TRANSFER_DONE);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(gEvents[i].transfer, id);
    EXPECT_EQ(gEvents[i].echo, 77u);
    EXPECT_EQ(gEvents[i].connection, 1u);
  }
}

TEST_F(KoltTest, TransfersGoInQueueOrderAndSamePathSendsTheSourceTwice) {
  ASSERT_NE(KOLT_CLIENT_OPEN(2, &address, 0, Hook, nullptr, nullptr), 0u);
  const u32 a = KOLT_CLIENT_TRANSFER(2, "[f=a]", "[f=b]", 0, 300, 1);
  // With the same-path flag the destination may be empty or, as in the next call, null; in both
  // cases the source is what goes into the destination field.
  const u32 b = KOLT_CLIENT_TRANSFER(2, "[f=same]", "", kKOLT_F_SAME_PATH, 300, 2);
  const u32 c = KOLT_CLIENT_TRANSFER(2, "[f=c]", nullptr, kKOLT_F_SAME_PATH, 300, 3);
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a, b);
  ASSERT_TRUE(PumpUntil([&] { return Count(kKOLT_EVENT_TRANSFER_DONE) == 3; }));
  const auto req = kolt.Of(kKOLT_MSG_TRANSFER);
  ASSERT_EQ(req.size(), 3u);
  // The server's list is in order of arrival, so matching ids place by place shows that the queue
  // keeps its order.
  EXPECT_EQ(U32(req[0].bytes, 4), a);
  EXPECT_EQ(U32(req[1].bytes, 4), b);
  EXPECT_EQ(U32(req[2].bytes, 4), c);
  EXPECT_EQ(CStr(req[1].bytes, 28), "[f=same]");
  EXPECT_EQ(CStr(req[1].bytes, 528), "[f=same]");
  EXPECT_EQ(CStr(req[2].bytes, 528), "[f=c]");
}

TEST_F(KoltTest, RefusedRequests) {
  ASSERT_NE(KOLT_CLIENT_OPEN(1, &address, 0, Hook, nullptr, nullptr), 0u);
  struct Case {
    u32 id;
    const char* source;
    const char* destination;
    u32 flags;
  } cases[] = {
      {0, "[f=a]", "[f=b]", 0},   // no id
      {9, "[f=a]", "[f=b]", 0},   // no such connection
      {1, "", "[f=b]", 0},        // no source
      {1, nullptr, "[f=b]", 1},
      {1, "[f=a]", "", 0},        // no destination without the same-path flag
      {1, "[f=a]", nullptr, 0},
  };
  for (const auto& k : cases) EXPECT_EQ(KOLT_CLIENT_TRANSFER(k.id, k.source, k.destination, k.flags, 0, 0), 0u) << k.id;
  // An URL longer than its field would name another object once cut.
  const std::string longUrl = "[f=" + std::string(600, 'x') + "]";
  EXPECT_EQ(KOLT_CLIENT_TRANSFER(1, longUrl.c_str(), "[f=b]", 0, 0, 0), 0u);
  EXPECT_EQ(KOLT_CLIENT_TRANSFER(1, "[f=a]", longUrl.c_str(), 0, 0, 0), 0u);
  EXPECT_EQ(KOLT_CLIENT_OPEN(0, &address, 0, Hook, nullptr, nullptr), 0u);
  EXPECT_EQ(KOLT_CLIENT_OPEN(3, nullptr, 0, Hook, nullptr, nullptr), 0u);
  EXPECT_EQ(KOLT_CLIENT_OPEN(3, &address, 0, nullptr, nullptr, nullptr), 0u);
  // Answers 0 because the two refused opens of id 3 left no connection behind; the count below
  // says the same.
  EXPECT_EQ(KOLT_CLIENT_CLOSE(3), 0);
  EXPECT_EQ(KOLT_CLIENT_COUNT(), 1u);
}

TEST_F(KoltTest, OpeningAnOpenIdAnswersOneAndKeepsItsHook) {
  const u32 first = KOLT_CLIENT_OPEN(1, &address, 0, Hook, nullptr, nullptr);
  ASSERT_NE(first, 0u);
  // The answer 1 means that the id was open already. The new hook is dropped, and the connected
  // event still goes to the first one.
  EXPECT_EQ(KOLT_CLIENT_OPEN(1, &address, 0, OtherHook, nullptr, nullptr), 1u);
  EXPECT_EQ(KOLT_CLIENT_COUNT(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return Count(kKOLT_EVENT_CONNECTED) == 1; }));
  EXPECT_EQ(gOtherHookCalls, 0);
}

// Both byte orders of the server's replies; the swapped one's marker reads 256 here.
TEST_F(KoltTest, RepliesInEitherByteOrderReachTheHookAlike) {
  for (bool swapped : {false, true}) {
    gEvents.clear();
    kolt.swapped = swapped;
    ASSERT_NE(KOLT_CLIENT_OPEN(1, &address, 0, Hook, nullptr, nullptr), 0u);
    // The echo has four different bytes, so one that was left unswapped would read 0x04030201 and
    // fail.
    const u32 id = KOLT_CLIENT_TRANSFER(1, "[f=a]", "[f=b]", 0, 100, 0x01020304);
    ASSERT_TRUE(PumpUntil([&] { return Count(kKOLT_EVENT_TRANSFER_DONE) == 1; })) << swapped;
    for (u32 e : {kKOLT_EVENT_TRANSFER_ACCEPTED, kKOLT_EVENT_TRANSFER_DONE}) {
      ASSERT_NE(Find(e), nullptr);
      EXPECT_EQ(Find(e)->transfer, id) << swapped;
      EXPECT_EQ(Find(e)->echo, 0x01020304u) << swapped;
    }
    EXPECT_EQ(Count(kKOLT_EVENT_CONNECTED), 1);
    KOLT_CLIENT_CLOSE(1);
    // The close is carried out while pumping, so the id must be waited free before the next round
    // opens it with the other byte order.
    ASSERT_TRUE(PumpUntil([] { return KOLT_CLIENT_COUNT() == 0; }));
  }
}

TEST_F(KoltTest, RefusedAndFailedTransfersCarryTheServersReason) {
  // A refusal gives a failed event alone; a transfer that is accepted and then goes wrong gives
  // accepted first and failed after it. The server's reason comes with the failed event in both.
  struct Case {
    bool accept, succeed;
    std::vector<u32> events;
  } cases[] = {
      {false, true, {kKOLT_EVENT_TRANSFER_FAILED}},
      {true, false, {kKOLT_EVENT_TRANSFER_ACCEPTED, kKOLT_EVENT_TRANSFER_FAILED}},
  };
  for (const auto& k : cases) {
    gEvents.clear();
    kolt.accept = k.accept;
    kolt.succeed = k.succeed;
    ASSERT_NE(KOLT_CLIENT_OPEN(1, &address, 0, Hook, nullptr, nullptr), 0u);
    const u32 id = KOLT_CLIENT_TRANSFER(1, "[f=a]", "[f=b]", 0, 100, 5);
    ASSERT_TRUE(PumpUntil([&] { return Count(kKOLT_EVENT_TRANSFER_FAILED) == 1; }));
    std::vector<u32> seen;
    for (const auto& e : gEvents)
      if (e.event != kKOLT_EVENT_CONNECTED) seen.push_back(e.event);
    EXPECT_EQ(seen, k.events);
    EXPECT_EQ(Find(kKOLT_EVENT_TRANSFER_FAILED)->text, "Disk full");
    EXPECT_EQ(Find(kKOLT_EVENT_TRANSFER_FAILED)->transfer, id);
    KOLT_CLIENT_CLOSE(1);
    ASSERT_TRUE(PumpUntil([] { return KOLT_CLIENT_COUNT() == 0; }));
  }
}

TEST_F(KoltTest, AnotherVersionFailsTheConnectionAndClosesIt) {
  kolt.version = 3;
  ASSERT_NE(KOLT_CLIENT_OPEN(1, &address, 0, Hook, nullptr, nullptr), 0u);
  const u32 id = KOLT_CLIENT_TRANSFER(1, "[f=a]", "[f=b]", 0, 100, 9);
  // No close is called here: the client ends the connection by itself once it has seen the other
  // version.
  ASSERT_TRUE(PumpUntil([] { return KOLT_CLIENT_COUNT() == 0; }));
  ASSERT_EQ(gEvents.size(), 2u);
  EXPECT_EQ(gEvents[0].event, kKOLT_EVENT_OPEN_FAILED);
  EXPECT_EQ(gEvents[0].text, "Incompatible versions!");
  // The transfer that was waiting is not lost silently: after the failed open it gets a failed
  // event of its own, with its id and echo.
  EXPECT_EQ(gEvents[1].event, kKOLT_EVENT_TRANSFER_FAILED);
  EXPECT_EQ(gEvents[1].text, "KOLT client closed!");
  EXPECT_EQ(gEvents[1].transfer, id);
  EXPECT_EQ(gEvents[1].echo, 9u);
  EXPECT_TRUE(kolt.Of(kKOLT_MSG_TRANSFER).empty());
}

TEST_F(KoltTest, ConnectFailureGivesEventFourAndEndsTheConnection) {
  u16 port = 0;
  RawBound(false, &port);  // bound, never listening: the connection is refused
  CLS_ADR nowhere = Loopback(port);
  ASSERT_NE(KOLT_CLIENT_OPEN(1, &nowhere, 0, Hook, nullptr, nullptr), 0u);
  ASSERT_TRUE(PumpUntil([] { return KOLT_CLIENT_COUNT() == 0; }));
  // Nothing was queued, so the failed open is the one event, and it carries transfer 0.
  ASSERT_EQ(gEvents.size(), 1u);
  EXPECT_EQ(gEvents[0].event, kKOLT_EVENT_OPEN_FAILED);
  EXPECT_EQ(gEvents[0].text, "Failed to open connection!");
  EXPECT_EQ(gEvents[0].transfer, 0u);
}

TEST_F(KoltTest, ClosingFailsQueuedTransfersAndAClosingIdOpensAnew) {
  // The server takes the client info but does not answer, so the connection never becomes ready
  // and the transfer stays in the queue.
  kolt.silent = true;
  ASSERT_NE(KOLT_CLIENT_OPEN(1, &address, 0, Hook, nullptr, nullptr), 0u);
  const u32 queued = KOLT_CLIENT_TRANSFER(1, "[f=a]", "[f=b]", 0, 100, 11);
  ASSERT_TRUE(PumpUntil([&] { return !kolt.Of(kKOLT_MSG_CLIENT_INFO).empty(); }));
  EXPECT_EQ(KOLT_CLIENT_CLOSE(1), 1);
  // Marked for closing: an open now makes a new connection instead of answering 1 for the old.
  kolt.silent = false;
  ASSERT_NE(KOLT_CLIENT_OPEN(1, &address, 0, Hook, nullptr, nullptr), 0u);
  const u32 fresh = KOLT_CLIENT_TRANSFER(1, "[f=c]", "[f=d]", 0, 100, 12);
  ASSERT_NE(fresh, 0u);
  ASSERT_TRUE(PumpUntil([&] { return Count(kKOLT_EVENT_TRANSFER_DONE) == 1; }));
  const Event* failed = Find(kKOLT_EVENT_TRANSFER_FAILED);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->transfer, queued);
  EXPECT_EQ(failed->text, "KOLT client closed!");
  EXPECT_EQ(failed->connection, 1u) << "under the id it was asked on, though a new connection took the id";
  EXPECT_EQ(Find(kKOLT_EVENT_TRANSFER_DONE)->transfer, fresh);
  // The old connection is gone and the new one remains, although both had id 1 for a while.
  EXPECT_EQ(KOLT_CLIENT_COUNT(), 1u);
}

// A transfer asked for in the pass that closes its connection: with the server ready it goes out
// before the connection ends, whether it was still queued or already handed to the endpoint.
TEST_F(KoltTest, ATransferAskedForInThePassThatClosesItsConnectionIsSentFirst) {
  ASSERT_NE(KOLT_CLIENT_OPEN(1, &address, 0, Hook, nullptr, nullptr), 0u);
  ASSERT_TRUE(PumpUntil([&] { return KOLT_CLIENT_IS_READY(1); }));
  const u32 queued = KOLT_CLIENT_TRANSFER(1, "[f=a]", "[f=b]", 0, 100, 21);
  ASSERT_NE(queued, 0u);
  // Closed with no pass in between, so the request is still in the client's own queue at this
  // point.
  EXPECT_EQ(KOLT_CLIENT_CLOSE(1), 1);
  // Both conditions are needed: the client may be finished before the server has read the request.
  ASSERT_TRUE(PumpUntil([&] { return KOLT_CLIENT_COUNT() == 0 && kolt.Of(kKOLT_MSG_TRANSFER).size() == 1; }));
  EXPECT_EQ(U32(kolt.Of(kKOLT_MSG_TRANSFER)[0].bytes, 4), queued);
  EXPECT_EQ(Count(kKOLT_EVENT_TRANSFER_FAILED), 0);

  ASSERT_NE(KOLT_CLIENT_OPEN(2, &address, 0, Hook, nullptr, nullptr), 0u);
  ASSERT_TRUE(PumpUntil([&] { return KOLT_CLIENT_IS_READY(2); }));
  const u32 handed = KOLT_CLIENT_TRANSFER(2, "[f=c]", "[f=d]", 0, 100, 22);
  KOLT_CLIENT_IDLE();  // the request goes to the endpoint's output in this pass
  EXPECT_EQ(KOLT_CLIENT_CLOSE(2), 1);
  // Two, because the server still has the request from the first half; the new one is therefore at
  // index 1.
  ASSERT_TRUE(PumpUntil([&] { return KOLT_CLIENT_COUNT() == 0 && kolt.Of(kKOLT_MSG_TRANSFER).size() == 2; }));
  EXPECT_EQ(U32(kolt.Of(kKOLT_MSG_TRANSFER)[1].bytes, 4), handed);
  EXPECT_EQ(Count(kKOLT_EVENT_TRANSFER_FAILED), 0);
}

TEST_F(KoltTest, ABrokenLinkHoldsTransfersUntilTheReconnectAndConnectsOnce) {
  ASSERT_NE(KOLT_CLIENT_OPEN(1, &address, 0, Hook, nullptr, nullptr), 0u);
  ASSERT_TRUE(PumpUntil([&] { return KOLT_CLIENT_IS_READY(1); }));
  kolt.DropAll();
  // The client learns of the drop while pumping. Asking for the transfer sooner would let it go
  // out on the link that is about to end.
  ASSERT_TRUE(PumpUntil([&] { return !KOLT_CLIENT_IS_READY(1); }));
  const u32 id = KOLT_CLIENT_TRANSFER(1, "[f=a]", "[f=b]", 0, 100, 4);
  // Twenty passes without moving the clock: the transfer must neither go out on the dead link nor
  // bring the reconnect forward.
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_TRUE(kolt.Of(kKOLT_MSG_TRANSFER).empty());
  // The endpoint reconnects by itself after 10 s and sends the client info again.
  Advance(11);
  ASSERT_TRUE(PumpUntil([&] { return Count(kKOLT_EVENT_TRANSFER_DONE) == 1; }));
  EXPECT_EQ(kolt.Of(kKOLT_MSG_CLIENT_INFO).size(), 2u);
  // The hook hears of the connection once: the second client info is the endpoint's affair and
  // gives no new event.
  EXPECT_EQ(Count(kKOLT_EVENT_CONNECTED), 1);
  EXPECT_EQ(Find(kKOLT_EVENT_TRANSFER_DONE)->transfer, id);
}

// Replies are read with their sizes checked: one byte below each reply's least is ignored, and a
// reason whose length byte overstates it stops at the message's end.
TEST_F(KoltTest, ShortRepliesAreIgnoredAndReasonsStopAtTheMessageEnd) {
  // With the server silent, its own replies cannot add events to those the loop below hands in
  // directly.
  kolt.silent = true;
  ASSERT_NE(KOLT_CLIENT_OPEN(1, &address, 0, Hook, nullptr, nullptr), 0u);
  void* c = _KOLT_CLIENT_FIND(1);
  ASSERT_NE(c, nullptr);
  // Bytes 4 to 7 are the transfer (5) and 8 to 11 the echo (6). A done message has its reason's
  // length at 12, a transfer reply at 13. So a length of 200 with two bytes after it gives "ab",
  // and with none after it an empty text.
  struct Case {
    u32 code;
    std::vector<u8> bytes;
    int events;
    std::string text;
  } cases[] = {
      {kKOLT_MSG_CLIENT_INFO_REPLY, {1, 0, 2}, 0, ""},
      {kKOLT_MSG_TRANSFER_REPLY, {1, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 0}, 0, ""},
      {kKOLT_MSG_TRANSFER_DONE, {1, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0}, 0, ""},
      {kKOLT_MSG_TRANSFER_REPLY, {1, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 0, 200, 'a', 'b'}, 1, "ab"},
      {kKOLT_MSG_TRANSFER_DONE, {1, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 200}, 1, ""},
      {kKOLT_MSG_TRANSFER_DONE, {1, 0, 1, 0, 5, 0, 0, 0, 6, 0, 0, 0, 0}, 1, ""},
      {0x12345678, {1, 0, 2, 0}, 0, ""},
  };
  for (const auto& k : cases) {
    gEvents.clear();
    // The block is exactly as long as the message, so the size handed over is also where the
    // memory ends.
    void* block = MEM_NEW_PTR(u32(k.bytes.size()), kMEM_CLEAR);
    std::memcpy(block, k.bytes.data(), k.bytes.size());
    _KOLT_CLIENT_DATA(c, k.code, block, u32(k.bytes.size()), nullptr);
    // Stops the test on a wrong count, because the checks below index the first event.
    ASSERT_EQ(int(gEvents.size()), k.events) << std::hex << k.code << " " << k.bytes.size();
    if (k.events) {
      EXPECT_EQ(gEvents[0].text, k.text);
      EXPECT_EQ(gEvents[0].transfer, 5u);
      EXPECT_EQ(gEvents[0].echo, 6u);
    }
  }
}

}  // namespace
