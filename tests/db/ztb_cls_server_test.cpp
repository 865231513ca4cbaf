// The serving side of the remote database, driven message by message: requests go straight into
// the data filter on a pipe of a real message server, and the answers are read back, byte for
// byte, from what that pipe writes to an in-memory peer. The base is the server's container
// database in a temporary folder (one table with a separate view layout, one without) and a table
// with a container field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "db/ztb_base_fixture.h"
#include "db/ztb_cls.h"
#include "db/ztb_curs.h"
#include "db/ztb_query.h"
#include "db/ztb_swixel.h"
#include "framework/mem.h"
#include "net/cls.h"
#include "net/cls_pad.h"
#include "net/cls_server.h"
#include "net/mem_link.h"

namespace {

constexpr u32 kMEDI = FOURCC("MEDI");
constexpr u32 kDATA = FOURCC("Data");
constexpr u32 kOTHR = FOURCC("OTHR");
constexpr u32 kLOCAL_IP = 0x7F000001;
constexpr u32 kFAR_IP = 0x0A000005;  // 10.0.0.5

// Message numbers are big-endian. Neither reader checks bounds, so tests assert the size of a
// message before they look into it.
u32 BE(const std::vector<u8>& v, size_t at) {
  return u32(v[at]) << 24 | u32(v[at + 1]) << 16 | u32(v[at + 2]) << 8 | u32(v[at + 3]);
}
u16 BE16(const std::vector<u8>& v, size_t at) { return u16(v[at] << 8 | v[at + 1]); }
// Overwrites four bytes in place, highest first, so the vector must already reach at + 4. PUT(v,
// 0, 300) writes 00 00 01 2C.
void PUT(std::vector<u8>& v, size_t at, u32 x) {
  for (int i = 0; i < 4; i++) v[at + i] = u8(x >> (24 - 8 * i));
}
std::vector<u8> WORD(u32 x) {
  std::vector<u8> v(4);
  PUT(v, 0, x);
  return v;
}

struct Msg {
  u32 code;
  std::vector<u8> data;
};

// One connected client: the server's pipe and the client's end that reads what it writes.
struct Peer {
  CLS_PIPE* s = nullptr;
  CLS_PIPE* c = nullptr;
  MemLink sLink, cLink;
  std::vector<Msg> got;
};

class ClsServerTest : public BaseTest {
 protected:
  CLS_SERVER* server = nullptr;
  CLS_PIPE* clientPipes = nullptr;
  // A deque keeps its elements in place as it grows. Tests hold a Peer& while they connect further
  // clients, and the links of a pair point at each other, so elements that moved would leave both
  // dangling.
  std::deque<Peer> peers;
  // Created by the one test that needs a second base; Pump and TearDown skip it while it is null.
  ZTBBASE* other = nullptr;

