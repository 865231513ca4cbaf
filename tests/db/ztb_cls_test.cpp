// The remote database end to end: a serving engine (the container base behind a message server on
// a loopback TCP port) and client cursors on message clients connected to it. The engine runs on
// one thread, so the server is served from inside the clients' own service: every look of a
// client at its line first runs one pass of the message server and of the base. A mute server is
// not served and lets the test clock run instead, so the clients' waits time out. Every wait has a
// real-time deadline, after which the user-abort flag ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/ztb_cls_client.h"
#include "db/ztb_curs.h"
#include "db/ztb_query.h"
#include "db/ztb_swixel.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "net/cls_server.h"
#include "platform/os_clock.h"
#include "platform/os_event.h"
#include "platform/os_net.h"
#include "ztb_base_fixture.h"

namespace {

// The payload is copied when the message arrives, because the message buffer is handed on or
// disposed of right afterwards. A message without data is kept as an empty vector.
struct Wire {
  u32 code;
  std::vector<u8> data;
};

// The six words are copied raw, so one that held a pointer must not be followed after the hook has
// returned. That is why the text has its own copy.
struct Hooked {
  u16 msg;
  uintptr_t w[6];
  std::string text;  // message 17's text, copied while it lives
};
// A global, because the hook is a plain function that is given the cursor and not the test object.
// SetUp clears it, and reading it with [] for a cursor without messages creates an empty entry.
std::map<u32, std::vector<Hooked>> gHOOKED;  // by cursor id

// The hook given to the tests' cursors. The text of message 17 is a length byte followed by its
// characters, so 4 'b' 'u' 's' 'y' is kept as "busy". It answers 0 to each message.
u32 _RECORD(ZTBCURSOR* c, u16 message, ZTBCURSMSG* block, u32) {
  Hooked h{message, {}, {}};
  for (int i = 0; i < 6; i++) h.w[i] = block->w[i];
  if (message == 17 && block->w[0]) {
    auto* t = reinterpret_cast<const u8*>(block->w[0]);
    h.text.assign(reinterpret_cast<const char*>(t + 1), t[0]);
  }
  gHOOKED[c->cursorId].push_back(h);
  return 0;
}

// Reads a big-endian number from a recorded message: the bytes 00 00 00 78 give 120. The index is
// not checked against the size, so the message must have at least four bytes from there on.
u32 BE(const std::vector<u8>& v, size_t at) {
  return u32(v[at]) << 24 | u32(v[at + 1]) << 16 | u32(v[at + 2]) << 8 | u32(v[at + 3]);
}
u16 BE16(const std::vector<u8>& v, size_t at) { return u16(v[at] << 8 | v[at + 1]); }

std::string Text(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

class RemoteTest : public BaseTest {
 protected:
  // The address of a Client is the refcon of its message client, so it must stay where it is for
  // as long as the connection lives.
  struct Client {
    CLS_CLIENT* c = nullptr;
    std::vector<Wire> got;       // every message offered to the client program
    std::vector<i16> statuses;
  };
  CLS_SERVER* server = nullptr;
  ZTBBASE* blobs = nullptr;  // a second base, with a container field
  // Held through pointers so that growing the vector moves no Client. The refcons and the
  // references returned by Connect stay valid when further clients connect.
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<Wire> serverGot;  // every message offered to the server
  bool mute = false;
  bool oldServer = false;  // opens answered only in the older form, container writes with a bare 'ztbD'
  // Set while a pass of the serving side runs. A look at a client's line from inside that pass
  // then starts no second one.
  bool serving = false;
  // Set by Serve when the deadline has passed. It ends PumpUntil and makes TearDown report the
  // failure, even if the test's own checks went through.
  bool overran = false;
  std::chrono::steady_clock::time_point deadline;
  // ServingCount is given nothing but the pipe, so it finds the running test here.
  static inline RemoteTest* gT = nullptr;
  // The count function each wrapped pipe had before Wrap replaced it. ServingCount passes the call
  // on to it.
  static inline std::map<CLS_PIPE*, CLS_PIPE_COUNT_FN> gCounts;

  // Records the message before anyone handles it, since the handler may take over the buffer. A
  // handler that answers 0 has not taken it, and it is disposed of here. AnswerAsOldServer only
  // reads the data, so on that path it is disposed of here too.
  static u32 ServerData(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
    auto* t = static_cast<RemoteTest*>(refcon);
    const u8* b = static_cast<const u8*>(data);
    t->serverGot.push_back(Wire{code, b ? std::vector<u8>(b, b + size) : std::vector<u8>()});
    if (t->oldServer && t->AnswerAsOldServer(code, data, size, pipe)) {
      MEM_DISPOSE_PTR(&data);
      return 1;
    }
    if (!ZTB_CLS_SERVER_DATA(t->server, code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
    return 1;
  }
  static void ServerStatus(CLS_PIPE* pipe, i16 status, void*) { ZTB_CLS_SERVER_STATUS(pipe, status); }
  // The same ownership rule as in ServerData: copy first, then offer the message to the cursors'
  // handler, and dispose of the buffer if that answers 0.
  static u32 ClientData(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
    auto* k = static_cast<Client*>(refcon);
    const u8* b = static_cast<const u8*>(data);
    k->got.push_back(Wire{code, b ? std::vector<u8>(b, b + size) : std::vector<u8>()});
    if (!ZTB_CLS_CLIENT_DATA(code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
    return 1;
  }
  // The wakeup status has to leave before the vector is touched, because statuses has no lock and
  // the other statuses are recorded on the test's thread.
  static void ClientStatus(CLS_PIPE* pipe, i16 status, void* refcon) {
    if (status == kCLS_PIPE_WAKEUP) return;  // from the notifier thread
    static_cast<Client*>(refcon)->statuses.push_back(status);
    ZTB_CLS_CLIENT_STATUS(pipe, status);
  }
  // Stands in for a client pipe's count function. It serves first and counts afterwards, so an
  // answer produced in this pass can already be seen by the same look. A pipe without a saved
  // function answers false and leaves count alone.
  static bool ServingCount(CLS_PIPE* p, u16* count) {
    if (gT) gT->Serve();
    auto it = gCounts.find(p);
    return it != gCounts.end() && it->second(p, count);
  }

  // What a server of the older protocol answers to opens and container writes.
  bool AnswerAsOldServer(u32 code, const void* data, u32 size, CLS_PIPE* pipe) {
    // The "|| true" reports the message as handled whatever the send returned. The answer carries
    // no data at all, not even a header with an outcome.
    if (code == kZTB_CLS_CONT_WRITE) return CLS_SERVER_SEND(server, pipe, nullptr, kZTB_CLS_CONT_WRITTEN, 0) || true;
    // Other messages go on to the regular server, so an old server differs only in opens and
    // container writes.
    if (code != kZTB_CLS_OPEN) return false;
    ZTBCLSCURS req;
    ZTBTABLE* t = ZTB_CLS_CURS_DECODE(data, size, &req) ? Table(req.tableId) : nullptr;
    // In a request the field-count slot carries the protocol version. The client's first try with
    // 5 gets an empty reply, which refuses it, and its second try with 4 passes here.
    if (!t || req.fieldCount != kZTB_CLS_VERSION_OLD) {
      CLS_SERVER_SEND(server, pipe, nullptr, kZTB_CLS_OPEN_REPLY, 0);
      return true;
    }
    // The reply starts as a copy of the request, so it keeps the cursor id the client will look
    // for. The description then replaces the bytes from 16 on, and with them the version by the
    // real field count. The change to wire order comes last, once the values are set.
    ZTBCLSCURS head = req;
    head.flags |= kZTB_CF_STORED;
    std::memcpy(reinterpret_cast<u8*>(&head) + 16, &t->stored, kZTB_DESC_SIZE);
    head.fieldSlot = 0;
    _ZTB_SWIXEL_CLS_CURS(&head);
    std::vector<u8> answer(reinterpret_cast<u8*>(&head), reinterpret_cast<u8*>(&head) + sizeof head);
    for (u16 i = 0; i < t->stored.fieldCount; i++) {
      // A copy, because the change to wire order works in place and must not reach the table's own
      // description. The odd compareSlot value would show up in the client's field if the client
      // read past the shorter field size.
      ZTBFIELD f = t->stored.fields[i];
      f.compareSlot = 0xEEEEEEEE;  // not sent: the older fields end before it
      _ZTB_SWIXEL_FIELD(&f, 1);
      answer.insert(answer.end(), reinterpret_cast<u8*>(&f), reinterpret_cast<u8*>(&f) + kZTB_CLS_OLD_FIELD_SIZE);
    }
    CLS_SERVER_SEND(server, pipe, answer.data(), kZTB_CLS_OPEN_REPLY, u32(answer.size()));
    return true;
  }

  void SetUp() override {
    BaseTest::SetUp();
    gT = this;
    gHOOKED.clear();
    // One deadline for the whole test, not one per wait: everything after this line shares the 40
    // seconds.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    ASSERT_TRUE(CLS_INIT());
    base = OpenContainers();
    ASSERT_NE(base, nullptr);
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = 4;
    st.keepAlive = 250;  // the mute server's waits run the clock for minutes
    server = CLS_SERVER_INIT(&st, ServerData, nullptr, ServerStatus, nullptr, this);
    ASSERT_NE(server, nullptr);
  }
  // Takes things down from the users to the used: cursors before the clients they point to,
  // clients before the server, the server before the second base. The server is unmuted first, so
  // that closing is served rather than left to time out.
  void TearDown() override {
    mute = false;
    for (ZTBCURSOR* c = gCURSORS; c;) {
      // Read before the dispose, which takes c by address and ends the cursor it points to.
      // Cursors without a client are passed over.
      ZTBCURSOR* next = c->next;
      if (c->client) ZTB_CURS_DISPOSE(&c);
      c = next;
    }
    for (auto& k : clients) CLS_CLIENT_KILL(k->c);
    clients.clear();
    if (server) CLS_SERVER_KILL(server);
    server = nullptr;
    if (blobs) ZTB_BASE_KILL(&blobs);
    ZTBCLSACCESS access;
    // The access table, like the cancel flag below, is global. Without this reset the read-only
    // table of one test would also rule the next one.
    ZTB_CLS_ACCESS_DEFAULTS(&access);
    ZTB_CLS_ACCESS_SET(&access);
    OS_EVENT_SET_USER_CANCEL(false);
    // Cleared after the clients and the server are gone, so a look at a line while they close
    // still finds its own count function.
    gCounts.clear();
    gT = nullptr;
    EXPECT_FALSE(overran) << "a wait passed the test's deadline";
    BaseTest::TearDown();
  }

  // One pass of the serving side; a mute server lets two seconds of test time pass instead.
  void Serve() {
    if (serving) return;
    // Checked before mute, so that a test whose server never answers is ended as well. The cancel
    // flag gets the client code out of a wait of its own, which PumpUntil cannot reach.
    if (std::chrono::steady_clock::now() > deadline) {
      overran = true;
      OS_EVENT_SET_USER_CANCEL(true);
      return;
    }
    if (mute) {
      // Time moves by looks, not by the real clock: five looks let ten seconds of test time pass,
      // so a long timeout is over almost at once.
      OS_CLOCK_ADVANCE_US(2000000);
      return;
    }
    serving = true;
    _QV_CORE_YIELD_TO_CORE(0);  // the serving program's idle: its listeners and its bases' hooks
    CLS_SERVER_IDLE(server);
    // Walks the list of bases rather than serving only base, so the second base of the container
    // test is served too.
    for (ZTBBASE* b = ZTB_BASE_GET_LIST(); b; b = b->next) _ZTB_BASE_IDLE(b);
    serving = false;
  }
  // Puts ServingCount in front of the pipe's own count function. The check for ServingCount
  // matters: wrapping twice would save ServingCount as its own original, and it would then call
  // itself without end.
  void Wrap(Client& k) {
    CLS_PIPE* p = k.c->pipe;
    if (!p || p->count == ServingCount) return;
    gCounts[p] = p->count;
    p->count = ServingCount;
  }
  // One round for both sides. Each client is wrapped anew every time, since a client that
  // reconnects may have a pipe that is not wrapped yet. The explicit Serve keeps the server going
  // when no client looks at its line.
  void Pump() {
    for (auto& k : clients) {
      Wrap(*k);
      CLS_CLIENT_IDLE(k->c);
    }
    Serve();
    OS_NET_READY_WAIT(1);
  }
  template <typename F>
  bool PumpUntil(F cond) {
    // The condition is tested before the deadline, so one that already holds returns true without
    // a pass, and one met by the last pass still counts.
    while (!cond()) {
      if (overran || std::chrono::steady_clock::now() > deadline) return false;
      Pump();
    }
    return true;
  }
  // Passes enough for every message in flight to arrive and be answered.
  void Settle() {
    // A fixed number of passes, for checks that something does not arrive, where there is no
    // condition to wait for.
    for (int i = 0; i < 200; i++) Pump();
  }

  // n counts open pipes only, because the closed ones are skipped before n is lowered. Once the
  // first client has closed, ServerPipe(0) is therefore the pipe of the second.
  CLS_PIPE* ServerPipe(int n = 0) {
    for (CLS_PIPE* p = server->pipes; p; p = p->next)
      if (CLS_PIPE_IS_OPEN(p) && n-- == 0) return p;
    return nullptr;
  }
  static bool Configured(CLS_CLIENT* c) { return c->pipe && (c->pipe->flags & kCLS_PIPE_F_BATCHING); }

  Client& Connect() {
    clients.push_back(std::make_unique<Client>());
    Client& k = *clients.back();
    k.c = CLS_CLIENT_INIT(ClientData, nullptr, ClientStatus, &k);
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, "127.0.0.1");
    // The port is read back from the running server's settings, as SetUp does not choose one.
    a.port = i16(server->settings.tcpPort);
    EXPECT_TRUE(CLS_CLIENT_OPEN(k.c, &a));
    Wrap(k);
    // The server must have n + 1 open pipes before the test goes on: the third client has n = 2
    // and waits for three. This holds only while the earlier clients are still connected.
    const int n = int(clients.size()) - 1;
    EXPECT_TRUE(PumpUntil([&] { return Configured(k.c) && ServerPipe(n); }));
    return k;
  }

  // Waits for the server's answer unless the flags hold kZTB_CF_NO_WAIT. The result is null when
  // the server refuses the table.
  ZTBCURSOR* Open(Client& k, u32 tableId, u32 flags = 0) {
    return ZTB_CURS_NEW(base->baseId, tableId, flags, k.c, _RECORD, 0);
  }
  static std::vector<u16> Msgs(const ZTBCURSOR* c) {
    std::vector<u16> v;
    for (auto& h : gHOOKED[c->cursorId]) v.push_back(h.msg);
    return v;
  }
  static int Count(const std::vector<Wire>& got, u32 code) {
    int n = 0;
    for (auto& w : got) n += w.code == code;
    return n;
  }
  // The open-cursor entries the server keeps for a pipe.
  int Registered(CLS_PIPE* pipe) {
    // Entries whose cursorId is 0 are not counted. Only base is searched, so cursors on the second
    // base do not show up here.
    int n = 0;
    for (ZTBOPENCURSOR* e = base->openCursors; e; e = e->next) n += e->cursorId && e->pipe == pipe;
    return n;
  }
  // Records inserted through the remote cursor: new ids from the server, the given names.
  bool InsertNamed(ZTBCURSOR* c, const std::vector<std::string>& names) {
    // Set 1 is the selection, the records being prepared for writing, while set 0 is the found set
    // of a query. The selection still holds the records after the insert, so a test can read their
    // ids from set 1.
    if (!ZTB_CURS_SELECTION_CREATE(c, u32(names.size()), 1)) return false;
    for (u32 i = 0; i < names.size(); i++) {
      Str255 p;
      QV_PSTR_FROM_C(p, names[i].c_str(), 63);
      // The size includes the length byte: "clip 7" has six characters and is set with 7 bytes.
      if (!ZTB_CURS_FIELD_SET_EXTENDED(c, 1, kNAME, i, p, p[0] + 1u, 1)) return false;
    }
    return ZTB_CURS_SELECTION_INSERT(c, 1);
  }
  // A new query has no condition yet and so finds every record. With wait 0 it returns while the
  // query is still pending.
  bool QueryAll(ZTBCURSOR* c, u8 wait = 1) {
    ZTB_CURS_SET_QUERY(c, ZTB_QUERY_NEW(&c->desc));
    return ZTB_CURS_QUERY(c, nullptr, wait);
  }
  std::string Name(ZTBCURSOR* c, u8 set, u32 n) {
    // Zeroed first, so that a field that is not written reads as an empty name and not as leftover
    // bytes.
    Str255 s{};
    ZTB_CURS_FIELD_GET(c, set, kNAME, n, s, 64);
    return Text(s);
  }
  // A message from the server's side of the pipe, as a faulty or hostile server would send it.
  void ServerSends(u32 code, const std::vector<u8>& bytes, int pipe = 0) {
    // ASSERT leaves only this helper, not the calling test. After Settle the client has had its
    // passes to take or drop the message, so callers can check the effect straight away.
    ASSERT_TRUE(CLS_SERVER_SEND(server, ServerPipe(pipe), bytes.data(), code, u32(bytes.size())));
    Settle();
  }
  // Builds the header alone; the caller appends the data. Nothing compares length and count with
  // that data, which lets a test state sizes that do not match. Fields that are not passed stay 0.
  static std::vector<u8> Header(u32 baseId, u32 tableId, u32 cursorId, u16 op, u32 length, u32 count, u32 seq) {
    ZTBCLSTRANS h{};
    h.baseId = baseId;
    h.tableId = tableId;
    h.cursorId = cursorId;
    h.operation = op;
    h.length = length;
    h.count = count;
    h.sequence = seq;
    std::vector<u8> v(kZTB_CLS_TRANS_SIZE);
    ZTB_CLS_TRANS_ENCODE(&h, v.data());
    return v;
  }
};

// ---- opening ----

TEST_F(RemoteTest, OpeningTakesTheServedDescriptionAndFlagsAndRegistersTheCursor) {
  Client& k = Connect();
  struct Case {
    u32 table;
    u32 storedFlag;  // the server settles bit 0 for a table without a separate view layout
  } cases[] = {{kCONT, 1}, {kCLIP, 0}};
  for (const Case& cs : cases) {
    ZTBCURSOR* c = Open(k, cs.table);
    ASSERT_NE(c, nullptr);
    const ZTBTABLE* t = Table(cs.table);
    // The flag the server settled tells which of the two descriptions it must have sent: the
    // stored one for kCONT, the working one for kCLIP.
    const ZTBDESC& served = cs.storedFlag ? t->stored : t->working;
    EXPECT_EQ(c->flags & kZTB_CF_STORED, cs.storedFlag);
    EXPECT_EQ(c->desc.fieldCount, served.fieldCount);
    EXPECT_EQ(c->desc.recordSize, served.recordSize);
    for (u16 i = 0; i < served.fieldCount; i++) {
      EXPECT_EQ(c->desc.fields[i].id, served.fields[i].id);
      EXPECT_EQ(c->desc.fields[i].offset, served.fields[i].offset);
      EXPECT_EQ(c->desc.fields[i].size, served.fields[i].size);
    }
    EXPECT_TRUE(c->mounted);
    EXPECT_EQ(Msgs(c), std::vector<u16>({14}));
  }
  // The request carried version 5 in the field-count slot.
  ASSERT_GE(Count(serverGot, kZTB_CLS_OPEN), 2);
  EXPECT_EQ(serverGot[0].data.size(), 100u);
  EXPECT_EQ(BE16(serverGot[0].data, 28), 5);
  // Both cursors are still open and share one connection, so its pipe has two entries.
  EXPECT_EQ(Registered(ServerPipe()), 2);
}

TEST_F(RemoteTest, ARefusedOpenIsTriedOnceMoreInTheOlderFormAndTheCursorIsDisposed) {
  Client& k = Connect();
  // The head of the cursor list. Finding the same head afterwards shows that the refused cursor
  // was taken out again.
  ZTBCURSOR* before = gCURSORS;
  EXPECT_EQ(Open(k, FOURCC("NONE")), nullptr);
  EXPECT_EQ(gCURSORS, before);
  std::vector<u16> versions;
  for (auto& w : serverGot)
    if (w.code == kZTB_CLS_OPEN) versions.push_back(BE16(w.data, 28));
  EXPECT_EQ(versions, std::vector<u16>({5, 4}));
  Settle();
  EXPECT_EQ(Registered(ServerPipe()), 0);
}

TEST_F(RemoteTest, AnOpenAnsweredAfterTheWaitGaveUpStillMountsTheCursor) {
  Client& k = Connect();
  ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, 0, 0, k.c, _RECORD, 0);  // not mounted yet
  ASSERT_NE(c, nullptr);
  mute = true;
  // The request goes out, but the muted server lets the test clock run until the wait gives up.
  // The request is still in the line, so the first passes after unmuting answer it and the cursor
  // mounts late.
  EXPECT_FALSE(_ZTB_CLS_CURS_MOUNT(c, kCONT, 1));
  EXPECT_FALSE(c->mounted);
  EXPECT_TRUE(Msgs(c).empty());
  mute = false;
  ASSERT_TRUE(PumpUntil([&] { return c->mounted != 0; }));
  EXPECT_EQ(Msgs(c), std::vector<u16>({14}));
  EXPECT_EQ(c->desc.tableId, kCONT);
  EXPECT_NE(c->desc.fields, nullptr);
}

TEST_F(RemoteTest, AnOlderServerIsOpenedInTheOlderFormAndItsBareWriteAnswerCountsAsStored) {
  oldServer = true;
  Client& k = Connect();
  ZTBCURSOR* c = Open(k, kCONT);
  ASSERT_NE(c, nullptr);
  std::vector<u16> versions;
  for (auto& w : serverGot)
    if (w.code == kZTB_CLS_OPEN) versions.push_back(BE16(w.data, 28));
  EXPECT_EQ(versions, std::vector<u16>({5, 4}));
  const ZTBDESC& stored = Table(kCONT)->stored;
  ASSERT_EQ(c->desc.fieldCount, stored.fieldCount);
  EXPECT_EQ(c->desc.recordSize, stored.recordSize);
  for (u16 i = 0; i < stored.fieldCount; i++) {
    EXPECT_EQ(c->desc.fields[i].id, stored.fields[i].id);
    EXPECT_EQ(c->desc.fields[i].type, stored.fields[i].type);
    EXPECT_EQ(c->desc.fields[i].offset, stored.fields[i].offset);
    // Would be 0xEEEEEEEE, or bytes of the next field, if the client had read fields of the newer
    // size.
    EXPECT_EQ(c->desc.fields[i].compareSlot, 0u);
  }
  EXPECT_EQ(c->flags & kZTB_CF_STORED, 1u);
  EXPECT_EQ(Msgs(c), std::vector<u16>({14}));
  // The regular server refuses this very write, because kNAME is not a container field. The true
  // result can therefore only come from taking the bare answer as success.
  ZTBCONTREF ref{};
  char data[] = "hello";
  EXPECT_TRUE(_ZTB_CLS_CONT_WRITE(c, 1, &ref, kNAME, data, 5, 1));
}

TEST_F(RemoteTest, AnOpenWithoutWaitingMountsWhenItsAnswerComes) {
  Client& k = Connect();
  ZTBCURSOR* c = Open(k, kCONT, kZTB_CF_NO_WAIT);
  ASSERT_NE(c, nullptr);
  // Still unmounted here, since opening without a wait runs no pass that could bring the answer.
  // That answer has a message code of its own.
  EXPECT_FALSE(c->mounted);
  ASSERT_TRUE(PumpUntil([&] { return c->mounted != 0; }));
  EXPECT_EQ(Count(k.got, kZTB_CLS_OPEN_ASYNC_REPLY), 1);
  EXPECT_EQ(Msgs(c), std::vector<u16>({14}));
}

TEST_F(RemoteTest, ACloneMountsAtTheServerAndDisposeUnregisters) {
  Client& k = Connect();
  ZTBCURSOR* c = Open(k, kCONT);
  ASSERT_NE(c, nullptr);
  ZTBCURSOR* clone = ZTB_CURS_CLONE(c, 8, 0);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(Msgs(clone), std::vector<u16>({14}));  // once, not once per mount step
  EXPECT_EQ(Registered(ServerPipe()), 2);
  ZTB_CURS_DISPOSE(&clone);
  ZTB_CURS_DISPOSE(&c);
  ASSERT_TRUE(PumpUntil([&] { return Registered(ServerPipe()) == 0; }));
  EXPECT_EQ(Count(serverGot, kZTB_CLS_CLOSE), 2);
}

// ---- ids and tables ----

TEST_F(RemoteTest, NewIdsComeFromTheServerInConsecutiveRuns) {
  Client& k = Connect();
  ZTBCURSOR* c = Open(k, kCONT);
  ASSERT_NE(c, nullptr);
  // A call returns the first id of its run: the first three ids are first to first + 2, so the
  // next run starts at first + 3 and the single id after it is first + 6.
  const u32 first = ZTB_CURS_GET_NEW_IDS(c, 3);
  ASSERT_NE(first, kZTB_NO_ID);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(ZTB_CURS_GET_NEW_IDS(c, 3), first + 3);
  EXPECT_EQ(ZTB_CURS_GET_NEW_ID(c), first + 6);
  // The two failures have different values: kZTB_NO_ID when the server does not answer in time, 0
  // when there is no connection. A caller has to check for both.
  mute = true;
  EXPECT_EQ(ZTB_CURS_GET_NEW_ID(c), kZTB_NO_ID);  // no answer
  mute = false;
  CLS_CLIENT_CLOSE(k.c);
  EXPECT_EQ(ZTB_CURS_GET_NEW_ID(c), 0u);  // not online
}

TEST_F(RemoteTest, TablesAreListedByTheServer) {
  Client& k = Connect();
  u16 n = 0;
  ZTBTABLELISTENTRY* list = ZTB_LIST_TABLES(0, k.c, &n);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(n, 2);
  std::vector<std::pair<u32, std::string>> got;
  for (u16 i = 0; i < n; i++) {
    EXPECT_EQ(list[i].baseId, base->baseId);
    got.emplace_back(list[i].tableId, Text(list[i].name));
  }
  MEM_DISPOSE_PTR(&list);
  // Both lists are sorted because the order in which the server lists its tables is not part of
  // the check.
  std::sort(got.begin(), got.end());
  std::vector<std::pair<u32, std::string>> want = {{kCLIP, "Clips"}, {kCONT, "Containers"}};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(ZTB_LIST_TABLES(FOURCC("NONE"), k.c, &n), nullptr);
  EXPECT_EQ(n, 0);
}

// ---- writes and queries ----

TEST_F(RemoteTest, AWaitingInsertSkipsRecordsWithoutIdAndAnswersTheOutcome) {
  Client& k = Connect();
  ZTBCURSOR* c = Open(k, kCONT);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 3, 1));
  // Takes the id from the second of the three records, so two remain to be sent. The message
  // states 2 records and twice the record size, and is 48 header bytes longer than that.
  ASSERT_TRUE(ZTB_CURS_FIELD_SET_BY_VAL(c, 1, FOURCC("NULL"), 1, kZTB_NO_ID));
  gHOOKED.clear();
  serverGot.clear();
  EXPECT_TRUE(ZTB_CURS_SELECTION_INSERT(c, 1));
  const std::vector<Hooked>& h = gHOOKED[c->cursorId];
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(h.back().msg, 11);
  EXPECT_EQ(h.back().w[0], 1u);
  ASSERT_EQ(Count(serverGot, kZTB_CLS_TRANS), 1);
  const Wire& w = serverGot[0];
  EXPECT_EQ(BE16(w.data, 18), kZTB_CLS_OP_INSERT);
  EXPECT_EQ(BE(w.data, 24), 2u);
  EXPECT_EQ(BE(w.data, 20), 2 * c->desc.recordSize);
  EXPECT_EQ(w.data.size(), 48 + 2 * c->desc.recordSize);
  EXPECT_EQ(Table(kCONT)->recordCount, 2u);
}

TEST_F(RemoteTest, AWriteWhoseWaitTheUserEndsAnswersFalseAndItsCompletionStillComes) {
  Client& k = Connect();
  ZTBCURSOR* c = Open(k, kCONT);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 1, 1));
  gHOOKED.clear();
  // The order matters: mute keeps the answer away and the cancel flag ends the wait, but the write
  // itself still goes out. The insert thus answers false although the server stores the record
  // later, and message 11 then reports success.
  mute = true;
  OS_EVENT_SET_USER_CANCEL(true);
  EXPECT_FALSE(ZTB_CURS_SELECTION_INSERT(c, 1));
  // The count of running waits must be back at 0 after a cancelled one too.
  EXPECT_EQ(gWAITING, 0);
  OS_EVENT_SET_USER_CANCEL(false);
  mute = false;
  ASSERT_TRUE(PumpUntil([&] { return !gHOOKED[c->cursorId].empty(); }));
  EXPECT_EQ(gHOOKED[c->cursorId].back().msg, 11);
  EXPECT_EQ(gHOOKED[c->cursorId].back().w[0], 1u);
}

