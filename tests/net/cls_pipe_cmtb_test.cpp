// Serial pipes over pseudo-terminal ports: raw bytes end to end, the line's packet size, a
// failed read closing the pipe, listening pipes taking a caller, and AppleTalk's absence.
#include <gtest/gtest.h>

#include "net/cls_pipe_cmtb.h"
#include "serial_fixture.h"

class SerialPipeTest : public SerialTest {
 protected:
  Recorder rec;

  CLS_ADR Address(const char* port, const char* second = "") {
    CLS_ADR adr;
    CLS_ADR_INIT(&adr);
    adr.kind = kCLS_ADR_SERIAL;
    adr.resolved = 1;
    SetP(adr.serialName, port);
    SetP(adr.serialName2, second);
    return adr;
  }
  CLS_PIPE* NewPipe(u8 listen = 0, u16 index = 0) {
    return CLS_PIPE_NEW(&pipes, kCLS_PIPE_SERIAL, RecordStatus, &rec, listen, index);
  }
  bool PumpUntilCount(CLS_PIPE* pipe, u16 n) {
    return PumpUntil([&] {
      u16 count = 0;
      return CLS_PIPE_COUNT(pipe, &count) && count >= n;
    });
  }
};

TEST_F(SerialPipeTest, CarriesRawBytesBothWays) {
  Port(0)->packetSize = 100;
  CLS_PIPE* pipe = NewPipe();
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(pipe->maxPacket, 0u);
  CLS_ADR adr = Address("TTYT0");
  ASSERT_TRUE(CLS_PIPE_OPEN(pipe, &adr));
  EXPECT_EQ(rec.statuses, std::vector<i16>{kCLS_PIPE_OPENED});
  EXPECT_EQ(pipe->maxPacket, 100u);

  std::string out;
  for (int i = 0; i < 1000; ++i) out += char(i * 7);
  EXPECT_TRUE(CLS_PIPE_WRITE_SYNC(pipe, out.data(), u16(out.size())));
  EXPECT_EQ(ReadFar(far[0], out.size()), out);
  EXPECT_TRUE(CLS_PIPE_IS_WRITE_DONE(pipe));

  WriteFar(far[0], std::string("\0\x01world\xff", 8));
  ASSERT_TRUE(PumpUntilCount(pipe, 8));
  char buf[32] = {0};
  u16 length = 4;
  ASSERT_TRUE(CLS_PIPE_READ(pipe, buf, &length));
  EXPECT_EQ(std::string(buf, length), std::string("\0\x01wo", 4));
  length = sizeof buf;
  ASSERT_TRUE(CLS_PIPE_READ(pipe, buf, &length));
  EXPECT_EQ(std::string(buf, length), "rld\xff");
  length = sizeof buf;
  EXPECT_FALSE(CLS_PIPE_READ(pipe, buf, &length)) << "nothing left";

  ASSERT_TRUE(CLS_PIPE_CLOSE(pipe));
  EXPECT_EQ(rec.statuses, (std::vector<i16>{kCLS_PIPE_OPENED, kCLS_PIPE_CLOSED}));
  EXPECT_EQ(pipe->maxPacket, 0u);
  EXPECT_EQ(Port(0)->state, kC_STATE_CLOSED);
  length = 3;
  EXPECT_FALSE(CLS_PIPE_WRITE(pipe, "abc", &length));
  EXPECT_FALSE(CLS_PIPE_CLOSE(pipe));
}

TEST_F(SerialPipeTest, OpenFailuresRaiseNoStatus) {
  CLS_PIPE* pipe = NewPipe();
  ASSERT_NE(pipe, nullptr);
  CLS_ADR unknown = Address("ttyQ7");
  EXPECT_FALSE(CLS_PIPE_OPEN(pipe, &unknown));
  ASSERT_TRUE(C_PREF_ADD_PORT(C_GETSYSPTR()));
  CLS_ADR noDevice = Address("COM2");
  EXPECT_FALSE(CLS_PIPE_OPEN(pipe, &noDevice));
  EXPECT_TRUE(rec.statuses.empty());
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(pipe));
}

