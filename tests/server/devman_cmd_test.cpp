// Command execution as a client sees it: results of handlers that complete, refuse or time out,
// the per-device queue and its Search TC merge, Stop on a busy deck, the server-level commands
// 52, 53, 54 and 112, slave mode, the command log, timed and time-code commands, and what becomes
// of a disposed device's commands. The handlers are scripted; the clock is the stopped test clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "cmd_fixture.h"
#include "framework/qv_due.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "players/mpr.h"
#include "recorders/srs422a.h"
#include "routers/mtx.h"
#include "platform/os_clock.h"
#include "server/base_master_slave.h"

namespace {

constexpr u32 kTC_10_00_05_00 = SMPTE_MAKE(10, 0, 5, 0);

void Delay(DEVMAN_CMD* c, u32 tc) { QVT_SET_TIME_WORD(&c->time, tc); }

TEST_F(CmdTest, TheHandlersAnswerBecomesTheResultAndARefusalNeverPassesForSuccess) {
  struct Case {
    Script::Answer answer;
    u32 left;      // the result the handler leaves
    u32 expected;
    const char* text;
  } cases[] = {
      {Script::kComplete, kDEVMAN_RESULT_DONE, kDEVMAN_RESULT_DONE, ""},
      {Script::kComplete, kDEVMAN_RESULT_NOT_SUPPORTED, kDEVMAN_RESULT_NOT_SUPPORTED, ""},
      {Script::kRefuse, kDEVMAN_RESULT_DONE, kDEVMAN_RESULT_FAILED, "Command failed"},
      {Script::kRefuse, kDEVMAN_RESULT_NOT_SUPPORTED, kDEVMAN_RESULT_NOT_SUPPORTED, ""},
  };
  for (const Case& c : cases) {
    gScript.answer = c.answer;
    gScript.result = c.left;
    const u32 seq = Send(Block(deckCap, kDEVMAN_CMD_PLAY));
    ASSERT_TRUE(ServeUntil([&] { return ResultFor(seq) != nullptr; }));
    DEVMAN_CMD* r = ResultFor(seq);
    EXPECT_EQ(r->result, c.expected) << "case " << &c - cases;
    EXPECT_EQ(Text(r), c.text);
    EXPECT_EQ(r->resultToken, 77u);
    EXPECT_EQ(deck->_PENDING, nullptr);
    EXPECT_EQ(gCOMMANDINPROGESS, 0);
    EXPECT_EQ(gCOMMANDSTARTED, c.answer == Script::kRefuse ? 0 : 1);
  }
  EXPECT_EQ(gScript.Executed().size(), std::size(cases));
}

TEST_F(CmdTest, ADeviceRunsOneCommandAtATimeInArrivalOrderAndALateCompletionIsDropped) {
  gScript.answer = Script::kHold;
  const u32 a = Send(Block(deckCap, kDEVMAN_CMD_PLAY));
  const u32 b = Send(Block(deckCap, kDEVMAN_CMD_PAUSE));
  const u32 c = Send(Block(deckCap, kDEVMAN_CMD_REWIND));
  ServeN(5);
  ASSERT_EQ(gScript.Executed().size(), 1u);
  EXPECT_EQ(deck->queueCount, 2u);

  ASSERT_TRUE(_DEVMAN_DEVICE_CMD_CALLBACK_REF(gScript.held[0]));
  // The next command starts on the server before the first one's result has crossed the socket.
  ASSERT_TRUE(
      ServeUntil([&] { return gScript.Executed().size() == 2 && ResultFor(a) != nullptr; }));
  EXPECT_EQ(gScript.Executed()[1].sequence, b);
  EXPECT_EQ(ResultFor(a)->result, kDEVMAN_RESULT_DONE);
  // A completion of the command that has already ended does not end the next one.
  EXPECT_FALSE(_DEVMAN_DEVICE_CMD_CALLBACK_REF(gScript.held[0]));
  EXPECT_EQ(deck->_PENDING->sequenceId, b);

  // The running command times out after 30 s; its own late completion then is dropped too.
  Pass(29);
  ServeN(5);
  EXPECT_EQ(ResultFor(b), nullptr);
  Pass(1.1);
  ASSERT_TRUE(
      ServeUntil([&] { return gScript.Executed().size() == 3 && ResultFor(b) != nullptr; }));
  EXPECT_EQ(ResultFor(b)->result, kDEVMAN_RESULT_FAILED);
  EXPECT_FALSE(_DEVMAN_DEVICE_CMD_CALLBACK_REF(gScript.held[1]));
  ASSERT_NE(deck->_PENDING, nullptr);
  EXPECT_EQ(deck->_PENDING->sequenceId, c);
  EXPECT_EQ(gCOMMANDINPROGESS, 1);
}

TEST_F(CmdTest, ASearchTimesOutOnlyAfterFourMinutes) {
  gScript.answer = Script::kHold;
  const u32 s = Send(Block(deckCap, kDEVMAN_CMD_SEARCH_TC));
  Pass(239);
  ServeN(5);
  EXPECT_EQ(ResultFor(s), nullptr);
  Pass(1.1);
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(s) != nullptr; }));
  EXPECT_EQ(ResultFor(s)->result, kDEVMAN_RESULT_FAILED);
}

