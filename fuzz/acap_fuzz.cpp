// Any bytes as a stored audio capture settings record (264 bytes) followed by a codec settings
// record (124 bytes): the capture opens with them, starts, records one block on the stopped clock,
// stops and closes; the codec record goes through the codec options. Nothing may read or write
// out of bounds, and every node the capture wired is gone again afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/mac.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "platform/os_clock.h"
#include "platform/os_sndin.h"
#include "streams/acap.h"
#include "streams/codec.h"
#include "streams/gvr_socket.h"
#include "streams/mst.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

void Start() {
  FUZZ_FRAMEWORK_START();
  SMPTE_SET_FORMAT(kSMPTE_25);
  OS_CLOCK_SET_MANUAL(true);
  MST_INIT();
}

FuzzBytes Seed(const char* digitizer, u32 options, u32 compression, u16 blockFrames) {
  AcapSettings s;
  ACAP_INIT_PREFS(&s);
  QV_PSTR_FROM_C(s.digitizer, digitizer, 63);
  s.digitizerKind = 2;
  s.options = options;
  s.compression = compression;
  s.blockFrames = blockFrames;
  CodecSettings codec{};
  codec.type = compression == FOURCC("NONE") ? kCODEC_NONE : kCODEC_COMPRESSOR;
  codec.code = compression;
  FuzzBytes out(reinterpret_cast<const u8*>(&s), reinterpret_cast<const u8*>(&s) + sizeof s);
  out.insert(out.end(), reinterpret_cast<const u8*>(&codec), reinterpret_cast<const u8*>(&codec) + sizeof codec);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Start();
  FUZZ_SEEDS_RUN([] {
    FUZZ_SEED("test-tone", Seed("Test Tone", 0, FOURCC("NONE"), 1));
    FUZZ_SEED("split-meters", Seed("Test Tone", kACAP_SPLIT | kACAP_VU, FOURCC("NONE"), 2));
    FUZZ_SEED("ulaw", Seed("Test Tone", kACAP_RIGHT_TO_LEFT, FOURCC("ulaw"), 1));
    FUZZ_SEED("dummy", Seed("Dummy", kACAP_SPLIT, FOURCC("ima4"), 0));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(AcapSettings) + sizeof(CodecSettings)) return 0;
  AcapSettings settings;
  std::memcpy(&settings, data, sizeof settings);
  CodecSettings codec;
  std::memcpy(&codec, data + sizeof settings, sizeof codec);
  std::memcpy(settings.codec, &codec, sizeof codec);
  Str255 name;
  QV_PSTR_FROM_C(name, "Fuzz Capture");
  ACAP* acap = ACAP_OPEN(&settings, 0, 0, 0, 0, name, nullptr, 0);
  if (acap) {
    if (acap->settings.bits != 8 && acap->settings.bits != 16) abort();
    if (acap->settings.channels != 1 && acap->settings.channels != 2) abort();
    if (ACAP_STREAM_START(acap, 1)) {
      if (acap->settings.blockFrames < 1 || acap->settings.blockFrames > 250) abort();
      OS_CLOCK_ADVANCE_US(u64(acap->blockSize) * 1000000u / 88200u + 1);
      OS_SNDIN_SETTLE();
      _GVR_IDLE(nullptr);
      ACAP_STREAM_STOP(acap);
    }
    ACAP_GET_OUTPUT(acap, nullptr, nullptr, nullptr, nullptr, nullptr);
    ACAP_KILL(&acap);
  }
  CODEC_CONFIG(codec.type, codec.code, &codec);
  // The nodes the capture brought to life go, one a pass, as in the program.
  for (int i = 0; i < 8 && gMSTSYS && gMSTSYS->active; ++i) _MST_IDLE_TASKS(nullptr);
  _GVR_IDLE(nullptr);
  return 0;
}