TEST_F(SerialPipeTest, AFailedReadClosesThePipeOnTheNextIdle) {
  CLS_PIPE* pipe = NewPipe();
  CLS_ADR adr = Address("ttyT0");
  ASSERT_TRUE(CLS_PIPE_OPEN(pipe, &adr));
  ASSERT_TRUE(OS_SERIAL_DROP_TEST_PEER(far[0]));
  char buf[8];
  u16 length = sizeof buf;
  EXPECT_FALSE(CLS_PIPE_CMTB_READ(pipe, buf, &length));
  EXPECT_EQ(length, 0);
  EXPECT_EQ(rec.statuses, std::vector<i16>{kCLS_PIPE_OPENED}) << "the close waits for the idle";
  CLS_PIPE_IDLE(pipe);
  EXPECT_EQ(rec.statuses, (std::vector<i16>{kCLS_PIPE_OPENED, kCLS_PIPE_CLOSED}));
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(pipe));
  EXPECT_EQ(Port(0)->state, kC_STATE_CLOSED);
}

TEST_F(SerialPipeTest, AHungUpLineClosesAnIdlePipe) {
  CLS_PIPE* pipe = NewPipe();
  CLS_ADR adr = Address("ttyT1");
  ASSERT_TRUE(CLS_PIPE_OPEN(pipe, &adr));
  ASSERT_TRUE(OS_SERIAL_DROP_TEST_PEER(far[1]));
  CLS_PIPE_IDLE(pipe);
  CLS_PIPE_IDLE(pipe);
  EXPECT_EQ(rec.statuses, (std::vector<i16>{kCLS_PIPE_OPENED, kCLS_PIPE_CLOSED}));
}

TEST_F(SerialPipeTest, ListeningPipeTakesACallerAndListensAgain) {
  EXPECT_EQ(NewPipe(1, 9), nullptr) << "no such port to listen on";
  CLS_PIPE* pipe = NewPipe(1, 1);
  ASSERT_NE(pipe, nullptr);
  EXPECT_TRUE(pipe->flags & kCLS_PIPE_F_LISTENING);
  CLS_ADR adr = Address("ttyT1");
  EXPECT_FALSE(CLS_PIPE_OPEN(pipe, &adr)) << "a listening pipe only takes callers";
  Pump();
  EXPECT_TRUE(rec.statuses.empty());

  WriteFar(far[1], "hi");
  ASSERT_TRUE(PumpUntil([&] { return CLS_PIPE_IS_OPEN(pipe); }));
  EXPECT_EQ(rec.statuses, std::vector<i16>{kCLS_PIPE_OPENED});
  EXPECT_EQ(pipe->maxPacket, 2000u);
  char buf[8];
  u16 length = sizeof buf;
  ASSERT_TRUE(CLS_PIPE_READ(pipe, buf, &length));
  EXPECT_EQ(std::string(buf, length), "hi");

  ASSERT_TRUE(CLS_PIPE_CLOSE(pipe));
  EXPECT_EQ(Port(1)->state, kC_STATE_OPEN) << "listening again";
  WriteFar(far[1], "again");
  ASSERT_TRUE(PumpUntil([&] { return CLS_PIPE_IS_OPEN(pipe); }));
  EXPECT_EQ(rec.Count(kCLS_PIPE_OPENED), 2);
}

TEST_F(SerialPipeTest, AppleTalkPipesCannotBeMade) {
  Str255 name, type;
  SetP(name, "Studio A");
  SetP(type, "Kelvaros");
  EXPECT_EQ(CLS_PIPE_NEW_EXTENDED(&pipes, kCLS_PIPE_APPLETALK, RecordStatus, &rec, 0, 0, name, type), nullptr);
  EXPECT_TRUE(LoggedContains(Logged(), "[ADSP] AppleTalk is not available on this system", "Studio A"));
}
