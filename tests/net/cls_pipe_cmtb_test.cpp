// Serial pipes over pseudo-terminal ports: raw bytes end to end, the line's packet size, a
// failed read closing the pipe, listening pipes taking a caller, and AppleTalk's absence.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
  static std::string ReadUpTo(int fd, std::size_t n) {
    std::string out(n, '\0');
    const ssize_t got = read(fd, out.data(), n);
    out.resize(got > 0 ? std::size_t(got) : 0);
    return out;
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
  EXPECT_TRUE(LoggedContains(Logged(), "[CLS] No serial port of that name", "ttyQ7"));
}

// The address names the port: a pipe made for index 0 opens the second port when it is named.
TEST_F(SerialPipeTest, NewAndOpenOpensThePortTheAddressNames) {
  CLS_ADR adr = Address("ttyT1");
  CLS_PIPE* pipe = CLS_PIPE_NEW_AND_OPEN(&pipes, RecordStatus, &rec, &adr);
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(Port(1)->state, kC_STATE_OPEN);
  EXPECT_NE(Port(0)->state, kC_STATE_OPEN);
  ASSERT_TRUE(CLS_PIPE_WRITE_SYNC(pipe, "one", 3));
  EXPECT_EQ(ReadFar(far[1], 3), "one");
  EXPECT_EQ(ReadFarNow(far[0]), "");

  CLS_ADR none = Address("ttyNone");
  EXPECT_EQ(CLS_PIPE_NEW_AND_OPEN(&pipes, RecordStatus, &rec, &none), nullptr);
  EXPECT_TRUE(LoggedContains(Logged(), "[CLS] No serial port of that name", "ttyNone"));
}

// A far end that reads slowly gets every byte in order: what the line does not take at once waits
// in the output queue and goes out from the idle, and no write waits for the line.
TEST_F(SerialPipeTest, WritesQueueWhatTheLineDoesNotTakeAndKeepTheirOrder) {
  CLS_PIPE* pipe = NewPipe();
  CLS_ADR adr = Address("ttyT0");
  ASSERT_TRUE(CLS_PIPE_OPEN(pipe, &adr));
  std::string sent, got;
  int chunk = 0;
  auto write = [&] {
    std::string bytes(2000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((chunk * 131 + i) % 251);
    ++chunk;
    u16 length = u16(bytes.size());
    if (!CLS_PIPE_WRITE(pipe, bytes.data(), &length) || length != bytes.size()) return false;
    sent += bytes;
    Pump();
    return true;
  };
  // The peer reads nothing until the line's own buffers are full and bytes wait in the queue...
  while (CLS_PIPE_CMTB_PENDING(pipe) == 0 && chunk < 200) ASSERT_TRUE(write()) << chunk;
  ASSERT_GT(CLS_PIPE_CMTB_PENDING(pipe), 0u);
  // ...then as much as is written, so the backlog stays where it is.
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(write()) << chunk << " " << CLS_PIPE_CMTB_PENDING(pipe);
    got += ReadFar(far[0], 2000);
  }
  EXPECT_TRUE(PumpUntil([&] {
    got += ReadUpTo(far[0], 4096);
    return got.size() >= sent.size();
  }));
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "bytes out of order";
  EXPECT_EQ(CLS_PIPE_CMTB_PENDING(pipe), 0u);
  EXPECT_TRUE(CLS_PIPE_IS_OPEN(pipe));
  EXPECT_FALSE(WasLogged("[SER]"));
}

