// The stream node registry: the built-in types, and a test type's life from registration through
// instantiation by a connection to its destruction after the last disconnection.
#include <gtest/gtest.h>

#include "framework/mem.h"
#include "streams/streams_fixture.h"

namespace {

// Lies outside the built-in kinds, which run from 6 to 18, so a search for it can find just the
// test type.
constexpr MST_KIND kTEST_KIND = 40;

// The node's private block. Its size is given in the describe answer, and the node sees it as priv
// from the registered message on.
struct TestPrivate {
  GVR_SOCKET* in;
  GVR_SOCKET* aux;
};

// One "id:message" entry for each call of TestNode, in order, with "-" for the id when the call
// comes without a node record. The tests compare whole sequences, so they clear it just before the
// step they look at.
std::vector<std::string> gNodeLog;
// What TestNode answers to the describe, registered and destroy messages. Setting one to 0 makes
// the node refuse that step.
u8 gDescribeAnswer = 1, gRegisterAnswer = 1, gDestroyAnswer = 1;
std::uintptr_t gLastValue = 0;
MST_TRANSCODER* gKeptByNode = nullptr;  // a node that frees its own record

u32 NodeSocketHook(u32, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) { return 1; }

// Registers one input on the built-in router with the node as its refcon, then fills the
// descriptor's next free slot from what the router reports back. The id ends the name, so "Test In
// #" on node 12 becomes "Test In #12". Declaring the socket an instantiator is what lets a
// connection to it bring the node to life.
GVR_SOCKET* AddSocket(MST_TRANSCODER* node, const char* label) {
  GvrSocketDescription d{};
  std::string name = std::string(label) + std::to_string(node->descriptor.id);
  QV_PSTR_FROM_C(d.name, name.c_str());
  d.dataFormat = FOURCC("radi");
  d.ownerCode = FOURCC("MST ");
  GVR_SOCKET* s = GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, kGVR_INPUT, 0, &d, 0, NodeSocketHook, std::uintptr_t(node));
  MstSocketEntry& e = node->descriptor.sockets[node->descriptor.socketCount++];
  GVR_SOCKET_GET_PROPERTY(s, kGVR_PROP_DESCRIPTION, &e.description);
  GVR_SOCKET_FIND_INDEX(s, kGVR_BUILT_IN_ROUTER, &e.number, &e.level);
  e.socket = s;
  MST_REGISTER_INSTANCIATOR_SOCKET(node, s);
  return s;
}

// The test type's single entry point. It logs before it looks at the message, so refused calls
// show up too. In the logs below 3 is describe, 7 registered, 4 the start of life, 6 an idle pass
// and 5 destroy.
u8 TestNode(MST_TRANSCODER* node, u16 message, MstNodeDescriptor* d, void* priv, std::uintptr_t, std::uintptr_t value,
            u32 property) {
  gNodeLog.push_back((node ? std::to_string(node->descriptor.id) : std::string("-")) + ":" + std::to_string(message));
  auto* p = static_cast<TestPrivate*>(priv);
  switch (message) {
    // This call comes with no node record, so it fills the descriptor and leaves priv alone.
    case kMST_MSG_DESCRIBE:
      QV_PSTR_FROM_C(d->name, "Test Node", 63);
      d->flags = kMST_INSTANTIATE_ON_DEMAND;
      d->kind = kTEST_KIND;
      d->privateSize = sizeof(TestPrivate);
      return gDescribeAnswer;
    case kMST_MSG_REGISTERED:
      p->in = AddSocket(node, "Test In #");
      p->aux = AddSocket(node, "Test Aux #");
      return gRegisterAnswer;
    // Both sockets go whatever the answer is. With an answer of 0 the record stays the node's own,
    // so its address is kept for TearDown to free.
    case kMST_MSG_DESTROY:
      GVR_SOCKET_UNREGISTER(&p->in);
      GVR_SOCKET_UNREGISTER(&p->aux);
      if (!gDestroyAnswer) gKeptByNode = node;
      return gDestroyAnswer;
    // The value is stored before the property is judged, so a refused property changes gLastValue
    // as well.
    case kMST_MSG_SET_PROPERTY:
      gLastValue = value;
      return property == FOURCC("DESC") ? 1 : 0;
    default:
      return 1;
  }
}