TEST_F(RemoteTest, AReadOnlyPeersWriteAnswersItsFailure) {
  ZTBCLSACCESS access;
  ZTB_CLS_ACCESS_DEFAULTS(&access);
  // Every entry of the default table is lowered to reading, whichever of them applies to the
  // loopback client.
  for (u16 i = 0; i < access.count; i++) access.entries[i].access = kZTB_CLS_ACCESS_READ;
  ASSERT_TRUE(ZTB_CLS_ACCESS_SET(&access));
  Client& k = Connect();
  ZTBCURSOR* c = Open(k, kCONT);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 1, 1));
  EXPECT_FALSE(ZTB_CURS_SELECTION_INSERT(c, 1));
  EXPECT_EQ(gHOOKED[c->cursorId].back().msg, 11);
  EXPECT_EQ(gHOOKED[c->cursorId].back().w[0], 0u);
  EXPECT_TRUE(ZTB_CURS_SELECTION_INSERT(c, 0));  // without wait: only whether it went out
  EXPECT_EQ(Table(kCONT)->recordCount, 0u);
}

TEST_F(RemoteTest, AQueryDeliversItsRecordsInPacketsAndEndsWithItsCompletion) {
  Client& k = Connect();
  ZTBCURSOR* c = Open(k, kCONT);
  ASSERT_NE(c, nullptr);
  std::vector<std::string> names;
  // Enough records that the answer does not fit one packet, which the count of result messages
  // below relies on.
  for (int i = 0; i < 120; i++) names.push_back("clip " + std::to_string(i));
  ASSERT_TRUE(InsertNamed(c, names));
  gHOOKED.clear();
  k.got.clear();
  ASSERT_TRUE(QueryAll(c));
  EXPECT_EQ(c->foundCount, 120u);
  EXPECT_EQ(c->pendingCount, 0u);
  std::vector<std::string> found;
  for (u32 i = 0; i < c->foundCount; i++) found.push_back(Name(c, 0, i));
  // Sorted on both sides, since the query promises no order.
  std::sort(found.begin(), found.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(found, names);
  EXPECT_GT(Count(k.got, kZTB_CLS_RESULTS), 1);  // cut to the pipe's packets
  std::vector<u16> m = Msgs(c);
  ASSERT_GE(m.size(), 3u);
  // Message 7 marks the start of the job and 9 its end, with the results between them. In the
  // completion, offset 20 holds the number found and offset 28 the success.
  EXPECT_EQ(m.front(), 7);
  EXPECT_EQ(m.back(), 9);
  const Wire& done = k.got.back();
  ASSERT_EQ(done.code, kZTB_CLS_DONE);
  EXPECT_EQ(BE16(done.data, 18), kZTB_CLS_OP_QUERY);
  EXPECT_EQ(BE(done.data, 20), 120u);
  EXPECT_EQ(BE(done.data, 28), 1u);
}

TEST_F(RemoteTest, ReadyCursorsRunTheirQueryAtTheServer) {
  Client& k = Connect();
  ZTBCURSOR* c = Open(k, kCONT);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(InsertNamed(c, {"x", "y"}));
  // Index 1 of the selection is the record named "y", and its id came with the insert.
  const u32 id = ZTB_CURS_RECORD_GET_ID(c, 1, 1);
  ZTBCURSOR* all = ZTB_CURS_NEW_BY_ALL(base->baseId, kCONT, k.c, 0);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->foundCount, 2u);
  ZTBCURSOR* one = ZTB_CURS_NEW_BY_ID(base->baseId, kCONT, k.c, id, 0);
  ASSERT_NE(one, nullptr);
  ASSERT_EQ(one->foundCount, 1u);
  EXPECT_EQ(Name(one, 0, 0), "y");
  // With no match the call returns null rather than a cursor with an empty found set.
  EXPECT_EQ(ZTB_CURS_NEW_BY_ID(base->baseId, kCONT, k.c, id + 100, 0), nullptr);
  ZTB_CURS_DISPOSE(&all);
  ZTB_CURS_DISPOSE(&one);
}

