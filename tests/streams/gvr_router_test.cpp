// The stream router: numbering, levels, the switching sequence the sockets and the event hook
// see, descriptions on connection, removal of connected ports and deliveries across levels.
#include <gtest/gtest.h>

#include "streams/streams_fixture.h"

namespace {

// The hook is a free function and cannot reach the fixture, so it writes through this pointer to
// the running test's trace. While it is null, events are dropped.
std::vector<std::string>* gEvents = nullptr;
// Writes one entry as event, source, destination and level: "event:1 1>2@3" is event 1 for source
// 1 and destination 2 on level index 3.
u8 RecordEvent(GVR_ROUTER*, GVR_SOCKET*, GVR_SOCKET*, u32 event, u16 source, u16 destination, u16 level,
               std::uintptr_t) {
  if (gEvents)
    gEvents->push_back("event:" + std::to_string(event) + " " + std::to_string(source) + ">" +
                       std::to_string(destination) + "@" + std::to_string(level));
  return 1;
}

// Hook events go into the same trace as the sockets' own "name:message" entries, so one comparison
// checks the order between hook and sockets as well as within each.
class RouterTest : public StreamsTest {
 protected:
  void SetUp() override {
    StreamsTest::SetUp();
    gEvents = &trace;
    ASSERT_TRUE(GVR_ROUTER_ADD_EVENT_HOOK(kGVR_BUILT_IN_ROUTER, RecordEvent, 0));
  }
  void TearDown() override {
    // Cleared before the base teardown, so an event raised while sockets and router go away is not
    // written into a trace that is ending too.
    gEvents = nullptr;
    StreamsTest::TearDown();
  }
  // Searches by data format, because an index can belong to two levels: "mpeg" and "mpgi" both
  // have index 5. Gives null when no port has made a level for the format.
  static GvrLevel* Level(u32 format) {
    for (GvrLevel* l = GVR_ROUTER_GET(0)->levels; l; l = l->next)
      if (l->dataFormat == format) return l;
    return nullptr;
  }
};

TEST_F(RouterTest, PortsTakeTheSmallestFreeNumber) {
  Peer* a = Source("A");
  Peer* b = Source("B");
  Peer* c = Source("C");
  EXPECT_EQ(Number(a), 1);
  EXPECT_EQ(Number(b), 2);
  EXPECT_EQ(Number(c), 3);
  // Frees number 2 between two ports still in use, so D must fill the gap and not take 4.
  GVR_SOCKET_UNREGISTER(&b->socket);
  Peer* d = Source("D");
  EXPECT_EQ(Number(d), 2);
  // Destinations count on their own.
  EXPECT_EQ(Number(Dest("X")), 1);
  // Adding a port again only reports it.
  u16 n = 0, level = 0;
  // The two threes have different origins: C is the third source, and the fixture's default format
  // lies on level index 3.
  EXPECT_TRUE(GVR_ROUTER_ADD_PORT(GVR_ROUTER_GET(0), c->socket, &n, &level));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(level, 3);
}

TEST_F(RouterTest, LevelsComeFromTheDataFormatTable) {
  struct Case {
    u32 format;
    u16 index;
    const char* name;
  } cases[] = {
      {FOURCC("SLEV"), 1, "Level"},       {FOURCC("radi"), 3, "Uncompressed Audio"},
      {FOURCC("mpeg"), 5, "MPEG"},        {FOURCC("mpgi"), 5, "IMX"},
      {FOURCC("dftc"), 13, "Extended Timecode"}, {FOURCC("zzzz"), 0, "Unknown"},
  };
  for (const Case& c : cases) {
    Peer* p = Source("S", c.format);
    // Starts at a value no case expects, so the 0 for the unknown format must have been written by
    // the call.
    u16 level = 99;
    EXPECT_TRUE(GVR_SOCKET_FIND_INDEX(p->socket, kGVR_BUILT_IN_ROUTER, nullptr, &level));
    EXPECT_EQ(level, c.index);
    ASSERT_NE(Level(c.format), nullptr);
    EXPECT_EQ(P2S(Level(c.format)->name), c.name);
  }
}

TEST_F(RouterTest, ASwitchOnASharedIndexActsOnTheFirstLevelMade) {
  Peer* mpeg = Source("M", FOURCC("mpeg"));
  Peer* imx = Source("I", FOURCC("mpgi"));
  Peer* mpegOut = Dest("MO", FOURCC("mpeg"));
  Peer* imxOut = Dest("IO", FOURCC("mpgi"));
  // Ports are numbered per level, so source 1 and destination 1 exist on both levels with index 5.
  // The numbers alone cannot tell them apart; the "mpeg" level wins because M registered first.
  EXPECT_TRUE(GVR_ROUTER_SET_CROSS(0, 1, 1, 5));
  u16 n = 0;
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(0, &n, 1, 5), mpeg->socket);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(mpegOut->socket->connections, 1);
  EXPECT_EQ(imxOut->socket->connections, 0);
  EXPECT_EQ(imx->socket->connections, 0);
}