  void SetUp() override {
    BaseTest::SetUp();
    ASSERT_TRUE(CLS_INIT());
    base = OpenContainers();
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(base, PSTR("Media"), kMEDI));
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(base, kMEDI, kNAME, PSTR("Name"), kZTB_FT_STR31, 0, 0));
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(base, kMEDI, kDATA, PSTR("Data"), kZTB_FT_CONTAINER, 0, 0));
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_END(base, kMEDI));
    CLS_SERVER_SETTINGS settings{};
    server = CLS_SERVER_INIT(&settings, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(server, nullptr);
    // The access setting is given without a server or base, so it outlasts a single test. Setting
    // the defaults here and again in TearDown keeps a test's own entries from reaching the next
    // one.
    ZTBCLSACCESS a;
    ZTB_CLS_ACCESS_DEFAULTS(&a);
    ASSERT_TRUE(ZTB_CLS_ACCESS_SET(&a));
    // Takes the lines logged during the setup, so that a test finds just those it caused itself.
    Logged();
  }
  void TearDown() override {
    // Closing every pipe first lets nothing still running answer on a pipe that is gone.
    for (Peer& p : peers) ZTB_CLS_SERVER_STATUS(p.s, kCLS_PIPE_CLOSED);
    if (other) ZTB_BASE_KILL(&other);
    if (base) ZTB_BASE_KILL(&base);
    for (Peer& p : peers) p.s->hook = nullptr;
    CLS_SERVER_KILL(server);
    while (clientPipes) CLS_PIPE_KILL(clientPipes, &clientPipes);
    ZTBCLSACCESS a;
    ZTB_CLS_ACCESS_DEFAULTS(&a);
    ZTB_CLS_ACCESS_SET(&a);
    gMemLinks.clear();
    BaseTest::TearDown();
  }

  Peer& Connect(u32 ip = kLOCAL_IP, u32 maxPacket = 8192) {
    // Builds both ends of a connection: one pipe in the server's list, one in clientPipes, with
    // their links crossed so that what one writes the other reads. The address decides the access
    // rights, and maxPacket decides how query results are cut.
    Peer& p = peers.emplace_back();
    p.s = CLS_PIPE_NEW(&server->pipes, kCLS_PIPE_DUMMY, nullptr, nullptr, 0, 0);
    p.c = CLS_PIPE_NEW(&clientPipes, kCLS_PIPE_DUMMY, nullptr, nullptr, 0, 0);
    EXPECT_TRUE(p.s && p.c);
    p.sLink.peer = &p.cLink;
    p.cLink.peer = &p.sLink;
    MEM_LINK_ATTACH(p.s, &p.sLink, maxPacket);
    MEM_LINK_ATTACH(p.c, &p.cLink, maxPacket);
    p.s->peerIp = ip;
    return p;
  }

  // Copies the message into the vector behind refcon and frees the block, which the callback has
  // to do itself. A message without data becomes an empty vector, which is how tests recognise an
  // empty answer.
  static u32 Collect(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
    auto* v = static_cast<std::vector<Msg>*>(refcon);
    const u8* b = static_cast<const u8*>(data);
    v->push_back(Msg{code, b ? std::vector<u8>(b, b + size) : std::vector<u8>()});
    MEM_DISPOSE_PTR(&data);
    return 0;
  }
  // Packets that reach the server's end this way are just freed, because Send hands requests
  // straight to the data filter.
  static u32 Ignore(void*, u32, void* data, u32, CLS_PIPE*) {
    MEM_DISPOSE_PTR(&data);
    return 0;
  }

  // Runs the base's jobs and both ends of every pipe until nothing more happens (a paused job may
  // stay queued: the pass ends once the pipes have been quiet for a while).
  void Pump() {
    int quiet = 0;
    for (int i = 0; i < 100000; i++) {
      bool io = false, jobs = false;
      for (Peer& p : peers) {
        // The |= form calls the function even when io is already true, so one busy pipe does not
        // keep the others from being processed in the same pass.
        io |= CLS_PROCESS_PIPE_PACKETS(p.s, Ignore, nullptr, nullptr);
        io |= CLS_PROCESS_PIPE_PACKETS(p.c, Collect, nullptr, &p.got);
      }
      // Both bases get their turn, since a request may have queued its job in either one.
      for (ZTBBASE* b : {base, other}) {
        if (b && !ZTB_JOB_CUE_EMPTY(b)) {
          _ZTB_BASE_IDLE(b);
          jobs = true;
        }
      }
      // Traffic resets the counter. A paused job keeps jobs true without causing traffic, and the
      // pass then ends after 2001 quiet rounds. With neither jobs nor traffic it ends at once.
      quiet = io ? 0 : quiet + 1;
      if (!jobs && !io) return;
      if (quiet > 2000) return;
    }
    ADD_FAILURE() << "never settled";
  }

  // ---- requests ----
  bool Send(Peer& p, u32 code, const std::vector<u8>& bytes) {
    // The filter gets a copy of its own in a memory block, and the test does not free it. Jobs
    // that the request queues wait for Pump, so two Send calls in a row put the second request in
    // while the first one's job is still waiting. The abort and closing tests depend on that.
    void* block = bytes.empty() ? nullptr : MEM_COPY_MEM(bytes.data(), u32(bytes.size()), kMEM_PTR);
    return ZTB_CLS_SERVER_DATA(server, code, block, u32(bytes.size()), p.s);
  }
  // What the client has received since the last call.
  std::vector<Msg> Got(Peer& p) {
    // Pump serves all peers, but just this peer's messages are taken. Those of the others pile up
    // in their own lists until Got is called for them.
    Pump();
    std::vector<Msg> out;
    out.swap(p.got);
    return out;
  }
  static std::vector<Msg> Of(const std::vector<Msg>& all, u32 code) {
    std::vector<Msg> v;
    for (const Msg& m : all)
      if (m.code == code) v.push_back(m);
    return v;
  }

  // Builds the 100-byte cursor block that open, close and table data requests share: flags at 0,
  // base at 4, table at 8, cursor id at 12 and the 16-bit version at 28. The open reply has the
  // same size before its fields but names the table at 16.
  static std::vector<u8> Curs(u32 flags, u32 baseId, u32 tableId, u32 cursorId, u16 version = kZTB_CLS_VERSION) {
    std::vector<u8> v(100, 0);
    PUT(v, 0, flags);
    PUT(v, 4, baseId);
    PUT(v, 8, tableId);
    PUT(v, 12, cursorId);
    v[28] = u8(version >> 8);
    v[29] = u8(version);
    return v;
  }
  // Builds a transaction: a 48-byte header and the data behind it. The operation is at 18, the
  // data length at 20, the count at 24, a flag byte at 32 and the sequence at 36. The length comes
  // from the data itself, so tests of wrong lengths patch the finished message. Bit 0 of flags
  // names the stored layout and must fit the records or query sent along.
  static std::vector<u8> Trans(u16 op, u32 flags, u32 baseId, u32 tableId, u32 cursorId, u32 count,
                               const std::vector<u8>& data, u8 flag = 0, u32 sequence = 0) {
    std::vector<u8> v(48, 0);
    PUT(v, 0, flags);
    PUT(v, 4, baseId);
    PUT(v, 8, tableId);
    PUT(v, 12, cursorId);
    v[18] = u8(op >> 8);
    v[19] = u8(op);
    PUT(v, 20, u32(data.size()));
    PUT(v, 24, count);
    v[32] = flag;
    PUT(v, 36, sequence);
    v.insert(v.end(), data.begin(), data.end());
    return v;
  }
  u32 DSDB() const { return base->baseId; }

  // Opens a cursor and answers the reply.
  Msg Open(Peer& p, u32 cursorId, u32 tableId, u32 flags) {
    // Expects exactly one message, so whatever is still on its way to this peer has to be fetched
    // with Got beforehand.
    EXPECT_TRUE(Send(p, kZTB_CLS_OPEN, Curs(flags, DSDB(), tableId, cursorId)));
    std::vector<Msg> got = Got(p);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? Msg{} : got[0];
  }
  u32 Entries(ZTBBASE* b, CLS_PIPE* pipe) {
    u32 n = 0;
    // Adds 1 for each entry that has a cursor id and belongs to the pipe. Entries with id 0 are
    // left out, as an open with that id is refused.
    for (ZTBOPENCURSOR* e = b->openCursors; e; e = e->next) n += e->cursorId && e->pipe == pipe;
    return n;
  }
  ZTBOPENCURSOR* Entry(u32 cursorId, CLS_PIPE* pipe) {
    // Looks by id and pipe together, since two clients may use the same cursor id. Just the main
    // base is searched, not other.
    for (ZTBOPENCURSOR* e = base->openCursors; e; e = e->next)
      if (e->cursorId == cursorId && e->pipe == pipe) return e;
    return nullptr;
  }

  // Records of the table's layout in wire order, ids from first.
  std::vector<u8> WireRecords(u32 tableId, u8 stored, u32 first, u32 count, const char* text = "x") {
    ZTBTABLE* t = Table(tableId);
    const ZTBDESC* d = stored ? &t->stored : &t->working;
    std::vector<u8> all;
    for (u32 i = 0; i < count; i++) {
      std::vector<u8> r = Record(t, first + i, text);
      // Record's bytes are brought to the size of the chosen layout, with zeros for what is
      // missing. Without this the records would not lie recordSize apart, as the conversion and
      // the message's length need them to.
      r.resize(d->recordSize, 0);
      all.insert(all.end(), r.begin(), r.end());
    }
    _ZTB_SWIXEL_RECORDS(d, all.data(), count, 0);
    return all;
  }
  // Inserts records through the protocol and answers the completion's success.
  u32 InsertRemote(Peer& p, u32 tableId, u32 first, u32 count, const char* text = "x") {
    // Cursor id 77 is not opened by any test, so the insert works without a registered cursor. The
    // call also takes the peer's other waiting messages, echoes included.
    Send(p, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_INSERT, 1, DSDB(), tableId, 77, count,
                                   WireRecords(tableId, 1, first, count, text)));
    std::vector<Msg> done = Of(Got(p), kZTB_CLS_DONE);
    // 0xDEAD stands for no completion or several, so a test that expects 1 can't mistake a lost
    // answer for success or failure.
    return done.size() == 1 ? BE(done[0].data, 28) : 0xDEAD;
  }
  // A query block in wire order: every record, or the field equal to value.
  std::vector<u8> Query(u32 tableId, u8 stored, u32 fieldId = 0, const void* value = nullptr, u32 extraFlags = 0) {
    ZTBTABLE* t = Table(tableId);
    const ZTBDESC* d = stored ? &t->stored : &t->working;
    // Field id 0 gives a query without a condition, which matches all records of the table.
    ZTBQUERY* q = fieldId ? ZTB_QUERY_BY_FIELD(d, fieldId, value) : ZTB_QUERY_NEW(d);
    EXPECT_NE(q, nullptr);
    if (!q) return {};
    q->flags |= extraFlags;
    // The size has to be read before the conversion, which rewrites the block in place in wire
    // order, its own numbers included.
    const u32 size = q->size;
    EXPECT_TRUE(_ZTB_SWIXEL_QUERY(d, q, size, 0));
    std::vector<u8> v(reinterpret_cast<u8*>(q), reinterpret_cast<u8*>(q) + size);
    ZTB_QUERY_DISPOSE(&q);
    return v;
  }
  u32 RecordCount(u32 tableId) {
    u32 n = 0;
    // Counts on the server's side, past the protocol, so a test can tell what was really stored
    // from what was answered. The returned data is not needed and is freed.
    u8* all = ZTB_BASE_TABLE_GET_INDEX_DATA(base, tableId, FOURCC("NULL"), &n);
    MEM_DISPOSE_PTR(&all);
    return n;
  }
  // Logged hands each line out once, so a second call does not see the lines the first one took. A
  // test with several questions about the same lines keeps the list, as the test of refused peers
  // does.
  bool LoggedText(const std::string& text) { return LoggedWith(Logged(), text); }
};