TEST_F(CmdTest, SearchesNobodyWaitsForCollapseIntoTheLatestTarget) {
  gScript.answer = Script::kHold;
  Send(Block(deckCap, kDEVMAN_CMD_PLAY));
  auto search = [&](u8 hour, u32 token) {
    return Block(deckCap, kDEVMAN_CMD_SEARCH_TC, kDEVMAN_MODE_NOW, token, [hour](DEVMAN_CMD* c) {
      c->tc1 = SMPTE_REC(SMPTE_MAKE(hour, 0, 0, 0));
      c->tc2 = SMPTE_REC(SMPTE_MAKE(hour, 30, 0, 0));
    });
  };
  Send(search(1, 0));
  Send(search(2, 0));
  ASSERT_EQ(deck->queueCount, 1u);
  DEVMAN_CMD* queued = *MEM_DB_AT<DEVMAN_CMD*>(deck->queue, 0);
  EXPECT_EQ(SMPTE_WORD(queued->tc1), SMPTE_MAKE(2, 0, 0, 0));
  EXPECT_EQ(SMPTE_WORD(queued->tc2), SMPTE_MAKE(2, 30, 0, 0));
  // One that asks for its result keeps its own place.
  Send(search(3, 5));
  EXPECT_EQ(deck->queueCount, 2u);
}

TEST_F(CmdTest, AStopReachesABusyDeckAtOnceButWaitsItsTurnOnAPlayer) {
  gScript.answer = Script::kHold;
  const u32 running = Send(Block(deckCap, kDEVMAN_CMD_PLAY));
  const u32 waiting = Send(Block(deckCap, kDEVMAN_CMD_PAUSE));
  const u32 stop = Send(Block(deckCap, kDEVMAN_CMD_STOP));
  // What ran and what waited end with result 3; the Stop is answered with what the deck made of it.
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(running) && ResultFor(waiting) && ResultFor(stop); }));
  EXPECT_EQ(ResultFor(running)->result, kDEVMAN_RESULT_FAILED);
  EXPECT_EQ(ResultFor(waiting)->result, kDEVMAN_RESULT_FAILED);
  EXPECT_EQ(ResultFor(stop)->result, kDEVMAN_RESULT_DONE);
  ASSERT_EQ(gScript.Executed().size(), 2u);
  EXPECT_EQ(gScript.Executed()[1].code, kDEVMAN_CMD_STOP);
  EXPECT_EQ(deck->_PENDING, nullptr);
  EXPECT_EQ(deck->queueCount, 0u);
  Settle(peer);
  ServeN(5);
  for (u32 s : {running, waiting, stop}) EXPECT_EQ(ResultsFor(s), 1u);
  EXPECT_EQ(gScript.Executed().size(), 2u) << "the waiting one never ran";

  Send(Block(playerCap, kDEVMAN_CMD_PLAY));
  Send(Block(playerCap, kDEVMAN_CMD_STOP));
  EXPECT_EQ(player->queueCount, 1u);
  EXPECT_EQ(gScript.Executed().size(), 3u);
}

