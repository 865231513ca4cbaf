// The graphics-server player over the device server's graphics-server client, against a scripted
// graphics server on loopback: commands end on the server's reply to their own packet, Close Clip
// at once, failures with -328, the server's notices move the status, and a late or foreign answer
// ends nothing.
#include <chrono>
#include <cstring>
#include <vector>

#include "../players/mpr_fixture.h"
#include "db/ztb_cls.h"
#include "framework/qv_core.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_server.h"
#include "platform/os_net.h"
#include "players/mpr_streams.h"
#include "server/tavik_gc.h"
#include "net_rounds.h"

namespace {

// Runs the player and a scripted server in one process and checks how packets, replies and command
// ends match up. Commands go in through Send; their packets reach ServerData, which appends them
// to Script, and their ends appear in the fixture's done list. Nothing moves unless a test runs
// rounds, so each wait goes through ServeUntil, Settle or Idle. A test calls Start first, then
// Open for a clip, then pairs each Request with one Answer, because a command stays unfinished
// until its reply is sent.
constexpr u32 kGC = 11;
// As a command for an open clip, this makes the player send kTAVIK_GC_NEXT.
constexpr u16 kNEXT = 30;

struct Sent {
  u32 code;
  std::vector<u8> payload;
};
struct Script {
  std::vector<Sent> got;
  CLS_PIPE* pipe = nullptr;
};

// Takes ownership of data, so the payload is copied before the block is disposed. Remote database
// messages are left out of got, because the tests count its entries and index them from zero.
u32 ServerData(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  auto* s = static_cast<Script*>(refcon);
  const u8* b = static_cast<const u8*>(data);
  if (!ZTB_CLS_IS_CODE(code)) s->got.push_back(Sent{code, b ? std::vector<u8>(b, b + size) : std::vector<u8>()});
  s->pipe = pipe;
  MEM_DISPOSE_PTR(&data);
  return 0;
}
// Keeps the pipe from the moment it opens, so Reply has somewhere to send even before a first
// packet.
void ServerStatus(CLS_PIPE* pipe, i16 status, void* refcon) {
  if (status == kCLS_PIPE_OPENED) static_cast<Script*>(refcon)->pipe = pipe;
}

class GcPlayerTest : public PlayerTest {
 protected:
  CLS_SERVER* server = nullptr;
  Script script;