TEST_F(RemoteTest, AQueryWithoutMatchesGetsOnlyItsCompletion) {
  Client& k = Connect();
  ZTBCURSOR* c = Open(k, kCONT);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(InsertNamed(c, {"one"}));
  Str255 none;
  QV_PSTR_FROM_C(none, "none", 63);
  ZTB_CURS_SET_QUERY(c, ZTB_QUERY_BY_FIELD(&c->desc, kNAME, none));
  gHOOKED.clear();
  k.got.clear();
  ASSERT_TRUE(ZTB_CURS_QUERY(c, nullptr, 1));
  // Finding nothing is still a success: the completion says 0 found and success 1, and no result
  // message is sent.
  EXPECT_EQ(Msgs(c), std::vector<u16>({7, 9}));
  EXPECT_EQ(Count(k.got, kZTB_CLS_RESULTS), 0);
  ASSERT_EQ(Count(k.got, kZTB_CLS_DONE), 1);
  EXPECT_EQ(BE(k.got.back().data, 20), 0u);
  EXPECT_EQ(BE(k.got.back().data, 28), 1u);
}

TEST_F(RemoteTest, AQueryOnTheFirstBaseEndsItsWaitAndTakesThatBasesId) {
  Client& k = Connect();
  ZTBCURSOR* c = Open(k, kCONT);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(InsertNamed(c, {"a", "b"}));
  // The cursor names no base, and the flag lets the server take its first one. The answer then
  // carries an id the cursor did not ask with, yet it must still end the wait and give the cursor
  // its base.
  c->baseId = 0;
  ZTBQUERY* q = ZTB_QUERY_NEW(&c->desc);
  q->flags |= kZTB_QF_FIRST_BASE;
  ZTB_CURS_SET_QUERY(c, q);
  ASSERT_TRUE(ZTB_CURS_QUERY(c, nullptr, 1));
  EXPECT_EQ(c->pendingCount, 0u);
  EXPECT_EQ(c->baseId, base->baseId);
  EXPECT_EQ(c->foundCount, 2u);
  EXPECT_EQ(BE16(serverGot.back().data, 18), kZTB_CLS_OP_QUERY_FIRST);
}

