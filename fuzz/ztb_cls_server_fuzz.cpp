// Remote database messages of any content through the serving side, as a connection of the message
// server would deliver them, to a base with a table that has a separate view layout, one without
// and one with a container field. Transactions can come with a well-formed header around fuzzed
// data (so the checks behind the header are reached), or wholly as the input gives them. The jobs
// they start are run to the end after each message, the answers written out, and the connection
// closed at the end of each input: nothing may read or write outside a block or leak one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_cls.h"
#include "db/ztb_job.h"
#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_types.h"
#include "net/cls.h"
#include "net/cls_pad.h"
#include "support/sink_pipe.h"
#include "net/cls_server.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kBASE = FOURCC("DSDB");
constexpr u32 kTABLES[] = {FOURCC("CONT"), FOURCC("CLIP"), FOURCC("MEDI"), 0, FOURCC("NONE")};
const u32 kCODES[] = {FOURCC("ztb1"), FOURCC("ztb3"), FOURCC("ztb5"), FOURCC("ztb7"), FOURCC("ztb="),
                      FOURCC("ztb?"), FOURCC("ztbA"), FOURCC("ztbC"), FOURCC("ztbF"), FOURCC("ztb2"),
                      FOURCC("ztbE"), FOURCC("ztb7"), FOURCC("ztb7"), FOURCC("ztb7")};

CLS_SERVER* gServer = nullptr;
CLS_PIPE* gPipe = nullptr;
ZTBBASE* gBase = nullptr;

u32 _IGNORE(void*, u32, void* data, u32, CLS_PIPE*) {
  MEM_DISPOSE_PTR(&data);
  return 0;
}

void _PSTR(Str255 out, const char* c) {
  out[0] = u8(std::strlen(c));
  std::memcpy(out + 1, c, out[0]);
}

bool _MAKE_TABLE(const char* name, u32 id, std::initializer_list<std::pair<u32, u16>> fields) {
  Str255 n;
  _PSTR(n, name);
  if (ZTB_BASE_TABLE_MOUNT(gBase, n, id)) return true;
  if (!ZTB_BASE_TABLE_CREATE_BEGIN(gBase, n, id)) return false;
  for (auto [fid, type] : fields) {
    Str255 fname = {4, u8(fid >> 24), u8(fid >> 16), u8(fid >> 8), u8(fid)};
    if (!ZTB_BASE_TABLE_CREATE_FIELD(gBase, id, fid, fname, type, 0, type == kZTB_FT_STR63 ? kZTB_FF_INDEXED : 0))
      return false;
  }
  return ZTB_BASE_TABLE_CREATE_END(gBase, id);
}

// Runs the jobs and writes the answers until both are done.
void _SETTLE() {
  for (int i = 0; i < 20000; i++) {
    bool any = CLS_PROCESS_PIPE_PACKETS(gPipe, _IGNORE, nullptr, nullptr);
    if (!ZTB_JOB_CUE_EMPTY(gBase)) {
      _ZTB_BASE_IDLE(gBase);
      any = true;
    }
    if (!any) return;
  }
}

// A transaction with a header that holds together around the input's data.
std::vector<u8> _TRANSACTION(const u8* in, size_t n) {
  std::vector<u8> v(48, 0);
  if (n < 6) return v;
  auto put = [&](size_t at, u32 x) {
    for (int i = 0; i < 4; i++) v[at + i] = u8(x >> (24 - 8 * i));
  };
  const u16 op = u16(in[0] % 11);
  const u32 flags = u32(in[1]) | (u32(in[2] & 0x8A) << 8);  // layout, echo and integrity bits, paced delivery
  put(0, flags);
  put(4, (in[3] & 0x80) ? FOURCC("NONE") : kBASE);
  put(8, kTABLES[in[3] % (sizeof kTABLES / sizeof kTABLES[0])]);
  put(12, in[4] % 4 + 1);
  v[19] = u8(op);
  put(24, in[5]);
  v[32] = in[4] >> 7;
  put(36, in[4] & 0x70);
  v.insert(v.end(), in + 6, in + n);
  put(20, u32(n - 6));
  return v;
}

