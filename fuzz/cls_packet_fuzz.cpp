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
#include "net/cls_pad_snd.h"
#include "net/cls_pipe.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"
#include "support/wire_capture.h"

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

CLS_PIPE* gPipe = nullptr;

// What a peer sends: messages small and in many packets, plain, run-length and Huffman coded and
// scrambled, batched, and the configuration and sync packets, each behind the two choice bytes
// (server side or not, the server's limits; reads of 1 + 40 * n bytes).
void MakeSeeds() {
  std::vector<u8> text(300), pattern(20000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = u8("a device server message "[i % 24]);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = u8(i * 131 + i / 97);
  const u32 code = FOURCC("TEST");
  FUZZ_SEED("small", FUZZ_PREFIXED({0, 0}, WIRE_MESSAGE(code, text.data(), 40)));
  FUZZ_SEED("empty", FUZZ_PREFIXED({1, 3}, WIRE_MESSAGE(code, nullptr, 0)));
  FUZZ_SEED("chunked", FUZZ_PREFIXED({3, 2}, WIRE_MESSAGE(code, pattern.data(), u32(pattern.size()), 8192)));
  FUZZ_SEED("small-packets", FUZZ_PREFIXED({1, 1}, WIRE_MESSAGE(code, text.data(), u32(text.size()), 128)));
  FUZZ_SEED("rle", FUZZ_PREFIXED({1, 9}, WIRE_MESSAGE(code, text.data(), u32(text.size()), 8192, 0x1000)));
  FUZZ_SEED("huffman", FUZZ_PREFIXED({3, 9}, WIRE_MESSAGE(code, text.data(), u32(text.size()), 8192, 0x2000)));
  FUZZ_SEED("scrambled",
            FUZZ_PREFIXED({1, 4}, WIRE_MESSAGE(code, text.data(), u32(text.size()), 8192, kCLS_PIPE_F_MSG_SCRAMBLE)));
  FUZZ_SEED("batch", FUZZ_PREFIXED({1, 20}, WIRE_CAPTURE(8192, [&](CLS_PIPE* out) {
              for (u32 i = 0; i < 5; ++i) CLS_PAD_MAKE(&out->outputQueue, out, text.data(), 10 + i, code + i, 8192, 0);
            })));
  FUZZ_SEED("config", FUZZ_PREFIXED({1, 2}, WIRE_CAPTURE(8192, [](CLS_PIPE* out) {
              CLS_PAD_SND_APP_CONFIG(out);
              _CLS_PAD_MAKE_SYNC_PACK(&out->outputQueue, out, 8192, 0, nullptr);
            })));
}

}  // namespace

// The framework and the pipe are made once, before the first input, and every input leaves them
// as it found them, so that the leak check sees only what one input made.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::string home;
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  home = MakeTempHome(tmpl);
  if (!_Mac_STARTUP(home.c_str())) abort();
  gPipe = CLS_PIPE_NEW(&gPipes, kCLS_PIPE_DUMMY, nullptr, nullptr, 0, 0);
  if (!gPipe) abort();
  gPipe->read = Read;
  gPipe->write = Write;
  gPipe->count = Count;
  gPipe->writeDone = Done;
  gPipe->createdMaxPacket = 8192;
  _CLS_PIPE_CLEANUP(gPipe);
  FUZZ_SEEDS_RUN(MakeSeeds);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  CLS_PIPE* pipe = gPipe;
  _CLS_PIPE_CLEANUP(pipe);  // a fresh connection: empty queues, the created packet size
  pipe->flags = kCLS_PIPE_F_OPEN | ((data[0] & 1) ? u32(kCLS_PIPE_F_SERVER) : 0u);
  // The second bit: the limits the message server puts on a peer.
  pipe->maxMessage = (data[0] & 2) ? 1024 * 1024 : 0;
  pipe->inputLimit = pipe->outputLimit = (data[0] & 2) ? 4 * 40960 + pipe->maxMessage : 0;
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
    if (pipe->inputLimit && pipe->inputBytes > pipe->inputLimit) __builtin_trap();
  }
  _CLS_PIPE_CLEANUP(pipe);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