TEST_F(RemoteTest, FetchByIdsWithTheFilterKeepsOnlyWhatFitsTheCursorsQuery) {
  Client& k = Connect();
  ZTBCURSOR* c = Open(k, kCONT);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(InsertNamed(c, {"keep", "drop", "keep"}));
  std::vector<u32> ids = {c->selection ? ZTB_CURS_RECORD_GET_ID(c, 1, 0) : 0, ZTB_CURS_RECORD_GET_ID(c, 1, 1),
                          ZTB_CURS_RECORD_GET_ID(c, 1, 2)};
  Str255 keep;
  QV_PSTR_FROM_C(keep, "keep", 63);
  ZTB_CURS_SET_QUERY(c, ZTB_QUERY_BY_FIELD(&c->desc, kNAME, keep));
  // The last argument switches the filter on: of the three ids, the two named "keep" stay.
  ASSERT_TRUE(ZTB_CURS_FETCH_BY_ID(c, ids.data(), 3, 1, 1));
  EXPECT_EQ(c->foundCount, 2u);
  // Empties the found set, so that the 3 below counts the second fetch alone.
  ZTB_CURS_DATA_DISPOSE(c, 0);
  ASSERT_TRUE(ZTB_CURS_FETCH_BY_ID(c, ids.data(), 3, 1, 0));
  EXPECT_EQ(c->foundCount, 3u);
}