TEST_F(RouterTest, SwitchesThatCannotBeMadeChangeNothing) {
  Source("A");
  Dest("X");
  EXPECT_FALSE(GVR_ROUTER_SET_CROSS(0, 1, 1, 7)) << "no such level";
  EXPECT_FALSE(GVR_ROUTER_SET_CROSS(0, 2, 1, 3)) << "no such source";
  EXPECT_FALSE(GVR_ROUTER_SET_CROSS(0, 1, 2, 3)) << "no such destination";
  EXPECT_FALSE(GVR_ROUTER_SET_CROSS(0x1234, 1, 1, 3)) << "no such router";
  // The sockets and the hook heard nothing, so a refused switch is turned down before the first
  // message goes out.
  EXPECT_TRUE(trace.empty());
  // Switching an unconnected destination off changes nothing and still succeeds.
  EXPECT_TRUE(GVR_ROUTER_SET_CROSS(0, 0, 1, 3));
  EXPECT_TRUE(trace.empty());
  u16 n = 7;
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(0, &n, 1, 3), nullptr);
  EXPECT_EQ(n, 0);
}

TEST_F(RouterTest, SwitchingAgainToTheSameSourceRunsTheWholeSequence) {
  Peer* src = Source("Mic");
  Peer* dst = Dest("Rec");
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 1, 1, 3));
  EXPECT_EQ(trace, (std::vector<std::string>{"Mic:5", "event:1 1>1@3", "Rec:5", "Mic:6"}))
      << "no description yet: no message 3";
  DATADESCRIPTION d{};
  QV_PSTR_FROM_C(d.name, "Studio", 65);
  GVR_SOCKET_DESCRIBE_DATA(src->socket, &d, 0);
  // Running the idle pass and then clearing the trace keeps whatever the description itself sends
  // out of the sequence expected below.
  _GVR_IDLE(nullptr);
  trace.clear();
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 1, 1, 3));
  // The old connection is taken down completely before the new one is built, although both ends
  // stay the same. The destination hears 7 first, then the source hears 8 for the lost destination
  // and 7 because none is left. Message 3 now appears, between the destination's 5 and the
  // source's 6.
  EXPECT_EQ(trace, (std::vector<std::string>{"Rec:7", "event:2 1>1@3", "Mic:8", "Mic:7", "Mic:5", "event:1 1>1@3",
                                             "Rec:5", "Rec:3", "Mic:6"}));
  EXPECT_EQ(log.back().who, "Mic");
  EXPECT_EQ(log[log.size() - 2].bytes, "Studio") << "the source's last description";
  EXPECT_EQ(log[log.size() - 2].flags, 0u);
  EXPECT_EQ(src->socket->connections, 1);
  EXPECT_EQ(dst->socket->connections, 1);
  // The other socket's description comes with each message.
  for (const SocketCall& c : log)
    if (c.message >= kGVR_MSG_CONNECTED) {
      // Each end is handed the name of its counterpart, never its own.
      EXPECT_EQ(c.descName, c.who == "Mic" ? "Rec" : "Mic");
    }
}

TEST_F(RouterTest, ASourceWithOtherDestinationsIsNotToldItLostTheLast) {
  Peer* src = Source("Mic");
  Dest("A");
  Dest("B");
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 1, 1, 3));
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 1, 2, 3));
  EXPECT_EQ(src->socket->connections, 2);
  trace.clear();
  // Source 0 means "off". Mic still feeds B, so it gets 8 for losing A but not the 7 that follows
  // the loss of a last destination.
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 0, 1, 3));
  EXPECT_EQ(trace, (std::vector<std::string>{"A:7", "event:2 1>1@3", "Mic:8"}));
  EXPECT_EQ(src->socket->connections, 1);
}