// ---- codes ----

TEST_F(ClsServerTest, TakesOnlyTheCodesAServerServes) {
  Peer& p = Connect();
  for (const char* c : {"ztb2", "ztb4", "ztb6", "ztb8", "ztb9", "ztb:", "ztb;", "ztb<", "ztb>", "ztb@", "ztbB",
                        "ztbD", "ztbE", "ztbG", "ztbH", "ztb0", "KeLv"}) {
    // Puts the four characters together highest byte first: "ztb2" becomes 0x7A746232.
    u32 code = (u32(u8(c[0])) << 24) | (u32(u8(c[1])) << 16) | (u32(u8(c[2])) << 8) | u8(c[3]);
    // False tells the caller that the filter did not take the message.
    EXPECT_FALSE(ZTB_CLS_SERVER_DATA(server, code, nullptr, 0, p.s)) << c;
  }
  // Taken without data and without an answer.
  for (u32 code : {kZTB_CLS_NEW_IDS, kZTB_CLS_LIST, kZTB_CLS_CONT_READ, kZTB_CLS_CONT_WRITE, kZTB_CLS_CLOSE}) {
    EXPECT_TRUE(ZTB_CLS_SERVER_DATA(server, code, nullptr, 0, p.s));
  }
  EXPECT_TRUE(Got(p).empty());
}

// ---- open and close ----

TEST_F(ClsServerTest, OpenAnswersTheChosenLayoutAndRegistersTheCursor) {
  Peer& p = Connect();
  ZTBTABLE* clips = Table(kCLIP);
  ZTBTABLE* conts = Table(kCONT);
  ASSERT_NE(clips->working.recordSize, clips->stored.recordSize) << "the relation shows a field of the other table";
  // Each case gives the flags asked for and the flags expected back. They differ where the server
  // picks the layout itself.
  struct Case {
    u32 table, flags, wantFlags;
    const ZTBDESC* desc;
  } cases[] = {
      {kCLIP, 0, 0, &clips->working},
      {kCLIP, 1, 1, &clips->stored},
      {kCONT, 0, 1, &conts->stored},  // no separate view layout: always the stored one
  };
  u32 id = 10;
  for (const Case& c : cases) {
    Msg m = Open(p, ++id, c.table, c.flags);
    ASSERT_EQ(m.code, kZTB_CLS_OPEN_REPLY);
    // The reply is the cursor block followed by 72 bytes per field, so a layout of three fields
    // gives 316 bytes.
    ASSERT_EQ(m.data.size(), 100u + 72u * c.desc->fieldCount);
    EXPECT_EQ(BE(m.data, 0), c.wantFlags);
    EXPECT_EQ(BE(m.data, 4), DSDB());
    EXPECT_EQ(BE(m.data, 12), id);
    EXPECT_EQ(BE(m.data, 16), c.table);
    EXPECT_EQ(BE(m.data, 24), c.desc->recordSize);
    EXPECT_EQ(BE16(m.data, 28), c.desc->fieldCount);
    EXPECT_EQ(BE(m.data, 32), 0u) << "no field-array pointer on the wire";
    for (u16 i = 0; i < c.desc->fieldCount; i++) {
      // Inside a field item the offset is at 4 and the id at 16. The offsets must be those of the
      // chosen layout, because the client reads the records that follow by them.
      EXPECT_EQ(BE(m.data, 100 + 72 * i + 16), c.desc->fields[i].id);
      EXPECT_EQ(BE(m.data, 100 + 72 * i + 4), c.desc->fields[i].offset);
    }
    ZTBOPENCURSOR* e = Entry(id, p.s);
    ASSERT_NE(e, nullptr);
    // The entry keeps the flags that were answered, not those asked for, and later echoes go by
    // its layout.
    EXPECT_EQ(e->flags, c.wantFlags);
    EXPECT_EQ(e->tableId, c.table);
    EXPECT_EQ(e->server, server);
  }
  // The asynchronous open is answered as 'ztbG'.
  Send(p, kZTB_CLS_OPEN_ASYNC, Curs(0, DSDB(), kCLIP, 20));
  std::vector<Msg> got = Got(p);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, kZTB_CLS_OPEN_ASYNC_REPLY);
  EXPECT_EQ(got[0].data.size(), 100u + 72u * clips->working.fieldCount);
}

TEST_F(ClsServerTest, RefusedOpensAnswerEmptyAndRegisterNothing) {
  Peer& p = Connect();
  struct Case {
    const char* what;
    std::vector<u8> block;
  } cases[] = {
      {"version 4", Curs(0, FOURCC("DSDB"), kCLIP, 1, kZTB_CLS_VERSION_OLD)},
      {"unknown base", Curs(0, FOURCC("NONE"), kCLIP, 1)},
      {"unknown table", Curs(0, FOURCC("DSDB"), FOURCC("NONE"), 1)},
      {"cursor id 0", Curs(0, FOURCC("DSDB"), kCLIP, 0)},
      {"short block", std::vector<u8>(60, 0)},
  };
  // A refusal still sends one message of the usual code, with no data, so the client's wait ends.
  // Nothing may be left in the list of open cursors.
  for (const Case& c : cases) {
    Send(p, kZTB_CLS_OPEN, c.block);
    std::vector<Msg> got = Got(p);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].code, kZTB_CLS_OPEN_REPLY) << c.what;
    EXPECT_TRUE(got[0].data.empty()) << c.what;
    EXPECT_EQ(Entries(base, p.s), 0u) << c.what;
  }
}

TEST_F(ClsServerTest, CloseForgetsOnlyThatPipesCursor) {
  Peer& a = Connect();
  Peer& b = Connect();
  // Both clients choose id 5 on purpose: the entry belongs to the pair of pipe and id, so one
  // client's close must leave the other's cursor alone.
  Open(a, 5, kCLIP, 1);
  Open(b, 5, kCLIP, 1);
  Open(a, 5, kCLIP, 0);  // opened again: replaces its entry
  EXPECT_EQ(Entries(base, a.s), 1u);
  EXPECT_EQ(Entry(5, a.s)->flags, 0u);
  // The table is 0 here, as base and cursor id are enough to find the entry.
  Send(a, kZTB_CLS_CLOSE, Curs(0, DSDB(), 0, 5));
  EXPECT_TRUE(Got(a).empty()) << "close is not answered";
  EXPECT_EQ(Entries(base, a.s), 0u);
  EXPECT_EQ(Entries(base, b.s), 1u);
}

// ---- ids, table lists, record headers ----

