// Remote database messages of any content through the client side, as a client program's
// connection would deliver them to two remote cursors on one table (one in each layout, one with
// a query that filters), each with a query pending. Results, completions, echoes and open answers
// can come with a well-formed header around fuzzed data (so the checks behind the header are
// reached), or wholly as the input gives them; the connection breaks at the end of each input.
// Nothing may read or write outside a block or leak one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "db/ztb_cls.h"
#include "db/ztb_cls_client.h"
#include "db/ztb_curs.h"
#include "db/ztb_query.h"
#include "db/ztb_swixel.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_types.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "net/cls_pad.h"
#include "support/sink_pipe.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kBASE = FOURCC("DSDB");
constexpr u32 kTABLE = FOURCC("CONT");
constexpr u32 kSEQ = 5;
const u32 kCODES[] = {FOURCC("ztb2"), FOURCC("ztb4"), FOURCC("ztb6"), FOURCC("ztb8"), FOURCC("ztb9"),
                      FOURCC("ztb:"), FOURCC("ztb;"), FOURCC("ztb<"), FOURCC("ztbG"), FOURCC("ztb@"),
                      FOURCC("ztbD"), FOURCC("ztb9"), FOURCC("ztb8"), FOURCC("ztb;"), FOURCC("ztb:"),
                      FOURCC("ztb<"), FOURCC("ztbG")};
constexpr size_t kWRAPPED = 11;  // codes from here on get a well-formed header

CLS_CLIENT* gClient = nullptr;
ZTBCURSOR* gCursors[2] = {nullptr, nullptr};

u32 _IGNORE(void*, u32, void* data, u32, CLS_PIPE*) {
  MEM_DISPOSE_PTR(&data);
  return 0;
}
u32 _HOOK(ZTBCURSOR*, u16, ZTBCURSMSG*, u32) { return 0; }

void _PUT(std::vector<u8>& v, size_t at, u32 x) {
  for (int i = 0; i < 4; i++) v[at + i] = u8(x >> (24 - 8 * i));
}

// The open answer a server gives for the table: record header, a name and a size.
std::vector<u8> _OPEN_ANSWER(u32 cursorId, u32 flags) {
  ZTBFIELD f[3] = {};
  f[0] = ZTBFIELD{kZTB_FT_RECHEADER, 0, 0, 24, kZTB_FF_RECORD_HEADER, FOURCC("NULL"), 0, 0, 0, 0, {}, 0};
  f[1] = ZTBFIELD{kZTB_FT_STR63, 0, 25, 64, 0, FOURCC("Name"), 0, 0, 0, 0, {}, 0};
  f[2] = ZTBFIELD{kZTB_FT_U32, 0, 90, 4, 0, FOURCC("Size"), 0, 0, 0, 0, {}, 0};
  ZTBCLSCURS head{};
  head.flags = flags;
  head.baseId = kBASE;
  head.tableId = kTABLE;
  head.cursorId = cursorId;
  head.descTableId = kTABLE;
  head.recordSize = 95;
  head.fieldCount = 3;
  _ZTB_SWIXEL_CLS_CURS(&head);
  _ZTB_SWIXEL_FIELD(f, 3);
  std::vector<u8> v(reinterpret_cast<u8*>(&head), reinterpret_cast<u8*>(&head) + sizeof head);
  v.insert(v.end(), reinterpret_cast<u8*>(f), reinterpret_cast<u8*>(f) + sizeof f);
  return v;
}

void _DELIVER(u32 code, const std::vector<u8>& msg) {
  void* block = msg.empty() ? nullptr : MEM_COPY_MEM(msg.data(), u32(msg.size()), kMEM_PTR);
  if (!ZTB_CLS_CLIENT_DATA(code, block, u32(msg.size()), gClient->pipe)) MEM_DISPOSE_PTR(&block);
}