class MstTest : public StreamsTest {
 protected:
  void SetUp() override {
    StreamsTest::SetUp();
    gNodeLog.clear();
    // These are globals that outlive a test, so a refusal set by one test must not reach the next.
    gDescribeAnswer = gRegisterAnswer = gDestroyAnswer = 1;
    gKeptByNode = nullptr;
    ASSERT_TRUE(MST_INIT());
  }
  void TearDown() override {
    if (gKeptByNode) MEM_DISPOSE_PTR(&gKeptByNode);
    StreamsTest::TearDown();
  }
  // A copy of the descriptor of the instance now on offer for the kind. The check is not fatal:
  // when nothing is found the caller gets a zeroed descriptor with id 0 and no sockets.
  static MstNodeDescriptor Free(MST_KIND kind) {
    MstNodeDescriptor d{};
    EXPECT_NE(MST_TRANSCODER_FIND_BY_KIND(kind, 0, 0, &d), 0u);
    return d;
  }
  static u32 Active() { return MEM_LLD_COUNT(gMSTSYS->active); }
};

// Ids are given out from 1 in the order of registration, so the eleven built-in types hold 1 to 11
// and the first type a test adds gets 12.
TEST_F(MstTest, InitRegistersTheBuiltInTypesInOrder) {
  const MST_KIND kinds[] = {7, 8, 6, 9, 10, 11, 13, 12, 16, 17, 18};
  const char* names[] = {"Audio Sample Player", "Audio Transcoder",      "Audio Demultiplexer", "DV Demultiplexer",
                         "Audio VU & Peak Meter", "Stream To File",     "Video Monitor",       "Video Transcoder",
                         "ORMIX Encoder",        "ORMIX Decoder",       "DV Multiplexer"};
  u32 i = 0;
  for (MST_TRANSCODER* n = gMSTSYS->available; n; n = n->next, ++i) {
    // Must stop the test at once, as a twelfth entry would read past the end of both arrays.
    ASSERT_LT(i, 11u);
    EXPECT_EQ(n->descriptor.id, i + 1);
    EXPECT_EQ(n->descriptor.kind, kinds[i]);
    EXPECT_EQ(P2S(n->descriptor.name), names[i]);
    EXPECT_EQ(n->descriptor.flags, kMST_INSTANTIATE_ON_DEMAND);
  }
  EXPECT_EQ(i, 11u);
  EXPECT_EQ(GVR_ROUTER_GET(0)->hook, _MST_GVR_ROUTER_HOOK);
  int hooks = 0;
  for (u16 h = 0; h < gCORE->hookCount; ++h)
    if (P2S(gCORE->hooks[h].name) == "MST") {
      ++hooks;
      EXPECT_EQ(gCORE->hooks[h].kind, kQVHOOK_IDLE);
      EXPECT_LE(gCORE->hooks[h].divider, 1) << "called on every pass";
    }
  EXPECT_EQ(hooks, 1);
  EXPECT_TRUE(MST_INIT());
  EXPECT_EQ(MEM_LLD_COUNT(gMSTSYS->available), 11u) << "a second call changes nothing";
  EXPECT_EQ(MST_TRANSCODER_FIND_BY_KIND(0, 0, 0, nullptr), 0u);
}