// Seeds: behind the harness's well-formed headers, a transaction of each operation on each table
// from this machine and from a read-only peer, carrying a record of the containers' layout.
void _SEEDS() {
  for (u8 peer : {u8(0), u8(2)}) {
    FuzzBytes run{peer};
    for (u8 table = 0; table < 3; table++)
      for (u8 op = 0; op < 11; op++) {
        FuzzBytes m{op, 0, 0, table, u8(1 + op % 4), 1};
        FuzzBytes record(24 + 64 + 256, 0);
        record[0] = 1;
        record[24] = 1;
        record[25] = 6;
        std::memcpy(record.data() + 26, "Clip 0", 6);
        m.insert(m.end(), record.begin(), record.end());
        FUZZ_PUT_MESSAGE(run, 11, m);
      }
    FUZZ_SEED(peer ? "read-only-peer" : "this-machine", run);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home || !_Mac_STARTUP(home) || !CLS_INIT()) std::abort();
  QVFSSPEC folder{};
  if (!FT_SPEC_FROM_HOST_PATH(home, &folder, 1)) std::abort();
  Str255 name;
  _PSTR(name, "Containers");
  gBase = ZTB_BASE_NEW(&folder, name, kBASE);
  if (!gBase) std::abort();
  const u32 kNAME = FOURCC("Name"), kOWNR = FOURCC("Ownr");
  if (!_MAKE_TABLE("Containers", FOURCC("CONT"), {{kNAME, kZTB_FT_STR63}, {FOURCC("Path"), kZTB_FT_STR255}}) ||
      !_MAKE_TABLE("Clips", FOURCC("CLIP"),
                   {{kNAME, kZTB_FT_STR31}, {FOURCC("Size"), kZTB_FT_U32}, {kOWNR, kZTB_FT_RECREF}}) ||
      !_MAKE_TABLE("Media", FOURCC("MEDI"), {{kNAME, kZTB_FT_STR31}, {FOURCC("Data"), kZTB_FT_CONTAINER}})) {
    std::abort();
  }
  ZTB_BASE_TABLE_CREATE_RELATION(gBase, FOURCC("CLIP"), kOWNR, FOURCC("CONT"), kNAME, 0);
  if (!ZTB_BASE_MOUNT(gBase)) std::abort();
  CLS_SERVER_SETTINGS settings{};
  gServer = CLS_SERVER_INIT(&settings, nullptr, nullptr, nullptr, nullptr, nullptr);
  gPipe = gServer ? CLS_PIPE_NEW(&gServer->pipes, kCLS_PIPE_DUMMY, nullptr, nullptr, 0, 0) : nullptr;
  if (!gPipe) std::abort();
  SINK_PIPE_ATTACH(gPipe, 1024);
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

// The input: one byte choosing who the peer is (this machine, a stranger, a read-only peer), then
// a run of messages, each one byte choosing the code, two bytes of length and the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  if (length < 1) return 0;
  ZTBCLSACCESS access;
  ZTB_CLS_ACCESS_DEFAULTS(&access);
  access.entries[access.count++] = ZTBCLSACCESSENTRY{0x0A000000, 0xFF000000, kZTB_CLS_MATCH_ADDRESS,
                                                     kZTB_CLS_ACCESS_READ, {}};
  ZTB_CLS_ACCESS_SET(&access);
  static const u32 kPEERS[] = {0x7F000001, 0xC0A80001, 0x0A000001};
  gPipe->peerIp = kPEERS[data[0] % 3];
  size_t at = 1;
  while (at + 3 <= length) {
    const u8 pick = data[at] % (sizeof kCODES / sizeof kCODES[0]);
    const u32 code = kCODES[pick];
    size_t n = size_t(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (n > length - at) n = length - at;
    std::vector<u8> msg = pick >= 11 ? _TRANSACTION(data + at, n) : std::vector<u8>(data + at, data + at + n);
    at += n;
    void* block = msg.empty() ? nullptr : MEM_COPY_MEM(msg.data(), u32(msg.size()), kMEM_PTR);
    if (!ZTB_CLS_SERVER_DATA(gServer, code, block, u32(msg.size()), gPipe)) MEM_DISPOSE_PTR(&block);
    _SETTLE();
  }
  ZTB_CLS_SERVER_STATUS(gPipe, kCLS_PIPE_CLOSED);
  _SETTLE();
  for (ZTBOPENCURSOR* e = gBase->openCursors; e; e = e->next)
    if (e->cursorId && e->pipe == gPipe) __builtin_trap();
  return 0;
}
