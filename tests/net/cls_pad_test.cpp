// The packet layer over an in-memory transport: exact wire bytes, chunking, bare code-0 messages,
// batching, urgent and replaceable sends, coding, empty messages, split and damaged input, checked
// headers, reassembly that must add up, batches that must hold their packets, the data chain, and
// refused and failed writes.
#include <numeric>

#include "framework/mem_rle.h"
#include "pad_fixture.h"

namespace {

constexpr u32 kTEST = FOURCC("TEST");

// 131 is odd, so the values repeat only after 256 bytes and neighbours always differ, which leaves
// run-length coding nothing to shrink. Another seed changes every byte, so mixed-up messages show.
std::vector<u8> Pattern(size_t n, u8 seed) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = u8(i * 131 + seed);
  return v;
}

class PacketTest : public PadTest {
 protected:
  CLS_PIPE* a = nullptr;
  CLS_PIPE* b = nullptr;
  void SetUp() override {
    PadTest::SetUp();
    Pair(&a, &b);
    ASSERT_TRUE(a && b);
  }
  // The code lies at offset 20, so a write needs 24 bytes to have one; a shorter write is listed
  // as 0. A batch shows up as one entry with the batch's own code.
  std::vector<u32> WrittenCodes() {
    std::vector<u32> codes;
    for (auto& w : la.writes) codes.push_back(w.size() >= 24 ? Get32(w, 20) : 0);
    return codes;
  }
  // b's input discarded, nothing waiting half-read, no partial message kept.
  void ExpectInputDropped() {
    EXPECT_TRUE(lb.in.empty());
    EXPECT_EQ(b->packetIn, nullptr);
    EXPECT_EQ(b->inputList, nullptr);
  }
};

TEST_F(PacketTest, AMessageGoesOutAsOneExactPacketAndArrivesWhole) {
  ASSERT_TRUE(Send(a, kTEST, Bytes("abc")));
  EXPECT_TRUE(Pass(a));
  ASSERT_EQ(la.writes.size(), 1u);
  const std::vector<u8>& w = la.writes[0];
  // A 44-byte header and 3 data bytes. After 16 zero bytes come seven 32-bit fields: magic at 16,
  // code at 20, flags at 24, total at 28, chunk at 32, count at 36 and index at 40.
  ASSERT_EQ(w.size(), 47u);
  EXPECT_EQ(std::vector<u8>(w.begin(), w.begin() + 16), std::vector<u8>(16, 0));  // no local pointers
  std::vector<u8> tail(w.begin() + 16, w.end());
  std::vector<u8> want;
  for (u32 x : {kCLS_PAD_MAGIC, kTEST, 0u, 3u, 3u, 1u, 1u}) Put32(want, x);
  for (u8 c : Bytes("abc")) want.push_back(c);
  EXPECT_EQ(tail, want);
  EXPECT_TRUE(Pass(b));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, kTEST);
  EXPECT_EQ(got[0].data, Bytes("abc"));
}

TEST_F(PacketTest, MessagesAreCutIntoPacketsThatFitTheLargestPacket) {
  struct Case {
    size_t size;
    std::vector<u32> chunks;
  };
  // 8192 less the 44-byte header leaves 8148 data bytes a packet. One byte more needs a second
  // packet, and 20000 is 8148 + 8148 + 3704. Each packet repeats the total size and the packet
  // count.
  for (const Case& c : {Case{8148, {8148}}, Case{8149, {8148, 1}}, Case{20000, {8148, 8148, 3704}}}) {
    la.writes.clear();
    got.clear();
    std::vector<u8> data = Pattern(c.size, 7);
    ASSERT_TRUE(Send(a, kTEST, data));
    Settle({a, b});
    std::vector<u32> chunks;
    for (auto& w : la.writes) {
      chunks.push_back(Get32(w, 32));
      EXPECT_EQ(Get32(w, 28), c.size);
      EXPECT_EQ(Get32(w, 36), c.chunks.size());
    }
    EXPECT_EQ(chunks, c.chunks) << c.size;
    ASSERT_EQ(got.size(), 1u) << c.size;
    EXPECT_EQ(got[0].data, data);
  }
}

TEST_F(PacketTest, CodeZeroWritesTheBareBytes) {
  std::vector<u8> data = Pattern(10, 1);
  ASSERT_TRUE(Send(a, 0, data));
  Pass(a);
  ASSERT_EQ(la.writes.size(), 1u);
  EXPECT_EQ(la.writes[0], data);
}

