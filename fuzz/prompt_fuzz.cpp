// Any bytes as a prompter script: the first two bytes give the page's text size and margin, the
// rest is loaded, laid out line by line, shown, run over with the clock, stepped, sent to a place
// the third byte picks and drawn there, then unloaded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/smpte.h"
#include "peripherals/prompt.h"
#include "platform/os_clock.h"
#include "platform/os_text.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

void Hook(PROMPT*, u32, u32 reference, void* refcon) { *static_cast<u32*>(refcon) = reference; }

}  // namespace

// Seeds: a plain script, one with a header and colour codes, one of long unbroken words and
// a header of faulty values.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  OS_CLOCK_SET_MANUAL(true);
  OS_TEXT_PIN_BOX_FONT(true);  // the machine's fonts make every run slow and no path different
  FUZZ_SEEDS_RUN([] {
    const std::string plain = "Good evening.\nHere is the news.\n\nThe weather is fine.\n";
    const std::string header =
        "[FONT=\"Times\" SIZE=\"150\" SPEED=\"50\"]\n[9F]White on red\n[02]Half green\n[0A]Full green\n\tTab\xA0space\r\n";
    const std::string faulty = "[ SPEED = \"0\" SIZE=\"-20\" COLOUR=\"1\" ]\n" + std::string(600, 'W') + " x\n[zz]\n[0";
    FUZZ_SEED("plain", FUZZ_PREFIXED({80, 40, 3}, plain.data(), plain.size()));
    FUZZ_SEED("header", FUZZ_PREFIXED({80, 40, 200}, header.data(), header.size()));
    FUZZ_SEED("faulty", FUZZ_PREFIXED({255, 255, 0}, faulty.data(), faulty.size()));
    FUZZ_SEED("empty", FuzzBytes{0, 0, 0});
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > 65536) return 0;
  PromptSettings prefs;
  PROMPT_INIT_PREF(&prefs);
  prefs.textSize = data[0];
  prefs.margin = u16(data[1] * 2);
  u32 loaded = 0;
  PROMPT* p = PROMPT_NEW(nullptr, &prefs, Hook, &loaded);
  if (!p) abort();
  if (!PROMPT_FILE_LOAD_FROM_BUF(p, 5, data + 3, u32(size - 3))) abort();
  for (std::size_t i = 0; i <= size && loaded != 5; i++) PROMPT_IDLE(p);
  if (loaded != 5) abort();  // every pass lays out at least one byte
  const u32 lines = PROMPT_LINE_COUNT(p, 5);
  u32 length = 0;
  PROMPT_POSITION(p, &length);
  if (lines == 0 && length != 0) abort();
  PROMPT_CONTROL(p, 5, nullptr);
  for (int i = 0; i < 4; i++) {
    OS_CLOCK_ADVANCE_US(20000);
    PROMPT_IDLE(p);
  }
  const i16 steps = i16(data[2] % 5) - 2;
  PROMPT_CONTROL(p, 10, &steps);
  OS_CLOCK_ADVANCE_US(20000);
  PROMPT_IDLE(p);
  const SMPTERec to = SMPTE_REC(SMPTE_FRAMES2TIME(u32(data[2]) * 7));
  PROMPT_CONTROL(p, 11, &to);
  OS_CLOCK_ADVANCE_US(20000);
  PROMPT_IDLE(p);
  PROMPT_FILE_UNLOAD(p, 5);
  OS_CLOCK_ADVANCE_US(20000);
  PROMPT_IDLE(p);
  PROMPT_KILL(&p);
  return 0;
}
