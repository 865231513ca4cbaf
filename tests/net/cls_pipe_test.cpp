// Pipe calls that need no network: dummy pipes, the transports that this build lacks, flushing,
// the data chain, properties, handles and argument checks.
#include <cstring>

#include "framework/mac.h"
#include "framework/str.h"
#include "net/c.h"
#include "net_fixture.h"
#include "platform/os_dns.h"

namespace {

// The fixture for pipes that have no far end. Dummy() makes and opens one in the fixture's pipe
// list, and the statuses of every pipe made here go to the same rec, so a test with several pipes
// sees them mixed in one list.
class PipeTest : public NetTest {
 protected:
  Recorder rec;
  // The address goes in just as CLS_ADR_INIT leaves it, with no kind, host or port set, and that
  // alone selects the dummy transport.
  CLS_PIPE* Dummy() {
    CLS_ADR loop;
    CLS_ADR_INIT(&loop);
    return CLS_PIPE_NEW_AND_OPEN(&pipes, RecordStatus, &rec, &loop);
  }
};

TEST_F(PipeTest, ADummyPipeOpensAtOnceAndSwallowsWrites) {
  CLS_PIPE* p = Dummy();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(rec.statuses, std::vector<i16>{kCLS_PIPE_OPENED});
  u8 data[100] = {1, 2, 3};
  u16 n = sizeof data;
  EXPECT_TRUE(CLS_PIPE_WRITE(p, data, &n));
  EXPECT_EQ(n, 100);
  EXPECT_TRUE(CLS_PIPE_WRITE_SYNC(p, data, 10));
  EXPECT_TRUE(CLS_PIPE_IS_WRITE_DONE(p));
  // Starts at 7 so that the 0 below proves the call stored a count.
  u16 count = 7;
  EXPECT_TRUE(CLS_PIPE_COUNT(p, &count));
  EXPECT_EQ(count, 0);
  // On an open dummy a read succeeds with length 0, so success alone does not mean that bytes
  // came.
  n = 10;
  EXPECT_TRUE(CLS_PIPE_READ(p, data, &n));
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(CLS_PIPE_CLOSE(p));
  EXPECT_EQ(rec.statuses, (std::vector<i16>{kCLS_PIPE_OPENED, kCLS_PIPE_CLOSED}));
  // The read left n at 0, and a write of length 0 is refused even on an open pipe. Setting it
  // again makes the closed pipe the reason for the refusal.
  n = 10;
  EXPECT_FALSE(CLS_PIPE_WRITE(p, data, &n));
}

TEST_F(PipeTest, ASerialPipeMadeWithCommandAndOptionHeldIsADummy) {
  // The keys count at the moment a pipe is made: p is made with both held, q with Command alone.
  // They are let go before the assertion, since a failed ASSERT leaves the test and would keep
  // them held.
  _Mac_Carbon_KeyModifiers(kOSMOD_COMMAND | kOSMOD_OPTION);
  CLS_PIPE* p = CLS_PIPE_NEW(&pipes, kCLS_PIPE_SERIAL, RecordStatus, &rec, 0, 0);
  _Mac_Carbon_KeyModifiers(kOSMOD_COMMAND);
  CLS_PIPE* q = CLS_PIPE_NEW(&pipes, kCLS_PIPE_SERIAL, RecordStatus, &rec, 0, 0);
  _Mac_Carbon_KeyModifiers(0);
  ASSERT_TRUE(p && q);
  EXPECT_EQ(p->kind, kCLS_PIPE_DUMMY);
  EXPECT_EQ(q->kind, kCLS_PIPE_SERIAL);
}

TEST_F(PipeTest, TransportsThisBuildLacksRefuse) {
  Str255 name;
  QV_PSTR_FROM_C(name, "no-such-port");
  EXPECT_EQ(C_INDEX_FROM_NAME(name), -1);  // not 0, which would name the first port
  EXPECT_FALSE(CLS_ADSP_AVAILABLE());
  EXPECT_TRUE(CLS_TCPIP_AVAILABLE());
  EXPECT_EQ(CLS_PIPE_NEW(&pipes, kCLS_PIPE_APPLETALK, RecordStatus, &rec, 0, 0), nullptr);
  EXPECT_EQ(CLS_PIPE_NEW(&pipes, 9, RecordStatus, &rec, 0, 0), nullptr);
  // A refused kind leaves nothing behind in the list.
  EXPECT_EQ(pipes, nullptr);

  CLS_ADR serial;
  CLS_ADR_INIT(&serial);
  serial.kind = kCLS_ADR_SERIAL;
  STR_COPY(serial.serialName, name);
  EXPECT_EQ(CLS_PIPE_NEW_AND_OPEN(&pipes, RecordStatus, &rec, &serial), nullptr);  // no such port
  CLS_ADR at;
  CLS_ADR_INIT(&at);
  at.kind = kCLS_ADR_APPLETALK;
  EXPECT_EQ(CLS_PIPE_NEW_AND_OPEN(&pipes, RecordStatus, &rec, &at), nullptr);
  EXPECT_TRUE(rec.statuses.empty());

  // AppleTalk listeners succeed without listening; unknown kinds fail.
  EXPECT_NE(CLS_EAR_NEW(&ears, nullptr, kCLS_PIPE_APPLETALK, name, name, this, 0, 5), nullptr);
  EXPECT_EQ(CLS_EAR_NEW(&ears, nullptr, kCLS_PIPE_SERIAL, nullptr, nullptr, this, 0, 5), nullptr);
}

TEST_F(PipeTest, OpensRefuseUnusableTcpAddresses) {
  CLS_PIPE* p = CLS_PIPE_NEW(&pipes, kCLS_PIPE_TCPIP, RecordStatus, &rec, 0, 0);
  ASSERT_NE(p, nullptr);
  CLS_ADR empty = Loopback(80);
  // Byte 0 of a Pascal string is its length, so this empties the host name.
  empty.host[0] = 0;
  CLS_ADR name = Loopback(80);
  QV_PSTR_FROM_C(name.host, "no-such-host.invalid");
  CLS_ADR loop;
  CLS_ADR_INIT(&loop);
  // Neither address gets as far as a lookup or a connect: one has no host, the other is the kind
  // that makes dummy pipes. Both opens answer false at once and raise no status.
  for (CLS_ADR* a : {&empty, &loop}) {
    EXPECT_FALSE(CLS_PIPE_OPEN_ASYNC(p, a));
    EXPECT_FALSE(CLS_PIPE_OPEN(p, a));
  }
  EXPECT_TRUE(rec.statuses.empty());
  // A name is looked up without holding the caller: the asynchronous open answers at once and
  // reports the failed lookup later as a failed connect. The name service here knows no name.
  OS_DNS_RESOLVER none{};
  none.nameToAddress = [](void*, const char*, OS_DNS_HOST*) { return int(kOS_DNS_BAD_NAME); };
  // The resolver is a local, so it has to be withdrawn before the test returns. The checks in
  // between are EXPECTs, which carry on after a failure and still reach that call.
  OS_DNS_SET_TEST_RESOLVER(&none);
  EXPECT_TRUE(CLS_PIPE_OPEN_ASYNC(p, &name));
  EXPECT_TRUE(PumpUntil([&] { return rec.Count(kCLS_PIPE_CONNECT_FAILED) == 1; }));
  EXPECT_FALSE(CLS_PIPE_OPEN(p, &name));
  OS_DNS_SET_TEST_RESOLVER(nullptr);
  // One entry for two failed lookups: the asynchronous open reports through the status, the
  // synchronous one through its result alone.
  EXPECT_EQ(rec.statuses, std::vector<i16>{kCLS_PIPE_CONNECT_FAILED});
  EXPECT_EQ(p->address.host[0], 0);  // the pipe's record is left as it was
}

// A transport stand-in with waiting bytes that records the size of every read.
struct FakeInput {
  u32 waiting = 0;
  std::vector<u16> reads;
};
FakeInput* gFake = nullptr;

TEST_F(PipeTest, FlushDropsWaitingInputInReadsOfAThousand) {
  CLS_PIPE* p = Dummy();
  ASSERT_NE(p, nullptr);
  FakeInput fake;
  fake.waiting = 2500;
  gFake = &fake;
  p->count = [](CLS_PIPE*, u16* n) {
    *n = u16(gFake->waiting);
    return true;
  };
  // Takes exactly what is asked, without checking it against waiting, which is unsigned. The flush
  // therefore has to limit each read to the count: 2500 leaves 1500, then 500, then 0.
  p->read = [](CLS_PIPE*, void* buffer, u16* n) {
    gFake->reads.push_back(*n);
    std::memset(buffer, 0, *n);
    gFake->waiting -= *n;
    return *n != 0;
  };
  CLS_PIPE_FLUSH(p);
  EXPECT_EQ(fake.reads, (std::vector<u16>{1000, 1000, 500}));
  gFake = nullptr;
}

// Two functions that differ only in identity, because entries are matched by function and refcon;
// the test never needs them called.
u32 ChainA(void*, u32, void*, u32, CLS_PIPE*) { return 0; }
u32 ChainB(void*, u32, void*, u32, CLS_PIPE*) { return 0; }

TEST_F(PipeTest, UninstallingAChainEntryRemovesOnlyTheFirstMatch) {
  CLS_PIPE* p = Dummy();
  int r1, r2;
  // The last argument marks each entry, so the flags show afterwards which ones are left.
  ASSERT_TRUE(CLS_PIPE_INSTALL_DATA_CHAIN(p, ChainA, &r1, 0));
  ASSERT_TRUE(CLS_PIPE_INSTALL_DATA_CHAIN(p, ChainB, &r1, 1));
  ASSERT_TRUE(CLS_PIPE_INSTALL_DATA_CHAIN(p, ChainA, &r1, 2));
  ASSERT_TRUE(CLS_PIPE_INSTALL_DATA_CHAIN(p, ChainA, &r2, 3));
  // ChainA with r1 matches the entries flagged 0 and 2. Only the first goes, and the others move
  // down in order, leaving 1, 2, 3.
  CLS_PIPE_UNINSTALL_DATA_CHAIN(p, ChainA, &r1);
  ASSERT_EQ(p->chainCount, 3);
  EXPECT_EQ(p->chain[0].flag, 1);
  EXPECT_EQ(p->chain[1].flag, 2);
  EXPECT_EQ(p->chain[2].flag, 3);
  CLS_PIPE_UNINSTALL_DATA_CHAIN(p, ChainB, &r2);  // refcon differs: nothing
  EXPECT_EQ(p->chainCount, 3);
}

TEST_F(PipeTest, PropertiesAndArgumentChecks) {
  CLS_PIPE* p = Dummy();
  ASSERT_NE(p, nullptr);
  p->flags |= 0x2000 | 0x400;  // Huffman messages, Huffman files
  u8 out[512];
  // A known fill, so that a refused property that wrote to the buffer would show.
  std::memset(out, 0x5A, sizeof out);
  for (u16 id : {0, 5, 11, 100}) EXPECT_FALSE(CLS_PIPE_GET_PROPERTY(p, id, out)) << id;
  EXPECT_EQ(out[0], 0x5A);  // nothing written
  ASSERT_TRUE(CLS_PIPE_GET_PROPERTY(p, 9, out));
  EXPECT_EQ(out[0], 2);
  ASSERT_TRUE(CLS_PIPE_GET_PROPERTY(p, 10, out));
  EXPECT_EQ(out[0], 2);
  ASSERT_TRUE(CLS_PIPE_GET_PROPERTY(p, 7, out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "Dummy");
  ASSERT_TRUE(CLS_PIPE_GET_PROPERTY(p, 6, out));
  EXPECT_EQ(0, std::memcmp(out, &p->address, sizeof(CLS_ADR)));

  // A length of 0 is refused although the pipe is open, and so is the empty Pascal string below.
  u16 n = 0;
  u8 b = 1;
  EXPECT_FALSE(CLS_PIPE_WRITE(p, &b, &n));
  Str255 empty = {0};
  EXPECT_FALSE(CLS_PIPE_WRITE_SYNC_PSTR(p, empty));
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(nullptr));
  EXPECT_FALSE(CLS_PIPE_IS_WRITE_DONE(nullptr));
  EXPECT_FALSE(CLS_PIPE_COUNT(nullptr, &n));
  EXPECT_EQ(CLS_PIPE_WRITE_EXTENDED(nullptr, &b, 1, 1, 0), 0);
  // Has no result to check; the test passes here if the call returns.
  CLS_PIPE_KILL(nullptr, &pipes);
}

TEST_F(PipeTest, PipesAreKnownByHandlesUntilKilled) {
  CLS_PIPE* a = Dummy();
  CLS_PIPE* b = Dummy();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, 0u);
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(CLS_PIPE_FROM_ID(a->id), a);
  // Copied first, so that nothing is read through a once it is killed.
  u32 id = a->id;
  CLS_PIPE_KILL(a, &pipes);
  EXPECT_EQ(CLS_PIPE_FROM_ID(id), nullptr);
  EXPECT_EQ(CLS_PIPE_FROM_ID(b->id), b);
  // No pipe answers to 0, so 0 can stand for "no pipe".
  EXPECT_EQ(CLS_PIPE_FROM_ID(0), nullptr);
}

}  // namespace
