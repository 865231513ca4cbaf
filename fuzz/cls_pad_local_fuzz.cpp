// Any bytes as one same-machine delivery, as it would arrive on this process's socket from a peer
// process: the event id, the pipe id and the packet's wire image are decoded and the packet
// dispatched to a client pipe, a server pipe already switched to same-machine delivery, or a
// server pipe that may switch on a configuration. The same bytes after the event id also go
// straight to the dispatch of an open same-machine pipe, so that the packet decoding is reached
// whatever pipe id they name. Nothing may read or write out of bounds, leak, or let a packet
// through whose header does not match what was delivered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "net/cls_client.h"
#include "net/cls_pad.h"
#include "net/cls_pad_file.h"
#include "net/cls_pipe.h"
#include "net/cls_server.h"
#include "net/cls_pad_snd.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"
#include "support/wire_capture.h"

namespace {

// The process the kernel names as the sender of every delivery here. It runs nothing: what a
// pipe answers it over the socket finds no socket file in the temporary data folder.
constexpr i32 kPEER = 4242;
constexpr u32 kMAX_PACKET = 40960;

CLS_PIPE* gClientPipes = nullptr;
CLS_CLIENT* gClient = nullptr;
CLS_SERVER* gServer = nullptr;
CLS_PIPE* gSwitched = nullptr;  // server pipe in same-machine delivery with kPEER
CLS_PIPE* gFresh = nullptr;     // server pipe from this machine that has had no configuration
std::string gFolder;

bool Read(CLS_PIPE*, void*, u16* length) {
  *length = 0;
  return false;
}
bool Write(CLS_PIPE* p, const void*, u16*) { return CLS_PIPE_IS_OPEN(p); }
bool Count(CLS_PIPE*, u16* count) {
  *count = 0;
  return true;
}
i16 Done(CLS_PIPE*) { return 0; }

u32 Drop(void*, u32, void* data, u32 size, CLS_PIPE*) {
  if (data && MEM_GET_SIZE_PTR(data) < size) __builtin_trap();
  MEM_DISPOSE_PTR(&data);
  return 0;
}
u32 TakeFiles(void*, i16, QVFSSPEC*, u32, u32, CLS_PIPE*, u32, void*) { return 1; }

CLS_PIPE* NewPipe(CLS_PIPE** list) {
  CLS_PIPE* p = CLS_PIPE_NEW(list, kCLS_PIPE_DUMMY, nullptr, nullptr, 0, 0);
  if (!p) std::abort();
  p->read = Read;
  p->write = Write;
  p->count = Count;
  p->writeDone = Done;
  p->createdMaxPacket = u16(kMAX_PACKET);
  return p;
}

// Each input starts from connected pipes: open, their peers as recorded, nothing queued.
void Reset(CLS_PIPE* p, bool sameMachine, bool server) {
  _CLS_PIPE_CLEANUP(p);
  p->flags = kCLS_PIPE_F_OPEN | (sameMachine ? u32(kCLS_PIPE_F_SAME_MACHINE) : 0u) |
             (server ? u32(kCLS_PIPE_F_SERVER) : 0u);
  p->maxPacket = kMAX_PACKET;
  p->peerIp = 0x7F000001;
  p->peerHardware = 0;
  p->peerPlatform = 0;
  std::memset(p->peerProcess, 0, sizeof p->peerProcess);
  if (sameMachine) std::memcpy(p->peerProcess, &kPEER, 4);
  p->peerPipeId = sameMachine ? 7 : 0;
}

void Init() {
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home) std::abort();
  // Every settings file the framework writes stays in the temporary home.
  setenv("XDG_CONFIG_HOME", home, 1);
  if (!_Mac_STARTUP(home)) std::abort();
  QVFSSPEC folder{};
  if (!CLS_PAD_FILE_GET_FOLDER(&folder) || !FT_SPEC_TO_HOST_PATH(&folder, &gFolder)) std::abort();
  gClient = CLS_CLIENT_INIT(Drop, TakeFiles, nullptr, nullptr);
  if (!gClient) std::abort();
  gClient->pipe = NewPipe(&gClientPipes);
  // A server without transports: it listens nowhere, and its pipes are the harness's own.
  CLS_SERVER_SETTINGS st{};
  st.allowSameMachine = 1;
  gServer = CLS_SERVER_INIT(&st, Drop, TakeFiles, nullptr, nullptr, nullptr);
  if (!gServer) std::abort();
  gSwitched = NewPipe(&gServer->pipes);
  gFresh = NewPipe(&gServer->pipes);
}

void Serve(CLS_PIPE* p, CLS_DATA_HOOK data, CLS_FILE_HOOK file, void* refcon) {
  for (int pass = 0; pass < 64; ++pass) {
    if (!CLS_PIPE_IS_OPEN(p)) return;
    if (!CLS_PROCESS_PIPE_PACKETS(p, data, file, refcon)) return;
  }
}

// A delivery as a peer process's packet layer makes it: the event id, then the packet's wire image
// with the receiving pipe's id in the header's scratch words.
FuzzBytes Delivery(u32 event, const CLS_PIPE* to, const std::vector<u8>& wire) {
  FuzzBytes v{u8(event >> 24), u8(event >> 16), u8(event >> 8), u8(event)};
  v.insert(v.end(), wire.begin(), wire.end());
  if (v.size() >= 4 + 12) std::memcpy(v.data() + 4 + 8, &to->id, 4);
  return v;
}

void MakeSeeds() {
  const char text[] = "a message between two programs of this machine";
  const u32 code = FOURCC("TEST");
  const auto plain = WIRE_MESSAGE(code, text, sizeof text, u16(kMAX_PACKET));
  const auto coded = WIRE_MESSAGE(code, text, sizeof text, u16(kMAX_PACKET), 0x2000 | kCLS_PIPE_F_MSG_SCRAMBLE);
  const auto config = WIRE_CAPTURE(u16(kMAX_PACKET), [](CLS_PIPE* out) { CLS_PAD_SND_APP_CONFIG(out); });
  FUZZ_SEED("to-client", Delivery(kCLS_AE_TO_CLIENT, gClient->pipe, plain));
  FUZZ_SEED("to-server", Delivery(kCLS_AE_TO_SERVER, gSwitched, plain));
  FUZZ_SEED("to-server-coded", Delivery(kCLS_AE_TO_SERVER, gSwitched, coded));
  FUZZ_SEED("config-to-fresh", Delivery(kCLS_AE_TO_SERVER, gFresh, config));
}

}  // namespace

// Made once, before the first input, so that the leak check sees only what one input made.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Init();
  FUZZ_SEEDS_RUN(MakeSeeds);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reset(gClient->pipe, true, false);
  Reset(gSwitched, true, true);
  Reset(gFresh, false, true);
  _CLS_PAD_LOCAL_RECEIVE(kPEER, data, u32(size));
  if (size >= 4) _CLS_PAD_DISPATCH_AE(data + 4, u32(size - 4), gSwitched, Drop, TakeFiles, nullptr);
  Serve(gClient->pipe, Drop, TakeFiles, gClient);
  Serve(gSwitched, Drop, TakeFiles, nullptr);
  Serve(gFresh, Drop, TakeFiles, nullptr);
  for (CLS_PIPE* p : {gClient->pipe, gSwitched, gFresh}) _CLS_PIPE_CLEANUP(p);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(gFolder, ec)) std::filesystem::remove_all(e.path(), ec);
  return 0;
}