TEST_F(RouterTest, RemovingASourceSwitchesOffEachOfItsDestinations) {
  Peer* src = Source("Mic");
  Peer* other = Source("Line");
  Peer* a = Dest("A");
  Peer* b = Dest("B");
  Peer* c = Dest("C");
  // A destination on another level takes the source by socket.
  Peer* vu = Dest("VU", FOURCC("stvu"));
  Connect(src, a);
  Connect(src, b);
  Connect(other, c);
  Connect(src, vu);
  EXPECT_EQ(src->socket->connections, 3);
  trace.clear();
  GVR_SOCKET_UNREGISTER(&src->socket);
  // Each destination is switched off in turn with its own 7, event and 8; Mic's 7 comes once,
  // after the third. VU's event carries level 2, the destination's level, though Mic itself is on
  // level 3.
  EXPECT_EQ(trace, (std::vector<std::string>{"A:7", "event:2 1>1@3", "Mic:8", "B:7", "event:2 1>2@3", "Mic:8",
                                             "VU:7", "event:2 1>1@2", "Mic:8", "Mic:7"}));
  for (Peer* p : {a, b, vu}) {
    EXPECT_EQ(p->socket->connections, 0) << p->name;
    u16 n = 9;
    EXPECT_EQ(GVR_ROUTER_GET_CROSS(0, &n, Number(p), p == vu ? 2 : 3), nullptr);
  }
  EXPECT_EQ(c->socket->connections, 1) << "another source's destination stays";
  // A new source takes number 1 and nothing is connected to it.
  Peer* next = Source("Next");
  // The number is reused at once, so a cross left behind in A or B would now tie them to Next.
  EXPECT_EQ(Number(next), 1);
  EXPECT_EQ(next->socket->connections, 0);
  GVR_SOCKET_PUSH_DATA(other->socket, "line", 4, kGVR_PUSH_STD, nullptr);
  _GVR_IDLE(nullptr);
  EXPECT_EQ(Received("C"), std::vector<std::string>{"line"});
}

TEST_F(RouterTest, RemovingAConnectedDestinationTellsItsSource) {
  Peer* src = Source("Mic");
  Peer* dst = Dest("Rec");
  Connect(src, dst);
  trace.clear();
  GVR_SOCKET_UNREGISTER(&dst->socket);
  // Removal runs the same sequence as an ordinary switch-off, and the socket being removed still
  // hears its own 7 first.
  EXPECT_EQ(trace, (std::vector<std::string>{"Rec:7", "event:2 1>1@3", "Mic:8", "Mic:7"}));
  EXPECT_EQ(src->socket->connections, 0);
}

TEST_F(RouterTest, DeliveriesReachDestinationsOnEveryLevel) {
  // The VU level was made before the audio level: a scan from the source's level on would miss it.
  Peer* vu = Dest("VU", FOURCC("stvu"));
  Peer* src = Source("Mic");
  Peer* rec = Dest("Rec");
  ASSERT_TRUE(Connect(src, vu));
  ASSERT_TRUE(Connect(src, rec));
  GVR_SOCKET_PUSH_DATA(src->socket, "both", 4, kGVR_PUSH_STD, nullptr);
  _GVR_IDLE(nullptr);
  EXPECT_EQ(Received("VU"), std::vector<std::string>{"both"});
  EXPECT_EQ(Received("Rec"), std::vector<std::string>{"both"});
}

TEST_F(RouterTest, ASourceSocketThatIsNoPortSwitchesTheDestinationOff) {
  Peer* src = Source("Mic");
  Peer* dst = Dest("Rec");
  Connect(src, dst);
  // A null source acts like source 0: the call succeeds and both connection counts fall back to 0.
  EXPECT_TRUE(GVR_ROUTER_SET_CROSS_BY_SOCKETS(0, nullptr, dst->socket));
  EXPECT_EQ(dst->socket->connections, 0);
  EXPECT_EQ(src->socket->connections, 0);
  EXPECT_FALSE(GVR_ROUTER_SET_CROSS_BY_SOCKETS(0, src->socket, src->socket)) << "a source is no destination";
}

