// Stream sockets: registration, the queued and the immediate push, descriptions, overflow, the
// socket timer, and sockets that go while records for them wait.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "streams/streams_fixture.h"

namespace {

using SocketTest = StreamsTest;

TEST_F(SocketTest, RegistrationRefusesWhatCannotWork) {
  // A socket needs a description, so a null one yields no socket at all.
  EXPECT_EQ(GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, kGVR_OUTPUT, 2, nullptr, 0, RecordingHook, 0), nullptr);
  // The third argument is the block size and the fourth the timer interval. With a block size of 0
  // a timer-driven socket has no block for its hook to fill, so it is refused.
  const GvrSocketDescription timed = Desc("VU", FOURCC("stvu"), 0, 1);
  EXPECT_EQ(GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, kGVR_OUTPUT, kGVR_KIND_TIMER, &timed, 0, RecordingHook, 0),
            nullptr);
  // Ids 0 and -1 both name the built-in router.
  GVR_ROUTER* a = GVR_ROUTER_GET(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GVR_ROUTER_GET(kGVR_BUILT_IN_ROUTER), a);
  EXPECT_EQ(P2S(a->name), "Built-in Router");
  // A router id that names no router: the socket is made, but is a port nowhere.
  const GvrSocketDescription d = Desc("Lost", FOURCC("radi"));
  GVR_SOCKET* s = GVR_SOCKET_REGISTER(0x1234, kGVR_OUTPUT, 2, &d, 0, RecordingHook, 0);
  ASSERT_NE(s, nullptr);
  // The socket exists and can be used, but the built-in router gave it no port number, so it
  // cannot take part in a crosspoint there.
  EXPECT_FALSE(GVR_SOCKET_FIND_INDEX(s, kGVR_BUILT_IN_ROUTER, nullptr, nullptr));
  EXPECT_EQ(s->data.dataFormat, FOURCC("radi"));
  EXPECT_EQ(s->data.size, 0);
  // The call takes the address of the handle and clears the handle on success. That is why the
  // second call, on a handle now null, and the call with no address at all both answer false and
  // touch nothing.
  EXPECT_TRUE(GVR_SOCKET_UNREGISTER(&s));
  EXPECT_EQ(s, nullptr);
  EXPECT_FALSE(GVR_SOCKET_UNREGISTER(&s));
  EXPECT_FALSE(GVR_SOCKET_UNREGISTER(nullptr));
}