  void SetUp() override {
    PlayerTest::SetUp();
    ASSERT_TRUE(CLS_INIT());
    // The hooks must be in place before StartWith runs, or the player finds no client and stays
    // closed.
    MPR_SET_GC_HOOKS(TAVIK_GC_PLAYER_HOOKS());
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = 2;
    server = CLS_SERVER_INIT(&st, ServerData, nullptr, ServerStatus, nullptr, &script);
    ASSERT_NE(server, nullptr);
  }
  void TearDown() override {
    // The server goes first, so that the client's close does not wait for a poll reply.
    if (server) CLS_SERVER_KILL(server);
    // Serve tests this pointer, so the rounds below can go on for the client alone.
    server = nullptr;
    // A client that was open learns of the lost server only while rounds run, so wait for the
    // offline flag before the base class tears down. A player that never opened would never raise
    // it.
    if (_MPR_DEV_FIND(nullptr, kGC, 0) && _MPR_DEV_FIND(nullptr, kGC, 0)->opened)
      ServeUntil([&] { return (Status(kGC).devStatus & kMPR_DEVST_OFFLINE) != 0; });
    PlayerTest::TearDown();
    MPR_SET_GC_HOOKS(nullptr);
  }
  // Lets the player fill in its own defaults, then points the address at loopback and at the port
  // held in the running server's settings. The server must therefore exist before this is called.
  DEVSETUP GcSetup() {
    DEVSETUP s = Setup(kMPR_TAVIK_GC, "Graphics", kGC);
    EXPECT_EQ(_MPR_DEV_MAIN_TAVIK_GC(nullptr, kMPR_SEL_DEFAULTS, &s), 1u);
    auto* prefs = reinterpret_cast<TavikGcPrefs*>(s.driver);
    CLS_ADR_SET_TCPIP(&prefs->address, 0x7F000001, u16(server->settings.tcpPort));
    return s;
  }
  // Starts the player and answers the client's open packet.
  void Start() {
    StartWith({GcSetup()});
    ASSERT_TRUE(ServeUntil([&] { return !script.got.empty(); }));
    ASSERT_EQ(script.got[0].code, kTAVIK_GC_OPEN);
    Reply(kTAVIK_GC_REPLY_OK, 0);
    // The open packet belongs to no command, so there is no end to wait for; a fixed number of
    // rounds lets the reply arrive.
    Settle();
    // Tests count packets from zero after the handshake.
    script.got.clear();
  }
  void Serve() {
    _QV_CORE_YIELD_TO_CORE(0);
    if (server) CLS_SERVER_IDLE(server);
    Idle();
  }
  template <typename F>
  bool ServeUntil(F cond) {
    return ServeRoundsUntil([this] { Serve(); }, cond);
  }
  void Settle() { ServeRounds([this] { Serve(); }); }
  void Reply(u32 code, u32 value) {
    // The payload is one 32-bit word in big-endian order, the order Word reads back.
    const u32 be = M2I_L(value);
    ASSERT_TRUE(CLS_SERVER_SEND(server, script.pipe, &be, code, 4));
  }
  // Sends a command and waits for its packet at the server (nothing ends it before the reply).
  void Request(u16 cmd, const void* data, u32 clipRef, u32 packet) {
    done.clear();
    // Waiting for growth past the old count, not for any packet, keeps earlier entries from
    // satisfying the wait.
    const size_t before = script.got.size();
    ASSERT_TRUE(Send(kGC, cmd, data, nullptr, 0, clipRef));
    ASSERT_TRUE(ServeUntil([&] { return script.got.size() > before; }));
    EXPECT_EQ(script.got.back().code, packet);
    EXPECT_TRUE(done.empty()) << "ends on the reply";
  }
  // Answers the packet in flight and waits for the command's end.
  i32 Answer(u32 code, u32 value) {
    Reply(code, value);
    // 99 marks a command that did not end within the time limit; no case expects it, so the
    // caller's comparison fails.
    if (!ServeUntil([&] { return !done.empty(); })) return 99;
    return done.back().error;
  }
  u32 Open(const char* name) {
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_DEVICE;
    QV_PSTR_FROM_C(c.name, name, 63);
    Request(kMPR_OPEN_PLAY, &c, 0, kTAVIK_GC_LOAD);
    // Compares the length byte as well as the characters: "lower third" has 11, so 12 bytes must
    // match.
    EXPECT_EQ(std::memcmp(script.got.back().payload.data(), c.name, c.name[0] + 1u), 0) << "the item's name";
    // Static, so references run on across tests in one process: the first Open answers 101, the
    // next 102. The player must send this number back in later packets, while tests use the clip
    // reference returned here.
    static u32 serverRef = 100;
    EXPECT_EQ(Answer(kTAVIK_GC_REPLY_OK, ++serverRef), 0);
    return done.empty() ? 0 : done.back().clipRef;
  }
  // Reads the first four payload bytes as a big-endian word, so 0, 0, 0, 101 gives 101. The
  // payload must hold at least four bytes.
  static u32 Word(const Sent& s) {
    return (u32(s.payload[0]) << 24) | (u32(s.payload[1]) << 16) | (u32(s.payload[2]) << 8) | s.payload[3];
  }
};

// Clears the hooks SetUp installed before the player starts. The device then stays closed and logs
// why, yet can still be described.
TEST_F(GcPlayerTest, WithoutTheClientThePlayerStaysClosedAndSaysSo) {
  MPR_SET_GC_HOOKS(nullptr);
  StartWith({Setup(kMPR_TAVIK_GC, "Graphics", kGC)});
  EXPECT_EQ(_MPR_DEV_FIND(nullptr, kGC, 0)->opened, 0);
  EXPECT_TRUE(LoggedContains("No graphics-server client"));
  DEVDESC d{};
  ASSERT_TRUE(MPR_DESCRIBE(kGC, &d));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.label + 1), d.label[0]), "TAVIK Graphics Server");
  EXPECT_EQ(d.playTypes[0], FOURCC("TGGS"));
  EXPECT_EQ(d.maxPlayClips, 20);
}