// Each input starts from mounted cursors with empty sets and one query pending.
void _RESET() {
  for (int i = 0; i < 2; i++) {
    ZTBCURSOR* c = gCursors[i];
    _DELIVER(FOURCC("ztbG"), _OPEN_ANSWER(c->cursorId, u32(i)));
    ZTB_CURS_DATA_DISPOSE(c, 0);
    ZTB_CURS_DATA_DISPOSE(c, 1);
    c->pendingCount = 0;
    _ZTB_CURS_CALL_HOOK(c, 7, kSEQ, 0);
  }
  Str255 name = {3, 'a', 'b', 'c'};
  ZTB_CURS_SET_QUERY(gCursors[1], ZTB_QUERY_BY_FIELD(&gCursors[1]->desc, FOURCC("Name"), name));
}

// A header that holds together around the input's data.
std::vector<u8> _WRAP(const u8* in, size_t n) {
  std::vector<u8> v(48, 0);
  if (n < 4) return v;
  _PUT(v, 4, (in[0] & 0x80) ? FOURCC("NONE") : kBASE);
  _PUT(v, 8, kTABLE);
  _PUT(v, 12, (in[0] & 1) ? gCursors[1]->cursorId : gCursors[0]->cursorId);
  v[19] = u8(in[1] % 11);
  _PUT(v, 24, in[2]);
  v[32] = in[3] & 1;
  _PUT(v, 36, (in[3] & 2) ? kSEQ : in[3]);
  v.insert(v.end(), in + 4, in + n);
  _PUT(v, 20, u32(n - 4));
  return v;
}

// Seeds: the open answer for each cursor as the server's encoders make it, then, behind the
// harness's well-formed headers, results, completions and echoes of each operation carrying two
// records of the table's layout.
void _SEEDS() {
  FuzzBytes records(2 * 95, 0);
  for (u32 r = 0; r < 2; r++) {
    u8* rec = records.data() + r * 95;
    const u32 id = 1 + r;
    std::memcpy(rec, &id, 4);
    rec[24] = 1;
    rec[25] = 5;
    std::memcpy(rec + 26, r ? "Clips" : "Media", 5);
  }
  for (size_t pick = kWRAPPED; pick < sizeof kCODES / sizeof kCODES[0]; pick++) {
    FuzzBytes run;
    FUZZ_PUT_MESSAGE(run, 16, _OPEN_ANSWER(gCursors[0]->cursorId, 0));  // the open answer
    for (u8 op = 0; op < 11; op++) {
      FuzzBytes m{u8(op & 1), op, 2, 2};
      m.insert(m.end(), records.begin(), records.end());
      FUZZ_PUT_MESSAGE(run, u8(pick), m);
    }
    FUZZ_SEED(("answers-" + std::to_string(pick)).c_str(), run);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home || !_Mac_STARTUP(home) || !CLS_INIT()) std::abort();
  gClient = CLS_CLIENT_INIT(_IGNORE, nullptr, nullptr, nullptr);
  CLS_PIPE* p = gClient ? CLS_PIPE_NEW(&gClient->pipes, kCLS_PIPE_DUMMY, _CLS_CLIENT_STATUS, gClient, 0, 0) : nullptr;
  if (!p) std::abort();
  gClient->pipe = p;
  SINK_PIPE_ATTACH(p, 1024);
  for (ZTBCURSOR*& c : gCursors) {
    c = ZTB_CURS_NEW(kBASE, 0, 0, gClient, _HOOK, 0);  // mounted by the answers _RESET applies
    if (!c) std::abort();
  }
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

// The input: a run of messages, each one byte choosing the code, two bytes of length and the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  _RESET();
  size_t at = 0;
  while (at + 3 <= length) {
    const u8 pick = data[at] % (sizeof kCODES / sizeof kCODES[0]);
    size_t n = size_t(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (n > length - at) n = length - at;
    _DELIVER(kCODES[pick], pick >= kWRAPPED ? _WRAP(data + at, n) : std::vector<u8>(data + at, data + at + n));
    at += n;
    for (ZTBCURSOR* c : gCursors) {
      if (!_ZTB_CURS_EXISTS(c)) __builtin_trap();
    }
  }
  ZTB_CLS_CLIENT_STATUS(gClient->pipe, kCLS_PIPE_BROKEN);
  for (ZTBCURSOR* c : gCursors) {
    if (c->pendingCount) __builtin_trap();
  }
  return 0;
}