TEST_F(RemoteTest, AnAbortAnswersOnlyWhenItWaitsAndOnlyWhenAQueryIsPending) {
  Client& k = Connect();
  ZTBCURSOR* c = Open(k, kCONT);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(InsertNamed(c, {"a", "b", "c"}));
  // Nothing pending: no message, still message 10.
  serverGot.clear();
  gHOOKED.clear();
  EXPECT_TRUE(ZTB_CURS_QUERY_ABORT(c, 1));
  EXPECT_EQ(Msgs(c), std::vector<u16>({10}));
  Settle();
  EXPECT_TRUE(serverGot.empty());
  // A pending query aborted with wait: a completion of operation 5 with success 0 ends the wait.
  mute = true;  // the query stays pending at the server's door
  ASSERT_TRUE(QueryAll(c, 0));
  ASSERT_EQ(c->pendingCount, 1u);
  // Unmuted before the abort, because a waiting abort needs the server's completion to end its
  // wait.
  mute = false;
  k.got.clear();
  EXPECT_TRUE(ZTB_CURS_QUERY_ABORT(c, 1));
  EXPECT_EQ(c->pendingCount, 0u);
  ASSERT_GE(Count(k.got, kZTB_CLS_DONE), 1);
  bool sawAbort = false;
  for (auto& w : k.got) {
    // Passes over completions of other operations, as the query itself may have been answered too.
    if (w.code != kZTB_CLS_DONE || BE16(w.data, 18) != kZTB_CLS_OP_ABORT) continue;
    sawAbort = true;
    EXPECT_EQ(BE(w.data, 28), 0u);
  }
  EXPECT_TRUE(sawAbort);
  Settle();
  EXPECT_EQ(c->foundCount, 0u);  // results of the aborted query are not taken
  // Without wait the server answers nothing.
  ASSERT_TRUE(QueryAll(c, 0));
  k.got.clear();
  EXPECT_TRUE(ZTB_CURS_QUERY_ABORT(c, 0));
  Settle();
  for (auto& w : k.got) EXPECT_FALSE(w.code == kZTB_CLS_DONE && BE16(w.data, 18) == kZTB_CLS_OP_ABORT);
}