TEST_F(GcPlayerTest, CommandsEndOnTheReplyToTheirOwnPacket) {
  Start();
  EXPECT_EQ(SMPTE_WORD(_MPR_DEV_FIND(nullptr, kGC, 0)->setup.timing[kMPR_T_PLAY]), SMPTE_MAKE(0, 0, 2, 0));
  const u32 a = Open("lower third");
  ASSERT_NE(a, 0u);
  const f32 speed = 1;
  Request(kMPR_PLAY, &speed, a, kTAVIK_GC_PLAY);
  EXPECT_EQ(Word(script.got.back()), 101u) << "the server's reference of the item";
  const std::vector<u8> invalid(4, 0xFF);
  EXPECT_EQ(std::vector<u8>(script.got.back().payload.begin() + 4, script.got.back().payload.begin() + 8), invalid)
      << "Play starts at once: an invalid time code";
  EXPECT_EQ(Answer(kTAVIK_GC_REPLY_OK, 0), 0);
  struct Case {
    u16 cmd;
    u32 packet;
    u32 reply;
    i32 error;
  };
  const Case cases[] = {
      {kMPR_STILL_CMD, kTAVIK_GC_SELECT, kTAVIK_GC_REPLY_OK, 0},
      {kMPR_SELECT, kTAVIK_GC_SELECT, kTAVIK_GC_REPLY_FAIL, kMPR_ERR_REFUSED},
      {kMPR_STOP, kTAVIK_GC_STOP, kTAVIK_GC_REPLY_OK, 0},
      {kMPR_STOP, kTAVIK_GC_STOP, kTAVIK_GC_REPLY_FAIL, kMPR_ERR_REFUSED},
      {kNEXT, kTAVIK_GC_NEXT, kTAVIK_GC_REPLY_OK, 0},
      {kNEXT, kTAVIK_GC_NEXT, kTAVIK_GC_REPLY_FAIL, kMPR_ERR_REFUSED},
  };
  for (const Case& k : cases) {
    Request(k.cmd, nullptr, a, k.packet);
    // The value 7 accompanies both replies and changes nothing: only the reply code decides
    // between success and kMPR_ERR_REFUSED.
    EXPECT_EQ(Answer(k.reply, 7), k.error) << k.cmd << " " << k.reply;
  }
  // A load the server refuses fails the open and leaves no clip.
  CLIPSPEC c{};
  QV_PSTR_FROM_C(c.name, "missing", 63);
  Request(kMPR_OPEN_PLAY, &c, 0, kTAVIK_GC_LOAD);
  EXPECT_EQ(Answer(kTAVIK_GC_REPLY_FAIL, 3), kMPR_ERR_REFUSED);
  // The one clip left is "lower third"; the refused load added none.
  EXPECT_EQ(Status(kGC).playClips, 1);
  // Commands without an open clip fail at once; others end at once with nothing sent.
  done.clear();
  ASSERT_TRUE(Send(kGC, kMPR_PLAY, &speed, nullptr, 0, 9999));
  // Only Idle runs here, not a server round, so the error cannot come from a reply.
  Idle(2);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, kMPR_ERR_NOT_OPEN);
}