TEST_F(ClsServerTest, NewIdsAreConsecutiveAndCountsAreCapped) {
  Peer& p = Connect();
  Send(p, kZTB_CLS_NEW_IDS, WORD(3));
  Send(p, kZTB_CLS_NEW_IDS, WORD(1));
  std::vector<Msg> got = Got(p);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, kZTB_CLS_NEW_IDS_REPLY);
  ASSERT_EQ(got[0].data.size(), 4u);
  // The answer is the first id of the run. If the request for three gets 50, it owns 50 to 52 and
  // the next request gets 53.
  EXPECT_EQ(BE(got[1].data, 0), BE(got[0].data, 0) + 3);
  // Zero, one above the cap and the largest number are each dropped with a log line and without an
  // answer.
  for (u32 n : {0u, kZTB_CLS_MAX_NEW_IDS + 1, 0xFFFFFFFFu}) {
    Send(p, kZTB_CLS_NEW_IDS, WORD(n));
    EXPECT_TRUE(Got(p).empty()) << n;
    EXPECT_TRUE(LoggedText("Remote database message dropped")) << n;
  }
  // Two bytes are too short for the count.
  Send(p, kZTB_CLS_NEW_IDS, {0, 0});
  EXPECT_TRUE(Got(p).empty());
}

TEST_F(ClsServerTest, ListTablesAnswersEntriesOfOneOrEveryBase) {
  Peer& p = Connect();
  // Id 0 asks for the tables of all bases. An unknown id is answered too, with an empty list.
  Send(p, kZTB_CLS_LIST, WORD(0));
  Send(p, kZTB_CLS_LIST, WORD(FOURCC("NONE")));
  std::vector<Msg> got = Got(p);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, kZTB_CLS_LIST_REPLY);
  ASSERT_EQ(got[0].data.size(), 3u * 72u);
  std::vector<u32> tables;
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(BE(got[0].data, 72 * i), DSDB());
    tables.push_back(BE(got[0].data, 72 * i + 4));
  }
  // The ids are sorted before the comparison so that the test does not depend on the order in
  // which the base lists its tables.
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables, (std::vector<u32>{kCLIP, kCONT, kMEDI}));
  EXPECT_TRUE(got[1].data.empty());
}

TEST_F(ClsServerTest, TableDataAnswersOneRecordHeaderPerRecord) {
  Peer& p = Connect();
  ASSERT_EQ(InsertRemote(p, kCONT, 500, 3), 1u);
  Send(p, kZTB_CLS_TABLE_DATA, Curs(0, DSDB(), kCONT, 0));
  Send(p, kZTB_CLS_TABLE_DATA, Curs(0, DSDB(), FOURCC("NONE"), 0));
  std::vector<Msg> got = Got(p);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, kZTB_CLS_TABLE_DATA_REPLY);
  ASSERT_EQ(got[0].data.size(), 3u * 24u);
  // Each header takes 24 bytes and begins with the record id: 500 at 0, 501 at 24 and 502 at 48.
  for (u32 i = 0; i < 3; i++) EXPECT_EQ(BE(got[0].data, 24 * i), 500 + i);
  EXPECT_TRUE(got[1].data.empty());
}

// ---- containers ----

TEST_F(ClsServerTest, ContainerWriteAnswersItsOutcomeAndReadReturnsTheData) {
  Peer& p = Connect();
  ASSERT_EQ(InsertRemote(p, kMEDI, 900, 1), 1u);
  const std::string payload = "container bytes over the wire";
  // Builds read and write requests alike: 20 bytes with record, field, table, base and size, then
  // a 96-byte container header, then the data. A read leaves that header zero.
  auto block = [&](u32 code, u32 field, u32 size, const std::string& data) {
    std::vector<u8> v(116, 0);
    PUT(v, 0, 900);
    PUT(v, 4, field);
    PUT(v, 8, kMEDI);
    PUT(v, 12, DSDB());
    PUT(v, 16, size);
    if (code == kZTB_CLS_CONT_WRITE) {
      PUT(v, 20 + 4, size);
      PUT(v, 20 + 56, FOURCC("MOOV"));
      PUT(v, 20 + 16, 0x7FFFFFFF);  // a place in the heap file and a data area: the store's own, ignored
      PUT(v, 20 + 24, 3);
    }
    v.insert(v.end(), data.begin(), data.end());
    return v;
  };
  // Three writes and three outcomes: the first succeeds, the second names a text field, and the
  // third claims 1000 bytes while the message holds 29. A refused write gets an answer as well,
  // with 0 in its first word.
  Send(p, kZTB_CLS_CONT_WRITE, block(kZTB_CLS_CONT_WRITE, kDATA, u32(payload.size()), payload));
  Send(p, kZTB_CLS_CONT_WRITE, block(kZTB_CLS_CONT_WRITE, kNAME, u32(payload.size()), payload));  // no container
  Send(p, kZTB_CLS_CONT_WRITE, block(kZTB_CLS_CONT_WRITE, kDATA, 1000, payload));  // longer than the message
  std::vector<Msg> got = Got(p);
  ASSERT_EQ(got.size(), 3u);
  for (const Msg& m : got) {
    EXPECT_EQ(m.code, kZTB_CLS_CONT_WRITTEN);
    ASSERT_EQ(m.data.size(), kZTB_CLS_CONT_WRITTEN_SIZE);
  }
  EXPECT_EQ(BE(got[0].data, 0), 1u);
  EXPECT_EQ(BE(got[1].data, 0), 0u);
  EXPECT_EQ(BE(got[2].data, 0), 0u);
  EXPECT_TRUE(LoggedText("data length beyond the message"));

  // Size 0 asks for the whole container and 9 for its first nine bytes, "container". A size near
  // the 32-bit limit returns the 29 stored bytes and no more, and a field that is no container
  // returns nothing.
  Send(p, kZTB_CLS_CONT_READ, block(kZTB_CLS_CONT_READ, kDATA, 0, ""));
  Send(p, kZTB_CLS_CONT_READ, block(kZTB_CLS_CONT_READ, kDATA, 9, ""));
  Send(p, kZTB_CLS_CONT_READ, block(kZTB_CLS_CONT_READ, kDATA, 0xFFFFFFF0u, ""));  // never past the entry
  Send(p, kZTB_CLS_CONT_READ, block(kZTB_CLS_CONT_READ, kNAME, 0, ""));
  got = Got(p);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(std::string(got[0].data.begin(), got[0].data.end()), payload);
  EXPECT_EQ(std::string(got[1].data.begin(), got[1].data.end()), payload.substr(0, 9));
  EXPECT_EQ(std::string(got[2].data.begin(), got[2].data.end()), payload);
  EXPECT_TRUE(got[3].data.empty());
}

// ---- transactions ----

