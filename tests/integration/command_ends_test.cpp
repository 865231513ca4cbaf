// Every command a client sends with a result token is answered exactly once, whatever ends it: done,
// refused by the server or the device, dropped by a Stop to the busy deck, by Flush Events or Flush
// One Event (whose parameter 0 names nothing), or cut short by the server's quit. One table of
// commands against the running binary's default device (a dummy deck, whose search takes 10 s),
// the results counted by their tokens.
#include <map>

#include "device_server.h"
#include "framework/qvt.h"
#include "framework/smpte.h"

namespace {

class CommandEnds : public DeviceServer {
 protected:
  u32 captureId = 0;
  std::map<u32, u32> sequenceOf;  // token -> sequence id (message 8)

  struct Cmd {
    u32 token;
    u16 code;
    u16 mode = kDEVMAN_MODE_NOW;
    u32 delay = 0;  // time code of the delay (mode 2)
    u32 param1 = 0;
    u32 tc1 = 0;
    bool silent = false;  // message 13: no sequence id
    u32 capture = 0;      // another capture id (0: ours)
  };
  // Sends the command; for message 7 waits for its sequence id.
  bool Send(const Cmd& c) {
    DEVMAN_CMD* b = DEVMAN_CMD_NEW(0);
    b->captureId = c.capture ? c.capture : captureId;
    b->code = c.code;
    b->mode = c.mode;
    b->param1 = c.param1;
    b->resultToken = c.token;
    b->tc1 = SMPTE_REC(c.tc1);
    if (c.mode == kDEVMAN_MODE_DELAY) QVT_SET_TIME_WORD(&b->time, c.delay);
    _DEVMAN_SWIXEL_CMD(b);
    const size_t from = inbox.got.size();
    const bool sent = CLS_CLIENT_SEND(client, b, c.silent ? kDEVMAN_MSG_CMD_SILENT : kDEVMAN_MSG_CMD, sizeof *b);
    MEM_DISPOSE_PTR(&b);
    if (!sent || c.silent) return sent;
    return ServerProcess::WaitFor([&] {
      Pump();
      for (size_t i = from; i < inbox.got.size(); ++i)
        if (inbox.got[i].first == kDEVMAN_MSG_CMD_SEQUENCE && inbox.got[i].second.size() == 4) {
          const auto& s = inbox.got[i].second;
          sequenceOf[c.token] = (u32(s[0]) << 24) | (u32(s[1]) << 16) | (u32(s[2]) << 8) | s[3];
          return true;
        }
      return false;
    });
  }
  // The results that came for each token, in arrival order.
  std::map<u32, std::vector<u32>> Results() const {
    std::map<u32, std::vector<u32>> out;
    for (const auto& [code, data] : inbox.got) {
      if (code != kDEVMAN_MSG_CMD_RESULT) continue;
      DEVMAN_CMD* r = DEVMAN_DECODE_CMD(data.data(), u32(data.size()));
      if (!r) continue;
      out[r->resultToken].push_back(r->result);
      MEM_DISPOSE_PTR(&r);
    }
    return out;
  }
  bool AwaitResults(std::initializer_list<u32> tokens) {
    return ServerProcess::WaitFor([&] {
      Pump();
      const auto r = Results();
      for (u32 t : tokens)
        if (!r.count(t)) return false;
      return true;
    });
  }
};

TEST_F(CommandEnds, EveryCommandIsAnsweredOnceWhateverEndsIt) {
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect());
  captureId = CaptureDevice(0, "New Device").captureId;
  ASSERT_NE(captureId, 0u);
  const u32 kLATER = SMPTE_MAKE(0, 1, 0, 0), kSOON = SMPTE_MAKE(0, 0, 3, 0), kFAR = SMPTE_MAKE(1, 0, 0, 0);