// A far end that stops reading fills its own line's queue; that line's writes are refused, not
// waited for, the other line is served all along, and once the queue has stood still past its
// deadline the line is given up with a log line and its pipe closes (its owner goes off-line).
TEST_F(SerialPipeTest, ALineWhoseFarEndStopsReadingIsGivenUpWithoutHoldingTheOthers) {
  Recorder other;
  CLS_PIPE* stuck = NewPipe();
  CLS_PIPE* live = CLS_PIPE_NEW(&pipes, kCLS_PIPE_SERIAL, RecordStatus, &other, 0, 0);
  CLS_ADR a0 = Address("ttyT0"), a1 = Address("ttyT1");
  ASSERT_TRUE(CLS_PIPE_OPEN(stuck, &a0));
  ASSERT_TRUE(CLS_PIPE_OPEN(live, &a1));

  const std::string chunk(2000, 'z');
  int refused = 0, taken = 0;
  for (int i = 0; i < 400 && refused < 3; ++i) {
    u16 length = u16(chunk.size());
    if (CLS_PIPE_WRITE(stuck, chunk.data(), &length)) {
      ++taken;
    } else {
      ++refused;
    }
    // The other line answers a round trip meanwhile.
    if (i % 50 == 0) {
      ASSERT_TRUE(CLS_PIPE_WRITE_SYNC(live, "ping", 4));
      ASSERT_EQ(ReadFar(far[1], 4), "ping");
      WriteFar(far[1], "pong");
      ASSERT_TRUE(PumpUntilCount(live, 4));
      char buf[8];
      u16 n = sizeof buf;
      ASSERT_TRUE(CLS_PIPE_READ(live, buf, &n));
      EXPECT_EQ(std::string(buf, n), "pong");
    }
    Pump();
  }
  ASSERT_EQ(refused, 3) << "the stuck line's queue is bounded";
  EXPECT_GE(u64(taken) * chunk.size(), u64(kC_OUT_CAPACITY));
  EXPECT_GE(CLS_PIPE_CMTB_PENDING(stuck), kC_OUT_CAPACITY - chunk.size());
  EXPECT_TRUE(CLS_PIPE_IS_OPEN(stuck)) << "not yet past the deadline";
  EXPECT_FALSE(WasLogged("[SER]"));

  Advance(kC_OUT_STALL_S + 1);
  Pump();
  EXPECT_TRUE(LoggedContains(Logged(), "[SER] The line takes no data: output dropped, port off-line", "ttyT0"));
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(stuck));
  EXPECT_EQ(rec.statuses, (std::vector<i16>{kCLS_PIPE_OPENED, kCLS_PIPE_CLOSED}));
  EXPECT_TRUE(CLS_PIPE_IS_OPEN(live));
  EXPECT_EQ(other.statuses, std::vector<i16>{kCLS_PIPE_OPENED});

  // Opened again, the line starts with an empty queue.
  ReadFarNow(far[0]);
  ASSERT_TRUE(CLS_PIPE_OPEN(stuck, &a0));
  ASSERT_TRUE(CLS_PIPE_WRITE_SYNC(stuck, "again", 5));
  EXPECT_EQ(ReadFar(far[0], 5), "again");
}

// The wait a device's dispose may make: it sleeps on the line until the queue is out, and gives
// up after the ticks it was given when the far end reads nothing.
TEST_F(SerialPipeTest, WaitingForTheQueueEndsWhenItIsOutOrAtItsDeadline) {
  CLS_PIPE* pipe = NewPipe();
  CLS_ADR adr = Address("ttyT0");
  ASSERT_TRUE(CLS_PIPE_OPEN(pipe, &adr));
  const std::string chunk(2000, 'q');
  // Until the line's own buffers are full and the queue holds half its bound.
  while (CLS_PIPE_CMTB_PENDING(pipe) < kC_OUT_CAPACITY / 2) {
    u16 length = u16(chunk.size());
    ASSERT_TRUE(CLS_PIPE_WRITE(pipe, chunk.data(), &length));
    Pump();
  }
  EXPECT_FALSE(CLS_PIPE_CMTB_WAIT_WRITTEN(pipe, 6)) << "nobody reads: a tenth of a second, then no";
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      pollfd p = {far[0], POLLIN, 0};
      char buf[4096];
      if (poll(&p, 1, 20) > 0) (void)!read(far[0], buf, sizeof buf);
    }
  });
  EXPECT_TRUE(CLS_PIPE_CMTB_WAIT_WRITTEN(pipe, 600));
  done = true;
  reader.join();
  EXPECT_EQ(CLS_PIPE_CMTB_PENDING(pipe), 0u);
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