TEST_F(ClsServerTest, WritesAnswerTheirOutcomeAndEchoOncePerPipeAndLayout) {
  Peer& a = Connect();
  Peer& b = Connect();
  // Client a has three cursors in two layouts and must hear each change twice. Client b has one
  // cursor that listens and one that asked for no echo, and must hear it once.
  Open(a, 1, kCLIP, 1);  // stored layout
  Open(a, 2, kCLIP, 0);  // view layout
  Open(a, 3, kCLIP, 0);  // same pipe and layout as 2: shares its message
  Open(b, 1, kCLIP, 0);
  Open(b, 4, kCLIP, kZTB_CF_NO_ECHO);
  ZTBTABLE* t = Table(kCLIP);

  Send(a, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_INSERT, 1, DSDB(), kCLIP, 1, 2, WireRecords(kCLIP, 1, 300, 2)));
  std::vector<Msg> ga = Got(a), gb = Got(b);
  EXPECT_EQ(RecordCount(kCLIP), 2u);
  // The writer's own cursors get echoes as well, beside the completion.
  std::vector<Msg> ins = Of(ga, kZTB_CLS_ECHO_INSERT);
  ASSERT_EQ(ins.size(), 2u) << "one per layout";
  u32 layouts = 0;
  for (const Msg& m : ins) {
    const u32 stored = BE(m.data, 12);
    // Each message sets the bit of its layout: 1 for the view and 2 for the stored one. A sum of 3
    // proves one of each, where two of the same layout would leave 1 or 2.
    layouts |= 1u << stored;
    EXPECT_EQ(BE(m.data, 24), 2u);
    // The length at 20 has to follow the layout that the message names at 12. In an echo that word
    // holds the layout, while in a completion it holds the cursor id.
    EXPECT_EQ(BE(m.data, 20), 2u * (stored ? t->stored.recordSize : t->working.recordSize));
    EXPECT_EQ(m.data.size(), 48u + BE(m.data, 20));
    EXPECT_EQ(BE(m.data, 48), 300u);
  }
  EXPECT_EQ(layouts, 3u);
  ASSERT_EQ(Of(gb, kZTB_CLS_ECHO_INSERT).size(), 1u);
  EXPECT_EQ(BE(Of(gb, kZTB_CLS_ECHO_INSERT)[0].data, 12), 0u);
  std::vector<Msg> done = Of(ga, kZTB_CLS_DONE);
  ASSERT_EQ(done.size(), 1u);
  ASSERT_EQ(done[0].data.size(), 48u);
  EXPECT_EQ(BE16(done[0].data, 18), kZTB_CLS_OP_INSERT);
  EXPECT_EQ(BE(done[0].data, 12), 1u);
  EXPECT_EQ(BE(done[0].data, 28), 1u) << "success";
  // The completion goes to the pipe that sent the request and to no other.
  EXPECT_TRUE(Of(gb, kZTB_CLS_DONE).empty());

  // A modification by client a reaches b's cursor once, in its layout.
  Send(a, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_MODIFY, 1, DSDB(), kCLIP, 1, 1, WireRecords(kCLIP, 1, 300, 1, "new")));
  ga = Got(a);
  gb = Got(b);
  ASSERT_EQ(Of(ga, kZTB_CLS_ECHO_MODIFY).size(), 2u);
  ASSERT_EQ(Of(gb, kZTB_CLS_ECHO_MODIFY).size(), 1u);
  for (const Msg& m : Of(ga, kZTB_CLS_ECHO_MODIFY)) {
    const ZTBDESC& d = BE(m.data, 12) ? t->stored : t->working;
    const ZTBFIELD* name = _ZTB_BASE_FIELD_GET(&d, kNAME);
    ASSERT_NE(name, nullptr);
    // The name is stored with its length in front, so three letters are compared as four bytes,
    // beginning at the field's offset in that layout.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data.data()) + 48 + name->offset, 4), "\x03new")
        << "the modified record in the layout the message names";
  }
  EXPECT_EQ(BE(Of(ga, kZTB_CLS_DONE)[0].data, 28), 1u);
  // The same from a cursor in the view layout.
  Send(a, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_MODIFY, 0, DSDB(), kCLIP, 2, 1, WireRecords(kCLIP, 0, 301, 1, "viw")));
  ga = Got(a);
  ASSERT_EQ(Of(ga, kZTB_CLS_DONE).size(), 1u);
  EXPECT_EQ(BE(Of(ga, kZTB_CLS_DONE)[0].data, 28), 1u);
  ASSERT_EQ(Of(ga, kZTB_CLS_ECHO_MODIFY).size(), 2u);
  for (const Msg& m : Of(ga, kZTB_CLS_ECHO_MODIFY)) {
    const ZTBDESC& d = BE(m.data, 12) ? t->stored : t->working;
    const ZTBFIELD* name = _ZTB_BASE_FIELD_GET(&d, kNAME);
    EXPECT_EQ(BE(m.data, 48), 301u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data.data()) + 48 + name->offset, 4), "\x03viw");
  }
  // Takes b's echoes of the change above, so that they don't mix with the messages of the
  // deletion.
  Got(b);

  // A deletion sends ids instead of records: two words, hence a count of 2 and a data length of 8.
  Send(b, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_DELETE, 0, DSDB(), kCLIP, 1, 2, [] {
         std::vector<u8> v = WORD(300);
         std::vector<u8> w = WORD(301);
         v.insert(v.end(), w.begin(), w.end());
         return v;
       }()));
  ga = Got(a);
  gb = Got(b);
  EXPECT_EQ(RecordCount(kCLIP), 0u);
  std::vector<Msg> del = Of(ga, kZTB_CLS_ECHO_DELETE);
  ASSERT_EQ(del.size(), 1u) << "deletions go once per pipe whatever the layout";
  EXPECT_EQ(BE(del[0].data, 20), 8u);
  EXPECT_EQ(BE(del[0].data, 48), 300u);
  EXPECT_EQ(BE(del[0].data, 52), 301u);
  EXPECT_EQ(Of(gb, kZTB_CLS_ECHO_DELETE).size(), 1u);
  ASSERT_EQ(Of(gb, kZTB_CLS_DONE).size(), 1u);
  EXPECT_EQ(BE16(Of(gb, kZTB_CLS_DONE)[0].data, 18), kZTB_CLS_OP_DELETE);
  EXPECT_EQ(BE(Of(gb, kZTB_CLS_DONE)[0].data, 28), 1u);
}

TEST_F(ClsServerTest, FailedRequestsAnswerAFailedCompletion) {
  Peer& p = Connect();
  struct Case {
    const char* what;
    std::vector<u8> msg;
  } cases[] = {
      {"unknown base", Trans(kZTB_CLS_OP_INSERT, 1, FOURCC("NONE"), kCLIP, 9, 1, WireRecords(kCLIP, 1, 1, 1))},
      {"table 0", Trans(kZTB_CLS_OP_QUERY, 1, FOURCC("DSDB"), 0, 9, 0, Query(kCLIP, 1), 0, 44)},
      {"unknown table", Trans(kZTB_CLS_OP_DELETE, 1, FOURCC("DSDB"), FOURCC("NONE"), 9, 1, WORD(1))},
  };
  // The header of each request is intact, so the failed completion can repeat its cursor id,
  // operation and sequence. The second case carries sequence 44 to show that the number sent comes
  // back, not just a zero.
  for (const Case& c : cases) {
    Send(p, kZTB_CLS_TRANS, c.msg);
    std::vector<Msg> got = Got(p);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].code, kZTB_CLS_DONE);
    EXPECT_EQ(BE(got[0].data, 28), 0u) << c.what;
    EXPECT_EQ(BE(got[0].data, 12), 9u) << c.what;
    EXPECT_EQ(BE16(got[0].data, 18), BE16(c.msg, 18)) << c.what;
    EXPECT_EQ(BE(got[0].data, 36), BE(c.msg, 36)) << "the client can end the query it waits for";
  }
}