// A block size whose sum with the record wraps 32 bits once under-allocated the socket, and its
// owner then wrote its block past the allocation. In a child, so that the sanitizer's report of
// such a write fails the test: the registration is refused and logged.
TEST_F(SocketTest, ABlockSizeWhoseSumWrapsIsRefused) {
  // The threadsafe style starts the test binary afresh for each child and runs this test there up
  // to the death statement, so the child does not inherit threads or locks in a half-finished
  // state from a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both sizes wrap when the record's size is added in 32 bits. 0xFFFFFFFF gives
  // sizeof(GVR_SOCKET) - 1, less than the record itself, and the second value is the smallest that
  // wraps and gives exactly 0.
  for (const u32 huge : {0xFFFFFFFFu, 0xFFFFFFFFu - u32(sizeof(GVR_SOCKET)) + 1}) {
    SCOPED_TRACE(huge);
    const auto child = [&] {
      const GvrSocketDescription big = Desc("Big", FOURCC("radi"), huge);
      GVR_SOCKET* s = GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, kGVR_OUTPUT, 2, &big, 0, RecordingHook, 0);
      if (s && s->buffer) std::memset(s->buffer, 0, 4096);  // what an owner does with its block
      bool logged = false;
      // The refusal has to be visible to an operator too, so a null socket without this log line
      // also counts as a failure.
      for (const std::string& l : Logged()) logged |= l.find("[GVR] Socket block size too large") != std::string::npos;
      // std::_Exit does not flush stdio, so output still in buffers would be lost without this.
      std::fflush(nullptr);
      // Leaves without destructors or exit handlers, so the parent's fixture state copied into the
      // child is not torn down here. 0 means refused and logged, and 3 stands for every other
      // outcome that gets this far.
      std::_Exit(s == nullptr && logged ? 0 : 3);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(SocketTest, APushWithNothingConnectedIsCountedAndGoesNowhere) {
  Peer* src = Source("Mic");
  // Having no destination is not an error: the push answers true and both byte counters move, but
  // no record is queued, so a source that nobody listens to cannot fill the queue.
  EXPECT_TRUE(GVR_SOCKET_PUSH_DATA(src->socket, "abcd", 4, kGVR_PUSH_STD, nullptr));
  EXPECT_EQ(src->socket->bytesPushed, 4u);
  EXPECT_EQ(src->socket->bytesThisSecond, 4u);
  EXPECT_EQ(Queued(), 0u);
  // Bad pushes are refused and counted nowhere.
  Peer* dst = Dest("Rec");
  // Four refusals in turn: neither data nor a block, a length of 0, an input socket as the source,
  // and no socket. The counter checked below still stands at 4.
  EXPECT_FALSE(GVR_SOCKET_PUSH_DATA(src->socket, nullptr, 4, 0, nullptr));
  EXPECT_FALSE(GVR_SOCKET_PUSH_DATA(src->socket, "abcd", 0, 0, nullptr));
  EXPECT_FALSE(GVR_SOCKET_PUSH_DATA(dst->socket, "abcd", 4, 0, nullptr));
  EXPECT_FALSE(GVR_SOCKET_PUSH_DATA(nullptr, "abcd", 4, 0, nullptr));
  EXPECT_EQ(src->socket->bytesPushed, 4u);
}

TEST_F(SocketTest, QueuedPushesArriveAHundredAPassInOrder) {
  Peer* src = Source("Mic");
  Peer* dst = Dest("Rec");
  ASSERT_TRUE(Connect(src, dst));
  // 150 is chosen to lie above the 100 records that one pass takes, so the first pass has to stop
  // with 50 left.
  for (int i = 0; i < 150; ++i) {
    const std::string b = std::to_string(i);
    ASSERT_TRUE(GVR_SOCKET_PUSH_DATA(src->socket, b.data(), u32(b.size()), kGVR_PUSH_STD, nullptr));
  }
  EXPECT_TRUE(Received("Rec").empty()) << "queued, not delivered";
  EXPECT_EQ(Queued(), 150u);
  // Cleared by hand before each pass, so the value read afterwards was written by that pass.
  ap.noSleep = 0;
  _GVR_IDLE(nullptr);
  EXPECT_EQ(Received("Rec").size(), 100u);
  EXPECT_EQ(ap.noSleep, 1) << "more wait: the next pass follows at once";
  ap.noSleep = 0;
  _GVR_IDLE(nullptr);
  const std::vector<std::string> got = Received("Rec");
  ASSERT_EQ(got.size(), 150u);
  // The text of each record is its index, so a lost, doubled or swapped record shows up at its own
  // position.
  for (int i = 0; i < 150; ++i) EXPECT_EQ(got[i], std::to_string(i));
  EXPECT_EQ(ap.noSleep, 0);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(src->socket->deliveries, 150u);
  // The totals match because there is a single destination. Both are 10 x 1 + 90 x 2 + 50 x 3 =
  // 340 bytes.
  EXPECT_EQ(src->socket->bytesDelivered, src->socket->bytesPushed);
}

TEST_F(SocketTest, TheIdleLoopDeliversQueuedPushes) {
  Peer* src = Source("Mic");
  Peer* dst = Dest("Rec");
  ASSERT_TRUE(Connect(src, dst));
  ASSERT_TRUE(GVR_SOCKET_PUSH_DATA(src->socket, "x", 1, kGVR_PUSH_STD, nullptr));
  // Goes through the program's idle hook and not through _GVR_IDLE, so it also proves that the
  // router has put itself on that hook.
  QV_CORE_HOOK_CALL(kQVHOOK_IDLE);
  EXPECT_EQ(Received("Rec"), std::vector<std::string>{"x"});
}

TEST_F(SocketTest, ImmediatePushesReachTheHooksBeforeReturning) {
  Peer* src = Source("Mic");
  // Both destinations ask to drop on overflow. Without that option the overflow bit set further
  // down would not keep data from them, and the push could not fail.
  Peer* a = Dest("A", FOURCC("radi"), kGVR_OPTION_DROP_ON_OVERFLOW);
  Peer* b = Dest("B", FOURCC("radi"), kGVR_OPTION_DROP_ON_OVERFLOW);
  ASSERT_TRUE(Connect(src, a));
  ASSERT_TRUE(Connect(src, b));
  MEMOBJ* block = MEM_OBJ_NEW(GVR_SOCKET_GET_POOL(), 16, kMEM_PTR);
  ASSERT_NE(block, nullptr);
  // The block has room for 16 bytes but holds 4. The pushes below pass a null data pointer with
  // the length 4, since the bytes come from the block.
  MEM_OBJ_SET_DATA(block, "now!", 4, 0);
  EXPECT_TRUE(GVR_SOCKET_PUSH_DATA(src->socket, nullptr, 4, kGVR_PUSH_STD | kGVR_PUSH_NOW, block));
  EXPECT_EQ(Received("A"), std::vector<std::string>{"now!"});
  EXPECT_EQ(Received("B"), std::vector<std::string>{"now!"});
  EXPECT_EQ(Queued(), 0u);
  // Every destination overflowing: nobody was reached.
  GVR_SOCKET_SET_PROPERTY(a->socket, kGVR_PROP_OVERFLOW, 1, nullptr);
  GVR_SOCKET_SET_PROPERTY(b->socket, kGVR_PROP_OVERFLOW, 1, nullptr);
  // True means that at least one destination took the data. Here both drop it, so the answer is
  // false, and clearing the bit on B alone is enough to make the next push succeed.
  EXPECT_FALSE(GVR_SOCKET_PUSH_DATA(src->socket, nullptr, 4, kGVR_PUSH_STD | kGVR_PUSH_NOW, block));
  GVR_SOCKET_SET_PROPERTY(b->socket, kGVR_PROP_OVERFLOW, 0, nullptr);
  EXPECT_TRUE(GVR_SOCKET_PUSH_DATA(src->socket, nullptr, 4, kGVR_PUSH_STD | kGVR_PUSH_NOW, block));
  // The first push and the one just made. The refused push in between left nothing behind to be
  // delivered later.
  EXPECT_EQ(Received("B").size(), 2u);
  // Immediate delivery must give back whatever references it takes on the block. A count above 1
  // would keep the block in the pool after the release on the next line.
  EXPECT_EQ(block->refCount, 1u) << "the caller's reference only";
  MEM_OBJ_REFCOUNT_DEC(&block);
  // Without a block the push is queued and delivered by the pass it starts.
  EXPECT_TRUE(GVR_SOCKET_PUSH_DATA(src->socket, "copy", 4, kGVR_PUSH_STD | kGVR_PUSH_NOW, nullptr));
  // A still overflows, so B alone shows that the queued copy was delivered before the push
  // returned.
  EXPECT_EQ(Received("B").size(), 3u);
  EXPECT_EQ(Received("B").back(), "copy");
  EXPECT_EQ(Queued(), 0u);
}

TEST_F(SocketTest, DescriptionsRenameTheSourceWithFlagEightUnlessEmpty) {
  Peer* src = Source("Mic");
  Peer* dst = Dest("Rec");
  ASSERT_TRUE(Connect(src, dst));
  DATADESCRIPTION d{};
  d.dataFormat = FOURCC("radi");
  QV_PSTR_FROM_C(d.name, "Studio 1", 65);
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(src->socket, &d, kGVR_PUSH_STD));
  _GVR_IDLE(nullptr);
  EXPECT_EQ(P2S(src->socket->description.name), "Mic") << "no flag 8: the name stays";
  // The caller left the size at 0, so the value found here was filled in on the way to the
  // source's stored description.
  EXPECT_EQ(src->socket->data.size, kDFF_DESC_SIZE);
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(src->socket, &d, kGVR_PUSH_STD | kGVR_PUSH_RENAME));
  _GVR_IDLE(nullptr);
  EXPECT_EQ(P2S(src->socket->description.name), "Studio 1");
  // A zero length byte makes the Pascal string empty while the old characters stay behind it, so
  // the code has to go by the length.
  d.name[0] = 0;
  // Immediate, so the checks below need no idle pass in between.
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(src->socket, &d, kGVR_PUSH_STD | kGVR_PUSH_RENAME | kGVR_PUSH_NOW));
  EXPECT_EQ(P2S(src->socket->description.name), "Studio 1") << "an empty name renames nothing";
  int described = 0;
  for (const SocketCall& c : log)
    if (c.who == "Rec" && c.message == kGVR_MSG_DESCRIPTION) {
      ++described;
      EXPECT_TRUE(c.flags & kGVR_PUSH_DESCRIPTION);
    }
  // Two queued descriptions and one immediate. The attempt to rename with an empty name still
  // delivers the description itself.
  EXPECT_EQ(described, 3);
  // Descriptions are queued even without a connection; an input socket describes nothing.
  Peer* lone = Source("Lone");
  // Differs from a data push, which queues nothing when the source has no connection.
  EXPECT_TRUE(GVR_SOCKET_DESCRIBE_DATA(lone->socket, &d, 0));
  EXPECT_EQ(Queued(), 1u);
  EXPECT_FALSE(GVR_SOCKET_DESCRIBE_DATA(dst->socket, &d, 0));
  EXPECT_FALSE(GVR_SOCKET_DESCRIBE_DATA(lone->socket, nullptr, 0));
}

