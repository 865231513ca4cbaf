// Commands through the running server: a delayed Flush Events answered with its sequence id at once
// and its result when it ran, a Stop to the default device (a dummy VTR) answered at once, Play on it
// seen in the status pushes as the play bit and a moving position,
// and the time request answered with the server's clock.
#include <chrono>
#include <cstring>

#include "device_server.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "server/tim_lock.h"

namespace {

using Clock = std::chrono::steady_clock;

class Commands : public DeviceServer {
 protected:
  u32 captureId = 0;

  bool CaptureNewDevice() {
    captureId = CaptureDevice(0, "New Device").captureId;
    return captureId != 0;
  }
  bool Send(u16 code, u16 mode, u32 delay) {
    DEVMAN_CMD* c = DEVMAN_CMD_NEW(0);
    c->captureId = captureId;
    c->code = code;
    c->mode = mode;
    c->resultToken = 1;
    QVT_SET_TIME_WORD(&c->time, delay);
    _DEVMAN_SWIXEL_CMD(c);
    const bool sent = CLS_CLIENT_SEND(client, c, kDEVMAN_MSG_CMD, sizeof *c);
    MEM_DISPOSE_PTR(&c);
    return sent;
  }
  // The first message of that code from index `from` on, with the time it was seen.
  bool Await(u32 code, size_t from, std::vector<u8>* data, Clock::time_point* when) {
    const bool ok = ServerProcess::WaitFor([&] {
      Pump();
      for (size_t i = from; i < inbox.got.size(); ++i) {
        if (inbox.got[i].first != code) continue;
        *data = inbox.got[i].second;
        return true;
      }
      return false;
    });
    *when = Clock::now();
    return ok;
  }
  static u32 BE(const std::vector<u8>& b, size_t at) {
    return (u32(b[at]) << 24) | (u32(b[at + 1]) << 16) | (u32(b[at + 2]) << 8) | b[at + 3];
  }
};

TEST_F(Commands, ADelayedFlushIsAcknowledgedAtOnceAndAnsweredWhenItRuns) {
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(CaptureNewDevice());

  const size_t from = inbox.got.size();
  const auto sent = Clock::now();
  ASSERT_TRUE(Send(kDEVMAN_CMD_FLUSH_EVENTS, kDEVMAN_MODE_DELAY, SMPTE_MAKE(0, 0, 2, 0)));
  std::vector<u8> seq, result;
  Clock::time_point seqAt, resultAt;
  ASSERT_TRUE(Await(kDEVMAN_MSG_CMD_SEQUENCE, from, &seq, &seqAt));
  ASSERT_EQ(seq.size(), 4u);
  EXPECT_LT(seqAt - sent, std::chrono::milliseconds(1500)) << "message 8 comes at once";
  ASSERT_TRUE(Await(kDEVMAN_MSG_CMD_RESULT, from, &result, &resultAt));
  ASSERT_EQ(result.size(), sizeof(DEVMAN_CMD));
  EXPECT_EQ(BE(result, 76), kDEVMAN_RESULT_DONE);
  EXPECT_EQ(BE(result, 152), BE(seq, 0));
  EXPECT_GE(resultAt - sent, std::chrono::milliseconds(1900));
  EXPECT_LT(resultAt - sent, std::chrono::milliseconds(4000));

  // The device is the default one, a dummy VTR: Stop is done at once.
  const size_t next = inbox.got.size();
  ASSERT_TRUE(Send(kDEVMAN_CMD_STOP, kDEVMAN_MODE_NOW, 0));
  ASSERT_TRUE(Await(kDEVMAN_MSG_CMD_RESULT, next, &result, &resultAt));
  EXPECT_EQ(BE(result, 76), kDEVMAN_RESULT_DONE);
  EXPECT_EQ(BE(result, 36) >> 16, kDEVMAN_CMD_STOP);

  u32 code = 0;
  void* time = Ask(kDEVMAN_MSG_TIME, nullptr, 0, kDEVMAN_MSG_TIME, &code);
  ASSERT_NE(time, nullptr);
  ASSERT_EQ(MEM_GET_SIZE_PTR(time), sizeof(NetTimeReply));
  NetTimeReply reply;
  std::memcpy(&reply, time, sizeof reply);
  MEM_DISPOSE_PTR(&time);
  _TIM_SWIXEL_NET_TIME_REPLY(&reply);
  QVT mine;
  QVT_GET(&mine);
  QVT theirs{reply.time[0], reply.time[1], reply.time[2], reply.time[3], reply.day};
  QVD apart;
  QVT_COMPARE(&mine, &theirs, &apart);
  EXPECT_LT(QVD_TO_FRAMES(&apart), SMPTE_TIME2FRAMES(SMPTE_MAKE(0, 0, 5, 0))) << "the same machine's clock";
  EXPECT_EQ(reply.offset, 0);

  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}


TEST_F(Commands, PlayOnTheDefaultDummyVtrShowsThePlayBitAndAMovingPosition) {
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(CaptureNewDevice());
  std::vector<u8> result;
  Clock::time_point at;
  size_t from = inbox.got.size();
  ASSERT_TRUE(Send(kDEVMAN_CMD_PLAY, kDEVMAN_MODE_NOW, 0));
  ASSERT_TRUE(Await(kDEVMAN_MSG_CMD_RESULT, from, &result, &at));
  EXPECT_EQ(BE(result, 76), kDEVMAN_RESULT_DONE);

  // Status pushes (message 10): the state word at 8 + 148, the position at 8 + 136.
  constexpr size_t kSTATE = 8 + 148, kPOSITION = 8 + 136;
  u32 firstPosition = 0;
  bool playing = false, moved = false;
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    for (size_t i = from; i < inbox.got.size(); ++i) {
      const auto& [code, data] = inbox.got[i];
      if (code != kDEVMAN_MSG_STATUS || data.size() < kSTATE + 4) continue;
      if (!(BE(data, kSTATE) & 0x0001)) continue;
      u32 position;
      std::memcpy(&position, data.data() + kPOSITION, 4);  // a time code travels as its four bytes
      if (!playing) firstPosition = position;
      playing = true;
      moved = moved || position != firstPosition;
    }
    from = inbox.got.size();
    return moved;
  })) << "playing " << playing;

  from = inbox.got.size();
  ASSERT_TRUE(Send(kDEVMAN_CMD_STOP, kDEVMAN_MODE_NOW, 0));
  ASSERT_TRUE(Await(kDEVMAN_MSG_CMD_RESULT, from, &result, &at));
  EXPECT_EQ(BE(result, 76), kDEVMAN_RESULT_DONE);
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
