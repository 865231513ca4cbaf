// The graphics-server client against a scripted graphics server on loopback: one command in
// flight at a time, replies applied to that command only, the reference table, the owner events
// of failures, time-outs and breaks, and the reconnection three seconds after a break.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "../framework/log_capture.h"
#include "db/ztb_cls.h"
#include "framework/mem.h"
#include "framework/qvt.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_server.h"
#include "platform/os_clock.h"
#include "platform/os_net.h"
#include "server/tavik_gc.h"
#include "net_rounds.h"

namespace {

// A received packet, kept by value: ServerData disposes of the network buffer before it returns,
// so the bytes must be copied for later checks.
struct Sent {
  u32 code;
  std::vector<u8> payload;
};

// The refcon shared by both server callbacks. A closed pipe is not cleared here, so after a break
// `pipe` is stale until the next opening or packet.
struct Script {
  std::vector<Sent> got;   // the packets the server received, in order
  CLS_PIPE* pipe = nullptr;
  int opened = 0;
};

// Takes ownership of `data` and disposes of it on both paths, recorded or not. A packet without
// data is recorded with an empty payload.
u32 ServerData(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  auto* s = static_cast<Script*>(refcon);
  const u8* b = static_cast<const u8*>(data);
  // The item cursor's database traffic goes unanswered: this server has no database.
  if (!ZTB_CLS_IS_CODE(code)) s->got.push_back(Sent{code, b ? std::vector<u8>(b, b + size) : std::vector<u8>()});
  s->pipe = pipe;
  MEM_DISPOSE_PTR(&data);
  return 0;
}
void ServerStatus(CLS_PIPE* pipe, i16 status, void* refcon) {
  auto* s = static_cast<Script*>(refcon);
  if (status == kCLS_PIPE_OPENED) {
    s->pipe = pipe;
    ++s->opened;
  }
}

struct Event {
  u32 event, value;
  bool operator==(const Event&) const = default;
};
// Appends in order of arrival, which lets the tests compare whole event lists, order included.
void Owner(TavikGcClient*, u32 event, u32 value, void* refcon) {
  static_cast<std::vector<Event>*>(refcon)->push_back(Event{event, value});
}

// SetUp answers the open packet and empties both records, so each test starts connected, with no
// command in flight.
class GcTest : public LoggedTest {
 protected:
  CLS_SERVER* server = nullptr;
  Script script;
  TavikGcClient* gc = nullptr;
  std::vector<Event> events;