TEST_F(ClsServerTest, QueryResultsAreCutToThePipesPacketSize) {
  Peer& p = Connect(kLOCAL_IP, 1024);
  ZTBTABLE* t = Table(kCLIP);
  // With packets of 1024 bytes a result message may carry 980 bytes of records. The assertion
  // after it makes sure that at least one record fits, without which the test would prove nothing
  // about cutting.
  const u32 limit = 1024 - 44;
  ASSERT_EQ(ZTB_CLS_RESULT_BYTES(p.s), limit);
  ASSERT_LT(t->working.recordSize, limit);
  for (u32 first = 1000; first < 1040; first += 10) ASSERT_EQ(InsertRemote(p, kCLIP, first, 10), 1u);
  Send(p, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_QUERY, 0, DSDB(), kCLIP, 8, 0, Query(kCLIP, 0), 0, 71));
  std::vector<Msg> got = Got(p);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().code, kZTB_CLS_DONE) << "the completion is the job's last message";
  u32 records = 0, messages = 0;
  for (const Msg& m : Of(got, kZTB_CLS_RESULTS)) {
    messages++;
    const u32 length = BE(m.data, 20), count = BE(m.data, 24);
    EXPECT_LE(length, limit);
    EXPECT_EQ(length, count * t->working.recordSize) << "view layout";
    EXPECT_EQ(m.data.size(), 48u + length);
    EXPECT_EQ(BE(m.data, 36), 71u);
    EXPECT_EQ(BE(m.data, 12), 8u);
    records += count;
  }
  EXPECT_EQ(records, 40u);
  // A lower bound by total size: with records of 200 bytes, 40 * 200 / 980 gives at least 8
  // messages. The real number is higher when the limit is no multiple of the record size, as
  // records are not split.
  EXPECT_GE(messages, 40u * t->working.recordSize / limit);
  const Msg& done = got.back();
  EXPECT_EQ(BE16(done.data, 18), kZTB_CLS_OP_QUERY);
  // In the completion of a query the word at 20 is the number of records, not a data length.
  EXPECT_EQ(BE(done.data, 20), 40u) << "records delivered in all";
  EXPECT_EQ(BE(done.data, 28), 1u);
  EXPECT_EQ(BE(done.data, 36), 71u);

  // Nothing matches: the completion alone.
  u8 name[32] = {5, 'n', 'o', 'n', 'e', '!'};
  // No match is a success with 0 records, which the client has to tell from a failed query by the
  // word at 28.
  Send(p, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_QUERY, 1, DSDB(), kCLIP, 8, 0, Query(kCLIP, 1, kNAME, name), 0, 72));
  got = Got(p);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, kZTB_CLS_DONE);
  EXPECT_EQ(BE(got[0].data, 20), 0u);
  EXPECT_EQ(BE(got[0].data, 28), 1u);

  // By ids: the filter byte comes back in results and completion.
  std::vector<u8> ids = WORD(1003);
  Send(p, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_QUERY_BY_IDS, 1, DSDB(), kCLIP, 8, 1, ids, 1, 73));
  got = Got(p);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, kZTB_CLS_RESULTS);
  EXPECT_EQ(BE(got[0].data, 24), 1u);
  EXPECT_EQ(BE(got[0].data, 48), 1003u);
  EXPECT_EQ(got[0].data[32], 1);
  EXPECT_EQ(got[1].code, kZTB_CLS_DONE);
  EXPECT_EQ(got[1].data[32], 1);

  // On the first mounted base: stored layout, and the completion names the base that answered.
  Send(p, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_QUERY_FIRST, 0, 0, kCLIP, 8, 0,
                                Query(kCLIP, 1, 0, nullptr, kZTB_QF_FIRST_BASE), 0, 74));
  got = Got(p);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(BE(got[0].data, 20), BE(got[0].data, 24) * t->stored.recordSize);
  EXPECT_EQ(got.back().code, kZTB_CLS_DONE);
  EXPECT_EQ(BE(got.back().data, 4), DSDB());
  EXPECT_EQ(BE(got.back().data, 20), 40u);
}

TEST_F(ClsServerTest, AbortAnswersOnlyWhenAsked) {
  Peer& p = Connect();
  ASSERT_EQ(InsertRemote(p, kCLIP, 1, 5), 1u);
  // A query in the queue is aborted before it runs: its completion fails.
  Send(p, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_QUERY, 1, DSDB(), kCLIP, 3, 0, Query(kCLIP, 1), 0, 10));
  Send(p, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_ABORT, 1, DSDB(), kCLIP, 3, 0, {}, 0, 11));
  std::vector<Msg> got = Got(p);
  ASSERT_EQ(got.size(), 1u) << "only the query's own completion";
  EXPECT_EQ(BE16(got[0].data, 18), kZTB_CLS_OP_QUERY);
  EXPECT_EQ(BE(got[0].data, 28), 0u);
  EXPECT_TRUE(Of(got, kZTB_CLS_RESULTS).empty());

  // The flag byte 1 asks for an answer. Nothing is left to abort by now, so the completion reports
  // 0 and returns the flag.
  Send(p, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_ABORT, 1, DSDB(), kCLIP, 3, 0, {}, 1, 12));
  got = Got(p);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, kZTB_CLS_DONE);
  EXPECT_EQ(BE16(got[0].data, 18), kZTB_CLS_OP_ABORT);
  EXPECT_EQ(BE(got[0].data, 28), 0u);
  EXPECT_EQ(got[0].data[32], 1);

  // Another pipe's abort for the same cursor id leaves this pipe's query alone.
  Peer& q = Connect();
  // Cursor ids are chosen by the clients and may coincide, so an abort must go by pipe and id. The
  // query still delivers its five records.
  Send(p, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_QUERY, 1, DSDB(), kCLIP, 3, 0, Query(kCLIP, 1), 0, 20));
  Send(q, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_ABORT, 1, DSDB(), kCLIP, 3, 0, {}, 0, 21));
  got = Got(p);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(BE(got.back().data, 28), 1u);
  EXPECT_EQ(BE(got.back().data, 20), 5u);
}

TEST_F(ClsServerTest, ResultSetsAreFetchedAndPacedDeliveryWaitsForContinue) {
  Peer& p = Connect(kLOCAL_IP, 1024);
  ZTBTABLE* t = Table(kCLIP);
  for (u32 first = 1; first <= 30; first += 10) ASSERT_EQ(InsertRemote(p, kCLIP, first, 10), 1u);
  // Into the server-side result set: nothing but the completion comes back.
  Send(p, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_QUERY, 1, DSDB(), kCLIP, 6, 0,
                                Query(kCLIP, 1, 0, nullptr, kZTB_QF_RESULTSET), 0, 30));
  std::vector<Msg> got = Got(p);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, kZTB_CLS_DONE);
  EXPECT_EQ(BE(got[0].data, 28), 1u);
  // The range is a start counted from 0 and a number of records. Start 25 with 5 records gives ids
  // 26 to 30, since the set holds ids 1 to 30 in order.
  std::vector<u8> range = WORD(25);
  std::vector<u8> n = WORD(5);
  range.insert(range.end(), n.begin(), n.end());
  Send(p, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_FETCH, 1, DSDB(), kCLIP, 6, 0, range, 0, 31));
  got = Got(p);
  ASSERT_FALSE(got.empty());
  u32 records = 0;
  for (const Msg& m : Of(got, kZTB_CLS_RESULTS)) {
    EXPECT_EQ(BE(m.data, 20), BE(m.data, 24) * t->stored.recordSize);
    // The expected id goes on from the messages before: after one with 4 records, the next must
    // begin with 26 + 4 = 30.
    for (u32 i = 0; i < BE(m.data, 24); i++) EXPECT_EQ(BE(m.data, 48 + i * t->stored.recordSize), 26 + records + i);
    records += BE(m.data, 24);
  }
  EXPECT_EQ(records, 5u);
  EXPECT_EQ(got.back().code, kZTB_CLS_DONE);
  EXPECT_EQ(BE(got.back().data, 28), 1u);

  // Paced: one delivery, then nothing until the client asks for more.
  Send(p, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_QUERY, 1 | kZTB_CF_FLOW, DSDB(), kCLIP, 6, 0, Query(kCLIP, 1), 0, 32));
  got = Got(p);
  ASSERT_EQ(got.size(), 1u) << "paused after the first delivery";
  EXPECT_EQ(got[0].code, kZTB_CLS_RESULTS);
  u32 delivered = BE(got[0].data, 24);
  Send(Connect(), kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_CONTINUE, 1, DSDB(), kCLIP, 6, 0, {}));
  EXPECT_TRUE(Got(p).empty()) << "another pipe's continue for the same cursor id";
  // Each continue releases a further delivery. The limit of 40 rounds turns a stalled delivery
  // into a failed count instead of an endless loop.
  for (int i = 0; i < 40 && delivered < 30; i++) {
    Send(p, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_CONTINUE, 1, DSDB(), kCLIP, 6, 0, {}));
    for (const Msg& m : Of(Got(p), kZTB_CLS_RESULTS)) delivered += BE(m.data, 24);
  }
  EXPECT_EQ(delivered, 30u);
}