// ---- change echoes ----

TEST_F(RemoteTest, AModificationReachesAnotherClientOncePerLayoutButNotItsNoEchoCursor) {
  Client& one = Connect();
  Client& two = Connect();
  // The other client has three cursors on the table but gets two echoes: one in the working layout
  // for view and one in the stored layout for stored. The silent cursor shares view's layout and
  // must not take that echo.
  ZTBCURSOR* writer = Open(one, kCLIP);
  ZTBCURSOR* view = Open(two, kCLIP);
  ZTBCURSOR* stored = Open(two, kCLIP, kZTB_CF_STORED);
  ZTBCURSOR* silent = Open(two, kCLIP, kZTB_CF_NO_ECHO);
  ASSERT_TRUE(writer && view && stored && silent);
  ASSERT_EQ(view->flags & kZTB_CF_STORED, 0u);
  ASSERT_TRUE(InsertNamed(writer, {"before"}));
  Settle();  // the insert's echoes are in before the queries start
  for (ZTBCURSOR* c : {view, stored, silent}) {
    ASSERT_TRUE(QueryAll(c));
    ASSERT_EQ(c->foundCount, 1u);
  }
  ASSERT_TRUE(QueryAll(writer));
  // The selection still holds the record from the insert. It is emptied so that the found record
  // copied in next is the only one modified.
  ZTB_CURS_DATA_DISPOSE(writer, 1);
  ASSERT_TRUE(ZTB_CURS_RECORD_TO_SELECTION(writer, nullptr, 0, 0));
  Str255 after;
  QV_PSTR_FROM_C(after, "after", 63);
  ASSERT_TRUE(ZTB_CURS_FIELD_SET_EXTENDED(writer, 1, kNAME, 0, after, after[0] + 1u, 1));
  two.got.clear();
  EXPECT_TRUE(ZTB_CURS_SELECTION_MODIFY(writer, 1));
  EXPECT_EQ(gHOOKED[writer->cursorId].back().msg, 12);
  EXPECT_EQ(gHOOKED[writer->cursorId].back().w[0], 1u);
  ASSERT_TRUE(PumpUntil([&] { return Count(two.got, kZTB_CLS_ECHO_MODIFY) >= 2; }));
  // PumpUntil stops at the second echo. The extra passes would let a third one arrive and fail the
  // exact count.
  Settle();
  EXPECT_EQ(Count(two.got, kZTB_CLS_ECHO_MODIFY), 2);
  EXPECT_EQ(Name(view, 0, 0), "after");
  EXPECT_EQ(Name(stored, 0, 0), "after");
  EXPECT_EQ(Name(silent, 0, 0), "before");
}

TEST_F(RemoteTest, DeletionsAndInsertionsEchoToTheOtherClientsCursors) {
  Client& one = Connect();
  Client& two = Connect();
  ZTBCURSOR* writer = Open(one, kCONT);
  ZTBCURSOR* reader = Open(two, kCONT);
  ASSERT_TRUE(writer && reader);
  ASSERT_TRUE(InsertNamed(writer, {"a", "b"}));
  Settle();
  ASSERT_TRUE(QueryAll(reader));
  ASSERT_EQ(reader->foundCount, 2u);
  // Whichever of the two records the reader found first is deleted, so the test does not know the
  // remaining name and later compares it between two cursors.
  ASSERT_TRUE(ZTB_CURS_RECORD_DELETE_BY_ID(writer, ZTB_CURS_RECORD_GET_ID(reader, 0, 0)));
  EXPECT_TRUE(ZTB_CURS_DELETED_DELETE(writer, 1));
  EXPECT_EQ(gHOOKED[writer->cursorId].back().msg, 13);
  EXPECT_EQ(gHOOKED[writer->cursorId].back().w[0], 1u);
  ASSERT_TRUE(PumpUntil([&] { return reader->foundCount == 1; }));
  EXPECT_EQ(Count(two.got, kZTB_CLS_ECHO_DELETE), 1);
  // An inserted record fitting the reader's query joins its found set.
  ASSERT_TRUE(InsertNamed(writer, {"c"}));
  ASSERT_TRUE(PumpUntil([&] { return reader->foundCount == 2; }));
  // An echo stands for an insert, not for a record: "a" and "b" went in together and made one, "c"
  // made the second.
  EXPECT_EQ(Count(two.got, kZTB_CLS_ECHO_INSERT), 2);
  // A deleting query deletes at the server, once: the caller's query loses the flag.
  Str255 c;
  QV_PSTR_FROM_C(c, "c", 63);
  ZTBQUERY* q = ZTB_QUERY_BY_FIELD(&writer->desc, kNAME, c);
  ASSERT_TRUE(ZTB_CURS_DELETE_BY_QUERY(writer, q, 1));
  // The query remains the caller's: it is disposed of below, and without the flag, using it again
  // would only search.
  EXPECT_EQ(q->flags & kZTB_QF_DELETE, 0u);
  ZTB_QUERY_DISPOSE(&q);
  ASSERT_TRUE(PumpUntil([&] { return reader->foundCount == 1; }));
  ZTBCURSOR* all = Open(two, kCONT);
  ASSERT_TRUE(QueryAll(all));
  ASSERT_EQ(all->foundCount, 1u);
  EXPECT_EQ(Name(all, 0, 0), Name(reader, 0, 0));
  EXPECT_NE(Name(all, 0, 0), "c");
}