TEST_F(PacketTest, SmallMessagesRideInOneBatchOnlyForAVersionFivePeer) {
  for (i16 version : {4, 5}) {
    la.writes.clear();
    got.clear();
    CLS_CONFIG c{};
    c.version = version;
    CLS_CONFIG_SWIXEL(&c);
    la.Feed(Raw(kCLS_CONFIG_CODE, kCLS_PAD_F_CONFIG, 40, 40, 1, 1,
                std::vector<u8>(reinterpret_cast<u8*>(&c), reinterpret_cast<u8*>(&c) + 40)));
    Pass(a);
    EXPECT_EQ(bool(a->flags & kCLS_PIPE_F_BATCHING), version >= 5);
    // All three are queued before the pass, so they can share a batch: its 44-byte header plus
    // three whole packets of 144 bytes make 476. With version 4 they go out as three writes.
    for (u8 i = 0; i < 3; ++i) ASSERT_TRUE(Send(a, kTEST + i, Pattern(100, i)));
    Pass(a);
    if (version >= 5) {
      ASSERT_EQ(la.writes.size(), 1u);
      EXPECT_EQ(la.writes[0].size(), 476u);
      EXPECT_EQ(Get32(la.writes[0], 20), kCLS_BATCH_CODE);
      EXPECT_EQ(Get32(la.writes[0], 24), u32(kCLS_PAD_F_BATCH));
    }
    Settle({a, b});
    EXPECT_EQ(la.writes.size(), version >= 5 ? 1u : 3u);
    ASSERT_EQ(got.size(), 3u);
    for (u8 i = 0; i < 3; ++i) {
      EXPECT_EQ(got[i].code, kTEST + i);
      EXPECT_EQ(got[i].data, Pattern(100, i));
    }
  }
}

TEST_F(PacketTest, UrgentMessagesOvertakeTheQueueLatestFirst) {
  for (u8 i = 0; i < 3; ++i) Send(a, FOURCC("msg1") + i, Bytes("x"));
  Send(a, FOURCC("urg1"), Bytes("u"), 1);
  Send(a, FOURCC("urg2"), Bytes("u"), 1);
  Settle({a});
  EXPECT_EQ(WrittenCodes(), (std::vector<u32>{FOURCC("urg2"), FOURCC("urg1"), FOURCC("msg1"), FOURCC("msg2"),
                                              FOURCC("msg3")}));
}

TEST_F(PacketTest, AReplaceableMessageChangesOnlyAWholeMessageOfItsOwnKind) {
  Send(a, FOURCC("STAT"), Bytes("aaaa"));
  Send(a, FOURCC("STAT"), Bytes("bbbb"), 0, 1);
  EXPECT_EQ(QueueLength(a), 1u);
  // Never one chunk of a longer message: the last chunk of this one is one byte too.
  Send(a, FOURCC("LONG"), Pattern(8149, 3));
  Send(a, FOURCC("LONG"), Bytes("z"), 0, 1);
  EXPECT_EQ(QueueLength(a), 4u);
  // Never one scrambled differently.
  a->flags |= kCLS_PIPE_F_MSG_SCRAMBLE;
  Send(a, FOURCC("SCRM"), Bytes("cccc"));
  a->flags &= ~u32(kCLS_PIPE_F_MSG_SCRAMBLE);
  Send(a, FOURCC("SCRM"), Bytes("dddd"), 0, 1);
  EXPECT_EQ(QueueLength(a), 6u);
  Settle({a, b});
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].data, Bytes("bbbb"));
  EXPECT_EQ(got[1].data, Pattern(8149, 3));
  EXPECT_EQ(got[2].data, Bytes("z"));
  EXPECT_EQ(got[3].data, Bytes("cccc"));
  EXPECT_EQ(got[4].data, Bytes("dddd"));
}