TEST_F(GcPlayerTest, CloseEndsAtOnceAndLateAnswersEndNothing) {
  Start();
  const u32 a = Open("logo");
  const u32 b = Open("crawl");
  done.clear();
  script.got.clear();
  ASSERT_TRUE(Send(kGC, kMPR_CLOSE_PLAY, nullptr, nullptr, 0, a));
  // The server gets no round before the check, so the end cannot depend on its answer.
  Idle(2);
  ASSERT_EQ(done.size(), 1u) << "Close Clip does not wait for the eject";
  EXPECT_EQ(done[0].error, 0);
  // Select waits behind the eject; the eject's answer is not the select's.
  done.clear();
  ASSERT_TRUE(Send(kGC, kMPR_SELECT, nullptr, nullptr, 0, b));
  ASSERT_TRUE(ServeUntil([&] { return !script.got.empty(); }));
  EXPECT_EQ(script.got[0].code, kTAVIK_GC_EJECT);
  // Failing the eject is the sharper check: were the reply matched to the waiting select, that
  // command would end with an error. Instead it only frees the way for the second packet.
  Reply(kTAVIK_GC_REPLY_FAIL, 1);
  ASSERT_TRUE(ServeUntil([&] { return script.got.size() == 2; }));
  EXPECT_TRUE(done.empty());
  // An owner event naming another item, or one after the end, ends nothing.
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, kGC, 0);
  // The event fits the waiting command but names clip a, while the select is for b.
  _MPR_DEV_TAVIK_GC_HOOK(nullptr, kTAVIK_GC_EV_SELECTED, a, p);
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(Answer(kTAVIK_GC_REPLY_OK, 0), 0);
  EXPECT_EQ(done.back().clipRef, b);
  done.clear();
  // The select has already ended, so even an event with the right clip, or a failure, must not
  // report a second end.
  _MPR_DEV_TAVIK_GC_HOOK(nullptr, kTAVIK_GC_EV_SELECTED, b, p);
  _MPR_DEV_TAVIK_GC_HOOK(nullptr, kTAVIK_GC_EV_FAILED, 5, p);
  EXPECT_TRUE(done.empty());
}

// No item was loaded, so the list ends once, without error and with no data, after Idle rounds
// alone.
TEST_F(GcPlayerTest, AnEmptyItemTableGivesAnEmptyClipList) {
  Start();
  done.clear();
  const i16 kind = 0;
  ASSERT_TRUE(Send(kGC, kMPR_CLIPLIST, &kind));
  Idle(2);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, 0);
  EXPECT_TRUE(done[0].data.empty());
}

TEST_F(GcPlayerTest, TheServersNoticesMoveTheStatus) {
  Start();
  struct Case {
    u32 code, value;
    u32 state, offline;
    const char* tc;
  };
  // The rows run in order on one player and build on each other. Position 250 at 25 frames a
  // second gives 00:00:10:00, the still in the next row keeps that time, and notice 3 sets it back
  // to zero. A null tc leaves the time unchecked.
  const Case cases[] = {
      {kTAVIK_GC_NOTICE, 4, kMPR_STATE_PLAY, 0, nullptr},
      {kTAVIK_GC_NOTICE2, 250, kMPR_STATE_PLAY, 0, "00:00:10:00"},
      {kTAVIK_GC_NOTICE, 5, kMPR_STATE_STILL, 0, "00:00:10:00"},
      {kTAVIK_GC_NOTICE, 3, kMPR_STATE_IDLE, 0, "00:00:00:00"},
      {kTAVIK_GC_NOTICE, 1, kMPR_STATE_IDLE, kMPR_DEVST_OFFLINE, "00:00:00:00"},
      {kTAVIK_GC_NOTICE, 0, kMPR_STATE_IDLE, 0, "00:00:00:00"},
  };
  for (const Case& k : cases) {
    Reply(k.code, k.value);
    // Notices end no command, so the only sign of their arrival is the status itself, polled until
    // all parts of the row hold together.
    ASSERT_TRUE(ServeUntil([&] {
      const DEVSTATUS s = Status(kGC);
      return s.state == k.state && (s.devStatus & kMPR_DEVST_OFFLINE) == k.offline && (!k.tc || Tc(s.tc) == k.tc);
    })) << k.code << " " << k.value;
  }
  // Notice 2 leaves no valid time code, which differs from the zero time that notice 3 gives.
  Reply(kTAVIK_GC_NOTICE, 2);
  ASSERT_TRUE(ServeUntil([&] { return SMPTE_WORD(Status(kGC).tc) == kSMPTE_NO_TIME; }));
  Reply(kTAVIK_GC_NOTICE, 3);
  Reply(kTAVIK_GC_NOTICE2, 0xFFFFFFFFu);
  ASSERT_TRUE(ServeUntil([&] { return SMPTE_WORD(Status(kGC).tc) == kSMPTE_NO_TIME; })) << "position -1";
}

}  // namespace