TEST_F(SocketTest, AnOverflowingDestinationMissesDataButNotDescriptions) {
  Peer* src = Source("Mic");
  Peer* dropper = Dest("Dropper", FOURCC("radi"), kGVR_OPTION_DROP_ON_OVERFLOW);
  Peer* keeper = Dest("Keeper");  // overflow bit set, but it did not ask to drop
  ASSERT_TRUE(Connect(src, dropper));
  ASSERT_TRUE(Connect(src, keeper));
  // Setting a bit that is already set also answers true, so a destination may report its state
  // repeatedly without tracking what it said last.
  EXPECT_TRUE(GVR_SOCKET_SET_PROPERTY(dropper->socket, kGVR_PROP_OVERFLOW, 1, nullptr));
  EXPECT_TRUE(GVR_SOCKET_SET_PROPERTY(dropper->socket, kGVR_PROP_OVERFLOW, 1, nullptr)) << "no change is fine";
  EXPECT_TRUE(GVR_SOCKET_SET_PROPERTY(keeper->socket, kGVR_PROP_OVERFLOW, 1, nullptr));
  GVR_SOCKET_PUSH_DATA(src->socket, "1", 1, kGVR_PUSH_STD, nullptr);
  DATADESCRIPTION d{};
  GVR_SOCKET_DESCRIBE_DATA(src->socket, &d, 0);
  _GVR_IDLE(nullptr);
  EXPECT_TRUE(Received("Dropper").empty());
  EXPECT_EQ(Received("Keeper"), std::vector<std::string>{"1"});
  // Destinations are served in the order they were connected, so the description reaches Dropper
  // first and Keeper last.
  EXPECT_EQ(log.back().who, "Keeper");
  EXPECT_EQ(log[log.size() - 2].who, "Dropper") << "the description still reaches it";
  EXPECT_TRUE(GVR_SOCKET_SET_PROPERTY(dropper->socket, kGVR_PROP_OVERFLOW, 0, nullptr));
  GVR_SOCKET_PUSH_DATA(src->socket, "2", 1, kGVR_PUSH_STD, nullptr);
  _GVR_IDLE(nullptr);
  EXPECT_EQ(Received("Dropper"), std::vector<std::string>{"2"});
  // Counted per destination reached, and for data alone: "1" to Keeper, then "2" to both, makes 3.
  // The description adds nothing.
  EXPECT_EQ(src->socket->deliveries, 3u);
}