TEST_F(CmdTest, CommandsThatCannotStartLaterStillGetAResult) {
  gScript.answer = Script::kHold;
  Send(Block(deckCap, kDEVMAN_CMD_PLAY));
  const u32 queued = Send(Block(deckCap, kDEVMAN_CMD_PAUSE));
  const u32 timed = Send(Block(deckCap, kDEVMAN_CMD_REWIND, kDEVMAN_MODE_DELAY, 77,
                               [](DEVMAN_CMD* c) { Delay(c, SMPTE_MAKE(0, 0, 2, 0)); }));
  gScript.answer = Script::kRefuse;
  ASSERT_TRUE(_DEVMAN_DEVICE_CMD_CALLBACK_REF(gScript.held[0]));
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(queued) != nullptr; }));
  EXPECT_EQ(ResultFor(queued)->result, kDEVMAN_RESULT_FAILED);
  EXPECT_EQ(Text(ResultFor(queued)), "Command failed");
  Pass(2);
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(timed) != nullptr; }));
  EXPECT_EQ(ResultFor(timed)->result, kDEVMAN_RESULT_FAILED);
  // A mode the server does not know fails at once.
  const u32 odd = Send(Block(deckCap, kDEVMAN_CMD_PLAY, 9));
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(odd) != nullptr; }));
  EXPECT_EQ(ResultFor(odd)->result, kDEVMAN_RESULT_FAILED);
}

TEST_F(CmdTest, FlushEventsDropsOnlyThisDevicesWaitingAndScheduledCommands) {
  auto later = [](DEVMAN_CMD* c) { Delay(c, SMPTE_MAKE(0, 1, 0, 0)); };
  const u32 deckTimed = Send(Block(deckCap, kDEVMAN_CMD_PLAY, kDEVMAN_MODE_DELAY, 77, later));
  Send(Block(playerCap, kDEVMAN_CMD_PLAY, kDEVMAN_MODE_DELAY, 77, later));
  gScript.answer = Script::kHold;
  const u32 a = Send(Block(deckCap, kDEVMAN_CMD_PLAY));
  const u32 flush = Send(Block(deckCap, kDEVMAN_CMD_FLUSH_EVENTS));
  const u32 behind = Send(Block(deckCap, kDEVMAN_CMD_PAUSE));
  ASSERT_EQ(TimedCommands(), 2u);
  gScript.answer = Script::kComplete;
  ASSERT_TRUE(_DEVMAN_DEVICE_CMD_CALLBACK_REF(gScript.held[0]));
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(flush) != nullptr; }));
  EXPECT_EQ(ResultFor(a)->result, kDEVMAN_RESULT_DONE);
  EXPECT_EQ(ResultFor(flush)->result, kDEVMAN_RESULT_DONE);
  EXPECT_EQ(deck->queueCount, 0u);
  ASSERT_EQ(TimedCommands(), 1u);
  EXPECT_EQ(static_cast<DEVMAN_CMD*>(TIM_GET_LIST()->refcon)->device, player->handle);
  // What the flush dropped is answered with result 3 at once, and only once.
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(behind) && ResultFor(deckTimed); }));
  EXPECT_EQ(ResultFor(behind)->result, kDEVMAN_RESULT_FAILED);
  EXPECT_EQ(ResultFor(deckTimed)->result, kDEVMAN_RESULT_FAILED);
  Pass(61);
  ServeN(10);
  Settle(peer);
  for (u32 s : {a, flush, behind, deckTimed}) EXPECT_EQ(ResultsFor(s), 1u);
  ASSERT_EQ(gScript.Executed().size(), 2u) << "the first Play and the player's timed one";
  EXPECT_EQ(gScript.Executed()[1].device, player);

  // A delayed flush is itself a fired event when it runs: it leaves itself alone.
  const u32 timedFlush = Send(Block(deckCap, kDEVMAN_CMD_FLUSH_EVENTS, kDEVMAN_MODE_DELAY, 77,
                                    [](DEVMAN_CMD* c) { Delay(c, SMPTE_MAKE(0, 0, 2, 0)); }));
  Send(Block(deckCap, kDEVMAN_CMD_PLAY, kDEVMAN_MODE_DELAY, 77, later));
  Pass(2);
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(timedFlush) != nullptr; }));
  EXPECT_EQ(ResultFor(timedFlush)->result, kDEVMAN_RESULT_DONE);
  EXPECT_EQ(TimedCommands(), 0u);
}