// ---- connections ----

TEST_F(RemoteTest, AClosedClientLeavesNothingRegisteredAtTheServer) {
  Client& one = Connect();
  Client& two = Connect();
  ASSERT_NE(Open(one, kCONT), nullptr);
  ASSERT_NE(Open(one, kCLIP, kZTB_CF_STORED), nullptr);
  ZTBCURSOR* writer = Open(two, kCONT);
  ASSERT_NE(writer, nullptr);
  // Kept because ServerPipe(0) means another pipe once this one has closed.
  CLS_PIPE* gone = ServerPipe(0);
  ASSERT_EQ(Registered(gone), 2);
  CLS_CLIENT_CLOSE(one.c);
  ASSERT_TRUE(PumpUntil([&] { return !CLS_PIPE_IS_OPEN(gone); }));
  EXPECT_EQ(Registered(gone), 0);
  EXPECT_EQ(Registered(ServerPipe(0)), 1);  // the other client's
  ASSERT_TRUE(InsertNamed(writer, {"x"}));  // echoes go to nobody gone
  Settle();
}

TEST_F(RemoteTest, ABrokenConnectionEndsPendingJobsAndAReopenedOneMountsAgain) {
  Client& k = Connect();
  ZTBCURSOR* c = Open(k, kCONT);
  ASSERT_NE(c, nullptr);
  mute = true;
  ASSERT_TRUE(QueryAll(c, 0));
  // The number of the pending job, noted now because the broken connection empties the pending
  // list.
  const u32 pending = c->pending[0];
  mute = false;
  gHOOKED.clear();
  // Closed from the server's side, so the client has to notice the loss by itself.
  CLS_PIPE_CLOSE(ServerPipe());
  ASSERT_TRUE(PumpUntil([&] { return !c->mounted; }));
  // A reference into the map. It must not be used after gHOOKED is cleared below.
  std::vector<Hooked>& h = gHOOKED[c->cursorId];
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(h[0].msg, 9);
  EXPECT_EQ(c->pendingCount, 0u);
  EXPECT_EQ(h[0].w[5], 0u);
  EXPECT_FALSE(_ZTB_CURS_QUERY_PENDING(c, pending));
  // The client connects again by itself; the cursor mounts again as a remount.
  gHOOKED.clear();
  for (int i = 0; i < 20 && !c->mounted; i++) {
    // The client waits between its attempts by the test clock, so time is moved a second at a
    // time, up to twenty, with passes after each step to let an attempt complete.
    OS_CLOCK_ADVANCE_US(1000000);
    for (int j = 0; j < 50 && !c->mounted; j++) Pump();
  }
  ASSERT_TRUE(c->mounted);
  ASSERT_FALSE(gHOOKED[c->cursorId].empty());
  EXPECT_EQ(gHOOKED[c->cursorId].back().msg, 14);
  EXPECT_EQ(gHOOKED[c->cursorId].back().w[5], 1u);
}

// ---- containers ----

TEST_F(RemoteTest, ContainerDataIsStoredAndReadBackRemotely) {
  constexpr u32 kBLOB = FOURCC("BLOB"), kDATA = FOURCC("Data");
  QVFSSPEC folder = HomeSpec();
  blobs = ZTB_BASE_NEW(&folder, PSTR("Blobs"), FOURCC("BLDB"));
  ASSERT_NE(blobs, nullptr);
  ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(blobs, PSTR("Blobs"), kBLOB));
  ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(blobs, kBLOB, kNAME, PSTR("Name"), kZTB_FT_STR63, 0, 0));
  ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(blobs, kBLOB, kDATA, PSTR("Data"), kZTB_FT_CONTAINER, 0, 0));
  ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_END(blobs, kBLOB));
  ASSERT_TRUE(ZTB_BASE_MOUNT(blobs));
  Client& k = Connect();
  ZTBCURSOR* c = ZTB_CURS_NEW(blobs->baseId, kBLOB, 0, k.c, _RECORD, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(InsertNamed(c, {"holder"}));
  char data[] = "hello";
  Str255 name;
  QV_PSTR_FROM_C(name, "greeting", 63);
  ASSERT_TRUE(ZTB_CURS_CONTAINER_SET_CONTENT(c, 1, kDATA, 0, data, 5, name, FOURCC("TEXT"), 0, 1));
  ZTBCONTREF ref{};
  // The write also updated the reference in the local selection, so size and kind can be read
  // without a new query.
  ASSERT_TRUE(ZTB_CURS_FIELD_GET(c, 1, kDATA, 0, &ref, sizeof ref));
  EXPECT_EQ(ref.size, 5u);
  EXPECT_EQ(ref.kind, FOURCC("TEXT"));
  void* back = nullptr;
  ASSERT_TRUE(ZTB_CURS_CONTAINER_GET_CONTENT(c, 1, kDATA, 0, &back, 0));
  ASSERT_NE(back, nullptr);
  // The length comes from the block's own size, since the data has no terminator. The caller owns
  // the block.
  EXPECT_EQ(std::string(static_cast<char*>(back), MEM_GET_SIZE_PTR(back)), "hello");
  MEM_DISPOSE_PTR(&back);
  // Never more than was asked for.
  back = _ZTB_CLS_CONT_READ(c, ZTB_CURS_RECORD_GET_ID(c, 1, 0), kDATA, 2);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(MEM_GET_SIZE_PTR(back), 2u);
  MEM_DISPOSE_PTR(&back);
  // A field without containers: the server stores nothing and says so; a waiting write answers it.
  ZTBCONTREF plain{};
  EXPECT_FALSE(_ZTB_CLS_CONT_WRITE(c, ZTB_CURS_RECORD_GET_ID(c, 1, 0), &plain, kNAME, data, 5, 1));
  // Without a wait, true means only that the message went out; the server refuses it all the same.
  EXPECT_TRUE(_ZTB_CLS_CONT_WRITE(c, ZTB_CURS_RECORD_GET_ID(c, 1, 0), &plain, kNAME, data, 5, 0));
}

// ---- what the client refuses ----