// ---- the pipe closing ----

TEST_F(ClsServerTest, ClosedPipeLosesEveryEntryInEveryBaseAndHearsNothingMore) {
  QVFSSPEC folder = HomeSpec();
  other = ZTB_BASE_NEW(&folder, PSTR("Other"), kOTHR);
  ASSERT_NE(other, nullptr);
  // The second base uses the same table id on purpose, so its entry can be told from the first
  // base's just by the base it is in.
  ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(other, PSTR("Things"), kCLIP));
  ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(other, kCLIP, kNAME, PSTR("Name"), kZTB_FT_STR31, 0, 0));
  ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_END(other, kCLIP));
  ASSERT_TRUE(ZTB_BASE_MOUNT(other));
  Peer& gone = Connect();
  Peer& stays = Connect();
  Open(gone, 1, kCLIP, 1);
  Open(gone, 2, kCONT, 1);
  Send(gone, kZTB_CLS_OPEN, Curs(1, kOTHR, kCLIP, 3));
  Got(gone);
  Open(stays, 1, kCLIP, 1);
  ASSERT_EQ(Entries(base, gone.s), 2u);
  ASSERT_EQ(Entries(other, gone.s), 1u);
  // A query of the closing pipe still queued never answers on the reused pipe.
  ASSERT_EQ(InsertRemote(stays, kCLIP, 1, 3), 1u);
  // Takes the echo of the insert above, which the closing pipe still had a right to, so that the
  // last check sees just what comes after the close.
  Got(gone);
  Send(gone, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_QUERY, 1, DSDB(), kCLIP, 1, 0, Query(kCLIP, 1), 0, 5));
  // The close arrives before Pump has run the query, so its job is still waiting and must not
  // answer later.
  ZTB_CLS_SERVER_STATUS(gone.s, kCLS_PIPE_CLOSED);
  EXPECT_EQ(Entries(base, gone.s), 0u);
  EXPECT_EQ(Entries(other, gone.s), 0u);
  EXPECT_EQ(Entries(base, stays.s), 1u);
  // An insert from the remaining client would have echoed to the closed pipe's cursor on this
  // table. The next line covers this echo and the queued query together.
  ASSERT_EQ(InsertRemote(stays, kCLIP, 10, 1), 1u);
  EXPECT_TRUE(Got(gone).empty());
}

// ---- access ----

TEST_F(ClsServerTest, UnknownPeersAreRefusedWithOneLogLine) {
  Peer& p = Connect(kFAR_IP);
  EXPECT_EQ(ZTB_CLS_ACCESS_FOR_PIPE(p.s), kZTB_CLS_ACCESS_NONE);
  Msg m = Open(p, 1, kCLIP, 1);
  EXPECT_TRUE(m.data.empty());
  EXPECT_EQ(Entries(base, p.s), 0u);
  // Kept in a variable because two texts are looked up in the same lines.
  std::vector<std::string> lines = Logged();
  EXPECT_TRUE(LoggedWith(lines, "Remote database access refused"));
  EXPECT_TRUE(LoggedWith(lines, "10.0.0.5"));
  Send(p, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_INSERT, 1, DSDB(), kCLIP, 1, 1, WireRecords(kCLIP, 1, 7, 1)));
  Send(p, kZTB_CLS_LIST, WORD(0));
  std::vector<Msg> got = Got(p);
  // Refused requests are answered in their usual form: the transaction with a failed completion,
  // the list without entries.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(BE(Of(got, kZTB_CLS_DONE)[0].data, 28), 0u);
  EXPECT_TRUE(Of(got, kZTB_CLS_LIST_REPLY)[0].data.empty());
  EXPECT_EQ(RecordCount(kCLIP), 0u);
  EXPECT_FALSE(LoggedText("Remote database access refused")) << "once per connection";
  // The partner server's pipe is let in.
  p.s->partnerServer = 1;
  EXPECT_EQ(ZTB_CLS_ACCESS_FOR_PIPE(p.s), kZTB_CLS_ACCESS_WRITE);
}

TEST_F(ClsServerTest, ReadOnlyPeersReadButNeitherWriteNorSwitchIntegrityOff) {
  ZTBCLSACCESS a;
  ZTB_CLS_ACCESS_DEFAULTS(&a);
  a.entries[a.count++] = ZTBCLSACCESSENTRY{0x0A000000, 0xFF000000, kZTB_CLS_MATCH_ADDRESS, kZTB_CLS_ACCESS_READ, {}};
  ASSERT_TRUE(ZTB_CLS_ACCESS_SET(&a));
  Peer& ro = Connect(kFAR_IP);
  Peer& rw = Connect();
  ASSERT_EQ(InsertRemote(rw, kCLIP, 1, 2), 1u);
  const u32 integrity = kZTB_CF_NO_TRIGGERS | kZTB_CF_ECHO_REPORT | kZTB_CF_NO_DEL_CHECK;
  // The read-only client's open succeeds with the three flags removed, both in the reply and in
  // the entry. The writing client sends the same flags below and keeps them.
  Msg m = Open(ro, 1, kCLIP, 1 | integrity);
  EXPECT_EQ(BE(m.data, 0), 1u) << "integrity flags are ignored";
  EXPECT_EQ(Entry(1, ro.s)->flags, 1u);
  m = Open(rw, 1, kCLIP, 1 | integrity);
  EXPECT_EQ(BE(m.data, 0), 1u | integrity);
  Got(ro);

  Send(ro, kZTB_CLS_TRANS, Trans(kZTB_CLS_OP_QUERY, 1, DSDB(), kCLIP, 1, 0, Query(kCLIP, 1), 0, 3));
  std::vector<Msg> got = Got(ro);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(BE(got.back().data, 20), 2u) << "reads are allowed";
  struct Case {
    const char* what;
    std::vector<u8> msg;
  } writes[] = {
      {"insert", Trans(kZTB_CLS_OP_INSERT, 1, DSDB(), kCLIP, 1, 1, WireRecords(kCLIP, 1, 50, 1))},
      {"modify", Trans(kZTB_CLS_OP_MODIFY, 1, DSDB(), kCLIP, 1, 1, WireRecords(kCLIP, 1, 1, 1, "changed"))},
      {"delete", Trans(kZTB_CLS_OP_DELETE, 1, DSDB(), kCLIP, 1, 1, WORD(1))},
      {"deleting query", Trans(kZTB_CLS_OP_QUERY, 1, DSDB(), kCLIP, 1, 0, Query(kCLIP, 1, 0, nullptr, kZTB_QF_DELETE))},
  };
  // A query that deletes what it finds is refused like the plain writes, so the server has to look
  // at the query's own flags and not just at the operation.
  for (const Case& c : writes) {
    Send(ro, kZTB_CLS_TRANS, c.msg);
    got = Got(ro);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].code, kZTB_CLS_DONE) << c.what;
    EXPECT_EQ(BE(got[0].data, 28), 0u) << c.what;
    EXPECT_TRUE(LoggedText("read-only peer may not write")) << c.what;
  }
  EXPECT_EQ(RecordCount(kCLIP), 2u);
  // The writing client has a cursor on this table, so a modification that went through would have
  // shown up as an echo.
  EXPECT_TRUE(Of(Got(rw), kZTB_CLS_ECHO_MODIFY).empty()) << "nothing changed";
}

