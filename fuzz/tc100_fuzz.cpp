// Any bytes as a time-code reader's line: the first byte picks the parser (default, Geologic or
// Miranda LR), the rest arrives in reads of varying length. Nothing may read out of bounds, and a
// Geologic code reported to the owner must be a real time of day.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clock/tc100.h"
#include "framework/mac.h"
#include "framework/smpte.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

void Owner(TC100* r, i16 event, SMPTERec* t, u8, void*) {
  if (event == kTC100_EV_TIMECODE && !t) abort();
  if (event == kTC100_EV_TIMECODE && r->settings.kind == kTC100_GEOLOGIC &&
      (t->hours > 23 || t->minutes > 59 || t->seconds > 59 || t->frames > 29))
    abort();
}

TC100* Reader(u16 kind) {
  static TC100* readers[3] = {};
  static bool started = false;
  if (!started) {
    static std::string home;
    char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
    home = MakeTempHome(tmpl);
    _Mac_STARTUP(home.c_str());
    started = true;
  }
  const int slot = kind == kTC100_GEOLOGIC ? 1 : kind == kTC100_MIRANDA ? 2 : 0;
  if (!readers[slot]) {
    Tc100Settings s;
    TC100_INIT_PREFS(&s);  // a loop address: a pipe that goes nowhere
    s.kind = kind;
    readers[slot] = TC100_NEW(&s, Owner, nullptr);
    if (!readers[slot]) abort();
  }
  return readers[slot];
}

}  // namespace

// Seeds: time codes as the reader's output mode writes them ("HH:MM:SS:FF" CR), for each parser:
// the polled reply, the Geologic line and the Miranda line.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (u16 kind : {u16(0), u16(kTC100_GEOLOGIC), u16(kTC100_MIRANDA)}) Reader(kind);
  FUZZ_SEEDS_RUN([] {
    Str255 text;
    SMPTE_TIME2STRING(SMPTE_WORD(SMPTERec{10, 39, 4, 12}), text, 1);
    const std::string code(reinterpret_cast<const char*>(text + 1), text[0]);
    std::string digits;
    for (char c : code)
      if (c != ':') digits += c;
    const std::pair<const char*, std::string> seeds[] = {{"polled", std::string(1, char(1)) + "L" + code + "\r"},
                                                         {"geologic", std::string(1, char(2)) + code + "\r" + code + "\r"},
                                                         {"miranda", std::string(1, char(3)) + digits + " +00\r"}};
    for (const auto& [name, bytes] : seeds) FUZZ_SEED(name, bytes.data(), bytes.size());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const u16 kKinds[] = {0, kTC100_POLLED, kTC100_GEOLOGIC, kTC100_MIRANDA};
  TC100* r = Reader(kKinds[data[0] % 4]);
  r->state = 0;
  std::size_t at = 1;
  while (at < size) {
    const std::size_t n = std::min<std::size_t>(size - at, 1 + data[at - 1] % 64);
    _TC100_PARSE(r, data + at, u16(n));
    at += n;
  }
  return 0;
}
