// Any byte stream as a peer's packets: fed to the receiving side of a pipe in reads of varying
// length, through header checks, batches, control packets, reassembly and decoding. Nothing may
// read or write out of bounds, and nothing may be allocated beyond what the bytes can justify.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "net/cls_adr.h"
#include "net/cls_pad.h"
#include "net/cls_pipe.h"

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0, gAt = 0, gStep = 1;

bool Read(CLS_PIPE*, void* buffer, u16* length) {
  size_t n = std::min<size_t>({*length, gSize - gAt});
  std::memcpy(buffer, gData + gAt, n);
  gAt += n;
  *length = u16(n);
  return n > 0;
}
bool Write(CLS_PIPE* p, const void*, u16*) { return CLS_PIPE_IS_OPEN(p); }
// The bytes arrive a few at a time (a whole header at least), so payloads are split across reads.
bool Count(CLS_PIPE*, u16* count) {
  *count = u16(std::min<size_t>(std::max<size_t>(gStep, 44), gSize - gAt));
  return true;
}
i16 Done(CLS_PIPE*) { return 0; }

u32 Take(void*, u32, void* data, u32, CLS_PIPE*) {
  MEM_DISPOSE_PTR(&data);
  return 0;
}

CLS_PIPE* gPipes = nullptr;

CLS_PIPE* Pipe() {
  static CLS_PIPE* pipe = nullptr;
  if (pipe) return pipe;
  static std::string home;
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  home = mkdtemp(tmpl);
  _Mac_STARTUP(home.c_str());
  pipe = CLS_PIPE_NEW(&gPipes, kCLS_PIPE_DUMMY, nullptr, nullptr, 0, 0);
  if (!pipe) abort();
  pipe->read = Read;
  pipe->write = Write;
  pipe->count = Count;
  pipe->writeDone = Done;
  pipe->createdMaxPacket = 8192;
  return pipe;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  CLS_PIPE* pipe = Pipe();
  _CLS_PIPE_CLEANUP(pipe);  // a fresh connection: empty queues, the created packet size
  pipe->flags = kCLS_PIPE_F_OPEN | ((data[0] & 1) ? u32(kCLS_PIPE_F_SERVER) : 0u);
  gStep = 1 + data[1] * 40u;
  gData = data + 2;
  gSize = size - 2;
  gAt = 0;
  for (int pass = 0; pass < 100000 && (gAt < gSize || pipe->inputList); ++pass) {
    const size_t before = gAt;
    const void* list = pipe->inputList;
    CLS_PROCESS_PIPE_PACKETS(pipe, Take, nullptr, nullptr);
    if (!CLS_PIPE_IS_OPEN(pipe)) pipe->flags |= kCLS_PIPE_F_OPEN;
    if (gAt == before && pipe->inputList == list) break;  // nothing more can happen
  }
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
