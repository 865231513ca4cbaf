// Any byte stream as an outside edit controller's 9-pin frames to the deck emulator: the frames
// reach the emulator's command handler (senses, presets, transport, jobs) in reads of varying
// length, with the test clock moving between reads so the jobs run. Nothing may read or write out
// of bounds, and every answer must be a frame the 9-pin framing can hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/mac.h"
#include "framework/qv_core_error.h"
#include "platform/os_clock.h"
#include "recorders/srs422a_emu.h"
#include "support/stdp_frames.h"
#include "support/stepped_input.h"
#include "support/temp_home.h"

namespace {

bool Write(CLS_PIPE*, const void* data, u16* length) {
  const u8* b = static_cast<const u8*>(data);
  if (*length < 3 || *length > 18 || (b[0] & 0x0F) + 3u != *length) abort();
  return true;
}

u32 Owner(void*, u32 what, u32 which, u32, void* data, void*) {
  if (what == 3 && which == 1 && data) *static_cast<u32*>(data) = 0x01020304;
  if (what == 3 && which == 4 && data) *static_cast<u16*>(data) = 0;
  return 0;
}

void Start() {
  static std::string home;
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  home = MakeTempHome(tmpl);
  OS_CLOCK_SET_MANUAL(true);
  _Mac_STARTUP(home.c_str());
}

// Seeds: an edit controller's commands as the 9-pin framing writes them - device type, status and
// time senses, play, cue to a time, stop - for each emulator mode.
void MakeSeeds() {
  const FuzzBytes commands = FUZZ_STDP_FRAMES(kSTDP_VTR, 1,
                                              {{0x00, 0x11, {}},
                                               {0x06, 0x20, {0x0A}},
                                               {0x02, 0x01, {}},
                                               {0x06, 0x0C, {0x01}},
                                               {0x02, 0x31, {0x00, 0x00, 0x10, 0x00}},
                                               {0x06, 0x20, {0x0A}},
                                               {0x02, 0x00, {}}});
  for (u8 mode = 0; mode < 6; ++mode)
    FUZZ_SEED(("mode-" + std::to_string(mode)).c_str(), FUZZ_PREFIXED({mode, u8(mode * 4 + 2)}, commands));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Start();
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Srs422aEmuPrefs prefs;
  SRS422A_EMU_INIT_PREFS(&prefs);
  SRS422A_EMU* e = SRS422A_EMU_NEW(&prefs, Owner, nullptr);
  if (!e) abort();
  STEPPED_INPUT_ATTACH(e->pipe, Write);
  SRS422A_EMU_SET_MODE(e, u16(data[0] % 6));
  STEPPED_INPUT_SET(data + 2, size - 2, 1 + data[1] % 24);
  for (int pass = 0; pass < 2000 && STEPPED_INPUT_LEFT(); ++pass) {
    SRS422A_EMU_IDLE(e);
    OS_CLOCK_ADVANCE_US(400000);
  }
  for (int pass = 0; pass < 40; ++pass) {
    SRS422A_EMU_IDLE(e);
    OS_CLOCK_ADVANCE_US(400000);
  }
  SRS422A_EMU_KILL(&e);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