TEST_F(PacketTest, OnlyMessagesThatShrinkAreCoded) {
  struct Case {
    u32 method;
    std::vector<u8> data;
    u32 flag;
  };
  const std::vector<u8> zeros(1000, 0);
  const std::vector<u8> text = Bytes(std::string(300, 'a') + std::string(300, 'b') + "the end");
  // The 19 zeros stay plain although they are one run: a message can be too short to be coded.
  // Pattern does not shrink and goes out as it is. The 1000 zeros and the 607 bytes of text do
  // shrink; then the flag names the coding and the total field holds the coded size.
  for (const Case& c : {Case{1, std::vector<u8>(19, 0), 0}, Case{1, zeros, kCLS_PAD_F_RLE},
                        Case{1, Pattern(1000, 9), 0}, Case{2, text, kCLS_PAD_F_HUFFMAN}}) {
    la.writes.clear();
    got.clear();
    a->flags = (a->flags & ~u32(kCLS_PIPE_F_MSG_COMPRESS)) | c.method << 12;
    Send(a, kTEST, c.data);
    Settle({a, b});
    ASSERT_EQ(la.writes.size(), 1u);
    EXPECT_EQ(Get32(la.writes[0], 24), c.flag);
    if (c.flag) {
      EXPECT_LT(Get32(la.writes[0], 28), c.data.size());
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, c.data);
  }
}

// A null pointer and a zero size end alike: a header-only packet with the empty flag, delivered as
// null data. A receiver must therefore expect null, not a pointer to zero bytes.
TEST_F(PacketTest, NoDataOrNoBytesMakeAnEmptyMessage) {
  const u8 some[4] = {1, 2, 3, 4};
  ASSERT_TRUE(CLS_PAD_MAKE(&a->outputQueue, a, nullptr, 0, FOURCC("nul1"), 8192, 0));
  ASSERT_TRUE(CLS_PAD_MAKE(&a->outputQueue, a, some, 0, FOURCC("nul2"), 8192, 0));
  EXPECT_EQ(QueueLength(a), 2u);
  Settle({a, b});
  ASSERT_EQ(la.writes.size(), 2u);
  EXPECT_EQ(la.writes[1].size(), 44u);
  EXPECT_EQ(Get32(la.writes[1], 24), u32(kCLS_PAD_F_EMPTY));
  ASSERT_EQ(got.size(), 2u);
  for (const Msg& m : got) EXPECT_TRUE(m.null);
  EXPECT_EQ(got[1].code, FOURCC("nul2"));
}

TEST_F(PacketTest, AHeaderSplitAcrossReadsIsReadOnceComplete) {
  std::vector<u8> p = Raw(kTEST, 0, 3, 3, 1, 1, Bytes("abc"));
  // 30 bytes are less than the 44 of a header, so b leaves all of them in the link and keeps no
  // half header.
  lb.Feed(std::vector<u8>(p.begin(), p.begin() + 30));
  EXPECT_FALSE(Pass(b));
  EXPECT_EQ(b->packetIn, nullptr);
  EXPECT_EQ(lb.in.size(), 30u);
  lb.Feed(std::vector<u8>(p.begin() + 30, p.end()));
  Pass(b);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, Bytes("abc"));
}

// A read that ends exactly after a header (the TCP endpoint reads ahead in blocks, so a block can
// end there) leaves the packet waiting for its body: no read of nothing, no input error.
TEST_F(PacketTest, AHeaderThatEndsWhatHasArrivedWaitsForItsBody) {
  std::vector<u8> p = Raw(kTEST, 0, 3, 3, 1, 1, Bytes("abc"));
  std::vector<u8> next = Raw(kTEST, 0, 3, 3, 1, 1, Bytes("def"));
  lb.Feed(std::vector<u8>(p.begin(), p.begin() + kCLS_PAD_HEADER));
  Logged();
  Pass(b);
  EXPECT_NE(b->packetIn, nullptr) << "the header is kept";
  EXPECT_TRUE(got.empty());
  lb.Feed(std::vector<u8>(p.begin() + kCLS_PAD_HEADER, p.end()));
  lb.Feed(next);
  Settle({b});
  ASSERT_EQ(got.size(), 2u) << "both packets, nothing dropped";
  EXPECT_EQ(got[0].data, Bytes("abc"));
  EXPECT_EQ(got[1].data, Bytes("def"));
  for (const std::string& line : Logged()) EXPECT_EQ(line.find("Read Error"), std::string::npos) << line;
}