TEST_F(CmdTest, FlushOneEventRemovesTheCommandWithThatSequenceId) {
  auto later = [](DEVMAN_CMD* c) { Delay(c, SMPTE_MAKE(0, 1, 0, 0)); };
  // A scheduled command that came without a sequence id (a silent one) carries 0.
  std::vector<u8> silent = Block(deckCap, kDEVMAN_CMD_REWIND, kDEVMAN_MODE_DELAY, 0, later);
  ASSERT_TRUE(CLS_CLIENT_SEND(peer->client, silent.data(), kDEVMAN_MSG_CMD_SILENT, u32(silent.size())));
  ASSERT_TRUE(ServeUntil([&] { return TimedCommands() == 1; }));
  const u32 first = Send(Block(deckCap, kDEVMAN_CMD_PLAY, kDEVMAN_MODE_DELAY, 77, later));
  const u32 second = Send(Block(deckCap, kDEVMAN_CMD_PAUSE, kDEVMAN_MODE_DELAY, 77, later));
  // Parameter 1 = 0 names no command.
  const u32 none = Send(Block(playerCap, kDEVMAN_CMD_FLUSH_ONE_EVENT, kDEVMAN_MODE_NOW, 77,
                              [](DEVMAN_CMD* c) { c->param1 = 0; }));
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(none) != nullptr; }));
  EXPECT_EQ(TimedCommands(), 3u);
  const u32 flush = Send(Block(playerCap, kDEVMAN_CMD_FLUSH_ONE_EVENT, kDEVMAN_MODE_NOW, 77,
                               [first](DEVMAN_CMD* c) { c->param1 = first; }));
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(flush) && ResultFor(first); }));
  EXPECT_EQ(ResultFor(flush)->result, kDEVMAN_RESULT_DONE);
  EXPECT_EQ(ResultFor(first)->result, kDEVMAN_RESULT_FAILED) << "the removed command is answered";
  ASSERT_EQ(TimedCommands(), 2u);
  Pass(61);
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(second) != nullptr; }));
  Settle(peer);
  EXPECT_EQ(ResultsFor(first), 1u);
  ASSERT_EQ(gScript.Executed().size(), 2u);
  EXPECT_EQ(gScript.Executed()[0].code, kDEVMAN_CMD_REWIND);
  EXPECT_EQ(gScript.Executed()[1].code, kDEVMAN_CMD_PAUSE);
}

TEST_F(CmdTest, SendStatusPushesTheStatusToEveryCapture) {
  Peer* other = Connect();
  ASSERT_NE(Capture(other, 7001), 0u);
  ServeN(5);
  Settle(peer);
  Settle(other);
  auto deckStatuses = [](Peer* p) {
    size_t n = 0;
    for (const Got& g : p->Of(kDEVMAN_MSG_STATUS)) n += g.data.size() == 272 && BE(g.data, 0) == 7001;
    return n;
  };
  const size_t mine = deckStatuses(peer), theirs = deckStatuses(other);
  const u32 seq = Send(Block(deckCap, kDEVMAN_CMD_SEND_STATUS));
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(seq) != nullptr; }));
  EXPECT_EQ(ResultFor(seq)->result, kDEVMAN_RESULT_DONE);
  Settle(other);
  EXPECT_EQ(deckStatuses(peer), mine + 1);
  EXPECT_EQ(deckStatuses(other), theirs + 1);
  EXPECT_TRUE(gScript.Executed().empty()) << "a server-level command never reaches the handler";
}

TEST_F(CmdTest, RecordingFormatsComeBackAfterTheBlockConverted) {
  deck->formats = static_cast<DEVMAN_REC_FORMAT*>(MEM_NEW_PTR(3 * sizeof(DEVMAN_REC_FORMAT), kMEM_CLEAR));
  deck->formatCount = 3;
  for (u32 i = 0; i < 3; ++i) {
    DEVMAN_REC_FORMAT* f = MEM_DB_AT<DEVMAN_REC_FORMAT>(deck->formats, i);
    f->number = i + 1;
    f->channels = 2;
    QV_PSTR_FROM_C(f->name, "PCM", 35);
  }
  const u32 seq = Send(Block(deckCap, kDEVMAN_CMD_REC_FORMATS));
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(seq) != nullptr; }));
  Got raw = peer->Of(kDEVMAN_MSG_CMD_RESULT).back();
  ASSERT_EQ(raw.data.size(), 172u + 432u);
  EXPECT_EQ(BE(raw.data, 40), 432u);
  EXPECT_EQ(BE(raw.data, 76), kDEVMAN_RESULT_DONE);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(BE(raw.data, 172 + 144 * i + 36), i + 1);
    EXPECT_EQ(BE(raw.data, 172 + 144 * i + 44), 2u);
    EXPECT_EQ(raw.data[172 + 144 * i], 3);
  }
  const u32 none = Send(Block(playerCap, kDEVMAN_CMD_REC_FORMATS));
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(none) != nullptr; }));
  EXPECT_EQ(ResultFor(none)->result, kDEVMAN_RESULT_NOT_SUPPORTED);
  EXPECT_EQ(Text(ResultFor(none)), "Not Supported");
}

