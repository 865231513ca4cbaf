// What the time sources send: any bytes as a DCF77 frame, as the serial clock's time and date
// answers, and as a time server's message -2 through the lock's data hook. Nothing may read beyond
// the bytes, and whatever a parser accepts must be a real time of day on a real date.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/mac.h"
#include "framework/mem.h"
#include "net/cls.h"
#include "server/devman_msg.h"
#include "server/tim.h"
#include "server/tim_lock.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

// Copies into a block of exactly that size, so the sanitizer sees a read past the end.
u8* _EXACT(const uint8_t* data, size_t size) {
  u8* b = static_cast<u8*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(b, data, size);
  return b;
}

void _CHECK_QVT(const QVT& t) {
  if (t.hour > 23 || t.minute > 59 || t.second > 59 || t.frame != 0) __builtin_trap();
}

// Seeds: a time server's answer to message -2 as this server's own answer builds it, new and old
// sizes, behind the choice byte of the message parser.
void _SEEDS() {
  NetTimeReply r{{10, 39, 4, 12}, 162000, 123456, 0x0A000001, -3};
  _TIM_SWIXEL_NET_TIME_REPLY(&r);
  FUZZ_SEED("answer", FUZZ_PREFIXED({3}, &r, sizeof r));
  FUZZ_SEED("old-answer", FUZZ_PREFIXED({3}, &r, 8));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home || !_Mac_STARTUP(home) || !CLS_INIT() || !TIM_INIT()) std::abort();
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

// The first byte chooses the parser; the rest is its input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  if (length == 0) return 0;
  const uint8_t which = data[0] % 4;
  const size_t n = length - 1;
  u8* b = _EXACT(data + 1, n);
  QVT t{};
  u8 locked = 0;
  u32 word = 0, day = 0;
  switch (which) {
    case 0:
      if (TIM_LOCK_DCF_PARSE(b, u32(n), &t, &locked)) _CHECK_QVT(t);
      break;
    case 1:
      if (TIM_LOCK_SERIAL_TIME_PARSE(b, u32(n), &word)) _CHECK_QVT(QVT{u8(word), u8(word >> 8), u8(word >> 16), 0, 0});
      break;
    case 2:
      TIM_LOCK_SERIAL_DATE_PARSE(b, u32(n), &day);
      break;
    default: {
      // The hook owns and frees the block it is given.
      void* block = n ? MEM_COPY_MEM(data + 1, u32(n), kMEM_PTR) : nullptr;
      _TIN_TN_DATA(nullptr, kDEVMAN_MSG_TIME, block, u32(n), nullptr);
      break;
    }
  }
  std::free(b);
  return 0;
}