TEST_F(SocketTest, PropertiesGiveTheDescriptionAndTakeTheText) {
  Peer* src = Source("Mic");
  GvrSocketDescription out{};
  EXPECT_TRUE(GVR_SOCKET_GET_PROPERTY(src->socket, kGVR_PROP_DESCRIPTION, &out));
  EXPECT_EQ(P2S(out.name), "Mic");
  EXPECT_EQ(out.ownerCode, FOURCC("TEST"));
  // 9 is no known property, and reading or setting it answers false.
  EXPECT_FALSE(GVR_SOCKET_GET_PROPERTY(src->socket, 9, &out));
  // A Pascal string: the length 5, then the characters. The comparison below covers all 256 bytes,
  // so the whole buffer must be copied and not just the six in use.
  u8 text[256] = {5, 'h', 'e', 'l', 'l', 'o'};
  EXPECT_TRUE(GVR_SOCKET_SET_PROPERTY(src->socket, kGVR_PROP_TEXT, 0, text));
  EXPECT_EQ(std::memcmp(src->socket->text, text, 256), 0);
  EXPECT_FALSE(GVR_SOCKET_SET_PROPERTY(src->socket, kGVR_PROP_TEXT, 0, nullptr));
  EXPECT_FALSE(GVR_SOCKET_SET_PROPERTY(src->socket, 9, 0, text));
}