  // What each token must end with (-1: any result, but one).
  std::map<u32, i32> expected;
  struct Step {
    const char* what;
    std::vector<Cmd> commands;
    std::vector<std::pair<u32, i32>> ends;  // awaited before the next step
  };
  std::vector<Step> steps = {
      {"done", {{1, kDEVMAN_CMD_PLAY}}, {{1, kDEVMAN_RESULT_DONE}}},
      {"refused by the device", {{2, 200}}, {{2, kDEVMAN_RESULT_NOT_SUPPORTED}}},
      {"refused by the server", {{3, kDEVMAN_CMD_PLAY, kDEVMAN_MODE_NOW, 0, 0, 0, false, 0x7FFFFFF0}},
       {{3, kDEVMAN_RESULT_NOT_FOUND}}},
      {"a Stop to the busy deck",
       {{4, kDEVMAN_CMD_SEARCH_TC, kDEVMAN_MODE_NOW, 0, 0, kFAR}, {5, kDEVMAN_CMD_PAUSE}, {6, kDEVMAN_CMD_STOP}},
       {{4, kDEVMAN_RESULT_FAILED}, {5, kDEVMAN_RESULT_FAILED}, {6, kDEVMAN_RESULT_DONE}}},
      {"Flush Events", {{7, kDEVMAN_CMD_PLAY, kDEVMAN_MODE_DELAY, kLATER}, {8, kDEVMAN_CMD_FLUSH_EVENTS}},
       {{7, kDEVMAN_RESULT_FAILED}, {8, kDEVMAN_RESULT_DONE}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    for (const Cmd& c : s.commands) ASSERT_TRUE(Send(c));
    ASSERT_TRUE(ServerProcess::WaitFor([&] {
      Pump();
      const auto r = Results();
      for (const auto& e : s.ends)
        if (!r.count(e.first)) return false;
      return true;
    }));
    for (const auto& e : s.ends) expected[e.first] = e.second;
  }

  // Flush One Event names a scheduled command by its sequence id; 0 names none, not the silent
  // command (which has none) scheduled to run in three seconds.
  ASSERT_TRUE(Send({9, kDEVMAN_CMD_PLAY, kDEVMAN_MODE_DELAY, kLATER}));
  ASSERT_TRUE(Send({10, kDEVMAN_CMD_REWIND, kDEVMAN_MODE_DELAY, kLATER}));
  ASSERT_TRUE(Send({11, kDEVMAN_CMD_FLUSH_ONE_EVENT, kDEVMAN_MODE_NOW, 0, sequenceOf[9]}));
  ASSERT_TRUE(AwaitResults({9, 11}));
  expected[9] = kDEVMAN_RESULT_FAILED;
  expected[11] = kDEVMAN_RESULT_DONE;
  ASSERT_TRUE(Send({12, kDEVMAN_CMD_PAUSE, kDEVMAN_MODE_DELAY, kSOON, 0, 0, true}));
  ASSERT_TRUE(Send({13, kDEVMAN_CMD_FLUSH_ONE_EVENT, kDEVMAN_MODE_NOW, 0, 0}));
  ASSERT_TRUE(AwaitResults({13}));
  EXPECT_EQ(Results().count(12), 0u) << "parameter 0 removed the silent command";
  ASSERT_TRUE(AwaitResults({12}));
  expected[12] = kDEVMAN_RESULT_DONE;
  expected[13] = kDEVMAN_RESULT_DONE;

  // The quit ends what is scheduled (10), in progress (14) and waiting (15).
  ASSERT_TRUE(Send({14, kDEVMAN_CMD_SEARCH_TC, kDEVMAN_MODE_NOW, 0, 0, kFAR}));
  ASSERT_TRUE(Send({15, kDEVMAN_CMD_PAUSE}));
  // Quit, reading on meanwhile as a client does.
  server.Signal(SIGTERM);
  ASSERT_TRUE(AwaitResults({10, 14, 15})) << "the quit answers what it ends";
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  expected[10] = kDEVMAN_RESULT_FAILED;
  expected[14] = -1;
  expected[15] = kDEVMAN_RESULT_FAILED;

  for (int i = 0; i < 20; ++i) Pump();
  const auto results = Results();
  for (const auto& [token, result] : expected) {
    SCOPED_TRACE(testing::Message() << "token " << token);
    ASSERT_EQ(results.count(token), 1u);
    ASSERT_EQ(results.at(token).size(), 1u) << "answered once";
    if (result >= 0) {
      EXPECT_EQ(results.at(token)[0], u32(result));
    }
  }
  EXPECT_EQ(results.size(), expected.size()) << "no result for a token never sent";
}

}  // namespace