TEST_F(RouterTest, PushesWithoutASourceReachOneDestination) {
  Peer* a = Dest("Volume", FOURCC("SLEV"), kGVR_OPTION_DROP_ON_OVERFLOW);
  Dest("Pitch", FOURCC("SLEV"));
  const f32 level = 0.5f;
  // Volume is destination 1 and Pitch destination 2 on level index 1. The block is checked with no
  // idle pass in between, so it must be delivered inside the call, unlike the socket pushes in the
  // other tests.
  EXPECT_TRUE(GVR_ROUTER_PUSH_WITHOUT_SOCKET(1, 1, &level, 4, kGVR_PUSH_STD, nullptr, nullptr));
  EXPECT_EQ(Received("Volume").size(), 1u);
  EXPECT_TRUE(Received("Pitch").empty());
  // Volume was made with the drop option, so with its overflow property set the next push is
  // skipped and its count stays at 1.
  GVR_SOCKET_SET_PROPERTY(a->socket, kGVR_PROP_OVERFLOW, 1, nullptr);
  EXPECT_TRUE(GVR_ROUTER_PUSH_WITHOUT_SOCKET(1, 1, &level, 4, kGVR_PUSH_STD, nullptr, nullptr))
      << "true also when skipped";
  EXPECT_EQ(Received("Volume").size(), 1u);
  // Nothing here has number or level 3 or 9, so these two fail, whereas a skipped block still
  // counts as success.
  EXPECT_FALSE(GVR_ROUTER_PUSH_WITHOUT_SOCKET(1, 3, &level, 4, kGVR_PUSH_STD, nullptr, nullptr));
  EXPECT_FALSE(GVR_ROUTER_PUSH_WITHOUT_SOCKET(9, 1, &level, 4, kGVR_PUSH_STD, nullptr, nullptr));
}

TEST_F(RouterTest, TimeStampsTravelWithTheBlock) {
  Peer* src = Source("Mic");
  Peer* dst = Dest("Rec");
  Connect(src, dst);
  QVT stamp{};
  stamp.hour = 10;
  stamp.second = 30;
  // Too large for 16 bits, so a day cut short on the way would show in the check at the end.
  stamp.day = 150000;
  GVR_SOCKET_PUSH_DATA_EXT(src->socket, "t", 1, kGVR_PUSH_STD, nullptr, &stamp, 7);
  GVR_SOCKET_PUSH_DATA(src->socket, "u", 1, kGVR_PUSH_STD, nullptr);
  _GVR_IDLE(nullptr);
  ASSERT_EQ(Received("Rec").size(), 2u);
  const SocketCall& first = log[log.size() - 2];
  EXPECT_TRUE(first.stamped);
  EXPECT_TRUE(first.flags & kGVR_PUSH_STAMPED);
  EXPECT_FALSE(log.back().stamped);
  // The unstamped "u" arrived after "t", yet the description still holds the stamp of "t": a block
  // without a stamp does not wipe the last one.
  EXPECT_EQ(dst->socket->description.timeStamp.day, 150000u);
  EXPECT_EQ(dst->socket->description.timeStamp.second, 30);
}

TEST_F(RouterTest, TheOneSecondTaskLatchesRatesWithoutAWindowLayer) {
  Peer* src = Source("Mic");
  GVR_ROUTER* r = GVR_ROUTER_GET(0);
  EXPECT_EQ(r->window, nullptr);
  EXPECT_TRUE(r->hasWindow);
  // Mic has no destination and no idle pass runs, so the 5 bytes are counted at the push and not
  // on delivery.
  GVR_SOCKET_PUSH_DATA(src->socket, "12345", 5, kGVR_PUSH_STD, nullptr);
  _GVR_ROUTER_TASKS(0, r);
  EXPECT_EQ(src->socket->bytesPerSecond, 5u);
  EXPECT_EQ(src->socket->bytesThisSecond, 0u);
  EXPECT_TRUE(r->ratesChanged);
  // Lowered by hand, so the last check proves that a later pass raised it again.
  r->ratesChanged = 0;
  _GVR_ROUTER_TASKS(1, r);  // disposal
  // Nothing was pushed since the first pass, so the rate falls from 5 to 0, and the flag goes up
  // for a drop to silence too.
  _GVR_ROUTER_TASKS(0, r);
  EXPECT_EQ(src->socket->bytesPerSecond, 0u);
  EXPECT_TRUE(r->ratesChanged);
}

}  // namespace