// Follows one instance through its life. Connecting to node 12 starts it, then describes and
// registers a replacement, node 13, so the kind stays on offer.
TEST_F(MstTest, AConnectionBringsANodeToLifeAndOffersAFreshCopy) {
  const u32 id = MST_REGISTER_TRANSCODER(TestNode, 0);
  EXPECT_EQ(id, 12u);
  EXPECT_EQ(gNodeLog, (std::vector<std::string>{"-:3", "12:7"}));
  const MstNodeDescriptor d = Free(kTEST_KIND);
  EXPECT_EQ(d.id, 12u);
  ASSERT_EQ(d.socketCount, 2);
  EXPECT_EQ(P2S(d.sockets[0].description.name), "Test In #12");
  // The built-in audio nodes hold destinations of the level already: the entry carries the router's number.
  u16 number = 0, level = 0;
  ASSERT_TRUE(GVR_SOCKET_FIND_INDEX(d.sockets[0].socket, kGVR_BUILT_IN_ROUTER, &number, &level));
  EXPECT_NE(number, 0);
  EXPECT_EQ(d.sockets[0].number, number);
  EXPECT_EQ(d.sockets[0].level, 3);
  Peer* mic = Source("Mic");
  gNodeLog.clear();
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS_BY_SOCKETS(0, mic->socket, d.sockets[0].socket));
  EXPECT_EQ(gNodeLog, (std::vector<std::string>{"12:4", "-:3", "13:7"}));
  EXPECT_EQ(Free(kTEST_KIND).id, 13u) << "the copy is on offer now";
  EXPECT_EQ(Active(), 1u);
  EXPECT_EQ(gMSTSYS->active->useCount, 1);
  gNodeLog.clear();
  // Only the living node hears of the pass; node 13, still on offer, logs nothing.
  _MST_IDLE_TASKS(nullptr);
  EXPECT_EQ(gNodeLog, (std::vector<std::string>{"12:6"}));
  gNodeLog.clear();
  // A null source disconnects whatever feeds this destination.
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS_BY_SOCKETS(0, nullptr, d.sockets[0].socket));
  EXPECT_TRUE(gNodeLog.empty()) << "destroyed only by the next pass";
  _MST_IDLE_TASKS(nullptr);
  EXPECT_EQ(gNodeLog, (std::vector<std::string>{"12:5"}));
  EXPECT_EQ(Active(), 0u);
  EXPECT_EQ(Free(kTEST_KIND).id, 13u);
  EXPECT_EQ(mic->socket->connections, 0);
}

// The use count covers the node's sockets together: two connections on two different inputs make
// 2, and the node goes when the last one is cut, whichever input that is.
TEST_F(MstTest, ASecondConnectionKeepsTheNodeUntilBothAreGone) {
  MST_REGISTER_TRANSCODER(TestNode, 0);
  const MstNodeDescriptor d = Free(kTEST_KIND);
  Peer* mic = Source("Mic");
  Peer* line = Source("Line");
  GVR_ROUTER_SET_CROSS_BY_SOCKETS(0, mic->socket, d.sockets[0].socket);
  GVR_ROUTER_SET_CROSS_BY_SOCKETS(0, line->socket, d.sockets[1].socket);
  EXPECT_EQ(gMSTSYS->active->useCount, 2);
  GVR_ROUTER_SET_CROSS_BY_SOCKETS(0, nullptr, d.sockets[0].socket);
  gNodeLog.clear();
  _MST_IDLE_TASKS(nullptr);
  EXPECT_EQ(gNodeLog, (std::vector<std::string>{"12:6"})) << "still alive";
  GVR_ROUTER_SET_CROSS_BY_SOCKETS(0, nullptr, d.sockets[1].socket);
  gNodeLog.clear();
  _MST_IDLE_TASKS(nullptr);
  EXPECT_EQ(gNodeLog, (std::vector<std::string>{"12:5"}));
  EXPECT_EQ(Active(), 0u);
}