TEST_F(CmdTest, ASlaveAcknowledgesEveryCommandWithoutTouchingTheDevices) {
  BASE_MASTER_SLAVE_TEST_SET_DUMMY(true);
  const u32 a = Send(Block(deckCap, kDEVMAN_CMD_PLAY));
  const u32 b = Send(Block(playerCap, kDEVMAN_CMD_STOP));
  BASE_MASTER_SLAVE_TEST_SET_DUMMY(false);
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(a) && ResultFor(b); }));
  EXPECT_EQ(ResultFor(a)->result, kDEVMAN_RESULT_DONE);
  EXPECT_EQ(ResultFor(b)->result, kDEVMAN_RESULT_DONE);
  EXPECT_TRUE(gScript.Executed().empty());
}

TEST_F(CmdTest, TheCommandLogNamesCommandModeDeviceAndDueTime) {
  gDEVMAN.server->prefs.logSwitch2 = 1;
  QVT due;
  TIM_GETCURTIME(&due);
  QVT_ADD_FRAMES(&due, SMPTE_TIME2FRAMES(SMPTE_MAKE(0, 0, 2, 0)));
  Str255 when;
  QVT_TO_STRING(&due, kQVT_STYLE_SHORT, 1, 1, 1, when);
  Send(Block(deckCap, kDEVMAN_CMD_STOP, kDEVMAN_MODE_DELAY, 77,
             [](DEVMAN_CMD* c) { Delay(c, SMPTE_MAKE(0, 0, 2, 0)); }));
  const std::string text = std::string(reinterpret_cast<const char*>(when + 1), when[0]);
  EXPECT_TRUE(WasLogged("Cmd: Stop - Mode: Relative Timed - Device: Deck - Time: " + text));
  Send(Block(deckCap, kDEVMAN_CMD_PLAY));
  EXPECT_TRUE(WasLogged("Cmd: Play - Mode: Immediate - Device: Deck"));
  gDEVMAN.server->prefs.logSwitch2 = 0;
  seen.clear();
  Send(Block(deckCap, kDEVMAN_CMD_PAUSE));
  EXPECT_FALSE(WasLogged("Cmd: "));
}

TEST_F(CmdTest, ATimeCodeCommandRunsOnceOnTheFirstPositionAtOrAfterItsTime) {
  const u32 seq = Send(Block(deckCap, kDEVMAN_CMD_PLAY, kDEVMAN_MODE_TC, 77, [](DEVMAN_CMD* c) {
    Delay(c, kTC_10_00_05_00);
    c->param4 = 7;
  }));
  auto at = [&](DEVMAN_DEVICE* d, u32 position) {
    d->status.u.clips.position = SMPTE_REC(position);
    DEVMAN_PLAYER_TC_CHANGE(d);
    ServeN(3);
  };
  at(player, SMPTE_MAKE(10, 0, 4, 24));
  at(player, kSMPTE_NO_TIME);  // a player that unloads is at no position at all
  at(deck, SMPTE_MAKE(11, 0, 0, 0));  // another device's position
  EXPECT_TRUE(gScript.Executed().empty());
  at(player, SMPTE_MAKE(10, 0, 5, 3));
  at(player, SMPTE_MAKE(10, 0, 6, 0));
  ASSERT_EQ(gScript.Executed().size(), 1u);
  EXPECT_EQ(gScript.Executed()[0].device, deck);
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(seq) != nullptr; }));
  EXPECT_EQ(TIM_GET_LIST(), nullptr);
}