TEST_F(RemoteTest, AnswersWhoseCountsDoNotFitAreDroppedWithALogLine) {
  Client& k = Connect();
  ZTBCURSOR* c = Open(k, kCONT);
  ASSERT_NE(c, nullptr);
  // A job the server knows nothing of stays pending whatever the server does.
  const u32 seq = 999;
  // Enters job 999 as pending in the cursor without sending anything. The messages below carry
  // this number, so they belong to a known job and are judged by their sizes.
  _ZTB_CURS_CALL_HOOK(c, 7, seq, 0);
  const u32 rs = c->desc.recordSize;
  Logged();
  struct Case {
    const char* what;
    u32 code;
    std::vector<u8> bytes;
  };
  std::vector<u8> twoRecords(2 * rs, 0);
  auto with = [](std::vector<u8> h, const std::vector<u8>& data) {
    h.insert(h.end(), data.begin(), data.end());
    return h;
  };
  // Each case breaks one size rule. The first claims 3 records in the space of 2. In the second, 4
  // records do fit the stated length, but only half of those bytes follow. The delete echo claims
  // 100 ids where 8 bytes hold two. A text of 8 bytes is too short, while the one of 64 further
  // down is taken.
  std::vector<Case> cases = {
      {"results: count beyond the data", kZTB_CLS_RESULTS,
       with(Header(base->baseId, kCONT, c->cursorId, 0, 2 * rs, 3, seq), twoRecords)},
      {"results: length beyond the message", kZTB_CLS_RESULTS,
       with(Header(base->baseId, kCONT, c->cursorId, 0, 4 * rs, 4, seq), twoRecords)},
      {"results: short text", kZTB_CLS_RESULTS,
       with(Header(base->baseId, kCONT, c->cursorId, 9, 8, 0, seq), std::vector<u8>(8, 0))},
      {"results: description cut short", kZTB_CLS_RESULTS,
       with(Header(base->baseId, kCONT, c->cursorId, 0, 40, 0, seq), std::vector<u8>(40, 0))},
      {"delete echo: ids beyond the data", kZTB_CLS_ECHO_DELETE,
       with(Header(base->baseId, kCONT, c->cursorId, 0, 8, 100, 0), std::vector<u8>(8, 0))},
      {"insert echo: records beyond the data", kZTB_CLS_ECHO_INSERT,
       with(Header(base->baseId, kCONT, 1, 0, 2 * rs, 5, 0), twoRecords)},
      {"completion: shorter than its header", kZTB_CLS_DONE, std::vector<u8>(20, 0)},
  };
  for (const Case& cs : cases) {
    ServerSends(cs.code, cs.bytes);
    EXPECT_TRUE(LoggedWith(Logged(), "Remote message dropped")) << cs.what;
    EXPECT_EQ(c->foundCount, 0u) << cs.what;
    EXPECT_TRUE(c->mounted) << cs.what;
  }
  // A description whose fields lie outside its records is refused too.
  std::vector<u8> desc(kZTB_DESC_SIZE + sizeof(ZTBFIELD), 0);
  ZTBDESC d{};
  d.tableId = kCONT;
  d.recordSize = 30;
  d.fieldCount = 1;
  std::memcpy(desc.data(), &d, kZTB_DESC_SIZE);
  ZTBFIELD f{};
  f.type = kZTB_FT_STR255;
  // The field covers bytes 25 to 280, far beyond a record of 30 bytes. With the record size of 300
  // set later it fits.
  f.offset = 25;
  f.size = 256;
  std::memcpy(desc.data() + kZTB_DESC_SIZE, &f, sizeof f);
  _ZTB_SWIXEL_DESC(reinterpret_cast<ZTBDESC*>(desc.data()));
  _ZTB_SWIXEL_FIELD(reinterpret_cast<ZTBFIELD*>(desc.data() + kZTB_DESC_SIZE), 1);
  ServerSends(kZTB_CLS_RESULTS, with(Header(base->baseId, kCONT, c->cursorId, 0, u32(desc.size()), 0, seq), desc));
  EXPECT_TRUE(LoggedWith(Logged(), "Remote message dropped"));
  EXPECT_EQ(c->desc.recordSize, rs);
  // The same description with its field inside the record is taken (message 16), and a text
  // message reaches the hooks as message 17.
  d.recordSize = 300;
  // The earlier bytes are already in wire order, so the header is copied afresh from d and
  // converted again. The field behind it is unchanged and must not be converted a second time.
  std::memcpy(desc.data(), &d, kZTB_DESC_SIZE);
  _ZTB_SWIXEL_DESC(reinterpret_cast<ZTBDESC*>(desc.data()));
  gHOOKED.clear();
  ServerSends(kZTB_CLS_RESULTS, with(Header(base->baseId, kCONT, c->cursorId, 0, u32(desc.size()), 0, seq), desc));
  EXPECT_EQ(c->desc.recordSize, 300u);
  ASSERT_EQ(c->desc.fieldCount, 1);
  EXPECT_EQ(c->desc.fields[0].size, 256u);
  std::vector<u8> text(64, 0);
  text[0] = 4;
  std::memcpy(text.data() + 1, "busy", 4);
  ServerSends(kZTB_CLS_RESULTS, with(Header(base->baseId, kCONT, c->cursorId, 9, 64, 0, seq), text));
  ASSERT_EQ(Msgs(c), std::vector<u16>({16, 17}));
  EXPECT_EQ(gHOOKED[c->cursorId][1].text, "busy");
}

TEST_F(RemoteTest, AnOpenAnswerWithMoreFieldsThanItCarriesDoesNotMount) {
  Client& k = Connect();
  ZTBCURSOR* c = ZTB_CURS_NEW(base->baseId, 0, 0, k.c, _RECORD, 0);
  ASSERT_NE(c, nullptr);
  ZTBCLSCURS head{};
  head.cursorId = c->cursorId;
  head.baseId = base->baseId;
  head.tableId = kCONT;
  head.descTableId = kCONT;
  head.recordSize = 100;
  // The bytes sent end with the head, so there is room for none of the 40 fields. The cursor must
  // stay as it was, with no field list.
  head.fieldCount = 40;  // but no field follows
  _ZTB_SWIXEL_CLS_CURS(&head);
  std::vector<u8> bytes(reinterpret_cast<u8*>(&head), reinterpret_cast<u8*>(&head) + sizeof head);
  Logged();
  ServerSends(kZTB_CLS_OPEN_ASYNC_REPLY, bytes);
  EXPECT_FALSE(c->mounted);
  EXPECT_EQ(c->desc.fields, nullptr);
  EXPECT_TRUE(LoggedWith(Logged(), "Remote message dropped"));
}

TEST_F(RemoteTest, MessagesNamingACursorOfAnotherConnectionAreNotApplied) {
  Client& one = Connect();
  Client& two = Connect();
  ZTBCURSOR* c = Open(one, kCONT);
  ASSERT_NE(c, nullptr);
  (void)two;
  const u32 seq = 999;
  // Gives the cursor a pending job that only a completion can end. The same bytes are then sent
  // over both connections, so the differing result depends on nothing but the pipe they came
  // through.
  _ZTB_CURS_CALL_HOOK(c, 7, seq, 0);
  // The second connection's server pipe names the first client's cursor.
  ServerSends(kZTB_CLS_DONE, Header(base->baseId, kCONT, c->cursorId, kZTB_CLS_OP_QUERY, 0, 0, seq), 1);
  EXPECT_EQ(c->pendingCount, 1u);
  ServerSends(kZTB_CLS_DONE, Header(base->baseId, kCONT, c->cursorId, kZTB_CLS_OP_QUERY, 0, 0, seq), 0);
  EXPECT_EQ(c->pendingCount, 0u);
}

}  // namespace