TEST_F(PacketTest, ABadHeaderDropsTheWaitingInputAndThePartialMessages) {
  struct Case {
    const char* what;
    std::vector<u8> header;
  };
  // A packet may have 8192 bytes at most, so a chunk of 8149 makes 8193 with its header. For
  // 0xFFFFFFF0 a 32-bit sum with 44 wraps to 28 and would look small. The index runs from 1 to the
  // count, and the total cannot be less than one chunk.
  const std::vector<Case> cases = {
      {"magic", Raw(kTEST, 0, 3, 3, 1, 1, Bytes("abc"), 0x12345678)},
      {"chunk above the largest packet", Raw(kTEST, 0, 9000, 8149, 2, 1, {})},
      {"huge chunk", Raw(kTEST, 0, 0xFFFFFFFF, 0xFFFFFFF0, 1, 1, {})},
      {"index 0", Raw(kTEST, 0, 3, 3, 1, 0, Bytes("abc"))},
      {"index above count", Raw(kTEST, 0, 3, 3, 1, 2, Bytes("abc"))},
      {"total below chunk", Raw(kTEST, 0, 2, 3, 1, 1, Bytes("abc"))},
  };
  for (const Case& c : cases) {
    got.clear();
    Logged();
    // The first half of a two-packet message is in, then the damage, then its second half.
    lb.Feed(Raw(kTEST, 0, 6, 3, 2, 1, Bytes("abc")));
    Pass(b);
    ASSERT_NE(b->inputList, nullptr);
    lb.Feed(c.header);
    lb.Feed(Pattern(100, 1));
    EXPECT_FALSE(Pass(b)) << c.what;
    ExpectInputDropped();
    EXPECT_TRUE(WasLogged("PAD Input error (Missed data)")) << c.what;
    // This header is valid, but the first half went with the damaged input; had b kept it, abcdef
    // would be delivered here.
    lb.Feed(Raw(kTEST, 0, 6, 3, 2, 2, Bytes("def")));
    Settle({b});
    EXPECT_TRUE(got.empty()) << c.what;
    // The stream starts over with the next header.
    lb.Feed(Raw(kTEST, 0, 3, 3, 1, 1, Bytes("ok!")));
    Settle({b});
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].data, Bytes("ok!"));
  }
}

TEST_F(PacketTest, ReassemblyTakesOnlyChunksThatAddUpToTheTotal) {
  struct Case {
    const char* what;
    u32 total;
    std::vector<u32> chunks;
    bool delivered;
  };
  // Sizes must match exactly: 3 + 4 gives 7, but falls short of 9 and overruns 5. In the overrun
  // case each chunk alone is below the total of 5, so a check of single headers passes and only
  // the sum tells.
  for (const Case& c : {Case{"exact", 7, {3, 4}, true}, Case{"too little", 9, {3, 4}, false},
                        Case{"three chunks", 9, {3, 3, 3}, true}, Case{"second overruns", 5, {3, 4}, false},
                        Case{"single short", 5, {3}, false}}) {
    got.clear();
    // Logged() also empties the log. Without it, "three chunks" would find the error line of the
    // failing case before it.
    Logged();
    const u32 count = u32(c.chunks.size());
    for (u32 i = 0; i < count; ++i) lb.Feed(Raw(kTEST, 0, c.total, c.chunks[i], count, i + 1, Pattern(c.chunks[i], u8(i))));
    Settle({b});
    EXPECT_EQ(got.size(), c.delivered ? 1u : 0u) << c.what;
    EXPECT_EQ(WasLogged("Missing Packet in PAD"), !c.delivered) << c.what;
    EXPECT_EQ(b->inputList, nullptr) << c.what;
  }
}

TEST_F(PacketTest, ABatchTakesOnlyInnerPacketsThatLieInsideIt) {
  std::vector<u8> inner1 = Raw(FOURCC("in_1"), 0, 3, 3, 1, 1, Bytes("one"));
  std::vector<u8> inner2 = Raw(FOURCC("in_2"), 0, 3, 3, 1, 1, Bytes("two"));
  std::vector<u8> overrun = Raw(FOURCC("in_3"), 0, 50, 50, 1, 1, Bytes("abc"));  // claims more than is there
  std::vector<u8> body = inner1;
  body.insert(body.end(), inner2.begin(), inner2.end());
  body.insert(body.end(), overrun.begin(), overrun.end());
  // The batch's own sizes are right, 141 bytes for three packets of 47. The third claims 50 data
  // bytes where 3 are left, so it is dropped and logged, while the two before it are still
  // delivered.
  lb.Feed(Raw(kCLS_BATCH_CODE, kCLS_PAD_F_BATCH, u32(body.size()), u32(body.size()), 1, 1, body));
  Settle({b});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, Bytes("one"));
  EXPECT_EQ(got[1].data, Bytes("two"));
  EXPECT_TRUE(WasLogged("Decapsulation Error"));
}