// While the watched player plays, its time-code command does not wait for the report that shows
// the time code: the timer is armed from its position and speed at the instant it gets there and
// fires it there, once. A later report seen late keeps the earlier (tighter) instant; a player that
// stops disarms it; one that falls behind by more than a frame moves it later.
TEST_F(CmdTest, ATimeCodeCommandFiresOnTheTimerWhenThePlayingPlayerReachesItsTimeCode) {
  constexpr u64 kFrame = 40000;
  auto at = [&](u32 position, f64 rate) {
    player->status.u.clips.position = SMPTE_REC(position);
    DEVMAN_PLAYER_TC_CHANGE(player, rate);
  };
  auto to = [](u64 steady) { OS_CLOCK_ADVANCE_US(steady - OS_CLOCK_STEADY_US()); };
  auto armed = [] {
    std::uint64_t when = 0;
    return QV_DUE_ARMED(TIM_GET_TIM()->tcDue, &when) ? when : 0;
  };
  const u32 seq = Send(Block(deckCap, kDEVMAN_CMD_PLAY, kDEVMAN_MODE_TC, 77, [](DEVMAN_CMD* c) {
    Delay(c, kTC_10_00_05_00);
    c->param4 = 7;
  }));
  ServeN(2);
  const u64 t0 = OS_CLOCK_STEADY_US();
  at(SMPTE_MAKE(10, 0, 4, 0), 1.0);
  EXPECT_EQ(armed(), t0 + 25 * kFrame);
  Pass(20 * kFrame / 1e6 + 0.003);  // frame 20 is reported 3 ms into its frame
  at(SMPTE_MAKE(10, 0, 4, 20), 1.0);
  EXPECT_EQ(armed(), t0 + 25 * kFrame) << "the first sighting bounds it tighter";
  to(t0 + 25 * kFrame - 1);
  QV_DUE_RUN();
  EXPECT_TRUE(gScript.Executed().empty());
  OS_CLOCK_ADVANCE_US(1);
  QV_DUE_RUN();  // what the deadline thread's wake-up runs; no report has come
  ASSERT_EQ(gScript.Executed().size(), 1u);
  EXPECT_EQ(gScript.Executed()[0].device, deck);
  at(SMPTE_MAKE(10, 0, 5, 0), 1.0);
  at(SMPTE_MAKE(10, 0, 5, 1), 1.0);
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(seq) != nullptr; }));
  EXPECT_EQ(gScript.Executed().size(), 1u) << "fired once";
  EXPECT_EQ(armed(), 0u);

  // A player that stops before the time code does not reach it.
  const u32 later = Send(Block(deckCap, kDEVMAN_CMD_STOP, kDEVMAN_MODE_TC, 78, [](DEVMAN_CMD* c) {
    Delay(c, SMPTE_MAKE(10, 0, 10, 0));
    c->param4 = 7;
  }));
  ServeN(2);
  at(SMPTE_MAKE(10, 0, 8, 0), 1.0);
  EXPECT_NE(armed(), 0u);
  DEVMAN_PLAYER_TC_RATE(player, 0);
  EXPECT_EQ(armed(), 0u);
  Pass(3);
  ServeN(3);
  EXPECT_EQ(gScript.Executed().size(), 1u);
  // It plays again from there, then falls five frames behind: the instant moves with it.
  const u64 t1 = OS_CLOCK_STEADY_US();
  DEVMAN_PLAYER_TC_RATE(player, 1.0);
  EXPECT_EQ(armed(), t1 + 50 * kFrame);
  to(t1 + 15 * kFrame);
  at(SMPTE_MAKE(10, 0, 8, 10), 1.0);
  EXPECT_EQ(armed(), t1 + 55 * kFrame);
  // At double speed the rest takes half as long.
  at(SMPTE_MAKE(10, 0, 8, 10), 2.0);
  EXPECT_EQ(armed(), t1 + 15 * kFrame + 20 * kFrame);
  to(t1 + 35 * kFrame);
  QV_DUE_RUN();
  ASSERT_EQ(gScript.Executed().size(), 2u);
  EXPECT_EQ(gScript.Executed()[1].code, kDEVMAN_CMD_STOP);
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(later) != nullptr; }));
  EXPECT_EQ(TIM_GET_LIST(), nullptr);
}

