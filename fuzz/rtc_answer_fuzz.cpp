// Any bytes as a master clock's answer to a network-time request: the driver's data hook takes
// it (8 or 20 bytes are read, anything else is dropped), and a clock read afterwards must still
// answer a time of day with fewer than a million microseconds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clock/rtc.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "server/tim_lock.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

RTC* Driver() {
  static RTC* rtc = [] {
    static std::string home;
    char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
    home = MakeTempHome(tmpl);
    _Mac_STARTUP(home.c_str());
    RtcSettings s;
    RTC_INIT_PREFS(&s);
    RTC* r = RTC_NEW(&s);
    if (!r) abort();
    return r;
  }();
  return rtc;
}

}  // namespace

// Seeds: a master server's answer as its time lock builds it (the master a clock asks is a device
// server), in the 20-byte and the older 8-byte size.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Driver();
  FUZZ_SEEDS_RUN([] {
    NetTimeReply r{{23, 59, 59, 24}, 162000, 999999, 0x0A000001, 0};
    _TIM_SWIXEL_NET_TIME_REPLY(&r);
    FUZZ_SEED("answer", &r, sizeof r);
    FUZZ_SEED("old-answer", &r, 8);
    FuzzBytes sized(r.time, r.time + 4);
    sized[0] = 1;  // the first byte's low bit asks for the size of an answer
    FUZZ_SEED("sized", sized);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RTC* rtc = Driver();
  if (size > 64) return 0;
  // Half the inputs are sized exactly as an answer, so the decoder sees most of them.
  std::size_t n = size;
  if (size && (data[0] & 1)) n = (data[0] & 2) ? 20 : 8;
  if (n > size) return 0;
  void* block = n ? MEM_NEW_PTR(u32(n), kMEM_CLEAR) : nullptr;
  if (n && !block) return 0;
  if (n) std::memcpy(block, data, n);
  QV_STOPWATCH_MARK(&rtc->turnaroundWatch);
  _RTC_TM_DATA(rtc, kRTC_NET_TIME_CODE, block, u32(n), nullptr);
  QVT t;
  const u32 us = RTC_GET_TIME(rtc, &t);
  if (us > 999999 || t.hour > 23 || t.minute > 59 || t.second > 59) abort();
  return 0;
}