TEST_F(SocketTest, ATimerDrivenSourceIsAskedAtItsIntervalOnlyWhileConnected) {
  // The last two arguments are a block of 4 bytes and an interval of 2 ticks.
  Peer* vu = Socket("VU", kGVR_OUTPUT, FOURCC("stvu"), kGVR_KIND_TIMER, 0, 4, 2);
  vu->fill = "LEV!";
  Peer* meter = Dest("Meter", FOURCC("stvu"));
  for (int tick = 0; tick < 4; ++tick) _GVR_TIMER(0, nullptr);
  EXPECT_EQ(vu->fills, 0) << "unconnected: never asked";
  // Four ticks at an interval of 2 are two pushes of 4 bytes each.
  EXPECT_EQ(vu->socket->bytesPushed, 8u) << "but counted every second tick";
  ASSERT_TRUE(Connect(vu, meter));
  std::vector<int> asked;
  for (int tick = 0; tick < 6; ++tick) {
    _GVR_TIMER(0, nullptr);
    asked.push_back(vu->fills);
  }
  // The interval counter ran out on the fourth unconnected tick, so the first tick here only
  // counts and the second asks. From then on every other tick asks once.
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 1, 2, 2, 3}));
  EXPECT_EQ(Received("Meter"), (std::vector<std::string>{"LEV!", "LEV!", "LEV!"}));
  // A hook that declines skips the tick; the disposal call does nothing.
  vu->fillAnswer = 2;
  _GVR_TIMER(0, nullptr);
  _GVR_TIMER(0, nullptr);
  _GVR_TIMER(1, nullptr);
  _GVR_TIMER(1, nullptr);
  // The two ordinary ticks ask once, which takes the count from 3 to 4, and the hook declines. Had
  // the two calls with 1 been treated as ticks, the count would be 5.
  EXPECT_EQ(vu->fills, 4);
  EXPECT_EQ(Received("Meter").size(), 3u);
}

TEST_F(SocketTest, TheSocketTimerRunsOnTheFrameClock) {
  Peer* vu = Socket("VU", kGVR_OUTPUT, FOURCC("stvu"), kGVR_KIND_TIMER, 0, 4, 1);
  Peer* meter = Dest("Meter", FOURCC("stvu"));
  ASSERT_TRUE(Connect(vu, meter));
  // Nothing calls _GVR_TIMER here: the clock moves by 5 x 40 ms and the async idle has to find the
  // timer due by itself.
  for (int i = 0; i < 5; ++i) {
    OS_CLOCK_ADVANCE_US(40000);  // one frame at 25 fps
    _QV_ASYNC_IDLE(nullptr);
  }
  // One call of slack, because the first frame may fall before or after the timer's own starting
  // point.
  EXPECT_GE(vu->fills, 4);
  EXPECT_LE(vu->fills, 5);
}

// Records still queued for sockets that a hook unregisters never reach them.
Peer* gVictimSource = nullptr;
// File-level pointers, because the hook is handed just its own peer and needs a way to find the
// two that are to go.
Peer* gVictimDest = nullptr;
void Unregister(Peer* self) {
  // Cleared first, so the later block "c", which reaches the same peer, does not run this again.
  self->onData = nullptr;
  GVR_SOCKET_UNREGISTER(&gVictimSource->socket);
  GVR_SOCKET_UNREGISTER(&gVictimDest->socket);
}