// Both nodes lose their last connection before the first pass. That pass destroys the first and
// sends the second not even its idle message; the second goes in the next pass.
TEST_F(MstTest, NodesThatEndTogetherGoOnePerPass) {
  MST_REGISTER_TRANSCODER(TestNode, 0);
  Peer* mic = Source("Mic");
  Peer* line = Source("Line");
  const MstNodeDescriptor first = Free(kTEST_KIND);
  GVR_ROUTER_SET_CROSS_BY_SOCKETS(0, mic->socket, first.sockets[0].socket);
  // Has to be asked for again, because the first instance left the offer when it was connected.
  const MstNodeDescriptor second = Free(kTEST_KIND);
  GVR_ROUTER_SET_CROSS_BY_SOCKETS(0, line->socket, second.sockets[0].socket);
  EXPECT_EQ(Active(), 2u);
  // Taking the source socket away ends its connection just as an explicit disconnection does.
  GVR_SOCKET_UNREGISTER(&mic->socket);
  GVR_SOCKET_UNREGISTER(&line->socket);
  gNodeLog.clear();
  _MST_IDLE_TASKS(nullptr);
  EXPECT_EQ(gNodeLog, (std::vector<std::string>{std::to_string(first.id) + ":5"}));
  gNodeLog.clear();
  _MST_IDLE_TASKS(nullptr);
  EXPECT_EQ(gNodeLog, (std::vector<std::string>{std::to_string(second.id) + ":5"}));
  EXPECT_EQ(Active(), 0u);
  // Through the idle loop too.
  const MstNodeDescriptor third = Free(kTEST_KIND);
  Peer* again = Source("Again");
  GVR_ROUTER_SET_CROSS_BY_SOCKETS(0, again->socket, third.sockets[0].socket);
  GVR_SOCKET_UNREGISTER(&again->socket);
  QV_CORE_HOOK_CALL(kQVHOOK_IDLE);
  EXPECT_EQ(Active(), 0u);
}

// With a destroy answer of 0 the registry takes the record off its active list but does not free
// it. TearDown does that through gKeptByNode.
TEST_F(MstTest, ANodeThatKeepsItsRecordIsOnlyUnlinked) {
  MST_REGISTER_TRANSCODER(TestNode, 0);
  const MstNodeDescriptor d = Free(kTEST_KIND);
  Peer* mic = Source("Mic");
  GVR_ROUTER_SET_CROSS_BY_SOCKETS(0, mic->socket, d.sockets[0].socket);
  // Taken while the node is still linked, since the list no longer leads to it after the pass.
  MST_TRANSCODER* node = gMSTSYS->active;
  GVR_ROUTER_SET_CROSS_BY_SOCKETS(0, nullptr, d.sockets[0].socket);
  gDestroyAnswer = 0;
  _MST_IDLE_TASKS(nullptr);
  EXPECT_EQ(gKeptByNode, node);
  EXPECT_EQ(Active(), 0u);
  EXPECT_EQ(node->descriptor.id, d.id) << "the record is still there for its node to free";
}

// The id also reaches an instance that is merely on offer, as nothing is connected here. The
// result is the node's own answer, 1 for 'DESC' and 0 for other properties, and an unknown id
// gives 0 too.
TEST_F(MstTest, PropertiesReachTheNodeByItsId) {
  const u32 id = MST_REGISTER_TRANSCODER(TestNode, 0);
  int target = 0;
  EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(id, FOURCC("DESC"), std::uintptr_t(&target)), 1);
  EXPECT_EQ(gLastValue, std::uintptr_t(&target)) << "pointer-wide values arrive whole";
  EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(id, FOURCC("Enab"), 1), 0);
  EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(999, FOURCC("DESC"), 1), 0);
  EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(1, FOURCC("DESC"), 1), 0) << "a type without sockets is named by none";
}

// A refusal at either step, describe or registered, gives id 0 and leaves the eleven built-in
// types as the whole offer.
TEST_F(MstTest, ATypeThatRefusesIsNotRegistered) {
  gDescribeAnswer = 0;
  EXPECT_EQ(MST_REGISTER_TRANSCODER(TestNode, 0), 0u);
  gDescribeAnswer = 1;
  gRegisterAnswer = 0;
  EXPECT_EQ(MST_REGISTER_TRANSCODER(TestNode, 0), 0u);
  EXPECT_EQ(MST_TRANSCODER_FIND_BY_KIND(kTEST_KIND, 0, 0, nullptr), 0u);
  EXPECT_EQ(MEM_LLD_COUNT(gMSTSYS->available), 11u);
}

}  // namespace