  void SetUp() override {
    LoggedTest::SetUp();
    ASSERT_TRUE(CLS_INIT());
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = 2;
    server = CLS_SERVER_INIT(&st, ServerData, nullptr, ServerStatus, nullptr, &script);
    ASSERT_NE(server, nullptr);
    TavikGcPrefs prefs;
    ASSERT_EQ(TAVIK_GC_INIT_PREF(&prefs), 1);
    QV_PSTR_FROM_C(prefs.name, "Studio 2", 35);
    // The settings above leave the port at zero, so the port to connect to is read back from the
    // running server.
    CLS_ADR_SET_TCPIP(&prefs.address, 0x7F000001, u16(server->settings.tcpPort));
    gc = TAVIK_GC_NEW(&prefs, Owner, &events);
    ASSERT_NE(gc, nullptr);
    // The open packet is the first command of every connection.
    ASSERT_TRUE(ServeUntil([&] { return !script.got.empty(); }));
    ASSERT_EQ(script.got[0].code, kTAVIK_GC_OPEN);
    EXPECT_EQ(script.got[0].payload.size(), kTAVIK_GC_PAYLOAD);
    // Nine bytes are compared: the length byte 8, then the eight characters of the name.
    EXPECT_EQ(std::memcmp(script.got[0].payload.data(), "\x08Studio 2", 9), 0);
    // Unanswered, the open command would stay in flight and hold back every command a test sends.
    Reply(kTAVIK_GC_REPLY_OK, 0);
    ASSERT_TRUE(ServeUntil([&] { return Has(Event{kTAVIK_GC_EV_OPENED, 0}); }));
    script.got.clear();
    events.clear();
  }
  void TearDown() override {
    // The server goes first, so that the client's close does not wait for a poll reply.
    if (server) CLS_SERVER_KILL(server);
    // Serve skips a null server, so the client can still be idled below until it notices the
    // break.
    server = nullptr;
    ServeUntil([&] { return !CLS_CLIENT_IS_ONLINE(gc->connection); });
    TAVIK_GC_KILL(&gc);
    LoggedTest::TearDown();
  }
  // One round for both ends: the server must be idled along with the client, or neither would see
  // the other's packets.
  void Serve() {
    _QV_CORE_YIELD_TO_CORE(0);
    if (server) CLS_SERVER_IDLE(server);
    TAVIK_GC_IDLE(gc);
  }
  template <typename F>
  bool ServeUntil(F cond) {
    return ServeRoundsUntil([this] { Serve(); }, cond);
  }
  // For checks that something does not happen: there is no condition to wait for, so the rounds
  // just run.
  void Settle() { ServeRounds([this] { Serve(); }); }
  // Puts the value big-endian in the first four bytes, so 0x1234 goes out as 00 00 12 34. The
  // other four stay zero, and `size` must not exceed 8.
  void Reply(u32 code, u32 value, u32 size = 4) {
    u8 data[8] = {};
    const u32 be = M2I_L(value);
    std::memcpy(data, &be, 4);
    ASSERT_TRUE(CLS_SERVER_SEND(server, script.pipe, data, code, size));
  }
  bool Has(const Event& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
  // Reads the first four payload bytes by shifts, whatever the host's byte order; the payload must
  // have at least four.
  static u32 Word(const Sent& s) { return (u32(s.payload[0]) << 24) | (u32(s.payload[1]) << 16) | (u32(s.payload[2]) << 8) | s.payload[3]; }
  // Plays a whole load through to its event. The packet and the event stay in the records, and
  // loading the same item twice would match the old event at once.
  void Load(u32 local, u32 serverRef) {
    const size_t before = script.got.size();
    TAVIK_GC_LOAD_FILE(gc, local, reinterpret_cast<const u8*>("\x08logo.tga"));
    ASSERT_TRUE(ServeUntil([&] { return script.got.size() > before; }));
    Reply(kTAVIK_GC_REPLY_OK, serverRef);
    ASSERT_TRUE(ServeUntil([&] { return Has(Event{kTAVIK_GC_EV_LOADED, local}); }));
  }
  // Widened before multiplying, as 4295 seconds in microseconds no longer fit 32 bits.
  void Advance(u32 seconds) { OS_CLOCK_ADVANCE_US(u64(seconds) * 1000000); }
};

TEST_F(GcTest, TheSecondCommandWaitsForTheReplyToTheFirst) {
  Load(7, 0x1234);
  script.got.clear();
  TAVIK_GC_PLAY_FILE(gc, 7, nullptr);
  // Issued before any round has run, so both commands are pending together.
  TAVIK_GC_STOP_FILE(gc, 7);
  ASSERT_TRUE(ServeUntil([&] { return !script.got.empty(); }));
  Settle();
  ASSERT_EQ(script.got.size(), 1u) << "the stop waits behind the play";
  EXPECT_EQ(script.got[0].code, kTAVIK_GC_PLAY);
  EXPECT_EQ(Word(script.got[0]), 0x1234u) << "the server's reference of the item, big-endian";
  Reply(kTAVIK_GC_REPLY_OK, 0);
  ASSERT_TRUE(ServeUntil([&] { return script.got.size() == 2; }));
  EXPECT_EQ(script.got[1].code, kTAVIK_GC_STOP);
  // The event carries the caller's number 7, not the server's 0x1234.
  EXPECT_TRUE(Has(Event{kTAVIK_GC_EV_PLAYING, 7}));
}

TEST_F(GcTest, AnUnansweredCommandTimesOutAfter120SecondsAndTheNextGoesOut) {
  TAVIK_GC_SELECT_FILE(gc, 3);
  TAVIK_GC_NEXT_FILE(gc, 4);
  ASSERT_TRUE(ServeUntil([&] { return !script.got.empty(); }));
  Advance(119);
  Settle();
  EXPECT_EQ(script.got.size(), 1u);
  EXPECT_TRUE(events.empty());
  // 119 + 2 = 121 seconds, just past the limit.
  Advance(2);
  ASSERT_TRUE(ServeUntil([&] { return script.got.size() == 2; }));
  EXPECT_EQ(script.got[1].code, kTAVIK_GC_NEXT);
  EXPECT_EQ(Word(script.got[0]), 0u) << "an item never loaded goes as reference 0";
  EXPECT_EQ(events, (std::vector<Event>{{kTAVIK_GC_EV_TIMEOUT, 3}}));
}

TEST_F(GcTest, FailureRepliesGiveEachCommandsFailureEvent) {
  Load(5, 99);
  struct Case {
    u8 (*send)(TavikGcClient*, u32);
    Event expected;
  };
  const Case cases[] = {
      {TAVIK_GC_STOP_FILE, {kTAVIK_GC_EV_STOP_FAILED, 5}},
      {TAVIK_GC_NEXT_FILE, {kTAVIK_GC_EV_NEXT_FAILED, 5}},
      {TAVIK_GC_SELECT_FILE, {kTAVIK_GC_EV_FAILED, 0xE0}},  // the error value, not the reference
  };
  for (const Case& c : cases) {
    events.clear();
    // The packets of earlier cases stay in the record, so a new one shows as growth over this
    // count.
    const size_t before = script.got.size();
    c.send(gc, 5);
    ASSERT_TRUE(ServeUntil([&] { return script.got.size() > before; }));
    Reply(kTAVIK_GC_REPLY_FAIL, 0xE0);
    ASSERT_TRUE(ServeUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events[0], c.expected);
  }
}

TEST_F(GcTest, EjectForgetsTheReferenceEvenWhenItFails) {
  Load(5, 99);
  // A second item shows that the eject removes one entry, not the whole table.
  Load(6, 100);
  EXPECT_EQ(TAVIK_GC_SERVER_REF(gc, 5), 99u);
  TAVIK_GC_EJECT_FILE(gc, 5);
  ASSERT_TRUE(ServeUntil([&] { return script.got.back().code == kTAVIK_GC_EJECT; }));
  EXPECT_EQ(Word(script.got.back()), 99u);
  Reply(kTAVIK_GC_REPLY_FAIL, 1);
  ASSERT_TRUE(ServeUntil([&] { return Has(Event{kTAVIK_GC_EV_EJECT_FAILED, 5}); }));
  EXPECT_EQ(TAVIK_GC_SERVER_REF(gc, 5), 0u);
  EXPECT_EQ(TAVIK_GC_SERVER_REF(gc, 6), 100u);
  // A later command for the ejected item carries reference 0.
  TAVIK_GC_STOP_FILE(gc, 5);
  ASSERT_TRUE(ServeUntil([&] { return script.got.back().code == kTAVIK_GC_STOP; }));
  EXPECT_EQ(Word(script.got.back()), 0u);
}

TEST_F(GcTest, AReplyOfTheWrongSizeIsIgnoredAndTheCommandStaysInFlight) {
  TAVIK_GC_STOP_FILE(gc, 2);
  TAVIK_GC_NEXT_FILE(gc, 2);
  ASSERT_TRUE(ServeUntil([&] { return !script.got.empty(); }));
  // Eight bytes instead of four, with an otherwise valid success code.
  Reply(kTAVIK_GC_REPLY_OK, 0, 8);
  Settle();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(script.got.size(), 1u);
  // The time-out event proves that the stop was still in flight: an accepted reply would have
  // ended it.
  Advance(121);
  ASSERT_TRUE(ServeUntil([&] { return Has(Event{kTAVIK_GC_EV_TIMEOUT, 2}); }));
}

TEST_F(GcTest, AReplyWithNoCommandInFlightIsDroppedAndLogged) {
  Reply(kTAVIK_GC_REPLY_FAIL, 3);
  Settle();
  EXPECT_TRUE(events.empty());
  bool logged = false;
  for (const std::string& l : Logged()) logged = logged || l.find("without a command in flight") != std::string::npos;
  EXPECT_TRUE(logged);
  // The next command is answered by its own reply.
  TAVIK_GC_STOP_FILE(gc, 2);
  ASSERT_TRUE(ServeUntil([&] { return !script.got.empty(); }));
  Reply(kTAVIK_GC_REPLY_OK, 0);
  ASSERT_TRUE(ServeUntil([&] { return !events.empty(); }));
  // Had the stray failure been kept for the next command, this would be a stop failure.
  EXPECT_EQ(events, (std::vector<Event>{{kTAVIK_GC_EV_STOPPED, 2}}));
}

TEST_F(GcTest, NoticesReachTheOwner) {
  // No command is in flight, yet notices are not dropped as stray replies are: their codes set
  // them apart.
  Reply(kTAVIK_GC_NOTICE, 1);
  Reply(kTAVIK_GC_NOTICE2, 77);
  ASSERT_TRUE(ServeUntil([&] { return events.size() == 2; }));
  EXPECT_EQ(events, (std::vector<Event>{{kTAVIK_GC_EV_NOTICE, 1}, {kTAVIK_GC_EV_NOTICE2, 77}}));
}

TEST_F(GcTest, ABrokenConnectionIsReportedAndReopenedThreeSecondsLater) {
  CLS_PIPE_CLOSE(script.pipe);
  ASSERT_TRUE(ServeUntil([&] { return Has(Event{kTAVIK_GC_EV_DISCONNECTED, 0}); }));
  // The client reports a notice of value 1 before the disconnection, though the script sent none.
  EXPECT_EQ(events, (std::vector<Event>{{kTAVIK_GC_EV_NOTICE, 1}, {kTAVIK_GC_EV_DISCONNECTED, 0}}));
  const int opened = script.opened;
  Advance(2);
  Settle();
  EXPECT_EQ(script.opened, opened) << "no reconnect before 3 s";
  // Two steps of 2 seconds bracket the delay: nothing at 2, reopened by 4.
  Advance(2);
  // Both are awaited, since the pipe can open a round before its first packet arrives.
  ASSERT_TRUE(ServeUntil([&] { return script.opened > opened && !script.got.empty(); }));
  EXPECT_EQ(script.got[0].code, kTAVIK_GC_OPEN) << "every reopening queues an open packet";
}

}  // namespace