// A timed command of a media player device is announced to the player's driver when it is
// scheduled (here a 9-pin tape player: its line is kept free from a round trip before), and the
// device's next one is announced when the first has gone.
TEST_F(CmdTest, ATimedCommandIsAnnouncedToThePlayersDeckAndTheNextOneAfterIt) {
  DEVSETUP setup{};
  setup.type = kMPR_TAPE;
  setup.deviceId = 4711;
  QV_PSTR_FROM_C(setup.name, "Tape");
  SRS422A_INIT_PREFS(reinterpret_cast<Srs422aPrefs*>(setup.driver));
  MPR_DEV* tape = _MPR_DEV_CREATE_ONE(&setup, 0, 0, 0);
  ASSERT_NE(tape, nullptr);
  ASSERT_TRUE(_MPR_DEV_OPEN(tape));
  auto* deck = static_cast<SRS422A*>(tape->driver);
  ASSERT_NE(deck, nullptr);
  player->player = 4711;
  const u64 t0 = OS_CLOCK_STEADY_US();
  const u32 second = Send(Block(playerCap, kDEVMAN_CMD_STOP, kDEVMAN_MODE_DELAY, 78,
                                [](DEVMAN_CMD* c) { Delay(c, SMPTE_MAKE(0, 0, 4, 0)); }));
  const u32 first = Send(Block(playerCap, kDEVMAN_CMD_PLAY, kDEVMAN_MODE_DELAY, 77,
                               [](DEVMAN_CMD* c) { Delay(c, SMPTE_MAKE(0, 0, 2, 0)); }));
  // Delays count from the frame the command came in: its due instant lies within a frame of 2 s.
  const u64 firstAt = deck->dueAt;
  EXPECT_GE(firstAt + 40000, t0 + 2000000);
  EXPECT_LE(firstAt, t0 + 2000000);
  std::uint64_t timer = 0;
  ASSERT_TRUE(QV_DUE_ARMED(TIM_GET_TIM()->due, &timer));
  EXPECT_EQ(firstAt, timer) << "announced for the instant the command is handed over";
  Pass(2);
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(first) != nullptr; }));
  ASSERT_EQ(gScript.Executed().size(), 1u);
  EXPECT_EQ(deck->dueAt, firstAt + 2000000) << "the Stop is announced in its turn";
  Pass(2);
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(second) != nullptr; }));
  player->player = 0;
}

TEST_F(CmdTest, ADisposedDevicesCommandsEndWithResultThreeWithoutReachingIt) {
  gScript.answer = Script::kHold;
  const u32 running = Send(Block(deckCap, kDEVMAN_CMD_PLAY));
  const u32 waiting = Send(Block(deckCap, kDEVMAN_CMD_PAUSE));
  const u32 timed = Send(Block(deckCap, kDEVMAN_CMD_REWIND, kDEVMAN_MODE_DELAY, 77,
                               [](DEVMAN_CMD* c) { Delay(c, SMPTE_MAKE(0, 0, 2, 0)); }));
  const u32 ref = gScript.held[0];
  DEVMAN_DEVICE_DISPOSE(7001);
  ASSERT_TRUE(ServeUntil([&] { return ResultFor(running) && ResultFor(waiting) && ResultFor(timed); }));
  for (u32 s : {running, waiting, timed}) EXPECT_EQ(ResultFor(s)->result, kDEVMAN_RESULT_FAILED);
  EXPECT_FALSE(_DEVMAN_DEVICE_CMD_CALLBACK_REF(ref));
  Pass(3);
  ServeN(5);
  EXPECT_EQ(gScript.Executed().size(), 1u);
  EXPECT_EQ(gCOMMANDINPROGESS, 0);
  EXPECT_EQ(TimedCommands(), 0u);
}

TEST(DevmanInitPrefs, EachTypeGetsItsDriversDefaultsAndOtherTypesAreLeftAlone) {
  MED_INFO info{};
  info.type = kMED_TYPE_ROUTER;
  EXPECT_EQ(DEVMAN_DEVICE_INIT_PREFS(&info), 1u);
  const auto* router = reinterpret_cast<const MtxSettings*>(info.settings);
  EXPECT_EQ(router->make, 1u);
  EXPECT_EQ(router->levelCount, 4u);

  std::memset(info.settings, 0xAB, sizeof info.settings);
  info.type = kMED_TYPE_PLAYER;
  DEVMAN_DEVICE_INIT_PREFS(&info);
  EXPECT_EQ(std::count(info.settings, info.settings + 1024, 0), 1024);
  EXPECT_EQ(info.settings[1024], 0xAB);

  std::memset(info.settings, 0xAB, sizeof info.settings);
  info.type = 3;  // no such type
  DEVMAN_DEVICE_INIT_PREFS(&info);
  EXPECT_EQ(std::count(info.settings, info.settings + sizeof info.settings, 0xAB), 2048);
  EXPECT_EQ(DEVMAN_DEVICE_INIT_PREFS(nullptr), 1u);
}

}  // namespace