TEST_F(SocketTest, SocketsUnregisteredInAHookGetNothingMore) {
  Peer* s1 = Source("S1");
  Peer* s2 = Source("S2");
  Peer* first = Dest("First");
  Peer* second = Dest("Second");
  Peer* third = Dest("Third");
  ASSERT_TRUE(Connect(s1, first));
  // Second is connected after First, so when First's hook removes it, it is still due to get the
  // block being handed out.
  ASSERT_TRUE(Connect(s1, second));
  ASSERT_TRUE(Connect(s2, third));
  gVictimSource = s2;
  gVictimDest = second;
  first->onData = Unregister;
  GVR_SOCKET_PUSH_DATA(s1->socket, "a", 1, kGVR_PUSH_STD, nullptr);
  GVR_SOCKET_PUSH_DATA(s2->socket, "b", 1, kGVR_PUSH_STD, nullptr);
  GVR_SOCKET_PUSH_DATA(s1->socket, "c", 1, kGVR_PUSH_STD, nullptr);
  // One pass over three records. "a" reaches First, whose hook removes Second and S2; "b" is
  // dropped because S2 is gone; "c" reaches First alone.
  _GVR_IDLE(nullptr);
  EXPECT_EQ(s2->socket, nullptr);
  EXPECT_EQ(Received("First"), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(Received("Second").empty()) << "it went while its block was being handed out";
  EXPECT_TRUE(Received("Third").empty()) << "its source went while the block waited";
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(third->socket->connections, 0) << "switched off when its source went";
}

TEST_F(SocketTest, ASocketToldOfItsOwnRemovalCannotFreeItTwice) {
  Peer* src = Source("Mic");
  Peer* dst = Dest("Rec");
  ASSERT_TRUE(Connect(src, dst));
  dst->onMessage = [](Peer* self, u32 message) {
    // Runs in the middle of the removal. A second removal of the same socket has to be refused at
    // this point, or the record would be freed twice.
    if (message == kGVR_MSG_DISCONNECTED) {
      EXPECT_FALSE(GVR_SOCKET_UNREGISTER(&self->socket));
    }
  };
  // A copy of the handle. The call clears the copy, while dst->socket still holds the pointer, so
  // the hook above presents a real socket and not a null that would be refused anyway.
  GVR_SOCKET* handle = dst->socket;
  EXPECT_TRUE(GVR_SOCKET_UNREGISTER(&handle));
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(src->socket->connections, 0);
}

TEST_F(SocketTest, WorkersQueueEvenWhenAskingForImmediateDelivery) {
  Peer* src = Source("Capture");
  Peer* dst = Dest("Rec");
  ASSERT_TRUE(Connect(src, dst));
  MEMOBJ* block = MEM_OBJ_NEW(GVR_SOCKET_GET_POOL(), 4, kMEM_PTR);
  MEM_OBJ_SET_DATA(block, "wkr!", 4, 0);
  std::atomic<int> ok{0};
  gMACOS->wakeupPending = 0;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      // Each push adds 1 when it answers true, so 2 x 50 accepted pushes make 100.
      ok += GVR_SOCKET_PUSH_DATA(src->socket, "w", 1, kGVR_PUSH_STD, nullptr);
      ok += GVR_SOCKET_PUSH_DATA(src->socket, nullptr, 4, kGVR_PUSH_STD | kGVR_PUSH_NOW, block);
    }
  });
  // Joined before anything is checked, so the empty result below shows that the worker delivered
  // nothing, not that it had yet to start.
  worker.join();
  EXPECT_EQ(ok.load(), 100);
  EXPECT_TRUE(Received("Rec").empty()) << "the router runs on the main thread only";
  EXPECT_EQ(gMACOS->wakeupPending, 1) << "a worker wakes the loop";
  // Each round pushes 1 byte and then the 4 of the block.
  EXPECT_EQ(src->socket->bytesPushed, 50u * 5u);
  // The 100 records are just what one pass takes, so a single call empties the queue.
  _GVR_IDLE(nullptr);
  const std::vector<std::string> got = Received("Rec");
  ASSERT_EQ(got.size(), 100u);
  // Even positions hold the plain push and odd ones the block. The request for immediate delivery
  // does not let a worker's block overtake the data queued before it.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i % 2 ? "wkr!" : "w");
  MEM_OBJ_REFCOUNT_DEC(&block);
}

}  // namespace