// One message a pass, and no sleep while a whole one is still waiting: a batch's second message
// has nothing new on the socket to wake the owner's loop for it. A message still missing its
// last packet keeps nobody awake.
TEST_F(PacketTest, AWholeMessageLeftWaitingKeepsTheLoopAwakeAPartOneDoesNot) {
  std::vector<u8> body;
  for (const char* text : {"one", "two", "six"}) {
    const std::vector<u8> inner = Raw(FOURCC("innr"), 0, 3, 3, 1, 1, Bytes(text));
    body.insert(body.end(), inner.begin(), inner.end());
  }
  lb.Feed(Raw(kCLS_BATCH_CODE, kCLS_PAD_F_BATCH, u32(body.size()), u32(body.size()), 1, 1, body));
  EXPECT_TRUE(Pass(b));  // reads the batch and delivers its first
  ASSERT_EQ(got.size(), 1u);
  // Cleared by hand, so a 1 afterwards can only come from the next pass.
  ap.noSleep = 0;
  EXPECT_TRUE(Pass(b));  // nothing read: the second is delivered, the third still waits
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(ap.noSleep, 1) << "a whole message waits: the next pass must follow at once";
  ap.noSleep = 0;
  EXPECT_TRUE(Pass(b));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].data, Bytes("six"));
  EXPECT_EQ(ap.noSleep, 0);

  // The first of two chunks waits for the rest: the loop may sleep until the socket has it.
  lb.Feed(Raw(kTEST, 0, 6, 3, 2, 1, Bytes("abc")));
  Pass(b);
  ap.noSleep = 0;
  EXPECT_FALSE(Pass(b));
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(ap.noSleep, 0);
  lb.Feed(Raw(kTEST, 0, 6, 3, 2, 2, Bytes("def")));
  Settle({b});
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3].data, Bytes("abcdef"));
}

// Returning 1 takes the message, and with it the duty to dispose of the data. On 0 the data must
// be left alone, because it goes on to the next receiver.
u32 Taker(void* refcon, u32 code, void* data, u32, CLS_PIPE*) {
  if (code != *static_cast<u32*>(refcon)) return 0;
  MEM_DISPOSE_PTR(&data);
  return 1;
}

TEST_F(PacketTest, AChainEntryThatTakesAMessageKeepsItFromTheOwner) {
  // Taker reads this variable through its address for each message, so it must live through the
  // passes.
  u32 wanted = FOURCC("mine");
  ASSERT_TRUE(CLS_PIPE_INSTALL_DATA_CHAIN(b, Taker, &wanted, 0));
  Send(a, FOURCC("mine"), Bytes("1"));
  Send(a, FOURCC("your"), Bytes("2"));
  Settle({a, b});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, FOURCC("your"));
}

TEST_F(PacketTest, ARefusedWriteIsTriedAgainWithTheSameBytes) {
  la.refuse = true;
  Send(a, kTEST, Bytes("abc"));
  EXPECT_FALSE(Pass(a));
  EXPECT_TRUE(la.writes.empty());
  la.refuse = false;
  Settle({a, b});
  ASSERT_EQ(la.writes.size(), 1u);
  // A retry that put the header through the byte-order conversion a second time would spoil the
  // magic.
  EXPECT_EQ(Get32(la.writes[0], 16), kCLS_PAD_MAGIC);
  ASSERT_EQ(got.size(), 1u);
}

TEST_F(PacketTest, AFailedWriteIsNotSentAgain) {
  Send(a, FOURCC("one "), Bytes("1"));
  Send(a, FOURCC("two "), Bytes("2"));
  Pass(a);
  ASSERT_EQ(la.writes.size(), 1u);
  // The first pass handed over "one "; how that write ended is found out in the next pass. A write
  // that was taken and then failed is given up, unlike a refused one, and "two " follows.
  la.doneState = -1;
  Pass(a);
  EXPECT_TRUE(WasLogged("PAD Data out _DONEWRITE error"));
  la.doneState = 0;
  Settle({a});
  EXPECT_EQ(WrittenCodes(), (std::vector<u32>{FOURCC("one "), FOURCC("two ")}));
  EXPECT_EQ(a->writeRetries, 0);
}

TEST_F(PacketTest, StatusesFollowEachPacket) {
  Send(a, kTEST, Bytes("abc"));
  ra.statuses.clear();
  Settle({a});
  // The queue reports empty before its last packet is reported written, so the first status does
  // not mean that the bytes are out.
  EXPECT_EQ(ra.statuses, (std::vector<i16>{kCLS_PIPE_QUEUE_EMPTY, kCLS_PIPE_PACKET_NEXT, kCLS_PIPE_PACKET_WRITTEN}));
}

}  // namespace