// ---- malformed messages ----

TEST_F(ClsServerTest, MalformedTransactionsAreDroppedWithALogLine) {
  Peer& p = Connect();
  ZTBTABLE* t = Table(kCLIP);
  // The valid message the broken ones start from: two records and a count of 2. Each copy changes
  // a single number, so a drop can be put down to that number.
  std::vector<u8> insert = Trans(kZTB_CLS_OP_INSERT, 1, DSDB(), kCLIP, 1, 2, WireRecords(kCLIP, 1, 1, 2));
  std::vector<u8> tooMany = insert;
  PUT(tooMany, 24, 3);  // three records in the data of two
  std::vector<u8> longer = insert;
  PUT(longer, 20, u32(insert.size()));  // more data than the message holds
  std::vector<u8> hugeCount = insert;
  PUT(hugeCount, 24, 0x40000000);
  // The count is picked for 32-bit arithmetic: 0x40000001 ids of 4 bytes make 0x100000004, which
  // would wrap to 4, exactly the length of the one id sent. The server has to compare without that
  // overflow.
  std::vector<u8> ids = Trans(kZTB_CLS_OP_DELETE, 1, DSDB(), kCLIP, 1, 0x40000001, WORD(1));
  std::vector<u8> q = Query(kCLIP, 1);
  std::vector<u8> wrongSize = q;
  // The word at 8 of a query block is the record size.
  PUT(wrongSize, 8, t->stored.recordSize + 8);  // not the table's record size
  std::vector<u8> badKey = q;
  // Keys begin at 20 and take 24 bytes each, so the second starts at 44 and its offset is at 48.
  // The record size itself is the first value that lies outside the record.
  PUT(badKey, 20 + 24 * 1 + 4, t->stored.recordSize);  // the second key's offset: past the record
  std::vector<u8> badType = q;
  // In a key the type is at 1 and the operator at 21. The operator is set so that the key counts
  // as a condition.
  badType[20 + 24 * 1 + 1] = kZTB_FT_STR255;  // a key that claims another type than its field
  badType[20 + 24 * 1 + 21] = kZTB_OP_EQUAL;
  // A fetch needs a start and a count, eight bytes, and gets just the first four.
  std::vector<u8> shortFetch = Trans(kZTB_CLS_OP_FETCH, 1, DSDB(), kCLIP, 1, 0, WORD(0));
  struct Case {
    const char* what;
    std::vector<u8> msg;
    bool answered;  // the header was readable: a failed completion ends the client's wait
  } cases[] = {
      {"short header", std::vector<u8>(40, 0), false},
      {"length beyond the message", longer, false},
      {"unknown operation", Trans(99, 1, DSDB(), kCLIP, 1, 0, {}), false},
      {"more records than data", tooMany, true},
      {"huge record count", hugeCount, true},
      {"huge id count", ids, true},
      {"query record size", Trans(kZTB_CLS_OP_QUERY, 1, DSDB(), kCLIP, 1, 0, wrongSize), true},
      {"query key offset", Trans(kZTB_CLS_OP_QUERY, 1, DSDB(), kCLIP, 1, 0, badKey), true},
      {"query key type", Trans(kZTB_CLS_OP_QUERY, 1, DSDB(), kCLIP, 1, 0, badType), true},
      {"query block cut short",
       Trans(kZTB_CLS_OP_QUERY, 1, DSDB(), kCLIP, 1, 0, std::vector<u8>(q.begin(), q.begin() + 30)), true},
      {"fetch without range", shortFetch, true},
  };
  for (const Case& c : cases) {
    // True even for a broken message: the filter takes the code as its own and then drops the
    // content.
    EXPECT_TRUE(Send(p, kZTB_CLS_TRANS, c.msg)) << c.what;
    std::vector<Msg> got = Got(p);
    if (c.answered) {
      ASSERT_EQ(got.size(), 1u) << c.what;
      EXPECT_EQ(BE(got[0].data, 28), 0u) << c.what;
    } else {
      EXPECT_TRUE(got.empty()) << c.what;
    }
    EXPECT_TRUE(LoggedText("Remote database message dropped")) << c.what;
  }
  EXPECT_EQ(RecordCount(kCLIP), 0u);
}

// ---- the access setting is stored ----

TEST_F(ClsServerTest, AccessSettingIsStoredAndReadBack) {
  QVFSSPEC folder = HomeSpec();
  ZTBCLSACCESS a;
  ZTB_CLS_ACCESS_DEFAULTS(&a);
  a.entries[a.count++] = ZTBCLSACCESSENTRY{0xC0A80000, 0xFFFF0000, kZTB_CLS_MATCH_ADDRESS, kZTB_CLS_ACCESS_READ, {}};
  ASSERT_TRUE(ZTB_CLS_ACCESS_SET(&a));
  ASSERT_TRUE(ZTB_CLS_ACCESS_SAVE(&folder));
  ZTBCLSACCESS defaults;
  ZTB_CLS_ACCESS_DEFAULTS(&defaults);
  // Puts the defaults back in force before loading. Without this the comparison would pass even if
  // the load did nothing.
  ZTB_CLS_ACCESS_SET(&defaults);
  ZTB_CLS_ACCESS_LOAD(&folder);
  ZTBCLSACCESS back;
  ZTB_CLS_ACCESS_GET(&back);
  // Compares all bytes of the struct, so the entries beyond count have to come back unchanged too.
  EXPECT_EQ(std::memcmp(&back, &a, sizeof a), 0);
  ZTBCLSACCESS bad = a;
  // One entry more than the array holds must be refused, as a later walk over count entries would
  // leave the array.
  bad.count = kZTB_CLS_ACCESS_MAX + 1;
  EXPECT_FALSE(ZTB_CLS_ACCESS_SET(&bad));
}

}  // namespace
